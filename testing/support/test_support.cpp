/*
 * Waits on other threads in real time and steps a virtual clock in pace with the threads asleep on
 * it. AdvanceSettled builds on ClockSettled, which builds on Eventually, so a wait begun on the
 * main thread keeps the main queue running. VirtualTime switches the clock when constructed and
 * returns it to real time when destroyed.
 */
#include "testing/support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/sandbox.h"

namespace testsupport {

bool Eventually(const std::function<bool()>& pred, int64_t timeout_ms) {
  if (plat::dispatch::IsMainThread()) return plat::dispatch::RunUntil(pred, timeout_ms);
  return PollFor(pred, timeout_ms);
}

bool PollFor(const std::function<bool()>& pred, int64_t timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // pred is asked before the deadline is looked at, so a timeout of 0 still gives it one chance.
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ClockSettled(int sleepers, const std::function<bool()>& done, int64_t timeout_ms) {
  return ClockSettled([sleepers] { return sleepers; }, done, timeout_ms);
}

bool ClockSettled(const std::function<int()>& sleepers, const std::function<bool()>& done, int64_t timeout_ms) {
  return Eventually(
      [&] {
        if (done && done()) return true;
        plat::ClockSleepers c = plat::CountClockSleepers();
        return c.asleep == sleepers() && c.due == 0;
      },
      timeout_ms);
}

bool AdvanceSettled(const std::function<int()>& sleepers, const std::function<bool()>& pred, int64_t step_ms,
                    int64_t limit_ms, int64_t settle_ms) {
  // The limit is tested after pred: with steps of 200 and a limit of 400, pred is asked at 0, 200
  // and 400 before giving up.
  for (int64_t moved = 0;; moved += step_ms) {
    if (!ClockSettled(sleepers, pred, settle_ms)) {
      const plat::ClockSleepers c = plat::CountClockSleepers();
      std::fprintf(stderr, "clock not settled after %lld ms: want %d asleep, %d asleep, %d due\n",
                   static_cast<long long>(moved), sleepers(), c.asleep, c.due);
      return false;
    }
    // Success above may mean settled or done, so pred is asked again to tell which.
    if (pred()) return true;
    if (moved >= limit_ms) {
      std::fprintf(stderr, "not done after %lld ms of virtual time\n", static_cast<long long>(moved));
      return false;
    }
    plat::Clock::Advance(step_ms);
  }
}

VirtualTime::VirtualTime(int64_t wall_start_ms) { plat::Clock::UseVirtual(wall_start_ms); }
VirtualTime::~VirtualTime() { plat::Clock::UseReal(); }
void VirtualTime::Advance(int64_t ms) { plat::Clock::Advance(ms); }

std::string FreshDir(const std::string& name) {
  // One counter serves all names and threads, so two calls with the same name get different
  // folders.
  static std::atomic<int> n{0};
  std::string p = plat::sandbox::Root() + "/test-" + name + "-" + std::to_string(n++);
  plat::sandbox::MakeDirs(p);
  return p;
}

}  // namespace testsupport
