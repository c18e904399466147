// Screens drawn in a small window at scale 1 and compared with references
// in a folder of testing/data/ui/.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "messaging/ui/utility/tests/kit_resources.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace screensrender {

// Base for render tests: a derived fixture passes the window size and its reference folder, puts
// its screen in the window, then calls Matches, which flushes pending work before taking the
// snapshot.
class ScreensRender : public ::testing::Test {
 protected:
  ScreensRender(double width, double height, std::string folder)
      : width_(width), height_(height), folder_(std::move(folder)) {}
  void SetUp() override {
    // The device settings go in before the window exists, so code that reads them while the window
    // is built sees the test's scale and size.
    plat::settings::Set("device.screen_scale", 1);
    plat::settings::Set("device.screen_width", width_);
    plat::settings::Set("device.screen_height", height_);
    kittest::InstallKitResources(true);
    window = plat::ui::Window::Create(plat::ui::Rect(0, 0, width_, height_));
    window->SetRootViewController(std::make_shared<plat::ui::ViewController>());
    window->MakeKeyAndVisible();
  }
  // Waits until a block posted to the main queue has run, then drains what is left, so a screen's
  // deferred updates are in place for the snapshot.
  void Flush() {
    bool marker = false;
    plat::dispatch::After(0, plat::dispatch::Main(), [&] { marker = true; });
    testsupport::Eventually([&] { return marker; });
    plat::dispatch::RunUntilIdle();
  }
  ::testing::AssertionResult Matches(const std::string& name) {
    Flush();
    auto image = window->Snapshot();
    if (!image) return ::testing::AssertionFailure() << "no snapshot";
    // The second limit grows with the bitmap: 320 by 480 gives 153600 / 200 = 768.
    const auto& bitmap = image->bitmap();
    return testsupport::MatchesRenderReference(bitmap, name,
                                               {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
                                               testsupport::RenderReferenceDir() + "/" + folder_);
  }
  // Declared before the window, so it is destroyed after it.
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;

 private:
  double width_, height_;
  std::string folder_;
};

}  // namespace screensrender
