// Losses, the back-off, chat-room rejoin and heartbeat, and the application's
// background and network changes, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "messaging/client/im/tests/im_fixture.h"
#include "messaging/client/utilities/tests/local_configuration_scope.h"
#include "messaging/client/utilities/utilities.h"
#include "messaging/core/message_store.h"
#include "messaging/core/tests/store_test_util.h"
#include "platform/app/app.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"
#include "platform/foundation/bundle.h"
#include "platform/net/net.h"
#include "platform/plist/plist.h"
#include "platform/settings/sandbox.h"

namespace imtest {
namespace {

class Reconnecting : public FreshClient<ClientFixture> {
 protected:
  // Moves the clock in 100 ms steps; every reconnect is let through to the
  // peer before time moves on. Answers the clock times of the refused logins
  // after t0.
  std::vector<int64_t> RefusedLogins(size_t count, int64_t t0, int64_t limit_ms = 200000) {
    for (int64_t moved = 0; server_.DownAccepts().size() < count && moved < limit_ms; moved += 100) {
      const size_t before = server_.DownAccepts().size();
      const bool connecting = Client().getConnectionStatus() == 10;
      // A refused connection pauses on the clock on its way down and stays
      // the core's current one until then: the clock moves only once that
      // pause has begun and, when it ends, once the thread has gone on, or
      // the next retry would meet it still there.
      EXPECT_TRUE(Pump([&] { return Quiet(); }));
      vt_.Advance(100);
      Flush();
      if (connecting) {
        // The connect goes out 100 ms after the reconnect; wait for its end.
        EXPECT_TRUE(Pump([&] { return server_.DownAccepts().size() > before; }));
        EXPECT_TRUE(Pump([&] { return Client().getConnectionStatus() == 11; }));
      }
    }
    std::vector<int64_t> out;
    for (int64_t t : server_.DownAccepts()) out.push_back(t - t0);
    return out;
  }

  // Connected (client and core) by one login after the `before` ones, made
  // with the token.
  void ExpectConnectedByOneMoreLogin(size_t before, const std::string& token) {
    EXPECT_EQ(Client().getConnectionStatus(), 0);
    EXPECT_TRUE(Teluma::CCoreClient::Current()->IsConnected());
    auto logins = server_.FramesOfType(peer::kConnect);
    ASSERT_EQ(logins.size(), before + 1);
    auto login = peer::ParseConnect(logins.back());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password.value_or(""), token);
  }

  // Long stretches while connected, in 1 s steps (the core gives a ping
  // 3 s): after each, the socket thread is back asleep on the clock and the
  // peer has answered what it sent, so the answer is read before the clock
  // moves on.
  void AdvanceConnected(int64_t ms) {
    for (int64_t moved = 0; moved < ms; moved += 1000) {
      vt_.Advance(1000);
      Flush();
      EXPECT_TRUE(Pump([] {
        plat::ClockSleepers c = plat::CountClockSleepers();
        return c.due == 0 && c.asleep > 0;
      }));
      EXPECT_TRUE(server_.WaitIdle());
    }
  }

  // A network change on a connection older than the 2 s the core shares one
  // for: the reconnect's connect closes it and waits out the core's 1 s
  // pause on the reconnect queue, which only the clock ends.
  void ReconnectIntoTheCorePause() {
    Advance(3000);
    plat::net::SetFlags(plat::net::Flags{});
    plat::net::Flags wifi;
    wifi.reachable = true;
    plat::net::SetFlags(wifi);
    ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 10; }));
    Advance(100);
    ASSERT_TRUE(Pump([] {
      auto current = Teluma::CConnection::Current();
      return current && current->IsDisconnecting();
    }));
  }

  void WriteConfig(const nlohmann::json& values) { config_.emplace(nlohmann::json{{"Connection", values}}); }
  std::optional<testsupport::LocalConfigurationScope> config_;
};

