#include "messaging/ui/list/message_bubble_tip_view.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/graphics_context.h"
#include "platform/ui/text.h"

using plat::ui::Color;
using plat::ui::Point;
using plat::ui::Rect;
using plat::ui::Size;

namespace {

// The platform's small system font size.
constexpr double kSmallSystemFontSize = 12;

// Masks by alignment: top left, top right, top centre, left, right, bottom
// left, bottom right, bottom centre, centre.
constexpr unsigned kAlignmentMasks[9] = {36, 33, 37, 44, 41, 12, 9, 13, 45};

}  // namespace

TLMessageBubbleTipView::TLMessageBubbleTipView(const Rect& frame) : View(frame) { init(); }

void TLMessageBubbleTipView::awakeFromNib() { init(); }

void TLMessageBubbleTipView::init() {
  bubbleTipAlignment_ = 1;
  SetAutoresizingMask(kAlignmentMasks[1]);
  bubbleTipTextColor_ = Color::WhiteColor();
  bubbleTipTextShadowOffset_ = Size{0, 0};
  bubbleTipTextShadowColor_ = Color::Clear();
  bubbleTipTextFont_ = plat::ui::Font::BoldSystemFont(kSmallSystemFontSize);
  bubbleTipBackgroundColor_ = Color::Red();
  bubbleTipOverlayColor_ = Color::White(1, 0.3);
  bubbleTipPositionAdjustment_ = Point{0, 0};
  frameToPositionInRelationWith_ = Rect{};
  isShowNotificationNumber_ = false;
  SetBackgroundColor(Color::Clear());
}

std::shared_ptr<TLMessageBubbleTipView> TLMessageBubbleTipView::initWithParentView(
    const plat::ui::ViewPtr& parent, TLMessageBubbleTipAlignment alignment) {
  auto view = Make<TLMessageBubbleTipView>(Rect{});
  view->setBubbleTipAlignment(alignment);
  if (parent) parent->AddSubview(view);
  return view;
}

void TLMessageBubbleTipView::setBubbleTipNumber(int count) {
  if (count <= 0) {
    SetHidden(true);
    return;
  }
  if (!isShowNotificationNumber_) {
    setBubbleTipText(" ");
  } else if (count < 100) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", count);
    setBubbleTipText(buf);
  } else {
    setBubbleTipText("\u00B7\u00B7\u00B7");
  }
}

void TLMessageBubbleTipView::setBubbleTipText(const std::string& text) {
  SetHidden(false);
  bubbleTipText_ = text;
  LayoutSubviews();
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::setBubbleTipAlignment(TLMessageBubbleTipAlignment alignment) {
  if (alignment == bubbleTipAlignment_) return;
  bubbleTipAlignment_ = alignment;
  if (alignment >= 0 && alignment <= 8) SetAutoresizingMask(kAlignmentMasks[alignment]);
  SetNeedsLayout();
}

void TLMessageBubbleTipView::setBubbleTipPositionAdjustment(Point adjustment) {
  bubbleTipPositionAdjustment_ = adjustment;
  SetNeedsLayout();
}

void TLMessageBubbleTipView::setBubbleTipTextColor(Color c) {
  if (c == bubbleTipTextColor_) return;
  bubbleTipTextColor_ = c;
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::setBubbleTipTextShadowOffset(Size s) {
  bubbleTipTextShadowOffset_ = s;
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::setBubbleTipTextShadowColor(Color c) {
  if (c == bubbleTipTextShadowColor_) return;
  bubbleTipTextShadowColor_ = c;
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::setBubbleTipTextFont(const plat::ui::Font& f) {
  if (f == bubbleTipTextFont_) return;
  bubbleTipTextFont_ = f;
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::setBubbleTipBackgroundColor(Color c) {
  if (c == bubbleTipBackgroundColor_) return;
  bubbleTipBackgroundColor_ = c;
  SetNeedsDisplay();
}

Size TLMessageBubbleTipView::sizeOfTextForCurrentSettings() const {
  Size s = plat::ui::SizeWithFont(bubbleTipText_, bubbleTipTextFont_);
  switch (plat::ui::Utf16Length(bubbleTipText_)) {
    case 1: s.width = 10; break;
    case 2: s.width = 16; break;
    case 3: s.width = 20; break;
    default: break;
  }
  return Size{std::ceil(s.width), std::ceil(s.height)};
}

void TLMessageBubbleTipView::LayoutSubviews() {
  View::LayoutSubviews();
  Size ref = frameToPositionInRelationWith_.size;
  if (frameToPositionInRelationWith_.IsEmpty()) ref = superview() ? superview()->frame().size : Size{};
  const double rw = ref.width, rh = ref.height;
  const double tw = sizeOfTextForCurrentSettings().width;
  double w, h, pw, ph;
  if (isShowNotificationNumber_) {
    w = pw = tw + 8;
    h = ph = 18;
  } else {
    w = h = 10;
    pw = 8;
    ph = 14;
  }
  Point o = frame().origin;
  switch (bubbleTipAlignment_) {
    case 0: o = {-pw / 2, -ph / 2}; break;
    case 1: o = {rw - pw / 2 - 3, 3 - ph / 2}; break;
    case 2: o = {(rw - pw) / 2, -ph / 2}; break;
    case 3: o = {-pw / 2, (rh - ph) / 2}; break;
    case 4: o = {rw - pw / 2, (rh - ph) / 2}; break;
    // Half the text width here, not half the badge width.
    case 5: o = {-tw / 2, rh - ph / 2}; break;
    case 6: o = {rw - pw / 2, rh - ph / 2}; break;
    case 7: o = {(rw - pw) / 2, rh - ph / 2}; break;
    case 8: o = {(rw - pw) / 2, (rh - ph) / 2}; break;
    default: break;
  }
  SetFrame(Rect{{o.x + bubbleTipPositionAdjustment_.x, o.y + bubbleTipPositionAdjustment_.y}, {w, h}}.Integral());
  SetNeedsDisplay();
}

void TLMessageBubbleTipView::DrawRect(plat::ui::GraphicsContext& ctx, const Rect& rect) {
  const std::string text = isShowNotificationNumber_ ? bubbleTipText_ : std::string(" ");
  if (text.empty()) return;
  ctx.SaveGState();
  ctx.BeginPath();
  ctx.AddRoundedRect(rect, 10);
  ctx.SetFillColor(bubbleTipBackgroundColor_);
  ctx.FillPath();
  ctx.BeginPath();
  ctx.AddRoundedRect(rect, 10);
  ctx.SetStrokeColor(Color::WhiteColor());
  ctx.SetLineWidth(0);
  ctx.StrokePath();
  plat::ui::Shadow shadow;
  shadow.offset = bubbleTipTextShadowOffset_;
  shadow.blur = 1;
  shadow.color = bubbleTipTextShadowColor_;
  ctx.SetShadow(shadow);
  const double th = plat::ui::SizeWithFont(text, bubbleTipTextFont_).height;
  const Rect textRect{{rect.origin.x, rect.origin.y + std::ceil((rect.size.height - th) / 2)}, {rect.size.width, th}};
  plat::ui::DrawTextInRect(ctx, text, textRect, bubbleTipTextFont_, Color::WhiteColor(),
                           plat::ui::LineBreakMode::kCharWrap, plat::ui::TextAlignment::kCenter);
  ctx.RestoreGState();
}
