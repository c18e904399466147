// The map control's own small operations, and the slots whose behaviour
// comes with the engine messages, the layer list and offline cities: until
// then they do nothing and answer 0.
#include "mapkit/engine/control/VMapControl.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

int CVMapControl::SetMapLimit(const tagMapLimit& limit) {
  CVMutexGuard g(m_limitLock);
  m_limit = limit;
  return 0;
}

tagMapLimit CVMapControl::GetMapLimit() {
  CVMutexGuard g(m_limitLock);
  return m_limit;
}

int CVMapControl::SetMapScene(int scene) {
  CVMutexGuard g(m_sceneLock);
  m_nMapScene = scene;
  return 0;
}

int CVMapControl::GetMapScene() {
  CVMutexGuard g(m_sceneLock);
  return m_nMapScene;
}

void CVMapControl::ReleaseLayerResources(CBaseLayer* layer) {
  CVMutexGuard g(m_layerListLock);
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
    CBaseLayer* l = m_layers.GetNext(pos);
    if (l == layer) {
      l->ReleaseUnused();
      return;
    }
  }
}

// Engine messages.
int CVMapControl::Update(void*, unsigned, int, long) { return 0; }

// Layer list and layer switches.
void CVMapControl::ResetLayerData() {}
void CVMapControl::ShowSatelliteMap(int, int) {}
void CVMapControl::ShowTrafficMap(int) {}
void CVMapControl::ShowHeatMap(int, int, const CVString*) {}
bool CVMapControl::IsHeatMapSupported(const CVBundle&) { return false; }
void CVMapControl::ShowIndoorMap(int) {}
int CVMapControl::SwitchIndoorFloor(const CVString&, const CVString&) { return 0; }
int CVMapControl::GetFocusedIndoorInfo(CVBundle*) { return 0; }
int CVMapControl::HasFocusIndoorBuilding() { return 0; }
int CVMapControl::IsPointInFocusIndoorBuilding(const CVPoint&) { return 0; }
void CVMapControl::ShowLayer(CBaseLayer*, int) {}
int CVMapControl::IsLayerShown(CBaseLayer*) { return 0; }
int CVMapControl::SetLayerPickable(CBaseLayer*, int) { return 0; }
int CVMapControl::UpdateLayer(CBaseLayer*) { return 0; }
int CVMapControl::UpdateBuiltInLayers() { return 0; }
CBaseLayer* CVMapControl::AddLayer(LayerDataCallback, int, int, const CVString&) { return nullptr; }
int CVMapControl::SwapLayerOrder(CBaseLayer*, CBaseLayer*) { return 0; }
int CVMapControl::RemoveLayer(CBaseLayer*) { return 0; }
int CVMapControl::ClearLayer(CBaseLayer*) { return 0; }
int CVMapControl::GetLayerIndex(CBaseLayer*) { return -1; }
CBaseLayer* CVMapControl::FindLayerByName(const CVString&) { return AllLayers(); }
int CVMapControl::GetLayerIndexByName(const CVString&) { return -1; }
int CVMapControl::SendLayerCommand(CBaseLayer*, int, int, int) { return 0; }
int CVMapControl::ShowHistoryTraffic(int, int) { return 0; }
int CVMapControl::SetStyleMode(int) { return 1; }
int CVMapControl::SetLayerStyle(CBaseLayer*, int) { return 0; }
int CVMapControl::AddGroundData(const CVBundle&) { return 0; }
int CVMapControl::UpdateGroundData(const CVBundle&) { return 0; }
int CVMapControl::RemoveGroundData(const CVBundle&) { return 0; }
int CVMapControl::InitTileLayer(const CVBundle&) { return 0; }
int CVMapControl::UpdateTileLayer(const CVBundle&) { return 0; }
int CVMapControl::ClearTileLayerCache(CBaseLayer*) { return 0; }
int CVMapControl::SetLayerUpdatePolicy(CBaseLayer*, int, int) { return 0; }
void CVMapControl::ShowBuildings(int) {}
int CVMapControl::GetBuildingsShown() { return 0; }
int CVMapControl::SetCustomStyleEnable(int) { return 0; }
int CVMapControl::ClearHeatMapTiles() { return 0; }

// Offline cities, city queries and statistics.
int CVMapControl::OfflineAdd(int) { return 0; }
bool CVMapControl::SetOfflineOption(int) { return false; }
int CVMapControl::OfflineStart(int, int, int) { return 0; }
int CVMapControl::OfflinePause(int, int, int) { return 0; }
int CVMapControl::OfflineUpdate(int, int) { return 0; }
int CVMapControl::OfflineRemove(int, int) { return 0; }
bool CVMapControl::GetOfflineDownloadList(CVBundle&) { return false; }
bool CVMapControl::GetOfflineCityInfo(int, CVBundle&) { return false; }
int CVMapControl::OfflineImport(int, int) { return 0; }
bool CVMapControl::GetOfflineHotCities(CVBundle&) { return false; }
bool CVMapControl::GetOfflineCityList(const CVString*, CVBundle&) { return false; }
int CVMapControl::StartOfflineTraffic(int) { return 0; }
int CVMapControl::ClearDataCache(int) { return 0; }
int CVMapControl::CloseDataTempStores() { return 0; }
int CVMapControl::ReopenDataTempStores() { return 0; }
int CVMapControl::GetDataCacheSize(int) { return 0; }
bool CVMapControl::QueryCity(CVBundle&) { return false; }
bool CVMapControl::GetCityInfo(CVBundle&) { return false; }
int CVMapControl::CommitDataCaches() { return 0; }
void CVMapControl::SendStatistics() {}

}  // namespace _zenmo_framework
