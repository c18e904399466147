/*
 * Answers look-ups of users, group members and groups from the shared memory caches, and asks the
 * app's data sources when those have nothing. A request runs on one serial queue, and its answer
 * goes through the update methods into a cache, which comes back through the delegate methods at
 * the end to post a notification. A second serial queue owns the writing database helper; the
 * reading helper has a lock of its own, and another lock guards the ids and the group setting. The
 * app key has to be set before the current user, because the database folder is built from both.
 */
#include "messaging/ui/cache/user_info_cache_manager.h"

#include <atomic>

#include "messaging/core/message_store.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"

namespace {

// The conversation type passed to the caches for groups and their members. Announcements for other
// types are dropped below.
constexpr uint64_t kGroup = 3;

TLIM& Kit() { return TLIM::sharedTLIM(); }

// A data source's completion runs its work once, whatever the source does.
template <class T>
std::function<void(std::shared_ptr<T>)> Once(std::function<void(std::shared_ptr<T>)> fn) {
  // Copies of the returned function share this flag, so a source that calls two copies, even from
  // two threads, still runs the work once. Later calls are dropped together with their values.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, fn = std::move(fn)](std::shared_ptr<T> v) {
    if (!done->exchange(true)) fn(std::move(v));
  };
}

bool Empty(const TLText& t) { return !t || t->empty(); }

// Takes the stored name, not the reported one, so an absent name stays absent in the copy. Callers
// change the copy because the original may be the object the cache holds.
std::shared_ptr<TLUserInfo> Copy(const TLUserInfo& u) {
  return std::make_shared<TLUserInfo>(u.userId, u.storedName(), u.portraitUri);
}

// Observers get a pointer to an object that lives only for the duration of the call, so they must
// copy what they want to keep.
void Post(const char* name, const TLKitInfoUpdate& object) {
  plat::foundation::NotificationCenter::Default().Post(name, &object);
}

}  // namespace

// The first call builds the manager and makes it the delegate of the three caches. The heap-held
// pointer is never freed, so queued blocks that captured the manager can use it until the process
// ends.
TLUserInfoCacheManager& TLUserInfoCacheManager::sharedManager() {
  static std::shared_ptr<TLUserInfoCacheManager>* manager = [] {
    auto* m = new std::shared_ptr<TLUserInfoCacheManager>(new TLUserInfoCacheManager());
    TLUserInfoCache::sharedCache().updateDelegate.set(*m);
    TLConversationUserInfoCache::sharedCache().updateDelegate.set(*m);
    TLConversationInfoCache::sharedCache().updateDelegate.set(*m);
    return m;
  }();
  return **manager;
}

// With separate queues, a data source that is slow to return delays other requests but not
// database writes.
TLUserInfoCacheManager::TLUserInfoCacheManager()
    : requestQueue_(plat::dispatch::CreateSerial("kit.userinfo.request")),
      dbQueue_(plat::dispatch::CreateSerial("kit.userinfo.db")) {}

// The request queue is drained first, because its blocks can still queue writes. Only then is the
// writing helper closed on its own queue. Calling this from either queue would make it wait for
// itself.
void TLUserInfoCacheManager::resetForTesting() {
  requestQueue_->Sync([] {});
  dbQueue_->Sync([this] {
    if (writeDBHelper_) writeDBHelper_->closeDBIfNeed();
    writeDBHelper_ = nullptr;
  });
  {
    std::lock_guard<std::mutex> g(readMu_);
    if (readDBHelper_) readDBHelper_->closeDBIfNeed();
    readDBHelper_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    appKey_.reset();
    currentUserId_.reset();
    queuedUserId_.reset();
    groupUserInfoEnabled_ = false;
  }
  TLUserInfoCache::sharedCache().cache.removeAllObjects();
  TLConversationUserInfoCache::sharedCache().cache.removeAllObjects();
  TLConversationInfoCache::sharedCache().cache.removeAllObjects();
}

