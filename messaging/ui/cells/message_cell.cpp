/*
 * Builds the chat message cells, binds a message model to them and keeps the views in step with
 * later notifications. Binding goes from base to derived class: the model, time label and content
 * area first, then the sender's portrait and name, then the frames that depend on that area's
 * size. Setting the content view's frame also places the status view, through a callback.
 * Notification handlers copy the payload and continue on the main queue with the cell held weakly;
 * there they compare ids with the current model, since the cell may show another message by then.
 */
#include "messaging/ui/cells/message_cell.h"

#include <cmath>

#include "messaging/client/im/im_client.h"
#include "messaging/ui/cache/user_info_cache_manager.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image_view.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::EdgeInsets;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// Runs fn on the main queue: at once when already there.
void OnMain(std::function<void()> fn) {
  // On the main thread fn has finished when OnMain returns; from another thread it is only queued,
  // so fn must own whatever it captures.
  if (plat::dispatch::IsMainThread()) {
    fn();
  } else {
    plat::dispatch::Main()->Async(std::move(fn));
  }
}

}  // namespace

std::shared_ptr<plat::ui::Image> TLCellImage(const char* name) {
  return TLKitUtility::imageNamed(name, kTLKitBundleName);
}

// ---- TLContentView ----

void TLContentView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  // The callback gets the frame as the base class stored it, and runs on every call, even when the
  // frame has not changed.
  if (eventBlock) eventBlock(this->frame());
}

// ---- TLTipLabel ----

std::shared_ptr<TLTipLabel> TLTipLabel::greyTipLabel() {
  auto label = View::Make<TLTipLabel>();
  // The 5-point margin adds 10 to both the width and the height of the label's intrinsic size.
  label->setMarginInsets(EdgeInsets{5, 5, 5, 5});
  label->SetTextColor(Color::WhiteColor());
  label->SetNumberOfLines(0);
  label->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  label->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  label->SetFont(Font::SystemFont(12.5));
  label->layer().SetCornerRadius(5);
  label->layer().SetMasksToBounds(true);
  label->SetBackgroundColor(Color::RGB255(201, 201, 201));
  return label;
}

void TLTipLabel::setMarginInsets(EdgeInsets insets) {
  marginInsets_ = insets;
  // The insets are part of the intrinsic size, so a size measured with the old insets no longer
  // holds.
  InvalidateIntrinsicContentSize();
}

void TLTipLabel::DrawTextInRect(plat::ui::GraphicsContext& ctx, const Rect& rect) {
  // Draws inside the same insets that IntrinsicContentSize adds; if the two differed, the text
  // would be cut off or sit off-centre.
  TLAttributedLabel::DrawTextInRect(ctx, plat::ui::InsetRect(rect, marginInsets_));
}

Size TLTipLabel::IntrinsicContentSize() const {
  Size s = TLAttributedLabel::IntrinsicContentSize();
  // With insets of 5 all round, text measuring 40 x 15 gives a label of 50 x 25.
  return {s.width + marginInsets_.left + marginInsets_.right, s.height + marginInsets_.top + marginInsets_.bottom};
}

// ---- TLMessageBaseCell ----

TLMessageBaseCell::TLMessageBaseCell(const Rect& frame) : CollectionViewCell(frame) {}

