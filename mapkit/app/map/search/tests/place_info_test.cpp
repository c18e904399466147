/*
 * Checks how a place answer becomes a bundle, and how the request URL for one is built. An answer
 * goes in as JSON, is turned into the tree the reader walks, is read into a fresh bundle and comes
 * back as JSON, so that expected values can be written as literals. The reading tests share that
 * path through ReadPlace; one block leaves it to look at the bundle itself. The character tables
 * must be loaded before a reading, as other tests of the same binary can release them.
 */
#include <gtest/gtest.h>

#include <string>

#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PlaceInfo.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/search_answers.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;
using searchtest::U8;
using searchtest::W;

namespace placeinfotest {
namespace {

using Tree = searchtest::AnswerTree;

// The reader's return value beside a JSON copy of what it wrote. The copy is needed because the
// bundle and the tree live only inside ReadPlace.
struct Read {
  int ok;
  json bundle;
};

// A fresh tree and bundle for each call, so nothing left by an earlier reading can satisfy a later
// check. The JSON copy is made whatever the return value, which lets a test see what a failed
// reading left behind.
Read ReadPlace(const json& answer, SearchTextDecode mode = SearchTextDecode::kCodePage) {
  _zenmo_vi::CVCMMap::InitTables();  // other tests of the binary may have released them
  Tree t(answer);
  CVBundle b;
  const int ok = place_info::ParsePlaceInfoResult(t.root, b, mode);
  return {ok, Json(b)};
}

// Compares the whole URL, so the order of the parameters counts as well as their escaping: the
// fixed ones, uid, t, the extra keys and last the common parameters.
TEST(PlaceInfo, UrlEncodesUidAndExtraKeys) {
  // The expected string below asks for the tick count again after the URL was built. The two "t"
  // values agree only while the clock stands still between them.
  testsupport::VirtualTime time(1700000000000LL);
  plat::settings::Set("mapkit.host.search_api", "http://api.test");
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  CDetailSearchUrlBuilder builder;
  CVBundle extra;
  // Both halves hold a character that would break the query: "a&b" must come out as a%26b and "c
  // d" as c%20d.
  extra.SetString("a&b", "c d");
  CVString url;
  ASSERT_EQ(builder.BuildPlaceInfoUrl(url, W("u&1"), &extra), 1);
  // The common parameters as the builder's cache writes them, without the token.
  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out), VI_S_OK);
  auto* cache = static_cast<IVCommonMemCacheInterface*>(out);
  CVString common;
  ASSERT_TRUE(cache->BuildUrlParams(common, true, false, false));
  cache->Release();
  // Were the common parameters empty, the comparison below would pass without showing that the
  // builder appends them.
  ASSERT_FALSE(common.IsEmpty());
  const std::string want = "http://api.test/sdkproxy/lbs_iossdk/phpui/v1/?qt=inf&rt_info=1&ie=utf-8&uid=u%261&t=" +
                           std::to_string(static_cast<int>(_zenmo_vi::VGetTickCount())) + "&a%26b=c%20d" + U8(common);
  EXPECT_EQ(U8(url), want);
  EXPECT_EQ(U8(url).find("&sign="), std::string::npos);
  // Ordinary uids are unchanged.
  ASSERT_EQ(builder.BuildPlaceInfoUrl(url, W("a1b2"), nullptr), 1);
  EXPECT_NE(U8(url).find("&uid=a1b2&t="), std::string::npos);
}

