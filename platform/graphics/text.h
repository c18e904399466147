// Text measuring and drawing: the platform's system font (regular, bold,
// italic) at a point size, the size of one line, and drawing lines of text
// with an optional stroked halo into premultiplied RGBA memory.
// Texts are UTF-16, as the platform's strings are; a lone surrogate reads as
// U+FFFD. Lines are laid out without shaping, glyph advance after advance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat::graphics {

enum class FontStyle { kRegular, kBold, kItalic };

struct TextSize {
  double width = 0;
  double height = 0;
};

// Straight (not premultiplied) colour components in 0..1.
struct TextColor {
  double r = 0, g = 0, b = 0, a = 1;
};

struct FontData;

// The family name of the system font's face (empty when none is installed):
// other text engines ask for it by this name to use the same face.
const std::string& SystemFontFamily();

// The system font at a size. Every style maps to one installed face that
// covers Latin and CJK (fontconfig's choice for sans-serif in Chinese); bold
// and italic are synthesised when that face has no such variant.
class SystemFont {
 public:
  SystemFont(double pointSize, FontStyle style);
  ~SystemFont();
  SystemFont(const SystemFont&) = delete;
  SystemFont& operator=(const SystemFont&) = delete;

  // False when no usable font is installed; it then measures everything 0.
  bool valid() const;
  double pointSize() const { return size_; }
  FontStyle style() const { return style_; }
  // The font file the face comes from (empty when invalid).
  const std::string& file() const;
  // Distance from one baseline to the next (ascent + descent + line gap).
  double lineHeight() const;
  double ascent() const;

  // The bounding rectangle of one line: the sum of the glyph advances wide,
  // one line height high. An empty text is 0 by 0.
  TextSize MeasureLine(std::u16string_view text) const;

 private:
  friend class TextBitmapContext;
  double size_;
  FontStyle style_;
  std::unique_ptr<FontData> d_;
};

// How a line is drawn.
struct TextLineStyle {
  TextColor fill;
  // Filled behind the line's glyphs (its advance wide, the rectangle high).
  std::optional<TextColor> background;
  // The glyph outlines are stroked with this colour at strokeWidth (centred on
  // the outline) after they are filled.
  std::optional<TextColor> stroke;
  double strokeWidth = 0;
  bool centred = true;
};

// A drawing context over caller memory: width x height pixels of bytes
// R, G, B, A with premultiplied alpha, rows of width x 4 bytes, top row first.
// Whatever is in the memory is kept where nothing is drawn, byte for byte.
class TextBitmapContext {
 public:
  TextBitmapContext(uint8_t* rgba, int width, int height);
  ~TextBitmapContext();  // finishes (see Finish)
  TextBitmapContext(const TextBitmapContext&) = delete;
  TextBitmapContext& operator=(const TextBitmapContext&) = delete;

  bool valid() const;
  // Fills every pixel with the colour (source over what is there).
  void FillAll(const TextColor& color);
  // Draws one line of text in the rectangle (x, y, w, h), y growing down:
  // baseline at y + ascent, centred across w when style.centred, clipped to
  // the rectangle.
  void DrawLine(const SystemFont& font, std::u16string_view text, double x, double y, double w, double h,
                const TextLineStyle& style);
  // Writes the drawing back into the caller's memory; later drawing is lost.
  void Finish();

 private:
  uint8_t* rgba_;
  int width_;
  int height_;
  void* surface_ = nullptr;  // cairo_surface_t
  void* cr_ = nullptr;       // cairo_t
};

}  // namespace plat::graphics
