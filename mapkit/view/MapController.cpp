/*
 * Gives the view side one handle on an engine map control obtained from the manager.
 * initMapControl fetches the control and adds the layers; initMapControlWithSize then sets the
 * first status and viewport. Later status changes read the control's current status, alter it and
 * send it back. Requests that change status or layers are refused when the control is absent or
 * its Init failed, while plain reads need only a control. Zoom limits are held here and copied to
 * the gesture handler, so both work with the same range.
 */
#include "mapkit/view/MapController.h"

#include <cmath>

#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/com/gdi/BGLContext.h"

namespace _zenmo_framework {

namespace {

constexpr int kDefaultAnimationMs = 300;
constexpr float kLowestLevel = 3;
constexpr float kHighestLevel = 22;
constexpr double kStartCenterX = 12958162;
constexpr double kStartCenterY = 4825907;

// One layer to add: flags and intervalMs go to AddLayer as they are, and shown is the visibility
// at the start. An interval of 180000 ms is three minutes.
struct LayerRow {
  const char* tag;
  int flags;
  int intervalMs;
  bool shown;
};
// In the order the controller adds them.
constexpr LayerRow kLayers[] = {
    {"map", 6, 500, true},         {"its", 10, 180000, false},      {"mappoi", 4, 100, true},
    {"indoor", 6, 500, false},     {"poiindoormarklayer", 0, 100, false}, {"heatmap", 10, 180000, false},
};

float ClampLevel(float level, float minLevel, float maxLevel) {
  if (level > maxLevel) return maxLevel;
  if (level < minLevel) return minLevel;
  return level;
}

}  // namespace

ZMMapStatus ZMMapStatusFromCMapStatus(const CMapStatus& s) {
  ZMMapStatus z;
  z.fLevel = s.fLevel;
  z.fRotation = s.fRotation;
  z.fOverlooking = s.fOverlooking;
  z.ptCenter = ZMPoint{s.ptCenter.x, s.ptCenter.y};
  auto corner = [](const CVPoint& p) { return ZMPoint{static_cast<double>(p.x), static_cast<double>(p.y)}; };
  z.mapRound.lb = corner(s.mapRound.lb);
  z.mapRound.lt = corner(s.mapRound.lt);
  z.mapRound.rt = corner(s.mapRound.rt);
  z.mapRound.rb = corner(s.mapRound.rb);
  // ZMRect lists left, right, top, bottom, whereas CVRect takes left, top, right, bottom; keep the
  // two orders apart when editing either conversion.
  z.winRound = ZMRect{s.winRound.left, s.winRound.right, s.winRound.top, s.winRound.bottom};
  z.centerXoffset = s.centerXoffset;
  z.centerYoffset = s.centerYoffset;
  return z;
}

// mapRound is not written, so out keeps the corners it came with and should start as a valid
// status. Window edges lose their fraction, and a level of 25 with limits 3 to 22 becomes 22.
void ZMMapStatusToCMapStatus(const ZMMapStatus& in, float minLevel, float maxLevel, CMapStatus* out) {
  out->ptCenter = CMapStatus::Point{in.ptCenter.x, in.ptCenter.y};
  out->centerXoffset = static_cast<float>(in.centerXoffset);
  out->centerYoffset = static_cast<float>(in.centerYoffset);
  out->fOverlooking = static_cast<float>(in.fOverlooking);
  out->fRotation = static_cast<float>(in.fRotation);
  out->fLevel = ClampLevel(static_cast<float>(in.fLevel), minLevel, maxLevel);
  out->winRound = _zenmo_vi::CVRect(static_cast<int32_t>(in.winRound.left), static_cast<int32_t>(in.winRound.top),
                                    static_cast<int32_t>(in.winRound.right), static_cast<int32_t>(in.winRound.bottom));
}

MapController::MapController() = default;

MapController::~MapController() {
  if (!m_mapControl) return;
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  // Looked up before Release, while this control is still registered, so that the comparison below
  // can tell whether it was the first.
  IVMapbaseInterface* first = manager->getFirstCMapControl();
  IVMapbaseInterface* control = m_mapControl;
  m_mapControl = nullptr;
  const int left = control->Release();
  // Others may share the control, so the manager forgets it only when no reference is left. From
  // here the pointer serves as a key and is not dereferenced.
  if (left == 0) manager->forgetMapControl(control);
  if (control == first && left == 0) manager->setHadCreatedFirstCMapControl(false);
}

void MapController::initMapControl(const std::shared_ptr<MapView>& mapView) {
  ZMMapViewManager* manager = ZMMapViewManager::sharedInstance();
  m_mapControl = manager->getCMapControlWithMapView(mapView);
  // A failed control is still kept, because the destructor has to give its reference back.
  m_controlFailed = m_mapControl != nullptr && manager->isMapControlFailed(m_mapControl);
  _mapView = mapView;
  addLayer();
  // The gesture handler gets null for a failed control, so touches do not reach it.
  _gesture.m_mapControl = Usable() ? m_mapControl : nullptr;
  _gesture.m_minZoomLevel = _minZoomLevel;
  _gesture.m_maxZoomLevel = _maxZoomLevel;
}

void MapController::addLayer() {
  if (!Usable()) return;
  for (const LayerRow& row : kLayers) {
    CBaseLayer* layer = m_mapControl->AddLayer(nullptr, row.flags, row.intervalMs, CVString(row.tag));
    // A layer the control refuses leaves its handle at 0, which the show methods read as "no such
    // layer".
    if (!layer) continue;
    m_mapControl->ShowLayer(layer, row.shown ? 1 : 0);
    m_mapControl->UpdateLayer(layer);
    // The pointer is stored as an integer and turned back by Layer(). It is valid only as long as
    // the control keeps the layer.
    const uint64_t handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(layer));
    const std::string tag = row.tag;
    if (tag == "map") _uBaseMaplayerID = handle;
    if (tag == "mappoi") _uMapPoilayerID = handle;
    if (tag == "indoor") _uIndoorMaplayerID = handle;
    if (tag == "poiindoormarklayer") _uIndoorPoiMaplayerID = handle;
  }
}

