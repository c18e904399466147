// Frames on real GL: the redraw protocol, the data thread with two
// controls, Draw with its textures and layers, screenshots, the status
// animation, and frames on their own thread beside status changes.
#include <GLES/gl.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/reload_gate.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/vi/vos/vsi/ios/VEventGroup.h"

namespace mapframe_test {
namespace {

using _zenmo_vi::CVEventGroup;

class MapFrameDrawTest : public MapFrameTest {};

TEST(InterpolatorTest, CurvesFromZeroToTenOverFour) {
  AccelerationInterpolator acc;
  DecelarationInterpolator dec;
  AccelerationDecelerationInterpolator both;
  struct Row {
    Interpolator* curve;
    const char* name;
    double atZero, atTwo, atFour;
  };
  const Row rows[] = {{&acc, "acceleration", 0, 2.5, 10}, {&dec, "deceleration", 0, 7.5, 10},
                      {&both, "acceleration-deceleration", 0, 8.75, 10}};
  for (const Row& r : rows) {
    r.curve->Init(0, 10, 4);
    EXPECT_NEAR(r.curve->GetValue(0), r.atZero, 1e-9) << r.name;
    EXPECT_NEAR(r.curve->GetValue(2), r.atTwo, 1e-9) << r.name;
    EXPECT_NEAR(r.curve->GetValue(4), r.atFour, 1e-9) << r.name;
  }
  acc.Init(5, 1, 2);
  EXPECT_NEAR(acc.GetValue(1), -1, 1e-9) << "a displacement from the start";
}

// The render event of the first control.
constexpr int kEvent = CVEventGroup::kRender1;

class PostMapMessageTest : public MapFrameTest {
 protected:
  PostMapMessageTest() : MapFrameTest(kStartTime) { m_init = false; }
  // 5 s before the 32-bit tick wraps.
  static constexpr int64_t kStartTime = (int64_t{396} << 32) - 5000;
  void Asleep() {
    control->PostMapMessage(39, 3, 1);
    ASSERT_TRUE(CVEventGroup::IsSleeping(kEvent));
  }
  void Awake() {
    control->PostMapMessage(39, 102, 0);
    ASSERT_FALSE(CVEventGroup::IsSleeping(kEvent));
  }
  // A frame has just ended, the slot asleep or awake, and nothing posted is
  // left over.
  void AfterAFrameEnd(bool asleep) {
    control->PostMapMessage(39, 3, 0);
    if (asleep)
      Asleep();
    else
      Awake();
    plat::dispatch::RunUntilIdle();
    driver->Take();
  }
};

TEST_F(PostMapMessageTest, CodesOfMessage39) {
  struct Row {
    const char* name;
    int message, code;
    long arg;
    bool asleep;
    int want;
    int postW;   // -1: nothing posted
    long postL;
    bool awakeAfter;
  };
  const Row rows[] = {
      {"0 stops", 39, 0, 77, true, 1, 0, 77, false},
      {"100 animation ended", 39, 100, 0, false, 1, 100, 0, true},
      {"1 asleep", 39, 1, 55, true, 1, 1, 55, true},
      {"1 awake, recent frame", 39, 1, 55, false, 1, -1, 0, true},
      {"101 asleep", 39, 101, 9, true, 1, 1, 101, true},
      {"103 asleep", 39, 103, 9, true, 1, 1, 103, true},
      {"1000 asleep", 39, 1000, 0, true, 1, 1, 1000, true},
      {"2 asleep", 39, 2, 1234, true, 1, 2, 1234, false},
      {"2 awake", 39, 2, 1234, false, 0, -1, 0, true},
      {"3 frame start", 39, 3, 1, false, 1, -1, 0, false},
      {"3 frame end awake", 39, 3, 0, false, 1, -1, 0, true},
      {"3 frame end asleep", 39, 3, 0, true, 0, -1, 0, false},
      {"3 with 5", 39, 3, 5, true, -1, -1, 0, false},
      {"4 restarts", 39, 4, 8, true, 1, 1, 8, true},
      {"102 wakes only", 39, 102, 0, true, 1, -1, 0, true},
      {"another code", 39, 7, 0, true, -1, -1, 0, false},
      {"message 40", 40, 1, 0, true, -1, -1, 0, false},
  };
  for (const Row& r : rows) {
    AfterAFrameEnd(r.asleep);
    plat::Clock::Advance(3);
    EXPECT_EQ(control->PostMapMessage(r.message, r.code, r.arg), r.want) << r.name;
    EXPECT_EQ(control->GetLastActivityTick(), _zenmo_vi::VGetTickCount()) << r.name << ": activity stamped";
    EXPECT_EQ(!CVEventGroup::IsSleeping(kEvent), r.awakeAfter) << r.name;
    plat::dispatch::RunUntilIdle();
    const auto seen = driver->Take();
    if (r.postW < 0) {
      EXPECT_EQ(Count(seen, 39), 0) << r.name;
    } else {
      ASSERT_EQ(Count(seen, 39), 1) << r.name;
      EXPECT_EQ(Count(seen, 39, r.postW, r.postL), 1) << r.name;
    }
  }
}

TEST_F(PostMapMessageTest, AnAwakeLoopIsRestartedAfterASecondWithoutFrames) {
  // Twice: before the tick wraps and across the wrap.
  for (int round = 0; round < 2; ++round) {
    control->PostMapMessage(39, 3, 0);
    Awake();
    const uint32_t end = control->GetFrameEndTick();
    plat::Clock::Advance(500);
    plat::dispatch::RunUntilIdle();
    driver->Take();
    EXPECT_EQ(control->PostMapMessage(39, 103, 0), 1);
    plat::dispatch::RunUntilIdle();
    EXPECT_TRUE(driver->Take().empty()) << "round " << round << ": 500 ms after the frame end";
    EXPECT_EQ(control->GetFrameEndTick(), end);
    plat::Clock::Advance(1000);
    EXPECT_EQ(control->PostMapMessage(39, 103, 0), 1);
    plat::dispatch::RunUntilIdle();
    const auto seen = driver->Take();
    EXPECT_EQ(Count(seen, 39, 1, 10000), 1) << "round " << round << ": 1500 ms after the frame end";
    EXPECT_EQ(control->GetFrameEndTick(), _zenmo_vi::VGetTickCount());
    if (round == 0) {
      // The next frame ends 300 ms before the wrap, so that the 500 ms
      // look falls after it.
      plat::Clock::Advance(static_cast<uint32_t>(0u - 300u - _zenmo_vi::VGetTickCount()));
      ASSERT_EQ(_zenmo_vi::VGetTickCount(), 0u - 300u);
    }
  }
}

// A post from the data thread while the main thread acts on the same slot
// between the post's look at it and what the post does about it: a whole
// frame (its end finds the slot asleep and stops the loop), or a start
// asked by the view. However the two meet, the loop ends up asked for: by
// the frame's result, or by a 39/1 delivered after any stop.
TEST_F(PostMapMessageTest, PostsMeetingAFrameEndOrAStartLeaveTheLoopAsked) {
  struct Row {
    const char* name;
    bool asleep;  // the slot before the post
    int code;     // the data thread's post
    bool frame;   // meanwhile a frame (else a start asked)
  };
  const Row rows[] = {
      {"new data while a frame ends", false, 1000, true},
      {"a start while a frame ends", false, 1, true},
      {"an idle report while a start is asked", true, 2, false},
  };
  for (const Row& r : rows) {
    AfterAFrameEnd(r.asleep);
    driver->SetDrawFlag(!r.asleep);
    bool ran = false;
    control->SetRedrawPostHook([&] {
      if (ran) return;
      ran = true;
      if (r.frame) {
        // The view's controller keeps the frame's result as its flag.
        control->PostMapMessage(39, 3, 1);
        driver->SetDrawFlag(control->PostMapMessage(39, 3, 0) != 0);
      } else {
        control->PostMapMessage(39, 1, 0);
      }
    });
    plat::Clock::Advance(3);
    control->PostMapMessage(39, r.code, 0);
    control->SetRedrawPostHook(nullptr);
    ASSERT_TRUE(ran) << r.name;
    // The data thread's next commit, well within a second of the frame.
    if (r.frame) control->PostMapMessage(39, 1000, 0);
    plat::dispatch::RunUntilIdle();
    EXPECT_TRUE(driver->DrawFlag()) << r.name;
  }
}

TEST_F(MapFrameDrawTest, FramesRunWhileAskedAndTheDataThreadReportsIdleOnce) {
  FrameDriver* second = SecondControl();
  CVMapControl* other = second->Control();
  CountingLayer* mine = AddLayer(control, 1);
  CountingLayer* hidden = AddLayer(control, 2);
  CountingLayer* theirs = AddLayer(other, 3);
  hidden->SetShow(0);
  FrameDriver::Step(Drivers(), 2000);
  driver->Take();
  second->Take();

  control->OnResume();
  FrameDriver::Step(Drivers(), 16);
  const int afterResume = driver->Frames();
  EXPECT_GE(mine->draws.load(), 1);
  for (int i = 0; i < 5; ++i) FrameDriver::Step(Drivers(), 16);
  EXPECT_EQ(driver->Frames(), afterResume) << "nothing asked for more frames";
  EXPECT_FALSE(driver->DrawFlag());

  // A layer's new data draws one frame more, on this control only.
  const int before = driver->Frames(), otherBefore = second->Frames();
  second->Take();
  control->PostMapMessage(39, 1000, 0);
  for (int i = 0; i < 4; ++i) FrameDriver::Step(Drivers(), 16);
  EXPECT_EQ(driver->Frames(), before + 1);
  EXPECT_EQ(second->Frames(), otherBefore);
  EXPECT_EQ(Count(second->Take(), 39), 0) << "one control's 39 leaves the other's driver";

  // Idle: one 39/2 a second after the last activity, then silence.
  driver->Take();
  FrameDriver::Step(Drivers(), 900);
  EXPECT_EQ(Count(driver->Take(), 39, 2), 0);
  FrameDriver::Step(Drivers(), 300);
  EXPECT_EQ(Count(driver->Take(), 39, 2), 1);
  const int quiet = driver->Frames();
  for (int i = 0; i < 50; ++i) FrameDriver::Step(Drivers(), 100);
  EXPECT_EQ(Count(driver->Take(), 39, 2), 0) << "no second report without activity";
  EXPECT_EQ(driver->Frames(), quiet) << "5 s without requests draw nothing";

  // New activity, then idle again: one more report.
  control->PostMapMessage(39, 1000, 0);
  FrameDriver::Step(Drivers(), 16);
  FrameDriver::Step(Drivers(), 1500);
  EXPECT_EQ(Count(driver->Take(), 39, 2), 1);

  // Updates: shown layers of running controls only.
  EXPECT_GT(mine->updates.load(), 0);
  EXPECT_EQ(hidden->updates.load(), 0);
  EXPECT_GT(theirs->updates.load(), 0);
  other->OnPause();
  FrameDriver::Step(Drivers(), 200);
  const int paused = theirs->updates.load();
  const int running = mine->updates.load();
  FrameDriver::Step(Drivers(), 500);
  EXPECT_EQ(theirs->updates.load(), paused) << "a paused control gets no Update";
  EXPECT_GT(mine->updates.load(), running);
  // The data thread hands the layers the drawn status.
  ASSERT_FALSE(mine->UpdateStatuses().empty());
  EXPECT_EQ(mine->UpdateStatuses().back().winWidth, kWidth);
}

TEST_F(MapFrameDrawTest, LayersDrawInOrderBetweenMatrixPushesAndResultsAreOred) {
  CountingLayer* a = AddLayer(control, 1, {0});
  CountingLayer* b = AddLayer(control, 2, {1, 2});
  CountingLayer* c = AddLayer(control, 3, {0});
  CountingLayer::ClearDrawLog();
  GLint outside = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &outside);
  driver->SetDrawFlag(true);
  EXPECT_EQ(driver->Tick(), 1);
  const std::vector<std::pair<int, int>> want = {{1, 0}, {2, 1}, {2, 2}, {3, 0}};
  EXPECT_EQ(CountingLayer::DrawLog(), want);
  for (CountingLayer* l : {a, b, c}) EXPECT_EQ(l->matrixDepth.load(), outside + 1);
  GLint after = 0;
  glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after);
  EXPECT_EQ(after, outside);
  EXPECT_EQ(control->GetDrawResult(), 0);
  EXPECT_FALSE(driver->DrawFlag()) << "nothing awake at the frame end";

