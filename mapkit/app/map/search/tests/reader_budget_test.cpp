// What a search answer may cost: answers are counted before they are read and
// refused past the budget as an answer that does not parse; answers of real
// size read as before; the readers give the same results, byte for byte, on
// seeded generated answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PoiSearch.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/ZMSearchEngine.h"
#include "mapkit/app/map/search/suggestionsearch/SuggestionSearch.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;
using searchtest::Msg;
using searchtest::U8;

namespace readerbudgettest {
namespace {

// The id each expected Msg starts with. A Msg is compared as {id, w, l, pointer}; the pointer is
// the object given to Init in the component tests and the control in the stored answer test.
constexpr unsigned kMsg = SearchEngineMessage;
using Tree = searchtest::AnswerTree;

// The three components that read answers of these kinds, each on no client.
class ReaderBudgetTest : public searchtest::SearchFixture {
 protected:
  // The fixture passes itself as the last argument of each Init, which is why the expected
  // messages of the component tests end in `this`. The base SetUp runs first so that its
  // surroundings stand before a component is made.
  void SetUp() override {
    SearchFixture::SetUp();
    poi = Make<CPoISearch>(kPoiSearchInterface);
    detail = Make<CDetailSearch>(kDetailSearchInterface);
    suggestion = Make<CSuggestionSearch>(kSuggestionSearchInterface);
    poi->Init(nullptr, this);
    detail->Init(nullptr, this);
    suggestion->Init(nullptr, nullptr, nullptr, this);
  }
  // The budget is a setting outside the fixture, so it is put back here too: an ASSERT that leaves
  // a test early would otherwise hand its small budget to the next test. The components were given
  // this fixture in Init, so they are released before the base is torn down.
  void TearDown() override {
    plat::settings::Set("mapkit.search.answer_budget_bytes", 0);  // the default
    // The three pointers have different types; the casts give the braced list one element type. A
    // pointer that was never filled is skipped.
    for (IVInterface* c : {static_cast<IVInterface*>(poi), static_cast<IVInterface*>(detail),
                           static_cast<IVInterface*>(suggestion)})
      if (c != nullptr) c->Release();
    SearchFixture::TearDown();
  }
  // Makes a component through its own class's factory. The cast back to T is unchecked, so the
  // name has to be an interface that T itself implements. The caller owns the reference; TearDown
  // releases it.
  template <class T>
  static T* Make(const char* name) {
    IVInterface* out = nullptr;
    EXPECT_EQ(T::CreateInstance(CVString(name), &out), VI_S_OK);
    return static_cast<T*>(out);
  }
  // The component's ParseResult as the control calls it.
  int Parse(int type, const cJSON* root) {
    // ParseResult takes the type by pointer, so it gets a local copy and the caller's value stays
    // as it was, whatever is written there.
    int t = type;
    // Bus lines go to detail, suggestions and both geocode kinds to suggestion, and the remaining
    // types to poi. Result() must split the types in the same way, or a test would parse with one
    // component and fetch from another.
    if (type == kSearchBusLineDetail) return detail->ParseResult(&t, root);
    if (type == kSearchSuggestion || type == kSearchReverseGeocode || type == kSearchGeocode)
      return suggestion->ParseResult(&t, root);
    return poi->ParseResult(&t, root, SearchTextDecode::kCodePage);
  }
  // The result as the bridge fetches it, written as the bridge writes it.
  std::string Result(int type) {
    // Must mirror the choice in Parse(). The bundle still belongs to the component, so it is only
    // written out here and not released.
    CVBundle* b = type == kSearchBusLineDetail ? detail->GetResult(type)
                  : (type == kSearchSuggestion || type == kSearchReverseGeocode || type == kSearchGeocode)
                      ? suggestion->GetResult(type)
                      : poi->GetResult(type);
    // With no bundle the text stays as constructed. The seeded test can therefore digest "no
    // result" like any other outcome, while the budget test would fail when parsing it as JSON.
    CVString text;
    if (b != nullptr) b->SerializeToString(text);
    return U8(text);
  }
  CPoISearch* poi = nullptr;
  CDetailSearch* detail = nullptr;
  CSuggestionSearch* suggestion = nullptr;
};

// Joins n copies with commas and no trailing one, so the outcome can stand between JSON brackets:
// Repeat("{}", 3) gives {},{},{} and n = 0 gives nothing, which makes an empty list.
std::string Repeat(const std::string& item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? "," : "") + item;
  return out;
}

// One answer kind: its type, the answer with n items in its long list, the
// number of records the result holds, and the wParam of a refusal.
struct Kind {
  // Shown through SCOPED_TRACE, so that a failure inside the shared loop tells which kind it came
  // from.
  const char* name;
  int type;
  // Only the long list may depend on n. The test takes the charge at 40 items as the budget and
  // needs 41 items to cost more.
  std::function<std::string(int)> answer;
  // Counts records in the parsed result, not in the answer, so it uses the result's member names:
  // the "contents" of a place list are counted as "pois".
  std::function<int(const json&)> records;
  // Equal to type for most kinds, but suggestions and surrounding places are refused under a
  // kSearchClass... value although a successful read reports the type itself.
  int refusedW;
};

// Gives -1 for anything but an array. A missing list, which the callers turn into a null value, is
// thus told apart from an empty one, and neither can pass for 40 records.
int Size(const json& j) { return j.is_array() ? static_cast<int>(j.size()) : -1; }

// Each answer is the least its reader needs to succeed, with small items in the long list, so that
// the extra item is what separates the two charges. A new kind needs an item that yields one
// record each, since the test expects exactly 40 and 41.
std::vector<Kind> Kinds() {
  return {
      {"place list", kSearchPoiList,
       [](int n) {
         return R"({"result":{"error":0},"poi_result":{"option":{"total":1},"contents":[)" + Repeat("{}", n) + "]}}";
       },
       [](const json& r) { return Size(r.value("pois", json())); }, kSearchPoiList},
      {"nearby list", kSearchNearby,
       [](int n) {
         // The list that grows here is "addrs"; "contents" keeps a single empty place whatever n
         // is.
         return R"({"result":{"error":0},"poi_result":{"option":{},"addrs":[)" + Repeat(R"({"a":0})", n) +
                R"(],"contents":[{}]}})";
       },
       [](const json& r) { return Size(r.value("addrs", json())); }, kSearchNearby},
      {"centre list", kSearchPoiListCenters,
       [](int n) { return R"({"result":{},"center":{"poi":[)" + Repeat("{}", n) + "]}}"; },
       [](const json& r) { return Size(r.value("center_points", json())); }, kSearchPoiListCenters},
      {"city list", kSearchCityList,
       [](int n) {
         return R"({"result":{"error":0},"traffic_citys":{"contents":[)" + Repeat(R"({"code":1})", n) + "]}}";
       },
       [](const json& r) { return Size(r.value("citys", json())); }, kSearchCityList},
      {"indoor list", kSearchIndoor,
       [](int n) { return R"({"errNo":0,"data":{"poi_list":[)" + Repeat("{}", n) + "]}}"; },
       [](const json& r) { return Size(r.value("poi_list", json())); }, kSearchIndoor},
      {"multi-keyword", kSearchMultiKey,
       [](int n) { return R"({"result":{"result_array":[)" + Repeat("{}", n) + "]}}"; },
       [](const json& r) { return Size(r.value("result", json())); }, kSearchMultiKey},
      {"bus lines", kSearchBusLineDetail,
       [](int n) { return R"({"result":{},"content":[{"stations":[)" + Repeat("{}", n) + "]}]}"; },
       [](const json& r) { return r.contains("details") ? Size(r["details"][0].value("stations", json())) : -1; },
       kSearchBusLineDetail},
      {"suggestions", kSearchSuggestion,
       [](int n) { return R"({"q":"a","s":[)" + Repeat(R"("$$$a$$")", n) + "]}"; },
       [](const json& r) { return Size(r.value("poiname", json())); }, kSearchClassSuggestion},
      {"surrounding places", kSearchReverseGeocode,
       [](int n) {
         // The items here spell out their members with blank strings, and the nested point as
         // well, where other kinds make do with {}.
         return R"({"result":{"error":0},"content":{"address":"a","point":{"x":"1","y":"2"},"surround_poi":[)" +
                Repeat(R"({"name":"","addr":"","tel":"","zip":"","uid":"","distance":"","point":{"x":"","y":""}})",
                       n) +
                "]}}";
       },
       [](const json& r) { return Size(r.value("surround_poi", json())); }, kSearchClassReverseGeocode},
  };
}

// Goes through the same two steps, tally and then charge by type, that give an answer its cost, so
// tests can set a budget relative to a real charge instead of a fixed number. EXPECT is used
// because the ASSERT macros cannot stand in a function that returns a value.
int64_t Charge(int type, const std::string& text) {
  Tree t(text);
  EXPECT_NE(t.root, nullptr);
  return SearchAnswerCharge(type, TallySearchAnswer(t.root));
}

// The budget set to the charge of an answer of 40 items: that answer is read;
// one of 41 is refused before anything is read (the result of the first stays,
// the message is the one of an answer that cannot be read).
TEST_F(ReaderBudgetTest, AnAnswerJustWithinTheBudgetIsReadOneItemMoreIsRefused) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    const std::string within = k.answer(40), past = k.answer(41);
    const int64_t budget = Charge(k.type, within);
    // If the extra item cost nothing, the refusal below could not be told from a reader that
    // ignores the budget, so the test stops here.
    ASSERT_GT(Charge(k.type, past), budget);
    // The budget equals the charge exactly, which pins the limit as inclusive: a charge equal to
    // the budget is read, and only a greater one is refused.
    plat::settings::Set("mapkit.search.answer_budget_bytes", budget);
    {
      // The tree lives only in this block. The message and the result are looked at after it has
      // ended, so the result has to stand on its own.
      Tree t(within);
      EXPECT_EQ(Parse(k.type, t.root), 1);
    }
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, k.type, 0, this}}));
    // Kept as text, to be compared byte for byte after the refusal.
    const std::string read = Result(k.type);
    EXPECT_EQ(k.records(json::parse(read)), 40) << read;
    {
      Tree t(past);
      // The predicate is asked directly as well, so a failure shows whether the charge or the
      // component's use of it is wrong.
      EXPECT_FALSE(SearchAnswerWithinBudget(k.type, t.root));
      EXPECT_EQ(Parse(k.type, t.root), 0);
    }
    // A refusal still sends exactly one message, now with kSearchErrParse in l, so the listener
    // hears that the search has ended.
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, k.refusedW, kSearchErrParse, this}}));
    EXPECT_EQ(Result(k.type), read);
    // At the default budget the longer answer reads.
    plat::settings::Set("mapkit.search.answer_budget_bytes", 0);  // the default
    {
      // The same 41 items now succeed, which shows that the budget and not the shape of the answer
      // caused the refusal.
      Tree t(past);
      EXPECT_EQ(Parse(k.type, t.root), 1);
    }
    // Takes the message of this read out of the recorder; left there, it would show up in the
    // comparison for the next kind.
    WaitMessages(1);
    EXPECT_EQ(k.records(json::parse(Result(k.type))), 41);
  }
}

