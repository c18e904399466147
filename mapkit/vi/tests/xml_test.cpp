/*
 * Checks the XML parser mainly by writing each parsed tree as a short text and comparing that with
 * a literal one. ParseDump does this for strings, while the file test goes through ParseFile and
 * calls Dump itself. Other tests walk the nodes directly: the accessors, very long and deep trees,
 * and random markup. The fixture loads the CVCMMap tables around each test, and a returned tree
 * belongs to the test until its root goes to FreeNodes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VXmlParser.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/tests/text_helpers.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using vitest::FromUtf8;
using vitest::ToUtf8;

namespace {

class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVCMMap::InitTables(), 1); }
  void TearDown() override { CVCMMap::ReleaseTables(); }
};

// The tree as text: E(name)[...], A(name)[...], T(text), D(body), siblings
// separated by blanks.
std::string Dump(const CVXmlNode* node) {
  std::string out;
  for (const CVXmlNode* n = node; n; n = n->next) {
    if (!out.empty()) out += " ";
    // kind indexes the letters: 0 is an element, 1 text, 2 an attribute and 3 the body of a
    // declaration or comment.
    out += std::string(1, "ETAD"[n->kind]) + "(" + ToUtf8(n->text) + ")";
    // Recursion goes down only through child while the loop handles siblings, so stack use follows
    // the depth of the tree, not its width.
    if (n->child) out += "[" + Dump(n->child) + "]";
  }
  return out;
}

std::string ParseDump(const std::string& xml) {
  CVXmlNode* root = CVXmlParser::ParseString(FromUtf8(xml));
  std::string out = Dump(root);
  CVXmlParser::FreeNodes(root);
  return out;
}

TEST_F(XmlTest, ForgivingCases) {
  // Attributes share the child list with the content and come before it, each holding its value as
  // a text child. A closing tag that does not match the open element ends the parse but keeps the
  // tree so far: in <a><b>x</a><c/> the c never appears. Case is ignored in that match. References
  // such as &amp; stay as written, and CDATA is handled like any declaration, so what follows its
  // first > becomes text.
  const struct {
    const char* what;
    const char* xml;
    const char* tree;
  } cases[] = {
      {"gateway page",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\">\n"
       "<wml><card id=\"c1\" onenterforward=\"http://x/y?a=1&amp;b=2\">"
       "<onevent type=\"onenterforward\"><go href=\"http://z\"/></onevent></card></wml>",
       "E(?xml)[A(version)[T(1.0)]] D(DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\") "
       "E(wml)[E(card)[A(id)[T(c1)] A(onenterforward)[T(http://x/y?a=1&amp;b=2)] "
       "E(onevent)[A(type)[T(onenterforward)] E(go)[A(href)[T(http://z)]]]]]"},
      {"closing tag in another case", "<a><B>x</b></A><c/>", "E(a)[E(B)[T(x)]] E(c)"},
      {"closing tag of another element", "<a><b>x</a><c/>", "E(a)[E(b)[T(x)]]"},
      {"closing tag with nothing open", "</a><b/>", ""},
      {"closing tag without its >", "<a></a x><b/>", "E(a)"},
      {"unquoted and single-quoted values", "<img width=100 height='5'/>", "E(img)[A(width)[T(100)] A(height)[T(5)]]"},
      {"attribute without value", "<a x><b/></a>", "E(a)[A(x)]"},
      {"attribute with a missing value", "<a b=><c/></a>", "E(a)[A(b)]"},
      {"value with a line break", "<a t=\"1\n2\"/>", "E(a)[A(t)[T(1\n2)]]"},
      {"text keeps breaks and trailing blanks", "<p>  line1\nline2  </p>", "E(p)[T(line1\nline2  )]"},
      {"comment", "<a><!-- note -- here --></a>", "E(a)[D( note -- here )]"},
      {"comment that never ends", "<a><!-- open", "E(a)"},
      {"declaration that never ends", "<a><!DOCTYPE", "E(a)"},
      {"references pass through", "<a>&lt;&#65;</a>", "E(a)[T(&lt;&#65;)]"},
      {"CDATA ends at its first >", "<a><![CDATA[x>y]]></a>", "E(a)[D([CDATA[x) T(y]]>)]"},
      {"text outside every element", "hello<a/> bye", "T(hello) E(a) T(bye)"},
      {"stray > and = in text", "<a>x > y = z</a>", "E(a)[T(x > y = z)]"},
      {"equals sign where a name belongs", "<a =b><c/></a>", "E(a)"},
      {"?> closes only a ? element", "<a?><b/>", "E(a)"},
      {"quote that never ends", "<a b=\"xyz", "E(a)[A(b)]"},
      {"tag open without a name", "<a><>x</a>", "E(a)"},
      {"empty input", "", ""},
      {"blanks only", " \t\r\n ", ""},
      {"name units", "<ns:a-b.c_d e1=v/>", "E(ns:a-b.c_d)[A(e1)[T(v)]]"},
      {"name ends at a foreign unit", "<a#b/>", "E(a)[A(#b)]"},
      {"Chinese text", "<名>地图</名>", "E(名)[T(地图)]"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDump(c.xml), c.tree) << c.what;
}

TEST_F(XmlTest, AccessorsFindAttributesAndText) {
  CVXmlNode* root = CVXmlParser::ParseString(
      FromUtf8("<wml><card id=\"c1\" onenterforward=\"http://next\">body</card></wml>"));
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(CVXmlParser::IsNonElement(root));
  const CVXmlNode* card = root->child;
  ASSERT_NE(card, nullptr);
  // The search runs from the given node along its siblings, so it is handed the first child, not
  // the element itself.
  const CVString* next = CVXmlParser::GetAttribute(card->child, VStr16(u"onenterforward"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(ToUtf8(*next), "http://next");
  EXPECT_EQ(CVXmlParser::GetAttribute(card->child, VStr16(u"OnEnterForward")), nullptr);  // exact match only
  EXPECT_EQ(CVXmlParser::GetAttribute(card->child, VStr16(u"missing")), nullptr);
  EXPECT_EQ(CVXmlParser::GetAttribute(nullptr, VStr16(u"id")), nullptr);
  // A matching node whose child is no text node gives null.
  EXPECT_EQ(CVXmlParser::GetAttribute(root, VStr16(u"wml")), nullptr);

  // The children of card are id, onenterforward and then the text, hence two steps.
  const CVXmlNode* text = card->child->next->next;
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(CVXmlParser::IsNonElement(text));
  ASSERT_NE(CVXmlParser::GetText(text), nullptr);
  EXPECT_EQ(ToUtf8(*CVXmlParser::GetText(text)), "body");
  EXPECT_EQ(CVXmlParser::GetText(card), nullptr);
  EXPECT_EQ(CVXmlParser::GetText(nullptr), nullptr);
  CVXmlParser::FreeNodes(root);
  CVXmlParser::FreeNodes(nullptr);
}

TEST_F(XmlTest, LongChainsAndDeepNestingAreFreedWithoutRecursion) {
  std::string siblings;
  // Each b also has an attribute and a text below it, so freeing must deal with branches along a
  // chain of 300000, where one stack frame per node could exhaust the stack.
  for (int i = 0; i < 300000; ++i) siblings += "<b x=\"1\">t</b>";
  CVXmlNode* root = CVXmlParser::ParseString(FromUtf8("<a>" + siblings + "</a>"));
  ASSERT_NE(root, nullptr);
  int count = 0;
  for (const CVXmlNode* n = root->child; n; n = n->next) ++count;
  EXPECT_EQ(count, 300000);
  CVXmlParser::FreeNodes(root);

  std::string deep;
  // None of these tags is closed; the end of the input still leaves them nested, one child per
  // level.
  for (int i = 0; i < 200000; ++i) deep += "<d>";
  root = CVXmlParser::ParseString(FromUtf8(deep));
  int depth = 0;
  for (const CVXmlNode* n = root; n; n = n->child) ++depth;
  EXPECT_EQ(depth, 200000);
  CVXmlParser::FreeNodes(root);
}

TEST_F(XmlTest, MalformedInputDoesNotCrash) {
  // Whole tokens stand beside single characters so that random joins form real markup more often.
  const std::u16string pieces[] = {u"<",  u">",   u"/",   u"?",   u"!",    u"=",  u"\"", u"'", u" ",  u"\n",
                                   u"a",  u"b",   u"<!--", u"-->", u"<?xml", u"/>", u"?>", u"</", u"&", u"中"};
  // The fixed seed gives the same 3000 texts on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    CVXmlNode* root = CVXmlParser::ParseString(CVString(VStr16(text.c_str())));
    // Every node kind is one of the four; attributes hold at most one text.
    std::vector<const CVXmlNode*> work{root};
    while (!work.empty()) {
      // A work list replaces recursion; null links are pushed as they come and skipped once
      // popped.
      const CVXmlNode* node = work.back();
      work.pop_back();
      if (!node) continue;
      ASSERT_GE(node->kind, 0);
      ASSERT_LE(node->kind, 3);
      if (node->kind == CVXmlNode::kAttribute && node->child) {
        ASSERT_EQ(node->child->kind, CVXmlNode::kText);
        ASSERT_EQ(node->child->next, nullptr);
      }
      work.push_back(node->next);
      work.push_back(node->child);
    }
    CVXmlParser::FreeNodes(root);
  }
}

// If the file cannot be opened, the ASSERT leaves only this function and the calling test goes on.
// Binary mode and the explicit size keep zero bytes and line ends as given.
void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(XmlTest, FilesInTheirEncodings) {
  const std::string dir = testsupport::FreshDir("xml");
  // FF FE marks little-endian UTF-16, so the low byte of each unit goes first: 地, U+5730, becomes
  // 30 57.
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : std::u16string(u"<a>地图</a>")) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  // The rows cover a byte order mark, a declaration and neither. In late.xml the word encoding
  // starts at offset 203, after <a> and 200 blanks, so it is plain text and D6 D0 is still read as
  // 中.
  const struct {
    const char* name;
    std::string bytes;
    const char* tree;
  } cases[] = {
      {"utf16.xml", utf16, "E(a)[T(地图)]"},
      {"bom.xml", "\xEF\xBB\xBF<a>地图</a>", "E(a)[T(地图)]"},
      {"declared.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>地图</a>",
       "E(?xml)[A(version)[T(1.0)] A(encoding)[T(UTF-8)]] E(a)[T(地图)]"},
      // Without a mark the bytes are the multibyte page: D6 D0 CE C4 is 中文.
      {"multibyte.xml", "<a>\xD6\xD0\xCE\xC4</a>", "E(a)[T(中文)]"},
      // A declaration past the first 200 bytes does not count.
      {"late.xml", "<a>" + std::string(200, ' ') + "encoding=\"UTF-8\"\xD6\xD0</a>",
       "E(a)[T(encoding=\"UTF-8\"中)]"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    WriteFile(path, c.bytes);
    CVXmlNode* root = CVXmlParser::ParseFile(FromUtf8(path));
    EXPECT_EQ(Dump(root), c.tree) << c.name;
    CVXmlParser::FreeNodes(root);
  }
  // An empty file and a missing one both give null, so the result does not tell them apart.
  WriteFile(dir + "/empty.xml", "");
  EXPECT_EQ(CVXmlParser::ParseFile(FromUtf8(dir + "/empty.xml")), nullptr);
  EXPECT_EQ(CVXmlParser::ParseFile(FromUtf8(dir + "/missing.xml")), nullptr);
}

}  // namespace
