// The map view's user location: the marker with its accuracy circle over the
// map, the phone image of the heading mode, and the three tracking modes
// (none, follow, follow with heading).
#include <algorithm>
#include <cmath>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/TapDetectingView.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"

namespace _zenmo_framework {

using plat::ui::Rect;
using plat::ui::Transform3D;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr long kWheelTag = 1024;
// Modes 0 and 1 also serve as indexes into _locationImages, so these values and the order of that
// list have to change together.
constexpr int kModeNone = 0, kModeFollow = 1, kModeHeading = 2;

// Accuracy circle diameter in points: 2 x accuracy over the metres per
// point at the level, at most 300. Anything that is not a usable number
// draws no circle rather than converting an undefined value.
int CircleDiameter(double accuracy, double level) {
  // At level 18 a point is one metre, so an accuracy of 50 gives 100 points. At level 16 the
  // divisor is 4 and the same accuracy gives 25.
  const double d = 2 * accuracy / std::pow(2.0, 18 - level);
  // Written as a negated comparison because NaN fails every comparison, so it lands here together
  // with negative accuracies.
  if (!(d >= 0)) return 0;
  // The cap comes before the cast, so an infinite or huge diameter never reaches the integer
  // conversion.
  return static_cast<int>(std::min(d, 300.0));
}

}  // namespace

// Returns null when the bundle has no path for the name, so callers have to check the result or
// pass it on as "no image".
std::shared_ptr<const plat::ui::Image> ZMKMapView::BundleImage(const std::string& name) const {
  std::optional<std::string> path = ZMKBundleImage(name);
  return path ? plat::ui::Image::WithContentsOfFile(*path) : nullptr;
}

// Loads the names at entries 2 and 3. An image that fails to load is left out, so the result can
// be empty or hold a single frame.
std::vector<std::shared_ptr<const plat::ui::Image>> ZMKMapView::CellphoneFrames() const {
  std::vector<std::shared_ptr<const plat::ui::Image>> frames;
  for (size_t i = 2; i < 4 && i < _locationImages.size(); ++i) {
    if (auto image = BundleImage(_locationImages[i])) frames.push_back(image);
  }
  return frames;
}

// Without a map this yields a default status, which lets the heading code read a rotation without
// its own null check.
ZMMapStatus ZMKMapView::SurfaceStatus() { return m_mapView ? m_mapView->getMapStatus() : ZMMapStatus{}; }

// With a user location the screen point comes back through the out-parameter, and the returned
// visibility is ignored because an off-screen marker still needs a position. Without one,
// coordinate (0, 0) is projected instead.
ZMKMapView::Point ZMKMapView::UserLocationPoint() {
  Point p{};
  if (_userLocation) {
    isAnnotationViewInScreen(_userLocation, &p);
  } else {
    p = convertCoordinate(CLLocationCoordinate2D{0, 0}, m_mapView.get());
  }
  return p;
}

// Copies the new data into one long-lived internal object instead of replacing it, because the
// marker was created with that object and is registered under its hash key. A null argument still
// creates the object but changes no data and triggers no update.
void ZMKMapView::updateLocationData(const std::shared_ptr<ZMKUserLocation>& userLocation) {
  if (!_userLocation) _userLocation = std::make_shared<ZMKUserLocationInternal>();
  if (!userLocation) return;
  _userLocation->location = userLocation->location();
  _userLocation->heading = userLocation->heading();
  _userLocation->titleText = userLocation->title();
  _userLocation->subtitleText = userLocation->subtitle();
  _userLocation->isUpdating = userLocation->isUpdating();
  onUpdateMap();
  onUpdateLocationHeading();
}

void ZMKMapView::onUpdateMap() {
  if (!_showsUserLocation) return;
  // Only with a fix: before the first one the centre would be (0, 0).
  const bool following = _userTrackingMode == kModeFollow || _userTrackingMode == kModeHeading;
  // A running map animation is left to finish; recentring now would replace its target, for
  // example the tilt started by enterToCompass.
  if (following && m_mapView && !m_mapView->animationIsRunning() && _userLocation && _userLocation->location) {
    // Starts from the current status so that only the centre changes and level, rotation and tilt
    // carry over.
    ZMMapStatus s = m_mapView->getMapStatus();
    const _zenmo_vi::_VDPoint mc =
        _zenmo_vi::CoordLLToMC(_userLocation->location->longitude, _userLocation->location->latitude);
    s.ptCenter = ZMPoint{mc.x, mc.y};
    m_mapView->setMapStatus(s, true, 100);
  }
  updateLocationPosition(true);
}

