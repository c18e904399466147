#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VTimer.h"
#include "mapkit/vi/vos/vsi/ios/VVos.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;

namespace {

struct Fired {
  int id;
  int64_t argument;
  unsigned tick;
};

std::mutex g_mu;
std::vector<Fired> g_fired;
std::function<void(int)> g_inCallback;

void Record(int id, int64_t argument) {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_fired.push_back({id, argument, VGetTickCount()});
  }
  if (g_inCallback) g_inCallback(id);
}

std::vector<Fired> FiredSoFar() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_fired;
}
size_t FiredCount() { return FiredSoFar().size(); }

class MessageRecorder : public vi_map::CVMsgObserver {
 public:
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    got.push_back({msgId, wParam, lParam, ptr, plat::dispatch::IsMainThread(), VGetTickCount()});
    return 0;
  }
  struct Msg {
    unsigned msgId;
    int wParam;
    long lParam;
    void* ptr;
    bool onMain;
    unsigned tick;
  };
  std::vector<Msg> got;  // main thread only
};

// The engine's start order; virtual time so that the 100 ms pace follows the
// test's clock.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVVos::GlobalInit(), 1);
    ASSERT_EQ(CVMsg::GlobalInit(), 1);
    CVTimer::GlobalInit(0);
    g_fired.clear();
    g_inCallback = nullptr;
  }
  void TearDown() override {
    CVTimer::KillAllTimers();
    Drive([] { return !CVTimer::IsRunning(); }, 1000);
    g_inCallback = nullptr;
    plat::dispatch::RunUntilIdle();
    CVMsg::GlobalUnInit();
    CVVos::GlobalUnInit();
  }

  // Moves virtual time in small steps until pred holds or limitMs of virtual
  // time have passed. Each step waits first for the timer thread to be asleep
  // on the clock again (or ended, or paused on its event), so the clock never
  // runs ahead of a pass a loaded machine has not scheduled yet.
  bool Drive(const std::function<bool()>& pred, int limitMs, int stepMs = 10) {
    auto idle = [] {
      return !CVTimer::IsRunning() || CVEventGroup::GetState(CVEventGroup::kTimer) == CVWakeEvent::kSleeping;
    };
    for (int t = 0; t < limitMs; t += stepMs) {
      if (!testsupport::ClockSettled(1, [&] { return pred() || idle(); })) return false;
      if (pred()) return true;
      vt_.Advance(stepMs);
    }
    return testsupport::ClockSettled(1, [&] { return pred() || idle(); }) && pred();
  }

  testsupport::VirtualTime vt_;
};

}  // namespace

TEST_F(TimerTest, TimerWithoutCallbackPostsMessage17ToTheMainQueue) {
  struct Case {
    int64_t argument;
    long lParam;
  };
  const Case cases[] = {{7, 7}, {0x100000007LL, 7}, {-1, 4294967295L}};
  MessageRecorder all;
  ASSERT_EQ(CVMsg::AttachAllMsgsObserver(&all), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    all.got.clear();
    const unsigned set = VGetTickCount();
    ASSERT_EQ(CVTimer::SetTimer(5, nullptr, c.argument, 300, 0, 1), 0);
    EXPECT_TRUE(CVTimer::IsRunning());
    ASSERT_TRUE(Drive([&] { return !all.got.empty(); }, 1000));
    const MessageRecorder::Msg& m = all.got[0];
    EXPECT_EQ(m.msgId, 17u);
    EXPECT_EQ(m.wParam, 5);
    EXPECT_EQ(m.lParam, c.lParam);
    EXPECT_EQ(m.ptr, nullptr);
    EXPECT_TRUE(m.onMain);
    EXPECT_GE(m.tick - set, 300u);
    EXPECT_LE(m.tick - set, 500u);
    // Once only: the slot is freed and the thread ends.
    EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
    EXPECT_EQ(CVTimer::KillTimer(5), 0);
    Drive([] { return false; }, 400, 50);
    EXPECT_EQ(all.got.size(), 1u);
  }
  CVMsg::DetachAllMsgsObserver(&all);
}

