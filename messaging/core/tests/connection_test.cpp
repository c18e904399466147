// The connection against the messaging-service peer, on virtual time.
#include "messaging/core/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/core_utils.h"
#include "messaging/core/message_store.h"
#include "messaging/core/result_codes.h"
#include "messaging/core/tests/fresh_core.h"
#include "messaging/core/tests/store_test_util.h"
#include "platform/clock/clock.h"
#include "platform/settings/settings.h"
#include "testing/peers/messaging/messaging_peer.h"
#include "testing/support/test_support.h"

namespace Teluma {
namespace {

using testsupport::Eventually;

// A connect outcome as the connection hands it over.
class ProbeCallback : public ICallback {
 public:
  void OnPayload(const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> g(mu_);
    payload_.assign(reinterpret_cast<const char*>(data), length);
  }
  void OnResult(int status, const std::string& text) override {
    std::lock_guard<std::mutex> g(mu_);
    results_.push_back({status, text});
  }
  void OnText(const std::string&) override {}

  std::vector<std::pair<int, std::string>> Results() {
    std::lock_guard<std::mutex> g(mu_);
    return results_;
  }
  std::string Payload() {
    std::lock_guard<std::mutex> g(mu_);
    return payload_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, std::string>> results_;
  std::string payload_;
};

struct Outcome {
  int calls = 0;
  int status = -1;
  std::string text;
  std::string payload;
  int order = 0;
};

// Shared across threads: commands complete on the socket thread.
struct Outcomes {
  std::mutex mu;
  std::vector<Outcome> list;
  int counter = 0;
  Outcome Get(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return i < list.size() ? list[i] : Outcome{};
  }
};

// A request command whose outcomes a test reads back.
class TestCommand : public CCommand {
 public:
  TestCommand(Outcomes* out, size_t slot, std::string topic, std::string payload, bool query = true)
      : out_(out), slot_(slot), topic_(std::move(topic)), body_(std::move(payload)), query_(query) {
    std::lock_guard<std::mutex> g(out_->mu);
    if (out_->list.size() <= slot_) out_->list.resize(slot_ + 1);
  }
  void Execute() override {
    if (query_) {
      Query(topic_, "target", 1, body_);
    } else {
      Publish(topic_, "target", 1, body_);
    }
  }
  void OnResult(int status, const std::string& text) override {
    text_seen_ = text;
    CCommand::OnResult(status, text);
  }
  void Decode() override {}
  void Finish() override {
    {
      std::lock_guard<std::mutex> g(out_->mu);
      Outcome& o = out_->list[slot_];
      o.calls++;
      o.status = Status();
      o.text = text_seen_;
      o.payload.assign(reinterpret_cast<const char*>(PayloadData() ? PayloadData() : (const uint8_t*)""),
                       PayloadLength());
      o.order = ++out_->counter;
    }
    delete this;
  }

 protected:
  Outcomes* out_;

 private:
  size_t slot_;
  std::string topic_, body_;
  bool query_;
  std::string text_seen_;
};

struct Exceptions : ExceptionListener {
  void OnException(int code, const char* text) override {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back({code, text});
  }
  bool Has(int code, const std::string& text) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& s : seen)
      if (s.first == code && s.second == text) return true;
    return false;
  }
  std::mutex mu;
  std::vector<std::pair<int, std::string>> seen;
};

struct Acks : ConnectAckListener {
  void OnConnectAck(int code, const char* text) override {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back({code, text});
  }
  std::vector<std::pair<int, std::string>> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::pair<int, std::string>> calls;
};

// True while a TCP connection to the port is established on this host.
bool EstablishedTo(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    auto port_of = [](const std::string& a) { return std::stoul(a.substr(a.find(':') + 1), nullptr, 16); };
    if (state == "01" && (port_of(local) == port || port_of(remote) == port)) return true;
  }
  return false;
}

// Message ids of the requests the peer received on a topic, in order.
std::vector<uint16_t> IdsOnTopic(const peer::MessagingPeer& p, const std::string& topic) {
  std::vector<uint16_t> ids;
  for (int type : {peer::kQuery, peer::kPublish}) {
    for (const auto& f : p.FramesOfType(type)) {
      if (auto r = peer::ParseRequest(f); r && r->topic == topic) ids.push_back(r->message_id);
    }
  }
  return ids;
}

bool WaitForTopic(const peer::MessagingPeer& p, const std::string& topic, size_t count) {
  return Eventually([&] { return IdsOnTopic(p, topic).size() >= count; });
}

// Waits for what the code under test must bring about however slowly a
// loaded machine runs it (65,535 real round trips, say): no real-time window;
// a hang is left to the test's own time-out.
void WaitUntil(const std::function<bool()>& pred) {
  while (!Eventually(pred, 100)) {
  }
}

// A real pause that lets a wrong outcome show before a test checks that
// nothing happened; no test needs it to pass.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override { Drain(); }

  // Outcomes live until the connection is drained, so that a request still
  // pending when a test ends completes into live memory.
  Outcomes& NewOutcomes() { return outcomes_.emplace_back(); }
  std::deque<Outcomes> outcomes_;

  // Ends the current connection and lets its thread finish.
  void Drain() {
    std::weak_ptr<CConnection> w = CConnection::Current();
    DisconnectCurrent(4);
    for (int i = 0; i < 200 && (!w.expired() || CConnection::Current()); ++i) {
      vt_.Advance(500);
      Eventually([&] { return w.expired(); }, 20);
      if (w.expired()) w = CConnection::Current();
    }
    ASSERT_TRUE(w.expired());
  }

  // Moves the clock in steps until pred holds; the total moved.
  // wait_ms: how long (real) each step waits for pred before the next one.
  int64_t AdvanceUntil(const std::function<bool()>& pred, int64_t step, int64_t limit, int64_t wait_ms = 30) {
    int64_t moved = 0;
    while (!pred() && moved < limit) {
      vt_.Advance(step);
      moved += step;
      Eventually(pred, wait_ms);
    }
    return moved;
  }

  testsupport::VirtualTime vt_;
};

