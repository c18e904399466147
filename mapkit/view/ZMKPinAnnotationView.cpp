/*
 * Builds a marker view whose picture is a pin image from the kit bundle, chosen by a colour index.
 * Creation runs the base initialiser, then sets the red pin and lifts the view by half its frame
 * height; a later colour change swaps the picture and asks for a redraw.
 */
#include "mapkit/view/ZMKPinAnnotationView.h"

#include "mapkit/engine/services/device/BundleUtil.h"

namespace _zenmo_framework {

std::shared_ptr<ZMKPinAnnotationView> ZMKPinAnnotationView::initWithAnnotation(
    const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) {
  return Create<ZMKPinAnnotationView>(annotation, reuseIdentifier);
}

ZMKAnnotationView::ImagePtr ZMKPinAnnotationView::PinImage(ZMKPinAnnotationColor color) {
  static const char* const kNames[] = {"pin_red", "pin_green", "pin_purple"};
  if (color > ZMKPinAnnotationColorPurple) return nullptr;
  std::optional<std::string> path = ZMKBundleImage(kNames[color]);
  return path ? plat::ui::Image::WithContentsOfFile(*path) : nullptr;
}

void ZMKPinAnnotationView::InitWithAnnotation(const AnnotationPtr& annotation,
                                              const std::optional<std::string>& reuseIdentifier) {
  ZMKAnnotationView::InitWithAnnotation(annotation, reuseIdentifier);
  setImage(PinImage(ZMKPinAnnotationColorRed));
  // Reads the frame after the image is set; a frame 40 high gives an offset of -20.
  setCenterOffset(Point{0, -frame().height() / 2});
  pinColor_ = ZMKPinAnnotationColorRed;
  animatesDrop_ = false;
}

void ZMKPinAnnotationView::setPinColor(ZMKPinAnnotationColor color) {
  if (color > ZMKPinAnnotationColorPurple) return;
  pinColor_ = color;
  setImage(PinImage(color));
  SetNeedsDisplay();
}

}  // namespace _zenmo_framework
