// The overlay list of the public map view: its operations, the per-frame
// pass that asks the delegate for views and draws or hands them on, and the
// tile layer calls on the GL map surface. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/overlay/ZMKOverlayView.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"

namespace _zenmo_framework {

// The key is the address in decimal. It identifies an overlay only while that object lives, so an
// entry should go before its overlay does: a new object at the same address would find the old
// view. A 64-bit address has at most 20 digits, which fit the buffer with the closing zero.
std::string ZMKMapView::OverlayKey(const ZMKOverlay* overlay) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(overlay)));
  return buf;
}

// List changes build no views themselves. They ask for a frame, and checkOverlayViews then brings
// views and engine layers in line with the list.
void ZMKMapView::overlayRedraw() {
  if (m_mapView) m_mapView->setDrawFlag(true);
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  manager->drawStart();
  manager->OnResume();
}

void ZMKMapView::addOverlay(const OverlayPtr& overlay) {
  if (!overlay) return;
  // A tile layer whose data does not pass its own check is not listed, and no frame is asked for.
  if (auto* tile = dynamic_cast<ZMKTileLayer*>(overlay.get()); tile && !tile->checkDataValid()) return;
  _overlays.push_back(overlay);
  overlayRedraw();
}

void ZMKMapView::addOverlays(const std::vector<OverlayPtr>& overlays) {
  for (const OverlayPtr& o : overlays) {
    if (o) _overlays.push_back(o);
  }
  overlayRedraw();
}

void ZMKMapView::insertOverlay(const OverlayPtr& overlay, uint64_t index) {
  if (!overlay) return;
  // An index past the end appends. With three overlays, index 3 inserts at the end and index 7
  // appends, with the same result.
  if (index > _overlays.size()) {
    _overlays.push_back(overlay);
  } else {
    _overlays.insert(_overlays.begin() + static_cast<std::ptrdiff_t>(index), overlay);
  }
  overlayRedraw();
}

// Above means later in the list: the frame pass renders GL views in list order, and
// hitTestPolylines searches from the back. A sibling that is not listed leaves the list as it was.
void ZMKMapView::insertOverlayAbove(const OverlayPtr& overlay, const OverlayPtr& sibling) {
  if (!overlay || !sibling) return;
  auto it = std::find(_overlays.begin(), _overlays.end(), sibling);
  if (it != _overlays.end()) _overlays.insert(it + 1, overlay);
  overlayRedraw();
}

void ZMKMapView::insertOverlayBelow(const OverlayPtr& overlay, const OverlayPtr& sibling) {
  if (!overlay || !sibling) return;
  auto it = std::find(_overlays.begin(), _overlays.end(), sibling);
  if (it != _overlays.end()) _overlays.insert(it, overlay);
  overlayRedraw();
}

void ZMKMapView::exchangeOverlayAtIndex(uint64_t index1, uint64_t index2) {
  if (index1 >= _overlays.size() || index2 >= _overlays.size()) return;
  std::swap(_overlays[index1], _overlays[index2]);
  overlayRedraw();
}

// Asks for no redraw, so that removeOverlays can take out many overlays and redraw once. An
// overlay listed several times loses all its entries.
void ZMKMapView::removeSingleOverlayForArray(const OverlayPtr& overlay) {
  if (!overlay) return;
  removeOverlayView(overlay);
  _overlays.erase(std::remove(_overlays.begin(), _overlays.end(), overlay), _overlays.end());
}

void ZMKMapView::removeOverlay(const OverlayPtr& overlay) {
  if (!overlay) return;
  removeSingleOverlayForArray(overlay);
  overlayRedraw();
}

void ZMKMapView::removeOverlays(const std::vector<OverlayPtr>& overlays) {
  for (const OverlayPtr& o : overlays) removeSingleOverlayForArray(o);
  overlayRedraw();
}

