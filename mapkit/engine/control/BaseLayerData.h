// The base of the data a map layer builds on the data thread and draws on
// the drawing thread; the layer data swap moves it between the roles.
#pragma once

#include <atomic>

#include "mapkit/engine/control/VMapbaseInterface.h"

namespace _zenmo_vi {
class CBGLContext;
}

namespace _zenmo_framework {

class CBaseLayer;

// m_nState values.
constexpr int kLayerDataInFront = 0;
constexpr int kLayerDataOffFront = 1;
constexpr int kLayerDataNew = 2;

class CBaseLayerData {
 public:
  CBaseLayerData() = default;
  virtual ~CBaseLayerData() = default;
  CBaseLayerData(const CBaseLayerData&) = delete;
  CBaseLayerData& operator=(const CBaseLayerData&) = delete;

  // Called on the new data just before it comes to the front.
  virtual void TakeOver(CBaseLayerData* previousFront, const CMapStatus* status);
  // Called on the data leaving the front: the layer drops unused textures.
  virtual void OnLeaveFront();
  virtual void Clear() = 0;
  virtual void SetGLContext(_zenmo_vi::CBGLContext* context) { m_pGLContext = context; }

  // The swap writes it on the drawing thread; owner callbacks read it on
  // the data thread.
  int GetState() const { return m_nState.load(std::memory_order_acquire); }
  void SetState(int state) { m_nState.store(state, std::memory_order_release); }

  CBaseLayer* m_pLayer = nullptr;
  _zenmo_vi::CBGLContext* m_pGLContext = nullptr;
  std::atomic<int> m_nState{kLayerDataNew};
  int m_nLevel = 0;
};

}  // namespace _zenmo_framework
