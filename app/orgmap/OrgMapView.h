// The organisation map's native view: one map view filling it, pins for the
// script's markers with icons by kind tag, centring on a point at level 14,
// and bubble taps told to the script as "topChange".
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/orgmap/InfoAnnotation.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMKMapViewDelegate.h"
#include "platform/script/view_manager.h"
#include "platform/ui/view.h"

namespace hejudao {

class OrgMapView : public plat::ui::View, public _zenmo_framework::ZMKMapViewDelegate {
 public:
  // The only way to make the view.
  static std::shared_ptr<OrgMapView> Create(const plat::ui::Rect& frame,
                                            std::shared_ptr<plat::script::EventDispatcher> dispatcher);
  ~OrgMapView() override;

  void setLatlng(float lat, float lng, bool isGps);
  // Replaces every pin; markers that cannot be read are skipped and logged.
  void addMarkPoints(const nlohmann::json& markers);
  void addMarkPoint(const nlohmann::json& marker);
  void viewWillAppear();
  void viewWillDisappear();

  // Map view delegate.
  bool respondsToMapViewViewForAnnotation() const override { return true; }
  AnnotationViewPtr mapViewViewForAnnotation(_zenmo_framework::ZMKMapView* mapView,
                                             const std::shared_ptr<_zenmo_framework::ZMKAnnotation>& a) override;
  bool respondsToMapViewAnnotationViewForBubble() const override { return true; }
  void mapViewAnnotationViewForBubble(_zenmo_framework::ZMKMapView* mapView, const AnnotationViewPtr& view) override;
  bool respondsToMapViewViewForOverlay() const override { return true; }
  OverlayViewPtr mapViewViewForOverlay(_zenmo_framework::ZMKMapView* mapView,
                                       const std::shared_ptr<_zenmo_framework::ZMKOverlay>& overlay) override;

  std::shared_ptr<_zenmo_framework::ZMKMapView> zmapView;
  std::shared_ptr<plat::script::EventDispatcher> eventDispatcher;
  bool isCenter = true;
  plat::script::EventBlock onChange;

  explicit OrgMapView(const plat::ui::Rect& frame) : plat::ui::View(frame) {}

 private:
  std::shared_ptr<OrgMapView> Self() { return std::static_pointer_cast<OrgMapView>(shared_from_this()); }
  void SendLocation(double lat, double lng);
};

}  // namespace hejudao
