/*
 * Tests host lookup with its cache and the socket manager built on it, against a resolver that
 * answers locally and an HTTP peer in the same process. A lookup that misses the cache goes to the
 * parser, whose answer lands in the cache, where sockets and tests find it. The resolver counts
 * its calls, and the port inside an address tells which answer is being served. Timing cases run
 * on a virtual clock that the test moves, and they delete the manager before that clock goes away.
 * Most results come from other threads, so the tests poll for them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VSocket.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace {

std::atomic<int> g_lookups{0};

// Names under .test resolve to the loopback address; "fail.test" never does.
// Nothing leaves the machine.
int FakeResolve(const char* host, const char* service, const addrinfo* hints, addrinfo** out) {
  ++g_lookups;
  std::string h = host;
  if (h == "fail.test") return EAI_NONAME;
  // The length test keeps a bare ".test" from counting as a name.
  if (h.size() > 5 && h.compare(h.size() - 5, 5, ".test") == 0) h = "127.0.0.1";
  addrinfo numeric = *hints;
  // With AI_NUMERICHOST getaddrinfo just parses the text and asks no name server. A name outside
  // .test, such as "localhost", therefore fails.
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(h.c_str(), service, &numeric, out);
}

// A loopback list whose address carries the given port, so that tests can
// tell which answer an entry holds.
addrinfo* Loopback(const char* port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  getaddrinfo("127.0.0.1", port, &hints, &list);
  // The caller receives the list; the tests hand it to SetAddrInfo and do not free it themselves.
  return list;
}

// Gives the port stored in the cached address, or -1 when there is none. The port is in network
// byte order, hence ntohs.
int PortOf(const char* host) {
  VSockAddress a;
  if (!CVDNSCache::LookupAddress(host, a)) return -1;
  return ntohs(reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port);
}

VDNSRequest Req(const char* host, int port = 80) {
  VDNSRequest r{};
  // snprintf cuts a name that is too long and always ends it with a NUL.
  snprintf(r.host, sizeof r.host, "%s", host);
  r.port = port;
  return r;
}

class DnsTest : public ::testing::Test {
 protected:
  // Each case counts its own lookups over an empty cache (an earlier case's
  // entries would be refreshed with this one's).
  void SetUp() override {
    CVDNSParser::SetResolveFunction(&FakeResolve, nullptr);
    CVDNSCache::ReleaseInstance();
    g_lookups = 0;
  }
};

TEST_F(DnsTest, OneRequestPerPendingHostAndAnswersReachTheCache) {
  CVDNSParser* p = CVDNSParser::GetInstance();
  ASSERT_NE(p, nullptr);
  p->AddRequest(Req("a.test"));
  // The host may still be pending from the first request, and the single lookup counted below
  // shows that the second one added no work.
  p->AddRequest(Req("a.test"));
  ASSERT_TRUE(testsupport::Eventually([] { return CVDNSCache::GetInstance()->GetAddrInfo("a.test", nullptr) == 1; }));
  EXPECT_EQ(g_lookups.load(), 1);
  EXPECT_TRUE(testsupport::Eventually([&] { return !p->IsPending("a.test"); }));
  VSockAddress addr;
  ASSERT_EQ(CVDNSCache::LookupAddress("a.test", addr), 1);
  EXPECT_EQ(addr.family, AF_INET);
  // An empty name and an unknown one both give 0, which PortOf relies on.
  EXPECT_EQ(CVDNSCache::LookupAddress("", addr), 0);
  EXPECT_EQ(CVDNSCache::LookupAddress("b.test", addr), 0);
}

TEST_F(DnsTest, FailedHostLeavesQueueAndIsAcceptedAgain) {
  testsupport::VirtualTime vt;
  CVDNSParser* p = CVDNSParser::GetInstance();
  p->AddRequest(Req("fail.test"));
  ASSERT_TRUE(testsupport::Eventually([] { return g_lookups.load() >= 1; }));
  vt.Advance(1);
  bool gone = testsupport::Eventually([&] { return p->GetQueueCount() == 0 && !p->IsPending("fail.test"); });
  ASSERT_TRUE(gone) << p->GetQueueCount() << " " << p->IsPending("fail.test") << " " << g_lookups.load();
  // Taken after the host has left the queue, so a higher count proves that the new request was
  // accepted and not dropped as a duplicate.
  int before = g_lookups.load();
  p->AddRequest(Req("fail.test"));
  EXPECT_TRUE(testsupport::Eventually([&] { return g_lookups.load() > before; }));
  vt.Advance(1);
  EXPECT_TRUE(testsupport::Eventually([&] { return p->GetQueueCount() == 0; }));
  EXPECT_EQ(CVDNSCache::GetInstance()->GetAddrInfo("fail.test", nullptr), 0);
}

TEST_F(DnsTest, StaleEntriesRefreshAndGenerationsReplace) {
  testsupport::VirtualTime vt;
  CVDNSCache* cache = CVDNSCache::GetInstance();
  ASSERT_EQ(cache->SetAddrInfo("s.test", Loopback("1001"), 80, 1, 0), 1);
  // A fresh entry is not replaced by an ordinary answer, but by a local one.
  cache->SetAddrInfo("s.test", Loopback("1002"), 80, 1, 0);
  // The fourth argument makes the difference: the answer given with 1 leaves the fresh entry at
  // 1001, while the one given with 0 replaces it with 1003.
  EXPECT_EQ(PortOf("s.test"), 1001);
  cache->SetAddrInfo("s.test", Loopback("1003"), 80, 0, 0);
  EXPECT_EQ(PortOf("s.test"), 1003);

  // At 299 s the entry is still fresh and reading it queues nothing. The next step makes it 301 s,
  // and that read starts a refresh.
  vt.Advance(299000);
  EXPECT_EQ(PortOf("s.test"), 1003);
  EXPECT_EQ(CVDNSParser::GetInstance()->GetQueueCount(), 0);
  vt.Advance(2000);
  EXPECT_EQ(PortOf("s.test"), 1003);  // still served while the refresh runs
  // Port 80 is the one passed to SetAddrInfo and marks the resolver's own answer, as the hand-made
  // lists use other ports.
  ASSERT_TRUE(testsupport::Eventually([] { return PortOf("s.test") == 80; }));
  EXPECT_EQ(g_lookups.load(), 1);

  // A network change refreshes fresh entries too.
  cache->SetAddrInfo("t.test", Loopback("1004"), 80, 0, 0);
  vt.Advance(1000);
  cache->RefreshAll(3);
  ASSERT_TRUE(testsupport::Eventually([] { return PortOf("t.test") == 80; }));
  // One lookup from the refresh above, and one each for s.test and t.test.
  EXPECT_TRUE(testsupport::Eventually([] { return g_lookups.load() == 3; }));
  cache->SetCacheFile("/tmp/dir");
  EXPECT_EQ(cache->GetCacheFile().Compare("/tmp/dir/ip.dat"), 0);
}

TEST_F(DnsTest, LookupsStaySafeWhileAnswersReplaceTheList) {
  CVDNSCache* cache = CVDNSCache::GetInstance();
  cache->SetAddrInfo("r.test", Loopback("1"), 80, 0, 0);
  std::atomic<bool> stop{false};
  std::atomic<bool> reading{false};
  std::thread writer([&] {
    // On two busy cores the reader may not have begun: replace the list
    // only once it looks up.
    while (!reading) std::this_thread::yield();
    // Each round swaps the whole list, with ports 2 and 3 in turn, so a reader that kept a pointer
    // into the old list would read freed memory.
    for (int i = 0; i < 3000; ++i) cache->SetAddrInfo("r.test", Loopback(i % 2 ? "2" : "3"), 80, 0, 0);
    stop = true;
  });
  int found = 0;
  while (!stop) {
    VSockAddress a;
    if (CVDNSCache::LookupAddress("r.test", a) && a.family == AF_INET) ++found;
    // Set after the lookup, so the first one still finds the original entry and found cannot stay
    // at zero however the threads are scheduled.
    reading = true;
  }
  writer.join();
  EXPECT_GT(found, 0);
  int port = PortOf("r.test");
  EXPECT_TRUE(port == 2 || port == 3);
}

// ---- sockets ----

struct Watch {
  // The user pointer is the Watch itself. The count is atomic because the events come from the
  // socket thread while the test reads it.
  static void OnEvent(void* user) { static_cast<Watch*>(user)->seen.fetch_add(1); }
  std::atomic<int> seen{0};
};

// Starts the peer and a running manager for each case. A case may delete the manager itself, but
// must then set man to null, so that TearDown deletes nothing.
class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CVDNSParser::SetResolveFunction(&FakeResolve, nullptr);
    ASSERT_TRUE(peer.Start());
    peer_http::Answer a;
    a.body = "0123456789";
    peer.Set("/ten", a);
    man = new CVSocketMan();
    // The table size is set before Start, so the thread begins with it in place.
    ASSERT_EQ(man->SetMaxSockets(256), 1);
    ASSERT_EQ(man->Start(), 1);
  }
  void TearDown() override { delete man; }

  // Waits for a state; under virtual time the clock moves 10 ms per look.
  bool WaitState(CVSocket* s, int state, testsupport::VirtualTime* vt = nullptr) {
    // The clock moves before each look, so time-outs inside the manager can expire while the test
    // waits.
    return testsupport::Eventually([&] {
      if (vt != nullptr) vt->Advance(10);
      return s->GetState() == state;
    }, 10000);
  }

  // Takes a socket for the host and asks for a connection, to the peer's port unless another is
  // given. It does not wait: the caller polls for the state it expects.
  CVSocket* Open(const char* host, Watch* w, testsupport::VirtualTime* vt = nullptr, int port = -1) {
    CVSocket* s = nullptr;
    EXPECT_EQ(man->GetSocket(s, host), 1);
    s->SetEventCallback(0, w, &Watch::OnEvent);
    s->Connect(host, port < 0 ? peer.Port() : port);
    // Signalled after Connect, so that the request is already in place when the event is seen.
    CVEventGroup::SetEvent(CVEventGroup::kSocket);
    (void)vt;
    return s;
  }

  static bool WaitingOrReadable(CVSocket* s) {
    int state = s->GetState();
    return state == CVSocket::kWaitData || state == CVSocket::kReadable;
  }

  // Sends a GET and collects the answer until the peer closes or a complete
  // ten-byte body arrived.
  std::string Exchange(CVSocket* s, const std::string& extra, testsupport::VirtualTime* vt = nullptr) {
    std::string req = "GET /ten HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
    EXPECT_EQ(s->Send(req.data(), static_cast<int>(req.size())), static_cast<int>(req.size()));
    EXPECT_TRUE(WaitState(s, CVSocket::kSent, vt));
    char buf[4096];
    // -2 means that nothing can be read yet. The call also takes the socket from kSent to waiting
    // for data, which the loop below depends on.
    EXPECT_EQ(s->Recv(buf, sizeof buf), -2);
    // The socket thread may already have seen the answer arrive.
    EXPECT_TRUE(WaitingOrReadable(s)) << s->GetState();
    std::string got;
    for (;;) {
      bool ready = testsupport::Eventually([&] {
        if (vt != nullptr) vt->Advance(10);
        return s->GetState() == CVSocket::kReadable;
      }, 5000);
      if (!ready) break;
      int n = s->Recv(buf, sizeof buf);
      // A readable socket may still have nothing to give; that is no error, so the loop waits
      // again.
      if (n == -2) continue;
      if (n <= 0) {
        EXPECT_EQ(s->GetState(), CVSocket::kRecvFailed);
        break;
      }
      EXPECT_TRUE(WaitingOrReadable(s)) << s->GetState();
      got.append(buf, static_cast<size_t>(n));
      // A kept-alive peer does not close, so the end is found by the body itself. It is compared
      // at the end of all the text so far, because it may arrive in pieces; the size test keeps
      // the subtraction from wrapping.
      if (got.size() >= 10 && got.compare(got.size() - 10, 10, "0123456789") == 0) break;
    }
    return got;
  }

  peer_http::HttpPeer peer;
  CVSocketMan* man = nullptr;
};

TEST_F(SocketTest, ExchangeThroughTheResolverUntilThePeerCloses) {
  Watch w;
  CVSocket* s = Open("peer.test", &w);
  ASSERT_TRUE(WaitState(s, CVSocket::kConnected));
  char buf[16];
  EXPECT_EQ(s->Recv(buf, sizeof buf), -2);  // nothing to read yet
  // The early Recv moved the state on, so it is put back before the request is sent.
  s->SetState(CVSocket::kConnected);
  std::string got = Exchange(s, "");
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(got.find("0123456789"), std::string::npos);
  // The peer closes after its answer.
  ASSERT_TRUE(WaitState(s, CVSocket::kReadable) || s->GetState() == CVSocket::kWaitData);
  ASSERT_TRUE(testsupport::Eventually([&] {
    // The close is noticed by reading, so the loop must go on calling Recv until the state turns
    // to failed.
    if (s->GetState() == CVSocket::kReadable) s->Recv(buf, sizeof buf);
    return s->GetState() == CVSocket::kRecvFailed;
  }));
  EXPECT_GT(w.seen.load(), 2);
  EXPECT_EQ(man->ReleaseSocket(s), 1);
}

TEST_F(SocketTest, RefusedPortEndsInError) {
  Watch w;
  CVSocket* s = Open("127.0.0.1", &w, nullptr, peer_http::HttpPeer::ClosedPort());
  EXPECT_TRUE(WaitState(s, CVSocket::kError));
  EXPECT_GE(w.seen.load(), 1);
}

TEST_F(SocketTest, UnresolvedHostTimesOutAtHalfTheTimeout) {
  testsupport::VirtualTime vt;
  Watch w;
  CVSocket* s = Open("fail.test", &w);
  // The socket thread may be in its paced sleep, which only moving time ends.
  ASSERT_TRUE(testsupport::Eventually([&] {
    if (s->GetState() == CVSocket::kResolving) return true;
    vt.Advance(10);
    return false;
  }));
  // After 4.9 s the socket must still be resolving; WaitState below then moves the clock in 10 ms
  // steps to the time-out.
  vt.Advance(4900);
  // Makes sure that the resolver was really asked, so the time-out belongs to a failed lookup and
  // not to one that never began.
  ASSERT_TRUE(testsupport::Eventually([&] { return g_lookups.load() >= 1; }));
  EXPECT_EQ(s->GetState(), CVSocket::kResolving);
  EXPECT_TRUE(WaitState(s, CVSocket::kResolveTimeout, &vt));
  EXPECT_EQ(w.seen.load(), 1);
  delete man;  // before the clock turns real again
  man = nullptr;
}

TEST_F(SocketTest, KeptAliveConnectionIsReusedAndClosedWhenIdle) {
  testsupport::VirtualTime vt;
  Watch w;
  CVSocket* s = Open("127.0.0.1", &w);
  ASSERT_TRUE(WaitState(s, CVSocket::kConnected, &vt));
  std::string got = Exchange(s, "Connection: keep-alive\r\n", &vt);
  ASSERT_NE(got.find("0123456789"), std::string::npos);
  // The caller marks the connection as reusable before it gives the socket back; the manager then
  // keeps it open.
  s->SetState(CVSocket::kKeepAlive);
  CVSocket* kept = s;
  man->ReleaseSocket(s);

  CVSocket* other = nullptr;
  man->GetSocket(other, "localhost");
  // Connections are matched by the host name as given, so "localhost" does not get the socket
  // opened for 127.0.0.1.
  EXPECT_NE(other, kept);
  man->ReleaseSocket(other);

  CVSocket* again = Open("127.0.0.1", &w, &vt);
  ASSERT_EQ(again, kept);
  ASSERT_TRUE(WaitState(again, CVSocket::kConnected, &vt));
  got = Exchange(again, "Connection: keep-alive\r\n", &vt);
  EXPECT_NE(got.find("0123456789"), std::string::npos);
  // The peer saw one connection for two exchanges, which shows that the socket was reused and not
  // just the object.
  EXPECT_EQ(peer.ConnectionsAccepted(), 1);

  again->SetState(CVSocket::kKeepAlive);
  man->ReleaseSocket(again);
  vt.Advance(54000);
  EXPECT_TRUE(testsupport::Eventually([&] { return kept->GetDescriptor() >= 0; }));
  // 54 s of idling left the connection open; these 2 s more take it past the limit, and the
  // descriptor is closed.
  vt.Advance(2000);
  EXPECT_TRUE(WaitState(kept, CVSocket::kNone, &vt));
  EXPECT_LT(kept->GetDescriptor(), 0);
  delete man;
  man = nullptr;
}

// Three kept-alive connections with nothing to do: the thread waits in poll
// for what would change them (a connected socket is always writable) and
// makes one pass per 100 ms of clock time for its time-outs.
TEST_F(SocketTest, IdleKeptAliveSocketsCostTenPassesASecond) {
  testsupport::VirtualTime vt;
  Watch w;
  std::vector<CVSocket*> kept;
  for (int i = 0; i < 3; ++i) {
    CVSocket* s = Open("127.0.0.1", &w);
    ASSERT_TRUE(WaitState(s, CVSocket::kConnected, &vt));
    s->SetState(CVSocket::kKeepAlive);
    kept.push_back(s);
  }
  const unsigned before = man->GetPassCount();
  // 100 steps of 10 ms make one second of clock time, which should give about ten passes; the
  // bound of 12 leaves room for two more.
  for (int t = 0; t < 1000; t += 10) {
    vt.Advance(10);
    // The condition is never true, so this is simply a short real pause.
    testsupport::Eventually([] { return false; }, 2);  // lets the thread run
  }
  // Without a single pass the upper bound would hold for a thread that does nothing.
  ASSERT_TRUE(testsupport::Eventually([&] { return man->GetPassCount() > before; }));
  const unsigned passes = man->GetPassCount() - before;
  EXPECT_LE(passes, 12u);
  for (CVSocket* s : kept) {
    EXPECT_EQ(s->GetState(), CVSocket::kKeepAlive);
    EXPECT_GE(s->GetDescriptor(), 0);
  }
  delete man;  // before the clock turns real again
  man = nullptr;
}

TEST_F(SocketTest, DescriptorsAbove1024AreServed) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < 1400) GTEST_SKIP() << "descriptor limit too low";
  rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  // The system hands out the lowest free descriptor, so filling the table up to 1100 pushes the
  // next socket past 1024, the usual size of the set that select can handle.
  std::vector<int> filler;
  while (filler.empty() || filler.back() < 1100) filler.push_back(dup(0));
  Watch w;
  CVSocket* s = Open("127.0.0.1", &w);
  ASSERT_TRUE(WaitState(s, CVSocket::kConnected));
  EXPECT_GE(s->GetDescriptor(), 1024);
  std::string got = Exchange(s, "");
  EXPECT_NE(got.find("0123456789"), std::string::npos);
  for (int fd : filler) close(fd);
}

TEST_F(SocketTest, TableHoldsAtMostItsCapacity) {
  ASSERT_EQ(man->SetMaxSockets(2), 1);
  CVSocket* a = nullptr;
  CVSocket* b = nullptr;
  CVSocket* c = nullptr;
  man->GetSocket(a, "h");
  man->GetSocket(b, "h");
  EXPECT_EQ(man->GetSocketCount(), 2);
  // Both calls name the same host, but a is still in use, so it cannot be handed out twice.
  EXPECT_NE(a, b);
  man->GetSocket(c, "h");  // handed out, never served
  EXPECT_EQ(man->GetSocketCount(), 2);
  // Zero says that the socket is not in the table. The manager does not own it, so the test
  // deletes it.
  EXPECT_EQ(man->ReleaseSocket(c), 0);
  VDelete(c);
  // Removing takes the socket out of the table and leaves its deletion to the caller, while b
  // stays with the manager.
  EXPECT_EQ(man->RemoveSocket(a), 1);
  EXPECT_EQ(man->GetSocketCount(), 1);
  VDelete(a);
  EXPECT_EQ(man->GetNetState(), 2);
}

}  // namespace
