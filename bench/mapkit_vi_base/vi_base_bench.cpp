// Lock hand-over latency of the blocking CVMutex against the polling lock it
// replaced, uncontended lock cost, and code page conversion speed.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/timed.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

using namespace _zenmo_vi;
using Clock = std::chrono::steady_clock;

namespace {

// The earlier lock: a recursive POSIX mutex whose unlimited wait tries again
// every 10 ms.
class PollingMutex {
 public:
  PollingMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mu_, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~PollingMutex() { pthread_mutex_destroy(&mu_); }
  int Lock(int = -1) {
    while (pthread_mutex_trylock(&mu_) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 1;
  }
  int Unlock() {
    pthread_mutex_unlock(&mu_);
    return 1;
  }

 private:
  pthread_mutex_t mu_;
};

void Prepare(PollingMutex&) {}
void Prepare(CVMutex& m) { m.Create(); }

// What the waiter thread shares with the benchmark, owned by both: after a
// hand-over that never came the waiter may stay blocked in Lock(-1), so it is
// left behind with this and nothing of the benchmark's frame.
template <class Mutex>
struct HandOverState {
  HandOverState() { Prepare(m); }
  Mutex m;
  // 1: go and wait, 2: acquired, 0: idle, -1: stop (or given up: the waiter
  // ends after the hand-over it is in, if that ever comes).
  std::atomic<int> phase{0};
  std::atomic<int64_t> acquiredAt{0};
  std::atomic<int64_t> handOvers{0};
};

// One iteration: the benchmark thread holds the lock while a waiter blocks in
// Lock(-1), then releases it; the time from the release to the waiter holding
// the lock is the hand-over latency.
template <class Mutex>
void BM_LockHandOver(benchmark::State& state) {
  const auto shared = std::make_shared<HandOverState<Mutex>>();
  HandOverState<Mutex>& s = *shared;
  std::thread waiter([shared] {
    HandOverState<Mutex>& w = *shared;
    for (;;) {
      int p;
      while ((p = w.phase.load()) == 0 || p == 2) std::this_thread::yield();
      if (p < 0) return;
      w.m.Lock(-1);
      w.acquiredAt = Clock::now().time_since_epoch().count();
      ++w.handOvers;
      w.m.Unlock();
      // A hand-over that came after the benchmark gave up must not
      // overwrite its stop, or this thread would spin until the process ends.
      int waiting = 1;
      if (!w.phase.compare_exchange_strong(waiting, 2)) return;
    }
  });
  bool stuck = false;
  for (auto _ : state) {
    s.m.Lock(-1);
    s.phase = 1;
    // Let the waiter get into its wait (a sleep or a block).
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto released = Clock::now();
    HJ_TIMED(s.m.Unlock());
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (s.phase.load() != 2 && Clock::now() < giveUp) std::this_thread::yield();
    if (s.phase.load() != 2) {
      // Stop now: a waiter that takes the lock later sees this and ends.
      s.phase = -1;
      state.SkipWithError("the waiter did not take the lock within 10 s");
      stuck = true;
      break;
    }
    s.phase = 0;
    // A waiter that took the lock while it was held would be stamped
    // before the release.
    const auto latency = Clock::time_point(Clock::duration(s.acquiredAt.load())) - released;
    if (latency < Clock::duration::zero()) {
      state.SkipWithError("the waiter held the lock before it was released");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
  }
  s.phase = -1;
  // A waiter still blocked is not waited for: it holds the state itself.
  if (stuck) {
    waiter.detach();
    return;
  }
  waiter.join();
  if (s.handOvers.load() != static_cast<int64_t>(state.iterations())) state.SkipWithError("a hand-over was lost");
}
BENCHMARK(BM_LockHandOver<PollingMutex>)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockHandOver<CVMutex>)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

template <class Mutex>
void BM_LockUncontended(benchmark::State& state) {
  Mutex m;
  Prepare(m);
  int64_t taken = 0, released = 0;
  for (auto _ : state) {
    taken += HJ_TIMED(m.Lock(-1)) ? 1 : 0;
    taken += HJ_TIMED(m.Lock(-1)) ? 1 : 0;
    released += HJ_TIMED(m.Unlock()) ? 1 : 0;
    released += HJ_TIMED(m.Unlock()) ? 1 : 0;
  }
  if (taken != 2 * static_cast<int64_t>(state.iterations())) state.SkipWithError("a lock was not taken");
  if (released != 2 * static_cast<int64_t>(state.iterations())) state.SkipWithError("a lock was not released");
}
BENCHMARK(BM_LockUncontended<PollingMutex>);
BENCHMARK(BM_LockUncontended<CVMutex>);

// Several threads increment one counter under the lock.
template <class Mutex>
void BM_LockContended(benchmark::State& state) {
  static Mutex* m = nullptr;
  static long counter = 0;
  if (state.thread_index() == 0) {
    m = new Mutex;
    Prepare(*m);
  }
  int64_t taken = 0;
  for (auto _ : state) {
    // The acquire is the mark: without the release the other threads would
    // block for good in Lock(-1).
    taken += HJ_TIMED(m->Lock(-1)) ? 1 : 0;
    benchmark::DoNotOptimize(++counter);
    m->Unlock();
  }
  if (taken != static_cast<int64_t>(state.iterations())) state.SkipWithError("a lock was not taken");
  if (state.thread_index() == 0) {
    delete m;
    m = nullptr;
  }
}
BENCHMARK(BM_LockContended<CVMutex>)->Threads(4)->UseRealTime();

const std::string& MixedUtf8() {
  static const std::string s = [] {
    std::string t;
    for (int i = 0; i < 64; ++i) t += "\xE5\x9C\xB0\xE5\x9B\xBE" "Map\xE4\xB8\xAD\xE6\x96\x87" "abc ";
    return t;
  }();
  return s;
}

void BM_Utf8ToUnicode(benchmark::State& state) {
  const std::string& in = MixedUtf8();
  int units = 0;
  for (auto _ : state) {
    CVString s = HJ_TIMED(CVCMMap::Utf8ToUnicode(in.data(), static_cast<int>(in.size())));
    benchmark::DoNotOptimize(s.GetString());
    units = s.GetLength();
  }
  if (units == 0) state.SkipWithError("nothing was converted");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * in.size());
}
BENCHMARK(BM_Utf8ToUnicode);

void BM_UnicodeToCodePage0(benchmark::State& state) {
  CVCMMap::InitTables();
  const std::string& in = MixedUtf8();
  CVString s = CVCMMap::Utf8ToUnicode(in.data(), static_cast<int>(in.size()));
  std::string out(static_cast<size_t>(s.GetLength()) * 2, '\0');
  int n = 0;
  for (auto _ : state) {
    n = HJ_TIMED(CVCMMap::WideCharToMultiByte(VCP_ACP, s.GetString(), s.GetLength(), out.data(),
                                              static_cast<int>(out.size())));
    benchmark::DoNotOptimize(n);
  }
  if (n < s.GetLength()) state.SkipWithError("the text was not converted whole");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s.GetLength());
  CVCMMap::ReleaseTables();
}
BENCHMARK(BM_UnicodeToCodePage0);

