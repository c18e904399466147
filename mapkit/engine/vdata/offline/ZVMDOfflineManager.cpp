/*
 * Carries out the numbered offline map commands: looking up cities, and adding, starting,
 * updating, pausing and removing their packages. OnCommand is the way in; lookups copy their
 * results out under the owner's lock, and the other commands go to a method here, to m_net or to
 * m_import. The methods here change city records in the user data, save them, hand copies to m_net
 * for download and post an engine message once the save worked. In a record, m_server holds the
 * newest offer and m_local the state being worked on: ApplyUpdateList fills the first, and
 * PromoteOffer later moves it into the second. Init has to come first, since commands return 0
 * without its data config.
 */
#include "mapkit/engine/vdata/offline/ZVMDOfflineManager.h"

#include <cstdint>

#include "mapkit/engine/services/protocol/VProtocol.h"
#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/vi/vos/vsi/ios/VFile.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMsg;

// Lock order everywhere: directory, download, user data, frame. Commands
// copy what they need of the directory first, do their record work under
// the user data lock, and queue, cancel and start downloads after it.

namespace {

// Reads the id or option a command passes by pointer. It does not test for null, so OnCommand
// checks arg before each call.
int OfflineMgrArgInt(void* arg) { return *static_cast<int*>(arg); }

}  // namespace

CZVMDOfflineManager::CZVMDOfflineManager() = default;

CZVMDOfflineManager::~CZVMDOfflineManager() {
  if (m_pProtocol) m_pProtocol->Release();
  m_pProtocol = nullptr;
  m_strOffline = CVString();
  m_strImport = CVString();
  m_pDataCfg = nullptr;
}

// Refuses empty folders or a missing data config before it changes a member. The result is 1 only
// if the protocol component exists; on 0 from that last step the folders, m_import and m_net are
// already set up. A null frame is accepted, and ClosePackage then does nothing.
int CZVMDOfflineManager::Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg,
                              CZVMDFrame* frame, CVMutex* frameLock) {
  if (offlineFolder.IsEmpty() || importFolder.IsEmpty() || !dataCfg) return 0;
  m_strOffline = offlineFolder;
  m_strImport = importFolder;
  m_pDataCfg = dataCfg;
  m_pFrame = frame;
  m_pFrameLock = frameLock;
  if (!CVFile::IsDirectoryExist(offlineFolder)) CVFile::CreateDirectory(offlineFolder);
  m_import.Init(offlineFolder, importFolder, dataCfg, this, frame, frameLock);
  m_net.Init(offlineFolder, dataCfg, &m_import);
  // A second Init keeps the component it already holds. The factory has to be registered under its
  // library name before CreateInstance can find it there.
  if (!m_pProtocol) {
    CVComRegistry::Register(CVString(kProtocolLibName), &CVProtocol::CreateInstance);
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(CVString(kProtocolLibName), CVString(kProtocolInterface), &out) == VI_S_OK)
      m_pProtocol = out;
  }
  return m_pProtocol ? 1 : 0;
}

// Closes the frame's package if it is the one named by pinyin; a different open package stays
// open. Callers may hold the user data lock, as UpdateCity and RemoveCity do, because the frame
// lock comes last in the lock order.
void CZVMDOfflineManager::ClosePackage(const CVString& pinyin) {
  if (!m_pFrame || pinyin.IsEmpty()) return;
  CZVDBMutexGuard f(m_pFrameLock);
  if (!m_pFrame->m_strName.IsEmpty() && m_pFrame->m_strName == pinyin) m_pFrame->Close();
}

