/*
 * Reads one city package at a time and turns a tile rectangle into an entity. Open loads the
 * index, string list, header and layer tables; a query then maps the rectangle to one cell and
 * follows block set, block and parcel tables, cached in m_cache, to the entity's offset. Offsets
 * stored in the package count from m_nBase, the first byte after the index. Reads share one work
 * buffer, so a returned pointer holds only until the next ReadAt. The frame takes no lock for its
 * own state; callers must serialise its use.
 */
#include "mapkit/engine/vdata/offline/ZVMDFrame.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/engine/vdata/ZVDEDataMap.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"

namespace _zenmo_framework {

namespace {

const char* const kServedKey = "flaxsave";

// The two process-wide scratch buffers of inflated data; the lock keeps two
// frames' reads apart.
struct Scratch {
  std::mutex lock;
  CVBuffer strings;
  CVBuffer bodies;
};
// A function-local static is built on first use, and the language makes that safe when two threads
// arrive together.
Scratch& Scratches() {
  static Scratch s;
  return s;
}

int g_statisticsFlag = 0;

// The system configuration engine, or null when it cannot be made.
IVSysConfigInterface* AcquireSysConfig() {
  CVComRegistry::Register(kSysConfigLibName, CVSysConfig::CreateInstance);  // an existing one stays
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kSysConfigLibName, kSysConfigInterface, &out) != VI_S_OK || !out) return nullptr;
  // The caller owns this reference and must Release it.
  return static_cast<IVSysConfigInterface*>(out);
}

// Inflates exactly into size bytes of the buffer; the produced length, or
// -1. exact: a shorter result fails as well.
int64_t InflateInto(CVBuffer& buffer, const unsigned char* data, uint32_t length, uint32_t size, bool exact) {
  // The sizes come from the package, so zero and anything above the cap are refused before memory
  // is allocated.
  if (!data || length == 0 || size == 0 || size > kMapDataInflateCap) return -1;
  unsigned char* out = buffer.AllocBuffer(static_cast<int>(size));
  if (!out) return -1;
  // produced goes in as the capacity and comes back as the length written; data that would inflate
  // past size fails instead of overrunning the buffer.
  uLongf produced = size;
  if (uncompress(out, &produced, data, length) != Z_OK) return -1;
  if (exact && produced != size) return -1;
  return static_cast<int64_t>(produced);
}

struct EntityHead {
  uint32_t version;
  uint32_t size;    // uncompressed
  uint32_t stored;  // 0: raw
  uint32_t BodyLength() const { return stored ? stored : size; }
};

// Takes the words at bytes 4, 8 and 12; the first four bytes are not checked. With size 1000,
// stored 400 means 400 deflated bytes, stored 0 means 1000 raw bytes, and stored 1000 is refused,
// since a deflated body must be smaller than its result.
bool ReadEntityHead(const unsigned char* p, EntityHead& h) {
  h.version = ZVDBReadU32(p + 4);
  h.size = ZVDBReadU32(p + 8);
  h.stored = ZVDBReadU32(p + 12);
  return h.version == kMapDataFormat && h.size != 0 && h.size <= kMapDataInflateCap &&
         (h.stored == 0 || h.stored < h.size);
}

// Indexes below the wanted depth are zeroed, so that all cells under one table share its cache
// key. Indexes 5, 2, 7, 3 at depth 2 become 5, 2, 0, 0. The cell's bound is not carried over.
CZVDBID TableKey(const CZVDBID& cell, int depth) {
  CZVDBID key;
  key.Init();
  key.m_cLevelRow = cell.m_cLevelRow;
  key.m_cIndexDepth = static_cast<uint8_t>(depth);
  key.m_nIndex1 = cell.m_nIndex1;
  key.m_nIndex2 = depth >= 2 ? cell.m_nIndex2 : 0;
  key.m_nIndex3 = depth >= 3 ? cell.m_nIndex3 : 0;
  key.m_nIndex4 = depth >= 4 ? cell.m_nIndex4 : 0;
  return key;
}

}  // namespace

int ZVMDTakeFrameStatistics(tagZVMDFrameStatistics* out) {
  if (!out) return 0;
  out->nFlag = g_statisticsFlag;
  out->nOfflineLoads = CZVMDCounters::TakeOfflineLoads();
  out->nAnswerEntries = CZVMDCounters::TakeAnswerEntries();
  out->nStoreLoads = CZVMDCounters::TakeStoreLoads();
  return 1;
}

