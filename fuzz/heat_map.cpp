// Heat maps from outside: the first bytes give the radius (signed 16-bit),
// the opacity and the zoom of the tile to make (codes for NaN and infinity
// among them), then a gradient (colour count, colours, start points as
// numbers, texts, NaN or 0.9995), then nodes (latitude, longitude,
// intensity with codes for NaN, infinity and huge values, and a repeat
// count). The heat map goes through the map view's checks on the recording
// map control, the service's preparation, and one tile near the first kept
// node, written into a bundle whose pixels stay premultiplied.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "fuzz/fuzz_input.h"
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/heatmap/ZMHeatMapOverlay.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/settings/settings.h"
#include "testing/mapview/recording_map_control.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;

namespace {

constexpr size_t kMaxNodes = 50000;

struct World {
  World() {
    if (!mapview_testing::SetUpRecordedPhone(320, 480)) std::abort();
    plat::foundation::SetLogCaptureForTesting([](const std::string&) {});
    view = ZMKMapView::initWithFrame(plat::ui::Rect{0, 0, 320, 480});
  }
  testsupport::VirtualTime time;
  std::shared_ptr<ZMKMapView> view;
};

World& TheWorld() {
  static World* w = new World;
  return *w;
}

// A byte as a double, with codes for the values callers get wrong.
double Special(uint8_t b, double scale) {
  switch (b) {
    case 255: return std::numeric_limits<double>::quiet_NaN();
    case 254: return std::numeric_limits<double>::infinity();
    case 253: return -std::numeric_limits<double>::infinity();
    case 252: return 1e308;
    default: return b * scale;
  }
}

nlohmann::json StartPoint(fuzzin::Cursor& in) {
  switch (in.Byte() % 6) {
    case 0: return in.U16() / 50000.0 - 0.1;
    case 1: return in.Take(in.Byte() % 8);
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return 0.9995;
    case 4: return nullptr;
    default: return "0.5f";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  fuzzin::Cursor in(data, size);
  auto map = std::make_shared<ZMKHeatMap>();
  map->mRadius = static_cast<int16_t>(in.U16());
  map->mOpacity = Special(in.Byte(), 1 / 200.0);
  const int zoom = in.Byte() % 26;
  const uint8_t gradient = in.Byte();
  if (gradient & 0x80) {
    map->mGradient = nullptr;
  } else if (gradient & 0x40) {
    const int n = gradient % 8;
    std::vector<plat::ui::Color> colors;
    nlohmann::json starts = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      colors.push_back(plat::ui::Color::RGBA(Special(in.Byte(), 1 / 200.0), Special(in.Byte(), 1 / 200.0),
                                             Special(in.Byte(), 1 / 200.0), Special(in.Byte(), 1 / 200.0)));
      starts.push_back(StartPoint(in));
    }
    if ((gradient & 0x20) && !starts.empty()) starts.back() = 0.9995;
    map->mGradient = ZMKGradient::initWithColors(colors, starts);
    // An invalid gradient set anyway turns default when the colours are made.
    if (!map->mGradient) {
      map->mGradient = std::make_shared<ZMKGradient>();
      map->mGradient->mColors = colors;
      map->mGradient->mStartPoints = starts;
    }
  }
  if (!(in.Byte() & 1)) {
    map->mData = std::make_shared<ZMKHeatMapNodeArray>();
    while (in.RestSize() > 0 && map->mData->size() < kMaxNodes) {
      // Latitude and longitude around the accepted box, edges included.
      const double lat = in.U16() / 65535.0 * 56 - 0.5;
      const double lon = 71 + in.U16() / 65535.0 * 66;
      const double intensity = Special(in.Byte(), 0.25);
      const int repeat = 1 + in.Byte() % 64 * (in.Byte() % 64);
      for (int k = 0; k < repeat && map->mData->size() < kMaxNodes; ++k) {
        auto node = std::make_shared<ZMKHeatMapNode>();
        node->pt = CLLocationCoordinate2D{lat, lon};
        node->intensity = intensity;
        map->mData->push_back(node);
      }
    }
  }

  const ZMHeatMapServicePtr service = w.view->heatMapOverlay()->heatMapService();
  if (!w.view->checkInputValid(map)) return 0;
  // What the caller keeps is what passed the checks.
  for (const ZMKHeatMapNodePtr& n : *map->mData) {
    if (!(std::isfinite(n->intensity) && n->intensity >= 1)) std::abort();
  }
  service->initHeatMapData();
  const ZMHeatMapRecordPtr record = service->record();
  if (!record || !record->quadTree) return 0;
  if (!testsupport::Eventually([&] { return record->buildFinished; }, 60000)) std::abort();
  const ZMKHeatMapNodeArray& kept = *service->heatMapDataInfo()->mData;
  const int64_t g = ZMHeatMapService::TileWidth(zoom);
  const double x = kept.empty() ? 0 : kept[0]->pt.longitude, y = kept.empty() ? 0 : kept[0]->pt.latitude;
  const int tx = g ? static_cast<int>(x / static_cast<double>(g)) : 0;
  const int ty = g ? static_cast<int>(y / static_cast<double>(g)) : 0;
  ZMTilePtr tile = ZMHeatMapService::makeTileWithX(*record, tx, ty, zoom);
  if (!tile) return 0;
  _zenmo_vi::CVBundle bundle;
  if (!tile->toBundle(bundle)) std::abort();
  auto* px = static_cast<uint8_t*>(bundle.GetHandle(_zenmo_vi::CVString("image_data")));
  const int64_t pixels = static_cast<int64_t>(bundle.GetInt(_zenmo_vi::CVString("image_width"))) *
                         bundle.GetInt(_zenmo_vi::CVString("image_height"));
  if (!px || pixels != 256 * 256) std::abort();
  for (int64_t i = 0; i < pixels; ++i) {
    const uint8_t* p = px + i * 4;
    if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) std::abort();
  }
  _zenmo_vi::CVMem::Deallocate(px);
  service->clearHeatMapData();
  return 0;
}
