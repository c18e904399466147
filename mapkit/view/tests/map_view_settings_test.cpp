// The map view's display settings on the recording map control: switches,
// map types and the zoom cap, gesture switches, logo corners, padding,
// compass, snapshots and the scale bar.
#include <GLES/gl.h>

#include <cmath>
#include <functional>

#include "mapkit/view/Compass.h"
#include "mapkit/view/EAGLView.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/tests/map_view_fixture.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

namespace map_view_settings_test {

using namespace view_test;
using plat::ui::Point;
using plat::ui::Rect;

// Drives one map's settings and checks what reaches the engine's recorder and what the view's own
// getters then answer. SetUp shows a map, keeps its recording control and drains the calls that
// showing it made. Reading through Take or ControlCalls empties the record, so each reading covers
// just the calls since the one before, while CallsStartingWith leaves the record as it is. Tests
// that need another size, an unshown map or a second frame buffer make their own views beside the
// shared one. The last test draws with GL itself and reads the pixels back through snapshots.
class MapViewSettingsTest : public MapViewTest {
 protected:
  void SetUp() override {
    MapViewTest::SetUp();
    map = Shown();
    rec = Control(map);
    Take(rec);
  }
  // The control's calls that are not drawing.
  std::vector<std::string> ControlCalls() {
    // Drawing is dropped because redraws would mix with the calls a setter makes, and the tests
    // compare whole lists.
    std::vector<std::string> out;
    for (const std::string& c : Take(rec))
      if (c != "Draw") out.push_back(c);
    return out;
  }
  std::shared_ptr<ZMKMapView> map;
  // A plain pointer taken from the map, so it must not be used once the map is gone.
  RecordingMapControl* rec = nullptr;
};

// The cases run in order on one map and each starts from what the last one left, so moving a case
// changes its expected calls. The type cases, for example, expect "mappoi 0" because an earlier
// case turned the points of interest off.
TEST_F(MapViewSettingsTest, SwitchesPassOnceAndEqualValuesDoNothing) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"buildings on", [&] { map->setBuildingsEnabled(true); }, {"ShowBuildings 1"}},
      {"buildings again", [&] { map->setBuildingsEnabled(true); }, {}},
      {"poi off", [&] { map->setShowMapPoi(false); }, {"ShowLayer mappoi 0"}},
      {"poi again", [&] { map->setShowMapPoi(false); }, {}},
      {"traffic on", [&] { map->setTrafficEnabled(true); }, {"ShowTrafficMap 1"}},
      {"traffic again", [&] { map->setTrafficEnabled(true); }, {}},
      {"traffic off", [&] { map->setTrafficEnabled(false); }, {"ShowTrafficMap 0"}},
      {"heat map on", [&] { map->setZenmoHeatMapEnabled(true); }, {"ShowHeatMap 1 0 \"\""}},
      {"heat map again", [&] { map->setZenmoHeatMapEnabled(true); }, {}},
      {"type 1 again", [&] { map->setMapType(1); }, {}},
      {"type 2", [&] { map->setMapType(2); }, {"ShowLayer map 1", "ShowLayer mappoi 0", "ShowSatelliteMap 1 1"}},
      // From satellite to none: the satellite switch is not touched.
      {"type 0", [&] { map->setMapType(0); }, {"ShowLayer map 0", "ShowLayer mappoi 0"}},
      {"type 1", [&] { map->setMapType(1); }, {"ShowLayer map 1", "ShowSatelliteMap 0 1", "ShowLayer mappoi 0"}},
      {"type 7", [&] { map->setMapType(7); }, {"ShowSatelliteMap 0 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    std::vector<std::string> calls;
    // rfind with start 0 matches at the beginning only, so this is a prefix test. Indoor calls are
    // left out of the comparison.
    for (const std::string& s : ControlCalls())
      if (s.rfind("ShowIndoorMap", 0) != 0 && s.rfind("ShowLayer indoor", 0) != 0) calls.push_back(s);
    EXPECT_EQ(calls, c.calls);
  }
  // A type with no case of its own is stored as given; the only call it made was the one that
  // switches satellite off.
  EXPECT_EQ(map->mapType(), 7u);
  EXPECT_TRUE(map->isBuildingsEnabled());
  EXPECT_FALSE(map->showMapPoi());
  EXPECT_TRUE(map->isZenmoHeatMapEnabled());
  // Turning the heat map on does not make the support query true; the two answers are separate.
  EXPECT_FALSE(map->isSurpportZenmoHeatMap());
}

