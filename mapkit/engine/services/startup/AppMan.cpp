/*
 * Brings the engine's shared services up and down and relays search events to the notifier. Start
 * sets up the platform layers, then the component registry, the client pool, the parameter cache
 * and the failover; StartNetwork comes after it, opens the HTTP side and attaches the message
 * observers. StopNetwork detaches them again, and Shutdown releases the cache, the failover and
 * the manager, while the client pool is kept until ReleaseClientPool. A null pool, cache or
 * failover pointer means it is to be created at the next need.
 */
#include "mapkit/engine/services/startup/AppMan.h"

#include <cmath>
#include <string>

#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/services/com/VEngineMessages.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "mapkit/engine/services/net/VHttpClientPool.h"
#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "mapkit/engine/services/storage/VDataStorage.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "mapkit/vi/vos/vsi/ios/VTimer.h"
#include "mapkit/vi/vos/vsi/ios/VVos.h"
#include "platform/device/device.h"

namespace _zenmo_framework {

using _zenmo_vi::CVBundle;
using _zenmo_vi::CVCMMap;
using _zenmo_vi::CVMsg;

namespace {

// Main thread only, as the start-up and the relay run there.
int g_nStartCount = 0;
std::atomic<bool> g_bLogEnabled{false};

CVString AppManUtf8Text(const std::string& text) { return CVCMMap::Utf8ToUnicode(text.data(), static_cast<int>(text.size())); }

}  // namespace

// Held through a plain static pointer, so process exit does not destroy the instance.
CAppMan* CAppMan::GetInstance() {
  static CAppMan* instance = new CAppMan();
  return instance;
}

CAppMan::~CAppMan() { Shutdown(); }

int CAppMan::GetStartCount() { return g_nStartCount; }
bool CAppMan::IsLogEnabled() { return g_bLogEnabled.load(); }
void CAppMan::SetLogEnabled(bool on) { g_bLogEnabled = on; }
void CAppMan::DownloaderLog(const CVString& text) {
  if (g_bLogEnabled) _zenmo_vi::CVLog::Log(5, text);
}

bool CAppMan::Start(const std::shared_ptr<ZMKMapManager>& owner) {
  _zenmo_vi::CVVos::GlobalInit();
  CVMsg::GlobalInit();
  _zenmo_vi::CVTimer::GlobalInit(0);
  CTextureLoader::StartQueue();
  CVComRegistry::Init();
  CVComRegistry::Register(kDataStorageSqliteLibName, CVDataStorage::CreateInstance);
  CVComRegistry::Register(kHttpClientPoolLibName, CVHttpClientPool::CreateFunc);
  // The pool lives for the process: this reference is never released, and
  // taken once however often the engine starts.
  if (!m_pPool) CVComRegistry::CreateInstance(kHttpClientPoolLibName, kHttpClientPoolInterface, &m_pPool);
  if (!InitPhoneInfo("0")) {
    Shutdown();
    return false;
  }
  // Numbers DNS refreshes as well as starts: one start and two RefreshDns calls leave 3. A start
  // that failed above is not counted.
  ++g_nStartCount;
  _zenmo_vi::CVDNSCache::GetInstance()->RefreshAll(g_nStartCount);
  CVComRegistry::Register(kServerFailoverLibName, CVServerForwardFailover::CreateFunc);
  if (!m_pFailover) {
    IVInterface* failover = nullptr;
    // Failure is tolerated: m_pFailover stays null, and StartNetwork, StopNetwork and Shutdown
    // test for that.
    if (CVComRegistry::CreateInstance(kServerFailoverLibName, kServerFailoverInterface, &failover) == VI_S_OK) {
      m_pFailover = static_cast<IVServerForwardFailoverInterface*>(failover);
    }
  }
  // The manager given up here may end only once the new one is held.
  std::shared_ptr<ZMKMapManager> previous = m_pOwner;
  m_pOwner = owner;
  return true;
}

// Creates the cache on first need, so SetCommonParam can come before Start. Shutdown nulls the
// pointer, and the next call then creates it again.
bool CAppMan::EnsureCommonMemCache() {
  if (m_pCommonMemCache) return true;
  CVComRegistry::Register(kCommonMemCacheLibName, CVCommonMemCacheEngine::CreateFunc);
  IVInterface* cache = nullptr;
  if (CVComRegistry::CreateInstance(kCommonMemCacheLibName, kCommonMemCacheInterface, &cache) != VI_S_OK || !cache) {
    return false;
  }
  m_pCommonMemCache = static_cast<IVCommonMemCacheInterface*>(cache);
  return true;
}

int CAppMan::InitPhoneInfo(const CVString& networkType) {
  if (!EnsureCommonMemCache()) return 0;
  CVBundle info;
  info.SetString("sv", "3.0.0");
  info.SetString("cpu", "ARMv7");
  info.SetString("glr", "Adreno");
  info.SetString("glv", "OpenGLES");
  info.SetString("resid", "02");
  info.SetString("channel", AppManUtf8Text(ZMSDKDeviceInfo::getChannelID()));
  info.SetString("mb", AppManUtf8Text(ZMSDKDeviceInfo::platform()));
  info.SetString("os", AppManUtf8Text("iphone" + ZMSDKDeviceInfo::getSystemVersion()));
  const plat::device::Screen screen = plat::device::MainScreen();
  // The factor is 1 or 2, not the scale itself: 375 points at scale 3 give 750, and a missing
  // scale counts as 1. The dpi below does multiply by the scale it gets: 2 gives 326.
  const double doubling = screen.scale.value_or(1.0) > 1.0 ? 2.0 : 1.0;
  info.SetInt("screen_x", static_cast<int>(screen.width_points * doubling));
  info.SetInt("screen_y", static_cast<int>(screen.height_points * doubling));
  const int dpi = static_cast<int>(ZMSDKDeviceInfo::retinaScreenScale() * 163);
  info.SetInt("dpi_x", dpi);
  info.SetInt("dpi_y", dpi);
  info.SetString("pcn", AppManUtf8Text(ZMSDKDeviceInfo::getBundleID()));
  info.SetString("cuid", AppManUtf8Text(ZMSDKUDID::Value()));
  info.SetString("net", networkType);
  m_pCommonMemCache->Init(info);
  return 1;
}

bool CAppMan::StartNetwork() {
  // Observers are attached only once the network is up. A failure runs Shutdown, so another try
  // has to begin with Start.
  if (!_zenmo_vi::vi_map::CVHttpClient::StartNetwork()) {
    Shutdown();
    return false;
  }
  CVMsg::AttachMsgObserver(SearchEngineMessage, this);
  if (m_pFailover) m_pFailover->Start();
  return true;
}

void CAppMan::StopNetwork() {
  _zenmo_vi::vi_map::CVHttpClient::StopNetwork();
  CVMsg::DetachMsgObserver(SearchEngineMessage, this);
  if (m_pFailover) m_pFailover->Stop();
}

int CAppMan::Shutdown() {
  // The manager dropped here shuts down again from its end: nothing to do.
  if (m_bShuttingDown) return 1;
  m_bShuttingDown = true;
  if (m_pCommonMemCache) m_pCommonMemCache->Release();
  m_pCommonMemCache = nullptr;
  // Must come before CVMsg::GlobalUnInit: the failover's destructor, which runs if this was the
  // last reference, detaches from the bus.
  if (m_pFailover) m_pFailover->Release();
  m_pFailover = nullptr;
  // Moved to a local so that m_pOwner is already empty and the layers are down when the manager's
  // last reference may go. The flag stays set until after that, which is what stops a nested
  // Shutdown.
  std::shared_ptr<ZMKMapManager> owner = std::move(m_pOwner);
  m_pOwner.reset();
  CVMsg::GlobalUnInit();
  CTextureLoader::StopQueue();
  _zenmo_vi::CVVos::GlobalUnInit();
  owner.reset();
  m_bShuttingDown = false;
  return 1;
}

void CAppMan::ReleaseClientPool() {
  if (m_pPool) m_pPool->Release();
  m_pPool = nullptr;
}

int CAppMan::RefreshDns() {
  ++g_nStartCount;
  _zenmo_vi::CVDNSCache::GetInstance()->RefreshAll(g_nStartCount);
  return 0;
}

int CAppMan::SetCommonParam(const CVString& key, const CVString& value) {
  if (!EnsureCommonMemCache()) return 0;
  m_pCommonMemCache->SetString(key, value);
  return 1;
}

// Unlike SetCommonParam, this does not create the cache: without one it answers 0 and leaves out
// untouched.
int CAppMan::GetUrlParams(CVString& out, bool withToken) {
  if (!m_pCommonMemCache) return 0;
  return m_pCommonMemCache->BuildUrlParams(out, true, false, withToken) ? 1 : 0;
}

int CAppMan::GetTotalSendLength() { return _zenmo_vi::vi_map::CVHttpClient::GetTotalSent(); }
int CAppMan::GetTotalRecvLength() { return _zenmo_vi::vi_map::CVHttpClient::GetTotalReceived(); }

int CAppMan::Update(void*, unsigned msgId, int wParam, long lParam) {
  if (msgId != SearchEngineMessage) return 0;
  // Other lParam values stop here. For 404 the notifier gets 7, wParam and 404; the return is 0 in
  // either case.
  if (lParam == 2 || lParam == 3 || lParam == 5 || lParam == 404) {
    ZMKNotifier::msgProc(7, wParam, static_cast<int>(lParam));
  }
  return 0;
}

}  // namespace _zenmo_framework
