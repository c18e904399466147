/*
 * Checks the clipping of polylines, polygons and single lines against a rectangle given by two
 * corner points. Str turns points into text for comparison with literal strings, so a failure
 * shows the actual points beside the expected ones. The polyline calls take whole pixels and give
 * whole pixels back, but convert the input array itself to 24.8 on the way. The polygon tests pass
 * one result pointer through several calls, where a success replaces the array, and free it once
 * at the end with CVMem::Deallocate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mapkit/vi/com/gdi/GDI.h"
#include "mapkit/vi/vos/VMem.h"

namespace _zenmo_vi {
namespace {

std::string Str(const _VPoint* p, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "(" + std::to_string(p[i].x) + "," + std::to_string(p[i].y) + ")";
  return s;
}

// The count is the return value and includes the (-1,-1) entries, which stand for one or more
// segments lying wholly outside between or before visible pieces. For (-20,10) to (50,50) the cut
// at x = 0 lies at 10 + 40 * 20 / 70 = 21.4, which comes out as (0,21).
struct PolylineCase {
  std::vector<_VPoint> in;
  std::string out;
  int count;
};

TEST(GDIClipPolyline, AgainstTheHundredSquare) {
  const PolylineCase cases[] = {
      {{{10, 10}, {20, 20}, {30, 10}, {40, 20}}, "(10,10)(20,20)(20,20)(30,10)(30,10)(40,20)", 6},
      {{{-10, 10}, {-20, 20}}, "", 0},
      {{{-50, 10}, {-20, 10}, {50, 50}, {60, 60}}, "(-1,-1)(0,21)(50,50)(50,50)(60,60)", 5},
      {{{-10, 0}, {10, 5}}, "(0,2)(10,5)", 2},
      {{{50, 50}, {150, 50}, {150, 60}, {50, 60}}, "(50,50)(100,50)(-1,-1)(100,60)(50,60)", 5},
      {{{50, 50}, {150, 50}, {50, 60}}, "(50,50)(100,50)(100,55)(50,60)", 4},
      {{{50, 50}, {150, 50}, {160, 50}, {170, 50}, {50, 50}}, "(50,50)(100,50)(-1,-1)(100,50)(50,50)", 5},
      {{{100, 0}, {120, -20}}, "(100,0)(100,0)", 2},  // touches a corner only
      {{{-5, 100}, {5, 110}}, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<_VPoint> pts = c.in;
    // A segment can yield two points, as in the first case with six points from four, so the
    // buffer has twice the input length.
    std::vector<_VPoint> out(2 * pts.size(), _VPoint{7, 7});
    const int n = GDIClipPolyline({0, 0}, {100, 100}, pts.data(), out.data(), static_cast<int>(pts.size()));
    EXPECT_EQ(n, c.count) << Str(c.in.data(), static_cast<int>(c.in.size()));
    if (c.count) { EXPECT_EQ(Str(out.data(), n), c.out); }
    // The input is left in 24.8.
    EXPECT_EQ(pts[0].x, c.in[0].x * 256);
  }
}

TEST(GDIClipPolyline, UnusableArguments) {
  _VPoint one[1] = {{3, 4}};
  _VPoint out[4];
  EXPECT_EQ(GDIClipPolyline({0, 0}, {100, 100}, nullptr, out, 2), 0);
  EXPECT_EQ(GDIClipPolyline({0, 0}, {100, 100}, one, nullptr, 1), 0);
  // A null output is refused before the input is scaled, so the point still reads 3. At the last
  // check it reads 768, because a call with too few points returns 0 but still scales its input.
  EXPECT_EQ(one[0].x, 3);
  EXPECT_EQ(GDIClipPolyline({0, 0}, {100, 100}, one, out, -2), 0);
  EXPECT_EQ(GDIClipPolyline({0, 0}, {100, 100}, one, out, 1), 0);
  EXPECT_EQ(one[0].x, 3 * 256);
}

TEST(GDIClipPolyline, AllocatingVariant) {
  std::vector<_VPoint> pts = {{-50, 10}, {-20, 10}, {50, 50}};
  _VPoint* out = nullptr;
  const int n = GDIClipPolylineAlloc({0, 0}, {100, 100}, pts.data(), &out, 3);
  ASSERT_EQ(n, 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Str(out, n), "(-1,-1)(0,21)(50,50)");
  // The array belongs to the caller and has to go back through CVMem, not delete or free.
  CVMem::Deallocate(out);
  std::vector<_VPoint> outside = {{-50, 10}, {-20, 10}};
  // The pointer must not be written when nothing is left to return. The value 0x1 is only
  // compared, never read through or freed.
  _VPoint* untouched = reinterpret_cast<_VPoint*>(0x1);
  EXPECT_EQ(GDIClipPolylineAlloc({0, 0}, {100, 100}, outside.data(), &untouched, 2), 0);
  EXPECT_EQ(untouched, reinterpret_cast<_VPoint*>(0x1));
}

TEST(GDIClipPolyline, HugeCoordinatesStayBounded) {
  std::vector<_VPoint> pts = {{-2000000000, 5}, {2000000000, 7}, {0x7FFFFFFF, -0x7FFFFFFF}};
  std::vector<_VPoint> out(6);
  const int n = GDIClipPolyline({0, 0}, {100, 100}, pts.data(), out.data(), 3);
  // Two segments give at most two points each, hence 4. The coordinates times 256 no longer fit in
  // 32 bits, so the count is checked and the points are not.
  EXPECT_LE(n, 4);
}

TEST(GDIClipPolygon, SutherlandHodgman) {
  const _VPoint tri[] = {{10, 10}, {50, 10}, {30, 40}};
  _VPoint* result = nullptr;
  ASSERT_EQ(GDIClipPolygon({0, 0}, {100, 100}, tri, &result, 3), 3);
  EXPECT_EQ(Str(result, 3), "(10,10)(50,10)(30,40)");
  const _VPoint big[] = {{-10, -10}, {110, -10}, {110, 110}, {-10, 110}};
  ASSERT_EQ(GDIClipPolygon({0, 0}, {100, 100}, big, &result, 4), 4);  // frees the old array
  // The test leaves open which corner comes first, so the points are sorted as text before the
  // comparison.
  std::vector<std::string> corners;
  for (int i = 0; i < 4; ++i) corners.push_back(Str(result + i, 1));
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<std::string>{"(0,0)", "(0,100)", "(100,0)", "(100,100)"}));
  const _VPoint away[] = {{200, 200}, {300, 200}, {250, 300}};
  // With no overlap the call returns 0 and leaves the old array in place, so result is still valid
  // and is freed below.
  _VPoint* keep = result;
  EXPECT_EQ(GDIClipPolygon({0, 0}, {100, 100}, away, &result, 3), 0);
  EXPECT_EQ(result, keep);
  EXPECT_EQ(GDIClipPolygon({0, 0}, {100, 100}, tri, &result, 2), 0);
  CVMem::Deallocate(result);
}

TEST(GDIClipPolygon, HugeDiamondGivesTheRectangle) {
  // Diagonal edges two thousand million long: the crossing's product is far
  // beyond 64 bits, the answer is still exact.
  const _VPoint diamond[] = {{0, -2000000000}, {2000000000, 0}, {0, 2000000000}, {-2000000000, 0}};
  // The diamond holds the points with |x| + |y| up to 2e9. The square's corners reach only 200, so
  // the whole square must come back.
  _VPoint* result = nullptr;
  const int n = GDIClipPolygon({-100, -100}, {100, 100}, diamond, &result, 4);
  ASSERT_GE(n, 4);
  // The set drops order and repeats, since more than four points are allowed.
  std::set<std::string> corners;
  for (int i = 0; i < n; ++i) corners.insert(Str(result + i, 1));
  EXPECT_EQ(corners, (std::set<std::string>{"(-100,-100)", "(-100,100)", "(100,-100)", "(100,100)"}));
  // A crossing in the middle of a long edge: x = -1000 on the edge from
  // (-2e9, -2e9) to (2e9, 2e9 - 4000) lies at
  // y = -2e9 + (4e9 - 4000) * (2e9 - 1000) / 4e9 = -2999.999.
  const _VPoint wedge[] = {{-2000000000, -2000000000}, {2000000000, 1999996000}, {-2000000000, 2000000000}};
  ASSERT_GT(GDIClipPolygon({-1000, -2000000000}, {2000000000, 2000000000}, wedge, &result, 3), 0);
  // The value -2999.999 has to become -3000; dropping the fraction toward zero would give -2999.
  EXPECT_EQ(Str(result, 1), "(-1000,-3000)");
  CVMem::Deallocate(result);
}

TEST(GDIClipPolygon, RandomPolygonsOverTheWholeIntRange) {
  // The fixed seed makes a failing round repeatable by its number.
  std::mt19937 rng(53);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int> small(-3000, 3000);
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 0, -1};
  // About a quarter of the draws are extreme values, a quarter are small and the rest span the
  // whole range, which mixes overlapping shapes with differences too large for 32 bits.
  auto coordinate = [&] {
    switch (rng() % 4) {
      case 0: return extremes[rng() % 6];
      case 1: return small(rng);
      default: return any(rng);
    }
  };
  _VPoint* result = nullptr;
  int kept = 0;
  for (int round = 0; round < 2000; ++round) {
    int32_t x0 = coordinate(), x1 = coordinate(), y0 = coordinate(), y1 = coordinate();
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    std::vector<_VPoint> poly(3 + rng() % 8);
    for (auto& p : poly) p = {coordinate(), coordinate()};
    const int n = GDIClipPolygon({x0, y0}, {x1, y1}, poly.data(), &result, static_cast<int>(poly.size()));
    // After a rejection result still points to the array of an earlier round, so it must not be
    // measured against this rectangle.
    if (n == 0) continue;
    ++kept;
    // Cutting against one side can at most double the number of points, and four sides give 2 * 2
    // * 2 * 2 = 16.
    ASSERT_LE(n, static_cast<int>(poly.size()) * 16);
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(result[i].x >= x0 && result[i].x <= x1 && result[i].y >= y0 && result[i].y <= y1)
          << Str(result + i, 1) << " outside (" << x0 << "," << y0 << ")-(" << x1 << "," << y1 << ") round "
          << round;
    }
  }
  EXPECT_GT(kept, 100) << "the rounds must exercise the crossings, not only rejections";
  CVMem::Deallocate(result);
}

TEST(GDIClipLineToRect, CutsAndRejects) {
  _VPoint a, b;
  ASSERT_EQ(GDIClipLineToRect({0, 0}, {100, 100}, {-50, 50}, {150, 50}, &a, &b), 1);
  EXPECT_EQ(Str(&a, 1) + Str(&b, 1), "(0,50)(100,50)");
  ASSERT_EQ(GDIClipLineToRect({0, 0}, {100, 100}, {50, -5000}, {50, 5000}, &a, &b), 1);  // long: float path
  EXPECT_EQ(Str(&a, 1) + Str(&b, 1), "(50,0)(50,100)");
  EXPECT_EQ(GDIClipLineToRect({0, 0}, {100, 100}, {-5, -5}, {-1, 200}, &a, &b), 0);
  // Both ends lie outside, yet the line x + y = 150 passes through the square from (100,50) to
  // (50,100), so testing the ends alone is not enough to reject it.
  EXPECT_EQ(GDIClipLineToRect({0, 0}, {100, 100}, {150, 0}, {0, 150}, &a, &b), 1);
}

}  // namespace
}  // namespace _zenmo_vi
