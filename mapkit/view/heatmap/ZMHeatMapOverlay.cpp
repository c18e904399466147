/*
 * Connects the heat-map tile maker to an engine layer. A tile request arrives at the static
 * callback, which finds the listed overlays by layer address and asks their service; a tile not
 * yet made is only queued, and a later request collects it. Overlays are listed weakly, so listing
 * does not keep them alive.
 */
#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"

#include <algorithm>

#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/util/VBundle.h"

namespace _zenmo_framework {

namespace {

// The live overlays; weak, so that an overlay never unlisted cannot be
// reached after it is gone.
std::vector<std::weak_ptr<ZMHeatMapOverlay>>& OverlayList() {
  static std::vector<std::weak_ptr<ZMHeatMapOverlay>> list;
  return list;
}

}  // namespace

std::shared_ptr<ZMHeatMapOverlay> ZMHeatMapOverlay::initWithMapView(const std::shared_ptr<MapView>& mapView) {
  auto overlay = std::make_shared<ZMHeatMapOverlay>(mapView);
  overlay->initHeatMapLayer();
  // Done after construction because the list needs a shared pointer to the overlay, which its
  // constructor cannot give.
  addObserverlayer(overlay);
  return overlay;
}

ZMHeatMapOverlay::ZMHeatMapOverlay(const std::shared_ptr<MapView>& mapView)
    : BaseOverlay(mapView), heatMapService_(ZMHeatMapService::init()) {}

// By now the overlay's own weak entry has expired, so it is removed by the failed lock and not by
// the address comparison.
ZMHeatMapOverlay::~ZMHeatMapOverlay() { removeObserverLayer(this); }

IVMapbaseInterface* ZMHeatMapOverlay::Control() const {
  return ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(mapView());
}

// The layer's address serves as its id, and 0 means no layer. The layer starts hidden until
// show(true).
void ZMHeatMapOverlay::initHeatMapLayer() {
  IVMapbaseInterface* control = Control();
  if (!control) return;
  CBaseLayer* layer = control->AddLayer(&ZMHeatMapOverlay::LayerDataCallback, 6, 500, CVString("tile"));
  uHeatMaplayerID_ = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(layer));
  if (uHeatMaplayerID_ != 0) control->ShowLayer(layer, 0);
}

void ZMHeatMapOverlay::show(bool show) {
  BaseOverlay::show(show);
  if (uHeatMaplayerID_ == 0) return;
  IVMapbaseInterface* control = Control();
  if (!control) return;
  control->ShowLayer(Layer(), show ? 1 : 0);
  control->UpdateLayer(Layer());
}

void ZMHeatMapOverlay::updateHeatMapLayer() {
  if (uHeatMaplayerID_ != 0) show(true);
}

// Also drops the service's data and record, so no request can be answered until new data is built.
void ZMHeatMapOverlay::removeHeatMapLayer() {
  clearHeatMapLayer();
  heatMapService_->clearHeatMapData();
}

void ZMHeatMapOverlay::clearHeatMapLayer() {
  IVMapbaseInterface* control = Control();
  if (control && uHeatMaplayerID_ != 0) control->ShowLayer(Layer(), 0);
  if (control) control->ClearHeatMapTiles();
}

// Engine tiles and the service's list of requested keys are cleared together: a key left listed
// would block its tile from being made again.
void ZMHeatMapOverlay::heatMapNeedClean() {
  if (IVMapbaseInterface* control = Control()) control->ClearHeatMapTiles();
  heatMapService_->heatMapNeedClean();
}

void ZMHeatMapOverlay::uninit() { removeObserverLayer(this); }

// Removing first prevents duplicates and moves a relisted overlay to the end.
void ZMHeatMapOverlay::addObserverlayer(const std::shared_ptr<ZMHeatMapOverlay>& overlay) {
  if (!overlay) return;
  removeObserverLayer(overlay.get());
  OverlayList().push_back(overlay);
}

void ZMHeatMapOverlay::removeObserverLayer(const ZMHeatMapOverlay* overlay) {
  auto& list = OverlayList();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [overlay](const std::weak_ptr<ZMHeatMapOverlay>& w) {
                              std::shared_ptr<ZMHeatMapOverlay> o = w.lock();
                              return !o || o.get() == overlay;
                            }),
             list.end());
}

void ZMHeatMapOverlay::removeObserverLayers() { OverlayList().clear(); }

std::vector<std::shared_ptr<ZMHeatMapOverlay>> ZMHeatMapOverlay::ObserverLayers() {
  std::vector<std::shared_ptr<ZMHeatMapOverlay>> out;
  for (const auto& w : OverlayList()) {
    if (auto o = w.lock()) out.push_back(o);
  }
  return out;
}

// An answered tile leaves the cache, but its key stays marked as requested, so the same tile is
// not made again until heatMapNeedClean. When toBundle fails, the tile stays cached for another
// try.
bool ZMHeatMapOverlay::getheatMapDataCallBackInter(_zenmo_vi::CVBundle* request, unsigned long) {
  if (!request) return false;
  const _zenmo_vi::CVBundle copy(*request);
  const int x = copy.GetInt(CVString("x"));
  const int y = copy.GetInt(CVString("y"));
  const int zoom = copy.GetInt(CVString("zoom"));
  if (!heatMapService_->isDataBuildSuccess()) return false;
  ZMTilePtr tile = heatMapService_->getTileWithX(x, y, zoom);
  if (!tile || !tile->toBundle(*request)) return false;
  heatMapService_->removeTileWithX(x, y, zoom);
  return true;
}

int ZMHeatMapOverlay::LayerDataCallback(_zenmo_vi::CVBundle* request, void* context, int*) {
  const auto layerId = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(context));
  if (layerId == 0) return 0;
  bool answered = false;
  // A copy: an answer may change the list.
  for (const std::shared_ptr<ZMHeatMapOverlay>& o : ObserverLayers()) {
    if (o->uHeatMaplayerID_ == layerId && o->getheatMapDataCallBackInter(request, layerId)) answered = true;
  }
  return answered ? 1 : 0;
}

}  // namespace _zenmo_framework
