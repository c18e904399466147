/*
 * Runs the platform's location manager for the kit and turns its raw fixes into the kit's shifted
 * coordinates. Creation checks the version, makes the manager and pushes the settings to it;
 * starting then makes the internal record the manager's delegate. From there the manager calls the
 * record, which updates itself and passes itself on to the application's delegate. Service and
 * record both hold that delegate weakly, so setDelegate has to set the two together.
 */
#include "mapkit/view/location/ZMKLocationService.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/device/device.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace loc = plat::location;

const char* ZMKGetLocationComponentVersion() { return "3.0.0"; }

int ZMKCheckLocationComponentVersion() {
  const char* base = ZMKBaseComponentVersion();
  // A null base version counts as a mismatch, and the null test must come first because strcmp
  // needs a valid string.
  if (base != nullptr && std::strcmp(base, ZMKGetLocationComponentVersion()) == 0) return 1;
  plat::foundation::Log("/****** ZenmoMapAPI 重要提醒 ******/");
  plat::foundation::Log("location组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
  return 0;
}

void ZMKLocationServiceInternal::DidUpdateToLocation(loc::LocationManager&, const loc::Location& fix,
                                                     const loc::Location*) {
  // NaN passes a "negative" test and later becomes an undefined integer
  // conversion in the accuracy circle; a fix without a real position is as
  // unusable as one with negative accuracy.
  if (!(fix.horizontal_accuracy >= 0)) return;
  if (!std::isfinite(fix.latitude) || !std::isfinite(fix.longitude)) return;
  // A repeat of the last raw coordinate reuses the earlier shift. Shifting it again could give a
  // slightly different point, and the marker would move although the user did not.
  if (fix.longitude != _curGPSCoordinate.longitude || fix.latitude != _curGPSCoordinate.latitude) {
    _curGPSCoordinate = CLLocationCoordinate2D{fix.latitude, fix.longitude};
    const ZMPoint mc = ZMAppTools::CoordinateEncrypt(fix.longitude, fix.latitude, ZMAppTools::kCoorTypeWGS84);
    const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
    // x carries the longitude and y the latitude, so they swap places for the latitude-first
    // coordinate.
    _curQZCoordinate = CLLocationCoordinate2D{ll.y, ll.x};
    ++shifts_;
  }
  _updating = true;
  // Copies the fix so that altitude, accuracy, speed and time stay as delivered and just the
  // position is replaced. A fresh object leaves a location that somebody already holds unchanged.
  auto shifted = std::make_shared<loc::Location>(fix);
  shifted->latitude = _curQZCoordinate.latitude;
  shifted->longitude = _curQZCoordinate.longitude;
  _location = std::move(shifted);
  if (auto d = _delegate.lock()) d->didUpdateZMKUserLocation(shared_from_this());
}

void ZMKLocationServiceInternal::DidUpdateHeading(loc::LocationManager&, const loc::Heading& heading) {
  _heading = std::make_shared<const loc::Heading>(heading);
  // The flag tells what came last: true after a position, false after a heading. The location
  // itself is kept.
  _updating = false;
  if (auto d = _delegate.lock()) d->didUpdateUserHeading(shared_from_this());
}

void ZMKLocationServiceInternal::DidFailWithError(loc::LocationManager&, const loc::Error& error) {
  if (auto d = _delegate.lock()) d->didFailToLocateUserWithError(error);
}

void ZMKLocationService::initialize() {
  // Runs the check once per process, however many services are created.
  static std::once_flag once;
  std::call_once(once, [] { (void)ZMKCheckLocationComponentVersion(); });
}

std::shared_ptr<ZMKLocationService> ZMKLocationService::init() {
  initialize();
  // Checks again because the one-time check discards its result; a mismatch therefore logs its
  // lines here on each call.
  if (!ZMKCheckLocationComponentVersion()) return nullptr;
  std::shared_ptr<ZMKLocationService> s(new ZMKLocationService);
  s->_internal = std::make_shared<ZMKLocationServiceInternal>();
  s->_isLocationing = false;
  // Has to come before the setters below, which use the manager without a null test.
  s->initLocationManager();
  s->setDistanceFilter(loc::kDistanceFilterNone);
  s->setDesiredAccuracy(loc::kLocationAccuracyBest);
  s->setHeadingFilter(1);
  s->setPausesLocationUpdatesAutomatically(true);
  s->setAllowsBackgroundLocationUpdates(false);
  return s;
}

void ZMKLocationService::initLocationManager() {
  _locationManager = loc::LocationManager::Create();
  const nlohmann::json info = plat::foundation::MainBundle::InfoDictionary();
  const bool always = info.contains("NSLocationAlwaysUsageDescription");
  const bool whenInUse = info.contains("NSLocationWhenInUseUsageDescription");
  if (!loc::LocationManager::RespondsToRequestAuthorization()) return;
  // Asks for permanent access when the always text is the sole one present. With both texts, or
  // neither, it asks for when-in-use access.
  if (always && !whenInUse) {
    _locationManager->RequestAlwaysAuthorization();
  } else {
    _locationManager->RequestWhenInUseAuthorization();
  }
}

ZMKLocationService::~ZMKLocationService() {
  // The delegate, if still alive, hears didStopLocatingUser during destruction too.
  if (_isLocationing) stopUserLocationService();
}

void ZMKLocationService::setDesiredAccuracy(double metres) {
  _desiredAccuracy = metres;
  _locationManager->SetDesiredAccuracy(metres);
}

void ZMKLocationService::setDistanceFilter(double metres) {
  _distanceFilter = metres;
  _locationManager->SetDistanceFilter(metres);
}

void ZMKLocationService::setHeadingFilter(double degrees) {
  _headingFilter = degrees;
  _locationManager->SetHeadingFilter(degrees);
}

void ZMKLocationService::setPausesLocationUpdatesAutomatically(bool pauses) {
  _pausesLocationUpdatesAutomatically = pauses;
  // The value is stored in any case, so the getter can differ from what the manager was told on a
  // system below 6.
  if (plat::device::SystemVersionNumber() >= 6 && loc::LocationManager::RespondsToPausesLocationUpdatesAutomatically()) {
    _locationManager->SetPausesLocationUpdatesAutomatically(pauses);
  }
}

void ZMKLocationService::setAllowsBackgroundLocationUpdates(bool allows) {
  _allowsBackgroundLocationUpdates = allows;
  if (plat::device::SystemVersionNumber() >= 9 && loc::LocationManager::RespondsToAllowsBackgroundLocationUpdates()) {
    _locationManager->SetAllowsBackgroundLocationUpdates(allows);
  }
}

void ZMKLocationService::setDelegate(const std::shared_ptr<ZMKLocationServiceDelegate>& d) {
  _delegate = d;
  _internal->setDelegate(d);
}

void ZMKLocationService::startUserLocationService() {
  if (_isLocationing) return;
  // Set before the delegate is called, so a start made from willStartLocatingUser returns at once.
  _isLocationing = true;
  _locationManager->SetDelegate(_internal);
  if (auto d = _delegate.lock()) d->willStartLocatingUser();
  _locationManager->StartUpdatingLocation();
  _locationManager->StartUpdatingHeading();
}

void ZMKLocationService::stopUserLocationService() {
  if (!_isLocationing) return;
  _isLocationing = false;
  // Detaches the record first, so nothing the manager delivers while shutting down reaches the
  // application.
  _locationManager->SetDelegate(std::weak_ptr<loc::LocationManagerDelegate>());
  _locationManager->StopUpdatingLocation();
  _locationManager->StopUpdatingHeading();
  if (auto d = _delegate.lock()) d->didStopLocatingUser();
}

}  // namespace _zenmo_framework
