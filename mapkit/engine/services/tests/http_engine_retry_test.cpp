// The engine's requests whose answer the client asks again after a drop: a
// plain answer cut after some of its body and answered whole on the repeat.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/engine/services/http/HttpEngine.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/tests/engine_await.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace engineretrytest {
namespace {

using peer_http::Answer;
using peer_http::HttpPeer;

struct Seen {
  int event;
  unsigned result;
  std::string data;
  int total;
};

class Events : public Delegate {
 public:
  int OnHttpEngineEvent(int event, CHttpReqProtocol* r, unsigned int id) override {
    Seen s{event, r->m_nResult, {}, 0};
    unsigned char* data = nullptr;
    int len = 0;
    r->GetResponseData(&data, &len);
    if (data != nullptr) s.data.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    r->GetTotalSize(s.total);
    std::lock_guard<std::mutex> g(mu_);
    seen_.emplace_back(id, s);
    return 0;
  }
  std::vector<Seen> Of(unsigned id) {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Seen> out;
    for (const auto& [at, s] : seen_) {
      if (at == id) out.push_back(s);
    }
    return out;
  }
  bool Ended(unsigned id) {
    for (const Seen& s : Of(id)) {
      if (s.event == 1060 || s.event == 1061 || s.event == 1063) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<unsigned, Seen>> seen_;
};

// How a request and its answer are shaped, and where the answer is cut.
struct Shape {
  const char* name;
  bool post = false;
  bool stream = false;
  bool range = false;
  bool gzip = false;
  bool chunked = false;
  int64_t cutAfter = -1;      // body bytes on the wire before the close; -1: none
  int cuts = 1;               // how many answers are cut
  int64_t cutRangeStart = -1; // only the part starting there
};

// What a request ended with: every event in order, the streamed chunks
// joined, and how many requests the service saw.
struct Outcome {
  std::vector<Seen> events;
  std::string streamed;
  size_t requests = 0;
  int endings = 0;
};

// The request ended once, with 1061 carrying the client's data error and no body.
void ExpectEndedWithADataError(const Outcome& o) {
  ASSERT_FALSE(o.events.empty());
  EXPECT_EQ(o.endings, 1);
  EXPECT_EQ(o.events.back().event, 1061);
  EXPECT_EQ(o.events.back().result, 1006u);
  EXPECT_TRUE(o.events.back().data.empty());
}

class EngineRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    CVHttpClient::StartNetwork();
    CVComRegistry::Register(kHttpEngineLibName, &CHttpEngine::CreateInstance);
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kHttpEngineLibName, kHttpEngineInterface, &out), VI_S_OK);
    engine = static_cast<IVHttpEngineInterface*>(out);
    engine->AddDelegate(&events);
  }
  void TearDown() override {
    if (engine) engine->Release();
    peer.Stop();
  }

  bool Await(const std::function<bool()>& pred) { return enginetest_support::AwaitClients(time, pred); }

  Outcome Run(const Shape& s, const std::string& body, const Answer& base = Answer()) {
    Outcome o;
    Answer a = base;
    if (a.body.empty()) a.body = body;
    a.ranges = s.range;
    a.gzip = s.gzip;
    a.chunked = s.chunked;
    a.dropAfter = s.cutAfter;
    a.dropTimes = s.cuts;
    a.dropRangeStart = s.cutRangeStart;
    const std::string target = "/answer" + std::to_string(next++);
    peer.Set(target, a);
    CHttpReqProtocol r;
    r.m_nReqType = s.post ? 2 : 1;
    r.m_strUrl = peer.Url(target).c_str();
    r.m_bStream = s.stream ? 1 : 0;
    r.m_bSupportRange = s.range ? 1 : 0;
    r.m_bUseServerProxy = 0;
    r.m_bUseGzip = s.gzip ? 1 : 0;
    const int borrowed = CVHttpClientPool::GetUseCount();
    const size_t before = peer.RequestCount();
    unsigned id = 0;
    EXPECT_EQ(engine->Request(r, &id), 1);
    if (id == 0) return o;
    EXPECT_TRUE(Await([&] { return events.Ended(id); }));
    // Its client back in the pool, the job can report nothing more.
    EXPECT_TRUE(Await([&] { return CVHttpClientPool::GetUseCount() == borrowed; }));
    EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
    o.events = events.Of(id);
    for (const Seen& e : o.events) {
      if (e.event == 1062) o.streamed += e.data;
      if (e.event != 1062) ++o.endings;
    }
    o.requests = peer.RequestCount() - before;
    return o;
  }

  testsupport::VirtualTime time;
  HttpPeer peer;
  IVHttpEngineInterface* engine = nullptr;
  Events events;
  int next = 0;
};

