#include "mapkit/engine/services/coord/ZMKGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace map_geometry_test {

using namespace _zenmo_framework;
using _zenmo_vi::CVRect;

CLLocationCoordinate2D LL(double latitude, double longitude) {
  CLLocationCoordinate2D c;
  c.latitude = latitude;
  c.longitude = longitude;
  return c;
}

_zenmo_vi::_VDPoint MC(CLLocationCoordinate2D c) { return _zenmo_vi::CoordLLToMC(c.longitude, c.latitude); }

uint64_t Engine(int32_t x, int32_t y) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x);
}

TEST(MapGeometry, WorldSpansTheMapFromItsNorthWestCorner) {
  const ZMKMapSize& world = ZMKMapSizeWorld();
  EXPECT_EQ(&world, &ZMKMapSizeWorld());
  EXPECT_EQ(world.width, ZMKComputeMapSizeWorld().width);
  EXPECT_EQ(world.height, ZMKComputeMapSizeWorld().height);
  EXPECT_EQ(ZMKMapRectWorld().origin.x, 0);
  EXPECT_EQ(ZMKMapRectWorld().size.height, world.height);
  EXPECT_EQ(ZMKComputeMapRectWorld().size.width, world.width);
  // The world is about 40,075 km of Mercator wide.
  EXPECT_NEAR(world.width, 40075016, 1000);

  // North-west corner at the origin, south-east at the far corner, within
  // the truncation of the halves.
  ZMKMapPoint nw = ZMKMapPointFromCoordinate(LL(85, -180));
  ZMKMapPoint se = ZMKMapPointFromCoordinate(LL(-85, 180));
  EXPECT_NEAR(nw.x, 0, 1.5);
  EXPECT_NEAR(nw.y, 0, 1.5);
  EXPECT_NEAR(se.x, world.width, 1.5);
  EXPECT_NEAR(se.y, world.height, 1.5);
  // North is up: y grows southwards.
  EXPECT_LT(ZMKMapPointFromCoordinate(LL(40, 116)).y, ZMKMapPointFromCoordinate(LL(39, 116)).y);

  EXPECT_TRUE(std::isinf(ZMKMapRectNull.origin.x));
  EXPECT_TRUE(std::isinf(ZMKMapRectNull.origin.y));
  EXPECT_EQ(ZMKMapRectNull.size.width, 0);
}

