/*
 * Decodes the header, layer headers, offset tables and name lists of an indoor data file from raw
 * bytes into arrays the objects own. Tables, units and layers load in two steps: Allocate or
 * ReadHead checks the counts, makes the array and sets its byte size, then ReadData or ReadTable
 * fills it. A named unit also needs Reset beforehand, which sets the base added to its stored
 * offsets. Lookups return a pointer into the owned array, or null when nothing matches. Copies are
 * deep, and one that runs out of memory ends up without entries.
 */
#include "mapkit/engine/indoor/ZVDEIDRIndex.h"

#include <climits>
#include <cstring>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"

namespace _zenmo_framework {

using _zenmo_vi::VDelete;
using _zenmo_vi::VNew;

namespace {

// Offsets and counts are signed here: stored bytes FF FF FF FF read as -1, which the range checks
// further on can refuse.
int32_t IdxI32(const unsigned char* p) { return static_cast<int32_t>(ZVDBReadU32(p)); }

// A copy of n int32 entries (null for none or no memory).
int32_t* IdxDupEntries(const int32_t* src, int n) {
  if (!src || n <= 0) return nullptr;
  int32_t* copy = VNew<int32_t>(n, __FILE__, __LINE__);
  if (copy) std::memcpy(copy, src, sizeof(int32_t) * static_cast<size_t>(n));
  return copy;
}

}  // namespace

// ---- layer record ----

int CZVDEIDRIdxLayer::ReadRecord(const unsigned char* bytes, int length) {
  if (!bytes || length < GetRecordSize()) return 0;
  m_nOffset = IdxI32(bytes);
  m_nPrecision = ZVDBReadU16(bytes + 4);
  m_nLevelCount = ZVDBReadU16(bytes + 6);
  // The fields are already set when a level count of 0 is refused, so the caller must drop the
  // record, as CZVDEIDRInfo::Read does.
  return m_nLevelCount != 0 ? GetRecordSize() : 0;
}

// ---- tables ----

CZVDEIDRIdxTable::CZVDEIDRIdxTable(const CZVDEIDRIdxTable& o) : CZVDEIDRIdxObj(o) { *this = o; }

CZVDEIDRIdxTable& CZVDEIDRIdxTable::operator=(const CZVDEIDRIdxTable& o) {
  if (this == &o) return *this;
  CZVDEIDRIdxObj::operator=(o);
  Clear();
  m_pItems = IdxDupEntries(o.m_pItems, o.GetCount());
  // The size follows the pointer: if the copy got no memory, GetCount gives 0 and GetItem gives
  // null instead of reaching past the array.
  m_nDataSize = m_pItems ? o.m_nDataSize : 0;
  return *this;
}

CZVDEIDRIdxTable::~CZVDEIDRIdxTable() { Clear(); }

void CZVDEIDRIdxTable::Clear() {
  VDelete(m_pItems);
  m_pItems = nullptr;
  m_nDataSize = 0;
}

int CZVDEIDRIdxTable::Allocate(int columns, int rows, int width) {
  // Clearing first means a refused Allocate leaves an empty table, not the previous one.
  Clear();
  if (columns < 1 || rows < 1 || width != 4) return 0;
  // The product is taken in 64 bits so that large divisions cannot overflow before the limit is
  // tested.
  const int64_t entries = static_cast<int64_t>(columns) * rows;
  if (entries > kIDRMaxTableEntries) return 0;
  m_pItems = VNew<int32_t>(static_cast<int>(entries), __FILE__, __LINE__);
  if (!m_pItems) return 0;
  // Fits 16 bits thanks to the limit above: 16,383 entries make 65,532 bytes.
  m_nDataSize = static_cast<uint16_t>(entries * 4);
  return 1;
}

int CZVDEIDRIdxTable::ReadData(const unsigned char* bytes, int length) {
  // Allocate must have succeeded before; the table's own size, not length, decides how much is
  // read, and surplus bytes are ignored.
  if (!bytes || !m_pItems || m_nDataSize == 0 || length < m_nDataSize) return 0;
  for (int i = 0; i < GetCount(); ++i) m_pItems[i] = IdxI32(bytes + 4 * i);
  return m_nDataSize;
}

const int32_t* CZVDEIDRIdxTable::GetItem(int index) const {
  // The bound is in bytes: a table of 6 entries has size 24, so index 5 (20) passes and index 6
  // (24) gives null.
  if (!m_pItems || index < 0 || static_cast<int64_t>(index) * 4 >= m_nDataSize) return nullptr;
  return &m_pItems[index];
}

// ---- indoor and floors units ----

CZVDEIDRIdxNamedUnit::CZVDEIDRIdxNamedUnit(const CZVDEIDRIdxNamedUnit& o)
    : CZVDEIDRIdxObj(o),
      m_nHeadSize(o.m_nHeadSize),
      m_nNameSize(o.m_nNameSize),
      m_nMaxCount(o.m_nMaxCount),
      m_nBaseShift(o.m_nBaseShift) {
  *this = o;
}

// Takes the type, base, head words and entries but not the four layout sizes, which the copy
// constructor sets in its initializer list. Both sides must therefore be units of the same kind.
CZVDEIDRIdxNamedUnit& CZVDEIDRIdxNamedUnit::operator=(const CZVDEIDRIdxNamedUnit& o) {
  if (this == &o) return *this;
  CZVDEIDRIdxObj::operator=(o);
  Release();
  m_nBase = o.m_nBase;
  std::memcpy(m_nHeadWords, o.m_nHeadWords, sizeof m_nHeadWords);
  // Names and offsets only when the count, the names and the offsets agree;
  // otherwise the copy stays empty.
  const bool agree = o.m_nCount == o.m_arrNames.GetSize() && (o.m_nCount == 0 || o.m_pOffsets);
  if (!agree || o.m_nCount == 0) return *this;
  // The offsets stay in a local until the names are copied too, so a failure of either leaves a
  // unit with count 0 and no half-filled lists.
  int32_t* offsets = IdxDupEntries(o.m_pOffsets, o.m_nCount);
  if (!offsets || !m_arrNames.Copy(o.m_arrNames)) {
    VDelete(offsets);
    m_arrNames.RemoveAll();
    return *this;
  }
  m_pOffsets = offsets;
  m_nCount = o.m_nCount;
  m_nDataSize = o.m_nDataSize;
  return *this;
}

CZVDEIDRIdxNamedUnit::~CZVDEIDRIdxNamedUnit() { Release(); }

// Leaves m_nBase and the head words alone: ReadHead calls this after Reset, and the base must
// survive until ReadData uses it.
void CZVDEIDRIdxNamedUnit::Release() {
  VDelete(m_pOffsets);
  m_pOffsets = nullptr;
  m_arrNames.RemoveAll();
  m_nCount = 0;
  m_nDataSize = 0;
}

void CZVDEIDRIdxNamedUnit::Reset(int32_t unitOffset) {
  Release();
  std::memset(m_nHeadWords, 0, sizeof m_nHeadWords);
  // The base is 64 bits wide so the shift cannot wrap. For unitOffset 1000 it is 1016 in an indoor
  // unit and 1000 in a floors unit.
  m_nBase = static_cast<int64_t>(unitOffset) + m_nBaseShift;
}

int CZVDEIDRIdxNamedUnit::ReadHead(const unsigned char* bytes, int length) {
  if (!bytes || length < m_nHeadSize) return 0;
  Release();
  if (GetType() == kIDRIdxIndoorUnit) {
    for (int i = 0; i < 4; ++i) m_nHeadWords[i] = IdxI32(bytes + 4 * i);
  }
  // The count is the last two bytes of the head: at byte 16 of the 18 of an indoor unit, after the
  // four words, and at byte 0 of a floors unit.
  const int count = ZVDBReadU16(bytes + m_nHeadSize - 2);
  // The data size is 16 bits: a count whose entries do not fit is refused.
  if (count > m_nMaxCount) return 0;
  // A count of 0 is valid: the head is accepted and m_pOffsets stays null.
  if (count > 0) {
    m_pOffsets = VNew<int32_t>(count, __FILE__, __LINE__);
    if (!m_pOffsets) return 0;
  }
  m_nCount = static_cast<uint16_t>(count);
  // The largest counts still fit: 2,730 buildings of 24 bytes make 65,520, and 8,191 floors of 8
  // bytes make 65,528.
  m_nDataSize = static_cast<uint16_t>(count * (m_nNameSize + 4));
  return m_nHeadSize;
}

// Call after Reset and ReadHead. An empty unit returns its data size, 0, which looks like a
// failure, so callers have to tell the two apart by GetCount.
int CZVDEIDRIdxNamedUnit::ReadData(const unsigned char* bytes, int length) {
  if (!bytes || length < m_nDataSize || (m_nCount > 0 && !m_pOffsets)) return 0;
  m_arrNames.RemoveAll();
  const int entry = m_nNameSize + 4;
  for (int i = 0; i < m_nCount; ++i) {
    // An entry is the name field followed by its int32 offset: in an indoor unit entry 2 starts at
    // byte 48 and its offset at byte 68.
    const unsigned char* e = bytes + entry * i;
    m_arrNames.Add(IDRTextField(e, m_nNameSize));
    // 64-bit sum: an offset that leaves the int32 range is no data.
    const int64_t abs = static_cast<int64_t>(IdxI32(e + m_nNameSize)) + m_nBase;
    m_pOffsets[i] = (abs < INT32_MIN || abs > INT32_MAX) ? -1 : static_cast<int32_t>(abs);
  }
  // Catches names that the array did not take; Find makes the same comparison, since a name and
  // its offset are paired by index alone.
  if (m_arrNames.GetSize() != m_nCount) return 0;
  return m_nDataSize;
}

// With duplicate names the first one wins. The result points into m_pOffsets, so it dies with the
// next Reset, ReadHead or assignment, and the value may be the -1 that ReadData stores for an
// offset out of range.
const int32_t* CZVDEIDRIdxNamedUnit::Find(const CVString& name) const {
  if (name.IsEmpty() || !m_pOffsets || m_arrNames.GetSize() != m_nCount) return nullptr;
  for (int i = 0; i < m_nCount; ++i)
    if (m_arrNames[i] == name) return &m_pOffsets[i];
  return nullptr;
}

// ---- layer header ----

CZVDEIDRLayer::CZVDEIDRLayer(const CZVDEIDRLayer& o) { *this = o; }

CZVDEIDRLayer& CZVDEIDRLayer::operator=(const CZVDEIDRLayer& o) {
  if (this == &o) return *this;
  Clear();
  std::memcpy(m_cDivisions, o.m_cDivisions, sizeof m_cDivisions);
  m_nWord8 = o.m_nWord8;
  m_nEntryCount = o.m_nEntryCount;
  m_nTableOffset = o.m_nTableOffset;
  m_pTable = IdxDupEntries(o.m_pTable, o.m_nTableSize / 4);
  // m_nEntryCount keeps the source's value even if the table could not be copied; GetItem goes by
  // m_nTableSize, which is then 0.
  m_nTableSize = m_pTable ? o.m_nTableSize : 0;
  return *this;
}

CZVDEIDRLayer::~CZVDEIDRLayer() { Clear(); }

int CZVDEIDRLayer::Clear() {
  std::memset(m_cDivisions, 0, sizeof m_cDivisions);
  m_nWord8 = 0;
  m_nEntryCount = 0;
  m_nTableOffset = 0;
  m_nTableSize = 0;
  VDelete(m_pTable);
  m_pTable = nullptr;
  return 1;
}

// Makes room for the top table but does not fill it: the caller reads m_nTableSize bytes at
// m_nTableOffset and passes them to ReadTable. A short buffer is refused before Clear, so it
// leaves the former content in place.
int CZVDEIDRLayer::ReadHead(const unsigned char* bytes, int length) {
  if (!bytes || length < GetHeadSize()) return 0;
  Clear();
  for (int i = 0; i < 8; ++i) {
    m_cDivisions[i] = static_cast<int8_t>(bytes[i]);
    // 0 would divide by zero and a byte above 127 reads negative.
    if (m_cDivisions[i] < 1) {
      Clear();
      return 0;
    }
  }
  m_nWord8 = IdxI32(bytes + 8);
  m_nEntryCount = IdxI32(bytes + 12);
  m_nTableOffset = IdxI32(bytes + 16);
  if (m_nEntryCount < 1 || m_nEntryCount > kIDRMaxTableEntries) {
    Clear();
    return 0;
  }
  m_pTable = VNew<int32_t>(m_nEntryCount, __FILE__, __LINE__);
  if (!m_pTable) {
    Clear();
    return 0;
  }
  m_nTableSize = static_cast<uint16_t>(m_nEntryCount * 4);
  // A stored 0 is kept as -1, so after a successful read the field differs from the 0 that Clear
  // leaves.
  if (m_nWord8 == 0) m_nWord8 = -1;
  return GetHeadSize();
}

int CZVDEIDRLayer::ReadTable(const unsigned char* bytes, int length) {
  if (!bytes || !m_pTable || m_nTableSize == 0 || length < m_nTableSize) return 0;
  for (int i = 0; i < m_nTableSize / 4; ++i) m_pTable[i] = IdxI32(bytes + 4 * i);
  return m_nTableSize;
}

const int32_t* CZVDEIDRLayer::GetItem(int index) const {
  if (!m_pTable || index < 0 || static_cast<int64_t>(index) * 4 >= m_nTableSize) return nullptr;
  return &m_pTable[index];
}

// ---- header ----

CZVDEIDRInfo::CZVDEIDRInfo() {
  m_arrLayers.SetSize(0, 16);
  Clear();
}

CZVDEIDRInfo::CZVDEIDRInfo(const CZVDEIDRInfo& o) : CZVDEIDRInfo() { CopyFrom(o); }

CZVDEIDRInfo& CZVDEIDRInfo::operator=(const CZVDEIDRInfo& o) {
  if (this != &o) CopyFrom(o);
  return *this;
}

CZVDEIDRInfo::~CZVDEIDRInfo() { Clear(); }

// Leaves either a full copy or, when memory runs out, an empty header. Null records are skipped,
// so the ones after them move down an index.
void CZVDEIDRInfo::CopyFrom(const CZVDEIDRInfo& o) {
  Clear();
  std::memcpy(m_szBlock1, o.m_szBlock1, 16);
  std::memcpy(m_szBlock2, o.m_szBlock2, 16);
  m_nPackageID = o.m_nPackageID;
  m_nUnchecked = o.m_nUnchecked;
  m_nDataVersion = o.m_nDataVersion;
  std::memcpy(m_szMagic, o.m_szMagic, 16);
  std::memcpy(m_szBlock3, o.m_szBlock3, 16);
  m_nCoverLeft = o.m_nCoverLeft;
  m_nCoverBottom = o.m_nCoverBottom;
  m_nCoverRight = o.m_nCoverRight;
  m_nCoverTop = o.m_nCoverTop;
  m_nIndexLeft = o.m_nIndexLeft;
  m_nIndexBottom = o.m_nIndexBottom;
  m_nIndexRight = o.m_nIndexRight;
  m_nIndexTop = o.m_nIndexTop;
  m_nLowLevel = o.m_nLowLevel;
  m_nHighLevel = o.m_nHighLevel;
  m_nLayerCount = o.m_nLayerCount;
  for (int i = 0; i < o.m_arrLayers.GetSize(); ++i) {
    if (!o.m_arrLayers[i]) continue;
    auto* record = new (std::nothrow) CZVDEIDRIdxLayer(*o.m_arrLayers[i]);
    if (!record) {
      Clear();
      return;
    }
    // An unchanged size shows that the array did not take the record, which then has no owner and
    // must be deleted here.
    const int before = m_arrLayers.GetSize();
    m_arrLayers.Add(record);
    if (m_arrLayers.GetSize() == before) {
      delete record;
      Clear();
      return;
    }
  }
}

int CZVDEIDRInfo::Clear() {
  std::memset(m_szBlock1, 0, 16);
  std::memset(m_szBlock2, 0, 16);
  std::memset(m_szMagic, 0, 16);
  std::memset(m_szBlock3, 0, 16);
  m_nPackageID = m_nUnchecked = m_nDataVersion = 0;
  m_nCoverLeft = m_nCoverBottom = m_nCoverRight = m_nCoverTop = 0;
  m_nIndexLeft = m_nIndexBottom = m_nIndexRight = m_nIndexTop = 0;
  m_nLowLevel = m_nHighLevel = 0;
  m_nLayerCount = 0;
  // The array holds plain pointers that this object owns, so the records are deleted before the
  // array is emptied.
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) delete m_arrLayers[i];
  m_arrLayers.SetSize(0, 16);
  return 1;
}

