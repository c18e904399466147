/*
 * Turns touches into gestures and decides what the touched view still gets of them. Attach links a
 * new touch to recognizers, ToRecognizers feeds them an event, ToView filters the phases for the
 * view, and AfterEvent resets those that are done. Subclass handlers and timers call SetState,
 * which asks the delegate and the required recognizers before Apply makes the change: it cuts
 * touches, fails rivals, informs dependents, runs actions and releases held phases. The list of
 * changed recognizers, the depth counter and the event flag are shared, and keep resets out of the
 * middle of such a cascade.
 */
#include "platform/ui/gesture_recognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/clock/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/view.h"

namespace plat::ui {

namespace {

using State = GestureRecognizerState;

// Recognizers whose state moved; those done start over once the change (or
// the event) is over.
std::vector<std::weak_ptr<GestureRecognizer>>& Changed() {
  static std::vector<std::weak_ptr<GestureRecognizer>> list;
  return list;
}
// Counts nested Apply calls: one change can fail other recognizers, and resets wait for the
// outermost call.
int g_depth = 0;
// Set by ToRecognizers and cleared by AfterEvent, which takes over the resets in between.
bool g_in_event = false;

bool Recognizing(State s) { return s == State::kBegan || s == State::kChanged || s == State::kEnded; }

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool Tracks(const TouchSet& touches, const Touch& t) {
  return std::any_of(touches.begin(), touches.end(), [&](const TouchPtr& p) { return p.get() == &t; });
}

bool Finished(const Touch& t) { return t.phase() == TouchPhase::kEnded || t.phase() == TouchPhase::kCancelled; }

}  // namespace

std::vector<std::shared_ptr<GestureRecognizer>> Touch::gestureRecognizers() const {
  std::vector<std::shared_ptr<GestureRecognizer>> out;
  for (auto& w : recognizers_) {
    if (auto r = w.lock()) out.push_back(r);
  }
  return out;
}

// ---- View's side ----

void View::AddGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  RequireMainThread("View::AddGestureRecognizer");
  if (!recognizer) return;
  if (View* old = recognizer->view(); old && old != this) old->RemoveGestureRecognizer(recognizer.get());
  if (std::find(recognizers_.begin(), recognizers_.end(), recognizer) != recognizers_.end()) return;
  recognizer->view_ = weak_from_this();
  recognizers_.push_back(recognizer);
}

void View::RemoveGestureRecognizer(const GestureRecognizer* recognizer) {
  RequireMainThread("View::RemoveGestureRecognizer");
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [&](const std::shared_ptr<GestureRecognizer>& r) { return r.get() == recognizer; });
  if (it == recognizers_.end()) return;
  (*it)->view_.reset();
  recognizers_.erase(it);
}

// ---- GestureRecognizer ----

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::AddTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::RemoveAllTargets() { actions_.clear(); }

void GestureRecognizer::SetEnabled(bool enabled) {
  RequireMainThread("GestureRecognizer::SetEnabled");
  enabled_ = enabled;
  if (enabled) return;
  if (state_ == State::kBegan || state_ == State::kChanged) {
    Apply(State::kCancelled);
  } else if (state_ == State::kPossible && !touches_.empty()) {
    Apply(State::kFailed);
  }
}

void GestureRecognizer::RequireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
  if (!other || other.get() == this) return;
  // Both links are weak, so two recognizers don't keep each other alive.
  required_.push_back(other);
  other->dependents_.push_back(weak_from_this());
}

// Averages in window space and converts last: touches at (0,0) and (10,20) give (5,10). Lifted
// touches count until the reset, and no touches give the origin.
Point GestureRecognizer::LocationInView(const View* view) const {
  if (touches_.empty()) return Point{};
  double x = 0, y = 0;
  for (auto& t : touches_) {
    const Point p = t->LocationInView(nullptr);
    x += p.x;
    y += p.y;
  }
  const Point window_point{x / touches_.size(), y / touches_.size()};
  return view ? view->ConvertPointFromView(window_point, nullptr) : window_point;
}

size_t GestureRecognizer::numberOfTouches() const {
  return static_cast<size_t>(std::count_if(touches_.begin(), touches_.end(), [](const TouchPtr& t) { return !Finished(*t); }));
}

