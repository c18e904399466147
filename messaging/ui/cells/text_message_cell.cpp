/*
 * Lays out a text bubble and turns touches on it into delegate calls. Binding a model runs
 * setAutoLayout, which puts the text into the label, measures it, sizes the bubble from that and
 * then builds or clears the rating row. Touches arrive by two routes, the label's delegate
 * callbacks and the cell's own tap recognizer, and both end in reportLink, reportPhoneNumber or
 * reportPlainTap. The views made in initialize must exist before a model is set.
 */
#include "messaging/ui/cells/text_message_cell.h"

#include <cmath>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::EdgeInsets;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

std::shared_ptr<plat::ui::Button> RowButton(const Rect& frame, const char* normal, const char* highlighted) {
  auto b = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, frame);
  b->SetImage(TLCellImage(normal), plat::ui::kStateNormal);
  b->SetImage(TLCellImage(highlighted), plat::ui::kStateHighlighted);
  return b;
}

}  // namespace

TLAttributeDictionary TLTextMessageCellAttributes() {
  plat::ui::TextAttributes blue;
  blue.foregroundColor = Color::Blue();
  return {{TLTextCheckingTypeLink, blue}, {TLTextCheckingTypePhoneNumber, blue}};
}

// Runs from initializeCell and not from the constructor, because shared_from_this needs a cell
// that a shared_ptr already owns.
void TLTextMessageCell::initialize() {
  bubbleBackgroundView_ = plat::ui::ImageView::Create();
  messageContentView()->AddSubview(bubbleBackgroundView_);
  textLabel_ = TLAttributedLabel::Create();
  textLabel_->setAttributeDictionary(TLTextMessageCellAttributes());
  textLabel_->setHighlightedAttributeDictionary(TLTextMessageCellAttributes());
  // setAutoLayout measures with system font 16 as well; if the two differ, the label's frame no
  // longer fits its text.
  textLabel_->SetFont(Font::SystemFont(16));
  textLabel_->SetNumberOfLines(0);
  textLabel_->SetLineBreakMode(plat::ui::LineBreakMode::kWordWrap);
  textLabel_->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  textLabel_->SetTextColor(Color::Black());
  if (TLSystemVersionBelow(7)) textLabel_->SetBackgroundColor(Color::Clear());
  textLabel_->setDelegate(std::static_pointer_cast<TLTextMessageCell>(shared_from_this()));
  bubbleBackgroundView_->AddSubview(textLabel_);
  bubbleBackgroundView_->SetUserInteractionEnabled(true);
  // Held weakly: the cell owns the bubble, the bubble its recognizer and the recognizer this
  // handler, so a strong pointer would close a cycle and keep the cell alive.
  auto weak = weakSelf<TLTextMessageCell>();
  bubbleBackgroundView_->AddGestureRecognizer(
      plat::ui::LongPressGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
        if (auto self = weak.lock()) self->longPressed(g);
      }));
  textLabel_->SetUserInteractionEnabled(true);
  attachTextTap();
}

void TLTextMessageCell::attachTextTap() {
  // Take the old recognizer off first, or after a second text one tap would run tapTextMessage
  // twice.
  if (textTap_) textLabel_->RemoveGestureRecognizer(textTap_.get());
  auto weak = weakSelf<TLTextMessageCell>();
  textTap_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer& g) {
    if (auto self = weak.lock()) self->tapTextMessage(g);
  });
  textTap_->SetNumberOfTapsRequired(1);
  textTap_->SetNumberOfTouchesRequired(1);
  if (auto own = textLabel_->tapGestureRecognizer()) textTap_->RequireGestureRecognizerToFail(own);
  textLabel_->AddGestureRecognizer(textTap_);
}

void TLTextMessageCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageCell::setDataModel(model);
  setAutoLayout();
}

