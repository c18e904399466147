/*
 * Builds a map view round an inner MapView surface and keeps the two in step through set-up,
 * resizing, appearing, background and teardown. The factories check the component version,
 * construct the view and then call initSubView, which registers observers, creates the surface
 * under a process-wide lock and applies the default settings. Later frame changes and appearances
 * pass through to the surface and its control, and _status carries the camera from one appearance
 * to the next. Refreshes go through mapForceRefresh, which spaces them out and does nothing unless
 * the view has appeared.
 */
#include "mapkit/view/ZMKMapView.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/services/device/BundleUtil.h"
#include "mapkit/view/Compass.h"
#include "mapkit/view/GroundOverlay.h"
#include "mapkit/view/MapController.h"
#include "mapkit/view/ScaleBar.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/view/overlay/ZMKTileLayer.h"
#include "mapkit/view/location/LocationView.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/app/app.h"
#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/ui/application.h"

namespace _zenmo_framework {

const char* const kZMKGroundOverlayUpdate = "ZMKGroundOverlayUpdate";
const char* const kZMKNotificationHeatMapUpdate = "ZMKNotificationHeatMapUpdate";
const char* const kZMKNotificationMainMapPaint = "ZMKNotificationMainMapPaint";
const char* const kZMKNotificationUptateOverlays = "ZMKNotificationUptateOverlays";
const char* const kZMKNotificationClearPaopao = "ZMKNotificationClearPaopao";
const char* const kZMKNotificationUptateAnnotationCoordinate = "ZMKNotificationUptateAnnotationCoordinate";
const char* const kZMKNotificationUptateAnnotationCenterOffset = "ZMKNotificationUptateAnnotationCenterOffset";
const char* const kZMKNotificationSelectAnnotationView = "ZMKNotificationSelectAnnotationView";

namespace {

constexpr double kDefaultLevel = 11;
constexpr double kDefaultCenterX = 12958162;
constexpr double kDefaultCenterY = 4825907;
// Forced refreshes must lie more than this far apart, which keeps them below 25 a second.
constexpr double kRefreshGapSeconds = 0.04;

plat::foundation::NotificationCenter& Kit() {
  return _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter();
}

}  // namespace

std::recursive_mutex& ZMKMapView::SetupLock() {
  // Made by the first set-up and never released, as views may be set up
  // until the process ends.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

// Runs its work once per process, and each factory calls it first. The version result is dropped
// here because the factories check again for themselves. An archive can name this class only after
// the registration below.
void ZMKMapView::initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)ZMKCheckMapComponentVersion();
    plat::archive::RegisterClass("ZMKMapView", [](plat::archive::KeyedUnarchiver& coder) {
      return std::static_pointer_cast<plat::archive::Codable>(initWithCoder(coder));
    });
  });
}

// viewRect must hold the starting frame: initMapView sizes the surface from it, and the first
// frame change is measured against it.
ZMKMapView::ZMKMapView(const Rect& frame) : View(frame), viewRect(frame) {}

// Returns null when the component versions differ. Set-up waits until Make has returned, because
// the observers and the surface's delegate need a shared_ptr to this view.
std::shared_ptr<ZMKMapView> ZMKMapView::initWithFrame(const Rect& frame) {
  initialize();
  if (!ZMKCheckMapComponentVersion()) return nullptr;
  Rect f = frame;
  const bool usable = std::isfinite(f.x()) && std::isfinite(f.y()) && std::isfinite(f.width()) &&
                      std::isfinite(f.height()) && f.width() > 0 && f.height() > 0;
  // A NaN, infinite, zero or negative size would give a surface nothing can be drawn on, so the
  // view gets 2 x 2 at the origin, and the whole frame is replaced even if only one value is bad.
  if (!usable) f = Rect{0, 0, 2, 2};
  auto v = View::Make<ZMKMapView>(f);
  v->SetUserInteractionEnabled(true);
  v->SetMultipleTouchEnabled(true);
  v->initSubView();
  return v;
}

std::shared_ptr<ZMKMapView> ZMKMapView::init() {
  initialize();
  if (!ZMKCheckMapComponentVersion()) return nullptr;
  // The empty rectangle becomes 2 x 2 in initWithFrame, whereas initWithCoder keeps its empty one.
  std::shared_ptr<ZMKMapView> v = initWithFrame(Rect{});
  if (v) v->_hasAppeared = false;
  return v;
}

