/*
 * Keeps two lists read from JSON files in one folder, a tree of city records and a map of offline
 * search sizes by city id, and answers lookups by id, name, search text or map rectangle. Load
 * sets the folder, so it has to come before LoadSDirectory and the updates. An update checks a
 * downloaded file, moves it over the current one and reads the list again. One mutex guards both
 * lists and the search cache, and some methods take it while already holding it, so it must be
 * re-entrant. FindCity and QueryCities give out pointers into the tree, which end when it is
 * cleared or reloaded.
 */
#include "mapkit/engine/services/datacfg/ZVDCDirectory.h"

#include <cstdint>
#include <map>
#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;

namespace {

// The id itself is the map key, widened to pointer size; the result is never dereferenced.
void* Key(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// The array holds plain pointers and the record owns what they point to. Setting the size to 0
// keeps the deleted pointers from being used or freed again.
void FreeChildren(CVArray<CZVDCDirectoryRecord*>& children) {
  for (int i = 0; i < children.GetSize(); ++i) delete children[i];
  children.SetSize(0);
}

// Whether text occurs in s, or (prefix) s starts with it; case-sensitive.
bool Contains(const CVString& s, const CVString& text) { return s.Find(text.GetString()) >= 0; }
// The length test comes first, so a text longer than s never matches. An empty text matches any s.
bool StartsWith(const CVString& s, const CVString& text) {
  return s.GetLength() >= text.GetLength() && s.Left(text.GetLength()).Compare(text) == 0;
}

// A match ends the descent: the record is copied with its whole subtree, and its children are not
// listed again on their own. Without a match the children are tried in order.
void Search(const CZVDCDirectoryRecord& r, const CVString& text, CVArray<CZVDCDirectoryRecord>& out) {
  if (Contains(r.m_strName, text) || Contains(r.m_strHead, text) || StartsWith(r.m_strPinyin, text)) {
    VArrayAddGrowing(out, r, INT64_MAX);
    return;
  }
  for (int i = 0; i < r.m_arrChildren.GetSize(); ++i) Search(*r.m_arrChildren[i], text, out);
}

// Top is the larger y value here, so top is compared with bottom the other way round than on a
// screen. Edges that merely touch do not count: a record with right 10 and a query with left 10
// fail on 10 > 10.
bool Overlaps(const CZVDCDirectoryRecord& r, const CVRect& q) {
  return r.m_nRight > q.left && r.m_nLeft < q.right && r.m_nTop > q.bottom && r.m_nBottom < q.top;
}

// The rectangle is tested on records of the wanted class alone; parents of another class are
// passed through whatever their bounds. Nothing below a record of the wanted class is visited. out
// receives pointers into the tree, not copies.
void Query(CZVDCDirectoryRecord& r, int wanted, const CVRect& q, CVArray<CZVDCDirectoryRecord*>& out) {
  if (r.m_nClass == wanted) {
    if (Overlaps(r, q)) VArrayAddGrowing(out, &r, INT64_MAX);
    return;
  }
  for (int i = 0; i < r.m_arrChildren.GetSize(); ++i) Query(*r.m_arrChildren[i], wanted, q, out);
}

// With a name the id is ignored, and without one the id decides. The record itself is tested
// before its children, so of several matches the first in depth-first order wins.
CZVDCDirectoryRecord* FindIn(CZVDCDirectoryRecord& r, int id, const CVString* name) {
  if (name != nullptr ? r.m_strName.Compare(*name) == 0 : r.m_nId == id) return &r;
  for (int i = 0; i < r.m_arrChildren.GetSize(); ++i) {
    if (CZVDCDirectoryRecord* f = FindIn(*r.m_arrChildren[i], id, name)) return f;
  }
  return nullptr;
}

}  // namespace

CZVDCDirectoryRecord::CZVDCDirectoryRecord(const CZVDCDirectoryRecord& other) { *this = other; }

// Makes a deep copy, with the copy constructor calling back here for each child, so two records
// never share children. The old children are freed before o is read, so o must not be a descendant
// of this record; the self test covers the record itself.
CZVDCDirectoryRecord& CZVDCDirectoryRecord::operator=(const CZVDCDirectoryRecord& o) {
  if (this == &o) return *this;
  FreeChildren(m_arrChildren);
  m_nId = o.m_nId;
  m_strName = o.m_strName;
  m_strPinyin = o.m_strPinyin;
  m_strHead = o.m_strHead;
  m_nLevel = o.m_nLevel;
  m_nX = o.m_nX;
  m_nY = o.m_nY;
  m_nVersion = o.m_nVersion;
  m_nMapSize = o.m_nMapSize;
  m_nLeft = o.m_nLeft;
  m_nTop = o.m_nTop;
  m_nRight = o.m_nRight;
  m_nBottom = o.m_nBottom;
  m_nTraffic = o.m_nTraffic;
  m_nSatellite = o.m_nSatellite;
  m_nClass = o.m_nClass;
  m_nDataType = o.m_nDataType;
  m_nSecondVersion = o.m_nSecondVersion;
  m_nSecondSize = o.m_nSecondSize;
  m_nBackupVersion = o.m_nBackupVersion;
  m_nLabelVersion = o.m_nLabelVersion;
  VArrayReserve(m_arrChildren, o.m_arrChildren.GetSize());
  for (int i = 0; i < o.m_arrChildren.GetSize(); ++i) {
    auto* child = new (std::nothrow) CZVDCDirectoryRecord(*o.m_arrChildren[i]);
    // A child that cannot be allocated is left out, and the copy goes on with the next.
    if (child != nullptr) m_arrChildren.Add(child);
  }
  return *this;
}

CZVDCDirectoryRecord::~CZVDCDirectoryRecord() { FreeChildren(m_arrChildren); }

// Restores the declared defaults, including -1 for m_nMapSize and m_nClass, and frees the children
// through the assignment.
void CZVDCDirectoryRecord::Reset() { *this = CZVDCDirectoryRecord(); }

// Reading stops at the first required key that is missing or of another type, which leaves the
// record partly filled, so its contents count only after a 1.
int CZVDCDirectoryRecord::Parse(const cJSON* obj) {
  Reset();
  if (!CfgIsObject(obj)) return 0;
  if (!CfgInt(obj, "i", m_nId) || !CfgText(obj, "n", m_strName) || !CfgText(obj, "p", m_strPinyin) ||
      !CfgText(obj, "h", m_strHead) || !CfgInt(obj, "l", m_nLevel) || !CfgInt(obj, "x", m_nX) ||
      !CfgInt(obj, "y", m_nY) || !CfgInt(obj, "v", m_nVersion)) {
    return 0;
  }
  // The results are ignored because both keys are optional; the fields then stay 0 from Reset.
  CfgInt(obj, "vbak", m_nBackupVersion);
  CfgInt(obj, "vlab", m_nLabelVersion);
  if (!CfgInt(obj, "s", m_nMapSize) || !CfgInt(obj, "bl", m_nLeft) || !CfgInt(obj, "bt", m_nTop) ||
      !CfgInt(obj, "br", m_nRight) || !CfgInt(obj, "bb", m_nBottom) || !CfgInt(obj, "its", m_nTraffic) ||
      !CfgInt(obj, "dom", m_nSatellite) || !CfgInt(obj, "cl", m_nClass)) {
    return 0;
  }
  // A positive "gs" marks the record as having second data. With "gs" 500 the type becomes 1 and
  // "gv" is read; with 0 or no "gs" the type and second version stay 0.
  if (CfgInt(obj, "gs", m_nSecondSize) && m_nSecondSize > 0) {
    m_nDataType = 1;
    CfgInt(obj, "gv", m_nSecondVersion);
  }
  if (const cJSON* children = CfgArray(obj, "c")) {
    VArrayReserve(m_arrChildren, _zenmo_vi::cJSON_GetArraySize(children));
    for (const cJSON* c = children->child; c != nullptr; c = c->next) {
      auto* child = new (std::nothrow) CZVDCDirectoryRecord();
      if (child == nullptr) break;
      // Recursion builds the subtree. A child that fails goes with everything below it, while its
      // siblings and this record are kept.
      if (child->Parse(c)) {
        m_arrChildren.Add(child);
      } else {
        delete child;
      }
    }
  }
  return 1;
}

// The 1 says that out was given, not how many records were added. A record without children adds
// itself, so the result is never empty for a valid out when memory suffices.
int CZVDCDirectoryRecord::CollectLeaves(CVArray<CZVDCDirectoryRecord>* out) const {
  if (out == nullptr) return 0;
  if (m_arrChildren.GetSize() == 0) {
    VArrayAddGrowing(*out, *this, INT64_MAX);
    return 1;
  }
  for (int i = 0; i < m_arrChildren.GetSize(); ++i) m_arrChildren[i]->CollectLeaves(out);
  return 1;
}

// Records are added behind what cities already holds, so callers empty it first. fver and dver are
// written as they are read: a file with fver 2 returns 0 but leaves 2 in fver.
int ZVDCLoadCityList(const CVString& path, int& fver, int& dver, CVArray<CZVDCDirectoryRecord>& cities) {
  CfgJson doc;
  const int r = CfgReadJson(path, false, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed || !CfgIsObject(doc.get())) return 0;
  if (!CfgInt(doc.get(), "fver", fver) || fver != 1) return 0;
  if (!CfgInt(doc.get(), "dver", dver)) return 0;
  const cJSON* list = CfgArray(doc.get(), "cities");
  if (list == nullptr) return 0;
  VArrayReserve(cities, _zenmo_vi::cJSON_GetArraySize(list));
  // One record serves the whole loop, since Parse resets it each time and Add stores the result.
  CZVDCDirectoryRecord record;
  for (const cJSON* c = list->child; c != nullptr; c = c->next) {
    if (record.Parse(c)) cities.Add(record);
  }
  return 1;
}

CZVDCDirectory::CZVDCDirectory() : m_mapSCities(10) {
  // The mutex has to be created before the guard below can take it.
  m_mutex.Create(CVString("ZVDCDirectory").GetString());
  CZVDBMutexGuard guard(m_mutex);
  m_mapSCities.InitHashTable(400);
}

CZVDCDirectory::~CZVDCDirectory() {
  Clear();
  ClearSDirectory();
}

// Leaves the folder and the offline search list alone. The cached search goes together with the
// tree, or a repeated search would return cities of the old one.
void CZVDCDirectory::Clear() {
  CZVDBMutexGuard guard(m_mutex);
  m_nFver = 0;
  m_nDver = 0;
  m_arrCities.SetSize(0);
  m_strLastSearch.Empty();
  m_arrSearchResult.SetSize(0);
}

void CZVDCDirectory::ClearSDirectory() {
  CZVDBMutexGuard guard(m_mutex);
  m_nSFver = 0;
  m_nSDver = 0;
  _zenmo_vi::POSITION pos = m_mapSCities.GetStartPosition();
  while (pos != nullptr) {
    void* key = nullptr;
    void* value = nullptr;
    m_mapSCities.GetNextAssoc(pos, key, value);
    // The map stores bare pointers, so each entry is deleted here before RemoveAll drops the last
    // reference to it.
    delete static_cast<CZVDCSDirectoryRecord*>(value);
  }
  m_mapSCities.RemoveAll();
  m_mapSCities.InitHashTable(400);
}

// Empties the city tree before reading, so a missing file returns 1 with no cities and both
// versions 0.
int CZVDCDirectory::Load(const CVString& folder) {
  CZVDBMutexGuard guard(m_mutex);
  m_strFolder = folder;
  Clear();
  return LoadLocked();
}

int CZVDCDirectory::LoadLocked() {
  // The search cache points at the tree's old state.
  m_strLastSearch.Empty();
  m_arrSearchResult.SetSize(0);
  return ZVDCLoadCityList(CfgPath(m_strFolder, "DVDirectory", ".cfg"), m_nFver, m_nDver, m_arrCities);
}

int CZVDCDirectory::LoadSDirectory() {
  CZVDBMutexGuard guard(m_mutex);
  ClearSDirectory();
  return LoadSDirectoryLocked();
}

int CZVDCDirectory::LoadSDirectoryLocked() {
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "DVSDirectory", ".cfg"), true, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed || !CfgIsObject(doc.get())) return 0;
  if (!CfgInt(doc.get(), "fver", m_nSFver) || m_nSFver != 1) return 0;
  if (!CfgInt(doc.get(), "dver", m_nSDver)) return 0;
  const cJSON* list = CfgArray(doc.get(), "cities");
  if (list == nullptr) return 0;
  // The table never grows by itself: sized for the list, each lookup stays
  // short however long the list is, whatever ids it names.
  const int n = _zenmo_vi::cJSON_GetArraySize(list);
  if (n > 0) m_mapSCities.SpreadFor(static_cast<uint32_t>(n));
  // The slot of each id stored so far, kept apart from the map so that a
  // repeat is found without walking a chain.
  std::map<int, void**> slots;
  for (const cJSON* c = list->child; c != nullptr; c = c->next) {
    auto* entry = new (std::nothrow) CZVDCSDirectoryRecord();
    if (entry == nullptr) break;
    if (!CfgInt(c, "i", entry->m_nId) || !CfgInt(c, "s", entry->m_nSearchSize)) {
      delete entry;
      continue;
    }
    // The file gives one version for the whole list, and each entry carries it.
    entry->m_nVersion = m_nSDver;
    // A repeated id replaces the earlier entry, which is freed.
    void** slot = nullptr;
    try {
      // AddAbsent is called just for an id seen for the first time; a repeat takes the slot
      // remembered from before. If no slot was given, the id is forgotten again, so a later entry
      // with the same id gets another try.
      auto [at, fresh] = slots.emplace(entry->m_nId, nullptr);
      if (fresh) at->second = m_mapSCities.AddAbsent(Key(entry->m_nId));
      slot = at->second;
      if (slot == nullptr) slots.erase(at);
    } catch (const std::bad_alloc&) {
    }
    if (slot == nullptr) {  // no room for it: dropped as an entry that cannot be had
      delete entry;
      continue;
    }
    // On a repeat this frees the earlier entry; for a new id the slot has to hold null, which
    // delete ignores.
    delete static_cast<CZVDCSDirectoryRecord*>(*slot);
    *slot = entry;
  }
  return 1;
}

