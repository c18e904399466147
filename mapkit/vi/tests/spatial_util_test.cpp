/*
 * Checks the projection between degrees and map units, distances on the earth, the coordinate
 * shift, clipping, line simplification and a set of small number helpers. Expected values come
 * from coefficient rows evaluated here by EvalRow, from closed formulas such as the ellipsoidal
 * Mercator, and from tables of fixed cases. Geometry goes in through Fill or Add and comes back
 * through Vec, so whole results compare as plain vectors. The tests build their own inputs; the
 * coordinate shift test also writes process settings, so its steps depend on their order.
 */
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/settings/settings.h"

namespace {

using namespace _zenmo_vi;
using PointArray = CVArray<_VPoint, _VPoint>;

// The equatorial rows as the map service defines them.
const double kLL5[10] = {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718,
                         0.46104986909093,       2351.343141331292, 1.58060784298199, 8.77738589078284,
                         0.37238884252424,       7.45};
// The inverse row has the same layout as kLL5: entries 0 and 1 are the straight line for x, 2 to 8
// the polynomial for y, and 9 the divisor that scales y before the powers are taken.
const double kMC5[10] = {2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08,  7.47137025468032,
                         -3.53937994e-06,       -0.02145144861037,     -1.234426596e-05, 0.00010322952773,
                         -3.23890364e-06,       826088.5};
// Entry i is the lower edge of band i, in falling order. The loops over thresholds stop before the
// last entry, because 0 has no band below it and stays in band 5.
const double kLatThreshold[6] = {75, 60, 45, 30, 15, 0};
// Index i must stand for the same band as in kLatThreshold, since the tests walk both arrays with
// one index.
const double kMCThreshold[6] = {12890594.86, 8362377.87, 5591021, 3481989.83, 1678043.12, 0};

// Evaluates the polynomial part of a row on the magnitude of v, so the result carries no sign and
// callers restore it with copysign. The power p starts at 1 for c[2] and gains one factor of t per
// step, ending with t to the sixth for c[8].
double EvalRow(const double* c, double v) {
  double t = std::fabs(v) / c[9];
  double y = 0, p = 1;
  for (int k = 2; k <= 8; ++k, p *= t) y += c[k] * p;
  return y;
}

void Fill(PointArray& a, std::initializer_list<_VPoint> pts) {
  for (const auto& p : pts) a.Add(p);
}

// Copies the points out, so a result can be compared with a vector literal in one check and a
// failure covers length and content together.
std::vector<_VPoint> Vec(const PointArray& a) { return std::vector<_VPoint>(a.GetData(), a.GetData() + a.GetSize()); }

TEST(Projection, BandChoiceAtZeroAndEveryThreshold) {
  EXPECT_EQ(CoordLLBand(0.0), 5);
  EXPECT_EQ(CoordLLBand(-0.0), 5);
  EXPECT_EQ(CoordMCBand(0.0), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // A threshold itself belongs to the band below it; anything above to its own.
    EXPECT_EQ(CoordLLBand(kLatThreshold[i]), i + 1);
    EXPECT_EQ(CoordLLBand(-kLatThreshold[i]), i + 1);
    // nextafter gives the smallest double above the threshold, so the comparison must be exact:
    // even a tiny tolerance in the band choice would fail here.
    EXPECT_EQ(CoordLLBand(std::nextafter(kLatThreshold[i], 100.0)), i);
    EXPECT_EQ(CoordMCBand(kMCThreshold[i]), i + 1);
    EXPECT_EQ(CoordMCBand(-kMCThreshold[i]), i + 1);
    EXPECT_EQ(CoordMCBand(std::nextafter(kMCThreshold[i], 3e7)), i);
  }
  // Values beyond the highest threshold have no upper limit and stay in band 0, even a latitude
  // past the pole.
  EXPECT_EQ(CoordLLBand(95.0), 0);
  EXPECT_EQ(CoordMCBand(3e7), 0);
}

TEST(Projection, OriginUsesTheEquatorialRowWithPositiveSigns) {
  _VDPoint mc = CoordLLToMC(0.0, 0.0);
  // At zero the scaled value t is 0, so only the constant terms remain: c[0] for x and c[2] for y.
  // They are compared exactly, and a zero input must count as positive or the signs would flip.
  EXPECT_EQ(mc.x, kLL5[0]);
  EXPECT_EQ(mc.y, kLL5[2]);
  // y = 0 is evaluated at 1e-6, x = 0 gives c0.
  _VDPoint ll = CoordMCToLL(0.0, 0.0);
  EXPECT_EQ(ll.x, kMC5[0]);
  EXPECT_DOUBLE_EQ(ll.y, EvalRow(kMC5, 1e-6));
}

TEST(Projection, EquatorialBandFollowsTheGivenRowsAndSigns) {
  // The latitudes stay within 15 degrees on both sides of the equator, so row 5 applies
  // throughout, and the four cases cover all sign combinations of longitude and latitude.
  struct Case { double lon, lat; } cases[] = {{116.4, 14.9}, {-73.9, 7.45}, {0.5, -3.0}, {-179.9, -12.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lat);
    _VDPoint mc = CoordLLToMC(c.lon, c.lat);
    // The row works on magnitudes and the sign is put back afterwards. For longitude -73.9 the
    // line is evaluated at 73.9 and then negated, so the small constant c[0] changes sign as well.
    EXPECT_NEAR(mc.x, std::copysign(kLL5[0] + kLL5[1] * std::fabs(c.lon), c.lon), 1e-8);
    EXPECT_NEAR(mc.y, std::copysign(EvalRow(kLL5, c.lat), c.lat), 1e-8);
    _VDPoint ll = CoordMCToLL(mc);
    // The expected value is worked out from mc and the inverse row, not from the starting
    // longitude. The small mismatch between the two directions therefore plays no part, and the
    // tolerance can be tight.
    EXPECT_NEAR(ll.x, std::copysign(kMC5[0] + kMC5[1] * std::fabs(mc.x), mc.x), 1e-12);
    EXPECT_NEAR(ll.y, std::copysign(EvalRow(kMC5, mc.y), mc.y), 1e-12);
  }
}

TEST(Projection, MapUnitsAreClampedAndKeptOffZero) {
  // as_x and as_y name the input that must behave identically. A y closer to zero than 1e-6 is
  // moved out to 1e-6 with its sign kept, while both 0.0 and -0.0 go to the positive side.
  struct Case { double x, y, as_x, as_y; } cases[] = {
      {3e7, -3e7, kVMapLimit, -kVMapLimit},
      {-3e7, 3e7, -kVMapLimit, kVMapLimit},
      {1000, 0.0, 1000, 1e-6},
      {1000, -0.0, 1000, 1e-6},
      {1000, 5e-7, 1000, 1e-6},
      {1000, -5e-7, 1000, -1e-6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    _VDPoint a = CoordMCToLL(c.x, c.y);
    _VDPoint b = CoordMCToLL(c.as_x, c.as_y);
    // Exact equality is right here, because after clamping both calls work on the same numbers.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
  }
}

// Worst latitude error of LL -> MC -> LL over a band, longitudes included.
double WorstRoundTrip(double lo, double hi, double* worst_lon) {
  double worst = 0;
  *worst_lon = 0;
  const int steps = 20000;
  // Latitude rises evenly and includes both ends of the band, while longitude jumps about. 7919
  // shares no factor with 20000, so the first 20000 steps use each longitude slot once; k = 1
  // gives slot 7919 and a longitude near -37.456.
  for (int k = 0; k <= steps; ++k) {
    double lat = lo + (hi - lo) * k / steps;
    // Beyond 179.998 degrees x passes the map's edge and is clamped.
    double lon = -179.99 + 359.98 * ((k * 7919) % steps) / steps;
    _VDPoint ll = CoordMCToLL(CoordLLToMC(lon, lat));
    worst = std::fmax(worst, std::fabs(ll.y - lat));
    *worst_lon = std::fmax(*worst_lon, std::fabs(ll.x - lon));
  }
  return worst;
}

TEST(Projection, RoundTripPerBand) {
  // The polynomial form (degree 6 in |lat| / c9 over fixed bands) limits how
  // well the two directions invert each other where Mercator curves hardest.
  struct Case { int band; double lo, hi, limit; } cases[] = {
      {5, 0, 15, 1e-6},       {4, 15, 30, 1e-6},     {3, 30, 45, 1e-6},
      {2, 45, 60, 1.5e-6},    {1, 60, 75, 4e-5},     {0, 75, 85.05, 5e-4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    double lon_err;
    double up = WorstRoundTrip(c.lo, c.hi, &lon_err);
    // The mirrored southern band must meet the same limit, which catches a sign handled
    // differently in one of the directions.
    double down = WorstRoundTrip(-c.hi, -c.lo, &lon_err);
    EXPECT_LE(up, c.limit);
    EXPECT_LE(down, c.limit);
    EXPECT_LE(lon_err, 1e-7);
    // The measured error is printed as well as checked, so the distance to the limit shows even
    // when the test passes.
    std::printf("band %d: worst round trip %.3g deg\n", c.band, std::fmax(up, down));
  }
}

TEST(Projection, FollowsTheEllipsoidalMercator) {
  // The ellipsoid of the equatorial row: its c1 is metres per degree of
  // longitude; the eccentricity is the one that row was fitted with.
  const double a = kLL5[1] * 180.0 / std::numbers::pi;
  const double e = std::sqrt(0.0067686585);
  // The northing of the ellipsoidal Mercator projection: the tangent term is the spherical part
  // and the power term corrects for the flattening. At latitude 0 both factors are 1, so the
  // logarithm gives 0.
  auto mercator = [&](double lat) {
    double p = lat * std::numbers::pi / 180.0, s = std::sin(p);
    return a * std::log(std::tan(std::numbers::pi / 4 + p / 2) * std::pow((1 - e * s) / (1 + e * s), e / 2));
  };
  // A degree-6 row cannot follow the projection's growth near the pole as
  // closely as near the equator.
  struct Case { double lo, hi, metres; } cases[] = {
      {0, 15, 0.1}, {15, 30, 0.01}, {30, 45, 0.05}, {45, 60, 0.3}, {60, 75, 10}, {75, 85, 250}};
  for (const auto& c : cases) {
    double worst = 0;
    for (double lat = c.lo; lat <= c.hi; lat += 0.01) {
      worst = std::fmax(worst, std::fabs(CoordLLToMC(0, lat).y - mercator(lat)));
    }
    EXPECT_LT(worst, c.metres) << c.lo;
  }
  // Subtracting the value at longitude 0 cancels the constant c[0], which leaves the metres per
  // degree alone.
  EXPECT_NEAR(CoordLLToMC(1, 0).x - CoordLLToMC(0, 0).x, 111320.70207, 1e-5);
}

TEST(Projection, BandsJoinWithoutAStep) {
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    double t = kLatThreshold[i];
    // The threshold itself uses row i + 1 and the next double uses row i. The two inputs are
    // practically the same latitude, so the difference measures the gap between the rows and not
    // the slope of the projection.
    double below = CoordLLToMC(0, t).y;
    double above = CoordLLToMC(0, std::nextafter(t, 100.0)).y;
    EXPECT_LT(std::fabs(above - below), 1.0);
    // The inverse, in metres along the meridian.
    double y = kMCThreshold[i];
    double lat_below = CoordMCToLL(0, y).y;
    double lat_above = CoordMCToLL(0, std::nextafter(y, 3e7)).y;
    // 111320 metres per degree turns the gap in latitude into metres, so both directions are held
    // to the same limit of one metre.
    EXPECT_LT(std::fabs(lat_above - lat_below) * 111320.0, 1.0);
  }
}

TEST(Projection, BothDirectionsRiseMonotonically) {
  double prev = CoordLLToMC(0, 0).y;
  // The sweep crosses the band edges, so a row that starts lower than its neighbour ends would
  // fail too. The assertion ends the test at the first fall, since later comparisons would only
  // repeat it.
  for (double lat = 0.001; lat <= 85.1; lat += 0.001) {
    double y = CoordLLToMC(0, lat).y;
    ASSERT_GT(y, prev) << lat;
    prev = y;
  }
  // An input of 0 is evaluated at 1e-6, still far below the first step of 1000, so the strict
  // comparison holds from the start.
  double prev_lat = CoordMCToLL(0, 0).y;
  for (double y = 1000; y <= kVMapLimit; y += 1000) {
    double lat = CoordMCToLL(0, y).y;
    ASSERT_GT(lat, prev_lat) << y;
    prev_lat = lat;
  }
  // The map's edge is near 85 degrees, as the world rectangle expects.
  EXPECT_NEAR(CoordMCToLL(0, kVMapLimit).y, 85.1, 0.1);
}

TEST(Distance, WrapsClampsAndMeasures) {
  // The value is pi rounded to single precision and widened again. Expected distances must use it
  // too, because with the exact pi they would miss the tolerance of 1e-6 metres.
  const double deg = 3.1415927410125732 / 180.0;
  struct Case { double lon1, lat1, lon2, lat2, metres; } cases[] = {
      {0, 80, 0, 90, 0},                      // both latitudes clamp to 74
      {190, 0, -170, 0, 0},                   // both longitudes wrap to -170
      {0, 0, 1, 0, deg * kVEarthRadius},      // one degree along the equator
      {0, 0, 0, 74, 74 * deg * kVEarthRadius},
      {0, -100, 0, 100, 148 * deg * kVEarthRadius},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lon1);
    EXPECT_NEAR(GetDistanceByLL(c.lon1, c.lat1, c.lon2, c.lat2), c.metres, 1e-6);
  }
  // Across the date line the single-precision pi costs about a metre.
  EXPECT_NEAR(GetDistanceByLL(179.5, 0, -179.5, 0), deg * kVEarthRadius, 1.5);
}

TEST(Distance, SamePointNeverGivesANonNumber) {
  // sin^2 + cos^2 rounds a little above 1 for some latitudes; acos of that
  // would be a non-number.
  int above_one = 0;
  for (double lat = -1.5; lat <= 1.5; lat += 0.0137) {
    if (std::sin(lat) * std::sin(lat) + std::cos(lat) * std::cos(lat) > 1.0) ++above_one;
    // The argument order differs from GetDistanceByLL: both longitudes come first, then both
    // latitudes, all in radians.
    double d = GetDistanceByRadians(0.3, 0.3, lat, lat);
    EXPECT_FALSE(std::isnan(d)) << lat;
    // Equal points need not give exactly 0. acos is steep near 1, so one rounding step below 1
    // already yields about 1.5e-8 radians, or roughly 0.1 metres.
    EXPECT_LT(d, 0.5) << lat;
  }
  // Confirms that the sampled latitudes include sums above 1; without one, the loop would pass
  // without touching the case it is meant for.
  EXPECT_GT(above_one, 0);
  // Antipodes: v at -1 gives half the circumference, not a non-number.
  EXPECT_NEAR(GetDistanceByRadians(0, std::numbers::pi, 0, 0), std::numbers::pi * kVEarthRadius, 1e-6);
}

TEST(Distance, ByMapUnitsMatchesDegrees) {
  _VDPoint a = CoordLLToMC(116.3, 39.9), b = CoordLLToMC(121.5, 31.2);
  // The degrees are taken back from the map units rather than from the literals, so both distances
  // start from the same points and the round-trip error stays out.
  _VDPoint la = CoordMCToLL(a), lb = CoordMCToLL(b);
  EXPECT_NEAR(GetDistanceByMC(a.x, a.y, b.x, b.y), GetDistanceByLL(la.x, la.y, lb.x, lb.y), 1e-6);
  // Fixes the absolute size at about 1067 km, which the agreement between the two functions alone
  // would not show.
  EXPECT_NEAR(GetDistanceByMC(a.x, a.y, b.x, b.y), 1.067e6, 1e4);
}

TEST(Distance, EndlessInputsReturn) {
  // Near 1e300 neighbouring doubles lie much further apart than 360, so subtracting one turn at a
  // time would change nothing and never end. Only a finite result is required.
  EXPECT_TRUE(std::isfinite(GetDistanceByLL(1e300, 0, 0, 0)));
  // An endless longitude would keep the wrap loop going; it gives a non-number.
  EXPECT_TRUE(std::isnan(GetDistanceByLL(std::numeric_limits<double>::infinity(), 0, 0, 0)));
}

TEST(CoordShift, MovesSlightlyAndFollowsTheSettings) {
  _VDPoint in{116.404, 39.915}, out{0, 0};
  EXPECT_EQ(CoordOffsetEncrypt(in, nullptr), 0);
  ASSERT_EQ(CoordOffsetEncrypt(in, &out), 1);
  // The shift is measured with the settings as found, so this part has to come before the loop
  // that sets them to zero. Equal input must also give equal output.
  EXPECT_GT(std::fabs(out.x - in.x) + std::fabs(out.y - in.y), 1e-3);
  EXPECT_LT(std::fabs(out.x - in.x), 0.02);
  EXPECT_LT(std::fabs(out.y - in.y), 0.02);
  _VDPoint again{0, 0};
  CoordOffsetEncrypt(in, &again);
  EXPECT_EQ(again.x, out.x);
  EXPECT_EQ(again.y, out.y);

  for (const char* name : {"length_amplitude", "angle_amplitude", "offset_x", "offset_y"}) {
    plat::settings::Set(std::string("mapkit.coord_shift.") + name, 0.0);
  }
  // With both amplitudes and both offsets at zero the shift vanishes up to rounding. It also shows
  // that a changed setting takes effect on the next call.
  CoordOffsetEncrypt(in, &out);
  EXPECT_NEAR(out.x, in.x, 1e-12);
  EXPECT_NEAR(out.y, in.y, 1e-12);
  plat::settings::Set("mapkit.coord_shift.offset_x", 1.0);
  CoordOffsetEncrypt(in, &out);
  // offset_x is added in degrees, unscaled: 116.404 becomes 117.404.
  EXPECT_NEAR(out.x, in.x + 1.0, 1e-12);
}

TEST(Clip, SegmentCases) {
  const CVRect r(0, 0, 10, 10);
  // The units digit of the code tells that the first end was moved and the tens digit that the
  // second was, so 11 means both. 0 means unchanged and -1 means no contact, in which case the
  // input ends are handed back. Edges belong to the rectangle, and y grows downwards.
  struct Case { _VPoint a, b; int code; _VPoint sa, sb; } cases[] = {
      {{-5, 5}, {15, 5}, 11, {0, 5}, {10, 5}},   // crosses both sides
      {{2, 2}, {8, 8}, 0, {2, 2}, {8, 8}},       // inside
      {{5, 5}, {5, 20}, 10, {5, 5}, {5, 10}},    // leaves at the bottom
      {{5, -5}, {5, 5}, 1, {5, 0}, {5, 5}},      // enters at the top
      {{0, 2}, {0, 8}, 0, {0, 2}, {0, 8}},       // along the edge x = 0
      {{-1, 2}, {-1, 8}, -1, {-1, 2}, {-1, 8}},  // parallel, just outside
      {{-5, -5}, {-1, 20}, -1, {-5, -5}, {-1, 20}},
      {{10, 10}, {20, 20}, 10, {10, 10}, {10, 10}},  // touches the corner
      {{-3, 3}, {3, -3}, 11, {0, 0}, {0, 0}},        // meets the corner only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << " -> " << c.b.x << "," << c.b.y);
    _VPoint s, e;
    EXPECT_EQ(ClipSegment(c.a, c.b, r, &s, &e), c.code);
    EXPECT_EQ(s, c.sa);
    EXPECT_EQ(e, c.sb);
  }
}

TEST(Clip, FlagsOfEveryCode) {
  struct Case { int code, s, e; } cases[] = {{11, 1, 1}, {10, 0, 1}, {1, 1, 0}, {0, 0, 0}, {-1, 0, 0}, {7, 0, 0}};
  for (const auto& c : cases) {
    // The flags start at 9, so one that is left unwritten shows up. Codes without a moved end,
    // including the unknown 7, must set both to 0 and still be returned unchanged.
    int s = 9, e = 9;
    EXPECT_EQ(GetClipFlags(c.code, &s, &e), c.code);
    EXPECT_EQ(s, c.s) << c.code;
    EXPECT_EQ(e, c.e) << c.code;
  }
}

TEST(Clip, PolylineRunsAreJoined) {
  const CVRect r(0, 0, 10, 10);
  // The result is the number of points written, 0 when nothing is inside, and -1 for missing input
  // or fewer than two points. In the first case the line leaves at (5,10) and returns there: the
  // shared vertex (5,5) is written once, but the return point opens a new run and is written
  // again.
  struct Case { std::vector<_VPoint> in; int result; std::vector<_VPoint> out; } cases[] = {
      {{{-5, 5}, {5, 5}, {5, 15}, {5, 20}, {5, 5}}, 5, {{0, 5}, {5, 5}, {5, 10}, {5, 10}, {5, 5}}},
      {{{1, 1}, {2, 2}, {3, 3}}, 3, {{1, 1}, {2, 2}, {3, 3}}},
      {{{-5, -5}, {-5, 20}, {20, 20}}, 0, {}},
      {{{-5, 5}, {5, 5}, {15, 5}}, 3, {{0, 5}, {5, 5}, {10, 5}}},
      {{{5, 5}, {5, 15}, {5, 25}}, 2, {{5, 5}, {5, 10}}},
      {{{5, 5}}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    PointArray in, out;
    for (const auto& p : c.in) in.Add(p);
    // A leftover point in the output must be gone afterwards, since clipping replaces the content
    // and does not append.
    out.Add({99, 99});
    EXPECT_EQ(ClipPolyline(&in, r, &out), c.result);
    if (c.result >= 0) {
      EXPECT_EQ(Vec(out), c.out);
    }
  }
  PointArray out;
  EXPECT_EQ(ClipPolyline(nullptr, r, &out), -1);
}

TEST(Clip, GeometryPartsAndFilter) {
  CComplexPt g;
  g.SetType(2);
  PointArray a;
  Fill(a, {{-5, 5}, {15, 5}});
  PointArray b;
  Fill(b, {{20, 20}, {30, 30}});
  PointArray c;
  Fill(c, {{1, 1}, {9, 9}, {12, 1}});
  g.AddPart(&a);
  g.AddPart(&b);
  g.AddPart(&c);
  CComplexPt out;
  // The second part lies wholly outside and is dropped, so three parts become two.
  ASSERT_EQ(ClipComplexPt(&g, CVRect(0, 0, 10, 10), &out), 2);
  EXPECT_EQ(Vec(*out.GetPart(0)), (std::vector<_VPoint>{{0, 5}, {10, 5}}));
  // Neither the type 2 of the input nor a bound is carried over, so a caller who needs them has to
  // set them again.
  EXPECT_EQ(out.GetType(), 0);
  EXPECT_TRUE(out.GetBound().IsRectNull());

  // In place: the input is read before the output is cleaned.
  CComplexPt same(g);
  EXPECT_EQ(ClipComplexPt(&same, CVRect(0, 0, 10, 10), &same), 2);

  PointArray single;
  Fill(single, {{3, 3}});
  // The single point is added only after the successful clips, because one part that is too short
  // makes the whole call fail with -2.
  g.AddPart(&single);
  EXPECT_EQ(ClipComplexPt(&g, CVRect(0, 0, 10, 10), &out), -2);
  EXPECT_EQ(ClipComplexPt(nullptr, CVRect(0, 0, 10, 10), &out), -1);

  // Strictly inside: points on an edge are left out.
  CComplexPt f;
  // Filtering accepts parts of one point. Of the four parts, the first two have no point inside
  // and vanish, the third loses (12,1), and the last stays whole.
  ASSERT_EQ(FilterPointsInRect(&g, CVRect(0, 0, 10, 10), &f), 2);
  EXPECT_EQ(Vec(*f.GetPart(0)), (std::vector<_VPoint>{{1, 1}, {9, 9}}));
  EXPECT_EQ(Vec(*f.GetPart(1)), (std::vector<_VPoint>{{3, 3}}));
  EXPECT_EQ(FilterPointsInRect(&g, CVRect(0, 0, 10, 10), nullptr), -1);
}

TEST(PointToSegment, NearestPointAndDistance) {
  // For the last case the foot lies at 0.4 of the segment, at (1.2, 0.4). The squared distance
  // 0.04 + 0.36 = 0.4 is taken from that exact foot, while the stored nearest point is cut to (1,
  // 0).
  struct Case { _VPoint p, a, b; double d2; _VPoint nearest; } cases[] = {
      {{5, 5}, {0, 0}, {10, 0}, 25, {5, 0}},     // foot of the perpendicular
      {{-3, 4}, {0, 0}, {10, 0}, 25, {0, 0}},    // before A
      {{13, 4}, {0, 0}, {10, 0}, 25, {10, 0}},   // beyond B
      {{3, 4}, {0, 0}, {0, 0}, 25, {0, 0}},      // degenerate segment
      {{1, 1}, {0, 0}, {3, 1}, 0.4, {1, 0}},     // foot truncated toward zero
  };
  for (const auto& c : cases) {
    _VSegmentDist rec{};
    EXPECT_NEAR(PointToSegmentDist2(c.p, c.a, c.b, &rec), c.d2, 1e-9);
    EXPECT_EQ(rec.pt, c.p);
    EXPECT_NEAR(rec.dist2, c.d2, 1e-9);
    EXPECT_EQ(rec.nearest, c.nearest);
  }
}

TEST(DouglasPeucker, ToleranceBoundary) {
  // The tolerance is in map units and the points are stored in hundredths, so 1 means 100 here,
  // and a point exactly at the limit is kept. In the case with two equally far points, (10,500)
  // splits the line, and (20,500) is then only about 10 from the line to (30,0).
  struct Case { std::vector<_VPoint> in; double tol; std::vector<_VPoint> kept; } cases[] = {
      {{{0, 0}, {50, 99}, {100, 0}}, 1, {{0, 0}, {100, 0}}},             // 99 < 100
      {{{0, 0}, {50, 100}, {100, 0}}, 1, {{0, 0}, {50, 100}, {100, 0}}}, // at the tolerance: kept
      {{{0, 0}, {50, -100}, {100, 0}}, 1, {{0, 0}, {50, -100}, {100, 0}}},
      {{{0, 0}, {100, 0}}, 5, {{0, 0}, {100, 0}}},
      // Two equally far points: the earlier one splits and the later falls.
      {{{0, 0}, {10, 500}, {20, 500}, {30, 0}}, 1, {{0, 0}, {10, 500}, {30, 0}}},
      {{{0, 0}, {10, 1}, {20, 0}, {30, 1}, {40, 0}}, 1, {{0, 0}, {40, 0}}},
  };
  for (const auto& c : cases) {
    PointArray in, out;
    for (const auto& p : c.in) in.Add(p);
    EXPECT_EQ(DouglasPeucker(&in, &out, c.tol), static_cast<int>(c.kept.size()));
    EXPECT_EQ(Vec(out), c.kept);
  }
  PointArray one, out;
  Fill(one, {{1, 1}});
  EXPECT_EQ(DouglasPeucker(&one, &out, 1), -1);
}

TEST(DouglasPeucker, RangeAndLevels) {
  // The tolerance halves with each level: 8, 4 and 1 map units at levels 17, 18 and 20.
  EXPECT_EQ(LevelTolerance(18), 4.0);
  EXPECT_EQ(LevelTolerance(17), 8.0);
  EXPECT_EQ(LevelTolerance(20), 1.0);
  // Level 18: tolerance 4 map units = 400 stored.
  PointArray in;
  Fill(in, {{0, 0}, {500, 399}, {1000, 0}, {1500, 400}, {2000, 0}});
  PointArray out;
  // (1500,400) is exactly 400 from the base line and splits it. The two points before it are then
  // about 257 from the new line to the origin and fall, although (500,399) was 399 from the first
  // one.
  EXPECT_EQ(SimplifyByLevel(&in, &out, 18), 3);
  EXPECT_EQ(Vec(out), (std::vector<_VPoint>{{0, 0}, {1500, 400}, {2000, 0}}));
  EXPECT_EQ(SimplifyByLevel(&in, &out, 19), 5);  // tolerance 200 keeps all

  // Only the range is read and written.
  EXPECT_EQ(DouglasPeuckerRange(&in, 1, 3, &out, 1), 3);
  EXPECT_EQ(Vec(out), (std::vector<_VPoint>{{500, 399}, {1000, 0}, {1500, 400}}));
  EXPECT_EQ(SimplifyRangeByLevel(&in, 0, 3, &out, 18), 2);
  EXPECT_EQ(Vec(out), (std::vector<_VPoint>{{0, 0}, {1000, 0}}));
  EXPECT_EQ(DouglasPeuckerRange(&in, 0, 1, &out, 1), -1);
  EXPECT_EQ(DouglasPeuckerRange(&in, 3, 5, &out, 1), -1);  // past the end
}

TEST(Simplify, GeometryLevelsAndClosedRings) {
  CComplexPt g;
  g.SetType(3);
  g.SetBound({0, 0}, {2000, 400});
  PointArray ring;
  // The ends coincide, so the farthest point from them, (2000,0), splits the ring first. At level
  // 18 the limit is 400: (1000,100) falls and (1000,400) is kept.
  Fill(ring, {{0, 0}, {1000, 100}, {2000, 0}, {1000, 400}, {0, 0}});
  PointArray single;
  Fill(single, {{7, 7}});
  PointArray empty;
  g.AddPart(&ring);
  g.AddPart(&single);
  g.AddPart(&empty);

  CComplexPt out;
  // Levels 0 and 23 and a missing input are refused with 0, and the output stays empty.
  EXPECT_EQ(SimplifyComplexPt(&g, 0, &out, 0), 0);
  EXPECT_EQ(SimplifyComplexPt(&g, 23, &out, 0), 0);
  EXPECT_EQ(SimplifyComplexPt(nullptr, 18, &out, 0), 0);
  EXPECT_EQ(out.GetPartSize(), 0);

  ASSERT_EQ(SimplifyComplexPt(&g, 18, &out, 0), 1);
  EXPECT_EQ(Vec(*out.GetPart(0)), (std::vector<_VPoint>{{0, 0}, {2000, 0}, {1000, 400}, {0, 0}}));
  // Type and bound are kept here, unlike after ClipComplexPt.
  EXPECT_EQ(out.GetType(), 3);
  EXPECT_EQ(out.GetBound(), CVRect(0, 0, 2000, 400));

  CComplexPt closed;
  // With the last argument set to 1, the closed ring passes through unsimplified and the single
  // point is kept as well. The empty part is dropped either way.
  ASSERT_EQ(SimplifyComplexPt(&g, 18, &closed, 1), 2);
  EXPECT_EQ(Vec(*closed.GetPart(0)), (std::vector<_VPoint>{{0, 0}, {1000, 100}, {2000, 0}, {1000, 400}, {0, 0}}));
  EXPECT_EQ(Vec(*closed.GetPart(1)), (std::vector<_VPoint>{{7, 7}}));
  // The output is appended to, not cleaned.
  EXPECT_EQ(SimplifyComplexPt(&g, 18, &closed, 1), 4);

  CComplexPt range;
  EXPECT_EQ(SimplifyComplexPtRange(&g, 0, 3, 21, &range), 0);
  EXPECT_EQ(SimplifyComplexPtRange(&g, 0, 0, 18, &range), 0);
  EXPECT_EQ(SimplifyComplexPtRange(&g, -1, 3, 18, &range), 0);
  // Start and count apply to points: the first three of the ring are read, and (1000,100) falls
  // below the 200 of level 19.
  ASSERT_EQ(SimplifyComplexPtRange(&g, 0, 3, 19, &range), 1);
  EXPECT_EQ(Vec(*range.GetPart(0)), (std::vector<_VPoint>{{0, 0}, {2000, 0}}));
}

TEST(SmallFunctions, AnglesAndNumbers) {
  // Bearings run clockwise from the positive y axis, and z has no influence. The exact quarter
  // turn is divided by the slightly larger single-precision pi, which gives a little less than 90.
  struct Bearing { _VDPoint3 a, b; double deg; } bearings[] = {
      {{0, 0, 0}, {1, 0, 0}, 89.99999749552191},   // single-precision pi
      {{0, 0, 0}, {0, -1, 0}, 179.99999499104382},
      {{0, 0, 0}, {0, 1, 0}, 0},
      {{0, 0, 0}, {-1, 0, 0}, 360 - 89.99999749552191},
      {{3, 4, 5}, {3, 4, 5}, 0},
      {{3, 4, 5}, {3, 4, 6}, 0},  // differs only in z: atan2(0, 0)
  };
  for (const auto& b : bearings) EXPECT_DOUBLE_EQ(GetBearing(b.a, b.b), b.deg);

  // Both 0 and 360 are valid results. 720 comes down to 360 and stops there, while -720 comes up
  // to 0.
  struct Angle { double in, out; } angles[] = {{-30, 330}, {720, 360}, {360, 360}, {0, 0}, {-720, 0}, {725, 5}};
  for (const auto& a : angles) {
    double v = a.in;
    NormalizeAngle(v);
    EXPECT_DOUBLE_EQ(v, a.out) << a.in;
  }
  double huge = 1e300, inf = std::numeric_limits<double>::infinity();
  NormalizeAngle(huge);
  EXPECT_TRUE(huge >= 0 && huge <= 360);
  NormalizeAngle(inf);  // returns instead of looping

  // Both limits belong to the range, so 540 ends at 180 and not at -180. An empty or reversed
  // range returns the value unchanged.
  struct Wrap { double v, lo, hi, out; } wraps[] = {
      {190, -180, 180, -170}, {-190, -180, 180, 170}, {180, -180, 180, 180},
      {540, -180, 180, 180}, {5, 0, 0, 5}, {5, 10, 0, 5}};
  for (const auto& w : wraps) EXPECT_DOUBLE_EQ(WrapValue(w.v, w.lo, w.hi), w.out) << w.v;
  EXPECT_EQ(WrapValue(inf, 0, 1), inf);
  double far = WrapValue(1e300, -180, 180);
  EXPECT_TRUE(far >= -180 && far <= 180);

  EXPECT_EQ(Clamp(5, 0, 3), 3);
  EXPECT_EQ(Clamp(-5, 0, 3), 0);
  EXPECT_EQ(Clamp(2, 0, 3), 2);
  EXPECT_DOUBLE_EQ(DegToRad(180), 3.1415927410125732);
  EXPECT_DOUBLE_EQ(RadToDeg(3.1415927410125732), 180);

  // The second argument picks the formula: 0 gives about 121.4 for an input of 3 and 1 gives about
  // 286.3, while an unknown choice such as 7 leaves just the base of 100.
  EXPECT_DOUBLE_EQ(LevelCurve(3, 0), 2.6 * std::pow(3 * std::log(2.6), 2) + 100);
  EXPECT_DOUBLE_EQ(LevelCurve(3, 1), 65 * 3 * std::log(2.6) + 100);
  EXPECT_DOUBLE_EQ(LevelCurve(3, 2), 32);
  EXPECT_DOUBLE_EQ(LevelCurve(3, 7), 100);
}

// Beyond 16 turns the result is still the Part's loop's: an exact multiple
// ends on high (from above) or low (from below), as the loop would.
TEST(SmallFunctions, LargeInputsKeepTheLoopsEndPoints) {
  // The plain loops serve as the reference. Their strict comparisons decide which end an exact
  // multiple lands on: 1000 in the range 0 to 10 stops at 10, and -1000 stops at 0.
  auto loopWrap = [](double v, double lo, double hi) {
    while (v > hi) v -= hi - lo;
    while (v < lo) v += hi - lo;
    return v;
  };
  auto loopAngle = [](double v) {
    while (v < 0) v += 360;
    while (v > 360) v -= 360;
    return v;
  };
  struct Angle { double in, out; } angles[] = {
      {7200, 360}, {-7200, 0}, {360 * 17, 360}, {7230, 30}, {-7230, 330}, {360 * 40 + 0.5, 0.5}};
  for (const auto& a : angles) {
    double v = a.in;
    NormalizeAngle(v);
    EXPECT_DOUBLE_EQ(v, a.out) << a.in;
    EXPECT_DOUBLE_EQ(v, loopAngle(a.in)) << a.in;
  }
  struct Wrap { double v, lo, hi, out; } wraps[] = {
      {6300, -180, 180, 180}, {-6660, -180, 180, -180}, {6310, -180, 180, -170},
      {-6670, -180, 180, 170}, {1000, 0, 10, 10}, {-1000, 0, 10, 0}, {1003, 0, 10, 3}};
  for (const auto& w : wraps) {
    EXPECT_DOUBLE_EQ(WrapValue(w.v, w.lo, w.hi), w.out) << w.v;
    EXPECT_DOUBLE_EQ(WrapValue(w.v, w.lo, w.hi), loopWrap(w.v, w.lo, w.hi)) << w.v;
  }
  // The turns run from 15 to 40 to cover both sides of the limit of 16. With offset 0,
  // NormalizeAngle meets the end points, 360 from above and 0 from below, while WrapValue lands in
  // the middle of its range.
  for (int turns = 15; turns <= 40; ++turns) {
    for (double off : {0.0, 90.0, -90.0}) {
      double v = turns * 360.0 + off;
      EXPECT_DOUBLE_EQ(WrapValue(v, -180, 180), loopWrap(v, -180, 180)) << v;
      EXPECT_DOUBLE_EQ(WrapValue(-v, -180, 180), loopWrap(-v, -180, 180)) << -v;
      double a = v, b = -v;
      NormalizeAngle(a);
      NormalizeAngle(b);
      EXPECT_DOUBLE_EQ(a, loopAngle(v)) << v;
      EXPECT_DOUBLE_EQ(b, loopAngle(-v)) << -v;
    }
  }
}

TEST(SmallFunctions, CheckSum16FoldsCarries) {
  // Bytes pair up with the low byte first, so 01 02 reads as 0x0201. A carry out of 16 bits is
  // added back at the bottom, and the sum is returned without being inverted.
  struct Case { std::vector<unsigned char> bytes; uint16_t sum; } cases[] = {
      {{0x01, 0x02}, 0x0201},
      {{0x01, 0x02, 0x03}, 0x0204},          // odd byte on its own
      {{0xFF, 0xFF, 0x01, 0x00}, 0x0001},    // 0x10000 folds to 1
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF},    // 0x1FFFE folds to 0xFFFF
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckSum16(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sum);
  EXPECT_EQ(CheckSum16(nullptr, 4), 0);
}

}  // namespace
