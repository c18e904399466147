// The location service on the platform's location manager: start and stop,
// settings and authorisation by system version and usage texts, fixes
// shifted into the kit's coordinates, headings, errors and the version check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "mapkit/engine/services/coord/ZMAppTools.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/view/location/ZMKLocationService.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/settings/sandbox.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace location_service_test {

using namespace _zenmo_framework;
namespace loc = plat::location;

// Logs the delegate calls by a short name in order, so a test can compare a whole sequence at
// once.
struct Recorder : ZMKLocationServiceDelegate {
  std::vector<std::string> calls;
  std::vector<loc::Location> fixes;
  std::vector<std::shared_ptr<ZMKUserLocation>> reports;
  std::vector<loc::Error> errors;
  void willStartLocatingUser() override { calls.push_back("will"); }
  void didStopLocatingUser() override { calls.push_back("stop"); }
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override {
    calls.push_back("location");
    reports.push_back(u);
    // Copies the location's values, because the reported record is one shared object whose
    // location moves on with the next fix.
    if (u->location()) fixes.push_back(*u->location());
  }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override {
    calls.push_back("heading");
    reports.push_back(u);
  }
  void didFailToLocateUserWithError(const loc::Error& e) override {
    calls.push_back("error");
    errors.push_back(e);
  }
};

// Gives the tests a known system version, a captured log and a recording delegate. The settings
// are process-wide, so what one test changes could otherwise show up in the next.
class LocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 9.3 lies above the limits of 6 and 9 in the setters, so both flags reach the manager unless
    // a test picks an older version.
    plat::settings::Set("device.system_version", "9.3");
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
    loc::ResetWhenInUseRequestsForTesting();
  }
  void TearDown() override {
    // The capture function holds a pointer to this fixture, so it must be removed before the
    // fixture is destroyed.
    plat::foundation::SetLogCaptureForTesting(nullptr);
    // Removes the base version that the mismatch test puts in; with it still set, init would
    // return null in later tests.
    SetZMKBaseComponentVersionForTest(nullptr);
  }
  // The delegate is set before the start, otherwise the "will" call would be missed.
  std::shared_ptr<ZMKLocationService> Started() {
    auto s = ZMKLocationService::init();
    s->setDelegate(rec);
    s->startUserLocationService();
    return s;
  }
  static loc::Location Fix(double lat, double lon, double accuracy) {
    loc::Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.horizontal_accuracy = accuracy;
    return l;
  }
  // The fixture owns the recorder. The service holds it weakly and would stop reporting if nothing
  // else kept it.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  std::vector<std::string> lines;
};

// Repeated starts and stops must add no second notice, which the exact call lists show.
TEST_F(LocationServiceTest, StartAndStopAreIdempotentAndDriveTheManager) {
  auto s = Started();
  s->startUserLocationService();
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"will"}));
  EXPECT_TRUE(s->locationManager()->IsUpdatingLocation());
  EXPECT_TRUE(s->locationManager()->IsUpdatingHeading());
  // The manager reports to the internal record, not to the service itself.
  EXPECT_EQ(s->locationManager()->Delegate(), s->internal());
  s->stopUserLocationService();
  s->stopUserLocationService();
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"will", "stop"}));
  EXPECT_FALSE(s->locationManager()->IsUpdatingLocation());
  // The stop clears the manager's delegate as well as its updates, so a late delivery has no
  // receiver.
  EXPECT_EQ(s->locationManager()->Delegate(), nullptr);
  // Stopped: fixes no longer arrive.
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  EXPECT_EQ(rec->calls.size(), 2u);
  // Starting again works.
  s->startUserLocationService();
  EXPECT_EQ(rec->calls.back(), "will");
}

