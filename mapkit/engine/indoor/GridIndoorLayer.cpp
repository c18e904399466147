/*
 * Keeps the indoor tiles and the focused building in step with the map view. Update picks a full
 * Reload or a lighter Continue; both query tile ids into buffer 2, settle the focus and the zoom
 * limits, take tiles from the cache, load a few more and commit the result for drawing. Ids that
 * could not be served yet stay in the data and tell a later Continue that work is left. The
 * focused building's id is shared with the floor and info calls and is guarded by m_focusLock.
 */
#include "mapkit/engine/indoor/GridIndoorLayer.h"

#include <cmath>
#include <new>

#include "mapkit/engine/indoor/ZVDEBaseIDRDes.h"
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"
#include "mapkit/engine/services/com/VComSingleton.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

// Named: the library compiles its sources in shared batches.
namespace indoor_layer {

constexpr int kSetFocusFloor = 642;
constexpr int kDescribeBuilding = 643;
constexpr int kIndoorDataChanged = 663;
constexpr int kFocusBox = 25;

// An id counts as no building in two forms: empty, or equal to kNoBuildingId.
bool IsNoBuildingUnit(const CVString& s) { return s.IsEmpty() || s.Compare(kNoBuildingId) == 0; }

// Only the highest level varies: 22 with a focused building in view, 21 otherwise.
tagMapLimit IndoorLimit(float maxLevel) {
  tagMapLimit l;
  l.fMaxLevel = maxLevel;
  l.fMinLevel = 3;
  l.fMaxOverlook = 0;
  l.fMinOverlook = -45;
  l.nBoundRight = 20037320;
  l.nBoundLeft = -20037028;
  l.nBoundTop = 19454486;
  l.nBoundBottom = -15955043;
  return l;
}

}  // namespace indoor_layer

using namespace indoor_layer;

int RoundIndoorLevel(float level) { return static_cast<int>(level >= 0 ? level + 0.5f : level - 0.5f); }

bool IsNoBuilding(const CVString& id) { return IsNoBuildingUnit(id); }

// Counts the edges crossed by a ray running right from the point; an odd count means inside. In a
// square from (0,0) to (10,10), the point (5,5) crosses only the right edge, at x = 10, and the
// result is 1.
int PointInPolygon(const double point[2], const _zenmo_vi::_VDPoint* ring, int count) {
  if (!point || !ring || count <= 0) return 0;
  const double x = point[0], y = point[1];
  int crossings = 0;
  for (int i = 0; i < count; ++i) {
    const _zenmo_vi::_VDPoint& a = ring[i];
    // The ring closes itself, so its last point need not repeat the first.
    const _zenmo_vi::_VDPoint& b = ring[(i + 1) % count];
    const double dy = b.y - a.y;
    // Edges less than one unit high are treated as level and skipped, which also keeps the
    // division below away from zero.
    if (static_cast<long long>(dy) == 0) continue;
    const double lo = a.y < b.y ? a.y : b.y, hi = a.y < b.y ? b.y : a.y;
    // The lower end belongs to the edge and the upper one does not. A ray at y = 10 through the
    // corner of edges 0 to 10 and 10 to 20 is therefore counted once.
    if (y < lo || y >= hi) continue;
    const double cx = a.x + (b.x - a.x) * (y - a.y) / dy;
    if (x < cx) ++crossings;
  }
  return crossings & 1;
}

VRESULT CGridIndoorLayer::CreateInstance(const CVString& interfaceName, IVInterface** out) {
  return CreateOwnInstance<CGridIndoorLayer>(kIndoorLayerInterface, interfaceName, out);
}

CGridIndoorLayer::CGridIndoorLayer() {
  m_focusLock.Create();
  for (CGridIndoorData& d : m_data) d.m_pLayer = this;
  m_dataControl.SetBuffers(&m_data[0], &m_data[1], &m_data[2]);
  SetShow(1);
}

CGridIndoorLayer::~CGridIndoorLayer() {
  // The tiles go while the buffers are still attached; the buffers are members and are detached
  // before they are destroyed.
  ClearData();
  m_dataControl.SetBuffers(nullptr, nullptr, nullptr);
}

