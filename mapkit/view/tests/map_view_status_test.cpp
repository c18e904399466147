// The public map view's status, zoom bounds, moves, fitting rectangles,
// limit region and conversions on the recording control.
#include <cmath>
#include <limits>

#include "mapkit/view/tests/map_view_fixture.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace view_test {
namespace {

// Puts a map into a known status, changes it through the public setters and checks the internal
// record, the engine's recorded calls and the will-change and did-change notes. Baseline gives
// that known start and empties both logs. A change without animation gives both notes at once; an
// animated one gives its did-change only after EndAnimation and a run of the dispatch queue. The
// conversion and fitting tests instead compare results with hand-worked sizes or with a second
// route to the same point. U marks a status field that the caller leaves unset.
constexpr float U = ZMKMapStatus::kUnset;
const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// In the engine's plane units, the same ones MC returns, and not in degrees.
constexpr double kCx = 12958162, kCy = 4825907;

// Takes latitude first, like the public coordinates, while CoordLLToMC wants longitude first;
// swapping the two would move every expected centre.
ZMPoint MC(double lat, double lon) {
  const auto p = _zenmo_vi::CoordLLToMC(lon, lat);
  return ZMPoint{p.x, p.y};
}

class MapViewStatusTest : public MapViewTest {
 protected:
  // Level 11, rotation 20, overlook -10 at the default centre, no offsets.
  void Baseline(const std::shared_ptr<ZMKMapView>& v) {
    // Starts from the map's current record, so the fields not named here keep the values the map
    // already had.
    ZMMapStatus r = v->getIntenalMapStatus();
    r.fLevel = 11;
    r.fRotation = 20;
    r.fOverlooking = -10;
    r.ptCenter = ZMPoint{kCx, kCy};
    r.centerXoffset = r.centerYoffset = 0;
    // Goes to the surface directly, so the checks of the public setMapStatus play no part in the
    // starting point.
    v->surface()->setMapStatus(r);
    Take(Control(v));
    calls.clear();
  }
};

TEST_F(MapViewStatusTest, SetMapStatusTable) {
  struct Row {
    const char* name;
    // The defaults stand for an unset status and an unchanged baseline, so a row names only what
    // it sets and what should differ.
    float level = U, rotation = U, overlook = U;
    CLLocationCoordinate2D geo{U, U};
    CGPoint screen{U, U};
    float minZoom = 3, maxZoom = 22;
    double wantLevel = 11, wantRotation = 20, wantOverlook = -10;
    ZMPoint wantCentre{kCx, kCy};
    double wantXoff = 0, wantYoff = 0;
    // What the caller's own status object holds afterwards, since setMapStatus writes the
    // normalised rotation back into it.
    float callerRotation = U;
  };
  const ZMPoint origin = MC(0, 0);
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(r); };
  add({.name = "fresh status: nothing changes"});
  add({.name = "level alone", .level = 15, .wantLevel = 15});
  // Zero is a real value, not a mark for unset: the level rises to the minimum of 3, the centre
  // moves to latitude and longitude 0, and rotation and overlook become 0. Only the target at (0,
  // 0) is ignored.
  add({.name = "all zero", .level = 0, .rotation = 0, .overlook = 0, .geo = {0, 0}, .screen = {0, 0},
       .wantLevel = 3, .wantRotation = 0, .wantOverlook = 0, .wantCentre = origin, .callerRotation = 0});
  add({.name = "all zero above a minimum", .level = 0, .minZoom = 6, .wantLevel = 6});
  add({.name = "level 1", .level = 1, .wantLevel = 3});
  add({.name = "level 25", .level = 25, .wantLevel = 22});
  add({.name = "level 3 in 5-18", .level = 3, .minZoom = 5, .maxZoom = 18, .wantLevel = 5});
  add({.name = "level 20 in 5-18", .level = 20, .minZoom = 5, .maxZoom = 18, .wantLevel = 18});
  // Rotation is wrapped, not clamped: -30 + 360 = 330, and 725 - 2 * 360 = 5.
  add({.name = "rotation -30", .rotation = -30, .wantRotation = 330, .callerRotation = 330});
  add({.name = "rotation 725", .rotation = 725, .wantRotation = 5, .callerRotation = 5});
  // Overlook is clamped to the range from -45 to 0.
  add({.name = "overlook 5", .overlook = 5, .wantOverlook = 0});
  add({.name = "overlook -50", .overlook = -50, .wantOverlook = -45});
  add({.name = "centre", .geo = {39.9, 116.4}, .wantCentre = MC(39.9, 116.4)});
  // A target has to lie inside the 375 x 667 view, and 0 does not count as inside. One bad
  // coordinate drops the whole point, so the offsets stay 0.
  add({.name = "target x 0", .screen = {0, 100}});
  add({.name = "target past the width", .screen = {400, 100}});
  add({.name = "target past the height", .screen = {100, 700}});
  add({.name = "target negative", .screen = {100, -1}});
  // (int(100 - 187.5) * 2, -(int(200 - 333.5) * 2))
  add({.name = "valid target", .screen = {100, 200}, .wantXoff = -174, .wantYoff = 266});
  // A value that is not finite is treated as not given: the field keeps its baseline while the
  // rest of the call goes on.
  add({.name = "level NaN", .level = float(kNan)});
  add({.name = "level infinite", .level = float(kInf)});
  // The record keeps 20, and the caller's infinite rotation is left as it was, because there is
  // nothing to wrap.
  add({.name = "rotation -infinity", .rotation = float(-kInf), .callerRotation = float(-kInf)});
  add({.name = "overlook NaN", .overlook = float(kNan)});
  // Latitude and longitude count as a pair, so one bad half leaves the centre where it was.
  add({.name = "latitude NaN", .geo = {kNan, 116.4}});
  add({.name = "longitude infinite", .geo = {39.9, kInf}});
  add({.name = "target infinite", .screen = {kInf, 100}});
  add({.name = "target NaN", .screen = {kNan, kNan}});

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = Shown();
    // The bounds are set before Baseline, so anything they record is drained along with the rest.
    if (r.minZoom != 3) v->setMinZoomLevel(r.minZoom);
    if (r.maxZoom != 22) v->setMaxZoomLevel(r.maxZoom);
    Baseline(v);
    auto st = std::make_shared<ZMKMapStatus>();
    st->fLevel = r.level;
    st->fRotation = r.rotation;
    st->fOverlooking = r.overlook;
    st->targetGeoPt = r.geo;
    st->targetScreenPt = r.screen;
    v->setMapStatus(st);
    const ZMMapStatus got = v->getIntenalMapStatus();
    EXPECT_FLOAT_EQ(got.fLevel, r.wantLevel);
    EXPECT_FLOAT_EQ(got.fRotation, r.wantRotation);
    EXPECT_FLOAT_EQ(got.fOverlooking, r.wantOverlook);
    EXPECT_NEAR(got.ptCenter.x, r.wantCentre.x, 1e-6);
    EXPECT_NEAR(got.ptCenter.y, r.wantCentre.y, 1e-6);
    // The cast to int drops the half toward zero: 100 - 187.5 = -87.5 becomes -87, and doubled
    // -174. For y, 200 - 333.5 becomes -133, which doubled and negated is 266.
    EXPECT_EQ(got.centerXoffset, r.wantXoff);
    EXPECT_EQ(got.centerYoffset, r.wantYoff);
    if (std::isinf(r.callerRotation)) {
      EXPECT_TRUE(std::isinf(st->fRotation));
    } else {
      EXPECT_EQ(st->fRotation, r.callerRotation);
    }
    // Holds for every row: even a status that changes nothing gives one pair of notes.
    EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
    // Each row shows a new map, so the old one is taken down and the fixture's list emptied before
    // the next.
    v->RemoveFromSuperview();
    views.clear();
  }
}