TEST_F(ConnectionTest, ConnackCodes) {
  struct Case {
    int connack;
    int result;
    const char* text;
    bool closed;
  } cases[] = {
      {0, 0, "0", false},
      {1, 31001, "version is incorrect", false},
      {2, 31002, "id reject", false},
      {3, 31003, "server unavaliable", false},
      {4, 31004, "token incorrect.", false},
      {5, 31005, "not authorized", false},
      {6, 31006, "server unavaliable", true},
      {7, 31007, "package name is invalid", false},
      {8, 31008, "APP is blocked or deleted", false},
      {9, 31009, "current user is blocked", false},
      {10, 31000, "connect ack timeout", true},  // an unknown code waits for the time-out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connack);
    peer::MessagingPeer server;
    server.SetConnack(c.connack, std::string("u1"));
    ProbeCallback probe;
    auto record = StartConnection("com.example", "dev", "key", "tok", "127.0.0.1", server.Port(), &probe, false);
    ASSERT_TRUE(record);
    ASSERT_TRUE(server.WaitForFrames(peer::kConnect, 1));
    if (c.connack > 9) {
      Settle();
      EXPECT_TRUE(probe.Results().empty());
      vt_.Advance(10000);
    }
    ASSERT_TRUE(Eventually([&] { return !probe.Results().empty(); }));
    auto results = probe.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, c.result);
    EXPECT_EQ(results[0].second, c.text);
    EXPECT_EQ(probe.Payload(), c.connack == 0 ? "u1" : "");
    if (c.closed) {
      EXPECT_TRUE(Eventually([&] { return !EstablishedTo(server.Port()); }));
    } else {
      // Still able to send: a ping reaches the service.
      record->NotifyEnvironment(103);
      EXPECT_TRUE(server.WaitForFrames(peer::kPingreq, 1));
    }
    record.reset();
    Drain();
  }
}

// A loopback listener whose accept queue is full, so that a TCP connect to
// it stays in progress until the client gives up.
class StalledListener {
 public:
  StalledListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 0) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    // The one connection the queue takes.
    filler_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) ADD_FAILURE() << "filler";
  }
  ~StalledListener() {
    ::close(filler_fd_);
    ::close(listen_fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int listen_fd_ = -1, filler_fd_ = -1;
  uint16_t port_ = 0;
};

// Every way a login can end, each answered exactly once with its code and
// text, whatever happens to the connection afterwards.
TEST_F(ConnectionTest, EveryLoginEndsWithOneAnswer) {
  struct Case {
    const char* name;
    bool stalled;  // the TCP connect never completes
    std::function<void(peer::MessagingPeer&, CConnection&)> end;
    int code;
    const char* text;
  } cases[] = {
      {"ping unanswered", false,
       [](peer::MessagingPeer& p, CConnection& c) {
         p.SetPingResponse(false);
         c.NotifyEnvironment(103);
         ASSERT_TRUE(p.WaitForFrames(peer::kPingreq, 1));
       },
       kErrNetUnavailable, "network unavaliable"},
      {"no CONNACK", false, [](peer::MessagingPeer&, CConnection&) {}, kErrConnackTimeout, "connect ack timeout"},
      {"peer closes", false, [](peer::MessagingPeer& p, CConnection&) { p.CloseClient(); }, kErrSocketDisconnect,
       "socket disconnect."},
      {"service sends DISCONNECT", false, [](peer::MessagingPeer& p, CConnection&) { p.SendDisconnect(1); },
       kErrServerKick, "server disconnect kick"},
      {"disconnected awaiting CONNACK", false, [](peer::MessagingPeer&, CConnection& c) { c.Disconnect(2); },
       kErrNoConnection, "net unavailable."},
      {"TCP connect times out", true, [](peer::MessagingPeer&, CConnection&) {}, kErrNetUnavailable,
       "connect failed."},
      {"disconnected while connecting", true, [](peer::MessagingPeer&, CConnection& c) { c.Disconnect(2); },
       kErrNoConnection, "net unavailable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer::MessagingPeer server;
    server.SetAnswerConnect(false);
    StalledListener stalled;
    ProbeCallback probe;
    auto record = StartConnection("com.example", "dev", "key", "tok", "127.0.0.1",
                                  c.stalled ? stalled.Port() : server.Port(), &probe, false);
    ASSERT_TRUE(record);
    if (c.stalled) {
      ASSERT_TRUE(Eventually([&] { return record->IsRunning(); }));
    } else {
      ASSERT_TRUE(server.WaitForFrames(peer::kConnect, 1));
    }
    c.end(server, *record);
    AdvanceUntil([&] { return !probe.Results().empty(); }, 500, 20000);
    ASSERT_EQ(probe.Results().size(), 1u);
    EXPECT_EQ(probe.Results()[0], std::make_pair(c.code, std::string(c.text)));
    record.reset();
    Drain();
    EXPECT_EQ(probe.Results().size(), 1u);
  }
}

// A connect that began before a disconnect of the client (while it still
// prepared the user's store) opens nothing: it is answered 30001 once. One
// that began after it connects as usual.
TEST_F(ConnectionTest, AConnectBegunBeforeADisconnectOpensNothing) {
  peer::MessagingPeer server;
  ProbeCallback ended, later;
  const uint64_t begun = ConnectBeginning();
  CancelStartingConnections();
  EXPECT_EQ(StartConnection("com.example", "dev", "key", "tok", "127.0.0.1", server.Port(), &ended, false, {}, begun),
            nullptr);
  const std::vector<std::pair<int, std::string>> answered = {{kErrNoConnection, "net unavailable."}};
  EXPECT_EQ(ended.Results(), answered);

  auto record = StartConnection("com.example", "dev", "key", "tok", "127.0.0.1", server.Port(), &later, false, {},
                                ConnectBeginning());
  ASSERT_TRUE(record);
  ASSERT_TRUE(Eventually([&] { return !later.Results().empty(); }));
  EXPECT_EQ(later.Results()[0].first, 0);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.FramesOfType(peer::kConnect).size(), 1u);
  EXPECT_EQ(ended.Results(), answered);
  record.reset();
  Drain();
}

TEST_F(ConnectionTest, ConnectSendsTheIdentity) {
  peer::MessagingPeer server;
  ProbeCallback probe;
  auto record = StartConnection("com.example.app", "device-7", "appkey", "token-1", "127.0.0.1", server.Port(), &probe,
                                false);
  ASSERT_TRUE(server.WaitForFrames(peer::kConnect, 1));
  auto connect = peer::ParseConnect(server.FramesOfType(peer::kConnect)[0]);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->client_id, "device-7");
  EXPECT_EQ(connect->will_topic.value_or(""), "com.example.app");
  EXPECT_EQ(connect->user_name.value_or(""), "appkey");
  EXPECT_EQ(connect->password.value_or(""), "token-1");
  EXPECT_EQ(server.FramesOfType(peer::kConnect)[0].qos, 2);
  ASSERT_TRUE(Eventually([&] { return !probe.Results().empty(); }));
  record.reset();
  Drain();
}

class ClientTest : public ConnectionTest {
 protected:
  void SetUp() override {
    testsupport::ForgetCore();
    client_ = InitClient("app", "com.example", "dev", dirs_cache_.c_str(), dirs_docs_.c_str());
    ASSERT_NE(client_, nullptr);
    SetExceptionListener(&exceptions_);
  }
  void TearDown() override {
    ConnectionTest::TearDown();
    testsupport::ForgetCore();
  }

