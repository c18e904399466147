/*
 * Drives tap and long-press recognizers with scripted touches and a virtual clock, checking both
 * what the recognizers report and what the view beneath them receives. Touches enter at the window
 * and reach a recording view, whose log shows whether a recognizer let the touch through, held it
 * back or cancelled it. Time moves forward through explicit waits, so each script must wait past a
 * recognizer's deadline before expecting a late result. Recognizer states are compared as numbers:
 * 1 began, 2 changed, 3 ended, 4 cancelled, 5 failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace gestures {

using namespace plat::ui;
using State = GestureRecognizerState;

// Records the touch phases a view gets.
class Recorder : public View {
 public:
  using View::View;
  void TouchesBegan(const TouchSet&, const Event&) override { log.push_back("began"); }
  void TouchesMoved(const TouchSet&, const Event&) override { log.push_back("moved"); }
  void TouchesEnded(const TouchSet&, const Event&) override { log.push_back("ended"); }
  void TouchesCancelled(const TouchSet&, const Event&) override { log.push_back("cancelled"); }
  std::vector<std::string> log;
};

class GestureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    // The origin (20, 40) differs from the window's so that coordinate conversion shows: window
    // point (50, 60) is (30, 20) inside the view.
    view = View::Make<Recorder>(Rect(20, 40, 200, 200));
    window->AddSubview(view);
  }
  void Down(Point p) { window->SendTouches({{0, TouchPhase::kBegan, p}}); }
  void Move(Point p) { window->SendTouches({{0, TouchPhase::kMoved, p}}); }
  void Up(Point p) { window->SendTouches({{0, TouchPhase::kEnded, p}}); }
  // Moves the virtual clock, so timers come due without real delay.
  void Wait(int64_t ms) { uitree::AdvanceBy(vt, ms); }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
  std::shared_ptr<Recorder> view;
};

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
  std::vector<std::string> fired;
  std::vector<Point> where;
  auto single = TapGestureRecognizer::Create([&](GestureRecognizer& g) {
    fired.push_back("single " + std::to_string(static_cast<int>(g.state())));
    where.push_back(g.LocationInView(view.get()));
  });
  auto twice = TapGestureRecognizer::Create([&](GestureRecognizer& g) {
    fired.push_back("double " + std::to_string(static_cast<int>(g.state())));
  });
  twice->SetNumberOfTapsRequired(2);
  // This makes the single tap hold its result until the double tap has failed; without it the
  // first tap of a pair could fire the single as well.
  single->RequireGestureRecognizerToFail(twice);
  view->AddGestureRecognizer(single);
  view->AddGestureRecognizer(twice);

  // One tap: nothing until the double tap has run out of time.
  InjectTap(*window, {50, 60});
  EXPECT_TRUE(fired.empty());
  Wait(400);
  EXPECT_EQ(fired, (std::vector<std::string>{"single 3"}));
  EXPECT_EQ(where.back(), (Point{30, 20}));
  EXPECT_EQ(single->state(), State::kPossible);  // ready again

  // Two taps: the double only.
  fired.clear();
  InjectTap(*window, {50, 60}, 2);
  // A long wait after the pair would also expose a single tap that was merely late.
  Wait(1000);
  EXPECT_EQ(fired, (std::vector<std::string>{"double 3"}));

  // Taps too far apart in time are two single taps.
  fired.clear();
  InjectTap(*window, {50, 60});
  Wait(500);
  InjectTap(*window, {50, 60});
  Wait(500);
  EXPECT_EQ(fired, (std::vector<std::string>{"single 3", "single 3"}));
  // A tap that slides away is no tap.
  fired.clear();
  Down({50, 60});
  Move({80, 60});
  Up({80, 60});
  Wait(500);
  EXPECT_TRUE(fired.empty());
}

TEST_F(GestureTest, LongPressBeginsOnTheClockChangesOnMovesAndEndsOnRelease) {
  // All four combinations share one view, so every round clears the log and removes its recognizer
  // at the end; one left attached would act on the next round's touches too.
  for (double duration : {0.28, 1.0}) {
    for (bool cancels : {true, false}) {
      SCOPED_TRACE(std::to_string(duration) + (cancels ? " cancels" : " keeps"));
      view->log.clear();
      std::vector<int> states;
      std::vector<Point> points;
      auto press = LongPressGestureRecognizer::Create([&](GestureRecognizer& g) {
        states.push_back(static_cast<int>(g.state()));
        points.push_back(g.LocationInView(view.get()));
      });
      press->SetMinimumPressDuration(duration);
      press->SetCancelsTouchesInView(cancels);
      view->AddGestureRecognizer(press);
      // Rounding guards against a product that falls just below a whole number: 0.28 s becomes 280
      // ms, split below into waits of 260 and 20 so the press begins exactly on its deadline.
      const int64_t ms = std::llround(duration * 1000);

      Down({50, 60});
      Wait(ms - 20);
      EXPECT_TRUE(states.empty());
      Wait(20);
      // No touch was sent since the press went down, so the clock alone began it.
      EXPECT_EQ(states, (std::vector<int>{1}));
      Move({60, 70});
      Move({70, 80});
      Up({70, 80});
      EXPECT_EQ(states, (std::vector<int>{1, 2, 2, 3}));
      EXPECT_EQ(points.front(), (Point{30, 20}));
      EXPECT_EQ(points.back(), (Point{50, 40}));
      // Once the press begins, a cancelling recognizer ends the view's touch with one cancel and
      // the later moves and lift stay hidden. Otherwise the view sees the entire sequence.
      if (cancels) {
        EXPECT_EQ(view->log, (std::vector<std::string>{"began", "cancelled"}));
      } else {
        EXPECT_EQ(view->log, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
      }

      // Released early, or moved away early: it fails and the view keeps
      // its touch.
      states.clear();
      view->log.clear();
      // Lifted 50 ms short of the deadline, at 230 or 950 ms.
      InjectLongPress(*window, {50, 60}, duration - 0.05);
      Down({50, 60});
      // A slide of 40 points fails the press before its time, so waiting past the deadline
      // afterwards must not begin it.
      Move({90, 60});
      Wait(ms + 100);
      Up({90, 60});
      EXPECT_TRUE(states.empty());
      // The first two entries belong to the short press, the last three to the slide. They are the
      // same for both cancel settings, because a recognizer that fails takes nothing from the
      // view.
      EXPECT_EQ(view->log, (std::vector<std::string>{"began", "ended", "began", "moved", "ended"}));
      view->RemoveGestureRecognizer(press.get());
      EXPECT_EQ(press->view(), nullptr);
      // Runs the clock on so that nothing pending from this round can reach the next one.
      Wait(1000);
    }
  }
}

TEST_F(GestureTest, ACancelledTouchCancelsARunningLongPress) {
  std::vector<int> states;
  auto press = LongPressGestureRecognizer::Create([&](GestureRecognizer& g) { states.push_back(static_cast<int>(g.state())); });
  view->AddGestureRecognizer(press);
  Down({50, 60});
  // No duration was set, so this wait has to outlast the default one.
  Wait(600);
  window->SendTouches({{0, TouchPhase::kCancelled, {50, 60}}});
  EXPECT_EQ(states, (std::vector<int>{1, 4}));
  EXPECT_EQ(static_cast<int>(State::kFailed), 5);
}

// Each row sets the three delivery flags, holds the touch for hold_ms, and compares the view's log
// before and after the lift. The fired column counts action calls, not gestures: a long press that
// begins and then ends without moving gives 2, a tap gives 1, and a failed press gives 0.
TEST_F(GestureTest, TouchDeliveryToTheViewAroundARecognizer) {
  struct Case {
    const char* name;
    bool cancels, delays_began, delays_ended, long_press;
    int64_t hold_ms;
    std::vector<std::string> while_down;  // the view's log before the lift
    std::vector<std::string> after;       // and after
    int fired;
  };
  const Case cases[] = {
      // A tap takes the touch from the view: the held end becomes a cancel.
      {"tap", true, false, true, false, 50, {"began"}, {"began", "cancelled"}, 1},
      {"tap, cancels off", false, false, true, false, 50, {"began"}, {"began", "ended"}, 1},
      {"tap, end not held", true, false, false, false, 50, {"began"}, {"began", "cancelled"}, 1},
      // Delaying the beginning: the view sees nothing of a recognized touch...
      {"tap, delays began", true, true, true, false, 50, {}, {}, 1},
      // ...and all of it, late, when the recognizer fails.
      {"long press fails, delays began", true, true, true, true, 100, {}, {"began", "ended"}, 0},
      {"long press begins, delays began", true, true, true, true, 800, {}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->log.clear();
    int fired = 0;
    std::shared_ptr<GestureRecognizer> g;
    if (c.long_press) {
      g = LongPressGestureRecognizer::Create([&](GestureRecognizer&) { ++fired; });
    } else {
      g = TapGestureRecognizer::Create([&](GestureRecognizer&) { ++fired; });
    }
    g->SetCancelsTouchesInView(c.cancels);
    g->SetDelaysTouchesBegan(c.delays_began);
    g->SetDelaysTouchesEnded(c.delays_ended);
    view->AddGestureRecognizer(g);
    Down({50, 60});
    Wait(c.hold_ms);
    EXPECT_EQ(view->log, c.while_down);
    Up({50, 60});
    // Gives held-back touches time to arrive, or to prove they were dropped, before the final log
    // is compared.
    Wait(500);
    EXPECT_EQ(view->log, c.after);
    EXPECT_EQ(fired, c.fired);
    view->RemoveGestureRecognizer(g.get());
  }
}

TEST_F(GestureTest, LongPressAndTapOnOneViewExcludeEachOther) {
  std::vector<std::string> fired;
  auto tap = TapGestureRecognizer::Create([&](GestureRecognizer&) { fired.push_back("tap"); });
  auto press = LongPressGestureRecognizer::Create([&](GestureRecognizer& g) {
    // The action also runs when the press ends, so filtering on the beginning records each press
    // once.
    if (g.state() == State::kBegan) fired.push_back("press");
  });
  press->SetMinimumPressDuration(0.28);
  view->AddGestureRecognizer(tap);
  view->AddGestureRecognizer(press);
  InjectTap(*window, {50, 60});
  // Held for 500 ms against a limit of 280, so the press begins and the tap must stay silent on
  // release.
  InjectLongPress(*window, {50, 60}, 0.5);
  Wait(500);
  EXPECT_EQ(fired, (std::vector<std::string>{"tap", "press"}));
  EXPECT_EQ(tap->state(), State::kPossible);
}

TEST_F(GestureTest, AButtonKeepsItsTapUnderATapRecognizerOfItsSuperview) {
  int taps = 0, presses = 0;
  view->AddGestureRecognizer(TapGestureRecognizer::Create([&](GestureRecognizer&) { ++taps; }));
  auto button = Button::Create(ButtonType::kCustom);
  // In window coordinates the button covers x from 20 to 100 and y from 40 to 80. The point (30,
  // 50) therefore hits it, while (150, 150) lands on the bare superview.
  button->SetFrame(Rect(0, 0, 80, 40));
  button->AddAction([&](Control&, unsigned) { ++presses; }, kTouchUpInside);
  view->AddSubview(button);
  InjectTap(*window, {30, 50});  // on the button
  Wait(500);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(taps, 0);
  InjectTap(*window, {150, 150});  // beside it
  Wait(500);
  EXPECT_EQ(taps, 1);
  // A disabled recognizer sees nothing.
  view->gestureRecognizers().front()->SetEnabled(false);
  InjectTap(*window, {150, 150});
  Wait(500);
  EXPECT_EQ(taps, 1);
}

}  // namespace gestures
