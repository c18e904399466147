// Gesture recognizers: they see a touch before its view does. A window
// gives each new touch to the recognizers of the touched view and of its
// superviews; a recognizer that recognizes takes the touch from the view
// (TouchesCancelled) unless cancelsTouchesInView is off, and the others
// that share its touches fail. delaysTouchesBegan holds every phase from the
// view and delaysTouchesEnded (on by default) holds the end, until the
// recognizer fails or recognizes. A recognizer that requires another to fail
// waits for it. A tap recognizer of one tap leaves a touch on a control
// inside its view to the control. Timers run on plat::Clock and the main
// queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/geometry.h"
#include "platform/ui/touch.h"

namespace plat::ui {

class View;
class GestureRecognizer;

// Numbered as the platform numbers them.
enum class GestureRecognizerState {
  kPossible = 0,
  kBegan = 1,
  kChanged = 2,
  kEnded = 3,
  kCancelled = 4,
  kFailed = 5,
};
inline constexpr GestureRecognizerState kGestureRecognized = GestureRecognizerState::kEnded;

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  virtual bool ShouldBegin(GestureRecognizer&) { return true; }
  virtual bool ShouldReceiveTouch(GestureRecognizer&, const Touch&) { return true; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  // Actions run on began, changed, ended and cancelled.
  void AddTarget(Action action);
  void RemoveAllTargets();

  GestureRecognizerState state() const { return state_; }
  View* view() const { return view_.lock().get(); }
  bool enabled() const { return enabled_; }
  // Turning a recognizer off in the middle cancels (or fails) it.
  void SetEnabled(bool enabled);
  bool cancelsTouchesInView() const { return cancels_touches_; }
  void SetCancelsTouchesInView(bool c) { cancels_touches_ = c; }
  bool delaysTouchesBegan() const { return delays_began_; }
  void SetDelaysTouchesBegan(bool d) { delays_began_ = d; }
  bool delaysTouchesEnded() const { return delays_ended_; }
  void SetDelaysTouchesEnded(bool d) { delays_ended_ = d; }
  void SetDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }

  // This recognizer recognizes only once the other has failed, and fails
  // when the other recognizes.
  void RequireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);

  // The centroid of its touches in a view's bounds space (null: the window).
  Point LocationInView(const View* view) const;
  size_t numberOfTouches() const;

 protected:
  GestureRecognizer() = default;
  virtual void TouchesBegan(const TouchSet&, const Event&) {}
  virtual void TouchesMoved(const TouchSet&, const Event&) {}
  virtual void TouchesEnded(const TouchSet&, const Event&) {}
  virtual void TouchesCancelled(const TouchSet&, const Event&) {}
  // Back to possible: subclasses clear their own state.
  virtual void Reset() {}
  // Moves the state. Began or ended from possible first ask the delegate
  // and wait for required recognizers.
  void SetState(GestureRecognizerState state);
  // The touches it follows (ended ones included until it resets).
  const TouchSet& touches() const { return touches_; }

 private:
  friend class View;
  friend struct internal::TouchRouter;
  void Apply(GestureRecognizerState state);
  void CheckPending();
  void ResetIfDone();
  bool Terminal() const;

  GestureRecognizerState state_ = GestureRecognizerState::kPossible;
  std::optional<GestureRecognizerState> pending_;
  std::weak_ptr<View> view_;
  std::vector<Action> actions_;
  bool enabled_ = true;
  bool cancels_touches_ = true;
  bool delays_began_ = false;
  bool delays_ended_ = true;
  std::weak_ptr<GestureRecognizerDelegate> delegate_;
  std::vector<std::weak_ptr<GestureRecognizer>> required_;
  std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
  TouchSet touches_;
};

// Recognizes when the finger(s) lift numberOfTapsRequired times, each tap
// beginning within 0.35 s of the last one's end and moving at most 10
// points; otherwise it fails.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  static constexpr double kMaximumMovement = 10;
  static std::shared_ptr<TapGestureRecognizer> Create(Action action = {});

  int numberOfTapsRequired() const { return taps_required_; }
  void SetNumberOfTapsRequired(int n) { taps_required_ = n < 1 ? 1 : n; }
  int numberOfTouchesRequired() const { return touches_required_; }
  void SetNumberOfTouchesRequired(int n) { touches_required_ = n < 1 ? 1 : n; }

  TapGestureRecognizer() = default;

 protected:
  void TouchesBegan(const TouchSet& touches, const Event& event) override;
  void TouchesMoved(const TouchSet& touches, const Event& event) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;
  void TouchesCancelled(const TouchSet& touches, const Event& event) override;
  void Reset() override;

 private:
  void Fail();
  int taps_required_ = 1;
  int touches_required_ = 1;
  int taps_ = 0;
  int down_ = 0;      // fingers down in this tap
  int most_down_ = 0;
  Point start_{};     // window space
  dispatch::TimerPtr timer_;
};

// Begins once the fingers have been held minimumPressDuration on the clock
// within 10 points; moves then change it and the lift ends it. A lift or a
// move beyond 10 points before that fails it.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  static std::shared_ptr<LongPressGestureRecognizer> Create(Action action = {});

  double minimumPressDuration() const { return minimum_duration_; }
  void SetMinimumPressDuration(double seconds) { minimum_duration_ = seconds < 0 ? 0 : seconds; }
  int numberOfTouchesRequired() const { return touches_required_; }
  void SetNumberOfTouchesRequired(int n) { touches_required_ = n < 1 ? 1 : n; }
  double allowableMovement() const { return allowable_movement_; }
  void SetAllowableMovement(double points) { allowable_movement_ = points; }

  LongPressGestureRecognizer() = default;

 protected:
  void TouchesBegan(const TouchSet& touches, const Event& event) override;
  void TouchesMoved(const TouchSet& touches, const Event& event) override;
  void TouchesEnded(const TouchSet& touches, const Event& event) override;
  void TouchesCancelled(const TouchSet& touches, const Event& event) override;
  void Reset() override;

 private:
  double minimum_duration_ = 0.5;
  int touches_required_ = 1;
  double allowable_movement_ = 10;
  int down_ = 0;
  Point start_{};
  dispatch::TimerPtr timer_;
};

namespace internal {
// The window's side of delivery (window.cpp calls these in order).
struct TouchRouter {
  // A new touch on hit: the recognizers of hit and its superviews.
  static void Attach(const TouchPtr& touch, View* hit);
  // Gives one event's phases to the recognizers, before any view.
  static void ToRecognizers(const std::vector<std::pair<TouchPtr, TouchPhase>>& phases, const Event& event);
  // The phase the view gets now, if any (it may be held or taken away).
  static std::optional<TouchPhase> ToView(const TouchPtr& touch, TouchPhase phase);
  // After the event: recognizers whose touches all ended start over.
  static void AfterEvent(const TouchSet& touches);

  // A recognizer took the touch: the view gets TouchesCancelled.
  static void Cut(const TouchPtr& touch);
  // Gives the view the held phases no recognizer holds any more.
  static void Release(const TouchPtr& touch);
  static bool Holds(const Touch& touch, TouchPhase phase);
  static void Deliver(const TouchPtr& touch, TouchPhase phase);
};
}  // namespace internal

}  // namespace plat::ui
