/*
 * Moves a map view over time and keeps it within the map's limits. AnimateTo and Fling fix a start
 * status, a target status and a duration, then set the running flag; Step turns the elapsed ticks
 * into values, writes them to the caller's status and clamps them. Both starts begin with Stop,
 * which clears the accelerations and the curve flag by which Step chooses its formulas. Messages
 * to the control report the start, the steps and the end.
 */
#include "mapkit/engine/control/MapStatusAnimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/vos/vbase/VUtil.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_framework {

namespace {

constexpr uint32_t kMinDurationMs = 100;

bool NearZero(double v) { return std::fabs(v) <= 1e-7; }

}  // namespace

void ClampMapStatus(const tagMapLimit& limit, CMapStatus& s, int keepViewInside) {
  // The level is clamped first because the tilt floor below depends on it.
  if (s.fLevel < limit.fMinLevel) s.fLevel = limit.fMinLevel;
  if (s.fLevel > limit.fMaxLevel) s.fLevel = limit.fMaxLevel;

  const float level = s.fLevel;
  if (s.fOverlooking < limit.fMinOverlook) {
    if (level > 20) {
      if (s.fOverlooking < -65) s.fOverlooking = -65;
    } else if (level < 16) {
      s.fOverlooking = limit.fMinOverlook;
    } else {
      // Between levels 16 and 20 the floor sinks by 5 per level: with a minimum of -45, level 18
      // allows -45 - 10 = -55.
      const float floor = limit.fMinOverlook - 5 * (level - 16);
      if (s.fOverlooking < floor) s.fOverlooking = floor;
    }
  } else if (s.fOverlooking > limit.fMaxOverlook) {
    s.fOverlooking = limit.fMaxOverlook;
  }

  // One turn is enough for the values between -180 and 0 that a short-way rotation passes through.
  if (s.fRotation > 360) s.fRotation -= 360;
  if (s.fRotation < 0) s.fRotation += 360;

  const double left = limit.nBoundLeft, right = limit.nBoundRight;
  const double top = limit.nBoundTop, bottom = limit.nBoundBottom;
  double& x = s.ptCenter.x;
  double& y = s.ptCenter.y;
  if (!keepViewInside) {
    x = std::min(std::max(x, left), right);
    y = std::min(std::max(y, bottom), top);
    return;
  }
  // Sums of four corners leave 32 bits for far-out quadrangles.
  const tagMapQuadrangle& q = s.mapRound;
  // Half the view's average width: corners 400 apart at top and bottom give 800 / 4 = 200.
  const double w = static_cast<double>((int64_t{q.rt.x} + q.rb.x - q.lt.x - q.lb.x) / 4);
  double h = static_cast<double>((int64_t{q.lt.y} + q.rt.y - q.lb.y - q.rb.y) / 4);
  if (std::fabs(s.fOverlooking) > 0.00001) h *= 0.7071067811865475;
  if (right - left >= 2 * w) {
    x = std::min(std::max(x, left + w), right - w);
  } else {
    // The view is wider than the bound, so the limits swap and the view keeps covering the bound:
    // for a bound of 0 to 300 and w = 200, x stays within 100 to 200.
    x = std::min(x, left + w);
    x = std::max(x, right - w);
  }
  if (top - bottom >= 2 * h) {
    y = std::min(std::max(y, bottom + h), top - h);
  } else {
    y = std::min(y, bottom + h);
    y = std::max(y, top - h);
  }
}

void Interpolator::Init(double start, double end, double duration) {
  m_dStart = start;
  m_dEnd = end;
  m_dDuration = duration;
}

double AccelerationInterpolator::GetValue(double t) {
  const double d = m_dDuration;
  // Speed grows from zero: half the time gives a quarter of the way, t = d the whole displacement.
  return (m_dEnd - m_dStart) * t * t / (d * d);
}

