/*
 * Connects the platform views, the touch recogniser, the map controller and the engine's
 * notifications. Touches are packed into message words and go through handleMessage to the
 * controller; engine messages come back through the notification centre, are filtered by control
 * and reach the delegate through Tell. A frame starts in drawFrame and is finished on the main
 * queue, where the map is drawn first and the shown overlays after it. Camera and layer calls
 * forward to the controller and give a false, zero, null or default result when there is none.
 */
#include "mapkit/view/MapView.h"

#include <algorithm>
#include <cmath>

#include "mapkit/view/MapController.h"
#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/ZMKMapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/app/app.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

using plat::ui::Point;
using plat::ui::Rect;

namespace {
constexpr double kNoPoint = 16777215;
constexpr double kMinCenterX = -20037028, kMaxCenterX = 20037320;
constexpr double kMinCenterY = -15955043, kMaxCenterY = 19454486;

// Bounds are tested before the cast because converting a double outside the range of uint32_t is
// undefined. 70000 becomes 65535 and 100.7 becomes 100.
uint32_t Clamp16(double v) {
  if (!(v > 0)) return 0;  // negatives and NaN
  if (v >= 65535) return 65535;
  return static_cast<uint32_t>(v);
}
}  // namespace

MapView::MapView(const Rect& frame) : View(frame) {}

MapView::~MapView() {
  // observing_ is set only by initWithFrame, so a view that was merely constructed has no token to
  // remove.
  if (observing_) _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().RemoveObserver(observer_);
  if (eaglmapview_) eaglmapview_.reset();
  if (context_) context_->ReleaseCurrent();
}

int MapView::handleMessage(int type, int lParam, int wParam) {
  // Without a controller the answer is 0, which gotSingleTapAtPoint treats as a tap on blank map.
  return controller_ ? controller_->handleMessage(type, lParam, wParam) : 0;
}

// Does the setup that the constructor cannot: weak_from_this and self() work only once a
// shared_ptr owns the view, so Create makes the object first and calls this second.
void MapView::initWithFrame(const Rect& frame) {
  maxZoomLevel_ = 22;
  minZoomLevel_ = 3;
  _overLayList.clear();
  isMapLoadFinish_ = false;
  // The observer holds a weak reference, so the notification centre does not keep the view alive,
  // and a message that arrives after its end is ignored.
  std::weak_ptr<View> weak = weak_from_this();
  observer_ = _zenmo_vi::ZMKNotificationCenter::sharedInstance()->defaultCenter().AddObserver(
      kZMKBasemapEngineMessage, nullptr, [weak](const plat::foundation::Notification& note) {
        if (auto self = std::static_pointer_cast<MapView>(weak.lock())) self->onEngineMessage(note);
      });
  observing_ = true;
  controller_ = std::make_shared<MapController>();
  controller_->initMapControl(self());
  const Rect inner{0, 0, frame.width(), frame.height()};
  eaglmapview_ = View::Make<ZenmoMapEAGLView>(inner);
  screenWidth_ = static_cast<int>(frame.width());
  screenHeight_ = static_cast<int>(frame.height());
  // Needs eaglmapview_ to exist, since initOpengl hands the new context to it.
  initOpengl();
  AddSubview(eaglmapview_);
  viewContener_ = View::Create(inner);
  viewContener_->SetBackgroundColor(std::nullopt);
  viewContener_->SetOpaque(false);
  viewContener_->SetClipsToBounds(true);
  AddSubview(viewContener_);
  tapDectectView_ = TapDetectingView::Create(inner);
  tapDectectView_->SetClipsToBounds(true);
  tapDectectView_->SetBackgroundColor(std::nullopt);
  tapDectectView_->SetOpaque(false);
  tapDectectView_->delegate = std::static_pointer_cast<TapDetectingViewDelegate>(self());
  tapDectectView_->mapView = self();
  // Added last and therefore above the map and the container, so that the recogniser is the view
  // touches meet first.
  AddSubview(tapDectectView_);
  controller_->initMapControlWithSize(CGSize{frame.width(), frame.height()});
}

std::shared_ptr<ZMKMapView> MapView::delegate() { return std::dynamic_pointer_cast<ZMKMapView>(mapViewDelegate()); }

