/*
 * Builds and lays out a callout bubble whose taps go to a weakly held delegate.
 * ZMKActionPaopaoView holds either a wrapped custom view or a PaopaoButton with optional accessory
 * views beside its labels. For the standard kind, setText works out the room the accessories
 * leave, lets the button size itself to the texts, then widens it and shifts its labels.
 * showAtPoint places the bubble by its current size, so it belongs after setText.
 */
#include "mapkit/view/ZMKActionPaopaoView.h"

#include <algorithm>
#include <cmath>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "platform/ui/text.h"

namespace _zenmo_framework {

using plat::ui::Rect;

namespace {
constexpr double kTextGrey = 59.0 / 255.0;
constexpr double kBubbleMaxWidth = 300;
constexpr double kAccessoryReserveCap = 32;
constexpr double kAccessoryGap = 3;
constexpr double kLeftViewX = 6;

// Floor in single precision, as the bubble's layout computes it.
double FloorF(double v) { return std::floor(static_cast<float>(v)); }
}  // namespace

std::shared_ptr<PaopaoButton> PaopaoButton::initWithLeftImage(const std::string& leftImage,
                                                              const std::string& highlightedLeftImage,
                                                              const CGRect& leftStretchRect,
                                                              const std::string& rightImage,
                                                              const std::string& highlightedRightImage,
                                                              const CGRect& rightStretchRect) {
  auto b = View::Make<PaopaoButton>();
  b->leftImageView_ = StretchImageUtil::getStretchImageViewWithImageName(leftImage, highlightedLeftImage, leftStretchRect);
  b->rightImageView_ =
      StretchImageUtil::getStretchImageViewWithImageName(rightImage, highlightedRightImage, rightStretchRect);
  b->AddSubview(b->leftImageView_);
  b->AddSubview(b->rightImageView_);
  b->initElements();
  b->maxWidth_ = kBubbleMaxWidth;
  b->minWidth_ = 86;
  b->p_ = 5;
  b->paopaoHeight_ = 41;
  return b;
}

void PaopaoButton::initElements() {
  auto make = [this](double size) {
    auto l = plat::ui::Label::Create();
    l->SetBackgroundColor(plat::ui::Color{0, 0, 0, 0});
    l->SetTextColor(plat::ui::Color{kTextGrey, kTextGrey, kTextGrey, 1});
    l->SetTextAlignment(plat::ui::TextAlignment::kCenter);
    l->SetFont(plat::ui::Font::SystemFont(size));
    l->SetNumberOfLines(1);
    l->SetLineBreakMode(plat::ui::LineBreakMode::kTruncateTail);
    AddSubview(l);
    return l;
  };
  label_ = make(15);
  detailLabel_ = make(13);
}

void PaopaoButton::setText(const std::string& text, const std::optional<std::string>& detailText) {
  const plat::ui::Size ts = plat::ui::SizeWithFont(text, label_->font());
  const plat::ui::Size ds = detailText ? plat::ui::SizeWithFont(*detailText, detailLabel_->font()) : plat::ui::Size{0, 0};
  // The wider text plus 5 on each side: texts 100 and 60 wide give 110, while a single text 20
  // wide gives 30 and is raised to the minimum of 86.
  double w = std::max(ts.width, ds.width) + 2 * p_;
  // The maximum first, then the minimum: accessory views wide enough push
  // the maximum below the minimum (or below 0), and the bubble must still
  // keep its smallest width.
  if (w > maxWidth_) w = maxWidth_;
  if (w < minWidth_) w = minWidth_;
  // Centres both lines as one block: heights of 18 and 16 in a bubble 41 high leave 7, so y is
  // 3.5, floored to 3.
  const double y = FloorF((paopaoHeight_ - (ts.height + ds.height)) / 2);
  label_->SetFrame(Rect{p_, y, w - 2 * p_, ts.height});
  label_->SetText(text);
  labelText_ = text;
  if (detailText) {
    detailLabel_->SetHidden(false);
    detailLabel_->SetFrame(Rect{p_, y + ts.height, w - 2 * p_, ds.height});
    detailLabel_->SetText(*detailText);
    detailText_ = detailText;
  } else {
    detailLabel_->SetHidden(true);
  }
  adjustPaopaoForWidth(w, 0);
}

void PaopaoButton::adjustPaopaoForWidth(double width, double leftOffset) {
  // The right half takes whatever the floored left half leaves, so an odd width of 101 splits into
  // 50 and 51 with no gap.
  const double half = FloorF(width / 2);
  const double lh = leftImageView_->frame().height();
  leftImageView_->SetFrame(Rect{0, 0, half, lh});
  rightImageView_->SetFrame(Rect{half, 0, width - half, rightImageView_->frame().height()});
  const Rect f = frame();
  SetFrame(Rect{f.x(), f.y(), width, lh});
  // The shift is added to where the labels are now, so calling this twice with an offset moves
  // them twice; setText puts them back at p_ first.
  if (leftOffset > 0.00001) {
    auto shift = [leftOffset](plat::ui::View& v) {
      const Rect r = v.frame();
      v.SetFrame(Rect{r.x() + leftOffset, r.y(), r.width(), r.height()});
    };
    shift(*label_);
    if (!detailLabel_->hidden()) shift(*detailLabel_);
  }
}

void PaopaoButton::SetHighlighted(bool highlighted) {
  leftImageView_->SetHighlighted(highlighted);
  rightImageView_->SetHighlighted(highlighted);
  leftImageView_->SetNeedsDisplay();
  rightImageView_->SetNeedsDisplay();
}

std::shared_ptr<ZMKActionPaopaoView> ZMKActionPaopaoView::initWithLeftView(const plat::ui::ViewPtr& left,
                                                                           const plat::ui::ViewPtr& right) {
  auto v = View::Make<ZMKActionPaopaoView>();
  v->isCustom_ = false;
  v->initPaopaoButton();
  v->AddSubview(v->paopaoButton_);
  // The button belongs to this view, so its action holds the view weakly; a strong pointer would
  // keep both alive for ever.
  std::weak_ptr<View> weak = v->weak_from_this();
  v->paopaoButton_->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = std::static_pointer_cast<ZMKActionPaopaoView>(weak.lock())) s->onClickContentButton();
      },
      plat::ui::kTouchUpInside);
  v->leftView_ = left;
  v->rightView_ = right;
  if (left) v->AddSubview(left);
  if (right) v->AddSubview(right);
  const double lw = left ? left->frame().width() : 0;
  const double rw = right ? right->frame().width() : 0;
  v->accessoryWidth_ = static_cast<int>(lw + rw);
  return v;
}

