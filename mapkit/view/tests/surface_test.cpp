/*
 * Drives a map surface that runs on a recording control and checks what comes out at the control,
 * the delegate and the overlays. Touches enter through the tap view's callbacks and leave as
 * packed messages and delegate calls, which share one log so that their order can be compared.
 * Engine messages enter through the notification centre with a control as the sender. Frames are
 * only queued by a tick, so the dispatch queue has to run before a present count means anything.
 * The table tests clear the records before each row, but the surface keeps its state from one row
 * to the next.
 */
#include <cmath>

#include "mapkit/view/tests/surface_fixture.h"
#include "platform/app/app.h"

namespace view_test {
namespace {

// The order of the subviews is the drawing order: the GL view lies at the bottom and the tap view
// on top. At scale 2 a width of 320 points gives 640 pixels.
TEST_F(SurfaceTest, StacksItsViewsAndSetsTheWindowRectangleInPixels) {
  ASSERT_EQ(surface->subviews().size(), 3u);
  EXPECT_EQ(surface->subviews()[0].get(), surface->eaglmapview().get());
  EXPECT_EQ(surface->subviews()[1].get(), surface->viewContener().get());
  EXPECT_EQ(surface->subviews()[2].get(), surface->tapDectectView().get());
  EXPECT_TRUE(surface->viewContener()->clipsToBounds());
  EXPECT_EQ(surface->eaglmapview()->framebufferWidth(), 640);
  EXPECT_EQ(surface->minZoomLevel(), 3);
  EXPECT_EQ(surface->maxZoomLevel(), 22);

  const ZMMapStatus before = surface->getMapStatus();
  // The window rectangle is the size in whole pixels: 200.7 points are 401.4 pixels, kept as 401,
  // and 100.2 become 200. The origin (5, 6) doesn't enter it, and the subviews start at (0, 0)
  // with the unrounded size.
  surface->SetFrame(plat::ui::Rect{5, 6, 200.7, 100.2});
  const ZMMapStatus after = surface->getMapStatus();
  EXPECT_EQ(after.winRound.left, 0);
  EXPECT_EQ(after.winRound.top, 0);
  EXPECT_EQ(after.winRound.right, 401);
  EXPECT_EQ(after.winRound.bottom, 200);
  EXPECT_EQ(after.fLevel, before.fLevel);
  EXPECT_EQ(after.ptCenter.x, before.ptCenter.x);
  EXPECT_EQ(surface->screenWidth(), 200);
  EXPECT_EQ(surface->screenHeight(), 100);
  for (const auto& v : surface->subviews()) EXPECT_EQ(v->frame(), (plat::ui::Rect{0, 0, 200.7, 100.2}));
}

// Make, unlike Create, leaves the view without a controller and a GL view, so each call has to
// manage with neither.
TEST_F(SurfaceTest, WithoutControllerAZeroedStatusAndNothingForwarded) {
  auto bare = plat::ui::View::Make<MapView>(plat::ui::Rect{0, 0, 100, 100});
  const ZMMapStatus st = bare->getMapStatus();
  EXPECT_EQ(st.fLevel, 0);
  EXPECT_EQ(st.ptCenter.x, 0);
  EXPECT_EQ(st.winRound.right, 0);
  bare->SetFrame(plat::ui::Rect{0, 0, 50, 50});
  EXPECT_EQ(bare->getMapStatus().winRound.right, 0);
  EXPECT_FALSE(bare->zoomIn());
  EXPECT_FALSE(bare->setMapTo2D());
  EXPECT_FALSE(bare->animationIsRunning());
  // The limit is kept by the surface itself, so it is stored, cut to 12, even with no controller
  // to pass it to.
  bare->setMaxZoomLevel(12.7f);
  EXPECT_EQ(bare->maxZoomLevel(), 12);
  bare->drawFrameBody();  // no GL view: nothing
}

// Limits are first held to 3 to 22, then stored as a whole number, while the controller gets the
// unrounded value. So 2.5 becomes 3 for both, but 12.7 is stored as 12 and forwarded as 12.7.
TEST_F(SurfaceTest, ZoomLimitsAreClampedStoredTruncatedAndForwarded) {
  struct Row {
    bool max;
    float in;
    int stored;
    float forwarded;
  } rows[] = {{false, 2.5f, 3, 3}, {true, 25, 22, 22}, {true, 12.7f, 12, 12.7f}, {false, 12.7f, 12, 12.7f}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    if (r.max) {
      surface->setMaxZoomLevel(r.in);
      EXPECT_EQ(surface->maxZoomLevel(), r.stored);
      EXPECT_FLOAT_EQ(surface->controller()->maxZoomLevel(), r.forwarded);
    } else {
      surface->setMinZoomLevel(r.in);
      EXPECT_EQ(surface->minZoomLevel(), r.stored);
      EXPECT_FLOAT_EQ(surface->controller()->minZoomLevel(), r.forwarded);
    }
  }
}

// An overlay that counts its draws and may list another overlay while drawn.
class CountingOverlay : public BaseOverlay {
 public:
  using BaseOverlay::BaseOverlay;
  void draw() override {
    ++draws;
    // Adds to the surface's list while the surface is going through it. The reset limits this to a
    // single draw.
    if (addOnDraw) {
      if (auto m = mapView()) m->addOverLay(addOnDraw);
      addOnDraw.reset();
    }
  }
  // Only "ping" is answered, so any other name shows what happens when an overlay doesn't respond.
  bool respondsTo(const std::string& s) const override { return s == "ping"; }
  void perform(const std::string& s, const void*) override { performed.push_back(s); }
  int draws = 0;
  std::shared_ptr<BaseOverlay> addOnDraw;
  std::vector<std::string> performed;
};

// A tick has to be dropped without a window or in the background; otherwise it queues one frame.
TEST_F(SurfaceTest, TicksQueueAFrameOnlyInAWindow) {
  auto eagl = surface->eaglmapview();
  surface->drawFrame();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(eagl->presentCount(), 0u) << "no window";
  window->AddSubview(surface);
  plat::app::SetState(plat::app::State::kBackground);
  surface->drawFrame();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(eagl->presentCount(), 0u) << "background";
  // The state is set for the whole application, not for this surface, so it has to be active again
  // before the frames below.
  plat::app::SetState(plat::app::State::kActive);

  auto shown = std::make_shared<CountingOverlay>(surface);
  shown->show(true);
  auto hidden = std::make_shared<CountingOverlay>(surface);
  auto late = std::make_shared<CountingOverlay>(surface);
  late->show(true);
  shown->addOnDraw = late;
  ASSERT_TRUE(surface->addOverLay(shown));
  ASSERT_TRUE(surface->addOverLay(hidden));
  // Only with the flag set does a frame reach the engine's Draw. The records are cleared next, so
  // the counts below start from this frame.
  surface->controller()->setDrawFlag(1);
  control->calls.clear();
  log.clear();
  surface->drawFrame();
  // The tick itself presents nothing; the count rises only once the queue has run.
  EXPECT_EQ(eagl->presentCount(), 0u) << "queued, not run in the tick";
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(eagl->presentCount(), 1u);
  EXPECT_EQ(shown->draws, 1);
  EXPECT_EQ(hidden->draws, 0);
  EXPECT_EQ(late->draws, 0) << "listed during the frame: drawn from the next one";
  EXPECT_EQ(control->CallsStartingWith("Draw").size(), 1u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "onDrawFrame"), 1);

