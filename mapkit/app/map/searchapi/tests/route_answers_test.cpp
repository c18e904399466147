/*
 * Checks how ZMKRouteSearch turns answer texts into result objects and delegate codes. One test
 * sends real requests to a scripted peer and looks at what reaches the delegate; the others hand
 * JSON straight to the parsers or to the onGet handlers, with no request sent. Expected positions
 * pass through the same metre-to-coordinate helpers as the inputs, so a check compares conversions
 * and not typed-in degrees. The Delegate class records its calls as Call entries, which the tests
 * then read back in order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/route_answers.h"
#include "testing/peers/mapdata/search_answers.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace routeanswerstest {
namespace {

// Riding answers are scripted under this path, while the other three request kinds are scripted by
// a short kind name.
constexpr const char* kRidingPath = "/sdkproxy/lbs_iossdk/direction/v1";

// The coordinate of a point in map metres.
ZMKCoordinate LL(double x, double y) {
  // The converted pair holds longitude in x and latitude in y, but ZMKCoordinate takes latitude
  // first, hence the swap in the return.
  const auto ll = _zenmo_vi::CoordMCToLL(x, y);
  return ZMKCoordinate{ll.y, ll.x};
}

// Goes from metres to a coordinate and then to a map point, so the result is not the metre pair
// that went in.
ZMKMapPoint MapPointOf(double x, double y) { return ZMKMapPointFromCoordinate(LL(x, y)); }

// EXPECT_DOUBLE_EQ allows a few units in the last place, so expected values should come from the
// same conversion and not from rounded literals.
void ExpectAt(const ZMKCoordinate& got, const ZMKCoordinate& want) {
  EXPECT_DOUBLE_EQ(got.latitude, want.latitude);
  EXPECT_DOUBLE_EQ(got.longitude, want.longitude);
}

void ExpectPoint(const ZMKMapPoint& got, const ZMKMapPoint& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
}

// The ASSERT leaves this helper alone when the time is null; the calling test carries on with its
// next check.
void ExpectTime(const std::shared_ptr<ZMKTime>& t, int d, int h, int m, int s) {
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dates(), d);
  EXPECT_EQ(t->hours(), h);
  EXPECT_EQ(t->minutes(), m);
  EXPECT_EQ(t->seconds(), s);
}

// A location text of map metres (stored x100).
std::string Geo(int32_t x, int32_t y) { return peer_mapdata::GeoPointText(x * 100, y * 100); }
std::string Line(const std::vector<std::pair<int32_t, int32_t>>& metres) {
  std::vector<std::pair<int32_t, int32_t>> stored;
  // The product must fit in 32 bits. The largest x used here, 12959300, becomes 1295930000, below
  // the limit of 2147483647; metres above 21474836 would overflow.
  for (auto [x, y] : metres) stored.push_back({x * 100, y * 100});
  return peer_mapdata::GeoLineText(stored);
}

// Car paths carry plain metres as separate loc_x and loc_y numbers, with no factor of 100, unlike
// the texts from Geo and Line. Starting from json::array() makes an empty input an empty array and
// not a JSON null.
json CarPaths(const std::vector<std::pair<int, int>>& points) {
  json a = json::array();
  for (auto [x, y] : points) a.push_back({{"loc_x", x}, {"loc_y", y}});
  return a;
}

// One recorded delegate call. The method that was called decides kind and which one of the four
// pointers may be filled; the other three stay null. A call that arrives without a result leaves
// all four null.
struct Call {
  int kind;
  int code;
  std::shared_ptr<ZMKTransitRouteResult> transit;
  std::shared_ptr<ZMKDrivingRouteResult> driving;
  std::shared_ptr<ZMKWalkingRouteResult> walking;
  std::shared_ptr<ZMKRidingRouteResult> riding;
  bool hasResult() const { return transit || driving || walking || riding; }
};

// Records calls without judging them, so a test can check their number and order as well as their
// content.
class Delegate : public ZMKRouteSearchDelegate {
 public:
  // Passing false makes the delegate deny having the riding method, which lets a test check that
  // the search then holds the call back.
  explicit Delegate(bool riding = true) : riding_(riding) {}
  bool respondsToOnGetTransitRouteResult() const override { return true; }
  void onGetTransitRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKTransitRouteResult>& r,
                               ZMKSearchResultCode e) override {
    // The braces fill Call by position: kind, code, then transit, driving, walking and riding.
    // Reordering the fields of Call means changing the four callbacks too.
    calls.push_back({4, e, r, nullptr, nullptr, nullptr});
  }
  bool respondsToOnGetDrivingRouteResult() const override { return true; }
  void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r,
                               ZMKSearchResultCode e) override {
    calls.push_back({2, e, nullptr, r, nullptr, nullptr});
  }
  bool respondsToOnGetWalkingRouteResult() const override { return true; }
  void onGetWalkingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKWalkingRouteResult>& r,
                               ZMKSearchResultCode e) override {
    calls.push_back({3, e, nullptr, nullptr, r, nullptr});
  }
  bool respondsToOnGetRidingRouteResult() const override { return riding_; }
  void onGetRidingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKRidingRouteResult>& r,
                              ZMKSearchResultCode e) override {
    calls.push_back({13, e, nullptr, nullptr, nullptr, r});
  }
  std::vector<Call> calls;

 private:
  bool riding_;
};

std::shared_ptr<ZMKPlanNode> At(double latitude, double longitude) {
  auto n = std::make_shared<ZMKPlanNode>();
  n->setPt({latitude, longitude});
  return n;
}

// Works for any option type with setFrom and setTo. The two ends are fixed because the tests
// script the answer and check nothing that depends on the request's ends.
template <class Option>
std::shared_ptr<Option> Between() {
  auto o = std::make_shared<Option>();
  o->setFrom(At(39.9, 116.4));
  o->setTo(At(39.8, 116.3));
  return o;
}

// The search fixture brings the peer, the scripting service, the recorder and the waiting helpers
// that the request test relies on.
class RouteAnswersTest : public searchtest::SearchFixture {};

// Parsers called directly: the code page tables are all they need.
class RouteAnswers : public ::testing::Test {
 protected:
  void SetUp() override { _zenmo_vi::CVCMMap::InitTables(); }
};

// Each request against the peer, the answer scripted, the application's
// delegate answering all four methods: which method, which code, which
// result.
TEST_F(RouteAnswersTest, CodesAtTheDelegate) {
  enum Req { kDrive, kWalk, kBus, kRide };
  // kRoutes wants a result with at least one route, kAddress a result with suggestions and no
  // routes, and kNone a null result pointer.
  enum Expect { kRoutes, kAddress, kNone };
  struct Row {
    std::string name;
    Req request;
    std::string text;  // the answer; scripted for the request's kind
    // Sends the request to a port where nothing listens, so the script set for this row is never
    // served.
    bool closedPort;
    // A value above 0 also changes how the row waits: with AwaitRunning in place of Await.
    int64_t delayMs;
    int kind;  // 0: no delegate call
    // Not looked at when kind is 0, because the loop moves on before it compares codes and
    // results.
    int code;
    Expect result;
  };
  const std::string addr = peer_mapdata::RouteAddressListAnswerJson().dump();
  const std::string noAddr = peer_mapdata::RouteAddressListAnswerJson(false).dump();
  const std::string drive = peer_mapdata::RouteAnswerText(peer_mapdata::DrivingAnswerJson({}));
  peer_mapdata::DrivingAnswerShape onePoint;
  onePoint.onePointStep = true;
  // Takes a complete riding answer and changes its type alone, so the expected code 5 can come
  // from nothing but the type.
  json ridingType3 = peer_mapdata::RidingRouteAnswerJson();
  ridingType3["type"] = 3;
  // The same address list text is used after four request kinds: driving, walking and transit
  // report it with code 2, while riding makes no delegate call. Riding has suggestions of its own
  // layout, which do arrive with code 2. Code 5 stands for answers that came in but gave no usable
  // result, such as empty routes or a step of one path point.
  const std::vector<Row> rows = {
      {"driving answer", kDrive, drive, false, 0, 2, 0, kRoutes},
      {"walking answer", kWalk, peer_mapdata::RouteAnswerText(peer_mapdata::WalkingRouteAnswerJson()), false, 0, 3, 0,
       kRoutes},
      {"transit answer", kBus, peer_mapdata::RouteAnswerText(peer_mapdata::TransitRouteAnswerJson()), false, 0, 4, 0,
       kRoutes},
      {"riding answer", kRide, peer_mapdata::RouteAnswerText(peer_mapdata::RidingRouteAnswerJson()), false, 0, 13, 0,
       kRoutes},
      {"address list after driving", kDrive, addr, false, 0, 2, 2, kAddress},
      {"address list after walking", kWalk, addr, false, 0, 3, 2, kAddress},
      {"address list after transit", kBus, addr, false, 0, 4, 2, kAddress},
      {"address list after riding", kRide, addr, false, 0, 0, 0, kNone},
      {"address list without lists after walking", kWalk, noAddr, false, 0, 3, 5, kNone},
      {"riding suggestions", kRide, peer_mapdata::RouteAnswerText(peer_mapdata::RidingSuggestionAnswerJson()), false, 0,
       13, 2, kAddress},
      {"riding type 3", kRide, ridingType3.dump(), false, 0, 13, 5, kNone},
      {"transit error 200", kBus, searchtest::RouteAnswer(14, 200), false, 0, 4, 4, kNone},
      {"driving error 4", kDrive, searchtest::RouteAnswer(801, 4), false, 0, 2, 6, kNone},
      {"closed port", kWalk, "", true, 0, 3, 8, kNone},
      {"delay past 20 s", kDrive, drive, false, 30000, 2, 9, kNone},
      {"transit with empty routes", kBus, searchtest::RouteAnswer(14), false, 0, 4, 5, kNone},
      {"driving step of one path point", kDrive, peer_mapdata::RouteAnswerText(peer_mapdata::DrivingAnswerJson(onePoint)),
       false, 0, 2, 5, kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The script has to be in place before the request goes out, since the peer answers from it.
    peer_mapdata::SearchScript script;
    script.text = row.text;
    script.http.delayMs = row.delayMs;
    switch (row.request) {
      case kDrive: service.Script("cars", script); break;
      case kWalk: service.Script("walk2", script); break;
      case kBus: service.Script("bus", script); break;
      case kRide: service.ScriptPath(kRidingPath, script); break;
    }
    // Set anew for each row, so that the closed port of one row does not carry over to the next.
    plat::settings::Set("mapkit.host.search_api",
                        row.closedPort ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                                       : peer.Root());
    // Drops what earlier rows left in the recorder. The riding row without a delegate call waits
    // for Size() > 0, and an old message would end that wait too soon.
    recorder.Take();
    auto s = ZMKRouteSearch::create();
    auto d = std::make_shared<Delegate>();
    s->setDelegate(d);
    bool sent = false;
    switch (row.request) {
      case kDrive: sent = s->drivingSearch(Between<ZMKDrivingRoutePlanOption>()); break;
      case kWalk: sent = s->walkingSearch(Between<ZMKWalkingRoutePlanOption>()); break;
      case kBus: sent = s->transitSearch(Between<ZMKTransitRoutePlanOption>()); break;
      case kRide: sent = s->ridingSearch(Between<ZMKRidingRoutePlanOption>()); break;
    }
    // A request that was not sent would leave nothing to wait for, so the test stops here.
    ASSERT_TRUE(sent);
    if (row.delayMs > 0) {
      // The scripted delay of 30000 ms lies beyond the 20 s in the row's name, so the call that
      // ends this wait is the one with code 9 and no result.
      EXPECT_TRUE(AwaitRunning([&] { return !d->calls.empty(); }));
    } else if (row.kind != 0) {
      EXPECT_TRUE(Await([&] { return !d->calls.empty(); }));
    } else {
      // The engine's message went by and the main queue ran dry.
      EXPECT_TRUE(Await([&] { return recorder.Size() > 0; }));
      plat::dispatch::RunUntilIdle();
    }
    // Waiting for a call that must not come proves nothing by itself; the empty list counts
    // because the engine's message has been seen and the main queue drained first.
    if (row.kind == 0) {
      EXPECT_TRUE(d->calls.empty());
      // The continue skips the end of the loop body, so the delegate has to be detached here as
      // well. d is declared after s and is therefore destroyed before it.
      s->setDelegate(nullptr);
      continue;
    }
    // Exactly one call is required: a second one for the same answer would be an error, and with
    // none the next line would read past the end.
    ASSERT_EQ(d->calls.size(), 1u);
    const Call& c = d->calls[0];
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.code, row.code);
    EXPECT_EQ(c.hasResult(), row.result != kNone);
    if (row.result == kRoutes) {
      // At most one of the four pointers is set, so at most one of these assignments takes effect.
      size_t lines = 0;
      if (c.driving && c.driving->routes()) lines = c.driving->routes()->size();
      if (c.walking && c.walking->routes()) lines = c.walking->routes()->size();
      if (c.transit && c.transit->routes()) lines = c.transit->routes()->size();
      if (c.riding && c.riding->routes()) lines = c.riding->routes()->size();
      EXPECT_GE(lines, 1u);
    }
    if (row.result == kAddress) {
      std::shared_ptr<ZMKSuggestAddrInfo> info;
      bool noRoutes = false;
      // The comma keeps both assignments under the one if. noRoutes starts as false, so it becomes
      // true solely through a result that really has no routes.
      if (c.driving) info = c.driving->suggestAddrResult(), noRoutes = !c.driving->routes();
      if (c.walking) info = c.walking->suggestAddrResult(), noRoutes = !c.walking->routes();
      if (c.transit) info = c.transit->suggestAddrResult(), noRoutes = !c.transit->routes();
      if (c.riding) info = c.riding->suggestAddrResult(), noRoutes = !c.riding->routes();
      ASSERT_NE(info, nullptr);
      EXPECT_TRUE(noRoutes);
      // Riding suggestions come in a different layout with different lists; the Riding test checks
      // their content.
      if (row.request != kRide) {
        // What the peer listed: two start cities, two way points, two end places.
        ASSERT_TRUE(info->startCityList());
        EXPECT_EQ(info->startCityList()->size(), 2u);
        ASSERT_TRUE(info->endPoiList());
        EXPECT_EQ(info->endPoiList()->size(), 2u);
        ASSERT_TRUE(info->wayPointCityList());
        EXPECT_EQ(info->wayPointCityList()->size(), 2u);
      }
    }
    s->setDelegate(nullptr);
  }
  // Leaves the setting at the peer whichever row came last, so rows can be reordered or added
  // freely.
  plat::settings::Set("mapkit.host.search_api", peer.Root());
}

// The driving parser on one hand-written bundle text.
TEST_F(RouteAnswers, Driving) {
  // Holds the fields of the first step except its path. The second step, b, leaves out the texts
  // and the traffic entries on purpose, to show what their absence gives.
  const json step = {{"distance", 500}, {"direction", 1}, {"turn", 2}, {"start_desc", "从起点出发"},
                     {"end_desc", "到达长安街"}, {"description", "进入长安街"}};
  json a = step;
  // The fourth point, (12958300, 4825100), is also the first point of step b. The checks on shared
  // points depend on that match.
  a["paths"] = CarPaths({{12958000, 4825000}, {12958100, 4825050}, {12958200, 4825100}, {12958300, 4825100}});
  a["isSupportTraffics"] = true;
  a["traffics"] = {"1", "3路", "99999999999", "-99999999999", "x"};
  json b = {{"distance", 300}, {"paths", CarPaths({{12958300, 4825100}, {12958400, 4825200}, {12958500, 4825300}})}};
  // A route of one step, with traffic switched on but no texts. Below it is wrapped with
  // json::array, because braces around a single json value may be read as a copy of that value and
  // not as a list of one.
  json single = {{"paths", CarPaths({{1, 2}, {3, 4}, {5, 6}})}, {"isSupportTraffics", true}};
  // The light number serves as a tag: it differs for each route built here, so a check can tell
  // which route of the answer became which line.
  auto legs = [](int light, const json& steps) {
    return json{{"legs", {{"distance", 800}, {"duration", 3725}, {"light_num", light}, {"congestion_length", 40},
                          {"steps", steps}}}};
  };
  const json answer = {
      {"start_point", {{"uid", "s0"}, {"name", "西单"}, {"loc_x", 12958000}, {"loc_y", 4825000}}},
      {"end_point", {{"uid", "e0"}, {"name", "国贸"}, {"loc_x", 12958500}, {"loc_y", 4825300}}},
      {"waypoints", {{{"uid", "w1"}, {"name", "途经"}, {"loc_x", 12958100}, {"loc_y", 4825050}}, {{"uid", "w2"}}}},
      {"taxis", {{{"total_price", "12"}}, {{"total_price", "99"}}, {{"total_price", "14元"}}, json::object()}},
      {"routes", {legs(1, {a, b}), {{"main_roads", "无"}}, legs(3, json::array({single})), legs(4, {a, b}), legs(5, {a, b})}}};
  auto result = std::make_shared<ZMKDrivingRouteResult>();
  ASSERT_TRUE(ZMKRouteSearch::parseCarsRouteResult(answer.dump(), result));
  ASSERT_TRUE(result->routes());
  const auto& lines = *result->routes();
  // Five routes go in and four lines come out: the second route has no legs and is skipped without
  // failing the answer.
  ASSERT_EQ(lines.size(), 4u);
  // The taxis entries end up as a fare on each line, so this layout leaves the result's own taxi
  // info null.
  EXPECT_EQ(result->taxiInfo(), nullptr);
  // Each check is a closure, so a failed ASSERT inside one leaves that closure alone and the
  // remaining rows still run.
  struct Row {
    std::string name;
    std::function<void()> check;
  };
  // steps() hands out a base type, so the driving fields need the cast; a step of another type
  // would come back as null.
  auto stepOf = [&](size_t line, size_t i) {
    return std::dynamic_pointer_cast<ZMKDrivingStep>((*lines[line]->steps())[i]);
  };
  const std::vector<Row> rows = {
      {"lines in answer order past the route without legs",
       [&] {
         const int64_t light[] = {1, 3, 4, 5};
         for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]->lightNum(), light[i]) << i;
       }},
      {"fares by answer index; -1 for an entry without total_price and past the fares",
       [&] {
         const int64_t fares[] = {12, 14, -1, -1};
         for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i]->taxiFares(), fares[i]) << i;
       }},
      {"one start, end and way point list for every line",
       [&] {
         for (const auto& l : lines) {
           // Compares pointers, not contents: the lines share one start node, so a change made
           // through one line shows in the others. Transit lines behave differently and get nodes
           // of their own.
           EXPECT_EQ(l->starting(), lines[0]->starting());
           EXPECT_EQ(l->terminal(), lines[0]->terminal());
           ASSERT_TRUE(l->wayPoints());
           ASSERT_EQ(l->wayPoints()->size(), 2u);
           for (size_t k = 0; k < 2; ++k) EXPECT_EQ((*l->wayPoints())[k], (*lines[0]->wayPoints())[k]);
         }
         EXPECT_EQ(lines[0]->starting()->uid(), std::optional<std::string>("s0"));
         EXPECT_EQ(lines[0]->terminal()->title(), std::optional<std::string>("国贸"));
         ExpectAt(lines[0]->starting()->location(), LL(12958000, 4825000));
         ExpectAt((*lines[0]->wayPoints())[0]->location(), LL(12958100, 4825050));
         EXPECT_EQ((*lines[0]->wayPoints())[0]->title(), std::optional<std::string>("途经"));
         // The second way point has no loc_x or loc_y; both count as 0 and are still converted, so
         // it keeps its place in the list.
         ExpectAt((*lines[0]->wayPoints())[1]->location(), LL(0, 0));
       }},
      {"steps of 4 and 3 points: 3 and 3, the shared point stored once",
       [&] {
         auto s0 = stepOf(0, 0);
         auto s1 = stepOf(0, 1);
         // Step a has four path points and gives up its last one to step b, leaving points 0 to 2.
         // Its exit node still lies at the dropped point, as checked below.
         EXPECT_EQ(s0->pointsCount(), 3);
         EXPECT_EQ(s1->pointsCount(), 3);
         ExpectPoint(s0->points()[0], MapPointOf(12958000, 4825000));
         ExpectPoint(s0->points()[2], MapPointOf(12958200, 4825100));
         ExpectPoint(s1->points()[0], MapPointOf(12958300, 4825100));
         ExpectPoint(s1->points()[2], MapPointOf(12958500, 4825300));
         ExpectAt(s0->exit()->location(), s1->entrace()->location());
         ExpectAt(s0->exit()->location(), LL(12958300, 4825100));
         ExpectAt(s0->entrace()->location(), LL(12958000, 4825000));
       }},
      {"a single step keeps all its points", [&] { EXPECT_EQ(stepOf(1, 0)->pointsCount(), 3); }},
      {"step fields and texts",
       [&] {
         auto s0 = stepOf(0, 0);
         EXPECT_EQ(s0->distance(), 500);
         EXPECT_EQ(s0->direction(), 1);
         EXPECT_EQ(s0->numTurns(), 2);
         EXPECT_EQ(s0->entraceInstruction(), std::optional<std::string>("从起点出发"));
         EXPECT_EQ(s0->exitInstruction(), std::optional<std::string>("到达长安街"));
         EXPECT_EQ(s0->instruction(), std::optional<std::string>("进入长安街"));
         // A missing description stays without a value and does not turn into an empty text.
         EXPECT_FALSE(stepOf(0, 1)->instruction());
       }},
      {"traffics: the texts' leading integers, held to 32 bits",
       [&] {
         auto s0 = stepOf(0, 0);
         EXPECT_TRUE(s0->hasTrafficsInfo());
         // "3路" gives 3 from its leading digits, the two eleven-digit texts stop at the 32-bit
         // limits instead of wrapping, and "x" has no digits and gives 0.
         const std::vector<int32_t> want = {1, 3, std::numeric_limits<int32_t>::max(),
                                            std::numeric_limits<int32_t>::min(), 0};
         EXPECT_EQ(s0->traffics(), std::optional<std::vector<int32_t>>(want));
         EXPECT_FALSE(stepOf(0, 1)->hasTrafficsInfo());
         EXPECT_FALSE(stepOf(0, 1)->traffics());
         // Traffic on, no texts: an empty array.
         EXPECT_EQ(stepOf(1, 0)->traffics(), std::optional<std::vector<int32_t>>(std::vector<int32_t>{}));
       }},
      {"line fields; duration a ZMKTime",
       [&] {
         EXPECT_EQ(lines[0]->distance(), 800);
         EXPECT_EQ(lines[0]->congestionMetres(), 40);
         // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds.
         ExpectTime(lines[0]->duration(), 0, 1, 2, 5);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.check();
  }

  // Whole-answer failures: no routes set.
  json onePoint = answer;
  // One bad step in the first route rejects the whole answer, even though the other routes are
  // sound.
  onePoint["routes"][0]["legs"]["steps"][1]["paths"] = CarPaths({{1, 1}});
  json noSteps = answer;
  // Legs without steps fail the answer, whereas a route without legs was merely skipped above.
  noSteps["routes"][0]["legs"].erase("steps");
  json noRoutes = answer;
  noRoutes.erase("routes");
  // In the last entry 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it.
  const std::vector<std::pair<std::string, OptText>> failing = {
      {"a step of one path point", onePoint.dump()}, {"a legs without steps", noSteps.dump()},
      {"no routes", noRoutes.dump()},               {"empty text", std::string()},
      {"no text", std::nullopt},                     {"not UTF-8", std::string("{\"routes\":\"\xC3\x28\"}")}};
  for (const auto& [name, text] : failing) {
    SCOPED_TRACE(name);
    auto r = std::make_shared<ZMKDrivingRouteResult>();
    EXPECT_FALSE(ZMKRouteSearch::parseCarsRouteResult(text, r));
    EXPECT_FALSE(r->routes());
  }
  // The text is the one that parsed above, so the false comes from the missing result object
  // alone.
  EXPECT_FALSE(ZMKRouteSearch::parseCarsRouteResult(answer.dump(), nullptr));
}

TEST_F(RouteAnswers, WalkingAndSingleDriving) {
  // End descriptions stand at steps 0 and 2 only, and the first step alone has locations and a
  // path. The gaps are what the checks on entrance texts and missing nodes work with.
  const json steps = {
      {{"distance", 10}, {"duration", 8}, {"direction", 3}, {"start_desc", "出发"}, {"end_desc", "左转"},
       {"start_loc", Geo(12958000, 4825000)}, {"end_loc", Geo(12958100, 4825000)},
       {"path", Line({{12958000, 4825000}, {12958050, 4825000}, {12958100, 4825000}})}, {"turn", 4}},
      {{"distance", 20}, {"description", "直行"}},
      {{"distance", 30}, {"end_desc", "到达"}},
      {{"distance", 40}}};
  // In this layout "routes" is a single object, not an array as in the driving answer above.
  // Locations are texts made by Geo and Line.
  json answer = {{"taxi", {{"distance", 1500}, {"duration", 600}, {"total_price", 23}, {"remark", "仅供参考"}}},
                 {"start_point", {{"geo", Geo(12958000, 4825000)}, {"uid", "ws"}, {"name", "西单"}}},
                 {"end_point", {{"uid", "we"}}},
                 {"waypoints", {{{"geo", Geo(12958050, 4825000)}, {"name", "途经"}}}},
                 {"avoid_jam", 1},
                 {"routes", {{"legs", {{"duration", 90061}, {"distance", 100}, {"steps", steps}}}}}};
  auto result = std::make_shared<ZMKWalkingRouteResult>();
  ASSERT_TRUE(ZMKRouteSearch::parseFootRouteResult(answer.dump(), result));
  ASSERT_EQ(result->routes()->size(), 1u);
  const auto& line = (*result->routes())[0];
  ASSERT_NE(result->taxiInfo(), nullptr);
  EXPECT_EQ(result->taxiInfo()->totalPrice(), 23);
  EXPECT_EQ(result->taxiInfo()->distance(), 1500);
  EXPECT_EQ(result->taxiInfo()->desc(), std::optional<std::string>("仅供参考"));
  ExpectAt(line->starting()->location(), LL(12958000, 4825000));
  EXPECT_EQ(line->starting()->title(), std::optional<std::string>("西单"));
  EXPECT_EQ(line->terminal()->uid(), std::optional<std::string>("we"));
  // 90061 is 86400 + 3600 + 60 + 1, so a mix-up of units or a lost carry changes one of the four
  // ones.
  ExpectTime(line->duration(), 1, 1, 1, 1);
  ASSERT_EQ(line->steps()->size(), 4u);
  auto step = [&](size_t i) { return std::dynamic_pointer_cast<ZMKWalkingStep>((*line->steps())[i]); };
  // Entrance instructions chained from the latest end description.
  const std::optional<std::string> entrances[] = {"出发", "左转", "左转", "到达"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(step(i)->entraceInstruction(), entrances[i]) << i;
  EXPECT_EQ(step(0)->pointsCount(), 3);
  ExpectPoint(step(0)->points()[1], MapPointOf(12958050, 4825000));
  ExpectAt(step(0)->exit()->location(), LL(12958100, 4825000));
  // Without a start location there is no entrance node at all, though the entrance text above is
  // still set.
  EXPECT_EQ(step(1)->entrace(), nullptr);
  EXPECT_EQ(step(1)->instruction(), std::optional<std::string>("直行"));

  // Before any end description: the empty text.
  json quiet = answer;
  // With its end text gone, step 0 leaves nothing for step 1 to take over.
  quiet["routes"]["legs"]["steps"][0].erase("end_desc");
  auto r2 = std::make_shared<ZMKWalkingRouteResult>();
  ASSERT_TRUE(ZMKRouteSearch::parseFootRouteResult(quiet.dump(), r2));
  auto quietStep = std::dynamic_pointer_cast<ZMKWalkingStep>((*(*r2->routes())[0]->steps())[1]);
  EXPECT_EQ(quietStep->entraceInstruction(), std::optional<std::string>(""));

  // No "routes": one line with its ends, and code 0 at the delegate.
  json bare = answer;
  bare.erase("routes");
  auto s = ZMKRouteSearch::create();
  auto d = std::make_shared<Delegate>();
  s->setDelegate(d);
  // Calling the handler directly covers the path from text to delegate code without a request or a
  // peer.
  s->onGetFootRouteResult(bare.dump());
  ASSERT_EQ(d->calls.size(), 1u);
  EXPECT_EQ(d->calls[0].code, 0);
  ASSERT_NE(d->calls[0].walking, nullptr);
  const auto& bareLine = (*d->calls[0].walking->routes())[0];
  EXPECT_EQ(bareLine->starting()->uid(), std::optional<std::string>("ws"));
  // The line exists but its steps have no value, so code 0 is no promise that a walking line has
  // steps.
  EXPECT_FALSE(bareLine->steps());
  // Only a missing or non-UTF-8 text fails.
  EXPECT_TRUE(ZMKRouteSearch::parseFootRouteResult(std::string(), std::make_shared<ZMKWalkingRouteResult>()));
  EXPECT_FALSE(ZMKRouteSearch::parseFootRouteResult(std::string("\xFF"), std::make_shared<ZMKWalkingRouteResult>()));
  EXPECT_FALSE(ZMKRouteSearch::parseFootRouteResult(std::nullopt, std::make_shared<ZMKWalkingRouteResult>()));

  // The single-route driving answer in the same layout.
  auto car = std::make_shared<ZMKDrivingRouteResult>();
  // Reads the very text used for walking. Its way points, avoid_jam and turn entries are not
  // checked on the walking line and matter for this part.
  ASSERT_TRUE(ZMKRouteSearch::parseCarRouteResult(answer.dump(), car));
  const auto& carLine = (*car->routes())[0];
  EXPECT_TRUE(carLine->isSupportTraffic());
  ASSERT_TRUE(carLine->wayPoints());
  EXPECT_EQ((*carLine->wayPoints())[0]->title(), std::optional<std::string>("途经"));
  EXPECT_EQ(std::dynamic_pointer_cast<ZMKDrivingStep>((*carLine->steps())[0])->numTurns(), 4);
  EXPECT_EQ(car->taxiInfo()->totalPrice(), 23);
}

TEST_F(RouteAnswers, Transit) {
  // The vehicle's type 1 differs from the type 0 of the ride around it, so the step type shows
  // which of the two wins.
  const json vehicle = {{"name", "1路"}, {"uid", "l1"}, {"start_name", "西单"}, {"start_uid", "a"},
                        {"end_name", "东单"}, {"end_uid", "b"}, {"stop_num", 4}, {"total_price", 2},
                        {"zone_price", 1}, {"type", 1}};
  const json ride = {{"type", 0}, {"vehicle", vehicle}, {"instructions", "乘坐1路"}, {"distance", 5000},
                     {"duration", 900}, {"start_location", Geo(12958000, 4825000)},
                     {"end_location", Geo(12959000, 4825000)},
                     {"path_geo", Line({{12958000, 4825000}, {12959000, 4825000}})}};
  // Differs from the first ride in its name alone, so the vehicle title tells which alternative
  // was taken.
  json other = ride;
  other["vehicle"]["name"] = "4路";
  // Has neither a vehicle nor a path_geo, which later accounts for the null vehicle info and the
  // zero points.
  const json walk = {{"type", 5}, {"distance", 300}, {"start_location", Geo(12959000, 4825000)},
                     {"end_location", Geo(12959300, 4825000)}};
  const json route = {{"legs", {{"distance", 5300}, {"time", 3725},
                                 {"steps", {{{"busline", {ride, other, other}}}, {{"busline", {walk}}}}}}}};
  // The route in the middle has no legs and gives no line, so three routes become two lines.
  const json answer = {
      {"taxi", {{"total_price", "23.9"}, {"detail", {{{"km_price", "2.3"}}, {{"km_price", "9"}}}}, {"distance", 9}}},
      {"start_point", {{"geo", Geo(12958000, 4825000)}, {"uid", "bs"}, {"name", "西单"}}},
      {"end_point", {{"geo", Geo(12959300, 4825000)}, {"name", "国贸"}}},
      {"routes", {route, {{"nolegs", 1}}, route}}};
  auto result = std::make_shared<ZMKTransitRouteResult>();
  ASSERT_TRUE(ZMKRouteSearch::parseBusRouteResult(answer.dump(), result));
  ASSERT_NE(result->taxiInfo(), nullptr);
  // "23.9" is cut to 23, not rounded to 24. The price per kilometre comes from the first of the
  // two detail entries.
  EXPECT_EQ(result->taxiInfo()->totalPrice(), 23);
  EXPECT_FLOAT_EQ(result->taxiInfo()->perKMPrice(), 2.3f);
  const auto& lines = *result->routes();
  ASSERT_EQ(lines.size(), 2u);
  // Distinct, equal start nodes.
  EXPECT_NE(lines[0]->starting(), lines[1]->starting());
  ExpectAt(lines[0]->starting()->location(), lines[1]->starting()->location());
  EXPECT_EQ(lines[1]->starting()->uid(), std::optional<std::string>("bs"));
  EXPECT_EQ(lines[1]->terminal()->title(), std::optional<std::string>("国贸"));
  ExpectTime(lines[0]->duration(), 0, 1, 2, 5);
  ASSERT_EQ(lines[0]->steps()->size(), 2u);
  auto bus = std::dynamic_pointer_cast<ZMKTransitStep>((*lines[0]->steps())[0]);
  auto foot = std::dynamic_pointer_cast<ZMKTransitStep>((*lines[0]->steps())[1]);
  // The first of three alternatives.
  EXPECT_EQ(bus->vehicleInfo()->title(), std::optional<std::string>("1路"));
  EXPECT_EQ(bus->vehicleInfo()->passStationNum(), 4);
  EXPECT_EQ(bus->stepType(), 1);  // vehicle type 1 over the alternative's 0
  // Names and uids of the two stops come from the vehicle entry, since the ride itself carries
  // locations only.
  EXPECT_EQ(bus->entrace()->uid(), std::optional<std::string>("a"));
  EXPECT_EQ(bus->exit()->title(), std::optional<std::string>("东单"));
  EXPECT_EQ(bus->pointsCount(), 2);
  ExpectPoint(bus->points()[1], MapPointOf(12959000, 4825000));
  // A walking step: no vehicle, stops with locations only.
  EXPECT_EQ(foot->vehicleInfo(), nullptr);
  EXPECT_EQ(foot->stepType(), 2);
  ExpectAt(foot->entrace()->location(), LL(12959000, 4825000));
  EXPECT_FALSE(foot->entrace()->uid());
  EXPECT_FALSE(foot->exit()->title());
  EXPECT_EQ(foot->pointsCount(), 0);

  // Pairs of input and expected step type. 1 and 5 are the two inputs listed that give something
  // other than 0; negative values and the smallest 32-bit integer fall to 0 like the rest.
  const std::vector<std::pair<int32_t, int32_t>> types = {{0, 0}, {1, 1}, {5, 2}, {2, 0}, {3, 0},
                                                          {4, 0}, {6, 0}, {-1, 0}, {INT32_MIN, 0}};
  for (auto [in, out] : types) EXPECT_EQ(ZMKRouteSearch::getStepType(in), out) << in;

  // Parses, but no line: code 5 and no result.
  auto s = ZMKRouteSearch::create();
  auto d = std::make_shared<Delegate>();
  s->setDelegate(d);
  // Both answers go through the same search object, so the second call also shows that a failed
  // answer does not spoil the next.
  s->onGetBusRouteResult(json{{"routes", {{{"nolegs", 1}}}}}.dump());
  s->onGetBusRouteResult(answer.dump());
  ASSERT_EQ(d->calls.size(), 2u);
  EXPECT_EQ(d->calls[0].code, 5);
  EXPECT_EQ(d->calls[0].transit, nullptr);
  EXPECT_EQ(d->calls[1].code, 0);
  EXPECT_FALSE(ZMKRouteSearch::parseBusRouteResult(std::string(), std::make_shared<ZMKTransitRouteResult>()));
}

TEST_F(RouteAnswers, Riding) {
  // Riding positions are plain degrees, so the expected values use no metre conversion. One
  // latitude is a text and another is missing, and the second route has nothing but a distance and
  // gives no line.
  const json answer = {
      {"type", 2},
      {"start", {{"uid", "o1"}, {"wd", "天安门"}, {"lat", "39.5"}, {"lng", 116.3}}},
      {"end", {{"wd", "王府井"}, {"lng", 116.4}}},
      {"routes",
       {{{"distance", 3000},
         {"duration", 90061},
         {"steps",
          {{{"distance", 1000}, {"duration", 300}, {"direction", 5000000000LL}, {"instructions", "骑行"},
            {"start_instructions", "出发"}, {"start_pt", {{"lat", 39.9}, {"lng", 116.3}}},
            {"end_pt", {{"lat", 39.95}, {"lng", 116.4}}}, {"path", "116.3,39.9;116.4,39.95"}},
           {{"path", "116.3;1,2,3;116.4,39.95;"}},
           {{"distance", "x"}}}}},
        {{"distance", 1}}}}};
  auto result = std::make_shared<ZMKRidingRouteResult>();
  // The return value is the answer's type and not a yes or no: 2 for routes, 1 for suggestions and
  // 0 for a failure.
  ASSERT_EQ(ZMKRouteSearch::parseRidingRouteResult(answer.dump(), result), 2);
  ASSERT_EQ(result->routes()->size(), 1u);
  const auto& line = (*result->routes())[0];
  EXPECT_EQ(line->distance(), 3000);
  ExpectTime(line->duration(), 1, 1, 1, 1);
  ExpectAt(line->starting()->location(), ZMKCoordinate{39.5, 116.3});
  ExpectAt(line->terminal()->location(), ZMKCoordinate{0, 116.4});  // "lat" missing
  EXPECT_EQ(line->starting()->title(), std::optional<std::string>("天安门"));
  ASSERT_EQ(line->steps()->size(), 3u);
  auto step = [&](size_t i) { return std::dynamic_pointer_cast<ZMKRidingStep>((*line->steps())[i]); };
  // 5000000000 does not fit in 32 bits, so the direction must stay 64 bits wide all the way.
  EXPECT_EQ(step(0)->direction(), 5000000000LL);
  EXPECT_EQ(step(0)->pointsCount(), 2);
  // The path text lists longitude first, "116.3,39.9", while ZMKCoordinate takes latitude first.
  ExpectPoint(step(0)->points()[0], ZMKMapPointFromCoordinate(ZMKCoordinate{39.9, 116.3}));
  ExpectPoint(step(0)->points()[1], ZMKMapPointFromCoordinate(ZMKCoordinate{39.95, 116.4}));
  ExpectAt(step(0)->entrace()->location(), ZMKCoordinate{39.9, 116.3});
  ExpectAt(step(0)->exit()->location(), ZMKCoordinate{39.95, 116.4});
  EXPECT_EQ(step(0)->entraceInstruction(), std::optional<std::string>("出发"));
  EXPECT_FALSE(step(0)->exitInstruction());
  // Items of one and three parts (and the empty last one) are not counted.
  EXPECT_EQ(step(1)->pointsCount(), 1);
  // The one good item lands at index 0; skipped items leave no gaps among the points.
  ExpectPoint(step(1)->points()[0], ZMKMapPointFromCoordinate(ZMKCoordinate{39.95, 116.4}));
  // A distance that is not a number reads as 0 and does not fail the step or the answer.
  EXPECT_EQ(step(2)->distance(), 0);

  // Suggestions: cities for the start, places for the end.
  const json sug = {
      {"type", 1},
      {"start_sug", {{"cityName", "全国"}, {"listType", 1}, {"list", {{{"name", "北京"}, {"number", 12}}, {{"name", "上海"}}}}}},
      {"end_sug", {{"cityName", "北京"}, {"list", {{{"name", "王府井"}, {"address", "东城区"}, {"uid", "d1"},
                                                   {"lat", 39.91}, {"lng", 116.41}}}}}}};
  auto r2 = std::make_shared<ZMKRidingRouteResult>();
  ASSERT_EQ(ZMKRouteSearch::parseRidingRouteResult(sug.dump(), r2), 1);
  const auto info = r2->suggestAddrResult();
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->startCityList());
  EXPECT_EQ((*info->startCityList())[0]->num(), 12);
  EXPECT_EQ((*info->startCityList())[1]->num(), 0);
  EXPECT_FALSE(info->startPoiList());
  ASSERT_TRUE(info->endPoiList());
  EXPECT_FALSE(info->endCityList());
  EXPECT_EQ((*info->endPoiList())[0]->city(), std::optional<std::string>("北京"));
  ExpectAt((*info->endPoiList())[0]->pt(), ZMKCoordinate{39.91, 116.41});
  json other = sug;
  // An unhandled listType still parses as type 1 with a suggestion object, but that object has
  // neither list for the start. Callers therefore have to check both lists.
  other["start_sug"]["listType"] = 2;
  auto r3 = std::make_shared<ZMKRidingRouteResult>();
  ASSERT_EQ(ZMKRouteSearch::parseRidingRouteResult(other.dump(), r3), 1);
  EXPECT_FALSE(r3->suggestAddrResult()->startCityList());
  EXPECT_FALSE(r3->suggestAddrResult()->startPoiList());

  // "2" is valid JSON but not an object, so it fails like the broken texts. Failure is 0 here, not
  // false as in the other parsers.
  const std::vector<std::pair<std::string, OptText>> failing = {
      {"type 3", json{{"type", 3}}.dump()}, {"type not a number", json{{"type", json::array()}}.dump()},
      {"no type", json{{"start", 1}}.dump()}, {"a fragment", std::string("2")},
      {"not JSON", std::string("{")}, {"empty", std::string()}, {"none", std::nullopt}};
  for (const auto& [name, text] : failing) {
    auto r = std::make_shared<ZMKRidingRouteResult>();
    EXPECT_EQ(ZMKRouteSearch::parseRidingRouteResult(text, r), 0) << name;
  }
  // A text "type" answers the integer value request.
  EXPECT_EQ(ZMKRouteSearch::parseRidingRouteResult(R"({"type":"2"})", std::make_shared<ZMKRidingRouteResult>()), 2);

  // Code by the parse's result; a delegate without the riding method gets nothing.
  auto s = ZMKRouteSearch::create();
  auto d = std::make_shared<Delegate>();
  s->setDelegate(d);
  s->onGetBikeRouteResult(answer.dump());
  s->onGetBikeRouteResult(sug.dump());
  s->onGetBikeRouteResult(json{{"type", 3}}.dump());
  // The parse result decides the code: 2 becomes 0, 1 becomes 2, and 0 becomes 5 with a null
  // result.
  ASSERT_EQ(d->calls.size(), 3u);
  EXPECT_EQ(d->calls[0].code, 0);
  EXPECT_EQ(d->calls[1].code, 2);
  EXPECT_EQ(d->calls[2].code, 5);
  EXPECT_EQ(d->calls[2].riding, nullptr);
  auto mute = std::make_shared<Delegate>(false);
  s->setDelegate(mute);
  // This answer gave a call with code 0 above, so the silence is due to the delegate's denial
  // alone.
  s->onGetBikeRouteResult(answer.dump());
  EXPECT_TRUE(mute->calls.empty());
}

TEST_F(RouteAnswers, AddressListsAndDecodingRules) {
  // The first way point brings places and no cities, the second cities and no places. The start
  // has no places and the end no cities, so a list that is missing can be told from one that is
  // empty.
  const json answer = {
      {"hasAddrList", true},
      {"startcitys", {{{"num", 7}}, {{"num", 3}, {"name", "上海市"}}}},
      {"waypoints_result",
       {{{"waypoints", {{{"uid", "w1"}, {"name", "途经甲"}, {"geo", Geo(12958000, 4825000)}}}}},
        {{"waypointcitys", {{{"num", 2}, {"name", "天津市"}}}}}}},
      {"endpoints", {{{"uid", "e1"}, {"addr", "建国路"}, {"geo", "not a location"}}}}};
  auto info = std::make_shared<ZMKSuggestAddrInfo>();
  ASSERT_TRUE(ZMKRouteSearch::parseAddrListResult(answer.dump(), info));
  ASSERT_TRUE(info->startCityList());
  EXPECT_EQ((*info->startCityList())[0]->num(), 7);
  EXPECT_FALSE((*info->startCityList())[0]->city());
  EXPECT_EQ((*info->startCityList())[1]->city(), std::optional<std::string>("上海市"));
  ASSERT_TRUE(info->wayPointCityList());
  ASSERT_EQ(info->wayPointCityList()->size(), 2u);
  // Both way point lists have one entry for each way point, empty where nothing was offered, so
  // the same index means the same way point in both.
  EXPECT_TRUE((*info->wayPointCityList())[0].empty());
  EXPECT_EQ((*info->wayPointCityList())[1].size(), 1u);
  ASSERT_EQ(info->wayPointPoiList()->size(), 2u);
  ExpectAt((*info->wayPointPoiList())[0][0]->pt(), LL(12958000, 4825000));
  EXPECT_TRUE((*info->wayPointPoiList())[1].empty());
  // For the two ends, a list missing from the answer has no value at all, unlike the empty entries
  // of the way points.
  EXPECT_FALSE(info->endCityList());
  EXPECT_FALSE(info->startPoiList());
  // An undecodable location: the coordinate of (0, 0), not none.
  ExpectAt((*info->endPoiList())[0]->pt(), LL(0, 0));
  // Tells the converted (0, 0) from a coordinate that was never set, whose latitude would be 0.
  EXPECT_NE((*info->endPoiList())[0]->pt().latitude, 0.0);
  EXPECT_EQ((*info->endPoiList())[0]->address(), std::optional<std::string>("建国路"));

  json none = answer;
  // The flag decides: with false the answer is refused although its lists are still there.
  none["hasAddrList"] = false;
  EXPECT_FALSE(ZMKRouteSearch::parseAddrListResult(none.dump(), std::make_shared<ZMKSuggestAddrInfo>()));
  EXPECT_FALSE(ZMKRouteSearch::parseAddrListResult(std::string(), std::make_shared<ZMKSuggestAddrInfo>()));

  // Seconds to ZMKTime, through the walking line's duration.
  struct Row {
    int32_t seconds;
    int d, h, m, s;
  };
  for (const Row& r : {Row{90061, 1, 1, 1, 1}, Row{59, 0, 0, 0, 59}, Row{3725, 0, 1, 2, 5}, Row{0, 0, 0, 0, 0}}) {
    auto w = std::make_shared<ZMKWalkingRouteResult>();
    // Legs holding nothing but a duration are enough for a walking line, which keeps these answers
    // small.
    ASSERT_TRUE(ZMKRouteSearch::parseFootRouteResult(
        json{{"routes", {{"legs", {{"duration", r.seconds}}}}}}.dump(), w));
    SCOPED_TRACE(r.seconds);
    ExpectTime((*w->routes())[0]->duration(), r.d, r.h, r.m, r.s);
  }
}

// A driving result kept after its route search is gone, then released;
// a failing answer after built steps (ASan and LeakSanitizer watch both).
TEST_F(RouteAnswers, DrivingResultOwnsItsArrays) {
  // Each path starts again at the same point, so a step's last point never equals the first point
  // of the next one. The dropped point is thus chosen by position, with no comparison of the two.
  auto paths = [](int n) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < n; ++i) p.push_back({12958000 + i, 4825000 + i});
    return CarPaths(p);
  };
  json steps = json::array();
  for (int i = 0; i < 5; ++i) steps.push_back({{"paths", paths(10 + i)}});
  const json answer = {{"routes", {{{"legs", {{"steps", steps}}}}, {{"legs", {{"steps", steps}}}}}}};
  std::shared_ptr<ZMKDrivingRouteResult> kept;
  {
    auto s = ZMKRouteSearch::create();
    // Hands the driving result to a variable outside the block, so it outlives both the search and
    // the delegate.
    struct Keep : Delegate {
      std::shared_ptr<ZMKDrivingRouteResult>* out = nullptr;
      void onGetDrivingRouteResult(ZMKRouteSearch*, const std::shared_ptr<ZMKDrivingRouteResult>& r,
                                   ZMKSearchResultCode) override {
        *out = r;
      }
    };
    auto d = std::make_shared<Keep>();
    d->out = &kept;
    s->setDelegate(d);
    // Takes the layout with a routes array that parseCarsRouteResult reads, not the single-route
    // one of parseCarRouteResult.
    s->onGetCarRouteResult(answer.dump());
  }
  ASSERT_NE(kept, nullptr);
  double sum = 0;
  int counted = 0;
  for (const auto& line : *kept->routes()) {
    for (const auto& step : *line->steps()) {
      // Touches the stored points after the search is gone, so an array that had been freed with
      // it would be read here.
      for (int i = 0; i < step->pointsCount(); ++i) sum += step->points()[i].x;
      counted += step->pointsCount();
    }
  }
  // 10+11+12+13 shared points dropped (one each), the last step's 14 kept.
  EXPECT_EQ(counted, 2 * (9 + 10 + 11 + 12 + 14));
  EXPECT_GT(sum, 0);
  // Releases the last reference held by the test, which should free the point arrays along with
  // the result.
  kept.reset();

  json failing = answer;
  // The bad step is the last one of the last route, so nine good steps stand before it and have to
  // be released when the parse gives up.
  failing["routes"][1]["legs"]["steps"][4]["paths"] = paths(1);
  auto r = std::make_shared<ZMKDrivingRouteResult>();
  EXPECT_FALSE(ZMKRouteSearch::parseCarsRouteResult(failing.dump(), r));
  EXPECT_FALSE(r->routes());
}

}  // namespace
}  // namespace routeanswerstest
