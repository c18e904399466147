// Route answer readers on crafted answers that are one long list, and the
// tag remover on long tagged texts: time in proportion to the input. Each
// list is of the smallest entries its reader takes, at 1 and 4 MB: equal
// rates at both sizes show the reading grows with the entries, not their
// square (an array filled an entry at a time grows by 1,024 past 8,192,
// copying itself each time).
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

using Reader = int (*)(const cJSON*, CVBundle&, SearchTextDecode);

// An answer around one list: before, the entries joined by commas, after
// (where "LIST" in after stands for the list once more).
struct Shape {
  const char* name;
  const char* before;
  const char* entry;
  const char* after;
  Reader reader;
  SearchTextDecode mode;
};

// A row's position is its shape number: BM_RouteReaderLongList indexes this table with it and
// ListRead switches on it. A row inserted in the middle shifts all later numbers, so the cases
// there must move with it. A row's entry must also be one that its reader turns into one element
// of the list ListRead looks up.
const Shape kShapes[] = {
    {"traffic_ends", R"({"traffic":{"routes":[{"digest":"d","legs":[{"steps":[{"end":[)", "1",
     R"(],"status":[LIST]}]}]}]}})", ParseRouteTrafficResult, SearchTextDecode::kUtf8},
    {"traffic_steps", R"({"traffic":{"routes":[{"digest":"d","legs":[{"steps":[)", R"({"end":1,"status":1})",
     R"(]}]}]}})", ParseRouteTrafficResult, SearchTextDecode::kUtf8},
    {"walk_cities", R"({"result":{},"walk":{"option":{"end_city":[)", "{}", R"(]},"routes":[]}})",
     ParseFootRoutePlanResult, SearchTextDecode::kUtf8},
    {"walk_steps", R"({"result":{},"walk":{"option":{},"routes":[{"legs":[{"steps":[)", "{}", R"(]}]}]}})",
     ParseFootRoutePlanResult, SearchTextDecode::kUtf8},
    {"walk_legs", R"({"result":{},"walk":{"option":{},"routes":[{"legs":[)", R"({"steps":[{}]})", R"(]}]}})",
     ParseFootRoutePlanResult, SearchTextDecode::kUtf8},
    {"walk_pois", R"({"result":{},"walk":{"option":{},"routes":[{"legs":[{"steps":[{"pois":[)", "{}",
     R"(]}]}]}]}})", ParseFootRoutePlanResult, SearchTextDecode::kUtf8},
    {"bus_routes", R"({"result":1,"bus":{"option":{},"routes":[)", R"({"legs":[{"steps":[]}]})", R"(]}})",
     ParseBusRoutePlanResult, SearchTextDecode::kUtf8},
    {"bus_steps", R"({"result":1,"bus":{"option":{},"routes":[{"legs":[{"steps":[)", R"({"step":[{}]})",
     R"(]}]}]}})", ParseBusRoutePlanResult, SearchTextDecode::kUtf8},
    {"bus_rides", R"({"result":1,"bus":{"option":{},"routes":[{"legs":[{"steps":[{"step":[)", "{}",
     R"(]}]}]}]}})", ParseBusRoutePlanResult, SearchTextDecode::kUtf8},
    {"bus_fares", R"({"result":1,"bus":{"option":{},"taxi":{"detail":[)", R"({"desc":"a"})", R"(]},"routes":[]}})",
     ParseBusRoutePlanResult, SearchTextDecode::kUtf8},
    {"bike_routes", R"({"type":2,"result":{"routes":[)", "{}", R"(]}})", ParseBikeRoutePlanResult,
     SearchTextDecode::kUtf8},
    {"bike_steps", R"({"type":2,"result":{"routes":[{"steps":[)", "{}", R"(]}]}})", ParseBikeRoutePlanResult,
     SearchTextDecode::kUtf8},
    {"bike_sug", R"({"type":1,"result":{"origin":{"content":[)", "{}", R"(]}}})", ParseBikeRoutePlanResult,
     SearchTextDecode::kUtf8},
    {"addr_cities", R"({"result":{"city_list":[1,0]},"content":{"start":[)", "{}", R"(]}})",
     ParseRouteAddressResult, SearchTextDecode::kCodePage},
    {"addr_points", R"({"result":{"city_list":[0,0]},"content":{"start":[)", "{}", R"(]}})",
     ParseRouteAddressResult, SearchTextDecode::kCodePage},
};
constexpr int kShapeCount = static_cast<int>(sizeof(kShapes) / sizeof(kShapes[0]));

