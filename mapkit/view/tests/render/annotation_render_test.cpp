// Pins over the synthetic city on the real map control (map data peer,
// virtual clock, display link, touches through the window): red, green and
// purple pins with the green one's callout open, each pin's tip on the
// pixel its coordinate converts to, before and after a pan; and callout
// bubbles with and without detail and accessory views.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/ZMKPointAnnotation.h"
#include "mapkit/view/tools/tests/view_e2e_support.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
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

namespace annotation_render_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TouchPhase;

// City position in the map's projected coordinates; CoordMCToLL turns it into longitude and
// latitude before it is used as a map centre.
constexpr double kCityX = 100000, kCityY = 100000;

const std::string& Refs() {
  static const std::string refs = plat::build_tree::SourcePath("testing/data/mapview");
  return refs;
}

// Pins coloured by their annotation's title.
class PinDelegate : public mapviewrun::CallLog {
 public:
  bool respondsToMapViewViewForAnnotation() const override { return true; }
  AnnotationViewPtr mapViewViewForAnnotation(View*, const std::shared_ptr<ZMKAnnotation>& a) override {
    auto pin = ZMKPinAnnotationView::initWithAnnotation(a, std::string("pin"));
    const std::string t = a->title().value_or("");
    // Green gives 1, purple 2 and any other title, or none, 0. These numbers equal the pins'
    // positions in the test's names array, so the loop index there doubles as the colour passed to
    // TipAt.
    pin->setPinColor(t == "green" ? 1 : t == "purple" ? 2 : 0);
    return pin;
  }
};

class AnnotationRenderTest : public ::testing::Test {
 protected:
  // The peer has to be running before PrepareKit, which is given its root. The pin and bubble
  // pictures are written before a test creates a view that could draw them. The window is 375 x
  // 667 points, 750 x 1334 pixels at scale two.
  void SetUp() override {
    view_e2e_support::UsePhone();
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    ASSERT_TRUE(mapview_testing::WritePinImages(&error)) << error;
    ASSERT_TRUE(mapview_testing::WritePaopaoImages(&error)) << error;
    window = plat::ui::Window::Create(Rect{0, 0, 375, 667});
  }
  void TearDown() override {
    // Window and map are closed while the peer still runs, and only then is it stopped. In the
    // bubble test map is still null here.
    view_e2e_support::CloseWindow(window, map);
    peer.Stop();
  }
  // Moves the clock a refresh at a time until pred holds.
  bool Until(const std::function<bool()>& pred) { return view_e2e_support::UntilRefreshes(time, pred); }
  plat::graphics::Image Render() { return view_e2e_support::WindowImage(*window, "annotation_render"); }
  // A pixel of the tip colour within four pixels of where the coordinate's
  // point falls: the tip is the picture's bottom middle 2 x 2 pixels, and
  // placing truncates the frame's origin to whole points.
  ::testing::AssertionResult TipAt(const plat::graphics::Image& image, const ZMKAnnotation& a, int colour) {
    const Point p = map->convertCoordinate(a.coordinate(), nullptr);
    const uint32_t tip = mapview_testing::PinColour(colour).tip;
    // Points become pixels at scale two: (100, 250) gives (200, 500), so the search covers 196 to
    // 204 across and 496 to 504 down.
    const int px = static_cast<int>(std::lround(p.x * 2)), py = static_cast<int>(std::lround(p.y * 2));
    for (int y = py - 4; y <= py + 4; ++y) {
      for (int x = px - 4; x <= px + 4; ++x) {
        // Pixels beyond the image are skipped, so a pin lying wholly outside it ends in the
        // failure message instead of a bad read.
        if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
        const uint8_t* q = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
        // The tip colour holds red in its lowest byte, then green, then blue. Each channel may
        // differ by 8, and alpha is not compared.
        if (std::abs(q[0] - static_cast<int>(tip & 0xFF)) <= 8 && std::abs(q[1] - static_cast<int>((tip >> 8) & 0xFF)) <= 8 &&
            std::abs(q[2] - static_cast<int>((tip >> 16) & 0xFF)) <= 8) {
          return ::testing::AssertionSuccess();
        }
      }
    }
    return ::testing::AssertionFailure() << "no tip of pin " << colour << " near pixel (" << px << ", " << py << ")";
  }

  // Being declared first, the virtual clock is constructed before the peer, window and map and
  // destroyed after them.
  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> map;
  std::shared_ptr<PinDelegate> del = std::make_shared<PinDelegate>();
};