CGRect MapView::frame() {
  const Rect f = View::frame();
  return CGRect{{f.x(), f.y()}, {f.width(), f.height()}};
}

void MapView::SetFrame(const Rect& frame) {
  View::SetFrame(frame);
  const Rect inner{0, 0, frame.width(), frame.height()};
  if (eaglmapview_) eaglmapview_->SetFrame(inner);
  if (tapDectectView_) tapDectectView_->SetFrame(inner);
  if (viewContener_) viewContener_->SetFrame(inner);
  screenWidth_ = static_cast<int>(frame.width());
  screenHeight_ = static_cast<int>(frame.height());
  const int s = ZMScreenScale();
  ZMMapStatus status = controller_ ? controller_->getMapStatus() : ZMMapStatus{};
  // winRound is in pixels while the frame is in points: a 375 x 667 frame at scale 2 gives 750 x
  // 1334. The current status is read first so that only the window changes.
  status.winRound = ZMRect{0, static_cast<int64_t>(frame.width() * s), 0, static_cast<int64_t>(frame.height() * s)};
  if (controller_) controller_->setMapStatus(status);
}

void MapView::initOpengl() {
  std::string error;
  std::shared_ptr<plat::gl::Context> context(plat::gl::Context::Create(1, 1, &error));
  if (!context) {
    plat::foundation::Log("Failed to create ES context");
  } else if (!context->MakeCurrent()) {
    plat::foundation::Log("Failed to set ES context current");
  }
  context_ = context;
  if (eaglmapview_) eaglmapview_->setContext(context_);
}

void MapView::deleteMapView() { ZMMapViewManager::sharedInstance()->removeMapViewInManager(self()); }

void MapView::startRender() {
  if (eaglmapview_) eaglmapview_->startRender();
}
void MapView::stopRender() {
  if (eaglmapview_) eaglmapview_->stopRender();
}

void MapView::drawFrame() {
  // No frame is queued in the background or while the view is outside a window.
  if (plat::app::GetState() == plat::app::State::kBackground) return;
  if (!superview() || !window() || !eaglmapview_) return;
  std::shared_ptr<MapView> keep = self();
  // keep holds the view until the queued body has run, even if the last outside reference goes
  // away in between.
  plat::dispatch::Main()->Async([keep] { keep->drawFrameBody(); });
}

void MapView::drawFrameBody() {
  if (!eaglmapview_) return;
  // Sizes are read before and after setFramebuffer to catch the moment the buffer first gets one;
  // winRound is then set to the real pixel size instead of the one derived from the frame.
  const bool wasZero = eaglmapview_->framebufferWidth() == 0 || eaglmapview_->framebufferHeight() == 0;
  eaglmapview_->setFramebuffer();
  const int w = eaglmapview_->framebufferWidth(), h = eaglmapview_->framebufferHeight();
  if (wasZero && w > 0 && h > 0) {
    ZMMapStatus status = getMapStatus();
    status.winRound = ZMRect{0, w, 0, h};
    setMapStatus(status);
  }
  // The delegate hears of a frame only when the controller's draw returns true, but overlays are
  // drawn and the buffer is presented either way.
  if (controller_ && controller_->draw()) {
    if (auto d = mapViewDelegate()) d->onDrawFrame();
  }
  // A draw call may change the list. The count taken here leaves overlays added meanwhile for the
  // next frame, the second bound covers removals, and the copied pointer keeps an overlay alive
  // while it draws.
  const size_t count = _overLayList.size();
  for (size_t i = 0; i < count && i < _overLayList.size(); ++i) {
    BaseOverlayPtr overlay = _overLayList[i];
    if (overlay && overlay->isShow()) overlay->draw();
  }
  eaglmapview_->presentFramebuffer();
}

void MapView::setDrawFlag(bool flag) {
  if (controller_) controller_->setDrawFlag(flag ? 1 : 0);
}

bool MapView::addOverLay(const BaseOverlayPtr& overlay) {
  _overLayList.push_back(overlay);
  return true;
}

bool MapView::removeOverLay(const BaseOverlay* overlay) {
  auto it = std::find_if(_overLayList.begin(), _overLayList.end(),
                         [overlay](const BaseOverlayPtr& o) { return o.get() == overlay; });
  if (it == _overLayList.end()) return false;
  _overLayList.erase(it);
  return true;
}