// Most lookups take out as the address of the caller's own pointer. The caller points it at an
// object to fill; on no result that pointer is set to null, so the caller must keep its own handle
// on the object. Unknown codes and missing arguments give 0.
int CZVMDOfflineManager::OnCommand(int code, void* arg, void* out) {
  if (!m_pDataCfg) return 0;
  CZVDCDirectory& dir = m_pDataCfg->m_directory;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  switch (code) {
    case kOfflineSearchCity: {
      if (!arg || !out) return 0;
      auto** target = static_cast<CVArray<CZVDCDirectoryRecord>**>(out);
      // The guard stays until the copy is done, because the search result is a reference to an
      // array the directory owns.
      CZVDBMutexGuard d(dir.GetMutex());
      CVArray<CZVDCDirectoryRecord>& found = dir.SearchCities(*static_cast<CVString*>(arg));
      // No match still returns 1: here the nulled pointer, not the return value, tells the caller
      // that nothing was found. The single record lookups below return 0 instead.
      if (found.GetSize() == 0 || !*target) {
        *target = nullptr;
      } else {
        (*target)->Copy(found);
      }
      return 1;
    }
    case kOfflineHotCities: {
      if (!out) return 0;
      auto** target = static_cast<CVArray<CZVDCDirectoryRecord>**>(out);
      CZVDCHotcity& hot = m_pDataCfg->m_hotcity;
      CZVDBMutexGuard h(hot.GetMutex());
      if (hot.GetCities().GetSize() == 0 || !*target) {
        *target = nullptr;
      } else {
        (*target)->Copy(hot.GetCities());
      }
      return 1;
    }
    case kOfflineCityRecord: {
      // A copy: the directory's own record is freed by a directory update.
      if (!arg || !out) return 0;
      auto** target = static_cast<CZVDCDirectoryRecord**>(out);
      CZVDBMutexGuard d(dir.GetMutex());
      const CZVDCDirectoryRecord* city = dir.FindCity(OfflineMgrArgInt(arg));
      if (!city || !*target) {
        *target = nullptr;
        return 0;
      }
      **target = *city;
      return 1;
    }
    case kOfflineAllPackages: {
      if (!out) return 0;
      auto** target = static_cast<CVArray<CZVDCUserdatRecord>**>(out);
      if (!*target) return 0;
      CZVDBMutexGuard u(ud.GetMutex());
      (*target)->Copy(ud.GetRecords());
      return 1;
    }
    case kOfflinePackage: {
      if (!arg || !out) return 0;
      auto** target = static_cast<CZVDCUserdatRecord**>(out);
      CZVDBMutexGuard u(ud.GetMutex());
      const CZVDCUserdatRecord* r = ud.FindById(OfflineMgrArgInt(arg));
      if (!r || !*target) {
        *target = nullptr;
        return 0;
      }
      **target = *r;
      return 1;
    }
    case kOfflineAddCities: {
      if (!arg) return 0;
      const int r = AddCities(OfflineMgrArgInt(arg));
      // Runs after AddCities has let go of its locks, and whatever its result, so that missions it
      // queued can start.
      m_net.StartNextMission();
      return r;
    }
    case kOfflineApplyUpdates:
      return ApplyUpdateList(static_cast<const CVArray<CZVDCUserdatElement>*>(arg));
    case kOfflineStartCity: {
      if (!arg) return 0;
      const int r = StartCity(OfflineMgrArgInt(arg));
      m_net.StartNextMission();
      return r;
    }
    case kOfflineUpdateCity: {
      if (!arg) return 0;
      const int r = UpdateCity(OfflineMgrArgInt(arg));
      m_net.StartNextMission();
      return r;
    }
    case kOfflinePauseCity:
      return arg ? PauseCity(OfflineMgrArgInt(arg)) : 0;
    case kOfflineRemoveCity:
      return arg ? RemoveCity(OfflineMgrArgInt(arg), true) : 0;
    case kOfflineTotalSize:
      return GetTotalSize();
    case kOfflineRemoveAll:
      return RemoveAll();
    case kOfflineImport: {
      if (!arg || !out) return 0;
      // Here out carries input: it leads to a pointer to the delete flag. A null inner pointer
      // counts as flag 0, while a null out is refused above.
      int* const* flag = static_cast<int**>(out);
      return m_import.Import(OfflineMgrArgInt(arg), *flag ? **flag : 0);
    }
    case kOfflinePauseDownloads:
      return m_net.PauseDownloads();
    case kOfflineResumeDownloads:
      return m_net.ResumeDownloads();
    case kOfflineStartAll: {
      if (!arg) return 0;
      const int r = StartAll(OfflineMgrArgInt(arg));
      m_net.StartNextMission();
      return r;
    }
    case kOfflinePauseAll:
      return arg ? PauseAll(OfflineMgrArgInt(arg)) : 0;
    case kOfflineProgressInterval:
      return arg ? m_net.SetProgressInterval(OfflineMgrArgInt(arg)) : 0;
    case kOfflineSearchCityEntry: {
      if (!arg || !out) return 0;
      auto** target = static_cast<CZVDCSDirectoryRecord**>(out);
      CZVDBMutexGuard d(dir.GetMutex());
      const CZVDCSDirectoryRecord* entry = dir.FindSCity(OfflineMgrArgInt(arg));
      if (!entry || !*target) {
        *target = nullptr;
      } else {
        **target = *entry;
      }
      return 1;
    }
    default:
      return 0;
  }
}

