/*
 * Runs the detector over short texts and compares a one-line description of its matches with the
 * expected one. Detect creates a detector for the wanted types and Describe prints what it found,
 * in order, with start, length and address or number. Positions count UTF-16 units, not bytes.
 * Long and generated texts then check that the scan copes with size and with mixed input.
 */
#include "platform/foundation/data_detector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using plat::foundation::DataDetector;
using plat::foundation::TextCheckingResult;

// Type bits, combined with | when asking for several; a result carries one of them in resultType.
constexpr uint64_t kLink = 32, kNumber = 2048;

// Matches are joined with " | ", and no matches give an empty text. A result that is not a link is
// printed as a number.
std::string Describe(const std::vector<TextCheckingResult>& rs) {
  std::string out;
  for (const auto& r : rs) {
    if (!out.empty()) out += " | ";
    out += (r.resultType == kLink ? "link " : "number ") + std::to_string(r.location) + "," +
           std::to_string(r.length) + " " + (r.resultType == kLink ? r.url : r.phoneNumber);
  }
  return out;
}

// A refused detector gives "<refused>", so it cannot pass for a text without matches.
std::string Detect(const std::string& text, uint64_t types = kLink | kNumber) {
  auto d = DataDetector::Create(types);
  return d ? Describe(d->MatchesInString(text)) : "<refused>";
}

TEST(DataDetector, FindsLinksAndNumbersInTextOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"看 www.a.cn/x，好", "link 2,10 http://www.a.cn/x"},
      {"😀 HTTPS://A.CN", "link 3,12 HTTPS://A.CN"},
      {"see http://a.cn/p?q=1&r=(2).", "link 4,23 http://a.cn/p?q=1&r=(2)"},
      {"(a.cn/x)", "link 1,6 http://a.cn/x"},
      {"go to example.com, then", "link 6,11 http://example.com"},
      {"https://a.cn/路", "link 0,13 https://a.cn/"},
      {"电话13800138000", "number 2,11 13800138000"},
      {"010-12345678", "number 0,12 010-12345678"},
      {"+86 138 0013 8000", "number 0,17 +86 138 0013 8000"},
      {"(0755) 8765 4321", "number 0,16 (0755) 8765 4321"},
      {"call 400-123-4567 now", "number 5,12 400-123-4567"},
      {"买 2 13800138000", "number 4,11 13800138000"},
      {"看 www.a.cn/x 或 13800138000", "link 2,10 http://www.a.cn/x | number 15,11 13800138000"},
      {"Tel:13800138000", "number 4,11 13800138000"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Detect(text), want) << text;
}

