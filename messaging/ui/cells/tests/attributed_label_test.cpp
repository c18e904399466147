/*
 * Checks the label from detection to touch: a text is set, the items found in it are read back,
 * their attributes are compared, and taps injected into a real window are followed to the
 * delegate. The fixture holds one label and a recorder that turns each call into a string, so a
 * whole outcome compares as a list. Touch points aren't hard-coded where a character matters:
 * PointOf() lays the same text out again and searches for the character, so it needs an attributed
 * text to exist. Item positions are UTF-16 indexes throughout.
 */
#include "messaging/ui/cells/attributed_label.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messaging/ui/cells/tests/cell_host.h"
#include "platform/settings/settings.h"
#include "platform/ui/text.h"

namespace {

using namespace celltest;
using plat::ui::Color;
using plat::ui::TextAttributes;

struct LabelRecorder : TLAttributedLabelDelegate {
  // A method put in missing is reported as absent, which lets a test play a delegate that
  // implements only part of the interface.
  bool respondsTo(TLAttributedLabelDelegateMethod m) const override { return !missing.count(m); }
  void attributedLabelDidSelectLinkWithURL(TLAttributedLabel&, const std::string& url) override {
    calls.push_back("url " + url);
  }
  void attributedLabelDidSelectLinkWithPhoneNumber(TLAttributedLabel&, const std::string& n) override {
    calls.push_back("phone " + n);
  }
  void attributedLabelDidTapLabel(TLAttributedLabel&, const std::string& text) override {
    calls.push_back("label " + text);
  }
  std::set<TLAttributedLabelDelegateMethod> missing;
  std::vector<std::string> calls;
};

// Counts its questions, so a test can tell when the label rebuilds and not only what it shows.
// Each kind of answer has its own colour: magenta for type 32, cyan for other types, orange for
// highlighted.
struct CountingSource : TLAttributedDataSource {
  std::optional<TextAttributes> attributeDictionaryForTextType(uint64_t type) override {
    ++normal;
    TextAttributes a;
    a.foregroundColor = type == 32 ? Color::Magenta() : Color::Cyan();
    return a;
  }
  std::optional<TextAttributes> highlightedAttributeDictionaryForTextType(uint64_t) override {
    ++highlighted;
    TextAttributes a;
    a.foregroundColor = Color::Orange();
    return a;
  }
  int normal = 0, highlighted = 0;
};

class LabelTest : public ::testing::Test {
 protected:
  LabelTest() {
    label = TLAttributedLabel::Create(Rect(10, 100, 280, 160));
    label->SetFont(plat::ui::Font::SystemFont(16));
    label->SetNumberOfLines(0);
    label->SetLineBreakMode(plat::ui::LineBreakMode::kWordWrap);
    label->SetUserInteractionEnabled(true);
    // The label must be in the window, because host.Tap() converts the point to window space and
    // injects the touch there.
    host.window->AddSubview(label);
    label->setDelegate(delegate);
  }

  // A point over the character at a UTF-16 index, found on a layout made as
  // the label makes its own.
  Point PointOf(size_t index) {
    const Rect tr = label->textRect();
    plat::ui::TextContainer c;
    c.width = tr.width();
    c.height = tr.height();
    c.lineBreakMode = label->lineBreakMode();
    // Text, font, size and break mode all come from the label; a difference in any of them could
    // wrap the lines elsewhere and give a point over another character.
    plat::ui::TextLayout layout(*label->attributedText(), label->font(), c);
    for (size_t i = 0; i < layout.lines().size(); ++i) {
      const auto& line = layout.lines()[i];
      if (!line.range.Contains(index)) continue;
      // Walks the line in half-point steps to the first x that maps to the index, then goes one
      // point further right, to be inside the character and not on its edge. The y is half the
      // ascent above the baseline.
      for (double x = 0.5; x < line.width; x += 0.5) {
        if (layout.IndexForPosition(i, x) == index) {
          return Point{tr.x() + line.origin.x + x + 1, tr.y() + line.origin.y - line.ascent / 2};
        }
      }
    }
    // This marks the test failed but doesn't stop it; the caller goes on with the point 0, 0.
    ADD_FAILURE() << "no point for index " << index;
    return Point{};
  }

  std::vector<std::string> TapAt(Point p) {
    // Clearing first means the result holds just the calls of this tap.
    delegate->calls.clear();
    host.Tap(*label, p);
    return delegate->calls;
  }

