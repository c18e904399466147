// The control's status checks, result-type routing and caching, row by row,
// against recording components registered under the POI, detail, suggestion
// and common-tool library names before the control's set-up (the registry
// keeps the first registration). The route component stays the real one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/vi/com/http/VHttpSocket.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;
using searchtest::Msg;
using searchtest::Node;
using searchtest::RouteAnswer;
using searchtest::U8;
using searchtest::W;

namespace controlrowstest {
namespace {

constexpr unsigned kMsg = SearchEngineMessage;

// One parse call a recording component received.
struct Parse {
  std::string component;
  int type;
  int tag;          // the answer's top-level "tag", -1 without one
  std::string raw;  // the bytes of a raw parse
  SearchTextDecode mode;
  bool operator==(const Parse& o) const {
    return component == o.component && type == o.type && tag == o.tag && raw == o.raw && mode == o.mode;
  }
};

std::ostream& operator<<(std::ostream& os, const Parse& p) {
  return os << "{" << p.component << " " << p.type << " tag " << p.tag << " raw '" << p.raw << "' mode "
            << static_cast<int>(p.mode) << "}";
}

Parse P(const char* component, int type, int tag = 1, std::string raw = std::string(),
        SearchTextDecode mode = SearchTextDecode::kCodePage) {
  return {component, type, tag, std::move(raw), mode};
}

// What the recording components saw and how they answer; reset per test.
struct Book {
  std::mutex mu;
  std::vector<std::string> requests;  // "component.Operation"
  std::vector<Parse> parses;
  int requestResult = 1;
  int parseResult = 1;
  int serial = 0;
  std::string lastKey;   // the last request URL without its ctm and sign
  std::string liveGeocodeUrl;  // set: Geocode sends a real request there
  // Set: called inside every send, before (false) and after (true) the
  // request id moves, as an answer the socket thread delivers that soon.
  std::function<void(bool)> duringSend;

  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    requests.clear();
    parses.clear();
    requestResult = parseResult = 1;
    serial = 0;
    lastKey.clear();
    liveGeocodeUrl.clear();
    duringSend = nullptr;
  }
  std::vector<Parse> TakeParses() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Parse> out;
    out.swap(parses);
    return out;
  }
  std::vector<std::string> TakeRequests() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    out.swap(requests);
    return out;
  }
  std::string LastKey() {
    std::lock_guard<std::mutex> g(mu);
    return lastKey;
  }
};

Book& TheBook() {
  static Book book;
  return book;
}

// The parts every recording component shares.
template <class I>
class Recording : public I {
 public:
  Recording(const char* iface, const char* name) : m_iface(iface), m_name(name) {}

  VRESULT QueryInterface(const CVString& n, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, m_iface, n, out);
  }
  int AddRef() override { return m_ref.AddRef(); }
  int Release() override {
    const int n = m_ref.Release();
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Records the request and "sends" it: a URL whose ctm and sign change from
  // one request to the next, the request id advanced; no network.
  int Send(SearchRequestId* id, const char* op) {
    Book& b = TheBook();
    std::function<void(bool)> during;
    int result = 0;
    {
      std::lock_guard<std::mutex> g(b.mu);
      b.requests.push_back(m_name + "." + op);
      const int n = ++b.serial;
      b.lastKey = "http://127.0.0.1:1/x?qt=" + std::string(op) + "&n=" + std::to_string(n);
      const std::string url = b.lastKey + "&ctm=" + std::to_string(n) + ".5&sign=s" + std::to_string(n);
      {
        std::lock_guard<std::mutex> own(m_mu);
        m_url = CVString(url.c_str());
      }
      during = b.duringSend;
      result = b.requestResult;
    }
    if (during) during(false);
    ++*id;
    if (during) during(true);
    return result;
  }
  int Parsed(int* type, const cJSON* tree, std::string raw, SearchTextDecode mode = SearchTextDecode::kCodePage) {
    const int t = type != nullptr ? *type : 0;
    int tag = -1;
    if (const cJSON* m = Member(tree, "tag"); IsNumber(m)) tag = JsonIntValue(m);
    Book& b = TheBook();
    int result = 0;
    {
      std::lock_guard<std::mutex> g(b.mu);
      b.parses.push_back({m_name, t, tag, raw, mode});
      result = b.parseResult;
    }
    {
      std::lock_guard<std::mutex> own(m_mu);
      m_result.Clear();
      m_result.SetInt("result_type", t);
      m_result.SetString("url", CVString(("u" + std::to_string(t)).c_str()));
      if (!raw.empty()) m_text = raw;
    }
    PostSearchMessage(t, result == 1 ? kSearchOk : kSearchErrParse, m_owner);
    return result;
  }
  CVBundle* Result() {
    std::lock_guard<std::mutex> own(m_mu);
    m_copy = m_result;
    return &m_copy;
  }
  int Url(CVString& out) {
    std::lock_guard<std::mutex> own(m_mu);
    out = m_url;
    return 1;
  }

  CVRefCount m_ref;
  const char* m_iface;
  std::string m_name;
  void* m_owner = nullptr;
  std::mutex m_mu;
  CVString m_url;
  CVBundle m_result;
  CVBundle m_copy;
  std::optional<std::string> m_text;
};

