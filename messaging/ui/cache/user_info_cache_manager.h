// The one place the kit gets display information of users, group members and
// groups: memory, then the per-user database, then the application's data
// sources; every change is announced on the database queue.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "messaging/client/model/user_objects.h"
#include "messaging/ui/cache/memory_caches.h"
#include "messaging/ui/cache/user_info_db.h"
#include "platform/dispatch/dispatch.h"

inline constexpr char TLKitDispatchUserInfoUpdateNotification[] = "TLKitDispatchUserInfoUpdateNotification";
inline constexpr char TLKitDispatchGroupUserInfoUpdateNotification[] = "TLKitDispatchGroupUserInfoUpdateNotification";
inline constexpr char TLKitDispatchGroupInfoUpdateNotification[] = "TLKitDispatchGroupInfoUpdateNotification";

// The object of the three update notifications (the notification's sender
// points at it while it is delivered); the keys of the dictionary are the
// fields, an unset one is absent.
struct TLKitInfoUpdate {
  TLText userId = std::nullopt;
  std::shared_ptr<TLUserInfo> userInfo = nullptr;
  TLText inGroupId = std::nullopt;
  TLText groupId = std::nullopt;
  std::shared_ptr<TLGroup> groupInfo = nullptr;
};

using TLUserInfoCompletion = std::function<void(std::shared_ptr<TLUserInfo>)>;
using TLGroupCompletion = std::function<void(std::shared_ptr<TLGroup>)>;

class TLUserInfoCacheManager : public TLUserInfoUpdateDelegate,
                               public TLConversationUserInfoUpdateDelegate,
                               public TLConversationInfoUpdateDelegate,
                               public std::enable_shared_from_this<TLUserInfoCacheManager> {
 public:
  static TLUserInfoCacheManager& sharedManager();
  // For tests run many to a process: waits for both queues, closes the
  // database and forgets the app key, the user, member information and
  // every record held in memory (the files stay).
  void resetForTesting();

  // --- settings ---
  void setAppKey(const TLText& appKey);
  TLText appKey() const;
  void setCurrentUserId(const TLText& userId);
  TLText currentUserId() const;
  void setGroupUserInfoEnabled(bool enabled);
  bool groupUserInfoEnabled() const;

  // --- users ---
  std::shared_ptr<TLUserInfo> getUserInfo(const TLText& userId);
  void getUserInfo(const TLText& userId, TLUserInfoCompletion complete);
  std::shared_ptr<TLUserInfo> getUserInfoFromCacheOnly(const TLText& userId);
  void updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId);
  void clearUserInfoNetworkCacheOnly(const TLText& userId);
  void clearUserInfo(const TLText& userId);
  void clearAllUserInfo();

  // --- group members ---
  std::shared_ptr<TLUserInfo> getUserInfo(const TLText& userId, const TLText& groupId);
  void getUserInfo(const TLText& userId, const TLText& groupId, TLUserInfoCompletion complete);
  std::shared_ptr<TLUserInfo> getUserInfoFromCacheOnly(const TLText& userId, const TLText& groupId);
  // A member record completed from the plain record: a filled copy, never
  // the cached object.
  std::shared_ptr<TLUserInfo> fallBackOrdinaryUserInfo(const std::shared_ptr<TLUserInfo>& member,
                                                       const TLText& userId);
  std::shared_ptr<TLUserInfo> fallBackOrdinaryUserInfoFromCacheOnly(const std::shared_ptr<TLUserInfo>& member,
                                                                    const TLText& userId);
  void fallBackOrdinaryUserInfo(const std::shared_ptr<TLUserInfo>& member, const TLText& userId,
                                TLUserInfoCompletion complete);
  void updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId, const TLText& groupId);
  void clearGroupUserInfoNetworkCacheOnly(const TLText& userId, const TLText& groupId);
  void clearGroupUserInfo(const TLText& userId, const TLText& groupId);
  void clearAllGroupUserInfo();

  // --- groups ---
  std::shared_ptr<TLGroup> getGroupInfo(const TLText& groupId);
  void getGroupInfo(const TLText& groupId, TLGroupCompletion complete);
  std::shared_ptr<TLGroup> getGroupInfoFromCacheOnly(const TLText& groupId);
  void updateGroupInfo(const std::shared_ptr<TLGroup>& group, const TLText& groupId);
  void clearGroupInfoNetworkCacheOnly(const TLText& groupId);
  void clearGroupInfo(const TLText& groupId);
  void clearAllGroupInfo();

  // --- update delegate (database queue) ---
  void onUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info) override;
  void onConversationUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info, uint64_t conversationType,
                                    const TLText& targetId) override;
  void onConversationInfoUpdate(const std::shared_ptr<TLConversationInfo>& info) override;

  // --- what the caches use ---
  plat::dispatch::QueuePtr dbQueue() const { return dbQueue_; }
  plat::dispatch::QueuePtr requestQueue() const { return requestQueue_; }
  // Runs fn with the read connection (null when none is open) under the one
  // lock that also guards its replacement.
  template <class F>
  auto withReadDBHelper(F&& fn) {
    std::lock_guard<std::mutex> g(readMu_);
    return fn(readDBHelper_.get());
  }
  // Queues fn on dbQueue with the write connection current when it runs.
  void queueWrite(std::function<void(TLUserInfoCacheDBHelper*)> fn);
  // The connections, for inspection; the database queue owns the write one.
  std::shared_ptr<TLUserInfoCacheDBHelper> readDBHelper();
  std::shared_ptr<TLUserInfoCacheDBHelper> writeDBHelper();

 private:
  TLUserInfoCacheManager();
  void OpenDatabase(const std::string& userId);

  plat::dispatch::QueuePtr requestQueue_, dbQueue_;
  mutable std::mutex mu_;
  TLText appKey_, currentUserId_;
  TLText queuedUserId_;  // the user whose database was last queued to open
  bool groupUserInfoEnabled_ = false;

  std::mutex readMu_;
  std::shared_ptr<TLUserInfoCacheDBHelper> readDBHelper_;
  std::shared_ptr<TLUserInfoCacheDBHelper> writeDBHelper_;  // dbQueue only
};