// ---- read-ahead window ----

void CVFileBuf::Empty() {
  // Equal start and end make the hit test in Read fail for every position, so the next call must
  // go to the file.
  m_buffer.m_nLength = 0;
  m_nStart = m_nEnd = 0;
}

// Serves position from the window, or reloads the window around it. With 100 bytes behind and
// ahead, position 250 in a 300-byte file loads 150 to 300, puts out 100 bytes into the buffer and
// reports 50 available. Position 30 loads 0 to 200. The pointer is good until the next reload.
int CVFileBuf::Read(CVFile& file, int64_t position, const unsigned char** out, uint32_t* outLength) {
  if (!out || !outLength || position < 0) return 0;
  if (position >= m_nStart && position < m_nEnd) {
    *out = m_buffer.GetData() + (position - m_nStart);
    *outLength = static_cast<uint32_t>(m_nEnd - position);
    return 1;
  }
  const int64_t length = file.GetLength();
  const int64_t start = position > m_nBehind ? position - m_nBehind : 0;
  // A position exactly at the end of the file passes and reports 0 bytes available, so callers
  // must check the length as well as the result.
  if (length < 0 || length < position) {
    Empty();
    return 0;
  }
  const int64_t end = std::min<int64_t>(start + m_nBehind + m_nAhead, length);
  const int64_t size = end - start;
  if (file.Seek(static_cast<int>(start), CVFile::kSeekBegin) != start) {
    Empty();
    return 0;
  }
  unsigned char* data = size > 0 ? m_buffer.AllocBuffer(static_cast<int>(size)) : nullptr;
  // The buffer may already be partly overwritten when this fails; emptying the window keeps the
  // old bounds from vouching for the new bytes.
  if (size > 0 && (!data || file.Read(data, static_cast<unsigned>(size)) != static_cast<unsigned>(size))) {
    Empty();
    return 0;
  }
  m_buffer.m_nLength = static_cast<unsigned>(size);
  m_nStart = static_cast<uint32_t>(start);
  m_nEnd = static_cast<uint32_t>(end);
  *out = m_buffer.GetData() ? m_buffer.GetData() + (position - start) : nullptr;
  *outLength = static_cast<uint32_t>(end - position);
  return 1;
}

// ---- frame ----

CZVMDFrame::CZVMDFrame() : m_readAhead(kMapDataWindow, kMapDataWindow) {
  m_arrLayers.SetSize(0, 16);
  Close();
}

CZVMDFrame::~CZVMDFrame() { Close(); }

int CZVMDFrame::Init(const CVString& folder, int cacheSize, CVBuffer* workBuffer, void* ownerContext) {
  if (folder.IsEmpty() || cacheSize < 0 || !workBuffer) return 0;
  // Cached tables and layers belong to the old folder's package and must go before the folder
  // changes.
  Close();
  m_strFolder = folder;
  m_pWorkBuffer = workBuffer;
  m_cache.SetCapacity(cacheSize);
  if (IVSysConfigInterface* cfg = AcquireSysConfig()) {
    // Picks up the stored total so that AddServed goes on counting from it; without a stored value
    // m_nServed stays as it was.
    int32_t value = 0;
    if (cfg->GetInt(kServedKey, &value)) m_nServed = static_cast<uint32_t>(value);
    cfg->Release();
  }
  m_pOwnerContext = ownerContext;
  return 1;
}

// Returns to the state before Open, but keeps the folder, work buffer, cache capacity and served
// total, so another Open can follow directly.
void CZVMDFrame::Close() {
  m_strName.Empty();
  m_nKind = 0;
  m_file.Close();
  m_nFileLength = 0;
  // Cache keys hold only layer and cell indexes, not the package name. A table left here would
  // answer for the same cell of the next package.
  m_cache.RemoveAll();
  m_info.Clear();
  // These are plain pointers to the headers that m_layerHeaders owns, so they are dropped before
  // their owners.
  m_arrLayers.SetSize(0, 16);
  m_layerHeaders.clear();
  m_readAhead.Empty();
  m_reader.Clear();
  m_nBase = 0;
}