void MapController::initMapControlWithSize(CGSize size) {
  if (!Usable()) return;
  const int s = ZMScreenScale();
  // Points to pixels, with the fraction dropped before scaling: a width of 375.5 at scale 2 gives
  // 750, not 751.
  const int width = static_cast<int>(size.width) * s;
  const int height = static_cast<int>(size.height) * s;
  CMapStatus status;
  status.fLevel = 11;
  // Starts at level 11 unless the limits exclude it: a maximum of 9 starts at 9, a minimum of 13
  // at 13.
  if (_maxZoomLevel < 11) {
    status.fLevel = _maxZoomLevel;
  } else if (_minZoomLevel > 11) {
    status.fLevel = _minZoomLevel;
  }
  status.fRotation = 0;
  status.fOverlooking = 0;
  status.ptCenter = CMapStatus::Point{kStartCenterX, kStartCenterY};
  status.winRound = _zenmo_vi::CVRect(0, 0, width, height);
  const float hw = static_cast<float>(width) / 2.0f;
  const float hh = static_cast<float>(height) / 2.0f;
  // Map units per pixel: 1 at level 18, doubling with each level down, so level 11 gives 2^7 =
  // 128. A window 750 pixels wide then reaches 375 * 128 = 48000 units to each side of the centre.
  const float f = std::pow(2.0f, 18.0f - status.fLevel);
  const float cx = static_cast<float>(status.ptCenter.x);
  const float cy = static_cast<float>(status.ptCenter.y);
  auto pt = [](float x, float y) { return CVPoint(static_cast<int32_t>(x), static_cast<int32_t>(y)); };
  // Map y grows upwards, so the bottom corners subtract the half height and the top corners add
  // it.
  status.mapRound.lb = pt(cx - hw * f, cy - hh * f);
  status.mapRound.lt = pt(cx - hw * f, cy + hh * f);
  status.mapRound.rt = pt(cx + hw * f, cy + hh * f);
  status.mapRound.rb = pt(cx + hw * f, cy - hh * f);
  m_mapControl->SetMapStatus(status, 0, kDefaultAnimationMs);
  if (_zenmo_vi::CBGLContext* gl = m_mapControl->GetGLContext()) {
    gl->InitGL();
    gl->SetViewport(width, height);
    gl->ClearInitFlag();
  }
}

