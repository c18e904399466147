// The unread badge: counts to texts and sizes, the nine placements with their
// masks, the reference rectangle and the setters' effects.
#include <gtest/gtest.h>

#include "messaging/ui/list/message_bubble_tip_view.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace {

using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;
using plat::ui::View;

struct BadgeTest : ::testing::Test {
  void SetUp() override {
    parent = View::Create(Rect(100, 100, 46, 46));
    badge = TLMessageBubbleTipView::initWithParentView(parent, 1);
  }
  testsupport::VirtualTime time;
  plat::ui::ViewPtr parent;
  TLMessageBubbleTipViewPtr badge;
};

TEST_F(BadgeTest, Defaults) {
  EXPECT_EQ(badge->superview(), parent.get());
  EXPECT_EQ(badge->bubbleTipAlignment(), 1);
  EXPECT_EQ(badge->autoresizingMask(), 33u);
  EXPECT_EQ(badge->bubbleTipTextColor(), plat::ui::Color::WhiteColor());
  EXPECT_EQ(badge->bubbleTipTextShadowColor(), plat::ui::Color::Clear());
  EXPECT_EQ(badge->bubbleTipBackgroundColor(), plat::ui::Color::Red());
  EXPECT_EQ(badge->bubbleTipOverlayColor(), plat::ui::Color::White(1, 0.3));
  EXPECT_EQ(badge->bubbleTipTextFont(), plat::ui::Font::BoldSystemFont(12));
  EXPECT_FALSE(badge->isShowNotificationNumber());
  EXPECT_TRUE(badge->bubbleTipText().empty());
  ASSERT_TRUE(badge->backgroundColor().has_value());
  EXPECT_TRUE(badge->backgroundColor()->IsClear());
}

