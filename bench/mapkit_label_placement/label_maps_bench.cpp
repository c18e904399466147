// The placed-label maps under one frame's traffic: n placed labels entered
// one by one (each growing the buckets as the point labels do), then
// 100,000 candidate lookups of absent keys, with plain keys and with keys
// that all share one text hash ("a~" and "b]" hash alike). The label maps
// (index beside the map past 64 keys) beside the bare map they wrap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/vi/vos/vbase/VIndexedMap.h"

namespace {

using _zenmo_vi::CVIndexedMapStringToPtr;
using _zenmo_vi::CVMapStringToPtr;

constexpr int kLookups = 100000;

std::u16string OneHashKey(uint32_t i) {
  std::u16string k = u"\x0f42\x0a11|";  // a point label's position head
  for (int bit = 17; bit >= 0; --bit) k += (i >> bit) & 1 ? u"b]" : u"a~";
  return k;
}

std::u16string PlainKey(uint32_t i) {
  std::u16string k = u"\x0f42\x0a11|Cafe ";
  for (char c : std::to_string(i * 2654435761u)) k += static_cast<char16_t>(c);
  return k;
}

const unsigned short* U(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

struct Keys {
  std::vector<std::u16string> placed;
  std::vector<std::u16string> absent;
};

Keys MakeKeys(bool oneHash, int n) {
  Keys k;
  for (int i = 0; i < n; ++i) k.placed.push_back(oneHash ? OneHashKey(2 * i) : PlainKey(2 * i));
  for (int i = 0; i < 1000; ++i) k.absent.push_back(oneHash ? OneHashKey(2 * i + 1) : PlainKey(2 * i + 1));
  return k;
}

// Entries placed and lookups that found one (none should).
template <class MAP>
int64_t Frame(const Keys& keys) {
  MAP map(10);
  int64_t v = 0;
  for (const std::u16string& key : keys.placed) {
    map.SetAt(U(key), &v);
    map.GrowToFit();
  }
  int64_t found = 0;
  void* value = nullptr;
  for (int i = 0; i < kLookups; ++i) found += map.Lookup(U(keys.absent[i % keys.absent.size()]), value) ? 1 : 0;
  for (const std::u16string& key : keys.placed) found += map.Lookup(U(key), value) ? 0 : 1000000;
  return map.GetCount() + found;
}

template <class MAP>
void BM_LabelMap(benchmark::State& state) {
  const bool oneHash = state.range(0) != 0;
  const int n = static_cast<int>(state.range(1));
  const Keys keys = MakeKeys(oneHash, n);
  int64_t bad = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const int64_t got = HJ_TIMED(Frame<MAP>(keys));
    bad += got != n ? 1 : 0;
    ++runs;
  }
  if (runs == 0 || bad != 0) state.SkipWithError("the map did not answer as filled");
  state.SetLabel(oneHash ? "one hash" : "plain");
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int oneHash : {0, 1})
    for (int n : {2000, 8000}) b->Args({oneHash, n});
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

BENCHMARK(BM_LabelMap<CVIndexedMapStringToPtr>)->Apply(Sizes);
BENCHMARK(BM_LabelMap<CVMapStringToPtr>)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