TLMessageBaseCell::~TLMessageBaseCell() {
  // The handlers hold the cell weakly and would do nothing after its death, but without this they
  // would stay registered for each destroyed cell.
  for (auto token : observers_) plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

void TLMessageBaseCell::observe(const char* name, std::function<void(const plat::foundation::Notification&)> handler) {
  // Keeps the token for the destructor, so a subscription made through here ends with the cell.
  observers_.push_back(plat::foundation::NotificationCenter::Default().AddObserver(name, nullptr, std::move(handler)));
}

void TLMessageBaseCell::setupMessageBaseCellView() {
  // weakSelf relies on shared_from_this, which needs a shared_ptr that already owns the cell. That
  // is why set-up runs from Create, after construction, and not in the constructor.
  auto weak = weakSelf<TLMessageBaseCell>();
  observe(KNotificationMessageBaseCellUpdateSendingStatus, [weak](const plat::foundation::Notification& n) {
    if (!n.sender) return;
    // The sender field carries the payload as a raw pointer. It is copied before the hop to the
    // main queue, because the poster's object may be gone when the queued work runs.
    const TLMessageCellNotificationModel copy = *static_cast<const TLMessageCellNotificationModel*>(n.sender);
    OnMain([weak, copy] {
      if (auto self = weak.lock()) self->messageCellUpdateSendingStatusEvent(copy);
    });
  });
  model_ = nullptr;
  // Starts empty and gets its real frame in setBaseAutoLayout. It must exist before
  // setupMessageCellView, which adds its own views to it.
  baseContentView_ = plat::ui::View::Create(Rect{});
  contentView()->AddSubview(baseContentView_);
  isDisplayReadStatus_ = false;
}

std::shared_ptr<TLTipLabel> TLMessageBaseCell::messageTimeLabel() {
  if (!messageTimeLabel_) {
    messageTimeLabel_ = TLTipLabel::greyTipLabel();
    contentView()->AddSubview(messageTimeLabel_);
  }
  return messageTimeLabel_;
}

std::shared_ptr<TLMessageCellDelegate> TLMessageBaseCell::delegateWith(TLMessageCellDelegateMethod m) const {
  // The caller receives the locked pointer, which keeps the delegate alive during the call. Null
  // means either that the delegate is gone or that it lacks the method.
  auto d = delegate_.lock();
  return d && d->respondsTo(m) ? d : nullptr;
}

void TLMessageBaseCell::setDataModel(const TLMessageModelPtr& model) {
  plat::ui::RequireMainThread("TLMessageBaseCell::setDataModel");
  // The model is stored before any layout, because the frame callback and the status update read
  // model_ and not an argument. A null model is allowed: it clears the direction and hides the
  // time.
  model_ = model;
  messageDirection_ = model ? model->messageDirection : 0;
  isDisplayMessageTime_ = model && model->isDisplayMessageTime;
  if (isDisplayMessageTime_) {
    auto label = messageTimeLabel();
    label->setText(TLKitUtility::ConvertChatMessageTime(model->sentTime / 1000), false);
    if (TLSystemVersionBelow(7)) label->SetFont(Font::SystemFont(10));
  }
  // Sizes the base content view, whose bounds TLMessageCell::setCellAutoLayout reads afterwards.
  setBaseAutoLayout();
}

void TLMessageBaseCell::setBaseAutoLayout() {
  const Rect b = bounds();
  const double W = b.width(), H = b.height();
  if (!isDisplayMessageTime_) {
    // Tests the member and does not call messageTimeLabel(), which would create a label only to
    // hide it.
    if (messageTimeLabel_) messageTimeLabel_->SetHidden(true);
    baseContentView_->SetFrame(Rect(0, 0, W, H));
    return;
  }
  auto label = messageTimeLabel();
  const std::string text = label->text();
  if (!text.empty()) {
    const Font font = Font::SystemFont(12.5);
    const Size measured = TLSystemVersionBelow(7)
                              ? plat::ui::SizeWithFont(text, font, Size{W, 20}, plat::ui::LineBreakMode::kTruncateTail)
                              : plat::ui::BoundingRectWithSize(text, Size{W, 20}, 35, {.font = font}).size;
    // Adds 5 points of room on each side and rounds up to whole points. In a cell 320 wide, text
    // measuring 60.2 gives 70.2, so w is 71 and the label starts at x = 124.5.
    const double w = std::ceil(static_cast<float>(measured.width + 10));
    label->SetHidden(false);
    label->SetFrame(Rect((W - w) / 2, 10, w, 20));
  }
  // The label fills y 10 to 30, so the content starts at 30 and loses that height: a cell 100 high
  // leaves 70.
  baseContentView_->SetFrame(Rect(0, 30, W, H - 30));
}

void TLMessageBaseCell::messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel&) {}

// ---- TLMessageCell ----

