// The base-map grid layer on llvmpipe against the map data peer on
// loopback (real time):
// - BM_CityFrame / BM_PatternFrame: frames of a full 750 x 1334 city view
//   at level 16 (tiles cached) and of the same control and view drawing
//   only the pattern under those tiles (the front's records set aside);
// - BM_StatusToCompleteFrame / BM_BareTileFetch: SetMapStatus on a view
//   never seen to its complete frame, beside one CVHttpClient GET of the
//   same tile request the engine sent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/tools/grid_run.h"
#include "platform/dispatch/dispatch.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/kit_fetch.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;

struct Setup {
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::unique_ptr<maprun::GridRun> run;
  double nextX = 100000;
  int nextLevel = 16;

  Setup() {
    vunit.Install(peer);
    peer.Start();
    maprun::RunConfig c;
    c.peerRoot = peer.Root();
    c.home = testsupport::FreshDir("grid_layer_bench");
    run = std::make_unique<maprun::GridRun>(c);
  }
  // A view never shown before: levels 16 and 17 in turn, so that the front
  // tells the new view from the old. Returns its level.
  int NewView(double* x) {
    const int level = nextLevel;
    nextLevel = level == 16 ? 17 : 16;
    *x = nextX;
    nextX += 20000;
    return level;
  }
  // Draws until the complete frame of the view at the level, for at most
  // 30 s (a frame comes within a second or two).
  bool DrawUntilComplete(int level) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      run->Tick();
      if (run->FrontLevel() == level && run->FrontComplete() && run->FrontSubstitutes() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool ShowNewView() {
    double x = 0;
    const int level = NewView(&x);
    run->Show(static_cast<float>(level), x, 100000);
    return DrawUntilComplete(level);
  }
};

Setup* g_setup = nullptr;

Setup& Shared() {
  if (!g_setup) g_setup = new Setup;
  return *g_setup;
}

void BM_CityFrame(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.run->Ready() || !s.ShowNewView()) {
    state.SkipWithError("no complete city view");
    return;
  }
  s.run->Layer()->frozen = true;
  int drawn = 0;
  for (auto _ : state) {
    drawn += HJ_TIMED(s.run->Tick());
    benchmark::DoNotOptimize(s.run->Pixels().rgba.data());
  }
  if (drawn != static_cast<int>(state.iterations())) state.SkipWithError("a tick drew no frame");
  if (s.run->Pixels().rgba.empty() || s.run->FrontTiles() == 0) state.SkipWithError("no tile was drawn");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["tiles"] = s.run->FrontTiles();
  s.run->Layer()->frozen = false;
}
BENCHMARK(BM_CityFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PatternFrame(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.run->Ready() || !s.ShowNewView()) {
    state.SkipWithError("no complete city view");
    return;
  }
  maprun::CountingGridLayer* layer = s.run->Layer();
  layer->frozen = true;
  auto* front = static_cast<CGridData*>(layer->m_dataControl.GetBuffer(0));
  // The view's tiles become missing ones: only their pattern is drawn.
  std::vector<GridDrawLayerMan*> kept;
  for (int i = 0; i < front->m_arrMain.GetSize(); ++i) {
    kept.push_back(front->m_arrMain[i]);
    front->m_arrMissing.Add(front->m_arrMain[i]->m_id);
  }
  front->m_arrMain.RemoveAll();
  int drawn = 0;
  for (auto _ : state) {
    drawn += HJ_TIMED(s.run->Tick());
    benchmark::DoNotOptimize(s.run->Pixels().rgba.data());
  }
  if (drawn != static_cast<int>(state.iterations())) state.SkipWithError("a tick drew no frame");
  if (kept.empty() || s.run->Pixels().rgba.empty()) state.SkipWithError("no pattern was drawn");
  front->m_arrMissing.RemoveAll();
  for (GridDrawLayerMan* r : kept) front->m_arrMain.Add(r);
  layer->frozen = false;
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["tiles"] = static_cast<double>(kept.size());
}
BENCHMARK(BM_PatternFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The target of the last tile request the engine sent.
std::string LastTileTarget(Setup& s) {
  std::string last;
  for (const auto& r : s.peer.Http().Requests())
    if (r.target.find("qt=vUnit") != std::string::npos) last = r.target;
  return last;
}

void BM_StatusToCompleteFrame(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.run->Ready()) {
    state.SkipWithError("no run");
    return;
  }
  int shown = 0;
  for (auto _ : state) {
    double x = 0;
    const int level = s.NewView(&x);
    HJ_TIMED(s.run->Show(static_cast<float>(level), x, 100000));
    if (!s.DrawUntilComplete(level)) {
      state.SkipWithError("no complete frame within 30 s");
      return;
    }
    ++shown;
  }
  if (shown != static_cast<int>(state.iterations())) state.SkipWithError("a view was not shown");
  if (s.run->FrontTiles() == 0) state.SkipWithError("the frame has no tiles");
  state.counters["tiles"] = s.run->FrontTiles();
}
BENCHMARK(BM_StatusToCompleteFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_BareTileFetch(benchmark::State& state) {
  Setup& s = Shared();
  // A view of its own when run alone.
  if (LastTileTarget(s).empty() && (!s.run->Ready() || !s.ShowNewView())) {
    state.SkipWithError("no complete view, no tile request");
    return;
  }
  const std::string target = LastTileTarget(s);
  if (target.empty()) {
    state.SkipWithError("the engine sent no tile request");
    return;
  }
  const std::string url = s.peer.Http().Url(target);
  size_t bytes = 0;
  for (auto _ : state) {
    const testsupport::KitFetchResult r = HJ_TIMED(testsupport::KitFetch(CVString(url.c_str()), 60000));
    if (r.ended != _zenmo_vi::vi_map::kHttpFinished) {
      state.SkipWithError("the fetch did not finish");
      return;
    }
    bytes = r.body.size();
  }
  if (bytes == 0) state.SkipWithError("the tile came back empty");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BareTileFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The control and its threads go before the process's statics.
  delete g_setup;
  plat::dispatch::RunUntilIdle();
  return 0;
}