std::shared_ptr<ZMKMapView> ZMKMapView::initWithCoder(plat::archive::KeyedUnarchiver&) {
  initialize();
  if (!ZMKCheckMapComponentVersion()) return nullptr;
  // The view tree decodes no frame: the view starts empty.
  auto v = View::Make<ZMKMapView>(Rect{});
  v->SetUserInteractionEnabled(true);
  v->SetMultipleTouchEnabled(true);
  v->initSubView();
  return v;
}

bool ZMKMapView::initSubView() {
  _hasAppeared = false;
  registerNotification();
  {
    // Taken, not tried: a view set up while another holds it still gets
    // its surface.
    std::lock_guard<std::recursive_mutex> guard(SetupLock());
    _isSelectedAnnotationViewFront = false;
    isMove = false;
    isSingleTapOnly = false;
    _staticMapType = 1;
    _minZoomLevel = 3;
    _maxZoomLevel = 22;
    _showMapPoi = true;
    // The limit starts as the whole world.
    _limitMapRegion = ZMKRegionFromMapRect(ZMKMapRectWorld());
    _mapPadding = Insets{};
    _updateTargetScreenPtWhenMapPaddingChanged = true;
    isPaoPaoViewShow = false;
    initMapView();
  }
  // The logo goes on the surface and the gesture switches reach its touch layer, so these steps
  // follow initMapView.
  initLogoIcon();
  initMapControlSetting();
  initLocationIcon();
  initCenterPixel();
  isCompassExist = false;
  // Set last: until then SetFrame only stores the frame and leaves the half-built surface alone.
  setUp_ = true;
  return true;
}

// Does nothing when a surface exists, so a second call cannot replace it.
void ZMKMapView::initMapView() {
  if (m_mapView) return;
  // Whole points only: a width of 320.7 gives a surface 320 wide.
  const Rect r{0, 0, std::trunc(viewRect.width()), std::trunc(viewRect.height())};
  m_mapView = MapView::Create(r);
  AddSubview(m_mapView);
  m_mapView->setDelegate(std::static_pointer_cast<MapViewDelegate>(self()));
  _tapDectectView = m_mapView->tapDectectView();
  _viewContainer = m_mapView->viewContener();
  if (_tapDectectView) {
    // The loop runs over a copy because RemoveFromSuperview changes the list. Compass views are
    // kept, everything else on the touch layer goes.
    const std::vector<plat::ui::ViewPtr> subs = _tapDectectView->subviews();
    for (const plat::ui::ViewPtr& s : subs) {
      if (!dynamic_cast<CompassView*>(s.get())) s->RemoveFromSuperview();
    }
  }
  if (_viewContainer) {
    const std::vector<plat::ui::ViewPtr> subs = _viewContainer->subviews();
    for (const plat::ui::ViewPtr& s : subs) s->RemoveFromSuperview();
  }
  initHeatMapOverlay();
  // The old bridge (if any) removes its layer before the new one is made.
  _groundOverlay.reset();
  _groundOverlay = GroundOverlay::initWithMapView(m_mapView);
  _mapType = 1;
  _baseIndoorMapEnabled = false;
  _showIndoorMapPoi = true;
  showBaseIndoorMap(false);
}

void ZMKMapView::initLogoIcon() {
  if (_logoView || !m_mapView) return;
  std::shared_ptr<const plat::ui::Image> image;
  if (std::optional<std::string> path = ZMKBundleImage("zenmomap_logo")) {
    image = plat::ui::Image::WithContentsOfFile(*path);
  }
  // Made even when the image file is not found, so the position code still has a view to work
  // with.
  _logoView = plat::ui::ImageView::Create(image);
  _logoView->SizeToFit();
  m_mapView->AddSubview(_logoView);
  _logoPosition = 0;
  updateLogoPosition();
  m_mapView->BringSubviewToFront(_logoView.get());
}

void ZMKMapView::initMapControlSetting() {
  setZoomEnabled(true);
  setZoomEnabledWithTap(true);
  setScrollEnabled(true);
  setOverlookEnabled(true);
  setRotateEnabled(true);
  setGesturesEnabled(true);
}

void ZMKMapView::initLocationIcon() {
  _locationImages = {"icon_center_point", "kvela_icon_location_fixed", "icon_cellphone", "icon_cellphone2"};
  // A parameter object that is already set is kept.
  if (!_internalLocationViewDisplayParam) _internalLocationViewDisplayParam = std::make_shared<ZMKLocationViewDisplayParam>();
}

