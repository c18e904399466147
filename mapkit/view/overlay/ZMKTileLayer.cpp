/*
 * Keeps the zoom range and visible rectangle of a tile layer and hands changes to its map view.
 * Accepted setter values are stored first, then pushed through setTileShowPara. URL layers also
 * check their template and can have their cached tiles cleared.
 */
#include "mapkit/view/overlay/ZMKTileLayer.h"

#include "mapkit/view/MapView.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

ZMKTileLayer::ZMKTileLayer() : visibleMapRect_(ZMKMapRectWorld()) {}

void ZMKTileLayer::setMaxZoom(int64_t z) {
  if (z < kMinZoom || z > kMaxZoom) {
    plat::foundation::Log("maxZoom必须在[" + std::to_string(kMinZoom) + "," + std::to_string(kMaxZoom) + "]内!");
    return;
  }
  // Equal limits are allowed. To move a range of 5 to 10 up to 12 to 15, raise the maximum first,
  // since a minimum of 12 is refused while the maximum is 10.
  if (z < minZoom_) {
    plat::foundation::Log("maxZoom 不能小于 minZoom!");
    return;
  }
  maxZoom_ = z;
  setTileShowPara();
}

void ZMKTileLayer::setMinZoom(int64_t z) {
  if (z < kMinZoom || z > kMaxZoom) return;
  if (z > maxZoom_) {
    plat::foundation::Log("minZoom 不能大于 maxZoom!");
    return;
  }
  minZoom_ = z;
  setTileShowPara();
}

void ZMKTileLayer::setVisibleMapRect(const ZMKMapRect& rect) {
  visibleMapRect_ = rect;
  setTileShowPara();
}

void ZMKTileLayer::setTileShowPara() {
  // Without a map view the values just stay stored. With one, the layer must be owned by a
  // shared_ptr for shared_from_this to work.
  if (std::shared_ptr<MapView> m = mapView()) m->updateTileLayerPara(shared_from_this());
}

ZMKURLTileLayer::ZMKURLTileLayer(const std::optional<std::string>& urlTemplate) {
  // A refused template is only logged; construction still succeeds.
  if (checkURLTemplateValid(urlTemplate)) URLTemplate_ = urlTemplate;
}

bool ZMKURLTileLayer::checkURLTemplateValid(const std::optional<std::string>& t) {
  if (!t || t->empty()) {
    plat::foundation::Log("URLTemplate不能为空");
    return false;
  }
  if (t->find("{x}") == std::string::npos || t->find("{y}") == std::string::npos ||
      t->find("{z}") == std::string::npos) {
    plat::foundation::Log("URLTemplate必须是一个包含\"{x}\",\"{y}\",\"{z}\"的字符串");
    return false;
  }
  return true;
}

bool ZMKURLTileLayer::cleanTileDataCache() {
  std::shared_ptr<MapView> m = mapView();
  // False also when no map view is attached.
  return m && m->cleanTileDataCache(shared_from_this());
}

std::shared_ptr<plat::ui::Image> ZMKSyncTileLayer::tileForX(int64_t, int64_t, int64_t) { return nullptr; }

}  // namespace _zenmo_framework