  // The engine wants no frames: overlays are drawn and presented all the same.
  surface->controller()->setDrawFlag(0);
  surface->drawFrame();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(eagl->presentCount(), 2u);
  EXPECT_EQ(late->draws, 1);
  EXPECT_EQ(control->CallsStartingWith("Draw").size(), 1u);
  // The log wasn't cleared after the first frame, so a count still at 1 means that the second
  // frame added no onDrawFrame. The Draw count above works the same way.
  EXPECT_EQ(std::count(log.begin(), log.end(), "onDrawFrame"), 1);

  EXPECT_TRUE(surface->removeOverLay(late.get()));
  // The overlay is no longer listed, so a second removal reports false.
  EXPECT_FALSE(surface->removeOverLay(late.get()));
}

// Brings the GL view to a real size without buffers, so that the next frame has to build them and
// pass the new size on to the map.
TEST_F(SurfaceTest, TheFirstFrameAfterStoppedBuffersSetsTheWindowRectangleOnce) {
  window->AddSubview(surface);
  auto eagl = surface->eaglmapview();
  eagl->SetFrame(plat::ui::Rect{0, 0, 0, 0});  // rebuilt at zero size
  eagl->stopRender();
  eagl->SetFrame(plat::ui::Rect{0, 0, 150, 75});  // no buffers: nothing rebuilt
  // The width must still be 0 here, or the frame below would have nothing to catch up on.
  ASSERT_EQ(eagl->framebufferWidth(), 0);
  control->calls.clear();
  surface->drawFrame();
  plat::dispatch::RunUntilIdle();
  // The rectangle follows the GL view, 150 by 75 points at scale 2, and not the surface, which is
  // still 320 by 480.
  EXPECT_EQ(surface->getMapStatus().winRound.right, 300);
  EXPECT_EQ(surface->getMapStatus().winRound.bottom, 150);
  EXPECT_EQ(control->CallsStartingWith("SetMapStatus").size(), 1u);
  surface->drawFrame();
  plat::dispatch::RunUntilIdle();
  // Still one call in total: the second frame finds its buffers in place and leaves the status
  // alone.
  EXPECT_EQ(control->CallsStartingWith("SetMapStatus").size(), 1u);
}

// A message goes to one overlay only, the first in the list whose class matches.
TEST_F(SurfaceTest, OverlayMessagesGoToTheFirstOverlayOfTheKind) {
  class Other : public BaseOverlay {
    using BaseOverlay::BaseOverlay;
  };
  auto other = std::make_shared<Other>(surface);
  auto a = std::make_shared<CountingOverlay>(surface);
  auto b = std::make_shared<CountingOverlay>(surface);
  // The order of adding matters: an overlay of another class comes first and has to be passed
  // over, then a is found before b.
  surface->addOverLay(other);
  surface->addOverLay(a);
  surface->addOverLay(b);
  EXPECT_TRUE(surface->postOverlayMessage(MapView::KindOf<CountingOverlay>(), "ping", nullptr));
  EXPECT_EQ(a->performed.size(), 1u);
  EXPECT_TRUE(b->performed.empty());
  // The overlay is found but doesn't respond to this name, so the answer is false, as it is for a
  // null kind.
  EXPECT_FALSE(surface->postOverlayMessage(MapView::KindOf<CountingOverlay>(), "pong", nullptr));
  EXPECT_FALSE(surface->postOverlayMessage(nullptr, "ping", nullptr));
  EXPECT_FALSE(surface->sendOverlayMessage(MapView::KindOf<CountingOverlay>(), "ping", nullptr)) << "no delegate";
  surface->removeOverLay(a.get());
  surface->removeOverLay(b.get());
  // The overlay of the other class is still listed, which shows that it isn't taken as a
  // substitute.
  EXPECT_FALSE(surface->postOverlayMessage(MapView::KindOf<CountingOverlay>(), "ping", nullptr));
}

// Each row is posted twice, first with another surface's control as the sender, which must change
// nothing, then with the surface's own. The rows build on each other: the load is reported in the
// first row only, so the same message in the third row brings no call.
TEST_F(SurfaceTest, EngineMessagesOfItsOwnControlOnly) {
  IVMapbaseInterface* own = surface->controller()->getCMapControl();
  // This surface has no log and no delegate, so a word in the log can only come from the surface
  // under test.
  auto other = MapView::Create<RelaySurface>(plat::ui::Rect{0, 0, 100, 100});
  IVMapbaseInterface* theirs = other->controller()->getCMapControl();
  ASSERT_NE(own, theirs);
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  struct Row {
    uint32_t id, w;
    int64_t flag;  // -1: unchanged
    bool linkRuns;
    std::vector<std::string> calls;
  } rows[] = {
      {39, 1, 1, true, {"onMapLoadFinish"}},
      {39, 0, 0, false, {}},
      {39, 1, 1, true, {}},
      {39, 2, 0, false, {}},
      {39, 100, -1, false, {"animationStatus 01"}},
      {39, 7, -1, false, {}},
      {41, 0, -1, false, {"statusChanged"}},
      {50, 1, -1, false, {"indoor 1"}},
      {50, 0, -1, false, {"indoor 0"}},
      {999, 0, -1, false, {"heatMapClean"}},
      {65289, 0, -1, false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.id) + " " + std::to_string(r.w));
    const int64_t before = surface->controller()->drawFlag();
    log.clear();
    PostEngine(theirs, r.id, r.w);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(surface->controller()->drawFlag(), before);
    PostEngine(own, r.id, r.w);
    EXPECT_EQ(log, r.calls);
    EXPECT_EQ(surface->controller()->drawFlag(), r.flag < 0 ? before : r.flag);
    // The display link is checked only for the words 0 to 2 of message 39; among these, 1 has to
    // leave it running and the others stopped.
    if (r.id == 39 && r.w < 3) {
      EXPECT_EQ(m->displayLink() != nullptr, r.linkRuns);
    }
    EXPECT_TRUE(surface->isMapLoadFinish());
  }
  // Refused calls are not sent.
  del->refused = {MapViewDelegate::kDelegateOnMapStatusDidChanged};
  log.clear();
  PostEngine(own, 41, 0);
  EXPECT_TRUE(log.empty());
  // TearDown deals with the fixture's own surface only, so the second one is deleted here and the
  // shared display link stopped.
  other->deleteMapView();
  m->drawStop();
}