// These inputs break simple ways of wrapping. Adding 360 to -1e-30 rounds to exactly 360 in float,
// which is outside the half-open range, and at 1e30 adding or taking away one turn changes nothing
// at all.
TEST_F(MapViewStatusTest, HugeNegativeRotationsEndInRange) {
  auto v = Shown();
  for (float in : {-1e30f, -3.4e38f, -1e-30f, 1e30f}) {
    auto st = std::make_shared<ZMKMapStatus>();
    st->fRotation = in;
    v->setMapStatus(st);
    EXPECT_GE(st->fRotation, 0) << in;
    EXPECT_LT(st->fRotation, 360) << in;
    // The record and the caller's object must hold the same wrapped value.
    EXPECT_EQ(v->getIntenalMapStatus().fRotation, st->fRotation);
  }
}

TEST_F(MapViewStatusTest, GetMapStatusReadsTheRecord) {
  auto v = Shown();
  ZMMapStatus r = v->getIntenalMapStatus();
  r.fLevel = 13.5;
  r.fRotation = 45;
  r.fOverlooking = -30;
  r.ptCenter = MC(39.9, 116.4);
  r.centerXoffset = -174;
  r.centerYoffset = 266;
  // The offsets are those of a target set at (100, 200), but here they go in directly, so only the
  // reading side is tested.
  v->surface()->setMapStatus(r);
  const auto st = v->getMapStatus();
  EXPECT_EQ(st->fLevel, 13.5f);
  EXPECT_EQ(st->fRotation, 45);
  EXPECT_EQ(st->fOverlooking, -30);
  EXPECT_NEAR(st->targetGeoPt.latitude, 39.9, 1e-6);
  EXPECT_NEAR(st->targetGeoPt.longitude, 116.4, 1e-6);
  EXPECT_EQ(st->targetScreenPt.x, 100.5);  // -87 + 187.5
  EXPECT_EQ(st->targetScreenPt.y, 200.5);  // 333.5 - 133
  const ZMKMapRect visible = v->visibleMapRect();
  // The status carries its own copy of the visible rectangle, which has to agree with the view's.
  EXPECT_EQ(st->visibleMapRect().origin.x, visible.origin.x);
  EXPECT_GT(visible.size.width, 0);
  // Fed back, the same record results.
  v->setMapStatus(st);
  // The target came back as 100.5 and not 100, because the half was dropped on the way in. Setting
  // it again gives 100.5 - 187.5 = -87 exactly, so reading and setting back does not drift.
  const ZMMapStatus back = v->getIntenalMapStatus();
  EXPECT_EQ(back.centerXoffset, -174);
  EXPECT_EQ(back.centerYoffset, 266);
  EXPECT_EQ(back.fLevel, 13.5);
}

