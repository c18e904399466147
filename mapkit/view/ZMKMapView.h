// The public map view: a view holding the GL map surface, its touch layer
// and view container. Creation and life cycle, status, region, zoom and
// conversions, touches, engine callbacks and the delegate live here; the
// annotation, overlay, location, indoor, ground and heat-map passes are
// filled by their own parts of the class and do nothing until then.
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/view/MapView.h"
#include "mapkit/view/ZMKActionPaopaoViewDelegate.h"
#include "mapkit/view/ZMKAnnotation.h"
#include "mapkit/view/ZMKComponentVersion.h"
#include "mapkit/view/ZMKMapStatus.h"
#include "mapkit/view/ZMKMapViewDelegate.h"
#include "mapkit/view/location/ZMKUserLocation.h"
#include "platform/archive/archive.h"
#include "platform/ui/image_view.h"

namespace plat::dispatch {
class Timer;
}

namespace _zenmo_framework {

class CompassOverlay;
class BaseMapScaleView;
class ZMKHeatMap;
class ZMHeatMapOverlay;
class GroundOverlay;
class ZMKOverlay;
class ZMKOverlayView;
class ZMKTileLayer;
struct GroundData;
class LocationView;
class SingleCircleView;

// Names of the kit notifications the map view observes.
extern const char* const kZMKGroundOverlayUpdate;
extern const char* const kZMKNotificationHeatMapUpdate;
extern const char* const kZMKNotificationMainMapPaint;
extern const char* const kZMKNotificationUptateOverlays;
extern const char* const kZMKNotificationClearPaopao;
extern const char* const kZMKNotificationUptateAnnotationCoordinate;
extern const char* const kZMKNotificationUptateAnnotationCenterOffset;
extern const char* const kZMKNotificationSelectAnnotationView;

class ZMKMapView : public plat::ui::View,
                   public MapViewDelegate,
                   public plat::archive::Codable,
                   public ZMKActionPaopaoViewDelegate {
 public:
  using Point = plat::ui::Point;
  using Rect = plat::ui::Rect;
  using Insets = plat::ui::EdgeInsets;
  static constexpr float kNoCenterPixel = -100000.0f;

  // The initialisers: null after a failed version check.
  static std::shared_ptr<ZMKMapView> init();
  static std::shared_ptr<ZMKMapView> initWithFrame(const Rect& frame);
  static std::shared_ptr<ZMKMapView> initWithCoder(plat::archive::KeyedUnarchiver& coder);
  // A plain view; the factories above set it up.
  explicit ZMKMapView(const Rect& frame = Rect{});
  ~ZMKMapView() override;

  // Class methods.
  static void initialize();
  static void customMapStyle(const std::string* path);
  static void enableCustomMapStyle(bool enable);
  static void willBackGround() {}
  static void didForeGround() {}
  // The set-up lock, taken (never only tried) while a view is set up.
  static std::recursive_mutex& SetupLock();

  // Coding.
  std::string ClassName() const override { return "ZMKMapView"; }
  void EncodeWithCoder(plat::archive::KeyedArchiver& coder) const override;

  // Life cycle; the owner calls these when its screen shows and hides.
  void viewWillAppear();
  void viewWillDisappear();
  void SetFrame(const Rect& frame) override;
  void LayoutSubviews() override;
  void DidMoveToWindow() override;
  void mapForceRefresh();

  // Status, region, zoom.
  std::shared_ptr<ZMKMapStatus> getMapStatus();
  void setMapStatus(const std::shared_ptr<ZMKMapStatus>& status);
  void setMapStatus(const std::shared_ptr<ZMKMapStatus>& status, bool animated);
  void setMapStatus(const std::shared_ptr<ZMKMapStatus>& status, bool animated, int ms);
  ZMMapStatus getIntenalMapStatus();
  float zoomLevel();
  void setZoomLevel(float level);
  float minZoomLevel() const { return _minZoomLevel; }
  void setMinZoomLevel(float level);
  float maxZoomLevel() const { return _maxZoomLevel; }
  void setMaxZoomLevel(float level);
  bool zoomIn();
  bool zoomOut();
  int rotation();
  void setRotation(int degrees);
  int overlooking();
  void setOverlooking(int degrees);
  CLLocationCoordinate2D centerCoordinate();
  void setCenterCoordinate(CLLocationCoordinate2D c);
  void setCenterCoordinate(CLLocationCoordinate2D c, bool animated);
  ZMKCoordinateRegion region();
  void setRegion(const ZMKCoordinateRegion& region);
  void setRegion(const ZMKCoordinateRegion& region, bool animated);
  ZMKCoordinateRegion regionThatFits(const ZMKCoordinateRegion& region);
  ZMKMapRect visibleMapRect();
  void setVisibleMapRect(const ZMKMapRect& rect);
  void setVisibleMapRect(const ZMKMapRect& rect, bool animated);
  void setVisibleMapRect(const ZMKMapRect& rect, const Insets& insets, bool animated);
  ZMKMapRect mapRectThatFits(const ZMKMapRect& rect);
  ZMKMapRect mapRectThatFits(const ZMKMapRect& rect, const Insets& insets);
  const ZMKCoordinateRegion& limitMapRegion() const { return _limitMapRegion; }
  void setLimitMapRegion(const ZMKCoordinateRegion& region);
  void setLimitMapRegion(const ZMKCoordinateRegion& region, bool changeMapStatus);
  bool isChangeWithTouchPointCenterEnabled() const { return isChangeWithTouchPointCenterEnabled_; }
  void setChangeWithTouchPointCenterEnabled(bool enabled);
  void setMapCenterToScreenPt(Point p);
  Point centerPixel() const { return Point{mCenterPixelX, mCenterPixelY}; }

  // Conversions (a null view means this view).
  CLLocationCoordinate2D convertPoint(Point p, const plat::ui::View* from);
  Point convertCoordinate(CLLocationCoordinate2D c, const plat::ui::View* to);
  ZMKCoordinateRegion convertRectToRegionFromView(const Rect& r, const plat::ui::View* from);
  Rect convertRegion(const ZMKCoordinateRegion& region, const plat::ui::View* to);
  ZMKMapRect convertRectToMapRectFromView(const Rect& r, const plat::ui::View* from);
  Rect convertMapRect(const ZMKMapRect& rect, const plat::ui::View* to);
  ZMKMapPoint getMapCenterMapPoint();
  CGPoint glPointForMapPoint(ZMKMapPoint p);
  // None for a null array; an empty array for 0.
  std::optional<std::vector<CGPoint>> glPointsForMapPoints(const ZMKMapPoint* points, size_t count);

  // Display settings set-up uses.
  void setZoomEnabled(bool e);
  void setZoomEnabledWithTap(bool e);
  void setScrollEnabled(bool e);
  void setOverlookEnabled(bool e);
  void setRotateEnabled(bool e);
  void setGesturesEnabled(bool e);
  bool isZoomEnabled() const { return isZoomEnabled_; }
  bool isZoomEnabledWithTap() const { return isZoomEnabledWithTap_; }
  bool isScrollEnabled() const { return isMoveEnabled_; }
  bool isOverlookEnabled() const { return isOverlookEnabled_; }
  bool isRotateEnabled() const { return isRotateEnabled_; }
  bool gesturesEnabled() const { return _gesturesEnabled; }
  bool forceTouchEnabled() const { return _forceTouchEnabled; }
  void setForceTouchEnabled(bool e);
  void updateLogoPosition();

  // Plain properties.
  std::shared_ptr<ZMKMapViewDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<ZMKMapViewDelegate>& d) { _delegate = d; }
  uint64_t mapType() const { return _mapType; }
  bool isBuildingsEnabled() const { return isBuildingEnabled_; }
  bool isTrafficEnabled() const { return isTrafficEnabled_; }
  bool isZenmoHeatMapEnabled() const { return isHotMapEnabled_; }
  bool showMapPoi() const { return _showMapPoi; }
  bool baseIndoorMapEnabled() const { return _baseIndoorMapEnabled; }
  bool showIndoorMapPoi() const { return _showIndoorMapPoi; }
  const Insets& mapPadding() const { return _mapPadding; }
  bool updateTargetScreenPtWhenMapPaddingChanged() const { return _updateTargetScreenPtWhenMapPaddingChanged; }
  int logoPosition() const { return _logoPosition; }
  bool isSelectedAnnotationViewFront() const { return _isSelectedAnnotationViewFront; }
  bool showsUserLocation() const { return _showsUserLocation; }
  int userTrackingMode() const { return _userTrackingMode; }
  bool hasAppeared() const { return _hasAppeared; }
  bool isRegionChanging() const { return isMove; }