TEST(DataDetector, LeavesDatesTimesWordsAndAddressesAlone) {
  // Near misses: dates and times, mail addresses, digits joined to letters, and digit runs too
  // short (5) or too long (18) for a number.
  const char* none[] = {
      "2016-03-03 12:30", "a@b.cn", "abc.d", "x.y@mail.cn", "abc13800138000", "13800138000abc",
      "12345", "3.14159265358", "ftp://a.cn", "http://", "2016/03/03", "v1.2.3", "138001380001234567",
      "a..cn", "http://a.cn/13800138000x"};
  for (const char* text : none) {
    const std::string got = Detect(text);
    // These two may still yield a link, so they are checked for what must not appear instead of
    // for an empty result.
    if (std::string(text) == "ftp://a.cn" || std::string(text) == "http://a.cn/13800138000x") {
      // Other schemes are not addresses; a number inside an address is the address's.
      EXPECT_EQ(got.find("number"), std::string::npos) << text;
      EXPECT_EQ(got.find("ftp"), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(got, "") << text;
  }
}

TEST(DataDetector, TypesOptionsAndRefusal) {
  std::string error;
  EXPECT_EQ(DataDetector::Create(64, 0, &error), nullptr);
  EXPECT_NE(error.find("64"), std::string::npos);
  EXPECT_EQ(DataDetector::Create(0), nullptr);
  // One supported bit is enough for creation, and the unsupported 64 is still reported back by
  // checkingTypes.
  auto d = DataDetector::Create(kNumber | 64, 64);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->options(), 64u);
  EXPECT_EQ(d->checkingTypes(), kNumber | 64);
  EXPECT_EQ(Detect("www.a.cn 13800138000", kNumber), "number 9,11 13800138000");
  EXPECT_EQ(Detect("www.a.cn 13800138000", kLink), "link 0,8 http://www.a.cn");
  // Digits inside an address belong to it even when links were not asked for, so no number comes
  // out.
  EXPECT_EQ(Detect("www.a.cn/13800138000", kNumber), "");
}

TEST(DataDetector, BadUtf8ReadsAsReplacementCharacters) {
  // Two malformed bytes count one unit each, so the link starts at 3.
  EXPECT_EQ(Detect("\xff\xfe a.cn/\xc3"), "link 3,5 http://a.cn/");
  // A three-byte character cut off after two bytes also counts one unit per byte, so with the
  // blank the number starts at 3.
  EXPECT_EQ(Detect("\xe4\xbd 13800138000"), "number 3,11 13800138000");
}

TEST(DataDetector, LongRunsStayLinear) {
  // Each would recurse or backtrack in a regular expression.
  const std::string letters(100000, 'a'), dots = std::string(50000, 'a') + std::string(50000, '.');
  std::string groups, closed;
  for (int i = 0; i < 20000; ++i) groups += "12 ";
  // Every "a" starts a word inside one long run of address characters.
  for (int i = 0; i < 50000; ++i) closed += "a)";
  EXPECT_EQ(Detect(letters), "");
  EXPECT_EQ(Detect(closed), "");
  EXPECT_EQ(Detect(dots), "");
  EXPECT_EQ(Detect(groups), "");
  // The link must cover all 12 + 100000 units; a cap on the length would fail here.
  const std::string longLink = "http://a.cn/" + std::string(100000, 'x');
  auto d = DataDetector::Create(kLink);
  auto rs = d->MatchesInString(longLink);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].length, longLink.size());
}

// The seeds are fixed, so a failure can be repeated from the seed in its message. The texts are
// pure ASCII, which makes text.size() equal to the UTF-16 position the detector reports.
TEST(DataDetector, GeneratedTextsGiveTheLinksAndNumbersTheyWereMadeOf) {
  // Words that start no link ("a)" runs), links that end a run and numbers,
  // separated by blanks; the expectation is the list the text was made from.
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    std::string text, expected;
    const int parts = 1 + static_cast<int>(rng() % 40);
    for (int p = 0; p < parts; ++p) {
      text += std::string(2 * (rng() % 300), ')');
      for (unsigned k = rng() % 300; k > 0; --k) text += "a)";
      // Kind 0 is a link with a scheme, kind 1 one without, and kind 2 leaves the item empty so
      // that the run ends in a blank alone.
      const unsigned kind = rng() % 3;
      const std::string n = std::to_string(rng() % 100000);
      std::string item;
      if (kind == 0) item = "http://h" + n + ".cn/p" + n;
      if (kind == 1) item = "h" + n + ".cn/" + n;
      if (!item.empty()) {
        if (!expected.empty()) expected += " | ";
        // Must be recorded before the item is appended, while text.size() is still the item's
        // start.
        expected += "link " + std::to_string(text.size()) + "," + std::to_string(item.size()) + " " +
                    (kind == 1 ? "http://" : "") + item;
      }
      text += item + " ";
      if (rng() % 2) {
        // Six fixed digits and five from 10000 to 99999 give 11 digits each time.
        const std::string number = "138001" + std::to_string(10000 + rng() % 90000);
        expected += std::string(expected.empty() ? "" : " | ") + "number " + std::to_string(text.size()) + ",11 " +
                    number;
        text += number + " ";
      }
    }
    EXPECT_EQ(Detect(text), expected) << "seed " << seed;
  }
}

}  // namespace
