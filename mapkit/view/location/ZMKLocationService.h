// The public location service: owns the platform's location manager,
// configures it, and reports each fix shifted into the kit's coordinates,
// each heading and each failure to its delegate. Main thread only.
#pragma once

#include <memory>

#include "mapkit/view/location/ZMKUserLocation.h"
#include "platform/location/location.h"

namespace _zenmo_framework {

// Every call is optional.
class ZMKLocationServiceDelegate {
 public:
  // The empty bodies below let a delegate override just the calls it needs.
  virtual ~ZMKLocationServiceDelegate() = default;
  virtual void willStartLocatingUser() {}
  virtual void didStopLocatingUser() {}
  // Receives the service's one live record, which later fixes change; copy what has to be kept.
  virtual void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& /*userLocation*/) {}
  // The record still holds the last position, and isUpdating is false during this call.
  virtual void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& /*userLocation*/) {}
  virtual void didFailToLocateUserWithError(const plat::location::Error& /*error*/) {}
};

// The user-location record the service reports, and the manager's delegate.
class ZMKLocationServiceInternal : public ZMKUserLocation,
                                   public plat::location::LocationManagerDelegate,
                                   public std::enable_shared_from_this<ZMKLocationServiceInternal> {
 public:
  // These overrides read the fields declared below. The base class has private fields of its own
  // for the same values, which this class leaves untouched.
  bool isUpdating() const override { return _updating; }
  // The shifted position, null until the first usable fix. The object is replaced and not edited,
  // so a pointer taken earlier keeps its old values.
  CLLocation location() const override { return _location; }
  CLHeading heading() const override { return _heading; }
  std::optional<std::string> title() const override { return _title; }
  void setTitle(std::optional<std::string> t) override { _title = std::move(t); }
  std::optional<std::string> subtitle() const override { return _subtitle; }
  void setSubtitle(std::optional<std::string> t) override { _subtitle = std::move(t); }

  // Called through the service's setDelegate; setting it here alone would leave start and stop
  // notices going to the service's former delegate.
  void setDelegate(const std::shared_ptr<ZMKLocationServiceDelegate>& d) { _delegate = d; }
  // The raw coordinate last shifted, as the manager delivered it.
  CLLocationCoordinate2D curGPSCoordinate() const { return _curGPSCoordinate; }
  // The shifted partner of curGPSCoordinate, as last reported in location().
  CLLocationCoordinate2D curQZCoordinate() const { return _curQZCoordinate; }
  // How many raw coordinates were shifted so far.
  int shifts() const { return shifts_; }

  // The previous fix is ignored; the comparison uses the stored raw coordinate instead.
  void DidUpdateToLocation(plat::location::LocationManager& manager, const plat::location::Location& fix,
                           const plat::location::Location* old) override;
  void DidUpdateHeading(plat::location::LocationManager& manager, const plat::location::Heading& heading) override;
  void DidFailWithError(plat::location::LocationManager& manager, const plat::location::Error& error) override;

 private:
  // This and the next field form a pair: the second is the shift of the first, and both change
  // together.
  CLLocationCoordinate2D _curGPSCoordinate{0, 0};
  CLLocationCoordinate2D _curQZCoordinate{0, 0};
  bool _updating = false;
  CLLocation _location;
  CLHeading _heading;
  // Starts with the default title, which the application may replace or clear.
  std::optional<std::string> _title = std::string(kZMKUserLocationTitle);
  std::optional<std::string> _subtitle;
  // Weak, so the record does not keep the application's object alive.
  std::weak_ptr<ZMKLocationServiceDelegate> _delegate;
  int shifts_ = 0;
};

// Instances come from init alone, which leaves the record and the manager non-null. The setters,
// start and stop rely on that and test neither.
class ZMKLocationService {
 public:
  // Null when the location module's version differs from the base module's.
  static std::shared_ptr<ZMKLocationService> init();
  ~ZMKLocationService();
  // Not copyable: a copy would share the manager, and destroying one running copy would stop
  // updates for the other.
  ZMKLocationService(const ZMKLocationService&) = delete;
  ZMKLocationService& operator=(const ZMKLocationService&) = delete;

  // Class operations.
  static void initialize();
  // The class-level setters take a value and drop it, and the matching getters return fixed
  // defaults. Use the instance setters to change a running service.
  static void setLocationDistanceFilter(double) {}
  static void setLocationDesiredAccuracy(double) {}
  static double getCurrentLocationDistanceFilter() { return plat::location::kDistanceFilterNone; }
  static double getCurrentLocationDesiredAccuracy() { return plat::location::kLocationAccuracyBest; }

  // Each instance setter stores the value for its getter and then hands it to the manager; the two
  // flags below are handed over subject to the system version.
  void setDesiredAccuracy(double metres);
  double desiredAccuracy() const { return _desiredAccuracy; }
  void setDistanceFilter(double metres);
  double distanceFilter() const { return _distanceFilter; }
  void setHeadingFilter(double degrees);
  double headingFilter() const { return _headingFilter; }
  void setPausesLocationUpdatesAutomatically(bool pauses);
  bool pausesLocationUpdatesAutomatically() const { return _pausesLocationUpdatesAutomatically; }
  void setAllowsBackgroundLocationUpdates(bool allows);
  bool allowsBackgroundLocationUpdates() const { return _allowsBackgroundLocationUpdates; }

  // Null when no delegate was set or when it has been destroyed.
  std::shared_ptr<ZMKLocationServiceDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKLocationServiceDelegate>& d);
  // The same object for the life of the service, so it can be fetched before the first fix; its
  // location is null until then.
  std::shared_ptr<ZMKUserLocation> userLocation() const { return _internal; }

  // A second start while running does nothing, and neither does a stop while stopped, so the
  // delegate gets one notice per real change.
  void startUserLocationService();
  void stopUserLocationService();
  bool isLocationing() const { return _isLocationing; }

  // What tests look at.
  const std::shared_ptr<plat::location::LocationManager>& locationManager() const { return _locationManager; }
  const std::shared_ptr<ZMKLocationServiceInternal>& internal() const { return _internal; }

 private:
  ZMKLocationService() = default;
  void initLocationManager();

  // Shared because the manager's callbacks pass it to the delegate through shared_from_this, which
  // needs a shared owner.
  std::shared_ptr<ZMKLocationServiceInternal> _internal;
  bool _isLocationing = false;
  std::shared_ptr<plat::location::LocationManager> _locationManager;
  bool _pausesLocationUpdatesAutomatically = true;
  bool _allowsBackgroundLocationUpdates = false;
  // A second weak reference, used for the start and stop notices; the record uses its own for
  // fixes, headings and errors.
  std::weak_ptr<ZMKLocationServiceDelegate> _delegate;
  // The defaults from here on match what init passes to the manager, so getters and manager agree
  // from the start.
  double _distanceFilter = plat::location::kDistanceFilterNone;
  double _desiredAccuracy = plat::location::kLocationAccuracyBest;
  double _headingFilter = 1;
};

// "3.0.0".
const char* ZMKGetLocationComponentVersion();
// 1 when it equals the base module's version; else the two console lines
// and 0.
int ZMKCheckLocationComponentVersion();

}  // namespace _zenmo_framework
