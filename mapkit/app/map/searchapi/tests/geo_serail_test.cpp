/*
 * Checks the ZMSerail parsers, which read JSON answer texts into result objects for geocoding,
 * reverse geocoding, the especial query and the current city. Tests feed several answers in turn
 * into one result object, so a later assertion depends on what earlier parses left there. That is
 * how they tell fields that are reset from fields that are kept, and why the calls inside a test
 * cannot be reordered freely.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace geoserailtest {
namespace {

class GeoSerailTest : public ::testing::Test {
 protected:
  // Runs before the body of each test, so InitTables has to bear being called repeatedly in one
  // process.
  void SetUp() override { _zenmo_vi::CVCMMap::InitTables(); }
};

// Uses the library's own conversion for the expected value, so the tests show that a parser
// converts the point, not that the conversion itself is accurate.
ZMPoint Degrees(double x, double y) {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordMCToLL(x, y);
  return ZMPoint{p.x, p.y};
}

void ExpectPoint(const ZMPoint& got, const ZMPoint& want) {
  EXPECT_DOUBLE_EQ(got.x, want.x);
  EXPECT_DOUBLE_EQ(got.y, want.y);
}

TEST_F(GeoSerailTest, Geocoding) {
  auto r = std::make_shared<ZMGEOResult>();
  // "x" is text with letters after the number: the leading 123.4 is read and "abc" is dropped.
  const json answer = {{"result_type", 35}, {"addr", "中关村"}, {"city", "北京"}, {"error", 0},
                       {"x", "123.4abc"}, {"y", "4825000"}};
  ASSERT_TRUE(ZMSerail::parseGeoCodeResult(answer.dump(), r));
  EXPECT_EQ(r->address, "中关村");
  EXPECT_EQ(r->cityName, "北京");
  EXPECT_EQ(r->resultType, 35);
  ExpectPoint(r->point, Degrees(123.4, 4825000));

  // Refused: nothing changes.
  for (const OptText& text : {OptText(), OptText(""), OptText(json({{"error", 5}, {"addr", "x"}}).dump())}) {
    // The third text is valid JSON, but its nonzero "error" refuses it before "x" can replace the
    // address.
    EXPECT_FALSE(ZMSerail::parseGeoCodeResult(text, r));
    EXPECT_EQ(r->address, "中关村");
  }
  EXPECT_FALSE(ZMSerail::parseGeoCodeResult(answer.dump(), nullptr));
  // No "error", no "x"/"y": (0, 0) converted; not JSON reads as empty.
  ASSERT_TRUE(ZMSerail::parseGeoCodeResult(json({{"addr", "a"}}).dump(), r));
  ExpectPoint(r->point, Degrees(0, 0));
  // A missing city clears the 北京 of the first answer, unlike in the reverse parser, which keeps
  // it.
  EXPECT_EQ(r->cityName, "");
  ASSERT_TRUE(ZMSerail::parseGeoCodeResult(std::string("not json"), r));
  EXPECT_EQ(r->address, "");
}

TEST_F(GeoSerailTest, ReverseGeocodingRows) {
  // The distance is cut, not rounded, from 35.8 to 35, and the empty piece between the two commas
  // of "tel" is dropped, leaving two numbers.
  const json poi = {{"addr", "路1号"}, {"distance", 35.8}, {"name", "店"}, {"point", {{"x", 100.5}, {"y", 200}}},
                    {"tel", "1,,2"}, {"uid", "u1"}, {"zip", "100000"}};
  const json full = {{"result_type", 44}, {"address", "北京市海淀区"}, {"business", "中关村"},
                     {"point", {{"x", 12958000}, {"y", 4825000}}},
                     {"addr_detail", {{"city_code", 131}, {"city", "北京"}, {"street", "大街"}, {"street_number", "1号"},
                                      {"province", "北京"}, {"district", "海淀"}}},
                     {"surround_poi", {poi, {{"name", "空"}, {"tel", ""}}}}};
  auto r = std::make_shared<ZMReverseGEOResult>();
  ASSERT_TRUE(ZMSerail::parseReverseGEOSearchResult(full.dump(), r));
  EXPECT_EQ(r->resultType, 44);
  EXPECT_EQ(r->address, "北京市海淀区");
  EXPECT_EQ(r->business, "中关村");
  ExpectPoint(r->point, Degrees(12958000, 4825000));
  EXPECT_EQ(r->cityId, 131);
  EXPECT_EQ(r->cityName, "北京");
  EXPECT_EQ(r->streetName, "大街");
  EXPECT_EQ(r->streetNumber, "1号");
  EXPECT_EQ(r->district, "海淀");
  ASSERT_EQ(r->surroundPOIList.size(), 2u);
  const ZMPOIInfo& first = *r->surroundPOIList[0];
  EXPECT_EQ(first.distance, 35);
  EXPECT_EQ(first.tel, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(first.zip, "100000");
  ExpectPoint(first.GEO, Degrees(100.5, 200));
  // An empty "tel" gives an empty list, not a list holding one empty string.
  EXPECT_TRUE(r->surroundPOIList[1]->tel.empty());
  EXPECT_EQ(r->surroundPOIList[1]->address, "");

  // Without "addr_detail", "point", "business" or "surround_poi": kept, kept,
  // kept, and a new empty list.
  ASSERT_TRUE(ZMSerail::parseReverseGEOSearchResult(json({{"address", ""}}).dump(), r));
  EXPECT_EQ(r->address, "");
  EXPECT_EQ(r->cityName, "北京");
  EXPECT_EQ(r->business, "中关村");
  ExpectPoint(r->point, Degrees(12958000, 4825000));
  EXPECT_TRUE(r->surroundPOIList.empty());
  // Empty text is refused here, while the especial query parser accepts it.
  EXPECT_FALSE(ZMSerail::parseReverseGEOSearchResult(std::string(""), r));
  EXPECT_FALSE(ZMSerail::parseReverseGEOSearchResult(std::nullopt, r));
}

TEST_F(GeoSerailTest, EspecialQueryAndCurrentCity) {
  auto q = std::make_shared<ZMEspecialQuery>();
  // A nonzero start value, so that the empty answer below visibly resets it to 0.
  q->level = 9;
  ASSERT_TRUE(ZMSerail::parseEspecialQuerySearchResult(std::string(""), q));
  EXPECT_EQ(q->level, 0);
  ASSERT_NE(q->currentCityInfo, nullptr);
  ASSERT_TRUE(ZMSerail::parseEspecialQuerySearchResult(
      json({{"result_type", 26}, {"x", 12958000.5}, {"y", 4825000.25}, {"level", 14},
            {"current_city", {{"code", 131}, {"name", "北京市"}}}})
          .dump(),
      q));
  EXPECT_EQ(q->locationX, 12958000.5);  // unconverted
  EXPECT_EQ(q->locationY, 4825000.25);
  EXPECT_EQ(q->level, 14);
  EXPECT_EQ(q->currentCityInfo->iCityID, 131);
  EXPECT_EQ(q->currentCityInfo->cityName, "北京市");
  EXPECT_FALSE(ZMSerail::parseEspecialQuerySearchResult(std::nullopt, q));

  auto c = std::make_shared<ZMCityInfo>();
  c->pt = ZMPoint{1, 2};
  // Result type 3 is refused and its code 5 is not stored; the same parser takes type 4 below.
  EXPECT_FALSE(ZMSerail::parseUpdateCurrentCityResult(json({{"result_type", 3}, {"code", 5}}).dump(), c));
  EXPECT_EQ(c->iCityID, 0);
  EXPECT_FALSE(ZMSerail::parseUpdateCurrentCityResult(std::string(""), c));
  ASSERT_TRUE(ZMSerail::parseUpdateCurrentCityResult(
      json({{"result_type", 4}, {"code", 131}, {"level", 11}, {"type", 2}, {"name", "北京市"}, {"uid", "c1"},
            {"sup_subway", true}, {"current_city", {{"level", 12}}}})
          .dump(),
      c));
  EXPECT_EQ(c->iCityID, 131);
  // The level inside "current_city" wins over the outer 11.
  EXPECT_EQ(c->level, 12);
  EXPECT_EQ(c->iType, 2);
  EXPECT_EQ(c->cityName, "北京市");
  EXPECT_EQ(c->uid, "c1");
  EXPECT_TRUE(c->bSupSubway);
  EXPECT_FALSE(c->bSupBus);
  EXPECT_EQ(c->pt.x, 1);  // no "geo": kept
  EXPECT_EQ(c->pt.y, 2);
  ASSERT_TRUE(ZMSerail::parseUpdateCurrentCityResult(
      json({{"result_type", 4}, {"current_city", {{"geo", ".=AAAAAAAAAAAA;"}}}}).dump(), c));
  // With "geo" present the kept point (1, 2) is replaced. A missing level falls back from 12 to 0,
  // while a missing name stays.
  EXPECT_EQ(c->pt.x, 0);
  EXPECT_EQ(c->level, 0);
  EXPECT_EQ(c->cityName, "北京市");  // string-if-present
}

}  // namespace
}  // namespace geoserailtest
