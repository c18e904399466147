/*
 * Feeds hand-made responses to the CVHttpResponse parser and checks status, headers, body and
 * completion. Most messages are fed in several slice sizes, down to single bytes, because the
 * outcome must not depend on how the network cuts them. FeedIn passes the bytes to Feed and stops
 * at a failure, DrainBody empties the body through ReadBody, and Chunk wraps a body in chunked
 * framing. Feed answers 0 while things go well, -5 for a malformed body or an oversized head, -6
 * for a bad length and -7 for a body past its cap. Reset readies the same object for another
 * response.
 */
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

// The marker keeps an absent header apart from one whose value is empty.
std::string Val(const CVHttpResponse& r, const char* name) {
  CVString v;
  if (!r.GetHeader(name, v)) return "<none>";
  return CVHttpRequestBase::ToWire(v);
}

// Feeds the bytes in slices of the given size; the last non-zero result, or 0.
int FeedIn(CVHttpResponse& r, const std::string& bytes, size_t slice) {
  for (size_t p = 0; p < bytes.size(); p += slice) {
    // The last slice may be shorter: 10 bytes in slices of 4 go in as 4, 4 and 2.
    size_t n = std::min(slice, bytes.size() - p);
    int res = r.Feed(bytes.data() + p, static_cast<int>(n));
    // Nothing more is fed after a failure, so the caller sees the parser exactly as the failure
    // left it.
    if (res != 0) return res;
  }
  return 0;
}

