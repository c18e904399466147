// The customer-service dialogs on the kit's alert container: the warning the
// chat screen shows when a session fails or ends, the star dialog that rates
// a human agent and the yes/no dialog that rates the robot. They only collect
// the answer; the chat screen sends it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "messaging/client/model/message.h"
#include "platform/ui/alert.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

// Declared ahead because the delegate's method takes the view by reference.
class TLCSAlertView;
class TLCSAlertViewDelegate {
 public:
  virtual ~TLCSAlertViewDelegate() = default;
  // Called on any button click, before the dialog closes.
  virtual void willCSAlertViewDismiss(TLCSAlertView& alert) = 0;
};

class TLCSAlertView : public plat::ui::AlertContainerView, public plat::ui::AlertContainerViewDelegate {
 public:
  static std::shared_ptr<TLCSAlertView> initWithTitle(const std::optional<std::string>& title,
                                                      const std::string& warning,
                                                      std::weak_ptr<TLCSAlertViewDelegate> delegate);
  // Weak, so the dialog does not keep its delegate alive; once it has expired, a click just closes
  // the dialog.
  std::weak_ptr<TLCSAlertViewDelegate> csAlertViewDelegate;
  std::shared_ptr<plat::ui::Label> titleLabel();
  std::shared_ptr<plat::ui::Label> contentLabel();
  // Meant to run once, from the factory: with no title, each call moves the cached content label
  // up by another 50.
  plat::ui::ViewPtr createDemoView();
  void AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView& view, long index) override;

 private:
  std::optional<std::string> title_;  // none: the dialog has no title row
  std::shared_ptr<plat::ui::Label> titleLabel_, contentLabel_;
};

class TLAdminEvaluationView;
class TLAdminEvaluationViewDelegate {
 public:
  virtual ~TLAdminEvaluationViewDelegate() = default;
  virtual void adminEvaluateViewCancel(TLAdminEvaluationView& view) = 0;
  // value is the zero-based index of the last lit star, 0 to 4 from touches, or -1 when the user
  // submits without touching one.
  virtual void adminEvaluateView(TLAdminEvaluationView& view, int value) = 0;
};

class TLAdminEvaluationView : public plat::ui::AlertContainerView, public plat::ui::AlertContainerViewDelegate {
 public:
  static std::shared_ptr<TLAdminEvaluationView> initWithDelegate(std::weak_ptr<TLAdminEvaluationViewDelegate> delegate);
  // The dialog's own methods leave this flag and dialogId alone; they travel with the view, which
  // both delegate callbacks hand back by reference.
  bool quitAfterEvaluation = false;
  TLText dialogId;
  std::weak_ptr<TLAdminEvaluationViewDelegate> adminEvaluationViewDelegate;
  int starValue() const { return starValue_; }
  void setStarValue(int value);
  // Creates the buttons on the first call; the returned reference is valid only as long as the
  // view lives.
  const std::array<plat::ui::ButtonPtr, 5>& starButtonArray();
  std::shared_ptr<plat::ui::Label> titleLabel();
  // Makes a new button at each call without caching it; the tag i is what onStarButton later turns
  // into the star value.
  plat::ui::ButtonPtr starAtIndex(int i);
  void onStarButton(plat::ui::Control& button);
  plat::ui::ViewPtr createDemoView();
  void AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView& view, long index) override;

 private:
  int starValue_ = -1;
  std::array<plat::ui::ButtonPtr, 5> stars_{};
  std::shared_ptr<plat::ui::Label> titleLabel_;
};

class TLRobotEvaluationView;
class TLRobotEvaluationViewDelegate {
 public:
  virtual ~TLRobotEvaluationViewDelegate() = default;
  virtual void robotEvaluateViewCancel(TLRobotEvaluationView& view) = 0;
  // resolved is true unless the answer was changed to no, as yes is preselected.
  virtual void robotEvaluateView(TLRobotEvaluationView& view, bool resolved) = 0;
};

class TLRobotEvaluationView : public plat::ui::AlertContainerView, public plat::ui::AlertContainerViewDelegate {
 public:
  static std::shared_ptr<TLRobotEvaluationView> initWithDelegate(std::weak_ptr<TLRobotEvaluationViewDelegate> delegate);
  bool quitAfterEvaluation = false;
  TLText knownledgeId;
  std::weak_ptr<TLRobotEvaluationViewDelegate> robotEvaluationViewDelegate;
  bool isResolved() const { return isResolved_; }
  // Stores the answer and keeps the two buttons' selected states opposite.
  void setIsResolved(bool resolved);
  plat::ui::ButtonPtr yesButton();
  plat::ui::ButtonPtr noButton();
  std::shared_ptr<plat::ui::Label> titleLabel();
  void onYesButton();
  void onNoButton();
  plat::ui::ViewPtr createDemoView();
  void AlertContainerViewClickedButtonAtIndex(plat::ui::AlertContainerView& view, long index) override;

 private:
  bool isResolved_ = true;
  // Empty until first asked for through yesButton and noButton, then reused.
  plat::ui::ButtonPtr yes_, no_;
  std::shared_ptr<plat::ui::Label> titleLabel_;
};
