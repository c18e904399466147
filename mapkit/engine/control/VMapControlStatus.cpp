// Map status, limits and screen geometry: status changes and drags under
// the frame lock, zoom queries, conversions between screen and map points,
// taps and touches.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/control/VMapControl.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"
#include "platform/clock/wake_hooks.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;
using _zenmo_vi::POSITION;

namespace {

constexpr int kHitTestLockMs = 1000;

// A timed lock counts as a sleep on the clock while it waits, up to the
// deadline it marks (one taken afresh could lie past it after a move of
// the clock).
bool LockWithin(_zenmo_vi::CVMutex& lock, int ms) {
  const int64_t deadline = plat::Clock::MonotonicMs() + ms;
  plat::ClockSleep asleep(deadline);
  return lock.LockUntil(deadline) != 0;
}

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}

// How often v must be halved until it is at most limit.
int Halvings(int64_t v, int64_t limit) {
  int n = 0;
  while (v > limit) {
    v >>= 1;
    ++n;
  }
  return n;
}

float ClampLevel(const tagMapLimit& limit, float level, bool whole) {
  if (level < limit.fMinLevel) return whole ? static_cast<float>(static_cast<int>(limit.fMinLevel)) : limit.fMinLevel;
  if (level > limit.fMaxLevel) return whole ? static_cast<float>(static_cast<int>(limit.fMaxLevel)) : limit.fMaxLevel;
  return level;
}

}  // namespace

void CVMapControl::SetMapStatus(CMapStatus& status, int animate, int durationMs) {
  if (status.fOverlooking < 0 && status.iExtraB != 0) status.fOverlooking = 0;
  // Writers keep out of a frame in progress.
  CVMutexGuard frame(m_frameLock);
  if (status == m_mapStatus) return;
  const bool keepViewInside = status.fLevel <= m_mapStatus.fLevel;
  // The limit is only read: a limit set meanwhile by a switch stays.
  ClampMapStatus(GetMapLimit(), status, keepViewInside ? 1 : 0);
  CVString text;
  {
    CVMutexGuard g(status.mutexExtra);
    text = status.strExtra;
  }
  {
    CVMutexGuard g(m_statusLock);
    m_mapStatus.centerXoffset = status.centerXoffset;
    m_mapStatus.centerYoffset = status.centerYoffset;
    CVMutexGuard t(m_mapStatus.mutexExtra);
    m_mapStatus.strExtra = text;
  }
  if (animate) {
    m_animation.AnimateTo(m_mapStatus, status, durationMs);
  } else {
    // A status set without animation ends a running one, which would
    // otherwise write its own values over it at the next frame.
    m_animation.Stop();
    {
      CVMutexGuard g(m_statusLock);
      m_mapStatus = status;
    }
    OnResume();
    CVMsg::PostMessage(kMapMessageStatusChanged, 1, 0, static_cast<IVMapbaseInterface*>(this));
  }
  m_nStatusChanged.store(1);
}

CMapStatus CVMapControl::GetMapStatus() {
  CVMutexGuard g(m_statusLock);
  return m_mapStatus;
}

CMapStatus CVMapControl::GetDrawMapStatus() {
  CVMutexGuard g(m_statusLock);
  return m_drawStatus;
}

int CVMapControl::SetMapMode(int mode) {
  if (mode == m_nMapMode) return m_nMapMode;
  {
    CVMutexGuard u(m_updateLock);
    CVMutexGuard f(m_frameLock);
    m_animation.Stop();
  }
  RequestFrameLoop();
  return m_nMapMode;
}

int CVMapControl::IsAnimationRunning() { return m_animation.IsRunning(); }

void CVMapControl::StopAnimation() {
  CVMutexGuard f(m_frameLock);
  m_animation.Stop();
}

void CVMapControl::DragMap(const CVPoint& from, const CVPoint& to, int speed, int durationMs, int all) {
  if (AnotherControlAnimates()) return;
  for (CVMapControl* c : DragTargets(all)) c->DragOne(from, to, speed, durationMs);
}