void MapController::OnPause() {
  if (m_mapControl) m_mapControl->OnPause();
}
void MapController::OnResume() {
  if (m_mapControl) m_mapControl->OnResume();
}
void MapController::OnBackground() {
  if (m_mapControl) m_mapControl->OnBackground();
}
void MapController::OnForeground() {
  if (m_mapControl) m_mapControl->OnForeground();
}

// Draws only while the flag is exactly 1. The control's answer becomes the new flag, so once Draw
// returns 0 further calls do nothing until setDrawFlag(1). The result tells whether a frame was
// drawn now, not whether another is due.
bool MapController::draw() {
  if (!Usable() || _drawFlag != 1) return false;
  if (_zenmo_vi::CBGLContext* gl = m_mapControl->GetGLContext()) {
    gl->BeginFrame(this);
  }
  _drawFlag = m_mapControl->Draw() != 0 ? 1 : 0;
  return true;
}

bool MapController::IsRunning() { return m_mapControl != nullptr && m_mapControl->IsAnimationRunning() != 0; }

ZMMapStatus MapController::getMapStatus() {
  if (!m_mapControl) return ZMMapStatus{};
  return ZMMapStatusFromCMapStatus(m_mapControl->GetMapStatus());
}

void MapController::setMapStatus(const ZMMapStatus& status) { setMapStatus(status, false); }

void MapController::setMapStatus(const ZMMapStatus& status, bool animation) {
  setMapStatus(status, animation, kDefaultAnimationMs);
}

void MapController::setMapStatus(const ZMMapStatus& in, bool animation, int ms) {
  if (!Usable()) return;
  // Starting from the control's own status keeps the fields that the conversion does not write,
  // such as mapRound.
  CMapStatus status = m_mapControl->GetMapStatus();
  ZMMapStatusToCMapStatus(in, _minZoomLevel, _maxZoomLevel, &status);
  const CMapStatus current = m_mapControl->GetMapStatus();
  const int width = status.winRound.right - status.winRound.left;
  const int height = status.winRound.bottom - status.winRound.top;
  // Only a change of size needs a new viewport; a window moved without resizing leaves it alone.
  if (current.winRound.right - current.winRound.left != width ||
      current.winRound.bottom - current.winRound.top != height) {
    if (_zenmo_vi::CBGLContext* gl = m_mapControl->GetGLContext()) gl->SetViewport(width, height);
  }
  std::shared_ptr<MapView> view = _mapView.lock();
  // Until the map has finished loading, or once the view is gone, the status is applied at once
  // instead of animated.
  const bool animate = animation && view && view->isMapLoadFinish();
  m_mapControl->SetMapStatus(status, animate ? 1 : 0, ms);
}

bool MapController::zoomIn() {
  if (!Usable()) return false;
  ZMMapStatus status = getMapStatus();
  if (static_cast<float>(status.fLevel) == _maxZoomLevel) return false;
  // Rounds to a whole level before stepping: 11.4 goes to 12, but 11.6 goes to 13. Near the top,
  // 21.7 gives 23 and is cut to a limit of 22.
  double level = std::round(status.fLevel) + 1;
  if (level > _maxZoomLevel) level = _maxZoomLevel;
  status.fLevel = level;
  setMapStatus(status, true);
  return true;
}

bool MapController::zoomOut() {
  if (!Usable()) return false;
  ZMMapStatus status = getMapStatus();
  if (static_cast<float>(status.fLevel) == _minZoomLevel) return false;
  // The mirror of zoomIn: 11.4 goes to 10 and 11.6 to 11, while 3.2 gives 2 and is raised to a
  // limit of 3.
  double level = std::round(status.fLevel) - 1;
  if (level < _minZoomLevel) level = _minZoomLevel;
  status.fLevel = level;
  setMapStatus(status, true);
  return true;
}

double MapController::getZoomLevelToBound(const ZMRect& r) {
  if (!m_mapControl) return 0;
  return m_mapControl->GetZoomLevelToBound(CVPoint(static_cast<int32_t>(r.left), static_cast<int32_t>(r.top)),
                                           CVPoint(static_cast<int32_t>(r.right), static_cast<int32_t>(r.bottom)));
}

