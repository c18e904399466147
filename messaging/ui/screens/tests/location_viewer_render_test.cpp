// The location viewer at 375 x 667 in its navigation controller: the map,
// the green pin with its callout and the back button.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "messaging/ui/screens/location_view_controller.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

TEST(ChatKitScreensRender, LocationViewer) {
  // Set before the window is made, so that one point is one pixel and the snapshot comes out at
  // 375 x 667, the size checked below.
  plat::settings::Set("device.screen_scale", 1);
  testsupport::VirtualTime time;
  kittest::InstallKitResources(true);
  auto window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 375, 667));
  auto viewer = std::make_shared<TLLocationViewController>();
  viewer->setLocation({31.2304, 121.4737});
  viewer->setLocationName("人民广场 People's Square");
  // The navigation controller is the window's root and is not presented, so no transition can be
  // caught half way in the snapshot.
  auto nav = plat::ui::NavigationController::Create(viewer);
  window->SetRootViewController(nav);
  window->MakeKeyAndVisible();
  bool marker = false;
  plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
  testsupport::Eventually([&] { return marker; });
  plat::dispatch::RunUntilIdle();
  // The callout belongs to the picture, so the test stops here if it has not appeared yet.
  ASSERT_TRUE(viewer->mapView()->calloutView());
  auto image = window->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 375);
  EXPECT_EQ(bitmap.height, 667);
  // The second limit is a two-hundredth of the pixel count: 375 x 667 = 250125, and the integer
  // division by 200 gives 1250.
  EXPECT_TRUE(testsupport::MatchesRenderReference(
      bitmap, "location_viewer", {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
      testsupport::RenderReferenceDir() + "/chatkit"));
}

}  // namespace
