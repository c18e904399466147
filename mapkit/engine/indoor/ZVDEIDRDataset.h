// The data side of the indoor engine: unit entities, block lists and
// building descriptions from the caches, the local file sets and the
// temporary stores, in that order; the floors the user chose; the indoor
// actions handed to the stores. Lookups hand out shared objects, so that
// one in use outlives an eviction or a clear on another thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/indoor/ZVDEDataIDRTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRCache.h"
#include "mapkit/engine/indoor/ZVDEIDRDesTMP.h"
#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"

namespace _zenmo_framework {

// At most this many floor choices wait for their descriptions.
constexpr int kIDRPendingFloorsMax = 20;

class CZVDEIDRDataset {
 public:
  CZVDEIDRDataset();
  CZVDEIDRDataset(const CZVDEIDRDataset&) = delete;
  CZVDEIDRDataset& operator=(const CZVDEIDRDataset&) = delete;
  virtual ~CZVDEIDRDataset();

  int Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& tmpRoot, const CVString& tmpRoot2,
           const CVString& oldTmpRoot, CZVDEDataCfg* cfg, CVBuffer* buffer, int e1, int e2, int e3, int e4, int e5);
  void Reset();
  int OnCommand(int action, CZVDEBaseIDRDes* arg);
  int HasData(CZVDBID* unit, int noFetch);
  std::shared_ptr<CZVDBEntiy> GetUnitEntity(const CZVDBID* unit);
  std::shared_ptr<CZVDBEntiy> GetLabelEntity(const CZVDBID* unit);
  std::shared_ptr<CZVDBMap> GetBlock(const CZVDBID* block);
  std::shared_ptr<CZVDEBaseIDRDes> GetDescription(const CZVDBID* unit);
  int ExpandBlock(CZVDBID* block, CZVDBIDArray* out);
  int ExpandBlockAllFloors(CZVDBID* block, CZVDBIDArray* out);
  int IsDescriptionCurrent(CZVDBID* unit);
  int FillDescription(CZVDEBaseIDRDes* arg);
  int SetFocusFloor(CZVDEBaseIDRDes* arg);
  int RequestData(CZVDBID** ids, int count);
  int RequestDescriptions(const CZVDBIDArray& ids);
  int HasLocalFiles(int level, const CVRect* rect);
  int IsChanged();
  void ClearChanged();

  CZVDEDataIDRTMP& GetUnitStore() { return m_unitTmp; }
  CZVDEIDRDesTMP& GetDescriptionStore() { return m_desTmp; }
  CZVDEIDRFileStore& GetFileStore() { return m_files; }
  CZVDEIDRCache& GetUnitCache() { return m_unitCache; }
  CZVDEIDRCache& GetBlockCache() { return m_blockCache; }
  CZVDEIDRCache& GetDescriptionCache() { return m_desCache; }
  int GetPendingFloorCount();
  // The pending floor of a building, empty when none.
  CVString GetPendingFloor(const CVString& buildingId);

 private:
  void ApplyPendingFloor(CZVDEBaseIDRDes* des);
  void RecordFloor(const CVString& building, const CVString& floor);

  CZVDEDataIDRTMP m_unitTmp;
  CZVDEIDRDesTMP m_desTmp;
  CZVDEIDRFileStore m_files;
  CZVDEIDRCache m_unitCache;
  CZVDEIDRCache m_blockCache;
  CZVDEIDRCache m_desCache;
  _zenmo_vi::CVMutex m_floorLock;
  std::map<std::u16string, CVString> m_pendingFloors;
  _zenmo_vi::CVMutex m_desLock;
  CZVDEDataCfg* m_pDataCfg = nullptr;
  std::atomic<int> m_nChanged{0};
};

}  // namespace _zenmo_framework
