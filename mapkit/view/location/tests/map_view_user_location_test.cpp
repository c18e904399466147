// The map view's user location on the recording map control: placing the
// marker and the accuracy circle, the tracking modes, headings, showing and
// hiding, appearance and the display settings.
#include <cmath>
#include <memory>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/view/tests/annotation_fixture.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

namespace map_view_user_location_test {

using namespace view_test;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TouchPhase;

constexpr double kPi = 3.141592653589793;

// What an application hands over: a record with settable fields.
class GivenLocation : public ZMKUserLocation {
 public:
  // Set to true, this makes isUserLocationVisible() answer false even for a fix in the middle of
  // the screen; the visibility test relies on it.
  bool isUpdating() const override { return updating; }
  CLLocation location() const override { return fix; }
  CLHeading heading() const override { return head; }
  bool updating = false;
  // A shared pointer, null until a test fills it. A record left that way stands for an application
  // that has no position yet.
  CLLocation fix;
  CLHeading head;
};

// Runs the map view against a recording control. Tests write the engine status straight into
// rec->status, feed fixes through updateLocationData(), then read back the views and the list of
// control calls. No real clock or engine is involved, so a status animation counts as running
// until a test calls EndAnimation().
class UserLocationTest : public AnnotationMapTest {
 protected:
  void SetUp() override {
    AnnotationMapTest::SetUp();
    std::string error;
    ASSERT_TRUE(mapview_testing::WriteLocationImages(&error)) << error;
    rec = Control(map);
    rec->status.fLevel = 18;
    // Taking the calls empties the record, so those made while the map was being set up do not
    // show up in a test's first look.
    Take(rec);
  }
  // A fix at a point of the map view.
  std::shared_ptr<GivenLocation> At(Point p, double accuracy, double speed = -1, double course = -1) {
    // The conversion uses the map status of this moment. Once the map has recentred, the same view
    // point gives another coordinate, so set level, tilt and rotation before calling this. It also
    // hides the base fixture's At(), which has to be called by its qualified name.
    const CLLocationCoordinate2D c = map->convertPoint(p, nullptr);
    plat::location::Location l;
    l.latitude = c.latitude;
    l.longitude = c.longitude;
    l.horizontal_accuracy = accuracy;
    l.speed = speed;
    l.course = course;
    auto u = std::make_shared<GivenLocation>();
    u->fix = std::make_shared<const plat::location::Location>(l);
    return u;
  }
  // Angles are in degrees. The result is shared and const, so a changed heading needs a new
  // object.
  static CLHeading Heading(double magnetic, double trueHeading, double accuracy) {
    return std::make_shared<const plat::location::Heading>(plat::location::Heading{magnetic, trueHeading, accuracy, 0});
  }
  // The control's status calls since the last look; only those without
  // animation when asked.
  std::vector<std::string> StatusCalls(bool unanimatedOnly = false) {
    // Take() empties the whole record, so calls of other kinds are dropped here for good and a
    // second look starts from nothing.
    std::vector<std::string> out;
    for (const std::string& c : Take(rec)) {
      if (c.rfind("SetMapStatus", 0) != 0) continue;
      // In "SetMapStatus 18 0 300" the middle number is the animation flag and the last the
      // duration in milliseconds. Searching for a 0 with a space on both sides finds the flag; a
      // duration of 0 at the end would not match. A level of 0 would, but the tests that filter
      // stay at 18.
      if (unanimatedOnly && c.find(" 0 ") == std::string::npos) continue;
      out.push_back(c);
    }
    return out;
  }
  // Reads the first pixel, which is enough because the test pictures are told apart by one colour.
  // Red is the lowest byte and alpha the highest. No image gives 0, the value the transition table
  // uses for "none".
  static uint32_t ImageColour(const std::shared_ptr<const plat::ui::Image>& image) {
    if (!image) return 0;
    const auto& b = image->bitmap();
    return b.rgba[0] | (b.rgba[1] << 8) | (b.rgba[2] << 16) | (static_cast<uint32_t>(b.rgba[3]) << 24);
  }
  // The name must be in the table: an unknown one gives 0, which is also what ImageColour()
  // returns for a missing picture, so the two would compare equal.
  static uint32_t Colour(const char* name) {
    for (const auto& l : mapview_testing::kLocationImages)
      if (std::string(l.name) == name) return l.colour;
    return 0;
  }
  // Looks at direct children of the touch layer; a view nested deeper, or not in it, gives -1.
  long IndexInTouchLayer(const plat::ui::View* v) {
    const auto& subs = map->tapDetectView()->subviews();
    for (size_t i = 0; i < subs.size(); ++i)
      if (subs[i].get() == v) return static_cast<long>(i);
    return -1;
  }
  // The engine's visible quadrangle for the status as it is now.
  void SetScreenBound() {
    // Map units per step of the half sizes: 1 at level 18, 2 at 17, 4 at 16. The corners are laid
    // out along the axes, so the result fits a map without rotation, and they go stale when the
    // level or centre changes.
    const double f = std::pow(2.0, 18.0 - rec->status.fLevel);
    const double cx = rec->status.ptCenter.x, cy = rec->status.ptCenter.y, hw = 375 / 2.0, hh = 667 / 2.0;
    auto pt = [](double x, double y) { return _zenmo_vi::CVPoint(static_cast<int32_t>(x), static_cast<int32_t>(y)); };
    // The top corners take the larger y, as map y grows upwards.
    rec->status.mapRound.lb = pt(cx - hw * f, cy - hh * f);
    rec->status.mapRound.lt = pt(cx - hw * f, cy + hh * f);
    rec->status.mapRound.rt = pt(cx + hw * f, cy + hh * f);
    rec->status.mapRound.rb = pt(cx + hw * f, cy - hh * f);
  }
  // Shown at a point (the record given first, so the marker is made for
  // it), in a mode, with the status animations ended.
  void ShowAt(Point p, int mode, double accuracy = 50) {
    // The order matters at the end too: the mode change starts a status animation, and a fix
    // arriving during one is not followed. Ending it, running the queued work and emptying the
    // record leaves the test with its own calls alone.
    map->updateLocationData(At(p, accuracy));
    map->setShowsUserLocation(true);
    map->setUserTrackingMode(mode);
    rec->EndAnimation();
    plat::dispatch::RunUntilIdle();
    Take(rec);
  }
  // Borrowed from the map in SetUp() and not deleted here.
  RecordingMapControl* rec = nullptr;
};

// The marker sits at the fix's place on the surface plus the configured offset, and the circle
// shares the marker's centre, offset included.
TEST_F(UserLocationTest, CircleDiameterAndMarkerPlacement) {
  struct Case {
    double level, accuracy, ox, oy;
    double diameter;
  };
  // The diameter is twice the accuracy divided by 2^(18 - level), without its fraction and at most
  // 300 points. Accuracy 50 gives 100 at level 18 and 100 / 4 = 25 at level 16; at 17.5 it is 100
  // / 1.414 = 70.7, so 70. An accuracy of 100000 meets the limit.
  const Case cases[] = {
      {18, 50, 0, 0, 100}, {16, 50, 0, 0, 25}, {18, 100000, 0, 0, 300}, {17.5, 50, 10, -5, 70},
  };
  const Point p{200, 400};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.accuracy));
    // Set before the fix is built, since both the coordinate and the circle's size depend on the
    // level.
    rec->status.fLevel = c.level;
    auto param = std::make_shared<ZMKLocationViewDisplayParam>();
    param->locationViewOffsetX = c.ox;
    param->locationViewOffsetY = c.oy;
    map->updateLocationViewWithParam(param);
    map->setShowsUserLocation(true);
    map->updateLocationData(At(p, c.accuracy));
    auto marker = map->locationView();
    auto circle = map->accuracyCircleView();
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(circle, nullptr);
    // Converted back from the record the map holds, so the check covers the way from coordinate to
    // surface as well. The half point allowed below absorbs rounding.
    const Point at = map->convertCoordinate(map->userLocation()->coordinate(), map->surface().get());
    EXPECT_NEAR(marker->center().x, at.x + c.ox, 0.5);
    EXPECT_NEAR(marker->center().y, at.y + c.oy, 0.5);
    EXPECT_EQ(circle->frame().width(), c.diameter);
    EXPECT_EQ(circle->frame().height(), c.diameter);
    EXPECT_EQ(circle->center(), marker->center());
    EXPECT_FALSE(circle->hidden());
    EXPECT_EQ(marker->superview(), map->tapDetectView().get());
    // The marker is found by its annotation although the user location is not listed among
    // annotations(); code that walks that list will not meet it.
    EXPECT_EQ(map->viewForAnnotation(map->userLocation()), marker);
    EXPECT_TRUE(map->annotations().empty());
    // Hiding drops the circle, so the next case has to make one at its own level.
    map->setShowsUserLocation(false);
  }
}