std::string DrainBody(CVHttpResponse& r) {
  std::string out;
  // Much smaller than most bodies here, so draining needs many calls and ReadBody has to keep its
  // place between them.
  char buf[333];
  int n;
  while ((n = r.ReadBody(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Writes sizes in upper-case hex with an extension after them, and closes with a zero chunk and a
// trailer line. With a step of 4000, a body of 30000 becomes seven chunks marked "FA0;ext=1" and a
// last one marked "7D0;ext=1". The parser must skip both the extension and the trailer to get the
// body back.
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
    // A status line that cannot be used is no feed error: Feed still returns 0 and the status
    // becomes 404. That covers a missing reason text, a missing code and a code with too many
    // digits.
    EXPECT_EQ(r.Feed(c.line, static_cast<int>(strlen(c.line))), 0);
    EXPECT_TRUE(r.m_bStatusLineDone) << c.line;
    // The status line alone does not end the head; a blank line would have to follow.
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
    // The whole message at once, then single bytes, then 13 and 4096, so that borders fall inside
    // header names, chunk size lines and line ends.
    for (size_t slice : {c.wire.size(), size_t{1}, size_t{13}, size_t{4096}}) {
      CVHttpResponse r;
      ASSERT_EQ(FeedIn(r, c.wire, slice), 0) << c.name << " slice " << slice;
      EXPECT_TRUE(r.IsComplete()) << c.name << " slice " << slice;
      EXPECT_EQ(r.m_nStatus, 200);
      EXPECT_EQ(r.m_bGzip, c.gzip);
      std::string body = DrainBody(r);
      EXPECT_EQ(r.m_nUnread, 0);
      if (c.gzip) {
        // Counts the compressed bytes with the chunk framing already removed, hence the same
        // number for both gzip cases. The parser does not unpack, so the test does it next.
        EXPECT_EQ(r.m_nReceived, static_cast<int>(gz.size()));
        GZipHelper helper;
        unsigned char* out = nullptr;
        unsigned int outLen = 0;
        ASSERT_EQ(helper.Unzip(reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()),
                               &out, &outLen), 1);
        body.assign(reinterpret_cast<char*>(out), outLen);
        // Unzip hands over a buffer that the caller must free, here after its content has been
        // copied into body.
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
    // State 8 is where the chunk parser stands once the zero chunk and the closing blank line are
    // read.
    EXPECT_EQ(r.m_nChunkState, 8);
    EXPECT_TRUE(r.IsComplete());
    EXPECT_EQ(r.m_nReceived, 5);
    EXPECT_EQ(DrainBody(r), "hello");
    // Bytes after the end of a complete response are not an error.
    EXPECT_EQ(r.Feed("junk", 4), 0);
  }
}

TEST(HttpResponseTest, HeaderValues) {
  CVHttpResponse r;
  std::string wire =
      "HTTP/1.1 206 Partial Content\r\nX-A:b\r\nContent-Range: bytes 200-299/1000\r\nCONTENT-length:1234\r\n"
      "X-Spaces:   v w \r\nno colon line\r\nCheckCode: abc\r\n\r\n";
  // Slices of 3 split names, values and line ends over several calls.
  ASSERT_EQ(FeedIn(r, wire, 3), 0);
  ASSERT_TRUE(r.m_bHeadDone);
  EXPECT_EQ(Val(r, "x-a"), "b");
  EXPECT_EQ(Val(r, "X-A"), "b");
  // Spaces before a value are dropped, the one after it stays.
  EXPECT_EQ(Val(r, "x-spaces"), "v w ");
  // A name runs up to the next colon, so the line without one becomes the front part of the
  // following header's name.
  EXPECT_EQ(Val(r, "no colon line\r\ncheckcode"), "abc");
  // Found although the name is in mixed case and no space follows its colon.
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
  // The longer head comes near the head cap.
  for (int lines : {40, 10000}) {
    std::map<std::string, std::string> expected;
    std::string wire = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i) {
      // Twice as many lines as possible names, 40 lines for 20 names in the short head, makes
      // repeats certain.
      std::string name = "X-Name-" + std::to_string(rng() % (lines / 2));
      // About a third of the lines get a small first letter, so repeats also differ in case and
      // must still land on one entry.
      if (rng() % 3 == 0) name[0] = 'x';
      const std::string value = "v" + std::to_string(i);
      wire += name + ": " + value + "\r\n";
      // The expectation uses the lower-cased name, and a later line overwrites an earlier one,
      // just as the parser has to.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      expected[name] = value;
    }
    wire += "Content-Length: 2\r\n\r\nok";
    expected["content-length"] = "2";
    CVHttpResponse r;
    ASSERT_EQ(FeedIn(r, wire, 4096), 0);
    ASSERT_TRUE(r.IsComplete());
    // Counts distinct names, not header lines.
    EXPECT_EQ(r.GetHeaders().GetCount(), static_cast<int>(expected.size()));
    for (const auto& [name, value] : expected) ASSERT_EQ(Val(r, name.c_str()), value) << name;
    EXPECT_EQ(Val(r, "x-name-absent"), "<none>");
    r.Reset();
    // The reused parser must hold the two headers of this short response and nothing from the long
    // head before it.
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
    // Byte by byte and in one go: the result must be the same -5 wherever the fault is noticed.
    for (size_t slice : {size_t{1}, size_t{1000}}) {
      CVHttpResponse r;
      EXPECT_EQ(FeedIn(r, head + c.body, slice), -5) << c.name;
      // The longest valid data in the table is "abc", so a larger count would mean that bytes
      // behind the fault were stored.
      EXPECT_LE(r.m_nReceived, 3) << c.name;
      EXPECT_FALSE(r.IsComplete()) << c.name;
    }
  }
  // The largest size that fits is accepted and waits for its data.
  CVHttpResponse big;
  // 7FFFFFFF is 2147483647, one below the refused 80000000. Feed takes the three bytes that are
  // there and waits for more.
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
    // Checked before and after the close, because the close completes a body without a length, but
    // not one that has 4 of its 10 announced bytes.
    EXPECT_EQ(r.IsComplete(), c.afterHead) << c.name;
    r.OnPeerClosed();
    EXPECT_EQ(r.IsComplete(), c.afterClose) << c.name;
  }
  // Without a length, a later Feed still adds to the body until the close ends it.
  CVHttpResponse r;
  std::string wire = "HTTP/1.1 200 OK\r\n\r\nab";
  FeedIn(r, wire, 5);
  EXPECT_EQ(r.Feed("cd", 2), 0);
  r.OnPeerClosed();
  EXPECT_EQ(DrainBody(r), "abcd");
  r.Reset();
  EXPECT_FALSE(r.m_bHeadDone);
  EXPECT_EQ(r.m_nStatus, 0);
  // -1 stands for no announced length, which keeps it apart from a real length of 0.
  EXPECT_EQ(r.m_nContentLength, -1);
  EXPECT_EQ(Val(r, "x"), "<none>");
}

TEST(HttpResponseTest, BadArguments) {
  CVHttpResponse r;
  // A length of zero or less gives -6. ReadBody uses -1 for its bad arguments, since 0 already
  // means that no more body is there.
  EXPECT_EQ(r.Feed("x", 0), -6);
  EXPECT_EQ(r.Feed("x", -1), -6);
  char b[4];
  EXPECT_EQ(r.ReadBody(nullptr, 4), -1);
  EXPECT_EQ(r.ReadBody(b, 0), -1);
}

}  // namespace

