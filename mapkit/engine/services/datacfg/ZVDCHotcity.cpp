/*
 * Keeps two city lists in memory, each read from a .cfg file in the folder given to Load. Update
 * looks for a .cfg_svc download beside that file, checks it, moves it over the .cfg and reads the
 * list again, so Load has to come first to set the folder. GetMission fills in the request for a
 * newer list from the data version in use. Each object has its own mutex, and methods that hold it
 * call others that take it again.
 */
#include "mapkit/engine/services/datacfg/ZVDCHotcity.h"

#include "mapkit/engine/services/datacfg/ZVDCCfgFile.h"
#include "mapkit/engine/services/url/ZVDBUrl.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVFile;

CZVDCHotcity::CZVDCHotcity() { m_mutex.Create(CVString("CZVDCHotcity").GetString()); }

CZVDCHotcity::~CZVDCHotcity() { Clear(); }

void CZVDCHotcity::Clear() {
  CZVDBMutexGuard guard(m_mutex);
  m_nFver = 0;
  m_nDver = 0;
  m_arrCities.SetSize(0);
}

int CZVDCHotcity::Load(const CVString& folder) {
  CZVDBMutexGuard guard(m_mutex);
  m_strFolder = folder;
  // Clear locks the same mutex a second time on this thread, so the mutex has to allow nested
  // locking.
  Clear();
  return ZVDCLoadCityList(CfgPath(m_strFolder, "DVHotcity", ".cfg"), m_nFver, m_nDver, m_arrCities);
}

int CZVDCHotcity::GetMission(CZVDBMission& mission) const {
  CZVDBUrl url;
  mission.m_nType = kMissionHotcity;
  mission.m_strName = "DVHotcity";
  url.GetHotCityUrl(mission.m_strUrl, CfgDecimal(m_nDver));
  return 1;
}

// Returns 1 both when no download is waiting and after an install. A download that does not parse,
// or whose fver is not 1, gives 0 and leaves the list in use untouched.
int CZVDCHotcity::Update() {
  CZVDBMutexGuard guard(m_mutex);
  const CVString target = CfgPath(m_strFolder, "DVHotcity", ".cfg");
  const CVString download = CfgPath(m_strFolder, "DVHotcity", ".cfg_svc");
  CfgJson doc;
  const int r = CfgReadJson(download, false, doc);
  if (r == kCfgMissing) return 1;
  int fver = 0;
  if (r != kCfgParsed || !CfgInt(doc.get(), "fver", fver) || fver != 1) return 0;
  if (!CVFile::Replace(download.GetString(), target.GetString())) return 0;
  Load(m_strFolder);
  return 1;
}

CZVDCOperation::CZVDCOperation() { m_mutex.Create(); }

CZVDCOperation::~CZVDCOperation() { Clear(); }

void CZVDCOperation::Clear() {
  CZVDBMutexGuard guard(m_mutex);
  m_nFver = 0;
  m_nDver = 0;
  m_nDeadTime = 600;
  m_arrRecords.SetSize(0);
}

int CZVDCOperation::Load(const CVString& folder) {
  if (folder.IsEmpty()) return 0;
  CZVDBMutexGuard guard(m_mutex);
  Clear();
  m_strFolder = folder;
  return LoadLocked();
}

// A missing file counts as success with an empty list. Entries lacking id or open are skipped
// without failing the load.
int CZVDCOperation::LoadLocked() {
  CfgJson doc;
  const int r = CfgReadJson(CfgPath(m_strFolder, "DVOperation", ".cfg"), false, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed) return 0;
  const cJSON* content = CfgObject(doc.get(), "content");
  if (content == nullptr) return 0;
  if (!CfgInt(content, "fver", m_nFver) || m_nFver != 1) return 0;
  if (!CfgInt(content, "dver", m_nDver) || !CfgInt(content, "deadtime", m_nDeadTime)) return 0;
  const cJSON* list = CfgArray(content, "citys");
  if (list == nullptr) return 0;
  VArrayReserve(m_arrRecords, _zenmo_vi::cJSON_GetArraySize(list));
  for (const cJSON* c = list->child; c != nullptr; c = c->next) {
    CZVDCOperationRecord record;
    if (CfgInt(c, "id", record.m_nCityId) && CfgInt(c, "open", record.m_nOpen)) m_arrRecords.Add(record);
  }
  return 1;
}

int CZVDCOperation::Update() {
  CZVDBMutexGuard guard(m_mutex);
  const CVString target = CfgPath(m_strFolder, "DVOperation", ".cfg");
  const CVString download = CfgPath(m_strFolder, "DVOperation", ".cfg_svc");
  CfgJson doc;
  const int r = CfgReadJson(download, true, doc);
  if (r == kCfgMissing) return 1;
  if (r != kCfgParsed) return 0;
  int error = 0;
  if (!CfgInt(CfgObject(doc.get(), "result"), "error", error)) return 0;
  // A negative error means there is no list to install, so the download is removed; left in place,
  // it would be read again by the next Update.
  if (error < 0) {
    CfgRemove(download);
    return 0;
  }
  int fver = 0;
  if (!CfgInt(CfgObject(doc.get(), "content"), "fver", fver) || fver != 1) return 0;
  if (!CVFile::Replace(download.GetString(), target.GetString())) return 0;
  Clear();
  LoadLocked();
  return 1;
}

int CZVDCOperation::GetMission(CZVDBMission& mission) {
  CZVDBMutexGuard guard(m_mutex);
  CZVDBUrl url;
  mission.m_nType = kMissionOperation;
  mission.m_strName = "DVOperation";
  url.GetOperationCityListUrl(mission.m_strUrl, CfgDecimal(m_nDver));
  return 1;
}

int CZVDCOperation::GetDeadTime() {
  CZVDBMutexGuard guard(m_mutex);
  // The unsigned product wraps where a signed one would overflow. The default of 600 gives 36000.
  return static_cast<int>(static_cast<unsigned>(m_nDeadTime) * 60u);
}

int CZVDCOperation::IsCityOpen(int cityId) {
  CZVDBMutexGuard guard(m_mutex);
  for (int i = 0; i < m_arrRecords.GetSize(); ++i) {
    // When an id is repeated, one entry with open equal to 1 is enough; a closed entry does not
    // end the search.
    if (m_arrRecords[i].m_nCityId == cityId && m_arrRecords[i].m_nOpen == 1) return 1;
  }
  return 0;
}

}  // namespace _zenmo_framework
