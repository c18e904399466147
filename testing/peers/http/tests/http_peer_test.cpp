/*
 * Checks the scripted HTTP server from outside, over plain sockets, so that the exact bytes of its
 * answers can be compared. A test sets answers or a hook, sends a hand-written request through one
 * helper that reads until the connection closes, then looks at the raw response or at the recorded
 * requests. The delay tests add a virtual clock and run the exchange on a second thread, because
 * the test's own thread has to move the clock or stop the server while the answer is pending.
 */
#include "testing/peers/http/http_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "platform/clock/clock.h"
#include "testing/support/test_support.h"

namespace {

// Sends raw bytes, reads until the peer closes.
std::string Exchange(int port, const std::string& request) {
  // The read loop ends only when the peer closes or the connection fails, so an answer that is
  // held back blocks the caller. A failed connect and a close without any answer both give an
  // empty string.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // MSG_NOSIGNAL turns a write to a connection the peer has already closed into an error instead
  // of a SIGPIPE that would end the test process.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Cuts after the first blank line and decodes nothing: a chunked body keeps its size lines and a
// gzip body stays compressed. A response without a complete head gives an empty string, the same
// as an empty body.
std::string Body(const std::string& response) {
  size_t p = response.find("\r\n\r\n");
  return p == std::string::npos ? "" : response.substr(p + 4);
}

// GoogleTest builds a new fixture for each test, so every test has its own peer, with no answers
// set and no requests recorded. A failed Start in SetUp keeps the test body from running.
class HttpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer.Start()); }
  peer_http::HttpPeer peer;
};

// The query x=1 has its own answer, while x=2 has none and falls back to the one for the path
// alone. The requests are recorded in the order sent, so index 1 is the x=1 case; its X-Test
// header is found by the lower-case name and without the blanks around the value.
TEST_F(HttpPeerTest, AnswersByTargetAndRecordsRequests) {
  peer_http::Answer a;
  a.body = "plain";
  peer.Set("/p", a);
  a.body = "with query";
  peer.Set("/p?x=1", a);

  struct Case {
    const char* target;
    const char* statusLine;
    const char* body;
  } cases[] = {
      {"/p", "HTTP/1.1 200 OK", "plain"},
      {"/p?x=1", "HTTP/1.1 200 OK", "with query"},
      {"/p?x=2", "HTTP/1.1 200 OK", "plain"},
      {"/missing", "HTTP/1.1 404 Not Found", "not found"},
  };
  for (const Case& c : cases) {
    std::string r = Exchange(peer.Port(), std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\nX-Test:  v \r\n\r\n");
    EXPECT_EQ(r.substr(0, r.find("\r\n")), c.statusLine) << c.target;
    EXPECT_EQ(Body(r), c.body) << c.target;
  }
  auto reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].path, "/p");
  EXPECT_EQ(reqs[1].query, "x=1");
  EXPECT_EQ(reqs[1].Header("x-test"), "v");
}

