/*
 * Checks the request URLs that CSearchUrl builds, down to parameter order, encoding and number
 * clamping. The fixture puts device settings and a test host in place, starts the common cache,
 * takes the common parameter text F and then creates the builder, so expected strings and built
 * ones draw on the same settings. GoldenUrls compares whole URLs, BuilderRules runs a table of
 * accepted and refused calls, and SharedParts covers the free helpers for bounds, location and
 * strategy codes. Expected signatures come from GetSign, and signed queries also go through the
 * peer's CheckSignedQuery.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchUrl.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
using searchtest::U8;
using searchtest::W;

namespace searchurltest {
namespace {

// Starts with the host that SetUp stores under mapkit.host.search_api, so the two must change
// together.
const std::string M = "http://api.test/sdkproxy/lbs_iossdk/phpui2/v1/";

// EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
// void.
std::string Sign(const std::string& query) {
  CVString s;
  EXPECT_EQ(_zenmo_vi::CVUrlUtility::GetSign(W(query), s, CVString()), 1);
  return U8(s);
}

// An empty keyword leaves the key out of the bundle altogether, which is how the riding case gets
// a kind 2 node without a keyword. x and y are set in either case.
CVBundle Node(int type, const std::string& keyword, double x = 0, double y = 0) {
  CVBundle b;
  b.SetInt("type", type);
  if (!keyword.empty()) b.SetString("keyword", W(keyword));
  b.SetDouble("x", x);
  b.SetDouble("y", y);
  return b;
}

// The corners go in unchecked, so a test can hand over fractions, huge values or NaN and see what
// the builders make of them.
CVBundle Bound(int level, double llx, double lly, double rux, double ruy) {
  CVBundle b;
  b.SetInt("level", level);
  b.SetDouble("ll_x", llx);
  b.SetDouble("ll_y", lly);
  b.SetDouble("ru_x", rux);
  b.SetDouble("ru_y", ruy);
  return b;
}

class SearchUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svcfixture::SetDeviceSettings();
    plat::settings::Set("mapkit.host.search_api", "http://api.test/");
    cache = svcfixture::StartCommonMemCache();
    // A failed ASSERT here skips the test body but not TearDown, hence the null check on cache
    // there.
    ASSERT_NE(cache, nullptr);
    // F is appended straight after the last parameter, so it brings its own leading '&'.
    F = svcfixture::FullEncodedForm();
    url = std::make_unique<CSearchUrl>();
  }
  void TearDown() override {
    // The builder goes before the cache is released, the reverse of the order in SetUp.
    url.reset();
    if (cache) cache->Release();
  }

  // root + "?" + query + F, signed.
  std::string SignedUrl(const std::string& root, const std::string& query) {
    // The signature covers the query and F, but not the root, the '?' or the sign parameter
    // itself.
    return root + "?" + query + F + "&sign=" + Sign(query + F);
  }

  testsupport::VirtualTime time;
  IVCommonMemCacheInterface* cache = nullptr;
  std::string F;
  std::unique_ptr<CSearchUrl> url;
};

TEST_F(SearchUrlTest, GoldenUrls) {
  CVString out;
  const CVString city("131");
  // Strategy 6 gives sy=4 and is the one that adds the f list. A kind 2 node is sent with its
  // keyword, a kind 1 node with its point cut to whole numbers: (12.7, 3.2) becomes "12,3".
  ASSERT_EQ(url->BuildBusUrl(out, 6, Node(2, "A"), Node(1, "", 12.7, 3.2), &city, nullptr, nullptr), 1);
  EXPECT_EQ(U8(out), SignedUrl(M, "qt=bus&sy=4&ie=utf-8&lrn=20&version=3&rp_format=json&rp_filter=mobile&ic_info=2"
                                  "&sn=%7B%22type%22%3A2%2C%22keyword%22%3A%22A%22%7D"
                                  "&en=%7B%22type%22%3A1%2C%22xy%22%3A%2212%2C3%22%7D&c=131"
                                  "&f=%5B0%2C2%2C4%2C7%2C5%2C8%2C9%2C10%2C11%5D"));

  ASSERT_EQ(url->BuildCitySearchUrl(out, W("咖啡"), &city, nullptr, 0, 10, nullptr), 1);
  EXPECT_EQ(U8(out), SignedUrl(M, "qt=con&rp_format=json&rp_filter=mobile&addr_identify=1&c=131&ie=utf-8&pn=0&rn=10"
                                  "&wd=%E5%92%96%E5%95%A1"));

  CVBundle ext, loc;
  ext.SetString("center_rank", "2");
  loc.SetDouble("loc_x", 0);
  loc.SetDouble("loc_y", 5);
  // The two corners appear twice, as ar and as b, with l=12 although no map bound is given. The 1
  // before the extras asks for pl_sort_type=distance. A location with x 0 is still sent, after the
  // extras.
  ASSERT_EQ(url->BuildNearbySearchUrl(out, W("咖啡"), {-5, 0}, {4, 10}, nullptr, &loc, 0, 10, 1, &ext), 1);
  EXPECT_EQ(U8(out), SignedUrl(M, "qt=bd2&rp_format=json&rp_filter=mobile&ie=utf-8&pn=0&rn=10&wd=%E5%92%96%E5%95%A1"
                                  "&pl_sort_type=distance&ar=%28-5%2C0%3B4%2C10%29&l=12&b=%28-5%2C0%3B4%2C10%29"
                                  "&center_rank=2&loc=%280%2C5%29"));
  // Equality above rests on GetSign, so the finished query is also put to the peer's check, which
  // takes the part after the '?'.
  const std::string u = U8(out);
  EXPECT_TRUE(peer_mapdata::CheckSignedQuery(u.substr(u.find('?') + 1)));
}

// One row of the BuilderRules table: build makes a single builder call, and check looks at the
// resulting URL as UTF-8.
struct UrlCase {
  const char* name;
  std::function<int(const CSearchUrl&, CVString&)> build;
  std::function<void(const std::string&)> check;  // null: the builder answers 0
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The rows capture these locals by reference, so the locals have to stay in scope until the loop
// at the end has run.
TEST_F(SearchUrlTest, BuilderRules) {
  const CVBundle a = Node(2, "A"), b = Node(2, "B"), bad = Node(3, "C");
  CVBundle traffic;
  traffic.SetInt("traffic", 1);
  // A negative number, to see that it is written with its sign.
  traffic.SetInt("tick", -807049216);
  CVBundle routeExt;
  // The transit builder drops this empty value, while city search sends it as "empty=".
  routeExt.SetString("empty", "");
  // '&' and '=' sit in both key and value; left unencoded they would split into extra parameters.
  routeExt.SetString("k&x=1", "v&y=2");
  CVArray<CVBundle> twoWays;
  twoWays.Add(Node(2, "W1"));
  twoWays.Add(Node(1, "", 1.5, 2.5));
  // The first point is good and the second is not, so a builder that stops checking after the
  // first would be caught.
  CVArray<CVBundle> badWays;
  badWays.Add(Node(2, "W1"));
  badWays.Add(bad);
  // Each corner tests another rule: -5.99 is cut to -5, 1e12 is held at 21474836 (2147483647 /
  // 100, cut), 4 passes unchanged and NaN becomes 0.
  const CVBundle bound = Bound(12, -5.99, 1e12, 4, std::nan(""));
  // A city that is given but empty counts as no city, so the map bound is sent.
  const CVString city("131"), empty;
  const std::vector<UrlCase> cases = {
      {"transit 3: sy 0, no f", [&](auto& u, auto& o) { return u.BuildBusUrl(o, 3, a, b, nullptr, nullptr, nullptr); },
       [](const std::string& s) { EXPECT_TRUE(Has(s, "qt=bus&sy=0&") && !Has(s, "&f=")); }},
      {"transit 4: sy 2", [&](auto& u, auto& o) { return u.BuildBusUrl(o, 4, a, b, nullptr, nullptr, nullptr); },
       [](const std::string& s) { EXPECT_TRUE(Has(s, "qt=bus&sy=2&") && !Has(s, "&f=")); }},
      {"transit 5: sy 3", [&](auto& u, auto& o) { return u.BuildBusUrl(o, 5, a, b, nullptr, nullptr, nullptr); },
       [](const std::string& s) { EXPECT_TRUE(Has(s, "qt=bus&sy=3&") && !Has(s, "&f=")); }},
      {"transit start of kind 3", [&](auto& u, auto& o) { return u.BuildBusUrl(o, 6, bad, b, nullptr, nullptr, nullptr); },
       nullptr},
      {"transit: empty extra skipped, keys and values encoded",
       [&](auto& u, auto& o) { return u.BuildBusUrl(o, 3, a, b, nullptr, nullptr, &routeExt); },
       [](const std::string& s) {
         EXPECT_FALSE(Has(s, "empty"));
         EXPECT_TRUE(Has(s, "&k%26x%3D1=v%26y%3D2&mb="));
       }},
      {"transit: map bound when no city, saturated, NaN 0",
       [&](auto& u, auto& o) { return u.BuildBusUrl(o, 3, a, b, &empty, &bound, nullptr); },
       [](const std::string& s) { EXPECT_TRUE(Has(s, "&l=12&b=%28-5%2C21474836%3B4%2C0%29&")); }},
      {"driving -1: sy 3", [&](auto& u, auto& o) {
         // Strategy -1 maps to sy=3, while 7, in the next row, falls back to sy=0.
         return u.BuildCarUrl(o, -1, a, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       [](const std::string& s) { EXPECT_TRUE(Has(s, "qt=cars&sy=3&")); }},
      {"driving 7: sy 0; traffic before F", [&](auto& u, auto& o) {
         return u.BuildCarUrl(o, 7, a, b, &city, nullptr, nullptr, nullptr, nullptr, &traffic, nullptr);
       },
       [&](const std::string& s) {
         EXPECT_TRUE(Has(s, "qt=cars&sy=0&"));
         // The traffic bundle follows the fixed parameters and comes directly before F. Its
         // "traffic" key goes out as route_traffic, and "tick" keeps its name.
         EXPECT_TRUE(Has(s, "&rp_filter=mobile&route_traffic=1&tick=-807049216" + F + "&sign="));
       }},
      {"driving: two way points, no wpc", [&](auto& u, auto& o) {
         return u.BuildCarUrl(o, 0, a, b, nullptr, nullptr, nullptr, nullptr, &twoWays, nullptr, nullptr);
       },
       [](const std::string& s) {
         // Way points are encoded twice: each JSON text by itself, then the list joined with '|'
         // as a whole. A '{' is "%7B" after the first pass and "%257B" after the second.
         const std::string one = U8(_zenmo_vi::CVCMMap::UrlEncode(W(R"({"type":2,"keyword":"W1"})")));
         const std::string two = U8(_zenmo_vi::CVCMMap::UrlEncode(W(R"({"type":1,"xy":"1,2"})")));
         EXPECT_TRUE(Has(s, "&wp=" + U8(_zenmo_vi::CVCMMap::UrlEncode(W(one + "|" + two))) + "&ie=utf-8"));
         EXPECT_FALSE(Has(s, "&wpc="));
       }},
      {"driving: a way point of kind 3 refuses", [&](auto& u, auto& o) {
         return u.BuildCarUrl(o, 0, a, b, nullptr, nullptr, nullptr, nullptr, &badWays, nullptr, nullptr);
       },
       nullptr},
      {"walking: city, sc, ec, then the fixed tail", [&](auto& u, auto& o) {
         const CVString sc("1"), ec("2");
         return u.BuildFootUrl(o, a, b, &city, &sc, &ec, nullptr, &routeExt);
       },
       [](const std::string& s) {
         EXPECT_TRUE(Has(s, "qt=walk2&sn="));
         // Here the extras stand before the fixed ie, lrn and version parameters, whereas the
         // driving builder puts its traffic values after the fixed ones.
         EXPECT_TRUE(Has(s, "&c=131&sc=1&ec=2&k%26x%3D1=v%26y%3D2&ie=utf-8&lrn=20&version=3"));
       }},
      {"riding (116.4, 39.9)", [&](auto& u, auto& o) {
         const CVString r = W("北京");
         return u.BuildBikeUrl(o, Node(1, "", 116.4, 39.9), Node(2, "天安门"), &r, nullptr);
       },
       [](const std::string& s) {
         // rfind with position 0 can match only at the start, so this is a prefix test.
         EXPECT_EQ(s.rfind("http://api.test/sdkproxy/lbs_iossdk/direction/v1?mode=riding&origin=", 0), 0u);
         // Riding swaps the pair to y,x and keeps six decimals: x 116.4, y 39.9 becomes
         // "39.900000,116.400000". The other builders here send x first and cut to whole numbers.
         EXPECT_TRUE(Has(s, "origin=39.900000%2C116.400000&destination=%E5%A4%A9%E5%AE%89%E9%97%A8"
                            "&origin_region=%E5%8C%97%E4%BA%AC&from=ios_map_sdk&output=json&mb="));
       }},
      {"riding kind 2 without keyword", [&](auto& u, auto& o) {
         return u.BuildBikeUrl(o, Node(2, ""), b, nullptr, nullptr);
       },
       nullptr},
      {"city search: city before map bound, empty values sent", [&](auto& u, auto& o) {
         // With both a city and a map bound given, city search sends both, the city first.
         const CVBundle mb = Bound(11, 1, 2, 3, 4);
         return u.BuildCitySearchUrl(o, "k", &city, &mb, 1, 5, &routeExt);
       },
       [](const std::string& s) {
         EXPECT_TRUE(Has(s, "&c=131&l=11&b=%281%2C2%3B3%2C4%29&ie=utf-8&pn=1&rn=5&wd=k"));
         EXPECT_TRUE(Has(s, "&empty=&"));
       }},
      {"city search count -1", [&](auto& u, auto& o) { return u.BuildCitySearchUrl(o, "k", &city, nullptr, 0, -1, nullptr); },
       nullptr},
      {"city search page -1", [&](auto& u, auto& o) { return u.BuildCitySearchUrl(o, "k", &city, nullptr, -1, 1, nullptr); },
       nullptr},
      {"nearby count -1", [&](auto& u, auto& o) {
         return u.BuildNearbySearchUrl(o, "k", {0, 0}, {1, 1}, nullptr, nullptr, 0, -1, 0, nullptr);
       },
       nullptr},
      {"nearby with a value holding &", [&](auto& u, auto& o) {
         CVBundle e;
         e.SetString("tag", "a&b=c");
         return u.BuildNearbySearchUrl(o, "k", {0, 0}, {1, 1}, nullptr, nullptr, 0, 1, 0, &e);
       },
       [](const std::string& s) {
         EXPECT_TRUE(Has(s, "&tag=a%26b%3Dc&"));
         // Sort argument 0 leaves the parameter out; the golden nearby URL passes 1 and gets
         // "distance".
         EXPECT_FALSE(Has(s, "pl_sort_type"));
       }},
      {"multi-key: plain rectangles, unsigned", [&](auto& u, auto& o) {
         return u.BuildMultiKeySearchUrl(o, W("咖啡"), 2, {-5.5, 0}, {4, 1e11}, 0, 10);
       },
       [&](const std::string& s) {
         // Brackets, commas and semicolons stay unencoded here, while wd is encoded. The corners
         // are held at 2147483647, not at the smaller limit used for map bounds: 1e11 becomes
         // 2147483647 and -5.5 becomes -5. Comparing the whole string also shows that no sign
         // follows F.
         EXPECT_EQ(s, M + "?qt=bda&ie=utf-8&pn=0&rn=10&oue=0&ar=(-5,0;4,2147483647)&b=(-5,0;4,2147483647)&l=12&wdn=2"
                          "&wd=%E5%92%96%E5%95%A1" + F);
       }},
      {"multi-key count -1", [&](auto& u, auto& o) { return u.BuildMultiKeySearchUrl(o, "k", 1, {0, 0}, {1, 1}, 0, -1); },
       nullptr},
      {"bounds: plain rectangles, unsigned", [&](auto& u, auto& o) {
         CVBundle e;
         e.SetString("x", "");
         return u.BuildBoundsSearchUrl(o, "k", {1, 2}, {3, 4}, nullptr, nullptr, 2, 3, &e);
       },
       [&](const std::string& s) {
         // The extra with an empty value is kept as "x=", directly before F.
         EXPECT_EQ(s, M + "?qt=bd&ie=utf-8&pn=2&rn=3&oue=0&ar=(1,2;3,4)&wd=k&b=(1,2;3,4)&l=12&x=" + F);
       }},
      {"bounds page -1", [&](auto& u, auto& o) {
         return u.BuildBoundsSearchUrl(o, "k", {1, 2}, {3, 4}, nullptr, nullptr, -1, 3, nullptr);
       },
       nullptr},
      {"indoor with floor", [&](auto& u, auto& o) {
         const CVString bid("b1"), wd = W("咖啡"), floor("F1");
         return u.BuildIndoorSearchUrl(o, &bid, &wd, 1, 20, &floor);
       },
       [&](const std::string& s) {
         // Page and count travel as current and pageSize here instead of pn and rn, and x and y
         // are sent as 0.
         const std::string q = "qt=indoor_s&x=0&y=0&current=1&pageSize=20&bid=b1&wd=%E5%92%96%E5%95%A1&floor=F1"
                               "&from=ios_map_sdk";
         EXPECT_EQ(s, SignedUrl("http://api.test/sdkproxy/lbs_iossdk/indoor/v1/", q));
       }},
      {"indoor without bid", [&](auto& u, auto& o) {
         const CVString wd("k");
         return u.BuildIndoorSearchUrl(o, nullptr, &wd, 1, 20, nullptr);
       },
       nullptr},
      {"indoor without wd", [&](auto& u, auto& o) {
         const CVString bid("b");
         return u.BuildIndoorSearchUrl(o, &bid, nullptr, 1, 20, nullptr);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known starting text shows whether a refusing builder leaves the output alone.
    CVString out("untouched");
    const int r = c.build(*url, out);
    if (!c.check) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(U8(out), "untouched");
      continue;
    }
    // A failed build ends the whole test here, since the checks below would otherwise read a URL
    // that was never built.
    ASSERT_EQ(r, 1);
    const std::string s = U8(out);
    c.check(s);
    // The multi-key and bounds URLs carry no signature and skip this block.
    const size_t at = s.rfind("&sign=");
    if (at != std::string::npos) {
      // The service accepts the signature; any changed parameter breaks it.
      const std::string query = s.substr(s.find('?') + 1);
      EXPECT_TRUE(peer_mapdata::CheckSignedQuery(query));
      // Depends on the common parameters holding net=0; if they did not, nothing would be altered,
      // the query would still pass and this line would fail.
      EXPECT_FALSE(peer_mapdata::CheckSignedQuery(svcfixture::Replace(query, "&net=0", "&net=1")));
      // "&sign=" is 6 characters and the signature 32, so nothing may follow it.
      EXPECT_EQ(s.size() - at, 6u + 32u);
    }
  }
}

TEST_F(SearchUrlTest, SharedParts) {
  // Fractions are cut toward zero on both sides, 1.999 to 1 and -1.999 to -1, and the limit is
  // symmetric: 3e9 and -3e9 become 21474836 and -21474836.
  EXPECT_EQ(U8(MapBoundParam(Bound(3, 1.999, -1.999, 3e9, -3e9))), "&l=3&b=%281%2C-1%3B21474836%2C-21474836%29");
  EXPECT_EQ(U8(MapBoundParams(Bound(3, 0, 0, 0, 0))), "&l=3&b=%280%2C0%3B0%2C0%29");
  CVBundle loc;
  loc.SetDouble("loc_x", -1.5);
  loc.SetDouble("loc_y", 1e20);
  // A location uses the full int limit: 1e20 becomes 2147483647, where a map bound would stop at
  // 21474836.
  EXPECT_EQ(U8(LocationParam(loc)), "&loc=%28-1%2C2147483647%29");
  // For kind 0, codes 0 to 4 give 0, 1, 2, -1 and 3. For kind 1, codes 2 to 4 give 4 to 6. The
  // other codes and kinds tried here give 3.
  struct { int kind, code, want; } cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, -1}, {0, 4, 3}, {0, -1, 3},
      {1, 0, 3}, {1, 1, 3}, {1, 2, 4}, {1, 3, 5}, {1, 4, 6}, {1, 5, 3}, {2, 0, 3}, {-1, 2, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrategyFromServer(c.kind, c.code), c.want) << c.kind << "/" << c.code;
    // Both functions are held to the same table, so a change to one mapping has to be made in the
    // other.
    EXPECT_EQ(MapRoutePlanKind(c.kind, c.code), c.want);
  }
}

}  // namespace
}  // namespace searchurltest