// While the control can't convert points, the map doesn't count as loaded. The next message after
// conversion works finishes the load, and a further one must not report it again.
TEST_F(SurfaceTest, LoadFinishWaitsForAnUnprojectableOrigin) {
  IVMapbaseInterface* own = surface->controller()->getCMapControl();
  control->script.convertFails = true;
  PostEngine(own, 39, 7);
  EXPECT_FALSE(surface->isMapLoadFinish());
  control->script.convertFails = false;
  PostEngine(own, 39, 7);
  PostEngine(own, 39, 7);
  EXPECT_TRUE(surface->isMapLoadFinish());
  EXPECT_EQ(std::count(log.begin(), log.end(), "onMapLoadFinish"), 1);
}

// A place on the map goes through whole pixels on its way to the screen, so a round trip can lose
// a fraction of a point.
TEST_F(SurfaceTest, ConversionsScaleAndAnswerTheNoPoint) {
  const ZMMapStatus st = surface->getMapStatus();
  // (160, 240) is the middle of the 320 by 480 surface, so it has to give the status's centre.
  const ZMPoint centre = surface->scrPtToGeoPoint(CGPoint{160, 240});
  EXPECT_NEAR(centre.x, st.ptCenter.x, 1e-6);
  EXPECT_NEAR(centre.y, st.ptCenter.y, 1e-6);
  const CGPoint back = surface->geoPointToScrpt(surface->scrPtToGeoPoint(CGPoint{10.7, 20.2}));
  // 10.7 points are 21.4 pixels, cut to 21, which is 10.5 points; 20.2 become 40 pixels and so 20
  // points.
  EXPECT_DOUBLE_EQ(back.x, 10.5);  // 21 pixels
  EXPECT_DOUBLE_EQ(back.y, 20);
  // A coordinate that isn't finite gives 16777215 for both x and y, even though the other
  // coordinate is valid.
  for (double bad : {std::nan(""), static_cast<double>(INFINITY), -static_cast<double>(INFINITY)}) {
    const CGPoint p = surface->geoPointToScrpt(ZMPoint{bad, 0});
    EXPECT_EQ(p.x, 16777215);
    EXPECT_EQ(p.y, 16777215);
  }
  // A failed conversion to the screen gives the same 16777215, whereas one to the map gives 0.
  control->script.convertFails = true;
  EXPECT_EQ(surface->geoPointToScrpt(ZMPoint{0, 0}).x, 16777215);
  EXPECT_EQ(surface->scrPtToGeoPoint(CGPoint{1, 1}).x, 0);
  control->script.convertFails = false;
  surface->deleteMapView();
  surface->controller().reset();
}