void TLMessageCell::setupMessageCellView() {
  isDisplayNickname_ = false;
  setDelegate({});
  portraitPlaceholder_ = TLCellImage(kTLDefaultPortraitImage);
  portraitImageView_ = View::Make<plat::ui::URLImageView>();
  portraitImageView_->SetImage(portraitPlaceholder_);
  messageContentView_ = View::Make<TLContentView>();
  nicknameLabel_ = plat::ui::Label::Create();
  nicknameLabel_->SetBackgroundColor(Color::Clear());
  nicknameLabel_->SetFont(Font::SystemFont(12.5));
  nicknameLabel_->SetTextColor(Color::Gray());

  // The cell owns these views, and they own the recognisers and callbacks. A strong pointer in a
  // callback would close the circle and keep the cell alive for good.
  auto weak = weakSelf<TLMessageCell>();
  auto tap = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->tapUserPortaitEvent(g);
  });
  auto press = plat::ui::LongPressGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->longPressUserPortaitEvent(g);
  });
  portraitImageView_->AddGestureRecognizer(tap);
  portraitImageView_->AddGestureRecognizer(press);
  portraitImageView_->SetUserInteractionEnabled(true);

  statusContentView_ = plat::ui::View::Create(Rect(0, 0, 25, 25));
  statusContentView_->SetBackgroundColor(Color::Clear());
  const auto& base = baseContentView();
  base->AddSubview(portraitImageView_);
  base->AddSubview(messageContentView_);
  base->AddSubview(statusContentView_);
  base->AddSubview(nicknameLabel_);
  setPortraitStyle(TLIM::sharedTLIM().globalMessageAvatarStyle());

  // Keeps the status view beside a sent bubble wherever the bubble goes: 25 points square, 10
  // points to its left and centred on its height. A bubble at (100, 10, 200, 60) puts it at (65,
  // 27.5, 25, 25). Received messages give it an empty frame, and without a model it stays where it
  // is.
  messageContentView_->registerFrameChangedEvent([weak](const Rect& f) {
    auto self = weak.lock();
    if (!self || !self->model_) return;
    self->statusContentView_->SetFrame(self->model_->messageDirection == TLMessageDirectionSend
                                           ? Rect(f.x() - 35, f.y() + (f.height() - 25) / 2, 25, 25)
                                           : Rect(0, 0, 0, 0));
  });

  // A 20-point button inset by 2.5 is centred in the 25-point status view, as is the spinner with
  // its centre at 12.5. All four status views start hidden until updateStatusContentView picks
  // one.
  messageFailedStatusView_ = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect(2.5, 2.5, 20, 20));
  messageFailedStatusView_->SetImage(TLCellImage("message_send_fail_status"), plat::ui::kStateNormal);
  messageFailedStatusView_->SetHidden(true);
  messageFailedStatusView_->AddTarget(
      weak,
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->didclickMsgFailedView();
      },
      plat::ui::kTouchUpInside);
  messageActivityIndicatorView_ = View::Make<plat::ui::ActivityIndicator>(plat::ui::ActivityIndicatorStyle::kGray);
  messageActivityIndicatorView_->SetCenter(plat::ui::Point{12.5, 12.5});
  messageActivityIndicatorView_->SetHidden(true);
  messageHasReadStatusView_ = plat::ui::View::Create(Rect(10, 3, 25, 25));
  messageHasReadStatusView_->AddSubview(plat::ui::ImageView::Create(TLCellImage("message_read_status")));
  messageHasReadStatusView_->subviews().front()->SetFrame(Rect(0, 0, 10, 10));
  messageHasReadStatusView_->SetHidden(true);
  messageSendSuccessStatusView_ = plat::ui::View::Create(Rect(0, 0, 40, 20));
  auto receipt = plat::ui::Label::Create(Rect(0, 0, 40, 20));
  receipt->SetFont(Font::SystemFont(14));
  receipt->SetTextColor(Color::RGB255(140, 140, 140));
  messageSendSuccessStatusView_->AddSubview(receipt);
  messageSendSuccessStatusView_->SetHidden(true);
  statusContentView_->AddSubview(messageFailedStatusView_);
  statusContentView_->AddSubview(messageActivityIndicatorView_);
  statusContentView_->AddSubview(messageHasReadStatusView_);
  statusContentView_->AddSubview(messageSendSuccessStatusView_);

  // The cache posts these on its database queue: straight to main, where
  // the model lives, holding the cell weakly.
  auto forward = [weak](bool group) {
    // One factory serves both subscriptions; the captured flag decides which update method
    // receives the copy.
    return [weak, group](const plat::foundation::Notification& n) {
      if (!n.sender) return;
      const TLKitInfoUpdate copy = *TLKitNotificationInfoUpdate(n);
      // Queues even when already on the main thread, unlike OnMain, so the update never runs
      // inside the poster's call.
      plat::dispatch::Main()->Async([weak, copy, group] {
        auto self = weak.lock();
        if (!self) return;
        if (group) self->onGroupUserInfoUpdate(copy);
        else self->onUserInfoUpdate(copy);
      });
    };
  };
  observe(TLKitDispatchUserInfoUpdateNotification, forward(false));
  observe(TLKitDispatchGroupUserInfoUpdateNotification, forward(true));
}