TEST_F(Reconnecting, ALossRetriesWithTheBackOffUntilThePeerIsUpAgain) {
  Init();
  ConnectAndWait();
  // Set on the connection's thread.
  std::atomic<bool> joined{false};
  Client().rejoinChatRoom("room-1", 80, [&] { joined = true; }, nullptr);
  ASSERT_TRUE(Pump([&] { return joined && !Client().chatRoomList().empty(); }));
  statuses_->Clear();

  server_.SetDown(true);
  server_.CloseClient();
  const int64_t t0 = plat::Clock::NowMs();
  ASSERT_TRUE(Pump([&] { return !statuses_->List().empty(); }));
  // The core may report the closed link twice; both map to -1.
  for (TLConnectionStatus s : statuses_->List()) EXPECT_EQ(s, -1);

  auto times = RefusedLogins(8, t0);
  EXPECT_EQ(times, (std::vector<int64_t>{1100, 3200, 7300, 15400, 31500, 63600, 127700, 191800}));
  std::vector<TLConnectionStatus> told(1, -1);
  for (int i = 0; i < 8; ++i) told.insert(told.end(), {10, 11});
  auto list = statuses_->List();
  while (list.size() > 1 && list[0] == -1 && list[1] == -1) list.erase(list.begin());
  EXPECT_EQ(list, told);
  for (const auto& t : statuses_->Threads()) EXPECT_EQ(t, "main");

  // Up again: the next retry connects, rejoins the room and starts the
  // heartbeat again.
  Client().stopChatRoomHeartBeatTimer();
  server_.SetDown(false);
  statuses_->Clear();
  const size_t joins = Requests("joinChrm").size();
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{10, 0}));
  ASSERT_TRUE(Pump([&] { return Requests("joinChrm").size() == joins + 1; }));
  EXPECT_EQ(Client().retryCount(), 0);
  ASSERT_TRUE(Pump([&] { return Client().chatRoomHeartBeatRunning(); }));

  // The heartbeat: a PINGREQ every 15 s while connected.
  const size_t pings = server_.FramesOfType(peer::kPingreq).size();
  Advance(15000);
  ASSERT_TRUE(Pump([&] { return server_.FramesOfType(peer::kPingreq).size() == pings + 1; }));
  Advance(15000);
  ASSERT_TRUE(Pump([&] { return server_.FramesOfType(peer::kPingreq).size() == pings + 2; }));

  // The next loss starts the table again at 1 s.
  server_.SetDown(true);
  server_.CloseClient();
  ASSERT_TRUE(Pump([&] { return Client().retryCount() == 1; }));
  Advance(900);
  EXPECT_NE(Client().getConnectionStatus(), 10);
  Advance(100);
  EXPECT_EQ(Client().getConnectionStatus(), 10);
}

TEST_F(Reconnecting, AConfiguredMaximumCapsTheDelays) {
  WriteConfig({{"MaxReconnectTimer", 10}});
  Init();
  ConnectAndWait();
  server_.SetDown(true);
  server_.CloseClient();
  const int64_t t0 = plat::Clock::NowMs();
  ASSERT_TRUE(Pump([&] { return Client().retryCount() == 1; }));
  EXPECT_EQ(RefusedLogins(6, t0), (std::vector<int64_t>{1100, 3200, 7300, 15400, 25500, 35600}));
}

TEST_F(Reconnecting, StatusReportsAndTokensSteerTheConnection) {
  Init();
  ConnectAndWait();
  auto* listener = Client().statusListener();

  // 31011 stores -1 and a retry may still reconnect.
  listener->OnException(31011, "");
  ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == -1; }));
  EXPECT_EQ(Client().retryCount(), 0);
  Client().reconnect();
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 2000));

  // 30013 while connecting: nothing.
  TLConnectionStatusReporter::shared().storeStatus(10);
  statuses_->Clear();
  listener->OnException(30013, "");
  Settle();
  EXPECT_EQ(Client().getConnectionStatus(), 10);
  EXPECT_TRUE(statuses_->List().empty());
  EXPECT_EQ(Client().retryCount(), 0);
  TLConnectionStatusReporter::shared().storeStatus(0);

  // A new push token while connected: 11, and a reconnect 0.3 s later.
  Client().setDeviceToken(std::string("push-1"));
  EXPECT_EQ(Client().getConnectionStatus(), 11);
  Advance(200);
  EXPECT_EQ(Client().getConnectionStatus(), 11);
  Advance(100);
  EXPECT_EQ(Client().getConnectionStatus(), 10);
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 2000));
  // The same token again does nothing.
  Client().setDeviceToken(std::string("push-1"));
  EXPECT_EQ(Client().getConnectionStatus(), 0);
}

TEST_F(Reconnecting, TheWatchdogEndsAConnectThatGetsNoAnswer) {
  Init();
  ConnectAndWait();
  server_.SetAnswerConnect(false);
  server_.CloseClient();
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 10; }, 100, 2000));

  // The watchdog itself at 10: 11 and a retry.
  Client().stopRetry();
  Client().connectTimerExpired();
  EXPECT_EQ(Client().getConnectionStatus(), 11);
  EXPECT_EQ(Client().retryCount(), 1);
}