// Coordinates lose their fraction and are held to 0 to 65535 before packing: -5 becomes 0 and
// 70000 becomes 65535. The delegate hears of a begin or a move before the message is sent, but of
// an end after it. Overlook, rotate and scale pass their value unpacked, and rotate and scale
// share a type and differ in lParam.
TEST_F(SurfaceTest, TouchRelayTable) {
  TapDetectingView* tv = surface->tapDectectView().get();
  using P = plat::ui::Point;
  struct Row {
    const char* name;
    std::function<void()> report;
    std::vector<std::string> order;
    Msg msg;
  } rows[] = {
      {"begin", [&] { surface->beginTouchPoint(tv, P{10.9, 20.5}); }, {"began", "msg 4"}, {4, 0, Pack(10, 20)}},
      {"move", [&] { surface->moveTouchPoint(tv, P{-5, 10}); }, {"moved", "msg 3"}, {3, 0, Pack(0, 10)}},
      {"end", [&] { surface->endTouchPoint(tv, P{7, 8}); }, {"msg 5", "end"}, {5, 0, Pack(7, 8)}},
      {"end far", [&] { surface->endTouchPoint(tv, P{70000, -3}); }, {"msg 5", "end"}, {5, 0, Pack(65535, 0)}},
      {"double end", [&] { surface->doubleEndTouchPoint(tv, P{1, 2}); }, {"msg 5", "doubleEnd"}, {5, 0, Pack(1, 2)}},
      {"overlook", [&] { surface->overlook(tv, -7); }, {"msg 1"}, {1, 0, -7}},
      {"rotate", [&] { surface->roate(tv, 12); }, {"msg 8193"}, {8193, 1, 12}},
      {"scale", [&] { surface->scale(tv, 3785); }, {"msg 8193"}, {8193, 3, 3785}},
      {"fling", [&] { surface->flying(tv, P{30, 40}, 3000); }, {"animationStatus 11", "msg 34"}, {34, 3000, Pack(30, 40)}},
      {"fling left", [&] { surface->flying(tv, P{-30, 40}, 3000); }, {"animationStatus 11", "msg 34"},
       {34, 3000, Pack(0, 40)}},
      {"fling beyond", [&] { surface->flying(tv, P{66000.5, 70000}, 2000); }, {"animationStatus 11", "msg 34"},
       {34, 2000, static_cast<int>(0xFFFFFFFFu)}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    surface->msgs.clear();
    r.report();
    EXPECT_EQ(log, r.order);
    // Asserted before the first element is read, and proof that a report sends exactly one
    // message.
    ASSERT_EQ(surface->msgs.size(), 1u);
    EXPECT_EQ(surface->msgs[0], r.msg);
  }
  log.clear();
  surface->doubleBeginTouchPoint(tv, P{1, 1});
  surface->doubleMoveTouchPoint(tv, P{1, 1});
  surface->gotLongPress(tv, P{1, 1});
  // No "msg" entry is in the list: these three reports reach the delegate without sending a
  // message.
  EXPECT_EQ(log, (std::vector<std::string>{"doubleBegan", "doubleMoved", "longPress"}));
}

// The kind in the hit record decides which delegate call is made: 17 and 22 give a mark, 20 a
// street scene, and kind 4 no call of its own. The single tap itself is reported last in every
// row.
TEST_F(SurfaceTest, SingleTapsByWhatWasHit) {
  TapDetectingView* tv = surface->tapDectectView().get();
  struct Row {
    const char* name;
    int hit;
    nlohmann::json record;
    std::vector<std::string> calls;
  } rows[] = {
      {"kind 17", 1, {{"ud", "m"}, {"ty", 17}}, {"mark", "singleTap"}},
      {"traffic event", 1, {{"ud", "jam"}, {"ty", 22}, {"iest", 1}, {"ieend", 2}}, {"mark", "singleTap"}},
      {"street scene", 1, {{"ud", "s"}, {"ty", 20}, {"MoveDir", 3}}, {"streetScape", "singleTap"}},
      {"another kind", 1, {{"ud", "p"}, {"ty", 4}}, {"singleTap"}},
      {"nothing", 0, nullptr, {"blank", "singleTap"}},
  };
  // Messages have to reach the real surface here, because it is the one that works with the
  // control's scripted hit.
  surface->forward = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    nlohmann::json dataset = nlohmann::json::array();
    // A null record leaves the dataset empty, as when nothing was hit.
    if (!r.record.is_null()) dataset.push_back(r.record);
    control->script.hitResult = r.hit;
    control->script.hitJson = nlohmann::json({{"dataset", dataset}}).dump();
    // The relay answers with its own hit, so it has to be set to match the control's scripted
    // result.
    surface->hit = r.hit;
    log.clear();
    surface->gotSingleTapAtPoint(tv, plat::ui::Point{10, 10});
    std::vector<std::string> got;
    // Message entries are left out, as this table is about the delegate's calls only.
    for (const auto& l : log)
      if (l.rfind("msg", 0) != 0) got.push_back(l);
    EXPECT_EQ(got, r.calls);
    // A tap is sent as type 5 like the end of a touch, but with lParam 1 instead of 0.
    EXPECT_EQ(surface->msgs.back(), (Msg{5, 1, Pack(10, 10)}));
  }
  // A kind-17 mark is told only when answered.
  del->refused = {MapViewDelegate::kOnClickMapMark};
  control->script.hitJson = R"({"dataset":[{"ud":"m","ty":17}]})";
  surface->hit = 1;
  log.clear();
  surface->gotSingleTapAtPoint(tv, plat::ui::Point{10, 10});
  EXPECT_EQ(std::count(log.begin(), log.end(), "mark"), 0);
}