  // Connects and waits for the outcome.
  std::pair<int, std::string> Login(Acks& acks) {
    size_t before = acks.Calls().size();
    Connect("tok", "127.0.0.1", server_.Port(), &acks, false);
    EXPECT_TRUE(Eventually([&] { return acks.Calls().size() > before; }));
    auto calls = acks.Calls();
    if (calls.size() > before && calls[before].first == 0) {
      // A login starts the message and account pulls: let their answers in
      // before a test times the link.
      EXPECT_TRUE(Eventually([&] { return !client_->SyncInProgress() && client_->AccountsKnown(); }));
    }
    return calls.size() > before ? calls[before] : std::make_pair(-1, std::string());
  }

  // Logs in; the service then leaves requests on the topic unanswered.
  void LoginAndSilence(const std::string& topic) {
    Acks acks;
    ASSERT_EQ(Login(acks).first, 0);
    peer::Answer silent;
    silent.reply = false;
    server_.OnTopic(topic, [silent](const peer::RequestInfo&) { return silent; });
  }

  std::string dirs_docs_ = testsupport::FreshDir("docs");
  std::string dirs_cache_ = testsupport::FreshDir("cache");
  peer::MessagingPeer server_;
  Exceptions exceptions_;
  CCoreClient* client_ = nullptr;
};

TEST_F(ClientTest, LoginOpensTheUser) {
  Acks acks;
  server_.SetConnack(0, std::string("alice"));
  SetDeviceInfo("Apple", "iPhone-X", "13.1", "WIFI", "China-Mobile");
  EXPECT_EQ(Login(acks), std::make_pair(0, std::string("alice")));
  auto connect = peer::ParseConnect(server_.FramesOfType(peer::kConnect)[0]);
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->will_text.value_or(""), "iOS-Apple|iPhone_X|13.1|WIFI|China_Mobile-2.6.2");
  EXPECT_EQ(connect->user_name.value_or(""), "app");
  EXPECT_EQ(connect->password.value_or(""), "tok");
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(client_->GetUserId(), "alice");
  EXPECT_TRUE(CMessageStore::Instance().IsOpen());
  EXPECT_TRUE(FileExists(dirs_docs_ + "/app/alice/storage"));
}

TEST_F(ClientTest, RefusedLoginsReportTheKeptUserId) {
  struct Case {
    int connack;
    std::optional<std::string> user;
    int code;
    const char* text;  // the user id kept so far
    bool reason3;
  } cases[] = {
      {0, std::nullopt, 31004, "", true},  // accepted without a user id
      {4, std::nullopt, 31004, "", false},
      {0, std::string("../outside"), 33002, "../outside", true},  // an id that cannot name a folder
      {9, std::nullopt, 31009, "../outside", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connack);
    size_t disconnects = server_.FramesOfType(peer::kDisconnect).size();
    server_.SetConnack(c.connack, c.user);
    Acks acks;
    EXPECT_EQ(Login(acks), std::make_pair(c.code, std::string(c.text)));
    EXPECT_FALSE(client_->IsConnected());
    if (c.reason3) {
      ASSERT_TRUE(server_.WaitForFrames(peer::kDisconnect, disconnects + 1));
      EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect).back()), 3);
    }
    Drain();
  }
  EXPECT_FALSE(FileExists(dirs_docs_ + "/outside"));
}

TEST_F(ClientTest, UnansweredConnectTimesOutAfterTenSeconds) {
  server_.SetAnswerConnect(false);
  Acks acks;
  Connect("tok", "127.0.0.1", server_.Port(), &acks, false);
  ASSERT_TRUE(server_.WaitForFrames(peer::kConnect, 1));
  vt_.Advance(9000);
  Settle();
  EXPECT_TRUE(acks.Calls().empty());
  vt_.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return !acks.Calls().empty(); }));
  EXPECT_EQ(acks.Calls()[0].first, kErrConnackTimeout);
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(ClientTest, ConnectsWithinTwoSecondsShareOneConnection) {
  Acks first, second, third;
  ASSERT_EQ(Login(first).first, 0);
  vt_.Advance(1500);
  // Reused: answered before Connect returns, on the calling thread.
  Connect("tok", "127.0.0.1", server_.Port(), &second, false);
  EXPECT_EQ(second.Calls(), (std::vector<std::pair<int, std::string>>{{0, "peer-user"}}));
  EXPECT_EQ(server_.Connections(), 1);

  vt_.Advance(1500);  // 3 s after the first connect
  std::thread later([&] { Connect("tok", "127.0.0.1", server_.Port(), &third, false); });
  ASSERT_TRUE(server_.WaitForFrames(peer::kDisconnect, 1));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect)[0]), 3);
  EXPECT_EQ(server_.Connections(), 1);
  // The pause is 1000 ms: nothing at 999, the new connection at 1000. The
  // clock moves once both pauses have begun: the reconnecting caller's and
  // the old connection's on its way down. Once at 1000 it stays there, so
  // the new connection is waited for however slowly it comes.
  ASSERT_TRUE(testsupport::ClockSettled(2));
  vt_.Advance(999);
  ASSERT_TRUE(testsupport::ClockSettled(2)) << "a pause ended early";
  Settle();
  EXPECT_EQ(server_.Connections(), 1);
  vt_.Advance(1);
  WaitUntil([&] { return server_.Connections() == 2; });
  later.join();
  ASSERT_TRUE(Eventually([&] { return !third.Calls().empty(); }));
  EXPECT_EQ(third.Calls()[0].first, 0);
}

// A connection the service closed still pauses as the current one on its way
// down (the clock does not move here): a login within the two seconds gets a
// connection of its own, not that one.
TEST_F(ClientTest, ALostConnectionIsNotSharedOnItsWayDown) {
  Acks first, second;
  ASSERT_EQ(Login(first).first, 0);
  std::weak_ptr<CConnection> lost = CConnection::Current();
  server_.CloseClient();
  ASSERT_TRUE(Eventually([&] {
    auto c = lost.lock();
    return c && !c->IsRunning() && CConnection::Current() == c;
  }));
  Connect("tok", "127.0.0.1", server_.Port(), &second, false);
  ASSERT_TRUE(Eventually([&] { return !second.Calls().empty(); }));
  EXPECT_EQ(second.Calls()[0], std::make_pair(0, std::string("peer-user")));
  EXPECT_EQ(server_.Connections(), 2);
  EXPECT_NE(CConnection::Current(), lost.lock());
}

