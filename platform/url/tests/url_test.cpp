/*
 * Drives url::Connection and url::ImageCache against a local HTTP peer and compares the exact
 * sequence of delegate events. A Recorder folds the callbacks into one string such as "response
 * 200 5|data 5|finish" and notes whether they came on the right queue. The fixture starts the
 * peer, picks the delegate queue from the test parameter and offers a virtual clock for stepping
 * through timeouts. To show that nothing more arrives, a test sends a separate request through as
 * a barrier and then looks at the events again.
 */
#include "platform/url/url.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/codec.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

namespace {

using peer_http::Answer;
using peer_http::HttpPeer;
using plat::url::Connection;
using plat::url::Request;
using plat::url::Response;

// Records events in order; consecutive data and body-sent events are summed.
class Recorder : public plat::url::ConnectionDelegate {
 public:
  explicit Recorder(plat::dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

  // Hooks for a test to act from inside a callback. They run after mu_ is released, so they may
  // call Events() or Body(), which lock it again.
  std::function<void(Connection&, const Response&)> on_response;
  std::function<void(Connection&)> on_data;

  void DidReceiveResponse(Connection& c, const Response& r) override {
    Note("response " + std::to_string(r.status) + " " + std::to_string(r.expected_length));
    {
      std::lock_guard<std::mutex> g(mu_);
      response_ = r;
    }
    if (on_response) on_response(c, r);
  }
  void DidReceiveData(Connection& c, const std::string& d) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      CheckQueue();
      body_ += d;
      // The bare "data " marks the beginning of a new run; DataSinceLastEvent sees it and restarts
      // the sum. Chunks of 3000 and 2000 leave "data 3000" and then "data 5000" in the same entry.
      if (events_.empty() || events_.back().compare(0, 5, "data ") != 0) events_.push_back("data ");
      events_.back() = "data " + std::to_string(DataSinceLastEvent(d.size()));
    }
    if (on_data) on_data(c);
  }
  void DidSendBodyData(Connection&, int64_t written, int64_t total, int64_t expected) override {
    std::lock_guard<std::mutex> g(mu_);
    CheckQueue();
    // Progress must be positive, add up without gaps and stay within the expected size. One bad
    // step clears the flag for good.
    if (written <= 0 || total != sent_ + written || total > expected) sent_ok_ = false;
    sent_ = total;
    std::string e = "sent " + std::to_string(total) + "/" + std::to_string(expected);
    if (!events_.empty() && events_.back().compare(0, 5, "sent ") == 0) {
      events_.back() = e;
    } else {
      events_.push_back(e);
    }
  }
  void DidFinishLoading(Connection&) override { Note("finish"); }
  void DidFail(Connection&, const plat::url::Error& e) override { Note(std::string("fail ") + ErrorName(e.code)); }

  std::string Events() {
    std::lock_guard<std::mutex> g(mu_);
    std::string s;
    for (auto& e : events_) s += (s.empty() ? "" : "|") + e;
    return s;
  }
  bool Ended() {
    std::string e = Events();
    return e.find("finish") != std::string::npos || e.find("fail") != std::string::npos;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    // Counts each chunk besides the entries: a response and three chunks give 2 + 3 = 5. A chunk
    // merged into an existing entry thus still changes the result, which the mid-body cancel test
    // relies on.
    return events_.size() + data_events_;
  }
  std::string Body() {
    std::lock_guard<std::mutex> g(mu_);
    return body_;
  }
  Response LastResponse() {
    std::lock_guard<std::mutex> g(mu_);
    return response_;
  }
  bool OnRightQueue() {
    std::lock_guard<std::mutex> g(mu_);
    return right_queue_;
  }
  bool SentRising() {
    std::lock_guard<std::mutex> g(mu_);
    return sent_ok_;
  }