// The order of calls sets the stacking: circle at the bottom, marker above it, and the phone last
// so that it ends up on top.
void ZMKMapView::RestackLocationViews() {
  if (!_tapDectectView) return;
  if (_tmpCircleView) _tapDectectView->SendSubviewToBack(_tmpCircleView.get());
  if (_locationView) _tapDectectView->BringSubviewToFront(_locationView.get());
  if (_cellphone) _tapDectectView->BringSubviewToFront(_cellphone.get());
}

// Creates the circle and marker on demand, attaches them, and then hands over to
// PlaceLocationViews for the rules of the current mode. With keepOrder set, the explicit
// restacking is skipped.
void ZMKMapView::updateLocationPosition(bool keepOrder) {
  if (!_tapDectectView) return;
  const Point p = UserLocationPoint();
  float rotation = 0, overlook = 0;
  double level = 0;
  if (IVMapbaseInterface* c = Control()) {
    const CMapStatus s = c->GetMapStatus();
    rotation = static_cast<float>(s.fRotation);
    overlook = static_cast<float>(s.fOverlooking);
    level = s.fLevel;
  }
  // Without a fix the accuracy is 0, which gives a circle of zero size but still leaves a view
  // that can be placed.
  const double accuracy = _userLocation && _userLocation->location ? _userLocation->location->horizontal_accuracy : 0;
  const int d = CircleDiameter(accuracy, level);
  // Centres the square on the point and drops fractions: with p.x = 160 and d = 25 the left edge
  // is 147.5, stored as 147.
  const Rect circle{std::trunc(p.x - d / 2.0), std::trunc(p.y - d / 2.0), static_cast<double>(d),
                    static_cast<double>(d)};
  const ZMKLocationViewDisplayParam& param = *_internalLocationViewDisplayParam;
  // Hiding the location discards the circle, so this runs again on the next show and picks up the
  // colours then in force.
  if (!_tmpCircleView) {
    _tmpCircleView = SingleCircleView::initWithFrame(circle);
    _tapDectectView->InsertSubview(_tmpCircleView, 0);
    _tmpCircleView->SetUserInteractionEnabled(false);
    _tmpCircleView->setStrokeColor(param.accuracyCircleStrokeColor);
    _tmpCircleView->setFillColor(param.accuracyCircleFillColor);
  }
  // The old transform is cleared before the frame is assigned, so the frame is not combined with
  // an earlier tilt. The current rotation and tilt are passed in again below.
  _tmpCircleView->layer().SetTransform(Transform3D::Identity());
  _tmpCircleView->SetFrame(circle);
  _tmpCircleView->SetNeedsDisplay();
  _tmpCircleView->update3DView(rotation, overlook);
  _tmpCircleView->SetHidden(!param.isAccuracyCircleShow);
  // Unlike the circle, the marker object survives hiding, so its image is chosen here only once;
  // later changes go through the mode and image setters.
  if (!_locationView) {
    _locationView = LocationView::initWithAnnotation(_userLocation, std::nullopt);
    _locationView->setMapView(self());
    updateLocationImageWithMode(_userTrackingMode);
  }
  if (isPaoPaoViewShow) {
    // Index 1 puts the marker directly above the circle at index 0 instead of on top of the other
    // subviews.
    _tapDectectView->InsertSubview(_locationView, 1);
  } else {
    _tapDectectView->AddSubview(_locationView);
  }
  if (!keepOrder) RestackLocationViews();
  // setShowsUserLocation looks the marker up under this same key when it has to deselect and
  // remove it.
  if (_userLocation) _annotationViews[_userLocation->hashKey()] = _locationView;
  PlaceLocationViews(p, rotation, overlook);
  if (_locationView->isSelected()) selectAnnotationView(_locationView, false, false);
  // Repeated after placing and selecting, so the final order is the one set here whatever those
  // steps did to it.
  if (!keepOrder) RestackLocationViews();
}