// Two sources with differently shaped details: the dt_stop answer yields a "detailinfos" list and
// no "place", the dianping answer a "place" and no "detailinfos". Each half checks that the
// other's key is absent.
TEST(PlaceInfo, PeerAnswersOfEachSource) {
  const Read stop = ReadPlace(peer_mapdata::PlaceInfoAnswerJson("dt_stop", 1));
  ASSERT_EQ(stop.ok, 1);
  const json& base = stop.bundle["baseinfo"];
  EXPECT_EQ(base["type"], 1);
  EXPECT_EQ(base["cityid"], 131);
  EXPECT_EQ(base["address"], "1号线;4号线;1号线");  // collapsed
  EXPECT_EQ(base["tel"], "(010)66012345,(010)66012346");
  ASSERT_EQ(base["buslines"].size(), 2u);
  EXPECT_EQ(base["buslines"][0]["addr"], "西单;复兴门");
  EXPECT_EQ(base["buslines"][0]["rt_info"]["next_vehicle"]["remain_stops"], 2);
  // Live data belongs to a single line: the second has none and gets no key, rather than an empty
  // object.
  EXPECT_FALSE(base["buslines"][1].contains("rt_info"));
  EXPECT_EQ(stop.bundle["indoor_pano"], "ip1");
  EXPECT_EQ(stop.bundle["pano"], 1);
  EXPECT_EQ(stop.bundle["street_id"], "st1");
  const json& deep = stop.bundle["deepdetail"];
  EXPECT_EQ(deep["type"], 5);
  EXPECT_EQ(deep["src_name"], "dt_stop");
  EXPECT_EQ(deep["detailinfos"][1], (json{{"title", "停车"}, {"value", "有"}}));
  EXPECT_FALSE(deep.contains("place"));
  EXPECT_EQ(deep["titlelinks"][0]["value"], "http://example.test/p");
  EXPECT_EQ(deep["piclinks"].size(), 2u);
  EXPECT_EQ(deep["price"], "25");
  EXPECT_EQ(deep["lines"][0], (json{{"name", "地铁1号线"}, {"terminal", "四惠东"}, {"firsttime", "05:10"},
                                    {"lasttime", "23:15"}, {"uid", "m1"}, {"abb", "1"}, {"clr", "c23a30"}}));
  // Nested exits in order; an exit without a name is skipped.
  json names = json::array();
  for (const auto& e : deep["aroundinfos"]) names.push_back(e["exitname"]);
  EXPECT_EQ(names, (json{"A口", "B口", "C口"}));
  EXPECT_FALSE(deep.contains("housearos"));

  const Read rated = ReadPlace(peer_mapdata::PlaceInfoAnswerJson("dianping", 0));
  ASSERT_EQ(rated.ok, 1);
  EXPECT_EQ(rated.bundle["baseinfo"]["type"], 0);
  EXPECT_FALSE(rated.bundle["baseinfo"].contains("buslines"));
  EXPECT_EQ(rated.bundle["deepdetail"]["type"], 2);
  EXPECT_EQ(rated.bundle["deepdetail"]["place"], (json{{"overall_rating", "4.5"}, {"price", "88"}, {"tag", "美食"},
                                                       {"comment_num", "120"}, {"premium_flag", "1"}}));
  EXPECT_FALSE(rated.bundle["deepdetail"].contains("detailinfos"));
  EXPECT_EQ(rated.bundle["deepdetail"]["housearos"][0], (json{{"title", "小区"}, {"value", "西单小区"}}));
}

