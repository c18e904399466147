/*
 * Builds three alert dialogs, each acting as the button delegate of its own alert container. A
 * static factory makes the view, stores the outside delegate, sets the starting state and only
 * then assembles the content view, from labels and buttons that are created on first use and
 * cached. Touching a star or a choice changes just the stored answer and the buttons' look. A
 * click on a container button reports to the outside delegate, if it still exists, then closes the
 * dialog.
 */
#include "messaging/ui/screens/cs_dialogs.h"

#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"

namespace {

using plat::ui::Rect;

std::shared_ptr<plat::ui::Label> DialogLabel(const Rect& frame, const std::string& text) {
  auto label = plat::ui::Label::Create(frame);
  label->SetText(text);
  label->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  return label;
}

std::shared_ptr<plat::ui::Image> DialogImage(const std::string& name) {
  return TLKitUtility::imageNamed(name, kTLKitBundleName);
}

}  // namespace

// --- warning ---

std::shared_ptr<TLCSAlertView> TLCSAlertView::initWithTitle(const std::optional<std::string>& title,
                                                            const std::string& warning,
                                                            std::weak_ptr<TLCSAlertViewDelegate> delegate) {
  // Wiring is done here and not in a constructor because a shared_ptr to the object must exist
  // before it can serve as its own delegate.
  auto alert = plat::ui::View::Make<TLCSAlertView>();
  alert->csAlertViewDelegate = std::move(delegate);
  alert->AlertContainerView::delegate = std::static_pointer_cast<plat::ui::AlertContainerViewDelegate>(alert);
  alert->SetButtonTitles({"确定"});
  // Must be set before createDemoView, which reads it to choose the layout.
  alert->title_ = title;
  alert->titleLabel()->SetText(title.value_or(""));
  alert->contentLabel()->SetText(warning);
  alert->SetContainerView(alert->createDemoView());
  return alert;
}

std::shared_ptr<plat::ui::Label> TLCSAlertView::titleLabel() {
  if (!titleLabel_) titleLabel_ = DialogLabel(Rect{10, 10, 200, 40}, "评价客服");
  return titleLabel_;
}

std::shared_ptr<plat::ui::Label> TLCSAlertView::contentLabel() {
  if (!contentLabel_) contentLabel_ = DialogLabel(Rect{10, 60, 200, 50}, "评价客服");
  return contentLabel_;
}

plat::ui::ViewPtr TLCSAlertView::createDemoView() {
  auto view = plat::ui::View::Create(Rect{0, 0, 220, 120});
  auto content = contentLabel();
  // Without a title the content takes the title's place: its y goes from 60 to 10, and the
  // container shrinks by the same 50, from 120 to 70.
  if (!title_) {
    view->SetFrame(Rect{0, 0, 220, 70});
    Rect f = content->frame();
    f.origin.y -= 50;
    content->SetFrame(f);
  }
  view->AddSubview(content);
  view->AddSubview(titleLabel());
  return view;
}

void TLCSAlertView::AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView&, long) {
  // Holds a strong reference until the method returns, since the delegate or Close may drop the
  // last other one.
  auto keep = shared_from_this();
  if (auto d = csAlertViewDelegate.lock()) d->willCSAlertViewDismiss(*this);
  Close();
}

// --- human agent: stars ---

std::shared_ptr<TLAdminEvaluationView> TLAdminEvaluationView::initWithDelegate(
    std::weak_ptr<TLAdminEvaluationViewDelegate> delegate) {
  auto view = plat::ui::View::Make<TLAdminEvaluationView>();
  view->adminEvaluationViewDelegate = std::move(delegate);
  // Starts with no star lit; the call also creates the five buttons, as setStarValue goes through
  // starButtonArray.
  view->setStarValue(-1);
  view->AlertContainerView::delegate = std::static_pointer_cast<plat::ui::AlertContainerViewDelegate>(view);
  view->SetButtonTitles({"提交", "取消"});
  view->SetContainerView(view->createDemoView());
  return view;
}

plat::ui::ButtonPtr TLAdminEvaluationView::starAtIndex(int i) {
  // Stars are 42 wide at a step of 52, so gaps are 10: index 0 starts at x 20 and index 4 at 228,
  // ending at 270, which leaves 20 free on both sides of the 290-wide view.
  auto star = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect{52.0 * i + 20, 65, 42, 40});
  star->SetTag(i);
  // The view owns the star and the star keeps this action, so a strong capture would form a cycle
  // and the dialog would never be freed.
  std::weak_ptr<plat::ui::View> weak = weak_from_this();
  star->AddAction(
      [weak](plat::ui::Control& sender, unsigned) {
        if (auto self = weak.lock()) static_cast<TLAdminEvaluationView*>(self.get())->onStarButton(sender);
      },
      plat::ui::kTouchDown);
  star->SetBackgroundImage(DialogImage("custom_service_star_selected"), plat::ui::kStateNormal);
  return star;
}

const std::array<plat::ui::ButtonPtr, 5>& TLAdminEvaluationView::starButtonArray() {
  // All five are made together, so the first slot tells whether the array is filled.
  if (!stars_[0])
    for (int i = 0; i < 5; ++i) stars_[i] = starAtIndex(i);
  return stars_;
}