void ZMKMapView::initCenterPixel() {
  mCenterPixelX = kNoCenterPixel;
  mCenterPixelY = kNoCenterPixel;
  isCenterPtReverted = false;
}

// Gesture switches: stored, and passed to the touch layer as it is now.
void ZMKMapView::setZoomEnabled(bool e) {
  isZoomEnabled_ = e;
  // The switch is kept in the member even when there is no surface to pass it to.
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enableZoom = e;
}
void ZMKMapView::setZoomEnabledWithTap(bool e) {
  isZoomEnabledWithTap_ = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enableZoomWithTap = e;
}
void ZMKMapView::setScrollEnabled(bool e) {
  isMoveEnabled_ = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enterMoveEnable = e;
}
void ZMKMapView::setOverlookEnabled(bool e) {
  isOverlookEnabled_ = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enterLookOverEnable = e;
}
void ZMKMapView::setRotateEnabled(bool e) {
  isRotateEnabled_ = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enterRotateEnable = e;
}
void ZMKMapView::setGesturesEnabled(bool e) {
  _gesturesEnabled = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->enableGesture = e;
}
void ZMKMapView::setForceTouchEnabled(bool e) {
  _forceTouchEnabled = e;
  if (auto t = m_mapView ? m_mapView->tapDectectView() : nullptr) t->forceTouchEnable = e;
}

// Places the logo in the room left inside the padding. Even positions lie at the bottom and odd
// ones at the top; 0 and 1 are left, 2 and 3 centred, 4 and 5 right, and other values fall back to
// bottom left. An 80 x 20 logo on a 320 x 480 surface without padding leaves 240 x 460, so
// position 2 puts it at (120, 460).
void ZMKMapView::updateLogoPosition() {
  if (!_logoView || !m_mapView) return;
  const Rect s = m_mapView->View::frame();
  const Rect l = _logoView->frame();
  const double rw = s.width() - _mapPadding.left - _mapPadding.right - l.width();
  const double rh = s.height() - _mapPadding.top - _mapPadding.bottom - l.height();
  double ox = 0, oy = rh;
  switch (_logoPosition) {
    case 1: oy = 0; break;
    case 2: ox = rw / 2; break;
    case 3: ox = rw / 2; oy = 0; break;
    case 4: ox = rw; break;
    case 5: ox = rw; oy = 0; break;
    default: break;
  }
  _logoView->SetFrame(Rect{_mapPadding.left + ox, _mapPadding.top + oy, l.width(), l.height()});
  // Subviews added to the surface later would otherwise cover the logo.
  m_mapView->BringSubviewToFront(_logoView.get());
}


// Null while there is no surface or the surface has no controller, so callers test the result each
// time.
IVMapbaseInterface* ZMKMapView::Control() const {
  // The manager's answer for a listed surface, without making a control
  // for a surface that has none.
  if (!m_mapView) return nullptr;
  std::shared_ptr<MapController> c = m_mapView->controller();
  return c ? c->getCMapControl() : nullptr;
}

ZMKMapView::Point ZMKMapView::Size() const {
  if (!m_mapView) return Point{0, 0};
  const Rect f = m_mapView->View::frame();
  return Point{f.width(), f.height()};
}

// Frame changes.

void ZMKMapView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  if (setUp_) mapViewFrameChangedAction();
}

void ZMKMapView::LayoutSubviews() {
  View::LayoutSubviews();
  // Setting the same frame again carries a layout pass on to the surface; with an unchanged size
  // the work stops after the surface frame and the region limit.
  SetFrame(frame());
}

void ZMKMapView::DidMoveToWindow() {
  // Also called on leaving a window, when there is nothing to fit.
  if (!window()) return;
  const Rect f = frame();
  // The surface fills this view, so it takes the size but keeps its own origin at (0, 0).
  adjustMapWindowWithFrame(Rect{0, 0, f.width(), f.height()});
}

bool ZMKMapView::adjustMapWindowWithFrame(const Rect& frame) {
  if (!m_mapView) return false;
  m_mapView->SetFrame(frame);
  return true;
}