 private:
  void Note(const std::string& e) {
    std::lock_guard<std::mutex> g(mu_);
    CheckQueue();
    events_.push_back(e);
  }
  void CheckQueue() {
    // A null queue stands for the main queue. Callers hold mu_, and a single call on the wrong
    // queue is remembered.
    bool ok = queue_ ? queue_->IsCurrent() : plat::dispatch::IsMainThread();
    if (!ok) right_queue_ = false;
  }
  size_t DataSinceLastEvent(size_t n) {
    ++data_events_;
    if (events_.back() == "data ") return run_ = n;
    return run_ += n;
  }

  plat::dispatch::QueuePtr queue_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::string body_;
  Response response_;
  size_t run_ = 0, data_events_ = 0;
  int64_t sent_ = 0;
  bool sent_ok_ = true, right_queue_ = true;
};

// Where the delegate runs: the main queue, a serial queue, or the concurrent
// global queue (whose tasks may run at once and out of order).
enum class On { kMain, kSerial, kGlobal };

class UrlLoading : public ::testing::TestWithParam<On> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    // For kMain the queue stays null, which both the Recorder and the Connection take as the main
    // queue.
    if (GetParam() == On::kSerial) queue = plat::dispatch::CreateSerial("url-test");
    if (GetParam() == On::kGlobal) queue = plat::dispatch::Global();
  }
  void TearDown() override { peer.Stop(); }

  std::shared_ptr<Recorder> Load(Request r, std::shared_ptr<Connection>* out = nullptr) {
    auto rec = std::make_shared<Recorder>(queue);
    // The caller may let the connection go at once: Run does, and the load still has to reach its
    // end.
    auto c = Connection::Create(std::move(r), rec, queue);
    if (out) *out = c;
    return rec;
  }
  std::string Run(Request r, std::shared_ptr<Recorder>* out = nullptr) {
    auto rec = Load(std::move(r));
    // Waiting is also what lets main-queue callbacks run, since they are delivered on the test
    // thread.
    EXPECT_TRUE(testsupport::Eventually([&] { return rec->Ended(); }, 20000));
    EXPECT_TRUE(rec->OnRightQueue());
    if (out) *out = rec;
    return rec->Events();
  }
  // Waits until every event queued so far on the delegate queue has run and
  // the loader has passed through its loop again.
  void Barrier() {
    peer.Set("/barrier", {.body = "b"});
    std::shared_ptr<Recorder> rec;
    EXPECT_EQ(Run({.url = peer.Url("/barrier")}, &rec), "response 200 1|data 1|finish");
  }

  testsupport::VirtualTime time;
  HttpPeer peer;
  plat::dispatch::QueuePtr queue;  // null: the main queue
};

