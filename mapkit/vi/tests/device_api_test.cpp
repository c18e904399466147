/*
 * Drives the static CVDeviceAPI calls against the platform layer: settings, application, main
 * queue and location. Starting, pausing and stopping take effect on the main queue, so tests run
 * it before they look at the manager. Fixes go to the shared IphoneGPSMan, and GetGPSInfo brings
 * an accepted fix into the stored record and calls observers if the record changed; a denial does
 * so at once. This state outlives a single test, so the location fixture stops the service and
 * resets the record after each case.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/IphoneGPSMan.h"
#include "mapkit/vi/vos/vsi/ios/VDeviceAPI.h"
#include "platform/app/app.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/location/location.h"
#include "platform/settings/settings.h"
#include "mapkit/vi/tests/text_helpers.h"
#include "testing/support/test_support.h"

using namespace _zenmo_vi;
using vitest::FromUtf8;
using vitest::ToUtf8;
namespace loc = plat::location;

namespace {

TEST(DeviceApiTest, FoldersVersionsAndName) {
  CVString path;
  ASSERT_EQ(CVDeviceAPI::GetDocumentsPath(path), 1);
  EXPECT_EQ(ToUtf8(path), plat::foundation::DocumentsDir() + "/");
  ASSERT_EQ(CVDeviceAPI::GetCachesPath(path), 1);
  EXPECT_EQ(ToUtf8(path), plat::foundation::CachesDir() + "/");
  ASSERT_EQ(CVDeviceAPI::GetBundlePath(path), 1);
  EXPECT_EQ(ToUtf8(path), plat::foundation::BundleResourceDir() + "/");

  // The filler is not zero, so the terminator that ends the CVString below must come from the
  // call. The size counts 16-bit units including the terminator.
  std::vector<unsigned short> buffer(static_cast<size_t>(path.GetLength()) + 1, 0xFFFF);
  EXPECT_EQ(CVDeviceAPI::GetBundlePath(buffer.data(), path.GetLength()), 0);  // no room for the terminator
  ASSERT_EQ(CVDeviceAPI::GetBundlePath(buffer.data(), path.GetLength() + 1), 1);
  EXPECT_EQ(CVString(buffer.data()).Compare(path), 0);

  plat::settings::Set("device.system_version", "9.3.5");
  plat::settings::Set("device.app_version", "2.1.0");
  CVString text;
  ASSERT_EQ(CVDeviceAPI::GetSystemVersion(text), 1);
  EXPECT_EQ(ToUtf8(text), "9.3.5");
  ASSERT_EQ(CVDeviceAPI::GetAppVersion(text), 1);
  EXPECT_EQ(ToUtf8(text), "2.1.0");
  ASSERT_EQ(CVDeviceAPI::GetPlatformName(text), 1);
  EXPECT_EQ(ToUtf8(text), "IOS");
}

TEST(DeviceApiTest, UrlsDialAndScreenGoThroughTheApplication) {
  EXPECT_EQ(CVDeviceAPI::OpenUrl(FromUtf8("https://example.com/")), 0) << "opened without a handler";
  EXPECT_EQ(CVDeviceAPI::Dial(FromUtf8("10086")), 0);
  std::vector<std::string> opened;
  plat::app::SetUrlHandler({nullptr, [&](const std::string& url) {
                              opened.push_back(url);
                              return true;
                            }});
  EXPECT_EQ(CVDeviceAPI::OpenUrl(FromUtf8("https://example.com/地图?q=1")), 1);
  EXPECT_EQ(CVDeviceAPI::Dial(FromUtf8("10086")), 1);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/地图?q=1", "tel:10086"}));
  plat::app::SetUrlHandler({});  // it writes to this case's vector

  // The result says that the call was carried out, not that the screen stays on: 1 disables the
  // idle timer, while 2 and 0 both enable it again.
  EXPECT_EQ(CVDeviceAPI::SetKeepScreenOn(1), 1);
  EXPECT_TRUE(plat::app::IsIdleTimerDisabled());
  EXPECT_EQ(CVDeviceAPI::SetKeepScreenOn(2), 1);
  EXPECT_FALSE(plat::app::IsIdleTimerDisabled());
  CVDeviceAPI::SetKeepScreenOn(1);
  EXPECT_EQ(CVDeviceAPI::SetKeepScreenOn(0), 1);
  EXPECT_FALSE(plat::app::IsIdleTimerDisabled());
}

TEST(DeviceApiTest, ScreenSizeScaleAndDpi) {
  // Pixels are the size times the scale, cut to an integer: 375.7 * 2 = 751.4 gives 751. The dpi
  // does not grow with the scale: in these rows 2 gives 360 and the others 160.
  const struct {
    double w, h, scale;
    int pw, ph;
    float expectScale;
    int dpi;
  } cases[] = {
      {375, 667, 2, 750, 1334, 2.0f, 360},
      {414, 736, 3, 1242, 2208, 3.0f, 160},
      {320, 480, 1, 320, 480, 1.0f, 160},
      {320, 480, 0, 320, 480, 1.0f, 160},  // a screen without a scale counts as 1
      {375.7, 667.3, 2, 751, 1334, 2.0f, 360},  // truncated
  };
  for (const auto& c : cases) {
    plat::settings::Set("device.screen_width", c.w);
    plat::settings::Set("device.screen_height", c.h);
    plat::settings::Set("device.screen_scale", c.scale);
    int w = 0, h = 0, dpi = 0;
    float scale = 0;
    ASSERT_EQ(CVDeviceAPI::GetScreenSize(&w, &h), 1);
    ASSERT_EQ(CVDeviceAPI::GetScreenScale(&scale), 1);
    ASSERT_EQ(CVDeviceAPI::GetDpi(&dpi), 1);
    EXPECT_EQ(w, c.pw) << c.w;
    EXPECT_EQ(h, c.ph) << c.h;
    EXPECT_EQ(scale, c.expectScale);
    EXPECT_EQ(dpi, c.dpi);
  }
}

TEST(DeviceApiTest, CarrierCodes) {
  // Both strings count. Under 460 the listed mnc values fall into groups 0, 1 and 2; an unlisted
  // one such as 21, or another mcc, gives -1 with result 0. The row 310 with 00 shows that a known
  // mnc is not enough.
  const struct {
    const char* mcc;
    const char* mnc;
    int code;
    int result;
  } cases[] = {{"", "", -1, 0},       {"460", "00", 0, 1}, {"460", "02", 0, 1}, {"460", "07", 0, 1},
               {"460", "20", 0, 1},   {"460", "01", 1, 1}, {"460", "06", 1, 1}, {"460", "03", 2, 1},
               {"460", "05", 2, 1},   {"460", "21", -1, 0}, {"310", "00", -1, 0}, {"310", "260", -1, 0}};
  for (const auto& c : cases) {
    plat::settings::Set("device.carrier_mcc", c.mcc);
    plat::settings::Set("device.carrier_mnc", c.mnc);
    int code = 99;
    EXPECT_EQ(CVDeviceAPI::GetCarrier(&code), c.result) << c.mcc << "/" << c.mnc;
    EXPECT_EQ(code, c.code) << c.mcc << "/" << c.mnc;
  }
}

TEST(DeviceApiTest, MachineFiguresAndIdentifiers) {
  int total = 0, free = 0;
  ASSERT_EQ(CVDeviceAPI::GetMemoryInfo(&total, &free), 1);
  EXPECT_GT(total, 0);
  EXPECT_LE(free, total);
  ASSERT_EQ(CVDeviceAPI::GetDiskSpace(&total, &free), 1);
  EXPECT_GT(total, 0);
  EXPECT_GE(free, 0);

  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    CVString uuid;
    ASSERT_EQ(CVDeviceAPI::CreateUUID(uuid), 1);
    const std::string u = ToUtf8(uuid);
    ASSERT_EQ(u.size(), 32u);
    // Upper-case hex digits without dashes. The cast is needed because isdigit is undefined for a
    // negative char.
    for (char c : u) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 20u);
}

struct RecordingObserver : vi_map::CVGpsObserver {
  std::vector<CVGpsDetailInfo> heard;
  void UpdateGPS(CVGpsDetailInfo* info) override { heard.push_back(*info); }
};

// Both callbacks hold this, so the destructor has to remove them and the object must stay where it
// was built.
struct Notifications {
  Notifications() {
    auto& nc = plat::foundation::NotificationCenter::Default();
    updates = nc.AddObserver("NotificationLocationUpdate", nullptr, [this](const plat::foundation::Notification& n) {
      altitudes.push_back(n.user_info.at("altitude").get<double>());
    });
    errors = nc.AddObserver("ZENMOMAP.LOCATION.ERROR", nullptr,
                            [this](const plat::foundation::Notification&) { ++errorCount; });
  }
  ~Notifications() {
    plat::foundation::NotificationCenter::Default().RemoveObserver(updates);
    plat::foundation::NotificationCenter::Default().RemoveObserver(errors);
  }
  plat::foundation::NotificationCenter::Token updates, errors;
  std::vector<double> altitudes;
  int errorCount = 0;
};

// Course, speed and altitude are fixed so that cases can check them. The acceptance rules look at
// accuracy and age; the timestamp comes from the platform clock, so ageMs = 1001 means a fix from
// 1,001 ms ago.
loc::Location Fix(double lat, double lon, double accuracy, int64_t ageMs = 0) {
  loc::Location fix;
  fix.latitude = lat;
  fix.longitude = lon;
  fix.altitude = 43.5;
  fix.horizontal_accuracy = accuracy;
  fix.course = 90;
  fix.speed = 1.5;
  fix.timestamp_ms = plat::Clock::NowMs() - ageMs;
  return fix;
}

class LocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // StartGPS comes first because observers can only be added while the service runs: stopping
    // drops the array that holds them.
    ASSERT_EQ(CVDeviceAPI::StartGPS(), 1);
    plat::dispatch::RunUntilIdle();  // the manager starts on the main queue
    ASSERT_EQ(CVDeviceAPI::AddGPSObserver(&observer_), 1);
  }
  // Each case starts as a new process: no stored fix, location allowed.
  void TearDown() override {
    // Stopping also drops the pointer to observer_, which is destroyed after this. The queue runs
    // before the reset, so the stop has taken effect by then.
    CVDeviceAPI::StopGPS();
    plat::dispatch::RunUntilIdle();
    CVDeviceAPI::ResetGPSRecord();
    loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  }
  testsupport::VirtualTime time_;
  RecordingObserver observer_;
  Notifications notes_;
};

TEST_F(LocationServiceTest, FixesReachObserversOnlyWhenTheRecordChanges) {
  EXPECT_EQ(CVDeviceAPI::StartGPS(), 1);  // already started
  auto man = IphoneGPSMan::sharedInstance();
  ASSERT_TRUE(man->locationManager()->IsUpdatingLocation());

  // Status 1 is the state without a fix. The call finds the stored record unchanged and stays
  // silent.
  CVGpsDetailInfo info = CVDeviceAPI::GetGPSInfo();
  EXPECT_EQ(info.status, 1);
  EXPECT_TRUE(observer_.heard.empty());  // same as the record at start

  // The notification goes out with the delivery, but observers hear of the fix only at the next
  // GetGPSInfo.
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  EXPECT_EQ(notes_.altitudes, std::vector<double>{43.5});
  info = CVDeviceAPI::GetGPSInfo();
  EXPECT_EQ(info.status, 3);
  EXPECT_EQ(info.valid, 1);
  EXPECT_FLOAT_EQ(info.latitude, 39.9f);
  EXPECT_FLOAT_EQ(info.longitude, 116.4f);
  EXPECT_FLOAT_EQ(info.course, 90);
  EXPECT_FLOAT_EQ(info.speed, 1.5f);
  EXPECT_FLOAT_EQ(info.accuracy, 10);
  ASSERT_EQ(observer_.heard.size(), 1u);
  EXPECT_FLOAT_EQ(observer_.heard[0].latitude, 39.9f);

  CVDeviceAPI::GetGPSInfo();  // nothing new
  EXPECT_EQ(observer_.heard.size(), 1u);

  loc::DeliverLocation(Fix(39.95, 116.4, 10));
  CVDeviceAPI::GetGPSInfo();
  ASSERT_EQ(observer_.heard.size(), 2u);
  EXPECT_FLOAT_EQ(observer_.heard[1].latitude, 39.95f);

  // Adding gives 0 for null or a known observer, and removing gives 0 for an unknown one. second
  // ends with one record, so registering does not replay the current one.
  RecordingObserver second;
  EXPECT_EQ(CVDeviceAPI::AddGPSObserver(nullptr), 0);
  EXPECT_EQ(CVDeviceAPI::AddGPSObserver(&observer_), 0);  // already there
  EXPECT_EQ(CVDeviceAPI::AddGPSObserver(&second), 1);
  EXPECT_EQ(CVDeviceAPI::RemoveGPSObserver(&observer_), 1);
  EXPECT_EQ(CVDeviceAPI::RemoveGPSObserver(&observer_), 0);
  loc::DeliverLocation(Fix(40.0, 116.4, 10));
  CVDeviceAPI::GetGPSInfo();
  EXPECT_EQ(observer_.heard.size(), 2u);
  EXPECT_EQ(second.heard.size(), 1u);
}

TEST_F(LocationServiceTest, FixesThatAreNotAccepted) {
  auto man = IphoneGPSMan::sharedInstance();
  loc::DeliverLocation(Fix(1, 1, -1));  // invalid accuracy
  EXPECT_EQ(man->gotLocation(), 0);
  // The first fix with a valid accuracy is taken, however coarse or old. After that, accuracy may
  // be at most 2000 and age at most 1000 ms: 2500 and 1001 are refused, 2000 with 1000 passes.
  loc::DeliverLocation(Fix(1, 1, 2500, 5000));  // coarse and old, but the first
  EXPECT_EQ(man->gotLocation(), 1);
  EXPECT_EQ(man->bestEffortAtLocation()->horizontal_accuracy, 2500);
  loc::DeliverLocation(Fix(2, 2, 2500));  // coarse once a fix is there
  loc::DeliverLocation(Fix(3, 3, 5, 1001));  // more than a second old
  EXPECT_EQ(man->bestEffortAtLocation()->latitude, 1);
  loc::DeliverLocation(Fix(4, 4, 2000, 1000));  // at both limits
  EXPECT_EQ(man->bestEffortAtLocation()->latitude, 4);
  EXPECT_EQ(notes_.altitudes.size(), 2u);
}

TEST_F(LocationServiceTest, DenialIsPostedAndReachesObserversOnChange) {
  // The error is posted, yet observers stay silent: without a fix the record already has status 1,
  // so the denial changes nothing in it.
  loc::SetAuthorization(loc::Authorization::kDenied);  // no fix stored yet
  EXPECT_EQ(notes_.errorCount, 1);
  EXPECT_TRUE(observer_.heard.empty());

  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  CVDeviceAPI::GetGPSInfo();
  ASSERT_EQ(observer_.heard.size(), 1u);

  // Here the denial itself calls the observers, with no GetGPSInfo in between, because the record
  // goes from status 3 to 1. Old coordinates stay in it, so valid has to be checked before they
  // are used.
  loc::SetAuthorization(loc::Authorization::kDenied);
  EXPECT_EQ(notes_.errorCount, 2);
  ASSERT_EQ(observer_.heard.size(), 2u);
  EXPECT_EQ(observer_.heard[1].status, 1);
  EXPECT_EQ(observer_.heard[1].valid, 0);
  EXPECT_FLOAT_EQ(observer_.heard[1].latitude, 39.9f);  // the last best coordinate
  EXPECT_EQ(IphoneGPSMan::sharedInstance()->gotLocation(), 0);

  loc::DeliverError(loc::Error{loc::kErrorDomain, loc::kErrorDenied});
  EXPECT_EQ(notes_.errorCount, 3);
  EXPECT_EQ(observer_.heard.size(), 2u);  // the same record again
  EXPECT_EQ(CVDeviceAPI::GetGPSInfo().status, 1);
}

TEST_F(LocationServiceTest, OtherErrorsRestartOrAreIgnored) {
  auto manager = IphoneGPSMan::sharedInstance()->locationManager();
  loc::DeliverError(loc::Error{loc::kErrorDomain, loc::kErrorNetwork});
  // The code is that of a denial but the domain is another, and both must match. Neither error
  // ends the updates or posts the error notification.
  loc::DeliverError(loc::Error{"NSURLErrorDomain", loc::kErrorDenied});
  EXPECT_TRUE(manager->IsUpdatingLocation());
  EXPECT_EQ(notes_.errorCount, 0);
  loc::DeliverLocation(Fix(5, 6, 10));
  EXPECT_EQ(CVDeviceAPI::GetGPSInfo().status, 3);
}

TEST_F(LocationServiceTest, PauseAndStop) {
  auto man = IphoneGPSMan::sharedInstance();
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  // The result tells the requested state, 0 for paused and 1 for running, and is no success flag.
  EXPECT_EQ(CVDeviceAPI::PauseGPS(1), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(man->locationManager()->IsUpdatingLocation());
  EXPECT_EQ(CVDeviceAPI::GetGPSInfo().status, 1);  // paused: nothing stored
  EXPECT_TRUE(observer_.heard.empty());
  EXPECT_EQ(CVDeviceAPI::PauseGPS(0), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_TRUE(man->locationManager()->IsUpdatingLocation());
  // The same coordinates as before the pause are news to the observer, since that earlier fix
  // never reached the record.
  loc::DeliverLocation(Fix(39.9, 116.4, 10));
  EXPECT_EQ(CVDeviceAPI::GetGPSInfo().status, 3);
  EXPECT_EQ(observer_.heard.size(), 1u);

  EXPECT_EQ(CVDeviceAPI::StopGPS(), 1);
  plat::dispatch::RunUntilIdle();
  EXPECT_FALSE(man->locationManager()->IsUpdatingLocation());
  EXPECT_EQ(CVDeviceAPI::AddGPSObserver(&observer_), 0);  // the observer array is gone
  // After the stop a new fix is ignored, and GetGPSInfo still gives the last record, not the state
  // without a fix.
  loc::DeliverLocation(Fix(1, 2, 10));
  EXPECT_EQ(CVDeviceAPI::GetGPSInfo().latitude, 39.9f);  // stopped: the stored record stays
}

TEST_F(LocationServiceTest, FixesFromAnotherThreadWhileReading) {
  // Latitude serves as a counter from 1 to 300. Reads may skip fixes but must not go back.
  std::thread feeder([] {
    for (int i = 1; i <= 300; ++i) loc::DeliverLocation(Fix(i, 100, 10));
  });
  for (int i = 0; i < 300; ++i) CVDeviceAPI::GetGPSInfo();
  feeder.join();
  EXPECT_FLOAT_EQ(CVDeviceAPI::GetGPSInfo().latitude, 300);
  // Observers are called from GetGPSInfo on this thread, so heard needs no lock.
  ASSERT_FALSE(observer_.heard.empty());
  for (size_t i = 1; i < observer_.heard.size(); ++i) {
    EXPECT_EQ(observer_.heard[i].status, 3);
    EXPECT_GT(observer_.heard[i].latitude, observer_.heard[i - 1].latitude);  // only changes are heard
  }
}

TEST(CompassTest, HeadingsAreStored) {
  CVCompassInfo info;
  ASSERT_EQ(CVDeviceAPI::GetCompassInfo(&info), 1);
  EXPECT_EQ(info.valid, 0);
  ASSERT_EQ(CVDeviceAPI::StartCompass(), 1);
  EXPECT_EQ(CVDeviceAPI::StartCompass(), 1);
  plat::dispatch::RunUntilIdle();
  auto man = IphoneGPSMan::sharedInstance();
  EXPECT_TRUE(man->compassAvailable());
  // Availability is asked for anew each time, not remembered from the start, and the heading
  // delivered below is still stored.
  loc::SetHeadingAvailable(false);
  EXPECT_FALSE(man->compassAvailable());

  testsupport::VirtualTime time(1700000000003LL);
  // The first field is stored, cut from 123.9 to 123; the second, 120, is not used for it.
  loc::DeliverHeading(loc::Heading{123.9, 120, 5, 0});
  ASSERT_EQ(CVDeviceAPI::GetCompassInfo(&info), 1);
  EXPECT_EQ(info.valid, 1);
  EXPECT_EQ(info.heading, 123);
  // Only the two lowest bits of the tick count are kept, so value lies between 0 and 3.
  EXPECT_EQ(info.value, static_cast<int>(VGetTickCount() & 3));

  ASSERT_EQ(CVDeviceAPI::StopCompass(), 1);
  plat::dispatch::RunUntilIdle();
  // With just the compass running, stopping it releases the manager once the queue has run.
  EXPECT_EQ(man->locationManager(), nullptr);
  EXPECT_EQ(CVDeviceAPI::StartCompass(), 1);  // can start again
  plat::dispatch::RunUntilIdle();
  ASSERT_NE(man->locationManager(), nullptr);
  EXPECT_TRUE(man->locationManager()->IsUpdatingHeading());

  // The heading record and availability as a new process finds them.
  CVDeviceAPI::ResetGPSRecord();
  loc::SetHeadingAvailable(true);
}

}  // namespace
