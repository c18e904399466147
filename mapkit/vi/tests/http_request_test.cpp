/*
 * Builds GET and POST requests and checks the bytes they would send, with no network involved.
 * ReadAll pulls a request out through Read at growing offsets, Body cuts off the head, and the
 * tests then compare the start line, header lines and body as text. Requests are built first (URL,
 * then headers or parts) and read afterwards; some are changed or cloned in between to show that
 * the result stays right. The upload tests write real files, because a file part takes its content
 * from disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "mapkit/vi/com/http/VHttpGet.h"
#include "mapkit/vi/com/http/VHttpPost.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

std::string Mb(const CVString& s) { return CVHttpRequestBase::ToWire(s); }

// The bytes gathered so far double as the next offset: with a slice of 7 the reads start at 0, 7,
// 14 and so on. The loop leaves on 0 (end of request) or on a negative result (failure), and the
// check after it tells the two apart.
std::string ReadAll(CVHttpRequestBase& r, int slice) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(slice));
  int n;
  while ((n = r.Read(buf.data(), static_cast<int>(out.size()), slice)) > 0) out.append(buf.data(), static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  return out;
}

// The wire must hold a complete head. The first blank line ends it, and the 4 skips that line's
// "\r\n\r\n".
std::string Body(const std::string& wire) { return wire.substr(wire.find("\r\n\r\n") + 4); }

TEST(HttpRequestTest, ParseUrlTable) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://h.example.com:8080/a?b=1", true, "HTTP", "h.example.com", 8080, "/a?b=1"},
      {"http://h.example.com/a?b=1", true, "HTTP", "h.example.com", 80, "/a?b=1"},
      {"https://h.example.com", true, "HTTPS", "h.example.com", 80, "/"},
      {"http://h?q=1", true, "HTTP", "h", 80, "/?q=1"},
      {"h/x", true, "HTTP", "h", 80, "/x"},
      {"http://h/a\r\nX-Evil: 1", false, "", "", 80, ""},
      {"", false, "", "", 80, ""},
  };
  for (const Case& c : cases) {
    CVString scheme, host, path;
    // Starts at a value no case expects, so a port of 80 for a refused URL proves that ParseUrl
    // set it even though it returned false.
    int port = -1;
    EXPECT_EQ(CVHttpRequestBase::ParseUrl(c.url, scheme, host, path, port), c.ok) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    // For a refused URL the three strings are not compared; the return value and the port are the
    // whole contract tested here.
    if (!c.ok) continue;
    EXPECT_EQ(Mb(scheme), c.scheme) << c.url;
    EXPECT_EQ(Mb(host), c.host) << c.url;
    EXPECT_EQ(Mb(path), c.path) << c.url;
  }
  CVString h;
  CVHttpRequestBase::GetHostOfAddress("10.0.0.1:81", h);
  EXPECT_EQ(Mb(h), "10.0.0.1");
  EXPECT_EQ(CVHttpRequestBase::GetPortOfAddress("10.0.0.1:81"), 81);
  EXPECT_EQ(CVHttpRequestBase::GetPortOfAddress("10.0.0.1"), 80);
}

TEST(HttpRequestTest, GetHeadAndSlicedReads) {
  CVHttpGet get;
  ASSERT_TRUE(get.SetUrl("http://h:8080/a?b=1"));
  // Slices of 7 cut through the start line and the header lines, so a Read that restarts or skips
  // at a slice border would garble the text.
  std::string wire = ReadAll(get, 7);
  EXPECT_EQ(wire.rfind("GET /a?b=1 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(wire.find("\r\nHost: h:8080\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nUser-Agent: DavadeZad\r\n"), std::string::npos);
  EXPECT_EQ(wire.substr(wire.size() - 4), "\r\n\r\n");
  EXPECT_EQ(get.GetLength(), static_cast<int>(wire.size()));
  char b[4];
  // A null buffer, a negative offset and a zero length are errors (-1). An offset exactly at the
  // end is not: it gives 0, which is what lets ReadAll stop.
  EXPECT_EQ(get.Read(nullptr, 0, 4), -1);
  EXPECT_EQ(get.Read(b, -1, 4), -1);
  EXPECT_EQ(get.Read(b, 0, 0), -1);
  EXPECT_EQ(get.Read(b, get.GetLength(), 4), 0);

  // Port 80 is left out of the Host line, while 8080 above had to be in it.
  CVHttpGet plain;
  plain.SetUrl("http://h/x");
  EXPECT_NE(ReadAll(plain, 100).find("\r\nHost: h\r\n"), std::string::npos);
}

TEST(HttpRequestTest, HeaderValuesWithLineBreaksAreRefused) {
  // Refused headers must leave the request usable: the one good header set after them still has to
  // reach the wire, and the text "X-Evil" must not.
  CVHttpGet get;
  get.SetUrl("http://h/x");
  EXPECT_FALSE(get.SetHeader("X-A", "1\r\nX-Evil: 2"));
  EXPECT_FALSE(get.SetHeader("X-B", "1\n2"));
  EXPECT_FALSE(get.SetHeader("X\r\nC", "1"));
  EXPECT_FALSE(get.SetHeader("X-Evil: 3\r\nX-E", "1"));
  EXPECT_FALSE(get.SetHeader(":X-Evil", "1"));
  EXPECT_FALSE(get.SetHeader("X-Evil:", "1"));
  EXPECT_FALSE(get.SetHeader("", "1"));
  EXPECT_TRUE(get.SetHeader("X-D", "ok"));
  std::string wire = ReadAll(get, 64);
  EXPECT_EQ(wire.find("X-Evil"), std::string::npos);
  EXPECT_NE(wire.find("\r\nX-D: ok\r\n"), std::string::npos);
}

TEST(HttpRequestTest, RangeCopiedIntoQuery) {
  CVHttpGet get;
  get.SetUrl("http://h/f");
  // With this on, the Range header also goes into the target as a query argument. There its '=' is
  // escaped to %3D, while the header line keeps the plain "bytes=0-99".
  get.SetRangeInUrl(true);
  get.SetHeader("Range", "bytes=0-99");
  std::string wire = ReadAll(get, 64);
  EXPECT_EQ(wire.rfind("GET /f?Range=bytes%3D0-99 HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(wire.find("\r\nRange: bytes=0-99\r\n"), std::string::npos);
  // Built again after a change, and in a copy, the range is in the target once.
  get.SetHeader("X-Later", "1");
  EXPECT_EQ(ReadAll(get, 64).rfind("GET /f?Range=bytes%3D0-99 HTTP/1.1\r\n", 0), 0u);
  std::unique_ptr<CVHttpRequestBase> copy(get.Clone());
  EXPECT_EQ(ReadAll(*copy, 64).rfind("GET /f?Range=bytes%3D0-99 HTTP/1.1\r\n", 0), 0u);

  // The URL already has a query, so the range is joined with '&' where the earlier one needed '?'.
  CVHttpGet amp;
  amp.SetUrl("http://h/f?a=1&b=2");
  amp.SetRangeInUrl(true);
  amp.SetHeader("Range", "bytes=1-2");
  EXPECT_EQ(ReadAll(amp, 64).rfind("GET /f?a=1&b=2&Range=bytes%3D1-2 ", 0), 0u);
}

TEST(HttpRequestTest, FormPost) {
  CVHttpPost post;
  post.SetUrl("http://h/p");
  post.AddFormField("a", "1");
  post.AddFormField("b", "2");
  std::string wire = ReadAll(post, 5);
  std::string body = Body(wire);
  // Both orders pass, as the order of the form fields is not part of the contract. Either way the
  // body has 7 bytes, the length expected below.
  EXPECT_TRUE(body == "a=1&b=2" || body == "b=2&a=1") << body;
  EXPECT_NE(wire.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nContent-Length: 7\r\n"), std::string::npos);
  EXPECT_EQ(post.GetLength(), static_cast<int>(wire.size()));

  // A post without fields still announces a length of 0, but no content type.
  CVHttpPost empty;
  empty.SetUrl("http://h/p");
  wire = ReadAll(empty, 64);
  EXPECT_NE(wire.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(wire.find("Content-Type"), std::string::npos);
}

// Part names (and a file part's path and type) go into the part's header
// lines; one that would split them, or an empty one, adds nothing.
TEST(HttpRequestTest, PartNamesThatWouldSplitTheirLinesAreRefused) {
  // The file really exists, so a refused file part is refused for its name or type and not because
  // the path cannot be opened.
  std::string dir = testsupport::FreshDir("http_post_names");
  std::string path = dir + "/a.txt";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("abc", f);
  fclose(f);
  struct Case {
    const char* name;
    const char* type;
    bool bad_name;  // else only the file part's type is bad
  } cases[] = {{"x\r\nContent-Type: text/evil", "text/plain", true},
               {"x\ny", "text/plain", true},
               {"", "text/plain", true},
               {"ok", "text/plain\r\nX-Evil: 1", false}};
  for (const auto& c : cases) {
    CVHttpPost post;
    post.SetUrl("http://h/up");
    post.AddFormField("keep", "1");
    if (c.bad_name) {
      post.AddFormField(c.name, "v");
      post.AddDataPart(c.name, "data", 4);
    }
    post.AddFilePart(c.name, path.c_str(), c.type);
    std::string wire = ReadAll(post, 64);
    // One accepted part would turn the body into multipart, so the plain "keep=1" shows that none
    // got in and that the good field survived.
    EXPECT_EQ(Body(wire), "keep=1") << c.name;
    EXPECT_EQ(wire.find("evil"), std::string::npos);
    EXPECT_EQ(wire.find("Evil"), std::string::npos);
  }
}

TEST(HttpRequestTest, ContentLengthCountsBytesOfNonAsciiText) {
  // The tables are set up first because the text below has to be converted to the multibyte page.
  ASSERT_EQ(CVCMMap::InitTables(), 1);
  CVHttpPost post;
  post.SetUrl("http://h/p");
  post.AddFormField("k", VStr16(u"\u5730\u56fe"));  // two characters, four bytes in the multibyte page
  std::string wire = ReadAll(post, 64);
  std::string body = Body(wire);
  char expect[64];
  snprintf(expect, sizeof expect, "\r\nContent-Length: %zu\r\n", body.size());
  // "k=" plus two characters counts as 4, so a larger body shows that bytes were counted and not
  // characters.
  EXPECT_GT(body.size(), 4u);
  EXPECT_NE(wire.find(expect), std::string::npos) << wire;
}

TEST(HttpRequestTest, MultipartWithFileAndDataParts) {
  std::string dir = testsupport::FreshDir("http_post");
  std::string path = dir + "/pic.jpg";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The pattern runs through all 256 byte values, zero and line breaks included, so treating the
  // file as text would damage it.
  std::string fileBytes(12000, '\0');
  for (size_t i = 0; i < fileBytes.size(); ++i) fileBytes[i] = static_cast<char>(i * 7);
  fwrite(fileBytes.data(), 1, fileBytes.size(), f);
  fclose(f);

  CVHttpPost post;
  post.SetUrl("http://h/up");
  post.AddFormField("f", "v");
  post.AddDataPart("d", "first", 5);
  post.AddDataPart("d", "second", 6);  // replaces the first
  post.AddFilePart("file", path.c_str(), "image/jpeg");
  post.AddFilePart("nofile", (dir + "/missing").c_str(), "image/jpeg");

  const std::string b = CVHttpPost::Boundary();
  // Cloned after the last part was added, so the copy must produce the same fields, data and file
  // content as the original.
  std::unique_ptr<CVHttpRequestBase> clone(post.Clone());
  for (CVHttpRequestBase* r : {static_cast<CVHttpRequestBase*>(&post), clone.get()}) {
    std::string wire = ReadAll(*r, 1000);
    std::string body = Body(wire);
    EXPECT_NE(wire.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"), std::string::npos);
    // The opening delimiter has no line break before it; the later ones begin with "\r\n".
    EXPECT_EQ(body.rfind("--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv", 0), 0u);
    EXPECT_NE(body.find("\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\nsecond"), std::string::npos);
    EXPECT_EQ(body.find("first"), std::string::npos);
    EXPECT_NE(body.find("\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pic.jpg\"\r\n"
                        "Content-Type: image/jpeg\r\n\r\n" + fileBytes),
              std::string::npos);
    EXPECT_EQ(body.find("nofile"), std::string::npos);
    // The closing delimiter adds 6 characters to the boundary: "\r\n--" before it and "--" after
    // it. Nothing may follow.
    EXPECT_EQ(body.substr(body.size() - b.size() - 6), "\r\n--" + b + "--");
    EXPECT_NE(wire.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  }

  // A file that disappears before it is sent makes the read fail.
  CVHttpPost gone;
  gone.SetUrl("http://h/up");
  gone.AddFilePart("file", path.c_str(), "image/jpeg");
  // Removed only after the part was accepted; a file missing from the start, like "nofile" above,
  // just adds no part.
  std::remove(path.c_str());
  std::vector<char> buf(static_cast<size_t>(gone.GetLength()));
  EXPECT_EQ(gone.Read(buf.data(), 0, gone.GetLength()), -1);
}

}  // namespace
