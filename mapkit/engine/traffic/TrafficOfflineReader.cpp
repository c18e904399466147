/*
 * Finds and reads single tile records in per-city offline traffic files. The set maps a tile key
 * to a city through the configuration, opens that city's reader on first use and keeps it open.
 * Open loads the header, level descriptors and offset table into memory, so a lookup is pure
 * arithmetic and only the record itself is read from disk. Record offsets count from the end of
 * the fixed header, not from the start of the file.
 */
#include "mapkit/engine/traffic/TrafficOfflineReader.h"

#include <cstring>
#include <new>

#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::VStr16;

// Reads up to byte 89 without a length check, so the caller must supply at least 90 bytes; Open
// passes the full header.
void tagTrafficFileHeader::Read(const unsigned char* h) {
  format = ZVDBReadI16(h + 64);
  dataVersion = ZVDBReadI16(h + 66);
  levelCount = ZVDBReadI16(h + 68);
  firstLevel = ZVDBReadI16(h + 70);
  offsetCount = ZVDBReadI16(h + 72);
  left = ZVDBReadI32(h + 74);
  bottom = ZVDBReadI32(h + 78);
  right = ZVDBReadI32(h + 82);
  top = ZVDBReadI32(h + 86);
}

// The outputs are zeroed first, so a key with too few separators leaves 0, 0, 0. The key
// "17_1024_512" gives level 17, x 1024 and y 512.
int ParseTrafficTileKey(const CVString& key, int* level, int* x, int* y) {
  *level = *x = *y = 0;
  const int first = key.Find(static_cast<unsigned short>('_'));
  if (first < 0) return 0;
  const int second = key.Find(static_cast<unsigned short>('_'), first + 1);
  if (second < 0) return 0;
  *level = _zenmo_vi::VWcsToInt(key.Left(first).GetString());
  *x = _zenmo_vi::VWcsToInt(key.Mid(first + 1, second - first - 1).GetString());
  *y = _zenmo_vi::VWcsToInt(key.Mid(second + 1).GetString());
  return 1;
}

// ---- reader ----

int CTrafficOfflineDataFileReader::Open(const CVString& folder, int city) {
  // Lets one reader be opened again for another city. The failure paths below also end in Close,
  // so a failed Open leaves no half-filled tables.
  Close();
  m_strFolder = folder;
  CVString name;
  name.Format(VStr16(u"%d"), city);
  // The parts are joined without a separator, so the folder must already end in one. City 42 gives
  // "<folder>42.dat_svc".
  if (!m_file.Open(folder + name + ".dat_svc", CVFile::kRead)) return 0;
  m_nFileLength = m_file.GetLength();
  if (m_file.Read(m_head, kTrafficFileHeader) != static_cast<unsigned>(kTrafficFileHeader)) {
    Close();
    return 0;
  }
  m_header.Read(m_head);
  // The reader holds eight descriptors; counts from the file are checked
  // against that and against the file's length before anything is read.
  const int levels = m_header.levelCount;
  const int offsets = m_header.offsetCount;
  if (m_header.format != kTrafficFileFormat || levels < 1 || levels > kTrafficFileMaxLevels || offsets < 0) {
    Close();
    return 0;
  }
  // With 3 levels and 1000 offsets the tables end at 152 + 36 + 4000 = 4188. A shorter file is
  // refused.
  const int64_t tablesEnd = kTrafficFileHeader + 12ll * levels + 4ll * offsets;
  if (tablesEnd > m_nFileLength) {
    Close();
    return 0;
  }
  // Large enough only because levels was limited to kTrafficFileMaxLevels above. The reads follow
  // one another without a seek, so descriptors must be read before offsets.
  unsigned char desc[12 * kTrafficFileMaxLevels];
  if (m_file.Read(desc, static_cast<unsigned>(12 * levels)) != static_cast<unsigned>(12 * levels)) {
    Close();
    return 0;
  }
  for (int i = 0; i < levels; ++i) {
    const unsigned char* d = desc + 12 * i;
    m_levels[i].firstX = ZVDBReadU16(d);
    m_levels[i].firstY = ZVDBReadU16(d + 2);
    m_levels[i].extentX = ZVDBReadU16(d + 4);
    m_levels[i].extentY = ZVDBReadU16(d + 6);
    m_levels[i].tablePos = ZVDBReadI32(d + 8);
  }
  std::vector<unsigned char> table;
  try {
    table.resize(static_cast<size_t>(offsets) * 4);
    m_offsets.resize(static_cast<size_t>(offsets));
  } catch (const std::bad_alloc&) {
    Close();
    return 0;
  }
  // An empty table is accepted without a read; every lookup in such a file then finds nothing.
  if (offsets > 0 && m_file.Read(table.data(), static_cast<unsigned>(table.size())) != table.size()) {
    Close();
    return 0;
  }
  for (int i = 0; i < offsets; ++i) m_offsets[static_cast<size_t>(i)] = ZVDBReadI32(table.data() + 4 * i);
  return 1;
}