bool GestureRecognizer::Terminal() const {
  return state_ == State::kEnded || state_ == State::kCancelled || state_ == State::kFailed;
}

void GestureRecognizer::SetState(State s) {
  // Terminal states hold until the reset. Setting kChanged again gets through, because each move
  // has to run the actions.
  if (Terminal() || (s == state_ && s != State::kChanged)) return;
  if (state_ == State::kPossible && pending_) {
    // Waiting for a required recognizer: only failing is taken.
    if (s == State::kFailed || s == State::kCancelled) Apply(State::kFailed);
    return;
  }
  if (state_ == State::kPossible && (s == State::kBegan || s == State::kEnded)) {
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->ShouldBegin(*this)) {
      Apply(State::kFailed);
      return;
    }
    for (auto& w : required_) {
      auto r = w.lock();
      // A required recognizer that is possible and has touches is still in play, so the new state
      // is parked in pending_. Example: a single tap that requires a double tap parks kEnded at
      // the first lift, and takes it when the double tap's timer runs out and fails that one.
      if (r && r->state_ == State::kPossible && !r->touches_.empty()) {
        pending_ = s;
        return;
      }
    }
    for (auto& w : required_) {
      auto r = w.lock();
      if (r && Recognizing(r->state_)) {
        Apply(State::kFailed);
        return;
      }
    }
  }
  // Nothing had begun, so the actions must not hear of a change or a cancel; kFailed runs none.
  if (state_ == State::kPossible && (s == State::kChanged || s == State::kCancelled)) s = State::kFailed;
  Apply(s);
}

// Called from Apply of a required recognizer that failed. It waits until none of them is in play,
// then takes the parked state, or fails if one of them recognized; the delegate isn't asked again.
void GestureRecognizer::CheckPending() {
  if (!pending_ || state_ != State::kPossible) return;
  bool recognized = false;
  for (auto& w : required_) {
    auto r = w.lock();
    if (!r) continue;
    if (r->state_ == State::kPossible && !r->touches_.empty()) return;  // still waiting
    if (Recognizing(r->state_)) recognized = true;
  }
  Apply(recognized ? State::kFailed : *pending_);
}

void GestureRecognizer::Apply(State s) {
  auto self = shared_from_this();
  ++g_depth;
  const State before = state_;
  // Set before the calls below, since Holds and nested Apply calls read it: a recognizer that has
  // left kPossible no longer holds phases back.
  state_ = s;
  pending_.reset();
  Changed().push_back(self);
  const TouchSet touches = touches_;
  if (before == State::kPossible && (s == State::kBegan || s == State::kEnded)) {
    // Cutting comes before the rivals fail: their Apply releases held phases, which could
    // otherwise reach the view just before its cancel.
    if (cancels_touches_) {
      for (auto& t : touches) internal::TouchRouter::Cut(t);
    }
    // The others that share these touches fail.
    for (auto& t : touches) {
      for (auto& other : t->gestureRecognizers()) {
        if (other != self && other->state_ == State::kPossible && Tracks(other->touches_, *t)) {
          other->Apply(State::kFailed);
        }
      }
    }
  }
  // A failure may let a dependent go ahead; recognition fails it, even if it has not asked to
  // begin yet.
  for (auto& w : dependents_) {
    auto d = w.lock();
    if (!d) continue;
    if (s == State::kFailed) {
      d->CheckPending();
    } else if (before == State::kPossible && Recognizing(s) && d->state_ == State::kPossible) {
      d->Apply(State::kFailed);
    }
  }
  if (s != State::kFailed && s != State::kPossible) {
    // Copied so that an action may add or remove targets while it runs.
    const auto actions = actions_;
    for (auto& a : actions) a(*this);
  }
  for (auto& t : touches) internal::TouchRouter::Release(t);
  --g_depth;
  if (g_depth == 0 && !g_in_event) {
    // Outside an event no AfterEvent follows, so a change made by a timer resets here. The list is
    // taken out first, so that entries added during the resets don't disturb the loop.
    auto list = std::move(Changed());
    Changed().clear();
    for (auto& w : list) {
      if (auto r = w.lock()) r->ResetIfDone();
    }
  }
}

