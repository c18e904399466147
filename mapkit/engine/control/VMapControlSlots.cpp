// The map control's own small operations, and the slots whose behaviour
// comes with the offline city lists, city queries and statistics: until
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

// Offline cities, city queries and statistics.
bool CVMapControl::GetOfflineHotCities(CVBundle&) { return false; }
bool CVMapControl::GetOfflineCityList(const CVString*, CVBundle&) { return false; }
bool CVMapControl::QueryCity(CVBundle&) { return false; }
bool CVMapControl::GetCityInfo(CVBundle&) { return false; }
void CVMapControl::SendStatistics() {}

}  // namespace _zenmo_framework