// Puts the loaded data version into the address, 0 when no directory has been read. The mission
// name is the base name that UpdateDirectory later installs from.
int CZVDCDirectory::GetDirectoryMission(CZVDBMission& mission) const {
  CZVDBUrl url;
  mission.m_nType = kMissionDirectory;
  mission.m_strName = "DVDirectory";
  url.GetCityIndexUrl(mission.m_strUrl, CfgDecimal(m_nDver));
  return 1;
}

int CZVDCDirectory::GetSDirectoryMission(CZVDBMission& mission) const {
  CZVDBUrl url;
  mission.m_nType = kMissionSDirectory;
  mission.m_strName = "DVSDirectory";
  url.GetOfflineSearchCityListUrl(mission.m_strUrl, CfgDecimal(m_nSDver));
  return 1;
}

// The guard ends with the call, so hold GetMutex() as long as the returned record is in use; a
// reload frees it.
CZVDCDirectoryRecord* CZVDCDirectory::FindCity(int id) {
  CZVDBMutexGuard guard(m_mutex);
  for (int i = 0; i < m_arrCities.GetSize(); ++i) {
    if (CZVDCDirectoryRecord* f = FindIn(m_arrCities[i], id, nullptr)) return f;
  }
  return nullptr;
}

CZVDCDirectoryRecord* CZVDCDirectory::FindCityByName(const CVString& name) {
  CZVDBMutexGuard guard(m_mutex);
  for (int i = 0; i < m_arrCities.GetSize(); ++i) {
    if (CZVDCDirectoryRecord* f = FindIn(m_arrCities[i], 0, &name)) return f;
  }
  return nullptr;
}

