/*
 * Takes the geocoding, suggestion, district and share link searches from option to delegate call
 * against a scripted peer. The fixture points the hosts at the peer, New ties each search object
 * to one shared recorder, and WaitCalls moves the test clock and the dispatch queue until the
 * recorder holds a given total. Calls pile up in that recorder, so a test either clears it or
 * counts on from the earlier numbers. Two plain tests hand JSON straight to the suggestion and
 * district readers. The closing table runs three kinds of failure over seven kinds of request.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/tests/district_shapes.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/app/map/searchapi/ZMKDistrictSearch.h"
#include "mapkit/app/map/searchapi/ZMKGeoCodeSearch.h"
#include "mapkit/app/map/searchapi/ZMKShareURLSearch.h"
#include "mapkit/app/map/searchapi/ZMKSuggestionSearch.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"
#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/common_tool_service.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace commontoolobjectstest {
namespace {

// One delegate call of whatever kind. The tag in method names the callback, and only the pointer
// of that kind can be set; it is null as well when the search reports a failure without a result.
struct Call {
  std::string method;
  ZMKSearchResultCode code;
  std::shared_ptr<ZMKGeoCodeResult> geo;
  std::shared_ptr<ZMKReverseGeoCodeResult> reverse;
  std::shared_ptr<ZMKSuggestionResult> suggestion;
  std::shared_ptr<ZMKDistrictResult> district;
  std::shared_ptr<ZMKShareURLResult> share;
};

// One delegate for the four objects.
class Rec : public ZMKGeoCodeSearchDelegate,
            public ZMKSuggestionSearchDelegate,
            public ZMKDistrictSearchDelegate,
            public ZMKShareURLSearchDelegate {
 public:
  bool respondsToOnGetGeoCodeResult() const override { return true; }
  void onGetGeoCodeResult(const std::shared_ptr<ZMKGeoCodeSearch>&, const std::shared_ptr<ZMKGeoCodeResult>& r,
                          ZMKSearchResultCode c) override {
    calls.push_back({"geo", c, r, nullptr, nullptr, nullptr, nullptr});
  }
  bool respondsToOnGetReverseGeoCodeResult() const override { return true; }
  void onGetReverseGeoCodeResult(const std::shared_ptr<ZMKGeoCodeSearch>&,
                                 const std::shared_ptr<ZMKReverseGeoCodeResult>& r, ZMKSearchResultCode c) override {
    calls.push_back({"reverse", c, nullptr, r, nullptr, nullptr, nullptr});
  }
  bool respondsToOnGetSuggestionResult() const override { return true; }
  void onGetSuggestionResult(const std::shared_ptr<ZMKSuggestionSearch>&,
                             const std::shared_ptr<ZMKSuggestionResult>& r, ZMKSearchResultCode c) override {
    calls.push_back({"suggestion", c, nullptr, nullptr, r, nullptr, nullptr});
  }
  bool respondsToOnGetDistrictResult() const override { return true; }
  void onGetDistrictResult(const std::shared_ptr<ZMKDistrictSearch>&, const std::shared_ptr<ZMKDistrictResult>& r,
                           ZMKSearchResultCode c) override {
    calls.push_back({"district", c, nullptr, nullptr, nullptr, r, nullptr});
  }
// Writes the pair of overrides a share callback needs: the query that says it is handled and the
// callback that records its tag. The name is passed twice because the preprocessor cannot change
// the case of its first letter.
#define SHARE(name, Name, tag)                                                                           \
  bool respondsTo##Name() const override { return true; }                                                \
  void name(const std::shared_ptr<ZMKShareURLSearch>&, const std::shared_ptr<ZMKShareURLResult>& r,       \
            ZMKSearchResultCode c) override {                                                             \
    calls.push_back({tag, c, nullptr, nullptr, nullptr, nullptr, r});                                      \
  }
  SHARE(onGetPoiDetailShareURLResult, OnGetPoiDetailShareURLResult, "detail share")
  SHARE(onGetLocationShareURLResult, OnGetLocationShareURLResult, "location share")
  SHARE(onGetRoutePlanShareURLResult, OnGetRoutePlanShareURLResult, "route share")
#undef SHARE
  std::vector<Call> calls;
};

// The converted point holds longitude in x and latitude in y; the coordinate wants latitude first.
ZMKCoordinate LatLng(double mcX, double mcY) {
  const _zenmo_vi::_VDPoint p = _zenmo_vi::CoordMCToLL(mcX, mcY);
  return ZMKCoordinate{p.y, p.x};
}

// Compares within a few units in the last place, which holds because expected values are made with
// the same conversion as the values under test.
void ExpectCoordinate(const ZMKCoordinate& got, const ZMKCoordinate& want) {
  EXPECT_DOUBLE_EQ(got.latitude, want.latitude);
  EXPECT_DOUBLE_EQ(got.longitude, want.longitude);
}

// Only the text is set; delay, stall and status keep their defaults, so this is the plain
// successful reply.
peer_mapdata::SearchScript Text(const json& answer) {
  peer_mapdata::SearchScript s;
  s.text = answer.dump();
  return s;
}

template <class T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

class CommonToolObjectsTest : public searchtest::SearchFixture {
 protected:
  // The base goes first, since the peer used below belongs to it. The log capture holds this
  // fixture's pointer, which is why TearDown has to remove it.
  void SetUp() override {
    searchtest::SearchFixture::SetUp();
    Hosts(peer.Root());
    tools.Install();
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  // Undoes the process-wide hooks before the base is torn down: a capture left behind would write
  // into a destroyed fixture, and a version left set would make later suggestion answers fail.
  void TearDown() override {
    plat::foundation::SetLogCaptureForTesting(nullptr);
    SetZMKBaseComponentVersionForTest(nullptr);
    searchtest::SearchFixture::TearDown();
  }
  // The first four hosts follow root, so a closed port passed here makes their requests fail to
  // connect. The last two stay fixed whatever root is; Shares finds the web map one at the front
  // of the route link. The "/short" path must agree with the one given to tools.
  void Hosts(const std::string& root) {
    plat::settings::Set("mapkit.host.search_api", root);
    plat::settings::Set("mapkit.host.search_web", root);
    plat::settings::Set("mapkit.host.search_share", root);
    plat::settings::Set("mapkit.host.search_short_url", root + "/short?");
    plat::settings::Set("mapkit.host.search_mobile_web", "http://m.test");
    plat::settings::Set("mapkit.host.search_web_map", "http://web.test/");
  }
  template <class T>
  std::shared_ptr<T> New() {
    auto s = T::create();
    EXPECT_NE(s, nullptr);
    // The recorder is shared by all objects made here, so calls from different searches land in
    // one vector in order of arrival.
    if (s) s->setDelegate(rec);
    return s;
  }
  // Waits for n delegate calls in all, the clock running on in steps of
  // step ms (1: moving a little, never near a time-out).
  bool WaitCalls(size_t n, int64_t step = 1) {
    // Larger steps are for tests that want time-outs to be reached; the clock then runs on for as
    // long as the wait lasts.
    if (step > 1) return AwaitRunning([&] { return rec->calls.size() >= n; }, step);
    // At the small step the clock moves 1 ms a poll and stops after 300 ms in all. Later polls
    // only drain the queue, so a slow machine cannot push a request into its time-out.
    int64_t moved = 0;
    return testsupport::Eventually([&] {
      if (moved < 300) {
        time.Advance(1);
        ++moved;
      }
      // Runs what is queued for dispatch, delegate calls included; without it the count below
      // would not grow.
      plat::dispatch::RunUntilIdle();
      return rec->calls.size() >= n;
    }, 60000);
  }

  peer_mapdata::CommonToolService tools{peer, "/short"};
  // The fixture has to own the recorder: a search does not keep its delegate alive, as the end of
  // District shows.
  std::shared_ptr<Rec> rec = std::make_shared<Rec>();
  std::vector<std::string> lines;
};

// The x text has letters after its number on purpose: reading stops at them and gives 123.4, the
// value Geocoding expects.
const json kGeocode = {{"result", {{"error", 0}, {"type", 35}}},
                       {"content", {{"cn", "北京"}, {"wd", "中关村"}, {"coord", {{"x", "123.4abc"}, {"y", "4825000"}}}}}};

TEST_F(CommonToolObjectsTest, Geocoding) {
  service.Script("gc", Text(kGeocode));
  auto search = New<ZMKGeoCodeSearch>();
  auto option = [](ZMKText address, ZMKText city) {
    auto o = Make<ZMKGeoCodeSearchOption>();
    o->setAddress(address);
    o->setCity(city);
    return o;
  };
  // For a row with sent false the answer and code are not looked at, since nothing goes out and no
  // call comes.
  struct Row {
    const char* name;
    std::shared_ptr<ZMKGeoCodeSearchOption> option;
    bool sent;
    json answer;  // null: the table's answer
    ZMKSearchResultCode code;
  };
  // Empty and none differ for the city: an empty one is sent, a missing one is refused. The
  // address must be present and not empty. An error number in the result, or no result at all,
  // both come out as not found.
  const Row rows[] = {
      {"address in a city", option(std::string("中关村"), std::string("北京")), true, nullptr, ZMKSearchNoError},
      {"empty city goes out", option(std::string("中关村"), std::string("")), true, nullptr, ZMKSearchNoError},
      {"empty address", option(std::string(""), std::string("北京")), false, nullptr, ZMKSearchNoError},
      {"city none", option(std::string("a"), std::nullopt), false, nullptr, ZMKSearchNoError},
      {"address none", option(std::nullopt, std::string("b")), false, nullptr, ZMKSearchNoError},
      {"error 5", option(std::string("a"), std::string("b")), true, {{"result", {{"error", 5}}}}, ZMKSearchNotFound},
      {"no result", option(std::string("a"), std::string("b")), true, {{"content", {{"cn", "x"}}}},
       ZMKSearchNotFound},
  };
  EXPECT_FALSE(search->geoCode(nullptr));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    service.Script("gc", Text(r.answer.is_null() ? kGeocode : r.answer));
    // Cleared for each row, so that WaitCalls(1) waits for this row's call and is not satisfied by
    // the one before.
    rec->calls.clear();
    const size_t before = service.Log("gc").size();
    ASSERT_EQ(search->geoCode(r.option), r.sent);
    if (!r.sent) {
      // Gives a wrongly queued request or call the chance to show up before its absence is
      // checked.
      plat::dispatch::RunUntilIdle();
      EXPECT_EQ(service.Log("gc").size(), before);
      EXPECT_TRUE(rec->calls.empty());
      continue;
    }
    EXPECT_EQ(search->searchType(), 7);
    ASSERT_TRUE(WaitCalls(1));
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].method, "geo");
    EXPECT_EQ(rec->calls[0].code, r.code);
    const auto log = service.Log("gc");
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_TRUE(log.back().signatureValid);
    // Reading the city without a check is fine here: rows without one were refused and have left
    // the loop.
    EXPECT_EQ(log.back().params.at("cn"), *r.option->city());
    if (r.code == ZMKSearchNoError) {
      ASSERT_NE(rec->calls[0].geo, nullptr);
      EXPECT_EQ(rec->calls[0].geo->address(), "中关村");
      ExpectCoordinate(rec->calls[0].geo->location(), LatLng(123.4, 4825000));
    } else {
      EXPECT_EQ(rec->calls[0].geo, nullptr);
    }
  }
}

TEST_F(CommonToolObjectsTest, ReverseGeocoding) {
  // The telephone text is the part that varies: "1,2" holds two numbers, and an empty one stands
  // for none. The uid is built from the name, so a mix-up between entries would show.
  auto poi = [](const char* name, const char* tel) {
    return json{{"name", name}, {"addr", "路1号"}, {"tel", tel}, {"zip", "100000"}, {"uid", std::string("u") + name},
                {"distance", "35.8"}, {"point", {{"x", "12958000.5"}, {"y", "4825000"}}}};
  };
  const json answer = {{"result", {{"error", 0}}},
                       {"content",
                        {{"address", "北京市海淀区"},
                         {"business", "中关村"},
                         {"address_detail", {{"city", "北京市"}, {"city_code", 131}, {"district", "海淀区"},
                                             {"province", "北京"}, {"street", "大街"}, {"street_number", "1号"}}},
                         {"point", {{"x", "12958000"}, {"y", "4825000"}}},
                         {"surround_poi", {poi("甲", "1,2"), poi("乙", "")}}}}};
  service.Script("rgc", Text(answer));
  auto search = New<ZMKGeoCodeSearch>();
  auto o = Make<ZMKReverseGeoCodeOption>();
  o->setReverseGeoPoint(ZMKCoordinate{39.9, 116.4});
  EXPECT_FALSE(search->reverseGeoCode(nullptr));
  ASSERT_TRUE(search->reverseGeoCode(o));
  EXPECT_EQ(search->searchType(), 8);
  ASSERT_TRUE(WaitCalls(1));
  const auto log = service.Log("rgc");
  ASSERT_EQ(log.size(), 1u);
  // The conversion takes longitude first, the reverse of the order in the option.
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(116.4, 39.9);
  EXPECT_EQ(log[0].path, "/api");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // point goes out as planar whole numbers, cut and not rounded, and what follows "mb=" is left
  // unchecked.
  EXPECT_EQ(log[0].query.rfind("x=" + std::to_string(CoordTruncInt32(mc.x)) + "&y=" +
                                   std::to_string(CoordTruncInt32(mc.y)) + "&qt=rgc&bt=0&extf=0&mb=",
                               0),
            0u)
      << log[0].query;
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
  const auto& r = rec->calls[0].reverse;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->address(), "北京市海淀区");
  EXPECT_EQ(r->businessCircle(), "中关村");
  ExpectCoordinate(r->location(), LatLng(12958000, 4825000));
  ASSERT_NE(r->addressDetail(), nullptr);
  EXPECT_EQ(r->addressDetail()->city(), "北京市");
  EXPECT_EQ(r->addressDetail()->district(), "海淀区");
  EXPECT_EQ(r->addressDetail()->province(), "北京");
  EXPECT_EQ(r->addressDetail()->streetName(), "大街");
  EXPECT_EQ(r->addressDetail()->streetNumber(), "1号");
  ASSERT_TRUE(r->poiList());
  ASSERT_EQ(r->poiList()->size(), 2u);
  const auto& a = *(*r->poiList())[0];
  const auto& b = *(*r->poiList())[1];
  EXPECT_EQ(a.name(), "甲");
  EXPECT_EQ(b.name(), "乙");
  EXPECT_EQ(a.uid(), "u甲");
  // The surrounding places carry no city of their own in the answer; both take it from the address
  // detail.
  EXPECT_EQ(a.city(), "北京市");
  EXPECT_EQ(b.city(), "北京市");
  // Of "1,2" only the part before the comma is kept, and an empty telephone text becomes none, not
  // an empty string.
  EXPECT_EQ(a.phone(), "1");
  EXPECT_EQ(b.phone(), std::nullopt);
  EXPECT_EQ(a.postcode(), "100000");
  // Unlike the request, the answer keeps its fraction: 12958000.5 is converted as it stands.
  ExpectCoordinate(a.pt(), LatLng(12958000.5, 4825000));

  // An empty address is an address.
  json empty = answer;
  empty["content"]["address"] = "";
  service.Script("rgc", Text(empty));
  rec->calls.clear();
  // An option with no point set is accepted, so the answer alone decides the outcome here.
  ASSERT_TRUE(search->reverseGeoCode(Make<ZMKReverseGeoCodeOption>()));
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
  ASSERT_NE(rec->calls[0].reverse, nullptr);
  EXPECT_EQ(rec->calls[0].reverse->address(), "");
  EXPECT_EQ(rec->calls[0].reverse->poiList()->size(), 2u);
}

// Builds the suggestion reply around its entries. An entry is split at "$": city, district,
// street, name, a number, then the uid with "#x,y" after it when there is a point.
json SugAnswer(const std::vector<std::string>& entries) {
  return {{"q", "星"}, {"p", 0}, {"t", 0}, {"s", entries}};
}

TEST_F(CommonToolObjectsTest, Suggestion) {
  service.ScriptPath("/su", Text(SugAnswer({"北京$海淀$路$星巴克$131$uid1#12958000,4825000", "上海$浦东$街$星光$289$"})));
  auto search = New<ZMKSuggestionSearch>();
  auto option = [](ZMKText keyword, ZMKText city) {
    auto o = Make<ZMKSuggestionSearchOption>();
    o->setKeyword(keyword);
    o->setCityname(city);
    return o;
  };
  // Each of these characters is one UTF-16 unit but three bytes in UTF-8, so 99 units are 297
  // bytes. That they pass shows that the limit is not on bytes; one more letter makes 100 units
  // and is refused.
  std::string units99;
  for (int i = 0; i < 99; ++i) units99 += "星";
  EXPECT_FALSE(search->suggestionSearch(option(units99 + "a", std::string(""))));
  EXPECT_FALSE(search->suggestionSearch(option(std::string(""), std::string(""))));
  EXPECT_FALSE(search->suggestionSearch(option(std::nullopt, std::string(""))));
  EXPECT_FALSE(search->suggestionSearch(nullptr));
  // None of the four refusals above has touched the type, which changes only with the accepted
  // request that follows.
  EXPECT_EQ(search->searchType(), 0);
  ASSERT_TRUE(search->suggestionSearch(option(units99, std::string(""))));
  EXPECT_EQ(search->searchType(), 5);
  ASSERT_TRUE(WaitCalls(1));
  ASSERT_TRUE(search->suggestionSearch(option(std::string("星"), std::nullopt)));
  ASSERT_TRUE(WaitCalls(2));
  const auto log = service.Log("/su");
  ASSERT_EQ(log.size(), 2u);
  // An empty city leaves "cid=" blank, while the missing city of the second request goes out as
  // "cid=1".
  EXPECT_EQ(log[0].query.rfind("wd=" + searchtest::U8(_zenmo_vi::CVCMMap::UrlEncode(searchtest::W(units99))) +
                                   "&cid=&pc_ver=2&if_poi_xy=1&type=0&mb=",
                               0),
            0u);
  EXPECT_EQ(log[1].query.rfind("wd=%E6%98%9F&cid=1&pc_ver=2&if_poi_xy=1&type=0&mb=", 0), 0u) << log[1].query;
  ASSERT_EQ(rec->calls[1].code, ZMKSearchNoError);
  const auto& r = rec->calls[1].suggestion;
  ASSERT_NE(r, nullptr);
  // The lists run in parallel, one place per entry. The second entry has neither uid nor point,
  // and is kept in step by an empty uid and a 0,0 coordinate.
  EXPECT_EQ(r->keyList(), (std::vector<std::string>{"星巴克", "星光"}));
  EXPECT_EQ(r->cityList(), (std::vector<std::string>{"北京", "上海"}));
  EXPECT_EQ(r->districtList(), (std::vector<std::string>{"海淀", "浦东"}));
  EXPECT_EQ(r->poiIdList(), (std::vector<std::string>{"uid1", ""}));
  ASSERT_EQ(r->ptList()->size(), 2u);
  ExpectCoordinate((*r->ptList())[0], LatLng(12958000, 4825000));
  ExpectCoordinate((*r->ptList())[1], ZMKCoordinate{0, 0});

  // No names: 5. The base version turned before the answer: 5 and both lines.
  service.ScriptPath("/su", Text(SugAnswer({})));
  ASSERT_TRUE(search->suggestionSearch(option(std::string("zz"), std::string(""))));
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(rec->calls[2].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[2].suggestion, nullptr);
  service.ScriptPath("/su", Text(SugAnswer({"c$d$r$yy$1$"})));
  ASSERT_TRUE(search->suggestionSearch(option(std::string("yy"), std::string(""))));
  // Changed between the accepted request and the pumping of its answer. The answer holds a good
  // name, so the not found code below comes from the version and not from the data.
  SetZMKBaseComponentVersionForTest("3.0.1");
  // Emptied just before the wait, so the two lines counted below were logged while the answer was
  // handled.
  lines.clear();
  ASSERT_TRUE(WaitCalls(4));
  EXPECT_EQ(rec->calls[3].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[3].suggestion, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "/****** ZenmoMapAPI 重要提醒 ******/");
}

