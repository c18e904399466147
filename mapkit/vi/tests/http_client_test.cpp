#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/clock/wake_hooks.h"
#include "platform/settings/settings.h"
#include "testing/peers/http/http_peer.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;
using peer_http::Answer;
using peer_http::HttpPeer;

namespace {

// Records every event, the data of 1002 in order and the payload of 1003.
class Recorder : public CVHttpEventObserver {
 public:
  explicit Recorder(int result = 0) : result_(result) {}
  int Update(CVHttpClient* client, int eventId, void* data, int len, void* extra) override {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(eventId);
    auto* e = static_cast<tagHttpEventExtra*>(extra);
    requestIds_.push_back(e->requestId);
    if (eventId == kHttpData) {
      pieces_.push_back(len);
      data_.append(static_cast<char*>(data), static_cast<size_t>(len));
    }
    if (eventId == kHttpFinished && data != nullptr) final_.assign(static_cast<char*>(data), static_cast<size_t>(len));
    if (eventId == kHttpFinished) codeAtFinish_ = client->GetResponseCode();
    return result_;
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  bool Has(int id) {
    std::lock_guard<std::mutex> g(mu_);
    return std::find(events_.begin(), events_.end(), id) != events_.end();
  }
  int Count(int id) {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), id));
  }
  std::string Data() {
    std::lock_guard<std::mutex> g(mu_);
    return data_;
  }
  std::string Final() {
    std::lock_guard<std::mutex> g(mu_);
    return final_;
  }
  // The largest 1002 sent while data arrived: the last one carries all that
  // is left when the transfer ends, however much a slow reader let gather.
  int MaxPieceWhileArriving() {
    std::lock_guard<std::mutex> g(mu_);
    return pieces_.size() < 2 ? 0 : *std::max_element(pieces_.begin(), pieces_.end() - 1);
  }
  std::vector<unsigned> RequestIds() {
    std::lock_guard<std::mutex> g(mu_);
    return requestIds_;
  }
  // The client's code as the observers of 1003 read it (-1 before one).
  int CodeAtFinish() {
    std::lock_guard<std::mutex> g(mu_);
    return codeAtFinish_;
  }

 private:
  int result_;
  std::mutex mu_;
  std::vector<int> events_;
  std::vector<unsigned> requestIds_;
  std::string data_, final_;
  std::vector<int> pieces_;
  int codeAtFinish_ = -1;
};

std::string Md5(const std::string& s) {
  char hex[33] = {};
  MD5().GetMD5Hex(hex, reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned>(s.size()));
  return hex;
}

bool Ended(Recorder& r) {
  for (int id : r.Events()) {
    if (id != kHttpConnected && id != kHttpStatusLine && id != kHttpData && id != kHttpNetworkUp) return true;
  }
  return false;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    CVHttpClient::StartNetwork();
  }

  // A client with the given records attached to rec.
  CVHttpClient* Make(int records, int block = 204800) {
    auto* c = new CVHttpClient();
    // Observe before the records exist: the socket thread's first pass over
    // them may send the once-per-process 1100 at once.
    c->AttachHttpEventObserver(&rec);
    EXPECT_TRUE(c->CreateSockets(records, block));
    clients.emplace_back(c);
    return c;
  }

  bool WaitEnd(Recorder& r, testsupport::VirtualTime* vt = nullptr) {
    return testsupport::Eventually([&] {
      if (vt != nullptr) vt->Advance(50);
      return Ended(r);
    }, 20000);
  }

  // The request's ending, then its client idle (no part still running).
  bool WaitEndAndIdle(Recorder& r, CVHttpClient& c) {
    return WaitEnd(r) && testsupport::Eventually([&] { return !c.IsBusy(); });
  }

  // A range download of target on c (three records) into r, with the
  // caller's "Range" header when given, until it ended and c is idle;
  // *before is the peer's request count before it.
  void RangeGet(CVHttpClient& c, Recorder& r, const std::string& target, bool deliverChunks, const char* range,
                size_t* before) {
    ASSERT_TRUE(c.CreateSockets(3, 204800));
    c.SetDeliverChunks(deliverChunks);
    if (range != nullptr) c.AddHeader("Range", range);
    c.AttachHttpEventObserver(&r);
    *before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEndAndIdle(r, c));
  }

  static void ExpectOneFinish(Recorder& r) {
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    EXPECT_EQ(r.Count(kHttpFinished), 1);
    EXPECT_FALSE(r.Has(kHttpDataError));
  }

  HttpPeer peer;
  Recorder rec;
  std::vector<std::unique_ptr<CVHttpClient>> clients;
};

TEST_F(HttpClientTest, RangeDownloadOverThreeRecordsReassemblesInOrder) {
  const std::string content = HttpPeer::Pattern(1000000, 3);
  Answer a;
  a.body = content;
  peer.Set("/big", a);
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/big").c_str(), 7, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));

  std::vector<int> ev = rec.Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), kHttpFinished);
  auto first = [&](int id) { return std::find(ev.begin(), ev.end(), id) - ev.begin(); };
  EXPECT_LT(first(kHttpConnected), first(kHttpStatusLine));
  EXPECT_LT(first(kHttpStatusLine), first(kHttpData));
  EXPECT_EQ(rec.Count(kHttpFinished), 1);
  for (unsigned id : rec.RequestIds()) EXPECT_TRUE(id == 7 || id == 0);
  EXPECT_EQ(rec.Data().size(), content.size());
  EXPECT_EQ(Md5(rec.Data()), Md5(content));
  EXPECT_LE(rec.MaxPieceWhileArriving(), 102400);

  std::vector<int64_t> starts, ends;
  for (auto& r : peer.Requests()) {
    starts.push_back(r.rangeFirst);
    ends.push_back(r.rangeLast);
  }
  std::sort(starts.begin(), starts.end());
  std::sort(ends.begin(), ends.end());
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 204800, 409600, 614400, 819200}));
  EXPECT_EQ(ends, (std::vector<int64_t>{204799, 409599, 614399, 819199, 999999}));
  EXPECT_EQ(c->GetResponseCode(), 206);
  EXPECT_EQ(c->GetTotalSize(), 1000000);
}

// Sizes around multiples of the block: the last block may hold one byte,
// and a resource of one byte is one part whose last byte is byte 0.
TEST_F(HttpClientTest, RangePartsCoverTheResourceToItsLastByte) {
  const int block = 1000;
  std::vector<int> sizes = {1};
  for (int k = 1; k <= 3; ++k) {
    for (int delta : {-1, 0, 1}) sizes.push_back(k * block + delta);
  }
  for (const int size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = HttpPeer::Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
    const std::string target = "/sized" + std::to_string(size);
    Answer a;
    a.body = content;
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, block));
    c.AttachHttpEventObserver(&r);
    size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    EXPECT_EQ(r.Data().size(), content.size());
    EXPECT_EQ(Md5(r.Data()), Md5(content));
    // One request per block, the last one ending on the last byte.
    std::vector<peer_http::Request> reqs = peer.Requests();
    int64_t lastEnd = -1;
    for (size_t i = before; i < reqs.size(); ++i) lastEnd = std::max(lastEnd, std::min<int64_t>(reqs[i].rangeLast, size - 1));
    EXPECT_EQ(lastEnd, size - 1);
    EXPECT_EQ(reqs.size() - before, static_cast<size_t>((size + block - 1) / block));
  }
}

TEST_F(HttpClientTest, DroppedPartResumesFromItsLastByte) {
  const std::string content = HttpPeer::Pattern(1000000, 4);
  Answer a;
  a.body = content;
  a.dropAfter = 50000;
  a.dropTimes = 1;
  a.dropRangeStart = 409600;
  peer.Set("/big", a);
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/big").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(rec.Events().back(), kHttpFinished);
  EXPECT_EQ(Md5(rec.Data()), Md5(content));
  bool resumed = false;
  int fromStart = 0;
  for (auto& r : peer.Requests()) {
    if (r.rangeFirst == 459600 && r.rangeLast == 614399) resumed = true;
    if (r.rangeFirst == 409600) ++fromStart;
  }
  EXPECT_TRUE(resumed);
  EXPECT_EQ(fromStart, 1);
  EXPECT_GE(c->GetStatistics().GetInt("repeatcnt"), 1);
}

// The last part's connection ends with exactly its last byte missing: the
// part resumes from that byte (the range's last one), and the download reads
// whole with one ending, from the first byte or resumed by the caller.
TEST_F(HttpClientTest, LastPartMissingItsLastByteResumesFromThatByte) {
  const std::string content = HttpPeer::Pattern(1000000, 14);
  for (int from : {-1, 1000}) {
    SCOPED_TRACE(from);
    const int64_t start = from < 0 ? 0 : from;
    const int64_t last = start + (static_cast<int64_t>(content.size()) - 1 - start) / 204800 * 204800;
    Answer a;
    a.body = content;
    a.dropRangeStart = last;
    a.dropAfter = static_cast<int64_t>(content.size()) - last - 1;
    a.dropTimes = 1;
    const std::string target = "/last-byte" + std::to_string(from);
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, 204800));
    if (from >= 0) c.AddHeader("Range", ("bytes=" + std::to_string(from) + "-").c_str());
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEndAndIdle(r, c));
    ExpectOneFinish(r);
    EXPECT_TRUE(r.Data() == content.substr(static_cast<size_t>(start)));
    const std::vector<peer_http::Request> reqs = peer.Requests();
    int fromLastByte = 0, fromPartStart = 0;
    for (size_t i = before; i < reqs.size(); ++i) {
      fromLastByte += reqs[i].rangeFirst == 999999 && reqs[i].rangeLast == 999999;
      fromPartStart += reqs[i].rangeFirst == last;
    }
    EXPECT_EQ(fromLastByte, 1);
    EXPECT_EQ(fromPartStart, 1);
  }
}

