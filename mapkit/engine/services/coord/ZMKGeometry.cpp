/*
 * Converts between geographic coordinates, map points, packed engine points and engine rectangles,
 * and builds distance and nearest-point queries on top. The pivot is a shared pair of half-world
 * values: map x is hw plus MC x, and map y is hh minus MC y, which turns the axis southwards.
 * Going from map points or degrees to MC truncates to whole units, so a round trip loses
 * fractions. Distances between map points go through degrees to the ellipsoid formula, and the
 * polyline search combines them with a plane projection in degrees. The only state is the cached
 * world size, rectangle and halves.
 */
#include "mapkit/engine/services/coord/ZMKGeometry.h"

#include <algorithm>
#include <cmath>

#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVRect;
using _zenmo_vi::_VDPoint;

namespace {

// Whole numbers on purpose of the arithmetic: adding them to integral MC values keeps map points
// integral, and since both directions use the same pair, the shift cancels exactly.
struct GeoHalfWorld {
  int32_t hw;
  int32_t hh;
};

// The truncated halves every conversion uses, made on first use.
const GeoHalfWorld& GeoHalves() {
  // A function-local static is initialised once even when several threads arrive together, and it
  // pulls in the world size first, so no order between source files is needed.
  static const GeoHalfWorld halves{CoordTruncInt32(ZMKMapSizeWorld().width * 0.5),
                                   CoordTruncInt32(ZMKMapSizeWorld().height * 0.5)};
  return halves;
}

// Vincenty constants: WGS-84 semi-minor axis and flattening, degrees to
// radians with pi in single precision.
constexpr double kGeoMinorAxis = 6356752.3142;
constexpr double kGeoFlattening = 0.0033528106718309896;
// 1 - f, the ratio of the minor to the major axis. It must change together with the flattening and
// with the next constant, which is 1 / (1 - f)^2 - 1.
constexpr double kGeoOneMinusF = 0.996647189328169;
constexpr double kGeoSecondEcc2 = 0.006739496756586903;
constexpr double kGeoPi = 3.1415927410125732;
// The iteration may fail to settle for nearly opposite points on the globe; the cap ends it and
// the last values are used.
constexpr int kGeoMaxPasses = 20;
// In radians; on the Earth's surface this is a few micrometres.
constexpr double kGeoConverged = 1e-12;

CLLocationCoordinate2D GeoCoordinate(double latitude, double longitude) {
  CLLocationCoordinate2D c;
  c.latitude = latitude;
  c.longitude = longitude;
  return c;
}

}  // namespace

// Projects the two corners afresh at each call; the conversions use the cached ZMKMapSizeWorld
// instead.
ZMKMapSize ZMKComputeMapSizeWorld() {
  _VDPoint ne = _zenmo_vi::CoordLLToMC(180.0, 85.0);
  _VDPoint sw = _zenmo_vi::CoordLLToMC(-180.0, -85.0);
  return ZMKMapSize{ne.x - sw.x, ne.y - sw.y};
}

ZMKMapRect ZMKComputeMapRectWorld() { return ZMKMapRect{{0, 0}, ZMKComputeMapSizeWorld()}; }

const ZMKMapSize& ZMKMapSizeWorld() {
  static const ZMKMapSize size = ZMKComputeMapSizeWorld();
  return size;
}

const ZMKMapRect& ZMKMapRectWorld() {
  static const ZMKMapRect rect{{0, 0}, ZMKMapSizeWorld()};
  return rect;
}

ZMKMapPoint ZMKMapPointFromCoordinate(CLLocationCoordinate2D coordinate) {
  const GeoHalfWorld& h = GeoHalves();
  _VDPoint mc = _zenmo_vi::CoordLLToMC(coordinate.longitude, coordinate.latitude);
  // 64-bit sums: integral, and no overflow for far-off input.
  int64_t x = static_cast<int64_t>(h.hw) + CoordTruncInt32(mc.x);
  // MC y grows northwards and map y southwards, hence the minus: MC (100, 50) becomes (hw + 100,
  // hh - 50).
  int64_t y = static_cast<int64_t>(h.hh) - CoordTruncInt32(mc.y);
  return ZMKMapPoint{static_cast<double>(x), static_cast<double>(y)};
}

