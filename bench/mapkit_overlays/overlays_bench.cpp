/*
 * Times overlay images and heat map frames, each beside a bare version of the same work, so the
 * cost above plain copying or drawing can be read off. The image runs hand synthetic pixels to the
 * overlay step, while their partners only copy them into a padded buffer. The frame runs share a
 * set-up that fills a heat map layer through a callback and uploads its tiles before timing; one
 * then draws the layer, the other the layer's textures as plain quads. Both read the last frame
 * back to prove that something was drawn.
 */
#include <benchmark/benchmark.h>

#include <GLES/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/OverlayImage.h"
#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/gl/gl.h"

using namespace _zenmo_framework;
using _zenmo_vi::CVMem;

namespace {

// One style engine for the whole process, made on the first call and shared by the image runs and
// the layer. The message system is initialised before the engine is created.
IVStyleInterface* Style() {
  static IVStyleInterface* style = [] {
    _zenmo_vi::CVMsg::GlobalInit();
    IVInterface* out = nullptr;
    CVStyle::CreateInstance(CVString(kStyleInterface), &out);
    return static_cast<IVStyleInterface*>(out);
  }();
  return style;
}

// Alpha runs from 64 to 255 and repeats every 192 pixels; the colours are fractions of it, so none
// exceeds its alpha, as premultiplied data requires. Pixel 0 is 32, 21, 12, 64 and pixel 191 is
// 127, 85, 51, 255.
std::vector<uint8_t> Premultiplied(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    const uint8_t a = static_cast<uint8_t>(64 + (i / 4) % 192);
    px[i] = static_cast<uint8_t>(a / 2);
    px[i + 1] = static_cast<uint8_t>(a / 3);
    px[i + 2] = static_cast<uint8_t>(a / 5);
    px[i + 3] = a;
  }
  return px;
}

// The copy lives in CVMem memory, so it must be freed with CVMem::Deallocate, not with free or
// delete. The image step and the tile callback hand it on and do not free it themselves.
uint8_t* Copy(const std::vector<uint8_t>& src) {
  auto* p = static_cast<uint8_t*>(CVMem::Allocate(static_cast<int>(src.size()), __FILE__, __LINE__));
  std::memcpy(p, src.data(), src.size());
  return p;
}

// The image step on `count` images of w x h.
void RunImageStep(benchmark::State& state, int w, int h, int count, bool withOpacity) {
  const std::vector<uint8_t> src = Premultiplied(w, h);
  const float opacity = 0.8f;
  int made = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      // The copy is an argument of the timed call, so allocating and filling it counts towards the
      // image step, just as it does in the bare run. A null opacity pointer stands for no opacity,
      // not for zero.
      tagImageBits* image = HJ_TIMED(MakeOverlayImage(Style(), Copy(src), w, h, withOpacity ? &opacity : nullptr));
      if (image == nullptr || image->pBits == nullptr) {
        state.SkipWithError("no overlay image was made");
        // Reached with a null image too, for which delete does nothing; an image without pixels is
        // freed before leaving.
        delete image;
        return;
      }
      ++made;
      benchmark::DoNotOptimize(image->pBits);
      delete image;
    }
  }
  if (made != static_cast<int>(state.iterations()) * count) state.SkipWithError("an overlay image is missing");
  // Counts source bytes, not padded ones: 1000 x 700 x 4 is 2,800,000 per ground overlay. The bare
  // run counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(src.size()));
}

// A copy of src (w x h) in a buffer of tw x th, zero-padded.
uint8_t* BarePaddedCopy(const std::vector<uint8_t>& src, int w, int h, int tw, int th) {
  uint8_t* in = Copy(src);
  // A size that needs no padding returns the first copy itself, so the cost is one allocation and
  // one copy.
  if (tw == w && th == h) return in;
  auto* out = static_cast<uint8_t*>(CVMem::Allocate(tw * th * 4, __FILE__, __LINE__));
  std::memset(out, 0, static_cast<size_t>(tw) * th * 4);
  // Rows are copied singly because the two strides differ. With w 1000 and tw 1024, row 1 moves
  // from byte 4000 to byte 4096, and the 96 bytes before it stay zero.
  for (int y = 0; y < h; ++y) std::memcpy(out + y * tw * 4, in + y * w * 4, static_cast<size_t>(w) * 4);
  // Only one buffer leaves this function on either path, so the caller has exactly one to free.
  CVMem::Deallocate(in);
  return out;
}

