// Touch recogniser timelines: touches injected through a window on virtual
// time, the reports recorded.
#include <cmath>

#include "mapkit/view/tests/surface_fixture.h"

namespace view_test {
namespace {

using plat::ui::Point;
using plat::ui::TouchInput;
using plat::ui::TouchPhase;

// Turns each delegate callback into a short string appended to got, so a test can compare whole
// sequences, order included. A fling, scale, rotate or overlook report carries its integer in the
// string, as in "fling 3000".
class Reports : public TapDetectingViewDelegate {
 public:
  void gotSingleTapAtPoint(TapDetectingView*, Point) override { Say("single"); }
  void gotDoubleTapAtPoint(TapDetectingView*, Point) override { Say("double"); }
  void gotTwoFingerTapAtPoint(TapDetectingView*, Point p) override {
    Say("twoFingerTap");
    at = p;
  }
  void gotNormalPress(TapDetectingView*, Point) override { Say("normalPress"); }
  void gotLongPress(TapDetectingView*, Point) override { Say("longPress"); }
  void forceTouch(TapDetectingView*, const plat::ui::Touch&) override { Say("force"); }
  void beginTouchPoint(TapDetectingView*, Point) override { Say("begin"); }
  void moveTouchPoint(TapDetectingView*, Point) override { Say("move"); }
  void endTouchPoint(TapDetectingView*, Point) override { Say("end"); }
  void flying(TapDetectingView*, Point, int speed) override { Say("fling " + std::to_string(speed)); }
  void doubleBeginTouchPoint(TapDetectingView*, Point) override { Say("doubleBegin"); }
  void doubleMoveTouchPoint(TapDetectingView*, Point) override { Say("doubleMove"); }
  void doubleEndTouchPoint(TapDetectingView*, Point) override { Say("doubleEnd"); }
  void scale(TapDetectingView*, int v) override { Say("scale " + std::to_string(v)); }
  void roate(TapDetectingView*, int v) override { Say("rotate " + std::to_string(v)); }
  void overlook(TapDetectingView*, int v) override { Say("overlook " + std::to_string(v)); }
  void Say(const std::string& s) { got.push_back(s); }
  // Reports other than the touch phases.
  std::vector<std::string> Gestures() const {
    // doubleMove and doubleEnd pass this filter, which is why the two-finger expectations below
    // list doubleMove beside the scale, rotate and overlook reports.
    std::vector<std::string> out;
    for (const auto& g : got)
      if (g != "begin" && g != "end" && g != "move" && g != "doubleBegin") out.push_back(g);
    return out;
  }
  std::vector<std::string> got;
  Point at{};
};

class RecogniserTest : public SurfaceTest {
 protected:
  // The base fixture makes the surface, so its recogniser can be fetched and given the recording
  // delegate only after that call. The last wait puts a second of virtual time between setup and
  // the first touch.
  void SetUp() override {
    SurfaceTest::SetUp();
    window->AddSubview(surface);
    tv = surface->tapDectectView();
    reports = std::make_shared<Reports>();
    tv->delegate = reports;
    Wait(1000);
  }
  // Timers fire off the main thread and post to it: a marker queued after
  // the step arrives behind them.
  void Wait(int ms) {
    time.Advance(ms);
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    EXPECT_TRUE(testsupport::Eventually([&] { return marker; }));
  }
  void Send(std::vector<TouchInput> in) {
    // A zero maximum force keeps these touches free of a usable force reading. The force test
    // calls SendTouches directly because this line would wipe its 6.6.
    for (auto& t : in) t.maximumPossibleForce = 0;
    window->SendTouches(in);
    plat::dispatch::RunUntilIdle();
  }
  void One(TouchPhase ph, Point p) { Send({{0, ph, p}}); }
  void Two(TouchPhase ph, Point a, Point b) { Send({{0, ph, a}, {1, ph, b}}); }
  // The finger stays down for 50 ms, far below the 1000 ms of a long press. Waits that follow a
  // Tap are therefore counted from the lift, not from the touch down.
  void Tap(Point p) {
    One(TouchPhase::kBegan, p);
    Wait(50);
    One(TouchPhase::kEnded, p);
  }
  // Writes the control's status fields directly, so a row can start from a chosen level and tilt
  // without a SetMapStatus call being made for it.
  void SetStatus(double level, double overlook) {
    control->status.fLevel = static_cast<float>(level);
    control->status.fOverlooking = static_cast<float>(overlook);
  }
  // Two fingers down at a and b, then moves to each pair in turn.
  void TwoFingerMoves(Point a, Point b, const std::vector<std::pair<Point, Point>>& moves) {
    Two(TouchPhase::kBegan, a, b);
    for (const auto& [p, q] : moves) {
      Wait(16);
      Two(TouchPhase::kMoved, p, q);
    }
  }
  // Gives the point at distance half from c, at the given angle. A negative half gives the
  // opposite finger: with c at (150, 200), Turned(c, -50, 0) is (100, 200) and Turned(c, 50, 0) is
  // (200, 200), so a pair turned by the same angle keeps its middle and its spread.
  static Point Turned(Point c, double half, double degrees) {
    const double r = degrees * M_PI / 180;
    return Point{c.x + half * std::cos(r), c.y + half * std::sin(r)};
  }