TEST_F(Reconnecting, AConnectAnswerClearsTheWatchdog) {
  Init();
  ConnectAndWait();
  server_.SetAnswerConnect(false);
  server_.CloseClient();
  const size_t connects = Connects();
  ASSERT_TRUE(AdvanceUntil([&] { return Connects() > connects; }, 100, 2000));
  ASSERT_EQ(Client().getConnectionStatus(), 10);
  // The core gives up on the CONNACK after 10 s and answers 31000; that
  // answer clears the watchdog armed by the reconnect. It comes from the
  // socket thread, so the clock stays put until it has been handled: a late
  // one would otherwise land after the status is set back below.
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 11; }, 100, 12000));
  ASSERT_TRUE(Pump([&] { return Quiet(); }));
  Flush();
  Client().stopRetry();
  TLConnectionStatusReporter::shared().storeStatus(10);
  statuses_->Clear();
  const size_t before = Connects();
  // Past the 120 s of the reconnect's watchdog: it neither ends the
  // "connecting" nor starts a retry.
  Advance(115000, 1000);
  EXPECT_EQ(Client().getConnectionStatus(), 10);
  EXPECT_EQ(Client().retryCount(), 0);
  EXPECT_TRUE(statuses_->List().empty());
  EXPECT_EQ(Connects(), before);
}

TEST_F(Reconnecting, NetworkChangesTellTheirKindAndReconnectWhenReachable) {
  Init();
  ConnectAndWait();
  statuses_->Clear();
  plat::net::SetFlags(plat::net::Flags{});
  ASSERT_TRUE(Pump([&] { return !statuses_->List().empty(); }));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{1}));
  EXPECT_EQ(Client().getConnectionStatus(), 11);

  statuses_->Clear();
  plat::net::Flags wifi;
  wifi.reachable = true;
  plat::net::SetFlags(wifi);
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 2000));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{5, 10, 0}));

  statuses_->Clear();
  plat::net::Flags cell = wifi;
  cell.cellular = true;
  plat::net::SetFlags(cell);
  ASSERT_TRUE(Pump([&] { return !statuses_->List().empty(); }));
  EXPECT_EQ(statuses_->List().front(), 4);
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 2000));

  // Signed out, nothing reconnects.
  Client().logout();
  const size_t connects = Connects();
  plat::net::SetFlags(wifi);
  Advance(5000);
  EXPECT_EQ(Connects(), connects);
  EXPECT_EQ(Client().getConnectionStatus(), 12);
}

// The message UIDs the application was handed.
struct ReceivedUids : TLIMClientReceiveMessageDelegate {
  void onReceived(const std::shared_ptr<TLMessage>& m, int32_t, void*) override {
    std::lock_guard<std::mutex> g(mu);
    uids.push_back(m->messageUId.value_or(""));
  }
  std::vector<std::string> Uids() {
    std::lock_guard<std::mutex> g(mu);
    return uids;
  }
  std::mutex mu;
  std::vector<std::string> uids;
};

