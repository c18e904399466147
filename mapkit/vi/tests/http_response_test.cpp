#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mapkit/vi/com/http/VHttpRequestBase.h"
#include "mapkit/vi/com/http/VHttpResponse.h"
#include "mapkit/vi/com/util/gzip/GZipHelper.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

std::string Val(const CVHttpResponse& r, const char* name) {
  CVString v;
  if (!r.GetHeader(name, v)) return "<none>";
  return CVHttpRequestBase::ToWire(v);
}

// Feeds the bytes in slices of the given size; the last non-zero result, or 0.
int FeedIn(CVHttpResponse& r, const std::string& bytes, size_t slice) {
  for (size_t p = 0; p < bytes.size(); p += slice) {
    size_t n = std::min(slice, bytes.size() - p);
    int res = r.Feed(bytes.data() + p, static_cast<int>(n));
    if (res != 0) return res;
  }
  return 0;
}

std::string DrainBody(CVHttpResponse& r) {
  std::string out;
  char buf[333];
  int n;
  while ((n = r.ReadBody(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string Chunk(const std::string& body, size_t step) {
  std::string w;
  for (size_t p = 0; p < body.size(); p += step) {
    size_t n = std::min(step, body.size() - p);
    char size[32];
    snprintf(size, sizeof size, "%zX;ext=1\r\n", n);
    w += size + body.substr(p, n) + "\r\n";
  }
  return w + "0\r\nX-Trailer: t\r\n\r\n";
}

TEST(HttpResponseTest, StatusLineTable) {
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.1 206 Partial Content\r\n", 206},
      {"HTTP/1.1 200\r\n", 404},
      {"HTTP/1.1\r\n", 404},
      {"HTTP/1.1 123456789012345 X\r\n", 404},
      {"HTTP/1.1  X\r\n", 404},
  };
  for (const Case& c : cases) {
    CVHttpResponse r;
    EXPECT_EQ(r.Feed(c.line, static_cast<int>(strlen(c.line))), 0);
    EXPECT_TRUE(r.m_bStatusLineDone) << c.line;
    EXPECT_FALSE(r.m_bHeadDone);
    EXPECT_EQ(r.m_nStatus, c.status) << c.line;
  }
}

TEST(HttpResponseTest, SameBodyWholeByteWiseChunkedAndGzip) {
  const std::string content = peer_http::HttpPeer::Pattern(30000, 7);
  const std::string gz = peer_http::HttpPeer::Gzip(content);
  struct Case {
    const char* name;
    std::string wire;
    bool gzip;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + content, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(content, 4000), false},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz, true},
      {"chunked gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(gz, 999), true},
  };
  for (const Case& c : cases) {
    for (size_t slice : {c.wire.size(), size_t{1}, size_t{13}, size_t{4096}}) {
      CVHttpResponse r;
      ASSERT_EQ(FeedIn(r, c.wire, slice), 0) << c.name << " slice " << slice;
      EXPECT_TRUE(r.IsComplete()) << c.name << " slice " << slice;
      EXPECT_EQ(r.m_nStatus, 200);
      EXPECT_EQ(r.m_bGzip, c.gzip);
      std::string body = DrainBody(r);
      EXPECT_EQ(r.m_nUnread, 0);
      if (c.gzip) {
        EXPECT_EQ(r.m_nReceived, static_cast<int>(gz.size()));
        GZipHelper helper;
        unsigned char* out = nullptr;
        unsigned int outLen = 0;
        ASSERT_EQ(helper.Unzip(reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()),
                               &out, &outLen), 1);
        body.assign(reinterpret_cast<char*>(out), outLen);
        CVMem::Deallocate(out);
      } else {
        EXPECT_EQ(r.m_nReceived, 30000);
      }
      EXPECT_TRUE(body == content) << c.name << " slice " << slice;
    }
  }
}

TEST(HttpResponseTest, SmallChunkedBodyAndExtraBytesAfterEnd) {
  const std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
  for (size_t slice : {wire.size(), size_t{1}}) {
    CVHttpResponse r;
    ASSERT_EQ(FeedIn(r, wire, slice), 0);
    EXPECT_EQ(r.m_nChunkState, 8);
    EXPECT_TRUE(r.IsComplete());
    EXPECT_EQ(r.m_nReceived, 5);
    EXPECT_EQ(DrainBody(r), "hello");
    EXPECT_EQ(r.Feed("junk", 4), 0);
  }
}

TEST(HttpResponseTest, HeaderValues) {
  CVHttpResponse r;
  std::string wire =
      "HTTP/1.1 206 Partial Content\r\nX-A:b\r\nContent-Range: bytes 200-299/1000\r\nCONTENT-length:1234\r\n"
      "X-Spaces:   v w \r\nno colon line\r\nCheckCode: abc\r\n\r\n";
  ASSERT_EQ(FeedIn(r, wire, 3), 0);
  ASSERT_TRUE(r.m_bHeadDone);
  EXPECT_EQ(Val(r, "x-a"), "b");
  EXPECT_EQ(Val(r, "X-A"), "b");
  EXPECT_EQ(Val(r, "x-spaces"), "v w ");
  EXPECT_EQ(Val(r, "no colon line\r\ncheckcode"), "abc");
  EXPECT_EQ(r.m_nContentLength, 1234);
  EXPECT_EQ(r.m_nRangeFirst, 200);
  EXPECT_EQ(r.m_nRangeLast, 299);
  EXPECT_EQ(r.m_nRangeTotal, 1000);
  // 234 body bytes of 1234: not complete.
  std::string part(234, 'x');
  EXPECT_EQ(r.Feed(part.data(), 234), 0);
  EXPECT_FALSE(r.IsComplete());
  std::string rest(1000, 'y');
  EXPECT_EQ(r.Feed(rest.data(), 1000), 0);
  EXPECT_TRUE(r.IsComplete());
}

TEST(HttpResponseTest, HeadOfManyLinesKeepsEveryName) {
  // Seeded heads of many header lines, names repeated in other letter
  // cases: each lower-cased name keeps its last value.
  std::mt19937 rng(1216);
  for (int lines : {40, 30000}) {
    std::map<std::string, std::string> expected;
    std::string wire = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i) {
      std::string name = "X-Name-" + std::to_string(rng() % (lines / 2));
      if (rng() % 3 == 0) name[0] = 'x';
      const std::string value = "v" + std::to_string(i);
      wire += name + ": " + value + "\r\n";
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      expected[name] = value;
    }
    wire += "Content-Length: 2\r\n\r\nok";
    expected["content-length"] = "2";
    CVHttpResponse r;
    ASSERT_EQ(FeedIn(r, wire, 4096), 0);
    ASSERT_TRUE(r.IsComplete());
    EXPECT_EQ(r.GetHeaders().GetCount(), static_cast<int>(expected.size()));
    for (const auto& [name, value] : expected) ASSERT_EQ(Val(r, name.c_str()), value) << name;
    EXPECT_EQ(Val(r, "x-name-absent"), "<none>");
    r.Reset();
    ASSERT_EQ(FeedIn(r, "HTTP/1.1 200 OK\r\nX-Name-1: again\r\nContent-Length: 0\r\n\r\n", 7), 0);
    EXPECT_EQ(Val(r, "x-name-1"), "again");
    EXPECT_EQ(Val(r, "x-name-2"), "<none>");
    EXPECT_EQ(r.GetHeaders().GetCount(), 2);
  }
}

