/*
 * Tests the location managers and the geocoder through their public functions. Manager tests
 * attach a recording delegate and feed it; feeds call the delegate before they return, so results
 * are checked at once, while a denial on start and the geocoder's answers need the main queue to
 * run first. The authorisation status, request counts, heading flag and geocode table belong to
 * the whole process and outlive a test, so a new test should set what it relies on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

#include <atomic>
#include <cmath>

namespace loc = plat::location;

namespace {

// Keeps the inherited DidUpdateLocations, so batches reach it one fix at a time. It stores only
// whether there was an old fix, since that pointer is good only during the call. Managers hold
// delegates weakly, so a test must keep its own shared_ptr to the recorder.
struct Recorder : loc::LocationManagerDelegate {
  std::vector<loc::Location> fixes;
  std::vector<bool> hadOld;
  std::vector<loc::Heading> headings;
  std::vector<loc::Error> errors;
  void DidUpdateToLocation(loc::LocationManager&, const loc::Location& fix, const loc::Location* old) override {
    fixes.push_back(fix);
    hadOld.push_back(old != nullptr);
  }
  void DidUpdateHeading(loc::LocationManager&, const loc::Heading& h) override { headings.push_back(h); }
  void DidFailWithError(loc::LocationManager&, const loc::Error& e) override { errors.push_back(e); }
  std::vector<loc::Authorization> authorizations;
  void DidChangeAuthorization(loc::LocationManager&, loc::Authorization s) override { authorizations.push_back(s); }
};

TEST(LocationManagerTest, OnlyUpdatingManagersHearFeeds) {
  auto manager = loc::LocationManager::Create();
  auto delegate = std::make_shared<Recorder>();
  manager->SetDelegate(delegate);

  loc::Location fix;
  fix.latitude = 39.9;
  fix.longitude = 116.4;
  // This dropped fix must not become the manager's last one either: the first entry of hadOld
  // below is false because it did not.
  loc::DeliverLocation(fix);  // not started yet
  EXPECT_TRUE(delegate->fixes.empty());

  manager->StartUpdatingLocation();
  loc::DeliverLocation(fix);
  fix.latitude = 40.0;
  loc::DeliverLocation(fix);
  ASSERT_EQ(delegate->fixes.size(), 2u);
  EXPECT_EQ(delegate->fixes[1].latitude, 40.0);
  EXPECT_EQ(delegate->hadOld, (std::vector<bool>{false, true}));
  ASSERT_TRUE(manager->LastLocation().has_value());

  // Location updates alone do not open the heading feed; the two flags are separate.
  loc::DeliverHeading(loc::Heading{90, 92, 5, 0});
  EXPECT_TRUE(delegate->headings.empty());
  manager->StartUpdatingHeading();
  loc::DeliverHeading(loc::Heading{90, 92, 5, 0});
  ASSERT_EQ(delegate->headings.size(), 1u);

  manager->StopUpdatingLocation();
  manager->StopUpdatingHeading();
  loc::DeliverLocation(fix);
  loc::DeliverHeading(loc::Heading{});
  // An error needs at least one kind of updating, and both have been stopped.
  loc::DeliverError(loc::Error{});
  EXPECT_EQ(delegate->fixes.size(), 2u);
  EXPECT_EQ(delegate->headings.size(), 1u);
  EXPECT_TRUE(delegate->errors.empty());
}

// Covers both ways a denial arrives: directly from SetAuthorization for a manager already
// updating, and through the main queue for one started while the status is denied.
TEST(LocationManagerTest, DenialReachesTheDelegate) {
  auto manager = loc::LocationManager::Create();
  auto delegate = std::make_shared<Recorder>();
  manager->SetDelegate(delegate);
  manager->StartUpdatingLocation();
  loc::SetAuthorization(loc::Authorization::kDenied);
  ASSERT_EQ(delegate->errors.size(), 1u);
  EXPECT_EQ(delegate->errors[0].code, loc::kErrorDenied);
  EXPECT_EQ(delegate->errors[0].domain, loc::kErrorDomain);

  // Starting while denied reports it on the main queue.
  auto second = loc::LocationManager::Create();
  auto d2 = std::make_shared<Recorder>();
  second->SetDelegate(d2);
  second->StartUpdatingLocation();
  // The report must not arrive inside StartUpdatingLocation itself, only once the queue runs.
  EXPECT_TRUE(d2->errors.empty());
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(d2->errors.size(), 1u);
  EXPECT_EQ(loc::LocationManager::AuthorizationStatus(), loc::Authorization::kDenied);
}

TEST(LocationManagerTest, DelegateIsWeakAndManagersGo) {
  // Counts are compared with this starting value, so managers held elsewhere in the process do not
  // upset the test.
  const int before = loc::LiveManagers();
  auto manager = loc::LocationManager::Create();
  EXPECT_EQ(loc::LiveManagers(), before + 1);
  {
    auto delegate = std::make_shared<Recorder>();
    manager->SetDelegate(delegate);
    EXPECT_EQ(manager->Delegate(), delegate);
  }
  // The only shared_ptr to the delegate went with the block above.
  EXPECT_EQ(manager->Delegate(), nullptr);
  manager->StartUpdatingLocation();
  loc::DeliverLocation(loc::Location{});  // no delegate: nothing to call
  // If the status is denied at this point, the start above has queued a report. That task holds
  // the manager weakly, so the count still drops at once.
  manager.reset();
  EXPECT_EQ(loc::LiveManagers(), before);
  loc::SetHeadingAvailable(false);
  EXPECT_FALSE(loc::LocationManager::HeadingAvailable());
}

}  // namespace

TEST(LocationManagerTest, AuthorizationChangesReachEveryManager) {
  // Sets a known status, because the first kAuthorizedWhenInUse below counts as a change only if
  // the status was something else. The delegates are attached later, so this call is not in their
  // lists.
  loc::SetAuthorization(loc::Authorization::kNotDetermined);
  loc::ResetWhenInUseRequestsForTesting();
  auto idle = loc::LocationManager::Create();  // not updating: still told
  auto updating = loc::LocationManager::Create();
  auto d1 = std::make_shared<Recorder>();
  auto d2 = std::make_shared<Recorder>();
  idle->SetDelegate(d1);
  updating->SetDelegate(d2);
  updating->RequestWhenInUseAuthorization();
  EXPECT_EQ(loc::WhenInUseRequests(), 1);
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);  // no change: no call
  // Neither manager has been started, so the denial reaches them only as a status change and not
  // as an error.
  loc::SetAuthorization(loc::Authorization::kDenied);
  const std::vector<loc::Authorization> want = {loc::Authorization::kAuthorizedWhenInUse,
                                                loc::Authorization::kDenied};
  EXPECT_EQ(d1->authorizations, want);
  EXPECT_EQ(d2->authorizations, want);
  // Put back because the status outlives the test, and a denied one would make later starts queue
  // an error.
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
}

namespace {

// Replaces the batch callback itself, so DidUpdateToLocation is not called and the grouping can be
// checked. A batch held back completely leaves no entry at all.
struct BatchRecorder : loc::LocationManagerDelegate {
  std::vector<std::vector<double>> batches;  // latitudes per batch
  void DidUpdateLocations(loc::LocationManager&, const std::vector<loc::Location>& fixes,
                          const loc::Location*) override {
    batches.emplace_back();
    for (const auto& f : fixes) batches.back().push_back(f.latitude);
  }
};

loc::Location At(double lat, double lon) {
  loc::Location l;
  l.latitude = lat;
  l.longitude = lon;
  return l;
}

// About 111195 m. It uses the same radius as Distance, so expected values can be worked out
// without calling that function.
constexpr double kMetresPerDegree = 6371000 * M_PI / 180;

}  // namespace

// The cosine of 60 degrees is 0.5, so the parallel case expects 55597.46 - 0.53 = 55596.93 m;
// without the 0.53 it would just miss the 0.5 m tolerance. Across the date line the raw longitude
// difference is -359 degrees and must count as 1.
TEST(LocationManagerTest, DistancesAlongAMeridianAndAParallel) {
  struct Case {
    loc::Location a, b;
    double metres;
  };
  const Case cases[] = {
      {At(0, 0), At(1, 0), kMetresPerDegree},
      {At(0, 0), At(0, 1), kMetresPerDegree},
      // A degree of the 60th parallel is half as long; the great circle cuts
      // its arc by about half a metre.
      {At(60, 10), At(60, 11), kMetresPerDegree * 0.5 - 0.53},
      {At(39.9, 116.4), At(39.9, 116.4), 0},
      {At(0, 179.5), At(0, -179.5), kMetresPerDegree},  // across the date line
  };
  for (const auto& c : cases) EXPECT_NEAR(loc::Distance(c.a, c.b), c.metres, 0.5);
}

// The filter measures from the last delivered fix. Of the fixes at 0, 150 and 300 m the second is
// dropped, and the third passes as 300 m from the first. The one at 375 m makes no call, and the
// one at 600 m, 300 m on from the last delivered, makes the second batch.
TEST(LocationManagerTest, BatchesPassTheDistanceFilter) {
  auto manager = loc::LocationManager::Create();
  auto delegate = std::make_shared<BatchRecorder>();
  manager->SetDelegate(delegate);
  manager->SetDistanceFilter(200);
  EXPECT_EQ(manager->DistanceFilter(), 200);
  manager->StartUpdatingLocation();
  const double step = 150 / kMetresPerDegree;  // 150 m north each
  loc::DeliverLocations({At(10, 0), At(10 + step, 0), At(10 + 2 * step, 0)});
  loc::DeliverLocation(At(10 + 2.5 * step, 0));  // 75 m from the last delivered: held back
  loc::DeliverLocation(At(10 + 4 * step, 0));
  ASSERT_EQ(delegate->batches.size(), 2u);
  EXPECT_EQ(delegate->batches[0], (std::vector<double>{10, 10 + 2 * step}));
  EXPECT_EQ(delegate->batches[1], (std::vector<double>{10 + 4 * step}));
  manager->SetDistanceFilter(0);
  // A distance of 0 passes because a filter of 0 or less skips the comparison.
  loc::DeliverLocation(At(10 + 4 * step, 0));  // no filter: the same fix again
  EXPECT_EQ(delegate->batches.size(), 3u);
}

// Checks the default DidUpdateLocations. The second fix gets the first of the same batch as its
// old one, so hadOld ends in true although no earlier batch was delivered.
TEST(LocationManagerTest, SingleFixCallsStillSeeEachFixOfABatch) {
  auto manager = loc::LocationManager::Create();
  auto delegate = std::make_shared<Recorder>();
  manager->SetDelegate(delegate);
  manager->StartUpdatingLocation();
  loc::DeliverLocations({At(1, 1), At(2, 2)});
  ASSERT_EQ(delegate->fixes.size(), 2u);
  EXPECT_EQ(delegate->hadOld, (std::vector<bool>{false, true}));
  EXPECT_EQ(manager->LastLocation()->latitude, 2);
}

TEST(GeocoderTest, AnswersFromTheTableOnTheMainQueueALaterTurn) {
  loc::ResetGeocoderForTesting();
  loc::GeocodeEntry near{39.9075, 116.397128, 100, {{"Tiananmen", At(39.9075, 116.3971)}, {"Square", At(39.905, 116.3975)}}, {}};
  loc::GeocodeEntry failing{10, 10, 1000, {}, loc::Error{loc::kErrorDomain, loc::kErrorNetwork}};
  loc::SetGeocodeTable({near, failing});
  struct Case {
    loc::Location at;
    std::vector<std::string> names;
    std::optional<int> error;
  };
  // The points 90 m and 110 m north of the first entry's centre lie on either side of its 100 m
  // edge. The order matters to the check on asked[3] below, which expects the failing case there.
  const Case cases[] = {
      {At(39.9075, 116.397128), {"Tiananmen", "Square"}, std::nullopt},
      {At(39.9075 + 90 / kMetresPerDegree, 116.397128), {"Tiananmen", "Square"}, std::nullopt},  // inside 100 m
      {At(39.9075 + 110 / kMetresPerDegree, 116.397128), {}, std::nullopt},                      // outside: empty
      {At(10, 10), {}, loc::kErrorNetwork},
  };
  for (const auto& c : cases) {
    bool answered = false;
    std::vector<std::string> names;
    std::optional<loc::Error> error;
    {
      auto geocoder = loc::Geocoder::Create();
      // Captures the loop's locals by reference, which works because the queue is run before this
      // pass of the loop ends.
      geocoder->ReverseGeocodeLocation(c.at, [&](std::vector<loc::PlacemarkPtr> p, std::optional<loc::Error> e) {
        answered = true;
        for (const auto& m : p) names.push_back(m->name);
        error = e;
      });
    }  // the request keeps its geocoder
    EXPECT_FALSE(answered);  // never within the call
    plat::dispatch::RunUntilIdle();
    ASSERT_TRUE(answered);
    EXPECT_EQ(names, c.names);
    // Error has no comparison operator, so only the codes are compared.
    EXPECT_EQ(error ? std::optional<int>(error->code) : std::nullopt, c.error);
  }
  const auto asked = loc::GeocodeRequests();
  // Requests are noted before the table is searched, so the location that matches no entry counts
  // too.
  ASSERT_EQ(asked.size(), std::size(cases));
  EXPECT_EQ(asked[3].latitude, 10);
  loc::ResetGeocoderForTesting();
  EXPECT_TRUE(loc::GeocodeRequests().empty());
}

// Tests the 800 ms delay at its edge: no answer at 799 ms, and one after a further millisecond.
TEST(GeocoderTest, ADelayRunsOnTheClock) {
  testsupport::VirtualTime time;
  loc::ResetGeocoderForTesting();
  loc::SetGeocodeTable({{1, 1, 50, {{"Here", At(1, 1)}}, {}}});
  loc::SetGeocodeDelayMs(800);
  std::atomic<bool> answered{false};
  // The geocoder is a temporary here, so the pending task is what keeps it alive. The flag turns
  // true only if exactly one placemark comes back.
  loc::Geocoder::Create()->ReverseGeocodeLocation(At(1, 1), [&](std::vector<loc::PlacemarkPtr> p, std::optional<loc::Error>) {
    answered = p.size() == 1;
  });
  // Running the queue without moving the clock must not bring the answer.
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(answered);
  time.Advance(799);
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(answered);
  time.Advance(1);
  // Waits for the flag instead of reading it once, so the test does not depend on the task running
  // inside Advance.
  EXPECT_TRUE(testsupport::Eventually([&] { return answered.load(); }));
  loc::ResetGeocoderForTesting();
}

namespace {

// A dropped heading does not become the reference: 4 is measured from 358, not from the dropped 1,
// which would be only 3 degrees away. 200 is 190 degrees from 10, taken the short way as 170, and
// passes.
TEST(LocationManagerTest, HeadingFilterDropsSmallTurnsAcrossNorth) {
  auto manager = loc::LocationManager::Create();
  auto delegate = std::make_shared<Recorder>();
  manager->SetDelegate(delegate);
  manager->StartUpdatingHeading();
  EXPECT_EQ(manager->HeadingFilter(), 1);
  manager->SetHeadingFilter(5);
  const double headings[] = {358, 1, 4, 10, 12, 200};
  for (double h : headings) loc::DeliverHeading(loc::Heading{h, h, 5, 0});
  // 1 is 3 degrees from 358 over north; 4 is 6; 10 is 6 from 4; 12 is 2.
  std::vector<double> heard;
  for (const auto& h : delegate->headings) heard.push_back(h.magnetic_heading);
  EXPECT_EQ(heard, (std::vector<double>{358, 4, 10, 200}));
  manager->SetHeadingFilter(loc::kHeadingFilterNone);
  // Half a degree would fail both the filter of 5 and the default of 1; the negative value turns
  // the comparison off.
  loc::DeliverHeading(loc::Heading{200.5, 200.5, 5, 0});
  EXPECT_EQ(delegate->headings.size(), 5u);
}

TEST(LocationManagerTest, AnswersAndRecordsBySystemVersion) {
  struct Case {
    const char* version;
    bool requests, pauses, background;
  };
  // 9.3, 8.4.1, 6.0 and 5.1 fall into different bands of the limits 9, 8 and 6, so each limit is
  // seen both met and missed.
  const Case cases[] = {{"9.3", true, true, true}, {"8.4.1", true, true, false}, {"6.0", false, true, false},
                        {"5.1", false, false, false}, {"", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    plat::settings::Set("device.system_version", std::string(c.version));
    EXPECT_EQ(loc::LocationManager::RespondsToRequestAuthorization(), c.requests);
    EXPECT_EQ(loc::LocationManager::RespondsToPausesLocationUpdatesAutomatically(), c.pauses);
    EXPECT_EQ(loc::LocationManager::RespondsToAllowsBackgroundLocationUpdates(), c.background);
  }
  loc::ResetWhenInUseRequestsForTesting();
  auto manager = loc::LocationManager::Create();
  // The last version set in the loop is still in force, yet the request and the setters are
  // recorded: they do not look at the version.
  manager->RequestAlwaysAuthorization();
  manager->SetPausesLocationUpdatesAutomatically(false);
  manager->SetAllowsBackgroundLocationUpdates(true);
  manager->SetDistanceFilter(loc::kDistanceFilterNone);
  EXPECT_EQ(loc::AlwaysRequests(), 1);
  EXPECT_EQ(loc::WhenInUseRequests(), 0);
  EXPECT_FALSE(manager->PausesLocationUpdatesAutomatically());
  EXPECT_TRUE(manager->AllowsBackgroundLocationUpdates());
  // The list follows call order, and the getters called above add nothing to it.
  EXPECT_EQ(manager->Calls(),
            (std::vector<std::string>{"requestAlwaysAuthorization", "pausesLocationUpdatesAutomatically NO",
                                      "allowsBackgroundLocationUpdates YES", "distanceFilter -1"}));
}

}  // namespace