// A gathered answer cut once and answered whole is reported as that answer
// alone: a GET cut after 1, half and all but one of its bytes, a POST (plain
// even on a client with ranges on), a chunked and a gzip answer.
TEST_F(EngineRetryTest, GatheredAnswerCutOnceIsReportedAsTheRetryAlone) {
  const std::string body = HttpPeer::Pattern(200003, 11);
  const int64_t size = static_cast<int64_t>(body.size());
  const int64_t zipped = static_cast<int64_t>(HttpPeer::Gzip(body).size());
  Shape cases[] = {
      {"K=1", false, false, false, false, false, 1},
      {"K=half", false, false, false, false, false, size / 2},
      {"K=all but one", false, false, false, false, false, size - 1},
      {"post, K=half", true, false, false, false, false, size / 2},
      {"chunked, K=half", false, false, false, false, true, size / 2},
      {"gzip, K=half", false, false, false, true, false, zipped / 2},
  };
  for (const Shape& s : cases) {
    SCOPED_TRACE(s.name);
    const Outcome o = Run(s, body);
    ASSERT_EQ(o.events.size(), 1u);
    const Seen& e = o.events[0];
    EXPECT_EQ(e.event, 1063);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.data.size(), body.size());
    EXPECT_TRUE(e.data == body);
    if (!s.gzip) { EXPECT_EQ(e.total, size); }
    EXPECT_EQ(o.requests, 2u);
  }
}

// Streamed chunks cannot be taken back: once some of a cut answer went to
// the delegates, the repeat ends the request with a data error, and no byte
// reaches them twice.
TEST_F(EngineRetryTest, StreamedAnswerCutAfterChunksWentOutFailsOnce) {
  const std::string body = HttpPeer::Pattern(200003, 12);
  const int64_t size = static_cast<int64_t>(body.size());
  for (int64_t k : {int64_t{1}, size / 2, size - 1}) {
    SCOPED_TRACE("K=" + std::to_string(k));
    Shape s{"streamed"};
    s.stream = true;
    s.cutAfter = k;
    const Outcome o = Run(s, body);
    ASSERT_NO_FATAL_FAILURE(ExpectEndedWithADataError(o));
    for (const Seen& e : o.events) EXPECT_NE(e.event, 1063);
    EXPECT_LE(o.streamed.size(), body.size());
    EXPECT_EQ(o.streamed.size(), static_cast<size_t>(k));
    EXPECT_TRUE(o.streamed == body.substr(0, static_cast<size_t>(k)));
  }
}