TEST_P(UrlLoading, CasesGiveTheirEvents) {
  std::string big = HttpPeer::Pattern(100000, 3);
  peer.Set("/ok", {.body = "hello"});
  peer.Set("/data", {.body = big});
  // The head promises 100,000 bytes and the peer drops the connection after 5,000, so the load
  // ends in a failure after partial data.
  peer.Set("/drop", {.body = big, .dropAfter = 5000});
  peer.Set("/redirect", {.status = 302, .reason = "Found", .headers = {{"Location", "/ok"}}, .body = "moved"});
  peer.Set("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  peer.Set("/to-ftp", {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
  peer.Set("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  // /hop0 to /hop9 each point one further, so /hop0 reaches /hop10 after ten redirects and eleven
  // requests. That is the longest chain accepted: /loop also makes eleven requests, and its
  // eleventh redirect fails the load.
  for (int i = 0; i < 10; ++i)
    peer.Set("/hop" + std::to_string(i), {.status = 307, .headers = {{"Location", "/hop" + std::to_string(i + 1)}}});
  peer.Set("/hop10", {.body = "ten"});
  peer.Set("/chunked", {.body = big, .chunked = true, .chunkSize = 777});
  peer.Set("/gzip", {.body = "zipped text", .gzip = true});

  using Check = std::function<void(Recorder&, size_t requests)>;
  // Builds a check that looks only at how many requests the peer got; 0 shows that a URL was
  // refused before anything was sent.
  auto requests_are = [](size_t n) -> Check { return [n](Recorder&, size_t got) { EXPECT_EQ(got, n); }; };
  struct Case {
    const char* what;
    Request request;
    std::string events;
    Check check;
  };
  const int closed = HttpPeer::ClosedPort();
  // Compressed here as well, so the expected sizes follow from the data. The body must arrive
  // still zipped.
  const std::string zipped = HttpPeer::Gzip("zipped text");
  const Case cases[] = {
      {"GET", {.url = peer.Url("/ok")}, "response 200 5|data 5|finish",
       [](Recorder& r, size_t) { EXPECT_EQ(r.Body(), "hello"); }},
      {"Range GET", {.url = peer.Url("/data"), .headers = {{"Range", "bytes=10-19"}}}, "response 206 10|data 10|finish",
       [&](Recorder& r, size_t) {
         // Both ends of a byte range are included: 10-19 is ten bytes, from offset 10.
         EXPECT_EQ(r.Body(), big.substr(10, 10));
         EXPECT_EQ(r.LastResponse().Header("CONTENT-RANGE").value_or(""), "bytes 10-19/100000");
         EXPECT_EQ(peer.Requests().back().Header("range"), "bytes=10-19");
       }},
      {"404", {.url = peer.Url("/missing")}, "response 404 9|data 9|finish", requests_are(1)},
      {"closed port", {.url = "http://127.0.0.1:" + std::to_string(closed) + "/x"}, "fail cannot connect", nullptr},
      {"drop after 5000 bytes", {.url = peer.Url("/drop")}, "response 200 100000|data 5000|fail connection lost",
       [&](Recorder& r, size_t) { EXPECT_EQ(r.Body(), big.substr(0, 5000)); }},
      {"redirect", {.url = peer.Url("/redirect")}, "response 200 5|data 5|finish",
       [&](Recorder& r, size_t n) {
         // One request for the redirect and one for its target; the redirect's own answer and body
         // never reach the delegate.
         EXPECT_EQ(n, 2u);
         EXPECT_EQ(r.LastResponse().url, peer.Url("/ok"));
         EXPECT_EQ(r.Body(), "hello");
       }},
      {"ten redirects", {.url = peer.Url("/hop0")}, "response 200 3|data 3|finish", requests_are(11)},
      {"redirect loop", {.url = peer.Url("/loop")}, "fail too many redirects", requests_are(11)},
      {"chunked", {.url = peer.Url("/chunked")}, "response 200 -1|data 100000|finish",
       [&](Recorder& r, size_t) { EXPECT_EQ(r.Body(), big); }},
      {"no content decoding", {.url = peer.Url("/gzip")},
       "response 200 " + std::to_string(zipped.size()) + "|data " + std::to_string(zipped.size()) + "|finish",
       [&](Recorder& r, size_t) { EXPECT_EQ(r.Body(), zipped); }},
      {"file:", {.url = "file:///etc/passwd"}, "fail unsupported URL", requests_are(0)},
      {"ftp:", {.url = "ftp://127.0.0.1:" + std::to_string(peer.Port()) + "/x"}, "fail unsupported URL",
       requests_are(0)},
      {"scheme case", {.url = "FILE:///etc/passwd"}, "fail unsupported URL", requests_are(0)},
      {"no scheme", {.url = "127.0.0.1/x"}, "fail unsupported URL", requests_are(0)},
      {"redirect to file:", {.url = peer.Url("/to-file")}, "fail unsupported URL", requests_are(1)},
      {"redirect to ftp:", {.url = peer.Url("/to-ftp")}, "fail unsupported URL", requests_are(1)},
  };
  for (const Case& c : cases) {
    // The peer keeps counting across the cases, so each check gets the difference.
    size_t before = peer.RequestCount();
    std::shared_ptr<Recorder> rec;
    EXPECT_EQ(Run(c.request, &rec), c.events) << c.what;
    SCOPED_TRACE(c.what);
    if (c.check) c.check(*rec, peer.RequestCount() - before);
  }
}

TEST_P(UrlLoading, LargePostGoesOutAsGiven) {
  // 2 << 20 is 2,097,152 bytes, the total in the expected "sent" entry below, where all progress
  // calls have been folded into one.
  std::string body = HttpPeer::Pattern(2 << 20, 9);
  peer.Set("/upload", {.body = "ok"});
  std::shared_ptr<Recorder> rec;
  std::string events = Run({.url = peer.Url("/upload"),
                            .method = "POST",
                            .headers = {{"Content-Type", "application/octet-stream"}, {"X-Case", "MiXeD"}},
                            .body = body},
                           &rec);
  EXPECT_EQ(events, "sent 2097152/2097152|response 200 2|data 2|finish");
  EXPECT_TRUE(rec->SentRising());
  auto reqs = peer.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_TRUE(r.body == body) << "body differs";
  EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.Header("x-case"), "MiXeD");
  // The loader supplies host and content-length by itself, but must add none of these.
  EXPECT_FALSE(r.headers.count("expect"));
  EXPECT_FALSE(r.headers.count("transfer-encoding"));
  EXPECT_FALSE(r.headers.count("accept"));
  EXPECT_FALSE(r.headers.count("accept-encoding"));
  EXPECT_FALSE(r.headers.count("user-agent"));
  EXPECT_EQ(r.Header("host"), "127.0.0.1:" + std::to_string(peer.Port()));
}

// The upload body layout of the media uploader.
std::string Multipart(const std::string& token, const std::string& key, const std::string& type,
                      const std::string& bytes) {
  // The boundary itself starts with two dashes, so each delimiter line starts with four. The
  // closing one has two more at its end and no line break after it.
  const std::string b = "--54656c756d61";
  std::string s = "--" + b + "\r\n" + "Content-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n" + "--" +
                  b + "\r\n" + "Content-Disposition: form-data; name=\"key\"\r\n\r\n" + key + "\r\n" + "--" + b +
                  "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + key + "\"\r\n" +
                  "Content-Type: " + type + "\r\n\r\n";
  return s + bytes + "\r\n--" + b + "--";
}

TEST_P(UrlLoading, MultipartUploadsArriveByteExact) {
  // Four bytes in front and two behind make up for the 6 taken off, so this media is exactly
  // 2,097,152 bytes.
  std::string jpeg = "\xff\xd8\xff\xe0" + HttpPeer::Pattern((2 << 20) - 6, 4) + "\xff\xd9";
  peer.Set("/", {.body = "{}"});
  for (const std::string& media : {std::string("\x01\x02\x03"), jpeg}) {
    std::string body = Multipart("T", "K", "image_jpeg", media);
    size_t before = peer.RequestCount();
    // The URL has no path, and the request must still ask for "/".
    EXPECT_EQ(Run({.url = "http://127.0.0.1:" + std::to_string(peer.Port()),
                   .method = "POST",
                   .headers = {{"Content-Type", "multipart/form-data; boundary=--54656c756d61"},
                               {"Content-Length", std::to_string(body.size())}},
                   .body = body,
                   .timeout_seconds = 60}),
              "sent " + std::to_string(body.size()) + "/" + std::to_string(body.size()) + "|response 200 2|data 2|finish");
    // The number of requests seen before this load is the index of the one it made.
    auto r = peer.Requests().at(before);
    EXPECT_EQ(r.target, "/");
    EXPECT_TRUE(r.body == body);
    EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(r.Header("content-type"), "multipart/form-data; boundary=--54656c756d61");
    // The small media is compared with the body written out in full, which checks Multipart itself
    // and not just the transport.
    if (media.size() == 3) {
      EXPECT_EQ(r.body,
                "----54656c756d61\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nT\r\n"
                "----54656c756d61\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nK\r\n"
                "----54656c756d61\r\nContent-Disposition: form-data; name=\"file\"; filename=\"K\"\r\n"
                "Content-Type: image_jpeg\r\n\r\n\x01\x02\x03\r\n----54656c756d61--");
    }
  }
}

TEST_P(UrlLoading, DiscoveryPostHeadersArriveAsGiven) {
  peer.Set("/navi.xml", {.body = "<navi/>"});
  // The second argument lists the characters to escape: '+', '/' and '=' become %2B, %2F and %3D,
  // which makes the whole body 26 bytes long.
  std::string body = "token=" + plat::foundation::PercentEscape("a+b/c=", "!*'();:@&=+$,/?%#[]") + "&v=2.6.2";
  EXPECT_EQ(Run({.url = peer.Url("/navi.xml"),
                 .method = "POST",
                 .headers = {{"Content-Length", std::to_string(body.size())}, {"User-Agent", "Teluma"}, {"appId", "k1"}},
                 .body = body,
                 .timeout_seconds = 10}),
            "sent " + std::to_string(body.size()) + "/" + std::to_string(body.size()) + "|response 200 7|data 7|finish");
  auto r = peer.Requests().at(0);
  EXPECT_EQ(r.body, "token=a%2Bb%2Fc%3D&v=2.6.2");
  EXPECT_EQ(r.Header("content-length"), std::to_string(body.size()));
  EXPECT_EQ(r.Header("user-agent"), "Teluma");
  EXPECT_EQ(r.Header("appid"), "k1");
  EXPECT_FALSE(r.headers.count("content-type"));
  EXPECT_FALSE(r.headers.count("expect"));
  EXPECT_EQ(r.headers.size(), 4u) << "host, content-length, user-agent, appid only";
}

TEST_P(UrlLoading, AStalledHeadTimesOutOnTheClock) {
  peer.Set("/stall", {.stallHead = true});
  auto rec = Load({.url = peer.Url("/stall"), .timeout_seconds = 10});
  // The clock may move only once the request has arrived; otherwise the time could pass before the
  // load has begun.
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.RequestCount() == 1; }));
  time.Advance(9999);
  // The barrier gives a premature timeout the chance to show. At 9,999 ms there must be none, and
  // the next millisecond reaches the limit of 10 seconds.
  Barrier();
  EXPECT_EQ(rec->Events(), "");
  time.Advance(1);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec->Ended(); }));
  Barrier();
  EXPECT_EQ(rec->Events(), "fail timed out");
  EXPECT_TRUE(rec->OnRightQueue());
}

