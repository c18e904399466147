// The national datum offset: WGS-84 longitude and latitude into the national
// datum, a position-dependent shift of some hundreds of metres with a small
// jitter. Angles travel in units of 1/3686400 degree. The state (time, last
// positions, random state) is process-wide and unlocked: call from one thread.
#pragma once

#include <cstdint>

namespace _zenmo_framework {

inline constexpr int kCoordNationalOffsetFailure = -27137;

// 0 on success; -27137 with both outputs 0 outside the accepted box
// (longitude 72.004..137.8347, latitude 0.8293..55.8271 degrees), above
// 5000 m or for a receiver moving too fast. Flag 0 (re)starts the state and
// returns the input. The week is not used. Null outputs are not written.
int CoordNationalOffset(int flag, uint32_t longitude, uint32_t latitude, int height, uint32_t week,
                        uint32_t timeMs, uint32_t* outLongitude, uint32_t* outLatitude);
// Sets the state as a flag-0 call does.
void CoordNationalOffsetInit(uint32_t timeMs, uint32_t longitude, uint32_t latitude);
// Puts the state back to zero, as at program start (tests that run many cases
// in one process).
void CoordNationalOffsetReset();

// Building blocks.
double CoordNationalOffsetSin(double x);
double CoordNationalOffsetLonShift(double x, double y);
double CoordNationalOffsetLatShift(double x, double y);
double CoordNationalOffsetLonDelta(double latitude, double metres);
double CoordNationalOffsetLatDelta(double latitude, double metres);
// The next draw in [0, 1); advances the shared random state.
double CoordNationalOffsetRandom();

}  // namespace _zenmo_framework