TEST_F(UserLocationTest, CircleHiddenByTheSettingAndColoursFromIt) {
  auto param = std::make_shared<ZMKLocationViewDisplayParam>();
  // Given before anything is shown: the setting is kept and applied when the circle is made. The
  // view exists all the same and is merely hidden.
  param->isAccuracyCircleShow = false;
  param->accuracyCircleFillColor = plat::ui::Color::Red();
  map->updateLocationViewWithParam(param);
  ShowAt({200, 400}, 0);
  ASSERT_NE(map->accuracyCircleView(), nullptr);
  EXPECT_TRUE(map->accuracyCircleView()->hidden());
  EXPECT_EQ(map->accuracyCircleView()->fillColor(), plat::ui::Color::Red());
  // A stroke colour that was not given stays unset; no default takes its place.
  EXPECT_EQ(map->accuracyCircleView()->strokeColor(), std::nullopt);
  // Null resets the switches and offsets; the colours stay.
  map->updateLocationViewWithParam(nullptr);
  EXPECT_TRUE(map->locationViewDisplayParam().isAccuracyCircleShow);
  EXPECT_EQ(map->locationViewDisplayParam().accuracyCircleFillColor, plat::ui::Color::Red());
  // The reset reaches the circle already on the map, without a new fix.
  EXPECT_FALSE(map->accuracyCircleView()->hidden());
}

