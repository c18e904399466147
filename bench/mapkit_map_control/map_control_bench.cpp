// The per-pass costs of the layer base: nine layers' update test on a
// status that does not move, beside a bare compare of the same fields; and
// requesting and releasing the textures of 1,000 keys, beside a bare hash
// lookup of the keys. Each pair runs alternating in one benchmark, so that
// the "ratio" counter shares the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "testing/mapframe/mapframe.h"

namespace {

using namespace _zenmo_framework;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

CMapStatus StillStatus() {
  CMapStatus s;
  s.fLevel = 16;
  s.ptCenter = {12958160.5, 4825923.25};
  s.winRound = _zenmo_vi::CVRect(0, 0, 1242, 2208);
  return s;
}

// The fields the update test compares, as plain values.
struct BareStatus {
  double x, y;
  float level, overlook, rotation, ox, oy;
  int32_t extra, win[4], corners[8];
  bool operator==(const BareStatus& o) const {
    if (x - o.x > 1e-7 || o.x - x > 1e-7 || y - o.y > 1e-7 || o.y - y > 1e-7) return false;
    if (level != o.level || overlook != o.overlook || rotation != o.rotation || extra != o.extra) return false;
    for (int i = 0; i < 4; ++i)
      if (win[i] != o.win[i]) return false;
    for (int i = 0; i < 8; ++i)
      if (corners[i] != o.corners[i]) return false;
    return ox == o.ox && oy == o.oy;
  }
};

void BM_UpdateTestRatio(benchmark::State& state) {
  // The view's layers: flags and intervals as the map view adds them.
  const int flags[9][2] = {{6, 500}, {10, 180000}, {4, 100}, {6, 500}, {0, 100},
                           {10, 180000}, {6, 500}, {10, 180000}, {0, 0}};
  std::vector<mapframe::CountingLayer*> layers;
  for (const auto& f : flags) {
    auto* l = new mapframe::CountingLayer;
    l->AddRef();
    l->SetUpdateFlags(f[0], f[1]);
    layers.push_back(l);
  }
  const CMapStatus still = StillStatus();
  for (auto* l : layers) l->GetUpdateReason(still);
  BareStatus stored{}, now{};
  now.x = stored.x = still.ptCenter.x;
  double layerTime = 0, bareTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int reasons = 0;
    for (auto* l : layers) reasons += l->GetUpdateReason(still);
    const auto t1 = Clock::now();
    int equal = 0;
    for (int i = 0; i < 9; ++i) {
      equal += now == stored;
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(reasons);
    benchmark::DoNotOptimize(equal);
    layerTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  for (auto* l : layers) l->Release();
  state.counters["layers_ns"] = benchmark::Counter(layerTime * 1e9, benchmark::Counter::kAvgIterations);
  state.counters["bare_ns"] = benchmark::Counter(bareTime * 1e9, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? layerTime / bareTime : 0;
}
BENCHMARK(BM_UpdateTestRatio);

void BM_TextureCacheRatio(benchmark::State& state) {
  constexpr int kKeys = 1000;
  auto* layer = new mapframe::CountingLayer;
  layer->AddRef();
  std::vector<CVString> keys;
  std::vector<std::u16string> bareKeys;
  std::unordered_map<std::u16string, tagTextureEntry> bare;
  tagImageBits bits;
  bits.nWidth = bits.nTexWidth = 64;
  bits.nHeight = bits.nTexHeight = 32;
  tagVectorTextStyle text;
  text.nKind = kStyleText;
  text.uStyle = 20;
  for (int i = 0; i < kKeys; ++i) {
    const std::string k = "poi_label_" + std::to_string(i * 7919);
    keys.emplace_back(k.c_str());
    bareKeys.emplace_back(k.begin(), k.end());
    bare[bareKeys.back()].nUseCount = 1;
    layer->RequestTexture(keys.back(), &text, nullptr, 0);
  }
  double cacheTime = 0, bareTime = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const CVString& k : keys) {
      benchmark::DoNotOptimize(layer->RequestTexture(k, &text, nullptr, 0));
      layer->ReleaseTexture(k);
    }
    const auto t1 = Clock::now();
    for (const std::u16string& k : bareKeys) {
      auto it = bare.find(k);
      ++it->second.nUseCount;
      --it->second.nUseCount;
      benchmark::DoNotOptimize(it);
    }
    const auto t2 = Clock::now();
    cacheTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  layer->Release();
  state.counters["cache_us"] = benchmark::Counter(cacheTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bareTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? cacheTime / bareTime : 0;
}
BENCHMARK(BM_TextureCacheRatio);

}  // namespace

BENCHMARK_MAIN();
