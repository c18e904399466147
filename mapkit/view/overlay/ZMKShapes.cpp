/*
 * Turns map points, coordinates, radii and rectangles into the point lists that overlay shapes are
 * drawn from: lines split by texture index, polygon rings, sampled circles and arcs through three
 * points. Input is checked and converted first, then ReplacePoints swaps the list in and drops the
 * cached bounding rectangle, which boundingMapRect computes again on demand. The init methods of
 * the shapes clear them when the plain input is unusable, whereas the set methods for points keep
 * the old shape, answer false and post nothing. A set call that succeeds posts an update with the
 * shape's address so that views can follow.
 */
#include "mapkit/view/overlay/ZMKShapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

constexpr float kShapeTwoPi = 6.2831855f;

bool ShapeFinite(ZMKMapPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool ShapeFinite(CLLocationCoordinate2D c) { return std::isfinite(c.latitude) && std::isfinite(c.longitude); }

// Truncation toward zero into 32 bits; none outside that range.
std::optional<int32_t> ShapeTrunc32(double v) {
  // The limits lie one past each end because truncation comes after the test: 2147483647.9 still
  // fits. NaN fails both comparisons, and the negation turns that into a refusal.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;
  return static_cast<int32_t>(v);
}

plat::foundation::NotificationCenter& ShapeKit() { return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter(); }

CLLocationCoordinate2D ShapeRectCentre(ZMKMapRect r) {
  // An infinite origin marks the null rectangle of a shape without points, which has no centre;
  // latitude 0, longitude 0 stands for it.
  if (std::isinf(r.origin.x) || std::isinf(r.origin.y)) return CLLocationCoordinate2D{0, 0};
  return ZMKCoordinateFromMapPoint(ZMKMapPoint{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2});
}

}  // namespace

// An empty list counts as finite, so callers test the count themselves. They must do so first: a
// negative count would turn into a huge unsigned one here.
bool ZMKMapPointsFinite(const ZMKMapPoint* points, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!ShapeFinite(points[i])) return false;
  return true;
}

bool ZMKCoordinatesFinite(const CLLocationCoordinate2D* coords, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!ShapeFinite(coords[i])) return false;
  return true;
}

// ---- ZMKMultiPoint

void ZMKMultiPoint::getCoordinates(CLLocationCoordinate2D* coords, uint64_t location, uint64_t length) const {
  if (coords == nullptr || length == 0 || location >= points_.size()) return;
  // The length is cut to the list size before it is added, so the sum cannot overflow. With 5
  // points, location 3 and a huge length the end is min(5, 3 + 5) = 5, and two coordinates are
  // written from coords[0] on.
  const uint64_t end = std::min<uint64_t>(points_.size(), location + std::min(length, points_.size()));
  for (uint64_t i = location; i < end; ++i) coords[i - location] = ZMKCoordinateFromMapPoint(points_[i]);
}

ZMKMapRect ZMKMultiPoint::boundingMapRect() {
  if (points_.empty()) return ZMKMapRectNull;
  // An infinite origin in rect_ means "not computed since the points last changed".
  if (std::isinf(rect_.origin.x) || std::isinf(rect_.origin.y)) {
    // The union starts from the first point with no size; starting from (0, 0) would pull the
    // map's origin into the rectangle.
    ZMKMapRect r{points_[0], {0, 0}};
    for (const ZMKMapPoint& p : points_) r = ZMKMapRectUnion(r, p);
    rect_ = r;
  }
  return rect_;
}

void ZMKMultiPoint::initWithPoints(const ZMKMapPoint* points, int64_t count) {
  // Unusable input empties the shape instead of keeping its old points, which differs from the set
  // methods of the subclasses.
  if (points == nullptr || count <= 0 || !ZMKMapPointsFinite(points, count)) {
    ReplacePoints({});
    return;
  }
  ReplacePoints(std::vector<ZMKMapPoint>(points, points + count));
}

void ZMKMultiPoint::initWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count) {
  if (coords == nullptr || count <= 0 || !ZMKCoordinatesFinite(coords, count)) {
    ReplacePoints({});
    return;
  }
  ReplacePoints(Convert(coords, count));
}

// Changes to the points have to pass through here: if rect_ were left alone, boundingMapRect would
// go on answering for the old points. Pointers taken from points() before the swap must not be
// used after it.
void ZMKMultiPoint::ReplacePoints(std::vector<ZMKMapPoint> points) {
  points_ = std::move(points);
  rect_ = ZMKMapRectNull;
}

void ZMKMultiPoint::PostUpdate(const char* key) {
  // key is the JSON field under which the shape's address is sent.
  ShapeKit().Post(kZMKNotificationUptateOverlays, nullptr, nlohmann::json{{key, overlayAddress()}});
}

std::vector<ZMKMapPoint> ZMKMultiPoint::Convert(const CLLocationCoordinate2D* coords, uint64_t count) {
  std::vector<ZMKMapPoint> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) out.push_back(ZMKMapPointFromCoordinate(coords[i]));
  return out;
}