bool MapView::postOverlayMessage(const std::function<bool(const BaseOverlay&)>& isKind, const std::string& selector,
                                 const void* object) {
  if (!isKind) return false;
  for (const BaseOverlayPtr& o : _overLayList) {
    if (!o || !isKind(*o)) continue;
    // The first overlay of the kind decides: if it does not answer the selector, later ones of
    // that kind are not tried.
    if (!o->respondsTo(selector)) return false;
    o->perform(selector, object);
    return true;
  }
  return false;
}

bool MapView::sendOverlayMessage(const std::function<bool(const BaseOverlay&)>& isKind, const std::string& selector,
                                 const void* object) {
  if (!isKind) return false;
  for (const BaseOverlayPtr& o : _overLayList) {
    if (!o || !isKind(*o)) continue;
    // Same search as postOverlayMessage, but the message goes to the overlay's delegate, which is
    // held weakly and may be gone.
    auto d = o->delegate();
    if (!d || !d->respondsTo(selector)) return false;
    d->perform(selector, object);
    return true;
  }
  return false;
}

void MapView::setMapStatus(const ZMMapStatus& status) {
  if (controller_) controller_->setMapStatus(status);
}
void MapView::setMapStatus(const ZMMapStatus& status, bool animation) {
  if (controller_) controller_->setMapStatus(status, animation);
}
void MapView::setMapStatus(const ZMMapStatus& status, bool animation, int ms) {
  if (controller_) controller_->setMapStatus(status, animation, ms);
}
ZMMapStatus MapView::getMapStatus() { return controller_ ? controller_->getMapStatus() : ZMMapStatus{}; }
bool MapView::animationIsRunning() { return controller_ && controller_->IsRunning(); }
bool MapView::limitMapRegion(const ZMRect& rect) { return controller_ && controller_->limitMapRegion(rect); }
bool MapView::zoomIn() { return controller_ && controller_->zoomIn(); }
bool MapView::zoomOut() { return controller_ && controller_->zoomOut(); }
bool MapView::zoomToBound(const ZMRect& rect, bool animation) {
  return controller_ && controller_->zoomToBound(rect, animation);
}
double MapView::getZoomLevelToBound(const ZMRect& rect) {
  return controller_ ? controller_->getZoomLevelToBound(rect) : 0;
}
bool MapView::setMapTo2D() {
  Tell(MapViewDelegate::kAnimationStatus, [](MapViewDelegate& d) { d.animationStatus(true, true); });
  return controller_ && controller_->setMapTo2D();
}
ZMRect MapView::getMapBound() { return ZMQuadrangleGetBound(getMapStatus().mapRound); }
// One unit per pixel at level 18, doubling with each level down: level 16 gives 4.
// CMapGesture::HitTest uses the same formula for its radius.
double MapView::getZoomUnits() { return std::pow(2.0, 18.0 - getMapStatus().fLevel); }
bool MapView::isCurrentMapMaxLevel() { return getMapStatus().fLevel == maxZoomLevel_; }
bool MapView::isCurrentMapMinLevel() { return getMapStatus().fLevel == minZoomLevel_; }

void MapView::setMinZoomLevel(float level) {
  // Limits outside 3 to 22 are pulled in before they are stored or passed on: 1 becomes 3 and 25
  // becomes 22. setMaxZoomLevel uses the same range.
  const float l = std::clamp(level, 3.0f, 22.0f);
  minZoomLevel_ = static_cast<int>(l);
  if (controller_) controller_->setMinZoomLevel(l);
}
void MapView::setMaxZoomLevel(float level) {
  const float l = std::clamp(level, 3.0f, 22.0f);
  maxZoomLevel_ = static_cast<int>(l);
  if (controller_) controller_->setMaxZoomLevel(l);
}

