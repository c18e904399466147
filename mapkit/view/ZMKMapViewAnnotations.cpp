// The map view's annotations: the list, one view per annotation key floating
// over the surface in the touch layer, the reuse table, selection and the
// callout bubble, drags turned into coordinates, and framing.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/ZMKActionPaopaoView.h"
#include "mapkit/view/ZMKAnnotationView.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/ui/animation.h"

namespace _zenmo_framework {

using plat::ui::Rect;

namespace {

constexpr double kDegreesToRadiansPi = 3.14159265358979323846;

// Views a drag holds where it put them (starting, dragging, canceling).
bool HeldByDrag(const ZMKAnnotationView& v) {
  const ZMKAnnotationViewDragState s = v.dragState();
  return s == ZMKAnnotationViewDragStateStarting || s == ZMKAnnotationViewDragStateDragging ||
         s == ZMKAnnotationViewDragStateCanceling;
}

}  // namespace

// A null annotation is dropped by addAnnotationInternal, yet the paint notice still goes out.
void ZMKMapView::addAnnotation(const AnnotationPtr& annotation) {
  addAnnotationInternal(annotation);
  updateMap();
}

void ZMKMapView::addAnnotations(const std::vector<AnnotationPtr>& annotations) {
  // The draw flag is raised once and the paint notice posted once for the whole batch. Placing,
  // and the delegate's did-add call, still happen per annotation.
  if (m_mapView) m_mapView->setDrawFlag(true);
  for (const AnnotationPtr& a : annotations) addAnnotationInternal(a);
  updateMap();
}

void ZMKMapView::removeAnnotation(const AnnotationPtr& annotation) {
  if (!annotation) return;
  // Entries are matched by pointer, so an annotation added twice loses both entries here. The list
  // is shortened before the view goes: a delegate called during the removal no longer finds the
  // annotation in it, and a frame pass does not make its view again.
  std::erase(_annotations, annotation);
  removeAnnotationView(annotation);
}

void ZMKMapView::removeAnnotations(const std::vector<AnnotationPtr>& annotations) {
  // A copy: the list given may be this view's own.
  const std::vector<AnnotationPtr> list = annotations;
  for (const AnnotationPtr& a : list) removeAnnotation(a);
}

// Looks up by hash key and makes nothing, so an annotation that has no view yet gives null.
ZMKMapView::AnnotationViewPtr ZMKMapView::viewForAnnotation(const AnnotationPtr& annotation) const {
  if (!annotation) return nullptr;
  auto it = _annotationViews.find(annotation->hashKey());
  return it == _annotationViews.end() ? nullptr : it->second;
}

ZMKMapView::AnnotationViewPtr ZMKMapView::dequeueReusableAnnotationViewWithIdentifier(
    const std::optional<std::string>& identifier) {
  if (!identifier) return nullptr;
  auto it = _reuseAnnotationViews.find(*identifier);
  if (it == _reuseAnnotationViews.end()) return nullptr;
  // The pointer is copied before the erase, which destroys the table's own. Taking the entry out
  // also keeps one view from being handed to two annotations.
  AnnotationViewPtr v = it->second;
  _reuseAnnotationViews.erase(it);
  v->prepareForReuse();
  return v;
}

// The animation flag is ignored. A view already selected is left alone, so the delegate does not
// hear of the same selection twice.
void ZMKMapView::selectAnnotation(const AnnotationPtr& annotation, bool) {
  AnnotationViewPtr v = viewForAnnotation(annotation);
  if (v && !v->isSelected()) selectAnnotationView(v, true, true);
}

void ZMKMapView::deselectAnnotation(const AnnotationPtr& annotation, bool) {
  AnnotationViewPtr v = viewForAnnotation(annotation);
  if (v && v->isSelected()) deselectAnnotationView(v);
}

void ZMKMapView::showAnnotations(const std::vector<AnnotationPtr>& annotations, bool animated) {
  if (annotations.empty()) return;
  if (annotations.size() == 1) {
    if (annotations[0]) setCenterCoordinate(annotations[0]->coordinate(), animated);
    return;
  }
  // The visible rect is only a starting value: the first non-null annotation replaces it and the
  // later ones widen it. If every entry is null, the region asked for is the one already shown.
  ZMKMapRect r = visibleMapRect();
  if (std::isfinite(r.origin.x) && std::isfinite(r.origin.y)) {
    bool first = true;
    for (const AnnotationPtr& a : annotations) {
      if (!a) continue;
      const ZMKMapPoint p = ZMKMapPointFromCoordinate(a->coordinate());
      if (first) {
        r = ZMKMapRect{p, ZMKMapSize{0, 0}};
        first = false;
      } else {
        r = ZMKMapRectUnion(r, p);
      }
    }
  }
  // Annotations sharing an x or a y give a rect with no width or height. Two points at x 500 span
  // 0 and are widened to 1, so the region set has an area on both axes.
  if (r.size.width == 0) r.size.width = 1;
  if (r.size.height == 0) r.size.height = 1;
  setVisibleMapRect(r, animated);
}

// Edges count as inside, so an annotation exactly on a corner is returned. The result keeps the
// order of the list.
std::vector<ZMKMapView::AnnotationPtr> ZMKMapView::annotationsInCoordinateBounds(const ZMKCoordinateBounds& b) const {
  std::vector<AnnotationPtr> out;
  for (const AnnotationPtr& a : _annotations) {
    const CLLocationCoordinate2D c = a->coordinate();
    if (b.southWest.latitude <= c.latitude && c.latitude <= b.northEast.latitude &&
        b.southWest.longitude <= c.longitude && c.longitude <= b.northEast.longitude) {
      out.push_back(a);
    }
  }
  return out;
}

// Asks the delegate for a view first and falls back to a red pin. Either way the view is stored
// under the key and goes into the touch layer at the annotation's list index; the caller still has
// to frame it.
ZMKMapView::AnnotationViewPtr ZMKMapView::MakeAnnotationView(const AnnotationPtr& annotation, const std::string& key,
                                                             size_t index, std::vector<AnnotationViewPtr>* added) {
  AnnotationViewPtr v;
  auto d = delegate();
  if (d && d->respondsToMapViewViewForAnnotation()) v = d->mapViewViewForAnnotation(this, annotation);
  if (!v) {
    v = ZMKAnnotationView::initWithAnnotation(nullptr, key);
    if (std::optional<std::string> path = ZMKBundleImage("pin_red")) {
      v->setImage(plat::ui::Image::WithContentsOfFile(*path));
    }
    // Lifts the pin by half its height so that its bottom edge, not its middle, marks the
    // coordinate. A pin 40 high gets an offset of -20, and its top then lands 40 above the point.
    v->setCenterOffset(Point{0, -0.5 * v->frame().height()});
  }
  // Set for the delegate's views too: one taken from the reuse table had its annotation cleared on
  // removal.
  v->setAnnotation(annotation);
  _annotationViews[key] = v;
  if (added) added->push_back(v);
  if (_tapDectectView) _tapDectectView->InsertSubview(v, static_cast<long>(index));
  return v;
}

void ZMKMapView::addAnnotationInternal(const AnnotationPtr& annotation) {
  if (!annotation) return;
  // Duplicates are not filtered. The same annotation added twice has two list entries but one
  // view, since both share a key.
  _annotations.push_back(annotation);
  const std::string key = annotation->hashKey();
  auto found = _annotationViews.find(key);
  AnnotationViewPtr v = found == _annotationViews.end() ? nullptr : found->second;
  auto d = delegate();
  const bool wantsAdded = d && d->respondsToMapViewDidAddAnnotationViews();
  Point at{};
  // Only the point is wanted here; annotations off the screen get their views as well.
  isAnnotationViewInScreen(annotation, &at);
  std::vector<AnnotationViewPtr> added;
  if (!v) v = MakeAnnotationView(annotation, key, _annotations.size() - 1, wantsAdded ? &added : nullptr);
  // A view under a drag stays where the finger put it; framing it from the annotation would pull
  // it back to the old coordinate.
  if (!HeldByDrag(*v)) setAnnotationViewFrame(v, at);
  if (!added.empty()) {
    // Asked again: the view may have answered another delegate meanwhile.
    if (auto dd = delegate(); dd && dd->respondsToMapViewDidAddAnnotationViews()) dd->mapViewDidAddAnnotationViews(this, added);
  }
  auto* pin = dynamic_cast<ZMKPinAnnotationView*>(v.get());
  if (pin && pin->animatesDrop()) {
    Rect f = v->frame();
    const int y = static_cast<int>(f.y());
    // The drop runs only for pins landing inside the view, from its top edge down to y. A pin
    // above the top or below the bottom is simply left in place.
    if (y >= 1 && y < frame().height()) {
      v->SetFrame(Rect{f.x(), 0, f.width(), f.height()});
      plat::ui::BeginAnimations("PinDrop");
      // One second per 200 points, held between 0.5 and 1. A fall of 150 takes 0.75 s, one of 40
      // would take 0.2 and gets 0.5, and one of 500 would take 2.5 and gets 1.
      plat::ui::SetAnimationDuration(std::clamp(static_cast<float>(y) / 200.0f, 0.5f, 1.0f));
      v->SetFrame(Rect{f.x(), static_cast<double>(y), f.width(), f.height()});
      plat::ui::CommitAnimations();
    }
  }
}

// Run by every frame pass to put the views back over their coordinates after the map has moved. It
// also makes a view for any listed annotation that lacks one.
void ZMKMapView::checkAnnotationViews() {
  // The user location's views come first.
  if (_showsUserLocation && _userLocation) updateLocationPosition(false);
  auto d = delegate();
  const bool wantsAdded = d && d->respondsToMapViewDidAddAnnotationViews();
  if (_annotations.empty()) return;
  std::vector<AnnotationViewPtr> added;
  AnnotationViewPtr selected;
  // By index: a delegate asked for a view may change the list.
  for (size_t i = 0; i < _annotations.size(); ++i) {
    // Held by copy, because a delegate that changes the list could otherwise destroy the element
    // in use.
    const AnnotationPtr a = _annotations[i];
    const std::string key = a->hashKey();
    auto found = _annotationViews.find(key);
    AnnotationViewPtr v = found == _annotationViews.end() ? nullptr : found->second;
    Point at{};
    isAnnotationViewInScreen(a, &at);
    if (!v) v = MakeAnnotationView(a, key, i, wantsAdded ? &added : nullptr);
    if (!HeldByDrag(*v)) setAnnotationViewFrame(v, at);
    if (v->isSelected()) {
      v->SetHidden(false);
      selected = v;
      if (_isSelectedAnnotationViewFront && _tapDectectView) _tapDectectView->BringSubviewToFront(v.get());
    }
    if (const auto& bubble = v->paopaoView()) {
      // Raised after its own view, so the bubble lies above it.
      if (_tapDectectView) _tapDectectView->BringSubviewToFront(bubble.get());
      isPaoPaoViewShow = true;
    }
  }
  // Selecting again once the views are framed moves the bubble to its view's new place. Both flags
  // are false, so nothing is deselected and the delegate is not told on each frame.
  if (selected) selectAnnotationView(selected, false, false);
  if (!added.empty()) {
    if (auto dd = delegate(); dd && dd->respondsToMapViewDidAddAnnotationViews()) dd->mapViewDidAddAnnotationViews(this, added);
  }
}

void ZMKMapView::updateMap() {
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationMainMapPaint, this);
}

