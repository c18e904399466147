/*
 * Builds modal dialogs from a backdrop and a panel that lays out text, content and buttons. The
 * dialog views build their panel when shown and add themselves to a window, while the controller
 * builds backdrop and panel in LoadView. A tap travels from the button through the panel's
 * callback, as an index, to the dialog, which tells its delegate or runs an action's handler.
 * Delegates are held weakly, but a dismissal under way holds its dialog strongly, so the dialog
 * lives until the last notification.
 */
#include "platform/ui/alert.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/label.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"

namespace plat::ui {

namespace {
constexpr double kPanelWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kPad = 16;

// Alerts in the order they were shown. The entries are weak, so this list does not keep an alert
// alive; dead entries are removed when some alert finishes its dismissal, and readers must skip
// them until then.
std::vector<std::weak_ptr<AlertView>>& Shown() {
  static std::vector<std::weak_ptr<AlertView>> shown;
  return shown;
}

// Returns null when there is no key window, after naming the failed call on stderr; the callers
// then give up before they change anything.
std::shared_ptr<Window> KeyWindow(const char* call) {
  auto w = Application::Shared().keyWindow();
  if (!w) std::fprintf(stderr, "plat::ui: %s: there is no key window to show on\n", call);
  return w;
}
}  // namespace

// ---- DialogPanel ----

DialogPanel::DialogPanel(const std::string& title, const std::string& message, ViewPtr content,
                         std::vector<std::string> buttons, bool sheet, std::function<void(long)> clicked)
    : content_(std::move(content)), sheet_(sheet) {
  SetBackgroundColor(Color::White(0.97));
  layer().SetCornerRadius(sheet ? 0 : 12);
  SetClipsToBounds(true);
  // An empty title or message gets no label at all, so the pointer stays null and Fit reserves no
  // space for it.
  if (!title.empty()) {
    title_ = Label::Create();
    title_->SetText(title);
    title_->SetFont(Font::BoldSystemFont(sheet ? 13 : 17));
    title_->SetTextAlignment(TextAlignment::kCenter);
    title_->SetNumberOfLines(0);
    title_->SetBackgroundColor(std::nullopt);
    AddSubview(title_);
  }
  if (!message.empty()) {
    message_ = Label::Create();
    message_->SetText(message);
    message_->SetFont(Font::SystemFont(13));
    message_->SetTextAlignment(TextAlignment::kCenter);
    message_->SetNumberOfLines(0);
    message_->SetBackgroundColor(std::nullopt);
    AddSubview(message_);
  }
  if (content_) AddSubview(content_);
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto b = Button::Create(ButtonType::kSystem);
    b->SetTitle(buttons[i], kStateNormal);
    b->SetFont(Font::SystemFont(17));
    b->SetBackgroundColor(std::nullopt);
    // Captured by value, so the button keeps reporting its own position in the list of titles. The
    // dialogs rely on that position matching their own title or action order.
    const long index = static_cast<long>(i);
    b->AddAction([clicked, index](Control&, unsigned) { clicked(index); }, kTouchUpInside);
    AddSubview(b);
    buttons_.push_back(b);
  }
}

// The pointer is borrowed: the panel owns the button. Null for a negative index or one past the
// last button.
Button* DialogPanel::ButtonAtIndex(long index) const {
  if (index < 0 || index >= static_cast<long>(buttons_.size())) return nullptr;
  return buttons_[index].get();
}