void TLUserInfoCacheManager::setAppKey(const TLText& appKey) {
  std::lock_guard<std::mutex> g(mu_);
  appKey_ = appKey;
}

// Returns a copy made under the lock, so the caller's value does not change when another thread
// sets a new key.
TLText TLUserInfoCacheManager::appKey() const {
  std::lock_guard<std::mutex> g(mu_);
  return appKey_;
}

TLText TLUserInfoCacheManager::currentUserId() const {
  std::lock_guard<std::mutex> g(mu_);
  return currentUserId_;
}

void TLUserInfoCacheManager::setGroupUserInfoEnabled(bool enabled) {
  std::lock_guard<std::mutex> g(mu_);
  groupUserInfoEnabled_ = enabled;
}

bool TLUserInfoCacheManager::groupUserInfoEnabled() const {
  std::lock_guard<std::mutex> g(mu_);
  return groupUserInfoEnabled_;
}

// Compares with the user whose database was last queued, not with the current one. Setting u1
// twice opens once, and going from u1 to null and back to u1 does not reopen, since null leaves
// the queued id alone. Without the persistent cache setting, only the current id changes.
void TLUserInfoCacheManager::setCurrentUserId(const TLText& userId) {
  // Read before taking the lock, so that no call into the kit is made while it is held.
  const bool persistent = Kit().enablePersistentUserInfoCache();
  std::lock_guard<std::mutex> g(mu_);
  // The same user whose database is not open yet counts as a change.
  if (persistent && userId && userId != queuedUserId_) {
    // Marking and queueing happen under one lock, so when two threads switch users, the id left
    // here belongs to the block queued last.
    queuedUserId_ = userId;
    const std::string id = *userId;
    dbQueue_->Async([this, id] { OpenDatabase(id); });
  }
  currentUserId_ = userId;
}

// Runs on the database queue. Writes queued before the switch therefore go to the previous user's
// database and later ones to the new one. The app key is read when this block runs, not when the
// user was set.
void TLUserInfoCacheManager::OpenDatabase(const std::string& userId) {
  // The client's folder rule: an id it refuses names no folder.
  const std::string folder =
      Teluma::UserFolderPath(plat::foundation::DocumentsDir(), appKey().value_or(""), userId);
  if (writeDBHelper_) writeDBHelper_->closeDBIfNeed();
  writeDBHelper_ = nullptr;
  std::shared_ptr<TLUserInfoCacheDBHelper> read;
  // A refused id gives an empty folder, which leaves both helpers null and counts as not opened
  // below.
  if (!folder.empty()) {
    const std::string path = folder + kTLUserInfoCacheFileName;
    // Two helpers open the same file, one for the queue and one for look-ups, so a reader does not
    // have to wait behind queued writes.
    writeDBHelper_ = TLUserInfoCacheDBHelper::initWithPath(path);
    read = TLUserInfoCacheDBHelper::initWithPath(path);
  }
  {
    // The file is opened before the lock is taken, so readers are held up only while the old
    // helper is closed and swapped.
    std::lock_guard<std::mutex> g(readMu_);
    if (readDBHelper_) readDBHelper_->closeDBIfNeed();
    readDBHelper_ = std::move(read);
  }
  if (!writeDBHelper_ || !writeDBHelper_->hasWorkingDB()) {
    // Not opened: the next switch to this user tries again.
    std::lock_guard<std::mutex> g(mu_);
    // The mark is cleared only if it is still this user's. If u2 was queued while u1 failed to
    // open, the mark says u2 and must stay, or u2 would be opened a second time.
    if (queuedUserId_ == userId) queuedUserId_.reset();
  }
}

// The helper is looked up when the block runs, so the write goes to whichever database is open by
// then. The function receives null if there is none, and must not keep the pointer, as a later
// block may replace the helper.
void TLUserInfoCacheManager::queueWrite(std::function<void(TLUserInfoCacheDBHelper*)> fn) {
  dbQueue_->Async([this, fn = std::move(fn)] { fn(writeDBHelper_.get()); });
}

