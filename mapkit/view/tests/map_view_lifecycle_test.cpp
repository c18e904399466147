// The public map view's creation, appearance, activity, frame changes,
// teardown, custom style and coding.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "platform/app/app.h"
#include "platform/archive/archive.h"
#include "platform/foundation/codec.h"
#include "platform/ui/application.h"

namespace view_test {
namespace {

// The clock moves on; a marker queued for now runs behind every task that
// fell due.
void PassTime(testsupport::VirtualTime& time, int ms) {
  time.Advance(ms);
  bool marker = false;
  // Queued only after the clock has moved, so tasks that fell due on the way stand ahead of it in
  // the queue.
  plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
  // The marker is a local captured by reference, so this wait also keeps it alive until the task
  // has set it.
  EXPECT_TRUE(testsupport::Eventually([&] { return marker; }));
}

TEST_F(MapViewTest, DefaultsAfterCreation) {
  auto v = Make();
  ASSERT_NE(v, nullptr);
  struct Row {
    const char* name;
    // Flags, numbers and enums are all widened to double so that one table can hold them.
    double got, want;
  } rows[] = {
      {"mapType", double(v->mapType()), 1},
      {"zoomEnabled", double(v->isZoomEnabled()), 1},
      {"zoomEnabledWithTap", double(v->isZoomEnabledWithTap()), 1},
      {"scrollEnabled", double(v->isScrollEnabled()), 1},
      {"overlookEnabled", double(v->isOverlookEnabled()), 1},
      {"rotateEnabled", double(v->isRotateEnabled()), 1},
      {"gesturesEnabled", double(v->gesturesEnabled()), 1},
      {"forceTouchEnabled", double(v->forceTouchEnabled()), 0},
      {"ChangeWithTouchPointCenterEnabled", double(v->isChangeWithTouchPointCenterEnabled()), 0},
      {"buildingsEnabled", double(v->isBuildingsEnabled()), 0},
      {"trafficEnabled", double(v->isTrafficEnabled()), 0},
      {"zenmoHeatMapEnabled", double(v->isZenmoHeatMapEnabled()), 0},
      {"showMapPoi", double(v->showMapPoi()), 1},
      {"baseIndoorMapEnabled", double(v->baseIndoorMapEnabled()), 0},
      {"showIndoorMapPoi", double(v->showIndoorMapPoi()), 1},
      {"minZoomLevel", double(v->minZoomLevel()), 3},
      {"maxZoomLevel", double(v->maxZoomLevel()), 22},
      {"mapPadding top+left+bottom+right", double(v->mapPadding().top + v->mapPadding().left + v->mapPadding().bottom + v->mapPadding().right), 0},
      {"updateTargetScreenPtWhenMapPaddingChanged", double(v->updateTargetScreenPtWhenMapPaddingChanged()), 1},
      {"logoPosition", double(v->logoPosition()), 0},
      {"isSelectedAnnotationViewFront", double(v->isSelectedAnnotationViewFront()), 0},
      {"showsUserLocation", double(v->showsUserLocation()), 0},
      {"userTrackingMode", double(v->userTrackingMode()), 0},
      {"compass", double(v->compass() != nullptr), 0},
      {"centre pixel x", double(v->centerPixel().x), -100000},
      {"touch layer zoom", double(v->tapDetectView()->enableZoom), 1},
      {"touch layer move", double(v->tapDetectView()->enterMoveEnable), 1},
      {"touch layer gestures", double(v->tapDetectView()->enableGesture), 1},
  };
  // EXPECT rather than ASSERT, so one run names every default that is off.
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // The limit region is the world's and nothing is limited in the engine.
  const ZMKCoordinateRegion world = ZMKRegionFromMapRect(ZMKMapRectWorld());
  EXPECT_EQ(v->limitMapRegion().span.longitudeDelta, world.span.longitudeDelta);
  // Defaults stay in the view: creation must not send limit, traffic or building calls to the
  // control.
  EXPECT_TRUE(Control(v)->CallsStartingWith("SetMapLimit").empty());
  EXPECT_TRUE(Control(v)->CallsStartingWith("ShowTrafficMap").empty());
  EXPECT_TRUE(Control(v)->CallsStartingWith("ShowBuildings").empty());
  EXPECT_EQ(v->delegate(), del);
  // Callbacks run from the surface to the view and from there to the public delegate.
  EXPECT_EQ(v->surface()->delegate(), v);
}

TEST_F(MapViewTest, EmptyFramesAndInitGiveTwoByTwoWithASurface) {
  const double nan = std::nan("");
  // No size at all, a negative width, a zero height and a width that is not a number. All of them
  // must end up as the same 2 by 2 frame at the origin, even the one placed at (5, 5).
  const plat::ui::Rect frames[] = {plat::ui::Rect{}, plat::ui::Rect{5, 5, -10, 20}, plat::ui::Rect{0, 0, 30, 0},
                                   plat::ui::Rect{0, 0, nan, 10}};
  std::vector<std::shared_ptr<ZMKMapView>> made;
  for (const auto& f : frames) made.push_back(ZMKMapView::initWithFrame(f));
  made.push_back(ZMKMapView::init());
  for (const auto& v : made) {
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frame(), (plat::ui::Rect{0, 0, 2, 2}));
    ASSERT_NE(v->surface(), nullptr);
    // The qualified name asks for the plain view's frame instead of any version the surface
    // declares itself.
    EXPECT_EQ(v->surface()->View::frame(), (plat::ui::Rect{0, 0, 2, 2}));
    EXPECT_NE(v->surface()->controller()->getCMapControl(), nullptr);
    EXPECT_FALSE(v->hasAppeared());
  }
}

TEST_F(MapViewTest, AVersionMismatchGivesNullAfterTwoLines) {
  // An archive of a view made while the versions agreed.
  std::optional<std::string> archive;
  {
    // The scope destroys this view before the control count is taken; only its archive is used
    // later.
    auto v = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 100, 100});
    archive = plat::archive::KeyedArchiver::ArchivedData(*v);
  }
  ASSERT_TRUE(archive);
  // Compared again after the refused attempts, to show that none of them got as far as making a
  // control.
  const size_t made = RecordingMapControl::Made().size();
  SetZMKBaseComponentVersionForTest("3.0.1");
  lines.clear();
  EXPECT_EQ(ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 100, 100}), nullptr);
  EXPECT_EQ(ZMKMapView::init(), nullptr);
  // Decoding goes through the same version check as the two ways of creating a view directly.
  EXPECT_EQ(plat::archive::KeyedUnarchiver::UnarchiveObject(*archive), nullptr);
  const std::vector<std::string> two = {"/****** ZenmoMapAPI 重要提醒 ******/",
                                        "map组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"};
  std::vector<std::string> six;
  // Three attempts with two lines each make six lines, in order; a warning shown only once per
  // process would fail here.
  for (int i = 0; i < 3; ++i) six.insert(six.end(), two.begin(), two.end());
  EXPECT_EQ(lines, six);
  EXPECT_EQ(ZMKCheckMapComponentVersion(), 0);
  EXPECT_EQ(RecordingMapControl::Made().size(), made);
  // Removes the override, and the check that follows shows the versions agree again.
  SetZMKBaseComponentVersionForTest(nullptr);
  EXPECT_EQ(ZMKCheckMapComponentVersion(), 1);
}

