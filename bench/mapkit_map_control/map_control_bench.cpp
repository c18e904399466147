// The per-pass costs of the layer base: nine layers' update test on a
// status that does not move, beside a bare compare of the same fields; and
// requesting and releasing the textures of 1,000 keys, beside a bare hash
// lookup of the keys. The map control's frames: Draw of an empty map (the
// seven textures, no layers, 750 x 1334 on llvmpipe, glFinish) beside a
// bare frame (clear, SetCamera, glFinish); and ScreenToGeo plus GeoToScreen
// pairs beside bare ScreenToWorld plus WorldToScreenFF. Each pair runs
// alternating in one benchmark, so that the "ratio" counter shares the
// machine's load.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/support/timed.h"
#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/test_support.h"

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
  // The first test stores the status and sets the reasons the layers keep
  // until they update: the later tests answer them again.
  int firstReasons = 0;
  for (auto* l : layers) firstReasons += l->GetUpdateReason(still);
  BareStatus stored{}, now{};
  now.x = stored.x = still.ptCenter.x;
  double layerTime = 0, bareTime = 0;
  int64_t reasonSum = 0, equalSum = 0;
  for (auto _ : state) {
    int reasons = 0, equal = 0;
    const auto t0 = Clock::now();
    for (auto* l : layers) reasons += HJ_TIMED(l->GetUpdateReason(still));
    const auto t1 = Clock::now();
    for (int i = 0; i < 9; ++i) {
      equal += HJ_TIMED(now == stored);
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    // A const input: as an in-out operand GCC may drop the stores to a value
    // the check reads after the loop.
    benchmark::DoNotOptimize(std::as_const(reasons));
    benchmark::DoNotOptimize(std::as_const(equal));
    reasonSum += reasons;
    equalSum += equal;
    layerTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  for (auto* l : layers) l->Release();
  // A layer resting on the status may add its reason later, never drop one.
  const int64_t passes = static_cast<int64_t>(state.iterations());
  if (firstReasons == 0 || reasonSum < passes * firstReasons) state.SkipWithError("a layer test gave no reason");
  if (equalSum != passes * 9) state.SkipWithError("the bare statuses differ");
  state.counters["layers_ns"] = benchmark::Counter(layerTime * 1e9, benchmark::Counter::kAvgIterations);
  state.counters["bare_ns"] = benchmark::Counter(bareTime * 1e9, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? layerTime / bareTime : 0;
}
BENCHMARK(BM_UpdateTestRatio);

// The bare entry of a key, or null.
tagTextureEntry* BareEntryOf(std::unordered_map<std::u16string, tagTextureEntry>& bare, const std::u16string& k) {
  auto it = bare.find(k);
  return it != bare.end() ? &it->second : nullptr;
}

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
  int64_t found = 0, bareFound = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const CVString& k : keys) {
      const auto entry = HJ_TIMED(layer->RequestTexture(k, &text, nullptr, 0));
      if (entry) ++found;
      benchmark::DoNotOptimize(entry);
      HJ_TIMED(layer->ReleaseTexture(k));
    }
    const auto t1 = Clock::now();
    for (const std::u16string& k : bareKeys) {
      tagTextureEntry* e = HJ_TIMED(BareEntryOf(bare, k));
      if (e == nullptr) continue;
      ++e->nUseCount;
      --e->nUseCount;
      benchmark::DoNotOptimize(e);
      bareFound += e->nUseCount;
    }
    const auto t2 = Clock::now();
    cacheTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  // Each release gave back its request's use: the keys hold the one use
  // of the set-up's request.
  int held = 0;
  for (const CVString& k : keys) {
    tagTextureEntry* e = layer->FindTexture(k);
    held += e != nullptr && e->nUseCount == 1 ? 1 : 0;
  }
  layer->Release();
  if (found != static_cast<int64_t>(state.iterations()) * kKeys) state.SkipWithError("a texture was not found");
  if (held != kKeys) state.SkipWithError("a texture kept a released use");
  // Each bare entry holds its one use.
  if (bareFound != static_cast<int64_t>(state.iterations()) * kKeys) state.SkipWithError("a bare key was not found");
  state.counters["cache_us"] = benchmark::Counter(cacheTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["bare_us"] = benchmark::Counter(bareTime * 1e6, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bareTime > 0 ? cacheTime / bareTime : 0;
}
BENCHMARK(BM_TextureCacheRatio);

// A first control on the recording facade and the real style engine, with
// a pack of the seven frame images, and its frame-loop driver.
struct FrameSetup {
  explicit FrameSetup(int width, int height) {
    _zenmo_vi::CVMsg::GlobalInit();
    CVComRegistry::Init();
    CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance);
    mapframe::RecordingFacade::Register();
    const std::string folder = testsupport::FreshDir("bench-styles") + "/";
    peer_mapdata::PackDesc pack;
    pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                             nlohmann::json::array(), nlohmann::json::array());
    for (const char* name : {"background_grid.png", "roadhat.png", "road.png", "roadhalo.png", "roadhalohat.png",
                             "daysky.png", "nightsky.png"}) {
      const bool sky = std::string(name).find("sky") != std::string::npos;
      const int w = 64, h = sky ? 64 : 128;
      pack.entries.push_back({name, peer_mapdata::EncodePng(w, h, std::vector<uint8_t>(w * h * 4, 180))});
    }
    std::ofstream(folder + "ResPack.rs", std::ios::binary) << peer_mapdata::WritePack(pack);
    IVInterface* out = nullptr;
    CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out);
    control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    CVBundle init;
    init.SetString(CVString("stylerespath"), CVString(folder.c_str()));
    init.SetInt(CVString("ndpi"), 320);
    init.SetFloat(CVString("fdpi"), 652);
    control->Init(init);
    driver = std::make_unique<mapframe::FrameDriver>(control, width, height);
    CMapStatus s = control->GetMapStatus();
    s.fLevel = 16;
    s.fOverlooking = -30;
    s.fRotation = 30;
    s.ptCenter = {12958160.5, 4825923.25};
    control->SetMapStatus(s, 0, 0);
    plat::dispatch::RunUntilIdle();
    driver->SetDrawFlag(true);
    driver->Tick();
  }
  ~FrameSetup() {
    driver.reset();
    control->Release();
    plat::dispatch::RunUntilIdle();
    _zenmo_vi::CVMsg::GlobalUnInit();
  }
  CVMapControl* control = nullptr;
  std::unique_ptr<mapframe::FrameDriver> driver;
};

