/*
 * Runs the map view manager's frame loop on a virtual clock and checks how often surfaces draw,
 * when a display link exists and which calls reach the surfaces and their controls. The surfaces
 * write frame, start and stop lines to one shared log, so the order between two surfaces can be
 * checked as well as the counts. The manager is a shared instance that outlives a table row, so
 * the tests that loop over surfaces remove them and stop the link before the next row begins.
 */
#include <fstream>

#include "mapkit/view/tests/view_fixture.h"

namespace view_test {
namespace {

using FrameLoopTest = ViewTest;

// Moves the clock in 5 ms steps; a marker queued for now after each step
// reaches the main queue behind every tick that was due.
void RunClock(testsupport::VirtualTime& time, int ms) {
  // A length that is not a multiple of 5 runs on to the next full step. Waiting for the marker in
  // each step lets the due ticks run before the clock moves again, so ticks are not lumped
  // together.
  for (int i = 0; i < ms; i += 5) {
    time.Advance(5);
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    EXPECT_TRUE(testsupport::Eventually([&] { return marker; }));
  }
}

// An interval of 2 halves the frame rate. The names must be compared whole: "iPhone10,1" starts
// like "iPhone1,1" but gets 1. An unlisted or empty name also falls back to 1.
TEST_F(FrameLoopTest, FrameIntervalByMachine) {
  struct Row {
    const char* machine;
    int interval;
  } rows[] = {{"iPhone1,1", 2}, {"iPhone1,2", 2}, {"iPhone2,1", 2}, {"iPhone3,3", 2}, {"iPod4,1", 2},
              {"iPod1,1", 2},   {"iPhone1,3", 1}, {"iPhone10,1", 1}, {"iPad2,1", 1},  {"iPod5,1", 1},
              {"x86_64", 1},    {"", 1}};
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.machine);
    plat::settings::Set("device.machine", r.machine);
    // The interval is read after a control has been created with this row's machine in the
    // settings; reading it earlier could show the previous row's value.
    ASSERT_NE(m->creatFirstMapControl(), nullptr);
    EXPECT_EQ(m->animationFrameInterval(), r.interval);
  }
}

TEST_F(FrameLoopTest, OneSecondDrawsEverySurfaceInListOrder) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  for (const char* machine : {"iPhone10,1", "iPod4,1"}) {
    SCOPED_TRACE(machine);
    plat::settings::Set("device.machine", machine);
    ASSERT_NE(m->creatFirstMapControl(), nullptr);
    auto s1 = Surface("s1");
    auto s2 = Surface("s2");
    // Lines written while the surfaces were set up must not count, because the log size is
    // compared exactly below.
    log.clear();
    m->drawStart();
    RunClock(time, 1000);
    // The link ticks 60 times in 1000 ms. Interval 1 gives 60 frames per surface and 120 log
    // lines; interval 2 gives 30 frames and 60 lines.
    const int want = std::string(machine) == "iPod4,1" ? 30 : 60;
    EXPECT_EQ(s1->frames, want);
    EXPECT_EQ(s2->frames, want);
    ASSERT_EQ(log.size(), static_cast<size_t>(2 * want));
    for (size_t i = 0; i + 1 < log.size(); i += 2) {
      EXPECT_EQ(log[i], "s1 frame");
      EXPECT_EQ(log[i + 1], "s2 frame");
    }
    // Both surfaces go before the stop, since drawStop keeps the link while another surface is
    // still drawing. A link left over here would carry the old interval's state into the next
    // machine.
    m->removeMapViewInManager(s1);
    m->removeMapViewInManager(s2);
    m->drawStop();
    ASSERT_EQ(m->displayLink(), nullptr);
  }
}

TEST_F(FrameLoopTest, NoLinkInBackgroundAndNeverTwo) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto s1 = Surface("s1");
  m->setIsBackGround(true);
  m->drawStart();
  EXPECT_EQ(m->displayLink(), nullptr);
  m->setIsBackGround(false);
  m->drawStart();
  auto link = m->displayLink();
  ASSERT_NE(link, nullptr);
  // A second start must reuse the running link; two links would draw each surface twice per tick.
  m->drawStart();
  EXPECT_EQ(m->displayLink(), link);
  RunClock(time, 100);
  const int before = s1->frames;
  // Without at least one frame here, the unchanged count checked after the move to the background
  // would prove nothing.
  EXPECT_GT(before, 0);
  // Ticks in the background draw nothing; the link stays.
  m->setIsBackGround(true);
  RunClock(time, 100);
  EXPECT_EQ(s1->frames, before);
  EXPECT_EQ(m->displayLink(), link);
  m->drawStop();
  EXPECT_EQ(m->displayLink(), nullptr);
  // The test holds its own reference, so it can see that stopping also invalidates the link and
  // does not merely drop the manager's pointer.
  EXPECT_FALSE(link->valid());
}