// ---- commands ----

int CZVMDOfflineManager::AddCities(int cityId) {
  if (!m_pDataCfg) return 0;
  CZVDCDirectory& dir = m_pDataCfg->m_directory;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  // Copies of the leaves let the directory lock go before the loop, which takes the download and
  // user data locks and calls RemoveCity.
  CVArray<CZVDCDirectoryRecord> leaves;
  int searchVersion = 0;
  {
    CZVDBMutexGuard d(dir.GetMutex());
    const CZVDCDirectoryRecord* city = dir.FindCity(cityId);
    if (!city) return 0;
    city->CollectLeaves(&leaves);
    searchVersion = dir.GetSDataVersion();
  }
  const CZVDCVersionRecord& served = m_pDataCfg->m_version.m_server;
  int last = 0;
  for (int i = 0; i < leaves.GetSize(); ++i) {
    const CZVDCDirectoryRecord& leaf = leaves[i];
    // The pinyin names every file of the package: a leaf whose pinyin is no
    // plain file name gets no record, mission or path.
    if (!ZVDCIsPlainFileName(leaf.m_strPinyin)) continue;
    CZVDCSDirectoryRecord search;
    search.m_nId = 0;
    // Stays at -1 when the directory has no search entry for the leaf; the size is then taken as 0
    // further down.
    search.m_nSearchSize = -1;
    {
      CZVDBMutexGuard d(dir.GetMutex());
      if (const CZVDCSDirectoryRecord* s = dir.FindSCity(leaf.m_nId)) search = *s;
    }
    CZVDCUserdatRecord copy;
    bool found = false;
    {
      CZVDBMutexGuard u(ud.GetMutex());
      CZVDCUserdatRecord* r = ud.FindById(leaf.m_nId);
      if (r) {
        found = true;
        if (r->m_local.m_nStatus == kPackageFinished || r->m_local.m_nMapUpdate || r->m_local.m_nSearchUpdate)
          continue;
        r->m_local.m_nStatus = kPackageWaiting;
        // Copied before the removal, because r must not be used once its record is gone. Remove
        // followed by Add puts the record at the end of the list.
        copy = *r;
        ud.Remove(leaf.m_nId, 0);
        ud.GetRecords().Add(copy);
      }
    }
    // Queued outside the user data lock, since the download lock comes before it in the lock
    // order.
    if (found) {
      m_net.QueueCityMissions(copy, 0);
      last = leaf.m_nId;
      continue;
    }
    CZVDCUserdatRecord rec;
    rec.m_nFormat = kUserdatFormat;
    CZVDCUserdatElement& e = rec.m_local;
    e.m_nCityId = leaf.m_nId;
    e.m_nControl = e.m_nForce = e.m_nNote = 0;
    e.m_strName = leaf.m_strName;
    e.m_strPinyin = leaf.m_strPinyin;
    e.m_strHead = leaf.m_strHead;
    e.m_nLevel = leaf.m_nLevel;
    e.m_nX = leaf.m_nX;
    e.m_nY = leaf.m_nY;
    e.m_nMapSize = leaf.m_nMapSize;
    e.m_nMapDownloadSize = leaf.m_nMapSize;
    const int searchSize = search.m_nSearchSize > 0 ? search.m_nSearchSize : 0;
    e.m_nSearchSize = searchSize;
    e.m_nSearchDownloadSize = searchSize;
    e.m_nMapDownloaded = e.m_nSearchDownloaded = e.m_nRatio = 0;
    e.m_nMapUpdate = e.m_nSearchUpdate = 0;
    e.m_nDataType = leaf.m_nDataType == 1 ? 1 : 0;
    e.m_nCombinedSize = leaf.m_nSecondSize;
    // The combined form is one download that replaces the separate map and search pieces. With map
    // 50, search 10 and combined 55, the map download becomes 55 and both search sizes 0, so the
    // search part is not counted twice.
    if (e.m_nDataType == 1 && e.m_nCombinedSize > 0) {
      e.m_nMapDownloadSize = e.m_nCombinedSize;
      e.m_nSearchSize = e.m_nSearchDownloadSize = 0;
    }
    // A version served for the whole data set wins over the one in the directory; 0 or less means
    // none was served. With served.d at 0 and a leaf version of 7, the record gets 7.
    e.m_nMapVersion = served.d > 0 ? served.d : leaf.m_nVersion;
    e.m_nCombinedVersion = served.gd > 0 ? served.gd : leaf.m_nSecondVersion;
    e.m_nSearchVersion = served.sc > 0 ? served.sc : searchVersion;
    e.m_nStatus = kPackageWaiting;
    // Offer and local state start out equal, so no update shows until ApplyUpdateList sees a
    // higher version.
    rec.m_server = rec.m_local;
    // The lookup above found no record, so this call is here for missions still queued for the
    // leaf, which must go before the new ones are added. It posts no message, and it takes the
    // directory lock, so no user data lock may be held here.
    RemoveCity(leaf.m_nId, false);
    m_net.QueueCityMissions(rec, 0);
    {
      CZVDBMutexGuard u(ud.GetMutex());
      ud.GetRecords().Add(rec);
    }
    last = leaf.m_nId;
  }
  // One save covers the whole loop. If it fails the missions stay queued and just the message is
  // left out. The message carries the last leaf handled, or 0 if there was none.
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    saved = ud.Save();
  }
  if (saved) PostEngineData(9, last);
  return 1;
}

