// The one source of time for the whole process.
//
// In real mode the clock reads the system clocks. In virtual mode time stands
// still until a test calls Advance; every timed wait made through this header
// (SleepMs, CondVar) wakes when the virtual time passes its deadline.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

class Clock {
 public:
  // Milliseconds since 1970 (wall clock).
  static int64_t NowMs();
  // Milliseconds on a clock that never goes backwards; only differences mean
  // anything.
  static int64_t MonotonicMs();

  // Switches the process to virtual time, starting at the given wall time.
  static void UseVirtual(int64_t wall_start_ms = 1700000000000LL);
  // Back to the system clocks; wakes every timed wait.
  static void UseReal();
  static bool IsVirtual();
  // Moves virtual time forward and wakes the waits whose deadline passed.
  // Ignored in real mode.
  static void Advance(int64_t ms);

  // Blocks the calling thread for ms milliseconds of clock time.
  static void SleepMs(int64_t ms);
  // Blocks until MonotonicMs() >= deadline_ms.
  static void SleepUntil(int64_t deadline_ms);
  // The MonotonicMs() deadline ms milliseconds from now. Real time is read in
  // whole milliseconds, so it counts from the next one: a wait never ends
  // before ms milliseconds have passed.
  static int64_t DeadlineAfterMs(int64_t ms);
};

// A condition variable whose timed waits follow plat::Clock.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  void wait(std::unique_lock<std::mutex>& lock) { cv_.wait(lock); }
  template <class Pred>
  void wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    cv_.wait(lock, pred);
  }

  // Waits until notified or until MonotonicMs() >= deadline_ms. Returns false
  // when the deadline passed. Spurious wake-ups are possible, as with any
  // condition variable.
  bool wait_until(std::unique_lock<std::mutex>& lock, int64_t deadline_ms);
  bool wait_for(std::unique_lock<std::mutex>& lock, int64_t ms) {
    return wait_until(lock, Clock::DeadlineAfterMs(ms));
  }

  // Waits until pred holds (true) or the deadline passes with pred false.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, int64_t deadline_ms, Pred pred) {
    while (!pred()) {
      if (!wait_until(lock, deadline_ms)) return pred();
    }
    return true;
  }
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, int64_t ms, Pred pred) {
    return wait_until(lock, Clock::DeadlineAfterMs(ms), pred);
  }

 private:
  friend class Clock;
  std::condition_variable cv_;
};

}  // namespace plat
