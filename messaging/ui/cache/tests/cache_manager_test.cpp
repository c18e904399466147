// The cache manager: the application's data sources on every path, the
// completions, cache-only look-ups, the per-user database pair, and
// look-ups racing a change of user.
#include <thread>

#include "messaging/ui/cache/tests/cache_fixture.h"

namespace cache_manager_test {

using cachetest::User;

// How the source replies: with a record, with null, with a record from a global queue's thread, or
// with the same record two times.
enum class Answer { Record, Nil, OtherThread, Twice };

// Answers every question as told, counting them.
struct Source : TLIMUserInfoDataSource, TLIMGroupInfoDataSource, TLIMGroupUserInfoDataSource {
  // A plain field, while questions may come on another thread, so tests set it before installing
  // the source or after draining the queues.
  Answer answer = Answer::Record;
  bool responds = true;
  std::atomic<int> asked{0};
  TLText portrait;  // of the answered records

  template <class T>
  void Reply(std::function<void(std::shared_ptr<T>)> done, std::shared_ptr<T> value) {
    // One question counts once however often it is answered, so Twice adds 1.
    ++asked;
    switch (answer) {
      case Answer::Record: done(value); break;
      case Answer::Nil: done(nullptr); break;
      case Answer::Twice: done(value); done(value); break;
      case Answer::OtherThread: plat::dispatch::Global()->Async([done, value] { done(value); }); break;
    }
  }
  bool respondsToGetUserInfoWithUserId() const override { return responds; }
  void getUserInfoWithUserId(const std::string& id, TLUserInfoCompletion done) override {
    Reply<TLUserInfo>(done, User(id, "name-" + id, portrait));
  }
  bool respondsToGetGroupInfoWithGroupId() const override { return responds; }
  void getGroupInfoWithGroupId(const std::string& id, TLGroupCompletion done) override {
    Reply<TLGroup>(done, TLGroup::initWithGroupId(id, "group-" + id, std::nullopt));
  }
  bool respondsToGetUserInfoWithUserIdInGroup() const override { return responds; }
  void getUserInfoWithUserId(const std::string& id, const std::string& group, TLUserInfoCompletion done) override {
    // The name carries both ids, such as member-m2@g1, to tell it from the plain name-m2; the
    // empty portrait leaves something to fill in.
    Reply<TLUserInfo>(done, User(id, "member-" + id + "@" + group, std::string("")));
  }
};

// Calls counted per completion.
struct Calls {
  std::atomic<int> n{0};
  std::mutex mu;
  std::shared_ptr<TLUserInfo> user;
  std::shared_ptr<TLGroup> group;
  TLUserInfoCompletion ForUser() {
    // The completion keeps a pointer to this object, so Calls must live until the answer has come.
    return [this](std::shared_ptr<TLUserInfo> u) {
      std::lock_guard<std::mutex> g(mu);
      user = u;
      // Raised last, so a test that sees the count also sees the record.
      ++n;
    };
  }
  TLGroupCompletion ForGroup() {
    return [this](std::shared_ptr<TLGroup> v) {
      std::lock_guard<std::mutex> g(mu);
      group = v;
      ++n;
    };
  }
};

class CacheManager : public cachetest::CacheFixture {
 protected:
  // Installs src as every data source (null: none).
  void Install(const std::shared_ptr<Source>& src) {
    TLIM::sharedTLIM().setUserInfoDataSource(src);
    TLIM::sharedTLIM().setGroupInfoDataSource(src);
    TLIM::sharedTLIM().setGroupUserInfoDataSource(src);
  }
  bool Settled(const std::function<bool()>& pred) {
    // Draining once is not enough: an OtherThread answer arrives on a global queue that Drain does
    // not wait for, and may then queue a write. So the queues are drained again on each try.
    return testsupport::Eventually([&] {
      Drain();
      return pred();
    });
  }
};

// Each case makes one look-up without a completion and one with it, for two new ids, then repeats
// the first to see whether the answer was kept.
TEST_F(CacheManager, UserLookUpsOnEveryDataSourcePath) {
  struct Case {
    const char* what;
    bool source, responds;
    Answer answer;
    bool cached;  // the answer reaches the cache and is announced
  };
  const std::vector<Case> cases = {
      {"answer", true, true, Answer::Record, true},
      {"nil answer", true, true, Answer::Nil, false},
      {"no source", false, true, Answer::Record, false},
      {"method missing", true, false, Answer::Record, false},
      {"answer from another thread", true, true, Answer::OtherThread, true},
      {"answered twice", true, true, Answer::Twice, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto src = std::make_shared<Source>();
    src->answer = c.answer;
    src->responds = c.responds;
    Install(c.source ? src : nullptr);
    const std::string id = "p" + std::to_string(n++);
    const size_t before = AnnouncedCount();

    EXPECT_FALSE(Manager().getUserInfo(id)) << c.what;
    Calls calls;
    Manager().getUserInfo(std::string("c") + id, calls.ForUser());
    // One question for p0 and one for cp0, say; without a usable source there are none.
    const int asks = c.source && c.responds ? 2 : 0;
    // Answers that are cached bring two announcements, one per id, even for Twice, whose second
    // reply must add nothing.
    ASSERT_TRUE(Settled([&] { return calls.n == 1 && AnnouncedCount() == before + (c.cached ? 2 : 0); })) << c.what;
    EXPECT_EQ(src->asked, asks) << c.what;
    EXPECT_EQ(calls.user != nullptr, c.cached) << c.what;
    if (c.cached) {
      // Two look-ups announced; answers from another thread may come in
      // either order.
      auto all = Announced();
      // In the other-thread case before is 2, so p4 is at index 2 or 3.
      const auto& first = all[before].userId == std::string(id) ? all[before] : all[before + 1];
      EXPECT_EQ(first.userId, std::string(id)) << c.what;
      EXPECT_EQ(first.userInfo->storedName(), std::string("name-" + id)) << c.what;
      // Cached now: the next look-up asks nobody.
      EXPECT_EQ(Manager().getUserInfo(id)->storedName(), std::string("name-" + id)) << c.what;
      Drain();
      EXPECT_EQ(src->asked, asks) << c.what;
    } else {
      // Nothing remembered: the next look-up asks again.
      EXPECT_FALSE(Manager().getUserInfo(id)) << c.what;
      Drain();
      // A nil answer gives 3 here: two look-ups before and the repeat.
      EXPECT_EQ(src->asked, asks ? asks + 1 : 0) << c.what;
    }
    EXPECT_EQ(calls.n, 1) << c.what;
  }
  // A nil id never reaches a source.
  Calls nil;
  Manager().getUserInfo(std::nullopt, nil.ForUser());
  // No drain comes first, so the completion must have run before the call returned.
  EXPECT_EQ(nil.n, 1);
  EXPECT_FALSE(Manager().getUserInfo(std::nullopt));
}

TEST_F(CacheManager, GroupsAndMembers) {
  auto src = std::make_shared<Source>();
  // The source for members is left out at first, since installing it is what turns member
  // information on.
  TLIM::sharedTLIM().setUserInfoDataSource(src);
  TLIM::sharedTLIM().setGroupInfoDataSource(src);
  src->portrait = std::string("http://p/plain");

  // Member information off: the plain record, the member cache never read.
  Manager().updateUserInfo(User(std::string("m1"), std::string("Plain"), std::string("http://p/plain")),
                           std::string("m1"));
  // Puts the record straight into the member cache, so there is one for the look-up to pass over.
  TLConversationUserInfoCache::sharedCache().updateUserInfo(User(std::string("m1"), std::string("Member"), {}),
                                                            std::string("m1"), 3, std::string("g1"));
  // Member here would mean the member cache was read, and name-m1 that the source was asked.
  EXPECT_EQ(Manager().getUserInfo(std::string("m1"), std::string("g1"))->storedName(), std::string("Plain"));

  // On: a member with a name and an empty portrait shows the plain portrait,
  // on a copy: the cached member stays as it was.
  TLIM::sharedTLIM().setGroupUserInfoDataSource(src);
  EXPECT_TRUE(Manager().groupUserInfoEnabled());
  Manager().updateUserInfo(User(std::string("m1"), std::string("Member"), std::string("")), std::string("m1"),
                           std::string("g1"));
  auto shown = Manager().getUserInfo(std::string("m1"), std::string("g1"));
  EXPECT_EQ(shown->storedName(), std::string("Member"));
  EXPECT_EQ(shown->portraitUri, std::string("http://p/plain"));
  // The cached portrait is still empty, so the fill did not write into the shared record.
  EXPECT_EQ(TLConversationUserInfoCache::sharedCache().getUserInfo(std::string("m1"), 3, std::string("g1"))->portraitUri,
            std::string(""));

  // Completion paths, each exactly once.
  struct Case {
    const char* what;
    std::function<void(TLUserInfoCompletion)> call;
    TLText name;
  };
  const std::vector<Case> cases = {
      {"cached member, filled", [&](auto d) { Manager().getUserInfo(std::string("m1"), std::string("g1"), d); },
       std::string("Member")},
      {"member asked of the source",
       [&](auto d) { Manager().getUserInfo(std::string("m2"), std::string("g1"), d); }, std::string("member-m2@g1")},
      {"nil ids", [&](auto d) { Manager().getUserInfo(std::nullopt, std::string("g1"), d); }, std::nullopt},
      {"fallback without a member", [&](auto d) { Manager().fallBackOrdinaryUserInfo(nullptr, std::string("m1"), d); },
       std::string("Plain")},
      {"fallback of a full member",
       [&](auto d) {
         // Name and portrait are both set, so there is nothing to fill in.
         Manager().fallBackOrdinaryUserInfo(User(std::string("x"), std::string("X"), std::string("p")),
                                            std::string("x"), d);
       },
       std::string("X")},
      {"fallback fills a nil name",
       [&](auto d) { Manager().fallBackOrdinaryUserInfo(User(std::string("m1"), {}, {}), std::string("m1"), d); },
       std::string("Plain")},
  };
  for (const auto& c : cases) {
    Calls calls;
    c.call(calls.ForUser());
    // Waits for at least one call, then drains once more, so that a second call would show as 2
    // below.
    ASSERT_TRUE(Settled([&] { return calls.n >= 1; })) << c.what;
    Drain();
    EXPECT_EQ(calls.n, 1) << c.what;
    EXPECT_EQ(calls.user ? calls.user->storedName() : TLText(), c.name) << c.what;
  }
  // A nil member answer is cached as a record with the id only.
  src->answer = Answer::Nil;
  // The look-up returns null because the answer comes later; the drain lets it reach the member
  // cache.
  EXPECT_TRUE(Manager().getUserInfo(std::string("m3"), std::string("g1")) == nullptr);
  Drain();
  auto m3 = TLConversationUserInfoCache::sharedCache().getUserInfo(std::string("m3"), 3, std::string("g1"));
  ASSERT_TRUE(m3);
  EXPECT_FALSE(m3->storedName());

  // Groups: asked, cached, announced with {groupId, groupInfo}.
  src->answer = Answer::Record;
  Calls group;
  Manager().getGroupInfo(std::string("g9"), group.ForGroup());
  ASSERT_TRUE(Settled([&] { return group.n == 1; }));
  EXPECT_EQ(group.group->groupName, std::string("group-g9"));
  EXPECT_EQ(Manager().getGroupInfoFromCacheOnly(std::string("g9"))->groupName, std::string("group-g9"));
  bool announced = false;
  for (const auto& a : Announced())
    if (a.name == TLKitDispatchGroupInfoUpdateNotification && a.groupId == std::string("g9"))
      announced = a.groupInfo->groupName == std::string("group-g9");
  EXPECT_TRUE(announced);
}

TEST_F(CacheManager, CacheOnlyLookUpsNeverAsk) {
  auto src = std::make_shared<Source>();
  Install(src);
  EXPECT_FALSE(Manager().getUserInfoFromCacheOnly(std::string("a")));
  EXPECT_FALSE(Manager().getUserInfoFromCacheOnly(std::string("a"), std::string("g")));
  EXPECT_FALSE(Manager().getGroupInfoFromCacheOnly(std::string("g")));
  // Both fields need filling, but no plain record is cached for this id, so the portrait stays
  // absent. The result is still a record, not null.
  EXPECT_FALSE(Manager().fallBackOrdinaryUserInfoFromCacheOnly(User(std::string("a"), std::string(""), {}),
                                                               std::string("a"))
                   ->portraitUri);
  // Lets a question that was queued run before the count is read.
  Drain();
  EXPECT_EQ(src->asked, 0);
}

TEST_F(CacheManager, TheDatabasePairFollowsTheUser) {
  auto read = Manager().readDBHelper();
  auto write = Manager().writeDBHelper();
  ASSERT_TRUE(read && write);
  EXPECT_TRUE(read->hasWorkingDB());
  // The same user again: nothing reopened.
  OpenUser("u1");
  EXPECT_EQ(Manager().readDBHelper(), read);
  EXPECT_EQ(Manager().writeDBHelper(), write);

  // A new user: the old pair is closed, the new file is used.
  OpenUser("u2");
  EXPECT_FALSE(read->hasWorkingDB());
  EXPECT_FALSE(write->hasWorkingDB());
  EXPECT_NE(Manager().readDBHelper(), read);
  Manager().updateUserInfo(User(std::string("x"), std::string("X"), {}), std::string("x"));
  Drain();
  // Separate connections read both files: x belongs to u2 and must not show up under u1.
  EXPECT_TRUE(TLUserInfoCacheDBHelper(PathOf("u2")).selectUserInfoFromDB(std::string("x")));
  EXPECT_FALSE(TLUserInfoCacheDBHelper(PathOf("u1")).selectUserInfoFromDB(std::string("x")));

  // An id that cannot name a folder opens nothing; memory still works.
  Manager().setCurrentUserId(std::string(".."));
  Drain();
  EXPECT_FALSE(Manager().readDBHelper());
  EXPECT_FALSE(Manager().writeDBHelper());
  Manager().updateUserInfo(User(std::string("y"), std::string("Y"), {}), std::string("y"));
  // No drain is needed: the record is in memory before the write is queued.
  EXPECT_TRUE(Manager().getUserInfoFromCacheOnly(std::string("y")));

  // Persistent cache off: nothing opens, updates are still announced.
  TLIM::sharedTLIM().setEnablePersistentUserInfoCache(false);
  Manager().setCurrentUserId(std::string("u1"));
  Drain();
  EXPECT_FALSE(Manager().readDBHelper());
  EXPECT_EQ(Manager().currentUserId(), std::string("u1"));
  const size_t before = AnnouncedCount();
  // The queued block gets no database helper, so it skips the write and still calls the delegate.
  Manager().updateUserInfo(User(std::string("z"), std::string("Z"), {}), std::string("z"));
  Drain();
  EXPECT_EQ(AnnouncedCount(), before + 1);
}

// Four threads look up and update while the main thread changes user 30 times. Finishing without a
// crash or a hang is the main check.
TEST_F(CacheManager, LookUpsRaceAChangeOfUser) {
  auto src = std::make_shared<Source>();
  src->answer = Answer::OtherThread;
  Install(src);
  for (const char* id : {"u2", "u3"})
    Teluma::CreateUserFolder(plat::foundation::DocumentsDir(), "app", id);
  // Holds back the user changes until all four readers run, so the two overlap.
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      ++started;
      for (int i = 0; i < 60; ++i) {
        // The threads share ids: in round 0 they use r0 to r3, and thread 0 reaches r1 in round 1.
        // Round 40 wraps it back to r0.
        const std::string id = "r" + std::to_string((i + t) % 40);
        Manager().getUserInfo(id);
        Manager().getUserInfo(id, std::string("g"));
        Manager().getGroupInfo(std::string("g") + std::to_string(i % 5));
        // The name changes too: thread 0 gives r1 the name n1 in round 1 and n2 in round 41, so
        // updates are not all dropped as equal.
        Manager().updateUserInfo(User(id, "n" + std::to_string(i % 3), {}), id, std::string("g"));
      }
    });
  }
  while (started < 4) std::this_thread::yield();
  for (int i = 0; i < 30; ++i) {
    // The last round is 29, and 29 % 3 is 2, so the run ends on u3.
    Manager().setCurrentUserId(std::string(i % 3 == 0 ? "u1" : i % 3 == 1 ? "u2" : "u3"));
    std::this_thread::yield();
  }
  for (auto& r : readers) r.join();
  Drain();
  EXPECT_GT(src->asked, 0);
  // u3 has a folder, so its database must be open after the last change.
  EXPECT_TRUE(Manager().readDBHelper());
}

}  // namespace cache_manager_test
