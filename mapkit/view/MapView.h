// The GL map surface as the manager and the controller see it. The surface
// itself comes with the map surface; until then these are virtual with empty
// bodies so that tests list surfaces of their own.
#pragma once

#include <memory>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"

namespace _zenmo_framework {

class MapController;
class ZMKMapView;

class MapView : public std::enable_shared_from_this<MapView> {
 public:
  virtual ~MapView() = default;

  // The surface's controller, null when it has none.
  virtual std::shared_ptr<MapController> controller() { return nullptr; }
  // The public map view the surface reports to.
  virtual std::shared_ptr<ZMKMapView> delegate() { return nullptr; }
  // The surface's frame in points.
  virtual CGRect frame() { return CGRect{}; }
  // Whether the first frame of the map has loaded.
  virtual bool isMapLoadFinish() { return false; }
  // One display-link tick.
  virtual void drawFrame() {}
  // Frame buffers deleted and made again around pauses.
  virtual void stopRender() {}
  virtual void startRender() {}
};

}  // namespace _zenmo_framework