VRESULT CGridIndoorLayer::QueryInterface(const CVString& name, IVInterface** out) {
  if (!out || name.Compare(kIndoorLayerInterface) != 0) return VI_E_NOTIMPL;
  // The pointer handed out carries its own reference, which the caller must release.
  AddRef();
  *out = this;
  return VI_S_OK;
}

int CGridIndoorLayer::Release() {
  // The count is copied first, because the member is gone once the object has deleted itself.
  const int n = --m_nRefCount;
  if (n == 0) delete this;
  return n;
}

void CGridIndoorLayer::SetGLContext(_zenmo_vi::CBGLContext* context) {
  CBaseLayer::SetGLContext(context);
  for (CGridIndoorData& d : m_data) d.SetGLContext(context);
}

void CGridIndoorLayer::DestroyCache() {
  // Deletes tiles whatever their reference count, so the data buffers must be cleared first, as
  // ClearData does.
  for (int i = 0; i < m_arrCache.GetSize(); ++i) _zenmo_vi::VDelete(m_arrCache[i]);
  m_arrCache.RemoveAll();
}

void CGridIndoorLayer::ClearData() {
  for (CGridIndoorData& d : m_data) d.Clear();
  DestroyCache();
  {
    CVMutexGuard g(m_focusLock);
    m_strFocusBuilding.Empty();
    m_nFocusFlag.store(0, std::memory_order_relaxed);
  }
  m_dataControl.ResetNewDataFlag();
  // Makes the next Update take the full Reload path.
  SetUpdateState(kLayerUpdateForced);
}

void CGridIndoorLayer::AddTile(GridDrawLayerMan* tile) {
  if (!tile) return;
  // The reference is taken before trimming, so the loop below cannot delete the tile just added.
  tile->IncRef();
  m_arrCache.InsertAt(0, tile);
  while (m_arrCache.GetSize() > m_nCacheCapacity) {
    const int last = m_arrCache.GetSize() - 1;
    GridDrawLayerMan* tail = m_arrCache[last];
    // Trimming stops at the first tail tile still in use, even if unused ones lie before it, so
    // the cache can stay above its capacity for a while.
    if (!tail || tail->m_nRef > 0) break;
    _zenmo_vi::VDelete(tail);
    m_arrCache.RemoveAt(last, 1);
  }
}

CVString CGridIndoorLayer::GetFocusBuilding() {
  CVMutexGuard g(m_focusLock);
  return m_strFocusBuilding;
}

int CGridIndoorLayer::HasFocusBuilding() {
  CVMutexGuard g(m_focusLock);
  return m_strFocusBuilding.IsEmpty() ? 0 : 1;
}

// Ids without a building do not count, so a view with only such ids left is treated as complete.
bool CGridIndoorLayer::HasBuildingIds(const CZVDBIDArray& ids) const {
  for (int i = 0; i < ids.GetSize(); ++i)
    if (!IsNoBuildingUnit(ids[i].m_strUnitID)) return true;
  return false;
}

void CGridIndoorLayer::SetFocusBuilding(const CVString& id) {
  {
    CVMutexGuard g(m_focusLock);
    // An unchanged id ends here without any message, which lets Update call this on every pass.
    if (id.Compare(m_strFocusBuilding) == 0) return;
    m_strFocusBuilding = id;
  }
  // The lock is already released, so neither the data engine nor the message post runs with it
  // held.
  if (IVMapDataengineInterface* facade = GetDataEngine()) facade->OnCommand(kIndoorDataChanged, nullptr, nullptr);
  const int a = IsNoBuildingUnit(id) ? 0 : 1;
  CVMsg::PostMessage(kIndoorFocusMessage, a, 0, GetMapControl());
  m_nFocusFlag.store(a, std::memory_order_relaxed);
}

