// The user location over the synthetic city on the real map control (map
// data peer, virtual clock, display link): the marker centred on the point
// of the fix's coordinate, its accuracy circle, in modes 0, 1 and 2 and with
// the application's colours and picture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "mapkit/view/MapController.h"
#include "mapkit/view/location/LocationView.h"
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

namespace user_location_render_test {
namespace {

using namespace _zenmo_framework;
using plat::ui::Point;
using plat::ui::Rect;

// The map centre in the projected units of CoordMCToLL(), not in degrees.
constexpr double kCityX = 100000, kCityY = 100000;

// The directory of the reference pictures, worked out once on first use.
const std::string& Refs() {
  static const std::string refs = plat::build_tree::SourcePath("testing/data/mapview");
  return refs;
}

// An unknown name gives 0, and as Near() leaves alpha out, that would compare as black.
uint32_t LocationColour(const char* name) {
  for (const auto& l : mapview_testing::kLocationImages)
    if (std::string(l.name) == name) return l.colour;
  return 0;
}

// One picture: the settings, the mode, the colour at the marker's centre.
struct Row {
  // Also the name of the reference picture the window is compared with, so renaming a row means
  // renaming its reference.
  const char* name;
  int mode;
  // Null keeps the default look; a value also switches on the check of the fill colour.
  std::shared_ptr<ZMKLocationViewDisplayParam> param;
  uint32_t marker;
};

// Opaque, so the map does not show through and the pixel inside the circle can be compared with
// the colour itself.
const plat::ui::Color kFill{0.9, 0.2, 0.6, 1};

class GivenLocation : public ZMKUserLocation {
 public:
  CLLocation location() const override { return fix; }
  CLLocation fix;
};

// Drives the real control through whole pictures. The peer serves the map data, virtual time moves
// the display refreshes, and Rows() does the shared work, so a test just lists its rows.
class UserLocationRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_e2e_support::UsePhone();
    // The service is installed before the peer starts, and the kit is prepared from the peer's
    // root after that.
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
    std::string error;
    ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
    ASSERT_TRUE(mapview_testing::WriteLocationImages(&error)) << error;
    window = plat::ui::Window::Create(Rect{0, 0, 375, 667});
  }
  void TearDown() override {
    // Window and map are closed while the peer still runs.
    view_e2e_support::CloseWindow(window, map);
    peer.Stop();
  }
  bool Until(const std::function<bool()>& pred) { return view_e2e_support::UntilRefreshes(time, pred); }
  plat::graphics::Image Render() { return view_e2e_support::WindowImage(*window, "user_location_render"); }
  // The pixel at a point (scale 2) as 0xAABBGGRR.
  static uint32_t PixelAt(const plat::graphics::Image& image, Point p) {
    // Point (187.5, 333.5) is pixel (375, 667). Outside the picture the result is 0.
    const int x = static_cast<int>(std::lround(p.x * 2)), y = static_cast<int>(std::lround(p.y * 2));
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return 0;
    const uint8_t* q = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return q[0] | (q[1] << 8) | (q[2] << 16) | (static_cast<uint32_t>(q[3]) << 24);
  }
  // Compares red, green and blue one by one; alpha, the top byte, is ignored.
  static bool Near(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int k = 0; k < 3; ++k) {
      if (std::abs(static_cast<int>((a >> (8 * k)) & 0xFF) - static_cast<int>((b >> (8 * k)) & 0xFF)) > tolerance) {
        return false;
      }
    }
    return true;
  }
  std::shared_ptr<GivenLocation> FixAt(Point p, double accuracy) {
    // Depends on where the map stands now, so build a new fix after the map has moved.
    const CLLocationCoordinate2D c = map->convertPoint(p, nullptr);
    plat::location::Location l;
    l.latitude = c.latitude;
    l.longitude = c.longitude;
    l.horizontal_accuracy = accuracy;
    auto u = std::make_shared<GivenLocation>();
    u->fix = std::make_shared<const plat::location::Location>(l);
    return u;
  }
  void Rows(const std::vector<Row>& rows);
  // True once the control exists, its animation has ended and the base map is complete. A picture
  // taken earlier could catch a half-loaded or moving map.
  bool Settled() {
    IVMapbaseInterface* c = map->surface()->controller()->getCMapControl();
    return c && !c->IsAnimationRunning() && mapviewrun::BaseMapComplete(map);
  }

  // Declared first and so destroyed last: map, window and peer are gone before the virtual clock.
  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> map;
};


TEST_F(UserLocationRenderTest, NoneModeAndTheApplicationsColoursAndPicture) {
  auto custom = std::make_shared<ZMKLocationViewDisplayParam>();
  custom->accuracyCircleFillColor = kFill;
  custom->accuracyCircleStrokeColor = plat::ui::Color{0.1, 0.1, 0.1, 1};
  custom->locationViewImgName = std::string("icon_cellphone");
  // Both rows share one map in mode 0; the second replaces the default look left by the first.
  Rows({{"user_location_mode0", 0, nullptr, LocationColour("icon_center_point")},
        {"user_location_custom", 0, custom, LocationColour("icon_cellphone")}});
}

