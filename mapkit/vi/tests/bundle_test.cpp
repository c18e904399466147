#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

using namespace _zenmo_vi;

namespace {

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVCMMap::InitTables(), 1); }
  void TearDown() override { CVCMMap::ReleaseTables(); }
};

// A CVString from UTF-8, as the kit's callers make them from server answers.
CVString FromUtf8(const std::string& utf8) {
  return CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}

std::string ToUtf8(const CVString& s) {
  int n = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  CVCMMap::UnicodeToUtf8(s, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The code page 0 bytes of a text.
std::string ToBytes(const CVString& s) {
  char* bytes = VWcsToMbsDup(s.GetString());
  std::string out(bytes);
  CVMem::Deallocate(bytes);
  return out;
}

std::string Serialized(const CVBundle& b) {
  CVString out;
  b.SerializeToString(out);
  return ToUtf8(out);
}

// The bundle's JSON, read back by an independent parser.
nlohmann::json AsJson(const CVBundle& b) { return nlohmann::json::parse(Serialized(b)); }

std::vector<std::string> Keys(const CVBundle& b) {
  CVArray<CVString> keys;
  b.GetKeys(keys);
  std::vector<std::string> out;
  for (int i = 0; i < keys.GetSize(); ++i) out.push_back(ToUtf8(keys[i]));
  return out;
}

// A search answer as the map service sends it: UTF-8 with a byte-order mark.
// 誠 and 乗 have the trail byte 0x5C in the multibyte page.
const char kSearchAnswer[] =
    "\xEF\xBB\xBF{\n"
    "  \"status\": 0, \"message\": \"ok\", \"total\": 2,\n"
    "  \"results\": [\n"
    "    {\"name\": \"北京誠信酒店\", \"uid\": \"a1b2c3\",\n"
    "     \"location\": {\"lat\": 39.915119, \"lng\": 116.403963},\n"
    "     \"address\": \"海淀区 \\\"中关村\\\" 大街\\\\1号\",\n"
    "     \"detail\": 1, \"price\": 12.50, \"distance\": 125, \"open\": true,\n"
    "     \"tags\": [\"酒店\", \"餐厅\"], \"pt\": [116.403963, 39.915119],\n"
    "     \"rating\": null, \"photos\": []},\n"
    "    {\"name\": \"乗車口\", \"uid\": \"d4\", \"location\": {\"lat\": -0.5, \"lng\": 1e-7},\n"
    "     \"detail\": 0, \"distance\": 2147483648, \"open\": false,\n"
    "     \"children\": [{\"name\": \"东门\", \"sub\": [{\"x\": 1}, {\"x\": 2.25}]}, {\"name\": \"西门\"}]}\n"
    "  ],\n"
    "  \"mixed\": [1, \"two\", 3], \"nested\": [[1, 2], [3]], \"flags\": [true, false],\n"
    "  \"big\": 1e13, \"tiny\": 0.0000001, \"neg\": -0, \"sci\": 1.5e2,\n"
    "  \"escapes\": \"line\\nfeed\\ttab\"\n"
    "}";

// What survives: nulls, empty arrays and arrays that mix kinds or hold truth
// values or arrays are dropped.
const char kSearchAnswerKept[] = R"({
  "status": 0, "message": "ok", "total": 2,
  "results": [
    {"name": "北京誠信酒店", "uid": "a1b2c3", "location": {"lat": 39.915119, "lng": 116.403963},
     "address": "海淀区 \"中关村\" 大街\\1号", "detail": 1, "price": 12.5, "distance": 125, "open": true,
     "tags": ["酒店", "餐厅"], "pt": [116.403963, 39.915119]},
    {"name": "乗車口", "uid": "d4", "location": {"lat": -0.5, "lng": 1e-7},
     "detail": 0, "distance": 2147483648.0, "open": false,
     "children": [{"name": "东门", "sub": [{"x": 1}, {"x": 2.25}]}, {"name": "西门"}]}
  ],
  "big": 1e13, "tiny": 1e-7, "neg": 0, "sci": 150, "escapes": "line\nfeed\ttab"
})";

}  // namespace