CVString CGridIndoorLayer::ChooseFocusBuilding(const CZVDBIDArray& ids, const CVPoint& centre) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return CVString();
  const int x = centre.x, y = centre.y;
  // A box of 50 x 50 map units around the centre, with y growing upwards. A building qualifies as
  // soon as its outline touches the box, even if the centre itself lies outside.
  const CVRect box(x - kFocusBox, y + kFocusBox, x + kFocusBox, y - kFocusBox);
  CVString best;
  long long bestDistance = -1;
  for (int i = 0; i < ids.GetSize(); ++i) {
    const CZVDBID& id = ids[i];
    // An id needs both a building and a floor to be a candidate.
    if (IsNoBuildingUnit(id.m_strUnitID) || IsNoBuildingUnit(id.m_strFloor)) continue;
    CZVDEBaseIDRDes des;
    des.m_strBuildingID = id.m_strUnitID;
    // The description carries the building id in and brings the outline and centre back; -1 means
    // the engine has none.
    if (facade->OnCommand(kDescribeBuilding, &des, nullptr) == -1) continue;
    const int n = des.m_arrOutline.GetSize();
    if (n == 0) continue;
    _zenmo_vi::CVArray<_zenmo_vi::_VPoint> outline;
    outline.SetSize(n, -1);
    // The size is checked because the array may fail to grow.
    if (outline.GetSize() != n) continue;
    for (int k = 0; k < n; ++k)
      outline[k] = {static_cast<int32_t>(des.m_arrOutline[k].x), static_cast<int32_t>(des.m_arrOutline[k].y)};
    if (!CZVDBPolygonTest::RectHitsPolygon(box, outline.GetData(), n)) continue;
    const double dx = des.m_dX - x, dy = des.m_dY - y;
    // Distances are cut to whole units and only a smaller one wins: at 12.9 and 12.1 both count as
    // 12, and the earlier id stays.
    const long long d = static_cast<long long>(std::sqrt(dx * dx + dy * dy));
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = des.m_strBuildingID.IsEmpty() ? id.m_strUnitID : des.m_strBuildingID;
    }
  }
  return best;
}

void CGridIndoorLayer::FocusFromIds(const CZVDBIDArray& ids, const CMapStatus& status) {
  // No building is chosen at these levels; Update has already cleared the focus by then.
  if (RoundIndoorLevel(status.fLevel) <= 18) return;
  const CVPoint centre(static_cast<int32_t>(status.ptCenter.x), static_cast<int32_t>(status.ptCenter.y));
  SetFocusBuilding(ChooseFocusBuilding(ids, centre));
}

void CGridIndoorLayer::UpdateIndoorLimits(CGridIndoorData* data, const CMapStatus& status) {
  const bool indoor = data && HasBuildingIds(data->m_arrIds) && HasFocusBuilding();
  // Scene and limits are set only when the state changes, not on every pass.
  if ((indoor ? 1 : 0) == m_nIndoorLimit) return;
  IVMapbaseInterface* control = GetMapControl();
  if (indoor) {
    if (control) {
      control->SetMapScene(5);
      control->SetMapLimit(IndoorLimit(22));
    }
  } else {
    // The outdoor limit ends at level 21, so a map still at 22 keeps its indoor limits. The stored
    // state is left alone, and a later call tries again.
    if (RoundIndoorLevel(status.fLevel) > 21) return;
    if (control) {
      control->SetMapScene(1);
      control->SetMapLimit(IndoorLimit(21));
    }
  }
  m_nIndoorLimit = indoor ? 1 : 0;
}

void CGridIndoorLayer::ReuseCachedTiles(CGridIndoorData* data) {
  for (int i = 0; i < data->m_arrIds.GetSize();) {
    int found = -1;
    for (int c = 0; c < m_arrCache.GetSize(); ++c) {
      if (m_arrCache[c] && m_arrCache[c]->m_id == data->m_arrIds[i]) {
        found = c;
        break;
      }
    }
    if (found < 0) {
      ++i;
      continue;
    }
    GridDrawLayerMan* tile = m_arrCache[found];
    // This reference is for the data buffer that now shows the tile; the cache entry itself is
    // only moved.
    tile->IncRef();
    // Removes id i: the next one moves into its place and is looked at next.
    data->AddCachedTile(tile, i);
    m_arrCache.RemoveAt(found, 1);
    // Moving a used tile to the front leaves the longest unused ones at the tail, where AddTile
    // trims.
    m_arrCache.InsertAt(0, tile);
  }
}