void BM_CodePage0ToUnicode(benchmark::State& state) {
  CVCMMap::InitTables();
  std::string mb;
  for (int i = 0; i < 64; ++i) mb += "\xB5\xD8\xCD\xBC" "Map\xD6\xD0\xCE\xC4" "abc ";
  int units = 0;
  for (auto _ : state) {
    CVString s = HJ_TIMED(CVString(mb.c_str()));
    benchmark::DoNotOptimize(s.GetString());
    units = s.GetLength();
  }
  if (units == 0 || units >= static_cast<int>(mb.size())) state.SkipWithError("the text was not converted");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mb.size());
  CVCMMap::ReleaseTables();
}
BENCHMARK(BM_CodePage0ToUnicode);

// A body of 1 or 4 MB arriving in 512-byte chunks, its check code digest
// read after each chunk as a traffic answer's is: carried over, each byte is
// hashed once.
void BM_ChunkedBodyDigest(benchmark::State& state) {
  std::string body(static_cast<size_t>(state.range(0)) << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 2654435761u >> 13);
  char whole[33] = {};
  MD5().GetMD5Hex(whole, reinterpret_cast<const unsigned char*>(body.data()), static_cast<unsigned>(body.size()));
  constexpr size_t kChunk = 512;
  int right = 0;
  for (auto _ : state) {
    MD5Stream stream;
    char hex[33] = {};
    for (size_t at = 0; at < body.size(); at += kChunk) {
      const size_t n = std::min(kChunk, body.size() - at);
      HJ_TIMED(stream.Update(reinterpret_cast<const unsigned char*>(body.data() + at), static_cast<unsigned>(n)));
      stream.Hex(hex);
    }
    benchmark::DoNotOptimize(static_cast<const char*>(hex));
    if (std::string(hex) == whole) ++right;
  }
  if (right != static_cast<int>(state.iterations())) state.SkipWithError("the last digest is not the body's");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ChunkedBodyDigest)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