TEST_F(BundleTest, SearchAnswerRoundTripsThroughTheBundle) {
  CVBundle b;
  ASSERT_EQ(b.InitWithString(FromUtf8(kSearchAnswer)), 1);

  CVArray<CVBundle>* results = b.GetBundleArray("results");
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(results->GetSize(), 2);
  CVBundle& first = (*results)[0];
  EXPECT_EQ(ToUtf8(*first.GetString("name")), "北京誠信酒店");
  EXPECT_EQ(ToUtf8(*first.GetString("address")), "海淀区 \"中关村\" 大街\\1号");
  // n x 10^scale, as the reader computes it: within a few units of the last place.
  EXPECT_DOUBLE_EQ(first.GetBundle("location")->GetDouble("lng"), 116.403963);
  EXPECT_EQ(first.GetInt("distance"), 125);
  EXPECT_EQ(first.GetBool("open"), 1);
  EXPECT_EQ(first.GetType("pt"), 5);
  EXPECT_EQ(first.GetType("tags"), 6);
  EXPECT_EQ(first.GetType("rating"), 0);
  EXPECT_EQ(first.GetType("photos"), 0);
  EXPECT_EQ(ToUtf8(*(*results)[1].GetString("name")), "乗車口");
  EXPECT_EQ((*results)[1].GetInt("distance"), 2147483647) << "a number past int saturates";
  EXPECT_FALSE(b.ContainsKey("mixed"));
  EXPECT_FALSE(b.ContainsKey("nested"));
  EXPECT_FALSE(b.ContainsKey("flags"));

  const std::string text = Serialized(b);
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(kSearchAnswerKept)) << text;
  // The writer's own number forms, and the 0x5C trail bytes neither escaped
  // nor read as escapes.
  const char* tokens[] = {
      "\"status\":0",         "\"distance\":125",      "\"price\":12.500000",     "\"lat\":39.915119",
      "\"lng\":116.403963",   "\"lat\":-0.500000",      "\"lng\":1.000000e-07",    "\"big\":1.000000e+13",
      "\"tiny\":1.000000e-07", "\"neg\":0",             "\"sci\":150",             "\"x\":2.250000",
      "\"distance\":2147483648.000000", "\"open\":true", "\"open\":false",          "\"name\":\"北京誠信酒店\"",
      "\"name\":\"乗車口\"",   "\"pt\":[116.403963,39.915119]", "\"escapes\":\"line\\nfeed\\ttab\"",
      "\"address\":\"海淀区 \\\"中关村\\\" 大街\\\\1号\"",
  };
  for (const char* token : tokens) EXPECT_NE(text.find(token), std::string::npos) << token << "\nin " << text;
  // And once more through the bundle: nothing is lost or changed.
  CVBundle again;
  CVString printed;
  b.SerializeToString(printed);
  ASSERT_EQ(again.InitWithString(printed), 1);
  EXPECT_EQ(AsJson(again), nlohmann::json::parse(kSearchAnswerKept));
}