// Back within one unit where the base library's forward and inverse
// projection tables agree to well under a unit: up to 60 degrees (beyond,
// they part by up to tens of units) and inside the MC clamp of about
// 179.998 degrees.
TEST(MapGeometry, WorldGridGoesToIntegralMapPointsAndBack) {
  for (double lat = -84; lat <= 84; lat += 4) {
    for (double lon = -179.9; lon <= 180; lon += 7.45) {
      SCOPED_TRACE(testing::Message() << lat << ", " << lon);
      const CLLocationCoordinate2D c = LL(lat, lon);
      const ZMKMapPoint p = ZMKMapPointFromCoordinate(c);
      ASSERT_EQ(p.x, std::trunc(p.x));
      ASSERT_EQ(p.y, std::trunc(p.y));
      ASSERT_TRUE(ZMKMapRectContainsPoint(ZMKMapRectWorld(), p));
      if (std::fabs(lat) > 60) continue;
      const CLLocationCoordinate2D back = ZMKCoordinateFromMapPoint(p);
      ASSERT_NEAR(MC(back).x, MC(c).x, 1.0);
      ASSERT_NEAR(MC(back).y, MC(c).y, 1.0);
    }
  }
  // Input that is no coordinate gives finite map points.
  for (const CLLocationCoordinate2D& c : {LL(NAN, 10), LL(10, INFINITY), LL(-1e300, 1e300)}) {
    const ZMKMapPoint p = ZMKMapPointFromCoordinate(c);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
}

TEST(MapGeometry, EnginePointsAndRectanglesShiftByTheTruncatedHalves) {
  const int32_t hw = static_cast<int32_t>(ZMKMapSizeWorld().width * 0.5);
  const int32_t hh = static_cast<int32_t>(ZMKMapSizeWorld().height * 0.5);
  ZMKMapPoint p = ZMKMapPointFromEnginePoint(Engine(-5, 12956000));
  EXPECT_EQ(p.x, hw - 5.0);
  EXPECT_EQ(p.y, hh - 12956000.0);
  EXPECT_EQ(ZMKEnginePointFromMapPoint(p), Engine(-5, 12956000));
  EXPECT_EQ(ZMKEnginePointFromMapPoint(ZMKMapPoint{hw - 5.7, hh + 3.2}), Engine(-5, -3));
  // A map point from a coordinate matches the engine point of its MC.
  const _zenmo_vi::_VDPoint mc = MC(LL(39.9, 116.4));
  EXPECT_EQ(ZMKEnginePointFromMapPoint(ZMKMapPointFromCoordinate(LL(39.9, 116.4))),
            Engine(static_cast<int32_t>(mc.x), static_cast<int32_t>(mc.y)));

  const ZMKMapRect r{{hw + 100.5, hh - 400.0}, {50.0, 30.0}};
  EXPECT_EQ(ZMKMapRectToEngineRect(r), CVRect(100, 400, 150, 370));
  EXPECT_EQ(ZMKMapRectToEngineRectYDown(r), CVRect(100, 370, 150, 400));
  const ZMKMapRect back = ZMKEngineRectToMapRect(CVRect(100, 400, 150, 370));
  EXPECT_EQ(back.origin.x, hw + 100.0);
  EXPECT_EQ(back.origin.y, hh - 400.0);
  EXPECT_EQ(back.size.width, 50);
  EXPECT_EQ(back.size.height, 30);
}

TEST(MapGeometry, RegionsAndMapRectsConvertBothWays) {
  ZMKCoordinateRegion region;
  region.center = LL(39.9, 116.4);
  region.span = ZMKCoordinateSpan{0.2, 0.4};
  const ZMKMapRect rect = ZMKMapRectFromRegion(region);
  // North-west corner first, extent southwards and eastwards.
  const ZMKMapPoint nw = ZMKMapPointFromCoordinate(LL(40.0, 116.2));
  EXPECT_NEAR(rect.origin.x, nw.x, 1);
  EXPECT_NEAR(rect.origin.y, nw.y, 1);
  EXPECT_GT(rect.size.width, 0);
  EXPECT_GT(rect.size.height, 0);

  const ZMKCoordinateRegion back = ZMKRegionFromMapRect(rect);
  EXPECT_NEAR(back.span.latitudeDelta, 0.2, 1e-4);
  EXPECT_NEAR(back.span.longitudeDelta, 0.4, 1e-4);
  // The centre point of the Mercator rectangle lies a little north of the
  // mean latitude; the corner mean is the region's own centre.
  EXPECT_NEAR(back.center.longitude, 116.4, 1e-4);
  EXPECT_GT(back.center.latitude, 39.9);
  EXPECT_LT(back.center.latitude, 39.91);
  const ZMKCoordinateRegion corners = ZMKRegionFromMapRectCorners(rect);
  EXPECT_NEAR(corners.center.latitude, 39.9, 1e-4);
  EXPECT_NEAR(corners.center.longitude, 116.4, 1e-4);
  EXPECT_EQ(corners.span.latitudeDelta, back.span.latitudeDelta);
}

TEST(MapGeometry, RectanglesHoldTheirLeftAndTopEdgesOnly) {
  const ZMKMapRect r{{100, 200}, {50, 40}};
  struct Case {
    double x, y;
    bool inside;
  } cases[] = {
      {100, 220, true},   // left edge
      {120, 200, true},   // top edge
      {100, 200, true},   // north-west corner
      {150, 220, false},  // right edge
      {120, 240, false},  // bottom edge
      {149.999, 239.999, true},
      {99.999, 220, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZMKMapRectContainsPoint(r, ZMKMapPoint{c.x, c.y}), c.inside) << c.x << ", " << c.y;
  }

  struct Pair {
    ZMKMapRect other;
    bool meet;
  } pairs[] = {
      {{{150, 200}, {10, 40}}, false},  // shares the right edge
      {{{100, 240}, {50, 10}}, false},  // shares the bottom edge
      {{{150, 240}, {10, 10}}, false},  // touches a corner
      {{{149, 239}, {10, 10}}, true},
      {{{0, 0}, {1000, 1000}}, true},   // holds it
      {{{120, 210}, {0, 10}}, false},   // no width
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(ZMKMapRectsIntersect(r, p.other), p.meet) << p.other.origin.x << ", " << p.other.origin.y;
    EXPECT_EQ(ZMKMapRectsIntersect(p.other, r), p.meet);
  }
}

TEST(MapGeometry, UnionGrowsFromAPointToTheBound) {
  const ZMKMapPoint points[] = {{10, 50}, {30, 20}, {-5, 40}, {12, 60}};
  ZMKMapRect bound{points[0], {0, 0}};
  for (const ZMKMapPoint& p : points) bound = ZMKMapRectUnion(bound, p);
  EXPECT_EQ(bound.origin.x, -5);
  EXPECT_EQ(bound.origin.y, 20);
  EXPECT_EQ(bound.size.width, 35);
  EXPECT_EQ(bound.size.height, 40);
  // A point inside changes nothing.
  const ZMKMapRect same = ZMKMapRectUnion(bound, ZMKMapPoint{0, 30});
  EXPECT_EQ(same.origin.x, bound.origin.x);
  EXPECT_EQ(same.size.width, bound.size.width);
}

TEST(MapGeometry, GeodesicDistanceIteratesUntilLambdaSettles) {
  struct Case {
    double lon1, lat1, lon2, lat2, metres, tolerance;
  } cases[] = {
      {116.4, 39.9, 116.4, 39.9, 0, 0},
      {116.4, 39.9, 116.5, 39.9, 8551.8, 0.05},   // one pass would give 8534.9
      {116.4, 39.9, 116.4, 40.0, 11103.4, 0.05},
      {0, 0, 1, 0, 111319.49, 0.01},             // a degree of the equator
      {0, 0, 0, 1, 110574.39, 0.01},             // a degree of meridian
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lon1 << ", " << c.lat1 << " -> " << c.lon2 << ", " << c.lat2);
    EXPECT_NEAR(ZMKGeodesicDistance(c.lon1, c.lat1, c.lon2, c.lat2), c.metres, c.tolerance);
    EXPECT_NEAR(ZMKGeodesicDistance(c.lon2, c.lat2, c.lon1, c.lat1), c.metres, c.tolerance);
  }
  // Nearly antipodal points do not converge: the loop still ends.
  EXPECT_GT(ZMKGeodesicDistance(0, 0, 179.9, 0.1), 1.9e7);

  const ZMKMapPoint a = ZMKMapPointFromCoordinate(LL(39.9, 116.4));
  const ZMKMapPoint b = ZMKMapPointFromCoordinate(LL(39.9, 116.5));
  EXPECT_EQ(ZMKMetersBetweenMapPoints(a, a), 0);
  EXPECT_NEAR(ZMKMetersBetweenMapPoints(a, b), 8551.8, 1);
}

