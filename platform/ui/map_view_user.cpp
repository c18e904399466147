// The map view's user position and its pan and pinch gestures.
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/map_view.h"
#include "platform/ui/touch.h"

namespace plat::ui {

// Hears the fixes on the feeding thread and hands them to the map on the
// main thread.
class MapView::UserLocationFeed : public location::LocationManagerDelegate {
 public:
  explicit UserLocationFeed(std::weak_ptr<MapView> map) : map_(std::move(map)) {}
  void DidUpdateToLocation(location::LocationManager&, const location::Location& fix,
                           const location::Location*) override {
    // The fix is copied into the closure, as the reference may be gone by the time the main queue
    // runs it.
    auto apply = [map = map_, fix] {
      // Tested when it runs, not when queued: in between, the map may have been destroyed or told
      // to stop showing the user.
      if (auto m = map.lock(); m && m->showsUserLocation()) m->SetUserLocation(fix);
    };
    if (dispatch::IsMainThread()) {
      apply();
    } else {
      dispatch::Main()->Async(apply);
    }
  }

 private:
  // Weak because the map owns this feed through user_feed_; a strong pointer would keep both alive
  // for good.
  std::weak_ptr<MapView> map_;
};

void MapView::SetShowsUserLocation(bool shows) {
  RequireMainThread("MapView::SetShowsUserLocation");
  if (shows == shows_user_location_) return;
  // Set before updates start, since a fix delivered on the main thread is applied at once and
  // dropped while this is false.
  shows_user_location_ = shows;
  if (shows) {
    // shared_from_this needs a map already owned by a shared_ptr, so this cannot run from the
    // constructor.
    user_feed_ = std::make_shared<UserLocationFeed>(std::static_pointer_cast<MapView>(shared_from_this()));
    user_manager_ = location::LocationManager::Create();
    user_manager_->SetDelegate(user_feed_);
    user_manager_->StartUpdatingLocation();
  } else {
    if (user_manager_) user_manager_->StopUpdatingLocation();
    user_manager_.reset();
    user_feed_.reset();
    // Goes through the setter so that the dot disappears and observers hear that the position is
    // gone.
    SetUserLocation(std::nullopt);
  }
}

int MapView::AddUserLocationObserver(UserLocationObserver observer) {
  // Tokens start at 1 and count up, so a removed one does not come back for a later observer.
  const int token = ++next_observer_;
  user_observers_[token] = std::move(observer);
  return token;
}

void MapView::RemoveUserLocationObserver(int token) { user_observers_.erase(token); }

void MapView::SetUserLocation(std::optional<location::Location> now) {
  RequireMainThread("MapView::SetUserLocation");
  std::optional<location::Location> old = std::move(user_location_);
  user_location_ = std::move(now);
  SetNeedsDisplay();
  // A copy: an observer may remove itself.
  auto observers = user_observers_;
  for (auto& [token, observer] : observers) {
    // Skips an observer that an earlier one removed during this round; one added during the round
    // waits for the next change.
    if (user_observers_.count(token)) observer(user_location_, old);
  }
}

void MapView::DrawUserLocation(GraphicsContext& ctx) {
  if (!user_location_) return;
  const location::Location& l = *user_location_;
  if (!std::isfinite(l.latitude) || !std::isfinite(l.longitude)) return;
  const Point p = ConvertCoordinateToPoint({l.latitude, l.longitude});
  // A white disc of 16 under a blue one of 12 leaves a ring 2 points wide.
  ctx.SetFillColor(Color::White(1));
  ctx.FillEllipseInRect(Rect(p.x - 8, p.y - 8, 16, 16));
  ctx.SetFillColor(Color::RGB255(30, 130, 250));
  ctx.FillEllipseInRect(Rect(p.x - 6, p.y - 6, 12, 12));
}

// ---- gestures ----

void MapView::TouchesBegan(const TouchSet& touches, const Event&) {
  for (const auto& t : touches) gesture_fingers_[t->finger()] = t->LocationInView(this);
}

void MapView::TouchesMoved(const TouchSet& touches, const Event&) {
  const Rect b = bounds();
  if (b.width() <= 0 || b.height() <= 0) return;
  // Moves are applied to a copy, so the last step's positions remain for comparison. Fingers that
  // did not begin on this map are ignored.
  std::map<int, Point> now = gesture_fingers_;
  for (const auto& t : touches) {
    if (now.count(t->finger())) now[t->finger()] = t->LocationInView(this);
  }
  CoordinateRegion r = region_;
  if (now.size() == 1) {
    const Point before = gesture_fingers_.begin()->second, after = now.begin()->second;
    // The ground follows the finger, so the centre moves the other way: 20 points right in a width
    // of 200 with a span of 10 degrees takes 1 degree off the longitude. Dragging down adds
    // latitude, since y grows downwards.
    r.center.longitude -= (after.x - before.x) * r.span.longitudeDelta / b.width();
    r.center.latitude += (after.y - before.y) * r.span.latitudeDelta / b.height();
  } else if (now.size() >= 2) {
    auto spread = [](const std::map<int, Point>& f) {
      auto a = f.begin()->second, c = std::next(f.begin())->second;
      return std::hypot(a.x - c.x, a.y - c.y);
    };
    // Only the two lowest finger numbers count. Both distances must be above 0, or the span would
    // become 0 or a division by 0 would follow.
    const double from = spread(gesture_fingers_), to = spread(now);
    if (from > 0 && to > 0) {
      // Fingers going from 100 to 200 apart halve the span. The caps are the spans of the whole
      // world, and the centre stays put.
      r.span.latitudeDelta = std::min(180.0, r.span.latitudeDelta * from / to);
      r.span.longitudeDelta = std::min(360.0, r.span.longitudeDelta * from / to);
    }
  }
  gesture_fingers_ = std::move(now);
  // Kept within the world: latitude clamped, longitude wrapped.
  r.center.latitude = std::max(-90.0, std::min(90.0, r.center.latitude));
  // Gives a value from -180 to 180: 190 becomes -170.
  r.center.longitude = std::remainder(r.center.longitude, 360.0);
  if (r == region_) return;
  region_ = r;
  // region_ is written directly, not through SetRegion, so the delegate hears nothing until
  // EndGesture sees this flag.
  gesture_moved_ = true;
  SetNeedsDisplay();
  SetNeedsLayout();
}

void MapView::TouchesEnded(const TouchSet& touches, const Event&) {
  for (const auto& t : touches) gesture_fingers_.erase(t->finger());
  // When one of two fingers lifts, the other goes on as a pan from its own last position, without
  // a jump.
  if (gesture_fingers_.empty()) EndGesture();
}

void MapView::TouchesCancelled(const TouchSet& touches, const Event& event) { TouchesEnded(touches, event); }

// Reports a whole gesture as one region change; touches that left the region alone report nothing.
void MapView::EndGesture() {
  if (!gesture_moved_) return;
  gesture_moved_ = false;
  last_region_animated_ = false;
  ++region_changes_;
  if (auto d = delegate()) d->RegionDidChange(*this, false);
}

}  // namespace plat::ui