TEST_F(BundleTest, MultibyteAnswerReadThroughEitherParse) {
  // The same kind of answer as code page 0 bytes, read by the JSON reader
  // directly: 0xD5 0x5C is one character, 0xA1 0xA1 a full-width blank.
  const std::string gbk =
      "{\"name\":\"\xB1\xB1\xBE\xA9\xD5\x5C\xD0\xC5\",\xA1\xA1\"city\":\"\xB1\xB1\xBE\xA9\","
      "\"list\":[{\"n\":\"\x81\x5C\"},{\"n\":\"\xD6\xD0\xCE\xC4\\\\\"}]}";
  for (int pool : {1, 0}) {
    cJSON* root = cJSON_Parse(gbk.c_str(), pool);
    ASSERT_NE(root, nullptr);
    CVBundle b;
    EXPECT_EQ(b.InitWithJsonItem(root), 1);
    cJSON_Delete(root);
    EXPECT_EQ(ToUtf8(*b.GetString("name")), "北京誠信");
    CVArray<CVBundle>* list = b.GetBundleArray("list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ToUtf8(*(*list)[0].GetString("n")), "乗");
    EXPECT_EQ(ToUtf8(*(*list)[1].GetString("n")), "中文\\");
    CVString out;
    b.SerializeToString(out);
    const std::string bytes = ToBytes(out);
    EXPECT_NE(bytes.find("\"name\":\"\xB1\xB1\xBE\xA9\xD5\x5C\xD0\xC5\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\"n\":\"\xD6\xD0\xCE\xC4\\\\\""), std::string::npos) << bytes;
  }
}

TEST_F(BundleTest, ValuesSerialiseInTheWritersForms) {
  struct Case {
    const char* name;
    void (*fill)(CVBundle&);
    const char* text;
  };
  const Case cases[] = {
      {"int", [](CVBundle& b) { b.SetInt("a", 5); }, "{\"a\":5}"},
      {"negative int", [](CVBundle& b) { b.SetInt("a", -2147483647 - 1); }, "{\"a\":-2147483648}"},
      {"double", [](CVBundle& b) { b.SetDouble("a", 1.5); }, "{\"a\":1.500000}"},
      {"float", [](CVBundle& b) { b.SetFloat("a", 0.1f); }, "{\"a\":0.100000}"},
      {"bool 7", [](CVBundle& b) { b.SetBool("a", 7); }, "{\"a\":true}"},
      {"bool 0", [](CVBundle& b) { b.SetBool("a", 0); }, "{\"a\":false}"},
      {"string", [](CVBundle& b) { b.SetString("a", FromUtf8("中\"文\n")); }, "{\"a\":\"中\\\"文\\n\"}"},
      {"empty string", [](CVBundle& b) { b.SetString("a", CVString()); }, "{\"a\":\"\"}"},
      {"empty key", [](CVBundle& b) { b.SetInt(CVString(), 1); }, "{\"\":1}"},
      {"empty double array", [](CVBundle& b) { b.SetDoubleArray("a", CVArray<double>()); }, "{}"},
      {"empty string array", [](CVBundle& b) { b.SetStringArray("a", CVArray<CVString>()); }, "{}"},
      {"empty bundle array", [](CVBundle& b) { b.SetBundleArray("a", CVArray<CVBundle>()); }, "{}"},
      {"empty bundle", [](CVBundle& b) { b.SetBundle("a", CVBundle()); }, "{\"a\":{}}"},
      {"double array",
       [](CVBundle& b) {
         CVArray<double> a;
         a.Add(1);
         a.Add(0.25);
         b.SetDoubleArray("a", a);
       },
       "{\"a\":[1,0.250000]}"},
      {"string array",
       [](CVBundle& b) {
         CVArray<CVString> a;
         a.Add(CVString("x"));
         a.Add(FromUtf8("誠"));
         b.SetStringArray("a", a);
       },
       "{\"a\":[\"x\",\"誠\"]}"},
      {"bundle array",
       [](CVBundle& b) {
         CVBundle inner;
         inner.SetInt("n", 1);
         CVArray<CVBundle> a;
         a.Add(inner);
         a.Add(CVBundle());
         b.SetBundleArray("a", a);
       },
       "{\"a\":[{\"n\":1},{}]}"},
  };
  for (const Case& c : cases) {
    CVBundle b;
    c.fill(b);
    EXPECT_EQ(Serialized(b), c.text) << c.name;
  }
}

TEST_F(BundleTest, GettersCheckTheKind) {
  CVBundle inner;
  inner.SetInt("x", 1);
  CVArray<double> doubles;
  doubles.Add(2.5);
  CVArray<CVString> strings;
  strings.Add(CVString("s"));
  CVArray<CVBundle> bundles;
  bundles.Add(inner);

  CVBundle b;
  b.SetBool("bool", 1);
  b.SetDouble("number", 3.9);
  b.SetString("string", CVString("text"));
  b.SetBundle("bundle", inner);
  b.SetDoubleArray("doubles", doubles);
  b.SetStringArray("strings", strings);
  b.SetBundleArray("bundles", bundles);

  const char* keys[] = {"bool", "number", "string", "bundle", "doubles", "strings", "bundles", "absent"};
  for (int kind = 1; kind <= 8; ++kind) {
    const char* key = keys[kind - 1];
    SCOPED_TRACE(key);
    EXPECT_EQ(b.GetType(key), kind == 8 ? 0 : kind);
    EXPECT_EQ(b.GetBool(key), kind == 1 ? 1 : 0);
    EXPECT_EQ(b.GetInt(key), kind == 2 ? 3 : 0);
    EXPECT_EQ(b.GetDouble(key), kind == 2 ? 3.9 : 0.0);
    EXPECT_EQ(b.GetFloat(key), kind == 2 ? 3.9f : 0.0f);
    EXPECT_EQ(b.GetString(key) != nullptr, kind == 3);
    EXPECT_EQ(b.GetBundle(key) != nullptr, kind == 4);
    EXPECT_EQ(b.GetDoubleArray(key) != nullptr, kind == 5);
    EXPECT_EQ(b.GetStringArray(key) != nullptr, kind == 6);
    EXPECT_EQ(b.GetBundleArray(key) != nullptr, kind == 7);
    if (kind != 2) {
      EXPECT_EQ(b.GetHandle(key), nullptr);
    }
  }
  EXPECT_EQ(b.GetBundle("bundle")->GetInt("x"), 1);
  EXPECT_EQ((*b.GetDoubleArray("doubles"))[0], 2.5);
  EXPECT_EQ(ToUtf8((*b.GetStringArray("strings"))[0]), "s");
  EXPECT_EQ((*b.GetBundleArray("bundles"))[0].GetInt("x"), 1);

  // A number where the caller expects a text: the default, not a misread.
  CVBundle answer;
  ASSERT_EQ(answer.InitWithString("{\"name\":12345,\"uid\":{\"a\":1},\"open\":\"yes\",\"n\":-3.9,\"h\":-1}"), 1);
  EXPECT_EQ(answer.GetString("name"), nullptr);
  EXPECT_EQ(answer.GetString("uid"), nullptr);
  EXPECT_EQ(answer.GetBool("open"), 0);
  EXPECT_EQ(answer.GetInt("n"), -3);
  EXPECT_EQ(answer.GetHandle("h"), nullptr) << "no pointer from a number SetHandle cannot have stored";
}

TEST_F(BundleTest, SettersReplaceAndCopyDeeply) {
  int target = 0;
  CVBundle b;
  b.SetHandle("h", &target);
  EXPECT_EQ(b.GetHandle("h"), &target);
  EXPECT_EQ(b.GetType("h"), 2);

  CVBundle inner;
  inner.SetString("s", CVString("v"));
  b.SetBundle("k", inner);
  inner.SetString("s", CVString("changed"));
  EXPECT_EQ(ToUtf8(*b.GetBundle("k")->GetString("s")), "v");
  b.SetString("k", CVString("now a text"));  // the old bundle goes
  EXPECT_EQ(b.GetType("k"), 3);
  b.SetString("k", *b.GetString("k"));  // from its own storage
  EXPECT_EQ(ToUtf8(*b.GetString("k")), "now a text");

  b.SetInt("Key", 1);
  b.SetInt("key", 2);
  EXPECT_EQ(b.GetInt("Key"), 1);
  EXPECT_EQ(b.GetInt("key"), 2);

  // Copies and assignments are independent, also in nested bundles.
  b.SetBundle("nest", inner);
  b.SetBundle("self", b);
  CVBundle copy(b);
  copy.GetBundle("nest")->SetInt("added", 1);
  EXPECT_FALSE(b.GetBundle("nest")->ContainsKey("added"));
  CVBundle assigned;
  assigned.SetInt("gone", 1);
  assigned = copy;
  EXPECT_FALSE(assigned.ContainsKey("gone"));
  EXPECT_EQ(assigned.GetBundle("nest")->GetInt("added"), 1);
  EXPECT_EQ(ToUtf8(*assigned.GetBundle("self")->GetString("k")), "now a text");
  assigned = assigned;
  EXPECT_EQ(Keys(assigned).size(), Keys(copy).size());

  assigned.Remove("nest");
  assigned.Remove("not there");
  EXPECT_FALSE(assigned.ContainsKey("nest"));
  assigned.Clear();
  EXPECT_TRUE(Keys(assigned).empty());
  EXPECT_EQ(Serialized(assigned), "{}");
}

TEST_F(BundleTest, ReadingJson) {
  struct Case {
    const char* text;
    int result;
    const char* kept;  // the bundle afterwards, as JSON
  };
  const Case cases[] = {
      {"{\"a\":5}", 1, "{\"a\":5}"},
      {"{\"a\":1,\"a\":2}", 1, "{\"a\":2}"},
      {"{\"\":1,\"b\":2}", 1, "{\"b\":2}"},
      {"{\"n\":null,\"e\":[],\"m\":[1,\"x\"],\"t\":[true],\"aa\":[[1]],\"o\":[{},1]}", 1, "{}"},
      {"{\"s\":[\"x\",\"y\"],\"o\":[{\"a\":1},{}]}", 1, "{\"s\":[\"x\",\"y\"],\"o\":[{\"a\":1},{}]}"},
      {"[1,2]", 0, "{}"},
      {"\"text\"", 0, "{}"},
      {"{\"a\":", 0, "{\"old\":1}"},
      {"", 0, "{\"old\":1}"},
      {"{\"a\":[1,2,]}", 0, "{\"old\":1}"},
  };
  for (const Case& c : cases) {
    CVBundle b;
    b.SetInt("old", 1);
    EXPECT_EQ(b.InitWithString(c.text), c.result) << c.text;
    EXPECT_EQ(AsJson(b), nlohmann::json::parse(c.kept)) << c.text;
  }

  // An item adds to what the bundle holds; only objects are taken.
  CVBundle b;
  b.SetInt("kept", 1);
  cJSON* item = cJSON_Parse("{\"a\":3.9,\"kept\":\"x\"}", 0);
  EXPECT_EQ(b.InitWithJsonItem(item), 1);
  EXPECT_EQ(b.InitWithJsonItem(cJSON_GetObjectItem(item, "a")), 0);
  EXPECT_EQ(b.InitWithJsonItem(nullptr), 0);
  cJSON_Delete(item);
  EXPECT_EQ(b.GetInt("a"), 3);
  EXPECT_EQ(ToUtf8(*b.GetString("kept")), "x");

  // Nesting up to the reader's limit reads, copies and writes back whole.
  std::string nested = "1";
  for (int i = 0; i < cJSON_MaxDepth; ++i) nested = "{\"a\":" + nested + "}";
  CVBundle deepest;
  ASSERT_EQ(deepest.InitWithString(CVString(nested.c_str())), 1);
  CVBundle deepCopy(deepest);
  EXPECT_EQ(Serialized(deepCopy), nested);

  // Hostile nesting fails instead of overflowing the stack.
  std::string deep(100000, '[');
  CVBundle hostile;
  hostile.SetInt("old", 1);
  EXPECT_EQ(hostile.InitWithString(CVString(("{\"a\":" + deep).c_str())), 0);
  EXPECT_EQ(hostile.GetInt("old"), 1);
}

namespace {

// The key order the map's chains give (bucket by bucket of 17, each chain
// from its latest insertion), worked out from the keys' insertion times.
std::vector<std::string> ChainOrder(const std::vector<std::pair<std::string, int>>& keyAndTime, bool latestFirst) {
  std::vector<std::tuple<uint32_t, int, std::string>> rows;
  for (const auto& [key, time] : keyAndTime) {
    uint32_t h = 0;
    for (char c : key) h = h * 33 + static_cast<unsigned char>(c);  // ASCII keys: a unit per byte
    rows.emplace_back(h % 17, latestFirst ? -time : time, key);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(std::get<2>(r));
  return order;
}

}  // namespace

TEST_F(BundleTest, ObjectsOfManyMembersReadAsTheMemberLoopReadsThem) {
  // Generated objects of a few to many thousand members over a key pool
  // that repeats names; a repeat that gives no value (null, an empty array)
  // leaves the earlier value. Expected: each key's last member with a value,
  // keys in chain order; a copy reverses each chain, a copy of it restores it.
  std::mt19937 rng(20261216);
  const int sizes[] = {0, 1, 31, 32, 33, 200, 9000};
  for (int round = 0; round < 28; ++round) {
    const int members = sizes[round % 7] + (round >= 7 ? static_cast<int>(rng() % 50) : 0);
    const int pool = round % 2 == 0 ? members * 2 + 1 : members / 3 + 1;
    std::string text = "{";
    std::map<std::string, std::pair<int, int>> last;  // key -> (value, member index)
    for (int i = 0; i < members; ++i) {
      const std::string key = rng() % 40 == 0 ? "" : "k" + std::to_string(rng() % pool);
      const int kind = static_cast<int>(rng() % 8);
      const int value = static_cast<int>(rng() % 100000);
      if (i > 0) text += ",";
      text += "\"" + key + "\":";
      if (kind == 0) {
        text += "null";
      } else if (kind == 1) {
        text += "[]";
      } else {
        text += std::to_string(value);
        if (!key.empty()) last[key] = {value, i};
      }
    }
    text += "}";
    SCOPED_TRACE("members " + std::to_string(members));
    std::vector<std::pair<std::string, int>> times;
    for (const auto& [key, v] : last) times.emplace_back(key, v.second);

    CVBundle b;
    b.SetInt("before", 1);  // cleared by the read
    ASSERT_EQ(b.InitWithString(CVString(text.c_str())), 1);
    EXPECT_EQ(Keys(b), ChainOrder(times, true));
    for (const auto& [key, v] : last) ASSERT_EQ(b.GetInt(CVString(key.c_str())), v.first) << key;

    CVBundle copy(b);
    EXPECT_EQ(Keys(copy), ChainOrder(times, false));
    CVBundle again;
    again.SetInt("k0", -1);
    again = copy;
    EXPECT_EQ(Keys(again), ChainOrder(times, true));
    EXPECT_EQ(Serialized(again), Serialized(b));
  }

  // Into a bundle that holds keys: the ones the object names are replaced
  // and move to the front of their chains, the others stay.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += (i ? "," : "") + std::string("\"k") + std::to_string(i % 60) + "\":" + std::to_string(i);
  text += "}";
  cJSON* item = cJSON_Parse(text.c_str(), 1);
  ASSERT_NE(item, nullptr);
  CVBundle held;
  held.SetInt("k5", -5);
  held.SetInt("other", 7);
  EXPECT_EQ(held.InitWithJsonItem(item), 1);
  cJSON_Delete(item);
  std::vector<std::pair<std::string, int>> times = {{"other", -1}};
  for (int k = 0; k < 60; ++k) times.emplace_back("k" + std::to_string(k), k < 40 ? k + 60 : k);
  EXPECT_EQ(Keys(held), ChainOrder(times, true));
  EXPECT_EQ(held.GetInt("k5"), 65);
  EXPECT_EQ(held.GetInt("other"), 7);
}

namespace {

// n distinct keys of one string hash: strings of 18 pairs, each "a~" or
// "b]" (the two pairs hash alike), so all sit in one of the map's chains.
std::vector<std::string> OneHashKeys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    std::string k;
    for (int bit = 17; bit >= 0; --bit) k += (i >> bit) & 1 ? "b]" : "a~";
    keys.push_back(k);
  }
  return keys;
}

}  // namespace