// Resizes the surface and then moves the controls and the target screen point so that they keep
// their relative places.
void ZMKMapView::mapViewFrameChangedAction() {
  // Read before the surface is resized, since the target screen point has to be the one belonging
  // to the old size.
  std::shared_ptr<ZMKMapStatus> s = getMapStatus();
  const double w0 = viewRect.width(), h0 = viewRect.height();
  viewRect = frame();
  const double w = viewRect.width(), h = viewRect.height();
  adjustMapWindowWithFrame(Rect{0, 0, w, h});
  // Applied again even when the size is unchanged, hence before the early return.
  if (_hadLimitedMapRegion) setLimitMapRegion(_limitMapRegion, false);
  if (w == w0 && h == h0) return;
  updateLogoPosition();
  const Insets& p = _mapPadding;
  // Scaling works on the area inside the padding. With 20 of left padding and a width going from
  // 320 to 620, the inner width goes from 300 to 600, so kx is 2 and a point at x 170 moves to 20
  // + 2 * 150 = 320.
  const double dx = w0 - p.left - p.right, dy = h0 - p.top - p.bottom;
  // An old inner width of zero has no ratio; the factor 0 puts points on the left padding edge.
  // The height is treated the same way.
  const double kx = dx == 0 ? 0 : (w - p.left - p.right) / dx;
  const double ky = dy == 0 ? 0 : (h - p.top - p.bottom) / dy;
  auto scaled = [&](Point q) { return Point{p.left + kx * (q.x - p.left), p.top + ky * (q.y - p.top)}; };
  if (_compassLay) _compassLay->setCompassPosition(scaled(_compassLay->getCompassPosition()));
  if (_scaleView) {
    const Rect f = _scaleView->frame();
    const Point at = scaled(f.origin);
    // Only the origin is scaled; the scale bar keeps its size.
    _scaleView->SetFrame(Rect{at.x, at.y, f.width(), f.height()});
  }
  const double tx = s->targetScreenPt.x, ty = s->targetScreenPt.y;
  if (_updateTargetScreenPtWhenMapPaddingChanged) {
    const Point t = scaled(Point{tx, ty});
    s->targetScreenPt = CGPoint{t.x, t.y};
  } else {
    // Here the padding is ignored and the point keeps its share of the full view: x 160 of 320
    // becomes 320 of 640. An old size of zero gives the middle.
    s->targetScreenPt = CGPoint{w0 == 0 ? w / 2 : w * tx / w0, h0 == 0 ? h / 2 : h * ty / h0};
  }
  setMapStatus(s);
}

// Appearing and disappearing.

void ZMKMapView::viewWillAppear() {
  ZMMapViewManager::sharedInstance()->drawStart();
  if (IVMapbaseInterface* c = Control()) {
    c->ResetLayerData();
    c->OnResume();
  }
  // A level above 0.01 means a stored camera, such as the one saved by viewWillDisappear, and it
  // is put back. Otherwise the default camera is stored in _status but not sent to the surface
  // here.
  if (_status.fLevel > 0.01) {
    if (m_mapView) m_mapView->setMapStatus(_status);
  } else {
    // The surface's own window and offsets stay in the stored record, so
    // that applying it later moves only the camera.
    ZMMapStatus d = m_mapView ? m_mapView->getMapStatus() : ZMMapStatus{};
    d.fLevel = kDefaultLevel;
    d.fRotation = 0;
    d.fOverlooking = 0;
    d.ptCenter = ZMPoint{kDefaultCenterX, kDefaultCenterY};
    _status = d;
  }
  // The compass is made on the first appearance and reused later; uninitMapView clears the flag so
  // that a new surface gets its own.
  if (!isCompassExist && m_mapView) {
    _compassLay = CompassOverlay::Create(m_mapView);
    _compassLay->show(false);
    m_mapView->addOverLay(_compassLay);
    isCompassExist = true;
  }
  if (_compassLay) _compassLay->showCompassView(true);
  if (_scaleView) {
    _scaleView->setMapScaleShow(true);
    _scaleView->layer().SetOpacity(1);
    _scaleView->SetHidden(false);
  }
  setMapType(_mapType);
  if (m_mapView) {
    // The cached layers are fetched again before _cellphone is put on the touch layer below.
    _tapDectectView = m_mapView->tapDectectView();
    _viewContainer = m_mapView->viewContener();
  }
  if (_cellphone && _tapDectectView) _tapDectectView->AddSubview(_cellphone);
  // From here on mapForceRefresh does its work; before this it returns at once.
  _hasAppeared = true;
  if (IVMapbaseInterface* c = Control()) c->SendStatistics();
}

