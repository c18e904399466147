// The map surface in a window on the real map control: the drawn map (a red
// square over one ground point), a rotated compass and the scale bar, the
// window rendered; the bar alone at two lengths; the map image view upright.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/tests/render/view_render_support.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapframe/mapframe.h"
#include "testing/mapview/bundle_images.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace surface_render_test {
namespace {

using namespace _zenmo_framework;

// Fixes the metres per point by hand, so the bar's text and width no longer depend on the
// projection. At 8 metres per point a 1000 m bar comes out 125 points wide.
class FixedScaleBar : public BaseMapScaleView {
 public:
  using BaseMapScaleView::BaseMapScaleView;
  // Reporting true tells the bar that the scale is known, so it lays itself out with the value
  // given here.
  bool GetScaleData(double* out) override {
    *out = metres;
    return true;
  }
  // Metres per point. Change it before initWithMapView: the tests expect the finished text and
  // width right after that call.
  double metres = 8;
};

// Worked out on the first call and kept, so the returned reference stays valid for the whole run.
const std::string& Refs() {
  static const std::string refs = plat::build_tree::SourcePath("testing/data/mapview");
  return refs;
}

// Takes the window through a PNG file and back, so what is checked is the encoded picture. A
// failure here is recorded but doesn't stop the caller, which is why tests that index pixels
// assert the width first.
plat::graphics::Image Rendered(plat::ui::Window& window) {
  const std::string path = testsupport::FreshDir("surface_render") + "/window.png";
  std::string error;
  EXPECT_TRUE(window.RenderToPng(path, &error)) << error;
  plat::graphics::Image image;
  EXPECT_TRUE(plat::graphics::DecodeImageFile(path, &image, &error)) << error;
  return image;
}

class SurfaceRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartDevice asserts inside a helper, and such an assert only leaves the helper; the wrapper
    // is what stops SetUp too. The device has scale 2, so 200 points are 400 pixels in the checks
    // below.
    ASSERT_NO_FATAL_FAILURE(view_render_support::StartDevice(200, 150));
    std::string error;
    ASSERT_TRUE(mapview_testing::WriteCompassImages(&error)) << error;
  }
  void TearDown() override {
    // Runs what the test left queued while the fixture's members still exist.
    plat::dispatch::RunUntilIdle();
    // The message bus stays: the manager's first map control, kept for the
    // process, observes it.
  }
  testsupport::VirtualTime time{1700000000000LL};
};

TEST_F(SurfaceRenderTest, MapCompassAndScaleBarInTheWindow) {
  // Registration and styles come before MapView::Create, because the surface already has its
  // control when Create returns.
  ASSERT_EQ(mapframe::RecordingFacade::Register(), VI_S_OK);
  view_render_support::WriteDocumentStyles();

  auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 200, 150});
  auto surface = MapView::Create(plat::ui::Rect{0, 0, 200, 150});
  window->AddSubview(surface);
  IVMapbaseInterface* control = surface->controller()->getCMapControl();
  ASSERT_NE(control, nullptr);
  ASSERT_FALSE(ZMMapViewManager::sharedInstance()->isMapControlFailed(control));
  ASSERT_NE(surface->eaglmapview()->glcontext(), nullptr);
  EXPECT_EQ(surface->eaglmapview()->framebufferWidth(), 400);

  // The status is read, changed and written back, so the centre and the other fields keep their
  // values. The centre in st also places the marker later on.
  ZMMapStatus st = surface->getMapStatus();
  st.fLevel = 14.7;
  st.fRotation = 30;
  surface->setMapStatus(st);
  auto* marker = new mapframe::CountingLayer(1);
  // A reference of the test's own keeps marker usable in the loops below while the control holds
  // the layer.
  marker->AddRef();
  int passes[] = {0};
  // The downcast holds only while this surface runs on a CVMapControl; the next test registers a
  // different control.
  static_cast<CVMapControl*>(control)->AppendLayer(marker, passes, 1);

  auto compass = CompassOverlay::Create(surface);
  compass->show(true);
  surface->addOverLay(compass);
  auto bar = plat::ui::View::Make<FixedScaleBar>(plat::ui::Rect{10, 120, 20, 20});
  bar->initWithMapView(surface);
  window->AddSubview(bar);
  ASSERT_EQ(bar->scaleText(), "1公里");

  // Pass gives the data thread its turn, the draw flag makes the engine draw, and drawFrame only
  // queues the frame, so the queue has to be run before the frame exists.
  auto frame = [&] {
    mapframe::FrameDriver::Pass(20);
    surface->controller()->setDrawFlag(1);
    surface->drawFrame();
    plat::dispatch::RunUntilIdle();
  };
  // The first frames set the window rectangle and let the data thread catch up.
  double at[2] = {0, 0};
  // Stops as soon as the centre can be projected, or after 50 frames. Running out isn't reported
  // here; the assert in the next loop catches it.
  for (int i = 0; i < 50 && control->GeoToScreen(at, st.ptCenter.x, st.ptCenter.y) != 1; ++i) frame();
  // These steps can't use the lambda, because the marker has to be placed between the pass and the
  // draw. It is projected anew for each frame and covers 20 pixels to each side of the centre, a
  // square of 40 by 40.
  for (int i = 0; i < 4; ++i) {
    mapframe::FrameDriver::Pass(20);
    ASSERT_EQ(control->GeoToScreen(at, st.ptCenter.x, st.ptCenter.y), 1);
    const int x = static_cast<int>(std::lround(at[0])), y = static_cast<int>(std::lround(at[1]));
    marker->SetQuad(x - 20, y - 20, x + 20, y + 20);
    surface->controller()->setDrawFlag(1);
    surface->drawFrame();
    plat::dispatch::RunUntilIdle();
  }
  ASSERT_GE(surface->eaglmapview()->presentCount(), 1u);
  // With the map rotated by 30 the compass has to be fully visible.
  EXPECT_EQ(compass->compass()->needle()->layer().opacity(), 1);
  const plat::graphics::Image image = Rendered(*window);
  // The pixel offsets below assume rows of 400 pixels, so another width has to end the test here.
  ASSERT_EQ(image.width, 400);
  // The red square in the middle of the map.
  const size_t mid = (static_cast<size_t>(150) * 400 + 200) * 4;
  // The centre pixel (200, 150) starts at byte (150 * 400 + 200) * 4 = 240800; red is that byte
  // and green the one after it.
  EXPECT_EQ(image.rgba[mid], 255);
  EXPECT_EQ(image.rgba[mid + 1], 0);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image, "surface_compass_scalebar", {8, 200}, Refs()));
  surface->deleteMapView();
  window->RemoveFromSuperview();
}

