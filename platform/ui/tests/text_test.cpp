#include "platform/ui/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "platform/foundation/data_detector.h"
#include "platform/graphics/text.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/graphics_context.h"

namespace plat::ui {
namespace {

const std::string kMixed =
    "今天下午三点在 Main Street 的咖啡馆见面，记得带上 the quarterly report 和签好的合同。Thanks!";

TextContainer Width(double w) {
  TextContainer c;
  c.width = w;
  return c;
}

TEST(TextTest, EmptyTextMeasuresZero) {
  const Font f = Font::SystemFont(16);
  EXPECT_EQ(BoundingRectWithSize("", {160, 8000}, 35, {.font = f}), Rect());
  EXPECT_EQ(BoundingRectWithSize("", {160, 8000}, 0, {.font = f}), Rect());
  EXPECT_EQ(SizeWithFont("", f), Size());
  EXPECT_EQ(SizeWithFont("", f, {160, 8000}, LineBreakMode::kTruncateTail), Size());
  TextLayout layout("", f, Width(160));
  EXPECT_EQ(layout.size(), Size());
  EXPECT_TRUE(layout.lines().empty());
  EXPECT_EQ(layout.CharacterIndexAtPoint({1, 1}, {160, 20}), kNotFound);
}

TEST(TextTest, FontMetricsScaleWithTheSize) {
  const Font f = Font::SystemFont(16), g = Font::SystemFont(32);
  EXPECT_GT(f.ascender(), 0);
  EXPECT_LT(f.descender(), 0);
  EXPECT_NEAR(f.lineHeight(), f.ascender() - f.descender() + f.leading(), 1e-9);
  EXPECT_NEAR(g.ascender(), 2 * f.ascender(), 1e-6);
  EXPECT_GT(f.capHeight(), 0);
  EXPECT_LT(f.capHeight(), f.ascender());
  EXPECT_TRUE(Font::BoldSystemFont(12).bold());
  EXPECT_EQ(Font::PreferredFont(TextStyle::kSubheadline).pointSize(), 15);
}

TEST(TextTest, OneLineIsOneLineHigh) {
  const Font f = Font::SystemFont(16);
  const Rect r = BoundingRectWithSize("Hello 你好", {500, 8000}, 35, {.font = f});
  EXPECT_EQ(r.origin, (Point{0, 0}));
  EXPECT_NEAR(r.height(), f.lineHeight(), 0.01);
  // Without line-fragment origin the rectangle starts at the baseline.
  const Rect b = BoundingRectWithSize("Hello 你好", {500, 8000}, 0, {.font = f});
  EXPECT_NEAR(b.y(), -f.ascender(), 0.01);
  EXPECT_NEAR(b.width(), r.width(), 1e-9);
  // A CJK character is one em wide in the system face.
  EXPECT_NEAR(SizeWithFont("你好世界", f).width, 64, 0.01);
}

TEST(TextTest, ChineseAndLatinComeFromOneFace) {
  TextLayout layout(kMixed, Font::SystemFont(16), Width(160));
  ASSERT_FALSE(layout.lines().empty());
  EXPECT_EQ(layout.families(), std::vector<std::string>{Font::SystemFont(16).familyName()});
  EXPECT_EQ(Font().familyName(), graphics::SystemFontFamily());
}

TEST(TextTest, WrappingCoversTheTextLineByLineWithinTheWidth) {
  const Font f = Font::SystemFont(16);
  TextLayout layout(kMixed, f, Width(160));
  const auto& lines = layout.lines();
  ASSERT_GE(lines.size(), 3u);
  size_t next = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].range.location, next) << "line " << i;
    next = lines[i].range.End();
    EXPECT_LE(lines[i].width, 160 + 1e-9);
    EXPECT_NEAR(lines[i].origin.y, f.ascender() + i * f.lineHeight(), 0.01);
  }
  EXPECT_EQ(next, Utf16Length(kMixed));
  EXPECT_NEAR(layout.size().height, lines.size() * f.lineHeight(), 0.01);
  EXPECT_FALSE(layout.truncated());
  const Rect r = BoundingRectWithSize(kMixed, {160, 8000}, 35, {.font = f});
  EXPECT_EQ(r.size, layout.size());
}

