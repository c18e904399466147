/*
 * Keeps the list of cities with offline traffic data in memory and mirrors it to a JSON array on
 * disk. Load sets the folder that Save needs and fills the list; most changes then rewrite the
 * whole file. Lookups scan the array from the front, and a tile lookup moves the city it finds to
 * the front. That reordering, like adding and removing, shifts the entries, so record pointers
 * handed out earlier must not be kept across such calls. No lock is taken here.
 */
#include "mapkit/engine/services/datacfg/ZVDCTraffic.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;

namespace {

// Tile sizes of levels 10 to 17; higher levels use the last row.
constexpr int kTrafficTileSize[] = {16384, 16384, 16384, 16384, 16384, 16384, 8192, 8192};

// Two's complement wrap, as 32-bit tile arithmetic does, without overflow.
int TrafficWrap(int64_t v) { return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Starts with a comma, so it cannot write the first member of an object. The longest key in use,
// bottom, needs at most 21 characters plus the terminator.
void TrafficAppendInt(std::string& out, const char* key, int value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, ",\"%s\":%d", key, value);
  out += buf;
}

void TrafficAppendText(std::string& out, const char* key, const CVString& value) {
  out += ",\"";
  out += key;
  out += "\":\"";
  const std::string raw = CfgToCp0(value);
  CfgAppendJsonText(out, raw, raw.size());
  out += '"';
}

}  // namespace

// Resets the record first, so no old value survives in a reused one. All ten fields are required.
int CZVDCTrafficRecord::ReadJson(const cJSON* obj) {
  *this = CZVDCTrafficRecord();
  return CfgInt(obj, "id", m_nId) && CfgText(obj, "name", m_strName) && CfgInt(obj, "left", m_nLeft) &&
                 CfgInt(obj, "top", m_nTop) && CfgInt(obj, "right", m_nRight) && CfgInt(obj, "bottom", m_nBottom) &&
                 CfgInt(obj, "flag", m_nFlag) && CfgInt(obj, "fv", m_nFv) && CfgInt(obj, "gv", m_nGv) &&
                 CfgText(obj, "md5", m_strMd5)
             ? 1
             : 0;
}

// The keys have to match those in ReadJson: a field left out here would make the next Load drop
// the record.
void CZVDCTrafficRecord::WriteJson(std::string& out) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "{\"id\":%d", m_nId);
  out += buf;
  TrafficAppendText(out, "name", m_strName);
  TrafficAppendInt(out, "left", m_nLeft);
  TrafficAppendInt(out, "top", m_nTop);
  TrafficAppendInt(out, "right", m_nRight);
  TrafficAppendInt(out, "bottom", m_nBottom);
  TrafficAppendInt(out, "flag", m_nFlag);
  TrafficAppendInt(out, "fv", m_nFv);
  TrafficAppendInt(out, "gv", m_nGv);
  TrafficAppendText(out, "md5", m_strMd5);
  out += '}';
}

// Top is the larger y value. Comparisons are strict, so areas that merely share an edge do not
// overlap.
bool CZVDCTrafficRecord::Overlaps(const CVRect& r) const {
  return m_nRight > r.left && m_nLeft < r.right && m_nTop > r.bottom && m_nBottom < r.top;
}

CZVDCTraffic::~CZVDCTraffic() { m_arrRecords.SetSize(0); }

int CZVDCTraffic::Load(const CVString& vmpRoot) {
  m_arrRecords.SetSize(0);
  m_strFolder = vmpRoot;
  m_strFolder += "traffic/";
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "offlinetraffic", ".cfg"), false, doc);
  if (r == kCfgMissing) return 1;
  // cJSON keeps flags above the low byte of type, so they are masked off before the comparison.
  if (r != kCfgParsed || doc.get() == nullptr || (doc.get()->type & 0xFF) != _zenmo_vi::cJSON_Array) return 0;
  VArrayReserve(m_arrRecords, _zenmo_vi::cJSON_GetArraySize(doc.get()));
  for (const cJSON* c = doc.get()->child; c != nullptr; c = c->next) {
    CZVDCTrafficRecord record;
    if (record.ReadJson(c)) m_arrRecords.Add(record);
  }
  return 1;
}

int CZVDCTraffic::Save() {
  // The folder is empty until Load has run, and there is no place to write to before that.
  if (m_strFolder.IsEmpty()) return 0;
  if (!_zenmo_vi::CVFile::IsDirectoryExist(m_strFolder.GetString()))
    _zenmo_vi::CVFile::CreateDirectory(m_strFolder.GetString());
  std::string text;
  try {
    text += "[\r\n";
    for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
      if (i > 0) text += ",\r\n";
      m_arrRecords[i].WriteJson(text);
    }
    text += "\r\n]";
    text += '\0';
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return CfgWriteReplace(CfgPath(m_strFolder, "offlinetraffic", ".cfg"), text);
}

