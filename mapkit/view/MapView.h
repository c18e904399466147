// The GL map surface: the GL view of the map, a container for annotation and
// overlay views and the touch recogniser, stacked in that order. It owns the
// controller of its map control, draws a frame per display-link tick, relays
// touches to the controller and engine messages to its delegate, converts
// points and keeps the surface overlays drawn after the map.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/EAGLView.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/view/TapDetectingView.h"
#include "platform/foundation/notification_center.h"

namespace _zenmo_framework {

class MapController;
class IVMapbaseInterface;
class MapEventObj;
class MapView;
class ZMKMapView;
class ZMGeoElement;
class ZMStreetScapeEvent;
class ZMKBaseIndoorMapInfo;
class ZMKTileLayer;
}  // namespace _zenmo_framework
namespace _zenmo_vi {
class CVBundle;
}  // namespace _zenmo_vi
namespace _zenmo_framework {
struct GroundData;

// The calls of the surface on the public map view. Every call but
// onDrawFrame, isProcessDoubleClickSelf and onProcessDoubleClickSelf is sent
// only when responds() answers it.
class MapViewDelegate {
 public:
  enum Call {
    kOnMapLoadFinish,
    kDelegateOnMapStatusDidChanged,
    kAnimationStatus,
    kOnBaseIndoorMapMode,
    kOnHeatMapNeedClean,
    kOnSingleTapAtPoint,
    kOnDoubleTapAtPoint,
    kOnTwoFingerTapAtPoint,
    kOnLongTouchMapPress,
    kOnForceTouch,
    kOnTouchMapBegan,
    kOnTouchMapMoved,
    kOnTouchMapEnd,
    kOnDoubleTouchBegan,
    kOnDoubleTouchMoved,
    kOnDoubleTouchEnd,
    kOnClickMapMark,
    kOnClickStreetScape,
    kOnClickMapBlank,
  };
  virtual ~MapViewDelegate() = default;
  virtual bool responds(Call) const { return true; }

  virtual void onDrawFrame() {}
  virtual void onMapLoadFinish(MapView*) {}
  virtual void delegateOnMapStatusDidChanged(MapView*) {}
  virtual void animationStatus(bool /*status*/, bool /*animate*/) {}
  virtual void onBaseIndoorMapMode(MapView*, bool /*in*/, const std::shared_ptr<ZMKBaseIndoorMapInfo>&) {}
  virtual void onHeatMapNeedClean(MapView*) {}
  virtual void onSingleTapAtPoint(MapView*, plat::ui::Point) {}
  virtual bool isProcessDoubleClickSelf() { return false; }
  virtual void onProcessDoubleClickSelf(plat::ui::Point) {}
  virtual void onDoubleTapAtPoint(MapView*, plat::ui::Point) {}
  virtual void onTwoFingerTapAtPoint(MapView*, plat::ui::Point) {}
  virtual void onLongTouchMapPress(plat::ui::Point) {}
  virtual void onForceTouch(MapView*, const plat::ui::Touch&) {}
  virtual void onTouchMapBegan() {}
  virtual void onTouchMapMoved() {}
  virtual void onTouchMapEnd() {}
  virtual void onDoubleTouchBegan() {}
  virtual void onDoubleTouchMoved() {}
  virtual void onDoubleTouchEnd() {}
  virtual void onClickMapMark(MapView*, const std::shared_ptr<ZMGeoElement>&) {}
  virtual void onClickStreetScape(const std::shared_ptr<ZMStreetScapeEvent>&) {}
  virtual void onClickMapBlank(MapView*, plat::ui::Point) {}
};

// The receiver of an overlay's events; declares nothing of its own.
class BaseOverlayDelegate {
 public:
  virtual ~BaseOverlayDelegate() = default;
  // Named messages an owner answers (sendOverlayMessage, the overlay's own
  // calls); false when it does not answer the name.
  virtual bool respondsTo(const std::string& /*selector*/) const { return false; }
  virtual void perform(const std::string& /*selector*/, const void* /*object*/) {}
};

// The base of the overlays the surface draws after the map.
class BaseOverlay {
 public:
  explicit BaseOverlay(const std::shared_ptr<MapView>& mapView) : _mapView(mapView) {}
  virtual ~BaseOverlay() = default;
  BaseOverlay(const BaseOverlay&) = delete;
  BaseOverlay& operator=(const BaseOverlay&) = delete;