  struct Row {
    int aDraw, bEnd, cDraw, want;
  };
  for (const Row& r : {Row{0, 1, 0, 1}, Row{2, 0, 0, 2}, Row{1, 0, 4, 5}, Row{0, 0, 0, 0}}) {
    a->drawResult = r.aDraw;
    b->endDrawResult = r.bEnd;
    c->drawResult = r.cDraw;
    driver->SetDrawFlag(true);
    driver->Tick();
    EXPECT_EQ(control->GetDrawResult(), r.want);
  }
  // The layers saw the drawn status.
  EXPECT_EQ(a->DrawStatuses().back().winHeight, kHeight);
  EXPECT_FLOAT_EQ(a->DrawStatuses().back().level, control->GetDrawMapStatus().fLevel);
}

TEST_F(MapFrameDrawTest, TheSevenTexturesComeFromTheBaseStyleEngine) {
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(glIsTexture(control->GetFrameTexture(i))) << FrameImages()[i];
  EXPECT_EQ(control->GetSkyTextureHeight(), 8u);
  uint32_t first[7];
  for (int i = 0; i < 7; ++i) first[i] = control->GetFrameTexture(i);
  driver->SetDrawFlag(true);
  driver->Tick();
  for (int i = 0; i < 7; ++i) EXPECT_EQ(control->GetFrameTexture(i), first[i]) << "made once";
  control->SetReloadTextures();
  driver->SetDrawFlag(true);
  driver->Tick();
  for (int i = 0; i < 7; ++i) {
    EXPECT_NE(control->GetFrameTexture(i), 0u);
    EXPECT_NE(control->GetFrameTexture(i), first[i]) << "made again";
  }
}

