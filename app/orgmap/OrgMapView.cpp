/*
 * Puts a map view inside a platform view and acts as that map's delegate. Marker JSON becomes
 * InfoAnnotation objects; the map later asks back for a view of each, where the stored oid and
 * tag_id choose the reuse identifier and the icon, and a bubble tap reads the oid again to raise
 * onChange. The delegate link is set at creation, dropped on disappearing and in the destructor,
 * and set again on appearing, so taps get through only while it stands. Creation of the map may
 * fail, so methods that reach through zmapView test it first.
 */
#include "app/orgmap/OrgMapView.h"

#include "app/orgmap/OrgMapMarkers.h"
#include "mapkit/view/ZMKPinAnnotationView.h"
#include "mapkit/view/overlay/ZMKOverlayViews.h"
#include "mapkit/view/overlay/ZMKShapes.h"
#include "platform/foundation/log.h"
#include "platform/ui/image.h"

namespace hejudao {

namespace fw = _zenmo_framework;
namespace ui = plat::ui;

std::shared_ptr<OrgMapView> OrgMapView::Create(const ui::Rect& frame,
                                               std::shared_ptr<plat::script::EventDispatcher> dispatcher) {
  auto view = ui::View::Make<OrgMapView>(frame);
  view->eventDispatcher = std::move(dispatcher);
  view->SetBackgroundColor(ui::Color::Clear());
  view->zmapView = fw::ZMKMapView::initWithFrame(view->bounds());
  if (view->zmapView) {
    // The delegate is passed as a shared pointer to the view, which exists only after Make has
    // returned, so this wiring cannot move into the constructor.
    view->zmapView->setDelegate(view);
    view->zmapView->SetAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    view->AddSubview(view->zmapView);
  } else {
    plat::foundation::Log("OrgMapView: the map view could not be created");
  }
  view->isCenter = true;
  view->SetAutoresizesSubviews(true);
  return view;
}

OrgMapView::~OrgMapView() {
  // Detached before the map view goes, so nothing reaches a dying view.
  if (zmapView) zmapView->setDelegate(nullptr);
}

void OrgMapView::SendLocation(double lat, double lng) {
  if (eventDispatcher) eventDispatcher->sendAppEvent("ZenmoLocation", {{"type", "location"}, {"lat", lat}, {"lng", lng}});
}

void OrgMapView::setLatlng(float lat, float lng, bool /*isGps*/) {
  if (zmapView) {
    auto status = std::make_shared<fw::ZMKMapStatus>();
    status->fLevel = 14;
    status->targetGeoPt = {lat, lng};
    zmapView->setMapStatus(status, false);
  }
  // Sent even when there is no map view. The floats widen to double here, so a script's 31.2 is
  // reported as 31.200000762939453.
  SendLocation(lat, lng);
}

void OrgMapView::addMarkPoints(const nlohmann::json& markers) {
  if (!zmapView) return;
  // The old pins go before the type is checked, so a value that is no array still clears the map.
  zmapView->removeAnnotations(zmapView->annotations());
  if (!markers.is_array()) return;
  for (const auto& m : markers) addMarkPoint(m);
}

void OrgMapView::addMarkPoint(const nlohmann::json& marker) {
  if (!zmapView) return;
  std::string why;
  const auto m = ReadMarker(marker, &why);
  if (!m) {
    plat::foundation::Log("OrgMapView: skipped " + why);
    return;
  }
  auto a = std::make_shared<InfoAnnotation>(fw::CLLocationCoordinate2D{m->lat, m->lng});
  a->setTitle(m->org_name);
  a->setSubtitle(m->adds);
  // The delegate methods read these keys back: oid and tag_id when a view is made, oid when a
  // bubble is tapped. They are filled in before the map receives the annotation, so a request for
  // its view finds them.
  a->info = {{"snippet", m->adds}, {"oid", m->oid}, {"tag_id", m->tag_id}};
  zmapView->addAnnotation(a);
}

void OrgMapView::viewWillAppear() {
  if (!zmapView) return;
  zmapView->setDelegate(Self());
  isCenter = true;
  zmapView->viewWillAppear();
}

void OrgMapView::viewWillDisappear() {
  if (!zmapView) return;
  // The map hears of this while its delegate is still attached; viewWillAppear keeps the matching
  // order and attaches first.
  zmapView->viewWillDisappear();
  zmapView->setDelegate(nullptr);
}

OrgMapView::AnnotationViewPtr OrgMapView::mapViewViewForAnnotation(fw::ZMKMapView* mapView,
                                                                   const std::shared_ptr<fw::ZMKAnnotation>& a) {
  auto info = std::dynamic_pointer_cast<InfoAnnotation>(a);
  // Exactly an organisation's pin, not a kind derived from it.
  if (info && typeid(*info) != typeid(InfoAnnotation)) info = nullptr;
  // The oid doubles as the reuse identifier, so a view is taken up again only for the same oid. It
  // is returned as it stands, with its earlier image, even if the tag_id now differs.
  const std::string identifier = info ? info->info.value("oid", std::string()) : "MYLOCATION";
  if (mapView) {
    if (auto reused = mapView->dequeueReusableAnnotationViewWithIdentifier(identifier)) return reused;
  }
  auto pin = fw::ZMKPinAnnotationView::initWithAnnotation(a, identifier);
  pin->setPinColor(fw::ZMKPinAnnotationColorPurple);
  pin->setAnimatesDrop(false);
  pin->setDraggable(false);
  const std::string tag = info ? info->info.value("tag_id", std::string()) : std::string();
  pin->setImage(ui::Image::Named(PinImageNameForTag(tag)));
  return pin;
}

void OrgMapView::mapViewAnnotationViewForBubble(fw::ZMKMapView*, const AnnotationViewPtr& view) {
  // A null view or an annotation of another type raises no event, but the tap is still logged
  // below.
  auto info = view ? std::dynamic_pointer_cast<InfoAnnotation>(view->annotation()) : nullptr;
  if (info && typeid(*info) == typeid(InfoAnnotation)) {
    plat::foundation::Log(info->info.dump());
    if (onChange) onChange({{"type", "toOrgDetails"}, {"oid", info->info.value("oid", std::string())}});
  }
  plat::foundation::Log("paopaoclick");
}

OrgMapView::OverlayViewPtr OrgMapView::mapViewViewForOverlay(fw::ZMKMapView*, const std::shared_ptr<fw::ZMKOverlay>& overlay) {
  using C = ui::Color;
  // The overlay's runtime type selects the view and its style, and the first cast that succeeds
  // wins. A null overlay fails every cast and ends at the final nullptr, as does a type not
  // listed.
  if (std::dynamic_pointer_cast<fw::ZMKCircle>(overlay)) {
    auto v = fw::ZMKCircleView::initWithOverlay(overlay);
    v->setFillColor(C::RGBA(1, 0, 0, 0.5));
    v->setStrokeColor(C::RGBA(0, 0, 1, 0.5));
    v->setLineWidth(5);
    return v;
  }
  if (std::dynamic_pointer_cast<fw::ZMKPolyline>(overlay)) {
    auto v = fw::ZMKPolylineView::initWithOverlay(overlay);
    v->setStrokeColor(C::Blue());
    v->setLineWidth(20);
    v->loadStrokeTextureImage(ui::Image::Named("texture_arrow.png"));
    return v;
  }
  if (std::dynamic_pointer_cast<fw::ZMKPolygon>(overlay)) {
    auto v = fw::ZMKPolygonView::initWithOverlay(overlay);
    v->setFillColor(C::RGBA(0, 1, 1, 0.2));
    v->setStrokeColor(C::RGBA(0, 0, 0.5, 1));
    v->setLineWidth(2);
    v->setLineDash(false);
    return v;
  }
  if (std::dynamic_pointer_cast<fw::ZMKGroundOverlay>(overlay)) return fw::ZMKGroundOverlayView::initWithOverlay(overlay);
  if (std::dynamic_pointer_cast<fw::ZMKArcline>(overlay)) {
    auto v = fw::ZMKArclineView::initWithArcline(overlay);
    v->setStrokeColor(C::Blue());
    v->setLineWidth(6);
    v->setLineDash(true);
    return v;
  }
  return nullptr;
}

}  // namespace hejudao
