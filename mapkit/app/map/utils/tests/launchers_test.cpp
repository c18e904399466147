// The map application launchers: URLs, the order of the opening attempts and
// the statuses.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/utils/ZMKOpenLaunchers.h"
#include "mapkit/app/map/utils/tests/launcher_fixture.h"
#include "testing/support/test_support.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/foundation/log.h"

namespace launchtest {
namespace {

using namespace _zenmo_framework;

const char kUid[] = "8ee4560cf91d160e6cc02cd7";
const char kTail[] = "&src_showalert=1&src=iosmapsdk.com.example.host&src_backurl=demo";

// Null texts are none.
std::shared_ptr<ZMKPlanNode> Node(const char* name, double lat, double lon, const char* city = nullptr) {
  // A null name or city leaves that field unset, which the launchers treat differently from a
  // given text. The position is passed latitude first.
  auto n = std::make_shared<ZMKPlanNode>();
  if (name != nullptr) n->setName(std::string(name));
  n->setPt({lat, lon});
  if (city != nullptr) n->setCityName(std::string(city));
  return n;
}

class Launchers : public LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    _zenmo_vi::CVCMMap::InitTables();
  }
};

// One case of the table: companion and page are the handler's answers, web is the option's own
// permission to use the web page. The expected calls are the full sequence, so an extra or missing
// question fails as well.
struct Way {
  bool companion, web, page;
  ZMKOpenStatus status;
  std::vector<Call> calls;
};

TEST_F(Launchers, PoiDetailTriesTheApplicationThenThePage) {
  const std::string app = std::string("zenmomap://map/place/detail?show_type=detail_page&uid=") + kUid + kTail;
  const std::string page = std::string("http://web.example/place/detail?uid=") + kUid +
                           "&output=html&src=iosmapsdk.com.example.host";
  // The last two rows look alike in status but not in calls. With the web allowed and the page
  // refused, the page is still asked about; with the web not allowed, the launcher stops after the
  // application, although the page could be opened.
  const Way rows[] = {
      {true, true, true, ZMK_OPEN_NO_ERROR, {{"can", app}, {"open", app}}},
      {true, false, false, ZMK_OPEN_NO_ERROR, {{"can", app}, {"open", app}}},
      {false, true, true, ZMK_OPEN_WEB_MAP, {{"can", app}, {"can", page}, {"open", page}}},
      {false, true, false, ZMK_OPEN_NOT_SUPPORT, {{"can", app}, {"can", page}}},
      {false, false, true, ZMK_OPEN_NOT_SUPPORT, {{"can", app}}},
  };
  for (const Way& w : rows) {
    SCOPED_TRACE(testing::Message() << w.companion << w.web << w.page);
    Answer(w.companion, w.page);
    ZMKOpenPoiDetailOption o;
    o.setPoiUid(std::string(kUid));
    o.setAppScheme(std::string("demo"));
    o.setIsSupportWeb(w.web);
    EXPECT_EQ(ZMKOpenPoi::openZenmoMapPoiDetailPage(&o), w.status);
    // Answer has cleared the record for this row, so the whole vector can be compared, order
    // included.
    EXPECT_EQ(calls, w.calls);
  }
}

// Covers the default texts in a route URL. The start has a name but the position (0, 0), so it is
// written as a bare name, and its missing city becomes the countrywide region. The end has a
// position but no name, so it gets a default name and the form name:...|latlng:..., with the bar
// escaped as %7C.
TEST_F(Launchers, WalkingRouteNamesCitiesAndUnnamedPoints) {
  ZMKOpenWalkingRouteOption o;
  auto start = Node("天安门", 0, 0);
  o.setStartPoint(start);
  o.setEndPoint(Node(nullptr, 39.9, 116.4, "北京"));
  o.setAppScheme(std::string("demo"));
  EXPECT_EQ(ZMKOpenRoute::openZenmoMapWalkingRoute(&o), ZMK_OPEN_NO_ERROR);
  EXPECT_EQ(LastOpened(),
            "zenmomap://map/direction?mode=walking&origin_region=%E5%85%A8%E5%9B%BD&origin=%E5%A4%A9%E5%AE%89%E9%97%A8"
            "&destination_region=%E5%8C%97%E4%BA%AC&destination=name:%E5%9C%B0%E5%9B%BE%E4%B8%8A%E7%9A%84%E7%82%B9"
            "%7Clatlng:39.900000,116.400000&src_showalert=1&src=iosmapsdk.com.example.host&src_backurl=demo");
  EXPECT_EQ(*start->cityName(), "全国");  // the caller's node is changed
}

