/*
 * Keeps fetched unit data in a keyed store and reads it back as entities and building lists.
 * Request sends for units, StoreItem takes the answers apart and writes unit records, "no data"
 * markers or a block's list, and HasData, GetUnitEntity and GetBlock read these by the same keys.
 * Each value carries a version stamp: HasData and GetBlock refuse one older than the current
 * version, while GetUnitEntity does not look at it, so an outdated unit can still be shown until
 * its replacement arrives. Store access runs under m_storeLock, and sending under m_requestLock.
 */
#include "mapkit/engine/indoor/ZVDEDataIDRTMP.h"

#include <string>
#include <vector>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

namespace {

constexpr int kUnitRequestKind = 34;
const char kBlockUnit[] = "00000000000000000000";

void AppendI32(std::vector<unsigned char>& out, int32_t value) {
  unsigned char b[4];
  IDRWriteI32(b, value);
  out.insert(out.end(), b, b + 4);
}

bool IsBlock(const CZVDBID& id) { return id.m_strUnitID.Compare(kBlockUnit) == 0; }

// A unit record whose head is sound and whose stored bytes lie inside it.
bool UnitRecordSound(const unsigned char* rec, int64_t length) {
  tagIDRBlockHead head;
  // The length test has to come first: it also stops a negative length before the cast to unsigned
  // would make it huge.
  if (length < kIDRUnitHead || !IDRReadBlockHead(rec, static_cast<uint64_t>(length), &head)) return false;
  return head.format == kIDRUnitFormat && IDRBlockSize(head) <= static_cast<uint64_t>(length);
}

}  // namespace

CZVDEDataIDRTMP::CZVDEDataIDRTMP()
    : CZVDEIDRTempStore("IDRTempdat", 25, kUnitRequestKind, {"IDRTempidx.tmp", "IDRTempdat.tmp", "IDRTempdat.sdb"}) {}

int CZVDEDataIDRTMP::Init(const CVString& folder, const CVString& folder2, CZVDEDataCfg* cfg, CVBuffer* buffer,
                          CZVDEIDRCache* unitCache, int e3, int e4, int e5) {
  return InitStore(folder, folder2, cfg, buffer, unitCache, e3, e4, e5);
}

void CZVDEDataIDRTMP::Reset() { DropReferences(); }

int CZVDEDataIDRTMP::BuildUrl(const CZVDBIDArray& list, CVString& url) {
  CVString c, v;
  JoinTexts(list, &CZVDBID::GetIDRKey, c, v);
  CZVDBUrl builder;
  return builder.GetIndoorUnitUrl(url, c, v);
}

int CZVDEDataIDRTMP::Request(CZVDBID** ids, int count) {
  if (!ids || count <= 0) return 0;
  CVMutexGuard g(m_requestLock);
  bool fresh = false;
  // One unit that was never requested is enough to send. If all were requested before, nothing
  // goes out, so repeated calls do not resend the same list while answers are pending.
  for (int i = count - 1; i >= 0 && !fresh; --i)
    if (ids[i] && !m_record.IsRequested(*ids[i])) fresh = true;
  if (!fresh) return 0;
  CZVDBIDArray list;
  for (int i = count - 1; i >= 0 && list.GetSize() < kIDRRequestMax; --i) {
    // Units requested but not yet answered are sent along. With A and B pending and C new, the
    // list is C, B, A, as the walk starts at the end.
    if (!ids[i] || m_record.IsAnswered(*ids[i])) continue;
    list.Add(*ids[i]);
  }
  m_nRangeFlag = 0;
  return SendList(list);
}

int CZVDEDataIDRTMP::Replace(const CVString& key, const void* data, int length) {
  // The old entry is removed first, so when Put fails the key is left without a value.
  m_pStore->Remove(key);
  return m_pStore->Put(key, data, length) ? 1 : 0;
}

void CZVDEDataIDRTMP::Drop(const CVString& key) {
  // Takes the lock itself; the readers here call it only after the scope of their own guard has
  // ended.
  CVMutexGuard g(m_storeLock);
  if (m_pStore) m_pStore->Remove(key);
}

int CZVDEDataIDRTMP::StorePart(const unsigned char* part, int32_t size, const CZVDBID& requested) {
  return StoreItem(part, size, requested);
}