// Expects the marker and circle to exist, which updateLocationPosition ensures before calling. The
// circle copies the centre of the marker or phone, so the configured offset moves both together.
void ZMKMapView::PlaceLocationViews(Point p, float rotation, float overlook) {
  const ZMKLocationViewDisplayParam& param = *_internalLocationViewDisplayParam;
  const Point at{p.x + param.locationViewOffsetX, p.y + param.locationViewOffsetY};
  switch (_userTrackingMode) {
    case kModeNone:
      _locationView->update3DView(rotation, overlook);
      _locationView->SetCenter(at);
      _tmpCircleView->SetCenter(_locationView->center());
      break;
    case kModeFollow:
      // A flat map needs no 3D transform here; the small threshold avoids comparing a float with
      // exactly zero.
      if (std::fabs(overlook) >= 1e-6) {
        // Overlook is in degrees and negative when tilted: -45 becomes +pi/4 about the x axis. The
        // stored heading angle is included because setting the layer transform would otherwise
        // drop the marker's rotation.
        const Transform3D tilt = Transform3D::Rotation(overlook * kPi / -180, 1, 0, 0);
        _locationView->layer().SetTransform(Transform3D::Rotation(fLoctionTrueAngle, 0, 0, 1).Concat(tilt));
      }
      _locationView->SetCenter(at);
      _tmpCircleView->SetCenter(_locationView->center());
      break;
    case kModeHeading:
      // In this mode the phone stands in for the marker, so the marker is not moved. On the first
      // entry the phone may not exist yet, and playCompassAnimation then positions it itself.
      if (_cellphone) {
        _cellphone->SetCenter(at);
        _tmpCircleView->SetCenter(_cellphone->center());
      }
      break;
    default:
      break;
  }
}

// Heading mode turns the map and counter-rotates the wheel, while follow mode leaves the map alone
// and turns the marker. Mode none, or a missing heading, does nothing.
void ZMKMapView::onUpdateLocationHeading() {
  if (_userTrackingMode == kModeNone || !_userLocation || !_userLocation->heading) return;
  ZMMapStatus s = SurfaceStatus();
  const plat::location::Heading& heading = *_userLocation->heading;
  float h = static_cast<float>(heading.magnetic_heading);
  // True heading replaces the magnetic one only when both it and the accuracy are positive.
  if (heading.accuracy > 0 && heading.true_heading > 0) h = static_cast<float>(heading.true_heading);
  if (_userTrackingMode == kModeHeading) {
    if (std::fabs(_fLastAngle - h) < 1) return;
    // Above this speed the direction of travel replaces the compass reading for both the map and
    // the wheel.
    if (_userLocation->location && static_cast<float>(_userLocation->location->speed) > 10) {
      h = static_cast<float>(_userLocation->location->course);
    }
    s.fRotation = h;
    // setUserTrackingMode takes the start tick on entering heading mode. Dropping updates for the
    // first 1000 ticks keeps them from replacing the animated move that enterToCompass has just
    // begun.
    const uint32_t since = _zenmo_vi::VGetTickCount() - tStartFrom3DToCompass;
    if (since <= 1000) return;
    if (m_mapView) m_mapView->setMapStatus(s, false);
    plat::ui::View* wheel = _cellphone ? _cellphone->ViewWithTag(kWheelTag) : nullptr;
    // The completion handler holds the view weakly so a pending animation does not keep it alive,
    // and it checks the view again before restoring the stacking.
    std::weak_ptr<View> weak = weak_from_this();
    // The sign is reversed so the wheel turns against the map: a heading of 90 gives -pi/2.
    const float angle = static_cast<float>(h * kPi / -180);
    plat::ui::AnimationOptions o;
    o.duration = 0.3;
    plat::ui::Animate(
        o, [wheel, angle] { if (wheel) wheel->SetTransform(plat::ui::AffineTransform::Rotation(angle)); },
        [weak](bool) {
          auto v = std::static_pointer_cast<ZMKMapView>(weak.lock());
          if (!v || !v->_tapDectectView) return;
          if (v->_tmpCircleView) v->_tapDectectView->SendSubviewToBack(v->_tmpCircleView.get());
          if (v->_cellphone) v->_tapDectectView->BringSubviewToFront(v->_cellphone.get());
        });
    return;
  }
  const float r = static_cast<float>(s.fRotation);
  // A change under 6 degrees does not count as a turn, which keeps the marker from jittering. Its
  // angle is relative to the map, though, so it still has to be updated when the map itself has
  // rotated.
  if (std::fabs(_fLastAngle - h) < 6) {
    if (r != _fLastMapAngle) {
      _fLastMapAngle = r;
      updateCenterImgRotate(static_cast<float>((static_cast<float>(heading.true_heading) - r) / 180.0f * kPi));
    }
    return;
  }
  _fLastAngle = h;
  _fLastMapAngle = r;
  // The marker is drawn on the rotated map, so the map's rotation is taken off: heading 90 on a
  // map turned by 30 gives 60 degrees, about 1.047 radians.
  updateCenterImgRotate(static_cast<float>((r > 0 ? h - r : h) / 180.0f * kPi));
}

