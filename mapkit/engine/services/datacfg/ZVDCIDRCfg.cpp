/*
 * Loads the building list into memory and answers lookups by rectangle, id and name from it by
 * linear scan. SearchByName keeps its last key and result, so whatever changes the building array
 * also has to drop that cache. Update checks a downloaded list, puts it in place of the current
 * file and loads it into a second object, which either goes to the listener or is copied back into
 * this one. There is no lock here, so callers have to keep lookups and updates apart.
 */
#include "mapkit/engine/services/datacfg/ZVDCIDRCfg.h"

#include <new>

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;

namespace {

// Stops at the first field that cannot be read, leaving the record partly filled, so the caller
// adds it only on true.
bool IdrReadBuilding(const cJSON* obj, CZVDCIDRCfgRecord& r) {
  return CfgInt(obj, "i", r.m_nId) && CfgText(obj, "n", r.m_strName) && CfgInt(obj, "bl", r.m_nLeft) &&
         CfgInt(obj, "bt", r.m_nTop) && CfgInt(obj, "br", r.m_nRight) && CfgInt(obj, "bb", r.m_nBottom);
}

// Folds only A to Z; other characters, accented letters included, pass through unchanged.
CVString IdrAsciiLower(const CVString& text) {
  CVString out(text);
  for (int i = 0; i < out.GetLength(); ++i) {
    const unsigned short c = out.GetAt(i);
    if (c >= 'A' && c <= 'Z') out.SetAt(i, static_cast<unsigned short>(c + ('a' - 'A')));
  }
  return out;
}

}  // namespace

CZVDCIDRCfg::~CZVDCIDRCfg() { Clear(); }

void CZVDCIDRCfg::Clear() {
  m_nFver = 0;
  m_nDver = 0;
  m_arrBuildings.SetSize(0);
  // The cached result was taken from the old buildings and would otherwise answer the next search
  // for the same text.
  m_strLastSearch.Empty();
  m_arrLastResult.SetSize(0);
}

int CZVDCIDRCfg::Load(const CVString& folder) {
  m_strFolder = folder;
  Clear();
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "DVIndoor", ".cfg"), true, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed || !CfgIsObject(doc.get())) return 0;
  // Read into locals first, so a file without a version or list leaves both members at the 0 set
  // by Clear.
  int fver = 0, dver = 0;
  const cJSON* list = CfgArray(doc.get(), "citys");
  if (!CfgInt(doc.get(), "fver", fver) || !CfgInt(doc.get(), "dver", dver) || list == nullptr) return 0;
  m_nFver = fver;
  m_nDver = dver;
  VArrayReserve(m_arrBuildings, _zenmo_vi::cJSON_GetArraySize(list));
  for (const cJSON* c = list->child; c != nullptr; c = c->next) {
    CZVDCIDRCfgRecord record;
    if (IdrReadBuilding(c, record)) m_arrBuildings.Add(record);
  }
  return 1;
}

int CZVDCIDRCfg::GetMission(CZVDBMission& mission) const {
  CZVDBUrl url;
  mission.m_nType = kMissionIndoorCfg;
  mission.m_strName = "DVIndoor";
  url.GetIndoorConfigUrl(mission.m_strUrl, CfgDecimal(m_nDver));
  return 1;
}

// Answers only for levels 17 to 22. Top is the larger y value, and the comparisons are strict, so
// touching edges do not count: a building with right 20 misses a rectangle with left 20. The
// pointers refer into m_arrBuildings and go stale when the list is reloaded. Results are appended,
// so a caller passes an empty array if the return value is to speak for this query alone.
int CZVDCIDRCfg::QueryInRect(int level, const CVRect* rect, CVArray<CZVDCIDRCfgRecord*>& out) {
  if (rect == nullptr || level < 17 || level > 22) return 0;
  for (int i = 0; i < m_arrBuildings.GetSize(); ++i) {
    CZVDCIDRCfgRecord& b = m_arrBuildings[i];
    if (b.m_nRight > rect->left && b.m_nLeft < rect->right && b.m_nTop > rect->bottom && b.m_nBottom < rect->top) {
      VArrayAddGrowing(out, &b, m_arrBuildings.GetSize() - i - 1);
    }
  }
  return out.GetSize() > 0 ? 1 : 0;
}