void ZMKMapView::viewWillDisappear() {
  // Cleared before the control is paused, so that no refresh asked for on the way out resumes it.
  _hasAppeared = false;
  cancelDeferredRefresh();
  if (IVMapbaseInterface* c = Control()) c->OnPause();
  if (_cellphone) _cellphone->RemoveFromSuperview();
  if (_tmpCircleView) {
    _tmpCircleView->RemoveFromSuperview();
    _tmpCircleView.reset();
  }
  if (_locationView) {
    _locationView->RemoveFromSuperview();
    // The user location is deselected while _locationView still exists, as the reference is
    // dropped next.
    if (_locationView->isSelected() && _userLocation) deselectAnnotation(_userLocation, false);
    _locationView.reset();
  }
  // Kept for the next viewWillAppear, which restores the camera from it.
  _status = m_mapView ? m_mapView->getMapStatus() : ZMMapStatus{};
  if (_compassLay) _compassLay->showCompassView(false);
  if (_scaleView) {
    _scaleView->setMapScaleShow(false);
    _scaleView->layer().SetOpacity(0);
    _scaleView->SetHidden(true);
  }
}

// The manager is shared by the process, and each map view observing the app calls it. The
// background flag is set before the pause, because mapForceRefresh reads it to decide whether to
// start a timer.
void ZMKMapView::onNotificationWillResignActive() {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  m->setIsBackGround(true);
  m->OnPause();
  m->OnBackground();
  // glFinish blocks until the commands already issued in the current context are done, so this
  // view's context has to be made current first.
  if (m_mapView && m_mapView->context() && m_mapView->context()->MakeCurrent()) glFinish();
}

void ZMKMapView::onNotificationDidBecomeActive() {
  ZMMapViewManager* m = ZMMapViewManager::sharedInstance();
  m->setIsBackGround(false);
  m->OnResume();
  m->OnForeground();
}

// Refreshes at once when more than 0.04 s have passed since the last one, else leaves a single
// timer to do it when the gap ends.
void ZMKMapView::mapForceRefresh() {
  if (!_hasAppeared) return;
  const int64_t nowMs = plat::Clock::NowMs();
  const double now = static_cast<double>(nowMs) / 1000.0;
  if (now - _lastOndrawTimeInterval <= kRefreshGapSeconds) {
    // The control draws one frame pass per refresh: a change asked for
    // inside the gap is drawn once the gap ends, one refresh for all.
    _framesAtDeferredAsk = _framesDrawn;
    // Nothing waits in the background: the control stays paused and the
    // resume of coming back draws the change.
    if (ZMMapViewManager::sharedInstance()->isBackGround()) return;
    // Further requests inside the gap share the timer already waiting.
    if (_deferredRefresh && _deferredRefresh->IsValid()) return;
    // The extra millisecond gets past the <= test above: after a refresh at 10.000 s, a request at
    // 10.010 s aims for 10.041 s and waits 31 ms.
    const int64_t gapEndMs = std::llround((_lastOndrawTimeInterval + kRefreshGapSeconds) * 1000.0) + 1;
    std::weak_ptr<View> weak = weak_from_this();
    _deferredRefresh = plat::dispatch::Timer::Schedule(std::max<int64_t>(1, gapEndMs - nowMs), false,
                                                       plat::dispatch::Main(), [weak] {
                                                         auto v = std::static_pointer_cast<ZMKMapView>(weak.lock());
                                                         if (v) v->deferredForceRefresh();
                                                       });
    return;
  }
  // This refresh draws whatever was waiting for the gap to end.
  cancelDeferredRefresh();
  // Recorded before drawing starts, so the next gap is measured from the request and not from the
  // finished frame.
  _lastOndrawTimeInterval = now;
  ZMMapViewManager::sharedInstance()->drawStart();
  if (IVMapbaseInterface* c = Control()) c->OnResume();
}

void ZMKMapView::deferredForceRefresh() {
  // The fired timer is dropped first, so that mapForceRefresh, which tests the gap and
  // _hasAppeared again, can set a new one.
  _deferredRefresh.reset();
  // A frame the surface drew after the last ask shows it already.
  if (_framesDrawn != _framesAtDeferredAsk) return;
  mapForceRefresh();
}

