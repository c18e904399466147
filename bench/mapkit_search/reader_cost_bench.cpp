// The search answer readers on crafted answers of 1 and 4 MB whose one list
// holds as many small items as fit (a POI's "rec_reason" strings, a list of
// empty POI records, ...): each reader's time should grow with the answer,
// about 4x from 1 to 4 MB. The answer is parsed before the timed loop; the
// check reads the length of the list the reader wrote. Beside them, a
// transit bundle whose step text is 1 or 4 MB of "a</font>", and a
// driving bundle whose traffic statuses are written back.
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/CommonToolSearch.h"
#include "mapkit/app/map/search/DetailSearch.h"
#include "mapkit/app/map/search/PlaceInfo.h"
#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/search/suggestionsearch/GeocodeJsonParser.h"
#include "mapkit/app/map/search/suggestionsearch/PoiBkgData.h"
#include "mapkit/app/map/search/suggestionsearch/SugSearchJsonObjParser.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVArray;

using Reader = int (*)(const cJSON*, CVBundle&, SearchTextDecode);
using Counter = int (*)(const CVBundle&);

// Null passes through: a null bundle, a missing key and an empty list all give null, so calls can
// be chained without checks between them. The result points into the list held by b, so b must
// outlive it.
const CVBundle* First(const CVBundle* b, const char* key) {
  const CVArray<CVBundle>* a = b != nullptr ? b->GetBundleArray(key) : nullptr;
  return a != nullptr && a->GetSize() > 0 ? &(*a)[0] : nullptr;
}
// A missing bundle or list counts as 0, which can't match the item count of a crafted answer, so a
// reader that wrote nothing is caught by the check in the loop.
int Bundles(const CVBundle* b, const char* key) {
  const CVArray<CVBundle>* a = b != nullptr ? b->GetBundleArray(key) : nullptr;
  return a != nullptr ? a->GetSize() : 0;
}
int Strings(const CVBundle* b, const char* key) {
  const CVArray<CVString>* a = b != nullptr ? b->GetStringArray(key) : nullptr;
  return a != nullptr ? a->GetSize() : 0;
}

// Gives ParseSuggestionResult the Reader signature so it can sit in the table. That reader takes
// no decode mode, so the third argument is dropped.
int Suggestions(const cJSON* root, CVBundle& out, SearchTextDecode) { return ParseSuggestionResult(root, out); }

// An answer: head, then item repeated (comma-separated) to fill the size, then tail.
struct Crafted {
  // Shown as the benchmark's label, since the run's own arguments give only the index in the
  // table.
  const char* name;
  Reader reader;
  // Ends just inside the open list. The tail must close that list and each bracket opened here, or
  // the text won't parse.
  const char* head;
  // One complete JSON value without a comma; Craft puts the commas between the copies.
  const char* item;
  const char* tail;
  // Finds the list the reader wrote and returns its length, which must equal the number of items
  // crafted. The lambdas in the table capture nothing, so they convert to this plain function
  // pointer.
  Counter count;
};