// Compares the manager's full call log, which pins down the order inside init as well: the
// authorisation request, then the three filters, then the two flags.
TEST_F(LocationServiceTest, SettingsReachTheManagerByVersionAndUsageTexts) {
  struct Case {
    const char* version;
    std::vector<const char*> usage;  // keys of the information dictionary
    std::vector<std::string> managerCalls;
  };
  // The calls made on each system version, in the order init makes them; distance and accuracy
  // both show -1 for their default constants.
  const std::vector<std::string> common = {"distanceFilter -1", "desiredAccuracy -1", "headingFilter 1"};
  // Puts a row's list together as head, common, tail. For 7.1 the head is empty, and the list
  // starts with "distanceFilter -1".
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), common.begin(), common.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"9.3", {"NSLocationAlwaysUsageDescription"},
       with({"requestAlwaysAuthorization"},
            {"pausesLocationUpdatesAutomatically YES", "allowsBackgroundLocationUpdates NO"})},
      {"9.3", {"NSLocationAlwaysUsageDescription", "NSLocationWhenInUseUsageDescription"},
       with({"requestWhenInUseAuthorization"},
            {"pausesLocationUpdatesAutomatically YES", "allowsBackgroundLocationUpdates NO"})},
      {"9.3", {}, with({"requestWhenInUseAuthorization"},
                       {"pausesLocationUpdatesAutomatically YES", "allowsBackgroundLocationUpdates NO"})},
      // Below 9 the background flag is kept, not passed.
      {"8.4.1", {"NSLocationAlwaysUsageDescription"},
       with({"requestAlwaysAuthorization"}, {"pausesLocationUpdatesAutomatically YES"})},
      // Below 8 no request, below 6 no pausing either.
      {"7.1", {}, with({}, {"pausesLocationUpdatesAutomatically YES"})},
      {"5.1", {"NSLocationAlwaysUsageDescription"}, with({}, {})},
  };
  const std::string info = plat::foundation::MainBundle::Path() + "/Info.plist";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " with " + std::to_string(c.usage.size()) + " texts");
    // Set before init, because the version is read while the service is being built.
    plat::settings::Set("device.system_version", std::string(c.version));
    ASSERT_TRUE(plat::sandbox::MakeDirs(plat::foundation::MainBundle::Path()));
    {
      // The inner block closes the stream, so the whole file is on disk before init reads the
      // dictionary.
      std::ofstream out(info, std::ios::trunc);
      out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
      // The code under test looks just for the keys, so one dummy text serves for them all.
      for (const char* k : c.usage) out << "<key>" << k << "</key><string>why</string>";
      out << "</dict></plist>\n";
      ASSERT_TRUE(out.good());
    }
    auto s = ZMKLocationService::init();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->locationManager()->Calls(), c.managerCalls);
    // The getter must return true on any version, while the manager learns of the change from 9
    // on. For "8.4.1" atof stops at the second point and gives 8.4, so the manager is expected to
    // stay at false.
    s->setAllowsBackgroundLocationUpdates(true);
    EXPECT_TRUE(s->allowsBackgroundLocationUpdates());
    EXPECT_EQ(s->locationManager()->AllowsBackgroundLocationUpdates(), std::atof(c.version) >= 9);
  }
}

// Getters are checked before any change, then the values are read back from the manager to show
// that the setters pass them on.
TEST_F(LocationServiceTest, DefaultsAndSettersStoreAndPass) {
  auto s = ZMKLocationService::init();
  EXPECT_EQ(s->distanceFilter(), loc::kDistanceFilterNone);
  EXPECT_EQ(s->desiredAccuracy(), loc::kLocationAccuracyBest);
  EXPECT_EQ(s->headingFilter(), 1);
  EXPECT_TRUE(s->pausesLocationUpdatesAutomatically());
  EXPECT_FALSE(s->allowsBackgroundLocationUpdates());
  s->setDistanceFilter(25);
  s->setDesiredAccuracy(100);
  s->setHeadingFilter(5);
  s->setPausesLocationUpdatesAutomatically(false);
  EXPECT_EQ(s->locationManager()->DistanceFilter(), 25);
  EXPECT_EQ(s->locationManager()->DesiredAccuracy(), 100);
  EXPECT_EQ(s->locationManager()->HeadingFilter(), 5);
  EXPECT_FALSE(s->locationManager()->PausesLocationUpdatesAutomatically());
  EXPECT_EQ(s->distanceFilter(), 25);
  // The class operations change nothing.
  ZMKLocationService::setLocationDistanceFilter(50);
  EXPECT_EQ(ZMKLocationService::getCurrentLocationDistanceFilter(), loc::kDistanceFilterNone);
  EXPECT_EQ(ZMKLocationService::getCurrentLocationDesiredAccuracy(), loc::kLocationAccuracyBest);
}

// The first two fixes fail the accuracy test, as -1 and NaN are both not >= 0. The other three
// have a good accuracy of 10 but a NaN or infinite coordinate, so they fail the finite test.
TEST_F(LocationServiceTest, UnusableFixesAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const loc::Location bad[] = {Fix(39.9, 116.4, -1), Fix(39.9, 116.4, nan), Fix(nan, 116.4, 10),
                               Fix(39.9, inf, 10), Fix(39.9, -inf, 10)};
  auto s = Started();
  for (const loc::Location& f : bad) loc::DeliverLocation(f);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"will"}));
  // A dropped fix must leave the record as it was created, not just go unreported.
  EXPECT_EQ(s->userLocation()->location(), nullptr);
  EXPECT_FALSE(s->userLocation()->isUpdating());
}

