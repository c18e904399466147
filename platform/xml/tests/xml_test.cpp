/*
 * Checks the XML reader by turning its events into one string and comparing that with an expected
 * string. A recording handler supplies the string: it gathers text until another event arrives, so
 * the way the parser cuts text into pieces does not show. The remaining tests cover what a
 * document must not achieve, which is opening a local file, making a network request or growing
 * without limit through nested entities. They watch for side effects with inotify, a local HTTP
 * peer and a count of characters.
 */
#include "platform/xml/xml.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace {

using plat::xml::Attributes;

// Writes every event as text; adjacent character events are joined.
class Recorder : public plat::xml::Handler {
 public:
  std::string out;
  std::string text;
  plat::xml::Error error;

  // Writes the gathered text as one C(...) entry. The handlers for other events call this first,
  // which keeps text in its place among them; a test calls it again after Parse for text still
  // pending.
  void Flush() {
    if (!text.empty()) out += "C(" + text + ")";
    text.clear();
  }
  void StartElement(const std::string& name, const std::string& uri, const std::string& qname,
                    const Attributes& attrs) override {
    Flush();
    out += "S(" + name + "|" + uri + "|" + qname;
    for (auto& a : attrs) out += " " + a.first + "=" + a.second;
    out += ")";
  }
  // Only gathers: expat may deliver one run of text in several calls, for instance around an
  // entity or a line break.
  void Characters(const std::string& t) override { text += t; }
  void EndElement(const std::string& name, const std::string& uri, const std::string& qname) override {
    Flush();
    out += "E(" + name + "|" + uri + "|" + qname + ")";
  }
  void StartPrefixMapping(const std::string& prefix, const std::string& uri) override {
    Flush();
    out += "P(" + prefix + "=" + uri + ")";
  }
  void EndPrefixMapping(const std::string& prefix) override {
    Flush();
    out += "Q(" + prefix + ")";
  }
  // Keeps the error for later checks and writes its position, so the string shows both that
  // parsing stopped and where.
  void ParseError(const plat::xml::Error& e) override {
    Flush();
    error = e;
    out += "!(" + std::to_string(e.line) + ":" + std::to_string(e.column) + ")";
  }
};

