/*
 * Turns a map view into tile identifiers and loaded tiles into drawable layers and labels. Query
 * walks the grid through QueryTiles and EnumTiles, sorts the tiles by distance, remembers the
 * answer for a repeated view and requests what is not ready; GetBackupIDs looks for ready tiles to
 * stand in for missing ones. CollectEntities and CollectLabels gather tile content into the one
 * shared m_workSet. Each of these two, like GetBackupIDs and Reset, calls ReleaseWork, which ends
 * the life of the set handed out before. Init has to succeed first, as it supplies the work buffer
 * and opens the dataset.
 */
#include "mapkit/engine/vdata/ZVDEDataMap.h"

#include <algorithm>

#include "mapkit/engine/vdata/ZVQSorter.h"

namespace _zenmo_framework {

using _zenmo_vi::CVRect;

// Rows run from fine to coarse, which is why a positive rowStep means coarser. The product of a
// row's four column counts is the number of tiles across the world: row 0 has 128 * 8 * 8 * 8 =
// 65536, so a tile is 2^26 / 65536 = 1024 units wide; row 7 has 2 * 1 * 1 * 4 = 8 tiles of 8388608
// units. Rows 2 and 3 have equal tiles but different data levels.
const tagMapLevelRow kMapLevelTable[kMapLevelRows] = {
    {16, 22, 18, 128, 128, 8, 8, 8, 8, 8, 8}, {13, 15, 14, 16, 16, 8, 8, 8, 8, 8, 8},
    {11, 12, 12, 2, 2, 8, 8, 8, 8, 8, 8},     {10, 10, 10, 2, 2, 8, 8, 8, 8, 8, 8},
    {8, 9, 9, 2, 2, 2, 2, 8, 8, 8, 8},        {6, 7, 7, 2, 2, 1, 1, 4, 4, 8, 8},
    {4, 5, 5, 2, 2, 1, 1, 1, 1, 8, 8},        {3, 3, 3, 2, 2, 1, 1, 1, 1, 4, 4},
};

CVRect MapWorldBound() { return CVRect(-(1 << 25), 1 << 25, 1 << 25, -(1 << 25)); }

// The level ranges do not overlap and leave no gap from 3 to 22, so at most one row matches and -1
// means a level outside that range.
int FindMapLevelRow(int level) {
  for (int i = 0; i < kMapLevelRows; ++i)
    if (kMapLevelTable[i].nMinLevel <= level && kMapLevelTable[i].nMaxLevel >= level) return i;
  return -1;
}

namespace {

// A rectangle as 64-bit edges, whatever the order of its y edges.
struct MapSpan {
  int64_t l, b, r, t;
  explicit MapSpan(const CVRect& rc)
      : l(std::min(rc.left, rc.right)), b(std::min(rc.top, rc.bottom)), r(std::max(rc.left, rc.right)),
        t(std::max(rc.top, rc.bottom)) {}
};

// The comparisons are strict, so tiles that merely share an edge do not overlap.
bool MapRectsOverlap(const CVRect& a, const CVRect& b) {
  const MapSpan x(a), y(b);
  return x.l < y.r && y.l < x.r && x.b < y.t && y.b < x.t;
}

// Rounds towards minus infinity where plain division rounds towards zero: FloorDiv(-5, 4) is -((5
// + 3) / 4) = -2, not -1. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

CZVDEDataMap::CZVDEDataMap() { m_arrLast.SetSize(0, 16); }

CZVDEDataMap::~CZVDEDataMap() { Reset(); }

VRESULT CZVDEDataMap::QueryInterface(const CVString& name, IVInterface** out) {
  return QueryOwnInterface(this, m_ref, kBVDEMapEngine, name, out);
}

int CZVDEDataMap::Release() {
  const int n = m_ref.Release();
  // The count is returned from the local n, since no member may be touched after the delete.
  if (n == 0) delete this;
  return n;
}

int CZVDEDataMap::Init(const CVString& cfgRoot, const CVString& mapPackRoot, const CVString& tmpRoot,
                       const CVString& tmpPastRoot, CZVDEDataCfg* dataCfg, CVBuffer* workBuffer, int cacheCount,
                       int cacheCount2, int storeMode, int storeParam, int tmpMax) {
  // Arguments are checked before Reset, so a refused call leaves a running engine as it was. A
  // failure of m_dataset.Init comes after Reset and leaves the engine uninitialised. tmpPastRoot
  // may be empty.
  if (cfgRoot.IsEmpty() || mapPackRoot.IsEmpty() || tmpRoot.IsEmpty()) return 0;
  if (cacheCount < 0 || cacheCount2 < 0 || !dataCfg || !workBuffer) return 0;
  Reset();
  // Both pointers are borrowed: Reset only drops them, so the caller must keep the objects alive
  // until then.
  m_pDataCfg = dataCfg;
  m_pWorkBuffer = workBuffer;
  const CVString& importFolder = m_strImportRoot.IsEmpty() ? tmpPastRoot : m_strImportRoot;
  if (!m_dataset.Init(cfgRoot, mapPackRoot, tmpRoot, tmpRoot, importFolder, dataCfg, workBuffer, cacheCount,
                      cacheCount2, storeMode, storeParam, tmpMax))
    return 0;
  m_nCacheCount = cacheCount;
  m_nCacheCount2 = cacheCount2;
  m_bInitialised = 1;
  return 1;
}

int CZVDEDataMap::Reset() {
  m_pDataCfg = nullptr;
  m_nLastLevel = 0;
  m_rectLast.SetRectEmpty();
  m_arrLast.SetSize(0, 16);
  // Held tiles are let go before the dataset they came from is reset.
  ReleaseWork();
  m_pWorkBuffer = nullptr;
  m_dataset.Reset();
  m_bInitialised = 0;
  return 1;
}

void CZVDEDataMap::ReleaseWork() {
  // The order goes from what points to what is pointed at: the set before its two entities, the
  // collector before m_labelIds, and the held tiles after all of their users.
  m_workSet.Release();
  m_workEntity.Release();
  m_roadEntity.Release();
  m_collector.Release();
  m_held.clear();
  m_labelIds.clear();
}

CZVDBEntiyRef CZVDEDataMap::Hold(CZVDBEntiyRef e) {
  if (e) m_held.push_back(e);
  return e;
}

// Divides gridBound into four nested steps and lists the fourth-step cells that meet bound, from
// the bottom row up and left to right. Returns 1 when at least one tile was listed.
int CZVDEDataMap::EnumTiles(int level, const CVRect* bound, int rowIndex, int rowMinLevel, int dataLevel,
                            int displayLevel, const CVRect& gridBound, int c1, int r1, int c2, int r2, int c3, int r3,
                            int c4, int r4, CZVDBIDArray* outIds, uint32_t expand, CVRect* outAligned) {
  if (!bound || bound->IsRectEmpty() || gridBound.IsRectEmpty() || !outIds) return 0;
  if (!MapRectsOverlap(*bound, gridBound)) return 0;
  // The returns above leave outIds untouched; from here on it is emptied, even when the call
  // fails.
  outIds->SetSize(0, kMaxQueryTiles);
  if (c1 < 1 || r1 < 1 || c2 < 1 || r2 < 1 || c3 < 1 || r3 < 1 || c4 < 1 || r4 < 1) return 0;
  const MapSpan grid(gridBound), view(*bound);
  // For row 0 over the world, w1 = 2^26 / 128 = 524288, then w2 = 65536, w3 = 8192 and w4 = 1024.
  const int64_t w1 = (grid.r - grid.l) / c1, h1 = (grid.t - grid.b) / r1;
  const int64_t w2 = w1 / c2, h2 = h1 / r2, w3 = w2 / c3, h3 = h2 / r3;
  const int64_t w4 = w3 / c4, h4 = h3 / r4;
  // A grid too small for its counts gives a zero cell size, which would divide by zero below and
  // keep the loops from advancing.
  if (w4 < 1 || h4 < 1) return 0;
  // The tiles of the grid end where its last whole first-step cell ends.
  const int64_t gridR = std::min(grid.r, grid.l + w1 * c1), gridT = std::min(grid.t, grid.b + h1 * r1);

  const int64_t cl = std::max(view.l, grid.l), cb = std::max(view.b, grid.b);
  const int64_t cr = std::min(view.r, gridR), ct = std::min(view.t, gridT);
  if (cl >= cr || cb >= ct) return 0;
  // Start at the edge of the tile holding the corner: with w4 = 1024, an offset of 2500 goes down
  // to 2048.
  const int64_t al = grid.l + FloorDiv(cl - grid.l, w4) * w4;
  const int64_t ab = grid.b + FloorDiv(cb - grid.b, h4) * h4;
  // The aligned rectangle is taken before widening, so it covers the tiles of the view without the
  // extra ones from expand.
  if (outAligned) {
    const int64_t ar = grid.l + FloorDiv(cr - grid.l + w4 - 1, w4) * w4;
    const int64_t at = grid.b + FloorDiv(ct - grid.b + h4 - 1, h4) * h4;
    outAligned->SetRect(static_cast<int32_t>(al), static_cast<int32_t>(at), static_cast<int32_t>(ar),
                        static_cast<int32_t>(ab));
  }
  // Widen in 64 bits, then clip to the grid: no tile outside it is named.
  const int64_t eLeft = (expand >> 24) & 0xFF, eTop = (expand >> 16) & 0xFF;
  // expand packs four tile counts of 8 bits each: left, top, right, bottom from the highest byte
  // down.
  const int64_t eRight = (expand >> 8) & 0xFF, eBottom = expand & 0xFF;
  const int64_t x0 = std::max(al - eLeft * w4, grid.l), y0 = std::max(ab - eBottom * h4, grid.b);
  // These ends need no alignment, because the walk steps from an aligned start. With w4 = 1024, cr
  // at offset 2500 and eRight = 1, x1 is 3524, so the tiles at 2048 and 3072 are both included.
  const int64_t x1 = std::min(cr + eRight * w4, gridR), y1 = std::min(ct + eTop * h4, gridT);

  CZVDBID id;
  id.Init();
  id.m_nDataType = 1;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = static_cast<int8_t>(rowIndex);
  id.m_cRowMinLevel = static_cast<int8_t>(rowMinLevel);
  id.m_cDataLevel = static_cast<int8_t>(dataLevel);
  id.m_cLevel = static_cast<int8_t>(displayLevel);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_nVersion = 0;
  for (int64_t y = y0; y < y1; y += h4) {
    for (int64_t x = x0; x < x1; x += w4) {
      // A full list still counts as success. As the walk goes upwards, the tiles left out are the
      // uppermost ones.
      if (outIds->GetSize() >= kMaxQueryTiles) return 1;
      const int64_t dx = x - grid.l, dy = y - grid.b;
      // Each index is row * columns + column within the parent cell, counted from the bottom left.
      // In row 0 of the table, dx = 600064 = 524288 + 65536 + 8192 + 2 * 1024 with dy = 0 gives 1,
      // 1, 1, 2; with dy = 524288 the first becomes 1 * 128 + 1 = 129.
      id.m_nIndex1 = static_cast<uint32_t>((dy / h1) * c1 + dx / w1);
      id.m_nIndex2 = static_cast<uint32_t>(((dy % h1) / h2) * c2 + (dx % w1) / w2);
      id.m_nIndex3 = static_cast<uint32_t>(((dy % h2) / h3) * c3 + (dx % w2) / w3);
      id.m_nIndex4 = static_cast<uint32_t>(((dy % h3) / h4) * c4 + (dx % w3) / w4);
      // The order is left, top, right, bottom, and top is the larger y.
      id.m_rectBound.SetRect(static_cast<int32_t>(x), static_cast<int32_t>(y + h4), static_cast<int32_t>(x + w4),
                             static_cast<int32_t>(y));
      outIds->Add(id);
    }
  }
  return outIds->GetSize() > 0 ? 1 : 0;
}

int CZVDEDataMap::QueryTiles(int level, const CVRect* bound, int rowStep, int aboveMinOnly, uint32_t expand,
                             CZVDBIDArray* outIds, CVRect* outAligned) {
  if (!bound || bound->IsRectEmpty()) return 0;
  const int first = FindMapLevelRow(level);
  if (first < 0) return 0;
  const int rowIndex = first + rowStep;
  if (rowIndex < 0 || rowIndex >= kMapLevelRows) return 0;
  // With aboveMinOnly the row's own tiles are refused at its lowest level: level 16 gives 0 here,
  // level 17 goes on.
  if (rowStep == 0 && aboveMinOnly && level == kMapLevelTable[first].nMinLevel) return 0;
  const tagMapLevelRow& row = kMapLevelTable[rowIndex];
  // A different row is shown at its highest level: level 14 with rowStep 1 moves from row 1 to row
  // 2 and gets display level 12, while EnumTiles still records 14 as the asked level.
  const int display = rowStep == 0 ? level : row.nMaxLevel;
  return EnumTiles(level, bound, rowIndex, row.nMinLevel, row.nDataLevel, display, MapWorldBound(), row.c1, row.r1,
                   row.c2, row.r2, row.c3, row.r3, row.c4, row.r4, outIds, expand, outAligned);
}

int CZVDEDataMap::Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds, int requestMissing,
                        CVBundle* params) {
  // outIds must come in empty; a filled list is refused rather than overwritten.
  if (!view || !outIds || outIds->GetSize() != 0) return 0;
  const CVRect bound = view->GetBound();
  if (bound.IsRectEmpty()) return 0;

  // The same level and bound reuse the last list without a new walk, whatever params holds. An
  // empty remembered list means that walk failed, so the answer is 0 again.
  if (level == m_nLastLevel && bound == m_rectLast) {
    if (m_arrLast.GetSize() == 0) return 0;
    outIds->Copy(m_arrLast);
  } else {
    const int expandParam = params ? params->GetInt(CVString("param_Expand")) : 0;
    auto clampSide = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); };
    // Each side has only 8 bits in expand; a larger count would spill into its neighbour, so 300
    // becomes 255.
    const uint32_t e = clampSide(expandParam);
    uint32_t eLeft = e, eTop = e, eRight = e, eBottom = e;
    const MapSpan last(m_rectLast);
    int64_t refX = (last.l + last.r) / 2, refY = (last.b + last.t) / 2;
    if (level == m_nLastLevel) {
      const MapSpan now(bound);
      const int64_t w = last.r - last.l, h = last.t - last.b;
      const int64_t dx = (now.l + now.r) / 2 - refX, dy = (now.b + now.t) / 2 - refY;
      const uint32_t moved = e == 0 ? 1 : e;
      // A pan of more than a tenth of the last view shifts the sorting point half a view that way
      // and widens that side by at least one tile. With a last width of 1000 and a centre moved by
      // 150, 1500 > 1000 holds, so refX grows by 500 and eRight is 1 when param_Expand is 0.
      if (dx * 10 > w) {
        refX += w / 2;
        eRight = moved;
      } else if (dx * 10 < -w) {
        refX -= w / 2;
        eLeft = moved;
      }
      if (dy * 10 > h) {
        refY += h / 2;
        eTop = moved;
      } else if (dy * 10 < -h) {
        refY -= h / 2;
        eBottom = moved;
      }
    }
    m_nLastLevel = static_cast<uint16_t>(level);
    m_rectLast = bound;
    // Emptied before the walk, so that a failure is remembered together with its view.
    m_arrLast.SetSize(0, 16);
    const uint32_t expand = (eLeft << 24) | (eTop << 16) | (eRight << 8) | eBottom;
    if (!QueryTiles(level, &bound, 0, 0, expand, outIds, nullptr)) return 0;
    _zenmo_vi::_VPoint ref{static_cast<int32_t>(refX), static_cast<int32_t>(refY)};
    CZVMTQSorter::QSort(outIds->GetData(), static_cast<unsigned>(outIds->GetSize()), sizeof(CZVDBID), &ref,
                        CompareTileDistance);
    if (outIds->GetSize() > kMaxQueryTiles) outIds->SetSize(kMaxQueryTiles);
    m_arrLast.Copy(*outIds);
  }

  if (requestMissing) {
    // The pointers refer to elements of outIds, which must not be resized before RequestMissing.
    // Going backwards puts the tile nearest to the sorting point last.
    std::vector<CZVDBID*> missing;
    for (int i = outIds->GetSize() - 1; i >= 0; --i)
      if (!m_dataset.IsReady(&(*outIds)[i], 0, 0)) missing.push_back(&(*outIds)[i]);
    if (!missing.empty()) m_dataset.RequestMissing(missing.data(), static_cast<int>(missing.size()), 1);
  }
  // 1 says that the tile list is valid, not that its tiles are loaded.
  return 1;
}

