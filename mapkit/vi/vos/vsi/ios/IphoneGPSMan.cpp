/*
 * Runs a platform location manager and keeps the latest accepted position for callers that poll
 * with getLastLocation. Reports come back through the delegate methods: positions are filtered,
 * stored and announced by a notification, while headings go straight to CVDeviceAPI. m_mu guards
 * the manager pointer, the position and the got-location flag, and is released before calls to the
 * manager, CVDeviceAPI or the notification center. The object must be owned by a shared_ptr, as
 * sharedInstance arranges, because the delegate is set from weak_from_this.
 */
#include "mapkit/vi/vos/vsi/ios/IphoneGPSMan.h"

#include <nlohmann/json.hpp>

#include "platform/clock/clock.h"
#include "platform/foundation/notification_center.h"

namespace _zenmo_vi {
namespace {

namespace loc = plat::location;

constexpr double kAccuracyBest = -1;
constexpr int64_t kMaxFixAgeMs = 1000;
constexpr double kWorstAccuracy = 2000;

}  // namespace

IphoneGPSMan::IphoneGPSMan() : m_locationManager(loc::LocationManager::Create()) {}

// The holder is allocated and not deleted, so the instance outlives static destruction at exit. If
// the nothrow allocation fails, the once flag is still spent and later calls give null too.
std::shared_ptr<IphoneGPSMan> IphoneGPSMan::sharedInstance() {
  static std::once_flag once;
  static std::shared_ptr<IphoneGPSMan>* instance = nullptr;
  std::call_once(once, [] {
    IphoneGPSMan* man = new (std::nothrow) IphoneGPSMan();
    if (man) instance = new std::shared_ptr<IphoneGPSMan>(man);
  });
  return instance ? *instance : nullptr;
}

std::shared_ptr<loc::LocationManager> IphoneGPSMan::locationManager() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_locationManager;
}

std::optional<loc::Location> IphoneGPSMan::bestEffortAtLocation() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_bestEffortAtLocation;
}

int IphoneGPSMan::gotLocation() const {
  std::lock_guard<std::mutex> g(m_mu);
  return m_bGotLocation;
}

bool IphoneGPSMan::initializeLocation() {
  std::shared_ptr<loc::LocationManager> manager;
  {
    std::lock_guard<std::mutex> g(m_mu);
    // The stored position stays, but getLastLocation reports no fix until a new one sets the flag
    // again. Clearing the flag also lets the next fix in whatever its age.
    m_bGotLocation = 0;
    manager = m_locationManager;
  }
  if (manager) {
    manager->SetDelegate(weak_from_this());
    manager->SetDesiredAccuracy(kAccuracyBest);
    manager->StartUpdatingLocation();
  }
  return true;
}

// Stops updates before clearing the position. The flag keeps its value, which is why
// getLastLocation tests the position as well.
bool IphoneGPSMan::unInitializeLocation() {
  if (auto manager = locationManager()) manager->StopUpdatingLocation();
  std::lock_guard<std::mutex> g(m_mu);
  m_bestEffortAtLocation.reset();
  return true;
}

bool IphoneGPSMan::initializeHeading() {
  auto manager = loc::LocationManager::Create();
  {
    std::lock_guard<std::mutex> g(m_mu);
    // The new manager replaces the previous one for location calls too, since both kinds of
    // updates use this pointer.
    m_locationManager = manager;
  }
  manager->SetDelegate(weak_from_this());
  manager->SetDesiredAccuracy(kAccuracyBest);
  manager->StartUpdatingHeading();
  return true;
}

bool IphoneGPSMan::unInitializeHeading() {
  std::shared_ptr<loc::LocationManager> manager;
  {
    std::lock_guard<std::mutex> g(m_mu);
    // Leaves m_locationManager null, so the start and stop methods do nothing and compassAvailable
    // gives false until initializeHeading creates another manager. The old one is stopped and
    // released outside the lock.
    manager.swap(m_locationManager);
  }
  if (manager) manager->StopUpdatingHeading();
  return true;
}

void IphoneGPSMan::startUpdatingLocation() {
  if (auto manager = locationManager()) {
    manager->SetDelegate(weak_from_this());
    manager->StartUpdatingLocation();
  }
}

void IphoneGPSMan::stopUpdatingLocation() {
  if (auto manager = locationManager()) {
    manager->StopUpdatingLocation();
    // Position and heading reports share this delegate; the start and initialize methods set it
    // again.
    manager->SetDelegate({});
  }
  std::lock_guard<std::mutex> g(m_mu);
  m_bGotLocation = 0;
  m_bestEffortAtLocation.reset();
}

