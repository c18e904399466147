/*
 * Draws the centred notices of the message list and a spinner header. Each message cell builds its
 * subviews once in initialize; setDataModel then sets the text, measures it with TLNoticeTextSize
 * and centres the label. The discussion notice also keeps the ids of the users it names and an
 * observer for user updates. A matching update runs setDataModel again, which rebuilds both.
 * Links, numbers and taps on its label are passed on to the cell's delegate.
 */
#include "messaging/ui/cells/notice_cells.h"

#include <cmath>

#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::EdgeInsets;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

// Both sides are rounded up so that a label of this size does not lose text for want of a
// fraction: 100.2 by 14.9 becomes 101 by 15.
Size TLNoticeTextSize(const std::string& text, const Font& font, double width) {
  if (text.empty()) return {0, 0};
  const Size s = TLSystemVersionBelow(7)
                     ? plat::ui::SizeWithFont(text, font, Size{width, plat::ui::kUnlimited},
                                              plat::ui::LineBreakMode::kTruncateTail)
                     : plat::ui::BoundingRectWithSize(text, Size{width, plat::ui::kUnlimited}, 35, {.font = font}).size;
  return {std::ceil(s.width), std::ceil(s.height)};
}

// ---- TLTipMessageCell ----

TLTipMessageCell::~TLTipMessageCell() { stopObservingUserInfo(); }

// Needs the cell to be held by a shared_ptr already, because shared_from_this supplies the label's
// delegate; it therefore runs from initializeCell and not from the constructor.
void TLTipMessageCell::initialize() {
  tipMessageLabel_ = TLTipLabel::greyTipLabel();
  tipMessageLabel_->setMarginInsets(EdgeInsets{0.5, 0.5, 0.5, 0.5});
  tipMessageLabel_->setDelegate(std::static_pointer_cast<TLTipMessageCell>(shared_from_this()));
  tipMessageLabel_->SetUserInteractionEnabled(true);
  baseContentView()->AddSubview(tipMessageLabel_);
}

// The destructor and setDataModel both call this; clearing the token makes a repeated call do
// nothing.
void TLTipMessageCell::stopObservingUserInfo() {
  if (userInfoToken_) plat::foundation::NotificationCenter::Default().RemoveObserver(*userInfoToken_);
  userInfoToken_.reset();
}

// With type 1, operator "a" and extension " b,c ", the result is a, b and c. Only the two ends of
// the extension are trimmed; the pieces between commas go in as they stand. The set drops
// duplicates, such as an operator who is also listed.
std::set<std::string> TLTipMessageCell::getRelatedUserIdList(const TLDiscussionNotificationMessage& n) {
  std::set<std::string> ids;
  if (n.operatorId && !n.operatorId->empty()) ids.insert(*n.operatorId);
  if ((n.type == 1 || n.type == 4) && n.extension) {
    const std::string& ext = *n.extension;
    const char* blanks = " \t\r\n\v\f";
    const size_t from = ext.find_first_not_of(blanks);
    if (from != std::string::npos) {
      const std::string trimmed = ext.substr(from, ext.find_last_not_of(blanks) - from + 1);
      size_t start = 0;
      while (true) {
        const size_t comma = trimmed.find(',', start);
        ids.insert(trimmed.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  return ids;
}

void TLTipMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageBaseCell::setDataModel(model);
  // The list and the observer belong to the former message, so both go before the new content is
  // looked at; a reused cell would otherwise react to users it no longer shows.
  relatedUserIdList_.reset();
  stopObservingUserInfo();
  const auto& content = model ? model->content : nullptr;
  // A null content fails the cast first, so contentClass is not called on it. The class is
  // compared as well, so content that reports another class is not treated as a discussion notice.
  if (auto discussion = std::dynamic_pointer_cast<TLDiscussionNotificationMessage>(content);
      discussion && content->contentClass() == TLClassOf<TLDiscussionNotificationMessage>()) {
    relatedUserIdList_ = getRelatedUserIdList(*discussion);
    // The cache posts on its database queue: only the id crosses, and the
    // list is read on the main queue where it is replaced.
    auto weak = weakSelf<TLTipMessageCell>();
    userInfoToken_ = plat::foundation::NotificationCenter::Default().AddObserver(
        TLKitDispatchUserInfoUpdateNotification, nullptr, [weak](const plat::foundation::Notification& n) {
          const TLKitInfoUpdate* update = n.sender ? TLKitNotificationInfoUpdate(n) : nullptr;
          if (!update || !update->userId) return;
          // The id is copied into the block, which may run after the handler has returned; the
          // weak pointer lets the cell go away in the meantime.
          plat::dispatch::Main()->Async([weak, id = *update->userId] {
            if (auto self = weak.lock()) self->onUserInfoUpdate(id);
          });
        });
    tipMessageLabel_->setText(TLKitUtility::formatMessage(content));
  } else if (content && content->contentClass() == TLClassOf<TLInformationNotificationMessage>()) {
    tipMessageLabel_->setText(TLKitUtility::formatMessage(content));
  }
  // The label is 10 wider and 6 higher than its text. With W 320 and a text of 100 by 15 it is 110
  // by 21 and starts at x 105.
  const double W = baseContentView()->bounds().width();
  const Size s = TLNoticeTextSize(tipMessageLabel_->originalString().value_or(""), Font::SystemFont(12.5), W - 60);
  tipMessageLabel_->SetFrame(Rect((W - (s.width + 10)) / 2, 10, s.width + 10, s.height + 6));
}

// The list is checked on arrival, so an update queued for a former message is dropped unless the
// present notice names the same user.
void TLTipMessageCell::onUserInfoUpdate(const std::string& userId) {
  if (!relatedUserIdList_ || !relatedUserIdList_->count(userId) || !model_) return;
  setDataModel(model_);
}

void TLTipMessageCell::attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& url) {
  const auto link = TLMessageLinkURL(url);
  auto d = link ? delegateWith(TLMessageCellDelegateMethod::didTapUrlInMessageCell) : nullptr;
  if (d) d->didTapUrlInMessageCell(*link, model_);
}

void TLTipMessageCell::attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& number) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapPhoneNumberInMessageCell)) {
    d->didTapPhoneNumberInMessageCell("tel://" + number, model_);
  }
}