// A recognizer that fails with a finger still down stays failed until that finger lifts, so the
// rest of the touch can't start a new gesture.
void GestureRecognizer::ResetIfDone() {
  if (!Terminal()) return;
  if (!std::all_of(touches_.begin(), touches_.end(), [](const TouchPtr& t) { return Finished(*t); })) return;
  state_ = State::kPossible;
  pending_.reset();
  touches_.clear();
  Reset();
}

// ---- Tap ----

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::Create(Action action) {
  auto r = std::make_shared<TapGestureRecognizer>();
  r->AddTarget(std::move(action));
  return r;
}

// Drops the timer first, so that it can't fire into a later gesture. If the tap had already ended,
// SetState ignores the failure.
void TapGestureRecognizer::Fail() {
  if (timer_) timer_->Invalidate();
  timer_.reset();
  SetState(State::kFailed);
}

void TapGestureRecognizer::TouchesBegan(const TouchSet& t, const Event&) {
  if (timer_) timer_->Invalidate();
  timer_.reset();
  if (down_ == 0) start_ = t.front()->LocationInView(nullptr);
  down_ += static_cast<int>(t.size());
  // The peak tells a two-finger tap from fingers in turn: down_ runs 1, 2, 1, 0 with a peak of 2
  // in the one case, and 1, 0 with a peak of 1 in the other.
  most_down_ = std::max(most_down_, down_);
  if (down_ > touches_required_) Fail();
}

void TapGestureRecognizer::TouchesMoved(const TouchSet& t, const Event&) {
  for (auto& touch : t) {
    if (Distance(touch->LocationInView(nullptr), start_) > kMaximumMovement) {
      Fail();
      return;
    }
  }
}

void TapGestureRecognizer::TouchesEnded(const TouchSet& t, const Event&) {
  down_ -= static_cast<int>(t.size());
  if (down_ > 0) return;
  down_ = 0;
  if (most_down_ != touches_required_) {
    Fail();
    return;
  }
  most_down_ = 0;
  if (++taps_ >= taps_required_) {
    SetState(State::kEnded);
    return;
  }
  // The next tap has to begin soon.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // Between taps the recognizer stays possible and keeps its lifted touches, which makes those
  // that require it to fail wait. The weak pointer lets it be destroyed before the timer fires.
  timer_ = dispatch::Timer::Schedule(static_cast<int64_t>(kMultiTapSeconds * 1000), false, dispatch::Main(), [weak] {
    if (auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock())) self->Fail();
  });
}

void TapGestureRecognizer::TouchesCancelled(const TouchSet&, const Event&) { Fail(); }

void TapGestureRecognizer::Reset() {
  if (timer_) timer_->Invalidate();
  timer_.reset();
  taps_ = down_ = most_down_ = 0;
}

// ---- Long press ----

std::shared_ptr<LongPressGestureRecognizer> LongPressGestureRecognizer::Create(Action action) {
  auto r = std::make_shared<LongPressGestureRecognizer>();
  r->AddTarget(std::move(action));
  return r;
}

void LongPressGestureRecognizer::TouchesBegan(const TouchSet& t, const Event&) {
  const bool first = down_ == 0;
  down_ += static_cast<int>(t.size());
  if (state() != State::kPossible) return;
  if (down_ > touches_required_) {
    if (timer_) timer_->Invalidate();
    SetState(State::kFailed);
    return;
  }
  if (!first) return;
  start_ = t.front()->LocationInView(nullptr);
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  // With the default of 0.5 s the timer runs for 500 ms. The press then begins if exactly the
  // required number of fingers is down; SetState may still park that in pending_.
  timer_ = dispatch::Timer::Schedule(std::llround(minimum_duration_ * 1000), false, dispatch::Main(), [weak] {
    auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
    if (!self || self->state() != State::kPossible) return;
    self->SetState(self->down_ == self->touches_required_ ? State::kBegan : State::kFailed);
  });
}