void IphoneGPSMan::startUpdatingHeading() {
  if (auto manager = locationManager()) {
    manager->SetDelegate(weak_from_this());
    manager->StartUpdatingHeading();
  }
}

void IphoneGPSMan::stopUpdatingHeading() {
  if (auto manager = locationManager()) {
    manager->StopUpdatingHeading();
    manager->SetDelegate({});
  }
}

bool IphoneGPSMan::compassAvailable() { return locationManager() && loc::LocationManager::HeadingAvailable(); }

// Returns true even without a fix, so callers must look at status or valid: 3 and 1 with a
// position, status 1 and otherwise default fields without.
bool IphoneGPSMan::getLastLocation(CVGpsDetailInfo* info) {
  if (!info) return false;
  *info = CVGpsDetailInfo{};
  std::lock_guard<std::mutex> g(m_mu);
  if (m_bGotLocation && m_bestEffortAtLocation) {
    const loc::Location& best = *m_bestEffortAtLocation;
    info->status = 3;
    info->longitude = static_cast<float>(best.longitude);
    info->latitude = static_cast<float>(best.latitude);
    info->course = static_cast<float>(best.course);
    info->speed = static_cast<float>(best.speed);
    info->accuracy = static_cast<float>(best.horizontal_accuracy);
    info->valid = 1;
  } else {
    info->status = 1;
  }
  return true;
}

void IphoneGPSMan::locationManager(loc::LocationManager&, const loc::Location& newLocation, const loc::Location*) {
  {
    std::lock_guard<std::mutex> g(m_mu);
    const int64_t age = plat::Clock::NowMs() - newLocation.timestamp_ms;
    // An old fix is refused only once a current one is held: at an age of 1500 ms it is still
    // taken as the first.
    if (age > kMaxFixAgeMs && m_bGotLocation) return;
    if (newLocation.horizontal_accuracy < 0) return;
    // Tests the stored position, not the flag, so a 2500 m fix is taken only when nothing is
    // stored. Under the limit the newer fix wins even if it is coarser: 50 m replaces 10 m.
    if (m_bestEffortAtLocation && newLocation.horizontal_accuracy > kWorstAccuracy) return;
    m_bestEffortAtLocation = newLocation;
    m_bGotLocation = 1;
  }
  // Posted after the lock is released, because an observer that calls getLastLocation from inside
  // Post would otherwise block on m_mu.
  plat::foundation::NotificationCenter::Default().Post("NotificationLocationUpdate", this,
                                                       {{"altitude", newLocation.altitude}});
}

void IphoneGPSMan::locationManagerDidUpdateHeading(loc::LocationManager&, const loc::Heading& heading) {
  // The cast drops the fraction, so 359.9 becomes 359.
  CVDeviceAPI::UpdateCompassInfo(static_cast<int>(heading.magnetic_heading));
}

void IphoneGPSMan::locationManagerDidFailWithError(loc::LocationManager& manager, const loc::Error& error) {
  if (error.domain != loc::kErrorDomain) return;
  // These two errors restart the updates and leave the stored position and the flag as they are.
  if (error.code == loc::kErrorLocationUnknown || error.code == loc::kErrorNetwork) {
    manager.StopUpdatingLocation();
    manager.StartUpdatingLocation();
    return;
  }
  if (error.code != loc::kErrorDenied) return;
  CVGpsDetailInfo info;
  {
    std::lock_guard<std::mutex> g(m_mu);
    // After a denial getLastLocation reports status 1, though the position stays stored. The
    // update sent below carries that last position with status 1 and leaves valid at its default.
    m_bGotLocation = 0;
    info.status = 1;
    if (m_bestEffortAtLocation) {
      const loc::Location& best = *m_bestEffortAtLocation;
      info.longitude = static_cast<float>(best.longitude);
      info.latitude = static_cast<float>(best.latitude);
      info.course = static_cast<float>(best.course);
      info.speed = static_cast<float>(best.speed);
      info.accuracy = static_cast<float>(best.horizontal_accuracy);
    }
  }
  CVDeviceAPI::UpdateGpsInfo(info);
  plat::foundation::NotificationCenter::Default().Post("ZENMOMAP.LOCATION.ERROR", this);
}

}  // namespace _zenmo_vi
