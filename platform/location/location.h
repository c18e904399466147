// The platform's location manager. Fixes, headings, errors and the
// authorisation status come from a host or a test through the feed
// functions below; every manager that is updating hears of them on the
// feeding thread, through its delegate (held weakly).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plat::location {

struct Location {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontal_accuracy = 0;  // metres; negative: the fix is invalid
  double vertical_accuracy = 0;
  double course = -1;  // degrees, negative when unknown
  double speed = -1;   // metres per second, negative when unknown
  int64_t timestamp_ms = 0;  // plat::Clock wall time of the fix
};

struct Heading {
  double magnetic_heading = 0;
  double true_heading = 0;
  double accuracy = 0;
  int64_t timestamp_ms = 0;
};

inline constexpr char kErrorDomain[] = "kCLErrorDomain";
enum ErrorCode { kErrorLocationUnknown = 0, kErrorDenied = 1, kErrorNetwork = 2, kErrorHeadingFailure = 3 };

struct Error {
  std::string domain = kErrorDomain;
  int code = kErrorLocationUnknown;
};

enum class Authorization { kNotDetermined, kRestricted, kDenied, kAuthorizedAlways, kAuthorizedWhenInUse };

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // old_location is the manager's previous fix, or null.
  virtual void DidUpdateToLocation(LocationManager&, const Location& /*new_location*/,
                                   const Location* /*old_location*/) {}
  virtual void DidUpdateHeading(LocationManager&, const Heading&) {}
  virtual void DidFailWithError(LocationManager&, const Error&) {}
  // Sent to every manager when SetAuthorization changes the status.
  virtual void DidChangeAuthorization(LocationManager&, Authorization /*status*/) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  static std::shared_ptr<LocationManager> Create();
  ~LocationManager();

  void SetDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
  std::shared_ptr<LocationManagerDelegate> Delegate() const;
  void SetDesiredAccuracy(double metres);
  double DesiredAccuracy() const;

  // Starting while the authorisation is denied or restricted reports the
  // denial to the delegate on the main queue.
  void StartUpdatingLocation();
  void StopUpdatingLocation();
  void StartUpdatingHeading();
  void StopUpdatingHeading();
  bool IsUpdatingLocation() const;
  bool IsUpdatingHeading() const;
  // The last fix this manager delivered.
  std::optional<Location> LastLocation() const;

  static bool HeadingAvailable();
  static Authorization AuthorizationStatus();
  // Recorded only; a host or test answers with SetAuthorization.
  void RequestWhenInUseAuthorization();

 private:
  LocationManager() = default;
  friend struct Feed;
  mutable std::mutex mu_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  double desired_accuracy_ = 0;
  bool updating_location_ = false;
  bool updating_heading_ = false;
  std::optional<Location> last_;
};

// The host's or test's side.
void SetAuthorization(Authorization status);  // a denial also reaches updating managers
void SetHeadingAvailable(bool available);
void DeliverLocation(const Location& fix);
void DeliverHeading(const Heading& heading);
void DeliverError(const Error& error);
// Managers alive right now (for tests).
int LiveManagers();
// How many in-use authorisation requests were made since the last reset.
int WhenInUseRequests();
void ResetWhenInUseRequestsForTesting();

}  // namespace plat::location
