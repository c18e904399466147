/*
 * Sends made-up touches into a window and checks which views receive them and what those touches
 * report. Steps enter through Window::SendTouches or the Inject helpers. A finger stays with the
 * view it began on, and a Control turns the same phases into control events and highlighting. Tap
 * counts and timestamps come from the fixture's virtual clock, so tests advance it between
 * gestures that must not run together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/controller.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace touchevents {

using namespace plat::ui;

// Records the touch phases it gets.
class Recorder : public View {
 public:
  using View::View;
  void TouchesBegan(const TouchSet& t, const Event&) override { Note("began", t); }
  void TouchesMoved(const TouchSet& t, const Event&) override { Note("moved", t); }
  void TouchesEnded(const TouchSet& t, const Event&) override { Note("ended", t); }
  void TouchesCancelled(const TouchSet& t, const Event&) override { Note("cancelled", t); }
  // Adds one entry per touch, not per call, so an event with two fingers logs two lines such as
  // "began0" and "began1". The three lists grow together and share an index.
  void Note(const std::string& what, const TouchSet& t) {
    for (auto& touch : t) {
      log.push_back(what + std::to_string(touch->finger()));
      taps.push_back(touch->tapCount());
      forces.push_back(touch->force());
    }
  }
  std::vector<std::string> log;
  std::vector<int> taps;
  std::vector<double> forces;
};

class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
  }
  // Declared before the window, so virtual time is still in force while the window is destroyed.
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
};

// Runs each row on a control of its own and compares the full list of events, so an extra event
// fails as surely as an absent one.
TEST_F(TouchTest, ControlEventSequences) {
  struct Case {
    const char* name;
    std::vector<TouchInput> steps;
    std::vector<unsigned> expected;
  };
  // The control covers 0 to 100 on both axes, so out lies 100 points beyond its right and bottom
  // edges.
  const Point in{50, 50}, out{200, 200};
  // Crossing the edge reports only an exit or an enter. In the row with drags inside and outside,
  // (60,60) is a drag inside, (200,200) the exit, (210,210) a drag outside, and the release counts
  // as outside.
  const Case cases[] = {
      {"tap", {{0, TouchPhase::kBegan, in}, {0, TouchPhase::kEnded, in}}, {kTouchDown, kTouchUpInside}},
      {"drag out",
       {{0, TouchPhase::kBegan, in}, {0, TouchPhase::kMoved, out}, {0, TouchPhase::kEnded, out}},
       {kTouchDown, kTouchDragExit, kTouchUpOutside}},
      {"drag out and back in",
       {{0, TouchPhase::kBegan, in}, {0, TouchPhase::kMoved, out}, {0, TouchPhase::kMoved, in},
        {0, TouchPhase::kEnded, in}},
       {kTouchDown, kTouchDragExit, kTouchDragEnter, kTouchUpInside}},
      {"drags inside and outside",
       {{0, TouchPhase::kBegan, in}, {0, TouchPhase::kMoved, {60, 60}}, {0, TouchPhase::kMoved, out},
        {0, TouchPhase::kMoved, {210, 210}}, {0, TouchPhase::kEnded, out}},
       {kTouchDown, kTouchDragInside, kTouchDragExit, kTouchDragOutside, kTouchUpOutside}},
      {"cancel", {{0, TouchPhase::kBegan, in}, {0, TouchPhase::kCancelled, in}}, {kTouchDown, kTouchCancel}},
  };
  for (const Case& c : cases) {
    auto control = View::Make<Control>(Rect(0, 0, 100, 100));
    window->AddSubview(control);
    std::vector<unsigned> events;
    std::vector<bool> highlighted;
    // The highlight state is sampled inside the action, which shows what a handler sees at that
    // moment and not just the state at the end.
    control->AddAction(
        [&](Control& sender, unsigned e) {
          events.push_back(e);
          highlighted.push_back(sender.highlighted());
        },
        kAllEvents);
    for (const TouchInput& step : c.steps) {
      window->SendTouches({step});
      // Half a second is more than the 0.35 seconds within which taps add up.
      vt.Advance(500);  // far apart: no tap counts
    }
    EXPECT_EQ(events, c.expected) << c.name;
    // The first event is the touch down, so the highlight must be set before the actions run.
    EXPECT_TRUE(highlighted.front()) << c.name;  // highlighted while down
    EXPECT_FALSE(control->highlighted()) << c.name;
    EXPECT_FALSE(control->tracking()) << c.name;
    // All rows use the same frame, so the old control has to go before the next one is added
    // there.
    control->RemoveFromSuperview();
  }
}

TEST_F(TouchTest, ATargetThatIsGoneGetsNothingAndADisabledControlIsNotHit) {
  auto control = View::Make<Control>(Rect(0, 0, 100, 100));
  window->AddSubview(control);
  int with_target = 0, without = 0;
  // Only the lifetime of this object matters; its value is never read.
  auto target = std::make_shared<int>(0);
  control->AddTarget(target, [&](Control&, unsigned) { ++with_target; }, kTouchUpInside);
  control->AddAction([&](Control&, unsigned) { ++without; }, kTouchUpInside);
  InjectTap(*window, {10, 10});
  EXPECT_EQ(with_target, 1);
  // Drops the test's only reference. The handler then stays silent, so the control does not keep
  // its target alive, while the action without a target goes on to 2.
  target.reset();
  InjectTap(*window, {10, 10});
  EXPECT_EQ(with_target, 1);
  EXPECT_EQ(without, 2);
  control->SetEnabled(false);
  EXPECT_EQ(control->state(), kStateDisabled);
  InjectTap(*window, {10, 10});
  EXPECT_EQ(without, 2);
  // Enabled again first, because the next check compares the whole state and expects selected
  // alone.
  control->SetEnabled(true);
  control->SetSelected(true);
  EXPECT_EQ(control->state(), kStateSelected);
}

// View a covers x from 0 to 100 and b from 150 to 250, so a touch at x = 10 lands on a and one at
// 160 on b.
TEST_F(TouchTest, ExclusiveTouchShutsOutOtherViews) {
  auto a = View::Make<Recorder>(Rect(0, 0, 100, 100));
  auto b = View::Make<Recorder>(Rect(150, 0, 100, 100));
  window->AddSubview(a);
  window->AddSubview(b);
  a->SetExclusiveTouch(true);
  // A finger on the exclusive view keeps a second finger off the other one.
  window->SendTouches({{0, TouchPhase::kBegan, {10, 10}}});
  window->SendTouches({{1, TouchPhase::kBegan, {160, 10}}});
  // Finger 1 was shut out when it began, so its end must not reach b either.
  window->SendTouches({{1, TouchPhase::kEnded, {160, 10}}, {0, TouchPhase::kEnded, {10, 10}}});
  EXPECT_EQ(a->log, (std::vector<std::string>{"began0", "ended0"}));
  EXPECT_TRUE(b->log.empty());
  // And the other way round: a finger elsewhere keeps the exclusive view out.
  vt.Advance(1000);
  window->SendTouches({{0, TouchPhase::kBegan, {160, 10}}});
  window->SendTouches({{1, TouchPhase::kBegan, {10, 10}}});
  window->SendTouches({{0, TouchPhase::kEnded, {160, 10}}, {1, TouchPhase::kEnded, {10, 10}}});
  EXPECT_EQ(b->log, (std::vector<std::string>{"began0", "ended0"}));
  // Still the two entries from the first round: finger 1 added nothing.
  EXPECT_EQ(a->log.size(), 2u);
  // Without exclusivity both get their finger.
  a->SetExclusiveTouch(false);
  vt.Advance(1000);
  // Both fingers begin in one call, so neither has a head start.
  window->SendTouches({{0, TouchPhase::kBegan, {10, 10}}, {1, TouchPhase::kBegan, {160, 10}}});
  window->SendTouches({{0, TouchPhase::kEnded, {10, 10}}, {1, TouchPhase::kEnded, {160, 10}}});
  EXPECT_EQ(a->log.size(), 4u);
  EXPECT_EQ(b->log.size(), 4u);
  // Fingers that were shut out must be forgotten as well once they lift.
  EXPECT_EQ(window->ActiveTouchCount(), 0u);
}

// Repeats a pinch with the setting off and then on. The last argument is the number of moves, so 2
// gives two "moved0" entries in the first run.
TEST_F(TouchTest, MultipleTouchDecidesWhetherAViewGetsASecondFinger) {
  auto v = View::Make<Recorder>(Rect(0, 0, 300, 300));
  window->AddSubview(v);
  InjectPinch(*window, {150, 150}, 40, 200, 2);
  // The second finger is dropped for its whole life, not just at its start.
  EXPECT_EQ(v->log, (std::vector<std::string>{"began0", "moved0", "moved0", "ended0"}));
  v->log.clear();
  v->SetMultipleTouchEnabled(true);
  InjectPinch(*window, {150, 150}, 200, 40, 1);
  EXPECT_EQ(v->log, (std::vector<std::string>{"began0", "began1", "moved0", "moved1", "ended0", "ended1"}));
}

TEST_F(TouchTest, TapCountsRiseWithinTheTimeAndDistance) {
  auto v = View::Make<Recorder>(Rect(0, 0, 300, 300));
  window->AddSubview(v);
  InjectTap(*window, {100, 100}, 3);
  // Each tap logs its count twice, once when it begins and once when it ends.
  EXPECT_EQ(v->taps, (std::vector<int>{1, 1, 2, 2, 3, 3}));
  v->taps.clear();
  vt.Advance(1000);
  // The gap passes before the tap, and the tap itself takes no time, so gap_ms is the full
  // interval since the last release.
  auto tap = [&](Point p, int64_t gap_ms) {
    vt.Advance(gap_ms);
    window->SendTouches({{0, TouchPhase::kBegan, p}});
    window->SendTouches({{0, TouchPhase::kEnded, p}});
  };
  tap({100, 100}, 0);
  // The distance is the root of 8² + 4², about 8.9 points, and 350 ms is exactly the limit, which
  // still counts.
  tap({108, 104}, 350);  // within 0.35 s and 10 pt: counts on
  tap({125, 104}, 100);  // 17 pt away: starts again
  // One millisecond over the limit at the same spot is enough to start again.
  tap({125, 104}, 351);  // too late: starts again
  EXPECT_EQ(v->taps, (std::vector<int>{1, 1, 2, 2, 1, 1, 1, 1}));
  v->taps.clear();
  // A finger that wanders within the distance still taps; one dragged
  // further is no tap from then on, even back where it began, and the next
  // tap there counts from 1.
  vt.Advance(1000);
  const Point p{100, 100};
  window->SendTouches({{0, TouchPhase::kBegan, p}});
  // The move is 6 by 8 points, a distance of exactly 10, so the limit itself still counts as a
  // tap.
  window->SendTouches({{0, TouchPhase::kMoved, {106, 108}}});
  window->SendTouches({{0, TouchPhase::kEnded, {106, 108}}});
  window->SendTouches({{0, TouchPhase::kBegan, p}});
  window->SendTouches({{0, TouchPhase::kMoved, {140, 100}}});
  window->SendTouches({{0, TouchPhase::kMoved, p}});
  window->SendTouches({{0, TouchPhase::kEnded, p}});
  tap(p, 100);
  // Traced: the wandering tap logs 1 three times. The next touch begins as 2, turns to 0 once it
  // is 40 points away and stays 0 after coming back. The last tap then logs 1 twice.
  EXPECT_EQ(v->taps, (std::vector<int>{1, 1, 1, 2, 0, 0, 0, 1, 1}));
}

TEST_F(TouchTest, ForceLocationsAndTheResponderChain) {
  class Screen : public ViewController {
   public:
    // Measures the location in the controller's own view, whichever view was hit.
    void TouchesBegan(const TouchSet& t, const Event&) override { got.push_back(t.front()->LocationInView(view().get())); }
    std::vector<Point> got;
  };
  auto screen = std::make_shared<Screen>();
  window->SetRootViewController(screen);
  auto plain = View::Create(Rect(100, 100, 50, 50));  // no touch methods of its own
  screen->view()->AddSubview(plain);
  // The plain view does not handle the touch, so it passes up the responder chain to the
  // controller. The fourth value is the force.
  window->SendTouches({{0, TouchPhase::kBegan, {110, 120}, 3.5}});
  window->SendTouches({{0, TouchPhase::kEnded, {110, 120}, 0}});
  ASSERT_EQ(screen->got.size(), 1u);
  // The point is relative to the screen's view; in the plain view it would be (10,20).
  EXPECT_EQ(screen->got[0], (Point{110, 120}));

  auto rec = View::Make<Recorder>(Rect(0, 0, 50, 50));
  plain->AddSubview(rec);
  window->SendTouches({{0, TouchPhase::kBegan, {110, 120}, 3.5}});
  window->SendTouches({{0, TouchPhase::kMoved, {300, 300}, 1.0}});  // keeps going to the view it began on
  window->SendTouches({{0, TouchPhase::kEnded, {300, 300}, 0}});
  EXPECT_EQ(rec->log, (std::vector<std::string>{"began0", "moved0", "ended0"}));
  EXPECT_EQ(rec->forces, (std::vector<double>{3.5, 1.0, 0}));

  // A screen without force reports a maximum of 0.
  double max_force = -1;
  class MaxForce : public View {
   public:
    using View::View;
    void TouchesBegan(const TouchSet& t, const Event&) override { *out = t.front()->maximumPossibleForce(); }
    double* out = nullptr;
  };
  auto mf = View::Make<MaxForce>(Rect(200, 0, 50, 50));
  // The handler writes through this pointer unchecked, so it has to be set before a touch arrives.
  mf->out = &max_force;
  window->AddSubview(mf);
  // The fifth value is the maximum force that the touch reports.
  window->SendTouches({{0, TouchPhase::kBegan, {210, 10}, 0, 0}});
  window->SendTouches({{0, TouchPhase::kEnded, {210, 10}, 0, 0}});
  EXPECT_EQ(max_force, 0);
}

TEST_F(TouchTest, LongPressAndDragTakeClockTime) {
  class Timed : public View {
   public:
    using View::View;
    // Timestamps are in seconds, while vt.Advance() takes milliseconds.
    void TouchesBegan(const TouchSet& t, const Event&) override { began = t.front()->timestamp(); }
    void TouchesMoved(const TouchSet&, const Event&) override { ++moves; }
    void TouchesEnded(const TouchSet& t, const Event&) override { ended = t.front()->timestamp(); }
    void TouchesCancelled(const TouchSet&, const Event&) override { cancelled = true; }
    double began = 0, ended = 0;
    int moves = 0;
    bool cancelled = false;
  };
  auto v = View::Make<Timed>(Rect(0, 0, 300, 300));
  window->AddSubview(v);
  InjectLongPress(*window, {10, 10}, 0.8);
  EXPECT_NEAR(v->ended - v->began, 0.8, 1e-9);
  // Five steps give exactly five moves, so neither the beginning nor the end of the drag adds one.
  InjectDrag(*window, {10, 10}, {200, 10}, 5);
  EXPECT_EQ(v->moves, 5);
  EXPECT_FALSE(v->cancelled);
  // With cancel set, the drag finishes with a cancelled phase; the check just before shows that a
  // normal drag does not.
  InjectDrag(*window, {10, 10}, {20, 10}, 1, /*cancel=*/true);
  EXPECT_TRUE(v->cancelled);
}

}  // namespace touchevents