// A stored answer is counted as a received one: at its charge it answers the
// search again without a request; below it, the search ends as with a stored
// text that does not parse (0, no message, no request).
TEST_F(ReaderBudgetTest, AStoredAnswerPastTheBudgetEndsTheSearchAsAnUnreadableOne) {
  // One answer is scripted for "con". The first search uses it up, and the log count at the end
  // shows that the repeats asked for no other.
  service.Script("con", {peer_mapdata::SearchAnswerText(11), 0, 0, {}});
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  // The same bundle is used for all three searches, since the repeats must match the stored answer
  // of the first.
  const CVBundle request = PoiSearchInCityRequest("咖啡", 131, std::nullopt, 0, 10, 12, std::nullopt, std::nullopt);
  ASSERT_EQ(c->PoiSearchInCity(request), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 0, c}}));
  // The charge is taken from the very text the service returned, so the next two budgets sit
  // exactly at the stored answer's cost and one below it.
  const int64_t charge = Charge(kSearchPoiList, peer_mapdata::SearchAnswerText(11));
  plat::settings::Set("mapkit.search.answer_budget_bytes", charge);
  ASSERT_EQ(c->PoiSearchInCity(request), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 11, 0, c}}));
  plat::settings::Set("mapkit.search.answer_budget_bytes", charge - 1);
  EXPECT_EQ(c->PoiSearchInCity(request), 0);
  // Moves the clock and empties the queue before checking for silence; a message or request that
  // was merely delayed would otherwise be missed.
  time.Advance(100);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  // The single entry is the request of the first search, so neither the repeat that was read nor
  // the one that was refused reached the service.
  EXPECT_EQ(service.Log("con").size(), 1u);
}

