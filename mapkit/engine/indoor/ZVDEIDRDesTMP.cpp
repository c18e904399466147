/*
 * Keeps downloaded building descriptions in a keyed store, where a full record starts with a
 * version stamp and a format word. Request sends the buildings not yet answered, and StorePart
 * turns a part of the answer into a record, a renewed stamp or a one-byte marker. GetDescription
 * and IsCurrent read these back. m_storeLock guards the store, and m_requestLock the choice and
 * sending of a request.
 */
#include "mapkit/engine/indoor/ZVDEIDRDesTMP.h"

#include <cstring>
#include <vector>

#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

namespace {

constexpr int kDesRequestKind = 35;

// An identifier that carries only the building id: its version text is "0".
CZVDBID BuildingOnly(const CZVDBID& id) {
  CZVDBID fresh;
  fresh.m_strUnitID = id.m_strUnitID;
  return fresh;
}

}  // namespace

CZVDEIDRDesTMP::CZVDEIDRDesTMP()
    : CZVDEIDRTempStore("IDRDesTempdat", 26, kDesRequestKind, {"IDRDesTempdat.tmp", "IDRDesTempdat.sdb"}) {}

int CZVDEIDRDesTMP::Init(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg, CVBuffer* buffer,
                         CZVDEIDRCache* descriptionCache, int memoryLimit, int fileLimit, int option) {
  return InitStore(folder, folder2, cfg, buffer, descriptionCache, memoryLimit, fileLimit, option);
}

void CZVDEIDRDesTMP::Reset() {
  DropReferences();
  m_pDataCfg = nullptr;
  m_nVersionCheck = 1;
}

int CZVDEIDRDesTMP::BuildUrl(const CZVDBIDArray& list, CVString& url) {
  CVString c, v;
  JoinTexts(list, &CZVDBID::GetBuildingID, c, v);
  CZVDBUrl builder;
  return builder.GetIndoorDescUrl(url, c, v);
}

int CZVDEIDRDesTMP::Request(const CZVDBIDArray& ids) {
  if (ids.GetSize() == 0) return 0;
  CVMutexGuard g(m_requestLock);
  bool fresh = false;
  // One building outside the open request is enough to send a new one; a batch wholly inside it
  // returns 0.
  for (int i = ids.GetSize() - 1; i >= 0 && !fresh; --i)
    if (!m_record.IsRequested(BuildingOnly(ids[i]))) fresh = true;
  if (!fresh) return 0;
  CZVDBIDArray list;
  // Walks from the end, so when more than kIDRRequestMax ids remain, the last ones given are sent.
  for (int i = ids.GetSize() - 1; i >= 0 && list.GetSize() < kIDRRequestMax; --i) {
    const CZVDBID one = BuildingOnly(ids[i]);
    if (m_record.IsAnswered(one)) continue;
    list.Add(one);
  }
  m_nRangeFlag = 0;
  return SendList(list);
}

int CZVDEIDRDesTMP::StorePart(const unsigned char* part, int32_t size, const CZVDBID& requested) {
  CVString key;
  requested.GetBuildingKey(key);
  if (key.IsEmpty()) return 0;
  const int version = CurrentVersion();
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return 0;
  if (size > 0) {
    // Stamp and format must be there before either is read.
    if (size < 8 || static_cast<int32_t>(ZVDBReadU32(part + 4)) != kIDRDesFormat) return 0;
    std::vector<unsigned char> record(part, part + size);
    // Raises a stamp below the local version, so that IsCurrent accepts what was just fetched:
    // with local version 5, a stamp of 3 is stored as 5 and a stamp of 9 stays 9.
    if (static_cast<int32_t>(ZVDBReadU32(record.data())) < version) IDRWriteI32(record.data(), version);
    m_pStore->Remove(key);
    return m_pStore->Put(key, record.data(), size) ? 1 : 0;
  }
  if (size == kIDRPartUnchanged) {
    IDRStoredValue v;
    if (!m_pStore->Get(key, &v.data, &v.length) || !v.data) return 0;
    // The one-byte "none" marker has no version to refresh.
    if (v.length < 8) return 0;
    // The stored bytes are still valid, so only their stamp is set to the local version.
    IDRWriteI32(v.bytes(), version);
    m_pStore->Remove(key);
    return m_pStore->Put(key, v.data, v.length) ? 1 : 0;
  }
  if (size == kIDRPartNoData) {
    // IsCurrent takes any record under 8 bytes as current, so this marker keeps the building from
    // looking out of date.
    const unsigned char none = 0;
    m_pStore->Remove(key);
    return m_pStore->Put(key, &none, 1) ? 1 : 0;
  }
  return 0;
}

std::unique_ptr<CZVDEBaseIDRDes> CZVDEIDRDesTMP::GetDescription(const CZVDBID& id) {
  CVString key;
  id.GetBuildingKey(key);
  IDRStoredValue v;
  {
    CVMutexGuard g(m_storeLock);
    if (!m_pStore || !m_pStore->Get(key, &v.data, &v.length) || !v.data) return nullptr;
  }
  auto des = std::make_unique<CZVDEBaseIDRDes>();
  // Reading runs without m_storeLock, on the value fetched above. It must use up exactly the whole
  // record; otherwise the lock is taken again to remove it.
  if (v.length > 0 && des->Read(v.bytes(), v.length) == v.length) return des;
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Remove(key);
  return nullptr;
}

int CZVDEIDRDesTMP::IsCurrent(CZVDBID& id) {
  CVString key;
  id.GetBuildingKey(key);
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return 0;
  // With the version check off, the presence of a record is enough, whatever its stamp or format.
  if (m_nVersionCheck == 0) return m_pStore->Exists(key) ? 1 : 0;
  IDRStoredValue v;
  if (!m_pStore->Get(key, &v.data, &v.length) || !v.data) return 0;
  if (v.length < 8) return 1;
  if (static_cast<int32_t>(ZVDBReadU32(v.bytes() + 4)) != kIDRDesFormat) {
    // Once removed, a record of another format counts as absent for later calls too.
    m_pStore->Remove(key);
    return 0;
  }
  const int32_t stamp = static_cast<int32_t>(ZVDBReadU32(v.bytes()));
  // With local version 7, a stamp of 7 passes, while a stamp of 5 returns 0 and leaves 5 in id.
  if (stamp >= CurrentVersion()) return 1;
  id.m_nVersion = static_cast<uint32_t>(stamp);
  return 0;
}

int CZVDEIDRDesTMP::OnCommand(int action) {
  switch (action) {
    case 660:
      return GetSize();
    case 661:
      return Clear();
    case 662:
      return Commit();
    default:
      return 0;
  }
}

}  // namespace _zenmo_framework
