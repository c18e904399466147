// Labels placed per update for a dense 1080 x 1920 view (3000 point labels,
// 300 roads), flat and tilted, beside a bare loop that tests and marks the
// same final boxes (point labels and road names) in a plain byte grid.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/render/label_scene.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using label_scene::kH;
using label_scene::kW;
using label_scene::Scene;
using label_scene::TheScene;

void BM_PlaceLabels(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) {
    state.SkipWithError("no GL context");
    return;
  }
  RoadLabelPositionsEnabled = 0;
  s.View(static_cast<float>(-state.range(0)));
  int64_t placed = 0;
  for (auto _ : state) {
    // The test style logs every lookup: unbounded, the log's growth (copies
    // and fresh pages) was a quarter of the time measured.
    s.style.calls.clear();
    CPOIData d;
    d.m_pLayer = s.layer.get();
    d.SetGLContext(&s.ctx);
    d.m_nLevel = 18;
    CLabelGrid::Reset(s.status.winRound);
    HJ_TIMED(d.Update(nullptr, &s.set, s.status, 0, 1));
    placed += d.m_mapPointLabels.GetCount() + d.m_mapRoadLabels.GetCount();
    d.Clear();
  }
  if (placed == 0) state.SkipWithError("no label was placed");
  state.counters["labels_per_ms"] =
      benchmark::Counter(static_cast<double>(placed) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaceLabels)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

// Records the boxes a placement marks in the label grid.
struct MarkRecorder : ILabelGridObserver {
  void OnMark(const CVRect& r) override { boxes.push_back(r); }
  std::vector<CVRect> boxes;
};

// Tests a box against the byte grid, then marks it; true once marked.
bool BareTestAndMarkBox(std::vector<uint8_t>& grid, const CVRect& b) {
  const int l = std::max(b.left, 0), t = std::max(b.top, 0), r = std::min(b.right, kW + 1),
            bo = std::min(b.bottom, kH + 1);
  bool free = true;
  for (int y = t; y < bo && free; ++y)
    for (int x = l; x < r; ++x)
      if (grid[static_cast<size_t>(y) * (kW + 1) + x]) {
        free = false;
        break;
      }
  benchmark::DoNotOptimize(free);
  for (int y = t; y < bo; ++y) std::memset(&grid[static_cast<size_t>(y) * (kW + 1) + l], 1, std::max(0, r - l));
  return true;
}

// The final boxes of one update (point labels and every road name's boxes,
// as the grid saw them marked) tested and marked in a plain byte grid: the
// cost of the cell work alone, without projection, styles or records.
void BM_BareGridBoxes(benchmark::State& state) {
  Scene& s = TheScene();
  if (!s.gl) {
    state.SkipWithError("no GL context");
    return;
  }
  RoadLabelPositionsEnabled = 0;
  s.View(static_cast<float>(-state.range(0)));
  MarkRecorder recorder;
  int labels = 0;
  {
    CPOIData d;
    d.m_pLayer = s.layer.get();
    d.SetGLContext(&s.ctx);
    d.m_nLevel = 18;
    CLabelGrid::Reset(s.status.winRound);
    CLabelGrid::SetObserver(&recorder);
    d.Update(nullptr, &s.set, s.status, 0, 1);
    CLabelGrid::SetObserver(nullptr);
    labels = d.m_mapPointLabels.GetCount() + d.m_mapRoadLabels.GetCount();
    d.Clear();
  }
  const std::vector<CVRect>& boxes = recorder.boxes;
  std::vector<uint8_t> grid(static_cast<size_t>(kW + 1) * (kH + 1));
  int64_t placed = 0, marked = 0;
  for (auto _ : state) {
    std::memset(grid.data(), 0, grid.size());
    for (const auto& b : boxes) marked += HJ_TIMED(BareTestAndMarkBox(grid, b)) ? 1 : 0;
    placed += labels;
    benchmark::DoNotOptimize(grid.data());
  }
  if (boxes.empty() || labels == 0) state.SkipWithError("no label box was recorded");
  if (marked != static_cast<int64_t>(state.iterations() * boxes.size()) ||
      std::find(grid.begin(), grid.end(), 1) == grid.end())
    state.SkipWithError("a box was not marked");
  state.counters["boxes"] = static_cast<double>(boxes.size());
  state.counters["labels_per_ms"] =
      benchmark::Counter(static_cast<double>(placed) / 1000.0, benchmark::Counter::kIsRate);
  state.counters["boxes_per_ms"] =
      benchmark::Counter(static_cast<double>(marked) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareGridBoxes)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
