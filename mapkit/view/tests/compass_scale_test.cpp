/*
 * Checks two overlays of the map surface, the compass and the scale bar. The tests write the
 * rotation, tilt or level into the recording control's status, draw, and read the resulting views,
 * layers and logged calls. The compass fades by a timed animation, so its tests move a test clock
 * and then let the queue run. The bar gets its metres per point either from the surface or from a
 * subclass that returns a set value.
 */
#include <cmath>

#include "mapkit/view/Compass.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/tests/surface_fixture.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/ui/font.h"
#include "platform/ui/text.h"
#include "testing/mapview/bundle_images.h"

namespace view_test {
namespace {

// Adds a shown compass to the surface and counts the click notices in posted, which runs on
// through a whole test.
class CompassTest : public SurfaceTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, since the window and the surface used below come from it.
    SurfaceTest::SetUp();
    std::string error;
    // The pictures are written before the compass is made, as the first test expects the needle to
    // have its image from the start.
    ASSERT_TRUE(mapview_testing::WriteCompassImages(&error)) << error;
    window->AddSubview(surface);
    compass = CompassOverlay::Create(surface);
    compass->show(true);
    surface->addOverLay(compass);
    clicks = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().AddObserver(
        kZMKNotificationClickCompass, nullptr, [this](const plat::foundation::Notification&) { ++posted; });
  }
  // The observer captures this, so it has to go before the test object does; a later notice would
  // otherwise reach a dead object.
  void TearDown() override {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(clicks);
    SurfaceTest::TearDown();
  }
  // Writes the angles straight into the control's status, past the controller, so no SetMapStatus
  // call is logged and the draw sees exactly these values.
  void Turn(double rotation, double overlook) {
    control->status.fRotation = static_cast<float>(rotation);
    control->status.fOverlooking = static_cast<float>(overlook);
    compass->draw();
  }
  // Moves the clock and then queues a marker behind the work that has come due. Once the marker
  // has run, that work has had its turn.
  void Wait(int ms) {
    time.Advance(ms);
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    EXPECT_TRUE(testsupport::Eventually([&] { return marker; }));
  }
  std::shared_ptr<CompassOverlay> compass;
  plat::foundation::NotificationCenter::Token clicks = 0;
  int posted = 0;
};

TEST_F(CompassTest, BuiltInTheTouchViewWithTheBundleImages) {
  const auto& view = compass->compass();
  EXPECT_EQ(view->superview(), surface->tapDectectView().get());
  EXPECT_EQ(view->frame(), (plat::ui::Rect{10, 10, 39, 39}));
  ASSERT_NE(view->needle()->image(), nullptr);
  // The needle is centred in the 39-point square: (39 - 10) / 2 = 14.5 and (39 - 20) / 2 = 9.5.
  // The background of 30 starts at 4.5 in the same way.
  EXPECT_EQ(view->needle()->frame(), (plat::ui::Rect{14.5, 9.5, 10, 20}));
  EXPECT_EQ(view->background()->frame(), (plat::ui::Rect{4.5, 4.5, 30, 30}));
  // The last subview is drawn on top, so the needle must come after the background or be covered
  // by it.
  EXPECT_EQ(view->subviews().back(), view->needle());
  // A new compass is in place but transparent and takes no touches, so the map below it stays
  // usable.
  EXPECT_EQ(view->needle()->layer().opacity(), 0);
  EXPECT_FALSE(view->userInteractionEnabled());
  compass->setCompassPosition(plat::ui::Point{20, 30});
  EXPECT_EQ(compass->getCompassPosition(), (plat::ui::Point{20, 30}));
  EXPECT_EQ(compass->getCompassSize(), (plat::ui::Size{39, 39}));
  // A nil image keeps both.
  auto needle = view->needle()->image();
  compass->setCompassImage(nullptr);
  EXPECT_EQ(view->needle()->image(), needle);
  EXPECT_FALSE(view->background()->hidden());
}

TEST_F(CompassTest, ShowsWhenTurnedAndFadesWhenFlat) {
  const auto& view = compass->compass();
  // Angles this close to zero count as flat, so rounding left over from a turn does not bring up
  // the compass.
  Turn(4e-7, 5e-7);
  EXPECT_EQ(view->needle()->layer().opacity(), 0);
  EXPECT_TRUE(view->layer().AnimationKeys().empty()) << "no fade when transparent";

  Turn(30, -20);
  EXPECT_EQ(view->needle()->layer().opacity(), 1);
  EXPECT_EQ(view->background()->layer().opacity(), 1);
  EXPECT_TRUE(view->userInteractionEnabled());
  // Both angles change sign: the tilt of -20 turns by 20 about x, then the rotation of 30 by -30
  // about z. The order matters, as turns about different axes do not give the same result when
  // swapped.
  const plat::ui::Transform3D want = plat::ui::Transform3D::Rotation(20 * M_PI / 180, 1, 0, 0)
                                         .Concat(plat::ui::Transform3D::Rotation(-30 * M_PI / 180, 0, 0, 1));
  EXPECT_EQ(view->needle()->layer().transform(), want);
  EXPECT_FALSE(view->needle()->layer().transform().IsAffine()) << "the tilt is kept as set";

  Turn(0, 0);
  EXPECT_TRUE(view->needle()->layer().transform().IsIdentity());
  const plat::ui::LayerAnimation* fade = view->layer().AnimationForKey("hidecompass");
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration, 1.0);
  EXPECT_FALSE(fade->autoreverses);
  // The needle's own opacity is 0 at once, while the fade runs on the layer of the whole view for
  // a second.
  EXPECT_EQ(view->needle()->layer().opacity(), 0);
  EXPECT_TRUE(view->userInteractionEnabled()) << "until the fade ends";
  // Just past the fade's length of one second, so that its end has been handled.
  Wait(1100);
  EXPECT_FALSE(view->userInteractionEnabled());
}