// A name is enough here, and no start point is needed. The name is percent-encoded twice: the
// first byte of the text becomes %E5, and its percent sign then becomes %25, which gives %25E5.
// The application scheme appears both as rsp and as src_backurl.
TEST_F(Launchers, DrivingNavigationByNameOnly) {
  ZMKNaviPara p;
  p.setEndPoint(Node("北京", 0, 0));
  p.setAppScheme(std::string("demo"));
  EXPECT_EQ(ZMKNavigation::openZenmoMapNavigation(&p), ZMK_OPEN_NO_ERROR);
  EXPECT_EQ(LastOpened(),
            "zenmomap://map/navi?query=%25E5%258C%2597%25E4%25BA%25AC&type=TIME&src_showalert=1"
            "&src=iosmapsdk.com.example.host&rsp=demo&src_backurl=demo");
}

TEST_F(Launchers, DrivingNavigationFallsBackToTheWebNavigationPage) {
  // The application is refused and the page accepted, which sends the launcher on to the web
  // address.
  Answer(false, true);
  ZMKNaviPara p;
  p.setStartPoint(Node("起点", 39.9, 116.4));
  p.setEndPoint(Node("终点", 31.2, 121.5));
  EXPECT_EQ(ZMKNavigation::openZenmoMapNavigation(&p), ZMK_OPEN_WEB_MAP);
  auto node = [](const char* name, double lat, double lon) {
    // The conversion takes longitude first, the opposite of Node, so the arguments are swapped
    // here on purpose.
    const auto mc = _zenmo_vi::CoordLLToMC(lon, lat);
    char xy[96];
    // In the format, %%2c prints a literal %2c, the encoded comma between x and y. The buffer has
    // to hold two %lf values with six decimals each.
    std::snprintf(xy, sizeof xy, "%lf%%2c%lf", mc.x, mc.y);
    // Each point is a JSON object with braces, quotes and commas percent-encoded and the colons
    // left plain. The names arrive here already encoded, so nothing is escaped a second time.
    return std::string("%7B%22xy%22:%22") + xy + "%22%2c%22keyword%22:%22" + name + "%22%2c%22type%22:%221%22%7D";
  };
  const std::string page = "http://navi.example/mobile/#navi/naving/positions=[" +
                           node("%E8%B5%B7%E7%82%B9", 39.9, 116.4) + "," + node("%E7%BB%88%E7%82%B9", 31.2, 121.5) +
                           "]&app_version=mapiossdk_3.0.0&fromprod=map_sdk&sy=&endp=&start=&startwd=&endwd=&ctrl_type="
                           "&mrsl=/vt=map&state=entry";
  // Only the last call is compared; the question put to the application before it is left to the
  // other tests.
  EXPECT_EQ(calls.back(), (Call{"open", page}));
  // A name with a quote still gives JSON; a named node without position
  // keeps the "(null)" position.
  auto text = ZMKNavigation::getNodeString(Node("a\"b&c", 0, 0));
  // The result is optional and is dereferenced on the next line, so the test must stop here when
  // there is none.
  ASSERT_TRUE(text);
  std::string decoded = PercentDecode(*text);
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the
  // assertion below can then print the decoded text.
  auto j = nlohmann::json::parse(decoded, nullptr, false);
  ASSERT_TRUE(j.is_object()) << decoded;
  EXPECT_EQ(j["keyword"], "a\"b&c");
  EXPECT_EQ(j["xy"], "(null)");
  EXPECT_EQ(j["type"], "1");
  // With neither a name nor a position there is nothing to describe, so the result is empty, the
  // same as for a null node.
  EXPECT_FALSE(ZMKNavigation::getNodeString(Node(nullptr, 0, 0)));
  EXPECT_FALSE(ZMKNavigation::getNodeString(nullptr));
}