// Works for ASCII alone: each character becomes its own byte followed by a zero high byte, low
// byte first as the mark FF FE announces.
std::string Utf16LeWithBom(const std::string& ascii) {
  std::string s = "\xff\xfe";
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

TEST(Xml, DocumentsGiveTheirEvents) {
  struct Case {
    const char* what;
    std::string doc;
    unsigned options;
    std::string events;
  };
  const std::string ns = "<a:r xmlns:a=\"urn:a\" xmlns=\"urn:d\" a:k=\"1\" k=\"2\"><c>t</c></a:r>";
  // An exclamation mark in the expected events stands for a ParseError, so other expected text
  // must not contain one. Positions count from 1: in the mismatched tag case the second line is
  // two spaces, <b> and </c>, and the error points at the c, column 8. With prefixes reported,
  // mappings end in the reverse of the order they began.
  const Case cases[] = {
      {"plain", "<navi><code>200</code><server>1.2.3.4:80</server></navi>", 0,
       "S(navi||)S(code||)C(200)E(code||)S(server||)C(1.2.3.4:80)E(server||)E(navi||)"},
      {"attributes in order", "<a z=\"1\" b='x &amp; y'/>", 0, "S(a|| z=1 b=x & y)E(a||)"},
      {"namespaces off", ns, 0,
       "S(a:r|| xmlns:a=urn:a xmlns=urn:d a:k=1 k=2)S(c||)C(t)E(c||)E(a:r||)"},
      {"namespaces on", ns, plat::xml::kProcessNamespaces,
       "S(r|urn:a|a:r a:k=1 k=2)S(c|urn:d|c)C(t)E(c|urn:d|c)E(r|urn:a|a:r)"},
      {"prefixes", ns, plat::xml::kProcessNamespaces | plat::xml::kReportNamespacePrefixes,
       "P(a=urn:a)P(=urn:d)S(r|urn:a|a:r a:k=1 k=2)S(c|urn:d|c)C(t)E(c|urn:d|c)E(r|urn:a|a:r)Q()Q(a)"},
      {"CDATA", "<a><![CDATA[<b>&amp;]]></a>", 0, "S(a||)C(<b>&amp;)E(a||)"},
      {"entities", "<!DOCTYPE a [<!ENTITY e \"x&amp;y\">]><a>&lt;&e;&#x4E2D;&#25991;</a>", 0,
       "S(a||)C(<x&y中文)E(a||)"},
      {"UTF-16 with BOM", Utf16LeWithBom("<a b=\"c\">d</a>"), 0, "S(a|| b=c)C(d)E(a||)"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>", 0, "S(a||)C(café)E(a||)"},
      {"mismatched tag", "<a>\n  <b></c>\n</a>", 0, "S(a||)C(\n  )S(b||)!(2:8)"},
      {"unclosed", "<a>", 0, "S(a||)!(1:4)"},
      {"empty", "", 0, "!(1:1)"},
      {"undefined entity", "<a>&nope;</a>", 0, "S(a||)!(1:4)"},
      {"junk after root", "<a/><b/>", 0, "S(a||)E(a||)!(1:5)"},
  };
  for (const Case& c : cases) {
    Recorder r;
    bool ok = plat::xml::Parse(c.doc, c.options, r);
    r.Flush();
    EXPECT_EQ(r.out, c.events) << c.what;
    // Parse must return false exactly when the expected string holds an error.
    EXPECT_EQ(ok, c.events.find('!') == std::string::npos) << c.what;
    if (!ok) {
      EXPECT_NE(r.error.code, 0) << c.what;
      EXPECT_FALSE(r.error.message.empty()) << c.what;
    }
  }
}

// Counts the opens of one file while alive.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) {
    // Non-blocking, so that reading an empty queue returns at once instead of hanging the test.
    fd_ = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { close(fd_); }
  // Drains the queue and returns the size in bytes of the records read, not their number; compare
  // it with zero only.
  int Events() {
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    return n > 0 ? static_cast<int>(n) : 0;
  }

 private:
  int fd_;
};

TEST(Xml, ExternalEntitiesAreNeverLoaded) {
  std::string dir = testsupport::FreshDir("xml");
  std::string file = dir + "/secret.txt";
  std::ofstream(file) << "MARKER-7f3a";
  // Four ways to name the file: a general entity by URL, the same by bare path, a parameter
  // entity, and the external DTD subset.
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + file + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + file + "\">]><a b=\"1\">&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + file + "\"> %p;]><a/>",
      "<!DOCTYPE a SYSTEM \"file://" + file + "\"><a/>",
  };
  // Starts after the file has been written and closed, so the test's own open is not seen.
  OpenWatch watch(file);
  for (unsigned options : {0u, unsigned(plat::xml::kResolveExternalEntities),
                           unsigned(plat::xml::kResolveExternalEntities | plat::xml::kProcessNamespaces)}) {
    for (const std::string& doc : docs) {
      Recorder r;
      plat::xml::Parse(doc, options, r);
      r.Flush();
      EXPECT_EQ(r.out.find("MARKER"), std::string::npos) << doc;
      // A skipped reference must not turn into a parse error either.
      EXPECT_EQ(r.out.find("!("), std::string::npos) << doc << " " << r.out;
    }
  }
  EXPECT_EQ(watch.Events(), 0) << "the entity file was opened";
}

TEST(Xml, NoExternalDtdIsFetched) {
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.Set("/x.dtd", {.body = "<!ENTITY m \"MARKER\">"});
  // The entity m is declared only in the DTD on the peer, so its text could appear only if that
  // DTD had been fetched.
  std::string doc = "<!DOCTYPE a SYSTEM \"" + peer.Url("/x.dtd") + "\"><a>&m;</a>";
  for (unsigned options : {0u, unsigned(plat::xml::kResolveExternalEntities)}) {
    Recorder r;
    plat::xml::Parse(doc, options, r);
    r.Flush();
    EXPECT_EQ(r.out.find("MARKER"), std::string::npos);
  }
  EXPECT_EQ(peer.RequestCount(), 0u);
  // Counted apart from requests, since a connection opened without a request would be a network
  // access too.
  EXPECT_EQ(peer.ConnectionsAccepted(), 0);
}

TEST(Xml, AnEntityBombEndsInAnError) {
  std::string doc = "<!DOCTYPE lolz [<!ENTITY lol \"lollollollollollollollollollol\">";
  std::string prev = "lol";
  // Each level refers ten times to the one before, so lol9 stands for 10^9 copies of the base
  // text.
  for (int i = 1; i <= 9; ++i) {
    std::string name = "lol" + std::to_string(i);
    doc += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) doc += "&" + prev + ";";
    doc += "\">";
    prev = name;
  }
  doc += "]><lolz>&" + prev + ";</lolz>";
  for (unsigned options : {0u, unsigned(plat::xml::kProcessNamespaces | plat::xml::kResolveExternalEntities)}) {
    size_t chars = 0;
    // Adds up sizes instead of keeping the text, so the test's memory stays small even if the
    // limit fails. The pointer n must be set before parsing starts.
    struct Counter : Recorder {
      size_t* n;
      void Characters(const std::string& t) override { *n += t.size(); }
    } counter;
    counter.n = &chars;
    EXPECT_FALSE(plat::xml::Parse(doc, options, counter));
    EXPECT_NE(counter.error.code, 0);
    EXPECT_LT(chars, 64u << 20) << "the expansion was not stopped";
  }
}

}  // namespace