TEST(MapGeometry, PointOnSegmentByDistances) {
  const ZMKMapPoint a = ZMKMapPointFromCoordinate(LL(39.9, 116.4));
  const ZMKMapPoint b = ZMKMapPointFromCoordinate(LL(39.9, 116.5));
  EXPECT_TRUE(ZMKMapPointOnSegment(a, b, a));
  EXPECT_TRUE(ZMKMapPointOnSegment(a, b, ZMKMapPoint{(a.x + b.x) / 2, a.y}));
  EXPECT_FALSE(ZMKMapPointOnSegment(a, b, ZMKMapPoint{(a.x + b.x) / 2, a.y - 5000}));
  EXPECT_FALSE(ZMKMapPointOnSegment(a, b, ZMKMapPoint{b.x + 5000, a.y}));
}

TEST(MapGeometry, PerpendicularFootOfALineAndOfOnePoint) {
  CLLocationCoordinate2D f = ZMKPerpendicularFoot(LL(0, 0), LL(0, 10), LL(3, 4));
  EXPECT_DOUBLE_EQ(f.latitude, 0);
  EXPECT_DOUBLE_EQ(f.longitude, 4);
  f = ZMKPerpendicularFoot(LL(0, 0), LL(10, 10), LL(0, 10));
  EXPECT_DOUBLE_EQ(f.latitude, 5);
  EXPECT_DOUBLE_EQ(f.longitude, 5);
  // A segment of one point: that point, not a division by zero.
  f = ZMKPerpendicularFoot(LL(39.9, 116.4), LL(39.9, 116.4), LL(40, 117));
  EXPECT_EQ(f.latitude, 39.9);
  EXPECT_EQ(f.longitude, 116.4);
}

