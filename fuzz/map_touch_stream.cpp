// Touch sequences from outside: one to three fingers with phases, places,
// forces and clock steps, into the map surface's touch view on the
// recording map control. A chosen two-finger mode stays for the moves that
// follow (split may become zoom or turn); every packed point stays in
// 0 ... 65535 per coordinate. The same touches go to a public map view in a
// window of its own, whose delegate sees will-change and did-change strictly
// alternate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace {

uint32_t Clamp(double v) { return !(v > 0) ? 0 : v >= 65535 ? 65535 : static_cast<uint32_t>(v); }

class CheckedSurface : public MapView {
 public:
  using MapView::MapView;
  int handleMessage(int type, int lParam, int wParam) override {
    // Every packed point is the touch view's tapLocation, each coordinate
    // clamped on its own: an x out of range must not reach y.
    if (type == MapGestureDown || type == MapGestureMove || type == MapGestureUp || type == MapGestureFling) {
      const uint32_t w = static_cast<uint32_t>(wParam);
      const plat::ui::Point p = tapDectectView()->tapLocation;
      if ((w & 0xFFFF) != Clamp(p.x) || (w >> 16) != Clamp(p.y)) std::abort();
    }
    return MapView::handleMessage(type, lParam, wParam);
  }
};

// Region changes must alternate, starting with will-change.
class Alternation : public ZMKMapViewDelegate {
 public:
  bool respondsToMapViewRegionWillChangeAnimated() const override { return true; }
  void mapViewRegionWillChangeAnimated(ZMKMapView*, bool) override {
    if (open) std::abort();
    open = true;
  }
  bool respondsToMapViewRegionDidChangeAnimated() const override { return true; }
  void mapViewRegionDidChangeAnimated(ZMKMapView*, bool) override {
    if (!open) std::abort();
    open = false;
  }
  bool open = false;
};

struct World {
  World() {
    if (!mapview_testing::SetUpRecordedPhone(320, 480)) std::abort();
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 320, 480});
    surface = MapView::Create<CheckedSurface>(plat::ui::Rect{0, 0, 320, 480});
    window->AddSubview(surface);
    mapWindow = plat::ui::Window::Create(plat::ui::Rect{0, 0, 320, 480});
    mapView = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 320, 480});
    mapView->setDelegate(alternation);
    mapWindow->AddSubview(mapView);
    mapView->viewWillAppear();
    plat::dispatch::RunUntilIdle();
  }
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<CheckedSurface> surface;
  std::shared_ptr<plat::ui::Window> mapWindow;
  std::shared_ptr<ZMKMapView> mapView;
  std::shared_ptr<Alternation> alternation = std::make_shared<Alternation>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size > 4096) return 0;
  fuzzin::Cursor in(data, size);
  TapDetectingView& tv = *world->surface->tapDectectView();
  tv.forceTouchEnable = (size & 1) != 0;
  tv.enableChangeWithTouchPointCenter = (size & 2) != 0;
  int lastMode = tv.mode();
  while (in.RestSize() > 0) {
    const uint8_t op = in.Byte();
    const int fingers = 1 + op % 3;
    const plat::ui::TouchPhase phase = static_cast<plat::ui::TouchPhase>(
        std::vector<int>{0, 1, 3, 4}[(op / 3) % 4]);
    const double force = in.Byte() / 16.0;
    std::vector<plat::ui::TouchInput> touches;
    for (int f = 0; f < fingers; ++f) {
      const double x = in.Byte() * 2.0 - 100, y = in.Byte() * 3.0 - 100;
      touches.push_back({f, phase, plat::ui::Point{x, y}, force});
    }
    world->window->SendTouches(touches);
    world->mapWindow->SendTouches(touches);
    // A chosen mode stays through moves; split may become zoom or turn.
    const int mode = tv.mode();
    if (phase == plat::ui::TouchPhase::kMoved && lastMode != 0 && mode != lastMode &&
        !(lastMode == TapDetectingView::kSplit && (mode == TapDetectingView::kZoom || mode == TapDetectingView::kTurn)) &&
        mode != 0) {
      std::abort();
    }
    lastMode = mode;
    world->time.Advance(in.Byte());
    plat::dispatch::RunUntilIdle();
  }
  // Lift every finger left down.
  std::vector<plat::ui::TouchInput> up;
  for (int f = 0; f < 3; ++f) up.push_back({f, plat::ui::TouchPhase::kCancelled, plat::ui::Point{0, 0}});
  world->window->SendTouches(up);
  world->mapWindow->SendTouches(up);
  world->time.Advance(1000);
  plat::dispatch::RunUntilIdle();
  return 0;
}
