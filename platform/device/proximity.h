// The proximity sensor. The host says whether something is near the screen;
// the device reports it, and posts UIDeviceProximityStateDidChangeNotification
// on the default notification centre (on the host's thread), only while
// monitoring is on. With monitoring off the state reads false.
#pragma once

namespace plat::device {

inline constexpr char UIDeviceProximityStateDidChangeNotification[] = "UIDeviceProximityStateDidChangeNotification";

void SetProximityMonitoringEnabled(bool enabled);
bool IsProximityMonitoringEnabled();
bool ProximityState();

// Host side.
void SetProximitySensorNear(bool near);

}  // namespace plat::device
