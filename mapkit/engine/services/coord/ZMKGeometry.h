// The map kit's public geometry values and the plain functions between
// geographic coordinates, map points (the engine's Mercator units shifted by
// half the world, y growing southwards), engine points and engine
// rectangles; rectangle tests, the geodesic distance and the nearest point of
// a polyline. Stateless apart from the world size, which is computed once on
// first use, so any thread and any static initialiser may call these.
#pragma once

#include <cstdint>
#include <limits>

#include "mapkit/vi/com/util/VGeometry.h"
#include "platform/location/coordinate.h"

namespace _zenmo_framework {

using plat::location::CLLocationCoordinate2D;

struct ZMKMapPoint {
  double x = 0;
  double y = 0;
};
struct ZMKMapSize {
  double width = 0;
  double height = 0;
};
// origin is the north-west corner.
struct ZMKMapRect {
  ZMKMapPoint origin;
  ZMKMapSize size;
};
struct ZMKCoordinateSpan {
  double latitudeDelta = 0;
  double longitudeDelta = 0;
};
struct ZMKCoordinateRegion {
  CLLocationCoordinate2D center;
  ZMKCoordinateSpan span;
};
struct ZMKCoordinateBounds {
  CLLocationCoordinate2D northEast;
  CLLocationCoordinate2D southWest;
};

// The map view's own point, integer rectangle and four-corner area.
struct ZMPoint {
  double x = 0;
  double y = 0;
};
struct ZMRect {
  int64_t left = 0;
  int64_t right = 0;
  int64_t top = 0;
  int64_t bottom = 0;
};
struct ZMQuadrangle {
  ZMPoint lb;
  ZMPoint lt;
  ZMPoint rt;
  ZMPoint rb;
};

// An engine point is two int32 MC values packed in 64 bits: x in the low, y
// in the high 32 bits.

// The world: MC of (180, 85) minus MC of (-180, -85). Computed once, on first
// use, rather than by a static initialiser whose order is not fixed.
const ZMKMapSize& ZMKMapSizeWorld();
const ZMKMapRect& ZMKMapRectWorld();
inline constexpr ZMKMapRect ZMKMapRectNull{
    {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}, {0, 0}};

ZMKMapSize ZMKComputeMapSizeWorld();
ZMKMapRect ZMKComputeMapRectWorld();

ZMKMapPoint ZMKMapPointFromCoordinate(CLLocationCoordinate2D coordinate);
CLLocationCoordinate2D ZMKCoordinateFromMapPoint(ZMKMapPoint point);
ZMKMapPoint ZMKMapPointFromEnginePoint(uint64_t enginePoint);
uint64_t ZMKEnginePointFromMapPoint(ZMKMapPoint point);

// top above bottom (MC y grows northwards).
_zenmo_vi::CVRect ZMKMapRectToEngineRect(ZMKMapRect rect);
// top and bottom exchanged.
_zenmo_vi::CVRect ZMKMapRectToEngineRectYDown(ZMKMapRect rect);
ZMKMapRect ZMKEngineRectToMapRect(_zenmo_vi::CVRect rect);
ZMKMapRect ZMKMapRectFromRegion(ZMKCoordinateRegion region);
// Centre = the rectangle's centre point.
ZMKCoordinateRegion ZMKRegionFromMapRect(ZMKMapRect rect);
// Centre = the mean of the corner coordinates.
ZMKCoordinateRegion ZMKRegionFromMapRectCorners(ZMKMapRect rect);

// Touching edges do not intersect.
bool ZMKMapRectsIntersect(ZMKMapRect a, ZMKMapRect b);
// Left and top edges inside, right and bottom edges outside.
bool ZMKMapRectContainsPoint(ZMKMapRect rect, ZMKMapPoint point);
// The smallest rectangle holding both.
ZMKMapRect ZMKMapRectUnion(ZMKMapRect rect, ZMKMapPoint point);

// Metres on the WGS-84 ellipsoid (Vincenty's inverse formula); degrees in.
double ZMKGeodesicDistance(double longitude1, double latitude1, double longitude2, double latitude2);
double ZMKMetersBetweenMapPoints(ZMKMapPoint a, ZMKMapPoint b);
bool ZMKMapPointOnSegment(ZMKMapPoint a, ZMKMapPoint b, ZMKMapPoint p);
// The foot of P on the line AB, coordinates taken as plane points; A itself
// when A and B are the same point.
CLLocationCoordinate2D ZMKPerpendicularFoot(CLLocationCoordinate2D a, CLLocationCoordinate2D b,
                                            CLLocationCoordinate2D p);
// (0, 0) for a null array or fewer than 2 points.
ZMKMapPoint ZMKNearestPointOnPolyline(const ZMKMapPoint* points, unsigned count, ZMKMapPoint p);

ZMPoint ZMPointMake(double x, double y);
ZMRect ZMRectMake(int64_t left, int64_t right, int64_t top, int64_t bottom);
// top is the largest y, bottom the smallest.
ZMRect ZMQuadrangleGetBound(const ZMQuadrangle& quadrangle);

}  // namespace _zenmo_framework
