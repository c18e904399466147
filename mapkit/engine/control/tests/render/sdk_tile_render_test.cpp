// The SDK tile layer through the map control on GL ES 1.1: tiles from the
// application's callback and from a URL template on a loopback peer, drawn
// where their map units fall in a 600 x 300 frame; a rotated, tilted view
// against its reference; clearing the store asks the peer again.
#include <GLES/gl.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/control/SDKTileLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "platform/graphics/image.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

constexpr int kFrameW = 600;
constexpr int kFrameH = 300;
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kGreen = 0xFF00FF00u;

enum class Art { kClear, kRed, kRedOverGreen };

// 256 x 256 straight RGBA; red over green splits at the middle row (green,
// since the frame is cleared blue).
std::vector<uint8_t> TilePixels(Art art) {
  std::vector<uint8_t> p(256 * 256 * 4, 0);
  if (art == Art::kClear) return p;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * 256 + x) * 4];
      const bool red = art == Art::kRed || y < 128;
      px[0] = red ? 255 : 0;
      px[1] = red ? 0 : 255;
      px[3] = 255;
    }
  }
  return p;
}

// What the application's callback answers: the art of tile (1, 0) of level
// 18, the others clear, or refusals.
struct CallbackTiles {
  std::mutex mu;
  Art special = Art::kRed;
  int answer = 1;
  int asked = 0;

  static CallbackTiles& Get() {
    static CallbackTiles c;
    return c;
  }
  static int Callback(CVBundle* request, void*, int*) {
    CallbackTiles& c = Get();
    std::lock_guard<std::mutex> g(c.mu);
    ++c.asked;
    if (!c.answer) return 0;
    const bool special = request->GetInt(CVString("x")) == 1 && request->GetInt(CVString("y")) == 0 &&
                         request->GetInt(CVString("zoom")) == 18;
    const std::vector<uint8_t> p = TilePixels(special ? c.special : Art::kClear);
    // Opaque or fully clear: premultiplied and straight are the same.
    auto* out = static_cast<uint8_t*>(std::malloc(p.size()));
    std::memcpy(out, p.data(), p.size());
    request->SetHandle(CVString("imagedata"), out);
    return 1;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    special = Art::kRed;
    answer = 1;
    asked = 0;
  }
  int Asked() {
    std::lock_guard<std::mutex> g(mu);
    return asked;
  }
};

int Channel(uint32_t c, int i) { return static_cast<int>((c >> (8 * i)) & 0xFF); }
bool Near(uint32_t a, uint32_t b) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(Channel(a, i) - Channel(b, i)) > 3) return false;
  return true;
}

// Pixels inside the box (x0..x1, y0..y1, inclusive) must be `inside`, the
// rest `outside`; a pixel next to the box's edges may be either.
int BoxMismatches(const plat::gl::Bitmap& f, int x0, int y0, int x1, int y1, const std::function<uint32_t(int, int)>& inside,
                  uint32_t outside) {
  int bad = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const bool edge = (std::abs(x - x0) <= 1 || std::abs(x - x1) <= 1) && y >= y0 - 1 && y <= y1 + 1;
      const bool edgeY = (std::abs(y - y0) <= 1 || std::abs(y - y1) <= 1) && x >= x0 - 1 && x <= x1 + 1;
      if (edge || edgeY) continue;
      const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      if (!Near(f.Pixel(x, y), in ? inside(x, y) : outside)) ++bad;
    }
  }
  return bad;
}