void CVMapControl::DragOne(const CVPoint& from, const CVPoint& to, int speed, int durationMs) {
  {
    CVMutexGuard f(m_frameLock);
    m_animation.Stop();
    double fx = 0, fy = 0, tx = 0, ty = 0;
    // The frame lock keeps the camera still; it is written under both locks.
    if (Unproject(from, &fx, &fy) && Unproject(to, &tx, &ty)) {
      if (speed != 0) {
        m_animation.Fling(m_mapStatus, speed, durationMs, fx, fy, tx, ty);
      } else {
        CVMsg::PostMessage(kMapMessageStatusChanged, 1, 0, static_cast<IVMapbaseInterface*>(this));
        CMapStatus s = m_mapStatus;
        s.ptCenter.x += fx - tx;
        s.ptCenter.y += fy - ty;
        ClampMapStatus(GetMapLimit(), s, 1);
        s.iExtraC = 0;
        {
          CVMutexGuard g(m_statusLock);
          m_mapStatus = s;
        }
        PostMapMessage(kMapMessageRedraw, kRedrawDragged, durationMs);
      }
    }
  }
  m_nStatusChanged.store(1);
  m_nLastActivity.store(_zenmo_vi::VGetTickCount());
}

float CVMapControl::ZoomDefault() {
  CVMutexGuard g(m_statusLock);
  return m_mapStatus.fLevel;
}

float CVMapControl::GetZoomLevelToBound(const CVPoint& c1, const CVPoint& c2) {
  const int64_t dx = std::llabs(int64_t{c2.x} - c1.x), dy = std::llabs(int64_t{c2.y} - c1.y);
  const CMapStatus s = GetMapStatus();
  const double w = s.winRound.Width(), h = s.winRound.Height();
  const double scale = _zenmo_vi::BGLGetDpiScale();
  // An empty window or no scale has no extent to fit.
  if (dx == 0 || dy == 0 || !(w > 0) || !(h > 0) || !(scale > 0)) return s.fLevel;
  const double level = 20 - std::max(std::log2(dx / (w * 0.25 / scale)), std::log2(dy / (h * 0.25 / scale)));
  return ClampLevel(GetMapLimit(), static_cast<float>(level), false);
}

float CVMapControl::GetZoomLevelToBoundWithMargins(const CVPoint& c1, const CVPoint& c2) {
  const int64_t dx = std::llabs(int64_t{c2.x} - c1.x), dy = std::llabs(int64_t{c2.y} - c1.y);
  const CMapStatus s = GetMapStatus();
  const float scale = _zenmo_vi::BGLGetDpiScale();
  if (dx == 0 || dy == 0 || !(scale > 0)) return s.fLevel;
  float k = 1;
  if (!_zenmo_vi::CVDeviceAPI::GetScreenScale(&k) || !(k > 0)) k = 1;
  const int64_t w = int64_t{s.winRound.Width()} - static_cast<int>(k * 20);
  const int64_t h = int64_t{s.winRound.Height()} - static_cast<int>(k * 100);
  if (w <= 3 && h <= 3) return s.fLevel;
  const int64_t sw = static_cast<int64_t>((w / 4) / scale), sh = static_cast<int64_t>((h / 4) / scale);
  const int n = sw < 1 ? 0 : Halvings(dx, sw);
  const int m = sh < 1 ? 0 : Halvings(dy, sh);
  return ClampLevel(GetMapLimit(), static_cast<float>(20 - std::max(n, m)), true);
}

float CVMapControl::GetZoomLevelToBoundInSize(const CVPoint& c1, const CVPoint& c2, int width, int height) {
  const CMapStatus s = GetMapStatus();
  const float scale = _zenmo_vi::BGLGetDpiScale();
  if (width < 1 || height < 1 || (c1.x == c2.x && c1.y == c2.y) || !(scale > 0)) return s.fLevel;
  const int64_t dx = std::llabs(int64_t{c2.x} - c1.x), dy = std::llabs(int64_t{c2.y} - c1.y);
  const int64_t sw = static_cast<int64_t>((width / 4) / scale), sh = static_cast<int64_t>((height / 4) / scale);
  const int n = Halvings(dx, sw), m = Halvings(dy, sh);
  return ClampLevel(GetMapLimit(), static_cast<float>(20 - std::max(n, m)), true);
}

int CVMapControl::Unproject(const CVPoint& p, double* x, double* y) {
  // Above the sky line the ground lies beyond the far plane: the frame
  // shows sky there, and the point has no place on the map.
  if (p.y < m_nSkyLineHeight) return 0;
  return m_glContext.ScreenToWorld(p.x, p.y, x, y);
}

int CVMapControl::ScreenToGeo(const CVPoint& screenPoint, double out[2]) {
  CVMutexGuard g(m_statusLock);
  double x = 0, y = 0;
  if (!Unproject(screenPoint, &x, &y)) return 0;
  out[0] = x + m_mapStatus.ptCenter.x;
  out[1] = y + m_mapStatus.ptCenter.y;
  return 1;
}

