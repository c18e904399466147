// The chat screen in a customer-service conversation: the session's modes,
// warnings and end, the evaluation offered when leaving or on the service's
// request, and ratings of single robot answers.
#include "messaging/client/im/im_client.h"
#include "messaging/ui/screens/conversation_view_controller.h"
#include "platform/clock/clock.h"

namespace {

// The check is strictly greater than, so a session of exactly 60000 ms offers no evaluation and
// one of 60001 ms does. Both the leave path and the service's own request use this limit.
constexpr int64_t kEvaluateAfterMs = 60 * 1000;
// Separate bits of an alert's tag, so that willCSAlertViewDismiss can test each one by itself.
constexpr long kAlertQuit = 1, kAlertEvaluate = 2, kAlertSuspend = 4;

// Status decides which evaluation commentCustomerServiceWithStatus shows: 2 for the robot view, 1
// for the human one, 0 for none.
struct ModeRow {
  int type, style;
  uint64_t status;
};

// Input bar type and style and the service status of modes 0 to 3.
std::optional<ModeRow> RowOfMode(int32_t mode) {
  switch (mode) {
    case TLCSModeTypeNoService: return ModeRow{0, 0, 0};
    case TLCSModeTypeRobotOnly: return ModeRow{0, 8, 0};
    case TLCSModeTypeHuman: return ModeRow{0, 0, 1};
    case TLCSModeTypeRobotFirst: return ModeRow{2, 8, 2};
    // With no row, the caller leaves the input bar as it was and the service status at 0.
    default: return std::nullopt;
  }
}

}  // namespace

void TLConversationViewController::startCustomerService() {
  auto& client = TLIMClient::sharedTLIMClient();
  chatSessionInputBarControl()->setInputBarType(0, 8);
  // Info already set on the screen is kept as it is. Otherwise it is filled from the current user,
  // and if there is none a blank object is still passed on.
  if (!csInfo) {
    csInfo = std::make_shared<TLCustomerServiceInfo>();
    if (auto me = client.currentUserInfo()) {
      csInfo->userId = me->userId;
      csInfo->nickName = me->name();
      csInfo->portraitUrl = me->portraitUri;
    }
  }
  // The callbacks hold the screen weakly, so they neither keep it alive nor act on it after it has
  // gone.
  std::weak_ptr<TLConversationViewController> weak =
      std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  client.startCustomerService(
      targetId.value_or(""), csInfo,
      [weak](const TLCustomerServiceConfig& c) {
        if (auto self = weak.lock()) self->onCustomerServiceSuccess(c);
      },
      [weak](int32_t code, const std::string& text) {
        if (auto self = weak.lock()) self->onCustomerServiceError(code, text);
      },
      [weak](TLCSModeType mode) {
        if (auto self = weak.lock()) self->onCustomerServiceMode(mode);
      },
      [weak](const std::string& id) {
        if (auto self = weak.lock()) self->onCustomerServicePullEvaluation(id);
      },
      [weak](const std::string& text) {
        if (auto self = weak.lock()) self->onCustomerServiceQuit(text);
      });
}

void TLConversationViewController::onCustomerServiceSuccess(const TLCustomerServiceConfig& c) {
  config = std::make_shared<TLCustomerServiceConfig>(c);
  // Starts the clock for the evaluation limit. Until a session has succeeded there is no date, and
  // no evaluation is offered.
  csEnterDate = plat::Clock::NowMs();
}

// The code is ignored and only the text is used. The alert's tag is 1: closing it leaves the
// screen with no evaluation and without stopping the service.
void TLConversationViewController::onCustomerServiceError(int32_t, const std::string& message) {
  customerServiceWarning(message.empty() ? "连接客服失败!" : message, true, false, false);
}

