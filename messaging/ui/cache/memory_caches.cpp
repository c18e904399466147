/*
 * Answers look-ups of users, conversation members and conversations from memory first, then from
 * the manager's read connection, keeping a row that it finds. An update changes memory at once on
 * the calling thread and queues the row write and the delegate call, so memory runs ahead of the
 * file for a while. Clears follow the same split and also drop portraits from the shared image
 * cache. Members sit in one shared map per conversation, so they are touched only with the
 * dictionary's lock held, which is let go before database or image work.
 */
#include "messaging/ui/cache/memory_caches.h"

#include "messaging/ui/cache/user_info_cache_manager.h"
#include "platform/url/url.h"

namespace {

TLUserInfoCacheManager& Manager() { return TLUserInfoCacheManager::sharedManager(); }

bool Equal(const std::shared_ptr<TLUserInfo>& held, const TLUserInfo& next) { return held && held->isEqual(next); }

// Removes the picture from the platform's image cache only; the record keeps its portrait address.
// An absent or empty address is skipped.
void DropPortrait(const TLText& portraitUri) {
  if (portraitUri && !portraitUri->empty()) plat::url::ImageCache::Shared().Drop(*portraitUri);
}

}  // namespace

// ---- users ----

TLUserInfoCache& TLUserInfoCache::sharedCache() {
  // Allocated once and never freed, so queued blocks that captured this stay valid until the
  // process ends.
  static TLUserInfoCache* cache = new TLUserInfoCache();
  return *cache;
}

void TLUserInfoCache::deleteImageCache(const TLUserInfo& info) { DropPortrait(info.portraitUri); }

std::shared_ptr<TLUserInfo> TLUserInfoCache::getUserInfo(const TLText& userId) {
  if (!userId) return nullptr;
  if (auto held = cache.objectForKey(userId)) return held;
  // Counted before the query, so a look-up that finds no row counts too; three look-ups of an
  // unknown id add three.
  database_lookups_.fetch_add(1, std::memory_order_relaxed);
  auto row = Manager().withReadDBHelper(
      [&](TLUserInfoCacheDBHelper* db) { return db ? db->selectUserInfoFromDB(userId) : nullptr; });
  if (row) cache.setObject(row, userId);
  return row;
}

void TLUserInfoCache::updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId) {
  if (!info || !userId) return;
  // Only memory is compared. If the record is not held there, the update is written and announced
  // even when the row already matches; a second equal update stops here.
  if (Equal(cache.objectForKey(userId), *info)) return;
  cache.setObject(info, userId);
  Manager().queueWrite([this, info, userId](TLUserInfoCacheDBHelper* db) {
    if (db) db->replaceUserInfoFromDB(*info, userId);
    // Told after the write, so a delegate that reads the file finds the new row; told without a
    // database as well.
    if (auto d = updateDelegate.get()) d->onUserInfoUpdate(info);
  });
}

// Drops the portrait but keeps the record and its row. The database is asked for the address only
// when memory has no record.
void TLUserInfoCache::clearUserInfoNetworkCacheOnly(const TLText& userId) {
  if (!userId) return;
  if (auto held = cache.objectForKey(userId)) {
    deleteImageCache(*held);
    return;
  }
  Manager().queueWrite([userId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto row = db->selectUserInfoFromDB(userId)) deleteImageCache(*row);
  });
}

// Removes the record, its row and its portrait. A held record supplies the portrait address at
// once; otherwise the row is read on the database queue.
void TLUserInfoCache::clearUserInfo(const TLText& userId) {
  if (!userId) return;
  if (auto held = cache.objectForKey(userId)) {
    deleteImageCache(*held);
    cache.removeObjectForKey(userId);
    Manager().queueWrite([userId](TLUserInfoCacheDBHelper* db) {
      if (db) db->deleteUserInfoFromDB(userId);
    });
    return;
  }
  Manager().queueWrite([userId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    // The row must be read before it is deleted, as it is the one place left that names the
    // portrait.
    if (auto row = db->selectUserInfoFromDB(userId)) deleteImageCache(*row);
    db->deleteUserInfoFromDB(userId);
  });
}

