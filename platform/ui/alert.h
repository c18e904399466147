// Modal dialogs over the key window: the alert view, the alert controller
// (alert and action sheet styles), the older action sheet, and the alert
// container (a dialog around a custom content view with a row of buttons).
// Each is a dimmed backdrop over the whole window holding a panel; tapping a
// panel button reports its index and closes the dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controller.h"
#include "platform/ui/view.h"

namespace plat::ui {

class Button;
class Label;

// The panel the dialogs share: title, message, an optional content view and
// buttons in a row (two) or a column (one, or three and more; always a
// column for sheets).
class DialogPanel : public View {
 public:
  DialogPanel(const std::string& title, const std::string& message, ViewPtr content,
              std::vector<std::string> buttons, bool sheet, std::function<void(long)> clicked);
  Button* ButtonAtIndex(long index) const;
  long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
  void Fit(const Rect& window_bounds);
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  std::shared_ptr<Label> title_, message_;
  ViewPtr content_;
  std::vector<std::shared_ptr<Button>> buttons_;
  bool sheet_;
};

// A dimmed view over the window that holds one panel.
class DialogBackdrop : public View {
 public:
  explicit DialogBackdrop(const Rect& frame);
  void LayoutSubviews() override;
  std::shared_ptr<DialogPanel> panel;
};

class AlertView;
class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void ClickedButtonAtIndex(AlertView&, long /*index*/) {}
  virtual void WillDismissWithButtonIndex(AlertView&, long /*index*/) {}
  virtual void DidDismissWithButtonIndex(AlertView&, long /*index*/) {}
};

class AlertView : public DialogBackdrop {
 public:
  AlertView(const std::string& title, const std::string& message, std::weak_ptr<AlertViewDelegate> delegate,
            std::optional<std::string> cancel_title, std::vector<std::string> other_titles = {});
  static std::shared_ptr<AlertView> Create(const std::string& title, const std::string& message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancel_title,
                                           std::vector<std::string> other_titles = {});
  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  long AddButtonWithTitle(const std::string& title);
  long numberOfButtons() const { return static_cast<long>(titles_.size()); }
  std::string ButtonTitleAtIndex(long index) const;
  long cancelButtonIndex() const { return cancel_index_; }
  long firstOtherButtonIndex() const { return cancel_index_ == 0 ? (titles_.size() > 1 ? 1 : -1) : (titles_.empty() ? -1 : 0); }
  // Shows the alert over the key window; false (with a reason on stderr)
  // when there is none.
  bool Show();
  bool visible() const { return superview() != nullptr; }
  void DismissWithClickedButtonIndex(long index, bool animated);
  // The live alerts shown now, oldest first.
  static std::vector<std::shared_ptr<AlertView>> VisibleAlerts();

 private:
  void Clicked(long index);
  std::string title_, message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::vector<std::string> titles_;
  long cancel_index_ = -1;
};

enum class AlertActionStyle { kDefault = 0, kCancel = 1, kDestructive = 2 };
struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::kDefault;
  std::function<void(const AlertAction&)> handler;
};

enum class AlertControllerStyle { kActionSheet = 0, kAlert = 1 };

// Presented like any controller; a tapped action dismisses it and then runs
// the action's handler.
class AlertController : public ViewController {
 public:
  AlertController(std::string title, std::string message, AlertControllerStyle style);
  static std::shared_ptr<AlertController> Create(std::string title, std::string message, AlertControllerStyle style);
  void AddAction(AlertAction action);
  const std::vector<AlertAction>& actions() const { return actions_; }
  AlertControllerStyle preferredStyle() const { return style_; }
  const std::string& message() const { return message_; }
  void LoadView() override;
  // Taps the action as the user would.
  void TapAction(size_t index);

 private:
  std::string message_;
  AlertControllerStyle style_;
  std::vector<AlertAction> actions_;
  bool done_ = false;
};

class ActionSheet;
class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void WillPresentActionSheet(ActionSheet&) {}
  virtual void ClickedButtonAtIndex(ActionSheet&, long /*index*/) {}
  virtual void DidDismissWithButtonIndex(ActionSheet&, long /*index*/) {}
};

enum class ActionSheetStyle { kAutomatic = -1, kDefault = 0, kBlackTranslucent = 2, kBlackOpaque = 1 };

// The older sheet: destructive button first, then the others, then cancel.
class ActionSheet : public DialogBackdrop {
 public:
  ActionSheet(const std::string& title, std::weak_ptr<ActionSheetDelegate> delegate,
              std::optional<std::string> cancel_title, std::optional<std::string> destructive_title,
              std::vector<std::string> other_titles = {});
  long cancelButtonIndex() const { return cancel_index_; }
  long destructiveButtonIndex() const { return destructive_index_; }
  std::string ButtonTitleAtIndex(long index) const;
  long numberOfButtons() const { return static_cast<long>(titles_.size()); }
  ActionSheetStyle actionSheetStyle() const { return style_; }
  void SetActionSheetStyle(ActionSheetStyle s) { style_ = s; }
  // Shows over the window of the view (telling the delegate first); false
  // without one.
  bool ShowInView(View& view);
  void DismissWithClickedButtonIndex(long index, bool animated);
  // Presses the button as the user would: the delegate hears the click,
  // then the sheet goes away.
  void TapButtonAtIndex(long index);

 private:
  ActionSheetStyle style_ = ActionSheetStyle::kAutomatic;
  std::string title_;
  std::weak_ptr<ActionSheetDelegate> delegate_;
  std::vector<std::string> titles_;
  long cancel_index_ = -1, destructive_index_ = -1;
};

class AlertContainerView;
class AlertContainerViewDelegate {
 public:
  virtual ~AlertContainerViewDelegate() = default;
  virtual void AlertContainerViewClickedButtonAtIndex(AlertContainerView&, long /*index*/) {}
};

// A modal dialog around a custom content view with a row of buttons; a
// button is reported to the delegate, which decides when to Close.
class AlertContainerView : public DialogBackdrop {
 public:
  AlertContainerView();
  ViewPtr containerView() const { return content_; }
  void SetContainerView(ViewPtr view) { content_ = std::move(view); }
  const std::vector<std::string>& buttonTitles() const { return titles_; }
  void SetButtonTitles(std::vector<std::string> titles) { titles_ = std::move(titles); }
  std::weak_ptr<AlertContainerViewDelegate> delegate;
  // Shows over the key window; false without one.
  bool Show();
  void Close();
  // Reports the index to the delegate as a tap would.
  void DismissWithClickedButtonIndex(long index);

 private:
  ViewPtr content_;
  std::vector<std::string> titles_;
};

}  // namespace plat::ui