TEST_F(SurfaceRenderTest, ScaleBarAtTwoLengths) {
  // Has to come before the surface is created, as the cast below relies on its control being the
  // recording one.
  ASSERT_EQ(mapview_testing::RecordingMapControl::Register(), VI_S_OK);
  auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 200, 60});
  window->SetBackgroundColor(plat::ui::Color{1, 1, 1, 1});
  auto surface = MapView::Create(plat::ui::Rect{0, 0, 200, 60});
  auto* rec = static_cast<mapview_testing::RecordingMapControl*>(surface->controller()->getCMapControl());
  // The level goes straight into the recorded status, where the bar finds it during
  // initWithMapView. It is changed between the two set-ups, so each bar is laid out at its own
  // level.
  rec->status.fLevel = 14.7f;
  auto longBar = plat::ui::View::Make<FixedScaleBar>(plat::ui::Rect{10, 5, 20, 20});
  longBar->initWithMapView(surface);  // 1000 m at 8 m per point: 125
  rec->status.fLevel = 14.2f;
  auto shortBar = plat::ui::View::Make<FixedScaleBar>(plat::ui::Rect{10, 32, 20, 20});
  shortBar->metres = 10;
  shortBar->initWithMapView(surface);  // 1000 m at 10 m: 100
  window->AddSubview(longBar);
  window->AddSubview(shortBar);
  EXPECT_EQ(longBar->scaleFrame().width(), 125);
  EXPECT_EQ(shortBar->scaleFrame().width(), 100);
  const plat::graphics::Image image = Rendered(*window);
  EXPECT_TRUE(testsupport::MatchesRenderReference(image, "scale_bar_two_lengths", {8, 60}, Refs()));
  surface->deleteMapView();
}

// The picture differs along both axes, so a flip shows: upside down, the red quarter would be at
// the bottom left.
TEST_F(SurfaceRenderTest, MapImageViewDrawsItsImageUpright) {
  auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 40, 40});
  auto view = plat::ui::View::Make<ZenmoMapView>(plat::ui::Rect{0, 0, 40, 40});
  // Red top-left quarter, blue elsewhere.
  plat::graphics::Image img;
  img.width = 8;
  img.height = 8;
  // resize fills the bytes with zero, so green, which the loop doesn't write, stays 0.
  img.rgba.resize(8 * 8 * 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = &img.rgba[(y * 8 + x) * 4];
      const bool red = x < 4 && y < 4;
      p[0] = red ? 255 : 0;
      p[2] = red ? 0 : 255;
      p[3] = 255;
    }
  view->setMapImage(plat::ui::Image::FromBitmap(img, 1));
  window->AddSubview(view);
  const plat::graphics::Image image = Rendered(*window);
  ASSERT_EQ(image.width, 80);
  // The 8 pixel image fills 80 pixels, so each of its pixels covers 10 by 10. Point (10, 10) falls
  // in image pixel (1, 1), which is red, and (10, 70) in (1, 7), which is blue.
  EXPECT_EQ(image.rgba[(10 * 80 + 10) * 4], 255) << "red at the top left";
  EXPECT_EQ(image.rgba[(70 * 80 + 10) * 4 + 2], 255) << "blue at the bottom left";
  EXPECT_TRUE(testsupport::MatchesRenderReference(image, "map_image_view_upright", {8, 20}, Refs()));
}

}  // namespace
}  // namespace surface_render_test
