/*
 * Keeps the process's location managers and geocoding answers, and passes fed fixes, headings and
 * errors on to delegates. Create puts a weak reference in a global registry; the Deliver functions
 * and SetAuthorization take a strong snapshot of it through Live and hand each manager to Feed,
 * which filters under the manager's lock and calls the delegate after releasing it. The registry
 * lock and a manager's lock are never held together, so they need no order between them. Geocoding
 * has its own global state and lock, and answers through the main queue.
 */
#include "platform/location/location.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/device/device.h"
#include "platform/dispatch/dispatch.h"

namespace plat::location {
namespace {

// Shared by all managers and guarded by mu. Entries of dead managers stay until the next Live call
// prunes them. The initial status is an authorised one, so starting a manager reports no denial
// until SetAuthorization sets one.
struct Registry {
  std::mutex mu;
  std::vector<std::weak_ptr<LocationManager>> managers;
  Authorization status = Authorization::kAuthorizedWhenInUse;
  bool heading_available = true;
  int when_in_use_requests = 0;
  int always_requests = 0;
};

// %g keeps six significant digits and drops trailing zeros: -1 gives "-1", 1234567 gives
// "1.23457e+06". The strings returned by Calls have this form.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Made on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

// Returns strong pointers so that callers can loop without the registry lock: a delegate called
// from such a loop may create a manager or read the authorisation status, and both take that lock.
// The snapshot also keeps each manager alive until the loop ends.
std::vector<std::shared_ptr<LocationManager>> Live() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  std::vector<std::shared_ptr<LocationManager>> out;
  std::vector<std::weak_ptr<LocationManager>> kept;
  for (auto& w : r.managers) {
    if (auto m = w.lock()) {
      kept.push_back(w);
      out.push_back(std::move(m));
    }
  }
  r.managers.swap(kept);
  return out;
}

bool Denied(Authorization s) { return s == Authorization::kDenied || s == Authorization::kRestricted; }

}  // namespace

// For a batch {A, B} after P the calls are (A, P) and (B, A). From the second fix on, previous
// points into the caller's vector, so a delegate must not keep it.
void LocationManagerDelegate::DidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations,
                                                 const Location* previous) {
  for (const Location& fix : locations) {
    DidUpdateToLocation(manager, fix, previous);
    previous = &fix;
  }
}

// Gives the free functions access to a manager's private state. Each method checks the updating
// flags and locks the delegate under mu_, then calls out with mu_ released. The mutex is not
// recursive, so a delegate calling LastLocation or StopUpdatingLocation from its callback would
// otherwise deadlock.
struct Feed {
  static void Locations(LocationManager& m, const std::vector<plat::location::Location>& fixes) {
    std::shared_ptr<LocationManagerDelegate> d;
    std::optional<plat::location::Location> old;
    std::vector<plat::location::Location> passed;
    {
      std::lock_guard<std::mutex> g(m.mu_);
      if (!m.updating_location_) return;
      d = m.delegate_.lock();
      // Copied before the loop moves last_ on, because the delegate is given the fix from before
      // this batch.
      old = m.last_;
      for (const auto& fix : fixes) {
        // Measured from the last fix let through, which moves within the batch. With a 200 m
        // filter, of fixes at 0, 150 and 300 m the first and third pass.
        if (m.distance_filter_ > 0 && m.last_ && Distance(*m.last_, fix) < m.distance_filter_) continue;
        passed.push_back(fix);
        m.last_ = fix;
      }
    }
    // A batch filtered down to nothing makes no call. Without a delegate last_ has still moved on.
    if (d && !passed.empty()) d->DidUpdateLocations(m, passed, old ? &*old : nullptr);
  }
  static void Heading(LocationManager& m, const plat::location::Heading& h) {
    std::shared_ptr<LocationManagerDelegate> d;
    {
      std::lock_guard<std::mutex> g(m.mu_);
      if (!m.updating_heading_) return;
      if (m.heading_filter_ > 0 && m.last_heading_) {
        double turn = std::fabs(h.magnetic_heading - m.last_heading_->magnetic_heading);
        // Takes the shorter way round the circle: 358 to 1 differs by 357, which becomes 3. This
        // relies on headings between 0 and 360.
        if (turn > 180) turn = 360 - turn;
        // Leaving last_heading_ alone here lets small turns add up: with a filter of 5, going from
        // 358 to 1 is dropped, but 4 then passes as 6 degrees from 358.
        if (turn < m.heading_filter_) return;
      }
      m.last_heading_ = h;
      d = m.delegate_.lock();
    }
    if (d) d->DidUpdateHeading(m, h);
  }
  static void Fail(LocationManager& m, const plat::location::Error& e) {
    std::shared_ptr<LocationManagerDelegate> d;
    {
      std::lock_guard<std::mutex> g(m.mu_);
      if (!m.updating_location_ && !m.updating_heading_) return;
      d = m.delegate_.lock();
    }
    if (d) d->DidFailWithError(m, e);
  }
};