bool MapView::showBaseIndoorMap(bool show) { return controller_ && controller_->showBaseIndoorMap(show); }
bool MapView::showBaseIndoorMapPoi(bool show) { return controller_ && controller_->showBaseIndoorMapPoi(show); }
bool MapView::switchBaseIndoorMapFloor(const std::string& floor, const std::string& buildingId) {
  return controller_ && controller_->switchBaseIndoorMapFloor(floor, buildingId);
}
std::shared_ptr<ZMKBaseIndoorMapInfo> MapView::getFocusedBaseIndoorMapInfo() {
  return controller_ ? controller_->getFocusedBaseIndoorMapInfo() : nullptr;
}
bool MapView::enableBuildings(bool enable) { return controller_ && controller_->showBuildings(enable); }
bool MapView::showMapPoi(bool show) { return controller_ && controller_->showMapPoi(show); }
bool MapView::isSurpoortHeatMap() { return controller_ && controller_->isSurpportHeatMap(); }
bool MapView::showMapLayer(bool show) { return controller_ && controller_->showMapLayer(show); }
bool MapView::showTraffic(bool show) { return controller_ && controller_->showTraffic(show); }
bool MapView::showHotMap(bool show) { return controller_ && controller_->showHotMap(show); }
bool MapView::showPreTraffic(bool show, int week, int hour) {
  return controller_ && controller_->showPreTraffic(show, week, hour);
}
bool MapView::showSatellite(bool show) { return controller_ && controller_->showSatellite(show); }

IVMapbaseInterface* MapView::Control() { return ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(self()); }

// Takes view points and scales them to pixels for the engine. Without a control the result is
// kNoPoint; when the engine cannot convert, it is (0, 0).
ZMPoint MapView::scrPtToGeoPoint(CGPoint point) {
  IVMapbaseInterface* control = Control();
  if (!control) return ZMPoint{kNoPoint, kNoPoint};
  const int s = ZMScreenScale();
  double out[2] = {0, 0};
  const CVPoint p(static_cast<int>(point.x * s), static_cast<int>(point.y * s));
  if (!control->ScreenToGeo(p, out)) return ZMPoint{0, 0};
  return ZMPoint{out[0], out[1]};
}

CGPoint MapView::geoPointToScrpt(ZMPoint point) {
  IVMapbaseInterface* control = Control();
  // A point that is not finite cannot be projected.
  if (!control || !std::isfinite(point.x) || !std::isfinite(point.y)) return CGPoint{kNoPoint, kNoPoint};
  double out[2] = {0, 0};
  if (!control->GeoToScreen(out, point.x, point.y)) return CGPoint{kNoPoint, kNoPoint};
  const int s = ZMScreenScale();
  // The engine answers in pixels; dividing by the scale returns view points, so 300 at scale 3
  // gives 100.
  return CGPoint{out[0] / s, out[1] / s};
}

void MapView::mouseEvent(CGPoint point, int type) {
  IVMapbaseInterface* control = Control();
  if (!control) return;
  const int s = ZMScreenScale();
  control->MouseEvent(static_cast<int>(point.x * s), static_cast<int>(point.y * s), type);
}

void MapView::onEngineMessage(const plat::foundation::Notification& note) {
  const auto* param = static_cast<const _MsgParam_t*>(note.sender);
  // Each initialised MapView observes the same notification, so a message from another view's
  // control must be dropped here. The sender field carries the parameter block, not the object
  // that sent it.
  if (!param || !controller_ || !controller_->CheckControl(param->sender)) return;
  switch (param->msgId) {
    case MapViewMessageStatusChanged:
      Tell(MapViewDelegate::kDelegateOnMapStatusDidChanged,
           [this](MapViewDelegate& d) { d.delegateOnMapStatusDidChanged(this); });
      break;
    case MapViewMessageIndoor: {
      const bool in = param->wParam == 1;
      Tell(MapViewDelegate::kOnBaseIndoorMapMode, [this, in](MapViewDelegate& d) {
        d.onBaseIndoorMapMode(this, in, getFocusedBaseIndoorMapInfo());
      });
      break;
    }
    case MapViewMessageHeatMapClean:
      Tell(MapViewDelegate::kOnHeatMapNeedClean, [this](MapViewDelegate& d) { d.onHeatMapNeedClean(this); });
      break;
    case MapViewMessageRedraw: {
      const uint32_t code = param->wParam;
      if (code == 0 || code == 2) {
        // Codes 0 and 2 switch drawing off both for this controller and in the shared manager;
        // code 1 switches both on.
        controller_->setDrawFlag(0);
        ZMMapViewManager::sharedInstance()->drawStop();
      } else if (code == 1) {
        controller_->setDrawFlag(1);
        ZMMapViewManager::sharedInstance()->drawStart();
      } else if (code == 100) {
        Tell(MapViewDelegate::kAnimationStatus, [](MapViewDelegate& d) { d.animationStatus(false, true); });
      }
      // Loading counts as finished at the first redraw message, whatever its code, on which the
      // control can convert the pixel (0, 0). The flag is set before the delegate is called, so a
      // nested message cannot report it twice.
      if (!isMapLoadFinish_) {
        IVMapbaseInterface* control = controller_->getCMapControl();
        double out[2] = {0, 0};
        if (control && control->ScreenToGeo(CVPoint(0, 0), out)) {
          isMapLoadFinish_ = true;
          Tell(MapViewDelegate::kOnMapLoadFinish, [this](MapViewDelegate& d) { d.onMapLoadFinish(this); });
        }
      }
      break;
    }
    default:
      break;
  }
}