// Returns length bytes in the shared work buffer, or null on failure. The sum is formed in 64
// bits, so a large offset cannot wrap past the check: in a 1000-byte file, position 900 allows 100
// bytes but not 101.
const unsigned char* CZVMDFrame::ReadAt(int64_t position, uint32_t length) {
  if (!m_pWorkBuffer || position < 0 || position + static_cast<int64_t>(length) > m_nFileLength) return nullptr;
  if (m_file.Seek(static_cast<int>(position), CVFile::kSeekBegin) != position) return nullptr;
  // At least one byte is allocated, so that a zero-length read still gives a pointer and null
  // keeps meaning failure.
  unsigned char* data = m_pWorkBuffer->AllocBuffer(static_cast<int>(std::max<uint32_t>(length, 1)));
  if (!data) return nullptr;
  if (length > 0 && m_file.Read(data, length) != length) return nullptr;
  return data;
}

int CZVMDFrame::Open(const CVString& name, int kind) {
  // The name is set before the file is opened, so a package whose file could not be opened answers
  // 0 here without another try, until Close or a different name. A package that fails later goes
  // through fail(), which clears the name, and is read again next time.
  if (!m_strName.IsEmpty() && name == m_strName) return m_file.IsOpened() ? 1 : 0;
  Close();
  m_strName = name;
  m_nKind = kind;
  if (m_nFormat != 1) return 0;
  if (!m_file.Open(m_strFolder + name + ".dat", CVFile::kRead)) return 0;
  auto fail = [this]() {
    Close();
    return 0;
  };
  m_nFileLength = m_file.GetLength();
  const unsigned char* head = ReadAt(0, kMapDataHeadSize);
  if (!head) return fail();
  // Must be taken out now: the next ReadAt reuses the buffer that head points into.
  const uint32_t indexLength = ZVDBReadU32(head + 32);
  if (indexLength > kMapDataInflateCap) return fail();
  const unsigned char* index = ReadAt(kMapDataHeadSize, indexLength);
  if (!index) return fail();
  m_nBase = kMapDataHeadSize + static_cast<int64_t>(indexLength);

  SubDataIndexList list = SubDataIndexList_init_zero;
  const bool decoded = indexLength > 0 && DecodeSubDataIndexMessage(index, static_cast<int>(indexLength), &list);
  bool hasStrings = false, hasHeader = false;
  uint32_t stringOffset = 0, stringStored = 0, stringRaw = 0, headerOffset = 0;
  if (decoded) {
    if (auto* entries = PBArray<SubDataIndex>(list.indexes)) {
      for (int i = 0; i < entries->GetSize(); ++i) {
        const SubDataIndex& e = (*entries)[i];
        // The string list needs both its lengths for inflating; the header has a fixed size, so
        // its offset is enough. If a kind is repeated, the last entry wins.
        if (e.kind == 1) {
          hasStrings = true;
          stringOffset = e.offset;
          stringStored = e.length;
          stringRaw = e.raw_length;
        } else if (e.kind == 0) {
          hasHeader = true;
          headerOffset = e.offset;
        }
      }
    }
  }
  // Released before the result is looked at, so a failed decode does not leave partly built arrays
  // behind.
  ReleaseSubDataIndexMessage(&list);
  if (!decoded) return fail();

  // A package without a string list still opens; Close has left the reader's list cleared.
  if (hasStrings) {
    const unsigned char* stored = ReadAt(m_nBase + stringOffset, stringStored);
    if (!stored) return fail();
    Scratch& s = Scratches();
    // Held until the list is decoded, because the decoder reads straight from the shared buffer. A
    // result shorter than announced is accepted, and only the produced length is decoded.
    std::lock_guard<std::mutex> g(s.lock);
    const int64_t produced = InflateInto(s.strings, stored, stringStored, stringRaw, false);
    if (produced < 0 || !DecodeSegmentList(&m_reader.m_segmentList, s.strings.GetData(), static_cast<int>(produced)))
      return fail();
  }

  if (!hasHeader) return fail();
  const unsigned char* header = ReadAt(m_nBase + headerOffset, kMapDataHeaderSize);
  if (!header || m_info.Read(header, kMapDataHeaderSize) != kMapDataHeaderSize) return fail();
  // Later checks use either the stated count or the arrays, so the two must agree.
  if (static_cast<uint32_t>(m_info.m_arrLayers.GetSize()) != m_info.m_nLayerCount) return fail();

  // Widened before subtracting: from -2000000000 to 2000000000 is 4000000000, more than 32 signed
  // bits hold.
  const int64_t width = static_cast<int64_t>(m_info.m_nRight) - m_info.m_nLeft;
  const int64_t height = static_cast<int64_t>(m_info.m_nTop) - m_info.m_nBottom;
  for (int i = 0; i < m_info.m_arrLayers.GetSize(); ++i) {
    auto layer = std::make_unique<CZVMDLayer>();
    const unsigned char* bytes = ReadAt(m_nBase + m_info.m_arrLayers[i]->m_nOffset, kMapDataLayerHeaderSize);
    if (!bytes || layer->Read(bytes, kMapDataLayerHeaderSize) != kMapDataLayerHeaderSize) return fail();
    // Every cell must be at least one map unit wide and high.
    const int64_t ew = width / layer->m_cBlockSetCols / layer->m_cBlockCols / layer->m_cParcelCols / layer->m_cEntityCols;
    const int64_t eh = height / layer->m_cBlockSetRows / layer->m_cBlockRows / layer->m_cParcelRows / layer->m_cEntityRows;
    // A width of 1000 split by 4, 5, 5 and 10 leaves 1 and passes; with 11 as the last divisor it
    // comes to 0 and the package is refused.
    if (ew < 1 || eh < 1) return fail();
    const unsigned char* table = ReadAt(m_nBase + layer->m_nTableOffset, layer->m_nTableSize);
    if (!table || layer->ReadTable(table, layer->m_nTableSize) != layer->m_nTableSize) return fail();
    // The plain pointer must be taken before the move below, which leaves layer empty. Both lists
    // keep the order of m_info.m_arrLayers, so one index serves all three.
    m_arrLayers.Add(layer.get());
    m_layerHeaders.push_back(std::move(layer));
  }
  return 1;
}

