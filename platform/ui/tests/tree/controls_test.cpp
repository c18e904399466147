/*
 * Exercises the controls on virtual time, mostly by setting values in code and reading them back,
 * and for the switch and page control by sending touches through a real window. The fixture shows
 * a fresh 320 by 480 window for each test, and controls that must receive touches are added to it
 * first, because injected points are hit-tested from the window down. Actions count or record the
 * value-changed events, which separates a change made by the user from one made in code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/window.h"
#include "platform/ui/tests/tree/tree_test_util.h"

namespace controls {

using namespace plat::ui;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = Window::Create(Rect(0, 0, 320, 480));
    window->MakeKeyAndVisible();
  }
  // The injectors take window points, so a view's centre is converted out of its own coordinates
  // first. A 51 by 31 switch at (10, 10) gives (35.5, 25.5).
  Point Centre(View& v) { return v.ConvertPointToView(v.bounds().Center(), nullptr); }
  testsupport::VirtualTime vt;
  std::shared_ptr<Window> window;
};

TEST_F(ControlsTest, ButtonValuesFallBackToTheNormalState) {
  auto b = Button::Create();
  auto normal = uitree::SolidImage(10, 10, 0, 0, 0), pressed = uitree::SolidImage(12, 12, 9, 9, 9);
  b->SetTitle("发送", kStateNormal);
  b->SetTitle("按下", kStateHighlighted);
  b->SetTitleColor(Color::Gray(), kStateHighlighted);
  b->SetImage(normal, kStateNormal);
  b->SetImage(pressed, kStateSelected);
  EXPECT_EQ(b->TitleForState(kStateHighlighted).value(), "按下");
  EXPECT_EQ(b->TitleForState(kStateDisabled).value(), "发送");
  // A combined state with no title of its own gets the normal title here, not the highlighted one.
  // The image on the next line does come from the selected state, so the selected part of the mix
  // counts when a value is set for it.
  EXPECT_EQ(b->TitleForState(kStateSelected | kStateHighlighted).value(), "发送");
  EXPECT_EQ(b->ImageForState(kStateSelected | kStateHighlighted), pressed);
  EXPECT_FALSE(b->TitleColorForState(kStateNormal).has_value());
  b->SetSelected(true);
  EXPECT_EQ(b->currentImage(), pressed);
  b->SetSelected(false);
  // Passing nullopt removes the highlighted title, after which the lookup falls back to the normal
  // one again.
  b->SetTitle(std::nullopt, kStateHighlighted);
  EXPECT_EQ(b->TitleForState(kStateHighlighted).value(), "发送");

  // Content insets grow the fitting size; image and title sit side by side,
  // centred, each moved by its own insets.
  b->SetContentEdgeInsets({2, 4, 6, 8});
  // The insets run top, left, bottom, right, so {2, 4, 6, 8} adds 4 + 8 = 12 to the width and 2 +
  // 6 = 8 to the height. In the 100 by 40 frame below, the same insets leave 88 by 32 at (4, 2).
  const Size fit = b->SizeThatFits({});
  const Size title = SizeWithFont("发送", b->font());
  EXPECT_NEAR(fit.width, 10 + title.width + 12, 1e-9);
  EXPECT_NEAR(fit.height, std::max(10.0, title.height) + 8, 1e-9);
  b->SetFrame(Rect(0, 0, 100, 40));
  const Rect content = b->ContentRectForBounds(b->bounds());
  EXPECT_EQ(content, Rect(4, 2, 88, 32));
  const Rect image = b->ImageRectForContentRect(content);
  const Rect text = b->TitleRectForContentRect(content);
  EXPECT_NEAR(image.MaxX(), text.x(), 1e-9);
  EXPECT_NEAR((image.x() - content.x()), content.MaxX() - text.MaxX(), 1e-9);
  // Opposite left and right insets shift the image by 4 points without changing its width.
  b->SetImageEdgeInsets({0, -4, 0, 4});
  EXPECT_NEAR(b->ImageRectForContentRect(content).x(), image.x() - 4, 1e-9);
}

TEST_F(ControlsTest, SwitchAndPageControlSendValueChanged) {
  auto sw = View::Make<Switch>(Rect(10, 10, 0, 0));
  EXPECT_EQ(sw->frame().size, (Size{51, 31}));
  window->AddSubview(sw);
  int changes = 0;
  sw->AddAction([&](Control&, unsigned) { ++changes; }, kValueChanged);
  InjectTap(*window, Centre(*sw));
  EXPECT_TRUE(sw->on());
  EXPECT_EQ(changes, 1);
  sw->SetOn(false);  // set in code: no event
  EXPECT_EQ(changes, 1);
  InjectDrag(*window, Centre(*sw), {300, 300}, 1);  // released outside: no change
  EXPECT_FALSE(sw->on());

  auto pages = View::Make<PageControl>(Rect(0, 100, 200, 37));
  window->AddSubview(pages);
  pages->SetNumberOfPages(3);
  // With three pages the highest index is 2, so 7 is clamped to it.
  pages->SetCurrentPage(7);
  EXPECT_EQ(pages->currentPage(), 2);
  pages->SetCurrentPage(0);
  std::vector<long> seen;
  pages->AddAction([&](Control& c, unsigned) { seen.push_back(static_cast<PageControl&>(c).currentPage()); },
                   kValueChanged);
  // The control spans x from 0 to 200. A tap at 180 steps forward and one at 20 steps back, so
  // from page 0 the events read 1, 2, nothing, 1.
  InjectTap(*window, {180, 118});
  InjectTap(*window, {180, 118});
  InjectTap(*window, {180, 118});  // at the last page: no change
  InjectTap(*window, {20, 118});
  EXPECT_EQ(seen, (std::vector<long>{1, 2, 1}));
  pages->SetNumberOfPages(1);
  EXPECT_EQ(pages->currentPage(), 0);
}

TEST_F(ControlsTest, ProgressIndicatorsAndTheOverlay) {
  auto bar = View::Make<ProgressView>(Rect(0, 0, 100, 9));
  EXPECT_EQ(bar->frame().height(), 2);
  bar->SetProgress(1.7);
  EXPECT_EQ(bar->progress(), 1);
  bar->SetProgress(-1);
  EXPECT_EQ(bar->progress(), 0);
  // NaN fails every ordered comparison, so an ordinary clamp would let it through; progress must
  // still read 0.
  bar->SetProgress(std::nan(""));
  EXPECT_EQ(bar->progress(), 0);

  auto spinner = View::Make<ActivityIndicator>(ActivityIndicatorStyle::kGray);
  EXPECT_TRUE(spinner->hidden());
  spinner->StartAnimating();
  EXPECT_FALSE(spinner->hidden());
  spinner->StopAnimating();
  EXPECT_TRUE(spinner->hidden());
  // The change takes effect at once on a spinner that is already stopped.
  spinner->SetHidesWhenStopped(false);
  EXPECT_FALSE(spinner->hidden());

  auto table = View::Create(Rect(0, 0, 320, 400));
  window->AddSubview(table);
  EXPECT_FALSE(ProgressOverlay::HideForView(*table, true));
  auto overlay = ProgressOverlay::ShowOnView(*table, true);
  overlay->SetLabelText("Searching");
  EXPECT_EQ(ProgressOverlay::ForView(*table), overlay.get());
  EXPECT_EQ(overlay->frame(), table->bounds());
  // It covers the view: touches stop at the overlay.
  EXPECT_EQ(window->HitTest({100, 100}, nullptr), overlay.get());
  EXPECT_TRUE(ProgressOverlay::HideForView(*table, true));
  // Hiding may leave queued work behind, so the queue is drained before the overlay is looked up
  // again.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(ProgressOverlay::ForView(*table), nullptr);
}

}  // namespace controls