CZVDCSDirectoryRecord* CZVDCDirectory::FindSCity(int id) {
  CZVDBMutexGuard guard(m_mutex);
  void* value = nullptr;
  return m_mapSCities.Lookup(Key(id), value) ? static_cast<CZVDCSDirectoryRecord*>(value) : nullptr;
}

// Returns the member array itself, which the next search overwrites.
CVArray<CZVDCDirectoryRecord>& CZVDCDirectory::SearchCities(const CVString& text) {
  // An empty text lists the top-level records with their subtrees. It also clears the remembered
  // text, so the next search cannot take this list for its own result.
  if (text.IsEmpty()) {
    m_strLastSearch.Empty();
    m_arrSearchResult.SetSize(0);
    VArrayReserve(m_arrSearchResult, m_arrCities.GetSize());
    for (int i = 0; i < m_arrCities.GetSize(); ++i) m_arrSearchResult.Add(m_arrCities[i]);
    return m_arrSearchResult;
  }
  CVString lower(text);
  for (int i = 0; i < lower.GetLength(); ++i) {
    const unsigned short u = lower.GetAt(i);
    // Just the ASCII letters A to Z are lowered: 'A' is 65 and becomes 97, 'a'. Other characters
    // stay as they are.
    if (u >= 'A' && u <= 'Z') lower.SetAt(i, static_cast<unsigned short>(u + 32));
  }
  // "BEI" after "bei" lowers to the same text and gets the earlier result without a new walk.
  if (!m_strLastSearch.IsEmpty() && lower.Compare(m_strLastSearch) == 0) return m_arrSearchResult;
  m_arrSearchResult.SetSize(0);
  for (int i = 0; i < m_arrCities.GetSize(); ++i) Search(m_arrCities[i], lower, m_arrSearchResult);
  m_strLastSearch = lower;
  return m_arrSearchResult;
}

