/*
 * Measures and draws a label's text through TextLayout, and marks the view for redraw when its
 * content or style is set. Measuring and drawing get their line limit, break mode and alignment
 * from Container, so both wrap alike. text_ keeps the plain characters even while attributed_ is
 * set, which is why the emptiness tests look at text_ alone.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

Label::Label(const Rect& frame) : View(frame) {
  SetUserInteractionEnabled(false);
  SetContentMode(ContentMode::kRedraw);
}

LabelPtr Label::Create(const Rect& frame) { return View::Make<Label>(frame); }

void Label::SetText(const std::string& text) {
  RequireMainThread("Label::SetText");
  text_ = text;
  // Measuring and drawing prefer attributed_ when it is set, so a leftover value would hide the
  // new plain text.
  attributed_.reset();
  SetNeedsDisplay();
}

void Label::SetAttributedText(std::optional<AttributedString> text) {
  RequireMainThread("Label::SetAttributedText");
  attributed_ = std::move(text);
  // Passing nullopt empties the plain copy too, so the label then measures as zero and draws
  // nothing.
  text_ = attributed_ ? attributed_->text() : std::string();
  SetNeedsDisplay();
}

void Label::SetFont(const Font& font) {
  RequireMainThread("Label::SetFont");
  font_ = font;
  SetNeedsDisplay();
}

void Label::SetTextColor(Color c) {
  RequireMainThread("Label::SetTextColor");
  color_ = c;
  SetNeedsDisplay();
}

TextContainer Label::Container(double width, double height, long lines, const Font&) const {
  TextContainer c;
  c.width = width;
  c.height = height;
  // Zero means no limit, and negative counts are folded into it: -3 becomes 0.
  c.maximumNumberOfLines = static_cast<int>(std::max(0L, lines));
  c.lineBreakMode = break_mode_;
  c.alignment = alignment_;
  // A label with a line limit cuts its last line short as the break mode says.
  const bool truncating = break_mode_ == LineBreakMode::kTruncateTail || break_mode_ == LineBreakMode::kTruncateHead ||
                          break_mode_ == LineBreakMode::kTruncateMiddle;
  if (truncating && lines != 1) {
    c.lineBreakMode = LineBreakMode::kWordWrap;
    c.truncatesLastVisibleLine = true;
  }
  return c;
}

// Shrinking applies to a single line. A positive scale factor wins over the minimum size: 17
// points with a factor of 0.5 may go down to 8.5. With neither set the floor stays at the font's
// own size.
double Label::ActualFontSize() const {
  if (!adjusts_ || lines_ != 1 || text_.empty()) return font_.pointSize();
  double minimum = font_.pointSize();
  if (min_scale_ > 0) minimum = font_.pointSize() * min_scale_;
  else if (min_size_ > 0) minimum = min_size_;
  minimum = std::min(minimum, font_.pointSize());
  return FontSizeToFitWidth(text_, font_, bounds().width(), minimum);
}

Font Label::DrawFont() const { return font_.WithSize(ActualFontSize()); }

Rect Label::TextRectForBounds(const Rect& b, long lines) const {
  if (text_.empty()) return Rect(b.origin, Size{0, 0});
  const Font font = DrawFont();
  TextContainer c = Container(b.width(), b.height(), lines, font);
  // One line is measured at its natural width and clamped below, so text 150 wide in bounds of 100
  // reports 100.
  if (lines == 1) c.width = kUnlimited;
  Size s = attributed_ ? TextLayout(*attributed_, font, c).size() : TextLayout(text_, font, c).size();
  s.width = std::min(std::ceil(s.width), b.width());
  s.height = std::min(std::ceil(s.height), b.height());
  return Rect(b.origin, s);
}

void Label::DrawTextInRect(GraphicsContext& ctx, const Rect& r) {
  if (text_.empty()) return;
  const Font font = DrawFont();
  TextContainer c = Container(r.width(), r.height(), lines_, font);
  if (lines_ == 1 && !(break_mode_ == LineBreakMode::kWordWrap || break_mode_ == LineBreakMode::kCharWrap)) {
    c.maximumNumberOfLines = 1;
  }
  TextLayout layout = attributed_ ? TextLayout(*attributed_, font, c) : TextLayout(text_, font, c);
  const Size used = layout.size();
  // Vertically centred in the rectangle, as the platform draws a label.
  const double y = r.y() + std::max(0.0, (r.height() - used.height) / 2);
  Color color = highlighted_ && highlighted_color_ ? *highlighted_color_ : color_;
  // The saved state keeps the shadow from reaching whatever is drawn next.
  ctx.SaveGState();
  if (shadow_color_) ctx.SetShadow(Shadow{shadow_offset_, 0, *shadow_color_});
  layout.Draw(ctx, Point{r.x(), y}, color);
  ctx.RestoreGState();
}

// Uses the full font size, not the shrunk one, and ignores the given height. With two lines, a
// width of 300 and a preferred maximum of 200, text wraps at 200; a single line ignores both
// widths.
Size Label::SizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  double width = size.width > 0 ? size.width : kUnlimited;
  if (max_width_ > 0) width = std::min(width, max_width_);
  if (lines_ == 1) width = kUnlimited;
  TextContainer c = Container(width, kUnlimited, lines_, font_);
  Size s = attributed_ ? TextLayout(*attributed_, font_, c).size() : TextLayout(text_, font_, c).size();
  return {std::ceil(s.width), std::ceil(s.height)};
}

void Label::DrawRect(GraphicsContext& ctx, const Rect& rect) { DrawTextInRect(ctx, rect); }

}  // namespace plat::ui
