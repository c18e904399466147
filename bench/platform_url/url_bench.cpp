// 64 MiB from the loopback peer: through a plat::url::Connection (events on
// a serial queue) beside a bare libcurl transfer of the same resource, in
// one run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench/support/timed.h"
#include "platform/url/url.h"
#include "testing/peers/http/http_peer.h"

namespace {

// Fetches the same body from one shared peer in both benchmarks and counts the bytes that arrive.
// On the Connection side, events on the serial queue add to a Sink's count and then set its end
// flags, while the benchmark thread blocks in Wait. The curl side blocks in the transfer itself
// and counts in a write callback. Each compares its total with iterations times kSize.
constexpr size_t kSize = 64u * 1024 * 1024;

// The first call starts the peer and sets its answer before returning; later calls reuse it. It is
// never deleted, so no destructor runs at exit.
peer_http::HttpPeer& Peer() {
  static peer_http::HttpPeer* peer = [] {
    auto* p = new peer_http::HttpPeer();
    p->Start();
    peer_http::Answer a;
    a.body = peer_http::HttpPeer::Pattern(kSize, 12);
    p->Set("/64mb", a);
    return p;
  }();
  return *peer;
}

class Sink : public plat::url::ConnectionDelegate {
 public:
  void DidReceiveData(plat::url::Connection&, const std::string& d) override { bytes_ += d.size(); }
  void DidFinishLoading(plat::url::Connection&) override { End(true); }
  void DidFail(plat::url::Connection&, const plat::url::Error&) override { End(false); }
  // 0 unless the transfer finished within two minutes (the connection gives
  // up on its own after 60 s).
  size_t Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate also covers a transfer that ended before Wait was called, whose notification
    // nobody heard.
    if (!cv_.wait_for(l, std::chrono::minutes(2), [this] { return done_; })) return 0;
    // Reading bytes_ here is ordered after the queue's writes, because End took the same mutex
    // after the last of them. On a timeout it is not read.
    return ok_ ? bytes_ : 0;
  }

 private:
  void End(bool ok) {
    std::lock_guard<std::mutex> g(mu_);
    ok_ = ok;
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  size_t bytes_ = 0;  // delegate queue only
  bool done_ = false, ok_ = false;
};

void BM_Connection(benchmark::State& state) {
  auto& peer = Peer();
  auto queue = plat::dispatch::CreateSerial("bench-url");
  size_t transferred = 0;
  for (auto _ : state) {
    // A new Sink for each transfer, since its count and flags are never reset.
    auto sink = std::make_shared<Sink>();
    HJ_TIMED(plat::url::Connection::Create({.url = peer.Url("/64mb"), .timeout_seconds = 60}, sink, queue));
    const size_t got = sink->Wait();
    if (got != kSize) {
      state.SkipWithError("transfer failed");
      break;
    }
    transferred += got;
  }
  if (transferred != state.iterations() * kSize) state.SkipWithError("a transfer was not whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Connection)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t Count(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  // libcurl treats any other return value than the size it passed as a write error and aborts the
  // transfer.
  return size * n;
}

void BM_BareCurl(benchmark::State& state) {
  auto& peer = Peer();
  std::string url = peer.Url("/64mb");
  size_t transferred = 0;
  for (auto _ : state) {
    CURL* c = curl_easy_init();
    size_t bytes = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Count);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);
    // An HTTP error status still gives CURLE_OK here, so the total checked below is what catches a
    // wrong-sized body.
    if (HJ_TIMED(curl_easy_perform(c)) == CURLE_OK) transferred += bytes;
    curl_easy_cleanup(c);
  }
  if (transferred != state.iterations() * kSize) state.SkipWithError("transfer failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
