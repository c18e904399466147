// The warning and the two evaluation dialogs: their layout, the answers they
// report and when they close.
#include "messaging/ui/screens/tests/chat_screen_fixture.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"

namespace chatscreen_test {
namespace {

using plat::ui::Rect;

// One listener for all three dialogs. Every callback adds a line to the same log, so comparing the
// whole log with a single entry proves both the answer and that nothing else was reported.
struct Answers : TLCSAlertViewDelegate, TLAdminEvaluationViewDelegate, TLRobotEvaluationViewDelegate {
  std::vector<std::string> log;
  bool shownWhenTold = false;
  void willCSAlertViewDismiss(TLCSAlertView& alert) override {
    // Notes whether the alert is still on screen during the callback; afterwards it would be too
    // late to tell the order of telling and closing.
    shownWhenTold = alert.superview() != nullptr;
    log.push_back("dismiss");
  }
  void adminEvaluateViewCancel(TLAdminEvaluationView&) override { log.push_back("admin cancel"); }
  void adminEvaluateView(TLAdminEvaluationView&, int value) override {
    log.push_back("admin " + std::to_string(value));
  }
  void robotEvaluateViewCancel(TLRobotEvaluationView&) override { log.push_back("robot cancel"); }
  void robotEvaluateView(TLRobotEvaluationView&, bool resolved) override {
    log.push_back(std::string("robot ") + (resolved ? "yes" : "no"));
  }
};

class CsDialogs : public ChatPhoneFixture {
 protected:
  // Taps a panel button by its place in buttonTitles: in the evaluation dialogs 0 submits and 1
  // cancels. The tests call it after Show. A failed ASSERT here returns from this helper only, so
  // the calling test goes on.
  static void Press(plat::ui::AlertContainerView& dialog, long index) {
    ASSERT_TRUE(dialog.panel);
    ASSERT_TRUE(dialog.panel->ButtonAtIndex(index));
    dialog.panel->ButtonAtIndex(index)->SendActionsForControlEvents(plat::ui::kTouchUpInside);
  }
  // Reads the rating from what is drawn rather than from starValue: it returns, in ascending
  // order, the indices of the stars that carry the lit image. Images are compared with ==, so this
  // relies on imageNamed giving equal results for the same name. An image that is neither lit nor
  // dark fails the test.
  static std::vector<int> Lit(TLAdminEvaluationView& view) {
    const auto lit = TLKitUtility::imageNamed("custom_service_evaluation_star_hover", kTLKitBundleName);
    const auto dark = TLKitUtility::imageNamed("custom_service_evaluation_star", kTLKitBundleName);
    EXPECT_TRUE(lit && dark && lit != dark);
    std::vector<int> out;
    for (int i = 0; i < 5; ++i) {
      auto image = view.starButtonArray()[i]->BackgroundImageForState(plat::ui::kStateNormal);
      EXPECT_TRUE(image == lit || image == dark) << i;
      if (image == lit) out.push_back(i);
    }
    return out;
  }
  // Held by the fixture, so the listener outlives each dialog whatever kind of reference the
  // dialog keeps.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(CsDialogs, TheWarningLaysOutWithOrWithoutATitleAndTellsBeforeClosing) {
  struct Row {
    std::optional<std::string> title;
    Rect content;
    Rect warningFrame;
  };
  // With a title, the title takes 10 to 50, the warning 60 to 110, and a margin of 10 makes 120.
  // Without one the warning moves up to 10 to 60, which gives 70. The width is 10 + 200 + 10 = 220
  // in both rows.
  const std::vector<Row> rows = {{std::string("标题"), {0, 0, 220, 120}, {10, 60, 200, 50}},
                                 {std::nullopt, {0, 0, 220, 70}, {10, 10, 200, 50}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title.value_or("<none>"));
    answers->log.clear();
    auto alert = TLCSAlertView::initWithTitle(r.title, "会话结束", answers);
    ASSERT_TRUE(alert->containerView());
    EXPECT_EQ(alert->containerView()->frame(), r.content);
    EXPECT_EQ(alert->contentLabel()->frame(), r.warningFrame);
    EXPECT_EQ(alert->contentLabel()->text(), "会话结束");
    EXPECT_EQ(alert->contentLabel()->textAlignment(), plat::ui::TextAlignment::kCenter);
    // The title label keeps its frame and stays a subview even without a title; only its text is
    // empty. That is why two subviews are expected in both rows.
    EXPECT_EQ(alert->titleLabel()->frame(), (Rect{10, 10, 200, 40}));
    EXPECT_EQ(alert->titleLabel()->text(), r.title.value_or(""));
    EXPECT_EQ(alert->containerView()->subviews().size(), 2u);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"确定"});
    ASSERT_TRUE(alert->Show());
    Flush();
    Press(*alert, 0);
    EXPECT_EQ(answers->log, std::vector<std::string>{"dismiss"});
    // The delegate hears of the dismissal while the alert is still in its superview; the alert is
    // gone once the tap has been handled.
    EXPECT_TRUE(answers->shownWhenTold);
    EXPECT_FALSE(alert->superview());
  }
}