void TLMessageCell::setPortraitStyle(int64_t style) {
  portraitStyle_ = style;
  auto& kit = TLIM::sharedTLIM();
  // Style 0 takes the configured radius; style 1 takes half the portrait height, so a 46 x 46
  // portrait gets 23 and becomes a circle. Other styles leave the radius as it was. The configured
  // size is used because set-up calls this before the portrait has a frame.
  if (style == 0) portraitImageView_->layer().SetCornerRadius(kit.portraitImageViewCornerRadius());
  else if (style == 1) portraitImageView_->layer().SetCornerRadius(kit.globalMessagePortraitSize().height / 2);
  portraitImageView_->layer().SetMasksToBounds(true);
}

void TLMessageCell::setPortraitURL(const TLText& url) {
  if (url && TLIsHttpURL(*url)) {
    portraitImageView_->SetImageWithURL(*url, portraitPlaceholder_);
  } else {
    // A load begun for an earlier model could otherwise finish later and replace the placeholder
    // with the wrong portrait.
    portraitImageView_->CancelLoad();
    portraitImageView_->SetImage(portraitPlaceholder_);
  }
}

void TLMessageCell::setDataModel(const TLMessageModelPtr& model) {
  // Must come first: it sets model_ and messageDirection_ and sizes the base content view, all of
  // which the steps below use.
  TLMessageBaseCell::setDataModel(model);
  messageSendSuccessStatusView_->SetHidden(true);
  messageHasReadStatusView_->SetHidden(true);
  isDisplayNickname_ = model && model->isDisplayNickname;
  // resolveSender dereferences model_, so a null model skips it. The layout still runs and hides
  // the status view.
  if (model) resolveSender();
  setCellAutoLayout();
}

void TLMessageCell::resolveSender() {
  TLMessageModel& m = *model_;
  auto& cache = TLUserInfoCacheManager::sharedManager();
  const bool received = m.messageDirection == TLMessageDirectionReceive;
  // Without information the placeholder shows and the nickname is cleared.
  auto apply = [this](const std::shared_ptr<TLUserInfo>& info) {
    setPortraitURL(info ? info->portraitUri : std::nullopt);
    nicknameLabel_->SetText(info ? info->name() : std::string());
  };
  // A received customer-service message brings its sender in its content, so the user cache is not
  // asked.
  if (m.conversationType == TLConversationTypeCustomerService && received) {
    portraitPlaceholder_ = TLCellImage(kTLCustomerServicePortraitImage);
    m.userInfo = m.content ? m.content->senderUserInfo : nullptr;
    apply(m.userInfo);
    return;
  }
  // For received public-service messages the portrait and name shown come from the service's
  // profile, while the model's userInfo comes from the content.
  if ((m.conversationType == TLConversationTypeAppPublicService ||
       m.conversationType == TLConversationTypePublicService) &&
      received) {
    auto profile = m.senderUserId ? TLIMClient::sharedTLIMClient().getPublicServiceProfile(
                                        static_cast<TLConversationType>(m.conversationType), *m.senderUserId)
                                  : nullptr;
    m.userInfo = m.content ? m.content->senderUserInfo : nullptr;
    if (profile) {
      portraitPlaceholder_ = TLCellImage(kTLDefaultPortraitImage);
      setPortraitURL(profile->portraitUrl);
      nicknameLabel_->SetText(profile->name.value_or(""));
    }
    return;
  }
  // Restores the default, since a reused cell may still hold the customer-service placeholder.
  portraitPlaceholder_ = TLCellImage(kTLDefaultPortraitImage);
  // Only messages that were not received get here as customer service; the received ones returned
  // above.
  if (m.conversationType == TLConversationTypeCustomerService) {
    m.userInfo = cache.getUserInfo(m.senderUserId);
  } else if (m.conversationType == TLConversationTypeGroup) {
    m.userInfo = cache.getUserInfo(m.senderUserId, m.targetId);
  } else {
    m.userInfo = cache.getUserInfo(m.senderUserId);
  }
  // When the cache returns nothing, the placeholder and an empty name show until an update
  // notification for this sender fills them in.
  apply(m.userInfo);
}

