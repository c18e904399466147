// The vector base map's data engine: the tiles of a view nearest first, the
// requests for missing ones, substitutes for them, and the drawable layers
// and labels of loaded tiles as entity sets.
#pragma once

#include <cstdint>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"
#include "mapkit/engine/vdata/ZVDTLableCollector.h"
#include "mapkit/engine/vdata/ZVMDCache.h"

namespace _zenmo_framework {

// One row of the map level table: the display levels it serves, its data
// level and the column and row counts of its four nested grids.
struct tagMapLevelRow {
  int nMinLevel;
  int nMaxLevel;
  int nDataLevel;
  int c1, r1, c2, r2, c3, r3, c4, r4;
};

constexpr int kMapLevelRows = 8;
extern const tagMapLevelRow kMapLevelTable[kMapLevelRows];
// The world square: -2^25 to 2^25 on both axes.
_zenmo_vi::CVRect MapWorldBound();
// The row serving a display level, or -1.
int FindMapLevelRow(int level);

class CZVDEDataMap : public IVZVDBaseInterface {
 public:
  CZVDEDataMap();
  ~CZVDEDataMap() override;
  CZVDEDataMap(const CZVDEDataMap&) = delete;
  CZVDEDataMap& operator=(const CZVDEDataMap&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override;
  int Release() override;
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2,
           int storeMode, int storeParam, int tmpMax) override;
  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
            CVBundle* extra) override;
  int QueryIndoorUnit(int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override { return 0; }
  int IsDataReady(CZVDBIDArray* ids) override;
  int QueryBackup(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) override;
  int GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds, CZVDBIDArray* outIds) override;
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) override;
  int GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet) override;
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ClearCache() override;
  int ReopenTempStore() override;
  int CloseTempStore() override;
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  int GetRoadNetwork(CZVDBID* ids, int count, CZVDBEntiySet** outSet);
  int GetPointLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet);
  int GetRoadLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet);
  int SetDataConfig(CZVDEDataCfg* cfg);
  // The folder the offline part installs placed packages from, used by the
  // next Init; while empty, the previous temporary root serves. Reset keeps it.
  void SetImportRoot(const CVString& importRoot) { m_strImportRoot = importRoot; }

  // The tile walk over a grid (the world, or a data file's layer).
  static int EnumTiles(int level, const CVRect* bound, int rowIndex, int rowMinLevel, int dataLevel, int displayLevel,
                       const CVRect& gridBound, int c1, int r1, int c2, int r2, int c3, int r3, int c4, int r4,
                       CZVDBIDArray* outIds, uint32_t expand, CVRect* outAligned);
  // The walk of the level table's row for level, rowStep rows coarser.
  static int QueryTiles(int level, const CVRect* bound, int rowStep, int aboveMinOnly, uint32_t expand,
                        CZVDBIDArray* outIds, CVRect* outAligned);

  CZVMDDataset& GetDataset() { return m_dataset; }
  int GetCacheCount() const { return m_nCacheCount2; }

  CVRefCount m_ref;

 private:
  // Clears the work set, both entities, the collector and the held tiles.
  void ReleaseWork();
  CZVDBEntiyRef Hold(CZVDBEntiyRef e);
  int CollectEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet, bool roadNetwork);
  int CollectLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet, bool points, bool roads, bool skipEmpty,
                    bool mergePositions);
  CZVDBEntiy* NextWorkEntity();

  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  uint16_t m_nLastLevel = 0;
  CVRect m_rectLast;
  CZVDBIDArray m_arrLast;
  CZVDBEntiySet m_workSet;
  CZVDBEntiy m_workEntity;
  CZVDBEntiy m_roadEntity;
  CZVDTLableCollector m_collector;
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVMDDataset m_dataset;
  int m_nCacheCount = 0;
  int m_nCacheCount2 = 0;
  CVString m_strImportRoot;
  // The tiles that handed-out sets point into, kept until the next call.
  std::vector<CZVDBEntiyRef> m_held;
  // The identifiers of the last label call, which the collector points at.
  std::vector<CZVDBID> m_labelIds;
};

}  // namespace _zenmo_framework