TEST_F(UserLocationTest, UnusableAccuracyFromTheApplicationDrawsNoCircle) {
  map->setShowsUserLocation(true);
  for (double a : {std::nan(""), -5.0, HUGE_VAL}) {
    map->updateLocationData(At({200, 400}, a));
    ASSERT_NE(map->accuracyCircleView(), nullptr);
    // The view is made whatever the number. NaN and a negative accuracy give it no width, while
    // infinity ends at the 300 point limit like any very large value.
    EXPECT_EQ(map->accuracyCircleView()->frame().width(), std::isinf(a) ? 300 : 0);
  }
}

// On a tilted, turned map the circle leans with it: its frame is the box
// around the leaning circle, its size (bounds) stays the diameter.
TEST_F(UserLocationTest, ATiltedMapLeansTheCircleWhichKeepsItsDiameter) {
  // Tilt and rotation go in before the fix, so the circle is made leaning.
  rec->status.fOverlooking = -45;
  rec->status.fRotation = 10;
  map->setShowsUserLocation(true);
  map->updateLocationData(At({200, 400}, 50));
  const auto circle = map->accuracyCircleView();
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->bounds().width(), 100);
  EXPECT_EQ(circle->bounds().height(), 100);
  // Rotation alone would keep the box square, as a turned square has a box with equal sides at any
  // angle. Unequal sides therefore show that the tilt was applied.
  EXPECT_NE(circle->frame().height(), circle->frame().width());
  EXPECT_EQ(circle->center(), map->locationView()->center());
}

