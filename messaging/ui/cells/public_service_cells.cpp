/*
 * Lays out one article as a card and reports taps on its link. setDataModel stacks title, date,
 * picture, digest, separator and read-all row from top to bottom, then fits the card around them.
 * The static frame functions do the measuring, and getCellHeight adds up the same heights without
 * a cell, so a change of spacing has to be made in both places. Subviews are made by their getters
 * on first use and kept, so a reused cell only gets new frames and contents.
 */
#include "messaging/ui/cells/public_service_cells.h"

#include "messaging/ui/cells/link_helper.h"
#include "messaging/ui/utility/kit_format.h"
#include "platform/foundation/date_format.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::Font;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// Raw size of a text within a width and the height 2000; 0 x 0 when empty.
Size ArticleTextSize(const std::string& text, const Font& font, double width) {
  if (text.empty()) return {0, 0};
  if (TLSystemVersionBelow(7)) {
    return plat::ui::SizeWithFont(text, font, Size{width, 2000}, plat::ui::LineBreakMode::kTruncateTail);
  }
  return plat::ui::BoundingRectWithSize(text, Size{width, 2000}, 35, {.font = font}).size;
}

// The field is chosen by member pointer, so one function serves title, digest, picture and link; a
// missing article or an unset field gives an empty text.
std::string Field(const TLPublicServiceRichContentMessage& content, TLText TLRichContentItem::*field) {
  return content.richConent ? (content.richConent.get()->*field).value_or("") : "";
}

}  // namespace

std::string TLPublicServiceDateText(int64_t sentTimeMs) {
  // Whole seconds, so 1999 ms becomes 1; the limits below are in seconds too.
  const int64_t seconds = sentTimeMs / 1000;
  // Years 1 to 9999 only: past them no calendar text exists.
  constexpr int64_t kFirst = -62135596800LL, kLast = 253402300799LL;
  if (seconds < kFirst || seconds > kLast) return "";
  return plat::foundation::FormatDate(static_cast<double>(seconds), tlkit::Localized("DateFormat"));
}

// setDataModel and getCellHeight take only width and height from this and from the date, digest
// and read-all frames; setDataModel sets the origins itself.
Rect TLPublicServiceImgTxtMsgCell::getTitleFrame(const TLPublicServiceRichContentMessage& content, double X) {
  const Size s = ArticleTextSize(Field(content, &TLRichContentItem::title), Font::SystemFont(18), X - 78);
  return Rect(10, -5, s.width, s.height);
}

Rect TLPublicServiceImgTxtMsgCell::getDateFrame(const TLMessageModel& model, double X) {
  const Size s = ArticleTextSize(TLPublicServiceDateText(model.sentTime), Font::SystemFont(14), X - 68);
  return Rect(10, 0, s.width, s.height);
}

Rect TLPublicServiceImgTxtMsgCell::getImageFrameWithWidth(double X) { return Rect(10, 0, X - 68, 200); }

Rect TLPublicServiceImgTxtMsgCell::getContentFrame(const TLPublicServiceRichContentMessage& content, double X) {
  const Size s = ArticleTextSize(Field(content, &TLRichContentItem::digest), Font::SystemFont(14), X - 68);
  // The 10 extra height is there even for an empty digest, whose text measures 0 by 0.
  return Rect(10, 0, s.width, s.height + 10);
}

Rect TLPublicServiceImgTxtMsgCell::getReadAllFrame(const std::string& text, double X) {
  const Size s = ArticleTextSize(text, Font::SystemFont(14), X - 82);
  return Rect(10, 0, s.width, s.height + 10);
}

