// A label: text in a font and colour, a number of lines (0: as many as fit),
// an alignment, a break mode, and shrinking to a minimum size on one line.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/text.h"
#include "platform/ui/view.h"

namespace plat::ui {

class Label : public View {
 public:
  explicit Label(const Rect& frame = Rect{});
  static std::shared_ptr<Label> Create(const Rect& frame = Rect{});

  const std::string& text() const { return text_; }
  void SetText(const std::string& text);
  const std::optional<AttributedString>& attributedText() const { return attributed_; }
  void SetAttributedText(std::optional<AttributedString> text);
  Font font() const { return font_; }
  void SetFont(const Font& font);
  Color textColor() const { return color_; }
  void SetTextColor(Color c);
  std::optional<Color> highlightedTextColor() const { return highlighted_color_; }
  void SetHighlightedTextColor(std::optional<Color> c) { highlighted_color_ = c; }
  bool highlighted() const { return highlighted_; }
  void SetHighlighted(bool h) { highlighted_ = h; SetNeedsDisplay(); }
  TextAlignment textAlignment() const { return alignment_; }
  void SetTextAlignment(TextAlignment a) { alignment_ = a; SetNeedsDisplay(); }
  LineBreakMode lineBreakMode() const { return break_mode_; }
  void SetLineBreakMode(LineBreakMode m) { break_mode_ = m; SetNeedsDisplay(); }
  long numberOfLines() const { return lines_; }
  void SetNumberOfLines(long n) { lines_ = n; SetNeedsDisplay(); }
  bool adjustsFontSizeToFitWidth() const { return adjusts_; }
  void SetAdjustsFontSizeToFitWidth(bool a) { adjusts_ = a; SetNeedsDisplay(); }
  double minimumScaleFactor() const { return min_scale_; }
  void SetMinimumScaleFactor(double s) { min_scale_ = s; }
  double minimumFontSize() const { return min_size_; }
  void SetMinimumFontSize(double s) { min_size_ = s; }
  double preferredMaxLayoutWidth() const { return max_width_; }
  void SetPreferredMaxLayoutWidth(double w) { max_width_ = w; }
  std::optional<Color> shadowColor() const { return shadow_color_; }
  void SetShadowColor(std::optional<Color> c) { shadow_color_ = c; }
  Size shadowOffset() const { return shadow_offset_; }
  void SetShadowOffset(Size s) { shadow_offset_ = s; }

  // The rectangle the text takes within bounds for a number of lines
  // (0: no limit), at the top-left of bounds.
  virtual Rect TextRectForBounds(const Rect& bounds, long lines) const;
  // Draws the text in the rectangle, vertically centred as the platform does.
  virtual void DrawTextInRect(GraphicsContext& ctx, const Rect& rect);
  // The font size the text is drawn at: shrunk to fit one line's width when
  // adjusting is on, not below the minimum.
  double ActualFontSize() const;

  Size SizeThatFits(Size size) const override;
  Size IntrinsicContentSize() const override {
    return SizeThatFits({max_width_ > 0 ? max_width_ : 1e6, 1e6});
  }
  void DrawRect(GraphicsContext& ctx, const Rect& rect) override;

 private:
  TextContainer Container(double width, double height, long lines, const Font& font) const;
  Font DrawFont() const;
  std::string text_;
  std::optional<AttributedString> attributed_;
  Font font_ = Font::SystemFont(17);
  Color color_ = Color::Black();
  std::optional<Color> highlighted_color_;
  bool highlighted_ = false;
  TextAlignment alignment_ = TextAlignment::kLeft;
  LineBreakMode break_mode_ = LineBreakMode::kTruncateTail;
  long lines_ = 1;
  bool adjusts_ = false;
  double min_scale_ = 0;
  double min_size_ = 0;
  double max_width_ = 0;
  std::optional<Color> shadow_color_;
  Size shadow_offset_{0, -1};
};
using LabelPtr = std::shared_ptr<Label>;

}  // namespace plat::ui
