/*
 * Checks suggestion, geocoding and reverse geocoding at three levels. The readers are run over
 * parsed answers and the bundles they fill are compared as JSON; the URL builder is compared with
 * exact query text; and the whole component runs through a Searcher against the scripted peer,
 * with answers held back in virtual time to test caching and cancelling. Answers pass from UTF-8
 * JSON through the code page into a cJSON tree, then into a CVBundle, and the bundle is turned
 * back into JSON for the comparison.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/engine/services/tests/common_params_fixture.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::U8;
using searchtest::W;

namespace suggestiontest {
namespace {

// The answer as the control parses it: UTF-8 converted to the code page.
cJSON* CodePageTree(const std::string& utf8) {
  // The conversion below needs the code tables; the static makes this function load them only on
  // its first call.
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  unsigned len = 0;
  char* text = _zenmo_vi::CVCMMap::Utf8ToMultiByte(utf8.data(), static_cast<int>(utf8.size()), &len);
  if (text == nullptr) return nullptr;
  cJSON* tree = _zenmo_vi::cJSON_Parse(text, 0);
  // The converted text is freed here while the tree lives on, so the tree may not depend on it.
  // The caller owns the tree and frees it with cJSON_Delete; a failed conversion or parse gives
  // null.
  _zenmo_vi::VDelete(text);
  return tree;
}

enum class Reader { kGeocode, kReverse, kSuggestion };

// One answer and what its reader must make of it. The name is more than a label: the loop in the
// test picks its extra checks by comparing it, so a renamed case needs the same change there.
struct ReaderCase {
  const char* name;
  Reader reader;
  json answer;
  int result;
  json bundle;  // what the stamped bundle holds afterwards; null: not compared
};

int Read(Reader r, const cJSON* tree, CVBundle& b) {
  switch (r) {
    case Reader::kGeocode: return ParseGeocodeResult(tree, b, SearchTextDecode::kCodePage);
    case Reader::kReverse: return ParseReverseGeocodeResult(tree, b, SearchTextDecode::kCodePage);
    default: return ParseSuggestionResult(tree, b);
  }
}

// distance is a json so that a case can pass text or a number, which the reader treats
// differently. Coordinates are text here but come out as numbers, and the members of ext come out
// directly in the entry.
json SurroundPoi(const std::string& tel, const json& distance) {
  return {{"name", "店"}, {"addr", "路1号"}, {"tel", tel}, {"zip", "100000"}, {"uid", "u1"},
          {"distance", distance}, {"point", {{"x", "12958.5"}, {"y", "4825.25"}}},
          {"ext", {{"pano", 1}, {"street_id", "s9"}}}};
}

json Reverse(const json& content) { return {{"result", {{"error", 0}}}, {"content", content}}; }

// The x value has a fraction to show that it is dropped: "12958000.7" is read as 12958000, while
// the points of the surrounding places keep theirs.
json ReverseContent(const json& pois) {
  return {{"address", "北京市海淀区"}, {"point", {{"x", "12958000.7"}, {"y", "4825000"}}}, {"surround_poi", pois}};
}

// A suggestion entry is city$district$road$name$city id$place id#x,y. With fewer than five dollars
// it is skipped. If the name holds the keyword it stands alone and the address is city, district
// and road. Otherwise the name starts at the part that holds the keyword and the address is what
// precedes it: for "ka", c$d$kar$n gives name "karn" and address "cd", and kab$d$r$n gives
// "kabdrn" and an empty address. An entry with no name and no part holding the keyword is skipped.
TEST(SuggestionReaders, Table) {
  // Longer than the reader keeps: the check after the loop expects the first 79 digits.
  const std::string digits100(100, '7');
  json noDetail = ReverseContent(json::array({SurroundPoi("010-1234中文", "35.9")}));
  json withDetail = noDetail;
  withDetail["address_detail"] = {{"city", "北京"}, {"city_code", 131}, {"street", "中关村"}};
  withDetail["qsdata"] = {{"id", "p1"}};
  // The first place is valid and the second has a number as its distance; that one entry is enough
  // to make the whole answer fail.
  json numericDistance = ReverseContent(json::array({SurroundPoi("1", "2"), SurroundPoi("1", 12)}));
  json noSurround = noDetail;
  noSurround.erase("surround_poi");
  // A return of 0 does not mean an untouched bundle: geocoding without coord has already written
  // the city. A geocoding error alone is a complete answer and returns 1, whereas a reverse
  // geocoding error returns 0 and adds nothing. The suggestion lists run in parallel, so an entry
  // without a point puts an empty object in pt to keep the indexes aligned, and a place id without
  // "#" is reported as empty.
  const ReaderCase cases[] = {
      {"geocode error alone", Reader::kGeocode, {{"result", {{"error", 5}}}}, 1, {{"result_type", 1}, {"error", 5}}},
      {"geocode without result", Reader::kGeocode, {{"content", {{"cn", "x"}}}}, 0,
       {{"result_type", 1}, {"error", -1}}},
      {"geocode complete", Reader::kGeocode,
       {{"result", {{"error", 0}}}, {"content", {{"cn", "北京"}, {"wd", "中关村"}, {"coord", {{"x", "1.5"}, {"y", "2"}}}}}},
       1, {{"result_type", 1}, {"gcRst", false}, {"city", "北京"}, {"addr", "中关村"}, {"x", "1.5"}, {"y", "2"},
           {"error", 0}}},
      {"geocode without coord", Reader::kGeocode, {{"result", json::object()}, {"content", {{"cn", "c"}}}}, 0,
       {{"result_type", 1}, {"gcRst", false}, {"city", "c"}}},
      {"reverse without address_detail", Reader::kReverse, Reverse(noDetail), 1,
       {{"result_type", 1}, {"rgcRst", false}, {"address", "北京市海淀区"}, {"point", {{"x", 12958000}, {"y", 4825000}}},
        {"surround_poi", json::array({{{"name", "店"}, {"addr", "路1号"}, {"tel", "010-1234"}, {"zip", "100000"},
                                       {"uid", "u1"}, {"distance", 35}, {"point", {{"x", 12958.5}, {"y", 4825.25}}},
                                       {"pano", 1}, {"street_id", "s9"}}})}}},
      {"reverse with details and a 100-digit tel", Reader::kReverse,
       Reverse([&] {
         json c = withDetail;
         c["surround_poi"] = json::array({SurroundPoi(digits100, "1")});
         return c;
       }()),
       1, nullptr},
      {"reverse without surround_poi", Reader::kReverse, Reverse(noSurround), 0, nullptr},
      {"reverse with a numeric distance", Reader::kReverse, Reverse(numericDistance), 0, nullptr},
      {"reverse with an error", Reader::kReverse, {{"result", {{"error", 3}}}, {"content", noDetail}}, 0,
       {{"result_type", 1}}},
      {"reverse with an empty list", Reader::kReverse, Reverse(ReverseContent(json::array())), 1, nullptr},
      {"suggestion with four, five and six dollars", Reader::kSuggestion,
       {{"q", "咖啡"}, {"p", 0}, {"t", 1},
        {"s", json::array({"北京$海淀$路$星巴克咖啡$131",                  // four: skipped
                           "北京$海淀$中关村$咖啡馆$131$uid1",            // five: no "#"
                           7,                                              // not a string
                           "北京$咖啡区$长安街$甲店$131$uid2#12.5,30.25$x",  // six; the district holds it
                           "北京$海淀$$$131$"})}},                         // nothing to name it: skipped
       1,
       {{"result_type", 1}, {"keyword", "咖啡"}, {"ispinyin", 0}, {"type", 1},
        {"poiname", {"咖啡馆", "咖啡区长安街甲店"}}, {"poiaddr", {"北京海淀中关村", "北京"}},
        {"cityname", {"北京", "北京"}}, {"districtname", {"海淀", "咖啡区"}}, {"roadname", {"中关村", "长安街"}},
        {"cityid", {"131", "131"}}, {"poiid", {"", "uid2"}},
        {"pt", json::array({json::object(), {{"x", 12.5}, {"y", 30.25}}})}}},
      {"suggestion name rules", Reader::kSuggestion,
       {{"q", "ka"}, {"s", json::array({"c$d$kar$n$1$i#1", "kab$d$r$n$1$", "c$d$r$$1$"})}}, 1,
       {{"result_type", 1}, {"keyword", "ka"}, {"poiname", {"karn", "kabdrn"}}, {"poiaddr", {"cd", ""}},
        {"cityname", {"c", "kab"}}, {"districtname", {"d", "d"}}, {"roadname", {"kar", "r"}},
        {"cityid", {"1", "1"}}, {"poiid", {"i", ""}}, {"pt", json::array({json::object(), json::object()})}}},
      {"suggestion with a numeric q", Reader::kSuggestion, {{"q", 5}, {"s", json::array({"a$b$c$d$e$f"})}}, 1,
       {{"result_type", 1}}},
      {"suggestion root not an object", Reader::kSuggestion, json::array({1}), 0, {{"result_type", 1}}},
  };
  for (const auto& c : cases) {
    cJSON* tree = CodePageTree(c.answer.dump());
    ASSERT_NE(tree, nullptr) << c.name;
    CVBundle b;
    // The readers add to a bundle that is already stamped and must leave the stamp alone, which is
    // why even rejected answers are expected to hold result_type.
    b.SetInt("result_type", 1);
    EXPECT_EQ(Read(c.reader, tree, b), c.result) << c.name;
    // The tree goes before the bundle is read, so the bundle must hold its own copies.
    _zenmo_vi::cJSON_Delete(tree);
    const json got = searchtest::Json(b);
    if (!c.bundle.is_null()) {
      EXPECT_EQ(got, c.bundle) << c.name;
    }
    // address_detail comes out as addr_detail and the id from qsdata moves to the top level. The
    // top-level pano is not in the answer, and the case without details does not get one.
    if (std::string(c.name) == "reverse with details and a 100-digit tel") {
      EXPECT_EQ(got["surround_poi"][0]["tel"], std::string(79, '7'));
      EXPECT_EQ(got["addr_detail"], json({{"city", "北京"}, {"city_code", 131}, {"street", "中关村"}}));
      EXPECT_EQ(got["pano"], 1);
      EXPECT_EQ(got["id"], "p1");
    }
    // An empty list is accepted but leaves no member behind, whereas a missing list makes the
    // reader return 0.
    if (std::string(c.name) == "reverse with an empty list") {
      EXPECT_FALSE(got.contains("surround_poi"));
    }
  }
}

// The integer reader takes leading digits only, so "1e3" is 1 and "12.9abc" is 12, and it clamps
// to the int range. The other reader takes fractions, but a value too large for a double gives 0,
// not infinity.
TEST(SuggestionReaders, NumberTexts) {
  EXPECT_EQ(SuggestionIntegerText("12.9abc"), 12);
  EXPECT_EQ(SuggestionIntegerText(" -7"), -7);
  EXPECT_EQ(SuggestionIntegerText("1e3"), 1);
  EXPECT_EQ(SuggestionIntegerText("x1"), 0);
  EXPECT_EQ(SuggestionIntegerText("99999999999"), 2147483647);
  EXPECT_EQ(SuggestionIntegerText("-99999999999"), -2147483647 - 1);
  EXPECT_EQ(SuggestionNumberText(" 3.5"), 3.5);
  EXPECT_EQ(SuggestionNumberText("abc"), 0);
  EXPECT_EQ(SuggestionNumberText("1e999"), 0);
}

// The builder against the common parameters of the engine services' fixture.
class SuggestionUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svcfixture::SetDeviceSettings();
    // One host ends in a slash and the other does not; the expected URLs have a single slash after
    // both.
    plat::settings::Set("mapkit.host.search_web", "http://web.test/");
    plat::settings::Set("mapkit.host.search_api", "http://api.test");
    cache = svcfixture::StartCommonMemCache();
    ASSERT_NE(cache, nullptr);
    F = svcfixture::FullEncodedForm();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, and cache is null then.
    if (cache) cache->Release();
  }
  testsupport::VirtualTime time;
  IVCommonMemCacheInterface* cache = nullptr;
  std::string F;
};

TEST_F(SuggestionUrlTest, Urls) {
  CSuggestionSearchUrlBuilder b;
  CVString out;
  const CVString ka("ka"), city("131");
  ASSERT_EQ(b.BuildSuggestionUrl(out, &ka, 0, &city, nullptr, nullptr), 1);
  EXPECT_EQ(U8(out), "http://web.test/su?wd=ka&cid=131&pc_ver=2&if_poi_xy=1&type=0" + F);

  CVBundle bound, ext;
  // The level becomes l=12 and the corners b=(100,200;300,400), percent-encoded, with 100.7 cut to
  // 100. A null city still leaves an empty cid in the query.
  bound.SetInt("level", 12);
  bound.SetDouble("ll_x", 100.7);
  bound.SetDouble("ll_y", 200);
  bound.SetDouble("ru_x", 300);
  bound.SetDouble("ru_y", 400);
  ext.SetString("loc", "(5,6)");
  ext.SetString("a&b", "x=1&y");
  const CVString cafe = W("咖啡");
  ASSERT_EQ(b.BuildSuggestionUrl(out, &cafe, 3, nullptr, &bound, &ext), 1);
  const std::string u = U8(out);
  // The order of the two extra parameters is not fixed, so the expected text follows the order
  // found in u. Both keys and values are encoded: "a&b" becomes a%26b. The comparison stops before
  // mb, where the common parameters begin.
  EXPECT_EQ(u.substr(0, u.find("&mb=")),
            "http://web.test/su?wd=%E5%92%96%E5%95%A1&cid=&pc_ver=2&if_poi_xy=1&type=3&l=12"
            "&b=%28100%2C200%3B300%2C400%29" +
                std::string(u.find("&a%26b") < u.find("&loc") ? "&a%26b=x%3D1%26y&loc=%285%2C6%29"
                                                              : "&loc=%285%2C6%29&a%26b=x%3D1%26y"));

  const CVString empty;
  EXPECT_EQ(b.BuildSuggestionUrl(out, &empty, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(b.BuildSuggestionUrl(out, nullptr, 0, nullptr, nullptr, nullptr), 0);

  CVBundle r;
  r.SetInt("bt", 2);
  // Fractions are cut towards zero: -4825000.2 gives -4825000, where rounding down would give
  // -4825001.
  ASSERT_EQ(b.BuildReverseGeocodeUrl(out, ZMPoint{12958000.9, -4825000.2}, r), 1);
  EXPECT_EQ(U8(out), "http://api.test/api?x=12958000&y=-4825000&qt=rgc&bt=2&extf=0" + F);

  ASSERT_EQ(b.BuildGeocodeUrl(out, W("中关村 1&2"), W("北京")), 1);
  const std::string g = U8(out);
  const std::string root = "http://api.test/sdkproxy/lbs_iossdk/phpui/v1/?";
  // Must hold before the next step, since substr throws when g is shorter than root.
  ASSERT_EQ(g.rfind(root, 0), 0u) << g;
  const std::string query = g.substr(root.size());
  EXPECT_EQ(query.rfind("qt=gc&cn=%E5%8C%97%E4%BA%AC&ie=utf-8&oue=0&wd=%E4%B8%AD%E5%85%B3%E6%9D%91%201%262&mb=", 0),
            0u)
      << query;
  // The geocoding query is signed, so it is verified here as a whole and not compared with F.
  EXPECT_TRUE(peer_mapdata::CheckSignedQuery(query));
}

// ---- The component through a Searcher against the peer ----

class SugObserver : public SearcherDelegate {
 public:
  void onGetExceptionInfo(long error) override { errors.push_back(error); }
  bool respondsToOnGetSuggestionSearchResult() const override { return true; }
  void onGetSuggestionSearchResult(const OptText& text) override { texts.push_back(text); }
  bool respondsToOnGeocodeSearchResult() const override { return true; }
  void onGeocodeSearchResult(const OptText& text) override { geocodes.push_back(text); }
  std::vector<long> errors;
  std::vector<OptText> texts, geocodes;
};

// delayMs holds the answer back in virtual time: a test with 60000 sees it only after advancing
// the clock that far.
peer_mapdata::SearchScript SugScript(const std::string& text, int64_t delayMs = 0) {
  peer_mapdata::SearchScript s;
  s.text = text;
  s.http.delayMs = delayMs;
  return s;
}

std::string SugAnswer(const std::string& q, const std::string& entry) {
  return json({{"q", q}, {"p", 0}, {"t", 0}, {"s", json::array({entry})}}).dump();
}

class SuggestionComponentTest : public searchtest::SearchFixture {
 protected:
  void SetUp() override {
    searchtest::SearchFixture::SetUp();
    plat::settings::Set("mapkit.host.search_web", peer.Root());
    searcher = std::make_unique<Searcher>();
    searcher->init();
    // The fixture keeps the observer, because the searcher's list does not keep it alive.
    obs = std::make_shared<SugObserver>();
    searcher->addObserver(obs);
  }
  void TearDown() override {
    // The searcher goes first, while the fixture it was set up on still stands.
    searcher.reset();
    searchtest::SearchFixture::TearDown();
  }
  // Gives access to operations the tests call on the component itself, such as Cancel and
  // ClearResult. The cast relies on search() returning the CSearchControl.
  CSuggestionSearchInterface* Component() {
    auto* control = static_cast<CSearchControl*>(searcher->search());
    return control->SuggestionComponent();
  }
  std::unique_ptr<Searcher> searcher;
  std::shared_ptr<SugObserver> obs;
};

TEST_F(SuggestionComponentTest, RepeatedKeywordFromTheCacheCancelsTheRunningOne) {
  service.ScriptPath("/su", SugScript(SugAnswer("ka", "北京$海淀$路$kaka$131$")));
  const ZMRect bound{100, 300, 400, 200};
  const ZMPoint loc{12.9, 34.2};
  ASSERT_TRUE(searcher->suggestionSearch(std::string("ka"), 0, std::string("131"), &bound, 12, &loc));
  ASSERT_TRUE(Await([&] { return obs->texts.size() == 1; }));
  service.ScriptPath("/su", SugScript(SugAnswer("kaf", "北京$海淀$路$kafa$131$"), 60000));
  ASSERT_TRUE(searcher->suggestionSearch(std::string("kaf"), 0, std::string("131"), &bound, 12, &loc));
  // The request has to be at the peer before "ka" is repeated, so that there is a running one to
  // cancel.
  ASSERT_TRUE(Await([&] { return service.Log("/su").size() == 2; }));
  ASSERT_TRUE(searcher->suggestionSearch(std::string("ka"), 0, std::string("131"), &bound, 12, &loc));
  // No time is advanced and no request awaited: the second "ka" answer comes from the cache, and
  // the log stays at two requests.
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(obs->texts.size(), 2u);
  ASSERT_TRUE(obs->texts[1]);
  EXPECT_EQ(json::parse(*obs->texts[1])["poiname"], json::array({"kaka"}));
  // The held answer arrives and is dropped: the request was cancelled.
  time.Advance(60000);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(obs->texts.size(), 2u);
  // A cancelled request is dropped silently, not reported as an error.
  EXPECT_TRUE(obs->errors.empty());
  const auto log = service.Log("/su");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].params.at("wd"), "ka");
  EXPECT_EQ(log[0].params.at("cid"), "131");
  // The location 12.9, 34.2 is cut to whole numbers. params holds the decoded value, while query
  // below shows the encoded text.
  EXPECT_EQ(log[0].params.at("loc"), "(12,34)");
  EXPECT_NE(log[0].query.find("&loc=%2812%2C34%29"), std::string::npos) << log[0].query;
  EXPECT_EQ(log[0].query.rfind("wd=ka&cid=131&pc_ver=2&if_poi_xy=1&type=0&l=12&b=", 0), 0u) << log[0].query;
  EXPECT_EQ(log[1].params.at("wd"), "kaf");
}

TEST_F(SuggestionComponentTest, GeocodingIsSignedAndReadOnItsOwnClient) {
  service.Script("gc", SugScript(json({{"result", {{"error", 0}, {"type", 35}}},
                                        {"content", {{"cn", "北京"}, {"wd", "中关村"}, {"coord", {{"x", "1"}, {"y", "2"}}}}}})
                                      .dump()));
  ASSERT_TRUE(searcher->geocode(std::string("中关村"), std::string("北京")));
  ASSERT_TRUE(Await([&] { return obs->geocodes.size() == 1; }));
  ASSERT_TRUE(obs->geocodes[0]);
  EXPECT_EQ(json::parse(*obs->geocodes[0])["addr"], "中关村");
  const auto log = service.Log("gc");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].signedQuery);
  EXPECT_TRUE(log[0].signatureValid);
  EXPECT_EQ(log[0].path, "/sdkproxy/lbs_iossdk/phpui/v1/");
}

TEST_F(SuggestionComponentTest, OperationsOfTheComponent) {
  CSuggestionSearchInterface* c = Component();
  ASSERT_NE(c, nullptr);
  // A rejected reverse geocoding posts the request class 5.
  service.Script("rgc", SugScript(json({{"result", {{"error", 0}}}, {"content", {{"address", "a"}}}}).dump()));
  // The scripted content has an address but no surround_poi, which the reader refuses, so the
  // message carries error 3.
  ASSERT_TRUE(searcher->reverseGEOCodingSearch(ZMPoint{12958000, 4825000}));
  const auto msgs = WaitMessages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].w, 5);
  EXPECT_EQ(msgs[0].l, 3);
  CVString url;
  c->GetRequestUrl(kSearchReverseGeocode, url);
  EXPECT_EQ(U8(url).rfind(peer.Root() + "/api?x=12958000&y=4825000&qt=rgc", 0), 0u) << U8(url);

  // An empty keyword sends nothing.
  CVBundle r;
  r.SetString("keyword", "");
  SearchRequestId id{0};
  const size_t before = peer.Requests().size();
  EXPECT_EQ(c->Suggestion(&id, r), 0);
  // The id is still 0, so no request was registered either.
  EXPECT_EQ(id.load(), 0u);
  EXPECT_EQ(peer.Requests().size(), before);

  // ClearResult(0) empties only the output; Cancel(0) cancels all three.
  service.Script("gc", SugScript(json({{"result", {{"error", 7}}}}).dump()));
  ASSERT_TRUE(searcher->geocode(std::string("a"), std::string("b")));
  ASSERT_TRUE(Await([&] { return obs->geocodes.size() == 1; }));
  // Error 7 from the service is a complete geocoding answer, so it arrives as a result and stays
  // stored under its own kind.
  EXPECT_EQ(searchtest::Json(*c->GetResult(kSearchGeocode))["error"], 7);
  c->ClearResult(0);
  EXPECT_EQ(searchtest::Json(*c->GetResult(0)), json::object());
  EXPECT_EQ(searchtest::Json(*c->GetResult(kSearchGeocode))["error"], 7);
  c->ClearResult(kSearchGeocode);
  EXPECT_EQ(searchtest::Json(*c->GetResult(kSearchGeocode)), json::object());

  service.ScriptPath("/su", SugScript(SugAnswer("z", "c$d$r$z$1$"), 60000));
  service.Script("gc", SugScript(json({{"result", {{"error", 0}}}}).dump(), 60000));
  service.Script("rgc", SugScript(json({{"result", {{"error", 0}}}}).dump(), 60000));
  ASSERT_TRUE(searcher->suggestionSearch(std::string("z"), 0, std::nullopt, nullptr, 12, nullptr));
  ASSERT_TRUE(searcher->geocode(std::string("z"), std::string("b")));
  ASSERT_TRUE(searcher->reverseGEOCodingSearch(ZMPoint{1, 2}));
  // All three requests must be at the peer before the cancel. gc and rgc are expected twice
  // because each was already asked once above; /su is new.
  ASSERT_TRUE(Await([&] { return service.Log("/su").size() == 1 && service.Log("gc").size() == 2; }));
  ASSERT_TRUE(Await([&] { return service.Log("rgc").size() == 2; }));
  // Throws away the messages gathered so far, so the count after the cancel covers only what comes
  // later.
  recorder.Take();
  c->Cancel(0);
  // Releases the held answers; a request that Cancel(0) had missed would now leave a message in
  // the recorder.
  time.Advance(60000);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take().size(), 0u);
  EXPECT_EQ(obs->texts.size(), 0u);
  EXPECT_EQ(obs->geocodes.size(), 1u);
}

}  // namespace
}  // namespace suggestiontest
