// The information caches with the persistent cache on for a signed-in user
// whose folder exists, and a recorder of the three update notifications.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/core/message_store.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "testing/support/test_support.h"

namespace cachetest {

inline std::shared_ptr<TLUserInfo> User(TLText id, TLText name, TLText portrait) {
  return std::make_shared<TLUserInfo>(std::move(id), std::move(name), std::move(portrait));
}

struct Announcement {
  std::string name;
  TLText userId, inGroupId, groupId;
  std::shared_ptr<TLUserInfo> userInfo;
  std::shared_ptr<TLGroup> groupInfo;
  bool onDbQueue = false;
  bool rowWritten = false;  // the row was in the file when announced
};

class CacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    TLIM::sharedTLIM().setEnablePersistentUserInfoCache(true);
    Manager().setAppKey(std::string("app"));
    OpenUser("u1");
    for (const char* name : {TLKitDispatchUserInfoUpdateNotification, TLKitDispatchGroupUserInfoUpdateNotification,
                             TLKitDispatchGroupInfoUpdateNotification}) {
      tokens_.push_back(plat::foundation::NotificationCenter::Default().AddObserver(
          name, nullptr, [this](const plat::foundation::Notification& n) { Record(n); }));
    }
  }
  void TearDown() override {
    Drain();
    for (auto t : tokens_) plat::foundation::NotificationCenter::Default().RemoveObserver(t);
  }

  TLUserInfoCacheManager& Manager() { return TLUserInfoCacheManager::sharedManager(); }

  // Signs the cache in as user id, whose folder the client would have made.
  void OpenUser(const std::string& id) {
    Teluma::CreateUserFolder(plat::foundation::DocumentsDir(), "app", id);
    Manager().setCurrentUserId(id);
    Drain();
  }
  // Empty for an id that names no folder (never a bare file name, which
  // would be taken in the working folder).
  std::string PathOf(const std::string& id) {
    const std::string folder = Teluma::UserFolderPath(plat::foundation::DocumentsDir(), "app", id);
    return folder.empty() ? std::string() : folder + kTLUserInfoCacheFileName;
  }
  // A connection of the test's own on the current user's file; null while
  // the current user has none.
  std::unique_ptr<TLUserInfoCacheDBHelper> Side() {
    const std::string path = PathOf(Manager().currentUserId().value_or(""));
    if (path.empty()) return nullptr;
    return std::make_unique<TLUserInfoCacheDBHelper>(path);
  }

  // Waits for the request queue, then for the database queue.
  void Drain() {
    Manager().requestQueue()->Sync([] {});
    Manager().dbQueue()->Sync([] {});
  }

  std::vector<Announcement> Announced() {
    std::lock_guard<std::mutex> g(mu_);
    return announced_;
  }
  size_t AnnouncedCount() { return Announced().size(); }

 private:
  void Record(const plat::foundation::Notification& n) {
    const TLKitInfoUpdate* o = TLKitNotificationInfoUpdate(n);
    Announcement a{n.name, o->userId, o->inGroupId, o->groupId, o->userInfo, o->groupInfo};
    a.onDbQueue = Manager().dbQueue()->IsCurrent();
    auto side = Side();
    if (!side)
      a.rowWritten = false;
    else if (n.name == TLKitDispatchUserInfoUpdateNotification)
      a.rowWritten = side->selectUserInfoFromDB(o->userId) != nullptr;
    else if (n.name == TLKitDispatchGroupUserInfoUpdateNotification)
      a.rowWritten = side->selectUserInfoFromDB(o->userId, 3, o->inGroupId) != nullptr;
    else
      a.rowWritten = side->selectConversationInfoFromDB(3, o->groupId) != nullptr;
    std::lock_guard<std::mutex> g(mu_);
    announced_.push_back(std::move(a));
  }

  std::mutex mu_;
  std::vector<Announcement> announced_;
  std::vector<plat::foundation::NotificationCenter::Token> tokens_;
};

}  // namespace cachetest