// ---- ZMKPolyline

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithPoints(const ZMKMapPoint* points, int64_t count) {
  auto p = std::make_shared<ZMKPolyline>();
  // The result is ignored on purpose of the plain form: bad points give an empty line, not a null
  // one.
  p->initWithPoints(points, count);
  return p;
}

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithCoordinates(const CLLocationCoordinate2D* coords,
                                                                  int64_t count) {
  auto p = std::make_shared<ZMKPolyline>();
  p->initWithCoordinates(coords, count);
  return p;
}

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithPoints(const ZMKMapPoint* points, int64_t count,
                                                             const nlohmann::json& textureIndex) {
  auto p = std::make_shared<ZMKPolyline>();
  // The textured form differs from the plain one: a bad index list or bad points give null.
  if (!p->initWithPoints(points, count, textureIndex)) return nullptr;
  return p;
}

std::shared_ptr<ZMKPolyline> ZMKPolyline::polylineWithCoordinates(const CLLocationCoordinate2D* coords,
                                                                  int64_t count, const nlohmann::json& textureIndex) {
  if (coords == nullptr || count <= 0 || !ZMKCoordinatesFinite(coords, count)) return nullptr;
  const std::vector<ZMKMapPoint> points = Convert(coords, count);
  return polylineWithPoints(points.data(), count, textureIndex);
}

namespace {
// The integer value of an index entry; none for anything but a finite number
// in the 64-bit range.
std::optional<int64_t> ShapeIndexValue(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Both limits lie just inside the 64-bit range, so the cast is defined, and NaN fails the
    // test. The cast drops the fraction: 2.9 becomes 2.
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}
}  // namespace

// Splits the line into runs of equal texture index. Entry j belongs to the segment from point j to
// point j + 1. Indexes 5, 5, 7 on points P0 to P3 are padded to 5, 5, 7, 7 and give the parts P0
// P1 P2 and P2 P3 with the part indexes 5 and 7. Everything is built in locals, so a refusal
// leaves the line as it was.
bool ZMKPolyline::initWithPoints(const ZMKMapPoint* points, int64_t count, const nlohmann::json& textureIndex) {
  // The padding below repeats the last entry, so the list must not be empty.
  if (!textureIndex.is_array() || textureIndex.empty()) return false;
  std::vector<int64_t> entries;
  for (const nlohmann::json& v : textureIndex) {
    const std::optional<int64_t> i = ShapeIndexValue(v);
    if (!i) return false;
    entries.push_back(*i);
  }
  if (points == nullptr || count <= 0 || !ZMKMapPointsFinite(points, count)) return false;
  while (entries.size() < static_cast<uint64_t>(count)) entries.push_back(entries.back());

  // The copy is taken before ReplacePoints, so the caller may pass this line's own points.
  std::vector<ZMKMapPoint> copy(points, points + count);
  std::vector<Part> parts;
  nlohmann::json partIndexes = nlohmann::json::array({entries[0]});
  int64_t current = entries[0];
  Part part;
  for (int64_t j = 0; j < count; ++j) {
    part.push_back(ZMKCoordinateFromMapPoint(copy[j]));
    // The last point ends the open part before its own entry is compared. No segment starts there,
    // and a change of index would otherwise open a part with a single point.
    if (j == count - 1) {
      parts.push_back(std::move(part));
      break;
    }
    // One index and one part are added per change, and the first index and the last part complete
    // the two lists, so they stay equally long.
    if (entries[j] != current) {
      partIndexes.push_back(entries[j]);
      current = entries[j];
      parts.push_back(std::move(part));
      // The point where the index changes ends one part and starts the next; without the repeat
      // there would be a gap between the two textures.
      part = Part{ZMKCoordinateFromMapPoint(copy[j])};
    }
  }
  ReplacePoints(std::move(copy));
  partPoints_ = std::move(parts);
  textureIndexs_ = std::move(partIndexes);
  // The list is kept as it was given, not padded, so that resetPoints can fit it to a new number
  // of points.
  textureIndex_ = textureIndex;
  return true;
}

bool ZMKPolyline::setPolylineWithPoints(const ZMKMapPoint* points, int64_t count) {
  return resetPoints(points, count);
}

bool ZMKPolyline::setPolylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count) {
  if (coords == nullptr || count <= 0 || !ZMKCoordinatesFinite(coords, count)) return false;
  const std::vector<ZMKMapPoint> points = Convert(coords, count);
  return resetPoints(points.data(), count);
}

bool ZMKPolyline::resetPoints(const ZMKMapPoint* points, int64_t count) {
  if (points == nullptr || count <= 0 || !ZMKMapPointsFinite(points, count)) return false;
  if (textureIndex_.is_array() && !textureIndex_.empty()) {
    // A copy is passed because initWithPoints assigns textureIndex_ while it still refers to its
    // argument.
    const nlohmann::json indexes = textureIndex_;
    // This overload posts the update itself, so either route through resetPoints posts once.
    return setPolylineWithPoints(points, count, indexes);
  }
  ReplacePoints(std::vector<ZMKMapPoint>(points, points + count));
  PostUpdate();
  return true;
}

