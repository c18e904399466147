// The ready-made marker view: a pin picture in one of three colours.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/view/ZMKAnnotationView.h"

namespace _zenmo_framework {

// 0 red, 1 green, 2 purple.
using ZMKPinAnnotationColor = unsigned long;
inline constexpr ZMKPinAnnotationColor ZMKPinAnnotationColorRed = 0;
inline constexpr ZMKPinAnnotationColor ZMKPinAnnotationColorGreen = 1;
inline constexpr ZMKPinAnnotationColor ZMKPinAnnotationColorPurple = 2;

class ZMKPinAnnotationView : public ZMKAnnotationView {
 public:
  static std::shared_ptr<ZMKPinAnnotationView> initWithAnnotation(const AnnotationPtr& annotation,
                                                                  const std::optional<std::string>& reuseIdentifier);
  // The kit bundle's image of a pin colour; null for another value or a
  // missing file.
  static ImagePtr PinImage(ZMKPinAnnotationColor color);

  ZMKPinAnnotationColor pinColor() const { return pinColor_; }
  // 0, 1 and 2 change the image round the anchor point; other values are
  // ignored.
  void setPinColor(ZMKPinAnnotationColor color);
  bool animatesDrop() const { return animatesDrop_; }
  void setAnimatesDrop(bool a) { animatesDrop_ = a; }

 protected:
  void InitWithAnnotation(const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) override;

 private:
  ZMKPinAnnotationColor pinColor_ = 0;
  bool animatesDrop_ = false;
};

}  // namespace _zenmo_framework