void TLMessageCell::setCellAutoLayout() {
  const Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
  const Rect B = baseContentView()->bounds();
  messageContentViewWidth_ = 200;
  if (messageDirection_ == TLMessageDirectionReceive) {
    nicknameLabel_->SetHidden(!isDisplayNickname_);
    nicknameLabel_->SetFrame(Rect(P.width + 27, 10, 200, 17));
    portraitImageView_->SetFrame(Rect(10, 10, P.width, P.height));
    // The nickname fills y 10 to 27, so the content moves down to 30 when it shows. With a base
    // view 100 high, the content gets 70 points with a nickname and 90 without.
    const double y = isDisplayNickname_ ? 30 : 10;
    // With a portrait 46 wide, the portrait ends at x = 56 and the content starts at 65. Setting
    // this frame fires the callback that places the status view.
    messageContentView_->SetFrame(Rect(P.width + 19, y, messageContentViewWidth_, B.height() - y));
  } else {
    nicknameLabel_->SetHidden(true);
    portraitImageView_->SetFrame(Rect(B.width() - P.width - 9, 10, P.width, P.height));
    // Mirrors the received side from the right edge. In a base view 320 wide with a 46-point
    // portrait, the portrait starts at 265 and the content spans 55 to 255, leaving a gap of 10.
    messageContentView_->SetFrame(
        Rect(B.width() - (messageContentViewWidth_ + 9 + P.width + 10), 10, messageContentViewWidth_, B.height() - 10));
  }
  // Comes after the frames, since the status view's place depends on the content view.
  updateStatusContentView(model_);
}

void TLMessageCell::updateStatusContentView(const TLMessageModelPtr& model) {
  // Both marks are hidden at once, so a reused cell does not show the last message's mark while
  // the block below waits in the queue.
  messageSendSuccessStatusView_->SetHidden(true);
  messageHasReadStatusView_->SetHidden(true);
  if (!model || model->messageDirection == TLMessageDirectionReceive) {
    statusContentView_->SetHidden(true);
    return;
  }
  statusContentView_->SetHidden(false);
  auto weak = weakSelf<TLMessageCell>();
  // Runs after the current main-queue work, so it sees frames that a subclass sets once the base's
  // setDataModel has returned. It reads the model and status current at that time, so several
  // queued blocks end in the same result.
  plat::dispatch::Main()->Async([weak] {
    auto self = weak.lock();
    if (!self || !self->model_) return;
    auto* spinner = self->messageActivityIndicatorView_.get();
    auto& failed = *self->messageFailedStatusView_;
    const bool receipts = TLIM::sharedTLIM().enableReadReceipt();
    const uint64_t status = self->model_->sentStatus;
    // A status outside these four leaves the failure button and the spinner as they are.
    if (status == TLSentStatusSending || status == TLSentStatusFailed || status == TLSentStatusSent ||
        status == TLSentStatusRead) {
      failed.SetHidden(status != TLSentStatusFailed);
      // The spinner is null in cells that called dropMessageActivityIndicatorView; the failure
      // button still works there.
      if (!spinner) {
      } else if (status == TLSentStatusSending) {
        spinner->SetHidden(false);
        if (!spinner->isAnimating()) spinner->StartAnimating();
      } else {
        if (spinner->isAnimating()) spinner->StopAnimating();
        spinner->SetHidden(true);
      }
    }
    switch (status) {
      case TLSentStatusSent:
        // The sent mark needs both the app-wide receipt setting and this cell's own display flag.
        self->messageSendSuccessStatusView_->SetHidden(!(receipts && self->isDisplayReadStatus_));
        break;
      case TLSentStatusRead:
        self->messageHasReadStatusView_->SetHidden(!self->isDisplayReadStatus_);
        if (self->isDisplayReadStatus_) {
          const Rect f = self->messageContentView_->frame();
          // Replaces the frame set by the content view's callback: content at (55, 10, 200, 90)
          // gives (30, 87, 10, 10). The next frame change of the content view puts the 25-point
          // frame back.
          self->statusContentView_->SetFrame(Rect(f.x() - 25, f.height() - 3, 10, 10));
        }
        break;
      default:
        break;
    }
  });
}

