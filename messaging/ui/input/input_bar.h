// The strip under the chat screen: text input growing in three steps,
// hold-to-talk, the emoji and plugin buttons, and in official-account
// conversations the account's menu row. It reports to one delegate and never
// moves itself or shows the boards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/client/services/public_service_profile.h"
#include "messaging/ui/input/popup_menu.h"
#include "messaging/ui/input/text_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/layout_constraint.h"

enum TLInputBarType : int {
  TLInputBarTypePlain = 0,
  TLInputBarTypePublicService = 1,
  TLInputBarTypeRobotSwitch = 2,
  TLInputBarTypeDisabled = 3,
};

enum TLInputBarStyle : int {
  TLInputBarStyleSwitchTextEmojiPlugin = 0,
  TLInputBarStylePluginTextEmojiSwitch = 1,
  TLInputBarStyleTextEmojiSwitchPlugin = 2,
  TLInputBarStyleTextEmojiPluginSwitch = 3,
  TLInputBarStyleSwitchTextEmoji = 4,
  TLInputBarStyleTextEmojiSwitch = 5,
  TLInputBarStylePluginTextEmoji = 6,
  TLInputBarStyleTextEmojiPlugin = 7,
  TLInputBarStyleTextEmoji = 8,
};

class TLChatSessionInputBarControl;

// Every method is optional: the default bodies do nothing.
class TLChatSessionInputBarControlDelegate {
 public:
  virtual ~TLChatSessionInputBarControlDelegate() = default;
  virtual void keyboardWillShowWithFrame(const plat::ui::Rect& /*keyboardFrame*/) {}
  virtual void keyboardWillHide() {}
  virtual void chatSessionInputBarControlContentSizeChanged(const plat::ui::Rect& /*frame*/) {}
  // Whether the delegate implements didTouchKeyboardReturnKey.
  virtual bool respondsToDidTouchKeyboardReturnKey() const { return true; }
  virtual void didTouchKeyboardReturnKey(TLChatSessionInputBarControl& /*bar*/, const std::string& /*text*/) {}
  virtual void didTouchEmojiButton(plat::ui::Button& /*button*/) {}
  virtual void didTouchAddtionalButton(plat::ui::Button& /*button*/) {}
  virtual void didTouchSwitchButton(bool /*switched*/) {}
  virtual void didTouchPubSwitchButton(bool /*switched*/) {}
  virtual void didTouchRobotSwitchButton(bool /*switched*/) {}
  virtual void didTouchRecordButon(plat::ui::Button& /*button*/, unsigned /*event*/) {}
  virtual void inputTextView(plat::ui::TextView& /*textView*/, plat::ui::TextRange /*range*/,
                             const std::string& /*text*/) {}
  virtual void onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& /*item*/) {}
};

class TLChatSessionInputBarControl : public plat::ui::View,
                                     public plat::ui::TextViewDelegate,
                                     public TLPublicServicePopupMenuItemSelectedDelegate {
 public:
  static constexpr double kBaseHeight = 50;
  static constexpr double kTextViewHeight = 36;
  static constexpr double kSideSwitchWidth = 42;
  static constexpr char kSwitchToRecordNotification[] = "switchToRecord";

  explicit TLChatSessionInputBarControl(const plat::ui::Rect& frame);
  static std::shared_ptr<TLChatSessionInputBarControl> initWithFrame(const plat::ui::Rect& frame,
                                                                     const plat::ui::ViewPtr& contextView, int type,
                                                                     int style);
  ~TLChatSessionInputBarControl() override;

  std::weak_ptr<TLChatSessionInputBarControlDelegate> delegate;
  std::weak_ptr<plat::ui::View> clientView;
  // Held weakly: the host view usually holds the bar too.
  plat::ui::ViewPtr contextView() const { return contextView_.lock(); }
  plat::ui::ViewPtr inputContainerView;
  plat::ui::ViewPtr menuContainerView;
  plat::ui::ButtonPtr pubSwitchButton;
  plat::ui::ButtonPtr robotSwitchButton;
  plat::ui::ButtonPtr switchButton;
  plat::ui::ButtonPtr recordButton;
  std::shared_ptr<TLTextView> inputTextView;
  plat::ui::ButtonPtr emojiButton;
  plat::ui::ButtonPtr additionalButton;
  double currentPositionY = 0;
  double originalPositionY = 0;
  double inputTextview_height = kTextViewHeight;
  std::vector<plat::ui::LayoutConstraintPtr> inputContainerSubViewConstraints;

  const std::shared_ptr<TLPublicServiceMenu>& publicServiceMenu() const { return publicServiceMenu_; }
  // Keeps the menu and builds the menu row (type 1).
  void setPublicServiceMenu(std::shared_ptr<TLPublicServiceMenu> menu);
  // Made on first read with a zero frame, the bar as its delegate.
  std::shared_ptr<TLPublicServicePopupMenuView> publicServicePopupMenu();

  // Rebuilds every control for a type (0-3; any other leaves the bar
  // empty) and a style (0-8).
  void setInputBarType(int type, int style);
  void resetInputBar();
  void switchInputBoxOrRecord();
  void switchToInputBox();
  void switchToRecord();
  void dismissPublicServiceMenuPopupView();
  void onPublicServiceMenuItemSelected(const TLPublicServiceMenuItemPtr& item) override;
  plat::ui::LabelPtr newLine();

  // Grows the text view (and the bar) for a change of text t at range.
  void changeInputViewFrame(const std::string& text, plat::ui::TextView& textView, plat::ui::TextRange range);

  void tlInputBar_registerForNotifications();
  void tlInputBar_unregisterForNotifications();

  bool CanBecomeFirstResponder() const override { return true; }
  bool CanPerformAction(const std::string& action, const void* sender) const override;

  bool ShouldChangeTextInRange(plat::ui::TextView& textView, plat::ui::TextRange range,
                               const std::string& text) override;
  void DidChange(plat::ui::TextView& textView) override;
  void DidEndEditing(plat::ui::TextView&) override {}

  // The style's horizontal visual format; empty for a style without one.
  static std::string HorizontalFormatForStyle(int style);
  // The measured rule's size of a text in the text view's width: the
  // bounding rectangle in the 16 pt system font, rounded up.
  static plat::ui::Size MeasuredSize(const std::string& text, double width);

 private:
  std::shared_ptr<TLChatSessionInputBarControl> self();
  void configInputContainerView();
  void setAutoLayoutForSubViews(int layoutType, int style);
  void setLayoutForInputContainerView(int style);
  double ContentRule() const;
  double MeasuredRule(const std::string& text) const;
  void ApplyTextViewHeight(double h);
  void ReturnToBase();
  void SetSwitchImages(bool voice);
  void didTouchEmojiDown(plat::ui::Button& button);
  void didTouchAddtionalDown(plat::ui::Button& button);
  void pubSwitchValueChanged();
  void onRobotSwitch();
  void onMenuGroupPushed(plat::ui::View& itemView);
  void KeyboardNotification(const plat::foundation::Notification& n, bool show);
  plat::ui::ButtonPtr MakeButton(const std::string& image);

  std::weak_ptr<plat::ui::View> contextView_;
  std::shared_ptr<TLPublicServiceMenu> publicServiceMenu_;
  std::shared_ptr<TLPublicServicePopupMenuView> publicServicePopupMenu_;
  std::vector<plat::foundation::NotificationCenter::Token> observers_;
};
