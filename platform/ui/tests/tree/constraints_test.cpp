/*
 * Checks how sets of constraints turn into view frames, from the bare solver up to whole screens.
 * The solver test adds linear relations directly; the layout tests build a small view tree, turn
 * format strings into constraints on a holder view, run a layout pass and compare the frames with
 * sums worked out by hand. Other cases cover conflicting constraints, changed constants, refused
 * format strings and fitting sizes. The layout tests create a virtual clock first, then views,
 * then constraints, and read frames after layout has run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/simplex.h"
#include "platform/ui/view.h"
#include "testing/support/test_support.h"

namespace constraints {

using namespace plat::ui;
using Views = std::map<std::string, ViewPtr>;
using Metrics = std::map<std::string, double>;

// Puts a view under the parent with its autoresizing translation switched off, so that its frame
// comes from constraints and not from the frame it was created with. With no view given it creates
// a plain one. The caller gets the view back as a ViewPtr, which is why labels are cast back to
// their own type where text is set.
ViewPtr Free(const ViewPtr& parent, ViewPtr v = nullptr) {
  if (!v) v = View::Create();
  v->SetTranslatesAutoresizingMaskIntoConstraints(false);
  parent->AddSubview(v);
  return v;
}

// Parses each format and adds the result to the holder, which has to be the view that "|" stands
// for in these formats. The ASSERT macros leave just this helper when they fail, so the calling
// test carries on with whatever was added before the bad format.
void AddFormats(View& holder, const std::vector<std::string>& formats, const Views& views, const Metrics& metrics = {}) {
  for (const auto& f : formats) {
    std::string error;
    auto cs = ConstraintsWithVisualFormat(f, 0, metrics, views, &error);
    ASSERT_TRUE(error.empty()) << error;
    // An empty result without an error text would add nothing and show up later as a puzzling
    // frame, so it is caught here with the format as the message.
    ASSERT_FALSE(cs.empty()) << f;
    holder.AddConstraints(cs);
  }
}

// Compares within 1e-6 because the frames come out of floating-point solving. The label names the
// view in a failure, since the reported line is in this helper and not in the test.
void ExpectFrame(const View& v, const Rect& r, const std::string& what) {
  const Rect f = v.frame();
  EXPECT_NEAR(f.x(), r.x(), 1e-6) << what;
  EXPECT_NEAR(f.y(), r.y(), 1e-6) << what;
  EXPECT_NEAR(f.width(), r.width(), 1e-6) << what;
  EXPECT_NEAR(f.height(), r.height(), 1e-6) << what;
}

TEST(SimplexTest, RequiredHoldAndWeakerGiveWay) {
  simplex::Solver s;
  // An expression is a list of terms plus a constant, related to zero: {x, y} with -100 and kEqual
  // reads x + y - 100 == 0. The last argument is the strength, with 1000 for required.
  const int x = s.NewVariable(), y = s.NewVariable();
  // x + y == 100 required; x == 70 strong; y == 50 weak: x keeps 70.
  ASSERT_TRUE(s.Add({{{x, 1}, {y, 1}}, -100}, simplex::Relation::kEqual, 1000));
  ASSERT_TRUE(s.Add({{{x, 1}}, -70}, simplex::Relation::kEqual, 750));
  ASSERT_TRUE(s.Add({{{y, 1}}, -50}, simplex::Relation::kEqual, 250));
  // The strong wish is met in full, x = 70, so the required sum leaves y = 100 - 70 = 30 and the
  // weak wish for 50 is missed by 20.
  EXPECT_NEAR(s.Value(x), 70, 1e-9);
  EXPECT_NEAR(s.Value(y), 30, 1e-9);
  // A required x <= 20 wins over the strong preference.
  ASSERT_TRUE(s.Add({{{x, 1}}, -20}, simplex::Relation::kLessOrEqual, 1000));
  // x moves from 70 to the nearest value still allowed, 20, and the required sum lifts y to 80.
  EXPECT_NEAR(s.Value(x), 20, 1e-9);
  EXPECT_NEAR(s.Value(y), 80, 1e-9);
  // A required contradiction is refused and changes nothing.
  EXPECT_FALSE(s.Add({{{x, 1}}, -40}, simplex::Relation::kGreaterOrEqual, 1000));
  // The first refused relation clashes with x <= 20, the second with x + y == 100. Add reports
  // both through its result, and the values read afterwards must be those from before the
  // attempts.
  EXPECT_FALSE(s.Add({{{x, 1}, {y, 1}}, -10}, simplex::Relation::kEqual, 1000));
  EXPECT_NEAR(s.Value(x), 20, 1e-9);
  EXPECT_NEAR(s.Value(y), 80, 1e-9);
}

// The screens' constraint sets, each with the frames they give.
TEST(ConstraintsTest, ScreensAsOneTable) {
  testsupport::VirtualTime vt;
  {  // Scanner screen on 320 x 568: camera over the cancel button, switch at the top right.
    auto root = View::Create(Rect(0, 0, 320, 568));
    auto camera = Free(root), cancel = Free(root, Button::Create()), sw = Free(root, Button::Create());
    Views v{{"_cameraView", camera}, {"_cancelButton", cancel}, {"_switchCameraButton", sw}};
    // The holder is the root, so "|" is the screen's edge. A bare "-" next to it is the standard
    // spacing, 20 here, which makes the cancel button 320 - 20 - 20 = 280 wide. The camera has no
    // height of its own and takes what the button leaves, 568 - 40 = 528.
    AddFormats(*root,
               {"V:|[_cameraView][_cancelButton(40)]|", "H:|[_cameraView]|", "H:|-[_cancelButton]-|",
                "V:|[_switchCameraButton(50)]", "H:[_switchCameraButton(70)]|"},
               v);
    root->LayoutIfNeeded();
    ExpectFrame(*camera, Rect(0, 0, 320, 528), "camera");
    ExpectFrame(*cancel, Rect(20, 528, 280, 40), "cancel");
    // Pinned to the right edge by its width, the switch starts at 320 - 70 = 250. It overlaps the
    // camera, as no constraint relates the two.
    ExpectFrame(*sw, Rect(250, 0, 70, 50), "switch");
  }
  // Input bar styles 0-8 in a 375 x 50 bar: x and width of switch, record, emoji, additional.
  const char* kStyles[] = {
      "H:|-4-[_switchButton(30)]-8-[_recordButton]-8-[_emojiButton(30)]-6-[_additionalButton(30)]-4-|",
      "H:|-10-[_additionalButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-[_additionalButton(30)]-10-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(30)]-10-[_switchButton(30)]-10-|",
      "H:|-10-[_switchButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(0)]-0-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(30)]-10-[_additionalButton(0)]-0-|",
      "H:|-10-[_additionalButton(30)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_switchButton(0)]-0-|",
      "H:|-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(30)]-10-[_switchButton(0)]-0-|",
      "H:|-0-[_switchButton(0)]-10-[_recordButton]-10-[_emojiButton(30)]-10-[_additionalButton(0)]-0-|",
  };
  // {x, width} of switch, record, emoji, additional.
  const double kExpected[9][4][2] = {
      {{4, 30}, {42, 255}, {305, 30}, {341, 30}},   {{335, 30}, {50, 235}, {295, 30}, {10, 30}},
      {{295, 30}, {10, 235}, {255, 30}, {335, 30}}, {{335, 30}, {10, 235}, {255, 30}, {295, 30}},
      {{10, 30}, {50, 275}, {335, 30}, {375, 0}},   {{335, 30}, {10, 275}, {295, 30}, {375, 0}},
      {{375, 0}, {50, 275}, {335, 30}, {10, 30}},   {{375, 0}, {10, 275}, {295, 30}, {335, 30}},
      {{0, 0}, {10, 315}, {335, 30}, {375, 0}},
  };
  // The record button has no width in any style and fills the gap. In style 0 it starts at 4 + 30
  // + 8 = 42; from the right, additional starts at 375 - 4 - 30 = 341 and emoji at 341 - 6 - 30 =
  // 305, so record ends at 297 and is 255 wide.
  for (int style = 0; style < 9; ++style) {
    auto bar = View::Create(Rect(0, 0, 375, 50));
    ViewPtr b[4];
    // This order must match the columns of the expected table, which stay the same however a style
    // arranges its buttons.
    const char* names[4] = {"_switchButton", "_recordButton", "_emojiButton", "_additionalButton"};
    Views v;
    for (int i = 0; i < 4; ++i) v[names[i]] = b[i] = Free(bar, Button::Create());
    AddFormats(*bar,
               {kStyles[style], "V:|-10-[_switchButton(30)]", "V:|-7-[_recordButton(36)]", "V:|-10-[_emojiButton(30)]",
                "V:|-10-[_additionalButton(30)]"},
               v);
    bar->LayoutIfNeeded();
    for (int i = 0; i < 4; ++i) {
      // Index 1 is the record button, 36 high and 7 from the top; the other three are 30 high and
      // 10 from the top. The vertical formats don't change with the style.
      const double y = i == 1 ? 7 : 10, h = i == 1 ? 36 : 30;
      ExpectFrame(*b[i], Rect(kExpected[style][i][0], y, kExpected[style][i][1], h),
                  "style " + std::to_string(style) + " " + names[i]);
    }
  }
  {  // Settings switch cell 320 x 44: switch centred vertically, 20 from the right.
    auto content = View::Create(Rect(0, 0, 320, 44));
    auto label = std::static_pointer_cast<Label>(Free(content, Label::Create()));
    label->SetText("Sticky on top");
    auto sw = Free(content, View::Make<Switch>());
    Views v{{"_label", label}, {"_swich", sw}};
    // The map key has to match the name in the format letter for letter, whatever its spelling.
    // Vertical positions are left out here because formats only chain edges; centring needs the
    // separate constraints below.
    AddFormats(*content, {"V:[_swich(33)]", "H:[_swich(35)]", "V:[_label(30)]", "H:|-16-[_label]"}, v);
    content->AddConstraint(LayoutConstraint::Create(sw.get(), LayoutAttribute::kCenterY, LayoutRelation::kEqual,
                                                    content.get(), LayoutAttribute::kCenterY, 1, 0));
    // The constant is added to the content's right edge, so moving inwards from the right takes a
    // negative number: 320 - 20 = 300, less the width of 35, puts the switch at 265.
    content->AddConstraint(LayoutConstraint::Create(sw.get(), LayoutAttribute::kRight, LayoutRelation::kEqual,
                                                    content.get(), LayoutAttribute::kRight, 1, -20));
    content->AddConstraint(LayoutConstraint::Create(label.get(), LayoutAttribute::kCenterY, LayoutRelation::kEqual,
                                                    content.get(), LayoutAttribute::kCenterY, 1, 0));
    content->LayoutIfNeeded();
    // Centring gives (44 - 33) / 2 = 5.5 for the switch and (44 - 30) / 2 = 7 for the label. No
    // constraint sets the label's width, so it falls back to the size of its text.
    ExpectFrame(*sw, Rect(265, 5.5, 35, 33), "switch");
    ExpectFrame(*label, Rect(16, 7, label->IntrinsicContentSize().width, 30), "label");
  }
  {  // Conversation row 320 x 64 with a 46 pt portrait.
    auto content = View::Create(Rect(0, 0, 320, 64));
    auto portrait = Free(content);
    auto title = std::static_pointer_cast<Label>(Free(content, Label::Create()));
    auto time = std::static_pointer_cast<Label>(Free(content, Label::Create()));
    auto right = Free(content);
    auto type = std::static_pointer_cast<Label>(Free(content, Label::Create()));
    auto digest = std::static_pointer_cast<Label>(Free(content, Label::Create()));
    title->SetText("Design group");
    time->SetText("12:30");
    type->SetText("[Draft]");
    digest->SetText("A rather long digest that would not fit into two hundred points at all");
    Views v{{"_headerImageViewBackgroundView", portrait}, {"_conversationTitle", title},
            {"_messageCreatedTimeLabel", time},         {"rightContentView", right},
            {"_messageTypeLabel", type},                {"_messageContentLabel", digest}};
    // Two vertical chains start with the same title, so the type label and the digest both begin
    // at the title's bottom and end 10 above the row's bottom. The type label gets its left edge
    // from a separate constraint, and the digest follows directly after it.
    AddFormats(*content,
               {"H:|-13-[_headerImageViewBackgroundView(width)]-8-[_conversationTitle]-5-[_messageCreatedTimeLabel(==100)]-9-|",
                "V:|-10-[_headerImageViewBackgroundView]-10-|", "V:|-11-[_conversationTitle]-0-[_messageContentLabel]-10-|",
                "V:|-11-[_conversationTitle]-0-[_messageTypeLabel]-10-|",
                "H:[_messageTypeLabel]-0-[_messageContentLabel(<=200)]", "V:|-11-[_messageCreatedTimeLabel(30)]",
                "H:[rightContentView(55)]-5-|"},
               v, {{"width", 46}, {"height", 46}});
    content->AddConstraint(LayoutConstraint::Create(type.get(), LayoutAttribute::kLeft, LayoutRelation::kEqual,
                                                    title.get(), LayoutAttribute::kLeft, 1, 0));
    content->AddConstraint(LayoutConstraint::Create(right.get(), LayoutAttribute::kBottom, LayoutRelation::kEqual,
                                                    content.get(), LayoutAttribute::kBottom, 1, -30));
    content->LayoutIfNeeded();
    ExpectFrame(*portrait, Rect(13, 10, 46, 44), "portrait");
    // The title starts at 13 + 46 + 8 = 67. The time label starts at 320 - 9 - 100 = 211, and with
    // the gap of 5 the title is left 211 - 5 - 67 = 139.
    EXPECT_NEAR(title->frame().x(), 67, 1e-6);
    EXPECT_NEAR(title->frame().width(), 139, 1e-6);
    ExpectFrame(*time, Rect(211, 11, 100, 30), "time");
    EXPECT_NEAR(right->frame().x(), 260, 1e-6);
    EXPECT_NEAR(right->frame().width(), 55, 1e-6);
    // Only the bottom edge of this view is pinned vertically, at 64 - 30 = 34, so its top and
    // height are not compared.
    EXPECT_NEAR(right->frame().MaxY(), 34, 1e-6);
    EXPECT_NEAR(type->frame().x(), 67, 1e-6);
    EXPECT_NEAR(digest->frame().x(), type->frame().MaxX(), 1e-6);
    EXPECT_NEAR(digest->frame().width(), 200, 1e-6);  // capped below its own width
    EXPECT_NEAR(type->frame().width(), type->IntrinsicContentSize().width, 1e-6);
    EXPECT_NEAR(digest->frame().y(), title->frame().MaxY(), 1e-6);
    EXPECT_NEAR(digest->frame().MaxY(), 54, 1e-6);
    EXPECT_NEAR(title->frame().y(), 11, 1e-6);
  }
}

// A plugin-board item: 60 pt views in a cell the layout makes 70.75 wide.
struct PluginItem {
  ViewPtr content, my, button, label;
  // The formats contradict each other on purpose: myView is pinned to both sides of a cell (375 -
  // 92) / 4 = 70.75 wide and is also told to be 60 wide. Vertically they agree: 60 for the button
  // and a gap of 5 leave 15 of the 80 for the label.
  void Build() {
    content = View::Create(Rect(0, 0, (375.0 - 92) / 4, 80));
    my = Free(content);
    button = Free(my, Button::Create());
    auto l = Label::Create();
    l->SetText("Album");
    label = Free(my, l);
    Views v{{"myView", my}, {"imageButton", button}, {"label", label}};
    AddFormats(*content, {"H:|[myView(60)]|", "V:|[myView]|", "H:|[imageButton(60)]|", "H:|[label]|",
                          "V:|[imageButton(60)]-5-[label]|"},
               v);
  }
};

TEST(ConstraintsTest, ConflictsGiveTheSameFramesAndOneLogLine) {
  testsupport::VirtualTime vt;
  std::vector<Rect> first;
  // Three freshly built items must give equal frames, so the choice of which constraint to drop
  // can't depend on something that varies between runs, such as addresses.
  for (int run = 0; run < 3; ++run) {
    PluginItem item;
    item.Build();
    // Capture starts after the item is built, so the count below covers the two layout passes and
    // nothing from parsing. Each capture must be ended before the next begins.
    testing::internal::CaptureStderr();
    item.content->LayoutIfNeeded();
    item.content->SetNeedsLayout();
    item.content->LayoutIfNeeded();  // a second pass does not log again
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    ExpectFrame(*item.my, Rect(0, 0, 60, 80), "myView");
    ExpectFrame(*item.button, Rect(0, 0, 60, 60), "imageButton");
    ExpectFrame(*item.label, Rect(0, 65, 60, 15), "label");
    std::vector<Rect> frames{item.my->frame(), item.button->frame(), item.label->frame()};
    if (run == 0) first = frames;
    EXPECT_EQ(frames, first);
  }
  // A frame-placed header against a constraint: the frame stays.
  auto table = View::Create(Rect(0, 0, 320, 480));
  // The header does not go through Free, so its frame of 40 still counts as given. That is what
  // the constraint for a height of 90 below runs into.
  auto header = View::Create(Rect(0, 0, 320, 40));
  table->AddSubview(header);
  auto inner = Free(header);
  Views v{{"_header", inner}};
  AddFormats(*header, {"V:|-10-[_header]|", "H:|[_header]|"}, v);
  // With no second item and no second attribute the constant stands alone: height == 90.
  table->AddConstraint(LayoutConstraint::Create(header.get(), LayoutAttribute::kHeight, LayoutRelation::kEqual,
                                                nullptr, LayoutAttribute::kNotAnAttribute, 1, 90));
  testing::internal::CaptureStderr();
  table->LayoutIfNeeded();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_TRUE(table->constraints().front()->brokenLastLayout());
  // The header keeps its 40, the height constraint is marked as broken, and the inner view is
  // solved against the real header: 40 - 10 = 30 high.
  ExpectFrame(*header, Rect(0, 0, 320, 40), "header");
  ExpectFrame(*inner, Rect(0, 10, 320, 30), "inner");
}

TEST(ConstraintsTest, ConstantsReLayOutAndOutliveTheirHolder) {
  testsupport::VirtualTime vt;
  LayoutConstraintPtr kept;
  {
    auto bar = View::Create(Rect(0, 0, 320, 50));
    auto b = Free(bar);
    // The format yields two constraints in reading order: cs[0] is the gap of 10 and cs[1] the
    // width of 30.
    auto cs = ConstraintsWithVisualFormat("H:|-10-[b(30)]", 0, {}, {{"b", b}});
    bar->AddConstraints(cs);
    bar->LayoutIfNeeded();
    EXPECT_EQ(b->frame().x(), 10);
    kept = cs[0];
    EXPECT_EQ(kept->holder(), bar.get());
    // A new constant on an added constraint marks its holder for layout by itself. The frame
    // follows at the next pass, which moves the view from 10 to 25.
    kept->SetConstant(25);
    EXPECT_TRUE(bar->NeedsLayout());
    bar->LayoutIfNeeded();
    EXPECT_EQ(b->frame().x(), 25);
    bar->RemoveConstraint(cs[1]);
    EXPECT_EQ(cs[1]->holder(), nullptr);
  }
  // The bar, the view and the vector are gone, and kept is the last reference to the constraint.
  // Its holder and first item must read as null and not dangle, so a constraint may outlive the
  // views it relates.
  EXPECT_EQ(kept->holder(), nullptr);
  kept->SetConstant(40);  // the bar is gone: nothing to lay out
  EXPECT_EQ(kept->firstItem(), nullptr);
}

TEST(ConstraintsTest, MalformedFormatsAreRefusedWithTheirColumn) {
  testsupport::VirtualTime vt;
  auto root = View::Create(Rect(0, 0, 100, 100));
  auto a = Free(root), b = Free(root);
  auto lone = View::Create();
  Views v{{"a", a}, {"b", b}, {"lone", lone}};
  // Columns count from zero over the whole string, prefix included. In "H:|-[a(30]-|" the "]"
  // found where ")" was due has index 9. The space after the number keeps "column 9 " from
  // matching a column such as 90. The last case parses, but "|" means nothing for a view without a
  // superview.
  const struct {
    const char* format;
    const char* column;
  } kCases[] = {
      {"H:|-[a(30]-|", "column 9 "},   {"H:[a]-[zz]", "column 7 "},  {"H:[a]-(>=x)-[b]", "column 9 "},
      {"H:|-10-a", "column 7 "},       {"V:[a(<=10@2000)]", "column 14 "}, {"H:[a]-8-", "column 8 "},
      {"H:[a]|x", "column 6 "},        {"H:|[lone]|", "superview"},
  };
  for (const auto& c : kCases) {
    std::string error;
    // Whatever a refusal prints is captured and dropped, which keeps the test output readable; the
    // checks use the error text.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ConstraintsWithVisualFormat(c.format, 0, {}, v, &error).empty()) << c.format;
    testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find(c.column), std::string::npos) << c.format << ": " << error;
  }
  // Well-formed variants: standard spacing, relations, priorities, a view predicate.
  std::string error;
  auto cs = ConstraintsWithVisualFormat("H:|-[a(>=20,<=b@750)]-(>=5)-[b(==a)]-|", 0, {}, v, &error);
  EXPECT_TRUE(error.empty()) << error;
  // In reading order: the leading gap, a >= 20, a <= b at 750, the gap of at least 5, b == a, and
  // the trailing gap. The indexes below rely on this order.
  ASSERT_EQ(cs.size(), 6u);
  EXPECT_EQ(cs[0]->constant(), kStandardEdgeSpacing);
  EXPECT_EQ(cs[2]->priority(), 750);
  EXPECT_EQ(cs[3]->relation(), LayoutRelation::kGreaterThanOrEqual);
  EXPECT_EQ(cs[4]->secondItem(), a.get());
}

// A row of two labels: its compressed fitting size and the update pass.
class TwoLabelRow : public View {
 public:
  using View::View;
  // A separate step after construction, because shared_from_this needs a shared pointer that
  // already owns the row.
  void Build() {
    title = Label::Create();
    title->SetText("Public account");
    detail = Label::Create();
    detail->SetFont(Font::SystemFont(13));
    detail->SetText("An introduction that is longer than the name");
    Free(shared_from_this(), title);
    Free(shared_from_this(), detail);
    SetNeedsUpdateConstraints();
  }
  // Counts each call but adds the constraints on the first one only. Without the check for
  // existing constraints, a second pass would add the same set again.
  void UpdateConstraints() override {
    ++updates;
    if (!constraints().empty()) return;
    Views v{{"a", title}, {"b", detail}};
    AddFormats(*this, {"V:|-10-[a]-5-[b]-10-|", "H:|-15-[a]-15-|", "H:|-15-[b]-15-|"}, v);
  }
  LabelPtr title, detail;
  int updates = 0;
};

TEST(ConstraintsTest, FittingSizeOfATwoLabelRow) {
  testsupport::VirtualTime vt;
  // The row starts only 10 high, less than its fixed gaps of 10 + 5 + 10, so a correct fitting
  // height can't simply be the current frame.
  auto row = View::Make<TwoLabelRow>(Rect(0, 0, 320, 10));
  row->Build();
  const Size a = row->title->IntrinsicContentSize(), b = row->detail->IntrinsicContentSize();
  // The width check below assumes that the detail label is the wider one and decides the row's
  // width.
  ASSERT_GT(b.width, a.width);
  const Size fit = row->SystemLayoutSizeFittingSize(kLayoutFittingCompressedSize);
  // Measuring runs the pending update pass first; without it there would be no constraints to
  // measure. The width is then 15 + 15 plus the wider label, the height 25 plus both labels.
  EXPECT_EQ(row->updates, 1);
  EXPECT_NEAR(fit.width, 30 + b.width, 1e-6);
  EXPECT_NEAR(fit.height, 25 + a.height + b.height, 1e-6);
  // The update pass runs once per mark, then layout places the labels.
  row->SetNeedsUpdateConstraints();
  row->UpdateConstraintsIfNeeded();
  row->UpdateConstraintsIfNeeded();
  EXPECT_EQ(row->updates, 2);
  row->LayoutIfNeeded();
  EXPECT_NEAR(row->title->frame().x(), 15, 1e-6);
  // Layout uses the row's real width and not the fitting one: 320 - 15 - 15 = 290.
  EXPECT_NEAR(row->detail->frame().width(), 290, 1e-6);
}

}  // namespace constraints
