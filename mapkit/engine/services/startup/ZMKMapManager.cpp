/*
 * Ties the engine's life to a manager object and carries network news between the platform, the
 * engine and the application. The manager's init registers an observer, starts a host monitor and
 * then starts the engine; the destructor undoes all three. A change seen by the monitor is posted
 * on the notification centre, comes back to the manager, and ends as the engine's "net" parameter
 * and a DNS refresh. Failure events take a separate path through a process-wide delegate. Monitors
 * list themselves under a lock, so that a notification's sender can be matched before it is used.
 */
#include "mapkit/engine/services/startup/ZMKMapManager.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"

namespace _zenmo_framework {

using _zenmo_vi::ZMKNotificationCenter;

const char* const kZMKNetworkReachabilityChangedNotification = "ZMKNetworkReachabilityChangedNotification";

namespace {

// Allocated once and never deleted, so a call arriving while static objects are destroyed at exit
// still finds a live mutex.
std::mutex& NotifierLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::shared_ptr<ZMKGeneralDelegate>& NotifierDelegate() {
  static auto* d = new std::shared_ptr<ZMKGeneralDelegate>();
  return *d;
}

}  // namespace

// ---- reachability ----

namespace {
std::mutex& MonitorLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<const ZMKReachability*>& Monitors() {
  static auto* v = new std::vector<const ZMKReachability*>();
  return *v;
}
}  // namespace

// Returns a copy, so callers walk it without holding the lock. The pointers own nothing and are
// good only while their monitors live.
std::vector<const ZMKReachability*> ZMKReachability::Living() {
  std::lock_guard<std::mutex> g(MonitorLock());
  return Monitors();
}

ZMKReachability::ZMKReachability() {
  std::lock_guard<std::mutex> g(MonitorLock());
  Monitors().push_back(this);
}

std::shared_ptr<ZMKReachability> ZMKReachability::reachabilityWithHostName(const std::string& host) {
  auto watcher = plat::net::Reachability::ForHostName(host);
  if (!watcher) return nullptr;
  auto r = std::make_shared<ZMKReachability>();
  r->m_watcher = std::move(watcher);
  r->m_host = host;
  return r;
}

// The watcher is stopped before the address leaves the list, while the object is still whole.
ZMKReachability::~ZMKReachability() {
  stopNotifier();
  std::lock_guard<std::mutex> g(MonitorLock());
  auto& v = Monitors();
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

bool ZMKReachability::startNotifier() {
  if (!m_watcher) return false;
  // The address serves only as an identity: it does not keep the monitor alive, and receivers must
  // match it against Living() before using it. The callback is set before scheduling, so the first
  // change already finds it.
  const void* sender = this;
  m_watcher->SetCallback([sender](const std::optional<plat::net::Flags>&) {
    ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNetworkReachabilityChangedNotification, sender);
  });
  return m_watcher->Schedule(plat::dispatch::Main());
}

// Runs twice when a manager goes away, once from its destructor and once from the monitor's, so it
// has to tolerate a repeat.
void ZMKReachability::stopNotifier() {
  if (!m_watcher) return;
  m_watcher->Unschedule();
  m_watcher->SetCallback(nullptr);
}

ZMKReachability::Status ZMKReachability::StatusOfFlags(const plat::net::Flags& f) {
  if (!f.reachable) return kNotReachable;
  Status status = kNotReachable;
  // A link that needs no connection first is taken as Wi-Fi, as is one that
  // connects by itself on demand or on traffic without the user.
  if (!f.connection_required) status = kReachableViaWiFi;
  if ((f.connection_on_demand || f.connection_on_traffic) && !f.intervention_required) status = kReachableViaWiFi;
  // Tested last so that cellular wins over the Wi-Fi guesses. Reachable with no other flag gives
  // 1, reachable with only connection_required gives 0, and adding cellular to either gives 2.
  if (f.cellular) status = kReachableViaWWAN;
  return status;
}

ZMKReachability::Status ZMKReachability::currentReachabilityStatus() const {
  if (!m_watcher) return kNotReachable;
  const auto flags = m_watcher->GetFlags();
  return flags ? StatusOfFlags(*flags) : kNotReachable;
}

// ---- manager ----

ZMKMapManager* ZMKMapManager::init() {
  auto& center = ZMKNotificationCenter::sharedInstance()->defaultCenter();
  // A strong pointer in the observer would keep the manager alive, and the destructor that removes
  // the observer would never run.
  std::weak_ptr<ZMKMapManager> weak = weak_from_this();
  // Registered before the monitor starts, so its first change is not missed.
  m_observer = center.AddObserver(kZMKNetworkReachabilityChangedNotification, nullptr,
                                  [weak](const plat::foundation::Notification& n) {
                                    if (auto self = weak.lock()) self->reachabilityChanged(n);
                                  });
  m_bObserving = true;
  m_reachability =
      ZMKReachability::reachabilityWithHostName(plat::settings::GetString("mapkit.reachability_host", "map.zenmo.com"));
  if (m_reachability) m_reachability->startNotifier();
  // shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the manager.
  CAppMan::GetInstance()->Start(shared_from_this());
  return this;
}

ZMKMapManager::~ZMKMapManager() {
  // A manager that never ran init has no token to give back.
  if (m_bObserving) ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(m_observer);
  if (m_reachability) m_reachability->stopNotifier();
  stop();
  CAppMan::GetInstance()->Shutdown();
}

bool ZMKMapManager::start(const std::string&, std::shared_ptr<ZMKGeneralDelegate> generalDelegate) {
  if (!CAppMan::GetInstance()->StartNetwork()) return false;
  // Stored only after the network is up, so a failed start keeps the earlier delegate.
  m_delegate = std::move(generalDelegate);
  return true;
}

bool ZMKMapManager::stop() {
  CAppMan::GetInstance()->StopNetwork();
  return true;
}

int ZMKMapManager::getTotalSendFlaxLength() { return CAppMan::GetInstance()->GetTotalSendLength(); }
int ZMKMapManager::getTotalRecvFlaxLength() { return CAppMan::GetInstance()->GetTotalRecvLength(); }

void ZMKMapManager::reachabilityChanged(const plat::foundation::Notification& notification) {
  // The sender is a monitor; only the kit's own monitors are read through it.
  const ZMKReachability* monitor = m_reachability.get();
  if (notification.sender != nullptr && notification.sender != monitor) {
    monitor = nullptr;
    for (const ZMKReachability* known : ZMKReachability::Living()) {
      if (known == notification.sender) monitor = known;
    }
  }
  // With no matching monitor the status counts as not reachable.
  const int status = monitor ? monitor->currentReachabilityStatus() : 0;
  char net[16];
  std::snprintf(net, sizeof net, "%d", status == 1 || status == 2 ? status : 0);
  // The parameter goes in first, so the new status is already stored when the hosts are queued for
  // resolution.
  CAppMan::GetInstance()->SetCommonParam("net", CVString(net));
  CAppMan::GetInstance()->RefreshDns();
}

void ZMKMapManager::logEnable(bool enable, int module) {
  if (module == 0) CAppMan::SetLogEnabled(enable);
}

// ---- notifier ----

void ZMKNotifier::initDelegate() {
  std::lock_guard<std::mutex> g(NotifierLock());
  NotifierDelegate().reset();
}

void ZMKNotifier::setGeneralDelegate(std::shared_ptr<ZMKGeneralDelegate> generalDelegate) {
  std::lock_guard<std::mutex> g(NotifierLock());
  // The replaced delegate may be destroyed here with the lock held, so its destructor must not
  // call into the notifier.
  NotifierDelegate() = std::move(generalDelegate);
}

void ZMKNotifier::msgProc(int type, int, int) {
  if (type != 7) return;
  std::shared_ptr<ZMKGeneralDelegate> d;
  {
    std::lock_guard<std::mutex> g(NotifierLock());
    // The copy keeps the delegate alive during the call, and calling outside the lock lets it set
    // another delegate without a deadlock.
    d = NotifierDelegate();
  }
  if (d && d->respondsToOnGetNetworkState()) d->onGetNetworkState(2);
}

}  // namespace _zenmo_framework