// The returned pointer keeps the helper object alive after a user switch, but the switch closes
// its database, so a caller that holds on to it may find it no longer working.
std::shared_ptr<TLUserInfoCacheDBHelper> TLUserInfoCacheManager::readDBHelper() {
  std::lock_guard<std::mutex> g(readMu_);
  return readDBHelper_;
}

// Waits for the work already queued, so earlier writes are done when it returns. It must not be
// called on the database queue, which would then wait for itself.
std::shared_ptr<TLUserInfoCacheDBHelper> TLUserInfoCacheManager::writeDBHelper() {
  std::shared_ptr<TLUserInfoCacheDBHelper> out;
  dbQueue_->Sync([&] { out = writeDBHelper_; });
  return out;
}

// ---- users ----

std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::getUserInfoFromCacheOnly(const TLText& userId) {
  if (!userId) return nullptr;
  // The cache itself falls back to the database when memory has nothing, so "cache only" means
  // that no data source is asked.
  return TLUserInfoCache::sharedCache().getUserInfo(userId);
}

// On a miss this returns null at once and leaves the request running. The caller learns of the
// answer through the announcement that follows the cache update. Each further miss before then
// queues another request.
std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::getUserInfo(const TLText& userId) {
  if (!userId) return nullptr;
  if (auto hit = TLUserInfoCache::sharedCache().getUserInfo(userId)) return hit;
  auto source = Kit().userInfoDataSource();
  if (source && source->respondsToGetUserInfoWithUserId()) {
    const std::string id = *userId;
    requestQueue_->Async([this, source, id] {
      // The answer is stored under the id that was asked for, even if the record names another
      // one.
      source->getUserInfoWithUserId(
          id, Once<TLUserInfo>([this, id](std::shared_ptr<TLUserInfo> info) { updateUserInfo(info, id); }));
    });
  }
  return nullptr;
}

// A hit, a null id or a missing source calls the completion before this returns, on the caller's
// thread. Otherwise it runs wherever the source delivers its answer, so callers must be ready for
// both.
void TLUserInfoCacheManager::getUserInfo(const TLText& userId, TLUserInfoCompletion complete) {
  // Holds the completion by reference and is therefore used only before this method returns. The
  // queued block takes its own copy.
  auto finish = [&complete](std::shared_ptr<TLUserInfo> info) {
    if (complete) complete(std::move(info));
  };
  if (!userId) return finish(nullptr);
  if (auto hit = TLUserInfoCache::sharedCache().getUserInfo(userId)) return finish(hit);
  auto source = Kit().userInfoDataSource();
  if (!source || !source->respondsToGetUserInfoWithUserId()) return finish(nullptr);
  const std::string id = *userId;
  requestQueue_->Async([this, source, id, complete] {
    source->getUserInfoWithUserId(id, Once<TLUserInfo>([this, id, complete](std::shared_ptr<TLUserInfo> info) {
                                    // The cache is updated first, so a completion that looks the
                                    // user up again finds the record. A null answer is ignored
                                    // here but still passed on to the completion.
                                    updateUserInfo(info, id);
                                    if (complete) complete(info);
                                  }));
  });
}

void TLUserInfoCacheManager::updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId) {
  if (!info) return;
  // The argument wins over the record's own id, which is used only when no argument is given.
  const TLText id = userId ? userId : info->userId;
  if (!id) return;
  TLUserInfoCache::sharedCache().updateUserInfo(info, id);
}

void TLUserInfoCacheManager::clearUserInfoNetworkCacheOnly(const TLText& userId) {
  if (userId) TLUserInfoCache::sharedCache().clearUserInfoNetworkCacheOnly(userId);
}
void TLUserInfoCacheManager::clearUserInfo(const TLText& userId) {
  if (userId) TLUserInfoCache::sharedCache().clearUserInfo(userId);
}
void TLUserInfoCacheManager::clearAllUserInfo() { TLUserInfoCache::sharedCache().clearAllUserInfo(); }

