// The user's position as the map kit passes it around: the public record the
// location service reports, the annotation the map view keeps for it, and
// the application's wishes for the position marker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/view/ZMKAnnotation.h"
#include "platform/location/location.h"
#include "platform/ui/color.h"

namespace _zenmo_framework {

// A fix or a heading; null stands for none.
using CLLocation = std::shared_ptr<const plat::location::Location>;
using CLHeading = std::shared_ptr<const plat::location::Heading>;

inline constexpr char kZMKUserLocationTitle[] = "我的位置";

class ZMKUserLocation {
 public:
  ZMKUserLocation() = default;
  virtual ~ZMKUserLocation() = default;

  virtual bool isUpdating() const { return updating_; }
  virtual CLLocation location() const { return location_; }
  virtual CLHeading heading() const { return heading_; }
  virtual std::optional<std::string> title() const { return title_; }
  virtual void setTitle(std::optional<std::string> t) { title_ = std::move(t); }
  virtual std::optional<std::string> subtitle() const { return subtitle_; }
  virtual void setSubtitle(std::optional<std::string> t) { subtitle_ = std::move(t); }

 private:
  bool updating_ = false;
  CLLocation location_;
  CLHeading heading_;
  std::optional<std::string> title_ = std::string(kZMKUserLocationTitle);
  std::optional<std::string> subtitle_;
};

// The annotation a map view shows for the user: the coordinate of its
// location, (0, 0) without one.
class ZMKUserLocationInternal : public ZMKAnnotation {
 public:
  CLLocationCoordinate2D coordinate() const override {
    return location ? CLLocationCoordinate2D{location->latitude, location->longitude} : CLLocationCoordinate2D{0, 0};
  }
  std::optional<std::string> title() const override { return titleText; }
  std::optional<std::string> subtitle() const override { return subtitleText; }

  bool isUpdating = false;
  CLLocation location;
  CLHeading heading;
  std::optional<std::string> titleText = std::string(kZMKUserLocationTitle);
  std::optional<std::string> subtitleText;
};

struct ZMKLocationViewDisplayParam {
  double locationViewOffsetX = 0;
  double locationViewOffsetY = 0;
  bool isAccuracyCircleShow = true;
  bool isRotateAngleValid = true;
  std::optional<std::string> locationViewImgName;
  std::optional<plat::ui::Color> accuracyCircleFillColor;
  std::optional<plat::ui::Color> accuracyCircleStrokeColor;
};

}  // namespace _zenmo_framework
