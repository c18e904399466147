#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>

namespace plat {
namespace {

// Virtual-mode state. Waiters register their condition variable while they
// wait so that Advance can wake them.
struct VirtualState {
  std::mutex mu;
  std::atomic<bool> on{false};
  std::atomic<int64_t> wall_ms{0};
  std::atomic<int64_t> mono_ms{0};
  std::list<std::condition_variable*> waiters;
  std::condition_variable sleepers;
  std::map<int, std::function<void()>> hooks;
  std::list<ClockSleepEntry> sleeping;  // the waits of the threads asleep now
  int next_hook = 1;
};

VirtualState& V() {
  static VirtualState* s = new VirtualState;  // outlives every thread
  return *s;
}

int64_t RealMonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In virtual mode a waiter may miss the notify that Advance sends between its
// time check and its wait, so it also wakes on this short real interval and
// looks again. It never lengthens a wait in virtual time.
constexpr auto kVirtualRecheck = std::chrono::milliseconds(2);

// A real-time wait is woken by a switch to virtual time; this bound only
// covers a switch that lands between its registration and its wait.
constexpr int64_t kRealSliceMs = 1000;

}  // namespace

int64_t Clock::NowMs() {
  if (V().on.load()) return V().wall_ms.load();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t Clock::MonotonicMs() {
  if (V().on.load()) return V().mono_ms.load();
  return RealMonotonicMs();
}

void Clock::UseVirtual(int64_t wall_start_ms) {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  v.wall_ms = wall_start_ms;
  // Keep monotonic time from jumping backwards for waits already computed.
  v.mono_ms = RealMonotonicMs();
  v.on = true;
  // Real-time waits in progress now follow virtual time.
  for (auto* cv : v.waiters) cv->notify_all();
  v.sleepers.notify_all();
  for (auto& [id, hook] : v.hooks) hook();
}

void Clock::UseReal() {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  v.on = false;
  for (auto* cv : v.waiters) cv->notify_all();
  v.sleepers.notify_all();
  for (auto& [id, hook] : v.hooks) hook();
}

bool Clock::IsVirtual() { return V().on.load(); }

void Clock::Advance(int64_t ms) {
  auto& v = V();
  if (ms <= 0 || !v.on.load()) return;
  std::lock_guard<std::mutex> g(v.mu);
  v.wall_ms += ms;
  v.mono_ms += ms;
  for (auto* cv : v.waiters) cv->notify_all();
  v.sleepers.notify_all();
  for (auto& [id, hook] : v.hooks) hook();
}

int AddClockWakeHook(std::function<void()> hook) {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  int id = v.next_hook++;
  v.hooks[id] = std::move(hook);
  return id;
}

void RemoveClockWakeHook(int id) {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  v.hooks.erase(id);
}

namespace {
thread_local ClockSleep* t_innermost_sleep = nullptr;
}  // namespace

ClockSleep::ClockSleep(int64_t deadline_ms) : outer_(t_innermost_sleep) {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  entry_ = v.sleeping.insert(v.sleeping.end(), ClockSleepEntry{deadline_ms, false});
  if (outer_) outer_->entry_->covered = true;
  t_innermost_sleep = this;
}

ClockSleep::~ClockSleep() {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  v.sleeping.erase(entry_);
  if (outer_) outer_->entry_->covered = false;
  t_innermost_sleep = outer_;
}

ClockSleepers CountClockSleepers() {
  auto& v = V();
  std::lock_guard<std::mutex> g(v.mu);
  const int64_t now = v.on.load() ? v.mono_ms.load() : RealMonotonicMs();
  ClockSleepers c;
  for (const ClockSleepEntry& e : v.sleeping) {
    if (e.covered) continue;
    ++c.asleep;
    if (e.deadline_ms <= now) ++c.due;
  }
  return c;
}

int64_t Clock::DeadlineAfterMs(int64_t ms) {
  if (V().on.load()) return V().mono_ms.load() + ms;
  using namespace std::chrono;
  return ceil<milliseconds>(steady_clock::now().time_since_epoch()).count() + ms;
}

void Clock::SleepMs(int64_t ms) { SleepUntil(DeadlineAfterMs(ms)); }

void Clock::SleepUntil(int64_t deadline_ms) {
  auto& v = V();
  ClockSleep asleep(deadline_ms);
  for (;;) {
    if (v.on.load()) {
      std::unique_lock<std::mutex> lk(v.mu);
      if (!v.on.load()) continue;
      if (v.mono_ms.load() >= deadline_ms) return;
      v.sleepers.wait_for(lk, kVirtualRecheck);
    } else {
      int64_t left = deadline_ms - RealMonotonicMs();
      if (left <= 0) return;
      std::unique_lock<std::mutex> lk(v.mu);
      if (v.on.load()) continue;
      v.sleepers.wait_for(lk, std::chrono::milliseconds(std::min<int64_t>(left, kRealSliceMs)));
    }
  }
}

bool CondVar::wait_until(std::unique_lock<std::mutex>& lock, int64_t deadline_ms) {
  auto& v = V();
  std::list<std::condition_variable*>::iterator it;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard<std::mutex> g(v.mu);
    if (v.on.load()) {
      if (v.mono_ms.load() >= deadline_ms) return false;
      wait = kVirtualRecheck;
    } else {
      int64_t left = deadline_ms - RealMonotonicMs();
      if (left <= 0) return false;
      wait = std::chrono::milliseconds(std::min<int64_t>(left, kRealSliceMs));
    }
    // Registered in both modes, so that Advance and a switch of mode wake it.
    it = v.waiters.insert(v.waiters.end(), &cv_);
  }
  cv_.wait_for(lock, wait);
  {
    std::lock_guard<std::mutex> g(v.mu);
    v.waiters.erase(it);
  }
  return Clock::MonotonicMs() < deadline_ms;
}

}  // namespace plat