// Stacks the parts downwards, with y as the height used so far, and then places the panel. For an
// alert in a 320 by 480 window with a title 20 high and two buttons, width is min(270, 290) = 270
// and the text width 238; y goes 16, 42, 52 and, after the button row, 96. The panel lands at x 25
// and top (480 - 96) / 2 = 192.
void DialogPanel::Fit(const Rect& wb) {
  const double width = sheet_ ? wb.width() : std::min(kPanelWidth, wb.width() - 30);
  const double inner = width - 2 * kPad;
  double y = kPad;
  for (auto* l : {title_.get(), message_.get()}) {
    if (!l) continue;
    const Size s = l->SizeThatFits({inner, 0});
    l->SetFrame(Rect(kPad, y, inner, s.height));
    y += s.height + 6;
  }
  if (content_) {
    const Rect f = content_->frame();
    // The content view keeps its own size and is only centred, so the caller must size it before
    // the dialog is laid out.
    content_->SetFrame(Rect((width - f.width()) / 2, y, f.width(), f.height()));
    y += f.height() + 6;
  }
  // Each block above has already added a gap of 6, so this tops the last gap up to the full
  // padding of 16.
  y += kPad - 6;
  const bool row = !sheet_ && buttons_.size() == 2;
  if (row) {
    buttons_[0]->SetFrame(Rect(0, y, width / 2, kButtonHeight));
    buttons_[1]->SetFrame(Rect(width / 2, y, width / 2, kButtonHeight));
    y += kButtonHeight;
  } else {
    for (auto& b : buttons_) {
      b->SetFrame(Rect(0, y, width, kButtonHeight));
      y += kButtonHeight;
    }
  }
  const double x = (wb.width() - width) / 2;
  // A sheet sits on the bottom edge of the window, while an alert is centred vertically.
  const double top = sheet_ ? wb.height() - y : (wb.height() - y) / 2;
  SetFrame(Rect(x, top, width, y));
}

void DialogPanel::DrawRect(GraphicsContext& ctx, const Rect&) {
  // Hairlines above and between the buttons.
  ctx.SetFillColor(Color::White(0, 0.2));
  for (auto& b : buttons_) {
    const Rect f = b->frame();
    ctx.FillRect(Rect(f.x(), f.y(), f.width(), 0.5));
    // Only the right button of a two-button row has x above zero; in a column they all start at 0
    // and need no vertical line.
    if (f.x() > 0) ctx.FillRect(Rect(f.x(), f.y(), 0.5, f.height()));
  }
}

// ---- DialogBackdrop ----

DialogBackdrop::DialogBackdrop(const Rect& frame) : View(frame) {
  SetBackgroundColor(Color::White(0, 0.4));
  SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

// The panel gets its frame here and not in Show, which is why the Show methods end with
// SetNeedsLayout. A change in the backdrop's size fits the panel anew on the next layout.
void DialogBackdrop::LayoutSubviews() {
  if (panel) panel->Fit(bounds());
}

// ---- AlertView ----

AlertView::AlertView(const std::string& title, const std::string& message, std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancel_title, std::vector<std::string> other_titles)
    : DialogBackdrop(MainScreenBounds()), title_(title), message_(message), delegate_(std::move(delegate)) {
  // With a cancel title, cancel is button 0 and the others start at 1; without one, cancel_index_
  // stays -1 and the others start at 0.
  if (cancel_title) {
    cancel_index_ = 0;
    titles_.push_back(*cancel_title);
  }
  for (auto& t : other_titles) titles_.push_back(t);
}

std::shared_ptr<AlertView> AlertView::Create(const std::string& title, const std::string& message,
                                             std::weak_ptr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancel_title,
                                             std::vector<std::string> other_titles) {
  return View::Make<AlertView>(title, message, std::move(delegate), std::move(cancel_title), std::move(other_titles));
}

// Returns the new button's index. Show copies the titles into the panel, so a button added while
// the alert is up appears only when Show builds another panel.
long AlertView::AddButtonWithTitle(const std::string& title) {
  RequireMainThread("AlertView::AddButtonWithTitle");
  titles_.push_back(title);
  return static_cast<long>(titles_.size()) - 1;
}

std::string AlertView::ButtonTitleAtIndex(long index) const {
  if (index < 0 || index >= static_cast<long>(titles_.size())) return {};
  return titles_[index];
}

bool AlertView::Show() {
  RequireMainThread("AlertView::Show");
  auto window = KeyWindow("AlertView::Show");
  if (!window) return false;
  // The alert owns the panel, which owns the buttons and through them this callback. A strong
  // reference here would close that circle and the alert would never be freed.
  std::weak_ptr<View> weak = weak_from_this();
  // Removes the panel of an earlier Show, so that two panels never lie on the same backdrop.
  if (panel) panel->RemoveFromSuperview();
  panel = View::Make<DialogPanel>(title_, message_, nullptr, titles_, false, [weak](long index) {
    if (auto self = weak.lock()) static_cast<AlertView*>(self.get())->Clicked(index);
  });
  AddSubview(panel);
  SetFrame(window->bounds());
  window->AddSubview(shared_from_this());
  Shown().push_back(std::static_pointer_cast<AlertView>(shared_from_this()));
  SetNeedsLayout();
  return true;
}

void AlertView::Clicked(long index) {
  // The delegate may drop the last outside reference to the alert during the click; this one keeps
  // it alive for the dismissal that follows.
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->ClickedButtonAtIndex(*this, index);
  DismissWithClickedButtonIndex(index, true);
}

// Tells the delegate at once that the alert will go, then removes it and reports that it did,
// either after the animation or before this call returns. It does not report a click, so a
// dismissal from code reaches the delegate without ClickedButtonAtIndex.
void AlertView::DismissWithClickedButtonIndex(long index, bool animated) {
  RequireMainThread("AlertView::DismissWithClickedButtonIndex");
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (auto d = delegate_.lock()) d->WillDismissWithButtonIndex(*this, index);
  // The strong self keeps the alert alive until the delayed call has run. The delegate is locked
  // again inside, since it may be gone by then.
  auto finish = [self, index] {
    self->RemoveFromSuperview();
    auto& shown = Shown();
    // Also sweeps out entries of alerts that were destroyed without being dismissed.
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [&](const std::weak_ptr<AlertView>& w) { return w.expired() || w.lock() == self; }),
                shown.end());
    if (auto d = self->delegate_.lock()) d->DidDismissWithButtonIndex(*self, index);
  };
  if (animated) {
    AfterAnimation(0.2, finish);
  } else {
    finish();
  }
}

