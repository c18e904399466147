// View animations, in two modes.
//
// Model values change at once in both modes. In immediate mode (the default)
// completions run on a later main-queue turn and renders show the end state.
// In clock mode completions run once plat::Clock passes delay + duration,
// and renders in between show values interpolated along the curve.
//
// The block form (Animate) and the begin/commit form are the same call:
// Animate is BeginAnimations, the changes, then CommitAnimations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plat::ui {

enum class AnimationMode { kImmediate, kClock };
void SetAnimationMode(AnimationMode mode);
AnimationMode GetAnimationMode();

enum class AnimationCurve { kEaseInOut = 0, kEaseIn = 1, kEaseOut = 2, kLinear = 3 };
// Progress t in 0 ... 1 along a curve.
double CurveValue(AnimationCurve curve, double t);

struct AnimationOptions {
  double duration = 0.2;  // seconds
  double delay = 0;       // seconds
  AnimationCurve curve = AnimationCurve::kEaseInOut;
  std::string name;
};

// The innermost open animation (inside Animate's changes or between
// BeginAnimations and CommitAnimations) with the platform's option bits as
// the caller gave them (curve << 16, ...); none outside one.
struct OpenAnimation {
  AnimationOptions options;
  unsigned optionBits = 0;
};
std::optional<OpenAnimation> CurrentAnimation();
// Keeps the bits on the innermost open animation; the curve in its options is
// what runs.
void SetAnimationOptionBits(unsigned bits);

void Animate(const AnimationOptions& options, const std::function<void()>& changes,
             std::function<void(bool finished)> completion = {});

// Begin/commit form. The settings apply to the innermost open animation.
void BeginAnimations(const std::string& name);
void SetAnimationDuration(double seconds);
void SetAnimationDelay(double seconds);
void SetAnimationCurve(AnimationCurve curve);
void SetAnimationDidStop(std::function<void(const std::string& name, bool finished)> did_stop);
void CommitAnimations();

// With animations off, changes made inside an animation are not animated
// (their completion still runs).
void SetAnimationsEnabled(bool enabled);
bool AreAnimationsEnabled();

// Runs done when an animation of the given length that starts now ends: on
// the next main-queue turn in immediate mode, on the clock in clock mode.
void AfterAnimation(double seconds, std::function<void()> done);

// A delayed perform on the main queue that a target can cancel, all at once,
// before it runs.
void PerformAfter(const void* target, double seconds, std::function<void()> task);
void CancelPreviousPerformRequests(const void* target);

namespace internal {
// Called by view setters while an animation is open: the track is added at
// commit, in clock mode only. False when no enabled animation is open.
bool RecordChange(std::function<void(int64_t start_ms, int64_t duration_ms, AnimationCurve curve)> add_track);
}  // namespace internal

}  // namespace plat::ui