bool ZMKPolyline::setPolylineWithPoints(const ZMKMapPoint* points, int64_t count,
                                        const nlohmann::json& textureIndex) {
  if (!initWithPoints(points, count, textureIndex)) return false;
  PostUpdate();
  return true;
}

bool ZMKPolyline::setPolylineWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count,
                                             const nlohmann::json& textureIndex) {
  // The index list is tested before the conversion to save the work; its entries are checked later
  // in initWithPoints.
  if (coords == nullptr || count <= 0 || !textureIndex.is_array() || textureIndex.empty() ||
      !ZMKCoordinatesFinite(coords, count))
    return false;
  const std::vector<ZMKMapPoint> points = Convert(coords, count);
  return setPolylineWithPoints(points.data(), count, textureIndex);
}

void ZMKPolyline::settextureIndex(const nlohmann::json& textureIndex) {
  if (textureIndex.is_null()) return;
  // Setting the index splits the current points again, working from a copy since the call replaces
  // points_. An empty line passes null and is refused, so the index is not stored for later.
  const std::vector<ZMKMapPoint> current = points_;
  setPolylineWithPoints(current.empty() ? nullptr : current.data(), static_cast<int64_t>(current.size()),
                        textureIndex);
}

CLLocationCoordinate2D ZMKPolyline::coordinate() const {
  // The centre of the bounding rectangle, not the mean of the points: x values 0, 0 and 10 give 5.
  // The cast is needed because boundingMapRect fills its cache.
  return ShapeRectCentre(const_cast<ZMKPolyline*>(this)->boundingMapRect());
}

bool ZMKPolyline::intersectsMapRect(ZMKMapRect q) {
  const ZMKMapRect b = boundingMapRect();
  if (b.size.width != 0 && b.size.height != 0) return ZMKMapRectsIntersect(b, q);
  // A line along one axis has no area: its extent along the other axis is
  // compared in whole units.
  auto along = [](double bPos, double bLen, double qPos, double qLen, double bAcross, double qAcross,
                  double qAcrossLen) {
    // The line's fixed position must lie within the query's span; touching an edge counts.
    if (!(qAcross <= bAcross && bAcross <= qAcross + qAcrossLen)) return false;
    // A vertical line from y 10.7 to 15.7 is compared as 10 to 15. An end outside the 32-bit range
    // gives no intersection.
    const std::optional<int32_t> end = ShapeTrunc32(bPos + bLen), start = ShapeTrunc32(bPos);
    if (!end || !start) return false;
    return *end >= qPos && *start <= qPos + qLen;
  };
  // A single point has neither width nor height and is handled here as a vertical line of length
  // 0.
  if (b.size.width == 0)
    return along(b.origin.y, b.size.height, q.origin.y, q.size.height, b.origin.x, q.origin.x, q.size.width);
  return along(b.origin.x, b.size.width, q.origin.x, q.size.width, b.origin.y, q.origin.y, q.size.height);
}

// ---- ZMKPolygon

std::shared_ptr<ZMKPolygon> ZMKPolygon::polygonWithPoints(const ZMKMapPoint* points, int64_t count) {
  auto p = std::make_shared<ZMKPolygon>();
  p->initWithPoints(points, count);
  return p;
}

std::shared_ptr<ZMKPolygon> ZMKPolygon::polygonWithCoordinates(const CLLocationCoordinate2D* coords,
                                                               int64_t count) {
  auto p = std::make_shared<ZMKPolygon>();
  p->initWithCoordinates(coords, count);
  return p;
}

bool ZMKPolygon::setPolygonWithCoordinates(const CLLocationCoordinate2D* coords, int64_t count) {
  if (coords == nullptr || count <= 0 || !ZMKCoordinatesFinite(coords, count)) return false;
  const std::vector<ZMKMapPoint> points = Convert(coords, count);
  return resetPoints(points.data(), count);
}

bool ZMKPolygon::resetPoints(const ZMKMapPoint* points, int64_t count) {
  if (points == nullptr || count <= 0 || !ZMKMapPointsFinite(points, count)) return false;
  ReplacePoints(std::vector<ZMKMapPoint>(points, points + count));
  PostUpdate();
  return true;
}

CLLocationCoordinate2D ZMKPolygon::coordinate() const {
  return ShapeRectCentre(const_cast<ZMKPolygon*>(this)->boundingMapRect());
}

// ---- ZMKCircle

std::shared_ptr<ZMKCircle> ZMKCircle::circleWithCenterCoordinate(CLLocationCoordinate2D center, double radius) {
  auto c = std::make_shared<ZMKCircle>();
  c->initWithCenterCoordinate(center, radius);
  return c;
}

