// Overlay views drawn over a real map: a public map view on the map data peer
// (screen scale 2, virtual clock) whose delegate renders the overlay views in
// each frame. A line keeps 8 pixels at levels 5, 12 and 19; a scene of a
// circle, a concave polygon, an arc, a dashed line and coloured parts
// against its references, flat and rotated and tilted; a drag moves the line
// with the map.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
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
#include "testing/mapview/bundle_images.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace overlay_render_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Color;
using plat::ui::Point;

constexpr double kW = 200, kH = 150;
constexpr double kCityX = 100000, kCityY = 100000;
// Pure blue: not among the city's colours nor the grid shown before its tiles.
const Color kLine = Color::Blue();

// Renders its views in every frame, as the map view's overlay pass will;
// gives the map view's own overlay pass the views made for its overlays.
class Drawer : public ZMKMapViewDelegate {
 public:
  bool respondsToMapViewOnDrawMapFrame() const override { return true; }
  void mapViewOnDrawMapFrame(View*, const StatusPtr&) override {
    ++frames;
    lastFrameMs = plat::Clock::NowMs();
    for (const auto& v : views) v->glRender();
  }
  bool respondsToMapViewViewForOverlay() const override { return true; }
  OverlayViewPtr mapViewViewForOverlay(View*, const std::shared_ptr<ZMKOverlay>& o) override {
    auto it = forOverlays.find(o.get());
    return it == forOverlays.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<ZMKOverlayView>> views;
  std::map<const ZMKOverlay*, OverlayViewPtr> forOverlays;
  int frames = 0;
  int64_t lastFrameMs = 0;
};

bool LineBlue(const plat::graphics::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  return p[0] < 60 && p[1] < 60 && p[2] > 200;
}

// The pixel's colour as "red", "green", "blue" or "other".
std::string Hue(const plat::graphics::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
  if (p[0] > 200 && p[1] < 60 && p[2] < 60) return "red";
  if (p[0] < 60 && p[1] > 100 && p[2] < 60) return "green";
  if (p[0] < 60 && p[1] < 60 && p[2] > 200) return "blue";
  return "other";
}

class OverlayRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle's pictures are the sandbox's: an earlier case's (a red
    // compass) would show in the rotated frame.
    testsupport::UseFreshSandbox();
    plat::settings::Set("device.screen_scale", 2);
    plat::settings::Set("device.screen_width", kW);
    plat::settings::Set("device.screen_height", kH);
    plat::settings::Set("device.machine", "iPhone10,1");
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    ASSERT_TRUE(mapview_testing::WriteOverlayImages(&error)) << error;
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, kW, kH});
    view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, kW, kH});
    ASSERT_NE(view, nullptr);
    view->setDelegate(drawer);
    window->AddSubview(view);
    view->viewWillAppear();
    // The base map's tiles come over the network at their own pace: hidden,
    // so that frames compared with references hold only what is drawn here.
    IVMapbaseInterface* control = view->surface()->controller()->getCMapControl();
    ASSERT_NE(control, nullptr);
    CBaseLayer* grid = control->FindLayerByName(CVString("map"));
    ASSERT_NE(grid, nullptr);
    grid->SetShow(0);
  }
  void TearDown() override {
    drawer->views.clear();
    view_e2e_support::CloseWindow(window, view);
    peer.Stop();
  }

  bool Until(const std::function<bool()>& pred) { return view_e2e_support::UntilRefreshes(time, pred); }
  // Frames with the overlays drawn: without the base map's data to wait
  // for, the engine draws only when asked.
  bool Settle() {
    const int after = drawer->frames + 2;
    return Until([&] {
      view->surface()->setDrawFlag(true);
      return drawer->frames >= after;
    });
  }
  void Show(float level, float rotation = 0, float overlook = 0) {
    auto st = std::make_shared<ZMKMapStatus>();
    st->fLevel = level;
    st->fRotation = rotation;
    st->fOverlooking = overlook;
    const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
    st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
    view->setMapStatus(st);
  }
  // The map point under a point of the view.
  ZMKMapPoint At(double x, double y) { return ZMKMapPointFromCoordinate(view->convertPoint(Point{x, y}, nullptr)); }
  plat::graphics::Image Frame() {
    const std::string path = testsupport::FreshDir("overlay_render") + "/window.png";
    std::string error;
    EXPECT_TRUE(window->RenderToPng(path, &error)) << error;
    plat::graphics::Image image;
    EXPECT_TRUE(plat::graphics::DecodeImageFile(path, &image, &error)) << error;
    return image;
  }
  ::testing::AssertionResult Matches(const std::string& name) {
    return testsupport::MatchesRenderReference(Frame(), name, {8, 400 * 300 / 100},
                                               plat::build_tree::SourcePath("testing/data/mapview"));
  }
  int BlueRows(const plat::graphics::Image& img, int x) {
    int n = 0;
    for (int y = 0; y < img.height; ++y) n += LineBlue(img, x, y);
    return n;
  }
  std::shared_ptr<ZMKPolylineView> Line(const std::vector<ZMKMapPoint>& pts, double width) {
    auto v = ZMKPolylineView::initWithOverlay(ZMKPolyline::polylineWithPoints(pts.data(), pts.size()));
    v->setOverlayGeometryDelegate(view);
    v->setStrokeColor(kLine);
    v->setLineWidth(width);
    drawer->views.push_back(v);
    return v;
  }

  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> view;
  std::shared_ptr<Drawer> drawer = std::make_shared<Drawer>();
};