TEST_F(MapViewTest, SetUpWhileTheLockIsHeldStillGetsASurface) {
  // The lock is recursive, so this thread can take it again during set-up; a plain mutex would
  // hang here.
  std::lock_guard<std::recursive_mutex> held(ZMKMapView::SetupLock());
  auto v = Make();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->surface(), nullptr);
  // The zoom limits show that set-up ran through, not just that a surface exists.
  EXPECT_EQ(v->minZoomLevel(), 3);
  EXPECT_EQ(v->maxZoomLevel(), 22);
}

TEST_F(MapViewTest, WithoutAMapControlLifeCycleCallsAreSkipped) {
  // No control can be made from here on. The view and its surface still come into being, so every
  // later call has to cope with a null control.
  RecordingMapControl::SetRefuse(true);
  auto v = Make();
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->surface(), nullptr);
  ASSERT_EQ(v->surface()->controller()->getCMapControl(), nullptr);
  v->viewWillAppear();
  v->mapForceRefresh();
  // Well past the gap between refreshes, so the second refresh is not skipped merely for coming
  // too soon.
  time.Advance(100);
  v->mapForceRefresh();
  plat::dispatch::RunUntilIdle();
  v->viewWillDisappear();
  v->viewWillAppear();
  // With no control to ask, the level reads as 0 and zoomIn reports that nothing changed.
  EXPECT_EQ(v->zoomLevel(), 0);
  EXPECT_FALSE(v->zoomIn());
  v->RemoveFromSuperview();
  views.clear();
  v.reset();
  plat::dispatch::RunUntilIdle();
  // The surface has to leave the manager's list even though it never had a control.
  EXPECT_TRUE(ZMMapViewManager::sharedInstance()->mapViewList().empty());
}

