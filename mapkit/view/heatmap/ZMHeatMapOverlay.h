// The bridge between a map view's heat-map tile service and the engine: a
// "tile" layer on the surface's map control whose callback answers with
// the tiles the service has ready. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/view/MapView.h"
#include "mapkit/view/heatmap/ZMHeatMapService.h"

namespace _zenmo_vi {
class CVBundle;
}

namespace _zenmo_framework {

class CBaseLayer;

class ZMHeatMapOverlay : public BaseOverlay {
 public:
  // Creates the service and the engine layer and lists the overlay.
  static std::shared_ptr<ZMHeatMapOverlay> initWithMapView(const std::shared_ptr<MapView>& mapView);
  explicit ZMHeatMapOverlay(const std::shared_ptr<MapView>& mapView);
  ~ZMHeatMapOverlay() override;

  void initHeatMapLayer();
  // The shown flag, then the engine layer shown or hidden and reloaded.
  void show(bool show);
  void updateHeatMapLayer();
  void removeHeatMapLayer();
  // Hides the layer and clears the engine's tiles, keeping the service's
  // data: the engine asks only for tiles it has no texture of, so a heat map
  // that replaces another starts from here.
  void clearHeatMapLayer();
  void heatMapNeedClean();
  // Unlists the overlay; the engine layer stays with the map control.
  void uninit();

  static void addObserverlayer(const std::shared_ptr<ZMHeatMapOverlay>& overlay);
  static void removeObserverLayer(const ZMHeatMapOverlay* overlay);
  static void removeObserverLayers();
  // The live listed overlays, in listing order.
  static std::vector<std::shared_ptr<ZMHeatMapOverlay>> ObserverLayers();

  // One overlay's answer to the engine's request for a tile.
  bool getheatMapDataCallBackInter(_zenmo_vi::CVBundle* request, unsigned long layerId);
  // The layer callback handed to the engine: 1 when a listed overlay of the
  // layer answered.
  static int LayerDataCallback(_zenmo_vi::CVBundle* request, void* context, int* status);

  const ZMHeatMapServicePtr& heatMapService() const { return heatMapService_; }
  unsigned long uHeatMaplayerID() const { return uHeatMaplayerID_; }

 private:
  IVMapbaseInterface* Control() const;
  CBaseLayer* Layer() const { return reinterpret_cast<CBaseLayer*>(static_cast<uintptr_t>(uHeatMaplayerID_)); }

  unsigned long uHeatMaplayerID_ = 0;
  ZMHeatMapServicePtr heatMapService_;
};
using ZMHeatMapOverlayPtr = std::shared_ptr<ZMHeatMapOverlay>;

}  // namespace _zenmo_framework
