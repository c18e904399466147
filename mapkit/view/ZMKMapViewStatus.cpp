// The map view's status, region, zoom bounds, limit region, pinned centre
// and conversions, all through the surface's status record.
#include <algorithm>
#include <cmath>

#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::_VDPoint;
using _zenmo_vi::CoordLLToMC;
using _zenmo_vi::CoordMCToLL;

namespace {

// Limits for any level a caller asks for; the minimum and maximum of this view narrow them
// further.
constexpr float kLowest = 3, kHighest = 22;
// Stands in both coordinates for a place that has no screen point.
constexpr double kNoPoint = 16777215;

// -100000 and values that are not finite leave a field unchanged.
bool Unset(double v) { return v == ZMKMapStatus::kUnset || !std::isfinite(v); }

// 0 up to but excluding 360; the same as adding 360 until not negative and
// taking the remainder, without looping on huge or infinite values.
float FoldRotation(float v) {
  // -90 gives 270 and 725 gives 5.
  double d = std::fmod(static_cast<double>(v), 360.0);
  if (d < 0) d += 360.0;
  float f = static_cast<float>(d);
  // A tiny negative angle plus 360 can round up to 360 as a float, which is outside the range and
  // becomes 0. NaN, which fmod gives for infinity, ends here too.
  if (!(f < 360.0f)) f = 0;
  return f;
}

bool FiniteRegion(const ZMKCoordinateRegion& r) {
  return std::isfinite(r.center.latitude) && std::isfinite(r.center.longitude) &&
         std::isfinite(r.span.latitudeDelta) && std::isfinite(r.span.longitudeDelta);
}

CLLocationCoordinate2D LatLon(double x, double y) {
  // Map units come back with longitude in x and latitude in y, so the two are swapped here.
  const _VDPoint ll = CoordMCToLL(x, y);
  return CLLocationCoordinate2D{ll.y, ll.x};
}

// The pixel offsets of a pinned screen point (each difference truncated
// before scaling).
void PinOffsets(double x, double y, double w, double h, ZMMapStatus* r) {
  // Offsets are pixels from the middle of the view, with y pointing up. In a view of 400 by 600 at
  // scale 2, the point (300, 200) gives 200 and 200.
  const int s = ZMScreenScale();
  r->centerXoffset = static_cast<double>(static_cast<int>(x - w / 2) * s);
  r->centerYoffset = -static_cast<double>(static_cast<int>(y - h / 2) * s);
}

// Values beyond 32 bits stop at the limit instead of wrapping round to the other sign.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

ZMMapStatus ZMKMapView::getIntenalMapStatus() { return m_mapView ? m_mapView->getMapStatus() : ZMMapStatus{}; }

// NaN would pass through unchanged, as both comparisons fail; setZoomLevel and setMapStatus filter
// it out of the caller's level beforehand.
float ZMKMapView::ClampToBounds(float level) const {
  if (level < _minZoomLevel) return _minZoomLevel;
  if (level > _maxZoomLevel) return _maxZoomLevel;
  return level;
}

// While the surface animates, the change is not over and no report is made here. Without a
// surface, or when no animation started, the report goes out at once to match the will-change call
// before it.
void ZMKMapView::DidChangeUnlessAnimating(bool animated) {
  if (!m_mapView || !m_mapView->animationIsRunning()) delegateRegionDidChangeAnimated(animated);
}

std::shared_ptr<ZMKMapStatus> ZMKMapView::getMapStatus() {
  auto st = std::make_shared<ZMKMapStatus>();
  const ZMMapStatus r = getIntenalMapStatus();
  st->fLevel = static_cast<float>(r.fLevel);
  st->fRotation = static_cast<float>(r.fRotation);
  st->fOverlooking = static_cast<float>(r.fOverlooking);
  st->targetGeoPt = LatLon(r.ptCenter.x, r.ptCenter.y);
  const float s = static_cast<float>(ZMScreenScale());
  const Point size = Size();
  // The reverse of PinOffsets: in the 400 by 600 view at scale 2, offsets of 200 and 200 give
  // (300, 200) again.
  st->targetScreenPt = CGPoint{static_cast<float>(r.centerXoffset) / s + size.x / 2,
                               size.y / 2 - static_cast<float>(r.centerYoffset) / s};
  st->setVisableMapRect(visibleMapRect());
  return st;
}

void ZMKMapView::setMapStatus(const std::shared_ptr<ZMKMapStatus>& st) { setMapStatus(st, false, 300); }
void ZMKMapView::setMapStatus(const std::shared_ptr<ZMKMapStatus>& st, bool animated) {
  setMapStatus(st, animated, 300);
}

void ZMKMapView::setMapStatus(const std::shared_ptr<ZMKMapStatus>& st, bool animated, int ms) {
  if (!st) return;
  delegateRegionWillChangeAnimated(animated);
  // Starts from the surface's present status, so that each field left unset keeps its value.
  ZMMapStatus r = getIntenalMapStatus();
  float level = static_cast<float>(r.fLevel);
  if (!Unset(st->fLevel)) level = std::clamp(st->fLevel, kLowest, kHighest);
  // Two limits in turn: with a maximum of 20, a request for 25 first becomes 22 and then 20. The
  // view's bounds also apply when the level was left unset.
  r.fLevel = ClampToBounds(level);
  if (!Unset(st->fRotation)) {
    // The folded angle is written back into the caller's status object as well.
    st->fRotation = FoldRotation(st->fRotation);
    r.fRotation = st->fRotation;
  }
  if (!Unset(st->fOverlooking)) r.fOverlooking = std::clamp(st->fOverlooking, -45.0f, 0.0f);
  const CLLocationCoordinate2D geo = st->targetGeoPt;
  // The centre changes only when both coordinates are set.
  if (!Unset(geo.latitude) && !Unset(geo.longitude)) {
    const _VDPoint mc = CoordLLToMC(geo.longitude, geo.latitude);
    r.ptCenter = ZMPoint{mc.x, mc.y};
  }
  const double x = st->targetScreenPt.x, y = st->targetScreenPt.y;
  const Point size = Size();
  // A point outside the view, or one with x equal to 0, leaves the pin as it is; y may be 0.
  if (!Unset(x) && !Unset(y) && x >= 0 && y >= 0 && x != 0 && x <= size.x && y <= size.y) {
    PinOffsets(x, y, size.x, size.y, &r);
    // Remembered for setChangeWithTouchPointCenterEnabled, which returns to this pin.
    mCenterPixelX = static_cast<float>(x);
    mCenterPixelY = static_cast<float>(y);
  }
  if (m_mapView) m_mapView->setMapStatus(r, animated, ms);
  // An unanimated change is complete when the call returns and is reported regardless of the
  // surface's animation state.
  if (!animated) {
    delegateRegionDidChangeAnimated(false);
  } else {
    DidChangeUnlessAnimating(true);
  }
}

float ZMKMapView::zoomLevel() { return static_cast<float>(getIntenalMapStatus().fLevel); }

void ZMKMapView::setZoomLevel(float level) {
  if (!std::isfinite(level)) return;
  const float l = ClampToBounds(level);
  // Compared after clamping, so asking for 25 while already at a maximum of 21 sends no callbacks.
  if (l == zoomLevel()) return;
  delegateRegionWillChangeAnimated(true);
  ZMMapStatus r = getIntenalMapStatus();
  r.fLevel = l;
  if (m_mapView) m_mapView->setMapStatus(r, true);
  DidChangeUnlessAnimating(true);
}

// Takes a level its callers have already clamped and stored as the new bound.
void ZMKMapView::AnimateToBound(float level) {
  delegateRegionWillChangeAnimated(true);
  ZMMapStatus r = getIntenalMapStatus();
  r.fLevel = level;
  if (m_mapView) m_mapView->setMapStatus(r, true);
  ZMMapViewManager::sharedInstance()->drawStart();
  DidChangeUnlessAnimating(true);
}

// The bounds can only be narrowed. With 4 and 20 in force, a minimum of 3 or of 21 is refused and
// 10 is taken. On refusal the value in force is sent to the surface again. A level that is not
// finite becomes -1, below anything the clamp can give.
void ZMKMapView::setMinZoomLevel(float level) {
  const float v = std::isfinite(level) ? std::clamp(level, kLowest, kHighest) : -1;
  if (v < _minZoomLevel || v > _maxZoomLevel) {
    if (m_mapView) m_mapView->setMinZoomLevel(_minZoomLevel);
    return;
  }
  _minZoomLevel = v;
  if (m_mapView) m_mapView->setMinZoomLevel(v);
  if (zoomLevel() < v) AnimateToBound(v);
}

void ZMKMapView::setMaxZoomLevel(float level) {
  const float v = std::isfinite(level) ? std::clamp(level, kLowest, kHighest) : -1;
  if (v < _minZoomLevel || v > _maxZoomLevel) {
    if (m_mapView) m_mapView->setMaxZoomLevel(_maxZoomLevel);
    return;
  }
  _maxZoomLevel = v;
  // The same condition as in adjustMapMaxZoomLevel, and both must agree. The field keeps the full
  // value while the surface gets 20, so the cap can be lifted later.
  const bool capped = v > 20 && (isTrafficEnabled_ || isHotMapEnabled_ || _mapType == 2);
  if (m_mapView) m_mapView->setMaxZoomLevel(capped ? 20 : v);
  if (zoomLevel() > _maxZoomLevel) AnimateToBound(v);
}

bool ZMKMapView::zoomIn() {
  if (!m_mapView) return false;
  delegateRegionWillChangeAnimated(true);
  // The region callbacks surround the call even when the surface reports that it did not zoom.
  const bool zoomed = m_mapView->zoomIn();
  DidChangeUnlessAnimating(true);
  return zoomed;
}

bool ZMKMapView::zoomOut() {
  if (!m_mapView) return false;
  delegateRegionWillChangeAnimated(true);
  const bool zoomed = m_mapView->zoomOut();
  DidChangeUnlessAnimating(true);
  return zoomed;
}

// Cut to whole degrees: 359.6 reads as 359, and setRotation(359) then changes nothing.
int ZMKMapView::rotation() { return static_cast<int>(getIntenalMapStatus().fRotation); }

void ZMKMapView::setRotation(int degrees) {
  if (degrees == rotation()) return;
  delegateRegionWillChangeAnimated(true);
  ZMMapStatus r = getIntenalMapStatus();
  r.fRotation = degrees;
  if (m_mapView) m_mapView->setMapStatus(r, true);
  DidChangeUnlessAnimating(true);
}

int ZMKMapView::overlooking() { return static_cast<int>(getIntenalMapStatus().fOverlooking); }

void ZMKMapView::setOverlooking(int degrees) {
  // Angles outside -45 to 0 are ignored here, whereas setMapStatus moves them to the nearest
  // limit.
  if (degrees > 0 || degrees < -45 || degrees == overlooking()) return;
  delegateRegionWillChangeAnimated(true);
  ZMMapStatus r = getIntenalMapStatus();
  r.fOverlooking = degrees;
  if (m_mapView) m_mapView->setMapStatus(r, true);
  DidChangeUnlessAnimating(true);
}

CLLocationCoordinate2D ZMKMapView::centerCoordinate() {
  const ZMMapStatus r = getIntenalMapStatus();
  return LatLon(r.ptCenter.x, r.ptCenter.y);
}

void ZMKMapView::setCenterCoordinate(CLLocationCoordinate2D c) { setCenterCoordinate(c, false); }

void ZMKMapView::setCenterCoordinate(CLLocationCoordinate2D c, bool animated) {
  if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude)) return;
  const _VDPoint p = CoordLLToMC(c.longitude, c.latitude);
  ZMMapStatus r = getIntenalMapStatus();
  // Compared exactly in map units, before any callback, so setting the present centre again is
  // silent.
  if (r.ptCenter.x == p.x && r.ptCenter.y == p.y) return;
  delegateRegionWillChangeAnimated(animated);
  r.ptCenter = ZMPoint{p.x, p.y};
  if (m_mapView) m_mapView->setMapStatus(r, animated);
  if (!animated) {
    delegateRegionDidChangeAnimated(false);
  } else {
    DidChangeUnlessAnimating(true);
  }
}