// Reads the list form of the suggestion JSON without a peer. As a plain test it has no fixture and
// sets up the character tables itself.
TEST(SuggestionReading, Table) {
  _zenmo_vi::CVCMMap::InitTables();
  // The names set the length. Two cities for three names give "x", "y" and an empty third, and
  // lists missing altogether are filled to three with empty texts or 0,0.
  const auto three = ZMKSuggestionSearch::parseSuggestionResult(
      json({{"poiname", {"a", "b", "c"}}, {"cityname", {"x", "y"}}}).dump());
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->keyList()->size(), 3u);
  EXPECT_EQ(three->cityList(), (std::vector<std::string>{"x", "y", ""}));
  EXPECT_EQ(three->districtList(), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(three->poiIdList()->size(), 3u);
  ASSERT_EQ(three->ptList()->size(), 3u);
  for (const auto& p : *three->ptList()) ExpectCoordinate(p, ZMKCoordinate{0, 0});

  // A point counts as missing only when both numbers are 0. The second has x 0 but y 4825000, and
  // is converted like any other.
  const auto points = ZMKSuggestionSearch::parseSuggestionResult(
      json({{"poiname", {"a", "b"}}, {"pt", {{{"x", 0}, {"y", 0}}, {{"x", 0}, {"y", 4825000}}}}}).dump());
  ASSERT_NE(points, nullptr);
  ExpectCoordinate((*points->ptList())[0], ZMKCoordinate{0, 0});
  ExpectCoordinate((*points->ptList())[1], LatLng(0, 4825000));
  // Makes sure the expected value is not itself 0, in which case the comparison above could not
  // tell a converted point from a skipped one.
  EXPECT_NE((*points->ptList())[1].latitude, 0);

  // Null comes back for no text, for JSON without names, and for text that is not JSON, so a
  // caller has one case to test.
  EXPECT_EQ(ZMKSuggestionSearch::parseSuggestionResult(std::nullopt), nullptr);
  EXPECT_EQ(ZMKSuggestionSearch::parseSuggestionResult(json({{"cityname", {"x"}}}).dump()), nullptr);
  EXPECT_EQ(ZMKSuggestionSearch::parseSuggestionResult(std::string("not json")), nullptr);
}