int CZVDEDataMap::IsDataReady(CZVDBIDArray* ids) {
  // A null list counts as ready, and so does an empty one.
  if (!ids) return 1;
  for (int i = ids->GetSize() - 1; i >= 0; --i)
    if (!m_dataset.IsReady(&(*ids)[i], 0, 0)) return 0;
  return 1;
}

int CZVDEDataMap::QueryBackup(int level, const tagMapQuadrangle* view, CZVDBIDArray* outIds) {
  if (!view || !outIds || outIds->GetSize() != 0 || view->GetBound().IsRectEmpty()) return 0;
  CZVDBIDArray list;
  // The whole view is passed on as missing, ready tiles included. Going through Query also makes
  // this the last view, from which the next call measures movement.
  if (!Query(level, view, &list, 0, nullptr) || list.GetSize() == 0) return 0;
  return GetBackupIDs(level, view, &list, outIds);
}

int CZVDEDataMap::GetBackupIDs(int level, const tagMapQuadrangle* view, CZVDBIDArray* missingIds,
                               CZVDBIDArray* outIds) {
  if (!view || !outIds || view->GetBound().IsRectEmpty()) return 0;
  ReleaseWork();
  outIds->SetSize(0, kMaxBackupTiles);
  // Nothing missing is a success with an empty list; 0 at the end means that no substitute was
  // found.
  if (!missingIds || missingIds->GetSize() == 0) return 1;

  // Only the first 500 missing tiles are looked at.
  const int n = std::min(missingIds->GetSize(), kMaxQueryTiles);
  std::vector<const CZVDBID*> uncovered;
  uncovered.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) uncovered.push_back(&(*missingIds)[i]);
  std::vector<CZVDBID> found[2];
  int total = 0;
  CZVDBIDArray probe;

  // Takes the first tile that QueryTiles names for each uncovered one and accepts it if it is
  // ready. step also indexes found, so only 0 and 1 are allowed.
  auto pass = [&](int step, int cacheOnly) {
    for (size_t i = 0; i < uncovered.size() && total < kMaxBackupTiles;) {
      probe.SetSize(0, 16);
      if (!QueryTiles(level, &uncovered[i]->m_rectBound, step, 1, 0, &probe, nullptr) || probe.GetSize() == 0 ||
          !m_dataset.IsReady(&probe[0], 0, cacheOnly)) {
        ++i;
        continue;
      }
      const CZVDBID sub = probe[0];
      found[step].push_back(sub);
      ++total;
      // Erasing moves the next tile into slot i, so i stays. Dropping every tile under the
      // substitute keeps it from being added twice: at level 15 a tile is 8192 wide and one from
      // the next row 65536, so one can cover 8 * 8 = 64 tiles.
      uncovered.erase(uncovered.begin() + static_cast<std::ptrdiff_t>(i));
      uncovered.erase(std::remove_if(uncovered.begin(), uncovered.end(),
                                     [&](const CZVDBID* t) { return MapRectsOverlap(t->m_rectBound, sub.m_rectBound); }),
                      uncovered.end());
    }
  };
  // Later passes see only what earlier ones left uncovered: the same row, then the coarser one,
  // both from the cache alone, and last the coarser row without that limit.
  pass(0, 1);
  pass(1, 1);
  if (total < kMaxBackupTiles) pass(1, 0);
  // Coarser substitutes are listed ahead of those from the level's own row.
  for (const CZVDBID& id : found[1]) outIds->Add(id);
  for (const CZVDBID& id : found[0]) outIds->Add(id);
  return outIds->GetSize() > 0 ? 1 : 0;
}