std::shared_ptr<plat::ui::Label> TLAdminEvaluationView::titleLabel() {
  if (!titleLabel_) titleLabel_ = DialogLabel(Rect{10, 10, 270, 40}, tlkit::Localized("Admin_Comment_Title"));
  return titleLabel_;
}

void TLAdminEvaluationView::onStarButton(plat::ui::Control& button) { setStarValue(static_cast<int>(button.tag())); }

void TLAdminEvaluationView::setStarValue(int value) {
  starValue_ = value;
  const auto& stars = starButtonArray();
  // Lights the stars up to and including value: 2 lights stars 0, 1 and 2, while -1 lights none.
  for (int i = 0; i < 5; ++i)
    stars[i]->SetBackgroundImage(
        DialogImage(i <= value ? "custom_service_evaluation_star_hover" : "custom_service_evaluation_star"),
        plat::ui::kStateNormal);
}

plat::ui::ViewPtr TLAdminEvaluationView::createDemoView() {
  auto view = plat::ui::View::Create(Rect{0, 0, 290, 120});
  for (const auto& star : starButtonArray()) view->AddSubview(star);
  view->AddSubview(titleLabel());
  return view;
}

void TLAdminEvaluationView::AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView&, long index) {
  auto keep = shared_from_this();
  if (auto d = adminEvaluationViewDelegate.lock()) {
    // Indexes follow the order given to SetButtonTitles, 0 to submit and 1 to cancel. Another
    // index, or an expired delegate, closes the dialog without a report.
    if (index == 0) d->adminEvaluateView(*this, starValue_);
    else if (index == 1) d->adminEvaluateViewCancel(*this);
  }
  Close();
}

// --- robot: yes or no ---

std::shared_ptr<TLRobotEvaluationView> TLRobotEvaluationView::initWithDelegate(
    std::weak_ptr<TLRobotEvaluationViewDelegate> delegate) {
  auto view = plat::ui::View::Make<TLRobotEvaluationView>();
  view->robotEvaluationViewDelegate = std::move(delegate);
  view->setIsResolved(true);
  view->AlertContainerView::delegate = std::static_pointer_cast<plat::ui::AlertContainerViewDelegate>(view);
  view->SetButtonTitles({"提交", "取消"});
  view->SetContainerView(view->createDemoView());
  return view;
}

namespace {
// The selected image's name is the normal one plus "_hover", so both must exist in the kit bundle
// under matching names.
plat::ui::ButtonPtr DialogChoiceButton(const Rect& frame, const std::string& image, std::function<void()> action) {
  auto b = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, frame);
  b->SetBackgroundImage(DialogImage(image), plat::ui::kStateNormal);
  b->SetBackgroundImage(DialogImage(image + "_hover"), plat::ui::kStateSelected);
  b->layer().SetCornerRadius(3);
  b->SetClipsToBounds(true);
  b->AddAction([action = std::move(action)](plat::ui::Control&, unsigned) { action(); }, plat::ui::kTouchDown);
  return b;
}
}  // namespace

plat::ui::ButtonPtr TLRobotEvaluationView::yesButton() {
  if (!yes_) {
    std::weak_ptr<plat::ui::View> weak = weak_from_this();
    yes_ = DialogChoiceButton(Rect{40, 60, 85, 50}, "custom_service_evaluation_yes", [weak] {
      if (auto self = weak.lock()) static_cast<TLRobotEvaluationView*>(self.get())->onYesButton();
    });
  }
  return yes_;
}

plat::ui::ButtonPtr TLRobotEvaluationView::noButton() {
  if (!no_) {
    std::weak_ptr<plat::ui::View> weak = weak_from_this();
    no_ = DialogChoiceButton(Rect{165, 60, 85, 50}, "custom_service_evaluation_no", [weak] {
      if (auto self = weak.lock()) static_cast<TLRobotEvaluationView*>(self.get())->onNoButton();
    });
  }
  return no_;
}

std::shared_ptr<plat::ui::Label> TLRobotEvaluationView::titleLabel() {
  if (!titleLabel_) titleLabel_ = DialogLabel(Rect{10, 10, 270, 40}, tlkit::Localized("Robot_Comment_Title"));
  return titleLabel_;
}

void TLRobotEvaluationView::onYesButton() { setIsResolved(true); }
void TLRobotEvaluationView::onNoButton() { setIsResolved(false); }

void TLRobotEvaluationView::setIsResolved(bool resolved) {
  isResolved_ = resolved;
  // Both buttons are set on every call, so exactly one of them is selected; the getters create
  // them if needed.
  noButton()->SetSelected(!resolved);
  yesButton()->SetSelected(resolved);
}

plat::ui::ViewPtr TLRobotEvaluationView::createDemoView() {
  auto view = plat::ui::View::Create(Rect{0, 0, 290, 120});
  view->AddSubview(yesButton());
  view->AddSubview(noButton());
  view->AddSubview(titleLabel());
  return view;
}

void TLRobotEvaluationView::AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView&, long index) {
  auto keep = shared_from_this();
  if (auto d = robotEvaluationViewDelegate.lock()) {
    // Reads the answer at click time, so the last choice counts.
    if (index == 0) d->robotEvaluateView(*this, isResolved_);
    else if (index == 1) d->robotEvaluateViewCancel(*this);
  }
  Close();
}