std::shared_ptr<ZMKCircle> ZMKCircle::circleWithMapRect(ZMKMapRect rect) {
  auto c = std::make_shared<ZMKCircle>();
  c->initWithMapRect(rect);
  return c;
}

// Larger circles get more corners so that their edges still look round. A radius of 50 gives 45
// steps, 500 gives 180 and 501 gives 360. The unit is the caller's: metres from Build, map units
// from BuildFromRect.
int ZMKCircle::getStepsWithRadius(double radius) {
  if (radius < 31) return 30;
  if (radius < 51) return 45;
  if (radius < 101) return 60;
  if (radius < 301) return 90;
  if (radius < 501) return 180;
  return 360;
}

bool ZMKCircle::Build(CLLocationCoordinate2D center, double radius) {
  if (!ShapeFinite(center) || !std::isfinite(radius)) return false;
  const int n = getStepsWithRadius(radius);
  double perMetre = 0;
  const double lat = center.latitude;
  const std::optional<int32_t> wholeLat = ShapeTrunc32(lat);
  // The whole part is tested, so 90.5 still passes. Beyond that the scale stays 0 and the ring's
  // points coincide with the centre.
  if (wholeLat && std::abs(*wholeLat) <= 90) {
    // Map units per metre are measured over ten degrees of longitude at the centre's own latitude,
    // because the Mercator projection stretches with latitude: at 60 degrees a metre takes about
    // twice the units it takes at the equator.
    const double metres = _zenmo_vi::GetDistanceByLL(0, lat, 10, lat);
    const double units = _zenmo_vi::CoordLLToMC(10, lat).x - _zenmo_vi::CoordLLToMC(0, lat).x;
    // At a pole the ten degrees are no distance: no scale rather than a
    // division by zero.
    if (metres > 0 && std::isfinite(units / metres)) perMetre = units / metres;
  }
  const double e = radius * perMetre;
  // A finite radius too large for the map is refused like a non-finite one.
  if (!std::isfinite(2 * e)) return false;
  const ZMKMapPoint o = ZMKMapPointFromCoordinate(center);
  // Members are written from here on, after the last check, so a refused call leaves the circle
  // unchanged.
  coordinate_ = center;
  radius_ = radius;
  circleRect_ = ZMKMapRect{{o.x - e, o.y - e}, {2 * e, 2 * e}};
  std::vector<ZMKMapPoint> ring;
  ring.reserve(n);
  for (int k = 0; k < n; ++k) {
    // The angles start one step in and end on the full turn: 30 steps run from 12 to 360 degrees.
    // The start is not repeated, so the ring relies on being drawn closed.
    const float a = static_cast<float>(k + 1) * kShapeTwoPi / static_cast<float>(n);
    ring.push_back(ZMKMapPoint{o.x + e * std::cos(a), o.y - e * std::sin(a)});
  }
  ReplacePoints(std::move(ring));
  return true;
}

bool ZMKCircle::BuildFromRect(ZMKMapRect rect) {
  if (!ShapeFinite(rect.origin) || !std::isfinite(rect.size.width) || !std::isfinite(rect.size.height)) return false;
  // The longer side decides and the circle's square starts at the rectangle's origin: origin (0,
  // 0) with size 40 x 20 gives radius 20 and centre (20, 20).
  const double r = std::max(rect.size.width, rect.size.height) / 2;
  // The ring is drawn at single precision: a radius past its range is refused.
  if (!std::isfinite(rect.origin.x + 2 * r) || !std::isfinite(rect.origin.y + 2 * r) ||
      !std::isfinite(static_cast<float>(r)))
    return false;
  // In map units here, whereas Build stores metres.
  radius_ = r;
  const int n = getStepsWithRadius(r);
  circleRect_ = ZMKMapRect{rect.origin, {2 * r, 2 * r}};
  const ZMKMapPoint o{rect.origin.x + r, rect.origin.y + r};
  coordinate_ = ZMKCoordinateFromMapPoint(o);
  const float rf = static_cast<float>(r);
  std::vector<ZMKMapPoint> ring;
  ring.reserve(n + 1);
  // Unlike Build this ring repeats its start: 30 steps give 31 points, the last one back at angle
  // 0 apart from rounding. Adding the sine makes it run clockwise on screen, since y grows
  // southwards.
  ring.push_back(ZMKMapPoint{o.x + rf, o.y});
  for (int k = 1; k <= n; ++k) {
    const float a = static_cast<float>(k) * kShapeTwoPi / static_cast<float>(n);
    ring.push_back(ZMKMapPoint{o.x + rf * std::cos(a), o.y + rf * std::sin(a)});
  }
  ReplacePoints(std::move(ring));
  return true;
}

void ZMKCircle::initWithCenterCoordinate(CLLocationCoordinate2D center, double radius) {
  if (!Build(center, radius)) {
    // A failed build leaves the members untouched, so the old ring and its rectangle are cleared
    // here.
    ReplacePoints({});
    circleRect_ = ZMKMapRectNull;
  }
}