TEST_F(MapViewSettingsTest, SatelliteCapsTheZoomAtTwenty) {
  map->setMaxZoomLevel(22);
  // Written straight into the recorder's status, so the level is above 20 without any call being
  // recorded.
  rec->status.fLevel = 21.5;
  EXPECT_EQ(map->surface()->maxZoomLevel(), 22);
  Take(rec);
  calls.clear();
  map->setMapType(2);
  // The bound falls from 22 to 20 and the level is pulled from 21.5 down to it, in a single status
  // call.
  EXPECT_EQ(map->surface()->maxZoomLevel(), 20);
  EXPECT_EQ(rec->status.fLevel, 20);
  EXPECT_EQ(rec->CallsStartingWith("SetMapStatus"), (std::vector<std::string>{"SetMapStatus 20 0 300"}));
  // A change without animation: will-change and did-change at once.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
  // CallsStartingWith did not empty the record, so the earlier status call must be drained before
  // the check for none below.
  Take(rec);
  map->setMapType(1);
  // The caller's bound of 22 comes back with the plain map, but the level stays at 20: lifting the
  // cap does not undo the zoom.
  EXPECT_EQ(map->surface()->maxZoomLevel(), 22);
  EXPECT_EQ(rec->status.fLevel, 20);
  EXPECT_TRUE(rec->CallsStartingWith("SetMapStatus").empty());
}

TEST_F(MapViewSettingsTest, TrafficAloneDoesNotCap) {
  map->setMaxZoomLevel(22);
  rec->status.fLevel = 21.5;
  // Traffic changes neither the bound nor the level by itself; the bound is worked out again when
  // the type changes.
  map->setTrafficEnabled(true);
  EXPECT_EQ(map->surface()->maxZoomLevel(), 22);
  EXPECT_EQ(rec->status.fLevel, 21.5);
  // The next type change applies the cap.
  map->setMapType(0);
  EXPECT_EQ(map->surface()->maxZoomLevel(), 20);
}

TEST_F(MapViewSettingsTest, GestureSwitchesReachTheTouchLayerEveryTime) {
  // The checks read the touch layer's own fields, since these decide what a gesture may do.
  auto touch = map->surface()->tapDectectView();
  map->setZoomEnabled(false);
  EXPECT_FALSE(touch->enableZoom);
  // Set behind the view's back: the next call passes the value again.
  touch->enableZoom = true;
  map->setZoomEnabled(false);
  EXPECT_FALSE(touch->enableZoom);
  map->setScrollEnabled(false);
  EXPECT_FALSE(touch->enterMoveEnable);
  map->setRotateEnabled(false);
  EXPECT_FALSE(touch->enterRotateEnable);
  map->setOverlookEnabled(false);
  EXPECT_FALSE(touch->enterLookOverEnable);
  map->setZoomEnabledWithTap(false);
  EXPECT_FALSE(touch->enableZoomWithTap);
  // This switch is turned on, not off like the others, and is also read back through the map.
  map->setForceTouchEnabled(true);
  EXPECT_TRUE(touch->forceTouchEnable);
  EXPECT_TRUE(map->forceTouchEnabled());
  // Zoom off: a pinch keeps the level; scrolling off: a drag keeps the centre.
  const double level = rec->status.fLevel;
  const auto centre = rec->status.ptCenter;
  // The gestures are sent through the window, so they pass through the touch layer and not through
  // the map's setters.
  VerticalPinch(*window, Point{187, 333}, 100, 250, 6, time);
  EXPECT_EQ(rec->status.fLevel, level);
  plat::ui::InjectDrag(*window, Point{100, 300}, Point{200, 300}, 6);
  // Work queued by the drag has to run first, or a late move of the centre would go unseen.
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(rec->status.ptCenter.x, centre.x);
  EXPECT_EQ(rec->status.ptCenter.y, centre.y);
}

TEST_F(MapViewSettingsTest, LogoCornersInsideThePadding) {
  auto logo = map->logoView();
  ASSERT_NE(logo, nullptr);
  const double w = logo->frame().width(), h = logo->frame().height();
  map->setMapPadding(plat::ui::EdgeInsets{10, 20, 30, 40});
  // The room left for the logo's origin: the view less the padding on both sides and the logo
  // itself. With a logo of 60 x 20, rw would be 255 and rh 607, so a centred logo would start at x
  // = 20 + 127.5 = 147.5.
  const double rw = 375 - 20 - 40 - w, rh = 667 - 10 - 30 - h;
  struct Case {
    int position;
    double x, y;
  };
  // Positions 0 and 7 land in the same bottom left place, yet the getter must still return the
  // number that was set.
  const Case cases[] = {{1, 20, 10},           {2, 20 + rw / 2, 10 + rh}, {3, 20 + rw / 2, 10}, {4, 20 + rw, 10 + rh},
                        {5, 20 + rw, 10},      {7, 20, 10 + rh},          {0, 20, 10 + rh}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    map->setLogoPosition(c.position);
    EXPECT_EQ(map->logoPosition(), c.position);
    EXPECT_NEAR(logo->frame().x(), c.x, 1e-9);
    EXPECT_NEAR(logo->frame().y(), c.y, 1e-9);
  }
}