// Parts answered shorter than asked (the "Content-Range" ends before the
// part's end, the "Content-Length" matches it): the rest of the part is
// asked again from its first missing byte, so the download reads whole with
// one ending and hands on no byte that no answer carried. The first part or
// a later one, once, or every answer half of what was asked.
TEST_F(HttpClientTest, PartAnsweredShortIsAskedAgainForTheRest) {
  const std::string content = HttpPeer::Pattern(1000000, 15);
  struct Case {
    const char* name;
    int64_t shortStart;  // the part answered short once; -1: every answer halved
    int64_t length;      // the bytes that answer carries
    bool gzip;
  } cases[] = {
      {"a later part", 409600, 1000, false},
      {"the first part", 0, 150000, false},
      {"the last part one byte short", 819200, 180799, false},
      {"every answer half", -1, 0, false},
      {"a later part of a gzip body", 204800, 5000, true},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string wire = tc.gzip ? HttpPeer::Gzip(content) : content;
    const int64_t size = static_cast<int64_t>(wire.size());
    auto once = std::make_shared<std::atomic<int>>(1);
    peer.SetHook([=](const peer_http::Request& req, Answer& ans) {
      if (req.rangeFirst < 0 || req.rangeFirst >= size) return;
      const int64_t last = std::min(req.rangeLast, size - 1);
      int64_t len = last - req.rangeFirst + 1;
      if (tc.shortStart < 0) {
        len = std::max<int64_t>(1, len / 2);
      } else if (req.rangeFirst == tc.shortStart && once->fetch_sub(1) > 0) {
        len = tc.length;
      }
      if (len == last - req.rangeFirst + 1) return;
      ans.ranges = false;
      ans.gzip = false;
      ans.status = 206;
      ans.reason = "Partial Content";
      ans.headers.push_back({"Content-Range", "bytes " + std::to_string(req.rangeFirst) + "-" +
                                                  std::to_string(req.rangeFirst + len - 1) + "/" + std::to_string(size)});
      if (tc.gzip) ans.headers.push_back({"Content-Encoding", "gzip"});
      ans.body = wire.substr(static_cast<size_t>(req.rangeFirst), static_cast<size_t>(len));
    });
    Answer a;
    a.body = content;
    a.gzip = tc.gzip;
    const std::string target = "/short" + std::to_string(++n);
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, 204800));
    c.SetUseGzip(tc.gzip);
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEndAndIdle(r, c));
    ExpectOneFinish(r);
    if (tc.gzip) {
      EXPECT_TRUE(r.Final() == content);
      EXPECT_EQ(r.Data().size(), wire.size());
    } else {
      EXPECT_TRUE(r.Data() == content);
    }
    // Every byte asked for.
    std::vector<std::pair<int64_t, int64_t>> asked;
    const std::vector<peer_http::Request> reqs = peer.Requests();
    for (size_t i = before; i < reqs.size(); ++i) asked.push_back({reqs[i].rangeFirst, reqs[i].rangeLast});
    std::sort(asked.begin(), asked.end());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().first, 0);
    for (size_t i = 1; i < asked.size(); ++i) EXPECT_LE(asked[i].first, asked[i - 1].second + 1);
    if (tc.shortStart >= 0) {
      EXPECT_TRUE(std::count(asked.begin(), asked.end(), std::make_pair(tc.shortStart + tc.length,
                                                                         std::min(tc.shortStart + 204799, size - 1))) ==
                  1);
    }
  }
  peer.SetHook(nullptr);
}

// Range mode: an error answer (another status than 200 or 206, no
// "Content-Range", before any ranged answer) is none of the resource. It
// ends with one 1003 that carries nothing, no 1002 hands on any of its bytes
// (plain or gzip, chunked or not, chunks taken or not), and the client's
// code is its status inside the 1003 and after it, as a plain answer's is.
TEST_F(HttpClientTest, ErrorAnswerToARangeEndsWithItsStatusAndHandsOnNothing) {
  const std::string page = "<html><body>" + std::string(300, 'n') + "</body></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool gzip;     // the body gzip-encoded by the peer
    bool emptyGzip;  // "Content-Encoding: gzip" with no body
    bool chunked;
    bool deliverChunks;
    const char* range;  // the caller's "Range" header, or none
  } cases[] = {
      {"416, empty", 416, "", false, false, false, true, nullptr},
      {"416 with a body", 416, "no such range here", false, false, false, true, nullptr},
      {"500 with a body", 500, "busy, come back later", false, false, false, true, nullptr},
      {"500, chunks not taken", 500, "busy, come back later", false, false, false, false, nullptr},
      {"404 read in several pieces", 404, std::string(40000, 'e'), false, false, false, true, nullptr},
      {"403 chunked", 403, std::string(9000, 'f'), false, false, true, true, nullptr},
      {"204", 204, "", false, false, false, true, nullptr},
      {"500 to a download resumed at 1000", 500, page, false, false, false, true, "bytes=1000-"},
      {"gzip 404 page", 404, page, true, false, false, true, nullptr},
      {"gzip 404 page, chunks not taken", 404, page, true, false, false, false, nullptr},
      {"gzip 404 page chunked", 404, std::string(70000, 'z'), true, false, true, true, nullptr},
      {"empty gzip 503", 503, "", false, true, false, true, nullptr},
      {"empty gzip 416 to bytes=0-999", 416, "", false, true, false, true, "bytes=0-999"},
      {"empty gzip 416 to bytes=0-999, chunks not taken", 416, "", false, true, false, false, "bytes=0-999"},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Answer a;
    a.status = tc.status;
    a.reason = "Not Here";
    a.ranges = false;
    a.body = tc.body;
    a.gzip = tc.gzip;
    a.chunked = tc.chunked;
    a.chunkSize = 1500;
    if (tc.emptyGzip) a.headers = {{"Content-Encoding", "gzip"}};
    const std::string target = "/unranged" + std::to_string(++n);
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(RangeGet(c, r, target, tc.deliverChunks, tc.range, &before));
    ExpectOneFinish(r);
    EXPECT_FALSE(r.Has(kHttpData));
    EXPECT_TRUE(r.Final().empty());
    EXPECT_EQ(c.IsGzipResponse(), tc.gzip || tc.emptyGzip);
    EXPECT_EQ(r.CodeAtFinish(), tc.status);
    EXPECT_EQ(c.GetResponseCode(), tc.status);
    EXPECT_EQ(c.GetStatistics().GetInt("httpcode"), tc.status);
    EXPECT_EQ(peer.RequestCount() - before, 1u);
  }
}

// A range answered 404 (with a "Content-Range") keeps that code once it
// ends, as a plain answer's does: its owners tell it from the resource.
TEST_F(HttpClientTest, RangeAnswered404KeepsItsCodeWhenItEnds) {
  Answer a;
  a.status = 404;
  a.reason = "Not Found";
  a.ranges = false;
  a.body = std::string(100, 'g');
  a.headers = {{"Content-Range", "bytes 0-99/100"}};
  peer.Set("/gone", a);
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/gone").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEndAndIdle(rec, *c));
  ExpectOneFinish(rec);
  EXPECT_TRUE(rec.Final().empty());
  EXPECT_EQ(rec.CodeAtFinish(), 404);
  EXPECT_EQ(c->GetResponseCode(), 404);
}

// An error answer whose connection drops in its body is retried as a first
// part is: the part is asked again from where it started, never from the
// page's bytes, and the answer to that retry decides the download.
TEST_F(HttpClientTest, ErrorAnswerDroppedInItsBodyIsAskedAgainFromThePartsStart) {
  struct Case {
    const char* name;
    int size;
    const char* range;  // the caller's "Range" header, or none
    int status;
    int dropAfter;  // page bytes before the drop
    bool deliverChunks;
  } cases[] = {
      {"503, 100,000 bytes", 100000, nullptr, 503, 600, true},
      {"503, 100,000 bytes, chunks not taken", 100000, nullptr, 503, 600, false},
      {"503, one block", 204800, nullptr, 503, 600, true},
      {"503, one block and a byte", 204801, nullptr, 503, 600, true},
      {"503, one block and a byte, chunks not taken", 204801, nullptr, 503, 600, false},
      {"503, 600,000 bytes", 600000, nullptr, 503, 600, true},
      {"503, 600,000 bytes, chunks not taken", 600000, nullptr, 503, 600, false},
      {"500 to bytes=0-599 after 599", 5000, "bytes=0-599", 500, 599, true},
      {"500 to bytes=0-599 after 598", 5000, "bytes=0-599", 500, 598, true},
      {"500 to bytes=0-599 after 600", 5000, "bytes=0-599", 500, 600, true},
      {"500 to bytes=1000-1599 after 599", 5000, "bytes=1000-1599", 500, 599, true},
      {"500 to bytes=0-999 after 599", 5000, "bytes=0-999", 500, 599, true},
      {"500 to bytes=0-999 after 599, chunks not taken", 5000, "bytes=0-999", 500, 599, false},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string content = HttpPeer::Pattern(static_cast<size_t>(tc.size), static_cast<uint32_t>(70 + n));
    int64_t first = 0, last = tc.size - 1;
    if (tc.range != nullptr) {
      long long f = 0, l = -1;
      ASSERT_GE(sscanf(tc.range, "bytes=%lld-%lld", &f, &l), 1);
      first = f;
      if (l >= 0) last = l;
    }
    const std::string expected = content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    const std::string target = "/flaky" + std::to_string(++n);
    Answer a;
    a.body = content;
    peer.Set(target, a);
    // The first answer is an error page cut in its body; every later one is
    // the resource's range.
    auto pages = std::make_shared<std::atomic<int>>(1);
    const int status = tc.status, dropAfter = tc.dropAfter;
    peer.SetHook([=](const peer_http::Request& req, Answer& ans) {
      if (req.path != target || pages->fetch_sub(1) <= 0) return;
      ans.status = status;
      ans.reason = "Unavailable";
      ans.body = std::string(1000, 'p');
      ans.dropAfter = dropAfter;
    });
    Recorder r;
    CVHttpClient c;
    size_t before = 0;
    ASSERT_NO_FATAL_FAILURE(RangeGet(c, r, target, tc.deliverChunks, tc.range, &before));
    ExpectOneFinish(r);
    EXPECT_TRUE(r.Data() == expected) << r.Data().size() << " bytes of " << expected.size();
    EXPECT_EQ(c.GetResponseCode(), 206);
    // The page and the part asked again both start where the part does.
    const std::vector<peer_http::Request> reqs = peer.Requests();
    ASSERT_GE(reqs.size() - before, 2u);
    EXPECT_EQ(reqs[before].rangeFirst, first);
    EXPECT_EQ(reqs[before + 1].rangeFirst, first);
  }
  peer.SetHook(nullptr);
}

