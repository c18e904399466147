/*
 * Finds the heat-map tiles of a view and supplies their decoded images. Query lists the
 * identifiers, fills them from the dataset and requests the missing or expired ones; AddTileEntity
 * later fetches a tile's image itself. The dataset looks in its memory cache before the store, and
 * m_held shares ownership of the entities that the result set only points at.
 */
#include "mapkit/engine/vdata/ZVDEDataHEM.h"

#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

// A cell's side is 2^(26 - third column): 2^10 = 1024 at level 16, 2^23 = 8388608 at level 3,
// doubling from row to row.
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

int CZVDHDataset::OnCommand(int action, void* arg, void* out) {
  return action >= 800 && action <= 803 ? m_tmp.OnCommand(action, arg, out) : 0;
}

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
  // Null need not mean that the tile is absent: without wantImage the store can set found and
  // still return no entity, so callers go by found.
  CZVDBEntiy* raw = m_tmp.ReadEntity(id, found, expired, wantImage);
  if (!raw) return nullptr;
  CZVDBEntiyPtr e(raw);
  m_cache.Add(*id, e);
  return e;
}

// ---- engine ----

CZVDEDataHEM::CZVDEDataHEM() : CZVDEImageEngine(kBVDEHEMEngine, CalcHeatMapTileIDs) {}

// Reset runs here because virtual calls made from a base destructor would no longer reach this
// class's overrides.
CZVDEDataHEM::~CZVDEDataHEM() { Reset(); }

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
  // Kept after the loop, so the remembered identifiers carry what GetTileData filled in.
  m_last.Keep(*outIds);
  if (!asked.empty()) m_dataset.RequestTiles(asked.data(), static_cast<int>(asked.size()));
  return 1;
}

void CZVDEDataHEM::ReleaseResult() {
  // The set goes first, as it points into the entities that m_held keeps alive.
  m_resultSet.Release();
  m_held.clear();
}

void CZVDEDataHEM::AddTileEntity(CZVDBID& id) {
  int found = 0, expired = 0;
  CZVDBEntiyPtr e = m_dataset.GetTileData(&id, &found, &expired, 1);
  if (e && m_resultSet.AddEntity(e.get())) m_held.push_back(e);
}

int CZVDEDataHEM::OnCommand(int action, void* arg, void* out) { return m_dataset.OnCommand(action, arg, out); }

}  // namespace _zenmo_framework
