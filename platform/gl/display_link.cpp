/*
 * Runs a repeating tick as a chain of delayed main-queue tasks: Arm queues Fire, and Fire arms the
 * next one before it calls back. A task holds only a weak pointer and the generation it was queued
 * under, so one left over from an earlier generation does nothing.
 */
#include "platform/gl/display_link.h"

#include <cmath>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"

namespace plat::gl {

namespace {
// Rounds up to whole milliseconds, counted from the start so that rounding never adds up:
// refreshes 1, 2 and 3 fall at 17, 34 and 50 ms.
int64_t RefreshMs(uint64_t n) { return static_cast<int64_t>(std::ceil(n * 1000.0 / DisplayLink::kRefreshRate)); }
}  // namespace

std::shared_ptr<DisplayLink> DisplayLink::Create(Tick tick) {
  return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(tick)));
}

DisplayLink::~DisplayLink() = default;

void DisplayLink::SetFrameInterval(int interval) {
  if (interval < 1) return;
  interval_ = interval;
  if (running_) {
    // Re-time from now with the new interval.
    ++generation_;
    start_ms_ = Clock::MonotonicMs();
    refresh_ = static_cast<uint64_t>(interval_);
    Arm();
  }
}

void DisplayLink::Start() {
  if (!valid_ || running_) return;
  running_ = true;
  start_ms_ = Clock::MonotonicMs();
  refresh_ = static_cast<uint64_t>(interval_);
  Arm();
}

void DisplayLink::Arm() {
  const int64_t delay = std::max<int64_t>(0, start_ms_ + RefreshMs(refresh_) - Clock::MonotonicMs());
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  const uint64_t generation = generation_;
  dispatch::After(delay, dispatch::Main(), [weak, generation] {
    if (auto self = weak.lock()) self->Fire(generation);
  });
}

void DisplayLink::Fire(uint64_t generation) {
  if (!valid_ || generation != generation_) return;
  const int64_t now = Clock::MonotonicMs();
  // The next grid point after now.
  while (start_ms_ + RefreshMs(refresh_) <= now) refresh_ += static_cast<uint64_t>(interval_);
  // Armed even when paused, so the chain keeps its grid and unpausing needs no restart.
  Arm();
  if (paused_) return;
  ++ticks_;
  timestamp_ = now / 1000.0;
  auto keep = shared_from_this();
  if (tick_) tick_(*this);
}

void DisplayLink::Invalidate() {
  valid_ = false;
  running_ = false;
  ++generation_;
  tick_ = nullptr;
}

}  // namespace plat::gl