// The word carries view points, and ZMUnpackGesturePoint applies the screen scale later. (100.7,
// 50) packs to 100 + 50 * 65536 = 3276900.
uint32_t MapView::PackPoint(Point p) { return Clamp16(p.x) | (Clamp16(p.y) << 16); }

namespace {
// A y of 32768 or more sets the top bit and makes the int negative; CMapGesture casts it back to
// uint32_t before unpacking, so no bits are lost.
int Word(uint32_t packed) { return static_cast<int>(packed); }
}  // namespace

void MapView::beginTouchPoint(TapDetectingView*, Point p) {
  Tell(MapViewDelegate::kOnTouchMapBegan, [](MapViewDelegate& d) { d.onTouchMapBegan(); });
  handleMessage(MapGestureDown, 0, Word(PackPoint(p)));
}
void MapView::moveTouchPoint(TapDetectingView*, Point p) {
  Tell(MapViewDelegate::kOnTouchMapMoved, [](MapViewDelegate& d) { d.onTouchMapMoved(); });
  handleMessage(MapGestureMove, 0, Word(PackPoint(p)));
}
void MapView::endTouchPoint(TapDetectingView*, Point p) {
  // lParam 0 ends the drag without a hit test; gotSingleTapAtPoint passes 1 to ask for one.
  handleMessage(MapGestureUp, 0, Word(PackPoint(p)));
  Tell(MapViewDelegate::kOnTouchMapEnd, [](MapViewDelegate& d) { d.onTouchMapEnd(); });
}
void MapView::doubleBeginTouchPoint(TapDetectingView*, Point) {
  Tell(MapViewDelegate::kOnDoubleTouchBegan, [](MapViewDelegate& d) { d.onDoubleTouchBegan(); });
}
void MapView::doubleMoveTouchPoint(TapDetectingView*, Point) {
  Tell(MapViewDelegate::kOnDoubleTouchMoved, [](MapViewDelegate& d) { d.onDoubleTouchMoved(); });
}
void MapView::doubleEndTouchPoint(TapDetectingView*, Point p) {
  // An up message also resets m_level in CMapGesture, so the next zoom gesture takes a fresh base
  // level.
  handleMessage(MapGestureUp, 0, Word(PackPoint(p)));
  Tell(MapViewDelegate::kOnDoubleTouchEnd, [](MapViewDelegate& d) { d.onDoubleTouchEnd(); });
}
void MapView::overlook(TapDetectingView*, int delta) {
  handleMessage(MapGestureOverlook, 0, delta);
}
void MapView::roate(TapDetectingView*, int value) {
  // Rotation and zoom share one message type; lParam tells CMapGesture whether the value is a turn
  // in degrees or a zoom change in ten-thousandths of a level.
  handleMessage(MapGestureZoomRotate, kGestureRotate, value);
}
void MapView::scale(TapDetectingView*, int value) {
  handleMessage(MapGestureZoomRotate, kGestureZoom, value);
}
void MapView::flying(TapDetectingView*, Point p, int speed) {
  // The delegate learns of the animation before the fling starts. The speed travels in lParam,
  // where CMapGesture caps it at 20000.
  Tell(MapViewDelegate::kAnimationStatus, [](MapViewDelegate& d) { d.animationStatus(true, true); });
  handleMessage(MapGestureFling, speed, Word(PackPoint(p)));
}
void MapView::gotSingleTapAtPoint(TapDetectingView*, Point p) {
  // 1 means that a dataset arrived, which can be empty, so a tap counted as a hit may still lead
  // to no click call. onSingleTapAtPoint follows in both cases.
  const int hit = handleMessage(MapGestureUp, 1, Word(PackPoint(p)));
  if (hit == 1) {
    handleClickEvent(p);
  } else {
    handleClickBlankEvent(p);
  }
  Tell(MapViewDelegate::kOnSingleTapAtPoint, [this, p](MapViewDelegate& d) { d.onSingleTapAtPoint(this, p); });
}
void MapView::gotTwoFingerTapAtPoint(TapDetectingView*, Point p) {
  Tell(MapViewDelegate::kOnTwoFingerTapAtPoint, [this, p](MapViewDelegate& d) { d.onTwoFingerTapAtPoint(this, p); });
  if (controller_) controller_->zoomOut();
}
void MapView::gotLongPress(TapDetectingView*, Point p) {
  Tell(MapViewDelegate::kOnLongTouchMapPress, [p](MapViewDelegate& d) { d.onLongTouchMapPress(p); });
}
void MapView::forceTouch(TapDetectingView*, const plat::ui::Touch& touch) {
  Tell(MapViewDelegate::kOnForceTouch, [this, &touch](MapViewDelegate& d) { d.onForceTouch(this, touch); });
}

