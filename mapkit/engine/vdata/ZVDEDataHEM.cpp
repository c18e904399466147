#include "mapkit/engine/vdata/ZVDEDataHEM.h"

#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

const tagDomLevelRow kHeatMapLevelTable[kHeatMapLevelRows] = {
    {17, 20, 17, 512, 512},         {16, 16, 16, 1024, 1024},       {15, 15, 15, 2048, 2048},
    {14, 14, 14, 4096, 4096},       {13, 13, 13, 8192, 8192},       {12, 12, 12, 16384, 16384},
    {11, 11, 11, 32768, 32768},     {10, 10, 10, 65536, 65536},     {9, 9, 9, 131072, 131072},
    {8, 8, 8, 262144, 262144},      {7, 7, 7, 524288, 524288},      {6, 6, 6, 1048576, 1048576},
    {5, 5, 5, 2097152, 2097152},    {4, 4, 4, 4194304, 4194304},    {3, 3, 3, 8388608, 8388608},
};

int CalcHeatMapTileIDs(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset) {
  return CalcGridTileIDs(kHeatMapLevelTable, kHeatMapLevelRows, kDataEngineHeatMap, level, rect, outIds, rowOffset);
}

// ---- dataset ----

int CZVDHDataset::Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
                       int cacheCount2, int storeMode, int storeParam, int tmpMax) {
  if (!ImageEngineArgsOk(cfgRoot, mapPackRoot, tmpRoot, dataCfg, workBuffer, cacheCount, cacheCount2)) return 0;
  return StartImageDataset(m_tmp, m_cache, tmpRoot, tmpPastRoot, dataCfg, workBuffer, cacheCount2, storeMode,
                           storeParam, tmpMax);
}

void CZVDHDataset::Release() {
  m_tmp.Release();
  m_cache.Clear();
}

int CZVDHDataset::OnCommand(int action, void* arg, void* out) {
  return action >= 800 && action <= 803 ? m_tmp.OnCommand(action, arg, out) : 0;
}

int CZVDHDataset::RequestTiles(CZVDBID** ids, int count) { return m_tmp.RequestTiles(ids, count); }

int CZVDHDataset::IsTileReady(const CZVDBID* id) {
  if (!id) return 0;
  if (m_cache.Find(*id)) return 1;
  return m_tmp.IsInStore(id);
}

CZVDBEntiyPtr CZVDHDataset::GetTileData(CZVDBID* id, int* found, int* expired, int wantImage) {
  if (!id) return nullptr;
  if (CZVDBEntiyPtr e = m_cache.Find(*id)) {
    if (found) *found = 1;
    if (expired) *expired = id->m_nStamp1 < _zenmo_vi::VGetTimeSecond() ? 1 : 0;
    return e;
  }
  CZVDBEntiy* raw = m_tmp.ReadEntity(id, found, expired, wantImage);
  if (!raw) return nullptr;
  CZVDBEntiyPtr e(raw);
  m_cache.Add(*id, e);
  return e;
}

// ---- engine ----

CZVDEDataHEM::CZVDEDataHEM() = default;

CZVDEDataHEM::~CZVDEDataHEM() { Reset(); }

VRESULT CZVDEDataHEM::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kBVDEHEMEngine, name, out);
}

int CZVDEDataHEM::Release() {
  const int n = m_ref.Release();
  if (n == 0) delete this;
  return n;
}

int CZVDEDataHEM::Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
                       int cacheCount2, int storeMode, int storeParam, int tmpMax) {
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

int CZVDEDataHEM::Reset() {
  m_pDataCfg = nullptr;
  m_last.Clear();
  m_resultSet.Release();
  m_held.clear();
  m_pWorkBuffer = nullptr;
  m_dataset.Release();
  m_bInitialised = 0;
  return 1;
}

int CZVDEDataHEM::Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                        CVBundle*) {
  const int got = m_last.ViewTiles(level, view, outIds, [level](const CVRect& bound, CZVDBIDArray* out) {
    return CalcHeatMapTileIDs(level, &bound, out, 0);
  });
  if (!got) return 0;
  if (!requestMissing) return 1;
  // Each identifier takes the stored version, expiry and empty state; the
  // missing and the expired ones are asked for, farthest first.
  std::vector<CZVDBID*> asked;
  for (int i = outIds->GetSize() - 1; i >= 0; --i) {
    int found = 0, expired = 0;
    m_dataset.GetTileData(&(*outIds)[i], &found, &expired, 0);
    if (!found || expired) asked.push_back(&(*outIds)[i]);
  }
  m_last.Keep(*outIds);
  if (!asked.empty()) m_dataset.RequestTiles(asked.data(), static_cast<int>(asked.size()));
  return 1;
}

int CZVDEDataHEM::GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                               CZVDBIDArray* outIds) {
  if (!view || !outIds || view->GetBound().IsRectEmpty()) return 0;
  m_resultSet.Release();
  m_held.clear();
  return CollectBackupIDs(level, missingIds, outIds, CalcHeatMapTileIDs,
                          [this](const CZVDBID* id) { return m_dataset.IsTileReady(id); });
}

int CZVDEDataHEM::GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  if (!ids || count < 1) return 0;
  m_resultSet.Release();
  m_held.clear();
  for (int i = 0; i < count; ++i) {
    CZVDBID& id = ids[i];
    m_resultSet.SetLevel(static_cast<uint16_t>(static_cast<uint8_t>(id.m_cAskedLevel)));
    m_resultSet.UnionBound(id.m_rectBound);
    int found = 0, expired = 0;
    CZVDBEntiyPtr e = m_dataset.GetTileData(&id, &found, &expired, 1);
    if (e && m_resultSet.AddEntity(e.get())) m_held.push_back(e);
  }
  if (m_resultSet.GetData().GetSize() == 0) return 0;
  if (outSet) *outSet = &m_resultSet;
  return 1;
}

int CZVDEDataHEM::OnCommand(int action, void* arg, void* out) { return m_dataset.OnCommand(action, arg, out); }

}  // namespace _zenmo_framework