TEST_F(MapViewStatusTest, ZoomBoundsOnlyNarrow) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  v->setMinZoomLevel(10);
  EXPECT_EQ(v->minZoomLevel(), 10);
  // The bound is held by both the view and its controller, and the two must agree.
  EXPECT_EQ(v->surface()->controller()->minZoomLevel(), 10);
  v->setMinZoomLevel(5);
  // Once the minimum is 10, a lower one is ignored; bounds can be drawn closer but not widened
  // again.
  EXPECT_EQ(v->minZoomLevel(), 10);
  EXPECT_EQ(v->surface()->controller()->minZoomLevel(), 10);
  v->setMinZoomLevel(float(kNan));
  EXPECT_EQ(v->minZoomLevel(), 10);
  EXPECT_TRUE(calls.empty());  // level 11 was inside

  Baseline(v);
  ZMMapStatus r = v->getIntenalMapStatus();
  // Above the coming maximum of 18, so that setting the bound has to move the map.
  r.fLevel = 20;
  v->surface()->setMapStatus(r);
  Take(c);
  v->setMaxZoomLevel(18);
  EXPECT_EQ(v->maxZoomLevel(), 18);
  // The level is pulled from 20 to the new bound with animation, so only the will-change is out so
  // far.
  EXPECT_EQ(Take(c), (std::vector<std::string>{"SetMapStatus 18 1 300"}));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will YES"}));
  c->EndAnimation();
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"did YES"}));
  v->setMaxZoomLevel(19);
  EXPECT_EQ(v->maxZoomLevel(), 18);
  EXPECT_EQ(v->surface()->controller()->maxZoomLevel(), 18);
  // Refused because it would put the maximum under the minimum of 10, although it is a narrower
  // value.
  v->setMaxZoomLevel(9);  // below the minimum
  EXPECT_EQ(v->maxZoomLevel(), 18);
}