TEST_P(UrlLoading, AStallMidBodyTimesOutFromTheLastByte) {
  std::string body = HttpPeer::Pattern(10000, 5);
  // The head waits 4,000 ms and the body stops after 3,000 bytes. A limit running from the start
  // would strike at 10,000 ms; counted from the last byte it strikes at 14,000.
  peer.Set("/slow", {.body = body, .delayMs = 4000, .stallAfter = 3000});
  auto rec = Load({.url = peer.Url("/slow"), .timeout_seconds = 10});
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.RequestCount() == 1; }));
  time.Advance(4000);  // the answer's head and first bytes come now
  ASSERT_TRUE(testsupport::Eventually([&] { return rec->Body().size() == 3000; }));
  time.Advance(9999);  // 13,999 ms after the start, 9,999 after the last byte
  Barrier();
  EXPECT_EQ(rec->Events(), "response 200 10000|data 3000");
  time.Advance(1);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec->Ended(); }));
  Barrier();
  EXPECT_EQ(rec->Events(), "response 200 10000|data 3000|fail timed out");
}

TEST_P(UrlLoading, NothingAfterACancelInTheResponse) {
  peer.Set("/busy", {.status = 503, .reason = "Service Unavailable", .body = HttpPeer::Pattern(50000, 2)});
  auto rec = std::make_shared<Recorder>(queue);
  // Cancels from inside the first callback: the 50,000 bytes that follow must not be reported, nor
  // any finish or failure.
  rec->on_response = [](Connection& c, const Response&) { c.Cancel(); };
  std::weak_ptr<Recorder> weak = rec;
  Connection::Create({.url = peer.Url("/busy")}, rec, queue);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec->Count() > 0; }));
  Barrier();
  Barrier();
  EXPECT_EQ(rec->Events(), "response 503 50000");
  // With the test's own reference gone, the weak pointer expires only if the cancelled connection
  // has let go of its delegate.
  rec.reset();
  EXPECT_TRUE(testsupport::Eventually([&] { return weak.expired(); })) << "delegate kept after cancel";
}

