// The traffic data engine (data type 16) behind the data query facade: the
// traffic tiles of a view on a grid of twelve rows, their stored status and
// geometry as entities, the event labels of a view, the traffic commands,
// and the switch between live and historical traffic.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/traffic/ZVIDDataset.h"
#include "mapkit/engine/vdata/ZVDEBaseInterface.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_framework {

constexpr int kTrafficDataType = 16;
// At most this many ids per query and per request.
constexpr int kTrafficMaxIds = 400;

// One row of the traffic tile grid: levels, coordinate level, tile size.
struct tagITSGridRow {
  int minLevel;
  int maxLevel;
  int coordLevel;
  int width;
  int height;
};
extern const tagITSGridRow kITSGridRows[12];
// The grid's anchor: the world rectangle in map units.
extern const CVRect kITSWorldRect;

// The tiles of a rectangle at a level (the row shift moves to a coarser
// row, whose maximum level is then written as the display level). 1 with
// ids, else 0.
int CalcITSTileIDs(int level, const CVRect& rect, CZVDBIDArray* out, int rowShift);
// The tiles of one grid row, rows bottom to top, columns left to right, at
// most 400.
int FillITSTileIDs(int level, const CVRect& rect, int row, int minLevel, int coordLevel, int displayLevel,
                   const CVRect& world, int width, int height, CZVDBIDArray* out);

class CZVDEDataITS : public IVZVDBaseInterface, public IVZVDEventSource {
 public:
  CZVDEDataITS();
  ~CZVDEDataITS() override;
  CZVDEDataITS(const CZVDEDataITS&) = delete;
  CZVDEDataITS& operator=(const CZVDEDataITS&) = delete;

  VRESULT QueryInterface(const CVString& name, IVInterface** out) override {
    return QueryOwnInterface(this, m_ref, kBVDEITSEngine, name, out);
  }
  int Release() override {
    const int n = m_ref.Release();
    if (n == 0) delete this;
    return n;
  }
  int AddRef() override { return m_ref.AddRef(); }

  int Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot, const CVString& pastTmpRoot,
           CZVDEDataCfg* cfg, CVBuffer* buffer, int labelCapacity, int tileCapacity, int memoryLimit, int fileLimit,
           int option) override;
  // Option "bForceReq": ask every tile of the view again.
  int Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* out, int requestFlag, CVBundle* options) override;
  int QueryIndoorUnit(int, const tagMapQuadrangle*, const CVString&, CZVDBIDArray*, int) override { return 0; }
  int IsDataReady(CZVDBIDArray*) override { return 0; }
  int QueryBackup(int, const tagMapQuadrangle*, CZVDBIDArray*) override { return 0; }
  // Only clears: releases the entity set and empties the out ids.
  int GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* in, CZVDBIDArray* out) override {
    return ClearQuery(level, view, in, out);
  }
  int ClearQuery(int level, const tagMapQuadrangle* view, CZVDBIDArray* in, CZVDBIDArray* out);
  // The set and its entities stay valid until the next GetEntities,
  // GetLabels or GetEventData, or Reset.
  int GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** out) override;
  int GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** out) override;
  int GetEventData(CZVDBID* id, int flag, CZVDBEntiySet** out) override;
  int OnCommand(int action, void* arg, void* out) override;
  int Reset() override;
  int ClearCache() override { return 0; }
  int ReopenTempStore() override;
  int CloseTempStore() override;
  int Reserved() override { return 0; }
  int IsInitialised() override { return m_bInitialised; }

  // (0, 0) live traffic; any other pair that week day and hour.
  void SetHistoryTime(int weekDay, int hour);

  CZVIDDataset& GetDataset() { return m_dataset; }
  // How many times Query computed its list (tests see the reuse).
  int GetComputeCount() const { return m_nComputed; }
  int GetLastIdCount();

  CVRefCount m_ref;

 private:
  int HasExpiredTiles(uint32_t now);
  void ReleaseEntities();
  int CollectEntities(CZVDBID* ids, int count, CZVDBEntiySet** out, bool labels);

  int m_bInitialised = 0;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  // Guards the last query (level, rectangle, ids) against SetHistoryTime
  // from another thread, and the entity set.
  _zenmo_vi::CVMutex m_lock;
  uint16_t m_nLastLevel = 0;
  CVRect m_rcLast;
  CZVDBIDArray m_arrLast;
  CZVDBEntiySet m_set;
  // The shares of the entities in the set: the tile cache keeps only two.
  std::vector<std::shared_ptr<CZVDBEntiy>> m_held;
  CVBuffer* m_pBuffer = nullptr;
  int m_nComputed = 0;
  CZVIDDataset m_dataset;
};

}  // namespace _zenmo_framework