TEST_F(UserLocationTest, MarkerSitsUnderAShownBubbleAndItsOwnBubbleFollowsIt) {
  // The qualified call reaches the base fixture's annotation helper, which At() of this class
  // hides. Its bubble must be up before ShowAt() makes the marker, because the marker's place in
  // the layer with a bubble present is what is checked.
  auto other = AnnotationMapTest::At(100, 100);
  map->addAnnotation(other);
  map->selectAnnotation(other, false);
  ASSERT_TRUE(map->paoPaoViewShown());
  ShowAt({200, 400}, 0);
  EXPECT_EQ(IndexInTouchLayer(map->locationView().get()), 1);
  map->deselectAnnotation(other, false);

  // A tap on the marker selects it with the bubble "我的位置".
  const Point c = map->locationView()->center();
  // Down and up at one point with no move between them, so the touch counts as a tap and not a
  // drag.
  window->SendTouches({{0, TouchPhase::kBegan, c}});
  window->SendTouches({{0, TouchPhase::kEnded, c}});
  plat::dispatch::RunUntilIdle();
  auto marker = map->locationView();
  ASSERT_TRUE(marker->isSelected());
  ASSERT_NE(marker->paopaoView(), nullptr);
  EXPECT_EQ(marker->paopaoView()->paopaoButton()->labelText(), "我的位置");
  // Kept from before the pan, so the bubble is compared with its own earlier place, not with an
  // assumed size or gap.
  const Rect before = marker->paopaoView()->frame();
  // A pan: the frame pass moves the marker and its bubble with the map.
  // 40 points of the 2x screen.
  rec->status.ptCenter.x += 40 * 2 * std::pow(2.0, 18 - rec->status.fLevel);
  // No display link runs here, so the frame pass is called by hand. At level 18 the centre has
  // moved 80 units, which is 80 pixels or 40 points, and the views go the same distance the other
  // way.
  map->checkAnnotationViews();
  EXPECT_NEAR(marker->center().x, c.x - 40, 1);
  EXPECT_NEAR(marker->paopaoView()->frame().x(), before.x() - 40, 1);
  EXPECT_EQ(marker->paopaoView()->frame().y(), before.y());
}