TEST(MapGeometry, NearestPointOnPolyline) {
  const ZMKMapPoint a = ZMKMapPointFromCoordinate(LL(39.9, 116.4));
  const ZMKMapPoint b = ZMKMapPointFromCoordinate(LL(39.9, 116.5));
  const ZMKMapPoint c = ZMKMapPointFromCoordinate(LL(40.0, 116.5));
  const ZMKMapPoint far = ZMKMapPointFromCoordinate(LL(39.95, 116.7));

  const ZMKMapPoint none = ZMKNearestPointOnPolyline(nullptr, 3, far);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0);
  const ZMKMapPoint one = ZMKNearestPointOnPolyline(&a, 1, far);
  EXPECT_EQ(one.x, 0);
  EXPECT_EQ(one.y, 0);

  const ZMKMapPoint same[] = {a, a};
  ZMKMapPoint r = ZMKNearestPointOnPolyline(same, 2, far);
  EXPECT_EQ(r.x, a.x);
  EXPECT_EQ(r.y, a.y);

  // Beyond either end of a straight line: the nearer end.
  const ZMKMapPoint line[] = {a, b};
  r = ZMKNearestPointOnPolyline(line, 2, ZMKMapPoint{b.x + 3000, b.y - 200});
  EXPECT_EQ(r.x, b.x);
  EXPECT_EQ(r.y, b.y);
  r = ZMKNearestPointOnPolyline(line, 2, ZMKMapPoint{a.x - 3000, a.y + 200});
  EXPECT_EQ(r.x, a.x);
  EXPECT_EQ(r.y, a.y);
  // Beside the line: its foot on the line.
  r = ZMKNearestPointOnPolyline(line, 2, ZMKMapPoint{a.x + 4000, a.y - 900});
  EXPECT_NEAR(r.x, a.x + 4000, 1);
  EXPECT_NEAR(r.y, a.y, 1);

  // Of three points, the segment nearest to the point wins; a repeated
  // point inside the line changes nothing.
  const ZMKMapPoint path[] = {a, b, b, c};
  r = ZMKNearestPointOnPolyline(path, 4, far);
  EXPECT_NEAR(r.x, b.x, 1);
  EXPECT_GT(r.y, c.y);
  EXPECT_LT(r.y, b.y);
  EXPECT_NEAR(ZMKMetersBetweenMapPoints(r, far), ZMKGeodesicDistance(116.5, 39.95, 116.7, 39.95), 20);
}

TEST(MapGeometry, MakersAndQuadrangleBound) {
  const ZMPoint p = ZMPointMake(1.5, -2.5);
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, -2.5);
  const ZMRect r = ZMRectMake(1, 2, 3, 4);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.top, 3);
  EXPECT_EQ(r.bottom, 4);

  const ZMQuadrangle q{{10.7, -3.2}, {8.9, 40.6}, {30.2, 44.9}, {33.8, 1.1}};
  const ZMRect bound = ZMQuadrangleGetBound(q);
  EXPECT_EQ(bound.left, 8);
  EXPECT_EQ(bound.right, 33);
  EXPECT_EQ(bound.top, 44);  // the largest y
  EXPECT_EQ(bound.bottom, -3);
}

}  // namespace map_geometry_test
