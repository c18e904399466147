/*
 * Decodes the header, layer records, layer headers and index tables of a map data file from bytes
 * the caller has already read, and computes the digest kept in the file's first 32 bytes. A table
 * is built in two steps: Alloc or CZVMDLayer::Read sizes it and fills it with the no-data mark,
 * then ReadTable copies the entries in, and GetEntry looks them up with a bounds check. CZVMDInfo
 * owns its layer records through plain pointers, so copying, clearing and destruction all pass
 * through Clear. The digest functions open the file themselves and share no state with the
 * decoders.
 */
#include "mapkit/engine/vdata/offline/ZVMDInfo.h"

#include <cstring>
#include <new>


#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVString;

namespace {

// The cast loses nothing only because both callers first refuse more than 16383 entries: 16383 * 4
// is 65532, while 16384 * 4 would wrap to 0.
uint16_t TableBytes(uint64_t entries) { return static_cast<uint16_t>(entries * 4); }

// Surplus bytes are ignored and short ones leave the table untouched. The size and the vector are
// set together by the callers, so the loop reads exactly size bytes. An empty table also returns
// 0, the same as a failure.
int CopyTable(std::vector<uint32_t>& table, uint16_t size, const unsigned char* data, unsigned length) {
  if (!data || length < size) return 0;
  for (size_t i = 0; i < table.size(); ++i) table[i] = ZVDBReadU32(data + 4 * i);
  return size;
}

}  // namespace

// ---- index objects ----

int CZVMDIdxObj::Alloc(int columns, int rows, int entrySize) {
  // The old table goes before the arguments are checked, so after a failed Alloc the object is
  // empty and GetEntry gives null for every index.
  m_table.clear();
  m_nTableSize = 0;
  if (columns < 1 || rows < 1 || entrySize != 4) return 0;
  // The product is taken in 64 bits, since two large int values would overflow before the limit
  // could be tested.
  const uint64_t entries = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows);
  if (entries > kMapDataMaxTableEntries) return 0;
  try {
    m_table.assign(static_cast<size_t>(entries), kMapDataNoData);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  m_nTableSize = TableBytes(entries);
  return 1;
}

int CZVMDIdxObj::ReadTable(const unsigned char* data, unsigned length) {
  return CopyTable(m_table, m_nTableSize, data, length);
}

// The pointer leads into the vector and is valid only until the next Alloc. A table of 6 entries
// has size 24: index 5 gives 20 and passes, index 6 gives 24 and returns null. The widening
// matters, as 0x40000000 * 4 would wrap to 0 in 32 bits.
const uint32_t* CZVMDIdxObj::GetEntry(uint32_t i) const {
  if (static_cast<uint64_t>(i) * 4 >= m_nTableSize || i >= m_table.size()) return nullptr;
  return &m_table[i];
}

// The record holds the offset at byte 0, the data level at 4 and the level count at 6. Nothing is
// stored until the count is accepted. m_sFirstLevel is not in the record; CZVMDInfo::Read works it
// out once all records are in.
int CZVMDIdxLayer::Read(const unsigned char* data, unsigned length) {
  if (!data || length < kMapDataLayerRecordSize) return 0;
  const int16_t count = ZVDBReadI16(data + 6);
  if (count == 0) return 0;
  m_nOffset = ZVDBReadU32(data);
  m_sDataLevel = ZVDBReadI16(data + 4);
  m_sLevelCount = count;
  return kMapDataLayerRecordSize;
}

// ---- header ----

CZVMDInfo::CZVMDInfo() { m_arrLayers.SetSize(0, 16); }

CZVMDInfo::CZVMDInfo(const CZVMDInfo& o) : CZVDBBase() {
  m_arrLayers.SetSize(0, 16);
  CopyFrom(o);
}

CZVMDInfo& CZVMDInfo::operator=(const CZVMDInfo& o) {
  // Without the self test, CopyFrom would clear the source before reading it.
  if (this != &o) CopyFrom(o);
  return *this;
}

CZVMDInfo::~CZVMDInfo() { Clear(); }

// The layer records are duplicated, not shared, because each object deletes its own in Clear.
void CZVMDInfo::CopyFrom(const CZVMDInfo& o) {
  Clear();
  m_nCityID = o.m_nCityID;
  m_nVersion = o.m_nVersion;
  m_nDataVersion = o.m_nDataVersion;
  std::memcpy(m_szMagic, o.m_szMagic, sizeof m_szMagic);
  std::memcpy(m_cKept, o.m_cKept, sizeof m_cKept);
  std::memcpy(m_nCityBound, o.m_nCityBound, sizeof m_nCityBound);
  m_nLeft = o.m_nLeft;
  m_nBottom = o.m_nBottom;
  m_nRight = o.m_nRight;
  m_nTop = o.m_nTop;
  m_nMinLevel = o.m_nMinLevel;
  m_nMaxLevel = o.m_nMaxLevel;
  m_nLayerCount = o.m_nLayerCount;
  for (int i = 0; i < o.m_arrLayers.GetSize(); ++i) {
    if (auto* copy = new (std::nothrow) CZVMDIdxLayer(*o.m_arrLayers[i])) m_arrLayers.Add(copy);
  }
}

