// The facade against the messaging peer and discovery on the HTTP peer, on
// virtual time: set-up, connecting, receiving and the held statuses.
#include <gtest/gtest.h>

#include "messaging/core/message_store.h"
#include "messaging/ui/contents/kit_contents.h"
#include "messaging/ui/facade/tests/facade_fixture.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/foundation/classes.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/user_defaults.h"

namespace tlim_test {


// Checks the values of a new kit, then the setters that refuse, adjust or store what they are
// given.
TEST(FacadeSetUp, DefaultsAndSetterRules) {
  // Must come before the reset, because the kit reads this key while its defaults are applied.
  plat::foundation::UserDefaults::Standard().SetBool(kTLMessageBeepDefaultsKey, true);
  // An earlier case in this process made the kit already: made again.
  TLIM::resetForTesting();
  TLIM& kit = Kit();
  EXPECT_EQ(&kit, &Kit());
  EXPECT_EQ(kit.maxVoiceDuration(), 60u);
  EXPECT_EQ(kit.portraitImageViewCornerRadius(), 5.0);
  EXPECT_EQ(kit.globalMessagePortraitSize(), (plat::ui::Size{40, 40}));
  EXPECT_EQ(kit.globalConversationPortraitSize(), (plat::ui::Size{46, 46}));
  EXPECT_EQ(kit.globalMessageAvatarStyle(), 0);
  EXPECT_EQ(kit.globalConversationAvatarStyle(), 0);
  EXPECT_EQ(kit.globalNavigationBarTintColor(), plat::ui::Color::WhiteColor());
  EXPECT_TRUE(kit.disableMessageAlertSound());  // read from "tlMessageBeep"
  EXPECT_FALSE(kit.disableMessageNotificaiton() || kit.enableTypingStatus() || kit.enableReadReceipt() ||
               kit.showUnkownMessage() || kit.showUnkownMessageNotificaiton() ||
               kit.enablePersistentUserInfoCache() || kit.enableMessageAttachUserInfo() || kit.isNotificationQuiet());
  EXPECT_FALSE(kit.appKey());
  EXPECT_TRUE(kit.conversationListRefreshQueue());

  // Each row performs one call and then asks whether the kit holds the expected state.
  struct Row {
    const char* what;
    std::function<void()> set;
    std::function<bool()> holds;
  };
  // The rows build on each other and must keep their order: 61 is refused with 5 still in place
  // only because the row before set 5.
  const std::vector<Row> rows = {
      {"voice 4 refused", [&] { kit.setMaxVoiceDuration(4); }, [&] { return kit.maxVoiceDuration() == 60; }},
      {"voice 5 taken", [&] { kit.setMaxVoiceDuration(5); }, [&] { return kit.maxVoiceDuration() == 5; }},
      {"voice 61 refused", [&] { kit.setMaxVoiceDuration(61); }, [&] { return kit.maxVoiceDuration() == 5; }},
      {"voice 60 taken", [&] { kit.setMaxVoiceDuration(60); }, [&] { return kit.maxVoiceDuration() == 60; }},
      {"conversation portrait raised", [&] { kit.setGlobalConversationPortraitSize({50, 20}); },
       [&] { return kit.globalConversationPortraitSize() == plat::ui::Size{50, 36}; }},
      {"message portrait unchanged", [&] { kit.setGlobalMessagePortraitSize({50, 20}); },
       [&] { return kit.globalMessagePortraitSize() == plat::ui::Size{50, 20}; }},
      {"sound switch persisted", [&] { kit.setDisableMessageAlertSound(false); },
       [&] {
         // A fresh reader of the same file, as the next process would be.
         plat::foundation::UserDefaults again(plat::foundation::UserDefaults::Standard().path());
         // The fallback passed to GetBool is true, so a false answer can only come from a stored
         // value and not from a missing key.
         return !kit.disableMessageAlertSound() && again.Has(kTLMessageBeepDefaultsKey) &&
                !again.GetBool(kTLMessageBeepDefaultsKey, true);
       }},
  };
  for (const auto& r : rows) {
    r.set();
    EXPECT_TRUE(r.holds()) << r.what;
  }
}

// The first two checks need a process in which no call kit is registered. The case itself leaves
// one registered when it ends.
TEST(FacadeSetUp, TheCallKitIsFoundByName) {
  EXPECT_FALSE(isTLCallKitPresent());
  EXPECT_FALSE(sharedTLCallKit());
  auto kit = std::make_shared<TLCallKit>();
  TLRegisterCallKitClass([kit] { return kit; });
  EXPECT_TRUE(isTLCallKitPresent());
  EXPECT_EQ(sharedTLCallKit(), kit);
}


// After a full set-up, a repeat with the same key has to return early: the number of registered
// types stays as it was and only the warning is printed.
TEST_F(Facade, ASecondInitWithTheSameKeyOnlyWarns) {
  InitKit();
  EXPECT_EQ(Kit().appKey(), std::string("app"));
  EXPECT_EQ(Cache().appKey(), std::string("app"));
  // Both types are registered by the kit's own set-up, so finding them shows that it ran to its
  // last steps.
  EXPECT_TRUE(TLMessageMapper::sharedMapper().messageClassWithTypeIdenfifier("TL:UIUMsg"));
  EXPECT_TRUE(TLMessageMapper::sharedMapper().messageClassWithTypeIdenfifier("TL:OldMsgNtf"));
  const size_t contents = TLMessageMapper::sharedMapper().messageTypeIdentifierMapping().size();
  // A repeated delegate registration would be reported by the client.
  plat::foundation::RegisterClassName("TLIM");
  // Captures only the repeated call. The comparison is exact, so a further message from the client
  // would fail it as well.
  testing::internal::CaptureStderr();
  Kit().initWithAppKey("app");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning:请不要重复调用Init！！！\n");
  EXPECT_EQ(TLMessageMapper::sharedMapper().messageTypeIdentifierMapping().size(), contents);
}

TEST_F(Facade, ConnectingSetsTheCacheUser) {
  InitKit();
  // Set before connecting, so the cache already keeps its data in a file when the user becomes
  // known.
  Kit().setEnablePersistentUserInfoCache(true);
  KitConnectAndWait();
  EXPECT_EQ(Cache().currentUserId(), std::string("me"));
  // The file is looked for only after the work queued for the cache has finished.
  DrainCache();
  const std::string file =
      Teluma::UserFolderPath(plat::foundation::DocumentsDir(), "app", "me") + kTLUserInfoCacheFileName;
  EXPECT_EQ(access(file.c_str(), F_OK), 0);

  // A connect error while the client still knows that user (the same token
  // again is refused): the client's user becomes the cache's user first.
  Cache().setCurrentUserId(std::string("someone"));
  // The cache was just pointed at another user, so finding "me" again below shows that the error
  // path put it back.
  auto refused = KitConnect("tok");
  ASSERT_TRUE(Pump([&] { return !refused->Calls().empty(); }));
  // A prefix test: the code must be -1000, while the queue named after the "@" is left open.
  EXPECT_EQ(refused->Calls().front().rfind("error:-1000@", 0), 0u);
  EXPECT_EQ(Cache().currentUserId(), std::string("me"));
}

// A refused token has a callback of its own. Exactly one call is expected, so the general error
// callback must stay silent.
TEST_F(Facade, ARefusedTokenReachesTokenIncorrect) {
  InitKit();
  server_.SetConnack(4, std::string("me"));
  auto o = KitConnect("tok");
  ASSERT_TRUE(Pump([&] { return !o->Calls().empty(); }));
  EXPECT_EQ(o->Calls(), (std::vector<std::string>{"token@global"}));
  // The token path leaves the cache's user alone, unlike success and error.
  EXPECT_FALSE(Cache().currentUserId());
}

// Five pulled messages come first, with the count still to come falling from 4 to 0, then three
// pushed ones that each stop at a different point of the kit's receiving path.
TEST_F(Facade, ReceivingABurstAndWhatIsNotDispatched) {
  InitKit();
  auto callKit = std::make_shared<FakeCallKit>();
  TLRegisterCallKitClass([callKit] { return callKit; });
  // The sender "ann" claims her own information; "eve" claims to be "ann".
  const std::string annInfo = R"({"content":"hi","user":{"id":"ann","name":"Ann","icon":"http://p/ann"}})";
  const std::string eveClaim = R"({"content":"x","user":{"id":"ann","name":"Fake","icon":"http://p/fake"}})";
  const std::string update =
      R"({"updatedUserInfoList":[{"userId":"me","name":"Me"},{"userId":"ann","name":"Other"},)"
      R"({"userId":"bob","name":"Bob"},{"userId":"cat"}]})";
  PullAnswers({
      [&](auto& e) { peer::FillDownMessage(e, "ann", 1, "m-4", kStart + 1, 0, "TL:TxtMsg", annInfo); },
      [&](auto& e) { peer::FillDownMessage(e, "ann", 1, "m-3", kStart + 2, 0, "TL:TxtMsg", annInfo); },
      [&](auto& e) { peer::FillDownMessage(e, "eve", 1, "m-2", kStart + 3, 0, "TL:TxtMsg", eveClaim); },
      [&](auto& e) {
        peer::FillDownMessage(e, "zed", 1, "m-1", kStart + 4, 0, "TL:TxtMsg", R"({"content":"own"})");
        // Marks the message as sent by this user from elsewhere. It still reaches the delegate and
        // is posted; only the alert step is skipped.
        e.SetInt("direction", 1);
      },
      [&](auto& e) { peer::FillDownMessage(e, "ann", 1, "m-0", kStart + 5, 0, "TL:TxtMsg", annInfo); },
  });
  KitConnectAndWait();
  // Ten events are five messages, each heard by the delegate and then posted.
  ASSERT_TRUE(AdvanceUntil([&] { return app_->Events().size() == 10; }, 100, 20000))
      << testing::PrintToString(app_->Events()) << " pulls " << Requests("pullMsg").size();
  EXPECT_EQ(app_->Events(), (std::vector<std::string>{
                                "delegate:m-4:4@other", "posted:m-4:4@other", "delegate:m-3:3@other",
                                "posted:m-3:3@other", "delegate:m-2:2@other", "posted:m-2:2@other",
                                "delegate:m-1:1@other", "posted:m-1:1@other", "delegate:m-0:0@other",
                                "posted:m-0:0@other"}));
  DrainCache();
  // Ann written and announced once; Eve's claim never cached.
  EXPECT_EQ(UserUpdates(), (std::vector<std::string>{"ann"}));
  EXPECT_EQ(Cache().getUserInfoFromCacheOnly(std::string("ann"))->storedName(), std::string("Ann"));
  EXPECT_FALSE(Cache().getUserInfoFromCacheOnly(std::string("eve")));

  // An update message posts nothing and writes only unknown, non-current
  // users with something to show; a message the call kit holds reaches the
  // delegate only.
  const size_t before = app_->Events().size();
  // The list covers four cases: "me" is the current user, "ann" is already cached, "bob" is new,
  // and "cat" has neither name nor portrait. Only bob is written.
  Push("dan", 2, "u-1", kStart + 6, "TL:UIUMsg", update);
  Push("dan", 1, "call-1", kStart + 7, "TL:TxtMsg", R"({"content":"ring"})");
  // An ordinary message sent last. Once it has arrived, the two before it have been handled, so
  // what they did not post can be relied on.
  Push("dan", 1, "after", kStart + 8, "TL:TxtMsg", R"({"content":"later"})");
  // Three events: none for the update, one for the held call and two for the last message.
  ASSERT_TRUE(AdvanceUntil([&] { return app_->Events().size() == before + 3; }, 100, 20000))
      << testing::PrintToString(app_->Events());
  const auto events = app_->Events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + before, events.end()),
            (std::vector<std::string>{"delegate:call-1:0@other", "delegate:after:0@other", "posted:after:0@other"}));
  DrainCache();
  EXPECT_EQ(UserUpdates(), (std::vector<std::string>{"ann", "bob"}));
  // The update named her "Other", but a user already in the cache keeps the stored name.
  EXPECT_EQ(Cache().getUserInfoFromCacheOnly(std::string("ann"))->storedName(), std::string("Ann"));
  EXPECT_FALSE(Cache().getUserInfoFromCacheOnly(std::string("me")));
  EXPECT_FALSE(Cache().getUserInfoFromCacheOnly(std::string("cat")));
}

