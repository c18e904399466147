/*
 * Drives ZMKPoiSearch from request to delegate call against scripted service answers. A test
 * scripts an answer by query type or by path, fills an option object, sends the request and waits
 * until a PoiRecorder holds the call, then checks the method, the code and the result. The tests
 * cover successful answers, failure codes, checks made before anything is sent, and which answers
 * reach the delegate at all. Scripts must be in place before the request, and a recorder that is
 * used again must be cleared first, because waiting counts all calls it holds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/app/map/searchapi/ZMKPoiSearch.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace poisearchtest {
namespace {

// One delegate call. The method that was called can fill its own pointer; the other two are null,
// and in the failure cases tested below the result is null as well.
struct PoiCall {
  std::string method;
  ZMKSearchResultCode code;
  std::shared_ptr<ZMKPoiResult> list;
  std::shared_ptr<ZMKPoiDetailResult> detail;
  std::shared_ptr<ZMKPoiIndoorResult> indoor;
};

// Keeps the calls in order of arrival, so a test can check both which method was called and that
// it was called once. The indoor method can be switched off to play a delegate that lacks it.
class PoiRecorder : public ZMKPoiSearchDelegate {
 public:
  bool respondsToOnGetPoiResult() const override { return true; }
  void onGetPoiResult(const std::shared_ptr<ZMKPoiSearch>&, const std::shared_ptr<ZMKPoiResult>& r,
                      ZMKSearchResultCode code) override {
    calls.push_back({"list", code, r, nullptr, nullptr});
  }
  bool respondsToOnGetPoiDetailResult() const override { return true; }
  void onGetPoiDetailResult(const std::shared_ptr<ZMKPoiSearch>&, const std::shared_ptr<ZMKPoiDetailResult>& r,
                            ZMKSearchResultCode code) override {
    calls.push_back({"detail", code, nullptr, r, nullptr});
  }
  bool respondsToOnGetPoiIndoorResult() const override { return indoor; }
  void onGetPoiIndoorResult(const std::shared_ptr<ZMKPoiSearch>&, const std::shared_ptr<ZMKPoiIndoorResult>& r,
                            ZMKSearchResultCode code) override {
    calls.push_back({"indoor", code, nullptr, nullptr, r});
  }
  bool indoor = true;
  std::vector<PoiCall> calls;
};

// The delay is in milliseconds; the time-out row passes 30000.
peer_mapdata::SearchScript PoiScript(const std::string& text, int64_t delayMs = 0) {
  peer_mapdata::SearchScript s;
  s.text = text;
  s.http.delayMs = delayMs;
  return s;
}

// Detail requests are scripted by this path, whereas the other requests are scripted by query
// type.
const char kDetailPath[] = "/sdkws/place/v2/detail";

// Leaves the page settings at their defaults, index 0 and capacity 10, which the page counts
// expected below rely on.
std::shared_ptr<ZMKCitySearchOption> CityOption(const std::string& keyword, const std::string& city) {
  auto o = std::make_shared<ZMKCitySearchOption>();
  o->setKeyword(keyword);
  o->setCity(city);
  return o;
}

// Leaves the radius at its default of 1000, so the request passes the checks until a row changes
// something.
std::shared_ptr<ZMKNearbySearchOption> NearbyOption() {
  auto o = std::make_shared<ZMKNearbySearchOption>();
  o->setKeyword(std::string("咖啡"));
  o->setLocation(ZMKCoordinate{39.9, 116.4});
  return o;
}

// Takes a ZMKText rather than a string so that a row can leave the keyword unset, which an indoor
// request allows.
std::shared_ptr<ZMKPoiIndoorSearchOption> IndoorOption(const ZMKText& keyword) {
  auto o = std::make_shared<ZMKPoiIndoorSearchOption>();
  o->setKeyword(keyword);
  o->setIndoorId(std::string("b1"));
  o->setFloor(std::string("F1"));
  return o;
}

class PoiSearchTest : public searchtest::SearchFixture {
 protected:
  // Uses EXPECT and a null check because ASSERT macros cannot be used in a function that returns a
  // value. The delegate is set before any request can be made.
  std::shared_ptr<ZMKPoiSearch> NewSearch(const std::shared_ptr<PoiRecorder>& d) {
    auto s = ZMKPoiSearch::create();
    EXPECT_NE(s, nullptr);
    if (s) s->setDelegate(d);
    return s;
  }
  // Waits for n delegate calls, the clock running on in steps of step ms
  // (0: moving a little, never near a time-out).
  bool WaitCalls(const PoiRecorder& d, size_t n, int64_t step = 0) {
    // The count includes calls left from earlier requests, so without a clear the wait would end
    // at once. More than n calls also end it; callers that need exactly n drain the queue and
    // compare the size.
    if (step == 0) return Await([&] { return d.calls.size() >= n; });
    return AwaitRunning([&] { return d.calls.size() >= n; }, step);
  }
  std::shared_ptr<PoiRecorder> rec = std::make_shared<PoiRecorder>();
};

// Takes hundredths of a map unit, so 1295000000 stands for 12950000.0. The converted x is the
// longitude and y the latitude, hence the swap when filling ZMKCoordinate.
ZMKCoordinate DegreesOf(int32_t x, int32_t y) {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordMCToLL(x / 100.0, y / 100.0);
  return ZMKCoordinate{p.y, p.x};
}

TEST_F(PoiSearchTest, FiveRequestsEndInTheirMethods) {
  json list = peer_mapdata::SearchAnswerJson(11, 3);
  // 25 places at the default capacity of 10 make 3 pages. A total that is a multiple of 10 would
  // not show the rounding up.
  list["poi_result"]["option"]["total"] = 25;
  list["poi_result"]["contents"][1]["pano"] = 1;
  // The location is already in degrees and is expected back unconverted; the rating is text here
  // and a number in the result.
  const json detail = {{"status", 0},
                       {"result", {{"name", "咖啡一号"}, {"uid", "u1"}, {"location", {{"lat", 39.5}, {"lng", 116.25}}},
                                   {"detail_info", {{"tag", "美食"}, {"overall_rating", "4.5"}}}}}};
  auto search = NewSearch(rec);
  // The closures hold references to the locals above, so the rows must not outlive this test. They
  // run in table order against one search and one service, so an answer scripted by one row can
  // still be in place for the next.
  struct Row {
    const char* name;
    std::function<void()> script;
    std::function<bool()> request;
    const char* method;
    std::function<void(const PoiCall&)> check;
  };
  const Row rows[] = {
      {"city", [&] { service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(11, list))); },
       [&] {
         auto o = CityOption("咖啡", "北京");
         o->setPageIndex(2);
         return search->poiSearchInCity(o);
       },
       "list",
       [&](const PoiCall& c) {
         ASSERT_NE(c.list, nullptr);
         EXPECT_EQ(c.list->totalPoiNum(), 25);
         // pageNum is the number of pages, while pageIndex is the requested page counted from 0,
         // so index 2 is the last of 3.
         EXPECT_EQ(c.list->pageNum(), 3);
         EXPECT_EQ(c.list->pageIndex(), 2);
         EXPECT_EQ(c.list->currPoiNum(), 3);
         ASSERT_EQ(c.list->poiInfoList()->size(), 3u);
         const ZMKPoiInfo& a = *(*c.list->poiInfoList())[0];
         const ZMKPoiInfo& b = *(*c.list->poiInfoList())[1];
         EXPECT_EQ(a.name(), ZMKText("咖啡一号"));
         EXPECT_EQ(a.uid(), ZMKText("u1"));
         // The repeated part of the address is passed on, not merged.
         EXPECT_EQ(a.address(), ZMKText("东大街;东大街;西路"));
         EXPECT_EQ(a.city(), ZMKText("北京市"));
         EXPECT_EQ(a.phone(), ZMKText("(010)5555-0101"));
         EXPECT_EQ(a.epoitype(), 2);
         EXPECT_DOUBLE_EQ(a.pt().latitude, DegreesOf(1295000000, 483000000).latitude);
         EXPECT_DOUBLE_EQ(a.pt().longitude, DegreesOf(1295000000, 483000000).longitude);
         EXPECT_FALSE(a.panoFlag());
         EXPECT_EQ(b.name(), ZMKText("Blue Cafe"));
         EXPECT_EQ(b.epoitype(), 0);
         // The second entry was given "pano" 1 above.
         EXPECT_TRUE(b.panoFlag());
         EXPECT_TRUE(c.list->isHavePoiAddressInfoList());
       }},
      {"city list", [&] { service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(7))); },
       [&] { return search->poiSearchInCity(CityOption("咖啡", "")); }, "list",
       [&](const PoiCall& c) {
         ASSERT_NE(c.list, nullptr);
         ASSERT_TRUE(c.list->cityList());
         ASSERT_EQ(c.list->cityList()->size(), 2u);
         EXPECT_EQ((*c.list->cityList())[0]->city(), ZMKText("北京市"));
         EXPECT_EQ((*c.list->cityList())[0]->num(), 40);
         EXPECT_EQ((*c.list->cityList())[1]->city(), ZMKText("上海市"));
         // A city list answer leaves the place list unset, so callers must test it before
         // dereferencing.
         EXPECT_FALSE(c.list->poiInfoList());
       }},
      {"nearby", [&] { service.Script("bd2", PoiScript(peer_mapdata::SearchAnswerText(21))); },
       [&] {
         auto o = NearbyOption();
         o->setPageCapacity(20);
         o->setPageIndex(1);
         return search->poiSearchNearBy(o);
       },
       "list",
       [&](const PoiCall& c) {
         ASSERT_NE(c.list, nullptr);
         EXPECT_EQ(c.list->totalPoiNum(), 120);
         // 120 places at 20 a page.
         EXPECT_EQ(c.list->pageNum(), 6);
         EXPECT_EQ(c.list->pageIndex(), 1);
         ASSERT_EQ(c.list->poiInfoList()->size(), 2u);
         const ZMKPoiInfo& a = *(*c.list->poiInfoList())[0];
         EXPECT_EQ(a.name(), ZMKText("咖啡一号"));
         EXPECT_EQ(a.city(), ZMKText("北京市"));
         EXPECT_EQ(a.phone(), ZMKText("(010)5555-0101"));
         EXPECT_DOUBLE_EQ(a.pt().latitude, DegreesOf(1295000000, 483000000).latitude);
       }},
      {"bounds", [] {},
       [&] {
         auto o = std::make_shared<ZMKBoundSearchOption>();
         o->setKeyword(std::string("咖啡"));
         o->setLeftBottom(ZMKCoordinate{39.8, 116.3});
         o->setRightTop(ZMKCoordinate{40.0, 116.5});
         return search->poiSearchInbounds(o);
       },
       "list",
       [&](const PoiCall& c) {
         ASSERT_NE(c.list, nullptr);
         // This row scripts nothing and relies on what the service already answers. Its 12 pages
         // fit the 120 places of the nearby row at the default capacity of 10 instead of 20, so
         // changes to that row may show up here.
         EXPECT_EQ(c.list->pageNum(), 12);
         EXPECT_EQ(c.list->pageIndex(), 0);
       }},
      {"detail", [&] { service.ScriptPath(kDetailPath, PoiScript(detail.dump())); },
       [&] {
         auto o = std::make_shared<ZMKPoiDetailSearchOption>();
         o->setPoiUid(std::string("u1"));
         return search->poiDetailSearch(o);
       },
       "detail",
       [&](const PoiCall& c) {
         ASSERT_NE(c.detail, nullptr);
         EXPECT_EQ(c.detail->name(), "咖啡一号");
         EXPECT_EQ(c.detail->uid(), "u1");
         EXPECT_EQ(c.detail->pt().latitude, 39.5);
         EXPECT_EQ(c.detail->pt().longitude, 116.25);
         EXPECT_EQ(c.detail->tag(), "美食");
         EXPECT_EQ(c.detail->overallRating(), 4.5);
       }},
      {"indoor", [&] { service.Script("indoor_s", PoiScript(peer_mapdata::SearchAnswerText(30))); },
       [&] {
         auto o = IndoorOption(std::string("咖啡"));
         o->setPageIndex(4);
         return search->poiIndoorSearch(o);
       },
       "indoor",
       [&](const PoiCall& c) {
         ASSERT_NE(c.indoor, nullptr);
         EXPECT_EQ(c.indoor->totalPoiNum(), 2);
         EXPECT_EQ(c.indoor->pageNum(), 1);
         // The index is returned as requested, although the 2 places fill a single page; it is not
         // cut to the page count.
         EXPECT_EQ(c.indoor->pageIndex(), 4);
         EXPECT_EQ(c.indoor->currPoiNum(), 2);
         EXPECT_EQ((*c.indoor->poiIndoorInfoList())[0]->name(), ZMKText("星巴克"));
         EXPECT_EQ((*c.indoor->poiIndoorInfoList())[0]->indoorId(), ZMKText("b1"));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the wait would end on the call of the row before.
    rec->calls.clear();
    row.script();
    ASSERT_TRUE(row.request());
    ASSERT_TRUE(WaitCalls(*rec, 1));
    // Runs whatever is still queued, so that a second call for the same request would show up in
    // the size check.
    plat::dispatch::RunUntilIdle();
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].method, row.method);
    EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
    row.check(rec->calls[0]);
  }
}

TEST_F(PoiSearchTest, FailuresEndInTheirCodes) {
  json empty = peer_mapdata::SearchAnswerJson(11, 0);
  // A deep copy, so emptying "contents" in it leaves the answer of the first row as it was.
  json addrsOnly = empty;
  addrsOnly["poi_result"]["contents"] = json::array();
  struct Row {
    const char* name;
    std::function<void()> script;
    bool indoor;  // the request
    const char* method;
    // Both indoor rows send errNo 1 and differ in "Msg" alone, so the expected code depends on the
    // message text.
    ZMKSearchResultCode code;
    // With 200 the clock passes 20 s after about 100 steps, well before the answer held back for
    // 30 s. The rows with 0 get their answer without running the clock on.
    int64_t step;  // clock steps while waiting
  };
  const Row rows[] = {
      {"count 0", [&] { service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(11, empty))); }, false, "list",
       ZMKSearchNotFound, 0},
      {"address entries, no places",
       [&] { service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(11, addrsOnly))); }, false, "list",
       ZMKSearchNotFound, 0},
      {"delayed past 20 s", [&] { service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(11), 30000)); },
       false, "list", ZMKSearchNetworkTimeout, 200},
      {"building id", [&] { service.Script("indoor_s", PoiScript(R"({"errNo":1,"Msg":"bid is wrong"})")); }, true,
       "indoor", ZMKSearchIndoorIdError, 0},
      {"floor", [&] { service.Script("indoor_s", PoiScript(R"({"errNo":1,"Msg":"no such floor"})")); }, true,
       "indoor", ZMKSearchFloorError, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A recorder and a search of its own for each row, so a late call, such as one from the
    // delayed answer, cannot be counted in the next row.
    auto d = std::make_shared<PoiRecorder>();
    auto search = NewSearch(d);
    row.script();
    ASSERT_TRUE(row.indoor ? search->poiIndoorSearch(IndoorOption(std::string("a")))
                           : search->poiSearchInCity(CityOption("咖啡", "北京")));
    ASSERT_TRUE(WaitCalls(*d, 1, row.step));
    plat::dispatch::RunUntilIdle();
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].method, row.method);
    EXPECT_EQ(d->calls[0].code, row.code);
    // The loop serves both kinds of request, so it checks both pointers; the one the request does
    // not use is null anyway.
    EXPECT_EQ(d->calls[0].list, nullptr);
    EXPECT_EQ(d->calls[0].indoor, nullptr);
  }

  // A detail answer without "status".
  service.ScriptPath(kDetailPath, PoiScript(json({{"result", {{"name", "n"}}}}).dump()));
  // The rows above used their own recorders, so rec is still empty and its first call belongs to
  // this request.
  auto search = NewSearch(rec);
  auto o = std::make_shared<ZMKPoiDetailSearchOption>();
  o->setPoiUid(std::string("u1"));
  ASSERT_TRUE(search->poiDetailSearch(o));
  ASSERT_TRUE(WaitCalls(*rec, 1));
  EXPECT_EQ(rec->calls[0].method, "detail");
  // A missing "status" is not read as 0: the name in the answer is ignored and no result is
  // delivered.
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[0].detail, nullptr);

  // A closed port.
  plat::settings::Set("mapkit.host.search_api", "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort()));
  auto closed = std::make_shared<PoiRecorder>();
  // From here on the host setting leads to a port where nothing listens, so requests that need the
  // service must stay above this point.
  auto unreachable = NewSearch(closed);
  ASSERT_TRUE(unreachable->poiSearchInCity(CityOption("咖啡", "北京")));
  ASSERT_TRUE(WaitCalls(*closed, 1, 200));
  EXPECT_EQ(closed->calls[0].method, "list");
  // A failed connection is told apart from a time-out even though the clock is run on while
  // waiting.
  EXPECT_EQ(closed->calls[0].code, ZMKSearchNetworkError);
}

TEST_F(PoiSearchTest, ChecksAndOptions) {
  // One answer for each query type serves all rows that are sent, since this test looks at the
  // requests and not at the results.
  service.Script("con", PoiScript(peer_mapdata::SearchAnswerText(11)));
  service.Script("bd2", PoiScript(peer_mapdata::SearchAnswerText(21)));
  service.Script("indoor_s", PoiScript(peer_mapdata::SearchAnswerText(30)));
  auto search = NewSearch(rec);
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  auto radius = [](int32_t set) {
    auto o = NearbyOption();
    o->setRadius(set);
    return o;
  };
  // For a row, sent is both the expected return value and whether a request reaches the peer. The
  // query type is compared for sent rows alone, and check may be null.
  struct Row {
    const char* name;
    std::function<bool()> call;
    bool sent;
    const char* qt;
    std::function<void(const peer_mapdata::ServiceRequest&)> check;
  };
  // Lengths count UTF-16 units: 14 letters plus the astral character make 16 and pass as a city,
  // 15 plus it make 17 and fail. Counting bytes would give 18 for the first, and counting code
  // points 16 for the second, so either would break a row. Keywords pass at 99 units and fail at
  // 100, here 98 plus 2.
  const Row rows[] = {
      {"city of 16 units", [&] { return search->poiSearchInCity(CityOption("a", std::string(14, 'c') + astral)); },
       true, "con", nullptr},
      {"city of 17 units", [&] { return search->poiSearchInCity(CityOption("a", std::string(15, 'c') + astral)); },
       false, "con", nullptr},
      {"keyword of 99 units", [&] { return search->poiSearchInCity(CityOption(std::string(99, 'k'), "")); }, true,
       "con", nullptr},
      {"keyword of 100 units",
       [&] { return search->poiSearchInCity(CityOption(std::string(98, 'k') + astral, "")); }, false, "con",
       nullptr},
      {"keyword of 100 units, nearby",
       [&] {
         auto o = NearbyOption();
         o->setKeyword(std::string(100, 'k'));
         return search->poiSearchNearBy(o);
       },
       false, "bd2", nullptr},
      {"missing keyword", [&] {
         auto o = CityOption("", "");
         // The city request refuses an unset keyword, while the indoor request further down is
         // sent without one.
         o->setKeyword(std::nullopt);
         return search->poiSearchInCity(o);
       }, false, "con", nullptr},
      {"radius 0", [&] { return search->poiSearchNearBy(radius(0)); }, false, "bd2", nullptr},
      {"radius -5 keeps 1000",
       [&] {
         auto o = radius(-5);
         // The setter ignores a negative radius and the default stays. A radius of 0, as in the
         // row before, is stored and makes the request fail.
         EXPECT_EQ(o->radius(), 1000);
         return search->poiSearchNearBy(o);
       },
       true, "bd2", nullptr},
      {"empty city", [&] { return search->poiSearchInCity(CityOption("a", "")); }, true, "con",
       [](const peer_mapdata::ServiceRequest& r) { EXPECT_EQ(r.params.at("c"), "0"); }},
      {"named city", [&] { return search->poiSearchInCity(CityOption("a", "北京")); }, true, "con",
       [](const peer_mapdata::ServiceRequest& r) { EXPECT_EQ(r.params.at("c"), "北京"); }},
      {"indoor without keyword", [&] { return search->poiIndoorSearch(IndoorOption(std::nullopt)); }, true,
       "indoor_s", nullptr},
      {"indoor without building", [&] {
         auto o = IndoorOption(std::string("a"));
         o->setIndoorId(std::string());
         return search->poiIndoorSearch(o);
       }, false, "indoor_s", nullptr},
      {"detail without uid", [&] { return search->poiDetailSearch(std::make_shared<ZMKPoiDetailSearchOption>()); },
       false, "", nullptr},
      {"no option", [&] { return search->poiSearchInCity(nullptr); }, false, "con", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The peer's list is not cleared between rows, so new requests are counted from here.
    const size_t before = peer.Requests().size();
    const int kind = search->searchType();
    EXPECT_EQ(row.call(), row.sent);
    if (!row.sent) {
      // A refused call must leave the search type alone, because later answers and errors are
      // handled according to the latest request that was accepted.
      EXPECT_EQ(search->searchType(), kind);
      // Gives a wrongly queued request the chance to reach the peer before the count is compared.
      plat::dispatch::RunUntilIdle();
      EXPECT_EQ(peer.Requests().size(), before);
      continue;
    }
    ASSERT_TRUE(Await([&] { return peer.Requests().size() == before + 1; }));
    const auto got = peer.Requests().back();
    EXPECT_EQ(got.qt, row.qt);
    // An empty city goes out as "0" in "c", a named one as its own text.
    if (row.check) row.check(got);
    // The answer has to arrive before the next row, or its call would be taken for that row's.
    ASSERT_TRUE(WaitCalls(*rec, 1));
    rec->calls.clear();
  }

  ZMKCitySearchOption o;
  EXPECT_EQ(o.pageCapacity(), 10);
  // Capacities of 0 and below are ignored, so 10 stays, while 80 is cut to 50.
  o.setPageCapacity(0);
  o.setPageCapacity(-1);
  EXPECT_EQ(o.pageCapacity(), 10);
  o.setPageCapacity(80);
  EXPECT_EQ(o.pageCapacity(), 50);
  o.setPageIndex(-3);
  EXPECT_EQ(o.pageIndex(), 0);
  // Pages are rounded up, so 11 places at 10 a page need 2. A capacity of 0 gives 0 pages instead
  // of dividing by zero.
  EXPECT_EQ(ZMKPoiSearch::getPageNum(0, 10), 0);
  EXPECT_EQ(ZMKPoiSearch::getPageNum(1, 10), 1);
  EXPECT_EQ(ZMKPoiSearch::getPageNum(10, 10), 1);
  EXPECT_EQ(ZMKPoiSearch::getPageNum(11, 10), 2);
  EXPECT_EQ(ZMKPoiSearch::getPageNum(11, 0), 0);
}

TEST_F(PoiSearchTest, Routing) {
  service.Script("indoor_s", PoiScript(peer_mapdata::SearchAnswerText(30)));
  auto search = NewSearch(rec);
  // A city list answer after an indoor request reaches no method.
  ASSERT_TRUE(search->poiIndoorSearch(IndoorOption(std::string("a"))));
  ASSERT_TRUE(WaitCalls(*rec, 1));
  rec->calls.clear();
  const json cities = {{"citys", {{{"code", 1}, {"num", 2}, {"name", "x"}}}}};
  // The handler is called directly, without the service, so the kind of answer can differ from the
  // request that came before.
  search->onCityListSearchResult(cities.dump());
  EXPECT_TRUE(rec->calls.empty());

  // Errors after a detail request reach nobody.
  service.ScriptPath(kDetailPath, PoiScript(json({{"status", 0}, {"result", {{"name", "n"}}}}).dump()));
  auto detail = std::make_shared<ZMKPoiDetailSearchOption>();
  detail->setPoiUid(std::string("u"));
  ASSERT_TRUE(search->poiDetailSearch(detail));
  ASSERT_TRUE(WaitCalls(*rec, 1));
  rec->calls.clear();
  // The detail request has already been answered, but it still decides how this error is handled.
  search->onGetExceptionInfo(2);
  EXPECT_TRUE(rec->calls.empty());

  // A POI list with address entries but no places.
  search->onPOIListSearchResult(json({{"addrs", {{{"name", "a"}}}}}).dump());
  // The call is there as soon as the handler returns, with no waiting. It arrives although the
  // latest request was a detail, unlike the city list after the indoor request.
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNotFound);
  rec->calls.clear();

  // A delegate without the indoor method gets no indoor reading.
  auto plain = std::make_shared<PoiRecorder>();
  plain->indoor = false;
  auto other = NewSearch(plain);
  // Drops what the earlier requests recorded, or the wait below would be met before this request
  // is answered.
  recorder.Take();
  // The request is accepted although the delegate has no method to receive its result.
  ASSERT_TRUE(other->poiIndoorSearch(IndoorOption(std::string("a"))));
  ASSERT_TRUE(Await([&] { return recorder.Size() >= 1; }));
  plat::dispatch::RunUntilIdle();
  // The emptiness means something because the answer was awaited and the queue drained first.
  EXPECT_TRUE(plain->calls.empty());
  other->onGetExceptionInfo(601);
  EXPECT_TRUE(plain->calls.empty());
  // The indoor request made through the other search does not change what this one remembers.
  search->onGetExceptionInfo(2);  // its latest request: the detail
  EXPECT_TRUE(rec->calls.empty());
}

}  // namespace
}  // namespace poisearchtest