TEST_F(BundleTest, LargeBundlesKeepTheMapsOrderAndLookups) {
  // Seeded edits of bundles that pass the size where lookups leave the map's
  // chains (setters, removals, small and large objects read into a bundle
  // that holds keys, clearing), over plain keys, keys of one hash and the
  // empty key. Expected, from a model of the 17 chains: each key's last
  // value, keys in chain order, the same text from a copy of a copy.
  std::vector<std::string> pool = OneHashKeys(300);
  for (int i = 0; i < 500; ++i) pool.push_back("k" + std::to_string(i));
  pool.push_back("");
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::map<std::string, std::pair<int, int>> model;  // key -> (value, time)
    int clock = 0;
    CVBundle b;
    auto set = [&](const std::string& key, int value) { model[key] = {value, ++clock}; };
    for (int step = 0; step < 3000; ++step) {
      const std::string& key = pool[rng() % pool.size()];
      const int op = static_cast<int>(rng() % 100);
      if (op < 65) {
        const int value = static_cast<int>(rng() % 100000);
        b.SetInt(CVString(key.c_str()), value);
        set(key, value);
      } else if (op < 90) {
        b.Remove(CVString(key.c_str()));
        model.erase(key);
      } else if (op < 99) {
        // An object of a few or of many members, some null (no value).
        const int members = op < 95 ? static_cast<int>(rng() % 20) : 33 + static_cast<int>(rng() % 400);
        std::string text = "{";
        std::vector<std::pair<std::string, int>> sets;
        for (int m = 0; m < members; ++m) {
          const std::string& name = pool[rng() % pool.size()];
          const int value = static_cast<int>(rng() % 1000);
          const bool null = rng() % 6 == 0;
          text += (m ? ",\"" : "\"") + name + "\":" + (null ? std::string("null") : std::to_string(value));
          if (!null && !name.empty()) sets.emplace_back(name, value);
        }
        text += "}";
        cJSON* item = cJSON_Parse(text.c_str(), static_cast<int>(rng() % 2));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(b.InitWithJsonItem(item), 1);
        cJSON_Delete(item);
        for (const auto& [name, value] : sets) set(name, value);
      } else {
        b.Clear();
        model.clear();
      }
      if (step % 500 != 499) continue;
      std::vector<std::pair<std::string, int>> times;
      for (const auto& [k, v] : model) times.emplace_back(k, v.second);
      ASSERT_EQ(Keys(b), ChainOrder(times, true)) << "step " << step;
      for (const std::string& k : pool) {
        const auto it = model.find(k);
        ASSERT_EQ(b.ContainsKey(CVString(k.c_str())), it != model.end()) << k;
        EXPECT_EQ(b.GetInt(CVString(k.c_str())), it != model.end() ? it->second.first : 0) << k;
      }
      CVBundle copy(b);
      EXPECT_EQ(Keys(copy), ChainOrder(times, false));
      CVBundle again;
      again.SetInt("k1", -1);
      again = copy;
      EXPECT_EQ(Serialized(again), Serialized(b));
    }
  }
}

