#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "messaging/client/status/connection_status.h"

namespace {

// The reporter is the process's: each case leaves it as the process started
// (no status stored, no delegate), so the next one in the same process finds
// it so. Not reset before a case: the first one reads the starting value.
class ConnectionStatus : public ::testing::Test {
 protected:
  void TearDown() override { TLConnectionStatusReporter::shared().reset(); }
};

TEST_F(ConnectionStatus, CodesMapToStatuses) {
  struct Case {
    int64_t code;
    TLConnectionStatus status;
  } cases[] = {{0, 1}, {1, 5}, {2, 4}, {3, -1}, {31010, 6}, {31011, -1}, {-1, -1}, {30001, -1}};
  for (const auto& c : cases) EXPECT_EQ(connectionStatusForCode(c.code), c.status) << c.code;
}

TEST_F(ConnectionStatus, StoredStatusStartsAt11AndNeverTakesReportedOnlyValues) {
  auto& r = TLConnectionStatusReporter::shared();
  EXPECT_EQ(r.lastConnectionStatus(), 11);
  for (TLConnectionStatus v : {1, 4, 5, 31004}) {
    EXPECT_FALSE(r.storeStatus(v)) << v;
    EXPECT_EQ(r.lastConnectionStatus(), 11) << v;
  }
  for (TLConnectionStatus v : {-1, 0, 6, 10, 12, 11}) {
    EXPECT_TRUE(r.storeStatus(v)) << v;
    EXPECT_EQ(r.lastConnectionStatus(), v);
  }
}

struct Recorder : TLConnectionStatusChangeDelegate {
  std::vector<TLConnectionStatus> heard;
  void onConnectionStatusChanged(TLConnectionStatus s) override { heard.push_back(s); }
};

struct Watch : TLWatchKitStatusDelegate {
  explicit Watch(bool implements) : implements(implements) {}
  bool implements;
  std::vector<TLConnectionStatus> heard;
  bool respondsToNotifyWatchKitConnectionStatusChanged() const override { return implements; }
  void notifyWatchKitConnectionStatusChanged(TLConnectionStatus s) override { heard.push_back(s); }
};

TEST_F(ConnectionStatus, ReportsReachTheDelegateAndTheWatchHearsTheStoredStatus) {
  auto& r = TLConnectionStatusReporter::shared();
  // No delegate: reporting does nothing and does not fail.
  r.reportStatus(6);
  r.notifyWatchKit();

  auto d = std::make_shared<Recorder>();
  r.setConnectionStatusDelegate(d);
  r.storeStatus(0);
  r.reportStatus(31004);  // reported, the stored value stays 0
  r.reportStatus(0);
  EXPECT_EQ(d->heard, (std::vector<TLConnectionStatus>{31004, 0}));

  auto silent = std::make_shared<Watch>(false);
  r.setWatchKitStatusDelegate(silent);
  r.notifyWatchKit();
  EXPECT_TRUE(silent->heard.empty());

  auto watch = std::make_shared<Watch>(true);
  r.setWatchKitStatusDelegate(watch);
  r.notifyWatchKit();
  r.storeStatus(12);
  r.notifyWatchKit();
  EXPECT_EQ(watch->heard, (std::vector<TLConnectionStatus>{0, 12}));
}

}  // namespace
