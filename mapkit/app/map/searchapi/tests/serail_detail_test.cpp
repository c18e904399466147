/*
 * Checks how ZMSerail turns place-detail answers into a ZMPOIDetail, and how city, address and
 * place-parameter records survive being written to text and read back. Detail answers go as dumped
 * JSON straight into the parser, over a record that already holds values, so an overwritten field
 * can be told from one left alone. Records take a longer path: writer, text, ReadText into a
 * CVBundle, then the bundle reader. The code page tables have to be set up before texts pass
 * through. Points travel as whole hundredths, and the last test drives that conversion directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace seraildetailtest {
namespace {

// Parses an answer over a record whose name and four dictionaries are already filled. Each
// dictionary holds a different number under "old", so a kept value also shows which field it came
// from.
std::shared_ptr<ZMPOIDetail> Detail(const json& answer) {
  _zenmo_vi::CVCMMap::InitTables();
  auto d = std::make_shared<ZMPOIDetail>();
  d->name = "kept";
  d->detailInfos = {{"old", "1"}};
  d->detailTitleLinks = {{"old", "2"}};
  d->detailHouseAros = {{"old", "3"}};
  d->placeInfo = {{"old", "4"}};
  EXPECT_TRUE(ZMSerail::parsePOIDetailSearchResult(answer.dump(), d));
  return d;
}

TEST(PoiDetailSerail, Rows) {
  // The commas at both ends of "tel" and the doubled one inside it must not produce empty numbers.
  // "src_name" stands both inside "place" and beside it, with different values.
  const json full = {
      {"result_type", 6},
      {"distance", 42},
      {"baseinfo",
       {{"geo", peer_mapdata::GeoPointText(123456, 789)}, {"cityid", 131}, {"name", "n"}, {"type", 2}, {"uid", "u"},
        {"address", "a"}, {"tel", ",010-1,,010-2,"}, {"zip", "100000"},
        {"buslines", json::array({{{"addr", "ba"}, {"name", "bn"}, {"uid", "bu"}}})}}},
      {"deepdetail",
       {{"place", {{"src_name", "inner"}, {"price", "9"}}},
        {"src_name", "dianping"},
        {"type", 2},
        {"detailinfos", json::array({{{"title", "t"}, {"value", "1"}}, {{"title", "t"}, {"value", "2"}}, {{"value", "x"}}})},
        {"titlelinks", json::array({{{"title", "l"}, {"value", "http://x"}}})},
        {"piclinks", json::array({"p1", "p2"})},
        {"price", "12"},
        {"lines", json::array({{{"clr", "red"}, {"abb", "1"}, {"firsttime", "5"}, {"lasttime", "23"}, {"name", "L"},
                                {"terminal", "T"}, {"uid", "lu"}}})},
        {"aroundinfos", json::array({{{"bsinfo", "b"}, {"exitname", "A"}, {"exitround", "r"}}})},
        {"housearos", json::array({{{"title", "h"}, {"value", "v"}}})}}}};
  const auto d = Detail(full);
  EXPECT_EQ(d->resultType, 6);
  EXPECT_EQ(d->distance, 42);
  EXPECT_DOUBLE_EQ(d->GEO.x, 1234.56);  // map units, not degrees
  EXPECT_DOUBLE_EQ(d->GEO.y, 7.89);
  EXPECT_EQ(d->cityID, 131);
  EXPECT_EQ(d->tel, (std::vector<std::string>{"010-1", "010-2"}));
  EXPECT_EQ(d->zip, "100000");
  ASSERT_EQ(d->busLines.size(), 1u);
  EXPECT_EQ(d->busLines[0]->address, "ba");
  // The outer "src_name" replaces the inner one, while "price" from inside "place" stays. The
  // outer "price" of 12 goes to detailPrice instead.
  EXPECT_EQ(d->placeInfo, (json{{"src_name", "dianping"}, {"price", "9"}}));
  EXPECT_EQ(d->detailType, 2);
  // An entry without a title is stored under the empty key, not dropped.
  EXPECT_EQ(d->detailInfos, (json{{"t", "2"}, {"", "x"}}));  // the later equal title wins
  EXPECT_EQ(d->detailTitleLinks, (json{{"l", "http://x"}}));
  EXPECT_EQ(d->detailPictureLinks, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(d->detailPrice, "12");
  ASSERT_EQ(d->detailLines.size(), 1u);
  EXPECT_EQ(d->detailLines[0]->color, "red");
  EXPECT_EQ(d->detailLines[0]->terminal, "T");
  ASSERT_EQ(d->detailAroundInfos.size(), 1u);
  EXPECT_EQ(d->detailAroundInfos[0]->exitName, "A");
  EXPECT_EQ(d->detailHouseAros, (json{{"h", "v"}}));

  // Absent lists: empty arrays; absent dictionaries: kept.
  const auto sparse = Detail({{"baseinfo", {{"name", "m"}}}, {"deepdetail", {{"src_name", "s"}}}});
  EXPECT_TRUE(sparse->busLines.empty());
  EXPECT_TRUE(sparse->detailLines.empty());
  EXPECT_TRUE(sparse->detailAroundInfos.empty());
  EXPECT_TRUE(sparse->detailPictureLinks.empty());
  EXPECT_EQ(sparse->detailInfos, (json{{"old", "1"}}));
  EXPECT_EQ(sparse->detailTitleLinks, (json{{"old", "2"}}));
  EXPECT_EQ(sparse->detailHouseAros, (json{{"old", "3"}}));
  EXPECT_EQ(sparse->placeInfo, (json{{"src_name", "s"}}));  // "src_name" without "place"
  EXPECT_EQ(sparse->name, "m");
  // Once "baseinfo" is there, a missing name overwrites "kept" with an empty string.
  EXPECT_EQ(Detail({{"baseinfo", json::object()}})->name, "");  // no title: empty

  // Empty or unreadable text: YES, zeros, nothing from the nested objects.
  for (const std::string text : {"", "[]"}) {
    // resultType starts at 3, so the 0 below can only come from the parser. The name stays because
    // there is no "baseinfo" to read it from.
    auto d2 = std::make_shared<ZMPOIDetail>();
    d2->name = "kept";
    d2->resultType = 3;
    ASSERT_TRUE(ZMSerail::parsePOIDetailSearchResult(text, d2));
    EXPECT_EQ(d2->resultType, 0);
    EXPECT_EQ(d2->name, "kept");
  }
  // A missing text is refused, unlike the empty text above, and so is a missing target.
  EXPECT_FALSE(ZMSerail::parsePOIDetailSearchResult(std::nullopt, std::make_shared<ZMPOIDetail>()));
  EXPECT_FALSE(ZMSerail::parsePOIDetailSearchResult(std::string("{}"), nullptr));
}

TEST(RecordSerail, WrittenRecordsReadBackEqual) {
  _zenmo_vi::CVCMMap::InitTables();  // texts go through the code page
  auto city = std::make_shared<ZMCityInfo>();
  *city = ZMCityInfo{3, 131, ZMPoint{1.239, 4.567}, 12, true, false, true, std::string("u"), std::string("北京")};
  // Takes a written city back through a bundle into a fresh record. It dereferences the text, so
  // it needs a writer call that returned one.
  auto readCity = [](const OptText& text) {
    CVBundle b;
    ZMSerail::ReadText(*text, b);
    auto back = std::make_shared<ZMCityInfo>();
    ZMSerail::parsingCurrentCityBundle(&b, back);
    return back;
  };
  const auto back = readCity(ZMSerail::getCurrentCitySerailResult(city));
  EXPECT_EQ(back->iType, 3);
  EXPECT_EQ(back->iCityID, 131);
  EXPECT_EQ(back->level, 12);
  EXPECT_TRUE(back->bSupBus);
  EXPECT_FALSE(back->bSupSubway);
  EXPECT_TRUE(back->bSupLuKuang);
  EXPECT_EQ(back->cityName, "北京");
  EXPECT_FALSE(back->uid.has_value());  // not written
  // The digits past the hundredths are cut, not rounded: 1.239 is written as 123 and comes back as
  // 1.23.
  EXPECT_DOUBLE_EQ(back->pt.x, 1.23);
  EXPECT_DOUBLE_EQ(back->pt.y, 4.56);
  city->cityName.reset();
  // An unset name comes back as an empty string, so the round trip does not keep the two apart.
  EXPECT_EQ(readCity(ZMSerail::getCurrentCitySerailResult(city))->cityName, "");

  // A point on the hundredths survives any number of round trips.
  auto address = std::make_shared<ZMAddressInfo>();
  address->name = "n";
  address->precise = 2;
  // In doubles 4.56 * 100 lies just below 456 and 0.29 * 100 just below 29. A writer that only cut
  // the product would lose a hundredth, and ten passes would let such losses add up.
  address->GEO = ZMPoint{4.56, 0.29};
  for (int i = 0; i < 10; ++i) {
    CVBundle b;
    ZMSerail::ReadText(*ZMSerail::getAddressInfoSerailResult(address), b);
    auto next = std::make_shared<ZMAddressInfo>();
    ZMSerail::parsingAddressInfoWithBundle(&b, next);
    address = next;
  }
  EXPECT_EQ(address->name, "n");
  EXPECT_EQ(address->address, "");
  EXPECT_EQ(address->precise, 2);
  EXPECT_DOUBLE_EQ(address->GEO.x, 4.56);
  EXPECT_DOUBLE_EQ(address->GEO.y, 0.29);

  auto params = std::make_shared<ZMPlaceParameterInfo>();
  params->sortRule = 2;
  // Comparing the whole object shows that the unset type and sort key leave no key behind.
  EXPECT_EQ(json::parse(*ZMSerail::getPlaceParameterSerailResult(params)), (json{{"sortrule", 2}}));
  params->type = "cater";
  params->sortKey = "price";
  CVBundle b;
  ZMSerail::ReadText(*ZMSerail::getPlaceParameterSerailResult(params), b);
  auto readParams = std::make_shared<ZMPlaceParameterInfo>();
  ZMSerail::parsingPlaceParameterInfoWithBundle(&b, readParams);
  EXPECT_EQ(readParams->type, "cater");
  EXPECT_EQ(readParams->sortKey, "price");
  EXPECT_EQ(readParams->sortRule, 2);

  EXPECT_FALSE(ZMSerail::getPlaceParameterSerailResult(nullptr).has_value());
  EXPECT_FALSE(ZMSerail::getCurrentCitySerailResult(nullptr).has_value());
  EXPECT_FALSE(ZMSerail::getAddressInfoSerailResult(nullptr).has_value());
}

TEST(RecordSerail, PointWriterStaysOnTheHundredths) {
  struct Case {
    double v;
    int32_t want;
  };
  // Values are cut toward zero, out-of-range ones stop at the int32 limits, and NaN gives 0. The
  // last value is of map-coordinate size: 1295845600 still fits below 2147483647.
  const Case cases[] = {{4.56, 456},     {1.239, 123},         {-4.56, -456},         {0.29, 29},
                        {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {std::nan(""), 0}, {12958456.0, 1295845600}};
  for (const auto& c : cases) EXPECT_EQ(ZMSerail::Hundredths(c.v), c.want) << c.v;
  // Every hundredth up to 100 writes back as itself.
  for (int k = -10000; k <= 10000; ++k) ASSERT_EQ(ZMSerail::Hundredths(k / 100.0), k) << k;
}

}  // namespace
}  // namespace seraildetailtest