bool MapController::zoomToBound(const ZMRect& r, bool animation) {
  if (!Usable()) return false;
  ZMMapStatus status = getMapStatus();
  // If the bound needs a level outside the limits, the map is still centred on it but the fit is
  // not exact: a wanted 2.4 becomes 3.
  const float level = ClampLevel(static_cast<float>(getZoomLevelToBound(r)), _minZoomLevel, _maxZoomLevel);
  status.fLevel = level;
  status.ptCenter = ZMPoint{static_cast<double>((r.left + r.right) / 2), static_cast<double>((r.top + r.bottom) / 2)};
  setMapStatus(status, animation);
  return true;
}

// Confines the map to a region and derives the lowest zoom level from it. The region must have
// right above left and bottom above top, by at least 2 units each, or its halves come out as zero
// and it is refused.
bool MapController::limitMapRegion(const ZMRect& r) {
  if (!Usable()) return false;
  std::shared_ptr<MapView> view = _mapView.lock();
  if (!view) return false;
  const CGRect frame = view->frame();
  const int64_t hx = (r.right - r.left) / 2;
  const int64_t hy = (r.bottom - r.top) / 2;
  // A flat region or view has no aspect to fit: the limit stays.
  if (!(frame.size.width > 0) || !(frame.size.height > 0) || hx <= 0 || hy <= 0) return false;
  const double a = frame.size.width / frame.size.height;
  // Read first so that limit fields not set here keep their values.
  tagMapLimit limit = m_mapControl->GetMapLimit();
  limit.nBoundRight = static_cast<int32_t>(r.right);
  limit.nBoundLeft = static_cast<int32_t>(r.left);
  // The region's bottom holds the larger y, which is the upper edge in map coordinates, hence the
  // swap.
  limit.nBoundTop = static_cast<int32_t>(r.bottom);
  limit.nBoundBottom = static_cast<int32_t>(r.top);
  const int64_t cx = r.left + hx;
  const int64_t cy = r.top + hy;
  double bx = static_cast<double>(hx);
  double by = static_cast<double>(hy);
  // Shrinks the half extents to the largest box of the view's shape that fits inside the region.
  // For a 300 by 600 view, a is 0.5; halves of 1000 and 1000 have ratio 1, so bx becomes 500 and
  // by stays 1000. A box grown to the view's shape instead would reach outside the region.
  if (bx / by <= a) {
    by = bx / a;
  } else {
    bx = a * by;
  }
  const float level = m_mapControl->GetZoomLevelToBound(
      CVPoint(static_cast<int32_t>(cx - bx), static_cast<int32_t>(cy + by)),
      CVPoint(static_cast<int32_t>(cx + bx), static_cast<int32_t>(cy - by)));
  limit.fMinLevel = ClampLevel(level, _minZoomLevel, _maxZoomLevel);
  m_mapControl->SetMapLimit(limit);
  return true;
}

// Clears rotation and tilt only, keeping centre and level. It goes straight to the control, so
// unlike setMapStatus it asks for animation even before the map has loaded.
bool MapController::setMapTo2D() {
  if (!Usable()) return false;
  CMapStatus status = m_mapControl->GetMapStatus();
  status.fRotation = 0;
  status.fOverlooking = 0;
  m_mapControl->SetMapStatus(status, 1, kDefaultAnimationMs);
  return true;
}

// The limit itself is held within 3 to 22, so 1 becomes 3. The current level is not touched; the
// new limit applies from the next status set through this class.
void MapController::setMinZoomLevel(float level) {
  _minZoomLevel = ClampLevel(level, kLowestLevel, kHighestLevel);
  _gesture.m_minZoomLevel = _minZoomLevel;
}

void MapController::setMaxZoomLevel(float level) {
  _maxZoomLevel = ClampLevel(level, kLowestLevel, kHighestLevel);
  _gesture.m_maxZoomLevel = _maxZoomLevel;
}

bool MapController::showSatellite(bool show) {
  if (!Usable()) return false;
  m_mapControl->ShowSatelliteMap(show ? 1 : 0, 1);
  return true;
}

bool MapController::showTraffic(bool show) {
  if (!Usable()) return false;
  m_mapControl->ShowTrafficMap(show ? 1 : 0);
  return true;
}

bool MapController::showPreTraffic(bool show, int week, int hour) {
  if (!Usable()) return false;
  // Hiding passes 0 for both week and hour. If the control refuses, the traffic layer is left as
  // it was.
  if (!m_mapControl->ShowHistoryTraffic(show ? week : 0, show ? hour : 0)) return false;
  m_mapControl->ShowTrafficMap(show ? 1 : 0);
  return true;
}

