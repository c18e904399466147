// The organisation map over the map data peer's city: the component made by
// the script with the city as its centre and three organisations' pins, the
// window against its reference once the base map is complete.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/orgmap/OrgMapViewManager.h"
#include "mapkit/view/tools/tests/view_e2e_support.h"
#include "mapkit/view/tools/view_run.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/paths.h"
#include "platform/settings/build_tree.h"
#include "platform/ui/window.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/support/render_compare.h"

namespace orgmap_render_test {

using nlohmann::json;
// The spot in the coordinates that CoordMCToLL converts; the centre and all three pins are derived
// from the converted point.
constexpr double kCityX = 100000, kCityY = 100000;

TEST(OrgMapRender, ThreeOrganisationsOverTheCity) {
  testsupport::VirtualTime time;
  view_e2e_support::UsePhone();
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::VUnitService vunit;
  vunit.Install(peer);
  ASSERT_TRUE(peer.Start());
  std::string error;
  ASSERT_TRUE(mapviewrun::PrepareKit(peer.Root(), &error)) << error;
  // The icons are copied from the source tree before the component is made, so they are in place
  // when a pin asks for its image by name.
  const std::string bundle = plat::foundation::BundleResourceDir();
  for (const char* f : {"icon_map_gov.png", "icon_map_shool.png", "icon_map_activity.png"}) {
    std::ifstream in(plat::build_tree::SourcePath("app/resources/") + f, std::ios::binary);
    std::ofstream(bundle + "/" + f, std::ios::binary) << in.rdbuf();
  }
  plat::script::RegisterViewManagerClass("OrgMap", [] { return std::make_shared<hejudao::OrgMapViewManager>(); });

  auto window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 375, 667});
  auto root = plat::ui::View::Make(window->bounds());
  window->AddSubview(root);
  auto bridge = plat::script::Bridge::Create();
  bridge->SetRootView(root);
  const auto ll = _zenmo_vi::CoordMCToLL(kCityX, kCityY);
  // Builds a marker at an offset in degrees from the centre. Longitude goes into point_x and
  // latitude into point_y, so 0.004, -0.004 lies to the north-west.
  auto marker = [&](const char* oid, const char* tag, double dlat, double dlng) {
    return json({{"org_name", std::string("org ") + oid}, {"adds", "addr"}, {"point_x", ll.x + dlng},
                 {"point_y", ll.y + dlat}, {"oid", oid}, {"tag_id", tag}});
  };
  // The tags 1, 3 and 2 bring out all three icons, since 2 has none of its own and takes
  // icon_map_activity.
  const json props = {{"latlng", {{"lat", ll.y}, {"lng", ll.x}}},
                      {"marker", json::array({marker("1", "1", 0.004, -0.004), marker("2", "3", 0, 0.004),
                                              marker("3", "2", -0.005, 0)})}};
  json tag;
  ASSERT_TRUE(bridge->Evaluate("Native.views.create('OrgMap', " + props.dump() + ")", "t", &tag));
  ASSERT_TRUE(bridge->Evaluate("Native.modules.OrgMap.viewWillAppear()"));
  // The empty task returns once the script queue has worked through what was put on it before;
  // RunUntilIdle then runs what that work left for the main queue.
  bridge->scriptQueue()->Sync([] {});
  plat::dispatch::RunUntilIdle();
  auto view = std::dynamic_pointer_cast<hejudao::OrgMapView>(plat::script::ViewForTag(*bridge, tag.get<int64_t>()));
  ASSERT_TRUE(view && view->zmapView);
  EXPECT_EQ(view->zmapView->annotations().size(), 3u);
  // The picture is taken only after the base map is complete, or parts still loading would differ
  // from the reference.
  ASSERT_TRUE(view_e2e_support::UntilRefreshes(time, [&] { return mapviewrun::BaseMapComplete(view->zmapView); }));
  EXPECT_FLOAT_EQ(view->zmapView->zoomLevel(), 14);
  // The second tolerance figure is one hundredth of 750 x 1334, which is 10005; those sides are
  // twice the window's 375 x 667.
  EXPECT_TRUE(testsupport::MatchesRenderReference(view_e2e_support::WindowImage(*window, "orgmap_render"), "orgmap",
                                                  {8, 750 * 1334 / 100}, testsupport::RenderReferenceDir() + "/../app"));

  // The view detaches from its map before the bridge goes, then the references are dropped from
  // the inside out. The queue is drained once more while the peer still runs, and the peer stops
  // last.
  view->viewWillDisappear();
  bridge->Invalidate();
  view.reset();
  root.reset();
  window.reset();
  plat::dispatch::RunUntilIdle();
  peer.Stop();
}

}  // namespace orgmap_render_test
