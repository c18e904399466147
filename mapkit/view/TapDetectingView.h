// The touch recogniser laid over the map surface: single, double and
// two-finger taps, presses and long presses, drags and flings, and the
// two-finger pinch, turn and tilt, reported to its delegate.
#pragma once

#include <memory>

#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/view.h"

namespace _zenmo_framework {

class MapView;
class TapDetectingView;

// Every report is optional; points are the view's tapLocation.
class TapDetectingViewDelegate {
 public:
  virtual ~TapDetectingViewDelegate() = default;
  virtual void gotSingleTapAtPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void gotDoubleTapAtPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void gotTwoFingerTapAtPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void gotNormalPress(TapDetectingView*, plat::ui::Point) {}
  virtual void gotLongPress(TapDetectingView*, plat::ui::Point) {}
  virtual void forceTouch(TapDetectingView*, const plat::ui::Touch&) {}
  virtual void beginTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void moveTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void endTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void flying(TapDetectingView*, plat::ui::Point, int /*speed*/) {}
  virtual void doubleBeginTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void doubleMoveTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void doubleEndTouchPoint(TapDetectingView*, plat::ui::Point) {}
  virtual void scale(TapDetectingView*, int) {}
  virtual void roate(TapDetectingView*, int) {}
  virtual void overlook(TapDetectingView*, int) {}
};

class TapDetectingView : public plat::ui::View {
 public:
  // Two-finger modes.
  enum Mode { kUndecided = 0, kZoom = 1, kTurn = 2, kTilt = 3, kSplit = 4 };
  // The single tap waits this long for a second one.
  static constexpr int64_t kSingleTapDelayMs = 350;

  explicit TapDetectingView(const plat::ui::Rect& frame = plat::ui::Rect{});
  ~TapDetectingView() override;
  // Attaches the long-press recogniser (needs the view in a shared_ptr).
  void initWithFrame();
  static std::shared_ptr<TapDetectingView> Create(const plat::ui::Rect& frame);

  void TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesMoved(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesEnded(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;
  void TouchesCancelled(const plat::ui::TouchSet& touches, const plat::ui::Event& event) override;

  void handleSingleTap();
  void handleDoubleTap();
  void handleTwoFingerTap();
  void handleNormalPress();
  void handleLongPress();
  void handleForceTouch(const plat::ui::Touch& touch);
  void handleBeginTouchPoint();
  void handleMoveTouchPoint();
  void handleEndTouchPoint();
  void handleFiling();
  void handleDoubleBeginTouchPoint();
  void handleDoubleMoveTouchPoint();
  void handleDoubleEndTouchPoint();
  void handleScale(double value);
  void handleRoate(double value);
  void handleOverLook(double value);
  void handleChangMapState(int) {}
  void resetParas();
  void addRegionWillChangeCallback();
  void destroyLongPressTimer() {}
  void notifyDrag() { destroyLongPressTimer(); }
  void notifyZoom() { destroyLongPressTimer(); }
  // Whether a single tap is waiting to be reported.
  bool singleTapPending() const { return singleTap_ != nullptr; }

  // Switches and plain properties.
  bool enableGesture = true;
  bool enableZoom = true;
  bool enableZoomWithTap = true;
  bool enterLookOverEnable = true;
  bool enterRotateEnable = true;
  bool enterMoveEnable = true;
  bool forceTouchEnable = false;
  bool enableChangeWithTouchPointCenter = false;
  bool enableRotateWithTouchPointCenter = false;
  bool enableZoomWithTouchPointCenter = false;
  bool touching = false;
  int32_t lastTouchingTime = 0;
  bool isMove = false;
  bool isTwoFingerMove = false;
  bool isSecondFingerEnd = false;
  std::weak_ptr<TapDetectingViewDelegate> delegate;
  std::weak_ptr<MapView> mapView;

  // State, readable by tests.
  bool fireLongPressTimer = false;
  plat::ui::Point tapLocation{};
  bool multipleTouches = false;
  bool twoFingerTapIsPossible = true;
  int32_t mode() const { return _mode; }
  int32_t speed() const { return _speed; }
  double length() const { return _length; }
  const std::shared_ptr<plat::ui::LongPressGestureRecognizer>& longPressRecognizer() const { return longPress_; }

 private:
  std::shared_ptr<TapDetectingViewDelegate> Delegate() const { return delegate.lock(); }
  void ZoomOrTurn(plat::ui::Point p0, plat::ui::Point p1, bool* stop);
  void Tilt(plat::ui::Point p0, plat::ui::Point p1, bool* stop);
  // Sets the map control's status anchored at the fingers' centre; a turn
  // step passes its degrees.
  void AnchorStatus(const int* turn);

  plat::ui::Point _firstPoint{}, _secondPoint{};
  float _centerPointOffsetX = 0, _centerPointOffsetY = 0;
  ZMPoint _twoPointCenterGeo{};
  double _length = 0;
  int32_t _mode = 0;
  int32_t _lookOverCount = 0;
  bool _enterRoate = false;
  uint32_t _filingStart = 0;
  plat::ui::Point _filingPointStart{};
  int32_t _speed = 0;
  bool _isAlreadyCallregionWillChange = false;
  std::shared_ptr<plat::ui::LongPressGestureRecognizer> longPress_;
  plat::dispatch::TimerPtr singleTap_;
};

}  // namespace _zenmo_framework
