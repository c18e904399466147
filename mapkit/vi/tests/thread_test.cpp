#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/clock/clock.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using testsupport::Eventually;
using testsupport::VirtualTime;

namespace {

// Runs fn on a thread and records its result once it has returned.
class Runner {
 public:
  template <class F>
  explicit Runner(F fn)
      : t_([this, fn] {
          result_ = fn();
          done_ = true;
        }) {}
  ~Runner() { t_.join(); }
  bool done() const { return done_; }
  int result() const { return result_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> result_{-100};
  std::thread t_;
};

// Gives other threads a chance to run.
void Settle() {
  for (int i = 0; i < 50; ++i) std::this_thread::yield();
}

// Moves virtual time in 10 ms steps until done() holds and returns the time
// moved. A waiter may start its wait after the first steps, so only the lower
// bound tells: it must not finish before its budget has passed. The bound is
// on real time, however late a loaded machine starts the waiter.
template <class Done>
int64_t AdvanceUntil(VirtualTime& vt, Done done) {
  int64_t moved = 0;
  Eventually(
      [&] {
        if (done()) return true;
        vt.Advance(10);
        moved += 10;
        return false;
      },
      30000);
  return moved;
}

}  // namespace

TEST(CVMutexTest, RecursiveOwnership) {
  CVMutex m;
  EXPECT_FALSE(m.IsCreated());
  EXPECT_EQ(m.Lock(0), 0);  // unusable before Create
  ASSERT_EQ(m.Create(nullptr, 0), 0);
  EXPECT_TRUE(m.IsCreated());

  EXPECT_EQ(m.Lock(), 1);
  EXPECT_EQ(m.Lock(0), 1);  // the owner locks again at once
  {
    Runner other([&] { return m.Lock(0); });
    EXPECT_TRUE(Eventually([&] { return other.done(); }));
    EXPECT_EQ(other.result(), 0);
  }
  EXPECT_EQ(m.Unlock(), 1);
  {
    Runner other([&] { return m.Lock(0); });  // one level still held
    EXPECT_TRUE(Eventually([&] { return other.done(); }));
    EXPECT_EQ(other.result(), 0);
  }
  EXPECT_EQ(m.Unlock(), 1);
  {
    Runner other([&] {
      int r = m.Lock(0);
      if (r) m.Unlock();
      return r;
    });
    EXPECT_TRUE(Eventually([&] { return other.done(); }));
    EXPECT_EQ(other.result(), 1);
  }
}

TEST(CVMutexTest, BudgetsFollowTheClock) {
  VirtualTime vt;
  CVMutex m;
  m.Create();
  ASSERT_EQ(m.Lock(), 1);

  // Budgets below 10 ms make one attempt and return without waiting.
  for (int budget : {0, 9, -5}) {
    Runner r([&] { return m.Lock(budget); });
    EXPECT_TRUE(Eventually([&] { return r.done(); })) << budget;
    EXPECT_EQ(r.result(), 0);
  }

  Runner timed([&] { return m.Lock(500); });
  EXPECT_GE(AdvanceUntil(vt, [&] { return timed.done(); }), 500);
  ASSERT_TRUE(timed.done());
  EXPECT_EQ(timed.result(), 0);

  // A deadline is the clock's own, however late the waiter begins: a
  // deadline already passed gives up at once; the owner locks again.
  const int64_t deadline = plat::Clock::MonotonicMs() + 300;
  vt.Advance(300);
  Runner late([&] { return m.LockUntil(deadline); });
  EXPECT_TRUE(Eventually([&] { return late.done(); }));
  EXPECT_EQ(late.result(), 0);
  EXPECT_EQ(m.LockUntil(deadline), 1);
  m.Unlock();

  // A release within the budget hands the lock over without moving the clock.
  Runner handed([&] {
    int r = m.Lock(500);
    if (r) m.Unlock();
    return r;
  });
  Settle();
  m.Unlock();
  EXPECT_TRUE(Eventually([&] { return handed.done(); }));
  EXPECT_EQ(handed.result(), 1);
}

TEST(CVMutexTest, UnlimitedWaitBlocksUntilRelease) {
  VirtualTime vt;  // a polling lock would need the clock to move
  CVMutex m;
  m.Create();
  m.Lock();
  Runner waiter([&] {
    int r = m.Lock(-1);
    m.Unlock();
    return r;
  });
  Settle();
  EXPECT_FALSE(waiter.done());
  m.Unlock();
  EXPECT_TRUE(Eventually([&] { return waiter.done(); }, 2000));
  EXPECT_EQ(waiter.result(), 1);
}

TEST(CVMutexTest, NoLostHandOverUnderContention) {
  CVMutex m;
  m.Create();
  int counter = 0;  // guarded by m; the thread sanitizer checks that it is
  constexpr int kThreads = 6, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Mix unlimited and budgeted locks; nest some of them.
        int got = (i + t) % 3 == 0 ? m.Lock(10000) : m.Lock();
        ASSERT_EQ(got, 1);
        if (i % 5 == 0) {
          m.Lock();
          ++counter;
          m.Unlock();
        } else {
          ++counter;
        }
        m.Unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(CVEventTest, WithoutRecordEverythingFails) {
  CVEvent e;
  EXPECT_EQ(e.Set(), 0);
  EXPECT_EQ(e.Reset(), 0);
  EXPECT_EQ(e.Wait(0), 0);
  EXPECT_EQ(e.Close(), 0);
  ASSERT_EQ(e.Create(0), 1);
  EXPECT_EQ(e.Close(), 1);
  EXPECT_EQ(e.Wait(0), 0);
}

TEST(CVEventTest, ImmediateWaits) {
  struct Row {
    int autoReset;
    int secondWait;
  };
  for (Row r : {Row{1, 0}, Row{0, 1}}) {
    CVEvent e;
    ASSERT_EQ(e.Create(r.autoReset), 1);
    EXPECT_EQ(e.Wait(0), 0);
    EXPECT_EQ(e.Set(), 1);
    EXPECT_EQ(e.Wait(0), 1);
    EXPECT_EQ(e.Wait(0), r.secondWait) << "autoReset " << r.autoReset;
    EXPECT_EQ(e.Reset(), 1);
    EXPECT_EQ(e.Wait(0), 0);
  }
}

TEST(CVEventTest, TimedWaitFollowsTheClock) {
  VirtualTime vt;
  CVEvent e;
  e.Create(1);
  Runner w([&] { return e.Wait(1000); });
  EXPECT_GE(AdvanceUntil(vt, [&] { return w.done(); }), 1000);
  ASSERT_TRUE(w.done());
  EXPECT_EQ(w.result(), 0);

  Runner s([&] { return e.Wait(1000); });
  Settle();
  e.Set();
  EXPECT_TRUE(Eventually([&] { return s.done(); }));
  EXPECT_EQ(s.result(), 1);
  EXPECT_EQ(e.Wait(0), 0);  // cleared by the waiter
}

TEST(CVEventTest, SetReleasesOneAutoWaiterOrEveryManualWaiter) {
  struct Row {
    int autoReset;
    int released;
  };
  for (Row row : {Row{1, 1}, Row{0, 2}}) {
    VirtualTime vt;
    CVEvent e;
    e.Create(row.autoReset);
    std::atomic<int> waiting{0};
    auto wait = [&] {
      ++waiting;
      return e.Wait(5000);
    };
    Runner a(wait), b(wait);
    ASSERT_TRUE(Eventually([&] { return waiting == 2; }));
    Settle();
    e.Set();
    EXPECT_TRUE(Eventually([&] { return (a.done() ? 1 : 0) + (b.done() ? 1 : 0) == row.released; }));
    // The waiter left behind times out only when the clock moves.
    const int64_t moved = AdvanceUntil(vt, [&] { return a.done() && b.done(); });
    EXPECT_EQ(moved > 0, row.autoReset == 1);
    ASSERT_TRUE(a.done() && b.done());
    EXPECT_EQ(a.result() + b.result(), row.released) << "autoReset " << row.autoReset;
  }
}

TEST(CVEventTest, PingPongLosesNoWakeUp) {
  CVEvent ping, pong;
  ping.Create(1);
  pong.Create(1);
  constexpr int kRounds = 3000;
  int shared = 0;  // handed back and forth by the events
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(ping.Wait(-1), 1);
      ++shared;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    ASSERT_EQ(pong.Wait(-1), 1);
  }
  other.join();
  EXPECT_EQ(shared, kRounds);
}

namespace {

struct ThreadProbe {
  CVEvent started;
  CVEvent ended;
  std::atomic<int> runs{0};
  std::atomic<bool> afterExit{false};
};

// Signals the end of the thread that touched it, when its thread-local
// objects are destroyed.
struct EndSignal {
  ThreadProbe* probe = nullptr;
  ~EndSignal() {
    if (probe) probe->ended.Set();
  }
};
thread_local EndSignal t_endSignal;

void* CountRun(void* arg) {
  auto* p = static_cast<ThreadProbe*>(arg);
  CVThread::SetName("Davur-Test");
  ++p->runs;
  p->started.Set();
  return nullptr;
}

void* RunAndExit(void* arg) {
  auto* p = static_cast<ThreadProbe*>(arg);
  t_endSignal.probe = p;
  p->started.Set();
  CVThread::ExitThread();
  p->afterExit = true;
  return nullptr;
}

}  // namespace

TEST(CVThreadTest, OneThreadPerRecord) {
  ThreadProbe probe;
  probe.started.Create(1);
  CVThread t;
  EXPECT_EQ(t.GetHandle(), nullptr);
  EXPECT_EQ(t.GetStackSize(), 0);
  EXPECT_EQ(t.Close(), 0);
  ASSERT_EQ(t.CreateThread(CountRun, &probe), 1);
  EXPECT_NE(t.GetHandle(), nullptr);
  EXPECT_EQ(probe.started.Wait(-1), 1);
  EXPECT_EQ(t.CreateThread(CountRun, &probe), 0);  // a record exists
  EXPECT_EQ(t.Close(), 1);
  EXPECT_EQ(t.GetHandle(), nullptr);
  ASSERT_EQ(t.CreateThread(CountRun, &probe), 1);
  EXPECT_EQ(probe.started.Wait(-1), 1);
  EXPECT_EQ(probe.runs, 2);
  EXPECT_EQ(CVThread::SetName("Davur-Test"), -1);
}

TEST(CVThreadTest, StackSizeAndExit) {
  CVThread t;
  EXPECT_EQ(t.SetStackSize(0), 0);
  EXPECT_EQ(t.SetStackSize(512 * 1024), 1);
  EXPECT_EQ(t.SetStackSize(-1), 0);  // keeps the previous size
  ThreadProbe probe;
  probe.started.Create(1);
  probe.ended.Create(0);
  ASSERT_EQ(t.CreateThread(RunAndExit, &probe), 1);
  // Sanitizers may add room of their own; the platform default is far larger.
  EXPECT_GE(t.GetStackSize(), 512 * 1024);
  EXPECT_LT(t.GetStackSize(), 2 * 1024 * 1024);
  EXPECT_EQ(probe.started.Wait(-1), 1);
  // The thread ended inside ExitThread: the code after it never ran.
  EXPECT_EQ(probe.ended.Wait(-1), 1);
  EXPECT_FALSE(probe.afterExit);
}

TEST(CVSpinLockTest, GuardsACounter) {
  CVSpinLock lock;
  EXPECT_EQ(lock.Lock(), 0);  // no word before Create
  ASSERT_EQ(lock.Create(), 1);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        lock.Lock();
        ++counter;
        lock.Unlock();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 20000);
}