// Walks one search object through the forms a district answer can take. Calls are not cleared
// between steps, so each WaitCalls number is the running total, and the index into calls is one
// less.
TEST_F(CommonToolObjectsTest, District) {
  auto search = New<ZMKDistrictSearch>();
  auto option = [](ZMKText city, ZMKText district) {
    auto o = Make<ZMKDistrictSearchOption>();
    o->setCity(city);
    o->setDistrict(district);
    return o;
  };
  // An option with an empty city is refused just as a missing option is; none of these three adds
  // a delegate call.
  EXPECT_FALSE(search->districtSearch(nullptr));
  EXPECT_FALSE(search->districtSearch(option(std::string(""), std::nullopt)));  // the Searcher refuses
  EXPECT_FALSE(search->districtSearch(Make<ZMKDistrictSearchOption>()));

  ASSERT_TRUE(search->districtSearch(option(std::string("北京"), std::nullopt)));
  ASSERT_TRUE(WaitCalls(1));
  // Without a boundary list in the first answer, a second request asks for the outline by uid. The
  // delegate still hears one call, after both.
  EXPECT_EQ(service.Log("con").size(), 1u);
  ASSERT_EQ(service.Log("ext").size(), 1u);
  // This uid holds "&" and a space, which would split or break a query if sent unescaped; it
  // reaches the peer whole.
  EXPECT_EQ(service.Log("ext")[0].params.at("uid"), "c&131 x");
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
  const auto& r = rec->calls[0].district;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code(), 131);
  EXPECT_EQ(r->name(), "北京市");
  ExpectCoordinate(r->center(), LatLng(12950000, 4830000));
  ASSERT_EQ(r->paths().size(), 2u);
  // The first outline: the two-part text's first part, in map points.
  std::vector<ZMKMapPoint> first;
  // Three planar points, turned into map points one by one, give the text expected for the first
  // path.
  for (auto [x, y] : {std::pair{12940000.0, 4820000.0}, {12960000.0, 4820000.0}, {12960000.0, 4840000.0}})
    first.push_back(ZMKMapPointFromCoordinate(LatLng(x, y)));
  EXPECT_EQ(r->paths()[0], ZMKDistrictSearch::transMapPointsToString(first.data(), 3));
  // Points are joined by ";", so one separator means the second outline has two points.
  EXPECT_EQ(std::count(r->paths()[1].begin(), r->paths()[1].end(), ';'), 1);

  // Boundary lists: one request; the three-number element is skipped.
  ASSERT_TRUE(search->districtSearch(option(std::string("北京"), std::string("海淀"))));
  ASSERT_TRUE(WaitCalls(2));
  // Still the one from the first search: an answer that brings its own boundary needs no second
  // request.
  EXPECT_EQ(service.Log("ext").size(), 1u);
  EXPECT_EQ(rec->calls[1].code, ZMKSearchNoError);
  ASSERT_EQ(rec->calls[1].district->paths().size(), 2u);
  // Six numbers make three pairs, and the expected text is made by the same converter the search
  // uses for such lists.
  EXPECT_EQ(rec->calls[1].district->paths()[0],
            ZMKDistrictSearch::transMCPointsStringToPath(std::string("100,200,105,197,107,199")));

  // Neither boundary nor uid: 5.
  ASSERT_TRUE(search->districtSearch(option(std::string("北京"), std::string("无界"))));
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(rec->calls[2].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[2].district, nullptr);

  // The "|" form and a long name's geometry text.
  ASSERT_TRUE(search->districtSearch(option(std::string("福建"), std::nullopt)));
  ASSERT_TRUE(WaitCalls(4));
  ASSERT_NE(rec->calls[3].district, nullptr);
  EXPECT_EQ(rec->calls[3].district->paths(),
            (std::vector<std::string>{*ZMKDistrictSearch::transMCPointsStringToPath(std::string("13300000,3000000,13305000,3005000")),
                                      *ZMKDistrictSearch::transMCPointsStringToPath(std::string("13310000,3010000,13311000,3011000"))}));
  ASSERT_TRUE(search->districtSearch(option(std::string("浙江"), std::nullopt)));
  ASSERT_TRUE(WaitCalls(5));
  ASSERT_NE(rec->calls[4].district, nullptr);
  EXPECT_EQ(rec->calls[4].district->paths().size(), 1u);

  // A delegate that has gone hears nothing.
  auto gone = std::make_shared<Rec>();
  // From here the shared recorder is out of play for this object, which is why its count must stay
  // at 5.
  search->setDelegate(gone);
  const size_t requests = service.Log("con").size();
  ASSERT_TRUE(search->districtSearch(option(std::string("北京"), std::string("海淀"))));
  const std::weak_ptr<Rec> weak = gone;
  // Let go only after the request was accepted. Expiry straight away shows that neither the search
  // nor the pending request holds on to the delegate.
  gone.reset();
  EXPECT_TRUE(weak.expired());
  // Empties the recorded messages, so the wait below ends on a message of this request and not on
  // an older one. With no delegate left, there is no call to wait for.
  recorder.Take();
  ASSERT_TRUE(Await([&] { return recorder.Size() >= 1; }));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(service.Log("con").size(), requests + 1);
  EXPECT_EQ(rec->calls.size(), 5u);
}

