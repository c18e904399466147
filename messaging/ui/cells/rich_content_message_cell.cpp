/*
 * Builds the card's views once in initialize() and lays them out again from the content each time
 * setDataModel() runs. The measured title height th drives the layout: the picture and the digest
 * both start at th + 8, and the heights of the card and of messageContentView follow from it.
 * Gestures sit on the whole content view; a tap becomes a link call when the article yields a
 * usable address and the delegate takes such calls, and otherwise ends in tapMessage(). Both paths
 * reach the delegate through delegateWith(), so a method it doesn't offer is skipped.
 */
#include "messaging/ui/cells/rich_content_message_cell.h"

#include <algorithm>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/link_helper.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// The raw (not rounded) size of a text within a width, as the card measures.
Size CardTextSize(const std::string& text, const Font& font, double width) {
  // An empty text takes no height, so a missing title moves the picture and digest up instead of
  // leaving a blank line.
  if (text.empty()) return {0, 0};
  if (TLSystemVersionBelow(7)) {
    return plat::ui::SizeWithFont(text, font, Size{width, plat::ui::kUnlimited}, plat::ui::LineBreakMode::kTruncateTail);
  }
  return plat::ui::BoundingRectWithSize(text, Size{width, plat::ui::kUnlimited}, 35, {.font = font}).size;
}

}  // namespace

void TLRichContentMessageCell::initialize() {
  bubbleBackgroundView_ = plat::ui::ImageView::Create();
  bubbleBackgroundView_->SetBackgroundColor(Color::WhiteColor());
  bubbleBackgroundView_->layer().SetCornerRadius(4);
  bubbleBackgroundView_->SetClipsToBounds(true);
  messageContentView()->AddSubview(bubbleBackgroundView_);

  titleLabel_ = TLAttributedLabel::Create();
  titleLabel_->SetFont(Font::BoldSystemFont(16));
  titleLabel_->SetNumberOfLines(3);
  bubbleBackgroundView_->AddSubview(titleLabel_);

  richContentImageView_ = plat::ui::View::Make<plat::ui::URLImageView>(Rect(0, 0, 60, 60));
  if (auto image = TLCellImage("tl_richcontentmsg_placeholder")) {
    // The one-point edges keep their size and only the middle stretches, so the border stays thin
    // at 60 x 60. If the image isn't found, placeholder_ stays null.
    placeholder_ = image->ResizableImage(plat::ui::EdgeInsets{1, 1, 1, 1}, plat::ui::ImageResizingMode::kStretch);
  }
  richContentImageView_->SetImage(placeholder_);
  richContentImageView_->layer().SetCornerRadius(2);
  richContentImageView_->SetClipsToBounds(true);
  richContentImageView_->SetContentMode(plat::ui::ContentMode::kScaleAspectFill);
  bubbleBackgroundView_->AddSubview(richContentImageView_);

  digestLabel_ = TLAttributedLabel::Create();
  digestLabel_->SetFont(Font::SystemFont(12));
  // Zero means no line limit; the height is held by the frame set in setDataModel().
  digestLabel_->SetNumberOfLines(0);
  bubbleBackgroundView_->AddSubview(digestLabel_);

  addTapAndLongPress(*contentView(), &TLRichContentMessageCell::tapBubbleBackgroundViewEvent,
                     &TLRichContentMessageCell::longPressed);
  contentView()->SetUserInteractionEnabled(true);
}

void TLRichContentMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageCell::setDataModel(model);
  // A null model or content of another class gives empty strings, so a reused cell loses its old
  // texts. The layout still runs: th is 0, the picture sits at y 8 and the card is 78 high.
  auto content = model ? std::dynamic_pointer_cast<TLRichContentMessage>(model->content) : nullptr;
  const std::string title = content ? content->title.value_or("") : "";
  const std::string digest = content ? content->digest.value_or("") : "";
  titleLabel_->setText(title);
  digestLabel_->setText(digest);
  const Rect M = messageContentView()->frame();
  const double cw = M.width();
  const double th = CardTextSize(title, Font::SystemFont(16), cw - 8).height;
  // 76 is the 72 to the left of the digest (4 + 60 + 8) plus 4 at the right; with cw 200 the
  // digest gets at most 124 and ends at 196.
  const Size d = CardTextSize(digest, Font::SystemFont(12), cw - 76);
  // Only http(s) pictures load; anything else keeps the placeholder.
  const std::string imageURL = content ? content->imageURL.value_or("") : "";
  if (TLIsHttpURL(imageURL)) {
    richContentImageView_->SetImageWithURL(imageURL, placeholder_);
  } else {
    // Stops a load begun for an earlier model, which could otherwise put its picture on this
    // article.
    richContentImageView_->CancelLoad();
    richContentImageView_->SetImage(placeholder_);
  }
  // The digest is never taller than the picture beside it: a measured 90 becomes 60, while 30
  // stays 30.
  const double dh = std::min(d.height, 60.0);
  titleLabel_->SetFrame(Rect(4, 4, cw - 8, th));
  digestLabel_->SetFrame(Rect(72, th + 8, d.width, dh));
  richContentImageView_->SetFrame(Rect(4, th + 8, 60, 60));
  bubbleBackgroundView_->SetFrame(Rect(0, 0, cw, th + 78));
  messageContentView()->SetFrame(Rect(M.x(), M.y(), cw, th + 8 + dh + 14));
}

void TLRichContentMessageCell::tapBubbleBackgroundViewEvent(plat::ui::GestureRecognizer& g) {
  if (g.state() != plat::ui::GestureRecognizerState::kEnded || !model_) return;
  auto content = std::dynamic_pointer_cast<TLRichContentMessage>(model_->content);
  std::string link;
  // An empty url counts as missing, so the picture's address is the fallback.
  if (content && content->url && !content->url->empty()) {
    link = *content->url;
  } else if (content && content->imageURL) {
    link = *content->imageURL;
  }
  // Only http(s) or an address without a scheme is a link; any other
  // scheme is a tap on the message.
  const auto url = TLMessageLinkURL(link);
  if (url) {
    if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapUrlInMessageCell)) {
      d->didTapUrlInMessageCell(*url, model_);
      return;
    }
  }
  tapMessage();
}

void TLRichContentMessageCell::tapMessage() {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

void TLRichContentMessageCell::longPressed(plat::ui::GestureRecognizer& g) {
  // A long press passes through several states; acting on the first gives one call for each press.
  if (g.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongTouchMessageCell)) {
    d->didLongTouchMessageCell(model_, bubbleBackgroundView_);
  }
}
