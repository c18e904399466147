/*
 * Shows a needle over a disc that mirrors the map's rotation and tilt, and turns a tap into a
 * return to the north-up, flat view. On each draw the overlay makes its view read the map
 * control's status, which either turns the needle or starts the fade. The overlay owns the view,
 * while the view points back to overlay and map weakly, so no ownership cycle forms. Create sets
 * those links before init, because init attaches the view to the touch view.
 */
#include "mapkit/view/Compass.h"

#include <cmath>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

const char* const kZMKNotificationClickCompass = "ZMKNotificationClickCompass";

namespace {
std::shared_ptr<const plat::ui::Image> BundleImage(const char* name) {
  std::optional<std::string> path = BundleUtil::getMyBundlePath(name);
  return path ? plat::ui::Image::WithContentsOfFile(*path) : nullptr;
}
}  // namespace

CompassView::CompassView() : View(plat::ui::Rect{}) {}

void CompassView::init() {
  SetFrame(plat::ui::Rect{10, 10, 39, 39});
  _compassView = plat::ui::ImageView::Create(BundleImage("icon_compass"));
  _compassBackGroundView = plat::ui::ImageView::Create(BundleImage("icon_compass_background"));
  // Half of the 39 by 39 frame, so images of different sizes still share one centre.
  const plat::ui::Point mid{19.5, 19.5};
  for (const auto& iv : {_compassView, _compassBackGroundView}) {
    const plat::ui::Size s = iv->image() ? iv->image()->size() : plat::ui::Size{};
    iv->SetFrame(plat::ui::Rect{0, 0, s.width, s.height});
    iv->SetCenter(mid);
  }
  AddSubview(_compassBackGroundView);
  _compassBackGroundView->layer().SetOpacity(0);
  AddSubview(_compassView);
  _compassView->layer().SetOpacity(0);
  BringSubviewToFront(_compassView.get());
  SetBackgroundColor(std::nullopt);
  SetOpaque(false);
  // shared_from_this needs a view already owned by a shared_ptr, so this set-up cannot move into
  // the constructor.
  if (_tapDetectingView) _tapDetectingView->AddSubview(std::static_pointer_cast<View>(shared_from_this()));
  SetUserInteractionEnabled(false);
}

void CompassView::setCompassImage(std::shared_ptr<const plat::ui::Image> image) {
  if (!image) return;
  // A custom image takes over the disc's frame, scaled to fit, and the disc is hidden, so it
  // replaces both stock images.
  _compassView->SetFrame(_compassBackGroundView->frame());
  _compassView->SetContentMode(plat::ui::ContentMode::kScaleAspectFit);
  _compassView->SetImage(std::move(image));
  _compassBackGroundView->SetHidden(true);
}

void CompassView::update() {
  auto map = matchInternalMap();
  IVMapbaseInterface* control = map ? ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(map) : nullptr;
  if (!control) return;
  const CMapStatus status = control->GetMapStatus();
  const double r = status.fRotation, o = status.fOverlooking;
  // Magnitudes are added so that opposite signs cannot cancel: rotation 30 with tilt -30 gives 60,
  // not 0.
  if (std::fabs(r) + std::fabs(o) < 1e-6) {
    _compassView->layer().SetTransform(plat::ui::Transform3D::Identity());
    hideCompassAnimation();
    return;
  }
  _compassView->layer().SetOpacity(1);
  _compassBackGroundView->layer().SetOpacity(1);
  SetUserInteractionEnabled(true);
  // Degrees become radians with the sign reversed: a rotation of 90 gives a turn of -pi/2 about
  // the z axis.
  const plat::ui::Transform3D turn = plat::ui::Transform3D::Rotation(-r * M_PI / 180, 0, 0, 1);
  _compassView->layer().SetTransform(plat::ui::Transform3D::Rotation(-o * M_PI / 180, 1, 0, 0).Concat(turn));
}

void CompassView::hideCompassAnimation() {
  // update comes here on every flat, north-up draw; the zero opacity set below keeps later draws
  // from starting the fade again.
  if (!(_compassView->layer().opacity() > 0)) return;
  plat::ui::LayerAnimation a;
  a.keyPath = "opacity";
  a.values = {1, 0};
  a.duration = 1.0;
  a.autoreverses = false;
  // A weak pointer, so a pending animation does not keep a removed compass alive.
  std::weak_ptr<View> weak = weak_from_this();
  a.didStop = [weak](bool finished) {
    if (auto self = std::static_pointer_cast<CompassView>(weak.lock())) self->hideCompassAnimationDidStop(finished);
  };
  layer().AddAnimation(std::move(a), "hidecompass");
  _compassView->layer().SetOpacity(0);
  _compassBackGroundView->layer().SetOpacity(0);
}

// Touches stay on until the fade stops; update turns them on again.
void CompassView::hideCompassAnimationDidStop(bool) { SetUserInteractionEnabled(false); }

// The built-in return to 2D is skipped when a delegate answers to onClickCompass, but the
// notification is posted either way.
void CompassView::onClickCompass() {
  auto lay = compassLay();
  auto d = lay ? lay->delegate() : nullptr;
  if (!d || !d->respondsTo("onClickCompass")) {
    if (auto map = matchInternalMap()) map->setMapTo2D();
  }
  _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().Post(kZMKNotificationClickCompass);
}

void CompassView::TouchesBegan(const plat::ui::TouchSet&, const plat::ui::Event&) { onClickCompass(); }

std::shared_ptr<CompassOverlay> CompassOverlay::Create(const std::shared_ptr<MapView>& mapView) {
  auto o = std::make_shared<CompassOverlay>(mapView);
  o->_compass = plat::ui::View::Make<CompassView>();
  if (mapView) o->_compass->setTapDetectingView(mapView->tapDectectView());
  o->_compass->setMatchInternalMap(mapView);
  o->_compass->setCompassLay(o);
  o->_compass->init();
  return o;
}

CompassOverlay::~CompassOverlay() {
  if (_compass) _compass->RemoveFromSuperview();
}

// Moves the origin only; the size is carried over.
void CompassOverlay::setCompassPosition(plat::ui::Point p) {
  const plat::ui::Rect f = _compass->frame();
  _compass->SetFrame(plat::ui::Rect{p.x, p.y, f.width(), f.height()});
}
plat::ui::Point CompassOverlay::getCompassPosition() const { return _compass->frame().origin; }
plat::ui::Size CompassOverlay::getCompassSize() const { return _compass->frame().size; }
void CompassOverlay::setCompassImage(std::shared_ptr<const plat::ui::Image> image) {
  _compass->setCompassImage(std::move(image));
}
void CompassOverlay::showCompassView(bool show) {
  this->show(show);
  _compass->SetHidden(!show);
}
void CompassOverlay::draw() { _compass->update(); }

}  // namespace _zenmo_framework