void TLMessageCell::messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel& n) {
  // Each cell hears the status of every message, so all but those showing this one stop here.
  if (!model_ || n.messageId != model_->messageId) return;
  uint64_t status = 0;
  if (n.actionName == CONVERSATION_CELL_STATUS_SEND_BEGIN) {
    status = TLSentStatusSending;
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_FAILED) {
    status = TLSentStatusFailed;
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_SUCCESS) {
    // A success notice that arrives after the read notice must not turn a read message back into a
    // merely sent one.
    if (model_->sentStatus == TLSentStatusRead) return;
    status = TLSentStatusSent;
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_PROGRESS) {
    // Progress goes to the subclass hook and leaves the stored status alone.
    imageMessageSendProgressing(n.progress);
    return;
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_HASREAD) {
    if (!TLIM::sharedTLIM().enableReadReceipt()) return;
    status = TLSentStatusRead;
  } else {
    return;
  }
  // The status is stored in the model and not only shown, so binding the same model again, here or
  // in another cell, gives the same state. It must be set before the update, whose queued block
  // reads it from the model.
  model_->sentStatus = status;
  updateStatusContentView(model_);
}

void TLMessageCell::tapUserPortaitEvent(plat::ui::GestureRecognizer&) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapCellPortrait); d && model_) {
    d->didTapCellPortrait(model_->senderUserId.value_or(""));
  }
}

void TLMessageCell::longPressUserPortaitEvent(plat::ui::GestureRecognizer& g) {
  // A long press reports several states as it goes on; acting only on the first tells the delegate
  // once per press.
  if (g.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongPressCellPortrait); d && model_) {
    d->didLongPressCellPortrait(model_->senderUserId.value_or(""));
  }
}

void TLMessageCell::didclickMsgFailedView() {
  // The tap is only reported. The message's status stays failed here until a sending notification
  // or a new model changes it.
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapmessageFailedStatusViewForResend)) {
    d->didTapmessageFailedStatusViewForResend(model_);
  }
}

void TLMessageCell::onUserInfoUpdate(const TLKitInfoUpdate& update) {
  // The missing id is turned away first, because two absent ids would compare as equal and match a
  // message without a sender.
  if (!model_ || !update.userId || update.userId != model_->senderUserId) return;
  const bool received = model_->messageDirection == TLMessageDirectionReceive;
  if (model_->conversationType == TLConversationTypeGroup) {
    // Asks the cache again with the group id, as resolveSender does, and does not take the
    // update's general user information.
    updateUserInfoUI(TLUserInfoCacheManager::sharedManager().getUserInfo(model_->senderUserId, model_->targetId));
  } else if (received && (model_->conversationType == TLConversationTypeAppPublicService ||
                          model_->conversationType == TLConversationTypePublicService)) {
    // These cells show the service's profile, which a user update must not overwrite.
    return;
  } else if (received && model_->conversationType == TLConversationTypeCustomerService && model_->content &&
             model_->content->senderUserInfo) {
    // Sender information carried in the content takes precedence; only without it does the update
    // below apply.
    return;
  } else {
    updateUserInfoUI(update.userInfo);
  }
}

void TLMessageCell::onGroupUserInfoUpdate(const TLKitInfoUpdate& update) {
  if (!model_ || model_->conversationType != TLConversationTypeGroup) return;
  // The same user can be in several groups, so the group must match as well as the sender.
  if (!update.inGroupId || update.inGroupId != model_->targetId) return;
  if (!update.userId || update.userId != model_->senderUserId) return;
  updateUserInfoUI(TLUserInfoCacheManager::sharedManager().getUserInfo(model_->senderUserId, model_->targetId));
}

void TLMessageCell::updateUserInfoUI(const std::shared_ptr<TLUserInfo>& info) {
  if (!model_) return;
  model_->userInfo = info;
  // Already on the main queue (the handlers moved here).
  if (info && info->portraitUri && !info->portraitUri->empty()) setPortraitURL(info->portraitUri);
  nicknameLabel_->SetText(info ? info->name() : std::string());
}
