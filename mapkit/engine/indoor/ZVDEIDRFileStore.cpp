/*
 * Answers indoor map queries from local file sets, each made of a .dat, .des and .idx file with
 * one base name. The store keeps the list of records, picks the sets whose bounds overlap the
 * query, and asks its single frame, under m_frameLock, to try them in turn until one answers. The
 * frame holds one set open and walks from a layer table through cached index objects to a unit's
 * floors and their data block. Init comes first: it runs Scan, which installs downloaded sets and
 * refreshes the records, and then prepares the frame.
 */
#include "mapkit/engine/indoor/ZVDEIDRFileStore.h"

#include <climits>
#include <string>

#include "mapkit/engine/indoor/ZVDEIDRBlock.h"
#include "mapkit/engine/indoor/ZVDEIDRFileWalk.h"
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"
#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/vdata/ZVDBMission.h"

namespace _zenmo_framework {

using _zenmo_vi::CVMutexGuard;

namespace {

const char kUserdatName[] = "DVUserdat";
const char kUserdatExt[] = ".cfg";
const char kFlaxSave[] = "flaxsave";

// Both the ids read from the .idx file and the m_strUnitID of a query pass through here, so the
// two compare unit by unit. The length is explicit, so a zero inside the string does not cut the
// key.
std::u16string FrameKey16(const CVString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.GetString()), static_cast<size_t>(s.GetLength()));
}

// Adds no separator, so folder must already end in one: "data/idr/", "131", ".dat" and "_svc" give
// "data/idr/131.dat_svc".
CVString Join(const CVString& folder, const CVString& name, const char* ext, const CVString& suffix) {
  CVString p(folder);
  p += name;
  p += ext;
  p += suffix;
  return p;
}

// The caller owns the returned reference and must call Release on it. Null means the component
// could not be had; both callers then go on without the saved counter.
IVSysConfigInterface* SysConfig() {
  CVComRegistry::Register(kSysConfigLibName, CVSysConfig::CreateInstance);  // an existing one stays
  IVInterface* out = nullptr;
  if (CVComRegistry::CreateInstance(kSysConfigLibName, kSysConfigInterface, &out) != VI_S_OK || !out) return nullptr;
  return static_cast<IVSysConfigInterface*>(out);
}

// A decimal number of 1 to 10 digits that fits in int32; else false.
bool ParseDecimal(const CVString& s, int64_t* out) {
  const int n = s.GetLength();
  // Ten digits reach at most 9999999999, which int64 holds, so the range test can wait until after
  // the loop: 2147483647 passes and 2147483648 fails. On failure *out keeps its old value.
  if (n < 1 || n > 10) return false;
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned short c = s.GetAt(i);
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  *out = v;
  return true;
}

// An index object's identifier: depth, level row and the fields it needs.
CZVDBID IndexKey(int depth, const CZVDBID& cell) {
  CZVDBID key;
  key.Init();
  // Depths 4 and 5 copy the same index fields, so only the depth tells their keys apart.
  key.m_cIndexDepth = static_cast<uint8_t>(depth);
  key.m_cLevelRow = cell.m_cLevelRow;
  key.m_nIndex1 = cell.m_nIndex1;
  // Fields below the asked depth keep their Init value. Two cells that differ only in m_nIndex4
  // therefore give the same key at depth 3 and share one cached parcel.
  if (depth >= 2) key.m_nIndex2 = cell.m_nIndex2;
  if (depth >= 3) key.m_nIndex3 = cell.m_nIndex3;
  if (depth >= 4) key.m_nIndex4 = cell.m_nIndex4;
  if (depth == 6) key.m_strUnitID = cell.m_strUnitID;
  return key;
}

}  // namespace

// ---- frame ----

CZVDEIDRFrame::CZVDEIDRFrame() { m_arrLayers.SetSize(0, 16); }

CZVDEIDRFrame::~CZVDEIDRFrame() { Reset(); }

// Returns the frame to having no open set. The folder, the buffer pointer and both counters are
// kept, so Open can follow at once without another Init.
void CZVDEIDRFrame::Reset() {
  m_dat.Close();
  m_des.Close();
  m_nDatLength = m_nDesLength = 0;
  m_mapBuildings.clear();
  m_cache.Clear();
  m_info.Clear();
  // The array holds raw pointers that the frame owns, so the layers are deleted before the array
  // is emptied.
  for (int i = 0; i < m_arrLayers.GetSize(); ++i) delete m_arrLayers[i];
  m_arrLayers.SetSize(0, 16);
  m_strCurrent.Empty();
}