TEST(TextTest, WordWrapKeepsWordsCharacterWrapDoesNot) {
  const Font f = Font::SystemFont(16);
  const double w = SizeWithFont("hello wor", f).width + 0.5;
  TextContainer words = Width(w), chars = Width(w);
  chars.lineBreakMode = LineBreakMode::kCharWrap;
  TextLayout a("hello world", f, words), b("hello world", f, chars);
  ASSERT_EQ(a.lines().size(), 2u);
  EXPECT_EQ(a.lines()[0].range, (TextRange{0, 6}));  // "hello " then "world"
  ASSERT_EQ(b.lines().size(), 2u);
  EXPECT_EQ(b.lines()[0].range, (TextRange{0, 9}));  // "hello wor" then "ld"
  // A word longer than the width is broken inside under word wrap too.
  TextLayout c("abcdefghijklmnopqrstuvwxyz", f, Width(40));
  EXPECT_GT(c.lines().size(), 1u);
  for (const TextLine& l : c.lines()) EXPECT_LE(l.width, 40 + 1e-9);
}

TEST(TextTest, TruncationKeepsTheLinesThatFit) {
  const Font f = Font::SystemFont(16);
  const double twoLines = 2 * f.lineHeight() + 5;
  // Options 35 cut at the height limit; without 32 the height is all lines.
  const Rect cut = BoundingRectWithSize(kMixed, {160, twoLines}, 35, {.font = f});
  const Rect all = BoundingRectWithSize(kMixed, {160, twoLines}, 3, {.font = f});
  EXPECT_NEAR(cut.height(), 2 * f.lineHeight(), 0.01);
  EXPECT_GT(all.height(), cut.height());
  EXPECT_LE(cut.width(), 160);

  TextContainer c = Width(160);
  c.maximumNumberOfLines = 3;
  c.lineBreakMode = LineBreakMode::kTruncateTail;
  TextLayout three(kMixed, f, c);
  ASSERT_EQ(three.lines().size(), 3u);
  EXPECT_TRUE(three.truncated());
  EXPECT_EQ(three.lines()[2].range.End(), Utf16Length(kMixed));  // the last line stands for the rest
  EXPECT_LE(three.lines()[2].width, 160 + 1e-9);

  // One line truncated at its tail fits the width.
  const Size one = SizeWithFont(kMixed, f, {100, f.lineHeight()}, LineBreakMode::kTruncateTail);
  EXPECT_LE(one.width, 100);
  EXPECT_NEAR(one.height, f.lineHeight(), 0.01);
  // A text that fits is not truncated.
  TextContainer roomy = Width(1000);
  roomy.lineBreakMode = LineBreakMode::kTruncateTail;
  EXPECT_FALSE(TextLayout("short", f, roomy).truncated());
  // Clip cuts lines without an ellipsis.
  TextContainer clip = Width(160);
  clip.maximumNumberOfLines = 1;
  clip.lineBreakMode = LineBreakMode::kClip;
  TextLayout clipped(kMixed, f, clip);
  ASSERT_EQ(clipped.lines().size(), 1u);
  EXPECT_LT(clipped.lines()[0].range.End(), Utf16Length(kMixed));
}

TEST(TextTest, AMeasuredSizeHoldsTheSameTextDrawn) {
  const std::string texts[] = {kMixed, "一二三四五六七八九十一二三四五六七八九十", "A reasonably long English sentence, for wrapping.",
                               "混合 mixed 文字 text 再来 again 一次 once", "x"};
  for (double width : {160.0, 97.5, 200.0}) {
    for (const std::string& t : texts) {
      const Font f = Font::SystemFont(16);
      const Rect r = BoundingRectWithSize(t, {width, 8000}, 35, {.font = f});
      // Laid out again in exactly that size, and in its whole points.
      for (Size s : {r.size, Size{std::ceil(r.width()), std::ceil(r.height())}}) {
        TextContainer c;
        c.width = s.width;
        c.height = s.height;
        c.truncatesLastVisibleLine = true;
        TextLayout again(t, f, c);
        EXPECT_FALSE(again.truncated()) << t << " in " << s.width << " x " << s.height;
        EXPECT_EQ(again.lines().back().range.End(), Utf16Length(t));
        EXPECT_LE(again.size().width, s.width);
        EXPECT_LE(again.size().height, s.height + 1e-9);
      }
    }
  }
}