  std::shared_ptr<TapDetectingView> tv;
  std::shared_ptr<Reports> reports;
};

TEST_F(RecogniserTest, SingleTapWaitsAndAFollowingTouchCancelsIt) {
  Tap(Point{100, 100});
  // The two waits bracket the delay exactly: nothing at 349 ms after the lift, the single tap at
  // 350.
  Wait(349);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{});
  Wait(1);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{"single"});

  Wait(1000);
  reports->got.clear();
  Tap(Point{100, 100});
  Wait(300);
  One(TouchPhase::kBegan, Point{200, 200});  // a new touch within 0.35 s
  Wait(500);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{});
  // Moving 60 points before the lift finishes this touch as a drag instead of a second tap.
  One(TouchPhase::kMoved, Point{260, 200});
  One(TouchPhase::kEnded, Point{260, 200});
}

// The second tap lands 100 ms after the first lift and about 2 points away. The final second
// outlasts the 350 ms single-tap delay, so a single tap still waiting would show up in the list.
TEST_F(RecogniserTest, DoubleTapReportsOnlyTheDouble) {
  Tap(Point{100, 100});
  Wait(100);
  Tap(Point{102, 101});
  Wait(1000);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{"double"});
}

// Speed is in pixels per second: 30 points in 20 ms is 1500 points, or 3000 pixels at scale two.
// The second row is faster, 15 points in 5 ms or 6000 pixels a second, yet too short to fling; the
// third covers 30 points but at 1500 pixels a second. Distance and speed must both suffice.
TEST_F(RecogniserTest, FlingsBySpeedAtScaleTwo) {
  struct Row {
    double distance;
    int ms;
    std::string last;
  } rows[] = {{30, 20, "fling 3000"}, {15, 5, "end"}, {30, 40, "end"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.last);
    reports->got.clear();
    One(TouchPhase::kBegan, Point{100, 200});
    Wait(r.ms / 2);
    One(TouchPhase::kMoved, Point{100 + r.distance / 2, 200});
    // Subtracting the halved time keeps the total exact when ms is odd: 5 splits into 2 and 3.
    Wait(r.ms - r.ms / 2);
    One(TouchPhase::kEnded, Point{100 + r.distance, 200});
    // The lift reports the end (or fling), then, the finger having moved,
    // a normal press rather than a tap.
    ASSERT_GE(reports->got.size(), 3u);
    EXPECT_EQ(reports->got.front(), "begin");
    EXPECT_EQ(reports->got[reports->got.size() - 2], r.last);
    EXPECT_EQ(reports->got.back(), "normalPress");
    // Nor does a tap follow after the double-tap wait.
    Wait(1000);
    EXPECT_EQ(reports->got.back(), "normalPress");
  }
}