// Status changes as the client reports them, with the stored status the
// re-check reads; times in ms from the start.
struct StatusStep {
  int64_t at;
  TLConnectionStatus reported;
};
// The posted list pairs a time in ms from the start of the row with the status announced then.
struct StatusRow {
  const char* what;
  std::vector<StatusStep> steps;
  std::vector<std::pair<int64_t, TLConnectionStatus>> posted;
};

TEST_F(Facade, UnconnectedStatusesAreHeldForTheReCheck) {
  InitKit();
  // Each -1 or 11 starts its own 5 s wait, and nothing cancels an earlier one. In the third row,
  // waits begun at 0 and 1000 end at 5000 and 6000, and both read the stored 11.
  const std::vector<StatusRow> rows = {
      {"lost and back within 5 s", {{0, -1}, {2000, 0}}, {{2000, 0}}},
      {"still unconnected after 5 s", {{0, 11}}, {{5000, 11}}},
      {"every pending re-check runs", {{0, -1}, {1000, 11}}, {{5000, 11}, {6000, 11}}},
      // The client keeps no 1: the re-check reads the 11 before it.
      {"network unavailable is posted at once", {{0, 11}, {1000, 1}}, {{1000, 1}, {5000, 11}}},
      {"connecting at the re-check posts nothing", {{0, -1}, {1000, 10}}, {{1000, 10}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Flush();
    // Virtual time runs on from row to row, so each row subtracts its own starting point from the
    // posted times.
    const int64_t base = plat::Clock::NowMs() - kStart;
    {
      std::lock_guard<std::mutex> g(mu_);
      posted_.clear();
    }
    app_->statuses.clear();
    std::vector<TLConnectionStatus> told;
    int64_t now = 0;
    for (const auto& s : row.steps) {
      // Steps hold absolute times within the row, so the clock moves by the difference: 0, then
      // 2000 in the first row.
      Advance(s.at - now);
      now = s.at;
      // Stored before it is reported, because the re-check asks for the stored status and ignores
      // the one that started the wait.
      TLConnectionStatusReporter::shared().storeStatus(s.reported);
      Kit().onConnectionStatusChanged(s.reported);
      told.push_back(s.reported);
      // The delegate hears each at once.
      EXPECT_EQ(app_->Statuses(), told);
    }
    // The last held step is at 1000, so 7000 lies beyond its re-check at 6000. No wait is left
    // over to post into the next row.
    Advance(7000 - now);
    auto posted = Posted();
    for (auto& p : posted) p.first -= base;
    EXPECT_EQ(posted, row.posted);
  }
}

// The same rule with a real connection: the delegate hears of the loss at once, while observers
// see only the reconnecting and the connected status.
TEST_F(Facade, APeerDropThatHealsWithinFiveSecondsIsNeverPostedAsLost) {
  InitKit();
  KitConnectAndWait();
  {
    std::lock_guard<std::mutex> g(mu_);
    posted_.clear();
  }
  app_->statuses.clear();
  server_.CloseClient();
  ASSERT_TRUE(Pump([&] { return !app_->Statuses().empty(); }));
  EXPECT_EQ(app_->Statuses().front(), -1);
  // The limit of 4000 ms stays below the 5 s wait, so the link is back before the re-check runs.
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 4000));
  // Goes past the pending re-check. It then reads 0 and posts nothing, which is why 0 appears
  // once.
  Advance(6000);
  std::vector<TLConnectionStatus> posted;
  for (const auto& p : Posted()) posted.push_back(p.second);
  EXPECT_EQ(posted, (std::vector<TLConnectionStatus>{10, 0}));
}

}  // namespace tlim_test
