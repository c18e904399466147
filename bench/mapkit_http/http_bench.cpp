// Downloading 50 MB from the loopback peer: the kit's client in plain mode
// (one record) and in range mode (three records, 204800-byte blocks), beside
// libcurl on the same resource, in one run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bench/support/timed.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_vi;
using namespace _zenmo_vi::vi_map;

namespace {

constexpr size_t kSize = 50u * 1024 * 1024;
// 50 MB on loopback take about a second; the guard keeps a download that
// never ends within the removal check's limit.
constexpr int kTimeoutSeconds = 60;

peer_http::HttpPeer& Peer() {
  static peer_http::HttpPeer* peer = [] {
    auto* p = new peer_http::HttpPeer();
    p->Start();
    peer_http::Answer a;
    a.body = peer_http::HttpPeer::Pattern(kSize, 11);
    p->Set("/50mb", a);
    return p;
  }();
  return *peer;
}

class Sink : public CVHttpEventObserver {
 public:
  int Update(CVHttpClient*, int eventId, void*, int len, void*) override {
    std::lock_guard<std::mutex> g(mu_);
    if (eventId == kHttpData) bytes_ += static_cast<size_t>(len);
    if (eventId != kHttpData && eventId != kHttpConnected && eventId != kHttpStatusLine && eventId != kHttpNetworkUp) {
      done_ = true;
      last_ = eventId;
      cv_.notify_all();
    }
    return 0;
  }
  // 0 unless the download finished within the time-out; *ended false when
  // it did not end at all.
  size_t Wait(bool* ended) {
    std::unique_lock<std::mutex> l(mu_);
    *ended = cv_.wait_for(l, std::chrono::seconds(kTimeoutSeconds), [this] { return done_; });
    if (!*ended) return 0;
    return last_ == kHttpFinished ? bytes_ : 0;
  }
  std::string Ending() {
    std::lock_guard<std::mutex> g(mu_);
    return "incomplete download: event " + std::to_string(last_) + " after " + std::to_string(bytes_) + " bytes";
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu_);
    bytes_ = 0;
    done_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t bytes_ = 0;
  bool done_ = false;
  int last_ = 0;
};

void BM_VHttpClient(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  CVHttpClient::StartNetwork();
  // On the heap: a download that does not end is cancelled and left with
  // its client and sink, so that a late event finds them alive.
  auto* client = new CVHttpClient;
  client->CreateSockets(records, 204800);
  auto* sink = new Sink;
  client->AttachHttpEventObserver(sink);
  std::string url = Peer().Url("/50mb");
  unsigned id = 0;
  CVSocketMan* man = CVHttpSocket::GetSocketMan(false);
  const unsigned passesBefore = man != nullptr ? man->GetPassCount() : 0;
  size_t downloaded = 0;
  for (auto _ : state) {
    sink->Reset();
    HJ_TIMED(client->RequestGet(url.c_str(), ++id, 0, true));
    bool ended = false;
    size_t got = sink->Wait(&ended);
    if (!ended) {
      client->CancelRequest();
      state.SkipWithError(("no end of the download within " + std::to_string(kTimeoutSeconds) + " s").c_str());
      return;
    }
    if (got != kSize) {
      std::string why =
          sink->Ending() + ", record state " + std::to_string(client->GetStatistics().GetInt("neterrorcode"));
      state.SkipWithError(why.c_str());
      break;
    }
    downloaded += got;
  }
  client->DetachHttpEventObserver(sink);
  delete client;
  delete sink;
  if (downloaded != state.iterations() * kSize) state.SkipWithError("a download was not whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  // Passes of the socket thread per iteration.
  if (man != nullptr) state.counters["passes"] = static_cast<double>(man->GetPassCount() - passesBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VHttpClient)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t CurlWrite(char*, size_t size, size_t n, void* user) {
  *static_cast<size_t*>(user) += size * n;
  return size * n;
}

void BM_Curl(benchmark::State& state) {
  std::string url = Peer().Url("/50mb");
  CURL* curl = curl_easy_init();
  size_t downloaded = 0;
  for (auto _ : state) {
    size_t got = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kTimeoutSeconds));
    if (HJ_TIMED(curl_easy_perform(curl)) == CURLE_OK) downloaded += got;
  }
  if (downloaded != state.iterations() * kSize) state.SkipWithError("curl failed");
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Curl)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
