#include "mapkit/engine/vdata/ZVDEDataDOM.h"

#include <algorithm>
#include <vector>

#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/vdata/ZVQSorter.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

// Rows run from fine to coarse and the cell side doubles at each step, so rowOffset 1 means one
// row coarser; keep this order. Levels 19 and 20 share row 0, while levels below 3 or above 20
// have no row.
const tagDomLevelRow kDomLevelTable[kDomLevelRows] = {
    {19, 20, 19, 128, 128},         {18, 18, 18, 256, 256},         {17, 17, 17, 512, 512},
    {16, 16, 16, 1024, 1024},       {15, 15, 15, 2048, 2048},       {14, 14, 14, 4096, 4096},
    {13, 13, 13, 8192, 8192},       {12, 12, 12, 16384, 16384},     {11, 11, 11, 32768, 32768},
    {10, 10, 10, 65536, 65536},     {9, 9, 9, 131072, 131072},      {8, 8, 8, 262144, 262144},
    {7, 7, 7, 524288, 524288},      {6, 6, 6, 1048576, 1048576},    {5, 5, 5, 2097152, 2097152},
    {4, 4, 4, 4194304, 4194304},    {3, 3, 3, 8388608, 8388608},
};

namespace {

const CVRect kDomWorld(-33554432, 33554432, 33554432, -33554432);

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

bool OverlapsStrictly(const CVRect& a, const CVRect& s) {
  return a.right > s.left && a.left < s.right && a.top > s.bottom && a.bottom < s.top;
}

}  // namespace

int FindDomLevelRow(int level) {
  for (int i = 0; i < kDomLevelRows; ++i)
    if (kDomLevelTable[i].nMinLevel <= level && level <= kDomLevelTable[i].nMaxLevel) return i;
  return -1;
}

int CalcDomTileIDs(int level, const CVRect* rect, CZVDBIDArray* outIds, int rowOffset) {
  return CalcGridTileIDs(kDomLevelTable, kDomLevelRows, kDataEngineSatellite, level, rect, outIds, rowOffset);
}

int CalcGridTileIDs(const tagDomLevelRow* table, int rows, int dataType, int level, const CVRect* rect,
                    CZVDBIDArray* outIds, int rowOffset) {
  if (!rect || rect->IsRectEmpty() || !outIds) return 0;
  int first = -1;
  for (int i = 0; i < rows && first < 0; ++i)
    if (table[i].nMinLevel <= level && level <= table[i].nMaxLevel) first = i;
  if (first < 0) return 0;
  const int row = first + rowOffset;
  if (row < 0 || row >= rows) return 0;
  const tagDomLevelRow& r = table[row];
  const int display = rowOffset == 0 ? level : r.nMaxLevel;
  return CalcDomTileIDsInRect(level, *rect, row, r.nMinLevel, r.nDataLevel, display, kDomWorld, r.nCellWidth,
                              r.nCellHeight, outIds, dataType);
}

int CalcDomTileIDsInRect(int askedLevel, const CVRect& rect, int row, int rowMinLevel, int dataLevel,
                         int displayLevel, const CVRect& world, int cellWidth, int cellHeight, CZVDBIDArray* outIds,
                         int dataType) {
  if (!outIds || rect.IsRectEmpty() || cellWidth < 1 || cellHeight < 1) return 0;
  if (!(world.right >= rect.left && rect.right >= world.left && world.top >= rect.bottom && rect.top >= world.bottom))
    return 0;
  outIds->SetSize(0, kMaxQueryTiles);
  // 64-bit walk: the world's edges are near the 32-bit range.
  int64_t x = std::max<int64_t>(rect.left, world.left);
  int64_t y = std::max<int64_t>(rect.bottom, world.bottom);
  const int64_t xEnd = std::min<int64_t>(rect.right, world.right);
  const int64_t yEnd = std::min<int64_t>(rect.top, world.top);
  // Moves the start back to a cell edge counted from the world's corner, so that different views
  // yield identical cells. With cells of 128, a left edge of -100 becomes -128, which is grid
  // column -1.
  x -= FloorMod(x - world.left, cellWidth);
  y -= FloorMod(y - world.bottom, cellHeight);
  CZVDBID id;
  id.Init();
  id.m_nDataType = static_cast<uint32_t>(dataType);
  id.m_cLevelRow = static_cast<int8_t>(row);
  id.m_cRowMinLevel = static_cast<int8_t>(rowMinLevel);
  id.m_cDataLevel = static_cast<int8_t>(dataLevel);
  id.m_cLevel = static_cast<int8_t>(displayLevel);
  id.m_cAskedLevel = static_cast<int8_t>(askedLevel);
  for (int64_t cy = y; cy < yEnd; cy += cellHeight) {
    for (int64_t cx = x; cx < xEnd; cx += cellWidth) {
      if (outIds->GetSize() >= kMaxQueryTiles) return 1;
      id.m_nGridX = static_cast<int32_t>(cx / cellWidth);
      id.m_nGridY = static_cast<int32_t>(cy / cellHeight);
      id.m_rectBound.SetRect(static_cast<int32_t>(cx), static_cast<int32_t>(cy + cellHeight),
                             static_cast<int32_t>(cx + cellWidth), static_cast<int32_t>(cy));
      outIds->Add(id);
    }
  }
  return outIds->GetSize() > 0 ? 1 : 0;
}

