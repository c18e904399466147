// The map control's own small operations.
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

}  // namespace _zenmo_framework
