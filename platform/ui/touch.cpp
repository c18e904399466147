/*
 * Plays whole gestures into a window as a series of SendTouches calls, moving the virtual clock
 * between them. A gesture puts its fingers down, steps time, and then ends or cancels them, so
 * timers that fall due in between run at their place in the sequence. The helpers pump the queue
 * until idle before they return.
 */
#include "platform/ui/touch.h"

#include <cmath>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/window.h"

namespace plat::ui {

namespace {

// Moves virtual time between the steps of a gesture and lets the main queue
// run what became due (a long press's timer among them): a marker queued for
// now reaches the main queue behind every earlier deadline.
void Step(int64_t ms) {
  Clock::Advance(ms);
  auto marker = std::make_shared<bool>(false);
  dispatch::After(0, dispatch::Main(), [marker] { *marker = true; });
  dispatch::RunUntil([marker] { return *marker; }, 5000);
  dispatch::RunUntilIdle();
}

constexpr int64_t kStepMs = 16;

}  // namespace

void InjectTap(Window& window, Point p, int taps) {
  for (int i = 0; i < taps; ++i) {
    // A finger is down for 50 ms and up for 100, so the next tap begins well within
    // kMultiTapSeconds (0.35 s).
    if (i > 0) Step(100);
    window.SendTouches({{0, TouchPhase::kBegan, p, 0}});
    Step(50);
    window.SendTouches({{0, TouchPhase::kEnded, p, 0}});
  }
  dispatch::RunUntilIdle();
}

void InjectLongPress(Window& window, Point p, double seconds) {
  window.SendTouches({{0, TouchPhase::kBegan, p, 0}});
  Step(static_cast<int64_t>(std::llround(seconds * 1000)));
  window.SendTouches({{0, TouchPhase::kEnded, p, 0}});
  dispatch::RunUntilIdle();
}

void InjectDrag(Window& window, Point from, Point to, int steps, bool cancel) {
  if (steps < 1) steps = 1;
  window.SendTouches({{0, TouchPhase::kBegan, from, 0}});
  for (int i = 1; i <= steps; ++i) {
    Step(kStepMs);
    // With 4 steps from x 0 to 100 the moves land on 25, 50, 75 and 100, so the last move already
    // reaches the end point.
    const double t = static_cast<double>(i) / steps;
    window.SendTouches({{0, TouchPhase::kMoved, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t}, 0}});
  }
  Step(kStepMs);
  window.SendTouches({{0, cancel ? TouchPhase::kCancelled : TouchPhase::kEnded, to, 0}});
  dispatch::RunUntilIdle();
}

void InjectPinch(Window& window, Point c, double from_distance, double to_distance, int steps) {
  if (steps < 1) steps = 1;
  auto at = [&](double d) {
    return std::pair<Point, Point>{{c.x - d / 2, c.y}, {c.x + d / 2, c.y}};
  };
  auto [a0, b0] = at(from_distance);
  window.SendTouches({{0, TouchPhase::kBegan, a0, 0}, {1, TouchPhase::kBegan, b0, 0}});
  // Kept outside the loop so that the fingers lift exactly where they last moved.
  Point a = a0, b = b0;
  for (int i = 1; i <= steps; ++i) {
    Step(kStepMs);
    const double d = from_distance + (to_distance - from_distance) * i / steps;
    std::tie(a, b) = at(d);
    window.SendTouches({{0, TouchPhase::kMoved, a, 0}, {1, TouchPhase::kMoved, b, 0}});
  }
  Step(kStepMs);
  window.SendTouches({{0, TouchPhase::kEnded, a, 0}, {1, TouchPhase::kEnded, b, 0}});
  dispatch::RunUntilIdle();
}

}  // namespace plat::ui