// Each row enters its starting mode from the same prepared state, runs one action and compares the
// control calls, the engine status and the views. A change to the mode code usually shows first in
// the calls.
TEST_F(UserLocationTest, TrackingModeTransitions) {
  struct Case {
    const char* name;
    int from;
    std::function<void()> action;
    // The exact calls for a mode change or compass click; for a drag, calls that must occur in
    // this order with others allowed between them.
    std::vector<std::string> calls;
    int mode;
    // The engine status afterwards, in degrees. Mode 2 tilts to -45 and turns to the recorded
    // heading; the rows that leave it expect both back at 0.
    double overlook, rotation;
    // True just for the rows that end in mode 0.
    bool enabled3D;
    uint32_t markerImage;  // 0: none
    bool phoneShown;
  };
  // The inner lambda copies m, since the parameter is gone by the time the action runs.
  auto mode = [this](int m) { return [this, m] { map->setUserTrackingMode(m); }; };
  // The click arrives as a posted notification, so no compass view is needed.
  auto compass = [] {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationClickCompass);
  };
  auto drag = [this] { plat::ui::InjectDrag(*window, Point{60, 200}, Point{160, 200}, 6); };
  const uint32_t none = Colour("icon_center_point"), follow = Colour("kvela_icon_location_fixed");
  // A compass click leads from mode 2 back to mode 1 and does nothing in mode 1. A drag ends
  // either mode in 0. Setting the current mode again makes no call, and an unlisted number such as
  // 5 is stored while status and views stay as they were.
  const std::vector<Case> cases = {
      {"0 to 1", 0, mode(1), {"SetMapStatus 18 1 300", "SetMapStatus 18 1 300"}, 1, 0, 0, false, follow, false},
      {"1 to 2", 1, mode(2), {"SetMapStatus 18 1 300", "SetMapStatus 18 1 1200"}, 2, -45, 6, false, 0, true},
      {"compass in 2", 2, compass, {"SetMapStatus 18 1 300", "SetMapStatus 18 1 300"}, 1, 0, 0, false, follow, false},
      {"compass in 1", 1, compass, {}, 1, 0, 0, false, follow, false},
      {"drag in 1", 1, drag, {"SetMapStatus 18 0 300", "SetMapStatus 18 1 300", "SetMapStatus 18 1 300"}, 0, 0, 0, true, none, false},
      {"drag in 2", 2, drag, {"SetMapStatus 18 0 300", "SetMapStatus 18 1 300"}, 0, 0, 0, true, none, false},
      // Straight out of mode 2: the marker is shown again, the phone hidden.
      {"2 to 0", 2, mode(0), {"SetMapStatus 18 1 300"}, 0, 0, 0, true, none, false},
      {"2 to 1", 2, mode(1), {"SetMapStatus 18 1 300"}, 1, 0, 0, false, follow, false},
      {"same mode", 1, mode(1), {}, 1, 0, 0, false, follow, false},
      {"mode 5", 1, mode(5), {}, 5, 0, 0, false, follow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 0 comes before hiding because hiding in mode 2 leaves the tilt alone. Rotation and tilt
    // are then cleared directly, so nothing carries over from the row before.
    map->setUserTrackingMode(0);
    map->setShowsUserLocation(false);
    rec->status.fRotation = 0;
    rec->status.fOverlooking = 0;
    // A heading of 6 degrees recorded in mode 1 is what mode 2 turns to.
    ShowAt({200, 400}, 1);
    // Built after ShowAt() has recentred the map, so this is a slightly different place from the
    // first fix.
    auto heading = At({200, 400}, 50);
    heading->head = Heading(6, 6, 5);
    map->updateLocationData(heading);
    map->setUserTrackingMode(c.from);
    rec->EndAnimation();
    plat::dispatch::RunUntilIdle();
    Take(rec);
    // Longitude is the first argument. The result is in the units of ptCenter, so the two can be
    // compared directly.
    const _zenmo_vi::_VDPoint user = _zenmo_vi::CoordLLToMC(map->userLocation()->coordinate().longitude,
                                                            map->userLocation()->coordinate().latitude);
    c.action();
    plat::dispatch::RunUntilIdle();
    const std::vector<std::string> calls = StatusCalls();
    if (std::string(c.name).rfind("drag", 0) == 0) {
      // The touch layer may set the status of its own during a drag: the
      // calls of the mode change appear in order among them.
      size_t at = 0;
      // Goes through the calls once and steps to the next expected one at each match. With A, B, B
      // expected, the calls X, A, Y, B, B bring the counter to 3; a missing or misplaced call
      // leaves it short.
      for (const std::string& call : calls)
        if (at < c.calls.size() && call == c.calls[at]) ++at;
      EXPECT_EQ(at, c.calls.size()) << ::testing::PrintToString(calls);
    } else {
      EXPECT_EQ(calls, c.calls);
    }
    EXPECT_EQ(map->userTrackingMode(), c.mode);
    EXPECT_EQ(rec->status.fOverlooking, c.overlook);
    EXPECT_NEAR(rec->status.fRotation, c.rotation, 1e-4);
    // Mode 2 must also put the user at the map's centre, here to a thousandth of a unit.
    if (c.mode == 2) {
      EXPECT_NEAR(rec->status.ptCenter.x, user.x, 1e-3);
      EXPECT_NEAR(rec->status.ptCenter.y, user.y, 1e-3);
    }
    auto marker = map->locationView();
    ASSERT_NE(marker, nullptr);
    // The marker stays alive in mode 2 and is hidden; the phone view stands in for it.
    EXPECT_EQ(marker->hidden(), c.phoneShown);
    EXPECT_EQ(marker->enabled3D(), c.enabled3D);
    EXPECT_EQ(ImageColour(marker->image()), c.markerImage);
    auto phone = map->cellphoneView();
    // No phone view yet and a hidden one both count as not shown, as the view can outlive mode 2.
    EXPECT_EQ(phone != nullptr && !phone->hidden(), c.phoneShown);
    if (c.phoneShown) {
      EXPECT_TRUE(phone->isAnimating());
      EXPECT_EQ(phone->animationImages().size(), 2u);
      // The subview with this tag is the wheel that the compass mode headings turn.
      EXPECT_NE(phone->ViewWithTag(1024), nullptr);
      ASSERT_NE(phone->layer().AnimationForKey("transform"), nullptr);
      // 1.2 seconds, the same length as the 1200 ms status animation that tilts the map, so phone
      // and map lean together.
      EXPECT_EQ(phone->layer().AnimationForKey("transform")->duration, 1.2);
      // The marker has no picture in this mode.
      EXPECT_EQ(marker->frame().width(), 0);
    }
  }
}