void TLConversationViewController::onCustomerServiceMode(int32_t mode) {
  // Cleared before the hook runs, so onCustomerServiceModeChanged sees 0, and a mode that
  // RowOfMode doesn't know stays at 0.
  currentServiceStatus = 0;
  onCustomerServiceModeChanged(mode);
  if (auto row = RowOfMode(mode)) {
    chatSessionInputBarControl()->setInputBarType(row->type, row->style);
    currentServiceStatus = row->status;
  }
  resetBottomBarStatus();
}

// The service asks for an evaluation while the chat goes on, so false is passed and the screen
// stays open after the answer.
void TLConversationViewController::onCustomerServicePullEvaluation(const std::string& evaluationId) {
  resetBottomBarStatus();
  if (csEnterDate && plat::Clock::NowMs() - *csEnterDate > kEvaluateAfterMs && !humanEvaluated) {
    humanEvaluated = true;
    commentCustomerServiceWithStatus(currentServiceStatus, evaluationId, false);
  }
}

void TLConversationViewController::onCustomerServiceQuit(const std::string& message) {
  // The three flags give tag 7 (1 + 2 + 4): closing the alert stops the service, then leaves, with
  // an evaluation if one is due.
  customerServiceWarning(message.empty() ? "客服会话已结束!" : message, true, true, true);
}

void TLConversationViewController::customerServiceWarning(const std::string& message, bool quitAfterWarning,
                                                          bool needEvaluate, bool needSuspend) {
  // Only an alert still shown is dismissed: one already answered has run its
  // actions, and running them again would leave (pop) a second time.
  if (auto shown = std::move(csAlertView); shown && shown->superview()) shown->DismissWithClickedButtonIndex(0);
  csAlertView.reset();
  resetBottomBarStatus();
  auto alert = TLCSAlertView::initWithTitle(
      std::nullopt, message,
      std::static_pointer_cast<TLCSAlertViewDelegate>(
          std::static_pointer_cast<TLConversationViewController>(shared_from_this())));
  // The choices travel in the tag because the work is done later, in willCSAlertViewDismiss.
  alert->SetTag((quitAfterWarning ? kAlertQuit : 0) | (needEvaluate ? kAlertEvaluate : 0) |
                (needSuspend ? kAlertSuspend : 0));
  csAlertView = alert;
  alert->Show();
}

void TLConversationViewController::willCSAlertViewDismiss(TLCSAlertView& alert) {
  // Clears the field only for this same alert, so that a newer one stored there meanwhile is not
  // lost.
  if (csAlertView.get() == &alert) csAlertView.reset();
  const long tag = alert.tag();
  // Stopping comes before leaving, since leaving may close the screen at once.
  if (tag & kAlertSuspend) suspendCustomerService();
  if (tag & kAlertQuit) leftCustomerServiceWithEvaluate((tag & kAlertEvaluate) != 0);
}

// Leaving by the user's choice. Other conversation types close directly; here the service is
// stopped first, and an evaluation may still delay the close.
void TLConversationViewController::customerServiceLeftCurrentViewController() {
  if (conversationType != TLConversationTypeCustomerService) {
    leftBarButtonItemPressed();
    return;
  }
  suspendCustomerService();
  leftCustomerServiceWithEvaluate(true);
}

void TLConversationViewController::suspendCustomerService() {
  TLIMClient::sharedTLIMClient().stopCustomerService(targetId.value_or(""));
}

// Either shows an evaluation and returns, with the view's callback closing the screen later, or
// closes it now. For example, status 1 entered 90 seconds ago, not refused and not yet evaluated,
// shows the human view; entered 30 seconds ago, it closes at once.
void TLConversationViewController::leftCustomerServiceWithEvaluate(bool evaluate) {
  const uint64_t status = currentServiceStatus;
  const bool due = csEnterDate && plat::Clock::NowMs() - *csEnterDate > kEvaluateAfterMs;
  // Each flag counts only for its own status. Without a config nothing is refused.
  const bool refused = config && ((status == 2 && config->robotSessionNoEva) || (status == 1 && config->humanSessionNoEva));
  if (evaluate && status != 0 && due && !refused && !humanEvaluated) {
    resetBottomBarStatus();
    if (status == 1) humanEvaluated = true;
    commentCustomerServiceWithStatus(status, std::nullopt, true);
    return;
  }
  leftBarButtonItemPressed();
}

