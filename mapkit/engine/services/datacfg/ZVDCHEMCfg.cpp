/*
 * Two small holders of per-city data kept as JSON files. CZVDCHEMCfg reads a list of cities with
 * names and bounds, from its folder or from bytes handed in, and tells whether a place belongs to
 * one of them; m_mutex guards the records and a separate lock guards the raw server block and its
 * shared copy. CZVDCWifilog keeps a list of distinct ids and writes the whole file again on each
 * change. For both, Load with a folder comes first, since saving needs the folder it stores.
 */
#include "mapkit/engine/services/datacfg/ZVDCHEMCfg.h"

#include <cstdio>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVFile;

void CZVDCHEMCfgRecord::Reset() { *this = CZVDCHEMCfgRecord(); }

// Every key is required. Reading stops at the first failure and leaves the record partly filled,
// so it is used just after a 1.
int CZVDCHEMCfgRecord::ReadJson(const cJSON* obj) {
  Reset();
  return CfgInt(obj, "i", m_nCityId) && CfgText(obj, "n", m_strName) && CfgInt(obj, "bl", m_rcBound.left) &&
                 CfgInt(obj, "bt", m_rcBound.top) && CfgInt(obj, "br", m_rcBound.right) &&
                 CfgInt(obj, "bb", m_rcBound.bottom)
             ? 1
             : 0;
}

int CZVDCHEMCfgRecord::NameEquals(const CVString& text) const {
  // An empty text matches nothing, not even a record whose own name is empty.
  if (text.IsEmpty()) return 0;
  return m_strName == text ? 1 : 0;
}

// Top is the larger y value, and the comparisons are strict, so rectangles sharing just an edge do
// not intersect.
int CZVDCHEMCfgRecord::Intersects(const CVRect* r) const {
  if (r == nullptr) return 0;
  return r->left < m_rcBound.right && m_rcBound.left < r->right && r->bottom < m_rcBound.top &&
                 m_rcBound.bottom < r->top
             ? 1
             : 0;
}

CZVDCHEMCfg::CZVDCHEMCfg() { m_mutex.Create(); }

CZVDCHEMCfg::~CZVDCHEMCfg() { ReleaseData(); }

// With data given, the folder argument is ignored and the folder of an earlier load stays in use.
// Without data the file is read, and a missing one returns 1 with the present records kept.
int CZVDCHEMCfg::Load(const CVString& folder, const char* data, int length) {
  const bool given = data != nullptr && length > 0;
  std::string bytes;
  if (!given) {
    m_strFolder = folder;
    const int r = CfgReadBytes(CfgPath(m_strFolder, "DVHotMap", ".cfg"), bytes);
    if (r == kCfgMissing) return 1;
    if (r != kCfgParsed) return 0;
    bytes.pop_back();  // the zero behind
  }
  CfgJson doc;
  if (CfgParseBytes(given ? data : bytes.data(), given ? length : static_cast<int>(bytes.size()), true, doc) !=
      kCfgParsed) {
    return 0;
  }
  int version = 0;
  if (!CfgIsObject(doc.get()) || !CfgInt(doc.get(), "ver", version)) return 0;
  m_nVersion = version;
  const cJSON* cities = CfgArray(doc.get(), "cities");
  if (cities == nullptr) return 0;
  {
    // Reading and parsing are done by now, so HasCity in another thread waits just while the
    // records are replaced.
    CZVDBMutexGuard guard(m_mutex);
    m_arrRecords.SetSize(0);
    VArrayReserve(m_arrRecords, _zenmo_vi::cJSON_GetArraySize(cities));
    for (const cJSON* c = cities->child; c != nullptr; c = c->next) {
      CZVDCHEMCfgRecord record;
      if (record.ReadJson(c)) m_arrRecords.Add(record);
    }
  }
  if (!given) return 1;
  // Never loaded from a folder: there is nowhere to keep them (an empty
  // folder would put the file in the process's working folder).
  if (m_strFolder.IsEmpty()) return 1;
  std::string stored;
  try {
    // The bytes are stored as received, still UTF-8, so that a later load from the folder converts
    // them the same way.
    stored.assign(data, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // The new records are already in use here; a 0 says that the file was not replaced.
  return CfgWriteReplace(CfgPath(m_strFolder, "DVHotMap", ".cfg"), stored);
}

// On 1 the block belongs to this object, which frees it when another replaces it or in
// ReleaseData.
int CZVDCHEMCfg::SetServerData(void* data, int length) {
  return CfgTakeImageBlock(m_imageLock, m_image, m_pData, m_nDataLen, m_bHasData, data, length);
}

void CZVDCHEMCfg::ReleaseData() { CfgReleaseImageBlock(m_imageLock, m_image, m_pData, m_nDataLen, m_bHasData); }

// The returned copy stays valid after ReleaseData or a new block, as long as the caller keeps the
// pointer.
std::shared_ptr<const std::vector<unsigned char>> CZVDCHEMCfg::GetImage() const {
  std::lock_guard<std::mutex> g(m_imageLock);
  return m_image;
}

int CZVDCHEMCfg::HasCity(const CVBundle* bundle) {
  if (bundle == nullptr) return 0;
  const int code = bundle->GetInt("code");
  const CVString* name = bundle->GetString("name");
  const CVRect rect(bundle->GetInt("left"), bundle->GetInt("top"), bundle->GetInt("right"), bundle->GetInt("bottom"));
  CZVDBMutexGuard guard(m_mutex);
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    const CZVDCHEMCfgRecord& r = m_arrRecords[i];
    // One of the three tests is enough: same id, same name, or overlapping bounds. A bundle
    // without a name skips the name test.
    if (r.m_nCityId == code || (name != nullptr && r.NameEquals(*name)) || r.Intersects(&rect)) return 1;
  }
  return 0;
}

int CZVDCWifilogRecord::ReadJson(const cJSON* obj) {
  if (!CfgIsObject(obj)) return 0;
  const cJSON* item = _zenmo_vi::cJSON_GetObjectItem(obj, "i");
  if (item == nullptr) return 0;
  m_nCityId = item->valueint;
  return 1;
}

// Id 131 gives {"i":131}. The longest number has 11 characters, so 18 bytes with the zero would
// do.
CVString CZVDCWifilogRecord::ToJson() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "{\"i\":%d}", m_nCityId);
  return CVString(buf);
}

