/*
 * Follows one observer through sensor changes with monitoring off, on and off again, counting
 * posts and recording the state seen during each.
 */
#include "platform/device/proximity.h"

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"

namespace dev = plat::device;

namespace {

TEST(Proximity, ChangesArePostedOnlyWhileMonitoring) {
  int posts = 0;
  bool stateSeen = false;
  auto token = plat::foundation::NotificationCenter::Default().AddObserver(
      dev::UIDeviceProximityStateDidChangeNotification, nullptr, [&](const plat::foundation::Notification&) {
        ++posts;
        // Asks for the state from inside the notification, which works only if no proximity lock
        // is held while posting.
        stateSeen = dev::ProximityState();
      });
  dev::SetProximitySensorNear(true);  // not monitoring
  EXPECT_EQ(posts, 0);
  EXPECT_FALSE(dev::ProximityState());

  // Turning monitoring on reveals the reading stored earlier but posts nothing, as the count below
  // confirms.
  dev::SetProximityMonitoringEnabled(true);
  EXPECT_TRUE(dev::IsProximityMonitoringEnabled());
  EXPECT_TRUE(dev::ProximityState());
  dev::SetProximitySensorNear(true);  // no change
  EXPECT_EQ(posts, 0);
  dev::SetProximitySensorNear(false);
  EXPECT_EQ(posts, 1);
  EXPECT_FALSE(stateSeen);
  dev::SetProximitySensorNear(true);
  EXPECT_EQ(posts, 2);
  EXPECT_TRUE(stateSeen);

  dev::SetProximityMonitoringEnabled(false);
  EXPECT_FALSE(dev::ProximityState());
  // Leaves the state, which the whole process shares, as it began.
  dev::SetProximitySensorNear(false);
  EXPECT_EQ(posts, 2);
  // The observer refers to locals of this case, so it must be removed before they go.
  plat::foundation::NotificationCenter::Default().RemoveObserver(token);
}

}  // namespace
