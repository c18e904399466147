// The engine side of the map kit's start-up: one process-wide application
// manager that starts the base library, the message bus, the timer service
// and the component registry with the base services, hands the device
// parameters to the common memory cache, refreshes the DNS cache, holds the
// server failover, turns the HTTP layer on and off, and relays the search
// engine's network failures (message 2000) to the application.
#pragma once
#include <atomic>
#include <memory>
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/engine/services/net/VServerForwardFailover.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

class ZMKMapManager;

// Copies a resource file whole; the target is replaced in one step and kept
// when the source cannot be read. False on any failure.
bool CopyResourceFile(const CVString& source, const CVString& target);
// The version text of the kit's base component.
const char* ZMKBaseComponentVersion();
// Test seam: another base version (null restores "3.0.0").
void SetZMKBaseComponentVersionForTest(const char* version);

class CAppMan : public _zenmo_vi::vi_map::CVMsgObserver, public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  // Created on the first call (from the main thread); never destroyed by the
  // kit.
  static CAppMan* GetInstance();
  ~CAppMan() override;
  CAppMan(const CAppMan&) = delete;
  CAppMan& operator=(const CAppMan&) = delete;

  // The engine start; false (and shut down) when the phone information
  // cannot reach the common memory cache.
  bool Start(const std::shared_ptr<ZMKMapManager>& owner);
  // 1, or 0 when the common memory cache cannot be created.
  int InitPhoneInfo(const CVString& networkType);
  bool StartNetwork();
  void StopNetwork();
  int Shutdown();
  // Gives up the client pool reference the first start took for the process
  // (tests that run many cases in one process; the next start takes another).
  void ReleaseClientPool();
  // Raises the start counter and queues every cached host for resolution.
  int RefreshDns();
  int SetCommonParam(const CVString& key, const CVString& value);
  // The cache's encoded full URL parameters; 0 without a cache.
  int GetUrlParams(CVString& out, bool withToken);
  int GetTotalSendLength();
  int GetTotalRecvLength();

  // Message 2000 with codes 2, 3, 5 and 404 goes to the notifier. 0.
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override;
  int Update(_zenmo_vi::vi_map::CVHttpClient*, int, void*, int, void*) override { return 0; }

  IVCommonMemCacheInterface* GetCommonMemCache() const { return m_pCommonMemCache; }
  IVServerForwardFailoverInterface* GetFailover() const { return m_pFailover; }
  std::shared_ptr<ZMKMapManager> GetOwner() const { return m_pOwner; }

  // Resource installation into the documents folder's "cfg/": the folders,
  // and below version 530 the shipped files (the version becomes 530).
  void InstallResources(int& version);
  // Copies "CustomIndex" into "cfg/a/" on every call.
  void InstallCustomIndex();
  // The bundle's "mapapi.bundle/files/". 1.
  int GetResourcePath(CVString& out);
  // True when the screen class's "ResPack.rs" is installed; otherwise
  // reinstalls everything into a fresh "cfg" folder and answers false.
  bool CheckResources(int& version);
  // Moves the bundle's "place/" folder into the documents folder.
  void MovePlaceFolder();

  // Raised by every successful start and every reachability change.
  static int GetStartCount();
  // While on, the tile downloader prints its diagnostics (level 5).
  static bool IsLogEnabled();
  static void SetLogEnabled(bool on);
  // A tile downloader's diagnostic text: printed only while the switch is on.
  static void DownloaderLog(const CVString& text);

 private:
  CAppMan() = default;
  bool EnsureCommonMemCache();

  IVCommonMemCacheInterface* m_pCommonMemCache = nullptr;
  IVServerForwardFailoverInterface* m_pFailover = nullptr;
  IVInterface* m_pPool = nullptr;  // the process's reference to the client pool
  std::shared_ptr<ZMKMapManager> m_pOwner;
  bool m_bShuttingDown = false;
};

}  // namespace _zenmo_framework
