/*
 * Answers which traffic tiles cover a view and delivers their stored content. Query lays a
 * level-dependent grid over the view, drops tiles outside the view's quadrangle, sorts the rest by
 * distance, and requests those that are missing or expired from the dataset. Its last answer is
 * remembered and reused while nothing relevant has changed. GetEntities and the label calls then
 * load ids into one shared entity set, which stays filled only until the next such call,
 * ClearQuery or Reset. Queries and collections run under m_lock.
 */
#include "mapkit/engine/traffic/ZVDEDataITS.h"

#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/vdata/ZVQSorter.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

// The level ranges do not overlap, so at most one row matches a level. Row 0 serves levels 17 to
// 20 with 8192-unit tiles; levels below 6 or above 20 have no row.
const tagITSGridRow kITSGridRows[12] = {
    {17, 20, 18, 8192, 8192},       {16, 16, 18, 8192, 8192},       {15, 15, 18, 16384, 16384},
    {14, 14, 18, 16384, 16384},     {13, 13, 18, 16384, 16384},     {12, 12, 18, 16384, 16384},
    {11, 11, 18, 16384, 16384},     {10, 10, 18, 16384, 16384},     {9, 9, 15, 131072, 131072},
    {8, 8, 14, 262144, 262144},     {7, 7, 13, 524288, 524288},     {6, 6, 12, 1048576, 1048576},
};

const CVRect kITSWorldRect(-33554432, 33554432, 33554432, -33554432);

namespace {

uint32_t NowSeconds() { return static_cast<uint32_t>(plat::Clock::NowMs() / 1000); }

// The refresh test of a stored tile: its interval has run out.
bool Expired(const CZVDBID& id, uint32_t now) { return now - id.m_nTag >= id.m_nVersion; }

// Edges touching count as overlap.
bool Overlaps(const CVRect& a, const CVRect& b) {
  return a.left <= b.right && b.left <= a.right && a.bottom <= b.top && b.bottom <= a.top;
}

}  // namespace

// Clips the area to the world, widens it to whole tiles and lists these row by row from the bottom
// left. Refused input leaves out untouched; otherwise it is emptied first. A rectangle that merely
// touches the world's edge passes the test but yields no tile, hence 0.
int FillITSTileIDs(int level, const CVRect& rect, int row, int minLevel, int coordLevel, int displayLevel,
                   const CVRect& world, int width, int height, CZVDBIDArray* out) {
  if (!out || rect.IsRectEmpty() || world.IsRectEmpty() || !Overlaps(rect, world) || width < 1 || height < 1)
    return 0;
  out->SetSize(0, kTrafficMaxIds);
  CZVDBID id;
  id.m_nDataType = kTrafficDataType;
  id.m_cLevelRow = static_cast<int8_t>(row);
  id.m_cRowMinLevel = static_cast<int8_t>(minLevel);
  id.m_cDataLevel = static_cast<int8_t>(coordLevel);
  id.m_cLevel = static_cast<int8_t>(displayLevel);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  const int64_t left = rect.left > world.left ? rect.left : world.left;
  const int64_t right = rect.right < world.right ? rect.right : world.right;
  const int64_t bottom = rect.bottom > world.bottom ? rect.bottom : world.bottom;
  const int64_t top = rect.top < world.top ? rect.top : world.top;
  // Snaps down to the tile edge. Measured from the world's edge the distance is never negative, so
  // % rounds the same way on both sides of zero: with width 8192, a left of -10000 has remainder
  // 6384 and snaps to -16384.
  const int64_t bottom0 = bottom - ((bottom - world.bottom) % height);
  const int64_t left0 = left - ((left - world.left) % width);
  for (int64_t y = bottom0; y < top; y += height) {
    for (int64_t x = left0; x < right; x += width) {
      if (out->GetSize() >= kTrafficMaxIds) return 1;
      // For the rows of the table the world's edge is a multiple of the tile size, so the division
      // is exact: -16384 / 8192 = -2.
      id.m_nGridX = static_cast<int32_t>(x / width);
      id.m_nGridY = static_cast<int32_t>(y / height);
      id.m_rectBound = CVRect(static_cast<int32_t>(x), static_cast<int32_t>(y + height), static_cast<int32_t>(x + width),
                              static_cast<int32_t>(y));
      out->Add(id);
    }
  }
  return out->GetSize() > 0 ? 1 : 0;
}

