// Where a run's requests go: every host the map control asks is the peer's
// loopback address. A host left at its outside default is looked up on the
// kit's one resolver thread, and a slow outside lookup there holds back the
// peer's own address queued behind it (the first tile came seconds late).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/recording_resolver.h"
#include "testing/support/test_support.h"

namespace grid_run_hosts_tests {

class GridRunHosts : public ::testing::Test {
 protected:
  // An empty name cache: hosts an earlier case looked up would not be asked.
  void SetUp() override {
    _zenmo_vi::CVDNSCache::ReleaseInstance();
    testsupport::RecordingResolver::Clear();
    _zenmo_vi::CVDNSParser::SetResolveFunction(&testsupport::RecordingResolver::Resolve, nullptr);
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
  }
  void TearDown() override {
    run.reset();
    peer.Stop();
    _zenmo_vi::CVDNSParser::SetResolveFunction(nullptr, nullptr);
  }

  testsupport::VirtualTime vt;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::unique_ptr<maprun::GridRun> run;
};

TEST_F(GridRunHosts, EveryHostAskedIsThePeers) {
  // Base map and traffic: the layers' hosts and the control's version checks.
  maprun::RunConfig config;
  config.peerRoot = peer.Root();
  config.home = testsupport::FreshDir("grid_run_hosts");
  config.width = 64;
  config.height = 64;
  config.traffic = true;
  run = std::make_unique<maprun::GridRun>(config);
  ASSERT_TRUE(run->Ready()) << run->Error();
  run->Show(15, 100000, 100000);
  run->ShowTraffic(1);
  // The first tile reached the peer and came back drawn.
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        plat::Clock::Advance(2);
        run->Tick();
        return run->FrontTiles() > 0;
      },
      60000));
  EXPECT_FALSE(vunit.Log().empty());
  EXPECT_EQ(testsupport::RecordingResolver::Hosts(), std::set<std::string>{"127.0.0.1"});
}

}  // namespace grid_run_hosts_tests
