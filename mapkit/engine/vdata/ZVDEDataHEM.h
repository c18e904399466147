// The heat-map data engine (DataEngineType 0x1000001): the heat-map tiles of
// a view on the satellite grid with a level table of its own, requests for
// the missing and expired ones, coarser stand-ins, and the decoded image
// entity of a tile; with its dataset and its locked memory cache.
#pragma once

#include <memory>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEDataDOM.h"
#include "mapkit/engine/vdata/ZVDHDataTMP.h"

namespace _zenmo_framework {

// Levels 17 to 20 share row 0's 512-unit cells; rows 1 to 14 are levels
// 16 down to 3.
constexpr int kHeatMapLevelRows = 15;
extern const tagDomLevelRow kHeatMapLevelTable[kHeatMapLevelRows];

// The heat-map tiles of a rectangle at a level, rowOffset rows coarser.
int CalcHeatMapTileIDs(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset);

class CZVDHDataset {
 public:
  CZVDHDataset() = default;
  virtual ~CZVDHDataset() = default;
  CZVDHDataset(const CZVDHDataset&) = delete;
  CZVDHDataset& operator=(const CZVDHDataset&) = delete;

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
           int cacheCount2, int storeMode, int storeParam, int tmpMax);
  void Release();
  int OnCommand(int action, void* arg, void* out);
  int RequestTiles(CZVDBID** ids, int count);
  int IsTileReady(const CZVDBID* id);
  // Fills the identifier from the store when the tile is there; the entity
  // (shared with the memory cache) only with wantImage or from the cache.
  CZVDBEntiyPtr GetTileData(CZVDBID* id, int* found, int* expired, int wantImage);

  CZVDHDataTMP& GetTMP() { return m_tmp; }
  CZVDHCache& GetCache() { return m_cache; }

 private:
  CZVDHDataTMP m_tmp;
  CZVDHCache m_cache;
};

class CZVDEDataHEM : public IVZVDBaseInterface {
 public:
  CZVDEDataHEM();
  ~CZVDEDataHEM() override;
  CZVDEDataHEM(const CZVDEDataHEM&) = delete;
  CZVDEDataHEM& operator=(const CZVDEDataHEM&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2,
           int storeMode, int storeParam, int tmpMax) override;
  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
            CVBundle* extra) override;
  int QueryIndoorUnit(int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override { return 0; }
  int IsDataReady(CZVDBIDArray*) override { return 0; }
  int QueryBackup(int, const tagMapQuadrangle*, CZVDBIDArray*) override { return 0; }
  int GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds, CZVDBIDArray* outIds) override;
  // The set holds the cache's own entities; the engine keeps them alive
  // until its next entity call, also when the cache drops them.
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) override;
  int GetLabels(CZVDBID*, int, CZVDBEntiySet**) override { return 0; }
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ClearCache() override { return 0; }
  int ReopenTempStore() override { return 0; }
  int CloseTempStore() override { return 0; }
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  CZVDHDataset& GetDataset() { return m_dataset; }
  const CZVDBIDArray& GetLastIds() const { return m_last.Ids(); }

  CVRefCount m_ref;

 private:
  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDELastView m_last;
  CZVDBEntiySet m_resultSet;
  std::vector<CZVDBEntiyPtr> m_held;  // what the result set points into
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVDHDataset m_dataset;
};

}  // namespace _zenmo_framework
