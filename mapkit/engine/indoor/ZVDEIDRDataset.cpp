/*
 * Answers lookups for indoor units, block lists and building descriptions from a cache, then the
 * local files, then a temporary store, and caches what it finds; label lookups use an order of
 * their own. A floor choice travels separately: SetFocusFloor records it in m_pendingFloors, and
 * the next GetDescription for that building moves it into the description. Expanding a block turns
 * its list of building names into ids with floors. Nothing is cached before Init, as the
 * constructor leaves each cache with capacity 0.
 */
#include "mapkit/engine/indoor/ZVDEIDRDataset.h"

#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

namespace {

// The unit id a block lookup carries in place of a building's. The expansions write it into the
// block, and actions 642 and 643 refuse it as a building id.
const char kDatasetBlockUnit[] = "00000000000000000000";

std::u16string DatasetKey16(const CVString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.GetString()), static_cast<size_t>(s.GetLength()));
}

CZVDBID CacheKey(const CZVDBID& id) {
  CZVDBID key = id;
  // A fixed depth makes ids that differ only in index depth share one cache entry.
  key.m_cIndexDepth = 4;
  return key;
}

CZVDBID DescriptionKey(const CVString& building) {
  CZVDBID key;
  key.Init();
  // Only the building id is copied, so the floor or tile of the id that asked does not matter and
  // a building has one key.
  key.m_strUnitID = building;
  return key;
}

}  // namespace

CZVDEIDRDataset::CZVDEIDRDataset() {
  m_unitCache.Init(0);
  m_blockCache.Init(0);
  m_desCache.Init(0);
}

CZVDEIDRDataset::~CZVDEIDRDataset() { Reset(); }

void CZVDEIDRDataset::Reset() {
  m_unitTmp.Reset();
  m_desTmp.Reset();
  m_files.Reset();
  m_unitCache.Clear();
  m_blockCache.Clear();
  {
    CVMutexGuard g(m_desLock);
    m_desCache.Clear();
  }
  {
    CVMutexGuard g(m_floorLock);
    m_pendingFloors.clear();
  }
  m_nChanged.store(0);
  m_pDataCfg = nullptr;
}

int CZVDEIDRDataset::Init(const CVString& cfgRoot, const CVString& dataRoot, const CVString& tmpRoot,
                          const CVString& tmpRoot2, const CVString& oldTmpRoot, CZVDEDataCfg* cfg, CVBuffer* buffer,
                          int e1, int e2, int e3, int e4, int e5) {
  if (cfgRoot.IsEmpty() || dataRoot.IsEmpty() || tmpRoot.IsEmpty() || e1 < 0 || e2 < 0 || !buffer || !cfg) return 0;
  Reset();
  m_pDataCfg = cfg;
  // The three caches share the capacity e2. With 0 each Put is refused, and lookups go to the
  // files and stores every time.
  m_unitCache.Init(e2);
  m_blockCache.Init(e2);
  m_desCache.Init(e2);
  // The first part that fails stops the chain, and Reset then undoes those already set up, so no
  // half-ready dataset is left.
  if (!m_files.Init(dataRoot, oldTmpRoot, cfg, buffer, e1) ||
      !m_unitTmp.Init(tmpRoot, tmpRoot2, cfg, buffer, &m_unitCache, e3, e4, e5) ||
      !m_desTmp.Init(tmpRoot, tmpRoot2, cfg, buffer, &m_desCache, e3, e4, e5)) {
    Reset();
    return 0;
  }
  return 1;
}

int CZVDEIDRDataset::HasData(CZVDBID* unit, int noFetch) {
  if (!unit || noFetch) return 0;
  if (m_files.HasData(unit->m_cLevel, &unit->m_rectBound, unit)) return 1;
  return m_unitTmp.HasData(unit);
}