TEST_F(CompassTest, TapsOnAVisibleCompassOnly) {
  // Hidden: the touch goes to the map's touch view.
  window->SendTouches({{0, plat::ui::TouchPhase::kBegan, plat::ui::Point{29, 29}}});
  // (29, 29) lies within the compass, which covers 10 to 49 both ways, so the place is right and
  // only its hidden state keeps the notice from being posted.
  window->SendTouches({{0, plat::ui::TouchPhase::kEnded, plat::ui::Point{29, 29}}});
  EXPECT_EQ(posted, 0);
  // Keeps this tap and the next one a second apart.
  Wait(1000);

  Turn(30, -20);
  log.clear();
  window->SendTouches({{0, plat::ui::TouchPhase::kBegan, plat::ui::Point{29, 29}}});
  window->SendTouches({{0, plat::ui::TouchPhase::kEnded, plat::ui::Point{29, 29}}});
  EXPECT_EQ(posted, 1);
  // The lift goes on along the responder chain to the touch view.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "animationStatus 11");
  // The touch down was kept by the compass; the touch view sees no start for this touch.
  EXPECT_EQ(std::count(log.begin(), log.end(), "began"), 0);
  // With no delegate to answer, the compass itself turns the map back to north and flat.
  ASSERT_FALSE(control->CallsStartingWith("SetMapStatus").empty());
  EXPECT_EQ(control->status.fRotation, 0);
  EXPECT_EQ(control->status.fOverlooking, 0);

  // An owner that answers onClickCompass: only the notification.
  class Owner : public BaseOverlayDelegate {
    bool respondsTo(const std::string& s) const override { return s == "onClickCompass"; }
  };
  auto owner = std::make_shared<Owner>();
  compass->setDelegate(owner);
  // The tap above has set both angles to 0, so the map is turned again to make a second reset
  // visible.
  Turn(30, -20);
  log.clear();
  control->calls.clear();
  // Calls the handler directly, so the log stays free of the touch view's own entries.
  compass->compass()->onClickCompass();
  EXPECT_EQ(posted, 2);
  EXPECT_TRUE(log.empty());
  // The notice still goes out, but the reset is left to an owner that says it responds.
  EXPECT_TRUE(control->CallsStartingWith("SetMapStatus").empty());
}

using ScaleBarTest = SurfaceTest;

// Index 1 is the coarsest step and 22 the finest. 0 and 23 lie outside the table and give zero and
// empty text, not a neighbouring step.
TEST_F(ScaleBarTest, StepsAndWidthsTables) {
  struct Row {
    int i, metres;
    const char* text;
    int width;
  } rows[] = {{0, 0, "", 0}, {1, 10000000, "10000公里", 107}, {16, 200, "200米", 67}, {22, 2, "2米", 67},
              {23, 0, "", 0}, {14, 1000, "1公里", 83}, {9, 25000, "25公里", 65}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.i);
    EXPECT_EQ(BaseMapScaleView::getScaleDistance(r.i), r.metres);
    EXPECT_EQ(BaseMapScaleView::getScaleText(r.i), r.text);
    EXPECT_EQ(BaseMapScaleView::getScaleImageWidth(r.i), r.width);
  }
}

// A bar whose metres per point are set by the test (the recording control's
// plane ties them to the level).
class FixedScaleBar : public BaseMapScaleView {
 public:
  using BaseMapScaleView::BaseMapScaleView;
  // Reports success for zero and NaN as well, so that such values reach the bar's own checks.
  bool GetScaleData(double* out) override {
    *out = metres;
    return true;
  }
  double metres = 0;
};

TEST_F(ScaleBarTest, MetresPerPointAtTheCentre) {
  auto bar = BaseMapScaleView::Create(plat::ui::Rect{10, 400, 20, 20}, surface);
  double m = 0;
  ASSERT_TRUE(bar->GetScaleData(&m));
  const ZMPoint a = surface->scrPtToGeoPoint(CGPoint{160, 240});
  const ZMPoint b = surface->scrPtToGeoPoint(CGPoint{210, 240});
  // The two screen points are 50 apart on one row, so the ground distance between them over 50 is
  // the metres per point.
  EXPECT_DOUBLE_EQ(m, _zenmo_vi::GetDistanceByMC(a.x, a.y, b.x, b.y) / 50);
  EXPECT_GT(m, 0);
}

