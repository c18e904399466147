// Start-up, connecting and the outcomes of a connect, with both peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <thread>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/client/contents/notification_contents.h"
#include "messaging/client/im/tests/im_fixture.h"
#include "platform/foundation/user_defaults.h"

namespace imtest {
namespace {

using Connecting = FreshClient<ClientFixture>;

// Follows one client from start-up through connect and logout to a second connect. The steps build
// on each other: the last one relies on the discovery answer cached by the first connect.
TEST_F(Connecting, StartsOnTheMainThreadAndConnectsThroughDiscovery) {
  // Atomic because the caller thread writes it while the test thread polls it.
  std::atomic<bool> done{false};
  std::thread caller([&] {
    Client().initWithAppKey("app");
    done = true;
  });
  // The start-up waits for the main thread, which only the test runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still false after the pause, as nobody has run the main queue yet.
  EXPECT_FALSE(done.load());
  // Pumping has to come before the join. Joining first would deadlock: the caller waits for the
  // main thread, which would be waiting for the caller.
  ASSERT_TRUE(Pump([&] { return done.load(); }));
  caller.join();
  Client().setTLConnectionStatusChangeDelegate(statuses_);

  std::vector<std::string> names;
  for (const auto& [name, cls] : TLMessageMapper::sharedMapper().messageTypeIdentifierMapping()) names.push_back(name);
  // Compares order as well as content. The list is not alphabetical, so a changed registration
  // order fails here too.
  EXPECT_EQ(names, (std::vector<std::string>{"TL:TxtMsg", "TL:ImgMsg", "TL:VcMsg", "TL:DizNtf", "TL:ImgTextMsg",
                                             "TL:GrpNtf", "TL:ContactNtf", "TL:ProfileNtf", "TL:CmdNtf",
                                             "TL:InfoNtf", "TL:LBSMsg", "TL:PSMultiImgTxtMsg", "TL:PSImgTxtMsg",
                                             "TL:PSCmd", "TL:ReadNtf", "TL:CmdMsg", "TL:TypSts", "TL:CSCha",
                                             "TL:CsChaR", "TL:CsHs", "TL:CsHsR", "TL:CsSp", "TL:CsEnd",
                                             "TL:CsUpdate", "TL:CsPullEva"}));
  // This name has no registered class, although the similar TL:CsPullEva checked below does.
  EXPECT_FALSE(TLMessageMapper::sharedMapper().messageClassWithTypeIdenfifier("TL:CsEva"));
  ASSERT_NE(Teluma::CCoreClient::Current(), nullptr);
  // The core must know the same types with their flags; the samples cover both values expected
  // here, 0 and 3.
  EXPECT_EQ(Teluma::CCoreClient::Current()->MessageTypeFlags("TL:TypSts"), 0);
  EXPECT_EQ(Teluma::CCoreClient::Current()->MessageTypeFlags("TL:TxtMsg"), 3);
  EXPECT_EQ(Teluma::CCoreClient::Current()->MessageTypeFlags("TL:PSImgTxtMsg"), 3);
  EXPECT_EQ(Teluma::CCoreClient::Current()->MessageTypeFlags("TL:CsHsR"), 0);
  EXPECT_EQ(TLMessageMapper::sharedMapper().messageClassWithTypeIdenfifier("TL:CsPullEva"),
            TLClassOf<TLCSPullEvaluateMessage>());
  EXPECT_EQ(plat::foundation::UserDefaults::Standard().GetString("tlAppKey").value_or(""), "app");

  // Set before there is a connection; the request that uploads it is awaited after the connect.
  Client().setVoIPDeviceToken(std::string("voip-1"));
  ConnectAndWait();
  EXPECT_EQ(NaviPosts(), 1u);
  auto connect = peer::ParseConnect(server_.FramesOfType(peer::kConnect).at(0));
  ASSERT_TRUE(connect);
  // The token travels as the password of the CONNECT frame.
  EXPECT_EQ(connect->password.value_or(""), "tok");
  // Connecting (10) is told first, then connected (0), and both on the main thread.
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{10, 0}));
  EXPECT_EQ(statuses_->Threads(), (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(Client().currentUserId().value_or(""), "me");
  ASSERT_TRUE(Pump([&] { return !Requests("upVoipT").empty(); }));

  Client().logout();
  // Status, token and user id are checked without pumping, so logout must have changed them before
  // it returns. The DISCONNECT frame takes longer to reach the peer and is pumped for.
  EXPECT_EQ(Client().getConnectionStatus(), 12);
  EXPECT_FALSE(Client().currentToken());
  EXPECT_FALSE(Client().currentUserId());
  ASSERT_TRUE(Pump([&] { return !server_.FramesOfType(peer::kDisconnect).empty(); }));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect).at(0)), 4);

  // Within 7200 s the cached answer serves the next connect.
  Advance(1000);
  auto again = Connect("tok");
  ASSERT_TRUE(Pump([&] { return !again->Calls().empty(); }));
  // The suffix after @ names the thread the callback ran on.
  EXPECT_EQ(again->Calls(), (std::vector<std::string>{"success:me@global"}));
  EXPECT_EQ(NaviPosts(), 1u);
  // One discovery post now covers two CONNECT frames.
  EXPECT_EQ(Connects(), 2u);
}