void CZVMDInfo::Clear() {
  m_nCityID = m_nVersion = m_nDataVersion = 0;
  std::memset(m_szMagic, 0, sizeof m_szMagic);
  std::memset(m_cKept, 0, sizeof m_cKept);
  std::memset(m_nCityBound, 0, sizeof m_nCityBound);
  m_nLeft = m_nBottom = m_nRight = m_nTop = 0;
  m_nMinLevel = m_nMaxLevel = 0;
  m_nLayerCount = 0;
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) delete m_arrLayers[i];
  m_arrLayers.SetSize(0, 16);
}

// A null or short buffer leaves the previous contents alone. A wrong version returns with just the
// three leading numbers set, while later failures clear everything.
int CZVMDInfo::Read(const unsigned char* data, unsigned length) {
  if (!data || length < kMapDataHeaderSize) return 0;
  Clear();
  m_nCityID = ZVDBReadU32(data);
  m_nVersion = ZVDBReadU32(data + 4);
  m_nDataVersion = ZVDBReadU32(data + 8);
  if (m_nVersion != kMapDataFormat) return 0;
  std::memcpy(m_szMagic, data + 12, sizeof m_szMagic);
  std::memcpy(m_cKept, data + 28, sizeof m_cKept);
  for (int i = 0; i < 4; ++i) m_nCityBound[i] = ZVDBReadI32(data + 44 + 4 * i);
  m_nLeft = ZVDBReadI32(data + 60);
  m_nBottom = ZVDBReadI32(data + 64);
  m_nRight = ZVDBReadI32(data + 68);
  m_nTop = ZVDBReadI32(data + 72);
  m_nMinLevel = ZVDBReadU16(data + 76);
  m_nMaxLevel = ZVDBReadU16(data + 78);
  m_nLayerCount = ZVDBReadU32(data + 80);
  // The magic compares as a zero-terminated text.
  const bool magic = std::memcmp(m_szMagic, "ZENMO", 6) == 0;
  // The layer limit keeps every record inside the 256 bytes: 21 records end at 84 + 21 * 8 = 252,
  // a 22nd would end at 260.
  if (m_nLeft >= m_nRight || m_nBottom >= m_nTop || m_nMinLevel > m_nMaxLevel || m_nLayerCount > m_nMaxLevel ||
      !magic || m_nLayerCount > kMapDataMaxLayers) {
    Clear();
    return 0;
  }
  for (uint32_t i = 0; i < m_nLayerCount; ++i) {
    auto* layer = new (std::nothrow) CZVMDIdxLayer();
    const unsigned at = 84 + kMapDataLayerRecordSize * i;
    if (!layer || !layer->Read(data + at, length - at)) {
      delete layer;
      // Frees the records already added; the failed one is not in the array yet and is deleted on
      // its own.
      Clear();
      return 0;
    }
    m_arrLayers.Add(layer);
  }
  // Ranges from the last record backwards, starting at the lowest level.
  int running = m_nMinLevel;
  // With lowest level 3 and counts 2 and 4 for records 0 and 1, record 1 gets levels 3 to 6 and
  // record 0 gets 7 to 8.
  for (int i = m_arrLayers.GetSize() - 1; i >= 0; --i) {
    m_arrLayers[i]->m_sFirstLevel = static_cast<int16_t>(running);
    running += m_arrLayers[i]->m_sLevelCount;
  }
  return kMapDataHeaderSize;
}

// Each output may be null. In a file with levels 3 to 8 a request for 12 is answered as 8. The
// result is still 0 when the records' counts do not reach the clamped level.
int CZVMDInfo::FindLayer(int level, int* index, int* firstLevel, int* dataLevel) const {
  if (m_arrLayers.GetSize() == 0) return 0;
  int clamped = level < m_nMinLevel ? m_nMinLevel : level;
  if (clamped > m_nMaxLevel) clamped = m_nMaxLevel;
  for (int i = m_arrLayers.GetSize() - 1; i >= 0; --i) {
    const CZVMDIdxLayer* l = m_arrLayers[i];
    const int first = l->m_sFirstLevel;
    if (clamped >= first && clamped <= first + l->m_sLevelCount - 1) {
      if (index) *index = i;
      if (firstLevel) *firstLevel = first;
      if (dataLevel) *dataLevel = l->m_sDataLevel;
      return 1;
    }
  }
  return 0;
}

// ---- layer header ----

