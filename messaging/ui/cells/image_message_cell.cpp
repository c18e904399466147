/*
 * Shows a picture message and follows its upload. Binding a model sizes and masks the thumbnail,
 * then queues a check of the sending status that puts the progress overlay on or takes it off.
 * Later notifications change the status on the shared model at once in most branches, and leave
 * overlay changes to the main queue. Taps and long presses go to the cell's delegate with the
 * current model.
 */
#include "messaging/ui/cells/image_message_cell.h"

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/bubble_mask.h"
#include "messaging/ui/facade/tlim.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"

using plat::ui::Color;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

// ---- TLImageMessageProgressView ----

TLImageMessageProgressView::TLImageMessageProgressView(const Rect& frame) : View(frame) {}

// The children are made here and not in the constructor, so a view built without this call has no
// label or spinner, and updateProgress and the animation methods need both.
std::shared_ptr<TLImageMessageProgressView> TLImageMessageProgressView::Create(const Rect& frame) {
  auto view = View::Make<TLImageMessageProgressView>(frame);
  view->SetBackgroundColor(Color::Black().WithAlpha(0.7));
  view->label_ = plat::ui::Label::Create(Rect(0, 0, 50, 30));
  view->label_->SetText("0%");
  view->label_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  view->label_->SetTextColor(Color::WhiteColor());
  view->label_->SetBackgroundColor(Color::Clear());
  view->indicatorView_ = View::Make<plat::ui::ActivityIndicator>(plat::ui::ActivityIndicatorStyle::kWhite);
  view->indicatorView_->SetBounds(Rect(0, 0, 30, 30));
  view->AddSubview(view->indicatorView_);
  view->AddSubview(view->label_);
  view->recentre();
  return view;
}

// Puts the spinner 13 above the middle and the label 13 below: in a 100 x 100 view the centres are
// (50, 37) and (50, 63). The null checks cover a frame set before the children exist.
void TLImageMessageProgressView::recentre() {
  const double w = frame().width(), h = frame().height();
  if (label_) label_->SetCenter(Point{w / 2, h / 2 + 13});
  if (indicatorView_) indicatorView_->SetCenter(Point{w / 2, h / 2 - 13});
}

// Overridden because the overlay is resized to each picture when shown, and its children would
// otherwise stay where the old size put them.
void TLImageMessageProgressView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  recentre();
}

// The number is shown as passed, with no clamping to 0-100.
void TLImageMessageProgressView::updateProgress(int64_t percent) {
  label_->SetText(std::to_string(percent) + "%");
}

void TLImageMessageProgressView::startAnimating() {
  if (!indicatorView_->isAnimating()) indicatorView_->StartAnimating();
}

void TLImageMessageProgressView::stopAnimating() {
  if (indicatorView_->isAnimating()) indicatorView_->StopAnimating();
}

// ---- TLImageMessageCell ----

void TLImageMessageCell::initialize() {
  pictureView_ = plat::ui::ImageView::Create();
  pictureView_->SetClipsToBounds(true);
  messageContentView()->AddSubview(pictureView_);
  addTapAndLongPress(*pictureView_, &TLImageMessageCell::tapPicture, &TLImageMessageCell::longPressed);
  pictureView_->SetUserInteractionEnabled(true);
  // Made once and kept for the cell's life, but not in the view tree yet. showProgress attaches it
  // and gives it the picture's size, so 100 x 100 is just a starting value.
  progressView_ = TLImageMessageProgressView::Create(Rect(0, 0, 100, 100));
  dropMessageActivityIndicatorView();
}

std::shared_ptr<plat::ui::Image> TLImageMessageCell::getImageFromImage(const TLImagePtr& image,
                                                                       uint64_t direction) const {
  return TLBubbleMaskedImage(image, direction);
}