  CellHost host;
  std::shared_ptr<TLAttributedLabel> label;
  std::shared_ptr<LabelRecorder> delegate = std::make_shared<LabelRecorder>();
};

// The runs of a text as comparable lines.
std::vector<std::string> RunsOf(const std::optional<plat::ui::AttributedString>& s) {
  std::vector<std::string> out;
  if (!s) return out;
  for (const auto& run : s->Runs()) {
    const auto& a = run.attributes;
    // One run reads as location, length, underline style, whether a colour is set, and the break
    // mode or a dash: "0,8 u0 c0 p-" is eight plain units from 0. The colour's value isn't
    // compared.
    out.push_back(std::to_string(run.range.location) + "," + std::to_string(run.range.length) + " u" +
                  std::to_string(a.underlineStyle) + " c" + (a.foregroundColor ? "1" : "0") + " p" +
                  (a.paragraphStyle ? std::to_string(static_cast<int>(a.paragraphStyle->lineBreakMode)) : "-"));
  }
  return out;
}

std::string Items(TLAttributedLabel& l) {
  std::string out;
  for (const auto& r : l.attributedStrings()) {
    // Each item reads type@location,length, so "32@2,10" is a link of ten units starting at index
    // 2.
    out += (out.empty() ? "" : " | ") + std::to_string(r.resultType) + "@" + std::to_string(r.location) + "," +
           std::to_string(r.length);
  }
  return out;
}

TEST_F(LabelTest, DetectsByTypesAndKeepsTheLastFoundType) {
  struct Case {
    uint64_t types;
    std::string text, items;
    uint64_t current;
  };
  // Positions count UTF-16 units: the emoji takes two and the blank one, so the link after them
  // starts at 3. With both kinds present, the phone number is found last and current is 2048.
  // Dates, mail addresses and "abc.d" give no item and leave current at 0.
  const Case cases[] = {
      {0, "看 www.a.cn/x，好", "32@2,10", 32},
      {0, "😀 HTTPS://A.CN", "32@3,12", 32},
      {0, "电话13800138000", "2048@2,11", 2048},
      {0, "010-12345678", "2048@0,12", 2048},
      {0, "+86 138 0013 8000", "2048@0,17", 2048},
      {0, "看 www.a.cn/x 或 13800138000", "32@2,10 | 2048@15,11", 2048},
      {0, "2016-03-03 12:30", "", 0},
      {0, "a@b.cn", "", 0},
      {0, "abc.d", "", 0},
      {2048, "www.a.cn 13800138000", "2048@9,11", 2048},
      {32, "www.a.cn 13800138000", "32@0,8", 32},
      {1, "www.a.cn 13800138000", "", 0},
  };
  for (const auto& c : cases) {
    label->setTextCheckingTypes(c.types);
    label->setText("www.b.cn first");  // a found item before, cleared by the new text
    label->setText(c.text);
    EXPECT_EQ(Items(*label), c.items) << c.text;
    EXPECT_EQ(label->currentTextCheckingType(), c.current) << c.text;
    EXPECT_EQ(label->text(), c.text);
  }
  label->setTextCheckingTypes(0);
  // Setting 0 reads back as the two default types together, 32 + 2048.
  EXPECT_EQ(label->textCheckingTypes(), 2080u);
  // Types 1 show the text plain.
  label->setTextCheckingTypes(1);
  label->setText("www.a.cn");
  EXPECT_TRUE(label->attributedStrings().empty());
  EXPECT_EQ(RunsOf(label->attributedText()), (std::vector<std::string>{"0,8 u0 c0 p-"}));
}

TEST_F(LabelTest, AttributesComeFromTheDictionaryTheDataSourceOrTheDefaults) {
  label->setText("www.a.cn 13800138000");
  // Every call reads attributedText() afresh, so the first at() after a change is also what sets
  // off the pending rebuild.
  const auto at = [&](size_t i) { return label->attributedText()->AttributesAt(i); };
  // Defaults.
  EXPECT_EQ(at(0).foregroundColor, Color::Blue());
  EXPECT_EQ(at(0).underlineStyle, 1);
  EXPECT_EQ(at(0).underlineColor, Color::Blue());
  EXPECT_EQ(at(9).foregroundColor, Color::Blue());
  EXPECT_EQ(at(9).underlineColor, Color::Yellow());
  EXPECT_EQ(at(8).foregroundColor, std::nullopt);  // the blank between
  auto hl = label->highlightedAttributeDictionaryForTextType(32);
  EXPECT_EQ(hl->foregroundColor, Color::Green());
  EXPECT_EQ(hl->underlineColor, Color::Green());
  hl = label->highlightedAttributeDictionaryForTextType(2048);
  EXPECT_EQ(hl->foregroundColor, Color::Yellow());
  EXPECT_EQ(hl->underlineColor, Color::Yellow());
  EXPECT_EQ(label->attributeDictionaryForTextType(1), std::nullopt);
  // Below version 7 the highlighted attributes keep the underline style but have no underline
  // colour. The setting is cleared afterwards so that the remaining checks run on the default
  // version.
  plat::settings::Set("device.system_version", "6.1");
  EXPECT_EQ(label->highlightedAttributeDictionaryForTextType(32)->underlineColor, std::nullopt);
  EXPECT_EQ(label->highlightedAttributeDictionaryForTextType(32)->underlineStyle, 1);
  plat::settings::Set("device.system_version", nullptr);

  // Three changes mark the label; one rebuild at the next read applies them.
  auto source = std::make_shared<CountingSource>();
  label->setAttributeDictionary(TLAttributeDictionary{{2048, TextAttributes{.foregroundColor = Color::Red()}}});
  label->setHighlightedAttributeDictionary(std::nullopt);
  label->setAttributeDataSource(source);
  EXPECT_TRUE(label->needGenerateAttributed());
  // The setters only mark the label; the source hasn't been asked yet.
  EXPECT_EQ(source->normal + source->highlighted, 0);
  // The source would give magenta here, so no colour proves that a dictionary, once set, is used
  // alone, even for a type it lacks.
  EXPECT_EQ(at(0).foregroundColor, std::nullopt);  // the dictionary has no link entry
  EXPECT_EQ(at(9).foregroundColor, Color::Red());
  EXPECT_FALSE(label->needGenerateAttributed());
  label->setAttributeDictionary(std::nullopt);
  EXPECT_EQ(at(0).foregroundColor, Color::Magenta());
  EXPECT_EQ(at(9).foregroundColor, Color::Cyan());
  // Two items, one question each: the second at() reused the text built by the first, and the
  // earlier rebuild from the dictionary asked nothing.
  EXPECT_EQ(source->normal, 2);
  (void)label->text();
  EXPECT_EQ(source->normal, 2);  // nothing marked: no rebuild

  // Highlighting rebuilds the attributed text only, from the highlighted source.
  label->setTextHighlighted(true, PointOf(1));
  // Index 1 lies in the link at 0 to 7, so the whole link is highlighted. The phone number keeps
  // its normal colour, and the highlighted source is asked once.
  EXPECT_EQ(label->rangeOfTextHighlighted(), (plat::ui::TextRange{0, 8}));
  EXPECT_EQ(at(0).foregroundColor, Color::Orange());
  EXPECT_EQ(at(9).foregroundColor, Color::Cyan());
  EXPECT_EQ(source->highlighted, 1);
  label->setTextHighlighted(false, PointOf(1));
  EXPECT_EQ(label->rangeOfTextHighlighted(), (plat::ui::TextRange{0, 0}));
  EXPECT_EQ(at(0).foregroundColor, Color::Magenta());
}

TEST_F(LabelTest, TapsReportTheItemUnderTheFingerOrThePlainText) {
  const std::string text = "看 www.a.cn/x 或 13800138000";
  label->setText(text);
  EXPECT_EQ(TapAt(PointOf(4)), (std::vector<std::string>{"url http://www.a.cn/x"}));
  EXPECT_EQ(TapAt(PointOf(20)), (std::vector<std::string>{"phone 13800138000"}));
  EXPECT_EQ(TapAt(PointOf(0)), (std::vector<std::string>{"label " + text}));
  auto info = label->textInfoAtPoint(PointOf(4));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->textCheckingType, 32u);
  EXPECT_EQ(info->text, "www.a.cn/x");
  EXPECT_EQ(label->textRangeAtPoint(PointOf(20)), (plat::ui::TextRange{15, 11}));
  // Only the methods the delegate has are called.
  delegate->missing = {TLAttributedLabelDelegateMethod::didSelectLinkWithURL};
  // Without the link method nothing is reported at all: the tap doesn't fall back to the plain
  // label call.
  EXPECT_TRUE(TapAt(PointOf(4)).empty());
  delegate->missing.clear();
  label->setDelegate({});
  EXPECT_TRUE(TapAt(PointOf(4)).empty());
}

