// The location and compass service's link to the platform's location
// manager: keeps the best fix, posts "NotificationLocationUpdate", and hands
// denials to the device API's update step.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/location/location.h"

namespace _zenmo_vi {

class IphoneGPSMan : public plat::location::LocationManagerDelegate,
                     public std::enable_shared_from_this<IphoneGPSMan> {
 public:
  static std::shared_ptr<IphoneGPSMan> sharedInstance();

  bool initializeLocation();
  bool unInitializeLocation();
  bool initializeHeading();
  bool unInitializeHeading();
  void startUpdatingLocation();
  void stopUpdatingLocation();
  void startUpdatingHeading();
  void stopUpdatingHeading();
  bool compassAvailable();
  bool getLastLocation(CVGpsDetailInfo* info);

  void locationManager(plat::location::LocationManager& manager, const plat::location::Location& newLocation,
                       const plat::location::Location* oldLocation);
  void locationManagerDidUpdateHeading(plat::location::LocationManager& manager,
                                       const plat::location::Heading& heading);
  void locationManagerDidFailWithError(plat::location::LocationManager& manager,
                                       const plat::location::Error& error);

  std::shared_ptr<plat::location::LocationManager> locationManager() const;
  std::optional<plat::location::Location> bestEffortAtLocation() const;
  int gotLocation() const;

  // The platform delegate's calls.
  void DidUpdateToLocation(plat::location::LocationManager& m, const plat::location::Location& fix,
                           const plat::location::Location* old) override {
    locationManager(m, fix, old);
  }
  void DidUpdateHeading(plat::location::LocationManager& m, const plat::location::Heading& h) override {
    locationManagerDidUpdateHeading(m, h);
  }
  void DidFailWithError(plat::location::LocationManager& m, const plat::location::Error& e) override {
    locationManagerDidFailWithError(m, e);
  }

 private:
  IphoneGPSMan();
  mutable std::mutex m_mu;  // the fields below; delegate calls and readers meet here
  std::shared_ptr<plat::location::LocationManager> m_locationManager;
  std::optional<plat::location::Location> m_bestEffortAtLocation;
  int m_bGotLocation = 0;
};

}  // namespace _zenmo_vi
