/*
 * Compares the UTF-16 and multibyte string helpers, the formatting functions and the clock
 * functions with literal results. W turns char16_t literals into the unsigned short strings the
 * helpers take, and T turns results back for comparison. The tests that involve multibyte text use
 * the TextTest fixture, which loads the CVCMMap tables before each test and releases them
 * afterwards; the others run without them. The clock tests set a virtual time first, which fixes
 * their expected values.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "testing/support/test_support.h"

// A namespace of its own: the unity build shares one translation unit between
// test files, and the short helper names here are used elsewhere too.
namespace util_test {

using namespace _zenmo_vi;

namespace {

const unsigned short* W(const char16_t* s) { return VStr16(s); }
// Reads up to the first zero unit, so the buffer must be terminated.
std::u16string T(const unsigned short* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { CVCMMap::InitTables(); }
  void TearDown() override { CVCMMap::ReleaseTables(); }
};

// The 'Z' fill leaves no zero byte in out, so the length check relies on the formatter having
// written its own terminator right after the counted characters.
std::string PrintS(const char* format, ...) {
  char out[512];
  std::memset(out, 'Z', sizeof out);
  va_list args;
  va_start(args, format);
  int n = VSPrintfS(out, format, args);
  va_end(args);
  EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
  return out;
}

int PrintW(unsigned short* out, const unsigned short* format, ...) {
  va_list args;
  va_start(args, format);
  int n = VWSPrintf(out, format, args);
  va_end(args);
  return n;
}

}  // namespace

TEST(TextHelpersTest, NumbersFromText) {
  struct Row {
    const char16_t* in;
    int want;
  };
  // Only a minus is taken as a sign; a leading plus or blank ends the parse at 0. 4294967295 wraps
  // to -1 in 32 bits.
  const Row ints[] = {{u"-42abc", -42}, {u"+5", 0}, {u" 5", 0},  {u"-", 0},
                      {u"123", 123},    {u"", 0},   {u"007", 7}, {u"4294967295", -1}};
  for (const Row& r : ints) EXPECT_EQ(VWcsToInt(W(r.in)), r.want) << static_cast<int>(r.in[0]);

  const unsigned short* s = W(u"1aFz");
  const unsigned short* end = nullptr;
  EXPECT_EQ(VWcsToL(s, &end, 16), 431);
  EXPECT_EQ(end, s + 3);
  const unsigned short* keep = s;
  EXPECT_EQ(VWcsToL(W(u"12"), &keep, 8), 0);
  EXPECT_EQ(keep, s);  // untouched for other bases
  const unsigned short* d = W(u"-75x");
  EXPECT_EQ(VWcsToL(d, &end, 10), -75);
  EXPECT_EQ(end, d + 3);
  const unsigned short* m = W(u"-x");
  EXPECT_EQ(VWcsToL(m, &end, 10), 0);
  EXPECT_EQ(end, m + 1);
  EXPECT_EQ(VWcsToL(W(u"0x1F"), &end, 16), 0);  // no prefix accepted
  EXPECT_TRUE(VIsSpace(' '));
  EXPECT_FALSE(VIsSpace('\t'));
  EXPECT_FALSE(VIsSpace(0x3000));
}

TEST(TextHelpersTest, Utf16Comparisons) {
  struct Row {
    const char16_t *a, *b;
    int cmp, icmp;
  };
  // cmp is just a sign, while icmp is the difference of the lower-cased units: where ab ends
  // against abc it is 0 - 'c', and '[' against 'a' gives 91 - 97 = -6.
  const Row rows[] = {
      {u"ab", u"abc", -1, -'c'},  {u"abc", u"ab", 1, 'c'},  {u"ABC", u"abc", -1, 0},
      {u"abd", u"ABC", 1, 1},     {u"Abc", u"b", -1, -1},   {u"[", u"a", -1, '[' - 'a'},
      {u"", u"", 0, 0},           {u"中", u"中", 0, 0},     {u"b", u"a", 1, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VWcsCmp(W(r.a), W(r.b)), r.cmp) << T(W(r.a)).size();
    EXPECT_EQ(VWcsICmp(W(r.a), W(r.b)), r.icmp);
  }
  EXPECT_EQ(VWcsNCmp(W(u"abc"), W(u"abd"), 0), 0);
  EXPECT_EQ(VWcsNCmp(W(u"abc"), W(u"abd"), 2), 0);
  EXPECT_EQ(VWcsNCmp(W(u"abc"), W(u"abd"), 3), -1);
  EXPECT_EQ(VWcsNCmp(W(u"ab"), W(u"abc"), 5), -'c');
}

TEST(TextHelpersTest, Utf16SearchAndCopy) {
  const unsigned short* s = W(u"hello");
  EXPECT_EQ(VWcsLen(s), 5);
  EXPECT_EQ(VWcsLen(nullptr), 0);
  EXPECT_EQ(VWcsChr(s, 'l'), s + 2);
  EXPECT_EQ(VWcsChr(s, 0), s + 5);
  EXPECT_EQ(VWcsChr(s, 'z'), nullptr);
  EXPECT_EQ(VWcsRChr(s, 'l'), s + 3);
  EXPECT_EQ(VWcsRChr(s, 'z'), nullptr);
  EXPECT_EQ(VWcsStr(s, W(u"llo")), s + 2);
  EXPECT_EQ(VWcsStr(s, W(u"")), s);
  EXPECT_EQ(VWcsStr(s, W(u"lol")), nullptr);
  // Empty text gives null even for an empty pattern, whereas non-empty text matches one at its
  // start.
  EXPECT_EQ(VWcsStr(W(u""), W(u"")), nullptr);
  EXPECT_EQ(VWcsStr(W(u""), W(u"a")), nullptr);
  EXPECT_EQ(VWcsPBrk(s, W(u"ol")), s + 2);
  EXPECT_EQ(VWcsPBrk(s, W(u"")), nullptr);
  EXPECT_EQ(VWcsPBrk(W(u""), W(u"a")), nullptr);

  unsigned short buf[8];
  // Units that the copy does not write stay visible as 0xEEEE.
  std::memset(buf, 0xEE, sizeof buf);
  VWcsNCpy(buf, W(u"abcdef"), 3);
  EXPECT_EQ(buf[2], 'c');
  EXPECT_EQ(buf[3], 0xEEEE);  // no terminator when src is longer
  VWcsNCpy(buf, W(u"xy"), 3);
  EXPECT_EQ(T(buf), u"xy");
  EXPECT_EQ(T(VWcsCat(VWcsCpy(buf, W(u"ab")), W(u"cd"))), u"abcd");
  EXPECT_EQ(T(VWcsUpr(buf)), u"ABCD");
  EXPECT_EQ(T(VWcsLwr(buf)), u"abcd");
  EXPECT_EQ(T(VWcsRev(buf)), u"dcba");
}

TEST_F(TextTest, MultibyteHelpers) {
  struct Row {
    const char *a, *b;
    int sign;
  };
  // The comparison stops where the first string ends, so ab equals ABCD, yet abc against ab is
  // greater: the order of the arguments matters.
  const Row icmp[] = {
      {"ab", "ABCD", 0},  {"abc", "ab", 1},   {"ABC", "abc", 0},  {"", "x", 0},
      {"\xD6\xD0x", "\xD6\xD0X", 0},          {"\xD6\xD0", "\xD6\xD1", -1},
      {"a1", "a2", -1},   {"b", "A", 1},
  };
  for (const Row& r : icmp) {
    int got = VStrICmp(r.a, r.b);
    EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " / " << r.b;
  }
  EXPECT_EQ(VStrNICmp("ABc", "abd", 2), 0);
  EXPECT_EQ(VStrNICmp("ABc", "abd", 3), -1);
  EXPECT_EQ(VStrNICmp("ab", "AB", 9), 0);
  EXPECT_EQ(VStrNICmp("ab", "abc", 9), -'c');

  // The literal is split because the hex escape would otherwise take the following c as another
  // digit.
  char s[] = "ab\xD6\xD0" "c";
  // Reversal treats the two-byte character as one unit, so its bytes keep their order. The next
  // two calls work on the reversed text.
  EXPECT_STREQ(VStrRev(s), "c\xD6\xD0" "ba");
  EXPECT_STREQ(VStrUpr(s), "C\xD6\xD0" "BA");
  EXPECT_STREQ(VStrLwr(s), "c\xD6\xD0" "ba");

  // The euro sign yields no bytes here. The caller owns the copy and frees it through CVMem,
  // including the empty one made for null.
  char* mb = VWcsToMbsDup(W(u"中a\u20AC"));
  ASSERT_NE(mb, nullptr);
  EXPECT_STREQ(mb, "\xD6\xD0" "a");
  CVMem::Deallocate(mb);
  mb = VWcsToMbsDup(nullptr);
  ASSERT_NE(mb, nullptr);
  EXPECT_STREQ(mb, "");
  CVMem::Deallocate(mb);
}

TEST_F(TextTest, FormattingEngineWithUtf16Arguments) {
  const unsigned short* x = W(u"x");
  EXPECT_EQ(PrintS("%s_%d", x, 5), "x_5");
  // "%c" writes nothing and takes no argument, so "%d" receives 65 and the 9 is left over.
  EXPECT_EQ(PrintS("%s_%u_%c_%d", W(u"k"), 7u, 65, 9), "k_7__65");
  EXPECT_EQ(PrintS("%s%%%x", x, 255), "x%ff");
  EXPECT_EQ(PrintS("%s=%f", x, 1.5), "x=1.500000");
  EXPECT_EQ(PrintS("%s %e %g", x, 1.0, 0.25), "x 1.000000e+00 0.25");
  EXPECT_EQ(PrintS("%5d|%s", x), "d|x");  // "%5" writes and takes nothing
  EXPECT_EQ(PrintS("[%s]", static_cast<const unsigned short*>(nullptr)), "[]");
  EXPECT_EQ(PrintS("%s%", x), "x");  // a lone "%" at the end
  EXPECT_EQ(PrintS("%s%i", W(u"中"), -3), "\xD6\xD0-3");

  // One a and 510 of the 700 y make 511 bytes; the last byte of the 512 is for the terminator.
  std::u16string big(700, u'y');
  std::string out = PrintS("a%s", W(big.c_str()));
  EXPECT_EQ(out.size(), 511u);
}

TEST_F(TextTest, WidePrintfLimits) {
  unsigned short out[512];
  EXPECT_EQ(PrintW(out, W(u"%d_%d"), 3, -4), 4);
  EXPECT_EQ(T(out), u"3_-4");
  EXPECT_EQ(PrintW(out, W(u"%.6lf|%lld"), 0.5, 1234567890123LL), 22);
  EXPECT_EQ(T(out), u"0.500000|1234567890123");

  // A format longer than 511 bytes leaves out untouched.
  std::u16string longFmt(256, u'中');
  // Each 中 takes two bytes in the multibyte page, so 256 of them make 512, one over the limit.
  std::memset(out, 0x11, sizeof out);
  EXPECT_EQ(PrintW(out, W(longFmt.c_str())), 0);
  EXPECT_EQ(out[0], 0x1111);
  EXPECT_EQ(out[511], 0x1111);

  // Output beyond 511 bytes is cut there, not written past the block.
  std::u16string fmt(500, u'a');
  // 500 letters and 20 digits make 520; the cut at 511 keeps 11 padding zeros and loses the final
  // 7.
  fmt += u"%020d";
  EXPECT_EQ(PrintW(out, W(fmt.c_str()), 7), 511);
  EXPECT_EQ(out[511], 0);
  EXPECT_EQ(out[510], '0');
}

TEST(ClockTest, ReadsThePlatformClock) {
  testsupport::VirtualTime vt(1700000000123LL);
  EXPECT_EQ(VGetTickCount(), static_cast<unsigned>(1700000000123LL & 0xFFFFFFFF));
  EXPECT_EQ(VGetTimeSecond(), 1700000000u);
  EXPECT_EQ(VGetDateSecond(), 1700000000);
  unsigned tod[2] = {};
  EXPECT_EQ(VGetTimeOfDay(tod), 1);
  EXPECT_EQ(tod[0], 1700000000u);
  EXPECT_EQ(tod[1], 123u);
  unsigned before = VGetTickCount();
  vt.Advance(1500);
  // Unsigned subtraction gives the right span even if the counter wraps in between.
  EXPECT_EQ(VGetTickCount() - before, 1500u);
  VGetTimeOfDay(tod);
  // 123 + 1500 = 1623 ms, which carries one second and leaves 623.
  EXPECT_EQ(tod[0], 1700000001u);
  EXPECT_EQ(tod[1], 623u);
}

TEST(ClockTest, LocalTimeAtTheEndOfTheYear) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 58;
  // With -1 mktime works out daylight saving itself. It reads the fields as local time, so the
  // expected values hold in the machine's own zone.
  tm.tm_isdst = -1;
  const std::time_t when = std::mktime(&tm);
  // The clock stands at 23:59:58.999, so advancing 1001 ms lands exactly on midnight.
  testsupport::VirtualTime vt(static_cast<int64_t>(when) * 1000 + 999);
  tagVTime t{};
  t.nExtra = 33;
  EXPECT_EQ(VGetLocalTime(&t), 1);
  EXPECT_EQ(t.nYear, 2024u);
  EXPECT_EQ(t.nMonth, 12u);
  EXPECT_EQ(t.nDay, 31u);
  EXPECT_EQ(t.nHour, 23u);
  EXPECT_EQ(t.nMinute, 59u);
  EXPECT_EQ(t.nSecond, 58u);
  EXPECT_EQ(t.nExtra, 33u);  // left as it was
  vt.Advance(1001);
  VGetLocalTime(&t);
  EXPECT_EQ(t.nYear, 2025u);
  EXPECT_EQ(t.nMonth, 1u);
  EXPECT_EQ(t.nDay, 1u);
  EXPECT_EQ(t.nSecond, 0u);
}

}  // namespace util_test