// Whatever was under way when the user logged out, nothing logs in after
// it: no CONNECT (least of all one with an empty token), status 12 kept,
// the core disconnected and nothing the service pushes delivered.
TEST_F(Reconnecting, NothingLogsInAfterALogout) {
  Init();
  auto received = std::make_shared<ReceivedUids>();
  Client().setReceiveMessageDelegate(received, nullptr);
  plat::net::Flags wifi;
  wifi.reachable = true;
  struct Row {
    std::string name;
    std::function<void()> beforeLogout;  // starts what the logout overtakes
    std::function<void()> afterLogout;   // lets it play out
  };
  const std::vector<Row> rows = {
      {"a reconnect in the core's pause before its new connection", [&] { ReconnectIntoTheCorePause(); },
       [&] {
         Advance(300);
         DrainMovingTheClock(Client().reconnectQueue());
       }},
      {"a reconnect after a network change",
       [&] {
         plat::net::SetFlags(plat::net::Flags{});
         plat::net::SetFlags(wifi);
         ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 10; }));
       },
       [&] {
         Advance(300);
         DrainMovingTheClock(Client().reconnectQueue());
       }},
      {"a connect whose discovery answer comes after the logout",
       [&] {
         TLNaviDataManager::sharedInstance().clearNaviData();
         const size_t posts = NaviPosts();
         Connect("tok-2");
         ASSERT_TRUE(testsupport::PollFor([&] { return NaviPosts() == posts + 1; }));
       },
       [&] {
         ASSERT_TRUE(Pump([&] { return TLNaviDataManager::sharedInstance().isServerAvailable("cmp"); }));
         TLNaviThread::networkThread()->Sync([] {});
         Settle();
       }},
      {"an accept read before the logout is handled",
       [&] {
         Client().logout();
         ASSERT_TRUE(Pump([] { return !Teluma::CCoreClient::Current()->IsConnected(); }));
         Connect("tok");
         // The core takes the pulls' answers on the thread that handed the
         // accept over: the accept waits on the main queue now.
         ASSERT_TRUE(testsupport::PollFor([] { return Teluma::CCoreClient::Current()->AccountsKnown(); }));
       },
       [&] { Settle(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (Client().getConnectionStatus() != 0) ConnectAndWait();
    Flush();
    row.beforeLogout();
    Client().logout();
    statuses_->Clear();
    const size_t connects = Connects();
    row.afterLogout();
    Advance(2000);
    EXPECT_EQ(Client().getConnectionStatus(), 12);
    EXPECT_EQ(Connects(), connects);
    for (TLConnectionStatus s : statuses_->List()) EXPECT_NE(s, 0);
    EXPECT_FALSE(Client().currentUserId());
    for (const auto& f : server_.FramesOfType(peer::kConnect)) {
      auto login = peer::ParseConnect(f);
      ASSERT_TRUE(login);
      EXPECT_NE(login->password.value_or(""), "");
    }
    EXPECT_FALSE(Teluma::CCoreClient::Current()->IsConnected());
    const std::string uid = "after-logout-" + std::to_string(&row - rows.data());
    Push("ann", 1, uid, plat::Clock::NowMs(), "TL:TxtMsg", R"({"content":"hi"})");
    EXPECT_TRUE(server_.WaitIdle());
    Settle();
    for (const auto& u : received->Uids()) EXPECT_NE(u, uid);
  }
}

// Signed out in the core's pause and connected again with another token
// before it ends: only the new login goes out, and the pause's end leaves
// it connected and receiving.
TEST_F(Reconnecting, AConnectAfterALogoutInTheCorePauseLogsInAlone) {
  Init();
  auto received = std::make_shared<ReceivedUids>();
  Client().setReceiveMessageDelegate(received, nullptr);
  ConnectAndWait();
  ReconnectIntoTheCorePause();
  Client().logout();
  const size_t connects = Connects();
  auto o = Connect("tok-2");
  ASSERT_TRUE(Pump([&] { return !o->Calls().empty(); }));
  EXPECT_EQ(o->Calls(), (std::vector<std::string>{"success:me@global"}));

  Advance(300);
  DrainMovingTheClock(Client().reconnectQueue());
  Advance(2000);
  ExpectConnectedByOneMoreLogin(connects, "tok-2");
  Push("ann", 1, "after-connect", plat::Clock::NowMs(), "TL:TxtMsg", R"({"content":"hi"})");
  ASSERT_TRUE(Pump([&] {
    auto uids = received->Uids();
    return std::find(uids.begin(), uids.end(), "after-connect") != uids.end();
  }));
}

// A reconnect held up in the search for its token's user (another user's
// store is locked), then a logout and a sign-in with another token before
// the search ends: the reconnect's end is not the new sign-in's answer. The
// new caller hears its success once, nothing follows the status 0, and
// nothing the reconnect left fires later.
TEST_F(Reconnecting, ASignInAfterALogoutHearsOnlyItsOwnAnswer) {
  Init();
  // Refused by the service: no stored user knows the token, so the search
  // reads every user's store, and the retry connects from the reconnect
  // queue.
  server_.SetConnack(3, std::nullopt);
  auto first = Connect("tok");
  ASSERT_TRUE(Pump([&] { return !first->Calls().empty() && Client().retryCount() == 1; }));
  EXPECT_EQ(first->Calls(), (std::vector<std::string>{"error:31003@global"}));
  server_.SetConnack(0, std::string("me"));

  const std::string ann = Teluma::CreateUserFolder(TLUtilities::applicationDocumentsDirectory(), "app", "ann");
  ASSERT_FALSE(ann.empty());
  Teluma::storetest::RawDb locker(ann + "storage");
  ASSERT_TRUE(locker.Exec("CREATE TABLE TLT_SESSION (session_id TEXT)"));
  ASSERT_TRUE(locker.Exec("BEGIN EXCLUSIVE"));
  // The search waits for the lock however slowly the machine runs.
  Teluma::storetest::BusyTimeout busy(60000);

  Advance(1100);  // the retry, and its connect 0.1 s later
  ASSERT_TRUE(testsupport::PollFor([&] { return Teluma::storetest::OpenDescriptors(ann + "storage") == 2; }));
  Client().logout();
  statuses_->Clear();
  const size_t connects = Connects();
  auto second = Connect("tok-2");
  ASSERT_TRUE(locker.Exec("ROLLBACK"));
  ASSERT_TRUE(Pump([&] { return !second->Calls().empty() && Client().getConnectionStatus() == 0; }));
  // The reconnect's search has ended and what it answered has been handled.
  auto searched = std::make_shared<std::atomic<bool>>(false);
  Client().reconnectQueue()->Async([searched] { *searched = true; });
  ASSERT_TRUE(Pump([&] { return searched->load(); }));
  Flush();

  // Past the reconnect's 120 s watchdog and any retry.
  AdvanceConnected(125000);
  EXPECT_EQ(second->Calls(), (std::vector<std::string>{"success:me@global"}));
  EXPECT_EQ(first->Calls(), (std::vector<std::string>{"error:31003@global"}));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{10, 0}));
  ExpectConnectedByOneMoreLogin(connects, "tok-2");
}