TEST_F(MapViewSettingsTest, PaddingRefusedOrScalingCompassScaleBarAndTarget) {
  map->setShowMapScaleBar(true);
  map->setCompassPosition(Point{100, 200});
  const Point bar = map->mapScaleBarPosition();
  // The insets go top, left, bottom, right. The first takes 400 of the 375 points across, the
  // second is negative, the third takes 700 of 667 down, and the last is not a number.
  const plat::ui::EdgeInsets bad[] = {{0, 200, 0, 200}, {-1, 0, 0, 0}, {400, 0, 300, 0}, {0, NAN, 0, 0}};
  for (const auto& p : bad) {
    // Emptied for each padding, so that exactly one log line is counted per refusal.
    lines.clear();
    map->setMapPadding(p);
    EXPECT_EQ(Lines("mapPadding 不合法"), 1);
    // A refused padding changes nothing: the old insets and the compass place both stay.
    EXPECT_EQ(map->mapPadding().left, 0);
    EXPECT_EQ(map->compassPosition(), (Point{100, 200}));
  }
  auto status = map->getMapStatus();
  // Read before the padding changes, because the new target is scaled from the old one.
  const double tx = status->targetScreenPt.x, ty = status->targetScreenPt.y;
  map->setMapPadding(plat::ui::EdgeInsets{67, 75, 0, 0});
  // The share of the view left inside the padding: kx = 300 / 375 = 0.8 and ky = 600 / 667, about
  // 0.9. The compass at x 100 therefore moves to 75 + 0.8 * 100 = 155.
  const double kx = (375.0 - 75) / 375, ky = (667.0 - 67) / 667;
  EXPECT_NEAR(map->compassPosition().x, 75 + kx * 100, 1e-6);
  EXPECT_NEAR(map->compassPosition().y, 67 + ky * 200, 1e-6);
  EXPECT_NEAR(map->mapScaleBarPosition().x, 75 + kx * bar.x, 1e-6);
  EXPECT_NEAR(map->mapScaleBarPosition().y, 67 + ky * bar.y, 1e-6);
  auto after = map->getMapStatus();
  // The engine keeps the point in whole pixels of the 2x screen.
  EXPECT_NEAR(after->targetScreenPt.x, 75 + kx * tx, 0.51);
  EXPECT_NEAR(after->targetScreenPt.y, 67 + ky * ty, 0.51);
  // An old padding taking the whole width: nothing to scale from, so 0.
  map->setMapPadding(plat::ui::EdgeInsets{0, 375, 0, 0});
  // Dividing by the old free width of 0 would give an infinite or undefined place; the scaled part
  // counts as 0 instead, leaving the new left inset of 10.
  map->setMapPadding(plat::ui::EdgeInsets{0, 10, 0, 0});
  EXPECT_TRUE(std::isfinite(map->compassPosition().x));
  EXPECT_EQ(map->compassPosition().x, 10);
  // Without the flag the target stays where it is.
  map->setUpdateTargetScreenPtWhenMapPaddingChanged(false);
  const auto before = map->getMapStatus()->targetScreenPt;
  map->setMapPadding(plat::ui::EdgeInsets{0, 0, 0, 0});
  EXPECT_NEAR(map->getMapStatus()->targetScreenPt.x, before.x, 1e-3);
}

TEST_F(MapViewSettingsTest, CompassPassesAndIgnoresNilImage) {
  // Four bytes for each of the 4 x 6 pixels, at scale 2.
  auto image = plat::ui::Image::FromBitmap(plat::graphics::Image{4, 6, std::vector<uint8_t>(4 * 6 * 4, 255), 2}, 2);
  map->setCompassImage(image);
  EXPECT_EQ(map->compassSize(), map->compass()->getCompassSize());
  map->setCompassImage(nullptr);
  EXPECT_EQ(map->compassSize(), map->compass()->getCompassSize());
  // This map has not been put through Shown. Its compass getters answer zero, and a position set
  // now is dropped and not kept for later.
  auto bare = Make();
  EXPECT_EQ(bare->compassPosition(), (Point{0, 0}));
  EXPECT_EQ(bare->compassSize(), (plat::ui::Size{0, 0}));
  bare->setCompassPosition(Point{5, 5});
  EXPECT_EQ(bare->compassPosition(), (Point{0, 0}));
}

