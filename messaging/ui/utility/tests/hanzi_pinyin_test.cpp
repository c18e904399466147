// Pinyin initials of Chinese characters, and what other code points give.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "messaging/ui/utility/hanzi_pinyin.h"

namespace {

TEST(HanziPinyin, InitialsOfTheRangeAndLowBytesOutsideIt) {
  const std::vector<std::pair<uint32_t, int>> rows = {
      {0x4E2D, 'z'},  // 中
      {0x4E00, 'y'},  // 一
      {0x4E01, 'd'}, {0x4E03, 'q'}, {0x4E07, 'w'}, {0x4E09, 's'},
      {0x4EBA, 'r'},  // 人
      {0x4F60, 'n'},  // 你
      {0x597D, 'h'},  // 好
      {0x9FA5, 'y'},
      {0x9FA6, 0},
      {0x41, 'A'},
      {0x9FA7, -89},  // 0xA7 as a signed character
      {0x3007, 0x07},
      {0x4DFF, -1},   // just below the range: the low byte
      {0x10041, 'A'},
  };
  for (const auto& [code, want] : rows) EXPECT_EQ(hanziPinyinInitial(code), want) << std::hex << code;
  std::string first;
  for (uint32_t c = 0x4E00; c < 0x4E14; ++c) first.push_back(static_cast<char>(hanziPinyinInitial(c)));
  EXPECT_EQ(first, "ydkqsxnwzssxjbymgccz");
}

TEST(HanziPinyin, TheTableHoldsOnlyInitialLettersAndAFinalZero) {
  EXPECT_EQ(std::strlen(kTLHanziPinyinInitials), 20902u);
  EXPECT_EQ(kTLHanziPinyinInitials[20902], 0);
  std::map<char, int> counts;
  for (size_t i = 0; i < 20902; ++i) ++counts[kTLHanziPinyinInitials[i]];
  for (const auto& [letter, n] : counts) {
    EXPECT_TRUE(letter >= 'a' && letter <= 'z') << int(letter);
    EXPECT_TRUE(letter != 'i' && letter != 'u' && letter != 'v') << letter;
  }
  // The most frequent letters and the rarest, near the known counts.
  EXPECT_GT(counts['y'], counts['z']);
  EXPECT_GT(counts['z'], counts['j']);
  EXPECT_LT(counts['o'], counts['e']);
  EXPECT_LT(counts['e'], counts['a']);
  EXPECT_NEAR(counts['y'], 1906, 100);
  EXPECT_NEAR(counts['o'], 28, 15);
}

}  // namespace