TEST_F(MapViewStatusTest, ZoomRotateOverlookAndCentreMoves) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  Baseline(v);
  // Ends the running animation and lets the queued did-change arrive, so that each move is
  // finished before the next begins.
  auto settle = [&] {
    c->EndAnimation();
    plat::dispatch::RunUntilIdle();
  };
  EXPECT_TRUE(v->zoomIn());
  // The getter gives the level being moved to as soon as the move starts, before the animation
  // ends.
  EXPECT_EQ(v->zoomLevel(), 12);
  settle();
  EXPECT_TRUE(v->zoomOut());
  EXPECT_EQ(v->zoomLevel(), 11);
  settle();
  v->setZoomLevel(30);
  // An explicit level beyond the bound is clamped to it, not refused.
  EXPECT_EQ(v->zoomLevel(), 22);
  settle();
  v->setZoomLevel(22);  // equal: nothing
  EXPECT_EQ(TakeCalls(),
            (std::vector<std::string>{"will YES", "did YES", "will YES", "did YES", "will YES", "did YES"}));
  // One engine call for each of the three moves; setting 22 again added none.
  EXPECT_EQ(Take(c).size(), 3u);

  v->setRotation(90);
  EXPECT_EQ(v->rotation(), 90);
  settle();
  v->setRotation(90);
  // Unlike setMapStatus, this setter ignores values out of range: 10 and -46 are not clamped to 0
  // and -45.
  for (int o : {10, -46, -10}) v->setOverlooking(o);  // -10 is the current one
  v->setOverlooking(-30);
  EXPECT_EQ(v->overlooking(), -30);
  settle();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will YES", "did YES", "will YES", "did YES"}));

  const CLLocationCoordinate2D there{39.9, 116.4};
  v->setCenterCoordinate(there);
  EXPECT_NEAR(v->centerCoordinate().latitude, 39.9, 1e-6);
  EXPECT_NEAR(v->centerCoordinate().longitude, 116.4, 1e-6);
  v->setCenterCoordinate(there);  // equal: nothing
  // Ignored as a whole, so only the first centre move gives notes.
  v->setCenterCoordinate(CLLocationCoordinate2D{kNan, 1});
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
  Take(c);
  v->setCenterCoordinate(CLLocationCoordinate2D{30, 120}, true);
  // The move keeps the level of 22 reached earlier. The 1 goes with an animated change, which is
  // why did-change waits for settle.
  EXPECT_EQ(Take(c).back(), "SetMapStatus 22 1 300");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will YES"}));
  settle();
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"did YES"}));
}

