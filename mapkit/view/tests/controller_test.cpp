/*
 * Checks the map controller against a control that logs its calls as text and keeps the status it
 * is given. A test makes a surface, gets the surface's control through Rec, scripts the answers it
 * needs, calls the controller and compares the log and the status. Answers needed while the
 * control is being made have to be scripted through NextScript beforehand. The log keeps growing,
 * so tests clear it before a step whose exact calls count. The last test converts between the two
 * status structs without a controller.
 */
#include <GLES/gl.h>

#include "mapkit/view/tests/view_fixture.h"
#include "platform/gl/gl.h"

namespace view_test {
namespace {

using ControllerTest = ViewTest;

// The order is part of the check: a layer is added, shown or hidden, and updated before the next
// one is added. The its and heat map layers are added too, but no handle is looked up for them
// here.
TEST_F(ControllerTest, AddsSixLayersShowingEachAndKeepsFourHandles) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  const std::vector<std::string> want = {
      "AddLayer map 6 500",       "ShowLayer map 1",       "UpdateLayer map",
      "AddLayer its 10 180000",   "ShowLayer its 0",       "UpdateLayer its",
      "AddLayer mappoi 4 100",    "ShowLayer mappoi 1",    "UpdateLayer mappoi",
      "AddLayer indoor 6 500",    "ShowLayer indoor 0",    "UpdateLayer indoor",
      "AddLayer poiindoormarklayer 0 100", "ShowLayer poiindoormarklayer 0", "UpdateLayer poiindoormarklayer",
      "AddLayer heatmap 10 180000", "ShowLayer heatmap 0", "UpdateLayer heatmap"};
  std::vector<std::string> layerCalls;
  for (const std::string& call : c->calls) {
    // rfind with position 0 can match at the start of the text alone, so this is a prefix test. It
    // leaves out the other calls made during start-up.
    if (call.rfind("AddLayer", 0) == 0 || call.rfind("ShowLayer", 0) == 0 || call.rfind("UpdateLayer", 0) == 0) {
      layerCalls.push_back(call);
    }
  }
  EXPECT_EQ(layerCalls, want);
  // The controller gives its handles out as integers. Casting them back lets the control name the
  // layer behind each one, which would show two handles swapped.
  EXPECT_EQ(c->LayerTag(reinterpret_cast<CBaseLayer*>(s->ctrl->baseMapLayer())), "map");
  EXPECT_EQ(c->LayerTag(reinterpret_cast<CBaseLayer*>(s->ctrl->mapPoiLayer())), "mappoi");
  EXPECT_EQ(c->LayerTag(reinterpret_cast<CBaseLayer*>(s->ctrl->indoorLayer())), "indoor");
  EXPECT_EQ(c->LayerTag(reinterpret_cast<CBaseLayer*>(s->ctrl->indoorPoiLayer())), "poiindoormarklayer");
}

TEST_F(ControllerTest, ANullLayerKeepsItsHandleAtZeroAndItsSwitchSaysNo) {
  // Scripted before the surface exists, because the layers are added while it is being made.
  RecordingMapControl::NextScript().nullLayers = {"mappoi", "map", "poiindoormarklayer"};
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  EXPECT_EQ(s->ctrl->mapPoiLayer(), 0u);
  EXPECT_EQ(s->ctrl->baseMapLayer(), 0u);
  EXPECT_NE(s->ctrl->indoorLayer(), 0u);
  // A layer that could not be made must not be passed on to the control, not even to set its first
  // state.
  EXPECT_TRUE(c->CallsStartingWith("ShowLayer mappoi").empty());
  c->calls.clear();
  // With a zero handle the switch says no, so the caller learns that nothing was shown.
  EXPECT_FALSE(s->ctrl->showMapPoi(true));
  EXPECT_FALSE(s->ctrl->showBaseIndoorMapPoi(true));
  // The result follows the missing map layer, although the call still reaches the indoor layer.
  EXPECT_FALSE(s->ctrl->showMapLayer(true));
  // The indoor layer exists: hidden, indoor maps being off.
  EXPECT_EQ(c->calls, (std::vector<std::string>{"ShowLayer indoor 0"}));
}

// The start level is 11, held to the limits: a maximum of 9 lowers it to 9 and a minimum of 15
// raises it to 15.
TEST_F(ControllerTest, FirstStatusFollowsTheLimitsAndTheScreen) {
  struct Row {
    float min, max, level;
  } rows[] = {{3, 22, 11}, {3, 9, 9}, {15, 22, 15}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    // Built by hand, since the limits have to be set before initMapControl and a finished surface
    // would be too late for that.
    auto s = std::make_shared<TestSurface>("s", &log);
    s->ctrl = std::make_shared<MapController>();
    s->ctrl->setMinZoomLevel(r.min);
    s->ctrl->setMaxZoomLevel(r.max);
    s->ctrl->initMapControl(s);
    // The fractions are dropped before the scale is applied: 375 x 2 = 750 and 667 x 2 = 1334.
    // Scaling first would give 751 for the width.
    s->ctrl->initMapControlWithSize(CGSize{375.7, 667.2});
    RecordingMapControl* c = Rec(s);
    // The numbers after the name are the level, the animation flag and the duration, so the first
    // status is set without an animation.
    EXPECT_EQ(c->CallsStartingWith("SetMapStatus").back(), "SetMapStatus " + std::to_string(int(r.level)) + " 0 300");
    EXPECT_FLOAT_EQ(c->status.fLevel, r.level);
    EXPECT_DOUBLE_EQ(c->status.ptCenter.x, 12958162);
    EXPECT_DOUBLE_EQ(c->status.ptCenter.y, 4825907);
    EXPECT_EQ(c->status.winRound.right, 750);
    EXPECT_EQ(c->status.winRound.bottom, 1334);
    if (r.level == 11) {
      // 375 x 667 points at 2: half sizes 375 and 667 pixels of 128 units.
      const float cx = 12958162.0f, cy = 4825907.0f;
      // 375 x 128 = 48000, so the left edge is 12958162 - 48000 = 12910162. Both centre values are
      // below 2 to the 24th, so the floats hold them exactly.
      EXPECT_EQ(c->status.mapRound.lb.x, static_cast<int>(cx - 375 * 128.0f));
      EXPECT_EQ(c->status.mapRound.lb.y, static_cast<int>(cy - 667 * 128.0f));
      EXPECT_EQ(c->status.mapRound.lt.y, static_cast<int>(cy + 667 * 128.0f));
      EXPECT_EQ(c->status.mapRound.rt.x, static_cast<int>(cx + 375 * 128.0f));
      EXPECT_EQ(c->status.mapRound.rb.y, static_cast<int>(cy - 667 * 128.0f));
    }
    // The manager is shared by the whole process, so the surface has to be taken out of it before
    // the next row makes another.
    ZMMapViewManager::sharedInstance()->removeMapViewInManager(s);
  }
}

// A scale below 1, zero included, counts as 1; a window sized with 0 would have no pixels. Larger
// scales lose their fraction, so 3.9 gives 3.
TEST_F(ControllerTest, AScreenScaleBelowOneSizesTheWindowInPoints) {
  for (double scale : {0.5, 0.0, 1.0}) {
    SCOPED_TRACE(scale);
    plat::settings::Set("device.screen_scale", scale);
    EXPECT_EQ(ZMScreenScale(), 1);
    auto s = Surface("s");
    s->ctrl->initMapControlWithSize(CGSize{100, 50});
    EXPECT_EQ(Rec(s)->status.winRound.right, 100);
    EXPECT_EQ(Rec(s)->status.winRound.bottom, 50);
  }
  plat::settings::Set("device.screen_scale", 3.9);
  EXPECT_EQ(ZMScreenScale(), 3);
}

// The limits themselves are held to 3 and 22, and a zoom step ends on a whole level within them.
TEST_F(ControllerTest, LevelLimitsAndZooming) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  s->ctrl->setMinZoomLevel(1);
  s->ctrl->setMaxZoomLevel(30);
  EXPECT_FLOAT_EQ(s->ctrl->minZoomLevel(), 3);
  EXPECT_FLOAT_EQ(s->ctrl->maxZoomLevel(), 22);
  // The gesture keeps its own copy of the limits. It has to follow the controller's, or a pinch
  // could pass a limit that the buttons respect.
  EXPECT_FLOAT_EQ(s->ctrl->gesture().m_minZoomLevel, 3);
  EXPECT_FLOAT_EQ(s->ctrl->gesture().m_maxZoomLevel, 22);
  s->ctrl->setMaxZoomLevel(18);
  EXPECT_FLOAT_EQ(s->ctrl->gesture().m_maxZoomLevel, 18);
  // Back to the full range, which the rows below count on.
  s->ctrl->setMaxZoomLevel(22);