// A boundary of a million points reads whole through the control and the
// public district search (two values a point, past the parser's default
// bound); an answer past the district bound, set low, is refused as one
// that does not parse and reaches the delegate as code 5.
TEST_F(CommonToolObjectsTest, DistrictOfAMillionPoints) {
  auto search = New<ZMKDistrictSearch>();
  auto option = Make<ZMKDistrictSearchOption>();
  option->setCity(std::string("北京"));
  // One outline of a million points; the text for it is built by the helper, as the expected
  // separators below are by arithmetic.
  const searchtest::DistrictShape shape{1, 1000000, 1};
  peer_mapdata::SearchScript answer;
  answer.text = searchtest::DistrictAnswerText(shape);
  service.Script("con", answer);
  ASSERT_TRUE(search->districtSearch(option));
  ASSERT_TRUE(WaitCalls(1));
  ASSERT_EQ(rec->calls.size(), 1u);
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
  ASSERT_NE(rec->calls[0].district, nullptr);
  EXPECT_EQ(rec->calls[0].district->name(), "北京市");
  ASSERT_EQ(rec->calls[0].district->paths().size(), 1u);
  const std::string& path = rec->calls[0].district->paths()[0];
  // A path of n points has n - 1 separators, here 999999, so a cut at either end would show in the
  // count.
  EXPECT_EQ(std::count(path.begin(), path.end(), ';'), shape.points - 1);
  // The separator is part of the comparison: without it, a longer number that merely begins with
  // the same digits would pass.
  const std::string first = *ZMKDistrictSearch::transMCPointsStringToPath(std::string("12950000,4830000"));
  EXPECT_EQ(path.compare(0, first.size() + 1, first + ";"), 0);
  // The outline came with the first answer, so nothing was asked for by uid.
  EXPECT_EQ(service.Log("ext").size(), 0u);

  // Clears the setting through a destructor, because a failing ASSERT leaves the test early and
  // the low bound would otherwise stay for later tests.
  struct Reset {
    ~Reset() { plat::settings::Set("mapkit.search.max_answer_values.district", nullptr); }
  } reset;
  const searchtest::DistrictShape small{3, 100, 1};
  // One less than the answer holds, the tightest bound that still refuses it.
  plat::settings::Set("mapkit.search.max_answer_values.district", searchtest::DistrictAnswerValues(small) - 1);
  answer.text = searchtest::DistrictAnswerText(small);
  service.Script("con", answer);
  // Drops the message of the large answer, so the single one counted below belongs to the refused
  // answer.
  recorder.Take();
  ASSERT_TRUE(search->districtSearch(option));
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(rec->calls[1].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[1].district, nullptr);
  const auto messages = recorder.Take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].w, kSearchClassDistrict);
  EXPECT_EQ(messages[0].l, kSearchErrParse);
  // Within the bound the same answer reads.
  plat::settings::Set("mapkit.search.max_answer_values.district", searchtest::DistrictAnswerValues(small));
  // The script is not set again; the same text that was refused is served once more, and only the
  // bound has changed.
  ASSERT_TRUE(search->districtSearch(option));
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(rec->calls[2].code, ZMKSearchNoError);
  ASSERT_NE(rec->calls[2].district, nullptr);
  EXPECT_EQ(rec->calls[2].district->paths().size(), 3u);
}

