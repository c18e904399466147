// The heat-map layer end to end: a map control on the kit's own data query
// facade and heat-map data engine, the layer added and shown as the map
// view does it, tiles from the map data service peer on loopback, frames on
// GL ES 1.1 and the virtual clock. Cells outside the peer's city come back
// empty and stand in with the style's empty heat-map image.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mapkit/engine/control/HeatmapLayer.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/services/datacfg/ZVDEDataCfg.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/heat_map.h"
#include "testing/support/render_compare.h"

namespace mapframe_test {
namespace {

// The west edge of the peer's city: left of it the cells are empty.
constexpr double kCityWest = 65536;
constexpr double kCityY = 160000;
// The empty heat-map image of the style pack: opaque, one colour.
constexpr uint32_t kEmptyColour = 0xFFC800C8u;  // 0xAABBGGRR

class HeatmapEndToEndTest : public ::testing::Test {
 protected:
  static constexpr int kStepMs = 8;

  void SetUp() override {
    heat.Install(peer);
    // The first answers wait for the test to move the clock: the empty
    // image is handed over before any cell is stored.
    peer_http::Answer later;
    later.delayMs = 5000;
    heat.SetAnswerShape(later);
    ASSERT_TRUE(peer.Start());
    for (const char* k : {"mapkit.host.open", "mapkit.client_endpoint_root"})
      plat::settings::Set(k, nlohmann::json(peer.Root()));
    for (const char* k : {"mapkit.host.vector_cdn", "mapkit.host.vector"})
      plat::settings::Set(k, nlohmann::json("http://127.0.0.1:1"));
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    ASSERT_EQ(_zenmo_vi::CVMsg::GlobalInit(), 1);
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(CVComRegistry::Register(CVString(kMapControlLibName), CVMapControl::CreateInstance), VI_S_OK);

    home = testsupport::FreshDir("heatmap-e2e") + "/";
    for (const char* sub : {"styles/idr", "cfg", "tmp", "vmp", "past", "import"})
      std::filesystem::create_directories(home + sub);
    WriteFramePack(home + "styles/", {}, {{"EmptyHeatMap.png", peer_mapdata::EncodePng(256, 256, EmptyPixels())}});

    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(CVString(kMapControlLibName), CVString(kMapControlInterface), &out),
              VI_S_OK);
    control = static_cast<CVMapControl*>(static_cast<IVMapbaseInterface*>(out));
    ASSERT_EQ(control->Init(Bundle()), 1);
    driver = std::make_unique<FrameDriver>(control, kWidth, kHeight);
    ASSERT_TRUE(driver->Ready()) << driver->Error();
    // As the map view: added, then shown for a data set and a user id.
    layer = dynamic_cast<CHeatmapLayer*>(control->AddLayer(nullptr, 10, 180000, CVString("heatmap")));
    ASSERT_NE(layer, nullptr);
    // Drawn after it in every data pass: tells which levels the passes saw.
    watcher = new mapframe::CountingLayer(1);
    watcher->AddRef();
    const int pass = 0;
    control->AppendLayer(watcher, &pass, 1);
    Select(3);
  }
  void TearDown() override {
    driver.reset();
    if (control) control->Release();
    plat::dispatch::RunUntilIdle();
    _zenmo_vi::CVMsg::GlobalUnInit();
    peer.Stop();
  }

  static std::vector<uint8_t> EmptyPixels() {
    std::vector<uint8_t> px(256 * 256 * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &kEmptyColour, 4);
    return px;
  }
  CVBundle Bundle() {
    CVBundle b;
    auto path = [&](const char* key, const std::string& value) {
      b.SetString(CVString(key), CVString(value.c_str()));
    };
    path("cfgdataroot", home + "cfg/");
    path("tmpdataroot", home + "tmp/");
    path("tmpdatapast", home + "past/");
    path("vmpdataroot", home + "vmp/");
    path("importroot", home + "import/");
    path("stylerespath", home + "styles/");
    path("idrdataroot", home + "styles/idr/");
    b.SetInt(CVString("ndpi"), 160);
    b.SetFloat(CVString("fdpi"), kFdpi);
    for (const char* k : {"maptmpmax", "domtmpmax", "itstmpmax", "ssgtmpmax"}) b.SetInt(CVString(k), 2000);
    CVBundle size;
    size.SetInt(CVString("cx"), kWidth);
    size.SetInt(CVString("cy"), kHeight);
    b.SetBundle(CVString("viewsize"), size);
    return b;
  }
  void Select(int type) {
    const CVString uid("u1");
    control->ShowHeatMap(1, type, &uid);
  }
  void Show(float level) {
    CMapStatus s = control->GetMapStatus();
    s.fLevel = level;
    s.fRotation = 0;
    s.fOverlooking = 0;
    s.ptCenter = {kCityWest, kCityY};
    control->SetMapStatus(s, 0, 0);
    Step();
  }
  // A little clock, the main queue and a frame. The kit's timer and HTTP
  // threads sleep on the clock too, so it moves in small steps rather than
  // waiting for the data thread alone.
  void Step() {
    plat::Clock::Advance(kStepMs);
    plat::dispatch::RunUntilIdle();
    driver->SetDrawFlag(true);
    driver->Tick();
  }
  bool Until(const std::function<bool()>& pred) {
    return testsupport::Eventually(
        [&] {
          Step();
          return pred();
        },
        60000);
  }
  // Steps frames until the frame read back satisfies pred.
  bool FrameUntil(const std::function<bool(const plat::gl::Bitmap&)>& pred) {
    return Until([&] { return pred(driver->Gl().ReadPixels()); });
  }
  // The empty heat-map image the data configuration holds.
  static std::shared_ptr<const std::vector<unsigned char>> EmptyImage() {
    auto* q = dynamic_cast<CZVDEQuery*>(CVMapControl::GetDataEngine());
    if (!q || !q->GetDataCfg()) return nullptr;
    return q->GetDataCfg()->m_heatMap.GetImage();
  }
  // Pixels of the frame's left and right halves: the empty colour, the
  // clear colour, anything else (heat-map tiles).
  struct Halves {
    int leftEmpty = 0, leftOther = 0, rightEmpty = 0, rightClear = 0, rightHeat = 0;
  };
  static Halves Count(const plat::gl::Bitmap& f) {
    Halves h;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const uint32_t p = f.Pixel(x, y);
        if (x < f.width / 2) {
          (p == kEmptyColour ? h.leftEmpty : h.leftOther) += 1;
        } else {
          (p == kEmptyColour ? h.rightEmpty : p == FrameDriver::kClearColour ? h.rightClear : h.rightHeat) += 1;
        }
      }
    return h;
  }
  // Both halves filled: the empty image on the left, tiles on the right.
  static bool Filled(const plat::gl::Bitmap& f) {
    const Halves h = Count(f);
    return h.leftOther == 0 && h.rightEmpty == 0 && h.rightClear == 0;
  }
  // The drawn data holds every cell of the view, all of the level. The
  // front object changes only on the drawing thread, this one.
  bool FrontComplete(int level) {
    auto* f = static_cast<CHeatmapData*>(layer->m_dataControl.GetBuffer(0));
    if (!f || f->GetState() != kLayerDataInFront || f->m_arrIds.GetSize() != 0 || f->m_arrTiles.GetSize() == 0)
      return false;
    for (int i = 0; i < f->m_arrTiles.GetSize(); ++i)
      if (f->m_arrTiles[i]->m_id.m_cDataLevel != level) return false;
    return true;
  }

