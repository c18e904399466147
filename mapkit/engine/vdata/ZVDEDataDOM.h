// The satellite data engine (DataEngineType 256): the image tiles of a view
// on a fixed grid per level, requests for missing ones, coarser stand-ins,
// and the decoded image entity of a tile; with its dataset and the small
// first-in-first-out memory cache of decoded tiles.
#pragma once

#include <functional>
#include <list>
#include <memory>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDDDataTMP.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"

namespace _zenmo_framework {

// One row of the satellite level table (map units).
struct tagDomLevelRow {
  int nMinLevel;
  int nMaxLevel;
  int nDataLevel;
  int nCellWidth;
  int nCellHeight;
};

constexpr int kDomLevelRows = 17;
extern const tagDomLevelRow kDomLevelTable[kDomLevelRows];
// The row serving a level, or -1.
int FindDomLevelRow(int level);

// The satellite tiles of a rectangle at a level, rowOffset rows coarser.
int CalcDomTileIDs(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset);
// The walk over the world grid with one row's cells (at most 500).
int CalcDomTileIDsInRect(int askedLevel, const CVRect& rect, int row, int rowMinLevel, int dataLevel,
                         int displayLevel, const CVRect& world, int cellWidth, int cellHeight, CZVDBIDArray* outIds,
                         int dataType = kDataEngineSatellite);
// Walks a level table whose rows hold (min, max, data level, cell width,
// cell height); the grid is the satellite world's.
int CalcGridTileIDs(const tagDomLevelRow* table, int rows, int dataType, int level, const CVRect* rect,
                    CZVDBIDArray* outIds, int rowOffset);
// Keeps the cells that touch the view quadrangle, nearest the bound's centre
// first, at most 500; 0 when none is left.
int KeepViewTilesNearestFirst(const tagMapQuadrangle& view, const CVRect& bound, CZVDBIDArray* outIds);
// Coarser loaded stand-ins of missing cells: row offsets 1 to 3, at most 20,
// coarsest first. calc lists the cells of a rectangle at an offset.
int CollectBackupIDs(int level, CZVDBIDArray* missingIds, CZVDBIDArray* outIds,
                     int (*calc)(int level, const CVRect* rect, CZVDBIDArray* out, int rowOffset),
                     const std::function<int(const CZVDBID*)>& isReady);

// The tile list of the last view an image engine was asked for: the same
// view asked again is answered from it without working the tiles out anew.
class CZVDELastView {
 public:
  CZVDELastView() { Clear(); }
  void Clear();
  // The view's tiles into the empty outIds, nearest first; calc lists the
  // cells of the bound for a new view (0: none). 1 when outIds holds tiles.
  int ViewTiles(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds,
                const std::function<int(const CVRect& bound, CZVDBIDArray* out)>& calc);
  // Keeps the list as the caller changed it (versions and stamps read in).
  void Keep(const CZVDBIDArray& ids) { m_ids.Copy(ids); }
  const CZVDBIDArray& Ids() const { return m_ids; }

 private:
  int m_nLevel = 0;
  CVRect m_rect;
  CZVDBIDArray m_ids;
};

// The argument checks of the image engines' and datasets' Init.
bool ImageEngineArgsOk(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2);

// An image dataset's Init after its checks: the downloader released, the
// cache emptied and limited, the downloader started (undone on failure).
template <class Tmp, class Cache>
int StartImageDataset(Tmp& tmp, Cache& cache, const CVString& tmpRoot, const CVString& tmpPastRoot,
                      CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount2, int storeMode, int storeParam,
                      int tmpMax) {
  tmp.Release();
  cache.Clear();
  cache.SetMaxCount(cacheCount2);
  if (!tmp.Init(tmpRoot, tmpPastRoot, dataCfg, workBuffer, &cache, storeMode, storeParam, tmpMax)) {
    tmp.Release();
    cache.Clear();
    return 0;
  }
  return 1;
}

class CZVDDCacheElement {
 public:
  virtual ~CZVDDCacheElement() = default;
  CZVDBID m_id;
  std::unique_ptr<CZVDBEntiy> m_pEntity;
};

// First in, first out: Find does not move an element; at most limit + 1
// elements are held.
class CZVDDCache {
 public:
  CZVDDCache() { m_mutex.Create(); }
  virtual ~CZVDDCache() = default;
  int SetMaxCount(int n);
  int Clear();
  int Contains(const CZVDBID& id);
  // The caller holds GetMutex().
  CZVDBEntiy* Find(const CZVDBID& id);
  // Takes over the entity (destroyed when refused).
  int Add(const CZVDBID& id, CZVDBEntiy* entity);
  int GetCount();
  _zenmo_vi::CVMutex& GetMutex() { return m_mutex; }

 private:
  int m_nMaxCount = 0;
  std::list<CZVDDCacheElement> m_list;  // newest first
  _zenmo_vi::CVMutex m_mutex;
};

class CZVDDDataset {
 public:
  CZVDDDataset();
  virtual ~CZVDDDataset() = default;
  CZVDDDataset(const CZVDDDataset&) = delete;
  CZVDDDataset& operator=(const CZVDDDataset&) = delete;

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
           int cacheCount2, int storeMode, int storeParam, int tmpMax);
  void Release();
  int OnCommand(int action);
  int RequestTiles(CZVDBID** ids, int count);
  int IsTileReady(const CZVDBID* id);
  // The caller holds the cache mutex.
  CZVDBEntiy* GetTileData(const CZVDBID* id);

  CZVDDDataTMP& GetTMP() { return m_tmp; }
  CZVDDCache& GetCache() { return m_cache; }

 private:
  CZVDDDataTMP m_tmp;
  CZVDDCache m_cache;
};

class CZVDEDataDOM : public IVZVDBaseInterface {
 public:
  CZVDEDataDOM();
  ~CZVDEDataDOM() override;
  CZVDEDataDOM(const CZVDEDataDOM&) = delete;
  CZVDEDataDOM& operator=(const CZVDEDataDOM&) = delete;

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
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) override;
  int GetLabels(CZVDBID*, int, CZVDBEntiySet**) override { return 0; }
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ClearCache() override { return 0; }
  int ReopenTempStore() override { return m_dataset.GetTMP().ReopenStore(); }
  int CloseTempStore() override { return m_dataset.GetTMP().CloseStore(); }
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  CZVDDDataset& GetDataset() { return m_dataset; }

  CVRefCount m_ref;

 private:
  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDELastView m_last;
  CZVDBEntiySet m_resultSet;
  CVBuffer* m_pWorkBuffer = nullptr;
  CZVDDDataset m_dataset;
};

}  // namespace _zenmo_framework