  // A step goes up or down by one and lands on a whole level: from 12.5 up to 14, from 12.4 down
  // to 11. From 21.6 and 3.4 it stops at the limit and still counts as done, while a map already
  // at the limit answers false.
  struct Row {
    float from;
    bool in;
    bool result;
    float to;
  } rows[] = {{12.5f, true, true, 14},  {21.6f, true, true, 22}, {22, true, false, 22},
              {12.4f, false, true, 11}, {3.4f, false, true, 3},  {3, false, false, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.from);
    c->status.fLevel = r.from;
    c->calls.clear();
    EXPECT_EQ(r.in ? s->ctrl->zoomIn() : s->ctrl->zoomOut(), r.result);
    EXPECT_FLOAT_EQ(c->status.fLevel, r.to);
    // At the limit no status is sent at all, so the control does not start an animation that goes
    // nowhere.
    EXPECT_EQ(c->CallsStartingWith("SetMapStatus").size(), r.result ? 1u : 0u);
    if (r.result) {
      // The last six characters are the flag 1 and the duration 300: zoom steps are animated.
      EXPECT_EQ(c->CallsStartingWith("SetMapStatus")[0].substr(c->CallsStartingWith("SetMapStatus")[0].size() - 6), " 1 300");
    }
  }
}

TEST_F(ControllerTest, AnimationWaitsForTheFirstLoadAndLevelsAreClamped) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  ZMMapStatus z = s->ctrl->getMapStatus();
  z.fLevel = 25;
  // Before the first load is finished the flag goes out as 0 although an animation was asked for.
  // The duration of 500 is passed on unchanged.
  s->loadFinished = false;
  c->calls.clear();
  s->ctrl->setMapStatus(z, true, 500);
  EXPECT_EQ(c->CallsStartingWith("SetMapStatus"), (std::vector<std::string>{"SetMapStatus 22 0 500"}));
  s->loadFinished = true;
  // Below the minimum this time, so the control gets 3. The call also leaves out the duration,
  // which makes it 300.
  z.fLevel = 1;
  s->ctrl->setMapStatus(z, true);
  EXPECT_EQ(c->CallsStartingWith("SetMapStatus").back(), "SetMapStatus 3 1 300");
  s->ctrl->setMapStatus(z);
  EXPECT_EQ(c->CallsStartingWith("SetMapStatus").back(), "SetMapStatus 3 0 300");
  // Turns and tilts the map in the control itself, so that setMapTo2D has both angles to clear. It
  // keeps the level and is animated.
  c->status.fRotation = 40;
  c->status.fOverlooking = -30;
  EXPECT_TRUE(s->ctrl->setMapTo2D());
  EXPECT_EQ(c->CallsStartingWith("SetMapStatus").back(), "SetMapStatus 3 1 300");
  EXPECT_FLOAT_EQ(c->status.fRotation, 0);
  EXPECT_FLOAT_EQ(c->status.fOverlooking, 0);
}