// Stores newer offers in m_server and flags them in m_local; nothing is downloaded until
// UpdateCity or StartAll promotes them. Elements without a record of the current format are
// skipped. Versions must be strictly higher, so applying the same list twice changes nothing the
// second time.
int CZVMDOfflineManager::ApplyUpdateList(const CVArray<CZVDCUserdatElement>* list) {
  if (!list || !m_pDataCfg) return 0;
  CZVDCDirectory& dir = m_pDataCfg->m_directory;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  bool changed = false;
  for (int i = 0; i < list->GetSize(); ++i) {
    const CZVDCUserdatElement& el = (*list)[i];
    const bool mapStep = el.m_nMapVersion > 0 || el.m_nCombinedVersion >= 1;
    CZVDCDirectoryRecord city;
    bool haveCity = false;
    if (mapStep) {
      // The city is copied out before the user data lock is taken, which keeps the lock order.
      // Both guards end with the loop pass, so the next element starts with neither held.
      CZVDBMutexGuard d(dir.GetMutex());
      if (const CZVDCDirectoryRecord* c = dir.FindCity(el.m_nCityId)) {
        city = *c;
        haveCity = true;
      }
    }
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindById(el.m_nCityId);
    if (!r || r->m_nFormat != kUserdatFormat) continue;
    CZVDCUserdatElement& s = r->m_server;
    CZVDCUserdatElement& l = r->m_local;
    if (mapStep) {
      if (!haveCity) continue;
      // For data type 1 the element's map version is measured against the combined version, for
      // other types against the map version. With 10 stored, an element with 11 is taken and one
      // with 10 is skipped whole, its search part included.
      if (city.m_nDataType == 1) {
        if (el.m_nMapVersion <= s.m_nCombinedVersion) continue;
        s.m_nCombinedVersion = el.m_nMapVersion;
        s.m_nCombinedSize = el.m_nMapSize;
        s.m_nDataType = 1;
      } else {
        if (el.m_nMapVersion <= s.m_nMapVersion) continue;
        s.m_nMapVersion = el.m_nMapVersion;
        s.m_nMapSize = el.m_nMapSize;
        s.m_nDataType = 0;
        s.m_strName = city.m_strName;
        l.m_strName = city.m_strName;
      }
      s.m_nMapDownloadSize = el.m_nMapDownloadSize;
      s.m_nControl = el.m_nControl;
      s.m_nNote = el.m_nSubnote;
      s.m_nForce = el.m_nForce;
      // This flag is the mark of a pending map update. The local sizes keep their old values until
      // PromoteOffer copies the new ones.
      l.m_nMapUpdate = 1;
      if (s.m_nNote == 4) ClosePackage(l.m_strPinyin);
      changed = true;
    }
    // Tests the data type after the map step, so an offer that has just turned the record into
    // type 1 gets no separate search update.
    if (el.m_nSearchVersion >= 1 && s.m_nDataType != 1 && el.m_nSearchVersion > s.m_nSearchVersion) {
      s.m_nSearchVersion = el.m_nSearchVersion;
      s.m_nSearchSize = el.m_nSearchSize;
      s.m_nSearchDownloadSize = el.m_nSearchDownloadSize;
      l.m_nSearchUpdate = 1;
      changed = true;
    }
  }
  // With nothing newer the save is skipped, and message 4 goes out with -1 in place of the served
  // date.
  if (!changed) {
    PostEngineData(4, -1);
    return 1;
  }
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    saved = ud.Save();
  }
  if (saved) PostEngineData(4, m_pDataCfg->m_version.m_server.date);
  return 1;
}