TEST_F(BundleTest, LargeBundlesOfOneHashFillAndCopyWhole) {
  // 60,000 members whose names share one hash, so one chain of the map:
  // read, looked up key by key, copied and written back as read.
  const std::vector<std::string> keys = OneHashKeys(60000);
  std::string text = "{";
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  text += "}";
  CVBundle b;
  ASSERT_EQ(b.InitWithString(CVString(text.c_str())), 1);
  std::vector<std::pair<std::string, int>> times;
  for (size_t i = 0; i < keys.size(); ++i) times.emplace_back(keys[i], static_cast<int>(i));
  ASSERT_EQ(Keys(b), ChainOrder(times, true));
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(b.GetInt(CVString(keys[i].c_str())), static_cast<int>(i));
  EXPECT_FALSE(b.ContainsKey(CVString("a~")));

  CVBundle copy(b);
  const CVBundle again(copy);
  EXPECT_EQ(Serialized(again), Serialized(b));
  // Set and removed in the copy: the keys move as the map moves them.
  copy.SetInt(CVString(keys[7].c_str()), -7);
  copy.Remove(CVString(keys[9].c_str()));
  EXPECT_EQ(copy.GetInt(CVString(keys[7].c_str())), -7);
  EXPECT_FALSE(copy.ContainsKey(CVString(keys[9].c_str())));
  EXPECT_EQ(Keys(copy)[0], keys[7]);
  EXPECT_EQ(b.GetInt(CVString(keys[9].c_str())), 9);
}

