/*
 * Exercises queues, the main run loop, delayed tasks, semaphores, groups and timers through their
 * public interface. Cases on virtual time step the clock to just before and then onto a deadline,
 * and wait in real time for worker threads to catch up. The MainQueue cases bind the main thread
 * to the calling thread first, because they pump the queue themselves. Plain, non-atomic records
 * are written on one queue and read back only after a join, a pump or a Sync has put the writes
 * behind the reader.
 */
#include "platform/dispatch/dispatch.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "testing/support/test_support.h"

namespace {

namespace d = plat::dispatch;
using testsupport::Eventually;

TEST(SerialQueue, KeepsOrderAndRunsEachTaskOnceUnderLoad) {
  auto q = d::CreateSerial("test.serial");
  constexpr int kProducers = 6, kPerProducer = 3000;
  // One vector per producer, without a lock: the serial queue itself is what keeps the 18000
  // pushes apart.
  std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
  std::atomic<int> in_flight{0}, overlap{0}, ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        q->Async([&, p, i] {
          // fetch_add returns the count before the add, so anything but 0 means another task is
          // between its own add and sub at this moment.
          if (in_flight.fetch_add(1) != 0) overlap++;
          seen[p].push_back(i);
          EXPECT_TRUE(q->IsCurrent());
          in_flight.fetch_sub(1);
          ran++;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(Eventually([&] { return ran.load() == kProducers * kPerProducer; }, 20000));
  // ran goes up inside the last task, before that task has returned. The empty Sync waits behind
  // it, so seen can then be read from this thread.
  q->Sync([] {});
  EXPECT_EQ(overlap.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), size_t(kPerProducer));
    // Only the order within one producer is fixed; how the six producers interleave is left open.
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(SerialQueue, SurvivesBeingDroppedWithTasksPending) {
  // Declared outside the inner scope because the tasks refer to it after the queue handle is gone.
  std::atomic<int> ran{0};
  {
    auto q = d::CreateSerial("short.lived");
    for (int i = 0; i < 100; ++i) q->Async([&] { ran++; });
  }
  EXPECT_TRUE(Eventually([&] { return ran.load() == 100; }));
}

// An inner Sync that queued its task would wait for the task it is called from and hang. Run
// inline, it takes order 0 as inner, then the outer task raises order from 1 to 2.
TEST(SerialQueue, SyncFromInsideTheQueueRunsInline) {
  auto q = d::CreateSerial("reentrant");
  int order = 0, inner = -1;
  q->Sync([&] {
    q->Sync([&] { inner = order++; });
    order++;
  });
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(order, 2);
}

TEST(GlobalQueue, NoTaskLostOrDoubled) {
  constexpr int kTasks = 20000;
  // One counter per task tells the two failures apart: 0 is a lost task, 2 a doubled one.
  std::vector<std::atomic<int>> hits(kTasks);
  d::Group group;
  for (int i = 0; i < kTasks; ++i) group.Async(d::Global(), [&, i] { hits[i]++; });
  ASSERT_TRUE(group.Wait());
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
}

TEST(MainQueue, TasksFromOtherThreadsRunOnTheMainThreadInOrder) {
  d::BindMainThread();
  std::vector<int> order;
  std::thread t([&] {
    for (int i = 0; i < 100; ++i) d::Main()->Async([&, i] {
      EXPECT_TRUE(d::IsMainThread());
      EXPECT_TRUE(d::Main()->IsCurrent());
      order.push_back(i);
    });
  });
  // Joining before the pump guarantees that all 100 tasks are queued, so the count returned by
  // RunUntilIdle is exact.
  t.join();
  EXPECT_FALSE(d::Main()->IsCurrent());
  EXPECT_EQ(d::RunUntilIdle(), 100u);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(d::RunUntilIdle(), 0u);
}

TEST(MainQueue, RunUntilStopsAtPredicateOrTimeout) {
  d::BindMainThread();
  // A plain bool is enough: the nested task sets it on the main thread, which is also where the
  // predicate reads it.
  bool flag = false;
  d::Global()->Async([&] { d::Main()->Async([&] { flag = true; }); });
  EXPECT_TRUE(d::RunUntil([&] { return flag; }, 5000));
  // The predicate never holds, so only the 20 ms guard can end this pump.
  EXPECT_FALSE(d::RunUntil([] { return false; }, 20));
}

// The before-waiting pass runs on the main thread when a pump starts and
// after each task it runs; a pump inside an observer does not start it again.
TEST(MainQueue, BeforeWaitingObserversRunBetweenTasks) {
  d::BindMainThread();
  // Static, like pump_inside, because the observer stays registered after the case ends and so
  // must not capture its locals.
  static std::vector<std::string>* trace = nullptr;
  static bool pump_inside = false;
  // Observers stay for the process: a second run of the case in it adds none.
  static const bool added = [] {
    d::AddBeforeWaitingObserver([] {
      if (!trace) return;  // this one only records here
      EXPECT_TRUE(d::IsMainThread());
      trace->push_back("pass");
      if (pump_inside) {
        // Cleared before pumping, so that a later pass does not queue another task.
        pump_inside = false;
        d::Main()->Async([] { trace->push_back("queued by the pass"); });
        d::RunUntilIdle();
      }
    });
    return true;
  }();
  (void)added;
  std::vector<std::string> t;
  trace = &t;
  d::Main()->Async([&] { t.push_back("a"); });
  d::Main()->Async([&] { t.push_back("b"); });
  EXPECT_EQ(d::RunUntilIdle(), 2u);
  // Two tasks give three passes: one as the pump starts and one after each task.
  EXPECT_EQ(t, (std::vector<std::string>{"pass", "a", "pass", "b", "pass"}));
  t.clear();
  EXPECT_EQ(d::RunUntilIdle(), 0u);
  EXPECT_EQ(t, (std::vector<std::string>{"pass"}));
  t.clear();
  pump_inside = true;
  // The task queued by the pass is run by the inner pump and not counted by the outer one, hence
  // 0. The trace shows a single pass because the inner pump starts none.
  EXPECT_EQ(d::RunUntilIdle(), 0u);
  EXPECT_EQ(t, (std::vector<std::string>{"pass", "queued by the pass"}));
  // The observer outlives t, so the pointer to it must be cleared before t goes out of scope.
  trace = nullptr;
}

TEST(MainQueue, RunReturnsAfterStop) {
  d::BindMainThread();
  int ran = 0;
  d::Main()->Async([&] { ran++; });
  // Stop arrives as a main-queue task posted from a pool thread. It is queued behind the increment
  // above, so ran is already 1 when Run returns.
  d::Global()->Async([] { d::Main()->Async([] { d::Stop(); }); });
  d::Run();
  EXPECT_EQ(ran, 1);
}

TEST(After, FiresWhenVirtualTimePassesTheDeadlineAndNotBefore) {
  testsupport::VirtualTime vt;
  auto q = d::CreateSerial("timers");
  std::atomic<bool> due{false}, early{false};
  // The later deadline is scheduled first, so the order of firing can't come from the order of the
  // calls.
  d::After(1000, q, [&] { due = true; });
  d::After(999, q, [&] { early = true; });
  vt.Advance(998);
  // A real pause gives a task that fired too early, at 998, the chance to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(early.load());
  vt.Advance(1);
  ASSERT_TRUE(Eventually([&] { return early.load(); }));
  q->Sync([] {});  // anything fired together with the 999 task has run now
  EXPECT_FALSE(due.load()) << "fired 1 ms early";
  vt.Advance(1);
  EXPECT_TRUE(Eventually([&] { return due.load(); }));
}

TEST(After, EqualDeadlinesKeepTheirOrder) {
  testsupport::VirtualTime vt;
  auto q = d::CreateSerial("timers");
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) d::After(50, q, [&, i] { order.push_back(i); });
  vt.Advance(50);
  ASSERT_TRUE(Eventually([&] {
    size_t n = 0;
    // The size is read on the queue because order is a plain vector that tasks there may still be
    // growing.
    q->Sync([&] { n = order.size(); });
    return n == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(Semaphore, TimedWaitWokenByTheClock) {
  testsupport::VirtualTime vt;
  d::Semaphore sem;
  // -1 stands for still waiting; the thread replaces it with 1 for a signal or 0 for a time-out.
  std::atomic<int> result{-1};
  std::atomic<bool> started{false};
  std::thread t([&] {
    started = true;
    result = sem.Wait(500) ? 1 : 0;
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  // started is set just before the Wait, so this pause gives the thread time to get into it before
  // the clock moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  vt.Advance(500);
  ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  t.join();
  sem.Signal();
  // One Signal lets exactly one zero-length Wait through; the next finds nothing left and times
  // out.
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_FALSE(sem.Wait(0));
}

TEST(Group, NotifyRunsOnceAfterTheLastLeave) {
  d::BindMainThread();
  d::Group g;
  int notified = 0;
  g.Enter();
  g.Enter();
  g.Notify(d::Main(), [&] { notified++; });
  g.Leave();
  d::RunUntilIdle();
  // Two Enters and one Leave keep one member inside, so the notification must still be held back.
  EXPECT_EQ(notified, 0);
  g.Leave();
  g.Leave();  // unbalanced: ignored
  d::RunUntilIdle();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(g.Wait(0));
}


// Timers. Settle() returns once every delayed task due at the present clock
// time has run on q: a task due now queues behind anything due earlier.
class DispatchTimer : public ::testing::Test {
 protected:
  void Settle(const d::QueuePtr& q) {
    std::atomic<bool> done{false};
    d::After(0, q, [&] { done = true; });
    // A failed ASSERT here returns from Settle only; the calling test carries on.
    ASSERT_TRUE(Eventually([&] { return done.load(); }));
  }
  int64_t Elapsed() const { return plat::Clock::MonotonicMs() - start_; }

  testsupport::VirtualTime vt_;
  // Members initialise in the order declared, so this reads the clock after vt_ has been set up.
  int64_t start_ = plat::Clock::MonotonicMs();
};

TEST_F(DispatchTimer, OneShotFiresAtItsDeadlineOnceEvenWithItsHandleDropped) {
  std::vector<int64_t> fired;
  // The returned handle is dropped at once, so only the queue's own hold on the timer lets it
  // reach 10000.
  d::Timer::Schedule(10000, false, d::Main(), [&] { fired.push_back(Elapsed()); });
  vt_.Advance(9999);
  Settle(d::Main());
  EXPECT_TRUE(fired.empty());
  vt_.Advance(1);
  Settle(d::Main());
  EXPECT_EQ(fired, (std::vector<int64_t>{10000}));
  vt_.Advance(60000);
  Settle(d::Main());
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(DispatchTimer, RepeatKeepsItsGridAndMergesSkippedTicks) {
  auto q = d::CreateSerial("timer");
  std::vector<int64_t> fired;  // touched on q only
  auto timer = d::Timer::Schedule(15000, true, q, [&] { fired.push_back(Elapsed()); });
  // Copies the record on q, so the test thread never reads the vector while a firing appends to
  // it.
  auto seen = [&] {
    std::vector<int64_t> copy;
    q->Sync([&] { copy = fired; });
    return copy;
  };
  // Nine steps of 5 s; every third one lands on a grid point of the 15 s timer.
  for (int i = 0; i < 9; ++i) {  // 5 s steps up to 45 s
    vt_.Advance(5000);
    Settle(q);
  }
  EXPECT_EQ(seen(), (std::vector<int64_t>{15000, 30000, 45000}));

  // From 45 s to 145 s the clock passes 60, 75, 90, 105, 120 and 135 s. They merge into one
  // firing, which records the time it ran, 145000.
  vt_.Advance(100000);  // 145 s: six ticks skipped, one firing
  Settle(q);
  EXPECT_EQ(seen().size(), 4u);
  vt_.Advance(4999);  // the grid goes on at 150 s
  Settle(q);
  EXPECT_EQ(seen().size(), 4u);
  vt_.Advance(1);
  Settle(q);
  EXPECT_EQ(seen(), (std::vector<int64_t>{15000, 30000, 45000, 145000, 150000}));
  EXPECT_TRUE(timer->IsValid());
  timer->Invalidate();
  EXPECT_FALSE(timer->IsValid());
  vt_.Advance(60000);
  Settle(q);
  EXPECT_EQ(seen().size(), 5u);
}

TEST_F(DispatchTimer, InvalidateInsideItsFiringEndsTheRepeat) {
  int fired = 0;
  // Declared apart from the Schedule call because the task captures the variable by reference and
  // needs it to invalidate its own timer.
  d::TimerPtr timer;
  timer = d::Timer::Schedule(1000, true, d::Main(), [&] {
    if (++fired == 2) timer->Invalidate();
  });
  // Six intervals pass, but the second firing invalidates the timer, so the last four add nothing.
  for (int i = 0; i < 6; ++i) {
    vt_.Advance(1000);
    Settle(d::Main());
  }
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(timer->IsValid());
}

TEST_F(DispatchTimer, InvalidateFromAnotherThreadWaitsForARunningFiringAndStopsTheRest) {
  auto q = d::CreateSerial("timer");
  std::atomic<int> fired{0};
  std::atomic<bool> inFiring{false}, release{false}, firingDone{false}, invalidated{false};
  auto timer = d::Timer::Schedule(1000, true, q, [&] {
    ++fired;
    // Only the first firing blocks; a wrongly started later one would run through and show up in
    // the count.
    if (fired == 1) {
      inFiring = true;
      while (!release) std::this_thread::yield();
      firingDone = true;
    }
  });
  vt_.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return inFiring.load(); }));
  std::thread other([&] {
    timer->Invalidate();
    invalidated = true;
  });
  // Gives the other thread real time to reach Invalidate and, if it failed to wait, to set
  // invalidated.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(invalidated.load()) << "returned while the firing ran";
  release = true;
  other.join();
  // firingDone is set at the end of the held firing, so an Invalidate that waited for it can't
  // return before it is true.
  EXPECT_TRUE(firingDone.load());
  for (int i = 0; i < 5; ++i) {
    vt_.Advance(1000);
    Settle(q);
  }
  EXPECT_EQ(fired.load(), 1);
}

TEST_F(DispatchTimer, InvalidatedBeforeItsDeadlineNeverFires) {
  std::atomic<int> fired{0};
  auto q = d::CreateSerial("timer");
  auto timer = d::Timer::Schedule(500, false, q, [&] { ++fired; });
  // The thread is joined at once, so the invalidation is complete before the clock moves past 500.
  std::thread([&] { timer->Invalidate(); }).join();
  vt_.Advance(1000);
  Settle(q);
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
