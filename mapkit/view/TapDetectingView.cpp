/*
 * Turns raw touches into gestures and reports them to a weakly held delegate. TouchesBegan records
 * the starting points, TouchesMoved reports one-finger drags and, for two fingers, picks a _mode
 * that routes later moves to ZoomOrTurn or Tilt, and TouchesEnded tells flings, taps and presses
 * apart. The handle methods pass tapLocation on, so it has to be set before they run. resetParas
 * drops the two-finger measurements, so a pair of fingers must go through TouchesBegan again
 * before it can zoom, turn or tilt the map.
 */
#include "mapkit/view/TapDetectingView.h"

#include <cmath>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"
#include "mapkit/view/MapView.h"
#include "mapkit/view/ZMMapViewManager.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_framework {

using plat::ui::Point;

namespace {

constexpr double kPi = 3.1416;  // the recogniser's own constant, not pi

double Dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
double Angle(Point from, Point to) { return std::atan2(to.y - from.y, to.x - from.x); }

// Degrees between the old and the new finger line, folded into (-180, 180]
// so that a line near the negative x axis does not measure nearly 360.
double TurnDegrees(Point p0, Point p1, Point old0, Point old1) {
  // An old line at 179 degrees and a new one at -179 differ by -358, which the loops fold to 2.
  // With y growing downward, a positive result is a clockwise turn on screen.
  double d = (Angle(p0, p1) - Angle(old0, old1)) * 180 / kPi;
  while (d > 180) d -= 360;
  while (d <= -180) d += 360;
  return d;
}

}  // namespace

TapDetectingView::TapDetectingView(const plat::ui::Rect& frame) : View(frame) {
  SetUserInteractionEnabled(true);
  SetMultipleTouchEnabled(true);
}

TapDetectingView::~TapDetectingView() {
  if (singleTap_) singleTap_->Invalidate();
  destroyLongPressTimer();
}

void TapDetectingView::initWithFrame() {
  // The view keeps the recogniser, so a strong capture would form a cycle and the view would never
  // be freed. weak_from_this is still empty inside the constructor, which is why Create calls this
  // after Make.
  std::weak_ptr<View> weak = weak_from_this();
  longPress_ = plat::ui::LongPressGestureRecognizer::Create([weak](plat::ui::GestureRecognizer&) {
    if (auto self = std::static_pointer_cast<TapDetectingView>(weak.lock())) self->handleLongPress();
  });
  longPress_->SetMinimumPressDuration(1.0);
  longPress_->SetNumberOfTouchesRequired(1);
  longPress_->SetCancelsTouchesInView(false);
  AddGestureRecognizer(longPress_);
}

std::shared_ptr<TapDetectingView> TapDetectingView::Create(const plat::ui::Rect& frame) {
  auto v = View::Make<TapDetectingView>(frame);
  v->initWithFrame();
  return v;
}

