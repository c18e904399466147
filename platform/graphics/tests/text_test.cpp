#include "platform/graphics/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using plat::graphics::FontStyle;
using plat::graphics::SystemFont;
using plat::graphics::TextBitmapContext;
using plat::graphics::TextColor;
using plat::graphics::TextLineStyle;

struct Pixels {
  int w, h;
  std::vector<uint8_t> bytes;
  Pixels(int w_, int h_) : w(w_), h(h_), bytes(static_cast<size_t>(w_) * h_ * 4) {
    for (size_t i = 0; i < bytes.size(); i += 4) bytes[i] = bytes[i + 1] = bytes[i + 2] = 0xFF;  // FF FF FF 00
  }
  const uint8_t* at(int x, int y) const { return &bytes[(static_cast<size_t>(y) * w + x) * 4]; }
  bool untouched(int x, int y) const {
    const uint8_t* p = at(x, y);
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0;
  }
};

TEST(SystemFont, EveryStyleMapsToAFaceWithCjkCoverage) {
  for (FontStyle style : {FontStyle::kRegular, FontStyle::kBold, FontStyle::kItalic}) {
    SystemFont font(20, style);
    ASSERT_TRUE(font.valid());
    EXPECT_FALSE(font.file().empty());
    EXPECT_GT(font.lineHeight(), 20.0);
    EXPECT_GT(font.ascent(), 0.0);
    EXPECT_LT(font.ascent(), font.lineHeight());
    // CJK glyphs must come from the face itself, not a missing-glyph box
    // that happens to have some width: a square ideograph is one em wide.
    EXPECT_NEAR(font.MeasureLine(u"中文").width, 40.0, 4.0);
  }
}

TEST(SystemFont, MeasuresAdvancesAndLineHeight) {
  SystemFont font(12, FontStyle::kRegular);
  const double a = font.MeasureLine(u"A").width;
  const double b = font.MeasureLine(u"B").width;
  EXPECT_GT(a, 0.0);
  EXPECT_DOUBLE_EQ(font.MeasureLine(u"AB").width, a + b);
  EXPECT_DOUBLE_EQ(font.MeasureLine(u"AB").height, font.lineHeight());
  EXPECT_EQ(font.MeasureLine(u"").width, 0.0);
  EXPECT_EQ(font.MeasureLine(u"").height, 0.0);

  SystemFont twice(24, FontStyle::kRegular);
  EXPECT_NEAR(twice.MeasureLine(u"Map label 地图").width, 2 * font.MeasureLine(u"Map label 地图").width, 0.01);
  EXPECT_NEAR(twice.lineHeight(), 2 * font.lineHeight(), 0.01);

  // A lone surrogate is measured as one replacement character, never crashes.
  const char16_t lone[] = {u'A', 0xD800, u'B', 0};
  EXPECT_GT(font.MeasureLine(lone).width, a + b);
  EXPECT_FALSE(SystemFont(0, FontStyle::kRegular).valid());
}

TEST(TextBitmapContext, KeepsMemoryByteForByteWhereNothingIsDrawn) {
  std::vector<uint8_t> bytes(7 * 3 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  const std::vector<uint8_t> before = bytes;
  { TextBitmapContext ctx(bytes.data(), 7, 3); ASSERT_TRUE(ctx.valid()); }
  EXPECT_EQ(bytes, before);
  EXPECT_FALSE(TextBitmapContext(nullptr, 4, 4).valid());
  EXPECT_FALSE(TextBitmapContext(bytes.data(), 0, 4).valid());
}

TEST(TextBitmapContext, FillIsPremultipliedRgbaInByteOrder) {
  Pixels px(4, 4);
  {
    TextBitmapContext ctx(px.bytes.data(), 4, 4);
    ctx.FillAll({0, 0, 1, 0.5});  // blue at half alpha over transparent white
  }
  const uint8_t* p = px.at(2, 2);
  EXPECT_NEAR(p[3], 128, 1);
  EXPECT_NEAR(p[2], 255, 1);  // 0.5 blue premultiplied + white kept at (1 - 0.5)
  EXPECT_NEAR(p[0], 128, 1);
}

TEST(TextBitmapContext, DrawsCentredLineTopRowFirstWithHaloOutsideTheFill) {
  SystemFont font(20, FontStyle::kBold);
  const int w = 64, h = 64;
  Pixels px(w, h);
  TextLineStyle style;
  style.fill = {1, 0, 0, 1};
  style.stroke = TextColor{0, 1, 0, 1};
  style.strokeWidth = 6;
  {
    TextBitmapContext ctx(px.bytes.data(), w, h);
    ctx.DrawLine(font, u"I", 0, 0, w, font.lineHeight(), style);
    // The plain pass on top, as a halo is drawn.
    TextLineStyle plain;
    plain.fill = style.fill;
    ctx.DrawLine(font, u"I", 0, 0, w, font.lineHeight(), plain);
  }
  // Bottom half untouched: the first row in memory is the top of the text.
  for (int y = 40; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_TRUE(px.untouched(x, y)) << x << "," << y;
  // Scan the middle of the glyph's height from the left: halo (green) comes
  // before the fill (red), and the stem sits around the centre column.
  const int row = static_cast<int>(font.ascent() * 0.6);
  int firstGreen = -1, firstRed = -1;
  for (int x = 0; x < w; ++x) {
    const uint8_t* p = px.at(x, row);
    if (firstGreen < 0 && p[3] == 255 && p[1] == 255 && p[0] == 0) firstGreen = x;
    if (firstRed < 0 && p[3] == 255 && p[0] == 255 && p[1] == 0) firstRed = x;
  }
  ASSERT_GE(firstGreen, 0);
  ASSERT_GE(firstRed, 0);
  EXPECT_LT(firstGreen, firstRed);
  EXPECT_NEAR(firstRed, w / 2, 6);
  EXPECT_TRUE(px.untouched(0, row));
  EXPECT_TRUE(px.untouched(w - 1, row));
}

TEST(TextBitmapContext, BackgroundCoversTheLineAndClipsToTheRectangle) {
  SystemFont font(10, FontStyle::kRegular);
  const int w = 32, h = 32;
  Pixels px(w, h);
  TextLineStyle style;
  style.fill = {0, 0, 0, 1};
  style.background = TextColor{0, 0, 1, 1};
  style.centred = false;
  const double adv = font.MeasureLine(u"WW").width;
  {
    TextBitmapContext ctx(px.bytes.data(), w, h);
    ctx.DrawLine(font, u"WW", 0, 8, w, 8, style);  // a rectangle lower than the line: clipped
  }
  EXPECT_TRUE(px.untouched(1, 7));
  EXPECT_TRUE(px.untouched(1, 16));
  EXPECT_TRUE(px.untouched(static_cast<int>(adv) + 2, 10));
  int blue = 0;
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < static_cast<int>(adv); ++x) {
      const uint8_t* p = px.at(x, y);
      blue += (p[2] == 255 && p[3] == 255 && p[0] == 0);
    }
  EXPECT_GT(blue, 20);
}

}  // namespace
