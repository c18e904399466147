// Two public map views in one window on the real first and derived map
// controls against the map data peer (virtual clock, display link, touches
// through the window): the city shown at level 16, a 100-point drag moving
// it 200 pixels, a pinch from 100 to 200 points adding a level, the
// delegate's calls in order, and the window after each step against its
// reference PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/tools/tests/view_e2e_support.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace map_view_render_e2e {
namespace {

using namespace _zenmo_framework;
using plat::ui::Point;
using plat::ui::TouchPhase;

// Map-plane units, the same the map status reports as its centre; the test turns them into
// latitude and longitude before setting a status.
constexpr double kCityX = 100000, kCityY = 100000;

// Joins the logged delegate calls with ", " and leaves out "status" and "blank", so an expected
// string does not depend on how many of those arrive. The calls status, will NO, did NO, status
// give "will NO, did NO".
std::string Regions(const mapviewrun::CallLog& log) {
  std::string out;
  for (const std::string& c : log.calls)
    if (c != "status" && c != "blank") out += (out.empty() ? "" : ", ") + c;
  return out;
}

class MapViewRenderE2E : public ::testing::Test {
 protected:
  // The order matters: the peer's root goes into PrepareKit, so the peer starts first, and the kit
  // must be prepared before the first map view creates its control and layers. The views take y 0
  // to 333 and 334 to 667, leaving one point between them.
  void SetUp() override {
    view_e2e_support::UsePhone();
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 375, 667});
    top = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 375, 333});
    bottom = ZMKMapView::initWithFrame(plat::ui::Rect{0, 334, 375, 333});
    ASSERT_TRUE(top && bottom);
    top->setDelegate(topLog);
    bottom->setDelegate(bottomLog);
    window->AddSubview(top);
    window->AddSubview(bottom);
  }
  // Runs even when an ASSERT in SetUp stopped early, so the views may still be null here;
  // CloseWindow skips those. The views go before the peer they load from stops.
  void TearDown() override {
    view_e2e_support::CloseWindow(window, top, bottom);
    peer.Stop();
  }

  bool Until(const std::function<bool()>& pred) { return view_e2e_support::UntilRefreshes(time, pred); }
  // Both base maps drew complete data for their current statuses; else
  // what each still waits on.
  ::testing::AssertionResult UntilComplete() {
    // Measured on the virtual clock, so the figure in the failure text counts simulated refreshes,
    // not real waiting.
    const int64_t from = plat::Clock::MonotonicMs();
    if (Until([&] { return mapviewrun::BaseMapComplete(top) && mapviewrun::BaseMapComplete(bottom); }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "incomplete after " << plat::Clock::MonotonicMs() - from
                                         << " ms of virtual time\n  top: " << mapviewrun::DescribeBaseMap(top)
                                         << "\n  bottom: " << mapviewrun::DescribeBaseMap(bottom)
                                         << "\n  shared: " << maprun::DescribeShared();
  }
  plat::graphics::Image Window() { return view_e2e_support::WindowImage(*window, "map_view_e2e"); }
  ::testing::AssertionResult Matches(const std::string& name) {
    // The window is 375 x 667 points at scale 2, so 750 x 1334 pixels; the second limit is a
    // hundredth of them, 10005.
    return testsupport::MatchesRenderReference(Window(), name, {8, 750 * 1334 / 100},
                                               plat::build_tree::SourcePath("testing/data/mapview"));
  }
  // The window pixel of a ground point in the top view.
  std::array<double, 2> Pixel(const std::array<double, 2>& ground) {
    // The top view sits at the window's origin, so its own pixels are also window pixels; the
    // bottom view would need an offset.
    std::array<double, 2> at{0, 0};
    EXPECT_EQ(top->surface()->controller()->getCMapControl()->GeoToScreen(at.data(), ground[0], ground[1]), 1);
    return at;
  }
  // Each batch of touches is followed by one 16 ms refresh and a drained main queue, so the map
  // has handled it before the next batch is sent.
  void Touch(const std::vector<plat::ui::TouchInput>& inputs) {
    window->SendTouches(inputs);
    time.Advance(16);
    plat::dispatch::RunUntilIdle();
  }

  // Declared first, so it is constructed before the peer, window and views and destroyed after
  // them.
  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> top, bottom;
  std::shared_ptr<mapviewrun::CallLog> topLog = std::make_shared<mapviewrun::CallLog>();
  std::shared_ptr<mapviewrun::CallLog> bottomLog = std::make_shared<mapviewrun::CallLog>();
};

TEST_F(MapViewRenderE2E, ShowsTheCityThenPansAndZoomsByTouch) {
  IVMapbaseInterface* first = top->surface()->controller()->getCMapControl();
  IVMapbaseInterface* second = bottom->surface()->controller()->getCMapControl();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The view created first holds the manager's first control and the second view gets another, so
  // both kinds are drawn in one window.
  EXPECT_EQ(first, ZMMapViewManager::sharedInstance()->getFirstCMapControl());
  EXPECT_NE(second, first);

  top->viewWillAppear();
  bottom->viewWillAppear();
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
  for (auto& [view, level] : {std::pair{top, 16.0f}, std::pair{bottom, 15.0f}}) {
    auto st = std::make_shared<ZMKMapStatus>();
    st->fLevel = level;
    // The converted point has longitude in x and latitude in y, while the coordinate takes
    // latitude first.
    st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
    view->setMapStatus(st);
  }
  ASSERT_TRUE(UntilComplete());
  EXPECT_FLOAT_EQ(top->zoomLevel(), 16);
  EXPECT_NEAR(top->getIntenalMapStatus().ptCenter.x, kCityX, 1);
  EXPECT_TRUE(Matches("map_view_e2e_city"));

  // A 100-point drag to the left, slow enough not to fling.
  std::array<double, 2> ground{0, 0};
  // Controls work in pixels and touches in points: pixel (500, 300) is the point (250, 150) where
  // the finger goes down.
  ASSERT_EQ(first->ScreenToGeo(CVPoint(500, 300), ground.data()), 1);
  Touch({{0, TouchPhase::kBegan, Point{250, 150}, 0}});
  for (int i = 1; i <= 10; ++i) Touch({{0, TouchPhase::kMoved, Point{250.0 - 10 * i, 150}, 0}});
  // Lifts where the last move ended, 250 - 10 * 10 = 150, so the lift itself adds no movement.
  Touch({{0, TouchPhase::kEnded, Point{150, 150}, 0}});
  ASSERT_TRUE(UntilComplete());
  const std::array<double, 2> moved = Pixel(ground);
  // The ground under the finger moved 100 points left, which is 200 pixels at scale 2: 500 - 200 =
  // 300, with the height unchanged.
  EXPECT_NEAR(moved[0], 300, 1);
  EXPECT_NEAR(moved[1], 300, 1);
  EXPECT_TRUE(Matches("map_view_e2e_panned"));

  // Two fingers from 100 to 200 points apart: one level more.
  const Point c{187, 166};
  Touch({{0, TouchPhase::kBegan, Point{c.x, c.y - 50}, 0}, {1, TouchPhase::kBegan, Point{c.x, c.y + 50}, 0}});
  for (int i = 1; i <= 4; ++i) {
    // Half the distance between the fingers: 62.5, 75, 87.5, then 100, moved evenly about c so
    // that the centre of the pinch stays put.
    const double d = 50 + 12.5 * i;
    Touch({{0, TouchPhase::kMoved, Point{c.x, c.y - d}, 0}, {1, TouchPhase::kMoved, Point{c.x, c.y + d}, 0}});
  }
  Touch({{0, TouchPhase::kEnded, Point{c.x, c.y - 100}, 0}, {1, TouchPhase::kEnded, Point{c.x, c.y + 100}, 0}});
  ASSERT_TRUE(UntilComplete());
  // Doubling the finger distance adds log2(200 / 100) = 1 level to 16. The touches stay between y
  // 66 and 266, inside the top view, so the bottom map keeps level 15.
  EXPECT_NEAR(top->zoomLevel(), 17, 0.01);
  EXPECT_FLOAT_EQ(bottom->zoomLevel(), 15);
  EXPECT_TRUE(Matches("map_view_e2e_zoomed"));

  // One will/did pair each for the status set, the drag and the pinch, with a single load after
  // the first. The bottom view had only its status set.
  EXPECT_EQ(Regions(*topLog), "will NO, did NO, load, will NO, did NO, will NO, did NO");
  EXPECT_EQ(Regions(*bottomLog), "will NO, did NO, load");
}

}  // namespace
}  // namespace map_view_render_e2e