namespace {

// A head of exactly size bytes: a status line, one padding header, a length.
std::string HeadOfSize(size_t size) {
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\nContent-Length: 0\r\n\r\n";
  // The fixed text takes 24 + 23 = 47 bytes, so size must be at least 47 or the unsigned
  // subtraction wraps.
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

}  // namespace

TEST(HttpResponseTest, HeadAtItsCapIsReadAndOneBytePastIsRefused) {
  const size_t cap = CVHttpResponse::kMaxHeadBytes;
  // The last size feeds the head in a single call, so the cap has to hold inside one block as well
  // as across many.
  for (size_t slice : {size_t{1}, size_t{4096}, cap + 1}) {
    SCOPED_TRACE(slice);
    CVHttpResponse r;
    const std::string at = HeadOfSize(cap);
    ASSERT_EQ(at.size(), cap);
    ASSERT_EQ(FeedIn(r, at, slice), 0);
    EXPECT_TRUE(r.IsComplete());
    EXPECT_EQ(r.m_nStatus, 200);
    // The cap counts the whole head, status line and blank line included, which leaves cap - 47
    // bytes for the padding.
    EXPECT_EQ(Val(r, "x-pad"), std::string(cap - 47, 'p'));
    r.Reset();
    // One byte more, whether in the padding or as a last line of its own.
    EXPECT_EQ(FeedIn(r, HeadOfSize(cap + 1), slice), -5);
    EXPECT_FALSE(r.m_bHeadDone);
    r.Reset();
    std::string lines = "HTTP/1.1 200 OK\r\n";
    while (lines.size() + 12 <= cap) lines += "A: 12345\r\n";
    // The loop stops with 2 to 11 bytes left, so the count of 'b' is between 0 and 9 and this line
    // fills the text to exactly the cap. The blank line that would end the head then lies past it.
    lines += std::string(cap - lines.size() - 2, 'b') + "\r\n";  // a line without a colon
    ASSERT_EQ(FeedIn(r, lines + "\r\n", slice), -5);
    EXPECT_FALSE(r.m_bHeadDone);
    // The response serves the next request as before.
    r.Reset();
    ASSERT_EQ(FeedIn(r, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", slice), 0);
    EXPECT_EQ(r.m_nStatus, 204);
  }
}

// Names that all share one hash ("a~" and "b]" hash alike, and so does any
// sequence of them): every name keeps its value, the last line of a name
// wins, and walking the headers gives each name once.
TEST(HttpResponseTest, NamesOfOneHashKeepEveryValue) {
  for (int bits : {4, 12}) {
    SCOPED_TRACE(bits);
    std::string wire = "HTTP/1.1 200 OK\r\n";
    std::map<std::string, std::string> expected;
    const int names = 1 << bits;
    for (int pass = 0; pass < 2; ++pass) {
      // The first pass sends all names; the second starts at 1 and steps by 7, so with 16 names it
      // repeats 1, 8 and 15. Name 8 is sent as "0:8" and later as "1:8", and the later value must
      // win.
      for (int i = pass; i < names; i += 1 + pass * 6) {
        std::string name;
        // Each bit of i picks one of the two pairs, lowest bit first: 5 with four bits gives
        // "b]a~b]a~". Different numbers thus give different names of equal length and equal hash.
        for (int b = 0; b < bits; ++b) name += (i >> b) & 1 ? "b]" : "a~";
        const std::string value = std::to_string(pass) + ":" + std::to_string(i);
        wire += name + ": " + value + "\r\n";
        expected[name] = value;
      }
    }
    wire += "Content-Length: 0\r\n\r\n";
    expected["content-length"] = "0";
    // Makes sure that the head fits its cap, so a failure below comes from the header map and not
    // from the size limit.
    ASSERT_LE(wire.size(), static_cast<size_t>(CVHttpResponse::kMaxHeadBytes));
    CVHttpResponse r;
    ASSERT_EQ(FeedIn(r, wire, 1000), 0);
    ASSERT_TRUE(r.IsComplete());
    ASSERT_EQ(r.GetHeaders().GetCount(), static_cast<int>(expected.size()));
    for (const auto& [name, value] : expected) ASSERT_EQ(Val(r, name.c_str()), value) << name;
    // As long as the real names but not among them, so the lookup must come back empty.
    EXPECT_EQ(Val(r, std::string(2 * bits, 'a').c_str()), "<none>");
    std::map<std::string, std::string> walked;
    POSITION pos = r.GetHeaders().GetStartPosition();
    while (pos != nullptr) {
      const unsigned short* key = nullptr;
      CVString value;
      r.GetHeaders().GetNextAssoc(pos, key, value);
      // emplace reports false for a key it already holds, which catches a name that the walk
      // returns twice.
      EXPECT_TRUE(walked.emplace(CVHttpRequestBase::ToWire(CVString(key)), CVHttpRequestBase::ToWire(value)).second);
    }
    EXPECT_EQ(walked, expected);
  }
}

// The body cap, set low: a body of the cap is read whole; one byte more is
// refused (-7) before that byte is stored, for a body with a length, one
// that runs to the close and a chunked one. A gzip body may take deflate's
// overhead on the wire (its decoded size is the client's to hold).
TEST(HttpResponseTest, BodyOfTheCapIsReadAndOneBytePastIsRefused) {
  const int cap = 5000;
  struct Case {
    const char* name;
    std::string head;  // without the closing blank line
    bool chunked;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: ", false},
      {"to the close", "HTTP/1.1 200 OK", false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", true},
  };
  for (const Case& c : cases) {
    for (int size : {cap, cap + 1}) {
      for (size_t slice : {size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size) + " " + std::to_string(slice));
        const std::string body = peer_http::HttpPeer::Pattern(static_cast<size_t>(size), 3);
        std::string wire = c.head;
        // Of the three heads only the one with a length ends in a space, waiting for its number.
        if (wire.back() == ' ') wire += std::to_string(size);
        wire += "\r\n\r\n" + (c.chunked ? Chunk(body, 777) : body);
        CVHttpResponse r;
        r.SetMaxBody(cap);
        r.Reset();  // the cap stays
        EXPECT_EQ(r.GetMaxBody(), cap);
        const int res = FeedIn(r, wire, slice);
        if (size == cap) {
          ASSERT_EQ(res, 0);
          // This body has no length, so it is complete only once the peer has closed.
          if (std::string(c.name) == "to the close") r.OnPeerClosed();
          EXPECT_TRUE(r.IsComplete());
          EXPECT_EQ(DrainBody(r), body);
        } else {
          EXPECT_EQ(res, -7);
          // How much is stored before the refusal depends on the slices, so the test asks for no
          // exact count, just for a correct beginning of the body within the cap.
          EXPECT_LE(r.m_nReceived, cap);
          EXPECT_EQ(DrainBody(r), body.substr(0, static_cast<size_t>(r.m_nReceived)));
        }
      }
    }
  }
  // A body announced past the cap is refused with its head, nothing of it stored.
  CVHttpResponse r;
  r.SetMaxBody(cap);
  // 5001 is one above the cap. The announced length is enough to refuse, before the three body
  // bytes are taken.
  EXPECT_EQ(FeedIn(r, "HTTP/1.1 200 OK\r\nContent-Length: 5001\r\n\r\nxyz", 4096), -7);
  EXPECT_EQ(r.m_nReceived, 0);
  // A chunk that cannot fit is refused at its size line.
  r.Reset();
  // 1389 in hex is 5001, again one above the cap, so the size line alone is enough.
  EXPECT_EQ(FeedIn(r, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1389\r\nab", 4096), -7);
  EXPECT_EQ(r.m_nReceived, 0);
  // Gzip: the received bytes may pass the decoded cap by the overhead.
  const std::string packed(static_cast<size_t>(CVHttpResponse::WireCap(cap, true)), 'z');
  r.Reset();
  EXPECT_EQ(FeedIn(r, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(packed.size()) +
                          "\r\n\r\n" + packed,
                   4096),
            0);
  EXPECT_TRUE(r.IsComplete());
  r.Reset();
  // No length is announced here, so the excess shows up only when the bytes themselves pass the
  // wire cap.
  EXPECT_EQ(FeedIn(r, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed + "z", 4096), -7);
  EXPECT_LE(r.m_nReceived, static_cast<int>(packed.size()));
}