// The answer of about `bytes` bytes and its entry count.
std::string CraftedAnswer(const Shape& s, size_t bytes, int* entries) {
  const std::string entry = std::string(s.entry) + ",";
  std::string after = s.after;
  const size_t list = after.find("LIST");
  // Counts the comma with the entry and halves the count when the list appears twice. For 1 MB,
  // "{}" takes 3 bytes and gives 349,525 entries; "1" takes 2 bytes in each of two lists and gives
  // 262,144. The text around the list is not counted, so the answer ends up slightly longer than
  // asked.
  const int n = static_cast<int>(bytes / (entry.size() * (list != std::string::npos ? 2 : 1)));
  std::string body;
  body.reserve(static_cast<size_t>(n) * entry.size());
  for (int i = 0; i < n; ++i) body += entry;
  // The last entry has no comma after it, or the JSON would be malformed. The test matters when n
  // is 0, since pop_back on an empty string is undefined.
  if (!body.empty()) body.pop_back();
  // The position was found before the body was built and still holds, as after has not changed
  // since. Without the test, replace would throw for the shapes that have no LIST.
  if (list != std::string::npos) after.replace(list, 4, body);
  *entries = n;
  return s.before + body + after;
}

// Gives null for a null array as well as for an index past its end, so ListRead can chain lookups
// without a test at each level.
const CVBundle* At(const CVArray<CVBundle>* a, int i) { return a != nullptr && a->GetSize() > i ? &(*a)[i] : nullptr; }

// The length of the list the answer's entries went to; -1 when missing.
int ListRead(int shape, const CVBundle& b) {
  // These three pass a null on instead of following it: one missing key anywhere along a path
  // comes out as -1, which differs from the 0 of a list that is there but empty.
  const auto size = [](const auto* a) { return a != nullptr ? a->GetSize() : -1; };
  const auto bundle = [](const CVBundle* from, const char* key) { return from ? from->GetBundle(key) : nullptr; };
  const auto array = [](const CVBundle* from, const char* key) { return from ? from->GetBundleArray(key) : nullptr; };
  switch (shape) {
    // The entries here are plain numbers inside a single step, so the length comes from that
    // step's double array and not from a bundle array.
    case 0: {
      const CVBundle* step = At(array(bundle(&b, "legs"), "steps"), 0);
      return step != nullptr ? size(step->GetDoubleArray("end")) : -1;
    }
    case 1: return size(array(bundle(&b, "legs"), "steps"));
    // The bundle's list is one shorter than the answer's, hence the 1 added. A missing list gives
    // 0 here instead of -1, which still differs from the entry count of the sizes run.
    case 2: return size(array(&b, "waypoint_citys")) + 1;
    // The walking result keeps "routes" as a single bundle, while the transit and riding cases
    // below take element 0 of an array. The lookups are therefore not interchangeable.
    case 3: return size(array(bundle(bundle(&b, "routes"), "legs"), "steps"));
    case 4: return size(array(bundle(bundle(&b, "routes"), "legs"), "stepcnts"));
    case 5: return size(array(At(array(bundle(bundle(&b, "routes"), "legs"), "steps"), 0), "pois"));
    case 6: return size(array(&b, "routes"));
    case 7: return size(array(bundle(At(array(&b, "routes"), 0), "legs"), "steps"));
    case 8: return size(array(At(array(bundle(At(array(&b, "routes"), 0), "legs"), "steps"), 0), "busline"));
    case 9: return size(array(bundle(&b, "taxi"), "detail"));
    case 10: return size(array(&b, "routes"));
    case 11: return size(array(At(array(&b, "routes"), 0), "steps"));
    case 12: return size(array(bundle(&b, "start_sug"), "list"));
    case 13: return size(array(&b, "startcitys"));
    // Stands for shape 14, the last row of the table. A row added after it would land here too,
    // unless it gets a case of its own.
    default: return size(array(&b, "startpoints"));
  }
}