// The fixed parts sum to 270. With heights of 20 for the title, 17 for the date, 50 for the digest
// and 27 for the read-all row, the cell is 384 high. setDataModel makes the card 364 high at y 10,
// which leaves 10 below it.
double TLPublicServiceImgTxtMsgCell::getCellHeight(const TLMessageModel& model, double X) {
  auto content = std::dynamic_pointer_cast<TLPublicServiceRichContentMessage>(model.content);
  const TLPublicServiceRichContentMessage empty;
  const auto& c = content ? *content : empty;
  return getTitleFrame(c, X).height() + 10 + 8 + getDateFrame(model, X).height() + 8 + 200 + 8 +
         getContentFrame(c, X).height() + 8 + getReadAllFrame(tlkit::Localized("ReadAll"), X).height() + 8 + 20;
}

const plat::ui::ViewPtr& TLPublicServiceImgTxtMsgCell::container() {
  if (!container_) {
    container_ = plat::ui::View::Create();
    baseContentView()->AddSubview(container_);
  }
  return container_;
}

std::shared_ptr<plat::ui::Label> TLPublicServiceImgTxtMsgCell::MakeLabel(std::shared_ptr<plat::ui::Label>& slot) {
  if (!slot) {
    slot = plat::ui::Label::Create();
    container()->AddSubview(slot);
  }
  return slot;
}

// Returns the member and not MakeLabel's result, which is a copy of the pointer and would leave
// the returned reference dangling.
const std::shared_ptr<plat::ui::Label>& TLPublicServiceImgTxtMsgCell::titleLabel() {
  MakeLabel(titleLabel_);
  return titleLabel_;
}
const std::shared_ptr<plat::ui::Label>& TLPublicServiceImgTxtMsgCell::dateLabel() {
  MakeLabel(dateLabel_);
  return dateLabel_;
}
const std::shared_ptr<plat::ui::Label>& TLPublicServiceImgTxtMsgCell::contentLabel() {
  MakeLabel(contentLabel_);
  return contentLabel_;
}
const std::shared_ptr<plat::ui::Label>& TLPublicServiceImgTxtMsgCell::line() {
  MakeLabel(line_);
  return line_;
}
const std::shared_ptr<plat::ui::Label>& TLPublicServiceImgTxtMsgCell::readallLabel() {
  MakeLabel(readallLabel_);
  return readallLabel_;
}
const std::shared_ptr<plat::ui::URLImageView>& TLPublicServiceImgTxtMsgCell::imageView() {
  if (!imageView_) {
    imageView_ = plat::ui::View::Make<plat::ui::URLImageView>();
    container()->AddSubview(imageView_);
  }
  return imageView_;
}
const std::shared_ptr<plat::ui::ImageView>& TLPublicServiceImgTxtMsgCell::arrow() {
  if (!arrow_) {
    arrow_ = plat::ui::ImageView::Create(TLCellImage("arrow"));
    container()->AddSubview(arrow_);
  }
  return arrow_;
}

