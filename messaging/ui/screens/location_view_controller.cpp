/*
 * Shows one named place on a map. ViewDidLoad builds the map, becomes its delegate and makes the
 * pin from the location and name held at that moment, so both have to be set before the view
 * loads. ViewDidAppear then moves the map to the place and selects the pin, which opens its
 * callout. The map asks ViewForAnnotation for the pin's view through the delegate.
 */
#include "messaging/ui/screens/location_view_controller.h"

#include "messaging/ui/facade/tlim.h"
#include "messaging/ui/utility/kit_format.h"
#include "messaging/ui/utility/kit_utility.h"
#include "platform/foundation/log.h"
#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"

using plat::ui::Rect;

std::shared_ptr<TLLocationViewControllerAnnotation> TLLocationViewControllerAnnotation::initWithLocation(
    TLLocationCoordinate location, const std::string& locationName) {
  auto a = std::make_shared<TLLocationViewControllerAnnotation>();
  a->coordinate_ = {location.latitude, location.longitude};
  a->title_ = locationName;
  return a;
}

void TLLocationViewController::ViewDidLoad() {
  TLBaseViewController::ViewDidLoad();
  mapView_ = plat::ui::View::Make<plat::ui::MapView>(view()->bounds());
  mapView_->SetAutoresizingMask(plat::ui::kFlexibleWidth | plat::ui::kFlexibleHeight);
  view()->AddSubview(mapView_);
  // The delegate is set before the annotation is added, so the map can already ask this controller
  // for the pin's view.
  mapView_->SetDelegate(std::dynamic_pointer_cast<TLLocationViewController>(shared_from_this()));
  annotation_ = TLLocationViewControllerAnnotation::initWithLocation(location_, locationName_);
  mapView_->AddAnnotation(annotation_);
  // A title set by the caller before loading is kept; the localized one is only a fallback.
  if (title().empty()) {
    SetTitle(tlkit::Localized("LocationInformation"));
    navigationItem().title = title();
  }
  configureNavigationBar();
}

void TLLocationViewController::ViewDidAppear(bool animated) {
  TLBaseViewController::ViewDidAppear(animated);
  const double lat = location_.latitude, lon = location_.longitude;
  // NaN fails both comparisons.
  if (lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) {
    // The span is in degrees; 0.01 of latitude is about 1.1 km. The limits of the check are
    // inclusive, so the poles and the 180th meridian are shown, while anything outside leaves the
    // region alone and is only logged.
    mapView_->SetRegion({{lat, lon}, {0.01, 0.01}}, false);
    mapView_->SelectAnnotation(annotation_, true);
  } else {
    plat::foundation::Log(kTLInvalidCoordinateLog);
  }
}

void TLLocationViewController::configureNavigationBar() {
  // The button's closure holds the controller weakly; a strong pointer would form a cycle through
  // the navigation item, and the controller would never be freed.
  std::weak_ptr<TLLocationViewController> weak = std::dynamic_pointer_cast<TLLocationViewController>(shared_from_this());
  navigationItem().leftBarButtonItem = TLBackBarButtonItem([weak] {
    if (auto self = weak.lock()) self->leftBarButtonItemPressed();
  });
}

void TLLocationViewController::leftBarButtonItemPressed() { DismissViewController(true); }

plat::ui::AnnotationViewPtr TLLocationViewController::ViewForAnnotation(plat::ui::MapView& map,
                                                                        const plat::ui::AnnotationPtr& annotation) {
  // Colour and callout are set only on creation, which is enough because each view under this
  // identifier is made the same way. The callout has to be enabled for the selection in
  // ViewDidAppear to show the place name.
  auto view = map.DequeueReusableAnnotationView(kTLPinAnnotationIdentifier);
  if (!view) {
    auto pin = plat::ui::View::Make<plat::ui::PinAnnotationView>(annotation, kTLPinAnnotationIdentifier);
    pin->SetPinColor(plat::ui::PinAnnotationColor::kGreen);
    pin->SetCanShowCallout(true);
    view = pin;
  }
  return view;
}