// Sets a city waiting and queues it on its current m_local values, without promoting an offer. It
// refuses a city with both updates pending, but one pending update does not stop it. A failed save
// returns 1 with nothing queued and no message.
int CZVMDOfflineManager::StartCity(int cityId) {
  if (!m_pDataCfg) return 0;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CZVDCUserdatRecord copy;
  bool queue = false;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindById(cityId);
    if (!r || (r->m_local.m_nMapUpdate && r->m_local.m_nSearchUpdate)) return 0;
    r->m_local.m_nStatus = kPackageWaiting;
    if (!ud.Save()) return 1;
    // The status was set a few lines up, so the format decides: a record of another format is
    // saved as waiting but gets no mission.
    queue = r->m_nFormat == kUserdatFormat && r->m_local.m_nStatus == kPackageWaiting;
    copy = *r;
  }
  if (queue) m_net.QueueCityMissions(copy, 1);
  PostEngineData(0, cityId);
  return 1;
}

// Moves the offer into m_local, restarts the progress of each updated part and deletes its partial
// download. The caller must hold the user data lock, and save and queue the record afterwards.
// Local version numbers are not touched here.
void CZVMDOfflineManager::PromoteOffer(CZVDCUserdatRecord& record) {
  CZVDCUserdatElement& l = record.m_local;
  const CZVDCUserdatElement& s = record.m_server;
  l.m_nControl = s.m_nControl;
  l.m_nForce = s.m_nForce;
  l.m_nNote = s.m_nNote;
  l.m_nMapSize = s.m_nMapSize;
  l.m_nSearchSize = s.m_nSearchSize;
  if (l.m_nMapUpdate) {
    l.m_nMapDownloadSize = s.m_nMapDownloadSize;
    l.m_nMapDownloaded = 0;
  }
  if (l.m_nSearchUpdate) {
    l.m_nSearchDownloadSize = s.m_nSearchDownloadSize;
    l.m_nSearchDownloaded = 0;
  }
  // The sum is 64-bit because two int sizes can exceed int. What is already there is the whole,
  // less what must be fetched, plus what has been fetched. With map 100, search 20, a map download
  // of 30 at 0 and a search download of 20 completed, that is 120 + 0 + 20 - 30 - 20 = 90, a ratio
  // of 75. A whole of 0 is handled apart to avoid dividing by it.
  const int64_t whole = static_cast<int64_t>(l.m_nMapSize) + l.m_nSearchSize;
  if (whole == 0) {
    l.m_nRatio = 0;
  } else {
    const int64_t have = whole + l.m_nMapDownloaded + l.m_nSearchDownloaded - l.m_nMapDownloadSize -
                         l.m_nSearchDownloadSize;
    l.m_nRatio = static_cast<int>(static_cast<double>(have) * 100.0 / static_cast<double>(whole));
  }
  // Kept because the next line overwrites it, and the old form's partial file can be found only by
  // the old type.
  const int oldDataType = l.m_nDataType;
  l.m_nDataType = s.m_nDataType;
  l.m_nCombinedSize = s.m_nCombinedSize;
  // Overrides the sizes and ratio worked out above: the combined file is fetched whole, so
  // progress starts again from 0.
  if (l.m_nDataType == 1 && l.m_nCombinedSize > 0) {
    l.m_nMapDownloadSize = l.m_nCombinedSize;
    l.m_nMapDownloaded = l.m_nSearchDownloadSize = l.m_nSearchDownloaded = l.m_nRatio = 0;
  }
  // The new version starts at byte 0: the piece of the record's data type
  // goes (".zip" for the zip form, where a data-type-0 city kept its search
  // piece), and so does the old form's piece when the form changed.
  CZVDBMission mission;
  if (l.m_nMapUpdate && record.GetMapMission(mission, record.m_nFormat, 1)) {
    mission.RemoveSegment(m_strOffline, l.m_nDataType);
    if (oldDataType != l.m_nDataType) mission.RemoveSegment(m_strOffline, oldDataType);
  }
  if (l.m_nSearchUpdate && record.GetSearchMission(mission)) mission.RemoveSegment(m_strOffline, 0);
  // Cleared last, since the flags decide above which sizes are reset and which partial files go.
  l.m_nMapUpdate = 0;
  l.m_nSearchUpdate = 0;
}