class SDKTileFrameTest : public MapFrameTest {
 protected:
  SDKTileFrameTest() { m_init = false; }
  void SetUp() override {
    MapFrameTest::SetUp();
    tmpRoot = testsupport::FreshDir("sdktile-tmp") + "/";
    CVBundle init = InitBundle(m_styles);
    init.SetString(CVString("tmpdataroot"), CVString(tmpRoot.c_str()));
    control->Init(init);
    driver.reset();
    driver = std::make_unique<FrameDriver>(control, kFrameW, kFrameH);
    ASSERT_TRUE(driver->Ready()) << driver->Error();
    driver->Step(16);
    driver->Take();
    CallbackTiles::Get().Reset();
  }
  // The layer as the map view adds it, shown, over a bound around the view.
  CBaseLayer* AddTiles(LayerDataCallback callback) {
    CBaseLayer* layer = control->AddLayer(callback, 10, 180000, CVString("sdktile"));
    EXPECT_NE(dynamic_cast<CSDKTileLayer*>(layer), nullptr);
    control->ShowLayer(layer, 1);
    EXPECT_EQ(control->UpdateTileLayer(Range(layer)), 1);
    return layer;
  }
  static CVBundle Range(CBaseLayer* layer) {
    CVBundle range;
    range.SetHandle(CVString("sdktileaddr"), layer);
    range.SetInt(CVString("minlevel"), 3);
    range.SetInt(CVString("maxlevel"), 21);
    range.SetInt(CVString("rectl"), -100000);
    range.SetInt(CVString("rectt"), 100000);
    range.SetInt(CVString("rectr"), 100000);
    range.SetInt(CVString("rectb"), -100000);
    return range;
  }
  int Configure(CBaseLayer* layer, int kind, const std::string& url = "") {
    CVBundle b;
    b.SetHandle(CVString("sdktileaddr"), layer);
    b.SetInt(CVString("datasource"), kind);
    if (!url.empty()) b.SetString(CVString("url"), CVString(url.c_str()));
    // A store on file: without it the store keeps two tiles in memory.
    b.SetInt(CVString("sdktiletmpmax"), 2000);
    return control->InitTileLayer(b);
  }
  // Frames until pred holds on the read-back frame (the data thread may lag
  // under load), then the frame.
  plat::gl::Bitmap FramesUntil(const std::function<bool(const plat::gl::Bitmap&)>& pred) {
    plat::gl::Bitmap f;
    for (int i = 0; i < 300; ++i) {
      f = Frame();
      if (pred(f)) break;
    }
    return f;
  }
  static bool TileDrawn(const plat::gl::Bitmap& f) { return Near(f.Pixel(384, 100), kRed); }

  std::string tmpRoot;
};

TEST_F(SDKTileFrameTest, CallbackTilesLandOnTheirMapUnits) {
  CBaseLayer* layer = AddTiles(&CallbackTiles::Callback);
  ASSERT_EQ(Configure(layer, 0), 1);
  Show(18, 0, 0, 300, 150);
  const plat::gl::Bitmap f = FramesUntil(TileDrawn);
  EXPECT_EQ(BoxMismatches(f, 256, 44, 511, 299, [](int, int) { return kRed; }, FrameDriver::kClearColour), 0);
  EXPECT_EQ(CallbackTiles::Get().Asked(), 6);

  // Above the highest level (21 by default) the layer draws nothing.
  Show(21.5f, 0, 0, 300, 150);
  const plat::gl::Bitmap high = Frame();
  EXPECT_EQ(BoxMismatches(high, 0, 0, 0, 0, [](int, int) { return 0u; }, FrameDriver::kClearColour), 0);
}

// Red above green: the tile's first rows are drawn at its top.
TEST_F(SDKTileFrameTest, TileRowsRunFromTheTop) {
  CallbackTiles::Get().special = Art::kRedOverGreen;
  CBaseLayer* layer = AddTiles(&CallbackTiles::Callback);
  ASSERT_EQ(Configure(layer, 0), 1);
  Show(18, 0, 0, 300, 150);
  const plat::gl::Bitmap g = FramesUntil(TileDrawn);
  EXPECT_EQ(BoxMismatches(g, 256, 44, 511, 299, [](int, int y) { return y < 172 ? kRed : kGreen; },
                          FrameDriver::kClearColour),
            0);
}

TEST_F(SDKTileFrameTest, RefusingCallbackDrawsNothing) {
  CallbackTiles::Get().answer = 0;
  CBaseLayer* layer = AddTiles(&CallbackTiles::Callback);
  ASSERT_EQ(Configure(layer, 0), 1);
  Show(18, 0, 0, 300, 150);
  plat::gl::Bitmap f;
  for (int i = 0; i < 3; ++i) f = Frame();
  EXPECT_GE(CallbackTiles::Get().Asked(), 6);
  EXPECT_EQ(BoxMismatches(f, 0, 0, 0, 0, [](int, int) { return 0u; }, FrameDriver::kClearColour), 0);
}

TEST_F(SDKTileFrameTest, RotatedTiltedViewMatchesItsReference) {
  CallbackTiles::Get().special = Art::kRedOverGreen;
  CBaseLayer* layer = AddTiles(&CallbackTiles::Callback);
  ASSERT_EQ(Configure(layer, 0), 1);
  Show(18, 30, -30, 300, 150);
  const plat::gl::Bitmap f = FramesUntil([](const plat::gl::Bitmap& b) {
    for (int y = 0; y < b.height; y += 4)
      for (int x = 0; x < b.width; x += 4)
        if (Near(b.Pixel(x, y), kRed)) return true;
    return false;
  });
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{f.width, f.height, f.rgba, 1.0},
                                                  "sdk_tile_rotated", {3, 200},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));
}

