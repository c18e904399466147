// The user's position marker (an annotation view the map view switches by
// tracking mode) and the accuracy circle drawn under it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mapkit/view/ZMKAnnotationView.h"
#include "platform/ui/color.h"
#include "platform/ui/view.h"

namespace _zenmo_framework {

class ZMKMapView;

// The layer transform of the map's tilt for a view: the identity when
// |rotation| + |overlook| < 1e-6, else turned by -overlook about x, 0 about
// y and -rotation about z (degrees in).
plat::ui::Transform3D TiltTransform(float rotation, float overlook);

// Marker images of the tracking modes in the kit's bundle.
inline constexpr char kLocationImageNone[] = "images/icon_center_point.png";
inline constexpr char kLocationImageFollow[] = "images/kvela_icon_location_fixed.png";

class LocationView : public ZMKAnnotationView {
 public:
  static std::shared_ptr<LocationView> initWithAnnotation(const AnnotationPtr& annotation,
                                                          const std::optional<std::string>& reuseIdentifier);
  // By the map view's tracking mode: 0 and 1 their images, 2 none, others
  // unchanged.
  void updateLocationImageByMode();
  void TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesEnded(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void update3DView(float rotation, float overlook) override;

  std::shared_ptr<ZMKMapView> mapView() const { return _mapView.lock(); }
  void setMapView(const std::shared_ptr<ZMKMapView>& m) { _mapView = m; }
  int retinaScale() const { return isRetina; }

 protected:
  void InitWithAnnotation(const AnnotationPtr& annotation, const std::optional<std::string>& reuseIdentifier) override;

 private:
  void SetBundleImage(const char* name);
  int isRetina = 1;
  std::weak_ptr<ZMKMapView> _mapView;
};

class SingleCircleView : public plat::ui::View {
 public:
  // initWithFrame: a clear background.
  static std::shared_ptr<SingleCircleView> initWithFrame(const plat::ui::Rect& frame);
  explicit SingleCircleView(const plat::ui::Rect& frame = plat::ui::Rect{}) : View(frame) {}

  const std::optional<plat::ui::Color>& strokeColor() const { return _strokeColor; }
  void setStrokeColor(std::optional<plat::ui::Color> c) { _strokeColor = c; }
  const std::optional<plat::ui::Color>& fillColor() const { return _fillColor; }
  void setFillColor(std::optional<plat::ui::Color> c) { _fillColor = c; }

  void DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) override;
  void update3DView(float rotation, float overlook);

  static constexpr plat::ui::Color kDefaultStroke{0.463, 0.635, 0.86, 1};
  static constexpr plat::ui::Color kDefaultFill{0.73, 0.9, 1, 0.47};

 private:
  std::optional<plat::ui::Color> _strokeColor;
  std::optional<plat::ui::Color> _fillColor;
};

}  // namespace _zenmo_framework