// The same bytes copied into the padded buffer, nothing else.
void RunBareCopy(benchmark::State& state, int w, int h, int count) {
  const std::vector<uint8_t> src = Premultiplied(w, h);
  int tw = 0, th = 0;
  // Asked once and outside the loop, from the same engine the image step uses.
  Style()->GetPowerOfTwoSize(w, h, &tw, &th);
  int64_t copies = 0;
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      uint8_t* out = HJ_TIMED(BarePaddedCopy(src, w, h, tw, th));
      if (out == nullptr) {
        state.SkipWithError("no buffer");
        return;
      }
      benchmark::DoNotOptimize(out);
      CVMem::Deallocate(out);
      ++copies;
    }
  }
  if (copies != static_cast<int64_t>(state.iterations()) * count) state.SkipWithError("a copy was not made");
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(src.size()));
}

void BM_GroundOverlay1000x700(benchmark::State& state) { RunImageStep(state, 1000, 700, 1, true); }
void BM_GroundOverlay1000x700_BareCopy(benchmark::State& state) { RunBareCopy(state, 1000, 700, 1); }
void BM_HeatMapTiles28(benchmark::State& state) { RunImageStep(state, 256, 256, 28, false); }
void BM_HeatMapTiles28_BareCopy(benchmark::State& state) { RunBareCopy(state, 256, 256, 28); }
BENCHMARK(BM_GroundOverlay1000x700)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GroundOverlay1000x700_BareCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatMapTiles28)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeatMapTiles28_BareCopy)->Unit(benchmark::kMicrosecond);

constexpr int kWinW = 750;
constexpr int kWinH = 1334;

// Answers each tile request with a fresh copy of one picture. The request's position is not read,
// so all tiles look alike; 1 reports that the data is there.
int AnswerTile(CVBundle* request, void*, int*) {
  static const std::vector<uint8_t> tile = Premultiplied(256, 256);
  request->SetHandle(CVString("image_data"), Copy(tile));
  request->SetInt(CVString("image_width"), 256);
  request->SetInt(CVString("image_height"), 256);
  return 1;
}

// Whether a pixel of the frame differs from the colour CBGLContext::
// BeginFrame clears to (0.96, 0.95, 0.94): only a draw after it leaves one.
bool DrawnOverTheClear(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // The clear colour in bytes: 0.96 x 255 is 244.8, 0.95 x 255 is 242.25 and 0.94 x 255 is 239.7.
  // The tolerance of 2 below absorbs rounding in the frame buffer, and alpha is not compared.
  const int clear[3] = {245, 242, 240};
  for (size_t i = 0; i < px.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(px[i + c] - clear[c]) > 2) return true;
  return false;
}

// The GL context is declared first and so destroyed last: the destructor's body releases the
// layer, then the other members go, all while the context still exists.
struct Frame {
  std::unique_ptr<plat::gl::Context> gl;
  _zenmo_vi::CBGLContext ctx;
  CSDKHeatMapLayer* layer = nullptr;
  CMapStatus status;

