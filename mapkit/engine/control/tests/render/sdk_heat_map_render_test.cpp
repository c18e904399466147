// The SDK heat-map layer on GL ES 1.1 with a test callback: tiles asked for
// once until released, padded textures, the texture limit message, and a
// frame through the map control.
#include <GLES/gl.h>

#include <functional>
#include <map>
#include <mutex>

#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

// What the view's callback answers, and what it was asked.
struct TileSource {
  std::mutex mu;
  std::map<std::string, int> asked;
  int answer = 1;
  bool withPixels = true;
  int w = 256, h = 256;
  uint32_t rgba = 0xFF00FF00u;
  // Neighbouring tiles in two colours.
  bool checker = false;

  static int Callback(CVBundle* request, void* layer, int* type) {
    TileSource& s = Instance();
    std::lock_guard<std::mutex> g(s.mu);
    if (!layer || !type || *type != kSDKHeatMapLayerType ||
        request->GetInt(CVString("layer_type")) != kSDKHeatMapLayerType)
      return 0;
    const std::string key = std::to_string(request->GetInt(CVString("x"))) + "_" +
                            std::to_string(request->GetInt(CVString("y"))) + "_" +
                            std::to_string(request->GetInt(CVString("zoom")));
    ++s.asked[key];
    if (!s.answer) return 0;
    if (s.withPixels) {
      const int n = s.w * s.h;
      auto* p = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(n * 4, __FILE__, __LINE__));
      // Premultiplied at half alpha: the layer makes it straight again.
      const uint32_t c = s.checker && ((request->GetInt(CVString("x")) + request->GetInt(CVString("y"))) & 1)
                             ? (s.rgba ^ 0x00FFFF00u)
                             : s.rgba;
      uint32_t half = ((c & 0xFF) / 2) | ((((c >> 8) & 0xFF) / 2) << 8) | ((((c >> 16) & 0xFF) / 2) << 16) | (0x80u << 24);
      for (int i = 0; i < n; ++i) std::memcpy(p + i * 4, &half, 4);
      request->SetHandle(CVString("image_data"), p);
    }
    request->SetInt(CVString("image_width"), s.w);
    request->SetInt(CVString("image_height"), s.h);
    return 1;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    asked.clear();
    answer = 1;
    withPixels = true;
    w = h = 256;
    rgba = 0xFF00FF00u;
    checker = false;
  }
  static TileSource& Instance() {
    static TileSource s;
    return s;
  }
  int Asked(const std::string& key) {
    std::lock_guard<std::mutex> g(mu);
    return asked[key];
  }
  int Total() {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& [k, v] : asked) n += v;
    return n;
  }
};

struct Watch999 : _zenmo_vi::vi_map::CVMsgObserver {
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    std::lock_guard<std::mutex> g(mu);
    seen.push_back({ptr, msgId, wParam, lParam});
    return 0;
  }
  struct Seen {
    void* ptr;
    unsigned id;
    int w;
    long l;
  };
  std::mutex mu;
  std::vector<Seen> seen;
};