CLLocationCoordinate2D ZMKCoordinateFromMapPoint(ZMKMapPoint point) {
  const GeoHalfWorld& h = GeoHalves();
  // Truncation drops the fraction of an MC unit, toward zero on both sides of the origin: 3.7
  // gives 3 and -3.7 gives -3. Map points that differ only within a unit can therefore share one
  // coordinate.
  double x = CoordTruncInt32(point.x - h.hw);
  double y = CoordTruncInt32(h.hh - point.y);
  _VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
  return GeoCoordinate(ll.y, ll.x);
}

ZMKMapPoint ZMKMapPointFromEnginePoint(uint64_t enginePoint) {
  const GeoHalfWorld& h = GeoHalves();
  // The cast through uint32_t takes the half's bits, and the one to int32_t restores the sign:
  // 0xFFFFFFFF becomes -1.
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(enginePoint & 0xFFFFFFFFu));
  int32_t y = static_cast<int32_t>(static_cast<uint32_t>(enginePoint >> 32));
  return ZMKMapPoint{static_cast<double>(static_cast<int64_t>(h.hw) + x),
                     static_cast<double>(static_cast<int64_t>(h.hh) - y)};
}

uint64_t ZMKEnginePointFromMapPoint(ZMKMapPoint point) {
  const GeoHalfWorld& h = GeoHalves();
  // Held unsigned so that a negative x is not sign-extended over the y half by the OR: MC (-1, 2)
  // packs to 0x00000002FFFFFFFF.
  uint32_t low = static_cast<uint32_t>(CoordTruncInt32(point.x - h.hw));
  uint32_t high = static_cast<uint32_t>(CoordTruncInt32(h.hh - point.y));
  return (static_cast<uint64_t>(high) << 32) | low;
}

CVRect ZMKMapRectToEngineRect(ZMKMapRect rect) {
  const GeoHalfWorld& h = GeoHalves();
  const double x = rect.origin.x, y = rect.origin.y;
  // Each far edge is truncated from its full sum, not from a truncated origin plus a truncated
  // size: an x 0.6 right of hw with width 0.6 ends at 1, where separate truncation would give 0.
  return CVRect(CoordTruncInt32(x - h.hw), CoordTruncInt32(h.hh - y), CoordTruncInt32((x + rect.size.width) - h.hw),
                CoordTruncInt32(h.hh - (y + rect.size.height)));
}

CVRect ZMKMapRectToEngineRectYDown(ZMKMapRect rect) {
  const GeoHalfWorld& h = GeoHalves();
  const double x = rect.origin.x, y = rect.origin.y;
  return CVRect(CoordTruncInt32(x - h.hw), CoordTruncInt32(h.hh - (y + rect.size.height)),
                CoordTruncInt32((x + rect.size.width) - h.hw), CoordTruncInt32(h.hh - y));
}

// Expects top to be the northern edge, as ZMKMapRectToEngineRect makes it; a rectangle from the
// YDown variant would come out with a negative height. The sums are done in double, so they cannot
// overflow int32.
ZMKMapRect ZMKEngineRectToMapRect(CVRect rect) {
  const GeoHalfWorld& h = GeoHalves();
  const double x1 = static_cast<double>(h.hw) + rect.left;
  const double y1 = static_cast<double>(h.hh) - rect.top;
  const double x2 = static_cast<double>(h.hw) + rect.right;
  const double y2 = static_cast<double>(h.hh) - rect.bottom;
  return ZMKMapRect{{x1, y1}, {x2 - x1, y2 - y1}};
}