// A rowShift moves to a coarser (positive) or finer (negative) row and then takes that row's
// maxLevel as display level. Level 16 is row 1; with a shift of 1 it uses row 2 and displays level
// 15. Without a shift the asked level is kept.
int CalcITSTileIDs(int level, const CVRect& rect, CZVDBIDArray* out, int rowShift) {
  if (!out || rect.IsRectEmpty()) return 0;
  int row = -1;
  for (int r = 0; r < 12; ++r) {
    if (level >= kITSGridRows[r].minLevel && level <= kITSGridRows[r].maxLevel) {
      row = r;
      break;
    }
  }
  if (row < 0) return 0;
  row += rowShift;
  if (row < 0 || row > 11) return 0;
  const tagITSGridRow& g = kITSGridRows[row];
  return FillITSTileIDs(level, rect, row, g.minLevel, g.coordLevel, rowShift ? g.maxLevel : level, kITSWorldRect,
                        g.width, g.height, out);
}

CZVDEDataITS::CZVDEDataITS() {
  m_lock.Create();
  m_arrLast.SetSize(0, 16);
}

CZVDEDataITS::~CZVDEDataITS() { Reset(); }

// The set holds plain pointers to entities that m_held keeps alive, so the set lets go first.
// Callers hold m_lock.
void CZVDEDataITS::ReleaseEntities() {
  m_set.Release();
  m_held.clear();
}

int CZVDEDataITS::Reset() {
  CVMutexGuard g(m_lock);
  m_pDataCfg = nullptr;
  m_nLastLevel = 0;
  m_rcLast = CVRect();
  m_arrLast.SetSize(0, 16);
  ReleaseEntities();
  m_pBuffer = nullptr;
  m_dataset.Reset();
  m_bInitialised = 0;
  return 1;
}

int CZVDEDataITS::Init(const CVString& cfgRoot, const CVString& offlineRoot, const CVString& tmpRoot,
                       const CVString& pastTmpRoot, CZVDEDataCfg* cfg, CVBuffer* buffer, int labelCapacity,
                       int tileCapacity, int memoryLimit, int fileLimit, int option) {
  if (cfgRoot.IsEmpty() || offlineRoot.IsEmpty() || tmpRoot.IsEmpty() || labelCapacity < 0 || tileCapacity < 0 ||
      !cfg || !buffer)
    return 0;
  // Reset takes m_lock itself, so it runs before the guard below.
  Reset();
  CVMutexGuard g(m_lock);
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  if (!m_dataset.Init(cfgRoot, offlineRoot, tmpRoot, pastTmpRoot, cfg, buffer, labelCapacity, tileCapacity,
                      memoryLimit, fileLimit, option))
    return 0;
  // Set last, so a dataset that failed to initialise leaves the flag at 0.
  m_bInitialised = 1;
  return 1;
}

// A tile tagged at second 1000 with m_nVersion 60 counts as expired from second 1060 on. Takes no
// lock itself; Query calls it while holding m_lock.
int CZVDEDataITS::HasExpiredTiles(uint32_t now) {
  for (int i = 0; i < m_arrLast.GetSize(); ++i)
    if (Expired(m_arrLast[i], now)) return 1;
  return 0;
}

int CZVDEDataITS::GetLastIdCount() {
  CVMutexGuard g(m_lock);
  return m_arrLast.GetSize();
}