void ZMKMapView::cancelDeferredRefresh() {
  if (_deferredRefresh) _deferredRefresh->Invalidate();
  _deferredRefresh.reset();
}

// Teardown.

ZMKMapView::~ZMKMapView() {
  cancelDeferredRefresh();
  unRegisterNotification();
  _delegate.reset();
  if (_showsUserLocation) _showsUserLocation = false;
  if (_logoView) {
    _logoView->RemoveFromSuperview();
    _logoView.reset();
  }
  uninitMapView();
}

void ZMKMapView::uninitMapView() {
  if (!m_mapView) return;
  // Cut off first, so that the steps below cause no callbacks into this view.
  m_mapView->setDelegate(nullptr);
  // The control is paused only while the surface still sits in this view; one moved to another
  // parent is left running and in place.
  if (m_mapView->superview() == this) {
    if (IVMapbaseInterface* c = Control()) c->OnPause();
    m_mapView->RemoveFromSuperview();
  }
  // Overlays and layers are taken off while the surface still exists, since removal goes through
  // it.
  if (_compassLay) m_mapView->removeOverLay(_compassLay.get());
  _compassLay.reset();
  isCompassExist = false;
  if (_logoView) {
    _logoView->RemoveFromSuperview();
    _logoView.reset();
  }
  uninitHeatMapOverlay();
  // Tile layers on this surface leave the process-wide list with it, so
  // that another map can take them.
  for (const std::shared_ptr<ZMKTileLayer>& l : MapView::TileLayerList()) {
    if (l->mapView() == m_mapView) m_mapView->removeTileLayer(l);
  }
  // The bridge removes its layer as it goes, so it has to be released before deleteMapView.
  _groundOverlay.reset();
  m_mapView->deleteMapView();
  m_mapView.reset();
  _tapDectectView.reset();
  _viewContainer.reset();
}

// Class-wide custom style.

void ZMKMapView::customMapStyle(const std::string* path) {
  // A null or empty path is logged and ignored, leaving the earlier style file in force.
  if (!path || path->empty()) {
    plat::foundation::Log("文件路径为空");
    return;
  }
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw and counts as a missing file; a
  // directory is turned down too. The content is not examined here.
  if (!std::filesystem::is_regular_file(*path, ec)) {
    plat::foundation::Log("文件不存在：" + *path);
    return;
  }
  ZMMapViewManager::sharedInstance()->setCustomMapStyleJsonFilePath(*path);
}

void ZMKMapView::enableCustomMapStyle(bool enable) {
  const int value = enable ? 1 : 0;
  // Repeating the current value does not reach the manager. The flag is one for all map views.
  if (CustomMapStyleFlag().load() == value) return;
  CustomMapStyleFlag().store(value);
  ZMMapViewManager::sharedInstance()->setCustomMapEnable(value);
}

void ZMKMapView::EncodeWithCoder(plat::archive::KeyedArchiver& coder) const {
  // The cast is needed because visibleMapRect is not a const method, while the archiver's
  // interface is.
  const ZMKMapRect r = const_cast<ZMKMapView*>(this)->visibleMapRect();
  // Written as 32 raw bytes in the machine's own byte order: x, y, width, height. A reader must
  // keep this layout.
  const double values[4] = {r.origin.x, r.origin.y, r.size.width, r.size.height};
  std::string bytes(sizeof values, '\0');
  std::memcpy(bytes.data(), values, sizeof values);
  coder.EncodeBytes("MapRect", bytes);
  coder.EncodeInt32("MapType", static_cast<int32_t>(_mapType));
}

// Observers.