TEST_F(MapViewTest, AppearingStoresThenAppliesTheDefaultAndShowsTheCompassOnce) {
  auto v = Make();
  RecordingMapControl* c = Control(v);
  // Somewhere else before the first appearance.
  ZMMapStatus moved = v->getIntenalMapStatus();
  moved.fLevel = 15;
  moved.ptCenter = ZMPoint{1000, 2000};
  // Set through the surface, past the public setters, to give a status that differs from the
  // default in both level and centre.
  v->surface()->setMapStatus(moved);
  Take(c);

  v->viewWillAppear();
  EXPECT_TRUE(v->hasAppeared());
  // The exact list also shows what is absent: the first appearance sets no map status.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"ResetLayerData", "OnResume", "SendStatistics"}));
  EXPECT_EQ(v->zoomLevel(), 15);  // stored, not applied
  ASSERT_NE(v->compass(), nullptr);
  EXPECT_FALSE(v->compass()->compass()->hidden());
  const auto compass = v->compass();
  EXPECT_NE(ZMMapViewManager::sharedInstance()->displayLink(), nullptr);

  // No disappearing in between: the second call is the one that applies the stored default,
  // replacing level 15 with 11.
  v->viewWillAppear();
  EXPECT_EQ(c->status.fLevel, 11);
  EXPECT_EQ(c->status.ptCenter.x, 12958162);
  EXPECT_EQ(c->status.ptCenter.y, 4825907);
  // 375 points at scale 2 are 750 pixels: the default replaces level and centre but not the window
  // rectangle.
  EXPECT_EQ(c->status.winRound.right, 750);  // the window stays
  EXPECT_EQ(v->compass(), compass);
  int compasses = 0;
  // The same pointer alone would not rule out a second overlay, so the surface's list is counted
  // as well.
  for (const auto& o : v->surface()->overLayList()) compasses += dynamic_cast<CompassOverlay*>(o.get()) != nullptr;
  EXPECT_EQ(compasses, 1);
}

TEST_F(MapViewTest, DisappearingSavesTheStatusAndAppearingBringsItBack) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  auto st = std::make_shared<ZMKMapStatus>();
  st->fLevel = 14.5f;
  st->fRotation = 40;
  st->fOverlooking = -20;
  st->targetGeoPt = CLLocationCoordinate2D{39.9, 116.4};
  v->setMapStatus(st);
  // Taken from the engine's side after the change, so the later comparison uses the values the map
  // really had.
  const ZMMapStatus saved = v->getIntenalMapStatus();
  Take(c);

  v->viewWillDisappear();
  EXPECT_FALSE(v->hasAppeared());
  EXPECT_EQ(Take(c), (std::vector<std::string>{"OnPause"}));
  EXPECT_TRUE(v->compass()->compass()->hidden());

  // Moves the map while it is off screen. Without this, the final checks would pass even if
  // nothing had been saved.
  ZMMapStatus other = saved;
  other.fLevel = 5;
  other.fRotation = 0;
  other.fOverlooking = 0;
  other.ptCenter = ZMPoint{0, 0};
  v->surface()->setMapStatus(other);
  v->viewWillAppear();
  const ZMMapStatus back = v->getIntenalMapStatus();
  EXPECT_FLOAT_EQ(back.fLevel, 14.5);
  EXPECT_FLOAT_EQ(back.fRotation, 40);
  EXPECT_FLOAT_EQ(back.fOverlooking, -20);
  EXPECT_DOUBLE_EQ(back.ptCenter.x, saved.ptCenter.x);
  EXPECT_DOUBLE_EQ(back.ptCenter.y, saved.ptCenter.y);
  EXPECT_FALSE(v->compass()->compass()->hidden());
}

