// The public status object an application passes to and gets from the map
// view; -100000 in a field leaves the current value unchanged.
#pragma once

#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"

namespace _zenmo_framework {

class ZMKMapStatus {
 public:
  static constexpr float kUnset = -100000.0f;

  float fLevel = kUnset;
  float fRotation = kUnset;
  float fOverlooking = kUnset;
  CGPoint targetScreenPt{kUnset, kUnset};
  CLLocationCoordinate2D targetGeoPt{kUnset, kUnset};

  const ZMKMapRect& visibleMapRect() const { return visibleMapRect_; }
  // Filled by the map view; no public setter of its own.
  void setVisableMapRect(const ZMKMapRect& rect) { visibleMapRect_ = rect; }

 private:
  ZMKMapRect visibleMapRect_ = ZMKMapRectNull;
};

}  // namespace _zenmo_framework
