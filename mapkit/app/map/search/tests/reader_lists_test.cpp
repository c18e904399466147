// The lists the answer readers copy, on seeded generated lists of up to
// about 10,000 items (past the length where an array filled one item at a
// time starts growing in fixed steps): every kept item, in order, and
// nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/app/map/search/CommonToolSearch.h"
#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PlaceInfo.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"
#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"
#include "mapkit/app/map/search/tests/search_test_util.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace readerliststest {
namespace {

using Reader = std::function<int(const cJSON*, CVBundle&, SearchTextDecode)>;
// One generated item and the texts it should leave in the read list.
using Item = std::pair<json, std::vector<std::string>>;

// One row drives both tests: item makes the list elements, answer wraps the finished list in a
// whole answer, reader fills a bundle from it, and list and field say where to look for the
// result.
struct ListCase {
  const char* name;
  Reader reader;
  std::function<json(const json&)> answer;  // the answer holding the list
  // A JSON pointer into the bundle, so "/pois/0/rec_reason" is a list inside the first item of
  // "pois".
  const char* list;                         // where the read list is
  // Also a JSON pointer, applied to one element. The empty pointer refers to the element itself,
  // which is why it suits lists of plain texts.
  const char* field;                        // the text of one read item ("" when it is a text)
  // The returned texts may be none (the element must be dropped), one, or several when one element
  // yields more than one read item.
  std::function<Item(const std::string&, std::mt19937&)> item;
};

// A kept text item, or now and then something of another kind.
Item TextOrJunk(const std::string& t, std::mt19937& rng) {
  // About one element in five is a number with no expected text, so the reader has to skip it
  // without disturbing its neighbours.
  if (rng() % 5 == 0) return {json(static_cast<int>(rng() % 100)), {}};
  return {t, {t}};
}

// An object whose member name is t, or now and then something else.
std::function<Item(const std::string&, std::mt19937&)> ObjectOrJunk(const char* member) {
  // The lambda keeps the pointer and not a copy of the name, so member must outlive the table. The
  // rows pass string literals, which do.
  return [member](const std::string& t, std::mt19937& rng) -> Item {
    // Two draws in six give junk, a bare text or a number; the other four give an object that must
    // be kept.
    switch (rng() % 6) {
      case 0: return {json(t), {}};
      case 1: return {json(7), {}};
      default: return {json{{member, t}}, {t}};
    }
  };
}

// Puts no junk in the list. The multi-key result_array needs this, since one text in it makes
// ParseMultiKeyResult return 0 and write nothing (see readers_test.cpp), instead of being skipped.
std::function<Item(const std::string&, std::mt19937&)> ObjectOnly(const char* member) {
  return [member](const std::string& t, std::mt19937&) -> Item { return {json{{member, t}}, {t}}; };
}

// Supplies the parts ParsePoiListResult insists on before it gets to a list: error 0 and an
// "option" object. Without them it returns 0 and no list would be written.
json PoiAnswer(const json& poiResult) {
  json r = poiResult;
  r["option"] = json::object();
  return {{"result", {{"error", 0}}}, {"poi_result", r}};
}

json PlaceExt(const json& ext) { return {{"content", {{"ext", ext}}}}; }

// The table is built on the first call and then shared by both tests. The reference stays valid
// because the vector is static.
const std::vector<ListCase>& Cases() {
  static const std::vector<ListCase> cases = {
      {"rec_reason", ParsePoiListResult, [](const json& l) { return PoiAnswer({{"contents", {{{"rec_reason", l}}}}}); },
       "/pois/0/rec_reason", "", TextOrJunk},
      {"flag", ParsePoiListResult,
       [](const json& l) {
         // Brace depth decides the JSON kind here: {{"k", v}} is an object, and one more pair
         // around it makes an array holding that object. So "contents" is an array with one item,
         // which the pointer then addresses as /pois/0.
         return PoiAnswer({{"contents", {{{"ext", {{"src_name", "s"}, {"detail_info", {{"flag", l}}}}}}}}});
       },
       "/pois/0/place/flag", "", TextOrJunk},
      {"oril_detail", ParsePoiListResult,
       [](const json& l) {
         return PoiAnswer(
             {{"contents", {{{"ext", {{"src_name", "s"}, {"detail_info", {{"oril_info", {{"oril_detail", l}}}}}}}}}}});
       },
       "/pois/0/place/oril_detail", "/oril_price", ObjectOrJunk("oril_price")},
      {"pois", ParsePoiListResult, [](const json& l) { return PoiAnswer({{"contents", l}}); }, "/pois", "/name",
       ObjectOrJunk("name")},
      {"addrs", ParsePoiListResult, [](const json& l) { return PoiAnswer({{"addrs", l}}); }, "/addrs", "/addr",
       ObjectOrJunk("addr")},
      {"spell", ParsePoiListResult, [](const json& l) { return PoiAnswer({{"psrs", {{"SEResult", l}}}}); },
       "/py_correct/result", "", TextOrJunk},
      {"suggest_query", ParsePoiListResult, [](const json& l) { return PoiAnswer({{"suggest_query", l}}); },
       "/suggest_query/result", "", ObjectOrJunk("query")},
      {"centers", ParsePoiListWithCenters,
       [](const json& l) { return json{{"result", json::object()}, {"center", {{"poi", l}}}}; }, "/center_points",
       "/name", ObjectOrJunk("name")},
      {"citys", ParseCityListResult,
       [](const json& l) { return json{{"result", {{"error", 0}}}, {"traffic_citys", {{"contents", l}}}}; }, "/citys",
       "/name", ObjectOrJunk("name")},
      {"indoor", ParseIndoorResult, [](const json& l) { return json{{"errNo", 0}, {"data", {{"poi_list", l}}}}; },
       "/poi_list", "/name", ObjectOrJunk("name")},
      {"multikey items", ParseMultiKeyResult, [](const json& l) { return json{{"result", {{"result_array", l}}}}; },
       "/result", "/wd", ObjectOnly("wd")},
      {"multikey groups", ParseMultiKeyResult,
       [](const json& l) { return json{{"result", json::object()}, {"content", l}}; }, "/content", "/cont/0/name",
       [](const std::string& t, std::mt19937& rng) -> Item {
         // A group has to be an array; a bare object in its place is dropped.
         if (rng() % 5 == 0) return {json{{"name", t}}, {}};
         // The group's items end up under "cont", so the text is found one level deeper than in
         // most rows, at /cont/0/name.
         return {json::array({json{{"name", t}}}), {t}};
       }},
      {"bus lines", place_info::ParsePlaceInfoResult,
       [](const json& l) { return json{{"content", {{"poiType", 1}, {"blinfo", l}}}}; }, "/baseinfo/buslines", "/name",
       ObjectOrJunk("name")},
      {"detail infos", place_info::ParsePlaceInfoResult, [](const json& l) { return PlaceExt({{"detail_info", l}}); },
       "/deepdetail/detailinfos", "/title", ObjectOrJunk("title")},
      {"title links", place_info::ParsePlaceInfoResult, [](const json& l) { return PlaceExt({{"title_link", l}}); },
       "/deepdetail/titlelinks", "/title", ObjectOrJunk("title")},
      {"pictures", place_info::ParsePlaceInfoResult, [](const json& l) { return PlaceExt({{"pic", l}}); },
       "/deepdetail/piclinks", "", TextOrJunk},
      {"subway lines", place_info::ParsePlaceInfoResult,
       [](const json& l) { return PlaceExt({{"src_name", "dt_stop"}, {"line_info", l}}); }, "/deepdetail/lines",
       "/name", ObjectOrJunk("line_name")},
      {"houses around", place_info::ParsePlaceInfoResult,
       [](const json& l) { return PlaceExt({{"src_name", "dianping"}, {"around_info", l}}); },
       "/deepdetail/housearos", "/title", ObjectOrJunk("title")},
      {"exits", place_info::ParsePlaceInfoResult,
       [](const json& l) { return PlaceExt({{"src_name", "dt_stop"}, {"around_info", l}}); },
       "/deepdetail/aroundinfos", "/exitname",
       [](const std::string& t, std::mt19937& rng) -> Item {
         switch (rng() % 6) {
           // An object without "exit_name" leaves no item behind.
           case 0: return {json{{"exit_round", t}}, {}};
           // Nested lists are read in place.
           case 1: return {json::array({json{{"exit_name", t}}, 3, json::array({json{{"exit_name", t + "b"}}})}),
                           {t, t + "b"}};
           default: return {json{{"exit_name", t}}, {t}};
         }
       }},
      {"bus stations", ParseBusLineDetailResult,
       [](const json& l) { return json{{"result", json::object()}, {"content", {{{"stations", l}}}}}; },
       "/details/0/stations", "/name", ObjectOrJunk("name")},
      {"bus line details", ParseBusLineDetailResult,
       [](const json& l) { return json{{"result", json::object()}, {"content", l}}; }, "/details", "/name",
       [](const std::string& t, std::mt19937& rng) -> Item {
         if (rng() % 5 == 0) return {json{{"name", t}}, {}};  // no stations: skipped
         // An empty "stations" array is enough for the line to be kept; what counts is that the
         // member is there.
         return {json{{"name", t}, {"stations", json::array()}}, {t}};
       }},
      {"district outlines", common_tool_reader::ParseDistrictResult,
       [](const json& l) {
         return json{{"result", json::object()}, {"city_result", {{"content", {{"sgeo", {{"geo_elements", l}}}}}}}};
       },
       "/polylines", "",
       [](const std::string&, std::mt19937& rng) -> Item {
         // The text passed in is ignored, as a polyline reads back as its coordinates. With x =
         // 417 the points 417 and -3 must give "417,-3".
         const int x = static_cast<int>(rng() % 1000);
         if (rng() % 5 == 0) return {json{{"point", {x}}}, {}};  // odd: skipped
         return {json{{"point", {x, -3}}}, {std::to_string(x) + ",-3"}};
       }},
      {"surround pois", ParseReverseGeocodeResult,
       [](const json& l) {
         return json{{"result", {{"error", 0}}},
                     {"content", {{"address", "a"}, {"point", {{"x", "1"}, {"y", "2"}}}, {"surround_poi", l}}}};
       },
       "/surround_poi", "/name",
       [](const std::string& t, std::mt19937&) -> Item {
         // This row mixes in no junk: each item carries the full set of members and must come
         // back.
         return {json{{"name", t}, {"addr", "a"}, {"tel", "1"}, {"zip", "z"}, {"uid", "u"}, {"distance", "5"},
                      {"point", {{"x", "1"}, {"y", "2"}}}},
                 {t}};
       }},
      {"suggestions", [](const cJSON* r, CVBundle& b, SearchTextDecode) { return ParseSuggestionResult(r, b); },
       [](const json& l) { return json{{"q", "k"}, {"s", l}}; }, "/poiname", "",
       [](const std::string& t, std::mt19937& rng) -> Item {
         switch (rng() % 6) {
           case 0: return {json(5), {}};
           case 1: return {json("c$d$" + t), {}};  // too few fields
           // The fourth field is the one read. For t = "12" the text is "c$d$r$k12$131$u#1,2" and
           // the reader must give "k12".
           default: return {json("c$d$r$k" + t + "$131$u#1,2"), {"k" + t}};
         }
       }},
      {"bkg tiles", ParsePoiBkgDataResult,
       [](const json& l) { return json{{"result", json::object()}, {"content", l}}; }, "/dataelem", "/data/0/uid",
       [](const std::string& t, std::mt19937& rng) -> Item {
         if (rng() % 5 == 0) return {json{{"tileid", "1"}, {"uids", json::array()}}, {}};  // no "_": skipped
         return {json{{"tileid", "1_2_3"}, {"uids", {{{"uid", t}}}}}, {t}};
       }},
      {"bkg uids", ParsePoiBkgDataResult,
       [](const json& l) {
         // Here the tile is fixed and has a "_" in its id, so it is kept and the generated list is
         // the one inside it.
         return json{{"result", json::object()}, {"content", {{{"tileid", "1_2_3"}, {"uids", l}}}}};
       },
       "/dataelem/0/data", "/uid", ObjectOnly("uid")},
  };
  return cases;
}

// The texts of the list the reader wrote ("-" for an item without one).
std::vector<std::string> ReadList(const json& out, const ListCase& c) {
  std::vector<std::string> texts;
  const json::json_pointer at(c.list);
  // A missing list counts as empty, so a reader may leave the key out or write an empty array when
  // nothing was kept.
  if (!out.contains(at)) return texts;
  for (const json& e : out.at(at)) {
    const json::json_pointer field(c.field);
    // The "-" keeps the number of texts equal to the number of items. None of the generated texts
    // is "-", so such an item fails the comparison and does not vanish from it.
    texts.push_back(e.contains(field) && e.at(field).is_string() ? e.at(field).get<std::string>() : "-");
  }
  return texts;
}

TEST(SearchReaderLists, EveryKeptItemInOrder) {
  for (const ListCase& c : Cases()) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      // The generator restarts for each case and seed, so a failure named by case and seed can be
      // repeated without running the rows before it.
      std::mt19937 rng(seed * 977 + 11);
      // Empty, short, and past 8,192 items.
      for (const int length : {0, 1 + static_cast<int>(rng() % 40), 8200 + static_cast<int>(rng() % 2000)}) {
        json list = json::array();
        std::vector<std::string> expected;
        for (int i = 0; i < length; ++i) {
          // The index makes the texts differ, so swapped, lost or doubled items show up. Indexes
          // 0, 7, 14 and so on also get a Chinese character, as in "7中", so that non-ASCII text
          // passes through the decoding too.
          Item item = c.item(std::to_string(i) + (i % 7 == 0 ? "中" : ""), rng);
          list.push_back(std::move(item.first));
          // Appends zero, one or two texts, so expected can be shorter or longer than the
          // generated list.
          expected.insert(expected.end(), item.second.begin(), item.second.end());
        }
        searchtest::AnswerTree tree(c.answer(list));
        // ASSERT leaves the test here, so the reader is not run on a null root.
        ASSERT_NE(tree.root, nullptr) << c.name;
        CVBundle out;
        // The return value is not compared; the test judges the reader by the list it wrote.
        c.reader(tree.root, out, SearchTextDecode::kCodePage);
        const std::vector<std::string> read = ReadList(searchtest::Json(out), c);
        // The sizes are checked first, and a mismatch ends the test with the two counts in the
        // message.
        ASSERT_EQ(read.size(), expected.size()) << c.name << " seed " << seed << " length " << length;
        // Comparing inside EXPECT_TRUE keeps a failure to the case, seed and length, without
        // printing two lists of thousands of texts.
        EXPECT_TRUE(read == expected) << c.name << " seed " << seed << " length " << length;
      }
    }
  }
}

// A list member of another kind reads as an empty list.
TEST(SearchReaderLists, NonListMembersReadNothing) {
  for (const ListCase& c : Cases()) {
    // A number, a text, an empty object and a null each take the place of the list while the rest
    // of the answer stays as the row builds it.
    for (const json& other : {json(3), json("s"), json::object(), json(nullptr)}) {
      searchtest::AnswerTree tree(c.answer(other));
      ASSERT_NE(tree.root, nullptr) << c.name;
      CVBundle out;
      c.reader(tree.root, out, SearchTextDecode::kCodePage);
      // Passes both when the key is absent and when it holds an empty array, since ReadList treats
      // them alike.
      EXPECT_TRUE(ReadList(searchtest::Json(out), c).empty()) << c.name << " " << other.dump();
    }
  }
}

}  // namespace
}  // namespace readerliststest
