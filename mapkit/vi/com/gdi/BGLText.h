// Label texts as power-of-two RGBA bitmaps and GL textures, and the advance
// of every prefix of a text for the label layout.
// Texts are zero-terminated UTF-16; a backslash separates lines. Colours are
// words 0xAABBGGRR; a background or halo colour with alpha 0 is absent.
// Bitmaps: W x H pixels (powers of two) of bytes R, G, B, A, premultiplied,
// top row first, preset to 0x00FFFFFF; allocated with CVMem::Allocate and
// owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::graphics {
class SystemFont;
struct TextColor;
struct TextSize;
}  // namespace plat::graphics

namespace _zenmo_vi {

// The text system's side: fonts, colours and line sizes.
class VIDrawTextHelper {
 public:
  // Style 1 bold, 2 italic, anything else the regular system font.
  static std::unique_ptr<plat::graphics::SystemFont> fontWithSize(unsigned size, int style);
  static plat::graphics::TextColor colorWithRGB(unsigned color);
  // Width of the widest line and the sum of the line heights; (0, 0) for no
  // lines. An empty line is one line height high.
  static plat::graphics::TextSize sizeWithFont(const plat::graphics::SystemFont& font,
                                               const std::vector<std::u16string>& lines);
};

unsigned char* BGLRenderTextBitmap(const unsigned short* text, unsigned fontSize, int fontStyle, int* textWidth,
                                   int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                                   unsigned haloColor, unsigned backgroundColor, unsigned haloWidth);
// As BGLRenderTextBitmap; also null for an empty text.
unsigned char* BGLCreateTextBitmap(const unsigned short* text, unsigned fontSize, int fontStyle, int* textWidth,
                                   int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                                   unsigned haloColor, unsigned backgroundColor, unsigned haloWidth);
// Renders and uploads into *name as an RGBA texture: 0, or -1 without bitmap.
int BGLRenderTextTexture(unsigned* name, const unsigned short* text, unsigned fontSize, int fontStyle,
                         int* textWidth, int* textHeight, int* textureWidth, int* textureHeight, unsigned textColor,
                         unsigned haloColor, unsigned backgroundColor, unsigned haloWidth);
// 0 for a null or empty text; else the value left in *name.
unsigned BGLCreateTextTexture(unsigned* name, const unsigned short* text, unsigned fontSize, int fontStyle,
                              int* textWidth, int* textHeight, int* textureWidth, int* textureHeight,
                              unsigned textColor, unsigned haloColor, unsigned backgroundColor, unsigned haloWidth);
// Label textures are made without mipmaps: always 0.
int BGLMipmapEnabled();

// widths[i] = the advance of the first i + 1 units, rounded up. 0 for a null
// text or array, else 1.
int BGLMeasureTextPrefixes(const unsigned short* text, unsigned fontSize, int fontStyle, unsigned short* widths);
// Measures at fontSize x scale and scales the widths back by 1 / scale.
int BGLMeasureTextScaled(const unsigned short* text, unsigned fontSize, int fontStyle, unsigned short* widths,
                         float scale);

// Packed label style: bits 0-7 font size, 8-15 font style, 16-23 halo width.
struct BGLTextStyle {
  uint32_t packed;
  uint64_t textColor;
  uint64_t backgroundColor;
  uint64_t haloColor;
};
// The bitmap of BGLCreateTextBitmap for a packed style; on success the text
// size and the bitmap size are written.
unsigned char* BGLRenderStyledText(const unsigned short* text, const BGLTextStyle* style, int textSize[2],
                                   int textureSize[2]);

}  // namespace _zenmo_vi