TEST_F(BundleTest, AnswersAtTheValueBoundReadAndOnePastIsRefused) {
  // {"list":[e,...]}: the root, the member and the elements count. At the
  // parser's bound the list reads whole; one element more is refused as
  // text that does not parse, the bundle left as it was.
  struct Case {
    const char* element;
    int values;  // items one element makes
    int kind;
  };
  const Case cases[] = {
      {"0", 1, CVBundleValue::kDoubleArray},
      {"{\"k\":0}", 2, CVBundleValue::kBundleArray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const int within = (cJSON_MaxValues - 2) / c.values;
    std::string text = "{\"list\":[";
    for (int i = 0; i < within; ++i) text += (i ? "," : "") + std::string(c.element);
    CVBundle b;
    b.SetInt("old", 1);
    ASSERT_EQ(b.InitWithString(CVString((text + "]}").c_str())), 1);
    EXPECT_FALSE(b.ContainsKey("old"));
    ASSERT_EQ(b.GetType("list"), c.kind);
    const int size = c.kind == CVBundleValue::kDoubleArray ? b.GetDoubleArray("list")->GetSize()
                                                           : b.GetBundleArray("list")->GetSize();
    EXPECT_EQ(size, within);
    if (c.values == 2) {
      EXPECT_EQ((*b.GetBundleArray("list"))[within - 1].GetType("k"), CVBundleValue::kNumber);
    }

    CVBundle past;
    past.SetInt("old", 1);
    EXPECT_EQ(past.InitWithString(CVString((text + "," + c.element + "]}").c_str())), 0);
    EXPECT_EQ(Keys(past), std::vector<std::string>{"old"});
  }
}