// The point is written whatever the answer, also for a place off the screen. The callers in this
// file use that point and ignore the result.
bool ZMKMapView::isAnnotationViewInScreen(const AnnotationPtr& annotation, Point* center) {
  const Point p = convertCoordinate(annotation->coordinate(), m_mapView.get());
  if (center) *center = p;
  return m_mapView && m_mapView->PointInside(p, nullptr);
}

void ZMKMapView::setAnnotationViewFrame(const AnnotationViewPtr& view, Point c) {
  if (!view) return;
  const Point o = view->centerOffset();
  if (view->enabled3D()) {
    double rotation = 0, overlook = 0;
    if (IVMapbaseInterface* control = Control()) {
      const CMapStatus s = control->GetMapStatus();
      rotation = s.fRotation;
      overlook = s.fOverlooking;
    }
    // The size is taken from the frame once and kept, so later passes work from the same width and
    // height instead of measuring a view that has since been turned.
    if (!view->annotationViewFrameSize()) {
      const Rect f = view->frame();
      view->setAnnotationViewFrameSize(
          ZMKAnnotationView::FrameSize{static_cast<int>(f.width()), static_cast<int>(f.height())});
    }
    const ZMKAnnotationView::FrameSize size = *view->annotationViewFrameSize();
    const double w = size.width, h = size.height;
    const double r = rotation * kDegreesToRadiansPi / 180, ov = overlook * kDegreesToRadiansPi / 180;
    // The old transform is cleared before the frame is set, and update3DView then applies the
    // current angles.
    view->layer().SetTransform(plat::ui::Transform3D::Identity());
    // The offset turns with the map and shrinks with the tilt. For an offset of (0, -20), rotation
    // 0 moves the view 20 up and rotation 90 moves it 20 left; an overlook of 60 halves either
    // shift to 10. With both angles at 0 this equals the flat case below.
    const double x = std::trunc(c.x - 0.5 * w + o.x * std::cos(r) * std::cos(ov) + o.y * std::sin(r) * std::cos(ov));
    const double y = std::trunc(c.y - 0.5 * h - o.x * std::sin(r) * std::cos(ov) + o.y * std::cos(r) * std::cos(ov));
    view->SetFrame(Rect{x, y, w, h});
    view->update3DView(static_cast<float>(rotation), static_cast<float>(overlook));
    return;
  }
  // A location view is centred on the point itself; its centre offset is not applied.
  if (dynamic_cast<LocationView*>(view.get())) {
    view->SetCenter(c);
    return;
  }
  view->layer().SetTransform(plat::ui::Transform3D::Identity());
  const Rect f = view->frame();
  // For a point at (100, 100), a 30 by 40 frame and an offset of (0, -20), the origin is (85, 60)
  // and the bottom edge sits at 100. Fractions are cut so the origin falls on whole points.
  view->SetFrame(Rect{std::trunc(c.x - 0.5 * f.width() + o.x), std::trunc(c.y - 0.5 * f.height() + o.y), f.width(),
                      f.height()});
}