TEST_F(UserLocationTest, FollowModeRecentresOnEachFixOnlyWithAFixAndNoAnimation) {
  map->setShowsUserLocation(true);
  map->setUserTrackingMode(1);
  rec->EndAnimation();
  plat::dispatch::RunUntilIdle();
  Take(rec);
  // Before a fix: no jump to (0, 0).
  map->updateLocationData(nullptr);
  // Hiding and showing again with no fix covers the path that could otherwise centre the map on an
  // empty coordinate.
  map->setShowsUserLocation(false);
  map->setShowsUserLocation(true);
  rec->EndAnimation();
  Take(rec);
  // A record whose location is null is accepted but moves nothing.
  map->updateLocationData(std::make_shared<GivenLocation>());
  EXPECT_TRUE(StatusCalls().empty());
  // Each fix: over 100 ms onto the user.
  map->updateLocationData(At({250, 450}, 20));
  EXPECT_EQ(StatusCalls(), (std::vector<std::string>{"SetMapStatus 18 1 100"}));
  const _zenmo_vi::_VDPoint user = _zenmo_vi::CoordLLToMC(map->userLocation()->coordinate().longitude,
                                                          map->userLocation()->coordinate().latitude);
  // The recording control takes the target status at once, so the centre can be checked although
  // the animation still counts as running.
  EXPECT_NEAR(rec->status.ptCenter.x, user.x, 1e-3);
  EXPECT_NEAR(rec->status.ptCenter.y, user.y, 1e-3);
  // While that animation runs the next fix does not recentre.
  map->updateLocationData(At({200, 300}, 20));
  EXPECT_TRUE(StatusCalls().empty());
  rec->EndAnimation();
  // The same view point now converts to a new coordinate, because the map moved with the earlier
  // fix. With the animation ended, one call follows again.
  map->updateLocationData(At({200, 300}, 20));
  EXPECT_EQ(StatusCalls().size(), 1u);
  // Mode 0 never recentres.
  map->setUserTrackingMode(0);
  rec->EndAnimation();
  Take(rec);
  map->updateLocationData(At({100, 300}, 20));
  EXPECT_TRUE(StatusCalls().empty());
}

TEST_F(UserLocationTest, HeadingsTurnTheMarkerInFollowMode) {
  ShowAt({200, 400}, 1);
  struct Case {
    double magnetic, trueHeading, accuracy, mapRotation;
    bool rotateValid;
    double angle;  // fLoctionTrueAngle afterwards, degrees
  };
  // The rows build on one another, since a heading is compared with the last one recorded; do not
  // reorder them. The second row turns by 6 although 5 came just before, so a heading that is too
  // small is not recorded. The third gives 40 - 30 = 10, the fourth 41 - 35 = 6.
  const Case cases[] = {
      {5, 5, 5, 0, true, 0},       // under 6 degrees with the map still: no turn
      {6, 6, 5, 0, true, 6},       // 6 degrees: turned
      {40, 40, 5, 30, true, 10},   // less the map's rotation
      {41, 41, 5, 35, true, 6},    // small change, map turned: true heading less r
      {80, 70, 0, 0, true, 80},    // true heading only with both above 0
      {120, 110, 5, 0, false, 0},  // turning switched off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magnetic);
    auto p = map->locationViewDisplayParam();
    // Starts from the settings in force, so that the turning switch is the one thing that changes.
    auto param = std::make_shared<ZMKLocationViewDisplayParam>(p);
    param->isRotateAngleValid = c.rotateValid;
    map->updateLocationViewWithParam(param);
    // Written before the fix, because the angle is worked out from the map's rotation when the
    // heading arrives.
    rec->status.fRotation = c.mapRotation;
    auto u = At({200, 400}, 50);
    u->head = Heading(c.magnetic, c.trueHeading, c.accuracy);
    map->updateLocationData(u);
    // The angle is held in radians: 10 degrees is expected as about 0.1745.
    EXPECT_NEAR(map->locationTrueAngle(), c.angle * kPi / 180, 1e-5);
    if (c.rotateValid && c.angle != 0) {
      EXPECT_TRUE(map->locationView()->transform() == plat::ui::AffineTransform::Rotation(map->locationTrueAngle()));
    }
  }
}