// Success shows only as a count that has grown; the old count means the id was already present or
// the save failed. New records go to the front.
int CZVDCTraffic::Add(const CZVDCTrafficRecord& record) {
  const int count = m_arrRecords.GetSize();
  if (FindById(record.m_nId) != nullptr) return count;
  m_arrRecords.InsertAt(0, record);
  return Save() ? count + 1 : count;
}

// Passing 0 for save lets a caller make several changes and write the file once afterwards.
int CZVDCTraffic::SetFlag(int value, int id, int save) {
  CZVDCTrafficRecord* r = FindById(id);
  if (r == nullptr) return 0;
  r->m_nFlag = value;
  return save ? Save() : 1;
}

int CZVDCTraffic::SetMd5(const CVString& md5, int id, int save) {
  CZVDCTrafficRecord* r = FindById(id);
  if (r == nullptr) return 0;
  r->m_strMd5 = md5;
  return save ? Save() : 1;
}

int CZVDCTraffic::UpdateRecord(const CZVDCTrafficRecord& record) {
  CZVDCTrafficRecord* r = FindById(record.m_nId);
  if (r == nullptr) return 0;
  *r = record;
  return Save();
}

CZVDCTrafficRecord* CZVDCTraffic::FindById(int id) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_nId == id) return &m_arrRecords[i];
  }
  return nullptr;
}

// An unknown id gives 0, the same as a record whose flag is 0.
int CZVDCTraffic::GetFlag(int id) {
  const CZVDCTrafficRecord* r = FindById(id);
  return r != nullptr ? r->m_nFlag : 0;
}

CVString CZVDCTraffic::GetMd5(int id) {
  const CZVDCTrafficRecord* r = FindById(id);
  return r != nullptr ? r->m_strMd5 : CVString();
}

// Writes the file even if the id is not found, so the result reports the save and not the removal.
int CZVDCTraffic::Remove(int id) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_nId == id) {
      m_arrRecords.RemoveAt(i);
      break;
    }
  }
  return Save();
}

int CZVDCTraffic::RemoveAll() {
  m_arrRecords.SetSize(0);
  return Save();
}

// Empties memory only; unlike RemoveAll, it leaves the file as it is.
void CZVDCTraffic::Clear() { m_arrRecords.SetSize(0); }

// Levels 6 to 9 give 0 without a search, and outside 6 to 20 the answer is -1. From level 10 the
// tile becomes a rectangle: at level 12, x 3 and y 2 give left 49152, right 65536, bottom 32768
// and top 49152. Where cities overlap, the first in the list wins, which favours the one found
// last.
int CZVDCTraffic::FindCityByTile(int level, int x, int y) {
  if (level < 6 || level > 20) return -1;
  if (level <= 9) return 0;
  const int size = kTrafficTileSize[(level > 17 ? 17 : level) - 10];
  const int left = TrafficWrap(static_cast<int64_t>(x) * size);
  const int bottom = TrafficWrap(static_cast<int64_t>(y) * size);
  const CVRect tile(left, TrafficWrap(static_cast<int64_t>(bottom) + size),
                    TrafficWrap(static_cast<int64_t>(left) + size), bottom);
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_nId == 0 || !m_arrRecords[i].Overlaps(tile)) continue;
    const int id = m_arrRecords[i].m_nId;
    if (i > 0) {
      // Copied by value, because RemoveAt shifts the entries and a reference would no longer point
      // to this record.
      const CZVDCTrafficRecord found = m_arrRecords[i];
      m_arrRecords.RemoveAt(i);
      m_arrRecords.InsertAt(0, found);
    }
    return id;
  }
  return -1;
}

CZVDCTrafficRecord* CZVDCTraffic::FindByName(const CVString& name) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_strName == name) return &m_arrRecords[i];
  }
  return nullptr;
}

// Appends copies of the records whose name contains the text; the count returned includes whatever
// out held before.
int CZVDCTraffic::SearchByName(const CVString& text, CVArray<CZVDCTrafficRecord>& out) const {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].m_strName.Find(text.GetString()) >= 0) VArrayAddGrowing(out, m_arrRecords[i], m_arrRecords.GetSize() - i - 1);
  }
  return out.GetSize();
}

// Hands out pointers into the list, unlike SearchByName, so a change to the list makes them stale.
int CZVDCTraffic::QueryInRect(const CVRect& rect, CVArray<CZVDCTrafficRecord*>& out) {
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    if (m_arrRecords[i].Overlaps(rect)) VArrayAddGrowing(out, &m_arrRecords[i], m_arrRecords.GetSize() - i - 1);
  }
  return out.GetSize();
}

}  // namespace _zenmo_framework