// Configuration, range and cache calls from this thread while the data
// thread updates from the same source and frames draw.
TEST_F(SDKTileFrameTest, ConfigureRangeAndClearWhileFramesRun) {
  CBaseLayer* layer = AddTiles(&CallbackTiles::Callback);
  ASSERT_EQ(Configure(layer, 0), 1);
  Show(18, 0, 0, 300, 150);
  const CVBundle range = Range(layer);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Configure(layer, 0), 1);
    EXPECT_EQ(control->UpdateTileLayer(range), 1);
    EXPECT_EQ(control->ClearTileLayerCache(layer), 0) << "callback tiles have no store";
    control->UpdateLayer(layer);
    driver->SetDrawFlag(true);
    driver->Step(16);
  }
  const plat::gl::Bitmap f = FramesUntil(TileDrawn);
  EXPECT_EQ(BoxMismatches(f, 256, 44, 511, 299, [](int, int) { return kRed; }, FrameDriver::kClearColour), 0);
}

// Tiles from a URL template on a loopback peer: only tile (1, 0) is red.
class SDKTileUrlTest : public SDKTileFrameTest {
 protected:
  void SetUp() override {
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    SDKTileFrameTest::SetUp();
    ASSERT_TRUE(peer.Start());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        plat::graphics::Image img{256, 256, TilePixels(x == 1 && y == 0 ? Art::kRed : Art::kClear), 1.0};
        std::vector<uint8_t> png;
        ASSERT_TRUE(plat::graphics::EncodePng(img, &png));
        peer_http::Answer a;
        a.headers.push_back({"Content-Type", "image/png"});
        a.body.assign(png.begin(), png.end());
        peer.Set("/t/18/" + std::to_string(x) + "/" + std::to_string(y) + ".png", a);
      }
    }
  }
  void TearDown() override {
    MapFrameTest::TearDown();
    peer.Stop();
  }
  // Requests per tile path.
  std::map<std::string, int> Asked() {
    std::map<std::string, int> asked;
    for (const auto& r : peer.Requests())
      if (r.path.rfind("/t/", 0) == 0) ++asked[r.path];
    return asked;
  }
  // Tiles of the view the layer's dataset has ready.
  static int StoredTiles(CBaseLayer* layer) {
    auto* tiles = dynamic_cast<CSDKTileLayer*>(layer);
    CZVDBIDArray ids;
    SDKTileEnumerateLevelTileIds(18, CVRect(0, 300, 600, 0), ids, 0);
    return tiles ? tiles->CountReadyTiles(ids) : -1;
  }
  size_t TileRequests() {
    size_t n = 0;
    for (const auto& r : peer.Requests()) n += r.path.rfind("/t/", 0) == 0 ? 1 : 0;
    return n;
  }
  peer_http::HttpPeer peer;
};

TEST_F(SDKTileUrlTest, PeerTilesAreDrawnAndClearingTheStoreAsksAgain) {
  CBaseLayer* layer = AddTiles(nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/t/{z}/{x}/{y}.png";
  ASSERT_EQ(Configure(layer, 1), 0) << "no url";
  ASSERT_EQ(Configure(layer, 1, url), 1);
  Show(18, 0, 0, 300, 150);
  const plat::gl::Bitmap f = FramesUntil(TileDrawn);
  EXPECT_EQ(BoxMismatches(f, 256, 44, 511, 299, [](int, int) { return kRed; }, FrameDriver::kClearColour), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return Asked().size() == 6; }, 60000));
  // Once every tile is stored, ready tiles are not asked for again (a tile
  // still queued from before stays there).
  auto* tiles = dynamic_cast<CSDKTileLayer*>(layer);
  ASSERT_TRUE(testsupport::Eventually([&] { return StoredTiles(layer) == 6 && tiles->DownloadsInFlight() == 0; },
                                      60000))
      << StoredTiles(layer) << " stored, " << tiles->DownloadsInFlight() << " in flight";
  const size_t settled = TileRequests();
  for (int i = 0; i < 4; ++i) Frame();
  control->UpdateLayer(layer);
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(TileRequests(), settled);

  // Cleared: the store is empty and every tile is asked for again.
  control->ClearTileLayerCache(layer);
  EXPECT_EQ(StoredTiles(layer), 0);
  control->ClearLayer(layer);
  control->UpdateLayer(layer);
  auto askedTwice = [&] {
    const std::map<std::string, int> asked = Asked();
    for (const auto& [path, n] : asked)
      if (n < 2) return false;
    return asked.size() == 6;
  };
  for (int i = 0; i < 300 && !askedTwice(); ++i) Frame();
  EXPECT_TRUE(askedTwice());
  const plat::gl::Bitmap g = FramesUntil(TileDrawn);
  EXPECT_EQ(BoxMismatches(g, 256, 44, 511, 299, [](int, int) { return kRed; }, FrameDriver::kClearColour), 0);
}

}  // namespace
}  // namespace mapframe_test