// A layer drawn by hand on the test thread (the fixture's context is
// current there), with its own statuses.
class SDKHeatMapDrawTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    IVInterface* out = nullptr;
    ASSERT_EQ(CreateSDKHeatMapLayer(CVString("zenmo_map_vsdkheatmaplayer_control"), &out), VI_S_OK);
    layer = static_cast<CSDKHeatMapLayer*>(static_cast<IVSDKHeatmaplayerInterface*>(out));
    layer->SetStyleEngine(CVMapControl::GetBaseStyleEngine());
    layer->SetMapControl(control);
    layer->SetDataCallback(&TileSource::Callback);
    layer->SetUpdateFlags(6, 500);
    source.Reset();
    _zenmo_vi::CVMsg::AttachMsgObserver(kSDKHeatMapTooManyTextures, &watch);
  }
  void TearDown() override {
    _zenmo_vi::CVMsg::DetachMsgObserver(kSDKHeatMapTooManyTextures, &watch);
    layer->Release();
    MapFrameTest::TearDown();
  }
  // A view of cols x rows tiles at level 18 in a window of the given size.
  CMapStatus View(int cols, int rows, int winW = kWidth, int winH = kHeight) {
    CMapStatus s;
    s.fLevel = 18;
    s.ptCenter = {0, 0};
    s.mapRound = tagMapQuadrangle::FromRect(CVRect(0, rows * 256, cols * 256, 0));
    s.winRound = CVRect(0, 0, winW, winH);
    return s;
  }
  // A data pass and a frame of the layer alone.
  void Frame(const CMapStatus& s, bool pass = true) {
    if (pass) {
      layer->MarkForReload();
      layer->Update(s);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    layer->Draw(s, 0);
  }
  int Posted() {
    plat::dispatch::RunUntilIdle();
    std::lock_guard<std::mutex> g(watch.mu);
    return static_cast<int>(watch.seen.size());
  }

  CSDKHeatMapLayer* layer = nullptr;
  Watch999 watch;
  TileSource& source = TileSource::Instance();
};

TEST_F(SDKHeatMapDrawTest, TilesAreAskedOnceUntilReleased) {
  layer->SetShow(1);
  Frame(View(2, 1));
  EXPECT_EQ(source.Asked("0_0_18"), 1);
  EXPECT_EQ(source.Asked("1_0_18"), 1);
  Frame(View(2, 1), false);
  EXPECT_EQ(source.Total(), 2) << "tiles with a texture are not asked again";

  // Answers of 0 or without pixels leave the tile to be asked next frame.
  source.answer = 0;
  Frame(View(3, 1));
  Frame(View(3, 1), false);
  EXPECT_EQ(source.Asked("2_0_18"), 2);
  source.answer = 1;
  source.withPixels = false;
  Frame(View(3, 1), false);
  EXPECT_EQ(source.Asked("2_0_18"), 3);
  source.withPixels = true;
  Frame(View(3, 1), false);
  EXPECT_EQ(source.Asked("2_0_18"), 4);
  Frame(View(3, 1), false);
  EXPECT_EQ(source.Asked("2_0_18"), 4);
  EXPECT_EQ(layer->GetTextureCount(), 3);

  // Released: uses 0, deleted at the next swap, asked for again.
  tagTextureEntry* e = layer->FindTexture(CVString("0_0_18"));
  ASSERT_NE(e, nullptr);
  const GLuint name = e->nTextureName;
  EXPECT_TRUE(glIsTexture(name));
  control->ClearHeatMapTiles();  // not listed with the control: nothing
  EXPECT_NE(layer->FindTexture(CVString("0_0_18")), nullptr);
  layer->ReleaseHeatMapTiles();
  EXPECT_EQ(layer->FindTexture(CVString("0_0_18")), nullptr);
  layer->MarkForReload();
  layer->Update(View(3, 1));
  int wait = 0;
  const CMapStatus s = View(3, 1);
  layer->m_dataControl.GetFrontData(&s, &wait);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(layer->GetTextureCount(), 0);
  Frame(View(3, 1), false);
  EXPECT_EQ(source.Asked("0_0_18"), 2);
  EXPECT_EQ(layer->GetTextureCount(), 3);
}

