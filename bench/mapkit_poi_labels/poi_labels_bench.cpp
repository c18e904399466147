// Texts per second through the texture loader (Load, task on the serial
// queue, ring, take-over, upload) beside BGLRenderStyledText of the same
// texts on one thread; a POI frame of a dense view (fades, label frames,
// quads) beside the same number of quads drawn straight with
// BGLDrawTexturedFan.
#include <benchmark/benchmark.h>

#include <GLES/gl.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/painted_frame.h"
#include "bench/support/timed.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiMarkLayer.h"
#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

constexpr int kW = 1080;
constexpr int kH = 1920;
constexpr int kCentre = 1000000;
constexpr int kTexts = 200;

// Makes its texture loader in the constructor, so a new layer can take texture requests at once.
class LoaderLayer : public TestLayer {
 public:
  explicit LoaderLayer(IVStyleInterface* style) : TestLayer(style) { CreateTextureLoader(); }
};

struct Gl {
  Gl() {
    std::string error;
    gl = plat::gl::Context::Create(kW, kH, &error);
    _zenmo_vi::BGLSetDpiScale(1.0f);
  }
  std::unique_ptr<plat::gl::Context> gl;
};

// One context for all runs, made on the first call. Creation can fail and leave the pointer null,
// so each benchmark tests it before using GL.
Gl& TheGl() {
  static Gl gl;
  return gl;
}

// "Label 0" to "Label 199": all different, so no text can be answered with another one's texture.
std::vector<CVString> Texts() {
  std::vector<CVString> texts;
  for (int i = 0; i < kTexts; ++i) texts.emplace_back(("Label " + std::to_string(i)).c_str());
  return texts;
}