ZMKMapRect ZMKMapRectFromRegion(ZMKCoordinateRegion region) {
  const double lat = region.center.latitude, lon = region.center.longitude;
  const double dlat = region.span.latitudeDelta, dlon = region.span.longitudeDelta;
  // The north and south edges are projected separately. Mercator stretches latitudes unevenly, so
  // the rectangle's middle generally does not lie on the region's centre latitude.
  _VDPoint nw = _zenmo_vi::CoordLLToMC(lon - dlon / 2, lat + dlat / 2);
  _VDPoint se = _zenmo_vi::CoordLLToMC(lon + dlon / 2, lat - dlat / 2);
  return ZMKEngineRectToMapRect(
      CVRect(CoordTruncInt32(nw.x), CoordTruncInt32(nw.y), CoordTruncInt32(se.x), CoordTruncInt32(se.y)));
}

namespace {

// Hands back the north-west corner in c1 and the south-east one in c2, neither of which may be
// null. The differences are taken in opposite directions so that a rectangle of positive size
// gives positive deltas.
ZMKCoordinateSpan GeoSpanOf(ZMKMapRect rect, CLLocationCoordinate2D* c1, CLLocationCoordinate2D* c2) {
  *c1 = ZMKCoordinateFromMapPoint(rect.origin);
  *c2 = ZMKCoordinateFromMapPoint(ZMKMapPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height});
  return ZMKCoordinateSpan{c1->latitude - c2->latitude, c2->longitude - c1->longitude};
}

}  // namespace

ZMKCoordinateRegion ZMKRegionFromMapRect(ZMKMapRect rect) {
  CLLocationCoordinate2D c1, c2;
  ZMKCoordinateRegion region;
  region.span = GeoSpanOf(rect, &c1, &c2);
  region.center = ZMKCoordinateFromMapPoint(
      ZMKMapPoint{rect.origin.x + rect.size.width * 0.5, rect.origin.y + rect.size.height * 0.5});
  return region;
}

ZMKCoordinateRegion ZMKRegionFromMapRectCorners(ZMKMapRect rect) {
  CLLocationCoordinate2D c1, c2;
  ZMKCoordinateRegion region;
  region.span = GeoSpanOf(rect, &c1, &c2);
  // Averages degrees, which matches ZMKMapRectFromRegion: a region centred on latitude 40 with
  // span 20 has edges 50 and 30, whose mean is 40 again apart from truncation.
  // ZMKRegionFromMapRect would give the latitude at the projected middle instead.
  region.center = GeoCoordinate((c1.latitude + c2.latitude) * 0.5, (c1.longitude + c2.longitude) * 0.5);
  return region;
}

bool ZMKMapRectsIntersect(ZMKMapRect a, ZMKMapRect b) {
  double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
  double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
  // Spans 0..10 and 10..15 overlap by 0 and fail. ZMKMapRectNull fails too: its infinite origin
  // makes the overlap negative infinity, or not-a-number against itself.
  return w > 0 && h > 0;
}

bool ZMKMapRectContainsPoint(ZMKMapRect rect, ZMKMapPoint point) {
  // Half-open edges mean that a point on the border of two adjoining rectangles belongs to one of
  // them only; a rectangle of size zero contains nothing.
  return rect.origin.x <= point.x && point.x < rect.origin.x + rect.size.width && rect.origin.y <= point.y &&
         point.y < rect.origin.y + rect.size.height;
}

ZMKMapRect ZMKMapRectUnion(ZMKMapRect rect, ZMKMapPoint point) {
  double x = std::min(rect.origin.x, point.x);
  double y = std::min(rect.origin.y, point.y);
  // Measured from the new x, so growth on either side counts: 0..10 with a point at -5 gives x -5
  // and width 15. A point that sets the far edge lies on it, where ZMKMapRectContainsPoint says
  // false.
  double w = std::max(rect.origin.x + rect.size.width, point.x) - x;
  double h = std::max(rect.origin.y + rect.size.height, point.y) - y;
  return ZMKMapRect{{x, y}, {w, h}};
}