// ---- group members ----

std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::getUserInfo(const TLText& userId, const TLText& groupId) {
  // With group records switched off, the group id is not even checked, so a null one still gives
  // the plain user.
  if (!groupUserInfoEnabled()) return getUserInfo(userId);
  if (!userId || !groupId) return nullptr;
  auto member = TLConversationUserInfoCache::sharedCache().getUserInfo(userId, kGroup, groupId);
  auto source = Kit().groupUserInfoDataSource();
  if (!member && source && source->respondsToGetUserInfoWithUserIdInGroup()) {
    const std::string id = *userId, group = *groupId;
    requestQueue_->Async([this, source, id, group] {
      source->getUserInfoWithUserId(id, group,
                                    Once<TLUserInfo>([this, id, group](std::shared_ptr<TLUserInfo> info) {
                                      // A null answer is kept as a record holding only the id. The
                                      // next look-up then finds a member and does not ask the
                                      // source again.
                                      if (!info) info = std::make_shared<TLUserInfo>(id, std::nullopt, std::nullopt);
                                      updateUserInfo(info, id, group);
                                    }));
    });
  }
  // The group request may still be running, so the caller gets the plain user for now, and that
  // look-up can start a user request of its own.
  return fallBackOrdinaryUserInfo(member, userId);
}

std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::getUserInfoFromCacheOnly(const TLText& userId,
                                                                             const TLText& groupId) {
  if (!groupUserInfoEnabled()) return getUserInfoFromCacheOnly(userId);
  if (!userId || !groupId) return nullptr;
  auto member = TLConversationUserInfoCache::sharedCache().getUserInfo(userId, kGroup, groupId);
  return fallBackOrdinaryUserInfoFromCacheOnly(member, userId);
}

namespace {
// The member's empty name and portrait from the plain record, on a copy.
std::shared_ptr<TLUserInfo> Filled(const std::shared_ptr<TLUserInfo>& member,
                                   const std::shared_ptr<TLUserInfo>& plain) {
  // Working on a copy keeps the plain user's name and portrait out of the member record that the
  // cache holds.
  auto out = Copy(*member);
  if (plain) {
    // The reported name is never empty; only a stored empty text is.
    if (out->name().empty()) out->setName(plain->name());
    if (Empty(out->portraitUri)) out->portraitUri = plain->portraitUri;
  }
  return out;
}
}  // namespace

std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::fallBackOrdinaryUserInfo(
    const std::shared_ptr<TLUserInfo>& member, const TLText& userId) {
  if (!member) return getUserInfo(userId);
  // A complete member is returned as it is, without looking up the plain user, so no needless
  // request is made.
  if (!member->name().empty() && !Empty(member->portraitUri)) return member;
  // If the plain user is not known yet, this look-up returns null and asks the source, and the
  // caller gets the member with its gaps.
  return Filled(member, getUserInfo(userId));
}

std::shared_ptr<TLUserInfo> TLUserInfoCacheManager::fallBackOrdinaryUserInfoFromCacheOnly(
    const std::shared_ptr<TLUserInfo>& member, const TLText& userId) {
  if (!member) return getUserInfoFromCacheOnly(userId);
  if (!member->name().empty() && !Empty(member->portraitUri)) return member;
  // Fills the gaps as above, but through the cache-only look-up, so no data source is asked.
  return Filled(member, getUserInfoFromCacheOnly(userId));
}