// Takes radians. The angle is also stored, because PlaceLocationViews rebuilds the marker's
// transform from it on a tilted map. With rotation disabled the stored angle becomes 0 and no
// animation starts.
void ZMKMapView::updateCenterImgRotate(float angle) {
  if (!_internalLocationViewDisplayParam->isRotateAngleValid) {
    fLoctionTrueAngle = 0;
    return;
  }
  fLoctionTrueAngle = angle;
  std::shared_ptr<LocationView> marker = _locationView;
  std::weak_ptr<View> weak = weak_from_this();
  plat::ui::AnimationOptions o;
  o.duration = 0.3;
  plat::ui::Animate(
      o, [marker, angle] { if (marker) marker->SetTransform(plat::ui::AffineTransform::Rotation(angle)); },
      [weak](bool) {
        auto v = std::static_pointer_cast<ZMKMapView>(weak.lock());
        if (!v || !v->_tapDectectView) return;
        if (v->_tmpCircleView) v->_tapDectectView->SendSubviewToBack(v->_tmpCircleView.get());
        if (v->_locationView) v->_tapDectectView->BringSubviewToFront(v->_locationView.get());
      });
}

// Showing builds the views through onUpdateMap; hiding detaches them and discards the circle.
// Repeating the current state returns at once, and the mode switches rely on that when the
// location was hidden to begin with.
void ZMKMapView::setShowsUserLocation(bool show) {
  if (show == _showsUserLocation) return;
  if (_userTrackingMode == kModeNone || _userTrackingMode == kModeFollow) {
    if (_locationView) _locationView->SetHidden(!show);
    if (_cellphone) _cellphone->SetHidden(true);
  } else if (_userTrackingMode == kModeHeading) {
    if (_cellphone) _cellphone->SetHidden(!show);
    if (_locationView) _locationView->SetHidden(true);
  }
  if (show) {
    // Shown first so that placing runs.
    _showsUserLocation = true;
    onUpdateMap();
  } else {
    if (_userLocation) {
      const std::string key = _userLocation->hashKey();
      auto it = _annotationViews.find(key);
      if (it != _annotationViews.end()) {
        // Copied out first, since erasing the entry ends the map's own hold on the view before it
        // is detached.
        AnnotationViewPtr v = it->second;
        if (v->isSelected()) {
          clearPaopao();
          v->setSelected(false);
        }
        _annotationViews.erase(it);
        v->RemoveFromSuperview();
      }
    } else if (_locationView) {
      _locationView->RemoveFromSuperview();
    }
    if (_tmpCircleView) {
      _tmpCircleView->RemoveFromSuperview();
      _tmpCircleView.reset();
    }
    if (_userTrackingMode == kModeNone || _userTrackingMode == kModeFollow) returnTo2D();
  }
  _showsUserLocation = show;
}