void ZMKCircle::initWithMapRect(ZMKMapRect rect) {
  if (!BuildFromRect(rect)) {
    ReplacePoints({});
    circleRect_ = ZMKMapRectNull;
  }
}

bool ZMKCircle::setCircleWithCenterCoordinate(CLLocationCoordinate2D center, double radius) {
  if (!Build(center, radius)) return false;
  PostUpdate();
  return true;
}

bool ZMKCircle::setCircleWithMapRect(ZMKMapRect rect) {
  if (!BuildFromRect(rect)) return false;
  PostUpdate();
  return true;
}

void ZMKCircle::setCoordinate(CLLocationCoordinate2D c) {
  // An unchanged centre posts nothing. A NaN differs from everything, so it gets this far, but
  // Build refuses it.
  if (c.latitude != coordinate_.latitude || c.longitude != coordinate_.longitude)
    setCircleWithCenterCoordinate(c, radius_);
}

void ZMKCircle::setRadius(double radius) {
  if (radius != radius_) setCircleWithCenterCoordinate(coordinate_, radius);
}

const ZMKMapPoint* ZMKCircle::points() {
  if (invalid_) updateCircle();
  return ZMKMultiPoint::points();
}

void ZMKCircle::updateCircle() {
  const int n = getStepsWithRadius(radius_);
  const ZMKMapPoint o = ZMKMapPointFromCoordinate(coordinate_);
  const float rf = static_cast<float>(radius_);
  // A radius outside single precision leaves the present ring in place.
  if (!std::isfinite(rf)) return;
  // The ring may hold N points from the centre form: sized for N + 1 here
  // rather than written past its end.
  std::vector<ZMKMapPoint> ring(n + 1);
  ring[0] = ZMKMapPoint{o.x + rf, o.y};
  for (int k = 1; k <= n; ++k) {
    const float a = static_cast<float>(k) * kShapeTwoPi / static_cast<float>(n);
    ring[k] = ZMKMapPoint{o.x + rf * std::cos(a), o.y - rf * std::sin(a)};
  }
  // ReplacePoints drops the cached bounding rectangle, so it is saved and put back around the
  // swap.
  const ZMKMapRect keep = rect_;
  ReplacePoints(std::move(ring));
  rect_ = keep;
}

// ---- ZMKArcline

namespace {

const char* const kArcInvalidStart = "弧线绘制失败,弧线起点无效";
const char* const kArcInvalidMiddle = "弧线绘制失败,弧线途经点无效";
const char* const kArcInvalidEnd = "弧线绘制失败,弧线终点无效";
const char* const kArcSameStartMiddle = "弧线绘制失败,弧线的起点和途经点是同一个点";
const char* const kArcSameStartEnd = "弧线绘制失败,弧线的起点和终点是同一个点";
const char* const kArcSameMiddleEnd = "弧线绘制失败,弧线的途经点和终点是同一个点";
const char* const kArcCollinear = "三点共线，无法构成一个圆!";
const char* const kArcOutOfBounds = "圆超出边界范围，画弧失败";
const char* const kArcNeedThree = "需传入三个坐标点，才能唯一确定一个圆弧";

// The accessors let one check serve map points and coordinates alike. The tests run in order and
// only the first failure is logged. NaN passes them, which is why callers test for finite values
// as well.
template <typename P>
bool ArcValidate(const P& s, const P& m, const P& e, double (*x)(const P&), double (*y)(const P&)) {
  // One zero component is enough to count as unset, so a coordinate exactly on the equator or the
  // prime meridian is refused.
  auto zero = [&](const P& p) { return x(p) == 0 || y(p) == 0; };
  auto same = [&](const P& a, const P& b) { return x(a) == x(b) && y(a) == y(b); };
  const char* failure = nullptr;
  if (zero(s)) failure = kArcInvalidStart;
  else if (zero(m)) failure = kArcInvalidMiddle;
  else if (zero(e)) failure = kArcInvalidEnd;
  else if (same(s, m)) failure = kArcSameStartMiddle;
  else if (same(s, e)) failure = kArcSameStartEnd;
  else if (same(m, e)) failure = kArcSameMiddleEnd;
  if (failure == nullptr) return true;
  plat::foundation::Log(failure);
  return false;
}

double ArcPX(const ZMKMapPoint& p) { return p.x; }
double ArcPY(const ZMKMapPoint& p) { return p.y; }
double ArcCLat(const CLLocationCoordinate2D& c) { return c.latitude; }
double ArcCLon(const CLLocationCoordinate2D& c) { return c.longitude; }

// The screen angle of p about o (y grows southwards, so it grows
// counter-clockwise on screen). The cosine is held in [-1, 1]: the radius is
// single precision and may fall short of the distance.
float ArcPsi(ZMKMapPoint p, ZMKMapPoint o, float r) {
  const double c = std::clamp((p.x - o.x) / r, -1.0, 1.0);
  const float a = static_cast<float>(std::acos(c));
  // acos answers 0 to pi only, so points below the centre are mirrored into the other half. A
  // point straight below has cosine 0 and gets 3/2 pi instead of 1/2 pi.
  return p.y - o.y <= 0 ? a : kShapeTwoPi - a;
}

struct ArcAngles {
  float a1, a2, a3;
};
// Raises the angles by whole turns until they do not fall from start through middle to end. Angles
// 5.5, 0.5 and 1.0 become about 5.5, 6.78 and 7.28. If the three points run clockwise, the raised
// end lies more than one turn past the start, and the callers read the direction from that.
ArcAngles ArcRaised(const ZMKMapPoint* p, ZMKMapPoint o, float r) {
  ArcAngles a{ArcPsi(p[0], o, r), ArcPsi(p[1], o, r), ArcPsi(p[2], o, r)};
  while (a.a2 < a.a1) a.a2 += kShapeTwoPi;
  while (a.a3 < a.a2) a.a3 += kShapeTwoPi;
  return a;
}

}  // namespace

