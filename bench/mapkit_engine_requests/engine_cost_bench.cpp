// The HTTP engine gathering a body of 1 and 4 MB sent in 512-byte chunks
// (the client's data events as a slow link delivers them, then its finish),
// beside a bare append of the same chunks to a std::string. Each request
// goes to a local listener that accepts and never answers, so its job stays
// open while the chunks are handed to the engine; they are handed over once
// the request reached the listener, after the client's own start of it (a
// plain answer's start drops what was gathered before it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/timed.h"
#include "mapkit/engine/services/http/HttpEngine.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"

namespace {

using namespace _zenmo_framework;
using _zenmo_vi::vi_map::CVHttpClient;

constexpr int kChunk = 512;

// Accepts connections and holds them, answering nothing, until Drop; counts
// the connections whose request began to arrive.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        timeval wait{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char first = 0;
        const bool asked = ::recv(c, &first, 1, 0) == 1;
        std::lock_guard<std::mutex> g(lock_);
        held_.push_back(c);
        if (asked) ++requests_;
      }
    }).detach();
  }
  int Port() const { return port_; }
  int Requests() const { return requests_.load(); }
  void Drop() {
    std::lock_guard<std::mutex> g(lock_);
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::vector<int> held_;
  std::atomic<int> requests_{0};
};

// The last finished body the engine reported: its length and a sum of it.
class LastBody : public Delegate {
 public:
  int OnHttpEngineEvent(int event, CHttpReqProtocol* r, unsigned int) override {
    if (event != kHttpEngineFinished) return 0;
    unsigned char* data = nullptr;
    int len = 0;
    r->GetResponseData(&data, &len);
    uint64_t sum = 0;
    for (int i = 0; i < len; i += 4096) sum += data[i];
    length.store(data ? len : 0);
    checksum.store(sum);
    return 0;
  }
  std::atomic<int> length{-1};
  std::atomic<uint64_t> checksum{0};
};

struct Setup {
  SilentListener listener;
  IVHttpEngineInterface* engine = nullptr;
  CVHttpClientPool* pool = nullptr;
  LastBody last;
  std::vector<CVHttpClient*> lent;
  Setup() {
    CVComRegistry::Init();
    CVHttpClient::StartNetwork();
    CVComRegistry::Register(kHttpEngineLibName, &CHttpEngine::CreateInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(kHttpEngineLibName, kHttpEngineInterface, &out) == VI_S_OK)
      engine = static_cast<IVHttpEngineInterface*>(out);
    CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
    out = nullptr;
    if (CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &out) == VI_S_OK)
      pool = static_cast<CVHttpClientPool*>(out);
    if (engine) engine->AddDelegate(&last);
  }
  // A started request whose client is known: every other idle client is
  // lent out while the engine takes one. Null when it cannot start.
  CVHttpClient* OpenJob(unsigned* id) {
    for (CVHttpClient* c : lent) pool->ReleaseClient(c);
    lent.clear();
    listener.Drop();
    const int size = pool->GetSize();
    for (int i = 0; i < size; ++i) lent.push_back(pool->GetClient());
    CVHttpClient* next = lent.back();
    lent.pop_back();
    pool->ReleaseClient(next);
    CHttpReqProtocol r;
    r.m_nReqType = 1;
    r.m_bSupportRange = 0;
    r.m_strUrl = ("http://127.0.0.1:" + std::to_string(listener.Port()) + "/body").c_str();
    const int asked = listener.Requests();
    if (engine->Request(r, id) != 1) return nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (listener.Requests() == asked) {
      if (std::chrono::steady_clock::now() > until) return nullptr;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return next;
  }
};

Setup& S() {
  static Setup* s = new Setup;
  return *s;
}

// The client's events for one body: its chunks, then the finish. The
// engine's answer to each is 1.
int SendBody(IVHttpEngineInterface* engine, CVHttpClient* client, unsigned id, const std::string& body) {
  _zenmo_vi::vi_map::tagHttpEventExtra extra{0, 28, id};
  auto* e = static_cast<CHttpEngine*>(engine);
  int answered = 0;
  for (size_t at = 0; at < body.size(); at += kChunk)
    answered += e->Update(client, 1002, const_cast<char*>(body.data() + at), kChunk, &extra);
  answered += e->Update(client, 1003, nullptr, 0, &extra);
  return answered;
}

std::string Body(int64_t megabytes) {
  std::string body(static_cast<size_t>(megabytes) << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + (i >> 12));
  return body;
}

uint64_t Sum(const std::string& body) {
  uint64_t sum = 0;
  for (size_t i = 0; i < body.size(); i += 4096) sum += static_cast<unsigned char>(body[i]);
  return sum;
}

void BM_HttpEngineGather(benchmark::State& state) {
  Setup& s = S();
  if (!s.engine || !s.pool || s.listener.Port() == 0) {
    state.SkipWithError("no engine, pool or listener");
    return;
  }
  const std::string body = Body(state.range(0));
  const uint64_t sum = Sum(body);
  int64_t whole = 0;
  for (auto _ : state) {
    state.PauseTiming();
    unsigned id = 0;
    CVHttpClient* client = s.OpenJob(&id);
    s.last.length.store(-1);
    state.ResumeTiming();
    if (!client) {
      state.SkipWithError("the request did not start");
      break;
    }
    const int answered = HJ_TIMED(SendBody(s.engine, client, id, body));
    benchmark::DoNotOptimize(answered);
    if (s.last.length.load() != static_cast<int>(body.size()) || s.last.checksum.load() != sum) {
      state.SkipWithError("a body was not reported whole");
      break;
    }
    ++whole;
  }
  if (whole == 0 && !state.error_occurred()) state.SkipWithError("no body was gathered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_HttpEngineGather)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The same chunks appended to a string.
void BM_BareChunkAppend(benchmark::State& state) {
  const std::string body = Body(state.range(0));
  size_t kept = 0;
  for (auto _ : state) {
    std::string gathered;
    for (size_t at = 0; at < body.size(); at += kChunk) HJ_TIMED(gathered.append(body, at, kChunk));
    benchmark::DoNotOptimize(gathered.data());
    kept = gathered == body ? kept + 1 : kept;
  }
  if (kept != static_cast<size_t>(state.iterations())) state.SkipWithError("the chunks did not make the body");
}
BENCHMARK(BM_BareChunkAppend)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