TEST_F(TimerTest, CallbackRepeatsItsCountOnThePace) {
  const unsigned set = VGetTickCount();
  ASSERT_EQ(CVTimer::SetTimer(5, Record, 42, 200, 100, 3), 0);
  ASSERT_TRUE(Drive([] { return FiredCount() == 3; }, 2000));
  EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
  Drive([] { return false; }, 500, 50);
  std::vector<Fired> fired = FiredSoFar();
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_GE(fired[0].tick - set, 200u);
  EXPECT_LE(fired[0].tick - set, 400u);
  for (size_t i = 1; i < fired.size(); ++i) {
    EXPECT_GE(fired[i].tick - fired[i - 1].tick, 100u);
    EXPECT_LE(fired[i].tick - fired[i - 1].tick, 300u);
  }
  for (const Fired& f : fired) {
    EXPECT_EQ(f.id, 5);
    EXPECT_EQ(f.argument, 42);
  }
  EXPECT_EQ(CVTimer::KillTimer(5), 0);
}

TEST_F(TimerTest, CountZeroRepeatsUntilKilled) {
  ASSERT_EQ(CVTimer::SetTimer(8, Record, 0, 100, 100, 0), 0);
  ASSERT_TRUE(Drive([] { return FiredCount() >= 6; }, 3000));
  EXPECT_EQ(CVTimer::KillTimer(8), 1);
  const size_t atKill = FiredCount();
  EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
  Drive([] { return false; }, 500, 50);
  EXPECT_EQ(FiredCount(), atKill);
}

TEST_F(TimerTest, SettingAnIdAgainReplacesItsValuesAndRestartsItsTime) {
  ASSERT_EQ(CVTimer::SetTimer(9, Record, 1, 300, 0, 1), 0);
  Drive([] { return false; }, 250);
  const unsigned reset = VGetTickCount();
  ASSERT_EQ(CVTimer::SetTimer(9, Record, 2, 300, 0, 1), 0);
  ASSERT_TRUE(Drive([] { return FiredCount() == 1; }, 1000));
  std::vector<Fired> fired = FiredSoFar();
  EXPECT_EQ(fired[0].argument, 2);
  // Restarted: not due before the new interval, less the part of a pace step
  // that had run when it was reset.
  EXPECT_GE(fired[0].tick - reset, 300u - CVTimer::kPaceMs);
  EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
  EXPECT_EQ(FiredCount(), 1u);
}

TEST_F(TimerTest, SlotLimitsAndBadIds) {
  EXPECT_EQ(CVTimer::SetTimer(0, Record, 0, 100, 0, 1), -1);
  EXPECT_FALSE(CVTimer::IsRunning());
  for (int id = 1; id <= CVTimer::kSlots; ++id) ASSERT_EQ(CVTimer::SetTimer(id, Record, 0, 100000, 0, 1), 0) << id;
  EXPECT_EQ(CVTimer::SetTimer(51, Record, 0, 100, 0, 1), -2);
  EXPECT_EQ(CVTimer::SetTimer(50, Record, 0, 200000, 0, 1), 0);  // an update needs no free slot
  EXPECT_EQ(CVTimer::KillTimer(77), 0);
  EXPECT_EQ(CVTimer::KillTimer(0), 0);
  EXPECT_EQ(CVTimer::KillTimer(50), 1);
  EXPECT_EQ(CVTimer::KillTimer(50), 0);
  EXPECT_EQ(CVTimer::SetTimer(51, Record, 0, 100000, 0, 1), 0);  // the freed slot is reused
  CVTimer::KillAllTimers();
  for (int id = 1; id <= 51; ++id) EXPECT_EQ(CVTimer::KillTimer(id), 0);
  EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
  EXPECT_EQ(FiredCount(), 0u);
}

TEST_F(TimerTest, CallbacksMaySetAndKillTimers) {
  g_inCallback = [](int id) {
    if (id == 1) {
      CVTimer::KillTimer(1);                       // repeats forever otherwise
      CVTimer::SetTimer(2, Record, 20, 100, 0, 1);  // a new one from inside
    }
  };
  ASSERT_EQ(CVTimer::SetTimer(1, Record, 10, 100, 100, 0), 0);
  ASSERT_TRUE(Drive([] { return FiredCount() == 2; }, 2000));
  EXPECT_TRUE(Drive([] { return !CVTimer::IsRunning(); }, 1000));
  Drive([] { return false; }, 300, 50);
  std::vector<Fired> fired = FiredSoFar();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].id, 1);
  EXPECT_EQ(fired[1].id, 2);
}