std::vector<std::shared_ptr<AlertView>> AlertView::VisibleAlerts() {
  std::vector<std::shared_ptr<AlertView>> out;
  for (auto& w : Shown()) {
    // An alert can still be listed after it was taken off its superview directly, so being in the
    // list is not enough.
    if (auto a = w.lock(); a && a->visible()) out.push_back(a);
  }
  return out;
}

// ---- AlertController ----

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
  SetTitle(title);
  SetModalPresentationStyle(ModalPresentationStyle::kOverFullScreen);
}

std::shared_ptr<AlertController> AlertController::Create(std::string title, std::string message,
                                                         AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::AddAction(AlertAction action) {
  RequireMainThread("AlertController::AddAction");
  actions_.push_back(std::move(action));
}

void AlertController::LoadView() {
  auto backdrop = View::Make<DialogBackdrop>(MainScreenBounds());
  // A sheet lists the cancel action last, as the platform does.
  std::vector<size_t> order;
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (!(style_ == AlertControllerStyle::kActionSheet && actions_[i].style == AlertActionStyle::kCancel)) order.push_back(i);
  }
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (style_ == AlertControllerStyle::kActionSheet && actions_[i].style == AlertActionStyle::kCancel) order.push_back(i);
  }
  std::vector<std::string> titles;
  for (size_t i : order) titles.push_back(actions_[i].title);
  // Weak for the same reason as in AlertView::Show: the controller owns the view that leads to
  // this callback.
  std::weak_ptr<ViewController> weak = shared_from_this();
  backdrop->panel = View::Make<DialogPanel>(title(), message_, nullptr, titles,
                                            style_ == AlertControllerStyle::kActionSheet, [weak, order](long index) {
                                              if (auto self = weak.lock()) {
                                                static_cast<AlertController*>(self.get())->TapAction(order[index]);
                                              }
                                            });
  backdrop->AddSubview(backdrop->panel);
  SetView(backdrop);
}

// Takes an index into actions_, not a button position. The first valid tap sets done_, so further
// taps while the controller is going away are ignored and at most one handler runs.
void AlertController::TapAction(size_t index) {
  RequireMainThread("AlertController::TapAction");
  if (index >= actions_.size() || done_) return;
  done_ = true;
  AlertAction action = actions_[index];
  auto keep = shared_from_this();
  // The handler runs as the completion of the dismissal. Both the copied action and the controller
  // are captured, so they are still there when it does.
  DismissViewController(true, [action, keep] {
    if (action.handler) action.handler(action);
  });
}

// ---- ActionSheet ----