TEST_F(MapViewTest, ResigningAndBecomingActiveInOrder) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  Take(c);
  plat::app::SetState(plat::app::State::kInactive);
  EXPECT_TRUE(ZMMapViewManager::sharedInstance()->isBackGround());
  // The order is fixed as well as the number: both pauses come before the background call, and
  // coming back mirrors this with two resumes before the foreground call.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"OnPause", "OnPause", "OnBackground"}));
  plat::app::SetState(plat::app::State::kActive);
  EXPECT_FALSE(ZMMapViewManager::sharedInstance()->isBackGround());
  EXPECT_EQ(Take(c), (std::vector<std::string>{"OnResume", "OnResume", "OnForeground"}));
}

TEST_F(MapViewTest, ForcedRefreshWaitsForAppearanceAndTheGapAfterAPass) {
  auto v = Make();
  RecordingMapControl* c = Control(v);
  Take(c);
  v->mapForceRefresh();
  // The view has not appeared yet, so a forced refresh must not wake the control.
  EXPECT_TRUE(Take(c).empty());

  v->viewWillAppear();
  // Stops the display link, so that only the pass made by hand starts the gap, and a new link can
  // be traced to the refresh.
  ZMMapViewManager::sharedInstance()->drawStop();
  v->onDrawFrame();  // a frame pass now
  Take(c);
  // 30 ms after the pass is still inside the gap, and 20 ms more, 50 in all, is past it. The two
  // checks hold the gap's length between these values.
  time.Advance(30);
  v->mapForceRefresh();
  EXPECT_TRUE(Take(c).empty());
  EXPECT_EQ(ZMMapViewManager::sharedInstance()->displayLink(), nullptr);
  time.Advance(20);
  v->mapForceRefresh();
  EXPECT_EQ(Take(c), (std::vector<std::string>{"OnResume"}));
  // The refresh also starts the display link again, which the skipped one left stopped.
  EXPECT_NE(ZMMapViewManager::sharedInstance()->displayLink(), nullptr);
  // The refresh counts as a pass: at once again, nothing.
  v->mapForceRefresh();
  EXPECT_TRUE(Take(c).empty());
}

// The control draws one frame pass per refresh, so a refresh asked inside
// the gap after a pass is not dropped: it is drawn once when the gap ends,
// unless a pass or a refresh came between, the view went off screen, or
// the view went away.
TEST_F(MapViewTest, ARefreshAskedInsideTheGapIsDrawnOnceWhenItEnds) {
  auto wait = [this](int ms) { PassTime(time, ms); };
  using Step = std::function<void(std::shared_ptr<ZMKMapView>&)>;
  struct Row {
    const char* name;
    // Takes the shared pointer by reference, so that a step can also drop the test's own hold on
    // the view.
    Step between;  // from 20 ms after the last pass
    int refreshes;
  };
  const Row rows[] = {
      // First: the case's first view has the manager's first control, which
      // stays when the view goes.
      {"gone before the gap ends",
       [this](auto& v) {
         // Window, list and local pointer are all let go, so the deferred refresh comes due after
         // the view is gone and must not touch it.
         v->mapForceRefresh();
         v->RemoveFromSuperview();
         views.clear();
         v.reset();
       },
       0},
      {"asked once", [](auto& v) { v->mapForceRefresh(); }, 1},
      {"asked three times",
       [&](auto& v) {
         // Asked at 20, 25 and 30 ms after the pass. The later asks join the one already waiting
         // instead of adding their own.
         v->mapForceRefresh();
         wait(5);
         v->mapForceRefresh();
         wait(5);
         v->mapForceRefresh();
       },
       1},
      {"a pass after the ask drew it",
       [&](auto& v) {
         v->mapForceRefresh();
         wait(5);
         // This pass, 25 ms after the last one, already draws the change, so the waiting refresh
         // has nothing left to do.
         v->onDrawFrame();
       },
       0},
      {"asked again after that pass",
       [&](auto& v) {
         v->mapForceRefresh();
         wait(5);
         v->onDrawFrame();
         wait(5);
         // Asked 5 ms after the newer pass, so it belongs to that pass's gap. The older ask, met
         // by the pass, must not keep this one from being drawn.
         v->mapForceRefresh();
       },
       1},
      {"the main map paint after the ask draws no frame",
       [&](auto& v) {
         v->mapForceRefresh();
         wait(5);
         // Runs the view's paint pass but draws nothing on the control, so the waiting refresh
         // must stay.
         _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationMainMapPaint,
                                                                               v.get());
       },
       1},
      {"a refresh past the gap before the deferred one ran",
       [&](auto& v) {
         v->mapForceRefresh();
         time.Advance(30);  // the deferred one is due but not run
         // At 50 ms the gap is over, so this one is done at once. The deferred one runs later and
         // must notice it, or there would be two.
         v->mapForceRefresh();
       },
       1},
      {"off screen before the gap ends",
       [](auto& v) {
         v->mapForceRefresh();
         v->viewWillDisappear();
       },
       0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = Shown();
    RecordingMapControl* c = Control(v);
    auto refreshes = [c] {
      const std::vector<std::string> calls = Take(c);
      // Each refresh shows as one "OnResume" on the control, so counting these counts the
      // refreshes.
      return std::count(calls.begin(), calls.end(), "OnResume");
    };
    // With the display link running, its own passes would meet the waiting refresh and hide what
    // is being tested.
    ZMMapViewManager::sharedInstance()->drawStop();
    v->onDrawFrame();  // the last pass
    wait(20);
    Take(c);
    r.between(v);
    // 200 ms is far more than the gap, so a refresh that was still waiting has run by now.
    wait(200);
    EXPECT_EQ(refreshes(), r.refreshes);
    wait(200);  // nothing more later
    EXPECT_EQ(refreshes(), 0);
    // Gone, so that its surface draws no pass in the next row.
    if (v) v->RemoveFromSuperview();
    views.clear();
  }
}