class MissingHaloHatTest : public MapFrameTest {
 protected:
  MissingHaloHatTest() { m_without = {"roadhalohat.png"}; }
};

TEST_F(MissingHaloHatTest, FramesStayEmptyAndRetry) {
  CountingLayer* layer = AddLayer(control, 1);
  layer->SetQuad(0, 0, kWidth, kHeight);
  for (int i = 0; i < 3; ++i) {
    driver->SetDrawFlag(true);
    const int frames = driver->Frames();
    driver->Tick();
    EXPECT_EQ(driver->Frames(), frames + 1) << "tried again";
    EXPECT_FALSE(driver->DrawFlag()) << "Draw returned 0";
  }
  EXPECT_EQ(layer->draws.load(), 0);
  EXPECT_EQ(control->GetFrameTexture(4), 0u);
  EXPECT_NE(control->GetFrameTexture(3), 0u);
  const plat::gl::Bitmap frame = driver->Gl().ReadPixels();
  EXPECT_EQ(frame.Pixel(kWidth / 2, kHeight / 2), FrameDriver::kClearColour) << "nothing drawn";
}

// Counts the announcements of a committed style set (message 65289 with
// 13 or 14 and 1) as they are delivered.
class StyleCommits : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  StyleCommits() { _zenmo_vi::CVMsg::AttachMsgObserver(kEngineDataMessage, this); }
  ~StyleCommits() override { _zenmo_vi::CVMsg::DetachMsgObserver(kEngineDataMessage, this); }
  int Update(void*, unsigned msgId, int wParam, long lParam) override {
    if (msgId == kEngineDataMessage && lParam == 1 &&
        (wParam == kEngineBaseStylesReloaded || wParam == kEngineIndoorStylesReloaded))
      ++count;
    return 0;
  }
  int count = 0;
};