// Neither buffer nor cfg is owned, so they must outlive their use by the frame. A null cfg is
// accepted, while a null buffer, a negative capacity or an empty folder is refused before the
// current state is touched.
int CZVDEIDRFrame::Init(const CVString& folder, int cacheCapacity, CVBuffer* buffer, CZVDEDataCfg* cfg) {
  if (!buffer || cacheCapacity < 0 || folder.IsEmpty()) return 0;
  Reset();
  m_strFolder = folder;
  if (!CVFile::IsDirectoryExist(folder.GetString())) CVFile::CreateDirectory(folder.GetString());
  m_pBuffer = buffer;
  if (!m_cache.Init(cacheCapacity)) {
    Reset();
    return 0;
  }
  if (IVSysConfigInterface* sys = SysConfig()) {
    int32_t v = 0;
    // The running total continues from the saved value; when none can be read, the counter stays
    // as it was.
    if (sys->GetInt(CVString(kFlaxSave), &v)) m_nFlaxSave = static_cast<uint32_t>(v);
    sys->Release();
  }
  m_pDataCfg = cfg;
  return 1;
}

// Each call reuses the one buffer, so whatever a caller needs from the last read must be parsed
// before the next call. A zero length fails, which is why callers skip the read for objects
// without data.
int CZVDEIDRFrame::ReadAt(CVFile& file, int64_t offset, int64_t length) {
  // Offset and length are narrowed to int for the file calls below, so larger values are turned
  // away here instead of wrapping.
  if (!m_pBuffer || offset < 0 || length <= 0 || offset > INT_MAX || length > INT_MAX) return 0;
  if (!m_pBuffer->AllocBuffer(static_cast<int>(length))) return 0;
  // Counted before the seek, so a read that fails from here on is included as well.
  ++m_nReads;
  if (file.Seek(static_cast<int>(offset), CVFile::kSeekBegin) != offset) return 0;
  if (file.Read(m_pBuffer->GetData(), static_cast<unsigned>(length)) != static_cast<unsigned>(length)) return 0;
  m_pBuffer->m_nLength = static_cast<unsigned>(length);
  return 1;
}

void CZVDEIDRFrame::SplitText(const CVString& text, unsigned short separator, CVArray<CVString>& out) {
  const int n = text.GetLength();
  // The first walk counts the pieces, so that out grows once.
  int pieces = 0;
  int at = -1;
  for (int pass = 0; pass < 2; ++pass) {
    int start = 0;
    // The loop runs to n inclusive so that the last piece, which no separator follows, is closed
    // too. With a tab as separator, "a", tab, tab, "b" gives two pieces, because the empty one
    // fails i > start.
    for (int i = 0; i <= n; ++i) {
      if (i < n && text.GetAt(i) != separator && text.GetAt(i) != 0) continue;
      if (i > start) {
        if (pass == 0)
          ++pieces;
        else
          out[at++] = text.Mid(start, i - start);
      }
      if (i < n && text.GetAt(i) == 0) break;  // the end of the text ends the split
      start = i + 1;
    }
    // The second pass fills out from this index onwards, behind whatever the array already held. A
    // negative index ends the split before any piece is written.
    if (pass == 0 && (at = VArrayAppendSlots(out, pieces)) < 0) return;
  }
}

// Fills m_mapBuildings from the .idx text and leaves the .des file open for GetDescription. It
// does not clear the map itself; Open does that through Reset beforehand.
int CZVDEIDRFrame::LoadIndex(const CVString& name) {
  CVString text;
  {
    CVFile idx;
    if (!idx.Open(Join(m_strFolder, name, ".idx", CVString()), CVFile::kRead)) return 0;
    const int length = idx.GetLength();
    if (length < 0) return 0;
    std::string bytes(static_cast<size_t>(length), '\0');
    if (length > 0 && idx.Read(bytes.data(), static_cast<unsigned>(length)) != static_cast<unsigned>(length)) return 0;
    // Byte for byte: ids and numbers are ASCII; the text ends at a zero.
    unsigned short* units = text.GetBufferSetLength(length);
    for (int i = 0; units && i < length; ++i) units[i] = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
  }
  CVArray<CVString> lines;
  SplitText(text, '\n', lines);
  for (int i = 0; i < lines.GetSize(); ++i) {
    CVArray<CVString> fields;
    SplitText(lines[i], '\t', fields);
    // A line is an id, a start and an end, split by tabs. Lines with another number of fields are
    // passed over and do not fail the set.
    if (fields.GetSize() != 3) continue;
    CVString last = fields[2];
    // Lines are split at the newline only, so a file with CRLF endings leaves a carriage return on
    // the last field, which ParseDecimal would reject.
    if (last.GetLength() > 0 && last.GetAt(last.GetLength() - 1) == '\r') last = last.Left(last.GetLength() - 1);
    int64_t start = 0, end = 0;
    // Inverted ranges and numbers past 32 bits name nothing in the file.
    if (!ParseDecimal(fields[1], &start) || !ParseDecimal(last, &end) || end < start) continue;
    // The end is exclusive: start 100 and end 250 become offset 100 and length 150. A repeated id
    // takes the range of its later line. The range is not yet held against the .des length, which
    // is known only further down.
    m_mapBuildings[FrameKey16(fields[0])] = DesRange{start, end - start};
  }
  if (!m_des.Open(Join(m_strFolder, name, ".des", CVString()), CVFile::kRead)) return 0;
  m_nDesLength = m_des.GetLength();
  return m_nDesLength >= 0 ? 1 : 0;
}

