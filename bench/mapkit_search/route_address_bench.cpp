// A route address list of 10,000 and 80,000 way points read in both layouts,
// beside a bare walk over the same tree that makes one bundle per way point
// holding its keyword. Items are way points: equal rates at both sizes show
// the read grows with the way points, not their square.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_list_answers.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::CVCMMap;

// The answer converted to the code page and parsed, as the control does.
_zenmo_vi::cJSON* Tree(int wayPoints, bool traffic) {
  CVCMMap::InitTables();
  const std::string text = peer_mapdata::RouteAddressWayPointsAnswerJson(wayPoints, traffic).dump();
  unsigned n = 0;
  char* mb = CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
  // 80,000 way points hold some 720,000 values, past the control's bound:
  // the reader alone.
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0, 1 << 24);
  _zenmo_vi::VDelete(mb);
  return root;
}

void BM_RouteAddressList(benchmark::State& state) {
  const int wayPoints = static_cast<int>(state.range(0));
  const bool traffic = state.range(1) != 0;
  _zenmo_vi::cJSON* root = Tree(wayPoints, traffic);
  const SearchTextDecode mode = traffic ? SearchTextDecode::kUtf8 : SearchTextDecode::kCodePage;
  int64_t read = 0;
  for (auto _ : state) {
    CVBundle b;
    if (HJ_TIMED(ParseRouteAddressResult(root, b, mode)) != 1) {
      state.SkipWithError("not read");
      break;
    }
    const CVArray<CVBundle>* records = b.GetBundleArray("waypoints_result");
    if (records != nullptr && records->GetSize() == wayPoints) ++read;
  }
  if (read != static_cast<int64_t>(state.iterations())) state.SkipWithError("way points missing");
  state.SetItemsProcessed(state.iterations() * wayPoints);
  _zenmo_vi::cJSON_Delete(root);
}
BENCHMARK(BM_RouteAddressList)
    ->ArgNames({"waypoints", "traffic"})
    ->Args({10000, 1})
    ->Args({80000, 1})
    ->Args({10000, 0})
    ->Args({80000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_RouteAddressBareWalk(benchmark::State& state) {
  const int wayPoints = static_cast<int>(state.range(0));
  _zenmo_vi::cJSON* root = Tree(wayPoints, false);
  const cJSON* words = Member(Member(root, "result"), "wp_wd");
  int64_t done = 0;
  for (auto _ : state) {
    CVArray<CVBundle> records;
    records.SetSize(0, wayPoints);
    ForEach(words, [&](const cJSON* w) {
      CVBundle b;
      b.SetString("wp_keyword", CVString(w->valuestring));
      HJ_TIMED(records.Add(b));
    });
    benchmark::DoNotOptimize(records.GetSize());
    if (records.GetSize() != wayPoints) {
      state.SkipWithError("way points missing");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("way points missing");
  state.SetItemsProcessed(state.iterations() * wayPoints);
  _zenmo_vi::cJSON_Delete(root);
}
BENCHMARK(BM_RouteAddressBareWalk)->ArgName("waypoints")->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace
