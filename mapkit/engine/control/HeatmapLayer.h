// The engine's own heat map ("heatmap"): image tiles of the heat-map data
// engine for the visible area from level 11 up, kept in a tile cache.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/BaseLayer.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

constexpr int kHeatMapDataType = 0x1000001;
// Entity sets built per update at most.
constexpr int kHeatMapSetsPerUpdate = 5;
constexpr int kHeatMapMinCache = 40;

class CHeatmapData : public CBaseLayerData {
 public:
  ~CHeatmapData() override { Clear(); }
  // Drops this data's reference on its tile sets (they stay cached).
  void Clear() override;

  CZVDBIDArray m_arrIds;
  CZVDBIDArray m_arrIds2;
  int32_t m_nMaxDrawObjs = 0;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles2;
};

class CHeatmapLayer : public CBaseLayer {
 public:
  CHeatmapLayer();
  ~CHeatmapLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  int HitTestCompass(CVBundle*, int*, int, const CVPoint&) override { return 0; }
  void ClearData() override;
  void SetDataCallback(LayerDataCallback) override {}
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;

  int GetCacheLimit() const { return m_nCacheLimit; }
  int GetCacheSize() const { return m_arrCache.GetSize(); }

 private:
  void TakeCached(CHeatmapData* data);
  void FetchNew(CHeatmapData* data);
  // False when a tile set could not be made.
  bool BuildTiles(CHeatmapData* data, CZVDBEntiySet* set);
  void DrawTile(GridDrawLayerMan* tile, GridDrawObj* obj, const CMapStatus& status);

  int32_t m_nDataType = kHeatMapDataType;
  CHeatmapData m_data[3];
  int32_t m_nCacheLimit = 0;
  // Most recently used first; touched only by Update and ClearData.
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrCache;
  int32_t m_nEmptyTile = 0;
};

VRESULT CreateHeatmapLayer(const CVString& interfaceName, IVInterface** out);

}  // namespace _zenmo_framework