// Finds the layer that serves the level and lists the cells the rectangle meets on that layer's
// four nested grids. Gives 0 when no package is open or no layer covers the level.
int CZVMDFrame::QueryIDs(int level, const CVRect& rect, CZVDBIDArray& out) {
  if (rect.IsRectEmpty() || m_info.m_arrLayers.GetSize() == 0) return 0;
  int index = 0, first = 0, dataLevel = 0;
  if (!m_info.FindLayer(level, &index, &first, &dataLevel)) return 0;
  if (index >= m_arrLayers.GetSize() || !m_arrLayers[index]) return 0;
  const CVRect bound(m_info.m_nLeft, m_info.m_nTop, m_info.m_nRight, m_info.m_nBottom);
  if (bound.IsRectEmpty()) return 0;
  const CZVMDLayer& l = *m_arrLayers[index];
  return CZVDEDataMap::EnumTiles(level, &rect, index, first, dataLevel, level, bound, l.m_cBlockSetCols,
                                 l.m_cBlockSetRows, l.m_cBlockCols, l.m_cBlockRows, l.m_cParcelCols, l.m_cParcelRows,
                                 l.m_cEntityCols, l.m_cEntityRows, &out, 0, nullptr);
}

// Looks from the deepest table upwards, so that only what the cache lacks is read: with the block
// set cached but not the block, that is the block and then the parcel. lookup is set only when the
// parcel itself had to be read.
CZVMDFrame::TableRef CZVMDFrame::FindParcel(const CZVDBID& cell, CZVDBID& lookup) {
  const CZVDBID parcelKey = TableKey(cell, 3);
  if (TableRef parcel = m_cache.Get(parcelKey)) return parcel;
  const CZVDBID blockKey = TableKey(cell, 2);
  TableRef block = m_cache.Get(blockKey);
  if (!block) {
    const CZVDBID setKey = TableKey(cell, 1);
    TableRef set = m_cache.Get(setKey);
    if (!set) set = ReadBlockSet(setKey);
    if (!set) return nullptr;
    block = ReadBlock(blockKey, *set);
    if (!block) return nullptr;
  }
  lookup = parcelKey;
  return ReadParcel(parcelKey, *block);
}