// Takes half the span to each side of the centre: latitude 40, longitude 116 with spans 2 and 4
// gives corners (39, 114) and (41, 118). The result lists both x values first, then both y values,
// unlike CVRect, which takes left, top, right, bottom.
ZMRect ZMKMapView::RegionRect(const ZMKCoordinateRegion& region) const {
  const double lat = region.center.latitude, lon = region.center.longitude;
  const double dlat = region.span.latitudeDelta, dlon = region.span.longitudeDelta;
  const _VDPoint sw = CoordLLToMC(lon - dlon / 2, lat - dlat / 2);
  const _VDPoint ne = CoordLLToMC(lon + dlon / 2, lat + dlat / 2);
  return ZMRect{CoordTruncInt64(sw.x), CoordTruncInt64(ne.x), CoordTruncInt64(sw.y), CoordTruncInt64(ne.y)};
}

void ZMKMapView::setRegion(const ZMKCoordinateRegion& region) { setRegion(region, false); }

void ZMKMapView::setRegion(const ZMKCoordinateRegion& region, bool animated) {
  // Refused before the will-change call, so that no callback is left without its counterpart.
  if (!FiniteRegion(region)) return;
  const ZMRect rect = RegionRect(region);
  delegateRegionWillChangeAnimated(animated);
  if (m_mapView) m_mapView->zoomToBound(rect, animated);
  if (!animated) {
    delegateRegionDidChangeAnimated(false);
  } else {
    DidChangeUnlessAnimating(true);
  }
}