void CTrafficOfflineDataFileReader::Close() {
  m_file.Close();
  m_nFileLength = 0;
  std::memset(m_head, 0, sizeof m_head);
  // The default header has no levels, so FindTile rejects any level once the reader is closed.
  m_header = tagTrafficFileHeader();
  for (auto& l : m_levels) l = tagTrafficLevelDesc();
  m_offsets.clear();
}

// Tiles are stored column by column, y running fastest within each x. With first tile 100, 50, an
// extentY of 4 and the key's tile at 102, 51, the place in the level is 2 * 4 + 1 = 9. A level
// whose tablePos lies 48 bytes after the first level's adds 48 / 4 = 12, giving index 21.
int64_t CTrafficOfflineDataFileReader::FindTile(const CVString& key, int64_t* size) {
  *size = 0;
  int level = 0, x = 0, y = 0;
  ParseTrafficTileKey(key, &level, &x, &y);
  const int first = m_header.firstLevel;
  if (level < first || level >= first + m_header.levelCount) return -1;
  const tagTrafficLevelDesc& d = m_levels[level - first];
  const int64_t dx = static_cast<int64_t>(x) - d.firstX;
  const int64_t dy = static_cast<int64_t>(y) - d.firstY;
  if (dx < 0 || dx >= d.extentX || dy < 0 || dy >= d.extentY) return -1;
  const int64_t index =
      (static_cast<int64_t>(d.tablePos) - m_levels[0].tablePos) / 4 + dx * d.extentY + dy;
  const int64_t count = static_cast<int64_t>(m_offsets.size());
  // The index comes from values in the file, so it is checked against the loaded table before use.
  if (index < 0 || index >= count) return -1;
  const int64_t v = m_offsets[static_cast<size_t>(index)];
  if (v < 0) return v;
  // No offset follows the last entry, so its record runs to the end of the file.
  if (index == count - 1) {
    *size = m_nFileLength - kTrafficFileHeader - v;
  } else {
    // A record ends where the next one starts, and entries below 1 mark no start. For offsets
    // 5000, 0, -1, 5600 the first record has 600 bytes. This relies on ascending offsets; a
    // smaller successor gives a negative size, which GetTile refuses.
    for (int64_t i = index + 1; i < count; ++i) {
      if (m_offsets[static_cast<size_t>(i)] >= 1) {
        *size = m_offsets[static_cast<size_t>(i)] - v;
        break;
      }
    }
  }
  return v;
}

int CTrafficOfflineDataFileReader::GetTile(const CVString& key, std::vector<unsigned char>& out) {
  out.clear();
  if (!m_file.IsOpened()) return 0;
  int64_t size = 0;
  const int64_t v = FindTile(key, &size);
  // The record must lie inside the file before anything is allocated.
  if (v <= 0 || size <= 0 || kTrafficFileHeader + v + size > m_nFileLength) return 0;
  try {
    out.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (m_file.Seek(static_cast<int>(kTrafficFileHeader + v), 0) != kTrafficFileHeader + v ||
      m_file.Read(out.data(), static_cast<unsigned>(size)) != static_cast<unsigned>(size)) {
    // A short read must not leave a partly filled record in the caller's hands.
    out.clear();
    return 0;
  }
  return 1;
}

// ---- set ----

int TrafficOfflineReaderSet::Init(const CVString& folder, CZVDEDataCfg* cfg) {
  // The configuration is kept as a plain pointer and not owned, so it must outlive the set or at
  // least its lookups.
  if (folder.IsEmpty() || cfg == nullptr) return 0;
  m_strFolder = folder;
  m_pCfg = cfg;
  return 1;
}

int TrafficOfflineReaderSet::FindCity(const CVString& key) {
  if (key.IsEmpty() || m_pCfg == nullptr) return -1;
  int level = 0, x = 0, y = 0;
  ParseTrafficTileKey(key, &level, &x, &y);
  return m_pCfg->m_traffic.FindCityByTile(level, x, y);
}

int TrafficOfflineReaderSet::GetTile(const CVString& key, std::vector<unsigned char>& out) {
  out.clear();
  const int city = FindCity(key);
  if (city < 0) return 0;
  // A reader stays open with its tables in memory, so a changed city file is picked up only after
  // CloseCity or CloseAll.
  auto it = m_readers.find(city);
  if (it == m_readers.end()) {
    auto reader = std::make_unique<CTrafficOfflineDataFileReader>();
    // A failed open keeps no reader: the next call tries again.
    if (!reader->Open(m_strFolder, city)) return 0;
    it = m_readers.emplace(city, std::move(reader)).first;
  }
  return it->second->GetTile(key, out);
}

// Erasing the reader closes its file through the destructor; a city that is not open is ignored.
void TrafficOfflineReaderSet::CloseCity(int city) { m_readers.erase(city); }

void TrafficOfflineReaderSet::CloseAll() { m_readers.clear(); }

}  // namespace _zenmo_framework