void BM_RouteReaderLongList(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const Shape& s = kShapes[shape];
  state.SetLabel(s.name);
  CVCMMap::InitTables();
  int entries = 0;
  const std::string text = CraftedAnswer(s, static_cast<size_t>(state.range(1)) << 20, &entries);
  // The reader alone, on lists past the values the control lets an answer
  // hold (route_memory_bench.cpp measures the control's path).
  cJSON* root = _zenmo_vi::cJSON_Parse(text.c_str(), 0, 1 << 24);
  // Nothing has been allocated by the parser that needs freeing at this point, so the function can
  // leave before the loop.
  if (root == nullptr) {
    state.SkipWithError("answer not parsed");
    return;
  }
  int64_t read = 0;
  for (auto _ : state) {
    // A new bundle for each pass, so the length checked below can come only from this pass's
    // reading.
    CVBundle b;
    HJ_TIMED(s.reader(root, b, s.mode));
    const int listed = ListRead(shape, b);
    benchmark::DoNotOptimize(listed);
    // The reading is judged by the length of the list it produced: a reader that stopped early or
    // dropped entries would otherwise look fast.
    if (listed != entries) {
      state.SkipWithError("list not read whole");
      break;
    }
    ++read;
  }
  // Counts only passes that got through the check above, so a loop that ended early is reported as
  // an error and not as a result.
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("list not read whole");
  // Items are list entries, not answers, so the rates at 1 MB and 4 MB can be compared directly.
  state.SetItemsProcessed(state.iterations() * entries);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  // One tree serves all the passes, so it is freed only after the loop. The break on a failed
  // check also comes through here.
  _zenmo_vi::cJSON_Delete(root);
}
BENCHMARK(BM_RouteReaderLongList)
    ->ArgNames({"shape", "MB"})
    ->Apply([](benchmark::internal::Benchmark* b) {
      // Two sizes for each of the 15 rows give 30 runs. The count follows the table, so a new row
      // is run without a change here.
      for (int shape = 0; shape < kShapeCount; ++shape) {
        b->Args({shape, 1});
        b->Args({shape, 4});
      }
    })
    ->Unit(benchmark::kMillisecond);

// `<b>a</b>` repeated to 1, 4 and 16 MB: one "a" kept of every 8 units.
void BM_StripTextTags(benchmark::State& state) {
  const size_t units = static_cast<size_t>(state.range(0)) << 20;
  std::string in;
  in.reserve(units);
  while (in.size() < units) in += "<b>a</b>";
  const CVString tagged(in.c_str());
  // The unit is 8 bytes long and divides the size exactly, so the input has no partial unit at its
  // end: 1 MB gives 131,072 letters.
  const int kept = static_cast<int>(units / 8);
  int64_t done = 0;
  for (auto _ : state) {
    // The tags are removed in place, so each pass needs the tagged text again. The copy is made
    // with the timer paused to keep it out of the result.
    state.PauseTiming();
    CVString text = tagged;
    state.ResumeTiming();
    HJ_TIMED(StripTextTags(text));
    const int length = text.GetLength();
    benchmark::DoNotOptimize(length);
    // The length is compared first, so the two characters are read only when the text has the
    // expected, non-zero length.
    if (length != kept || text[0] != 'a' || text[length - 1] != 'a') {
      state.SkipWithError("tags not removed");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("tags not removed");
  // The rate is over the tagged input, not over the eighth of it that is kept.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(units));
}
BENCHMARK(BM_StripTextTags)->ArgName("MB")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