// A place with every member a reader takes, its details included.
json FullPlace(int i) {
  // The index goes into the name, uid and address among others, so a test can tell places apart:
  // FullPlace(49) is named 咖啡馆49.
  const std::string n = std::to_string(i);
  // In nlohmann's braced lists, a list whose elements are all pairs starting with a string becomes
  // an object, and other lists become arrays. So "flag" is an array of two strings and
  // "oril_detail" an array of two objects; a changed nesting of braces can silently change the
  // kind.
  json detail = {{"flag", {"hot", "new"}},
                 {"overall_rating", "4.5"},
                 {"image", "http://img.test/" + n + ".jpg"},
                 {"price", "88"},
                 {"price_text", "人均88元"},
                 {"tag", "美食;咖啡厅"},
                 {"premium_flag", 1},
                 {"discount_total", 3},
                 {"groupon_total", 2},
                 {"premium_info", {{"discount_content", "八折"}, {"discount_dl", "x"}, {"discount_id", n}, {"name", "会员"}}},
                 {"comment_num", "1234"},
                 {"movie_flag", 0},
                 {"movie_film_count", 0},
                 {"groupon_flag", 1},
                 {"groupon_info",
                  {{"groupon_num", "5"}, {"groupon_price", "50"}, {"groupon_title", "双人套餐"},
                   {"groupon_image", "http://img.test/g.jpg"}, {"regular_price", "99"},
                   {"groupon_url_mobile", "http://m.test/g"}}},
                 {"oril_info", {{"oril_detail", {{{"oril_price", "99"}, {"oril_type", "a"}},
                                                 {{"oril_price", "120"}, {"oril_type", "b"}}}}}},
                 {"wap_bookable", "1"},
                 {"book_info", {{"tel", {{"title", "订座"}, {"content", "010-1234"}}},
                                {"web", {{"title", "网订"}, {"content", "http://b.test"}}}}}};
  // The details hang under ext.detail_info in the answer, while the result shows them under
  // "place", as the checks on pois[49] rely on.
  return {{"geo", "1|12958000.5,4825000.25|12958000.5,4825000.25;"},
          {"name", "咖啡馆" + n},
          {"uid", "uid" + n + "abcdef0123456789"},
          {"acc_flag", 1},
          {"addr", "北京市海淀区中关村大街" + n + "号"},
          {"detail", 1},
          {"tel", "(010)12345678"},
          {"poiType", 0},
          {"indoor_pano", "pano" + n},
          {"pano", 1},
          {"aoi", "中关村"},
          {"show", {{"address", 1}, {"image", 1}, {"name", 1}, {"icon", 1}, {"distance", 1}, {"overall_rating", 1},
                    {"price", 1}, {"ep_char", 0}, {"ec_reason", 0}, {"phone_button", 1}, {"map_button", 1},
                    {"book_info", 1}}},
          {"ext", {{"src_name", "cater"}, {"detail_info", detail}}},
          {"dis", 120 + i},
          {"rp_des", "步行5分钟"},
          {"sep_char", "|"},
          {"rec_reason", {"环境好", "咖啡好喝", "服务热情"}}};
}