// Takes no lock itself. Matches are added to out and the answer looks at its whole size, so pass
// an empty array, or records already in it turn the answer into 1.
int CZVDCDirectory::QueryCities(int kind, int level, const CVRect* rect, CVArray<CZVDCDirectoryRecord*>& out) {
  if (kind == -1 || rect == nullptr) return 0;
  int low = 3;
  int threshold = 0;
  switch (kind) {
    case kCityKindMap:
    case kCityKindOther:
      threshold = 10;
      break;
    case kCityKindTraffic:
      low = 6;
      threshold = 9;
      break;
    case kCityKindSatellite:
      threshold = 13;
      break;
    default:
      return out.GetSize() > 0 ? 1 : 0;  // visits nothing that could match
  }
  if (level < low || level > 20) return 0;
  // Up to the threshold class 0 is wanted, above it class 2. For map data level 10 asks for class
  // 0 and level 11 for class 2; for traffic the change lies between 9 and 10, for satellite
  // between 13 and 14.
  const int wanted = level > threshold ? 2 : 0;
  for (int i = 0; i < m_arrCities.GetSize(); ++i) Query(m_arrCities[i], wanted, *rect, out);
  return out.GetSize() > 0 ? 1 : 0;
}

int CZVDCDirectory::HasTraffic(int level, const CVRect* rect) {
  CZVDBMutexGuard guard(m_mutex);
  CVArray<CZVDCDirectoryRecord*> found;
  found.SetSize(0, 16);
  QueryCities(kCityKindTraffic, level, rect, found);
  for (int i = 0; i < found.GetSize(); ++i) {
    // Just the lowest bit counts: a value of 2 does not answer yes, 3 does.
    if (found[i]->m_nTraffic & 1) return 1;
  }
  return 0;
}

