/*
 * Checks share links, district searches and their answer readers, first as plain functions and
 * then through a live control talking to a test peer. The URL tests compare whole strings,
 * rebuilding nested encoding and signatures with two small helpers. The reader tests parse JSON
 * into a tree, run a reader and compare the return code and the bundle. The control tests send
 * requests, wait for the posted message, then look at both the peer's log and the stored bundle,
 * which shows when a second request follows, when one is cancelled and when none is sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mapkit/app/map/search/CommonToolSearch.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"
#include "mapkit/vi/com/util/VUrlUtility.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/peers/mapdata/common_tool_service.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Msg;
using searchtest::U8;
using searchtest::W;

namespace commontooltest {
namespace {

// Encodes one layer. Nested calls rebuild the layers of a link inside a link: "$" becomes "%24",
// then "%2524", then "%252524".
std::string E(const std::string& s) { return U8(_zenmo_vi::CVCMMap::UrlEncode(W(s))); }

// Signs with the library's own routine, so the expected URLs pin down which text is signed and
// where the signature goes, not how it is computed. The check is an EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::string Sign(const std::string& query) {
  CVString s;
  EXPECT_EQ(_zenmo_vi::CVUrlUtility::GetSign(W(query), s, CVString()), 1);
  return U8(s);
}

// An answer as the control parses it: UTF-8 converted to the code page.
cJSON* Tree(const std::string& utf8) {
  // The tables are filled once, before any conversion. The caller owns the returned tree and must
  // free it with cJSON_Delete; it is null if the conversion fails.
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  unsigned len = 0;
  char* text = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &len);
  if (text == nullptr) return nullptr;
  cJSON* tree = _zenmo_vi::cJSON_Parse(text, 0);
  _zenmo_vi::VDelete(text);
  return tree;
}

// Each host setting gets a different name, so an expected URL also shows which setting the builder
// read. F is the encoded common tail and starts with "&mb=", which is why it can be appended
// directly after a parameter and why some tests cut or search at that mark.
class CommonToolUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svcfixture::SetDeviceSettings();
    plat::settings::Set("mapkit.host.search_api", "http://api.test");
    plat::settings::Set("mapkit.host.search_share", "http://share.test");
    plat::settings::Set("mapkit.host.search_short_url", "http://short.test/?");
    plat::settings::Set("mapkit.host.search_mobile_web", "http://m.test");
    plat::settings::Set("mapkit.host.search_web_map", "http://web.test/");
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

TEST_F(CommonToolUrlTest, ShareGoldens) {
  CVString out;
  ASSERT_EQ(BuildLocationShareUrl(cache, 958.7, -825.9, W("北门"), W("A&B"), out), 1);
  // Coordinates are cut toward zero, so -825.9 gives -825 and not -826. The "&" in "A&B" is
  // encoded and cannot start a new parameter.
  EXPECT_EQ(U8(out), "http://share.test/ps?qt=cs&geo=958|-825&t=%E5%8C%97%E9%97%A8&cnt=A%26B" + F);
  // Outside the 32-bit range and NaN: saturated and 0, never undefined.
  ASSERT_EQ(BuildLocationShareUrl(cache, 1e12, std::nan(""), W(""), W(""), out), 1);
  EXPECT_EQ(U8(out), "http://share.test/ps?qt=cs&geo=2147483647|0&t=&cnt=" + F);

  CVString url, name, value;
  ASSERT_EQ(BuildPoiDetailShareUrl(cache, url, name, value, W("u&1")), 1);
  EXPECT_EQ(U8(url), "http://short.test/?" + F);
  EXPECT_EQ(U8(name), "url");
  // The value is a complete link encoded as a whole, so the uid is encoded twice: "u&1" becomes
  // "u%261" in the link and "u%25261" here.
  EXPECT_EQ(U8(value), E("http://m.test/s?tn=Detail&pid=u%261&smsf=3" + F));
  CVString url2, name2, value2("kept");
  // An empty uid is refused, but the URL and the field name have been written by then and only the
  // value is untouched. Callers must go by the return code, not by whether the outputs were
  // filled.
  EXPECT_EQ(BuildPoiDetailShareUrl(cache, url2, name2, value2, W("")), 0);
  EXPECT_EQ(U8(url2), "http://short.test/?" + F);
  EXPECT_EQ(U8(name2), "url");
  EXPECT_EQ(U8(value2), "kept");

  // A node starts with 1 when it has coordinates and with 2 when both are 0, in which case the
  // coordinate field stays empty. An empty start name falls back to "起点".
  const std::string p1 = "1$$$$1000,2000$$起点$$0$$$$";
  const std::string p2 = "2$$$$$$B$$0$$$$";
  // The nodes are encoded on their own, again with the parameter list, and a third time with the
  // whole link below. The sharecallbackflag part stays outside the middle layer.
  const std::string link = "http://web.test/?newmap=1&s=nav" +
                           E("&sc=131&ec=289&sn=" + E(p1) + "&en=" + E(p2) + "&start=起点&end=B") +
                           "&sharecallbackflag=carRoute";
  // The signature covers the whole query, including the common tail and "from", and is appended
  // last.
  const std::string query = "url=" + E(link) + F + "&from=ios_map_sdk";
  ASSERT_EQ(BuildRoutePlanShareUrl(cache, 1000, 2000, 0, 0, W(""), W("B"), 131, 289, 0, 0, 0, out), 1);
  EXPECT_EQ(U8(out), "http://api.test/sdkproxy/lbs_iossdk/apimap/v1/s?" + query + "&sign=" + Sign(query));
  EXPECT_NE(U8(out).find("%252524"), std::string::npos);

  // Mode 3 is the bus link: it carries the single city 131 as "c" in place of the sc and ec pair,
  // and the last argument, 2, appears as the first number of "&i=2,1,1".
  ASSERT_EQ(BuildRoutePlanShareUrl(cache, 1000, 2000, 0, 0, W("A"), W("B"), 0, 0, 131, 3, 2, out), 1);
  const std::string bus = U8(out);
  const std::string busLink = "http://web.test/?newmap=1&s=bt" +
                              E("&c=131&sn=1$$$$1000,2000$$A$$0$$$$&en=2$$$$$$B$$0$$$$&start=A&end=B") +
                              "&i=2,1,1&sharecallbackflag=busRoute";
  EXPECT_EQ(bus.substr(0, bus.find("&mb=")),
            "http://api.test/sdkproxy/lbs_iossdk/apimap/v1/s?url=" + E(busLink).substr(0, E(busLink).size()));
  // Bus nodes skip the encoding of their own that the other modes use, so "$" ends with two layers
  // ("%2524") and must not show a third.
  EXPECT_NE(bus.find("%2524"), std::string::npos);
  EXPECT_EQ(bus.find("%252524"), std::string::npos);
  EXPECT_TRUE(peer_mapdata::CheckSignedQuery(bus.substr(bus.find('?') + 1)));

  // Walking and riding modes, the end's default name.
  for (const auto& [tn, mode, tail] : {std::tuple{1, "walk", "footRoute"}, std::tuple{2, "cycle", "cycleRoute"}}) {
    ASSERT_EQ(BuildRoutePlanShareUrl(cache, 1, 2, 3, 4, W("A"), W(""), 5, 6, 0, tn, 0, out), 1);
    const std::string l = "http://web.test/?newmap=1&s=" + std::string(mode) +
                          E("&sc=5&ec=6&sn=" + E("1$$$$1,2$$A$$0$$$$") + "&en=" + E("1$$$$3,4$$终点$$0$$$$") +
                            "&start=A&end=终点") +
                          "&sharecallbackflag=" + tail;
    // rfind with position 0 matches only at the start, so this is a prefix test; the tail and
    // signature after F are left out.
    EXPECT_EQ(U8(out).rfind("http://api.test/sdkproxy/lbs_iossdk/apimap/v1/s?url=" + E(l) + F, 0), 0u) << tn;
  }
}

TEST_F(CommonToolUrlTest, DistrictGoldens) {
  CVString out;
  const std::string query =
      "qt=con&rp_format=json&rp_filter=mobile&area_res=true&addr_identify=1&ie=utf-8&pn=0&rn=10&c=%E5%8C%97%E4%BA%AC"
      "&wd=%E5%8C%97%E4%BA%AC" + F;
  // A missing district and an empty one must give the same URL, with the city repeated as "wd".
  // The bundle is made anew each time so that the null case really has no such key.
  for (const char* district : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    CVBundle r;
    r.SetString("city", W("北京"));
    if (district != nullptr) r.SetString("district", W(district));
    ASSERT_EQ(BuildDistrictUrl(cache, out, r), 1);
    EXPECT_EQ(U8(out), "http://api.test/sdkproxy/lbs_iossdk/phpui2/v1/?" + query + "&sign=" + Sign(query));
  }
  CVBundle r;
  r.SetString("city", W("北京"));
  r.SetString("district", W("海淀 区"));
  ASSERT_EQ(BuildDistrictUrl(cache, out, r), 1);
  // The space must be encoded as "%20", not as "+".
  EXPECT_NE(U8(out).find("&c=%E5%8C%97%E4%BA%AC&wd=%E6%B5%B7%E6%B7%80%20%E5%8C%BA&mb="), std::string::npos);

  const std::string geo = "qt=ext&num=1000&l=10&ie=utf-8&oue=1&res=api&uid=a%26b%3Dc&fromproduct=ios_map_sdk" + F;
  ASSERT_EQ(BuildDistrictGeometryUrl(cache, out, W("a&b=c")), 1);
  EXPECT_EQ(U8(out), "http://api.test/sdkproxy/lbs_iossdk/apimap/v1/?" + geo + "&sign=" + Sign(geo));
}

// ---- readers ----

struct DistrictCase {
  // One answer and what the reader makes of it: 1 when polylines were read, 2 when only the city
  // fields were, 0 when the answer is refused and the bundle stays empty.
  const char* name;
  json answer;
  int result;
  json bundle;
};

TEST(CommonToolReaders, District) {
  const json content = {{"city_type", 3}, {"code", 1310}, {"cname", "海淀区"}, {"uid", "hd"}, {"geo", "g"}};
  auto with = [&](const json& elements) {
    json c = content;
    c["sgeo"] = {{"geo_elements", elements}};
    return json{{"result", {{"type", 2}, {"error", 0}}}, {"city_result", {{"content", c}}}};
  };
  // The reader renames fields on the way: "code" becomes "city_code", "cname" becomes "city_name"
  // and "geo" becomes "center".
  const json keys = {{"city_type", 3}, {"city_code", 1310}, {"city_name", "海淀区"}, {"uid", "hd"}, {"center", "g"}};
  auto plus = [&](const json& lines) {
    json b = keys;
    b["polylines_isgeo"] = 0;
    b["polylines"] = lines;
    return b;
  };
  // The first pair is a position and later pairs are differences: 100,200 then 5,-3 then 2,2 gives
  // 105,197 and 107,199. In {1, "x", 2, 3} the broken first pair prints no point, yet its 1 still
  // counts, so the next one is 1+2 and 0+3. Single numbers are held to 32 bits before adding but
  // the sums are not: 1e300 adds 2147483647 to 4294967294, giving 6442450941.
  const DistrictCase cases[] = {
      {"sums", with({{{"point", {100, 200, 5, -3, 2, 2}}}}), 1, plus({"100,200,105,197,107,199"})},
      {"three numbers skipped, others kept", with({{{"point", {1, 2, 3}}}, {{"point", {1, "x", 2, 3}}}, 7}), 1,
       plus({"3,3"})},
      {"64-bit sums printed in full",
       with({{{"point", {2147483647, -2147483648.0, 2147483647, -2147483648.0, 1e300, 0}}}}), 1,
       plus({"2147483647,-2147483648,4294967294,-4294967296,6442450941,-4294967296"})},
      {"no sgeo", {{"result", json::object()}, {"city_result", {{"content", content}}}}, 2, keys},
      {"empty elements", with(json::array()), 2, keys},
      {"only skipped elements", with({{{"point", {1}}}, {{"point", json::array()}}, {{"point", "1,2"}}}), 2, keys},
      {"an error", {{"result", {{"error", 4}}}, {"city_result", {{"content", content}}}}, 0, json::object()},
      {"no result", {{"city_result", {{"content", content}}}}, 0, json::object()},
      {"content not an object", {{"result", json::object()}, {"city_result", {{"content", {1}}}}}, 0,
       json::object()},
  };
  for (const auto& c : cases) {
    // The service writes districts with \u escapes: texts reach the reader as UTF-8.
    cJSON* tree = Tree(c.answer.dump(-1, ' ', true));
    ASSERT_NE(tree, nullptr) << c.name;
    CVBundle b;
    EXPECT_EQ(common_tool_reader::ParseDistrictResult(tree, b, SearchTextDecode::kUtf8), c.result) << c.name;
    _zenmo_vi::cJSON_Delete(tree);
    EXPECT_EQ(searchtest::Json(b), c.bundle) << c.name;
  }
}

TEST(CommonToolReaders, ShortUrlsGeometryAndLocation) {
  // Each answer goes to all three readers, so the zeros matter as much as the ones: they show that
  // a reader turns down an answer meant for another.
  struct Case {
    json answer;
    int shortUrl, routeUrl, geometry;
  };
  // Types are strict for the short URLs: a numeric "url" or a "status_sdk" of "0" as text is
  // refused. A geometry answer is accepted if "result" has no "error", even when "geo" is not
  // text.
  const Case cases[] = {
      {{{"state", "success"}, {"url", "u"}}, 1, 0, 0},
      {{{"state", "fail"}, {"url", "u"}}, 0, 0, 0},
      {{{"state", "success"}, {"url", 5}}, 0, 0, 0},
      {{{"status_sdk", 0}, {"shorturl", "u"}}, 0, 1, 0},
      {{{"status_sdk", "0"}, {"shorturl", "u"}}, 0, 0, 0},
      {{{"status_sdk", 1}, {"shorturl", "u"}}, 0, 0, 0},
      {{{"result", {{"type", 10}}}, {"content", {{"geo", "g|h"}}}}, 0, 0, 1},
      {{{"result", {{"error", 2}}}, {"content", {{"geo", "g"}}}}, 0, 0, 0},
      {{{"result", json::object()}, {"content", {{"geo", 3}}}}, 0, 0, 1},
  };
  for (const auto& c : cases) {
    cJSON* tree = Tree(c.answer.dump());
    CVString url;
    EXPECT_EQ(ParseShortUrlResult(tree, url, SearchTextDecode::kCodePage), c.shortUrl) << c.answer;
    // The text is checked before the next reader gets the same string object.
    if (c.shortUrl) {
      EXPECT_EQ(U8(url), "u");
    }
    EXPECT_EQ(ParseRoutePlanShortUrlResult(tree, url, SearchTextDecode::kCodePage), c.routeUrl) << c.answer;
    CVBundle b;
    EXPECT_EQ(ParseDistrictGeometryResult(tree, b, SearchTextDecode::kUtf8), c.geometry) << c.answer;
    if (c.geometry) {
      json expected = {{"polylines_isgeo", 1}};
      // With a numeric "geo" the reader still returns 1, but the bundle holds only the flag and no
      // polylines.
      if (c.answer["content"]["geo"].is_string()) expected["polylines"] = c.answer["content"]["geo"];
      EXPECT_EQ(searchtest::Json(b), expected);
    }
    _zenmo_vi::cJSON_Delete(tree);
  }
  // 98 letters and one three-byte character make 101 bytes, so a limit of 99 falls inside the
  // character.
  const std::string longTitle = std::string(98, 'a') + "北";
  cJSON* tree = Tree(json({{"content", {{"point", "12.9|-3.5"}, {"title", longTitle}, {"content", "门"}}}}).dump(-1, ' ', true));
  CVBundle b;
  // "point" is split at "|" and each half is cut toward zero: "12.9|-3.5" gives 12 and -3.
  EXPECT_EQ(ParseLocationShareResult(tree, b, SearchTextDecode::kUtf8), 1);
  _zenmo_vi::cJSON_Delete(tree);
  // 99 bytes at most: the cut character goes whole.
  EXPECT_EQ(searchtest::Json(b), json({{"x", 12}, {"y", -3}, {"name", std::string(98, 'a')}, {"address", "门"}}));
  tree = Tree(json({{"content", {{"point", std::string(20, '1') + "|2"}}}}).dump());
  // Twenty digits are far outside the 32-bit range; here the whole answer is refused, whereas the
  // URL builder saturates such values.
  EXPECT_EQ(ParseLocationShareResult(tree, b, SearchTextDecode::kUtf8), 0);
  _zenmo_vi::cJSON_Delete(tree);
}

// ---- the component against the peer ----

class CommonToolTest : public searchtest::SearchFixture {
 protected:
  // The base fixture comes first because the settings need the peer's root address. The share and
  // short URL hosts lead to the peer, while the two web hosts only appear as text inside the
  // links. Settings and peer handlers are in place before the control is created.
  void SetUp() override {
    searchtest::SearchFixture::SetUp();
    plat::settings::Set("mapkit.host.search_share", peer.Root());
    plat::settings::Set("mapkit.host.search_short_url", peer.Root() + "/short?");
    plat::settings::Set("mapkit.host.search_mobile_web", "http://m.test");
    plat::settings::Set("mapkit.host.search_web_map", "http://web.test/");
    tools.Install();
    control = NewControl();
    ASSERT_NE(control, nullptr);
  }
  json Result(int type) { return searchtest::Json(*control->GetResult(type)); }
  // Builds the expected message: w is the result type and l the status, 0 for a result and 3 for
  // none. The cast gives the sender the same pointer type and base address that the control uses
  // when it posts.
  Msg M(int w, long l) { return {SearchEngineMessage, w, l, static_cast<CSearchInterface*>(control)}; }

  // Takes the peer from the base class, which is constructed before this member and destroyed
  // after it.
  peer_mapdata::CommonToolService tools{peer, "/short"};
  CSearchControl* control = nullptr;
};

TEST_F(CommonToolTest, DistrictWithoutBoundaryTakesOneFollowUp) {
  const uint32_t before = control->CurrentRequestId(CSearchControl::kMain);
  ASSERT_EQ(control->DistrictSearch(DistrictSearchRequest("北京", std::nullopt)), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(10, 0)});
  // Two requests went out, but the id rose by one: the follow-up runs under the id of the search
  // that caused it, and the caller gets one message for both.
  EXPECT_EQ(control->CurrentRequestId(CSearchControl::kMain), before + 1);
  const auto district = service.Log("con");
  const auto geometry = service.Log("ext");
  ASSERT_EQ(district.size(), 1u);
  ASSERT_EQ(geometry.size(), 1u);
  EXPECT_TRUE(district[0].signatureValid);
  EXPECT_EQ(district[0].params.at("wd"), "北京");
  EXPECT_TRUE(geometry[0].signatureValid);
  EXPECT_EQ(geometry[0].path, "/sdkproxy/lbs_iossdk/apimap/v1/");
  EXPECT_EQ(geometry[0].params.at("uid"), "c&131 x");
  // The uid comes from the first answer and holds "&" and a space, so the raw query is checked
  // too; the decoded value alone would not show how it was encoded.
  EXPECT_NE(geometry[0].query.find("&uid=c%26131%20x&fromproduct=ios_map_sdk&"), std::string::npos);
  // The bundle joins both answers: the city fields stay from the first and the polylines come from
  // the second, marked by polylines_isgeo being 1.
  const json b = Result(10);
  EXPECT_EQ(b["result_type"], 10);
  EXPECT_EQ(b["city_name"], "北京市");
  EXPECT_EQ(b["city_code"], 131);
  EXPECT_EQ(b["uid"], "c&131 x");
  EXPECT_EQ(b["center"], peer_mapdata::GeoPointText(1295000000, 483000000));
  EXPECT_EQ(b["polylines_isgeo"], 1);
  EXPECT_EQ(b["polylines"], peer_mapdata::PeerDistricts()[0].geometry);

  // Again without boundary: the request ends there.
  ASSERT_EQ(control->DistrictSearch(DistrictSearchRequest("重复", std::nullopt)), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(10, 3)});
  // Moving the clock on and draining the queue gives a delayed extra request or message the chance
  // to appear. The counts are totals for the test: one follow-up for each of the two searches.
  time.Advance(30000);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(service.Log("ext").size(), 2u);
  EXPECT_EQ(service.Log("con").size(), 2u);
  EXPECT_EQ(recorder.Size(), 0u);

  // A new request gets its own follow-up.
  ASSERT_EQ(control->DistrictSearch(DistrictSearchRequest("北京", std::string("北京"))), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(10, 0)});
  // The limit of one follow-up applies to each search, not to the life of the control.
  EXPECT_EQ(service.Log("ext").size(), 3u);
}

TEST_F(CommonToolTest, DistrictAnswers) {
  ASSERT_EQ(control->DistrictSearch(DistrictSearchRequest("北京", std::string("海淀"))), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(10, 0)});
  // The answer already had a boundary, so no geometry request may go out.
  EXPECT_EQ(service.Log("ext").size(), 0u);
  EXPECT_EQ(Result(10)["polylines"],
            json({"100,200,105,197,107,199", "12950000,4830000,12950200,4829950"}));
  ASSERT_EQ(control->DistrictSearch(DistrictSearchRequest("北京", std::string("无界"))), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(10, 3)});
  EXPECT_EQ(Result(10), json({{"result_type", 10}, {"city_type", 0}, {"city_code", 9}, {"city_name", "无界市"},
                              {"center", peer_mapdata::GeoPointText(0, 0)}}));
  // This answer has no boundary and, as the bundle shows, no uid either. Without a uid there is
  // nothing to ask for, so the search ends with status 3 after a single request.
  EXPECT_EQ(service.Log("ext").size(), 0u);
}

TEST_F(CommonToolTest, SharesAndTheirFailures) {
  CCommonToolSearchInterface* c = control->CommonToolComponent();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(control->PoiRgcShareUrlSearch(ZMPoint{958.7, -825.9}, W("北门"), W("A&B")), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(500, 0)});
  EXPECT_EQ(Result(500), json({{"result_type", 500}, {"url", peer_mapdata::PeerShortUrl(1)}}));
  const auto cs = service.Log("cs");
  ASSERT_EQ(cs.size(), 1u);
  EXPECT_EQ(cs[0].path, "/ps");
  EXPECT_EQ(cs[0].params.at("geo"), "958|-825");
  EXPECT_EQ(cs[0].params.at("t"), "北门");
  EXPECT_EQ(cs[0].params.at("cnt"), "A&B");

  // Not "success": (500, 3) and the bundle keeps its URL.
  tools.SetShareState("fail");
  ASSERT_EQ(control->PoiDetailShareUrlSearch(W("u&1")), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(500, 3)});
  // Types 500 and 514 read the same bundle: the URL stored by the first share is visible under 514
  // before any route share was made.
  EXPECT_EQ(Result(514)["url"], peer_mapdata::PeerShortUrl(1));
  const auto post = service.Log("/short");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].http.method, "POST");
  // Decoding the form removes one layer, so the uid inside the link is still encoded once.
  const std::string link = peer_mapdata::PostFields(post[0]).at("url");
  EXPECT_EQ(link.rfind("http://m.test/s?tn=Detail&pid=u%261&smsf=3&mb=", 0), 0u) << link;
  tools.SetShareState("success");

  // Route share: 514, the bundle says 500; an empty short URL is read too.
  CVBundle route = RoutePlanShareUrlRequest(0, 131, 0, *searchtest::Node(1, 1000, 2000, nullptr),
                                            *searchtest::Node(2, 0, 0, "B"));
  // The message carries 514 while the bundle says 500, so a listener must pick the kind of share
  // from the message.
  ASSERT_EQ(control->RoutePlanShareUrlSearch(route), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(514, 0)});
  EXPECT_EQ(Result(514), json({{"result_type", 500}, {"url", peer_mapdata::PeerShortUrl(0)}}));
  const auto share = service.Log("/sdkproxy/lbs_iossdk/apimap/v1/s");
  ASSERT_EQ(share.size(), 1u);
  EXPECT_TRUE(share[0].signatureValid);
  EXPECT_EQ(share[0].params.at("from"), "ios_map_sdk");

  // A detail share while a GET is stalled: the GET is cancelled silently.
  peer_mapdata::SearchScript stalled;
  // "late" marks the stalled answer; if it were delivered after all, the URL check below would
  // fail.
  stalled.text = json({{"state", "success"}, {"url", "late"}}).dump();
  stalled.http.stall = true;
  service.Script("cs", stalled);
  ASSERT_EQ(control->PoiRgcShareUrlSearch(ZMPoint{1, 2}, W("a"), W("b")), 1);
  // Waits until the peer has logged the GET, so that the next call really interrupts a request in
  // flight.
  ASSERT_TRUE(Await([&] { return service.Log("cs").size() == 2; }));
  ASSERT_EQ(control->PoiDetailShareUrlSearch(W("u2")), 1);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(500, 0)});
  EXPECT_EQ(Result(500)["url"], peer_mapdata::PeerShortUrl(3));

  // Nothing without a uid; other types read nothing.
  const size_t before = peer.Requests().size();
  EXPECT_EQ(control->PoiDetailShareUrlSearch(W("")), 0);
  // An unchanged count shows the call was refused before anything was sent.
  EXPECT_EQ(peer.Requests().size(), before);
  int type = 33;
  // The return value is 0, yet a message with status 3 is still posted under the given type, and
  // that type's bundle stays empty.
  EXPECT_EQ(c->ParseResult(&type, nullptr), 0);
  EXPECT_EQ(WaitMessages(1), std::vector<Msg>{M(33, 3)});
  EXPECT_EQ(Result(33), json::object());
}

}  // namespace
}  // namespace commontooltest
