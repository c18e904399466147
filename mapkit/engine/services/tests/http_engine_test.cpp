/*
 * Runs the HTTP engine against a local map-data service on a virtual clock and checks which events
 * its delegates receive. A test registers an answer under a name, which the request picks with its
 * qt parameter, sends the request, waits for the recorder to see an event, then compares the
 * event, the requests the service saw and the number of pooled clients on loan. Event 1062 carries
 * part of a body, 1063 ends a request well, 1060 and 1061 end it with an error code, and 1064
 * reports a redirect while the job lives on. A second fixture pins down which pooled client a
 * request will use, so that tests can feed client events straight into the engine.
 */
#include <gtest/gtest.h>

#include <netdb.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/services/http/HttpEngine.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/tests/engine_await.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace enginetest {
namespace {

using peer_http::Answer;
using peer_http::HttpPeer;
using peer_mapdata::MapDataPeer;
using peer_mapdata::ServiceRequest;

// Gives the digest as lowercase or uppercase text exactly as the library writes it; 33 bytes hold
// the 32 hex digits and the terminator.
std::string Md5(const std::string& s) {
  char hex[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
  return hex;
}

// Sizes the buffer for the worst case, since one UTF-16 unit needs at most 3 bytes in UTF-8, plus
// one for a terminator. The string is then cut to the length the converter returns; zero or a
// negative result gives an empty string.
std::string U8(const CVString& s) {
  std::string out(static_cast<size_t>(s.GetLength()) * 3 + 1, '\0');
  const int n = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A snapshot of the request as it stood during the callback, so tests can compare it later without
// touching the engine's own request object.
struct Event {
  int event;
  unsigned id;
  unsigned result;
  std::string data;
  std::string redirect;
  int total;
  int timeout;
  int tag;
};

// Collects events under a lock, so a test can poll while the engine reports. It must outlive the
// engine's use of it, because the engine is handed its plain address.
class Recorder : public Delegate {
 public:
  int OnHttpEngineEvent(int event, CHttpReqProtocol* r, unsigned int id) override {
    Event e{event, id, r->m_nResult, {}, {}, 0, r->m_nTimeout, r->m_nTag};
    unsigned char* data = nullptr;
    int len = 0;
    r->GetResponseData(&data, &len);
    // The length is passed explicitly, so zero bytes inside a body survive the copy.
    if (data != nullptr) e.data.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    CVString url;
    if (r->GetRedirectUrl(url)) e.redirect = U8(url);
    r->GetTotalSize(e.total);
    // The hook is copied under the lock but called after it is released. A hook that reads
    // Events() would otherwise block on the same mutex, which is not recursive.
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> g(mu_);
      events_.push_back(e);
      hook = hook_;
    }
    if (hook) hook(event);
    return 0;
  }
  // Returns a copy, so callers can loop over it while further events arrive.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  // Only 1060, 1061 and 1063 count as an end. After 1062 more data may follow, and after 1064 the
  // job is still held, so a test that expects 1064 has to wait in another way.
  bool Ended(unsigned id) {
    for (const Event& e : Events()) {
      if (e.id == id && (e.event == 1060 || e.event == 1061 || e.event == 1063)) return true;
    }
    return false;
  }
  void SetHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> g(mu_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
  std::function<void(int)> hook_;
};

class HttpEngineTest : public ::testing::Test {
 protected:
  // The service must be started first, because its root address is only then available for the
  // endpoint setting and for the URLs that the tests build.
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.client_endpoint_root", peer.Root());
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    CVHttpClient::StartNetwork();
    engine = NewEngine();
    ASSERT_NE(engine, nullptr);
    engine->AddDelegate(&rec);
  }
  // Engines are released before the service stops and before the fixture's recorder is destroyed.
  void TearDown() override {
    if (engine) engine->Release();
    for (IVHttpEngineInterface* e : more) e->Release();
    peer.Stop();
  }

  // Creates the engine through the component registry, as a client of the library would. The
  // caller owns the returned reference: it goes into the more list or is released by the test
  // itself. A failed creation gives null.
  IVHttpEngineInterface* NewEngine() {
    CVComRegistry::Register(kHttpEngineLibName, &CHttpEngine::CreateInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(kHttpEngineLibName, kHttpEngineInterface, &out) != VI_S_OK) return nullptr;
    return static_cast<IVHttpEngineInterface*>(out);
  }

  bool Await(const std::function<bool()>& pred) { return enginetest_support::AwaitClients(time, pred); }
  // Waits while the clock runs on, for the engine's time-outs.
  bool AwaitRunning(const std::function<bool()>& pred) {
    return testsupport::Eventually([&] {
      // Each poll moves the virtual clock on by 200, so a request time-out of 10000 is reached
      // after about 50 polls without waiting that long in real time.
      time.Advance(200);
      return pred();
    }, 60000);
  }

  // Fields not set here keep the request's defaults, among them gzip, server proxy and range
  // support switched on and a time-out of 10000.
  CHttpReqProtocol Get(const std::string& target) {
    CHttpReqProtocol r;
    r.m_nReqType = 1;
    r.m_strUrl = (peer.Root() + target).c_str();
    return r;
  }

  // Takes the request by value, so changes that the engine makes to it do not reach the caller. A
  // refused request fails the test but still returns, with the id left at 0.
  unsigned Send(CHttpReqProtocol r) {
    unsigned id = 0;
    EXPECT_EQ(engine->Request(r, &id), 1);
    return id;
  }

  std::vector<Event> EventsOf(unsigned id) {
    std::vector<Event> out;
    for (const Event& e : rec.Events()) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }

  // The one event of a request (an empty one, and a failure, when not one).
  Event OnlyEvent(unsigned id) {
    const auto events = EventsOf(id);
    EXPECT_EQ(events.size(), 1u);
    return events.size() == 1 ? events[0] : Event{};
  }

  static std::string Gathered(const std::vector<Event>& events) {
    std::string s;
    for (const Event& e : events) s += e.data;
    return s;
  }

  // Declared first so that it is built before the service and the recorder and destroyed after
  // them.
  testsupport::VirtualTime time;
  MapDataPeer peer;
  IVHttpEngineInterface* engine = nullptr;
  std::vector<IVHttpEngineInterface*> more;
  Recorder rec;
};

TEST_F(HttpEngineTest, SignedCityListThroughTheProxyEndsWithTheWholeBody) {
  const std::string body = HttpPeer::Pattern(300000, 9);
  Answer a;
  a.body = body;
  peer.Serve("vOSList", a);
  CVString url;
  {
    CZVDBUrl builder;
    ASSERT_EQ(builder.GetOfflineSearchCityListUrl(url, "3"), 1);
  }
  CHttpReqProtocol r;
  r.m_nReqType = 1;
  r.m_strUrl = url;
  r.m_nTag = 15;
  EXPECT_EQ(r.m_bUseGzip, 1);
  EXPECT_EQ(r.m_bUseServerProxy, 1);
  EXPECT_EQ(r.m_bSupportRange, 1);
  // The count belongs to the whole pool, not to this engine, so tests compare with the value
  // before the request instead of with zero.
  const int borrowed = CVHttpClientPool::GetUseCount();
  const unsigned id = Send(r);
  ASSERT_TRUE(Await([&] { return rec.Ended(id); }));

  const Event e = OnlyEvent(id);
  EXPECT_EQ(e.event, 1063);
  EXPECT_EQ(e.result, 0u);
  EXPECT_EQ(e.tag, 15);
  EXPECT_EQ(e.total, 300000);
  // Comparing digests keeps a failure message to 32 characters instead of printing two bodies of
  // 300,000 bytes.
  EXPECT_EQ(Md5(e.data), Md5(body));
  const auto seen = peer.Requests();
  ASSERT_FALSE(seen.empty());
  // With range support on, one download may reach the service as several requests: 300,000 bytes
  // is more than the 204,800 between range starts in the ranges case below. The signature and
  // proxy form must hold for each of them.
  for (const ServiceRequest& s : seen) {
    EXPECT_EQ(s.proxyLevels, 1);
    EXPECT_EQ(s.rc, "0");
    EXPECT_EQ(s.qt, "vOSList");
    EXPECT_EQ(s.path, "/offline-search/");
    EXPECT_TRUE(s.signatureValid);
    EXPECT_EQ(s.http.Header("accept-encoding"), "gzip");
  }
  // The event arrives before the engine drops the job, so the client's return has to be awaited;
  // after that Cancel finds nothing under this id.
  EXPECT_TRUE(Await([&] { return CVHttpClientPool::GetUseCount() == borrowed; }));
  EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
}

// One table row per kind of answer and request mode. Rows run one after another on the same engine
// and service, so counts are taken as differences from the start of the row.
TEST_F(HttpEngineTest, EventsByAnswer) {
  const std::string body = HttpPeer::Pattern(50000, 3);
  const std::string big = HttpPeer::Pattern(500000, 4);
  Answer plain;
  plain.body = body;
  plain.chunked = true;
  plain.chunkSize = 8192;
  peer.Serve("plain", plain);
  // Copied from the plain answer, so it is chunked as well as compressed.
  Answer zipped = plain;
  zipped.gzip = true;
  peer.Serve("zipped", zipped);
  Answer large;
  large.body = big;
  peer.Serve("large", large);
  Answer missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.body = "gone";
  peer.Serve("missing", missing);
  Answer zippedMissing = missing;
  zippedMissing.gzip = true;
  peer.Serve("zippedmissing", zippedMissing);
  Answer missingRanged = missing;
  missingRanged.ranges = false;
  // The range 0-3/4 matches the four bytes of "gone", so the header looks like a valid partial
  // answer. The 404 must still decide the outcome.
  missingRanged.headers = {{"Content-Range", "bytes 0-3/4"}};
  peer.Serve("missingranged", missingRanged);
  Answer busy;
  busy.status = 500;
  busy.reason = "Busy";
  // Arrives as three chunks of 1000 bytes; none of these bytes may show up in an event.
  busy.body = std::string(3000, 'b');
  busy.chunked = true;
  busy.chunkSize = 1000;
  peer.Serve("busy", busy);
  Answer empty;
  empty.status = 204;
  empty.reason = "No Content";
  peer.Serve("empty", empty);
  // A short body whose length claims more than the engine's cap.
  Answer claims;
  claims.body = "x";
  // The service's own length header is switched off so that the hand-written one is the length the
  // client reads.
  claims.contentLength = false;
  claims.headers = {{"Content-Length", "40000000"}};
  peer.Serve("claims", claims);
  Answer errorPage;
  errorPage.status = 302;
  errorPage.reason = "Found";
  errorPage.headers = {{"Location", "http://error.example/"}};
  peer.Serve("errorpage", errorPage);
  peer.Route("moved", [&](const ServiceRequest&, Answer& a) {
    a.status = 302;
    a.reason = "Found";
    a.headers = {{"Location", peer.Root() + "/t?qt=plain"}};
    // The redirect carries a body of its own, which must not be mixed into the result: the
    // followed case expects only the plain body, and the reported one expects none.
    a.body = "see there";
  });
  // Each answer points to the next n, so no URL repeats and only the redirect limit can stop the
  // chain. Starting at n=0, the service sees n=0 to n=5: the first request and five followed
  // redirects. The sixth 302 ends the job with 1120. The target must carry n, as the lookup throws
  // without it.
  peer.Route("loop", [&](const ServiceRequest& s, Answer& a) {
    a.status = 302;
    a.reason = "Found";
    a.headers = {{"Location", peer.Root() + "/l?qt=loop&n=" + std::to_string(std::stoi(s.params.at("n")) + 1)}};
    a.body = "again";
  });

  const struct Case {
    const char* name;
    const char* target;
    int stream, range, reportRedirects;
    std::vector<int> events;  // in order; 1062 may repeat (at least once when listed)
    unsigned result;          // of the last event
    std::string data;         // gathered over every event
    size_t requests;          // the service saw this many (0: not checked)
  } cases[] = {
      {"stream", "/s?qt=plain", 1, 0, 0, {1062, 1063}, 0, body, 1},
      {"gathered", "/s?qt=plain", 0, 0, 0, {1063}, 0, body, 1},
      {"gzip stream", "/s?qt=zipped", 1, 0, 0, {1063}, 0, body, 1},
      {"500,000 bytes in ranges", "/s?qt=large", 0, 1, 0, {1063}, 0, big, 3},
      {"302 followed", "/s?qt=moved", 0, 0, 0, {1063}, 0, body, 2},
      {"302 reported", "/s?qt=moved", 0, 0, 1, {1064}, 1120, "", 1},
      {"302 loop", "/l?qt=loop&n=0", 0, 0, 0, {1061}, 1120, "", 6},
      {"404", "/s?qt=missing", 0, 0, 0, {1060}, 1021, "", 1},
      // In ranges an error answer is the request's status, as without them.
      {"404 in ranges", "/s?qt=missing", 0, 1, 0, {1060}, 1021, "", 1},
      {"404 in ranges streamed", "/s?qt=missing", 1, 1, 0, {1060}, 1021, "", 1},
      {"gzip 404 in ranges", "/s?qt=zippedmissing", 0, 1, 0, {1060}, 1021, "", 1},
      {"gzip 404 in ranges streamed", "/s?qt=zippedmissing", 1, 1, 0, {1060}, 1021, "", 1},
      {"500 in ranges, chunked", "/s?qt=busy", 0, 1, 0, {1060}, 1021, "", 1},
      {"204 in ranges", "/s?qt=empty", 0, 1, 0, {1060}, 1021, "", 1},
      {"404 with a range, in ranges", "/s?qt=missingranged", 0, 1, 0, {1060}, 1021, "", 1},
      {"204", "/s?qt=empty", 0, 0, 0, {1060}, 1021, "", 1},
      // Past the cap the body cannot be stored, as when gathering refuses it;
      // another data error is the client's.
      {"past the cap", "/s?qt=claims", 0, 0, 0, {1060}, 1020, "", 1},
      {"past the cap streamed", "/s?qt=claims", 1, 0, 0, {1060}, 1020, "", 1},
      {"error page", "/s?qt=errorpage", 0, 0, 0, {1061}, 1006, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The service keeps requests from earlier rows, so this marks where the current row starts.
    const size_t before = peer.Requests().size();
    CHttpReqProtocol r = Get(c.target);
    r.m_bStream = c.stream;
    r.m_bSupportRange = c.range;
    // Range and proxy use default to on, so each row sets them itself; gzip is left at its
    // default.
    r.m_bUseServerProxy = 0;
    r.m_bReportRedirects = c.reportRedirects;
    const int borrowed = CVHttpClientPool::GetUseCount();
    const unsigned id = Send(r);
    ASSERT_NE(id, 0u);
    // Event 1064 does not count as an end, so Ended() would never become true here.
    if (c.events.back() == 1064) {
      ASSERT_TRUE(Await([&] { return !EventsOf(id).empty(); }));
    } else {
      ASSERT_TRUE(Await([&] { return rec.Ended(id); }));
    }
    const auto events = EventsOf(id);
    std::vector<int> kinds;
    for (const Event& e : events) {
      // Folds a run of 1062 into one entry, because the number of body parts depends on how the
      // data arrives. Other repeats are kept: 1062, 1062, 1063 becomes 1062, 1063, while a doubled
      // 1063 stays doubled and fails the comparison.
      if (kinds.empty() || kinds.back() != e.event || e.event != 1062) kinds.push_back(e.event);
      if (e.event == 1062) { EXPECT_EQ(e.result, 1062u); }
    }
    EXPECT_EQ(kinds, c.events);
    EXPECT_EQ(events.back().result, c.result);
    EXPECT_EQ(Gathered(events), c.data);
    const auto seen = peer.Requests();
    if (c.requests) { EXPECT_EQ(seen.size() - before, c.requests); }
    if (std::string(c.name) == "500,000 bytes in ranges") {
      // A set, because the order in which the ranges are requested is not part of the check. Three
      // distinct starts among three requests also mean that no range was fetched twice; the last
      // one covers the remaining 90,400 bytes.
      std::set<int64_t> starts;
      for (size_t i = before; i < seen.size(); ++i) {
        starts.insert(seen[i].http.rangeFirst);
        EXPECT_EQ(seen[i].status, 200);  // answered 206 by the HTTP layer
      }
      EXPECT_EQ(starts, (std::set<int64_t>{0, 204800, 409600}));
      EXPECT_EQ(events.back().total, 500000);
    }
    if (c.reportRedirects) {
      // A reported redirect leaves the job in the engine, so the row cancels it before the next
      // one starts.
      EXPECT_EQ(events.back().redirect, peer.Root() + "/t?qt=plain");
      EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 1);  // the job was kept
    } else {
      // The engine drops an ended job right after its delegates return: its
      // client back in the pool shows that it has.
      EXPECT_TRUE(Await([&] { return CVHttpClientPool::GetUseCount() == borrowed; }));
      EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
    }
  }
}

TEST_F(HttpEngineTest, ADelayPastTheTimeOutEndsWith1014) {
  Answer slow;
  slow.body = "late";
  // Longer than the default time-out of 10000, so the time-out comes first and the body never
  // reaches the delegate.
  slow.delayMs = 15000;
  peer.Serve("slow", slow);
  CHttpReqProtocol r = Get("/s?qt=slow");
  r.m_bSupportRange = 0;
  const unsigned id = Send(r);
  ASSERT_TRUE(AwaitRunning([&] { return rec.Ended(id); }));
  const Event e = OnlyEvent(id);
  EXPECT_EQ(e.event, 1060);
  EXPECT_EQ(e.result, 1014u);
  EXPECT_TRUE(e.data.empty());
  // Let the service's delayed answers go out before it stops.
  for (int i = 0; i < 100; ++i) time.Advance(200);
}

// Has the shape of getaddrinfo and fails at once, leaving the result pointer untouched.
int FailingResolver(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_FAIL; }

TEST_F(HttpEngineTest, AFailingResolverEndsTheJob) {
  _zenmo_vi::CVDNSParser::SetResolveFunction(&FailingResolver, nullptr);
  CHttpReqProtocol r;
  r.m_nReqType = 1;
  r.m_strUrl = "http://nowhere.test/x?qt=plain";
  r.m_bSupportRange = 0;
  const unsigned id = Send(r);
  // The job ends by a time-out here, so the clock has to keep running while the test waits.
  ASSERT_TRUE(AwaitRunning([&] { return rec.Ended(id); }));
  const Event e = OnlyEvent(id);
  // The client reports an unanswered lookup as its resolution time-out.
  EXPECT_EQ(e.event, 1060);
  EXPECT_EQ(e.result, 1016u);
  EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
  // The resolver is set through a static call and so is not tied to this fixture; clearing it lets
  // later tests resolve names normally.
  _zenmo_vi::CVDNSParser::SetResolveFunction(nullptr, nullptr);
}

// The client of the next request: every other idle client is lent out.
class EngineClientTest : public HttpEngineTest {
 protected:
  void SetUp() override {
    HttpEngineTest::SetUp();
    IVInterface* out = nullptr;
    // The test takes its own reference to the client pool; TearDown gives it back after the lent
    // clients have been returned.
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    ASSERT_EQ(CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out), VI_S_OK);
    pool = static_cast<CVHttpClientPool*>(out);
    Answer stall;
    stall.stallHead = true;
    peer.Serve("stall", stall);
  }
  void TearDown() override {
    for (CVHttpClient* c : lent) pool->ReleaseClient(c);
    pool->Release();
    HttpEngineTest::TearDown();
  }
  // Starts a stalled request and answers its client.
  CVHttpClient* StalledJob(unsigned* id) {
    // Clients held from an earlier round go back first. The earlier job must have ended or been
    // cancelled by then, so that its client is idle again too.
    for (CVHttpClient* c : lent) pool->ReleaseClient(c);
    lent.clear();
    const int size = pool->GetSize();
    // Borrows as many clients as the pool holds and then returns the last one. With n clients, n -
    // 1 stay lent, so the only idle client is the one the engine will get, and its address is
    // known to the test.
    for (int i = 0; i < size; ++i) lent.push_back(pool->GetClient());
    CVHttpClient* next = lent.back();
    lent.pop_back();
    pool->ReleaseClient(next);
    CHttpReqProtocol r = Get("/s?qt=stall");
    r.m_bSupportRange = 0;
    const size_t before = peer.Requests().size();
    *id = Send(r);
    // The client reports its connection (1000, a new answer) before it sends:
    // once the service has the request, what a case injects comes after it.
    EXPECT_TRUE(Await([&] { return peer.Requests().size() > before; }));
    return next;
  }
  // Calls the engine's Update directly, as the client would, and returns its result. Module 28
  // marks events that belong to the engine's requests. Delegates run inside the call, so tests can
  // check the events right after it. The data is only lent for that time.
  static int Inject(IVHttpEngineInterface* engine, CVHttpClient* client, int event, unsigned id, const void* data = nullptr,
                    int len = 0, int module = 28) {
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, module, id};
    return static_cast<CHttpEngine*>(engine)->Update(client, event, const_cast<void*>(data), len, &extra);
  }

