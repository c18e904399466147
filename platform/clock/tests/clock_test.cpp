#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using plat::Clock;
using plat::CondVar;

bool WaitReal(const std::function<bool()>& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct VirtualClock : ::testing::Test {
  void SetUp() override { Clock::UseVirtual(1000000); }
  void TearDown() override { Clock::UseReal(); }
};

TEST_F(VirtualClock, TimeStandsStillUntilAdvanced) {
  int64_t mono = Clock::MonotonicMs();
  EXPECT_EQ(Clock::NowMs(), 1000000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Clock::NowMs(), 1000000);
  EXPECT_EQ(Clock::MonotonicMs(), mono);
  Clock::Advance(250);
  EXPECT_EQ(Clock::NowMs(), 1000250);
  EXPECT_EQ(Clock::MonotonicMs(), mono + 250);
  Clock::Advance(-5);  // never backwards
  EXPECT_EQ(Clock::NowMs(), 1000250);
}

TEST_F(VirtualClock, SleepEndsOnlyWhenTimePassesTheDeadline) {
  std::atomic<bool> woke{false};
  const int64_t deadline = Clock::MonotonicMs() + 1000;
  std::thread t([&] {
    Clock::SleepUntil(deadline);
    woke = true;
  });
  Clock::Advance(600);
  Clock::Advance(399);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(woke.load()) << "woke 1 ms before its deadline";
  Clock::Advance(1);
  EXPECT_TRUE(WaitReal([&] { return woke.load(); }));
  t.join();
}

TEST_F(VirtualClock, SleepersCountAsleepAndDueUntilTheyWake) {
  EXPECT_EQ(plat::CountClockSleepers().asleep, 0);
  std::atomic<int> passes{0};
  std::atomic<bool> stop{false};
  // A thread that sleeps 100 ms at a time, like a paced worker.
  std::thread t([&] {
    while (!stop) {
      Clock::SleepMs(100);
      ++passes;
    }
  });
  ASSERT_TRUE(WaitReal([] { return plat::CountClockSleepers().asleep == 1; }));
  EXPECT_EQ(plat::CountClockSleepers().due, 0);
  {
    // A poll-style wait marks itself for its scope.
    plat::ClockSleep poll(Clock::MonotonicMs() + 50);
    plat::ClockSleepers c = plat::CountClockSleepers();
    EXPECT_EQ(c.asleep, 2);
    EXPECT_EQ(c.due, 0);
    Clock::Advance(50);
    // The scope's own deadline has passed; it stays counted until it ends.
    EXPECT_GE(plat::CountClockSleepers().due, 1);
  }
  Clock::Advance(50);
  // Settled again: the worker made its pass and sleeps towards a new deadline.
  ASSERT_TRUE(WaitReal([&] {
    plat::ClockSleepers c = plat::CountClockSleepers();
    return c.asleep == 1 && c.due == 0;
  }));
  EXPECT_EQ(passes.load(), 1);
  stop = true;
  Clock::Advance(100);
  t.join();
  EXPECT_EQ(plat::CountClockSleepers().asleep, 0);
}

// A poll's callback that sleeps on the clock: the poll's deadline passes
// while the thread is held in the inner sleep, which only a move of the clock
// ends, so the thread counts once, at the inner wait.
TEST_F(VirtualClock, AWaitInsideAWaitCountsOnceAtTheInnerDeadline) {
  {
    plat::ClockSleep poll(Clock::MonotonicMs() + 5);
    Clock::Advance(5);
    EXPECT_EQ(plat::CountClockSleepers().due, 1);
    {
      plat::ClockSleep callback(Clock::MonotonicMs() + 10);
      plat::ClockSleepers c = plat::CountClockSleepers();
      EXPECT_EQ(c.asleep, 1);
      EXPECT_EQ(c.due, 0);
      Clock::Advance(10);
      EXPECT_EQ(plat::CountClockSleepers().due, 1);
    }
    plat::ClockSleepers c = plat::CountClockSleepers();
    EXPECT_EQ(c.asleep, 1) << "the poll counts again once the callback returns";
    EXPECT_EQ(c.due, 1);
  }
  // Another thread's wait is not covered by this one's.
  plat::ClockSleep mine(Clock::MonotonicMs() + 5);
  std::atomic<bool> counted{false};
  std::thread other([&] {
    plat::ClockSleep theirs(Clock::MonotonicMs() + 5);
    counted = plat::CountClockSleepers().asleep == 2;
  });
  other.join();
  EXPECT_TRUE(counted.load());
  EXPECT_EQ(plat::CountClockSleepers().asleep, 1);
}

TEST_F(VirtualClock, CondVarTimedWaitWokenByTheClock) {
  std::mutex mu;
  CondVar cv;
  std::atomic<int> result{-1};
  const int64_t deadline = Clock::MonotonicMs() + 500;
  std::thread t([&] {
    std::unique_lock<std::mutex> lk(mu);
    result = cv.wait_until(lk, deadline, [] { return false; }) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  Clock::Advance(500);
  EXPECT_TRUE(WaitReal([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  t.join();
}

TEST_F(VirtualClock, CondVarNotifyEndsTheWaitBeforeTheDeadline) {
  std::mutex mu;
  CondVar cv;
  bool ready = false;
  std::atomic<int> result{-1};
  std::thread t([&] {
    std::unique_lock<std::mutex> lk(mu);
    result = cv.wait_for(lk, 100000, [&] { return ready; }) ? 1 : 0;
  });
  {
    std::lock_guard<std::mutex> g(mu);
    ready = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitReal([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 1);
  t.join();
}

TEST(RealClock, SleepWaitsRealTime) {
  auto start = std::chrono::steady_clock::now();
  int64_t m0 = Clock::MonotonicMs();
  Clock::SleepMs(30);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(took.count(), 30);
  EXPECT_GE(Clock::MonotonicMs() - m0, 30);
  EXPECT_GT(Clock::NowMs(), 1600000000000LL);
}

// Real time is read in whole milliseconds (of the steady clock); a deadline
// counted from the tick before now would end a wait up to a millisecond early.
TEST(RealClock, DeadlinesAreNeverBeforeTheirLength) {
  using namespace std::chrono;
  for (int i = 0; i < 5; ++i) {
    const int64_t before_us = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(Clock::DeadlineAfterMs(30) * 1000, before_us + 30000);
  }
}

TEST_F(VirtualClock, DeadlinesCountFromTheVirtualTime) {
  EXPECT_EQ(Clock::DeadlineAfterMs(40), Clock::MonotonicMs() + 40);
}

TEST(RealClock, SwitchToRealWakesVirtualSleepers) {
  Clock::UseVirtual();
  std::atomic<bool> woke{false};
  std::thread t([&] {
    Clock::SleepMs(10);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  Clock::UseReal();
  EXPECT_TRUE(WaitReal([&] { return woke.load(); }));
  t.join();
}

}  // namespace
