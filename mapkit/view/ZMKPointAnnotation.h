// The plain marker with a settable coordinate.
#pragma once

#include "mapkit/view/ZMKAnnotation.h"

namespace _zenmo_framework {

class ZMKPointAnnotation : public ZMKShape {
 public:
  ZMKPointAnnotation() = default;
  explicit ZMKPointAnnotation(CLLocationCoordinate2D c) : coordinate_(c) {}
  CLLocationCoordinate2D coordinate() const override { return coordinate_; }
  bool respondsToSetCoordinate() const override { return true; }
  // A new value is stored and every map view places its views again.
  void setCoordinate(CLLocationCoordinate2D c) override;

 private:
  CLLocationCoordinate2D coordinate_{0, 0};
};

}  // namespace _zenmo_framework
