// The manager and the controller on the real map control: the init bundle
// they build initialises it, and a drag through the gesture handler moves the
// drawn ground by the dragged pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/tests/render/view_render_support.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/gl/gl.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "testing/mapframe/mapframe.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace view_render_test {
namespace {

using namespace _zenmo_framework;

constexpr int kWidthPt = 200;
constexpr int kHeightPt = 150;

class Surface : public MapView {
 public:
  std::shared_ptr<MapController> controller() override { return ctrl; }
  CGRect frame() override { return CGRect{{0, 0}, {kWidthPt, kHeightPt}}; }
  bool isMapLoadFinish() override { return true; }
  std::shared_ptr<MapController> ctrl;
};

class RealControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager keeps its first map control, and the data engine that
    // control took, for the process: here that is the recording stand-in,
    // which later cases' maps would draw from.
    if (!testsupport::FreshProcess()) GTEST_SKIP() << "the manager's first map control and its engines are once per process";
    ASSERT_NO_FATAL_FAILURE(view_render_support::StartDevice(375, 667));
    ASSERT_EQ(mapframe::RecordingFacade::Register(), VI_S_OK);
    view_render_support::WriteDocumentStyles();
    std::string error;
    gl = plat::gl::Context::Create(kWidthPt * 2, kHeightPt * 2, &error);
    ASSERT_NE(gl, nullptr) << error;
    surface = std::make_shared<Surface>();
    surface->ctrl = std::make_shared<MapController>();
    surface->ctrl->initMapControl(surface);
    ASSERT_NE(surface->ctrl->getCMapControl(), nullptr);
    surface->ctrl->initMapControlWithSize(CGSize{kWidthPt, kHeightPt});
  }

  void TearDown() override {
    if (surface) {
      ZMMapViewManager::sharedInstance()->removeMapViewInManager(surface);
      surface->ctrl.reset();
    }
    plat::dispatch::RunUntilIdle();
    // The message bus stays: the manager's first map control, kept for the
    // process, observes it.
  }

  // Lets the data thread catch up, then draws frames, the marker square
  // over the marked ground point.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      mapframe::FrameDriver::Pass(20);
      if (marker) {
        double at[2] = {0, 0};
        ASSERT_EQ(surface->ctrl->getCMapControl()->GeoToScreen(at, ground[0], ground[1]), 1);
        const int x = static_cast<int>(std::lround(at[0])), y = static_cast<int>(std::lround(at[1]));
        marker->SetQuad(x - 10, y - 10, x + 10, y + 10);
      }
      surface->ctrl->setDrawFlag(1);
      ASSERT_TRUE(surface->ctrl->draw());
    }
  }

  plat::graphics::Image Frame() {
    const plat::gl::Bitmap f = gl->ReadPixels();
    return plat::graphics::Image{f.width, f.height, f.rgba, 1.0};
  }

  std::array<double, 2> Ground(int x, int y) {
    std::array<double, 2> g{0, 0};
    EXPECT_EQ(surface->ctrl->getCMapControl()->ScreenToGeo(CVPoint(x, y), g.data()), 1);
    return g;
  }

  testsupport::VirtualTime time{1700000000000LL};
  mapframe::CountingLayer* marker = nullptr;
  std::array<double, 2> ground{0, 0};
  std::unique_ptr<plat::gl::Context> gl;
  std::shared_ptr<Surface> surface;
};

TEST_F(RealControlTest, InitBundleInitialisesAndADragMovesTheGroundInAFreshProcess) {
  IVMapbaseInterface* control = surface->ctrl->getCMapControl();
  EXPECT_FALSE(ZMMapViewManager::sharedInstance()->isMapControlFailed(control));
  EXPECT_EQ(CVMapControl::GetEnginesInitialised(), 1);
  // The base-map layers come later: a square drawn over one ground point
  // shows where the drawn ground goes.
  Frames(3);
  ground = Ground(200, 100);
  marker = new mapframe::CountingLayer(1);
  marker->AddRef();
  int passes[] = {0};
  static_cast<CVMapControl*>(control)->AppendLayer(marker, passes, 1);
  Frames(2);
  const std::string refs = plat::build_tree::SourcePath("testing/data/mapkit");
  EXPECT_TRUE(testsupport::MatchesRenderReference(Frame(), "map_view_before_drag", {4, 40}, refs));
  const std::array<double, 2> before = Ground(200, 100);
  EXPECT_EQ(Frame().rgba[(100 * 400 + 200) * 4], 255);  // the red square at (200, 100)

  // 50 points to the right at scale 2: 100 pixels.
  EXPECT_EQ(surface->ctrl->handleMessage(MapGestureDown, 0, 100 | (50 << 16)), 0);
  EXPECT_EQ(surface->ctrl->handleMessage(MapGestureMove, 0, 150 | (50 << 16)), 0);
  Frames(3);
  const std::array<double, 2> after = Ground(300, 100);
  const double unit = std::pow(2.0, 18.0 - control->GetMapStatus().fLevel);
  EXPECT_NEAR(after[0], before[0], unit);
  EXPECT_NEAR(after[1], before[1], unit);
  const plat::graphics::Image moved = Frame();
  EXPECT_EQ(moved.rgba[(100 * 400 + 300) * 4], 255);
  EXPECT_NE(moved.rgba[(100 * 400 + 200) * 4 + 1], 0);  // no longer red at (200, 100)
  EXPECT_TRUE(testsupport::MatchesRenderReference(Frame(), "map_view_after_drag", {4, 40}, refs));
}

}  // namespace
}  // namespace view_render_test