// Where nothing of the cut answer went out, the repeat streams on: a gzip
// answer (its chunks are never streamed), a cut before any body byte, and a
// followed redirect, whose 302 page was streamed before the target's answer.
TEST_F(EngineRetryTest, StreamedRequestWithNothingHandedOnEndsWithTheAnswerOnce) {
  const std::string body = HttpPeer::Pattern(200003, 13);
  const int64_t zipped = static_cast<int64_t>(HttpPeer::Gzip(body).size());
  {
    SCOPED_TRACE("gzip, K=half");
    Shape s{"gzip"};
    s.stream = true;
    s.gzip = true;
    s.cutAfter = zipped / 2;
    const Outcome o = Run(s, body);
    ASSERT_EQ(o.events.size(), 1u);
    EXPECT_EQ(o.events[0].event, 1063);
    EXPECT_EQ(o.events[0].result, 0u);
    EXPECT_EQ(o.events[0].data.size(), body.size());
    EXPECT_TRUE(o.events[0].data == body);
    EXPECT_EQ(o.requests, 2u);
  }
  {
    SCOPED_TRACE("K=0");
    Shape s{"head only"};
    s.stream = true;
    s.cutAfter = 0;
    const Outcome o = Run(s, body);
    ASSERT_FALSE(o.events.empty());
    EXPECT_EQ(o.endings, 1);
    EXPECT_EQ(o.events.back().event, 1063);
    EXPECT_EQ(o.streamed.size() + o.events.back().data.size(), body.size());
    EXPECT_TRUE(o.streamed + o.events.back().data == body);
    EXPECT_EQ(o.requests, 2u);
  }
  {
    SCOPED_TRACE("302 followed");
    Answer target;
    target.body = body;
    peer.Set("/target", target);
    Answer moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.headers = {{"Location", peer.Url("/target")}};
    moved.body = "see there";
    Shape s{"redirect"};
    s.stream = true;
    const Outcome o = Run(s, "", moved);
    ASSERT_FALSE(o.events.empty());
    EXPECT_EQ(o.endings, 1);
    EXPECT_EQ(o.events.back().event, 1063);
    EXPECT_TRUE(o.streamed + o.events.back().data == "see there" + body);
    EXPECT_EQ(o.requests, 2u);
  }
}

// In range mode a cut part is asked again from where it stopped and nothing
// comes twice: gathered or streamed, the body reads whole.
TEST_F(EngineRetryTest, RangeDownloadWithACutPartReadsWhole) {
  const std::string body = HttpPeer::Pattern(700000, 14);
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "gathered");
    Shape s{"ranges"};
    s.stream = stream;
    s.range = true;
    s.cutAfter = 1000;
    s.cutRangeStart = 204800;
    const Outcome o = Run(s, body);
    ASSERT_FALSE(o.events.empty());
    EXPECT_EQ(o.endings, 1);
    EXPECT_EQ(o.events.back().event, 1063);
    EXPECT_EQ(o.events.back().result, 0u);
    const std::string got = o.streamed + o.events.back().data;
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
    EXPECT_GE(o.requests, 5u);  // four parts and the one asked again
  }
}

// Every answer cut: the request still fails with the client's data error.
// Without chunks handed on the client's own retry limit ends it (the first
// request and ten more); a streamed answer ends at its first repeat.
TEST_F(EngineRetryTest, EveryAnswerCutStillFailsWithADataError) {
  const std::string body = HttpPeer::Pattern(200003, 15);
  const int64_t half = static_cast<int64_t>(body.size()) / 2;
  const struct {
    const char* name;
    bool stream;
    int64_t cutAfter;
    size_t requests;  // 0: not checked (the repeat may end before it is sent)
  } cases[] = {
      {"gathered, K=half", false, half, 11},
      {"gathered, K=0", false, 0, 11},
      {"streamed, K=0", true, 0, 11},
      {"streamed, K=half", true, half, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shape s{c.name};
    s.stream = c.stream;
    s.cutAfter = c.cutAfter;
    s.cuts = 1000000;
    const Outcome o = Run(s, body);
    ASSERT_NO_FATAL_FAILURE(ExpectEndedWithADataError(o));
    EXPECT_TRUE(o.streamed == body.substr(0, o.streamed.size()));
    if (c.stream) { EXPECT_EQ(o.streamed.size(), static_cast<size_t>(c.cutAfter)); }
    if (c.requests) { EXPECT_EQ(o.requests, c.requests); }
  }
}

}  // namespace
}  // namespace engineretrytest
