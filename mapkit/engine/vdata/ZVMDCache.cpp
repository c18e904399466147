/*
 * Looks up map tiles in a fixed order: the memory cache, then the offline part m_vmp, then the
 * store part m_tmp. GetEntity adds what it loads to the cache under the lookup key, while IsReady
 * follows the same order and adds nothing. Init has to succeed first, as it sets up both parts and
 * connects them.
 */
#include "mapkit/engine/vdata/ZVMDCache.h"

#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

// ---- dataset ----

CZVMDDataset::CZVMDDataset() : m_vmp(std::make_unique<CZVMDDataVMP>()) { m_tmp.m_nMode = 1; }

CZVMDDataset::~CZVMDDataset() {
  m_vmp->Reset();
  m_tmp.Reset();
}

int CZVMDDataset::Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       const CVString& tmpRoot2, const CVString& importFolder, CZVDEDataCfg* dataCfg,
                       CVBuffer* workBuffer, int cacheCount, int cacheCount2, int storeMode, int storeParam,
                       int tmpMax) {
  // Arguments are checked before anything is reset, so a refused call leaves the dataset as it
  // was. Later failures reset both parts.
  if (cfgRoot.IsEmpty() || mapPackRoot.IsEmpty() || tmpRoot.IsEmpty()) return 0;
  if (cacheCount < 0 || cacheCount2 < 0 || storeMode < 0 || storeParam < 0 || tmpMax < 0) return 0;
  if (!dataCfg || !workBuffer) return 0;
  m_vmp->Reset();
  m_tmp.Reset();
  m_cache.SetCapacity(cacheCount2);
  // The package root ends in a two-character phone-class folder.
  CVString packRoot = mapPackRoot;
  const int len = packRoot.GetLength();
  // "/pack/xx" becomes "/pack/"; a root of two characters or fewer becomes empty.
  packRoot = len > 2 ? packRoot.Left(len - 2) : CVString();
  auto fail = [this]() {
    m_vmp->Reset();
    m_tmp.Reset();
    return 0;
  };
  if (!m_vmp->Init(packRoot, importFolder, dataCfg, workBuffer, cacheCount)) return fail();
  if (!m_tmp.Init(tmpRoot, tmpRoot2, dataCfg, workBuffer, storeMode, storeParam, tmpMax)) return fail();
  // m_tmp gets a plain pointer, while m_vmp stays owned by the dataset.
  if (!m_tmp.SetOfflinePart(m_vmp.get())) return fail();
  return 1;
}

void CZVMDDataset::Reset() {
  m_vmp->Reset();
  m_tmp.Reset();
}

int CZVMDDataset::SetDataConfig(CZVDEDataCfg* cfg) { return m_vmp->SetDataConfig(cfg); }

int CZVMDDataset::OnCommand(int action, void* arg, void* out) {
  if (action == 100 || action == 101 || action == 108 || (action >= 200 && action <= 216) || action == 1000)
    return m_vmp->OnCommand(action, arg, out);
  if (action >= 300 && action <= 303) return m_tmp.OnCommand(action, arg);
  return 0;
}

int CZVMDDataset::IsReady(CZVDBID* id, int hint, int cacheOnly) {
  if (!id) return 0;
  const CZVDBID key = CZVMDCache::LookupKey(*id);
  if (m_cache.Find(key)) return 1;
  // With cacheOnly set, neither part is asked, so a miss here says nothing about offline or stored
  // data.
  if (cacheOnly) return 0;
  if (m_vmp->HasOfflineData(id->m_cLevel, id->m_rectBound, id, hint)) return 1;
  return m_tmp.IsReady(id);
}

CZVDBEntiyRef CZVMDDataset::GetEntity(CZVDBID* id, int hint, int cacheOnly) {
  if (!id) return nullptr;
  const CZVDBID key = CZVMDCache::LookupKey(*id);
  if (CZVDBEntiyRef e = m_cache.Get(key)) return e;
  if (cacheOnly) return nullptr;
  if (CZVDBEntiy* raw = m_vmp->GetOfflineEntity(id->m_cLevel, id->m_rectBound, hint)) {
    CZVDBEntiyRef e(raw);
    // The offline part was asked by level and bounds, not by the full id, so the entity is given
    // the key it is cached under.
    e->SetID(key);
    CZVMDCounters::AddOfflineLoad();
    m_cache.Add(key, e);
    return e;
  }
  if (CZVDBEntiy* raw = m_tmp.Load(*id)) {
    CZVDBEntiyRef e(raw);
    CZVMDCounters::AddStoreLoad();
    m_cache.Add(key, e);
    return e;
  }
  return nullptr;
}

int CZVMDDataset::RequestMissing(CZVDBID** ids, int count, int mode) {
  // Modes other than 1 request nothing; missing tiles are asked for through m_tmp alone.
  if (mode != 1) return 0;
  return m_tmp.Request(ids, count);
}

}  // namespace _zenmo_framework