// A gzip range download keeps its first answer's encoding. A later part's
// connection ends right after its status line, before its head says
// anything of the encoding; the part is asked again and the body is still
// held whole and decoded at its end. Two records, blocks of 160,000, a cap
// of 300,000 that the compressed body passes but the gzip allowance holds:
// read exactly, with chunks delivered or not; a body that decodes past the
// cap is refused with 1006 past the cap.
TEST_F(HttpClientTest, GzipRangeDownloadKeepsItsEncodingWhenAPartEndsAfterItsStatusLine) {
  const int cap = 300000;
  const int block = 160000;
  const std::string statusLine = "HTTP/1.1 206 Partial Content\r\n";
  struct Case {
    const char* name;
    int size;
    bool deliverChunks;
    bool read;
  } cases[] = {
      {"compressed past the cap", 300000, true, true},
      {"chunks not delivered", 300000, false, true},
      {"decodes past the cap", 310000, true, false},
  };
  int n = 0;
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string content = HttpPeer::Pattern(static_cast<size_t>(tc.size), static_cast<uint32_t>(60 + n));
    const std::string packed = HttpPeer::Gzip(content);
    ASSERT_GT(packed.size(), static_cast<size_t>(cap));
    ASSERT_LT(packed.size(), static_cast<size_t>(CVHttpResponse::WireCap(cap, true)));
    const std::string target = "/zipped" + std::to_string(++n);
    Answer a;
    a.body = content;
    a.gzip = true;
    peer.Set(target, a);
    auto cuts = std::make_shared<std::atomic<int>>(1);
    peer.SetHook([=](const peer_http::Request& req, Answer& ans) {
      if (req.path == target && req.rangeFirst == block && cuts->fetch_sub(1) > 0)
        ans.cutHead = static_cast<int64_t>(statusLine.size());
    });
    Recorder r;
    CVHttpClient c;
    c.SetMaxBodySize(cap);
    ASSERT_TRUE(c.CreateSockets(2, block));
    c.SetUseGzip(true);
    c.SetDeliverChunks(tc.deliverChunks);
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEndAndIdle(r, c));
    // The later part was cut once and asked again.
    const std::vector<peer_http::Request> reqs = peer.Requests();
    EXPECT_EQ(std::count_if(reqs.begin() + static_cast<long>(before), reqs.end(),
                            [&](const peer_http::Request& q) { return q.rangeFirst == block; }),
              2);
    if (tc.read) {
      ExpectOneFinish(r);
      EXPECT_TRUE(c.IsGzipResponse());
      EXPECT_TRUE(r.Final() == content);
      // Compressed pieces as they are stored, each byte once; none without chunks.
      EXPECT_EQ(r.Data().size(), tc.deliverChunks ? packed.size() : 0u);
    } else {
      EXPECT_EQ(r.Events().back(), kHttpDataError);
      EXPECT_EQ(r.Count(kHttpDataError), 1);
      EXPECT_FALSE(r.Has(kHttpFinished));
      EXPECT_TRUE(c.EndedPastCap());
      EXPECT_TRUE(r.Final().empty());
    }
  }
  peer.SetHook(nullptr);
}

TEST_F(HttpClientTest, DifferingCheckCodeEndsWithDataErrorThenPartsDiffer) {
  Answer a;
  a.body = HttpPeer::Pattern(600000, 5);
  peer.Set("/big", a);
  peer.SetHook([](const peer_http::Request& req, Answer& ans) {
    ans.headers.push_back({"CheckCode", req.rangeFirst == 0 ? "first" : "other"});
  });
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/big").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec.Has(kHttpPartsDiffer); }));
  std::vector<int> ev = rec.Events();
  auto it = std::find(ev.begin(), ev.end(), kHttpPartsDiffer);
  ASSERT_NE(it, ev.begin());
  EXPECT_EQ(*(it - 1), kHttpDataError);
  EXPECT_FALSE(rec.Has(kHttpFinished));
  // Later parts carried the first answer's code.
  bool echoed = false;
  for (auto& r : peer.Requests()) echoed |= r.rangeFirst > 0 && r.Header("checkcode") == "first";
  EXPECT_TRUE(echoed);
  CVString code;
  c->GetCheckCode(code);
  EXPECT_EQ(code.Compare("first"), 0);
}

// Answers whose "Content-Range" is not the part asked of their record: one
// that puts another part's bytes there, one that claims a first byte near
// 2 GB (which would grow the buffer that far). Both end with one 1006 before
// anything is stored, and nothing follows it.
TEST_F(HttpClientTest, PartWithAnotherRangeIsRefusedBeforeTheBufferGrows) {
  struct Case {
    const char* name;
    int64_t total;
    int64_t claimedFirst;
  } cases[] = {
      {"another part", 1000000, 409600},
      {"far first byte", 2100000000, 1900000000},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int64_t total = tc.total, claimed = tc.claimedFirst;
    peer.SetHook([total, claimed](const peer_http::Request& req, Answer& ans) {
      // Every part answered by hand with 204800 bytes and the given total.
      int64_t first = req.rangeFirst == 204800 ? claimed : req.rangeFirst;
      ans.ranges = false;
      ans.status = 206;
      ans.reason = "Partial Content";
      ans.body = HttpPeer::Pattern(204800, static_cast<uint32_t>(first));
      ans.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(first + 204799) +
                                                  "/" + std::to_string(total)});
    });
    Answer a;
    a.body = "x";
    peer.Set("/forged", a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, 204800));
    // The part checks, not the body cap, are what this exercises.
    c.SetMaxBodySize(CVHttpResponse::kNoBodyCap);
    c.AttachHttpEventObserver(&r);
    ASSERT_EQ(c.RequestGet(peer.Url("/forged").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    ASSERT_TRUE(testsupport::Eventually([&] {
      for (int i = 0; i < 3; ++i) {
        if (c.GetSocketRecord(i)->GetSocketState() != 0 || c.GetSocketRecord(i)->GetQueueSize() != 0) return false;
      }
      return true;
    }));
    EXPECT_EQ(r.Events().back(), kHttpDataError);
    EXPECT_EQ(r.Count(kHttpDataError), 1);
    EXPECT_FALSE(r.Has(kHttpFinished));
    // Only the first part's bytes were handed out.
    EXPECT_LE(r.Data().size(), 204800u);
  }
}

// A later part whose status differs from the first answer's: the request
// ends with one 1006, and the rest of that part's block reports nothing.
TEST_F(HttpClientTest, NothingFollowsTheFailureOfAPartWithAnotherStatus) {
  Answer a;
  a.body = HttpPeer::Pattern(600000, 12);
  peer.Set("/big", a);
  peer.SetHook([](const peer_http::Request& req, Answer& ans) {
    if (req.rangeFirst == 409600) {
      ans.status = 203;
      ans.reason = "Non-Authoritative";
    }
  });
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/big").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (int i = 0; i < 3; ++i) {
      if (c->GetSocketRecord(i)->GetSocketState() != 0 || c->GetSocketRecord(i)->GetQueueSize() != 0) return false;
    }
    return true;
  }));
  std::vector<int> ev = rec.Events();
  EXPECT_EQ(ev.back(), kHttpDataError);
  EXPECT_EQ(rec.Count(kHttpDataError), 1);
  EXPECT_FALSE(rec.Has(kHttpPartsDiffer));
  EXPECT_FALSE(rec.Has(kHttpFinished));
}

// A resource stored compressed, fetched in parts: the compressed bytes are
// handed out with 1002 as they are stored, the whole body comes with 1003.
TEST_F(HttpClientTest, GzipBodyInRangeModeIsDeliveredWhileItArrives) {
  const std::string content = HttpPeer::Pattern(500000, 13);
  const std::string packed = HttpPeer::Gzip(content);
  ASSERT_GT(packed.size(), 2 * 204800u);
  Answer a;
  a.body = packed;
  a.headers.push_back({"Content-Encoding", "gzip"});
  peer.Set("/packed", a);
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/packed").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(rec.Events().back(), kHttpFinished);
  EXPECT_TRUE(c->IsGzipResponse());
  EXPECT_TRUE(rec.Final() == content);
  // Every compressed byte was handed out once, each piece where it lies.
  std::string pieces = rec.Data();
  EXPECT_EQ(pieces.size(), packed.size());
  std::string sortedPieces = pieces, sortedPacked = packed;
  std::sort(sortedPieces.begin(), sortedPieces.end());
  std::sort(sortedPacked.begin(), sortedPacked.end());
  EXPECT_TRUE(sortedPieces == sortedPacked);
  EXPECT_GE(rec.Count(kHttpData), 3);
}

// A server that compresses on request (the body stored plain): a client set
// up as the pool lends it, with keep-alive asked for (the client keeps it off)
// and gzip, gets each answer whole, in parts or not, one after the other on
// the same records.
TEST_F(HttpClientTest, ServerCompressedAnswersOnPooledKeepAliveClient) {
  struct Case {
    const char* name;
    std::string content;
    bool ranged;
  };
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "{\"city\":" + std::to_string(i % 400) + ",\"event\":\"road\"}";
  const std::vector<Case> cases = {
      {"ranged, several parts", HttpPeer::Pattern(500000, 21), true},
      {"ranged, one part", text, true},
      {"unranged", HttpPeer::Pattern(300000, 22), false},
      {"unranged, small", text, false},
      {"ranged again", HttpPeer::Pattern(450000, 23), true},
  };
  CVHttpClient* c = Make(3);
  c->DetachHttpEventObserver(nullptr);
  c->SetKeepAlive(true);
  c->SetUseGzip(true);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.name);
    const std::string packed = HttpPeer::Gzip(k.content);
    if (k.content.size() > 400000) {
      ASSERT_GT(packed.size(), 2 * 204800u);
    }
    const std::string target = "/z" + std::to_string(i);
    Answer a;
    a.body = k.content;
    a.gzip = true;
    peer.Set(target, a);
    c->SetRangeDownload(k.ranged, 204800);
    Recorder r;
    c->AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c->RequestGet(peer.Url(target).c_str(), static_cast<unsigned>(10 + i), 1, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    c->DetachHttpEventObserver(&r);
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    EXPECT_FALSE(r.Has(kHttpDataError));
    EXPECT_EQ(r.Count(kHttpFinished), 1);
    EXPECT_TRUE(c->IsGzipResponse());
    EXPECT_TRUE(r.Final() == k.content) << "decoded " << r.Final().size() << " of " << k.content.size();
    // The compressed bytes went out with 1002, each once.
    EXPECT_EQ(r.Data().size(), packed.size());
    if (!k.ranged) {
      EXPECT_TRUE(r.Data() == packed);
    }
    // What the server saw: gzip asked; ranges only in range mode.
    std::vector<peer_http::Request> reqs = peer.Requests();
    ASSERT_GT(reqs.size(), before);
    for (size_t j = before; j < reqs.size(); ++j) {
      EXPECT_EQ(reqs[j].path, target);
      EXPECT_EQ(reqs[j].Header("accept-encoding"), "gzip");
      EXPECT_EQ(reqs[j].rangeFirst >= 0, k.ranged);
    }
    if (k.ranged) {
      EXPECT_EQ(reqs.size() - before, (packed.size() + 204799) / 204800);
    }
  }
}

