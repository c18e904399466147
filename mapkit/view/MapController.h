// The view side's handle on one map control: layers, drawing, statuses,
// zooming, switches, indoor maps and touches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/MapGesture.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/MapViewTypes.h"

namespace _zenmo_framework {

// CMapStatus to the view-side record, and the record written over a copy
// of the control's current status (level clamped to [minLevel, maxLevel]).
ZMMapStatus ZMMapStatusFromCMapStatus(const CMapStatus& status);
void ZMMapStatusToCMapStatus(const ZMMapStatus& in, float minLevel, float maxLevel, CMapStatus* out);

class MapController {
 public:
  MapController();
  // Releases the control's reference; the first control's last one clears
  // the manager's flag.
  ~MapController();
  MapController(const MapController&) = delete;
  MapController& operator=(const MapController&) = delete;

  // Set-up and life cycle.
  void initMapControl(const std::shared_ptr<MapView>& mapView);
  void initMapControlWithSize(CGSize size);
  IVMapbaseInterface* getCMapControl() const { return m_mapControl; }
  bool CheckControl(const void* control) const { return control != nullptr && control == m_mapControl; }
  void OnPause();
  void OnResume();
  void OnBackground();
  void OnForeground();
  bool draw();
  bool IsRunning();

  // Status and zoom.
  ZMMapStatus getMapStatus();
  void setMapStatus(const ZMMapStatus& status);
  void setMapStatus(const ZMMapStatus& status, bool animation);
  void setMapStatus(const ZMMapStatus& status, bool animation, int ms);
  bool zoomIn();
  bool zoomOut();
  double getZoomLevelToBound(const ZMRect& rect);
  bool zoomToBound(const ZMRect& rect, bool animation);
  bool limitMapRegion(const ZMRect& rect);
  bool setMapTo2D();
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  float minZoomLevel() const { return _minZoomLevel; }
  float maxZoomLevel() const { return _maxZoomLevel; }

  // Layers and map kinds.
  bool showSatellite(bool show);
  bool showTraffic(bool show);
  bool showPreTraffic(bool show, int week, int hour);
  bool showHotMap(bool show);
  bool isSurpportHeatMap();
  bool showBuildings(bool show);
  bool showMapPoi(bool show);
  bool showMapLayer(bool show);

  // Indoor maps.
  bool showBaseIndoorMap(bool show);
  bool showBaseIndoorMapPoi(bool show);
  bool switchBaseIndoorMapFloor(const std::string& floor, const std::string& buildingId);
  std::shared_ptr<ZMKBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();

  // Touches and clicks.
  int handleMessage(int type, int lParam, int wParam);
  std::shared_ptr<MapEventObj> handleClickEvent();

  std::shared_ptr<MapView> mapView() const { return _mapView.lock(); }
  int64_t drawFlag() const { return _drawFlag; }
  void setDrawFlag(int64_t flag) { _drawFlag = flag; }
  const CMapGesture& gesture() const { return _gesture; }
  uint64_t mapPoiLayer() const { return _uMapPoilayerID; }
  uint64_t baseMapLayer() const { return _uBaseMaplayerID; }
  uint64_t indoorPoiLayer() const { return _uIndoorPoiMaplayerID; }
  uint64_t indoorLayer() const { return _uIndoorMaplayerID; }

 private:
  void addLayer();
  // A control that may be told to change: present and initialised.
  bool Usable() const { return m_mapControl != nullptr && !m_controlFailed; }
  static CBaseLayer* Layer(uint64_t handle) { return reinterpret_cast<CBaseLayer*>(static_cast<uintptr_t>(handle)); }

  CMapGesture _gesture;
  IVMapbaseInterface* m_mapControl = nullptr;
  uint64_t _uMapPoilayerID = 0;
  uint64_t _uBaseMaplayerID = 0;
  uint64_t _uIndoorPoiMaplayerID = 0;
  uint64_t _uIndoorMaplayerID = 0;
  bool _indoorMapShow = false;
  float _minZoomLevel = 3;
  float _maxZoomLevel = 22;
  std::weak_ptr<MapView> _mapView;
  int64_t _drawFlag = 1;
  // The manager handed out a control whose Init failed.
  bool m_controlFailed = false;
};

}  // namespace _zenmo_framework