// A page of 50 places with their details and a list of 1,000 cities read as
// before, their charges far inside the default budget.
TEST_F(ReaderBudgetTest, AnswersOfRealSizeRead) {
  json places = json::array();
  for (int i = 0; i < 50; ++i) places.push_back(FullPlace(i));
  const json page = {{"result", {{"error", 0}, {"type", 11}}},
                     {"poi_result", {{"option", {{"total", 500}, {"qid", "q"}}},
                                     {"current_city", {{"code", 131}, {"name", "北京市"}, {"level", 12}}},
                                     {"contents", places}}}};
  json cities = json::array();
  // Each city's values follow from its index, so the last record can be checked by name: index 999
  // must be city999, which shows that the list was neither cut nor reordered.
  for (int i = 0; i < 1000; ++i) cities.push_back({{"code", i}, {"num", i * 3}, {"name", "city" + std::to_string(i)}});
  const json list = {{"result", {{"error", 0}, {"type", 7}}}, {"traffic_citys", {{"contents", cities}}}};
  for (const auto& [type, answer] : {std::make_pair(kSearchPoiList, page), std::make_pair(kSearchCityList, list)}) {
    SCOPED_TRACE(type);
    // Asks for at least eightfold headroom: the charge has to stay under an eighth of the budget.
    // This test sets no budget, so it measures against the default.
    EXPECT_LT(Charge(type, answer.dump()) * 8, SearchAnswerBudgetBytes());
    Tree t(answer);
    EXPECT_EQ(Parse(type, t.root), 1);
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, type, 0, this}}));
  }
  // Both answers went through the same poi component; the city result is fetched by its own type
  // after the loop.
  const json cityResult = json::parse(Result(kSearchCityList));
  ASSERT_EQ(cityResult["citys"].size(), 1000u);
  EXPECT_EQ(cityResult["count"], 1000);
  EXPECT_EQ(cityResult["citys"][999]["name"], "city999");
  // The page is read a second time by calling the reader directly into a local bundle, so these
  // checks look at the reader's output without the component or its stored result.
  Tree t(page);
  CVBundle direct;
  ASSERT_EQ(ParsePoiListResult(t.root, direct, SearchTextDecode::kCodePage), 1);
  const json pois = Json(direct)["pois"];
  ASSERT_EQ(pois.size(), 50u);
  EXPECT_EQ(pois[49]["name"], "咖啡馆49");
  EXPECT_EQ(pois[49]["place"]["groupon_title"], "双人套餐");
  EXPECT_EQ(pois[49]["place"]["oril_detail"].size(), 2u);
  EXPECT_EQ(pois[49]["rec_reason"].size(), 3u);
}

