// Text measuring, layout and drawing with Pango on the system font's face:
// bounding rectangles with the platform's drawing options, word, character
// and truncating line breaks, attributed runs (font, colour, underline and
// its colour), and a layout that gives its lines, their origins, ascent,
// descent and width, and the character under a point. A size measured here
// holds the same text drawn into a rectangle of that size. Texts are UTF-8;
// ranges and indices count UTF-16 code units, as the platform's strings do.
// Works on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace plat::ui {

class GraphicsContext;

// The platform's "not found" index.
constexpr size_t kNotFound = static_cast<size_t>(INT64_MAX);

enum class LineBreakMode {
  kWordWrap = 0,
  kCharWrap = 1,
  kClip = 2,
  kTruncateHead = 3,
  kTruncateTail = 4,
  kTruncateMiddle = 5,
};

enum class TextAlignment { kLeft = 0, kCenter = 1, kRight = 2, kJustified = 3, kNatural = 4 };

// Options of BoundingRect, numbered as the platform's: 35 is the three first.
enum DrawingOptions : int {
  kUsesLineFragmentOrigin = 1,
  kUsesFontLeading = 2,
  kUsesDeviceMetrics = 8,
  kTruncatesLastVisibleLine = 32,
};

// Underline styles as numbered by the platform.
enum UnderlineStyle : int { kUnderlineNone = 0, kUnderlineSingle = 1, kUnderlineThick = 2, kUnderlineDouble = 9 };

// The largest single-precision value: "unlimited" for widths and heights.
constexpr double kUnlimited = 3.4028234663852886e38;

struct ParagraphStyle {
  LineBreakMode lineBreakMode = LineBreakMode::kWordWrap;
  TextAlignment alignment = TextAlignment::kNatural;
  bool operator==(const ParagraphStyle&) const = default;
};

// Attributes of a run; an absent one falls back to the layout's default.
struct TextAttributes {
  std::optional<Font> font = std::nullopt;
  std::optional<Color> foregroundColor = std::nullopt;
  int underlineStyle = kUnderlineNone;
  std::optional<Color> underlineColor = std::nullopt;  // the foreground colour when absent
  std::optional<ParagraphStyle> paragraphStyle = std::nullopt;
  bool operator==(const TextAttributes&) const = default;
};

// A UTF-16 range (location, length).
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  size_t End() const { return location + length; }
  bool Contains(size_t index) const { return index >= location && index < End(); }
  bool operator==(const TextRange&) const = default;
};

// Text with attribute runs. Later runs win over earlier ones where they
// overlap; a paragraph style applies to the whole text (the first one found).
class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(std::string text, TextAttributes attributes = {});

  const std::string& text() const { return text_; }
  size_t length() const;  // UTF-16 code units
  // Sets attributes over a range (clamped to the text).
  void SetAttributes(TextRange range, const TextAttributes& attributes);
  // Adds the attributes that are set over a range, keeping the others.
  void AddAttributes(TextRange range, const TextAttributes& attributes);
  // The attributes at an index, with the range over which they hold.
  TextAttributes AttributesAt(size_t index, TextRange* effective = nullptr) const;
  struct Run {
    TextRange range;
    TextAttributes attributes;
  };
  // Runs covering the whole text in order, adjacent equal runs merged.
  std::vector<Run> Runs() const;
  AttributedString Substring(TextRange range) const;
  bool operator==(const AttributedString&) const = default;

 private:
  std::string text_;
  size_t length_ = 0;      // of text_, counted once: every range is clamped to it
  std::vector<Run> runs_;  // as set, later ones winning
  size_t runs_end_ = 0;    // the furthest end of runs_: a range from there on cuts none
};

// UTF-16 length of UTF-8 text; invalid bytes count one unit each.
size_t Utf16Length(std::string_view utf8);
// The UTF-8 byte offset of a UTF-16 index (clamped to the text).
size_t Utf8OffsetOfUtf16(std::string_view utf8, size_t utf16Index);
// The UTF-16 index of a UTF-8 byte offset (clamped to the text).
size_t Utf16IndexOfUtf8(std::string_view utf8, size_t byteOffset);
// The substring of a UTF-16 range.
std::string Utf16Substring(std::string_view utf8, TextRange range);