  // What tests and the host look at.
  const std::shared_ptr<MapView>& surface() const { return m_mapView; }
  const std::shared_ptr<CompassOverlay>& compass() const { return _compassLay; }
  const std::shared_ptr<plat::ui::ImageView>& logoView() const { return _logoView; }
  const std::shared_ptr<TapDetectingView>& tapDetectView() const { return _tapDectectView; }
  bool observersRegistered() const { return m_bNotificationRegisted; }

  // Region-change relays.
  void delegateRegionWillChangeAnimated(bool animated);
  void delegateRegionDidChangeAnimated(bool animated);
  void delegateOnClickedMapPoi(const std::shared_ptr<ZMKMapPoi>& poi);
  void delegateOnClickedMapBlank(CLLocationCoordinate2D coordinate);

  // The surface's calls.
  bool responds(Call call) const override { return call != kOnClickStreetScape; }
  void onDrawFrame() override;
  void onMapLoadFinish(MapView* sender) override;
  void delegateOnMapStatusDidChanged(MapView* sender) override;
  void animationStatus(bool status, bool animate) override;
  void onBaseIndoorMapMode(MapView* sender, bool in, const std::shared_ptr<ZMKBaseIndoorMapInfo>& info) override;
  void onHeatMapNeedClean(MapView* sender) override;
  void onSingleTapAtPoint(MapView* sender, Point p) override;
  bool isProcessDoubleClickSelf() override;
  void onProcessDoubleClickSelf(Point p) override;
  void onDoubleTapAtPoint(MapView* sender, Point p) override;
  void onTwoFingerTapAtPoint(MapView* sender, Point p) override;
  void onLongTouchMapPress(Point p) override;
  void onForceTouch(MapView* sender, const plat::ui::Touch& touch) override;
  void onTouchMapBegan() override;
  void onTouchMapMoved() override;
  void onTouchMapEnd() override;
  void onDoubleTouchBegan() override {}
  void onDoubleTouchMoved() override;
  void onDoubleTouchEnd() override;
  void onClickMapMark(MapView* sender, const std::shared_ptr<ZMGeoElement>& element) override;
  void onClickMapBlank(MapView* sender, Point p) override;