// The work runs later, not inside this call. If the cell is gone by then it is dropped, and the
// weak pointer keeps the queue from extending the cell's life. Work should read the cell's state
// when it runs and capture other values by copy.
void TLImageMessageCell::onMain(std::function<void(TLImageMessageCell&)> work) {
  auto weak = weakSelf<TLImageMessageCell>();
  plat::dispatch::Main()->Async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void TLImageMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageCell::setDataModel(model);
  if (model && model->content) {
    auto content = std::dynamic_pointer_cast<TLImageMessage>(model->content);
    // Content of another type, or without a thumbnail, gives a 0 x 0 size and a null image, which
    // also clears the picture left from an earlier model.
    const TLImagePtr thumb = content ? content->thumbnailImage() : nullptr;
    const Size shown = TLImageMessageDisplaySize(thumb);
    const Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
    const Rect M = messageContentView()->frame();
    // A sent bubble is placed from the right. With a base width of 320, a picture 120 wide and a
    // portrait 46 wide, x is 320 - (120 + 9 + 46 + 10) = 135, so the bubble ends at 255 whatever
    // its own width.
    const double x = model->messageDirection == TLMessageDirectionReceive
                         ? M.x()
                         : baseContentView()->bounds().width() - (shown.width + 9 + P.width + 10);
    messageContentView()->SetFrame(Rect(x, M.y(), shown.width, shown.height));
    pictureView_->SetFrame(Rect(0, 0, shown.width, shown.height));
    // Any direction other than received is masked as sent, matching the position chosen above.
    pictureView_->SetImage(getImageFromImage(
        thumb, model->messageDirection == TLMessageDirectionReceive ? TLMessageDirectionReceive : TLMessageDirectionSend));
  }
  setAutoLayout();
  updateStatusContentView(model);
  // The status is read when the work runs, so if the cell has been given another model meanwhile,
  // the overlay follows the new one.
  onMain([](TLImageMessageCell& self) {
    if (self.model_ && self.model_->sentStatus == TLSentStatusSending) {
      self.showProgress();
    } else {
      self.hideProgress();
    }
  });
}

// Needs the picture's frame to be set already, since the overlay copies its bounds. Touches are
// off while it shows, so a picture being sent can't be opened or long-pressed; hideProgress turns
// them on again.
void TLImageMessageCell::showProgress() {
  pictureView_->AddSubview(progressView_);
  progressView_->SetFrame(pictureView_->bounds());
  progressView_->startAnimating();
  pictureView_->SetUserInteractionEnabled(false);
}

void TLImageMessageCell::hideProgress() {
  progressView_->stopAnimating();
  progressView_->RemoveFromSuperview();
  pictureView_->SetUserInteractionEnabled(true);
}

void TLImageMessageCell::messageCellUpdateSendingStatusEvent(const TLMessageCellNotificationModel& n) {
  // Notifications for other messages are ignored, as is everything before a model is bound.
  if (!model_ || n.messageId != model_->messageId) return;
  if (n.actionName == CONVERSATION_CELL_STATUS_SEND_BEGIN) {
    model_->sentStatus = TLSentStatusSending;
    updateStatusContentView(model_);
    onMain([](TLImageMessageCell& self) { self.showProgress(); });
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_FAILED) {
    model_->sentStatus = TLSentStatusFailed;
    updateStatusContentView(model_);
    onMain([](TLImageMessageCell& self) { self.hideProgress(); });
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_SUCCESS) {
    // Read is the later state, so a success that arrives after it must not take the message back
    // to sent.
    if (model_->sentStatus == TLSentStatusRead) return;
    model_->sentStatus = TLSentStatusSent;
    updateStatusContentView(model_);
    onMain([](TLImageMessageCell& self) { self.hideProgress(); });
  } else if (n.actionName == CONVERSATION_CELL_STATUS_SEND_PROGRESS) {
    // Copied out because n is a reference and may no longer exist when the queued work runs.
    const int64_t progress = n.progress;
    onMain([progress](TLImageMessageCell& self) { self.progressView_->updateProgress(progress); });
  } else {
    // Any other action name ends here. It counts as a read update when the model is already marked
    // read and the cell shows read status.
    if (model_->sentStatus != TLSentStatusRead || !isDisplayReadStatus()) return;
    onMain([](TLImageMessageCell& self) {
      self.hideProgress();
      self.messageHasReadStatusView()->SetHidden(false);
      self.messageFailedStatusView()->SetHidden(true);
      self.messageSendSuccessStatusView()->SetHidden(true);
      // Checked again because the model may have been cleared between queueing and running.
      if (!self.model_) return;
      self.model_->sentStatus = TLSentStatusRead;
      self.updateStatusContentView(self.model_);
    });
  }
}

void TLImageMessageCell::tapPicture(plat::ui::GestureRecognizer&) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

void TLImageMessageCell::longPressed(plat::ui::GestureRecognizer& g) {
  // A long press reports several states as it goes on; acting on the first alone gives the
  // delegate one call per press.
  if (g.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongTouchMessageCell)) d->didLongTouchMessageCell(model_, pictureView_);
}
