// The SDK tile layer ("sdktile"): raster tiles the application supplies,
// from a URL template or through its tile callback, drawn over the base map
// as textured squares. Tiles come from a custom tile dataset and are kept
// as grid draw records in a small cache, reused by id.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/GridDrawObj.h"
#include "mapkit/engine/control/LayerInterfaces.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/vdata/ZVDSTDataSet.h"

namespace _zenmo_framework {

constexpr uint32_t kSDKTileDataType = 0x1000010;
constexpr int kSDKTileMaxIds = 500;
constexpr int kSDKTileMaxCache = 20;

struct SDKTileLevelRow {
  int level;
  int32_t span;  // map units of a tile side
};
// 20 rows, levels 22 down to 3.
constexpr int kSDKTileLevelRows = 20;
const SDKTileLevelRow* SDKTileLevelTable();

// Appends the ids of the tiles of the row's span that overlap the
// rectangle, clipped to the world square, rows from the bottom, at most
// kSDKTileMaxIds in all.
void SDKTileEnumerateTileIds(int row, int askedLevel, bool offset, const _zenmo_vi::CVRect& rect, CZVDBIDArray& out);
// The tiles of level L (offset rows coarser); false without such a row.
bool SDKTileEnumerateLevelTileIds(int level, const _zenmo_vi::CVRect& rect, CZVDBIDArray& out, int offset);

class CSDKTileLayer;

class CSDKTileData : public CBaseLayerData {
 public:
  ~CSDKTileData() override { Clear(); }
  // Drops this data's reference on its tiles (they stay cached).
  void Clear() override;
  // Makes the tiles of the set's entities; false when memory ran out.
  bool BuildTile(CZVDBEntiySet* set);

  CZVDBIDArray m_arrIds;
  CZVDBIDArray m_arrIds2;
  int32_t m_nMaxDrawLayers = 0;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles;
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrTiles2;
  CSDKTileLayer* m_pOwner = nullptr;
};

class CSDKTileSource {
 public:
  CSDKTileSource();
  ~CSDKTileSource();
  CSDKTileSource(const CSDKTileSource&) = delete;
  CSDKTileSource& operator=(const CSDKTileSource&) = delete;

  int Init(const CVString& folder, const CVString& url, int kind, int storeMax);
  // 1 with the ids of the level's tiles touching the quadrangle, nearest
  // the view's centre first; request asks a URL dataset for missing ones.
  int QueryTiles(int level, const tagMapQuadrangle& quad, CZVDBIDArray& out, int request);
  // For the ids whose tile is not ready, the ready tiles one, two or three
  // rows coarser that cover them, at most 20, coarsest first; the count.
  int FindFallbackTiles(const CZVDBIDArray& ids, CZVDBIDArray& out);
  // The set of the ids' entities (valid until the next call), or null while
  // the dataset has none.
  CZVDBEntiySet* GetEntities(const CZVDBID* ids, int count);
  void SetCallback(LayerDataCallback callback, void* context);

  int32_t m_nLevel = 0;
  _zenmo_vi::CVRect m_rectView;
  CZVDBIDArray m_arrCachedIds;
  CZVDBEntiySet m_entitySet;
  CZVDBEntiyPtr m_pHeld;  // keeps the set's entity alive while it is read
  CZVDSTDataSet m_dataSet;
  int32_t m_nKind = 0;
  CSDKTileLayer* m_pLayer = nullptr;
  CSDKTileLayer* m_pLayer2 = nullptr;
  // Test seam: enumerations made.
  int m_nEnumerations = 0;
};

class CSDKTileLayer : public IVSDKTilelayerInterface {
 public:
  CSDKTileLayer();
  ~CSDKTileLayer() override;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return ++m_nRefCount; }
  int Draw(const CMapStatus& status, int pass) override;
  int Update(const CMapStatus& status) override;
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  int HitTestCompass(CVBundle*, int*, int, const CVPoint&) override { return 0; }
  void ClearData() override;
  void SetDataCallback(LayerDataCallback callback) override;
  void SetGLContext(_zenmo_vi::CBGLContext* context) override;
  int Configure(const CVBundle& bundle) override;
  int SetRange(const CVBundle& bundle) override;
  int ClearCache() override;

  int IsConfigured() const { return m_nConfigured.load(); }
  void GetRange(float* minLevel, float* maxLevel);
  _zenmo_vi::CVRect GetBound();
  // Under the source lock, for tests and benches.
  int GetCacheSize();
  int GetEnumerations();
  int GetSourceKind();
  // How many of the ids the dataset has ready.
  int CountReadyTiles(const CZVDBIDArray& ids);
  // Tiles of a URL dataset being downloaded. A queued tile is not counted:
  // it goes out only with the next request for missing tiles, which never
  // comes once every tile of the view is stored.
  int DownloadsInFlight();

 private:
  friend class CSDKTileData;
  // Intersection of the view's bound and the layer's bound; false when empty.
  bool ClipViewToBound(const CMapStatus& status, _zenmo_vi::CVRect* out);
  void ReuseCachedTiles(CSDKTileData* data);
  void BuildNewTiles(CSDKTileData* data);
  void CacheTile(GridDrawLayerMan* tile);
  void DrawTileImages(GridDrawLayerMan* tile, GridDrawObj* obj, const CMapStatus& status);
  static void DestroyTile(GridDrawLayerMan* tile);

  std::atomic<int> m_nConfigured{0};
  CSDKTileSource m_source;
  float m_fMaxLevel = 21.0f;
  float m_fMinLevel = 3.0f;
  _zenmo_vi::CVMutex m_lock;  // the level range and the bound
  int32_t m_boundLeft = 0, m_boundTop = 0, m_boundRight = 0, m_boundBottom = 0;
  CSDKTileData m_data[3];
  // Most recently used first.
  _zenmo_vi::CVArray<GridDrawLayerMan*> m_arrCache;
  int32_t m_nCacheLimit = 0;
  // Update, Configure, ClearCache and ClearData use the source and the
  // cache under it.
  _zenmo_vi::CVMutex m_sourceLock;
  LayerDataCallback m_callback = nullptr;
};

VRESULT CreateSDKTileLayer(const CVString& interfaceName, IVInterface** out);

}  // namespace _zenmo_framework