// Portraits are dropped in two rounds: first for the records in memory, then for the rows, since
// the file may hold users never loaded.
void TLUserInfoCache::clearAllUserInfo() {
  for (const auto& held : cache.allValues()) deleteImageCache(*held);
  cache.removeAllObjects();
  Manager().queueWrite([](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto rows = db->selectAllUserInfoFromDB())
      for (const auto& row : *rows) deleteImageCache(*row);
    db->deleteAllUserInfoFromDB();
  });
}

// ---- members of a conversation ----

TLConversationUserInfoCache& TLConversationUserInfoCache::sharedCache() {
  static TLConversationUserInfoCache* cache = new TLConversationUserInfoCache();
  return *cache;
}

// The caller holds the cache's lock, because the member map itself has none. Null means either no
// map for the conversation or no such member.
std::shared_ptr<TLUserInfo> TLConversationUserInfoCache::Held(const TLText& key, const std::string& userId) const {
  auto members = cache.objectForKey(key);
  if (!members) return nullptr;
  auto it = members->find(userId);
  return it == members->end() ? nullptr : it->second;
}

std::shared_ptr<TLUserInfo> TLConversationUserInfoCache::getUserInfo(const TLText& userId, uint64_t type,
                                                                     const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!userId || !key) return nullptr;
  {
    // This scope ends before the database read, so other threads are not held up by it.
    std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
    if (auto held = Held(key, *userId)) return held;
  }
  auto row = Manager().withReadDBHelper(
      [&](TLUserInfoCacheDBHelper* db) { return db ? db->selectUserInfoFromDB(userId, type, targetId) : nullptr; });
  if (!row) return nullptr;
  std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
  // Fetched again because the lock was free during the read: another thread may have added or
  // removed this conversation's map since.
  auto members = cache.objectForKey(key);
  if (!members) {
    members = std::make_shared<MemberMap>();
    cache.setObject(members, key);
  }
  (*members)[*userId] = row;
  return row;
}

void TLConversationUserInfoCache::updateUserInfo(const std::shared_ptr<TLUserInfo>& info, const TLText& userId,
                                                 uint64_t type, const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!info || !userId || !key) return;
  {
    // Comparing and storing under one lock keeps another update from slipping in between.
    std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
    if (Equal(Held(key, *userId), *info)) return;
    auto members = cache.objectForKey(key);
    if (!members) {
      members = std::make_shared<MemberMap>();
      cache.setObject(members, key);
    }
    (*members)[*userId] = info;
  }
  Manager().queueWrite([this, info, userId, type, targetId](TLUserInfoCacheDBHelper* db) {
    if (db) db->replaceUserInfoFromDB(*info, userId, type, targetId);
    if (auto d = updateDelegate.get()) d->onConversationUserInfoUpdate(info, type, targetId);
  });
}

void TLConversationUserInfoCache::clearConversationUserInfoNetworkCacheOnly(const TLText& userId, uint64_t type,
                                                                            const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!userId || !key) return;
  // The lock covers just the look-up; the shared pointer keeps the record alive afterwards, even
  // if another thread erases it.
  std::shared_ptr<TLUserInfo> held;
  {
    std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
    held = Held(key, *userId);
  }
  if (held) {
    deleteImageCache(*held);
    return;
  }
  Manager().queueWrite([userId, type, targetId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto row = db->selectUserInfoFromDB(userId, type, targetId)) deleteImageCache(*row);
  });
}

void TLConversationUserInfoCache::clearConversationUserInfo(const TLText& userId, uint64_t type,
                                                            const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!userId || !key) return;
  std::shared_ptr<TLUserInfo> held;
  {
    std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
    held = Held(key, *userId);
    // A held record proves that the map exists, as the lock was not released in between. The map
    // stays in the cache even when this empties it.
    if (held) cache.objectForKey(key)->erase(*userId);
  }
  if (held) {
    deleteImageCache(*held);
    Manager().queueWrite([userId, type, targetId](TLUserInfoCacheDBHelper* db) {
      if (db) db->deleteConversationUserInfoFromDB(userId, type, targetId);
    });
    return;
  }
  Manager().queueWrite([userId, type, targetId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto row = db->selectUserInfoFromDB(userId, type, targetId)) deleteImageCache(*row);
    db->deleteConversationUserInfoFromDB(userId, type, targetId);
  });
}

