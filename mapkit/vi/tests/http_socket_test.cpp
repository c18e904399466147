/*
 * Runs CVHttpSocket records against a local HTTP peer and checks the states they report, how
 * cancelling ends them and what reaches the peer. A record gets its callback first, is then
 * registered, is given a request with SubmitRequest and starts when a key is queued. The exchange
 * goes on in the background, so the tests poll with Eventually before they check, and the data
 * shared with callbacks sits behind a mutex or an atomic. The last test goes through CVHttpClient
 * and looks at the headers that the peer received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/http/VHttpGet.h"
#include "mapkit/vi/com/http/VHttpSocket.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

struct States {
  static void OnState(void* user, CVHttpSocket* record, int flag) {
    // A call with flag 0 reports no state; SubmitThenCancel further down uses such calls as its
    // step in a pass.
    if (flag == 0) return;
    auto* self = static_cast<States*>(user);
    {
      // The lock ends before the Cancel below. The mutex is not recursive, so a report made from
      // inside Cancel would otherwise block on it.
      std::lock_guard<std::mutex> g(self->mu);
      self->seen.push_back(record->GetState());
    }
    // As the client does when it ends a request from inside a report.
    if (record->GetState() == self->cancelAt) record->Cancel(CVHttpSocket::CancelKey());
  }
  // Returns a copy taken under the lock, so the caller can go through it while new reports come
  // in.
  std::vector<int> Seen() {
    std::lock_guard<std::mutex> g(mu);
    return seen;
  }
  bool Has(int s) {
    auto v = Seen();
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  std::mutex mu;
  std::vector<int> seen;
  // Matches no reported state, so nothing is cancelled unless a test sets it.
  int cancelAt = -1;
};

TEST(HttpSocketTest, KeyQueueKeepsOneRequestKey) {
  CVHttpSocket r;
  r.Enqueue("http://a/1");
  r.Enqueue("http://a/2");
  // The second request key is not added while one is waiting.
  EXPECT_EQ(r.GetQueueSize(), 1);
  CVHttpSocket c;
  c.Enqueue(CVHttpSocket::CancelKey());
  c.Enqueue("http://a/1");
  c.Enqueue("http://a/2");
  // Behind a cancel key both request keys are kept, which makes three.
  EXPECT_EQ(c.GetQueueSize(), 3);
  c.Cancel("k");
  // Cancel replaces the three waiting keys, leaving one in the queue.
  EXPECT_EQ(c.GetQueueSize(), 1);
  EXPECT_TRUE(c.IsCancelled());
  EXPECT_FALSE(c.IsBusy());
  CVHttpGet empty;
  EXPECT_FALSE(c.SubmitRequest(&empty));  // no target
}

class HttpSocketPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    CVHttpClient::StartNetwork();
  }
  // The record reports to st, set before it was registered.
  std::vector<int> Run(CVHttpSocket& r, States* st, const std::string& target, const char* range) {
    {
      std::lock_guard<std::mutex> g(st->mu);
      // A record may run several exchanges, so the list is emptied to hold the states of this one.
      st->seen.clear();
    }
    CVHttpGet get;
    get.SetUrl(peer.Url(target).c_str());
    if (range != nullptr) get.SetHeader("Range", range);
    EXPECT_TRUE(r.SubmitRequest(&get));
    EXPECT_TRUE(r.IsBusy());
    // SubmitRequest only prepares the request; the queued key sets it going.
    r.Enqueue("go");
    EXPECT_TRUE(testsupport::Eventually([&] {
      // Read once, so both comparisons look at the same state. Values from 100 up count as a
      // failed end, as kRangeUnsupported does in the test below.
      int s = r.GetState();
      return s == CVHttpSocket::kComplete || s >= 100;
    }));
    return st->Seen();
  }
  peer_http::HttpPeer peer;
};

TEST_F(HttpSocketPeerTest, StatesOfAnExchangeAndOfAnIgnoredRange) {
  peer_http::Answer a;
  a.body = std::string(60000, 'b');
  peer.Set("/f", a);
  // The peer now ignores the Range header and sends the full body.
  a.ranges = false;
  peer.Set("/norange", a);
  CVHttpSocket r;
  States st;
  r.SetCallback(&States::OnState, &st);
  ASSERT_TRUE(r.Register());

  std::vector<int> seen = Run(r, &st, "/f", nullptr);
  ASSERT_GE(seen.size(), 5u);
  // Status line, head and the first body bytes arrive in one block.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 4), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(seen.back(), CVHttpSocket::kComplete);
  EXPECT_EQ(r.GetResponse().m_nReceived, 60000);
  // This count includes the head, so it must exceed the 60000 body bytes.
  EXPECT_GT(r.m_nBytesReceived.load(), 60000);

  seen = Run(r, &st, "/f", "bytes=0-99");
  EXPECT_EQ(seen.back(), CVHttpSocket::kComplete);
  EXPECT_EQ(r.GetResponse().m_nStatus, 206);

  seen = Run(r, &st, "/norange", "bytes=0-99");
  EXPECT_EQ(seen.back(), CVHttpSocket::kRangeUnsupported);
  // The exchange has to stop before state 5, so no body of the wrong range is reported.
  for (int s : {5, 6, 7}) EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << s;
}

// Status line, head and body bytes arrive in one block; a cancel from
// inside the status-line or head report ends the block's reports there.
TEST_F(HttpSocketPeerTest, NothingIsReportedAfterACancelInsideABlock) {
  peer_http::Answer a;
  a.body = std::string(60000, 'c');
  peer.Set("/f", a);
  for (int at : {CVHttpSocket::kStatusLine, CVHttpSocket::kHeadDone}) {
    SCOPED_TRACE(at);
    CVHttpSocket r;
    States st;
    st.cancelAt = at;
    r.SetCallback(&States::OnState, &st);
    ASSERT_TRUE(r.Register());
    CVHttpClient::StartNetwork();  // the last record of the round before ended the manager
    CVHttpGet get;
    get.SetUrl(peer.Url("/f").c_str());
    ASSERT_TRUE(r.SubmitRequest(&get));
    // The wait below also asks for the report at which the cancel happens, since an idle state
    // alone could be seen before the exchange has begun.
    r.Enqueue("go");
    // The cancel key closes the connection and brings the record back to 0.
    ASSERT_TRUE(testsupport::Eventually([&] { return st.Has(at) && r.GetState() == CVHttpSocket::kIdle; }));
    EXPECT_EQ(r.GetSocketState(), 0);
    // The list must end with the state in which the cancel was made, although the rest of the
    // block had already arrived.
    std::vector<int> want = {CVHttpSocket::kConnected, CVHttpSocket::kStatusLine};
    if (at == CVHttpSocket::kHeadDone) want.push_back(CVHttpSocket::kHeadDone);
    EXPECT_EQ(st.Seen(), want);
  }
}

TEST_F(HttpSocketPeerTest, CancelKeyClosesTheConnection) {
  peer_http::Answer a;
  // The peer sends the head and then holds the body back, which keeps the connection open for the
  // cancel.
  a.stall = true;
  a.body = "never";
  peer.Set("/stall", a);
  CVHttpSocket r;
  States st;
  r.SetCallback(&States::OnState, &st);
  ASSERT_TRUE(r.Register());
  CVHttpGet get;
  get.SetUrl(peer.Url("/stall").c_str());
  ASSERT_TRUE(r.SubmitRequest(&get));
  r.Enqueue("go");
  ASSERT_TRUE(testsupport::Eventually([&] { return st.Has(CVHttpSocket::kHeadDone); }));
  // Shows that there is an open connection to close; otherwise the 0 below would prove nothing.
  EXPECT_NE(r.GetSocketState(), 0);
  r.Enqueue(CVHttpSocket::CancelKey());
  ASSERT_TRUE(testsupport::Eventually([&] { return r.GetState() == CVHttpSocket::kIdle; }));
  EXPECT_EQ(r.GetSocketState(), 0);
  peer.Stop();
}

TEST_F(HttpSocketPeerTest, CancelledRecordIgnoresItsOldConnection) {
  peer_http::Answer a;
  a.stall = true;
  a.body = "never";
  peer.Set("/stall", a);
  CVHttpSocket r;
  States st;
  r.SetCallback(&States::OnState, &st);
  ASSERT_TRUE(r.Register());
  CVHttpGet get;
  get.SetUrl(peer.Url("/stall").c_str());
  ASSERT_TRUE(r.SubmitRequest(&get));
  r.Enqueue("go");
  ASSERT_TRUE(testsupport::Eventually([&] { return st.Has(CVHttpSocket::kHeadDone); }));
  // A direct call frees the record at once, but unlike the queued cancel key it leaves the
  // connection open.
  r.Cancel(CVString());
  EXPECT_FALSE(r.IsBusy());
  peer.Stop();  // the old connection now reports the close
  // Waits until the socket has noticed the close; checking earlier could miss a wrongly reported
  // receive error.
  ASSERT_TRUE(testsupport::Eventually([&] { return r.GetSocketState() == CVSocket::kReadable; }));
  EXPECT_FALSE(st.Has(CVHttpSocket::kRecvError));
  EXPECT_EQ(r.GetState(), CVHttpSocket::kHeadDone);
}

// The client submits from its step at the start of a pass; a caller's
// cancel that comes before the record's turn leaves no request to start.
TEST_F(HttpSocketPeerTest, RequestCancelledBeforeItsStartNeverConnects) {
  peer_http::Answer a;
  a.body = "never asked";
  peer.Set("/f", a);
  struct SubmitThenCancel {
    static void OnState(void* user, CVHttpSocket* record, int flag) {
      auto* self = static_cast<SubmitThenCancel*>(user);
      if (flag != 0 || self->done) return;
      CVHttpGet get;
      get.SetUrl(self->url.c_str());
      EXPECT_TRUE(record->SubmitRequest(&get));
      record->Cancel(CVString());
      // Set last, so the waiting test knows that both the submit and the cancel are through.
      self->done = true;
    }
    std::string url;
    std::atomic<bool> done{false};
  } step;
  step.url = peer.Url("/f");
  CVHttpSocket r;
  r.SetCallback(&SubmitThenCancel::OnState, &step);
  ASSERT_TRUE(r.Register());
  r.Enqueue("go");
  ASSERT_TRUE(testsupport::Eventually([&] { return step.done.load(); }));
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  ASSERT_NE(man, nullptr);
  // done is set in the middle of a pass, and the record's own turn may still follow in it. Without
  // this wait the checks could run too early and pass by luck.
  man->WaitPassInProgress();
  EXPECT_EQ(r.GetState(), CVHttpSocket::kIdle);
  EXPECT_EQ(r.GetSocketState(), 0);
  EXPECT_EQ(peer.ConnectionsAccepted(), 0);
}

TEST_F(HttpSocketPeerTest, RegisteringBeyond256SocketsFails) {
  CVHttpSocket first;
  ASSERT_TRUE(first.Register());
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  ASSERT_NE(man, nullptr);
  // The registered record already takes a place, so plain sockets fill up the rest until 256 are
  // in use.
  while (man->GetSocketCount() < 256) {
    CVSocket* s = nullptr;
    ASSERT_EQ(man->GetSocket(s, "h"), 1);
  }
  CVHttpSocket extra;
  EXPECT_FALSE(extra.Register());
}

TEST_F(HttpSocketPeerTest, ClientHeadersReachThePeer) {
  peer_http::Answer a;
  a.body = "0123456789abcdef";
  peer.Set("/h", a);
  struct Case {
    int records;
    const char* callerRange;
    const char* wantRange;
    const char* wantBody;
  } cases[] = {
      {1, "bytes=5-9", "bytes=5-9", "56789"},          // plain mode keeps the caller's range
      {3, "bytes=5-", "bytes=5-204804", "56789abcdef"}, // range mode asks for its block
  };
  for (const Case& c : cases) {
    struct Obs : CVHttpEventObserver {
      int Update(CVHttpClient*, int id, void* data, int len, void*) override {
        // Data may come in several calls, so it is appended, under the lock that the test takes to
        // read it.
        std::lock_guard<std::mutex> g(mu);
        if (id == kHttpData) body.append(static_cast<char*>(data), static_cast<size_t>(len));
        if (id == kHttpFinished) done = true;
        return 0;
      }
      std::mutex mu;
      std::string body;
      bool done = false;
    } obs;
    // Declared after its observer and so destroyed before it, which keeps the observer alive as
    // long as the client.
    CVHttpClient client;
    // In range mode the block size sets the end of the range: 5 + 204800 - 1 = 204804. The peer's
    // 16 bytes end sooner, so the body is the 11 bytes from offset 5.
    ASSERT_TRUE(client.CreateSockets(c.records, 204800));
    client.AttachHttpEventObserver(&obs);
    client.AddHeader("User-Agent", "Tester");
    client.AddHeader("Range", c.callerRange);
    client.SetUseGzip(true);
    // The peer keeps the requests of earlier rounds, so the old count is the index of this round's
    // first request.
    size_t before = peer.RequestCount();
    ASSERT_EQ(client.RequestGet(peer.Url("/h").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] {
      std::lock_guard<std::mutex> g(obs.mu);
      return obs.done;
    }));
    auto req = peer.Requests()[before];
    EXPECT_EQ(req.Header("user-agent"), "Tester");
    EXPECT_EQ(req.Header("range"), c.wantRange);
    EXPECT_EQ(req.Header("accept-encoding"), "gzip");
    EXPECT_EQ(req.Header("host"), "127.0.0.1:" + std::to_string(peer.Port()));
    std::lock_guard<std::mutex> g(obs.mu);
    EXPECT_EQ(obs.body, c.wantBody);
  }
}

}  // namespace