TEST_F(SDKHeatMapDrawTest, PaddedTextureAndStraightPixels) {
  layer->SetShow(1);
  source.w = 200;
  source.h = 100;
  source.rgba = 0xFF0000FFu;
  Frame(View(1, 1));
  tagTextureEntry* e = layer->FindTexture(CVString("0_0_18"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->nWidth, 200);
  EXPECT_EQ(e->nHeight, 100);
  EXPECT_EQ(e->nTexWidth, 256);
  EXPECT_EQ(e->nTexHeight, 128);
  // The 256-unit tile covers 256 x 256 pixels from the centre up and right,
  // clipped by the 200 x 300 window; the image is stretched over it.
  const plat::gl::Bitmap f = driver->Gl().ReadPixels();
  const uint32_t at = f.Pixel(kWidth / 2 + 20, kHeight / 2 - 20);
  // Straight red 254 at alpha 128 over the blue clear colour; premultiplied
  // pixels taken as they are would give half of that.
  EXPECT_NEAR(static_cast<int>(at & 0xFF), 127, 2) << std::hex << at;
  EXPECT_EQ(f.Pixel(kWidth / 2 - 20, kHeight / 2 - 20) & 0xFF, 0u) << "left of the tile";
  // The tile's right end shows the image's last columns, not the texture's
  // padding: the coordinates reach 200/256 (the pixel above checks 100/128).
  CMapStatus corner = View(1, 1);
  corner.ptCenter = {256, 256};
  Frame(corner, false);
  const plat::gl::Bitmap g = driver->Gl().ReadPixels();
  const uint32_t end = g.Pixel(kWidth / 2 - 8, kHeight / 2 + 8);
  EXPECT_NEAR(static_cast<int>(end & 0xFF), 127, 2) << std::hex << end;
  EXPECT_EQ(g.Pixel(kWidth / 2 + 8, kHeight / 2 + 8) & 0xFF, 0u) << "right of the tile";
}

TEST_F(SDKHeatMapDrawTest, TooManyTexturesPostsToTheView) {
  layer->SetShow(1);
  // (750 / 256 x 4 + 8) x (1334 / 256 + 2) = 16 x 7 = 112.
  Frame(View(112, 1, 750, 1334));
  EXPECT_EQ(layer->GetTextureCount(), 112);
  EXPECT_EQ(Posted(), 0);
  // One tile more: the 113th texture posts once.
  Frame(View(113, 1, 750, 1334));
  EXPECT_EQ(layer->GetTextureCount(), 113);
  ASSERT_EQ(Posted(), 1);
  std::lock_guard<std::mutex> g(watch.mu);
  EXPECT_EQ(watch.seen[0].id, kSDKHeatMapTooManyTextures);
  EXPECT_EQ(watch.seen[0].w, 0);
  EXPECT_EQ(watch.seen[0].l, 0);
  EXPECT_EQ(watch.seen[0].ptr, static_cast<IVMapbaseInterface*>(control));
}

// Through the control, as the map view adds the layer.
class SDKHeatMapFrameTest : public MapFrameTest {};

TEST_F(SDKHeatMapFrameTest, FrameMatchesItsReferenceAndClearHeatMapTilesReleases) {
  TileSource& source = TileSource::Instance();
  source.Reset();
  source.rgba = 0xFF00A0FFu;
  source.checker = true;
  CBaseLayer* layer = control->AddLayer(&TileSource::Callback, 6, 500, CVString("tile"));
  ASSERT_NE(dynamic_cast<CSDKHeatMapLayer*>(layer), nullptr);
  EXPECT_EQ(control->IsLayerShown(layer), 0);
  control->ShowLayer(layer, 1);
  control->UpdateLayer(layer);
  Show(17.5f, 15, 0, 100, 50);
  // Frames until the tiles are in and drawn (the data thread may lag under
  // load), then a few more.
  auto frames = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
    }
    for (int i = 0; i < 4; ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
    }
  };
  frames([&] { return source.Total() > 0; });
  const plat::gl::Bitmap f = driver->Gl().ReadPixels();
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{f.width, f.height, f.rgba, 1.0},
                                                  "sdk_heat_map_frame", {3, 40},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));
  const int asked = source.Total();
  EXPECT_GT(asked, 0);
  EXPECT_GT(layer->GetTextureCount(), 0);
  control->ClearHeatMapTiles();
  control->UpdateLayer(layer);
  frames([&] { return source.Total() >= 2 * asked; });
  EXPECT_EQ(source.Total(), 2 * asked) << "every tile asked again after the release";
}

}  // namespace
}  // namespace mapframe_test
