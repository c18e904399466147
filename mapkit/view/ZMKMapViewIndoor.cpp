// Indoor maps and ground images of the public map view: both pass straight
// through to engine layers (the indoor layers, and the ground layer through
// the GroundOverlay bridge). Main thread only.
#include <algorithm>
#include <cstdint>

#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/view/GroundOverlay.h"
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/overlay/ZMKOverlayView.h"
#include "mapkit/view/overlay/ZMKShapes.h"

namespace _zenmo_framework {

// Indoor maps.

void ZMKMapView::showBaseIndoorMap(bool show) {
  // Without a surface nothing is passed on; the stored switches are left for a later call.
  if (!m_mapView) return;
  m_mapView->showBaseIndoorMap(show);
  // The label switch goes along with every show, because setShowIndoorMapPoi only stores its value
  // while indoor maps are disabled.
  if (show) m_mapView->showBaseIndoorMapPoi(_showIndoorMapPoi);
}

// The flag is stored for every map type, but the layer, the refresh and the scene report run only
// for type 1. setMapType reads the flag when type 1 is chosen, so the store has to come before the
// type check.
void ZMKMapView::setBaseIndoorMapEnabled(bool enabled) {
  if (enabled == _baseIndoorMapEnabled) return;
  _baseIndoorMapEnabled = enabled;
  // Other map types apply it when the standard map comes back.
  if (_mapType != 1) return;
  showBaseIndoorMap(enabled);
  mapForceRefresh();
  indoorMapSceneChanged(enabled);
}

void ZMKMapView::setShowIndoorMapPoi(bool show) {
  if (show == _showIndoorMapPoi) return;
  _showIndoorMapPoi = show;
  if (_baseIndoorMapEnabled && m_mapView) m_mapView->showBaseIndoorMapPoi(show);
}

// Reports entering or leaving only when a building has focus. Such a record comes from the surface
// itself, so the sender passed on is not null here.
void ZMKMapView::indoorMapSceneChanged(bool in) {
  std::shared_ptr<ZMKBaseIndoorMapInfo> info = getFocusedBaseIndoorMapInfo();
  if (info) onBaseIndoorMapMode(m_mapView.get(), in, info);
}

std::shared_ptr<ZMKBaseIndoorMapInfo> ZMKMapView::getFocusedBaseIndoorMapInfo() {
  return m_mapView ? m_mapView->getFocusedBaseIndoorMapInfo() : nullptr;
}

// Returns 0 when the floor was switched, 1 for a missing or empty argument or when the surface
// declines, 2 when no building has focus and 3 when the focused building does not list the floor.
// The order matters: the floor list can be read only once a focused building is known.
int ZMKMapView::switchBaseIndoorMapFloor(const std::optional<std::string>& floor,
                                         const std::optional<std::string>& buildingId) {
  if (!floor || floor->empty() || !buildingId || buildingId->empty()) return 1;
  std::shared_ptr<ZMKBaseIndoorMapInfo> info = getFocusedBaseIndoorMapInfo();
  if (!info) return 2;
  const auto& floors = info->arrStrFloors;
  if (std::find(floors.begin(), floors.end(), *floor) == floors.end()) return 3;
  return m_mapView && m_mapView->switchBaseIndoorMapFloor(*floor, *buildingId) ? 0 : 1;
}

// Ground images.

namespace {

// The overlay's hash (the address of its overlay part, as the overlay
// list keys it) in 32 bits.
int32_t GroundID(const ZMKGroundOverlay& g) {
  // Only the low 32 bits remain: 0x7f12345678 becomes 0x12345678. removeOverlayView builds the id
  // for removeGround by the same cut, so both places must change together.
  return static_cast<int32_t>(static_cast<const ZMKOverlay&>(g).overlayAddress());
}

// The position fields shared by the three builders.
void Position(const ZMKGroundOverlay& g, GroundData* item) {
  // An image is placed either by a centre point with anchor and level, or by two corners. Only the
  // fields of the chosen way are written. The conversion takes longitude first, and the centre is
  // cut to whole map units.
  if (g.isCenterPt()) {
    const auto p = _zenmo_vi::CoordLLToMC(g.pt().longitude, g.pt().latitude);
    item->ptx = static_cast<int32_t>(p.x);
    item->pty = static_cast<int32_t>(p.y);
    item->anchor = CGPoint{g.anchor().x, g.anchor().y};
    item->level = g.zoomLevel();
  } else {
    const auto sw = _zenmo_vi::CoordLLToMC(g.bound().southWest.longitude, g.bound().southWest.latitude);
    const auto ne = _zenmo_vi::CoordLLToMC(g.bound().northEast.longitude, g.bound().northEast.latitude);
    item->leftbottomX = sw.x;
    item->leftbottomY = sw.y;
    item->rightTopX = ne.x;
    item->rightTopY = ne.y;
  }
  item->isCenter = g.isCenterPt();
}

std::shared_ptr<ZMKGroundOverlay> GroundOf(const ZMKMapView::OverlayViewPtr& view) {
  return view ? std::dynamic_pointer_cast<ZMKGroundOverlay>(view->overlay()) : nullptr;
}

}  // namespace

// The item is passed by pointer and read back after the call: its position and size are stored in
// the overlay, where reAddGround picks them up instead of starting afresh.
void ZMKMapView::addGround(const OverlayViewPtr& view) {
  std::shared_ptr<ZMKGroundOverlay> g = GroundOf(view);
  if (!g || !_groundOverlay) return;
  GroundData item;
  item.img = g->icon();
  item.alpha = g->alpha();
  Position(*g, &item);
  item.left = g->left;
  item.bottom = g->bottom;
  item.ID = GroundID(*g);
  _groundOverlay->addGroundData(&item, false);
  g->left = item.ptx;
  g->bottom = item.pty;
  g->width = item.width;
  g->height = item.height;
}

void ZMKMapView::reAddGround(const OverlayViewPtr& view) {
  std::shared_ptr<ZMKGroundOverlay> g = GroundOf(view);
  if (!g || !_groundOverlay) return;
  GroundData item;
  item.img = g->icon();
  item.alpha = g->alpha();
  // A centred image takes its map position from left and bottom, as addGround stored them, and
  // skips the conversion. An image with corners is converted again and reuses the stored width and
  // height.
  if (g->isCenterPt()) {
    item.ptx = g->left;
    item.pty = g->bottom;
    item.anchor = CGPoint{g->anchor().x, g->anchor().y};
    item.level = g->zoomLevel();
  } else {
    Position(*g, &item);
    item.width = g->width;
    item.height = g->height;
  }
  // Needed for the centred branch, which does not go through Position.
  item.isCenter = g->isCenterPt();
  item.left = g->left;
  item.bottom = g->bottom;
  item.ID = GroundID(*g);
  _groundOverlay->addGroundData(&item, true);
}

void ZMKMapView::updateGround(const plat::foundation::Notification& note) {
  // The key is tested first because indexing a constant JSON object with a missing key is not
  // allowed.
  if (!_groundOverlay || !note.user_info.is_object() || !note.user_info.contains("groundoverlay")) return;
  const nlohmann::json& v = note.user_info["groundoverlay"];
  if (!v.is_number_integer()) return;
  const uint64_t address = v.get<uint64_t>();
  // Only a ground overlay of this map's list is looked at.
  std::shared_ptr<ZMKGroundOverlay> g;
  for (const OverlayPtr& o : _overlays) {
    if (o->overlayAddress() == address) {
      g = std::dynamic_pointer_cast<ZMKGroundOverlay>(o);
      if (g) break;
    }
  }
  if (!g) return;
  GroundData item;
  item.img = g->icon();
  item.alpha = g->alpha();
  Position(*g, &item);
  // The id is made as in addGround, so the update names the data that was added for this overlay.
  item.ID = GroundID(*g);
  _groundOverlay->updateGroundData(&item);
}

void ZMKMapView::removeGround(int32_t id) {
  if (_groundOverlay) _groundOverlay->removeGroundData(id);
}

}  // namespace _zenmo_framework
