// The memory block cache of vector tiles and the dataset that asks the
// cache, the offline packages and the temporary downloader in turn.
#pragma once

#include <list>
#include <memory>

#include "mapkit/engine/vdata/ZVMDDataTMP.h"

namespace _zenmo_framework {

using CZVDBEntiyRef = std::shared_ptr<CZVDBEntiy>;

class CZVMDCacheElement {
 public:
  virtual ~CZVMDCacheElement() = default;
  CZVDBID m_id;
  CZVDBEntiyRef m_pEntity;
};

// Entities are shared: one handed out by Get stays alive after eviction or
// RemoveAll until its last holder lets go.
class CZVMDCache {
 public:
  CZVMDCache();
  virtual ~CZVMDCache();

  int SetCapacity(int n);
  int Find(const CZVDBID& key);
  CZVDBEntiyRef Get(const CZVDBID& key);
  int Add(const CZVDBID& key, CZVDBEntiyRef entity);
  int RemoveAll();
  int GetCount();

  // The key of every lookup: all display levels of one row share it.
  static CZVDBID LookupKey(const CZVDBID& id);

 private:
  int m_nCapacity = 0;
  std::list<CZVMDCacheElement> m_list;  // newest first
  _zenmo_vi::CVMutex m_lock;
};

class CZVMDDataset {
 public:
  CZVMDDataset();
  virtual ~CZVMDDataset();
  CZVMDDataset(const CZVMDDataset&) = delete;
  CZVMDDataset& operator=(const CZVMDDataset&) = delete;

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot, const CVString& tmpRoot2,
           const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
           int cacheCount2, int storeMode, int storeParam, int tmpMax);
  void Reset();
  int OnCommand(int action, void* arg, void* out);
  int IsReady(CZVDBID* id, int hint, int cacheOnly);
  CZVDBEntiyRef GetEntity(CZVDBID* id, int hint, int cacheOnly);
  int RequestMissing(CZVDBID** ids, int count, int mode);
  int SetDataConfig(CZVDEDataCfg* cfg) { return m_vmp.SetDataConfig(cfg); }
  CZVMDCache& GetCache() { return m_cache; }
  CZVMDDataTMP& GetTMP() { return m_tmp; }
  CZVMDDataVMP& GetVMP() { return m_vmp; }

 private:
  CZVMDDataTMP m_tmp;
  CZVMDDataVMP m_vmp;
  CZVMDCache m_cache;
};

}  // namespace _zenmo_framework