// Takes up a pending offer, or fetches a damaged package afresh. A city that is neither damaged
// nor flagged for an update returns 0.
int CZVMDOfflineManager::UpdateCity(int cityId) {
  if (!m_pDataCfg) return 0;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CZVDCUserdatRecord copy;
  bool queue = false;
  bool again = false;
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindById(cityId);
    if (!r) return 0;
    if (r->m_local.m_nStatus == kPackageDamaged) {
      // Only noted here: RemoveCity and AddCities take the directory lock, which must not be taken
      // while the user data lock is held.
      again = true;
    } else {
      if (!r->m_local.m_nMapUpdate && !r->m_local.m_nSearchUpdate) return 0;
      if (r->m_nFormat == kUserdatFormat) {
        r->m_local.m_nStatus = kPackageWaiting;
        // Closes the package if the frame has it open, before PromoteOffer starts deleting partial
        // files.
        ClosePackage(r->m_local.m_strPinyin);
        PromoteOffer(*r);
        copy = *r;
        queue = true;
      }
      saved = ud.Save();
    }
  }
  // RemoveCity stays silent, so the caller sees the message from AddCities and not one for the
  // removal as well.
  if (again) {
    RemoveCity(cityId, false);
    AddCities(cityId);
    return 1;
  }
  if (queue) m_net.QueueCityMissions(copy, 1);
  if (saved) PostEngineData(0, cityId);
  return 1;
}

// Applies to downloading or waiting cities; other states return 0 unchanged. The missions are
// cancelled after the user data lock is released, and only if the paused state was saved.
int CZVMDOfflineManager::PauseCity(int cityId) {
  if (!m_pDataCfg) return 0;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CZVDCUserdatRecord copy;
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindById(cityId);
    if (!r || (r->m_local.m_nStatus != kPackageDownloading && r->m_local.m_nStatus != kPackageWaiting)) return 0;
    r->m_local.m_nStatus = kPackagePaused;
    saved = ud.Save();
    copy = *r;
  }
  if (saved) {
    m_net.RemoveCityMissions(copy);
    PostEngineData(0, cityId);
  }
  return 1;
}

// Removes the records and missions of every leaf below cityId and returns 1 if at least one record
// went. AddCities and UpdateCity pass false for message because they report the outcome
// themselves.
int CZVMDOfflineManager::RemoveCity(int cityId, bool message) {
  if (!m_pDataCfg) return 0;
  CZVDCDirectory& dir = m_pDataCfg->m_directory;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CVArray<CZVDCDirectoryRecord> leaves;
  {
    CZVDBMutexGuard d(dir.GetMutex());
    const CZVDCDirectoryRecord* city = dir.FindCity(cityId);
    if (!city) return 0;
    city->CollectLeaves(&leaves);
  }
  bool removed = false;
  for (int i = 0; i < leaves.GetSize(); ++i) {
    // Missions go first, even for a leaf without a record, and before the user data lock, as the
    // lock order asks.
    m_net.RemoveCityMissions(leaves[i]);
    CZVDBMutexGuard u(ud.GetMutex());
    CZVDCUserdatRecord* r = ud.FindById(leaves[i].m_nId);
    if (!r) continue;
    // Has to precede Remove, because the pinyin is read from the record about to go.
    ClosePackage(r->m_local.m_strPinyin);
    if (ud.Remove(leaves[i].m_nId, 1)) removed = true;
  }
  if (message && removed) PostEngineData(0, cityId);
  return removed ? 1 : 0;
}