TEST_F(LabelTest, PointsOffTheTextAreTapsOnTheLabel) {
  const std::string text = "www.a.cn\n\nwww.b.cn and a long second line";
  label->setText(text);
  const Rect tr = label->textRect();
  // The text must start more than 5 points down, or the tap 3 points above it would miss the
  // label; the test stops here if it doesn't.
  ASSERT_GT(tr.y(), 5);  // centred in a taller label
  // Index 2 is in the first link and 12 in the second, which starts at 10 after two line breaks;
  // midway between their heights lies the empty line.
  const Point link = PointOf(2), emptyLine{link.x, (PointOf(2).y + PointOf(12).y) / 2};
  const std::vector<std::string> plain{"label " + text};
  EXPECT_EQ(TapAt(Point{link.x, tr.y() - 3}), plain);                 // above the first line
  EXPECT_EQ(TapAt(emptyLine), plain);                                  // between lines
  EXPECT_EQ(TapAt(Point{tr.x() + tr.width() - 2, link.y}), plain);     // right of the short first line
  // An x left of the label has no character, which is reported as kNotFound and not as the nearest
  // index.
  EXPECT_EQ(label->characterIndexAtPoint(Point{-1, link.y}), plat::ui::kNotFound);
  EXPECT_EQ(TapAt(PointOf(12)), (std::vector<std::string>{"url http://www.b.cn"}));
}