// Makes name the open set, dropping the former one with its cache. A failure at any step ends in
// Reset, which also empties m_strCurrent, so asking for the same name again makes a fresh attempt.
int CZVDEIDRFrame::Open(const CVString& name) {
  if (name.IsEmpty()) return 0;
  // Staying on the same set keeps the index cache warm and costs no reads.
  if (!m_strCurrent.IsEmpty() && name.Compare(m_strCurrent) == 0) return m_dat.IsOpened() && m_des.IsOpened() ? 1 : 0;
  Reset();
  m_strCurrent = name;
  auto fail = [this]() {
    Reset();
    return 0;
  };
  if (!LoadIndex(name)) return fail();
  if (!m_dat.Open(Join(m_strFolder, name, ".dat", CVString()), CVFile::kRead))
    return fail();
  m_nDatLength = m_dat.GetLength();
  // The file head sits at offset 0, which IDRObjectInFile refuses whenever kIDRHeadSize is above
  // zero, so this read relies on ReadAt alone to notice a short file.
  if (!ReadAt(m_dat, 0, CZVDEIDRInfo::GetHeadSize())) return fail();
  if (m_info.Read(m_pBuffer->GetData(), CZVDEIDRInfo::GetHeadSize()) != CZVDEIDRInfo::GetHeadSize()) return fail();
  // The count stated in the head must match the layer records actually held, since CalcIDs and
  // ReadUnitData test against the stated one.
  if (m_info.m_nLayerCount != m_info.GetLayerCount()) return fail();
  for (int k = 0; k < m_info.GetLayerCount(); ++k) {
    const CZVDEIDRIdxLayer* record = m_info.GetLayer(k);
    if (!record) return fail();
    auto* layer = new (std::nothrow) CZVDEIDRLayer();
    if (!layer) return fail();
    // Handed to the array before anything is read into it, so that Reset frees it when a later
    // step fails.
    m_arrLayers.Add(layer);
    if (!IDRObjectInFile(record->m_nOffset, CZVDEIDRLayer::GetHeadSize(), static_cast<uint64_t>(m_nDatLength)) ||
        !ReadAt(m_dat, record->m_nOffset, CZVDEIDRLayer::GetHeadSize()) ||
        layer->ReadHead(m_pBuffer->GetData(), CZVDEIDRLayer::GetHeadSize()) != CZVDEIDRLayer::GetHeadSize())
      return fail();
    // The table's offset and size come from the layer head, so the head has to be parsed first.
    const int tableSize = layer->GetTableSize();
    if (!IDRObjectInFile(layer->m_nTableOffset, static_cast<uint64_t>(tableSize), static_cast<uint64_t>(m_nDatLength)) ||
        !ReadAt(m_dat, layer->m_nTableOffset, tableSize) ||
        layer->ReadTable(m_pBuffer->GetData(), tableSize) != tableSize)
      return fail();
  }
  return 1;
}

// Turns a level and a rectangle into the grid cells it covers. The row found for the level also
// indexes m_arrLayers, because Open adds the layers in the order of their records.
int CZVDEIDRFrame::CalcIDs(int level, const CVRect* rect, CZVDBIDArray* out) {
  if (!rect || !out || rect->IsRectEmpty() || m_info.m_nLayerCount == 0) return 0;
  int row = -1, base = 0, precision = 0;
  if (!m_info.FindLayer(level, &row, &base, &precision)) return 0;
  if (row < 0 || row >= m_arrLayers.GetSize() || !m_arrLayers[row]) return 0;
  // The grid is laid over the index bounds of the file head, not over the cover bounds that Scan
  // copies into the records.
  const CVRect bounds(m_info.m_nIndexLeft, m_info.m_nIndexTop, m_info.m_nIndexRight, m_info.m_nIndexBottom);
  if (bounds.IsRectEmpty()) return 0;
  const int8_t* d = m_arrLayers[row]->m_cDivisions;
  return CalcIndoorTileIDsInRect(level, rect, row, base, precision, level, &bounds, d[0], d[1], d[2], d[3], d[4], d[5],
                                 d[6], d[7], out);
}

