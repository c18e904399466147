/*
 * Checks the URLs built for background POI tiles and for the current city, and the readers that
 * turn the matching answers into bundles. URL cases run on a fixture that puts device settings and
 * the common parameters in place first, so each expected URL ends in the same encoded tail. Reader
 * cases take a JSON answer through code-page conversion, parsing and the reader, then compare the
 * bundle as JSON. Several broken answers are copies of the peer's good one with a single place
 * changed.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_list_answers.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::U8;
using searchtest::W;

namespace bkgdatatest {
namespace {

// Settings go in before the cache starts, and F is taken last, once both exist. F is the encoded
// common tail that the tests append to each expected URL. TearDown still runs after a failed
// assertion in SetUp, hence its null check.
class BkgDataUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svcfixture::SetDeviceSettings();
    plat::settings::Set("mapkit.client_endpoint_root", "http://c.test");
    cache = svcfixture::StartCommonMemCache();
    ASSERT_NE(cache, nullptr);
    F = svcfixture::FullEncodedForm();
  }
  void TearDown() override {
    if (cache) cache->Release();
  }
  testsupport::VirtualTime time;
  IVCommonMemCacheInterface* cache = nullptr;
  std::string F;
};

// Corners are stored as doubles and the level as an int, so a test can hand the builder fractions,
// huge values or not-a-number.
CVBundle Bound(int level, double llx, double lly, double rux, double ruy) {
  CVBundle b;
  b.SetInt("level", level);
  b.SetDouble("ll_x", llx);
  b.SetDouble("ll_y", lly);
  b.SetDouble("ru_x", rux);
  b.SetDouble("ru_y", ruy);
  return b;
}

TEST_F(BkgDataUrlTest, Urls) {
  CSuggestionSearchUrlBuilder b;
  CVString out;
  CVArray<CVString> tiles;
  tiles.Add(W("12_3150_1210"));
  tiles.Add(W("12_3151_1210"));
  const CVBundle bound = Bound(12, 1, 2, 3, 4);
  ASSERT_EQ(b.BuildPoiBkgDataUrl(out, W("咖啡"), 131, &bound, tiles, 10), 1);
  // The commas between tile keys stay plain, while the bound is encoded whole: "(1,2;3,4)" becomes
  // "%281%2C2%3B3%2C4%29".
  EXPECT_EQ(U8(out),
            "http://c.test/?qt=bkg_data_ex&wd=%E5%92%96%E5%95%A1&c=131&rn=10&xy=12_3150_1210,12_3151_1210"
            "&l=12&b=%281%2C2%3B3%2C4%29" + F);
  // A key holding "&" cannot add a parameter; no bound, no "&l=".
  CVArray<CVString> hostile;
  hostile.Add(W("1_2_3&qt=x"));
  ASSERT_EQ(b.BuildPoiBkgDataUrl(out, W(""), -1, nullptr, hostile, 0), 1);
  EXPECT_EQ(U8(out), "http://c.test/?qt=bkg_data_ex&wd=&c=-1&rn=0&xy=1_2_3%26qt%3Dx" + F);
  out = W("kept");
  // An empty tile list is refused with 0, and the caller's string must stay as it was.
  EXPECT_EQ(b.BuildPoiBkgDataUrl(out, W("咖啡"), 131, &bound, CVArray<CVString>(), 10), 0);
  EXPECT_EQ(U8(out), "kept");

  const CVBundle city = Bound(11, 12.345, 34, 56, 78);
  ASSERT_EQ(b.BuildCurrentCityUrl(out, &city), 1);
  EXPECT_EQ(U8(out), "http://c.test/?qt=cen&b=12,34;56,78&l=11&ie=utf-8&tn=wl01&oue=0" + F);
  // Corners held to 32 bits; not-a-number 0.
  const CVBundle wild = Bound(3, std::nan(""), 1e300, -1e300, -0.5);
  ASSERT_EQ(b.BuildCurrentCityUrl(out, &wild), 1);
  // Not-a-number gives 0, 1e300 stops at 21474836, -1e300 at -21474836, and -0.5 becomes a plain 0
  // without a minus sign.
  EXPECT_EQ(U8(out), "http://c.test/?qt=cen&b=0,21474836;-21474836,0&l=3&ie=utf-8&tn=wl01&oue=0" + F);
  out = W("kept");
  EXPECT_EQ(b.BuildCurrentCityUrl(out, nullptr), 0);
  EXPECT_EQ(U8(out), "kept");
}

// The answer as the control parses it (UTF-8 to the code page), read in the
// code page.
json ReadAnswer(int (*reader)(const cJSON*, CVBundle&, SearchTextDecode), const json& answer, int& result) {
  // The conversion tables must exist before the first conversion; the static local fills them once
  // per process.
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const std::string utf8 = answer.dump();
  unsigned len = 0;
  char* text = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &len);
  cJSON* tree = text != nullptr ? _zenmo_vi::cJSON_Parse(text, 0) : nullptr;
  // The text goes before the tree is read, so the tree must hold its own copies of the strings. A
  // failed conversion leaves the tree null, and the reader is still called with it.
  _zenmo_vi::VDelete(text);
  CVBundle b;
  result = reader(tree, b, SearchTextDecode::kCodePage);
  _zenmo_vi::cJSON_Delete(tree);
  return searchtest::Json(b);
}

TEST(BkgDataReaders, Table) {
  const json answer = peer_mapdata::PoiBkgDataAnswerJson();
  struct Row {
    std::string name;
    json answer;
    int result;
    std::function<void(const json&)> check;
  };
  json oneUnderscore = answer;
  oneUnderscore["content"][0]["tileid"] = "12_3150";
  json noUids = answer;
  // Only the second tile is damaged, yet the expected bundle loses the whole dataelem, the good
  // first tile included. A malformed tileid, by contrast, drops just its own tile.
  noUids["content"][1].erase("uids");
  json emptySource = answer;
  emptySource["content"][0]["uids"][0]["ext"]["src_name"] = "";
  json sourceAlone = answer;
  sourceAlone["content"][0]["uids"][0]["ext"].erase("detail_info");
  json longTile = answer;
  // Eleven digits pass the 32-bit range on either side, so the level must stop at the maximum and
  // indexX at the minimum, while the 7 after them is read normally.
  longTile["content"][0]["tileid"] = "99999999999_-99999999999_7";
  const std::vector<Row> rows = {
      {"the peer's answer", answer, 1,
       [](const json& b) {
         EXPECT_EQ(b["count"], 3);
         EXPECT_EQ(b["error"], 0);
         EXPECT_EQ(b["keyword"], "咖啡");
         // The size is asserted first because indexing a const json array past its end is
         // undefined.
         ASSERT_EQ(b["dataelem"].size(), 2u);
         const json& t = b["dataelem"][0];
         EXPECT_EQ(t["level"], 12);
         EXPECT_EQ(t["indexX"], 3150);
         EXPECT_EQ(t["indexY"], 1210);
         ASSERT_EQ(t["data"].size(), 2u);
         const json& cafe = t["data"][0];
         EXPECT_EQ(cafe["uid"], "p1");
         EXPECT_EQ(cafe["tel"], "010-1,010-2");
         EXPECT_EQ(cafe["x"], 12958000);
         EXPECT_EQ(cafe["pano"], 1);
         // Empty texts left out; both flags always, as decimal text.
         EXPECT_EQ(cafe["place"], (json{{"src_name", "dianping"}, {"overall_rating", "4.5"}, {"premium_flag", "0"},
                                        {"groupon_flag", "1"}}));
         EXPECT_FALSE(t["data"][1].contains("uid"));
         EXPECT_EQ(b["dataelem"][1]["indexX"], 3151);
       }},
      {"a tileid with one \"_\" is skipped", oneUnderscore, 1,
       [](const json& b) {
         ASSERT_EQ(b["dataelem"].size(), 1u);
         EXPECT_EQ(b["dataelem"][0]["indexX"], 3151);
       }},
      {"a second tile without uids: no dataelem", noUids, 1,
       [](const json& b) {
         EXPECT_FALSE(b.contains("dataelem"));
         EXPECT_EQ(b["count"], 3);
       }},
      {"empty src_name: no place", emptySource, 1,
       [](const json& b) { EXPECT_FALSE(b["dataelem"][0]["data"][0].contains("place")); }},
      {"src_name alone", sourceAlone, 1,
       [](const json& b) { EXPECT_EQ(b["dataelem"][0]["data"][0]["place"], (json{{"src_name", "dianping"}})); }},
      {"long digit runs saturate", longTile, 1,
       [](const json& b) {
         EXPECT_EQ(b["dataelem"][0]["level"], std::numeric_limits<int32_t>::max());
         EXPECT_EQ(b["dataelem"][0]["indexX"], std::numeric_limits<int32_t>::min());
         EXPECT_EQ(b["dataelem"][0]["indexY"], 7);
       }},
      {"no result object", json{{"content", json::array()}}, 0, [](const json& b) { EXPECT_TRUE(b.empty()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int result = -1;
    const json b = ReadAnswer(ParsePoiBkgDataResult, row.answer, result);
    EXPECT_EQ(result, row.result);
    // A failed ASSERT inside a check leaves only that lambda, so the remaining rows still run; the
    // trace names the row that failed.
    row.check(b);
  }

  int result = -1;
  const json city = ReadAnswer(ParseCurrentCityResult, peer_mapdata::CurrentCityAnswerJson(), result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(city["code"], 131);
  EXPECT_EQ(city["name"], "北京市");
  EXPECT_EQ(city["sup_bus"], true);
  EXPECT_EQ(city["sup_subway"], false);
  EXPECT_EQ(city["sup_lukuang"], true);
  EXPECT_EQ(city["type"], 2);
  EXPECT_EQ(city["current_city"]["level"], 11);
  // Text where an object belongs in "content" makes the reader return 0.
  ReadAnswer(ParseCurrentCityResult, json{{"content", "x"}}, result);
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace bkgdatatest