void TapDetectingView::handleSingleTap() {
  singleTap_.reset();
  if (auto d = Delegate()) d->gotSingleTapAtPoint(this, tapLocation);
}
void TapDetectingView::handleDoubleTap() {
  if (!enableGesture) return;
  if (auto d = Delegate()) d->gotDoubleTapAtPoint(this, tapLocation);
}
void TapDetectingView::handleTwoFingerTap() {
  if (!enableZoomWithTap || !enableGesture) {
    resetParas();
    return;
  }
  if (auto d = Delegate()) d->gotTwoFingerTapAtPoint(this, tapLocation);
}
void TapDetectingView::handleNormalPress() {
  if (auto d = Delegate()) d->gotNormalPress(this, tapLocation);
}
void TapDetectingView::handleLongPress() {
  fireLongPressTimer = true;
  if (auto d = Delegate()) d->gotLongPress(this, tapLocation);
}
void TapDetectingView::handleForceTouch(const plat::ui::Touch& touch) {
  if (!forceTouchEnable) return;
  if (touch.force() > 0 && touch.maximumPossibleForce() > 0)
    if (auto d = Delegate()) d->forceTouch(this, touch);
}
void TapDetectingView::handleBeginTouchPoint() {
  if (auto d = Delegate()) d->beginTouchPoint(this, tapLocation);
}
void TapDetectingView::handleMoveTouchPoint() {
  if (!enableGesture) return;
  if (auto d = Delegate()) d->moveTouchPoint(this, tapLocation);
}
void TapDetectingView::handleEndTouchPoint() {
  if (auto d = Delegate()) d->endTouchPoint(this, tapLocation);
}
void TapDetectingView::handleFiling() {
  if (!enterMoveEnable) return;
  if (tapLocation.y < 0) tapLocation.y = 0;
  if (!enableGesture) return;
  if (auto d = Delegate()) d->flying(this, tapLocation, _speed);
}
void TapDetectingView::handleDoubleBeginTouchPoint() {
  if (auto d = Delegate()) d->doubleBeginTouchPoint(this, tapLocation);
}
void TapDetectingView::handleDoubleMoveTouchPoint() {
  if (auto d = Delegate()) d->doubleMoveTouchPoint(this, tapLocation);
}
void TapDetectingView::handleDoubleEndTouchPoint() {
  if (auto d = Delegate()) d->doubleEndTouchPoint(this, tapLocation);
}
// The value is the base-2 logarithm of the finger spread times 10000: fingers twice as far apart
// as at the start give 10000, half as far -10000.
void TapDetectingView::handleScale(double value) {
  if (!enableGesture) return;
  if (auto d = Delegate()) d->scale(this, static_cast<int>(value));
}
void TapDetectingView::handleRoate(double value) {
  if (!enableGesture) return;
  if (auto d = Delegate()) d->roate(this, static_cast<int>(value));
}
void TapDetectingView::handleOverLook(double value) {
  if (!enableGesture) return;
  if (auto d = Delegate()) d->overlook(this, static_cast<int>(value));
}

void TapDetectingView::resetParas() {
  _mode = 0;
  _enterRoate = false;
  _length = 0;
  _filingStart = 0;
  _lookOverCount = 0;
  _centerPointOffsetX = 0;
  _centerPointOffsetY = 0;
}

void TapDetectingView::addRegionWillChangeCallback() {
  // Lets the two-finger start be reported once per gesture; the flag also tells TouchesEnded that
  // an end report is owed.
  if (!isTwoFingerMove || _isAlreadyCallregionWillChange) return;
  handleDoubleMoveTouchPoint();
  _isAlreadyCallregionWillChange = true;
}

void TapDetectingView::TouchesBegan(const plat::ui::TouchSet& touches, const plat::ui::Event& event) {
  // A new touch within the 350 ms wait cancels the pending single tap, so a double tap is not also
  // reported as a single one.
  if (singleTap_) {
    singleTap_->Invalidate();
    singleTap_.reset();
  }
  const plat::ui::TouchSet& all = event.allTouches();
  const size_t n = all.size();
  if (n >= 2) multipleTouches = true;
  if (n >= 3) twoFingerTapIsPossible = false;
  if (n == 1) {
    const plat::ui::Touch& t = touches.empty() ? *all[0] : *touches[0];
    tapLocation = t.LocationInView(this);
    handleForceTouch(t);
    handleBeginTouchPoint();
    _filingStart = _zenmo_vi::VGetTickCount();
    _filingPointStart = tapLocation;
  } else if (n == 2) {
    // Has to come before the measurements below, because it zeroes _length and the centre offsets.
    // It also clears _filingStart, which ends the fling timing of the first finger.
    resetParas();
    _firstPoint = all[0]->LocationInView(this);
    _secondPoint = all[1]->LocationInView(this);
    const float cx = static_cast<float>((_firstPoint.x + _secondPoint.x) / 2);
    const float cy = static_cast<float>((_firstPoint.y + _secondPoint.y) / 2);
    const int s = ZMScreenScale();
    // Offset of the fingers' centre from the view's centre, in pixels: in a view 320 points wide
    // with a scale of 2, a centre at x 200 gives (200 - 160) * 2 = 80.
    _centerPointOffsetX = static_cast<float>((cx - bounds().width() / 2) * s);
    _centerPointOffsetY = static_cast<float>((cy - bounds().height() / 2) * s);
    if (auto map = mapView.lock()) _twoPointCenterGeo = map->scrPtToGeoPoint(CGPoint{cx, cy});
    _length = Dist(_firstPoint, _secondPoint);
    handleDoubleBeginTouchPoint();
  }
  touching = true;
  _lookOverCount = 0;
}

