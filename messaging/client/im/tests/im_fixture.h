// The client object against both peers on virtual time, the test pumping
// the main run loop: discovery on the HTTP peer names the messaging peer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/client/discovery/navi_thread.h"
#include "messaging/client/im/tests/fresh_client.h"
#include "messaging/client/im/im_client.h"
#include "messaging/core/connection.h"
#include "messaging/core/core_client.h"
#include "messaging/core/core_interface.h"
#include "messaging/core/proto_schema.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/http/navi_answers.h"
#include "testing/peers/messaging/messaging_peer.h"
#include "testing/support/test_support.h"

namespace imtest {

// Where a callback ran.
inline std::string ThreadName() {
  if (plat::dispatch::IsMainThread()) return "main";
  if (plat::dispatch::Global()->IsCurrent()) return "global";
  TLIMClient& c = TLIMClient::sharedTLIMClient();
  if (c.discussionQueue()->IsCurrent()) return "discussion";
  if (c.reconnectQueue()->IsCurrent()) return "reconnect";
  return "other";
}

struct StatusLog : TLConnectionStatusChangeDelegate {
  void onConnectionStatusChanged(TLConnectionStatus s) override {
    std::lock_guard<std::mutex> g(mu);
    list.push_back(s);
    threads.push_back(ThreadName());
  }
  std::vector<TLConnectionStatus> List() {
    std::lock_guard<std::mutex> g(mu);
    return list;
  }
  std::vector<std::string> Threads() {
    std::lock_guard<std::mutex> g(mu);
    return threads;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    list.clear();
    threads.clear();
  }
  std::mutex mu;
  std::vector<TLConnectionStatus> list;
  std::vector<std::string> threads;
};

// What one connect's callbacks saw.
struct ConnectOutcome {
  std::mutex mu;
  std::vector<std::string> calls;  // "success:<id>@thread", "error:<code>@thread", "token@thread"
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(s + "@" + ThreadName());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
};

class ClientFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1700000000000LL;

  void SetUp() override {
    // Each case asks discovery for its own peer.
    testsupport::ForgetDiscovery();
    service_.reset(Teluma::CSchemaEnv::Load(Teluma::BuiltInSchemaText()).release());
    ASSERT_TRUE(service_);
    ASSERT_TRUE(http_.Start());
    const std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    peer_http::InstallNaviHook(http_, [server](const std::string&) {
      return peer_http::Answer{.body = peer_http::NaviSuccessXml({.server = server, .uploadServer = "127.0.0.1:1"})};
    });
    plat::settings::Set(kTLNaviUrlSetting, http_.Url("/navi.xml"));
    server_.SetConnack(0, std::string("me"));
  }

  void TearDown() override {
    // Signed out, nothing reconnects; a reconnect already scheduled runs
    // first, then the last connection is closed and awaited.
    Client().logout();
    Advance(300);
    // A reconnect under way may be in the core's pause before a new
    // connection, which only the clock ends.
    DrainMovingTheClock(Client().reconnectQueue());
    DrainMovingTheClock(Client().discussionQueue());
    plat::dispatch::RunUntilIdle();
    Client().logout();
    std::weak_ptr<Teluma::CConnection> w = Teluma::CConnection::Current();
    for (int i = 0; i < 200 && !w.expired(); ++i) {
      vt_.Advance(500);
      testsupport::Eventually([&] { return w.expired(); }, 20);
    }
    // A discovery request or a socket thread still under way ends before the
    // process does.
    http_.Stop();
    Settle();
    Settle();
    TLNaviThread::networkThread()->Sync([] {});
    plat::dispatch::RunUntilIdle();
  }

  TLIMClient& Client() { return TLIMClient::sharedTLIMClient(); }

  virtual void Init() {
    Client().initWithAppKey("app");
    Client().setTLConnectionStatusChangeDelegate(statuses_);
  }

  std::shared_ptr<ConnectOutcome> Connect(const std::string& token, bool tokenIncorrect = true) {
    auto o = std::make_shared<ConnectOutcome>();
    TLTokenIncorrectBlock incorrect;
    if (tokenIncorrect) incorrect = [o] { o->Add("token"); };
    Client().connectWithToken(
        token, [o](const std::string& id) { o->Add("success:" + id); },
        [o](int32_t code) { o->Add("error:" + std::to_string(code)); }, incorrect);
    return o;
  }

  // Connects "tok" and waits for the success.
  void ConnectAndWait() {
    auto o = Connect("tok");
    ASSERT_TRUE(Pump([&] { return !o->Calls().empty(); }));
    ASSERT_EQ(o->Calls(), (std::vector<std::string>{"success:me@global"}));
    ASSERT_TRUE(Pump([&] { return Client().getConnectionStatus() == 0; }));
  }