int CZVDEDataITS::Query(int level, const tagMapQuadrangle* view, CZVDBIDArray* out, int requestFlag,
                        CVBundle* options) {
  if (!view || !out) return 0;
  const CVRect bound = view->GetBound();
  // The output must come in empty; a filled one is refused and not overwritten.
  if (bound.IsRectEmpty() || out->GetSize() != 0) return 0;
  const int force = options ? options->GetBool(CVString("bForceReq")) : 0;
  CVMutexGuard g(m_lock);
  // Taken in one exchange: news stored after this point is seen by the
  // next query instead of being cleared unread.
  const int changed = m_dataset.TakeChanged();
  const uint32_t now = NowSeconds();
  // The remembered answer serves only for the same level and bounds, with no news, no force and no
  // expired tile. An empty answer is not reused, so a view without data is checked again each
  // time.
  if (level == m_nLastLevel && bound == m_rcLast && !changed && !force && !HasExpiredTiles(now) &&
      m_arrLast.GetSize() > 0) {
    out->Copy(m_arrLast);
    return 1;
  }
  m_nLastLevel = static_cast<uint16_t>(level);
  m_rcLast = bound;
  // Emptied before the work starts, so that a return halfway cannot leave old ids paired with the
  // new level and bounds.
  m_arrLast.SetSize(0, 16);
  ++m_nComputed;

  int week = 0, hour = 0;
  m_dataset.GetHistoryTime(&week, &hour);
  // Only with a history time set are levels outside 10 to 20 and areas without listed traffic
  // turned down here.
  if (week != 0 || hour != 0) {
    if (level < 10 || level > 20 || !m_pDataCfg) return 0;
    CVRect r = bound;
    if (!m_pDataCfg->m_directory.HasTraffic(level, &r)) return 0;
  }

  CZVDBIDArray ids;
  if (!CalcITSTileIDs(level, bound, &ids, 0)) return 0;
  const _zenmo_vi::_VPoint corners[4] = {
      {view->lt.x, view->lt.y}, {view->rt.x, view->rt.y}, {view->rb.x, view->rb.y}, {view->lb.x, view->lb.y}};
  // The grid covers the bounding box, which is larger than a rotated or tilted view. Going
  // backwards keeps RemoveAt from skipping an element.
  for (int i = ids.GetSize() - 1; i >= 0; --i)
    if (!CZVDBPolygonTest::RectHitsPolygon(ids[i].m_rectBound, corners, 4)) ids.RemoveAt(i, 1);
  if (ids.GetSize() == 0) return 0;
  // The width is computed in 64 bits, since right minus left could overflow 32 bits.
  _zenmo_vi::_VPoint centre{
      static_cast<int32_t>(bound.left + ((static_cast<int64_t>(bound.right) - bound.left) >> 1)),
      static_cast<int32_t>(bound.bottom + ((static_cast<int64_t>(bound.top) - bound.bottom) >> 1))};
  CZVMTQSorter::QSort(ids.GetData(), static_cast<unsigned>(ids.GetSize()), sizeof(CZVDBID), &centre,
                      CompareTileDistance);
  if (ids.GetSize() > kTrafficMaxIds) ids.SetSize(kTrafficMaxIds);

  // Without the request flag the caller gets all candidate ids, with or without stored data.
  // Nothing is requested and nothing remembered, so the next query computes afresh.
  if (!requestFlag) {
    out->Copy(ids);
    return 1;
  }
  CZVDBIDArray withData;
  // These pointers lead into ids, which must therefore not be resized or reordered until
  // RequestTiles has run.
  std::vector<CZVDBID*> wanted;
  for (int i = ids.GetSize() - 1; i >= 0; --i) {
    CZVDBID& id = ids[i];
    std::unique_ptr<CZVDBEntiy> stored = m_dataset.ReadTileStamps(id);
    if (stored) {
      // The stored id replaces the computed one because it carries the tag and version that
      // Expired needs. An expired tile is both requested and returned, so its old data can still
      // be shown; a missing one is only requested.
      id = stored->GetID();
      if (force || Expired(id, now)) wanted.push_back(&id);
      withData.Add(id);
    } else {
      wanted.push_back(&id);
    }
  }
  if (wanted.size() > static_cast<size_t>(kTrafficMaxIds)) wanted.resize(kTrafficMaxIds);
  if (!wanted.empty()) m_dataset.RequestTiles(wanted.data(), static_cast<int>(wanted.size()));
  out->Copy(withData);
  m_arrLast.Copy(withData);
  return 1;
}