bool MapController::showHotMap(bool show) {
  if (!Usable()) return false;
  const CVString empty;
  m_mapControl->ShowHeatMap(show ? 1 : 0, 0, &empty);
  return true;
}

bool MapController::isSurpportHeatMap() {
  if (!m_mapControl) return false;
  const CVBundle fresh;
  return m_mapControl->IsHeatMapSupported(fresh);
}

bool MapController::showBuildings(bool show) {
  if (!Usable()) return false;
  m_mapControl->ShowBuildings(show ? 1 : 0);
  return true;
}

bool MapController::showMapPoi(bool show) {
  if (!Usable() || _uMapPoilayerID == 0) return false;
  m_mapControl->ShowLayer(Layer(_uMapPoilayerID), show ? 1 : 0);
  return true;
}

bool MapController::showMapLayer(bool show) {
  if (!Usable()) return false;
  // The indoor layer comes back with the map only if showBaseIndoorMap last asked for it, and is
  // hidden with the map in any case. This runs before the base layer check, so a false result can
  // still follow a change here.
  if (_uIndoorMaplayerID != 0) m_mapControl->ShowLayer(Layer(_uIndoorMaplayerID), show && _indoorMapShow ? 1 : 0);
  if (_uBaseMaplayerID == 0) return false;
  m_mapControl->ShowLayer(Layer(_uBaseMaplayerID), show ? 1 : 0);
  return true;
}

bool MapController::showBaseIndoorMap(bool show) {
  if (!Usable()) return false;
  m_mapControl->ShowIndoorMap(show ? 1 : 0);
  // Remembered for showMapLayer, which must not bring back an indoor map that was switched off.
  _indoorMapShow = show;
  return true;
}

bool MapController::showBaseIndoorMapPoi(bool show) {
  if (!Usable() || _uIndoorPoiMaplayerID == 0) return false;
  m_mapControl->ShowLayer(Layer(_uIndoorPoiMaplayerID), show ? 1 : 0);
  return true;
}

bool MapController::switchBaseIndoorMapFloor(const std::string& floor, const std::string& buildingId) {
  if (!Usable()) return false;
  return m_mapControl->SwitchIndoorFloor(ZMFromUtf8(floor), ZMFromUtf8(buildingId)) != 0;
}

// Null means no control or no focused indoor map. A key missing from the bundle leaves its field
// at the default, so callers should expect empty parts.
std::shared_ptr<ZMKBaseIndoorMapInfo> MapController::getFocusedBaseIndoorMapInfo() {
  if (!m_mapControl) return nullptr;
  CVBundle bundle;
  if (!m_mapControl->GetFocusedIndoorInfo(&bundle)) return nullptr;
  auto info = std::make_shared<ZMKBaseIndoorMapInfo>();
  if (const CVString* id = bundle.GetString(CVString("focusindoorid"))) ZMToUtf8(*id, &info->strID);
  if (const CVString* floor = bundle.GetString(CVString("curfloor"))) ZMToUtf8(*floor, &info->strFloor);
  if (const CVArray<CVString>* floors = bundle.GetStringArray(CVString("floorlist"))) {
    for (int i = 0; i < floors->GetSize(); ++i) {
      std::string text;
      ZMToUtf8((*floors)[i], &text);
      info->arrStrFloors.push_back(text);
    }
  }
  return info;
}

// Returns -1 without a control and 0 for a type that is not a gesture; otherwise the gesture
// handler's own result is passed on.
int MapController::handleMessage(int type, int lParam, int wParam) {
  if (!m_mapControl) return -1;
  switch (type) {
    case MapGestureOverlook:
    case MapGestureMove:
    case MapGestureDown:
    case MapGestureUp:
    case MapGestureFling:
    case MapGestureZoomRotate:
      return _gesture.HandleMessage(static_cast<unsigned>(type), lParam, wParam);
    default:
      return 0;
  }
}

// Built from what the gesture handler holds in m_PaopaoAtt; the control is not asked.
std::shared_ptr<MapEventObj> MapController::handleClickEvent() { return ZMBuildClickEvent(_gesture.m_PaopaoAtt); }

}  // namespace _zenmo_framework