ZMKCoordinateRegion ZMKMapView::region() { return ZMKRegionFromMapRect(visibleMapRect()); }

ZMKMapRect ZMKMapView::visibleMapRect() {
  if (!m_mapView) return ZMKMapRect{};
  const ZMRect b = m_mapView->getMapBound();
  // The surface's bounds are wider than the engine rectangle's 32 bits, hence the clamping.
  return ZMKEngineRectToMapRect(
      _zenmo_vi::CVRect(Clamp32(b.left), Clamp32(b.top), Clamp32(b.right), Clamp32(b.bottom)));
}

void ZMKMapView::setVisibleMapRect(const ZMKMapRect& rect) { setVisibleMapRect(rect, false); }

void ZMKMapView::setVisibleMapRect(const ZMKMapRect& rect, bool animated) {
  delegateRegionWillChangeAnimated(animated);
  setRegion(ZMKRegionFromMapRect(rect), animated);
  // Also answers the will-change call above when setRegion turns the region down and sends nothing
  // itself.
  if (!animated) delegateRegionDidChangeAnimated(false);
}

void ZMKMapView::setVisibleMapRect(const ZMKMapRect& rect, const Insets& insets, bool animated) {
  setVisibleMapRect(mapRectThatFits(rect, insets), animated);
}