TEST_F(HttpPeerTest, RangeChunkedGzipAndDrop) {
  const std::string content = peer_http::HttpPeer::Pattern(10000);
  peer_http::Answer a;
  a.body = content;
  peer.Set("/f", a);
  std::string r = Exchange(peer.Port(), "GET /f HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n");
  EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos);
  EXPECT_NE(r.find("Content-Range: bytes 100-199/10000\r\n"), std::string::npos);
  EXPECT_EQ(Body(r), content.substr(100, 100));
  // An open-ended range runs to the last byte, here the final 10 of 10000.
  r = Exchange(peer.Port(), "GET /f HTTP/1.1\r\nRange: bytes=9990-\r\n\r\n");
  EXPECT_EQ(Body(r), content.substr(9990));

  a.body = "hello world";
  a.chunked = true;
  a.chunkSize = 5;
  peer.Set("/c", a);
  // Eleven bytes in chunks of 5 make 5, 5 and 1, followed by the zero-size chunk that ends the
  // body.
  EXPECT_EQ(Body(Exchange(peer.Port(), "GET /c HTTP/1.1\r\n\r\n")), "5\r\nhello\r\n5\r\n worl\r\n1\r\nd\r\n0\r\n\r\n");

  // Starting from a fresh Answer keeps the chunked setting of the previous case out of this one.
  a = {};
  a.body = content;
  a.gzip = true;
  peer.Set("/g", a);
  r = Exchange(peer.Port(), "GET /g HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_EQ(Body(r), peer_http::HttpPeer::Gzip(content));

  a = {};
  a.body = content;
  a.dropAfter = 500;
  a.dropTimes = 1;
  peer.Set("/d", a);
  // The first request uses up the single drop and ends after 500 bytes; the second one gets the
  // whole body.
  EXPECT_EQ(Body(Exchange(peer.Port(), "GET /d HTTP/1.1\r\n\r\n")).size(), 500u);
  EXPECT_EQ(Body(Exchange(peer.Port(), "GET /d HTTP/1.1\r\n\r\n")).size(), content.size());

  // A head cut after its status line: the connection closes there.
  a = {};
  a.body = content;
  a.cutHead = 30;
  peer.Set("/cut", a);
  // The 206 status line is 28 characters, 30 with its line end, so the cut falls exactly before
  // the first header.
  EXPECT_EQ(Exchange(peer.Port(), "GET /cut HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n"), "HTTP/1.1 206 Partial Content\r\n");
}

// A gzip answer is one compressed body: ranges cut its compressed bytes and
// count them in "Content-Range" and "Content-Length".
TEST_F(HttpPeerTest, GzipRangesCutTheCompressedBody) {
  // The run of 20000 equal characters compresses well, which makes the packed size clearly differ
  // from the plain one. A range or total counted in plain bytes would therefore not match.
  const std::string content = peer_http::HttpPeer::Pattern(10000, 3) + std::string(20000, 'a');
  const std::string packed = peer_http::HttpPeer::Gzip(content);
  ASSERT_LT(packed.size(), content.size());
  const std::string total = std::to_string(packed.size());
  peer_http::Answer a;
  a.body = content;
  a.gzip = true;
  peer.Set("/g", a);
  struct Case {
    const char* range;
    size_t first, last;  // compressed bytes expected
  } cases[] = {
      {"bytes=0-999", 0, 999},
      {"bytes=1000-", 1000, packed.size() - 1},
      {"bytes=500-99999999", 500, packed.size() - 1},
  };
  std::string joined;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string r = Exchange(peer.Port(), std::string("GET /g HTTP/1.1\r\nRange: ") + c.range + "\r\n\r\n");
    EXPECT_NE(r.find("HTTP/1.1 206"), std::string::npos);
    EXPECT_NE(r.find("Content-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_NE(r.find("Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + total +
                     "\r\n"),
              std::string::npos);
    // Both ends of a range are inclusive, hence the + 1: 0-999 is 1000 bytes.
    EXPECT_NE(r.find("Content-Length: " + std::to_string(c.last - c.first + 1) + "\r\n"), std::string::npos);
    EXPECT_TRUE(Body(r) == packed.substr(c.first, c.last - c.first + 1));
    // Appends a part only if it starts where the joined bytes end: 0 meets an empty string and
    // 1000 meets the first 1000 bytes. The third range starts at 500, inside what is already
    // there, and is left out.
    if (c.first == joined.size()) joined += Body(r);
  }
  // The first two parts join to the whole compressed body.
  EXPECT_TRUE(joined == packed);
  // Past the compressed end: 416 with the compressed total, no body.
  std::string r = Exchange(peer.Port(), "GET /g HTTP/1.1\r\nRange: bytes=" + total + "-\r\n\r\n");
  EXPECT_NE(r.find("HTTP/1.1 416"), std::string::npos);
  EXPECT_NE(r.find("Content-Range: bytes */" + total + "\r\n"), std::string::npos);
  EXPECT_EQ(Body(r), "");
}