bool ZMKArcline::validateInputPoints(const ZMKMapPoint* p) {
  if (p == nullptr) return false;
  return ArcValidate<ZMKMapPoint>(p[0], p[1], p[2], ArcPX, ArcPY);
}

bool ZMKArcline::validateInputCoordPoints(const CLLocationCoordinate2D* c) {
  if (c == nullptr) return false;
  return ArcValidate<CLLocationCoordinate2D>(c[0], c[1], c[2], ArcCLat, ArcCLon);
}

// The centre is where the perpendicular bisectors of the two chords meet. A bisector's slope
// divides by the chord's height, so a level chord, whose bisector is vertical, has its own branch.
// center is written on success only.
bool ZMKArcline::calcArcCenterWithPoints(const ZMKMapPoint* p, ZMKMapPoint* center) {
  const double a = p[0].x, b = p[0].y, c = p[1].x, d = p[1].y, e = p[2].x, f = p[2].y;
  double x = 0, y = 0;
  if (d == b && f == d) {
    plat::foundation::Log(kArcCollinear);
    return false;
  }
  if (d == b) {
    // Only the first chord is level, so x is its middle. For (0, 0), (4, 0) and (4, 2) k is 0 and
    // the centre is (2, 1), at equal distance from the three points.
    const float k = static_cast<float>((e - c) / (f - d));
    x = (a + c) / 2;
    y = (d + f) / 2 - ((a + c) / 2 - (c + e) / 2) * k;
  } else if (f == d) {
    const float k1 = static_cast<float>(-(c - a) / (d - b));
    x = (c + e) / 2;
    y = (b + d) / 2 + k1 * (x - (a + c) / 2);
  } else {
    const float k1 = static_cast<float>(-(c - a) / (d - b));
    const float k2 = static_cast<float>(-(e - c) / (f - d));
    // Equal slopes mean parallel bisectors, which never meet: the points lie on one line. The
    // slopes are compared in single precision, so nearly straight points can end here too.
    if (k1 == k2) {
      plat::foundation::Log(kArcCollinear);
      return false;
    }
    x = ((d + f) / 2 - (b + d) / 2 + (a + c) / 2 * k1 - (c + e) / 2 * k2) / (static_cast<double>(k1) - k2);
    y = (b + d) / 2 + k1 * (x - (a + c) / 2);
  }
  // Slopes that hardly differ can push the result out of range; that counts as a straight line as
  // well.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    plat::foundation::Log(kArcCollinear);
    return false;
  }
  *center = ZMKMapPoint{x, y};
  return true;
}

float ZMKArcline::calcArcRadiusWithArcPoint(ZMKMapPoint point, ZMKMapPoint center) {
  return static_cast<float>(std::hypot(point.x - center.x, point.y - center.y));
}

float ZMKArcline::calcArcWithArcPoint(const ZMKMapPoint* p, ZMKMapPoint center, float radius) {
  const ArcAngles a = ArcRaised(p, center, radius);
  float t = a.a3 - a.a1;
  if (t < kShapeTwoPi) return t;
  while (t > kShapeTwoPi) t -= kShapeTwoPi;
  return kShapeTwoPi - t;
}

bool ZMKArcline::isYouArcWithArcPoint(const ZMKMapPoint* p, ZMKMapPoint center, float radius) {
  const ArcAngles a = ArcRaised(p, center, radius);
  // Within one turn the points run counter-clockwise on screen. The answer is also stored in the
  // member, so calling this changes the arc's state.
  isYouArc_ = a.a3 - a.a1 <= kShapeTwoPi;
  return isYouArc_;
}