TEST_F(CsDialogs, TheStarDialogReportsTheLastStarTouched) {
  auto view = TLAdminEvaluationView::initWithDelegate(answers);
  EXPECT_EQ(view->titleLabel()->frame(), (Rect{10, 10, 270, 40}));
  EXPECT_EQ(view->titleLabel()->text(), tlkit::Localized("Admin_Comment_Title"));
  // Should the lookup fall back to the key, the check above would still pass, so the text must
  // also differ from the key.
  EXPECT_NE(view->titleLabel()->text(), "Admin_Comment_Title");
  EXPECT_EQ(view->containerView()->frame(), (Rect{0, 0, 290, 120}));
  // The title and the five stars.
  EXPECT_EQ(view->containerView()->subviews().size(), 6u);
  for (int i = 0; i < 5; ++i) {
    // Stars are 42 wide with gaps of 10, hence the step of 52. The last one ends at 52 * 4 + 20 +
    // 42 = 270, leaving 20 on the right of the 290 wide container, the same as on the left.
    EXPECT_EQ(view->starButtonArray()[i]->frame(), (Rect{52.0 * i + 20, 65, 42, 40})) << i;
    EXPECT_EQ(view->starButtonArray()[i]->tag(), i);
  }
  EXPECT_EQ(view->buttonTitles(), (std::vector<std::string>{"提交", "取消"}));
  struct Row {
    const char* name;
    std::vector<int> touches;
    long button;
    std::vector<int> lit;
    std::string answer;
  };
  // The value is the index of the last star touched, or -1 when none was. In "4 then 1" the first
  // touch selects all five, and the second takes the selection back to stars 0 and 1 and reports
  // 1. Cancelling reports no value, although star 3 was chosen and four stars are lit.
  const std::vector<Row> rows = {
      {"none", {}, 0, {}, "admin -1"},
      {"the third", {2}, 0, {0, 1, 2}, "admin 2"},
      {"4 then 1", {4, 1}, 0, {0, 1}, "admin 1"},
      {"cancel", {3}, 1, {0, 1, 2, 3}, "admin cancel"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    answers->log.clear();
    auto dialog = TLAdminEvaluationView::initWithDelegate(answers);
    EXPECT_EQ(dialog->starValue(), -1);
    ASSERT_TRUE(dialog->Show());
    Flush();
    // Stars react to touch down, unlike the panel buttons, which are pressed with touch up inside.
    for (int t : r.touches) dialog->starButtonArray()[t]->SendActionsForControlEvents(plat::ui::kTouchDown);
    EXPECT_EQ(Lit(*dialog), r.lit);
    Press(*dialog, r.button);
    EXPECT_EQ(answers->log, std::vector<std::string>{r.answer});
    EXPECT_FALSE(dialog->superview());
  }
}

TEST_F(CsDialogs, TheRobotDialogStartsAtYesAndSwapsTheSelection) {
  auto view = TLRobotEvaluationView::initWithDelegate(answers);
  EXPECT_EQ(view->titleLabel()->frame(), (Rect{10, 10, 270, 40}));
  EXPECT_EQ(view->titleLabel()->text(), tlkit::Localized("Robot_Comment_Title"));
  // The two buttons leave 40 at either side and 40 between them: 40 + 85 + 40 + 85 + 40 = 290.
  EXPECT_EQ(view->yesButton()->frame(), (Rect{40, 60, 85, 50}));
  EXPECT_EQ(view->noButton()->frame(), (Rect{165, 60, 85, 50}));
  EXPECT_EQ(view->containerView()->frame(), (Rect{0, 0, 290, 120}));
  EXPECT_TRUE(view->yesButton()->clipsToBounds());
  EXPECT_EQ(view->buttonTitles(), (std::vector<std::string>{"提交", "取消"}));
  struct Row {
    const char* name;
    std::vector<bool> touches;  // true: yes, false: no
    long button;
    bool yesSelected;
    std::string answer;
  };
  // An untouched dialog submits yes. Touches override one another, so no followed by yes ends at
  // yes, and cancelling hides the choice from the delegate.
  const std::vector<Row> rows = {
      {"untouched", {}, 0, true, "robot yes"},
      {"no", {false}, 0, false, "robot no"},
      {"no then yes", {false, true}, 0, true, "robot yes"},
      {"cancel", {false}, 1, false, "robot cancel"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    answers->log.clear();
    // A new dialog for each row, so the selection starts at yes again.
    auto dialog = TLRobotEvaluationView::initWithDelegate(answers);
    ASSERT_TRUE(dialog->Show());
    Flush();
    for (bool yes : r.touches)
      (yes ? dialog->yesButton() : dialog->noButton())->SendActionsForControlEvents(plat::ui::kTouchDown);
    EXPECT_EQ(dialog->yesButton()->selected(), r.yesSelected);
    // Exactly one of the two is selected at any time, and isResolved follows the yes button.
    EXPECT_EQ(dialog->noButton()->selected(), !r.yesSelected);
    EXPECT_EQ(dialog->isResolved(), r.yesSelected);
    Press(*dialog, r.button);
    EXPECT_EQ(answers->log, std::vector<std::string>{r.answer});
    EXPECT_FALSE(dialog->superview());
  }
}

}  // namespace
}  // namespace chatscreen_test