// A ping that goes unanswered while the login waits for its CONNACK ends the
// login: the listener hears 30002 after the exception listener's 30013.
TEST_F(ClientTest, PingTimeOutDuringLoginAnswersTheConnect) {
  server_.SetAnswerConnect(false);
  server_.SetPingResponse(false);
  Acks acks;
  Connect("tok", "127.0.0.1", server_.Port(), &acks, false);
  ASSERT_TRUE(server_.WaitForFrames(peer::kConnect, 1));
  NotifyEnvironmentChanged(103, 0);
  ASSERT_TRUE(server_.WaitForFrames(peer::kPingreq, 1));
  AdvanceUntil([&] { return !acks.Calls().empty(); }, 500, 20000);
  EXPECT_TRUE(exceptions_.Has(kErrPingNoResponse, "ping no response."));
  ASSERT_EQ(acks.Calls().size(), 1u);
  EXPECT_EQ(acks.Calls()[0].first, kErrNetUnavailable);
  EXPECT_FALSE(client_->IsConnected());
}

// A connect that replaces one still waiting for its CONNACK: the first
// listener hears its own end, the second its own login, each once.
TEST_F(ClientTest, ReplacedLoginAnswersItsOwnListener) {
  server_.SetAnswerConnect(false);
  Acks first, second;
  Connect("tok", "127.0.0.1", server_.Port(), &first, false);
  ASSERT_TRUE(server_.WaitForFrames(peer::kConnect, 1));
  vt_.Advance(3000);
  server_.SetAnswerConnect(true);
  std::thread later([&] { Connect("tok", "127.0.0.1", server_.Port(), &second, false); });
  AdvanceUntil([&] { return server_.Connections() == 2; }, 100, 5000);
  later.join();
  ASSERT_TRUE(Eventually([&] { return !second.Calls().empty(); }));
  EXPECT_EQ(first.Calls(), (std::vector<std::pair<int, std::string>>{{kErrNoConnection, ""}}));
  EXPECT_EQ(second.Calls(), (std::vector<std::pair<int, std::string>>{{0, "peer-user"}}));
  EXPECT_TRUE(client_->IsConnected());
}

// A disconnect while a connect waits out its pause after closing an older
// connection ends that connect: its listener hears 30001 before Disconnect
// returns, and the pause's end opens no connection. A later connect logs in.
TEST_F(ClientTest, ADisconnectDuringTheReplacementPauseEndsThatConnect) {
  Acks first, second, third;
  ASSERT_EQ(Login(first).first, 0);
  vt_.Advance(3000);
  // Expectations only until the connecting thread is joined.
  std::thread later([&] { Connect("tok", "127.0.0.1", server_.Port(), &second, false); });
  EXPECT_TRUE(server_.WaitForFrames(peer::kDisconnect, 1));
  EXPECT_TRUE(testsupport::ClockSettled(2));
  Disconnect(4);
  const std::vector<std::pair<int, std::string>> ended = {{kErrNoConnection, "peer-user"}};
  EXPECT_EQ(second.Calls(), ended);

  vt_.Advance(1000);
  later.join();
  Settle();
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_EQ(server_.FramesOfType(peer::kConnect).size(), 1u);
  EXPECT_EQ(second.Calls(), ended);
  EXPECT_FALSE(client_->IsConnected());

  EXPECT_EQ(Login(third).first, 0);
  EXPECT_EQ(server_.Connections(), 2);
}

// A connect held up in the search for its token's user, then a disconnect
// and another user's login before the search ends: the ended connect opens
// nobody. The store stays the new user's, and the first user's file keeps
// its own session only.
TEST_F(ClientTest, AConnectEndedWhileItSearchesOpensNoUser) {
  const std::string alice_token = Md5Digest::Hex("tok-a");
  const std::string bob_token = Md5Digest::Hex("tok-b");
  // alice connected with tok-a before. Her file is held in exclusive
  // locking mode, so every search reads through it, whatever the order of
  // the folders, and waits; being in the write-ahead log mode already, the
  // searches only read it once it is let go.
  const std::string alice = CreateUserFolder(dirs_docs_, "app", "alice");
  ASSERT_FALSE(alice.empty());
  storetest::HeldUserFile held(alice + "storage", "alice", alice_token);
  // The searches wait for the lock however slowly the machine runs.
  storetest::BusyTimeout busy(60000);

  // Expectations only until both connecting threads are joined.
  Acks ended, later;
  std::thread first([&] { Connect("tok-a", "127.0.0.1", server_.Port(), &ended, false); });
  EXPECT_TRUE(Eventually([&] { return storetest::OpenDescriptors(alice + "storage") == 2; }));
  Disconnect(4);
  server_.SetConnack(0, std::string("bob"));
  std::thread second([&] { Connect("tok-b", "127.0.0.1", server_.Port(), &later, false); });
  EXPECT_TRUE(Eventually([&] { return storetest::OpenDescriptors(alice + "storage") == 3; }));
  held.Release();
  first.join();
  second.join();

  ASSERT_TRUE(Eventually([&] { return !later.Calls().empty(); }));
  EXPECT_EQ(later.Calls(), (std::vector<std::pair<int, std::string>>{{0, "bob"}}));
  ASSERT_EQ(ended.Calls().size(), 1u);
  EXPECT_EQ(ended.Calls()[0].first, kErrNoConnection);
  EXPECT_EQ(client_->GetUserId(), "bob");
  EXPECT_EQ(client_->Token(), "tok-b");
  EXPECT_EQ(CMessageStore::Instance().UserId(), "bob");
  const std::vector<std::vector<std::string>> alice_sessions = {{alice_token}};
  EXPECT_EQ(held.db.Rows("SELECT session_id FROM TLT_SESSION"), alice_sessions);
  storetest::RawDb bob(dirs_docs_ + "/app/bob/storage");
  EXPECT_EQ(bob.Value("SELECT session_id FROM TLT_SESSION WHERE target_id='bob'"), bob_token);
  EXPECT_EQ(server_.FramesOfType(peer::kConnect).size(), 1u);
}

// The failure of a connect that a disconnect ended leaves the connect begun
// after it connected, also when it comes after that one's login.
TEST_F(ClientTest, AnEndedConnectsFailureLeavesTheNextLoginConnected) {
  const std::string alice = CreateUserFolder(dirs_docs_, "app", "alice");
  ASSERT_FALSE(alice.empty());
  storetest::HeldUserFile held(alice + "storage", "alice", Md5Digest::Hex("tok-a"));
  // The first search waits for the lock; the setting is read at each open.
  storetest::BusyTimeout busy(60000);

  // Expectations only until the first connecting thread is joined.
  Acks ended, later;
  std::thread first([&] { Connect("tok-a", "127.0.0.1", server_.Port(), &ended, false); });
  EXPECT_TRUE(Eventually([&] { return storetest::OpenDescriptors(alice + "storage") == 2; }));
  Disconnect(4);
  // bob's search passes the held file at once, and bob logs in first.
  busy.Set(0);
  server_.SetConnack(0, std::string("bob"));
  Connect("tok-b", "127.0.0.1", server_.Port(), &later, false);
  EXPECT_TRUE(Eventually([&] { return !later.Calls().empty(); }));
  held.Release();
  first.join();

  EXPECT_EQ(later.Calls(), (std::vector<std::pair<int, std::string>>{{0, "bob"}}));
  ASSERT_TRUE(Eventually([&] { return !ended.Calls().empty(); }));
  ASSERT_EQ(ended.Calls().size(), 1u);
  EXPECT_EQ(ended.Calls()[0].first, kErrNoConnection);
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_EQ(CMessageStore::Instance().UserId(), "bob");
}