TEST_P(UrlLoading, NothingAfterACancelFromAnotherThreadMidBody) {
  // Stalling at 200,000 bytes of 1 MiB keeps the load from finishing by itself before the cancel.
  peer.Set("/long", {.body = HttpPeer::Pattern(1 << 20, 6), .stallAfter = 200000});
  auto rec = std::make_shared<Recorder>(queue);
  // On a delegate queue, hold a data event inside the delegate while the
  // other thread cancels: the connection's events run one at a time, so no
  // other is being delivered then (on the global queue, holding a worker
  // would not stop another worker from delivering). On the main queue the
  // test thread delivers only while it waits, so nothing is in delivery.
  std::mutex hold_mu;
  std::condition_variable hold_cv;
  bool held = false, release = false;
  if (queue) {
    // Captures a raw pointer, because a shared one stored in the recorder's own hook would keep
    // the recorder alive forever.
    rec->on_data = [&, raw = rec.get()](Connection&) {
      if (raw->Body().size() < 1000) return;
      std::unique_lock<std::mutex> l(hold_mu);
      // Only the first event past the threshold is held. The wait below gives up hold_mu, so the
      // test thread can see held and later set release.
      if (held) return;
      held = true;
      hold_cv.notify_all();
      hold_cv.wait(l, [&] { return release; });
    };
  }
  auto conn = Connection::Create({.url = peer.Url("/long")}, rec, queue);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec->Body().size() >= 1000; }));
  // Stays true on the main queue, where nothing is held. A timeout is only noted here and asserted
  // after the release, since returning early would leave the delegate blocked on locals that are
  // gone.
  bool was_held = true;
  if (queue) {
    std::unique_lock<std::mutex> l(hold_mu);
    was_held = hold_cv.wait_for(l, std::chrono::seconds(20), [&] { return held; });
  }
  size_t seen = 0;
  std::thread other([&] {
    // With a delegate queue this has to return while the delegate is still held, or the join would
    // never end. The count is taken right after it, so any later delivery shows as a difference.
    conn->Cancel();
    seen = rec->Count();
  });
  other.join();
  {
    std::lock_guard<std::mutex> l(hold_mu);
    release = true;
    hold_cv.notify_all();
  }
  ASSERT_TRUE(was_held) << "no data event reached the delegate";
  Barrier();
  Barrier();
  EXPECT_EQ(rec->Count(), seen);
  EXPECT_EQ(rec->Events().find("finish"), std::string::npos);
  EXPECT_EQ(rec->Events().find("fail"), std::string::npos);
}

