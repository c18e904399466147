/*
 * Collects view changes into animation blocks and decides when their callbacks run. Begin pushes a
 * block, the setters and RecordChange fill the innermost one, and commit pops it, starts its
 * tracks and schedules its callbacks; Animate does all of this in one call. In clock mode time
 * really passes, while in the other modes callbacks go to the main queue without delay. The state
 * is one static object without a lock, which the main-thread checks help to keep on one thread.
 */
#include "platform/ui/animation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dispatch/dispatch.h"
#include "platform/ui/main_thread.h"

namespace plat::ui {

namespace {

// A block between begin and commit. Its tracks wait here because start time, duration and curve
// are final only at commit, when they are passed in that order.
struct Open {
  AnimationOptions options;
  unsigned bits = 0;
  std::vector<std::function<void(int64_t, int64_t, AnimationCurve)>> tracks;
  std::function<void(bool)> completion;
  std::function<void(const std::string&, bool)> did_stop;
};

struct AnimState {
  AnimationMode mode = AnimationMode::kImmediate;
  bool enabled = true;
  std::vector<Open> open;
  // Delayed tasks by target. The pointer serves only as a key and is not dereferenced here.
  std::map<const void*, std::vector<dispatch::TimerPtr>> performs;
};

AnimState& S() {
  static AnimState s;
  return s;
}

// Rounds to the nearest millisecond: 0.2 gives 200 and 0.0004 gives 0. Negative times count as 0.
int64_t ToMs(double seconds) { return seconds <= 0 ? 0 : static_cast<int64_t>(std::llround(seconds * 1000.0)); }

}  // namespace

void SetAnimationMode(AnimationMode mode) { S().mode = mode; }
AnimationMode GetAnimationMode() { return S().mode; }

double CurveValue(AnimationCurve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case AnimationCurve::kLinear: return t;
    case AnimationCurve::kEaseIn: return t * t;
    case AnimationCurve::kEaseOut: return 1 - (1 - t) * (1 - t);
    case AnimationCurve::kEaseInOut: return t * t * (3 - 2 * t);
  }
  return t;
}

void AfterAnimation(double seconds, std::function<void()> done) {
  if (S().mode == AnimationMode::kClock) {
    dispatch::After(ToMs(seconds), dispatch::Main(), std::move(done));
  } else {
    dispatch::Main()->Async(std::move(done));
  }
}

void BeginAnimations(const std::string& name) {
  RequireMainThread("BeginAnimations");
  Open o;
  o.options.name = name;
  S().open.push_back(std::move(o));
}

// Like the setters below, changes only the innermost open block and does nothing when none is
// open.
void SetAnimationDuration(double seconds) {
  if (!S().open.empty()) S().open.back().options.duration = std::max(0.0, seconds);
}
void SetAnimationDelay(double seconds) {
  if (!S().open.empty()) S().open.back().options.delay = std::max(0.0, seconds);
}
void SetAnimationCurve(AnimationCurve curve) {
  if (!S().open.empty()) S().open.back().options.curve = curve;
}
void SetAnimationDidStop(std::function<void(const std::string&, bool)> did_stop) {
  if (!S().open.empty()) S().open.back().did_stop = std::move(did_stop);
}

void CommitAnimations() {
  RequireMainThread("CommitAnimations");
  if (S().open.empty()) return;
  // Taken off the stack before any callback runs, so a block opened or changed from a track does
  // not touch this one.
  Open o = std::move(S().open.back());
  S().open.pop_back();
  const int64_t delay_ms = ToMs(o.options.delay);
  const int64_t duration_ms = ToMs(o.options.duration);
  if (S().mode == AnimationMode::kClock) {
    // One start time for the whole block keeps its tracks in step. Outside clock mode the tracks
    // are dropped without being called.
    const int64_t start = Clock::MonotonicMs() + delay_ms;
    for (auto& add : o.tracks) add(start, duration_ms, o.options.curve);
  }
  if (!o.completion && !o.did_stop) return;
  auto completion = std::move(o.completion);
  auto did_stop = std::move(o.did_stop);
  std::string name = o.options.name;
  // Waits for delay and duration together: 0.1 and 0.2 seconds make 300 ms in clock mode. The
  // finished flag is always true.
  AfterAnimation(o.options.delay + o.options.duration, [completion, did_stop, name] {
    if (completion) completion(true);
    if (did_stop) did_stop(name, true);
  });
}

void Animate(const AnimationOptions& options, const std::function<void()>& changes,
             std::function<void(bool)> completion) {
  BeginAnimations(options.name);
  // Replaces the whole set of options, so the clamping of negative times has to come after it.
  S().open.back().options = options;
  S().open.back().options.duration = std::max(0.0, options.duration);
  S().open.back().options.delay = std::max(0.0, options.delay);
  S().open.back().completion = std::move(completion);
  // Blocks opened inside changes nest: each must be committed before this returns, or the commit
  // below would close the wrong one.
  if (changes) changes();
  CommitAnimations();
}

std::optional<OpenAnimation> CurrentAnimation() {
  if (S().open.empty()) return std::nullopt;
  return OpenAnimation{S().open.back().options, S().open.back().bits};
}

void SetAnimationOptionBits(unsigned bits) {
  if (!S().open.empty()) S().open.back().bits = bits;
}

void SetAnimationsEnabled(bool enabled) { S().enabled = enabled; }
bool AreAnimationsEnabled() { return S().enabled; }

namespace internal {
// False means nothing was recorded, because no block is open or animations are disabled. The
// block's completion still runs in the disabled case.
bool RecordChange(std::function<void(int64_t, int64_t, AnimationCurve)> add_track) {
  if (S().open.empty() || !S().enabled) return false;
  S().open.back().tracks.push_back(std::move(add_track));
  return true;
}
}  // namespace internal

void PerformAfter(const void* target, double seconds, std::function<void()> task) {
  RequireMainThread("PerformAfter");
  auto& list = S().performs[target];
  // Clears out timers that are no longer valid, so repeated requests for one target do not pile
  // up.
  list.erase(std::remove_if(list.begin(), list.end(), [](const dispatch::TimerPtr& t) { return !t->IsValid(); }),
             list.end());
  list.push_back(dispatch::Timer::Schedule(ToMs(seconds), false, dispatch::Main(), std::move(task)));
}

void CancelPreviousPerformRequests(const void* target) {
  RequireMainThread("CancelPreviousPerformRequests");
  auto it = S().performs.find(target);
  if (it == S().performs.end()) return;
  // Invalidates the timers before dropping them, so the target's pending tasks are cancelled and
  // not merely forgotten.
  for (auto& t : it->second) t->Invalidate();
  S().performs.erase(it);
}

}  // namespace plat::ui