int KeepViewTilesNearestFirst(const tagMapQuadrangle& view, const CVRect& bound, CZVDBIDArray* outIds) {
  const _zenmo_vi::_VPoint corners[4] = {
      {view.lt.x, view.lt.y}, {view.rt.x, view.rt.y}, {view.rb.x, view.rb.y}, {view.lb.x, view.lb.y}};
  // Runs backwards because a removal shifts the later elements down, and a forward index would
  // skip one.
  for (int i = outIds->GetSize() - 1; i >= 0; --i)
    if (!CZVDBPolygonTest::RectHitsPolygon((*outIds)[i].m_rectBound, corners, 4)) outIds->RemoveAt(i, 1);
  if (outIds->GetSize() == 0) return 0;
  // The width is taken in 64 bits, since right - left can exceed the 32-bit range.
  _zenmo_vi::_VPoint centre{
      static_cast<int32_t>(bound.left + ((static_cast<int64_t>(bound.right) - bound.left) >> 1)),
      static_cast<int32_t>(bound.bottom + ((static_cast<int64_t>(bound.top) - bound.bottom) >> 1))};
  CZVMTQSorter::QSort(outIds->GetData(), static_cast<unsigned>(outIds->GetSize()), sizeof(CZVDBID), &centre,
                      CompareTileDistance);
  if (outIds->GetSize() > kMaxQueryTiles) outIds->SetSize(kMaxQueryTiles);
  return 1;
}

void CZVDELastView::Clear() {
  m_nLevel = 0;
  m_rect.SetRectEmpty();
  m_ids.SetSize(0, 16);
}

int CZVDELastView::ViewTiles(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds,
                             const std::function<int(const CVRect& bound, CZVDBIDArray* out)>& calc) {
  if (!view || !outIds) return 0;
  const CVRect bound = view->GetBound();
  if (bound.IsRectEmpty() || outIds->GetSize() != 0) return 0;
  // An empty remembered list is an answer too: 0 comes back without calling calc again.
  if (level == m_nLevel && bound == m_rect) {
    if (m_ids.GetSize() == 0) return 0;
    outIds->Copy(m_ids);
    return 1;
  }
  // Stored before calc runs, with the list emptied, so that a failure below does not leave the
  // previous view's tiles under the new bound.
  m_nLevel = level;
  m_rect = bound;
  m_ids.SetSize(0, 16);
  if (!calc(bound, outIds)) return 0;
  if (!KeepViewTilesNearestFirst(*view, bound, outIds)) return 0;
  m_ids.Copy(*outIds);
  return 1;
}

int CollectBackupIDs(int level, CZVDBIDArray* missingIds, CZVDBIDArray* outIds,
                     int (*calc)(int level, const CVRect* rect, CZVDBIDArray* out, int rowOffset),
                     const std::function<int(const CZVDBID*)>& isReady) {
  outIds->SetSize(0, kMaxBackupTiles);
  if (!missingIds || missingIds->GetSize() == 0) return 1;
  // Only the first 500 missing tiles are looked at.
  const int n = std::min(missingIds->GetSize(), kMaxQueryTiles);
  std::vector<char> pending(static_cast<size_t>(n), 1);
  std::vector<CZVDBID> found[4];
  int total = 0;
  bool stop = false;
  CZVDBIDArray list;
  for (int offset = 1; offset <= 3 && !stop; ++offset) {
    for (int i = 0; i < n && !stop; ++i) {
      if (!pending[i]) continue;
      list.SetSize(0, 16);
      if (!calc(level, &(*missingIds)[i].m_rectBound, &list, offset) || list.GetSize() == 0 || !isReady(&list[0]))
        continue;
      const CZVDBID sub = list[0];
      pending[i] = 0;
      found[offset].push_back(sub);
      if (total++ >= kMaxBackupTiles - 1) {
        stop = true;
        break;
      }
      for (int k = 0; k < n; ++k)
        if (pending[k] && OverlapsStrictly((*missingIds)[k].m_rectBound, sub.m_rectBound)) pending[k] = 0;
    }
  }
  for (int offset = 3; offset >= 1; --offset)
    for (const CZVDBID& id : found[offset]) outIds->Add(id);
  return 1;
}

bool ImageEngineArgsOk(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount, int cacheCount2) {
  return !cfgRoot.IsEmpty() && !mapPackRoot.IsEmpty() && cacheCount >= 0 && cacheCount2 >= 0 && workBuffer &&
         dataCfg && !tmpRoot.IsEmpty();
}

