#include "platform/gl/display_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "testing/support/test_support.h"

namespace {

using plat::gl::DisplayLink;

// Moves the clock to each refresh in turn and waits for the ticks due.
int RunRefreshes(testsupport::VirtualTime& vt, int refreshes, int interval, const int& ticks) {
  int64_t at = 0;
  for (int r = 1; r <= refreshes; ++r) {
    const int64_t next = (r * 1000 + 59) / 60;
    vt.Advance(next - at);
    at = next;
    const int want = r / interval;
    EXPECT_TRUE(testsupport::Eventually([&] { return ticks >= want; })) << "refresh " << r;
    EXPECT_EQ(ticks, want) << "refresh " << r;
  }
  return ticks;
}

// Moves the clock in steps of 5 ms; after each, a marker queued for now
// reaches the main queue behind every task that was due, so waiting for it
// runs them all.
void RunFor(testsupport::VirtualTime& vt, int64_t ms) {
  for (int64_t i = 0; i < ms; i += 5) {
    vt.Advance(5);
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    EXPECT_TRUE(testsupport::Eventually([&] { return marker; }));
  }
}

TEST(DisplayLinkTest, TicksSixtyOrThirtyTimesAClockSecondOnTheMainQueue) {
  for (int interval : {1, 2}) {
    testsupport::VirtualTime vt;
    int ticks = 0;
    bool on_main = true;
    auto link = DisplayLink::Create([&](DisplayLink&) {
      ++ticks;
      on_main = on_main && plat::dispatch::IsMainThread();
    });
    link->SetFrameInterval(interval);
    link->Start();
    EXPECT_EQ(RunRefreshes(vt, 60, interval, ticks), 60 / interval) << "interval " << interval;
    EXPECT_TRUE(on_main);
    EXPECT_DOUBLE_EQ(link->duration(), interval / 60.0);
    link->Invalidate();
  }
}

TEST(DisplayLinkTest, PauseSkipsTicksAndInvalidateEndsThem) {
  testsupport::VirtualTime vt;
  int ticks = 0;
  auto link = DisplayLink::Create([&](DisplayLink&) { ++ticks; });
  link->SetFrameInterval(0);  // ignored
  EXPECT_EQ(link->frameInterval(), 1);
  link->Start();
  RunFor(vt, 100);
  const int before = ticks;
  EXPECT_GE(before, 5);
  link->SetPaused(true);
  RunFor(vt, 200);
  EXPECT_EQ(ticks, before);
  link->SetPaused(false);
  RunFor(vt, 100);
  EXPECT_GT(ticks, before);
  link->Invalidate();
  EXPECT_FALSE(link->valid());
  const int after = ticks;
  RunFor(vt, 200);
  EXPECT_EQ(ticks, after);
}

TEST(DisplayLinkTest, AClockJumpTicksOnceAndKeepsTheGrid) {
  testsupport::VirtualTime vt;
  int ticks = 0;
  auto link = DisplayLink::Create([&](DisplayLink&) { ++ticks; });
  link->Start();
  vt.Advance(500);  // 30 refreshes passed: one tick
  ASSERT_TRUE(testsupport::Eventually([&] { return ticks >= 1; }));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(ticks, 1);
  vt.Advance(17);  // the next refresh after 500 ms is at 516.7 ms
  EXPECT_TRUE(testsupport::Eventually([&] { return ticks >= 2; }));
  EXPECT_EQ(ticks, 2);
  link->Invalidate();
}

}  // namespace
