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
  mapView_->SetDelegate(std::dynamic_pointer_cast<TLLocationViewController>(shared_from_this()));
  annotation_ = TLLocationViewControllerAnnotation::initWithLocation(location_, locationName_);
  mapView_->AddAnnotation(annotation_);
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
    mapView_->SetRegion({{lat, lon}, {0.01, 0.01}}, false);
    mapView_->SelectAnnotation(annotation_, true);
  } else {
    plat::foundation::Log(kTLInvalidCoordinateLog);
  }
}

void TLLocationViewController::configureNavigationBar() {
  auto button = plat::ui::Button::Create(plat::ui::ButtonType::kCustom, Rect(0, 6, 42, 23));
  auto image = plat::ui::ImageView::Create(TLKitUtility::imageNamed("navigator_btn_back", kTLKitBundleName));
  image->SetFrame(Rect(-10, 0, 22, 22));
  button->AddSubview(image);
  auto label = plat::ui::Label::Create(Rect(12, 0, 40, 22));
  label->SetText(tlkit::Localized("Back"));
  label->SetFont(plat::ui::Font::SystemFont(15));
  label->SetBackgroundColor(plat::ui::Color::Clear());
  label->SetTextColor(TLIM::sharedTLIM().globalNavigationBarTintColor());
  button->AddSubview(label);
  std::weak_ptr<TLLocationViewController> weak = std::dynamic_pointer_cast<TLLocationViewController>(shared_from_this());
  button->AddTarget(
      weak,
      [weak](plat::ui::Control&, unsigned) {
        if (auto self = weak.lock()) self->leftBarButtonItemPressed();
      },
      plat::ui::kTouchUpInside);
  navigationItem().leftBarButtonItem = plat::ui::BarButtonItem::WithCustomView(button);
}

void TLLocationViewController::leftBarButtonItemPressed() { DismissViewController(true); }

plat::ui::AnnotationViewPtr TLLocationViewController::ViewForAnnotation(plat::ui::MapView& map,
                                                                        const plat::ui::AnnotationPtr& annotation) {
  auto view = map.DequeueReusableAnnotationView(kTLPinAnnotationIdentifier);
  if (!view) {
    auto pin = plat::ui::View::Make<plat::ui::PinAnnotationView>(annotation, kTLPinAnnotationIdentifier);
    pin->SetPinColor(plat::ui::PinAnnotationColor::kGreen);
    pin->SetCanShowCallout(true);
    view = pin;
  }
  return view;
}
