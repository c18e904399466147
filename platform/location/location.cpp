#include "platform/location/location.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace plat::location {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::weak_ptr<LocationManager>> managers;
  Authorization status = Authorization::kAuthorizedWhenInUse;
  bool heading_available = true;
  int when_in_use_requests = 0;
};

Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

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

struct Feed {
  static void Location(LocationManager& m, const plat::location::Location& fix) {
    std::shared_ptr<LocationManagerDelegate> d;
    std::optional<plat::location::Location> old;
    {
      std::lock_guard<std::mutex> g(m.mu_);
      if (!m.updating_location_) return;
      d = m.delegate_.lock();
      old = m.last_;
      m.last_ = fix;
    }
    if (d) d->DidUpdateToLocation(m, fix, old ? &*old : nullptr);
  }
  static void Heading(LocationManager& m, const plat::location::Heading& h) {
    std::shared_ptr<LocationManagerDelegate> d;
    {
      std::lock_guard<std::mutex> g(m.mu_);
      if (!m.updating_heading_) return;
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

void LocationManager::SetDesiredAccuracy(double metres) {
  std::lock_guard<std::mutex> g(mu_);
  desired_accuracy_ = metres;
}

double LocationManager::DesiredAccuracy() const {
  std::lock_guard<std::mutex> g(mu_);
  return desired_accuracy_;
}

void LocationManager::StartUpdatingLocation() {
  {
    std::lock_guard<std::mutex> g(mu_);
    updating_location_ = true;
  }
  if (Denied(AuthorizationStatus())) {
    std::weak_ptr<LocationManager> self = weak_from_this();
    dispatch::Main()->Async([self] {
      if (auto m = self.lock()) Feed::Fail(*m, Error{kErrorDomain, kErrorDenied});
    });
  }
}

void LocationManager::StopUpdatingLocation() {
  std::lock_guard<std::mutex> g(mu_);
  updating_location_ = false;
}

void LocationManager::StartUpdatingHeading() {
  std::lock_guard<std::mutex> g(mu_);
  updating_heading_ = true;
}

void LocationManager::StopUpdatingHeading() {
  std::lock_guard<std::mutex> g(mu_);
  updating_heading_ = false;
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
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  ++r.when_in_use_requests;
}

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
}

void SetHeadingAvailable(bool available) {
  auto& r = R();
  std::lock_guard<std::mutex> g(r.mu);
  r.heading_available = available;
}

void DeliverLocation(const Location& fix) {
  for (auto& m : Live()) Feed::Location(*m, fix);
}

void DeliverHeading(const Heading& heading) {
  for (auto& m : Live()) Feed::Heading(*m, heading);
}

void DeliverError(const Error& error) {
  for (auto& m : Live()) Feed::Fail(*m, error);
}

int LiveManagers() { return static_cast<int>(Live().size()); }

}  // namespace plat::location
