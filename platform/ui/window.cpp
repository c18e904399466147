/*
 * Keeps track of live windows and turns batches of finger input into calls on views. A new window
 * joins a list that an observer walks to lay out shown windows before the main queue waits.
 * SendTouches works in stages over one shared Event: it creates or updates touches, shows them to
 * the recognizers, groups what they let through by view and phase, calls the views and then
 * forgets lifted fingers. Changing the root controller or first showing the window sends paired
 * appearance calls.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/device/device.h"
#include "platform/ui/application.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/controller.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

Rect MainScreenBounds() {
  const device::Screen s = device::MainScreen();
  return Rect(0, 0, s.width_points, s.height_points);
}

namespace {
// Every live window, oldest first, for the layout pass between main-queue
// tasks. Main thread only.
std::vector<Window*>& LiveWindows() {
  // Allocated once and never freed, so a window destroyed during static teardown can still take
  // itself out of the list.
  static auto* windows = new std::vector<Window*>;
  return *windows;
}

// Lays out the views of every shown window that need it, as the platform
// does before its run loop waits.
void LayoutWindows() {
  if (!dispatch::IsMainThread()) return;  // a pump on another thread lays out nothing
  std::vector<std::weak_ptr<View>> windows;
  // Weak copies are taken first because layout can run code that creates or destroys windows,
  // which would invalidate a walk over the live list.
  for (Window* w : LiveWindows()) windows.push_back(w->weak_from_this());
  for (auto& weak : windows) {
    auto w = weak.lock();
    if (w && !w->hidden()) w->LayoutIfNeeded();
  }
}
}  // namespace

std::shared_ptr<Window> Window::Create(const Rect& frame) { return std::make_shared<Window>(frame); }

Window::Window(const Rect& frame) : View(frame) {
  RequireMainThread("Window::Window");
  window_ = this;
  static const bool observing = [] {
    dispatch::AddBeforeWaitingObserver(LayoutWindows);
    return true;
  }();
  (void)observing;
  LiveWindows().push_back(this);
}

Window::~Window() {
  auto& live = LiveWindows();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  if (first_responder_) {
    if (first_responder_->TakesKeyboard()) Keyboard::Shared().WindowClosed();
    // Responders and views can outlive the window through other owners, so their raw pointers back
    // to it are cleared here.
    first_responder_->first_in_ = nullptr;
  }
  for (auto& v : subviews_) v->SetWindowRecursive(nullptr);
}

void Window::SetRootViewController(std::shared_ptr<ViewController> controller) {
  RequireMainThread("Window::SetRootViewController");
  if (controller == root_) return;
  // Holds the old controller while root_ is replaced. It gets both its appearance calls before the
  // new one gets its first; a null controller leaves the window without a root.
  auto old = root_;
  if (old && visible_) old->BeginAppearance(false, false);
  if (old && old->IsViewLoaded()) old->view()->RemoveFromSuperview();
  if (old && visible_) old->EndAppearance(false, false);
  root_ = std::move(controller);
  if (!root_) return;
  if (visible_) root_->BeginAppearance(true, false);
  ViewPtr v = root_->view();
  v->SetFrame(bounds());
  v->SetAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  InsertSubview(v, 0);
  if (visible_) root_->EndAppearance(true, false);
}

void Window::MakeKeyAndVisible() {
  RequireMainThread("Window::MakeKeyAndVisible");
  SetHidden(false);
  MakeKeyWindow();
  // While visible_ is set, a further call only unhides the window and makes it key, without
  // telling the root controller again.
  if (!visible_) {
    visible_ = true;
    if (root_) {
      root_->BeginAppearance(true, false);
      root_->EndAppearance(true, false);
    }
  }
}

void Window::MakeKeyWindow() {
  RequireMainThread("Window::MakeKeyWindow");
  Application::Shared().WindowBecameKey(this);
}

bool Window::isKeyWindow() const { return Application::Shared().keyWindow().get() == this; }

void Window::SendTouches(const std::vector<TouchInput>& inputs) {
  RequireMainThread("Window::SendTouches");
  // Hit testing below reads frames, so pending layout has to be done first.
  LayoutTree();
  const int64_t now_ms = Clock::MonotonicMs();
  auto event = std::make_shared<Event>();
  event->timestamp_ = now_ms / 1000.0;
  // Deliveries per view and phase, in the order of the inputs.
  struct Delivery {
    std::shared_ptr<View> view;
    TouchPhase phase;
    TouchSet touches;
  };
  std::vector<Delivery> deliveries;
  // Phases in input order; recognizers see them before the views.
  std::vector<std::pair<TouchPtr, TouchPhase>> routed;
  // Groups touches by view and phase: two fingers moving on one view give one TouchesMoved with
  // both. A touch whose view has been destroyed is left out.
  auto add = [&](const TouchPtr& t, TouchPhase phase) {
    auto view = t->view_ref_.lock();
    if (!view) return;
    for (auto& d : deliveries) {
      if (d.view == view && d.phase == phase) {
        d.touches.push_back(t);
        return;
      }
    }
    deliveries.push_back(Delivery{view, phase, {t}});
  };
  std::vector<int> finished;
  for (const TouchInput& in : inputs) {
    if (in.phase == TouchPhase::kBegan) {
      if (active_.count(in.finger)) continue;  // already down
      auto t = std::make_shared<Touch>();
      t->finger_ = in.finger;
      t->window_ = this;
      t->location_ = t->previous_ = t->start_ = in.location;
      t->timestamp_ = event->timestamp_;
      t->force_ = in.force;
      t->max_force_ = in.maximumPossibleForce;
      const double dx = in.location.x - last_tap_point_.x, dy = in.location.y - last_tap_point_.y;
      const bool near = std::hypot(dx, dy) <= kMultiTapPoints;
      const bool soon = now_ms - last_tap_end_ms_ <= static_cast<int64_t>(kMultiTapSeconds * 1000);
      // After a tap that ended with count 1, a near and soon finger gets 2. A finger that strayed
      // ends with count 0, so the next one starts at 1 again; so does the very first, as
      // last_tap_count_ begins at 0.
      t->tap_count_ = (near && soon) ? last_tap_count_ + 1 : 1;
      View* hit = HitTest(ConvertPointFromView(in.location, nullptr), event.get());
      bool deliver = hit != nullptr;
      if (deliver) {
        // Exclusive touch: a finger on an exclusive view shuts out other
        // views' fingers, and the other way round.
        for (auto& [f, other] : active_) {
          // Dropped fingers were given no view and so block nobody. Without multipleTouchEnabled a
          // view takes a second finger only after the first has lifted.
          if (dropped_[f]) continue;
          auto held = other->view_ref_.lock();
          View* ov = held.get();
          if (ov && ov != hit && (ov->exclusiveTouch() || hit->exclusiveTouch())) deliver = false;
          if (ov == hit && !hit->multipleTouchEnabled()) deliver = false;
        }
      }
      if (deliver) {
        t->view_ref_ = hit->weak_from_this();
        internal::TouchRouter::Attach(t, hit);
      }
      active_[in.finger] = t;
      // A refused finger is still tracked: its later phases update the touch but go undelivered,
      // and it counts as down until it lifts.
      dropped_[in.finger] = !deliver;
      event->touches_.push_back(t);
      if (deliver) routed.emplace_back(t, TouchPhase::kBegan);
      continue;
    }
    auto it = active_.find(in.finger);
    if (it == active_.end()) continue;
    TouchPtr t = it->second;
    t->previous_ = t->location_;
    t->location_ = in.location;
    // Measured from the start point and never restored: a finger that strays and comes back no
    // longer counts as a tap.
    if (std::hypot(in.location.x - t->start_.x, in.location.y - t->start_.y) > kMultiTapPoints) t->tap_count_ = 0;
    t->phase_ = in.phase;
    t->timestamp_ = event->timestamp_;
    t->force_ = in.force;
    event->touches_.push_back(t);
    if (!dropped_[in.finger]) routed.emplace_back(t, in.phase);
    if (in.phase == TouchPhase::kEnded || in.phase == TouchPhase::kCancelled) finished.push_back(in.finger);
  }
  internal::TouchRouter::ToRecognizers(routed, *event);
  for (auto& [t, phase] : routed) {
    // ToView can withhold a touch or name another phase than the input had, so the grouping goes
    // by its answer.
    if (auto to_view = internal::TouchRouter::ToView(t, phase)) add(t, *to_view);
  }
  // Fingers that are down and did not move are in the event as stationary.
  for (auto& [f, t] : active_) {
    if (std::none_of(event->touches_.begin(), event->touches_.end(), [&](const TouchPtr& e) { return e == t; })) {
      t->phase_ = TouchPhase::kStationary;
      event->touches_.push_back(t);
    }
  }
  for (auto& d : deliveries) {
    // A touch has a single phase_ field, so it is set again before each delivery to match the
    // method about to be called.
    for (auto& t : d.touches) t->phase_ = d.phase;
    switch (d.phase) {
      case TouchPhase::kBegan: d.view->TouchesBegan(d.touches, *event); break;
      case TouchPhase::kMoved: d.view->TouchesMoved(d.touches, *event); break;
      case TouchPhase::kEnded: d.view->TouchesEnded(d.touches, *event); break;
      case TouchPhase::kCancelled: d.view->TouchesCancelled(d.touches, *event); break;
      case TouchPhase::kStationary: break;
    }
  }
  internal::TouchRouter::AfterEvent(event->touches_);
  for (int f : finished) {
    TouchPtr t = active_[f];
    if (t->phase_ == TouchPhase::kEnded) {
      last_tap_point_ = t->location_;
      last_tap_end_ms_ = now_ms;
      last_tap_count_ = t->tap_count_;
    }
    active_.erase(f);
    dropped_.erase(f);
  }
}

bool Window::RenderToPng(const std::string& path, std::string* error) {
  RequireMainThread("Window::RenderToPng");
  const double scale = contentScaleFactor();
  auto bitmap = Bitmap::ForPoints(bounds().size, scale, error);
  if (!bitmap) return false;
  bitmap->Clear(Color::Black());
  {
    GraphicsContext ctx(*bitmap);
    RenderInContext(ctx);
  }
  return bitmap->WritePng(path, error);
}

// ---- Touch and Event ----

Point Touch::LocationInView(const View* view) const {
  if (!view) return location_;
  return view->ConvertPointFromView(location_, nullptr);
}

Point Touch::PreviousLocationInView(const View* view) const {
  if (!view) return previous_;
  return view->ConvertPointFromView(previous_, nullptr);
}

// The raw pointer is good only while something else owns the view. It is null once the view is
// gone, and for a dropped finger.
View* Touch::view() const { return view_ref_.lock().get(); }

TouchSet Event::TouchesForView(const View* view) const {
  TouchSet out;
  for (auto& t : touches_) {
    // Passing a null view selects the touches without one, such as dropped fingers.
    if (t->view() == view) out.push_back(t);
  }
  return out;
}

}  // namespace plat::ui