// The quit flag and id are stored on the view, because the delegate methods below get only the
// view back. A status other than 1 or 2 shows nothing.
void TLConversationViewController::commentCustomerServiceWithStatus(uint64_t status, const TLText& commentId,
                                                                    bool quitAfterComment) {
  auto me = std::static_pointer_cast<TLConversationViewController>(shared_from_this());
  if (status == 2) {
    auto view = TLRobotEvaluationView::initWithDelegate(std::static_pointer_cast<TLRobotEvaluationViewDelegate>(me));
    view->quitAfterEvaluation = quitAfterComment;
    view->knownledgeId = commentId;
    shownEvaluationView = view;
    view->Show();
  } else if (status == 1) {
    auto view = TLAdminEvaluationView::initWithDelegate(std::static_pointer_cast<TLAdminEvaluationViewDelegate>(me));
    view->quitAfterEvaluation = quitAfterComment;
    view->dialogId = commentId;
    shownEvaluationView = view;
    view->Show();
  }
}

void TLConversationViewController::robotEvaluateView(TLRobotEvaluationView& view, bool resolved) {
  TLIMClient::sharedTLIMClient().evaluateCustomerServiceKnownledgeId(targetId.value_or(""), view.knownledgeId,
                                                                     resolved, std::nullopt);
  // The rating is sent before the screen closes.
  if (view.quitAfterEvaluation) leftBarButtonItemPressed();
}

// Cancelling sends no rating but still closes the screen if the view was shown on leaving.
void TLConversationViewController::robotEvaluateViewCancel(TLRobotEvaluationView& view) {
  if (view.quitAfterEvaluation) leftBarButtonItemPressed();
}

// The choice counts from 0 and is sent counting from 1, so 0 goes out as 1 and 4 as 5. A negative
// value is not sent, yet the screen still closes if that was asked for.
void TLConversationViewController::adminEvaluateView(TLAdminEvaluationView& view, int value) {
  if (value >= 0)
    TLIMClient::sharedTLIMClient().evaluateCustomerServiceDialogId(targetId.value_or(""), view.dialogId, value + 1,
                                                                   std::nullopt);
  if (view.quitAfterEvaluation) leftBarButtonItemPressed();
}

void TLConversationViewController::adminEvaluateViewCancel(TLAdminEvaluationView& view) {
  if (view.quitAfterEvaluation) leftBarButtonItemPressed();
}

void TLConversationViewController::didTapCustomerService(const TLMessageModelPtr& model, bool robotResolved) {
  auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model);
  if (!cs) return;
  // Marked before the reload below, so the redrawn row is built from the updated model.
  cs->aleardyEvaluated = true;
  TLIMClient::sharedTLIMClient().evaluateCustomerServiceKnownledgeId(cs->targetId.value_or(""), cs->evaluateId,
                                                                     robotResolved, std::nullopt);
  // The model may have been trimmed off the list meanwhile: reload only one
  // still listed, at its own index.
  for (size_t i = 0; i < conversationDataRepository.size(); ++i)
    if (conversationDataRepository[i] == model) {
      conversationMessageCollectionView->ReloadItems({plat::ui::IndexPath::ForItem(static_cast<long>(i), 0)});
      return;
    }
}

void TLConversationViewController::didTouchRobotSwitchButton(bool) {
  if (conversationType == TLConversationTypeCustomerService)
    TLIMClient::sharedTLIMClient().switchToHumanMode(targetId.value_or(""));
}

// Uses the same pairs as the robot-first and human modes. Only the input bar changes;
// currentServiceStatus stays, so the choice of evaluation does too.
void TLConversationViewController::switchRobotInputType(bool robot) {
  if (robot) chatSessionInputBarControl()->setInputBarType(2, 8);
  else chatSessionInputBarControl()->setInputBarType(0, 0);
}