void ZMKMapView::registerNotification() {
  // A second registration would make each notice run its handler twice.
  if (m_bNotificationRegisted) return;
  // The centres keep these blocks, so a strong pointer would keep the view alive and its
  // destructor, which removes them, would never run.
  std::weak_ptr<View> weak = weak_from_this();
  auto on = [weak](void (ZMKMapView::*fn)()) {
    return [weak, fn](const plat::foundation::Notification&) {
      if (auto v = std::static_pointer_cast<ZMKMapView>(weak.lock())) ((*v).*fn)();
    };
  };
  auto onNote = [weak](void (ZMKMapView::*fn)(const plat::foundation::Notification&)) {
    return [weak, fn](const plat::foundation::Notification& n) {
      if (auto v = std::static_pointer_cast<ZMKMapView>(weak.lock())) ((*v).*fn)(n);
    };
  };
  auto& def = plat::foundation::NotificationCenter::Default();
  // The first field records which centre issued the token: false for the default one, true for the
  // kit's. unRegisterNotification needs it to hand the token back to the right centre.
  observers_.push_back({false, def.AddObserver(plat::app::UIApplicationDidBecomeActiveNotification, nullptr,
                                               on(&ZMKMapView::onNotificationDidBecomeActive))});
  observers_.push_back({false, def.AddObserver(plat::app::UIApplicationWillResignActiveNotification, nullptr,
                                               on(&ZMKMapView::onNotificationWillResignActive))});
  observers_.push_back({false, def.AddObserver(plat::ui::UIDeviceOrientationDidChangeNotification, nullptr,
                                               on(&ZMKMapView::deviceOrientationChange))});
  auto& kit = Kit();
  observers_.push_back({true, kit.AddObserver(kZMKGroundOverlayUpdate, nullptr, onNote(&ZMKMapView::updateGround))});
  observers_.push_back(
      {true, kit.AddObserver(kZMKNotificationHeatMapUpdate, nullptr, on(&ZMKMapView::updateHeatMapLayer))});
  observers_.push_back(
      {true, kit.AddObserver(kZMKNotificationMainMapPaint, nullptr, onNote(&ZMKMapView::onNotificationMainMapPaint))});
  observers_.push_back({true, kit.AddObserver(kZMKNotificationUptateOverlays, nullptr,
                                              onNote(&ZMKMapView::onNotificationUpdateOverlays))});
  observers_.push_back({true, kit.AddObserver(kZMKNotificationClearPaopao, nullptr, [weak](const auto&) {
                          if (auto v = std::static_pointer_cast<ZMKMapView>(weak.lock())) v->clearPaopao();
                        })});
  observers_.push_back({true, kit.AddObserver(kZMKNotificationUptateAnnotationCoordinate, nullptr,
                                              onNote(&ZMKMapView::onNotificationUpdateAnnotationCoordinate))});
  // Both act only on an annotation view of this map.
  observers_.push_back({true, kit.AddObserver(kZMKNotificationUptateAnnotationCenterOffset, nullptr,
                                              onNote(&ZMKMapView::onNotificationUpdateAnnotationCenterOffset))});
  observers_.push_back({true, kit.AddObserver(kZMKNotificationSelectAnnotationView, nullptr,
                                              onNote(&ZMKMapView::onNotificationSelectAnnotationView))});
  observers_.push_back({true, kit.AddObserver(kZMKNotificationClickCompass, nullptr, on(&ZMKMapView::onClickCompass))});
  m_bNotificationRegisted = true;
}

void ZMKMapView::unRegisterNotification() {
  if (!m_bNotificationRegisted) return;
  for (const Observer& o : observers_) {
    (o.kit ? Kit() : plat::foundation::NotificationCenter::Default()).RemoveObserver(o.token);
  }
  observers_.clear();
  m_bNotificationRegisted = false;
}

void ZMKMapView::onNotificationMainMapPaint(const plat::foundation::Notification& note) {
  // Every map view hears this notice, and the sender's address picks the one that is meant.
  if (note.sender != static_cast<const void*>(this)) return;
  // The pass without a frame drawn by the surface: nothing it renders is
  // presented.
  if (plat::dispatch::IsMainThread()) {
    // Run directly, as a synchronous call from the main thread to its own queue would wait for
    // itself.
    framePass(false);
    return;
  }
  std::weak_ptr<View> weak = weak_from_this();
  // The posting thread waits until the pass is finished. The view is looked up again on the main
  // thread and skipped if it has gone by then.
  plat::dispatch::Main()->Sync([weak] {
    if (auto v = std::static_pointer_cast<ZMKMapView>(weak.lock())) v->framePass(false);
  });
}

void ZMKMapView::onNotificationUpdateAnnotationCoordinate(const plat::foundation::Notification& note) {
  // A notice without details concerns all annotation views of this map. One that names a view, as
  // ZMKAnnotationView posts it, reaches every map and is acted on only where OwnAnnotationView
  // finds that view.
  if (note.user_info.is_null() || (note.user_info.is_object() && note.user_info.empty())) {
    checkAnnotationViews();
    return;
  }
  if (AnnotationViewPtr v = OwnAnnotationView(note.user_info)) updateAnnotationCoordinate(v);
}

}  // namespace _zenmo_framework