TEST_P(UrlLoading, TheDelegateIsHeldUntilTheEnd) {
  peer.Set("/ok", {.body = "hello"});
  auto rec = std::make_shared<Recorder>(queue);
  std::weak_ptr<Recorder> weak = rec;
  Recorder* raw = rec.get();
  Connection::Create({.url = peer.Url("/ok")}, std::move(rec), queue);
  // Nothing but the connection holds the delegate now.
  ASSERT_TRUE(testsupport::Eventually([&] {
    // The recorder may already be gone when polled, which counts as ended too. The locked
    // reference lasts for one poll only, so it does not keep the delegate alive.
    auto r = weak.lock();
    return !r || r->Ended();
  }));
  EXPECT_TRUE(testsupport::Eventually([&] { return weak.expired(); }));
  (void)raw;
}

TEST_P(UrlLoading, ACertificateNotInTheSystemStoreIsRefused) {
  std::string cert, key;
  ASSERT_TRUE(HttpPeer::MakeSelfSignedCertificate(&cert, &key));
  HttpPeer tls;
  ASSERT_TRUE(tls.StartTls(cert, key));
  tls.Set("/secret", {.body = "secret"});
  ASSERT_EQ(tls.Url("/secret").compare(0, 8, "https://"), 0);
  EXPECT_EQ(Run({.url = tls.Url("/secret")}), "fail certificate refused");
  // A connection is accepted but no request is seen: the refusal comes during the TLS handshake,
  // before any HTTP is sent.
  EXPECT_EQ(tls.RequestCount(), 0u);
  EXPECT_GE(tls.ConnectionsAccepted(), 1);
  // A redirect from plain http to it is refused the same way.
  peer.Set("/to-tls", {.status = 302, .headers = {{"Location", tls.Url("/secret")}}});
  EXPECT_EQ(Run({.url = peer.Url("/to-tls")}), "fail certificate refused");
  EXPECT_EQ(tls.RequestCount(), 0u);
}

