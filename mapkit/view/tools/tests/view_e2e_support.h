// What the tests of map views against the map data peer in process share:
// the device they run on, moving the virtual clock a refresh at a time
// until a condition holds, and the window read back as an image.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock/wake_hooks.h"
#include "platform/dispatch/dispatch.h"
#include "platform/graphics/image.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/support/test_support.h"

namespace view_e2e_support {

// A screen of width x height points at scale 2.
inline void UseScreen(int width, int height) {
  plat::settings::Set("device.screen_scale", 2);
  plat::settings::Set("device.screen_width", width);
  plat::settings::Set("device.screen_height", height);
}

// A 375 x 667 phone at scale 2.
inline void UsePhone() {
  UseScreen(375, 667);
  plat::settings::Set("device.machine", "iPhone10,1");
}

// Takes each map view off screen and out of the window, drops the window,
// and lets what they left on the main queue run.
template <class... Views>
void CloseWindow(std::shared_ptr<plat::ui::Window>& window, std::shared_ptr<Views>&... views) {
  const auto close = [](auto& view) {
    if (!view) return;
    view->viewWillDisappear();
    view->RemoveFromSuperview();
    view.reset();
  };
  (close(views), ...);
  window.reset();
  plat::dispatch::RunUntilIdle();
}

// Moves the clock a refresh at a time until pred holds.
inline bool UntilRefreshes(testsupport::VirtualTime& time, const std::function<bool()>& pred) {
  return testsupport::Eventually(
      [&] {
        // What is due runs before the clock moves on (the socket and data
        // threads keep their time-outs on this clock).
        testsupport::Eventually([] { return plat::CountClockSleepers().due == 0; }, 2000);
        time.Advance(16);
        plat::dispatch::RunUntilIdle();
        return pred();
      },
      60000);
}

// The window rendered to a PNG under a fresh folder and read back.
inline plat::graphics::Image WindowImage(plat::ui::Window& window, const std::string& folder) {
  const std::string path = testsupport::FreshDir(folder) + "/window.png";
  std::string error;
  EXPECT_TRUE(window.RenderToPng(path, &error)) << error;
  plat::graphics::Image image;
  EXPECT_TRUE(plat::graphics::DecodeImageFile(path, &image, &error)) << error;
  return image;
}

}  // namespace view_e2e_support