// Reads one index object from the file after finding its offset in its parent. Parents come
// through GetIndex, so a request for depth 6 climbs 5, 3, 2, 1 and stops at the first one cached;
// depth 4 is not on that path.
std::shared_ptr<CZVDBBase> CZVDEIDRFrame::LoadIndexObject(int depth, const CZVDBID& cell) {
  const int row = cell.m_cLevelRow;
  if (row < 0 || row >= m_arrLayers.GetSize() || !m_arrLayers[row]) return nullptr;
  const CZVDEIDRLayer& layer = *m_arrLayers[row];
  const int8_t* d = layer.m_cDivisions;
  const uint64_t fileLength = static_cast<uint64_t>(m_nDatLength);
  const int32_t* entry = nullptr;
  // Keeps the parent alive while entry points into its table, even if the cache lets go of it in
  // the meantime.
  std::shared_ptr<CZVDBBase> parent;
  switch (depth) {
    case 1:
      entry = layer.GetItem(static_cast<int>(cell.m_nIndex1));
      break;
    case 2:
    case 3:
    case 4:
    case 5: {
      // Depth 5 hangs directly below the parcel at depth 3, and its offset is the parcel entry
      // chosen by m_nIndex4.
      const int parentDepth = depth == 5 ? 3 : depth - 1;
      parent = GetIndex(parentDepth, cell);
      // A null parent casts to null as well, so one test covers both a failed load and an object
      // of another type.
      auto* table = dynamic_cast<CZVDEIDRIdxTable*>(parent.get());
      if (!table) return nullptr;
      const uint32_t field = parentDepth == 1 ? cell.m_nIndex2 : parentDepth == 2 ? cell.m_nIndex3 : cell.m_nIndex4;
      entry = table->GetItem(static_cast<int>(field));
      break;
    }
    case 6: {
      parent = GetIndex(5, cell);
      auto* unit = dynamic_cast<CZVDEIDRIdxIndoorUnit*>(parent.get());
      if (!unit) return nullptr;
      entry = unit->Find(cell.m_strUnitID);
      break;
    }
    default:
      return nullptr;
  }
  // An entry of -1 marks a child that does not exist.
  if (!entry || *entry == -1) return nullptr;
  const int32_t offset = *entry;
  if (depth >= 1 && depth <= 3) {
    std::shared_ptr<CZVDEIDRIdxTable> table;
    // The divisions are pairs of columns and rows: depth 1 takes d[2] and d[3], depth 3 takes d[6]
    // and d[7]. They size the table and thereby the number of bytes to read.
    int cols = d[2 * depth], rows = d[2 * depth + 1];
    if (depth == 1) table = std::make_shared<CZVDEIDRIdxBlockSet>();
    if (depth == 2) table = std::make_shared<CZVDEIDRIdxBlock>();
    if (depth == 3) table = std::make_shared<CZVDEIDRIdxParcel>();
    if (!table->Allocate(cols, rows, 4)) return nullptr;
    const int size = table->GetDataSize();
    if (!IDRObjectInFile(offset, static_cast<uint64_t>(size), fileLength) || !ReadAt(m_dat, offset, size) ||
        table->ReadData(m_pBuffer->GetData(), size) != size)
      return nullptr;
    return table;
  }
  if (depth == 4) return nullptr;  // data units are answered from the parcel
  // For units an offset of 0 also means no data, as in HasData.
  if (*entry == 0) return nullptr;
  std::shared_ptr<CZVDEIDRIdxNamedUnit> unit;
  if (depth == 5)
    unit = std::make_shared<CZVDEIDRIdxIndoorUnit>();
  else
    unit = std::make_shared<CZVDEIDRIdxFloorsUnit>();
  unit->Reset(offset);
  const int head = unit->GetHeadSize();
  if (!IDRObjectInFile(offset, static_cast<uint64_t>(head), fileLength) || !ReadAt(m_dat, offset, head) ||
      unit->ReadHead(m_pBuffer->GetData(), head) != head)
    return nullptr;
  // The data size is asked for only once the head has been parsed.
  const int size = unit->GetDataSize();
  if (size > 0) {
    // Widened first, so that an offset close to the int32 limit plus the head size cannot
    // overflow.
    const int64_t data = static_cast<int64_t>(offset) + head;
    if (!IDRObjectInFile(data, static_cast<uint64_t>(size), fileLength) || !ReadAt(m_dat, data, size) ||
        unit->ReadData(m_pBuffer->GetData(), size) != size)
      return nullptr;
  }
  return unit;
}

