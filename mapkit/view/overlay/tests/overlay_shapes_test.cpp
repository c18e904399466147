// Overlay shapes: polyline parts and refusals, lazy rectangles, the
// one-axis intersection rule, circle rings, arcs through three points in
// every orientation, ground overlays, and the update notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mapkit/view/overlay/ZMKShapes.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/log.h"
#include "platform/ui/image.h"

namespace overlay_shapes_test {
namespace {

using namespace _zenmo_framework;

// Builds each kind of shape through its factories and setters, then reads back its points, parts
// and bounding rectangle, and checks what was posted or logged on the way. A Recorder catches
// posts and log lines only while it lives, so where it is declared decides what a test counts:
// most tests create it after the shape to leave construction out, or before it to show that
// construction posts nothing. Expected coordinates come from the same map point conversions that
// the shapes are checked against, which permits exact comparison in many places.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Posts of one name on the kit's centre, and console lines, while alive.
class Recorder {
 public:
  // Both callbacks capture this, so a Recorder must stay where it was constructed and must not be
  // copied.
  explicit Recorder(const char* name) {
    auto& kit = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
    token_ = kit.AddObserver(name, nullptr, [this](const plat::foundation::Notification& n) {
      posts.push_back(n.user_info);
    });
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  // Both hooks must go before the vectors they write to are destroyed. The log capture is set to
  // an empty function, not to an earlier one, so a Recorder nested in another would not give the
  // log back to it.
  ~Recorder() {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(token_);
    plat::foundation::SetLogCaptureForTesting({});
  }
  std::vector<nlohmann::json> posts;
  std::vector<std::string> lines;

 private:
  uint64_t token_ = 0;
};

// A null rectangle is told by an infinite origin. A rectangle of zero size at a finite place, such
// as that of a circle beyond the latitudes, is not null.
bool IsNull(ZMKMapRect r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

// A zigzag: x grows by 1000 a step and y alternates by 300, so neighbouring points always differ
// and, from three points on, the line is not straight.
std::vector<ZMKMapPoint> Line(int n) {
  std::vector<ZMKMapPoint> p;
  for (int i = 0; i < n; ++i) p.push_back(ZMKMapPoint{20000000.0 + 1000 * i, 10000000.0 + 300 * (i % 2)});
  return p;
}

// The numbers in which are positions in pts. Equality is exact, so a part must hold the plain
// conversion of its map points with no further arithmetic.
void ExpectPart(const ZMKPolyline::Part& part, const std::vector<ZMKMapPoint>& pts, std::vector<int> which) {
  ASSERT_EQ(part.size(), which.size());
  for (size_t i = 0; i < which.size(); ++i) {
    const CLLocationCoordinate2D c = ZMKCoordinateFromMapPoint(pts[which[i]]);
    EXPECT_EQ(part[i].latitude, c.latitude);
    EXPECT_EQ(part[i].longitude, c.longitude);
  }
}

TEST(PolylineTest, PartsFollowTheIndexPerSegment) {
  struct Case {
    int points;
    nlohmann::json indexes;
    std::vector<std::vector<int>> parts;
    nlohmann::json partIndexes;
  };
  // Index i colours the segment from point i to i + 1, and equal neighbours merge into one part.
  // With 0, 0, 1, 1, 2 the parts are points 0-2, 2-4 and 4-5, each starting on the point where the
  // last one ended. Too few indexes: the last one serves the remaining segments. Too many: the
  // third of 1, 2, 1 is ignored, as three points have two segments. Fractions are cut off, so 2.7
  // and 2.2 both become 2 and merge.
  const Case cases[] = {
      {6, {0, 0, 1, 1, 2}, {{0, 1, 2}, {2, 3, 4}, {4, 5}}, {0, 1, 2}},
      {4, {5}, {{0, 1, 2, 3}}, {5}},
      {3, {1, 2, 1}, {{0, 1}, {1, 2}}, {1, 2}},
      {3, {2.7, 2.2}, {{0, 1, 2}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indexes.dump());
    const std::vector<ZMKMapPoint> pts = Line(c.points);
    Recorder rec(kZMKNotificationUptateOverlays);
    auto line = ZMKPolyline::polylineWithPoints(pts.data(), c.points, c.indexes);
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->part_points().size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) ExpectPart(line->part_points()[i], pts, c.parts[i]);
    EXPECT_EQ(line->texture_indexs(), c.partIndexes);
    EXPECT_EQ(line->textureIndex(), c.indexes);  // as given, not extended
    EXPECT_EQ(line->pointCount(), static_cast<uint64_t>(c.points));
    EXPECT_TRUE(rec.posts.empty());  // the initialiser posts nothing
  }
}

TEST(PolylineTest, RefusedIndexArraysChangeNothing) {
  const std::vector<ZMKMapPoint> pts = Line(4);
  // An empty array, a string after a good number, null, a boolean and an object: one element that
  // is not a number refuses the whole array.
  const nlohmann::json refused[] = {nlohmann::json::array(), {0, "a"}, nullptr, {true}, {{{"x", 1}}}};
  for (const nlohmann::json& indexes : refused) {
    SCOPED_TRACE(indexes.dump());
    EXPECT_EQ(ZMKPolyline::polylineWithPoints(pts.data(), 4, indexes), nullptr);
    auto line = ZMKPolyline::polylineWithPoints(pts.data(), 4, nlohmann::json{1, 2});
    ASSERT_NE(line, nullptr);
    Recorder rec(kZMKNotificationUptateOverlays);
    // Six points against the four in place, so a setter that stored the points before checking the
    // indexes would show in the point count.
    const std::vector<ZMKMapPoint> other = Line(6);
    EXPECT_FALSE(line->setPolylineWithPoints(other.data(), 6, indexes));
    EXPECT_EQ(line->pointCount(), 4u);
    EXPECT_EQ(line->texture_indexs(), (nlohmann::json{1, 2}));
    EXPECT_EQ(line->part_points().size(), 2u);
    EXPECT_TRUE(rec.posts.empty());
  }
  // With indexes, missing points give no object at all; without them, as the rectangle test below
  // shows, the factory returns an empty polyline.
  EXPECT_EQ(ZMKPolyline::polylineWithPoints(nullptr, 4, nlohmann::json{1}), nullptr);
  EXPECT_EQ(ZMKPolyline::polylineWithCoordinates(nullptr, 0, nlohmann::json{1}), nullptr);
}

TEST(PolylineTest, SettersPostWithTheShapeAndRebuildOnlyThroughTheirOwnSetter) {
  const std::vector<ZMKMapPoint> pts = Line(4);
  auto line = ZMKPolyline::polylineWithPoints(pts.data(), 4);
  Recorder rec(kZMKNotificationUptateOverlays);
  // The posts identify the shape by this number, taken through its ZMKOverlay base.
  const uint64_t self = static_cast<ZMKOverlay*>(line.get())->overlayAddress();

  EXPECT_FALSE(line->setPolylineWithPoints(nullptr, 3));
  EXPECT_FALSE(line->setPolylineWithPoints(pts.data(), 0));
  EXPECT_FALSE(line->setPolylineWithPoints(pts.data(), -2));
  EXPECT_TRUE(rec.posts.empty());

  line->setTextureIndex(nlohmann::json{0, 1});  // the plain setter: nothing rebuilt, nothing posted
  EXPECT_TRUE(line->part_points().empty());
  EXPECT_TRUE(rec.posts.empty());

  // This setter differs from the one above only in the case of one letter, but it rebuilds and
  // posts. The indexes 0, 1, 1 on four points give the parts 0-1 and 1-3.
  line->settextureIndex(nlohmann::json{0, 1, 1});
  EXPECT_EQ(line->part_points().size(), 2u);
  ASSERT_EQ(rec.posts.size(), 1u);
  EXPECT_EQ(rec.posts[0], (nlohmann::json{{"overlay", self}}));

  // With indexes set, replacing the points rebuilds the parts too.
  const std::vector<ZMKMapPoint> six = Line(6);
  // Six points have five segments, so the stored 0, 1, 1 is extended to 0, 1, 1, 1, 1. The second
  // part then runs from point 1 to point 5, which is five points.
  EXPECT_TRUE(line->resetPoints(six.data(), 6));
  EXPECT_EQ(line->part_points().size(), 2u);
  EXPECT_EQ(line->part_points()[1].size(), 5u);
  EXPECT_EQ(rec.posts.size(), 2u);
}

TEST(PolylineTest, RectangleIsLazyResetByEachReplacementAndNullWithoutPoints) {
  auto line = ZMKPolyline::polylineWithPoints(nullptr, 0);
  EXPECT_TRUE(IsNull(line->boundingMapRect()));
  EXPECT_EQ(line->coordinate().latitude, 0);
  EXPECT_EQ(line->coordinate().longitude, 0);

  // x spans 100 to 300 and y spans 50 to 400, hence 200 x 350. Reading the rectangle before the
  // next replacement matters: it fills the lazily computed value, so a setter that failed to reset
  // it would be caught below.
  const ZMKMapPoint a[] = {{100, 200}, {300, 50}, {250, 400}};
  ASSERT_TRUE(line->setPolylineWithPoints(a, 3));
  ZMKMapRect r = line->boundingMapRect();
  EXPECT_EQ(r.origin.x, 100);
  EXPECT_EQ(r.origin.y, 50);
  EXPECT_EQ(r.size.width, 200);
  EXPECT_EQ(r.size.height, 350);

  const ZMKMapPoint b[] = {{1000, 1000}, {1010, 1020}};
  ASSERT_TRUE(line->setPolylineWithPoints(b, 2));
  r = line->boundingMapRect();
  EXPECT_EQ(r.origin.x, 1000);
  EXPECT_EQ(r.size.height, 20);

  auto polygon = ZMKPolygon::polygonWithPoints(a, 3);
  EXPECT_EQ(polygon->boundingMapRect().size.width, 200);
  ASSERT_TRUE(polygon->resetPoints(b, 2));
  EXPECT_EQ(polygon->boundingMapRect().size.width, 10);
}

TEST(PolylineTest, OneAxisLinesUseTheirOwnRule) {
  // Such a line has a rectangle with no height or no width, which an ordinary overlap test that
  // ignores mere touching would never report as hit.
  const ZMKMapPoint horizontal[] = {{1000, 500}, {2000, 500}};
  const ZMKMapPoint vertical[] = {{500, 1000}, {500, 2000}};
  auto h = ZMKPolyline::polylineWithPoints(horizontal, 2);
  auto v = ZMKPolyline::polylineWithPoints(vertical, 2);
  EXPECT_EQ(h->boundingMapRect().size.height, 0);
  struct Case {
    ZMKMapRect q;
    bool hit;
  };
  // The line runs from x = 1000 to 2000 at y = 500. Touching an end counts: the first query starts
  // at x = 2000 and spans y 400 to 600. The one starting at y = 501 misses by a single unit.
  const Case cases[] = {
      {{{2000, 400}, {100, 200}}, true},   // touches the end
      {{{0, 400}, {1000, 200}}, true},     // touches the start
      {{{1200, 450}, {100, 100}}, true},   // across the middle
      {{{1200, 300}, {100, 100}}, false},  // above
      {{{1200, 501}, {100, 100}}, false},  // below
      {{{2001, 400}, {10, 200}}, false},   // past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q.origin.x);
    SCOPED_TRACE(c.q.origin.y);
    EXPECT_EQ(h->intersectsMapRect(c.q), c.hit);
    // The same with the axes exchanged.
    const ZMKMapRect swapped{{c.q.origin.y, c.q.origin.x}, {c.q.size.height, c.q.size.width}};
    EXPECT_EQ(v->intersectsMapRect(swapped), c.hit);
  }
  const ZMKMapPoint diagonal[] = {{0, 0}, {100, 100}};
  auto d = ZMKPolyline::polylineWithPoints(diagonal, 2);
  EXPECT_TRUE(d->intersectsMapRect(ZMKMapRect{{50, 50}, {10, 10}}));
  // The rectangle of the diagonal ends at (100, 100), exactly where the query begins; under the
  // ordinary rule a shared corner is no overlap.
  EXPECT_FALSE(d->intersectsMapRect(ZMKMapRect{{100, 100}, {10, 10}}));  // touching corners only
}

TEST(ShapeTest, NonFiniteInputIsRefusedAsANullList) {
  // NaN and both infinities, placed in x or y and in the first or second point: one bad number
  // refuses the whole list.
  const ZMKMapPoint bad[][2] = {{{kNaN, 1}, {2, 2}}, {{1, 1}, {2, kInf}}, {{-kInf, 1}, {2, 2}}};
  for (const auto& pts : bad) {
    auto line = ZMKPolyline::polylineWithPoints(pts, 2);
    EXPECT_EQ(line->pointCount(), 0u);
    EXPECT_TRUE(IsNull(line->boundingMapRect()));
    // An object left empty by bad input can still take good points later, and a refused
    // replacement then leaves those points in place.
    const ZMKMapPoint good[] = {{1, 1}, {5, 5}};
    ASSERT_TRUE(line->setPolylineWithPoints(good, 2));
    EXPECT_FALSE(line->setPolylineWithPoints(pts, 2));
    EXPECT_FALSE(line->resetPoints(pts, 2));
    EXPECT_EQ(line->pointCount(), 2u);
    EXPECT_EQ(ZMKPolyline::polylineWithPoints(pts, 2, nlohmann::json{0}), nullptr);
    auto polygon = ZMKPolygon::polygonWithPoints(good, 2);
    EXPECT_FALSE(polygon->setPolygonWithPoints(pts, 2));
    EXPECT_EQ(polygon->pointCount(), 2u);
  }
  const CLLocationCoordinate2D coords[] = {{kNaN, 116}, {39, 116}};
  EXPECT_EQ(ZMKPolygon::polygonWithCoordinates(coords, 2)->pointCount(), 0u);

  auto circle = ZMKCircle::circleWithCenterCoordinate({39.9, 116.4}, kNaN);
  EXPECT_EQ(circle->pointCount(), 0u);
  EXPECT_TRUE(IsNull(circle->boundingMapRect()));
  EXPECT_EQ(ZMKCircle::circleWithCenterCoordinate({kInf, 116.4}, 100)->pointCount(), 0u);
  EXPECT_EQ(ZMKCircle::circleWithMapRect(ZMKMapRect{{kNaN, 0}, {10, 10}})->pointCount(), 0u);
  // Finite, but its ring would not be.
  EXPECT_EQ(ZMKCircle::circleWithCenterCoordinate({39.9, 116.4}, 1e308)->pointCount(), 0u);
  EXPECT_EQ(ZMKCircle::circleWithMapRect(ZMKMapRect{{0, 0}, {1.7e308, 10}})->pointCount(), 0u);
  // A radius of 100 gives 60 points; both refused setters must leave the radius and the ring as
  // they were.
  auto good = ZMKCircle::circleWithCenterCoordinate({39.9, 116.4}, 100);
  EXPECT_FALSE(good->setCircleWithCenterCoordinate({39.9, 116.4}, kInf));
  EXPECT_FALSE(good->setCircleWithMapRect(ZMKMapRect{{0, 0}, {kNaN, 1}}));
  EXPECT_EQ(good->radius(), 100);
  EXPECT_EQ(good->pointCount(), 60u);

  const ZMKMapPoint arc[] = {{100, 100}, {kNaN, 200}, {300, 100}};
  EXPECT_EQ(ZMKArcline::arclineWithPoints(arc)->pointCount(), 0u);
}

TEST(CircleTest, PointCountFollowsTheRadius) {
  // Pairs on either side of each limit. The limit itself belongs to the smaller count: 30 gives 30
  // points, 31 gives 45, and anything above 500 gives 360.
  const std::pair<double, uint64_t> cases[] = {{30, 30},   {31, 45},   {50, 45},   {51, 60},
                                               {100, 60},  {101, 90},  {300, 90},  {301, 180},
                                               {500, 180}, {501, 360}, {600, 360}};
  for (const auto& [radius, n] : cases) {
    SCOPED_TRACE(radius);
    auto c = ZMKCircle::circleWithCenterCoordinate({39.9, 116.4}, radius);
    EXPECT_EQ(c->pointCount(), n);
  }
}

TEST(CircleTest, CentreFormIsAnOpenRingMapRectFormAClosedOne) {
  auto c = ZMKCircle::circleWithCenterCoordinate({30, 120}, 1000);
  const ZMKMapPoint o = ZMKMapPointFromCoordinate({30, 120});
  const ZMKMapRect r = c->boundingMapRect();
  // Half the rectangle's width is the radius in map units, so the ring can be checked without
  // working out the scale at this latitude.
  const double e = r.size.width / 2;
  EXPECT_GT(e, 500);  // map units per metre at 30 degrees are above 1
  EXPECT_DOUBLE_EQ(r.origin.x, o.x - e);
  EXPECT_DOUBLE_EQ(r.origin.y, o.y - e);
  ASSERT_EQ(c->pointCount(), 360u);
  const ZMKMapPoint* p = c->points();
  // One step of the ring, from 2 pi in single precision. The first point lies one step past due
  // east and the last, after 360 steps, back at due east, so no point is repeated.
  const double a = 6.2831855f / 360;
  EXPECT_NEAR(p[0].x, o.x + e * std::cos(a), 1e-3);
  EXPECT_NEAR(p[0].y, o.y - e * std::sin(a), 1e-3);  // y grows southwards: the ring turns north first
  EXPECT_NEAR(p[359].x, o.x + e, 1e-3);
  EXPECT_NEAR(p[359].y, o.y, 0.01);
  EXPECT_EQ(c->coordinate().latitude, 30);

  // The radius is half the longer side, 600 / 2 = 300, and the centre is that far from the origin
  // on both axes: (1300, 2300). A radius of 300 asks for 90 points, and one more repeats the start
  // to close the ring.
  auto m = ZMKCircle::circleWithMapRect(ZMKMapRect{{1000, 2000}, {600, 400}});
  EXPECT_EQ(m->radius(), 300);
  ASSERT_EQ(m->pointCount(), 91u);
  const ZMKMapRect mr = m->boundingMapRect();
  EXPECT_EQ(mr.origin.x, 1000);
  EXPECT_EQ(mr.size.width, 600);
  EXPECT_EQ(mr.size.height, 600);
  EXPECT_EQ(m->points()[0].x, 1600);
  EXPECT_EQ(m->points()[0].y, 2300);
  EXPECT_NEAR(m->points()[90].x, 1600, 1e-3);
  EXPECT_NEAR(m->points()[90].y, 2300, 1e-3);
}

TEST(CircleTest, BeyondTheLatitudesTheRadiusIsZero) {
  // The ring still has points, but they fall together: the first one and the one half a turn
  // further on have the same x.
  for (double lat : {91.0, -95.0, 1e12}) {
    SCOPED_TRACE(lat);
    auto c = ZMKCircle::circleWithCenterCoordinate({lat, 10}, 500);
    EXPECT_EQ(c->boundingMapRect().size.width, 0);
    ASSERT_GT(c->pointCount(), 0u);
    EXPECT_EQ(c->points()[0].x, c->points()[c->pointCount() / 2].x);
  }
}

TEST(CircleTest, CentreAndRadiusSettersPostOnlyOnChange) {
  auto c = ZMKCircle::circleWithCenterCoordinate({30, 120}, 40);
  Recorder rec(kZMKNotificationUptateOverlays);
  // Setting the value already held is no change, hence no post. Afterwards the radius, the
  // latitude alone and the longitude alone are changed, giving three posts.
  c->setCoordinate({30, 120});
  c->setRadius(40);
  EXPECT_TRUE(rec.posts.empty());
  c->setRadius(700);
  EXPECT_EQ(c->pointCount(), 360u);
  c->setCoordinate({31, 120});
  c->setCoordinate({31, 121});
  ASSERT_EQ(rec.posts.size(), 3u);
  EXPECT_EQ(rec.posts[0], (nlohmann::json{{"overlay", static_cast<ZMKOverlay*>(c.get())->overlayAddress()}}));
  EXPECT_EQ(c->coordinate().longitude, 121);
  EXPECT_TRUE(c->setCircleWithMapRect(ZMKMapRect{{0, 0}, {10, 10}}));
  EXPECT_EQ(rec.posts.size(), 4u);
}

TEST(CircleTest, UpdateCircleRebuildsAClosedRingOfItsOwnSize) {
  auto c = ZMKCircle::circleWithCenterCoordinate({30, 120}, 40);
  ASSERT_EQ(c->pointCount(), 45u);
  // A radius of 40 gives 45 points, and the rebuild adds a closing one. This ring starts at due
  // east itself, 40 map units from the centre, where the factory's ring starts one step later.
  c->updateCircle();
  ASSERT_EQ(c->pointCount(), 46u);
  const ZMKMapPoint o = ZMKMapPointFromCoordinate({30, 120});
  EXPECT_NEAR(c->points()[0].x, o.x + 40, 1e-9);
  EXPECT_NEAR(c->points()[45].x, o.x + 40, 1e-3);
}

TEST(ArcTest, InvalidInputsAreRefusedWithTheirMessages) {
  struct Case {
    ZMKMapPoint p[3];
    const char* message;
  };
  // Each triple has one fault. In order, the messages say that the start, the middle or the end
  // point is invalid (one zero coordinate is enough), that start and middle, start and end, or
  // middle and end are the same point, and that points on one line make no circle.
  const Case cases[] = {
      {{{0, 5}, {6, 7}, {8, 3}}, "弧线绘制失败,弧线起点无效"},
      {{{5, 5}, {6, 0}, {8, 3}}, "弧线绘制失败,弧线途经点无效"},
      {{{5, 5}, {6, 7}, {0, 0}}, "弧线绘制失败,弧线终点无效"},
      {{{5, 5}, {5, 5}, {8, 3}}, "弧线绘制失败,弧线的起点和途经点是同一个点"},
      {{{5, 5}, {6, 7}, {5, 5}}, "弧线绘制失败,弧线的起点和终点是同一个点"},
      {{{5, 5}, {8, 3}, {8, 3}}, "弧线绘制失败,弧线的途经点和终点是同一个点"},
      // Not exactly on one line, but the bisectors' single-precision slopes
      // are equal.
      {{{1, 1}, {2, 2}, {3, 3.00000001}}, "三点共线，无法构成一个圆!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Recorder rec(kZMKNotificationUptateOverlays);
    auto arc = ZMKArcline::arclineWithPoints(c.p);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->pointCount(), 0u);
    EXPECT_TRUE(IsNull(arc->boundingMapRect()));
    EXPECT_FALSE(arc->setArclineWithPoints(c.p));
    // One line from the factory and one from the setter. The factory answers a refusal with an
    // empty arc, not with null, while the setter returns false.
    ASSERT_EQ(rec.lines.size(), 2u);
    EXPECT_EQ(rec.lines[0], c.message);
    EXPECT_EQ(rec.lines[1], c.message);
    EXPECT_TRUE(rec.posts.empty());
  }
  Recorder rec(kZMKNotificationUptateOverlays);
  EXPECT_FALSE(ZMKArcline::validateInputPoints(nullptr));
  EXPECT_TRUE(rec.lines.empty());  // a null list is refused silently
}

TEST(ArcTest, FewerThanThreePointsGiveAnEmptyArc) {
  const ZMKMapPoint p[] = {{100, 100}, {200, 300}, {400, 100}};
  ZMKArcline arc;
  EXPECT_TRUE(arc.initWithPoints(p, 3));
  // The arc has to hold points first, so that the calls below prove they empty it instead of
  // merely leaving it empty.
  ASSERT_GT(arc.pointCount(), 0u);
  arc.initWithPoints(p, 2);
  EXPECT_EQ(arc.pointCount(), 0u);
  EXPECT_TRUE(IsNull(arc.boundingMapRect()));
  arc.initWithPoints(nullptr, 3);
  EXPECT_EQ(arc.pointCount(), 0u);

  // Created only now, so the single line counted below comes from the coordinate form; its message
  // says that three coordinates are needed to fix an arc.
  Recorder rec(kZMKNotificationUptateOverlays);
  const CLLocationCoordinate2D c[] = {{30, 120}, {31, 121}};
  ZMKArcline byCoords;
  byCoords.initWithCoordinates(c, 2);
  EXPECT_EQ(byCoords.pointCount(), 0u);
  EXPECT_TRUE(IsNull(byCoords.boundingMapRect()));
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0], "需传入三个坐标点，才能唯一确定一个圆弧");
}

TEST(ArcTest, StraightTriplesAreKeptWithAtLeastAUnitRectangle) {
  struct Case {
    ZMKMapPoint p[3];
    ZMKMapRect rect;
  };
  // Exactly straight triples are kept as three points in the order given, unlike the nearly
  // straight one refused above. The rectangle covers the extremes whatever that order is: x values
  // 30, 10, 20 give origin 10 and width 20. A side that would be 0 becomes 1.
  const Case cases[] = {
      {{{10, 10}, {20, 20}, {30, 30}}, {{10, 10}, {20, 20}}},
      {{{10, 10}, {10, 20}, {10, 30}}, {{10, 10}, {1, 20}}},
      {{{30, 7}, {10, 7}, {20, 7}}, {{10, 7}, {20, 1}}},
  };
  for (const Case& c : cases) {
    Recorder rec(kZMKNotificationUptateOverlays);
    auto arc = ZMKArcline::arclineWithPoints(c.p);
    ASSERT_EQ(arc->pointCount(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(arc->points()[i].x, c.p[i].x);
    const ZMKMapRect r = arc->boundingMapRect();
    EXPECT_EQ(r.origin.x, c.rect.origin.x);
    EXPECT_EQ(r.origin.y, c.rect.origin.y);
    EXPECT_EQ(r.size.width, c.rect.size.width);
    EXPECT_EQ(r.size.height, c.rect.size.height);
    EXPECT_TRUE(rec.lines.empty());
    EXPECT_TRUE(arc->setArclineWithPoints(c.p));  // the setter posts in the straight case too
    EXPECT_EQ(rec.posts.size(), 1u);
  }
}

double Distance(ZMKMapPoint a, ZMKMapPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(ArcTest, RandomTriplesRunFromStartToEndThroughTheMiddle) {
  // The fixed seed makes a failing i repeatable. The numbers are scaled by hand, as the
  // generator's sequence is fixed by the standard while the library's distributions may differ
  // between implementations.
  std::mt19937 rng(94);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (rng() / 4294967296.0); };
  const double deg = 3.14159265358979 / 180;
  for (int i = 0; i < 300; ++i) {
    const ZMKMapPoint o{uniform(1e7, 2e7), uniform(5e6, 1e7)};
    const double r = uniform(1e3, 5e4);
    const bool ccw = i % 2 == 0;
    // Each part is 10 to 170 degrees, so the sweep stays between 20 and 340: never a full turn,
    // and the middle point is well away from both ends.
    const double a = uniform(10, 170) * deg, b = uniform(10, 170) * deg;
    const double s = uniform(0, 360) * deg;
    const double sign = ccw ? 1 : -1;
    // Screen angles grow counter-clockwise (y grows southwards).
    auto at = [&](double psi) { return ZMKMapPoint{o.x + r * std::cos(psi), o.y - r * std::sin(psi)}; };
    const ZMKMapPoint p[3] = {at(s), at(s + sign * a), at(s + sign * (a + b))};
    SCOPED_TRACE(i);
    auto arc = ZMKArcline::arclineWithPoints(p);
    ASSERT_GT(arc->pointCount(), 1u);
    EXPECT_EQ(arc->isYouArc(), ccw);
    const ZMKMapPoint* pts = arc->points();
    const uint64_t n = arc->pointCount();
    // The stored points run clockwise on the screen whichever way the input turns, so a
    // counter-clockwise arc begins at the third input point and ends at the first.
    const ZMKMapPoint first = ccw ? p[2] : p[0], last = ccw ? p[0] : p[2];
    EXPECT_LT(Distance(pts[0], first), 1.0);
    EXPECT_LT(Distance(pts[n - 1], last), 1.0);
    const double segment = Distance(pts[0], pts[1]);
    double nearest = 1e300;
    for (uint64_t k = 0; k < n; ++k) nearest = std::min(nearest, Distance(pts[k], p[1]));
    // An arc drawn round the other side of the circle would have the right ends but stay far from
    // the middle point, so this is what proves the direction.
    EXPECT_LE(nearest, segment);
    // One segment per whole degree of the sweep.
    EXPECT_NEAR(static_cast<double>(n - 1), (a + b) / deg, 1.01);
  }
}

TEST(ArcTest, CoordinateFormRefusesCirclesOutOfBoundsAndSweepsUnderADegree) {
  Recorder rec(kZMKNotificationUptateOverlays);
  const CLLocationCoordinate2D wide[] = {{10, 10}, {10.001, 50}, {10, 90}};
  auto arc = ZMKArcline::arclineWithCoordinates(wide);
  ASSERT_NE(arc, nullptr);
  EXPECT_EQ(arc->pointCount(), 0u);
  EXPECT_FALSE(IsNull(arc->boundingMapRect()));  // keeps its rectangle
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0], "圆超出边界范围，画弧失败");

  const double deg = 3.14159265358979 / 180;
  // Points 0.3 degrees apart sweep 0.6 degrees in all, less than one segment. With a radius of 1e6
  // the middle lies about 14 units off the chord, so rounding to whole units does not turn the
  // triple into a straight line.
  const ZMKMapPoint o{2e7, 2e7};
  const double r = 1e6;
  ZMKMapPoint p[3];
  CLLocationCoordinate2D c[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = ZMKMapPoint{std::round(o.x + r * std::cos((10 + 0.3 * i) * deg)),
                       std::round(o.y - r * std::sin((10 + 0.3 * i) * deg))};
    c[i] = ZMKCoordinateFromMapPoint(p[i]);
  }
  // The same short arc gives null in the coordinate form but an empty object in the point form.
  EXPECT_EQ(ZMKArcline::arclineWithCoordinates(c), nullptr);
  auto short_arc = ZMKArcline::arclineWithPoints(p);
  ASSERT_NE(short_arc, nullptr);
  EXPECT_EQ(short_arc->pointCount(), 0u);
  EXPECT_TRUE(IsNull(short_arc->boundingMapRect()));
  const ZMKMapPoint good[] = {{100, 100}, {200, 300}, {400, 100}};
  // A short arc refused by the setter leaves the earlier points in place and posts nothing.
  auto kept = ZMKArcline::arclineWithPoints(good);
  const uint64_t before = kept->pointCount();
  const size_t posts = rec.posts.size();
  EXPECT_FALSE(kept->setArclineWithPoints(p));
  EXPECT_EQ(kept->pointCount(), before);
  EXPECT_EQ(rec.posts.size(), posts);
}

TEST(GroundOverlayTest, BoundsGiveFourCornersAndAlphaIsClamped) {
  ZMKCoordinateBounds b;
  b.northEast = {40, 120};
  b.southWest = {39, 119};
  auto g = ZMKGroundOverlay::groundOverlayWithBounds(b, nullptr);
  ASSERT_EQ(g->pointCount(), 4u);
  // Latitude first: north-west, south-west, south-east, north-east. The order matters, as the
  // points are compared one by one.
  const CLLocationCoordinate2D corners[] = {{40, 119}, {39, 119}, {39, 120}, {40, 120}};
  for (int i = 0; i < 4; ++i) {
    const ZMKMapPoint want = ZMKMapPointFromCoordinate(corners[i]);
    EXPECT_EQ(g->points()[i].x, want.x) << i;
    EXPECT_EQ(g->points()[i].y, want.y) << i;
  }
  EXPECT_FALSE(g->isCenterPt());
  // The query is far from the overlay and still counts as hit, so a ground overlay is not ruled
  // out by its place.
  EXPECT_TRUE(g->intersectsMapRect(ZMKMapRect{{0, 0}, {1, 1}}));
  auto p = ZMKGroundOverlay::groundOverlayWithPosition({39, 116}, 12.5f, {0.5, 1}, nullptr);
  EXPECT_TRUE(p->isCenterPt());
  EXPECT_EQ(p->zoomLevel(), 12.5f);
  EXPECT_TRUE(IsNull(p->boundingMapRect()));

  const std::pair<float, float> alphas[] = {{-0.5f, 0}, {2, 1}, {0.25f, 0.25f}};
  for (const auto& [in, out] : alphas) {
    g->setAlpha(in);
    EXPECT_EQ(g->alpha(), out);
  }
}

TEST(GroundOverlayTest, ReplacingAnImagePosts) {
  // Every call makes a new object with the same pixels, so the posts below show that images are
  // compared by identity, not by content.
  auto image = [] {
    plat::graphics::Image b{2, 2, std::vector<uint8_t>(16, 255), 1};
    return plat::ui::Image::FromBitmap(b);
  };
  const auto first = image(), second = image();
  Recorder rec(kZMKGroundOverlayUpdate);
  auto g = ZMKGroundOverlay::groundOverlayWithPosition({39, 116}, 12, {0, 0}, first);
  EXPECT_TRUE(rec.posts.empty());  // the first image
  g->setIcon(first);
  EXPECT_TRUE(rec.posts.empty());  // the same object
  g->setIcon(second);
  // Removing an image counts as replacing it. A post needs an earlier image and a different new
  // value, so setting one again after the removal is silent.
  g->setIcon(nullptr);
  ASSERT_EQ(rec.posts.size(), 2u);
  EXPECT_EQ(rec.posts[0], (nlohmann::json{{"groundoverlay", static_cast<ZMKOverlay*>(g.get())->overlayAddress()}}));
  g->setIcon(first);  // no image before it
  EXPECT_EQ(rec.posts.size(), 2u);
}

TEST(MultiPointTest, GetCoordinatesCopiesWithinTheList) {
  const std::vector<ZMKMapPoint> pts = Line(5);
  auto line = ZMKPolyline::polylineWithPoints(pts.data(), 5);
  CLLocationCoordinate2D out[5] = {};
  // Starts at point 3 and asks for ten, but only points 3 and 4 exist, so two are written. The
  // zeroed array shows that the third slot is untouched.
  line->getCoordinates(out, 3, 10);
  EXPECT_EQ(out[0].longitude, ZMKCoordinateFromMapPoint(pts[3]).longitude);
  EXPECT_EQ(out[1].longitude, ZMKCoordinateFromMapPoint(pts[4]).longitude);
  EXPECT_EQ(out[2].longitude, 0);  // stops at the last point
  // A start equal to the count copies nothing, and neither does a null destination.
  line->getCoordinates(out, 5, 1);
  line->getCoordinates(nullptr, 0, 1);
  EXPECT_EQ(out[2].longitude, 0);
}

}  // namespace
}  // namespace overlay_shapes_test
