// The map view's heat-map input: checks a caller's heat map, drops the
// points that cannot be shown, converts the rest to map units and hands
// them to the heat-map bridge's tile service.
#include <algorithm>
#include <cmath>

#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {

// The box the heat map accepts points in, edges inside.
constexpr double kMinLatitude = 0.37532, kMaxLatitude = 54.562495;
constexpr double kMinLongitude = 72.508319, kMaxLongitude = 135.942198;

bool RejectHeatMap(const char* message) {
  plat::foundation::Log(message);
  return false;
}

}  // namespace

void ZMKMapView::initHeatMapOverlay() {
  if (!_heatMapOverlay && m_mapView) _heatMapOverlay = ZMHeatMapOverlay::initWithMapView(m_mapView);
}

void ZMKMapView::uninitHeatMapOverlay() {
  if (_heatMapOverlay) _heatMapOverlay->uninit();
  _heatMapOverlay.reset();
}

void ZMKMapView::updateHeatMapLayer() {
  if (_heatMapOverlay) _heatMapOverlay->updateHeatMapLayer();
}

void ZMKMapView::onHeatMapNeedClean(MapView* sender) {
  if (OwnSurface(sender) && _heatMapOverlay) _heatMapOverlay->heatMapNeedClean();
}

void ZMKMapView::addHeatMap(const std::shared_ptr<ZMKHeatMap>& heatMap) {
  const bool replacing = _heatMapOverlay && _heatMapOverlay->heatMapService()->record() != nullptr;
  if (!checkInputValid(heatMap) || !_heatMapOverlay) return;
  // The tiles of the heat map shown so far go, as removeHeatMap takes them;
  // left in the engine they would never be asked for again.
  if (replacing) _heatMapOverlay->clearHeatMapLayer();
  _heatMapOverlay->heatMapService()->initHeatMapData();
}

void ZMKMapView::removeHeatMap() {
  if (_heatMapOverlay) _heatMapOverlay->removeHeatMapLayer();
}

bool ZMKMapView::checkInputValid(const std::shared_ptr<ZMKHeatMap>& heatMap) {
  if (!heatMap || heatMap->mRadius < 10 || heatMap->mRadius > 50) return RejectHeatMap("mRadius should be in[10,50]");
  if (!heatMap->mGradient) return RejectHeatMap("mGradient should not be nil");
  // Written so that NaN fails.
  if (!(heatMap->mOpacity >= 0 && heatMap->mOpacity <= 1)) return RejectHeatMap("mOpacity should be in[0,1]");
  if (!heatMap->mData || heatMap->mData->empty()) return RejectHeatMap("mData should not be nil");

  ZMKHeatMapNodeArray& data = *heatMap->mData;
  data.erase(std::remove_if(data.begin(), data.end(),
                            [](const ZMKHeatMapNodePtr& n) {
                              if (!n) return true;
                              if (!(std::isfinite(n->intensity) && n->intensity >= 1)) {
                                plat::foundation::Log("intensity should >= 1");
                                return true;
                              }
                              const double lat = n->pt.latitude, lon = n->pt.longitude;
                              return !(lat >= kMinLatitude && lat <= kMaxLatitude && lon >= kMinLongitude &&
                                       lon <= kMaxLongitude);
                            }),
             data.end());

  auto converted = std::make_shared<ZMKHeatMap>();
  converted->mRadius = heatMap->mRadius;
  converted->mGradient = heatMap->mGradient;
  converted->mOpacity = heatMap->mOpacity;
  converted->mData = std::make_shared<ZMKHeatMapNodeArray>();
  converted->mData->reserve(data.size());
  for (const ZMKHeatMapNodePtr& n : data) {
    const auto mc = _zenmo_vi::CoordLLToMC(n->pt.longitude, n->pt.latitude);
    auto node = std::make_shared<ZMKHeatMapNode>();
    node->intensity = n->intensity;
    node->pt.latitude = mc.y;
    node->pt.longitude = mc.x;
    converted->mData->push_back(node);
  }
  if (_heatMapOverlay) _heatMapOverlay->heatMapService()->setHeatMapDataInfo(converted);
  return true;
}

}  // namespace _zenmo_framework
