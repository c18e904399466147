// A heat map over the map data peer's city on the real map control and its
// "tile" layer (GLES 1.1, virtual clock, display link): tiles asked for,
// made, handed over and drawn; made again after the engine's clean message
// and for the next zoom after a pinch; cleared with the heat map; a new
// heat map shown only once its tree is complete. Frames against references.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "mapkit/engine/control/SDKHeatMapLayer.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"
#include "mapkit/view/tools/tests/view_e2e_support.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "platform/ui/window.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace heat_map_render {
namespace {

using namespace _zenmo_framework;
using plat::ui::Point;
using plat::ui::TouchPhase;

constexpr double kLat = 39.9, kLon = 116.4;

// A blob of weighted points around the centre and a smaller one to the
// north-east, in a fixed pattern.
std::shared_ptr<ZMKHeatMap> Cluster() {
  auto map = std::make_shared<ZMKHeatMap>();
  map->mRadius = 30;
  map->mOpacity = 0.8;
  map->mData = std::make_shared<ZMKHeatMapNodeArray>();
  auto add = [&](double lat, double lon, double w) {
    auto n = std::make_shared<ZMKHeatMapNode>();
    n->pt = CLLocationCoordinate2D{lat, lon};
    n->intensity = w;
    map->mData->push_back(n);
  };
  for (int i = -6; i <= 6; ++i) {
    for (int j = -6; j <= 6; ++j) {
      if (i * i + j * j > 36) continue;
      add(kLat + i * 0.0004, kLon + j * 0.0004, 1 + (36 - i * i - j * j) / 6.0);
    }
  }
  for (int i = 0; i < 8; ++i) add(kLat + 0.004 + (i % 3) * 0.0002, kLon + 0.003 + (i / 3) * 0.0002, 2);
  return map;
}

class HeatMapRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_e2e_support::UsePhone();
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 375, 667});
    view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 375, 667});
    ASSERT_TRUE(view);
    view->setDelegate(log);
    window->AddSubview(view);
  }
  void TearDown() override {
    view_e2e_support::CloseWindow(window, view);
    peer.Stop();
  }

  bool Until(const std::function<bool()>& pred) { return view_e2e_support::UntilRefreshes(time, pred); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Until([] { return true; });
  }
  IVMapbaseInterface* Control() { return view->surface()->controller()->getCMapControl(); }
  CSDKHeatMapLayer* Layer() {
    return dynamic_cast<CSDKHeatMapLayer*>(
        reinterpret_cast<CBaseLayer*>(static_cast<uintptr_t>(view->heatMapOverlay()->uHeatMaplayerID())));
  }
  ZMHeatMapServicePtr Service() { return view->heatMapOverlay()->heatMapService(); }
  // Every tile asked for was made and every tile made was taken and drawn,
  // with the base map complete.
  bool Settled() {
    const ZMHeatMapRecordPtr r = Service()->record();
    return r && r->built && r->tilesQueued > 0 && r->tilesFinished == r->tilesQueued && r->tileCache.count() == 0 &&
           Layer()->GetTextureCount() > 0 && mapviewrun::BaseMapComplete(view);
  }
  // The zooms of the tile keys asked for.
  std::set<int> Zooms() {
    std::set<int> zooms;
    for (const auto& [key, state] : Service()->record()->processKeys) zooms.insert(std::stoi(key.substr(key.rfind('#') + 1)));
    return zooms;
  }
  plat::graphics::Image Window() { return view_e2e_support::WindowImage(*window, "heat_map_render"); }
  ::testing::AssertionResult Matches(const std::string& name) {
    return testsupport::MatchesRenderReference(Window(), name, {8, 750 * 1334 / 100},
                                               plat::build_tree::SourcePath("testing/data/mapview"));
  }
  void Touch(const std::vector<plat::ui::TouchInput>& inputs) {
    window->SendTouches(inputs);
    time.Advance(16);
    plat::dispatch::RunUntilIdle();
  }

  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> view;
  std::shared_ptr<mapviewrun::CallLog> log = std::make_shared<mapviewrun::CallLog>();
};

TEST_F(HeatMapRenderTest, TilesFollowTheMapAndGoWithTheHeatMap) {
  view->viewWillAppear();
  auto st = std::make_shared<ZMKMapStatus>();
  st->fLevel = 16;
  st->targetGeoPt = CLLocationCoordinate2D{kLat, kLon};
  view->setMapStatus(st);
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(view); }));
  ASSERT_NE(Layer(), nullptr);
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 0);
  const plat::graphics::Image plain = Window();

  // Hidden, and asked for nothing, until the tree is complete.
  view->addHeatMap(Cluster());
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 0);
  ASSERT_TRUE(Until([&] { return Service()->isDataBuildSuccess(); }));
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 1);
  ASSERT_TRUE(Until([&] { return Settled(); }));
  EXPECT_EQ(Zooms(), std::set<int>{16});
  const int made = Service()->record()->tilesQueued;
  Frames(3);
  // Drawn tiles are not asked for again.
  EXPECT_EQ(Service()->record()->tilesQueued, made);
  const plat::graphics::Image heat = Window();
  EXPECT_GT(testsupport::CountDifferingPixels(heat, plain, 8), 1000u);
  EXPECT_TRUE(Matches("heat_map_e2e_city"));

  // The engine's clean message: its textures go and every tile is made again.
  _zenmo_vi::CVMsg::PostMessage(999, 0, 0, Control());
  ASSERT_TRUE(Until([&] { return Service()->record()->tilesQueued == 2 * made && Settled(); }));
  Frames(3);
  EXPECT_TRUE(Matches("heat_map_e2e_city"));

  // Two fingers from 100 to 200 points apart: the next zoom's tiles.
  const Point c{187, 333};
  Touch({{0, TouchPhase::kBegan, Point{c.x, c.y - 50}, 0}, {1, TouchPhase::kBegan, Point{c.x, c.y + 50}, 0}});
  for (int i = 1; i <= 4; ++i) {
    const double d = 50 + 12.5 * i;
    Touch({{0, TouchPhase::kMoved, Point{c.x, c.y - d}, 0}, {1, TouchPhase::kMoved, Point{c.x, c.y + d}, 0}});
  }
  Touch({{0, TouchPhase::kEnded, Point{c.x, c.y - 100}, 0}, {1, TouchPhase::kEnded, Point{c.x, c.y + 100}, 0}});
  ASSERT_TRUE(Until([&] { return Zooms().count(17) && Settled(); }));
  EXPECT_NEAR(view->zoomLevel(), 17, 0.01);
  Frames(3);
  EXPECT_TRUE(Matches("heat_map_e2e_zoomed"));

  // Removed: hidden and cleared.
  view->removeHeatMap();
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 0);
  EXPECT_EQ(Service()->record(), nullptr);
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(view); }));
  Frames(3);
  const plat::graphics::Image cleared = Window();
  EXPECT_GT(testsupport::CountDifferingPixels(cleared, heat, 8), 1000u);

  // A new heat map: shown only once its tree is complete.
  view->addHeatMap(Cluster());
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 0);
  EXPECT_FALSE(Service()->isDataBuildSuccess());
  ASSERT_TRUE(Until([&] { return Service()->isDataBuildSuccess(); }));
  EXPECT_EQ(Control()->IsLayerShown(Layer()), 1);
  ASSERT_TRUE(Until([&] { return Settled(); }));
}

}  // namespace
}  // namespace heat_map_render
