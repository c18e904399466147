#include <memory>

#include <gtest/gtest.h>

#include "app/qr/QrScanViewController.h"
#include "app/qr/tests/qr_fixture.h"
#include "platform/ui/window.h"
#include "testing/qrframe/qrframe.h"
#include "testing/support/render_compare.h"

namespace qr_render_test {

class ScannerRender : public qrtest::ScreenFixture {};

// The scanner over a camera picture of a code: the picture turned upright
// under the masks, the white window with its corners, the prompt, the line a
// second into its sweep and the cancel button.
TEST_F(ScannerRender, ScannerOverACode) {
  auto window = plat::ui::Window::Create(plat::ui::Rect(0, 0, 320, 568));
  auto screen = hejudao::QrScanViewController::init();
  window->SetRootViewController(screen);
  window->MakeKeyAndVisible();
  ASSERT_TRUE(screen->codeReader->running());
  // Far from the window: no result stops the capture.
  plat::media::FeedFrame(screen->codeReader->defaultDevice, testsupport::MakeQrFrame("render", {0.5, 0.15, 0.25}));
  Drain();
  Advance(1000, 20);
  ASSERT_TRUE(screen->codeReader->running());
  auto image = window->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bitmap = image->bitmap();
  EXPECT_EQ(bitmap.width, 320);
  EXPECT_EQ(bitmap.height, 568);
  EXPECT_TRUE(testsupport::MatchesRenderReference(bitmap, "qr_scanner",
                                                  {6, static_cast<size_t>(bitmap.width) * bitmap.height / 200},
                                                  testsupport::RenderReferenceDir() + "/../app"));
  screen->stopScanning();
}

}  // namespace qr_render_test