// Reads district JSON without a peer, one case per form of "polylines". Each case expects the
// parse to succeed; a form that cannot be used only leaves the paths empty.
TEST(DistrictReading, Table) {
  _zenmo_vi::CVCMMap::InitTables();
  const std::string a = "13300000,3000000,13305000,3005000";
  const std::string b = "13310000,3010000,13311000,3011000";
  // Dereferences the converted text directly, so it is meant only for lists that convert; an odd
  // or broken list gives none.
  auto path = [](const std::string& mc) { return *ZMKDistrictSearch::transMCPointsStringToPath(mc); };
  struct Case {
    const char* name;
    json text;
    std::vector<std::string> paths;
  };
  // With isgeo 0 each list entry is a path of its own, and a bad entry is dropped alone. In
  // "1,,13300000,3000000" the pair of 1 and nothing is skipped and the second pair stays. With
  // isgeo 1 and a short name, the text is cut at "|" and the third piece at ";", so "x|y|a;b"
  // gives two paths. A name of 6 units is taken as geometry text instead, which this text is not.
  const Case cases[] = {
      {"isgeo 0, one list odd", {{"polylines_isgeo", 0}, {"polylines", {a, "1,2,3"}}}, {path(a)}},
      {"isgeo as text", {{"polylines_isgeo", "0"}, {"polylines", {a}}}, {path(a)}},
      {"empty piece", {{"polylines_isgeo", 0}, {"polylines", {"1,,13300000,3000000"}}}, {path("13300000,3000000")}},
      {"福建 of 3 units, 3 pieces", {{"city_name", "福建省"}, {"polylines_isgeo", 1}, {"polylines", "x|y|" + a + ";" + b}},
       {path(a), path(b)}},
      {"福建 of 3 units, 2 pieces", {{"city_name", "福建省"}, {"polylines_isgeo", 1}, {"polylines", "x|" + a}}, {}},
      {"福建, an empty third piece", {{"city_name", "福建省"}, {"polylines_isgeo", 1}, {"polylines", "x|y|"}}, {}},
      {"浙江 of 6 units: geometry text",
       {{"city_name", "浙江省杭州市"}, {"polylines_isgeo", 1}, {"polylines", "x|y|" + a}}, {}},
      {"other isgeo", {{"polylines_isgeo", 2}, {"polylines", {a}}}, {}},
      {"no isgeo", {{"polylines", {a}}}, {}},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<ZMKDistrictResult>();
    ASSERT_TRUE(ZMKDistrictSearch::parseDistrictResult(c.text.dump(), r)) << c.name;
    EXPECT_EQ(r->paths(), c.paths) << c.name;
  }
  auto r = std::make_shared<ZMKDistrictResult>();
  // The code is read from its leading digits, so "131x" gives 131.
  ASSERT_TRUE(ZMKDistrictSearch::parseDistrictResult(json({{"city_code", "131x"}, {"city_name", "北京"}}).dump(), r));
  EXPECT_EQ(r->code(), 131);
  EXPECT_EQ(r->center().latitude, 0);  // no "center"
  EXPECT_EQ(r->center().longitude, 0);
  // No text, empty text, broken JSON and a list in place of an object are the inputs that make the
  // parse itself fail.
  for (const OptText& bad : {OptText(), OptText(""), OptText("{"), OptText("[1]")})
    EXPECT_FALSE(ZMKDistrictSearch::parseDistrictResult(bad, r));

  // Values become whole numbers: 1.5 gives 2 and -2.5 gives -2, so halves are not simply rounded
  // away from zero.
  const ZMKMapPoint one{1.5, -2.5};
  EXPECT_EQ(ZMKDistrictSearch::transMapPointsToString(&one, 1), "2,-2");
  // A large value is written out in digits and not with an exponent: 1e6 is "1000000".
  const ZMKMapPoint two[] = {{0.4, 1e6}, {3, 4}};
  EXPECT_EQ(ZMKDistrictSearch::transMapPointsToString(two, 2), "0,1000000;3,4");
  // No points and no array both give none, so an empty string does not stand for an empty path.
  EXPECT_EQ(ZMKDistrictSearch::transMapPointsToString(two, 0), std::nullopt);
  EXPECT_EQ(ZMKDistrictSearch::transMapPointsToString(nullptr, 2), std::nullopt);
  // None of these has two full numbers to every pair: "1," lacks its y, "," lacks both, and
  // "1,2,3" has one number over.
  EXPECT_EQ(ZMKDistrictSearch::transMCPointsStringToPath(std::string("1,")), std::nullopt);
  EXPECT_EQ(ZMKDistrictSearch::transMCPointsStringToPath(std::string(",")), std::nullopt);
  EXPECT_EQ(ZMKDistrictSearch::transMCPointsStringToPath(std::string("1,2,3")), std::nullopt);
  EXPECT_EQ(ZMKDistrictSearch::transMCPointsStringToPath(std::string("")), std::nullopt);
}