// Works out the points and the rectangle into the caller's variables and leaves it to the caller
// to store them. The exception is isYouArc_, which the arc route sets even when the result is then
// too short.
ZMKArcline::Result ZMKArcline::Build(const ZMKMapPoint* p, bool straight, bool checkBounds,
                                     std::vector<ZMKMapPoint>* pts, ZMKMapRect* rect) {
  // A straight line keeps its three points. Each side of its rectangle is at least 1, so a level
  // or upright line still has an area.
  if (straight) {
    const double minX = std::min({p[0].x, p[1].x, p[2].x}), maxX = std::max({p[0].x, p[1].x, p[2].x});
    const double minY = std::min({p[0].y, p[1].y, p[2].y}), maxY = std::max({p[0].y, p[1].y, p[2].y});
    *pts = {p[0], p[1], p[2]};
    *rect = ZMKMapRect{{minX, minY}, {std::max(maxX - minX, 1.0), std::max(maxY - minY, 1.0)}};
    return Result::kStraight;
  }
  ZMKMapPoint o;
  if (!calcArcCenterWithPoints(p, &o)) return Result::kNoCentre;
  // The rectangle built from this radius encloses the whole circle, not just the arc. It is set
  // before the limits are tested, so it is there for an out-of-bounds result too.
  const float r = calcArcRadiusWithArcPoint(p[0], o);
  *rect = ZMKMapRect{{o.x - r, o.y - r}, {2.0 * r, 2.0 * r}};
  // The full circle has to lie inside the limits, even if the arc itself uses a small part of it.
  if (checkBounds && (o.y - r < 0 || o.y + r > 40075452 || o.x - r < -268229528 || o.x + r > 349596928)) {
    plat::foundation::Log(kArcOutOfBounds);
    return Result::kOutOfBounds;
  }
  const float sweep = calcArcWithArcPoint(p, o, r);
  const bool you = isYouArcWithArcPoint(p, o, r);
  // The sweep in degrees, cut to a whole number below, is the number of steps: 90.7 degrees give
  // 90 steps and 91 points. Under one degree there would be no step to divide by, so the arc is
  // refused; NaN fails the same test.
  const float wf = sweep * 360.0f / kShapeTwoPi;
  // The sweep is at most a whole turn, so w is small unless it is not a
  // number at all.
  if (!(wf >= 1.0f && wf <= 361.0f)) return Result::kTooShort;
  const int w = static_cast<int>(wf);
  const float start = ArcPsi(p[0], o, r);
  pts->clear();
  pts->reserve(w + 1);
  for (int k = 0; k <= w; ++k) {
    const float theta = sweep * static_cast<float>(k) / static_cast<float>(w);
    // The angle falls in both cases, so the list runs clockwise on screen. A clockwise arc is
    // listed from start to end. A counter-clockwise one begins at start + sweep, its end point,
    // and goes back: start 0.5 and sweep 1.0 run from 1.5 down to 0.5.
    const float psi = start - theta + (you ? sweep : 0.0f);
    pts->push_back(ZMKMapPoint{o.x + r * std::cos(psi), o.y - r * std::sin(psi)});
  }
  return Result::kArc;
}

void ZMKArcline::Clear() {
  ReplacePoints({});
  arcRect_ = ZMKMapRectNull;
}

namespace {
bool ArcCollinear(double sx, double sy, double mx, double my, double ex, double ey) {
  // A cross product compared without tolerance: (0, 0), (1, 1), (2, 2) give 2 on both sides.
  // Points slightly off the line go on to the centre calculation, which has its own test.
  return (sx - mx) * (sy - ey) == (sx - ex) * (sy - my);
}
}  // namespace