std::shared_ptr<ZMKActionPaopaoView> ZMKActionPaopaoView::initWithCustomView(const plat::ui::ViewPtr& custom) {
  if (!custom) return initWithLeftView(nullptr, nullptr);
  auto v = View::Make<ZMKActionPaopaoView>();
  v->isCustom_ = true;
  const Rect cf = custom->frame();
  // The view moves to the wrapper's origin and the wrapper takes over its size. paopaoButton_
  // stays null on this path.
  custom->SetFrame(Rect{0, 0, cf.width(), cf.height()});
  v->SetFrame(custom->frame());
  v->AddSubview(custom);
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, custom->frame());
  button->SetEnabled(true);
  std::weak_ptr<View> weak = v->weak_from_this();
  button->AddAction(
      [weak](plat::ui::Control&, unsigned) {
        if (auto s = std::static_pointer_cast<ZMKActionPaopaoView>(weak.lock())) s->onClickContentButton();
      },
      plat::ui::kTouchDown);
  custom->AddSubview(button);
  // Behind the custom view's other subviews, so its own controls get their touches first and the
  // button takes the rest.
  custom->SendSubviewToBack(button.get());
  return v;
}

ZMKActionPaopaoView::~ZMKActionPaopaoView() {
  // The accessory views come from the caller, who may still hold them, so they are detached from
  // the bubble here.
  if (leftView_) leftView_->RemoveFromSuperview();
  if (rightView_) rightView_->RemoveFromSuperview();
}

void ZMKActionPaopaoView::initPaopaoButton() {
  paopaoButton_ = PaopaoButton::initWithLeftImage(middlePaopaoLeftImage(), middlePaopaoLeftHighlightedImage(),
                                                  middlePaopaoLeftImageStretchRect(), middlePaopaoRightImage(),
                                                  middlePaopaoRightHighlightedImage(), middlePaopaoRightImageStretchRect());
}

void ZMKActionPaopaoView::setText(const std::string& text, const std::optional<std::string>& detailText) {
  // Needs the standard bubble: a custom one has no button to lay out.
  PaopaoButton& b = *paopaoButton_;
  double maxWidth = kBubbleMaxWidth - accessoryWidth_;
  double l = 0, r = 0;
  if (leftView_) {
    // Room for the accessory, capped at 32, plus a gap of 3. A left view 20 wide on its own gives
    // l = 23 and a maximum of 300 - 20 - 23 = 257.
    l = std::min(leftView_->frame().width(), kAccessoryReserveCap) + kAccessoryGap;
    maxWidth -= l;
  }
  if (rightView_) {
    r = std::min(rightView_->frame().width(), kAccessoryReserveCap) + kAccessoryGap;
    maxWidth -= r;
  }
  b.setMaxWidth(maxWidth);
  b.setText(text, detailText);
  const double w = b.frame().width();
  const Rect f = frame();
  SetFrame(Rect{f.x(), f.y(), w + l + r, b.frame().height()});
  if (leftView_) {
    const Rect lf = leftView_->frame();
    leftView_->SetFrame(Rect{kLeftViewX, FloorF((b.paopaoHeight() - lf.height()) / 2), lf.width(), lf.height()});
  }
  if (rightView_) {
    const Rect rf = rightView_->frame();
    // Leaves the same 6 points at the right end as kLeftViewX does at the left, for a view up to
    // 32 wide: with w = 100, l = 23 and a right view 20 wide, x is 120, the view ends at 140 and
    // the bubble at 146.
    rightView_->SetFrame(Rect{w + l - kAccessoryGap, FloorF((b.paopaoHeight() - rf.height()) / 2), rf.width(), rf.height()});
  }
  // The button was sized to the text alone; this stretches it under the accessories and moves the
  // labels past the left one.
  b.adjustPaopaoForWidth(w + l + r, l);
}

void ZMKActionPaopaoView::showAtPoint(Point p) {
  const Rect f = frame();
  SetFrame(Rect{p.x - std::floor(f.width() / 2), p.y - f.height(), f.width(), f.height()});
}

void ZMKActionPaopaoView::onClickContentButton() {
  if (auto d = delegate_.lock()) d->onMoreButtonClicked();
}

}  // namespace _zenmo_framework