  CVHttpClientPool* pool = nullptr;
  // Clients the test holds back. After StalledJob none of them is the job's client, so any of them
  // can play a foreign one; this needs a pool of at least two.
  std::vector<CVHttpClient*> lent;
};

TEST_F(EngineClientTest, ClientEventsMapToEngineEvents) {
  const struct {
    int client;
    int event;  // 0: none, the job stays
  } cases[] = {
      {1004, 1061}, {1005, 1061}, {1006, 1061}, {1007, 1061}, {1008, 1061}, {1011, 1061}, {1015, 1061},
      {1012, 1060}, {1013, 1060}, {1014, 1060}, {1016, 1060}, {1000, 0},    {1001, 0},    {1009, 0},
      {1010, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    unsigned id = 0;
    CVHttpClient* client = StalledJob(&id);
    ASSERT_NE(id, 0u);
    // Another module's, another client's or another id's events are not the job's.
    EXPECT_EQ(Inject(engine, client, c.client, id, nullptr, 0, 27), 1);
    EXPECT_EQ(Inject(engine, lent.front(), c.client, id), 1);
    EXPECT_EQ(Inject(engine, client, c.client, id + 1000), 1);
    EXPECT_TRUE(EventsOf(id).empty());
    EXPECT_EQ(Inject(engine, client, c.client, id), 1);
    const auto events = EventsOf(id);
    if (c.event == 0) {
      EXPECT_TRUE(events.empty());
      // These client events do not end the job. Cancelling it proves that it is still there and
      // frees its client for the next round.
      EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 1);
    } else {
      const Event e = OnlyEvent(id);
      EXPECT_EQ(e.event, c.event);
      // The client's code is passed on unchanged as the result, so a delegate can tell apart
      // causes that share one engine event.
      EXPECT_EQ(e.result, static_cast<unsigned>(c.client));
      EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
    }
  }
}