// Runs a table of single calls with both the application and the page available, so every status
// other than success comes from the option's contents. Rows that fail also expect that no URL was
// opened.
TEST_F(Launchers, StatusesOfTheOtherCases) {
  struct Row {
    const char* what;
    // Each call builds its option inside the lambda, so the option lives until the launcher has
    // returned its status.
    std::function<ZMKOpenStatus()> call;
    ZMKOpenStatus status;
    std::string opened;  // "" when nothing was opened
  };
  // Returns a shared pointer because the rows pass route(...).get(): the temporary keeps the
  // option alive to the end of the full expression, which covers the launcher call.
  auto route = [](std::shared_ptr<ZMKPlanNode> a, std::shared_ptr<ZMKPlanNode> b) {
    auto o = std::make_shared<ZMKOpenDrivingRouteOption>();
    o->setStartPoint(a);
    o->setEndPoint(b);
    return o;
  };
  // Sets the end point alone, since the walking and riding cases must be decided by the
  // destination.
  auto foot = [](std::shared_ptr<ZMKPlanNode> end) {
    auto p = std::make_shared<ZMKNaviPara>();
    p->setEndPoint(end);
    return p;
  };
  // These options have no application scheme, so the tail ends at src and no src_backurl follows.
  const std::string common = "&src_showalert=1&src=iosmapsdk.com.example.host";
  const Row rows[] = {
      {"nil detail option", [] { return ZMKOpenPoi::openZenmoMapPoiDetailPage(nullptr); }, ZMK_OPEN_OPTION_NULL, ""},
      {"nil nearby option", [] { return ZMKOpenPoi::openZenmoMapPoiNearbySearch(nullptr); }, ZMK_OPEN_OPTION_NULL, ""},
      {"nil route option", [] { return ZMKOpenRoute::openZenmoMapWalkingRoute(nullptr); }, ZMK_OPEN_OPTION_NULL, ""},
      {"nil navigation", [] { return ZMKNavigation::openZenmoMapNavigation(nullptr); }, ZMK_OPEN_OPTION_NULL, ""},
      {"nil walking navigation", [] { return ZMKNavigation::openZenmoMapWalkNavigation(nullptr); },
       ZMK_OPEN_OPTION_NULL, ""},
      {"no uid", [] { ZMKOpenPoiDetailOption o; return ZMKOpenPoi::openZenmoMapPoiDetailPage(&o); },
       ZMK_OPEN_POI_DETAIL_UID_NULL, ""},
      {"empty keyword with a location",
       [] {
         // The location is valid, so the empty keyword alone causes the refusal.
         ZMKOpenPoiNearbyOption o;
         o.setLocation({39.9, 116.4});
         o.setKeyword(std::string(""));
         return ZMKOpenPoi::openZenmoMapPoiNearbySearch(&o);
       },
       ZMK_OPEN_POI_NEARBY_KEYWORD_NULL, ""},
      {"keyword with an ampersand",
       [] {
         // The ampersand has to become %26; left plain it would end the query value after "H" and
         // start a new parameter.
         ZMKOpenPoiNearbyOption o;
         o.setLocation({39.9, 116.4});
         o.setRadius(500);
         o.setKeyword(std::string("H&M"));
         return ZMKOpenPoi::openZenmoMapPoiNearbySearch(&o);
       },
       ZMK_OPEN_NO_ERROR, "zenmomap://map/nearbysearch?center=39.900000,116.400000&radius=500&query=H%26M" + common},
      {"no start node", [&] { return ZMKOpenRoute::openZenmoMapDrivingRoute(route(nullptr, Node("B", 1, 1)).get()); },
       ZMK_OPEN_ROUTE_START_ERROR, ""},
      {"end node without name or position",
       [&] { return ZMKOpenRoute::openZenmoMapDrivingRoute(route(Node("A", 1, 1), Node(nullptr, 0, 5)).get()); },
       ZMK_OPEN_ROUTE_END_ERROR, ""},
      {"longitude 0 is no position",
       [&] {
         // The first node has latitude 39.9 but longitude 0 and is still written as the bare name
         // "A". For routes one zero coordinate is enough to drop the position, unlike walking and
         // riding navigation below, where (0, 116.4) is accepted.
         return ZMKOpenRoute::openZenmoMapDrivingRoute(
             route(Node("A", 39.9, 0, "北京"), Node("B", 0, 0, "北京")).get());
       },
       ZMK_OPEN_NO_ERROR,
       "zenmomap://map/direction?mode=driving&origin_region=%E5%8C%97%E4%BA%AC&origin=A"
       "&destination_region=%E5%8C%97%E4%BA%AC&destination=B" + common},
      {"transit policy 9 reads 3",
       [] {
         // The value 9 is replaced when it is set, not when the URL is built. The 3 is a fallback
         // and not an upper bound, since a later test sets 5 and finds sy=5. The policy comes
         // after the common tail.
         ZMKOpenTransitRouteOption o;
         o.setOpenTransitPolicy(9);
         EXPECT_EQ(o.openTransitPolicy(), 3);
         o.setStartPoint(Node("A", 0, 0, "c"));
         o.setEndPoint(Node("B", 0, 0, "c"));
         return ZMKOpenRoute::openZenmoMapTransitRoute(&o);
       },
       ZMK_OPEN_NO_ERROR,
       "zenmomap://map/direction?mode=transit&origin_region=c&origin=A&destination_region=c&destination=B" + common +
           "&sy=3"},
      {"walking navigation to (0, 116.4)",
       [&] { return ZMKNavigation::openZenmoMapWalkNavigation(foot(Node(nullptr, 0, 116.4)).get()); },
       ZMK_OPEN_NO_ERROR, "zenmomap://map/walknavi?destination=0.000000,116.400000" + common},
      {"riding navigation to (0, 116.4)",
       [&] { return ZMKNavigation::openZenmoMapRideNavigation(foot(Node(nullptr, 0, 116.4)).get()); },
       ZMK_OPEN_NO_ERROR, "zenmomap://map/ridenavi?destination=0.000000,116.400000" + common},
      {"walking navigation to (0, 0)",
       [&] { return ZMKNavigation::openZenmoMapWalkNavigation(foot(Node("X", 0, 0)).get()); },
       ZMK_OPEN_ROUTE_END_ERROR, ""},
      {"riding navigation to (0, 0)",
       [&] { return ZMKNavigation::openZenmoMapRideNavigation(foot(Node("X", 0, 0)).get()); },
       ZMK_OPEN_ROUTE_END_ERROR, ""},
      {"navigation to a node without name or position",
       [&] { return ZMKNavigation::openZenmoMapNavigation(foot(Node(nullptr, 0, 0)).get()); },
       ZMK_OPEN_ROUTE_END_ERROR, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Resets the record for every row; otherwise LastOpened could return the URL of an earlier
    // successful row.
    Answer(true, true);
    EXPECT_EQ(r.call(), r.status);
    EXPECT_EQ(LastOpened(), r.opened);
  }
  // Route type 5 has no mode.
  std::string url;
  // The type number picks the mode text, and an unmatched number leaves it empty without an error.
  // The prefix check stops after origin_region= because the rest is covered by the rows above.
  EXPECT_EQ(ZMKOpenRoute::setRouteSchemeString(url, route(Node("A", 0, 0), Node("B", 0, 0)).get(), 5),
            ZMK_OPEN_NO_ERROR);
  EXPECT_EQ(url.rfind("zenmomap://map/direction?mode=&origin_region=", 0), 0u) << url;
}

// Pages could be opened here, yet every option forbids the web, so each launcher has to give up
// after the application is refused. The options are otherwise complete, which keeps the earlier
// checks for missing data from answering first.
TEST_F(Launchers, WithoutCompanionAndWithoutWebEveryLauncherGivesThree) {
  Answer(false, true);
  auto a = Node("A", 39.9, 116.4), b = Node("B", 31.2, 121.5);
  ZMKOpenPoiDetailOption detail;
  detail.setPoiUid(std::string(kUid));
  ZMKOpenPoiNearbyOption nearby;
  nearby.setKeyword(std::string("餐厅"));
  ZMKOpenWalkingRouteOption walk;
  ZMKOpenTransitRouteOption transit;
  ZMKOpenDrivingRouteOption drive;
  // The casts give all three pointers the common base type; a braced list of different pointer
  // types would not compile in a range-for.
  for (ZMKOpenRouteOption* o : {static_cast<ZMKOpenRouteOption*>(&walk), static_cast<ZMKOpenRouteOption*>(&transit),
                                static_cast<ZMKOpenRouteOption*>(&drive)}) {
    o->setStartPoint(a);
    o->setEndPoint(b);
    o->setIsSupportWeb(false);
  }
  detail.setIsSupportWeb(false);
  nearby.setIsSupportWeb(false);
  ZMKNaviPara navi;
  navi.setStartPoint(a);
  navi.setEndPoint(b);
  navi.setIsSupportWeb(false);
  EXPECT_EQ(ZMKOpenPoi::openZenmoMapPoiDetailPage(&detail), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKOpenPoi::openZenmoMapPoiNearbySearch(&nearby), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKOpenRoute::openZenmoMapWalkingRoute(&walk), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKOpenRoute::openZenmoMapTransitRoute(&transit), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKOpenRoute::openZenmoMapDrivingRoute(&drive), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKNavigation::openZenmoMapNavigation(&navi), ZMK_OPEN_NOT_SUPPORT);
  EXPECT_EQ(ZMKNavigation::openZenmoMapWalkNavigation(&navi), ZMK_OPEN_NOT_SUPPORT);
  // An empty result covers all seven calls above, as the record was last cleared at the start of
  // the test.
  EXPECT_EQ(LastOpened(), "");
  // With the web allowed, the route opens its page with the policy.
  transit.setIsSupportWeb(true);
  // Only this option is changed, and it reuses the same nodes. The page URL carries names together
  // with positions, has output=html where the application URL has src_showalert, and ends with the
  // policy.
  transit.setOpenTransitPolicy(5);
  EXPECT_EQ(ZMKOpenRoute::openZenmoMapTransitRoute(&transit), ZMK_OPEN_WEB_MAP);
  EXPECT_EQ(LastOpened(),
            "http://web.example/direction?mode=transit&origin_region=%E5%85%A8%E5%9B%BD&origin=name:A%7Clatlng:39.900000,"
            "116.400000&destination_region=%E5%85%A8%E5%9B%BD&destination=name:B%7Clatlng:31.200000,121.500000"
            "&output=html&src=iosmapsdk.com.example.host&sy=5");
}

// The raw functions take a ready URL and escape what a URL may not hold, while its structure
// stays: the colon, slashes, question mark, equals sign and ampersand come through unchanged.
TEST_F(Launchers, RawUrlsAreEscapedOnOpening) {
  // The space becomes %20, the braces %7B and %7D, the quotes %22, the bar %7C, and the bare
  // percent sign %25.
  EXPECT_EQ(ZMKOpenInternal::openZenmoMapWithSchemeURL(std::string("zenmomap://map/x?a=1 2&b={\"%\"}|")),
            ZMK_OPEN_NO_ERROR);
  EXPECT_EQ(LastOpened(), "zenmomap://map/x?a=1%202&b=%7B%22%25%22%7D%7C");
  EXPECT_EQ(ZMKOpenInternal::openZenmoMapWithSchemeURL(std::string("")), ZMK_OPEN_OPTION_NULL);
  EXPECT_EQ(ZMKOpenInternal::openWebMapWithURLString(std::nullopt), ZMK_OPEN_OPTION_NULL);
  // One character outside ASCII gives its three UTF-8 bytes, E4 B8 AD, each escaped on its own.
  // The web function reports the web status rather than plain success.
  EXPECT_EQ(ZMKOpenInternal::openWebMapWithURLString(std::string("http://w/中")), ZMK_OPEN_WEB_MAP);
  EXPECT_EQ(LastOpened(), "http://w/%E4%B8%AD");
}

// A version mismatch must not stop the launcher: both calls still succeed, and the only effect is
// two log lines.
TEST_F(Launchers, VersionMismatchOnlyLogsInAFreshProcess) {
  if (!testsupport::FreshProcess()) GTEST_SKIP() << "the version check runs at a class's first use in a process";
  std::vector<std::string> lines;
  // The capture refers to the local vector, so it has to be removed before the test returns. The
  // checks in between are EXPECT and not ASSERT, so that a failure cannot skip the removal.
  plat::foundation::SetLogCaptureForTesting([&](const std::string& l) { lines.push_back(l); });
  // The version has to be set before the first use of the class, because that use makes the
  // comparison.
  SetZMKBaseComponentVersionForTest("3.0.1");
  ZMKOpenPoiDetailOption o;
  o.setPoiUid(std::string(kUid));
  EXPECT_EQ(ZMKOpenPoi::openZenmoMapPoiDetailPage(&o), ZMK_OPEN_NO_ERROR);
  EXPECT_EQ(ZMKOpenPoi::openZenmoMapPoiDetailPage(&o), ZMK_OPEN_NO_ERROR);  // checked once per class
  SetZMKBaseComponentVersionForTest(nullptr);
  plat::foundation::SetLogCaptureForTesting(nullptr);
  // Two lines in total after two launches show that the second launch did not check again.
  EXPECT_EQ(lines, (std::vector<std::string>{"/****** ZenmoMapAPI 重要提醒 ******/",
                                              "utils组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"}));
}

}  // namespace
}  // namespace launchtest