class RecordingPoi : public Recording<CPoiSearchInterface> {
 public:
  RecordingPoi() : Recording(kPoiSearchInterface, "poi") {}
  static VRESULT Create(const CVString& n, IVInterface** out) {
    return CreateOwnInstance<RecordingPoi>(kPoiSearchInterface, n, out);
  }
  int Init(CVHttpClient*, void* owner) override {
    m_owner = owner;
    return 1;
  }
  int UnInit() override { return 1; }
  int SetAnswerCache(IVDataStorageInterface*) override { return 1; }
  int SearchInCity(SearchRequestId* id, const CVBundle&) override { return Send(id, "SearchInCity"); }
  int SearchNearby(SearchRequestId* id, const CVBundle&) override { return Send(id, "SearchNearby"); }
  int SearchMultiKey(SearchRequestId* id, const CVBundle&) override { return Send(id, "SearchMultiKey"); }
  int SearchInBounds(SearchRequestId* id, const CVBundle&) override { return Send(id, "SearchInBounds"); }
  int SearchIndoor(SearchRequestId* id, const CVBundle&) override { return Send(id, "SearchIndoor"); }
  int ParseResult(int* type, const cJSON* tree, SearchTextDecode mode) override {
    return Parsed(type, tree, std::string(), mode);
  }
  CVBundle* GetResult(int) override { return Result(); }
  int ClearResult(int) override { return 0; }
  void Cancel() override {}
  int GetRequestUrl(CVString& out) override { return Url(out); }
};

class RecordingDetail : public Recording<CDetailSearchInterface> {
 public:
  RecordingDetail() : Recording(kDetailSearchInterface, "detail") {}
  static VRESULT Create(const CVString& n, IVInterface** out) {
    return CreateOwnInstance<RecordingDetail>(kDetailSearchInterface, n, out);
  }
  int Init(CVHttpClient*, void* owner) override {
    m_owner = owner;
    return 1;
  }
  int UnInit() override { return 1; }
  int SetAnswerCache(IVDataStorageInterface*) override { return 1; }
  int PlaceDetailSearch(SearchRequestId* id, const CVString&) override { return Send(id, "PlaceDetailSearch"); }
  int BusLineDetailSearch(SearchRequestId* id, const CVString&, const CVString&, int) override {
    return Send(id, "BusLineDetailSearch");
  }
  int ParseResult(int* type, const cJSON* tree) override { return Parsed(type, tree, std::string()); }
  int ParseRawResult(int* type, const char* bytes, int length) override {
    return Parsed(type, nullptr, std::string(bytes, length > 0 ? static_cast<size_t>(length) : 0));
  }
  CVBundle* GetResult(int) override { return Result(); }
  std::optional<std::string> GetResultText(int type) override {
    std::lock_guard<std::mutex> own(m_mu);
    return type == kSearchPlaceDetail ? m_text : std::nullopt;
  }
  void Cancel() override {}
  int GetRequestUrl(CVString& out) override { return Url(out); }
};

class RecordingSuggestion : public Recording<CSuggestionSearchInterface> {
 public:
  RecordingSuggestion() : Recording(kSuggestionSearchInterface, "suggestion") {}
  static VRESULT Create(const CVString& n, IVInterface** out) {
    return CreateOwnInstance<RecordingSuggestion>(kSuggestionSearchInterface, n, out);
  }
  int Init(CVHttpClient*, CVHttpClient* geocode, CVHttpClient*, void* owner) override {
    m_geocode = geocode;
    m_owner = owner;
    return 1;
  }
  int UnInit() override { return 1; }
  int SetAnswerCache(IVDataStorageInterface*, IVDataStorageInterface*, IVDataStorageInterface*) override { return 1; }
  int ReverseGeocode(SearchRequestId* id, const ZMPoint&, const CVBundle&) override {
    return Send(id, "ReverseGeocode");
  }
  int Geocode(SearchRequestId* id, const CVString&, const CVString&) override {
    std::string live;
    {
      std::lock_guard<std::mutex> g(TheBook().mu);
      live = TheBook().liveGeocodeUrl;
    }
    if (live.empty() || m_geocode == nullptr) return Send(id, "Geocode");
    m_geocode->CancelRequest();
    const uint32_t next = ++*id;
    return m_geocode->RequestGet(CVString(live.c_str()), next, 1, true);
  }
  int Suggestion(SearchRequestId* id, const CVBundle&) override { return Send(id, "Suggestion"); }
  void Cancel(int) override {}
  int ParseResult(int* type, const cJSON* tree) override { return Parsed(type, tree, std::string()); }
  CVBundle* GetResult(int) override { return Result(); }
  int ClearResult(int) override { return 0; }
  int GetRequestUrl(int, CVString& out) override { return Url(out); }

 private:
  CVHttpClient* m_geocode = nullptr;
};

class RecordingCommonTool : public Recording<CCommonToolSearchInterface> {
 public:
  RecordingCommonTool() : Recording(kCommonToolSearchInterface, "common") {}
  static VRESULT Create(const CVString& n, IVInterface** out) {
    return CreateOwnInstance<RecordingCommonTool>(kCommonToolSearchInterface, n, out);
  }
  int Init(CVHttpClient*, void* owner) override {
    m_owner = owner;
    return 1;
  }
  int UnInit() override { return 1; }
  int PoiRgcShareUrl(SearchRequestId* id, const ZMPoint&, const CVString&, const CVString&) override {
    return Send(id, "PoiRgcShareUrl");
  }
  int PoiDetailShareUrl(SearchRequestId* id, const CVString&) override { return Send(id, "PoiDetailShareUrl"); }
  int RoutePlanShareUrl(SearchRequestId* id, const CVBundle&) override { return Send(id, "RoutePlanShareUrl"); }
  int District(SearchRequestId* id, const CVBundle&) override { return Send(id, "District"); }
  int ParseResult(int* type, const cJSON* tree) override { return Parsed(type, tree, std::string()); }
  CVBundle* GetResult(int) override { return Result(); }
  void Cancel() override {}
};