TEST_F(TimerTest, ATimerSetLateInACallbackWaitsItsWholeInterval) {
  // The callback takes 5 ms, so the new slot's tick is later than the pass's
  // own; the new slot lies further down the table and is visited in the
  // same pass.
  std::atomic<unsigned> setAt{0};
  g_inCallback = [this, &setAt](int id) {
    if (id != 1) return;
    vt_.Advance(5);
    setAt = VGetTickCount();
    CVTimer::SetTimer(2, Record, 0, 10000, 0, 1);
  };
  ASSERT_EQ(CVTimer::SetTimer(1, Record, 0, 200, 0, 1), 0);
  ASSERT_TRUE(Drive([] { return FiredCount() == 2; }, 12000, 50));
  std::vector<Fired> fired = FiredSoFar();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].id, 2);
  EXPECT_GE(fired[1].tick - setAt.load(), 10000u);
}

TEST_F(TimerTest, ANewTimerIsServedWhileTheThreadEnds) {
  // Each one-shot timer ends the thread; the next one is set at once, often
  // while the old thread is still on its way out, and must still fire.
  g_inCallback = nullptr;
  for (int round = 1; round <= 100; ++round) {
    ASSERT_EQ(CVTimer::SetTimer(round, Record, round, 0, 0, 1), 0);
    // Due at once: the clock only has to move past the thread's pacing,
    // however late a loaded machine starts the new thread, so the bound is
    // on real time, not on how far the clock went.
    ASSERT_TRUE(testsupport::Eventually([this, round] {
      if (FiredCount() == static_cast<size_t>(round)) return true;
      vt_.Advance(CVTimer::kPaceMs);
      return false;
    }, 10000)) << round;
  }
}

TEST_F(TimerTest, ThreadPausesWhileItsEventSlotIsReset) {
  // Reset first: a pass already under way when the slot is reset may still
  // fire, since the thread pauses only at its next wait.
  EXPECT_EQ(CVEventGroup::ResetEvent(CVEventGroup::kSelectBackground), 5);
  ASSERT_EQ(CVTimer::SetTimer(3, Record, 0, 200, 0, 1), 0);
  EXPECT_TRUE(testsupport::Eventually([] { return CVEventGroup::GetState(100) == CVWakeEvent::kSleeping; }));
  Drive([] { return false; }, 1000, 50);
  EXPECT_EQ(FiredCount(), 0u);
  CVEventGroup::SetEvent(CVEventGroup::kSelectBackground);
  ASSERT_TRUE(Drive([] { return FiredCount() == 1; }, 1000));
}

TEST(VosTest, OnlyTheLastStopUndoesTheFirstStart) {
  const CVString chinese = CVCMMap::Utf8ToUnicode("地图", 6);
  auto cp0Bytes = [&] { return CVCMMap::WideCharToMultiByte(VCP_ACP, chinese.GetString(), 2, nullptr, 0); };
  ASSERT_EQ(CVVos::GlobalInit(), 1);
  EXPECT_EQ(cp0Bytes(), 4);  // tables loaded
  EXPECT_EQ(CVEventGroup::ResetEvent(200), 1);
  EXPECT_EQ(CVVos::GlobalInit(), 1);
  EXPECT_EQ(CVEventGroup::GetState(200), CVWakeEvent::kAboutToSleep);  // the same group
  CVVos::GlobalUnInit();
  EXPECT_EQ(CVEventGroup::GetState(200), CVWakeEvent::kAboutToSleep);
  EXPECT_EQ(cp0Bytes(), 4);
  CVVos::GlobalUnInit();
  EXPECT_EQ(cp0Bytes(), 0);  // released
  EXPECT_EQ(CVEventGroup::GetState(200), CVWakeEvent::kRunning);  // a new group
  CVVos::GlobalUnInit();  // unbalanced: nothing happens
  ASSERT_EQ(CVVos::GlobalInit(), 1);
  EXPECT_EQ(cp0Bytes(), 4);
  CVVos::GlobalUnInit();
}
