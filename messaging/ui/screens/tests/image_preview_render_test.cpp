// The full image viewer in its navigation controller at 320 x 568: loading
// at 42 %, showing an image, and failed.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "messaging/client/contents/basic_contents.h"
#include "messaging/ui/screens/image_preview_controller.h"
#include "messaging/ui/screens/tests/image_viewer_model.h"
#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/foundation/paths.h"
#include "platform/graphics/image.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace {

using viewertest::ImageMessageModel;

// Draws the viewer in three states. Each state gets a window and a viewer of its own, so no image
// or progress carries over from the one before.
TEST(ChatKitScreensRender, ImageViewerStates) {
  // At scale 1 a point is a pixel, so the snapshot has the window's own size.
  plat::settings::Set("device.screen_scale", 1);
  plat::settings::Set("device.screen_width", 320);
  plat::settings::Set("device.screen_height", 568);
  testsupport::VirtualTime time;
  kittest::InstallKitResources(true);
  // A picture with a diagonal band, so that fitting shows.
  plat::graphics::Image bm;
  bm.width = 600;
  bm.height = 400;
  bm.rgba.resize(600 * 400 * 4);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      uint8_t* p = &bm.rgba[(static_cast<size_t>(y) * 600 + x) * 4];
      // The band is centred on x = 1.5 * y and so runs from the top left corner to the bottom
      // right of the 600 x 400 picture. At y = 200 the centre is 300 and x from 241 to 359 is in
      // the band.
      const bool band = std::abs(x - y * 3 / 2) < 60;
      p[0] = band ? 250 : 40;
      p[1] = band ? 200 : 120;
      p[2] = band ? 60 : 200;
      p[3] = 255;
    }
  const std::string file = plat::foundation::DocumentsDir() + "/viewer/picture.png";
  // The folder has to exist before the picture can be written into it.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  ASSERT_TRUE(plat::graphics::WritePng(file, bm.width, bm.height, bm.rgba.data(), nullptr));

  // The message's image source selects the state: a URL that is still loading, a file that exists,
  // and a file that was never written. A negative progress means that none is reported.
  struct State {
    const char* name;
    TLMessageModelPtr model;
    int progress;
  } states[] = {
      {"image_viewer_loading", ImageMessageModel("http://127.0.0.1:9/picture.png", TLMessageDirectionReceive), 42},
      {"image_viewer_image", ImageMessageModel(file, TLMessageDirectionSend), -1},
      {"image_viewer_failed",
       ImageMessageModel(plat::foundation::DocumentsDir() + "/viewer/gone.png", TLMessageDirectionSend),
       -1},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.name);
    auto window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
    auto viewer = std::make_shared<TLImagePreviewController>();
    // The model is set before the viewer becomes the root, so it is there when the view loads.
    viewer->setMessageModel(s.model);
    window->SetRootViewController(plat::ui::NavigationController::Create(viewer));
    window->MakeKeyAndVisible();
    // The download's answer waits on the main queue, which is not run here.
    if (s.progress >= 0) viewer->downloadProgressed(s.progress);
    auto image = window->Snapshot();
    ASSERT_NE(image, nullptr);
    const auto& bitmap = image->bitmap();
    // The second limit grows with the picture, at one two-hundredth of its pixels: 320 * 568 / 200
    // gives 908.
    EXPECT_TRUE(testsupport::MatchesRenderReference(
        bitmap, s.name, {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
        testsupport::RenderReferenceDir() + "/list"));
  }
}

}  // namespace