std::shared_ptr<CZVDBEntiy> CZVDEIDRDataset::GetUnitEntity(const CZVDBID* unit) {
  if (!unit) return nullptr;
  const CZVDBID key = CacheKey(*unit);
  if (auto hit = std::dynamic_pointer_cast<CZVDBEntiy>(m_unitCache.Get(&key))) return hit;
  if (std::shared_ptr<CZVDBEntiy> local = m_files.GetUnitEntity(&key)) {
    m_unitCache.Put(&key, local);
    return local;
  }
  if (std::shared_ptr<CZVDBEntiy> fetched = m_unitTmp.GetUnitEntity(&key)) {
    m_unitCache.Put(&key, fetched);
    // Posted only when the entity came from the temporary store, not for a cache hit or a local
    // file. SetFocusFloor posts the same message with 1 instead of 0.
    CVMsg::PostMessage(65289, 51, 0, nullptr);
    return fetched;
  }
  return nullptr;
}

std::shared_ptr<CZVDBEntiy> CZVDEIDRDataset::GetLabelEntity(const CZVDBID* unit) {
  if (!unit) return nullptr;
  const CZVDBID copy = *unit;
  // Files come before the cache here and the temporary store is not asked, so a downloaded unit
  // gives labels only if the cache already holds it.
  if (std::shared_ptr<CZVDBEntiy> local = m_files.GetUnitEntity(&copy)) return local;
  return std::dynamic_pointer_cast<CZVDBEntiy>(m_unitCache.Get(unit));
}

std::shared_ptr<CZVDBMap> CZVDEIDRDataset::GetBlock(const CZVDBID* block) {
  if (!block) return nullptr;
  const CZVDBID key = CacheKey(*block);
  if (auto hit = std::dynamic_pointer_cast<CZVDBMap>(m_blockCache.Get(&key))) return hit;
  std::shared_ptr<CZVDBMap> list = m_files.GetBlock(&key);
  if (!list) list = m_unitTmp.GetBlock(&key);
  // A miss is not cached, so a list that arrives later is found by the next call.
  if (list) m_blockCache.Put(&key, list);
  return list;
}

void CZVDEIDRDataset::ApplyPendingFloor(CZVDEBaseIDRDes* des) {
  if (!des || des->m_strBuildingID.IsEmpty()) return;
  // GetDescription reaches this while holding m_desLock, so the order is m_desLock, then
  // m_floorLock. Calling GetDescription with m_floorLock held would turn that round and could
  // deadlock.
  CVMutexGuard g(m_floorLock);
  auto it = m_pendingFloors.find(DatasetKey16(des->m_strBuildingID));
  if (it == m_pendingFloors.end()) return;
  // An empty choice leaves the floor as it was, but is used up like any other.
  if (!it->second.IsEmpty()) des->m_strCurrentFloor = it->second;
  m_pendingFloors.erase(it);
}

std::shared_ptr<CZVDEBaseIDRDes> CZVDEIDRDataset::GetDescription(const CZVDBID* unit) {
  if (!unit) return nullptr;
  const CZVDBID key = DescriptionKey(unit->m_strUnitID);
  {
    // The lock covers only the cache lookup here and the Put at the end, so slow file reads do not
    // block other threads. Two threads that miss together may both load the description, and the
    // later Put is then the one found.
    CVMutexGuard g(m_desLock);
    if (auto hit = std::dynamic_pointer_cast<CZVDEBaseIDRDes>(m_desCache.Get(&key))) {
      ApplyPendingFloor(hit.get());
      return hit;
    }
  }
  std::shared_ptr<CZVDEBaseIDRDes> des = m_files.GetDescription(&key);
  if (!des) des = m_desTmp.GetDescription(key);
  if (!des) return nullptr;
  // Applied before the Put, so the description enters the cache with the chosen floor already set.
  ApplyPendingFloor(des.get());
  CVMutexGuard g(m_desLock);
  m_desCache.Put(&key, des);
  return des;
}

int CZVDEIDRDataset::ExpandBlock(CZVDBID* block, CZVDBIDArray* out) {
  if (!block || !out) return 0;
  block->m_strUnitID = kDatasetBlockUnit;
  std::shared_ptr<CZVDBMap> list = GetBlock(block);
  if (!list) return 0;
  for (int i = 0; i < list->m_arrNames.GetSize(); ++i) {
    CZVDBID copy = *block;
    copy.m_strUnitID = list->m_arrNames[i];
    // Without a description the building is still added, with the floor the block id carried.
    if (std::shared_ptr<CZVDEBaseIDRDes> des = GetDescription(&copy)) copy.m_strFloor = des->m_strCurrentFloor;
    out->Add(copy);
  }
  return 1;
}