void ZMKMapView::onNotificationUpdateOverlays(const plat::foundation::Notification& note) {
  const nlohmann::json& info = note.user_info;
  if (!info.is_object()) return;
  // Addresses are only compared with this view's overlays and views, never
  // followed.
  auto address = [&info](const char* key) -> std::optional<uint64_t> {
    auto it = info.find(key);
    if (it == info.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  const ZMKOverlay* changed = nullptr;
  // A usable "overlay" address decides alone: when it matches nothing, "overlayview" is not tried.
  // The view address is compared with the GL base part of each view, so a sender has to give the
  // address of that part.
  if (const auto shape = address("overlay")) {
    for (const OverlayPtr& o : _overlays) {
      if (o && o->overlayAddress() == *shape) changed = o.get();
    }
  } else if (const auto view = address("overlayview")) {
    for (const auto& entry : _overlayViews) {
      const auto* gl = dynamic_cast<const ZMKOverlayGLBasicView*>(entry.second.get());
      if (gl != nullptr && reinterpret_cast<uintptr_t>(gl) == *view) changed = gl->overlay().get();
    }
  }
  if (changed == nullptr) return;
  // A view can still be held for an overlay that has left the list; such a change needs no
  // refresh.
  const bool own = std::any_of(_overlays.begin(), _overlays.end(),
                               [changed](const OverlayPtr& o) { return o.get() == changed; });
  if (own) mapForceRefresh();
}

// Null until the frame pass has obtained a view, and again after the overlay has gone out of
// sight.
ZMKMapView::OverlayViewPtr ZMKMapView::viewForOverlay(const OverlayPtr& overlay) const {
  if (!overlay) return nullptr;
  auto it = _overlayViews.find(OverlayKey(overlay.get()));
  return it == _overlayViews.end() ? nullptr : it->second;
}

void ZMKMapView::removeOverlayView(const OverlayPtr& overlay) {
  if (!overlay) return;
  auto it = _overlayViews.find(OverlayKey(overlay.get()));
  if (it == _overlayViews.end()) return;
  OverlayViewPtr view = it->second;
  if (view) view->RemoveFromSuperview();
  _overlayViews.erase(it);
  if (dynamic_cast<ZMKGroundOverlay*>(overlay.get())) {
    // The same low 32 bits that GroundID gives, which is how the ground layer finds the image.
    removeGround(static_cast<int32_t>(reinterpret_cast<uintptr_t>(overlay.get())));
  } else if (auto tile = std::dynamic_pointer_cast<ZMKTileLayer>(overlay)) {
    removeTileLayer(tile);
  }
}

void ZMKMapView::setOverlayViewFrame(const OverlayViewPtr& view, const ZMKMapRect& rect) {
  if (!view || !m_mapView) return;
  // The rectangle is first worked out in the view's own coordinates, then converted to the
  // surface's for the frame.
  const Rect own = view->rectForMapRect(rect);
  view->SetFrame(m_mapView->ConvertRectFromView(own, view.get()));
}

// False also stands for a missing surface; checkOverlayViews answers false by dropping the layer
// from the list.
bool ZMKMapView::addTileLayer(const std::shared_ptr<ZMKTileLayer>& layer) {
  return m_mapView && m_mapView->addTileLayer(layer);
}

bool ZMKMapView::removeTileLayer(const std::shared_ptr<ZMKTileLayer>& layer) {
  return m_mapView && m_mapView->removeTileLayer(layer);
}

namespace {

// The overlap of a and b; the null rectangle when it is empty.
ZMKMapRect Intersection(const ZMKMapRect& a, const ZMKMapRect& b) {
  // Rectangles that only touch give a side of 0, not the null rectangle: x ranges 0 to 10 and 10
  // to 20 give width 0, while 0 to 10 and 12 to 20 give -2 and so null.
  const double left = std::max(a.origin.x, b.origin.x);
  const double top = std::max(a.origin.y, b.origin.y);
  const double width = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - left;
  const double height = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - top;
  if (width < 0 || height < 0) return ZMKMapRectNull;
  return ZMKMapRect{{left, top}, {width, height}};
}

}  // namespace

void ZMKMapView::checkOverlayViews() {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  const bool reportsAdded = d && d->respondsToMapViewDidAddOverlayViews();
  const ZMKMapRect visible = visibleMapRect();
  std::vector<OverlayPtr> drop;
  std::vector<OverlayViewPtr> added;
  // A delegate may change the list from its callbacks: the pass walks the
  // list as it was at its start; changes count from the next frame.
  const std::vector<OverlayPtr> list = _overlays;
  for (size_t index = 0; index < list.size(); ++index) {
    const OverlayPtr& overlay = list[index];
    // An overlay with its own test decides for itself; otherwise its bounding rectangle does.
    const bool inSight = overlay->respondsToIntersectsMapRect()
                             ? overlay->intersectsMapRect(visible)
                             : ZMKMapRectsIntersect(overlay->boundingMapRect(), visible);
    const std::string key = OverlayKey(overlay.get());
    auto found = _overlayViews.find(key);
    OverlayViewPtr view = found == _overlayViews.end() ? nullptr : found->second;
    // A view out of sight is given up, and the delegate is asked for a new one when the overlay
    // returns.
    if (!inSight) {
      if (view) {
        view->RemoveFromSuperview();
        _overlayViews.erase(key);
      }
      continue;
    }
    auto* ground = dynamic_cast<ZMKGroundOverlay*>(overlay.get());
    auto tile = std::dynamic_pointer_cast<ZMKTileLayer>(overlay);
    if (!view) {
      // Without a view nothing is recorded, so the delegate is asked again on the next frame.
      if (!d || !d->respondsToMapViewViewForOverlay()) continue;
      view = d->mapViewViewForOverlay(this, overlay);
      if (!view) continue;
      added.push_back(view);
      view->setOverlayGeometryDelegate(self());
      _overlayViews[key] = view;
      if (ground) {
        addGround(view);
      } else if (tile) {
        if (!addTileLayer(tile)) {
          // The view was registered before the layer was tried, so a failure has to undo both
          // records. The overlay itself leaves the list after the loop.
          added.erase(std::remove(added.begin(), added.end(), view), added.end());
          _overlayViews.erase(key);
          drop.push_back(overlay);
        }
      } else if (!view->respondsToGlRender()) {
        // The list index is used as the subview position, so that stacking in the container
        // follows the list.
        if (_viewContainer) _viewContainer->InsertSubview(view, static_cast<long>(index));
      }
    }
    // Ground images and tile layers were handed to the engine when their view was made; they need
    // no drawing here.
    if (ground || tile) continue;
    if (view->respondsToGlRender()) {
      // No GL calls are made in the background; the view is kept and drawn again later.
      if (!ZMMapViewManager::sharedInstance()->isBackGround()) view->glRender();
      continue;
    }
    const ZMKMapRect rect = Intersection(overlay->boundingMapRect(), visible);
    setOverlayViewFrame(view, rect);
    const int level = static_cast<int>(zoomLevel());
    if (view->delegate()) view->delegate()->zoomLevel = level;
    // Scale is 1 at level 18 and halves with each level below: level 16 gives 0.25, level 19 gives
    // 2. The level was cut to a whole number first.
    const float scale = static_cast<float>(1.0 / std::pow(2.0, 18.0 - level));
    if (view->canDrawMapRect(rect, scale)) view->setNeedsDisplayInMapRect(rect);
  }
  for (const OverlayPtr& o : drop) {
    _overlays.erase(std::remove(_overlays.begin(), _overlays.end(), o), _overlays.end());
  }
  // Sent once for the whole pass, after failed tile layers have left both the list and the report.
  if (!added.empty() && reportsAdded) d->mapViewDidAddOverlayViews(this, added);
}

void ZMKMapView::hitTestPolylines(Point p) {
  std::shared_ptr<ZMKMapViewDelegate> d = delegate();
  if (!d || !d->respondsToMapViewOnClickedZMKOverlayView()) return;
  const ZMKMapPoint tapped = ZMKMapPointFromCoordinate(convertPoint(p, nullptr));
  // From the last overlay to the first, so the line drawn on top wins.
  for (auto it = _overlays.rbegin(); it != _overlays.rend(); ++it) {
    auto* line = dynamic_cast<ZMKPolyline*>(it->get());
    if (!line || line->pointCount() == 0) continue;
    const ZMKMapPoint q =
        ZMKNearestPointOnPolyline(line->points(), static_cast<unsigned>(line->pointCount()), tapped);
    const Point at = convertCoordinate(ZMKCoordinateFromMapPoint(q), nullptr);
    // The nearest point is found in map units, but the distance is measured on screen, so the
    // reach is the same at each zoom level. Offsets of 6 and 7 give about 9.2 and hit; 6 and 8
    // give 10 and miss.
    if (std::hypot(at.x - p.x, at.y - p.y) < 10) {
      d->mapViewOnClickedZMKOverlayView(this, viewForOverlay(*it));
      // Leaving at once also keeps the loop from using its iterator after the delegate may have
      // changed the list.
      return;
    }
  }
}

}  // namespace _zenmo_framework
