// The surface overlay through which the public map view reaches the ground
// image bridge of its GL map surface: it makes the engine's ground layer
// when created and removes it when destroyed. Not put in the surface's
// overlay list. Main thread only.
#pragma once

#include <memory>

#include "mapkit/view/MapView.h"

namespace _zenmo_framework {

struct GroundData;

class GroundOverlay : public BaseOverlay {
 public:
  explicit GroundOverlay(const std::shared_ptr<MapView>& mapView);
  static std::shared_ptr<GroundOverlay> initWithMapView(const std::shared_ptr<MapView>& mapView) {
    return std::make_shared<GroundOverlay>(mapView);
  }
  ~GroundOverlay() override;

  bool addGroundData(GroundData* item, bool isAdd);
  bool updateGroundData(GroundData* item);
  bool removeGroundData(int id);
};

}  // namespace _zenmo_framework
