// The view's heat-map tiles ("tile"): a grid of 256-pixel image tiles over
// the visible map whose pixels the map view renders on demand through the
// layer data callback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/services/com/VComRegistry.h"

namespace _zenmo_framework {

// The layer type the callback is asked with.
constexpr int kSDKHeatMapLayerType = 89076;
constexpr int kSDKHeatMapModelCapacity = 5000;
// The map message that asks the view to release the tiles.
constexpr unsigned kSDKHeatMapTooManyTextures = 999;

// Map units of a tile at a zoom (3-22), 0 for any other zoom.
int SDKHeatMapTileSize(int zoom);

class CSDKHeatMapLayerDataModel {
 public:
  CSDKHeatMapLayerDataModel() = default;
  virtual ~CSDKHeatMapLayerDataModel();
  CSDKHeatMapLayerDataModel(const CSDKHeatMapLayerDataModel&) = delete;
  CSDKHeatMapLayerDataModel& operator=(const CSDKHeatMapLayerDataModel&) = delete;
  // Every field, the image data pointer included.
  virtual void InitFrom(const CSDKHeatMapLayerDataModel& other);

  CVString key;
  uint8_t* pImageData = nullptr;
  int32_t nImageWidth = 0;
  int32_t nImageHeight = 0;
  int32_t nZoom = 0;
  int32_t nTileSize = 0;
  int32_t nTileSize2 = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t nX = 0;
  int32_t nY = 0;
};

class CSDKHeatMapLayer;

class CSDKHeatMapLayerData : public CBaseLayerData {
 public:
  ~CSDKHeatMapLayerData() override { Clear(); }
  void Clear() override;
  // Copies of the first count models.
  void SetModels(CSDKHeatMapLayerDataModel* const* models, int count);

  CSDKHeatMapLayerDataModel** m_ppModels = nullptr;
  int32_t m_nCount = 0;
  CSDKHeatMapLayer* m_pOwner = nullptr;
};

class CSDKHeatMapLayer : public IVSDKHeatmaplayerInterface {
 public:
  CSDKHeatMapLayer();
  ~CSDKHeatMapLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  int HitTestCompass(CVBundle*, int*, int, const CVPoint&) override { return 0; }
  void ClearData() override;
  void SetDataCallback(LayerDataCallback callback) override { m_callback = callback; }
  void ReleaseHeatMapTiles() override;

  // The models' keys in order, for tests and hosts.
  std::vector<std::string> ModelKeys();
  int ModelCount();

 private:
  void RebuildModels(int zoom, const _zenmo_vi::CVRect& rect);
  void DeleteModelsLocked();
  void DrawTile(CSDKHeatMapLayerDataModel& m, const CMapStatus& status);

  CSDKHeatMapLayerData m_data[3];
  _zenmo_vi::CVMutex m_modelLock;
  CSDKHeatMapLayerDataModel** m_ppModels = nullptr;
  int32_t m_nModelCount = 0;
  int32_t m_nCapacity = kSDKHeatMapModelCapacity;
  LayerDataCallback m_callback = nullptr;
};

VRESULT CreateSDKHeatMapLayer(const CVString& interfaceName, IVInterface** out);

}  // namespace _zenmo_framework