// The first entity is the member, which must not be deleted; later ones come from the heap and may
// be null when memory runs out. The caller tells them apart by comparing with &m_workEntity.
CZVDBEntiy* CZVDEDataMap::NextWorkEntity() {
  if (m_workSet.GetData().GetSize() == 0) return &m_workEntity;
  // One entity per tile: a further tile gets an entity the set owns.
  return new (std::nothrow) CZVDBEntiy();
}

int CZVDEDataMap::CollectEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet, bool roadNetwork) {
  if (!ids || count < 1) return 0;
  ReleaseWork();
  for (int i = 0; i < count; ++i) {
    CZVDBID& id = ids[i];
    // The step through uint8_t stops sign extension: a stored -1 becomes 255, not 65535.
    m_workSet.SetLevel(static_cast<uint16_t>(static_cast<uint8_t>(id.m_cAskedLevel)));
    // The bound grows before the tile is looked up, so it also covers tiles that turn out not to
    // be loaded.
    m_workSet.UnionBound(id.m_rectBound);
    CZVDBEntiyRef tile = Hold(m_dataset.GetEntity(&id, 0, 0));
    if (!tile) continue;
    // A tile without layers is skipped only while its status is 0; for the road network m_nSecond
    // must be 0 as well.
    if (roadNetwork ? (tile->m_nSecond == 0 && tile->m_nStatus == 0 && tile->GetLayerCount() == 0)
                    : (tile->m_nStatus == 0 && tile->GetLayerCount() == 0))
      continue;
    CZVDBEntiy* e = NextWorkEntity();
    if (!e) continue;
    e->m_nStatus = tile->m_nStatus;
    e->SetID(id);
    CZVDBGeoLayerPtrArray layers;
    if (roadNetwork) {
      // An empty image layer goes in ahead of the line layers.
      CZVDBGeoLayer image;
      image.m_nType = kGeoImage;
      e->AddLayer(image);
      tile->GetLineLayers(layers);
    } else {
      tile->GetDrawLayers(layers);
    }
    for (int k = 0; k < layers.GetSize(); ++k)
      if (layers[k]) e->AddLayer(*layers[k]);
    e->FilterAndSimplify(m_pWorkBuffer);
    // The member entity is added without ownership. A heap entity passes to the set, and only if
    // the set refuses it is it deleted here.
    if (e == &m_workEntity) {
      m_workSet.AddEntity(e);
    } else if (!m_workSet.AddOwnedEntity(e)) {
      delete e;
    }
  }
  if (m_workSet.GetData().GetSize() == 0) return 0;
  // The set belongs to the engine and lasts until the next ReleaseWork; on failure outSet is not
  // written.
  if (outSet) *outSet = &m_workSet;
  return 1;
}

