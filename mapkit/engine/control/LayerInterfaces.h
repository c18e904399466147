// The layer-specific slots the map control calls, one interface class per
// layer kind; each layer derives from its class. A named layer that does
// not answer its class counts as absent for these calls.
#pragma once

#include <atomic>

#include "mapkit/engine/control/BaseLayer.h"

namespace _zenmo_framework {

class CLabelGrid;

// Set to 1 whenever traffic is switched on; read by the traffic dataset,
// which defines it (traffic/ZVIDDataset.h).
std::atomic<int>& TrafficSwitchOnFlag();

// The base-map grid layer ("map").
class IVBasemaplayerInterface : public CBaseLayer {
 public:
  virtual int Reserved26() { return 0; }
  virtual void SetBuildingsShown(int value) = 0;          // 27
  virtual int GetBuildingsShown() = 0;                    // 28
  virtual void SetSatellite(int show, int value) = 0;     // 29
};

// The traffic layer ("its").
class IVTrafficlayerInterface : public CBaseLayer {
 public:
  virtual int ShowHistoryTraffic(int weekDay, int hour) = 0;  // 26
  virtual int ForceRequest() = 0;                             // 27
};

// The indoor layer ("indoor").
class IVBasemapIndoorLayerInterface : public CBaseLayer {
 public:
  virtual int Reserved26() { return 0; }
  virtual int SwitchFloor(const CVString& floor, const CVString& buildingId) = 0;  // 27
  virtual int GetFocusedInfo(CVBundle* out) = 0;                                   // 28
  virtual int HasFocusBuilding() = 0;                                              // 29
  virtual int IsPointInFocusBuilding(const CVPoint& mapPoint) = 0;                 // 30
};

// The indoor POI mark layer ("poiindoormarklayer").
class IVBasemapPoiIndoorLayerInterface : public CBaseLayer {
 public:
  virtual int Pick(CVBundle& out, const double point[2], int radius) = 0;               // 26
  virtual int UpdateLabels(const CMapStatus& status, CLabelGrid* grid, int force) = 0;  // 27
  virtual void CommitLabels() = 0;                                                      // 28
};

// A label source of the POI mark layer: its update and commit members and
// the source layer they are called on.
struct PoiMarkExtElement {
  using UpdateOp = int (IVBasemapPoiIndoorLayerInterface::*)(const CMapStatus&, CLabelGrid*, int);
  using CommitOp = void (IVBasemapPoiIndoorLayerInterface::*)();
  UpdateOp pUpdate = nullptr;
  CommitOp pCommit = nullptr;
  IVBasemapPoiIndoorLayerInterface* pSource = nullptr;
};

// The POI mark layer ("mappoi").
class IVBasemapPoilayerInterface : public CBaseLayer {
 public:
  virtual void SetSatelliteMode(int on) = 0;                         // 26
  virtual void AddExtElement(const PoiMarkExtElement& element) = 0;  // 27
  virtual void RemoveExtElement(CBaseLayer* source) = 0;             // 28
};

// The ground overlay layer ("ground"). Its own slots do little; the ground
// layer replaces them. It keeps the release map: texture keys to the
// entries whose GL textures go at the next draw (under m_layerLock; the
// ground layer frees the entries).
class IVGroundlayerInterface : public CBaseLayer {
 public:
  VRESULT QueryInterface(const CVString&, IVInterface**) override { return VI_E_NOTIMPL; }
  int Release() override { return 0; }
  int AddRef() override { return 0; }
  int Draw(const CMapStatus&, int) override { return 0; }
  int Update(const CMapStatus&) override { return 0; }
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  int HitTestCompass(CVBundle*, int*, int, const CVPoint&) override { return 0; }
  void ClearData() override {}
  void MouseEvent(int, int, int) override {}
  void SetDataCallback(LayerDataCallback) override {}
  virtual int AddGroundData(const CVBundle&) { return 0; }     // 26
  virtual int RemoveGroundData(const CVBundle&) { return 0; }  // 27
  virtual int UpdateGroundData(const CVBundle&) { return 0; }  // 28

 protected:
  _zenmo_vi::CVMapStringToPtr m_releaseMap{10};
};

// The URL tile layer ("sdktile").
class IVSDKTilelayerInterface : public CBaseLayer {
 public:
  virtual int Configure(const CVBundle& bundle) = 0;  // 26
  virtual int SetRange(const CVBundle& bundle) = 0;   // 27
  virtual int ClearCache() = 0;                       // 28
};

// The view's heat-map tile layer ("tile").
class IVSDKHeatmaplayerInterface : public CBaseLayer {
 public:
  virtual void ReleaseHeatMapTiles() = 0;  // 26
};

}  // namespace _zenmo_framework