double DecelarationInterpolator::GetValue(double t) {
  const double d = m_dDuration;
  // Speed falls to zero at t = d: half the time already gives three quarters of the way.
  return 2 * (m_dEnd - m_dStart) / (d * d) * (d * t - t * t / 2);
}

double AccelerationDecelerationInterpolator::GetValue(double t) {
  const double d = m_dDuration;
  // Works out to the displacement times 1 - (1 - t/d)^3, the same curve as ease in Step: fastest
  // at the start, 7/8 of the way at half time.
  return (m_dEnd - m_dStart) / (d * d * d / 6) * (d * d * t / 2 + t * t * t / 6 - d * t * t / 2);
}

void CMapStatusAnimation::Stop() {
  m_nRunning = 0;
  for (int i = 0; i < 3; ++i) m_a1[i] = m_a2[i] = 0;
  m_nCurve = 0;
}

void CMapStatusAnimation::AnimateTo(const CMapStatus& current, const CMapStatus& target, int durationMs) {
  Stop();
  if (!m_pControl) return;
  m_pControl->OnResume();
  if (durationMs == 0) {
    CMapStatus t = target;
    m_pControl->SetMapStatus(t, 0, 300);
    return;
  }
  m_nDuration = std::max(static_cast<uint32_t>(std::max(durationMs, 0)), kMinDurationMs);
  m_target = target;
  m_start = current;
  // The short way round.
  if (std::fabs(m_target.fRotation - m_start.fRotation) > 180) {
    // Start 350 and target 10 become -10 and 10; start 10 and target 350 become 10 and -10. Both
    // turn by 20 degrees instead of 340.
    if (m_target.fRotation > 180)
      m_target.fRotation -= 360;
    else
      m_start.fRotation -= 360;
  }
  // With a = difference / (T * T / 4), the first half covers a * (T/2)^2 / 2, which is half the
  // difference; the negated acceleration covers the rest and ends at zero speed.
  const double c = static_cast<double>(m_nDuration) * m_nDuration / 4;
  m_a1[2] = (m_target.fOverlooking - m_start.fOverlooking) / c;
  m_a2[2] = -m_a1[2];
  m_nCurve = 1;
  m_nStartTime = _zenmo_vi::VGetTickCount();
  m_nRunning = 1;
  m_pControl->PostMapMessage(kMapMessageRedraw, kRedrawAnimationStarted, static_cast<long>(m_nStartTime + m_nDuration));
}

void CMapStatusAnimation::Fling(const CMapStatus& current, int speed, int durationMs, double x0, double y0, double x1,
                                double y1) {
  Stop();
  if (speed == 0 || !m_pControl) return;
  if (!(std::fabs(x0 - x1) > 1e-7) && !(std::fabs(y0 - y1) > 1e-7)) return;
  // Without a screen scale there is no speed in map units.
  const float scale = _zenmo_vi::BGLGetDpiScale();
  if (!(scale > 0)) return;
  m_pControl->OnResume();
  m_nDuration = std::max(static_cast<uint32_t>(std::max(durationMs, 0)), kMinDurationMs);
  m_start = current;
  m_target = current;
  const double dx = x0 - x1, dy = y0 - y1;
  const double distance = std::sqrt(dx * dx + dy * dy);
  // Map units per millisecond for each unit of dx or dy: speed 1000 at level 17 with scale 2 and
  // distance 1 gives 1000 * (2 / 2) / 1000 = 1.
  const double perMs = speed * (std::pow(2.0, 18.0 - current.fLevel) / scale) / (distance * 1000);
  // Half of speed times time, as for a motion that slows evenly to a stop: 1 per millisecond over
  // 400 ms moves the centre by 200.
  m_target.ptCenter.x += dx * perMs * m_nDuration / 2;
  m_target.ptCenter.y += dy * perMs * m_nDuration / 2;
  m_nStartTime = _zenmo_vi::VGetTickCount();
  m_nRunning = 1;
  m_pControl->PostMapMessage(kMapMessageRedraw, kRedrawAnimationStarted, static_cast<long>(m_nStartTime + m_nDuration));
}