int CGridIndoorLayer::LoadTiles(CGridIndoorData* data, int n) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade || data->m_arrIds.GetSize() == 0) return 0;
  int served = 0;
  for (int i = 0; i < data->m_arrIds.GetSize() && served < n;) {
    CZVDBID id = data->m_arrIds[i];
    CZVDBEntiySet* set = facade->GetEntities(m_nDataType, &id, 1);
    if (!set) {
      // Nothing has arrived for this id, so it stays in the list for a later pass and does not
      // count towards n.
      ++i;
      continue;
    }
    // The next id slides into place i, so the index stays. An id whose set is empty is removed as
    // well and is not waited for.
    data->m_arrIds.RemoveAt(i, 1);
    if (set->GetData().GetSize() > 0) data->BuildTiles(set, m_nStyleRow);
    ++served;
  }
  return served;
}

int CGridIndoorLayer::Reload(IVMapDataengineInterface* facade, const CMapStatus& status, int reason) {
  // Cleared at the start, so that a state set while the reload runs is not wiped at its end.
  SetUpdateState(0);
  auto* data = static_cast<CGridIndoorData*>(m_dataControl.GetBuffer(2));
  if (!data) return 0;
  data->Clear();
  const int level = static_cast<uint16_t>(RoundIndoorLevel(status.fLevel));
  const tagMapQuadrangle view = status.mapRound;
  const int request = reason == kLayerUpdateOnChange ? 0 : 1;
  // If the query fails, focus and limits still follow the view but nothing is committed, so the
  // earlier front data remains.
  if (!facade->Query(m_nDataType, level, &view, &data->m_arrIds, request, nullptr, 0)) {
    FocusFromIds(data->m_arrIds, status);
    UpdateIndoorLimits(data, status);
    return 0;
  }
  // The focus comes first because UpdateIndoorLimits asks whether a building is focused.
  FocusFromIds(data->m_arrIds, status);
  UpdateIndoorLimits(data, status);
  if (reason == kLayerUpdateOnChange) {
    // Must come before ReuseCachedTiles, which takes ids out of the list. 30 ids give room for 60
    // tiles, unless the minimum is larger.
    const int twice = 2 * data->m_arrIds.GetSize();
    m_nCacheCapacity = twice > kIndoorTileCacheMinimum ? twice : kIndoorTileCacheMinimum;
  }
  ReuseCachedTiles(data);
  // One set only, so the first commit comes quickly; Continue then brings up to two at a time.
  LoadTiles(data, 1);
  m_dataControl.CommitData();
  // The pause lets the drawing catch up after a move came to rest.
  if (reason == kLayerUpdateOnChange) plat::Clock::SleepMs(100);
  return 1;
}

int CGridIndoorLayer::Continue(IVMapDataengineInterface* facade, const CMapStatus& status, int reason) {
  if (reason == kLayerUpdateDataWaiting) SetUpdateState(0);
  // A view whose building tiles are all in is not asked again.
  auto* front = static_cast<CGridIndoorData*>(m_dataControl.GetBuffer(0));
  if (front && !HasBuildingIds(front->m_arrIds)) return 0;
  auto* data = static_cast<CGridIndoorData*>(m_dataControl.GetBuffer(2));
  if (!data) return 0;
  data->Clear();
  const int level = static_cast<uint16_t>(RoundIndoorLevel(status.fLevel));
  const tagMapQuadrangle view = status.mapRound;
  if (!facade->Query(m_nDataType, level, &view, &data->m_arrIds, 0, nullptr, 0)) {
    FocusFromIds(data->m_arrIds, status);
    UpdateIndoorLimits(data, status);
    return 0;
  }
  UpdateIndoorLimits(data, status);
  FocusFromIds(data->m_arrIds, status);
  ReuseCachedTiles(data);
  const int built = LoadTiles(data, 2);
  m_dataControl.CommitData();
  if (!HasBuildingIds(data->m_arrIds)) {
    // On the bus, not PostMapMessage: the control's PostMapMessage serves
    // map data only, and its bus handler marks the indoor POI layer.
    CVMsg::PostMessage(kEngineDataMessage, kEngineIndoorData, 0, GetMapControl());
  }
  // A pass that answers waiting data reports 1 whether or not it built tiles; other passes report
  // the number of sets served.
  return reason == kLayerUpdateDataWaiting ? 1 : built;
}