// needClear deselects the current view first and needNotify tells the delegate. Fresh selections
// pass true for both; calls that only refresh the bubble pass false.
void ZMKMapView::selectAnnotationView(const AnnotationViewPtr& view, bool needClear, bool needNotify) {
  if (!view) return;
  // Must come before setSelected, or clearPaopao could find this very view and deselect it again.
  if (needClear) clearPaopao();
  view->setSelected(true);
  auto notify = [&] {
    if (!needNotify) return;
    auto d = delegate();
    if (d && d->respondsToMapViewDidSelectAnnotationView()) d->mapViewDidSelectAnnotationView(this, view);
  };
  if (!view->canShowCallout()) {
    notify();
    return;
  }
  const Rect f = view->frame();
  const Point co = view->calloutOffset();
  // The bubble points at the middle of the view's top edge, shifted by the callout offset. A
  // location view uses its centre less half the image height instead.
  Point anchor{f.x() + 0.5 * f.width() + co.x, f.y() + co.y};
  if (dynamic_cast<LocationView*>(view.get())) {
    const double h = view->image() ? view->image()->size().height : 0;
    anchor = Point{view->center().x, view->center().y - 0.5 * h};
  }
  const AnnotationPtr& a = view->annotation();
  // Shares ownership with the map view while pointing at its bubble-delegate base.
  auto asDelegate = std::shared_ptr<ZMKActionPaopaoViewDelegate>(self(), static_cast<ZMKActionPaopaoViewDelegate*>(this));
  auto show = [&](const std::shared_ptr<ZMKActionPaopaoView>& bubble, Point at) {
    bubble->setDelegate(asDelegate);
    bubble->showAtPoint(at);
    if (_tapDectectView) _tapDectectView->AddSubview(bubble);
    isPaoPaoViewShow = true;
  };
  std::shared_ptr<ZMKActionPaopaoView> bubble = view->paopaoView();
  if (!bubble) {
    std::optional<std::string> title = a ? a->title() : std::nullopt;
    if (!title) return;
    const std::optional<std::string> subtitle = a->subtitle();
    bubble = ZMKActionPaopaoView::initWithLeftView(view->leftCalloutAccessoryView(), view->rightCalloutAccessoryView());
    bubble->setText(*title, subtitle);
    view->setPaopaoView(bubble);
    show(bubble, anchor);
  } else if (bubble->getIsCustom()) {
    view->setPaopaoView(bubble);
    show(bubble, Point{view->center().x + co.x, f.y() + co.y});
  } else {
    std::optional<std::string> title = a ? a->title() : std::nullopt;
    if (!title) return;
    const std::optional<std::string> subtitle = a->subtitle();
    const PaopaoButton& b = *bubble->paopaoButton();
    // This branch runs on every frame while a view is selected, so the text is set only when the
    // title or subtitle really differs.
    const bool same = b.labelText() == title &&
                      ((!subtitle && !b.detailLabelText()) || b.detailLabelText() == subtitle);
    if (!same) bubble->setText(*title, subtitle);
    show(bubble, anchor);
  }
  notify();
}