// Looks in the cache first and stores what it had to load. Failures are not stored, so asking
// again for a missing object repeats the lookup in its parent.
std::shared_ptr<CZVDBBase> CZVDEIDRFrame::GetIndex(int depth, const CZVDBID& cell) {
  const CZVDBID key = IndexKey(depth, cell);
  if (std::shared_ptr<CZVDBBase> hit = m_cache.Get(&key)) return hit;
  std::shared_ptr<CZVDBBase> obj = LoadIndexObject(depth, cell);
  if (obj) m_cache.Put(&key, obj);
  return obj;
}

int CZVDEIDRFrame::HasData(const CVString& name, int level, const CVRect* rect) {
  if (!Open(name)) return 0;
  CZVDBIDArray cells;
  // Only a rectangle that falls into exactly one cell is answered; one that spans two or more
  // gives 0.
  if (!CalcIDs(level, rect, &cells) || cells.GetSize() != 1) return 0;
  auto* parcel = dynamic_cast<CZVDEIDRIdxParcel*>(GetIndex(3, cells[0]).get());
  if (!parcel) return 0;
  const int32_t* e = parcel->GetItem(static_cast<int>(cells[0].m_nIndex4));
  return e && *e != 0 && *e != -1 ? 1 : 0;
}

// Joins the names of the units in all cells the rectangle touches, in cell order and without
// removing duplicates. The result is null when no cell has a unit, but an empty list when the
// units found carry no names.
std::unique_ptr<CZVDBMap> CZVDEIDRFrame::GetBlock(const CVString& name, const CZVDBID* id) {
  if (!id || !Open(name)) return nullptr;
  CZVDBIDArray cells;
  if (!CalcIDs(id->m_cAskedLevel, &id->m_rectBound, &cells)) return nullptr;
  std::unique_ptr<CZVDBMap> list;
  for (int i = 0; i < cells.GetSize(); ++i) {
    std::shared_ptr<CZVDBBase> obj = GetIndex(5, cells[i]);
    auto* unit = dynamic_cast<CZVDEIDRIdxIndoorUnit*>(obj.get());
    if (!unit) continue;
    if (!list) list = std::make_unique<CZVDBMap>();
    for (int k = 0; k < unit->m_arrNames.GetSize(); ++k) list->m_arrNames.Add(unit->m_arrNames[k]);
  }
  return list;
}

std::unique_ptr<CZVDBEntiy> CZVDEIDRFrame::GetUnitEntity(const CVString& name, const CZVDBID* id) {
  if (!id || !Open(name)) return nullptr;
  CZVDBIDArray cells;
  if (!CalcIDs(id->m_cAskedLevel, &id->m_rectBound, &cells) || cells.GetSize() == 0) return nullptr;
  CZVDBID cell = cells[0];
  // The computed cell stands for a place in the grid; the unit id must be added because depth 6
  // looks up its entry by that name.
  cell.m_strUnitID = id->m_strUnitID;
  std::shared_ptr<CZVDBBase> obj = GetIndex(6, cell);
  auto* floors = dynamic_cast<CZVDEIDRIdxFloorsUnit*>(obj.get());
  if (!floors) return nullptr;
  auto entity = std::make_unique<CZVDBEntiy>();
  if (!ReadUnitData(id, *floors, entity.get())) return nullptr;
  return entity;
}