TEST_F(LabelTest, HitTestingWrapsTruncatedTextInItsCopyOnly) {
  label->SetLineBreakMode(plat::ui::LineBreakMode::kTruncateTail);
  const std::string text = "plain words that wrap onto the next line before www.a.cn";
  label->setText(text);
  // The runs include the break mode of the paragraph style, so a wrapping style written into the
  // shown text during hit testing would appear in the comparison at the end.
  const auto before = RunsOf(label->attributedText());
  const size_t index = text.size() - 3;
  EXPECT_EQ(label->characterIndexAtPoint(PointOf(index)), index);
  EXPECT_EQ(label->linkAtPoint(PointOf(index))->url, "http://www.a.cn");
  EXPECT_EQ(label->lineBreakMode(), plat::ui::LineBreakMode::kTruncateTail);
  EXPECT_EQ(RunsOf(label->attributedText()), before);
}

// Generated texts of a few links between plain words, in both break modes:
// the character under each link's point is that character and the item
// there is the link the text was made with; the shown runs stay.
TEST_F(LabelTest, HitTestingFindsEachGeneratedLink) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    // Each seed fixes its text, so a failure can be repeated from the seed printed with it. Odd
    // seeds truncate the tail, even ones wrap by words.
    std::mt19937 rng(seed);
    label->SetLineBreakMode(seed % 2 ? plat::ui::LineBreakMode::kTruncateTail : plat::ui::LineBreakMode::kWordWrap);
    std::string text;
    std::vector<std::pair<size_t, std::string>> links;
    // Makes two to five links, each after a word of one to three letters.
    for (unsigned k = 2 + rng() % 4; k > 0; --k) {
      text += std::string(1 + rng() % 3, 'x') + " ";
      const std::string link = "h" + std::to_string(rng() % 1000) + ".cn";
      // The byte size serves as the UTF-16 index because the generated text is all ASCII.
      links.emplace_back(text.size(), link);
      text += link + " ";
    }
    label->setText(text);
    const auto before = RunsOf(label->attributedText());
    for (const auto& [at, link] : links) {
      // One unit in from the start is surely inside the link, as the shortest, such as h0.cn, has
      // five.
      const size_t index = at + 1;
      EXPECT_EQ(label->characterIndexAtPoint(PointOf(index)), index) << "seed " << seed;
      const auto info = label->textInfoAtPoint(PointOf(index));
      ASSERT_TRUE(info) << "seed " << seed << " " << link;
      EXPECT_EQ(info->text, link) << "seed " << seed;
    }
    EXPECT_EQ(RunsOf(label->attributedText()), before) << "seed " << seed;
  }
}

TEST_F(LabelTest, DetectionOffFindsNothing) {
  label->setText("www.a.cn 13800138000", false);
  EXPECT_FALSE(label->dataDetectorEnabled());
  EXPECT_EQ(label->text(), "www.a.cn 13800138000");
  // With detection off there is no attributed text, so PointOf() can't be used here and the points
  // below are written out.
  EXPECT_FALSE(label->attributedText().has_value());
  EXPECT_TRUE(label->attributedStrings().empty());
  EXPECT_FALSE(label->textInfoAtPoint(Point{20, 80}));
  EXPECT_EQ(label->textRangeAtPoint(Point{20, 80}), (plat::ui::TextRange{0, 0}));
  EXPECT_EQ(label->tapGestureRecognizer(), nullptr);
}

TEST_F(LabelTest, ManyTextsLeaveOneRecognizerOfItsOwn) {
  for (int i = 0; i < 20; ++i) label->setText("text " + std::to_string(i) + " www.a.cn");
  // Each setText() must reuse or replace the recogniser; if they piled up, one tap could be
  // reported many times.
  ASSERT_EQ(label->gestureRecognizers().size(), 1u);
  EXPECT_EQ(label->gestureRecognizers()[0], label->tapGestureRecognizer());
  EXPECT_EQ(TapAt(PointOf(10)), (std::vector<std::string>{"url http://www.a.cn"}));
}

}  // namespace