// 1024 + 0x7fffff00 is 2,147,484,416, which is 769 more than a signed 32-bit integer holds. A
// 32-bit sum would turn negative and slip under the size limit; the real buffer is only 1024
// bytes, so the limit must be checked before anything is copied.
TEST_F(EngineClientTest, BodySizesAreSummedWide) {
  unsigned id = 0;
  CVHttpClient* client = StalledJob(&id);
  const std::string chunk(1024, 'x');
  EXPECT_EQ(Inject(engine, client, 1002, id, chunk.data(), 1024), 1);
  EXPECT_TRUE(EventsOf(id).empty());
  // Its bytes are never read: the sum alone is past what a body can hold.
  EXPECT_EQ(Inject(engine, client, 1002, id, chunk.data(), 0x7fffff00), 1);
  const Event e = OnlyEvent(id);
  EXPECT_EQ(e.event, 1060);
  EXPECT_EQ(e.result, 1020u);
  EXPECT_EQ(engine->Cancel(static_cast<int>(id)), 0);
}

TEST_F(EngineClientTest, ABodyInManySmallChunksIsGatheredWhole) {
  // Seeded bodies in chunks of 1 to 600 bytes (and a last part with the
  // finish): the reported body is every byte sent, in order.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    unsigned id = 0;
    CVHttpClient* client = StalledJob(&id);
    ASSERT_NE(id, 0u);
    std::string body;
    unsigned state = seed;
    // Gives at least 57,000 bytes for seed 1 and 242,000 for seed 6; the last chunk may overshoot
    // this by up to 599.
    const size_t total = 20000 + seed * 37000;
    while (body.size() < total) {
      // A linear congruential generator: unsigned arithmetic wraps by definition, so each seed
      // gives the same chunks on every run. The size comes from the upper bits, because the low
      // bits of such a generator repeat after short periods.
      state = state * 1103515245u + 12345u;
      std::string chunk(1 + (state >> 16) % 600, '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((state >> (i % 24)) + i);
      EXPECT_EQ(Inject(engine, client, 1002, id, chunk.data(), static_cast<int>(chunk.size())), 1);
      body += chunk;
    }
    EXPECT_TRUE(EventsOf(id).empty());
    // Odd seeds finish with four more bytes, even seeds with none, so both forms of the finishing
    // event are covered.
    const std::string last = seed % 2 ? "tail" : "";
    EXPECT_EQ(Inject(engine, client, 1003, id, last.data(), static_cast<int>(last.size())), 1);
    const Event e = OnlyEvent(id);
    EXPECT_EQ(e.event, 1063);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.data.size(), body.size() + last.size());
    // A plain truth check, so a mismatch does not print the whole bodies.
    EXPECT_TRUE(e.data == body + last);
  }
}