  // Heat map: one at a time, checked and handed to the heat-map bridge.
  void addHeatMap(const std::shared_ptr<ZMKHeatMap>& heatMap);
  void removeHeatMap();
  bool checkInputValid(const std::shared_ptr<ZMKHeatMap>& heatMap);
  const std::shared_ptr<ZMHeatMapOverlay>& heatMapOverlay() const { return _heatMapOverlay; }

  // Passes and calls of the class's other parts; nothing until they come.
  virtual void setMapType(uint64_t type);
  virtual void showBaseIndoorMap(bool show);

  // User location display and tracking modes (ZMKMapViewUserLocation.cpp).
  void updateLocationData(const std::shared_ptr<ZMKUserLocation>& userLocation);
  virtual void setShowsUserLocation(bool show);
  void setUserTrackingMode(int mode);
  // Null resets the settings (the colours stay).
  void updateLocationViewWithParam(const std::shared_ptr<ZMKLocationViewDisplayParam>& param);
  bool isUserLocationVisible();
  virtual void onClickCompass();
  virtual void moveToCancelCompass();
  void onUpdateMap();
  void updateLocationPosition(bool keepOrder);
  void onUpdateLocationHeading();
  void updateCenterImgRotate(float angle);
  void updateLocationImageWithImg(const std::optional<std::string>& name, int mode);
  void updateLocationImageWithMode(int mode);
  void playCompassAnimation();
  void stopCompassAnimation();
  void enterToCompass();
  void returnTo2D();
  const std::shared_ptr<ZMKUserLocationInternal>& userLocation() const { return _userLocation; }
  const std::shared_ptr<LocationView>& locationView() const { return _locationView; }
  const std::shared_ptr<SingleCircleView>& accuracyCircleView() const { return _tmpCircleView; }
  const std::shared_ptr<plat::ui::ImageView>& cellphoneView() const { return _cellphone; }
  const ZMKLocationViewDisplayParam& locationViewDisplayParam() const { return *_internalLocationViewDisplayParam; }
  float lastHeadingAngle() const { return _fLastAngle; }
  float locationTrueAngle() const { return fLoctionTrueAngle; }