// Fills out with the data of one floor. Failures before the final copy leave out untouched, since
// parsing goes into a local entity.
int CZVDEIDRFrame::ReadUnitData(const CZVDBID* id, const CZVDEIDRIdxFloorsUnit& floors, CZVDBEntiy* out) {
  if (!id || !out || !m_dat.IsOpened()) return 0;
  const int row = id->m_cLevelRow;
  if (row < 0 || row >= m_info.m_nLayerCount) return 0;
  const int32_t* at = floors.Find(id->m_strFloor);
  if (!at || *at == -1) return 0;
  // Offset 0 is a floor that is listed but has no block. It counts as success, with an emptied
  // entity and status 1, unlike -1, which fails.
  if (*at == 0) {
    out->Release();
    out->SetID(*id);
    out->m_nStatus = 1;
    return 1;
  }
  const int64_t offset = *at;
  if (!IDRObjectInFile(offset, kIDRBlockHeadSize, static_cast<uint64_t>(m_nDatLength))) return 0;
  const int64_t left = m_nDatLength - offset;
  // One read of head and data when the file has that much; a larger block
  // is read whole afterwards.
  const int64_t first = left >= kIDRUnitReadSize ? kIDRUnitReadSize : kIDRBlockHeadSize;
  if (!ReadAt(m_dat, offset, first)) return 0;
  tagIDRBlockHead head;
  if (!IDRReadBlockHead(m_pBuffer->GetData(), static_cast<uint64_t>(first), &head)) return 0;
  const uint64_t total = IDRBlockSize(head);
  // The sizes in the head come from the file, so the total is held against the bytes left before
  // it is used as a read length.
  if (total > static_cast<uint64_t>(left)) return 0;
  // The second read starts again at the block's offset and overwrites the buffer, so head and data
  // lie together for IDRReadDataBlock.
  if (total > static_cast<uint64_t>(first) && !ReadAt(m_dat, offset, static_cast<int64_t>(total))) return 0;
  const unsigned char* payload = nullptr;
  if (IDRReadDataBlock(m_pBuffer->GetData(), total, &head, &m_inflate, &payload) != total || !payload) return 0;
  CZVDBEntiy entity;
  entity.SetID(*id);
  if (entity.Read(payload, head.rawSize, static_cast<unsigned>(head.format)) != head.rawSize) return 0;
  *out = entity;
  out->SetID(*id);
  // Counts the bytes as stored in the file: storedSize 3000 with rawSize 9000 adds 3000, and a
  // storedSize of 0 adds rawSize. The new total is saved after each block.
  m_nFlaxSave += head.storedSize ? head.storedSize : head.rawSize;
  if (IVSysConfigInterface* sys = SysConfig()) {
    sys->SetUInt(CVString(kFlaxSave), m_nFlaxSave);
    sys->Release();
  }
  return 1;
}

std::unique_ptr<CZVDEBaseIDRDes> CZVDEIDRFrame::GetDescription(const CVString& name, const CZVDBID* id) {
  if (!id || !Open(name)) return nullptr;
  auto it = m_mapBuildings.find(FrameKey16(id->m_strUnitID));
  if (it == m_mapBuildings.end()) return nullptr;
  const DesRange r = it->second;
  // Offset and length each fit in 32 bits, so their 64-bit sum cannot overflow. A line whose start
  // equals its end has length 0 and yields no description.
  if (r.length <= 0 || r.offset < 0 || r.offset + r.length > m_nDesLength) return nullptr;
  if (!ReadAt(m_des, r.offset, r.length)) return nullptr;
  auto des = std::make_unique<CZVDEBaseIDRDes>();
  if (des->Read(m_pBuffer->GetData(), static_cast<int>(r.length)) != r.length) return nullptr;
  return des;
}

// ---- file store ----

void CZVDEIDRFileStore::Reset() {
  CVMutexGuard g(m_frameLock);
  m_strFolder.Empty();
  m_pDataCfg = nullptr;
  m_pBuffer = nullptr;
  m_frame.Reset();
}

// The folder and the configuration must be set before Scan, which returns 0 without them.
int CZVDEIDRFileStore::Init(const CVString& dataRoot, const CVString& oldTmpRoot, CZVDEDataCfg* cfg,
                            CVBuffer* buffer, int cacheCapacity) {
  if (dataRoot.IsEmpty() || oldTmpRoot.IsEmpty() || !cfg || !buffer) return 0;
  m_strFolder = dataRoot;
  // Appended as it stands, so dataRoot must end in a separator: "data/" becomes "data/idr/".
  m_strFolder += "idr/";
  m_strOldTmp = oldTmpRoot;
  m_pDataCfg = cfg;
  m_pBuffer = buffer;
  cfg->LockIDRCfg();
  if (CZVDCIDRCfg* idr = cfg->GetIDRCfg()) {
    idr->m_strIndoorFolder = m_strFolder;
    idr->m_strSecondFolder = oldTmpRoot;
  }
  cfg->UnlockIDRCfg();
  if (!CVFile::IsDirectoryExist(m_strFolder.GetString())) CVFile::CreateDirectory(m_strFolder.GetString());
  if (!Scan(1)) return 0;
  // Taken only after Scan, which locks m_frameLock itself.
  CVMutexGuard g(m_frameLock);
  if (!m_frame.Init(m_strFolder, cacheCapacity, &m_ownBuffer, cfg)) {
    m_strFolder.Empty();
    m_pDataCfg = nullptr;
    m_pBuffer = nullptr;
    m_frame.Reset();
    return 0;
  }
  return 1;
}