void LongPressGestureRecognizer::TouchesMoved(const TouchSet& t, const Event&) {
  if (state() == State::kPossible) {
    for (auto& touch : t) {
      if (Distance(touch->LocationInView(nullptr), start_) > allowable_movement_) {
        if (timer_) timer_->Invalidate();
        SetState(State::kFailed);
        return;
      }
    }
    return;
  }
  if (state() == State::kBegan || state() == State::kChanged) SetState(State::kChanged);
}

void LongPressGestureRecognizer::TouchesEnded(const TouchSet& t, const Event&) {
  down_ = std::max(0, down_ - static_cast<int>(t.size()));
  // Before the press has begun, lifting any finger fails it. Afterwards it ends with the last one:
  // with two down, the first lift leaves down_ at 1 and the state as it was.
  if (state() == State::kPossible) {
    if (timer_) timer_->Invalidate();
    SetState(State::kFailed);
  } else if (down_ == 0 && (state() == State::kBegan || state() == State::kChanged)) {
    SetState(State::kEnded);
  }
}

void LongPressGestureRecognizer::TouchesCancelled(const TouchSet& t, const Event&) {
  down_ = std::max(0, down_ - static_cast<int>(t.size()));
  if (timer_) timer_->Invalidate();
  SetState(state() == State::kPossible ? State::kFailed : State::kCancelled);
}

void LongPressGestureRecognizer::Reset() {
  if (timer_) timer_->Invalidate();
  timer_.reset();
  down_ = 0;
}

// ---- Routing ----