// An answer: a "result"/"type" unless type is 0, a "tag", a "status" unless 0.
std::string Answer(int type, int status = 0, int tag = 1) {
  json a = {{"tag", tag}, {"name", "咖啡"}};
  if (type != 0) a["result"] = {{"type", type}};
  if (status != 0) a["status"] = status;
  return a.dump();
}

// The text as the control converts it, with its terminating zero.
std::string Converted(const std::string& utf8) {
  unsigned n = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
  std::string out = mb != nullptr ? std::string(mb, n) : std::string();
  _zenmo_vi::VDelete(mb);
  return out;
}

std::optional<std::string> Stored(IVDataStorageInterface* store, const std::string& key) {
  if (store == nullptr || store->Exists(CVString(key.c_str())) != 1) return std::nullopt;
  void* data = nullptr;
  int length = 0;
  if (!store->Get(CVString(key.c_str()), &data, &length) || data == nullptr) return std::nullopt;
  std::string out(static_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0);
  _zenmo_vi::CVMem::Deallocate(data);
  return out;
}

class ControlRowsTest : public searchtest::SearchFixture {
 protected:
  void SetUp() override {
    SearchFixture::SetUp();
    TheBook().Reset();
    // The start-up made a fresh registry: these come first.
    ASSERT_EQ(CVComRegistry::Register(CVString(kPoiSearchLibName), RecordingPoi::Create), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kDetailSearchLibName), RecordingDetail::Create), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kSuggestionSearchLibName), RecordingSuggestion::Create), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kCommonToolSearchLibName), RecordingCommonTool::Create), VI_S_OK);
  }

  // The clients come from the pool, and the socket thread may still deliver
  // to them what was queued before (the process's first-request notice,
  // which the control takes as its own while it has asked nothing): answers
  // fed here on the main thread come after a whole pass that began now, as
  // the socket thread's own deliveries would.
  static void CatchUpSocketThread() {
    _zenmo_vi::CVSocketMan* man = _zenmo_vi::vi_map::CVHttpSocket::GetSocketMan(false);
    if (man == nullptr) return;
    const unsigned begun = man->GetPassCount();
    _zenmo_vi::vi_map::CVHttpSocket::WakeSocketThread();
    ASSERT_TRUE(testsupport::Eventually([&] { return man->GetPassCount() != begun; }, 30000));
    man->WaitPassInProgress();
  }

  // An answer delivered as the client reports it (one data event, then the
  // end), under the client's current request id; the messages it posted.
  std::vector<Msg> Feed(CSearchControl* c, int which, const std::string& body) {
    CatchUpSocketThread();
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, c->CurrentRequestId(which)};
    CVHttpClient* client = c->GetClient(which);
    std::string bytes = body;
    EXPECT_EQ(c->Update(client, 1002, bytes.data(), static_cast<int>(bytes.size()), &extra), 1);
    EXPECT_EQ(c->Update(client, 1003, nullptr, 0, &extra), 1);
    EXPECT_EQ(c->PendingAnswerBytes(which), 0u);
    plat::dispatch::RunUntilIdle();
    return recorder.Take();
  }

  // The request operations by name, with the client each one answers on.
  struct Op {
    int client;
    int requestClass;
    std::function<int(CSearchControl*)> call;
  };
  Op Request(const std::string& name) {
    static const CVBundle poi = PoiSearchInCityRequest("k", 131, std::nullopt, 0, 10, 12, std::nullopt, std::nullopt);
    if (name == "city") return {CSearchControl::kMain, 1, [](CSearchControl* c) { return c->PoiSearchInCity(poi); }};
    if (name == "nearby") return {CSearchControl::kMain, 1, [](CSearchControl* c) { return c->PoiSearchNearby(poi); }};
    if (name == "indoor") return {CSearchControl::kMain, 19, [](CSearchControl* c) { return c->PoiIndoorSearch(poi); }};
    if (name == "detail") return {CSearchControl::kMain, 16, [](CSearchControl* c) { return c->PoiDetailSearch(W("u")); }};
    if (name == "busline")
      return {CSearchControl::kMain, 3, [](CSearchControl* c) { return c->BusLineDetailSearch(W("c"), W("u")); }};
    if (name == "district")
      return {CSearchControl::kMain, 18, [](CSearchControl* c) { return c->DistrictSearch(poi); }};
    if (name == "rgcshare")
      return {CSearchControl::kMain, 6,
              [](CSearchControl* c) { return c->PoiRgcShareUrlSearch(ZMPoint{1, 2}, W("n"), W("a")); }};
    if (name == "routeshare")
      return {CSearchControl::kMain, 6, [](CSearchControl* c) { return c->RoutePlanShareUrlSearch(poi); }};
    if (name == "geocode")
      return {CSearchControl::kGeocode, 17, [](CSearchControl* c) { return c->Geocode(W("a"), W("c")); }};
    if (name == "rgc")
      return {CSearchControl::kReverseGeocode, 5, [](CSearchControl* c) {
                CVBundle b;
                b.SetInt("x", 3);
                b.SetInt("y", 4);
                return c->ReverseGeocode(ZMPoint{0, 0}, b);
              }};
    if (name == "suggestion")
      return {CSearchControl::kSuggestion, 4, [](CSearchControl* c) { return c->SuggestionSearch(poi); }};
    ADD_FAILURE() << "no operation " << name;
    return {CSearchControl::kMain, 0, [](CSearchControl*) { return 0; }};
  }
};