// Edge cases of the reader as a table, then the ones a table of JSON values cannot show.
TEST(PlaceInfo, ReaderRows) {
  auto answer = [](const json& content) { return json{{"content", content}}; };
  struct Case {
    const char* name;
    json answer;
    int ok;
    json check;  // members of the bundle that must equal; null: the bundle is empty
  };
  // Built from the inside out. Each turn puts a new exit in front of the list so far, so "deep0"
  // ends up innermost and "deep19" on the outermost of 20 levels.
  json nested = json::array({{{"exit_name", "deep0"}}});
  for (int i = 1; i < 20; ++i) nested = json::array({{{"exit_name", "deep" + std::to_string(i)}}, nested});
  // Some rows come in pairs. Type 1 without "blinfo" fails, while type 3 with an empty one is
  // read. "A;A;B;A" gives "A;B;A": only neighbours that repeat are dropped, and the A after B
  // stays.
  const std::vector<Case> cases = {
      {"no content", {{"result", 1}}, 0, nullptr},
      {"poiType 7", answer({{"poiType", 7}}), 1, {{"baseinfo", {{"type", 0}, {"cityid", 0}}}}},
      {"poiType 1 without blinfo", answer({{"poiType", 1}, {"name", "n"}}), 0, nullptr},
      {"poiType 3 with an empty blinfo", answer({{"poiType", 3}, {"blinfo", json::array()}}), 1,
       {{"baseinfo", {{"type", 3}, {"cityid", 0}}}}},
      {"repeated items", answer({{"addr", "A;A;B;A"}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}, {"address", "A;B;A"}}}}},
      {"tel cut before Chinese", answer({{"tel", "010-1中文"}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}, {"tel", "010-1"}}}}},
      {"tel cut at 79 bytes", answer({{"tel", std::string(100, '7')}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}, {"tel", std::string(79, '7')}}}}},
      {"an empty pic", answer({{"ext", {{"pic", json::array()}}}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}}}, {"deepdetail", {{"type", -1}, {"src_name", ""}}}}},
      {"dianping with an array", answer({{"ext", {{"src_name", "dianping"}, {"detail_info", {{{"title", "t"}, {"info", "i"}}}}}}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}}},
        {"deepdetail", {{"type", 2}, {"src_name", "dianping"}, {"detailinfos", {{{"title", "t"}, {"value", "i"}}}}}}}},
      {"dianping, premium flag absent", answer({{"ext", {{"src_name", "dianping"}, {"detail_info", {{"tag", ""}}}}}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}}},
        {"deepdetail", {{"type", 2}, {"src_name", "dianping"}, {"place", {{"premium_flag", "0"}}}}}}},
      {"an object detail without a source", answer({{"ext", {{"detail_info", {{"tag", "x"}}}}}}), 1,
       {{"baseinfo", {{"type", 0}, {"cityid", 0}}}, {"deepdetail", {{"type", -1}, {"src_name", ""}}}}},
  };
  for (const auto& c : cases) {
    const Read r = ReadPlace(c.answer);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (c.check.is_null()) {
      // A refused answer must leave the bundle empty, even where it held a readable "name" as in
      // the poiType 1 row.
      EXPECT_EQ(r.bundle, json::object()) << c.name;
    } else {
      // Equality of the whole bundle, so a key too many fails the row just as a missing one does.
      EXPECT_EQ(r.bundle, c.check) << c.name;
    }
  }

  // An empty pic array is written, as an empty list.
  {
    // This block does not go through ReadPlace, so it has to load the tables itself.
    _zenmo_vi::CVCMMap::InitTables();
    Tree t(answer({{"ext", {{"pic", json::array()}}}}));
    CVBundle b;
    ASSERT_EQ(place_info::ParsePlaceInfoResult(t.root, b, SearchTextDecode::kUtf8), 1);
    // The "an empty pic" row expects no "piclinks" in the JSON copy, so the list is looked up in
    // the bundle, where null and an empty list can be told apart.
    const CVArray<CVString>* pics = b.GetBundle("deepdetail")->GetStringArray("piclinks");
    ASSERT_NE(pics, nullptr);
    EXPECT_EQ(pics->GetSize(), 0);
  }

  // Exits nested 20 levels deep: the first 16 levels only.
  const Read deep = ReadPlace(answer({{"ext", {{"src_name", "dt_stop"}, {"around_info", nested}}}}));
  json names = json::array();
  for (const auto& e : deep.bundle["deepdetail"]["aroundinfos"]) names.push_back(e["exitname"]);
  json want = json::array();
  // Level 1 holds "deep19" and level 16 "deep4", which makes 16 names; "deep3" to "deep0" lie
  // below the limit.
  for (int i = 19; i >= 4; --i) want.push_back("deep" + std::to_string(i));
  EXPECT_EQ(names, want);

  // Each content source name to its kind.
  const char* const sources[] = {"ctrip_hotel", "ctrip_site", "dianping", "house_new",
                                 "house_ershou", "dt_stop", "general_ext", "biaozhu_data"};
  // The position in the list is the expected kind: "dianping" stands at 2 and "dt_stop" at 5, the
  // same numbers the answers above give as the deepdetail "type".
  for (int k = 0; k < 8; ++k) EXPECT_EQ(ContentSourceKind(sources[k]), k) << sources[k];
  // The match is case-sensitive, and an unknown name or a null gives -1, the type the rows above
  // expect for a detail without a source.
  EXPECT_EQ(ContentSourceKind("Dianping"), -1);
  EXPECT_EQ(ContentSourceKind(nullptr), -1);
}

// Checks only the return value and "src_name". The source names are plain ASCII, so both decode
// modes must give the same text.
TEST(PlaceInfo, BothDecodeModesReadThePeerAnswer) {
  for (const char* source : {"dt_stop", "dianping", "house_new"}) {
    for (auto mode : {SearchTextDecode::kCodePage, SearchTextDecode::kUtf8}) {
      const Read r = ReadPlace(peer_mapdata::PlaceInfoAnswerJson(source, 3), mode);
      EXPECT_EQ(r.ok, 1) << source;
      EXPECT_EQ(r.bundle["deepdetail"]["src_name"], source);
    }
  }
}

}  // namespace
}  // namespace placeinfotest
