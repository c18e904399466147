/*
 * Keeps the monitoring switch and the last sensor reading under one mutex, and posts a
 * notification when the reading changes while monitoring is on.
 */
#include "platform/device/proximity.h"

#include <mutex>

#include "platform/foundation/notification_center.h"

namespace plat::device {
namespace {

struct Proximity {
  std::mutex mu;
  bool monitoring = false;
  bool near = false;
};

Proximity& P() {
  // Never deleted, so it stays usable while the process exits.
  static auto* p = new Proximity;
  return *p;
}

}  // namespace

void SetProximityMonitoringEnabled(bool enabled) {
  std::lock_guard<std::mutex> g(P().mu);
  P().monitoring = enabled;
}

bool IsProximityMonitoringEnabled() {
  std::lock_guard<std::mutex> g(P().mu);
  return P().monitoring;
}

bool ProximityState() {
  std::lock_guard<std::mutex> g(P().mu);
  return P().monitoring && P().near;
}

void SetProximitySensorNear(bool near) {
  {
    std::lock_guard<std::mutex> g(P().mu);
    if (P().near == near) return;
    // Stored before the monitoring test, so a change made while monitoring is off shows once it is
    // turned on.
    P().near = near;
    if (!P().monitoring) return;
  }
  // Posted after the lock is released: an observer may call ProximityState, which takes the same
  // mutex.
  foundation::NotificationCenter::Default().Post(UIDeviceProximityStateDidChangeNotification);
}

}  // namespace plat::device