TEST_F(HttpEngineTest, RefusedRequestsTakeNoClient) {
  const int borrowed = CVHttpClientPool::GetUseCount();
  // A marker value: a refused request must leave the caller's id as it was.
  unsigned id = 12345;
  // The accepted types are 1 and 2, so these lie just outside on either side.
  for (int type : {0, 3}) {
    CHttpReqProtocol r = Get("/s?qt=plain");
    r.m_nReqType = type;
    EXPECT_EQ(engine->Request(r, &id), 0);
  }
  CHttpReqProtocol empty;
  empty.m_nReqType = 1;
  EXPECT_EQ(engine->Request(empty, &id), 0);
  CHttpReqProtocol half = Get("/s?qt=plain");
  half.m_nReqType = 2;
  // An upload needs both folder and name; with only one of them the request is refused.
  half.m_strUploadName = "only the name";
  EXPECT_EQ(engine->Request(half, &id), 0);
  CVBundle noType;
  noType.SetString("url", (peer.Root() + "/s?qt=plain").c_str());
  EXPECT_EQ(engine->RequestBundle(noType, &id), 0);
  EXPECT_EQ(id, 12345u);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), borrowed);
  // A refusal is told by the return value alone; delegates hear nothing of it.
  EXPECT_TRUE(rec.Events().empty());
}