void TLUserInfoCacheManager::fallBackOrdinaryUserInfo(const std::shared_ptr<TLUserInfo>& member,
                                                      const TLText& userId, TLUserInfoCompletion complete) {
  if (!member) return getUserInfo(userId, std::move(complete));
  // Tests whether the values are present, not whether they have text: a stored empty name or
  // portrait counts as given here and is not replaced.
  if (member->storedName() && member->portraitUri) {
    if (complete) complete(member);
    return;
  }
  getUserInfo(userId, [member, complete](std::shared_ptr<TLUserInfo> plain) {
    // A missing plain user still delivers the member's copy, not null. If the plain user has no
    // name either, name() supplies the reported text.
    auto out = Copy(*member);
    if (plain) {
      if (!out->storedName()) out->setName(plain->name());
      if (!out->portraitUri) out->portraitUri = plain->portraitUri;
    }
    if (complete) complete(out);
  });
}

void TLUserInfoCacheManager::getUserInfo(const TLText& userId, const TLText& groupId, TLUserInfoCompletion complete) {
  if (!groupUserInfoEnabled()) return getUserInfo(userId, std::move(complete));
  if (!userId || !groupId) {
    if (complete) complete(nullptr);
    return;
  }
  if (auto member = TLConversationUserInfoCache::sharedCache().getUserInfo(userId, kGroup, groupId))
    return fallBackOrdinaryUserInfo(member, userId, std::move(complete));
  auto source = Kit().groupUserInfoDataSource();
  // Without a source for members, the plain user is the best answer left, and its own look-up
  // calls the completion.
  if (!source || !source->respondsToGetUserInfoWithUserIdInGroup()) return getUserInfo(userId, std::move(complete));
  const std::string id = *userId, group = *groupId;
  requestQueue_->Async([this, source, id, group, complete] {
    source->getUserInfoWithUserId(
        id, group, Once<TLUserInfo>([this, id, group, complete](std::shared_ptr<TLUserInfo> info) {
          if (!info) info = std::make_shared<TLUserInfo>(id, std::nullopt, std::nullopt);
          updateUserInfo(info, id, group);
          // The member is stored before its gaps are filled, so the cache keeps what the group
          // source said. The fallback may queue another request, which works even on the request
          // queue because it does not wait for it.
          fallBackOrdinaryUserInfo(info, id, complete);
        }));
  });
}

void TLUserInfoCacheManager::updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId,
                                            const TLText& groupId) {
  // The group id must come from the caller, because a user record carries only a user id to fall
  // back on.
  if (!groupId || !info) return;
  const TLText id = userId ? userId : info->userId;
  if (!id) return;
  TLConversationUserInfoCache::sharedCache().updateUserInfo(info, id, kGroup, groupId);
}

void TLUserInfoCacheManager::clearGroupUserInfoNetworkCacheOnly(const TLText& userId, const TLText& groupId) {
  if (userId && groupId)
    TLConversationUserInfoCache::sharedCache().clearConversationUserInfoNetworkCacheOnly(userId, kGroup, groupId);
}
void TLUserInfoCacheManager::clearGroupUserInfo(const TLText& userId, const TLText& groupId) {
  if (userId && groupId) TLConversationUserInfoCache::sharedCache().clearConversationUserInfo(userId, kGroup, groupId);
}
void TLUserInfoCacheManager::clearAllGroupUserInfo() {
  TLConversationUserInfoCache::sharedCache().clearAllConversationUserInfo();
}

// ---- groups ----

std::shared_ptr<TLGroup> TLUserInfoCacheManager::getGroupInfoFromCacheOnly(const TLText& groupId) {
  if (!groupId) return nullptr;
  auto found = TLConversationInfoCache::sharedCache().getConversationInfo(kGroup, groupId);
  return found ? found->translateToGroupInfo() : nullptr;
}

// Unlike for members, a null answer is not stored, so the next look-up of that group asks the
// source again.
std::shared_ptr<TLGroup> TLUserInfoCacheManager::getGroupInfo(const TLText& groupId) {
  if (!groupId) return nullptr;
  auto found = TLConversationInfoCache::sharedCache().getConversationInfo(kGroup, groupId);
  if (found) return found->translateToGroupInfo();
  auto source = Kit().groupInfoDataSource();
  if (source && source->respondsToGetGroupInfoWithGroupId()) {
    const std::string id = *groupId;
    requestQueue_->Async([this, source, id] {
      source->getGroupInfoWithGroupId(
          id, Once<TLGroup>([this, id](std::shared_ptr<TLGroup> group) { updateGroupInfo(group, id); }));
    });
  }
  return nullptr;
}

