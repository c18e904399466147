/*
 * Feeds hand-built JSON answers to the static parsers of ZMSerail and to the readers of a
 * ZMKPoiSearch, then checks the result objects that come out. Tables pair an answer with a check
 * function, so a new answer shape needs one more row rather than a new test. Single cases cover
 * missing text, null targets, text that is not JSON and the Writer's round trip. Place details
 * come back through a delegate that records the calls, and the checks go by call order. The
 * fixture calls CVCMMap::InitTables before each test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiSearch.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace serailtest {
namespace {

// A two-point polyline in the compact geometry form.
std::string SerailPolyline() {
  _zenmo_vi::CComplexPt g;
  g.SetType(2);
  g.SetBound(_zenmo_vi::_VPoint{100, 200}, _zenmo_vi::_VPoint{300, 400});
  _zenmo_vi::CComplexPt::PartArray a;
  a.Add(_zenmo_vi::_VPoint{100, 200});
  a.Add(_zenmo_vi::_VPoint{300, 400});
  g.AddPart(&a);
  CVString text;
  EXPECT_GT(g.ToGeoString(&text), 0);
  return ZMSerail::FromBundleText(text);
}

// The expected position of a POI whose geometry is not a point: it reads as 0, 0 in map units and
// is then converted. Asking the converter avoids assuming that the origin maps to exactly 0
// degrees.
ZMPoint DegreesOfOrigin() {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordMCToLL(0, 0);
  return ZMPoint{p.x, p.y};
}

class SerailTest : public ::testing::Test {
 protected:
  void SetUp() override { _zenmo_vi::CVCMMap::InitTables(); }
};

TEST_F(SerailTest, PoiListTable) {
  const std::string line = SerailPolyline();
  // The text counts in hundredths of a map unit: 1295000000 comes back as x 12950000 and 483000000
  // as y 4830000.
  const std::string point = peer_mapdata::GeoPointText(1295000000, 483000000);
  struct Case {
    const char* name;
    json answer;
    std::function<void(const ZMPOIList&)> check;
  };
  const Case cases[] = {
      {"no pois", {{"total", 3}}, [](const ZMPOIList& l) { EXPECT_TRUE(l.POIs.empty()); }},
      {"op_addr false ignores addrinfo",
       {{"op_addr", false}, {"addrinfo", {{"name", "n"}, {"address", "a"}}}},
       [](const ZMPOIList& l) {
         EXPECT_FALSE(l.opAddress);
         EXPECT_EQ(l.addressInfo->name, "kept");
       }},
      {"op_addr true reads addrinfo",
       {{"op_addr", true}, {"addrinfo", {{"name", "n"}, {"address", "a"}, {"precise", 1}, {"geo", point}}}},
       [](const ZMPOIList& l) {
         EXPECT_EQ(l.addressInfo->name, "n");
         EXPECT_EQ(l.addressInfo->precise, 1);
         // The address stays in map units, while the points of the POIs below are expected in
         // degrees.
         EXPECT_EQ(l.addressInfo->GEO.x, 12950000);
         EXPECT_EQ(l.addressInfo->GEO.y, 4830000);
       }},
      {"tel, distance and a polyline",
       {{"loc_attr", 0.5},
        {"current_city", {{"geo", line}, {"name", "北京"}, {"code", 131}}},
        {"pois", {{{"tel", ",,1,,2,"}, {"distance", 12.9}, {"geo", line}, {"name", "咖啡"}},
                  {{"tel", ""}, {"distance", -3.7}, {"geo", point}}}}},
       [](const ZMPOIList& l) {
         // 0.5 does not count as set, whereas the 2 of the next row does.
         EXPECT_FALSE(l.jumpToMapOrList);
         // A polyline gives the city no point, and the resulting 0, 0 is not converted to degrees.
         EXPECT_EQ(l.currentCityInfo->pt.x, 0);
         EXPECT_EQ(l.currentCityInfo->pt.y, 0);
         EXPECT_EQ(l.currentCityInfo->cityName, std::optional<std::string>("北京"));
         EXPECT_EQ(l.currentCityInfo->iCityID, 131);
         // A failed ASSERT leaves only this lambda, so the remaining rows still run.
         ASSERT_EQ(l.POIs.size(), 2u);
         // Commas split the text and empty pieces are dropped, so ",,1,,2," gives two numbers.
         EXPECT_EQ(l.POIs[0]->tel, (std::vector<std::string>{"1", "2"}));
         // Distances are cut toward zero: 12.9 gives 12, and the -3.7 below gives -3 rather than
         // -4.
         EXPECT_EQ(l.POIs[0]->distance, 12);
         EXPECT_EQ(l.POIs[0]->GEO.x, DegreesOfOrigin().x);
         EXPECT_EQ(l.POIs[0]->GEO.y, DegreesOfOrigin().y);
         EXPECT_EQ(l.POIs[0]->name, "咖啡");
         EXPECT_TRUE(l.POIs[1]->tel.empty());
         EXPECT_EQ(l.POIs[1]->distance, -3);
         const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(12950000, 4830000);
         EXPECT_DOUBLE_EQ(l.POIs[1]->GEO.x, ll.x);
         EXPECT_DOUBLE_EQ(l.POIs[1]->GEO.y, ll.y);
       }},
      {"loc_attr 2, counts and corrections",
       {{"loc_attr", 2}, {"total", 25}, {"count", 10}, {"qid", "q"}, {"keyword", "k"}, {"result_type", 11},
        {"py_correct", {{"num", 1}, {"result", {"kafei"}}}}, {"suggest_query", {{"num", 0}}}},
       [](const ZMPOIList& l) {
         EXPECT_TRUE(l.jumpToMapOrList);
         EXPECT_EQ(l.totalCount, 25);
         EXPECT_EQ(l.currentCount, 10);
         EXPECT_EQ(l.resultType, 11);
         EXPECT_EQ(l.QID, "q");
         EXPECT_EQ(l.pyCorrectCount, 1);
         EXPECT_EQ(l.pyCorrectResult, std::vector<std::string>{"kafei"});
         EXPECT_TRUE(l.suggestQueryResult.empty());
       }},
      {"flags",
       {{"pois", {{{"place", {{"flag", {"ktv", "x", "premium"}}, {"tag", "美食"}}}},
                  {{"place", {{"flag", {"x", ""}}, {"tag", "t"}}}},
                  {{"uid", "u"}}}}},
       [](const ZMPOIList& l) {
         ASSERT_EQ(l.POIs.size(), 3u);
         // Known flag words become numbers, here ktv 2 and premium 6, and the unknown x is
         // dropped.
         EXPECT_EQ(l.POIs[0]->placeInfo, json({{"flag", {2, 6}}, {"tag", "美食"}}));
         // With no known word left, the flag member itself is missing rather than an empty array.
         EXPECT_EQ(l.POIs[1]->placeInfo, json({{"tag", "t"}}));
         // A POI without a place gets an empty object, not a JSON null.
         EXPECT_EQ(l.POIs[2]->placeInfo, json::object());
       }},
      {"not an object", json::array({1}), [](const ZMPOIList& l) { EXPECT_EQ(l.totalCount, 0); }},
  };
  for (const auto& c : cases) {
    auto list = std::make_shared<ZMPOIList>();
    // Values from before the parse. The POI entry and the 99 must be gone afterwards, as the rows
    // without pois and without an object show, while the address name must stay when op_addr is
    // false.
    list->addressInfo->name = "kept";
    list->POIs.push_back(std::make_shared<ZMPOIInfo>());
    list->totalCount = 99;
    // The name is streamed here because the trace below is not yet in force. A refused parse ends
    // the whole test.
    ASSERT_TRUE(ZMSerail::parsePOIListSearchResult(c.answer.dump(), list)) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*list);
  }
}

TEST_F(SerailTest, CityListAreaAndMissingInputs) {
  auto cities = std::make_shared<ZMCityList>();
  ASSERT_TRUE(ZMSerail::parseCityListSearchResult(
      json({{"current_null", true}, {"count", 2}, {"citys", {{{"code", 131}, {"num", 40}, {"name", "北京"}}}}}).dump(),
      cities));
  EXPECT_TRUE(cities->currentNull);
  // No current city in the answer leaves the type at -1 and the name unset.
  EXPECT_EQ(cities->currentCityInfo->iType, -1);
  EXPECT_FALSE(cities->currentCityInfo->cityName);
  ASSERT_EQ(cities->cities.size(), 1u);
  EXPECT_EQ(cities->cities[0]->code, 131);
  EXPECT_EQ(cities->cities[0]->count, 40);
  EXPECT_EQ(cities->cities[0]->name, "北京");

  // Empty text: the area parser refuses it, the others read nothing.
  EXPECT_FALSE(ZMSerail::parseAreaSearchResult(std::string(), std::make_shared<ZMAreaSearchResult>()));
  EXPECT_TRUE(ZMSerail::parsePOIListSearchResult(std::string(), std::make_shared<ZMPOIList>()));
  EXPECT_TRUE(ZMSerail::parseCityListSearchResult(std::string(), std::make_shared<ZMCityList>()));
  // Absent text is refused, unlike the empty text above, and so is a null target even when the
  // JSON is valid.
  EXPECT_FALSE(ZMSerail::parsePOIListSearchResult(std::nullopt, std::make_shared<ZMPOIList>()));
  EXPECT_FALSE(ZMSerail::parseCityListSearchResult(std::string("{}"), nullptr));
  EXPECT_FALSE(ZMSerail::parseAreaSearchResult(std::nullopt, std::make_shared<ZMAreaSearchResult>()));

  auto area = std::make_shared<ZMAreaSearchResult>();
  ASSERT_TRUE(ZMSerail::parseAreaSearchResult(
      json({{"strategy", "s"}, {"placeparam", {{"type", "cater"}, {"sortkey", "k"}, {"sortrule", 1}}},
            {"center_points", {{{"name", "c"}}}}, {"pois", {{{"name", "p"}}}}})
          .dump(),
      area));
  EXPECT_EQ(area->strategy, "s");
  EXPECT_EQ(area->placeParameterInfo->type, "cater");
  EXPECT_EQ(area->placeParameterInfo->sortKey, "k");
  EXPECT_EQ(area->placeParameterInfo->sortRule, 1);
  ASSERT_EQ(area->centerPoints.size(), 1u);
  EXPECT_EQ(area->centerPoints[0]->name, "c");
  ASSERT_EQ(area->POIs.size(), 1u);

  // Record readers leave a null bundle alone.
  auto city = std::make_shared<ZMCityInfo>();
  ZMSerail::parsingCurrentCityBundle(nullptr, city);
  EXPECT_EQ(city->level, -1);
  std::vector<std::shared_ptr<ZMPOIInfo>> none;
  ZMSerail::parsingPOIListWithBundle(nullptr, &none);
  EXPECT_TRUE(none.empty());
}

TEST_F(SerailTest, RecordWritesBack) {
  ZMSerail::Writer w;
  w.SetString("name", "咖啡");
  w.SetInt("n", 7);
  w.SetBool("b", true);
  // Coordinates keep two decimals and are cut, not rounded: 12950000.126 comes back as
  // 12950000.12, where rounding would give .13. The single decimal of -4830000.5 survives
  // unchanged.
  w.SetPoint("geo", ZMPoint{12950000.126, -4830000.5});
  const json j = json::parse(w.Text());
  EXPECT_EQ(j["name"], "咖啡");
  EXPECT_EQ(j["n"], 7);
  EXPECT_EQ(j["b"], true);
  CVBundle b;
  ZMSerail::ReadText(w.Text(), b);
  const ZMPoint p = ZMSerail::MapPoint(b, "geo");
  EXPECT_EQ(p.x, 12950000.12);
  EXPECT_EQ(p.y, -4830000.5);
}

// ---- The POI search's own readers ----

struct SerailDelegate : ZMKPoiSearchDelegate {
  bool respondsToOnGetPoiDetailResult() const override { return true; }
  // Keeps the calls in the order received, null results included.
  void onGetPoiDetailResult(const std::shared_ptr<ZMKPoiSearch>&, const std::shared_ptr<ZMKPoiDetailResult>& r,
                            ZMKSearchResultCode code) override {
    details.push_back({r, code});
  }
  std::vector<std::pair<std::shared_ptr<ZMKPoiDetailResult>, ZMKSearchResultCode>> details;
};

TEST_F(SerailTest, PoiAnswerReadersTable) {
  auto search = ZMKPoiSearch::create();
  ASSERT_NE(search, nullptr);
  struct Case {
    const char* name;
    json answer;
    std::function<void(const ZMKPoiResult&)> check;
  };
  const Case cases[] = {
      {"tel, uid, name and pano",
       {{"current_city", {{"name", "北京"}}},
        {"pois", {{{"tel", ",,a,b"}, {"uid", "u1"}, {"name", "n"}, {"pano", 2}},
                  {{"tel", ",,,"}, {"pano", 1}}}}},
       [](const ZMKPoiResult& r) {
         ASSERT_EQ(r.poiInfoList()->size(), 2u);
         const auto& a = *(*r.poiInfoList())[0];
         const auto& b = *(*r.poiInfoList())[1];
         // Only the first non-empty piece becomes the phone. The text ",,," has none, so the phone
         // of b is unset.
         EXPECT_EQ(a.phone(), ZMKText("a"));
         EXPECT_EQ(a.uid(), ZMKText("u1"));
         // A pano of 2 reads as false, while the 1 of the second place reads as true.
         EXPECT_FALSE(a.panoFlag());
         // The city comes from the answer's current_city, as the place names none.
         EXPECT_EQ(a.city(), ZMKText("北京"));
         EXPECT_FALSE(b.phone());
         EXPECT_FALSE(b.uid());
         // A missing uid stays unset, but a missing name becomes an empty text.
         EXPECT_EQ(b.name(), ZMKText(""));
         EXPECT_TRUE(b.panoFlag());
         EXPECT_FALSE(r.isHavePoiAddressInfoList());
         // Without addrs the address list is null, whereas the place list in the next row exists
         // and is empty. Check this one before dereferencing it.
         EXPECT_FALSE(r.poiAddressInfoList());
       }},
      {"addresses without places",
       {{"addrs", {{{"name", "东大街"}, {"addr", "a"}}}}},
       [](const ZMKPoiResult& r) {
         EXPECT_TRUE(r.poiInfoList()->empty());
         EXPECT_TRUE(r.isHavePoiAddressInfoList());
         ASSERT_EQ(r.poiAddressInfoList()->size(), 1u);
         EXPECT_EQ((*r.poiAddressInfoList())[0]->name(), ZMKText("东大街"));
       }},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<ZMKPoiResult>();
    ASSERT_TRUE(search->parsePoilistSearchResult(c.answer.dump(), r)) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*r);
  }
  EXPECT_FALSE(search->parsePoilistSearchResult(std::nullopt, std::make_shared<ZMKPoiResult>()));

  // Indoor answers.
  auto indoor = std::make_shared<ZMKPoiIndoorResult>();
  // Numbers may come as texts: poi_num is the text 12 and page_num the number 2, and both are
  // read.
  ASSERT_TRUE(search->parsePoiIndoorSearchResult(
      json({{"poi_num", "12"}, {"page_num", 2},
            {"poi_list", {{{"name", "星巴克"}, {"pt_x", "12950000"}, {"price", "35.5"}, {"star_level", "4"},
                           {"t_flag", true}, {"tuan_nums", "3x"}, {"cid", "131"}},
                          {{"pt_x", 5}}}}})
          .dump(),
      indoor));
  EXPECT_EQ(indoor->totalPoiNum(), 12);
  EXPECT_EQ(indoor->pageNum(), 2);
  // Matches the two entries of poi_list, not the 12 of poi_num.
  EXPECT_EQ(indoor->currPoiNum(), 2);
  const auto& first = *(*indoor->poiIndoorInfoList())[0];
  EXPECT_EQ(first.name(), ZMKText("星巴克"));
  EXPECT_EQ(first.price(), 35.5);
  EXPECT_EQ(first.starLevel(), 4);
  EXPECT_TRUE(first.grouponFlag());
  // Only the leading digits of 3x count.
  EXPECT_EQ(first.grouponNum(), 3);
  EXPECT_EQ(first.city(), ZMKText("131"));
  // The entry has a pt_x but no pt_y, and its location reads as 0, 0.
  EXPECT_EQ(first.pt().latitude, 0);
  EXPECT_EQ(first.pt().longitude, 0);
  EXPECT_FALSE(first.uid());
  auto object = std::make_shared<ZMKPoiIndoorResult>();
  // What counts is whether the text parses as JSON: a poi_list that is not an array, or a bare 7,
  // is accepted, while an empty text and a lone brace return false.
  EXPECT_TRUE(search->parsePoiIndoorSearchResult(R"({"poi_list":{"a":1}})", object));
  EXPECT_TRUE(object->poiIndoorInfoList()->empty());
  EXPECT_TRUE(search->parsePoiIndoorSearchResult("7", object));
  EXPECT_FALSE(search->parsePoiIndoorSearchResult("", object));
  EXPECT_FALSE(search->parsePoiIndoorSearchResult("{", object));

  // Place details.
  auto d = std::make_shared<SerailDelegate>();
  search->setDelegate(d);
  // The base answer has no detail_info and carries an extra member, which must not disturb the
  // rest.
  const json full = {{"status", 0},
                     {"result", {{"name", "店"}, {"location", {{"lat", 39.9}, {"lng", 116.4}}}, {"address", "a"},
                                 {"telephone", "t"}, {"uid", "u"}, {"extra", 1}}}};
  search->onPoiDetailPlaceSearchResult(full.dump());
  json rated = full;
  rated["result"]["detail_info"] = {{"tag", "美食"}, {"price", "35.5"}, {"overall_rating", "4.5"},
                                    {"image_num", "12"}, {"checkin_num", 7}};
  search->onPoiDetailPlaceSearchResult(rated.dump());
  json noStatus = full;
  noStatus.erase("status");
  search->onPoiDetailPlaceSearchResult(noStatus.dump());
  search->onPoiDetailPlaceSearchResult(json({{"status", 1}, {"result", full["result"]}}).dump());
  search->onPoiDetailPlaceSearchResult(json({{"status", 0}}).dump());
  search->onPoiDetailPlaceSearchResult(std::nullopt);
  // Every answer, the absent one included, must reach the delegate exactly once, or the indexes
  // below would point at the wrong answer.
  ASSERT_EQ(d->details.size(), 6u);
  const auto& plain = d->details[0].first;
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(d->details[0].second, ZMKSearchNoError);
  EXPECT_EQ(plain->name(), "店");
  EXPECT_DOUBLE_EQ(plain->pt().latitude, 39.9);
  EXPECT_DOUBLE_EQ(plain->pt().longitude, 116.4);
  EXPECT_EQ(plain->address(), "a");
  EXPECT_EQ(plain->phone(), "t");
  EXPECT_EQ(plain->uid(), "u");
  // Without detail_info the tag is empty and the rating 0, and the result still counts as found.
  EXPECT_EQ(plain->tag(), "");
  EXPECT_EQ(plain->overallRating(), 0);
  const auto& withInfo = d->details[1].first;
  ASSERT_NE(withInfo, nullptr);
  EXPECT_EQ(withInfo->tag(), "美食");
  EXPECT_EQ(withInfo->price(), 35.5);
  EXPECT_EQ(withInfo->overallRating(), 4.5);
  EXPECT_EQ(withInfo->imageNum(), 12);
  EXPECT_EQ(withInfo->checkInNum(), 0);  // a number, not a text
  // Calls 2 to 5 had no status, status 1, no result and no text. Each reports not found with a
  // null result, so a missing status is not taken as 0.
  for (size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(d->details[i].first, nullptr) << i;
    EXPECT_EQ(d->details[i].second, ZMKSearchNotFound) << i;
  }
}

}  // namespace
}  // namespace serailtest