// The link survives a stop when two surfaces are listed, at least one has its draw flag set and
// the app is in the foreground. A single drawing surface does not keep it, as there is no other
// surface to serve.
TEST_F(FrameLoopTest, DrawStopKeepsTheLinkWhileAnotherSurfaceDraws) {
  struct Row {
    const char* name;
    int surfaces;
    int drawing;  // surfaces whose draw flag is 1
    bool background;
    bool keeps;
  } rows[] = {
      {"none", 0, 0, false, false},          {"one drawing", 1, 1, false, false},
      {"two, one drawing", 2, 1, false, true}, {"two idle", 2, 0, false, false},
      {"two drawing, background", 2, 2, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
    std::vector<std::shared_ptr<TestSurface>> surfaces;
    for (int i = 0; i < r.surfaces; ++i) {
      surfaces.push_back(Surface("s" + std::to_string(i)));
      // The first r.drawing surfaces get flag 1 and the rest 0: for "two, one drawing", s0 draws
      // and s1 is idle.
      surfaces.back()->ctrl->setDrawFlag(i < r.drawing ? 1 : 0);
    }
    m->drawStart();
    ASSERT_NE(m->displayLink(), nullptr);
    // The background flag is set after drawStart because a start in the background creates no
    // link, and the row needs one to stop.
    m->setIsBackGround(r.background);
    m->drawStop();
    EXPECT_EQ(m->displayLink() != nullptr, r.keeps);
    // Surfaces are removed and the foreground restored before the last stop, so a link that the
    // row kept is released too.
    for (const auto& s : surfaces) m->removeMapViewInManager(s);
    m->setIsBackGround(false);
    m->drawStop();
  }
}

TEST_F(FrameLoopTest, ActivityReachesControlsAndSurfacesInOrder) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto s1 = Surface("s1");
  auto s2 = Surface("s2");
  RecordingMapControl* c1 = Rec(s1);
  RecordingMapControl* c2 = Rec(s2);
  log.clear();
  // Setting the flag stops the surfaces and pauses their controls by itself. OnBackground is a
  // separate step that reaches the controls and adds no surface line, hence the log size staying
  // at 2.
  m->setIsBackGround(true);
  EXPECT_TRUE(m->isBackGround());
  EXPECT_EQ(log, (std::vector<std::string>{"s1 stop", "s2 stop"}));
  EXPECT_EQ(c1->CallsStartingWith("OnPause").size(), 1u);
  EXPECT_EQ(c2->CallsStartingWith("OnPause").size(), 1u);
  m->OnBackground();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(c1->CallsStartingWith("OnBackground").size(), 1u);
  EXPECT_EQ(c2->CallsStartingWith("OnBackground").size(), 1u);
  log.clear();
  m->setIsBackGround(false);
  EXPECT_EQ(log, (std::vector<std::string>{"s1 start", "s2 start"}));
  EXPECT_EQ(c1->CallsStartingWith("OnResume").size(), 1u);
  EXPECT_EQ(c2->CallsStartingWith("OnResume").size(), 1u);
  m->OnForeground();
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(c1->CallsStartingWith("OnForeground").size(), 1u);
  EXPECT_EQ(c2->CallsStartingWith("OnForeground").size(), 1u);
}

// The style is switched on when the path names an existing file, and the call goes to the first
// listed surface's control alone. The rows depend on their order: the second needs the file to be
// absent, the third creates it.
TEST_F(FrameLoopTest, CustomStyleSwitchesTheFirstSurfacesControl) {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  auto s1 = Surface("s1");
  auto s2 = Surface("s2");
  RecordingMapControl* c1 = Rec(s1);
  RecordingMapControl* c2 = Rec(s2);
  const std::string style = testsupport::FreshDir("style") + "/custom.json";
  struct Row {
    std::string path;
    bool write;
    bool switches;
  } rows[] = {{"", false, false}, {style, false, false}, {style, true, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before its path is handed over.
    if (r.write) std::ofstream(r.path) << "{}";
    c1->calls.clear();
    c2->calls.clear();
    m->setCustomMapStyleJsonFilePath(r.path);
    m->setCustomMapEnable(1);
    if (r.switches) {
      EXPECT_EQ(c1->calls, (std::vector<std::string>{"SetCustomStyleEnable 1", "ClearLayer -1"}));
    } else {
      EXPECT_TRUE(c1->calls.empty());
    }
    EXPECT_TRUE(c2->calls.empty());
  }
}

}  // namespace
}  // namespace view_test