int CZVDEIDRDataset::ExpandBlockAllFloors(CZVDBID* block, CZVDBIDArray* out) {
  if (!block || !out) return 0;
  block->m_strUnitID = kDatasetBlockUnit;
  std::shared_ptr<CZVDBMap> list = GetBlock(block);
  if (!list) return 0;
  for (int i = 0; i < list->m_arrNames.GetSize(); ++i) {
    CZVDBID copy = *block;
    copy.m_strUnitID = list->m_arrNames[i];
    std::shared_ptr<CZVDEBaseIDRDes> des = GetDescription(&copy);
    // Unlike ExpandBlock, one missing description ends the expansion. Ids added for earlier
    // buildings stay in out, so a 0 does not mean that out is untouched.
    if (!des) return 0;
    for (int f = 0; f < des->m_arrFloorNames.GetSize(); ++f) {
      CZVDBID floor = copy;
      floor.m_strFloor = des->m_arrFloorNames[f];
      out->Add(floor);
    }
  }
  return 1;
}

int CZVDEIDRDataset::IsDescriptionCurrent(CZVDBID* unit) {
  if (!unit) return 0;
  std::shared_ptr<CZVDEBaseIDRDes> des = GetDescription(unit);
  if (!des) return 0;
  const uint32_t current = m_pDataCfg ? static_cast<uint32_t>(m_pDataCfg->m_version.m_local.didr) : 0;
  // With local version 7, a description of version 5 gives 0 and leaves 5 in the unit. Without a
  // configuration the local version counts as 0 and every description found is current.
  if (static_cast<uint32_t>(des->m_nVersion) < current) {
    unit->m_nVersion = static_cast<uint32_t>(des->m_nVersion);
    return 0;
  }
  return 1;
}

int CZVDEIDRDataset::FillDescription(CZVDEBaseIDRDes* arg) {
  if (!arg || arg->m_strBuildingID.IsEmpty() || arg->m_strBuildingID.Compare(kDatasetBlockUnit) == 0) return 0;
  const CZVDBID key = DescriptionKey(arg->m_strBuildingID);
  std::shared_ptr<CZVDEBaseIDRDes> des = GetDescription(&key);
  if (!des) return 0;
  // Held during the copy because the floor links are part of the description and are read under
  // this mutex elsewhere.
  CVMutexGuard g(des->GetLinkMutex());
  *arg = *des;
  return 1;
}

void CZVDEIDRDataset::RecordFloor(const CVString& building, const CVString& floor) {
  // The caller must hold m_floorLock. A later choice for the same building replaces the earlier
  // one.
  m_pendingFloors[DatasetKey16(building)] = floor;
}

