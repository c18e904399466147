// What a crafted answer can cost the HTTP layer: a response head at its cap
// whose names all share one string hash, beside one of distinct names; and
// the peak memory of a body at the client's cap, plain and as a small gzip
// body that decodes far past it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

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

peer_http::HttpPeer& Peer() {
  static peer_http::HttpPeer* peer = [] {
    auto* p = new peer_http::HttpPeer();
    p->Start();
    peer_http::Answer plain;
    plain.body = peer_http::HttpPeer::Pattern(static_cast<size_t>(kCap), 5);
    p->Set("/at-cap", plain);
    // 256 MB of one byte: about 256 KB on the wire.
    peer_http::Answer bomb;
    bomb.body = std::string(size_t{256} << 20, 'a');
    bomb.gzip = true;
    p->Set("/bomb", bomb);
    return p;
  }();
  return *peer;
}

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

// Through a client set as the search control sets its own (the cap, gzip
// asked, chunks delivered as they come, one record): the peak resident
// growth of one request.
void BM_BodyAtItsCapPeak(benchmark::State& state) {
  const bool bomb = state.range(0) != 0;
  CVHttpClient::StartNetwork();
  peer_http::HttpPeer& peer = Peer();
  const CVString url(peer.Url(bomb ? "/bomb" : "/at-cap").c_str());
  int64_t worst = 0;
  for (auto _ : state) {
    Ending sink;
    CVHttpClient c;
    c.CreateSockets(1, 204800);
    c.SetMaxBodySize(kCap);
    c.SetUseGzip(true);
    c.AttachHttpEventObserver(&sink);
    bench_memory::PeakMemory peak;
    if (!peak.Reset()) {
      state.SkipWithError("the peak cannot be reset");
      return;
    }
    HJ_TIMED(c.RequestGet(url, 1, 0, true));
    const int last = sink.Wait();
    const int64_t grew = peak.GrowthBytes();
    c.CancelRequest();
    c.WaitIdle();
    const bool expected = bomb ? last == kHttpNoMemory : last == kHttpFinished && sink.Bytes() == kCap;
    if (!expected || grew < 0) {
      state.SkipWithError("the request did not end as it should");
      return;
    }
    if (grew > worst) worst = grew;
  }
  state.counters["peak_growth_mb"] = static_cast<double>(worst) / (1 << 20);
  state.SetLabel(bomb ? "gzip, 256 MB decoded" : "16 MB plain");
}
BENCHMARK(BM_BodyAtItsCapPeak)->Arg(0)->Arg(1)->ArgName("gzip_bomb")->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
