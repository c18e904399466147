#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "testing/support/test_support.h"

namespace {

// A thread slow to run after each wake (as on a busy machine) still sees
// every step: the clock moves on only once it sleeps on it again.
TEST(AdvanceSettledTest, EachStepWaitsForTheSleeperToSleepAgain) {
  testsupport::VirtualTime vt;
  const int64_t start = plat::Clock::MonotonicMs();
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<int64_t> seen;
  std::thread worker([&] {
    while (!stop) {
      plat::Clock::SleepMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));  // slow to run after the wake
      std::lock_guard<std::mutex> g(mu);
      seen.push_back(plat::Clock::MonotonicMs() - start);
    }
  });
  const auto count = [&] {
    std::lock_guard<std::mutex> g(mu);
    return seen.size();
  };
  const bool done = testsupport::AdvanceSettled([] { return 1; }, [&] { return count() >= 10; }, 200, 10000);
  stop = true;
  vt.Advance(1000);  // ends the worker's last sleep
  worker.join();
  ASSERT_TRUE(done);
  std::vector<int64_t> want;
  for (int64_t t = 200; t <= 2000; t += 200) want.push_back(t);
  seen.resize(10);
  EXPECT_EQ(seen, want);
}

// Threads that never settle: false, the clock left where it was.
TEST(AdvanceSettledTest, FalseWhenTheSleepersNeverSettle) {
  testsupport::VirtualTime vt;
  const int64_t start = plat::Clock::MonotonicMs();
  EXPECT_FALSE(testsupport::AdvanceSettled([] { return 1; }, [] { return false; }, 200, 10000, 50));
  EXPECT_EQ(plat::Clock::MonotonicMs(), start);
}

}  // namespace
