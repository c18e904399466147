// The platform's location manager. Fixes, headings, errors and the
// authorisation status come from a host or a test through the feed
// functions below; every manager that is updating hears of them on the
// feeding thread, through its delegate (held weakly).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The "none" and "best" values of the distance filter and the desired
// accuracy.
inline constexpr double kDistanceFilterNone = -1;
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kHeadingFilterNone = -1;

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
  // A batch of fixes, oldest first (those the distance filter let through).
  // By default each goes to DidUpdateToLocation with the one before it.
  virtual void DidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations,
                                  const Location* previous);
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  static std::shared_ptr<LocationManager> Create();
  ~LocationManager();

  void SetDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
  std::shared_ptr<LocationManagerDelegate> Delegate() const;
  void SetDesiredAccuracy(double metres);
  double DesiredAccuracy() const;
  // A fix closer than this to the last delivered one is not delivered;
  // 0 or less (the default): every fix.
  void SetDistanceFilter(double metres);
  double DistanceFilter() const;

  // A heading that moved less than this (degrees) from the last delivered
  // one is not delivered; 0 or less: every heading. Default 1.
  void SetHeadingFilter(double degrees);
  double HeadingFilter() const;
  // Kept only: the stand-in never pauses and has no background.
  void SetPausesLocationUpdatesAutomatically(bool pauses);
  bool PausesLocationUpdatesAutomatically() const;
  void SetAllowsBackgroundLocationUpdates(bool allows);
  bool AllowsBackgroundLocationUpdates() const;
  // Whether the manager answers a member: as the system whose version
  // device.system_version names (authorisation requests from 8, pausing from
  // 6, background updates from 9).
  static bool RespondsToRequestAuthorization();
  static bool RespondsToPausesLocationUpdatesAutomatically();
  static bool RespondsToAllowsBackgroundLocationUpdates();
  // Every setter, start and stop and request this manager was sent, in
  // order ("distanceFilter -1", "startUpdatingLocation", ...), for tests.
  std::vector<std::string> Calls() const;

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
  void RequestAlwaysAuthorization();

 private:
  void Record(std::string call);
  LocationManager() = default;
  friend struct Feed;
  mutable std::mutex mu_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  double desired_accuracy_ = 0;
  double distance_filter_ = 0;
  double heading_filter_ = 1;
  bool pauses_ = true;
  bool background_ = false;
  std::optional<Heading> last_heading_;
  std::vector<std::string> calls_;
  bool updating_location_ = false;
  bool updating_heading_ = false;
  std::optional<Location> last_;
};

// Great-circle distance in metres (mean earth radius 6,371,000 m).
double Distance(double lat1, double lon1, double lat2, double lon2);
inline double Distance(const Location& a, const Location& b) {
  return Distance(a.latitude, a.longitude, b.latitude, b.longitude);
}

// ---- reverse geocoding ----

struct Placemark {
  std::string name;
  Location location;
};
using PlacemarkPtr = std::shared_ptr<const Placemark>;

// What a host or test answers for requests within radius_m of a centre: the
// placemarks, or an error.
struct GeocodeEntry {
  double latitude = 0;
  double longitude = 0;
  double radius_m = 0;
  std::vector<Placemark> placemarks;
  std::optional<Error> error;
};

class Geocoder : public std::enable_shared_from_this<Geocoder> {
 public:
  using Completion = std::function<void(std::vector<PlacemarkPtr> placemarks, std::optional<Error> error)>;
  static std::shared_ptr<Geocoder> Create();
  // Answers on the main queue a turn later (or after the set delay on the
  // clock) from the first table entry whose circle holds the location; no
  // entry: no placemarks and no error. The geocoder lives until it answers.
  void ReverseGeocodeLocation(const Location& location, Completion completion);

 private:
  Geocoder() = default;
};

// The host's or test's side.
void SetGeocodeTable(std::vector<GeocodeEntry> table);
void SetGeocodeDelayMs(int64_t delay_ms);
// Every location asked for, in order, since the last reset.
std::vector<Location> GeocodeRequests();
void ResetGeocoderForTesting();

// The host's or test's side.
void SetAuthorization(Authorization status);  // a denial also reaches updating managers
void SetHeadingAvailable(bool available);
// A batch of fixes for every updating manager, oldest first.
void DeliverLocations(const std::vector<Location>& fixes);
void DeliverLocation(const Location& fix);
void DeliverHeading(const Heading& heading);
void DeliverError(const Error& error);
// Managers alive right now (for tests).
int LiveManagers();
// How many in-use authorisation requests were made since the last reset.
int WhenInUseRequests();
// How many permanent authorisation requests were made since the last reset.
int AlwaysRequests();
void ResetWhenInUseRequestsForTesting();  // resets both counts

}  // namespace plat::location