  void show(bool show) { _bShow = show; }
  bool isShow() const { return _bShow; }
  void setFocus(int focus) { _focusIndex = focus; }
  int getFocus() const { return _focusIndex; }
  void setFocusIndex(int focus) { _focusIndex = focus; }
  int focusIndex() const { return _focusIndex; }
  virtual void draw() {}
  virtual void updateLayer() {}
  std::shared_ptr<BaseOverlayDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<BaseOverlayDelegate>& d) { _delegate = d; }
  std::shared_ptr<MapView> mapView() const { return _mapView.lock(); }
  void setMapView(const std::shared_ptr<MapView>& m) { _mapView = m; }

  // Named messages the overlay answers (postOverlayMessage).
  virtual bool respondsTo(const std::string& /*selector*/) const { return false; }
  virtual void perform(const std::string& /*selector*/, const void* /*object*/) {}

 private:
  bool _bShow = false;
  int _focusIndex = 0;
  std::weak_ptr<BaseOverlayDelegate> _delegate;
  std::weak_ptr<MapView> _mapView;
};
using BaseOverlayPtr = std::shared_ptr<BaseOverlay>;

class MapView : public plat::ui::View, public TapDetectingViewDelegate {
 public:
  // A plain view; Create runs the whole creation.
  explicit MapView(const plat::ui::Rect& frame = plat::ui::Rect{});
  ~MapView() override;
  template <class T = MapView>
  static std::shared_ptr<T> Create(const plat::ui::Rect& frame) {
    auto v = View::Make<T>(frame);
    v->initWithFrame(frame);
    return v;
  }
  void initWithFrame(const plat::ui::Rect& frame);
  std::shared_ptr<MapView> self() { return std::static_pointer_cast<MapView>(shared_from_this()); }

  // What the manager and the controller ask.
  virtual std::shared_ptr<MapController> controller() { return controller_; }
  // The public map view the surface reports to (the manager's look-up).
  virtual std::shared_ptr<ZMKMapView> delegate();
  // The frame in points.
  virtual CGRect frame();
  virtual bool isMapLoadFinish() { return isMapLoadFinish_; }
  virtual void drawFrame();
  virtual void stopRender();
  virtual void startRender();