double ZMKGeodesicDistance(double longitude1, double latitude1, double longitude2, double latitude2) {
  const double f = kGeoFlattening;
  const double L = longitude2 * kGeoPi / 180 - longitude1 * kGeoPi / 180;
  // Reduced latitude: it maps the ellipsoid onto a sphere, on which the loop below solves the
  // triangle.
  const double u1 = std::atan(kGeoOneMinusF * std::tan(latitude1 * kGeoPi / 180));
  const double u2 = std::atan(kGeoOneMinusF * std::tan(latitude2 * kGeoPi / 180));
  const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
  const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

  // Lambda is the longitude difference on that sphere; the true difference L is the first guess,
  // and each pass corrects it for the flattening.
  double lambda = L;
  double sinSigma = 0, cosSigma = 0, sigma = 0, cos2Alpha = 0, cos2SigmaM = 0;
  // Until lambda settles (the classic test), at most 20 passes.
  for (int pass = 1;; ++pass) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double t1 = cosU2 * sinLambda;
    const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    // Coinciding points have sinSigma 0; the guard avoids 0 / 0, lambda then settles in the first
    // pass and the distance comes out as 0.
    const double sinAlpha = sinSigma == 0 ? 0 : cosU1 * cosU2 * sinLambda / sinSigma;
    cos2Alpha = 1 - sinAlpha * sinAlpha;
    // A line along the equator has cos2Alpha 0, where the division would fail; with 0 here the
    // correction terms vanish as well.
    cos2SigmaM = cos2Alpha == 0 ? 0 : cosSigma - 2 * sinU1 * sinU2 / cos2Alpha;
    const double K = f / 16 * cos2Alpha * (4 + f * (4 - 3 * cos2Alpha));
    const double next =
        L + (1 - K) * f * sinAlpha *
                (sigma + K * sinSigma * (cos2SigmaM + K * cosSigma * (2 * cos2SigmaM * cos2SigmaM - 1)));
    const bool settled = std::fabs(next - lambda) < kGeoConverged;
    lambda = next;
    // The pass count also ends the loop for not-a-number input, for which the settled test stays
    // false.
    if (settled || pass >= kGeoMaxPasses) break;
  }

  const double u2e = cos2Alpha * kGeoSecondEcc2;
  const double A = 1 + u2e / 16384 * (4096 + u2e * (-768 + u2e * (320 - 175 * u2e)));
  const double B = u2e / 1024 * (256 + u2e * (-128 + u2e * (74 - 47 * u2e)));
  const double deltaSigma =
      B * sinSigma *
      (cos2SigmaM + B / 4 *
                        (cosSigma * (2 * cos2SigmaM * cos2SigmaM - 1) -
                         B / 6 * cos2SigmaM * (4 * sinSigma * sinSigma - 3) * (4 * cos2SigmaM * cos2SigmaM - 3)));
  // A and B are series in u2e that correct for the ellipsoid: A scales the arc to metres along
  // with the minor axis, and deltaSigma adjusts the angle itself.
  return kGeoMinorAxis * A * (sigma - deltaSigma);
}

double ZMKMetersBetweenMapPoints(ZMKMapPoint a, ZMKMapPoint b) {
  CLLocationCoordinate2D ca = ZMKCoordinateFromMapPoint(a);
  CLLocationCoordinate2D cb = ZMKCoordinateFromMapPoint(b);
  return ZMKGeodesicDistance(ca.longitude, ca.latitude, cb.longitude, cb.latitude);
}

bool ZMKMapPointOnSegment(ZMKMapPoint a, ZMKMapPoint b, ZMKMapPoint p) {
  int64_t ab = CoordTruncInt64(ZMKMetersBetweenMapPoints(a, b));
  // The way through P is at least as long as the direct one, so the test asks for equality in
  // whole metres. The slack depends on the fraction: 100.2 against 100.9 passes, 100.9 against
  // 101.0 does not.
  int64_t via = CoordTruncInt64(ZMKMetersBetweenMapPoints(a, p) + ZMKMetersBetweenMapPoints(b, p));
  return ab >= via;
}