// The status check by the expected type and client: 1 fails over where the
// check has failover, other nonzero values are 100, and where no check
// applies the answer is read.
TEST_F(ControlRowsTest, StatusCheckByExpectedTypeAndClient) {
  struct Row {
    const char* op;
    int status;
    int type;     // the answer's result type
    const char* outcome;  // "failover", "100" or "read"
    Parse parse;  // when read
  };
  const std::vector<Row> rows = {
      {"city", 1, 11, "failover", {}},
      {"city", 2, 11, "100", {}},
      {"district", 1, 10, "failover", {}},
      {"busline", 1, 18, "failover", {}},
      {"routeshare", 1, 514, "failover", {}},
      {"indoor", 1, 30, "100", {}},
      {"indoor", 3, 30, "100", {}},
      {"detail", 1, 46, "read", P("detail", 46, -1, Answer(46, 1))},
      {"rgcshare", 2, 500, "read", P("common", 500)},
      {"geocode", 1, 35, "failover", {}},
      {"geocode", 2, 35, "100", {}},
      {"rgc", 1, 44, "read", P("suggestion", 44)},
      {"suggestion", 1, 506, "read", P("suggestion", 506)},
      {"suggestion", 7, 506, "read", P("suggestion", 506)},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.op) + " status " + std::to_string(r.status));
    const Op op = Request(r.op);
    ASSERT_EQ(op.call(c), 1);
    const auto msgs = Feed(c, op.client, Answer(r.type, r.status));
    const std::string outcome = r.outcome;
    if (outcome == "failover") {
      EXPECT_EQ(msgs, (std::vector<Msg>{{ServerFailoverMessage, 0, static_cast<long>(c->CurrentRequestId(op.client)),
                                         c->GetClient(op.client)}}));
      EXPECT_TRUE(TheBook().TakeParses().empty());
    } else if (outcome == "100") {
      EXPECT_EQ(msgs, (std::vector<Msg>{{kMsg, op.requestClass, kSearchErrStatus, c}}));
      EXPECT_TRUE(TheBook().TakeParses().empty());
    } else {
      EXPECT_EQ(msgs, (std::vector<Msg>{{kMsg, r.type, 0, c}}));
      EXPECT_EQ(TheBook().TakeParses(), std::vector<Parse>{r.parse});
    }
  }
}

// A geocoding answer with status 1 names the geocoding client; the failover
// sends the query again to the client root on that client, and its answer is
// read.
TEST_F(ControlRowsTest, GeocodingFailoverResendsOnTheGeocodingClient) {
  service.Script("gc", {Answer(35, 0, 7), 1, 1, {}});
  TheBook().liveGeocodeUrl = peer.Root() + "/?qt=gc&address=a&ctm=1.5";
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->Geocode(W("a"), W("c")), 1);
  const auto msgs = WaitMessages(2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], (Msg{ServerFailoverMessage, 0, static_cast<long>(c->CurrentRequestId(CSearchControl::kGeocode)),
                          c->GetClient(CSearchControl::kGeocode)}));
  EXPECT_EQ(msgs[1], (Msg{kMsg, 35, 0, c}));
  const auto log = service.Log("gc");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path.rfind("/client", 0), 0u) << log[1].path;
  EXPECT_EQ(log[1].query, log[0].query);
  EXPECT_EQ(TheBook().TakeParses(), std::vector<Parse>{P("suggestion", 35, 7)});
  // The main client was not involved.
  EXPECT_EQ(c->CurrentRequestId(CSearchControl::kMain), 0u);
}

// Which component reads an answer, as which type: a missing type takes the
// expected type where the control allows it, a district answer is read as
// 10 whatever its type, and types no component takes are 11 or 13.
TEST_F(ControlRowsTest, ResultTypeRouting) {
  struct Row {
    const char* name;
    const char* op;
    int type;  // 0: no "result"
    std::vector<Parse> parses;
    int wParam;  // of the one message
    int lParam;
  };
  const std::vector<Row> rows = {
      {"indoor without type", "indoor", 0, {P("poi", 30)}, 30, 0},
      {"detail without type", "detail", 0, {P("detail", 46, -1, Answer(0))}, 46, 0},
      {"short url without type", "rgcshare", 0, {P("common", 500)}, 500, 0},
      {"route share url without type", "routeshare", 0, {P("common", 514)}, 514, 0},
      {"POI list without type", "city", 0, {}, 1, 11},
      {"bus line without type", "busline", 0, {}, 3, 11},
      {"district without type", "district", 0, {}, 18, 11},
      {"district answer of type 11", "district", 11, {P("common", 10)}, 10, 0},
      {"district answer of type 48", "district", 48, {P("common", 10)}, 10, 0},
      {"POI search, type 12", "city", 12, {P("poi", 12)}, 12, 0},
      {"POI search, type 26", "nearby", 26, {P("poi", 26)}, 26, 0},
      {"POI search, type 18", "city", 18, {P("detail", 18)}, 18, 0},
      {"POI search, type 33", "city", 33, {P("common", 33)}, 33, 0},
      {"POI search, type 48", "city", 48, {}, 1, 13},
      {"POI search, type 6", "city", 6, {}, 1, 11},
      {"geocode without type", "geocode", 0, {P("suggestion", 35)}, 35, 0},
      {"geocode of type 44", "geocode", 44, {}, 17, 11},
      {"reverse geocode without type", "rgc", 0, {P("suggestion", 44)}, 44, 0},
      {"reverse geocode of type 35", "rgc", 35, {}, 5, 11},
      {"suggestion without type", "suggestion", 0, {P("suggestion", 506)}, 506, 0},
      {"suggestion of type 11", "suggestion", 11, {}, 4, 11},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Op op = Request(r.op);
    ASSERT_EQ(op.call(c), 1);
    EXPECT_EQ(Feed(c, op.client, Answer(r.type)), (std::vector<Msg>{{kMsg, r.wParam, r.lParam, c}}));
    EXPECT_EQ(TheBook().TakeParses(), r.parses);
  }

  // The route address list is read in the code page until a transit,
  // driving or walking request was made, in UTF-8 after. The route requests get no
  // answer at all; later requests superseded them.
  peer_http::Answer held;
  held.stallHead = true;
  service.Script("walk2", {RouteAnswer(31), 0, 0, held});
  service.ScriptPath("/sdkproxy/lbs_iossdk/direction/v1", {RouteAnswer(34), 0, 0, held});
  ASSERT_EQ(Request("city").call(c), 1);
  Feed(c, CSearchControl::kMain, Answer(23));
  ASSERT_EQ(c->BikeRoutePlan(BikeRequest()), 1);  // riding sets no mark
  ASSERT_EQ(Request("city").call(c), 1);
  Feed(c, CSearchControl::kMain, Answer(23));
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  ASSERT_EQ(Request("city").call(c), 1);
  Feed(c, CSearchControl::kMain, Answer(23));
  EXPECT_EQ(TheBook().TakeParses(),
            (std::vector<Parse>{P("poi", 23), P("poi", 23),
                                P("poi", 23, 1, std::string(), SearchTextDecode::kUtf8)}));
}