// A current-city answer of as many values as its bound fills the city
// bundle; one value more reads as an answer that is not JSON (the bundle
// emptied, the change still announced).
TEST_F(ReaderBudgetTest, ACurrentCityAnswerPastItsValueBoundReadsAsNotJson) {
  ZMSearchEngine* engine = ZMSearchEngine::GetInstance();
  int posted = 0;
  auto& center = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // The observer counts announcements through a reference to the local `posted`, so it has to be
  // removed before the test returns.
  const auto token = center.AddObserver(kZMKCurrectCityChanged, nullptr, [&](const auto&) { ++posted; });
  _zenmo_vi::vi_map::tagHttpEventExtra expected{0, 0, 0};
  // The root and its members: 1 + 2 + 30.
  json city = {{"code", 131}, {"name", "c"}};
  // Adds k0 to k29. With code and name that makes 32 members, and the root counts as a value too,
  // giving 33.
  for (int i = 0; i < 30; ++i) city["k" + std::to_string(i)] = i;
  // Set to the exact count, so the first Update checks that the bound is inclusive.
  plat::settings::Set("mapkit.search.city_answer_max_values", 33);
  std::string body = city.dump();
  EXPECT_EQ(engine->Update(nullptr, 1003, body.data(), static_cast<int>(body.size()), &expected), 1);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(engine->GetCityInfo().GetInt("code"), 131);
  // The root counts toward the bound but is no member of the bundle, hence 32 here against a bound
  // of 33.
  EXPECT_EQ(Json(engine->GetCityInfo()).size(), 32u);
  // The 34th value, one past the bound.
  city["k30"] = 30;
  body = city.dump();
  EXPECT_EQ(engine->Update(nullptr, 1003, body.data(), static_cast<int>(body.size()), &expected), 1);
  EXPECT_EQ(posted, 2);
  // Unlike a refused search answer, which leaves the earlier result in place, a refused city
  // answer wipes the city read before it. Update still returns 1 and the observer is still called.
  EXPECT_EQ(Json(engine->GetCityInfo()), json::object());
  plat::settings::Set("mapkit.search.city_answer_max_values", 0);  // the default
  EXPECT_EQ(engine->Update(nullptr, 1003, body.data(), static_cast<int>(body.size()), &expected), 1);
  // The same body is accepted under the default bound: code, name and k0 to k30 make 33 members.
  EXPECT_EQ(Json(engine->GetCityInfo()).size(), 33u);
  center.RemoveObserver(token);
  ZMSearchEngine::ReleaseInstance();
}

// ---- seeded answers ----

// An answer member: its kind and, for objects and arrays, what it holds.
struct Spec {
  char kind;  // o object, a array, n number, s string, b flag number, x anything
  // A vector and not a map, because the order of members fixes the order of random draws; moving a
  // member changes the generated answers and so the digests.
  std::vector<std::pair<std::string, std::shared_ptr<Spec>>> members;
  // Set for arrays only: the one spec that each element is generated from.
  std::shared_ptr<Spec> item;
};
using S = std::shared_ptr<Spec>;
// N, T, O and A build specs for a number, a text, an object with the given members and an array of
// one item spec. Specs are shared by pointer and not changed afterwards, so one spec can serve in
// several shapes.
S N() { return std::make_shared<Spec>(Spec{'n', {}, nullptr}); }
S T() { return std::make_shared<Spec>(Spec{'s', {}, nullptr}); }
S O(std::vector<std::pair<std::string, S>> m) { return std::make_shared<Spec>(Spec{'o', std::move(m), nullptr}); }
S A(S item) { return std::make_shared<Spec>(Spec{'a', {}, std::move(item)}); }