std::shared_ptr<LocationManager> LocationManager::Create() {
  // The constructor is private, so make_shared cannot reach it. The shared_ptr owner is also what
  // weak_from_this in StartUpdatingLocation relies on.
  std::shared_ptr<LocationManager> m(new LocationManager);
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  r.managers.push_back(m);
  return m;
}

LocationManager::~LocationManager() = default;

void LocationManager::SetDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::Delegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return delegate_.lock();
}

// Takes no lock itself: the caller must hold mu_.
void LocationManager::Record(std::string call) { calls_.push_back(std::move(call)); }

std::vector<std::string> LocationManager::Calls() const {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

void LocationManager::SetDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> g(mu_);
  desired_accuracy_ = metres;
  Record("desiredAccuracy " + Number(metres));
}

void LocationManager::SetHeadingFilter(double degrees) {
  std::lock_guard<std::mutex> g(mu_);
  heading_filter_ = degrees;
  Record("headingFilter " + Number(degrees));
}

double LocationManager::HeadingFilter() const {
  std::lock_guard<std::mutex> g(mu_);
  return heading_filter_;
}

void LocationManager::SetPausesLocationUpdatesAutomatically(bool pauses) {
  std::lock_guard<std::mutex> g(mu_);
  pauses_ = pauses;
  Record(std::string("pausesLocationUpdatesAutomatically ") + (pauses ? "YES" : "NO"));
}

bool LocationManager::PausesLocationUpdatesAutomatically() const {
  std::lock_guard<std::mutex> g(mu_);
  return pauses_;
}

void LocationManager::SetAllowsBackgroundLocationUpdates(bool allows) {
  std::lock_guard<std::mutex> g(mu_);
  background_ = allows;
  Record(std::string("allowsBackgroundLocationUpdates ") + (allows ? "YES" : "NO"));
}

bool LocationManager::AllowsBackgroundLocationUpdates() const {
  std::lock_guard<std::mutex> g(mu_);
  return background_;
}

bool LocationManager::RespondsToRequestAuthorization() { return device::SystemVersionNumber() >= 8; }
bool LocationManager::RespondsToPausesLocationUpdatesAutomatically() { return device::SystemVersionNumber() >= 6; }
bool LocationManager::RespondsToAllowsBackgroundLocationUpdates() { return device::SystemVersionNumber() >= 9; }

double LocationManager::DesiredAccuracy() const {
  std::lock_guard<std::mutex> g(mu_);
  return desired_accuracy_;
}

void LocationManager::SetDistanceFilter(double metres) {
  std::lock_guard<std::mutex> g(mu_);
  distance_filter_ = metres;
  Record("distanceFilter " + Number(metres));
}

double LocationManager::DistanceFilter() const {
  std::lock_guard<std::mutex> g(mu_);
  return distance_filter_;
}

void LocationManager::StartUpdatingLocation() {
  {
    std::lock_guard<std::mutex> g(mu_);
    updating_location_ = true;
    Record("startUpdatingLocation");
  }
  if (Denied(AuthorizationStatus())) {
    // Held weakly, so a queued report does not keep the manager alive. Fail checks the flags again
    // when it runs, so a manager that has stopped all updates by then hears nothing.
    std::weak_ptr<LocationManager> self = weak_from_this();
    dispatch::Main()->Async([self] {
      if (auto m = self.lock()) Feed::Fail(*m, Error{kErrorDomain, kErrorDenied});
    });
  }
}

void LocationManager::StopUpdatingLocation() {
  std::lock_guard<std::mutex> g(mu_);
  // last_ is kept, so LastLocation still answers and the distance filter measures from it after
  // the next start.
  updating_location_ = false;
  Record("stopUpdatingLocation");
}

void LocationManager::StartUpdatingHeading() {
  std::lock_guard<std::mutex> g(mu_);
  updating_heading_ = true;
  // With no last heading, the first one after a start passes whatever the filter.
  last_heading_.reset();
  Record("startUpdatingHeading");
}

void LocationManager::StopUpdatingHeading() {
  std::lock_guard<std::mutex> g(mu_);
  updating_heading_ = false;
  Record("stopUpdatingHeading");
}

bool LocationManager::IsUpdatingLocation() const {
  std::lock_guard<std::mutex> g(mu_);
  return updating_location_;
}

bool LocationManager::IsUpdatingHeading() const {
  std::lock_guard<std::mutex> g(mu_);
  return updating_heading_;
}

std::optional<Location> LocationManager::LastLocation() const {
  std::lock_guard<std::mutex> g(mu_);
  return last_;
}

bool LocationManager::HeadingAvailable() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  return r.heading_available;
}

Authorization LocationManager::AuthorizationStatus() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  return r.status;
}