// The cases share a pattern: remember whether the location is shown, hide it, change the views,
// then restore it. _userTrackingMode keeps the old mode until after the switch, so the calls
// inside still follow the old mode.
void ZMKMapView::setUserTrackingMode(int mode) {
  if (mode == _userTrackingMode) return;
  // Has to be read before the first hide, which clears the flag.
  const bool shown = _showsUserLocation;
  switch (mode) {
    case kModeHeading: {
      setShowsUserLocation(false);
      if (_locationView) _locationView->setImage(nullptr);
      if (_cellphone) {
        _cellphone->SetAnimationImages(CellphoneFrames());
        _cellphone->SetHidden(!shown);
      }
      if (_locationView) {
        _locationView->setEnabled3D(false);
        _locationView->SetHidden(true);
      }
      // Taken before the camera move starts, so that onUpdateLocationHeading holds back its own
      // map turns during that move.
      tStartFrom3DToCompass = _zenmo_vi::VGetTickCount();
      setShowsUserLocation(shown);
      // Runs after the show is restored because it reads _showsUserLocation to decide whether the
      // phone is visible. On the first entry it also creates the phone, which is why the steps
      // above check for null.
      playCompassAnimation();
      enterToCompass();
      break;
    }
    case kModeFollow:
      setShowsUserLocation(false);
      if (_locationView) {
        _locationView->setImage(BundleImage(_locationImages[1]));
        _locationView->setEnabled3D(false);
        _locationView->SetHidden(!shown);
      }
      if (_cellphone) _cellphone->SetHidden(true);
      stopCompassAnimation();
      returnTo2D();
      if (_locationView) _locationView->SetNeedsDisplay();
      setShowsUserLocation(shown);
      break;
    case kModeNone:
      setShowsUserLocation(false);
      if (_locationView) {
        _locationView->setImage(BundleImage(_locationImages[0]));
        // 3D is enabled on the marker in mode none only; the other two modes switch it off.
        _locationView->setEnabled3D(true);
        _locationView->SetHidden(!shown);
      }
      stopCompassAnimation();
      returnTo2D();
      if (_locationView) _locationView->SetNeedsDisplay();
      setShowsUserLocation(shown);
      if (_cellphone) _cellphone->SetHidden(true);
      break;
    default:
      break;
  }
  _userTrackingMode = mode;
  if (mode == kModeNone || mode == kModeFollow || mode == kModeHeading) {
    // The show inside the steps above followed the old mode's rules: leaving
    // mode 2 that way would keep the marker hidden and the phone shown. The
    // views follow the new mode.
    const bool phoneMode = mode == kModeHeading;
    if (_locationView) _locationView->SetHidden(phoneMode || !shown);
    if (_cellphone) _cellphone->SetHidden(!phoneMode || !shown);
  }
  // Places the views once more, now under the rules of the new mode, and recentres the map if that
  // mode follows and a fix exists.
  onUpdateMap();
}

void ZMKMapView::updateLocationImageWithMode(int mode) {
  if (!_locationView) return;
  if (mode == kModeNone || mode == kModeFollow) {
    _locationView->setImage(BundleImage(_locationImages[static_cast<size_t>(mode)]));
  } else if (mode == kModeHeading) {
    // The phone is drawn instead in heading mode, so the marker carries no image.
    _locationView->setImage(nullptr);
  }
}

// The name is stored even when its mode is not active, and setUserTrackingMode picks it up on the
// next switch. Only the active mode refreshes its views at once. A missing or empty name restores
// the default.
void ZMKMapView::updateLocationImageWithImg(const std::optional<std::string>& name, int mode) {
  const bool useDefault = !name || name->empty();
  const bool shown = _showsUserLocation;
  switch (mode) {
    case kModeNone:
      _locationImages[0] = useDefault ? "icon_center_point" : *name;
      if (_userTrackingMode != kModeNone) return;
      if (shown) {
        setShowsUserLocation(false);
        updateLocationImageWithMode(kModeNone);
        setShowsUserLocation(shown);
        if (_locationView) _locationView->SetNeedsDisplay();
      } else {
        updateLocationImageWithMode(kModeNone);
      }
      break;
    case kModeFollow:
      _locationImages[1] = useDefault ? "kvela_icon_location_fixed" : *name;
      if (_userTrackingMode != kModeFollow) return;
      setShowsUserLocation(false);
      updateLocationImageWithMode(kModeFollow);
      setShowsUserLocation(shown);
      if (_locationView) _locationView->SetNeedsDisplay();
      break;
    case kModeHeading:
      _locationImages[2] = useDefault ? "icon_cellphone" : *name;
      // A custom name fills both entries, so the two frames are the same picture, while the
      // defaults are two different images.
      _locationImages[3] = useDefault ? "icon_cellphone2" : *name;
      if (_userTrackingMode != kModeHeading) return;
      stopCompassAnimation();
      setShowsUserLocation(false);
      if (_cellphone) _cellphone->SetAnimationImages(CellphoneFrames());
      // Besides attaching the views, this unhides the phone that stopCompassAnimation hid. If the
      // location was not shown, the call returns early and the phone stays hidden.
      setShowsUserLocation(shown);
      if (_cellphone) {
        _cellphone->SetNeedsDisplay();
        _cellphone->StartAnimating();
      }
      break;
    default:
      break;
  }
}

