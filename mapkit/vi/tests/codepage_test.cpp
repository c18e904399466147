/*
 * Exercises the text conversions of CVCMMap between UTF-16 units, UTF-8 and code page 0, together
 * with its table lookup, its table loader and UrlEncode. The fixture loads the shared static
 * tables before a test body runs and releases them afterwards. Most cases go through FromBytes and
 * ToBytes, which convert into an oversized buffer and compare the result with the converter's own
 * counting pass. The rest call the converter directly, where the point is a length, a null
 * argument or an untouched buffer. Expected values record what the converters do, including lossy
 * and one-way mappings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

using namespace _zenmo_vi;

namespace {

using U16 = std::u16string;

// The tables are static state, so each test starts from a full load even after one that released
// or replaced them. A failed load is fatal in SetUp: googletest then skips the test body but still
// runs TearDown.
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVCMMap::InitTables(), 1); }
  void TearDown() override { CVCMMap::ReleaseTables(); }
};

const unsigned short* W(const U16& s) { return VStr16(s.c_str()); }

// Converts from an exactly sized heap copy of the input, so that the address
// sanitizer catches any read past the end. UTF-8 input has no terminator (its
// length is in bytes); code page 0 input ends at its zero byte.
U16 FromBytes(unsigned cp, const std::string& bytes, int dstLen = 256) {
  std::vector<char> in(bytes.begin(), bytes.end());
  if (cp == VCP_ACP) in.push_back(0);
  std::vector<unsigned short> out(dstLen + 1, 0xEEEE);
  // This is a byte count. Code page 0 takes its length in characters, so there it is only an upper
  // bound: "\xD2\xBB" passes 2 but holds one character, and the added zero byte ends the text.
  const int len = static_cast<int>(bytes.size());
  int n = CVCMMap::MultiByteToWideChar(cp, in.data(), len, out.data(), dstLen);
  // With a null destination the converter only counts. The count may exceed n, because a
  // destination that fills up cuts the real conversion short, and code page 0 can count a
  // character that it later drops.
  EXPECT_GE(CVCMMap::MultiByteToWideChar(cp, in.data(), len, nullptr, 0), n);
  return U16(reinterpret_cast<const char16_t*>(out.data()), n);
}

std::string ToBytes(unsigned cp, const U16& text, int dstLen = 256) {
  std::vector<char> out(dstLen + 1, 0);
  int n = CVCMMap::WideCharToMultiByte(cp, W(text), static_cast<int>(text.size()), out.data(), dstLen);
  EXPECT_GE(CVCMMap::WideCharToMultiByte(cp, W(text), static_cast<int>(text.size()), nullptr, 0), n);
  return std::string(out.data(), n);
}

}  // namespace

TEST_F(CodePageTest, MixedChineseAndLatinInEveryDirection) {
  struct Row {
    U16 text;
    std::string utf8, cp0;
  };
  // Some literals are split, as in "\x87" "abc", because a hex escape swallows every hex digit
  // after it, and a, b and c are hex digits. "Map" needs no split, since M is not one.
  const Row rows[] = {
      {u"地图Map", "\xE5\x9C\xB0\xE5\x9B\xBEMap", "\xB5\xD8\xCD\xBCMap"},
      {u"中文abc", "\xE4\xB8\xAD\xE6\x96\x87" "abc", "\xD6\xD0\xCE\xC4" "abc"},
      {u"A北京b", "A\xE5\x8C\x97\xE4\xBA\xAC" "b", "A\xB1\xB1\xBE\xA9" "b"},
      {u"\u4E00\u3000\u554A", "\xE4\xB8\x80\xE3\x80\x80\xE5\x95\x8A", "\xD2\xBB\xA1\xA1\xB0\xA1"},
      {u"plain", "plain", "plain"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.utf8);
    EXPECT_EQ(ToBytes(VCP_UTF8, r.text), r.utf8);
    EXPECT_EQ(ToBytes(VCP_ACP, r.text), r.cp0);
    EXPECT_EQ(FromBytes(VCP_UTF8, r.utf8), r.text);
    EXPECT_EQ(FromBytes(VCP_ACP, r.cp0), r.text);

    unsigned len = 0;
    char* mb = CVCMMap::Utf8ToMultiByte(r.utf8.data(), static_cast<int>(r.utf8.size()), &len);
    ASSERT_NE(mb, nullptr);
    // The reported length includes the terminating zero, so "plain" gives 6. The array's own
    // element count must agree with it.
    EXPECT_EQ(len, r.cp0.size() + 1);
    EXPECT_EQ(VCount(mb), static_cast<int64_t>(r.cp0.size() + 1));
    EXPECT_EQ(std::string(mb), r.cp0);
    // The caller owns the returned array and has to release it.
    VDelete(mb);

    CVString s = CVCMMap::Utf8ToUnicode(r.utf8.data(), static_cast<int>(r.utf8.size()));
    EXPECT_EQ(U16(reinterpret_cast<const char16_t*>(s.GetString()), s.GetLength()), r.text);
    char buf[64] = {};
    // UnicodeToUtf8 adds no terminator. Keeping the last byte out of its reach leaves a zero from
    // the initializer, which the std::string below relies on.
    EXPECT_EQ(CVCMMap::UnicodeToUtf8(s, buf, sizeof buf - 1), static_cast<int>(r.utf8.size()));
    EXPECT_EQ(std::string(buf), r.utf8);
    // A string built from code page 0 bytes holds the same units.
    EXPECT_EQ(CVString(r.cp0.c_str()).Compare(s), 0);
  }
}

TEST_F(CodePageTest, Utf8EdgeCases) {
  struct Row {
    const char* name;
    std::string in;
    U16 out;
  };
  // The decoder only masks and shifts. "\xC3" "A" gives 3 << 6 | (0x41 & 0x3F) = 0xC1, and F0 9F
  // 98 80 gives 0x1F600, cut to 0xF600. Inputs with an embedded zero pass an explicit length,
  // since std::string would otherwise stop at that zero.
  const Row rows[] = {
      {"two- and three-byte", "A\xC3\xA9\xE4\xB8\xAD", u"A\u00E9\u4E2D"},
      {"four-byte keeps the low 16 bits", "\xF0\x9F\x98\x80", u"\uF600"},
      {"stray continuation byte is a unit", "\x80" "a", u"\u0080a"},
      {"continuation bytes are not checked", "\xC3" "A", U16(1, char16_t(0xC1))},
      {"cut three-byte sequence stops", "x\xE4\xB8", u"x"},
      {"cut four-byte sequence stops", "\xF0\x9F\x98", u""},
      {"lone lead at the end stops", "ab\xC3", u"ab"},
      {"zero byte inside a sequence stops", std::string("\xE4\x00\xAD", 3), u""},
      {"zero byte ends the text", std::string("ab\0cd", 5), u"ab"},
      {"lone surrogate as three bytes", "\xED\xA0\x80", U16(1, char16_t(0xD800))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FromBytes(VCP_UTF8, r.in), r.out);
  }
  // A destination that is full stops the conversion.
  EXPECT_EQ(FromBytes(VCP_UTF8, "abcdef", 3), u"abc");
  static const char s[] = "abc";
  // A negative length yields 0 when decoding, unlike WideCharToMultiByte, where it means "up to
  // the zero unit".
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_UTF8, s, -1, nullptr, 0), 0);
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_ACP, s, -1, nullptr, 0), 0);
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_UTF8, nullptr, 3, nullptr, 0), 0);
}

TEST_F(CodePageTest, Utf8EncodingRoomAndSurrogates) {
  EXPECT_EQ(ToBytes(VCP_UTF8, u"A\u00E9\u4E2D"), "A\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(ToBytes(VCP_UTF8, u"\u4E2D", 2), "");  // no room for three bytes
  // After "a" two bytes are left and U+4E2D needs three. The conversion stops there instead of
  // going on to "b", which would have fit.
  EXPECT_EQ(ToBytes(VCP_UTF8, u"a\u4E2Db", 3), "a");
  // Surrogates are encoded unit by unit.
  const U16 pair = u"\U0001F600";
  EXPECT_EQ(ToBytes(VCP_UTF8, pair), "\xED\xA0\xBD\xED\xB8\x80");
  // A pair written as two three-byte sequences survives the round trip, while the four-byte form
  // of the same character decodes to the single unit 0xF600.
  EXPECT_EQ(FromBytes(VCP_UTF8, "\xED\xA0\xBD\xED\xB8\x80"), pair);
  EXPECT_EQ(ToBytes(VCP_UTF8, U16(1, char16_t(0xDC00))), "\xED\xB0\x80");
  EXPECT_EQ(ToBytes(VCP_ACP, u"a" + pair + u"b"), "ab");  // dropped in code page 0
  // A negative length runs to the zero unit; a zero unit ends the text.
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(VCP_UTF8, VStr16(u"ab\u00E9"), -1, nullptr, 0), 4);
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(VCP_UTF8, VStr16(u"ab\0cd"), 5, nullptr, 0), 2);
  EXPECT_EQ(CVCMMap::WideCharToMultiByte(VCP_UTF8, nullptr, 5, nullptr, 0), 0);
}

TEST_F(CodePageTest, CodePageZeroEdgeCases) {
  struct Decode {
    std::string in;
    U16 out;
  };
  // A code inside a table range but without a character, such as 0x817F, becomes '?'. A code
  // outside the ranges, such as 0xA771, produces nothing, and the text after a dropped code is
  // still converted.
  const Decode decodes[] = {
      {"\xD2\xBB", u"\u4E00"},
      {"\x80", u"\u20AC"},
      {"\xFF" "A", u"A"},
      {"A\xD2", u"A"},           // lead byte at the end of the text
      {"\x81\x7F" "b", u"?b"},   // undefined trail byte
      {"\xA2\xAB", u"\uE766"},
      {"\xA7\x67", u"\uE72D"},
      {"\xA7\x71", u""},         // user-defined code outside the table
      {"\xAA\xA1" "c", u"c"},
  };
  for (const Decode& d : decodes) {
    SCOPED_TRACE(d.in);
    std::string z = d.in;  // code page 0 input ends at its zero byte
    std::vector<unsigned short> out(16, 0xEEEE);
    int n = CVCMMap::MultiByteToWideChar(VCP_ACP, z.c_str(), static_cast<int>(z.size()), out.data(), 16);
    EXPECT_EQ(U16(reinterpret_cast<const char16_t*>(out.data()), n), d.out);
  }
  // Counting: two bytes per character above 0x80, 0xFF counts nothing.
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_ACP, "\xD2\xBB" "a\x80", 10, nullptr, 0), 3);
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_ACP, "\xFF" "A", 10, nullptr, 0), 1);
  // srcLen counts characters, not bytes.
  EXPECT_EQ(FromBytes(VCP_ACP, "\xD6\xD0\xCE\xC4" "ab", 256).size(), 4u);
  std::vector<unsigned short> out(8, 0);
  // Two characters take four bytes here. If the length were read as bytes, the result would be 1.
  EXPECT_EQ(CVCMMap::MultiByteToWideChar(VCP_ACP, "\xD6\xD0\xCE\xC4" "ab", 2, out.data(), 8), 2);

  struct Encode {
    U16 in;
    std::string out;
  };
  // Some mappings run one way only: byte 0x80 decodes to U+20AC, which does not encode, and U+E737
  // encodes to 0xA771, which does not decode.
  const Encode encodes[] = {
      {u"\u20AC", ""},
      {u"\u00A0", ""},
      {u"\u00A6", ""},              // single-byte best fits are not kept
      {u"\u00C0", "\xA8\xA4"},      // best fit: decodes to U+00E0
      {u"\u00A2", "\xA1\xE9"},
      {u"\u00A5x", "\xA3\xA4x"},
      {u"\uE737", "\xA7\x71"},
      {u"\u20ACa\u00A0b", "ab"},   // dropped units leave no gap
  };
  for (const Encode& e : encodes) {
    EXPECT_EQ(ToBytes(VCP_ACP, e.in), e.out);
  }
  EXPECT_EQ(ToBytes(VCP_ACP, u"a\u4E2D", 2), "a");  // a full destination stops
}

TEST_F(CodePageTest, TablesHoldTheCodePageCounts) {
  // Every code of the decode table, through the public converter.
  int ranges = 0, codes = 0, undefined = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      unsigned code = lead << 8 | trail;
      if (CVCMMap::FindRange(code, CVCMMap::kDecodeTable) < 0) continue;
      ++codes;
      const char in[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
      unsigned short u = 0;
      ASSERT_EQ(CVCMMap::MultiByteToWideChar(VCP_ACP, in, 1, &u, 1), 1) << std::hex << code;
      // These codes lie in a range but decode to '?', which would encode back to one byte, so they
      // are counted and kept out of the round trip below.
      if (trail == 0x7F) {
        EXPECT_EQ(u, 0x3F);
        ++undefined;
        continue;
      }
      char back[4] = {};
      ASSERT_EQ(CVCMMap::WideCharToMultiByte(VCP_ACP, &u, 1, back, 4), 2) << std::hex << code;
      EXPECT_EQ(std::string(back), std::string(in)) << std::hex << code;
    }
  }
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    int r = CVCMMap::FindRange(code, CVCMMap::kDecodeTable);
    // A range starts where the index differs from that of the code before, so two ranges that
    // touch still count as two. The test for 0 keeps code - 1 from wrapping around.
    if (r >= 0 && (code == 0 || CVCMMap::FindRange(code - 1, CVCMMap::kDecodeTable) != r)) ++ranges;
  }
  EXPECT_EQ(ranges, 127);
  EXPECT_EQ(codes, 22175);
  EXPECT_EQ(undefined, 119);

  int units = 0, roundTrip = 0, bestFit = 0, unmapped = 0, encodeRanges = 0;
  // Units below 0x80 convert without a table, so the count starts above them.
  for (unsigned unit = 0x80; unit <= 0xFFFF; ++unit) {
    int r = CVCMMap::FindRange(unit, CVCMMap::kEncodeTable);
    if (r < 0) continue;
    if (CVCMMap::FindRange(unit - 1, CVCMMap::kEncodeTable) != r) ++encodeRanges;
    ++units;
    unsigned short u = static_cast<unsigned short>(unit);
    char mb[4] = {};
    int n = CVCMMap::WideCharToMultiByte(VCP_ACP, &u, 1, mb, 4);
    if (n == 0) {
      ++unmapped;
      continue;
    }
    ASSERT_EQ(n, 2);
    // Starts at 0 because the call's result is ignored: a code that decodes to nothing leaves a
    // value that cannot equal the unit, and the unit counts as a best fit.
    unsigned short back = 0;
    CVCMMap::MultiByteToWideChar(VCP_ACP, mb, 1, &back, 1);
    (back == u ? roundTrip : bestFit)++;
  }
  EXPECT_EQ(encodeRanges, 30);
  EXPECT_EQ(units, 23253);
  // The totals tie together: 22175 codes less 119 undefined leaves 22056 round trips, and 22056 +
  // 824 + 373 = 23253 units.
  EXPECT_EQ(roundTrip, 22056);
  EXPECT_EQ(unmapped, 824);
  EXPECT_EQ(bestFit, 373);
}

TEST_F(CodePageTest, FindRangeBounds) {
  struct Row {
    unsigned code;
    int kind, index;
  };
  // Rows probe the edges of ranges from both sides. Lead byte 0xA7 has a hole between ranges 38
  // and 39, and an unknown kind gives -1 even for a code the encode table covers.
  const Row rows[] = {
      {0x8140, CVCMMap::kDecodeTable, 0},    {0x813F, CVCMMap::kDecodeTable, -1},
      {0x81FE, CVCMMap::kDecodeTable, 0},    {0x81FF, CVCMMap::kDecodeTable, -1},
      {0xA2AB, CVCMMap::kDecodeTable, 33},   {0xA767, CVCMMap::kDecodeTable, 38},
      {0xA771, CVCMMap::kDecodeTable, -1},   {0xA7A1, CVCMMap::kDecodeTable, 39},
      {0xFEA0, CVCMMap::kDecodeTable, 126},  {0xFEA1, CVCMMap::kDecodeTable, -1},
      {0x00A2, CVCMMap::kEncodeTable, 0},    {0x00A1, CVCMMap::kEncodeTable, -1},
      {0x4E00, CVCMMap::kEncodeTable, 24},   {0x9FA5, CVCMMap::kEncodeTable, 24},
      {0xFF01, CVCMMap::kEncodeTable, 29},   {0xFFE5, CVCMMap::kEncodeTable, 29},
      {0xFFE6, CVCMMap::kEncodeTable, -1},   {0x20AC, CVCMMap::kEncodeTable, -1},
      {0x4E00, 3, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(CVCMMap::FindRange(r.code, r.kind), r.index) << std::hex << r.code;
}

TEST_F(CodePageTest, EmptyTablesConvertOnlyAscii) {
  CVCMMap::ReleaseTables();
  EXPECT_EQ(CVCMMap::FindRange(0x4E00, CVCMMap::kEncodeTable), -1);
  EXPECT_EQ(ToBytes(VCP_ACP, u"a\u4E2Db"), "ab");
  // Even without a table a lead byte takes its trail byte with it, so the pair vanishes whole and
  // "b" is kept.
  EXPECT_EQ(FromBytes(VCP_ACP, "a\xD6\xD0" "b"), u"ab");
  EXPECT_EQ(ToBytes(VCP_UTF8, u"\u4E2D"), "\xE4\xB8\xAD");  // UTF-8 needs no table
  // An unknown kind loads nothing and succeeds.
  EXPECT_EQ(CVCMMap::LoadTable(nullptr, 7), 1);
  // A small table in the packed layout: two ranges.
  const unsigned char table[] = {0x4D, 0x4D, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00,  //
                                 0x41, 0x90, 0x02, 0x00, 0x50, 0x90, 0x01, 0x00,  //
                                 0x11, 0x11, 0xFF, 0xFF, 0x22, 0x22};
  ASSERT_EQ(CVCMMap::LoadTable(table, CVCMMap::kDecodeTable), 1);
  // Four codes go in and two units come out; the other two leave neither a gap nor a '?'.
  EXPECT_EQ(FromBytes(VCP_ACP, "\x90\x41\x90\x42\x90\x50\x90\x43"), u"\u1111\u2222");
}

TEST_F(CodePageTest, BufferFormsOfUtf8) {
  const U16 abc = u"abc";
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(W(abc), 3, nullptr, 0), 3);
  char small[2] = {'x', 'y'};
  // This form is all or nothing: three bytes do not fit in two, so it returns 0, whereas
  // WideCharToMultiByte keeps the characters that fit.
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(W(abc), 3, small, 2), 0);
  EXPECT_EQ(small[0], 'x');  // nothing written
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(VStr16(u"\0a"), 2, small, 2), 0);
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(CVCMMap::UnicodeToUtf8(VStr16(u"\u00E9"), 1, buf, 8), 2);
  EXPECT_EQ(std::string(buf, 3), "\xC3\xA9z");

  unsigned short dst[3];
  std::memset(dst, 0xEE, sizeof dst);
  // One unit is reserved for the terminating zero, so room for 3 yields 2 units. The 0xEE fill
  // proves that the zero was written.
  EXPECT_EQ(CVCMMap::Utf8ToUnicodeBuffer("abcd", 4, dst, 3), 2);
  EXPECT_EQ(dst[0], 'a');
  EXPECT_EQ(dst[1], 'b');
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(CVCMMap::Utf8ToUnicodeBuffer("abcd", 4, nullptr, 0), 4);
  EXPECT_EQ(CVCMMap::Utf8ToUnicodeBuffer("", 4, dst, 3), 0);
  EXPECT_EQ(CVCMMap::Utf8ToMultiByte(nullptr, 3, nullptr), nullptr);
  EXPECT_EQ(CVCMMap::Utf8ToMultiByte("a", 0, nullptr), nullptr);
}

TEST_F(CodePageTest, UrlEncode) {
  struct Row {
    U16 in;
    U16 out;
  };
  // The text is turned into UTF-8 first and then escaped byte by byte with uppercase hex digits,
  // so U+00E9 becomes %C3%A9. A space becomes %20, not a plus sign.
  const Row rows[] = {
      {u"a b/\u00E9", u"a%20b%2F%C3%A9"},
      {u"-._~", u"-._~"},
      {u"\u4E2D=1&x", u"%E4%B8%AD%3D1%26x"},
      {u"", u""},
  };
  for (const Row& r : rows) {
    CVString out = CVCMMap::UrlEncode(CVString(W(r.in)));
    EXPECT_EQ(out.Compare(W(r.out)), 0);
  }
}