TEST_F(ControllerTest, ANewPixelSizeSetsTheViewport) {
  std::string error;
  // The viewport is state of the current GL context, so there must be one before the controller
  // sets or the test reads it.
  auto gl = plat::gl::Context::Create(64, 64, &error);
  ASSERT_NE(gl, nullptr) << error;
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  // 100 x 50 points at screen scale 2 are 200 x 100 pixels.
  s->ctrl->initMapControlWithSize(CGSize{100, 50});
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 200);
  EXPECT_EQ(vp[3], 100);
  ZMMapStatus z = s->ctrl->getMapStatus();
  // ZMRect takes left and right first and then the two vertical edges, so this window is 300 wide
  // and 120 high.
  z.winRound = ZMRect{0, 300, 0, 120};
  s->ctrl->setMapStatus(z);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 300);
  EXPECT_EQ(vp[3], 120);
  // The size kept on the control's side has to change along with the viewport.
  EXPECT_EQ(c->gl.viewWidth, 300);
  // The same size leaves the viewport alone.
  glViewport(0, 0, 1, 1);
  // The viewport was just put at 1 x 1 by hand; it would go back to 300 x 120 if the same size
  // were applied again.
  s->ctrl->setMapStatus(z);
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 1);
}

// The limit is the region as given, but its minimum level is asked for a part of it cut to the
// view's aspect. The view then stays inside the region even at that level.
TEST_F(ControllerTest, LimitRegionFitsTheViewsAspect) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  c->script.zoomLevelToBound = 25;  // clamped to the controller's maximum
  // A square view, so the part used for the level is a square as well.
  s->frameRect = CGRect{{0, 0}, {300, 300}};
  // Twice as wide as high: keeps the height, half the width for the level.
  EXPECT_TRUE(s->ctrl->limitMapRegion(ZMRect{1000, 5000, 2000, 4000}));
  // The region is 4000 wide and 2000 high. The square of 2000 round its middle at 3000 runs from
  // 2000 to 4000, passed as the left top and right bottom corners.
  EXPECT_EQ(c->CallsStartingWith("GetZoomLevelToBound").back(), "GetZoomLevelToBound 2000,4000 4000,2000");
  EXPECT_EQ(c->limit.nBoundLeft, 1000);
  EXPECT_EQ(c->limit.nBoundRight, 5000);
  EXPECT_EQ(c->limit.nBoundTop, 4000);
  EXPECT_EQ(c->limit.nBoundBottom, 2000);
  // The control answers 25, which is held to the maximum of 22.
  EXPECT_FLOAT_EQ(c->limit.fMinLevel, 22);
  // Taller than the view: keeps the width.
  c->script.zoomLevelToBound = 12;
  EXPECT_TRUE(s->ctrl->limitMapRegion(ZMRect{0, 2000, 0, 8000}));
  // 2000 wide and 8000 high: the square of 2000 round the middle height of 4000 runs from 3000 to
  // 5000.
  EXPECT_EQ(c->CallsStartingWith("GetZoomLevelToBound").back(), "GetZoomLevelToBound 0,5000 2000,3000");
  EXPECT_FLOAT_EQ(c->limit.fMinLevel, 12);

  // Flat regions and views leave the limit.
  struct Row {
    // In these rows a width or height is zero, so one of the two aspects compared would be zero or
    // a division by zero.
    const char* name;
    ZMRect r;
    CGSize view;
  } faults[] = {{"zero-height region", {0, 2000, 100, 100}, {300, 300}},
                {"zero-width region", {100, 100, 0, 2000}, {300, 300}},
                {"zero-height view", {0, 2000, 0, 1000}, {300, 0}},
                {"zero-width view", {0, 2000, 0, 1000}, {0, 300}}};
  for (const Row& f : faults) {
    SCOPED_TRACE(f.name);
    s->frameRect = CGRect{{0, 0}, f.view};
    c->calls.clear();
    EXPECT_FALSE(s->ctrl->limitMapRegion(f.r));
    EXPECT_TRUE(c->CallsStartingWith("SetMapLimit").empty());
    // Still the 12 from the last region that was accepted.
    EXPECT_FLOAT_EQ(c->limit.fMinLevel, 12);
  }
}