void TapDetectingView::TouchesMoved(const plat::ui::TouchSet& touches, const plat::ui::Event& event) {
  isMove = true;
  const plat::ui::TouchSet& all = event.allTouches();
  if (!multipleTouches && all.size() == 1) {
    const plat::ui::Touch& t = touches.empty() ? *all[0] : *touches[0];
    handleForceTouch(t);
    tapLocation = t.LocationInView(this);
    if (!enterMoveEnable) return;
    handleMoveTouchPoint();
  }
  notifyDrag();
  if (all.size() != 2) return;
  isTwoFingerMove = true;
  const Point p0 = all[0]->LocationInView(this);
  const Point p1 = all[1]->LocationInView(this);
  if (twoFingerTapIsPossible) {
    const double d0 = Dist(_firstPoint, p0), d1 = Dist(_secondPoint, p1);
    // The two movements are combined: 3 and 4 points give exactly 5 and still count as a tap, 4
    // and 4 give about 5.7 and do not.
    if (std::sqrt(d0 * d0 + d1 * d1) > 5) twoFingerTapIsPossible = false;
  }
  if (_mode == kUndecided) {
    const double dy0 = _firstPoint.y - p0.y;
    const double dy1 = _secondPoint.y - p1.y;
    if ((dy0 > 0 && dy1 < 0) || (dy0 < 0 && dy1 > 0)) {
      _mode = kSplit;
    } else if ((dy0 > 0 && dy1 > 0) || (dy0 < 0 && dy1 < 0)) {
      // Counts the earlier moves in which both fingers went the same way; a tilt needs at least
      // one, so the first such move cannot start it.
      const int32_t c = _lookOverCount++;
      if (_length == 0) {
        _mode = kUndecided;
        return;
      }
      const double a = std::fabs(TurnDegrees(p0, p1, _firstPoint, _secondPoint));
      const double r = Dist(p0, p1) / _length;
      if (a > 10) {
        _mode = kTurn;
      } else if (r > 0) {
        // Base-2 logarithm of the spread times 10000, without its sign. 3001 is reached when the
        // distance has grown by about 23% or shrunk by about 19%; 500 means a change of at most
        // roughly 3.5%. Values in between leave the mode undecided.
        const double z = std::fabs(std::trunc(std::log(r) / 0.6931471805599453 * 10000));
        if (z >= 3001) {
          _mode = kZoom;
        } else if (z <= 500 && a <= 1 && c >= 1) {
          _mode = kTilt;
        }
      } else if (a <= 1 && c >= 1) {
        _mode = kTilt;
      }
    }
    if (_mode == kUndecided) {
      // The stored points stay as they were, so slow movement adds up across events until it
      // passes one of the thresholds.
      isTwoFingerMove = false;
      return;
    }
  }
  bool stop = false;
  if (_mode == kZoom || _mode == kTurn || _mode == kSplit) {
    ZoomOrTurn(p0, p1, &stop);
  } else if (_mode == kTilt) {
    Tilt(p0, p1, &stop);
  }
  if (stop) return;
  // Turn and tilt steps are measured from the previous event, so the points move along. A split
  // keeps its starting points so that its turn can build up, and _length stays at the starting
  // distance in every mode.
  if (_mode != kSplit) {
    _firstPoint = p0;
    _secondPoint = p1;
  }
}