// ---- memory cache ----

int CZVDDCache::SetMaxCount(int n) {
  CVMutexGuard g(m_mutex);
  m_nMaxCount = n;
  return 1;
}

int CZVDDCache::Clear() {
  CVMutexGuard g(m_mutex);
  m_list.clear();
  return 1;
}

int CZVDDCache::Contains(const CZVDBID& id) {
  CVMutexGuard g(m_mutex);
  for (auto it = m_list.begin(); it != m_list.end(); ++it) {
    if (!(it->m_id == id)) continue;
    if (it->m_pEntity) return 1;
    // An element without an entity has nothing to show, so it is dropped and the tile counts as
    // absent.
    m_list.erase(it);
    return 0;
  }
  return 0;
}

// The list keeps ownership, so the pointer holds only while the caller keeps the mutex; an Add
// from another thread may drop the element.
CZVDBEntiy* CZVDDCache::Find(const CZVDBID& id) {
  for (auto& e : m_list)
    if (e.m_id == id) return e.m_pEntity.get();
  return nullptr;
}

int CZVDDCache::Add(const CZVDBID& id, CZVDBEntiy* entity) {
  std::unique_ptr<CZVDBEntiy> owned(entity);
  if (!entity) return 0;
  CVMutexGuard g(m_mutex);
  if (m_nMaxCount < 1) return 0;
  // With a limit of 2 a third element still goes in; after that the oldest, at the back, makes
  // room for each new one. One drop per call is enough because Init empties the cache before
  // setting a limit.
  if (static_cast<int>(m_list.size()) > m_nMaxCount) m_list.pop_back();
  m_list.emplace_front();
  m_list.front().m_id = id;
  m_list.front().m_pEntity = std::move(owned);
  return 1;
}

int CZVDDCache::GetCount() {
  CVMutexGuard g(m_mutex);
  return static_cast<int>(m_list.size());
}

// ---- dataset ----

int CZVDDDataset::OnCommand(int action) { return action >= 500 && action <= 502 ? m_tmp.OnCommand(action) : 0; }

// A stored tile counts as ready without being decoded, so GetTileData can still return null for
// it.
int CZVDDDataset::IsTileReady(const CZVDBID* id) {
  if (!id) return 0;
  if (m_cache.Contains(*id)) return 1;
  return m_tmp.IsInStore(id);
}

CZVDBEntiy* CZVDDDataset::GetTileData(const CZVDBID* id) {
  if (!id) return nullptr;
  if (CZVDBEntiy* e = m_cache.Find(*id)) return e;
  // The caller already holds the cache mutex when Add locks it below, so this path relies on the
  // mutex letting its owner lock it again.
  CZVDBEntiy* e = m_tmp.ReadEntity(id);
  if (!e) return nullptr;
  if (!m_cache.Add(*id, e)) return nullptr;  // refused: destroyed by Add
  return m_cache.Find(*id);
}

// ---- engine ----

CZVDEDataDOM::CZVDEDataDOM() : CZVDEImageEngine(kBVDEDOMEngine, CalcDomTileIDs) {}

// The dataset's cache is destroyed before its downloader, which was given a pointer to it; Reset
// releases the downloader while both still exist.
CZVDEDataDOM::~CZVDEDataDOM() { Reset(); }

int CZVDEDataDOM::Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                        CVBundle*) {
  const int got = m_last.ViewTiles(level, view, outIds, [&](const CVRect& bound, CZVDBIDArray* out) {
    CVRect b = bound;
    if (!m_pDataCfg || !m_pDataCfg->m_directory.HasSatellite(level, &b)) return 0;
    return CalcDomTileIDs(level, &bound, out, 0);
  });
  if (!got) return 0;
  if (!requestMissing) return 1;
  std::vector<CZVDBID*> missing;
  // Runs from the farthest tile to the nearest. The pointers lead into outIds, which must not be
  // resized until RequestTiles returns.
  for (int i = outIds->GetSize() - 1; i >= 0; --i)
    if (!m_dataset.IsTileReady(&(*outIds)[i])) missing.push_back(&(*outIds)[i]);
  if (!missing.empty()) m_dataset.RequestTiles(missing.data(), static_cast<int>(missing.size()));
  return 1;
}

void CZVDEDataDOM::AddTileEntity(CZVDBID& id) {
  // Held until the copy is made, because the entity found belongs to the cache and could otherwise
  // be dropped meanwhile.
  CVMutexGuard g(m_dataset.GetCache().GetMutex());
  if (CZVDBEntiy* e = m_dataset.GetTileData(&id)) m_resultSet.AddEntityCopy(*e);
}

int CZVDEDataDOM::OnCommand(int action, void*, void*) { return m_dataset.OnCommand(action); }

}  // namespace _zenmo_framework
