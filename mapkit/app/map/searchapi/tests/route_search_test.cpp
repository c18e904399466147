/*
 * Drives the route search against a local peer that plays the map service. Options are built from
 * plan nodes and handed to one of the four search calls; the tests then look at the return value,
 * the console lines, the recorded kind and the query the peer decoded. Failures take the opposite
 * path: the peer or the network produces an error, and the delegate method for the last requested
 * kind receives a code without a result. The last test sends a driving request through the route
 * search and a similar one through a bare Searcher, whose observer text is compared with a stored
 * golden. Kinds are numbered 2 driving, 3 walking, 4 transit and 13 riding throughout.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/tests/route_goldens.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"
#include "testing/peers/mapdata/route_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace routesearchtest {
namespace {

constexpr const char* kRidingPath = "/sdkproxy/lbs_iossdk/direction/v1";
// Marks a parameter that must be missing from the query, which differs from one that is present
// with another value.
constexpr const char* kAbsent = "<absent>";

// City name and city id can each be left out; -1 is the id a new node has, so the default leaves
// the city unset. An id of 0 is a different case, and the request table tests it separately.
std::shared_ptr<ZMKPlanNode> Keyword(const std::string& name, const std::optional<std::string>& city = std::nullopt,
                                     int64_t cityId = -1) {
  auto n = std::make_shared<ZMKPlanNode>();
  n->setName(name);
  n->setCityName(city);
  n->setCityID(cityId);
  return n;
}

// Leaves the name and city unset, so the node can only be sent by its coordinates.
std::shared_ptr<ZMKPlanNode> Point(double latitude, double longitude) {
  auto n = std::make_shared<ZMKPlanNode>();
  n->setPt({latitude, longitude});
  return n;
}

// Changes the node it was given and returns the same object, so a keyword node gains a point
// without losing its name or city.
std::shared_ptr<ZMKPlanNode> WithPoint(std::shared_ptr<ZMKPlanNode> n, double latitude, double longitude) {
  n->setPt({latitude, longitude});
  return n;
}

// n copies of a text.
std::string Times(const std::string& s, int n) {
  // With the two-unit character kWide, n copies measure 2n UTF-16 units, which lets the tests sit
  // exactly on a length limit that counts units and not bytes or characters.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "𠀀" is two UTF-16 units.
const std::string kWide = "\xF0\xA0\x80\x80";

// Works for the four option types because they share setFrom and setTo. Either node may be null,
// which the riding row without an end relies on.
template <class Option>
std::shared_ptr<Option> Make(std::shared_ptr<ZMKPlanNode> from, std::shared_ptr<ZMKPlanNode> to) {
  auto o = std::make_shared<Option>();
  o->setFrom(std::move(from));
  o->setTo(std::move(to));
  return o;
}

// Builds the "x,y" text expected in a query. The conversion takes longitude first, unlike the
// helpers here, and the casts drop the fraction instead of rounding: 10.9 becomes 10.
std::string XyOf(double latitude, double longitude) {
  const auto mc = _zenmo_vi::CoordLLToMC(longitude, latitude);
  return std::to_string(static_cast<int>(mc.x)) + "," + std::to_string(static_cast<int>(mc.y));
}

// One delegate call reduced to plain values, so that a table row can state the expected kind and
// code directly.
struct Recorded {
  int kind;
  bool hasResult;
  int code;
};

// Writes the calls of the four result methods into one list. The kind pushed by each method is the
// number searchType() reports for that request, so a wrong kind in the list means the error went
// to the wrong method.
class RecordingDelegate : public ZMKRouteSearchDelegate {
 public:
  // With false, the four respondsTo methods deny support while the result methods still record, so
  // an empty list shows that the search asked before calling.
  explicit RecordingDelegate(bool responds = true) : responds_(responds) {}
  bool respondsToOnGetTransitRouteResult() const override { return responds_; }
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r,
                               ZMKSearchResultCode e) override {
    calls.push_back({4, r != nullptr, e});
  }
  bool respondsToOnGetDrivingRouteResult() const override { return responds_; }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r,
                               ZMKSearchResultCode e) override {
    calls.push_back({2, r != nullptr, e});
  }
  bool respondsToOnGetWalkingRouteResult() const override { return responds_; }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r,
                               ZMKSearchResultCode e) override {
    calls.push_back({3, r != nullptr, e});
  }
  bool respondsToOnGetRidingRouteResult() const override { return responds_; }
  void onGetRidingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKRidingRouteResult>& r,
                              ZMKSearchResultCode e) override {
    calls.push_back({13, r != nullptr, e});
  }
  std::vector<Recorded> calls;

 private:
  bool responds_;
};

class RouteSearchTest : public searchtest::SearchFixture {
 protected:
  // The base fixture comes first and the log capture second; TearDown undoes them in reverse. The
  // captured lambda holds this, so it must be removed before the fixture object goes away.
  void SetUp() override {
    searchtest::SearchFixture::SetUp();
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override {
    plat::foundation::SetLogCaptureForTesting(nullptr);
    searchtest::SearchFixture::TearDown();
  }
  // Counts what the peer has logged under a key. The tests compare counts, since one fixture may
  // see several requests with the same key.
  size_t Logged(const std::string& key) { return service.Log(key).size(); }
  std::vector<std::string> lines;
};

TEST_F(RouteSearchTest, Policies) {
  auto s = ZMKRouteSearch::create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transitPolicy(), 3);
  EXPECT_EQ(s->drivingPolicy(), 0);
  EXPECT_EQ(s->searchType(), 0);
  // A refused driving policy does not keep the previous value but turns into -1: 60 and then 3
  // both read back as -1, and a later valid 2 is accepted normally.
  s->setDrivingPolicy(60);
  EXPECT_EQ(s->drivingPolicy(), -1);
  s->setDrivingPolicy(3);
  EXPECT_EQ(s->drivingPolicy(), -1);
  s->setDrivingPolicy(2);
  EXPECT_EQ(s->drivingPolicy(), 2);
  // Transit behaves differently from driving: after 6, the values 2 and 7 leave the policy reading
  // 6 and do not turn it into -1.
  s->setTransitPolicy(6);
  s->setTransitPolicy(2);
  s->setTransitPolicy(7);
  EXPECT_EQ(s->transitPolicy(), 6);
}

// Every request against the peer: the result, the console lines, the kind
// recorded and the parameters the service decoded.
TEST_F(RouteSearchTest, Requests) {
  using Params = std::map<std::string, std::string>;
  // One request and what must follow from it. The sent flag is both the expected return value and
  // the switch that decides whether the peer's log is examined; logKey and params are used only
  // when it is true.
  struct Row {
    std::string name;
    std::function<bool(ZMKRouteSearch&)> call;
    bool sent;
    std::vector<std::string> lines;
    int searchType;
    std::string logKey;  // where a sent request is logged
    Params params;       // kAbsent: not in the query
  };
  using T = ZMKTransitRoutePlanOption;
  using D = ZMKDrivingRoutePlanOption;
  using Wk = ZMKWalkingRoutePlanOption;
  using R = ZMKRidingRoutePlanOption;
  // These wrappers hide the option type, so the four searches fit one column of the table. The
  // option is captured by shared pointer and stays alive until its row has run.
  auto transit = [](std::shared_ptr<T> o) { return [o](ZMKRouteSearch& s) { return s.transitSearch(o); }; };
  auto driving = [](std::shared_ptr<D> o) { return [o](ZMKRouteSearch& s) { return s.drivingSearch(o); }; };
  auto walking = [](std::shared_ptr<Wk> o) { return [o](ZMKRouteSearch& s) { return s.walkingSearch(o); }; };
  auto riding = [](std::shared_ptr<R> o) { return [o](ZMKRouteSearch& s) { return s.ridingSearch(o); }; };
  // The start is a keyword without a city of its own and the end is a point, so the rows using
  // this differ only in the option's city.
  auto city = [](const std::string& c) {
    auto o = Make<T>(Keyword("西单"), Point(39.9, 116.4));
    o->setCity(c);
    return o;
  };
  // Start and end are valid, so the way points alone decide the outcome. The empty node goes in at
  // index 1, between w0 and w1, to show that the neighbours keep their order when it is left out;
  // n must be at least 1 for that position to exist.
  auto ways = [](int n, bool withEmpty) {
    auto o = Make<D>(Keyword("a", std::string("北京")), Keyword("b", std::string("北京")));
    std::vector<std::shared_ptr<ZMKPlanNode>> w;
    for (int i = 0; i < n; ++i) w.push_back(Keyword("w" + std::to_string(i), std::string("北京")));
    if (withEmpty) w.insert(w.begin() + 1, std::make_shared<ZMKPlanNode>());
    o->setWayPointsArray(w);
    return o;
  };
  const auto transitNone = Make<T>(Keyword("西单"), Keyword("东单"));
  // 24 wide characters make 48 units and the letter brings it to 49, the longest keyword accepted
  // here; 25 of them make 50, which is refused. For cities, 8 make 16 units, which pass, and 8
  // plus a letter make 17, which do not.
  const std::string kw49 = Times(kWide, 24) + "a";
  const std::string kw50 = Times(kWide, 25);
  const std::string city17 = Times(kWide, 8) + "a";
  const std::string cityMsg = "起终点使用关键字时，必须设定城市";
  const std::string xy = XyOf(39.9, 116.4);
  // Start and end are complete here, so the refusal can only come from the way point, which has
  // neither a city name nor an id.
  auto wayKeywordNoCity = Make<D>(Keyword("a", std::string("北京")), Keyword("b", std::string("北京")));
  wayKeywordNoCity->setWayPointsArray(std::vector<std::shared_ptr<ZMKPlanNode>>{Keyword("w", std::nullopt, -1)});
  // The length rules apply to keywords, not to points: a 50 unit name or a 17 unit city is
  // accepted once the driving node has coordinates. searchType also shows how far a refused
  // request got. It stays 0 where the check fails before a kind is recorded, but is 2 for the
  // keyword way point without a city, because the driving kind was already set when that check
  // failed. The riding id 2^32 + 131 must arrive as 4294967427; cut to 32 bits it would look like
  // 131.
  const std::vector<Row> rows = {
      {"transit, city none", transit(transitNone), true, {}, 4, "bus",
       {{"sn", R"({"type":2,"keyword":"西单"})"}, {"en", R"({"type":2,"keyword":"东单"})"}, {"c", kAbsent}}},
      {"transit, city of 16 units", transit(city(Times(kWide, 8))), true, {}, 4, "bus",
       {{"en", "{\"type\":1,\"xy\":\"" + xy + "\"}"}}},
      {"transit, city of 17 units", transit(city(city17)), false, {}, 0, "", {}},
      {"transit, a keyword of 50 units", transit(Make<T>(Keyword(kw50), Keyword("b"))), false, {}, 0, "", {}},
      {"transit, no option", transit(nullptr), false, {}, 0, "", {}},
      {"driving, keyword of 49 units with a city", driving(Make<D>(Keyword(kw49, std::string("北京")), Point(39.9, 116.4))),
       true, {}, 2, "cars", {{"sc", "北京"}}},
      {"driving, keyword of 50 units without a point", driving(Make<D>(Keyword(kw50, std::string("北京")), Point(1, 1))),
       false, {"起点不符"}, 0, "", {}},
      {"driving, keyword of 50 units with a point",
       driving(Make<D>(WithPoint(Keyword(kw50, std::string("北京")), 39.9, 116.4), Keyword("b", std::string("北京")))),
       true, {}, 2, "cars", {{"sn", "{\"type\":1,\"xy\":\"" + xy + "\"}"}}},
      {"driving, keyword, empty city, id 0", driving(Make<D>(Keyword("a", std::string(), 0), Keyword("b", std::nullopt, 0))),
       true, {}, 2, "cars", {{"sn", R"({"type":2,"keyword":"a"})"}, {"sc", "0"}}},
      {"driving, keyword, empty city, id -1", driving(Make<D>(Keyword("a", std::string(), -1), Point(1, 1))), false,
       {cityMsg}, 0, "", {}},
      {"driving, city of 17 units", driving(Make<D>(Keyword("a", city17), Point(1, 1))), false, {"起点不符"}, 0, "", {}},
      {"driving, city of 17 units with a point", driving(Make<D>(WithPoint(Keyword("a", city17), 39.9, 116.4), Point(1, 1))),
       true, {}, 2, "cars", {}},
      {"driving, a bad end", driving(Make<D>(Point(1, 1), Keyword(""))), false, {"終点不符"}, 0, "", {}},
      {"walking, a bad end", walking(Make<Wk>(Point(1, 1), Keyword(kw50, std::string("北京")))), false, {"终点不符"}, 0,
       "", {}},
      {"walking, keyword with a city", walking(Make<Wk>(Keyword("a", std::string("北京")), Point(39.9, 116.4))), true, {},
       3, "walk2", {{"sn", R"({"type":2,"keyword":"a"})"}, {"sc", "北京"}}},
      {"driving, 10 way points", driving(ways(10, false)), true, {}, 2, "cars",
       {{"wpc", "北京|北京|北京|北京|北京|北京|北京|北京|北京|北京"}}},
      {"driving, a way point with neither point nor name is left out", driving(ways(2, true)), true, {}, 2, "cars",
       {{"wp", R"({"type":2,"keyword":"w0"}|{"type":2,"keyword":"w1"})"}, {"wpc", "北京|北京"}}},
      {"driving, 11 way points", driving(ways(11, false)), false, {}, 0, "", {}},
      {"driving, a keyword way point without city", driving(wayKeywordNoCity), false,
       {"途经点使用关键字时，必须设定城市"}, 2, "", {}},
      {"riding, city id 131", riding(Make<R>(Keyword("a", std::string("北京"), 131), Point(39.9, 116.4))), true, {}, 13,
       kRidingPath, {{"origin", "a"}, {"origin_region", "131"}, {"destination", "39.900000,116.400000"}}},
      {"riding, city id 2^32+131",
       riding(Make<R>(Keyword("a", std::nullopt, (int64_t{1} << 32) + 131), Point(39.9, 116.4))), true, {}, 13,
       kRidingPath, {{"origin_region", "4294967427"}}},
      {"riding, city id -1 and a name", riding(Make<R>(Point(39.9, 116.4), Keyword("b", std::string("上海"), -1))), true,
       {}, 13, kRidingPath, {{"destination_region", "上海"}, {"origin", "39.900000,116.400000"}}},
      {"riding, an empty name without point", riding(Make<R>(Keyword(""), Point(1, 1))), false, {cityMsg}, 0, "", {}},
      {"riding, a city of 17 units", riding(Make<R>(Point(1, 1), Keyword("b", city17))), false, {"终点不符"}, 0, "", {}},
      {"riding, no option", riding(nullptr), false, {"ridingRoutePlanOption 不能为 nil"}, 0, "", {}},
      {"riding, no end", riding(Make<R>(Point(1, 1), nullptr)), false, {"起终点不能为nil"}, 0, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new search object per row makes searchType start from 0; with a shared one, a refused row
    // would show the kind of the row before it.
    auto s = ZMKRouteSearch::create();
    ASSERT_NE(s, nullptr);
    lines.clear();
    // The peer's log keeps growing over the rows, and several use the same key, so the count is
    // taken before the call and the wait below is for one more entry.
    const size_t before = row.sent ? Logged(row.logKey) : 0;
    EXPECT_EQ(row.call(*s), row.sent);
    // The whole list is compared, so a row with no expected lines also proves that nothing was
    // printed.
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(s->searchType(), row.searchType);
    if (!row.sent) continue;
    // A true return only means that the request was accepted; it reaches the peer later, so the
    // log has to be awaited before it is read.
    ASSERT_TRUE(Await([&] { return Logged(row.logKey) > before; }));
    // The last entry belongs to this row, because rows run one after the other and the wait saw
    // the count rise.
    const auto logged = service.Log(row.logKey).back();
    // Only the listed parameters are compared; others in the query are ignored, so a row names
    // just what it is about.
    for (const auto& [key, value] : row.params) {
      const auto it = logged.params.find(key);
      if (value == kAbsent) {
        EXPECT_EQ(it, logged.params.end()) << key;
      } else {
        // A hard stop is needed here, since the next line would dereference the end iterator.
        ASSERT_NE(it, logged.params.end()) << key;
        EXPECT_EQ(it->second, value) << key;
      }
    }
  }
  // The transit option's city stays the empty text after the request.
  EXPECT_EQ(transitNone->city(), "");
}

// Sends one request per row and makes it fail in a different way: no listener, an answer that
// comes too late, an error inside the answer, or a bad HTTP status. In each row the request itself
// returns true, and the failure arrives later as a single delegate call with no result.
TEST_F(RouteSearchTest, ErrorsReachTheDelegateOfTheLastKind) {
  struct Row {
    std::string name;
    std::function<void(peer_mapdata::SearchService&)> script;
    std::function<bool(ZMKRouteSearch&)> request;
    bool closedPort;
    int kind;
    int code;
  };
  auto drive = [](ZMKRouteSearch& s) {
    return s.drivingSearch(Make<ZMKDrivingRoutePlanOption>(Point(39.9, 116.4), Point(39.8, 116.3)));
  };
  auto walk = [](ZMKRouteSearch& s) {
    return s.walkingSearch(Make<ZMKWalkingRoutePlanOption>(Point(39.9, 116.4), Point(39.8, 116.3)));
  };
  auto bus = [](ZMKRouteSearch& s) {
    return s.transitSearch(Make<ZMKTransitRoutePlanOption>(Point(39.9, 116.4), Point(39.8, 116.3)));
  };
  // The answer is held back for 30 seconds, longer than the 20 second limit the row is named
  // after, so the request ends by timing out and not by reading the answer.
  peer_http::Answer late;
  late.delayMs = 30000;
  auto scripted = [](const std::string& text, int status, const peer_http::Answer& http) {
    peer_mapdata::SearchScript script;
    script.text = text;
    script.status = status;
    // A nonzero status is scripted for one answer only; 0 means that no status is forced and the
    // text is served as it is.
    script.statusTimes = status != 0 ? 1 : 0;
    script.http = http;
    return script;
  };
  // The last two numbers are the kind and the code the delegate must see. The error in the answer
  // decides the code: 200 for transit gives 4, 4 for driving gives 6, while the forced walking
  // status gives 5.
  const std::vector<Row> rows = {
      {"closed port", [](auto&) {}, walk, true, 3, 8},
      {"delay past 20 s", [&](auto& sv) { sv.Script("cars", scripted(searchtest::RouteAnswer(801), 0, late)); }, drive, false, 2,
       9},
      {"transit error 200", [&](auto& sv) { sv.Script("bus", scripted(searchtest::RouteAnswer(14, 200), 0, {})); }, bus, false, 4, 4},
      {"driving error 4", [&](auto& sv) { sv.Script("cars", scripted(searchtest::RouteAnswer(801, 4), 0, {})); }, drive, false, 2, 6},
      {"walking status 2", [&](auto& sv) { sv.Script("walk2", scripted(searchtest::RouteAnswer(31), 2, {})); }, walk, false, 3, 5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.script(service);
    // The host is written for every row, so the closed port of the first one does not carry over
    // to the rows that need the peer.
    plat::settings::Set("mapkit.host.search_api",
                        row.closedPort ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                                       : peer.Root());
    auto s = ZMKRouteSearch::create();
    auto d = std::make_shared<RecordingDelegate>();
    s->setDelegate(d);
    ASSERT_TRUE(row.request(*s));
    EXPECT_TRUE(AwaitRunning([&] { return !d->calls.empty(); }));
    // Exactly one call: a second report of the same failure would fail the test.
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].kind, row.kind);
    EXPECT_FALSE(d->calls[0].hasResult);
    EXPECT_EQ(d->calls[0].code, row.code);
    // Detaches the recorder before both objects go out of scope at the end of the row.
    s->setDelegate(nullptr);
  }
  plat::settings::Set("mapkit.host.search_api", peer.Root());

  // 601 called directly: 5, to the method of the last kind; before any
  // request, or to a delegate that does not answer the method: nothing.
  auto s = ZMKRouteSearch::create();
  auto d = std::make_shared<RecordingDelegate>();
  s->setDelegate(d);
  s->onGetExceptionInfo(601);
  EXPECT_TRUE(d->calls.empty());
  // This request only serves to record kind 13. The error below is then injected synchronously, so
  // its call can be checked without waiting.
  ASSERT_TRUE(s->ridingSearch(Make<ZMKRidingRoutePlanOption>(Point(39.9, 116.4), Point(39.8, 116.3))));
  s->onGetExceptionInfo(601);
  ASSERT_EQ(d->calls.size(), 1u);
  EXPECT_EQ(d->calls[0].kind, 13);
  EXPECT_EQ(d->calls[0].code, 5);
  // The new delegate replaces the old one and declines the method, so the error is dropped: the
  // mute list stays empty and the first recorder still has its single call.
  auto mute = std::make_shared<RecordingDelegate>(false);
  s->setDelegate(mute);
  s->onGetExceptionInfo(2);
  EXPECT_TRUE(mute->calls.empty());
  EXPECT_EQ(d->calls.size(), 1u);
}

// The route search's driving request, and a Searcher sending the same one:
// the peer logs one signed "qt=cars" per request and the Searcher's observer
// gets the bundle the reader wrote.
TEST_F(RouteSearchTest, DrivingEndToEnd) {
  peer_mapdata::SearchScript answer;
  answer.text = peer_mapdata::RouteAnswerText(peer_mapdata::DrivingRouteAnswerJson());
  service.Script("cars", answer);
  auto s = ZMKRouteSearch::create();
  auto o = Make<ZMKDrivingRoutePlanOption>(Point(39.9, 116.4), Keyword("国贸", std::string("北京")));
  // One way point by coordinates and one by keyword, so both encodings appear in a single
  // parameter, joined by a bar in the order they were given.
  o->setWayPointsArray(std::vector<std::shared_ptr<ZMKPlanNode>>{Point(39.91, 116.41), Keyword("w", std::string("北京"))});
  ASSERT_TRUE(s->drivingSearch(o));
  ASSERT_TRUE(Await([&] { return Logged("cars") == 1; }));
  const auto request = service.Log("cars")[0];
  EXPECT_TRUE(request.signedQuery);
  EXPECT_TRUE(request.signatureValid);
  const std::string wp = request.params.at("wp");
  EXPECT_EQ(wp, "{\"type\":1,\"xy\":\"" + XyOf(39.91, 116.41) + "\"}|{\"type\":2,\"keyword\":\"w\"}");

  // Errors are recorded next to the texts so that the wait further down ends on a failure too, and
  // the test then stops at the missing text instead of running into the timeout.
  struct CarObserver : SearcherDelegate {
    void onGetExceptionInfo(long e) override { errors.push_back(e); }
    bool respondsToOnGetCarRouteResult() const override { return true; }
    void onGetCarRouteResult(const OptText& text) override { texts.push_back(text); }
    std::vector<long> errors;
    std::vector<OptText> texts;
  };
  // Using the Searcher directly gives access to the text it hands its observers, before a route
  // search would turn it into result objects.
  auto searcher = std::make_unique<Searcher>();
  searcher->init();
  auto observer = std::make_shared<CarObserver>();
  searcher->addObserver(observer);
  auto start = std::make_shared<CRPNode>();
  // Kind 1 marks a node given by a point and kind 2 one given by a keyword, matching the "type"
  // values in the query. The point is already projected, with x and y in place of latitude and
  // longitude.
  start->cNodeKind = 1;
  start->pt = {12958000, 4825000};
  auto end = std::make_shared<CRPNode>();
  end->cNodeKind = 2;
  end->name = std::string("国贸");
  end->setCityName(std::string("北京"));
  ASSERT_TRUE(searcher->routePlanByCar(0, start, end, {}, 0, 12, ZMRectMake(0, 0, 0, 0), nullptr, std::nullopt));
  ASSERT_TRUE(Await([&] { return !observer->texts.empty() || !observer->errors.empty(); }));
  ASSERT_EQ(observer->texts.size(), 1u);
  ASSERT_TRUE(observer->texts[0]);
  // Comparing parsed JSON instead of text makes key order and spacing irrelevant.
  const json got = json::parse(*observer->texts[0]);
  // One entry comes from the route search above and one from this Searcher, so neither sent its
  // request twice.
  EXPECT_EQ(Logged("cars"), 2u);
  // Equal to the reader's golden: chains, paths, traffic texts and totals.
  EXPECT_EQ(got, searchtest::DrivingRouteGolden()) << got.dump();
}

}  // namespace
}  // namespace routesearchtest