TEST_F(OverlayRenderTest, ALineKeepsEightPixelsAtEveryLevel) {
  for (float level : {5.0f, 12.0f, 19.0f}) {
    SCOPED_TRACE(level);
    drawer->views.clear();
    Show(level);
    ASSERT_TRUE(Until([&] { return std::abs(view->zoomLevel() - level) < 0.01; }));
    ASSERT_TRUE(Settle());  // frames at the level before its points are converted
    Line({At(20, 70), At(80, 75), At(120, 75), At(180, 80)}, 4);
    ASSERT_TRUE(Settle());
    const plat::graphics::Image f = Frame();
    ASSERT_EQ(f.width, 400);
    for (int x : {200, 300}) EXPECT_EQ(BlueRows(f, x), 8) << x;
    EXPECT_FALSE(LineBlue(f, 20, 150));  // nothing before the start
  }
}

TEST_F(OverlayRenderTest, ShapesOverTheMapFlatRotatedAndTilted) {
  Show(16);
  ASSERT_TRUE(Until([&] { return std::abs(view->zoomLevel() - 16) < 0.01; }));
  ASSERT_TRUE(Settle());
  // A closed circle outline.
  auto circle = ZMKCircleView::initWithOverlay(ZMKCircle::circleWithMapRect(
      ZMKMapRect{At(20, 20), {At(60, 60).x - At(20, 20).x, At(60, 60).y - At(20, 20).y}}));
  circle->setOverlayGeometryDelegate(view);
  circle->setStrokeColor(Color::Red());
  circle->setLineWidth(2);
  // A concave polygon, filled and outlined.
  const ZMKMapPoint l[] = {At(80, 20), At(130, 20), At(130, 40), At(100, 40), At(100, 70), At(80, 70)};
  auto polygon = ZMKPolygonView::initWithOverlay(ZMKPolygon::polygonWithPoints(l, 6));
  polygon->setOverlayGeometryDelegate(view);
  polygon->setFillColor(Color::RGBA(1, 0.5, 0, 0.8));
  polygon->setStrokeColor(Color::Black());
  polygon->setLineWidth(1);
  // An arc.
  const ZMKMapPoint a[] = {At(140, 60), At(165, 20), At(190, 60)};
  auto arc = ZMKArclineView::initWithOverlay(ZMKArcline::arclineWithPoints(a));
  arc->setOverlayGeometryDelegate(view);
  arc->setStrokeColor(Color::Green());
  arc->setLineWidth(3);
  // A dashed line and a line of coloured parts.
  auto dashed = Line({At(20, 100), At(180, 100)}, 3);
  dashed->setLineDash(true);
  const ZMKMapPoint parts[] = {At(20, 125), At(70, 125), At(120, 125), At(180, 125)};
  auto multi = ZMKPolylineView::initWithOverlay(
      ZMKPolyline::polylineWithPoints(parts, 4, nlohmann::json{0, 1, -1}));
  multi->setOverlayGeometryDelegate(view);
  multi->setLineWidth(4);
  multi->setColors({Color::Red(), Color::Green(), Color::Blue()});
  drawer->views.insert(drawer->views.end(), {circle, polygon, arc, multi});
  ASSERT_TRUE(Settle());
  const plat::graphics::Image flat = Frame();
  EXPECT_TRUE(LineBlue(flat, 60, 200) || LineBlue(flat, 62, 200) || LineBlue(flat, 64, 200));  // the first dash
  EXPECT_TRUE(Matches("overlay_shapes_flat"));

  Show(16, 30, -30);
  ASSERT_TRUE(Until([&] { return std::abs(view->rotation() - 30) <= 1; }));
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(Matches("overlay_shapes_rotated_tilted"));
}