  testsupport::VirtualTime vt{1700000000000LL};
  std::string home;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::HeatMapService heat;
  CVMapControl* control = nullptr;
  std::unique_ptr<FrameDriver> driver;
  CHeatmapLayer* layer = nullptr;
  mapframe::CountingLayer* watcher = nullptr;
};

TEST_F(HeatmapEndToEndTest, TilesFromTheServiceFromLevelElevenAndAfterANewDataSet) {
  // 10.9 would round to 11, yet the layer neither asks nor draws.
  Show(10.9f);
  ASSERT_TRUE(Until([&] {
    int passes = 0;
    for (const auto& seen : watcher->UpdateStatuses()) passes += seen.level == 10.9f;
    return passes >= 2;
  }));
  EXPECT_TRUE(heat.Log().empty());
  const Halves low = Count(driver->Gl().ReadPixels());
  EXPECT_EQ(low.leftEmpty + low.rightEmpty + low.rightHeat, 0);

  // At 11.0 the layer asks and hands the style's empty image over.
  Show(11.0f);
  ASSERT_TRUE(Until([&] { return !heat.Log().empty(); }));
  // The answers wait 5 s of clock from their request: the image must come
  // well before.
  int ms = 0;
  ASSERT_TRUE(Until([&] {
    ms += kStepMs;
    return EmptyImage() != nullptr;
  }));
  ASSERT_LT(ms, 4000);
  // Held, so that a later block cannot take its address.
  const auto empty = EmptyImage();
  ASSERT_EQ(empty->size(), peer_mapdata::EncodePng(256, 256, EmptyPixels()).size());
  heat.SetAnswerShape(peer_http::Answer());
  plat::Clock::Advance(5000);
  // At 11.0 and at 17 the cells come from the service and fill the frame.
  for (float level : {11.0f, 17.0f}) {
    SCOPED_TRACE(level);
    Show(level);
    ASSERT_TRUE(FrameUntil([&](const plat::gl::Bitmap& f) { return FrontComplete(level) && Filled(f); }));
    ASSERT_FALSE(heat.Log().empty());
    EXPECT_EQ(heat.Log().back().level, static_cast<int>(level));
    EXPECT_EQ(heat.Log().back().type, 3);
    EXPECT_EQ(heat.Log().back().uid, "u1");
  }
  const plat::gl::Bitmap type3 = driver->Gl().ReadPixels();
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{type3.width, type3.height, type3.rgba, 1.0},
                                                  "heatmap_e2e_frame", {3, 40},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));

  // Another data set: the layer's tiles go, the new set's are asked for
  // and drawn in their place.
  Select(5);
  ASSERT_TRUE(FrameUntil([&](const plat::gl::Bitmap& f) {
    return heat.Log().back().type == 5 && FrontComplete(17) && Filled(f);
  }));
  const plat::gl::Bitmap type5 = driver->Gl().ReadPixels();
  // Only the tiles changed; the empty cells look the same.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth / 2; ++x) ASSERT_EQ(type5.Pixel(x, y), kEmptyColour) << x << "," << y;
  int changed = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = kWidth / 2; x < kWidth; ++x) changed += type5.Pixel(x, y) != type3.Pixel(x, y);
  EXPECT_GT(changed, kWidth * kHeight / 4);
  // The empty image went over once.
  EXPECT_EQ(EmptyImage().get(), empty.get());
}

}  // namespace
}  // namespace mapframe_test
