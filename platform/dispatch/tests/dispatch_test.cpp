#include "platform/dispatch/dispatch.h"

#include <atomic>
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
  std::vector<std::vector<int>> seen(kProducers);  // touched only on the queue
  std::atomic<int> in_flight{0}, overlap{0}, ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        q->Async([&, p, i] {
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
  q->Sync([] {});
  EXPECT_EQ(overlap.load(), 0);
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), size_t(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
}

TEST(SerialQueue, SurvivesBeingDroppedWithTasksPending) {
  std::atomic<int> ran{0};
  {
    auto q = d::CreateSerial("short.lived");
    for (int i = 0; i < 100; ++i) q->Async([&] { ran++; });
  }
  EXPECT_TRUE(Eventually([&] { return ran.load() == 100; }));
}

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
  t.join();
  EXPECT_FALSE(d::Main()->IsCurrent());
  EXPECT_EQ(d::RunUntilIdle(), 100u);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(d::RunUntilIdle(), 0u);
}

TEST(MainQueue, RunUntilStopsAtPredicateOrTimeout) {
  d::BindMainThread();
  bool flag = false;
  d::Global()->Async([&] { d::Main()->Async([&] { flag = true; }); });
  EXPECT_TRUE(d::RunUntil([&] { return flag; }, 5000));
  EXPECT_FALSE(d::RunUntil([] { return false; }, 20));
}

TEST(MainQueue, RunReturnsAfterStop) {
  d::BindMainThread();
  int ran = 0;
  d::Main()->Async([&] { ran++; });
  d::Global()->Async([] { d::Main()->Async([] { d::Stop(); }); });
  d::Run();
  EXPECT_EQ(ran, 1);
}

TEST(After, FiresWhenVirtualTimePassesTheDeadlineAndNotBefore) {
  testsupport::VirtualTime vt;
  auto q = d::CreateSerial("timers");
  std::atomic<bool> due{false}, early{false};
  d::After(1000, q, [&] { due = true; });
  d::After(999, q, [&] { early = true; });
  vt.Advance(998);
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
    q->Sync([&] { n = order.size(); });
    return n == 20;
  }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(Semaphore, TimedWaitWokenByTheClock) {
  testsupport::VirtualTime vt;
  d::Semaphore sem;
  std::atomic<int> result{-1};
  std::atomic<bool> started{false};
  std::thread t([&] {
    started = true;
    result = sem.Wait(500) ? 1 : 0;
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), -1);
  vt.Advance(500);
  ASSERT_TRUE(Eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  t.join();
  sem.Signal();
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
  EXPECT_EQ(notified, 0);
  g.Leave();
  g.Leave();  // unbalanced: ignored
  d::RunUntilIdle();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(g.Wait(0));
}

}  // namespace
