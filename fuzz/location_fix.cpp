// Fixes, headings and tracking modes from outside (any doubles: NaN,
// infinities, huge accuracies) through the location service into a shown
// map view on the recording map control. The accuracy circle stays a whole
// number of points between 0 and 300 and the service never reports a fix
// without a real position.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/view/location/ZMKLocationService.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "platform/ui/window.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace {

class Relay : public ZMKLocationServiceDelegate {
 public:
  void didUpdateZMKUserLocation(const std::shared_ptr<ZMKUserLocation>& u) override {
    const CLLocation l = u->location();
    if (!l || !std::isfinite(l->latitude) || !std::isfinite(l->longitude) || !(l->horizontal_accuracy >= 0)) {
      std::abort();
    }
    if (auto m = map.lock()) m->updateLocationData(u);
  }
  void didUpdateUserHeading(const std::shared_ptr<ZMKUserLocation>& u) override {
    if (auto m = map.lock()) m->updateLocationData(u);
  }
  std::weak_ptr<ZMKMapView> map;
};

struct World {
  World() {
    if (!mapview_testing::SetUpRecordedPhone(320, 480)) std::abort();
    window = plat::ui::Window::Create(plat::ui::Rect{0, 0, 320, 480});
    map = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 320, 480});
    window->AddSubview(map);
    map->viewWillAppear();
    plat::dispatch::RunUntilIdle();
    relay->map = map;
    service = ZMKLocationService::init();
    service->setDelegate(relay);
    service->startUserLocationService();
    map->setShowsUserLocation(true);
  }
  testsupport::VirtualTime time;
  std::shared_ptr<plat::ui::Window> window;
  std::shared_ptr<ZMKMapView> map;
  std::shared_ptr<Relay> relay = std::make_shared<Relay>();
  std::shared_ptr<ZMKLocationService> service;
};

double Double(fuzzin::Cursor& in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | in.Byte();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The circle's size is its bounds: its frame is the box around it as the
// map's tilt and turn lean it, no square on a tilted map.
void CheckCircle(ZMKMapView& map) {
  const auto& c = map.accuracyCircleView();
  if (!c) return;
  const double w = c->bounds().width();
  if (!(w >= 0 && w <= 300) || w != std::trunc(w) || c->bounds().height() != w) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size > 4096) return 0;
  fuzzin::Cursor in(data, size);
  while (in.RestSize() > 0) {
    const uint8_t op = in.Byte();
    switch (op % 6) {
      case 0: {
        plat::location::Location l;
        l.latitude = Double(in);
        l.longitude = Double(in);
        l.horizontal_accuracy = Double(in);
        l.speed = Double(in);
        l.course = Double(in);
        plat::location::DeliverLocation(l);
        break;
      }
      case 1: {
        // Small readable fixes near the map's centre as well.
        plat::location::Location l;
        l.latitude = 39.9 + (in.Byte() - 128) / 1000.0;
        l.longitude = 116.4 + (in.Byte() - 128) / 1000.0;
        l.horizontal_accuracy = in.U16();
        l.speed = in.Byte() / 10.0;
        l.course = in.U16() % 360;
        plat::location::DeliverLocation(l);
        break;
      }
      case 2:
        plat::location::DeliverHeading(plat::location::Heading{Double(in), Double(in), Double(in), 0});
        break;
      case 3:
        world->map->setUserTrackingMode(static_cast<int>(in.Byte() % 4));
        break;
      case 4:
        world->map->setShowsUserLocation((in.Byte() & 1) != 0);
        break;
      default:
        world->time.Advance(in.U16());
        break;
    }
    plat::dispatch::RunUntilIdle();
    world->map->checkAnnotationViews();
    CheckCircle(*world->map);
  }
  world->map->setUserTrackingMode(0);
  world->map->setShowsUserLocation(true);
  return 0;
}