// Uses one search object for all three kinds of share, because the kind asked for last is state
// that decides which delegate method is called. Calls add up over the test, as in District.
TEST_F(CommonToolObjectsTest, Shares) {
  auto search = New<ZMKShareURLSearch>();
  // Each node gets the city id 131, which turns up again as "sc=131" and "ec=131" in the link.
  auto node = [](ZMKCoordinate pt, ZMKText name) {
    auto n = std::make_shared<ZMKPlanNode>();
    n->setPt(pt);
    n->setName(name);
    n->setCityID(131);
    return n;
  };
  auto route = [](std::shared_ptr<ZMKPlanNode> from, std::shared_ptr<ZMKPlanNode> to) {
    auto o = Make<ZMKRoutePlanShareURLOption>();
    o->setFrom(from);
    o->setTo(to);
    return o;
  };
  // Empty name and snippet go out.
  ASSERT_TRUE(search->requestLocationShareURL(Make<ZMKLocationShareURLOption>()));
  ASSERT_TRUE(WaitCalls(1));
  EXPECT_EQ(rec->calls[0].method, "location share");
  EXPECT_EQ(rec->calls[0].code, ZMKSearchNoError);
  EXPECT_EQ(rec->calls[0].share->url(), peer_mapdata::PeerShortUrl(1));
  EXPECT_EQ(service.Log("cs")[0].params.at("t"), "");

  // A start without point or name.
  lines.clear();
  EXPECT_FALSE(search->requestRoutePlanShareURL(route(node({}, std::nullopt), node({39.9, 116.4}, std::nullopt))));
  EXPECT_EQ(lines, std::vector<std::string>{"起点不符"});
  // Even a refused route request sets the type, in contrast to the suggestion search; the step
  // with the late answer further down depends on this.
  EXPECT_EQ(search->searchType(), 12);
  lines.clear();
  // An empty name counts as no name for an end without a point, just as a missing one does for the
  // start.
  EXPECT_FALSE(search->requestRoutePlanShareURL(route(node({39.9, 116.4}, std::nullopt), node({}, std::string("")))));
  EXPECT_EQ(lines, std::vector<std::string>{"终点不符"});

  // A route: start at a point, end by name; an empty short URL gives 5.
  ASSERT_TRUE(search->requestRoutePlanShareURL(route(node({39.9, 116.4}, std::nullopt), node({}, std::string("B")))));
  ASSERT_TRUE(WaitCalls(2));
  EXPECT_EQ(rec->calls[1].method, "route share");
  EXPECT_EQ(rec->calls[1].share->url(), peer_mapdata::PeerShortUrl(0));
  const auto share = service.Log("/sdkproxy/lbs_iossdk/apimap/v1/s");
  ASSERT_EQ(share.size(), 1u);
  // The link travels as a parameter with further escaping inside it. Its beginning can be read as
  // logged, the city part after one decoding and the start's coordinates after two.
  const std::string link = share[0].params.at("url");
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(116.4, 39.9);
  const std::string sc = "&sc=131&ec=131&sn=";
  EXPECT_EQ(link.rfind("http://web.test/?newmap=1&s=nav", 0), 0u) << link;
  EXPECT_NE(peer_mapdata::PercentDecode(link).find(sc), std::string::npos);
  // The start point is written as planar whole numbers, cut in the same way as in reverse
  // geocoding.
  EXPECT_NE(peer_mapdata::PercentDecode(peer_mapdata::PercentDecode(link))
                .find("1$$$$" + std::to_string(CoordTruncInt32(mc.x)) + "," + std::to_string(CoordTruncInt32(mc.y))),
            std::string::npos);
  tools.SetRouteShortUrl("");
  // Latitude 0 with a real longitude is still a point; a node counts as having none when, as with
  // the {} nodes above, both are 0.
  ASSERT_TRUE(search->requestRoutePlanShareURL(route(node({0, 116.4}, std::nullopt), node({}, std::string("B")))));
  ASSERT_TRUE(WaitCalls(3));
  EXPECT_EQ(rec->calls[2].method, "route share");
  EXPECT_EQ(rec->calls[2].code, ZMKSearchNotFound);
  EXPECT_EQ(rec->calls[2].share, nullptr);

  // The latest kind reports: a point share answered after a refused route request.
  ASSERT_TRUE(search->requestLocationShareURL(Make<ZMKLocationShareURLOption>()));
  EXPECT_FALSE(search->requestRoutePlanShareURL(route(node({}, std::nullopt), node({}, std::nullopt))));
  ASSERT_TRUE(WaitCalls(4));
  // The location answer arrives under the route method because the refused request has already
  // changed the kind. The code still comes from the answer itself, hence no error.
  EXPECT_EQ(rec->calls[3].method, "route share");
  EXPECT_EQ(rec->calls[3].code, ZMKSearchNoError);

  // Not "success": 5 through the detail method.
  tools.SetShareState("fail");
  // Without a uid the detail request is refused, so the call total does not move.
  ASSERT_TRUE(search->requestPoiDetailShareURL(Make<ZMKPoiDetailShareURLOption>()) == false);
  auto detail = Make<ZMKPoiDetailShareURLOption>();
  detail->setUid(std::string("u&1"));
  ASSERT_TRUE(search->requestPoiDetailShareURL(detail));
  ASSERT_TRUE(WaitCalls(5));
  EXPECT_EQ(rec->calls[4].method, "detail share");
  EXPECT_EQ(rec->calls[4].code, ZMKSearchNotFound);
  tools.SetShareState("success");

  // A detail share while a GET is stalled at the peer.
  peer_mapdata::SearchScript stalled = Text({{"state", "success"}, {"url", "late"}});
  stalled.http.stall = true;
  service.Script("cs", stalled);
  const size_t before = service.Log("cs").size();
  ASSERT_TRUE(search->requestLocationShareURL(Make<ZMKLocationShareURLOption>()));
  // Waits until the peer has logged the location request, so that it is truly under way when the
  // detail request is made.
  ASSERT_TRUE(Await([&] { return service.Log("cs").size() == before + 1; }));
  ASSERT_TRUE(search->requestPoiDetailShareURL(detail));
  // The stalled reply cannot produce this sixth call, so it must come from the detail request,
  // which did not have to wait for the one before it.
  ASSERT_TRUE(WaitCalls(6));
  EXPECT_EQ(rec->calls[5].method, "detail share");
  EXPECT_EQ(rec->calls[5].code, ZMKSearchNoError);
  ASSERT_NE(rec->calls[5].share, nullptr);
}

