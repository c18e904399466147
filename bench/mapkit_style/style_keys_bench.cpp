// A custom style index whose land list names ids picked to share one bucket
// of the table its length would size (one chain), beside plain ids, at
// 32,768 and 65,536 ids: the load and a lookup of every id should cost about
// the same for both and grow about as the list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/CustomStyle.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

// Plain: consecutive ids from 1,000,000. One chain: (id >> 4) a multiple of
// the list's length, so that a table of that many buckets holds them all in
// bucket 0 (sixteen ids per multiple).
std::vector<uint32_t> LandIds(bool oneChain, uint32_t n) {
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(oneChain ? ((i / 16) * n) << 4 | (i % 16) : 1000000 + i);
  return ids;
}

void BM_CustomStyleKeys(benchmark::State& state) {
  const bool oneChain = state.range(0) != 0;
  const auto n = static_cast<uint32_t>(state.range(1));
  const std::vector<uint32_t> ids = LandIds(oneChain, n);
  const std::string folder = testsupport::FreshDir("style_keys") + "/" + std::to_string(state.range(0)) + "_" +
                             std::to_string(n) + "/";
  std::filesystem::create_directories(folder);
  {
    std::string index = "{\"land\":[";
    for (size_t i = 0; i < ids.size(); ++i) index += (i ? "," : "") + std::to_string(ids[i]);
    std::ofstream(folder + "CustomIndex", std::ios::binary | std::ios::trunc) << index + "]}";
    std::ofstream(folder + "custom.json", std::ios::binary | std::ios::trunc)
        << R"([{"featureType":"land","elementType":"geometry.fill","stylers":{"color":"#102030"}}])";
  }
  const CVString styleFolder(folder.c_str()), rules((folder + "custom.json").c_str());
  int whole = 0;
  for (auto _ : state) {
    CustomStyle style;
    const int loaded = HJ_TIMED(style.Load(styleFolder, rules));
    uint32_t found = 0;
    for (uint32_t id : ids) {
      int feature = -1;
      const tagCustomStyle* r = style.FindGeometry(id, &feature, true);
      if (r && r->m_ID == id && r->m_fillFlag == 1) ++found;
    }
    benchmark::DoNotOptimize(found);
    if (loaded == 1 && style.MapSize(kCustomLand) == static_cast<int>(n) && found == n) ++whole;
  }
  if (whole != static_cast<int>(state.iterations())) state.SkipWithError("the land list did not load whole");
  state.counters["ids"] = n;
}
BENCHMARK(BM_CustomStyleKeys)
    ->ArgNames({"one_chain", "ids"})
    ->Args({0, 32768})
    ->Args({1, 32768})
    ->Args({0, 65536})
    ->Args({1, 65536})
    ->Unit(benchmark::kMillisecond);

}  // namespace
