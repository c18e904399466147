/*
 * Builds search and route requests from fixed inputs, flattens them to JSON and compares single
 * keys with expected values. The request checks are a table of named cases: one function builds
 * the JSON, a second inspects it, and a loop at the end runs the pairs. Further tests cover the
 * JSON text of a route node, the refusal of a driving request when a way point has no such text,
 * and the starting values, city name rule and copying of the result records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchModels.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;
using searchtest::U8;

namespace requesttest {
namespace {

// The defaults describe a node with no city at all: id -1 and no city text. That state matters
// below, because each request kind writes it differently.
std::shared_ptr<CRPNode> Node(int kind, double x, double y, OptText name, int cityId = -1, OptText city = {}) {
  auto n = std::make_shared<CRPNode>();
  n->cNodeKind = kind;
  n->pt = {x, y};
  n->name = std::move(name);
  n->cityId = cityId;
  n->setCityName(std::move(city));
  return n;
}

// The odd width is deliberate input for the centre check: -5 + 4 is -1, whose half has to be
// rounded. In the bundles left arrives as ll_x and top as ru_y.
const ZMRect kRect{-5, 4, 10, 0};  // left, right, top, bottom

// Building is deferred to a function so that the request is made inside the loop, under the trace
// that names its case.
struct RequestCase {
  const char* name;
  std::function<json()> build;
  std::function<void(const json&)> check;
};

TEST(SearchRequests, BundlesFollowTheRequestTables) {
  // Has to stay alive until the loop has run, since the driving case expects one exact tick, which
  // a running clock would not give.
  testsupport::VirtualTime time;
  // The two ends differ on purpose: a has a name, a city id and whole coordinates, while b has no
  // name, no city and fractions. The table's lambdas capture both by reference, so they must
  // outlive the loop.
  const CRPNode a = *Node(2, 1, 2, "A", 131), b = *Node(1, 12.7, 3.2, {});
  const std::vector<RequestCase> cases = {
      {"city id -1 with a name sends the name",
       [] { return Json(PoiSearchInCityRequest("k", -1, "北京", 0, 10, 12.9, std::nullopt, std::nullopt)); },
       [](const json& j) {
         EXPECT_EQ(j["cityid"], "北京");
         // The level 12.9 is cut to 12, not rounded, and without a rectangle the level is the only
         // key of mapbound.
         EXPECT_EQ(j["mapbound"], json({{"level", 12}}));
         EXPECT_FALSE(j.contains("extparams"));
       }},
      {"city id 0 sends 0 whatever the name",
       [] { return Json(PoiSearchInCityRequest("k", 0, "北京", 1, 5, 3, kRect, SearchParams{{"a", "b"}})); },
       [](const json& j) {
         // Only -1 makes the name count here; 0 is a valid id and is sent as text.
         EXPECT_EQ(j["cityid"], "0");
         EXPECT_EQ(j["mapbound"]["ll_x"], -5);
         EXPECT_EQ(j["mapbound"]["ru_y"], 10);
         EXPECT_EQ(j["extparams"], json({{"a", "b"}}));
       }},
      {"city id -1 without a name: no cityid",
       [] { return Json(PoiSearchInCityRequest("k", -1, std::nullopt, 0, 10, 3, std::nullopt, std::nullopt)); },
       [](const json& j) { EXPECT_FALSE(j.contains("cityid")); }},
      {"nearby keeps the caller's center_rank",
       [] { return Json(PoiSearchNearbyRequest("k", 131, 0, 10, kRect, 1, SearchParams{{"center_rank", "1"}})); },
       [](const json& j) { EXPECT_EQ(j["extparams"], json({{"center_rank", "1"}})); }},
      {"nearby without the key adds 2; -5..4 centres at 0",
       [] { return Json(PoiSearchNearbyRequest("k", 131, 0, 10, kRect, 1, SearchParams{{"x", "y"}})); },
       [](const json& j) {
         EXPECT_EQ(j["extparams"], json({{"x", "y"}, {"center_rank", "2"}}));
         // x is (-5 + 4) / 2, which truncates toward zero to 0 where rounding down would give -1;
         // y is (10 + 0) / 2 = 5.
         EXPECT_EQ(j["location"], json({{"loc_x", 0}, {"loc_y", 5}}));
         EXPECT_EQ(j["mapbound"]["level"], 12);
         EXPECT_EQ(j["mbr"]["ll_x"], -5);
       }},
      {"nearby without a dictionary: only center_rank 2",
       [] { return Json(PoiSearchNearbyRequest("k", 131, 0, 10, ZMRect{1LL << 40, 3, 0, 0}, 0, std::nullopt)); },
       [](const json& j) {
         // A missing dictionary still produces extparams, because center_rank has to be sent
         // either way.
         EXPECT_EQ(j["extparams"], json({{"center_rank", "2"}}));
         EXPECT_EQ(j["mapbound"]["ll_x"], 0);  // low 32 bits of 2^40
         // The half is 2^39 + 1 once the odd remainder is dropped, and 2^39 leaves nothing in the
         // low 32 bits.
         EXPECT_EQ(j["location"]["loc_x"], 1);  // (2^40 + 3) / 2, low 32 bits
       }},
      {"transit, city 0 and no name: no cityid; corners unscaled",
       [&] { return Json(BusRoutePlanRequest(0, std::nullopt, a, b, 3, 12, ZMRect{12, 20, 30, 12}, std::nullopt)); },
       [](const json& j) {
         // Unlike the in-city search, which sends id 0 as "0", transit leaves the key out when the
         // id is 0 and there is no name.
         EXPECT_FALSE(j.contains("cityid"));
         EXPECT_EQ(j["mapbound"]["ll_x"], 12);
         // The empty uid is written here as an empty text, whereas the node text used for way
         // points drops it.
         EXPECT_EQ(j["start"], json({{"type", 2}, {"keyword", "A"}, {"uid", ""}, {"x", 1}, {"y", 2}}));
       }},
      {"transit with a city id",
       [&] { return Json(BusRoutePlanRequest(131, "X", a, b, 3, 12, kRect, std::nullopt)); },
       [](const json& j) { EXPECT_EQ(j["cityid"], "131"); }},
      {"driving corners x100, city texts, traffic tick",
       [&] {
         return Json(*CarRoutePlanRequest(a, b, {}, 0, 12, ZMRect{12, 20, 30, 12}, std::make_shared<ZMItsRouteInfo>(
                                                                                        ZMItsRouteInfo{1, 0}),
                                          std::nullopt));
       },
       [](const json& j) {
         // The same rectangle as in the transit case, whose ll_x stays 12; here 12 * 100 gives
         // 1200.
         EXPECT_EQ(j["mapbound"]["ll_x"], 1200);
         EXPECT_EQ(j["st_cityid"], "131");
         EXPECT_EQ(j["cityid"], "131");
         // An end without a city is sent as the text of its id, "-1", and is not left out.
         EXPECT_EQ(j["en_cityid"], "-1");
         EXPECT_EQ(j["itsroute"], json({{"traffic", 1}, {"tick", -807049216}}));
         EXPECT_FALSE(j.contains("extparams"));
       }},
      {"driving way points 131 and none: wpc 131|",
       [&] {
         return Json(*CarRoutePlanRequest(a, b, {Node(1, 1.9, -2.9, "X", 131), Node(2, 0, 0, "Y")}, 0, 12, kRect,
                                          nullptr, SearchParams{{"k", "v"}}));
       },
       [](const json& j) {
         // Each way point adds its city text with a bar between them; the second has neither id
         // nor name, so nothing follows the bar.
         EXPECT_EQ(j["extparams"]["wpc"], "131|");
         // 1.9 and -2.9 are cut toward zero to 1 and -2. Only the node of type 1 carries xy, and
         // the bar between the nodes means that the whole value is not one JSON document.
         EXPECT_EQ(j["extparams"]["wp"], R"({"type":1,"keyword":"X","xy":"1,-2"}|{"type":2,"keyword":"Y"})");
         // The caller's own entries survive next to the added way point keys.
         EXPECT_EQ(j["extparams"]["k"], "v");
       }},
      {"one way point: no |",
       [&] { return Json(*CarRoutePlanRequest(a, b, {Node(2, 0, 0, "Y", 7)}, 0, 12, kRect, nullptr, {})); },
       [](const json& j) { EXPECT_EQ(j["extparams"], json({{"wp", R"({"type":2,"keyword":"Y"})"}, {"wpc", "7"}})); }},
      {"walking", [&] { return Json(FootRoutePlanRequest(131, a, b, 12, kRect, std::nullopt)); },
       [](const json& j) {
         EXPECT_EQ(j["cityid"], "131");
         // Walking scales the corners as driving does: top 10 becomes 1000.
         EXPECT_EQ(j["mapbound"]["ru_y"], 1000);
       }},
      {"riding: no uid", [&] { return Json(BikeRoutePlanRequest(a, b)); },
       [](const json& j) {
         EXPECT_FALSE(j["start"].contains("uid"));
         EXPECT_EQ(j["startCity"], "131");
         // The same end that driving reports as "-1" is an empty text here.
         EXPECT_EQ(j["endCity"], "");
       }},
      {"suggestion with a location",
       [] { return Json(SuggestionSearchRequest(" k ", 1, std::nullopt, 12, std::nullopt, ZMPoint{-1.5, 2.5})); },
       [](const json& j) {
         EXPECT_EQ(j["keyword"], " k ");
         // Without a city the key stays, with an empty text; the in-city search drops it.
         EXPECT_EQ(j["cityid"], "");
         EXPECT_FALSE(j.contains("mapbound"));
         // Both coordinates are cut toward zero, so -1.5 becomes -1 and 2.5 becomes 2.
         EXPECT_EQ(j["extparams"], json({{"loc", "(-1,2)"}}));
       }},
      {"district falls back to the city", [] { return Json(DistrictSearchRequest("北京", "")); },
       [](const json& j) { EXPECT_EQ(j["district"], "北京"); }},
      {"route share URL, type 3",
       [&] { return Json(RoutePlanShareUrlRequest(3, 131, 2, a, b)); },
       [](const json& j) {
         EXPECT_EQ(j["pn"], 2);
         EXPECT_EQ(j["startName"], "A");
         // b has no name, so the key is left out instead of being sent empty.
         EXPECT_FALSE(j.contains("endName"));
         EXPECT_EQ(j["endX"], 12);
       }},
      {"route share URL, other types: no city or index",
       [&] { return Json(RoutePlanShareUrlRequest(1, 131, 2, a, b)); },
       [](const json& j) { EXPECT_FALSE(j.contains("cityCode") || j.contains("pn")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(c.build());
  }
}

TEST(SearchRequests, NodeTextIsJsonWhateverTheName) {
  // Kinds 0, 1 and 2 succeed, and only kind 1 writes xy. Kinds 3 and -1 return 0 and leave the
  // text cut off after the type key, so callers must test the result before using it. Coordinates
  // too large for an int stop at its limits, and a NaN becomes 0. Quotes, backslashes and control
  // characters are escaped, while other characters pass unchanged.
  struct NodeCase {
    int kind;
    double x, y;
    const char* uid;
    std::string keyword;
    int result;
    std::string text;
  } cases[] = {
      {1, 1.9, -2.9, "", "X", 1, R"({"type":1,"keyword":"X","xy":"1,-2"})"},
      {3, 0, 0, "", "X", 0, R"({"type")"},
      {-1, 0, 0, "", "X", 0, R"({"type")"},
      {2, 0, 0, "u\"1", "say \"hi\"", 1, R"({"type":2,"uid":"u\"1","keyword":"say \"hi\""})"},
      {0, 0, 0, "", std::string("a\\b\n\x01咖啡"), 1, "{\"type\":0,\"keyword\":\"a\\\\b\\u000a\\u0001咖啡\"}"},
      {1, 1e300, -1e300, "", "", 1, R"({"type":1,"xy":"2147483647,-2147483648"})"},
      {1, std::nan(""), 0, "", "", 1, R"({"type":1,"xy":"0,0"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CVBundle b;
    b.SetInt("type", c.kind);
    b.SetString("uid", c.uid);
    b.SetString("keyword", searchtest::W(c.keyword));
    b.SetDouble("x", c.x);
    b.SetDouble("y", c.y);
    CVString out;
    EXPECT_EQ(RouteNodeToJson(b, out), c.result);
    EXPECT_EQ(U8(out), c.text);
    // The cut-off text of a failed call is not valid JSON, so only successful results go through
    // the parser.
    if (c.result == 1) {
      EXPECT_TRUE(json::accept(U8(out))) << U8(out);
    }
  }
}

// One node of kind 3 is enough to refuse the whole request, even after a good way point. The
// second call drops just that node and succeeds, which ties the refusal to it.
TEST(SearchRequests, WayPointWithoutNodeTextRefusesTheRequest) {
  const CRPNode a = *Node(2, 0, 0, "A"), b = *Node(2, 0, 0, "B");
  EXPECT_FALSE(CarRoutePlanRequest(a, b, {Node(2, 0, 0, "W", 131), Node(3, 0, 0, "Z", 7)}, 0, 12, kRect, nullptr, {}));
  EXPECT_TRUE(CarRoutePlanRequest(a, b, {Node(2, 0, 0, "W", 131)}, 0, 12, kRect, nullptr, {}));
}

// A failed ASSERT inside check returns from that function only, so the loop still goes on to the
// later records.
struct ModelCase {
  const char* name;
  std::function<void()> check;
};

TEST(SearchModels, FreshValues) {
  const std::vector<ModelCase> cases = {
      {"ZMPOIDetail",
       [] {
         ZMPOIDetail d;
         EXPECT_EQ(d.detailType, -2);
         EXPECT_EQ(d.name, "");
         EXPECT_EQ(d.UID, "");
         EXPECT_EQ(d.address, "");
         // Unset differs from empty: name, UID and address start as empty texts, but zip starts
         // with no value.
         EXPECT_FALSE(d.zip.has_value());
         EXPECT_TRUE(d.detailInfos.is_object() && d.detailInfos.empty());
       }},
      {"ZMCityInfo",
       [] {
         ZMCityInfo c;
         EXPECT_EQ(c.iType, -1);
         EXPECT_EQ(c.level, -1);
         // The id starts at 0 although the type and level beside it start at -1.
         EXPECT_EQ(c.iCityID, 0);
         EXPECT_FALSE(c.cityName.has_value());
       }},
      {"ZMBusLine",
       [] {
         ZMBusLine l;
         EXPECT_EQ(l.total, -1);
         EXPECT_EQ(l.count, -1);
         EXPECT_TRUE(l.content.empty());
         ASSERT_TRUE(l.cityInfo);
         EXPECT_EQ(l.cityInfo->iType, -1);
       }},
      {"ZMAreaSearchResult carries fresh nested records",
       [] {
         ZMAreaSearchResult r;
         ASSERT_TRUE(r.currentCityInfo && r.addressInfo && r.placeParameterInfo);
         EXPECT_EQ(r.currentCityInfo->level, -1);
         EXPECT_EQ(r.strategy, "");
         ZMAreaSearchResult other;
         // Compares pointers: two results must not share a nested record, or filling one would
         // change the other.
         EXPECT_NE(r.currentCityInfo, other.currentCityInfo);
       }},
      {"route records",
       [] {
         EXPECT_EQ(CRPNode().cNodeKind, -1);
         // The one default in this group that is not -1.
         EXPECT_EQ(ZMAddressResultInfo().routePlanKind, 3);
         EXPECT_EQ(ZMAddressInfoNode().nodeFlag, -1);
         EXPECT_EQ(ZMCityInfoNode().resultNumber, -1);
         EXPECT_EQ(ZMBusLineDetail().maxPrice, -1);
         EXPECT_EQ(ZMBusRouteStep().type, -1);
         EXPECT_EQ(ZMRouteStepInfo().type, -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Any id other than -1 is expected to win over the stored text: with 131 set the name reads "131",
// and going back to -1 brings the text back, so setting an id does not erase it.
TEST(SearchModels, NodeCityName) {
  CRPNode n;
  EXPECT_EQ(n.cityName(), "");
  n.setCityName("北京");
  n.cityId = 131;
  EXPECT_EQ(n.cityName(), "131");
  n.cityId = -1;
  EXPECT_EQ(n.cityName(), "北京");
}

TEST(SearchModels, CopyRouteDataMakesFreshSteps) {
  auto src = std::make_shared<ZMCarOneRoute>();
  src->distance = 5;
  src->time = 6;
  src->price = 7;
  src->strDigest = "d";
  src->stepList.emplace();
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_shared<ZMCarRouteStep>();
    s->distance = 10 + i;
    s->turn = i;
    s->startTip = "tip" + std::to_string(i);
    // Set to something other than the default so that the check below can show that the copy
    // leaves the point behind.
    s->startPoint = {3, 4};
    src->stepList->push_back(s);
  }
  ZMCarOneRoute dst;
  // Starts with three entries that all point to one step. The copy must therefore shrink the list
  // to two and put separate steps in it, not write into the old shared one.
  dst.stepList.emplace(3, std::make_shared<ZMCarRouteStep>());
  dst.copyRouteData(src);
  EXPECT_EQ(dst.distance, 5);
  EXPECT_EQ(dst.price, 7);
  // The digest is not part of the copied route data, although the source has one.
  EXPECT_FALSE(dst.strDigest.has_value());
  ASSERT_EQ(dst.stepList->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& s = (*dst.stepList)[i];
    // Different pointers with equal values: later changes to the source's steps do not reach the
    // copy.
    EXPECT_NE(s, (*src->stepList)[i]);
    EXPECT_EQ(s->distance, 10 + i);
    EXPECT_EQ(*s->startTip, "tip" + std::to_string(i));
    EXPECT_EQ(s->startPoint.x, 0);
  }
  // A nil text leaves the own one; null does nothing.
  ZMCarRouteStep step;
  step.endTip = "keep";
  step.copyData((*src->stepList)[0]);
  EXPECT_EQ(*step.endTip, "keep");
  step.copyData(nullptr);
  EXPECT_EQ(step.distance, 10);
  dst.copyRouteData(nullptr);
  EXPECT_EQ(dst.stepList->size(), 2u);
}

}  // namespace
}  // namespace requesttest
