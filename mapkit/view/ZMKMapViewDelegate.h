// What a map view tells its application. Every method is optional: the view
// calls one only when its responds... query answers true (false unless
// overridden), always on the main thread, with the view first.
#pragma once

#include <memory>
#include <vector>

#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/ZMKMapStatus.h"

namespace _zenmo_framework {

class ZMKMapView;
class ZMKAnnotationView;
class ZMKOverlayView;
class ZMKAnnotation;
class ZMKOverlay;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Each query and its method are overridden as a pair; a method overridden alone is not reached.
// The default bodies are empty but keep their parameter names, hence the silenced warning around
// the class.
class ZMKMapViewDelegate {
 public:
  using View = ZMKMapView;
  using StatusPtr = std::shared_ptr<ZMKMapStatus>;
  using AnnotationViewPtr = std::shared_ptr<ZMKAnnotationView>;
  using OverlayViewPtr = std::shared_ptr<ZMKOverlayView>;
  virtual ~ZMKMapViewDelegate() = default;

  virtual bool respondsToMapViewDidFinishLoading() const { return false; }
  virtual void mapViewDidFinishLoading(View* mapView) {}

  virtual bool respondsToMapViewOnDrawMapFrame() const { return false; }
  // Comes at the end of a frame pass, after annotation and overlay views have been updated, so
  // slow work here delays each frame.
  virtual void mapViewOnDrawMapFrame(View* mapView, const StatusPtr& status) {}

  virtual bool respondsToMapViewRegionWillChangeAnimated() const { return false; }
  // Drags and pinches pass false for animated, double taps and two-finger taps true. A second
  // change starting before the first has ended brings no second call.
  virtual void mapViewRegionWillChangeAnimated(View* mapView, bool animated) {}

  virtual bool respondsToMapViewRegionDidChangeAnimated() const { return false; }
  virtual void mapViewRegionDidChangeAnimated(View* mapView, bool animated) {}

  virtual bool respondsToMapViewViewForAnnotation() const { return false; }
  // Returning null gets the default red pin. The map view attaches the annotation itself and keeps
  // the view under the annotation's key, so it does not ask again while that view is stored.
  virtual AnnotationViewPtr mapViewViewForAnnotation(View* mapView, const std::shared_ptr<ZMKAnnotation>& a) {
    return nullptr;
  }

  virtual bool respondsToMapViewDidAddAnnotationViews() const { return false; }
  // The views are already framed when this is called, and the list is not empty. Annotations added
  // together are still reported one call at a time.
  virtual void mapViewDidAddAnnotationViews(View* mapView, const std::vector<AnnotationViewPtr>& views) {}

  virtual bool respondsToMapViewDidSelectAnnotationView() const { return false; }
  // A titled view's bubble is already up by now. The refresh on each frame does not call this.
  virtual void mapViewDidSelectAnnotationView(View* mapView, const AnnotationViewPtr& view) {}

  virtual bool respondsToMapViewDidDeselectAnnotationView() const { return false; }
  // Also sent when another view takes over the selection, when the map is tapped, or when a
  // selected annotation is removed.
  virtual void mapViewDidDeselectAnnotationView(View* mapView, const AnnotationViewPtr& view) {}

  // mapView:annotationView:didChangeDragState:fromOldState:
  virtual bool respondsToMapViewAnnotationViewDidChangeDragState() const { return false; }
  // The annotation's coordinate has been updated by now if it can be set. Both states are drag
  // state values cast to unsigned.
  virtual void mapView(View* mapView, const AnnotationViewPtr& view, unsigned newState, unsigned oldState) {}

  virtual bool respondsToMapViewAnnotationViewForBubble() const { return false; }
  virtual void mapViewAnnotationViewForBubble(View* mapView, const AnnotationViewPtr& view) {}

  virtual bool respondsToMapViewViewForOverlay() const { return false; }
  virtual OverlayViewPtr mapViewViewForOverlay(View* mapView, const std::shared_ptr<ZMKOverlay>& overlay) {
    return nullptr;
  }

  virtual bool respondsToMapViewDidAddOverlayViews() const { return false; }
  virtual void mapViewDidAddOverlayViews(View* mapView, const std::vector<OverlayViewPtr>& views) {}

  virtual bool respondsToMapViewOnClickedZMKOverlayView() const { return false; }
  virtual void mapViewOnClickedZMKOverlayView(View* mapView, const OverlayViewPtr& view) {}

  virtual bool respondsToMapViewOnClickedMapPoi() const { return false; }
  virtual void mapViewOnClickedMapPoi(View* mapView, const std::shared_ptr<ZMKMapPoi>& poi) {}

  virtual bool respondsToMapViewOnClickedMapBlank() const { return false; }
  virtual void mapViewOnClickedMapBlank(View* mapView, CLLocationCoordinate2D coordinate) {}

  virtual bool respondsToMapviewOnDoubleClick() const { return false; }
  virtual void mapviewOnDoubleClick(View* mapView, CLLocationCoordinate2D coordinate) {}

  virtual bool respondsToMapviewOnLongClick() const { return false; }
  virtual void mapviewOnLongClick(View* mapView, CLLocationCoordinate2D coordinate) {}

  // mapview:onForceTouch:force:maximumPossibleForce:
  virtual bool respondsToMapviewOnForceTouch() const { return false; }
  // Shares its name with the indoor map call below and differs only in parameters. Overriding one
  // hides the other in the derived class by name, though calls through this base still reach both.
  // Both force values are above zero.
  virtual void mapview(View* mapView, CLLocationCoordinate2D coordinate, double force, double maximumPossibleForce) {}

  virtual bool respondsToMapStatusDidChanged() const { return false; }
  virtual void mapStatusDidChanged(View* mapView) {}

  // mapview:baseIndoorMapWithIn:baseIndoorMapInfo:
  virtual bool respondsToMapviewBaseIndoorMapWithIn() const { return false; }
  // On entering, info is not null; on leaving it may be.
  virtual void mapview(View* mapView, bool in, const std::shared_ptr<ZMKBaseIndoorMapInfo>& info) {}
};
#pragma GCC diagnostic pop

}  // namespace _zenmo_framework
