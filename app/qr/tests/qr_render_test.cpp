#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/qr/QrCameraSwitchButton.h"
#include "app/qr/QrScanViewController.h"
#include "app/qr/tests/qr_fixture.h"
#include "platform/ui/touch.h"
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

// The camera-switch button drawn large (400 x 300 points at scale 1) so that
// each part of the symbol can be sampled clear of the 2-point lines.
class SwitchButtonRender : public qrtest::ScreenFixture {
 protected:
  enum class Expect { kEdge, kFill, kClear };
  struct Sample {
    const char* what;
    double x, y;
    Expect expect;
  };

  static constexpr double kW = 400, kH = 300;

  // Where the symbol's parts land, from the bounds alone: the body is 0.4 of
  // the width and 0.6 of that high about the centre, the lens circles 0.8
  // and 0.56 of the body height across, the mount 0.8 of the body width and
  // 0.17 of its height, narrowing by 0.14 of its width at each side; the
  // arrows are triangles 0.3 of the body height, a tenth of the body width
  // beside it, the left pointing up and the right down.
  static std::vector<Sample> Samples() {
    const double cx = kW / 2, cy = kH / 2, bw = kW * 0.4, bh = bw * 0.6;
    const double left = cx - bw / 2, right = cx + bw / 2, top = cy - bh / 2, bottom = cy + bh / 2;
    const double outer = bh * 0.8 / 2, inner = bh * 0.56 / 2;
    const double mw = bw * 0.8, mtop = top - bh * 0.17, inset = mw * 0.14;
    const double a = bh * 0.3, lx = left - bw * 0.1 - a / 2, rx = right + bw * 0.1 + a / 2;
    return {
        {"lens centre", cx, cy, Expect::kFill},
        {"inner lens circle", cx + inner, cy, Expect::kEdge},
        {"between the lens circles", cx + (inner + outer) / 2, cy, Expect::kFill},
        {"outer lens circle", cx - outer, cy, Expect::kEdge},
        {"body beside the lens", cx + (outer + bw / 2) / 2, cy, Expect::kFill},
        {"body left edge", left, cy, Expect::kEdge},
        {"body right edge", right, cy, Expect::kEdge},
        {"body bottom edge", cx + 30, bottom, Expect::kEdge},
        {"below the body", cx, bottom + 4, Expect::kClear},
        {"body top edge beside the mount", left + 6, top, Expect::kEdge},
        {"above the body beside the mount", left + 6, top - 4, Expect::kClear},
        {"left of the body above the arrow", left - 4, top + 5, Expect::kClear},
        {"mount top edge", cx, mtop, Expect::kEdge},
        {"inside the mount", cx, (mtop + top) / 2, Expect::kFill},
        {"above the mount", cx, mtop - 4, Expect::kClear},
        {"outside the mount's narrowed corner", cx - mw / 2 + inset / 2, mtop + 2, Expect::kClear},
        {"left arrow", lx, cy + a / 6, Expect::kFill},
        {"left arrow tip", lx, cy - a / 2 + 0.5, Expect::kEdge},
        {"above the left arrow tip", lx, cy - a / 2 - 5, Expect::kClear},
        {"below the left arrow", lx, cy + a / 2 + 4, Expect::kClear},
        {"right arrow", rx, cy - a / 6, Expect::kFill},
        {"right arrow tip", rx, cy + a / 2 - 0.5, Expect::kEdge},
        {"below the right arrow tip", rx, cy + a / 2 + 5, Expect::kClear},
        {"above the right arrow", rx, cy - a / 2 - 4, Expect::kClear},
    };
  }

  static void ExpectSamples(hejudao::QrCameraSwitchButton& button, const uint8_t fill) {
    auto image = button.Snapshot();
    ASSERT_NE(image, nullptr);
    const auto& bm = image->bitmap();
    ASSERT_EQ(bm.width, kW);
    ASSERT_EQ(bm.height, kH);
    for (const auto& s : Samples()) {
      const size_t px = static_cast<size_t>(std::floor(s.x)), py = static_cast<size_t>(std::floor(s.y));
      const uint8_t* p = &bm.rgba[(py * bm.width + px) * 4];
      const std::string where = std::string(s.what) + " at " + std::to_string(s.x) + ", " + std::to_string(s.y);
      if (s.expect == Expect::kClear) {
        EXPECT_EQ(p[3], 0) << where;
        continue;
      }
      const int want = s.expect == Expect::kEdge ? 255 : fill;
      EXPECT_EQ(p[3], 255) << where;
      for (int c = 0; c < 3; ++c) EXPECT_LE(std::abs(p[c] - want), 2) << where << " channel " << c;
    }
  }
};

TEST_F(SwitchButtonRender, SymbolPartsLandWhereTheGeometrySaysInBothStates) {
  auto button = hejudao::QrCameraSwitchButton::Create(plat::ui::Rect(0, 0, kW, kH));
  {
    SCOPED_TRACE("normal: dark gray fill");
    ExpectSamples(*button, 85);
  }
  button->SetHighlighted(true);
  {
    SCOPED_TRACE("highlighted: black fill");
    ExpectSamples(*button, 0);
  }
}

// Every touch phase asks for a redraw, also one that leaves the state as it
// was; the finger's highlight shows as the black fill.
TEST_F(SwitchButtonRender, EveryTouchPhaseRedraws) {
  namespace ui = plat::ui;
  auto window = ui::Window::Create(ui::Rect(0, 0, kW, kH));
  auto button = hejudao::QrCameraSwitchButton::Create(ui::Rect(0, 0, kW, kH));
  window->AddSubview(button);
  window->MakeKeyAndVisible();
  int taps = 0;
  button->AddAction([&](ui::Control&, unsigned) { ++taps; }, ui::kTouchUpInside);
  const ui::Point inside{kW / 2, kH / 2};
  const struct {
    ui::TouchPhase phase;
    ui::Point at;
    bool highlighted;
  } steps[] = {
      {ui::TouchPhase::kBegan, inside, true},
      {ui::TouchPhase::kMoved, {inside.x + 3, inside.y}, true},  // no state change
      {ui::TouchPhase::kMoved, {inside.x + 6, inside.y}, true},
      {ui::TouchPhase::kEnded, {inside.x + 6, inside.y}, false},
      {ui::TouchPhase::kBegan, inside, true},
      {ui::TouchPhase::kCancelled, inside, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.phase));
    ASSERT_NE(window->Snapshot(), nullptr);
    ASSERT_FALSE(button->NeedsDisplay()) << "a render clears the request";
    window->SendTouches({{0, step.phase, step.at}});
    uitree::Settle();
    EXPECT_TRUE(button->NeedsDisplay());
    EXPECT_EQ(button->highlighted(), step.highlighted);
    EXPECT_EQ(button->fillColor(), step.highlighted ? ui::Color::Black() : ui::Color::DarkGray());
  }
  EXPECT_EQ(taps, 1);
  button->SetHighlighted(true);
  auto image = button->Snapshot();
  ASSERT_NE(image, nullptr);
  const auto& bm = image->bitmap();
  EXPECT_EQ(bm.rgba[(static_cast<size_t>(kH / 2) * bm.width + static_cast<size_t>(kW / 2)) * 4], 0);
}

}  // namespace qr_render_test