void TLTextMessageCell::setAutoLayout() {
  if (!model_) return;
  if (model_->content) {
    auto text = std::dynamic_pointer_cast<TLTextMessage>(model_->content);
    textLabel_->setText(text ? text->content.value_or("") : std::string());
    attachTextTap();
  }
  const Size P = TLIM::sharedTLIM().globalMessagePortraitSize();
  const Rect B = baseContentView()->bounds();
  const std::string text = textLabel_->originalString().value_or("");
  // The widest text line. With a cell 320 wide and a portrait 46 wide it is 320 - 2 * 66 - 40 =
  // 148.
  const double M = B.width() - 2 * (P.width + 20) - 40;
  Size measured{0, 0};
  if (!text.empty()) {
    const Font font = Font::SystemFont(16);
    measured = TLSystemVersionBelow(7)
                   ? plat::ui::SizeWithFont(text, font, Size{M, 8000}, plat::ui::LineBreakMode::kTruncateTail)
                   : plat::ui::BoundingRectWithSize(text, Size{M, 8000}, 35, {.font = font}).size;
  }
  // Going through float drops the noise of double arithmetic: 100.0000001 becomes 100 and not 101.
  // The rounded width can pass a fractional M, so min brings it back: with M at 147.5, a measured
  // 147.2 rounds up to 148 and ends as 147.5.
  const double t = std::min(M, static_cast<double>(std::ceil(static_cast<float>(measured.width))));
  const double u = std::ceil(static_cast<float>(measured.height));
  // The 37 is the label's 5 spare points plus 20 on one side and 12 on the other. The minimum of
  // 50 applies while t is below 13, as for empty text.
  double W = std::max(t + 37, 50.0);
  double H = std::max(u + 15, 40.0);

  auto cs = std::dynamic_pointer_cast<TLCustomerServiceMessageModel>(model_);
  const bool row = cs && cs->isNeedEvaluateArea();
  // The row takes 25 at the bottom, and 150 is wide enough for its parts: the question starts at W
  // - 128 = 22 and the no button ends at W - 7 = 143.
  if (row) {
    H += 25;
    W = std::max(W, 150.0);
  }

  const bool received = model_->messageDirection == TLMessageDirectionReceive;
  const Rect content = messageContentView()->frame();
  if (received) {
    messageContentView()->SetFrame(Rect(content.x(), content.y(), W, H));
  } else {
    // The right edge stays at B.width() - P.width - 19 whatever W is, so longer text grows to the
    // left. With 320 and 46, a W of 185 starts at 70 and ends at 255.
    messageContentView()->SetFrame(Rect(B.width() - (W + 10 + P.width + 9), content.y(), W, H));
  }
  bubbleBackgroundView_->SetFrame(Rect(0, 0, W, H));
  const double midY = H / 2;
  textLabel_->SetFrame(Rect(received ? 20 : 12, midY - (u + 5) / 2, t + 5, u + 5));
  auto image = TLCellImage(received ? "chat_from_bg_normal" : "chat_to_bg_normal");
  if (image) {
    const Size s = image->size();
    const EdgeInsets caps = received ? EdgeInsets{s.height * 0.8, s.width * 0.8, s.height * 0.2, s.width * 0.2}
                                     : EdgeInsets{s.height * 0.8, s.width * 0.2, s.height * 0.2, s.width * 0.8};
    // Stretch: the same picture as tiling a one-point middle, without seams.
    bubbleBackgroundView_->SetImage(image->ResizableImage(caps, plat::ui::ImageResizingMode::kStretch));
  } else {
    bubbleBackgroundView_->SetImage(nullptr);
  }
  if (!received) {
    const Rect status = statusContentView()->frame();
    statusContentView()->SetFrame(status.Offset(5, 0));
  }
  // A model without a row must still clear the old one, since a reused cell may carry it over from
  // the model before.
  if (row) layoutEvaluationRow(W, H);
  else removeEvaluationRow();
}

void TLTextMessageCell::removeEvaluationRow() {
  for (plat::ui::View* v : {static_cast<plat::ui::View*>(acceptBtn_.get()), static_cast<plat::ui::View*>(rejectBtn_.get()),
                            separateLine_.get(), static_cast<plat::ui::View*>(tipLablel_.get())}) {
    if (v) v->RemoveFromSuperview();
  }
  acceptBtn_ = nullptr;
  rejectBtn_ = nullptr;
  separateLine_ = nullptr;
  tipLablel_ = nullptr;
}