TEST_F(ControllerTest, ZoomToBound) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  c->script.zoomLevelToBound = 2;
  // The plain query returns the control's answer as it is, even the 2 that lies below the minimum
  // level.
  EXPECT_DOUBLE_EQ(s->ctrl->getZoomLevelToBound(ZMRect{1, 3, 2, 4}), 2);
  EXPECT_EQ(c->CallsStartingWith("GetZoomLevelToBound").back(), "GetZoomLevelToBound 1,2 3,4");
  EXPECT_TRUE(s->ctrl->zoomToBound(ZMRect{1, 4, 10, 21}, false));
  // The move does hold the level to the limits, so 2 becomes 3.
  EXPECT_FLOAT_EQ(c->status.fLevel, 3);
  // The centre is halved in whole numbers: (1 + 4) / 2 gives 2 and (10 + 21) / 2 gives 15.
  EXPECT_DOUBLE_EQ(c->status.ptCenter.x, 2);
  EXPECT_DOUBLE_EQ(c->status.ptCenter.y, 15);
}

// A draw goes to the control while the flag is set, and the control's answer becomes the new flag.
// An answer of 0 therefore ends the drawing after that frame.
TEST_F(ControllerTest, DrawsByFlagAndMessagesByType) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  c->script.drawResult = 1;
  EXPECT_TRUE(s->ctrl->draw());
  EXPECT_EQ(s->ctrl->drawFlag(), 1);
  c->script.drawResult = 0;
  EXPECT_TRUE(s->ctrl->draw());
  EXPECT_EQ(s->ctrl->drawFlag(), 0);
  EXPECT_FALSE(s->ctrl->draw());
  // Three draws were asked for, but the third found the flag at 0 and did not reach the control.
  EXPECT_EQ(c->CallsStartingWith("Draw").size(), 2u);
  // Setting the flag is how drawing starts again after the control has said it is done.
  s->ctrl->setDrawFlag(1);
  EXPECT_TRUE(s->ctrl->draw());
  c->calls.clear();
  // Types without a handler return 0 and leave the control alone.
  for (int type : {0, 2, 6, 999}) EXPECT_EQ(s->ctrl->handleMessage(type, 0, 0), 0);
  EXPECT_TRUE(c->calls.empty());
}