// A refresh waiting for the gap's end never wakes a paused control, however
// the map was paused and whether the refresh was asked before or after; the
// waiting change is drawn when the map comes back.
TEST_F(MapViewTest, ARefreshWaitingForTheGapLeavesAPausedMapPaused) {
  auto wait = [this](int ms) { PassTime(time, ms); };
  using Step = std::function<void(ZMKMapView&)>;
  // The steps are kept as values so that each row can combine them in its own order; ask is the
  // same refresh in all rows.
  const Step ask = [](ZMKMapView& v) { v.mapForceRefresh(); };
  const Step resign = [](ZMKMapView&) { plat::app::SetState(plat::app::State::kInactive); };
  const Step active = [](ZMKMapView&) { plat::app::SetState(plat::app::State::kActive); };
  // Changes only the manager's flag and leaves the application's state alone, so this way of
  // pausing is tested apart from resigning active.
  const Step toBack = [](ZMKMapView&) { ZMMapViewManager::sharedInstance()->setIsBackGround(true); };
  const Step toFront = [](ZMKMapView&) { ZMMapViewManager::sharedInstance()->setIsBackGround(false); };
  const Step hide = [](ZMKMapView& v) { v.viewWillDisappear(); };
  const Step show = [](ZMKMapView& v) { v.viewWillAppear(); };
  struct Row {
    const char* name;
    std::vector<Step> pause;  // from 20 ms after the last pass
    Step back;
  };
  const Row rows[] = {
      {"asked, then resigning active", {ask, resign}, active},
      {"resigning active, then asked", {resign, ask}, active},
      {"asked, then the manager in the background", {ask, toBack}, toFront},
      {"the manager in the background, then asked", {toBack, ask}, toFront},
      {"asked, then off screen", {ask, hide}, show},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = Shown();
    RecordingMapControl* c = Control(v);
    ZMMapViewManager::sharedInstance()->drawStop();
    v->onDrawFrame();  // the last pass
    wait(20);
    Take(c);
    for (const Step& s : r.pause) {
      s(*v);
      // Two steps of 5 ms after the first 20 end at 30 ms, still inside the gap, so the refresh is
      // waiting when the pause is in force.
      wait(5);
    }
    const std::vector<std::string> paused = Take(c);
    // Makes sure the map really was paused; otherwise the silence checked next would prove
    // nothing.
    EXPECT_NE(std::find(paused.begin(), paused.end(), "OnPause"), paused.end());
    wait(200);  // well past the gap's end
    // No call of any kind is allowed, not just no resume.
    EXPECT_EQ(Take(c), std::vector<std::string>{});
    // Back: the resume draws a pass with the change.
    r.back(*v);
    wait(200);
    const std::vector<std::string> back = Take(c);
    EXPECT_NE(std::find(back.begin(), back.end(), "OnResume"), back.end());
    v->RemoveFromSuperview();
    views.clear();
  }
}

