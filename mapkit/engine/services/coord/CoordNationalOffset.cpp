/*
 * Shifts a longitude and latitude by an offset that depends on the position, with small additions
 * from height, time and a pseudo-random sequence. The main function checks the range, updates the
 * shared tracking state, computes the shift in metres, converts it to degrees and returns to the
 * integer units of the input. A call with flag 0 starts a track and seeds the sequence; later
 * calls compare their time and position with that state. As the state is one unlocked global,
 * calls must not overlap, and their order affects the results.
 */
#include "mapkit/engine/services/coord/CoordNationalOffset.h"

#include <cmath>

#include "mapkit/engine/services/coord/CoordTrunc.h"

namespace _zenmo_framework {

namespace {

// Positions are integers in these units: 116.4 degrees is 429096960.
constexpr double kNoUnitsPerDegree = 3686400.0;  // 3600 x 1024
constexpr double kNoSemiMajor = 6378245.0;
constexpr double kNoEccentricity2 = 0.00669342;
constexpr double kNoMeridianFactor = 6335552.7273521;  // a (1 - e^2)
// The pi constants here have different precision, and exchanging one for another changes the
// computed digits.
constexpr double kNoDeltaPi = 3.1415926;
constexpr double kNoDegToRad = 0.0174532925199433;
constexpr double kNoTwoPi = 6.28318530717959;
constexpr double kNoPi = 3.141592653589793;
constexpr double kNoMinLon = 72.004;
constexpr double kNoMaxLon = 137.8347;
constexpr double kNoMinLat = 0.8293;
constexpr double kNoMaxLat = 55.8271;

// Zero at program start (constant initialisation); unlocked by design.
struct NationalOffsetState {
  double rr;
  uint32_t t1;
  uint32_t t2;
  double x1, y1, x2, y2;
  // Permits the speed test only while it is exactly 3, the value a start gives it.
  double f;
};
NationalOffsetState g_no_state{};

void NoStart(uint32_t timeMs, uint32_t longitude, uint32_t latitude) {
  NationalOffsetState& s = g_no_state;
  s.f = 3;
  s.t1 = s.t2 = timeMs;
  if (timeMs == 0) {
    s.rr = 0.3;
  } else {
    double t = timeMs;
    // 64-bit: past about 8.9 days of milliseconds the quotient leaves int32.
    s.rr = t - static_cast<double>(CoordTruncInt64(t / 0.357)) * 0.357;
  }
  s.x1 = s.x2 = longitude;
  s.y1 = s.y2 = latitude;
}

}  // namespace

// Reduces the angle to at most pi, using sin(a + pi) = -sin(a), then sums the series up to the
// eleventh power. Near pi the result is off by up to about 0.0005, so std::sin in its place would
// change the output.
double CoordNationalOffsetSin(double x) {
  double a = std::fabs(x);
  a = a - static_cast<double>(CoordTruncInt64(a / kNoTwoPi)) * kNoTwoPi;
  bool flipped = false;
  if (a > kNoPi) {
    a -= kNoPi;
    flipped = true;
  }
  double a2 = a * a;
  double a3 = a2 * a;
  double a5 = a3 * a2;
  double a7 = a5 * a2;
  double a9 = a7 * a2;
  double a11 = a9 * a2;
  double s = a - a3 * 0.166666666666667 + a5 * 0.00833333333333333 - a7 * 0.000198412698412698 +
             a9 * 2.75573192239859e-6 - a11 * 2.50521083854417e-8;
  bool negative = (x < 0) != flipped;
  return negative ? -s : s;
}

// Takes degrees relative to longitude 105 and latitude 35 and gives metres; at that origin only
// the constant 300 is left. The nested square roots are the root of the absolute value of x.
double CoordNationalOffsetLonShift(double x, double y) {
  const auto sn = CoordNationalOffsetSin;
  return 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::sqrt(x * x)) +
         (20 * sn(18.849555921538762 * x) + 20 * sn(6.283185307179588 * x)) * 0.6667 +
         (20 * sn(3.141592653589794 * x) + 40 * sn(1.047197551196598 * x)) * 0.6667 +
         (150 * sn(0.2617993877991495 * x) + 300 * sn(0.1047197551196598 * x)) * 0.6667;
}

double CoordNationalOffsetLatShift(double x, double y) {
  const auto sn = CoordNationalOffsetSin;
  return -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::sqrt(x * x)) +
         (20 * sn(18.849555921538762 * x) + 20 * sn(6.283185307179588 * x)) * 0.6667 +
         (20 * sn(3.141592653589794 * y) + 40 * sn(1.047197551196598 * y)) * 0.6667 +
         (160 * sn(0.2617993877991495 * y) + 320 * sn(0.1047197551196598 * y)) * 0.6667;
}