TEST_F(ControllerTest, SwitchesAndIndoorCalls) {
  auto s = Surface("s");
  RecordingMapControl* c = Rec(s);
  MapController& m = *s->ctrl;
  // The rows share one controller and their order counts: the base layer is switched before and
  // after the row that turns indoor maps on. The indoor layer is shown when both the base layer
  // and indoor maps are on, and hidden otherwise. Switching history traffic off sends 0 and 0 in
  // place of the values passed in.
  struct Row {
    const char* name;
    std::function<bool()> call;
    bool result;
    std::vector<std::string> calls;
  } rows[] = {
      {"satellite", [&] { return m.showSatellite(true); }, true, {"ShowSatelliteMap 1 1"}},
      {"traffic off", [&] { return m.showTraffic(false); }, true, {"ShowTrafficMap 0"}},
      {"history traffic", [&] { return m.showPreTraffic(true, 3, 8); }, true, {"ShowHistoryTraffic 3 8", "ShowTrafficMap 1"}},
      {"history off", [&] { return m.showPreTraffic(false, 3, 8); }, true, {"ShowHistoryTraffic 0 0", "ShowTrafficMap 0"}},
      {"heat map", [&] { return m.showHotMap(true); }, true, {"ShowHeatMap 1 0 \"\""}},
      {"heat map support", [&] { return m.isSurpportHeatMap(); }, false, {"IsHeatMapSupported"}},
      {"buildings", [&] { return m.showBuildings(false); }, true, {"ShowBuildings 0"}},
      {"poi", [&] { return m.showMapPoi(false); }, true, {"ShowLayer mappoi 0"}},
      {"base layer, indoor off", [&] { return m.showMapLayer(true); }, true, {"ShowLayer indoor 0", "ShowLayer map 1"}},
      {"indoor on", [&] { return m.showBaseIndoorMap(true); }, true, {"ShowIndoorMap 1"}},
      {"base layer, indoor on", [&] { return m.showMapLayer(true); }, true, {"ShowLayer indoor 1", "ShowLayer map 1"}},
      {"base layer hidden", [&] { return m.showMapLayer(false); }, true, {"ShowLayer indoor 0", "ShowLayer map 0"}},
      {"indoor poi", [&] { return m.showBaseIndoorMapPoi(true); }, true, {"ShowLayer poiindoormarklayer 1"}},
      {"floor", [&] { return m.switchBaseIndoorMapFloor("F2", "b1"); }, true, {"SwitchIndoorFloor \"F2\" \"b1\""}},
      {"floor without ids", [&] { return m.switchBaseIndoorMapFloor("", ""); }, true, {"SwitchIndoorFloor \"\" \"\""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    c->calls.clear();
    EXPECT_EQ(r.call(), r.result);
    // Compares the whole log of the row, so an extra call or a changed order fails as well as a
    // missing one.
    EXPECT_EQ(c->calls, r.calls);
  }
  // When the control turns down the history traffic, the traffic layer must not be switched on
  // after it, as it would show other data than asked for.
  c->script.historyTrafficResult = 0;
  c->calls.clear();
  EXPECT_FALSE(m.showPreTraffic(true, 1, 1));
  EXPECT_EQ(c->calls, (std::vector<std::string>{"ShowHistoryTraffic 1 1"}));
  c->script.switchFloorResult = 0;
  EXPECT_FALSE(m.switchBaseIndoorMapFloor("F1", "b"));

  // No answer from the control means null, which is different from a focused building without
  // details further down.
  EXPECT_EQ(m.getFocusedBaseIndoorMapInfo(), nullptr);
  c->script.focusedIndoorResult = 1;
  c->script.focusedIndoorJson = R"({"focusindoorid":"b9","curfloor":"F3","floorlist":["B1","F1","F3"]})";
  auto info = m.getFocusedBaseIndoorMapInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->strID, "b9");
  EXPECT_EQ(info->strFloor, "F3");
  EXPECT_EQ(info->arrStrFloors, (std::vector<std::string>{"B1", "F1", "F3"}));
  // Fields missing from the JSON become empty text and an empty floor list, and the info object is
  // still made.
  c->script.focusedIndoorJson = R"({"floorlist":[]})";
  info = m.getFocusedBaseIndoorMapInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->strID, "");
  EXPECT_TRUE(info->arrStrFloors.empty());
}

