/*
 * Checks the rendering of text labels into RGBA bitmaps and the measuring of text. Expected sizes
 * come from the platform's SystemFont, asked for the same size and style, while colours, line
 * positions and halos are read from the pixels. Bitmaps have power-of-two sides, with the text at
 * the top left, and start out as white with alpha 0. A returned bitmap belongs to the caller, who
 * gives it back through CVMem::Deallocate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/vi/com/gdi/BGLText.h"
#include "mapkit/vi/vos/VMem.h"
#include "platform/graphics/text.h"

using namespace _zenmo_vi;

namespace {

std::vector<unsigned short> Units16(const std::u16string& s) {
  std::vector<unsigned short> out(s.begin(), s.end());
  // The text calls take no length, so the terminating 0 marks the end.
  out.push_back(0);
  return out;
}

// Renders a label on construction, keeps the four reported sizes and owns the bitmap until
// destruction. The sizes start at -1 and bits may be null after a refusal, so tests check bits
// before they read pixels.
struct Label {
  int tw = -1, th = -1, w = -1, h = -1;
  unsigned char* bits = nullptr;
  Label(const std::u16string& text, unsigned size, int style, unsigned color, unsigned halo = 0,
        unsigned background = 0, unsigned haloWidth = 0) {
    auto t = Units16(text);
    bits = BGLCreateTextBitmap(t.data(), size, style, &tw, &th, &w, &h, color, halo, background, haloWidth);
  }
  ~Label() { CVMem::Deallocate(bits); }
  // Four bytes per pixel in the order red, green, blue, alpha, with rows of w pixels from the top.
  // With w = 64, pixel (2, 1) starts at byte (64 + 2) * 4 = 264.
  const unsigned char* at(int x, int y) const { return bits + (static_cast<size_t>(y) * w + x) * 4; }
  bool inked(int x, int y) const { return at(x, y)[3] != 0; }
  // White with alpha 0 is the preset that drawing leaves where neither text nor background falls.
  bool untouched(int x, int y) const {
    const unsigned char* p = at(x, y);
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0;
  }
  // Rows [y0, y1) hold ink?
  bool rowsInked(int y0, int y1) const {
    for (int y = y0; y < y1 && y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (inked(x, y)) return true;
    return false;
  }
};

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Without the first test 0
// would pass as well.
bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

TEST(TextBitmap, MetricsAndPowerOfTwoLayout) {
  struct Case {
    std::u16string text;
    unsigned size;
    int style;
  } cases[] = {{u"Main Street", 14, 0}, {u"地图", 20, 1}, {u"i", 9, 2}, {u"天安门广场 Tiananmen", 30, 0}};
  for (const Case& c : cases) {
    Label l(c.text, c.size, c.style, 0xFF000000);
    ASSERT_NE(l.bits, nullptr);
    plat::graphics::SystemFont font(c.size, c.style == 1   ? plat::graphics::FontStyle::kBold
                                            : c.style == 2 ? plat::graphics::FontStyle::kItalic
                                                           : plat::graphics::FontStyle::kRegular);
    const auto measured = font.MeasureLine(c.text);
    EXPECT_EQ(l.tw, static_cast<int>(std::ceil(static_cast<float>(measured.width))));
    EXPECT_EQ(l.th, static_cast<int>(measured.height));
    EXPECT_TRUE(IsPowerOfTwo(l.w) && IsPowerOfTwo(l.h)) << l.w << "x" << l.h;
    EXPECT_GE(l.w, measured.width);
    // With the check above this demands the smallest power of two that fits: for a width of 70,
    // 128 passes and 256 fails, because 128 is not below 70.
    EXPECT_LT(l.w / 2, measured.width);
    EXPECT_GE(l.h, measured.height);
    EXPECT_LT(l.h / 2, measured.height);
    // Nothing is drawn right of the text nor below it.
    for (int y = 0; y < l.h; ++y) EXPECT_TRUE(l.untouched(l.w - 1, y));
    for (int x = 0; x < l.w; ++x) EXPECT_TRUE(l.untouched(x, l.h - 1));
  }
}

TEST(TextBitmap, PremultipliedColourWordsAndBackground) {
  {
    Label l(u"■■", 24, 0, 0xFF0000FFu);  // red, opaque: solid squares
    ASSERT_NE(l.bits, nullptr);
    int solid = 0;
    for (int y = 0; y < l.h; ++y)
      for (int x = 0; x < l.w; ++x) {
        const unsigned char* p = l.at(x, y);
        // Edge pixels are blended with the preset, so the pure colour is expected just where the
        // alpha is full.
        if (p[3] == 255) {
          EXPECT_EQ(p[0], 255);
          EXPECT_EQ(p[1], 0);
          EXPECT_EQ(p[2], 0);
          ++solid;
        }
      }
    // Without this the test would pass on a bitmap that has no opaque pixel at all.
    EXPECT_GT(solid, 50);
  }
  {
    Label l(u"A", 20, 0, 0xFF000000u, 0, 0xFF00FF00u);  // opaque green background
    ASSERT_NE(l.bits, nullptr);
    // The last corner lies outside the text, so this shows that the background fills the whole
    // texture.
    const unsigned char* corner = l.at(l.w - 1, l.h - 1);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 0);
    EXPECT_EQ(corner[3], 255);
  }
  {
    Label l(u"■", 24, 0, 0x80FF0000u);  // blue at alpha 128 over the preset
    ASSERT_NE(l.bits, nullptr);
    bool found = false;
    for (int y = 0; y < l.h && !found; ++y)
      for (int x = 0; x < l.w && !found; ++x) {
        const unsigned char* p = l.at(x, y);
        if (p[3] == 128) {
          found = true;
          EXPECT_NEAR(p[2], 255, 1);  // 128 of blue plus the preset white kept at half
          // The text adds no red, and the preset's 255 is kept at (255 - 128) / 255, which leaves
          // 127.
          EXPECT_NEAR(p[0], 127, 1);
        }
      }
    EXPECT_TRUE(found);
  }
}

TEST(TextBitmap, LinesStackFromTheTopAndCentre) {
  plat::graphics::SystemFont font(20, plat::graphics::FontStyle::kRegular);
  const int lh = static_cast<int>(font.lineHeight());
  Label one(u"A", 20, 0, 0xFF000000);
  ASSERT_NE(one.bits, nullptr);
  EXPECT_TRUE(one.rowsInked(0, lh));
  // The height of a line may have a fraction that lh cuts off, so one row is left out as slack.
  EXPECT_FALSE(one.rowsInked(lh + 1, one.h));

  // A single backslash in the text, written as two in the source, separates lines.
  Label two(u"I\\IIIIIIII", 20, 0, 0xFF000000);
  ASSERT_NE(two.bits, nullptr);
  EXPECT_NEAR(two.th, 2 * font.lineHeight(), 1);
  // The widest line sets the width of the label.
  EXPECT_EQ(two.tw, static_cast<int>(std::ceil(font.MeasureLine(u"IIIIIIII").width)));
  EXPECT_TRUE(two.rowsInked(0, lh));
  EXPECT_TRUE(two.rowsInked(lh + 1, 2 * lh));
  // The short first line is centred over the long one.
  int left = two.w, right = -1;
  for (int y = 0; y < lh - 1; ++y)
    for (int x = 0; x < two.w; ++x)
      if (two.inked(x, y)) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  ASSERT_GE(right, 0);
  EXPECT_NEAR((left + right) / 2.0, two.tw / 2.0, 2.0);

  Label empty(u"A\\\\B", 20, 0, 0xFF000000);  // an empty middle line still takes a line
  EXPECT_NEAR(empty.th, 3 * font.lineHeight(), 1);
  EXPECT_TRUE(empty.rowsInked(2 * lh + 1, 3 * lh));
  // Two rows are left out at each side, so ink from the lines above and below does not count.
  EXPECT_FALSE(empty.rowsInked(lh + 2, 2 * lh - 2));
}

TEST(TextBitmap, HaloSurroundsThePlainFill) {
  Label l(u"I", 40, 1, 0xFF0000FFu, 0xFF00FF00u, 0, 4);
  ASSERT_NE(l.bits, nullptr);
  // Half the text height crosses the stem of the letter, so the row should read green, red, green
  // from left to right.
  const int row = l.th / 2;
  int firstGreen = -1, firstRed = -1, lastRed = -1, lastGreen = -1;
  for (int x = 0; x < l.w; ++x) {
    const unsigned char* p = l.at(x, row);
    // Blended edge pixels would blur the borders between the colours, so they are skipped.
    if (p[3] != 255) continue;
    if (p[1] == 255 && p[0] == 0) {
      if (firstGreen < 0) firstGreen = x;
      lastGreen = x;
    }
    if (p[0] == 255 && p[1] == 0) {
      if (firstRed < 0) firstRed = x;
      lastRed = x;
    }
  }
  ASSERT_GE(firstRed, 0) << "the plain pass lies on top of the stroke";
  ASSERT_GE(firstGreen, 0);
  EXPECT_LT(firstGreen, firstRed);
  EXPECT_GT(lastGreen, lastRed);
  // The stroke reaches half the halo width out of the glyph.
  EXPECT_NEAR(firstRed - firstGreen, 2, 1);

  // An absent halo colour or width 0 draws no halo.
  for (auto [halo, width] : {std::pair{0x0000FF00u, 4u}, std::pair{0xFF00FF00u, 0u}}) {
    Label plain(u"I", 40, 1, 0xFF0000FFu, halo, 0, width);
    bool green = false;
    // A plain red fill blended with the white preset has at least as much red as green, so more
    // green than red can come only from a halo. The alpha test leaves out untouched pixels.
    for (int x = 0; x < plain.w; ++x) green |= plain.at(x, row)[3] > 0 && plain.at(x, row)[1] > plain.at(x, row)[0];
    EXPECT_FALSE(green);
  }
}

TEST(TextBitmap, RefusalsAndZeroSizes) {
  int tw = -1, th = -1, w = -1, h = -1;
  EXPECT_EQ(BGLRenderTextBitmap(nullptr, 12, 0, &tw, &th, &w, &h, 0xFF000000, 0, 0, 0), nullptr);
  EXPECT_EQ(tw, -1) << "null text: nothing written";
  const unsigned short empty[] = {0};
  // BGLCreateTextBitmap turns empty text away before it writes any size, whereas the renderer
  // called below reports zeros.
  EXPECT_EQ(BGLCreateTextBitmap(empty, 12, 0, &tw, &th, &w, &h, 0xFF000000, 0, 0, 0), nullptr);
  EXPECT_EQ(tw, -1);
  // The renderer itself writes the metrics of a zero-sized request.
  EXPECT_EQ(BGLRenderTextBitmap(empty, 12, 0, &tw, &th, &w, &h, 0xFF000000, 0, 0, 0), nullptr);
  EXPECT_EQ(tw, 0);
  EXPECT_EQ(w, 0);
  auto text = Units16(u"abc");
  EXPECT_EQ(BGLCreateTextBitmap(text.data(), 0, 0, &tw, &th, &w, &h, 0xFF000000, 0, 0, 0), nullptr);
  EXPECT_EQ(tw, 0);
  EXPECT_EQ(BGLMipmapEnabled(), 0);
}

TEST(TextMeasure, PrefixWidths) {
  auto text = Units16(u"Ab地");
  // The last element lies past the three units of the text and must keep its value.
  unsigned short widths[4] = {0, 0, 0, 0xBEEF};
  ASSERT_EQ(BGLMeasureTextPrefixes(text.data(), 16, 0, widths), 1);
  EXPECT_EQ(widths[3], 0xBEEF) << "exactly one value per unit";
  plat::graphics::SystemFont font(16, plat::graphics::FontStyle::kRegular);
  const char16_t* full = u"Ab地";
  // Entry i is the width of the first i + 1 units, rounded up, and not the width of unit i alone.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(widths[i], static_cast<unsigned short>(std::ceil(font.MeasureLine(std::u16string(full, i + 1)).width)));
  EXPECT_LT(widths[0], widths[1]);
  EXPECT_LT(widths[1], widths[2]);
  EXPECT_EQ(BGLMeasureTextPrefixes(nullptr, 16, 0, widths), 0);
  EXPECT_EQ(BGLMeasureTextPrefixes(text.data(), 16, 0, nullptr), 0);

  unsigned short scaled[3], twice[3];
  ASSERT_EQ(BGLMeasureTextScaled(text.data(), 12, 1, scaled, 2.0f), 1);
  ASSERT_EQ(BGLMeasureTextPrefixes(text.data(), 24, 1, twice), 1);
  // Scale 2 measures at size 12 * 2 = 24 and divides back by 2, dropping the fraction: 35 would
  // become 17.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scaled[i], twice[i] / 2) << i;
  unsigned short zero[3] = {9, 9, 9};
  // Scale 0 counts as success and gives widths of 0 rather than a division by zero.
  ASSERT_EQ(BGLMeasureTextScaled(text.data(), 12, 0, zero, 0.0f), 1);
  EXPECT_EQ(zero[0], 0);
}

TEST(TextMeasure, StyledTextUnpacksTheStyle) {
  auto text = Units16(u"Exit 出口");
  BGLTextStyle style{};
  // Size in the low byte, style from bit 8 and halo width from bit 16, matching the 18, 1 and 3 of
  // the direct call below.
  style.packed = 18u | (1u << 8) | (3u << 16);
  style.textColor = 0xFF112233u;
  style.backgroundColor = 0;
  style.haloColor = 0xFFFFFFFFu;
  int textSize[2] = {-1, -1}, textureSize[2] = {-1, -1};
  unsigned char* styled = BGLRenderStyledText(text.data(), &style, textSize, textureSize);
  ASSERT_NE(styled, nullptr);
  int tw, th, w, h;
  unsigned char* direct =
      BGLCreateTextBitmap(text.data(), 18, 1, &tw, &th, &w, &h, 0xFF112233u, 0xFFFFFFFFu, 0, 3);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(textSize[0], tw);
  EXPECT_EQ(textSize[1], th);
  EXPECT_EQ(textureSize[0], w);
  EXPECT_EQ(textureSize[1], h);
  EXPECT_EQ(0, std::memcmp(styled, direct, static_cast<size_t>(w) * h * 4));
  CVMem::Deallocate(styled);
  CVMem::Deallocate(direct);

  auto none = Units16(u"");
  // A marker that must survive, since empty text leaves the sizes unwritten.
  textSize[0] = -7;
  EXPECT_EQ(BGLRenderStyledText(none.data(), &style, textSize, textureSize), nullptr);
  EXPECT_EQ(textSize[0], -7);
}

TEST(TextBitmap, WorkerThreadsRenderTheSameBitmaps) {
  // Labels are rasterised on worker threads; fonts are shared between them.
  const std::u16string texts[] = {u"北京 Beijing", u"Main St\\Exit 3", u"上海"};
  std::vector<std::vector<unsigned char>> reference;
  for (const auto& t : texts) {
    Label l(t, 18, 1, 0xFF202020u, 0xFFFFFFFFu, 0, 2);
    // Copied because the label frees its bitmap at the end of each pass.
    reference.emplace_back(l.bits, l.bits + static_cast<size_t>(l.w) * l.h * 4);
  }
  // One counter per worker, so the threads write to separate elements and need no lock.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int round = 0; round < 5; ++round)
        for (size_t k = 0; k < reference.size(); ++k) {
          Label l(texts[k], 18, 1, 0xFF202020u, 0xFFFFFFFFu, 0, 2);
          const size_t n = static_cast<size_t>(l.w) * l.h * 4;
          // The order matters: the bitmap must exist and the sizes must agree before memcmp reads
          // n bytes from both.
          if (!l.bits || n != reference[k].size() || std::memcmp(l.bits, reference[k].data(), n) != 0)
            ++mismatches[w];
          // One value is written per unit, and the longest of the texts has 14.
          unsigned short widths[16];
          auto text = Units16(texts[k]);
          BGLMeasureTextPrefixes(text.data(), 18, 0, widths);
        }
    });
  // The counters may be read only after all workers have ended.
  for (auto& t : workers) t.join();
  for (int w = 0; w < 4; ++w) EXPECT_EQ(mismatches[w], 0) << "worker " << w;
}

}  // namespace
