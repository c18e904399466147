/*
 * Drives a ScrollView through injected drags and pinches and through direct calls, then checks
 * where it comes to rest and what its delegate was told. The fixture puts one 320 by 480 scroll
 * view in a window of the same size and hooks up a recording delegate, whose log keeps the order
 * of callbacks and the offset at each. Tests that look at motion switch to clock mode and step
 * virtual time by hand; the others rely on immediate mode, where a movement settles within the
 * call that caused it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/touch.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace scrolling {

using namespace plat::ui;

// Scrolls and zooms are only counted, because they come in varying numbers. The rarer events go
// into the log as text, so a test can compare order and offsets exactly.
class Recorder : public ScrollViewDelegate {
 public:
  void ScrollViewDidScroll(ScrollView&) override { ++scrolls; }
  void ScrollViewWillBeginDragging(ScrollView& s) override { log.push_back("begin@" + Y(s)); }
  void ScrollViewDidEndDragging(ScrollView& s, bool decelerate) override {
    log.push_back(std::string("end@") + Y(s) + (decelerate ? " decelerate" : ""));
    // Kept apart from the live offset, which may already have bounced back by the time InjectDrag
    // returns.
    end_offset = s.contentOffset();
  }
  void ScrollViewDidEndDecelerating(ScrollView& s) override { log.push_back("stopped@" + Y(s)); }
  void ScrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("animation ended"); }
  void ScrollViewDidZoom(ScrollView&) override { ++zooms; }
  std::optional<View*> ViewForZoomingInScrollView(ScrollView&) override {
    // With no view set the answer is nullopt, and a pinch must then leave the scale alone.
    if (!zoom_view) return std::nullopt;
    return zoom_view;
  }
  static std::string Y(ScrollView& s) {
    char b[64];
    // %g drops trailing zeros, so whole offsets read as "0,-15" in the expected strings.
    std::snprintf(b, sizeof b, "%g,%g", s.contentOffset().x, s.contentOffset().y);
    return b;
  }
  std::vector<std::string> log;
  int scrolls = 0, zooms = 0;
  Point end_offset{};
  View* zoom_view = nullptr;
};

class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
    scroll = ScrollView::Create(Rect(0, 0, 320, 480));
    window->AddSubview(scroll);
    recorder = std::make_shared<Recorder>();
    scroll->SetDelegate(recorder);
  }
  // The animation mode outlives a test, so a test that chose the clock must not leave it on for
  // the next one.
  void TearDown() override { SetAnimationMode(AnimationMode::kImmediate); }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
  ScrollViewPtr scroll;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(ScrollTest, PullPastTheTopGoesHalfTheDistanceAndBouncesBackOnTheClock) {
  SetAnimationMode(AnimationMode::kClock);
  scroll->SetContentSize({320, 2000});
  InjectDrag(*window, {160, 100}, {160, 130});
  // Stops the test here if the callbacks did not come, since the next lines index the log.
  ASSERT_GE(recorder->log.size(), 2u);
  // The finger moves 30 points down from the top edge, so at half the distance the release offset
  // is -15.
  EXPECT_EQ(recorder->log[0], "begin@0,0");
  EXPECT_EQ(recorder->log[1], "end@0,-15 decelerate");
  // Bouncing back runs on the clock, not at once.
  uitree::AdvanceBy(vt, 100);
  EXPECT_LT(scroll->contentOffset().y, 0);
  EXPECT_GT(scroll->contentOffset().y, -15);
  uitree::AdvanceBy(vt, 400);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
  EXPECT_EQ(recorder->log.back(), "stopped@0,0");
  // The end of the bounce is told once, not on each later tick.
  EXPECT_EQ(std::count(recorder->log.begin(), recorder->log.end(), "stopped@0,0"), 1);
  // A longer pull ends dragging below -15; with bouncing off it stays at the edge.
  InjectDrag(*window, {160, 100}, {160, 140});
  EXPECT_LT(recorder->end_offset.y, -15);
  uitree::AdvanceBy(vt, 500);
  scroll->SetBounces(false);
  InjectDrag(*window, {160, 100}, {160, 140});
  // The same 40 point pull now gives no overshoot at all.
  EXPECT_EQ(recorder->end_offset.y, 0);
  // A drag within the content moves it one to one; a pull past the bottom halves.
  InjectDrag(*window, {160, 300}, {160, 200}, 4);
  EXPECT_EQ(recorder->end_offset.y, 100);
  uitree::AdvanceBy(vt, 1000);
  EXPECT_GT(scroll->contentOffset().y, 100);  // a flick carries on
  scroll->SetBounces(true);
  // 1520 is the furthest resting offset: 2000 of content less 480 of bounds. The 40 point pull
  // then adds only 20, giving 1540.
  scroll->SetContentOffset({0, 1520});
  InjectDrag(*window, {160, 300}, {160, 260});
  EXPECT_EQ(recorder->end_offset.y, 1540);
  uitree::AdvanceBy(vt, 500);
  EXPECT_EQ(scroll->contentOffset().y, 1520);
}

TEST_F(ScrollTest, ImmediateModeSettlesAtOnceAndInsetsWidenTheRange) {
  scroll->SetContentSize({320, 400});  // shorter than the bounds: no vertical drag
  InjectDrag(*window, {160, 100}, {160, 160});
  EXPECT_TRUE(recorder->log.empty());
  scroll->SetAlwaysBounceVertical(true);
  // The top inset of 64 lowers the smallest resting offset from 0 to -64.
  scroll->SetContentInset({64, 0, 0, 0});
  scroll->SetContentOffset({0, -64});
  InjectDrag(*window, {160, 100}, {160, 160});
  // The pull of 60 counts half from the inset edge: -64 - 30 = -94.
  EXPECT_EQ(recorder->end_offset.y, -94);
  EXPECT_EQ(scroll->contentOffset().y, -64);  // already back
  uitree::Settle();
  EXPECT_EQ(recorder->log.back(), "stopped@0,-64");
}

TEST_F(ScrollTest, PagingSnapsToPages) {
  SetAnimationMode(AnimationMode::kClock);
  scroll->SetPagingEnabled(true);
  // Three pages of 320, so the resting offsets are 0, 320 and 640. The first drag covers 200, more
  // than the 160 of half a page.
  scroll->SetContentSize({960, 480});
  // Past half a page: the next page.
  InjectDrag(*window, {300, 200}, {100, 200}, 20);
  uitree::AdvanceBy(vt, 500);
  EXPECT_EQ(scroll->contentOffset(), (Point{320, 0}));
  // A short flick also moves one page.
  InjectDrag(*window, {300, 200}, {260, 200}, 2);
  uitree::AdvanceBy(vt, 500);
  EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
  // At the last page a flick onwards bounces back.
  InjectDrag(*window, {300, 200}, {200, 200}, 2);
  uitree::AdvanceBy(vt, 500);
  EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
  EXPECT_EQ(recorder->log.back(), "stopped@640,0");
}

TEST_F(ScrollTest, PinchAndZoomToRectZoomWithinTheBounds) {
  auto image = View::Create(Rect(0, 0, 320, 480));
  image->SetUserInteractionEnabled(false);
  scroll->AddSubview(image);
  scroll->SetContentSize({320, 480});
  scroll->SetMaximumZoomScale(10);
  // Without a zooming view a pinch does nothing.
  InjectPinch(*window, {160, 240}, 100, 200);
  EXPECT_EQ(scroll->zoomScale(), 1);
  recorder->zoom_view = image.get();
  InjectPinch(*window, {160, 240}, 100, 200);
  // The fingers go from 100 to 200 apart, which doubles the scale; content size and the zoomed
  // view's frame double with it.
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
  EXPECT_GT(recorder->zooms, 0);
  EXPECT_EQ(scroll->contentSize(), (Size{640, 960}));
  EXPECT_EQ(image->frame(), Rect(0, 0, 640, 960));
  // The pinch centre stays under the fingers.
  EXPECT_EQ(scroll->contentOffset(), (Point{160, 240}));
  // Bounds hold for pinches and for set values.
  InjectPinch(*window, {160, 240}, 200, 10);
  // From scale 2 this pinch asks for 2 * 10 / 200 = 0.1 and is held at 1.
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
  scroll->SetZoomScale(20);
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 10);
  const int zooms = recorder->zooms;
  scroll->SetZoomScale(1);
  EXPECT_EQ(recorder->zooms, zooms + 1);
  EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
  // What a double tap's handler asks: a rectangle of half the size.
  scroll->ZoomToRect(Rect(80, 120, 160, 240), true);
  // The 160 by 240 rectangle fills 320 by 480 at scale 2, and its origin (80, 120) becomes the
  // offset (160, 240).
  EXPECT_DOUBLE_EQ(scroll->zoomScale(), 2);
  EXPECT_EQ(scroll->contentOffset(), (Point{160, 240}));
  // One report for the reset to 1 and one for this zoom.
  EXPECT_EQ(recorder->zooms, zooms + 2);
}

TEST_F(ScrollTest, ScrollRectVisibleAndAnimatedOffsets) {
  SetAnimationMode(AnimationMode::kClock);
  scroll->SetContentSize({320, 2000});
  scroll->ScrollRectToVisible(Rect(0, 1000, 320, 44), false);
  // Scrolls just far enough to show the bottom edge: 1044 - 480 = 564.
  EXPECT_EQ(scroll->contentOffset().y, 564);
  scroll->ScrollRectToVisible(Rect(0, 600, 320, 44), false);  // already visible
  // Rows 600 to 644 already lie within 564 to 1044, so the offset stays at 564.
  EXPECT_EQ(scroll->contentOffset().y, 600 > 564 ? 564 : 600);
  scroll->ScrollRectToVisible(Rect(0, 100, 320, 44), false);
  EXPECT_EQ(scroll->contentOffset().y, 100);
  scroll->ScrollRectToVisible(Rect(0, 5000, 320, 44), false);  // beyond the content: clamped
  EXPECT_EQ(scroll->contentOffset().y, 1520);
  const int scrolls = recorder->scrolls;
  scroll->SetContentOffset({0, 0}, true);
  // In clock mode an animated change has not moved anything until time advances.
  EXPECT_EQ(scroll->contentOffset().y, 1520);
  uitree::AdvanceBy(vt, 400);
  EXPECT_EQ(scroll->contentOffset().y, 0);
  EXPECT_GT(recorder->scrolls, scrolls + 3);
  // The unanimated moves above left no entry.
  EXPECT_EQ(recorder->log, std::vector<std::string>{"animation ended"});
}

}  // namespace scrolling