  // Returns false only when no GL context could be made; the layer is then still null, which the
  // destructor allows for. The callback and style are set before Update, which needs them to get
  // tiles.
  bool Init() {
    gl = plat::gl::Context::Create(kWinW, kWinH);
    if (!gl) return false;
    _zenmo_vi::BGLSetDpiScale(1.0f);
    ctx.InitGL();
    ctx.SetViewport(kWinW, kWinH);
    IVInterface* out = nullptr;
    CreateSDKHeatMapLayer(CVString("zenmo_map_vsdkheatmaplayer_control"), &out);
    layer = static_cast<CSDKHeatMapLayer*>(static_cast<IVSDKHeatmaplayerInterface*>(out));
    layer->SetStyleEngine(Style());
    layer->SetDataCallback(&AnswerTile);
    layer->SetUpdateFlags(6, 500);
    layer->SetShow(1);
    status.fLevel = 18;
    status.ptCenter = {0, 0};
    // The map rectangle is as large as the window, 750 x 1334 about the origin, so one map unit
    // covers one pixel. Its top is the larger y, unlike in the window rectangle.
    status.mapRound = tagMapQuadrangle::FromRect(_zenmo_vi::CVRect(-kWinW / 2, kWinH / 2, kWinW / 2, -kWinH / 2));
    status.winRound = _zenmo_vi::CVRect(0, 0, kWinW, kWinH);
    layer->MarkForReload();
    layer->Update(status);
    Draw();  // uploads every tile once
    return true;
  }
  // Sets the camera and clears, so every frame starts empty and the check after a loop sees the
  // last frame alone.
  void Begin() {
    const float offset[2] = {0, 0};
    int data = 1;
    ctx.SetCamera(offset, kWinW, kWinH, 0, 0, 0, 0, 1);
    ctx.BeginFrame(&data);
  }
  void Draw() {
    Begin();
    layer->Draw(status, 0);
    // Waits for the drawing to complete, so the tile uploads are over before a timed loop begins.
    glFinish();
  }
  ~Frame() {
    if (layer) layer->Release();
  }
};

// Times Draw alone: Update is not called again, so each frame shows the tiles that Init loaded and
// uploaded.
void BM_SDKHeatMapFrame750x1334(benchmark::State& state) {
  Frame f;
  if (!f.Init()) {
    state.SkipWithError("no GL context");
    return;
  }
  for (auto _ : state) {
    f.Begin();
    HJ_TIMED(f.layer->Draw(f.status, 0));
    glFinish();
  }
  if (f.layer->ModelCount() == 0 || glGetError() != GL_NO_ERROR || !DrawnOverTheClear(kWinW, kWinH))
    state.SkipWithError("no tile was drawn");
  state.counters["tiles"] = f.layer->ModelCount();
}
BENCHMARK(BM_SDKHeatMapFrame750x1334)->Unit(benchmark::kMicrosecond);

void BM_SDKHeatMapFrame750x1334_BareQuads(benchmark::State& state) {
  Frame f;
  if (!f.Init()) {
    state.SkipWithError("no GL context");
    return;
  }
  // Takes the layer's own textures, so both frame runs sample the same images in the same number.
  // A key without an entry gives texture 0 and still counts as a quad.
  const std::vector<std::string> keys = f.layer->ModelKeys();
  std::vector<unsigned> names;
  for (const std::string& k : keys) {
    tagTextureEntry* e = f.layer->FindTexture(CVString(k.c_str()));
    names.push_back(e ? e->nTextureName : 0);
  }
  // Pairs with the corners below in order. The texture's v runs against y: corner (0, 0) takes v 1
  // and corner (0, 256) takes v 0.
  const float coords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  const float corners[12] = {0, 0, 0, 0, 256, 0, 256, 256, 0, 256, 0, 0};
  for (auto _ : state) {
    f.Begin();
    for (size_t i = 0; i < names.size(); ++i) {
      glPushMatrix();
      // Four quads a row, by integer division before the cast: quad 5 lands in column 1 of row 1,
      // at (256, 256).
      glTranslatef(static_cast<float>(i % 4) * 256, static_cast<float>(i / 4) * 256, 0);
      HJ_TIMED(_zenmo_vi::BGLDrawTexturedFan(names[i], corners, coords, 4, 0, 1.0f));
      glPopMatrix();
    }
    glFinish();
  }
  if (names.empty() || glGetError() != GL_NO_ERROR || !DrawnOverTheClear(kWinW, kWinH))
    state.SkipWithError("no tile was drawn");
  state.counters["tiles"] = static_cast<double>(names.size());
}
BENCHMARK(BM_SDKHeatMapFrame750x1334_BareQuads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
