// Thick map lines: 10,000 segments built and drawn per frame on the GL
// stand-in (Mesa llvmpipe, 640 x 1136 off-screen frame).
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLLine.h"
#include "platform/gl/gl.h"

using namespace _zenmo_vi;

namespace {

constexpr int kLines = 100;
// n points make n - 1 segments, hence 101 for 100; the counters below subtract the 1 again.
constexpr int kPointsPerLine = 101;  // 100 segments each: 10,000 a frame

// Wavy roads across the view, in map units around a far-away centre.
std::vector<std::vector<_VPoint3>> Roads() {
  // Each road runs from 300 units left of the centre to 300 right in steps of 6. Roads lie 11
  // apart, from -550 to 539, and the l in the sine shifts each wave against its neighbour.
  std::vector<std::vector<_VPoint3>> roads(kLines);
  for (int l = 0; l < kLines; ++l)
    for (int p = 0; p < kPointsPerLine; ++p)
      roads[l].push_back({5000000 - 300 + p * 6, 3000000 - 550 + l * 11 + static_cast<int>(8 * std::sin(p * 0.7 + l)),
                          0});
  return roads;
}

// Gathers all roads into one set of arrays, so a single draw call covers the frame. The arrays are
// reused between frames and must be emptied first, or each frame would add to the last.
void Build(const std::vector<std::vector<_VPoint3>>& roads, BGLVertexArray& v, BGLFloatArray& t,
           BGLIndexArray& i) {
  v.RemoveAll();
  t.RemoveAll();
  i.RemoveAll();
  for (const auto& road : roads) BGLBuildTexturedLine(v, t, i, road.data(), road.size(), -1, 1, 6.0f);
}

void BM_BuildThickLines(benchmark::State& state) {
  const auto roads = Roads();
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray i;
  for (auto _ : state) {
    HJ_TIMED(Build(roads, v, t, i));
    benchmark::DoNotOptimize(i.GetData());
  }
  if (v.GetSize() == 0 || i.GetSize() == 0) state.SkipWithError("no line was built");
  state.counters["segments/frame"] = kLines * (kPointsPerLine - 1);
  state.counters["vertices"] = v.GetSize();
  state.SetItemsProcessed(state.iterations() * kLines * (kPointsPerLine - 1));
}
BENCHMARK(BM_BuildThickLines)->Unit(benchmark::kMillisecond);

void BM_DrawThickLinesFrame(benchmark::State& state) {
  // The context must exist before any GL call and stay alive until the pixels are read back, so gl
  // is held for the whole function.
  auto gl = plat::gl::Context::Create(640, 1136);
  if (!gl) {
    state.SkipWithError("no GL context");
    return;
  }
  BGLSetDpiScale(1.0f);
  CBGLContext ctx;
  ctx.InitGL();
  ctx.SetViewport(640, 1136);
  const float offset[2] = {0, 0};
  const auto roads = Roads();
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray i;
  int data = 1;
  for (auto _ : state) {
    ctx.SetCamera(offset, 640, 1136, 0, 0, -30, 10, 1);
    ctx.BeginFrame(&data);
    // GL applies the latest transform to the vertices first: the shift below, then the turn about
    // z, then the tilt about x.
    glRotatef(-30, 1, 0, 0);
    glRotatef(10, 0, 0, 1);
    HJ_TIMED(Build(roads, v, t, i));
    // The shift below reads v[0], so an empty array has to end the loop here.
    if (v.GetSize() == 0) {
      state.SkipWithError("no line was built");
      break;
    }
    // Moves by the first vertex's distance from the centre: an x of 4999700 gives -300.
    glTranslatef(v[0].x - 5000000, v[0].y - 3000000, 0);
    glColor4f(0.9f, 0.6f, 0.2f, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, v.GetData());
    // 16-bit indices reach only vertices 0 to 65,535, which bounds how far kLines and
    // kPointsPerLine can be raised.
    HJ_TIMED(glDrawElements(GL_TRIANGLES, i.GetSize(), GL_UNSIGNED_SHORT, i.GetData()));
    glDisableClientState(GL_VERTEX_ARRAY);
    // Waits until the frame is really drawn, so that its rendering falls within the iteration's
    // time.
    glFinish();
  }
  // The last frame shows the lines' colour.
  std::vector<uint8_t> px(640 * 1136 * 4);
  glReadPixels(0, 0, 640, 1136, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // The colour set above, 0.9, 0.6 and 0.2 of 255, comes to about 230, 153 and 51; the margin of 3
  // absorbs rounding. One matching pixel is enough.
  int64_t lineColoured = 0;
  for (size_t k = 0; k < px.size(); k += 4)
    lineColoured += std::abs(px[k] - 230) <= 3 && std::abs(px[k + 1] - 153) <= 3 && std::abs(px[k + 2] - 51) <= 3;
  if (i.GetSize() == 0 || glGetError() != GL_NO_ERROR || lineColoured == 0)
    state.SkipWithError("the lines were not drawn");
  state.counters["segments/frame"] = kLines * (kPointsPerLine - 1);
  state.SetItemsProcessed(state.iterations() * kLines * (kPointsPerLine - 1));
}
BENCHMARK(BM_DrawThickLinesFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