CLLocationCoordinate2D ZMKPerpendicularFoot(CLLocationCoordinate2D a, CLLocationCoordinate2D b,
                                            CLLocationCoordinate2D p) {
  const double dlat = b.latitude - a.latitude;
  const double dlon = b.longitude - a.longitude;
  const double len2 = dlat * dlat + dlon * dlon;
  // A segment of one point has no direction; its point is the foot.
  if (len2 == 0) return a;
  // Position of the foot along AB, 0 at A and 1 at B, and not clamped, so the foot may lie beyond
  // either end. With A (0, 0), B (0, 10) and P (3, 4) as latitude and longitude, t is 40 / 100 and
  // the foot is (0, 4).
  const double t = (dlat * (p.latitude - a.latitude) + dlon * (p.longitude - a.longitude)) / len2;
  return GeoCoordinate(a.latitude + t * dlat, a.longitude + t * dlon);
}

ZMKMapPoint ZMKNearestPointOnPolyline(const ZMKMapPoint* points, unsigned count, ZMKMapPoint p) {
  if (!points || count < 2) return ZMKMapPoint{0, 0};
  const CLLocationCoordinate2D cp = ZMKCoordinateFromMapPoint(p);
  ZMKMapPoint best{0, 0};
  double bestDistance = 0;
  for (unsigned i = 0; i + 1 < count; ++i) {
    const ZMKMapPoint a = points[i];
    const ZMKMapPoint b = points[i + 1];
    ZMKMapPoint candidate;
    // Repeated vertices have no direction to project on, so the vertex itself competes.
    if (a.x == b.x && a.y == b.y) {
      candidate = a;
    } else {
      const ZMKMapPoint foot = ZMKMapPointFromCoordinate(
          ZMKPerpendicularFoot(ZMKCoordinateFromMapPoint(a), ZMKCoordinateFromMapPoint(b), cp));
      // A product is at most 0 when the foot lies between the ends on that axis: for ends 0 and
      // 10, foot 4 gives -24, but foot 12 gives 24 and is rejected. Both axes must agree;
      // otherwise the nearer end is taken, and b on a tie.
      if ((foot.x - a.x) * (foot.x - b.x) <= 0 && (foot.y - a.y) * (foot.y - b.y) <= 0) {
        candidate = foot;
      } else {
        candidate = ZMKMetersBetweenMapPoints(p, a) < ZMKMetersBetweenMapPoints(p, b) ? a : b;
      }
    }
    const double distance = ZMKMetersBetweenMapPoints(p, candidate);
    // The first segment is accepted whatever its distance, since bestDistance holds no real value
    // yet; the strict comparison keeps the earlier segment on a tie.
    if (i == 0 || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

ZMPoint ZMPointMake(double x, double y) { return ZMPoint{x, y}; }

// Takes right before top, unlike the left, top, right, bottom order used for CVRect above; all
// four share one type, so the compiler will not notice a swap.
ZMRect ZMRectMake(int64_t left, int64_t right, int64_t top, int64_t bottom) {
  return ZMRect{left, right, top, bottom};
}

ZMRect ZMQuadrangleGetBound(const ZMQuadrangle& q) {
  // All four corners take part, so the bound also holds when the area is rotated and lb is no
  // longer the leftmost or lowest corner.
  const double xs[4] = {q.lb.x, q.lt.x, q.rt.x, q.rb.x};
  const double ys[4] = {q.lb.y, q.lt.y, q.rt.y, q.rb.y};
  ZMRect r;
  // Truncation goes toward zero rather than outwards: x values from 10.7 to 20.7 give 10 and 20.
  r.left = CoordTruncInt64(*std::min_element(xs, xs + 4));
  r.right = CoordTruncInt64(*std::max_element(xs, xs + 4));
  r.top = CoordTruncInt64(*std::max_element(ys, ys + 4));
  r.bottom = CoordTruncInt64(*std::min_element(ys, ys + 4));
  return r;
}

}  // namespace _zenmo_framework