void MapView::gotDoubleTapAtPoint(TapDetectingView*, Point p) {
  if (auto d = mapViewDelegate(); d && d->isProcessDoubleClickSelf()) d->onProcessDoubleClickSelf(p);
  ZMMapStatus status = getMapStatus();
  const ZMPoint tap = scrPtToGeoPoint(CGPoint{std::trunc(p.x), std::trunc(p.y)});
  const ZMPoint mid = scrPtToGeoPoint(CGPoint{static_cast<double>(screenWidth_ / 2), static_cast<double>(screenHeight_ / 2)});
  // Subtracting the distance from tap to screen middle moves the tapped place to the centre:
  // centre and mid at 1000 with the tap at 1300 give 1000 - (1000 - 1300) = 1300. Without a
  // control both conversions give kNoPoint and the shift is 0.
  status.ptCenter.x = std::clamp(status.ptCenter.x - (mid.x - tap.x), kMinCenterX, kMaxCenterX);
  status.ptCenter.y = std::clamp(status.ptCenter.y - (mid.y - tap.y), kMinCenterY, kMaxCenterY);
  // One level closer, capped at the stored limit: with a limit of 22, 21.5 goes to 22, not 22.5.
  status.fLevel = std::min(status.fLevel + 1, static_cast<double>(maxZoomLevel_));
  Tell(MapViewDelegate::kOnDoubleTapAtPoint, [this, p](MapViewDelegate& d) { d.onDoubleTapAtPoint(this, p); });
  if (controller_) controller_->setMapStatus(status, true);
}

// At most one branch runs: a traffic event comes before a street scape, and a plain element is
// reported only for nodeKind 17. An event of POIs alone, nodeKind 4, makes no delegate call here.
void MapView::handleClickEvent(Point) {
  if (!controller_) return;
  std::shared_ptr<MapEventObj> event = controller_->handleClickEvent();
  if (!event) return;
  if (event->itsEvent) {
    auto geo = event->itsEvent->geo;
    Tell(MapViewDelegate::kOnClickMapMark, [this, geo](MapViewDelegate& d) { d.onClickMapMark(this, geo); });
  } else if (event->streetScapeEvent) {
    auto scape = event->streetScapeEvent;
    Tell(MapViewDelegate::kOnClickStreetScape, [scape](MapViewDelegate& d) { d.onClickStreetScape(scape); });
  } else if (!event->dataset.empty() && event->nodeKind == 17) {
    auto first = event->dataset.front();
    Tell(MapViewDelegate::kOnClickMapMark, [this, first](MapViewDelegate& d) { d.onClickMapMark(this, first); });
  }
}

void MapView::handleClickBlankEvent(Point p) {
  Tell(MapViewDelegate::kOnClickMapBlank, [this, p](MapViewDelegate& d) { d.onClickMapBlank(this, p); });
}

}  // namespace _zenmo_framework