TEST_F(HttpClientTest, RangeModeAgainstServerWithoutRanges) {
  Answer a;
  a.body = HttpPeer::Pattern(300000, 6);
  a.ranges = false;
  peer.Set("/norange", a);
  Answer small;
  small.body = "tiny resource";
  peer.Set("/small", small);
  CVHttpClient* c = Make(3);
  ASSERT_EQ(c->RequestGet(peer.Url("/norange").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(rec.Events().back(), kHttpRangeUnsupported);
  EXPECT_FALSE(rec.Has(kHttpFinished));

  // A resource inside the first block completes on the first record.
  Recorder second;
  c->DetachHttpEventObserver(nullptr);
  c->AttachHttpEventObserver(&second);
  size_t before = peer.RequestCount();
  ASSERT_EQ(c->RequestGet(peer.Url("/small").c_str(), 2, 0, true), 1);
  ASSERT_TRUE(WaitEnd(second));
  EXPECT_EQ(second.Events().back(), kHttpFinished);
  EXPECT_EQ(second.Data(), "tiny resource");
  EXPECT_EQ(peer.RequestCount(), before + 1);
}

TEST_F(HttpClientTest, CallerRangeStartsTheWindow) {
  const std::string content = HttpPeer::Pattern(500000, 8);
  Answer a;
  a.body = content;
  peer.Set("/big", a);
  CVHttpClient* c = Make(3, 100000);
  c->AddHeader("Range", "bytes=1000-");
  ASSERT_EQ(c->RequestGet(peer.Url("/big").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(rec.Events().back(), kHttpFinished);
  EXPECT_EQ(Md5(rec.Data()), Md5(content.substr(1000)));
  int64_t lowest = -1;
  for (auto& r : peer.Requests()) lowest = lowest < 0 ? r.rangeFirst : std::min(lowest, r.rangeFirst);
  EXPECT_EQ(lowest, 1000);
}

struct PlainCase {
  const char* name;
  Answer answer;
  bool deliverChunks;
  std::string data;      // bytes handed out with 1002
  std::string final;     // payload of 1003
  int lastEvent;
};

TEST_F(HttpClientTest, PlainAnswersTable) {
  const std::string body = HttpPeer::Pattern(300000, 9);
  std::vector<PlainCase> cases;
  {
    PlainCase c{"length", {}, true, body, "", kHttpFinished};
    c.answer.body = body;
    cases.push_back(c);
  }
  {
    PlainCase c{"chunked", {}, true, body, "", kHttpFinished};
    c.answer.body = body;
    c.answer.chunked = true;
    c.answer.chunkSize = 7000;
    cases.push_back(c);
  }
  {
    PlainCase c{"ends at close", {}, true, body, "", kHttpFinished};
    c.answer.body = body;
    c.answer.contentLength = false;
    cases.push_back(c);
  }
  {
    PlainCase c{"gzip", {}, true, HttpPeer::Gzip(body), body, kHttpFinished};
    c.answer.body = body;
    c.answer.gzip = true;
    cases.push_back(c);
  }
  {
    PlainCase c{"one piece", {}, false, body, "", kHttpFinished};
    c.answer.body = body;
    cases.push_back(c);
  }
  {
    PlainCase c{"404", {}, true, "", "", kHttpFinished};
    c.answer.status = 404;
    c.answer.reason = "Not Found";
    c.answer.body = "missing page";
    c.deliverChunks = false;
    cases.push_back(c);
  }
  {
    PlainCase c{"302", {}, true, "", "", kHttpRedirect};
    c.answer.status = 302;
    c.answer.reason = "Found";
    c.answer.headers.push_back({"Location", "http://127.0.0.1/next"});
    c.answer.body = "x";
    c.deliverChunks = false;
    cases.push_back(c);
  }
  {
    PlainCase c{"302 to error page", {}, true, "", "", kHttpDataError};
    c.answer.status = 302;
    c.answer.reason = "Found";
    c.answer.headers.push_back({"Location", "http://error.example/"});
    c.deliverChunks = false;
    cases.push_back(c);
  }
  {
    PlainCase c{"302 without location", {}, true, "moved", "", kHttpFinished};
    c.answer.status = 302;
    c.answer.reason = "Found";
    c.answer.body = "moved";
    cases.push_back(c);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    PlainCase& pc = cases[i];
    std::string target = "/p" + std::to_string(i);
    peer.Set(target, pc.answer);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 204800));
    c.AttachHttpEventObserver(&r);
    c.SetDeliverChunks(pc.deliverChunks);
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 5, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r)) << pc.name << " events " << r.Events().size() << " data " << r.Data().size()
                            << " state " << c.GetSocketRecord(0)->GetState() << " sock "
                            << c.GetSocketRecord(0)->GetSocketState() << " recv "
                            << c.GetSocketRecord(0)->GetResponse().m_nReceived << " chunk "
                            << c.GetSocketRecord(0)->GetResponse().m_nChunkState;
    std::vector<int> ev = r.Events();
    EXPECT_EQ(ev.back(), pc.lastEvent) << pc.name;
    EXPECT_TRUE(r.Data() == pc.data) << pc.name << " got " << r.Data().size() << " bytes";
    EXPECT_TRUE(r.Final() == pc.final) << pc.name;
    EXPECT_LE(r.MaxPieceWhileArriving(), pc.deliverChunks ? 102400 : 1 << 30) << pc.name;
    if (!pc.deliverChunks && !pc.data.empty()) {
      EXPECT_EQ(r.Count(kHttpData), 1) << pc.name;
      EXPECT_EQ(ev[ev.size() - 2], kHttpData) << pc.name;
    }
    if (pc.lastEvent == kHttpRedirect) {
      CVString url;
      c.GetRequestUrl(true, url);
      EXPECT_EQ(url.Compare("http://127.0.0.1/next"), 0);
    }
    EXPECT_EQ(c.IsGzipResponse(), pc.answer.gzip) << pc.name;
  }
}

TEST_F(HttpClientTest, PostFormAndStatisticsInAFreshProcess) {
  Answer a;
  a.body = "posted";
  a.headers.push_back({"http_x_qz_logid", "log-42"});
  peer.Set("/post", a);
  CVHttpClient* c = Make(1);
  c->AddPostParam("a", "1");
  c->AddPostParam("b", "2");
  ASSERT_EQ(c->RequestPost(peer.Url("/post").c_str(), 9, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(rec.Events().back(), kHttpFinished);
  EXPECT_EQ(rec.Data(), "posted");
  ASSERT_EQ(peer.RequestCount(), 1u);
  auto req = peer.Requests()[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_TRUE(req.body == "a=1&b=2" || req.body == "b=2&a=1");
  EXPECT_EQ(req.Header("user-agent"), "DavadeZad");

  // Sent once in a process: here only when no earlier case ran.
  EXPECT_EQ(rec.Count(kHttpNetworkUp), testsupport::FreshProcess() ? 1 : 0);
  CVBundle s = c->GetStatistics();
  EXPECT_EQ(s.GetInt("ver"), 1);
  EXPECT_EQ(s.GetInt("httpcode"), 200);
  EXPECT_EQ(s.GetInt("dosize"), 6);
  EXPECT_EQ(s.GetInt("repeatcnt"), 0);
  EXPECT_EQ(s.GetInt("neterrorcode"), CVHttpSocket::kComplete);
  EXPECT_EQ(s.GetInt("scnt"), 1);
  EXPECT_EQ(s.GetInt("gzip"), 0);
  EXPECT_EQ(s.GetInt("range"), 0);
  EXPECT_FALSE(s.ContainsKey("befReqData"));
  ASSERT_NE(s.GetString("logid"), nullptr);
  EXPECT_EQ(s.GetString("logid")->Compare("log-42"), 0);
  // The bytes sent for this request: head and the seven body bytes.
  int head = static_cast<int>(req.body.size());
  EXPECT_GT(s.GetInt("upsize"), head + 40);
  CVBundle* progress = s.GetBundle("progress");
  ASSERT_NE(progress, nullptr);
  for (const char* key : {"socketreqtm", "conoktm", "resstoktm", "resheadctm", "resdatactm"})
    EXPECT_TRUE(progress->ContainsKey(key)) << key;
}

// The socket thread rewrites the request and redirect URLs at every hop
// while this thread reads them (ThreadSanitizer shows an unguarded text).
TEST_F(HttpClientTest, UrlTextsAreReadWhileRedirectsRewriteThem) {
  const int hops = 60;
  const std::string sign = "0123456789abcdef0123456789abcdef";
  auto hopUrl = [&](int n) { return peer.Url("/hop?n=" + std::to_string(n) + "&sign=" + sign); };
  Answer a;
  a.body = "arrived";
  peer.Set("/hop", a);
  peer.SetHook([&](const peer_http::Request& req, Answer& ans) {
    int n = atoi(req.query.c_str() + 2);
    if (n >= hops) return;
    ans.status = 302;
    ans.reason = "Found";
    ans.headers.push_back({"Location", hopUrl(n + 1)});
  });
  struct Follower : CVHttpEventObserver {
    int Update(CVHttpClient* client, int id, void* data, int len, void*) override {
      if (id == kHttpRedirect) {
        body.clear();  // the hop's own answer
        ++redirects;
        client->RepeatRequest(true, true);
      } else if (id == kHttpData) {
        body.append(static_cast<char*>(data), static_cast<size_t>(len));
      } else if (id != kHttpConnected && id != kHttpStatusLine && id != kHttpNetworkUp) {
        last = id;
        done = true;
      }
      return 0;
    }
    std::atomic<int> redirects{0}, last{0};
    std::atomic<bool> done{false};
    std::string body;  // socket thread only until done
  } follower;
  CVHttpClient c;
  ASSERT_TRUE(c.CreateSockets(1, 204800));
  c.AttachHttpEventObserver(&follower);
  ASSERT_EQ(c.RequestGet(hopUrl(0).c_str(), 1, 0, true), 1);
  int reads = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    for (int i = 0; i < 100; ++i, ++reads) {
      CVString url, redirect;
      c.GetRequestUrl(false, url);
      c.GetRequestUrl(true, redirect);
      CVString got = c.GetUrlSign();
      EXPECT_TRUE(got.IsEmpty() || CVHttpRequestBase::ToWire(got) == sign);
    }
    return follower.done.load();
  }, 20000));
  EXPECT_EQ(follower.last.load(), kHttpFinished);
  EXPECT_EQ(follower.redirects.load(), hops);
  EXPECT_EQ(follower.body, "arrived");
  CVString url;
  c.GetRequestUrl(false, url);
  EXPECT_EQ(CVHttpRequestBase::ToWire(url), hopUrl(hops));
  EXPECT_GT(reads, 0);
}

