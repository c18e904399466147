/*
 * Checks CVString, a text class of 16-bit units, from storage and element access through
 * comparing, cutting, joining, searching and editing to formatting. S builds a string from a
 * literal, T turns it back into a standard string for comparison, and HiddenCount reads the length
 * stored in front of the buffer. Many checks rest on one rule: an empty string has no buffer, so
 * GetString returns null. Byte strings are converted through code page 0, and each test runs
 * between setting up and releasing the CVCMMap tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

using namespace _zenmo_vi;

namespace {

using Utf16 = std::u16string;

class StringTest : public ::testing::Test {
 protected:
  // Set up and released around each test, so no test relies on tables left by another and the
  // order of the tests does not matter. Strings local to a test body are gone before the release.
  void SetUp() override { CVCMMap::InitTables(); }
  void TearDown() override { CVCMMap::ReleaseTables(); }
};

// Only a pointer is passed on, so the text ends at its first zero unit and a literal with zeros
// inside cannot be built this way.
CVString S(const Utf16& s) { return CVString(VStr16(s.c_str())); }
// Takes GetLength units and does not stop at a zero, so zeros inside the text take part in the
// comparison.
Utf16 T(const CVString& s) { return Utf16(reinterpret_cast<const char16_t*>(s.GetString()), s.GetLength()); }
// The count of units is a 32-bit number directly in front of the first unit. The string must not
// be empty, as there is then no buffer to step back from.
int32_t HiddenCount(const CVString& s) {
  return *reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s.GetString()) - 4);
}

}  // namespace

TEST_F(StringTest, StorageCopiesAndEmptyState) {
  CVString empty;
  EXPECT_EQ(empty.GetString(), nullptr);
  CVString copy(empty);
  EXPECT_EQ(copy.GetString(), nullptr);

  CVString a = S(u"map");
  EXPECT_EQ(HiddenCount(a), 3);
  EXPECT_EQ(a.GetString()[3], 0);
  CVString b(a);
  EXPECT_NE(b.GetString(), a.GetString());  // never shared
  b.SetAt(0, 'c');
  EXPECT_EQ(T(a), u"map");
  EXPECT_EQ(T(b), u"cap");

  b = empty;
  EXPECT_EQ(b.GetString(), nullptr);
  const CVString& same = a;
  // Assigning a string to itself must not release the text before it has been copied.
  a = same;
  EXPECT_EQ(T(a), u"map");

  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter a is one. The two bytes become a single unit.
  CVString fromMb("\xD6\xD0" "a");  // code page 0
  EXPECT_EQ(T(fromMb), u"中a");
  EXPECT_EQ(CVString("").GetString(), nullptr);
  EXPECT_EQ(CVString(static_cast<const char*>(nullptr)).GetString(), nullptr);
  EXPECT_EQ(CVString("\x80\xFF").GetLength(), 1);  // only the units produced
  EXPECT_EQ(CVString("\xA7\x71").GetString(), nullptr);  // nothing produced
  fromMb = "xy";
  EXPECT_EQ(T(fromMb), u"xy");
  fromMb = VStr16(u"");
  EXPECT_TRUE(fromMb.IsEmpty());
  EXPECT_EQ(fromMb.GetString(), nullptr);
  a.Empty();
  EXPECT_EQ(a.GetLength(), 0);
}

TEST_F(StringTest, ElementAccess) {
  CVString s = S(u"abc");
  EXPECT_EQ(s.GetAt(-1), 0);
  EXPECT_EQ(s.GetAt(3), 0);
  EXPECT_EQ(s.GetAt(2), 'c');
  s.SetAt(5, 'x');
  s.SetAt(-1, 'x');
  EXPECT_EQ(T(s), u"abc");
  EXPECT_EQ(s[1], 'b');
  EXPECT_EQ(CVString()[0], 0);
  EXPECT_EQ(*s.GetBuffer(0), 'a');

  CVString g = S(u"ab");
  unsigned short* p = g.GetBufferSetLength(5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g.GetLength(), 5);
  EXPECT_EQ(p[0], 'a');
  EXPECT_EQ(p[1], 'b');
  // Growing keeps the old units and fills the new ones with zero, and a terminator follows the
  // requested length.
  EXPECT_EQ(p[2] | p[3] | p[4], 0);
  EXPECT_EQ(p[5], 0);
  // Mid keeps the zeros inside the text. The expected value needs an explicit length, or it would
  // end after the second unit.
  EXPECT_EQ(T(g.Mid(0)), Utf16(u"ab\0\0\0", 5));
  CVString h = S(u"abcdef");
  h.GetBufferSetLength(3);
  EXPECT_EQ(T(h), u"abc");
  // A length of 0 releases the buffer, so the result is null and not a pointer to an empty text.
  EXPECT_EQ(h.GetBufferSetLength(0), nullptr);
  EXPECT_TRUE(h.IsEmpty());
}

TEST_F(StringTest, CompareForms) {
  CVString empty, a = S(u"a");
  EXPECT_EQ(empty.Compare(a), -1);
  // An empty string gives -1 against a non-empty CVString but 1 against non-empty raw text, so the
  // sign depends on the form of the argument. Null raw text counts as empty.
  EXPECT_EQ(empty.Compare(VStr16(u"a")), 1);
  EXPECT_EQ(empty.Compare("a"), 1);
  EXPECT_EQ(a.Compare(empty), 1);
  EXPECT_EQ(a.Compare(VStr16(u"")), 1);
  EXPECT_EQ(a.Compare(static_cast<const unsigned short*>(nullptr)), 1);
  EXPECT_EQ(a.Compare(""), 1);
  EXPECT_EQ(empty.Compare(static_cast<const unsigned short*>(nullptr)), 0);
  EXPECT_EQ(empty.Compare(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(empty.Compare(empty), 0);
  EXPECT_EQ(a.Compare("\xA7\x71"), 1);  // converts to nothing: counts as empty

  CVString m = S(u"MapKit");
  EXPECT_EQ(m.CompareNoCase(S(u"mapkit")), 0);
  EXPECT_EQ(m.CompareNoCase(VStr16(u"mapkit")), 0);
  EXPECT_EQ(m.CompareNoCase("MAPKIT"), 0);
  EXPECT_NE(m.Compare(S(u"mapkit")), 0);
  EXPECT_LT(m.CompareNoCase("mapkiu"), 0);
  EXPECT_EQ(empty.CompareNoCase(m), -1);
  EXPECT_EQ(empty.CompareNoCase(VStr16(u"x")), 1);

  EXPECT_EQ(S(u"ab").Compare(S(u"abc")), -1);
  EXPECT_EQ(S(u"中").Compare("\xD6\xD0"), 0);
  EXPECT_EQ(S(u"b") == S(u"b"), 1);
  EXPECT_EQ(S(u"b") != S(u"b"), 0);
  EXPECT_TRUE(S(u"a") < S(u"b"));
  EXPECT_TRUE(CVString() < S(u"a"));
  EXPECT_FALSE(S(u"a") < CVString());
}

TEST_F(StringTest, Extraction) {
  const CVString h = S(u"hello");
  struct Row {
    CVString got;
    Utf16 want;
  };
  // A negative start counts as 0 without shortening the count, so Mid(-2, 2) gives two units.
  // Counts past the end are cut, and negative counts for Left and Right give an empty string.
  const Row rows[] = {
      {h.Mid(1, 3), u"ell"}, {h.Mid(2, 100), u"llo"}, {h.Mid(5, 1), u""},  {h.Mid(1, 0), u""},
      {h.Mid(3), u"lo"},     {h.Mid(5), u""},         {h.Mid(-2, 2), u"he"}, {h.Left(2), u"he"},
      {h.Left(-1), u""},     {h.Right(2), u"lo"},     {h.Right(-1), u""},  {h.Right(9), u"hello"},
      {CVString().Mid(0, 3), u""},
  };
  for (const Row& r : rows) EXPECT_EQ(T(r.got), r.want);
  EXPECT_EQ(h.Mid(5, 1).GetString(), nullptr);
}

TEST_F(StringTest, Concatenation) {
  CVString s;
  s += static_cast<unsigned short>('x');
  EXPECT_EQ(T(s), u"x");
  s += S(u"");
  s += static_cast<const char*>(nullptr);
  s += static_cast<const unsigned short*>(nullptr);
  EXPECT_EQ(T(s), u"x");
  s += "\xD6\xD0";
  s += VStr16(u"y");
  EXPECT_EQ(T(s), u"x中y");
  // The source is also the target here, so its units must be read before the old buffer goes away.
  // Three units become six, and the stored count has to follow.
  s += s;  // appending to itself
  EXPECT_EQ(T(s), u"x中yx中y");
  EXPECT_EQ(HiddenCount(s), 6);

  CVString e;
  e += S(u"ab");
  EXPECT_EQ(T(e), u"ab");
  EXPECT_EQ(T(e + "c"), u"abc");
  EXPECT_EQ(T(e + VStr16(u"d")), u"abd");
  EXPECT_EQ(T(e + S(u"e")), u"abe");
  EXPECT_EQ(T("<" + e), u"<ab");
  EXPECT_EQ(T(VStr16(u"[") + e), u"[ab");
  EXPECT_EQ(T(e), u"ab");
  // A zero unit that enters the text ends it at the next rebuild.
  CVString z = S(u"a");
  z += static_cast<unsigned short>(0);
  EXPECT_EQ(z.GetLength(), 1);
}

TEST_F(StringTest, CaseReverseAndTrim) {
  CVString s = S(u"Ab中z");
  s.MakeUpper();
  EXPECT_EQ(T(s), u"AB中Z");
  s.MakeLower();
  EXPECT_EQ(T(s), u"ab中z");
  s.MakeReverse();
  EXPECT_EQ(T(s), u"z中ba");
  CVString e;
  e.MakeUpper();
  e.MakeReverse();
  EXPECT_TRUE(e.IsEmpty());

  struct Row {
    Utf16 in;
    int op;  // 0 TrimLeft(), 1 TrimRight(), 2 left unit '-', 3 right unit '-', 4 left set, 5 right set
    Utf16 want;
  };
  // Trimming without an argument removes spaces only: a tab stays, and a line break stops it. With
  // a set, the order of its units does not matter, so "yx" also strips "xy".
  const Row rows[] = {
      {u"  ab  ", 0, u"ab  "}, {u"  ab  ", 1, u"  ab"}, {u"\tab", 0, u"\tab"}, {u"ab\n ", 1, u"ab\n"},
      {u"   ", 1, u""},        {u"   ", 0, u""},        {u"--a-", 2, u"a-"},   {u"--a-", 3, u"--a"},
      {u"xyaxy", 4, u"axy"},   {u"xyaxy", 5, u"xya"},   {u"xyx", 5, u""},      {u"ab", 4, u"ab"},
  };
  const unsigned short* set = VStr16(u"yx");
  for (const Row& r : rows) {
    CVString t = S(r.in);
    switch (r.op) {
      case 0: t.TrimLeft(); break;
      case 1: t.TrimRight(); break;
      case 2: t.TrimLeft(static_cast<unsigned short>('-')); break;
      case 3: t.TrimRight(static_cast<unsigned short>('-')); break;
      case 4: t.TrimLeft(set); break;
      case 5: t.TrimRight(set); break;
    }
    EXPECT_EQ(T(t), r.want) << r.op;
    // Text trimmed away completely must end in the state without a buffer, where HiddenCount may
    // not be used.
    if (r.want.empty()) {
      EXPECT_EQ(t.GetString(), nullptr);
    } else {
      EXPECT_EQ(HiddenCount(t), static_cast<int>(r.want.size()));
    }
  }
  CVString keep = S(u"ab");
  const unsigned short* before = keep.GetString();
  keep.TrimLeft();
  keep.TrimRight(VStr16(u""));
  keep.TrimLeft(static_cast<const unsigned short*>(nullptr));
  EXPECT_EQ(keep.GetString(), before);  // nothing removed: buffer untouched
}

TEST_F(StringTest, Search) {
  const CVString h = S(u"hello");
  struct Row {
    int got, want;
  };
  const unsigned short l = 'l';
  // Positions count units, so the two-byte character is found at 2. A negative start counts as 0,
  // and a start at the length finds nothing, not even an empty text. FindOneOf returns the
  // earliest hit in the string, whatever the order of the set.
  const Row rows[] = {
      {h.Find(l, 3), 3},
      {h.Find(l, 5), -1},
      {h.Find(l, -4), 2},
      {h.Find(static_cast<unsigned short>('z')), -1},
      {h.Find(VStr16(u"lo"), 5), -1},
      {h.Find(VStr16(u"lo")), 3},
      {h.Find(VStr16(u""), 2), 2},
      {h.Find(VStr16(u""), 5), -1},
      {h.Find(VStr16(u"l"), -4), 2},
      {h.Find(VStr16(u"he"), 6), -1},
      {h.Find(static_cast<const unsigned short*>(nullptr)), -1},
      {h.Find("ll"), 2},
      {S(u"地图中").Find("\xD6\xD0"), 2},
      {CVString().Find(VStr16(u"")), -1},
      {CVString().Find(l), -1},
      {h.ReverseFind(l), 3},
      {h.ReverseFind(static_cast<unsigned short>('z')), -1},
      {CVString().ReverseFind(l), -1},
      {h.FindOneOf(VStr16(u"ol")), 2},
      {h.FindOneOf(VStr16(u"xyz")), -1},
      {h.FindOneOf(VStr16(u"")), -1},
      {CVString().FindOneOf(VStr16(u"a")), -1},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) EXPECT_EQ(rows[i].got, rows[i].want) << i;
}

TEST_F(StringTest, ReplaceUnitsAndTexts) {
  CVString s = S(u"a.b.c");
  EXPECT_EQ(s.Replace(static_cast<unsigned short>('.'), static_cast<unsigned short>('/')), 2);
  EXPECT_EQ(T(s), u"a/b/c");
  EXPECT_EQ(s.Replace(static_cast<unsigned short>('/'), static_cast<unsigned short>('/')), 0);

  struct Row {
    Utf16 in;
    const char16_t* oldText;
    const char16_t* newText;
    bool all;
    int count;
    Utf16 want;
  };
  // Matches do not overlap: in "aaa" the search goes on behind the first two units, which leaves
  // "ba" and a count of 1. A null replacement is refused by Replace but deletes the matches in
  // ReplaceAll.
  const Row rows[] = {
      {u"aaa", u"aa", u"b", false, 1, u"ba"},
      {u"abcabc", u"bc", u"XYZ", false, 2, u"aXYZaXYZ"},
      {u"abcabc", u"abc", u"", false, 2, u""},
      {u"地图地", u"地", u"map", false, 2, u"map图map"},
      {u"abc", u"x", u"y", false, 0, u"abc"},
      {u"abc", u"", u"y", false, 0, u"abc"},
      {u"abc", nullptr, u"y", false, 0, u"abc"},
      {u"abc", u"b", nullptr, false, 0, u"abc"},
      {u"abcb", u"b", nullptr, true, 2, u"ac"},
      {u"", u"a", u"b", false, 0, u""},
  };
  for (const Row& r : rows) {
    CVString t = S(r.in);
    const unsigned short* o = r.oldText ? VStr16(r.oldText) : nullptr;
    const unsigned short* n = r.newText ? VStr16(r.newText) : nullptr;
    EXPECT_EQ(r.all ? t.ReplaceAll(o, n) : t.Replace(o, n), r.count);
    EXPECT_EQ(T(t), r.want);
  }
  // Matches continue after a zero unit placed inside the text.
  CVString z = S(u"ab");
  // The buffer now holds ab, a zero unit and ab again. Both matches are counted, although the
  // rebuilt text shows just the first.
  unsigned short* p = z.GetBufferSetLength(5);
  p[2] = 0;
  p[3] = 'a';
  p[4] = 'b';
  EXPECT_EQ(z.Replace(VStr16(u"ab"), VStr16(u"x")), 2);
  EXPECT_EQ(T(z), u"x");  // the rebuilt text ends at the zero unit
}

TEST_F(StringTest, DeleteAndInsert) {
  struct Row {
    Utf16 in;
    int index, count, result;
    Utf16 want;
  };
  // The result is the new length. A negative index becomes 0 while the count stays, so index -1
  // with count 2 removes two units of "abc" and leaves "c".
  const Row deletes[] = {
      {u"abc", -2, 10, 0, u""}, {u"abc", 1, 10, 1, u"a"},  {u"abc", 3, 1, 3, u"abc"},
      {u"abc", 0, 0, 3, u"abc"}, {u"abc", 1, 1, 2, u"ac"}, {u"abc", -1, 2, 1, u"c"},
      {u"abc", 0, 3, 0, u""},   {u"", 0, 1, 0, u""},
  };
  for (const Row& r : deletes) {
    CVString t = S(r.in);
    EXPECT_EQ(t.Delete(r.index, r.count), r.result) << r.index << "," << r.count;
    EXPECT_EQ(T(t), r.want);
  }

  CVString ab = S(u"ab");
  // Insert returns the new length plus one, here 4 for the three units of "abx". An index past the
  // end appends and a negative one inserts at the front.
  EXPECT_EQ(ab.Insert(10, static_cast<unsigned short>('x')), 4);
  EXPECT_EQ(T(ab), u"abx");
  EXPECT_EQ(ab.Insert(-3, static_cast<unsigned short>('<')), 5);
  EXPECT_EQ(T(ab), u"<abx");
  EXPECT_EQ(ab.Insert(0, VStr16(u"")), -1);
  EXPECT_EQ(ab.Insert(0, static_cast<const unsigned short*>(nullptr)), -1);
  EXPECT_EQ(T(ab), u"<abx");
  EXPECT_EQ(ab.Insert(2, VStr16(u"中文")), 7);
  EXPECT_EQ(T(ab), u"<a中文bx");

  CVString e;
  // Inserting into an empty string ignores the index and returns 0, though the text is taken over.
  EXPECT_EQ(e.Insert(3, static_cast<unsigned short>('q')), 0);
  EXPECT_EQ(T(e), u"q");
  CVString e2;
  EXPECT_EQ(e2.Insert(0, static_cast<unsigned short>(0)), 0);
  EXPECT_TRUE(e2.IsEmpty());
  CVString e3;
  EXPECT_EQ(e3.Insert(5, VStr16(u"xy")), 0);
  EXPECT_EQ(T(e3), u"xy");
}

TEST_F(StringTest, FormatUpToTheLimit) {
  CVString s;
  s.Format(VStr16(u"%d_%d"), 3, -4);
  EXPECT_EQ(T(s), u"3_-4");
  s.Format(VStr16(u"%s_%d"), VStr16(u"x"), 5);
  EXPECT_EQ(T(s), u"x_5");
  // %c writes nothing and takes no argument, so the following %d prints 65 and the 9 is left over.
  s.Format(VStr16(u"%s_%u_%c_%d"), VStr16(u"k"), 7u, 65, 9);
  EXPECT_EQ(T(s), u"k_7__65");
  s.Format(VStr16(u"%0.1f"), 2.5);
  EXPECT_EQ(T(s), u"2.5");
  s.Format(VStr16(u"城市%s:%d"), VStr16(u"北京"), 10);
  EXPECT_EQ(T(s), u"城市北京:10");
  s.Format(VStr16(u""));
  EXPECT_EQ(s.GetString(), nullptr);

  // The formatted text is cut at 511 bytes of code page 0.
  std::u16string many(600, u'a');
  s.Format(VStr16(u"%s"), VStr16(many.c_str()));
  EXPECT_EQ(s.GetLength(), 511);
  std::string fmt(509, 'f');
  fmt += "%d";
  CVString f(fmt.c_str());
  // 509 letters and five digits make 514 bytes, so the cut at 511 keeps only the digits 1 and 2.
  s.Format(f.GetString(), 12345);  // 511-byte format, 514 bytes of output
  EXPECT_EQ(s.GetLength(), 511);
  EXPECT_EQ(s.GetAt(509), '1');
  EXPECT_EQ(s.GetAt(510), '2');
  // A two-byte character cut at the limit is dropped whole.
  std::u16string wide(300, u'中');
  s.Format(VStr16(u"%s"), VStr16(wide.c_str()));
  // 511 bytes hold 255 characters of two bytes and one odd byte, which is dropped.
  EXPECT_EQ(s.GetLength(), 255);
  // The limit applies to the format as well: at 601 bytes it gives an empty string, while the 511
  // bytes below still pass whole.
  s.Format(VStr16((u"a" + wide).c_str()));  // 601-byte format
  EXPECT_TRUE(s.IsEmpty());
  std::string fmt511(511, 'g');
  s.Format(CVString(fmt511.c_str()).GetString());
  EXPECT_EQ(s.GetLength(), 511);
}