// The pulls that an accepted login starts find the connection, also when
// the CONNACK is handled before Connect has returned.
TEST_F(ClientTest, FirstPullsAfterLoginGoOut) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Acks acks;
    ASSERT_EQ(Login(acks).first, 0);  // waits for the synchronisation and the account pull
    Drain();
  }
  // A reused connection answers before Connect returns, on this thread: the
  // client must hold it by then. Another key's client has forgotten it.
  Acks first, again;
  ASSERT_EQ(Login(first).first, 0);
  ASSERT_NE(InitClient("other-app", "com.example", "dev", dirs_cache_.c_str(), dirs_docs_.c_str()), nullptr);
  SetExceptionListener(&exceptions_);
  EXPECT_EQ(Login(again).first, 0);
  EXPECT_EQ(server_.Connections(), 11);
  EXPECT_FALSE(exceptions_.Has(kErrNoConnection, ""));
}

// A request whose send fails hard reports the lost link after the request
// table is free again, so a listener may send from that report.
TEST_F(ClientTest, SendFailureIsReportedOutsideTheRequestLock) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  struct Resender : ExceptionListener {
    void OnException(int code, const char*) override {
      if (code != kErrSocketDisconnect || fired.exchange(true)) return;
      client->Launch(new TestCommand(out, 1, "again", "y"));
    }
    CCoreClient* client;
    Outcomes* out;
    std::atomic<bool> fired{false};
  };
  // The connection thread may still report (a ping) until the fixture drains
  // it after the test body, so the listener outlives the body.
  static Resender resender;
  Outcomes& out = NewOutcomes();
  resender.client = client_;
  resender.out = &out;
  resender.fired = false;  // the listener is the process's, the case may run again
  SetExceptionListener(&resender);
  // Hold the socket thread in the receive hook so that it cannot see the
  // reset first: the next send meets it.
  static std::atomic<bool> hold;
  static std::atomic<bool> held;
  hold = true;
  held = false;
  SetReceiveHook([](const std::string&, const std::string&, int, const uint8_t*, int, const PacketFacts&) {
    held = true;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  server_.SendPublish("s_msg", "", 21, "payload", 0, false);
  ASSERT_TRUE(Eventually([&] { return held.load(); }));
  server_.ResetClient();
  ASSERT_TRUE(Eventually([&] { return !EstablishedTo(server_.Port()); }));
  std::atomic<bool> launched{false};
  std::thread sender([&] {
    client_->Launch(new TestCommand(&out, 0, "first", "x"));
    launched = true;
  });
  bool returned = Eventually([&] { return launched.load(); });
  hold = false;
  SetReceiveHook(nullptr);
  if (!returned) {
    sender.detach();  // deadlocked: nothing more can be checked
    FAIL() << "the send deadlocked";
  }
  sender.join();
  EXPECT_TRUE(resender.fired.load());
  // The request sent from the report found the link down at once.
  EXPECT_EQ(out.Get(1).calls, 1);
  EXPECT_EQ(out.Get(1).status, kErrNetUnavailable);
  AdvanceUntil([&] { return out.Get(0).calls == 1; }, 500, 40000);
  EXPECT_EQ(out.Get(0).status, kErrResponseTimeout);
}

TEST_F(ClientTest, UnansweredPingEndsTheConnection) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  std::weak_ptr<CConnection> conn = CConnection::Current();
  server_.SetPingResponse(false);
  NotifyEnvironmentChanged(103, 0);
  ASSERT_TRUE(server_.WaitForFrames(peer::kPingreq, 1));
  vt_.Advance(2000);
  Settle();
  EXPECT_FALSE(exceptions_.Has(kErrPingNoResponse, "ping no response."));
  vt_.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return exceptions_.Has(kErrPingNoResponse, "ping no response."); }));
  EXPECT_TRUE(Eventually([&] { return !client_->IsConnected(); }));
  AdvanceUntil([&] { return conn.expired(); }, 500, 5000);
  EXPECT_TRUE(conn.expired());
  EXPECT_EQ(CConnection::Current(), nullptr);
}

TEST_F(ClientTest, AnsweredPingKeepsTheConnection) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  NotifyEnvironmentChanged(105, 0);
  ASSERT_TRUE(server_.WaitForFrames(peer::kPingreq, 1));
  // The answer is in the client's socket before the clock moves past the
  // ping's time-out.
  ASSERT_TRUE(server_.WaitIdle());
  vt_.Advance(4000);
  Settle();
  EXPECT_TRUE(client_->IsConnected());
  EXPECT_NE(CConnection::Current(), nullptr);
  // Pings go out every 180 s on their own.
  vt_.Advance(180000);
  EXPECT_TRUE(server_.WaitForFrames(peer::kPingreq, 2));
}

// What the receive hook saw, and whether the PUBACK had gone out before.
struct Received {
  std::mutex mu;
  std::vector<std::string> topics;
  std::vector<bool> acked_before;
  peer::MessagingPeer* server = nullptr;
};
Received* g_received = nullptr;

void RecordingReceiveHook(const std::string& topic, const std::string&, int, const uint8_t*, int,
                          const PacketFacts& facts) {
  // The hook blocks the socket thread: a PUBACK sent after it could not arrive.
  bool acked = g_received->server->WaitFor(
      [&](const std::vector<peer::ReceivedFrameRecord>& frames) {
        for (const auto& r : frames) {
          if (r.frame.type == peer::kPuback && peer::ParseU16Body(r.frame) == facts.message_id) return true;
        }
        return false;
      },
      1000);
  std::lock_guard<std::mutex> g(g_received->mu);
  g_received->topics.push_back(topic);
  g_received->acked_before.push_back(acked);
}

