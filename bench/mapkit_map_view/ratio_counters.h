// The counters every pair of this binary reports: the measured side and the
// bare side as an average per iteration in a unit, and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace map_view_bench {

// unit: "ns", "us" or "ms"; the seconds given are totals over the run.
inline void SetRatioCounters(benchmark::State& state, const std::string& name, double seconds, double bareSeconds,
                             const std::string& unit) {
  const double scale = unit == "ns" ? 1e9 : unit == "us" ? 1e6 : 1e3;
  state.counters[name + "_" + unit] = benchmark::Counter(seconds * scale, benchmark::Counter::kAvgIterations);
  state.counters["bare_" + unit] = benchmark::Counter(bareSeconds * scale, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareSeconds > 0 ? seconds / bareSeconds : 0;
}

}  // namespace map_view_bench
