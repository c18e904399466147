// Where the map view run's requests go: every host the map view and its
// control ask is the peer's loopback address. A host left at its outside
// default was looked up on the kit's one resolver thread, and the failing
// lookups there held the peer's tiles back by seconds.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "mapkit/view/tools/tests/view_e2e_support.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/ui/window.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/recording_resolver.h"
#include "testing/support/test_support.h"

namespace view_run_hosts_test {
namespace {

using namespace _zenmo_framework;

class ViewRunHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    view_e2e_support::UseScreen(150, 200);
    // An empty name cache: hosts an earlier case looked up would not be asked.
    _zenmo_vi::CVDNSCache::ReleaseInstance();
    testsupport::RecordingResolver::Clear();
    _zenmo_vi::CVDNSParser::SetResolveFunction(&testsupport::RecordingResolver::Resolve, nullptr);
    vunit.Install(peer);
    ASSERT_TRUE(peer.Start());
  }
  void TearDown() override {
    view_e2e_support::CloseWindow(window, map);
    peer.Stop();
    _zenmo_vi::CVDNSParser::SetResolveFunction(nullptr, nullptr);
  }

  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> map;
};

TEST_F(ViewRunHosts, EveryHostAskedIsThePeers) {
  std::string error;
  ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
  window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 150, 200});
  map = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 150, 200});
  ASSERT_NE(map, nullptr);
  window->AddSubview(map);
  map->viewWillAppear();
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(100000, 100000);
  auto st = std::make_shared<ZMKMapStatus>();
  st->fLevel = 15;
  st->targetGeoPt = CLLocationCoordinate2D{ll.y, ll.x};
  map->setMapStatus(st);
  // The map's tiles reached the peer and came back drawn.
  ASSERT_TRUE(view_e2e_support::UntilRefreshes(time, [&] { return mapviewrun::BaseMapComplete(map); }));
  EXPECT_FALSE(vunit.Log().empty());
  EXPECT_EQ(testsupport::RecordingResolver::Hosts(), std::set<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace view_run_hosts_test