// Keeps the same rules as the user look-up with a completion: known results are delivered before
// returning, others from the source's callback after the cache has been updated.
void TLUserInfoCacheManager::getGroupInfo(const TLText& groupId, TLGroupCompletion complete) {
  auto finish = [&complete](std::shared_ptr<TLGroup> g) {
    if (complete) complete(std::move(g));
  };
  if (!groupId) return finish(nullptr);
  if (auto found = TLConversationInfoCache::sharedCache().getConversationInfo(kGroup, groupId))
    return finish(found->translateToGroupInfo());
  auto source = Kit().groupInfoDataSource();
  if (!source || !source->respondsToGetGroupInfoWithGroupId()) return finish(nullptr);
  const std::string id = *groupId;
  requestQueue_->Async([this, source, id, complete] {
    source->getGroupInfoWithGroupId(id, Once<TLGroup>([this, id, complete](std::shared_ptr<TLGroup> group) {
                                      updateGroupInfo(group, id);
                                      if (complete) complete(group);
                                    }));
  });
}

void TLUserInfoCacheManager::updateGroupInfo(const std::shared_ptr<TLGroup>& group, const TLText& groupId) {
  if (!group) return;
  const TLText id = groupId ? groupId : group->groupId;
  if (!id) return;
  // The cache holds conversation records, so the group is converted first. Type and id are passed
  // separately because they form the key, and the id may differ from the group's own.
  TLConversationInfoCache::sharedCache().updateConversationInfo(TLConversationInfo::initWithGroupInfo(*group), kGroup,
                                                                id);
}

void TLUserInfoCacheManager::clearGroupInfoNetworkCacheOnly(const TLText& groupId) {
  if (groupId) TLConversationInfoCache::sharedCache().clearConversationInfoNetworkCacheOnly(kGroup, groupId);
}
void TLUserInfoCacheManager::clearGroupInfo(const TLText& groupId) {
  if (groupId) TLConversationInfoCache::sharedCache().clearConversationInfo(kGroup, groupId);
}
void TLUserInfoCacheManager::clearAllGroupInfo() { TLConversationInfoCache::sharedCache().clearAllConversationInfo(); }

// ---- announcements ----

void TLUserInfoCacheManager::onUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info) {
  // The cache calls this on the database queue, after the row is written. Observers run there too,
  // so they must not call writeDBHelper(), which would wait on the same queue. A record without an
  // id is not announced.
  if (!info || !info->userId) return;
  Post(TLKitDispatchUserInfoUpdateNotification, TLKitInfoUpdate{.userId = info->userId, .userInfo = info});
}

void TLUserInfoCacheManager::onConversationUserInfoUpdate(const std::shared_ptr<TLUserInfo>& info, uint64_t type,
                                                          const TLText& targetId) {
  if (type != kGroup || !info || !info->userId) return;
  // The group goes into inGroupId and groupId stays unset, so observers can tell a member's update
  // from a change to the group itself.
  Post(TLKitDispatchGroupUserInfoUpdateNotification,
       TLKitInfoUpdate{.userId = info->userId, .userInfo = info, .inGroupId = targetId});
}

void TLUserInfoCacheManager::onConversationInfoUpdate(const std::shared_ptr<TLConversationInfo>& info) {
  // These checks also protect the next lines: a conversation of another type translates to null,
  // and the result is used without a further test.
  if (!info || info->conversationType != kGroup || !info->targetId) return;
  auto group = info->translateToGroupInfo();
  Post(TLKitDispatchGroupInfoUpdateNotification, TLKitInfoUpdate{.groupId = group->groupId, .groupInfo = group});
}