void CMapStatusAnimation::Step(CMapStatus& s) {
  if (!m_nRunning || !m_pControl) return;
  // Tick differences stay right across the 32-bit wrap.
  const uint32_t g = _zenmo_vi::VGetTickCount() - m_nStartTime;
  const uint32_t total = m_nDuration;
  const uint32_t half = total / 2;
  const double gt = static_cast<double>(g) / total;
  auto ease = [&](double a, double b) { return a + (b - a) * (1 - std::pow(1 - gt, 3)); };

  if (m_nCurve) {
    s.fLevel = static_cast<float>(m_start.fLevel + (m_target.fLevel - m_start.fLevel) * (2 * gt - gt * gt));
    s.fRotation = static_cast<float>(ease(m_start.fRotation, m_target.fRotation));
  }
  s.ptCenter.x = ease(m_start.ptCenter.x, m_target.ptCenter.x);
  s.ptCenter.y = ease(m_start.ptCenter.y, m_target.ptCenter.y);
  s.centerXoffset = static_cast<float>(ease(m_start.centerXoffset, m_target.centerXoffset));
  s.centerYoffset = static_cast<float>(ease(m_start.centerYoffset, m_target.centerYoffset));

  float* const values[3] = {&s.fLevel, &s.fRotation, &s.fOverlooking};
  const float starts[3] = {m_start.fLevel, m_start.fRotation, m_start.fOverlooking};
  // Level and rotation follow the accelerations only without the curves.
  const int first = m_nCurve ? 2 : 0;
  if (g < half) {
    const double sq = static_cast<double>(g) * g / 2;
    for (int i = first; i < 3; ++i)
      if (!NearZero(m_a1[i])) *values[i] = static_cast<float>(starts[i] + sq * m_a1[i]);
  } else if (g < total) {
    // gp is the time since the midpoint. At gp = h the terms add up to h * h * a1 * (1/2 + 1 -
    // 1/2), the whole difference.
    const double gp = g - half;
    const double h = half;
    for (int i = first; i < 3; ++i)
      if (!NearZero(m_a2[i]))
        *values[i] = static_cast<float>(starts[i] + h * h / 2 * m_a1[i] + gp * h * m_a1[i] + gp * gp / 2 * m_a2[i]);
  }

  if (g >= total) {
    // The curves do not stop at total, so a late frame takes the exact targets instead.
    s.ptCenter = m_target.ptCenter;
    s.fLevel = m_target.fLevel;
    s.centerXoffset = m_target.centerXoffset;
    s.centerYoffset = m_target.centerYoffset;
    s.fRotation = m_target.fRotation;
    s.fOverlooking = m_target.fOverlooking;
    Stop();
    m_pControl->PostMapMessage(kMapMessageRedraw, kRedrawAnimationEnded, 0);
  } else {
    _zenmo_vi::CVMsg::PostMessage(kMapMessageStatusChanged, 1, 0, m_pControl);
    m_pControl->PostMapMessage(kMapMessageRedraw, kRedrawRetrySoon, static_cast<long>(m_nStartTime + m_nDuration));
  }

  const tagMapLimit limit = m_pControl->GetMapLimit();
  const bool outside = s.ptCenter.x < limit.nBoundLeft || s.ptCenter.x > limit.nBoundRight ||
                       s.ptCenter.y < limit.nBoundBottom || s.ptCenter.y > limit.nBoundTop;
  // An animation that has just ended reports its end once.
  if (outside && m_nRunning) {
    Stop();
    m_pControl->PostMapMessage(kMapMessageRedraw, kRedrawAnimationEnded, 0);
  }
  // The last frame is clamped too, so a target rotation of -10 ends as 350.
  ClampMapStatus(limit, s, 0);
}

}  // namespace _zenmo_framework