  // Display settings (ZMKMapViewSettings.cpp).
  void setBuildingsEnabled(bool e);
  void setShowMapPoi(bool show);
  void setTrafficEnabled(bool e);
  void setZenmoHeatMapEnabled(bool e);
  bool isSurpportZenmoHeatMap();
  void adjustMapMaxZoomLevel();
  void setLogoPosition(int position);
  void setMapPadding(const Insets& padding);
  void setUpdateTargetScreenPtWhenMapPaddingChanged(bool v) { _updateTargetScreenPtWhenMapPaddingChanged = v; }
  Point compassPosition() const;
  void setCompassPosition(Point p);
  plat::ui::Size compassSize() const;
  void setCompassImage(const std::shared_ptr<const plat::ui::Image>& image);
  // The map with the views over it, cut to the rectangle (view points) and
  // to the view; null when nothing is left.
  std::shared_ptr<plat::ui::Image> takeSnapshot();
  std::shared_ptr<plat::ui::Image> takeSnapshot(const Rect& rect);
  // The scale bar.
  bool showMapScaleBar() const;
  void setShowMapScaleBar(bool show);
  Point mapScaleBarPosition() const;
  void setMapScaleBarPosition(Point p);
  plat::ui::Size mapScaleBarSize() const;
  const std::shared_ptr<BaseMapScaleView>& scaleBarView() const { return _scaleView; }
  Point m_contentOffset{0, 0};
  plat::ui::Size m_contentSize{0, 0};

  // Annotations and callouts (ZMKMapViewAnnotations.cpp).
  using AnnotationPtr = std::shared_ptr<ZMKAnnotation>;
  using AnnotationViewPtr = std::shared_ptr<ZMKAnnotationView>;
  std::vector<AnnotationPtr> annotations() const { return _annotations; }
  void addAnnotation(const AnnotationPtr& annotation);
  void addAnnotations(const std::vector<AnnotationPtr>& annotations);
  void removeAnnotation(const AnnotationPtr& annotation);
  void removeAnnotations(const std::vector<AnnotationPtr>& annotations);
  AnnotationViewPtr viewForAnnotation(const AnnotationPtr& annotation) const;
  AnnotationViewPtr dequeueReusableAnnotationViewWithIdentifier(const std::optional<std::string>& identifier);
  void selectAnnotation(const AnnotationPtr& annotation, bool animated);
  void deselectAnnotation(const AnnotationPtr& annotation, bool animated);
  void showAnnotations(const std::vector<AnnotationPtr>& annotations, bool animated);
  std::vector<AnnotationPtr> annotationsInCoordinateBounds(const ZMKCoordinateBounds& bounds) const;
  void setIsSelectedAnnotationViewFront(bool front) { _isSelectedAnnotationViewFront = front; }
  bool paoPaoViewShown() const { return isPaoPaoViewShow; }
  // The per-frame pass and the steps the frame and notification handlers
  // and the user location use.
  virtual void checkAnnotationViews();
  void addAnnotationInternal(const AnnotationPtr& annotation);
  void updateMap();
  bool isAnnotationViewInScreen(const AnnotationPtr& annotation, Point* center);
  void setAnnotationViewFrame(const AnnotationViewPtr& view, Point center);
  void selectAnnotationView(const AnnotationViewPtr& view, bool needClear, bool needNotify);
  void deselectAnnotationView(const AnnotationViewPtr& view);
  AnnotationViewPtr clearPaopao();
  void removeAnnotationView(const AnnotationPtr& annotation);
  void updateAnnotationCoordinate(const AnnotationViewPtr& view);
  void onMoreButtonClicked() override;
  void addAnnotationView(const AnnotationPtr& annotation, const AnnotationViewPtr& view);

  // Overlays and tile layers (ZMKMapViewOverlays.cpp).
  using OverlayPtr = std::shared_ptr<ZMKOverlay>;
  using OverlayViewPtr = std::shared_ptr<ZMKOverlayView>;
  void addOverlay(const OverlayPtr& overlay);
  void addOverlays(const std::vector<OverlayPtr>& overlays);
  void insertOverlay(const OverlayPtr& overlay, uint64_t index);
  void insertOverlayAbove(const OverlayPtr& overlay, const OverlayPtr& sibling);
  void insertOverlayBelow(const OverlayPtr& overlay, const OverlayPtr& sibling);
  void exchangeOverlayAtIndex(uint64_t index1, uint64_t index2);
  void removeOverlay(const OverlayPtr& overlay);
  void removeOverlays(const std::vector<OverlayPtr>& overlays);
  std::vector<OverlayPtr> overlays() const { return _overlays; }
  OverlayViewPtr viewForOverlay(const OverlayPtr& overlay) const;
  // The per-frame pass: views for overlays in sight, drawn or handed on.
  virtual void checkOverlayViews();
  // The polyline under a single tap (under 10 points from it, the last
  // added first), reported to the delegate.
  virtual void hitTestPolylines(Point p);
  void removeSingleOverlayForArray(const OverlayPtr& overlay);
  void removeOverlayView(const OverlayPtr& overlay);
  void setOverlayViewFrame(const OverlayViewPtr& view, const ZMKMapRect& rect);
  bool addTileLayer(const std::shared_ptr<ZMKTileLayer>& layer);
  bool removeTileLayer(const std::shared_ptr<ZMKTileLayer>& layer);
  // A shape changed ("overlay") or an overlay view's style ("overlayview"):
  // a forced refresh when the overlay is one of this view's.
  void onNotificationUpdateOverlays(const plat::foundation::Notification& note);
  // The key of an overlay in the view table: its address as "%lu".
  static std::string OverlayKey(const ZMKOverlay* overlay);

