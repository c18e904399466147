// What a crafted answer can cost the HTTP layer: a response head at its cap
// whose names all share one string hash, beside one of distinct names; the
// peak memory of a body at the client's cap, plain and as a small gzip body
// that decodes far past it; and of a range download four times the cap whose
// parts are handed on as they come (held only in its window).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/peak_memory.h"
#include "bench/support/timed.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/http/VHttpResponse.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

// Names of 2 * bits units: "a~" and "b]" hash alike under h * 33 + unit, so
// every name of one hash; or the same count of names whose hashes differ.
std::pair<std::string, int> Head(size_t size, bool oneHash) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string end = "Content-Length: 0\r\n\r\n";
  const int bits = 14;
  int names = 0;
  for (int i = 0;; ++i) {
    std::string name;
    for (int b = 0; b < bits; ++b) {
      const bool one = (i >> b) & 1;
      name += oneHash ? (one ? "b]" : "a~") : (one ? "b~" : "a~");
    }
    const std::string line = name + ": 1\r\n";
    if (head.size() + line.size() + end.size() > size) break;
    head += line;
    ++names;
  }
  return {head + end, names + 1};
}

void BM_ResponseHeadNames(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0)) * 1024;
  const bool oneHash = state.range(1) != 0;
  const auto [head, names] = Head(size, oneHash);
  CVHttpResponse r;
  for (auto _ : state) {
    r.Reset();
    const int res = HJ_TIMED(r.Feed(head.data(), static_cast<int>(head.size())));
    if (res != 0 || !r.IsComplete() || r.GetHeaders().GetCount() != names) {
      state.SkipWithError("the head was not read whole");
      return;
    }
  }
  state.counters["names"] = names;
  state.counters["head_bytes"] = static_cast<double>(head.size());
  state.SetLabel(oneHash ? "names of one hash" : "distinct hashes");
}
BENCHMARK(BM_ResponseHeadNames)
    ->ArgsProduct({{64, 256}, {0, 1}})
    ->ArgNames({"kb", "one_hash"})
    ->Unit(benchmark::kMillisecond);

constexpr int64_t kCap = 16ll << 20;
constexpr int kTimeoutSeconds = 60;

class Ending : public CVHttpEventObserver {
 public:
  int Update(CVHttpClient*, int eventId, void*, int len, void*) override {
    std::lock_guard<std::mutex> g(mu_);
    if (eventId == kHttpData) bytes_ += len;
    if (eventId != kHttpData && eventId != kHttpConnected && eventId != kHttpStatusLine && eventId != kHttpNetworkUp) {
      last_ = eventId;
      cv_.notify_all();
    }
    return 0;
  }
  int Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::seconds(kTimeoutSeconds), [this] { return last_ != 0; });
    return last_;
  }
  int64_t Bytes() {
    std::lock_guard<std::mutex> g(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int last_ = 0;
  int64_t bytes_ = 0;
};

enum class Shape { kPlainAtCap, kGzipBomb, kStreamedRange };

// One request in a fresh process (freed heap of an earlier run would hide
// the growth): the peer with its answer, then the client set as the search
// control sets its own (the cap, gzip asked, chunks delivered as they come,
// one record), or for the range download as the offline packages' client
// (three records, blocks of 204800, the cap). The growth in bytes, or -1
// when the request did not end as it should. The loopback peer runs in that
// process: the copies it makes to send the plain body (about two of its 16
// MB) are counted too.
int64_t PeakOfOneRequest(Shape shape) {
  const bool bomb = shape == Shape::kGzipBomb;
  const bool ranges = shape == Shape::kStreamedRange;
  const int64_t size = ranges ? 4 * kCap : kCap;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(fds[0]);
    int64_t result = -1;
    // A socket manager made before the fork has no thread here.
    if (CVHttpSocket::GetSocketMan(false) == nullptr) {
      peer_http::HttpPeer peer;
      peer.Start();
      peer_http::Answer a;
      if (bomb) {
        // 256 MB of one byte: about 256 KB on the wire, compressed here so
        // that the peer's own work stays out of the peak.
        a.body = peer_http::HttpPeer::Gzip(std::string(size_t{256} << 20, 'a'));
        a.headers.push_back({"Content-Encoding", "gzip"});
      } else {
        a.body = peer_http::HttpPeer::Pattern(static_cast<size_t>(size), 5);
      }
      peer.Set("/answer", a);
      CVHttpClient::StartNetwork();
      Ending sink;
      CVHttpClient c;
      c.CreateSockets(ranges ? 3 : 1, 204800);
      c.SetMaxBodySize(kCap);
      c.SetUseGzip(!ranges);
      c.AttachHttpEventObserver(&sink);
      bench_memory::PeakMemory peak;
      if (peak.Reset()) {
        HJ_TIMED(c.RequestGet(CVString(peer.Url("/answer").c_str()), 1, 0, true));
        const int last = sink.Wait();
        const int64_t grew = peak.GrowthBytes();
        const bool expected = bomb ? last == kHttpDataError && c.EndedPastCap()
                                   : last == kHttpFinished && sink.Bytes() == size;
        if (expected) result = grew;
      }
      if (write(fds[1], &result, sizeof result) != sizeof result) result = -1;
    }
    _exit(0);
  }
  close(fds[1]);
  int64_t result = -1;
  if (read(fds[0], &result, sizeof result) != sizeof result) result = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

void BM_BodyAtItsCapPeak(benchmark::State& state) {
  const bool bomb = state.range(0) != 0;
  int64_t worst = 0;
  for (auto _ : state) {
    const int64_t grew = PeakOfOneRequest(bomb ? Shape::kGzipBomb : Shape::kPlainAtCap);
    if (grew < 0) {
      state.SkipWithError("the request did not end as it should");
      return;
    }
    if (grew > worst) worst = grew;
  }
  state.counters["peak_growth_mb"] = static_cast<double>(worst) / (1 << 20);
  state.SetLabel(bomb ? "gzip, 256 MB decoded" : "16 MB plain");
}
BENCHMARK(BM_BodyAtItsCapPeak)->Arg(0)->Arg(1)->ArgName("gzip_bomb")->Iterations(2)->Unit(benchmark::kMillisecond);

// A 64 MB range download whose parts are handed on as they come, on a client
// capped at 16 MB: read whole, holding only its window.
void BM_StreamedRangePastTheCapPeak(benchmark::State& state) {
  int64_t worst = 0;
  for (auto _ : state) {
    const int64_t grew = PeakOfOneRequest(Shape::kStreamedRange);
    if (grew < 0) {
      state.SkipWithError("the download was not read whole");
      return;
    }
    if (grew > worst) worst = grew;
  }
  state.counters["peak_growth_mb"] = static_cast<double>(worst) / (1 << 20);
  state.SetLabel("64 MB in ranges, 16 MB cap");
}
BENCHMARK(BM_StreamedRangePastTheCapPeak)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