TEST_F(MapFrameDrawTest, AFrameMissedDuringAStyleReloadIsDrawnOnceTheReloadCommits) {
  auto* base = dynamic_cast<CVStyle*>(control->GetBaseStyleEngine());
  ASSERT_NE(base, nullptr);
  CountingLayer* layer = AddLayer(control, 1);
  // The style thread holds the engine busy until the gate opens.
  ReloadGate gate(base);
  StyleCommits commits;
  _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, kEngineBaseStylesReloaded, 0,
                                reinterpret_cast<void*>(static_cast<intptr_t>(kStyleInstanceBase)));
  plat::dispatch::RunUntilIdle();
  gate.WaitPaused();
  // The frame textures are due again (as after a first start): the frame
  // finds none, draws nothing and ends the loop.
  control->SetReloadTextures();
  driver->SetDrawFlag(true);
  const int draws = layer->draws.load();
  driver->Tick();
  ASSERT_FALSE(driver->DrawFlag());
  ASSERT_EQ(control->GetFrameTexture(5), 0u);
  ASSERT_EQ(layer->draws.load(), draws);
  driver->Take();

  gate.Open();
  // The time-out only guards against a style thread that never posts.
  ASSERT_TRUE(plat::dispatch::RunUntil([&] { return commits.count > 0; }, 10000));
  plat::dispatch::RunUntilIdle();
  base->SetReloadPauseHook(nullptr);
  EXPECT_EQ(Count(driver->Take(), 39, 1), 1) << "the commit asks for frames again";
  ASSERT_TRUE(driver->DrawFlag());
  driver->Tick();
  for (int i = 0; i < 7; ++i) EXPECT_NE(control->GetFrameTexture(i), 0u) << FrameImages()[i];
  EXPECT_EQ(layer->draws.load(), draws + 1);

  // Either kind of commit asks a stopped loop for a frame; a paused control
  // asks for none (its resume does). The paused rows come last: a resume
  // would start the data thread.
  struct Row {
    const char* name;
    int code;
    bool paused;
    int starts;
  };
  for (const Row& r : {Row{"base", kEngineBaseStylesReloaded, false, 1},
                       Row{"indoor", kEngineIndoorStylesReloaded, false, 1},
                       Row{"base, paused", kEngineBaseStylesReloaded, true, 0},
                       Row{"indoor, paused", kEngineIndoorStylesReloaded, true, 0}}) {
    if (r.paused && !control->IsPaused()) control->OnPause();
    driver->SetDrawFlag(false);
    control->PostMapMessage(39, 3, 1);  // a frame started and nothing woke it
    plat::dispatch::RunUntilIdle();
    driver->Take();
    _zenmo_vi::CVMsg::PostMessage(kEngineDataMessage, r.code, 1, nullptr);
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(Count(driver->Take(), 39, 1), r.starts) << r.name;
    EXPECT_EQ(driver->DrawFlag(), r.starts > 0) << r.name;
  }
}

