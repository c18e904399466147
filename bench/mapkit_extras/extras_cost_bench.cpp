// The radar's nearby answer of 1 and 4 MB of crafted entries (within its
// 16 MB answer cap) stored as the result bundle: time must grow with the
// answer, not its square (the entry list grew by 1,024 at a time past 8,192).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/timed.h"
#include "mapkit/app/map/radar/RadarControl.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

constexpr size_t kMiB = 1024 * 1024;

// {"status":0,"total":1,"pois":[{},{},...,{"distance":7}]}: empty entries
// are the most an answer of this size can hold.
std::string NearbyAnswer(int mib, int* entries) {
  std::string s = "{\"status\":0,\"total\":1,\"pois\":[";
  int i = 0;
  while (s.size() < static_cast<size_t>(mib) * kMiB) {
    s += "{},";
    ++i;
  }
  s += "{\"distance\":7}]}";
  *entries = i + 1;
  return s;
}

void BM_RadarNearbyAnswerStored(benchmark::State& state) {
  _zenmo_vi::CVCMMap::InitTables();
  int entries = 0;
  const std::string text = NearbyAnswer(static_cast<int>(state.range(0)), &entries);
  // The store alone, on a tree past the radar's value bound: its time in
  // proportion to the answer.
  _zenmo_vi::cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 1, 1 << 30);
  if (tree == nullptr) {
    state.SkipWithError("the answer did not parse");
    return;
  }
  CNearbyRadar radar;
  radar.Init(nullptr, nullptr, nullptr);
  const CVString contents("contents");
  int64_t stored = 0;
  for (auto _ : state) {
    radar.ClearResult();
    HJ_TIMED(radar.StoreAnswer(kRadarNearby, tree));
    CVBundle result;
    radar.GetResult(result);
    const _zenmo_vi::CVArray<CVBundle>* list = result.GetBundleArray(contents);
    if (list == nullptr || list->GetSize() != entries) {
      state.SkipWithError("the entries were not all stored");
      break;
    }
    const int last = (*list)[entries - 1].GetInt(CVString("distance"));
    if (last != 7) {
      state.SkipWithError("the last entry was not read");
      break;
    }
    benchmark::DoNotOptimize(last);
    ++stored;
  }
  _zenmo_vi::cJSON_Delete(tree);
  radar.UnInit();
  if (stored != static_cast<int64_t>(state.iterations())) state.SkipWithError("a store failed");
  state.counters["entries"] = entries;
}

}  // namespace

BENCHMARK(BM_RadarNearbyAnswerStored)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