// The label hit test's cases: the index under a point, nothing above the
// first line, right of a line's end or below the last line.
TEST(TextTest, CharacterIndexAtPoint) {
  const Font f = Font::SystemFont(20);
  TextLayout layout("你好世界 ok", f, Width(60));  // "你好世" then "界 ok"
  ASSERT_EQ(layout.lines().size(), 2u);
  const TextLine& first = layout.lines()[0];
  EXPECT_EQ(first.range, (TextRange{0, 3}));
  const Size frame{60, layout.size().height};
  struct Case {
    Point p;
    size_t index;
  };
  const double y1 = first.origin.y - 5, y2 = layout.lines()[1].origin.y - 5;
  const Case cases[] = {
      {{2, y1}, 0},           // left part of the first character
      {{15, y1}, 1},          // its right half: the caret after it
      {{45, y1}, 2},          // the third character, left half
      {{2, y2}, 3},           // the second line starts at index 3
      {{59, y2}, kNotFound},  // beyond the second line's end
      {{2, -10}, kNotFound},  // above the first line
      {{2, frame.height + 10}, kNotFound},  // below the last line
  };
  for (const Case& c : cases)
    EXPECT_EQ(layout.CharacterIndexAtPoint(c.p, frame), c.index) << c.p.x << ", " << c.p.y;
  EXPECT_EQ(layout.IndexForPosition(0, 0), 0u);
  EXPECT_EQ(layout.IndexForPosition(0, 1000), 3u);  // clamped to the line's end
  EXPECT_EQ(layout.IndexForPosition(5, 0), kNotFound);
}

TEST(TextTest, AttributedRunsSetFontColourAndUnderline) {
  AttributedString s("red blue");
  s.SetAttributes({0, 3}, {.foregroundColor = Color::Red()});
  s.AddAttributes({4, 4}, {.foregroundColor = Color::Blue(), .underlineStyle = kUnderlineSingle,
                           .underlineColor = Color::Green()});
  s.AddAttributes({4, 2}, {.font = Font::BoldSystemFont(20)});
  TextRange eff;
  EXPECT_EQ(s.AttributesAt(5, &eff).underlineStyle, kUnderlineSingle);
  EXPECT_EQ(eff, (TextRange{4, 2}));
  EXPECT_EQ(s.Runs().size(), 4u);  // red, plain blank, bold blue, blue
  EXPECT_EQ(s.Substring({5, 3}).AttributesAt(0).font, Font::BoldSystemFont(20));

  const Font f = Font::SystemFont(20);
  TextLayout layout(s, f, TextContainer{});
  auto b = Bitmap::ForPoints({layout.size().width + 2, layout.size().height + 2}, 1);
  ASSERT_TRUE(b);
  {
    GraphicsContext ctx(*b);
    layout.Draw(ctx, {0, 0});
  }
  // Count pure-ish pixels of each colour: glyph ink and the underline.
  int red = 0, blue = 0, green = 0;
  for (int y = 0; y < b->pixelHeight(); ++y)
    for (int x = 0; x < b->pixelWidth(); ++x) {
      const auto p = b->Pixel(x, y);
      if (p[3] < 100) continue;
      red += p[0] > 200 && p[1] < 60 && p[2] < 60;
      blue += p[2] > 200 && p[0] < 60 && p[1] < 60;
      green += p[1] > 200 && p[0] < 60 && p[2] < 60 && y > layout.lines()[0].origin.y;
    }
  EXPECT_GT(red, 20);
  EXPECT_GT(blue, 20);
  EXPECT_GT(green, 10);  // the underline, below the baseline, in its own colour
  // The red run's ink stays left of the blue run's.
  const double redEnd = SizeWithFont("red ", f).width;
  for (int y = 0; y < b->pixelHeight(); ++y)
    for (int x = static_cast<int>(redEnd) + 2; x < b->pixelWidth(); ++x) {
      const auto p = b->Pixel(x, y);
      EXPECT_FALSE(p[3] > 200 && p[0] > 200 && p[1] < 60 && p[2] < 60) << x << ", " << y;
    }
}