TEST_F(UserLocationRenderTest, FollowModeRecentresOnTheFix) {
  Rows({{"user_location_mode1", 1, nullptr, LocationColour("kvela_icon_location_fixed")}});
}

TEST_F(UserLocationRenderTest, HeadingModeTiltsTheMapUnderThePhone) {
  // The wheel (40 points) covers the phone's frames.
  Rows({{"user_location_mode2", 2, nullptr, LocationColour("direction_wheel")}});
}

// Loads the city once, then for each row applies settings, fix and mode, waits for rest, and
// checks position, colours, the whole picture and a snapshot.
void UserLocationRenderTest::Rows(const std::vector<Row>& rows) {
  map = ZMKMapView::initWithFrame(Rect{0, 0, 375, 667});
  ASSERT_NE(map, nullptr);
  window->AddSubview(map);
  map->viewWillAppear();
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
  auto st = std::make_shared<ZMKMapStatus>();
  st->fLevel = 16;
  // The conversion returns longitude in x and latitude in y, while the coordinate takes latitude
  // first, hence the swap.
  st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
  map->setMapStatus(st);
  // The map must be complete before the first fix, which is computed from its status.
  ASSERT_TRUE(Until([&] { return mapviewrun::BaseMapComplete(map); }));

  map->setShowsUserLocation(true);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    map->updateLocationViewWithParam(r.param);
    // 200 m at level 16: a circle of 100 points.
    map->updateLocationData(FixAt(Point{150, 300}, 200));
    // Entering mode 2 turns to the user's place, so that needs a fix.
    map->setUserTrackingMode(r.mode);
    // The mode's status animation first: a fix during it is not followed.
    ASSERT_TRUE(Until([&] { return Settled(); }));
    // In modes 1 and 2 the map has moved by now, so this is a new coordinate and the map has to
    // follow it; in mode 0 it stays at (150, 300).
    map->updateLocationData(FixAt(Point{150, 300}, 200));
    ASSERT_TRUE(Until([&] { return Settled(); }));
    map->checkAnnotationViews();
    const Point at = map->convertCoordinate(map->userLocation()->coordinate(), map->surface().get());
    if (r.mode != 0) {
      // Recentred on the user.
      EXPECT_NEAR(at.x, 187.5, 1.5);
      EXPECT_NEAR(at.y, 333.5, 1.5);
    }
    ASSERT_NE(map->accuracyCircleView(), nullptr);
    // 2 * 200 / 2^(18 - 16) = 100. Height is left out because mode 2 tilts the map, and a leaning
    // circle's frame need not be as high as it is wide.
    EXPECT_EQ(map->accuracyCircleView()->frame().width(), 100);
    plat::graphics::Image shown = Render();
    EXPECT_TRUE(Near(PixelAt(shown, at), r.marker)) << std::hex << PixelAt(shown, at);
    if (r.param) {
      // Inside the circle, beside the marker: the fill as given.
      const uint32_t f = 0xFF000000u | static_cast<uint32_t>(kFill.B8()) << 16 | kFill.G8() << 8 | kFill.R8();
      // 30 points to the side is clear of the marker and well within the circle's radius of 50.
      EXPECT_TRUE(Near(PixelAt(shown, Point{at.x + 30, at.y}), f)) << std::hex << PixelAt(shown, Point{at.x + 30, at.y});
    }
    // The window is 750 by 1334 pixels, so up to 10005 of them, one in a hundred, may differ.
    EXPECT_TRUE(testsupport::MatchesRenderReference(shown, r.name, {8, 750 * 1334 / 100}, Refs()));
    // A snapshot of the area round the marker is that area of the window's
    // picture: map, circle and marker.
    const Rect area{std::floor(at.x) - 60, std::floor(at.y) - 60, 120, 120};
    std::shared_ptr<plat::ui::Image> snap = map->takeSnapshot(area);
    ASSERT_NE(snap, nullptr);
    const plat::graphics::Image& b = snap->bitmap();
    ASSERT_EQ(b.width, 240);
    ASSERT_EQ(b.height, 240);
    plat::graphics::Image cut;
    cut.width = 240;
    cut.height = 240;
    for (int y = 0; y < 240; ++y) {
      // Byte offset of row y of the area. With the marker at (187.5, 333.5) the area starts at
      // (127, 273), so row 0 begins at (546 * 750 + 254) * 4. The area must lie inside the window,
      // as nothing here clips it.
      const size_t from = (static_cast<size_t>(area.y() * 2 + y) * shown.width + static_cast<size_t>(area.x() * 2)) * 4;
      cut.rgba.insert(cut.rgba.end(), shown.rgba.begin() + from, shown.rgba.begin() + from + 240 * 4);
    }
    // At most 576 of the 57600 pixels may differ.
    EXPECT_LE(testsupport::CountDifferingPixels(b, cut, 8), 240u * 240 / 100);
  }
}

}  // namespace
}  // namespace user_location_render_test