TEST_F(ClientTest, ServerPublishIsAcknowledgedBeforeTheHook) {
  Received received;
  received.server = &server_;
  g_received = &received;
  SetReceiveHook(&RecordingReceiveHook);
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  server_.SendPublish("s_msg", "", 11, "payload", 1, false);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(received.mu);
    return received.topics.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> g(received.mu);
    EXPECT_TRUE(received.acked_before[0]);
  }
  // An empty payload is acknowledged but not passed on; a flagged one is
  // passed on without an acknowledgement.
  server_.SendPublish("s_ntf", "", 12, "", 1, false);
  server_.SendPublish("ppMsgP", "bob", 13, "echo", 1, true);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(received.mu);
    return received.topics.size() == 2;
  }, 8000));
  std::lock_guard<std::mutex> g(received.mu);
  EXPECT_EQ(received.topics[1], "ppMsgP");
  EXPECT_FALSE(received.acked_before[1]);
  std::vector<uint16_t> acked;
  for (const auto& f : server_.FramesOfType(peer::kPuback)) acked.push_back(*peer::ParseU16Body(f));
  EXPECT_EQ(acked, (std::vector<uint16_t>{11, 12}));
  SetReceiveHook(nullptr);
}

TEST_F(ClientTest, RequestBeforeConnackFailsAtOnce) {
  server_.SetAnswerConnect(false);
  Acks acks;
  Connect("tok", "127.0.0.1", server_.Port(), &acks, false);
  ASSERT_TRUE(server_.WaitForFrames(peer::kConnect, 1));
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "userInf", "x"));
  Outcome o = out.Get(0);  // completed before Launch returned
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.status, kErrNetUnavailable);
  EXPECT_EQ(o.text, "net unavailable.");
  EXPECT_TRUE(IdsOnTopic(server_, "userInf").empty());
  Drain();  // the login still owes acks its answer
  EXPECT_EQ(acks.Calls().size(), 1u);
}

TEST_F(ClientTest, UnansweredRequestTimesOutOnceAfter31Seconds) {
  LoginAndSilence("userInf");
  peer::Answer silent;
  silent.reply = false;
  server_.OnTopic("ppMsgP", [silent](const peer::RequestInfo&) { return silent; });
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "userInf", "x"));
  client_->Launch(new TestCommand(&out, 1, "ppMsgP", "y", /*query=*/false));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 1));
  ASSERT_TRUE(WaitForTopic(server_, "ppMsgP", 1));
  vt_.Advance(30000);
  Settle();
  EXPECT_EQ(out.Get(0).calls, 0);
  vt_.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1 && out.Get(1).calls == 1; }));
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(out.Get(i).status, kErrResponseTimeout);
    EXPECT_EQ(out.Get(i).text, "response timeout");
  }
  // A ping follows the expiry.
  EXPECT_TRUE(server_.WaitForFrames(peer::kPingreq, 1));
  vt_.Advance(60000);
  Settle();
  EXPECT_EQ(out.Get(0).calls, 1);
  EXPECT_EQ(out.Get(1).calls, 1);
}

// A move of the clock that lands while the socket thread runs its time
// checks (here made by a completion those checks call) is checked at once,
// not a poll period of virtual time later.
TEST_F(ClientTest, ClockMovedDuringTheChecksIsCheckedAtOnce) {
  struct MovesTheClock : TestCommand {
    using TestCommand::TestCommand;
    void Finish() override {
      plat::Clock::Advance(1000);
      TestCommand::Finish();
    }
  };
  LoginAndSilence("userInf");
  Outcomes& out = NewOutcomes();
  client_->Launch(new MovesTheClock(&out, 0, "userInf", "a"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 1));
  vt_.Advance(1000);
  client_->Launch(new TestCommand(&out, 1, "userInf", "b"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 2));
  vt_.Advance(30000);  // the first expires and its completion moves the clock to 32 s
  ASSERT_TRUE(Eventually([&] { return out.Get(1).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, kErrResponseTimeout);
  EXPECT_EQ(out.Get(1).status, kErrResponseTimeout);
  EXPECT_LT(out.Get(0).order, out.Get(1).order);
}

TEST_F(ClientTest, AnswersCompleteTheirRequests) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  server_.OnTopic("qnTkn", [](const peer::RequestInfo& r) {
    peer::Answer a;
    a.date = 1700000300;
    a.payload = "answer-to-" + r.payload;
    return a;
  });
  server_.OnTopic("ppMsgP", [](const peer::RequestInfo&) {
    peer::Answer a;
    a.date = 1700000400;
    a.millis = 7;
    a.uid = "UID-1";
    return a;
  });
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "qnTkn", "q"));
  client_->Launch(new TestCommand(&out, 1, "ppMsgP", "m", false));
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1 && out.Get(1).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, 0);
  EXPECT_EQ(out.Get(0).payload, "answer-to-q");
  EXPECT_EQ(out.Get(0).text, "1700000300");
  EXPECT_EQ(out.Get(1).text, "1700000400007");
  // One counter numbers both kinds of request.
  ASSERT_EQ(IdsOnTopic(server_, "qnTkn").size(), 1u);
  ASSERT_EQ(IdsOnTopic(server_, "ppMsgP").size(), 1u);
  EXPECT_EQ(IdsOnTopic(server_, "ppMsgP")[0], IdsOnTopic(server_, "qnTkn")[0] + 1);
  EXPECT_TRUE(server_.FramesOfType(peer::kQuerycon).empty());
}

TEST_F(ClientTest, QueryAnswerWithQos1IsConfirmed) {
  LoginAndSilence("conf");
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "conf", "q"));
  ASSERT_TRUE(WaitForTopic(server_, "conf", 1));
  uint16_t id = IdsOnTopic(server_, "conf")[0];
  server_.SendFrame(peer::kQueryack, peer::BodyWriter().U16(id).U32(1700000000).U16(0).Raw("p").bytes(), 1);
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1; }));
  EXPECT_EQ(out.Get(0).payload, "p");
  ASSERT_TRUE(server_.WaitForFrames(peer::kQuerycon, 1));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kQuerycon)[0]), id);
  // An answer whose request is gone changes nothing.
  server_.SendFrame(peer::kQueryack, peer::BodyWriter().U16(id).U32(1700000000).U16(0).Raw("again").bytes(), 1);
  client_->Launch(new TestCommand(&out, 1, "userInf", "x"));
  ASSERT_TRUE(Eventually([&] { return out.Get(1).calls == 1; }));
  EXPECT_EQ(out.Get(0).calls, 1);
  EXPECT_EQ(server_.FramesOfType(peer::kQuerycon).size(), 1u);
}

