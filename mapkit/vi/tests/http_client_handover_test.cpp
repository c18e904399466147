// The client between two requests and against other threads: observers that
// wait for a caller of RequestGet, a request issued during the end of the one
// before, the socket thread's own repeat against a newer request, a name
// answer that must wake the socket thread, and waiting out the socket
// thread's pass before the settings change.
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/clock/wake_hooks.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace http_handover_test {

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;
using peer_http::Answer;
using peer_http::HttpPeer;

// Events with their request ids; an optional hook runs inside Update.
class Events : public CVHttpEventObserver {
 public:
  std::function<void(int eventId, unsigned requestId)> hook;
  int Update(CVHttpClient*, int eventId, void*, int, void* extra) override {
    const unsigned id = static_cast<tagHttpEventExtra*>(extra)->requestId;
    {
      std::lock_guard<std::mutex> g(mu_);
      seen_.emplace_back(eventId, id);
    }
    if (hook) hook(eventId, id);
    return 0;
  }
  bool Has(int eventId, unsigned requestId) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : seen_)
      if (e.first == eventId && e.second == requestId) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<int, unsigned>> seen_;
};

class HttpHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    Answer a;
    a.body = "first";
    peer.Set("/a", a);
    Answer b;
    b.body = "second";
    peer.Set("/b", b);
    CVHttpClient::StartNetwork();
  }
  HttpPeer peer;
};

// An observer of 1003 that waits for a thread which holds the observer's
// own lock while it issues the next request (the shape of a downloader whose
// answer handling and request sending share a lock). The observers of the
// final delivery run without the client's buffer lock, which RequestGet takes.
TEST_F(HttpHandoverTest, FinishObserverMayWaitForACallerOfRequestGet) {
  for (int records : {1, 3}) {
    SCOPED_TRACE(records);
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(records, 204800));
    // The observer's lock as a gate the caller thread holds shut (a plain
    // mutex and condition, which the thread checker sees, unlike a timed lock).
    std::mutex gateMu;
    std::condition_variable gateCv;
    bool held = true;  // shut from before the first answer
    std::atomic<bool> inFinish{false}, gaveUp{false}, issued{false};
    Events ev;
    ev.hook = [&](int eventId, unsigned requestId) {
      if (eventId != kHttpFinished || requestId != 1) return;
      inFinish = true;
      inFinish.notify_all();
      // Bounded only so that a deadlock fails the test instead of hanging it.
      std::unique_lock<std::mutex> lock(gateMu);
      if (!gateCv.wait_for(lock, std::chrono::seconds(20), [&] { return !held; })) gaveUp = true;
    };
    c.AttachHttpEventObserver(&ev);
    // The caller opens the gate once its own request is out.
    std::thread caller([&] {
      inFinish.wait(false);
      c.RequestGet(peer.Url("/b").c_str(), 2, 0, true);
      issued = true;
      {
        std::lock_guard<std::mutex> g(gateMu);
        held = false;
      }
      gateCv.notify_all();
    });
    const bool requested = c.RequestGet(peer.Url("/a").c_str(), 1, 0, true) == 1;
    const bool finished = requested && testsupport::Eventually([&] { return inFinish.load(); }, 20000);
    if (!finished) {
      inFinish = true;  // lets the caller go
      inFinish.notify_all();
    }
    caller.join();
    ASSERT_TRUE(requested);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(issued);
    EXPECT_FALSE(gaveUp);
    ASSERT_TRUE(testsupport::Eventually([&] { return ev.Has(kHttpFinished, 2); }, 20000));
    c.DetachHttpEventObserver(&ev);
  }
}

// A request issued from inside the last data event of the one before (the
// record has completed, the client has not yet finished it) still goes out.
TEST_F(HttpHandoverTest, RequestIssuedDuringTheEndOfThePreviousOneGoesOut) {
  for (int records : {1, 3}) {
    SCOPED_TRACE(records);
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(records, 204800));
    Events ev;
    std::atomic<int> issued{0};
    ev.hook = [&](int eventId, unsigned requestId) {
      if (eventId == kHttpData && requestId == 1 && issued.exchange(1) == 0)
        c.RequestGet(peer.Url("/b").c_str(), 2, 0, true);
    };
    c.AttachHttpEventObserver(&ev);
    ASSERT_EQ(c.RequestGet(peer.Url("/a").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return ev.Has(kHttpFinished, 2) || ev.Has(kHttpFailed, 2); }, 20000));
    EXPECT_TRUE(ev.Has(kHttpFinished, 2));
    c.DetachHttpEventObserver(&ev);
  }
}