  // Indoor maps (ZMKMapViewIndoor.cpp).
  void setBaseIndoorMapEnabled(bool enabled);
  void setShowIndoorMapPoi(bool show);
  // 0 switched; 1 floor or id nil/empty or refused; 2 no building in
  // focus; 3 a floor the focused building does not list.
  int switchBaseIndoorMapFloor(const std::optional<std::string>& floor, const std::optional<std::string>& buildingId);
  std::shared_ptr<ZMKBaseIndoorMapInfo> getFocusedBaseIndoorMapInfo();
  void indoorMapSceneChanged(bool in);

  // Ground images (ZMKMapViewIndoor.cpp); the view's overlay is a
  // ZMKGroundOverlay.
  void addGround(const OverlayViewPtr& view);
  void reAddGround(const OverlayViewPtr& view);
  void updateGround(const plat::foundation::Notification& note);
  void removeGround(int32_t id);
  const std::shared_ptr<GroundOverlay>& groundOverlay() const { return _groundOverlay; }

 private:
  // The annotation view named by a notification's "view", when it is in
  // this map's touch layer.
  AnnotationViewPtr OwnAnnotationView(const nlohmann::json& userInfo) const;
  // The delegate's view for an annotation, else the default pin; stored,
  // collected when wanted and inserted at the index.
  AnnotationViewPtr MakeAnnotationView(const AnnotationPtr& annotation, const std::string& key, size_t index,
                                       std::vector<AnnotationViewPtr>* added);
  void onNotificationUpdateAnnotationCenterOffset(const plat::foundation::Notification& note);
  void onNotificationSelectAnnotationView(const plat::foundation::Notification& note);
  std::vector<AnnotationPtr> _annotations;
  std::map<std::string, AnnotationViewPtr> _annotationViews;
  std::map<std::string, AnnotationViewPtr> _reuseAnnotationViews;

  // Set-up.
  bool initSubView();
  void initMapView();
  void uninitMapView();
  void initLogoIcon();
  void initMapControlSetting();
  void initLocationIcon();
  void initCenterPixel();
  bool adjustMapWindowWithFrame(const Rect& frame);
  void mapViewFrameChangedAction();
  void deviceOrientationChange() { mapViewFrameChangedAction(); }
  void registerNotification();
  void unRegisterNotification();
  void onNotificationWillResignActive();
  void onNotificationDidBecomeActive();
  // The refresh asked for inside the gap after a frame pass, when the gap ends.
  void deferredForceRefresh();
  // Ends the timer of that refresh: the view or the manager pauses, the view
  // goes, or it refreshes now.
  void cancelDeferredRefresh();
  friend class ZMMapViewManager;
  // The frame pass: after a frame the surface drew (drawn) or on the main
  // map paint notification.
  void framePass(bool drawn);
  void onNotificationMainMapPaint(const plat::foundation::Notification& note);
  void onNotificationUpdateAnnotationCoordinate(const plat::foundation::Notification& note);
  std::shared_ptr<ZMKMapView> self() { return std::static_pointer_cast<ZMKMapView>(shared_from_this()); }

  IVMapbaseInterface* Control() const;
  bool OwnSurface(const MapView* sender) const { return sender != nullptr && sender == m_mapView.get(); }
  // Did-change at once with the flag when the surface's call left no
  // status animation running (an animation's end reports it otherwise).
  void DidChangeUnlessAnimating(bool animated);
  // The same once the surface's zoom after a double or two-finger tap ran,
  // unless the latch moved on since.
  void DidChangeAfterTapZoom();
  float ClampToBounds(float level) const;
  // A bound that moved past the current level: animated to it.
  void AnimateToBound(float level);
  ZMRect RegionRect(const ZMKCoordinateRegion& region) const;
  Point Size() const;