int CGridIndoorLayer::Update(const CMapStatus& status) {
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  const int reason = GetUpdateReason(status);
  const int level = RoundIndoorLevel(status.fLevel);
  if (level <= 16) {
    SetUpdateState(0);
    // With null data the view counts as outdoor, so the indoor limits are withdrawn here.
    UpdateIndoorLimits(nullptr, status);
    SetFocusBuilding(CVString());
    return 0;
  }
  // At levels 17 and 18 tiles are still loaded, but no building has the focus.
  if (level <= 18) SetFocusBuilding(CVString());
  switch (reason) {
    case kLayerUpdateForced:
    case kLayerUpdateOnRest:
    case kLayerUpdateOnChange:
      return Reload(facade, status, reason);
    case kLayerUpdateDataWaiting:
    // Reason 0 means no special cause; it continues too, so that remaining ids get loaded while
    // the map stands still.
    case 0:
    case kLayerUpdateEveryInterval:
      return Continue(facade, status, reason);
    default:
      return 0;
  }
}

// The caller must hold m_focusLock, because the focused id is read here without taking it. False
// means no focus, no data engine or no description.
bool CGridIndoorLayer::FocusDescription(CZVDEBaseIDRDes& des) {
  if (m_strFocusBuilding.IsEmpty()) return false;
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return false;
  des.m_strBuildingID = m_strFocusBuilding;
  return facade->OnCommand(kDescribeBuilding, &des, nullptr) != -1;
}

int CGridIndoorLayer::SwitchFloor(const CVString& floor, const CVString& buildingId) {
  CZVDEBaseIDRDes des;
  des.m_strCurrentFloor = floor;
  des.m_strBuildingID = buildingId;
  CVMutexGuard g(m_focusLock);
  // Without a building id the floor is switched in the focused building; if there is none either,
  // the result is 0.
  if (IsNoBuildingUnit(buildingId)) {
    if (m_strFocusBuilding.IsEmpty()) return 0;
    des.m_strBuildingID = m_strFocusBuilding;
  }
  IVMapDataengineInterface* facade = GetDataEngine();
  if (!facade) return 0;
  return facade->OnCommand(kSetFocusFloor, &des, nullptr) == -1 ? 0 : 1;
}

int CGridIndoorLayer::GetFocusedInfo(CVBundle* out) {
  if (!out) return 0;
  CVMutexGuard g(m_focusLock);
  CZVDEBaseIDRDes des;
  if (!FocusDescription(des)) return 0;
  out->SetString(CVString("focusindoorid"), m_strFocusBuilding);
  out->SetString(CVString("curfloor"), des.m_strCurrentFloor);
  out->SetStringArray(CVString("floorlist"), des.m_arrFloorNames);
  out->SetInt(CVString("idrtype"), des.m_nIndoorType);
  _zenmo_vi::CVArray<double> attributes;
  int guide = 0, search = 0;
  for (int i = 0; i < des.m_arrFloorOutlines.GetSize(); ++i) {
    // Bit 1 is reported floor by floor, while bits 2 and 4 are gathered for the whole building. A
    // floor with flags 5 adds 1.0 to the list and sets search, but not guide.
    const int flags = des.m_arrFloorOutlines[i].m_nAttribute;
    double bit = (flags & 1) ? 1.0 : 0.0;
    attributes.Add(bit);
    if (flags & 2) guide = 1;
    if (flags & 4) search = 1;
  }
  out->SetDoubleArray(CVString("floorattribute"), attributes);
  out->SetInt(CVString("idrguide"), guide);
  out->SetInt(CVString("idrsearch"), search);
  return 1;
}

int CGridIndoorLayer::IsPointInFocusBuilding(const double point[2]) {
  CVMutexGuard g(m_focusLock);
  CZVDEBaseIDRDes des;
  if (!FocusDescription(des)) return 0;
  // A description without an outline gives 0, as PointInPolygon rejects an empty ring.
  return PointInPolygon(point, des.m_arrOutline.GetData(), des.m_arrOutline.GetSize());
}

int CGridIndoorLayer::IsPointInFocusBuilding(const CVPoint& mapPoint) {
  const double p[2] = {static_cast<double>(mapPoint.x), static_cast<double>(mapPoint.y)};
  return IsPointInFocusBuilding(p);
}

}  // namespace _zenmo_framework