// Ranges set apart from every run are kept as they are; one over several
// cuts them all, and the length stays that of the text whatever is set.
TEST(TextTest, SeparateRangesStayAndAnOverlappingOneCutsThem) {
  AttributedString s("ab😀cdefgh");  // 10 UTF-16 units
  ASSERT_EQ(s.length(), 10u);
  s.SetAttributes({8, 2}, {.foregroundColor = Color::Red()});
  s.SetAttributes({0, 2}, {.foregroundColor = Color::Red()});
  s.SetAttributes({4, 2}, {.foregroundColor = Color::Red()});
  const bool red[10] = {true, true, false, false, true, true, false, false, true, true};
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(s.AttributesAt(i).foregroundColor == Color::Red(), red[i]) << i;
  EXPECT_EQ(s.Runs().size(), 5u);
  s.SetAttributes({1, 8}, {.foregroundColor = Color::Blue()});
  for (size_t i = 0; i < 10; ++i) {
    const auto want = i == 0 || i == 9 ? Color::Red() : Color::Blue();
    EXPECT_EQ(s.AttributesAt(i).foregroundColor, want) << i;
  }
  EXPECT_EQ(s.Runs().size(), 3u);
  EXPECT_EQ(s.length(), 10u);
  EXPECT_EQ(s.Substring({2, 2}).length(), 2u);
  EXPECT_EQ(AttributedString().length(), 0u);
  // Set past the end, clamped to the text.
  s.SetAttributes({9, 50}, {.foregroundColor = Color::Green()});
  EXPECT_EQ(s.AttributesAt(9).foregroundColor, Color::Green());
  EXPECT_EQ(s.Runs().back().range, (TextRange{9, 1}));
}

// Ranges set as a label sets found links: in text order, some touching,
// on plain or coloured text, now and then one set back over earlier ones.
// The runs are the plain stretches and the ranges in order, equal
// neighbours merged, as a walk over every unit of the text gives them.
TEST(TextTest, GeneratedRangesGiveTheRunsOfAWalkOverTheText) {
  const TextAttributes kinds[] = {{.foregroundColor = Color::Red()},
                                  {.foregroundColor = Color::Blue(), .underlineStyle = kUnderlineSingle},
                                  {.font = Font::SystemFont(12)},
                                  {}};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const size_t n = rng() % 400;
    const TextAttributes base = seed % 3 == 0 ? kinds[0] : TextAttributes{};
    AttributedString s(std::string(n, 'a'), base);
    std::vector<TextAttributes> at(n, base);  // each unit's attributes, set the simple way
    for (size_t pos = rng() % 4; pos < n + 3; pos += rng() % 6) {
      const TextRange r = rng() % 10 == 0 ? TextRange{rng() % (n + 1), rng() % 30} : TextRange{pos, rng() % 8};
      const TextAttributes& a = kinds[rng() % 4];
      s.SetAttributes(r, a);
      for (size_t i = r.location; i < std::min(n, r.End()); ++i) at[i] = a;
      pos = std::max(pos, r.End());
    }
    std::vector<AttributedString::Run> want;
    for (size_t i = 0; i < n; ++i) {
      if (!want.empty() && want.back().attributes == at[i]) ++want.back().range.length;
      else want.push_back({{i, 1}, at[i]});
    }
    const auto runs = s.Runs();
    ASSERT_EQ(runs.size(), want.size()) << "seed " << seed;
    for (size_t k = 0; k < runs.size(); ++k) {
      EXPECT_EQ(runs[k].range, want[k].range) << "seed " << seed << " run " << k;
      EXPECT_TRUE(runs[k].attributes == want[k].attributes) << "seed " << seed << " run " << k;
    }
  }
  // Attributes on an empty text make no run.
  EXPECT_TRUE(AttributedString("", kinds[0]).Runs().empty());
}

