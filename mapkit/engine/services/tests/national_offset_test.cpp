#include "mapkit/engine/services/coord/CoordNationalOffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace national_offset_test {

using namespace _zenmo_framework;

constexpr double kUnits = 3686400.0;
constexpr uint32_t kBeijingLon = 429096960;  // 116.4 degrees
constexpr uint32_t kBeijingLat = 147087360;  // 39.9 degrees

// Each test runs in a process of its own, so the state starts at zero.

TEST(NationalOffset, FirstDrawsFromTheZeroState) {
  EXPECT_EQ(CoordNationalOffsetRandom(), 0.5);
  EXPECT_EQ(CoordNationalOffsetRandom(), 0.75);
}

TEST(NationalOffset, ShiftsBeijingFromTheZeroStateWithJitterAfter) {
  uint32_t lon = 1, lat = 1;
  ASSERT_EQ(CoordNationalOffset(1, kBeijingLon, kBeijingLat, 0, 0, 0, &lon, &lat), 0);
  EXPECT_EQ(lon, 429119994u);
  EXPECT_EQ(lat, 147092559u);
  // About 534 m east and 156 m north.
  EXPECT_NEAR((lon - kBeijingLon) / kUnits * 111320 * std::cos(39.9 * M_PI / 180), 534, 5);
  EXPECT_NEAR((lat - kBeijingLat) / kUnits * 110950, 156, 5);

  // The same position again moves by the jitter only (under one metre,
  // about 29 units of longitude and 33 of latitude here).
  uint32_t lon2 = 0, lat2 = 0;
  ASSERT_EQ(CoordNationalOffset(1, kBeijingLon, kBeijingLat, 0, 0, 0, &lon2, &lat2), 0);
  EXPECT_TRUE(lon2 != lon || lat2 != lat);
  EXPECT_LT(std::abs(static_cast<int64_t>(lon2) - lon), 29);
  EXPECT_LT(std::abs(static_cast<int64_t>(lat2) - lat), 33);
}

TEST(NationalOffset, FlagZeroReturnsTheInputAndRestartsTheRandomState) {
  CoordNationalOffsetRandom();
  uint32_t lon = 0, lat = 0;
  ASSERT_EQ(CoordNationalOffset(0, kBeijingLon, kBeijingLat, 0, 0, 0, &lon, &lat), 0);
  EXPECT_EQ(lon, kBeijingLon);
  EXPECT_EQ(lat, kBeijingLat);
  // rr is 0.3 for time 0: the next draw is (0.3 x 314159269 + 453806245) mod 2 / 2.
  EXPECT_NEAR(CoordNationalOffsetRandom(), 0.85, 1e-6);

  // At time 1000 ms, rr is 1000 - 2801 x 0.357 (about 0.043).
  CoordNationalOffsetInit(1000, kBeijingLon, kBeijingLat);
  double rr = 1000 - 2801 * 0.357;
  EXPECT_NEAR(CoordNationalOffsetRandom(), std::fmod(rr * 314159269 + 453806245, 2) / 2, 1e-9);
}

TEST(NationalOffset, AcceptsTheBoxAndHeightEdgesOnly) {
  // 72.004 and 55.8271 degrees are 265435545.6 and 205801021.44 units.
  const uint32_t lonMin = 265435546, latMax = 205801021;
  struct Case {
    uint32_t lon, lat;
    int height;
    bool ok;
  } cases[] = {
      {lonMin, kBeijingLat, 0, true},
      {lonMin - 1, kBeijingLat, 0, false},
      {kBeijingLon, latMax, 0, true},
      {kBeijingLon, latMax + 1, 0, false},
      {265438345, kBeijingLat, 0, true},  // 72.00476 degrees
      {static_cast<uint32_t>(72.0039 * kUnits), kBeijingLat, 0, false},
      {static_cast<uint32_t>(137.8347 * kUnits), kBeijingLat, 0, true},
      {static_cast<uint32_t>(137.8347 * kUnits) + 1, kBeijingLat, 0, false},
      {kBeijingLon, static_cast<uint32_t>(0.8293 * kUnits), 0, false},  // 0.8292999.. is below
      {kBeijingLon, static_cast<uint32_t>(0.8293 * kUnits) + 1, 0, true},
      {kBeijingLon, kBeijingLat, 5000, true},
      {kBeijingLon, kBeijingLat, 5001, false},
      {kBeijingLon, kBeijingLat, -100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lon << " " << c.lat << " " << c.height);
    uint32_t lon = 7, lat = 7;
    int r = CoordNationalOffset(1, c.lon, c.lat, c.height, 0, 0, &lon, &lat);
    if (c.ok) {
      EXPECT_EQ(r, 0);
      EXPECT_NE(lon, c.lon);
      EXPECT_NE(lat, c.lat);
    } else {
      EXPECT_EQ(r, -27137);
      EXPECT_EQ(lon, 0u);
      EXPECT_EQ(lat, 0u);
    }
  }
}

TEST(NationalOffset, RefusesAFastMoveAfterAPauseOnce) {
  CoordNationalOffsetInit(1000, kBeijingLon, kBeijingLat);
  uint32_t lon = 0, lat = 0;
  // 121 s later and 3185 x 121 + 1000 units away: too fast.
  const uint32_t far = kBeijingLon + 3185 * 121 + 1000;
  EXPECT_EQ(CoordNationalOffset(1, far, kBeijingLat, 0, 0, 122000, &lon, &lat), -27137);
  EXPECT_EQ(lon, 0u);
  // The speed is checked only right after a start.
  EXPECT_EQ(CoordNationalOffset(1, far, kBeijingLat, 0, 0, 244000, &lon, &lat), 0);

  // A slower move after a fresh start passes.
  CoordNationalOffsetInit(1000, kBeijingLon, kBeijingLat);
  EXPECT_EQ(CoordNationalOffset(1, kBeijingLon + 3185 * 121 - 1000, kBeijingLat, 0, 0, 122000, &lon, &lat), 0);
  // Within 120 s, and with a time before the last, nothing is checked.
  CoordNationalOffsetInit(1000, kBeijingLon, kBeijingLat);
  EXPECT_EQ(CoordNationalOffset(1, far, kBeijingLat, 0, 0, 100000, &lon, &lat), 0);
  EXPECT_EQ(CoordNationalOffset(1, far, kBeijingLat, 0, 0, 0, &lon, &lat), 0);
}

TEST(NationalOffset, SeriesSineFollowsTheSine) {
  // The series ends at the 11th power: close near 0, within 5e-4 near pi.
  for (double x = -20; x <= 20; x += 0.01) {
    const double a = std::fmod(std::fabs(x), M_PI);
    ASSERT_NEAR(CoordNationalOffsetSin(x), std::sin(x), a < 1.0 ? 1e-9 : 5e-4) << x;
  }
}

TEST(NationalOffset, DeltasTurnMetresIntoDegrees) {
  // One degree of latitude is about 110.9 km at 40 degrees, one of longitude
  // about 85.4 km, on the Krasovsky ellipsoid.
  EXPECT_NEAR(CoordNationalOffsetLatDelta(40, 110950), 1.0, 2e-3);
  EXPECT_NEAR(CoordNationalOffsetLonDelta(40, 85400), 1.0, 2e-3);
  EXPECT_EQ(CoordNationalOffsetLonDelta(40, 0), 0.0);
}

}  // namespace national_offset_test