// Replaces the record list with the content of the file. The list is emptied first, so a file that
// cannot be read leaves no stale records, and the return of 0 tells Scan to rebuild them from the
// data files.
int CZVDEIDRFileStore::LoadRecords() {
  if (!m_pDataCfg) return 0;
  m_pDataCfg->LockIDRCfg();
  CZVDCIDRCfg* idr = m_pDataCfg->GetIDRCfg();
  if (idr) idr->m_arrOffline.SetSize(0);
  m_pDataCfg->UnlockIDRCfg();
  if (!idr) return 0;
  CfgJson doc;
  // A file of at most one byte is deleted by the reader.
  if (CfgReadJson(CfgPath(m_strFolder, kUserdatName, kUserdatExt), true, doc) != kCfgParsed) return 0;
  m_pDataCfg->LockIDRCfg();
  // The lock was released while the file was read, so the pointer is fetched again and tested in
  // the loop condition.
  idr = m_pDataCfg->GetIDRCfg();
  for (const cJSON* item = doc.get()->child; idr && item != nullptr; item = item->next) {
    CZVDCUserdatRecord record;
    // Entries that do not parse are dropped, and the load still counts as successful.
    if (record.ReadJson(item)) idr->m_arrOffline.Add(record);
  }
  m_pDataCfg->UnlockIDRCfg();
  return 1;
}

int CZVDEIDRFileStore::SaveRecords() {
  if (!m_pDataCfg) return 0;
  m_pDataCfg->LockIDRCfg();
  CZVDCIDRCfg* idr = m_pDataCfg->GetIDRCfg();
  int r = 0;
  if (idr) {
    // The configuration writes where the store lives.
    idr->m_strIndoorFolder = m_strFolder;
    r = idr->SaveUserdat();
  }
  m_pDataCfg->UnlockIDRCfg();
  return r;
}

// Works in one of two modes. When the records load, it looks for "_svc" downloads and installs
// them; when they do not, it reads the plain .dat files to rebuild the records. A set whose head
// cannot be read is skipped without failing the scan.
int CZVDEIDRFileStore::Scan(int firstPass) {
  CVMutexGuard scan(m_scanLock);
  if (m_strFolder.IsEmpty() || !m_pDataCfg) return 0;
  const int loaded = LoadRecords();
  const CVString suffix = loaded ? CVString("_svc") : CVString();
  CVString ext(".dat");
  ext += suffix;
  CVArray<CVString> files;
  CVFile::GetDirFiles(m_strFolder, ext, files);
  CVBuffer head;
  for (int f = 0; f < files.GetSize(); ++f) {
    // The suffix follows the extension, as in "131.dat_svc", so cutting at the last dot gives the
    // base name in both modes.
    const int dot = files[f].ReverseFind('.');
    if (dot <= 0) continue;
    const CVString name = files[f].Left(dot);
    CVFile file;
    if (!file.Open(Join(m_strFolder, name, ".dat", suffix), CVFile::kRead)) continue;
    if (!head.AllocBuffer(CZVDEIDRInfo::GetHeadSize())) continue;
    const unsigned got = file.Read(head.GetData(), CZVDEIDRInfo::GetHeadSize());
    // Closed here because the same file is moved by Replace further down.
    file.Close();
    CZVDEIDRInfo info;
    if (got != static_cast<unsigned>(CZVDEIDRInfo::GetHeadSize()) ||
        info.Read(head.GetData(), CZVDEIDRInfo::GetHeadSize()) != CZVDEIDRInfo::GetHeadSize())
      continue;  // left in place
    CZVDCUserdatRecord record;
    record.m_nFormat = kUserdatFormat;
    record.m_local.m_nCityId = info.m_nPackageID;
    record.m_local.m_nMapVersion = info.m_nDataVersion;
    // The pinyin names the set, so that the record reads back.
    record.m_local.m_strPinyin = CfgDecimal(info.m_nPackageID);
    record.m_rcBound.left = info.m_nCoverLeft;
    record.m_rcBound.bottom = info.m_nCoverBottom;
    record.m_rcBound.right = info.m_nCoverRight;
    record.m_rcBound.top = info.m_nCoverTop;
    record.m_server = record.m_local;
    m_pDataCfg->LockIDRCfg();
    if (CZVDCIDRCfg* idr = m_pDataCfg->GetIDRCfg()) {
      bool replaced = false;
      for (int i = 0; i < idr->m_arrOffline.GetSize(); ++i) {
        CZVDCUserdatRecord& r = idr->m_arrOffline[i];
        if (r.m_local.m_nCityId == record.m_local.m_nCityId &&
            r.m_local.m_nMapVersion <= record.m_local.m_nMapVersion) {
          r = record;
          replaced = true;
        }
      }
      if (!replaced) idr->m_arrOffline.Add(record);
    }
    m_pDataCfg->UnlockIDRCfg();
    // FindFiles hands out the decimal package id as the set's name, so the files must carry that
    // name for Open to find them.
    const CVString id = CfgDecimal(info.m_nPackageID);
    for (const char* e : {".dat", ".des", ".idx"}) {
      const CVString target = Join(m_strFolder, id, e, CVString());
      const CVString source = Join(m_strFolder, name, e, suffix);
      // A plain set already named by its id is in place and needs no move.
      if (target.Compare(source) == 0) continue;
      // One step: a missing or failing source leaves the installed file.
      CVFile::Replace(source.GetString(), target.GetString());
    }
  }
  // The set just installed may be the open one.
  {
    CVMutexGuard g(m_frameLock);
    // Drops the open files and cached index objects, so the next Open reads the set as it is on
    // disk now.
    if (files.GetSize() > 0) m_frame.Reset();
  }
  SaveRecords();
  // Without a record file the first pass handled only plain sets. After its records are saved, one
  // more pass can load them and install waiting "_svc" files; passing 0 prevents a further repeat.
  if (firstPass && !loaded) return Scan(0);
  return 1;
}