class ScreenshotTest : public MapFrameTest {
 protected:
  // Asks for a screenshot and draws the frame that reads it; the lParam
  // of message 4000 (-1 when none came).
  long Shoot(const CVBundle* rect) {
    driver->Take();
    control->TakeScreenshot(CVString("shot.png"), rect);
    driver->Step(16);
    long lParam = -1;
    int count = 0;
    for (const auto& m : driver->Take())
      if (m.id == 4000) {
        lParam = m.lParam;
        ++count;
        EXPECT_EQ(m.wParam, 0);
      }
    EXPECT_LE(count, 1);
    return lParam;
  }
  static CVBundle Rect(int x, int y, int w, int h) {
    CVBundle b;
    b.SetInt(CVString("x"), x);
    b.SetInt(CVString("y"), y);
    b.SetInt(CVString("width"), w);
    b.SetInt(CVString("height"), h);
    return b;
  }
  static uint32_t At(const uint8_t* px, int width, int x, int row) {
    const uint8_t* p = px + (static_cast<size_t>(row) * width + x) * 4;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
};

TEST_F(ScreenshotTest, AnEmptyMapReadsTheClearColour) {
  EXPECT_EQ(Shoot(nullptr), 1);
  const uint8_t* px = control->GetScreenshotPixels();
  ASSERT_NE(px, nullptr);
  for (int row = 0; row < kHeight; ++row)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(At(px, kWidth, x, row), FrameDriver::kClearColour) << x << "," << row;
}

TEST_F(ScreenshotTest, RowsComeBottomFirst) {
  CountingLayer* layer = AddLayer(control, 1);
  // Red over the left half of the top third of the window.
  layer->SetQuad(0, 0, kWidth / 2, kHeight / 3);
  EXPECT_EQ(Shoot(nullptr), 1);
  const uint8_t* px = control->GetScreenshotPixels();
  ASSERT_NE(px, nullptr);
  int wrong = 0;
  for (int row = 0; row < kHeight; ++row) {
    const int screenY = kHeight - 1 - row;
    for (int x = 0; x < kWidth; ++x) {
      const bool red = x < kWidth / 2 && screenY < kHeight / 3;
      wrong += At(px, kWidth, x, row) != (red ? 0xFF0000FFu : FrameDriver::kClearColour);
    }
  }
  EXPECT_EQ(wrong, 0);

  // A rectangle in GL window coordinates: the lower half, middle columns.
  const CVBundle r = Rect(kWidth / 4, kHeight / 2, kWidth / 2, kHeight / 2);
  EXPECT_EQ(Shoot(&r), 1);
  px = control->GetScreenshotPixels();
  ASSERT_NE(px, nullptr);
  // Its top rows (the window's top third) are red on the left half.
  const int w = kWidth / 2;
  EXPECT_EQ(At(px, w, 0, kHeight / 2 - 1), 0xFF0000FFu);
  EXPECT_EQ(At(px, w, w / 2 - 1, kHeight / 2 - 1), 0xFF0000FFu);
  EXPECT_EQ(At(px, w, w / 2, kHeight / 2 - 1), FrameDriver::kClearColour);
  EXPECT_EQ(At(px, w, 0, 0), FrameDriver::kClearColour);
}

TEST_F(ScreenshotTest, BadRectanglesReportNoBuffer) {
  struct Row {
    const char* name;
    int x, y, w, h;
  };
  const Row rows[] = {
      {"negative x", -1, 0, 10, 10},
      {"negative y", 0, -5, 10, 10},
      {"negative width", 0, 0, -3, 10},
      {"leaves on the right", kWidth - 5, 0, 10, 10},
      {"leaves at the top", 0, kHeight - 5, 10, 10},
      {"whole window from an offset", 1, 1, 0, 0},
      {"wraps at 32 bits", 0, 0, 65536, 65536},
  };
  for (const Row& r : rows) {
    ASSERT_EQ(Shoot(nullptr), 1);
    ASSERT_NE(control->GetScreenshotPixels(), nullptr);
    const CVBundle rect = Rect(r.x, r.y, r.w, r.h);
    EXPECT_EQ(Shoot(&rect), 0) << r.name;
    EXPECT_EQ(control->GetScreenshotPixels(), nullptr) << r.name;
  }
  // The next request reads the whole window again.
  EXPECT_EQ(Shoot(nullptr), 1);
}

class AnimationTest : public MapFrameTest {
 protected:
  CMapStatus Status(float level, float rotation, float overlook, double x, double y) {
    CMapStatus s = control->GetMapStatus();
    s.fLevel = level;
    s.fRotation = rotation;
    s.fOverlooking = overlook;
    s.ptCenter = {x, y};
    return s;
  }
};

TEST_F(AnimationTest, TimedMovesFollowTheirCurves) {
  Show(10, 0, 0, 1e6, 1e6);
  CMapStatus target = Status(14, 0, -40, 1e6 + 8000, 1e6 + 4000);
  control->SetMapStatus(target, 1, 1000);
  EXPECT_EQ(control->IsAnimationRunning(), 1);
  FrameDriver::Step(Drivers(), 500);
  CMapStatus half = control->GetMapStatus();
  EXPECT_FLOAT_EQ(half.fLevel, 13) << "75 % of the level";
  EXPECT_NEAR(half.ptCenter.x, 1e6 + 7000, 1e-6) << "87.5 % of the centre";
  EXPECT_NEAR(half.ptCenter.y, 1e6 + 3500, 1e-6);
  EXPECT_NEAR(half.fOverlooking, -20, 1e-4) << "50 % of the overlook";
  FrameDriver::Step(Drivers(), 500);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  EXPECT_FLOAT_EQ(control->GetMapStatus().fLevel, 14);

  // 50 ms run for 100 ms.
  CMapStatus shortMove = Status(12, 0, 0, 1e6, 1e6);
  control->SetMapStatus(shortMove, 1, 50);
  FrameDriver::Step(Drivers(), 60);
  EXPECT_EQ(control->IsAnimationRunning(), 1);
  FrameDriver::Step(Drivers(), 40);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  EXPECT_FLOAT_EQ(control->GetMapStatus().fLevel, 12);

  // 350 to 10 turns through 0.
  Show(12, 350, 0, 1e6, 1e6);
  CMapStatus turn = Status(12, 10, 0, 1e6, 1e6);
  control->SetMapStatus(turn, 1, 1000);
  FrameDriver::Step(Drivers(), 100);
  const float early = control->GetMapStatus().fRotation;
  EXPECT_GT(early, 350);
  EXPECT_LT(early, 360);
  FrameDriver::Step(Drivers(), 400);
  const float later = control->GetMapStatus().fRotation;
  EXPECT_GT(later, 0);
  EXPECT_LT(later, 10);
  FrameDriver::Step(Drivers(), 600);
  EXPECT_FLOAT_EQ(control->GetMapStatus().fRotation, 10);

  // Duration 0 sets the target at once.
  driver->Take();
  CMapStatus now = Status(15, 20, 0, 2e6, 2e6);
  control->SetMapStatus(now, 1, 0);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  EXPECT_FLOAT_EQ(control->GetMapStatus().fLevel, 15);
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.x, 2e6);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(driver->Take(), 41, 1, 0), 1);
}