// A server written here for one request: it answers with a head promising
// size bytes and then sends what the test hands it.
class SlowServer {
 public:
  SlowServer() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 4);
  }
  ~SlowServer() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
  // Takes the connection, reads the request head and sends the answer's head.
  bool AcceptAndAnswer(int size) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    conn_ = accept(listen_, nullptr, nullptr);
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd q{conn_, POLLIN, 0};
      if (poll(&q, 1, 10000) != 1) return false;
      ssize_t n = recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    return Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  }
  bool Send(const std::string& bytes) {
    return ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int listen_ = -1, conn_ = -1, port_ = 0;
};

// A fast download beside a slow one: both finish, and each piece of the slow
// one reaches its observer no later than the pass after the one in which it
// was sent, however much the fast one has to read.
TEST_F(HttpClientTest, SlowDownloadKeepsPaceBesideAFastOne) {
  const std::string big = HttpPeer::Pattern(2u << 20, 21);
  Answer a;
  a.body = big;
  peer.Set("/big", a);
  struct PassRecorder : CVHttpEventObserver {
    int Update(CVHttpClient*, int id, void*, int len, void*) override {
      std::lock_guard<std::mutex> g(mu);
      if (id == kHttpData) {
        bytes += len;
        passAt.push_back({bytes, CVHttpSocket::GetSocketMan(false)->GetPassCount()});
      }
      if (id == kHttpFinished) done = true;
      return 0;
    }
    std::pair<int, unsigned> PassOf(int total) {
      std::lock_guard<std::mutex> g(mu);
      for (auto& p : passAt) {
        if (p.first >= total) return p;
      }
      return {0, 0};
    }
    std::mutex mu;
    int bytes = 0;
    bool done = false;
    std::vector<std::pair<int, unsigned>> passAt;
  } slowObs;
  SlowServer slow;
  CVHttpClient* fast = Make(1);
  CVHttpClient slowClient;
  ASSERT_TRUE(slowClient.CreateSockets(1, 204800));
  slowClient.AttachHttpEventObserver(&slowObs);
  ASSERT_EQ(fast->RequestGet(peer.Url("/big").c_str(), 1, 0, true), 1);
  ASSERT_EQ(slowClient.RequestGet(slow.Url().c_str(), 2, 0, true), 1);
  const int piece = 1000, pieces = 8;
  ASSERT_TRUE(slow.AcceptAndAnswer(piece * pieces));
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  ASSERT_NE(man, nullptr);
  for (int k = 1; k <= pieces; ++k) {
    const unsigned sentDuring = man->GetPassCount();
    ASSERT_TRUE(slow.Send(std::string(static_cast<size_t>(piece), static_cast<char>('a' + k))));
    ASSERT_TRUE(testsupport::Eventually([&] { return slowObs.PassOf(k * piece).first >= k * piece; }));
    EXPECT_LE(slowObs.PassOf(k * piece).second, sentDuring + 2) << k;
  }
  ASSERT_TRUE(WaitEnd(rec)) << rec.Data().size() << " state " << fast->GetSocketRecord(0)->GetState() << " sock "
                           << fast->GetSocketRecord(0)->GetSocketState() << " passes " << man->GetPassCount();
  EXPECT_EQ(rec.Events().back(), kHttpFinished);
  EXPECT_TRUE(Md5(rec.Data()) == Md5(big));
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard<std::mutex> g(slowObs.mu);
    return slowObs.done;
  }));
}

// With the clock standing still the wait between passes never times out: a
// request queued meanwhile ends the wait itself, and every later step of its
// exchange follows the sockets' readiness, not the clock.
TEST(HttpClientWakeTest, ARequestQueuedDuringTheWaitGoesOutAtOnce) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  Answer stall;
  stall.stall = true;
  stall.body = "never sent";
  peer.Set("/stall", stall);
  Answer quick;
  quick.body = "quick";
  peer.Set("/quick", quick);
  testsupport::VirtualTime vt;
  CVHttpClient::StartNetwork();
  {
    Recorder waiting, r;
    CVHttpClient a, b;
    ASSERT_TRUE(a.CreateSockets(1, 204800));
    ASSERT_TRUE(b.CreateSockets(1, 204800));
    a.AttachHttpEventObserver(&waiting);
    b.AttachHttpEventObserver(&r);
    // The first request resolves the host; later ones find it in the cache.
    ASSERT_EQ(a.RequestGet(peer.Url("/stall").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] {
      vt.Advance(10);
      return waiting.Has(kHttpStatusLine);
    }));
    CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
    ASSERT_NE(man, nullptr);
    const unsigned before = man->GetPassCount();
    ASSERT_EQ(b.RequestGet(peer.Url("/quick").c_str(), 2, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] { return Ended(r); }));
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    EXPECT_EQ(r.Data(), "quick");
    EXPECT_LE(man->GetPassCount() - before, 10u);
    EXPECT_FALSE(Ended(waiting));
    peer.Stop();
  }
}

TEST_F(HttpClientTest, SignAndTrafficCounters) {
  Answer a;
  a.body = "signed";
  peer.Set("/s", a);
  CVHttpClient* c = Make(1);
  int before = 0;  // what earlier requests counted
  CVHttpClient::TakeTrafficCounters(&before, &before);
  const std::string sign = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(c->RequestGet(peer.Url("/s?x=1&sign=" + sign).c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(rec));
  EXPECT_EQ(CVHttpRequestBase::ToWire(c->GetUrlSign()), sign);
  int sent = 0, received = 0;
  EXPECT_EQ(CVHttpClient::TakeTrafficCounters(&sent, &received), 1);
  EXPECT_GT(sent, 0);
  EXPECT_GT(received, 6);
  EXPECT_EQ(CVHttpClient::GetTotalSent(), 0);
  EXPECT_EQ(c->GetReceivedBytes(), received);
  CVString url;
  c->GetRequestUrl(false, url);
  EXPECT_EQ(CVHttpRequestBase::ToWire(url), peer.Url("/s?x=1&sign=" + sign));
}

TEST_F(HttpClientTest, RefusalsObserversAndCancel) {
  CVHttpClient* c = Make(1);
  EXPECT_EQ(c->RequestGet("", 1, 0, true), 0);
  Recorder stopper(1), hidden;
  CVHttpClient other;
  ASSERT_TRUE(other.CreateSockets(1, 1000));
  EXPECT_EQ(other.AttachHttpEventObserver(&stopper), 1);
  EXPECT_EQ(other.AttachHttpEventObserver(&stopper), 0);
  EXPECT_EQ(other.AttachHttpEventObserver(nullptr), 0);
  EXPECT_EQ(other.AttachHttpEventObserver(&hidden), 1);
  other.CancelAndNotify();
  EXPECT_EQ(stopper.Count(kHttpCancelled), 1);
  EXPECT_TRUE(hidden.Events().empty());
  EXPECT_EQ(other.DetachHttpEventObserver(&hidden), 1);
  EXPECT_EQ(other.DetachHttpEventObserver(&hidden), 0);
  EXPECT_EQ(other.DetachHttpEventObserver(nullptr), 1);
  other.CancelAndNotify();
  EXPECT_EQ(stopper.Count(kHttpCancelled), 1);

  Answer a;
  a.stall = true;
  a.body = "never sent";
  peer.Set("/stall", a);
  ASSERT_EQ(c->RequestGet(peer.Url("/stall").c_str(), 3, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return rec.Has(kHttpStatusLine); }));
  EXPECT_TRUE(c->IsBusy());
  c->CancelRequest();
  EXPECT_FALSE(c->IsBusy());
  EXPECT_FALSE(Ended(rec));
  EXPECT_FALSE(c->CreateSockets(1, 1000));
  EXPECT_FALSE(other.CreateSockets(0, 1000));
  peer.Stop();
}

TEST_F(HttpClientTest, StoppedNetworkRefusesRequestsUntilStartedAgain) {
  CVHttpClient* c = Make(1);
  peer.Set("/s", Answer{});
  const size_t seen = peer.RequestCount();
  EXPECT_EQ(CVHttpClient::StopNetwork(), 1);
  EXPECT_EQ(c->RequestGet(peer.Url("/s").c_str(), 1, 0, true), 0);
  EXPECT_EQ(c->RequestPost(peer.Url("/s").c_str(), 2, true), 0);
  EXPECT_EQ(peer.RequestCount(), seen);
  ASSERT_EQ(CVHttpClient::StartNetwork(), 1);
  ASSERT_EQ(c->RequestGet(peer.Url("/s").c_str(), 3, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Ended(rec); }));
  EXPECT_EQ(peer.RequestCount(), seen + 1);
}

