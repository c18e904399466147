/*
 * Scrolls by moving the origin of the view's own bounds, so the content offset and that origin are
 * one value. Drags, pinches, animations and direct calls all end in SetContentOffset(Point), which
 * lays out again and tells the delegate. A touch sequence follows one drag finger: the first
 * movement settles whether it scrolls or is claimed through ClaimDrag, and EndDrag picks the
 * resting offset and animates to it. A second finger turns the sequence into a pinch when the
 * delegate offers a zooming view. Animations hold the view weakly, and a new one stops the one
 * before.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "platform/clock/clock.h"
#include "platform/ui/animation.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

namespace {
constexpr int64_t kFrameMs = 16;
// Used for animated offset changes, page snaps and the return from past an edge; a plain flick
// takes the longer time below.
constexpr double kBounceSeconds = 0.3;
constexpr double kDecelerateSeconds = 0.5;
// How far a flick carries on: velocity times this many seconds.
constexpr double kCarrySeconds = 0.325;
// Below this speed a finished drag stops where it is.
constexpr double kMinimumFlick = 50;

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

ScrollView::ScrollView(const Rect& frame) : View(frame) {
  SetClipsToBounds(true);
  SetMultipleTouchEnabled(true);
}

std::shared_ptr<ScrollView> ScrollView::Create(const Rect& frame) { return View::Make<ScrollView>(frame); }

void ScrollView::SetContentSize(Size s) {
  RequireMainThread("ScrollView::SetContentSize");
  // Only stores the size; the offset is not clamped again here.
  content_size_ = s;
}

void ScrollView::SetContentOffset(Point p) {
  RequireMainThread("ScrollView::SetContentOffset");
  const Rect b = bounds();
  // An unchanged offset causes no layout and no delegate call, so listeners hear of real movement
  // only.
  if (b.origin == p) return;
  SetBounds(Rect(p, b.size));
  SetNeedsLayout();
  DidScrollInternal();
  Tell([this](ScrollViewDelegate& d) { d.ScrollViewDidScroll(*this); });
}

void ScrollView::SetContentOffset(Point p, bool animated) {
  // Stopped in both cases, or a running timer would overwrite the new offset at its next tick.
  StopAnimation();
  if (!animated) {
    SetContentOffset(p);
    return;
  }
  std::weak_ptr<View> weak = weak_from_this();
  AnimateOffset(p, kBounceSeconds, [weak] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (self) self->Tell([&](ScrollViewDelegate& d) { d.ScrollViewDidEndScrollingAnimation(*self); });
  });
}

void ScrollView::SetAutomaticTopInset(double top) {
  RequireMainThread("ScrollView::SetAutomaticTopInset");
  // Only the difference is added, so insets set by others are kept: going from 0 to 64 with a top
  // inset of 10 gives 74.
  const double delta = top - automatic_top_;
  if (delta == 0) return;
  automatic_top_ = top;
  const Point o = contentOffset();
  // Read before the inset changes. Content resting at the top stays there, moving from offset 0 to
  // -64 for a new inset of 64; content scrolled elsewhere does not move.
  const bool at_top = o.y == MinimumContentOffset().y;
  inset_.top += delta;
  indicator_inset_.top += delta;
  // What the controller places by the insets is laid out again.
  SetNeedsLayout();
  if (at_top) SetContentOffset({o.x, MinimumContentOffset().y});
}

// Subtracting from 0.0 gives a plain 0 for a zero inset, where negation would give -0.
Point ScrollView::MinimumContentOffset() const { return {0.0 - inset_.left, 0.0 - inset_.top}; }

Point ScrollView::MaximumContentOffset() const {
  const Point lo = MinimumContentOffset();
  const Size b = bounds().size;
  // Never below the minimum, since std::clamp needs ordered limits. Content 1000 high in a view of
  // 400 with a bottom inset of 50 ends at 650; content 100 high would give -250 and is held at the
  // minimum.
  return {std::max(lo.x, content_size_.width + inset_.right - b.width),
          std::max(lo.y, content_size_.height + inset_.bottom - b.height)};
}

Point ScrollView::Clamped(Point p) const {
  const Point lo = MinimumContentOffset(), hi = MaximumContentOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

bool ScrollView::ScrollsHorizontally() const {
  return always_h_ || MaximumContentOffset().x > MinimumContentOffset().x;
}
bool ScrollView::ScrollsVertically() const { return always_v_ || MaximumContentOffset().y > MinimumContentOffset().y; }

// Past an edge the content follows the finger by half the distance.
Point ScrollView::Rubber(Point raw) const {
  const Point lo = MinimumContentOffset(), hi = MaximumContentOffset();
  auto axis = [&](double v, double mn, double mx, bool moves, double current) {
    // An axis that does not scroll keeps the offset it had when the drag began.
    if (!moves) return current;
    // With a minimum of 0, a raw offset of -40 shows as -20, or as 0 when bouncing is off.
    if (v < mn) return bounces_ ? mn - (mn - v) / 2 : mn;
    if (v > mx) return bounces_ ? mx + (v - mx) / 2 : mx;
    return v;
  };
  return {axis(raw.x, lo.x, hi.x, ScrollsHorizontally(), offset_at_start_.x),
          axis(raw.y, lo.y, hi.y, ScrollsVertically(), offset_at_start_.y)};
}

// Stops the timer without running its completion, so a deceleration cut short by a touch sends no
// end message from it.
void ScrollView::StopAnimation() {
  if (animation_) animation_->Invalidate();
  animation_.reset();
  decelerating_ = false;
}

void ScrollView::AnimateOffset(Point to, double seconds, std::function<void()> done) {
  StopAnimation();
  std::weak_ptr<View> weak = weak_from_this();
  // Without the clock mode there are no frames: the offset jumps to its end, and the completion is
  // handed to AfterAnimation instead of being called here.
  if (GetAnimationMode() != AnimationMode::kClock) {
    SetContentOffset(to);
    AfterAnimation(0, [weak, done] {
      if (weak.lock() && done) done();
    });
    return;
  }
  const Point from = contentOffset();
  const int64_t start = Clock::MonotonicMs();
  // At least one frame long, which also keeps the division by total below from being by 0.
  const int64_t total = std::max<int64_t>(kFrameMs, std::llround(seconds * 1000));
  animation_ = dispatch::Timer::Schedule(kFrameMs, true, dispatch::Main(), [weak, from, to, start, total, done] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!self) return;
    const double t = std::min(1.0, static_cast<double>(Clock::MonotonicMs() - start) / static_cast<double>(total));
    const double p = CurveValue(AnimationCurve::kEaseOut, t);
    // The last step uses the target itself, so rounding in the curve cannot leave the offset
    // slightly off.
    self->SetContentOffset(t >= 1 ? to : Point{from.x + (to.x - from.x) * p, from.y + (to.y - from.y) * p});
    if (t >= 1) {
      if (self->animation_) self->animation_->Invalidate();
      self->animation_.reset();
      if (done) done();
    }
  });
}

void ScrollView::ScrollRectToVisible(const Rect& rect, bool animated) {
  RequireMainThread("ScrollView::ScrollRectToVisible");
  const Size b = bounds().size;
  Point o = contentOffset();
  // Moves by the least distance that shows the rect. The near edge is tested after the far one, so
  // it wins when the rect is larger than the view: 100 to 400 in a width of 200 first gives 200,
  // then 100.
  if (rect.MaxX() > o.x + b.width) o.x = rect.MaxX() - b.width;
  if (rect.MinX() < o.x) o.x = rect.MinX();
  if (rect.MaxY() > o.y + b.height) o.y = rect.MaxY() - b.height;
  if (rect.MinY() < o.y) o.y = rect.MinY();
  SetContentOffset(Clamped(o), animated);
}

// ---- Touches ----

void ScrollView::TouchesBegan(const TouchSet& touches, const Event& event) {
  if (!scroll_enabled_) {
    View::TouchesBegan(touches, event);
    return;
  }
  for (auto& t : touches) fingers_[t->finger()] = t->LocationInView(nullptr);
  if (fingers_.size() >= 2 && ZoomingView() && max_zoom_ > min_zoom_) {
    // A second finger turns the drag into a pinch.
    auto it = fingers_.begin();
    const Point a = it->second, b = std::next(it)->second;
    // At least 1, because the pinch divides by this distance.
    pinch_distance_ = std::max(1.0, Distance(a, b));
    pinch_zoom_ = zoom_;
    pinching_ = true;
    dragging_ = false;
    return;
  }
  // One finger leads the drag; later ones are only recorded in fingers_.
  if (drag_finger_ >= 0 || touches.empty()) return;
  // Must be read before StopAnimation clears animation_.
  const bool was_moving = animation_ != nullptr;
  StopAnimation();
  drag_finger_ = touches.front()->finger();
  // Taken against no view: this view's own coordinates shift with each offset change and would
  // feed back into the drag.
  drag_start_ = last_location_ = touches.front()->LocationInView(nullptr);
  last_time_ = touches.front()->timestamp();
  offset_at_start_ = contentOffset();
  velocity_ = {};
  tracking_ = true;
  claimed_ = false;
  // A touch that stops moving content is not a tap on what lies under it.
  if (!was_moving) View::TouchesBegan(touches, event);
}

void ScrollView::TouchesMoved(const TouchSet& touches, const Event& event) {
  if (!scroll_enabled_) {
    View::TouchesMoved(touches, event);
    return;
  }
  for (auto& t : touches) fingers_[t->finger()] = t->LocationInView(nullptr);
  if (pinching_) {
    if (fingers_.size() < 2) return;
    auto it = fingers_.begin();
    const Point a = it->second, b = std::next(it)->second;
    // Measured from the start of the pinch, so errors do not add up: zoom 1 with fingers going
    // from 100 to 150 apart gives 1.5. The limits are ordered, as a pinch starts only when the
    // maximum is above the minimum.
    const double scale = std::clamp(pinch_zoom_ * Distance(a, b) / pinch_distance_, min_zoom_, max_zoom_);
    const Point mid = ConvertPointFromView({(a.x + b.x) / 2, (a.y + b.y) / 2}, nullptr);
    // The converted point is in bounds coordinates, which include the offset; ApplyZoom wants it
    // relative to the visible top-left.
    ApplyZoom(scale, {mid.x - contentOffset().x, mid.y - contentOffset().y});
    return;
  }
  for (auto& t : touches) {
    if (t->finger() != drag_finger_) continue;
    const Point p = t->LocationInView(nullptr);
    const Point translation{p.x - drag_start_.x, p.y - drag_start_.y};
    // Decided once per touch sequence, at the first real movement; afterwards one of the two flags
    // is set and this is skipped.
    if (!dragging_ && !claimed_) {
      if (translation.x == 0 && translation.y == 0) return;
      if (!ScrollsHorizontally() && !ScrollsVertically() && !ClaimDrag(drag_start_, translation)) {
        View::TouchesMoved(touches, event);  // nothing to scroll: not a drag
        return;
      }
      if (ClaimDrag(drag_start_, translation)) {
        claimed_ = true;
      } else {
        dragging_ = true;
        Tell([this](ScrollViewDelegate& d) { d.ScrollViewWillBeginDragging(*this); });
      }
    }
    if (claimed_) {
      ClaimedDragMoved(translation);
      return;
    }
    const double dt = t->timestamp() - last_time_;
    // This is the speed of the offset, opposite to the finger: 10 points up in 0.02 s gives +500.
    // Two samples with the same time keep the earlier value instead of dividing by 0.
    if (dt > 0) velocity_ = {-(p.x - last_location_.x) / dt, -(p.y - last_location_.y) / dt};
    last_location_ = p;
    last_time_ = t->timestamp();
    // Computed from the start offset and the whole translation, so the halving past an edge is
    // applied once and not again at each step.
    SetContentOffset(Rubber({offset_at_start_.x - translation.x, offset_at_start_.y - translation.y}));
  }
}

void ScrollView::TouchesEnded(const TouchSet& touches, const Event& event) {
  bool mine = false;
  for (auto& t : touches) {
    fingers_.erase(t->finger());
    mine = mine || t->finger() == drag_finger_;
  }
  if (!scroll_enabled_) {
    View::TouchesEnded(touches, event);
    return;
  }
  if (pinching_) {
    // A pinch lasts until the last finger lifts; the one left over does not begin a drag.
    if (fingers_.empty()) {
      pinching_ = false;
      drag_finger_ = -1;
      tracking_ = false;
    }
    return;
  }
  if (!mine) return;
  if (claimed_) {
    const Point p = touches.front()->LocationInView(nullptr);
    ClaimedDragEnded({p.x - drag_start_.x, p.y - drag_start_.y});
  }
  // Kept because EndDrag clears dragging_, and only a touch that neither scrolled nor was claimed
  // goes on as an ordinary touch.
  const bool dragged = dragging_;
  EndDrag(false);
  if (!dragged && !claimed_) TouchEndedWithoutDrag(touches, event);
  claimed_ = false;
}

void ScrollView::TouchesCancelled(const TouchSet& touches, const Event& event) {
  for (auto& t : touches) fingers_.erase(t->finger());
  if (!scroll_enabled_) {
    View::TouchesCancelled(touches, event);
    return;
  }
  if (pinching_) {
    if (fingers_.empty()) pinching_ = false;
    return;
  }
  const bool dragged = dragging_ || claimed_;
  // Drops the flick, but content pulled past an edge still animates back.
  EndDrag(true);
  claimed_ = false;
  if (!dragged) View::TouchesCancelled(touches, event);
}

void ScrollView::TouchEndedWithoutDrag(const TouchSet& touches, const Event& event) {
  View::TouchesEnded(touches, event);
}

void ScrollView::EndDrag(bool cancelled) {
  tracking_ = false;
  drag_finger_ = -1;
  if (!dragging_) return;
  dragging_ = false;
  const Point now = contentOffset();
  Point target = now;
  if (paging_) {
    const Size b = bounds().size;
    auto snap = [&](double v, double start, double velocity, double page, double mx) {
      if (page <= 0) return v;
      double index = std::round(v / page);
      // With pages of 320, a drag from 320 to 400 rounds to page 1, where it began; a velocity of
      // 200 then moves it to page 2, offset 640. Without the flick it returns to 320.
      const double start_index = std::round(start / page);
      // A flick moves one page even when it did not pass the half.
      if (index == start_index && std::fabs(velocity) > kMinimumFlick && !cancelled) index += velocity > 0 ? 1 : -1;
      return std::clamp(index * page, 0.0, std::max(0.0, mx));
    };
    target = {snap(now.x, offset_at_start_.x, velocity_.x, b.width, MaximumContentOffset().x),
              snap(now.y, offset_at_start_.y, velocity_.y, b.height, MaximumContentOffset().y)};
    target = Clamped(target);
  } else {
    Point v = velocity_;
    if (std::hypot(v.x, v.y) < kMinimumFlick || cancelled) v = {};
    // A velocity of 400 carries 130 points further, cut at the limits. Clamping also brings back
    // content let go past an edge at no speed.
    target = Clamped({now.x + v.x * kCarrySeconds, now.y + v.y * kCarrySeconds});
  }
  const bool decelerate = target != now;
  // The delegate learns here whether movement follows; if not, no decelerating messages are sent.
  Tell([&](ScrollViewDelegate& d) { d.ScrollViewDidEndDragging(*this, decelerate); });
  if (!decelerate) return;
  Tell([&](ScrollViewDelegate& d) { d.ScrollViewWillBeginDecelerating(*this); });
  const bool outside = Clamped(now) != now;
  std::weak_ptr<View> weak = weak_from_this();
  AnimateOffset(target, outside || paging_ ? kBounceSeconds : kDecelerateSeconds, [weak] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!self) return;
    self->decelerating_ = false;
    self->Tell([&](ScrollViewDelegate& d) { d.ScrollViewDidEndDecelerating(*self); });
  });
  // Set after AnimateOffset, whose call to StopAnimation would clear it.
  decelerating_ = true;
}

// ---- Zoom ----

View* ScrollView::ZoomingView() {
  auto d = delegate_.lock();
  if (!d) return nullptr;
  auto v = d->ViewForZoomingInScrollView(*this);
  return v ? *v : nullptr;
}

// Scales the zooming view about a point of the bounds (relative to the
// visible top-left), keeping the content under it in place.
void ScrollView::ApplyZoom(double scale, Point anchor) {
  View* z = ZoomingView();
  if (!z) return;
  const double old = zoom_;
  const Point o = contentOffset();
  // The content point under the anchor at zoom 1. From zoom 1 to 2 with offset 100 and anchor 50
  // it is 150, and the new offset 150 * 2 - 50 = 250 leaves it under the anchor.
  const Point content{(o.x + anchor.x) / old, (o.y + anchor.y) / old};
  zoom_ = scale;
  z->SetTransform(AffineTransform::Scale(scale, scale));
  const Size zs = z->bounds().size;
  z->SetCenter({zs.width * scale / 2, zs.height * scale / 2});
  // Set before the offset below, because Clamped reads the content size.
  content_size_ = {zs.width * scale, zs.height * scale};
  SetContentOffset(Clamped({content.x * scale - anchor.x, content.y * scale - anchor.y}));
  Tell([this](ScrollViewDelegate& d) { d.ScrollViewDidZoom(*this); });
}

void ScrollView::SetZoomScale(double scale, bool) {
  RequireMainThread("ScrollView::SetZoomScale");
  const Size b = bounds().size;
  // The inner max keeps the limits ordered for std::clamp when the maximum zoom is below the
  // minimum.
  ApplyZoom(std::clamp(scale, min_zoom_, std::max(min_zoom_, max_zoom_)), {b.width / 2, b.height / 2});
}

void ScrollView::ZoomToRect(const Rect& rect, bool) {
  RequireMainThread("ScrollView::ZoomToRect");
  if (!ZoomingView() || rect.IsEmpty()) return;
  const Size b = bounds().size;
  // The smaller ratio lets the whole rect fit: 100 x 200 in a view of 300 x 400 gives min(3, 2) =
  // 2. The rect is in unzoomed content coordinates, hence the multiplication by scale when it is
  // centred below.
  const double scale = std::clamp(std::min(b.width / rect.width(), b.height / rect.height()), min_zoom_,
                                  std::max(min_zoom_, max_zoom_));
  ApplyZoom(scale, {b.width / 2, b.height / 2});
  SetContentOffset(Clamped({rect.MidX() * scale - b.width / 2, rect.MidY() * scale - b.height / 2}));
}

}  // namespace plat::ui