TEST_F(HttpEngineTest, BundleRequests) {
  Answer a;
  a.body = "bundle body";
  peer.Serve("plain", a);
  const struct {
    const char* name;
    bool gzipKey;
    int timeout;
    const char* acceptEncoding;
    // A time-out of 0 in the bundle is replaced by the default of 10000, while 3000 is kept as
    // given.
    int reportedTimeout;
  } cases[] = {
      {"no busegzip", false, 0, "", 10000},
      {"busegzip", true, 3000, "gzip", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVBundle b;
    b.SetString("url", (peer.Root() + "/s?qt=plain").c_str());
    // The type is given as a fractional double on purpose: it must be brought to a whole type that
    // the engine accepts.
    b.SetDouble("reqtype", 1.9);
    // Without this key gzip is off, unlike in a directly built request, where it is on by default.
    if (c.gzipKey) b.SetBool("busegzip", 1);
    b.SetInt("reqtimeout", c.timeout);
    CVBundle headers;
    headers.SetString("X-Test", "yes");
    headers.SetInt("X-Number", 3);  // not a text: not sent
    b.SetBundle("customparam", headers);
    const size_t before = peer.Requests().size();
    unsigned id = 0;
    ASSERT_EQ(engine->RequestBundle(b, &id), 1);
    ASSERT_TRUE(Await([&] { return rec.Ended(id); }));
    const Event e = OnlyEvent(id);
    EXPECT_EQ(e.data, "bundle body");
    EXPECT_EQ(e.timeout, c.reportedTimeout);
    const auto seen = peer.Requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().http.Header("accept-encoding"), c.acceptEncoding);
    EXPECT_EQ(seen.back().http.Header("x-test"), "yes");
    EXPECT_EQ(seen.back().http.Header("x-number"), "");
    EXPECT_EQ(seen.back().proxyLevels, 0);
  }
}

