#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace {

using G = CVEventGroup;
const int kAllSlots[] = {200, 201, 202, 300, 301, 302, 100, 101};

bool SleepsNow(int id) {
  return testsupport::Eventually([id] { return G::GetState(id) == CVWakeEvent::kSleeping; });
}

// A worker that waits once on an id or selector.
struct Waiter {
  explicit Waiter(int idOrSelector) : thread([this, idOrSelector] {
    result = G::WaitEvent(idOrSelector);
    done = true;
  }) {}
  ~Waiter() {
    if (thread.joinable()) thread.join();
  }
  std::atomic<int> result{-1};
  std::atomic<bool> done{false};
  std::thread thread;
};

// A worker waits on waitOn and must sleep in slot sleeper until setWith is
// set; the wait then reports that it slept.
void ExpectSleepsUntilSet(int waitOn, int sleeper, int setWith) {
  Waiter w(waitOn);
  ASSERT_TRUE(SleepsNow(sleeper));
  EXPECT_FALSE(w.done.load());
  EXPECT_EQ(G::SetEvent(setWith), 1);  // only the sleeping slot counts
  w.thread.join();
  EXPECT_EQ(w.result.load(), 1);
  EXPECT_EQ(G::GetState(sleeper), CVWakeEvent::kRunning);
}

class EventGroupTest : public ::testing::Test {
 protected:
  // A fresh group: earlier cases' workers leave slots set.
  void SetUp() override { G::Destroy(); }
  void TearDown() override { G::Destroy(); }
};

}  // namespace

TEST_F(EventGroupTest, NewGroupRunsEverySlotButTheRenderOnes) {
  ASSERT_NE(G::GetInstance(), nullptr);
  EXPECT_EQ(G::GetInstance(), G::GetInstance());
  for (int id : kAllSlots) {
    SCOPED_TRACE(id);
    const bool render = id == 301 || id == 302;
    EXPECT_EQ(G::GetState(id), render ? CVWakeEvent::kAboutToSleep : CVWakeEvent::kRunning);
  }
  EXPECT_TRUE(G::IsSleeping(301));
  EXPECT_TRUE(G::IsSleeping(302));
  EXPECT_FALSE(G::IsSleeping(300));  // only the render slots answer
  EXPECT_EQ(G::GetState(999), 0);
}

TEST_F(EventGroupTest, SlotProtocolNeverSleepsThroughASet) {
  struct Step {
    enum Op { kReset, kSet, kWait } op;
    int result;
    int stateAfter;
  };
  using S = Step;
  const std::vector<std::vector<Step>> scripts = {
      // Set between reset and wait: the wait passes and the slot runs.
      {{S::kReset, 1, 3}, {S::kSet, 0, 4}, {S::kWait, 0, 1}, {S::kReset, 1, 3}},
      // Set while running: the next reset fails and the wait passes.
      {{S::kSet, 0, 4}, {S::kReset, 0, 4}, {S::kWait, 0, 1}},
      // A wait without a reset is a pause point that passes.
      {{S::kWait, 0, 1}, {S::kWait, 0, 1}},
      // A second reset changes nothing.
      {{S::kReset, 1, 3}, {S::kReset, 0, 3}, {S::kSet, 0, 4}, {S::kSet, 0, 4}, {S::kWait, 0, 1}},
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    CVWakeEvent slot;
    ASSERT_EQ(slot.Init(300), 1);
    for (const Step& s : scripts[i]) {
      const int r = s.op == S::kReset ? slot.ResetEvent() : s.op == S::kSet ? slot.SetEvent(0) : slot.WaitEvent();
      EXPECT_EQ(r, s.result);
      EXPECT_EQ(slot.GetState(), s.stateAfter);
    }
    EXPECT_EQ(slot.Close(), 1);
    EXPECT_EQ(slot.Close(), 0);
  }
}