// Entering mode 2 starts a wait of one second on the virtual clock, during which headings do not
// turn the map. After it a heading sets the rotation without animation and turns the wheel the
// opposite way.
TEST_F(UserLocationTest, HeadingsInCompassModeWaitASecondThenTurnMapAndWheel) {
  ShowAt({200, 400}, 2);
  auto wheel = map->cellphoneView()->ViewWithTag(1024);
  ASSERT_NE(wheel, nullptr);
  // Magnetic and true heading are the same here, so the result does not depend on which of them is
  // used.
  auto feed = [&](double h, double speed, double course) {
    auto u = At({200, 400}, 50, speed, course);
    u->head = Heading(h, h, 5);
    map->updateLocationData(u);
  };
  // One millisecond short of the wait; the later step of 2 brings the total to 1001.
  time.Advance(999);
  Take(rec);
  feed(90, -1, -1);
  // Calls without animation are the ones looked at, as recentring on the fix may add animated
  // ones.
  EXPECT_TRUE(StatusCalls(true).empty());
  EXPECT_EQ(wheel->transform(), plat::ui::AffineTransform{});
  time.Advance(2);
  feed(90, -1, -1);
  EXPECT_EQ(StatusCalls(true), (std::vector<std::string>{"SetMapStatus 18 0 300"}));
  EXPECT_EQ(rec->status.fRotation, 90);
  // Counter to the map: a rotation of 90 turns the wheel by -90 degrees, about -1.5708.
  EXPECT_TRUE(wheel->transform() == plat::ui::AffineTransform::Rotation(static_cast<float>(90 * kPi / -180)));
  // At speed the course leads.
  feed(100, 10.5, 200);
  // The heading said 100 and the course 200; at a speed of 10.5 the map takes the course.
  EXPECT_EQ(rec->status.fRotation, 200);
  // Within a degree of the heading last recorded (none in this mode): nothing.
  Take(rec);
  feed(0.5, -1, -1);
  // The map stands at 200, so a comparison with the current rotation would have turned it. The
  // heading of 0.5 is measured from 0, the value when none has been recorded.
  EXPECT_TRUE(StatusCalls(true).empty());
}

TEST_F(UserLocationTest, HidingDropsTheViewsAndFlattensExceptInCompassMode) {
  struct Case {
    int mode;
    bool flattens;
  };
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.mode);
    map->setUserTrackingMode(0);
    map->setShowsUserLocation(false);
    ShowAt({200, 400}, c.mode);
    // In mode 2 the marker is hidden, so it is selected in the other two modes alone, where hiding
    // must also take down its bubble.
    if (c.mode != 2) {
      map->selectAnnotation(map->userLocation(), false);
      ASSERT_TRUE(map->locationView()->isSelected());
    }
    // A tilt written straight into the status, so that flattening can be seen: modes 0 and 1 bring
    // it to 0, mode 2 leaves -30.
    rec->status.fOverlooking = -30;
    Take(rec);
    map->setShowsUserLocation(false);
    EXPECT_FALSE(map->showsUserLocation());
    EXPECT_EQ(map->accuracyCircleView(), nullptr);
    // The marker object is still returned after hiding, but it is off the map, deselected and no
    // longer found by its annotation. The circle is dropped altogether.
    EXPECT_EQ(map->locationView()->superview(), nullptr);
    EXPECT_FALSE(map->locationView()->isSelected());
    EXPECT_EQ(map->viewForAnnotation(map->userLocation()), nullptr);
    EXPECT_FALSE(map->paoPaoViewShown());
    EXPECT_EQ(rec->status.fOverlooking, c.flattens ? 0 : -30);
    // The next frame makes the circle again once shown.
    map->setShowsUserLocation(true);
    map->checkAnnotationViews();
    EXPECT_NE(map->accuracyCircleView(), nullptr);
  }
}

