// The gesture handler: turns the surface's touch messages into drags,
// flings, zooms, rotations, tilts and tap hit tests of the map control.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/GeoElement.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;

// One item under a tap: the engine's attribute record and what traffic
// events and street-scene items add.
struct tag_PaoPaoAttribute : Attribute {
  int32_t ieStartTime = 0;
  int32_t ieEndTime = 0;
  CVString strIeDetail;
  float fMoveDir = 0;
};

class CMapGesture {
 public:
  CMapGesture() = default;
  virtual ~CMapGesture() = default;
  CMapGesture(const CMapGesture&) = delete;
  CMapGesture& operator=(const CMapGesture&) = delete;

  // 1 when an up message with lParam 1 delivered a hit-test "dataset"
  // (possibly empty), else 0. Without a control nothing happens.
  int HandleMessage(unsigned type, int lParam, int wParam);

  int32_t m_bMouseDown = 0;
  CVPoint m_ptMove;
  CVPoint m_ptUp;
  CVPoint m_ptDown;
  uint64_t m_LastDownTime = 0;
  float m_level = -1;
  CVArray<tag_PaoPaoAttribute, tag_PaoPaoAttribute&> m_PaopaoAtt;
  IVMapbaseInterface* m_mapControl = nullptr;
  float m_minZoomLevel = 0;
  float m_maxZoomLevel = 0;

 private:
  int HitTest(const CVPoint& point);
};

// The pixel point of a packed point message: each coordinate unpacked, then
// scaled on its own, so a large x cannot spill into y.
CVPoint ZMUnpackGesturePoint(uint32_t wParam, int scale);

}  // namespace _zenmo_framework