bool ZMKArcline::initWithPoints(const ZMKMapPoint* p, int64_t count) {
  Clear();
  // True means the arc may be used, even if it is empty; a sweep that is too short answers false.
  // Points after the third are not read.
  if (p == nullptr || count < 3 || !ZMKMapPointsFinite(p, 3)) return true;
  std::vector<ZMKMapPoint> pts;
  ZMKMapRect rect = ZMKMapRectNull;
  const bool straight = ArcCollinear(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
  const Result r = Build(p, straight, false, &pts, &rect);
  if (r == Result::kNoCentre) return true;
  if (r == Result::kTooShort) return false;
  ReplacePoints(std::move(pts));
  arcRect_ = rect;
  return true;
}

bool ZMKArcline::initWithCoordinates(const CLLocationCoordinate2D* c, int64_t count) {
  Clear();
  if (c == nullptr || count < 3) {
    plat::foundation::Log(kArcNeedThree);
    return true;
  }
  if (!ZMKCoordinatesFinite(c, 3)) return true;
  const std::vector<ZMKMapPoint> p = Convert(c, 3);
  // Straightness is judged in degrees here, before the projection, so points on one line in
  // latitude and longitude stay a straight line.
  const bool straight =
      ArcCollinear(c[0].latitude, c[0].longitude, c[1].latitude, c[1].longitude, c[2].latitude, c[2].longitude);
  std::vector<ZMKMapPoint> pts;
  ZMKMapRect rect = ZMKMapRectNull;
  const Result r = Build(p.data(), straight, true, &pts, &rect);
  if (r == Result::kNoCentre) return true;
  if (r == Result::kTooShort) return false;
  // An arc out of bounds keeps its rectangle but gets no points.
  arcRect_ = rect;
  if (r == Result::kOutOfBounds) return true;
  ReplacePoints(std::move(pts));
  return true;
}

std::shared_ptr<ZMKArcline> ZMKArcline::arclineWithPoints(const ZMKMapPoint* points) {
  auto a = std::make_shared<ZMKArcline>();
  // Bad input still gives an object, an empty arc, after the reason has been logged.
  if (validateInputPoints(points) && ZMKMapPointsFinite(points, 3))
    a->initWithPoints(points, 3);
  else
    a->initWithPoints(nullptr, 0);
  return a;
}

std::shared_ptr<ZMKArcline> ZMKArcline::arclineWithCoordinates(const CLLocationCoordinate2D* coords) {
  auto a = std::make_shared<ZMKArcline>();
  // Bad input takes the null route, which logs that three points are needed and gives an empty
  // arc. Null is returned only when the sweep is too short.
  const bool ok = validateInputCoordPoints(coords) && ZMKCoordinatesFinite(coords, 3)
                      ? a->initWithCoordinates(coords, 3)
                      : a->initWithCoordinates(nullptr, 0);
  return ok ? a : nullptr;
}

bool ZMKArcline::setArclineWithPoints(const ZMKMapPoint* p) {
  if (!validateInputPoints(p) || !ZMKMapPointsFinite(p, 3)) return false;
  std::vector<ZMKMapPoint> pts;
  ZMKMapRect rect = ZMKMapRectNull;
  // Build overwrites the direction flag before it can report a short sweep, so the old value is
  // kept to restore the arc in full.
  const bool wasYou = isYouArc_;
  const bool straight = ArcCollinear(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
  // Bounds checking is off, so an out-of-bounds result cannot occur here.
  const Result r = Build(p, straight, false, &pts, &rect);
  if (r == Result::kNoCentre) return false;
  if (r == Result::kTooShort) {
    isYouArc_ = wasYou;
    return false;
  }
  ReplacePoints(std::move(pts));
  arcRect_ = rect;
  PostUpdate();
  return true;
}

bool ZMKArcline::setArclineWithCoordinates(const CLLocationCoordinate2D* c) {
  if (!validateInputCoordPoints(c) || !ZMKCoordinatesFinite(c, 3)) return false;
  const std::vector<ZMKMapPoint> p = Convert(c, 3);
  // From here the converted map points count: straightness is tested on them instead of on the
  // degrees.
  return setArclineWithPoints(p.data());
}

// ---- ZMKGroundOverlay

std::shared_ptr<ZMKGroundOverlay> ZMKGroundOverlay::groundOverlayWithPosition(CLLocationCoordinate2D position,
                                                                              float zoomLevel,
                                                                              plat::ui::Point anchor,
                                                                              const ImagePtr& icon) {
  auto g = std::make_shared<ZMKGroundOverlay>();
  g->zoomLevel_ = zoomLevel;
  g->setPt(position);
  g->setAnchor(anchor);
  g->setIcon(icon);
  g->isCenterPt_ = true;
  return g;
}

std::shared_ptr<ZMKGroundOverlay> ZMKGroundOverlay::groundOverlayWithBounds(const ZMKCoordinateBounds& bounds,
                                                                            const ImagePtr& icon) {
  auto g = std::make_shared<ZMKGroundOverlay>();
  g->setBound(bounds);
  g->isCenterPt_ = false;
  g->setIcon(icon);
  const double n = bounds.northEast.latitude, e = bounds.northEast.longitude;
  const double s = bounds.southWest.latitude, w = bounds.southWest.longitude;
  // North-west, south-west, south-east, north-east: the order goes round the rectangle, so
  // neighbours in the list share a side.
  const CLLocationCoordinate2D corners[4] = {{n, w}, {s, w}, {s, e}, {n, e}};
  g->initWithCoordinates(corners, 4);
  return g;
}

void ZMKGroundOverlay::setIcon(const ImagePtr& icon) {
  // Compared before the assignment below. The first icon posts nothing; another icon, or null in
  // place of one, does.
  const bool replaced = icon_ != nullptr && icon != icon_;
  icon_ = icon;
  if (replaced)
    ShapeKit().Post(kZMKGroundOverlayUpdate, nullptr, nlohmann::json{{"groundoverlay", overlayAddress()}});
}

// std::clamp would hand a NaN back unchanged, so it is tested separately. Other values are held to
// the range: 1.7 becomes 1.
void ZMKGroundOverlay::setAlpha(float alpha) {
  // A NaN is no alpha: treated as fully opaque, the default.
  alpha_ = std::isnan(alpha) ? 1.0f : std::clamp(alpha, 0.0f, 1.0f);
}

}  // namespace _zenmo_framework