TEST(TextTest, Utf16IndicesCountSurrogatePairsTwice) {
  const std::string s = "a😀中";
  EXPECT_EQ(Utf16Length(s), 4u);
  EXPECT_EQ(Utf8OffsetOfUtf16(s, 1), 1u);
  EXPECT_EQ(Utf8OffsetOfUtf16(s, 3), 5u);
  EXPECT_EQ(Utf16IndexOfUtf8(s, 5), 3u);
  EXPECT_EQ(Utf16Substring(s, {3, 1}), "中");
  EXPECT_EQ(Utf16Substring(s, {3, 100}), "中");
  EXPECT_EQ(Utf16Length("\xff\xfe"), 2u);  // invalid bytes count one each
}

// Text and the data detector count bad UTF-8 alike: a sequence that is no
// character (a surrogate, an overlong form, a value above U+10FFFF) is one
// unit per byte, so a link found after it lies inside the text.
TEST(TextTest, BadUtf8CountsAsTheDataDetectorCountsIt) {
  const auto detector = foundation::DataDetector::Create(foundation::kTextCheckingTypeLink |
                                                         foundation::kTextCheckingTypePhoneNumber);
  ASSERT_NE(detector, nullptr);
  const struct {
    std::string bad;
    size_t units;
  } kCases[] = {
      {"\xed\xa0\x80", 3},      // the surrogate U+D800
      {"\xc0\xaf", 2},          // "/" in two bytes
      {"\xe0\x80\xaf", 3},      // "/" in three bytes
      {"\xf0\x80\x80\xaf", 4},  // "/" in four bytes
      {"\xf4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 4},
      {"\xe4\xbd ", 3},         // a cut sequence
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.bad));
    const std::string text = c.bad + " www.a.cn";
    EXPECT_EQ(Utf16Length(text), c.units + 9);
    const auto found = detector->MatchesInString(text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].location, c.units + 1);
    EXPECT_EQ(Utf16Substring(text, {found[0].location, found[0].length}), "www.a.cn");
  }
  // A text a fuzzer found: every found item lies within the text.
  const std::string found = "ftp://a.cn javascript:alert\xfe a.cn/\xc3 \xe4\xbd 13800138000 \xed\xa0\x80(1) \xff\xff HTTP://B.CN";
  const auto items = detector->MatchesInString(found);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Utf16Substring(found, {items[2].location, items[2].length}), "HTTP://B.CN");
  EXPECT_EQ(items[2].location + items[2].length, Utf16Length(found));
}

TEST(TextTest, MeasuringOnOtherThreadsGivesTheSameSizes) {
  const Size here = TextLayout(kMixed, Font::SystemFont(16), Width(160)).size();
  std::vector<Size> there(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&there, i] {
      for (int k = 0; k < 20; ++k) there[i] = TextLayout(kMixed, Font::SystemFont(16), Width(160)).size();
    });
  for (auto& t : threads) t.join();
  for (const Size& s : there) EXPECT_EQ(s, here);
}

TEST(TextTest, FittingAFontToAWidthShrinksDownToTheMinimum) {
  const Font f = Font::SystemFont(20);
  const double full = SizeWithFont("Shrinking text", f).width;
  EXPECT_EQ(FontSizeToFitWidth("Shrinking text", f, full + 1, 8), 20);
  const double half = FontSizeToFitWidth("Shrinking text", f, full / 2, 8);
  EXPECT_NEAR(half, 10, 0.3);
  EXPECT_LE(SizeWithFont("Shrinking text", f.WithSize(half)).width, full / 2);
  EXPECT_EQ(FontSizeToFitWidth("Shrinking text", f, 5, 8), 8);

  auto b = Bitmap::ForPoints({200, 40}, 1);
  GraphicsContext ctx(*b);
  double actual = 0;
  DrawTextAtPointForWidth(ctx, "Shrinking text", {0, 0}, full / 2, f, 8, &actual, LineBreakMode::kWordWrap,
                          BaselineAdjustment::kAlignCenters, Color::Black());
  EXPECT_NEAR(actual, half, 1e-9);
}

}  // namespace
}  // namespace plat::ui