// Time-outs and retries under the virtual clock. The clients live inside the
// scope of the virtual time so that they end before the clock turns real.
TEST(HttpClientTimeTest, StalledPeerTimesOutAfterRetries) {
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  Answer a;
  a.stall = true;
  a.body = "never sent";
  peer.Set("/stall", a);
  testsupport::VirtualTime vt;
  CVHttpClient::StartNetwork();
  struct Case {
    bool detailed;
    float factor;
  } cases[] = {{false, 1.0f}, {true, 1.0f}, {false, 2.0f}};
  for (const Case& tc : cases) {
    const bool detailed = tc.detailed;
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 204800));
    c.AttachHttpEventObserver(&r);
    c.SetDetailedErrors(detailed);
    CVHttpClient::SetTimeoutScale(tc.factor);
    int64_t advanced = 0;
    ASSERT_EQ(c.RequestGet(peer.Url("/stall").c_str(), 1, 0, true), 1);
    // The clock moves only while the socket thread sleeps on it and each
    // connection has had the peer's status line, so the time-outs are
    // measured on virtual time alone, however loaded the machine.
    auto ended = [&] { return Ended(r); };
    auto ready = [&] {
      if (ended()) return true;
      plat::ClockSleepers c = plat::CountClockSleepers();
      return c.asleep == 1 && c.due == 0 && r.Count(kHttpStatusLine) >= r.Count(kHttpConnected);
    };
    while (advanced < 60000 * tc.factor && testsupport::Eventually(ready) && !ended()) {
      vt.Advance(200);
      advanced += 200;
    }
    ASSERT_TRUE(ended()) << r.Events().size() << " state " << c.GetSocketRecord(0)->GetState() << " sock "
               << c.GetSocketRecord(0)->GetSocketState() << " requests " << peer.RequestCount();
    EXPECT_EQ(r.Events().back(), detailed ? kHttpRecvTimedOut : kHttpTimedOut);
    CVBundle s = c.GetStatistics();
    EXPECT_EQ(s.GetInt("neterrorcode"), CVHttpSocket::kRecvTimeout);
    EXPECT_EQ(s.GetInt("repeatcnt"), 3);
    EXPECT_EQ(r.Count(kHttpStatusLine), 3);
    // Three receive time-outs of 10 s times the factor, each measured from
    // the last read.
    EXPECT_GE(advanced, static_cast<int64_t>(30000 * tc.factor));
    EXPECT_LE(advanced, static_cast<int64_t>(30000 * tc.factor) + 5000);
    EXPECT_FLOAT_EQ(CVHttpClient::SetTimeoutScale(1.0f), tc.factor);
  }
  peer.Stop();
}

TEST(HttpClientTimeTest, ClosedPortFailsOnceTheRetryWindowPasses) {
  std::string url = "http://127.0.0.1:" + std::to_string(HttpPeer::ClosedPort()) + "/x";

  testsupport::VirtualTime vt;
  CVHttpClient::StartNetwork();
  Recorder r;
  CVHttpClient c;
  ASSERT_TRUE(c.CreateSockets(1, 204800));
  c.AttachHttpEventObserver(&r);
  ASSERT_EQ(c.RequestGet(url.c_str(), 1, 0, true), 1);
  ASSERT_TRUE(testsupport::Eventually([&] {
    vt.Advance(50);
    return Ended(r);
  }, 30000));
  EXPECT_EQ(r.Events().back(), kHttpFailed);
  CVBundle s = c.GetStatistics();
  EXPECT_EQ(s.GetInt("neterrorcode"), CVHttpSocket::kConnectError);
  EXPECT_GT(s.GetInt("repeatcnt"), 1);
  EXPECT_FALSE(r.Has(kHttpConnected));
}

// The head refreshes the retry window each time, and the window is far
// wider than the clock ever moves here. A plain answer, and an error page
// to a range (asked again from its start, so its bytes are no progress).
TEST(HttpClientTimeTest, PeerDroppingEveryAnswerEndsAfterBoundedRetries) {
  testsupport::VirtualTime vt;
  HttpPeer peer;
  ASSERT_TRUE(peer.Start());
  CVHttpClient::StartNetwork();
  for (const int records : {1, 3}) {
    SCOPED_TRACE(records);
    Answer a;
    a.status = records == 1 ? 200 : 503;
    a.body = std::string(1000, 'd');
    a.dropAfter = 10;
    a.dropTimes = 1000000;
    const std::string target = "/drop" + std::to_string(records);
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(records, 204800));
    c.SetRetryWindow(3600000);
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] {
      vt.Advance(1);
      return Ended(r);
    }, 30000));
    EXPECT_EQ(r.Events().back(), kHttpFailed);
    EXPECT_EQ(r.Count(kHttpFailed), 1);
    if (records > 1) { EXPECT_FALSE(r.Has(kHttpData)); }  // a plain answer hands its bytes on as they come
    EXPECT_EQ(peer.RequestCount() - before, 11u);  // the first and ten retries
  }
}

}  // namespace

namespace {

int NeverResolves(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }

TEST(HttpClientTimeTest, UnresolvedHostEndsAtTheThirdResolutionTimeOut) {
  CVDNSParser::SetResolveFunction(&NeverResolves, nullptr);
  testsupport::VirtualTime vt;
  CVHttpClient::StartNetwork();
  for (bool detailed : {false, true}) {
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 204800));
    c.AttachHttpEventObserver(&r);
    c.SetDetailedErrors(detailed);
    ASSERT_EQ(c.RequestGet("http://nowhere.test/x", 1, 0, true), 1);
    ASSERT_TRUE(testsupport::Eventually([&] {
      vt.Advance(200);
      return Ended(r);
    }, 30000));
    EXPECT_EQ(r.Events().back(), detailed ? kHttpResolveTimedOut : kHttpTimedOut);
    CVBundle s = c.GetStatistics();
    EXPECT_EQ(s.GetInt("neterrorcode"), CVHttpSocket::kResolveTimeout);
    // Retried while fewer than two time-outs came before: the third fails.
    EXPECT_EQ(s.GetInt("repeatcnt"), 3);
    EXPECT_TRUE(s.GetBundle("progress")->ContainsKey("dnstouttm"));
  }
}

}  // namespace

// The body cap, set low: a body of the cap arrives whole; one byte more ends
// the transfer with 1006 before the byte is stored, nothing more delivered
// and no 1003, and the client says it ended past its cap. For every body the
// client holds whole: one with a length (in plain mode, and in range mode
// with chunks not delivered or gzip-encoded), a chunked one, one that runs
// to the close, and a gzip one counted decoded.
TEST_F(HttpClientTest, BodyOfTheCapArrivesAndOneBytePastEndsWithADataError) {
  const int cap = 50000;
  struct Case {
    const char* name;
    int records;
    bool chunked, toClose, gzip, deliverChunks;
  } cases[] = {
      {"length", 1, false, false, false, true},
      {"length in ranges held whole", 3, false, false, false, false},
      {"gzip in ranges", 3, false, false, true, true},
      {"chunked", 1, true, false, false, true},
      {"to the close", 1, false, true, false, true},
      {"gzip", 1, false, false, true, true},
  };
  int n = 0;
  for (const Case& tc : cases) {
    for (int size : {cap, cap + 1}) {
      SCOPED_TRACE(std::string(tc.name) + " " + std::to_string(size));
      const std::string body = HttpPeer::Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
      Answer a;
      a.body = body;
      a.chunked = tc.chunked;
      a.contentLength = !tc.toClose;
      a.gzip = tc.gzip;
      const std::string target = "/capped" + std::to_string(++n);
      peer.Set(target, a);
      Recorder r;
      CVHttpClient c;
      ASSERT_TRUE(c.CreateSockets(tc.records, 4000));
      c.SetMaxBodySize(cap);
      EXPECT_EQ(c.GetMaxBodySize(), cap);
      c.SetUseGzip(tc.gzip);
      c.SetDeliverChunks(tc.deliverChunks);
      c.AttachHttpEventObserver(&r);
      ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
      ASSERT_TRUE(WaitEnd(r));
      if (size == cap) {
        EXPECT_EQ(r.Events().back(), kHttpFinished);
        EXPECT_EQ(tc.gzip ? r.Final() : r.Data(), body);
        EXPECT_FALSE(c.EndedPastCap());
        continue;
      }
      EXPECT_EQ(r.Events().back(), kHttpDataError);
      EXPECT_EQ(r.Count(kHttpDataError), 1);
      EXPECT_FALSE(r.Has(kHttpNoMemory));
      EXPECT_FALSE(r.Has(kHttpFinished));
      EXPECT_TRUE(c.EndedPastCap());
      EXPECT_EQ(r.Final(), "");
      if (!tc.gzip) {
        EXPECT_LE(r.Data().size(), static_cast<size_t>(cap));
        EXPECT_EQ(r.Data(), body.substr(0, r.Data().size()));
        for (int i = 0; i < tc.records; ++i) EXPECT_LE(c.GetSocketRecord(i)->GetResponse().m_nReceived, cap);
      }
      if (tc.records > 1 && !tc.deliverChunks) {
        // Refused once the first answer tells the size: no other part asked.
        std::vector<peer_http::Request> reqs = peer.Requests();
        EXPECT_EQ(std::count_if(reqs.begin(), reqs.end(), [&](const peer_http::Request& q) { return q.path == target; }),
                  1);
      }
    }
  }
  // A small gzip body that would decode far past the cap stops at the cap.
  Answer bomb;
  bomb.body = std::string(static_cast<size_t>(cap) * 40, 'a');
  bomb.gzip = true;
  peer.Set("/bomb", bomb);
  Recorder r;
  CVHttpClient c;
  ASSERT_TRUE(c.CreateSockets(1, 4000));
  c.SetMaxBodySize(cap);
  c.SetUseGzip(true);
  c.AttachHttpEventObserver(&r);
  ASSERT_EQ(c.RequestGet(peer.Url("/bomb").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r.Events().back(), kHttpDataError);
  EXPECT_FALSE(r.Has(kHttpNoMemory));
  EXPECT_FALSE(r.Has(kHttpFinished));
  EXPECT_TRUE(c.EndedPastCap());
  EXPECT_LT(c.GetSocketRecord(0)->GetResponse().m_nReceived, cap / 10);
  // The next request starts with the question cleared, and a 1006 of
  // another kind (a redirect to an error page) does not set it.
  Answer errorPage;
  errorPage.status = 302;
  errorPage.reason = "Found";
  errorPage.headers.push_back({"Location", "http://error.example/"});
  peer.Set("/errorpage", errorPage);
  Recorder r2;
  c.AttachHttpEventObserver(&r2);
  ASSERT_EQ(c.RequestGet(peer.Url("/errorpage").c_str(), 2, 0, true), 1);
  ASSERT_TRUE(WaitEnd(r2));
  EXPECT_EQ(r2.Events().back(), kHttpDataError);
  EXPECT_FALSE(c.EndedPastCap());
  // Values below 1 leave the cap as it was; a new client starts at the default.
  c.SetMaxBodySize(0);
  EXPECT_EQ(c.GetMaxBodySize(), cap);
  EXPECT_EQ(CVHttpClient().GetMaxBodySize(), CVHttpClient::DefaultMaxBodySize());
}

// A gzip body that decodes past the decoder's own limit on a client whose
// cap is higher (one that sets none) ends as a body that does not decode:
// 1006, not past the client's cap. With the client's cap below that limit
// the same body ends past the cap.
TEST_F(HttpClientTest, GzipLimitEndsWithADataErrorThatIsNotTheCap) {
  const int limit = 100000;
  plat::settings::Set("mapkit.gzip_max_decoded", limit);
  const std::string content = HttpPeer::Pattern(static_cast<size_t>(limit) + 1, 21);
  Answer a;
  a.body = content;
  a.gzip = true;
  peer.Set("/inflates", a);
  struct Case {
    const char* name;
    int64_t cap;  // 0: the client's default
    bool pastCap;
  } cases[] = {{"no cap of its own", 0, false}, {"cap below the limit", limit / 2, true}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 4000));
    if (tc.cap > 0) c.SetMaxBodySize(tc.cap);
    ASSERT_GT(c.GetMaxBodySize(), tc.pastCap ? 0 : limit);
    c.SetUseGzip(true);
    c.AttachHttpEventObserver(&r);
    ASSERT_EQ(c.RequestGet(peer.Url("/inflates").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    EXPECT_EQ(r.Events().back(), kHttpDataError);
    EXPECT_EQ(r.Count(kHttpDataError), 1);
    EXPECT_FALSE(r.Has(kHttpNoMemory));
    EXPECT_FALSE(r.Has(kHttpFinished));
    EXPECT_EQ(c.EndedPastCap(), tc.pastCap);
  }
  // One byte less decodes whole.
  a.body = content.substr(0, static_cast<size_t>(limit));
  peer.Set("/inflates", a);
  Recorder r;
  CVHttpClient c;
  ASSERT_TRUE(c.CreateSockets(1, 4000));
  c.SetUseGzip(true);
  c.AttachHttpEventObserver(&r);
  ASSERT_EQ(c.RequestGet(peer.Url("/inflates").c_str(), 1, 0, true), 1);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r.Events().back(), kHttpFinished);
  EXPECT_TRUE(r.Final() == a.body);
  plat::settings::Set("mapkit.gzip_max_decoded", nullptr);
}