TEST_F(HttpEngineTest, IdsStartAtOneAndAreSharedByEveryEngineInAFreshProcess) {
  Answer a;
  a.body = "x";
  peer.Serve("plain", a);
  IVHttpEngineInterface* second = NewEngine();
  ASSERT_NE(second, nullptr);
  more.push_back(second);
  Recorder other;
  second->AddDelegate(&other);
  std::vector<unsigned> ids;
  for (int i = 0; i < 3; ++i) {
    // The two engines take turns, so with a shared counter the first gets the ids at even
    // distances from the first id and the second those at odd distances. The checks on the
    // recorded events below rely on this order.
    for (IVHttpEngineInterface* e : {engine, second}) {
      CHttpReqProtocol r = Get("/s?qt=plain");
      unsigned id = 0;
      ASSERT_EQ(e->Request(r, &id), 1);
      ids.push_back(id);
    }
  }
  // Ids are the process's: 1 first in a new process, else where earlier
  // cases left the count.
  const unsigned first = ids[0];
  if (testsupport::FreshProcess()) {
    EXPECT_EQ(first, 1u);
  }
  EXPECT_EQ(ids, (std::vector<unsigned>{first, first + 1, first + 2, first + 3, first + 4, first + 5}));
  ASSERT_TRUE(Await([&] { return rec.Events().size() == 3 && other.Events().size() == 3; }));
  for (const Event& e : rec.Events()) EXPECT_EQ((e.id - first) % 2, 0u);
  for (const Event& e : other.Events()) EXPECT_EQ((e.id - first) % 2, 1u);
  unsigned next = 0;
  // Asking for an id uses one up from the same counter, so after six requests it gives the
  // seventh.
  EXPECT_EQ(CHttpEngine::NewRequestId(&next), 1);
  EXPECT_EQ(next, first + 6);
}