TEST_F(ControllerTest, WithoutAControlNothingHappens) {
  // Makes the control's creation fail, so the controller below has nothing to pass its calls to.
  RecordingMapControl::SetRefuse(true);
  auto s = std::make_shared<TestSurface>("s", &log);
  {
    // Lives in its own block, so that its destructor has run without a control before the last
    // check.
    MapController m;
    m.initMapControl(s);
    // The rest means nothing if a control was made after all, so the test stops here in that case.
    ASSERT_EQ(m.getCMapControl(), nullptr);
    m.initMapControlWithSize(CGSize{10, 10});
    m.OnPause();
    m.OnResume();
    m.OnBackground();
    m.OnForeground();
    EXPECT_FALSE(m.draw());
    EXPECT_FALSE(m.IsRunning());
    // The status is all defaults, and it is handed back below to show that setting it without a
    // control is harmless.
    const ZMMapStatus z = m.getMapStatus();
    EXPECT_EQ(z.fLevel, 0);
    EXPECT_EQ(z.winRound.right, 0);
    m.setMapStatus(z, true, 1);
    EXPECT_FALSE(m.zoomIn());
    EXPECT_FALSE(m.zoomOut());
    EXPECT_EQ(m.getZoomLevelToBound(ZMRect{0, 1, 0, 1}), 0);
    EXPECT_FALSE(m.zoomToBound(ZMRect{0, 1, 0, 1}, false));
    EXPECT_FALSE(m.limitMapRegion(ZMRect{0, 10, 0, 10}));
    EXPECT_FALSE(m.setMapTo2D());
    EXPECT_FALSE(m.showSatellite(true));
    EXPECT_FALSE(m.showTraffic(true));
    EXPECT_FALSE(m.showPreTraffic(true, 1, 1));
    EXPECT_FALSE(m.showHotMap(true));
    EXPECT_FALSE(m.isSurpportHeatMap());
    EXPECT_FALSE(m.showBuildings(true));
    EXPECT_FALSE(m.showMapPoi(true));
    EXPECT_FALSE(m.showMapLayer(true));
    EXPECT_FALSE(m.showBaseIndoorMap(true));
    EXPECT_FALSE(m.showBaseIndoorMapPoi(true));
    EXPECT_FALSE(m.switchBaseIndoorMapFloor("1", "2"));
    EXPECT_EQ(m.getFocusedBaseIndoorMapInfo(), nullptr);
    // -1 tells a missing control from a message that merely has no handler, which returns 0.
    EXPECT_EQ(m.handleMessage(MapGestureDown, 0, 0), -1);
    EXPECT_EQ(m.handleClickEvent(), nullptr);
  }
  // Its destruction released nothing and cleared nothing.
  EXPECT_TRUE(RecordingMapControl::Made().empty());
}

