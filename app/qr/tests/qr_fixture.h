// A 320 x 568 point screen, the scanner's images in the bundle, one back
// camera and virtual time.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/paths.h"
#include "platform/media/capture.h"
#include "platform/settings/build_tree.h"
#include "platform/settings/settings.h"
#include "platform/ui/animation.h"
#include "platform/ui/tests/tree/tree_test_util.h"
#include "testing/support/test_support.h"

namespace qrtest {

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::settings::Set("device.screen_width", 320);
    plat::settings::Set("device.screen_height", 568);
    plat::settings::Set("device.screen_scale", 1);
    const std::string bundle = plat::foundation::BundleResourceDir();
    for (const char* f : {"QRCodeLine.png", "QRCodeTopLeft.png", "QRCodeTopRight.png", "QRCodeBottomLeft.png",
                          "QRCodeBottomRight.png"}) {
      std::ifstream in(plat::build_tree::SourcePath("app/resources/") + f, std::ios::binary);
      std::ofstream(bundle + "/" + f, std::ios::binary) << in.rdbuf();
    }
    plat::media::InstallCameras({{"back", plat::media::CaptureDevicePosition::kBack}});
    // Process-wide: an earlier case may have left transitions on the clock.
    plat::ui::SetAnimationMode(plat::ui::AnimationMode::kImmediate);
  }
  // Every fed frame decoded and delivered, and the main queue idle.
  static void Drain() {
    ASSERT_TRUE(testsupport::Eventually([] { return plat::media::PendingFrames() == 0; }));
    uitree::Settle();
  }
  void Advance(int64_t ms, int64_t step = 10) { uitree::AdvanceBy(vt_, ms, step); }

  testsupport::VirtualTime vt_;
};

}  // namespace qrtest