// One iteration is the full life of 200 textures: a new layer requests them all, then runs frames
// until each has a texture name, and finally lets them go.
void BM_TextsThroughTheLoader(benchmark::State& state) {
  if (!TheGl().gl) {
    state.SkipWithError("no GL context");
    return;
  }
  TableStyle style;
  auto* text = style.Add<tagVectorTextStyle>(1, kStyleText);
  text->uStyle = 14 | (1u << 24);
  const std::vector<CVString> texts = Texts();
  int64_t done = 0;
  for (auto _ : state) {
    // The layer's loader closes on destruction and waits only for a task
    // already rendering; the tasks hold copies of the texts.
    LoaderLayer layer(&style);
    for (const CVString& t : texts) HJ_TIMED(layer.RequestTexture(t, text, &t, 0));
    int loaded = 0;
    // Bounds the wait, so a text that never arrives ends the run with an error instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (loaded < kTexts && std::chrono::steady_clock::now() < deadline) {
      layer.BeginDraw();
      // Counted afresh in each pass, because texts loaded earlier are found again by their texture
      // name; adding to the old count would reach 200 too soon.
      loaded = 0;
      for (const CVString& t : texts) {
        tagTextureEntry* e = layer.FindTexture(t);
        // No entry means not loaded yet. An entry with a name counts without another call; only
        // one without a name goes to LoadTexture, which may complete it in this pass.
        if (e && (e->nTextureName != 0 || HJ_TIMED(layer.LoadTexture(t, text, &t, 0)))) ++loaded;
      }
      layer.EndDraw();
      // Gives the rendering queue's thread a chance to run before the next look.
      if (loaded < kTexts) std::this_thread::yield();
    }
    if (loaded < kTexts) {
      state.SkipWithError("the texts were not loaded within 30 s");
      break;
    }
    done += loaded;
    for (const CVString& t : texts) layer.ReleaseTexture(t);
    layer.ReleaseUnused();
  }
  if (done != static_cast<int64_t>(state.iterations()) * kTexts) state.SkipWithError("a text was not loaded");
  state.counters["texts_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
// The rendering happens on another thread, which this thread's CPU time would miss, so the time
// and the texts per second go by the wall clock.
BENCHMARK(BM_TextsThroughTheLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

// The comparison without queue, ring or upload: the same texts rendered one after another on this
// thread, each bitmap freed by the caller outside the timed call.
void BM_TextsRenderedDirectly(benchmark::State& state) {
  const std::vector<CVString> texts = Texts();
  _zenmo_vi::BGLTextStyle style{};
  style.packed = 14 | (1u << 16);
  style.textColor = 0xFF000000u;
  int64_t done = 0;
  for (auto _ : state) {
    for (const CVString& t : texts) {
      int size[2] = {0, 0}, tex[2] = {0, 0};
      unsigned char* bits = HJ_TIMED(_zenmo_vi::BGLRenderStyledText(t.GetBuffer(), &style, size, tex));
      if (bits) ++done;
      _zenmo_vi::CVMem::Deallocate(bits);
    }
  }
  if (done != static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size())) {
    state.SkipWithError("a text was not rendered");
  }
  state.counters["texts_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextsRenderedDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dense view's POI data in front of a POI mark layer, textures loaded.
struct DenseView {
  // Fills the style first, then sets up the camera and layer, then the labels, and at last draws
  // untimed frames until the view has settled.
  DenseView() {
    auto* pin = style.Add<tagStyleImage>(1, kStylePointIcon);
    pin->strName = "pin";
    pin->nValue = 1;
    style.Image("pin", 16, 16);
    style.Add<tagVectorTextStyle>(1, kStyleText)->uStyle = 12;
    status.fLevel = 18;
    status.ptCenter = {kCentre, kCentre};
    status.winRound = CVRect(0, 0, kW, kH);
    ctx.InitGL();
    ctx.SetViewport(kW, kH);
    const float offset[2] = {0, 0};
    ctx.SetCamera(offset, kW, kH, 0, 0, 0, 0, 1.0f);
    IVInterface* out = nullptr;
    CreatePoiMarkLayer(CVString("zenmo_map_vbasepoilayer_control"), &out);
    layer = static_cast<CPoiMarkLayer*>(static_cast<IVBasemapPoilayerInterface*>(out));
    layer->SetStyleEngine(&style);
    layer->SetGLContext(&ctx);
    entity.SetID(grid_draw_support::TileId(18, 18));
    CZVDBGeoLayer points;
    points.m_nType = kGeoPointLabel;
    // The fixed seed gives each view the same 3000 labels, so the POI frame and the straight quads
    // work from the same data.
    std::mt19937 rng(3);
    for (int i = 0; i < 3000; ++i) {
      CZVDBGeoMPointLable l;
      // Spreads the labels over the view at one map unit a pixel: x from 999,460 to 1,000,539 and,
      // on the next line, y from 999,040 to 1,000,959.
      l.m_nX = kCentre + static_cast<int>(rng() % kW) - kW / 2;
      l.m_nY = kCentre + static_cast<int>(rng() % kH) - kH / 2;
      l.m_nStyleID = 1;
      l.m_cDirection = static_cast<uint8_t>(rng() % 4);
      l.m_nPriority = static_cast<uint16_t>(rng() % 100);
      const std::string t = "poi" + std::to_string(i);
      // Widens the ASCII name one character at a time; the longest, "poi2999", has seven.
      for (size_t k = 0; k < t.size(); ++k) l.m_szText[k] = static_cast<uint8_t>(t[k]);
      points.AddObject(kGeoPointLabel, 1, &l);
    }
    entity.AddLayer(points);
    set.AddEntity(&entity);
    // The labels go into a pending buffer; CommitData below makes it the one that is drawn and
    // that the benchmarks read with GetBuffer(0). Drawing before the commit would not show them.
    auto* pending = layer->GetData(2);
    pending->m_nLevel = 18;
    CLabelGrid::Reset(status.winRound);
    RoadLabelPositionsEnabled = 0;
    pending->Update(nullptr, &set, status, 0, 1);
    layer->m_dataControl.CommitData();
    // Frames until every texture arrived and the fades ended.
    for (int i = 0; i < 400; ++i) {
      layer->BeginDraw();
      layer->Draw(status, 0);
      const int loading = layer->EndDraw();
      // Needs 42 frames at least, even if no texture is pending, to let the fades run, and also an
      // idle queue. After 400 frames it stops waiting in any case.
      if (!loading && i > 40 && !CTextureLoader::IsQueueBusy()) break;
      if (loading) std::this_thread::yield();
    }
  }
  // Runs before the members are destroyed, so the layer goes while the style and GL context it was
  // given still exist.
  ~DenseView() { layer->Release(); }

  TableStyle style;
  CMapStatus status;
  _zenmo_vi::CBGLContext ctx;
  CPoiMarkLayer* layer = nullptr;
  CZVDBEntiy entity;
  CZVDBEntiySet set;
};

// Times Draw on a settled view; data and textures were prepared by the constructor, so no Update
// is part of a frame.
void BM_PoiFrame(benchmark::State& state) {
  if (!TheGl().gl) {
    state.SkipWithError("no GL context");
    return;
  }
  DenseView view;
  const int labels = static_cast<CPOIData*>(view.layer->m_dataControl.GetBuffer(0))->m_mapPointLabels.GetCount();
  // Called for its clearing, with the result dropped: the untimed frames had painted already, and
  // the check after the loop must see paint from the loop only.
  bench_gl::PaintedThenCleared(kW, kH);
  for (auto _ : state) {
    // Saves the matrix around each frame, so whatever Draw does to it cannot add up over the
    // iterations.
    glPushMatrix();
    view.layer->BeginDraw();
    HJ_TIMED(view.layer->Draw(view.status, 0));
    view.layer->EndDraw();
    glPopMatrix();
    glFinish();
  }
  if (labels == 0 || glGetError() != GL_NO_ERROR || !bench_gl::PaintedThenCleared(kW, kH))
    state.SkipWithError("no label was drawn");
  state.counters["labels"] = labels;
  // Worked out as two quads a label, an icon and a text, not counted while drawing: 1000 labels
  // over 10 frames would give 20,000, divided by the elapsed time.
  state.counters["quads_per_s"] =
      benchmark::Counter(2.0 * labels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PoiFrame)->Unit(benchmark::kMillisecond);

// The same number of quads (an icon and a text per label) with one texture,
// drawn straight in screen pixels.
void BM_StraightQuads(benchmark::State& state) {
  if (!TheGl().gl) {
    state.SkipWithError("no GL context");
    return;
  }
  DenseView view;
  const int labels = static_cast<CPOIData*>(view.layer->m_dataControl.GetBuffer(0))->m_mapPointLabels.GetCount();
  // The icon's texture is found under its style name and value, "pin" and 1, joined by an
  // underscore.
  tagTextureEntry* e = view.layer->FindTexture(CVString("pin_1"));
  const unsigned texture = e ? e->nTextureName : 0;
  std::mt19937 rng(3);
  std::vector<float> at;
  // Positions are drawn up before the loop as x, y pairs, two quads for each label, so the random
  // numbers cost no frame time.
  for (int i = 0; i < 2 * labels; ++i) {
    at.push_back(static_cast<float>(rng() % kW) - kW / 2.0f);
    at.push_back(static_cast<float>(rng() % kH) - kH / 2.0f);
  }
  static const float kCoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  // Screen pixels about the centre, so that every quad lands in the frame.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit a pixel with the origin in the middle: x runs from -540 to 540 and y from -960 to
  // 960, the range the positions were drawn from.
  glOrthof(-kW / 2.0f, kW / 2.0f, -kH / 2.0f, kH / 2.0f, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  bench_gl::PaintedThenCleared(kW, kH);
  for (auto _ : state) {
    for (size_t i = 0; i + 1 < at.size(); i += 2) {
      const float x = at[i], y = at[i + 1];
      // A square of 16 pixels, the size of the pin image, with its corners in the order the
      // texture coordinates expect.
      const float corners[12] = {x, y, 0, x, y + 16, 0, x + 16, y + 16, 0, x + 16, y, 0};
      HJ_TIMED(_zenmo_vi::BGLDrawTexturedFan(texture, corners, kCoords, 4, 0, 1.0f));
    }
    glFinish();
  }
  const bool painted = bench_gl::PaintedThenCleared(kW, kH);
  // Each stack is popped under its own matrix mode, giving back the projection and view the layer
  // had set.
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (labels == 0 || texture == 0 || glGetError() != GL_NO_ERROR || !painted) state.SkipWithError("no quad was drawn");
  state.counters["quads_per_s"] =
      benchmark::Counter(2.0 * labels * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StraightQuads)->Unit(benchmark::kMillisecond);

}  // namespace

// Has its own main because the loader's queue is shared by all layers and outlives them; it is
// stopped once the last benchmark is done.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CTextureLoader::StopQueue();
  return 0;
}