TEST_F(MapViewStatusTest, SetRegionFitsTheRegionsRectangle) {
  auto v = Shown();
  RecordingMapControl* c = Control(v);
  // The recorder answers with this level, so the test covers the rectangle that is asked about and
  // the use of the answer, not the fitting itself.
  c->script.zoomLevelToBound = 12.5f;
  const ZMKCoordinateRegion region{{39.9, 116.4}, {0.1, 0.2}};
  v->setRegion(region);
  // Half of each span goes to either side: 39.9 plus and minus 0.05, and 116.4 plus and minus 0.1.
  const ZMPoint sw = MC(39.85, 116.3), ne = MC(39.95, 116.5);
  // The corners are cut to whole units before use. The expected centre is the whole-number
  // midpoint of the cut corners, so it can differ slightly from the projected centre of the
  // region.
  const auto x0 = int64_t(sw.x), y0 = int64_t(sw.y), x1 = int64_t(ne.x), y1 = int64_t(ne.y);
  EXPECT_EQ(c->CallsStartingWith("GetZoomLevelToBound"),
            (std::vector<std::string>{"GetZoomLevelToBound " + std::to_string(x0) + "," + std::to_string(y0) + " " +
                                      std::to_string(x1) + "," + std::to_string(y1)}));
  const ZMMapStatus got = v->getIntenalMapStatus();
  EXPECT_FLOAT_EQ(got.fLevel, 12.5);
  EXPECT_EQ(got.ptCenter.x, double((x0 + x1) / 2));
  EXPECT_EQ(got.ptCenter.y, double((y0 + y1) / 2));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
  v->setRegion(ZMKCoordinateRegion{{kNan, 116}, {1, 1}});
  // The count is still the one from the first call: a region with a bad centre never reaches the
  // engine.
  EXPECT_EQ(c->CallsStartingWith("GetZoomLevelToBound").size(), 1u);
}

TEST_F(MapViewStatusTest, MapRectThatFitsScalesByPowersOfTwo) {
  auto v = Shown(plat::ui::Rect{0, 0, 320, 480});
  const ZMKMapRect world = ZMKMapRectWorld();
  // Width decides the scale: 4000 / 320 = 12.5, raised to the next power of two, 16. The result is
  // 320 * 16 = 5120 by 480 * 16 = 7680, around the same middle.
  const ZMKMapRect r{{world.size.width / 2, world.size.height / 2}, {4000, 1000}};
  const ZMKMapRect fit = v->mapRectThatFits(r);
  EXPECT_NEAR(fit.size.width, 5120, 1);
  EXPECT_NEAR(fit.size.height, 7680, 1);
  EXPECT_NEAR(fit.origin.x + fit.size.width / 2, r.origin.x + r.size.width / 2, 1);
  EXPECT_NEAR(fit.origin.y + fit.size.height / 2, r.origin.y + r.size.height / 2, 1);

  // A rectangle with a negative width is handed back unchanged.
  const ZMKMapRect inverted{{r.origin.x, r.origin.y}, {-4000, 1000}};
  const ZMKMapRect same = v->mapRectThatFits(inverted);
  EXPECT_EQ(same.size.width, -4000);
  EXPECT_EQ(same.origin.x, r.origin.x);

  // No room at all: the scale passes 2^32 and the corners stay on the map.
  const ZMKMapRect wide{{1000, 1000}, {world.size.width - 2000, 30000000}};
  // The side insets of 160 each use up the full width of 320.
  const ZMKMapRect clamped = v->mapRectThatFits(wide, plat::ui::EdgeInsets{0, 160, 0, 160});
  EXPECT_TRUE(std::isfinite(clamped.origin.x));
  EXPECT_GT(clamped.size.width, 0);
  EXPECT_LE(clamped.size.width, 4294967295.0);
  EXPECT_GT(clamped.size.height, 0);

  // The region form keeps the centre and takes the fitted span.
  const ZMKCoordinateRegion region = ZMKRegionFromMapRect(r);
  const ZMKCoordinateRegion fitted = v->regionThatFits(region);
  EXPECT_EQ(fitted.center.latitude, region.center.latitude);
  EXPECT_EQ(fitted.center.longitude, region.center.longitude);
  // The expected span is built by the long way round, from region to rectangle, through the fit
  // and back, so the two forms cannot drift apart.
  const ZMKCoordinateRegion want = ZMKRegionFromMapRectCorners(v->mapRectThatFits(ZMKMapRectFromRegion(region)));
  EXPECT_EQ(fitted.span.latitudeDelta, want.span.latitudeDelta);
  EXPECT_GT(fitted.span.latitudeDelta, region.span.latitudeDelta);
}