TEST(HttpResponseTest, MalformedChunkedBodiesFail) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"17 digits", "00000000000000001\r\nx\r\n"},
      {"starts with non-hex", "g\r\n"},
      {"starts with line end", "\r\n"},
      {"above INT32_MAX", "80000000\r\nabc"},
      {"far above", "FFFFFFFFFFFFFFFF\r\n"},
      {"no CR after data", "3\r\nabcX\r\n"},
      {"no LF after data", "3\r\nabc\rX"},
      {"trailer CR without LF", "0\r\nX: 1\rY"},
  };
  for (const Case& c : cases) {
    for (size_t slice : {size_t{1}, size_t{1000}}) {
      CVHttpResponse r;
      EXPECT_EQ(FeedIn(r, head + c.body, slice), -5) << c.name;
      EXPECT_LE(r.m_nReceived, 3) << c.name;
      EXPECT_FALSE(r.IsComplete()) << c.name;
    }
  }
  // The largest size that fits is accepted and waits for its data.
  CVHttpResponse big;
  EXPECT_EQ(FeedIn(big, head + "7FFFFFFF\r\nabc", 1000), 0);
  EXPECT_EQ(big.m_nReceived, 3);
}

TEST(HttpResponseTest, CompletionRules) {
  struct Case {
    const char* name;
    std::string wire;
    bool afterHead;
    bool afterClose;
  } cases[] = {
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, true},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", true, true},
      {"no length", "HTTP/1.1 200 OK\r\n\r\nsome", false, true},
      {"cut length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nsome", false, false},
  };
  for (const Case& c : cases) {
    CVHttpResponse r;
    ASSERT_EQ(FeedIn(r, c.wire, c.wire.size()), 0);
    EXPECT_EQ(r.IsComplete(), c.afterHead) << c.name;
    r.OnPeerClosed();
    EXPECT_EQ(r.IsComplete(), c.afterClose) << c.name;
  }
  CVHttpResponse r;
  std::string wire = "HTTP/1.1 200 OK\r\n\r\nab";
  FeedIn(r, wire, 5);
  EXPECT_EQ(r.Feed("cd", 2), 0);
  r.OnPeerClosed();
  EXPECT_EQ(DrainBody(r), "abcd");
  r.Reset();
  EXPECT_FALSE(r.m_bHeadDone);
  EXPECT_EQ(r.m_nStatus, 0);
  EXPECT_EQ(r.m_nContentLength, -1);
  EXPECT_EQ(Val(r, "x"), "<none>");
}

TEST(HttpResponseTest, BadArguments) {
  CVHttpResponse r;
  EXPECT_EQ(r.Feed("x", 0), -6);
  EXPECT_EQ(r.Feed("x", -1), -6);
  char b[4];
  EXPECT_EQ(r.ReadBody(nullptr, 4), -1);
  EXPECT_EQ(r.ReadBody(b, 0), -1);
}

}  // namespace