namespace internal {

namespace {

// A one-tap recognizer leaves a touch on a control inside its view to the
// control, so that buttons keep working under a tap recognizer.
bool ControlKeepsTouch(const GestureRecognizer& r, View* hit, const View* owner) {
  auto* tap = dynamic_cast<const TapGestureRecognizer*>(&r);
  if (!tap || tap->numberOfTapsRequired() != 1 || tap->numberOfTouchesRequired() != 1) return false;
  // Stops short of owner, so a control's own tap recognizer still gets the touches on it.
  for (View* v = hit; v && v != owner; v = v->superview()) {
    if (dynamic_cast<Control*>(v)) return true;
  }
  return false;
}

}  // namespace

void TouchRouter::Attach(const TouchPtr& touch, View* hit) {
  for (View* v = hit; v; v = v->superview()) {
    const auto recognizers = v->gestureRecognizers();
    for (auto& r : recognizers) {
      // A recognizer that has begun, has finished or is waiting in pending_ takes no new touches.
      if (!r->enabled_ || r->state_ != State::kPossible || r->pending_) continue;
      if (auto d = r->delegate(); d && !d->ShouldReceiveTouch(*r, *touch)) continue;
      if (ControlKeepsTouch(*r, hit, v)) continue;
      // The touch links back weakly while the recognizer owns its touches; two strong links would
      // form a cycle.
      touch->recognizers_.push_back(r);
      r->touches_.push_back(touch);
    }
  }
}

void TouchRouter::ToRecognizers(const std::vector<std::pair<TouchPtr, TouchPhase>>& phases, const Event& event) {
  g_in_event = true;
  // Lists a recognizer once even if several touches share it, and keeps it alive while its
  // handlers run.
  std::vector<std::shared_ptr<GestureRecognizer>> order;
  for (auto& [t, phase] : phases) {
    for (auto& w : t->recognizers_) {
      auto r = w.lock();
      if (r && std::find(order.begin(), order.end(), r) == order.end()) order.push_back(r);
    }
  }
  for (auto& r : order) {
    for (TouchPhase phase : {TouchPhase::kBegan, TouchPhase::kMoved, TouchPhase::kEnded, TouchPhase::kCancelled}) {
      // Checked before each phase, as a handler or another recognizer's success can finish it in
      // the middle of the event.
      if (r->Terminal() || !r->enabled_) break;
      TouchSet set;
      for (auto& [t, p] : phases) {
        if (p == phase && Tracks(r->touches_, *t)) set.push_back(t);
      }
      if (set.empty()) continue;
      switch (phase) {
        case TouchPhase::kBegan: r->TouchesBegan(set, event); break;
        case TouchPhase::kMoved: r->TouchesMoved(set, event); break;
        case TouchPhase::kEnded: r->TouchesEnded(set, event); break;
        case TouchPhase::kCancelled: r->TouchesCancelled(set, event); break;
        case TouchPhase::kStationary: break;
      }
    }
  }
}

bool TouchRouter::Holds(const Touch& touch, TouchPhase phase) {
  for (auto& w : touch.recognizers_) {
    auto r = w.lock();
    // Tracks matters for a recognizer that has failed and reset: it is possible again and the
    // touch still lists it, but it must not hold the touch's queued end.
    if (!r || r->state_ != State::kPossible || !Tracks(r->touches_, touch)) continue;
    if (r->delays_began_) return true;
    if (phase == TouchPhase::kEnded && r->delays_ended_) return true;
  }
  return false;
}

std::optional<TouchPhase> TouchRouter::ToView(const TouchPtr& t, TouchPhase phase) {
  if (t->view_cut_ || t->view_done_) return std::nullopt;
  // A cancel isn't queued: what is held is dropped, and a view that was not given the beginning
  // hears nothing.
  if (phase == TouchPhase::kCancelled) {
    t->held_.clear();
    t->view_done_ = true;
    if (!t->began_delivered_) return std::nullopt;
    return phase;
  }
  // Once one phase is held, later ones queue behind it, so that the view gets them in order.
  if (!t->held_.empty() || Holds(*t, phase)) {
    t->held_.push_back(phase);
    return std::nullopt;
  }
  if (phase == TouchPhase::kBegan) t->began_delivered_ = true;
  if (phase == TouchPhase::kEnded) t->view_done_ = true;
  return phase;
}

void TouchRouter::Deliver(const TouchPtr& t, TouchPhase phase) {
  auto view = t->view_ref_.lock();
  if (!view) return;
  Event event;
  event.timestamp_ = Clock::MonotonicMs() / 1000.0;
  event.touches_ = {t};
  // The touch may have moved on since the phase was queued, so it shows the replayed phase to the
  // view and then gets its current one back.
  const TouchPhase saved = t->phase_;
  t->phase_ = phase;
  const TouchSet set{t};
  switch (phase) {
    case TouchPhase::kBegan: view->TouchesBegan(set, event); break;
    case TouchPhase::kMoved: view->TouchesMoved(set, event); break;
    case TouchPhase::kEnded: view->TouchesEnded(set, event); break;
    case TouchPhase::kCancelled: view->TouchesCancelled(set, event); break;
    case TouchPhase::kStationary: break;
  }
  t->phase_ = saved;
}

void TouchRouter::Cut(const TouchPtr& t) {
  if (t->view_cut_) return;
  t->view_cut_ = true;
  t->held_.clear();
  // Read before view_done_ is set. A view is owed a cancel if it saw the beginning and has not had
  // the end.
  const bool told = t->began_delivered_ && !t->view_done_;
  t->view_done_ = true;
  if (told) Deliver(t, TouchPhase::kCancelled);
}

void TouchRouter::Release(const TouchPtr& t) {
  // The cut is checked again in each round, since Deliver runs view code that may lead to one.
  // With the default delays, a failed tap has just kEnded in the queue, which goes out here.
  while (!t->view_cut_ && !t->held_.empty()) {
    const TouchPhase phase = t->held_.front();
    if (Holds(*t, phase)) return;
    t->held_.erase(t->held_.begin());
    if (phase == TouchPhase::kBegan) t->began_delivered_ = true;
    if (phase == TouchPhase::kEnded) t->view_done_ = true;
    Deliver(t, phase);
  }
}

void TouchRouter::AfterEvent(const TouchSet& touches) {
  g_in_event = false;
  std::vector<std::shared_ptr<GestureRecognizer>> seen;
  for (auto& w : Changed()) {
    if (auto r = w.lock()) seen.push_back(r);
  }
  Changed().clear();
  // These may have finished in an earlier event: a long press that failed on a move left the list
  // then, but can reset only once its finger has lifted.
  for (auto& t : touches) {
    for (auto& w : t->recognizers_) {
      if (auto r = w.lock()) seen.push_back(r);
    }
  }
  for (auto& r : seen) r->ResetIfDone();
}

}  // namespace internal

}  // namespace plat::ui
