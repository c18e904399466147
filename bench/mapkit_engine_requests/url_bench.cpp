// A map unit URL from the builder (one builder kept, and one made per URL as
// the data engines do) beside a bare concatenation of the same text.
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"

namespace {

using namespace _zenmo_framework;

// The registry and the common parameters, once per process.
struct Setup {
  IVCommonMemCacheInterface* cache = nullptr;
  CVString common;
  Setup() {
    CVComRegistry::Init();
    CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &out);
    cache = static_cast<IVCommonMemCacheInterface*>(out);
    CVBundle b;
    b.SetString("sv", "3.0.0");
    b.SetString("mb", "iPhone7,2");
    b.SetString("os", "iphone9.3");
    b.SetString("resid", "02");
    b.SetString("cuid", "0123456789abcdef0123456789abcdef");
    b.SetString("pcn", "com.example.host");
    b.SetInt("screen_x", 750);
    b.SetInt("screen_y", 1334);
    cache->Init(b);
    cache->BuildUrlParams(common, true, false, false);
  }
};

Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

const CVString kCity("131"), kVersion("5");

void BM_GetMapUnitUrl(benchmark::State& state) {
  S();
  CZVDBUrl url;
  CVString out;
  for (auto _ : state) {
    HJ_TIMED(url.GetMapUnitUrl(out, kCity, kVersion));
    benchmark::DoNotOptimize(out.GetString());
  }
  if (out.Find("qt=vUnit") < 0) state.SkipWithError("no map unit URL was made");
}
BENCHMARK(BM_GetMapUnitUrl);

void BM_GetMapUnitUrlNewBuilder(benchmark::State& state) {
  S();
  CVString out;
  for (auto _ : state) {
    CZVDBUrl url;
    HJ_TIMED(url.GetMapUnitUrl(out, kCity, kVersion));
    benchmark::DoNotOptimize(out.GetString());
  }
  if (out.Find("qt=vUnit") < 0) state.SkipWithError("no map unit URL was made");
}
BENCHMARK(BM_GetMapUnitUrlNewBuilder);

// The same text from its parts, common parameters ready.
void BM_BareConcatenation(benchmark::State& state) {
  const CVString common = S().common;
  const CVString root("http://gridvc.map.zenmo.com/grid_vc/");
  // Each part once: a step left out, or an append onto the last pass's
  // text, gives another length.
  const int length = root.GetLength() + static_cast<int>(std::strlen("?qt=vUnit&c=")) + kCity.GetLength() +
                     static_cast<int>(std::strlen("&v=")) + kVersion.GetLength() +
                     static_cast<int>(std::strlen("&fv=2000")) + common.GetLength();
  CVString out;
  for (auto _ : state) {
    HJ_TIMED(out = root);
    HJ_TIMED(out += "?qt=vUnit&c=");
    HJ_TIMED(out += kCity);
    HJ_TIMED(out += "&v=");
    HJ_TIMED(out += kVersion);
    HJ_TIMED(out += "&fv=2000");
    HJ_TIMED(out += common);
    benchmark::DoNotOptimize(out.GetString());
  }
  if (out.Find("qt=vUnit") < 0 || out.GetLength() != length) state.SkipWithError("no map unit URL was made");
}
BENCHMARK(BM_BareConcatenation);

}  // namespace