TEST_F(MapViewStatusTest, LimitRegionStoredAppliedAndReappliedOnResize) {
  auto v = Shown(plat::ui::Rect{0, 0, 300, 400});
  RecordingMapControl* c = Control(v);
  // A negative span and a centre that is not a number are both refused before the engine is
  // called.
  v->setLimitMapRegion(ZMKCoordinateRegion{{39.9, 116.4}, {-0.1, 0.2}});
  v->setLimitMapRegion(ZMKCoordinateRegion{{kNan, 116.4}, {0.1, 0.2}});
  EXPECT_TRUE(c->CallsStartingWith("SetMapLimit").empty());
  EXPECT_TRUE(calls.empty());
  const ZMKCoordinateRegion region{{39.9, 116.4}, {0.1, 0.2}};
  v->setLimitMapRegion(region);
  EXPECT_EQ(c->CallsStartingWith("SetMapLimit").size(), 1u);
  EXPECT_EQ(v->limitMapRegion().span.longitudeDelta, 0.2);
  // The map was centred elsewhere; accepting the limit brings it to the middle of the region.
  EXPECT_NEAR(v->centerCoordinate().latitude, 39.9, 1e-3);  // moved there
  EXPECT_NEAR(v->centerCoordinate().longitude, 116.4, 1e-3);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"will NO", "did NO"}));
  v->SetFrame(plat::ui::Rect{0, 0, 200, 400});
  // The count runs from the start of the test, so the resize added exactly one more call with the
  // stored region.
  EXPECT_EQ(c->CallsStartingWith("SetMapLimit").size(), 2u);
}

TEST_F(MapViewStatusTest, ConversionsThroughAnotherView) {
  auto v = Shown();
  auto other = plat::ui::View::Create(plat::ui::Rect{50, 60, 100, 100});
  window->AddSubview(other);
  // The other view starts at (50, 60), so its (10, 10) is the same spot as (60, 70) with no view
  // given.
  const CLLocationCoordinate2D a = v->convertPoint(plat::ui::Point{10, 10}, other.get());
  const CLLocationCoordinate2D b = v->convertPoint(plat::ui::Point{60, 70}, nullptr);
  EXPECT_EQ(Coord(a), Coord(b));
  const plat::ui::Point p = v->convertCoordinate(b, other.get());
  EXPECT_NEAR(p.x, 10, 1e-3);
  EXPECT_NEAR(p.y, 10, 1e-3);

  const plat::ui::Rect rect{10, 20, 100, 50};
  const ZMKMapRect m = v->convertRectToMapRectFromView(rect, other.get());
  // There and back again: half a point of difference is allowed for rounding on the way.
  const plat::ui::Rect back = v->convertMapRect(m, other.get());
  EXPECT_NEAR(back.x(), 10, 0.5);
  EXPECT_NEAR(back.y(), 20, 0.5);
  EXPECT_NEAR(back.width(), 100, 0.5);
  EXPECT_NEAR(back.height(), 50, 0.5);
  const ZMKCoordinateRegion region = v->convertRectToRegionFromView(rect, other.get());
  const plat::ui::Rect fromRegion = v->convertRegion(region, other.get());
  EXPECT_NEAR(fromRegion.width(), 100, 1);

  // Zero sizes stay zero, at the point's place.
  const ZMKMapPoint at = ZMKMapPointFromCoordinate(b);
  const plat::ui::Rect dot = v->convertMapRect(ZMKMapRect{at, {0, 0}}, nullptr);
  EXPECT_NEAR(dot.x(), 60, 0.5);
  EXPECT_NEAR(dot.y(), 70, 0.5);
  EXPECT_EQ(dot.width(), 0);
  EXPECT_EQ(dot.height(), 0);
  // One zero side does not empty the rectangle: the width stays 0 while the height is still
  // converted.
  const plat::ui::Rect line = v->convertMapRect(ZMKMapRect{at, {0, 2000}}, other.get());
  EXPECT_EQ(line.width(), 0);
  EXPECT_NEAR(line.x(), 10, 0.5);
  EXPECT_GT(line.height(), 0);
}