TEST_F(UserLocationTest, ImageNamesAndTheDefaults) {
  ShowAt({200, 400}, 0);
  // The second argument is the mode whose picture changes. The marker on screen takes the new one
  // at once, and showing stays on.
  map->updateLocationImageWithImg(std::string("kvela_icon_location_fixed"), 0);
  EXPECT_EQ(ImageColour(map->locationView()->image()), Colour("kvela_icon_location_fixed"));
  EXPECT_TRUE(map->showsUserLocation());
  map->updateLocationImageWithImg(std::string(""), 0);
  EXPECT_EQ(ImageColour(map->locationView()->image()), Colour("icon_center_point"));
  // In mode 2 the frames restart with the new name.
  map->setUserTrackingMode(2);
  map->updateLocationImageWithImg(std::string("direction_wheel"), 2);
  auto phone = map->cellphoneView();
  // Asserted before the frames are indexed below.
  ASSERT_EQ(phone->animationImages().size(), 2u);
  EXPECT_EQ(ImageColour(phone->animationImages()[0]), Colour("direction_wheel"));
  EXPECT_TRUE(phone->isAnimating());
  map->updateLocationImageWithImg(std::nullopt, 2);
  // Without a name the default frames return; the second of them is icon_cellphone2.
  EXPECT_EQ(ImageColour(phone->animationImages()[1]), Colour("icon_cellphone2"));
}

// Visible needs all of this together: shown, not updating, a fix present, and the fix inside the
// engine's visible quadrangle. The test breaks one condition at a time.
TEST_F(UserLocationTest, UserLocationVisibility) {
  EXPECT_FALSE(map->isUserLocationVisible());
  // The test fills in the quadrangle itself. It stays right for the whole test because mode 0 does
  // not move the map.
  SetScreenBound();
  ShowAt({200, 400}, 0);
  EXPECT_TRUE(map->isUserLocationVisible());
  auto updating = At({200, 400}, 50);
  updating->updating = true;
  map->updateLocationData(updating);
  EXPECT_FALSE(map->isUserLocationVisible());
  // Far below a view 667 points high, so outside the quadrangle.
  map->updateLocationData(At({200, 4000}, 50));
  EXPECT_FALSE(map->isUserLocationVisible());
  map->updateLocationData(std::make_shared<GivenLocation>());
  EXPECT_FALSE(map->isUserLocationVisible());
  // A good fix again, so that hiding is the sole reason for the last answer.
  map->updateLocationData(At({200, 400}, 50));
  map->setShowsUserLocation(false);
  EXPECT_FALSE(map->isUserLocationVisible());
}

TEST_F(UserLocationTest, DisappearTakesThePhoneOutAndAppearPutsItBack) {
  ShowAt({200, 400}, 2);
  // Holding the pointer lets the test see that the same phone view is taken out and put back.
  auto phone = map->cellphoneView();
  ASSERT_EQ(phone->superview(), map->tapDetectView().get());
  map->viewWillDisappear();
  EXPECT_EQ(phone->superview(), nullptr);
  EXPECT_EQ(map->accuracyCircleView(), nullptr);
  // Unlike hiding, which keeps the marker object, disappearing lets go of it too.
  EXPECT_EQ(map->locationView(), nullptr);
  map->viewWillAppear();
  EXPECT_EQ(phone->superview(), map->tapDetectView().get());
  // Appearing does not need to make the circle itself; the frame pass has it back.
  map->checkAnnotationViews();
  EXPECT_NE(map->accuracyCircleView(), nullptr);
}

}  // namespace map_view_user_location_test
