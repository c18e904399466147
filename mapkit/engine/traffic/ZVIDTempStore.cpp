/*
 * Builds the requests for traffic tiles, cuts the growing binary answer into records, and stores
 * and reads those records by tile key. StoreAnswer lets the parser walk the answer, then writes
 * the newly completed records to a status store and a tile (geometry) store, each under its own
 * lock; no method here holds both locks at once. Records are matched to tiles by position, so the
 * parser's ids must be in the order the request named them. Readers take geometry first, from the
 * tile store or else from the offline reader, and then add the status.
 */
#include "mapkit/engine/traffic/ZVIDTempStore.h"

#include <cstring>

#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMsg;
using _zenmo_vi::CVMutexGuard;

namespace {

// Byte offsets from the start of a record. The store time is the one field rewritten here, in the
// stored copy.
constexpr int kStoreTimeOffset = 10;
constexpr int kStatusLengthOffset = 32;
constexpr int kGeometryLengthOffset = 36;
constexpr int kCityCountOffset = 42;

int32_t StoreNowSeconds() { return static_cast<int32_t>(plat::Clock::NowMs() / 1000); }

// A value handed out by a store, freed on every path.
struct Stored {
  Stored() = default;
  // A copy would free the same block twice.
  Stored(const Stored&) = delete;
  Stored& operator=(const Stored&) = delete;
  ~Stored() {
    if (data) _zenmo_vi::CVMem::Deallocate(data);
  }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
  void* data = nullptr;
  int length = 0;
};

// A block of length 0 counts as not found, and out still frees it.
int Fetch(IVDataStorageInterface* store, const CVString& key, Stored& out) {
  if (!store) return 0;
  return store->Get(key, &out.data, &out.length) && out.data && out.length > 0;
}

// Writes the lowest byte first at bytes 10 to 13, so 0x01020304 becomes 04 03 02 01. The record
// must have at least 14 bytes.
void PutStoreTime(unsigned char* record, int32_t now) {
  const auto v = static_cast<uint32_t>(now);
  for (int i = 0; i < 4; ++i) record[kStoreTimeOffset + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// ---- answer parser ----

void CZVIDAnswerParser::Reset() {
  m_ids.RemoveAll();
  m_nRequested = 0;
  m_nCount = 0;
  m_nComplete = 0;
  m_nNext = 0;
  m_nCitiesRead = 0;
  for (Record& r : m_records) r = Record();
  m_nFormat = 0;
  m_nKept = 0;
  m_changed.RemoveAll();
}

// Takes the answer from its first byte each time, however much has arrived, and walks it again
// from record 0; the counters kept between calls tell what is new. The result is the given length
// on every path, so success shows in HasNewRecords and not here.
int64_t CZVIDAnswerParser::Parse(const unsigned char* d, int64_t length) {
  if (!d || length < kTrafficAnswerHeader || m_nRequested < 1) return length;
  // The terminator must lie within the first 32 bytes, which keeps strcmp inside that field.
  if (std::memchr(d, '\0', 32) == nullptr || std::strcmp(reinterpret_cast<const char*>(d), "ZENMO") != 0) return length;
  const uint16_t format = ZVDBReadU16(d + 32);
  if (format != kTrafficAnswerFormat) return length;
  m_nFormat = format;
  m_nKept = ZVDBReadI16(d + 34);
  const int n = ZVDBReadI16(d + 36);
  // The count is signed, so a negative one is refused; one above the requested number would have
  // records without ids.
  if (n < 0 || n > m_nRequested || n > kTrafficMissionMax) return length;
  // The header is followed by one 4-byte offset per record, counted from the answer's start. With
  // 3 records the table takes 12 bytes, and a record starting before its end is refused.
  const int64_t table = kTrafficAnswerHeader + 4ll * n;
  if (length < table) return length;
  m_nCount = n;
  // Records from here up to the new m_nComplete are the ones this pass completes.
  m_nNext = m_nComplete;
  for (int i = 0; i < n; ++i) {
    const int64_t start = ZVDBReadI32(d + kTrafficAnswerHeader + 4 * i);
    if (start < table || start > length) break;
    if (length - start < kTrafficRecordHeader) break;
    const unsigned char* r = d + start;
    const int cities = ZVDBReadU16(r + kCityCountOffset);
    const int64_t head = kTrafficRecordHeader + static_cast<int64_t>(kTrafficCityEntry) * cities;
    if (length - start < head) break;
    const int32_t statusLength = ZVDBReadI32(r + kStatusLengthOffset);
    const int32_t geometryLength = ZVDBReadI32(r + kGeometryLengthOffset);
    // Lengths below -1 are no record; the walk ends there.
    if (statusLength < -1 || geometryLength < -1) break;
    // The entries need just the record's head, so they are applied before its blocks have arrived.
    // m_nCitiesRead keeps a later pass over the same record from applying them again.
    for (int c = 0; i >= m_nCitiesRead && c < cities; ++c) {
      const unsigned char* e = r + kTrafficRecordHeader + kTrafficCityEntry * c;
      const auto city = static_cast<uint32_t>(ZVDBReadI16(e));
      CZVIDVersionTable::UpdateTime(city, ZVDBReadU32(e + 2));
      const uint32_t version = ZVDBReadU32(e + 10);
      if (CZVIDVersionTable::UpdateOfflineVersion(city, version)) {
        m_changed.SetAt(city, version);
        m_changed.GrowToFit();
      }
    }
    if (i >= m_nCitiesRead) m_nCitiesRead = i + 1;
    // A length of -1 means no such block and adds nothing: status 100 with geometry -1 gives head
    // + 100.
    const int64_t total = head + (statusLength == -1 ? 0 : statusLength) + (geometryLength == -1 ? 0 : geometryLength);
    m_records[i].start = start;
    m_records[i].total = total;
    m_records[i].statusLength = statusLength;
    m_records[i].geometryLength = geometryLength;
    // The record is still arriving. It stays uncounted, and a later pass with more bytes measures
    // it again.
    if (total > length - start) break;
    if (i + 1 > m_nComplete) m_nComplete = i + 1;
  }
  return length;
}

// The id count must equal m_nRequested, so setting m_nRequested to 0, as Clear does, stops further
// storing.
int CZVIDAnswerParser::HasNewRecords() const {
  return m_nRequested >= 1 && m_nCount >= 1 && m_nRequested == m_ids.GetSize() && m_nComplete > m_nNext;
}

int CZVIDAnswerParser::HasEmptyRecord() const {
  for (int i = 0; i < m_nComplete; ++i)
    if (m_records[i].total <= 0) return 1;
  return 0;
}

int CZVIDAnswerParser::ContainsId(const CZVDBID& id) const {
  for (int i = 0; i < m_ids.GetSize(); ++i)
    if (m_ids[i].IsSameITSTile(&id)) return 1;
  return 0;
}

// Ids and records share their index, so the first m_nComplete ids are the answered ones.
int CZVIDAnswerParser::ContainsCompleteId(const CZVDBID& id) const {
  for (int i = 0; i < m_nComplete && i < m_ids.GetSize(); ++i)
    if (m_ids[i].IsSameITSTile(&id)) return 1;
  return 0;
}

// ---- temporary store ----

CZVIDTempStore::CZVIDTempStore() {
  m_statusLock.Create();
  m_tileLock.Create();
  m_pStatusStore = CreateSqliteStorage();
  m_pTileStore = CreateSqliteStorage();
}

// The status lock is given up before the tile lock is taken, as in Init and SetStores, so no lock
// order has to be kept.
CZVIDTempStore::~CZVIDTempStore() {
  {
    CVMutexGuard g(m_statusLock);
    if (m_pStatusStore) m_pStatusStore->Release();
    m_pStatusStore = nullptr;
  }
  CVMutexGuard g(m_tileLock);
  if (m_pTileStore) m_pTileStore->Release();
  m_pTileStore = nullptr;
}

// The past folder may be empty; the other folder and the pointers are required. The result is 1
// even if a store did not open, as the results of Open are not looked at.
int CZVIDTempStore::Init(const CVString& folder, const CVString& pastFolder, CZVDEDataCfg* cfg, CVBuffer* buffer,
                         CZVIDCache* cache, int memoryLimit, int fileLimit, int option) {
  if (!cache || !buffer || !cfg || folder.IsEmpty()) return 0;
  m_strFolder = folder;
  m_strPastFolder = pastFolder;
  m_pCfg = cfg;
  m_pBuffer = buffer;
  m_pCache = cache;
  if (!CVFile::IsDirectoryExist(folder)) CVFile::CreateDirectory(folder);
  {
    CVMutexGuard g(m_statusLock);
    if (m_pStatusStore) m_pStatusStore->Open(CVString(), CVString(), CVString("fifo"), 500, 0, 0);
  }
  CVMutexGuard g(m_tileLock);
  if (m_pTileStore) m_pTileStore->Open(folder, CVString("ITTempdat"), CVString("fifo"), memoryLimit, fileLimit, option);
  return 1;
}

// Drops the settings; both stores stay open until they are closed, replaced or destroyed.
void CZVIDTempStore::Reset() {
  m_strFolder = CVString();
  m_pCfg = nullptr;
  m_pCache = nullptr;
  m_pBuffer = nullptr;
}

int64_t CZVIDTempStore::OnCommand(int action) {
  switch (action) {
    case kTrafficActionStoreSize:
      return GetSize();
    case kTrafficActionStoreClear:
      return Clear();
    case kTrafficActionStoreCommit:
      return Commit();
    default:
      return 0;
  }
}

int CZVIDTempStore::GetSize() {
  CVMutexGuard g(m_tileLock);
  return m_pTileStore ? m_pTileStore->GetFileSize() : 0;
}

int CZVIDTempStore::Clear() {
  // Makes the parser ignore the rest of an answer still arriving, which would otherwise refill the
  // store just cleared.
  m_parser.m_nRequested = 0;
  {
    CVMutexGuard g(m_tileLock);
    if (m_pTileStore) m_pTileStore->Clear();
  }
  // Old files go only if their folder differs from the current one, where the open store has its
  // own. Name and folder are joined as they are, so the folder text must end with its separator.
  if (!m_strPastFolder.IsEmpty() && m_strPastFolder.Compare(m_strFolder) != 0) {
    for (const char* name : {"ITTempidx.tmp", "ITTempdat.tmp"}) {
      CVString path = m_strPastFolder;
      path += name;
      CVFile::Remove(path);
    }
  }
  return 1;
}

int CZVIDTempStore::Commit() {
  // The wait is bounded: if the lock cannot be had in time, the commit is given up with 0. There
  // is no guard here, so each path after this line must unlock.
  if (m_tileLock.Lock(2000) != 1) return 0;
  const int r = m_pTileStore ? m_pTileStore->Commit() : 0;
  m_tileLock.Unlock();
  return r;
}

int CZVIDTempStore::OpenStore() {
  CVMutexGuard g(m_tileLock);
  return m_pTileStore ? m_pTileStore->Reopen() : 0;
}

int CZVIDTempStore::CloseStore() {
  CVMutexGuard g(m_tileLock);
  return m_pTileStore ? m_pTileStore->Close() : 0;
}

// Takes over both references, which are released on the next exchange or in the destructor. Null
// is allowed and leaves that store without effect.
void CZVIDTempStore::SetStores(IVDataStorageInterface* status, IVDataStorageInterface* tile) {
  {
    CVMutexGuard g(m_statusLock);
    if (m_pStatusStore) m_pStatusStore->Release();
    m_pStatusStore = status;
  }
  CVMutexGuard g(m_tileLock);
  if (m_pTileStore) m_pTileStore->Release();
  m_pTileStore = tile;
}

int CZVIDTempStore::SetOfflineReader(CZVIDDataVMP* offline) {
  if (!offline) return 0;
  // The reader is borrowed and not released here, so it must outlive its use by this object.
  m_pOffline = offline;
  return 1;
}

template <class At>
int CZVIDTempStore::BuildMission(At at, int count, bool history, int week, int hour, CZVDBIDArray& outIds,
                                 CZVDBMission& out, int limit) {
  outIds.RemoveAll();
  if (count < 1) return 0;
  CVString items;
  int named = 0;
  // Walks from the last id to the first and skips null ones: keys a, b, c become "c|b|a", with
  // outIds in that same order. limit bounds the ids named in the URL, while outIds goes on up to
  // kTrafficMissionMax.
  for (int i = count - 1; i >= 0 && outIds.GetSize() < kTrafficMissionMax; --i) {
    const CZVDBID* id = at(i);
    if (!id) continue;
    if (named < limit) {
      CVString item;
      id->GetITSRequestKey(item);
      if (named > 0) items += "|";
      items += item;
      ++named;
    }
    outIds.Add(*id);
  }
  if (outIds.GetSize() == 0) return 0;
  CVString url;
  const CVString format("13");
  const int ok = history ? m_url.GetHistoryTrafficUrl(week, hour, url, items, format)
                         : m_url.GetTrafficUrl(url, items, format);
  // outIds is already filled at this point, so callers must go by the result and not by its size.
  if (!ok) return 0;
  out.Init();
  out.m_nType = kTrafficMissionType;
  out.m_strName = CVString("ITSBack");
  out.m_strUrl = url;
  return 1;
}

int CZVIDTempStore::BuildTileMission(CZVDBID* const* ids, int count, CZVDBIDArray& outIds, CZVDBMission& out) {
  if (!ids) return 0;
  return BuildMission([&](int i) { return ids[i]; }, count, false, 0, 0, outIds, out, kTrafficItemsPerUrl);
}

int CZVIDTempStore::BuildHistoryMission(CZVDBID* const* ids, int count, int week, int hour, CZVDBIDArray& outIds,
                                        CZVDBMission& out) {
  // History requests may name as many ids as a mission holds, so here each id kept is also named.
  if (!ids) return 0;
  return BuildMission([&](int i) { return ids[i]; }, count, true, week, hour, outIds, out, kTrafficMissionMax);
}

int CZVIDTempStore::BuildTileMissionFromArray(const CZVDBID* ids, int count, CZVDBIDArray& outIds,
                                              CZVDBMission& out) {
  if (!ids) return 0;
  return BuildMission([&](int i) { return &ids[i]; }, count, false, 0, 0, outIds, out, kTrafficItemsPerUrl);
}

int CZVIDTempStore::BuildHistoryMissionFromArray(const CZVDBID* ids, int count, int week, int hour,
                                                 CZVDBIDArray& outIds, CZVDBMission& out) {
  if (!ids) return 0;
  // The continuation keeps the live limit of named ids.
  return BuildMission([&](int i) { return &ids[i]; }, count, true, week, hour, outIds, out, kTrafficItemsPerUrl);
}

int CZVIDTempStore::WriteBlock(_zenmo_vi::CVMutex& lock, IVDataStorageInterface* store, const CVString& key,
                               int32_t blockLength, const unsigned char* record, int64_t total, int32_t now) {
  // A negative length leaves the store alone with -1, 0 renews the stored record, and 1 or more
  // stores the new one. A new block gives 1 when written and 0 when not.
  if (blockLength < 0) return -1;
  CVMutexGuard g(lock);
  if (!store) return blockLength >= 1 ? 0 : -1;
  if (blockLength >= 1) {
    // The whole record is stored, not just the block, so both stores hold the same layout. The
    // time goes into a copy, which leaves the receive buffer unchanged.
    std::vector<unsigned char> copy(record, record + total);
    PutStoreTime(copy.data(), now);
    // Removing first gives the record a new place in the fifo order.
    if (store->Exists(key)) store->Remove(key);
    return store->Put(key, copy.data(), static_cast<int>(copy.size())) ? 1 : 0;
  }
  // Unchanged block: the stored record's time and fifo place are renewed.
  Stored old;
  if (!Fetch(store, key, old)) return -1;
  std::vector<unsigned char> copy(old.bytes(), old.bytes() + old.length);
  if (copy.size() >= kStoreTimeOffset + 4) PutStoreTime(copy.data(), now);
  store->Remove(key);
  store->Put(key, copy.data(), static_cast<int>(copy.size()));
  return -1;
}

// data must start at the answer's first byte, as record offsets count from there. Gives -1 when
// nothing new is complete, 1 when the last block written was stored, else 0.
int CZVIDTempStore::StoreAnswer(const unsigned char* data, int64_t length) {
  if (!data || length <= 0) return -1;
  m_parser.Parse(data, length);
  if (!m_parser.HasNewRecords()) return -1;
  const int32_t now = StoreNowSeconds();
  int lastPut = -1;
  bool newGeometry = false;
  for (int i = m_parser.m_nNext; i < m_parser.m_nComplete && i < m_parser.m_ids.GetSize(); ++i) {
    const CZVIDAnswerParser::Record& r = m_parser.m_records[i];
    if (r.total <= 0 || r.start < 0 || r.start + r.total > length) continue;
    CVString key;
    if (!m_parser.m_ids[i].GetITSTileKey(key) || key.IsEmpty()) continue;
    const unsigned char* rec = data + r.start;
    const int s = WriteBlock(m_statusLock, m_pStatusStore, key, r.statusLength, rec, r.total, now);
    // -1 means there was nothing new to write and leaves the earlier outcome standing. An answer
    // of unchanged blocks thus ends with 0 and no message.
    if (s >= 0) lastPut = s;
    const int g = WriteBlock(m_tileLock, m_pTileStore, key, r.geometryLength, rec, r.total, now);
    if (g >= 0) lastPut = g;
    if (g == 1) newGeometry = true;
  }
  // Later passes store only what completed after this one.
  m_parser.m_nNext = m_parser.m_nComplete;
  // New geometry may come with newer city versions, so the offline reader is handed those the
  // parser collected.
  if (newGeometry && m_pOffline) m_pOffline->CheckVersions(m_parser.m_changed);
  if (lastPut == 1) {
    CVMsg::PostMessage(65289, 21, 0, nullptr);
    return 1;
  }
  return 0;
}

bool CZVIDTempStore::ReadGeometry(const CZVDBID& id, const CVString& key, CZVIDDataTMPEntity& entity) {
  {
    CVMutexGuard g(m_tileLock);
    Stored rec;
    if (Fetch(m_pTileStore, key, rec)) {
      // The record must also cover exactly the id's rectangle. One that fails is removed, so later
      // reads do not meet it again, and the offline reader gets its turn.
      if (entity.ReadGeometry(rec.bytes(), rec.length) == 0 && entity.m_rect == id.m_rectBound) return true;
      entity.Clear();
      m_pTileStore->Remove(key);
    }
  }
  if (!m_pOffline) return false;
  std::vector<unsigned char> offline;
  // The component answers 0 either way; what it filled is what counts.
  m_pOffline->GetTile(key, offline);
  if (offline.empty()) return false;
  if (entity.ReadGeometry(offline.data(), static_cast<int64_t>(offline.size())) == 0 && entity.m_rect == id.m_rectBound)
    return true;
  entity.Clear();
  return false;
}

// 1 when read, 0 when there is no record, -1 when an unreadable one was removed. It adds to an
// entity whose geometry is already filled.
int CZVIDTempStore::ReadStatus(const CVString& key, CZVIDDataTMPEntity& entity) {
  CVMutexGuard g(m_statusLock);
  Stored rec;
  if (!Fetch(m_pStatusStore, key, rec)) return 0;
  if (entity.ReadStatus(rec.bytes(), rec.length) != 0) {
    m_pStatusStore->Remove(key);
    return -1;
  }
  return 1;
}

std::unique_ptr<CZVDBEntiy> CZVIDTempStore::ReadTileStamps(const CZVDBID& id) {
  CVString key;
  id.GetITSTileKey(key);
  CZVIDDataTMPEntity tile;
  if (!ReadGeometry(id, key, tile)) return nullptr;
  auto out = std::make_unique<CZVDBEntiy>();
  CZVDBID stamped = id;
  stamped.m_nStamp2 = static_cast<uint32_t>(tile.m_nGeometryVersion);
  stamped.m_nVersion = 0;
  stamped.m_nStamp1 = 0;
  stamped.m_nTag = 0;
  if (ReadStatus(key, tile) == 1) {
    // The unsigned age makes a store time in the future look very old: 5 seconds ahead gives
    // 4294967291. With an interval of 300, an age of 120 passes; otherwise the status stamps stay
    // 0 while the geometry version is kept.
    const auto age = static_cast<uint32_t>(StoreNowSeconds() - tile.m_nStoreTime);
    if (age <= static_cast<uint32_t>(tile.m_nInterval) && !tile.IsOutdated()) {
      stamped.m_nVersion = static_cast<uint32_t>(tile.m_nStoreTime);
      stamped.m_nStamp1 = static_cast<uint32_t>(tile.m_nStatusVersion);
      stamped.m_nTag = static_cast<uint32_t>(tile.m_nInterval);
    }
  }
  out->SetID(stamped);
  return out;
}

std::unique_ptr<CZVDBEntiy> CZVIDTempStore::ReadTileEntity(const CZVDBID& id) {
  CVString key;
  id.GetITSTileKey(key);
  CZVIDDataTMPEntity tile;
  if (!ReadGeometry(id, key, tile)) return nullptr;
  if (ReadStatus(key, tile) != 1) return nullptr;
  // The limit here is the maximum age and not the tile's interval, so a status whose stamps
  // ReadTileStamps leaves at 0 can still be returned. A status of exactly the maximum age passes;
  // the 64-bit subtraction cannot wrap.
  if (static_cast<int64_t>(StoreNowSeconds()) - kTrafficStatusMaxAge > tile.m_nStoreTime) return nullptr;
  auto out = std::make_unique<CZVDBEntiy>();
  CZVDBID stamped = id;
  stamped.m_nVersion = static_cast<uint32_t>(tile.m_nStoreTime);
  stamped.m_nStamp1 = static_cast<uint32_t>(tile.m_nStatusVersion);
  stamped.m_nStamp2 = static_cast<uint32_t>(tile.m_nGeometryVersion);
  stamped.m_nTag = static_cast<uint32_t>(tile.m_nInterval);
  out->SetID(stamped);
  // Each element becomes one layer of type 4 with its arcs.
  for (int k = 0; k < tile.GetElementCount(); ++k) {
    const CZVIDDataTMPElement& e = tile.GetElement(k);
    CZVDBGeoLayer layer;
    layer.m_nType = 4;
    for (int a = 0; a < e.GetArcCount(); ++a) {
      const CZVDBGeoBArc& arc = e.GetArc(a);
      layer.AddObject(4, static_cast<int>(arc.m_nAttr), &arc);
    }
    // If a layer is refused, the entity is returned with the layers added so far.
    if (!out->AddLayer(layer)) break;
  }
  return out;
}

}  // namespace _zenmo_framework