int CVMapControl::GeoToScreen(double out[2], double x, double y) {
  CVMutexGuard g(m_statusLock);
  float sx = 0, sy = 0;
  const int r = m_glContext.WorldToScreenFF(static_cast<float>(x - m_mapStatus.ptCenter.x),
                                            static_cast<float>(y - m_mapStatus.ptCenter.y), 0, &sx, &sy);
  if (r) {
    out[0] = sx;
    out[1] = sy;
  }
  return r;
}

int CVMapControl::GeoToScreenInt(const CVPoint& mapPoint, int out[2]) {
  CVMutexGuard g(m_statusLock);
  const int64_t cx = static_cast<int64_t>(m_mapStatus.ptCenter.x);
  const int64_t cy = static_cast<int64_t>(m_mapStatus.ptCenter.y);
  return m_glContext.WorldToScreen(Saturate(mapPoint.x - cx), Saturate(mapPoint.y - cy), 0, &out[0], &out[1]);
}

int CVMapControl::LayerIndexLocked(CBaseLayer* layer) {
  int i = 0;
  for (POSITION pos = m_layers.GetHeadPosition(); pos; ++i)
    if (m_layers.GetNext(pos) == layer) return i;
  return -1;
}

int CVMapControl::HitTest(CBaseLayer* layer, const CVPoint* screenPoint, CVBundle* result, int radius) {
  if (AnotherControlAnimates() || !screenPoint) return 0;
  double g[2] = {0, 0};
  const int unprojected = ScreenToGeo(*screenPoint, g);
  const CVPoint p = unprojected ? CVPoint(Saturate(static_cast<int64_t>(g[0])), Saturate(static_cast<int64_t>(g[1])))
                                : CVPoint(0, 0);
  if (!LockWithin(m_frameLock, kHitTestLockMs)) return 0;
  if (!LockWithin(m_layerListLock, kHitTestLockMs)) {
    m_frameLock.Unlock();
    return 0;
  }
  int found = 0;
  // The indoor POI layer answers taps through its Pick, only while shown.
  auto* indoorPoi = dynamic_cast<IVBasemapPoiIndoorLayerInterface*>(m_pIndoorPoiLayer);
  if (indoorPoi && indoorPoi->GetName().Compare("poiindoormarklayer") != 0) indoorPoi = nullptr;
  if (LayerIndexLocked(layer) >= 0) {
    CVBundle scratch;
    CVBundle& out = result ? *result : scratch;
    if (indoorPoi && layer == indoorPoi)
      found = indoorPoi->IsShown() && indoorPoi->Pick(out, g, radius) != 0 ? 1 : 0;
    else
      found = layer->HitTest(&out, p, radius) != 0 ? 1 : 0;
  } else if (unprojected) {
    const CVString datasetKey("dataset"), disKey("dis");
    uint32_t best = 0xFFFFFFFFu;
    for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
      CBaseLayer* l = m_layers.GetNext(pos);
      CVBundle scratch;
      const bool picked = indoorPoi && l == indoorPoi && indoorPoi->IsShown() && indoorPoi->Pick(scratch, g, radius) != 0;
      if (!picked && l->HitTest(&scratch, p, radius) == 0) continue;
      const _zenmo_vi::CVArray<CVBundle>* items = scratch.GetBundleArray(datasetKey);
      if (!items || items->GetSize() == 0) continue;
      bool better = false;
      for (int i = 0; i < items->GetSize(); ++i) {
        // Later items of equal distance win.
        const uint32_t dis = static_cast<uint32_t>((*items)[i].GetInt(disKey));
        if (dis <= best) {
          best = dis;
          better = true;
        }
      }
      if (better) {
        found = 1;
        if (result) *result = scratch;
      }
    }
  }
  m_layerListLock.Unlock();
  m_frameLock.Unlock();
  return found;
}

void CVMapControl::MouseEvent(int x, int y, int type) {
  if (AnotherControlAnimates()) return;
  CVMutexGuard l(m_layerListLock);
  for (POSITION pos = m_layers.GetHeadPosition(); pos;) {
    CBaseLayer* layer = m_layers.GetNext(pos);
    if (layer->IsShown()) layer->MouseEvent(x, y, type);
  }
}

}  // namespace _zenmo_framework
