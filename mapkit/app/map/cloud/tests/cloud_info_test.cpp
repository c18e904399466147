/*
 * Checks the two pure text steps of cloud search: building request URLs from the info objects, and
 * undoing escapes in answers. Nothing is sent and no engine is started; the URL tests only need
 * the host setting, which each of them sets for itself. Expected values are written out in full,
 * so a change in parameter order or in the number of escaping passes shows up as a failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/CloudSearchInfo.h"
#include "mapkit/app/map/cloud/CloudSearcher.h"
#include "platform/settings/settings.h"

using namespace _zenmo_framework;

namespace {

const std::string M = "http://m.example";

// A request that passes the checks with little more than its required fields, so that a case can
// alter one thing and any difference in the URL comes from that.
ZMKCloudLocalSearchInfo Local() {
  ZMKCloudLocalSearchInfo i;
  i.ak = "AK1";
  i.geoTableId = 1001;
  i.keyword = "kw";
  return i;
}

TEST(CloudSearchInfo, BoundsAndSetters) {
  // The host ends in a slash here and has none in Goldens, yet the expected URLs have a single
  // slash before the path in both.
  plat::settings::Set("mapkit.host.search_api", M + "/");
  struct Case {
    const char* name;
    std::function<void(ZMKCloudLocalSearchInfo&)> change;
    // No value means the request is refused as a whole, as opposed to a URL from which one
    // parameter is missing.
    std::optional<std::string> expected;  // the local search URL
  };
  const std::string base = M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=kw&page_index=0&page_size=10";
  const std::string ak50(50, 'a');
  // Limits are tested in pairs, at the last accepted length and one beyond. Required fields over
  // the limit refuse the request (ak 51, keyword 46), while optional ones are left out and the
  // rest stands (sn 51, region 26), which is why those cases expect the base URL.
  const std::vector<Case> cases = {
      {"plain", [](auto&) {}, base},
      {"ak 50", [&](auto& i) { i.ak = ak50; },
       M + "/geosearch/v2/local?ak=" + ak50 + "&geotable_id=1001&q=kw&page_index=0&page_size=10"},
      {"ak 51", [](auto& i) { i.ak = std::string(51, 'a'); }, std::nullopt},
      {"ak empty", [](auto& i) { i.ak.clear(); }, std::nullopt},
      {"table 0", [](auto& i) { i.geoTableId = 0; }, std::nullopt},
      {"sn 50", [](auto& i) { i.sn = std::string(50, 's'); },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&sn=" + std::string(50, 's') +
           "&q=kw&page_index=0&page_size=10"},
      {"sn 51 left out", [](auto& i) { i.sn = std::string(51, 's'); }, base},
      {"keyword 45", [](auto& i) { i.keyword = std::string(45, 'k'); },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=" + std::string(45, 'k') + "&page_index=0&page_size=10"},
      {"keyword 46", [](auto& i) { i.keyword = std::string(46, 'k'); }, std::nullopt},
      {"keyword empty", [](auto& i) { i.keyword.clear(); }, std::nullopt},
      {"region 25", [](auto& i) { i.region = std::string(25, 'r'); }, base + "&region=" + std::string(25, 'r')},
      {"region 26 left out", [](auto& i) { i.region = std::string(26, 'r'); }, base},
      {"page size 100 -> 50", [](auto& i) { i.setPageSize(100); },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=kw&page_index=0&page_size=50"},
      {"page size -1 kept", [](auto& i) { i.setPageSize(7); i.setPageSize(-1); },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=kw&page_index=0&page_size=7"},
      {"page index -3 -> 0", [](auto& i) { i.setPageIndex(4); i.setPageIndex(-3); }, base},
      {"sortby and filter as written", [](auto& i) { i.sortby = "distance:1"; i.filter = "price:1,9"; },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=kw&sortby=distance:1&filter=price:1,9"
           "&page_index=0&page_size=10"},
      // A value's own "&" stays inside it (escaped twice, like a blank).
      {"H&M one keyword", [](auto& i) { i.keyword = "H&M"; },
       M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=H%2526M&page_index=0&page_size=10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no change leaks into the next one.
    ZMKCloudLocalSearchInfo i = Local();
    c.change(i);
    EXPECT_EQ(i.getUrlString(), c.expected);
  }
  // The setters themselves.
  ZMKCloudSearchInfo s;
  EXPECT_EQ(s.pageSize(), 10);
  s.setPageSize(100);
  EXPECT_EQ(s.pageSize(), 50);
  // A negative size is ignored rather than clamped, so the 50 from the call before remains. A
  // negative index, in contrast, becomes 0.
  s.setPageSize(-1);
  EXPECT_EQ(s.pageSize(), 50);
  s.setPageIndex(-3);
  EXPECT_EQ(s.pageIndex(), 0);
}

TEST(CloudSearchInfo, Goldens) {
  plat::settings::Set("mapkit.host.search_api", M);
  ZMKCloudLocalSearchInfo local;
  local.ak = "AK1";
  local.geoTableId = 1001;
  local.keyword = "咖啡 店";
  local.tags = "a b";
  local.region = "北京";
  // The parameters differ in how often they are escaped. A blank in the keyword goes through two
  // passes, from %20 to %2520, and one in the tags through three, to %252520; the region is
  // escaped once. The region also comes after the paging parameters.
  EXPECT_EQ(local.getUrlString(),
            M + "/geosearch/v2/local?ak=AK1&geotable_id=1001&q=%25E5%2592%2596%25E5%2595%25A1%2520%25E5%25BA%2597"
                "&tags=a%252520b&page_index=0&page_size=10&region=%E5%8C%97%E4%BA%AC");

  ZMKCloudNearbySearchInfo nearby;
  nearby.ak = "AK1";
  nearby.geoTableId = 1001;
  nearby.keyword = "kw";
  nearby.location = "116.4,39.9";
  // The radius was not set, so this also fixes its default of 1000.
  EXPECT_EQ(nearby.getUrlString(), M + "/geosearch/v2/nearby?ak=AK1&geotable_id=1001&q=kw&page_index=0"
                                       "&page_size=10&location=116.4,39.9&radius=1000");
  // A negative radius drops the parameter but does not refuse the request.
  nearby.radius = -1;
  EXPECT_EQ(nearby.getUrlString(), M + "/geosearch/v2/nearby?ak=AK1&geotable_id=1001&q=kw&page_index=0"
                                       "&page_size=10&location=116.4,39.9");
  // The keyword limit of 45 holds for nearby search as well, and an empty keyword is refused for
  // bound search further down.
  nearby.keyword = std::string(46, 'k');
  EXPECT_EQ(nearby.getUrlString(), std::nullopt);

  ZMKCloudBoundSearchInfo bound;
  bound.ak = "AK1";
  bound.geoTableId = 1001;
  bound.keyword = "kw";
  bound.bounds = "1,2;3,4";
  EXPECT_EQ(bound.getUrlString(),
            M + "/geosearch/v2/bound?ak=AK1&geotable_id=1001&q=kw&page_index=0&page_size=10&bounds=1,2;3,4");
  bound.keyword.clear();
  EXPECT_EQ(bound.getUrlString(), std::nullopt);

  ZMKCloudDetailSearchInfo detail;
  detail.ak = "AK1";
  detail.geoTableId = 1001;
  EXPECT_EQ(detail.getUrlString(), std::nullopt);  // uid ""
  detail.uid = "12345";
  // The uid is part of the path, ahead of the query, and a detail URL carries neither keyword nor
  // paging.
  EXPECT_EQ(detail.getUrlString(), M + "/geosearch/v2/detail/12345?ak=AK1&geotable_id=1001");
  // A uid cannot reach into the query.
  detail.uid = "1?ak=x/..";
  // One escaping pass turns the question mark, equals sign and slash into %3F, %3D and %2F, so the
  // uid stays a single path segment; the dots are left alone.
  EXPECT_EQ(detail.getUrlString(), M + "/geosearch/v2/detail/1%3Fak%3Dx%2F..?ak=AK1&geotable_id=1001");
}

TEST(CloudSearcher, ReplaceUnicode) {
  struct Case {
    const char* name;
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // The literals are escaped once more for C++, so four backslashes in the source are two in the
  // text, or one escaped backslash. In the line feed case the text holds two backslashes before r
  // and two before n; these decode to the written-out sequence, which then becomes one line feed.
  // The refused inputs cover a non-hex digit, too few digits and a backslash with nothing after
  // it.
  const std::vector<Case> cases = {
      {"none", std::nullopt, std::nullopt},
      {"plain", "{\"a\":1}", "{\"a\":1}"},
      {"u escapes", "\\u5496\\u5561", "咖啡"},
      {"U escapes", "\\U5496", "咖"},
      {"surrogate pair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"backslash kept escaped", "a\\\\b", "a\\\\b"},
      {"an escaped backslash before t stays a backslash", "a\\\\tb", "a\\\\tb"},
      {"a backslash at the end of a text", "\"C:\\\\\"", "\"C:\\\\\""},
      {"backslash and quote written as u escapes", "\\u005c\\u0022", "\\\\\\\""},
      {"tab", "a\\tb", "a\tb"},
      {"other escaped characters as they are", "\\/\\\xE5\x92\x96", "/\xE5\x92\x96"},
      {"own quote kept escaped", "\"t\\\"x\"", "\"t\\\"x\""},
      {"written \\r\\n to a line feed", "a\\\\r\\\\nb", "a\nb"},
      {"bad hex refused", "\\u12G4", std::nullopt},
      {"short escape refused", "ab\\u12", std::nullopt},
      {"lone backslash refused", "ab\\", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are optionals, so a refusal is told apart from an empty string.
    EXPECT_EQ(CloudSearcher::replaceUnicode(c.in), c.out);
  }
}

}  // namespace
