// The map view's user position (following plat::location), its pan and
// pinch gestures, and rendering into an image context.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_context.h"
#include "platform/ui/map_view.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace mapview_user_test {

using namespace plat::ui;
namespace loc = plat::location;

struct Changes : MapViewDelegate {
  void RegionDidChange(MapView& map, bool animated) override { seen.push_back({map.region(), animated}); }
  std::vector<std::pair<CoordinateRegion, bool>> seen;
};

class MapViewUser : public ::testing::Test {
 protected:
  MapViewUser() {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    map = View::Make<MapView>(Rect(0, 0, 320, 200));
    map->SetDelegate(changes);
    window->AddSubview(map);
    loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  }
  static loc::Location At(double lat, double lon) {
    loc::Location l;
    l.latitude = lat;
    l.longitude = lon;
    return l;
  }
  testsupport::VirtualTime time;
  std::shared_ptr<Window> window;
  std::shared_ptr<MapView> map;
  std::shared_ptr<Changes> changes = std::make_shared<Changes>();
};

TEST_F(MapViewUser, FollowsFixesWhileShownAndTellsNewAndOld) {
  std::vector<std::pair<std::optional<double>, std::optional<double>>> told;  // latitudes
  auto lat = [](const std::optional<loc::Location>& l) { return l ? std::optional<double>(l->latitude) : std::nullopt; };
  const int token = map->AddUserLocationObserver([&](const auto& now, const auto& old) {
    told.push_back({lat(now), lat(old)});
  });
  loc::DeliverLocation(At(1, 2));  // not shown yet
  EXPECT_FALSE(map->userLocation());
  map->SetShowsUserLocation(true);
  loc::DeliverLocation(At(1, 2));
  loc::DeliverLocations({At(3, 4), At(5, 6)});
  ASSERT_TRUE(map->userLocation());
  EXPECT_EQ(map->userLocation()->longitude, 6);
  using T = std::pair<std::optional<double>, std::optional<double>>;
  EXPECT_EQ(told, (std::vector<T>{{1, std::nullopt}, {3, 1}, {5, 3}}));
  // Hiding it drops the position; later fixes do not reach the map.
  map->SetShowsUserLocation(false);
  EXPECT_FALSE(map->userLocation());
  loc::DeliverLocation(At(7, 8));
  EXPECT_FALSE(map->userLocation());
  map->RemoveUserLocationObserver(token);
  map->SetShowsUserLocation(true);
  loc::DeliverLocation(At(9, 9));
  EXPECT_EQ(told.size(), 4u);  // the hiding was the last one told
  EXPECT_TRUE(changes->seen.empty());  // the region is not moved by the position
}

TEST_F(MapViewUser, FixesFromAnotherThreadArriveOnTheMainQueue) {
  map->SetShowsUserLocation(true);
  std::thread feeder([] { loc::DeliverLocation(At(10, 20)); });
  feeder.join();
  EXPECT_TRUE(testsupport::Eventually([&] { return map->userLocation().has_value(); }));
  EXPECT_EQ(map->userLocation()->latitude, 10);
}

TEST_F(MapViewUser, DragsAndPinchesMoveTheRegionAndTellOnceEach) {
  ASSERT_TRUE(map->SetRegion({{40, 116}, {0.02, 0.04}}, true));
  ASSERT_EQ(changes->seen.size(), 1u);
  EXPECT_TRUE(changes->seen[0].second);
  // 80 points right and 50 down on a 320 x 200 map: the centre goes west by
  // a quarter of the span and north by a quarter.
  InjectDrag(*window, {100, 100}, {180, 150});
  ASSERT_EQ(changes->seen.size(), 2u);
  EXPECT_FALSE(changes->seen[1].second);
  EXPECT_NEAR(map->centerCoordinate().longitude, 116 - 0.01, 1e-9);
  EXPECT_NEAR(map->centerCoordinate().latitude, 40 + 0.005, 1e-9);
  // Fingers spreading to twice the distance halve the span.
  InjectPinch(*window, {160, 100}, 60, 120);
  ASSERT_EQ(changes->seen.size(), 3u);
  EXPECT_NEAR(map->region().span.latitudeDelta, 0.01, 1e-9);
  EXPECT_NEAR(map->region().span.longitudeDelta, 0.02, 1e-9);
  // A tap moves nothing and tells nothing.
  InjectTap(*window, {100, 100});
  EXPECT_EQ(changes->seen.size(), 3u);
}

TEST_F(MapViewUser, RegionsAreKeptAsSet) {
  // A span that does not match the view's shape stays as given.
  ASSERT_TRUE(map->SetRegion({{10, 20}, {0.01, 0.05}}, false));
  EXPECT_EQ(map->region(), (CoordinateRegion{{10, 20}, {0.01, 0.05}}));
  EXPECT_FALSE(changes->seen.back().second);
}

TEST_F(MapViewUser, RendersIntoAnImageContextWithTheUserDot) {
  ASSERT_TRUE(map->SetRegion({{0, 0}, {1, 1}}, false));
  map->SetShowsUserLocation(true);
  loc::DeliverLocation(At(0.25, -0.25));  // a quarter up and left of the centre
  ASSERT_TRUE(BeginImageContextWithOptions(map->frame().size, false, 1));
  map->layer().ownerView()->RenderInContext(*GetCurrentContext());
  auto image = GetImageFromCurrentImageContext();
  EndImageContext();
  ASSERT_NE(image, nullptr);
  const auto& b = image->bitmap();
  ASSERT_EQ(b.width, 320);
  ASSERT_EQ(b.height, 200);
  auto px = [&](int x, int y) { return &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4]; };
  const uint8_t* dot = px(80, 50);
  EXPECT_LT(dot[0], 100);
  EXPECT_GT(dot[2], 200);
  const uint8_t* ground = px(40, 180);
  EXPECT_GT(ground[0], 200);
  EXPECT_EQ(ground[3], 255);
}

}  // namespace mapview_user_test
