// The traffic layer "its": live or historical traffic over the base map.
// The data thread turns the traffic tiles of the view into line draw
// objects styled by the layer's style row; the drawing thread draws them
// as textured bands, casing then fill, one draw-layer index at a time.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/control/LayerInterfaces.h"

namespace _zenmo_framework {

constexpr const char* kTrafficLayerLibName = "zenmo_map_vtrafficlayer_0";
constexpr const char* kTrafficLayerInterface = "zenmo_map_vtrafficlayer_control";
// Pass markers of a draw object: casing next, fill next.
constexpr int kTrafficCasingNext = 21;
constexpr int kTrafficFillNext = 20;
// 16-bit indices reach this many vertices.
constexpr int kTrafficIndexedVertexLimit = 65534;

class CTrafficData : public CBaseLayerData {
 public:
  CTrafficData() = default;
  ~CTrafficData() override;
  // Drops its hold on every tile (the layer's tile list frees them).
  void Clear() override;

  // After a full reload: the view's tiles that had no data yet.
  CZVDBIDArray m_arrIds;
  int m_nMaxLayers = 0;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles;
};

class CTrafficLayer : public IVTrafficlayerInterface {
 public:
  // The create function of the layer tag "its".
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  CTrafficLayer();
  ~CTrafficLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  void ClearData() override;
  void MouseEvent(int, int, int) override {}
  void SetDataCallback(LayerDataCallback) override {}
  void SetStyleMode(int mode) override;
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  int ShowHistoryTraffic(int weekDay, int hour) override;
  int ForceRequest() override;

  int GetStyleRow() const { return m_nStyleRow; }
  int GetForceRequest() const { return m_nForceRequest.load(); }
  CTrafficData* GetData(int i) { return &m_data[i]; }
  int GetTileCount() const { return m_arrTiles.GetSize(); }
  GridDrawLayerMan* GetTile(int i) const { return m_arrTiles[i]; }
  // Adds the tile to the list (most recent first) and frees unreferenced
  // tiles from the tail.
  void AddTile(GridDrawLayerMan* tile);

 protected:
  // One pass of one draw object in the tile's transform (GL thread).
  virtual void DrawObject(const CMapStatus& status, const CZVDBID& id, GridDrawObj* obj, bool casing);

 private:
  void BuildTiles(CTrafficData* data, CZVDBEntiySet* set);
  void DestroyTiles();
  int FullReload(IVMapDataengineInterface* facade, const CMapStatus& status);
  int FillIn(IVMapDataengineInterface* facade, const CMapStatus& status);
  uint32_t FrameTexture(int index);

  CTrafficData m_data[3];
  int m_nStyleRow = 3;
  std::atomic<int> m_nForceRequest{0};
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles;
};

}  // namespace _zenmo_framework