TEST_F(HttpEngineTest, DelegatesAreCalledOnceAndNewOnesJoinThePass) {
  Answer a;
  a.body = "x";
  peer.Serve("plain", a);
  Recorder late;
  int hooked = 0;
  // Runs while the engine is in the middle of telling its delegates. The one added here must still
  // receive the event being delivered. The counter keeps it to the first call.
  rec.SetHook([&](int) {
    if (hooked++ == 0) engine->AddDelegate(&late);
  });
  CVArray<Delegate*> list;
  // With the registration in SetUp, the recorder is now offered four times in all, yet it may be
  // called only once per event.
  list.Add(&rec);
  list.Add(&rec);
  EXPECT_EQ(engine->AddDelegates(list), 1);
  EXPECT_EQ(engine->AddDelegate(&rec), 1);
  const unsigned id = Send(Get("/s?qt=plain"));
  ASSERT_TRUE(Await([&] { return rec.Ended(id) && late.Ended(id); }));
  EXPECT_EQ(rec.Events().size(), 1u);
  ASSERT_EQ(late.Events().size(), 1u);
  EXPECT_EQ(late.Events()[0].event, 1063);
}

TEST_F(HttpEngineTest, CancelAndDestructionSendNothing) {
  Answer stall;
  stall.stallHead = true;
  peer.Serve("stall", stall);
  const int borrowed = CVHttpClientPool::GetUseCount();
  // The id -1 stands for all jobs of this engine; with none running, the call returns 0.
  EXPECT_EQ(engine->Cancel(-1), 0);
  Send(Get("/s?qt=stall"));
  Send(Get("/s?qt=stall"));
  IVHttpEngineInterface* second = NewEngine();
  ASSERT_NE(second, nullptr);
  Recorder other;
  second->AddDelegate(&other);
  CHttpReqProtocol r = Get("/s?qt=stall");
  unsigned id = 0;
  ASSERT_EQ(second->Request(r, &id), 1);
  // All three requests must have reached the service, so that cancelling and releasing act on jobs
  // that are truly under way.
  ASSERT_TRUE(Await([&] { return peer.Requests().size() >= 3; }));
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), borrowed + 3);

  EXPECT_EQ(engine->Cancel(-1), 1);
  EXPECT_EQ(engine->Cancel(-1), 0);
  // The last reference goes while a job is still running. That job must give its client back
  // before Release returns, since the count is compared at once.
  EXPECT_EQ(second->Release(), 0);
  EXPECT_EQ(CVHttpClientPool::GetUseCount(), borrowed);
  // Moves the clock on by 20,000, past the 10,000 time-out, so a timer left behind by a dropped
  // job would show up as an event.
  for (int i = 0; i < 100; ++i) time.Advance(200);
  EXPECT_TRUE(rec.Events().empty());
  EXPECT_TRUE(other.Events().empty());
}