CZVDCWifilog::~CZVDCWifilog() { Clear(); }

void CZVDCWifilog::Clear() { m_arrIds.SetSize(0); }

int CZVDCWifilog::Load(const CVString& vmpFolder) {
  Clear();
  // The file lives one level above vmpFolder, reached by cutting the last two characters: "/d/h/"
  // becomes "/d/". A shorter text gives an empty folder, and Save then refuses to write.
  m_strFolder = vmpFolder.Left(vmpFolder.GetLength() >= 2 ? vmpFolder.GetLength() - 2 : 0);
  const CVString path = CfgPath(m_strFolder, "DVWifilog", ".cfg");
  // A file still inside vmpFolder is moved up, but just when none exists at the new place, so the
  // current list is not overwritten.
  if (!CfgExists(path)) {
    const CVString old = CfgPath(vmpFolder, "DVWifilog", ".cfg");
    if (CfgExists(old)) CVFile::Rename(old.GetString(), path.GetString());
  }
  CfgJson doc;
  const int r = CfgReadJson(path, false, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed) return 0;
  VArrayReserve(m_arrIds, _zenmo_vi::cJSON_GetArraySize(doc.get()));
  for (const cJSON* c = doc.get()->child; c != nullptr; c = c->next) {
    CZVDCWifilogRecord record;
    if (record.ReadJson(c)) m_arrIds.Add(record);
  }
  return 1;
}

// Returns 0 for an id already listed, 1 for the first id in an empty list and 2 for a further one.
int CZVDCWifilog::Add(int id) {
  for (int i = 0; i < m_arrIds.GetSize(); ++i) {
    if (m_arrIds[i].m_nCityId == id) return 0;
  }
  const bool had = m_arrIds.GetSize() > 0;
  CZVDCWifilogRecord record;
  record.m_nCityId = id;
  m_arrIds.Add(record);
  Save();
  return had ? 2 : 1;
}

int CZVDCWifilog::Save() {
  if (m_strFolder.IsEmpty()) return 0;
  std::string text;
  try {
    text += "[\r\n";
    for (int i = 0; i < m_arrIds.GetSize(); ++i) {
      // The separator goes before each entry but the first, so none trails. Ids 5 and 7 give [,
      // {"i":5}, comma, {"i":7} and ], with CR LF between the lines.
      if (i > 0) text += ",\r\n";
      text += CfgToCp0(m_arrIds[i].ToJson());
    }
    if (m_arrIds.GetSize() > 0) text += "\r\n";
    text += ']';
    // The closing zero is written to the file too; on loading, the parser stops at it.
    text += '\0';
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return CfgWriteReplace(CfgPath(m_strFolder, "DVWifilog", ".cfg"), text);
}

// Leaves a file with an empty array rather than no file, which Load reads back as an empty list.
int CZVDCWifilog::Reset() {
  Clear();
  return Save();
}

}  // namespace _zenmo_framework