// The length is the step's metres over the metres per point: 1000 / 8 = 125, 500 / 4 = 125 and
// 1000 / 1000 = 1. The value 1e-320 is above zero, so it is not the zero case, but 500 / 1e-320 is
// beyond the range of a double and becomes infinite, for which 30 stands in.
TEST_F(ScaleBarTest, BarLengthsAndLabels) {
  struct Row {
    const char* name;
    double level, metres;
    plat::ui::Rect start;
    double length;  // < 0: the state is kept
    std::string text;
    // -1 marks the row where the label decides the width. That depends on the font, so the row
    // just asks for more than the bar's length.
    double viewWidth;
  } rows[] = {
      {"14.7 at 8 m", 14.7, 8, {10, 400, 20, 20}, 125, "1公里", 125},
      {"14.2 at 4 m", 14.2, 4, {10, 400, 20, 20}, 125, "500米", 125},
      {"a label wider than the bar", 14.0, 1000, {10, 400, 20, 20}, 1, "1公里", -1},
      {"zero metres keep the state", 14.7, 0, {10, 400, 20, 20}, -1, "", 20},
      {"an infinite length becomes 30", 14.7, 1e-320, {10, 400, 20, 20}, 30, "500米", 30},
      {"NaN metres keep the state", 14.7, std::nan(""), {10, 400, 20, 20}, -1, "", 20},
      {"beyond the steps", 23.5, 8, {10, 400, 20, 20}, 0, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    control->status.fLevel = static_cast<float>(r.level);
    auto bar = plat::ui::View::Make<FixedScaleBar>(r.start);
    // The metres go in before initWithMapView, which already works out the bar; set later they
    // would miss the results checked here.
    bar->metres = r.metres;
    bar->initWithMapView(surface);
    // Unusable metres must leave the bar as it was made, with no text and both frames at the
    // start.
    if (r.length < 0) {
      EXPECT_EQ(bar->scaleText(), "");
      EXPECT_EQ(bar->frame(), r.start);
      EXPECT_EQ(bar->scaleFrame(), r.start);
    } else {
      EXPECT_NEAR(bar->scaleFrame().width(), r.length, 1e-9);
      EXPECT_EQ(bar->scaleFrame().origin, r.start.origin);
      EXPECT_EQ(bar->scaleFrame().height(), r.start.height());
      EXPECT_EQ(bar->scaleText(), r.text);
      // The label is measured in the 9-point font, and the view is as wide as the wider of label
      // and bar. The bar's own frame does not grow with the label.
      const double label = plat::ui::SizeWithFont(r.text, plat::ui::Font::SystemFont(9)).width;
      EXPECT_EQ(bar->frame().width(), std::max(label, r.length));
      if (r.viewWidth >= 0) {
        EXPECT_EQ(bar->frame().width(), r.viewWidth);
      } else {
        EXPECT_GT(bar->frame().width(), r.length) << "the label widens the view only";
      }
    }
    // Takes this row's overlay off the surface, so that the next row starts without it.
    surface->removeOverLay(bar->scaleLay().get());
  }
}

// A bar that has its width is worked out again when the level changes, not when the metres alone
// do.
TEST_F(ScaleBarTest, TheSameLevelDoesNothingOnceWide) {
  control->status.fLevel = 14.7f;
  auto bar = plat::ui::View::Make<FixedScaleBar>(plat::ui::Rect{10, 400, 20, 20});
  bar->metres = 8;
  bar->initWithMapView(surface);
  ASSERT_EQ(bar->scaleText(), "1公里");
  // A new value at the old level: had the draw used it, 1000 / 4 would give 250 points.
  bar->metres = 4;
  surface->drawFrameBody();  // draws the overlay: same level, 125 wide
  EXPECT_EQ(bar->scaleText(), "1公里");
  control->status.fLevel = 14.2f;
  surface->drawFrameBody();
  EXPECT_EQ(bar->scaleText(), "500米");
  // Level and metres both change while the bar is hidden, so the old text shows that the draw left
  // it out altogether.
  bar->setMapScaleShow(false);
  control->status.fLevel = 14.7f;
  bar->metres = 8;
  surface->drawFrameBody();
  EXPECT_EQ(bar->scaleText(), "500米") << "hidden: not drawn";
}

TEST_F(ScaleBarTest, LeavingRemovesItsOverlay) {
  auto bar = BaseMapScaleView::Create(plat::ui::Rect{10, 400, 20, 20}, surface);
  ASSERT_EQ(surface->overLayList().size(), 1u);
  EXPECT_EQ(surface->overLayList()[0].get(), bar->scaleLay().get());
  // Gives up the test's reference. If the surface or the overlay kept the bar alive, the list
  // would not become empty here.
  bar.reset();
  EXPECT_TRUE(surface->overLayList().empty());
}

}  // namespace
}  // namespace view_test
