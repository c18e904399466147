// The three process-wide memory caches of display information, writing
// through to the cache database on the manager's database queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messaging/client/model/user_objects.h"
#include "messaging/ui/cache/user_info_db.h"

// A map whose every operation runs under one recursive lock; lock() and
// unlock() make several steps atomic.
template <class V>
class TLThreadSafeMutableDictionary {
 public:
  TLThreadSafeMutableDictionary() = default;
  explicit TLThreadSafeMutableDictionary(size_t capacity) { map_.reserve(capacity); }
  // The first of two equal keys wins.
  static std::unique_ptr<TLThreadSafeMutableDictionary> initWithObjects(
      const std::vector<std::pair<std::string, V>>& pairs) {
    auto d = std::make_unique<TLThreadSafeMutableDictionary>();
    // emplace leaves a key that is already there alone: from (a, X) and (a, Y) the map keeps X. No
    // lock is needed, as nobody else can reach d yet.
    for (const auto& [k, v] : pairs) d->map_.emplace(k, v);
    return d;
  }

  size_t count() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return map_.size();
  }
  // An empty value on a miss or an absent key.
  V objectForKey(const TLText& key) const {
    if (!key) return V{};
    std::lock_guard<std::recursive_mutex> g(mu_);
    auto it = map_.find(*key);
    return it == map_.end() ? V{} : it->second;
  }
  void setObject(V value, const TLText& key) {
    // An empty value is ignored, neither stored nor taken as a removal, so V must be testable as a
    // bool, as a shared_ptr is.
    if (!value || !key) return;
    std::lock_guard<std::recursive_mutex> g(mu_);
    map_[*key] = std::move(value);
  }
  void removeObjectForKey(const TLText& key) {
    if (!key) return;
    std::lock_guard<std::recursive_mutex> g(mu_);
    map_.erase(*key);
  }
  void removeAllObjects() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    map_.clear();
  }
  // A snapshot of the values.
  std::vector<V> allValues() const {
    std::lock_guard<std::recursive_mutex> g(mu_);
    // For pointers only the list is copied; the objects are still shared with the map.
    std::vector<V> out;
    out.reserve(map_.size());
    for (const auto& kv : map_) out.push_back(kv.second);
    return out;
  }
  // These names let std::lock_guard take the dictionary itself. The thread that locks must also
  // unlock, once for each lock.
  void lock() const { mu_.lock(); }
  void unlock() const { mu_.unlock(); }

 private:
  // Recursive, so that a thread inside lock() can still call objectForKey and setObject, which
  // lock again.
  mutable std::recursive_mutex mu_;
  std::unordered_map<std::string, V> map_;
};

// Called on the database queue after a changed record was put in memory and its write was tried.
// Equal updates, look-ups and clears do not call it.
class TLUserInfoUpdateDelegate {
 public:
  virtual ~TLUserInfoUpdateDelegate() = default;
  virtual void onUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info) = 0;
};
// The member form also passes the conversation, as one user may have a different record in each.
class TLConversationUserInfoUpdateDelegate {
 public:
  virtual ~TLConversationUserInfoUpdateDelegate() = default;
  virtual void onConversationUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info, uint64_t conversationType,
                                            const TLText& targetId) = 0;
};
class TLConversationInfoUpdateDelegate {
 public:
  virtual ~TLConversationInfoUpdateDelegate() = default;
  virtual void onConversationInfoUpdate(const std::shared_ptr<TLConversationInfo>& info) = 0;
};

// Holds the update delegate weakly; set from any thread.
template <class D>
class TLDelegateSlot {
 public:
  void set(std::weak_ptr<D> d) {
    std::lock_guard<std::mutex> g(mu_);
    d_ = std::move(d);
  }
  // The strong reference keeps the delegate alive during the call, and the lock is already free by
  // then, so a delegate may call set(). Null once the delegate is gone.
  std::shared_ptr<D> get() const {
    std::lock_guard<std::mutex> g(mu_);
    return d_.lock();
  }

 private:
  mutable std::mutex mu_;
  std::weak_ptr<D> d_;
};

// An absent id is accepted throughout: a look-up returns null and a change does nothing.
class TLUserInfoCache {
 public:
  static TLUserInfoCache& sharedCache();

  std::shared_ptr<TLUserInfo> getUserInfo(const TLText& userId);
  void updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId);
  void clearUserInfoNetworkCacheOnly(const TLText& userId);
  void clearUserInfo(const TLText& userId);
  void clearAllUserInfo();
  static void deleteImageCache(const TLUserInfo& info);
  // Look-ups that missed memory and asked the database, since the process
  // started. A miss keeps nothing, so this is the one trace it leaves.
  uint64_t databaseLookups() const { return database_lookups_.load(std::memory_order_relaxed); }

  TLDelegateSlot<TLUserInfoUpdateDelegate> updateDelegate;
  // Writing to this directly changes memory alone: no row is written and no delegate is told.
  TLThreadSafeMutableDictionary<std::shared_ptr<TLUserInfo>> cache;

 private:
  // Relaxed order is enough, since the count guards no other data.
  std::atomic<uint64_t> database_lookups_{0};
};

// Two levels: conversation key, then user id. With no user id or no key, a look-up returns null
// and a change does nothing.
class TLConversationUserInfoCache {
 public:
  // user id -> record; used only under the cache's lock.
  using MemberMap = std::unordered_map<std::string, std::shared_ptr<TLUserInfo>>;

  static TLConversationUserInfoCache& sharedCache();

  std::shared_ptr<TLUserInfo> getUserInfo(const TLText& userId, uint64_t conversationType, const TLText& targetId);
  void updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId, uint64_t conversationType,
                      const TLText& targetId);
  void clearConversationUserInfoNetworkCacheOnly(const TLText& userId, uint64_t conversationType,
                                                 const TLText& targetId);
  void clearConversationUserInfo(const TLText& userId, uint64_t conversationType, const TLText& targetId);
  void clearAllConversationUserInfo();
  static void deleteImageCache(const TLUserInfo& info) { TLUserInfoCache::deleteImageCache(info); }

  TLDelegateSlot<TLConversationUserInfoUpdateDelegate> updateDelegate;
  // objectForKey returns a pointer to the live map, not a copy, so the lock must be held for as
  // long as the map is used, not just while fetching it.
  TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>> cache;

 private:
  // The held member record, under the lock.
  std::shared_ptr<TLUserInfo> Held(const TLText& key, const std::string& userId) const;
};

// Keyed by what getConversationGUID makes of type and target; without a key no record is read or
// changed.
class TLConversationInfoCache {
 public:
  static TLConversationInfoCache& sharedCache();

  std::shared_ptr<TLConversationInfo> getConversationInfo(uint64_t conversationType, const TLText& targetId);
  void updateConversationInfo(const std::shared_ptr<TLConversationInfo>& info, uint64_t conversationType,
                              const TLText& targetId);
  void clearConversationInfoNetworkCacheOnly(uint64_t conversationType, const TLText& targetId);
  void clearConversationInfo(uint64_t conversationType, const TLText& targetId);
  void clearAllConversationInfo();
  static void deleteImageCache(const TLConversationInfo& info);

  TLDelegateSlot<TLConversationInfoUpdateDelegate> updateDelegate;
  TLThreadSafeMutableDictionary<std::shared_ptr<TLConversationInfo>> cache;
};