int CZVDEDataIDRTMP::StoreItem(const unsigned char* item, int32_t size, const CZVDBID& requested) {
  if (size <= 0 || !item) return 0;
  AnswerRecord subs;
  subs.Parse(item, size, true);
  if (subs.IsRefused()) return -1;
  // Read once, so that whatever this item stores is stamped against the same version.
  const int version = CurrentVersion();
  const bool block = IsBlock(requested);
  CVString unitKey;
  requested.GetIDRFileKey(unitKey);
  std::vector<unsigned char> blockRecord;
  int stored = 0;
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return -1;
  for (int i = 0; i < subs.m_nComplete; ++i) {
    const int32_t n = subs.m_nSize[i];
    if (n > 0) {
      // A positive size is a unit record. Two special codes mean "unchanged" and "no data", and
      // any other value stores nothing.
      const unsigned char* sub = item + subs.m_nOffset[i];
      // Records that do not hold their own head and bytes are not stored.
      if (!UnitRecordSound(sub, n)) continue;
      // An answer to a block holds many units, so building and floor come from the record's own
      // head (id at bytes 8 to 27, floor at 28 to 31); the rest of the identifier is the requested
      // one's.
      CZVDBID unit = requested;
      unit.m_strUnitID = IDRTextField(sub + 8, kIDRBlockEntryId);
      unit.m_strFloor = IDRTextField(sub + 28, 4);
      CVString key;
      unit.GetIDRFileKey(key);
      if (block) {
        // The list starts with a 9-byte head, and a separator stands only between entries. An
        // entry is 20 id bytes and two zeros, so two buildings take 9 + 22 + 1 + 22 = 54 bytes.
        if (blockRecord.empty()) {
          blockRecord.push_back('#');
          AppendI32(blockRecord, version);
          AppendI32(blockRecord, kIDRUnitFormat);
        } else {
          blockRecord.push_back('|');
        }
        blockRecord.insert(blockRecord.end(), sub + 8, sub + 8 + kIDRBlockEntryId);
        blockRecord.push_back(0);
        blockRecord.push_back(0);
      }
      std::vector<unsigned char> record(sub, sub + n);
      // Raises an older stamp, without which HasData would call the fresh record outdated at once.
      // With version 7 current, a stamp of 5 becomes 7 and a stamp of 9 stays.
      if (static_cast<int32_t>(ZVDBReadU32(record.data())) < version) IDRWriteI32(record.data(), version);
      if (Replace(key, record.data(), n)) stored = 1;
    } else if (n == kIDRPartUnchanged) {
      // "Unchanged" carries no data: the value already stored is written back with the current
      // stamp, which makes it count as current again. With nothing stored there is nothing to
      // renew.
      IDRStoredValue v;
      if (!m_pStore->Get(unitKey, &v.data, &v.length) || !v.data) continue;
      // A record's stamp is its first word; the marker's follows its "#".
      if (v.length >= kIDRUnitHead && static_cast<int32_t>(ZVDBReadU32(v.bytes() + 4)) == kIDRUnitFormat) {
        IDRWriteI32(v.bytes(), version);
      } else if (v.length == kIDRUnitMarkerSize && v.bytes()[0] == '#') {
        IDRWriteI32(v.bytes() + 1, version);
      } else {
        continue;
      }
      if (Replace(unitKey, v.data, v.length)) stored = 1;
    } else if (n == kIDRPartNoData) {
      unsigned char marker[kIDRUnitMarkerSize] = {'#'};
      IDRWriteI32(marker + 1, version);
      if (Replace(unitKey, marker, kIDRUnitMarkerSize)) stored = 1;
    }
  }
  // Written after the loop, when the list is complete. Its outcome does not affect the return
  // value, which reports on the unit entries.
  if (block && !blockRecord.empty()) {
    CVString key;
    requested.GetIDRBlockKey(key);
    Replace(key, blockRecord.data(), static_cast<int>(blockRecord.size()));
  }
  return stored;
}

