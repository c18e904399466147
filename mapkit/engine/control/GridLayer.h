// The base-map layer "map": the view's vector tiles as a grid of draw
// records. The data thread asks the data facade for the view, reuses cached
// records, builds at most one or two new tiles per update and fills gaps
// with loaded substitutes; the drawing thread draws the pattern under
// missing tiles, then the substitutes, then the tiles.
#pragma once

#include <cstdint>

#include "mapkit/engine/control/BaseLayerData.h"
#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/control/GridImageDrawObj.h"
#include "mapkit/engine/control/LayerInterfaces.h"

namespace _zenmo_framework {

constexpr const char* kGridLayerLibName = "zenmo_map_vbaselayer_0";
constexpr const char* kGridLayerInterface = "zenmo_map_vbaselayer_control";

// The data types of the layer: the vector map, or the road network over
// satellite images; satellite image tiles themselves carry 256.
constexpr int kGridDataMap = 1;
constexpr int kGridDataSatelliteImage = 256;
constexpr int kGridDataSatellite = 257;

constexpr int kGridCacheMinimum = 40;
constexpr float kSkyDrawOrder = 8100.0f;

// The layer data object that travels through the swap.
class CGridData : public CBaseLayerData {
 public:
  CGridData() = default;
  ~CGridData() override;
  // Gives back every record it holds and empties its lists.
  void Clear() override;

  CZVDBIDArray m_arrMissing;
  CZVDBIDArray m_arrCandidates;
  int m_nMaxLayers = 0;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrMain;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrSubstitutes;
};

// Pattern step of the background under missing tiles: 32 / 2^f, f the
// fractional part of the level capped at 0.95.
float GridPatternStep(float level);

// The quad (x, y, z) x 4 and texture coordinates (u, v) x 4 that
// DrawTileBackground and DrawTileColour draw for a tile, relative to the
// tile's translated origin.
void GridTileQuad(const CZVDBID& tile, const CMapStatus& status, float vertices[12], float texCoords[8]);

class CGridLayer : public IVBasemaplayerInterface, public IDrawObjOwner {
 public:
  // The registered create function: a new layer queried for the name.
  static VRESULT CreateInstance(const CVString& interfaceName, IVInterface** out);

  CGridLayer();
  ~CGridLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  void ClearData() override;
  void SetStyleMode(int mode) override;
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  // Slots 27 to 29 and 31.
  void SetBuildingsShown(int value) override { m_nFlagWord = value; }
  int GetBuildingsShown() override { return m_nFlagWord; }
  void SetSatellite(int on, int showVector) override { SetSatelliteMode(on, showVector); }
  int SetSatelliteMode(int on, int showVector);
  int SendSatelliteStyleOnce();

  uint32_t GetFrameTexture(int index) override;
  uint32_t GetSkyTextureHeight() override;
  int32_t GetSkyLineHeight() override;

  int GetDataType() const { return m_nDataType; }
  int GetVectorFlag() const { return m_nVectorFlag; }
  int GetCacheLimit() const { return m_nCacheLimit; }
  int GetCacheSize() const { return m_arrCache.GetSize(); }
  GridDrawLayerMan* GetCached(int i) const { return m_arrCache[i]; }
  CGridData* GetData(int i) { return &m_data[i]; }
  // Set the first time an object is queued for drawing.
  int DrewSomething() const { return m_nDrewSomething; }

  // Draw helpers (GL thread, the tile transform of the status).
  void DrawTileBackground(const CZVDBID& tile, const CMapStatus& status);
  void DrawTileColour(const CZVDBID& tile, const CMapStatus& status);

 protected:
  // Posts EngineDataMessage 65289 code 11 through the map control.
  virtual void OnMapDataComplete();

 private:
  void TakeCached(CGridData* data, bool substitutes);
  int LoadTiles(CGridData* data, int limit);
  int LoadSubstitutes(CGridData* data);
  int LoadList(CGridData* data, CZVDBIDArray& ids, int limit, bool substitutes);
  void AddEntities(CGridData* data, CZVDBEntiySet* set, bool substitutes);
  void AddToCache(GridDrawLayerMan* record);
  void DestroyCache();
  int StyleScheme();
  void DrawRecords(_zenmo_vi::CVArray<GridDrawLayerMan*>& records, const CMapStatus& status, bool last);

  CGridData m_data[3];
  int m_nCacheLimit = kGridCacheMinimum;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrCache;
  int m_nDrewSomething = 0;
  int m_nVectorFlag = 1;
  int m_nSatelliteStyleSent = 0;
  int m_nFlagWord = 1;
  int m_nDataType = kGridDataMap;
  int m_nStyleIndex = 0;
  int m_nLevel = 0;
  CSkyDrawObj* m_pSky = nullptr;
};

}  // namespace _zenmo_framework
