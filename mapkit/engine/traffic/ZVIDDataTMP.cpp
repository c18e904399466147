/*
 * Turns the bytes of stored traffic tile records into arcs in memory, and keeps the shared table
 * that tells whether a record is outdated. ReadGeometry must come first: it fills the header
 * fields, the city versions and the elements. ReadStatus then matches a record's status block to
 * that geometry and adds its values to the arc styles. A read that fails leaves the entity
 * cleared, not half filled. An entity holds a handle on the table, so the table lives at least as
 * long as any entity does.
 */
#include "mapkit/engine/traffic/ZVIDDataTMP.h"

#include <mutex>
#include <new>

#include "mapkit/engine/vdata/ZVDBBytes.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

// ---- version table ----

namespace {

// A function-local static is built on first use, so a handle made while other static objects are
// being set up still finds a constructed lock.
std::mutex& TableLock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CZVIDVersionTable>& TableSlot() {
  static std::shared_ptr<CZVIDVersionTable> t;
  return t;
}
int g_handleCount = 0;  // under TableLock

}  // namespace

CZVIDVersionTable::CZVIDVersionTable() {
  m_timesLock.Create();
  m_versionsLock.Create();
}

CZVIDVersionTable::~CZVIDVersionTable() = default;

void CZVIDVersionTable::Acquire() {
  std::lock_guard<std::mutex> g(TableLock());
  // The count goes up before the table is made. If that allocation throws, the empty slot makes
  // the next Acquire try again.
  if (g_handleCount++ == 0 || !TableSlot()) TableSlot() = std::make_shared<CZVIDVersionTable>();
}

void CZVIDVersionTable::ReleaseHandle() {
  // Declared outside the locked block, so that when this is the last share the table is destroyed
  // after the lock is dropped.
  std::shared_ptr<CZVIDVersionTable> last;
  {
    std::lock_guard<std::mutex> g(TableLock());
    if (g_handleCount <= 0) return;
    if (--g_handleCount == 0) last.swap(TableSlot());
  }
  // A call still running on the table keeps it alive until it returns.
}

int CZVIDVersionTable::HandleCount() {
  std::lock_guard<std::mutex> g(TableLock());
  return g_handleCount;
}

bool CZVIDVersionTable::Exists() { return Shared() != nullptr; }

std::shared_ptr<CZVIDVersionTable> CZVIDVersionTable::Shared() {
  std::lock_guard<std::mutex> g(TableLock());
  return TableSlot();
}

int CZVIDVersionTable::UpdateTime(uint32_t city, uint32_t time) {
  auto t = Shared();
  if (!t) return 0;
  CVMutexGuard g(t->m_timesLock);
  uint32_t stored = 0;
  // Times only move forward: with 100 stored, 90 and 100 are refused and 120 replaces it.
  if (t->m_times.Lookup(city, stored) && stored >= time) return 0;
  t->m_times.SetAt(city, time);
  // A record may name thousands of cities; nothing walks these maps.
  t->m_times.GrowToFit();
  return 1;
}

int CZVIDVersionTable::UpdateOfflineVersion(uint32_t city, uint32_t version) {
  auto t = Shared();
  if (!t) return 0;
  CVMutexGuard g(t->m_versionsLock);
  uint32_t stored = 0;
  // Versions are compared for equality only, so a lower one replaces the stored one too.
  if (t->m_versions.Lookup(city, stored) && stored == version) return 0;
  t->m_versions.SetAt(city, version);
  t->m_versions.GrowToFit();
  return 1;
}

// Also writes: a city not yet in the table is stored with the given time and counts as not newer.
// With 100 stored, a record of 90 gives 1; a record of 120 gives 0 and leaves the 100 in place,
// since raising a time is left to UpdateTime.
int CZVIDVersionTable::IsNewerKnown(uint32_t city, uint32_t time) {
  auto t = Shared();
  if (!t) return 0;
  CVMutexGuard g(t->m_timesLock);
  uint32_t stored = 0;
  if (t->m_times.Lookup(city, stored)) return stored > time ? 1 : 0;
  t->m_times.SetAt(city, time);
  t->m_times.GrowToFit();
  return 0;
}

uint32_t CZVIDVersionTable::GetTime(uint32_t city) {
  auto t = Shared();
  if (!t) return 0;
  CVMutexGuard g(t->m_timesLock);
  uint32_t stored = 0;
  return t->m_times.Lookup(city, stored) ? stored : 0;
}