// Generates random answers from a spec, repeatably for a given seed. mt19937's sequence is fixed
// by the standard, and values are reduced with % instead of a library distribution, whose results
// may differ between standard libraries. Each draw shifts those after it, so adding, dropping or
// reordering a draw anywhere changes the later answers and the recorded digests.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Walks the spec recursively. The 8 percent swap applies to the root as well, so some answers
  // are a bare number, text or null instead of the expected object.
  json Make(const S& s, int depth = 0) {
    // Now and then a member of another kind than the reader expects.
    if (s->kind != 'x' && Chance(8)) return Any(depth);
    switch (s->kind) {
      case 'n': return Number();
      case 's': return Text();
      case 'o': {
        json o = json::object();
        // Each member is left out in a quarter of cases. Since C++17 the right side of an
        // assignment is evaluated first, so the value's draws come before the one that decides on
        // the changed name; splitting this statement the other way round would alter the sequence.
        for (const auto& [name, spec] : s->members)
          if (!Chance(25)) o[Chance(10) ? Case(name) : name] = Make(spec, depth + 1);
        // Adds a member that no shape names, extra0 to extra2, so that readers also meet unknown
        // members.
        if (Chance(20)) o["extra" + std::to_string(Pick(3))] = Any(depth + 1);
        return o;
      }
      case 'a': {
        json a = json::array();
        // Between 0 and 6 elements, so empty lists occur as well.
        const int n = Pick(7);
        for (int i = 0; i < n; ++i) a.push_back(Chance(10) ? Any(depth + 1) : Make(s->item, depth + 1));
        return a;
      }
      default: return Any(depth);
    }
  }
  // Gives 0 to n - 1 from a single draw. n has to be positive, as zero would divide by zero.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // True for picks below percent: Chance(25) holds for 0 to 24 out of 0 to 99.
  bool Chance(int percent) { return Pick(100) < percent; }
  json Number() {
    switch (Pick(5)) {
      case 0: return Pick(5);
      // Whole numbers from -1000000 to 999999, so negative values turn up where a reader may
      // expect a count or a code.
      case 1: return static_cast<int>(rng_() % 2000000) - 1000000;
      // Fractions between about -7142.9 and 7142.7, for members that are read as whole numbers.
      case 2: return (static_cast<int>(rng_() % 100000) - 50000) / 7.0;
      // From 1e13 to 9e13, well past what a 32-bit int can hold.
      case 3: return 1e13 * (1 + Pick(9));
      default: return Pick(2);
    }
  }
  std::string Text() {
    // Pieces chosen to strain text handling: separators, numbers as text, characters of several
    // bytes, and a backslash and a quote that need escaping in JSON.
    static const char* const kPieces[] = {"a", "北京", "$", "#", ",", ";", "12.5", "咖啡", "K", " ", "-3", "bid",
                                          "floor", "ä", "x", "路", "0", "\\", "\"", "é"};
    std::string s;
    const int n = Pick(8);
    // The 20 is the length of kPieces and has to follow it if a piece is added or removed.
    for (int i = 0; i < n; ++i) s += kPieces[Pick(20)];
    return s;
  }
  // Gives a value of a random kind. Past depth 3 only the first five cases can be drawn, so no
  // further object or array is added there; the containers it does make hold plain values only.
  json Any(int depth) {
    switch (Pick(depth > 3 ? 5 : 7)) {
      case 0: return Number();
      case 1: return Text();
      case 2: return Chance(50);
      case 3: return nullptr;
      case 4: return Pick(3);
      case 5: return json::object({{"k", Number()}});
      default: return json::array({Text(), Text()});
    }
  }
  // The member name with its letters' case changed (lookups ignore case).
  std::string Case(std::string name) {
    // Draws once per lowercase ASCII letter and leaves digits and underscores alone, so "poi_num"
    // may become "Poi_nUM" or stay as it is. The name is a copy, so the shared spec keeps its own
    // spelling.
    for (char& c : name)
      if (c >= 'a' && c <= 'z' && Chance(50)) c = static_cast<char>(c - 'a' + 'A');
    return name;
  }

 private:
  // The only state. Each answer continues the sequence of the one before, so answer 200 can only
  // be reproduced by generating the first 199.
  std::mt19937 rng_;
};