ZMKMapRect ZMKMapView::mapRectThatFits(const ZMKMapRect& rect) { return mapRectThatFits(rect, Insets{}); }

// Finds the smallest power of two that fits the rectangle into the frame less the insets, then
// returns the whole frame at that scale around the same centre. For a frame of 400 by 600 and 3000
// by 1000 units, the width halves three times to 375 and the height once to 500, so the scale is 8
// and the result is 3200 by 4800 units.
ZMKMapRect ZMKMapView::mapRectThatFits(const ZMKMapRect& rect, const Insets& insets) {
  if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
      !std::isfinite(rect.size.height)) {
    return rect;
  }
  const _zenmo_vi::CVRect e = ZMKMapRectToEngineRect(rect);
  // Engine rectangles have y pointing up, so top must not lie below bottom; a reversed rectangle
  // is returned as it came.
  if (e.right < e.left || e.bottom > e.top) return rect;
  // 64-bit throughout: with no room the scale reaches 2^32 and more.
  int64_t dx = std::llabs(static_cast<int64_t>(e.right) - e.left);
  int64_t dy = std::llabs(static_cast<int64_t>(e.bottom) - e.top);
  const Rect f = frame();
  const int64_t w = CoordTruncInt64(f.width() - insets.left - insets.right);
  const int64_t h = CoordTruncInt64(f.height() - insets.top - insets.bottom);
  int n = 0, m = 0;
  // Insets larger than the frame make the room negative. Halving stops at 0 and would never get
  // below it, so that side is skipped; with a room of exactly 0 the loop ends when the length
  // reaches 0.
  if (w >= 0) {
    while (dx > w) {
      dx >>= 1;
      ++n;
    }
  }
  if (h >= 0) {
    while (dy > h) {
      dy >>= 1;
      ++m;
    }
  }
  // The side that needs more halvings decides, so that both fit.
  const int k = std::max(n, m);
  const int64_t scale = int64_t{1} << k;
  const int64_t hw = CoordTruncInt64(static_cast<double>(scale) * f.width()) / 2;
  const int64_t hh = CoordTruncInt64(static_cast<double>(scale) * f.height()) / 2;
  const int64_t cx = (static_cast<int64_t>(e.left) + e.right) / 2;
  const int64_t cy = (static_cast<int64_t>(e.top) + e.bottom) / 2;
  return ZMKEngineRectToMapRect(_zenmo_vi::CVRect(Clamp32(cx - hw), Clamp32(cy + hh), Clamp32(cx + hw), Clamp32(cy - hh)));
}