void TapDetectingView::AnchorStatus(const int* turn) {
  auto map = mapView.lock();
  if (!map) return;
  IVMapbaseInterface* control = ZMMapViewManager::sharedInstance()->getCMapControlWithMapView(map);
  if (!control) return;
  CMapStatus status = control->GetMapStatus();
  status.ptCenter.x = _twoPointCenterGeo.x;
  status.ptCenter.y = _twoPointCenterGeo.y;
  status.centerXoffset = _centerPointOffsetX;
  status.centerYoffset = -_centerPointOffsetY;
  if (turn) {
    const int rem = *turn % 360;
    // A step of more than 19 degrees either way leaves the rotation alone, though the centre is
    // still applied.
    if (std::abs(rem) <= 19) {
      float rot = status.fRotation - static_cast<float>(rem);
      // Keeps the angle in [0, 360): 5 minus 10 gives -5, stored as 355. The next test also
      // catches a tiny negative angle that rounds to 360 in this addition.
      if (rot < 0) rot += 360;
      if (rot >= 360) rot -= 360;
      status.fRotation = rot;
    }
  }
  control->SetMapStatus(status, 0, 300);
}

void TapDetectingView::ZoomOrTurn(Point p0, Point p1, bool* stop) {
  _enterRoate = true;
  // The length is 0 when both fingers began on one point, or when the lift of a third finger reset
  // the measurements while two stayed down. There is then no distance to compare with.
  if (_length == 0) {
    _mode = kUndecided;
    *stop = true;
    return;
  }
  const double r = Dist(p0, p1) / _length;
  const double z = r > 0 ? std::trunc(std::log(r) / 0.6931471805599453 * 10000) : 0;
  if (r > 0 && (_mode == kZoom || (_mode == kSplit && std::fabs(z) >= 3001))) {
    if (!enableZoom) {
      _mode = kUndecided;
      *stop = true;
      return;
    }
    auto map = mapView.lock();
    // r compares with the distance at touch-down, so it gives the direction of the whole pinch,
    // not of the last step. Spreading stops at the highest level and pinching at the lowest.
    if (map && ((r > 1 && map->isCurrentMapMaxLevel()) || (r <= 1 && map->isCurrentMapMinLevel()))) {
      *stop = true;
      return;
    }
    addRegionWillChangeCallback();
    if (enableChangeWithTouchPointCenter) AnchorStatus(nullptr);
    handleScale(z);
    _mode = kZoom;
    return;
  }
  const int t = static_cast<int>(std::trunc(TurnDegrees(p0, p1, _firstPoint, _secondPoint)));
  // A split needs 26 degrees built up since touch-down before it becomes a turn; in turn mode a
  // single whole degree is enough.
  if (t == 0 || !(_mode == kTurn || (_mode == kSplit && std::abs(t) >= 26))) return;
  if (!enterRotateEnable) {
    *stop = true;
    return;
  }
  addRegionWillChangeCallback();
  if (enableChangeWithTouchPointCenter) {
    // This path sets the rotation on the map control itself, so the delegate gets no roate report
    // for the step.
    AnchorStatus(&t);
  } else {
    handleRoate(t);
  }
  _mode = kTurn;
}