// Through a gateway, an answer without "Content-Encoding" to a gzip request
// makes the socket thread repeat the request without gzip. A newer request
// asked for while that answer arrives (here from the status line's
// observer) supersedes it: the repeat must not replace the newer request.
TEST_F(HttpHandoverTest, GzipRepeatGivesWayToANewerRequest) {
  struct Case {
    const char* name;
    bool newer;
    std::vector<std::string> gzipOfA;  // "Accept-Encoding" of each request for /a
    unsigned finished;                 // the request id that finishes
  } cases[] = {
      {"alone", false, {"gzip", ""}, 1},
      {"newer request", true, {"gzip"}, 2},
  };
  const std::string gateway = "127.0.0.1:" + std::to_string(peer.Port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 204800));
    // On the socket manager, which ends with the last client's records.
    CVHttpClient::SetProxyAddress(CVString(gateway.c_str()));
    c.SetUseGzip(true);
    Events ev;
    std::atomic<bool> asked{false};
    ev.hook = [&](int eventId, unsigned requestId) {
      if (k.newer && eventId == kHttpStatusLine && requestId == 1 && !asked.exchange(true))
        c.RequestGet(peer.Url("/b").c_str(), 2, 0, true);
    };
    c.AttachHttpEventObserver(&ev);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url("/a").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return ev.Has(kHttpFinished, 1) || ev.Has(kHttpFinished, 2); }, 20000));
    c.CancelRequest();
    c.WaitIdle();
    EXPECT_TRUE(ev.Has(kHttpFinished, k.finished));
    EXPECT_FALSE(ev.Has(kHttpFinished, 3 - k.finished));
    std::vector<std::string> gzipOfA;
    bool sawB = false;
    const std::vector<peer_http::Request> reqs = peer.Requests();
    for (size_t i = before; i < reqs.size(); ++i) {
      if (reqs[i].path == "/a") gzipOfA.push_back(reqs[i].Header("accept-encoding"));
      if (reqs[i].path == "/b") sawB = true;
    }
    EXPECT_EQ(gzipOfA, k.gzipOfA);
    EXPECT_EQ(sawB, k.newer);
    c.DetachHttpEventObserver(&ev);
    CVHttpClient::SetProxyAddress(CVString());
  }
}

std::mutex g_resolveMu;
std::condition_variable g_resolveCv;
bool g_resolveCalled = false;
bool g_resolveGo = false;

// Answers every name with the loopback address, once the test lets it.
int LoopbackWhenLetGo(const char*, const char* service, const addrinfo* hints, addrinfo** out) {
  std::unique_lock<std::mutex> lock(g_resolveMu);
  g_resolveCalled = true;
  g_resolveCv.notify_all();
  g_resolveCv.wait(lock, [] { return g_resolveGo; });
  return getaddrinfo("127.0.0.1", service, hints, out);
}

// With the clock standing still, the socket thread sleeps on it while a name
// is looked up: the answer itself ends that sleep.
TEST(HttpNameAnswerTest, ResolverAnswerWakesTheSocketThreadWithTheClockStill) {
  {
    std::lock_guard<std::mutex> g(g_resolveMu);
    g_resolveCalled = g_resolveGo = false;  // as an earlier run of this case left them
  }
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  Answer a;
  a.body = "resolved";
  peer.Set("/n", a);
  CVDNSParser::SetResolveFunction(&LoopbackWhenLetGo, nullptr);
  {
    testsupport::VirtualTime vt;
    CVHttpClient::StartNetwork();
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 204800));
    Events ev;
    c.AttachHttpEventObserver(&ev);
    const std::string url = "http://peer.test:" + std::to_string(peer.Port()) + "/n";
    ASSERT_EQ(c.RequestGet(url.c_str(), 7, 0, true), 1);
    {
      std::unique_lock<std::mutex> lock(g_resolveMu);
      ASSERT_TRUE(g_resolveCv.wait_for(lock, std::chrono::seconds(20), [] { return g_resolveCalled; }));
    }
    // The socket thread is asleep on the clock, waiting for the answer.
    ASSERT_TRUE(testsupport::ClockSettled(1, nullptr, 20000)) << plat::CountClockSleepers().asleep << " " << plat::CountClockSleepers().due;
    {
      std::lock_guard<std::mutex> g(g_resolveMu);
      g_resolveGo = true;
    }
    g_resolveCv.notify_all();
    EXPECT_TRUE(testsupport::Eventually([&] { return ev.Has(kHttpFinished, 7); }, 20000));
    EXPECT_EQ(peer.RequestCount(), 1u);
    c.DetachHttpEventObserver(&ev);
  }
  CVDNSParser::SetResolveFunction(nullptr, nullptr);
  peer.Stop();
}

// WaitIdle returns only once the socket thread's pass in progress has ended:
// a step that began before the cancel may still read the client's settings.
TEST_F(HttpHandoverTest, WaitIdleWaitsOutThePassInProgress) {
  Answer stall;
  stall.stall = true;
  stall.body = "never";
  peer.Set("/stall", stall);
  CVHttpClient a, b;
  ASSERT_TRUE(a.CreateSockets(3, 204800));
  ASSERT_TRUE(b.CreateSockets(1, 204800));
  ASSERT_EQ(a.RequestGet(peer.Url("/stall").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.RequestCount() == 1; }, 20000));

  // b's observer holds the socket thread inside a pass.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, letGo = false;
  Events ev;
  ev.hook = [&](int eventId, unsigned) {
    if (eventId != kHttpStatusLine) return;
    std::unique_lock<std::mutex> lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return letGo; });
  };
  b.AttachHttpEventObserver(&ev);
  ASSERT_EQ(b.RequestGet(peer.Url("/b").c_str(), 2, 0, true), 1);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
  }
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  ASSERT_NE(man, nullptr);
  std::atomic<bool> returned{false};
  std::thread releaser([&] {
    a.CancelAndNotify();
    a.WaitIdle();
    returned = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return returned || man->GetPassWaiters() == 1; }, 20000));
  EXPECT_FALSE(returned);
  {
    std::lock_guard<std::mutex> g(mu);
    letGo = true;
  }
  cv.notify_all();
  releaser.join();
  EXPECT_TRUE(returned);
  EXPECT_FALSE(a.IsBusy());
  EXPECT_EQ(man->GetPassWaiters(), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return ev.Has(kHttpFinished, 2); }, 20000));
  b.DetachHttpEventObserver(&ev);
  peer.Stop();
}

}  // namespace http_handover_test