// Releases the entities handed out earlier, but leaves the remembered ids of the last query in
// place.
int CZVDEDataITS::ClearQuery(int, const tagMapQuadrangle* view, CZVDBIDArray* in, CZVDBIDArray* out) {
  if (!view || view->GetBound().IsRectEmpty() || (in && in->GetSize() != 0)) return 0;
  CVMutexGuard g(m_lock);
  ReleaseEntities();
  if (out) out->SetSize(0, 16);
  return 1;
}

// Hands out the member set itself, so a caller's earlier set is emptied by this call. The result
// is 0, with *out untouched, when no entity was added.
int CZVDEDataITS::CollectEntities(CZVDBID* ids, int count, CZVDBEntiySet** out, bool labels) {
  if (!ids || count < 1) return 0;
  CVMutexGuard g(m_lock);
  ReleaseEntities();
  for (int i = 0; i < count; ++i) {
    const CZVDBID& id = ids[i];
    m_set.SetLevel(static_cast<uint16_t>(static_cast<int16_t>(id.m_cAskedLevel)));
    // Joined before the entity is looked up, so the set's bounds also cover ids that turn out to
    // have no data.
    m_set.UnionBound(id.m_rectBound);
    std::shared_ptr<CZVDBEntiy> entity = labels ? m_dataset.GetEventLabels(id) : m_dataset.GetTileEntity(id);
    if (!entity) continue;
    if (!labels) {
      if (entity->GetLayerCount() < 1) continue;
      // The entity takes over the id asked for, so the level and bounds of this request travel
      // with it to the drawing side.
      entity->SetID(id);
      if (m_pBuffer) entity->FilterAndSimplify(m_pBuffer);
    }
    // Ownership is kept only for entities the set accepted; a refused one is let go at once.
    if (m_set.AddEntity(entity.get())) m_held.push_back(std::move(entity));
  }
  if (m_set.GetData().GetSize() == 0) return 0;
  if (out) *out = &m_set;
  return 1;
}

int CZVDEDataITS::GetEntities(CZVDBID* ids, int count, CZVDBEntiySet** out) {
  return CollectEntities(ids, count, out, false);
}

int CZVDEDataITS::GetLabels(CZVDBID* ids, int count, CZVDBEntiySet** out) {
  return CollectEntities(ids, count, out, true);
}

int CZVDEDataITS::GetEventData(CZVDBID* id, int, CZVDBEntiySet** out) { return CollectEntities(id, 1, out, true); }

int CZVDEDataITS::OnCommand(int action, void* arg, void* out) {
  return static_cast<int>(
      m_dataset.OnCommand(action, reinterpret_cast<intptr_t>(arg), reinterpret_cast<intptr_t>(out)));
}

int CZVDEDataITS::ReopenTempStore() { return m_dataset.GetTempStore().OpenStore(); }

int CZVDEDataITS::CloseTempStore() { return m_dataset.GetTempStore().CloseStore(); }

void CZVDEDataITS::SetHistoryTime(int weekDay, int hour) {
  CVMutexGuard g(m_lock);
  m_dataset.SetHistoryTime(weekDay, hour);
  // The remembered ids belong to the previous time, and emptying them forces the next Query to
  // compute anew even for an unchanged view.
  m_arrLast.SetSize(0, 16);
}

}  // namespace _zenmo_framework