TEST(ZMMapStatusConversion, RoundTripChangesOnlyPrecision) {
  CMapStatus s;
  s.fLevel = 15.3f;
  s.fRotation = 123.25f;
  s.fOverlooking = -30.5f;
  s.ptCenter = {12958162.123456789, 4825907.987654321};
  s.centerXoffset = 12.5f;
  s.centerYoffset = -7.25f;
  // Eight different numbers for the corners, so that a swapped corner or axis cannot pass.
  s.mapRound.lb = CVPoint(1, 2);
  s.mapRound.lt = CVPoint(3, 4);
  s.mapRound.rt = CVPoint(5, 6);
  s.mapRound.rb = CVPoint(7, 8);
  s.winRound = _zenmo_vi::CVRect(0, 0, 750, 1334);
  s.iExtra = 9;
  s.llExtra = 99;
  s.iExtraA = 3;
  const ZMMapStatus z = ZMMapStatusFromCMapStatus(s);
  EXPECT_DOUBLE_EQ(z.mapRound.lt.x, 3);
  EXPECT_DOUBLE_EQ(z.mapRound.rb.y, 8);
  EXPECT_EQ(z.winRound.right, 750);
  EXPECT_EQ(z.winRound.bottom, 1334);
  EXPECT_EQ(z.winRound.top, 0);
  // Starts as a copy of s because the conversion writes into an existing status; fields it does
  // not touch, such as the extras, keep their values.
  CMapStatus back = s;
  back.mapRound.lb = CVPoint(100, 100);  // corners are not written back
  ZMMapStatusToCMapStatus(z, 3, 22, &back);
  // The corners were changed above on purpose. Putting the whole mapRound back leaves the
  // comparison to judge the other fields.
  back.mapRound = s.mapRound;
  EXPECT_TRUE(back == s);
  EXPECT_EQ(back.llExtra, 99);
  EXPECT_EQ(back.iExtra, 9);
  CMapStatus moved = s;
  ZMMapStatus far = z;
  far.fLevel = 30;
  // The limits passed in hold the level on the way back, so 30 becomes 18 here, while 15.3 lay
  // within 3 and 22 above and was kept.
  ZMMapStatusToCMapStatus(far, 3, 18, &moved);
  EXPECT_FLOAT_EQ(moved.fLevel, 18);
}

}  // namespace
}  // namespace view_test