S CitySpec() {
  return O({{"code", N()}, {"geo", T()}, {"level", N()}, {"name", T()}, {"sup_bus", N()}, {"sup_subway", N()},
            {"sup_lukuang", N()}, {"type", N()}});
}
// Close to the members of FullPlace, but as kinds instead of values. The details are built apart
// because they sit two levels down, under ext.detail_info.
S PoiSpec() {
  S detail = O({{"flag", A(T())}, {"overall_rating", T()}, {"image", T()}, {"price", T()}, {"price_text", T()},
                {"tag", T()}, {"ota_price", T()}, {"show_info", T()}, {"premium_flag", N()}, {"discount_total", N()},
                {"groupon_total", N()},
                {"premium_info", O({{"discount_content", T()}, {"discount_dl", T()}, {"discount_id", T()}, {"name", T()}})},
                {"comment_num", T()}, {"movie_flag", N()}, {"movie_film_count", N()}, {"groupon_flag", N()},
                {"groupon_info", O({{"groupon_num", T()}, {"groupon_price", T()}, {"groupon_title", T()},
                                    {"groupon_image", T()}, {"regular_price", T()}, {"groupon_url_mobile", T()}})},
                {"oril_info", O({{"oril_detail", A(O({{"oril_price", T()}, {"oril_type", T()}}))}})},
                {"wap_bookable", T()},
                {"book_info", O({{"tel", O({{"title", T()}, {"content", T()}})},
                                 {"web", O({{"title", T()}, {"content", T()}})}})}});
  return O({{"geo", T()}, {"name", T()}, {"uid", T()}, {"acc_flag", N()}, {"addr", T()}, {"detail", N()},
            {"tel", T()}, {"poiType", N()}, {"indoor_pano", T()}, {"pano", N()}, {"aoi", T()},
            {"show", O({{"address", N()}, {"image", N()}, {"name", N()}, {"icon", N()}, {"distance", N()},
                        {"price", N()}, {"phone_button", N()}, {"book_info", N()}})},
            {"ext", O({{"src_name", T()}, {"detail_info", detail}})}, {"dis", N()}, {"rp_des", T()},
            {"sep_char", T()}, {"rec_reason", A(T())}});
}
// The "result" header that several shapes share. Inside a test body, Result(type) means the
// fixture's method, which hides this function.
S Result() { return O({{"error", N()}, {"type", N()}, {"total", N()}, {"op_gel", N()}, {"op_addr", N()}}); }
S Queries() { return A(O({{"query", T()}})); }
S Spell() { return O({{"SENum", N()}, {"SEResult", A(T())}}); }

// Answer shapes per result type.
std::vector<std::pair<int, S>> Shapes() {
  // One place spec shared by the place list, the centre list and the multi-keyword shape; a change
  // to it alters the digests of all three.
  const S poi = PoiSpec();
  return {
      {kSearchPoiList,
       O({{"result", Result()},
          {"poi_result", O({{"option", O({{"total", N()}, {"loc_attr", N()}, {"op_gel", N()}, {"qid", T()},
                                          {"rp_strategy", N()}})},
                            {"place_info", O({{"d_data_type", T()}, {"d_sort_type", T()}, {"d_sort_rule", N()}})},
                            {"current_city", CitySpec()}, {"contents", A(poi)},
                            {"addrs", A(O({{"addr", T()}, {"name", T()}, {"geo", T()}}))}, {"psrs", Spell()},
                            {"suggest_query", Queries()}})}})},
      {kSearchPoiListCenters,
       O({{"result", Result()}, {"current_city", CitySpec()}, {"psrs", Spell()}, {"suggest_query", Queries()},
          {"content", A(poi)}, {"center", O({{"poi", A(poi)}})}})},
      {kSearchCityList,
       O({{"result", Result()},
          {"traffic_citys", O({{"current_city", CitySpec()},
                               {"contents", A(O({{"code", N()}, {"num", N()}, {"name", T()}}))}})}})},
      {kSearchCityQuery,
       O({{"content", O({{"city_type", N()}, {"code", N()}, {"cname", T()}, {"geo", T()}, {"uid", T()},
                         {"pccode", N()}, {"pcname", T()}, {"level", N()}, {"sup_bus", N()}})},
          {"current_city", CitySpec()}})},
      {kSearchIndoor,
       O({{"errNo", N()}, {"Msg", T()},
          {"data", O({{"page_num", N()}, {"poi_num", N()},
                      {"poi_list", A(O({{"address", T()}, {"bd_id", T()}, {"floor", T()}, {"name", T()},
                                        {"twp", T()}, {"uid", T()}, {"pt_x", T()}}))}})}})},
      {kSearchMultiKey,
       O({{"result", O({{"result_array", A(O({{"count", N()}, {"catalogID", N()}, {"page_num", N()},
                                             {"total", N()}, {"type", N()}, {"wd", T()}}))}})},
          {"content", A(A(poi))}})},
      {kSearchEspecialQuery, O({{"content", A(T())}})},
      {kSearchBusLineDetail,
       O({{"result", Result()}, {"current_city", CitySpec()},
          {"content", A(O({{"geo", T()}, {"isMonTicket", N()}, {"maxPrice", N()}, {"line_direction", T()},
                           {"name", T()}, {"uid", T()},
                           {"stations", A(O({{"name", T()}, {"uid", T()}, {"geo", T()},
                                             {"rt_info", O({{"next_vehicle", O({{"remain_time", N()},
                                                                                {"remain_dist", N()}})}})}}))}}))}})},
      {kSearchSuggestion, O({{"q", T()}, {"p", N()}, {"t", N()}, {"s", A(T())}})},
      {kSearchReverseGeocode,
       O({{"result", O({{"error", N()}})},
          {"content", O({{"address", T()}, {"business", T()},
                         {"address_detail", O({{"city", T()}, {"city_code", N()}, {"street", T()}})},
                         {"point", O({{"x", T()}, {"y", T()}})},
                         {"surround_poi", A(O({{"name", T()}, {"addr", T()}, {"tel", T()}, {"zip", T()},
                                               {"uid", T()}, {"distance", T()},
                                               {"point", O({{"x", T()}, {"y", T()}})},
                                               {"ext", O({{"pano", N()}, {"street_id", T()}})}}))}})}})},
      {kSearchGeocode,
       O({{"result", O({{"error", N()}})},
          {"content", O({{"cn", T()}, {"wd", T()}, {"coord", O({{"x", T()}, {"y", T()}})}})}})},
  };
}

