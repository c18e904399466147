/*
 * Shows a location marker whose picture follows the map's tracking mode, and a circle drawn as a
 * filled and outlined ellipse. Both tilt with the map through the same transform, so they stay in
 * one plane. A touch on the marker sets a flag when it begins; when it ends, the flag and the
 * lifting point decide between selecting the marker and posting the notification that clears the
 * bubble.
 */
#include "mapkit/view/location/LocationView.h"

#include <cmath>

#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/touch.h"

namespace _zenmo_framework {

namespace {
constexpr double kTiltPi = 3.141592653589793;
}  // namespace

// Takes degrees and negates both. A point is turned about z by the rotation first and then about x
// by the overlook: 90 and 30 give -90 degrees about z, then -30 about x. Reversing the order would
// tilt about an axis that turns with the map.
plat::ui::Transform3D TiltTransform(float rotation, float overlook) {
  using plat::ui::Transform3D;
  if (std::fabs(rotation) + std::fabs(overlook) < 1e-6) return Transform3D::Identity();
  // Each turn is applied before the ones already in the transform, as the
  // platform's rotate-a-transform call does.
  Transform3D t = Transform3D::Rotation(-overlook * kTiltPi / 180, 1, 0, 0);
  t = Transform3D::Rotation(0, 0, 1, 0).Concat(t);
  return Transform3D::Rotation(-rotation * kTiltPi / 180, 0, 0, 1).Concat(t);
}

// Every annotation view tilts with the map the same way.
void ZMKAnnotationView::update3DView(float rotation, float overlook) {
  // The early return also leaves user interaction as it was; it is switched on only for a tilted
  // view.
  if (std::fabs(rotation) + std::fabs(overlook) < 1e-6) {
    layer().SetTransform(plat::ui::Transform3D::Identity());
    return;
  }
  SetUserInteractionEnabled(true);
  layer().SetTransform(TiltTransform(rotation, overlook));
}

std::shared_ptr<LocationView> LocationView::initWithAnnotation(const AnnotationPtr& annotation,
                                                               const std::optional<std::string>& reuseIdentifier) {
  return Create<LocationView>(annotation, reuseIdentifier);
}

void LocationView::InitWithAnnotation(const AnnotationPtr& annotation,
                                      const std::optional<std::string>& reuseIdentifier) {
  ZMKAnnotationView::InitWithAnnotation(annotation, reuseIdentifier);
  // The marker decides between selection and clearing the bubble by where
  // the finger lifts (TouchesEnded), so the plain tap is not wanted.
  if (tapRecognizer()) RemoveGestureRecognizer(tapRecognizer().get());
  setEnabled(true);
  setEnabled3D(true);
  SetBundleImage(kLocationImageNone);
  setCanShowCallout(true);
  isRetina = ZMScreenScale();
}

// If the name has no path in the bundle, the image stays null and the current picture is removed.
void LocationView::SetBundleImage(const char* name) {
  std::shared_ptr<const plat::ui::Image> image;
  if (std::optional<std::string> path = ZMKBundleResourcePath(name)) image = plat::ui::Image::WithContentsOfFile(*path);
  setImage(image);
}

// Without a map view the mode counts as 0. Mode 2 takes the picture away, and an unknown mode
// keeps the current one.
void LocationView::updateLocationImageByMode() {
  std::shared_ptr<ZMKMapView> map = mapView();
  const int mode = map ? map->userTrackingMode() : 0;
  switch (mode) {
    case 0: SetBundleImage(kLocationImageNone); break;
    case 1: SetBundleImage(kLocationImageFollow); break;
    case 2: setImage(nullptr); break;
    default: break;
  }
}

void LocationView::update3DView(float rotation, float overlook) { ZMKAnnotationView::update3DView(rotation, overlook); }

void LocationView::TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) {
  setSingleTap(true);
  ZMKAnnotationView::TouchesBegan(touches, event);
}

void LocationView::TouchesEnded(const plat::ui::TouchSet& touches, const plat::ui::Event& event) {
  // Anything that isn't a pending single tap goes to the base class; a handled tap does not reach
  // it.
  if (!isEnabled() || !singleTap() || touches.empty()) {
    ZMKAnnotationView::TouchesEnded(touches, event);
    return;
  }
  const plat::ui::Point p = touches.front()->LocationInView(this);
  const double w = image() ? image()->bitmap().width : 0;
  // With a frame 100 wide and a bitmap width of 40, c is 30 and the picture spans 30 to 70 on both
  // axes. Without an image the span shrinks to the middle point, so nearly every lift clears the
  // bubble. If the picture fills the frame, c is 0 and every lift selects.
  const double c = (frame().width() - w) / 2;
  const bool outside = p.x < c || p.x > c + w || p.y < c || p.y > c + w;
  // Kept alive: selecting may make the map view drop its references.
  std::shared_ptr<View> keep = shared_from_this();
  if (c > 0 && outside) {
    _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationClearPaopao);
  } else {
    handleSingleTap();
  }
  // Reset so that another end without a new beginning is passed to the base class.
  setSingleTap(false);
}

std::shared_ptr<SingleCircleView> SingleCircleView::initWithFrame(const plat::ui::Rect& frame) {
  auto v = View::Make<SingleCircleView>(frame);
  v->SetBackgroundColor(plat::ui::Color::Clear());
  return v;
}

void SingleCircleView::DrawRect(plat::ui::GraphicsContext& ctx, const plat::ui::Rect& rect) {
  // The inset of 2 leaves room for the outer half of the 1.6 line, 0.8, which would otherwise be
  // cut at the edge. A width of 100 gives an ellipse 96 wide; at 4 or less the inset would leave
  // nothing, so it is dropped.
  const double w = rect.width();
  const plat::ui::Rect box = w > 4 ? plat::ui::Rect{rect.x() + 2, rect.y() + 2, w - 4, rect.height() - 4}
                                   : plat::ui::Rect{0, 0, w, w};
  const plat::ui::Path path = plat::ui::Path::Ellipse(box);
  const plat::ui::Color stroke = _strokeColor.value_or(kDefaultStroke);
  const plat::ui::Color fill = _fillColor.value_or(kDefaultFill);
  ctx.SetStrokeColor(stroke);
  ctx.SetFillColor(fill);
  ctx.SetLineWidth(1.6);
  ctx.BeginPath();
  ctx.AddPath(path);
  ctx.FillPath();
  // The outline is painted after the fill so that its inner half isn't covered.
  ctx.BeginPath();
  ctx.AddPath(path);
  ctx.StrokePath();
  // The base class gets a centred square of whole size: a frame width of 80.6 in a rect 100 wide
  // gives f = 80 and an x offset of 10.
  const double f = std::trunc(frame().width());
  View::DrawRect(ctx, plat::ui::Rect{rect.x() + (w - f) / 2, rect.y() + (rect.height() - f) / 2, f, f});
}

void SingleCircleView::update3DView(float rotation, float overlook) {
  if (std::fabs(rotation) + std::fabs(overlook) < 1e-6) {
    layer().SetTransform(plat::ui::Transform3D::Identity());
    return;
  }
  SetUserInteractionEnabled(true);
  layer().SetTransform(TiltTransform(rotation, overlook));
}

}  // namespace _zenmo_framework