// No answer is set for /x, so the hook gets the result of a lookup that found nothing and turns it
// into a redirect.
TEST_F(HttpPeerTest, HookChangesAnswerAndPostBodyIsRecorded) {
  peer.SetHook([](const peer_http::Request& req, peer_http::Answer& a) {
    a.status = 302;
    a.reason = "Found";
    a.headers.push_back({"Location", "http://127.0.0.1/next" + req.path});
  });
  std::string r = Exchange(peer.Port(), "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_NE(r.find("Location: http://127.0.0.1/next/x\r\n"), std::string::npos);
  ASSERT_EQ(peer.RequestCount(), 1u);
  EXPECT_EQ(peer.Requests()[0].body, "abc");
}

// A delayed answer waits on the virtual clock, and a stop ends a wait the
// clock will never finish (a test that failed stops moving it).
TEST(HttpPeerDelayTest, DelayedAnswerFollowsTheClockAndAStopEndsItsWait) {
  // Declared before the peer, so it is destroyed after it and virtual time lasts as long as the
  // peer does.
  testsupport::VirtualTime vt;
  peer_http::HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  peer_http::Answer a;
  a.body = "late";
  a.delayMs = 500;
  peer.Set("/slow", a);
  const std::string request = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";

  auto first = std::async(std::launch::async, [&] { return Exchange(peer.Port(), request); });
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.Requests().size() == 1; }));
  // The responder sleeps on the clock until its due time.
  ASSERT_TRUE(testsupport::ClockSettled(1));
  // Exactly the delay of 500 ms, and only once the responder is asleep.
  vt.Advance(500);
  EXPECT_EQ(Body(first.get()), "late");

  auto second = std::async(std::launch::async, [&] { return Exchange(peer.Port(), request); });
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.Requests().size() == 2; }));
  ASSERT_TRUE(testsupport::ClockSettled(1));
  peer.Stop();  // returns although the clock stays put
  // The stop came during the delay, before any part of the head was sent.
  EXPECT_EQ(second.get(), "");
}

// A hook that tells a test of the request before the peer goes on (the map
// data peer's services count their requests there): a clock move the test
// makes on seeing it still counts towards the delay.
TEST(HttpPeerDelayTest, TheDelayCountsFromTheRequestsArrivalNotFromWhenThePeerGoesOn) {
  testsupport::VirtualTime vt;
  peer_http::HttpPeer peer;
  std::mutex mu;
  std::condition_variable cv;
  bool seen = false, moved = false;
  // Holds the request inside the peer until the test sets moved. The wait releases mu, so the test
  // can take the lock, see seen and later set moved.
  peer.SetHook([&](const peer_http::Request&, peer_http::Answer&) {
    std::unique_lock<std::mutex> lock(mu);
    seen = true;
    cv.notify_all();
    cv.wait(lock, [&] { return moved; });
  });
  ASSERT_TRUE(peer.Start());
  peer_http::Answer a;
  a.body = "late";
  a.delayMs = 500;
  peer.Set("/slow", a);
  auto reply = std::async(std::launch::async,
                          [&] { return Exchange(peer.Port(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return seen; });
  }
  // The clock moves while the hook still holds the request. Counted from arrival, the answer is
  // due at 500 and can go out at once; counted from the hook's return it would be due at 1000,
  // which the clock never reaches.
  vt.Advance(500);
  {
    std::lock_guard<std::mutex> g(mu);
    moved = true;
  }
  cv.notify_all();
  // Due already: answered with no further move of the clock.
  const bool answered = testsupport::Eventually(
      [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // Stopping before the result is fetched ends a delay that is still pending, so a failure shows
  // up in answered and does not leave get() waiting for good.
  peer.Stop();
  EXPECT_TRUE(answered);
  EXPECT_EQ(Body(reply.get()), "late");
}

}  // namespace
