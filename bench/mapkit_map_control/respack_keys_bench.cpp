// Opening a resource pack whose index names were picked to share one bucket
// of a std::unordered_map<std::string, ...> as sized for their count (the
// library's own string hash, which an index could aim at), beside a pack of
// plain names of the same count and lengths. Arguments: entry count, and 1
// for the one-bucket names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/ResPack.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/support/test_support.h"

namespace {

using _zenmo_framework::CResPack;

std::string Name(uint64_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "icons/%010llx.png", static_cast<unsigned long long>(i));
  return text;
}

// count names: plain ones, or the first count of the numbered names whose
// std::hash lands in bucket 0 of an unordered_map reserved for count.
std::vector<std::string> Names(int count, bool oneBucket) {
  std::vector<std::string> out;
  if (!oneBucket) {
    for (int i = 0; i < count; ++i) out.push_back(Name(static_cast<uint64_t>(i)));
    return out;
  }
  std::unordered_map<std::string, CResPack::Entry> sized;
  sized.reserve(static_cast<size_t>(count));
  const size_t buckets = sized.bucket_count();
  std::hash<std::string> hash;
  for (uint64_t i = 0; static_cast<int>(out.size()) < count; ++i) {
    std::string name = Name(i);
    if (hash(name) % buckets == 0) out.push_back(std::move(name));
  }
  return out;
}

const std::string& PackPath(int count, bool oneBucket) {
  static std::map<std::pair<int, bool>, std::string> made;
  std::string& path = made[{count, oneBucket}];
  if (path.empty()) {
    peer_mapdata::PackDesc desc;
    desc.ua = 1;
    for (const std::string& n : Names(count, oneBucket)) desc.entries.push_back({n, "x"});
    path = testsupport::FreshDir("respack_keys_bench") + "/pack" + std::to_string(count) + (oneBucket ? "c" : "p");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << peer_mapdata::WritePack(desc);
  }
  return path;
}

void BM_ResPackOpenNames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool oneBucket = state.range(1) != 0;
  const std::string& path = PackPath(count, oneBucket);
  const _zenmo_vi::CVString cpath(path.c_str());
  int64_t opened = 0;
  for (auto _ : state) {
    CResPack pack;
    const int rc = HJ_TIMED(pack.Open(cpath));
    if (rc == CResPack::kOpened && pack.GetEntryCount() == count) ++opened;
    benchmark::DoNotOptimize(pack.GetNames().data());
  }
  if (opened != static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("an open did not give every entry");
    return;
  }
  state.counters["entries"] = count;
}
BENCHMARK(BM_ResPackOpenNames)
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Args({16000, 0})
    ->Args({16000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);

}  // namespace