// Folds a string into a running 64-bit FNV-1a style digest: xor a byte, multiply, let it wrap. The
// closing 0xFF step marks the end of the string, so "ab" then "c" differs from "a" then "bc"; that
// byte does not occur in valid UTF-8. The unsigned char keeps bytes above 127 from being
// sign-extended.
uint64_t Fnv(uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return (h ^ 0xFF) * 1099511628211ull;
}

// Each result type's answers, 400 of them, through the component and its
// GetResult, written as the bridge writes them; the digests of the results
// and messages are the ones the readers gave before lists were handed over
// instead of copied.
TEST_F(ReaderBudgetTest, SeededAnswersGiveTheResultsOfBefore) {
  // Recorded digests, one per type. They depend on the specs, the generator, the seeds and the
  // start value as much as on the readers, so a change to any of those calls for new numbers even
  // when the readers behave the same.
  const std::vector<std::pair<int, uint64_t>> kBefore = {
      {kSearchPoiList, 3133912455888945790ull},         {kSearchPoiListCenters, 1792386571218629569ull},
      {kSearchCityList, 6809051033379952048ull},        {kSearchCityQuery, 10682797274999346159ull},
      {kSearchIndoor, 1406396830630466333ull},          {kSearchMultiKey, 11529303485570251940ull},
      {kSearchEspecialQuery, 8643711536843780803ull},   {kSearchBusLineDetail, 14640400215991065421ull},
      {kSearchSuggestion, 11159368493544617440ull},     {kSearchReverseGeocode, 17961886198789951588ull},
      {kSearchGeocode, 11953697583828562126ull},
  };
  const auto shapes = Shapes();
  // Compares the number of entries only; their order has to be kept in step by hand.
  ASSERT_EQ(shapes.size(), kBefore.size());
  int cases = 0;
  for (size_t k = 0; k < shapes.size(); ++k) {
    const auto& [type, spec] = shapes[k];
    SCOPED_TRACE(type);
    // Each type has its own seed, so its answers do not depend on the types before it, and a new
    // type leaves the other digests as they are.
    Gen gen(1000u + static_cast<uint32_t>(type));
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 400; ++i, ++cases) {
      const json answer = gen.Make(spec);
      Tree t(answer);
      ASSERT_NE(t.root, nullptr);
      const int read = Parse(type, t.root);
      const auto msgs = WaitMessages(1);
      // Each parse has to report exactly once, whether or not the answer could be read. ASSERT
      // protects the msgs[0] accesses below.
      ASSERT_EQ(msgs.size(), 1u);
      // The return value and both message numbers go in as text, so a read of 1 with w 11 and l 0
      // adds "1/11/0". The message's pointer is left out because it changes from run to run.
      h = Fnv(h, std::to_string(read) + "/" + std::to_string(msgs[0].w) + "/" + std::to_string(msgs[0].l));
      // Fetched after failed reads too, so the digest also covers what a failed answer leaves of
      // the result before it.
      h = Fnv(h, Result(type));
    }
    EXPECT_EQ(h, kBefore[k].second) << "type " << type;
  }
  // 11 types with 400 answers each; shows that no type was skipped or cut short.
  EXPECT_EQ(cases, 4400);
}

}  // namespace
}  // namespace readerbudgettest