void ZMKMapView::deselectAnnotationView(const AnnotationViewPtr& view) {
  if (!view) return;
  view->setSelected(false);
  // The bubble leaves the layer but stays attached to its view, so the next selection can show it
  // again.
  if (const auto& bubble = view->paopaoView()) {
    bubble->RemoveFromSuperview();
    isPaoPaoViewShow = false;
  }
  auto d = delegate();
  if (d && d->respondsToMapViewDidDeselectAnnotationView()) d->mapViewDidDeselectAnnotationView(this, view);
}

ZMKMapView::AnnotationViewPtr ZMKMapView::clearPaopao() {
  for (const auto& [key, v] : _annotationViews) {
    if (v->isSelected()) {
      // The view is held by copy and the search stops here: the delegate called while deselecting
      // may change the table, after which neither the reference nor the loop could be relied on.
      AnnotationViewPtr keep = v;
      deselectAnnotationView(keep);
      return keep;
    }
  }
  return nullptr;
}

void ZMKMapView::removeAnnotationView(const AnnotationPtr& annotation) {
  if (!annotation) return;
  const std::string key = annotation->hashKey();
  auto it = _annotationViews.find(key);
  if (it == _annotationViews.end()) return;
  AnnotationViewPtr v = it->second;
  // Deselected while the annotation is still attached, so the delegate can read it from the view.
  if (v->isSelected()) deselectAnnotationView(v);
  v->setAnnotation(nullptr);
  // The table holds one view per identifier, so a later removal with the same identifier replaces
  // the earlier one.
  if (v->reuseIdentifier()) _reuseAnnotationViews[*v->reuseIdentifier()] = v;
  v->RemoveFromSuperview();
  // Erased by key, because the delegate may have changed the table during the deselect and left
  // the iterator stale.
  _annotationViews.erase(key);
}