TEST_F(AnimationTest, StepsReportEachChangeAndTheEndOnce) {
  Show(10, 0, 0, 1e6, 1e6);
  driver->Take();
  CMapStatus target = Status(12, 0, 0, 1e6 + 500, 1e6);
  control->SetMapStatus(target, 1, 1000);
  int framesWhileRunning = 0;
  while (control->IsAnimationRunning()) {
    const int before = driver->Frames();
    FrameDriver::Step(Drivers(), 16);
    if (control->IsAnimationRunning()) framesWhileRunning += driver->Frames() - before;
  }
  plat::dispatch::RunUntilIdle();
  const auto seen = driver->Take();
  EXPECT_EQ(Count(seen, 41), framesWhileRunning) << "41 per step";
  EXPECT_GT(framesWhileRunning, 50);
  EXPECT_EQ(Count(seen, 39, 100), 1);
  const int ended = driver->Frames();
  for (int i = 0; i < 10; ++i) FrameDriver::Step(Drivers(), 16);
  EXPECT_EQ(driver->Frames(), ended) << "no frame after the end";
}

TEST_F(AnimationTest, FlingsCarryTheMapOn) {
  Show(16, 0, 0, 1e6, 1e6);
  // 50 px to the right on screen: the centre moves left in map units.
  control->DragMap(CVPoint(100, 150), CVPoint(150, 150), 1000, 1000, 0);
  EXPECT_EQ(control->IsAnimationRunning(), 1);
  for (int i = 0; i < 70 && control->IsAnimationRunning(); ++i) FrameDriver::Step(Drivers(), 16);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  // v x 2^(18 - 16) / 1 x 1000 / 2000 = 2000.
  EXPECT_NEAR(control->GetMapStatus().ptCenter.x, 1e6 - 2000, 1e-3);
  EXPECT_NEAR(control->GetMapStatus().ptCenter.y, 1e6, 1e-3);

  // Leaving the bound ends the fling.
  tagMapLimit limit = control->GetMapLimit();
  limit.nBoundLeft = 997700;
  control->SetMapLimit(limit);
  driver->Take();
  control->DragMap(CVPoint(100, 150), CVPoint(150, 150), 1000, 1000, 0);
  for (int i = 0; i < 70 && control->IsAnimationRunning(); ++i) FrameDriver::Step(Drivers(), 16);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(driver->Take(), 39, 100), 1);
  EXPECT_GE(control->GetMapStatus().ptCenter.x, limit.nBoundLeft);
  EXPECT_GT(control->GetMapStatus().ptCenter.x, 1e6 - 4000 + 1) << "stopped before its target";
}