TEST_F(OverlayRenderTest, ADragMovesTheLineWithTheMap) {
  Show(16);
  ASSERT_TRUE(Until([&] { return std::abs(view->zoomLevel() - 16) < 0.01; }));
  ASSERT_TRUE(Settle());
  Line({At(10, 60), At(90, 60)}, 4);
  ASSERT_TRUE(Settle());
  const plat::graphics::Image before = Frame();
  EXPECT_EQ(BlueRows(before, 100), 8);
  EXPECT_FALSE(LineBlue(before, 300, 121));

  using plat::ui::TouchPhase;
  auto touch = [&](TouchPhase phase, Point p) {
    window->SendTouches({{0, phase, p, 0}});
    time.Advance(16);
    plat::dispatch::RunUntilIdle();
  };
  touch(TouchPhase::kBegan, Point{50, 40});
  for (int i = 1; i <= 10; ++i) touch(TouchPhase::kMoved, Point{50 + 10.0 * i, 40 + 5.0 * i});
  touch(TouchPhase::kEnded, Point{150, 90});
  ASSERT_TRUE(Settle());
  const plat::graphics::Image after = Frame();
  // 100 and 50 points: 200 and 100 pixels.
  EXPECT_EQ(BlueRows(after, 300), 8);
  int top = -1;
  for (int y = 0; y < after.height && top < 0; ++y)
    if (LineBlue(after, 300, y)) top = y;
  int beforeTop = -1;
  for (int y = 0; y < before.height && beforeTop < 0; ++y)
    if (LineBlue(before, 100, y)) beforeTop = y;
  EXPECT_NEAR(top - beforeTop, 100, 1);
}

// A still map draws one frame pass per refresh. A line's stroke set green,
// then red 20 ms after the pass that drew green: the second change is drawn
// once the gap after that pass ends, and the still map shows red.
TEST_F(OverlayRenderTest, TheLastStyleChangeShowsOnAStillMap) {
  Show(16);
  ASSERT_TRUE(Until([&] { return std::abs(view->zoomLevel() - 16) < 0.01; }));
  ASSERT_TRUE(Settle());
  const ZMKMapPoint pts[] = {At(20, 75), At(180, 75)};
  auto line = ZMKPolyline::polylineWithPoints(pts, 2);
  auto lineView = ZMKPolylineView::initWithOverlay(line);
  lineView->setStrokeColor(kLine);
  lineView->setLineWidth(4);
  drawer->forOverlays[line.get()] = lineView;
  view->addOverlay(line);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Hue(Frame(), 200, 150), "blue");
  // Still: no pass for half a second.
  ASSERT_TRUE(Until([&] { return plat::Clock::NowMs() - drawer->lastFrameMs >= 500; }));
  int passes = drawer->frames;

  lineView->setStrokeColor(Color::Green());
  ASSERT_TRUE(Until([&] { return drawer->frames > passes; }));
  ASSERT_EQ(Hue(Frame(), 200, 150), "green");
  passes = drawer->frames;
  time.Advance(20 - (plat::Clock::NowMs() - drawer->lastFrameMs));
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(drawer->frames, passes);  // one pass for that refresh
  lineView->setStrokeColor(Color::Red());

  const int64_t later = plat::Clock::NowMs() + 2000;
  ASSERT_TRUE(Until([&] { return plat::Clock::NowMs() >= later; }));
  EXPECT_GT(drawer->frames, passes);
  EXPECT_EQ(Hue(Frame(), 200, 150), "red");
}

}  // namespace
}  // namespace overlay_render_test