TEST_F(MapViewTest, AWiderFrameScalesTheCompassAndKeepsTheTargetGround) {
  auto v = Shown(plat::ui::Rect{0, 0, 300, 400});
  auto st = std::make_shared<ZMKMapStatus>();
  // A target off the view's middle, so that keeping the target can be told apart from keeping the
  // centre.
  st->targetScreenPt = CGPoint{100, 120};
  v->setMapStatus(st);
  const CLLocationCoordinate2D ground = v->getMapStatus()->targetGeoPt;
  const plat::ui::Point compass = v->compass()->getCompassPosition();
  calls.clear();

  // Only the width doubles, so x values scale by 2 and y values stay: the target goes from (100,
  // 120) to (200, 120), and the compass follows the same rule.
  v->SetFrame(plat::ui::Rect{0, 0, 600, 400});
  EXPECT_EQ(v->compass()->getCompassPosition().x, compass.x * 2);
  EXPECT_EQ(v->compass()->getCompassPosition().y, compass.y);
  EXPECT_EQ(v->surface()->View::frame(), (plat::ui::Rect{0, 0, 600, 400}));
  const auto after = v->getMapStatus();
  EXPECT_NEAR(after->targetScreenPt.x, 200, 0.5);
  EXPECT_NEAR(after->targetScreenPt.y, 120, 0.5);
  // The ground under the target stays put to within a millionth of a degree, about 0.1 m of
  // latitude.
  EXPECT_NEAR(after->targetGeoPt.latitude, ground.latitude, 1e-6);
  EXPECT_NEAR(after->targetGeoPt.longitude, ground.longitude, 1e-6);
  EXPECT_EQ(v->centerPixel(), (plat::ui::Point{200, 120}));
  // All the adjusting inside is told as one change without animation, not as one per step.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
}

TEST_F(MapViewTest, ASameSizeFrameOnlyReappliesTheLimit) {
  auto v = Shown(plat::ui::Rect{0, 0, 300, 400});
  RecordingMapControl* c = Control(v);
  v->setLimitMapRegion(ZMKCoordinateRegion{{39.9, 116.4}, {0.5, 0.5}}, false);
  // The baseline: setting the limit sent it once, so each frame check below has to add exactly one
  // more.
  ASSERT_EQ(c->CallsStartingWith("SetMapLimit").size(), 1u);
  const plat::ui::Point compass = v->compass()->getCompassPosition();
  const ZMMapStatus before = v->getIntenalMapStatus();
  calls.clear();
  // Only the origin moves. The size decides whether the compass and target are worked out again,
  // while the limit is sent either way.
  v->SetFrame(plat::ui::Rect{10, 20, 300, 400});
  EXPECT_EQ(c->CallsStartingWith("SetMapLimit").size(), 2u);
  // A turned device runs the same frame check.
  plat::foundation::NotificationCenter::Default().Post(plat::ui::UIDeviceOrientationDidChangeNotification);
  EXPECT_EQ(c->CallsStartingWith("SetMapLimit").size(), 3u);
  EXPECT_EQ(v->compass()->getCompassPosition(), compass);
  EXPECT_EQ(v->getIntenalMapStatus().ptCenter.x, before.ptCenter.x);
  EXPECT_TRUE(calls.empty());
}

TEST_F(MapViewTest, TeardownReleasesTheControlUnlistsTheSurfaceAndDropsObservers) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // Kept only to name the view in a notification later; it is not followed after the view is gone.
  const ZMKMapView* address = v.get();
  // A weak pointer shows whether the surface is destroyed without keeping it alive.
  std::weak_ptr<MapView> surface = v->surface();
  ASSERT_EQ(ZMMapViewManager::sharedInstance()->mapViewList().size(), 1u);
  v->RemoveFromSuperview();
  views.clear();
  v.reset();
  // Teardown may leave work on the main queue, which has to run before the results are read.
  plat::dispatch::RunUntilIdle();
  // Read after the view has gone, so the recording control object has to outlive its release.
  EXPECT_TRUE(c->released);
  EXPECT_EQ(c->CallsStartingWith("OnPause").size(), 1u);
  EXPECT_TRUE(ZMMapViewManager::sharedInstance()->mapViewList().empty());
  EXPECT_TRUE(surface.expired());
  calls.clear();
  // Notifications after teardown reach nobody.
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationMainMapPaint, address);
  plat::app::SetState(plat::app::State::kInactive);
  plat::app::SetState(plat::app::State::kActive);
  EXPECT_TRUE(calls.empty());
}