// The two locks are taken one after the other and not nested, so another thread may briefly find
// the city gone from the times but still among the versions.
void CZVIDVersionTable::RemoveCity(uint32_t city) {
  auto t = Shared();
  if (!t) return;
  {
    CVMutexGuard g(t->m_timesLock);
    t->m_times.RemoveKey(city);
  }
  CVMutexGuard g(t->m_versionsLock);
  t->m_versions.RemoveKey(city);
}

// ---- element ----

void CZVIDDataTMPElement::Clear() {
  m_nArcCount = 0;
  m_arcs.clear();
}

// The data is a group count, an offset per group, and the groups: a 4-byte style, a 2-byte arc
// count, a 2-byte size per arc, then the arcs themselves. The first pass over the groups only sums
// the counts, so the array is reserved once; the second decodes the arcs.
int CZVIDDataTMPElement::Read(const unsigned char* data, int64_t length) {
  Clear();
  if (!data || length < 4) return -1;
  const int64_t groups = ZVDBReadI32(data);
  // Tested before the offsets are allocated, so a damaged count cannot ask for more than the data
  // could hold: 3 groups need at least 16 bytes.
  if (groups < 1 || length < 4 * groups + 4) return -1;
  std::vector<int64_t> offsets(static_cast<size_t>(groups));
  int64_t total = 0;
  for (int64_t g = 0; g < groups; ++g) {
    const int64_t off = ZVDBReadI32(data + 4 + 4 * g);
    if (off < 0 || off > length) return -1;
    offsets[static_cast<size_t>(g)] = off;
  }
  for (int64_t off : offsets) {
    if (off + 6 > length) return -1;
    const int count = ZVDBReadI16(data + off + 4);
    if (count < 0) return -1;
    total += count;
    // The count is 16 bits wide: a larger sum would size the array short.
    if (total > kTrafficMaxElementArcs) return -1;
  }
  if (total < 1) return -1;
  try {
    m_arcs.reserve(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int64_t off : offsets) {
    const int32_t style = ZVDBReadI32(data + off);
    const int count = ZVDBReadI16(data + off + 4);
    // The size table must fit before it is read: 5 arcs in a group at offset 20 need the bytes up
    // to 36.
    if (off + 6 + 2 * static_cast<int64_t>(count) > length) {
      Clear();
      return -1;
    }
    int64_t at = off + 6 + 2 * static_cast<int64_t>(count);
    for (int a = 0; a < count; ++a) {
      const int size = ZVDBReadI16(data + off + 6 + 2 * a);
      if (size < 0 || at + size > length) {
        Clear();
        return -1;
      }
      CZVDBGeoBArc arc;
      // The arc must use up exactly the bytes its size entry gives, otherwise the next arc would
      // be read from the wrong place.
      if (static_cast<int>(arc.ReadPoints(data + at, static_cast<unsigned>(size))) != size) {
        Clear();
        return -1;
      }
      arc.m_nAttr = style;
      m_arcs.push_back(std::move(arc));
      at += size;
    }
  }
  m_nArcCount = static_cast<uint16_t>(total);
  return 0;
}

// Values are packed without gaps, highest bits first, behind a 2-byte arc count. With 2 bits each,
// arc 5 starts at bit 10, which is value byte 1 with a shift of 8 - 2 - 2 = 4. The value is added
// to the style, so a status is meant to be applied once per reading of the geometry.
int CZVIDDataTMPElement::ApplyStatus(const unsigned char* data, int64_t length, int bits) {
  if (!data || length < 2 || ZVDBReadU16(data) != m_nArcCount || (bits != 2 && bits != 4)) {
    Clear();
    return -1;
  }
  // Rounded up to whole bytes: 5 arcs of 2 bits are 10 bits and take 2 bytes.
  const int64_t bytes = (static_cast<int64_t>(m_nArcCount) * bits + 7) / 8;
  if (2 + bytes > length) {
    Clear();
    return -1;
  }
  const int mask = (1 << bits) - 1;
  for (size_t i = 0; i < m_arcs.size(); ++i) {
    const int64_t bit = static_cast<int64_t>(i) * bits;
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    const int value = (data[2 + bit / 8] >> shift) & mask;
    m_arcs[i].m_nAttr += value;
  }
  return 0;
}

// ---- entity ----

namespace {

void CopyVersions(const CVMapULongToULong& from, CVMapULongToULong& to) {
  to.RemoveAll();
  // Up to 65,535 cities a record: a table of the default 17 buckets would
  // walk thousands of entries for each.
  to.SpreadFor(static_cast<uint64_t>(from.GetCount()));
  _zenmo_vi::POSITION pos = from.GetStartPosition();
  while (pos != nullptr) {
    uint32_t key = 0, value = 0;
    from.GetNextAssoc(pos, key, value);
    to.SetAtAbsent(key, value);  // the keys of a map are distinct
  }
}

struct RecordHead {
  int32_t geometryVersion;
  uint16_t bits;
  int32_t statusVersion;
  int32_t storeTime;
  CVRect rect;
  uint16_t kind;
  int32_t statusLength;
  int32_t geometryLength;
  int16_t interval;
  uint16_t cities;
  int32_t format;
};

// Reads all 48 header bytes without a length test, so callers check the length first.
RecordHead ReadHead(const unsigned char* d) {
  RecordHead h;
  h.geometryVersion = ZVDBReadI32(d);
  h.bits = ZVDBReadU16(d + 4);
  h.statusVersion = ZVDBReadI32(d + 6);
  h.storeTime = ZVDBReadI32(d + 10);
  // Stored left, bottom, right, top.
  h.rect = CVRect(ZVDBReadI32(d + 14), ZVDBReadI32(d + 26), ZVDBReadI32(d + 22), ZVDBReadI32(d + 18));
  h.kind = ZVDBReadU16(d + 30);
  h.statusLength = ZVDBReadI32(d + 32);
  h.geometryLength = ZVDBReadI32(d + 36);
  h.interval = ZVDBReadI16(d + 40);
  h.cities = ZVDBReadU16(d + 42);
  h.format = ZVDBReadI32(d + 44);
  return h;
}

// A block length of -1 means absent; anything below is no record.
int64_t BlockBytes(int32_t length) { return length == -1 ? 0 : length; }

// Adds to the map without emptying it, so the cities of a status record join those of the
// geometry; an id seen again takes the later time. Callers have already checked that the entries
// lie within the record.
void ReadCities(const unsigned char* d, int count, CVMapULongToULong& out) {
  // Sized for what it may hold (ids are 16-bit), at random: the record picks
  // the ids.
  const uint64_t most = static_cast<uint64_t>(out.GetCount()) + static_cast<uint64_t>(count > 0 ? count : 0);
  out.SpreadFor(most < 65536 ? most : 65536);
  for (int i = 0; i < count; ++i) {
    const unsigned char* e = d + kTrafficRecordHeader + kTrafficCityEntry * i;
    const int city = ZVDBReadI16(e);
    out.SetAt(static_cast<uint32_t>(city), ZVDBReadU32(e + 2));
  }
}

}  // namespace

// The handle is not copied but default-constructed, which gives the new entity its own share of
// the version table.
CZVIDDataTMPEntity::CZVIDDataTMPEntity(const CZVIDDataTMPEntity& o)
    : m_nGeometryVersion(o.m_nGeometryVersion),
      m_nBits(o.m_nBits),
      m_nStatusVersion(o.m_nStatusVersion),
      m_nStoreTime(o.m_nStoreTime),
      m_nInterval(o.m_nInterval),
      m_rect(o.m_rect),
      m_elements(o.m_elements) {
  CopyVersions(o.m_cityVersions, m_cityVersions);
}

CZVIDDataTMPEntity& CZVIDDataTMPEntity::operator=(const CZVIDDataTMPEntity& o) {
  // Needed because CopyVersions empties its target first: assigning an entity to itself would lose
  // its cities.
  if (this == &o) return *this;
  m_nGeometryVersion = o.m_nGeometryVersion;
  m_nBits = o.m_nBits;
  m_nStatusVersion = o.m_nStatusVersion;
  m_nStoreTime = o.m_nStoreTime;
  m_nInterval = o.m_nInterval;
  m_rect = o.m_rect;
  m_elements = o.m_elements;
  CopyVersions(o.m_cityVersions, m_cityVersions);
  return *this;
}

void CZVIDDataTMPEntity::Clear() {
  m_nGeometryVersion = 0;
  m_nBits = 0;
  m_nStatusVersion = 0;
  m_nStoreTime = 0;
  m_nInterval = 0;
  m_rect = CVRect();
  m_cityVersions.RemoveAll();
  m_elements.clear();
}

// ReadStatus uses this too, so a bad status record costs the geometry as well and the caller has
// to read that again.
int CZVIDDataTMPEntity::FailGeometry() {
  Clear();
  return -1;
}

int CZVIDDataTMPEntity::ReadGeometry(const unsigned char* data, int64_t length) {
  Clear();
  if (!data || length < kTrafficRecordHeader) return -1;
  const RecordHead h = ReadHead(data);
  if (h.kind != kTrafficRecordKind || h.format != kTrafficRecordFormat) return -1;
  if (h.geometryLength < 1 || h.statusLength < -1) return -1;
  // With 2 cities and 100 bytes of status, the status starts at 48 + 28 = 76 and the geometry at
  // 176. The sums are made in 64 bits so that large lengths cannot wrap and pass the test below.
  const int64_t statusStart = kTrafficRecordHeader + static_cast<int64_t>(kTrafficCityEntry) * h.cities;
  const int64_t geometryStart = statusStart + BlockBytes(h.statusLength);
  const int64_t geometryLength = h.geometryLength;
  if (geometryStart + geometryLength > length) return -1;
  m_nGeometryVersion = h.geometryVersion;
  m_nBits = h.bits;
  m_nStatusVersion = h.statusVersion;
  m_nStoreTime = h.storeTime;
  m_rect = h.rect;
  m_nInterval = h.interval;
  ReadCities(data, h.cities, m_cityVersions);

  const unsigned char* block = data + geometryStart;
  if (geometryLength < 2) return FailGeometry();
  const int n = ZVDBReadU16(block);
  if (n < 1 || geometryLength < 4 * static_cast<int64_t>(n) + 2) return FailGeometry();
  try {
    m_elements.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return FailGeometry();
  }
  for (int k = 0; k < n; ++k) {
    const int64_t start = ZVDBReadI32(block + 2 + 4 * k);
    // An element ends where the next one begins, the last at the end of the block: offsets 10 and
    // 50 in a block of 90 bytes give 40 bytes each. Offsets that go backwards are refused.
    const int64_t end = k + 1 < n ? ZVDBReadI32(block + 2 + 4 * (k + 1)) : geometryLength;
    if (start < 0 || end < start || end > geometryLength) return FailGeometry();
    CZVIDDataTMPElement element;
    if (element.Read(block + start, end - start) != 0) return FailGeometry();
    m_elements.push_back(std::move(element));
  }
  return 0;
}

int CZVIDDataTMPEntity::ReadStatus(const unsigned char* data, int64_t length) {
  if (!data || length < kTrafficRecordHeader) return FailGeometry();
  const RecordHead h = ReadHead(data);
  if (h.kind != kTrafficRecordKind || h.statusLength < 1) return FailGeometry();
  // Bit widths such as 0, 6 and 8 pass here, but ApplyStatus takes only 2 or 4.
  if (h.bits % 2 != 0 || h.bits > 8 || h.format != kTrafficRecordFormat) return FailGeometry();
  const int64_t statusStart = kTrafficRecordHeader + static_cast<int64_t>(kTrafficCityEntry) * h.cities;
  const int64_t statusLength = h.statusLength;
  if (statusStart + statusLength > length) return FailGeometry();
  m_nInterval = h.interval;
  ReadCities(data, h.cities, m_cityVersions);
  // The rectangle ties the status to the tile whose geometry is loaded; one differing edge is
  // enough to refuse it.
  if (h.rect.left != m_rect.left || h.rect.top != m_rect.top || h.rect.right != m_rect.right ||
      h.rect.bottom != m_rect.bottom)
    return FailGeometry();
  const unsigned char* block = data + statusStart;
  if (statusLength < 2) return FailGeometry();
  const int n = ZVDBReadU16(block);
  // Status is matched to elements by position, so the counts must agree exactly.
  if (n == 0 || n != GetElementCount() || statusLength < 2 + 4 * static_cast<int64_t>(n)) return FailGeometry();
  m_nBits = h.bits;
  m_nStatusVersion = h.statusVersion;
  m_nStoreTime = h.storeTime;
  // The result is dropped. The call matters because IsNewerKnown notes the times of cities the
  // table does not know yet.
  IsOutdated();
  for (int k = 0; k < n; ++k) {
    const int64_t off = ZVDBReadI32(block + 2 + 4 * k);
    if (off < 0 || off >= statusLength) return FailGeometry();
    if (m_elements[static_cast<size_t>(k)].ApplyStatus(block + off, statusLength - off, h.bits) != 0)
      return FailGeometry();
  }
  return 0;
}

// One city with a newer known time is enough, and an entity without cities is never outdated.
// Although const, this can add cities to the shared table.
int CZVIDDataTMPEntity::IsOutdated() const {
  _zenmo_vi::POSITION pos = m_cityVersions.GetStartPosition();
  while (pos != nullptr) {
    uint32_t city = 0, time = 0;
    m_cityVersions.GetNextAssoc(pos, city, time);
    if (CZVIDVersionTable::IsNewerKnown(city, time)) return 1;
  }
  return 0;
}

}  // namespace _zenmo_framework