TEST_P(UrlLoading, ImagesAreFetchedAgainOnlyAfterDrop) {
  std::string png = "\x89PNG\r\n\x1a\n" + HttpPeer::Pattern(3000, 8);
  peer.Set("/portrait.png", {.body = png});
  peer.Set("/gone.png", {.status = 404, .reason = "Not Found", .body = "no"});
  plat::url::ImageCache cache(testsupport::FreshDir("images"));
  std::string url = peer.Url("/portrait.png");
  auto load = [&](const std::string& u) {
    std::optional<plat::url::ImageCache::Result> got;
    std::mutex mu;
    cache.Load(u, [&](const plat::url::ImageCache::Result& r) {
      std::lock_guard<std::mutex> g(mu);
      got = r;
    }, queue);
    // The callback arrives on the delegate queue, so the helper waits for it and reads the result
    // under the lock.
    EXPECT_TRUE(testsupport::Eventually([&] {
      std::lock_guard<std::mutex> g(mu);
      return got.has_value();
    }));
    std::lock_guard<std::mutex> g(mu);
    return got.value_or(plat::url::ImageCache::Result{});
  };
  auto first = load(url);
  EXPECT_TRUE(first.ok);
  EXPECT_TRUE(first.data == png);
  EXPECT_EQ(first.path, cache.PathFor(url));
  // The file path ends in the 32 hex digits of the URL's MD5 sum.
  EXPECT_EQ(cache.PathFor(url).substr(cache.PathFor(url).size() - 32), plat::foundation::Md5Hex(url));
  auto second = load(url);
  EXPECT_TRUE(second.ok && second.data == png);
  // Still one request after two loads: the second was answered from the cache. Drop makes the
  // third go to the peer again.
  EXPECT_EQ(peer.RequestCount(), 1u);
  cache.Drop(url);
  auto third = load(url);
  EXPECT_TRUE(third.ok && third.data == png);
  EXPECT_EQ(peer.RequestCount(), 2u);

  auto missing = load(peer.Url("/gone.png"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.status, 404);
  struct stat st {};
  EXPECT_NE(stat(cache.PathFor(peer.Url("/gone.png")).c_str(), &st), 0) << "an error page was cached";
  auto refused = load("file:///etc/passwd");
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, plat::url::ErrorCode::kUnsupportedUrl);
}

INSTANTIATE_TEST_SUITE_P(Queues, UrlLoading, ::testing::Values(On::kMain, On::kSerial, On::kGlobal),
                         [](const auto& info) {
                           // Turns the parameter into a readable suffix, so a run is named after
                           // its queue, such as Queues/UrlLoading.CasesGiveTheirEvents/Serial.
                           return info.param == On::kMain ? "Main" : info.param == On::kSerial ? "Serial" : "Global";
                         });

}  // namespace