// Covers three refusals with -1000: a token with a leading space, an empty one, and the token
// already in use. The first two are unusable as tokens; the third is refused only while its
// connection stands.
TEST_F(Connecting, BadOrRepeatedTokensAreRefusedAtOnceOnTheCallersThread) {
  Init();
  auto padded = Connect(" tok");
  // Read without pumping, so the refusal must have been reported before Connect returned.
  EXPECT_EQ(padded->Calls(), (std::vector<std::string>{"error:-1000@main"}));
  EXPECT_EQ(Client().getConnectionStatus(), 11);
  // A refused token is not stored.
  EXPECT_FALSE(Client().currentToken());
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{11}));

  // From another thread the refusal stays on that thread.
  std::mutex empty_mu;
  // Filled by the other thread and read by the test, hence the mutex around both uses.
  std::shared_ptr<ConnectOutcome> empty;
  std::thread other([&] {
    auto outcome = Connect("");
    std::lock_guard<std::mutex> g(empty_mu);
    empty = outcome;
  });
  // Waits for the outcome object to exist and to hold a call. Pumping rather than joining keeps
  // the main queue running meanwhile.
  ASSERT_TRUE(Pump([&] {
    std::lock_guard<std::mutex> g(empty_mu);
    return empty && !empty->Calls().empty();
  }));
  other.join();
  EXPECT_EQ(empty->Calls(), (std::vector<std::string>{"error:-1000@other"}));

  ConnectAndWait();
  // Counted before the repeated connect, so that the check after Settle shows that no further
  // CONNECT frame went out.
  const size_t connects = Connects();
  auto same = Connect("tok");
  EXPECT_EQ(same->Calls(), (std::vector<std::string>{"error:-1000@main"}));
  Settle();
  EXPECT_EQ(Connects(), connects);
  // The refusal leaves the existing connection untouched.
  EXPECT_EQ(Client().getConnectionStatus(), 0);

  // After a kick the same token connects again.
  Client().statusListener()->OnException(31010, "");
  // The new status has to be in place first: while the client still counts as connected, the same
  // token would be refused as above.
  ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 6; }));
  auto afterKick = Connect("tok");
  ASSERT_TRUE(Pump([&] { return !afterKick->Calls().empty(); }));
  EXPECT_EQ(afterKick->Calls(), (std::vector<std::string>{"success:me@global"}));
}

// The refusal comes on the global queue here, unlike the bad tokens above, which are refused on
// the caller's thread.
TEST_F(Connecting, ANewTokenWhileConnectingIsRefusedOnTheGlobalQueue) {
  Init();
  // With no answer from the server the client stays in connecting for the rest of the test.
  server_.SetAnswerConnect(false);
  auto first = Connect("tok");
  // Waits for the frame at the server, so the first attempt is really under way when the second
  // token arrives.
  ASSERT_TRUE(Pump([&] { return Connects() == 1; }));
  EXPECT_EQ(Client().getConnectionStatus(), 10);
  auto second = Connect("other");
  ASSERT_TRUE(Pump([&] { return !second->Calls().empty(); }));
  EXPECT_EQ(second->Calls(), (std::vector<std::string>{"error:-1000@global"}));
  // The first attempt goes on undisturbed: its token stays and its callbacks have not been called.
  EXPECT_EQ(Client().currentToken().value_or(""), "tok");
  EXPECT_TRUE(first->Calls().empty());
}

