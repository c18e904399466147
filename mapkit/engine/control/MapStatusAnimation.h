// The map status animation of a map control: timed moves and flings, one
// step per drawn frame; and the three interpolators with the same curves.
#pragma once

#include <atomic>
#include <cstdint>

#include "mapkit/engine/control/MapStatus.h"
#include "mapkit/engine/control/VMapbaseInterface.h"

namespace _zenmo_framework {

// The limit clamp of a status: level, overlook, rotation and centre.
// keepViewInside keeps the whole visible quadrangle inside the bound.
void ClampMapStatus(const tagMapLimit& limit, CMapStatus& status, int keepViewInside);

class Interpolator {
 public:
  virtual ~Interpolator() = default;
  void Init(double start, double end, double duration);
  // The displacement from the start value at time t.
  virtual double GetValue(double t) = 0;

 protected:
  double m_dDuration = 0;
  double m_dStart = 0;
  double m_dEnd = 0;
};

class AccelerationInterpolator : public Interpolator {
 public:
  double GetValue(double t) override;
};

class DecelarationInterpolator : public Interpolator {
 public:
  double GetValue(double t) override;
};

class AccelerationDecelerationInterpolator : public Interpolator {
 public:
  double GetValue(double t) override;
};

// The owning control calls every operation with its frame lock held, so
// starts, stops and steps never overlap; only the running flag is read from
// other threads (another control's gestures).
class CMapStatusAnimation {
 public:
  void SetControl(IVMapbaseInterface* control) { m_pControl = control; }
  void AnimateTo(const CMapStatus& current, const CMapStatus& target, int durationMs);
  void Fling(const CMapStatus& current, int speed, int durationMs, double x0, double y0, double x1, double y1);
  // Writes this frame's values into status while running.
  void Step(CMapStatus& status);
  void Stop();
  int IsRunning() const { return m_nRunning.load(); }

 private:
  IVMapbaseInterface* m_pControl = nullptr;
  CMapStatus m_start;
  CMapStatus m_target;
  uint32_t m_nDuration = 0;
  uint32_t m_nStartTime = 0;
  std::atomic<int32_t> m_nRunning{0};
  // First-half and second-half accelerations of level, rotation, overlook.
  double m_a1[3] = {};
  double m_a2[3] = {};
  int32_t m_nCurve = 0;
};

}  // namespace _zenmo_framework