int CZVDEIDRDataset::SetFocusFloor(CZVDEBaseIDRDes* arg) {
  if (!arg) return 0;
  const CZVDBID key = DescriptionKey(arg->m_strBuildingID);
  // Must come before m_floorLock is taken, since GetDescription takes that lock itself. It also
  // uses up an older choice for this building, so the one recorded below is the one that waits.
  std::shared_ptr<CZVDEBaseIDRDes> des = GetDescription(&key);
  if (!des || des->m_strBuildingID.IsEmpty() || des->m_strCurrentFloor.IsEmpty()) return 0;
  {
    CVMutexGuard g(m_floorLock);
    // Makes room before the new choice is recorded: with 20 waiting, one goes. The map is sorted
    // by building id, so the lowest id is dropped, not the oldest choice.
    while (static_cast<int>(m_pendingFloors.size()) >= kIDRPendingFloorsMax)
      m_pendingFloors.erase(m_pendingFloors.begin());
    const CVString& floor = arg->m_strCurrentFloor;
    RecordFloor(arg->m_strBuildingID, floor);
    // The linked ids the description holds, whatever its count byte says.
    for (int i = 0; i < des->m_arrLinkIDs.GetSize(); ++i) RecordFloor(des->m_arrLinkIDs[i], floor);
    // Links are looked up by building and floor, such as "B1|F2". An entry "B7|F3" makes F3 the
    // waiting floor of B7, and "B7|#" removes its waiting floor. This runs after the linked ids
    // were given the same floor, so a specific pairing wins over it.
    CVString linkKey = arg->m_strBuildingID;
    linkKey += "|";
    linkKey += floor;
    CVMutexGuard links(des->GetLinkMutex());
    if (const CVArray<CVString>* found = des->FindFloorLinks(linkKey)) {
      for (int i = 0; i < found->GetSize(); ++i) {
        const CVString& entry = (*found)[i];
        const int bar = entry.Find(static_cast<unsigned short>('|'));
        // An entry without a bar names no floor and is skipped.
        if (bar < 0) continue;
        const CVString building = entry.Left(bar);
        const CVString paired = entry.Mid(bar + 1);
        if (paired.Compare("#") == 0)
          m_pendingFloors.erase(DatasetKey16(building));
        else
          RecordFloor(building, paired);
      }
    }
  }
  CVMsg::PostMessage(65289, 51, 1, nullptr);
  return 1;
}

int CZVDEIDRDataset::GetPendingFloorCount() {
  CVMutexGuard g(m_floorLock);
  return static_cast<int>(m_pendingFloors.size());
}

CVString CZVDEIDRDataset::GetPendingFloor(const CVString& buildingId) {
  CVMutexGuard g(m_floorLock);
  auto it = m_pendingFloors.find(DatasetKey16(buildingId));
  return it == m_pendingFloors.end() ? CVString() : it->second;
}

int CZVDEIDRDataset::RequestData(CZVDBID** ids, int count) { return m_unitTmp.Request(ids, count); }

int CZVDEIDRDataset::RequestDescriptions(const CZVDBIDArray& ids) { return m_desTmp.Request(ids); }

int CZVDEIDRDataset::HasLocalFiles(int, const CVRect* rect) {
  if (!rect) return 0;
  CVArray<CVString> names;
  m_files.FindFiles(rect, names);
  return names.GetSize() > 0 ? 1 : 0;
}

int CZVDEIDRDataset::IsChanged() {
  // Combines the dataset's own flag, raised by actions 642 and 663, with those of both stores;
  // ClearChanged lowers all three.
  return m_nChanged.load() == 1 || m_unitTmp.IsChanged() == 1 || m_desTmp.IsChanged() == 1 ? 1 : 0;
}

void CZVDEIDRDataset::ClearChanged() {
  m_nChanged.store(0);
  m_unitTmp.ClearChanged();
  m_desTmp.ClearChanged();
}

int CZVDEIDRDataset::OnCommand(int action, CZVDEBaseIDRDes* arg) {
  switch (action) {
    case 642:
      // For 642 and 643 a failure is -1 and success is 0, while actions passed to a store return
      // that store's own result or a fixed value.
      if (!arg || arg->m_strBuildingID.IsEmpty() || arg->m_strBuildingID.Compare(kDatasetBlockUnit) == 0) return -1;
      if (!SetFocusFloor(arg)) return -1;
      m_nChanged.store(1);
      return 0;
    case 643:
      return FillDescription(arg) ? 0 : -1;
    case 644:
      m_desTmp.OnCommand(action);
      return 0;
    case 650:
      return m_unitTmp.GetSize();
    case 651:
      m_unitTmp.Clear();
      // Units already read would otherwise still be served from the cache after their store was
      // emptied.
      m_unitCache.Clear();
      return 1;
    case 652:
      return m_unitTmp.Commit();
    case 660:
      return m_desTmp.OnCommand(660);
    case 661:
      m_desTmp.OnCommand(661);
      m_unitCache.Clear();
      return 1;
    case 662:
      return m_desTmp.OnCommand(662);
    case 663:
      m_nChanged.store(1);
      return 0;
    default:
      return 0;
  }
}

}  // namespace _zenmo_framework
