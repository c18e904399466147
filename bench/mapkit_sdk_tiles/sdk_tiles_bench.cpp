// The SDK tile layer's frame cost: Update and Draw of a 1242 x 2208 view of
// callback tiles at level 17 (tiles reused from the layer's cache), beside
// drawing the same number of 256-pixel textured squares with
// BGLDrawTexturedFan from textures made once. The pair alternates in one
// run; "ratio" compares them.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/painted_frame.h"
#include "bench/support/timed.h"
#include "mapkit/engine/control/SDKTileLayer.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1242;
constexpr int kH = 2208;

// The time from a to b in seconds; steady_clock never steps back, so it is not negative when b was
// taken later.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Colours the tiles like a chessboard by the parity of x + y: x 3 and y 4 give 7, which is odd, so
// every byte is 0xFF, and even sums give 0x80. The pixels come from malloc and are handed over
// without being freed here.
int Tile(CVBundle* request, void*, int*) {
  auto* p = static_cast<uint8_t*>(std::malloc(256 * 256 * 4));
  std::memset(p, (request->GetInt(CVString("x")) + request->GetInt(CVString("y"))) & 1 ? 0xFF : 0x80, 256 * 256 * 4);
  request->SetHandle(CVString("imagedata"), p);
  return 1;
}

// Draws both kinds of frame in each iteration, so a change in the machine's speed during the run
// touches both sides of the ratio alike.
void BM_UpdateAndDrawRatio(benchmark::State& state) {
  std::string error;
  std::unique_ptr<plat::gl::Context> gl = plat::gl::Context::Create(kW, kH, &error);
  if (!gl) return state.SkipWithError(error.c_str());
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit a pixel with the origin in the middle of the frame, for the layer and the bare
  // squares alike.
  glOrthof(-kW / 2.0f, kW / 2.0f, -kH / 2.0f, kH / 2.0f, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  IVInterface* out = nullptr;
  if (CreateSDKTileLayer(CVString("zenmo_map_vsdktilelayer_control"), &out) != VI_S_OK)
    return state.SkipWithError("no layer");
  auto* layer = static_cast<CSDKTileLayer*>(static_cast<IVSDKTilelayerInterface*>(out));
  layer->SetUpdateFlags(10, 180000);
  layer->SetDataCallback(&Tile);
  CVBundle config;
  config.SetInt(CVString("datasource"), 0);
  layer->Configure(config);
  CVBundle range;
  // A square of 10,000,000 units to each side of the origin, which holds the whole view about
  // (100000, 200000), so no tile is left out at the range's edge.
  range.SetInt(CVString("rectl"), -10000000);
  range.SetInt(CVString("rectt"), 10000000);
  range.SetInt(CVString("rectr"), 10000000);
  range.SetInt(CVString("rectb"), -10000000);
  layer->SetRange(range);

  // Level 17: two map units a pixel.
  CMapStatus status;
  status.fLevel = 17;
  status.ptCenter = {100000, 200000};
  // 2484 x 4416 map units shown on 1242 x 2208 pixels. The top is the larger y, as for the tile
  // range.
  status.mapRound = tagMapQuadrangle::FromRect(
      _zenmo_vi::CVRect(100000 - kW, 200000 + kH, 100000 + kW, 200000 - kH));
  status.winRound = _zenmo_vi::CVRect(0, 0, kW, kH);
  auto frame = [&] {
    layer->MarkForReload();
    layer->Update(status);
    glLoadIdentity();
    layer->Draw(status, 0);
  };
  // Two frames before any clock is read, so that fetching the tiles and first uploading them stay
  // out of the measured frames.
  frame();
  frame();
  // Read after the frames above, whose Update commits the tiles. The count fixes how many bare
  // squares are drawn; a missing buffer gives 0 and ends in an error.
  const auto* front = static_cast<CSDKTileData*>(layer->m_dataControl.GetBuffer(0));
  const int tiles = front ? front->m_arrTiles.GetSize() : 0;

  std::vector<uint8_t> pixels(256 * 256 * 4, 0xC0);
  std::vector<unsigned> textures(static_cast<size_t>(tiles));
  for (unsigned& t : textures) _zenmo_vi::BGLCreateTextureFromBitmap(&t, 256, 256, 32, pixels.data());
  static const float kCoords[8] = {0, 1, 0, 0, 1, 0, 1, 1};
  const float corners[12] = {0, 0, 0, 0, 256, 0, 256, 256, 0, 256, 0, 0};

  double layerTime = 0, bareTime = 0;
  int layerFrames = 0, bareFrames = 0, updates = 0;
  // Clears what the warm-up frames painted, so the first check inside the loop judges the first
  // timed frame alone.
  bench_gl::PaintedThenCleared(kW, kH);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // frame(), each call marked: Update's own mark is the data it commits
    // (1); without it Draw would show the last frame's tiles again.
    layer->MarkForReload();
    updates += HJ_TIMED(layer->Update(status));
    glLoadIdentity();
    HJ_TIMED(layer->Draw(status, 0));
    glFinish();
    const auto t1 = Clock::now();
    layerFrames += bench_gl::PaintedThenCleared(kW, kH) ? 1 : 0;
    // A second clock reading, because the check before it reads the frame back and clears it;
    // starting from t1 would charge that to the bare squares.
    const auto t1b = Clock::now();
    glLoadIdentity();
    for (int i = 0; i < tiles; ++i) {
      glPushMatrix();
      // Six squares a row from the corner at (-621, -1104): square 7 is in column 1 of row 1 and
      // goes to (-365, -848).
      glTranslatef(static_cast<float>((i % 6) * 256 - kW / 2), static_cast<float>((i / 6) * 256 - kH / 2), 0);
      HJ_TIMED(_zenmo_vi::BGLDrawTexturedFan(textures[static_cast<size_t>(i)], corners, kCoords, 4, 0, 1.0f));
      glPopMatrix();
    }
    glFinish();
    const auto t2 = Clock::now();
    bareFrames += bench_gl::PaintedThenCleared(kW, kH) ? 1 : 0;
    layerTime += Seconds(t0, t1);
    bareTime += Seconds(t1b, t2);
  }
  // The per-frame counts must equal the iterations: one empty frame or one update without a commit
  // would make its side look faster than it is.
  if (tiles == 0 || glGetError() != GL_NO_ERROR) state.SkipWithError("no tile was drawn");
  if (layerFrames != static_cast<int>(state.iterations())) state.SkipWithError("a layer frame drew nothing");
  if (updates != static_cast<int>(state.iterations())) state.SkipWithError("an update committed no tiles");
  if (bareFrames != static_cast<int>(state.iterations())) state.SkipWithError("a bare frame drew nothing");
  // Textures and layer go while the GL context still exists; it is destroyed only when the
  // function returns.
  glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  layer->ClearData();
  layer->Release();
  state.counters["tiles"] = tiles;
  // The total in microseconds, which the counter divides by the number of iterations to give the
  // time of one frame.
  state.counters["layer_us"] = benchmark::Counter(layerTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bareTime * 1e6, benchmark::Counter::kAvgIterations);
  // The layer's total over the bare total: 2 means that a layer frame takes twice as long. Without
  // any bare time it is 0, which avoids a division by zero.
  state.counters["ratio"] = bareTime > 0 ? layerTime / bareTime : 0;
}
BENCHMARK(BM_UpdateAndDrawRatio);

}  // namespace

BENCHMARK_MAIN();