// Mode 0 is undecided, 1 a pinch, 2 a turn and 3 a tilt. The pinch widens the fingers from 100 to
// 130 points, and 3785 matches log2(1.3) = 0.3785 times 10000. Tilt steps fit a third of the
// travel since touch down: 200 to 185 is 15 points, giving 5, while 1.8 points give 0.6, reported
// as 0. With 3.1416 for pi, 31 degrees come out just under 31 and are cut to 30.
TEST_F(RecogniserTest, TwoFingerModesAndSteps) {
  const Point c{150, 200};
  struct Row {
    const char* name;
    double level, overlook;
    bool anchor;
    Point a, b;
    std::vector<std::pair<Point, Point>> moves;
    std::vector<std::string> want;
    // The mode expected while the fingers are still down, before the lift at the end of the loop.
    int mode;
  } rows[] = {
      {"sideways only", 12, 0, false, {100, 200}, {200, 200}, {{{90, 200}, {210, 200}}, {{80, 200}, {220, 200}}}, {}, 0},
      {"pinch to 1.3", 12, 0, false, {100, 200}, {200, 200}, {{{85, 190}, {215, 190}}},
       {"doubleMove", "scale 3785"}, 1},
      {"pinch at the maximum", 22, 0, false, {100, 200}, {200, 200}, {{{85, 190}, {215, 190}}}, {}, 1},
      {"both up unchanged: tilt on the second move", 12, -30, false, {100, 200}, {200, 200},
       {{{100, 199.5}, {200, 199.5}}, {{100, 185}, {200, 185}}}, {"overlook 5", "doubleMove"}, 3},
      {"tilt -25 +8 goes flat", 12, -25, false, {100, 200}, {200, 200},
       {{{100, 199.5}, {200, 199.5}}, {{100, 176}, {200, 176}}}, {"overlook 25", "doubleMove"}, 3},
      {"tilt +5 +3 nothing", 12, 5, false, {100, 200}, {200, 200},
       {{{100, 199.5}, {200, 199.5}}, {{100, 191}, {200, 191}}}, {}, 3},
      {"tilt -50 -2 nothing", 12, -50, false, {100, 200}, {200, 200},
       {{{100, 200.5}, {200, 200.5}}, {{100, 206}, {200, 206}}}, {}, 3},
      {"split 20 keeps the start, 31 turns 30 (the constant 3.1416)", 12, 0, false, Turned(c, -50, 0), Turned(c, 50, 0),
       {{Turned(c, -50, 20), Turned(c, 50, 20)}, {Turned(c, -50, 31), Turned(c, 50, 31)}},
       {"doubleMove", "rotate 30"}, 2},
      {"split 31 with the anchor: no turn report", 12, 0, true, Turned(c, -50, 0), Turned(c, 50, 0),
       {{Turned(c, -50, 31), Turned(c, 50, 31)}}, {"doubleMove"}, 2},
      // Along the negative x axis: a 2-degree turn with both fingers up is
      // not a 358-degree one.
      {"across the atan2 cut", 12, 0, false, {200, 200}, {100, 200},
       {{Point{200 - 50 + 50 * std::cos(2 * M_PI / 180), 190 - 50 * std::sin(2 * M_PI / 180) + 0},
         Point{150 - 50 * std::cos(2 * M_PI / 180), 190 + 50 * std::sin(2 * M_PI / 180)}}},
       {}, 0},
      // Last: fingers that moved under 5 points end as a possible tap,
      // which keeps the announced change for the next gesture.
      {"tilt 0.6 reports 0", 12, -30, false, {100, 200}, {200, 200},
       {{{100, 199.5}, {200, 199.5}}, {{100, 198.2}, {200, 198.2}}}, {"overlook 0", "doubleMove"}, 3},
  };
  // The rows run on one recogniser, so what a gesture leaves behind reaches the next row.
  // Reordering them can change the results.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetStatus(r.level, r.overlook);
    tv->enableChangeWithTouchPointCenter = r.anchor;
    control->calls.clear();
    reports->got.clear();
    // The ground point midway between the fingers has to be read before the moves, because the
    // gesture changes the status this conversion depends on. The anchor row then expects it as the
    // new centre.
    const ZMPoint under = surface->scrPtToGeoPoint(CGPoint{(r.a.x + r.b.x) / 2, (r.a.y + r.b.y) / 2});
    TwoFingerMoves(r.a, r.b, r.moves);
    EXPECT_EQ(reports->Gestures(), r.want);
    EXPECT_EQ(tv->mode(), r.mode);
    if (r.anchor) {
      ASSERT_EQ(control->CallsStartingWith("SetMapStatus").size(), 1u);
      EXPECT_EQ(control->status.fRotation, 0) << "the 19-degree rule refuses 30";
      EXPECT_EQ(control->status.ptCenter.x, under.x);
      EXPECT_EQ(control->status.ptCenter.y, under.y);
      // Offsets count pixels from the surface's middle, (160, 240), with the vertical one growing
      // upward. Together with the new centre they keep the ground point under the fingers.
      EXPECT_EQ(control->status.centerXoffset, -20);  // (150 - 160) x 2
      EXPECT_EQ(control->status.centerYoffset, 80);   // -((200 - 240) x 2)
    }
    // Lifting where the last move ended adds no travel, and the wait after it separates this
    // gesture from the next row's.
    Two(TouchPhase::kEnded, r.moves.back().first, r.moves.back().second);
    Wait(1000);
  }
}

