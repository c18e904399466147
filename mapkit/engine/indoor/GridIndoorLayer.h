// The indoor layer "indoor": floor plans of the buildings in view as
// coloured regions with outlines (level 17 on), extruded rooms (18 on), and
// from 19 one building in focus with a veil over the rest of the map. It
// tells the view when the focus changes (message 50), widens the zoom limit
// while a building is in focus, and answers the control's indoor questions.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/indoor/IndoorLayerData.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

class CZVDEBaseIDRDes;

constexpr const char* kIndoorLayerLibName = "zenmo_map_vbaseindoorlayer_0";
constexpr const char* kIndoorLayerInterface = "zenmo_map_vbaseindoorlayer_control";
constexpr int kIndoorDataEngineType = 4112;
constexpr int kIndoorStyleRow = 16;
constexpr int kIndoorTileCacheMinimum = 40;
// The view message that tells the focus building was set (1) or dropped (0).
constexpr unsigned kIndoorFocusMessage = 50;
// The building id that means none.
constexpr const char* kNoBuildingId = "00000000000000000000";
// Draw calls cover at most this many vertices or indices.
constexpr int kIndoorDrawPiece = 30000;
constexpr int kIndoorMaxOutlineIndices = 150000;
constexpr int kIndoorMaxRegionVertices = 65534;

// Even-odd test of a map point against a ring (closed implicitly); edges
// less than one unit high are skipped. 0 for an empty ring.
int PointInPolygon(const double point[2], const _zenmo_vi::_VDPoint* ring, int count);
// Level rounded half away from zero.
int RoundIndoorLevel(float level);
// True for an empty id or twenty zeros.
bool IsNoBuilding(const CVString& id);

class CGridIndoorLayer : public IVBasemapIndoorLayerInterface {
 public:
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  CGridIndoorLayer();
  ~CGridIndoorLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  void ClearData() override;
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  int SwitchFloor(const CVString& floor, const CVString& buildingId) override;
  int GetFocusedInfo(CVBundle* out) override;
  int HasFocusBuilding() override;
  int IsPointInFocusBuilding(const CVPoint& mapPoint) override;
  int IsPointInFocusBuilding(const double point[2]);

  // Takes a reference, puts the tile first and frees unreferenced tiles
  // from the tail while the cache is over its capacity.
  void AddTile(GridDrawLayerMan* tile);

  int GetStyleRow() const { return m_nStyleRow; }
  int GetCacheCapacity() const { return m_nCacheCapacity; }
  int GetCacheSize() const { return m_arrCache.GetSize(); }
  GridDrawLayerMan* GetCached(int i) const { return m_arrCache[i]; }
  CGridIndoorData* GetData(int i) { return i >= 0 && i < 3 ? &m_data[i] : nullptr; }
  int GetFocusFlag() const { return m_nFocusFlag.load(std::memory_order_relaxed); }
  int GetIndoorLimitFlag() const { return m_nIndoorLimit; }
  CVString GetFocusBuilding();
  bool HasBuildingIds(const CZVDBIDArray& ids) const;
  // The building chosen for the centre among the ids; empty for none.
  CVString ChooseFocusBuilding(const CZVDBIDArray& ids, const CVPoint& centre);
  void SetFocusBuilding(const CVString& id);

 protected:
  // Draw passes (GL thread), overridable so that tests can see them.
  virtual void DrawVeil(const CMapStatus& status);
  virtual void DrawRegions(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj);
  virtual void DrawRegionBorders(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj);
  virtual void Draw3DDepthPass(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj);
  virtual void Draw3DColourPass(const CMapStatus& status, GridDrawLayerMan* tile, GridDrawObj* obj);

 private:
  int Reload(IVMapDataengineInterface* facade, const CMapStatus& status, int reason);
  int Continue(IVMapDataengineInterface* facade, const CMapStatus& status, int reason);
  void FocusFromIds(const CZVDBIDArray& ids, const CMapStatus& status);
  void UpdateIndoorLimits(CGridIndoorData* data, const CMapStatus& status);
  void ReuseCachedTiles(CGridIndoorData* data);
  int LoadTiles(CGridIndoorData* data, int n);
  void DestroyCache();
  // Fills the focus building's description (focus lock held); false
  // without focus or when the engine has none.
  bool FocusDescription(CZVDEBaseIDRDes& des);
  void PlaceTile(const CMapStatus& status, const GridDrawLayerMan* tile, float zScale);
  void Draw3DRegions(const CMapStatus& status, CGridIndoorData* data, int level);
  void RaiseTile(GridDrawLayerMan* tile);
  uint32_t FrameTexture(int index);

  int32_t m_nStyleRow = kIndoorStyleRow;
  int32_t m_nDataType = kIndoorDataEngineType;
  CGridIndoorData m_data[3];
  int32_t m_nCacheCapacity = kIndoorTileCacheMinimum;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrCache;
  CVString m_strFocusBuilding;
  _zenmo_vi::CVMutex m_focusLock;
  // Written on the data thread, read by the drawing.
  std::atomic<int> m_nFocusFlag{0};
  int32_t m_nIndoorLimit = 0;
};

}  // namespace _zenmo_framework