TEST_F(AnnotationRenderTest, PinsOverTheCityWithACalloutBeforeAndAfterAPan) {
  map = ZMKMapView::initWithFrame(Rect{0, 0, 375, 667});
  ASSERT_NE(map, nullptr);
  map->setDelegate(del);
  window->AddSubview(map);
  map->viewWillAppear();
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
  auto st = std::make_shared<ZMKMapStatus>();
  st->fLevel = 16;
  // The converted point has longitude in x and latitude in y, while the coordinate takes latitude
  // first, hence the swap.
  st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
  map->setMapStatus(st);
  // The pins below are placed by screen point, so the map's centre and level must be settled
  // before those points are converted to coordinates.
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(map); }));

  std::vector<std::shared_ptr<ZMKPointAnnotation>> pins;
  const char* const names[] = {"red", "green", "purple"};
  const Point at[] = {{100, 250}, {190, 380}, {280, 300}};
  for (int i = 0; i < 3; ++i) {
    // The coordinate is fixed here from the current map state. After the pan the same coordinate
    // must convert to a different screen point.
    auto a = std::make_shared<ZMKPointAnnotation>(map->convertPoint(at[i], nullptr));
    a->setTitle(std::string(names[i]));
    a->setSubtitle(std::string("绿色的点"));
    pins.push_back(a);
  }
  map->addAnnotations({pins[0], pins[1], pins[2]});
  map->selectAnnotation(pins[1], false);
  ASSERT_NE(map->viewForAnnotation(pins[1])->paopaoView(), nullptr);
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(map); }));
  plat::graphics::Image shown = Render();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(TipAt(shown, *pins[i], i));
  // The second number is a hundredth of the window's pixels: 750 x 1334 / 100 = 10005.
  EXPECT_TRUE(testsupport::MatchesRenderReference(shown, "annotation_pins_city", {8, 750 * 1334 / 100}, Refs()));

  // A slow 100-point drag to the left: the pins and the bubble go with the
  // ground.
  auto touch = [&](TouchPhase phase, Point p) {
    window->SendTouches({{0, phase, p, 0}});
    time.Advance(16);
    plat::dispatch::RunUntilIdle();
  };
  // Taken before the first touch, as the base for the 100-point shift checked after the drag.
  const Point before = map->convertCoordinate(pins[0]->coordinate(), nullptr);
  touch(TouchPhase::kBegan, Point{300, 550});
  // Ten moves of 10 points, with the lift at the last position. From touch down to lift that is
  // 100 points in 176 ms, about 570 points a second; the recogniser tests show 750 ending without
  // a fling. A fling could carry the map past the 100 points expected below.
  for (int i = 1; i <= 10; ++i) touch(TouchPhase::kMoved, Point{300.0 - 10 * i, 550});
  touch(TouchPhase::kEnded, Point{200, 550});
  // The drag's lift is no tap: past the double-tap wait the callout is
  // still open.
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(map); }));
  // Going 50 ms beyond the delay gives a wrongly scheduled single tap time to fire, and such a tap
  // could close the callout.
  time.Advance(TapDetectingView::kSingleTapDelayMs + 50);
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(map->tapDetectView()->singleTapPending());
  ASSERT_NE(map->viewForAnnotation(pins[1])->paopaoView(), nullptr);
  EXPECT_TRUE(map->viewForAnnotation(pins[1])->isSelected());
  EXPECT_NEAR(map->convertCoordinate(pins[0]->coordinate(), nullptr).x, before.x - 100, 1);
  plat::graphics::Image panned = Render();
  // TipAt converts each coordinate again, so this compares the drawn pins with the map's position
  // after the pan.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(TipAt(panned, *pins[i], i));
  EXPECT_TRUE(testsupport::MatchesRenderReference(panned, "annotation_pins_panned", {8, 750 * 1334 / 100}, Refs()));
}

// Draws the bubbles on a plain coloured view with no map, so the picture depends on their own
// layout alone.
TEST_F(AnnotationRenderTest, Bubbles) {
  auto back = plat::ui::View::Create(Rect{0, 0, 375, 667});
  back->SetBackgroundColor(plat::ui::Color{0.3, 0.5, 0.7, 1});
  window->AddSubview(back);
  auto accessory = [](plat::ui::Color c) {
    auto v = plat::ui::View::Create(Rect{0, 0, 30, 30});
    v->SetBackgroundColor(c);
    return v;
  };
  // The rows cover a title alone, a title with detail, accessories on both sides, and overlong
  // texts with a left accessory only. Their points lie 120 apart vertically so that the bubbles
  // share one picture.
  struct Row {
    std::string title;
    std::optional<std::string> detail;
    plat::ui::ViewPtr left, right;
    Point at;
  } rows[] = {
      {"Title only", std::nullopt, nullptr, nullptr, {187, 100}},
      {"和平路 12 号", std::string("Detail line under the title"), nullptr, nullptr, {187, 220}},
      {"With accessories", std::string("both sides"), accessory({0.9, 0.2, 0.2, 1}), accessory({0.2, 0.8, 0.2, 1}),
       {187, 340}},
      {std::string(60, 'W'), std::string(80, 'd'), accessory({0.9, 0.2, 0.2, 1}), nullptr, {187, 460}},
  };
  for (Row& r : rows) {
    auto bubble = ZMKActionPaopaoView::initWithLeftView(r.left, r.right);
    bubble->setText(r.title, r.detail);
    bubble->showAtPoint(r.at);
    back->AddSubview(bubble);
  }
  // The divisor is 200 here, giving 5002 by integer division, half the number used for the map
  // pictures.
  EXPECT_TRUE(testsupport::MatchesRenderReference(Render(), "annotation_bubbles", {8, 750 * 1334 / 200}, Refs()));
}

}  // namespace
}  // namespace annotation_render_test
