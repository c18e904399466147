// The memory block cache of vector tiles and the dataset that asks the
// cache, the offline packages and the temporary downloader in turn.
#pragma once

#include <list>
#include <memory>

#include "mapkit/engine/vdata/ZVMDDataTMP.h"

namespace _zenmo_framework {

using CZVDBEntiyRef = std::shared_ptr<CZVDBEntiy>;

template <class T>
class CZVMDCacheElementOf {
 public:
  virtual ~CZVMDCacheElementOf() = default;
  CZVDBID m_id;
  std::shared_ptr<T> m_pEntity;
};

// Items are shared: one handed out by Get stays alive after eviction or
// RemoveAll until its last holder lets go. The map dataset keeps tiles in it,
// the data file frame its index tables.
template <class T>
class CZVMDCacheOf {
 public:
  using Ref = std::shared_ptr<T>;
  CZVMDCacheOf() { m_lock.Create(); }
  virtual ~CZVMDCacheOf() { RemoveAll(); }
  CZVMDCacheOf(const CZVMDCacheOf&) = delete;
  CZVMDCacheOf& operator=(const CZVMDCacheOf&) = delete;

  int SetCapacity(int n) {
    _zenmo_vi::CVMutexGuard g(m_lock);
    m_nCapacity = n;
    return 1;
  }
  int Find(const CZVDBID& key) { return Lookup(key) ? 1 : 0; }
  // Locked as well: RemoveAll may run on another thread.
  Ref Get(const CZVDBID& key) { return Lookup(key); }
  // Keeps capacity + 1 items, newest first; refused below capacity 1.
  int Add(const CZVDBID& key, Ref item) {
    _zenmo_vi::CVMutexGuard g(m_lock);
    if (!item || m_nCapacity < 1) return 0;
    if (static_cast<int64_t>(m_list.size()) > m_nCapacity) m_list.pop_back();
    CZVMDCacheElementOf<T> e;
    e.m_id = key;
    e.m_pEntity = std::move(item);
    m_list.push_front(std::move(e));
    return 1;
  }
  int RemoveAll() {
    _zenmo_vi::CVMutexGuard g(m_lock);
    m_list.clear();
    return 1;
  }
  int GetCount() {
    _zenmo_vi::CVMutexGuard g(m_lock);
    return static_cast<int>(m_list.size());
  }

  // The key of every tile lookup: all display levels of one row share it.
  static CZVDBID LookupKey(const CZVDBID& id) {
    CZVDBID key;
    key.Init();
    key.m_cIndexDepth = 4;
    key.m_cLevelRow = id.m_cLevelRow;
    key.m_nIndex1 = id.m_nIndex1;
    key.m_nIndex2 = id.m_nIndex2;
    key.m_nIndex3 = id.m_nIndex3;
    key.m_nIndex4 = id.m_nIndex4;
    key.m_rectBound = id.m_rectBound;
    return key;
  }

 private:
  Ref Lookup(const CZVDBID& key) {
    _zenmo_vi::CVMutexGuard g(m_lock);
    for (auto it = m_list.begin(); it != m_list.end(); ++it) {
      if (!(it->m_id == key)) continue;
      if (it->m_pEntity) return it->m_pEntity;
      m_list.erase(it);
      return nullptr;
    }
    return nullptr;
  }

  int m_nCapacity = 0;
  std::list<CZVMDCacheElementOf<T>> m_list;  // newest first
  _zenmo_vi::CVMutex m_lock;
};

using CZVMDCacheElement = CZVMDCacheElementOf<CZVDBEntiy>;
using CZVMDCache = CZVMDCacheOf<CZVDBEntiy>;

class CZVMDDataset {
 public:
  CZVMDDataset();
  virtual ~CZVMDDataset();
  CZVMDDataset(const CZVMDDataset&) = delete;
  CZVMDDataset& operator=(const CZVMDDataset&) = delete;

  int Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot, const CVString& tmpRoot2,
           const CVString& importFolder, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
           int cacheCount2, int storeMode, int storeParam, int tmpMax);
  void Reset();
  int OnCommand(int action, void* arg, void* out);
  int IsReady(CZVDBID* id, int hint, int cacheOnly);
  CZVDBEntiyRef GetEntity(CZVDBID* id, int hint, int cacheOnly);
  int RequestMissing(CZVDBID** ids, int count, int mode);
  int SetDataConfig(CZVDEDataCfg* cfg);
  CZVMDCache& GetCache() { return m_cache; }
  CZVMDDataTMP& GetTMP() { return m_tmp; }
  CZVMDDataVMP& GetVMP() { return *m_vmp; }

 private:
  CZVMDDataTMP m_tmp;
  // Behind a pointer: the offline part reads packages with the frame
  // loader, whose header needs this one.
  std::unique_ptr<CZVMDDataVMP> m_vmp;
  CZVMDCache m_cache;
};

}  // namespace _zenmo_framework