void TapDetectingView::Tilt(Point p0, Point p1, bool* stop) {
  if (!enterLookOverEnable) {
    *stop = true;
    return;
  }
  const Point oldMid{(_firstPoint.x + _secondPoint.x) / 2, (_firstPoint.y + _secondPoint.y) / 2};
  const Point newMid{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
  const double m = oldMid.y - newMid.y;
  // The sign comes from the vertical direction, up being positive, but the size is the midpoint's
  // full travel, sideways part included.
  const double move = std::fabs(m) < 1e-5 ? 0 : (m > 0 ? 1 : -1) * Dist(oldMid, newMid);
  auto map = mapView.lock();
  const double o = map ? map->getMapStatus().fOverlooking : 0;
  const double delta = move / 3;
  const double q = o + delta;
  // Past 0 or -45, a move that would leave the angle outside is dropped, while one that brings it
  // back within the limits goes through.
  if (o > 0 && q > 0) return;
  if (o < -45 && q < -45) return;
  // An upward move that would end above -20 goes all the way to 0: at -25, a midpoint move of 18
  // points gives a delta of 6 and q = -19, so 25 is reported, which cancels the angle.
  if (delta > 0 && q > -20) {
    handleOverLook(-o);
  } else {
    handleOverLook(delta);
  }
  addRegionWillChangeCallback();
}

void TapDetectingView::TouchesEnded(const plat::ui::TouchSet& touches, const plat::ui::Event& event) {
  isMove = false;
  destroyLongPressTimer();
  const size_t k = touches.size();
  const size_t n = event.allTouches().size();
  if (k == 0) return;
  const plat::ui::Touch& first = *touches[0];
  if (!multipleTouches && _filingStart != 0) {
    tapLocation = first.LocationInView(this);
    const double d = Dist(tapLocation, _filingPointStart);
    const uint32_t t = _zenmo_vi::VGetTickCount() - _filingStart;
    const double v = t != 0 ? d * 1000 / t : 0;
    // The average over the whole touch decides: 60 points in 50 ticks is 1200, which passes, and
    // with a scale of 2 the speed becomes 2400. A fling is reported in place of the end point.
    if (d > 20 && t != 0 && v > 1000) {
      const int s = ZMScreenScale();
      _speed = static_cast<int32_t>(s > 1 ? std::trunc(v * s) : std::trunc(v));
      handleFiling();
    } else {
      handleEndTouchPoint();
    }
    handleForceTouch(first);
  } else if (k == 2 && !twoFingerTapIsPossible) {
    if (isTwoFingerMove && _isAlreadyCallregionWillChange) handleDoubleEndTouchPoint();
    _isAlreadyCallregionWillChange = false;
  } else if (!isTwoFingerMove || twoFingerTapIsPossible) {
    handleEndTouchPoint();
  } else if (isSecondFingerEnd && _isAlreadyCallregionWillChange) {
    handleDoubleEndTouchPoint();
    isTwoFingerMove = false;
    isSecondFingerEnd = false;
    _isAlreadyCallregionWillChange = false;
  } else {
    // The fingers are lifting one by one; the next lift reports the end of the move if its start
    // was reported.
    isSecondFingerEnd = true;
  }

  if (multipleTouches) {
    if (twoFingerTapIsPossible) {
      if (k == 2 && n == 2) {
        if (touches[0]->tapCount() == 1 && touches[1]->tapCount() == 1) {
          const Point a = touches[0]->LocationInView(this), b = touches[1]->LocationInView(this);
          tapLocation = Point{(a.x + b.x) / 2, (a.y + b.y) / 2};
          handleTwoFingerTap();
        }
      } else if (k == 1 && n > 1) {
        if (first.tapCount() == 1) {
          // Kept until the other finger lifts, when the tap is placed midway between them: 100 and
          // 140 give 120.
          tapLocation = first.LocationInView(this);
        } else {
          twoFingerTapIsPossible = false;
        }
      } else if (k == 1 && n == 1) {
        if (first.tapCount() == 1) {
          const Point b = first.LocationInView(this);
          tapLocation = Point{(tapLocation.x + b.x) / 2, (tapLocation.y + b.y) / 2};
          handleTwoFingerTap();
        }
      }
    }
  } else {
    tapLocation = first.LocationInView(this);
    const int taps = first.tapCount();
    if (taps == 1) {
      std::weak_ptr<View> weak = weak_from_this();
      singleTap_ = plat::dispatch::Timer::Schedule(kSingleTapDelayMs, false, plat::dispatch::Main(), [weak] {
        if (auto self = std::static_pointer_cast<TapDetectingView>(weak.lock())) self->handleSingleTap();
      });
    } else if (taps == 2) {
      if (enableZoomWithTap) {
        handleDoubleTap();
      } else {
        resetParas();
        return;
      }
    } else if (!fireLongPressTimer) {
      handleNormalPress();
    }
  }
  if (k == n) {
    // Reset only when the last finger is up, because the branches above need these flags while
    // fingers lift separately.
    twoFingerTapIsPossible = true;
    multipleTouches = false;
    touching = false;
    lastTouchingTime = static_cast<int32_t>(_zenmo_vi::VGetTickCount());
  }
  resetParas();
}

void TapDetectingView::TouchesCancelled(const plat::ui::TouchSet&, const plat::ui::Event&) {
  twoFingerTapIsPossible = true;
  multipleTouches = false;
  isMove = false;
}

}  // namespace _zenmo_framework