int CZVMDOfflineManager::GetTotalSize() {
  if (!m_pDataCfg) return 0;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CZVDBMutexGuard u(ud.GetMutex());
  return ud.GetTotalSize();
}

// Missions are cancelled before the records go, so that no queued download is left for a city that
// no longer has a record.
int CZVMDOfflineManager::RemoveAll() {
  if (!m_pDataCfg) return 0;
  m_net.RemovePackageMissions();
  {
    CZVDCUserdat& ud = m_pDataCfg->m_userdat;
    CZVDBMutexGuard u(ud.GetMutex());
    // The open package is one of those deleted: tiles must not come from it.
    if (m_pFrame) {
      CZVDBMutexGuard f(m_pFrameLock);
      m_pFrame->Close();
    }
    ud.RemoveAll();
  }
  m_pDataCfg->m_wifilog.Reset();
  PostEngineData(0, 0);
  return 1;
}

// Sets all records that fit the selection to waiting and queues them. Returns 0 if none fits, and
// also for a selection outside 0 to 3; on a failed save it returns 1 but queues nothing and posts
// no message.
int CZVMDOfflineManager::StartAll(int selection) {
  if (!m_pDataCfg) return 0;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CVArray<CZVDCUserdatRecord> changed;
  bool any = false;
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CVArray<CZVDCUserdatRecord>& records = ud.GetRecords();
    for (int i = 0; i < records.GetSize(); ++i) {
      CZVDCUserdatRecord& r = records[i];
      CZVDCUserdatElement& l = r.m_local;
      const int st = l.m_nStatus;
      bool change = false;
      switch (selection) {
        case 0:
          // Selections 0 and 1 split the records by pending update. A record in state 4 with its
          // map flag set is passed over by 0 and taken by 1.
          change = st != 1 && st != 2 && st != 4 && !l.m_nMapUpdate && !l.m_nSearchUpdate;
          break;
        case 1:
          change = st != 1 && st != 2 && (l.m_nMapUpdate || l.m_nSearchUpdate);
          break;
        case 2:
          change = st == kPackagePausedAll;
          break;
        case 3:
          change = st == kPackageNetworkError;
          break;
        default:
          break;
      }
      if (!change) continue;
      l.m_nStatus = kPackageWaiting;
      // Must come before the copy into changed, so that the queued missions see the promoted
      // sizes. Selections 2 and 3 go on with the sizes the record already has.
      if (selection == 1 && r.m_nFormat == kUserdatFormat) PromoteOffer(r);
      any = true;
      if (r.m_nFormat == kUserdatFormat) changed.Add(r);
    }
    if (!any) return 0;
    saved = ud.Save();
  }
  if (saved) {
    for (int i = 0; i < changed.GetSize(); ++i) m_net.QueueCityMissions(changed[i], 0);
    PostEngineData(0, -1);
  }
  return 1;
}

// Cancels the package missions first, then marks the downloading and waiting records, so the
// missions are gone even when no record changes and the result is 0.
int CZVMDOfflineManager::PauseAll(int kind) {
  if (!m_pDataCfg) return 0;
  m_net.RemovePackageMissions();
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  bool any = false;
  int saved = 0;
  {
    CZVDBMutexGuard u(ud.GetMutex());
    CVArray<CZVDCUserdatRecord>& records = ud.GetRecords();
    // The kind decides what can resume the records: those paused with kind 1 are what StartAll
    // picks up with selection 2. Kinds other than 1 and 2 give the plain paused state, the same
    // one PauseCity sets.
    const int to = kind == 2 ? kPackageStorageError : kind == 1 ? kPackagePausedAll : kPackagePaused;
    for (int i = 0; i < records.GetSize(); ++i) {
      int& st = records[i].m_local.m_nStatus;
      if (st != kPackageDownloading && st != kPackageWaiting) continue;
      st = to;
      any = true;
    }
    if (!any) return 0;
    saved = ud.Save();
  }
  if (saved) {
    m_net.StartNextMission();
    PostEngineData(0, -1);
  }
  return 1;
}

}  // namespace _zenmo_framework