void ZMKMapView::updateLocationViewWithParam(const std::shared_ptr<ZMKLocationViewDisplayParam>& param) {
  ZMKLocationViewDisplayParam& mine = *_internalLocationViewDisplayParam;
  if (param) {
    mine = *param;
  } else {
    mine.isAccuracyCircleShow = true;
    mine.isRotateAngleValid = true;
    mine.locationViewOffsetX = 0;
    mine.locationViewOffsetY = 0;
    mine.locationViewImgName.reset();
  }
  // The circle exists only while the location is shown. Otherwise the new colours wait in the
  // stored parameters until updateLocationPosition creates it.
  if (_tmpCircleView) {
    if (mine.accuracyCircleStrokeColor) {
      _tmpCircleView->setStrokeColor(mine.accuracyCircleStrokeColor);
      _tmpCircleView->SetNeedsDisplay();
    }
    if (mine.accuracyCircleFillColor) {
      _tmpCircleView->setFillColor(mine.accuracyCircleFillColor);
      _tmpCircleView->SetNeedsDisplay();
    }
  }
  // A copy: the calls below hide and show the location.
  const std::optional<std::string> name = mine.locationViewImgName;
  // One name serves all three modes; without a name each mode falls back to its own default.
  for (int mode : {kModeNone, kModeFollow, kModeHeading}) updateLocationImageWithImg(name, mode);
  onUpdateMap();
}

// A location that is still updating or has no fix counts as not visible. The flag and pointers are
// checked first, so the coordinate is read only when there is one.
bool ZMKMapView::isUserLocationVisible() {
  if (!_showsUserLocation || !_userLocation || _userLocation->isUpdating || !_userLocation->location) return false;
  const ZMKMapPoint p = ZMKMapPointFromCoordinate(_userLocation->coordinate());
  return ZMKMapRectContainsPoint(visibleMapRect(), p);
}

// Builds the phone and its wheel once and reuses them; later calls only restart the animations.
void ZMKMapView::playCompassAnimation() {
  if (!_cellphone && _tapDectectView) {
    _cellphone = plat::ui::ImageView::Create();
    _cellphone->SetAnimationImages(CellphoneFrames());
    // The first frame becomes the still image so that SizeToFit has something to measure.
    if (!_cellphone->animationImages().empty()) _cellphone->SetImage(_cellphone->animationImages().front());
    _cellphone->SizeToFit();
    auto wheel = plat::ui::ImageView::Create(BundleImage("direction_wheel"));
    // The tag is how the heading update and stopCompassAnimation find the wheel again, as no
    // member refers to it.
    wheel->SetTag(kWheelTag);
    _cellphone->AddSubview(wheel);
    wheel->SizeToFit();
    const Rect pf = _cellphone->frame(), wf = wheel->frame();
    // Centres the wheel on the phone, so a larger one overhangs equally: a phone 40 wide with a
    // wheel 100 wide gives x = -30. Both sizes have to be fitted before this.
    wheel->SetFrame(Rect{-(wf.width() - pf.width()) / 2, -(wf.height() - pf.height()) / 2, wf.width(), wf.height()});
    _tapDectectView->AddSubview(_cellphone);
    const Point p = UserLocationPoint();
    const ZMKLocationViewDisplayParam& param = *_internalLocationViewDisplayParam;
    _cellphone->SetCenter(Point{p.x + param.locationViewOffsetX, p.y + param.locationViewOffsetY});
  }
  if (!_cellphone) return;
  _cellphone->SetHidden(!_showsUserLocation);
  _cellphone->SetAnimationDuration(1.2);
  _cellphone->StartAnimating();
  plat::ui::LayerAnimation a;
  a.keyPath = "transform";
  // Tilts from flat to 45 degrees, matching the overlook of -45 that enterToCompass gives the map.
  a.transforms = {Transform3D::Identity(), Transform3D::Rotation(kPi / 4, 1, 0, 0)};
  a.duration = 1.2;
  // Together with the next setting this holds the final tilt; otherwise the layer would return to
  // flat when the animation ends.
  a.fillForwards = true;
  a.removedOnCompletion = false;
  _cellphone->layer().AddAnimation(a, "transform");
  if (_tapDectectView) _tapDectectView->BringSubviewToFront(_cellphone.get());
  if (_tmpCircleView) _tmpCircleView->layer().AddAnimation(a, "transform2");
}