ZMKCoordinateRegion ZMKMapView::regionThatFits(const ZMKCoordinateRegion& region) {
  ZMKCoordinateRegion out = region;
  // Only the span is adapted; the caller's centre is kept exactly.
  out.span = ZMKRegionFromMapRectCorners(mapRectThatFits(ZMKMapRectFromRegion(region))).span;
  return out;
}

void ZMKMapView::setLimitMapRegion(const ZMKCoordinateRegion& region) { setLimitMapRegion(region, true); }

void ZMKMapView::setLimitMapRegion(const ZMKCoordinateRegion& region, bool changeMapStatus) {
  if (!FiniteRegion(region) || region.span.latitudeDelta < 0 || region.span.longitudeDelta < 0) return;
  // The limit is recorded only after the surface has accepted it, so the two fields do not
  // describe a region that is not in force.
  if (!m_mapView || !m_mapView->limitMapRegion(RegionRect(region))) return;
  _hadLimitedMapRegion = true;
  _limitMapRegion = region;
  if (changeMapStatus) setRegion(region, false);
}

// Pins the map centre to a screen point, edges included, without any region callbacks. Points
// outside the view or not finite are ignored.
void ZMKMapView::setMapCenterToScreenPt(Point p) {
  const Point size = Size();
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < 0 || p.y < 0 || p.x > size.x || p.y > size.y) return;
  ZMMapStatus r = getIntenalMapStatus();
  PinOffsets(p.x, p.y, size.x, size.y, &r);
  mCenterPixelX = static_cast<float>(p.x);
  mCenterPixelY = static_cast<float>(p.y);
  if (m_mapView) m_mapView->setMapStatus(r);
}

void ZMKMapView::setChangeWithTouchPointCenterEnabled(bool enabled) {
  if (enabled == isChangeWithTouchPointCenterEnabled_) return;
  isChangeWithTouchPointCenterEnabled_ = enabled;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enableChangeWithTouchPointCenter = enabled;
  // Switching off goes on to restore the pinned centre, unless that has been done already.
  if (enabled || isCenterPtReverted) return;
  const Point size = Size();
  Point at{mCenterPixelX, mCenterPixelY};
  // When no pin was set, the middle of the view takes its place.
  if (mCenterPixelX == kNoCenterPixel || mCenterPixelY == kNoCenterPixel) at = Point{size.x / 2, size.y / 2};
  if (m_mapView) {
    ZMMapStatus r = getIntenalMapStatus();
    // The place now under the pin becomes the centre, and setMapCenterToScreenPt then puts the
    // centre at that pin, so the place stays where it is on screen. It has to be read before the
    // offsets change.
    r.ptCenter = m_mapView->scrPtToGeoPoint(CGPoint{at.x, at.y});
    m_mapView->setMapStatus(r);
  }
  setMapCenterToScreenPt(at);
  isCenterPtReverted = true;
}

// Conversions; this view's points are the surface's, which sits at its
// origin.

CLLocationCoordinate2D ZMKMapView::convertPoint(Point p, const plat::ui::View* from) {
  // A null view means the point is already in this view's coordinates.
  const Point q = from && from != this ? from->ConvertPointToView(p, this) : p;
  const ZMPoint g = m_mapView ? m_mapView->scrPtToGeoPoint(CGPoint{q.x, q.y}) : ZMPoint{0, 0};
  return LatLon(g.x, g.y);
}

ZMKMapView::Point ZMKMapView::convertCoordinate(CLLocationCoordinate2D c, const plat::ui::View* to) {
  if (!m_mapView) return Point{kNoPoint, kNoPoint};
  const _VDPoint mc = CoordLLToMC(c.longitude, c.latitude);
  const CGPoint s = m_mapView->geoPointToScrpt(ZMPoint{mc.x, mc.y});
  const Point p{s.x, s.y};
  // The marker is returned without view conversion, which would shift it and make it
  // unrecognisable to the caller.
  if (s.x == kNoPoint && s.y == kNoPoint) return p;
  return to && to != this ? ConvertPointToView(p, to) : p;
}