// ---- engine errors, one table ----

TEST_F(CommonToolObjectsTest, Errors) {
  // The values serve as indexes into codes and as the number in the trace, so their order has to
  // match the three columns of each row.
  enum Failure { kClosed, kLate, kStatus2 };
  struct Row {
    const char* name;
    // The script arrives with the failure already set. The lambdas take it by value, add a good
    // answer text and register it, so the outcome depends on the failure and not on bad data.
    std::function<void(const peer_mapdata::SearchScript&)> script;
    std::function<bool()> request;
    const char* method;
    ZMKSearchResultCode codes[3];  // closed port, late, "status" 2
  };
  std::shared_ptr<ZMKGeoCodeSearch> geo;
  std::shared_ptr<ZMKSuggestionSearch> sug;
  std::shared_ptr<ZMKDistrictSearch> district;
  std::shared_ptr<ZMKShareURLSearch> share;
  // Builds new objects after the hosts have been changed. The row lambdas hold these pointers by
  // reference, so they can be written while the pointers are still null and use the current
  // objects when they run.
  auto makeAll = [&] {
    geo = New<ZMKGeoCodeSearch>();
    sug = New<ZMKSuggestionSearch>();
    district = New<ZMKDistrictSearch>();
    share = New<ZMKShareURLSearch>();
  };
  const json gc = kGeocode;
  const json rgc = {{"result", {{"error", 0}}},
                    {"content", {{"address", "a"}, {"point", {{"x", "1"}, {"y", "2"}}}, {"surround_poi", json::array()}}}};
  const json shareOk = {{"state", "success"}, {"url", "u"}};
  // A closed port and a late reply are told apart for each kind except suggestion, which reports
  // not found for both. Status 2 turns a good answer into not found only where that status is
  // read; the other kinds go by the text and succeed.
  const Row rows[] = {
      {"geocoding",
       [&](peer_mapdata::SearchScript s) {
         s.text = gc.dump();
         service.Script("gc", s);
       },
       [&] {
         // The city is left as the fresh option has it. The request is accepted, so that city is
         // not none, which Geocoding shows to be refused.
         auto o = Make<ZMKGeoCodeSearchOption>();
         o->setAddress(std::string("a"));
         return geo->geoCode(o);
       },
       "geo", {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNotFound}},
      // The reverse geocoding answer is read whatever its "status".
      {"reverse geocoding",
       [&](peer_mapdata::SearchScript s) {
         s.text = rgc.dump();
         service.Script("rgc", s);
       },
       [&] { return geo->reverseGeoCode(Make<ZMKReverseGeoCodeOption>()); }, "reverse",
       {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNoError}},
      {"suggestion",
       [&](peer_mapdata::SearchScript s) {
         // An object without names, so not found is also the right outcome when the reply does
         // arrive.
         s.text = "{}";
         service.ScriptPath("/su", s);
       },
       [&] {
         auto o = Make<ZMKSuggestionSearchOption>();
         o->setKeyword(std::string("k"));
         return sug->suggestionSearch(o);
       },
       "suggestion", {ZMKSearchNotFound, ZMKSearchNotFound, ZMKSearchNotFound}},
      {"district",
       [&](peer_mapdata::SearchScript s) {
         s.text = peer_mapdata::DistrictAnswerJson(peer_mapdata::PeerDistricts()[1]).dump();
         service.Script("con", s);
       },
       [&] {
         auto o = Make<ZMKDistrictSearchOption>();
         o->setCity(std::string("北京"));
         return district->districtSearch(o);
       },
       "district", {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNotFound}},
      // Only the route share's "status" is read by the search control.
      {"detail share",
       [&](peer_mapdata::SearchScript s) {
         s.text = shareOk.dump();
         service.ScriptPath("/short", s);
       },
       [&] {
         auto o = Make<ZMKPoiDetailShareURLOption>();
         o->setUid(std::string("u"));
         return share->requestPoiDetailShareURL(o);
       },
       "detail share", {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNoError}},
      {"location share",
       [&](peer_mapdata::SearchScript s) {
         s.text = shareOk.dump();
         service.Script("cs", s);
       },
       [&] { return share->requestLocationShareURL(Make<ZMKLocationShareURLOption>()); }, "location share",
       {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNoError}},
      {"route share",
       [&](peer_mapdata::SearchScript s) {
         // The route share has an answer form of its own, with "status_sdk" and "shorturl" in
         // place of the "state" and "url" used by the other two.
         s.text = json({{"status_sdk", 0}, {"shorturl", "u"}}).dump();
         service.ScriptPath("/sdkproxy/lbs_iossdk/apimap/v1/s", s);
       },
       [&] {
         auto o = Make<ZMKRoutePlanShareURLOption>();
         auto n = std::make_shared<ZMKPlanNode>();
         n->setPt(ZMKCoordinate{39.9, 116.4});
         o->setFrom(n);
         // One node serves as both ends; the check looks for a point or a name at each and does
         // not mind that they are equal.
         o->setTo(n);
         return share->requestRoutePlanShareURL(o);
       },
       "route share", {ZMKSearchNetworkError, ZMKSearchNetworkTimeout, ZMKSearchNotFound}},
  };
  // The failure is the outer loop because the hosts and the search objects are set up once for
  // each kind and then shared by all rows.
  for (int failure : {kClosed, kLate, kStatus2}) {
    Hosts(failure == kClosed ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                             : peer.Root());
    makeAll();
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " / failure " + std::to_string(failure));
      peer_mapdata::SearchScript s;
      // The reply is held back for 30 seconds of delay, long enough for the request to time out
      // first.
      if (failure == kLate) s.http.delayMs = 30000;
      // The comma keeps both assignments under the if.
      if (failure == kStatus2) s.status = 2, s.statusTimes = 1;
      // Called after the failure has been filled in, since the row's function copies the script
      // and registers it at once.
      r.script(s);
      rec->calls.clear();
      ASSERT_TRUE(r.request());
      // Steps of 200 let the clock run on until the late reply times out. The default step stops
      // after 300 ms and would leave that row waiting.
      ASSERT_TRUE(WaitCalls(1, 200));
      // One call for each request, even on failure: a time-out must not be followed by a second
      // report.
      ASSERT_EQ(rec->calls.size(), 1u);
      EXPECT_EQ(rec->calls[0].method, r.method);
      EXPECT_EQ(rec->calls[0].code, r.codes[failure]);
    }
  }
}

}  // namespace
}  // namespace commontoolobjectstest