// How a layout is framed.
struct TextContainer {
  double width = kUnlimited;   // wrap width; kUnlimited or <= 0 for none
  double height = kUnlimited;  // lines below this are left out
  int maximumNumberOfLines = 0;  // 0 for no limit
  LineBreakMode lineBreakMode = LineBreakMode::kWordWrap;
  TextAlignment alignment = TextAlignment::kNatural;
  bool usesFontLeading = true;
  // The last visible line is cut short with "…" when text is left out (the
  // truncating break modes do this anyway).
  bool truncatesLastVisibleLine = false;
};

// One laid-out line. Origins are the baseline's left end from the layout's
// top-left corner, y down. Ranges are UTF-16.
struct TextLine {
  TextRange range;
  Point origin;
  double ascent = 0;
  double descent = 0;  // positive, below the baseline
  double leading = 0;
  double width = 0;    // typographic width of the line's glyphs
};

class TextLayout {
 public:
  TextLayout(const AttributedString& text, const Font& font, const TextContainer& container);
  TextLayout(const std::string& text, const Font& font, const TextContainer& container);
  ~TextLayout();
  TextLayout(TextLayout&&) noexcept;
  TextLayout& operator=(TextLayout&&) noexcept;

  // Used size: the widest line by the lines' total height; 0 x 0 for no text.
  Size size() const { return size_; }
  const std::vector<TextLine>& lines() const { return lines_; }
  // True when lines were left out or a line was cut short.
  bool truncated() const { return truncated_; }
  // The font families the visible lines' glyphs come from, each once.
  std::vector<std::string> families() const;

  // The UTF-16 index of the character at x (points from the line's origin)
  // in a line; kNotFound for a line index out of range.
  size_t IndexForPosition(size_t line, double x) const;
  // The character under a point of the layout's rectangle (top-left corner
  // at 0, 0, size `frame`): the line walk of a label's hit test, counting
  // the lines from the top in the flipped space of the frame. kNotFound
  // above a line, between lines, or beyond a line's ends.
  size_t CharacterIndexAtPoint(Point p, Size frame) const;

  // Draws the lines with the top-left corner at the point. Colours default to
  // the given one where the runs set none.
  void Draw(GraphicsContext& ctx, Point topLeft, const Color& defaultColor = Color::Black()) const;

 private:
  struct Impl;
  Impl* impl_ = nullptr;
  Size size_;
  std::vector<TextLine> lines_;
  bool truncated_ = false;
};

// The rectangle the text takes: with kUsesLineFragmentOrigin the lines laid
// out within size.width (and, with kTruncatesLastVisibleLine, within
// size.height), origin (0, 0); without it one line whose origin is the
// baseline (y = -ascender). Font from the attributes (system 17 when none);
// the empty text gives 0 x 0.
Rect BoundingRectWithSize(const std::string& text, Size size, int options, const TextAttributes& attributes);
Rect BoundingRectWithSize(const AttributedString& text, Size size, int options);

// The older measuring: one line in the font.
Size SizeWithFont(const std::string& text, const Font& font);
// Lines within the size with the break mode (truncating modes cut the last
// line that fits the height).
Size SizeWithFont(const std::string& text, const Font& font, Size constrained, LineBreakMode mode);
// The largest font size from font.pointSize() down to minimumSize at which
// the text fits the width on one line (minimumSize when none does).
double FontSizeToFitWidth(const std::string& text, const Font& font, double width, double minimumSize);

// Drawing into the context; each returns the size drawn.
Size DrawTextAtPoint(GraphicsContext& ctx, const std::string& text, Point p, const Font& font, const Color& color);
Size DrawTextInRect(GraphicsContext& ctx, const std::string& text, const Rect& r, const Font& font,
                    const Color& color, LineBreakMode mode = LineBreakMode::kWordWrap,
                    TextAlignment alignment = TextAlignment::kLeft);
enum class BaselineAdjustment { kAlignBaselines = 0, kAlignCenters = 1, kNone = 2 };
// One line within a width, shrinking the font down to minimumFontSize before
// breaking by the mode; *actualFontSize (when given) receives the size used.
Size DrawTextAtPointForWidth(GraphicsContext& ctx, const std::string& text, Point p, double width,
                             const Font& font, double minimumFontSize, double* actualFontSize,
                             LineBreakMode mode, BaselineAdjustment adjustment, const Color& color);
// The attributed text laid out in the rectangle with the options of
// BoundingRectWithSize.
void DrawAttributedString(GraphicsContext& ctx, const AttributedString& text, const Rect& r, int options);

}  // namespace plat::ui
