/*
 * Checks the map view's region handling, coordinate conversion, annotation views and drawing, then
 * layer masks and shape layers, by reading properties or snapshot pixels. The map asks its
 * delegate for a view per annotation, and the delegate tries the map's reuse pool before making a
 * pin, so a removed annotation's view can come back for a later one. Positions depend on the
 * region, which is why tests set it before comparing points, frames or pixels. Pixel checks scale
 * points by the snapshot's scale before indexing its RGBA bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ui/map_view.h"
#include "platform/ui/shape_layer.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace mapview_test {

using namespace plat::ui;

struct Place : Annotation {
  Place(double lat, double lon, std::string t, std::optional<std::string> s = std::nullopt)
      : c{lat, lon}, t(std::move(t)), s(std::move(s)) {}
  Coordinate2D coordinate() const override { return c; }
  std::optional<std::string> title() const override { return t; }
  std::optional<std::string> subtitle() const override { return s; }
  Coordinate2D c;
  std::string t;
  std::optional<std::string> s;
};

// Hands out purple pins and counts what the map asks for. A view taken from the pool is returned
// as it is, so its colour and callout setting carry over from its first use, and the map is
// expected to attach the new annotation.
struct Pins : MapViewDelegate {
  AnnotationViewPtr ViewForAnnotation(MapView& map, const AnnotationPtr& a) override {
    ++asked;
    auto view = map.DequeueReusableAnnotationView("pin");
    if (view) {
      ++reused;
      return view;
    }
    auto pin = View::Make<PinAnnotationView>(a, "pin");
    pin->SetPinColor(PinAnnotationColor::kPurple);
    pin->SetCanShowCallout(true);
    return pin;
  }
  void RegionDidChange(MapView&, bool animated) override { changes.push_back(animated); }
  void DidSelectAnnotationView(MapView&, const AnnotationViewPtr&) override { ++selected; }
  int asked = 0, reused = 0, selected = 0;
  std::vector<bool> changes;
};

class MapViewTest : public ::testing::Test {
 protected:
  // The member initializer of pins has already run when this body starts, so the delegate exists
  // although it is declared last.
  MapViewTest() {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    map = View::Make<MapView>(Rect(0, 0, 320, 480));
    map->SetDelegate(pins);
    window->AddSubview(map);
  }
  testsupport::VirtualTime time;
  std::shared_ptr<Window> window;
  std::shared_ptr<MapView> map;
  std::shared_ptr<Pins> pins = std::make_shared<Pins>();
};

TEST_F(MapViewTest, RegionsAreKeptAsSetAndBadOnesRefused) {
  EXPECT_FALSE(map->lastRegionChangeAnimated());
  const CoordinateRegion r{{31.23, 121.47}, {0.01, 0.02}};
  EXPECT_TRUE(map->SetRegion(r, false));
  EXPECT_EQ(map->region(), r);
  EXPECT_EQ(map->lastRegionChangeAnimated(), false);
  // The limits themselves are valid: latitude 90 and longitude -180 are accepted.
  EXPECT_TRUE(map->SetCenterCoordinate({90, -180}, true));
  EXPECT_EQ(map->region().center, (Coordinate2D{90, -180}));
  EXPECT_EQ(map->lastRegionChangeAnimated(), true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In order: latitude past 90, longitude below -180, a NaN centre, a zero span and a negative
  // span.
  for (const CoordinateRegion& bad : {CoordinateRegion{{90.0001, 0}, {1, 1}}, CoordinateRegion{{0, -180.5}, {1, 1}},
                                      CoordinateRegion{{nan, 0}, {1, 1}}, CoordinateRegion{{0, 0}, {0, 1}},
                                      CoordinateRegion{{0, 0}, {1, -1}}}) {
    EXPECT_FALSE(map->SetRegion(bad, false));
  }
  // Refused regions neither count as changes nor reach the delegate, leaving the two accepted
  // calls.
  EXPECT_EQ(map->regionChangeCount(), 2);
  EXPECT_EQ(pins->changes, (std::vector<bool>{false, true}));

  // Coordinates map linearly onto the bounds.
  map->SetRegion({{10, 20}, {2, 4}}, false);
  // A 2 by 4 degree span over 480 by 320 points gives 240 points per degree of latitude and 80 per
  // degree of longitude. Latitude grows upwards, so (11, 22) lies at x = 160 + 160 and y = 240 -
  // 240.
  EXPECT_EQ(map->ConvertCoordinateToPoint({10, 20}), (Point{160, 240}));
  EXPECT_EQ(map->ConvertCoordinateToPoint({11, 22}), (Point{320, 0}));
  // The inverse: 80 points left of centre is one degree, giving 19, and 120 points below it is
  // half a degree, giving 9.5.
  const Coordinate2D back = map->ConvertPointToCoordinate({80, 360});
  EXPECT_DOUBLE_EQ(back.latitude, 9.5);
  EXPECT_DOUBLE_EQ(back.longitude, 19);
}

TEST_F(MapViewTest, AnnotationViewsSelectionCalloutsAndReuse) {
  map->SetRegion({{10, 20}, {2, 4}}, false);
  auto a = std::make_shared<Place>(10, 20, "人民广场", "People's Square");
  map->AddAnnotation(a);
  auto view = std::dynamic_pointer_cast<PinAnnotationView>(map->ViewForAnnotation(a));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->pinColor(), PinAnnotationColor::kPurple);
  // Frames are read next, so pending layout has to be done first.
  map->LayoutIfNeeded();
  // The pin's foot stands on the coordinate.
  EXPECT_EQ(view->frame().MidX(), 160);
  EXPECT_EQ(view->frame().MaxY(), 240);

  EXPECT_FALSE(map->calloutView());
  map->SelectAnnotation(a, true);
  EXPECT_EQ(map->lastSelectionAnimated(), true);
  EXPECT_TRUE(view->selected());
  ASSERT_TRUE(map->calloutView());
  EXPECT_EQ(map->calloutView()->superview(), map.get());
  EXPECT_EQ(map->calloutView()->titleLabel()->text(), "人民广场");
  EXPECT_EQ(map->calloutView()->subtitleLabel()->text(), "People's Square");
  EXPECT_LE(map->calloutView()->frame().MaxY(), view->frame().MinY());
  EXPECT_EQ(pins->selected, 1);

  map->DeselectAnnotation(a, false);
  EXPECT_FALSE(view->selected());
  // Deselecting takes the callout out of the view tree, but the map still returns the object, so
  // its superview tells whether it is showing.
  EXPECT_EQ(map->calloutView()->superview(), nullptr);

  // Removed annotations leave their views for reuse.
  map->RemoveAnnotation(a);
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_EQ(view->superview(), nullptr);
  auto b = std::make_shared<Place>(11, 21, "b");
  map->AddAnnotation(b);
  // This is the very object that served the removed annotation, now carrying the new one.
  EXPECT_EQ(map->ViewForAnnotation(b), view);
  EXPECT_EQ(view->annotation(), b);
  EXPECT_EQ(pins->reused, 1);
  // Without a delegate view the map shows its own red pin without a callout.
  map->SetDelegate({});
  auto c = std::make_shared<Place>(9, 19, "c");
  map->AddAnnotation(c);
  auto own = std::dynamic_pointer_cast<PinAnnotationView>(map->ViewForAnnotation(c));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->pinColor(), PinAnnotationColor::kRed);
  map->SelectAnnotation(c, false);
  EXPECT_FALSE(map->calloutView()->superview());
}

TEST_F(MapViewTest, DrawnAsGroundWithAGraticuleAndPins) {
  // Four degrees each way give 80 points per degree across and 120 per degree down.
  map->SetRegion({{0, 0}, {4, 4}}, false);
  auto a = std::make_shared<Place>(0, 0, "centre");
  map->AddAnnotation(a);
  auto image = map->Snapshot();
  ASSERT_TRUE(image);
  const auto& b = image->bitmap();
  const double k = image->scale();
  auto px = [&](double x, double y) {
    // Pixels are stored row by row, four bytes each, so the offset is (row * width + column) * 4,
    // with row and column scaled from points.
    const size_t i = (static_cast<size_t>(y * k) * b.width + static_cast<size_t>(x * k)) * 4;
    return std::vector<int>{b.rgba[i], b.rgba[i + 1], b.rgba[i + 2]};
  };
  EXPECT_EQ(px(40, 40), (std::vector<int>{241, 238, 230}));  // the ground
  // At 80 points per degree, x = 80 is longitude -1 and lies on a line, while x = 40 is -1.5 and
  // lies between two.
  EXPECT_NE(px(80, 40), px(40, 40));                          // a meridian at -2 + 1 degree steps
  // The pin's foot is at y = 240, so its top is kHeight above that; the sample is 6 points below
  // the top.
  const auto head = px(160, 240 - PinAnnotationView::kHeight + 6);
  EXPECT_GT(head[0], 150);  // the red pin's head
  EXPECT_LT(head[1], 100);
}

TEST(ShapeLayerMask, MasksAViewToItsPath) {
  testsupport::VirtualTime time;
  auto view = View::Create(Rect(0, 0, 40, 20));
  view->SetBackgroundColor(Color::RGB255(0, 0, 0));
  auto child = View::Create(Rect(0, 0, 40, 20));
  child->SetBackgroundColor(Color::RGB255(200, 0, 0));
  view->AddSubview(child);
  auto mask = ShapeLayer::Create();
  mask->SetFrame(Rect(0, 0, 40, 20));
  // Only the two bottom corners are rounded, with radius 8, so the upper corners act as a control
  // for the lower ones.
  mask->SetPath(Path::Rounded(Rect(0, 0, 40, 20), 8, kCornerBottomLeft | kCornerBottomRight));
  view->layer().SetMask(mask);
  auto image = view->Snapshot();
  ASSERT_TRUE(image);
  const auto& b = image->bitmap();
  const int k = static_cast<int>(image->scale());
  // Byte 3 of a pixel is its alpha, which is 0 where the mask cut the view away.
  auto alpha = [&](int x, int y) { return b.rgba[(static_cast<size_t>(y * k) * b.width + x * k) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 255);    // upper corners stay
  EXPECT_EQ(alpha(39, 0), 255);
  EXPECT_EQ(alpha(0, 19), 0);     // lower corners cut, subviews too
  EXPECT_EQ(alpha(39, 19), 0);
  EXPECT_EQ(alpha(20, 19), 255);
  // The red value 200 comes from the child, showing that subviews are drawn inside the mask.
  EXPECT_EQ(b.rgba[(static_cast<size_t>(10 * k) * b.width + 20 * k) * 4], 200);

  // A plain layer masks with its frame; an empty path hides everything.
  auto frameMask = Layer::Create();
  // The mask covers x from 10 to 20, so the sample at 5 vanishes and the one at 15 stays.
  frameMask->SetFrame(Rect(10, 0, 10, 20));
  view->layer().SetMask(frameMask);
  image = view->Snapshot();
  EXPECT_EQ(image->bitmap().rgba[(static_cast<size_t>(5 * k) * image->bitmap().width + 5 * k) * 4 + 3], 0);
  EXPECT_EQ(image->bitmap().rgba[(static_cast<size_t>(5 * k) * image->bitmap().width + 15 * k) * 4 + 3], 255);
  view->layer().SetMask(ShapeLayer::Create());
  image = view->Snapshot();
  EXPECT_EQ(image->bitmap().rgba[(static_cast<size_t>(5 * k) * image->bitmap().width + 15 * k) * 4 + 3], 0);

  // As a sublayer a shape layer fills its path.
  view->layer().SetMask(nullptr);
  child->RemoveFromSuperview();
  auto dot = ShapeLayer::Create();
  dot->SetFrame(Rect(20, 0, 20, 20));
  // The path is in the layer's own coordinates. With the frame starting at x = 20, the circle's
  // centre (10, 10) appears at (30, 10), where the blue byte is read.
  dot->SetPath(Path::Ellipse(Rect(0, 0, 20, 20)));
  dot->SetFillColor(Color::RGB255(0, 0, 255));
  view->layer().AddSublayer(dot);
  image = view->Snapshot();
  EXPECT_EQ(image->bitmap().rgba[(static_cast<size_t>(10 * k) * image->bitmap().width + 30 * k) * 4 + 2], 255);
}

}  // namespace mapview_test
