/*
 * Checks the search components and the control that drives them: the requests they send, the
 * answers they take from the service or the cache, the results they keep and the messages they
 * post. Tests through the control script an answer, start a search and wait for its message; tests
 * on a component alone hand it a parsed tree or text. A message goes through the dispatch queue,
 * so a test must let the queue run before it looks at the recorder. It names the result type, an
 * error code and the sender, which is the control in the first kind of test and the fixture in the
 * second.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/RoutePlanSearch.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using peer_mapdata::SearchAnswerJson;
using peer_mapdata::SearchAnswerText;
using searchtest::Json;
using searchtest::Msg;
using searchtest::U8;
using searchtest::W;

namespace poidetailtest {
namespace {

// First field of each expected Msg; after it come the result type, the error code (0 for success)
// and the sender.
constexpr unsigned kMsg = SearchEngineMessage;

using Tree = searchtest::AnswerTree;

// Makes a component through its own create function and hands the reference to the caller, who
// must release it. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value; after a failure the pointer may be null.
template <class T>
T* Make(const char* name) {
  IVInterface* out = nullptr;
  EXPECT_EQ(T::CreateInstance(CVString(name), &out), VI_S_OK);
  return static_cast<T*>(out);
}

// Adds components that work without the control in front of them. They are kept in `owned`, so
// that a test which stops at a failed ASSERT still has them released.
class PoiDetailTest : public searchtest::SearchFixture {
 protected:
  CVBundle City(const std::string& keyword, int page = 0) {
    return PoiSearchInCityRequest(keyword, 131, std::nullopt, page, 10, 12, std::nullopt, std::nullopt);
  }
  // A POI component on the control's main client; its messages carry `this`.
  CPoISearch* Poi(CSearchControl* c) {
    auto* p = Make<CPoISearch>(kPoiSearchInterface);
    // Without a control the client is null: such a component can still parse answers and keep
    // results, but its requests return 0.
    p->Init(c != nullptr ? c->GetClient(CSearchControl::kMain) : nullptr, this);
    owned.push_back(p);
    return p;
  }
  void TearDown() override {
    // Released before the base teardown, as a component may have been given the client of a
    // control that the fixture made.
    for (auto* p : owned) p->Release();
    owned.clear();
    SearchFixture::TearDown();
  }
  std::vector<IVInterface*> owned;
  // Request counter for calls made directly on a component. Tests read it to tell a request that
  // was taken up, which advances it, from one refused beforehand, which leaves it alone.
  SearchRequestId ids{0};
};

// An answer the readers report as error 11. Taking out "suggest_query" matters, as does the
// absence of a spelling correction: the city search test adds one and gets a result from the same
// answer.
json NothingFound() {
  json a = SearchAnswerJson(11, 0);
  a["poi_result"].erase("suggest_query");
  return a;
}

// One keyword is found, stored and served again from the cache; a second finds nothing and must
// reach the service each time, until a corrected answer turns it into a result.
TEST_F(PoiDetailTest, CitySearchThroughTheControlAndFromTheCache) {
  service.Script("con", {SearchAnswerText(11), 0, 0, {}});
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->PoiSearchInCity(City("咖啡")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 0, c}}));
  auto log = service.Log("con");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].signatureValid);
  // The builder's own URL for the same input, apart from the time stamp and
  // the signature over it.
  CSearchUrl url;
  CVString built;
  const CVString city("131");
  ASSERT_EQ(url.BuildCitySearchUrl(built, W("咖啡"), &city, City("咖啡").GetBundle("mapbound"), 0, 10, nullptr), 1);
  // Taken from the whole URL, before StripCtmParam edits `built` in place for the comparison
  // below.
  const CVString key = CSearchControl::AnswerCacheKey(built);
  CSearchControl::StripCtmParam(built);
  std::string sent = log[0].url;
  CVString sentKey = W(sent);
  CSearchControl::StripCtmParam(sentKey);
  // Cuts the URL before its signature. Without one, find gives npos and substr returns the whole
  // string, so unsigned URLs pass through unchanged.
  auto noSign = [](std::string s) { return s.substr(0, s.find("&sign=")); };
  const std::string b = U8(built);
  // The logged URL is compared from its path on, so the host is cut from the built one. Were
  // "/sdkproxy" missing there, substr would throw instead of comparing.
  EXPECT_EQ(noSign(U8(sentKey)), noSign(b.substr(b.find("/sdkproxy"))));
  EXPECT_EQ(Json(*c->GetResult(11))["result_type"], 11);
  EXPECT_EQ(Json(*c->GetResult(11))["pois"].size(), 3u);

  // A second later the same search (another "ctm"): from the cache, once
  // the control stored the answer.
  ASSERT_TRUE(Await([&] { return CSearchControl::MainAnswerCache()->Exists(key) == 1; }));
  time.Advance(1000);
  ASSERT_EQ(c->PoiSearchInCity(City("咖啡")), 1);
  // Even an answer from the cache is not delivered inside the call: the message waits in the queue
  // until the next line runs it.
  EXPECT_EQ(recorder.Size(), 0u);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 11, 0, c}}));
  EXPECT_EQ(service.Log("con").size(), 1u);

  // Nothing found: (11, 11), not stored.
  service.Script("con", {SearchAnswerText(11, NothingFound()), 0, 0, {}});
  ASSERT_EQ(c->PoiSearchInCity(City("无")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 11, c}}));
  // The same search again must send another request. With the first keyword's single request that
  // makes the three in the log below.
  ASSERT_EQ(c->PoiSearchInCity(City("无")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 11, c}}));
  EXPECT_EQ(service.Log("con").size(), 3u);
  CVString noneKey;
  {
    CSearchUrl u;
    ASSERT_EQ(u.BuildCitySearchUrl(noneKey, W("无"), &city, City("无").GetBundle("mapbound"), 0, 10, nullptr), 1);
  }
  // The key comes from a URL built afresh, so it matches only if AnswerCacheKey leaves out what
  // changes between two requests.
  EXPECT_EQ(CSearchControl::MainAnswerCache()->Exists(CSearchControl::AnswerCacheKey(noneKey)), 0);
  // With a spelling correction of two entries it is a result.
  json corrected = NothingFound();
  corrected["poi_result"]["psrs"] = {{"SENum", 2}, {"SEResult", {"a", "b"}}};
  service.Script("con", {SearchAnswerText(11, corrected), 0, 0, {}});
  // Reaches the service with its new script only because neither earlier answer for this keyword
  // was stored.
  ASSERT_EQ(c->PoiSearchInCity(City("无")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 0, c}}));
}

// Two ways an outdated answer can turn up, after a newer search replaced its request and as an
// event with an old id; neither may post a message.
TEST_F(PoiDetailTest, LateEventsPostNothing) {
  peer_http::Answer slow;
  slow.delayMs = 1000;
  service.Script("con", {SearchAnswerText(11), 0, 0, slow});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->PoiSearchInCity(City("一")), 1);
  // The first request must have reached the service before the script is replaced, or it could
  // pick up the quick answer meant for the second.
  ASSERT_TRUE(Await([&] { return service.Log("con").size() == 1; }));
  service.Script("con", {SearchAnswerText(11), 0, 0, {}});
  ASSERT_EQ(c->PoiSearchInCity(City("二")), 1);
  // One message for two searches: the one replaced reports nothing, not even an error.
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 0, c}}));
  time.Advance(2000);  // the first answer goes to a cancelled request
  ASSERT_TRUE(Await([&] { return peer.Requests().size() == 2; }));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);

  // An event with the previous id.
  const uint32_t id = c->CurrentRequestId(CSearchControl::kMain);
  // The third value is the request id, here one below the control's current one. Update must
  // return 0 and post nothing.
  _zenmo_vi::vi_map::tagHttpEventExtra old{0, 0, id - 1};
  EXPECT_EQ(c->Update(c->GetClient(CSearchControl::kMain), 1004, nullptr, 0, &old), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
}

// Feeds each type's answer straight to the parser. The return value and the posted error are
// separate: the indoor rows return 1 and still report 601, 602 or 11, while "nearby nothing found"
// returns 0 with 11.
TEST_F(PoiDetailTest, ParseResultByType) {
  CPoISearch* p = Poi(nullptr);
  json addrList = {{"result", {{"type", 23}}}};
  json indoorBid = {{"errNo", 1}, {"Msg", "bid not found"}};
  json indoorFloor = {{"errNo", 1}, {"Msg", "floor not found"}};
  json indoorFive = {{"errNo", 5}};
  struct Case {
    const char* name;
    int type;
    std::string text;
    int returned;
    int error;
  };
  // The two indoor failures share errNo 1, so only the "Msg" text tells 601 from 602. The "type 4"
  // row brings a good answer of type 2, which shows that the type asked for decides.
  const std::vector<Case> cases = {
      {"nearby", 21, SearchAnswerText(21), 1, 0},
      {"city list", 7, SearchAnswerText(7), 1, 0},
      {"city query", 2, SearchAnswerText(2), 1, 0},
      {"centres", 12, SearchAnswerText(12), 1, 0},
      {"city centre", 10, SearchAnswerText(10), 1, 0},
      {"especial", 26, SearchAnswerText(26), 1, 0},
      {"multi-key", 45, SearchAnswerText(45), 1, 0},
      {"indoor", 30, SearchAnswerText(30), 1, 0},
      {"indoor bid", 30, indoorBid.dump(), 1, 601},
      {"indoor floor", 30, indoorFloor.dump(), 1, 602},
      {"indoor 5", 30, indoorFive.dump(), 1, 11},
      {"nearby nothing found", 21, SearchAnswerText(21, NothingFound()), 0, 11},
      {"city list read", 7, SearchAnswerText(7), 1, 0},
      {"city list with an error", 7, json({{"result", {{"type", 7}, {"error", 1}}}}).dump(), 0, 3},
      {"type 4", 4, SearchAnswerText(2), 0, 3},
  };
  // One component takes all rows in order and keeps its results, so the checks after the loop
  // depend on that order: the type 7 rows that follow the type 2 row replace its result.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Tree t(k.text);
    ASSERT_NE(t.root, nullptr);
    // ParseResult takes the type by pointer, so it gets a copy and the row stays as written for
    // the message check.
    int type = k.type;
    EXPECT_EQ(p->ParseResult(&type, t.root, SearchTextDecode::kCodePage), k.returned);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, k.type, k.error, this}}));
  }
  // Type 4 touched nothing; 2, 7 and 23 share one bundle.
  EXPECT_EQ(Json(*p->GetResult(2))["result_type"], 7);
  EXPECT_EQ(Json(*p->GetResult(23)), Json(*p->GetResult(7)));
  // An unknown type gives an empty bundle to read, not a null pointer.
  EXPECT_EQ(Json(*p->GetResult(99)), json::object());
  EXPECT_EQ(Json(*p->GetResult(30))["result_type"], 30);
  // Clearing one group leaves the others.
  EXPECT_EQ(p->ClearResult(21), 0);
  // Type 11 is emptied by clearing 21, so the two belong to one group; 26 keeps its result.
  EXPECT_EQ(Json(*p->GetResult(11)), json::object());
  EXPECT_EQ(Json(*p->GetResult(26))["result_type"], 26);
}

// The service may answer a walking request with a list of addresses to choose from. The type in
// the answer, 23, then decides the message and where the result is kept, not the kind of request.
TEST_F(PoiDetailTest, RouteAddressListAfterARouteRequest) {
  service.Script("walk2", {json({{"result", {{"type", 23}, {"error", 0}}},
                                 {"traffic_pois", {{"option", {{"start_city", {{"cname", "北京"}}}}}}}}).dump(), 0, 0, {}});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  const auto msgs = WaitMessages(1);
  // Stops here on a missing message, because the next line indexes the first one.
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].w, 23);
  EXPECT_EQ(Json(*c->GetResult(23))["result_type"], 23);
}

// Requests refused before anything is sent: each returns 0, leaves the counter at 0, posts no
// message and does not reach the service.
TEST_F(PoiDetailTest, RequestsThatSendNothing) {
  CSearchControl* c = NewControl();
  CPoISearch* p = Poi(c);
  CPoISearch* noClient = Poi(nullptr);
  CVBundle mbr;
  mbr.SetDouble("ll_x", 1);
  mbr.SetDouble("ll_y", 2);
  mbr.SetDouble("ru_x", 3);
  mbr.SetDouble("ru_y", 4);
  CVBundle keywordOnly;
  keywordOnly.SetString("keyword", "k");
  // Starts from the keyword alone and then gains the "mbr". `keywordOnly` itself must stay without
  // one, as the rows below are refused for lacking it.
  CVBundle full = keywordOnly;
  full.SetBundle("mbr", mbr);
  full.SetInt("count", 10);
  CVBundle none;
  const CVBundle negative = City("k", -1);
  struct Case {
    const char* name;
    std::function<int()> call;
  };
  // The last row uses the complete bundle, so only the missing client can be what refuses it.
  const std::vector<Case> cases = {
      {"city without keyword", [&] { return p->SearchInCity(&ids, none); }},
      {"city with a negative page", [&] { return p->SearchInCity(&ids, negative); }},
      {"nearby without mbr", [&] { return p->SearchNearby(&ids, keywordOnly); }},
      {"multi-key without mbr", [&] { return p->SearchMultiKey(&ids, keywordOnly); }},
      {"bounds without mbr", [&] { return p->SearchInBounds(&ids, keywordOnly); }},
      {"indoor without bid", [&] { return p->SearchIndoor(&ids, keywordOnly); }},
      {"no client", [&] { return noClient->SearchNearby(&ids, full); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(), 0);
  }
  EXPECT_EQ(ids.load(), 0u);
  // Lets time pass and empties the queue, so that a message or request put off until later would
  // show up in the checks below.
  time.Advance(100);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_TRUE(peer.Requests().empty());

  // Bounds called directly: the unsigned bounds URL.
  ASSERT_EQ(p->SearchInBounds(&ids, full), 1);
  EXPECT_EQ(ids.load(), 1u);
  ASSERT_TRUE(Await([&] { return service.Log("bd").size() == 1; }));
  EXPECT_FALSE(service.Log("bd")[0].signedQuery);
  CVString last;
  p->GetRequestUrl(last);
  // "qt=bd&" must come directly after the question mark. If both were missing, npos would be
  // compared with npos + 1, which is 0, and the check would still fail.
  EXPECT_EQ(U8(last).find("qt=bd&"), U8(last).find('?') + 1);
}

// Works on the cache by hand: a good text must be served from it, and an unusable one must make
// the search return 0 without a request.
TEST_F(PoiDetailTest, CachedAnswersAndKeys) {
  CSearchControl* c = NewControl();
  CPoISearch* p = Poi(c);
  IVDataStorageInterface* store = CSearchControl::MainAnswerCache();
  ASSERT_NE(store, nullptr);
  // Gives the component the store that the test writes to below, the one the control uses for its
  // own answers.
  p->SetAnswerCache(store);
  CVBundle multi;
  multi.SetString("keyword", "咖啡$茶");
  multi.SetInt("key_num", 2);
  multi.SetInt("count", 10);
  CVBundle mbr;
  // Only the two "ru" values are set; the multi-key search still accepts the rectangle.
  mbr.SetDouble("ru_x", 10);
  mbr.SetDouble("ru_y", 10);
  multi.SetBundle("mbr", mbr);
  // Learn the URL, then store an answer under the URL itself.
  ASSERT_EQ(p->SearchMultiKey(&ids, multi), 1);
  // The clock does not move between the two searches, so the second builds the same URL and finds
  // the text. Multi-key answers are looked up by the URL itself, city answers further down by
  // AnswerCacheKey.
  CVString url;
  p->GetRequestUrl(url);
  // Stored as the control stores it: in the code page, zero-terminated.
  const std::string utf8 = SearchAnswerText(45);
  unsigned n = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &n);
  ASSERT_NE(mb, nullptr);
  store->Put(url, mb, static_cast<int>(n));
  // The converted text was allocated by Utf8ToMultiByte and is this test's to free.
  _zenmo_vi::VDelete(mb);
  const uint32_t before = ids.load();
  ASSERT_EQ(p->SearchMultiKey(&ids, multi), 1);
  EXPECT_EQ(ids.load(), before + 1);  // cancelled and advanced
  plat::dispatch::RunUntilIdle();
  // Exactly one message, from the cached text: the first request, sent only to learn the URL, was
  // cancelled and stays silent.
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 45, 0, this}}));

  // A stored text without a result type, and one that is no JSON: 0, no
  // request.
  const CVBundle city = City("茶");
  ASSERT_EQ(p->SearchInCity(&ids, city), 1);
  p->GetRequestUrl(url);
  for (const char* bad : {"{\"a\":1}", "not json"}) {
    SCOPED_TRACE(bad);
    // The length counts the closing zero, as for the texts the control stores: 8 characters of
    // "not json" make 9 bytes.
    store->Put(CSearchControl::AnswerCacheKey(url), bad, static_cast<int>(std::strlen(bad) + 1));
    const uint32_t id = ids.load();
    EXPECT_EQ(p->SearchInCity(&ids, city), 0);
    // Unlike the hit above, an unusable text leaves the counter where it was, so the request under
    // way is not replaced.
    EXPECT_EQ(ids.load(), id);
  }
}

// A refusal by the HTTP client must come back as 0 to the caller, and the same component must work
// again once the network is up.
TEST_F(PoiDetailTest, IndoorRefusedByTheClientIsReportedAsRefused) {
  CSearchControl* c = NewControl();
  CPoISearch* p = Poi(c);
  const CVBundle r = PoiIndoorSearchRequest(std::string("星巴克"), 0, 10, std::string("b1"), std::nullopt);
  _zenmo_vi::vi_map::CVHttpClient::StopNetwork();
  EXPECT_EQ(p->SearchIndoor(&ids, r), 0);
  // Stopping the network is a static call and not tied to this control, so it has to be started
  // again before the test goes on.
  ASSERT_TRUE(_zenmo_vi::vi_map::CVHttpClient::StartNetwork());
  service.Script("indoor_s", {SearchAnswerText(30), 0, 0, {}});
  EXPECT_EQ(p->SearchIndoor(&ids, r), 1);
  ASSERT_TRUE(Await([&] { return service.Log("indoor_s").size() == 1; }));
}

// Each component answers only to its own interface name; another name or a null output pointer
// gives the error code 0x80004001.
TEST_F(PoiDetailTest, InterfacesAndCreateFunctions) {
  CPoISearch* p = Poi(nullptr);
  IVInterface* out = nullptr;
  EXPECT_EQ(p->QueryInterface(CVString(kDetailSearchInterface), &out), static_cast<VRESULT>(0x80004001));
  EXPECT_EQ(out, nullptr);
  // Going from 1 to 2 shows that the failed query took no reference. The Release after it returns
  // to 1, which leaves the last reference for TearDown.
  EXPECT_EQ(p->AddRef(), 2);  // the count was still 1
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(p->QueryInterface(CVString(kPoiSearchInterface), nullptr), static_cast<VRESULT>(0x80004001));

  using Create = VRESULT (*)(const CVString&, IVInterface**);
  struct Row {
    const char* name;
    Create create;
    const char* own;
    const char* other;
  };
  const std::vector<Row> rows = {
      {"poi", CPoISearch::CreateInstance, kPoiSearchInterface, kDetailSearchInterface},
      {"detail", CDetailSearch::CreateInstance, kDetailSearchInterface, kPoiSearchInterface},
      {"route plan", CRoutePlanSearch::CreateInstance, kRoutePlanSearchInterface, kPoiSearchInterface},
      {"control", CSearchControl::CreateInstance, kSearchControlInterface, kRoutePlanSearchInterface},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts as a non-null value so that the refused create is called with an output already in
    // use. It is only passed on here and is set to null before the create that succeeds.
    IVInterface* o = reinterpret_cast<IVInterface*>(this);
    EXPECT_EQ(r.create(CVString(r.other), &o), static_cast<VRESULT>(0x80004001));
    EXPECT_EQ(r.create(CVString(r.own), nullptr), static_cast<VRESULT>(0x80004001));
    o = nullptr;
    ASSERT_EQ(r.create(CVString(r.own), &o), VI_S_OK);
    ASSERT_NE(o, nullptr);
    // A count of 0 shows that the create function handed out exactly one reference. The object is
    // gone after this line.
    EXPECT_EQ(o->Release(), 0);
  }
}

// ---- detail ----

TEST_F(PoiDetailTest, PlaceDetailUrlRawTextAndCache) {
  const std::string answer = "{\"result\":{\"type\":46},\"name\":\"咖啡一号\",\"x\":\"\\u4e00\"}";
  service.ScriptPath("/sdkws/place/v2/detail", {answer, 0, 0, {}});
  CSearchControl* c = NewControl();
  EXPECT_EQ(c->GetResultText(46), std::nullopt);
  ASSERT_EQ(c->PoiDetailSearch(W("u1&x=2")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 46, 0, c}}));
  const auto log = service.Log("/sdkws/place/v2/detail");
  ASSERT_EQ(log.size(), 1u);
  // The uid holds "&x=2". It must arrive as one value, and the next line checks that no parameter
  // "x" was split off.
  EXPECT_EQ(log[0].params.at("uid"), "u1&x=2");
  EXPECT_EQ(log[0].params.count("x"), 0u);
  // rfind with position 0 matches only at the start, so this asks whether the query begins with
  // these parameters in this order.
  EXPECT_EQ(log[0].query.rfind("uid=u1%26x%3D2&output=json&scope=2&", 0), 0u) << log[0].query;
  EXPECT_FALSE(log[0].signedQuery);
  EXPECT_EQ(c->GetResultText(46), answer);
  // Raw text is kept for the place detail only; the bus line type has a bundle instead.
  EXPECT_EQ(c->GetResultText(18), std::nullopt);

  // The same uid again: from the cache, no request.
  CVString detailUrl;
  ASSERT_EQ(CDetailSearchUrlBuilder().BuildPlaceDetailUrl(detailUrl, W("u1&x=2")), 1);
  const CVString key = CSearchControl::AnswerCacheKey(detailUrl);
  // The control may store the answer after it posted the message, so the second search has to wait
  // for the entry or it could go to the service.
  ASSERT_TRUE(Await([&] { return CSearchControl::MainAnswerCache()->Exists(key) == 1; }));
  time.Advance(1000);
  ASSERT_EQ(c->PoiDetailSearch(W("u1&x=2")), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 46, 0, c}}));
  EXPECT_EQ(service.Log("/sdkws/place/v2/detail").size(), 1u);
  EXPECT_EQ(c->GetResultText(46), answer);

  // An ordinary uid is sent as it is.
  ASSERT_EQ(c->PoiDetailSearch(W("a1b2c3")), 1);
  // Takes this search's message, by which time its request is in the log for the check below.
  WaitMessages(1);
  EXPECT_EQ(service.Log("/sdkws/place/v2/detail").back().query.rfind("uid=a1b2c3&", 0), 0u);
}

// The same line is asked for twice, and both requests must reach the service with a valid
// signature.
TEST_F(PoiDetailTest, BusLineRequest) {
  service.Script("bsl", {SearchAnswerText(18), 0, 0, {}});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->BusLineDetailSearch(W("北京 市"), W("l1")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 18, 0, c}}));
  // Moves the clock so that the two requests carry different "t" values, which is checked at the
  // end.
  time.Advance(1000);
  ASSERT_EQ(c->BusLineDetailSearch(W("北京 市"), W("l1")), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 18, 0, c}}));
  const auto log = service.Log("bsl");
  ASSERT_EQ(log.size(), 2u);  // never from the cache
  for (const auto& r : log) {
    EXPECT_TRUE(r.signatureValid);
    EXPECT_EQ(r.params.at("c"), "北京 市");
    // Each Chinese character becomes its three UTF-8 bytes in percent form, 北 for one %E5%8C%97,
    // and the space becomes %20, not a plus sign.
    EXPECT_NE(r.query.find("&c=%E5%8C%97%E4%BA%AC%20%E5%B8%82&uid=l1&t="), std::string::npos) << r.query;
    EXPECT_EQ(r.query.rfind("qt=bsl&rt_info=1&ie=utf-8&oue=0&c=", 0), 0u);
  }
  EXPECT_NE(log[0].params.at("t"), log[1].params.at("t"));
  const json b = Json(*c->GetResult(18));
  EXPECT_EQ(b["result_type"], 18);
  EXPECT_EQ(b["total"], 1);
  EXPECT_EQ(b["details"][0]["name"], "1路(西单-东单)");
  EXPECT_EQ(b["details"][0]["stations"][1]["rt_info"]["next_vehicle"]["remain_stops"], 2);
}

// Runs without the fixture, so it loads the character tables itself before the reader decodes in
// the code page.
TEST(BusLineReader, Cases) {
  ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
  const json station = {{"name", "站一"}, {"uid", "s1"}, {"geo", "g"}};
  json withRt = station;
  withRt["rt_info"] = {{"next_vehicle", {{"remain_time", 60}, {"remain_dist", 800}, {"remain_stops", 2}}}};
  // Three stations, the last a bare string: it must be passed over, which is why the "whole" row
  // expects two.
  const json entry = {{"name", "1路"}, {"uid", "l1"}, {"geo", "g1"}, {"isMonTicket", 1}, {"maxPrice", 4},
                      {"line_direction", "东"}, {"ticketPrice", 2}, {"startTime", "05:00"}, {"endTime", "23:00"},
                      {"stations", {station, withRt, "junk"}}};
  const json city = {{"code", 131}, {"name", "北京市"}};
  struct Case {
    const char* name;
    json answer;
    int ok;
    std::function<void(const json&)> check;
  };
  // Builds a complete answer afresh for each row and lets the row change one thing in it, so no
  // row sees another's edit.
  auto with = [&](std::function<void(json&)> edit) {
    json a = {{"result", {{"type", 18}, {"total", 5}}}, {"current_city", city}, {"content", {entry}}};
    edit(a);
    return a;
  };
  const std::vector<Case> cases = {
      {"whole", with([](json&) {}), 1,
       [](const json& b) {
         // "count" is the number of entries in "content", here 1, while "total" is copied from the
         // result and may differ, here 5.
         EXPECT_EQ(b["count"], 1);
         EXPECT_EQ(b["total"], 5);
         EXPECT_EQ(b["current_city"]["code"], 131);
         const json& d = b["details"][0];
         EXPECT_EQ(d["ismonticket"], true);
         EXPECT_EQ(d["maxprice"], 4);
         EXPECT_EQ(d["lineDirection"], "东");
         EXPECT_EQ(d["starttime"], "05:00");
         ASSERT_EQ(d["stations"].size(), 2u);
         EXPECT_FALSE(d["stations"][0].contains("rt_info"));
         EXPECT_EQ(d["stations"][1]["rt_info"],
                   json({{"next_vehicle", {{"remain_time", 60}, {"remain_dist", 800}, {"remain_stops", 2}}}}));
       }},
      {"content an object", with([](json& a) { a["content"] = json::object(); }), 0,
       [](const json& b) {
         // The reading fails, yet the total and the city stay in the bundle, as they are taken
         // before the content is looked at. A caller must go by the return value.
         EXPECT_EQ(b["total"], 5);
         EXPECT_EQ(b["current_city"]["name"], "北京市");
         EXPECT_FALSE(b.contains("count"));
       }},
      {"entry without stations", with([&](json& a) {
         json e = entry;
         e.erase("stations");
         a["content"] = {e, entry, 7};
       }),
       1,
       [](const json& b) {
         // "count" is the length of the array, 3, although the entry without stations and the 7
         // are dropped and a single detail is left.
         EXPECT_EQ(b["count"], 3);
         EXPECT_EQ(b["details"].size(), 1u);
       }},
      {"isMonTicket 2", with([](json& a) { a["content"][0]["isMonTicket"] = 2; }), 1,
       [](const json& b) { EXPECT_EQ(b["details"][0]["ismonticket"], false); }},
      {"isMonTicket absent", with([](json& a) { a["content"][0].erase("isMonTicket"); }), 1,
       [](const json& b) { EXPECT_EQ(b["details"][0]["ismonticket"], false); }},
      {"rt_info without next_vehicle", with([](json& a) { a["content"][0]["stations"][1]["rt_info"] = {{"x", 1}}; }),
       1, [](const json& b) { EXPECT_FALSE(b["details"][0]["stations"][1].contains("rt_info")); }},
      {"no result", json({{"content", {entry}}}), 0, [](const json& b) { EXPECT_EQ(b, json::object()); }},
      {"empty content", with([](json& a) { a["content"] = json::array(); }), 1,
       [](const json& b) {
         // An empty list is a success with a count of 0, and the "details" key is left out rather
         // than written empty.
         EXPECT_EQ(b["count"], 0);
         EXPECT_FALSE(b.contains("details"));
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Tree t(k.answer.dump());
    ASSERT_NE(t.root, nullptr);
    CVBundle b;
    EXPECT_EQ(ParseBusLineDetailResult(t.root, b, SearchTextDecode::kCodePage), k.ok);
    k.check(Json(b));
  }
}

// Drives the detail component without a client. The two requests return 0 and post nothing, while
// each of the four parse calls posts one message.
TEST_F(PoiDetailTest, DetailComponentParses) {
  auto* d = Make<CDetailSearch>(kDetailSearchInterface);
  owned.push_back(d);
  d->Init(nullptr, this);
  SearchRequestId id{0};
  EXPECT_EQ(d->PlaceDetailSearch(&id, W("u")), 0);
  EXPECT_EQ(d->BusLineDetailSearch(&id, W("c"), W("u"), 0), 0);
  Tree t(json({{"result", {{"type", 18}}}, {"content", json::object()}}).dump());
  int type = 18;
  // "content" must be an array; the object here makes the reading fail with error 3.
  EXPECT_EQ(d->ParseResult(&type, t.root), 0);
  type = 11;
  // Type 11 is not one this component handles, so it is reported as error 3 under the type that
  // was passed in.
  EXPECT_EQ(d->ParseResult(&type, t.root), 0);
  type = 46;
  // A negative length is refused, and no text is kept: the next line still finds nullopt.
  EXPECT_EQ(d->ParseRawResult(&type, "x", -1), 0);
  EXPECT_EQ(d->GetResultText(46), std::nullopt);
  // A length of 0 is a valid, empty answer. It is kept as an empty string, which callers can tell
  // from nullopt, no answer at all.
  EXPECT_EQ(d->ParseRawResult(&type, "", 0), 1);
  EXPECT_EQ(d->GetResultText(46), std::string());
  // Nothing ran the queue before this, so all four messages arrive together and in the order of
  // the calls.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 18, 3, this}, {kMsg, 11, 3, this}, {kMsg, 46, 3, this},
                                               {kMsg, 46, 0, this}}));
  // The failed reading still left its type in the bundle, whereas the raw detail text never enters
  // one.
  EXPECT_EQ(Json(*d->GetResult(18))["result_type"], 18);
  EXPECT_EQ(Json(*d->GetResult(46)), json::object());
}

}  // namespace
}  // namespace poidetailtest