TEST_F(MapViewTest, CustomStylePathAndSwitch) {
  ZMKMapView::customMapStyle(nullptr);
  const std::string empty;
  ZMKMapView::customMapStyle(&empty);
  const std::string missing = testsupport::FreshDir("style") + "/none.json";
  ZMKMapView::customMapStyle(&missing);
  // Null and empty give the same line, while a missing file is named. All three leave the stored
  // path empty.
  EXPECT_EQ(lines, (std::vector<std::string>{"文件路径为空", "文件路径为空", "文件不存在：" + missing}));
  EXPECT_TRUE(ZMMapViewManager::sharedInstance()->customMapStyleJsonFilePath().empty());

  const std::string path = testsupport::FreshDir("style2") + "/custom.json";
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before its path is handed over.
  std::ofstream(path) << "[]";
  ZMKMapView::customMapStyle(&path);
  EXPECT_EQ(ZMMapViewManager::sharedInstance()->customMapStyleJsonFilePath(), path);

  // The flag is the process's and starts at 1; an earlier run of this case
  // in the same process left it at 0.
  CustomMapStyleFlag().store(1);
  auto v = Make();
  RecordingMapControl* c = Control(v);
  // The flag is already 1, so nothing changes and the control is not called.
  ZMKMapView::enableCustomMapStyle(true);
  EXPECT_TRUE(c->CallsStartingWith("SetCustomStyleEnable").empty());
  ZMKMapView::enableCustomMapStyle(false);
  EXPECT_EQ(CustomMapStyleFlag().load(), 0);
  EXPECT_EQ(c->CallsStartingWith("SetCustomStyleEnable"), (std::vector<std::string>{"SetCustomStyleEnable 0"}));
  // Switching off twice must reach the control once: calls go out only when the flag changes.
  ZMKMapView::enableCustomMapStyle(false);
  EXPECT_EQ(c->CallsStartingWith("SetCustomStyleEnable").size(), 1u);
}

TEST_F(MapViewTest, CodingWritesTheVisibleRectAndTheMapType) {
  auto v = Make();
  std::string error;
  const std::optional<std::string> data = plat::archive::KeyedArchiver::ArchivedData(*v, &error);
  ASSERT_TRUE(data) << error;
  const nlohmann::json root = nlohmann::json::parse(*data)["root"];
  EXPECT_EQ(root["class"], "ZMKMapView");
  const nlohmann::json& values = root["values"];
  // Exactly two values are written, so a newly archived property would have to be added here too.
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values["MapType"]["value"], 1);
  ASSERT_EQ(values["MapRect"]["kind"], "bytes");
  const std::optional<std::string> bytes = plat::foundation::Base64Decode(values["MapRect"]["value"]);
  ASSERT_TRUE(bytes);
  // Four doubles of 8 bytes each: x, y, width and height, in that order.
  ASSERT_EQ(bytes->size(), 32u);
  double rect[4];
  // Copied instead of cast, because the string's bytes need not be aligned for doubles. They are
  // read in the machine's own byte order.
  std::memcpy(rect, bytes->data(), 32);
  const ZMKMapRect visible = v->visibleMapRect();
  EXPECT_EQ(rect[0], visible.origin.x);
  EXPECT_EQ(rect[1], visible.origin.y);
  EXPECT_EQ(rect[2], visible.size.width);
  EXPECT_EQ(rect[3], visible.size.height);
  // Guards against an empty rectangle, which would match on both sides and prove nothing.
  EXPECT_GT(rect[2], 0);
  // Decoded again: a new view, set up like any other.
  plat::archive::CodablePtr back = plat::archive::KeyedUnarchiver::UnarchiveObject(*data, &error);
  // The archive hands back a general codable pointer; the cast gives null for another class as
  // well as for a failed decode, and error then says why.
  auto decoded = std::dynamic_pointer_cast<ZMKMapView>(back);
  ASSERT_NE(decoded, nullptr) << error;
  EXPECT_NE(decoded->surface(), nullptr);
  EXPECT_EQ(decoded->mapType(), 1u);
}

}  // namespace
}  // namespace view_test
