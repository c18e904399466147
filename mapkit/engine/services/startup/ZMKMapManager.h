// The map kit's public manager: its creation starts the engine, start and
// stop turn the engine's network on and off, reachability changes of the map
// service's host reach the engine's request parameters, and network failures
// of the search engine reach the application's general delegate.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/net/net.h"

namespace _zenmo_framework {

// The kit's notification of a reachability change; its sender is the
// manager's monitor.
extern const char* const kZMKNetworkReachabilityChangedNotification;

class ZMKGeneralDelegate {
 public:
  virtual ~ZMKGeneralDelegate() = default;
  // Whether onGetNetworkState is implemented.
  virtual bool respondsToOnGetNetworkState() const { return false; }
  // 2: a network error of the search engine.
  virtual void onGetNetworkState(int iError) { (void)iError; }
};

// Reachability of one host read as three statuses, announced on the kit's
// notification centre when it changes.
class ZMKReachability {
 public:
  enum Status { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };
  static std::shared_ptr<ZMKReachability> reachabilityWithHostName(const std::string& host);
  ZMKReachability();
  ~ZMKReachability();
  // The monitors alive now (a notification's sender is read only when it is
  // one of them).
  static std::vector<const ZMKReachability*> Living();
  // Posts kZMKNetworkReachabilityChangedNotification on each change (main
  // queue). True when started.
  bool startNotifier();
  void stopNotifier();
  Status currentReachabilityStatus() const;
  static Status StatusOfFlags(const plat::net::Flags& flags);
  const std::string& host() const { return m_host; }

 private:
  std::shared_ptr<plat::net::Reachability> m_watcher;
  std::string m_host;
};

class ZMKMapManager : public std::enable_shared_from_this<ZMKMapManager> {
 public:
  ZMKMapManager() = default;
  // dealloc: stops observing, stops the network and shuts the engine down.
  ~ZMKMapManager();
  ZMKMapManager(const ZMKMapManager&) = delete;
  ZMKMapManager& operator=(const ZMKMapManager&) = delete;

  // Call once on a manager held by a shared_ptr: observes reachability,
  // starts the monitor of the host in the setting mapkit.reachability_host,
  // and starts the engine (a failed start still gives the manager).
  ZMKMapManager* init();
  // Turns the engine's network on; YES when the HTTP layer started. The key
  // text means nothing to the engine.
  bool start(const std::string& key, std::shared_ptr<ZMKGeneralDelegate> generalDelegate);
  bool stop();
  int getTotalSendFlaxLength();
  int getTotalRecvFlaxLength();
  void reachabilityChanged(const plat::foundation::Notification& notification);
  // Module 0 switches the tile downloader's diagnostics; others are ignored.
  static void logEnable(bool enable, int module);

  std::shared_ptr<ZMKGeneralDelegate> generalDelegate() const { return m_delegate; }
  std::shared_ptr<ZMKReachability> reachability() const { return m_reachability; }

 private:
  std::shared_ptr<ZMKGeneralDelegate> m_delegate;
  std::shared_ptr<ZMKReachability> m_reachability;
  plat::foundation::NotificationCenter::Token m_observer = 0;
  bool m_bObserving = false;
};

// The relay of engine events to the application's general delegate.
class ZMKNotifier {
 public:
  ZMKNotifier() = delete;
  static void initDelegate();
  static void setGeneralDelegate(std::shared_ptr<ZMKGeneralDelegate> generalDelegate);
  // Type 7 (network error) calls onGetNetworkState(2) when the delegate
  // implements it.
  static void msgProc(int type, int wParam, int lParam);
};

}  // namespace _zenmo_framework