ZMKMapRect ZMKMapView::convertRectToMapRectFromView(const Rect& r, const plat::ui::View* from) {
  const Rect q = from && from != this ? from->ConvertRectToView(r, this) : r;
  if (!m_mapView) return ZMKEngineRectToMapRect(_zenmo_vi::CVRect(0, 0, 0, 0));
  // Two opposite corners of the screen rectangle are converted, and the map rectangle is spanned
  // between them.
  const ZMPoint g = m_mapView->scrPtToGeoPoint(CGPoint{q.x(), q.y()});
  const ZMPoint h = m_mapView->scrPtToGeoPoint(CGPoint{q.x() + q.width(), q.y() + q.height()});
  return ZMKEngineRectToMapRect(
      _zenmo_vi::CVRect(CoordTruncInt32(g.x), CoordTruncInt32(g.y), CoordTruncInt32(h.x), CoordTruncInt32(h.y)));
}

ZMKMapView::Rect ZMKMapView::convertMapRect(const ZMKMapRect& rect, const plat::ui::View* to) {
  if (!m_mapView) return Rect{};
  // The two engine forms give the same four corners.
  const _zenmo_vi::CVRect e = ZMKMapRectToEngineRect(rect);
  const _zenmo_vi::CVRect d = ZMKMapRectToEngineRectYDown(rect);
  // All four corners are projected and their bounding box is taken, because on a turned or tilted
  // map two opposite corners do not enclose the rest.
  const ZMPoint corners[4] = {{double(e.left), double(e.top)},
                              {double(e.right), double(e.bottom)},
                              {double(d.left), double(d.top)},
                              {double(d.right), double(d.bottom)}};
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < 4; ++i) {
    const CGPoint s = m_mapView->geoPointToScrpt(corners[i]);
    // The first corner seeds the limits; starting from 0 would pull the box towards the origin.
    if (i == 0) {
      x0 = x1 = s.x;
      y0 = y1 = s.y;
    }
    x0 = std::min(x0, s.x);
    y0 = std::min(y0, s.y);
    x1 = std::max(x1, s.x);
    y1 = std::max(y1, s.y);
  }
  const double w = x1 - x0, h = y1 - y0;
  // An empty side passes through the view conversion as 1 and is set back to 0 afterwards.
  const Rect local{x0, y0, w == 0 ? 1 : w, h == 0 ? 1 : h};
  Rect out = to && to != this ? ConvertRectToView(local, to) : local;
  if (w == 0) out.size.width = 0;
  if (h == 0) out.size.height = 0;
  return out;
}

ZMKCoordinateRegion ZMKMapView::convertRectToRegionFromView(const Rect& r, const plat::ui::View* from) {
  return ZMKRegionFromMapRectCorners(convertRectToMapRectFromView(r, from));
}

ZMKMapView::Rect ZMKMapView::convertRegion(const ZMKCoordinateRegion& region, const plat::ui::View* to) {
  return convertMapRect(ZMKMapRectFromRegion(region), to);
}

ZMKMapPoint ZMKMapView::getMapCenterMapPoint() {
  const ZMMapStatus r = getIntenalMapStatus();
  // Going through an unsigned 32-bit value keeps a negative x from spreading its sign bits over y
  // in the packed value: -1 fills just the low half. x takes the low 32 bits, y the high ones.
  const uint32_t x = static_cast<uint32_t>(CoordTruncInt32(r.ptCenter.x));
  const uint32_t y = static_cast<uint32_t>(CoordTruncInt32(r.ptCenter.y));
  return ZMKMapPointFromEnginePoint(static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 32));
}

CGPoint ZMKMapView::glPointForMapPoint(ZMKMapPoint p) {
  const ZMKMapPoint c = getMapCenterMapPoint();
  // Offsets from the map centre with y turned to point up: for a centre of (1000, 2000), the point
  // (1010, 1990) gives (10, 10).
  return CGPoint{p.x - c.x, c.y - p.y};
}

std::optional<std::vector<CGPoint>> ZMKMapView::glPointsForMapPoints(const ZMKMapPoint* points, size_t count) {
  if (!points) return std::nullopt;
  // Read once, so that all points of a shape refer to the same centre. A null array gives no
  // value, while a count of 0 gives an empty list.
  const ZMKMapPoint c = getMapCenterMapPoint();
  std::vector<CGPoint> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = CGPoint{points[i].x - c.x, c.y - points[i].y};
  return out;
}

}  // namespace _zenmo_framework