TEST_F(BadgeTest, CountsGiveTextAndSize) {
  struct Case {
    bool numbers;
    int count;
    const char* text;
    double width, height;
  } cases[] = {
      {true, 7, "7", 18, 18},
      {true, 42, "42", 24, 18},
      {true, 99, "99", 24, 18},
      {true, 100, "\u00B7\u00B7\u00B7", 28, 18},
      {true, 12345, "\u00B7\u00B7\u00B7", 28, 18},
      {false, 7, " ", 10, 10},
      {false, 500, " ", 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    badge->setIsShowNotificationNumber(c.numbers);
    badge->setBubbleTipNumber(c.count);
    EXPECT_FALSE(badge->hidden());
    EXPECT_EQ(badge->bubbleTipText(), c.text);
    EXPECT_EQ(badge->frame().size, (Size{c.width, c.height}));
  }
}

TEST_F(BadgeTest, ZeroHidesKeepingTextAndALaterCountShows) {
  badge->setIsShowNotificationNumber(true);
  badge->setBubbleTipNumber(5);
  for (int n : {0, -3}) {
    badge->setBubbleTipNumber(n);
    EXPECT_TRUE(badge->hidden());
    EXPECT_EQ(badge->bubbleTipText(), "5");
  }
  badge->setBubbleTipNumber(3);
  EXPECT_FALSE(badge->hidden());
  EXPECT_EQ(badge->bubbleTipText(), "3");
}

TEST_F(BadgeTest, AlignmentsPlaceAndMask) {
  struct Case {
    long alignment;
    double x, y;
    unsigned mask;
  } cases[] = {
      {0, -9, -9, 36}, {1, 34, -6, 33}, {2, 14, -9, 37}, {3, -9, 14, 44}, {4, 37, 14, 41},
      {5, -5, 37, 12}, {6, 37, 37, 9},  {7, 14, 37, 13}, {8, 14, 14, 45},
  };
  badge->setIsShowNotificationNumber(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    badge->setBubbleTipAlignment(c.alignment);
    EXPECT_EQ(badge->autoresizingMask(), c.mask);
    badge->setBubbleTipNumber(7);
    EXPECT_EQ(badge->frame(), Rect(c.x, c.y, 18, 18));
  }
}

TEST_F(BadgeTest, DotPlacesByItsOwnWidths) {
  // Without numbers the placing box is 8 x 14, the badge 10 x 10.
  struct Case {
    long alignment;
    double x, y;
  } cases[] = {{1, 39, -4}, {5, -5, 39}, {8, 19, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    badge->setBubbleTipAlignment(c.alignment);
    badge->setBubbleTipNumber(1);
    EXPECT_EQ(badge->frame(), Rect(c.x, c.y, 10, 10));
  }
}

TEST_F(BadgeTest, AdjustmentAndReferenceRectangle) {
  badge->setIsShowNotificationNumber(true);
  badge->setBubbleTipPositionAdjustment(Point{2, 2});
  EXPECT_TRUE(badge->NeedsLayout());
  badge->setBubbleTipNumber(7);
  EXPECT_EQ(badge->frame().origin, (Point{36, -4}));
  // Only the reference's size counts; it replaces the parent's in x and y.
  badge->setBubbleTipPositionAdjustment(Point{0, 0});
  badge->setFrameToPositionInRelationWith(Rect(500, 500, 100, 60));
  badge->setBubbleTipAlignment(6);
  badge->setBubbleTipNumber(7);
  EXPECT_EQ(badge->frame().origin, (Point{91, 51}));
  // Fractions are rounded out to whole points.
  badge->setFrameToPositionInRelationWith(Rect(0, 0, 45, 45));
  badge->setBubbleTipAlignment(8);
  badge->setBubbleTipNumber(7);
  EXPECT_EQ(badge->frame(), Rect(13, 13, 19, 19));
}

TEST_F(BadgeTest, SameOrUnknownAlignmentKeepsMaskAndUnknownKeepsOrigin) {
  badge->setIsShowNotificationNumber(true);
  badge->setBubbleTipAlignment(4);
  badge->setBubbleTipNumber(7);
  const Rect placed = badge->frame();
  badge->LayoutIfNeeded();
  badge->SetAutoresizingMask(0);
  badge->setBubbleTipAlignment(4);
  EXPECT_EQ(badge->autoresizingMask(), 0u);
  EXPECT_FALSE(badge->NeedsLayout());
  badge->SetAutoresizingMask(41);
  badge->setBubbleTipAlignment(9);
  EXPECT_EQ(badge->bubbleTipAlignment(), 9);
  EXPECT_EQ(badge->autoresizingMask(), 41u);
  badge->setBubbleTipNumber(42);
  EXPECT_EQ(badge->frame(), Rect(placed.x(), placed.y(), 24, 18));
}

TEST_F(BadgeTest, SettersMarkForDrawingOnlyOnChange) {
  auto settle = [&] {
    badge->Snapshot();
    ASSERT_FALSE(badge->NeedsDisplay());
  };
  badge->setIsShowNotificationNumber(true);
  badge->setBubbleTipNumber(7);
  struct Step {
    const char* what;
    std::function<void()> set;
    bool marks;
  } steps[] = {
      {"same text colour", [&] { badge->setBubbleTipTextColor(plat::ui::Color::WhiteColor()); }, false},
      {"text colour", [&] { badge->setBubbleTipTextColor(plat::ui::Color::Black()); }, true},
      {"same background", [&] { badge->setBubbleTipBackgroundColor(plat::ui::Color::Red()); }, false},
      {"background", [&] { badge->setBubbleTipBackgroundColor(plat::ui::Color::Blue()); }, true},
      {"same shadow colour", [&] { badge->setBubbleTipTextShadowColor(plat::ui::Color::Clear()); }, false},
      {"shadow colour", [&] { badge->setBubbleTipTextShadowColor(plat::ui::Color::Black()); }, true},
      {"same font", [&] { badge->setBubbleTipTextFont(plat::ui::Font::BoldSystemFont(12)); }, false},
      {"font", [&] { badge->setBubbleTipTextFont(plat::ui::Font::SystemFont(12)); }, true},
      {"shadow offset, even the same", [&] { badge->setBubbleTipTextShadowOffset(Size{0, 0}); }, true},
      {"overlay", [&] { badge->setBubbleTipOverlayColor(plat::ui::Color::Green()); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    settle();
    s.set();
    EXPECT_EQ(badge->NeedsDisplay(), s.marks);
  }
}

}  // namespace