// A row's position is its benchmark argument, so inserting a row renumbers those after it. The
// registration takes its range from the table's size, so a new row runs without further changes.
const Crafted kCrafted[] = {
    {"poi rec_reason", ParsePoiListResult,
     R"({"result":{"error":0},"poi_result":{"option":{"total":1},"contents":[{"rec_reason":[)", R"("a")", "]}]}}",
     [](const CVBundle& b) { return Strings(First(&b, "pois"), "rec_reason"); }},
    {"poi flag", ParsePoiListResult,
     R"({"result":{"error":0},"poi_result":{"option":{},"contents":[{"ext":{"src_name":"s","detail_info":{"flag":[)",
     R"("a")", "]}}}]}}",
     [](const CVBundle& b) {
       // The list sits two levels down, in the "place" bundle of the first POI. With no POI, null
       // goes on to Strings, which returns 0.
       const CVBundle* poi = First(&b, "pois");
       return Strings(poi != nullptr ? poi->GetBundle("place") : nullptr, "flag");
     }},
    {"poi oril_detail", ParsePoiListResult,
     R"({"result":{"error":0},"poi_result":{"option":{},"contents":[{"ext":{"src_name":"s","detail_info":{"oril_info":{"oril_detail":[)",
     "{}", "]}}}}]}}",
     [](const CVBundle& b) {
       const CVBundle* poi = First(&b, "pois");
       return Bundles(poi != nullptr ? poi->GetBundle("place") : nullptr, "oril_detail");
     }},
    {"poi list", ParsePoiListResult, R"({"result":{"error":0},"poi_result":{"option":{},"contents":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "pois"); }},
    {"poi addrs", ParsePoiListResult, R"({"result":{"error":0},"poi_result":{"option":{},"addrs":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "addrs"); }},
    {"poi spell", ParsePoiListResult, R"({"result":{"error":0},"poi_result":{"option":{},"psrs":{"SEResult":[)",
     R"("a")", "]}}}", [](const CVBundle& b) { return Strings(b.GetBundle("py_correct"), "result"); }},
    {"poi suggest_query", ParsePoiListResult,
     R"({"result":{"error":0},"poi_result":{"option":{},"suggest_query":[)", R"({"query":"a"})", "]}}",
     [](const CVBundle& b) { return Strings(b.GetBundle("suggest_query"), "result"); }},
    {"centers", ParsePoiListWithCenters, R"({"result":{},"center":{"poi":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "center_points"); }},
    {"city list", ParseCityListResult, R"({"result":{"error":0},"traffic_citys":{"contents":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "citys"); }},
    {"indoor", ParseIndoorResult, R"({"errNo":0,"data":{"poi_list":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "poi_list"); }},
    {"multikey items", ParseMultiKeyResult, R"({"result":{"result_array":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "result"); }},
    {"multikey groups", ParseMultiKeyResult, R"({"result":{},"content":[)", "[]", "]}",
     [](const CVBundle& b) { return Bundles(&b, "content"); }},
    {"place bus lines", place_info::ParsePlaceInfoResult, R"({"content":{"poiType":1,"blinfo":[)", "{}", "]}}",
     [](const CVBundle& b) { return Bundles(b.GetBundle("baseinfo"), "buslines"); }},
    {"place detail infos", place_info::ParsePlaceInfoResult, R"({"content":{"ext":{"detail_info":[)", "{}", "]}}}",
     [](const CVBundle& b) { return Bundles(b.GetBundle("deepdetail"), "detailinfos"); }},
    {"place pictures", place_info::ParsePlaceInfoResult, R"({"content":{"ext":{"pic":[)", R"("a")", "]}}}",
     [](const CVBundle& b) { return Strings(b.GetBundle("deepdetail"), "piclinks"); }},
    {"place subway lines", place_info::ParsePlaceInfoResult,
     R"({"content":{"ext":{"src_name":"dt_stop","line_info":[)", "{}", "]}}}",
     [](const CVBundle& b) { return Bundles(b.GetBundle("deepdetail"), "lines"); }},
    {"place exits", place_info::ParsePlaceInfoResult,
     R"({"content":{"ext":{"src_name":"dt_stop","around_info":[)", R"({"exit_name":""})", "]}}}",
     [](const CVBundle& b) { return Bundles(b.GetBundle("deepdetail"), "aroundinfos"); }},
    {"bus line stations", ParseBusLineDetailResult, R"({"result":{},"content":[{"stations":[)", "{}", "]}]}",
     [](const CVBundle& b) { return Bundles(First(&b, "details"), "stations"); }},
    {"bus line details", ParseBusLineDetailResult, R"({"result":{},"content":[)", R"({"stations":[]})", "]}",
     [](const CVBundle& b) { return Bundles(&b, "details"); }},
    {"district outlines", common_tool_reader::ParseDistrictResult,
     R"({"result":{},"city_result":{"content":{"sgeo":{"geo_elements":[)", R"({"point":[1,1]})", "]}}}}",
     [](const CVBundle& b) { return Strings(&b, "polylines"); }},
    {"surround pois", ParseReverseGeocodeResult,
     R"({"result":{"error":0},"content":{"address":"a","point":{"x":"1","y":"2"},"surround_poi":[)",
     R"({"name":"","addr":"","tel":"","zip":"","uid":"","distance":"","point":{"x":"","y":""}})", "]}}",
     [](const CVBundle& b) { return Bundles(&b, "surround_poi"); }},
    {"suggestions", Suggestions, R"({"q":"a","s":[)", R"("$$$a$$")", "]}",
     [](const CVBundle& b) { return Strings(&b, "poiname"); }},
    {"bkg tiles", ParsePoiBkgDataResult, R"({"result":{},"content":[)", R"({"tileid":"1_2_3","uids":[]})", "]}",
     [](const CVBundle& b) { return Bundles(&b, "dataelem"); }},
    {"bkg uids", ParsePoiBkgDataResult, R"({"result":{},"content":[{"tileid":"1_2_3","uids":[)", "{}", "]}]}",
     [](const CVBundle& b) { return Bundles(First(&b, "dataelem"), "data"); }},
};

// The answer of about mb MB and the number of items in its list.
std::string Craft(const Crafted& c, int mb, int& items) {
  const std::string head = c.head, item = c.item, tail = c.tail;
  // The bytes left for items and commas once head and tail are taken out. The subtraction is
  // unsigned, so mb must be at least 1 for the result not to wrap.
  const size_t room = (static_cast<size_t>(mb) << 20) - head.size() - tail.size();
  // n items need n - 1 commas, so n * (size + 1) - 1 must fit in the room. With "{}" and a room of
  // 10, (10 + 1) / 3 gives 3 items in 8 bytes; a fourth would need 11.
  items = static_cast<int>((room + 1) / (item.size() + 1));
  std::string text = head;
  text.reserve(static_cast<size_t>(mb) << 20);
  for (int i = 0; i < items; ++i) {
    // The comma goes before each item but the first, as JSON allows none at the end of a list.
    if (i > 0) text += ',';
    text += item;
  }
  return text + tail;
}

// Args: the crafted answer's index, its size in MB.
void BM_SearchReaderCost(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  const Crafted& c = kCrafted[state.range(0)];
  state.SetLabel(c.name);
  int items = 0;
  const std::string text = Craft(c, static_cast<int>(state.range(1)), items);
  // The reader alone, on a tree past the control's value bounds: its time in
  // proportion to the answer.
  cJSON* root = _zenmo_vi::cJSON_Parse(text.c_str(), 0, 1 << 30);
  // Returning here keeps a null tree away from the reader; there is nothing to delete yet.
  if (root == nullptr) {
    state.SkipWithError("crafted answer does not parse");
    return;
  }
  int wrong = 0;
  for (auto _ : state) {
    // A new bundle for each pass, so the count below can't come from an earlier one.
    CVBundle out;
    const int ok = HJ_TIMED(c.reader(root, out, SearchTextDecode::kCodePage));
    const int read = c.count(out);
    benchmark::DoNotOptimize(read);
    // A reader that fails or stops early would look fast, so both its result and the full item
    // count are required. Misses are tallied here and reported after the loop.
    if (ok != 1 || read != items) ++wrong;
  }
  // Every pass reads the same tree, so it is freed only after the loop.
  _zenmo_vi::cJSON_Delete(root);
  if (wrong > 0) state.SkipWithError("the reader did not read every item");
  // Uses the real text length, which can fall a little short of the nominal size. If time grows
  // with the answer, the byte rates at 1 and 4 MB come out about equal.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Runs every row at both sizes. The dense range includes its upper end, hence the size minus 1.
BENCHMARK(BM_SearchReaderCost)
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int64_t>(std::size(kCrafted)) - 1, 1), {1, 4}})
    ->Unit(benchmark::kMillisecond);

// A transit bundle with one walking step whose text is mb MB of "a</font>".
void BM_TransitStepTagsRead(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  // "a</font>" is 8 bytes, so 1 MB gives 131,072 tags and 4 MB gives 524,288.
  const int tags = static_cast<int>((state.range(0) << 20) / 8);
  std::string tip = "go";
  for (int i = 0; i < tags; ++i) tip += "a</font>";
  tip += "end";
  // Each repeat should leave just its "a", between the untouched "go" and "end".
  const std::string want = "go" + std::string(static_cast<size_t>(tags), 'a') + "end";
  // The first literal ends with the quote that opens the "instructions" value and the second
  // starts with the one that closes it. The tip needs no escaping: it holds no quote or backslash,
  // and JSON allows a bare slash.
  const std::string text =
      R"({"routes":[{"legs":{"steps":[{"busline":[{"type":5,"instructions":")" + tip + R"("}]}]}}]})";
  int wrong = 0;
  for (auto _ : state) {
    auto route = std::make_shared<ZMBusRoute>();
    // Takes the text itself, so unlike the reader benchmark above, the time here includes parsing
    // the JSON.
    const bool ok = HJ_TIMED(ZMSerail::parseBusRouteResult(text, route));
    // The order matters: success, one route and a set step list are checked before the indexing
    // that relies on them. Comparing the whole string catches a tag left in as well as a letter
    // lost.
    const bool stripped = ok && route->routeList.size() == 1 && route->routeList[0]->busRouteSteps &&
                          (*route->routeList[0]->busRouteSteps)[0][0]->stepFormatTip == want;
    benchmark::DoNotOptimize(stripped);
    if (!stripped) ++wrong;
  }
  if (wrong > 0) state.SkipWithError("the step text was not stripped");
}
BENCHMARK(BM_TransitStepTagsRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// A driving bundle whose traffic has one step of mb MB of "end" numbers and
// another of as many one-number steps, written back to text.
void BM_DrivingTrafficWrite(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  // For argument 1 this is 262,144. Each number adds about 2 bytes to ends and 3 to steps, so the
  // text comes to about 1.25 MB.
  const int numbers = static_cast<int>((state.range(0) << 20) / 4);
  std::string ends, steps;
  for (int i = 0; i < numbers; ++i) {
    ends += i > 0 ? ",1" : "1";
    steps += i > 0 ? ",{}" : "{}";
  }
  // The first step carries the whole "end" list and the empty steps follow it, so one long list
  // and many small objects are both written back.
  const std::string text = R"({"traffic":{"legs":{"steps":[{"end":[)" + ends + "]}," + steps + "]}}}";
  auto route = std::make_shared<ZMCarRoute>();
  // Read once before the loop, so only the writing is measured, on the same route each time.
  if (!ZMSerail::parseCarOrFootRouteResult(text, route)) {
    state.SkipWithError("crafted bundle does not read");
    return;
  }
  int wrong = 0;
  for (auto _ : state) {
    const OptText written = HJ_TIMED(ZMSerail::getCarOrFootRouteSerailResult(route));
    // An unset result counts as length 0 and so fails the check below, which at argument 1 asks
    // for at least 262,144 * 4 = 1,048,576 characters.
    const size_t length = written ? written->size() : 0;
    benchmark::DoNotOptimize(length);
    // Each number and each step leave at least two characters.
    if (length < static_cast<size_t>(numbers) * 4) ++wrong;
  }
  if (wrong > 0) state.SkipWithError("the traffic was not written");
}
BENCHMARK(BM_DrivingTrafficWrite)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