TEST_F(EventGroupTest, SelectorsAddressTheirSlots) {
  struct Case {
    int selector;
    std::set<int> slots;
  };
  const Case cases[] = {
      {0, {200, 201, 202, 300, 100, 101}}, {1, {200, 201, 300, 100, 101}}, {10, {100, 101}},
      {20, {200, 201, 202}},               {30, {300, 301, 302}},          {100, {100}},
      {202, {202}},                        {302, {302}},                   {999, {}},
      {2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    G::Destroy();
    G::SetAwake(301, 0);  // make both render slots run so every reset counts
    G::SetAwake(302, 0);
    EXPECT_EQ(G::ResetEvent(c.selector), static_cast<int>(c.slots.size()));
    for (int id : kAllSlots) {
      EXPECT_EQ(G::GetState(id), c.slots.count(id) ? CVWakeEvent::kAboutToSleep : CVWakeEvent::kRunning) << id;
    }
    EXPECT_EQ(G::SetEvent(c.selector), 0);  // about to sleep becomes set, nobody slept
    for (int id : c.slots) EXPECT_EQ(G::GetState(id), CVWakeEvent::kSetWhileRunning) << id;
    EXPECT_EQ(G::WaitEvent(c.selector), 0);
    for (int id : kAllSlots) EXPECT_EQ(G::GetState(id), CVWakeEvent::kRunning) << id;
  }
  G::Destroy();
  EXPECT_EQ(G::Close(0), 8);  // closing addresses the render slots too
  for (int id : kAllSlots) EXPECT_EQ(G::GetState(id), CVWakeEvent::kClosed);
}

TEST_F(EventGroupTest, BackgroundResetPausesAWorkerUntilItsSlotIsSet) {
  for (int waker : {200, 1}) {
    SCOPED_TRACE(waker);
    EXPECT_EQ(G::ResetEvent(1), 5);
    ExpectSleepsUntilSet(200, 200, waker);
    G::SetEvent(1);  // let the other slots run again
    G::WaitEvent(1);
  }
}

TEST_F(EventGroupTest, SelectorWaitSleepsOnEachResetSlotInTurn) {
  EXPECT_EQ(G::ResetEvent(10), 2);
  Waiter timer(10);
  ASSERT_TRUE(SleepsNow(100));
  EXPECT_EQ(G::GetState(101), CVWakeEvent::kAboutToSleep);  // not reached yet
  EXPECT_EQ(G::SetEvent(100), 1);
  ASSERT_TRUE(SleepsNow(101));
  EXPECT_EQ(G::SetEvent(101), 1);
  timer.thread.join();
  EXPECT_EQ(timer.result.load(), 2);
}

TEST_F(EventGroupTest, KeepAwakeHoldsARenderSlotUntilItsTickHasPassed) {
  testsupport::VirtualTime vt;
  G::GetInstance();
  EXPECT_EQ(G::SetAwake(300, VGetTickCount() + 500), 0);
  EXPECT_EQ(G::GetState(300), CVWakeEvent::kRunning);

  EXPECT_EQ(G::SetAwake(301, VGetTickCount() + 500), 1);
  EXPECT_FALSE(G::IsSleeping(301));
  EXPECT_EQ(G::ResetEvent(301), 1);
  EXPECT_FALSE(G::IsSleeping(301));  // still within its tick
  EXPECT_EQ(G::WaitEvent(301), 0);   // returns at once, running
  EXPECT_EQ(G::GetState(301), CVWakeEvent::kRunning);

  vt.Advance(500);
  EXPECT_EQ(G::ResetEvent(301), 1);
  EXPECT_EQ(G::WaitEvent(301), 0);  // the tick itself still counts as awake
  vt.Advance(1);
  EXPECT_EQ(G::ResetEvent(301), 1);
  EXPECT_TRUE(G::IsSleeping(301));  // past the tick: clears it, state 3
  ExpectSleepsUntilSet(301, 301, 301);
}

TEST_F(EventGroupTest, OnlyASingleRenderSlotTakesTheCallersKeepAwake) {
  testsupport::VirtualTime vt;
  G::GetInstance();
  // Addressed alone, 301 keeps the deadline: its wait passes.
  G::SetEvent(301, VGetTickCount() + 1000);
  G::WaitEvent(301);
  G::ResetEvent(301);
  EXPECT_EQ(G::WaitEvent(301), 0);
  EXPECT_EQ(G::GetState(301), CVWakeEvent::kRunning);

  // Through selector 30 the deadline is dropped: 302 sleeps when reset.
  G::SetEvent(30, VGetTickCount() + 1000);
  G::WaitEvent(302);
  G::ResetEvent(302);
  ExpectSleepsUntilSet(302, 302, 302);
}

// Wake looks and wakes in one step, telling its callback what it saw;
// IfSleeping acts only on a sleeping slot and changes nothing. Both answer
// for the render slots only.
TEST_F(EventGroupTest, WakeTellsWhetherARenderSlotSleptAndIfSleepingActsOnlyThen) {
  testsupport::VirtualTime vt;
  struct Row {
    const char* name;
    int id;
    std::function<void()> before;
    bool slept;
    int after;  // the state Wake leaves
  };
  const Row rows[] = {
      {"about to sleep", 301, [] { G::ResetEvent(301); }, true, CVWakeEvent::kRunning},
      {"running", 302, [] { G::SetAwake(302, 0); }, false, CVWakeEvent::kRunning},
      {"kept awake", 301,
       [] {
         G::SetAwake(301, VGetTickCount() + 500);
         G::ResetEvent(301);
       },
       false, CVWakeEvent::kRunning},
      {"closed", 302, [] { G::Close(302); }, true, CVWakeEvent::kClosed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    G::Destroy();
    G::GetInstance();
    r.before();
    const int state = G::GetState(r.id);
    EXPECT_EQ(G::IfSleeping(r.id, [] { return 7; }), r.slept ? 7 : 0);
    EXPECT_EQ(G::GetState(r.id), state) << "IfSleeping leaves the slot";
    int told = -1;
    EXPECT_EQ(G::Wake(r.id, [&](bool asleep) {
      told = asleep;
      return 5;
    }), 5);
    EXPECT_EQ(told, r.slept ? 1 : 0);
    EXPECT_EQ(G::GetState(r.id), r.after);
    if (r.after == CVWakeEvent::kClosed) continue;
    EXPECT_EQ(G::IfSleeping(r.id, [] { return 7; }), 0);
    // Woken as SetAwake(0) wakes: no keep-awake tick is left.
    G::ResetEvent(r.id);
    EXPECT_TRUE(G::IsSleeping(r.id));
  }
  bool called = false;
  EXPECT_EQ(G::Wake(300, [&](bool) { return called = true; }), 0);
  EXPECT_EQ(G::IfSleeping(300, [&] { return called = true; }), 0);
  EXPECT_FALSE(called) << "not a render slot";
}

TEST_F(EventGroupTest, ClosingWakesASleeperAndLaterCallsReturnAtOnce) {
  G::ResetEvent(200);
  Waiter dns(200);
  ASSERT_TRUE(SleepsNow(200));
  G::Destroy();  // closes all eight while the worker sleeps
  dns.thread.join();
  EXPECT_EQ(dns.result.load(), 1);

  // A closed slot of a kept group: waits pass, sets and resets fail.
  EXPECT_EQ(G::Close(201), 1);
  EXPECT_EQ(G::Close(201), 0);
  EXPECT_EQ(G::WaitEvent(201), 0);
  EXPECT_EQ(G::SetEvent(201), 0);
  EXPECT_EQ(G::ResetEvent(201), 0);
  EXPECT_TRUE(G::IsSleeping(301));

  // After Destroy the next use makes a fresh group.
  G::Destroy();
  EXPECT_EQ(G::GetState(201), CVWakeEvent::kRunning);
}

TEST_F(EventGroupTest, StressNoWakeUpIsLost) {
  // Each consumer follows the protocol literally: it finds nothing, resets
  // its slot and waits. Each producer hands over one item, sets the slot and
  // waits for that item to be consumed, so a single lost wake-up stalls it.
  constexpr int kProducers = 3;
  constexpr int kItems = 3000;
  struct Lane {
    int slot;
    int setWith;  // the id or selector the producers set
    std::atomic<int> produced{0};
    std::atomic<int> pending{0};
    std::atomic<int> consumed{0};
    std::atomic<int> sleeps{0};
    std::atomic<bool> stalled{false};
  };
  Lane lanes[] = {{200, 200}, {300, 1}, {302, 302}};
  G::GetInstance();
  const int total = kProducers * kItems;

  std::vector<std::thread> threads;
  for (Lane& lane : lanes) {
    threads.emplace_back([&lane, total] {
      while (lane.consumed.load() < total) {
        G::WaitEvent(lane.slot);  // pause point
        const int got = lane.pending.exchange(0);
        if (got) {
          lane.consumed += got;
          continue;
        }
        G::ResetEvent(lane.slot);
        lane.sleeps += G::WaitEvent(lane.slot);
      }
    });
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&lane] {
        for (int i = 0; i < kItems && !lane.stalled; ++i) {
          // A lost wake-up leaves an item unconsumed for good: 30 s on one
          // item is that, not a slow machine, however long the whole run.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          const int mine = ++lane.produced;
          lane.pending++;
          G::SetEvent(lane.setWith);
          while (lane.consumed.load() < mine && !lane.stalled) {
            if (std::chrono::steady_clock::now() > deadline) lane.stalled = true;
            std::this_thread::yield();
          }
        }
      });
    }
  }
  for (Lane& lane : lanes) {
    SCOPED_TRACE(lane.slot);
    // No window on the whole run: the producers' watchdog ends a stall.
    while (!testsupport::Eventually([&] { return lane.consumed.load() == total || lane.stalled; }, 1000)) {
    }
    EXPECT_FALSE(lane.stalled.load()) << "consumed " << lane.consumed.load() << " of " << total;
    if (lane.stalled) {
      // Free a consumer stuck on a lost wake-up so that the test can end.
      lane.consumed += total;
      G::SetEvent(lane.slot);
    }
  }
  for (auto& t : threads) t.join();
  for (Lane& lane : lanes) EXPECT_GT(lane.sleeps.load(), 0) << lane.slot;  // the race was really run
}
