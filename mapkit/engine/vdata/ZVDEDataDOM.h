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

// What the image datasets (satellite, heat map) share: the downloader and
// the memory cache of decoded tiles, started and released together.
template <class Tmp, class Cache>
class CZVDEImageDataset {
 public:
  CZVDEImageDataset() = default;
  virtual ~CZVDEImageDataset() = default;
  CZVDEImageDataset(const CZVDEImageDataset&) = delete;
  CZVDEImageDataset& operator=(const CZVDEImageDataset&) = delete;

  // After the argument checks: the downloader released, the cache emptied
  // and limited, the downloader started (undone on failure).
  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
           int cacheCount2, int storeMode, int storeParam, int tmpMax) {
    if (!ImageEngineArgsOk(cfgRoot, mapPackRoot, tmpRoot, dataCfg, workBuffer, cacheCount, cacheCount2)) return 0;
    Release();
    m_cache.SetMaxCount(cacheCount2);
    if (!m_tmp.Init(tmpRoot, tmpPastRoot, dataCfg, workBuffer, &m_cache, storeMode, storeParam, tmpMax)) {
      Release();
      return 0;
    }
    return 1;
  }
  void Release() {
    m_tmp.Release();
    m_cache.Clear();
  }
  int RequestTiles(CZVDBID** ids, int count) { return m_tmp.RequestTiles(ids, count); }

  Tmp& GetTMP() { return m_tmp; }
  Cache& GetCache() { return m_cache; }

 protected:
  Tmp m_tmp;
  Cache m_cache;
};

// What the image engines share around their dataset (which has Init,
// Release and IsTileReady): the reference count, Init and Reset, the last
// view, and the result set that GetEntities fills with each tile's entity.
template <class Dataset>
class CZVDEImageEngine : public IVZVDBaseInterface {
 public:
  // The cells of a rectangle at a level, rowOffset rows coarser.
  using TileCalc = int (*)(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset);

  CZVDEImageEngine(const char* interfaceName, TileCalc calc) : m_interfaceName(interfaceName), m_calc(calc) {}
  CZVDEImageEngine(const CZVDEImageEngine&) = delete;
  CZVDEImageEngine& operator=(const CZVDEImageEngine&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, m_interfaceName, name, out);
  }
  int Release() override {
    const int n = m_ref.Release();
    if (n == 0) delete this;
    return n;
  }
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2,
           int storeMode, int storeParam, int tmpMax) override {
    if (!ImageEngineArgsOk(cfgRoot, mapPackRoot, tmpRoot, dataCfg, workBuffer, cacheCount, cacheCount2)) return 0;
    Reset();
    m_pDataCfg = dataCfg;
    m_pWorkBuffer = workBuffer;
    if (!m_dataset.Init(cfgRoot, mapPackRoot, tmpRoot, tmpPastRoot, dataCfg, workBuffer, cacheCount, cacheCount2,
                        storeMode, storeParam, tmpMax))
      return 0;
    m_bInitialised = 1;
    return 1;
  }
  int QueryIndoorUnit(int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override { return 0; }
  int IsDataReady(CZVDBIDArray*) override { return 0; }
  int QueryBackup(int, const tagMapQuadrangle*, CZVDBIDArray*) override { return 0; }
  int GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                   CZVDBIDArray* outIds) override {
    if (!view || !outIds || view->GetBound().IsRectEmpty()) return 0;
    ReleaseResult();
    return CollectBackupIDs(level, missingIds, outIds, m_calc,
                            [this](const CZVDBID* id) { return m_dataset.IsTileReady(id); });
  }
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) override {
    if (!ids || count < 1) return 0;
    ReleaseResult();
    for (int i = 0; i < count; ++i) {
      CZVDBID& id = ids[i];
      m_resultSet.SetLevel(static_cast<uint16_t>(static_cast<uint8_t>(id.m_cAskedLevel)));
      m_resultSet.UnionBound(id.m_rectBound);
      AddTileEntity(id);
    }
    if (m_resultSet.GetData().GetSize() == 0) return 0;
    if (outSet) *outSet = &m_resultSet;
    return 1;
  }
  int GetLabels(CZVDBID*, int, CZVDBEntiySet**) override { return 0; }
  int Reset() override {
    m_pDataCfg = nullptr;
    m_last.Clear();
    ReleaseResult();
    m_pWorkBuffer = nullptr;
    m_dataset.Release();
    m_bInitialised = 0;
    return 1;
  }
  int ClearCache() override { return 0; }
  int ReopenTempStore() override { return 0; }
  int CloseTempStore() override { return 0; }
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  Dataset& GetDataset() { return m_dataset; }

  CVRefCount m_ref;

 protected:
  // Empties the result set (and whatever keeps its entities alive).
  virtual void ReleaseResult() { m_resultSet.Release(); }
  // Adds the tile's entity, when there is one, to m_resultSet.
  virtual void AddTileEntity(CZVDBID& id) = 0;

  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  CZVDELastView m_last;
  CZVDBEntiySet m_resultSet;
  CVBuffer* m_pWorkBuffer = nullptr;
  Dataset m_dataset;

 private:
  const char* m_interfaceName;
  TileCalc m_calc;
};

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

class CZVDDDataset : public CZVDEImageDataset<CZVDDDataTMP, CZVDDCache> {
 public:
  int OnCommand(int action);
  int IsTileReady(const CZVDBID* id);
  // The caller holds the cache mutex.
  CZVDBEntiy* GetTileData(const CZVDBID* id);
};

class CZVDEDataDOM : public CZVDEImageEngine<CZVDDDataset> {
 public:
  CZVDEDataDOM();
  ~CZVDEDataDOM() override;

  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
            CVBundle* extra) override;
  int OnCommand(int action, void* arg, void* out) override;
  int ReopenTempStore() override { return m_dataset.GetTMP().ReopenStore(); }
  int CloseTempStore() override { return m_dataset.GetTMP().CloseStore(); }

 private:
  // Each tile gets its own copy in the set.
  void AddTileEntity(CZVDBID& id) override;
};

}  // namespace _zenmo_framework