const CZVDEIDRIdxLayer* CZVDEIDRInfo::GetLayer(int index) const {
  if (index < 0 || index >= m_arrLayers.GetSize()) return nullptr;
  return m_arrLayers[index];
}

// A buffer that is too short leaves the former content; a header refused after that point leaves
// the object empty.
int CZVDEIDRInfo::Read(const unsigned char* bytes, int length) {
  if (!bytes || length < kIDRHeadSize) return 0;
  Clear();
  std::memcpy(m_szBlock1, bytes, 16);
  std::memcpy(m_szBlock2, bytes + 16, 16);
  m_nPackageID = IdxI32(bytes + 52);
  m_nUnchecked = IdxI32(bytes + 56);
  m_nDataVersion = IdxI32(bytes + 60);
  std::memcpy(m_szMagic, bytes + 64, 16);
  std::memcpy(m_szBlock3, bytes + 80, 16);
  m_nCoverLeft = IdxI32(bytes + 96);
  m_nCoverBottom = IdxI32(bytes + 100);
  m_nCoverRight = IdxI32(bytes + 104);
  m_nCoverTop = IdxI32(bytes + 108);
  m_nIndexLeft = IdxI32(bytes + 112);
  m_nIndexBottom = IdxI32(bytes + 116);
  m_nIndexRight = IdxI32(bytes + 120);
  m_nIndexTop = IdxI32(bytes + 124);
  m_nLowLevel = ZVDBReadU16(bytes + 128);
  m_nHighLevel = ZVDBReadU16(bytes + 130);
  m_nLayerCount = IdxI32(bytes + 132);
  static const char kMagic[16] = {'Z', 'E', 'N', 'M', 'O'};
  // strncmp stops at the first zero byte, so whatever follows the terminated text in the 16-byte
  // field does not matter.
  const bool magicOk = std::strncmp(reinterpret_cast<const char*>(m_szMagic), kMagic, 16) == 0;
  // Only 15 records fit the header; a negative count is refused too.
  if (!magicOk || m_nIndexLeft >= m_nIndexRight || m_nIndexBottom >= m_nIndexTop || m_nLowLevel > m_nHighLevel ||
      static_cast<uint32_t>(m_nLayerCount) > m_nHighLevel || m_nLayerCount > kIDRMaxLayers) {
    Clear();
    return 0;
  }
  // Record k lies at 136 + 8k, so the fifteenth (k = 14) takes bytes 248 to 255 and ends the
  // header exactly. One bad record voids the whole header.
  for (int k = 0; k < m_nLayerCount; ++k) {
    auto* record = new (std::nothrow) CZVDEIDRIdxLayer();
    if (!record || record->ReadRecord(bytes + 136 + 8 * k, 8) != 8) {
      delete record;
      Clear();
      return 0;
    }
    m_arrLayers.Add(record);
  }
  // Records run from high levels to low, so start levels are summed from the last one back. With
  // low level 3 and level counts 4 and 2, record 1 starts at 3 and record 0 at 5, serving 5 to 8.
  int running = m_nLowLevel;
  for (int k = m_arrLayers.GetSize() - 1; k >= 0; --k) {
    if (!m_arrLayers[k]) continue;
    m_arrLayers[k]->m_nStartLevel = static_cast<uint16_t>(running > 0xFFFF ? 0xFFFF : running);
    running += m_arrLayers[k]->m_nLevelCount;
  }
  return kIDRHeadSize;
}

// A level outside the header's range is served as the nearest end of it. The outputs may be null
// and are left untouched when 0 is returned, as for a header without layers.
int CZVDEIDRInfo::FindLayer(int level, int* index, int* startLevel, int* precision) const {
  if (m_nLowLevel > m_nHighLevel) return 0;
  if (level < m_nLowLevel) level = m_nLowLevel;
  if (level > m_nHighLevel) level = m_nHighLevel;
  // Start levels recomputed in int: a long run of levels cannot wrap.
  int running = m_nLowLevel;
  for (int k = m_arrLayers.GetSize() - 1; k >= 0; --k) {
    const CZVDEIDRIdxLayer* r = m_arrLayers[k];
    // Without this record's level count the starts of the records before it are unknown, so the
    // search ends.
    if (!r) break;
    if (running <= level && level < running + r->m_nLevelCount) {
      if (index) *index = k;
      if (startLevel) *startLevel = running;
      if (precision) *precision = r->m_nPrecision;
      return 1;
    }
    running += r->m_nLevelCount;
  }
  return 0;
}

}  // namespace _zenmo_framework