int CZVDEDataIDRTMP::HasData(CZVDBID* unit) {
  if (!unit) return 0;
  CVString key;
  unit->GetIDRFileKey(key);
  CVMutexGuard g(m_storeLock);
  if (!m_pStore) return 0;
  IDRStoredValue v;
  if (!m_pStore->Get(key, &v.data, &v.length) || !v.data) return 0;
  const int version = CurrentVersion();
  // The length tells the kinds apart: 40 bytes or more is a unit record, 5 to 39 starting with "#"
  // is a marker, and anything else is removed.
  if (v.length >= kIDRUnitHead) {
    if (!UnitRecordSound(v.bytes(), v.length)) {
      m_pStore->Remove(key);
      return 0;
    }
    const int32_t stamp = static_cast<int32_t>(ZVDBReadU32(v.bytes()));
    if (stamp >= version) return 1;
    // The outdated record stays in the store, where GetUnitEntity can still read it; the caller
    // gets 0 and the stamp it has.
    unit->m_nVersion = static_cast<uint32_t>(stamp);
    return 0;
  }
  if (v.length >= kIDRUnitMarkerSize && v.bytes()[0] == '#')
    return static_cast<int32_t>(ZVDBReadU32(v.bytes() + 1)) >= version ? 1 : 0;
  m_pStore->Remove(key);
  return 0;
}

std::unique_ptr<CZVDBEntiy> CZVDEDataIDRTMP::GetUnitEntity(const CZVDBID* unit) {
  if (!unit || unit->m_strUnitID.IsEmpty() || IsBlock(*unit)) return nullptr;
  CVString key;
  unit->GetIDRFileKey(key);
  IDRStoredValue v;
  {
    // Only the fetch holds the lock; inflating and parsing, the slow part, run after it is
    // released.
    CVMutexGuard g(m_storeLock);
    if (!m_pStore || !m_pStore->Get(key, &v.data, &v.length) || !v.data) return nullptr;
  }
  // The "no data" marker is not an entity and stays.
  if (v.length < kIDRUnitHead && v.length >= kIDRUnitMarkerSize && v.bytes()[0] == '#') return nullptr;
  tagIDRBlockHead head;
  // Inflation has its own scratch: lookups come from more than one thread.
  CVBuffer scratch;
  const unsigned char* payload = nullptr;
  if (v.length >= kIDRUnitHead &&
      IDRReadDataBlock(v.bytes(), static_cast<uint64_t>(v.length), &head, &scratch, &payload) &&
      head.format == kIDRUnitFormat) {
    auto entity = std::make_unique<CZVDBEntiy>();
    entity->SetID(*unit);
    // The entity has to consume exactly the inflated size. A shorter or failed read counts as a
    // damaged record, which is dropped below so that HasData no longer reports it.
    if (entity->Read(payload, head.rawSize, kIDRUnitFormat) == head.rawSize) return entity;
  }
  Drop(key);
  return nullptr;
}

std::unique_ptr<CZVDBMap> CZVDEDataIDRTMP::GetBlock(const CZVDBID* block) {
  if (!block) return nullptr;
  CVString key;
  block->GetIDRBlockKey(key);
  IDRStoredValue v;
  {
    CVMutexGuard g(m_storeLock);
    if (!m_pStore || !m_pStore->Get(key, &v.data, &v.length) || !v.data) return nullptr;
  }
  const unsigned char* b = v.bytes();
  if (v.length < kIDRBlockRecordHead || b[0] != '#') {
    if (v.length < kIDRBlockRecordHead) Drop(key);
    return nullptr;
  }
  // An outdated list is refused but not removed; StoreItem replaces it when a new answer for the
  // block comes.
  if (static_cast<int32_t>(ZVDBReadU32(b + 5)) != kIDRUnitFormat ||
      static_cast<int32_t>(ZVDBReadU32(b + 1)) < CurrentVersion())
    return nullptr;
  auto list = std::make_unique<CZVDBMap>();
  int at = kIDRBlockRecordHead;
  // For the 54-byte list above, at is 9, then 32, then 55, which ends the loop. The equal case
  // lets a head without entries, or a trailing separator, reach the empty-entry test and fail.
  while (at <= v.length) {
    int end = at;
    while (end < v.length && b[end] != '|') ++end;
    int digits = 0;
    while (at + digits < end && b[at + digits] != 0) {
      // One character that is not a digit rejects the whole list, so a caller never gets part of
      // the buildings. The zero bytes after an id end the scan before the separator.
      if (b[at + digits] < '0' || b[at + digits] > '9') return nullptr;
      ++digits;
    }
    if (digits == 0) return nullptr;
    list->m_arrNames.Add(IDRTextField(b + at, digits));
    at = end + 1;
  }
  return list;
}

}  // namespace _zenmo_framework