void TLTipMessageCell::attributedLabelDidTapLabel(TLAttributedLabel&, const std::string&) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

// ---- TLOldMessageNotificationMessageCell ----

void TLOldMessageNotificationMessageCell::initialize() {
  tipMessageLabel_ = plat::ui::View::Make<TLTipLabel>();
  tipMessageLabel_->SetTextColor(Color::RGB255(187, 187, 187));
  tipMessageLabel_->SetNumberOfLines(0);
  tipMessageLabel_->SetLineBreakMode(plat::ui::LineBreakMode::kCharWrap);
  tipMessageLabel_->SetTextAlignment(plat::ui::TextAlignment::kCenter);
  tipMessageLabel_->SetFont(Font::SystemFont(12.5));
  tipMessageLabel_->SetClipsToBounds(true);
  tipMessageLabel_->layer().SetCornerRadius(5);
  tipMessageLabel_->setMarginInsets(EdgeInsets{0.5, 0.5, 0.5, 0.5});
  baseContentView()->AddSubview(tipMessageLabel_);
  leftView_ = plat::ui::View::Create();
  rightView_ = plat::ui::View::Create();
  for (const auto& line : {leftView_, rightView_}) {
    line->SetBackgroundColor(Color::RGB255(187, 187, 187));
    line->SetAlpha(0.5);
    baseContentView()->AddSubview(line);
  }
}

// Measured at 14 pt although the label draws at 12.5, so the width found leaves room to keep the
// drawn text on one line.
double TLOldMessageNotificationMessageCell::labelWiden(const plat::ui::Label& label) {
  const std::string text = label.text();
  if (text.empty()) return 0;
  return plat::ui::BoundingRectWithSize(text, Size{2000, label.frame().height()}, 1, {.font = Font::SystemFont(14)})
      .width();
}

void TLOldMessageNotificationMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageBaseCell::setDataModel(model);
  tipMessageLabel_->setText(tlkit::Localized("HistoryMessageTip"));
  const double W = baseContentView()->bounds().width();
  const double limit = labelWiden(*tipMessageLabel_);
  const Size s = TLNoticeTextSize(tipMessageLabel_->text(), Font::SystemFont(12.5), limit);
  tipMessageLabel_->SetFrame(Rect((W - (s.width + 10)) / 2, 10, s.width + 10, s.height + 6));
  const Rect label = tipMessageLabel_->frame();
  // Each line is 1 high, level with the label's middle, 10 from the outer edge and 7 from the
  // label. With W 320 and a label from 105 to 215, the left one runs from 10 to 98 and the right
  // one from 222 to 310.
  leftView_->SetFrame(Rect(10, label.MidY() - 0.5, label.MinX() - 17, 1));
  rightView_->SetFrame(Rect(label.MaxX() + 7, leftView_->frame().y(), W - label.MaxX() - 17, 1));
}

// ---- TLUnknownMessageCell ----

void TLUnknownMessageCell::initialize() {
  messageLabel_ = TLTipLabel::greyTipLabel();
  messageLabel_->setMarginInsets(EdgeInsets{0.5, 0.5, 0.5, 0.5});
  baseContentView()->AddSubview(messageLabel_);
}

void TLUnknownMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageBaseCell::setDataModel(model);
  // The text does not depend on the model. The label is 5 larger than the text both ways, where
  // the cells above add 10 and 6.
  messageLabel_->setText(tlkit::Localized("unknown_message_cell_tip"), false);
  const double W = baseContentView()->bounds().width();
  const Size s = TLNoticeTextSize(messageLabel_->text(), Font::SystemFont(12.5), W - 60);
  messageLabel_->SetFrame(Rect((W - (s.width + 5)) / 2, 10, s.width + 5, s.height + 5));
}

// ---- TLConversationCollectionViewHeader ----

std::shared_ptr<TLConversationCollectionViewHeader> TLConversationCollectionViewHeader::Create(const Rect& frame) {
  // Headers must come from here: the constructor alone leaves indicatorView_ null, and
  // startAnimating and stopAnimating dereference it. A frame of 320 by 40 puts the spinner at 150,
  // 10.
  auto header = plat::ui::View::Make<TLConversationCollectionViewHeader>(frame);
  header->indicatorView_ = plat::ui::View::Make<plat::ui::ActivityIndicator>(plat::ui::ActivityIndicatorStyle::kGray);
  header->indicatorView_->SetFrame(
      Rect((frame.width() - 20) / 2, (frame.height() - 20) / 2, 20, 20));
  header->AddSubview(header->indicatorView_);
  return header;
}

void TLConversationCollectionViewHeader::startAnimating() {
  if (!indicatorView_->isAnimating()) indicatorView_->StartAnimating();
}

void TLConversationCollectionViewHeader::stopAnimating() {
  if (indicatorView_->isAnimating()) indicatorView_->StopAnimating();
}
