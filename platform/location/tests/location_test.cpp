#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/location/location.h"

namespace loc = plat::location;

namespace {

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

  loc::DeliverHeading(loc::Heading{90, 92, 5, 0});
  EXPECT_TRUE(delegate->headings.empty());
  manager->StartUpdatingHeading();
  loc::DeliverHeading(loc::Heading{90, 92, 5, 0});
  ASSERT_EQ(delegate->headings.size(), 1u);

  manager->StopUpdatingLocation();
  manager->StopUpdatingHeading();
  loc::DeliverLocation(fix);
  loc::DeliverHeading(loc::Heading{});
  loc::DeliverError(loc::Error{});
  EXPECT_EQ(delegate->fixes.size(), 2u);
  EXPECT_EQ(delegate->headings.size(), 1u);
  EXPECT_TRUE(delegate->errors.empty());
}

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
  EXPECT_TRUE(d2->errors.empty());
  plat::dispatch::RunUntilIdle();
  ASSERT_EQ(d2->errors.size(), 1u);
  EXPECT_EQ(loc::LocationManager::AuthorizationStatus(), loc::Authorization::kDenied);
}

TEST(LocationManagerTest, DelegateIsWeakAndManagersGo) {
  const int before = loc::LiveManagers();
  auto manager = loc::LocationManager::Create();
  EXPECT_EQ(loc::LiveManagers(), before + 1);
  {
    auto delegate = std::make_shared<Recorder>();
    manager->SetDelegate(delegate);
    EXPECT_EQ(manager->Delegate(), delegate);
  }
  EXPECT_EQ(manager->Delegate(), nullptr);
  manager->StartUpdatingLocation();
  loc::DeliverLocation(loc::Location{});  // no delegate: nothing to call
  manager.reset();
  EXPECT_EQ(loc::LiveManagers(), before);
  loc::SetHeadingAvailable(false);
  EXPECT_FALSE(loc::LocationManager::HeadingAvailable());
}

}  // namespace

TEST(LocationManagerTest, AuthorizationChangesReachEveryManager) {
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
  loc::SetAuthorization(loc::Authorization::kDenied);
  const std::vector<loc::Authorization> want = {loc::Authorization::kAuthorizedWhenInUse,
                                                loc::Authorization::kDenied};
  EXPECT_EQ(d1->authorizations, want);
  EXPECT_EQ(d2->authorizations, want);
  loc::SetAuthorization(loc::Authorization::kAuthorizedWhenInUse);
}
