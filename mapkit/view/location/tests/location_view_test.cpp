// The user-location records, the tilt every annotation view takes, the
// marker's images and tap, and the accuracy circle's drawing.
#include <cmath>
#include <memory>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/view/location/ZMKUserLocation.h"
#include "mapkit/view/tests/annotation_fixture.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"

namespace location_view_test {

using namespace view_test;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Transform3D;
using plat::ui::TouchPhase;

// Double precision, so the expected angles are exact enough for the 1e-9 tolerance below.
constexpr double kPi = 3.141592653589793;

// Compares the sixteen matrix elements from m11 on and names the index of one that differs.
void ExpectTransformNear(const Transform3D& a, const Transform3D& b) {
  const double* x = &a.m11;
  const double* y = &b.m11;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(x[i], y[i], 1e-9) << "element " << i;
}

// Covers both records, the public one and the annotation, since each sets its own defaults.
TEST(UserLocationRecordTest, NewRecordsAndDisplayDefaults) {
  ZMKUserLocation pub;
  EXPECT_EQ(pub.title(), "我的位置");
  EXPECT_EQ(pub.location(), nullptr);
  EXPECT_EQ(pub.heading(), nullptr);
  EXPECT_FALSE(pub.isUpdating());
  ZMKUserLocationInternal in;
  EXPECT_EQ(in.title(), "我的位置");
  EXPECT_FALSE(in.isUpdating);
  EXPECT_EQ(in.location, nullptr);
  // Without a location the annotation answers (0, 0), so a caller must look at the location to
  // tell this from a real position there.
  EXPECT_EQ(in.coordinate().latitude, 0);
  EXPECT_EQ(in.coordinate().longitude, 0);
  plat::location::Location fix;
  fix.latitude = 39.9;
  fix.longitude = 116.4;
  // The coordinate is computed from the location on each call, so assigning the field is enough to
  // move the annotation.
  in.location = std::make_shared<const plat::location::Location>(fix);
  EXPECT_EQ(in.coordinate().latitude, 39.9);
  EXPECT_EQ(in.coordinate().longitude, 116.4);

  ZMKLocationViewDisplayParam p;
  EXPECT_EQ(p.locationViewOffsetX, 0);
  EXPECT_EQ(p.locationViewOffsetY, 0);
  EXPECT_TRUE(p.isAccuracyCircleShow);
  EXPECT_TRUE(p.isRotateAngleValid);
  EXPECT_EQ(p.locationViewImgName, std::nullopt);
  EXPECT_EQ(p.accuracyCircleFillColor, std::nullopt);
  EXPECT_EQ(p.accuracyCircleStrokeColor, std::nullopt);
}

// Applies the same angles to an annotation view and to the circle, which must end up with the same
// transform. The second row has 0 + 0.0000005, below the limit of 1e-6, and so counts as flat. An
// overlook of -30 turns by +30 degrees about x, as the sign is reversed.
TEST(TiltTest, AnnotationViewsAndTheCircleTiltAlike) {
  struct Case {
    float rotation, overlook;
    Transform3D expected;
  };
  const Case cases[] = {
      {0, 0, Transform3D::Identity()},
      {0, 0.0000005f, Transform3D::Identity()},
      {90, 0, Transform3D::Rotation(-kPi / 2, 0, 0, 1)},
      {0, -30, Transform3D::Rotation(30 * kPi / 180, 1, 0, 0)},
      // The turn about z comes first, then the tilt about x.
      {90, -30, Transform3D::Rotation(-kPi / 2, 0, 0, 1).Concat(Transform3D::Rotation(30 * kPi / 180, 1, 0, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rotation) + ", " + std::to_string(c.overlook));
    auto v = ZMKAnnotationView::initWithAnnotation(nullptr, std::nullopt);
    // Starts from a scale, so the flat rows show that the identity is really written, and the
    // others that the tilt replaces the old transform and is not added to it.
    v->layer().SetTransform(Transform3D::Scale(2, 2, 1));
    // Off beforehand, so the tilted rows prove that update3DView switches interaction on; after a
    // flat update it is expected to be off.
    v->SetUserInteractionEnabled(false);
    v->update3DView(c.rotation, c.overlook);
    ExpectTransformNear(v->layer().transform(), c.expected);
    EXPECT_EQ(v->userInteractionEnabled(), !c.expected.IsIdentity());
    auto circle = SingleCircleView::initWithFrame(Rect{0, 0, 20, 20});
    circle->layer().SetTransform(Transform3D::Scale(2, 2, 1));
    circle->update3DView(c.rotation, c.overlook);
    ExpectTransformNear(circle->layer().transform(), c.expected);
  }
}

// Adds the marker images to the map fixture. They must exist before a marker is created, because a
// new marker loads its image at once.
class LocationViewTest : public AnnotationTest {
 protected:
  void SetUp() override {
    AnnotationTest::SetUp();
    std::string error;
    ASSERT_TRUE(mapview_testing::WriteLocationImages(&error)) << error;
  }
  // The first pixel's colour of the view's image; 0 without one.
  static uint32_t ImageColour(const ZMKAnnotationView& v) {
    if (!v.image()) return 0;
    const auto& b = v.image()->bitmap();
    return b.rgba[0] | (b.rgba[1] << 8) | (b.rgba[2] << 16) | (static_cast<uint32_t>(b.rgba[3]) << 24);
  }
  // The colour the test images were written with, looked up by name; 0 when the name is not in the
  // table.
  static uint32_t Colour(const char* name) {
    for (const auto& l : mapview_testing::kLocationImages)
      if (std::string(l.name) == name) return l.colour;
    return 0;
  }
};

// Creates the marker without a map view, which must still give it the image of mode 0.
TEST_F(LocationViewTest, MarkerStartsEnabledIn3DWithTheNoneImage) {
  auto v = LocationView::initWithAnnotation(nullptr, std::nullopt);
  EXPECT_TRUE(v->isEnabled());
  EXPECT_TRUE(v->enabled3D());
  EXPECT_TRUE(v->canShowCallout());
  EXPECT_EQ(v->retinaScale(), 2);
  EXPECT_EQ(ImageColour(*v), Colour("icon_center_point"));
}

// The rows share one marker and run in order, because mode 5 is judged by what the row before it
// left: no image after mode 2, the follow image after mode 1.
TEST_F(LocationViewTest, ImageFollowsTheMapsTrackingMode) {
  auto map = Shown();
  auto v = LocationView::initWithAnnotation(nullptr, std::nullopt);
  v->setMapView(map);
  struct Case {
    int mode;
    uint32_t colour;  // 0: no image
  };
  const Case cases[] = {
      {1, Colour("kvela_icon_location_fixed")},
      {0, Colour("icon_center_point")},
      {2, 0},
      // Another mode leaves the image of the mode before (none in 2).
      {5, 0},
      {1, Colour("kvela_icon_location_fixed")},
      {5, Colour("kvela_icon_location_fixed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    map->setUserTrackingMode(c.mode);
    ASSERT_EQ(map->userTrackingMode(), c.mode);
    // Called by hand after the mode is set, so the test does not depend on when the map itself
    // would refresh the marker.
    v->updateLocationImageByMode();
    EXPECT_EQ(ImageColour(*v), c.colour);
  }
}

// Touches at x 5 and 55 send the clear notice, and those at x 30 send the select notice, at both
// heights tried. Each row expects one of the two notices and none of the other.
TEST_F(LocationViewTest, TapOutsideTheImageClearsTheBubbleInsideSelects) {
  struct Case {
    Point at;  // in the marker
    bool clears;
  };
  const Case cases[] = {{{5, 30}, true}, {{30, 30}, false}, {{55, 30}, true}, {{30, 12}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    auto v = LocationView::initWithAnnotation(nullptr, std::nullopt);
    // A 20-point picture (40 pixels) on the 2x screen in a 60-point view.
    v->setImage(plat::ui::Image::WithContentsOfFile(*ZMKBundleImage("icon_center_point")));
    ASSERT_EQ(v->image()->bitmap().width, 40);
    // The 60-point frame is wider than the 20-point picture, which leaves room in the view to tap
    // beside the image.
    v->SetFrame(Rect{100, 100, 60, 60});
    window->AddSubview(v);
    // Created anew for each row, so the counts do not add up over the rows.
    KitNotes notes;
    // Touches are sent in window coordinates: the marker sits at (100, 100), so a tap at (5, 30)
    // in it goes to (105, 130).
    const Point w{100 + c.at.x, 100 + c.at.y};
    window->SendTouches({{0, TouchPhase::kBegan, w}});
    window->SendTouches({{0, TouchPhase::kEnded, w}});
    // Lets queued work finish before the notices are counted.
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(notes.Count(kZMKNotificationClearPaopao), c.clears ? 1 : 0);
    EXPECT_EQ(notes.Count(kZMKNotificationSelectAnnotationView), c.clears ? 0 : 1);
    EXPECT_FALSE(v->singleTap());
    // Takes the marker out, so it cannot catch the touches meant for the next one at the same
    // place.
    v->RemoveFromSuperview();
  }
}

// The tap at (130, 130) is the middle of the marker, so a missing notice comes from the disabled
// state and not from the position.
TEST_F(LocationViewTest, DisabledMarkerIgnoresTaps) {
  auto v = LocationView::initWithAnnotation(nullptr, std::nullopt);
  v->SetFrame(Rect{100, 100, 60, 60});
  v->setEnabled(false);
  window->AddSubview(v);
  KitNotes notes;
  window->SendTouches({{0, TouchPhase::kBegan, {130, 130}}});
  window->SendTouches({{0, TouchPhase::kEnded, {130, 130}}});
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(notes.seen.empty());
}

// The circle drawn alone into a bitmap at scale 1.
std::unique_ptr<plat::ui::Bitmap> DrawCircle(SingleCircleView& v) {
  auto b = plat::ui::Bitmap::Create(static_cast<int>(v.frame().width()), static_cast<int>(v.frame().height()), 1);
  plat::ui::GraphicsContext ctx(*b);
  v.DrawRect(ctx, v.bounds());
  return b;
}

// Compares the four channels in steps of 0 to 255; the tolerance allows for rounding and blending.
void ExpectPixel(const plat::ui::Bitmap& b, int x, int y, const plat::ui::Color& c, int tolerance = 3) {
  const auto p = b.Pixel(x, y);
  EXPECT_NEAR(p[0], c.R8(), tolerance) << x << "," << y;
  EXPECT_NEAR(p[1], c.G8(), tolerance) << x << "," << y;
  EXPECT_NEAR(p[2], c.B8(), tolerance) << x << "," << y;
  EXPECT_NEAR(p[3], c.A8(), tolerance) << x << "," << y;
}

// In a 40-point view the inset ellipse runs from 2 to 38, and its outline, 1.6 wide, covers x from
// 1.2 to 2.8. Pixel 2 therefore shows the outline, while pixel 0 stays empty.
TEST(AccuracyCircleTest, DefaultColoursInsetByTwoPoints) {
  auto v = SingleCircleView::initWithFrame(Rect{0, 0, 40, 40});
  EXPECT_EQ(v->backgroundColor(), plat::ui::Color::Clear());
  auto b = DrawCircle(*v);
  ExpectPixel(*b, 20, 20, SingleCircleView::kDefaultFill);
  // The outline runs 1.6 wide on the inset ellipse (x = 2).
  EXPECT_GT(b->Pixel(2, 20)[3], SingleCircleView::kDefaultFill.A8() + 40);
  EXPECT_NEAR(b->Pixel(2, 20)[2], SingleCircleView::kDefaultStroke.B8(), 12);
  EXPECT_EQ(b->Pixel(0, 20)[3], 0);
}

TEST(AccuracyCircleTest, FourPointsWideIsDrawnWithoutInset) {
  auto v = SingleCircleView::initWithFrame(Rect{0, 0, 4, 4});
  auto b = DrawCircle(*v);
  // Inset by 2 on every side nothing would be left to draw.
  EXPECT_GT(b->Pixel(0, 2)[3], 0);
  EXPECT_GT(b->Pixel(2, 2)[3], 0);
}

// Sets one colour at a time, to show that fill and outline fall back to their defaults
// independently.
TEST(AccuracyCircleTest, FillColourWithTheDefaultOutline) {
  auto v = SingleCircleView::initWithFrame(Rect{0, 0, 40, 40});
  v->setFillColor(plat::ui::Color::Red());
  auto b = DrawCircle(*v);
  ExpectPixel(*b, 20, 20, plat::ui::Color::Red());
  // The outline keeps its default colour (over the red fill on one side).
  const auto edge = b->Pixel(20, 2);
  // (Blue-heavy, where the red fill has no blue at all.)
  EXPECT_GT(edge[2], 150);
  // The view keeps its red fill. The new outline must reach the next drawing and replace the
  // default, whose blue of about 219 would break the limit of 40.
  v->setStrokeColor(plat::ui::Color::Green());
  auto g = DrawCircle(*v);
  EXPECT_GT(g->Pixel(20, 2)[1], 200);
  EXPECT_LT(g->Pixel(20, 2)[2], 40);
}

}  // namespace location_view_test