// Bytes already received for a request that a new one (or CancelSearch)
// superseded never prefix the new request's answer, on every client.
TEST_F(ControlRowsTest, ANewRequestStartsWithAnEmptyAnswer) {
  struct Row {
    const char* name;
    const char* op;
    bool cancel;  // CancelSearch before the new request
    int type;
  };
  const std::vector<Row> rows = {
      {"suggestion typed on", "suggestion", false, 506},
      {"POI search again", "city", false, 11},
      {"POI search after CancelSearch", "city", true, 11},
      {"geocoding again", "geocode", false, 35},
      {"reverse geocoding again", "rgc", false, 44},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Op op = Request(r.op);
    ASSERT_EQ(op.call(c), 1);
    // Half of an answer arrives for the first request.
    const std::string first = Answer(r.type);
    std::string half = first.substr(0, first.size() / 2);
    _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, c->CurrentRequestId(op.client)};
    EXPECT_EQ(c->Update(c->GetClient(op.client), 1002, half.data(), static_cast<int>(half.size()), &extra), 1);
    if (r.cancel) c->CancelSearch();
    ASSERT_EQ(op.call(c), 1);
    EXPECT_EQ(Feed(c, op.client, Answer(r.type, 0, 2)), (std::vector<Msg>{{kMsg, r.type, 0, c}}));
    const auto parses = TheBook().TakeParses();
    ASSERT_EQ(parses.size(), 1u);
    EXPECT_EQ(parses[0].tag, 2);
  }
}

// The client's own retry sends the same request id again, and the answer
// starts again from its first byte: the retry's connection (1000) or its
// new status line (1001) drops what the cut attempt left, on every client.
TEST_F(ControlRowsTest, ARestartedAnswerStartsEmpty) {
  const struct {
    const char* op;
    int type;
  } requests[] = {{"city", 11}, {"geocode", 35}, {"rgc", 44}, {"suggestion", 506}};
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& r : requests) {
    for (int restart : {1000, 1001}) {
      SCOPED_TRACE(std::string(r.op) + " restarted by " + std::to_string(restart));
      const Op op = Request(r.op);
      ASSERT_EQ(op.call(c), 1);
      CatchUpSocketThread();
      const std::string whole = Answer(r.type, 0, 2);
      std::string cut = whole.substr(0, whole.size() / 2);
      _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, c->CurrentRequestId(op.client)};
      CVHttpClient* client = c->GetClient(op.client);
      EXPECT_EQ(c->Update(client, 1002, cut.data(), static_cast<int>(cut.size()), &extra), 1);
      EXPECT_EQ(c->Update(client, restart, nullptr, 0, &extra), 1);
      EXPECT_EQ(c->PendingAnswerBytes(op.client), 0u);
      EXPECT_EQ(Feed(c, op.client, whole), (std::vector<Msg>{{kMsg, r.type, 0, c}}));
      const auto parses = TheBook().TakeParses();
      ASSERT_EQ(parses.size(), 1u);
      EXPECT_EQ(parses[0].tag, 2);
    }
  }
}