// A range download whose parts are handed on as they come holds only its
// window: with the cap set low through the setting, a resource four times
// the cap arrives whole and in order. The same download held whole (chunks
// not delivered, or gzip-encoded) is refused with 1006 once the first answer
// gives its size, before any other part is asked.
TEST_F(HttpClientTest, StreamedRangeDownloadPastTheCapIsCappedByItsWindow) {
  const int cap = 200000;
  const int block = 2048;
  plat::settings::Set("mapkit.http_max_body", cap);
  const std::string content = HttpPeer::Pattern(4 * cap + 123, 22);
  Answer a;
  a.body = content;
  peer.Set("/package", a);
  Answer packed;
  packed.body = content;
  packed.gzip = true;
  peer.Set("/packed", packed);
  struct Case {
    const char* name;
    const char* target;
    bool deliverChunks;
    bool read;
  } cases[] = {
      {"parts handed on", "/package", true, true},
      {"chunks not delivered", "/package", false, false},
      {"gzip-encoded", "/packed", true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder r;
    CVHttpClient c;
    EXPECT_EQ(c.GetMaxBodySize(), cap);
    ASSERT_TRUE(c.CreateSockets(3, block));
    c.SetDeliverChunks(tc.deliverChunks);
    c.SetUseGzip(std::string(tc.target) == "/packed");
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url(tc.target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    if (tc.read) {
      EXPECT_EQ(r.Events().back(), kHttpFinished);
      EXPECT_EQ(r.Data().size(), content.size());
      EXPECT_EQ(Md5(r.Data()), Md5(content));
      EXPECT_FALSE(c.EndedPastCap());
      EXPECT_EQ(c.GetTotalSize(), static_cast<int>(content.size()));
      EXPECT_EQ(peer.RequestCount() - before, (content.size() + block - 1) / block);
    } else {
      EXPECT_EQ(r.Events().back(), kHttpDataError);
      EXPECT_EQ(r.Count(kHttpDataError), 1);
      EXPECT_FALSE(r.Has(kHttpFinished));
      EXPECT_TRUE(c.EndedPastCap());
      EXPECT_EQ(r.Data(), "");
      EXPECT_EQ(peer.RequestCount() - before, 1u);
    }
  }
  plat::settings::Set("mapkit.http_max_body", nullptr);
}

// A streamed download many times a low cap whose front part pauses: the
// other records take the parts that fit the window (from the first byte not
// yet handed on, the cap) and then wait, however fast they are; once the
// front part goes on, the rest follows and the whole resource arrives
// byte-exact. The same every round, wherever the front part pauses, with the
// cap a whole number of blocks or not (parts then end behind the front one
// and wait there for it), set through the setting or on the client.
TEST_F(HttpClientTest, SlowFrontPartHoldsTheWindowAndTheDownloadReadsWhole) {
  testsupport::VirtualTime vt;
  const int block = 32768;
  Answer a;
  a.body = HttpPeer::Pattern(20 * block + 123, 41);
  const std::string& content = a.body;
  peer.Set("/slow", a);
  const struct {
    int records;
    int cap;
    int64_t pauseAfter;
    bool bySetting;
  } rounds[] = {{3, 4 * block, 1, true},          {3, 4 * block, 100, false},     {3, 4 * block, 20000, true},
                {3, 4 * block, block - 1, false}, {2, 3 * block / 2, 100, true},  {2, 3 * block / 2, 20000, false},
                {2, 3 * block / 2, block - 1, true}, {3, 3 * block / 2, 30000, false}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(testing::Message() << round.records << " records, cap " << round.cap << ", pause after "
                                    << round.pauseAfter);
    peer.SetHook([pause = round.pauseAfter](const peer_http::Request& req, Answer& ans) {
      if (req.path != "/slow" || req.rangeFirst != 0) return;
      ans.pauseAfter = pause;
      ans.pauseMs = 1000;
    });
    if (round.bySetting) plat::settings::Set("mapkit.http_max_body", round.cap);
    Recorder r;
    CVHttpClient c;
    if (!round.bySetting) c.SetMaxBodySize(round.cap);
    EXPECT_EQ(c.GetMaxBodySize(), round.cap);
    ASSERT_TRUE(c.CreateSockets(round.records, block));
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url("/slow").c_str(), 1, 0, true), 1);
    // While the front part pauses: its first bytes handed on, and the parts
    // ending within the cap of the next byte asked and done.
    size_t windowParts = 1;
    while (static_cast<int64_t>(windowParts + 1) * block <= round.cap + round.pauseAfter) ++windowParts;
    ASSERT_TRUE(testsupport::Eventually([&] {
      if (r.Data().size() != static_cast<size_t>(round.pauseAfter) || peer.RequestCount() - before < windowParts)
        return false;
      for (int i = 1; i < round.records; ++i) {
        if (c.GetSocketRecord(i)->IsBusy()) return false;
      }
      return true;
    }, 20000));
    EXPECT_EQ(peer.RequestCount() - before, windowParts);
    EXPECT_FALSE(Ended(r));
    vt.Advance(1000);
    ASSERT_TRUE(WaitEnd(r));
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    EXPECT_FALSE(r.Has(kHttpDataError));
    EXPECT_FALSE(c.EndedPastCap());
    EXPECT_TRUE(r.Data() == content);
    EXPECT_EQ(peer.RequestCount() - before, (content.size() + block - 1) / block);
    plat::settings::Set("mapkit.http_max_body", nullptr);
  }
  for (const peer_http::Request& req : peer.Requests()) EXPECT_LE(req.rangeLast - req.rangeFirst + 1, block);
  peer.SetHook(nullptr);
}