// Stops at the parcel entry and reads no entity data. The rectangle must match exactly one cell;
// none or several count as absent.
int CZVMDFrame::HasEntity(const CVString& name, int kind, int level, const CVRect& rect) {
  if (name.IsEmpty() || !Open(name, kind)) return 0;
  CZVDBIDArray ids;
  if (!QueryIDs(level, rect, ids) || ids.GetSize() != 1) return 0;
  CZVDBID lookup;
  TableRef parcel = FindParcel(ids[0], lookup);
  if (!parcel) return 0;
  return IsEntityPresent(TableKey(ids[0], 4), *parcel);
}

CZVDBEntiy* CZVMDFrame::GetEntity(const CVString& name, int kind, int level, const CVRect& rect) {
  if (name.IsEmpty() || !Open(name, kind)) return nullptr;
  CZVDBIDArray ids;
  if (!QueryIDs(level, rect, ids) || ids.GetSize() != 1) return nullptr;
  CZVDBID lookup;
  TableRef parcel = FindParcel(ids[0], lookup);
  if (!parcel) return nullptr;
  CZVDBID cell = TableKey(ids[0], 4);
  // TableKey leaves the bound out, but ReadEntity hands it to the reader, so it is put back here.
  cell.m_rectBound = ids[0].m_rectBound;
  return ReadEntity(cell, *parcel);
}

// Loads the table that entry points to and caches it under key. entry lies in the parent table,
// not in the work buffer, so the read below does not disturb it. A missing entry or kMapDataNoData
// ends the walk; 0 is an ordinary offset here and has its special meaning only in parcel entries.
CZVMDFrame::TableRef CZVMDFrame::ReadTable(const CZVDBID& key, const uint32_t* entry, int columns, int rows,
                                           uint16_t kind) {
  if (!entry || *entry == kMapDataNoData) return nullptr;
  TableRef table;
  switch (kind) {
    case CZVMDIdxObj::kBlockSet: table = std::make_shared<CZVMDIdxBlockSet>(); break;
    case CZVMDIdxObj::kBlock: table = std::make_shared<CZVMDIdxBlock>(); break;
    default: table = std::make_shared<CZVMDIdxParcel>(); break;
  }
  if (!table->Alloc(columns, rows, 4)) return nullptr;
  const unsigned char* bytes = ReadAt(m_nBase + *entry, table->GetTableSize());
  if (!bytes || table->ReadTable(bytes, table->GetTableSize()) != table->GetTableSize()) return nullptr;
  // The walk holds its own reference: a cache that refuses it costs a reread.
  m_cache.Add(key, table);
  return table;
}

// The layer's own table, indexed by m_nIndex1, locates the block set. The new table is sized by
// the grid one step down, here the blocks within the set; ReadBlock and ReadParcel follow the same
// pattern.
CZVMDFrame::TableRef CZVMDFrame::ReadBlockSet(const CZVDBID& id) {
  if (m_strName.IsEmpty() || id.m_cLevelRow < 0 || id.m_cLevelRow >= m_arrLayers.GetSize()) return nullptr;
  const CZVMDLayer& l = *m_arrLayers[id.m_cLevelRow];
  return ReadTable(id, l.GetEntry(id.m_nIndex1), l.m_cBlockCols, l.m_cBlockRows, CZVMDIdxObj::kBlockSet);
}

CZVMDFrame::TableRef CZVMDFrame::ReadBlock(const CZVDBID& id, const CZVMDIdxObj& blockSet) {
  if (m_strName.IsEmpty() || id.m_cLevelRow < 0 || id.m_cLevelRow >= m_arrLayers.GetSize()) return nullptr;
  const CZVMDLayer& l = *m_arrLayers[id.m_cLevelRow];
  return ReadTable(id, blockSet.GetEntry(id.m_nIndex2), l.m_cParcelCols, l.m_cParcelRows, CZVMDIdxObj::kBlock);
}

// m_nIndex3 picks the parcel within its block; the table read has one entry per entity cell, which
// m_nIndex4 selects later.
CZVMDFrame::TableRef CZVMDFrame::ReadParcel(const CZVDBID& id, const CZVMDIdxObj& block) {
  if (m_strName.IsEmpty() || id.m_cLevelRow < 0 || id.m_cLevelRow >= m_arrLayers.GetSize()) return nullptr;
  const CZVMDLayer& l = *m_arrLayers[id.m_cLevelRow];
  return ReadTable(id, block.GetEntry(id.m_nIndex3), l.m_cEntityCols, l.m_cEntityRows, CZVMDIdxObj::kParcel);
}