// The watchdog a reconnect armed ends with the logout that ends the
// reconnect: a sign-in that is still waiting for its login when the 120 s
// would have passed keeps its callbacks and hears its own answer.
TEST_F(Reconnecting, AWatchdogLeftByALogoutNeverEndsALaterSignIn) {
  Init();
  ConnectAndWait();
  ReconnectIntoTheCorePause();
  const int64_t reconnected = plat::Clock::NowMs();
  Client().logout();
  Advance(300);
  DrainMovingTheClock(Client().reconnectQueue());
  Advance(reconnected + 115000 - plat::Clock::NowMs(), 1000);

  server_.SetAnswerConnect(false);
  statuses_->Clear();
  const size_t connects = Connects();
  auto second = Connect("tok-2");
  ASSERT_TRUE(Pump([&] { return Connects() == connects + 1; }));
  // The login goes unanswered past the reconnect's 120 s until the core
  // gives up on it.
  ASSERT_TRUE(AdvanceUntil([&] { return !second->Calls().empty(); }, 100, 15000));
  EXPECT_GT(plat::Clock::NowMs(), reconnected + 120000);
  EXPECT_EQ(second->Calls(), (std::vector<std::string>{"error:31000@global"}));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{10, 11}));
  EXPECT_EQ(Connects(), connects + 1);
}

TEST_F(Reconnecting, TheBackgroundSuspendsAfter120SecondsAndResumes) {
  Init();
  ConnectAndWait();
  // Back within 120 s: no suspend.
  plat::app::SetState(plat::app::State::kBackground);
  AdvanceConnected(60000);
  plat::app::SetState(plat::app::State::kActive);
  AdvanceConnected(70000);
  EXPECT_TRUE(server_.FramesOfType(peer::kDisconnect).empty());
  EXPECT_EQ(Client().getConnectionStatus(), 0);

  plat::app::SetState(plat::app::State::kBackground);
  AdvanceConnected(119000);
  EXPECT_TRUE(server_.FramesOfType(peer::kDisconnect).empty());
  AdvanceConnected(1000);
  ASSERT_TRUE(Pump([&] { return !server_.FramesOfType(peer::kDisconnect).empty(); }));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect).at(0)), 2);
  EXPECT_TRUE(Client().backgroundSuspended());
  EXPECT_EQ(Client().getConnectionStatus(), 11);
  // Later reports of the core start nothing.
  Client().statusListener()->OnException(30011, "");
  Settle();
  EXPECT_EQ(Client().retryCount(), 0);
  EXPECT_EQ(Client().getConnectionStatus(), 11);

  statuses_->Clear();
  plat::app::SetState(plat::app::State::kActive);
  EXPECT_FALSE(Client().backgroundSuspended());
  ASSERT_TRUE(AdvanceUntil([&] { return Client().getConnectionStatus() == 0; }, 100, 2000));
  EXPECT_EQ(statuses_->List(), (std::vector<TLConnectionStatus>{10, 0}));

  // disconnect keeps push: reason 2.
  Client().disconnect();
  ASSERT_TRUE(Pump([&] { return server_.FramesOfType(peer::kDisconnect).size() == 2; }));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect).at(1)), 2);
  EXPECT_EQ(Client().getConnectionStatus(), 12);
}

TEST_F(Reconnecting, ForceKeepAliveNeverSuspends) {
  WriteConfig({{"ForceKeepAlive", true}});
  Init();
  ConnectAndWait();
  plat::app::SetState(plat::app::State::kBackground);
  AdvanceConnected(300000);
  EXPECT_TRUE(server_.FramesOfType(peer::kDisconnect).empty());
  EXPECT_FALSE(Client().backgroundSuspended());
  plat::app::SetState(plat::app::State::kActive);
}

}  // namespace
}  // namespace imtest