// Delivers the same raw position twice with accuracies of 30 and 65, which gives two reports but
// one shift.
TEST_F(LocationServiceTest, FixIsShiftedOncePerRawCoordinateAndCopied) {
  auto s = Started();
  loc::Location a = Fix(39.915, 116.404, 30);
  // Values unlike one another, so a field that was lost or mixed up in the copy would show.
  a.altitude = 52.5;
  a.vertical_accuracy = 8;
  a.course = 271;
  a.speed = 3.5;
  a.timestamp_ms = 1700000000123;
  loc::DeliverLocation(a);
  loc::Location b = a;
  b.horizontal_accuracy = 65;
  loc::DeliverLocation(b);
  ASSERT_EQ(rec->fixes.size(), 2u);
  // Counts conversions, not fixes: the second delivery repeats the coordinate and adds nothing.
  EXPECT_EQ(s->internal()->shifts(), 1);
  const ZMPoint mc = ZMAppTools::CoordinateEncrypt(116.404, 39.915, 2);
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(mc.x, mc.y);
  // The shift carries a small jitter: a second shift of the same raw
  // coordinate would land elsewhere.
  EXPECT_EQ(rec->fixes[1].latitude, rec->fixes[0].latitude);
  EXPECT_EQ(rec->fixes[1].longitude, rec->fixes[0].longitude);
  for (const loc::Location& f : rec->fixes) {
    // Compared with a tolerance, because the expected point comes from a separate shift with its
    // own jitter. The two reported fixes above are compared exactly, since they share one shift.
    EXPECT_NEAR(f.latitude, ll.y, 1e-4);
    EXPECT_NEAR(f.longitude, ll.x, 1e-4);
    EXPECT_EQ(f.altitude, 52.5);
    EXPECT_EQ(f.vertical_accuracy, 8);
    EXPECT_EQ(f.course, 271);
    EXPECT_EQ(f.speed, 3.5);
    EXPECT_EQ(f.timestamp_ms, 1700000000123);
  }
  // The accuracy follows the newest fix even when the shifted position is reused.
  EXPECT_EQ(rec->fixes[0].horizontal_accuracy, 30);
  EXPECT_EQ(rec->fixes[1].horizontal_accuracy, 65);
  // The shift moves the point (the raw one is not reported).
  EXPECT_NE(rec->fixes[0].latitude, 39.915);
  // The delegate gets the very object that userLocation returns, not a copy.
  EXPECT_EQ(rec->reports[0], s->userLocation());
  EXPECT_TRUE(s->userLocation()->isUpdating());
  // A new raw coordinate is shifted again.
  loc::DeliverLocation(Fix(39.92, 116.41, 30));
  EXPECT_EQ(s->internal()->shifts(), 2);
}

TEST_F(LocationServiceTest, HeadingKeepsTheLocationAndClearsUpdating) {
  auto s = Started();
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  // Keeps the pointer, so the later comparison shows that the heading left the same location
  // object in place.
  const CLLocation before = s->userLocation()->location();
  // The second value, 82, is the true heading checked below.
  loc::DeliverHeading(loc::Heading{80, 82, 5, 0});
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"will", "location", "heading"}));
  EXPECT_EQ(s->userLocation()->location(), before);
  EXPECT_FALSE(s->userLocation()->isUpdating());
  ASSERT_NE(s->userLocation()->heading(), nullptr);
  EXPECT_EQ(s->userLocation()->heading()->true_heading, 82);
  // Errors reach the delegate unchanged; the service keeps running.
  loc::DeliverError(loc::Error{loc::kErrorDomain, loc::kErrorNetwork});
  ASSERT_EQ(rec->errors.size(), 1u);
  EXPECT_EQ(rec->errors[0].code, loc::kErrorNetwork);
  // A failure does not end the service; stopping is left to the application.
  EXPECT_TRUE(s->isLocationing());
}

TEST_F(LocationServiceTest, TitleAndSubtitleOfTheReportedRecord) {
  auto s = ZMKLocationService::init();
  EXPECT_EQ(s->userLocation()->title(), "我的位置");
  EXPECT_EQ(s->userLocation()->subtitle(), std::nullopt);
  // Written through the public base class and read through the internal one, which shows that both
  // reach the same field.
  s->userLocation()->setSubtitle("here");
  EXPECT_EQ(s->internal()->subtitle(), "here");
}

TEST_F(LocationServiceTest, VersionMismatchGivesNoServiceAndTwoLines) {
  // Any text other than "3.0.0" is a mismatch, as the versions are compared as whole strings.
  SetZMKBaseComponentVersionForTest("2.9.0");
  EXPECT_EQ(ZMKLocationService::init(), nullptr);
  // Ends up with the last matching line. The warning can be logged twice, once by the one-time
  // check and once by init, depending on whether an earlier test already used up the first. With
  // two pairs the index is 2 and the second text is at 3.
  int first = -1;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "/****** ZenmoMapAPI 重要提醒 ******/") first = static_cast<int>(i);
  ASSERT_GE(first, 0);
  ASSERT_LT(static_cast<size_t>(first + 1), lines.size());
  EXPECT_EQ(lines[first + 1], "location组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
}

TEST_F(LocationServiceTest, DestructionStopsTheManager) {
  auto s = Started();
  std::weak_ptr<loc::LocationManager> manager = s->locationManager();
  // A strong reference of the test's own, so the manager outlives the service and can still be
  // asked about its state.
  auto keep = manager.lock();
  // Drops the test's reference to the service, whose destructor then performs a normal stop,
  // delegate notice included.
  s.reset();
  EXPECT_EQ(rec->calls, (std::vector<std::string>{"will", "stop"}));
  EXPECT_FALSE(keep->IsUpdatingLocation());
  EXPECT_FALSE(keep->IsUpdatingHeading());
}

}  // namespace location_service_test
