/*
 * Applies packed touch messages to the map control and reads the items under a tap. A down message
 * records the start point, moves drag from the last point, and zoom steps are measured from a
 * level held in m_level until the next down or up. An up message with lParam 1 queries the control
 * and refills m_PaopaoAtt, whose record type ZMBuildClickEvent takes as input.
 */
#include "mapkit/view/MapGesture.h"

#include <cmath>
#include <string>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

namespace {

constexpr int kDragMs = 300;
constexpr int kFlingMs = 1000;
constexpr int kMaxFlingSpeed = 20000;
constexpr int kMaxRotateStep = 19;

CVString Key(const char* k) { return CVString(k); }

// The record of one "dataset" element; false when it is to be skipped.
bool ReadRecord(const CVBundle& item, tag_PaoPaoAttribute* r) {
  if (const CVString* s = item.GetString(Key("ud"))) r->strUid = *s;
  if (const CVString* s = item.GetString(Key("tx"))) r->strText = *s;
  r->nType = item.GetInt(Key("ty"));
  r->nOf = item.GetInt(Key("of"));
  r->nIn = item.GetInt(Key("in"));
  r->nDirection = item.GetInt(Key("dir"));
  if (const CVString* geo = item.GetString(Key("geo"))) {
    std::string utf8;
    // A geometry text that cannot be converted drops the whole record, whereas a missing one keeps
    // it with the default point.
    if (!ZMToUtf8(*geo, &utf8)) return false;
    _zenmo_vi::CComplexPt shape;
    // A text that gives no point leaves the point at (0, 0).
    shape.FromGeoString(utf8.c_str());
    if (shape.GetPartSize() > 0 && shape.GetPartPtSize(0) > 0) r->point = CVPoint(shape.GetPartPt(0, 0));
  }
  if (r->nType == 20) r->fMoveDir = static_cast<float>(item.GetDouble(Key("MoveDir")));
  if (r->nType == 22) {
    r->ieStartTime = item.GetInt(Key("iest"));
    r->ieEndTime = item.GetInt(Key("ieend"));
    if (const CVString* s = item.GetString(Key("iedetail"))) r->strIeDetail = *s;
  }
  return true;
}

}  // namespace

CVPoint ZMUnpackGesturePoint(uint32_t wParam, int scale) {
  // The value is unsigned, so the shift brings in zeros and a y of 32768 or more stays positive.
  // With scale 2, 0x00320064 gives (200, 100).
  const int32_t x = static_cast<int32_t>(wParam & 0xFFFFu);
  const int32_t y = static_cast<int32_t>(wParam >> 16);
  return CVPoint(x * scale, y * scale);
}

int CMapGesture::HandleMessage(unsigned type, int lParam, int wParam) {
  if (!m_mapControl) return 0;
  const bool pointMessage = type == MapGestureMove || type == MapGestureDown || type == MapGestureUp ||
                            type == MapGestureFling;
  CVPoint point;
  if (pointMessage) point = ZMUnpackGesturePoint(static_cast<uint32_t>(wParam), ZMScreenScale());
  switch (type) {
    case MapGestureDown:
      m_LastDownTime = _zenmo_vi::VGetTickCount();
      m_ptDown = m_ptMove = point;
      m_bMouseDown = 1;
      m_level = -1;
      return 0;
    case MapGestureMove:
      m_LastDownTime = 0;
      if (!m_bMouseDown) return 0;
      // Each move drags from the last point, so m_ptMove must advance afterwards or the same
      // distance would be applied again.
      m_mapControl->DragMap(m_ptMove, point, 0, kDragMs, 0);
      m_ptMove = point;
      return 0;
    case MapGestureFling: {
      const int speed = lParam > kMaxFlingSpeed ? kMaxFlingSpeed : lParam;
      m_mapControl->DragMap(m_ptDown, point, speed, kFlingMs, 0);
      m_ptMove = point;
      return 0;
    }
    case MapGestureOverlook: {
      CMapStatus status = m_mapControl->GetMapStatus();
      status.fOverlooking += static_cast<float>(wParam);
      m_mapControl->SetMapStatus(status, 0, kDragMs);
      return 0;
    }
    case MapGestureZoomRotate: {
      CMapStatus status = m_mapControl->GetMapStatus();
      if (lParam == kGestureZoom) {
        // wParam counts from this base in ten-thousandths of a level: base 12 and 5000 give 12.5,
        // and a later 7000 gives 12.7, not 13.2.
        if (m_level < 0) m_level = status.fLevel;
        float level = m_level + static_cast<float>(wParam) / 10000.0f;
        if (level > m_maxZoomLevel) {
          level = m_maxZoomLevel;
        } else if (level < m_minZoomLevel) {
          level = m_minZoomLevel;
        }
        status.fLevel = level;
        m_mapControl->SetMapStatus(status, 0, kDragMs);
      } else if (lParam == kGestureRotate) {
        // The remainder keeps its sign, and turns beyond 19 degrees in one step are dropped. A
        // rotation of 5 with d = 10 becomes -5, then 355.
        const int d = wParam % 360;
        if (d > kMaxRotateStep || d < -kMaxRotateStep) return 0;
        float rotation = status.fRotation - static_cast<float>(d);
        if (rotation < 0) rotation += 360;
        if (rotation >= 360) rotation -= 360;
        status.fRotation = rotation;
        m_mapControl->SetMapStatus(status, 0, kDragMs);
      }
      return 0;
    }
    case MapGestureUp:
      m_bMouseDown = 0;
      m_level = -1;
      if (lParam != 1) return 0;
      return HitTest(point);
    default:
      return 0;
  }
}

int CMapGesture::HitTest(const CVPoint& point) {
  const CMapStatus status = m_mapControl->GetMapStatus();
  // Units per pixel double with each level below 18. At level 16 and screen scale 2 the radius is
  // 15 * 2 * 4 = 120.
  const float unitsPerPixel = static_cast<float>(std::pow(2.0, 18.0 - status.fLevel));
  const int radius = static_cast<int>(static_cast<float>(15 * ZMScreenScale()) * unitsPerPixel);
  CVBundle result;
  if (!m_mapControl->HitTest(AllLayers(), &point, &result, radius)) return 0;
  const CVArray<CVBundle>* items = result.GetBundleArray(Key("dataset"));
  if (!items) return 0;
  // Cleared only once a dataset has arrived, so a tap that returns 0 leaves the earlier records in
  // place; read them only after a 1.
  m_PaopaoAtt.RemoveAll();
  for (int i = 0; i < items->GetSize(); ++i) {
    tag_PaoPaoAttribute record;
    if (ReadRecord((*items)[i], &record)) m_PaopaoAtt.Add(record);
  }
  return 1;
}

}  // namespace _zenmo_framework
