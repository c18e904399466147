/*
 * Checks block and begin/commit animations, delayed calls, a repeating timer and image view frames
 * against a virtual clock. The tests read two sides of a view: the model, which takes its new
 * value at once, and the presentation, which follows the animation. The animation mode and the
 * enabled flag are process-wide, so the fixture puts both back after each test. Completions and
 * timer ticks arrive through the dispatch queue, so a test has to run the queue or advance the
 * clock before it looks for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/animation.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace animations {

using namespace plat::ui;

class AnimationTest : public ::testing::Test {
 protected:
  // Some tests switch to the clock mode and one turns animations off. Left as they are, those
  // settings would carry over into whichever test runs next in the process.
  void TearDown() override {
    SetAnimationMode(AnimationMode::kImmediate);
    SetAnimationsEnabled(true);
  }
  testsupport::VirtualTime vt;
};

TEST_F(AnimationTest, TheOpenAnimationAnswersItsOptionsAndKeptBits) {
  EXPECT_FALSE(CurrentAnimation().has_value());
  SetAnimationOptionBits(5);  // nothing open: ignored
  std::vector<OpenAnimation> seen;
  Animate({0.25, 0, AnimationCurve::kEaseIn, "outer"}, [&] {
    SetAnimationOptionBits(7u << 16);
    seen.push_back(*CurrentAnimation());
    // Open animations nest. The inner one starts with its own option bits at 0, and committing it
    // brings the outer one back with its name and bits untouched.
    BeginAnimations("inner");
    SetAnimationDuration(1);
    seen.push_back(*CurrentAnimation());
    CommitAnimations();
    seen.push_back(*CurrentAnimation());
  });
  EXPECT_FALSE(CurrentAnimation().has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].options.name, "outer");
  EXPECT_DOUBLE_EQ(seen[0].options.duration, 0.25);
  EXPECT_EQ(seen[0].optionBits, 7u << 16);
  EXPECT_EQ(seen[1].options.name, "inner");
  EXPECT_EQ(seen[1].optionBits, 0u);
  EXPECT_EQ(seen[2].options.name, "outer");
  EXPECT_EQ(seen[2].optionBits, 7u << 16);
}

TEST_F(AnimationTest, ImmediateModeChangesAtOnceAndCompletesOnALaterTurn) {
  auto v = View::Create(Rect(0, 0, 10, 10));
  std::vector<std::string> log;
  Animate({0.3, 0.1, AnimationCurve::kEaseInOut, "fade"}, [&] {
    v->SetAlpha(0.2);
    v->SetFrame(Rect(50, 50, 20, 20));
  }, [&](bool finished) { log.push_back(finished ? "finished" : "cut"); });
  EXPECT_DOUBLE_EQ(v->alpha(), 0.2);
  EXPECT_EQ(v->frame(), Rect(50, 50, 20, 20));
  EXPECT_DOUBLE_EQ(v->PresentationAlpha(), 0.2);  // renders show the end state
  EXPECT_TRUE(log.empty());
  // Even in immediate mode the completion is queued rather than called inside Animate, so the log
  // stays empty until the queue runs.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"finished"}));
}

TEST_F(AnimationTest, ClockModeInterpolatesAndCompletesWhenTheClockPassesTheEnd) {
  SetAnimationMode(AnimationMode::kClock);
  auto v = View::Create(Rect(0, 0, 100, 100));
  bool done = false;
  Animate({1.0, 0.5, AnimationCurve::kLinear, ""}, [&] {
    v->SetAlpha(0);
    v->SetCenter({150, 50});
  }, [&](bool finished) { done = finished; });
  EXPECT_DOUBLE_EQ(v->alpha(), 0);  // the model changes at once
  EXPECT_DOUBLE_EQ(v->PresentationAlpha(), 1);  // the delay has not passed
  // 1000 ms is the 500 ms delay plus half of the 1 s duration. Alpha is then half-way from 1 to 0,
  // and the centre's x half-way from 50 to 150, which is 100.
  uitree::AdvanceBy(vt, 1000);  // half-way through
  EXPECT_NEAR(v->PresentationAlpha(), 0.5, 1e-9);
  EXPECT_NEAR(v->PresentationCenter().x, 100, 1e-9);
  EXPECT_FALSE(done);
  // The end lies at 500 + 1000 = 1500 ms. This step stops at 1490 ms and the next reaches 1510 ms,
  // so the completion is pinned to that 20 ms window.
  uitree::AdvanceBy(vt, 490);
  EXPECT_FALSE(done);
  uitree::AdvanceBy(vt, 20);
  EXPECT_TRUE(done);
  EXPECT_DOUBLE_EQ(v->PresentationAlpha(), 0);

  // A curve shapes the way: ease-in is behind linear at the middle.
  Animate({1.0, 0, AnimationCurve::kEaseIn, ""}, [&] { v->SetAlpha(1); });
  // Half of the time gives a quarter of the way here: 0.5 squared is 0.25, counted from 0 towards
  // 1.
  uitree::AdvanceBy(vt, 500);
  EXPECT_NEAR(v->PresentationAlpha(), 0.25, 1e-9);
}

TEST_F(AnimationTest, BeginCommitIsTheSameCallAndTellsItsStop) {
  SetAnimationMode(AnimationMode::kClock);
  auto v = View::Create(Rect(0, 20, 10, 10));
  std::vector<std::string> stops;
  BeginAnimations("PinDrop");
  v->SetFrame(Rect(0, 100, 10, 10));
  SetAnimationDuration(0.5);  // settings may follow the changes
  SetAnimationCurve(AnimationCurve::kLinear);
  SetAnimationDidStop([&](const std::string& name, bool finished) { stops.push_back(name + (finished ? "+" : "-")); });
  CommitAnimations();
  EXPECT_EQ(v->frame().y(), 100);
  // The frame's y goes from 20 to 100 at a height of 10, so the centre goes from 25 to 105. After
  // 250 of 500 ms on a linear curve it stands at 65.
  uitree::AdvanceBy(vt, 250);
  EXPECT_NEAR(v->PresentationCenter().y, (25 + 105) / 2.0, 1e-9);
  EXPECT_TRUE(stops.empty());
  uitree::AdvanceBy(vt, 260);
  EXPECT_EQ(stops, (std::vector<std::string>{"PinDrop+"}));

  // With animations off nothing moves in between, the completion still runs.
  SetAnimationsEnabled(false);
  bool done = false;
  Animate({1, 0, AnimationCurve::kLinear, ""}, [&] { v->SetAlpha(0); }, [&](bool) { done = true; });
  EXPECT_DOUBLE_EQ(v->PresentationAlpha(), 0);
  // By 1010 ms the nominal 1 s has passed. The test requires the completion by then and leaves
  // open whether it came earlier.
  uitree::AdvanceBy(vt, 1010);
  EXPECT_TRUE(done);
}

TEST_F(AnimationTest, DelayedPerformsCanBeCancelledByTarget) {
  int a = 0, b = 0;
  // Only the addresses of these two matter: they are the targets by which delayed calls are
  // cancelled. Their values are never read.
  int ta = 0, tb = 0;
  PerformAfter(&ta, 0.5, [&] { ++a; });
  PerformAfter(&ta, 0.7, [&] { ++a; });
  PerformAfter(&tb, 0.5, [&] { ++b; });
  uitree::AdvanceBy(vt, 300);
  // At 300 ms neither call for ta is due yet, so both go. The clock then reaches 900 ms, past 500
  // and 700 ms, and only the call for tb has run.
  CancelPreviousPerformRequests(&ta);
  uitree::AdvanceBy(vt, 600);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST_F(AnimationTest, ARepeatingMainQueueTimerTicksFiftyTimesPerClockSecond) {
  int ticks = 0;
  bool on_main = true;
  auto timer = plat::dispatch::Timer::Schedule(20, true, plat::dispatch::Main(), [&] {
    ++ticks;
    on_main = on_main && plat::dispatch::IsMainThread();
  });
  for (int i = 1; i <= 50; ++i) {
    vt.Advance(20);
    uitree::Settle();
    // Checking after each 20 ms step catches a late or doubled tick that a single count at the end
    // could hide.
    ASSERT_EQ(ticks, i);
  }
  EXPECT_TRUE(on_main);
  timer->Invalidate();
  uitree::AdvanceBy(vt, 100);
  EXPECT_EQ(ticks, 50);
}

TEST_F(AnimationTest, ImageViewFramesAdvanceOnTheClock) {
  std::vector<std::shared_ptr<const Image>> frames = {uitree::SolidImage(4, 4, 255, 0, 0),
                                                      uitree::SolidImage(4, 4, 0, 255, 0)};
  auto still = uitree::SolidImage(8, 4, 0, 0, 255);
  auto iv = ImageView::Create(still);
  EXPECT_EQ(iv->frame(), Rect(0, 0, 8, 4));
  iv->SetAnimationImages(frames);
  // The duration covers one pass through all the frames, so two frames in 1.2 s get 600 ms each,
  // and at 1200 ms the first one shows again.
  iv->SetAnimationDuration(1.2);
  iv->StartAnimating();
  EXPECT_TRUE(iv->isAnimating());
  EXPECT_EQ(iv->DisplayedImage(), frames[0]);
  uitree::AdvanceBy(vt, 600);
  EXPECT_EQ(iv->DisplayedImage(), frames[1]);
  uitree::AdvanceBy(vt, 600);
  EXPECT_EQ(iv->DisplayedImage(), frames[0]);
  iv->StopAnimating();
  EXPECT_EQ(iv->DisplayedImage(), still);

  // One pass takes 1200 ms, so at 1300 ms the view has stopped by itself, without StopAnimating.
  iv->SetAnimationRepeatCount(1);
  iv->StartAnimating();
  uitree::AdvanceBy(vt, 1300);
  EXPECT_FALSE(iv->isAnimating());
}

}  // namespace animations