// A streamed download is refused only when one part alone passes the cap:
// blocks longer than the cap end it with 1006 once the first answer comes,
// before any other part is asked; a resumed download whose one part left
// fits the cap is read.
TEST_F(HttpClientTest, APartLongerThanTheCapIsRefusedAtTheFirstAnswer) {
  const int cap = 50000;
  const int block = 65536;
  const std::string content = HttpPeer::Pattern(200000, 43);
  Answer a;
  a.body = content;
  peer.Set("/long-parts", a);
  const struct {
    const char* name;
    int from;  // the caller's "Range" start, -1 for none
    bool read;
  } cases[] = {{"from the first byte", -1, false}, {"resumed with a part of 40000 left", 160000, true},
               {"resumed with a whole block left", 100000, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Recorder r;
    CVHttpClient c;
    c.SetMaxBodySize(cap);
    ASSERT_TRUE(c.CreateSockets(3, block));
    if (tc.from >= 0) c.AddHeader("Range", ("bytes=" + std::to_string(tc.from) + "-").c_str());
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url("/long-parts").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    if (tc.read) {
      EXPECT_EQ(r.Events().back(), kHttpFinished);
      EXPECT_TRUE(r.Data() == content.substr(static_cast<size_t>(tc.from)));
    } else {
      EXPECT_EQ(r.Events().back(), kHttpDataError);
      EXPECT_EQ(r.Count(kHttpDataError), 1);
      EXPECT_TRUE(c.EndedPastCap());
      EXPECT_EQ(r.Data(), "");
      EXPECT_EQ(peer.RequestCount() - before, 1u);
    }
  }
}

// A range answer whose "Content-Range" total the 32-bit sizes cannot name
// (2^31 and past, read modulo 2^32 by the parser), or that names none, ends
// the request with 1006 before any other part is asked, never with 1003;
// a later part whose total only wraps to the first one's is a part that
// differs (1006, 1009). A total of 2^31 - 1 is read.
TEST_F(HttpClientTest, RangeTotalsTheSizesCannotNameEndAsDataErrors) {
  struct Served {
    std::string total;       // the first answer's total text
    std::string laterTotal;  // the later parts'; empty: the same
    int64_t size;            // the bytes there are to cut parts from
  };
  auto served = std::make_shared<Served>();
  std::mutex mu;
  auto byteAt = [](int64_t offset) { return static_cast<char>((offset * 131 + 7) & 0xff); };
  peer.SetHook([served, &mu, byteAt](const peer_http::Request& req, Answer& ans) {
    if (req.path != "/totals" || req.rangeFirst < 0) return;
    std::lock_guard<std::mutex> g(mu);
    const int64_t first = req.rangeFirst;
    const int64_t last = std::min(req.rangeLast, served->size - 1);
    ans.ranges = false;
    ans.status = 206;
    ans.reason = "Partial Content";
    ans.body.clear();
    for (int64_t o = first; o <= last; ++o) ans.body += byteAt(o);
    const std::string& total = first > 0 && !served->laterTotal.empty() ? served->laterTotal : served->total;
    ans.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total});
  });
  Answer a;
  a.body = "x";
  peer.Set("/totals", a);
  const int64_t kLargest = 0x7fffffff;
  const struct {
    const char* name;
    std::string total;
    std::string laterTotal;
    int64_t from;  // the caller's "Range" start, -1 for none
    int64_t size;
    std::vector<int> ending;  // the events after the last 1002
  } cases[] = {
      {"2^31", "2147483648", "", -1, 1000000, {kHttpDataError}},
      {"2^31 + 1", "2147483649", "", -1, 1000000, {kHttpDataError}},
      {"3,000,000,000", "3000000000", "", -1, 1000000, {kHttpDataError}},
      {"2^32 + 1000, read as 1000", "4294968296", "", -1, 1000000, {kHttpDataError}},
      {"none named", "*", "", -1, 1000000, {kHttpDataError}},
      {"nothing after the slash", "", "", -1, 1000000, {kHttpDataError}},
      {"2^31, resumed near 2^31 - 1", "2147483648", "", kLargest - 100, kLargest + 1, {kHttpDataError}},
      {"a later part's total wraps to the first's", "1000000", "4295967296", -1, 1000000,
       {kHttpDataError, kHttpPartsDiffer}},
      {"2^31 - 1, resumed 10,000 before its end", "2147483647", "", kLargest - 10000, kLargest, {kHttpFinished}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    {
      std::lock_guard<std::mutex> g(mu);
      *served = Served{tc.total, tc.laterTotal, tc.size};
    }
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, 4096));
    if (tc.from >= 0) c.AddHeader("Range", ("bytes=" + std::to_string(tc.from) + "-").c_str());
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url("/totals").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    std::vector<int> ending;
    for (int id : r.Events()) {
      if (id == kHttpData) ending.clear();
      if (id != kHttpData && id != kHttpConnected && id != kHttpStatusLine && id != kHttpNetworkUp) ending.push_back(id);
    }
    EXPECT_EQ(ending, tc.ending);
    EXPECT_FALSE(c.EndedPastCap());
    if (tc.ending.back() == kHttpFinished) {
      std::string expected;
      for (int64_t o = tc.from; o < tc.size; ++o) expected += byteAt(o);
      EXPECT_TRUE(r.Data() == expected);
    } else if (tc.laterTotal.empty()) {
      EXPECT_EQ(r.Data().size(), 0u);
      EXPECT_EQ(peer.RequestCount() - before, 1u);
    }
  }
  peer.SetHook(nullptr);
}

// Ranges at the top of what the 32-bit sizes name: a resource of INT_MAX
// bytes fetched from near its end, by a caller's "Range" (a resumed
// package). The first block would run past INT_MAX and asks up to it; the
// parts that follow end on the last byte; the bytes arrive in order.
TEST_F(HttpClientTest, RangesNearTheLargestSizeArriveWhole) {
  const int64_t total = 0x7fffffff;
  auto byteAt = [](int64_t offset) { return static_cast<char>((offset * 131 + 7) & 0xff); };
  peer.SetHook([total, byteAt](const peer_http::Request& req, Answer& ans) {
    if (req.path != "/huge" || req.rangeFirst < 0) return;
    const int64_t first = req.rangeFirst;
    const int64_t last = std::min(req.rangeLast < 0 ? total - 1 : req.rangeLast, total - 1);
    ans.ranges = false;
    ans.status = 206;
    ans.reason = "Partial Content";
    ans.body.clear();
    for (int64_t o = first; o <= last; ++o) ans.body += byteAt(o);
    ans.headers.push_back(
        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total)});
  });
  Answer a;
  a.body = "x";
  peer.Set("/huge", a);
  for (int64_t back : {100, 10000}) {
    SCOPED_TRACE(back);
    const int64_t from = total - back;
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(3, 4096));
    c.AddHeader("Range", ("bytes=" + std::to_string(from) + "-").c_str());
    c.AttachHttpEventObserver(&r);
    const size_t before = peer.RequestCount();
    ASSERT_EQ(c.RequestGet(peer.Url("/huge").c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    EXPECT_EQ(r.Events().back(), kHttpFinished);
    std::string expected;
    for (int64_t o = from; o < total; ++o) expected += byteAt(o);
    EXPECT_TRUE(r.Data() == expected);
    EXPECT_EQ(c.GetTotalSize(), total);
    std::vector<peer_http::Request> reqs = peer.Requests();
    ASSERT_GT(reqs.size(), before);
    EXPECT_EQ(reqs[before].rangeFirst, from);
    EXPECT_EQ(reqs[before].rangeLast, std::min<int64_t>(from + 4095, total));
    for (size_t i = before; i < reqs.size(); ++i) {
      EXPECT_GE(reqs[i].rangeFirst, from);
      EXPECT_GE(reqs[i].rangeLast, reqs[i].rangeFirst);
      EXPECT_LE(reqs[i].rangeLast, total);
    }
    EXPECT_EQ(reqs.size() - before, static_cast<size_t>((back + 4095) / 4096));
  }
  peer.SetHook(nullptr);
}

// An offline package one byte past the default cap (1 GiB + 1, a size the
// 32-bit counts name) is fetched in parts handed on as they come: parts
// past the first are asked and arrive in order, nothing ends the transfer
// (the test takes the first hundred blocks, then cancels).
TEST_F(HttpClientTest, APackageOneBytePastTheDefaultCapIsFetchedInParts) {
  const int64_t total = (int64_t{1} << 30) + 1;
  ASSERT_EQ(CVHttpClient::DefaultMaxBodySize(), int64_t{1} << 30);
  auto byteAt = [](int64_t offset) { return static_cast<char>((offset * 131 + 7) & 0xff); };
  peer.SetHook([total, byteAt](const peer_http::Request& req, Answer& ans) {
    if (req.path != "/gib" || req.rangeFirst < 0) return;
    const int64_t first = req.rangeFirst;
    const int64_t last = std::min(req.rangeLast, total - 1);
    ans.ranges = false;
    ans.status = 206;
    ans.reason = "Partial Content";
    ans.body.clear();
    for (int64_t o = first; o <= last; ++o) ans.body += byteAt(o);
    ans.headers.push_back(
        {"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total)});
  });
  Answer a;
  a.body = "x";
  peer.Set("/gib", a);
  CVHttpClient* c = Make(3, 4096);
  ASSERT_EQ(c->RequestGet(peer.Url("/gib").c_str(), 1, 0, true), 1);
  const size_t want = 100 * 4096;
  ASSERT_TRUE(testsupport::Eventually([&] { return rec.Data().size() >= want || Ended(rec); }, 20000));
  c->CancelRequest();
  EXPECT_FALSE(Ended(rec));
  EXPECT_EQ(c->GetTotalSize(), total);
  const std::string data = rec.Data();
  ASSERT_GE(data.size(), want);
  std::string expected;
  for (size_t o = 0; o < data.size(); ++o) expected += byteAt(static_cast<int64_t>(o));
  EXPECT_TRUE(data == expected);
  peer.SetHook(nullptr);
}

// A head of the cap from the peer is read; one byte longer ends the request
// as an answer that does not parse (1006), nothing delivered.
TEST_F(HttpClientTest, HeadOfTheCapIsReadAndOneBytePastIsRefused) {
  const size_t cap = CVHttpResponse::kMaxHeadBytes;
  // What the peer writes around the padding for a two-byte body on a
  // connection it closes.
  const size_t rest = std::string("HTTP/1.1 200 OK\r\n").size() + std::string("X-Pad: \r\n").size() +
                      std::string("Content-Length: 2\r\n").size() + std::string("Connection: close\r\n\r\n").size();
  for (size_t size : {cap, cap + 1}) {
    SCOPED_TRACE(size);
    Answer a;
    a.body = "ok";
    a.headers.push_back({"X-Pad", std::string(size - rest, 'p')});
    const std::string target = "/head" + std::to_string(size);
    peer.Set(target, a);
    Recorder r;
    CVHttpClient c;
    ASSERT_TRUE(c.CreateSockets(1, 4000));
    c.AttachHttpEventObserver(&r);
    ASSERT_EQ(c.RequestGet(peer.Url(target).c_str(), 1, 0, true), 1);
    ASSERT_TRUE(WaitEnd(r));
    if (size == cap) {
      EXPECT_EQ(r.Events().back(), kHttpFinished);
      EXPECT_EQ(r.Data(), "ok");
      CVString name("X-Pad"), value;
      ASSERT_TRUE(c.GetResponseHeader(name, value));
      EXPECT_EQ(value.GetLength(), static_cast<int>(size - rest));
    } else {
      EXPECT_EQ(r.Events().back(), kHttpDataError);
      EXPECT_FALSE(r.Has(kHttpFinished));
      EXPECT_EQ(r.Data(), "");
    }
  }
}