class NoScaleTest : public MapFrameTest {
 protected:
  NoScaleTest() { m_init = false; }
};

TEST_F(NoScaleTest, WithoutFdpiFlingsDoNothingAndFramesCountTheScaleAsOne) {
  control->Init(InitBundle(m_styles, 0));
  ASSERT_EQ(_zenmo_vi::BGLGetDpiScale(), 0);
  CountingLayer* layer = AddLayer(control, 1);
  Show(16, 0, 0, 1e6, 1e6);
  EXPECT_GE(layer->draws.load(), 1) << "frames draw";
  const CMapStatus before = control->GetMapStatus();
  control->DragMap(CVPoint(100, 150), CVPoint(150, 150), 1000, 1000, 0);
  EXPECT_EQ(control->IsAnimationRunning(), 0);
  EXPECT_DOUBLE_EQ(control->GetMapStatus().ptCenter.x, before.ptCenter.x);
  EXPECT_FLOAT_EQ(control->GetZoomLevelToBound(CVPoint(0, 0), CVPoint(50, 75)), 16);
}

// Frames on their own thread while the main thread sets statuses, drags
// and animates. Every status written is built from one number n: level
// 3 + n, rotation 10 n, overlook -n; drags and timed moves change only the
// centre. Each status a layer sees must be one of them.
class FrameThreadTest : public MapFrameTest {
 protected:
  // Real time: the animation and the data thread run on.
  FrameThreadTest() { m_virtual = false; }
};