void ZMKMapView::stopCompassAnimation() {
  if (!_cellphone) return;
  if (_cellphone->isAnimating()) {
    _cellphone->StopAnimating();
    // Clears the last heading from the wheel, so the next entry starts unrotated.
    if (plat::ui::View* wheel = _cellphone->ViewWithTag(kWheelTag)) wheel->SetTransform(plat::ui::AffineTransform{});
  }
  _cellphone->SetHidden(true);
}

// Tilts the map, turns it to the last stored heading and centres it on the user in a single
// animated move.
void ZMKMapView::enterToCompass() {
  if (!m_mapView) return;
  ZMMapStatus s = m_mapView->getMapStatus();
  s.fOverlooking = -45;
  s.fRotation = _fLastAngle;
  const CLLocationCoordinate2D c = _userLocation ? _userLocation->coordinate() : CLLocationCoordinate2D{0, 0};
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(c.longitude, c.latitude);
  s.ptCenter = ZMPoint{mc.x, mc.y};
  // A missing location comes out as a centre of about zero. Returning here leaves the map where it
  // is instead of flying to (0, 0).
  if (static_cast<long long>(mc.x) == 0 || static_cast<long long>(mc.y) == 0) return;
  m_mapView->setMapStatus(s, true, 1200);
}

// Levels the map while keeping its centre and zoom. It also unhides the marker and hides the phone
// whatever the mode, so setUserTrackingMode sets their visibility again afterwards.
void ZMKMapView::returnTo2D() {
  if (!m_mapView) return;
  ZMMapStatus s = m_mapView->getMapStatus();
  s.fRotation = 0;
  s.fOverlooking = 0;
  m_mapView->setMapStatus(s, true, 300);
  if (_tmpCircleView) _tmpCircleView->update3DView(0, 0);
  if (_locationView) {
    _locationView->update3DView(0, 0);
    _locationView->SetHidden(false);
    _locationView->SetNeedsDisplay();
  }
  if (_cellphone) _cellphone->SetHidden(true);
}

void ZMKMapView::onClickCompass() {
  if (_userTrackingMode != kModeHeading) return;
  // Falls back to follow, not to none, so the map stays centred on the user.
  setUserTrackingMode(kModeFollow);
  returnTo2D();
}

// Ends either tracking mode, levelling the map at once without animation.
void ZMKMapView::moveToCancelCompass() {
  if (_userTrackingMode == kModeNone) return;
  if (m_mapView) {
    ZMMapStatus s = m_mapView->getMapStatus();
    s.fRotation = 0;
    s.fOverlooking = 0;
    m_mapView->setMapStatus(s, false);
  }
  if (_locationView) _locationView->update3DView(0, 0);
  const bool shown = _showsUserLocation;
  // Hiding first makes the hide and show inside setUserTrackingMode do nothing. The final show
  // then runs with the mode already none, so it is the marker that reappears and not the phone.
  setShowsUserLocation(false);
  setUserTrackingMode(kModeNone);
  setShowsUserLocation(shown);
}

}  // namespace _zenmo_framework