void BM_EmptyMapFrameRatio(benchmark::State& state) {
  FrameSetup setup(750, 1334);
  if (!setup.driver->Ready() || !setup.control->GetFrameTexture(6)) {
    state.SkipWithError("no GL context or no frame textures");
    return;
  }
  _zenmo_vi::CBGLContext* camera = setup.control->GetGLContext();
  const float offset[2] = {0, 0};
  double drawTime = 0, bareTime = 0;
  int frames = 0, drawn = 0, bareCleared = 0;
  const int before = setup.driver->Frames();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    setup.driver->SetDrawFlag(true);
    drawn += HJ_TIMED(setup.driver->Tick());
    glFinish();
    const auto t1 = Clock::now();
    // Green, unlike the driver's blue, so that the bare frame shows.
    glClearColor(0, 1, 0, 1);
    HJ_TIMED(glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    camera->SetCamera(offset, 750, 1334, 0, 0, -30, 30, 0.25f);
    glFinish();
    const auto t2 = Clock::now();
    uint8_t pixel[4] = {0, 0, 0, 0};
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    bareCleared += pixel[1] == 255 && pixel[2] == 0 ? 1 : 0;
    drawTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
    ++frames;
  }
  if (frames == 0 || drawn != frames || setup.driver->Frames() - before != frames || glGetError() != GL_NO_ERROR)
    state.SkipWithError("the frames were not drawn");
  if (bareCleared != frames) state.SkipWithError("a bare frame was not cleared");
  state.counters["draw_fps"] = drawTime > 0 ? frames / drawTime : 0;
  state.counters["bare_fps"] = bareTime > 0 ? frames / bareTime : 0;
  state.counters["ratio"] = bareTime > 0 ? drawTime / bareTime : 0;
}
BENCHMARK(BM_EmptyMapFrameRatio)->Unit(benchmark::kMillisecond);

void BM_ScreenGeoPairsRatio(benchmark::State& state) {
  FrameSetup setup(750, 1334);
  if (!setup.driver->Ready()) {
    state.SkipWithError("no GL context");
    return;
  }
  _zenmo_vi::CBGLContext* camera = setup.control->GetGLContext();
  const CMapStatus s = setup.control->GetMapStatus();
  std::vector<CVPoint> points;
  for (int y = 200; y < 1334; y += 97)
    for (int x = 10; x < 750; x += 83) points.emplace_back(x, y);
  double controlTime = 0, bareTime = 0;
  // Pairs that came back within 2 pixels; a NaN (the sentinel an out value
  // starts from) never does.
  int64_t pairs = 0, barePairs = 0;
  const double none = std::nan("");
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const CVPoint& p : points) {
      double geo[2] = {none, none}, back[2] = {none, none};
      HJ_TIMED(setup.control->ScreenToGeo(p, geo));
      HJ_TIMED(setup.control->GeoToScreen(back, geo[0], geo[1]));
      benchmark::DoNotOptimize(std::as_const(back));
      pairs += std::fabs(back[0] - p.x) <= 2 && std::fabs(back[1] - p.y) <= 2 ? 1 : 0;
    }
    const auto t1 = Clock::now();
    for (const CVPoint& p : points) {
      double wx = none, wy = none;
      float sx = static_cast<float>(none), sy = static_cast<float>(none);
      HJ_TIMED(camera->ScreenToWorld(p.x, p.y, &wx, &wy));
      HJ_TIMED(camera->WorldToScreenFF(static_cast<float>(wx), static_cast<float>(wy), 0, &sx, &sy));
      benchmark::DoNotOptimize(std::as_const(sx));
      benchmark::DoNotOptimize(std::as_const(sy));
      barePairs += std::fabs(double{sx} - p.x) <= 2 && std::fabs(double{sy} - p.y) <= 2 ? 1 : 0;
    }
    const auto t2 = Clock::now();
    controlTime += Seconds(t0, t1);
    bareTime += Seconds(t1, t2);
  }
  benchmark::DoNotOptimize(s.fLevel);
  const auto all = static_cast<int64_t>(state.iterations() * points.size());
  if (points.empty() || pairs != all) state.SkipWithError("a screen point did not come back");
  if (barePairs != all) state.SkipWithError("a bare screen point did not come back");
  const double conversions = static_cast<double>(state.iterations()) * points.size();
  state.counters["control_ns_per_pair"] = conversions > 0 ? controlTime * 1e9 / conversions : 0;
  state.counters["bare_ns_per_pair"] = conversions > 0 ? bareTime * 1e9 / conversions : 0;
  state.counters["ratio"] = bareTime > 0 ? controlTime / bareTime : 0;
}
BENCHMARK(BM_ScreenGeoPairsRatio);

}  // namespace

BENCHMARK_MAIN();