void TLConversationUserInfoCache::clearAllConversationUserInfo() {
  // Records are gathered and the maps removed in one locked step, then the portraits are dropped
  // with the lock free.
  std::vector<std::shared_ptr<TLUserInfo>> held;
  {
    std::lock_guard<TLThreadSafeMutableDictionary<std::shared_ptr<MemberMap>>> g(cache);
    for (const auto& members : cache.allValues())
      for (const auto& kv : *members) held.push_back(kv.second);
    cache.removeAllObjects();
  }
  for (const auto& info : held) deleteImageCache(*info);
  Manager().queueWrite([](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    // A missing result skips the portraits, yet the rows are deleted all the same.
    if (auto rows = db->selectAllConversationUserInfoFromDB())
      for (const auto& row : *rows) deleteImageCache(*row);
    db->deleteAllConversationUserInfoFromDB();
  });
}

// ---- conversations ----

TLConversationInfoCache& TLConversationInfoCache::sharedCache() {
  static TLConversationInfoCache* cache = new TLConversationInfoCache();
  return *cache;
}

void TLConversationInfoCache::deleteImageCache(const TLConversationInfo& info) { DropPortrait(info.portraitUri); }

// Reads memory, then the file, and keeps a row that is found; a miss is not remembered, so the
// next call asks the file again.
std::shared_ptr<TLConversationInfo> TLConversationInfoCache::getConversationInfo(uint64_t type,
                                                                                 const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!key) return nullptr;
  if (auto held = cache.objectForKey(key)) return held;
  auto row = Manager().withReadDBHelper(
      [&](TLUserInfoCacheDBHelper* db) { return db ? db->selectConversationInfoFromDB(type, targetId) : nullptr; });
  if (row) cache.setObject(row, key);
  return row;
}

void TLConversationInfoCache::updateConversationInfo(const std::shared_ptr<TLConversationInfo>& info, uint64_t type,
                                                     const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!info || !key) return;
  if (auto held = cache.objectForKey(key); held && held->isEqual(*info)) return;
  cache.setObject(info, key);
  Manager().queueWrite([this, info, type, targetId](TLUserInfoCacheDBHelper* db) {
    if (db) db->replaceConversationInfoFromDB(*info, type, targetId);
    if (auto d = updateDelegate.get()) d->onConversationInfoUpdate(info);
  });
}

void TLConversationInfoCache::clearConversationInfoNetworkCacheOnly(uint64_t type, const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!key) return;
  if (auto held = cache.objectForKey(key)) {
    deleteImageCache(*held);
    return;
  }
  // The queued blocks take type and target by value, since they run after this call has returned;
  // the key serves memory alone.
  Manager().queueWrite([type, targetId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto row = db->selectConversationInfoFromDB(type, targetId)) deleteImageCache(*row);
  });
}

void TLConversationInfoCache::clearConversationInfo(uint64_t type, const TLText& targetId) {
  const TLText key = TLConversationInfo::getConversationGUID(type, targetId);
  if (!key) return;
  if (auto held = cache.objectForKey(key)) {
    deleteImageCache(*held);
    cache.removeObjectForKey(key);
    Manager().queueWrite([type, targetId](TLUserInfoCacheDBHelper* db) {
      if (db) db->deleteConversationInfoFromDB(type, targetId);
    });
    return;
  }
  Manager().queueWrite([type, targetId](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto row = db->selectConversationInfoFromDB(type, targetId)) deleteImageCache(*row);
    db->deleteConversationInfoFromDB(type, targetId);
  });
}

void TLConversationInfoCache::clearAllConversationInfo() {
  // The loop runs over a copy of the values, so other threads may change the cache meanwhile.
  for (const auto& held : cache.allValues()) deleteImageCache(*held);
  cache.removeAllObjects();
  Manager().queueWrite([](TLUserInfoCacheDBHelper* db) {
    if (!db) return;
    if (auto rows = db->selectAllConversationInfoFromDB())
      for (const auto& row : *rows) deleteImageCache(*row);
    db->deleteAllConversationInfoFromDB();
  });
}
