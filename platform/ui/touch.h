// Touches injected by a host or a test: phases for several fingers, times on
// plat::Clock, tap counts and force. A window hit-tests each new finger and
// hands the phases to the touched view's touch methods (and on along the
// responder chain). Helpers inject a tap, a long press, a drag or a pinch in
// one call.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace plat::ui {

class View;
class Window;
class GestureRecognizer;
namespace internal {
struct TouchRouter;
}  // namespace internal

enum class TouchPhase { kBegan = 0, kMoved = 1, kStationary = 2, kEnded = 3, kCancelled = 4 };

// A second tap counts one higher when it begins within this time and
// distance of the end of the one before. A touch that moves further than
// that distance from where it began is no tap: its count drops to 0.
constexpr double kMultiTapSeconds = 0.35;
constexpr double kMultiTapPoints = 10;

class Touch {
 public:
  TouchPhase phase() const { return phase_; }
  // Seconds on plat::Clock's monotonic time.
  double timestamp() const { return timestamp_; }
  int tapCount() const { return tap_count_; }
  double force() const { return force_; }
  double maximumPossibleForce() const { return max_force_; }
  int finger() const { return finger_; }
  // The view the finger first touched; null when it touched nothing (or
  // that view is gone).
  View* view() const;
  Window* window() const { return window_; }
  // The location in a view's bounds space (null: the window's).
  Point LocationInView(const View* view) const;
  Point PreviousLocationInView(const View* view) const;
  // The recognizers that see this touch, from its view outwards.
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers() const;

 private:
  friend class Window;
  friend struct internal::TouchRouter;
  TouchPhase phase_ = TouchPhase::kBegan;
  double timestamp_ = 0;
  int tap_count_ = 1;
  double force_ = 0;
  double max_force_ = 0;
  int finger_ = 0;
  std::weak_ptr<View> view_ref_;
  Window* window_ = nullptr;
  Point location_{};   // window space
  Point previous_{};
  Point start_{};      // where the finger came down
  // Routing between recognizers and the view (gesture_recognizer.cpp).
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
  std::vector<TouchPhase> held_;  // phases the view has not been given yet
  bool began_delivered_ = false;
  bool view_done_ = false;  // the view got its last phase
  bool view_cut_ = false;   // a recognizer took the touch from the view
};
using TouchPtr = std::shared_ptr<Touch>;
using TouchSet = std::vector<TouchPtr>;

class Event {
 public:
  double timestamp() const { return timestamp_; }
  const TouchSet& allTouches() const { return touches_; }
  TouchSet TouchesForView(const View* view) const;

 private:
  friend class Window;
  friend struct internal::TouchRouter;
  double timestamp_ = 0;
  TouchSet touches_;
};

// One finger's phase in an injected event; locations in window space.
struct TouchInput {
  int finger = 0;
  TouchPhase phase = TouchPhase::kBegan;
  Point location{};
  double force = 0;
  // The largest force the screen reports; 0 for a screen without force.
  double maximumPossibleForce = 20.0 / 3.0;
};

// Gestures in one call. Between steps virtual time moves by step_ms and the
// main queue is pumped (real time does not move).
void InjectTap(Window& window, Point p, int taps = 1);
void InjectLongPress(Window& window, Point p, double seconds = 0.8);
void InjectDrag(Window& window, Point from, Point to, int steps = 4, bool cancel = false);
void InjectPinch(Window& window, Point center, double from_distance, double to_distance, int steps = 4);

}  // namespace plat::ui