int CZVDEDataMap::GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  return CollectEntities(ids, count, outSet, false);
}

int CZVDEDataMap::GetRoadNetwork(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  return CollectEntities(ids, count, outSet, true);
}

// Unlike CollectEntities, merges the labels of all tiles into at most two entities: m_workEntity
// for points and m_roadEntity for roads.
int CZVDEDataMap::CollectLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet, bool points, bool roads,
                                bool skipEmpty, bool mergePositions) {
  if (!ids || count < 1) return 0;
  ReleaseWork();
  // The collector keeps pointers to the identifiers until the next call.
  m_labelIds.assign(ids, ids + count);
  const CZVDBID* lastTile = nullptr;
  bool pointLayerMade = false;
  for (CZVDBID& id : m_labelIds) {
    m_workSet.SetLevel(static_cast<uint16_t>(static_cast<uint8_t>(id.m_cAskedLevel)));
    m_workSet.UnionBound(id.m_rectBound);
    CZVDBEntiyRef tile = Hold(m_dataset.GetEntity(&id, 0, 1));
    if (!tile) continue;
    if (skipEmpty && tile->m_nStatus == 0 && tile->GetLayerCount() == 0) continue;
    // The road entity takes the identifier of the last tile reached here, the point entity that of
    // the first tile with a point layer.
    lastTile = &id;
    CZVDBGeoLayer* layer = nullptr;
    if (points && tile->GetLayer(kGeoPointLabel, &layer) && layer) {
      if (!pointLayerMade) {
        m_workEntity.SetID(id);
        CZVDBGeoLayer empty;
        empty.m_nType = kGeoPointLabel;
        m_workEntity.AddLayer(empty);
        pointLayerMade = true;
      }
      CZVDBGeoLayer* target = m_workEntity.GetLayerCount() > 0 ? m_workEntity.GetLayers()[0] : nullptr;
      for (int s = layer->m_arrSets.GetSize() - 1; target && s >= 0; --s)
        if (layer->m_arrSets[s]) target->MergeObjSet(*layer->m_arrSets[s]);
    }
    if (roads) {
      layer = nullptr;
      if (tile->GetLayer(kGeoRoadLabel, &layer) && layer) m_collector.CollectRoadLabels(&id, layer);
      layer = nullptr;
      if (tile->GetLayer(13, &layer) && layer) m_collector.CollectRoadLabels3D(&id, layer);
    }
  }
  bool joined = false;
  if (roads && m_collector.GetUsed() > 0 && lastTile) {
    m_roadEntity.SetID(*lastTile);
    if (m_collector.Build(m_roadEntity, m_pWorkBuffer)) {
      CZVDBGeoLayer* first = m_roadEntity.GetLayerCount() > 0 ? m_roadEntity.GetLayers()[0] : nullptr;
      if (mergePositions && RoadLabelPositionsEnabled && first && first->m_arrSets.GetSize() > 1) {
        CZVDBGeoObjSet* head = first->m_arrSets[0];
        // Goes from the end so that RemoveAt does not shift the indices still to be visited; set 0
        // stays as the head.
        for (int s = first->m_arrSets.GetSize() - 1; s >= 1; --s) {
          // The sets stay owned by the layer; only the list drops them.
          if (first->m_arrSets[s] && head) first->MergeObjSet(*first->m_arrSets[s]);
          first->m_arrSets.RemoveAt(s);
        }
        // The declared count has to follow the shortened list.
        first->m_nDeclaredCount = first->m_arrSets.GetSize();
        m_roadEntity.SortLabels();
      }
      joined = m_workSet.AddEntity(&m_roadEntity) != 0;
    }
  }
  if (points && m_workEntity.GetLayerCount() > 0) {
    // Filtering and sorting wait until every tile is merged, so labels are ordered across tile
    // borders.
    m_workEntity.FilterAndSimplify(m_pWorkBuffer);
    m_workEntity.SortLabels();
    // AddEntity stands first in the expression so that it runs even when the roads have already
    // joined.
    joined = m_workSet.AddEntity(&m_workEntity) != 0 || joined;
  }
  // Only a request for both kinds fails when nothing was added; a call for one kind returns 1 with
  // a set that may be empty.
  if (!joined && (points && roads)) return 0;
  if (outSet) *outSet = &m_workSet;
  return 1;
}

int CZVDEDataMap::GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  return CollectLabels(ids, count, outSet, true, true, false, true);
}

int CZVDEDataMap::GetPointLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  return CollectLabels(ids, count, outSet, true, false, true, false);
}

int CZVDEDataMap::GetRoadLabels(CZVDBID* ids, int count, CZVDBEntiySet** outSet) {
  return CollectLabels(ids, count, outSet, false, true, true, false);
}

int CZVDEDataMap::OnCommand(int action, void* arg, void* out) { return m_dataset.OnCommand(action, arg, out); }

int CZVDEDataMap::ClearCache() {
  // m_held is left alone, so sets already handed out keep their tiles.
  m_dataset.GetCache().RemoveAll();
  return 1;
}

int CZVDEDataMap::ReopenTempStore() { return m_dataset.GetTMP().ReopenStore(); }
int CZVDEDataMap::CloseTempStore() { return m_dataset.GetTMP().CloseStore(); }

int CZVDEDataMap::SetDataConfig(CZVDEDataCfg* cfg) {
  // The engine and the dataset each hold this pointer, so both must change together.
  m_pDataCfg = cfg;
  return m_dataset.SetDataConfig(cfg);
}

}  // namespace _zenmo_framework