// A two-finger tap is reported at the midpoint, here (150, 100). It is refused when the fingers
// travel too far together or when enableZoomWithTap is off, and that switch refuses the one-finger
// double tap too.
TEST_F(RecogniserTest, TwoFingerTapsAndTheirRefusals) {
  Two(TouchPhase::kBegan, Point{100, 100}, Point{200, 100});
  Wait(50);
  Two(TouchPhase::kEnded, Point{100, 100}, Point{200, 100});
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{"twoFingerTap"});
  EXPECT_EQ(reports->at, (Point{150, 100}));

  Wait(1000);
  reports->got.clear();
  Two(TouchPhase::kBegan, Point{100, 100}, Point{200, 100});
  Wait(16);
  // The fingers move 4 and 3.5 points, each under 5, but the root of 16 + 12.25 is 5.3, which is
  // over the limit.
  Two(TouchPhase::kMoved, Point{104, 100}, Point{203.5, 100});  // 5.3 points in all
  Two(TouchPhase::kEnded, Point{104, 100}, Point{203.5, 100});
  EXPECT_EQ(std::count(reports->got.begin(), reports->got.end(), "twoFingerTap"), 0);

  Wait(1000);
  reports->got.clear();
  tv->enableZoomWithTap = false;
  Two(TouchPhase::kBegan, Point{100, 100}, Point{200, 100});
  Two(TouchPhase::kEnded, Point{100, 100}, Point{200, 100});
  Wait(100);
  Tap(Point{50, 50});
  Wait(100);
  Tap(Point{50, 50});
  Wait(1000);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{});
  EXPECT_TRUE(tv->touching) << "the refused double tap returns before the sequence ends";
}

// A cancel clears multipleTouches but leaves the pinch mode readable. The next two-finger touch
// down is what puts the mode back to 0.
TEST_F(RecogniserTest, CancelKeepsTheModeUntilTheNextTwoFingerTouch) {
  TwoFingerMoves(Point{100, 200}, Point{200, 200}, {{{85, 190}, {215, 190}}});
  ASSERT_EQ(tv->mode(), 1);
  Two(TouchPhase::kCancelled, Point{85, 190}, Point{215, 190});
  EXPECT_EQ(tv->mode(), 1);
  EXPECT_FALSE(tv->multipleTouches);
  Two(TouchPhase::kBegan, Point{100, 200}, Point{200, 200});
  EXPECT_EQ(tv->mode(), 0);
  Two(TouchPhase::kEnded, Point{100, 200}, Point{200, 200});
}