// Appends to names without clearing it, and returns 1 even when nothing matches.
int CZVDEIDRFileStore::FindFiles(const CVRect* rect, CVArray<CVString>& names) {
  if (!rect || !m_pDataCfg) return 0;
  m_pDataCfg->LockIDRCfg();
  if (CZVDCIDRCfg* idr = m_pDataCfg->GetIDRCfg()) {
    for (int i = 0; i < idr->m_arrOffline.GetSize(); ++i) {
      const CVRect& b = idr->m_arrOffline[i].m_rcBound;
      // The comparisons are strict, so rectangles that merely share an edge do not match: a set
      // ending at 100 is not found by a query starting at 100. Top is the larger vertical value
      // here.
      if (rect->left < b.right && b.left < rect->right && rect->bottom < b.top && b.bottom < rect->top)
        names.Add(CfgDecimal(idr->m_arrOffline[i].m_local.m_nCityId));
    }
  }
  m_pDataCfg->UnlockIDRCfg();
  return 1;
}

// FindFiles takes and releases the configuration lock before m_frameLock is taken, so the two are
// not held together.
void CZVDEIDRFileStore::Candidates(const CZVDBID* id, bool fallback, CVArray<CVString>& names) {
  FindFiles(&id->m_rectBound, names);
  if (names.GetSize() == 0 && fallback) {
    CVMutexGuard g(m_frameLock);
    if (!m_frame.GetCurrentName().IsEmpty()) names.Add(m_frame.GetCurrentName());
  }
}

int CZVDEIDRFileStore::HasData(int level, const CVRect* rect, const CZVDBID* id) {
  if (!rect || !id) return 0;
  CVArray<CVString> names;
  FindFiles(rect, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    // The lock is taken anew for each set, so other threads may use the frame in between and
    // switch its open set. This does no harm, because each frame query begins with Open.
    CVMutexGuard g(m_frameLock);
    if (const int r = m_frame.HasData(names[i], level, rect)) return r;
  }
  return 0;
}

std::unique_ptr<CZVDBMap> CZVDEIDRFileStore::GetBlock(const CZVDBID* id) {
  if (!id) return nullptr;
  CVArray<CVString> names;
  Candidates(id, true, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard g(m_frameLock);
    // The first set that gives a list ends the search, even if that list is empty.
    if (auto r = m_frame.GetBlock(names[i], id)) return r;
  }
  return nullptr;
}

std::unique_ptr<CZVDBEntiy> CZVDEIDRFileStore::GetUnitEntity(const CZVDBID* id) {
  if (!id) return nullptr;
  CVArray<CVString> names;
  // Without the fallback, a rectangle that matches no record gives null even while a set is open.
  Candidates(id, false, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard g(m_frameLock);
    if (auto r = m_frame.GetUnitEntity(names[i], id)) return r;
  }
  return nullptr;
}

std::unique_ptr<CZVDEBaseIDRDes> CZVDEIDRFileStore::GetDescription(const CZVDBID* id) {
  if (!id) return nullptr;
  CVArray<CVString> names;
  Candidates(id, true, names);
  for (int i = 0; i < names.GetSize(); ++i) {
    CVMutexGuard g(m_frameLock);
    if (auto r = m_frame.GetDescription(names[i], id)) return r;
  }
  return nullptr;
}

}  // namespace _zenmo_framework