int CZVDCIDRCfg::HasIndoor(int level, const CVRect* rect) {
  CVArray<CZVDCIDRCfgRecord*> found;
  found.SetSize(0, 16);
  return QueryInRect(level, rect, found);
}

// Returns a reference to the shared result array, which the next search with other text
// overwrites. Empty text yields a copy of the whole list.
CVArray<CZVDCIDRCfgRecord>& CZVDCIDRCfg::SearchByName(const CVString& text) {
  if (text.IsEmpty()) {
    m_strLastSearch.Empty();
    m_arrLastResult.SetSize(0);
    VArrayReserve(m_arrLastResult, m_arrBuildings.GetSize());
    for (int i = 0; i < m_arrBuildings.GetSize(); ++i) m_arrLastResult.Add(m_arrBuildings[i]);
    return m_arrLastResult;
  }
  const CVString key = IdrAsciiLower(text);
  if (!m_strLastSearch.IsEmpty() && key == m_strLastSearch) return m_arrLastResult;
  m_arrLastResult.SetSize(0);
  for (int i = 0; i < m_arrBuildings.GetSize(); ++i) {
    if (m_arrBuildings[i].m_strName.Find(key.GetString()) >= 0) VArrayAddGrowing(m_arrLastResult, m_arrBuildings[i], m_arrBuildings.GetSize() - i - 1);
  }
  m_strLastSearch = key;
  return m_arrLastResult;
}

CZVDCIDRCfgRecord* CZVDCIDRCfg::FindById(int id) {
  for (int i = 0; i < m_arrBuildings.GetSize(); ++i) {
    if (m_arrBuildings[i].m_nId == id) return &m_arrBuildings[i];
  }
  return nullptr;
}

CZVDCIDRCfgRecord* CZVDCIDRCfg::FindByName(const CVString& name) {
  for (int i = 0; i < m_arrBuildings.GetSize(); ++i) {
    if (m_arrBuildings[i].m_strName == name) return &m_arrBuildings[i];
  }
  return nullptr;
}

int CZVDCIDRCfg::Update() {
  const CVString target = CfgPath(m_strFolder, "DVIndoor", ".cfg");
  const CVString download = CfgPath(m_strFolder, "DVIndoor", ".cfg_svc");
  CfgJson doc;
  const int r = CfgReadJson(download, true, doc);
  if (r == kCfgMissing) return 1;
  int fver = 0;
  if (r != kCfgParsed || !CfgIsObject(doc.get()) || !CfgInt(doc.get(), "fver", fver) || fver != 1000) return 0;
  // One step, so a failed install keeps the list in use.
  if (!CVFile::Replace(download.GetString(), target.GetString())) return 0;
  CZVDCIDRCfg* fresh = new (std::nothrow) CZVDCIDRCfg();
  // The new file is already installed, so this still reports success; the old list stays in memory
  // until a later Load.
  if (fresh == nullptr) return 1;
  fresh->Load(m_strFolder);
  ICfgChangeListener* listener = m_pListener;
  if (listener == nullptr) {
    // Nobody to hand over to: take the new list in place.
    m_nFver = fresh->m_nFver;
    m_nDver = fresh->m_nDver;
    m_arrBuildings.Copy(fresh->m_arrBuildings);
    m_strLastSearch.Empty();
    m_arrLastResult.SetSize(0);
    delete fresh;
    return 1;
  }
  // The new object needs the listener before the hand-over, or its own next Update would have
  // nobody to notify.
  fresh->SetListener(listener);
  listener->OnCfgChanged(fresh);  // destroys this object
  return 1;
}

int CZVDCIDRCfg::SaveUserdat() {
  std::string text;
  try {
    text += "[\r\n";
    bool first = true;
    for (int i = 0; i < m_arrOffline.GetSize(); ++i) {
      std::string record;
      // A record that cannot be written is skipped before the separator is added. With three
      // records and the first skipped, the text holds one comma, not two.
      if (m_arrOffline[i].WriteJson(record) == 0) continue;
      if (!first) text += ",\r\n";
      text += record;
      first = false;
    }
    text += "\r\n]";
    text += '\0';
  } catch (const std::bad_alloc&) {
    // Nothing has been written at this point, so the file on disk stays as it was.
    return 0;
  }
  return CfgWriteReplace(CfgPath(m_strIndoorFolder, "DVUserdat", ".cfg"), text);
}

}  // namespace _zenmo_framework