// Both 0, a cell recorded as empty, and kMapDataNoData count as not present.
int CZVMDFrame::IsEntityPresent(const CZVDBID& id, const CZVMDIdxObj& parcel) {
  if (m_strName.IsEmpty() || id.m_cLevelRow < 0 || static_cast<uint32_t>(id.m_cLevelRow) >= m_info.m_nLayerCount)
    return 0;
  const uint32_t* entry = parcel.GetEntry(id.m_nIndex4);
  return entry && *entry != 0 && *entry != kMapDataNoData ? 1 : 0;
}

// Builds the entity from the read-ahead window when head and body both lie in it, else through
// ReadAt. Null means no data or a failed read; the caller owns anything else.
CZVDBEntiy* CZVMDFrame::ReadEntity(const CZVDBID& id, const CZVMDIdxObj& parcel) {
  if (m_strName.IsEmpty()) return nullptr;
  m_reader.SetTileBound(id.m_rectBound);
  if (id.m_cLevelRow < 0 || static_cast<uint32_t>(id.m_cLevelRow) >= m_info.m_nLayerCount) return nullptr;
  const uint32_t* entry = parcel.GetEntry(id.m_nIndex4);
  if (!entry || *entry == kMapDataNoData) return nullptr;
  // An empty cell is an answer, not a failure: the non-null entity with status 1 ends the caller's
  // search through the packages.
  if (*entry == 0) {
    auto* empty = new (std::nothrow) CZVDBEntiy();
    if (!empty) return nullptr;
    empty->SetID(id);
    empty->m_nStatus = 1;
    return empty;
  }
  const int64_t position = m_nBase + *entry;
  EntityHead head{};
  const unsigned char* body = nullptr;
  const unsigned char* window = nullptr;
  uint32_t available = 0;
  bool headRead = false;
  if (m_readAhead.Read(m_file, position, &window, &available) && available >= kMapDataEntityHeadSize) {
    // The window holds the file's own bytes, so a bad head here is final and is not read a second
    // time.
    if (!ReadEntityHead(window, head)) return nullptr;
    headRead = true;
    // The body is used in place only if all of it is there: with 400 bytes left after the head, a
    // body of 401 is read again below.
    if (available - kMapDataEntityHeadSize >= head.BodyLength()) body = window + kMapDataEntityHeadSize;
  }
  if (!body) {
    const unsigned char* bytes = ReadAt(position, kMapDataEntityHeadSize);
    if (!bytes || !ReadEntityHead(bytes, head)) return nullptr;
    (void)headRead;
    // This read overwrites the buffer the head came from; by now its values have been copied into
    // head.
    body = ReadAt(position + kMapDataEntityHeadSize, head.BodyLength());
    if (!body) return nullptr;
  }

  Scratch& s = Scratches();
  // Held past ReadMessage, since raw may point into the shared buffer that another frame would
  // refill.
  std::lock_guard<std::mutex> g(s.lock);
  const unsigned char* raw = body;
  if (head.stored != 0) {
    // The inflated length must match exactly, because head.size is what the reader is told to
    // consume below.
    if (InflateInto(s.bodies, body, head.stored, head.size, true) < 0) return nullptr;
    raw = s.bodies.GetData();
  }
  auto* entity = new (std::nothrow) CZVDBEntiy();
  if (!entity) return nullptr;
  entity->SetID(id);
  // A message that does not use up all its bytes counts as damaged, and the partly filled entity
  // is deleted.
  if (entity->ReadMessage(m_reader, raw, head.size, kMapDataFormat) != head.size) {
    delete entity;
    return nullptr;
  }
  // Counts bytes as stored in the package: 400 for a body that inflates to 1000. Empty cells and
  // failed reads add nothing.
  AddServed(head.BodyLength());
  return entity;
}

// Adds to the running total and writes it to the configuration for each entity served. If the
// configuration engine cannot be had, the total still grows in memory and goes out with a later
// call. Being unsigned 32-bit, it wraps to 0 after 4294967295.
void CZVMDFrame::AddServed(uint32_t bytes) {
  m_nServed += bytes;
  if (IVSysConfigInterface* cfg = AcquireSysConfig()) {
    cfg->SetUInt(kServedKey, m_nServed);
    cfg->Release();
  }
}

}  // namespace _zenmo_framework