bool Whole(const CountingLayer::Seen& s) {
  const float n = s.level - 3;
  return n == std::floor(n) && s.rotation == 10 * n && s.overlook == -n;
}

TEST_F(FrameThreadTest, FramesBesideStatusChangesSeeWholeStatuses) {
  CountingLayer* layer = AddLayer(control, 1);
  driver->ReleaseCurrent();
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop.load()) {
      driver->SetDrawFlag(true);
      driver->Tick();
    }
    driver->ReleaseCurrent();
  });
  for (int i = 0; i < 300; ++i) {
    const int n = i % 15;
    CMapStatus s = control->GetMapStatus();
    s.fLevel = 3.0f + n;
    s.fRotation = 10.0f * n;
    s.fOverlooking = -static_cast<float>(n);
    s.ptCenter = {1e6 + i, 1e6 - i};
    control->SetMapStatus(s, 0, 0);
    const CVPoint a(50 + n, 100), b(60, 120 + n);
    control->DragMap(a, b, 0, 300, 0);
    control->DragMap(a, b, 500, 1000, i % 2);
    CMapStatus moved = control->GetMapStatus();
    moved.ptCenter.x += 50;
    control->SetMapStatus(moved, 1, 200);
    double g[2];
    control->ScreenToGeo(a, g);
    control->GetDrawMapStatus();
    plat::dispatch::RunUntilIdle();
  }
  // The data thread may have been kept out by the busy loop, and on a
  // crowded machine the frame thread too; both catch up once the main
  // thread rests.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return !layer->UpdateStatuses().empty() && layer->DrawStatuses().size() > 10; }, 60000));
  stop = true;
  frames.join();
  driver->Gl().MakeCurrent();
  const auto drawn = layer->DrawStatuses();
  const auto updated = layer->UpdateStatuses();
  EXPECT_GT(drawn.size(), 10u);
  EXPECT_GT(updated.size(), 0u);
  for (const auto* seen : {&drawn, &updated}) {
    for (const auto& s : *seen) {
      if (Whole(s)) continue;
      ADD_FAILURE() << (seen == &drawn ? "drawn" : "updated") << " level " << s.level << " rotation " << s.rotation
                    << " overlook " << s.overlook;
      break;
    }
  }
}

}  // namespace
}  // namespace mapframe_test