TEST_F(MapViewSettingsTest, ScaleBarCreatedAtTheFirstSwitchOn) {
  auto v = Shown(Rect{0, 0, 320, 480});
  EXPECT_FALSE(v->showMapScaleBar());
  EXPECT_EQ(v->mapScaleBarPosition(), (Point{0, 0}));
  EXPECT_EQ(v->mapScaleBarSize(), (plat::ui::Size{0, 0}));
  // There is no bar yet, so this place is lost: the bar later appears at (5, 420), not at (50,
  // 60).
  v->setMapScaleBarPosition(Point{50, 60});
  v->setShowMapScaleBar(false);
  // Switching off must not create the bar.
  EXPECT_EQ(v->scaleBarView(), nullptr);
  v->setShowMapScaleBar(true);
  EXPECT_TRUE(v->showMapScaleBar());
  EXPECT_EQ(v->mapScaleBarPosition(), (Point{5, 420}));
  // Made 50 x 20; switched on, the bar fits its width to the scale step.
  EXPECT_EQ(v->mapScaleBarSize(), v->scaleBarView()->frame().size);
  EXPECT_EQ(v->mapScaleBarSize().height, 20);
  EXPECT_EQ(v->scaleBarView()->superview(), v->surface().get());
  EXPECT_EQ(v->scaleBarView()->layer().opacity(), 1);
  v->setShowMapScaleBar(false);
  EXPECT_FALSE(v->showMapScaleBar());
  // Off only makes the bar transparent; the view still exists and keeps its place and size.
  EXPECT_EQ(v->scaleBarView()->layer().opacity(), 0);
  const plat::ui::Size size = v->mapScaleBarSize();
  // A hidden bar can still be moved, and the move leaves its size alone.
  v->setMapScaleBarPosition(Point{7, 8});
  EXPECT_NEAR(v->mapScaleBarPosition().x, 7, 1e-6);
  EXPECT_NEAR(v->mapScaleBarPosition().y, 8, 1e-6);
  EXPECT_NEAR(v->mapScaleBarSize().width, size.width, 1e-6);
  EXPECT_EQ(v->mapScaleBarSize().height, 20);
}

TEST_F(MapViewSettingsTest, SnapshotSizeAndCrop) {
  struct Case {
    Rect r;
    int w, h;  // 0: no image
  };
  // Bitmaps count pixels at twice the points, so 100 x 50 gives 200 x 100. The second rectangle
  // keeps 375 - 325 = 50 points across and 667 - 617 = 50 down, which is 100 x 100 pixels.
  const Case cases[] = {
      {{10, 10, 100, 50}, 200, 100},
      {{325, 617, 100, 100}, 100, 100},  // half outside: the inside
      {{400, 10, 50, 50}, 0, 0},         // wholly outside
      {{10, 10, 0, 20}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.r.x()) + "," + std::to_string(c.r.y()));
    auto image = map->takeSnapshot(c.r);
    if (c.w == 0) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitmap().width, c.w);
    EXPECT_EQ(image->bitmap().height, c.h);
  }
  auto whole = map->takeSnapshot();
  ASSERT_NE(whole, nullptr);
  // Without a rectangle the whole view is taken: 375 x 667 points doubled.
  EXPECT_EQ(whole->bitmap().width, 750);
  EXPECT_EQ(whole->bitmap().height, 1334);
}

}  // namespace map_view_settings_test

namespace map_view_settings_test {

// Fills the map's own frame buffer with one colour.
bool PaintSurface(ZMKMapView& v, float r, float g, float b) {
  // Answers false when the view has no GL surface or context, so the caller can stop before it
  // compares pixels that were never painted.
  auto eagl = v.surface()->eaglmapview();
  if (!eagl || !eagl->glcontext()) return false;
  // Clearing acts on whichever frame buffer is bound, so the map's own has to be bound first.
  eagl->setFramebuffer();
  glClearColor(r, g, b, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Waits until the clear is carried out, before the test goes on to another buffer or reads this
  // one.
  glFinish();
  return true;
}

// Red goes into one map and blue into the other, so a snapshot that read whichever buffer was
// bound would show the wrong colour.
TEST_F(MapViewSettingsTest, EachMapViewSnapshotsItsOwnFrameBuffer) {
  auto other = Shown();
  ASSERT_TRUE(PaintSurface(*map, 1, 0, 0));
  ASSERT_TRUE(PaintSurface(*other, 0, 0, 1));
  // The other view's buffer is the one bound now.
  auto mine = map->takeSnapshot(Rect{200, 300, 10, 10});
  ASSERT_NE(mine, nullptr);
  const auto& b = mine->bitmap();
  ASSERT_EQ(b.width, 20);
  EXPECT_EQ(b.rgba[0], 255);
  EXPECT_EQ(b.rgba[2], 0);
  // The same check the other way round, after the first map's snapshot.
  auto theirs = other->takeSnapshot(Rect{200, 300, 10, 10});
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->bitmap().rgba[0], 0);
  EXPECT_EQ(theirs->bitmap().rgba[2], 255);
}

}  // namespace map_view_settings_test