// Expects the final W and H from setAutoLayout, which has also checked that model_ is a
// TLCustomerServiceMessageModel; the static cast relies on that. Parts are placed up from the
// bottom edge: with H at 65 the line lies at 42 and the buttons run from 47 to 62.
void TLTextMessageCell::layoutEvaluationRow(double W, double H) {
  removeEvaluationRow();
  auto cs = std::static_pointer_cast<TLCustomerServiceMessageModel>(model_);
  separateLine_ = plat::ui::View::Create(Rect(15, H - 23, W - 20, 0.5));
  separateLine_->SetBackgroundColor(Color::LightGray());
  tipLablel_ = plat::ui::Label::Create();
  tipLablel_->SetTextColor(Color::LightGray());
  tipLablel_->SetFont(Font::SystemFont(13));
  auto weak = weakSelf<TLTextMessageCell>();
  // For a rated answer acceptBtn_ is just an icon without a target, and rejectBtn_ stays null,
  // hence the check before it is added below.
  if (cs->aleardyEvaluated) {
    tipLablel_->SetFrame(Rect(W - 87, H - 18, 80, 15));
    tipLablel_->SetText(kTLEvaluationThanks);
    acceptBtn_ = RowButton(Rect(W - 105, H - 18, 15, 15), "cs_eva_complete", "cs_eva_complete_hover");
  } else {
    tipLablel_->SetFrame(Rect(W - 128, H - 18, 80, 15));
    tipLablel_->SetText(kTLEvaluationQuestion);
    acceptBtn_ = RowButton(Rect(W - 43, H - 18, 15, 15), "cs_yes", "cs_yes_hover");
    acceptBtn_->AddTarget(
        weak,
        [weak](plat::ui::Control&, unsigned) {
          if (auto self = weak.lock()) self->didAccepted();
        },
        plat::ui::kTouchDown);
    rejectBtn_ = RowButton(Rect(W - 22, H - 18, 15, 15), "cs_no", "cs_yes_no");
    rejectBtn_->AddTarget(
        weak,
        [weak](plat::ui::Control&, unsigned) {
          if (auto self = weak.lock()) self->didRejected();
        },
        plat::ui::kTouchDown);
  }
  bubbleBackgroundView_->AddSubview(acceptBtn_);
  if (rejectBtn_) bubbleBackgroundView_->AddSubview(rejectBtn_);
  bubbleBackgroundView_->AddSubview(tipLablel_);
  bubbleBackgroundView_->AddSubview(separateLine_);
}

void TLTextMessageCell::reportLink(const std::string& url) {
  // Only http(s) and addresses without a scheme are links; anything else is
  // a tap on the message.
  const auto link = TLMessageLinkURL(url);
  auto d = link ? delegateWith(TLMessageCellDelegateMethod::didTapUrlInMessageCell) : nullptr;
  if (d) {
    d->didTapUrlInMessageCell(*link, model_);
  } else {
    reportPlainTap();
  }
}

void TLTextMessageCell::reportPhoneNumber(const std::string& number) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapPhoneNumberInMessageCell)) {
    d->didTapPhoneNumberInMessageCell("tel://" + number, model_);
  } else {
    reportPlainTap();
  }
}

void TLTextMessageCell::reportPlainTap() {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapMessageCell)) d->didTapMessageCell(model_);
}

// Ignores the other states so that one touch gives one report. The label is asked for a link only
// while its detector is on; otherwise the item is null and the touch counts as a plain tap.
void TLTextMessageCell::tapTextMessage(plat::ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != plat::ui::GestureRecognizerState::kEnded) return;
  // The item under the finger, not the label's last found item.
  const auto* item = textLabel_->dataDetectorEnabled() ? textLabel_->linkAtPoint(recognizer.LocationInView(textLabel_.get()))
                                                       : nullptr;
  if (item && item->resultType == TLTextCheckingTypeLink) {
    reportLink(item->url);
  } else if (item && item->resultType == TLTextCheckingTypePhoneNumber) {
    reportPhoneNumber(item->phoneNumber);
  } else {
    reportPlainTap();
  }
}

// A long press passes through several states while the finger stays down; acting on the first
// alone gives one call per press.
void TLTextMessageCell::longPressed(plat::ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != plat::ui::GestureRecognizerState::kBegan) return;
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didLongTouchMessageCell)) {
    d->didLongTouchMessageCell(model_, bubbleBackgroundView_);
  }
}

void TLTextMessageCell::attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& url) {
  reportLink(url);
}

void TLTextMessageCell::attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& number) {
  reportPhoneNumber(number);
}

void TLTextMessageCell::attributedLabelDidTapLabel(TLAttributedLabel&, const std::string&) { reportPlainTap(); }

void TLTextMessageCell::didAccepted() { evaluate(true); }
void TLTextMessageCell::didRejected() { evaluate(false); }

// Just tells the delegate. The thank-you note appears when setAutoLayout runs again and finds
// aleardyEvaluated set on the model.
void TLTextMessageCell::evaluate(bool resolved) {
  if (auto d = delegateWith(TLMessageCellDelegateMethod::didTapCustomerService)) d->didTapCustomerService(model_, resolved);
}