void TLPublicServiceImgTxtMsgCell::setDataModel(const TLMessageModelPtr& model) {
  TLMessageBaseCell::setDataModel(model);
  // The lines below read the model, so a null one ends here and leaves the subviews as they were.
  if (!model) return;
  auto content = std::dynamic_pointer_cast<TLPublicServiceRichContentMessage>(model->content);
  // Content of another type is laid out as an empty article, which spares the code below its null
  // checks.
  const TLPublicServiceRichContentMessage empty;
  const auto& c = content ? *content : empty;
  const double X = frame().width();

  const Rect t = getTitleFrame(c, X);
  auto& title = titleLabel();
  title->SetFrame(Rect(10, 5, t.width(), t.height()));
  title->SetNumberOfLines(0);
  title->SetFont(Font::SystemFont(18));
  title->SetTextColor(Color::Black());
  title->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  title->SetText(Field(c, &TLRichContentItem::title));

  const Rect d = getDateFrame(*model, X);
  // Positions from here on are in the card's coordinates. With a title 20 high and a date 17 high,
  // the date runs from 38 to 55 and the picture from 63 to 263.
  const double Y1 = t.height() + 18;
  auto& date = dateLabel();
  date->SetFrame(Rect(10, Y1, d.width(), d.height()));
  date->SetNumberOfLines(0);
  date->SetFont(Font::SystemFont(14));
  date->SetTextColor(Color::Gray());
  date->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  date->SetText(TLPublicServiceDateText(model->sentTime));
  const double Y2 = Y1 + d.height();

  auto& picture = imageView();
  picture->SetFrame(Rect(10, Y2 + 8, X - 68, 200));
  picture->SetClipsToBounds(true);
  picture->SetContentMode(plat::ui::ContentMode::kScaleAspectFill);
  // Only http(s) pictures load.
  const std::string imageURL = Field(c, &TLRichContentItem::imageURL);
  if (TLIsHttpURL(imageURL)) {
    picture->SetImageWithURL(imageURL, nullptr);
  } else {
    // A reused cell may still be loading an earlier article's picture, so that load is cancelled
    // before the picture is cleared.
    picture->CancelLoad();
    picture->SetImage(nullptr);
  }

  const Rect g = getContentFrame(c, X);
  const double Y3 = Y2 + 8 + 200 + 8;
  auto& digest = contentLabel();
  digest->SetFrame(Rect(10, Y3, g.width(), g.height()));
  digest->SetNumberOfLines(0);
  digest->SetFont(Font::SystemFont(14));
  digest->SetTextColor(Color::Gray());
  digest->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  digest->SetText(Field(c, &TLRichContentItem::digest));
  const double Y4 = Y3 + g.height();

  auto& separator = line();
  separator->SetFrame(Rect(12, Y4 + 4, contentView()->frame().width() - 72, 1));
  separator->SetBackgroundColor(Color::RGB255(221, 221, 221));

  const std::string readAll = tlkit::Localized("ReadAll");
  const Rect r = getReadAllFrame(readAll, X);
  auto& row = readallLabel();
  row->SetText(readAll);
  row->SetFrame(Rect(10, Y4 + 8, r.width(), r.height()));
  row->SetNumberOfLines(0);
  row->SetFont(Font::SystemFont(14));
  row->SetTextColor(Color::RGB255(21, 21, 21));
  row->SetTextAlignment(plat::ui::TextAlignment::kLeft);
  const double Y5 = Y4 + 8 + r.height();

  // Ends 10 short of the card's right edge: X - 66 + 8 is X - 58, and the card is X - 48 wide. It
  // is centred on the read-all row, whose frame must therefore be set first.
  arrow()->SetFrame(Rect(X - 66, row->frame().MidY() - 4, 8, 8));

  auto& card = container();
  // The card's height follows from Y5, so it is framed after its contents.
  card->SetFrame(Rect(24, 10, X - 48, Y5 + 8));
  card->SetBackgroundColor(Color::WhiteColor());
  card->layer().SetCornerRadius(4);
  card->SetClipsToBounds(true);

  // One recognizer serves the cell for good; adding one per model would report a single tap
  // several times. It refers to the cell weakly because the cell holds it in tap_.
  if (!tap_) {
    auto weak = weakSelf<TLPublicServiceImgTxtMsgCell>();
    tap_ = plat::ui::TapGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
      if (auto self = weak.lock()) self->onTaped();
    });
    AddGestureRecognizer(tap_);
  }
  // A link that is not http(s) counts as none.
  tap_->SetEnabled(TLIsHttpURL(Field(c, &TLRichContentItem::url)));
}

void TLPublicServiceImgTxtMsgCell::onTaped() {
  auto d = publicServiceDelegate_.lock();
  if (!d || !model_ || !d->respondsTo(TLPublicServiceMessageCellDelegateMethod::didTapUrlInPublicServiceMessageCell)) {
    return;
  }
  auto content = std::dynamic_pointer_cast<TLPublicServiceRichContentMessage>(model_->content);
  const std::string url = content ? Field(*content, &TLRichContentItem::url) : "";
  // Checked again because onTaped is public and can be called without the recognizer.
  if (!TLIsHttpURL(url)) return;
  d->didTapUrlInPublicServiceMessageCell(url, model_);
}
