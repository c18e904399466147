// The map view's touches, engine callbacks and delegate calls, and the
// region-change latch every region change goes through.
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"

namespace _zenmo_framework {

using _zenmo_vi::_VDPoint;
using _zenmo_vi::CoordLLToMC;
using _zenmo_vi::CoordMCToLL;

// The latch: will-change and did-change reach the delegate strictly
// alternating. The latch is moved before the delegate runs, so a change the
// delegate starts from inside its call keeps the alternation.
void ZMKMapView::delegateRegionWillChangeAnimated(bool animated) {
  const bool wasMoving = isMove;
  isMove = true;
  // Counts moves rather than calls: it rises only when the latch goes from still to moving, so a
  // deferred check can tell its own move from a later one.
  if (!wasMoving) ++latchSerial_;
  auto d = delegate();
  if (d && d->respondsToMapViewRegionWillChangeAnimated() && !wasMoving) d->mapViewRegionWillChangeAnimated(this, animated);
}

void ZMKMapView::delegateRegionDidChangeAnimated(bool animated) {
  const bool wasMoving = isMove;
  isMove = false;
  auto d = delegate();
  if (d && d->respondsToMapViewRegionDidChangeAnimated() && wasMoving) d->mapViewRegionDidChangeAnimated(this, animated);
}

void ZMKMapView::delegateOnClickedMapPoi(const std::shared_ptr<ZMKMapPoi>& poi) {
  auto d = delegate();
  if (d && d->respondsToMapViewOnClickedMapPoi()) d->mapViewOnClickedMapPoi(this, poi);
}

void ZMKMapView::delegateOnClickedMapBlank(CLLocationCoordinate2D coordinate) {
  auto d = delegate();
  if (d && d->respondsToMapViewOnClickedMapBlank()) d->mapViewOnClickedMapBlank(this, coordinate);
}

// Both branches test the latch first, so a repeated status does not reach the delegate twice.
void ZMKMapView::animationStatus(bool status, bool animate) {
  if (status) {
    if (!isMove) delegateRegionWillChangeAnimated(animate);
    isMove = true;
  } else {
    if (isMove) delegateRegionDidChangeAnimated(animate);
    isMove = false;
  }
}

void ZMKMapView::DidChangeAfterTapZoom() {
  // The surface zooms after this callback returns; when that leaves no
  // animation running (a bound reached, a map still loading), nothing would
  // ever open the latch.
  const uint64_t serial = latchSerial_;
  // Held weakly, so the queued check does not keep a closed map view alive.
  std::weak_ptr<View> weak = weak_from_this();
  plat::dispatch::Main()->Async([weak, serial] {
    auto v = std::static_pointer_cast<ZMKMapView>(weak.lock());
    // Gives up if the view is gone, the move has already ended, or another has begun. With serial
    // 7 captured, a move that ended and was followed by a drag leaves 8, and that drag is not cut
    // short.
    if (!v || !v->isMove || v->latchSerial_ != serial) return;
    v->DidChangeUnlessAnimating(true);
  });
}

// Stays true until the first move; onTouchMapEnd reads it to tell a tap from a drag.
void ZMKMapView::onTouchMapBegan() { isSingleTapOnly = true; }

void ZMKMapView::onTouchMapMoved() {
  isSingleTapOnly = false;
  if (!isMove) {
    delegateRegionWillChangeAnimated(false);
    // Done once per drag, on the move that opens it, not on each later one.
    moveToCancelCompass();
  }
  isMove = true;
}

void ZMKMapView::onTouchMapEnd() {
  // A plain tap reports nothing, even when something else, such as a running animation, has the
  // latch set: that change ends through its own path.
  if (isMove && !isSingleTapOnly) delegateRegionDidChangeAnimated(false);
}

void ZMKMapView::onDoubleTouchMoved() {
  if (!isMove) delegateRegionWillChangeAnimated(false);
  isMove = true;
}

void ZMKMapView::onDoubleTouchEnd() {
  if (isMove) delegateRegionDidChangeAnimated(false);
}

void ZMKMapView::onSingleTapAtPoint(MapView* sender, Point p) {
  // Taps from another surface, or during a region change, are ignored, so the bubble stays open
  // while the map moves.
  if (!OwnSurface(sender) || isMove) return;
  clearPaopao();
  hitTestPolylines(p);
}

bool ZMKMapView::isProcessDoubleClickSelf() {
  auto d = delegate();
  return d && d->respondsToMapviewOnDoubleClick();
}

void ZMKMapView::onProcessDoubleClickSelf(Point p) {
  auto d = delegate();
  if (d && d->respondsToMapviewOnDoubleClick()) d->mapviewOnDoubleClick(this, convertPoint(p, nullptr));
}

void ZMKMapView::onDoubleTapAtPoint(MapView* sender, Point) {
  if (!OwnSurface(sender) || isMove) return;
  clearPaopao();
  // Will-change goes first because it advances the serial that DidChangeAfterTapZoom captures. In
  // the other order the deferred check would hold the old number and give up.
  delegateRegionWillChangeAnimated(true);
  DidChangeAfterTapZoom();
}

void ZMKMapView::onTwoFingerTapAtPoint(MapView* sender, Point) {
  if (!OwnSurface(sender) || isMove) return;
  clearPaopao();
  delegateRegionWillChangeAnimated(true);
  DidChangeAfterTapZoom();
}

void ZMKMapView::onLongTouchMapPress(Point p) {
  auto d = delegate();
  if (d && d->respondsToMapviewOnLongClick()) d->mapviewOnLongClick(this, convertPoint(p, nullptr));
}

void ZMKMapView::onForceTouch(MapView* sender, const plat::ui::Touch& touch) {
  auto d = delegate();
  if (!d || !d->respondsToMapviewOnForceTouch() || !OwnSurface(sender)) return;
  // Written as negated comparisons so that NaN is refused along with zero and negative values.
  if (!(touch.force() > 0) || !(touch.maximumPossibleForce() > 0)) return;
  const plat::ui::View* layer = _tapDectectView.get();
  const Point at = touch.LocationInView(layer);
  d->mapview(this, convertPoint(at, layer), touch.force(), touch.maximumPossibleForce());
}

void ZMKMapView::onClickMapMark(MapView* sender, const std::shared_ptr<ZMGeoElement>& element) {
  if (!OwnSurface(sender) || !element) return;
  auto poi = std::make_shared<ZMKMapPoi>();
  poi->text = element->text.value_or("");
  poi->uid = element->uid;
  const _VDPoint ll = CoordMCToLL(element->pt.x, element->pt.y);
  // The converted point carries longitude in x and latitude in y, so the two are swapped into the
  // coordinate.
  poi->pt = CLLocationCoordinate2D{ll.y, ll.x};
  delegateOnClickedMapPoi(poi);
}

void ZMKMapView::onClickMapBlank(MapView* sender, Point p) {
  if (!OwnSurface(sender)) return;
  delegateOnClickedMapBlank(convertPoint(p, nullptr));
}

void ZMKMapView::onMapLoadFinish(MapView*) {
  auto d = delegate();
  if (d && d->respondsToMapViewDidFinishLoading()) d->mapViewDidFinishLoading(this);
}

void ZMKMapView::delegateOnMapStatusDidChanged(MapView* sender) {
  if (!OwnSurface(sender)) return;
  auto d = delegate();
  if (d && d->respondsToMapStatusDidChanged()) d->mapStatusDidChanged(this);
}

void ZMKMapView::onBaseIndoorMapMode(MapView* sender, bool in, const std::shared_ptr<ZMKBaseIndoorMapInfo>& info) {
  // Entering without info is dropped; leaving is passed on even when info is null.
  if (!OwnSurface(sender) || (in && !info)) return;
  auto d = delegate();
  if (d && d->respondsToMapviewBaseIndoorMapWithIn()) d->mapview(this, in, info);
}

void ZMKMapView::onDrawFrame() { framePass(true); }

// Does nothing in the background, so neither the time nor the views are updated there. When drawn
// is false the views are still refreshed but the frame is not counted.
void ZMKMapView::framePass(bool drawn) {
  if (ZMMapViewManager::sharedInstance()->isBackGround()) return;
  // Kept in seconds: 1500 ms is stored as 1.5.
  _lastOndrawTimeInterval = static_cast<double>(plat::Clock::NowMs()) / 1000.0;
  if (drawn) ++_framesDrawn;
  // Views are updated before the delegate's frame call, so the application sees them in place for
  // this frame.
  checkAnnotationViews();
  checkOverlayViews();
  auto d = delegate();
  if (d && d->respondsToMapViewOnDrawMapFrame()) d->mapViewOnDrawMapFrame(this, getMapStatus());
}

}  // namespace _zenmo_framework