// The results of a connect, handed to the connect adapter as the core would.
struct AckRow {
  const char* name;
  int code;
  // Whether the caller supplied the separate callback for a wrong token.
  bool tokenIncorrectGiven;
  // Expected callbacks in order, each with the thread it ran on.
  std::vector<std::string> calls;
  // What the status delegate is told, which can differ from the status stored.
  std::vector<TLConnectionStatus> told;
  TLConnectionStatus stored;
  const char* cache;  // "kept", "aged", "cleared"
  // Whether the back-off is running once the result has been handled.
  bool retry;
  bool tokenKept;
};

// Runs one table of result codes through the connect adapter. Each row starts from the same state,
// a connect under way with a fresh cache, and checks callbacks, told and stored status, cache,
// retry and token together.
TEST_F(Connecting, EachConnectFailureSetsStatusCacheAndRetryByItsCode) {
  // The first two rows differ only in the callback. With it, the caller is told and the delegate
  // hears nothing; without it, the delegate gets 31004 itself. Both store 11 and drop the token.
  const AckRow rows[] = {
      {"token incorrect", 31004, true, {"token@global"}, {}, 11, "kept", false, false},
      {"token incorrect without its callback", 31004, false, {}, {31004}, 11, "kept", false, false},
      {"refused locally", -1000, true, {"error:-1000@global"}, {11}, 11, "kept", false, true},
      {"kicked by login elsewhere", 31010, true, {"error:31010@global"}, {11}, 11, "kept", false, true},
      {"no server", 30008, true, {"error:30008@global"}, {11}, 11, "aged", true, true},
      {"server unavailable", 31006, true, {"error:31006@global"}, {11}, 11, "cleared", true, true},
  };
  Init();
  ConnectAndWait();
  // The cached answer points at the test's own server, so a reconnect started by a row arrives
  // there.
  const std::string xml =
      peer_http::NaviSuccessXml({.server = "127.0.0.1:" + std::to_string(server_.Port()), .uploadServer = "127.0.0.1:1"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A connect under way with a fresh cache; the row decides its result.
    Client().stopRetry();
    // Saved anew for each row, because earlier rows may have aged or cleared the cache.
    TLNaviDataManager::sharedInstance().saveNavi(xml, TLNaviDataInfo::decodeWithXmlString(xml), "app", "tok");
    Client().setCurrentToken(std::string("tok"));
    // Puts the client into connecting without sending anything; the result is then delivered by
    // hand.
    TLConnectionStatusReporter::shared().storeStatus(10);
    auto o = std::make_shared<ConnectOutcome>();
    TLTokenIncorrectBlock incorrect;
    // Left empty otherwise, which is the case the second row tests.
    if (row.tokenIncorrectGiven) incorrect = [o] { o->Add("token"); };
    Client().connectAckListener().setCallbacks([o](const std::string& id) { o->Add("success:" + id); },
                                               [o](int32_t c) { o->Add("error:" + std::to_string(c)); },
                                               incorrect);
    // These baselines are taken after the set-up, so later differences come from the result alone.
    const size_t posts = NaviPosts();
    const int64_t stamp = TLNaviDataManager::sharedInstance().getNaviTimestamp();
    statuses_->Clear();
    Client().connectAckListener().OnConnectAck(row.code, "text");
    // The answer is handled on main; this runs right after it, before
    // anything the answer starts can come back.
    auto retriedAtOnce = std::make_shared<std::atomic<int>>(-1);
    // Starts at -1 to mark that the block has not run. It is posted after the result, so the
    // queue's order puts it behind the main-queue work the result posted.
    plat::dispatch::Main()->Async(
        [retriedAtOnce] { *retriedAtOnce = TLIMClient::sharedTLIMClient().retryCount() > 0 ? 1 : 0; });
    // A cleared cache asks discovery at once, and its answer starts the next
    // connect: the stored status may already have moved on to connecting (10)
    // once the row's own status was told.
    const bool reconnects = std::string(row.cache) == "cleared";
    auto toldFirst = [&] {
      const auto told = statuses_->List();
      // Compares only the beginning of the list, as a reconnect may add statuses behind it. The
      // size test comes first because std::equal reads as many entries as the row has.
      return told.size() >= row.told.size() && std::equal(row.told.begin(), row.told.end(), told.begin());
    };
    ASSERT_TRUE(Pump([&] {
      const auto now = Client().getConnectionStatus();
      const bool stored = now == row.stored || (reconnects && now == 10 && toldFirst());
      // Both lists must be empty or both filled. For the row without calls this holds from the
      // start, so there the status alone ends the wait.
      return stored && !o->Calls().empty() == !row.calls.empty();
    }));
    // A cleared cache reconnects at once, and a connect that succeeds ends
    // the back-off: its retry is read as the answer left it.
    ASSERT_NE(retriedAtOnce->load(), -1);
    // Rows that reconnect use the sampled value, the others the live count, since nothing resets
    // it in between.
    EXPECT_EQ(reconnects ? retriedAtOnce->load() == 1 : Client().retryCount() > 0, row.retry);
    EXPECT_EQ(Client().currentToken().has_value(), row.tokenKept);
    if (reconnects) {
      EXPECT_TRUE(toldFirst());
    } else {
      // Without a reconnect nothing may follow, so the whole list has to match.
      EXPECT_EQ(statuses_->List(), row.told);
    }
    for (const auto& t : statuses_->Threads()) EXPECT_EQ(t, "main");
    auto& navi = TLNaviDataManager::sharedInstance();
    if (std::string(row.cache) == "cleared") {
      // The first result of a connect asks discovery again at once.
      EXPECT_TRUE(Pump([&] { return NaviPosts() == posts + 1; }));
      // Waits until the new discovery answer is saved, not just requested.
      EXPECT_TRUE(Pump([&] { return navi.isNaviDataFresh("app", "tok"); }));
    } else {
      // Aged: saved one full lifetime earlier, so the next second is stale.
      EXPECT_EQ(navi.getNaviTimestamp() == stamp ? "kept" : navi.getNaviTimestamp() == stamp - 7200 ? "aged" : "?",
                std::string(row.cache));
      // An aged cache does not cause a discovery request at once; only the cleared one does.
      EXPECT_EQ(NaviPosts(), posts);
    }
    Settle();
    // Checked again after settling, to catch a callback that comes late or twice.
    EXPECT_EQ(o->Calls(), row.calls);
    // A second result of the same connect finds no callbacks.
    Client().connectAckListener().OnConnectAck(row.code, "text");
    Settle();
    EXPECT_EQ(o->Calls(), row.calls);
    // No discovery answer is left under way.
    if (std::string(row.cache) == "cleared") {
      // The second result can start discovery again, and an answer arriving late would disturb the
      // next row's cache and counts.
      EXPECT_TRUE(Pump([&] { return navi.isNaviDataFresh("app", "tok"); }));
    }
  }
}

// Takes code 30008, which in the table above sets status 11, ages the cache and starts a retry,
// and expects none of that after logout.
TEST_F(Connecting, AResultWhileSignedOutOnlyStopsTheWatchdog) {
  Init();
  ConnectAndWait();
  Client().logout();
  // Drops the statuses told by the connect and the logout, so the empty list below speaks for the
  // result alone.
  statuses_->Clear();
  auto o = std::make_shared<ConnectOutcome>();
  // Set after the logout, so callbacks are in place and their silence comes from how the result is
  // handled.
  Client().connectAckListener().setCallbacks([o](const std::string&) { o->Add("success"); },
                                             [o](int32_t c) { o->Add("error:" + std::to_string(c)); }, nullptr);
  Client().connectAckListener().OnConnectAck(30008, "no server info found");
  Settle();
  // Stays at the logout status instead of moving to 11.
  EXPECT_EQ(Client().getConnectionStatus(), 12);
  EXPECT_TRUE(o->Calls().empty());
  EXPECT_TRUE(statuses_->List().empty());
  EXPECT_EQ(Client().retryCount(), 0);
  // Either outcome is accepted: a cache that is still fresh, or none at all.
  EXPECT_TRUE(TLNaviDataManager::sharedInstance().isNaviDataFresh("app", "tok") ||
              !TLNaviDataManager::sharedInstance().getNaviData());
}

}  // namespace
}  // namespace imtest