TEST_F(RecogniserTest, LongPressAfterASecondAndNoNormalPressAfterIt) {
  One(TouchPhase::kBegan, Point{100, 100});
  Wait(999);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{});
  Wait(1);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{"longPress"});
  One(TouchPhase::kEnded, Point{100, 100});
  // The flag is still set after the lift, so it cannot be read as meaning that a finger is down.
  EXPECT_TRUE(tv->fireLongPressTimer);
  // A third quick tap would be a normal press; not after a long press.
  Wait(2000);
  reports->got.clear();
  Tap(Point{10, 10});
  Wait(100);
  Tap(Point{10, 10});
  Wait(100);
  Tap(Point{10, 10});
  Wait(1000);
  EXPECT_EQ(reports->Gestures(), std::vector<std::string>{"double"});
}

TEST_F(RecogniserTest, ForceOnlyWithItsSwitch) {
  auto press = [&](double force) {
    reports->got.clear();
    // Sent without the Send helper so that both force and maximum reach the recogniser. The
    // second's wait below stops one press from pairing with the next as a double tap.
    window->SendTouches({{0, TouchPhase::kBegan, Point{100, 100}, force, 6.6}});
    window->SendTouches({{0, TouchPhase::kEnded, Point{100, 100}, force, 6.6}});
    plat::dispatch::RunUntilIdle();
    Wait(1000);
    return std::count(reports->got.begin(), reports->got.end(), "force");
  };
  EXPECT_EQ(press(2), 0);
  tv->forceTouchEnable = true;
  EXPECT_EQ(press(2), 2);  // down and up
  // With the switch on, a touch of zero force still gives no report.
  EXPECT_EQ(press(0), 0);
}

// Runs a fast drag, a double tap and a pinch to 1.3, gestures that report a fling, a double and a
// scale when enabled. The accepted list also lacks "move", so one-finger moves must stay silent
// too, while doubleMove may still arrive.
TEST_F(RecogniserTest, GesturesOffReportNoMapChanges) {
  tv->enableGesture = false;
  One(TouchPhase::kBegan, Point{100, 100});
  Wait(10);
  One(TouchPhase::kMoved, Point{150, 100});
  Wait(10);
  One(TouchPhase::kEnded, Point{200, 100});
  Wait(1000);
  Tap(Point{50, 50});
  Wait(100);
  Tap(Point{50, 50});
  Wait(1000);
  TwoFingerMoves(Point{100, 200}, Point{200, 200}, {{{85, 190}, {215, 190}}});
  Two(TouchPhase::kEnded, Point{85, 190}, Point{215, 190});
  for (const std::string& g : reports->got) {
    // A drag's end is a normal press and a lone tap a single tap: neither
    // is a map change.
    EXPECT_TRUE(g == "begin" || g == "end" || g == "doubleBegin" || g == "doubleMove" || g == "doubleEnd" ||
                g == "single" || g == "normalPress")
        << g;
  }
}

TEST_F(RecogniserTest, SurfacePackedMovesThroughTheWindow) {
  tv->delegate = surface;
  surface->msgs.clear();
  One(TouchPhase::kBegan, Point{10, 10});
  Wait(10);
  One(TouchPhase::kMoved, Point{-5, 10});
  // An x of -5, left of the surface, is packed as 0, while y passes through as 10.
  EXPECT_EQ(surface->msgs.back(), (Msg{3, 0, Pack(0, 10)}));
  One(TouchPhase::kEnded, Point{-5, 10});
}

}  // namespace
}  // namespace view_test