TEST_F(ClientTest, LargeAnswerArrivingOver40SecondsDoesNotTimeOut) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  const std::string big(300, 'x');
  server_.OnTopic("qryPMsg", [&](const peer::RequestInfo&) {
    peer::Answer a;
    a.payload = big;
    return a;
  });
  server_.SetSplit({{10, 150}, 20000});
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "qryPMsg", "page"));
  ASSERT_TRUE(WaitForTopic(server_, "qryPMsg", 1));
  ASSERT_TRUE(server_.WaitIdle());  // the first piece arrives
  vt_.Advance(20000);
  ASSERT_TRUE(server_.WaitIdle());
  vt_.Advance(15000);  // 35 s since the request
  Settle();
  EXPECT_EQ(out.Get(0).calls, 0);
  vt_.Advance(5000);
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, 0);
  EXPECT_EQ(out.Get(0).payload, big);
}

TEST_F(ClientTest, RequestsTimeOutAgainAfterALargeAcknowledgement) {
  LoginAndSilence("slow");
  server_.OnTopic("ppMsgP", [](const peer::RequestInfo&) {
    peer::Answer a;
    a.uid = std::string(200, 'u');
    return a;
  });
  // A publish acknowledgement that arrives in two pieces.
  server_.SetSplit({{8}, 2000});
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "ppMsgP", "m", false));
  ASSERT_TRUE(WaitForTopic(server_, "ppMsgP", 1));
  ASSERT_TRUE(server_.WaitIdle());
  vt_.Advance(2000);
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, 0);
  server_.SetSplit({});
  // Once it is whole, an unanswered request expires as usual.
  client_->Launch(new TestCommand(&out, 1, "slow", "q"));
  ASSERT_TRUE(WaitForTopic(server_, "slow", 1));
  vt_.Advance(31000);
  ASSERT_TRUE(Eventually([&] { return out.Get(1).calls == 1; }));
  EXPECT_EQ(out.Get(1).status, kErrResponseTimeout);
}

TEST_F(ClientTest, IdenticalQueriesShareOnePacket) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  server_.OnTopic("userInf", [](const peer::RequestInfo& r) {
    peer::Answer a;
    a.payload = "info:" + r.payload;
    a.delay_ms = 5000;
    return a;
  });
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "userInf", "same"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 1));
  client_->Launch(new TestCommand(&out, 1, "userInf", "same"));
  client_->Launch(new TestCommand(&out, 2, "userInf", "other"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 2));
  vt_.Advance(5000);
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls && out.Get(1).calls && out.Get(2).calls; }));
  EXPECT_EQ(IdsOnTopic(server_, "userInf").size(), 2u);
  EXPECT_EQ(out.Get(0).payload, "info:same");
  EXPECT_EQ(out.Get(1).payload, "info:same");
  EXPECT_EQ(out.Get(2).payload, "info:other");
  // The follower hears the answer first.
  EXPECT_LT(out.Get(1).order, out.Get(0).order);
  EXPECT_EQ(out.Get(0).calls + out.Get(1).calls, 2);
}

// Asks for a user's information with a payload built from the schema and
// reads the answer back by field name.
class UserInfoQuery : public CCommand {
 public:
  UserInfoQuery(std::string user, std::string* name_out, std::atomic<int>* done)
      : user_(std::move(user)), name_out_(name_out), done_(done) {}
  void Execute() override {
    PbMessage request = client_->Schema()->New("ChannelInfosInput");
    request.SetInt("page", 1);
    Query("userInf", user_, 1, request.Serialize());
  }
  void Decode() override {
    PbMessage answer = client_->Schema()->Parse("GetUserInfoOutput", PayloadData(), PayloadLength());
    *name_out_ = answer.GetString("userId") + "/" + answer.GetString("userName");
  }
  void Finish() override {
    done_->store(Status() == 0 ? 1 : -1);
    delete this;
  }

 private:
  std::string user_;
  std::string* name_out_;
  std::atomic<int>* done_;
};

TEST_F(ClientTest, PayloadsTravelAsSchemaMessages) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  // The service side reads and writes the same schema text.
  std::shared_ptr<const CSchemaEnv> service(CSchemaEnv::Load(BuiltInSchemaText()).release());
  ASSERT_TRUE(service);
  std::atomic<int> page{-1};
  server_.OnTopic("userInf", [&](const peer::RequestInfo& r) {
    page = static_cast<int>(service->Parse("ChannelInfosInput", r.payload.data(), r.payload.size()).GetInt("page", -2));
    PbMessage info = service->New("GetUserInfoOutput");
    info.SetString("userId", r.target_id);
    info.SetString("userName", "王小明");
    peer::Answer a;
    a.payload = info.Serialize();
    return a;
  });
  std::string name;
  std::atomic<int> done{0};
  client_->Launch(new UserInfoQuery("u42", &name, &done));
  ASSERT_TRUE(Eventually([&] { return done.load() != 0; }));
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(page.load(), 1);
  EXPECT_EQ(name, "u42/王小明");
}

// On failure, sends a follow-up request on the same connection, as a command
// completed by the time-out scan or the teardown may.
class RetryingCommand : public TestCommand {
 public:
  RetryingCommand(Outcomes* out, CCoreClient* client) : TestCommand(out, 0, "slow", "a"), client_(client) {}
  void Finish() override {
    if (Status() != 0) client_->Launch(new TestCommand(out_, 1, "next", "b"));
    TestCommand::Finish();
  }

 private:
  CCoreClient* client_;
};

TEST_F(ClientTest, ExpiredRequestMaySendAgain) {
  LoginAndSilence("slow");
  Outcomes& out = NewOutcomes();
  client_->Launch(new RetryingCommand(&out, client_));
  ASSERT_TRUE(WaitForTopic(server_, "slow", 1));
  vt_.Advance(31000);
  ASSERT_TRUE(Eventually([&] { return out.Get(1).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, kErrResponseTimeout);
  // The follow-up really went out and was answered.
  EXPECT_EQ(out.Get(1).status, 0);
  EXPECT_EQ(IdsOnTopic(server_, "next").size(), 1u);
}

TEST_F(ClientTest, RequestsPendingWhenTheLinkDropsEndAtOnce) {
  LoginAndSilence("userInf");
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "userInf", "x"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 1));
  // Attached now, executed once its connection is gone.
  Outcomes& stale = NewOutcomes();
  auto* held = new TestCommand(&stale, 0, "userInf", "y");
  held->Attach(client_);
  std::weak_ptr<CConnection> conn = CConnection::Current();
  server_.CloseClient();
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, kErrResponseTimeout);
  EXPECT_TRUE(exceptions_.Has(kErrSocketDisconnect, "socket disconnect."));
  EXPECT_TRUE(Eventually([&] { return !client_->IsConnected(); }));
  AdvanceUntil([&] { return conn.expired(); }, 500, 5000);
  ASSERT_TRUE(conn.expired());
  held->Execute();
  EXPECT_EQ(stale.Get(0).calls, 1);
  EXPECT_EQ(stale.Get(0).status, kErrNoConnection);
}