// Which answers go to which cache: the key is the request URL without ctm
// and sign, the value the converted text with its zero, for place detail the
// bytes as received; only when the component answered 1.
TEST_F(ControlRowsTest, CachingRows) {
  struct Row {
    const char* name;
    const char* op;
    int type;
    int parseResult;
    const char* cache;  // "main", "suggestion" or nullptr
    bool raw;
  };
  const std::vector<Row> rows = {
      {"POI list", "city", 11, 1, "main", false},
      {"POI list not read", "city", 11, 0, nullptr, false},
      {"centres", "city", 12, 1, "main", false},
      {"nearby", "nearby", 21, 1, "main", false},
      {"nearby not read", "nearby", 21, 0, nullptr, false},
      {"city query", "city", 2, 1, nullptr, false},
      {"city list", "city", 7, 1, nullptr, false},
      {"especial", "nearby", 26, 1, nullptr, false},
      {"route address list", "city", 23, 1, nullptr, false},
      {"indoor", "indoor", 30, 1, nullptr, false},
      {"bus line", "busline", 18, 1, nullptr, false},
      {"district", "district", 10, 1, nullptr, false},
      {"short url", "rgcshare", 500, 1, nullptr, false},
      {"place detail", "detail", 46, 1, "main", true},
      {"place detail not read", "detail", 46, 0, nullptr, true},
      {"suggestion", "suggestion", 506, 1, "suggestion", false},
      {"suggestion not read", "suggestion", 506, 0, nullptr, false},
      {"geocode", "geocode", 35, 1, nullptr, false},
      {"reverse geocode", "rgc", 44, 1, nullptr, false},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  IVDataStorageInterface* mainCache = CSearchControl::MainAnswerCache();
  IVDataStorageInterface* suggestionCache = CSearchControl::SuggestionAnswerCache();
  ASSERT_NE(mainCache, nullptr);
  ASSERT_NE(suggestionCache, nullptr);
  ASSERT_NE(mainCache, suggestionCache);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    {
      std::lock_guard<std::mutex> g(TheBook().mu);
      TheBook().parseResult = r.parseResult;
    }
    const Op op = Request(r.op);
    ASSERT_EQ(op.call(c), 1);
    const std::string key = TheBook().LastKey();
    const std::string answer = Answer(r.type);
    EXPECT_EQ(Feed(c, op.client, answer).size(), 1u);
    ASSERT_EQ(TheBook().TakeParses().size(), 1u);
    const std::string cache = r.cache != nullptr ? r.cache : "";
    const std::string stored = r.raw ? answer : Converted(answer);
    ASSERT_NE(Converted(answer), answer);  // the answer has text outside ASCII
    EXPECT_EQ(Stored(mainCache, key), cache == "main" ? std::optional<std::string>(stored) : std::nullopt);
    EXPECT_EQ(Stored(suggestionCache, key),
              cache == "suggestion" ? std::optional<std::string>(stored) : std::nullopt);
  }
  c->ClearCache();
  EXPECT_EQ(mainCache->GetCount(), 0);
}

// An answer can come back before the request call has returned (a socket
// thread quicker than the caller): it is cached under its request's URL all
// the same, in either cache. An answer to the request before, delivered while
// the next one is being sent, is cached under neither request.
TEST_F(ControlRowsTest, AnAnswerBeforeTheSendReturnsIsCachedUnderItsOwnRequest) {
  struct Row {
    const char* name;
    const char* op;
    int type;
    bool afterIdMoved;  // the answer is to the request being sent
    IVDataStorageInterface* (*cache)();
  };
  const Row rows[] = {
      {"POI list", "city", 11, true, CSearchControl::MainAnswerCache},
      {"suggestion", "suggestion", 506, true, CSearchControl::SuggestionAnswerCache},
      {"the earlier request's POI list", "city", 11, false, CSearchControl::MainAnswerCache},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    c->ClearCache();
    CatchUpSocketThread();
    const Op op = Request(r.op);
    const std::string answer = Answer(r.type);
    int delivered = 0;
    {
      std::lock_guard<std::mutex> g(TheBook().mu);
      TheBook().duringSend = [&](bool idMoved) {
        if (idMoved != r.afterIdMoved) return;
        _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, c->CurrentRequestId(op.client)};
        std::string bytes = answer;
        delivered += c->Update(c->GetClient(op.client), 1002, bytes.data(), static_cast<int>(bytes.size()), &extra);
        delivered += c->Update(c->GetClient(op.client), 1003, nullptr, 0, &extra);
      };
    }
    ASSERT_EQ(op.call(c), 1);
    {
      std::lock_guard<std::mutex> g(TheBook().mu);
      TheBook().duringSend = nullptr;
    }
    EXPECT_EQ(delivered, 2);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(recorder.Take().size(), 1u);
    EXPECT_EQ(TheBook().TakeParses().size(), 1u);
    if (r.afterIdMoved) {
      EXPECT_EQ(Stored(r.cache(), TheBook().LastKey()), std::optional<std::string>(Converted(answer)));
    } else {
      EXPECT_EQ(r.cache()->GetCount(), 0);
    }
  }
}

