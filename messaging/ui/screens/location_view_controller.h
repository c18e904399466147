// The location viewer: the system map centred on a place with a green pin
// whose callout is the place name, and a back button that dismisses it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/ui/screens/base_view_controller.h"
#include "platform/ui/map_view.h"

// Used both to look up a reusable pin view and to create one; the two have to match for reuse to
// work.
inline constexpr char kTLPinAnnotationIdentifier[] = "PinAnnotationIdentifier";
// Logged by ViewDidAppear in place of moving the map when the coordinate is out of range or NaN.
inline constexpr char kTLInvalidCoordinateLog[] = "经纬度无效！！！";

// In degrees. The default of 0, 0 is within the valid range, so a location that was never set is
// shown as that point and not logged as invalid.
struct TLLocationCoordinate {
  double latitude = 0;
  double longitude = 0;
};

// The pin's data for the map. Coordinate and title are fixed by initWithLocation; only the
// subtitle can be changed afterwards.
class TLLocationViewControllerAnnotation : public plat::ui::Annotation {
 public:
  static std::shared_ptr<TLLocationViewControllerAnnotation> initWithLocation(TLLocationCoordinate location,
                                                                               const std::string& locationName);
  plat::ui::Coordinate2D coordinate() const override { return coordinate_; }
  std::optional<std::string> title() const override { return title_; }
  std::optional<std::string> subtitle() const override { return subTitle_; }
  void setSubTitle(std::optional<std::string> s) { subTitle_ = std::move(s); }

 private:
  plat::ui::Coordinate2D coordinate_;
  // initWithLocation always fills the title, even with an empty name, while the subtitle stays
  // unset until setSubTitle is called.
  std::optional<std::string> title_, subTitle_;
};

class TLLocationViewController : public TLBaseViewController, public plat::ui::MapViewDelegate {
 public:
  // Call this and setLocationName before the view loads: ViewDidLoad copies both values into the
  // annotation.
  void setLocation(TLLocationCoordinate location) { location_ = location; }
  void setLocationName(const std::string& name) { locationName_ = name; }
  TLLocationCoordinate location() const { return location_; }
  const std::string& locationName() const { return locationName_; }

  void ViewDidLoad() override;
  void ViewDidAppear(bool animated) override;
  void configureNavigationBar();
  void leftBarButtonItemPressed();

  plat::ui::AnnotationViewPtr ViewForAnnotation(plat::ui::MapView& map,
                                                const plat::ui::AnnotationPtr& annotation) override;

  // Null until ViewDidLoad has run, as is the annotation.
  const std::shared_ptr<plat::ui::MapView>& mapView() const { return mapView_; }
  const std::shared_ptr<TLLocationViewControllerAnnotation>& annotation() const { return annotation_; }

 private:
  TLLocationCoordinate location_;
  std::string locationName_;
  std::shared_ptr<plat::ui::MapView> mapView_;
  std::shared_ptr<TLLocationViewControllerAnnotation> annotation_;
};