ActionSheet::ActionSheet(const std::string& title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancel_title, std::optional<std::string> destructive_title,
                         std::vector<std::string> other_titles)
    : DialogBackdrop(MainScreenBounds()), title_(title), delegate_(std::move(delegate)) {
  if (destructive_title) {
    destructive_index_ = 0;
    titles_.push_back(*destructive_title);
  }
  for (auto& t : other_titles) titles_.push_back(t);
  if (cancel_title) {
    // Cancel goes last, so its index is the number of titles before it: with a destructive button
    // and two others it is 3. An absent button leaves its index at -1.
    cancel_index_ = static_cast<long>(titles_.size());
    titles_.push_back(*cancel_title);
  }
}

std::string ActionSheet::ButtonTitleAtIndex(long index) const {
  if (index < 0 || index >= static_cast<long>(titles_.size())) return {};
  return titles_[index];
}

// The delegate hears of the presentation only once a window is found, and before the panel is
// built.
bool ActionSheet::ShowInView(View& view) {
  RequireMainThread("ActionSheet::ShowInView");
  Window* window = view.window();
  if (!window) {
    std::fprintf(stderr, "plat::ui: ActionSheet::ShowInView: the view is in no window\n");
    return false;
  }
  if (auto d = delegate_.lock()) d->WillPresentActionSheet(*this);
  std::weak_ptr<View> weak = weak_from_this();
  // The empty message makes the panel leave out its message label.
  panel = View::Make<DialogPanel>(title_, "", nullptr, titles_, true, [weak](long index) {
    auto self = std::static_pointer_cast<ActionSheet>(weak.lock());
    if (self) self->TapButtonAtIndex(index);
  });
  AddSubview(panel);
  SetFrame(window->bounds());
  window->AddSubview(shared_from_this());
  SetNeedsLayout();
  return true;
}

// The click is reported before the dismissal starts, and self keeps the sheet alive if the
// delegate lets go of it in between.
void ActionSheet::TapButtonAtIndex(long index) {
  RequireMainThread("ActionSheet::TapButtonAtIndex");
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  if (auto d = delegate_.lock()) d->ClickedButtonAtIndex(*self, index);
  DismissWithClickedButtonIndex(index, true);
}

void ActionSheet::DismissWithClickedButtonIndex(long index, bool animated) {
  RequireMainThread("ActionSheet::DismissWithClickedButtonIndex");
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  // Holds the sheet until the removal is done and the delegate has been told.
  auto finish = [self, index] {
    self->RemoveFromSuperview();
    if (auto d = self->delegate_.lock()) d->DidDismissWithButtonIndex(*self, index);
  };
  if (animated) {
    AfterAnimation(0.2, finish);
  } else {
    finish();
  }
}

// ---- AlertContainerView ----

AlertContainerView::AlertContainerView() : DialogBackdrop(MainScreenBounds()) {}

// Content view and titles are read here, so changes made to them later need another Show to take
// effect.
bool AlertContainerView::Show() {
  RequireMainThread("AlertContainerView::Show");
  auto window = KeyWindow("AlertContainerView::Show");
  if (!window) return false;
  std::weak_ptr<View> weak = weak_from_this();
  if (panel) panel->RemoveFromSuperview();
  panel = View::Make<DialogPanel>("", "", content_, titles_, false, [weak](long index) {
    if (auto self = weak.lock()) static_cast<AlertContainerView*>(self.get())->DismissWithClickedButtonIndex(index);
  });
  AddSubview(panel);
  SetFrame(window->bounds());
  window->AddSubview(shared_from_this());
  SetNeedsLayout();
  return true;
}

void AlertContainerView::Close() {
  RequireMainThread("AlertContainerView::Close");
  RemoveFromSuperview();
}

void AlertContainerView::DismissWithClickedButtonIndex(long index) {
  RequireMainThread("AlertContainerView::DismissWithClickedButtonIndex");
  // The delegate may close and release the dialog from inside this call. The dialog is not removed
  // here; without a delegate a tap leaves it on screen until someone calls Close.
  auto keep = shared_from_this();
  if (auto d = delegate.lock()) d->AlertContainerViewClickedButtonAtIndex(*this, index);
}

}  // namespace plat::ui
