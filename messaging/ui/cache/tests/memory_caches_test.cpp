// The three memory caches: write-through on the database queue, announced
// after the row, equal updates skipped, database hits kept, clearing.
#include <fstream>

#include "messaging/ui/cache/tests/cache_fixture.h"
#include "platform/settings/sandbox.h"
#include "platform/url/url.h"

namespace memory_caches_test {

using cachetest::User;

// The fixture adds nothing of its own. Side() reaches the tables directly, so a test can plant or
// inspect a row without going through the memory caches, and Drain() comes before checks that
// depend on queued work.
class MemoryCaches : public cachetest::CacheFixture {};

// One user record passes through a held queue first and then through a table of updates. Groups
// and members follow in the same test, so the announcement counts run on from one part to the
// next.
TEST_F(MemoryCaches, AnUpdateIsInMemoryAtOnceAndWrittenBeforeItIsAnnounced) {
  TLUserInfoCache& users = TLUserInfoCache::sharedCache();
  // The database queue is held so that the memory step is seen alone.
  plat::dispatch::Semaphore gate;
  // The queue is serial, so this block keeps the write made by the next update waiting behind it.
  // It holds the gate by reference, which is why the test signals and drains before the gate can
  // leave scope.
  Manager().dbQueue()->Async([&] { gate.Wait(); });
  users.updateUserInfo(User(std::string("u2"), std::string("Ann"), std::string("http://p/1")), std::string("u2"));
  EXPECT_EQ(users.getUserInfo(std::string("u2"))->portraitUri, std::string("http://p/1"));
  // While the gate is shut, the record can be read from memory, yet there is no row and no
  // announcement. This shows that the memory step does not wait for the queue.
  EXPECT_FALSE(Side()->selectUserInfoFromDB(std::string("u2")));
  EXPECT_EQ(AnnouncedCount(), 0u);
  gate.Signal();
  Drain();

  struct Step {
    const char* what;
    std::shared_ptr<TLUserInfo> record;
    size_t announced;  // in total after the step
  };
  // The totals include the first update above, so they start at 1. The new portrait makes 2,
  // dropping the name makes 3, and the two equal records leave the total as it was.
  const std::vector<Step> steps = {
      {"equal record", User(std::string("u2"), std::string("Ann"), std::string("http://p/1")), 1},
      {"new portrait", User(std::string("u2"), std::string("Ann"), std::string("http://p/2")), 2},
      {"name dropped", User(std::string("u2"), {}, std::string("http://p/2")), 3},
      // The client's record equality: two absent names are equal.
      {"again without a name", User(std::string("u2"), {}, std::string("http://p/2")), 3},
  };
  for (const auto& s : steps) {
    users.updateUserInfo(s.record, std::string("u2"));
    Drain();
    EXPECT_EQ(AnnouncedCount(), s.announced) << s.what;
  }
  for (const auto& a : Announced()) {
    EXPECT_EQ(a.name, TLKitDispatchUserInfoUpdateNotification);
    EXPECT_EQ(a.userId, std::string("u2"));
    EXPECT_TRUE(a.onDbQueue);
    EXPECT_TRUE(a.rowWritten);
  }
  // Index 0 is the first update with portrait p/1, so index 1 belongs to the "new portrait" step.
  EXPECT_EQ(Announced()[1].userInfo->portraitUri, std::string("http://p/2"));
  // The last record had no name, but the row holds user<u2>. An absent name is written as the
  // reported text, not as null.
  EXPECT_EQ(Side()->selectUserInfoFromDB(std::string("u2"))->storedName(), std::string("user<u2>"));

  // Groups and members follow the same pattern.
  auto& groups = TLConversationInfoCache::sharedCache();
  auto group = TLConversationInfo::initWithConversationId(std::string("g1"), 3, std::string("G"), {});
  groups.updateConversationInfo(group, 3, std::string("g1"));
  // This is a second object with the same contents, so the skip has to come from comparing values,
  // not pointers.
  groups.updateConversationInfo(TLConversationInfo::initWithConversationId(std::string("g1"), 3, std::string("G"), {}),
                                3, std::string("g1"));
  auto& members = TLConversationUserInfoCache::sharedCache();
  members.updateUserInfo(User(std::string("m1"), std::string("M"), {}), std::string("m1"), 3, std::string("g1"));
  members.updateUserInfo(User(std::string("m1"), std::string("M"), {}), std::string("m1"), 3, std::string("g1"));
  // Members of other conversation types are kept but not announced.
  members.updateUserInfo(User(std::string("m1"), std::string("M"), {}), std::string("m1"), 2, std::string("d1"));
  Drain();
  auto all = Announced();
  // Three user announcements, one group and one member make five. The repeated group, the repeated
  // member and the member of type 2 add nothing.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3].name, TLKitDispatchGroupInfoUpdateNotification);
  EXPECT_EQ(all[3].groupId, std::string("g1"));
  EXPECT_EQ(all[3].groupInfo->groupName, std::string("G"));
  EXPECT_EQ(all[4].name, TLKitDispatchGroupUserInfoUpdateNotification);
  EXPECT_EQ(all[4].inGroupId, std::string("g1"));
  EXPECT_TRUE(all[3].rowWritten && all[4].rowWritten);
  // Leaving out the announcement must not leave out the write, so the type 2 member still has its
  // row.
  EXPECT_TRUE(Side()->selectUserInfoFromDB(std::string("m1"), 2, std::string("d1")));
}

TEST_F(MemoryCaches, ADatabaseHitStaysInMemory) {
  {
    // The planted records carry no user or target id. The rows can be found later only because the
    // key is passed as an argument.
    auto side = Side();
    side->replaceUserInfoFromDB(*User({}, std::string("U"), {}), std::string("u3"));
    side->replaceUserInfoFromDB(*User({}, std::string("M"), {}), std::string("m3"), 3, std::string("g3"));
    side->replaceConversationInfoFromDB(TLConversationInfo({}, 3, std::string("G"), {}), 3, std::string("g3"));
  }
  // Nothing has been put in memory for these keys, so each of the three look-ups has to load its
  // row, and that is what fills the caches.
  EXPECT_EQ(TLUserInfoCache::sharedCache().getUserInfo(std::string("u3"))->storedName(), std::string("U"));
  EXPECT_EQ(TLConversationUserInfoCache::sharedCache().getUserInfo(std::string("m3"), 3, std::string("g3"))->storedName(),
            std::string("M"));
  EXPECT_EQ(TLConversationInfoCache::sharedCache().getConversationInfo(3, std::string("g3"))->name, std::string("G"));
  {
    // With the tables emptied behind the caches' backs, memory is the only place left that can
    // answer the look-ups below.
    auto side = Side();
    side->deleteAllUserInfoFromDB();
    side->deleteAllConversationUserInfoFromDB();
    side->deleteAllConversationInfoFromDB();
  }
  EXPECT_TRUE(TLUserInfoCache::sharedCache().getUserInfo(std::string("u3")));
  EXPECT_TRUE(TLConversationUserInfoCache::sharedCache().getUserInfo(std::string("m3"), 3, std::string("g3")));
  EXPECT_TRUE(TLConversationInfoCache::sharedCache().getConversationInfo(3, std::string("g3")));
  EXPECT_FALSE(TLUserInfoCache::sharedCache().getUserInfo(std::string("nobody")));
  EXPECT_FALSE(TLUserInfoCache::sharedCache().getUserInfo(std::nullopt));
  // Loading a row into memory is not an update, so none of the look-ups may announce anything.
  EXPECT_EQ(AnnouncedCount(), 0u);
}

// Each step measures how many database look-ups one call adds. The order of the steps matters: the
// first look-up of u4 loads the record that the second one must find in memory.
TEST_F(MemoryCaches, OnlyAUserLookUpThatMissesMemoryAsksTheDatabase) {
  TLUserInfoCache& users = TLUserInfoCache::sharedCache();
  Side()->replaceUserInfoFromDB(*User({}, std::string("U"), {}), std::string("u4"));
  // No Drain() is needed here, because an update is in memory as soon as the call returns, even if
  // its row is still waiting to be written.
  users.updateUserInfo(User(std::string("u5"), std::string("Held"), {}), std::string("u5"));
  struct Step {
    const char* what;
    TLText id;
    bool found;
    uint64_t asked;  // database look-ups the step added
  };
  const std::vector<Step> steps = {
      {"absent", std::string("nobody"), false, 1},
      {"absent again: a miss is not kept", std::string("nobody"), false, 1},
      {"stored only in the database", std::string("u4"), true, 1},
      {"the database hit, now in memory", std::string("u4"), true, 0},
      {"updated in memory", std::string("u5"), true, 0},
      {"no id", std::nullopt, false, 0},
  };
  for (const auto& s : steps) {
    // The counter is a running total on a shared cache, so only the difference across the call
    // says anything about this step.
    const uint64_t before = users.databaseLookups();
    EXPECT_EQ(users.getUserInfo(s.id) != nullptr, s.found) << s.what;
    EXPECT_EQ(users.databaseLookups() - before, s.asked) << s.what;
  }
}

// Two routes are covered: a user whose record is in memory, and a group known only from its row,
// where the portrait address must first be read from the database.
TEST_F(MemoryCaches, ClearingThePortraitDropsOnlyTheImage) {
  // The address serves only as the key from which the image cache derives a file path. The test
  // plants that file itself, so nothing has to be downloaded.
  const std::string url = "http://127.0.0.1:1/portrait.png";
  const std::string image = plat::url::ImageCache::Shared().PathFor(url);
  // The folder is the path up to its last slash and must be made first, as ofstream does not
  // create folders. The file is planted twice because the first clear removes it.
  auto plant = [&] {
    plat::sandbox::MakeDirs(image.substr(0, image.rfind('/')));
    std::ofstream(image) << "png";
  };
  auto& users = TLUserInfoCache::sharedCache();
  users.updateUserInfo(User(std::string("u4"), std::string("U"), url), std::string("u4"));
  Drain();
  plant();
  users.clearUserInfoNetworkCacheOnly(std::string("u4"));
  // This is checked before Drain(): with the record in memory, the file has to be gone when the
  // call returns.
  EXPECT_NE(access(image.c_str(), F_OK), 0);
  EXPECT_TRUE(users.getUserInfo(std::string("u4")));
  Drain();
  EXPECT_TRUE(Side()->selectUserInfoFromDB(std::string("u4")));

  // Not in memory: the row's portrait is dropped on the queue.
  Side()->replaceConversationInfoFromDB(TLConversationInfo({}, 3, std::string("G"), url), 3, std::string("g4"));
  plant();
  TLConversationInfoCache::sharedCache().clearConversationInfoNetworkCacheOnly(3, std::string("g4"));
  Drain();
  EXPECT_NE(access(image.c_str(), F_OK), 0);
  EXPECT_TRUE(Side()->selectConversationInfoFromDB(3, std::string("g4")));
}

// Each clear is checked against a neighbour that must survive: user b beside a, member n beside m,
// and then the other tables when all users go.
TEST_F(MemoryCaches, ClearOneAndClearAllLeaveTheOtherTablesAlone) {
  auto& users = TLUserInfoCache::sharedCache();
  auto& members = TLConversationUserInfoCache::sharedCache();
  auto& groups = TLConversationInfoCache::sharedCache();
  users.updateUserInfo(User(std::string("a"), std::string("A"), {}), std::string("a"));
  users.updateUserInfo(User(std::string("b"), std::string("B"), {}), std::string("b"));
  members.updateUserInfo(User(std::string("m"), std::string("M"), {}), std::string("m"), 3, std::string("g"));
  members.updateUserInfo(User(std::string("n"), std::string("N"), {}), std::string("n"), 3, std::string("g"));
  groups.updateConversationInfo(TLConversationInfo::initWithConversationId(std::string("g"), 3, std::string("G"), {}), 3,
                                std::string("g"));
  Drain();
  // Only in the file: cleared from the row on the queue.
  Side()->replaceUserInfoFromDB(*User({}, std::string("C"), {}), std::string("c"));

  users.clearUserInfo(std::string("a"));
  // The memory dictionary is read directly, because getUserInfo() would fall through to the
  // database, where the row may still be waiting for its deletion.
  EXPECT_FALSE(users.cache.objectForKey(std::string("a")));
  users.clearUserInfo(std::string("c"));
  members.clearConversationUserInfo(std::string("m"), 3, std::string("g"));
  // Without this wait, a look-up could still find a row due for deletion and bring it back into
  // memory.
  Drain();
  EXPECT_FALSE(users.getUserInfo(std::string("a")));
  EXPECT_FALSE(users.getUserInfo(std::string("c")));
  EXPECT_TRUE(users.getUserInfo(std::string("b")));
  EXPECT_FALSE(members.getUserInfo(std::string("m"), 3, std::string("g")));
  EXPECT_TRUE(members.getUserInfo(std::string("n"), 3, std::string("g")));

  users.clearAllUserInfo();
  EXPECT_EQ(users.cache.count(), 0u);
  Drain();
  auto side = Side();
  EXPECT_TRUE(side->selectAllUserInfoFromDB()->empty());
  // Member m was cleared above, so n is the one row left here, and group g is the one row in the
  // next table.
  EXPECT_EQ(side->selectAllConversationUserInfoFromDB()->size(), 1u);
  EXPECT_EQ(side->selectAllConversationInfoFromDB()->size(), 1u);

  members.clearAllConversationUserInfo();
  groups.clearAllConversationInfo();
  Drain();
  EXPECT_TRUE(side->selectAllConversationUserInfoFromDB()->empty());
  EXPECT_TRUE(side->selectAllConversationInfoFromDB()->empty());
  EXPECT_FALSE(groups.getConversationInfo(3, std::string("g")));
}

// Three pairs with "k" given twice make two entries, and "k" keeps 1, the value that came first.
TEST(ThreadSafeDictionary, TheFirstOfTwoEqualKeysWins) {
  auto d = TLThreadSafeMutableDictionary<std::shared_ptr<int>>::initWithObjects(
      {{"k", std::make_shared<int>(1)}, {"k", std::make_shared<int>(2)}, {"j", std::make_shared<int>(3)}});
  EXPECT_EQ(d->count(), 2u);
  EXPECT_EQ(*d->objectForKey(std::string("k")), 1);
  // Setting a null object is ignored. It neither removes the entry nor replaces its value.
  d->setObject(nullptr, std::string("k"));
  EXPECT_EQ(*d->objectForKey(std::string("k")), 1);
  EXPECT_FALSE(d->objectForKey(std::nullopt));
}

}  // namespace memory_caches_test