// The level is rounded first and then lowered by one, so 12.4 would go to 11 and 12.6 to 12. The
// log also shows that no message is sent for it.
TEST_F(SurfaceTest, TwoFingerTapZoomsOut) {
  TapDetectingView* tv = surface->tapDectectView().get();
  const double level = surface->getMapStatus().fLevel;
  log.clear();
  surface->gotTwoFingerTapAtPoint(tv, plat::ui::Point{5, 5});
  EXPECT_EQ(log, (std::vector<std::string>{"twoFingerTap"}));
  EXPECT_EQ(surface->getMapStatus().fLevel, std::round(level) - 1);
}

// The level goes up by one, at most to 22, and the tapped place becomes the centre unless that
// would leave the map's bounds. From the east edge row on, the wanted centre is the bound itself.
TEST_F(SurfaceTest, DoubleTapCentresTheTapClampedAndAnimated) {
  TapDetectingView* tv = surface->tapDectectView().get();
  IVMapbaseInterface* own = surface->controller()->getCMapControl();
  PostEngine(own, 39, 7);  // loaded: statuses may animate
  ASSERT_TRUE(surface->isMapLoadFinish());
  struct Row {
    const char* name;
    double level;
    ZMPoint centre;
    plat::ui::Point tap;
    double wantLevel;
    ZMPoint wantCentre;  // NaN: the tapped place
  } rows[] = {
      {"middle", 12, {1e6, 2e6}, {200, 100}, 13, {NAN, NAN}},
      {"at the maximum", 22, {1e6, 2e6}, {100.7, 300.2}, 22, {NAN, NAN}},
      {"east edge", 3, {20037000, 19454000}, {319, 0}, 4, {20037320, 19454486}},
      {"west edge", 3, {-20037000, -15955000}, {0, 479}, 4, {-20037028, -15955043}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZMMapStatus st = surface->getMapStatus();
    st.fLevel = r.level;
    st.ptCenter = r.centre;
    surface->setMapStatus(st);
    // The tap loses its fraction before it is converted, so (100.7, 300.2) counts as (100, 300).
    // This has to be worked out before the tap, which changes the status used for converting.
    const ZMPoint tapped = surface->scrPtToGeoPoint(CGPoint{std::trunc(r.tap.x), std::trunc(r.tap.y)});
    log.clear();
    control->calls.clear();
    del->processSelf = true;
    surface->gotDoubleTapAtPoint(tv, r.tap);
    // Both calls are expected, and the zoom checked below happens even though the delegate asks to
    // process the tap itself.
    EXPECT_EQ(log, (std::vector<std::string>{"processDoubleSelf", "doubleTap"}));
    const ZMMapStatus after = surface->getMapStatus();
    EXPECT_EQ(after.fLevel, r.wantLevel);
    EXPECT_NEAR(after.ptCenter.x, std::isnan(r.wantCentre.x) ? tapped.x : r.wantCentre.x, 1e-6);
    EXPECT_NEAR(after.ptCenter.y, std::isnan(r.wantCentre.y) ? tapped.y : r.wantCentre.y, 1e-6);
    ASSERT_FALSE(control->CallsStartingWith("SetMapStatus").empty());
    // The recording writes the animation flag as a separate 1 in the call's text; the last call is
    // the one the tap made.
    EXPECT_NE(control->CallsStartingWith("SetMapStatus").back().find(" 1 "), std::string::npos) << "animated";
  }
  // With the answer false, only the plain double tap is reported.
  del->processSelf = false;
  log.clear();
  surface->gotDoubleTapAtPoint(tv, plat::ui::Point{1, 1});
  EXPECT_EQ(log, (std::vector<std::string>{"doubleTap"}));
}

}  // namespace
}  // namespace view_test
