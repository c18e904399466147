/*
 * Sets up and tears down the offline part and answers tile queries from the installed packages. A
 * query first tries the package already open in m_frame, then the cities whose area meets the
 * rectangle, until one has the tile. Queries, Init and Reset use m_frame under m_frameLock,
 * because opening another package replaces its whole state. Init must succeed before the queued
 * configuration missions are started here.
 */
#include "mapkit/engine/vdata/offline/ZVMDDataVMP.h"

#include "mapkit/vi/vos/vsi/ios/VFile.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVMutexGuard;

namespace {

constexpr int kCfgBlock = 204800;

}  // namespace

CZVMDDataVMP::CZVMDDataVMP() {
  m_frameLock.Create();
  m_cfgLock.Create();
  m_cfgMission.Init();
  m_pPool = OpenHttpClientPool(&m_pClient);
}

// The observer is detached and the request ended before the queue, client and pool go, so that no
// event reaches members already given up.
CZVMDDataVMP::~CZVMDDataVMP() {
  if (m_pClient) {
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->CancelRequest();
    // An event being delivered on the socket thread is waited out.
    m_pClient->WaitIdle();
  }
  m_cfgQueue.Clear();
  if (m_pPool) {
    if (m_pClient) m_pPool->ReleaseClient(m_pClient);
    m_pPool->Release();
  }
  m_pClient = nullptr;
  m_pPool = nullptr;
  CZVDBMutexGuard f(m_frameLock);
  m_frame.Close();
}

int CZVMDDataVMP::Init(const CVString& offlineFolder, const CVString& importFolder, CZVDEDataCfg* dataCfg,
                       CVBuffer* workBuffer, int indexCacheCount) {
  if (offlineFolder.IsEmpty() || importFolder.IsEmpty() || !dataCfg || !workBuffer) return 0;
  m_strOffline = offlineFolder;
  m_strImport = importFolder;
  m_pDataCfg = dataCfg;
  m_pWorkBuffer = workBuffer;
  if (!CVFile::IsDirectoryExist(offlineFolder)) CVFile::CreateDirectory(offlineFolder);
  if (m_pClient) {
    m_pClient->SetKeepAlive(true);
    m_pClient->DetachHttpEventObserver(this);
    m_pClient->AttachHttpEventObserver(this);
    m_pClient->SetModuleId(kOfflineModuleId);
    m_pClient->SetSocketTimeout(10000);
    m_pClient->SetMaxRetryCount(10);
    m_pClient->SetRangeDownload(false, kCfgBlock);
  }
  {
    CVMutexGuard g(m_cfgLock);
    // StartNext increments before use, so ids begin at 1 and 0 can mean "no request" in
    // m_nInFlight.
    m_nRequestId = 0;
    m_cfgMission.Init();
  }
  int framed = 0;
  {
    CZVDBMutexGuard f(m_frameLock);
    m_frame.m_nFormat = 1;
    framed = m_frame.Init(offlineFolder, indexCacheCount, workBuffer, dataCfg);
  }
  if (!framed) {
    Reset();
    return 0;
  }
  m_manager.Init(offlineFolder, importFolder, dataCfg, &m_frame, &m_frameLock);
  m_bInitDone = 1;
  StartNextMission();
  return 1;
}

void CZVMDDataVMP::Reset() {
  m_strOffline = CVString();
  m_pWorkBuffer = nullptr;
  {
    CZVDBMutexGuard f(m_frameLock);
    m_frame.Close();
  }
  m_nQueryOption = 1;
}

int CZVMDDataVMP::SetDataConfig(CZVDEDataCfg* cfg) {
  m_pDataCfg = cfg;
  CheckUpdates(cfg);
  if (m_bInitDone) StartNextMission();
  return 1;
}

int CZVMDDataVMP::OnCommand(int code, void* arg, void* out) {
  if (code == kOfflineQueryOption) {
    if (!arg) return 0;
    m_nQueryOption = *static_cast<int*>(arg);
    return 1;
  }
  if (code == 100 || code == 101 || code == 108 || (code >= 200 && code <= 215) || code == 1000)
    return m_manager.OnCommand(code, arg, out);
  return 0;
}


// ask runs with m_frameLock held and ends the search by returning true. Level 10 gives band 1,
// level 11 band 0.
template <class Ask>
bool CZVMDDataVMP::AskPackages(int level, const CVRect& rect, bool wait, Ask ask) {
  const int band = level > 10 ? 0 : 1;
  // The package already open, without waiting: drawing never waits on a
  // command here.
  if (m_frameLock.Lock(0) == 1) {
    bool hit = false;
    if (!m_frame.m_strName.IsEmpty() && m_frame.m_nKind == band) hit = ask(m_frame.m_strName, band);
    m_frameLock.Unlock();
    if (hit) return true;
  }
  if (!m_pDataCfg) return false;
  CZVDCUserdat& ud = m_pDataCfg->m_userdat;
  CVArray<CVString> names;
  // The user data lock covers the name query alone and is released before the frame lock is taken
  // again.
  if (ud.GetMutex().Lock(wait ? -1 : 0) != 1) return false;
  ud.QueryCitiesInRect(static_cast<unsigned>(level), &rect, 1, names);
  ud.GetMutex().Unlock();
  for (int i = 0; i < names.GetSize(); ++i) {
    // Without wait, a held lock skips this name, so false can also mean "busy".
    if (m_frameLock.Lock(wait ? -1 : 0) != 1) continue;
    const bool hit = ask(names[i], band);
    m_frameLock.Unlock();
    if (hit) return true;
  }
  return false;
}

// Locks are only tried, so 0 does not prove that the tile is missing.
int CZVMDDataVMP::HasOfflineData(int level, const CVRect& rect, CZVDBID*, int) {
  return AskPackages(level, rect, false, [&](const CVString& name, int band) {
           return m_frame.HasEntity(name, band, level, rect) != 0;
         })
             ? 1
             : 0;
}

// Waits for the locks once the open package has missed. A cell recorded as empty yields an entity
// here, though HasOfflineData reports 0 for it.
CZVDBEntiy* CZVMDDataVMP::GetOfflineEntity(int level, const CVRect& rect, int) {
  CZVDBEntiy* found = nullptr;
  AskPackages(level, rect, true, [&](const CVString& name, int band) {
    found = m_frame.GetEntity(name, band, level, rect);
    return found != nullptr;
  });
  return found;
}

}  // namespace _zenmo_framework
