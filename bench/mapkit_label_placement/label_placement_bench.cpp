// Labels placed per update for a dense 1080 x 1920 view (3000 point labels,
// 300 roads), flat and tilted, beside a bare loop that tests and marks the
// same final boxes (point labels and road names) in a plain byte grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

constexpr int kW = 1080;
constexpr int kH = 1920;
constexpr int kCentre = 1000000;

struct Scene {
  Scene() {
    std::string error;
    gl = plat::gl::Context::Create(kW, kH, &error);
    _zenmo_vi::BGLSetDpiScale(1.0f);
    layer = std::make_unique<TestLayer>(&style);
    auto* text = style.Add<tagVectorTextStyle>(1, kStyleText);
    text->uStyle = 12;
    auto* roadText = style.Add<tagVectorTextStyle>(2, kStyleText);
    roadText->uStyle = 12;
    entity.SetID(grid_draw_support::TileId(18, 18));
    std::mt19937 rng(5);
    CZVDBGeoLayer points;
    points.m_nType = kGeoPointLabel;
    for (int i = 0; i < 3000; ++i) {
      CZVDBGeoMPointLable l;
      l.m_nX = kCentre + static_cast<int>(rng() % 1400) - 700;
      l.m_nY = kCentre + static_cast<int>(rng() % 2400) - 1200;
      l.m_nStyleID = 1;
      l.m_nPriority = static_cast<uint16_t>(rng() % 100);
      const std::string t = "poi" + std::to_string(i);
      for (size_t k = 0; k < t.size(); ++k) l.m_szText[k] = static_cast<uint8_t>(t[k]);
      points.AddObject(kGeoPointLabel, 1, &l);
    }
    entity.AddLayer(points);
    CZVDBGeoLayer roads;
    roads.m_nType = kGeoJoinedLabel;
    for (int i = 0; i < 300; ++i) {
      CZVDBGeoMArcLable r;
      const std::string t = "road" + std::to_string(i);
      for (size_t k = 0; k < t.size(); ++k) r.m_szText[k] = static_cast<uint8_t>(t[k]);
      r.m_nLabelValue = static_cast<int>(rng() % 100);
      const int x0 = static_cast<int>(rng() % 1400) - 700, y0 = static_cast<int>(rng() % 2400) - 1200;
      const int dx = static_cast<int>(rng() % 600) - 300, dy = static_cast<int>(rng() % 600) - 300;
      const int pts[3][2] = {{x0, y0}, {x0 + dx, y0 + dy / 4}, {x0 + 2 * dx, y0 + dy}};
      r.m_nPointCount = 3;
      r.m_nPointBytes = 36;
      r.m_pPoints = static_cast<uint32_t*>(_zenmo_vi::CVMem::Allocate(36, __FILE__, __LINE__));
      for (int k = 0; k < 3; ++k) {
        r.m_pPoints[3 * k] = static_cast<uint32_t>(kCentre + pts[k][0]);
        r.m_pPoints[3 * k + 1] = static_cast<uint32_t>(kCentre + pts[k][1]);
        r.m_pPoints[3 * k + 2] = 0;
      }
      roads.AddObject(kGeoJoinedLabel, 2, &r);
    }
    entity.AddLayer(roads);
    set.AddEntity(&entity);
  }

  void View(float overlook) {
    status.fLevel = 18;
    status.fOverlooking = overlook;
    status.ptCenter = {kCentre, kCentre};
    status.winRound = _zenmo_vi::CVRect(0, 0, kW, kH);
    if (!ctx.initFlag) ctx.InitGL();
    ctx.SetViewport(kW, kH);
    const float offset[2] = {0, 0};
    ctx.SetCamera(offset, kW, kH, 0, 0, overlook, 0, 1.0f);
  }

  std::unique_ptr<plat::gl::Context> gl;
  TableStyle style;
  std::unique_ptr<TestLayer> layer;
  _zenmo_vi::CBGLContext ctx;
  CMapStatus status;
  CZVDBEntiy entity;
  CZVDBEntiySet set;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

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
    CPOIData d;
    d.m_pLayer = s.layer.get();
    d.SetGLContext(&s.ctx);
    d.m_nLevel = 18;
    CLabelGrid::Reset(s.status.winRound);
    d.Update(nullptr, &s.set, s.status, 0, 1);
    placed += d.m_mapPointLabels.GetCount() + d.m_mapRoadLabels.GetCount();
    d.Clear();
  }
  state.counters["labels_per_ms"] =
      benchmark::Counter(static_cast<double>(placed) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaceLabels)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

// Records the boxes a placement marks in the label grid.
struct MarkRecorder : ILabelGridObserver {
  void OnMark(const CVRect& r) override { boxes.push_back(r); }
  std::vector<CVRect> boxes;
};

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
    for (const auto& b : boxes) {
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
      ++marked;
    }
    placed += labels;
    benchmark::DoNotOptimize(grid.data());
  }
  state.counters["boxes"] = static_cast<double>(boxes.size());
  state.counters["labels_per_ms"] =
      benchmark::Counter(static_cast<double>(placed) / 1000.0, benchmark::Counter::kIsRate);
  state.counters["boxes_per_ms"] =
      benchmark::Counter(static_cast<double>(marked) / 1000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareGridBoxes)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