void ZMKMapView::updateAnnotationCoordinate(const AnnotationViewPtr& view) {
  if (!view) return;
  AnnotationPtr a = view->annotation();
  if (a && a->respondsToSetCoordinate()) {
    const Rect f = view->frame();
    const Point o = view->centerOffset();
    // Undoes the flat framing: origin (85, 60), size 30 by 40 and offset (0, -20) give back the
    // point (100, 100). The coordinate is stored before the delegate hears of the drag state, so
    // it reads the new one.
    a->setCoordinate(convertPoint(Point{f.x() - o.x + 0.5 * f.width(), f.y() - o.y + 0.5 * f.height()}, nullptr));
  }
  auto d = delegate();
  if (d && d->respondsToMapViewAnnotationViewDidChangeDragState()) {
    d->mapView(this, view, static_cast<unsigned>(view->dragState()), static_cast<unsigned>(view->oldDragState()));
  }
}

void ZMKMapView::onMoreButtonClicked() {
  AnnotationViewPtr selected;
  for (const auto& [key, v] : _annotationViews) {
    if (v->isSelected()) selected = v;
  }
  auto d = delegate();
  if (selected && d && d->respondsToMapViewAnnotationViewForBubble()) d->mapViewAnnotationViewForBubble(this, selected);
}

// Puts the view on the surface rather than in the touch layer, and does not list the annotation,
// so this call alone does not make frame passes move it.
void ZMKMapView::addAnnotationView(const AnnotationPtr& annotation, const AnnotationViewPtr& view) {
  if (!annotation || !view) return;
  _annotationViews[annotation->hashKey()] = view;
  if (m_mapView) m_mapView->AddSubview(view);
}

ZMKMapView::AnnotationViewPtr ZMKMapView::OwnAnnotationView(const nlohmann::json& userInfo) const {
  if (!_tapDectectView || !userInfo.is_object()) return nullptr;
  auto it = userInfo.find("view");
  // Negative numbers, strings and other types are refused before the conversion below.
  if (it == userInfo.end() || !it->is_number_unsigned()) return nullptr;
  const uintptr_t address = static_cast<uintptr_t>(it->get<uint64_t>());
  // Resolved only among this map's views: an address is never followed.
  for (const plat::ui::ViewPtr& s : _tapDectectView->subviews()) {
    if (reinterpret_cast<uintptr_t>(s.get()) == address) return std::dynamic_pointer_cast<ZMKAnnotationView>(s);
  }
  return nullptr;
}

void ZMKMapView::onNotificationUpdateAnnotationCenterOffset(const plat::foundation::Notification& note) {
  AnnotationViewPtr v = OwnAnnotationView(note.user_info);
  if (!v) return;
  Point at{};
  if (v->annotation()) {
    isAnnotationViewInScreen(v->annotation(), &at);
    setAnnotationViewFrame(v, at);
  }
  // The frame may just have moved, so an open bubble is anchored again, without telling the
  // delegate.
  if (v->paopaoView() && v->isSelected()) selectAnnotationView(v, false, false);
}

void ZMKMapView::onNotificationSelectAnnotationView(const plat::foundation::Notification& note) {
  AnnotationViewPtr v = OwnAnnotationView(note.user_info);
  if (!v) return;
  if (_isSelectedAnnotationViewFront && _tapDectectView) _tapDectectView->BringSubviewToFront(v.get());
  // Unlike selectAnnotation, this does not skip a view already selected: it is deselected and
  // selected again, and the delegate hears both.
  selectAnnotationView(v, true, true);
}

}  // namespace _zenmo_framework