  std::shared_ptr<MapViewDelegate> mapViewDelegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<MapViewDelegate>& d) { delegate_ = d; }

  // Creation and teardown.
  void SetFrame(const plat::ui::Rect& frame) override;
  void initOpengl();
  void deleteMapView();

  // The frame body the tick queues.
  void drawFrameBody();
  void setDrawFlag(bool flag);

  // Overlays.
  bool addOverLay(const BaseOverlayPtr& overlay);
  bool removeOverLay(const BaseOverlay* overlay);
  const std::vector<BaseOverlayPtr>& overLayList() const { return _overLayList; }
  // The first listed overlay of the class (a dynamic_cast test) gets the
  // message when it answers it.
  bool postOverlayMessage(const std::function<bool(const BaseOverlay&)>& isKind, const std::string& selector,
                          const void* object);
  bool sendOverlayMessage(const std::function<bool(const BaseOverlay&)>& isKind, const std::string& selector,
                          const void* object);
  template <class T>
  static std::function<bool(const BaseOverlay&)> KindOf() {
    return [](const BaseOverlay& o) { return dynamic_cast<const T*>(&o) != nullptr; };
  }

  // Status and camera.
  void setMapStatus(const ZMMapStatus& status);
  void setMapStatus(const ZMMapStatus& status, bool animation);
  void setMapStatus(const ZMMapStatus& status, bool animation, int ms);
  ZMMapStatus getMapStatus();
  bool animationIsRunning();
  bool limitMapRegion(const ZMRect& rect);
  bool zoomIn();
  bool zoomOut();
  bool zoomToBound(const ZMRect& rect, bool animation);
  double getZoomLevelToBound(const ZMRect& rect);
  bool setMapTo2D();
  ZMRect getMapBound();
  double getZoomUnits();
  bool isCurrentMapMaxLevel();
  bool isCurrentMapMinLevel();
  void setMinZoomLevel(float level);
  void setMaxZoomLevel(float level);
  int minZoomLevel() const { return minZoomLevel_; }
  int maxZoomLevel() const { return maxZoomLevel_; }

  // Layers and indoor maps.
  bool showBaseIndoorMap(bool show);
  bool showBaseIndoorMapPoi(bool show);
  bool switchBaseIndoorMapFloor(const std::string& floor, const std::string& buildingId);
  std::shared_ptr<ZMKBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();
  bool enableBuildings(bool enable);
  bool showMapPoi(bool show);
  bool isSurpoortHeatMap();
  bool showMapLayer(bool show);
  bool showTraffic(bool show);
  bool showHotMap(bool show);
  bool showPreTraffic(bool show, int week, int hour);
  bool showSatellite(bool show);

  // Conversions.
  ZMPoint scrPtToGeoPoint(CGPoint point);
  CGPoint geoPointToScrpt(ZMPoint point);
  void mouseEvent(CGPoint point, int type);

  // Engine messages and clicks.
  void onEngineMessage(const plat::foundation::Notification& note);
  void handleClickEvent(plat::ui::Point point);
  void handleClickBlankEvent(plat::ui::Point point);

  // The touch relay.
  void gotSingleTapAtPoint(TapDetectingView*, plat::ui::Point) override;
  void gotDoubleTapAtPoint(TapDetectingView*, plat::ui::Point) override;
  void gotTwoFingerTapAtPoint(TapDetectingView*, plat::ui::Point) override;
  void gotLongPress(TapDetectingView*, plat::ui::Point) override;
  void forceTouch(TapDetectingView*, const plat::ui::Touch&) override;
  void beginTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void moveTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void endTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void flying(TapDetectingView*, plat::ui::Point, int speed) override;
  void doubleBeginTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void doubleMoveTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void doubleEndTouchPoint(TapDetectingView*, plat::ui::Point) override;
  void scale(TapDetectingView*, int) override;
  void roate(TapDetectingView*, int) override;
  void overlook(TapDetectingView*, int) override;

  // Packs a point in view points into one gesture word: each coordinate
  // truncated and clamped to 0 ... 65535, x | y << 16.
  static uint32_t PackPoint(plat::ui::Point p);

  // Ground images and tile layers, bridged to engine layers
  // (MapViewLayers.cpp). Main thread, except the tile callback.
  bool addGroundlayer();
  // The handle becomes 0, so later ground calls answer NO.
  bool removeGroundlayer();
  bool addGroundData(GroundData* item, bool isAdd);
  bool updateGroundData(GroundData* item);
  bool removeGroundData(int id);
  bool addTileLayer(const std::shared_ptr<ZMKTileLayer>& layer);
  bool updateTileLayerPara(const std::shared_ptr<ZMKTileLayer>& layer);
  bool removeTileLayer(const std::shared_ptr<ZMKTileLayer>& layer);
  bool cleanTileDataCache(const std::shared_ptr<ZMKTileLayer>& layer);
  // The engine's tile request for the layer whose handle is context; 1 when
  // a tile was put under "imagedata".
  static int TileLayerDataCallback(_zenmo_vi::CVBundle* request, void* context, int* status);
  // The process-wide tile layer list (a copy).
  static std::vector<std::shared_ptr<ZMKTileLayer>> TileLayerList();

  const std::shared_ptr<ZenmoMapEAGLView>& eaglmapview() const { return eaglmapview_; }
  const std::shared_ptr<plat::gl::Context>& context() const { return context_; }
  const std::shared_ptr<TapDetectingView>& tapDectectView() const { return tapDectectView_; }
  const plat::ui::ViewPtr& viewContener() const { return viewContener_; }
  int screenWidth() const { return screenWidth_; }
  int screenHeight() const { return screenHeight_; }
  uint64_t m_groundlayerID = 0;

 protected:
  // Every touch message to the controller goes through here.
  virtual int handleMessage(int type, int lParam, int wParam);
  std::shared_ptr<MapController> controller_;
  bool isMapLoadFinish_ = false;

 private:
  template <class F>
  void Tell(MapViewDelegate::Call call, F f) {
    if (auto d = mapViewDelegate(); d && d->responds(call)) f(*d);
  }
  IVMapbaseInterface* Control();

  std::shared_ptr<ZenmoMapEAGLView> eaglmapview_;
  std::shared_ptr<plat::gl::Context> context_;
  std::shared_ptr<TapDetectingView> tapDectectView_;
  plat::ui::ViewPtr viewContener_;
  std::vector<BaseOverlayPtr> _overLayList;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int minZoomLevel_ = 3;
  int maxZoomLevel_ = 22;
  std::weak_ptr<MapViewDelegate> delegate_;
  plat::foundation::NotificationCenter::Token observer_ = 0;
  bool observing_ = false;
};

}  // namespace _zenmo_framework
