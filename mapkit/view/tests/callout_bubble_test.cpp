// The callout bubble: widths, label and accessory places, showing at a
// point, which touch fires it, and highlighting.
#include <cmath>

#include "mapkit/view/tests/annotation_fixture.h"
#include "platform/ui/text.h"

namespace view_test {
namespace {

using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::TouchPhase;

// Counts how often a bubble fires. The count is not set back between the steps of a touch, so the
// checks compare running totals.
class Taps : public ZMKActionPaopaoViewDelegate {
 public:
  void onMoreButtonClicked() override { ++count; }
  int count = 0;
};

plat::ui::ViewPtr Box(double w, double h) { return plat::ui::View::Create(Rect{0, 0, w, h}); }

// The maximum is 300 less the accessories' full widths and less what each one takes in the bubble,
// at most 32 plus 3. Two of 40 leave 300 - 80 - 70 = 150, and two of 10 leave 300 - 20 - 26 = 254.
// The standard part W is the text's width held to that maximum and then raised to at least 86, so
// the minimum wins when the two cross.
TEST_F(AnnotationTest, BubbleLayout) {
  // Long enough to pass the maximum, so that the rows using it test the limit and not the text's
  // own width.
  const std::string wide(120, 'W');
  // The heights are measured in the fonts that the labels use, 15 for the title and 13 for the
  // detail, so the test holds no font metrics of its own.
  const double titleHeight = plat::ui::SizeWithFont("a", plat::ui::Font::SystemFont(15)).height;
  const double detailHeight = plat::ui::SizeWithFont("d", plat::ui::Font::SystemFont(13)).height;
  struct Row {
    const char* name;
    double left, right;  // accessory widths, 0: none
    std::string title;
    std::optional<std::string> detail;
    double maxWidth;  // the button's after the layout
    double width;     // the standard part W
  } rows[] = {
      {"one letter", 0, 0, "a", std::nullopt, 300, 86},
      {"wide title", 0, 0, wide, std::nullopt, 300, 300},
      {"wide detail", 0, 0, "a", wide, 300, 300},
      {"40-point accessories", 40, 40, wide, std::nullopt, 150, 150},
      {"left accessory only", 40, 0, wide, "d", 225, 225},
      {"narrow accessories", 10, 10, "a", std::nullopt, 254, 86},
      // Accessories that push the maximum below the minimum, and below 0.
      {"maximum below minimum", 100, 100, wide, std::nullopt, 30, 86},
      {"maximum below zero", 200, 200, wide, "d", -170, 86},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The two heights differ, so that a mix-up of the accessories' vertical places would show.
    plat::ui::ViewPtr left = r.left > 0 ? Box(r.left, 30) : nullptr;
    plat::ui::ViewPtr right = r.right > 0 ? Box(r.right, 20) : nullptr;
    auto bubble = ZMKActionPaopaoView::initWithLeftView(left, right);
    bubble->setText(r.title, r.detail);
    const PaopaoButton& b = *bubble->paopaoButton();
    // This is the sum of the full widths, not of the ones cut to 32.
    EXPECT_EQ(bubble->accessoryWidth(), static_cast<int>(r.left + r.right));
    // A 40-point accessory adds 32 + 3 = 35 to the bubble, a 10-point one 10 + 3 = 13, and a
    // missing one adds nothing.
    const double l = left ? std::min(r.left, 32.0) + 3 : 0;
    const double rr = right ? std::min(r.right, 32.0) + 3 : 0;
    EXPECT_EQ(b.maxWidth(), r.maxWidth);
    // With two 40-point accessories this is 150 + 35 + 35 = 220.
    EXPECT_EQ(bubble->frame().width(), r.width + l + rr);
    EXPECT_EQ(bubble->frame().height(), 50);  // the halves' height
    // Matters for the row with the maximum of -170: a label sized from it would be negative, while
    // the minimum leaves 86 - 10 = 76.
    EXPECT_GT(b.label()->frame().width(), 0);
    EXPECT_EQ(b.label()->frame().width(), r.width - 10);
    EXPECT_EQ(b.label()->frame().x(), 5 + l);
    EXPECT_EQ(b.label()->text(), r.title);
    // The picture spans the whole bubble in two halves.
    const double half = std::floor((r.width + l + rr) / 2);
    // The left half is rounded down and the right one takes the rest, so no gap is left: a width
    // of 101 would split into 50 and 51.
    EXPECT_EQ(b.leftImageView()->frame(), (Rect{0, 0, half, 50}));
    EXPECT_EQ(b.rightImageView()->frame(), (Rect{half, 0, r.width + l + rr - half, 50}));
    const double textHeight = titleHeight + (r.detail ? detailHeight : 0);
    // The text is centred in a height of 41 out of the bubble's 50, so text 18 high would start at
    // floor(11.5) = 11. The value is narrowed to float before the floor, so one just under a whole
    // number may be rounded up to it first.
    const double top = std::floor(static_cast<float>((41 - textHeight) / 2));
    EXPECT_EQ(b.label()->frame().y(), top);
    EXPECT_EQ(b.detailLabel()->hidden(), !r.detail);
    if (r.detail) {
      // The detail line starts right where the title ends, with no gap, and has the title's left
      // edge and width.
      EXPECT_EQ(b.detailLabel()->frame(), (Rect{5 + l, top + titleHeight, r.width - 10, detailHeight}));
      EXPECT_EQ(b.detailLabel()->text(), *r.detail);
    }
    if (left) {
      // An accessory keeps its own size, even above 32, and is centred in a height of 40: 30 high
      // starts at 5, 20 high at 10.
      EXPECT_EQ(left->frame(), (Rect{6, 5, r.left, 30}));
    }
    if (right) {
      // With two 10-point accessories x is 86 + 13 - 3 = 96. The view then ends at 106 in a bubble
      // 112 wide, which leaves 6 on the right as on the left.
      EXPECT_EQ(right->frame(), (Rect{r.width + l - 3, 10, r.right, 20}));
    }
  }
}

TEST_F(AnnotationTest, BubbleLabelsAreSingleGreyLinesInSystemFonts) {
  auto bubble = ZMKActionPaopaoView::init();
  const PaopaoButton& b = *bubble->paopaoButton();
  const double grey = 59.0 / 255.0;
  // Both labels share the whole style but for the font size, so one loop checks them as pairs of
  // label and size.
  for (const auto& [label, size] : {std::pair{b.label(), 15.0}, std::pair{b.detailLabel(), 13.0}}) {
    EXPECT_EQ(label->font(), plat::ui::Font::SystemFont(size));
    EXPECT_EQ(label->textColor(), (plat::ui::Color{grey, grey, grey, 1}));
    EXPECT_EQ(label->numberOfLines(), 1);
    EXPECT_EQ(label->textAlignment(), plat::ui::TextAlignment::kCenter);
    EXPECT_EQ(label->lineBreakMode(), plat::ui::LineBreakMode::kTruncateTail);
  }
}

// The old origin does not count, only the size. Half of the odd width 101 counts as 50, so x is
// 200 - 50 = 150, while a fraction in the point itself stays: 10.5 - 43 = -32.5.
TEST_F(AnnotationTest, BubbleShowsWithTheMiddleOfItsBottomOnThePoint) {
  struct Row {
    Rect frame;
    Point at;
    Rect want;
  } rows[] = {
      {{0, 0, 101, 50}, {200, 300}, {150, 250, 101, 50}},
      {{7, 9, 86, 50}, {10.5, 20}, {-32.5, -30, 86, 50}},
  };
  for (const Row& r : rows) {
    auto bubble = ZMKActionPaopaoView::init();
    bubble->SetFrame(r.frame);
    bubble->showAtPoint(r.at);
    EXPECT_EQ(bubble->frame(), r.want);
  }
}

// The standard bubble behaves like a button and waits for the lift, while the custom one fires at
// the touch down and adds nothing at the lift.
TEST_F(AnnotationTest, StandardBubbleFiresOnLiftInsideCustomOnTouchDown) {
  auto custom = Box(120, 40);
  struct Row {
    const char* name;
    std::shared_ptr<ZMKActionPaopaoView> bubble;
    int afterDown, afterUp;
  } rows[] = {
      {"standard", ZMKActionPaopaoView::init(), 0, 1},
      {"custom", ZMKActionPaopaoView::initWithCustomView(custom), 1, 1},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!r.bubble->getIsCustom()) r.bubble->setText("Title", "Detail");
    r.bubble->showAtPoint(Point{187, 300});
    window->AddSubview(r.bubble);
    auto taps = std::make_shared<Taps>();
    r.bubble->setDelegate(taps);
    const Rect f = r.bubble->frame();
    // The bubble is a direct subview of the window, so the middle of its frame is already in
    // window coordinates.
    const Point mid{f.x() + f.width() / 2, f.y() + f.height() / 2};
    window->SendTouches({{0, TouchPhase::kBegan, mid}});
    // Drains the queue before the count is read, so that a call put there during the touch is
    // counted too.
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(taps->count, r.afterDown);
    window->SendTouches({{0, TouchPhase::kEnded, mid}});
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(taps->count, r.afterUp);
    // A lift outside does not fire the standard bubble.
    window->SendTouches({{0, TouchPhase::kBegan, mid}});
    // 200 points below the top of a bubble at most 50 high lies well outside it.
    window->SendTouches({{0, TouchPhase::kMoved, Point{mid.x, f.y() + 200}}});
    window->SendTouches({{0, TouchPhase::kEnded, Point{mid.x, f.y() + 200}}});
    plat::dispatch::RunUntilIdle();
    // The standard bubble stays at 1 + 0, while the custom one has fired again at the touch down:
    // 1 + 1 = 2.
    EXPECT_EQ(taps->count, r.afterUp + r.afterDown);
    // Without a delegate a tap does nothing (and the old one hears nothing).
    r.bubble->setDelegate(nullptr);
    plat::ui::InjectTap(*window, mid);
    EXPECT_EQ(taps->count, r.afterUp + r.afterDown);
    // The next row's bubble comes up at the same point, so this one must be gone to leave the
    // touches to it.
    r.bubble->RemoveFromSuperview();
  }
}

TEST_F(AnnotationTest, CustomBubbleWrapsTheViewAtItsOrigin) {
  auto custom = Box(120, 40);
  // An origin other than zero, so that the check below shows that wrapping moves the view to the
  // bubble's own origin and keeps its size.
  custom->SetFrame(Rect{30, 60, 120, 40});
  auto bubble = ZMKActionPaopaoView::initWithCustomView(custom);
  EXPECT_TRUE(bubble->getIsCustom());
  EXPECT_EQ(custom->frame(), (Rect{0, 0, 120, 40}));
  EXPECT_EQ(bubble->frame(), (Rect{0, 0, 120, 40}));
  ASSERT_EQ(custom->superview(), bubble.get());
  // The wrapper's button sits behind the custom view's own subviews.
  ASSERT_FALSE(custom->subviews().empty());
  // The first subview is the rearmost, so controls inside the custom view lie above the button and
  // get their touches first.
  auto* button = dynamic_cast<plat::ui::Button*>(custom->subviews().front().get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->frame(), (Rect{0, 0, 120, 40}));
  // A null custom view makes the standard bubble.
  auto plain = ZMKActionPaopaoView::initWithCustomView(nullptr);
  EXPECT_FALSE(plain->getIsCustom());
  // Here the button hangs directly in the bubble, not in a custom view as above.
  EXPECT_EQ(plain->paopaoButton()->superview(), plain.get());
}

TEST_F(AnnotationTest, HighlightSwitchesBothHalvesNotTheControl) {
  auto bubble = ZMKActionPaopaoView::init();
  PaopaoButton& b = *bubble->paopaoButton();
  // Both the normal and the highlighted pictures have to be there, or switching the flag would
  // change nothing on the screen.
  ASSERT_NE(b.leftImageView()->image(), nullptr);
  ASSERT_NE(b.leftImageView()->highlightedImage(), nullptr);
  ASSERT_NE(b.rightImageView()->highlightedImage(), nullptr);
  for (bool on : {true, false}) {
    // True and then false, so that the way back is checked as well as the way in.
    b.SetHighlighted(on);
    EXPECT_EQ(b.leftImageView()->highlighted(), on);
    EXPECT_EQ(b.rightImageView()->highlighted(), on);
    // The control's own flag stays false in both states; code that wants to know whether the
    // bubble is highlighted has to ask the halves.
    EXPECT_FALSE(b.highlighted());
  }
}

}  // namespace
}  // namespace view_test