TEST_F(MapViewStatusTest, GlPointsAroundTheCentre) {
  auto v = Shown();
  const ZMKMapPoint centre = v->getMapCenterMapPoint();
  // The engine's packed point has x in the low 32 bits and y in the high 32. Going through
  // uint32_t first keeps a negative x from spreading its sign bits over y.
  EXPECT_EQ(centre.x, ZMKMapPointFromEnginePoint(uint64_t(uint32_t(int32_t(kCx))) |
                                                 (uint64_t(uint32_t(int32_t(kCy))) << 32))
                          .x);
  const CGPoint one = v->glPointForMapPoint(ZMKMapPoint{centre.x + 10, centre.y + 20});
  EXPECT_EQ(one.x, 10);
  // GL's y axis runs the other way, so 20 further in map points is -20 here; x keeps its sign.
  EXPECT_EQ(one.y, -20);
  // A null array gives no value, while a count of zero with a valid array gives an empty list;
  // callers can tell the two apart.
  EXPECT_FALSE(v->glPointsForMapPoints(nullptr, 3).has_value());
  const ZMKMapPoint pts[2] = {{centre.x - 5, centre.y}, {centre.x, centre.y - 7}};
  const auto none = v->glPointsForMapPoints(pts, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  const auto two = v->glPointsForMapPoints(pts, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].x, -5);
  EXPECT_EQ((*two)[1].y, 7);
}

TEST_F(MapViewStatusTest, CentringOffRepinsTheCentrePixelOnce) {
  auto v = Shown();
  Baseline(v);
  // At x 500 the point is outside the 375-wide view, so no centre pixel is stored.
  v->setMapCenterToScreenPt(plat::ui::Point{500, 10});  // outside: ignored
  EXPECT_EQ(v->centerPixel().x, ZMKMapView::kNoCenterPixel);
  v->setMapCenterToScreenPt(plat::ui::Point{100, 200});
  EXPECT_EQ(v->centerPixel(), (plat::ui::Point{100, 200}));
  // The same rounding as for a status target: 100 - 187.5 is cut to -87 and doubled.
  EXPECT_EQ(v->getIntenalMapStatus().centerXoffset, -174);
  EXPECT_TRUE(calls.empty());

  // The place under the pinned pixel, read first because turning centring off makes it the new
  // centre.
  const ZMPoint under = v->surface()->scrPtToGeoPoint(CGPoint{100, 200});
  v->setChangeWithTouchPointCenterEnabled(true);
  EXPECT_TRUE(v->tapDetectView()->enableChangeWithTouchPointCenter);
  v->setChangeWithTouchPointCenterEnabled(false);
  EXPECT_FALSE(v->tapDetectView()->enableChangeWithTouchPointCenter);
  ZMMapStatus r = v->getIntenalMapStatus();
  EXPECT_EQ(r.ptCenter.x, under.x);
  EXPECT_EQ(r.ptCenter.y, under.y);
  // Only the centre changes; the offsets still place it at pixel (100, 200).
  EXPECT_EQ(r.centerXoffset, -174);
  EXPECT_EQ(r.centerYoffset, 266);
  // Only the first turning off re-pins.
  r.ptCenter = ZMPoint{kCx, kCy};
  v->surface()->setMapStatus(r);
  v->setChangeWithTouchPointCenterEnabled(true);
  v->setChangeWithTouchPointCenterEnabled(false);
  // The centre put back by hand survives the second turning off.
  EXPECT_EQ(v->getIntenalMapStatus().ptCenter.x, kCx);
}

}  // namespace
}  // namespace view_test