// The route rows, with the real route component and the peer: 14, 31 and
// 801 are stored when read, riding and failed routes are not. A stored
// answer serves the repeat without a request.
TEST_F(ControlRowsTest, RouteCachingRows) {
  const auto bus = BusRoutePlanRequest(131, std::nullopt, *Node(1, 1, 2, nullptr), *Node(2, 0, 0, "b"), 0, 12,
                                       ZMRect{0, 10, 10, 0}, std::nullopt);
  struct Row {
    const char* name;
    const char* qt;  // or the riding path
    std::string answer;
    std::function<int(CSearchControl*)> call;
    Msg message;  // ptr filled in
    bool stored;
  };
  // The riding reader finds no route in this answer (34, 3).
  const std::string riding = json({{"status_sdk", 0}, {"result", {{"type", 34}}}}).dump();
  const std::vector<Row> rows = {
      {"transit", "bus", RouteAnswer(14), [&](CSearchControl* c) { return c->BusRoutePlan(bus); }, {kMsg, 14, 0, nullptr}, true},
      {"driving", "cars", RouteAnswer(801), [&](CSearchControl* c) { return c->CarRoutePlan(CarRequest()); },
       {kMsg, 801, 0, nullptr}, true},
      {"walking", "walk2", RouteAnswer(31), [&](CSearchControl* c) { return c->FootRoutePlan(WalkRequest()); },
       {kMsg, 31, 0, nullptr}, true},
      {"riding", "/sdkproxy/lbs_iossdk/direction/v1", riding,
       [&](CSearchControl* c) { return c->BikeRoutePlan(BikeRequest()); }, {kMsg, 34, 3, nullptr}, false},
      {"transit error", "bus", RouteAnswer(14, 1), [&](CSearchControl* c) { return c->BusRoutePlan(bus); },
       {kMsg, 14, 14, nullptr}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string qt = r.qt;
    if (qt[0] == '/') service.ScriptPath(qt, {r.answer, 0, 0, {}});
    else service.Script(qt, {r.answer, 0, 0, {}});
    CSearchControl* c = NewControl();
    Msg expected = r.message;
    expected.ptr = c;
    ASSERT_EQ(r.call(c), 1);
    EXPECT_EQ(WaitMessages(1), std::vector<Msg>{expected});
    if (r.stored) {
      // The answer is stored just after its message is posted, so a repeat
      // made in between goes out again: repeat until one is served from the
      // store, with its message and without a request.
      bool served = false;
      for (int attempt = 0; attempt < 20 && !served; ++attempt) {
        const size_t sent = service.Log(qt).size();
        time.Advance(1000);  // another ctm
        ASSERT_EQ(r.call(c), 1);
        EXPECT_EQ(WaitMessages(1), std::vector<Msg>{expected});
        served = service.Log(qt).size() == sent;
      }
      EXPECT_TRUE(served);
    } else {
      const size_t sent = service.Log(qt).size();
      time.Advance(1000);  // another ctm
      ASSERT_EQ(r.call(c), 1);
      EXPECT_EQ(WaitMessages(1), std::vector<Msg>{expected});
      EXPECT_EQ(service.Log(qt).size(), sent + 1);
    }
    c->ClearCache();
    ReleaseControl(c);
  }
}

TEST_F(ControlRowsTest, RouteCacheHitDropsThePendingAnswer) {
  service.Script("walk2", {RouteAnswer(31), 0, 0, {}});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  peer_http::Answer pending;
  pending.stallHead = true;  // the driving answer never comes on its own
  service.Script("cars", {RouteAnswer(801), 0, 0, pending});
  ASSERT_EQ(c->CarRoutePlan(CarRequest()), 1);
  ASSERT_TRUE(Await([&] { return service.Log("cars").size() == 1; }));
  const uint32_t carId = c->CurrentRequestId(CSearchControl::kMain);
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);  // from the cache
  EXPECT_EQ(c->CurrentRequestId(CSearchControl::kMain), carId + 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  // Its answer, had it come, is not handled.
  const std::string late = RouteAnswer(801);
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 0, carId};
  std::string bytes = late;
  EXPECT_EQ(c->Update(c->GetClient(CSearchControl::kMain), 1002, bytes.data(), static_cast<int>(bytes.size()), &extra),
            0);
  EXPECT_EQ(c->Update(c->GetClient(CSearchControl::kMain), 1003, nullptr, 0, &extra), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_EQ(Json(*c->GetResult(31))["result_type"], 31);
}

// Both caches are process-wide: an answer one control stored serves the
// other; they outlive the first release and go with the last, so the next
// control starts with empty caches.
TEST_F(ControlRowsTest, TwoControlsShareTheCachesTheLastReleaseDropsThem) {
  service.Script("walk2", {RouteAnswer(31), 0, 0, {}});
  CSearchControl* a = NewControl();
  CSearchControl* b = NewControl();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CSearchControl::LiveControls(), 2);
  IVDataStorageInterface* mainCache = CSearchControl::MainAnswerCache();
  ASSERT_NE(mainCache, nullptr);
  ASSERT_NE(CSearchControl::SuggestionAnswerCache(), nullptr);

  // A suggestion answer read through one control is in the shared cache.
  ASSERT_EQ(a->SuggestionSearch(CVBundle()), 1);
  const std::string suggestionKey = TheBook().LastKey();
  Feed(a, CSearchControl::kSuggestion, Answer(506));
  EXPECT_TRUE(Stored(CSearchControl::SuggestionAnswerCache(), suggestionKey));

  ASSERT_EQ(a->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, a}}));
  ASSERT_EQ(b->FootRoutePlan(WalkRequest()), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 31, 0, b}}));
  EXPECT_EQ(service.Log("walk2").size(), 1u);

  ReleaseControl(a);
  EXPECT_EQ(CSearchControl::LiveControls(), 1);
  EXPECT_EQ(CSearchControl::MainAnswerCache(), mainCache);
  EXPECT_TRUE(Stored(CSearchControl::SuggestionAnswerCache(), suggestionKey));
  ASSERT_EQ(b->FootRoutePlan(WalkRequest()), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 31, 0, b}}));
  EXPECT_EQ(service.Log("walk2").size(), 1u);

  ReleaseControl(b);
  EXPECT_EQ(CSearchControl::LiveControls(), 0);
  EXPECT_EQ(CSearchControl::MainAnswerCache(), nullptr);
  EXPECT_EQ(CSearchControl::SuggestionAnswerCache(), nullptr);

  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(CSearchControl::MainAnswerCache(), nullptr);
  EXPECT_FALSE(Stored(CSearchControl::SuggestionAnswerCache(), suggestionKey));
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  EXPECT_EQ(service.Log("walk2").size(), 2u);
}

// ---- the Searcher over the recording components ----

struct Call {
  std::string what;
  OptText text;
  long error = 0;
};

