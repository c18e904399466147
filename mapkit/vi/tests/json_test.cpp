/*
 * Checks the JSON reader, printer, lookup and tree-building calls against fixed texts. Text goes
 * through an exactly sized copy into the parser, the resulting tree is owned by a smart pointer,
 * and its compact print is compared with the expected form. Many cases run twice, with and without
 * the memory pool, because both modes must give the same answers. Printed text belongs to the
 * caller and is released through CVMem once it has been copied.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

using namespace _zenmo_vi;

namespace {

// The text in a heap block of exactly its length plus the NUL, so that the
// address sanitizer sees any read past the end.
class ExactText {
 public:
  // A std::string may have spare room behind its NUL or keep short text inside itself, where a
  // read past the end could go unnoticed.
  explicit ExactText(const std::string& s) : m_buf(new char[s.size() + 1]) {
    std::memcpy(m_buf.get(), s.data(), s.size());
    m_buf[s.size()] = 0;
  }
  const char* get() const { return m_buf.get(); }

 private:
  std::unique_ptr<char[]> m_buf;
};

// Deleting the root frees the whole tree, pooled or not. A failed parse gives an empty Tree, for
// which the deleter is not run.
struct TreeDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;

// The text copy is gone when this returns, so a tree that pointed into its input instead of
// copying would show up as a use of freed memory.
Tree Parse(const std::string& text, int usePool = 0) {
  ExactText exact(text);
  return Tree(cJSON_Parse(exact.get(), usePool));
}

Tree ParseBounded(const std::string& text, int usePool, int maxValues) {
  ExactText exact(text);
  return Tree(cJSON_Parse(exact.get(), usePool, maxValues));
}

// Copies the text before releasing it, and turns a null print into a visible marker, so that a
// failed print differs from an empty one in comparisons.
std::string Take(char* printed) {
  if (printed == nullptr) return "<null>";
  std::string s(printed);
  CVMem::Deallocate(printed);
  return s;
}

std::string Compact(const cJSON* item) { return Take(cJSON_PrintUnformatted(item)); }

}  // namespace

TEST(CJsonTest, NumbersReadAndPrintInTheirFixedForms) {
  struct Case {
    const char* text;
    const char* printed;
  };
  // Whole values in the int range print as integers, so 1.5e2 gives 150, while 2147483648, one
  // past the range, gets six decimals. Very large or very small values take the exponent form.
  // Reading stops at the first character that does not fit: in 12.e3 no digit follows the point,
  // so the value is 12 and the rest is ignored.
  const Case cases[] = {
      {"-0", "0"},
      {"0", "0"},
      {"1.5e2", "150"},
      {"1E+2", "100"},
      {"25e-1", "2.500000"},
      {"2147483647", "2147483647"},
      {"2147483648", "2147483648.000000"},
      {"-2147483648", "-2147483648"},
      {"-2147483649", "-2147483649.000000"},
      {"1e13", "1.000000e+13"},
      {"1000000000000", "1000000000000.000000"},
      {"0.0000001", "1.000000e-07"},
      {"0.000001", "0.000001"},
      {"1.5", "1.500000"},
      {"-116.403963", "-116.403963"},
      {"0123", "123"},
      {"12.e3", "12"},
      {"7 trailing", "7"},
      // Out of the double range: the value is infinite and prints as null.
      {"1e400", "null"},
      {"-1e400", "null"},
      {"[1e400]", "[null]"},
      {"0e400", "0"},
      {"-0.0e999999", "0"},
  };
  for (const Case& c : cases) {
    for (int pool : {0, 1}) {
      Tree t = Parse(c.text, pool);
      ASSERT_NE(t, nullptr) << c.text;
      // The one array among the cases is left out of the type check; its element is still checked
      // through the print.
      if (c.text[0] != '[') { EXPECT_EQ(t->type, cJSON_Number); }
      EXPECT_EQ(Compact(t.get()), c.printed) << c.text;
    }
  }
  // The sign of negative zero is kept in the double although it prints as plain 0.
  Tree negZero = Parse("-0");
  EXPECT_TRUE(std::signbit(negZero->valuedouble));
  Tree big = Parse("1e99999999999999");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(std::isinf(big->valuedouble));
  EXPECT_EQ(big->valueint, 2147483647) << "the truncation saturates";
  // valueint cuts toward zero: -3.9 gives -3, not -4.
  Tree trunc = Parse("-3.9");
  EXPECT_EQ(trunc->valueint, -3);
}

TEST(CJsonTest, LiteralsAndBlanks) {
  Tree t = Parse("[true,false,null]");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 0)->type, cJSON_True);
  // A true literal also sets valueint to 1, so callers can read it as a number.
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 0)->valueint, 1);
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 1)->type, cJSON_False);
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 2)->type, cJSON_NULL);

  // Only the prefix is compared; what follows is left for the caller.
  EXPECT_EQ(Parse("nullx")->type, cJSON_NULL);
  // This holds only at the top level. In [nullx] the leftover x stands where a comma or bracket
  // must come, and the parse fails, as the malformed cases show.
  EXPECT_EQ(Parse("truely")->type, cJSON_True);

  Tree empty = Parse("  {}");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->type, cJSON_Object);
  EXPECT_EQ(empty->child, nullptr);
  // Text behind a complete top-level value is not an error.
  EXPECT_NE(Parse("{} and more"), nullptr);

  // Byte-order mark, full-width space of the multibyte page, tabs and line ends.
  Tree blanks = Parse("\xEF\xBB\xBF{\t\"a\"\r\n:\xA1\xA1[1,\xA1\xA1 2\n]}");
  ASSERT_NE(blanks, nullptr);
  EXPECT_EQ(Compact(blanks.get()), "{\"a\":[1,2]}");
}

TEST(CJsonTest, MalformedTextFails) {
  // Besides plain syntax errors the list aims at reads past the end. A lead byte claims the byte
  // after it as its trail, so with the lead byte last the parser must not step over the NUL, and a
  // backslash as the last byte must not either. A leading plus is refused, although an exponent
  // may have one.
  const char* cases[] = {
      "",
      "   ",
      "[1,2,]",
      "{\"a\" 1}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{1:2}",
      "[1,2",
      "{\"a\":1",
      "[1 2]",
      "[nullx]",
      "\"abc",
      "\"abc\\\"",
      "\"\\",
      "\"ab\xB0",          // lead byte as the last byte
      "\"ab\xB0\"",        // the quote is the lead byte's trail: not closed
      "\"\\u12\"",         // short escapes never step over the quote
      "\"\\u00",
      "\"\\u00e\"",
      "+1",
      "x",
      "[\"a\"\xB0",
  };
  for (const char* text : cases) {
    // Both modes must fail alike, and neither may leave a partly built tree behind for the caller.
    EXPECT_EQ(Parse(text, 0), nullptr) << text;
    EXPECT_EQ(Parse(text, 1), nullptr) << text;
  }
  EXPECT_EQ(cJSON_Parse(nullptr, 0), nullptr);
}

TEST(CJsonTest, NestingIsLimited) {
  struct Case {
    std::string open, close;
  };
  const Case kinds[] = {{"[", "]"}, {"{\"k\":", "}"}};
  for (const Case& k : kinds) {
    // For brackets, depth 2 gives [[1]]; the scalar in the middle is not counted, so depth is the
    // number of containers.
    auto nested = [&](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) s += k.open;
      s += "1";
      for (int i = 0; i < depth; ++i) s += k.close;
      return s;
    };
    for (int pool : {0, 1}) {
      // The limit itself is allowed and one more container is not. The print of the deepest tree
      // is compared too, so the printer must cope with the same depth.
      Tree ok = Parse(nested(cJSON_MaxDepth), pool);
      ASSERT_NE(ok, nullptr) << k.open;
      EXPECT_EQ(Compact(ok.get()), nested(cJSON_MaxDepth));
      EXPECT_EQ(Parse(nested(cJSON_MaxDepth + 1), pool), nullptr) << k.open;
    }
  }
  // A hostile answer: a million opening brackets.
  EXPECT_EQ(Parse(std::string(1000000, '['), 1), nullptr);
  // This text is well formed, so it is the depth limit and not a missing bracket that refuses it.
  EXPECT_EQ(Parse(std::string(1000000, '[') + std::string(1000000, ']'), 0), nullptr);
}

TEST(CJsonTest, ValueBoundCountsEveryItem) {
  // Every item counts: the root, containers, members and scalars alike.
  struct Case {
    std::string text;
    int values;
  };
  // In the fourth case the root, a, b and the two numbers in the list make 5.
  const Case cases[] = {
      {"0", 1},
      {"[]", 1},
      {"[0,0,0]", 4},
      {"{\"a\":{},\"b\":[1,2]}", 5},  // a member is one item with its value
      {"[{},{},{},{}]", 5},
  };
  for (const Case& c : cases) {
    for (int pool : {0, 1}) {
      // A bound equal to the count is enough; one less must fail, which pins the limit from both
      // sides.
      Tree at = ParseBounded(c.text, pool, c.values);
      ASSERT_NE(at, nullptr) << c.text;
      EXPECT_EQ(Compact(at.get()), c.text);
      EXPECT_EQ(ParseBounded(c.text, pool, c.values - 1), nullptr) << c.text;
    }
  }
  // The default bound: a list of that many values less the root reads, one
  // more does not.
  std::string list = "[0";
  // The list starts with one zero and gets cJSON_MaxValues - 2 more, so with the root it holds
  // exactly cJSON_MaxValues items.
  for (int i = 1; i < cJSON_MaxValues - 1; ++i) list += ",0";
  list += "]";
  Tree full = Parse(list, 1);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(cJSON_GetArraySize(full.get()), cJSON_MaxValues - 1);
  // Inserted in front of the closing bracket, which brings the text to one item over the default
  // bound.
  list.insert(list.size() - 1, ",0");
  EXPECT_EQ(Parse(list, 1), nullptr);
  EXPECT_EQ(Parse(list, 0), nullptr);
  // A caller with its own count passes a larger bound.
  EXPECT_NE(ParseBounded(list, 1, cJSON_MaxValues + 1), nullptr);
}

TEST(CJsonTest, StringEscapesAndTwoByteCharacters) {
  struct Case {
    const char* text;
    std::string value;
  };
  // Unicode escapes become UTF-8 whatever the case of their digits: 4e2D gives E4 B8 AD. An
  // unknown escape such as \q keeps its backslash. Two-byte characters are copied unchanged, and
  // their second byte is not examined: after 95 5C the next backslash starts a real escape, so \n
  // there is a line feed.
  const Case cases[] = {
      {"\"a\\nb\\tc\"", "a\nb\tc"},
      {"\"\\\"\\\\\\/\"", "\"\\/"},
      {"\"\\b\\f\\r\"", "\b\f\r"},
      {"\"\\u0041\"", "A"},
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\u4e2D\"", "\xE4\xB8\xAD"},
      {"\"\\q\"", "\\q"},
      {"\"\xD6\xD0\xCE\xC4\"", "\xD6\xD0\xCE\xC4"},
      {"\"\x95\x5C\"", "\x95\x5C"},        // trail byte 0x5C is no escape
      {"\"\x95\x5C\\n\"", "\x95\x5C\n"},
      {"\"\xB0\"x\"", "\xB0\"x"},          // nor is a trail byte 0x22 a quote
      {"\"\\\xB0\xA1\"", "\\\xB0\xA1"},
      {"\"\"", ""},
  };
  for (const Case& c : cases) {
    for (int pool : {0, 1}) {
      Tree t = Parse(c.text, pool);
      ASSERT_NE(t, nullptr) << c.text;
      ASSERT_EQ(t->type, cJSON_String);
      EXPECT_EQ(std::string(t->valuestring), c.value) << c.text;
    }
  }
}

TEST(CJsonTest, StringsPrintWithOnlyTheFixedEscapes) {
  struct Case {
    const char* value;
    const char* printed;
  };
  // Quote, backslash and the five short control escapes are written with a backslash; a slash,
  // other control bytes and two-byte characters go out raw. The literal after \x01 is split
  // because the c of ctl is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {"line\nfeed", "\"line\\nfeed\""},
      {"\x01" "ctl", "\"\x01" "ctl\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\f\r", "\"\\b\\t\\f\\r\""},
      {"\x95\x5C", "\"\x95\x5C\""},
      {"\xD6\xD0\"", "\"\xD6\xD0\\\"\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    Tree s(cJSON_CreateString(c.value));
    EXPECT_EQ(Compact(s.get()), c.printed) << c.value;
    // What is printed reads back as the same bytes.
    Tree back = Parse(Compact(s.get()));
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->valuestring, c.value);
  }
}

TEST(CJsonTest, PrintLaysOutOnlyTheTopLevelObject) {
  Tree t = Parse("{\"a\":1,\"b\":[1,2],\"c\":{\"d\":true}}");
  // Members of the outermost object get a line and a tab each, while everything nested inside
  // stays compact.
  EXPECT_EQ(Take(cJSON_Print(t.get())), "{\n\t\"a\":\t1,\n\t\"b\":\t[1,2],\n\t\"c\":\t{\"d\":true}\n}");
  EXPECT_EQ(Compact(t.get()), "{\"a\":1,\"b\":[1,2],\"c\":{\"d\":true}}");
  // An empty object still gets its line break, whereas a top-level array, as in the next check,
  // prints on one line.
  EXPECT_EQ(Take(cJSON_Print(Parse("{}").get())), "{\n}");
  EXPECT_EQ(Take(cJSON_Print(Parse("[ {\"a\" : null} , \"x\" ]").get())), "[{\"a\":null},\"x\"]");
  EXPECT_EQ(cJSON_Print(nullptr), nullptr);
}

TEST(CJsonTest, LookupIgnoresLetterCaseAndFindsTheFirst) {
  // The first two names differ only in letter case. The last two differ only in a trail byte that
  // looks like a or A, which must not be folded.
  Tree t = Parse("{\"Name\":1,\"name\":2,\"\xC1\x61\":3,\"\xC1\x41\":4}");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(cJSON_GetArraySize(t.get()), 4) << "duplicates are kept";
  EXPECT_EQ(cJSON_GetObjectItem(t.get(), "NAME")->valueint, 1);
  // An exact match further on does not win: the first name that matches without regard to case is
  // returned, so the value 2 cannot be reached by name.
  EXPECT_EQ(cJSON_GetObjectItem(t.get(), "name")->valueint, 1);
  // Two-byte characters match only themselves: their trail bytes are no letters.
  EXPECT_EQ(cJSON_GetObjectItem(t.get(), "\xC1\x41")->valueint, 4);
  // The whole name has to match, not just its beginning.
  EXPECT_EQ(cJSON_GetObjectItem(t.get(), "nam"), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(t.get(), nullptr), nullptr);
  EXPECT_EQ(cJSON_GetObjectItem(nullptr, "a"), nullptr);

  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 3)->valueint, 4);
  // Indexes run from 0 to 3 here; anything outside gives null, as does a lookup in a null tree.
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), 4), nullptr);
  EXPECT_EQ(cJSON_GetArrayItem(t.get(), -1), nullptr);
  EXPECT_EQ(cJSON_GetArraySize(nullptr), 0);
  cJSON* last = cJSON_GetArrayItem(t.get(), 3);
  EXPECT_EQ(last->prev, cJSON_GetArrayItem(t.get(), 2)) << "siblings are linked both ways";
}

TEST(CJsonTest, PooledTreesShareOnePoolAndTakeNoItems) {
  // Items and texts larger than one 16 KB block, and many of them.
  std::string longText(40000, 'x');
  std::string text = "{\"long\":\"" + longText + "\",\"list\":[";
  // The text is built without blanks, so the compact print must give it back byte for byte.
  for (int i = 0; i < 3000; ++i) text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + "}";
  text += "]}";

  Tree pooled = Parse(text, 1);
  Tree plain = Parse(text, 0);
  ASSERT_NE(pooled, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Compact(pooled.get()), Compact(plain.get()));
  EXPECT_EQ(Compact(pooled.get()), text);
  EXPECT_EQ(plain->pool, nullptr);

  ASSERT_NE(pooled->pool, nullptr);
  cJSON* list = cJSON_GetObjectItem(pooled.get(), "list");
  EXPECT_EQ(std::strlen(cJSON_GetObjectItem(pooled.get(), "long")->valuestring), longText.size());
  // Items at every level carry the root's pool pointer: the list entries and the number inside
  // each of them.
  for (cJSON* c = list->child; c != nullptr; c = c->next) {
    ASSERT_EQ(c->pool, pooled->pool);
    ASSERT_EQ(c->child->pool, pooled->pool);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(c) % alignof(cJSON), 0u) << "pooled items stay aligned";
  }

  const std::string before = Compact(pooled.get());
  // Adding to a pooled tree, at the root or deeper, changes nothing, so a tree that is to be
  // extended must not be pooled.
  cJSON_AddItemToArray(list, cJSON_CreateNumber(1));
  cJSON_AddItemToObject(pooled.get(), "extra", cJSON_CreateString("x"));
  EXPECT_EQ(Compact(pooled.get()), before);
}

TEST(CJsonTest, BuiltTreesPrintAndOwnTheirParts) {
  Tree root(cJSON_CreateObject());
  const int ints[] = {1, -2, 3};
  // The whole value 2.0f prints as 2, while 1.5f gets its six decimals.
  const float floats[] = {1.5f, 2.0f};
  const double doubles[] = {0.25, 1e13};
  const char* strings[] = {"a", "\xD6\xD0"};
  cJSON_AddItemToObject(root.get(), "i", cJSON_CreateIntArray(ints, 3));
  cJSON_AddItemToObject(root.get(), "f", cJSON_CreateFloatArray(floats, 2));
  cJSON_AddItemToObject(root.get(), "d", cJSON_CreateDoubleArray(doubles, 2));
  cJSON_AddItemToObject(root.get(), "s", cJSON_CreateStringArray(strings, 2));
  // A count of 0 gives an empty array, not null, and prints as [].
  cJSON_AddItemToObject(root.get(), "e", cJSON_CreateIntArray(ints, 0));
  cJSON_AddItemToObject(root.get(), "n", cJSON_CreateNumber(-7));
  cJSON_AddItemToObject(root.get(), "t", cJSON_CreateTrue());
  cJSON_AddItemToObject(root.get(), "z", cJSON_CreateNull());
  // An item that already carries a name takes the new one (the old one is
  // freed: the leak checker would see it otherwise).
  cJSON* f = cJSON_CreateFalse();
  cJSON* first = cJSON_CreateObject();
  cJSON_AddItemToObject(first, "old", f);
  // Unlinks the item so that deleting its first parent does not free it as well; it still carries
  // the name old when it is added to the root.
  first->child = nullptr;
  cJSON_Delete(first);
  cJSON_AddItemToObject(root.get(), "inner", f);
  EXPECT_STREQ(f->string, "inner");

  cJSON* orphan = cJSON_CreateNull();
  const std::string before = Compact(root.get());
  // Without a name the item is not taken over and stays with the caller, hence the separate delete
  // below. Adding a null item does nothing.
  cJSON_AddItemToObject(root.get(), nullptr, orphan);
  cJSON_AddItemToObject(root.get(), "x", nullptr);
  EXPECT_EQ(Compact(root.get()), before);
  cJSON_Delete(orphan);
  EXPECT_EQ(Compact(root.get()),
            "{\"i\":[1,-2,3],\"f\":[1.500000,2],\"d\":[0.250000,1.000000e+13],\"s\":[\"a\",\"\xD6\xD0\"],"
            "\"e\":[],\"n\":-7,\"t\":true,\"z\":null,\"inner\":false}");
}

// A 2 MB walking answer with Chinese text, converted to the code page as the
// search control does, reads whole and frees cleanly in both forms.
TEST(CJsonTest, LargeConvertedAnswerReadsAndFrees) {
  // The conversion tables must be loaded before the first Utf8ToMultiByte call and are released
  // only after the last.
  ASSERT_EQ(CVCMMap::InitTables(), 1);
  const std::string instruction = "\xE6\xB2\xBF\xE8\xA1\x97\xE9\x81\x93\xE5\x90\x91\xE4\xB8\x9C"
                                  "\xE6\xAD\xA5\xE8\xA1\x8C" "100\xE7\xB1\xB3";  // walk 100 m east along the street
  const std::string step = "{\"instruction\":\"" + instruction + "\",\"path\":\"12958000,4825000;12958100,4825050\"}";
  // Each step takes 88 bytes plus a comma, so 2097152 / 89 gives 23563 steps.
  const int count = static_cast<int>(2 * 1024 * 1024 / (step.size() + 1));
  std::string answer = "{\"result\":{\"type\":31,\"error\":0},\"steps\":[";
  for (int i = 0; i < count; ++i) answer += (i == 0 ? "" : ",") + step;
  answer += "]}";

  unsigned n = 0;
  // Converted on its own, so the parsed text can be compared without writing code page bytes into
  // the test.
  char* expected = CVCMMap::Utf8ToMultiByte(instruction.data(), static_cast<int>(instruction.size()), &n);
  ASSERT_NE(expected, nullptr);
  char* mb = CVCMMap::Utf8ToMultiByte(answer.data(), static_cast<int>(answer.size()), &n);
  ASSERT_NE(mb, nullptr);
  // Both rounds read the same converted text, so the first parse must leave it intact.
  for (int usePool : {0, 1}) {
    SCOPED_TRACE(usePool);
    Tree root(cJSON_Parse(mb, usePool));
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), "result"), "type")->valueint, 31);
    const cJSON* steps = cJSON_GetObjectItem(root.get(), "steps");
    ASSERT_EQ(cJSON_GetArraySize(steps), count);
    // The last step is checked because a parse that lost its place among two-byte characters would
    // go wrong before the end.
    const cJSON* last = cJSON_GetArrayItem(steps, count - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(last, "instruction")->valuestring, expected);
    EXPECT_STREQ(cJSON_GetObjectItem(last, "path")->valuestring, "12958000,4825000;12958100,4825050");
  }
  // The converted texts are freed with VDelete, unlike printed JSON, and only after both trees are
  // gone.
  VDelete(mb);
  VDelete(expected);
  CVCMMap::ReleaseTables();
}
