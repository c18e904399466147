/*
 * Checks the search answer readers by running them on parsed JSON and comparing their return value
 * and the bundle they fill. Most tests are tables: a row takes the peer's answer for one kind, may
 * edit it, and has it turned into text, parsed, read and handed to the row's check as JSON. The
 * remaining tests use small answers of their own, or hold the quick empty-text test against a full
 * decoding. The fixture sets up the character tables before each test, because decoding and
 * code-page conversion are exercised throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using peer_mapdata::SearchAnswerJson;
using peer_mapdata::SearchAnswerText;
using searchtest::Json;

namespace readerstest {
namespace {

using Reader = int (*)(const cJSON*, CVBundle&, SearchTextDecode);

using Tree = searchtest::AnswerTree;

struct Result {
  // Starts at -1 so that it matches neither of the values the tests expect, 0 and 1.
  int ok = -1;
  json bundle;
};

// Runs one reader on one text. The bundle lives only inside this call, so its contents are
// returned as a JSON copy that the checks can use afterwards.
Result Read(Reader reader, const std::string& text, SearchTextDecode mode, int resultType = 0) {
  Tree t(text);
  // EXPECT is used because ASSERT works only in functions returning void, and this one returns a
  // Result.
  EXPECT_NE(t.root, nullptr) << text;
  CVBundle b;
  // Set before the reader runs, so the checks can see that a reader that fails leaves what was
  // already in the bundle. With 0 the key is left out.
  if (resultType) b.SetInt("result_type", resultType);
  Result r;
  r.ok = reader(t.root, b, mode);
  r.bundle = Json(b);
  return r;
}

// The mode has to suit the text: the escaped names in the kind 11 answer come out right in kU and
// wrong in kC, while raw Chinese text in the kind 12 answer reads right in kC.
constexpr auto kU = SearchTextDecode::kUtf8;
constexpr auto kC = SearchTextDecode::kCodePage;

class SearchReadersTest : public ::testing::Test {
 protected:
  // Runs before each test, so InitTables must return 1 on repeated calls as well. If it does not,
  // the failed ASSERT keeps the test body from running.
  void SetUp() override { ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1); }
};

// One table row. A null edit leaves the peer's answer as it is, and a null check compares the
// return value alone.
struct ReaderCase {
  const char* name;
  Reader reader;
  // Picks the peer's answer and is also stored in the bundle as "result_type". That is why a
  // refused answer leaves a bundle of size 1 and not an empty one.
  int kind;                                  // answer kind of the peer
  std::function<void(json&)> edit;           // changes to the peer's answer
  SearchTextDecode mode;
  int ok;
  std::function<void(const json&)> check;
};

void RunCases(const std::vector<ReaderCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh answer for each row, so an edit cannot carry over into the next one.
    json answer = SearchAnswerJson(c.kind);
    if (c.edit) c.edit(answer);
    const Result r = Read(c.reader, SearchAnswerText(c.kind, answer), c.mode, c.kind);
    EXPECT_EQ(r.ok, c.ok);
    // An ASSERT that fails inside check leaves only that lambda; the loop goes on with the next
    // row.
    if (c.check) c.check(r.bundle);
  }
}

TEST_F(SearchReadersTest, PoiList) {
  RunCases({
      {"the peer's list", ParsePoiListResult, 11, nullptr, kU, 1,
       [](const json& b) {
         EXPECT_EQ(b["search_type"], 0);
         EXPECT_EQ(b["total"], 120);
         EXPECT_FALSE(b.contains("op_gel"));  // a literal true is not read
         EXPECT_EQ(b["qid"], "q-1");
         EXPECT_EQ(b["placeparam"], json({{"type", "cater"}, {"sortkey", "default"}, {"sortrule", 1}}));
         EXPECT_EQ(b["current_city"]["name"], "北京市");
         EXPECT_EQ(b["current_city"]["sup_lukuang"], false);
         EXPECT_EQ(b["count"], 3);
         const json& p = b["pois"];
         ASSERT_EQ(p.size(), 3u);
         EXPECT_EQ(p[0]["name"], "咖啡一号");
         EXPECT_EQ(p[0]["type"], 2);
         EXPECT_EQ(p[1]["type"], 0);  // poiType 7
         EXPECT_EQ(p[1]["tel"], "(010)5555-0102 ");
         // The repeated item stays, so addresses are not collapsed as DedupeSemicolonList would
         // do, which would leave "东大街;西路".
         EXPECT_EQ(p[0]["addr"], "东大街;东大街;西路");
         EXPECT_EQ(p[0]["distance"], 100);
         EXPECT_EQ(p[0]["show"], json({{"address", 1}, {"phone_button", 0}, {"book_info", 1}}));
         EXPECT_EQ(p[0]["rec_reason"], json({"近"}));
         const json& place = p[0]["place"];
         EXPECT_EQ(place["src_name"], "dianping");
         EXPECT_EQ(place["flag"], json({"a", "b"}));
         EXPECT_EQ(place["overall_rating"], "4.5");
         EXPECT_FALSE(place.contains("price"));
         EXPECT_EQ(place["premium_flag"], "1");
         EXPECT_EQ(place["discount_total"], "0");
         EXPECT_EQ(place["name"], "会员");
         EXPECT_EQ(place["movie_film_count"], "0");  // a text
         EXPECT_EQ(place["oril_detail"], json({{{"oril_price", "12"}, {"oril_type", "a"}}}));
         EXPECT_EQ(place["book_info"], json::object());  // a number
         // An absent count reads "-1", while one of the wrong kind reads "0" as in the first item,
         // so the two can be told apart.
         EXPECT_EQ(p[1]["place"]["movie_film_count"], "-1");  // absent
         EXPECT_EQ(p[1]["place"]["groupon_flag"], "2");
         EXPECT_FALSE(p[2].contains("place"));
         EXPECT_EQ(b["addrs"].size(), 1u);
         // "num" is 2 beside a single text, so it is not the number of texts that were kept.
         EXPECT_EQ(b["suggest_query"], json({{"num", 2}, {"result", {"咖啡馆"}}}));
         EXPECT_EQ(b["py_correct"], b["suggest_query"]);
       }},
      {"escapes read as UTF-8 in code-page mode are wrong", ParsePoiListResult, 11, nullptr, kC, 1,
       [](const json& b) { EXPECT_NE(b["pois"][0]["name"], "咖啡一号"); }},
      {"error 3: only result_type", ParsePoiListResult, 11,
       [](json& a) { a["result"]["error"] = 3; }, kU, 0,
       [](const json& b) { EXPECT_EQ(b, json({{"result_type", 11}})); }},
      {"text result", ParsePoiListResult, 11, [](json& a) { a["result"] = "x"; }, kU, 0,
       [](const json& b) { EXPECT_EQ(b.size(), 1u); }},
      {"no option: fails after search_type", ParsePoiListResult, 11,
       [](json& a) { a["poi_result"].erase("option"); }, kU, 0,
       [](const json& b) { EXPECT_EQ(b, json({{"result_type", 11}, {"search_type", 0}})); }},
      {"members of wrong kinds are skipped", ParsePoiListResult, 11,
       [](json& a) {
         // Each member gets a kind the reader does not take for it. The answer as a whole must
         // still be accepted, with just those members left out.
         auto& pr = a["poi_result"];
         pr["option"]["total"] = "7";
         pr["option"]["qid"] = 5;
         pr["place_info"] = json::array();
         pr["current_city"] = "x";
         pr["contents"] = json::object();
         pr["suggest_query"] = json::object();
         pr["psrs"] = {{"SENum", 2}, {"SEResult", "x"}};
       },
       kU, 1,
       [](const json& b) {
         EXPECT_FALSE(b.contains("total") || b.contains("qid") || b.contains("placeparam"));
         EXPECT_FALSE(b.contains("current_city") || b.contains("pois") || b.contains("py_correct"));
         // "count" is written even though "contents" is no array and "pois" is absent.
         EXPECT_EQ(b["count"], 0);
       }},
      {"1e300 counts saturate; mixed arrays skip", ParsePoiListResult, 11,
       [](json& a) {
         a["poi_result"]["option"]["total"] = 1e300;
         // Four elements of which one is an object. The 100-digit phone number tests the length
         // limit.
         a["poi_result"]["contents"] = {1, "x", {{"name", "n"}, {"tel", std::string(100, '7')}}, nullptr};
       },
       kU, 1,
       [](const json& b) {
         // A number too large for an int is held at the largest int and does not wrap or fail.
         EXPECT_EQ(b["total"], 2147483647);
         // "count" is the length of the array in the answer, 4, and not the number of items read,
         // 1. Code that walks "pois" must go by the size of "pois".
         EXPECT_EQ(b["count"], 4);
         ASSERT_EQ(b["pois"].size(), 1u);
         // Phone texts are cut to 79 characters.
         EXPECT_EQ(b["pois"][0]["tel"], std::string(79, '7'));
         EXPECT_EQ(b["pois"][0]["type"], 0);
       }},
      {"nearby answer", ParsePoiListResult, 21, nullptr, kU, 1,
       [](const json& b) { EXPECT_EQ(b["pois"].size(), 2u); }},
      {"centers", ParsePoiListWithCenters, 12, nullptr, kC, 1,
       [](const json& b) {
         EXPECT_EQ(b["total"], 2);
         EXPECT_EQ(b["op_gel"], true);
         EXPECT_EQ(b["op_addr"], false);
         EXPECT_EQ(b["py_correct"], json({{"num", 1}, {"result", {"kafei"}}}));
         EXPECT_EQ(b["pois"][1]["name"], "茶馆");  // raw text in code-page mode
         EXPECT_EQ(b["center_points"][0]["uid"], "u2");
       }},
      {"centers without center: keys before stay", ParsePoiListWithCenters, 12,
       [](json& a) { a["center"] = {{"poi", 1}}; }, kC, 0,
       [](const json& b) {
         // Failing late does not undo earlier writes: the reader returns 0, yet the keys set
         // before the missing centers remain. A caller must go by the return value and not by what
         // the bundle holds.
         EXPECT_EQ(b["count"], 2);
         EXPECT_FALSE(b.contains("center_points"));
       }},
  });
}

TEST_F(SearchReadersTest, CityReaders) {
  RunCases({
      {"city query without level, type 1: 11", ParseCityQueryResult, 2, nullptr, kC, 1,
       [](const json& b) {
         // Without a "level" in the answer it is derived from the city type: type 1 gives 11 and
         // type 7 gives 0. A level in the answer wins, as the row with 9 shows.
         EXPECT_EQ(b["level"], 11);
         EXPECT_EQ(b["type"], 1);
         EXPECT_EQ(b["name"], "北京市");
         EXPECT_EQ(b["sup_subway"], true);
         EXPECT_EQ(b["sup_business_area"], false);
         EXPECT_EQ(b["current_city"]["code"], 131);
       }},
      {"city query, level given", ParseCityQueryResult, 2, [](json& a) { a["content"]["level"] = 9; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["level"], 9); }},
      {"city query, type 7", ParseCityQueryResult, 2, [](json& a) { a["content"]["city_type"] = 7; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["level"], 0); }},
      {"city query without content", ParseCityQueryResult, 2, [](json& a) { a.erase("content"); }, kC, 0,
       [](const json& b) { EXPECT_EQ(b.size(), 1u); }},
      {"city list", ParseCityListResult, 7, nullptr, kU, 1,
       [](const json& b) {
         EXPECT_EQ(b["count"], 2);
         EXPECT_EQ(b["current_null"], true);
         EXPECT_EQ(b["citys"][1], json({{"code", 289}, {"num", 12}, {"name", "上海市"}}));
       }},
      {"city list without cities", ParseCityListResult, 7,
       [](json& a) { a["traffic_citys"]["contents"] = {1, 2}; }, kU, 1,
       [](const json& b) {
         // With no readable city both keys are left out and the reader still returns 1. This
         // differs from the POI list, which writes a "count" of 0.
         EXPECT_FALSE(b.contains("count") || b.contains("citys"));
         // The edit touched the city list alone, yet this value changes from true to false, and it
         // is written in both cases.
         EXPECT_EQ(b["current_null"], false);
       }},
      {"city list with an error", ParseCityListResult, 7, [](json& a) { a["result"]["error"] = 1; }, kU, 0, nullptr},
      {"district", poi_reader::ParseDistrictResult, 10, nullptr, kC, 1,
       [](const json& b) {
         EXPECT_EQ(b["level"], 12);
         EXPECT_EQ(b["x"], 12950123);
         EXPECT_EQ(b["y"], 4830543);
       }},
      {"district geo of 15 junk characters", poi_reader::ParseDistrictResult, 10,
       [](json& a) { a["content"][0]["geo"] = "!!!!!!!!!!!!!!!"; }, kC, 0,
       [](const json& b) {
         // The city is written before the position is decoded, so it stays in the bundle although
         // the reader returns 0.
         EXPECT_TRUE(b.contains("current_city"));
         EXPECT_FALSE(b.contains("x"));
       }},
      {"district geo of 14 characters", poi_reader::ParseDistrictResult, 10,
       [](json& a) { a["content"][0]["geo"] = ".=BAAAAACAAAAA"; }, kC, 0, nullptr},
      {"district content not an array", poi_reader::ParseDistrictResult, 10,
       [](json& a) { a["content"] = json::object(); }, kC, 0, nullptr},
  });
}

TEST_F(SearchReadersTest, EspecialIndoorMultiKey) {
  RunCases({
      {"especial", ParseEspecialQueryResult, 26, nullptr, kC, 1,
       [](const json& b) {
         // The position arrives as one text, "x,y", and is split at the comma. Both halves keep
         // their fractions.
         EXPECT_EQ(b["x"], 12958000.5);
         EXPECT_EQ(b["y"], 4825000.25);
         EXPECT_EQ(b["level"], 14);
       }},
      {"especial without comma", ParseEspecialQueryResult, 26, [](json& a) { a["content"][0] = "12958000"; }, kC, 0,
       [](const json& b) { EXPECT_FALSE(b.contains("x")); }},
      {"especial x over 19 characters", ParseEspecialQueryResult, 26,
       [](json& a) { a["content"][0] = "12345678901234567890,1"; }, kC, 0, nullptr},
      {"especial x of 19 characters", ParseEspecialQueryResult, 26,
       [](json& a) { a["content"][0] = "0000000000000000012,1"; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["x"], 12); }},
      {"especial level not a text", ParseEspecialQueryResult, 26, [](json& a) { a["content"][1] = 14; }, kC, 0,
       nullptr},
      {"especial one item", ParseEspecialQueryResult, 26, [](json& a) { a["content"] = {"1,2"}; }, kC, 0, nullptr},
      {"indoor", ParseIndoorResult, 30, nullptr, kC, 1,
       [](const json& b) {
         EXPECT_EQ(b["poi_num"], 2);
         ASSERT_EQ(b["poi_list"].size(), 2u);
         EXPECT_EQ(b["poi_list"][0]["name"], "星巴克");
         EXPECT_EQ(b["poi_list"][0]["t_flag"], true);
         EXPECT_EQ(b["poi_list"][0]["w_flag"], false);
         EXPECT_EQ(b["poi_list"][0]["p_flag"], true);
         EXPECT_EQ(b["poi_list"][1]["t_flag"], false);  // "twp" a number
         // An errNo of 0 is not copied, so the key in the bundle marks an error.
         EXPECT_FALSE(b.contains("errNo"));
       }},
      {"indoor errNo 1 naming bid and floor", ParseIndoorResult, 30,
       [](json& a) { a = {{"errNo", 1}, {"Msg", "floor and bid wrong"}}; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["errNo"], 601); }},
      {"indoor errNo 1 naming floor", ParseIndoorResult, 30, [](json& a) { a = {{"errNo", 1}, {"Msg", "floor"}}; },
       kC, 1, [](const json& b) { EXPECT_EQ(b["errNo"], 602); }},
      {"indoor errNo 1, other text", ParseIndoorResult, 30, [](json& a) { a = {{"errNo", 1}, {"Msg", "x"}}; }, kC, 1,
       [](const json& b) { EXPECT_FALSE(b.contains("errNo")); }},
      {"indoor errNo 5", ParseIndoorResult, 30, [](json& a) { a = {{"errNo", 5}}; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["errNo"], 11); }},
      {"indoor errNo 9", ParseIndoorResult, 30, [](json& a) { a = {{"errNo", 9}}; }, kC, 1,
       [](const json& b) { EXPECT_EQ(b["errNo"], 603); }},
      {"indoor without errNo and data", ParseIndoorResult, 30, [](json& a) { a = json::object(); }, kC, 0, nullptr},
      {"multi-key", ParseMultiKeyResult, 45, nullptr, kC, 1,
       [](const json& b) {
         ASSERT_EQ(b["result"].size(), 2u);
         EXPECT_EQ(b["result"][0]["wd"], "咖啡");
         EXPECT_EQ(b["result"][0]["total"], 8);
         ASSERT_EQ(b["content"].size(), 2u);
         EXPECT_EQ(b["content"][0]["cont"].size(), 2u);
       }},
      {"multi-key with a text in result_array", ParseMultiKeyResult, 45,
       [](json& a) { a["result"]["result_array"].push_back("x"); }, kC, 0,
       [](const json& b) { EXPECT_EQ(b.size(), 1u); }},
      {"multi-key without content", ParseMultiKeyResult, 45, [](json& a) { a.erase("content"); }, kC, 1,
       [](const json& b) { EXPECT_FALSE(b.contains("content")); }},
  });
}

TEST_F(SearchReadersTest, BadRootsAreRefused) {
  // Reader is a plain function pointer in this file, which lets the loop below compare r with
  // ParseCityQueryResult.
  const Reader readers[] = {ParseCityQueryResult, ParseCityListResult, ParsePoiListResult,
                            ParsePoiListWithCenters, ParseEspecialQueryResult, ParseIndoorResult,
                            ParseMultiKeyResult, poi_reader::ParseDistrictResult};
  // An array, a text, a number, an object whose members have the wrong kinds, and a JSON null,
  // which parses to a node and so differs from having no tree.
  for (const char* text : {"[1,2]", "\"text\"", "12", "{\"result\":\"x\",\"content\":\"y\"}", "null"}) {
    for (Reader r : readers) {
      SCOPED_TRACE(text);
      const Result res = Read(r, text, kU);
      if (r == ParseCityQueryResult && std::string(text).find("content") != std::string::npos) {
        EXPECT_EQ(res.ok, 1);  // "content" only has to be present
      } else {
        EXPECT_EQ(res.ok, 0);
      }
    }
  }
}

TEST_F(SearchReadersTest, IndoorListIsSetEvenWhenNoItemReads) {
  Tree t(R"({"errNo":0,"data":{"poi_list":[1,"x"]}})");
  CVBundle b;
  EXPECT_EQ(ParseIndoorResult(t.root, b, kC), 1);
  // The two answers differ in the bundle: a list whose items are all unreadable gives an empty
  // array, while an empty list gives no key.
  ASSERT_NE(b.GetBundleArray("poi_list"), nullptr);
  EXPECT_EQ(b.GetBundleArray("poi_list")->GetSize(), 0);
  Tree empty(R"({"errNo":0,"data":{"poi_list":[]}})");
  CVBundle e;
  EXPECT_EQ(ParseIndoorResult(empty.root, e, kC), 1);
  EXPECT_FALSE(e.ContainsKey("poi_list"));
}

// Whether a text reads empty is told from its first character alone, and
// agrees with decoding it whole: every text of one or two bytes, each also
// followed by another, and seeded random texts, in both modes. A raw "丬"
// (U+4E2C) in an answer the control turns into the code page reads empty.
TEST_F(SearchReadersTest, TextDecodesEmptyAsTheWholeDecodingSays) {
  std::vector<std::string> texts = {""};
  // Starts at 1 because a zero byte would end the C string. The loops give 255 single bytes and
  // 65,025 pairs, and each pair once more with an x behind it.
  for (int a = 1; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 1; b < 256; ++b) {
      texts.push_back({static_cast<char>(a), static_cast<char>(b)});
      // The extra x gives a pair that ends in the middle of a character something to run into.
      texts.push_back({static_cast<char>(a), static_cast<char>(b), 'x'});
    }
  }
  // A fixed seed, so each run tests the same texts of one to eight nonzero bytes.
  std::mt19937 rng(152);
  for (int i = 0; i < 20000; ++i) {
    std::string t(1 + rng() % 8, ' ');
    for (char& c : t) c = static_cast<char>(1 + rng() % 255);
    texts.push_back(t);
  }
  for (const SearchTextDecode mode : {kC, kU}) {
    // Counted anew for each mode, so each must have its own texts that read empty besides the
    // empty one.
    size_t empty = 0;
    for (const std::string& t : texts) {
      // The full decoding is the reference; the quick test must give the same answer.
      const bool whole = JsonDecodeText(t.c_str(), mode).IsEmpty();
      empty += whole ? 1 : 0;
      // ASSERT stops at the first difference, and the bytes are printed escaped because many of
      // these texts are not valid in either encoding.
      ASSERT_EQ(JsonTextDecodesEmpty(t.c_str(), mode), whole)
          << "mode " << static_cast<int>(mode) << ", bytes " << ::testing::PrintToString(t);
    }
    // Texts that read empty are among them, beside the empty one.
    EXPECT_GT(empty, 1u);
  }
  unsigned n = 0;
  const std::string raw = "丬";
  char* converted = _zenmo_vi::CVCMMap::Utf8ToMultiByte(raw.data(), static_cast<int>(raw.size()), &n);
  ASSERT_NE(converted, nullptr);
  // Shows that the bytes themselves are not empty, so the empty result below comes from decoding
  // them.
  EXPECT_GT(std::strlen(converted), 0u);
  EXPECT_TRUE(JsonTextDecodesEmpty(converted, kU));
  EXPECT_TRUE(JsonDecodeText(converted, kU).IsEmpty());
  // The converted buffer belongs to the caller and is released with VDelete.
  _zenmo_vi::VDelete(converted);
}

TEST_F(SearchReadersTest, Getters) {
  Tree t(R"({"result":{"type":11,"error":3},"status":0,"s":"a;a;b;a;a","n":1e300,"w":"咖啡"})");
  ASSERT_NE(t.root, nullptr);
  int v = -5;
  EXPECT_EQ(GetResultType(t.root, v), 1);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(JsonGetResultType(t.root, v), 1);
  EXPECT_EQ(GetResultError(t.root), 3);
  EXPECT_EQ(GetStatus(t.root, v), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(JsonGetInt(t.root, "N", v), 1);  // names ignore case
  EXPECT_EQ(v, 2147483647);
  EXPECT_EQ(JsonGetInt(t.root, "s", v), 0);
  // A failed read sets the output to 0; the 2147483647 from the call before is gone. Callers
  // cannot pass in a default this way.
  EXPECT_EQ(v, 0);
  char buf[4];
  EXPECT_EQ(JsonGetTextBuffer(t.root, "s", buf, sizeof buf, 1), 1);
  // Repeats are collapsed before the text is cut: "a;a;b;a;a" becomes "a;b;a", of which three
  // characters and the terminator fit in four bytes. Cutting first would leave "a;a" and give "a".
  EXPECT_STREQ(buf, "a;b");
  CVString text("keep");
  EXPECT_EQ(JsonGetText(t.root, "n", text, kC), 0);
  // Unlike JsonGetInt, a failed JsonGetText leaves the output as it was.
  EXPECT_EQ(searchtest::U8(text), "keep");
  EXPECT_EQ(JsonGetText(t.root, "w", text, kC), 1);
  EXPECT_EQ(searchtest::U8(text), "咖啡");  // raw text: code page
  CVBundle b;
  EXPECT_EQ(JsonCopyString(t.root, "s", "k", b, 1, kC), 1);
  EXPECT_EQ(JsonCopyBool(t.root, "n", "b", b), 1);
  EXPECT_EQ(JsonCopyDouble(t.root, "n", "d", b), 1);
  EXPECT_EQ(JsonCopyInt(t.root, "s", "i", b), 0);
  // There is no "i": JsonCopyInt adds no key when the member is a text. The bool copy turns the
  // nonzero number into true, and the double copy keeps 1e300 where an int would saturate.
  EXPECT_EQ(Json(b), json({{"k", "a;b;a"}, {"b", true}, {"d", 1e300}}));

  Tree none(R"({"result":1})");
  EXPECT_EQ(GetResultType(none.root, v), 0);
  // 0 stands both for error 0 and for a "result" that is no object, so this getter alone cannot
  // tell them apart.
  EXPECT_EQ(GetResultError(none.root), 0);
  EXPECT_EQ(GetStatus(none.root, v), 0);

  // Only neighbouring repeats collapse, so the later "a" in "a;b;a" stays. Empty items count as
  // items: "a;;" holds a and two empty ones, which become one and give "a;", and the three empty
  // items of ";;" become a single one, which is "".
  struct { const char* in; const char* out; } dedupe[] = {
      {"a;a;b;a;a", "a;b;a"}, {"abc", "abc"}, {";;", ""}, {"a;;", "a;"}, {"", ""}};
  for (const auto& c : dedupe) {
    EXPECT_EQ(DedupeSemicolonList(c.in), c.out) << c.in;
    EXPECT_EQ(CollapseRepeatedItems(c.in), c.out);
  }
  // The text ends before the first byte outside ASCII, so a character cut in half at the end is
  // dropped.
  EXPECT_EQ(CutAtNonAscii("12\xe5\x92"), "12");
  EXPECT_EQ(CutAtNonAscii("123"), "123");
  // Values from 5 up and negative ones become 0, which is how poiType 7 in the list above comes to
  // read 0.
  struct { int in, out; } clamp[] = {{0, 0}, {4, 4}, {5, 0}, {7, 0}, {-1, 0}};
  for (const auto& c : clamp) EXPECT_EQ(ClampPoiType(c.in), c.out) << c.in;
  const char* kinds[] = {"ctrip_hotel", "ctrip_site", "dianping", "house_new",
                         "house_ershou", "dt_stop", "general_ext", "biaozhu_data"};
  // The position of a name in the array is its expected kind, so the order of the names matters.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ContentSourceKind(kinds[i]), i);
  // Source names are matched with case, whereas JSON member names are not. An unknown or null name
  // gives -1.
  EXPECT_EQ(ContentSourceKind("Dianping"), -1);
  EXPECT_EQ(ContentSourceKind(nullptr), -1);
}

}  // namespace
}  // namespace readerstest