// Counts completions; ends itself like every command.
class CountingCommand : public CCommand {
 public:
  CountingCommand(std::atomic<int>* done, int n) : done_(done), n_(n) {}
  void Execute() override { Query("fast", "", 1, std::to_string(n_)); }
  void Decode() override {}
  void Finish() override {
    done_->fetch_add(1);
    delete this;
  }

 private:
  std::atomic<int>* done_;
  int n_;
};

TEST_F(ClientTest, WrappedMessageIdSkipsAPendingRequest) {
  LoginAndSilence("slow");
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "slow", "first"));
  ASSERT_TRUE(WaitForTopic(server_, "slow", 1));
  const uint16_t pending_id = IdsOnTopic(server_, "slow")[0];
  // Use up the rest of the 16-bit range with answered requests.
  std::atomic<int> done{0};
  const int total = 65535;
  for (int sent = 0; sent < total;) {
    int batch = std::min(4096, total - sent);
    for (int i = 0; i < batch; ++i) client_->Launch(new CountingCommand(&done, sent + i));
    sent += batch;
    WaitUntil([&] { return done.load() == sent; });
  }
  // The counter is back at the pending request's id, which is skipped.
  client_->Launch(new TestCommand(&out, 1, "after", "x"));
  // Its answer first: reading back 65,536 recorded frames is slow under load.
  WaitUntil([&] { return out.Get(1).calls == 1; });
  EXPECT_EQ(out.Get(1).status, 0);
  ASSERT_EQ(IdsOnTopic(server_, "after").size(), 1u);
  EXPECT_EQ(IdsOnTopic(server_, "after")[0], static_cast<uint16_t>(pending_id + 1));
  EXPECT_EQ(out.Get(0).calls, 0);  // still waiting for its own answer
}

TEST_F(ClientTest, EnvironmentEvents) {
  // 101: the link is marked down and a waiting request ends at the next scan.
  LoginAndSilence("userInf");
  Outcomes& out = NewOutcomes();
  client_->Launch(new TestCommand(&out, 0, "userInf", "x"));
  ASSERT_TRUE(WaitForTopic(server_, "userInf", 1));
  NotifyEnvironmentChanged(101, 0);
  vt_.Advance(1000);  // one pass of the socket thread, far short of 31 s
  ASSERT_TRUE(Eventually([&] { return out.Get(0).calls == 1; }));
  EXPECT_EQ(out.Get(0).status, kErrResponseTimeout);
  Drain();

  // 107: a delayed suspend disconnects with reason 2 (keep push).
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  NotifyEnvironmentChanged(107, 0);
  ASSERT_TRUE(server_.WaitForFrames(peer::kDisconnect, 1));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect)[0]), 2);
}

TEST_F(ClientTest, ConnectFailures) {
  struct Case {
    const char* name;
    const char* host;
    bool resolve;
    bool close_before_connack;
    int code;
  } cases[] = {
      {"a name without resolving", "localhost", false, false, kErrConnectServerFailed},
      {"closed before CONNACK", "127.0.0.1", false, true, kErrSocketDisconnect},
      {"resolved address", "127.0.0.1", true, false, kResultOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetAnswerConnect(!c.close_before_connack);
    int connects = static_cast<int>(server_.FramesOfType(peer::kConnect).size());
    Acks acks;
    Connect("tok", c.host, server_.Port(), &acks, c.resolve);
    if (c.close_before_connack) {
      ASSERT_TRUE(server_.WaitForFrames(peer::kConnect, connects + 1));
      server_.CloseClient();
    }
    ASSERT_TRUE(Eventually([&] { return !acks.Calls().empty(); }));
    EXPECT_EQ(acks.Calls()[0].first, c.code);
    EXPECT_EQ(client_->IsConnected(), c.code == 0);
    Drain();
  }
}

// The exception listener hears of a lost link before the client has finished
// marking itself disconnected, so the tests wait for that mark.
TEST_F(ClientTest, ServerDisconnectReasons) {
  struct Case {
    uint16_t reason;
    int code;
    const char* text;
  } cases[] = {{1, kErrServerKick, "server disconnect kick"}, {2, kErrServerException, "server disconnect exception"}};
  for (const auto& c : cases) {
    Acks acks;
    ASSERT_EQ(Login(acks).first, 0);
    server_.SendDisconnect(c.reason);
    ASSERT_TRUE(Eventually([&] { return exceptions_.Has(c.code, c.text); }));
    EXPECT_TRUE(Eventually([&] { return !client_->IsConnected(); }));
    Drain();
  }
}

TEST_F(ClientTest, LostConnectionFailsSendingMessages) {
  Acks acks;
  server_.SetConnack(0, std::string("alice"));
  ASSERT_EQ(Login(acks).first, 0);
  int64_t id = SaveMessage("bob", 1, "TL:TxtMsg", "alice", "{}", nullptr, nullptr, 0, uint64_t{10} << 32);
  ASSERT_GT(id, 0);
  MessageRecord r;
  ASSERT_EQ(GetMessage(id, &r), 1);
  EXPECT_EQ(r.sent_status, 10);  // connected: still sending
  server_.SendDisconnect(1);
  ASSERT_TRUE(Eventually([&] { return exceptions_.Has(kErrServerKick, "server disconnect kick"); }));
  EXPECT_TRUE(Eventually([&] { return !client_->IsConnected(); }));
  ASSERT_EQ(GetMessage(id, &r), 1);
  EXPECT_EQ(r.sent_status, 20);
}

TEST_F(ClientTest, OutcomeWithoutListenerGoesToTheExceptionPath) {
  server_.SetConnack(4, std::nullopt);
  client_->Connect("tok", "127.0.0.1", server_.Port(), nullptr, false);
  ASSERT_TRUE(Eventually([&] { return exceptions_.Has(kErrConnackToken, "connect exception"); }));
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(ClientTest, DisconnectClearsTheChatRooms) {
  Acks acks;
  ASSERT_EQ(Login(acks).first, 0);
  client_->SetChatRoomSyncTime("room-1", 42);
  EXPECT_EQ(client_->ChatRoomCount(), 1u);
  Disconnect(2);
  ASSERT_TRUE(server_.WaitForFrames(peer::kDisconnect, 1));
  EXPECT_EQ(peer::ParseU16Body(server_.FramesOfType(peer::kDisconnect)[0]), 2);
  EXPECT_EQ(client_->ChatRoomCount(), 0u);
  EXPECT_FALSE(client_->IsConnected());
}

TEST_F(ClientTest, EnvironmentEventWithoutConnectionReports30001) {
  NotifyEnvironmentChanged(103, 0);
  EXPECT_TRUE(exceptions_.Has(kErrNoConnection, ""));
}

}  // namespace
}  // namespace Teluma