int CZVMDLayer::Read(const unsigned char* data, unsigned length) {
  // Common failure exit: an empty table and zero grid steps, so later lookups find nothing.
  auto zero = [this]() {
    m_cBlockSetCols = m_cBlockSetRows = m_cBlockCols = m_cBlockRows = 0;
    m_cParcelCols = m_cParcelRows = m_cEntityCols = m_cEntityRows = 0;
    m_nBlockSetCount = 0;
    m_nTableSize = 0;
    m_table.clear();
    return 0;
  };
  if (!data || length < kMapDataLayerHeaderSize) return zero();
  int8_t grid[8];
  // Read as signed, a byte of 200 becomes -56 and is caught by the test for steps below 1.
  for (int i = 0; i < 8; ++i) grid[i] = static_cast<int8_t>(data[i]);
  m_cBlockSetCols = grid[0];
  m_cBlockSetRows = grid[1];
  m_cBlockCols = grid[2];
  m_cBlockRows = grid[3];
  m_cParcelCols = grid[4];
  m_cParcelRows = grid[5];
  m_cEntityCols = grid[6];
  m_cEntityRows = grid[7];
  const uint32_t kept = ZVDBReadU32(data + 8);
  m_nKept = kept == 0 ? 0xFFFFFFFFu : kept;
  m_nBlockSetCount = ZVDBReadU32(data + 12);
  m_nTableOffset = ZVDBReadU32(data + 16);
  // A grid step below 1 would divide by zero in the cell addressing.
  for (int8_t g : grid) {
    if (g < 1) return zero();
  }
  // The count comes from the file, so it is limited before it sizes an allocation. Zero is
  // accepted and gives an empty table.
  if (m_nBlockSetCount > kMapDataMaxTableEntries) return zero();
  try {
    m_table.assign(m_nBlockSetCount, kMapDataNoData);
  } catch (const std::bad_alloc&) {
    return zero();
  }
  m_nTableSize = TableBytes(m_nBlockSetCount);
  return kMapDataLayerHeaderSize;
}

// Needs a successful Read first, which sets the table size; before that it returns 0.
int CZVMDLayer::ReadTable(const unsigned char* data, unsigned length) {
  return CopyTable(m_table, m_nTableSize, data, length);
}

const uint32_t* CZVMDLayer::GetEntry(uint32_t i) const {
  if (static_cast<uint64_t>(i) * 4 >= m_nTableSize || i >= m_table.size()) return nullptr;
  return &m_table[i];
}

// ---- digest ----

int ZVMDComputeFileDigest(const CVString& path, char out[33]) {
  if (!out) return 0;
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return 0;
  const int64_t size = f.GetLength();
  if (size < 32) return 0;
  // The first 32 bytes hold the stored digest and cannot be part of what it covers.
  const int64_t body = size - 32;
  struct Piece {
    int64_t at;
    int64_t len;
  };
  Piece pieces[3];
  int n = 0;
  if (body <= kMapDataDigestWhole) {
    pieces[n++] = {32, body};
  } else {
    // A file of 2000032 bytes has a body over the limit, so 204800 bytes each are taken at 32,
    // 1000016 and 1795232. The pieces are joined in this order and hashed as one run.
    pieces[n++] = {32, kMapDataDigestSample};
    pieces[n++] = {size / 2, kMapDataDigestSample};
    pieces[n++] = {size - kMapDataDigestSample, kMapDataDigestSample};
  }
  std::vector<unsigned char> bytes;
  for (int i = 0; i < n; ++i) {
    const size_t was = bytes.size();
    bytes.resize(was + static_cast<size_t>(pieces[i].len));
    // A seek that lands anywhere but the wanted position fails the digest instead of hashing the
    // wrong bytes.
    if (f.Seek(static_cast<int>(pieces[i].at), CVFile::kSeekBegin) != pieces[i].at) return 0;
    if (pieces[i].len > 0 &&
        f.Read(bytes.data() + was, static_cast<unsigned>(pieces[i].len)) != static_cast<unsigned>(pieces[i].len))
      return 0;
  }
  if (bytes.empty()) {
    // The digest of nothing; MD5::GetMD5Hex writes nothing for no data.
    unsigned char d[16];
    _zenmo_vi::MD5::Digest(nullptr, 0, d);
    static const char* kHex = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0xd4, the first byte of this digest, becomes
    // 'd' and '4'.
    for (int i = 0; i < 16; ++i) {
      out[2 * i] = kHex[d[i] >> 4];
      out[2 * i + 1] = kHex[d[i] & 15];
    }
    out[32] = 0;
    return 1;
  }
  _zenmo_vi::MD5().GetMD5Hex(out, bytes.data(), static_cast<unsigned>(bytes.size()));
  return 1;
}

// A 0 means either a mismatch or an unreadable file. The comparison is byte by byte, so a stored
// digest in upper-case letters does not match.
int ZVMDCheckFileDigest(const CVString& path) {
  char want[33] = {};
  if (!ZVMDComputeFileDigest(path, want)) return 0;
  CVFile f;
  if (!f.Open(path, CVFile::kRead)) return 0;
  char head[32];
  if (f.Read(head, 32) != 32) return 0;
  return std::memcmp(head, want, 32) == 0 ? 1 : 0;
}

}  // namespace _zenmo_framework