int CZVDCDirectory::HasSatellite(int level, const CVRect* rect) {
  CZVDBMutexGuard guard(m_mutex);
  CVArray<CZVDCDirectoryRecord*> found;
  found.SetSize(0, 16);
  QueryCities(kCityKindSatellite, level, rect, found);
  for (int i = 0; i < found.GetSize(); ++i) {
    if (found[i]->m_nSatellite != 0) return 1;
  }
  return 0;
}

// Tests no flag of the records; one overlapping record of the class for this level is enough.
int CZVDCDirectory::HasMapData(int level, const CVRect* rect) {
  CZVDBMutexGuard guard(m_mutex);
  CVArray<CZVDCDirectoryRecord*> found;
  return QueryCities(kCityKindMap, level, rect, found);
}

int CZVDCDirectory::CollectMapCities(int level, const CVRect* rect, CVArray<CZVDCDirectoryRecord*>& out) {
  CZVDBMutexGuard guard(m_mutex);
  // The query fills its own array, so records the caller already has in out cannot affect the
  // answer.
  CVArray<CZVDCDirectoryRecord*> found;
  if (!QueryCities(kCityKindMap, level, rect, found)) return 0;
  VArrayReserve(out, found.GetSize());
  for (int i = 0; i < found.GetSize(); ++i) out.Add(found[i]);
  return 1;
}

// The caller holds the mutex. No download means nothing to do and returns 1. The downloaded file
// is parsed here just to check it; the lists are filled by reading the target after the move.
int CZVDCDirectory::Install(const char* name, bool sdir) {
  const CVString target = CfgPath(m_strFolder, name, ".cfg");
  const CVString download = CfgPath(m_strFolder, name, ".cfg_svc");
  CfgJson doc;
  const int r = CfgReadJson(download, sdir, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed || !CfgIsObject(doc.get())) return 0;
  int fver = 0;
  int dver = 0;
  if (!CfgInt(doc.get(), "fver", fver) || fver != 1) return 0;
  if (sdir && !CfgInt(doc.get(), "dver", dver)) return 0;
  // One step: a failed move keeps the old file and the loaded lists.
  if (!CVFile::Replace(download.GetString(), target.GetString())) return 0;
  // Just the list whose file was replaced is emptied and read again; the other stays as loaded.
  if (sdir) {
    ClearSDirectory();
    LoadSDirectoryLocked();
  } else {
    Clear();
    LoadLocked();
  }
  return 1;
}

int CZVDCDirectory::UpdateDirectory() {
  // Held across the move and the reload, so other threads taking the mutex see the old tree or the
  // new one, not the emptied state between.
  CZVDBMutexGuard guard(m_mutex);
  return Install("DVDirectory", false);
}

int CZVDCDirectory::UpdateSDirectory() {
  CZVDBMutexGuard guard(m_mutex);
  return Install("DVSDirectory", true);
}

}  // namespace _zenmo_framework
