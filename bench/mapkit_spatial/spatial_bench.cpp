// Degrees -> map units -> degrees over one million points spread over the
// map's latitudes, so that every band of the projection tables is used.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace {

using namespace _zenmo_vi;

constexpr int kPoints = 1000000;

const std::vector<_VDPoint>& Points() {
  static const std::vector<_VDPoint> points = [] {
    std::vector<_VDPoint> p(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      p[i] = {-179.9 + 359.8 * ((i * 7919LL) % kPoints) / kPoints, -85.0 + 170.0 * i / kPoints};
    }
    return p;
  }();
  return points;
}

void BM_LLToMCToLL(benchmark::State& state) {
  const auto& points = Points();
  double worst = 0;
  int64_t converted = 0;
  for (auto _ : state) {
    double sum = 0;
    for (const auto& ll : points) {
      const _VDPoint mc = HJ_TIMED(CoordLLToMC(ll));
      _VDPoint back = HJ_TIMED(CoordMCToLL(mc));
      sum += back.x + back.y;
      // Past 74 degrees the projection clamps the latitude.
      if (std::fabs(ll.y) <= 74) worst = std::max({worst, std::fabs(back.x - ll.x), std::fabs(back.y - ll.y)});
      ++converted;
    }
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(sum));
  }
  if (!(worst < 1e-4) || converted != static_cast<int64_t>(state.iterations()) * kPoints)
    state.SkipWithError("a point did not come back");
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LLToMCToLL)->Unit(benchmark::kMillisecond);

void BM_LLToMC(benchmark::State& state) {
  const auto& points = Points();
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const auto& ll : points) sum += HJ_TIMED(CoordLLToMC(ll)).y;
    benchmark::DoNotOptimize(std::as_const(sum));
  }
  if (!std::isfinite(sum) || sum == 0) state.SkipWithError("no point was converted");
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LLToMC)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