TEST_F(HttpEngineTest, PostSendsFormFieldsAndOneFilePart) {
  Answer a;
  a.body = "stored";
  peer.Serve("upload", a);
  const std::string dir = testsupport::FreshDir("upload");
  // Ten bytes: four letters, a zero and five letters. The explicit length keeps the zero, which
  // shows that the file is sent as binary and not cut at the first zero.
  const std::string content = std::string("file\0bytes", 10);
  std::ofstream(dir + "/part.bin", std::ios::binary) << content;
  CVBundle b;
  b.SetString("url", (peer.Root() + "/u?qt=upload").c_str());
  b.SetInt("reqtype", 2);
  b.SetString("strpath", (dir + "/part.bin").c_str());
  CVBundle form;
  form.SetString("name", "a b");
  form.SetString("kind", "1");
  b.SetBundle("postparam", form);
  unsigned id = 0;
  ASSERT_EQ(engine->RequestBundle(b, &id), 1);
  ASSERT_TRUE(Await([&] { return rec.Ended(id); }));
  EXPECT_EQ(OnlyEvent(id).data, "stored");
  const auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const peer_http::Request& req = seen[0].http;
  EXPECT_EQ(req.method, "POST");
  EXPECT_NE(req.Header("content-type").find("multipart/form-data"), std::string::npos);
  // In a multipart body the field value stands as it is, so the space is not encoded.
  EXPECT_NE(req.body.find("name=\"name\"\r\n\r\na b\r\n"), std::string::npos);
  EXPECT_NE(req.body.find("name=\"kind\"\r\n\r\n1\r\n"), std::string::npos);
  EXPECT_NE(req.body.find("filename=\"part.bin\""), std::string::npos);
  EXPECT_NE(req.body.find("Content-Type: application/octet-stream\r\n\r\n" + content), std::string::npos);
  size_t parts = 0;
  for (size_t p = req.body.find("application/octet-stream"); p != std::string::npos;
       p = req.body.find("application/octet-stream", p + 1))
    ++parts;
  EXPECT_EQ(parts, 1u);

  // The folder of a request built directly is normalised in the caller's request.
  CHttpReqProtocol direct = Get("/u?qt=upload");
  direct.m_nReqType = 2;
  // Makes a path with backslashes only, ending in one. The engine has to turn them into forward
  // slashes before it can open the file.
  direct.m_strUploadFolder = (dir + "\\").c_str();
  direct.m_strUploadFolder.Replace(u'/', u'\\');
  direct.m_strUploadName = "part.bin";
  unsigned second = 0;
  // Called directly and not through Send(), whose copy of the request would hide the change to the
  // folder.
  ASSERT_EQ(engine->Request(direct, &second), 1);
  EXPECT_EQ(U8(direct.m_strUploadFolder), dir + "/");
  ASSERT_TRUE(Await([&] { return rec.Ended(second); }));
  EXPECT_EQ(peer.Requests().size(), 2u);
  EXPECT_NE(peer.Requests()[1].http.body.find(content), std::string::npos);
}

TEST(HttpReqProtocolTest, CopiesResetsAndResponseData) {
  CHttpReqProtocol r;
  r.m_strUrl = "http://x/";
  r.m_nReqType = 2;
  r.m_mapPostParams.SetAt(CVString("a").GetString(), CVString("1"));
  r.m_mapCustomParams.SetAt(CVString("h").GetString(), CVString("v"));
  const unsigned char bytes[] = {1, 2, 3};
  EXPECT_EQ(r.SetResponseData(bytes, 3), 1);
  r.SetRedirectUrl("http://y/");
  r.SetTotalSize(9);
  CHttpReqProtocol copy(r);
  // Clearing the original after the copy shows that the copy holds its own bytes and does not
  // share the buffer.
  r.SetResponseData(nullptr, 0);
  unsigned char* data = nullptr;
  // Starts at a value no length can have, so a getter that writes nothing is noticed.
  int len = -1;
  copy.GetResponseData(&data, &len);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(data[2], 3);
  CVString v;
  EXPECT_TRUE(copy.m_mapPostParams.Lookup(CVString("a").GetString(), v));
  EXPECT_TRUE(copy.m_mapCustomParams.Lookup(CVString("h").GetString(), v));
  EXPECT_EQ(copy.GetRedirectUrl(v), 1);
  int total = 0;
  EXPECT_EQ(copy.GetTotalSize(total), 1);
  EXPECT_EQ(total, 9);
  // A length of 0 clears the stored data even though the pointer is valid; the getter then gives
  // null and 0.
  EXPECT_EQ(copy.SetResponseData(bytes, 0), 1);
  copy.GetResponseData(&data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0);
  copy.Reset();
  EXPECT_TRUE(copy.m_strUrl.IsEmpty());
  EXPECT_EQ(copy.m_nReqType, 0);
  EXPECT_EQ(copy.m_mapPostParams.GetCount(), 0);
  // Reset goes back to the defaults and not to all zeros: gzip is on again and the time-out is
  // 10000.
  EXPECT_EQ(copy.m_bUseGzip, 1);
  EXPECT_EQ(copy.m_nTimeout, 10000);
  EXPECT_EQ(copy.GetRedirectUrl(v), 0);
}

}  // namespace
}  // namespace enginetest