  std::shared_ptr<MapView> m_mapView;
  uint64_t _staticMapType = 1;
  bool isBuildingEnabled_ = false, isTrafficEnabled_ = false, isHotMapEnabled_ = false;
  bool isZoomEnabled_ = false, isZoomEnabledWithTap_ = false, isOverlookEnabled_ = false, isRotateEnabled_ = false,
       isMoveEnabled_ = false;
  bool isChangeWithTouchPointCenterEnabled_ = false;
  bool _isSelectedAnnotationViewFront = false;
  ZMMapStatus _status{};
  uint64_t _mapType = 1;
  Rect viewRect{};
  std::shared_ptr<plat::ui::ImageView> _logoView;
  std::shared_ptr<CompassOverlay> _compassLay;
  std::shared_ptr<BaseMapScaleView> _scaleView;
  bool _showsUserLocation = false;
  bool _baseIndoorMapEnabled = false, _showIndoorMapPoi = true;
  bool _hasAppeared = false;
  double _lastOndrawTimeInterval = 0;
  // Frames the surface drew so far, and their count at the last refresh
  // asked inside the gap; the timer that draws that refresh when the gap
  // ends.
  uint64_t _framesDrawn = 0, _framesAtDeferredAsk = 0;
  std::shared_ptr<plat::dispatch::Timer> _deferredRefresh;
  int _userTrackingMode = 0;
  bool isMove = false, isSingleTapOnly = false;
  uint64_t latchSerial_ = 0;  // counts closings of the latch
  bool m_bNotificationRegisted = false;
  std::shared_ptr<TapDetectingView> _tapDectectView;
  plat::ui::ViewPtr _viewContainer;
  bool isPaoPaoViewShow = false;
  std::vector<std::string> _locationImages;
  float mCenterPixelX = kNoCenterPixel, mCenterPixelY = kNoCenterPixel;
  bool isCenterPtReverted = false;
  bool isCompassExist = false;
  bool _hadLimitedMapRegion = false;
  bool _showMapPoi = true, _gesturesEnabled = false, _forceTouchEnabled = false;
  bool _updateTargetScreenPtWhenMapPaddingChanged = true;
  int _logoPosition = 0;
  float _minZoomLevel = 3, _maxZoomLevel = 22;
  std::weak_ptr<ZMKMapViewDelegate> _delegate;
  ZMKCoordinateRegion _limitMapRegion{};
  Insets _mapPadding{};
  bool setUp_ = false;

  // User location display.
  // The user-location views' placing by mode.
  void PlaceLocationViews(Point p, float rotation, float overlook);
  // Both frames of the phone animation that load.
  std::vector<std::shared_ptr<const plat::ui::Image>> CellphoneFrames() const;
  std::shared_ptr<const plat::ui::Image> BundleImage(const std::string& name) const;
  // Circle to the back, then the views to the front.
  void RestackLocationViews();
  Point UserLocationPoint();
  ZMMapStatus SurfaceStatus();
  std::shared_ptr<ZMKUserLocationInternal> _userLocation;
  std::shared_ptr<LocationView> _locationView;
  std::shared_ptr<SingleCircleView> _tmpCircleView;
  std::shared_ptr<plat::ui::ImageView> _cellphone;
  float _fLastAngle = 0, _fLastMapAngle = 0, fLoctionTrueAngle = 0;
  uint32_t tStartFrom3DToCompass = 0;
  std::shared_ptr<ZMKLocationViewDisplayParam> _internalLocationViewDisplayParam =
      std::make_shared<ZMKLocationViewDisplayParam>();

  struct Observer {
    bool kit;
    uint64_t token;
  };
  std::vector<Observer> observers_;

  // Heat map.
  void initHeatMapOverlay();
  void uninitHeatMapOverlay();
  void updateHeatMapLayer();
  std::shared_ptr<ZMHeatMapOverlay> _heatMapOverlay;

  // Overlays, ground images.
  void overlayRedraw();
  std::vector<OverlayPtr> _overlays;
  std::map<std::string, OverlayViewPtr> _overlayViews;
  std::shared_ptr<GroundOverlay> _groundOverlay;
};

}  // namespace _zenmo_framework