// Divides by the length of one degree along the parallel. On the equator that is about 111321 m,
// so 300 m becomes about 0.0027 degrees.
double CoordNationalOffsetLonDelta(double latitude, double metres) {
  double s = CoordNationalOffsetSin(latitude * kNoDegToRad);
  double c = std::cos(latitude * kNoDegToRad);
  return metres * 180 / (kNoSemiMajor / std::sqrt(1 - kNoEccentricity2 * s * s) * c * kNoDeltaPi);
}

// Uses the curvature radius along the meridian instead, so no cosine is needed.
double CoordNationalOffsetLatDelta(double latitude, double metres) {
  double s = CoordNationalOffsetSin(latitude * kNoDegToRad);
  double b = 1 - kNoEccentricity2 * s * s;
  return metres * 180 / (kNoMeridianFactor / (std::sqrt(b) * b) * kNoDeltaPi);
}

// Multiplies, adds, reduces modulo 2 and halves, which keeps the value from 0 up to but not
// including 1. From a zero state the sum is 453806245, the remainder 1 and the result 0.5. Half
// the sum stays below 383982758, within int32.
double CoordNationalOffsetRandom() {
  double& rr = g_no_state.rr;
  rr = rr * 314159269 + 453806245;
  rr = rr - CoordTruncInt32(rr / 2) * 2.0;
  rr = rr / 2;
  return rr;
}

void CoordNationalOffsetInit(uint32_t timeMs, uint32_t longitude, uint32_t latitude) {
  NoStart(timeMs, longitude, latitude);
}

void CoordNationalOffsetReset() { g_no_state = NationalOffsetState{}; }

int CoordNationalOffset(int flag, uint32_t longitude, uint32_t latitude, int height, uint32_t /*week*/,
                        uint32_t timeMs, uint32_t* outLongitude, uint32_t* outLatitude) {
  auto fail = [&] {
    if (outLongitude) *outLongitude = 0;
    if (outLatitude) *outLatitude = 0;
    return kCoordNationalOffsetFailure;
  };
  if (height > 5000) return fail();
  const double x = longitude / kNoUnitsPerDegree;
  const double y = latitude / kNoUnitsPerDegree;
  if (x < kNoMinLon || x > kNoMaxLon || y < kNoMinLat || y > kNoMaxLat) return fail();

  NationalOffsetState& s = g_no_state;
  if (flag == 0) {
    NoStart(timeMs, longitude, latitude);
    if (outLongitude) *outLongitude = longitude;
    if (outLatitude) *outLatitude = latitude;
    return 0;
  }

  s.t2 = timeMs;
  // A signed difference: a time before the last one counts as no time.
  const double d = (static_cast<double>(timeMs) - static_cast<double>(s.t1)) / 1000.0;
  // Steps of more than 0 and up to 120 seconds match neither branch and keep the reference time
  // and position.
  if (d <= 0) {
    s.t1 = timeMs;
    s.x1 = s.x2;
    s.y1 = s.y2;
    s.f += 3;
  } else if (d > 120) {
    if (s.f == 3) {
      s.f = 0;
      s.x2 = longitude;
      s.y2 = latitude;
      double moved = std::sqrt((s.x2 - s.x1) * (s.x2 - s.x1) + (s.y2 - s.y1) * (s.y2 - s.y1));
      // The limit is in coordinate units per second, about 96 m/s along the equator. A failure
      // leaves f at 0 and the new position in x2, so the next call past 120 seconds skips the test
      // and takes that position as its reference.
      if (moved / d > 3185) return fail();
    }
    s.t1 = timeMs;
    s.x1 = s.x2;
    s.y1 = s.y2;
    s.f += 3;
  }

  const double dx = CoordNationalOffsetLonShift(x - 105, y - 35);
  const double dy = CoordNationalOffsetLatShift(x - 105, y - 35);
  // The milliseconds are taken as degrees, which gives a swing of about one metre either way.
  const double w = CoordNationalOffsetSin(timeMs * kNoDegToRad);
  // Each draw advances the shared state, so the order is fixed: the first goes to the longitude,
  // the second to the latitude. Repeating a call with the same input can therefore give a slightly
  // different result.
  const double r1 = CoordNationalOffsetRandom();
  const double r2 = CoordNationalOffsetRandom();
  const double a = height * 0.001;
  const double lon = (x + CoordNationalOffsetLonDelta(y, a + dx + w + r1)) * kNoUnitsPerDegree;
  const double lat = (y + CoordNationalOffsetLatDelta(y, a + dy + w + r2)) * kNoUnitsPerDegree;
  if (outLongitude) *outLongitude = CoordTruncUInt32(lon);
  if (outLatitude) *outLatitude = CoordTruncUInt32(lat);
  return 0;
}

}  // namespace _zenmo_framework