class Everything : public SearcherDelegate {
 public:
  void onGetExceptionInfo(long error) override { calls.push_back({"error", std::nullopt, error}); }
#define RECORD(name, Name)                                                    \
  bool respondsTo##Name() const override { return true; }                    \
  void name(const OptText& text) override { calls.push_back({#name, text}); }
  RECORD(onCityQuerySearchResult, OnCityQuerySearchResult)
  RECORD(onPOIDetailSearchResult, OnPOIDetailSearchResult)
  RECORD(onDistrictSearchResult, OnDistrictSearchResult)
  RECORD(onPOIListSearchResult, OnPOIListSearchResult)
  RECORD(onGetBusLineDetail, OnGetBusLineDetail)
  RECORD(onAreaSearchResult, OnAreaSearchResult)
  RECORD(onPoiIndoorSearchResult, OnPoiIndoorSearchResult)
  RECORD(onGeocodeSearchResult, OnGeocodeSearchResult)
  RECORD(onReverseGEOSearchResult, OnReverseGEOSearchResult)
  RECORD(onPoiDetailPlaceSearchResult, OnPoiDetailPlaceSearchResult)
  RECORD(onGetShortUrlResult, OnGetShortUrlResult)
  RECORD(onGetSuggestionSearchResult, OnGetSuggestionSearchResult)
#undef RECORD
  std::vector<Call> calls;
};

// Each request method that passes its checks answers YES when the control
// issued the request, NO when the component refused it; its answer reaches
// the observer through the right callback.
TEST_F(ControlRowsTest, SearcherRequestsAndTheirCallbacks) {
  auto s = std::make_unique<Searcher>();
  s->init();
  ASSERT_NE(s->search(), nullptr);
  auto* c = static_cast<CSearchControl*>(s->search());
  auto o = std::make_shared<Everything>();
  s->addObserver(o);
  const ZMRect bound{0, 100, 100, 0};
  const auto st = Node(1, 1, 2, nullptr);
  const auto en = Node(2, 0, 0, "x");
  struct Row {
    const char* name;
    std::function<bool()> call;
    const char* request;  // what the component was asked
    int client;
    int type;             // the answer's type
    const char* callback;
    std::string text;     // the callback's text: a result type, or the text itself
  };
  const std::string placeDetail = Answer(46);
  const std::vector<Row> rows = {
      {"city", [&] { return s->forceSearchWithKey(std::string("k"), 131, std::nullopt, 0, 10, nullptr, 12, {}); },
       "poi.SearchInCity", CSearchControl::kMain, 11, "onPOIListSearchResult", "11"},
      {"area", [&] { return s->areaSearchWithKey(std::string("k"), 131, 10, 0, bound, {}, 0); },
       "poi.SearchNearby", CSearchControl::kMain, 21, "onAreaSearchResult", "21"},
      {"bounds", [&] { return s->mapBoundSearchWithKey(std::string("k"), 131, 10, 12, 0, bound, {}); },
       "poi.SearchNearby", CSearchControl::kMain, 21, "onAreaSearchResult", "21"},
      {"indoor", [&] { return s->poiIndoorSearchWithKey(std::string("k"), 0, 10, std::string("b1"), std::nullopt, {}); },
       "poi.SearchIndoor", CSearchControl::kMain, 30, "onPoiIndoorSearchResult", "30"},
      {"place detail", [&] { return s->poiDetailSearch(std::string("u1")); }, "detail.PlaceDetailSearch",
       CSearchControl::kMain, 46, "onPoiDetailPlaceSearchResult", placeDetail},
      {"bus line", [&] { return s->busLineDetailSearch(std::string("北京"), std::string("l1")); },
       "detail.BusLineDetailSearch", CSearchControl::kMain, 18, "onGetBusLineDetail", "18"},
      {"geocode", [&] { return s->geocode(std::string("a"), std::nullopt); }, "suggestion.Geocode",
       CSearchControl::kGeocode, 35, "onGeocodeSearchResult", "35"},
      {"reverse geocode", [&] { return s->reverseGEOCodingSearch(ZMPoint{116.4, 39.9}); },
       "suggestion.ReverseGeocode", CSearchControl::kReverseGeocode, 44, "onReverseGEOSearchResult", "44"},
      {"suggestion", [&] { return s->suggestionSearch(std::string(" a"), 0, std::nullopt, nullptr, 12, nullptr); },
       "suggestion.Suggestion", CSearchControl::kSuggestion, 506, "onGetSuggestionSearchResult", "506"},
      {"district", [&] { return s->districtSearch(std::string("北京"), std::string("海淀")); }, "common.District",
       CSearchControl::kMain, 11, "onDistrictSearchResult", "10"},
      {"poi share url", [&] { return s->poiRGCShareUrlSearch({1, 2}, std::string("n"), std::string("a")); },
       "common.PoiRgcShareUrl", CSearchControl::kMain, 500, "onGetShortUrlResult", "u500"},
      {"detail share url", [&] { return s->poiDetailShareUrlSearch(std::string("u1")); }, "common.PoiDetailShareUrl",
       CSearchControl::kMain, 500, "onGetShortUrlResult", "u500"},
      {"route share url", [&] { return s->routePlanShareUrlSearch(131, st, en, 3, 0); }, "common.RoutePlanShareUrl",
       CSearchControl::kMain, 514, "onGetShortUrlResult", "u514"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(r.call());
    EXPECT_EQ(TheBook().TakeRequests(), std::vector<std::string>{r.request});
    Feed(c, r.client, Answer(r.type));
    ASSERT_EQ(o->calls.size(), 1u);
    EXPECT_EQ(o->calls[0].what, r.callback);
    ASSERT_TRUE(o->calls[0].text);
    const std::string text = *o->calls[0].text;
    if (r.text == placeDetail || r.text[0] == 'u') EXPECT_EQ(text, r.text);
    else EXPECT_EQ(json::parse(text)["result_type"], std::stoi(r.text)) << text;
    o->calls.clear();
    TheBook().TakeParses();
  }
  {
    std::lock_guard<std::mutex> g(TheBook().mu);
    TheBook().requestResult = 0;
  }
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " refused");
    EXPECT_FALSE(r.call());
    EXPECT_EQ(TheBook().TakeRequests(), std::vector<std::string>{r.request});
  }
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(o->calls.empty());
}

}  // namespace
}  // namespace controlrowstest