  // The pulls a connection starts (public services, messages) have been
  // answered and their answers taken in by the client. Every answer carrying
  // a server time resets the offset stored send times use, so one landing
  // between two saves can give both the same time.
  bool AfterConnectPullsTaken() const {
    Teluma::CCoreClient* core = Teluma::CCoreClient::Current();
    return core && !Requests("pullMp").empty() && !Requests("pullMsg").empty() && core->AccountsKnown() &&
           !core->SyncInProgress();
  }

  // Waits for what the queue holds now to run, moving the clock meanwhile.
  void DrainMovingTheClock(const plat::dispatch::QueuePtr& queue) {
    auto drained = std::make_shared<std::atomic<bool>>(false);
    queue->Async([drained] { *drained = true; });
    for (int i = 0; i < 200 && !*drained; ++i) {
      if (!testsupport::Eventually([&] { return drained->load(); }, 20)) vt_.Advance(500);
    }
    EXPECT_TRUE(*drained);
  }

  // Pumps the main queue until pred holds (real-time guard only).
  bool Pump(const std::function<bool()>& pred, int64_t timeout_ms = 5000) {
    return testsupport::Eventually(pred, timeout_ms);
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) testsupport::Eventually([] { return false; }, 20);
  }
  // Runs every main-queue task that is due by the clock: a marker due now
  // reaches the main queue after every earlier timer has.
  void Flush() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    plat::dispatch::After(0, plat::dispatch::Main(), [done] { *done = true; });
    testsupport::Eventually([&] { return done->load(); });
    plat::dispatch::RunUntilIdle();
  }
  // Moves the clock in steps, running what falls due between them.
  void Advance(int64_t ms, int64_t step = 100) {
    for (int64_t moved = 0; moved < ms; moved += step) {
      vt_.Advance(std::min(step, ms - moved));
      Flush();
    }
  }
  // Nothing under way that could still happen at the present clock time:
  // no thread past its deadline, no connection opening or closing outside
  // its pause, nothing the peer has yet to read or answer.
  bool Quiet() const {
    plat::ClockSleepers c = plat::CountClockSleepers();
    if (c.due > 0) return false;
    auto current = Teluma::CConnection::Current();
    if (current && !current->IsRunning() && c.asleep == 0) return false;
    return server_.Idle();
  }
  // Moves the clock in steps until pred holds, each step once what the last
  // one started has played out.
  bool AdvanceUntil(const std::function<bool()>& pred, int64_t step = 100, int64_t limit = 300000) {
    for (int64_t moved = 0; moved <= limit; moved += step) {
      testsupport::Eventually([&] { return pred() || Quiet(); });
      if (testsupport::Eventually(pred, 20)) return true;
      vt_.Advance(step);
    }
    // Work the last step started needs no more clock to end.
    return testsupport::Eventually(pred);
  }

  size_t NaviPosts() const {
    size_t n = 0;
    for (const auto& r : http_.Requests()) n += r.method == "POST" && r.path == "/navi.xml";
    return n;
  }
  std::vector<peer::RequestInfo> Requests(const std::string& topic) const {
    std::vector<peer::RequestInfo> out;
    for (const auto& rec : server_.Frames()) {
      if (rec.frame.type != peer::kQuery && rec.frame.type != peer::kPublish) continue;
      if (auto r = peer::ParseRequest(rec.frame); r && r->topic == topic) out.push_back(*r);
    }
    return out;
  }
  size_t Connects() const { return server_.FramesOfType(peer::kConnect).size(); }

  // A message pushed by the service.
  void Push(const std::string& from, int type, const std::string& uid, int64_t time, const std::string& object,
            const std::string& content, int status = 0) {
    Teluma::PbMessage m = service_->New("DownStreamMessage");
    peer::FillDownMessage(m, from, type, uid, time, status, object, content);
    server_.SendPublish("s_msg", "", 1, m.Serialize(), 0);
  }

  testsupport::VirtualTime vt_{kStart};
  peer::MessagingPeer server_;
  peer_http::HttpPeer http_;
  std::shared_ptr<const Teluma::CSchemaEnv> service_;
  std::shared_ptr<StatusLog> statuses_ = std::make_shared<StatusLog>();
};

// The fixture, its cases starting the client library afresh
// (testsupport::ForgetClient) as a fresh process does. The client library's
// own tests use it; a fixture above whose own layer starts the client once
// per process keeps the plain one.
template <class Base>
class FreshClient : public Base {
 protected:
  void SetUp() override {
    testsupport::ForgetClient();
    Base::SetUp();
  }
};

}  // namespace imtest
