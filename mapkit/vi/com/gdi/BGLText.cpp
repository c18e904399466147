/*
 * Draws UTF-16 label text into power-of-two RGBA bitmaps through the platform's text system, and
 * measures the growing prefixes of a text. Rendering splits the text at backslashes, measures the
 * lines, allocates a bitmap from the result and draws line by line, with a stroked pass first when
 * there is a halo. The texture functions pass that bitmap to BGLCreateTexture and free it
 * afterwards, while the bitmap functions hand it to the caller. Measuring builds its font the same
 * way but does not split lines, so a backslash counts there as a character. No state is kept
 * between calls.
 */
#include "mapkit/vi/com/gdi/BGLText.h"

#include <GLES/gl.h>

#include <cmath>
#include <cstring>

#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/graphics/text.h"

namespace _zenmo_vi {

using plat::graphics::FontStyle;
using plat::graphics::SystemFont;
using plat::graphics::TextBitmapContext;
using plat::graphics::TextColor;
using plat::graphics::TextLineStyle;
using plat::graphics::TextSize;

std::unique_ptr<SystemFont> VIDrawTextHelper::fontWithSize(unsigned size, int style) {
  const FontStyle s = style == 2 ? FontStyle::kItalic : style == 1 ? FontStyle::kBold : FontStyle::kRegular;
  return std::make_unique<SystemFont>(static_cast<double>(size), s);
}

TextColor VIDrawTextHelper::colorWithRGB(unsigned color) {
  // Red sits in the lowest byte and alpha in the highest: 0x80FF0000 gives blue 1.0, red and green
  // 0, and alpha 128 / 255, about 0.5.
  return {(color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0,
          ((color >> 24) & 0xFF) / 255.0};
}

// Lines stack vertically, so widths take the maximum and heights add up: two lines of 40 x 20 and
// 55 x 20 give 55 x 40.
TextSize VIDrawTextHelper::sizeWithFont(const SystemFont& font, const std::vector<std::u16string>& lines) {
  TextSize total;
  for (const std::u16string& line : lines) {
    const TextSize s = font.MeasureLine(line);
    if (s.width > total.width) total.width = s.width;
    // An empty line takes its height from the font, so a blank line between two others still takes
    // up room.
    total.height += line.empty() ? font.lineHeight() : s.height;
  }
  return total;
}

namespace {

std::u16string ToU16(const unsigned short* text, int length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
}

// The result holds at least one line, even for an empty text. A backslash at the end adds an empty
// last line, and two in a row leave an empty line between them.
std::vector<std::u16string> SplitLines(const std::u16string& text) {
  std::vector<std::u16string> lines(1);
  for (char16_t c : text) {
    if (c == u'\\')
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  return lines;
}

// 2 to the power ceil(log2(v)) of v as a float; 0 for an extent that is not
// positive or too large for a texture. log2 is exact at powers of two, so
// those stay as they are (ln v / ln 2 in double lands just above them).
int PowerOfTwoAbove(double v) {
  // The comparison is written negated so that NaN also ends at 0. For example 100 has a log2 of
  // about 6.64, which rounds up to 7 and gives 128; 64 stays 64, and 0.5 gives 1.
  const float f = static_cast<float>(v);
  if (!(f > 0)) return 0;
  const double e = std::ceil(std::log2(static_cast<double>(f)));
  if (e > 24) return 0;
  return e <= 0 ? 1 : 1 << static_cast<int>(e);
}

bool Absent(unsigned color) { return (color >> 24) == 0; }

}  // namespace

// The text pointer is the one argument checked for null; the four size pointers are written
// without a check.
unsigned char* BGLRenderTextBitmap(const unsigned short* text, unsigned fontSize, int fontStyle, int* textWidth,
                                   int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                                   unsigned haloColor, unsigned backgroundColor, unsigned haloWidth) {
  if (!text) return nullptr;
  const std::u16string whole = ToU16(text, VWcsLen(text));
  std::unique_ptr<SystemFont> font = VIDrawTextHelper::fontWithSize(fontSize, fontStyle);
  const std::vector<std::u16string> lines = SplitLines(whole);
  const TextSize size = VIDrawTextHelper::sizeWithFont(*font, lines);

  // The four sizes are stored before the checks below, so they are set even when null is returned
  // for an unusable extent or a failed allocation. A text 100.2 wide and 40 high reports 101 x 40
  // in a bitmap of 128 x 64.
  const float w = static_cast<float>(size.width);
  const int W = PowerOfTwoAbove(size.width);
  const int H = PowerOfTwoAbove(size.height);
  *textWidth = static_cast<int>(std::ceil(w));
  *textHeight = static_cast<int>(static_cast<unsigned>(size.height));
  *textureWidth = W;
  *textureHeight = H;

  // Both extents can reach 2 to the power 24, so the product needs 64 bits. The check then rejects
  // an extent of 0 and sizes that do not fit the int taken by the allocator.
  const long long bytes = static_cast<long long>(W) * H * 4;
  if (bytes <= 0 || bytes > 0x7fffffff) return nullptr;
  auto* bitmap = static_cast<unsigned char*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!bitmap) return nullptr;
  for (long long i = 0; i < bytes; i += 4) {
    bitmap[i] = bitmap[i + 1] = bitmap[i + 2] = 0xFF;
    bitmap[i + 3] = 0;
  }
  {
    // The context draws straight into bitmap. The enclosing block destroys it before the pointer
    // is returned, so it never outlives the caller's ownership of the memory.
    TextBitmapContext ctx(bitmap, W, H);
    if (!ctx.valid()) {
      CVMem::Deallocate(bitmap);
      return nullptr;
    }
    if (!Absent(backgroundColor)) ctx.FillAll(VIDrawTextHelper::colorWithRGB(backgroundColor));

    TextLineStyle style;
    style.fill = VIDrawTextHelper::colorWithRGB(textColor);
    // Lines are centred between 0 and w, the width of the widest line, not across the texture; the
    // padding up to the power of two lies beyond w.
    style.centred = true;
    if (!Absent(backgroundColor)) style.background = VIDrawTextHelper::colorWithRGB(backgroundColor);
    const double lineHeight = font->lineHeight();
    // The font size is a divisor in the stroke formula below, so a size of 0 takes the branch
    // without a halo.
    if (!Absent(haloColor) && haloWidth != 0 && fontSize != 0) {
      // Stroke width as the text system takes it: a percentage of the font
      // size, negative for stroke and fill.
      const float strokeWidth = static_cast<float>(haloWidth) * -100.0f / static_cast<float>(fontSize);
      TextLineStyle halo = style;
      halo.stroke = VIDrawTextHelper::colorWithRGB(haloColor);
      // Turns the percentage back into an absolute width: halo 2 at font size 16 gives -12.5 above
      // and 2 again here.
      halo.strokeWidth = -strokeWidth * static_cast<float>(fontSize) / 100.0f;
      for (size_t i = 0; i < lines.size(); ++i)
        ctx.DrawLine(*font, lines[i], 0, i * lineHeight, w, (i + 1) * lineHeight, halo);
      // The plain fill on top of the stroked text.
      for (size_t i = 0; i < lines.size(); ++i)
        ctx.DrawLine(*font, lines[i], 0, i * lineHeight, w, (i + 1) * lineHeight, style);
    } else {
      // One drawing of the whole text in (0, 0, w, h), one line after another.
      for (size_t i = 0; i < lines.size(); ++i)
        ctx.DrawLine(*font, lines[i], 0, i * lineHeight, w, size.height - i * lineHeight, style);
    }
  }
  return bitmap;
}

unsigned char* BGLCreateTextBitmap(const unsigned short* text, unsigned fontSize, int fontStyle, int* textWidth,
                                   int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                                   unsigned haloColor, unsigned backgroundColor, unsigned haloWidth) {
  // Stops an empty text before a font is created; the size outputs are then left untouched.
  if (!text || text[0] == 0) return nullptr;
  return BGLRenderTextBitmap(text, fontSize, fontStyle, textWidth, textHeight, textureWidth, textureHeight,
                             textColor, haloColor, backgroundColor, haloWidth);
}

int BGLRenderTextTexture(unsigned* name, const unsigned short* text, unsigned fontSize, int fontStyle,
                         int* textWidth, int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                         unsigned haloColor, unsigned backgroundColor, unsigned haloWidth) {
  unsigned char* bitmap = BGLRenderTextBitmap(text, fontSize, fontStyle, textWidth, textHeight, textureWidth,
                                              textureHeight, textColor, haloColor, backgroundColor, haloWidth);
  // Without a bitmap *name keeps the value it had before the call.
  if (!bitmap) return -1;
  BGLCreateTexture(name, GL_RGBA, *textureWidth, *textureHeight, GL_RGBA, GL_UNSIGNED_BYTE, bitmap);
  // glTexImage2D has copied the pixels by the time it returns, so the bitmap can be freed at once.
  // The 0 below says that a bitmap was made; whether a texture exists shows in *name.
  CVMem::Deallocate(bitmap);
  return 0;
}

unsigned BGLCreateTextTexture(unsigned* name, const unsigned short* text, unsigned fontSize, int fontStyle,
                              int* textWidth, int* textHeight, int* textureWidth, int* textureHeight,
                              unsigned textColor, unsigned haloColor, unsigned backgroundColor, unsigned haloWidth) {
  if (!text || text[0] == 0) return 0;
  BGLRenderTextTexture(name, text, fontSize, fontStyle, textWidth, textHeight, textureWidth, textureHeight,
                       textColor, haloColor, backgroundColor, haloWidth);
  return *name;
}

int BGLMipmapEnabled() { return 0; }

// widths needs room for one entry per UTF-16 unit of the text, without the terminator.
int BGLMeasureTextPrefixes(const unsigned short* text, unsigned fontSize, int fontStyle, unsigned short* widths) {
  if (!text || !widths) return 0;
  const int length = VWcsLen(text);
  std::unique_ptr<SystemFont> font = VIDrawTextHelper::fontWithSize(fontSize, fontStyle);
  for (int i = 0; i < length; ++i) {
    // Measures the whole prefix again for each unit instead of adding up single advances, so
    // whatever the font does between neighbouring characters is included. The cost grows with the
    // square of the length.
    const std::vector<std::u16string> line{ToU16(text, i + 1)};
    const double w = std::ceil(VIDrawTextHelper::sizeWithFont(*font, line).width);
    // Clamps to what 16 bits hold, since a plain cast would wrap or be undefined.
    widths[i] = static_cast<unsigned short>(w > 65535 ? 65535 : w);
  }
  return 1;
}

int BGLMeasureTextScaled(const unsigned short* text, unsigned fontSize, int fontStyle, unsigned short* widths,
                         float scale) {
  const float scaledSize = static_cast<float>(fontSize) * scale;
  // Converting a negative, NaN or too large float to unsigned is undefined, so those become size
  // 0. The limit is the largest float below 2 to the power 32.
  const unsigned size = scaledSize > 0 && scaledSize < 4294967040.0f ? static_cast<unsigned>(scaledSize) : 0;
  const int result = BGLMeasureTextPrefixes(text, size, fontStyle, widths);
  if (!result) return result;
  const int length = VWcsLen(text);
  for (int i = 0; i < length; ++i) {
    // The widths are rewritten in place. Size 12 at scale 2 is measured at 24, and a width of 31
    // comes back as 15.5, stored as 15.
    const float back = (1.0f / scale) * widths[i];
    // A scale of 0 measures nothing: its widths stay 0.
    widths[i] = std::isfinite(back) && back >= 0 && back <= 65535 ? static_cast<unsigned short>(back) : 0;
  }
  return result;
}

unsigned char* BGLRenderStyledText(const unsigned short* text, const BGLTextStyle* style, int textSize[2],
                                   int textureSize[2]) {
  if (!style) return nullptr;
  // A packed value of 0x0002010E means font size 14, style 1 (bold) and halo width 2. The top byte
  // is ignored.
  const unsigned fontSize = style->packed & 0xFF;
  const int fontStyle = static_cast<int>((style->packed >> 8) & 0xFF);
  const unsigned haloWidth = (style->packed >> 16) & 0xFF;
  // Sizes go into locals first, so the caller's arrays stay unchanged when no bitmap is made.
  int tw = 0, th = 0, bw = 0, bh = 0;
  // The style's colours are 64-bit fields; the casts keep their low 32 bits.
  unsigned char* bitmap = BGLCreateTextBitmap(
      text, fontSize, fontStyle, &tw, &th, &bw, &bh, static_cast<unsigned>(style->textColor),
      static_cast<unsigned>(style->haloColor), static_cast<unsigned>(style->backgroundColor), haloWidth);
  if (!bitmap) return nullptr;
  textSize[0] = tw;
  textSize[1] = th;
  textureSize[0] = bw;
  textureSize[1] = bh;
  return bitmap;
}

}  // namespace _zenmo_vi