void LocationManager::RequestWhenInUseAuthorization() {
  {
    std::lock_guard<std::mutex> g(mu_);
    Record("requestWhenInUseAuthorization");
  }
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  ++r.when_in_use_requests;
}

void LocationManager::RequestAlwaysAuthorization() {
  {
    std::lock_guard<std::mutex> g(mu_);
    Record("requestAlwaysAuthorization");
  }
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  ++r.always_requests;
}

int AlwaysRequests() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  return r.always_requests;
}

// The status is stored before any delegate is called, so one that reads AuthorizationStatus sees
// the new value. A denial is reported even if the status was already denied;
// DidChangeAuthorization goes out only on a change, after the errors.
void SetAuthorization(Authorization status) {
  bool changed;
  {
    auto& r = R();
    std::lock_guard<std::mutex> g(r.mu);
    changed = r.status != status;
    r.status = status;
  }
  if (Denied(status)) {
    for (auto& m : Live()) {
      // Fail alone would also let through managers that follow only the heading, hence the extra
      // test.
      if (m->IsUpdatingLocation()) Feed::Fail(*m, Error{kErrorDomain, kErrorDenied});
    }
  }
  if (changed) {
    for (auto& m : Live()) {
      if (auto d = m->Delegate()) d->DidChangeAuthorization(*m, status);
    }
  }
}

int WhenInUseRequests() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  return r.when_in_use_requests;
}

void ResetWhenInUseRequestsForTesting() {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  r.when_in_use_requests = 0;
  r.always_requests = 0;
}

void SetHeadingAvailable(bool available) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  r.heading_available = available;
}

void DeliverLocations(const std::vector<Location>& fixes) {
  for (auto& m : Live()) Feed::Locations(*m, fixes);
}

void DeliverLocation(const Location& fix) { DeliverLocations({fix}); }

// Haversine formula. Only the squared sine of half the longitude difference enters, so the date
// line needs no special case: 179.5 to -179.5 is -359 degrees and gives the same as 1 degree,
// about 111195 m on the equator.
double Distance(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadius = 6371000;
  constexpr double kRad = M_PI / 180;
  const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding could lift the root just above 1 for opposite points, where asin gives NaN; the cap
  // prevents that.
  return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

// ---- reverse geocoding ----

namespace {

struct GeocodeState {
  std::mutex mu;
  std::vector<GeocodeEntry> table;
  int64_t delay_ms = 0;
  std::vector<Location> requests;
};

GeocodeState& G() {
  static GeocodeState* g = new GeocodeState;
  return *g;
}

}  // namespace

std::shared_ptr<Geocoder> Geocoder::Create() { return std::shared_ptr<Geocoder>(new Geocoder); }

// The answer is worked out here, under the lock, and only its delivery is put off: changing the
// table afterwards does not alter an answer already queued.
void Geocoder::ReverseGeocodeLocation(const Location& location, Completion completion) {
  std::vector<PlacemarkPtr> found;
  std::optional<Error> error;
  int64_t delay;
  {
    auto& g = G();
    std::lock_guard<std::mutex> l(g.mu);
    g.requests.push_back(location);
    delay = g.delay_ms;
    for (const auto& e : g.table) {
      // A location exactly radius_m away still matches. The first match ends the search even if it
      // has no placemarks, so the order of overlapping entries matters.
      if (Distance(e.latitude, e.longitude, location.latitude, location.longitude) > e.radius_m) continue;
      error = e.error;
      if (!error) {
        for (const auto& p : e.placemarks) found.push_back(std::make_shared<const Placemark>(p));
      }
      break;
    }
  }
  // The body does not use self; capturing it keeps the geocoder alive until the task is gone.
  auto task = [self = shared_from_this(), found = std::move(found), error, completion = std::move(completion)] {
    if (completion) completion(found, error);
  };
  if (delay > 0) {
    dispatch::After(delay, dispatch::Main(), std::move(task));
  } else {
    dispatch::Main()->Async(std::move(task));
  }
}

void SetGeocodeTable(std::vector<GeocodeEntry> table) {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.mu);
  g.table = std::move(table);
}

void SetGeocodeDelayMs(int64_t delay_ms) {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.mu);
  g.delay_ms = delay_ms;
}

std::vector<Location> GeocodeRequests() {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.mu);
  return g.requests;
}

void ResetGeocoderForTesting() {
  auto& g = G();
  std::lock_guard<std::mutex> l(g.mu);
  g.table.clear();
  g.delay_ms = 0;
  g.requests.clear();
}

void DeliverHeading(const Heading& heading) {
  for (auto& m : Live()) Feed::Heading(*m, heading);
}

void DeliverError(const Error& error) {
  for (auto& m : Live()) Feed::Fail(*m, error);
}

int LiveManagers() { return static_cast<int>(Live().size()); }

}  // namespace plat::location
