// Helpers the traffic tests share: a counter of engine data message 65289
// with code 21, and a command run while another thread holds a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "testing/support/test_support.h"

namespace traffic_test {

struct DataMessages : _zenmo_vi::vi_map::CVMsgObserver {
  std::atomic<int> count{0};
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == 21) ++count;
    return 0;
  }
};

struct HeldResult {
  int64_t result = -1;
  int64_t advancedMs = 0;
};

// Runs command on a thread while another holds lock, moving the virtual
// clock in 100 ms steps until the command gives up (at most 10 s).
inline HeldResult RunWhileHeld(_zenmo_vi::CVMutex& lock, testsupport::VirtualTime& vt,
                               const std::function<int64_t()>& command) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    lock.Lock();
    held = true;
    while (!release) std::this_thread::yield();
    lock.Unlock();
  });
  while (!held) std::this_thread::yield();
  std::atomic<int64_t> result{-1};
  std::thread runner([&] { result = command(); });
  HeldResult out;
  while (result == -1 && out.advancedMs < 10000) {
    // The timed wait is no clock sleeper to count: the clock moves in small
    // steps; it cannot end the wait before its own time.
    if (testsupport::Eventually([&] { return result != -1; }, 2)) break;
    vt.Advance(100);
    out.advancedMs += 100;
  }
  runner.join();
  release = true;
  holder.join();
  out.result = result;
  return out;
}

}  // namespace traffic_test
