/*
 * Decides whether a tile rectangle touches a polygon, once with integers and once with doubles.
 * Both forms first look for a rectangle corner inside the polygon and then for a polygon vertex
 * inside the rectangle. After that the integer form tests edges against the rectangle's four
 * sides, while the other tests a pattern of sample points. The functions keep no state, and a
 * polygon is a list whose last point joins back to the first.
 */
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"

#include <cmath>
#include <cstdint>

namespace _zenmo_framework {

using _zenmo_vi::CVRect;

namespace {

// The integer quotient of two differences, truncated toward 0, as a float.
float IntegerSlope(int32_t n1, int32_t n2, int32_t d1, int32_t d2) {
  // The differences are taken in 64 bits because two 32-bit coordinates can lie further apart than
  // 32 bits hold. The caller has ruled out d1 equal to d2, so the division is defined.
  const int64_t num = static_cast<int64_t>(n2) - n1;
  const int64_t den = static_cast<int64_t>(d2) - d1;
  return static_cast<float>(num / den);
}

// Shared by rows and columns: (a, b) run along the tested line, (u) across.
int EdgeCrossesLine(int32_t a1, int32_t u1, int32_t a2, int32_t u2, int line, int lo, int hi) {
  // Both ends strictly on one side means no meeting; an end lying exactly on the line goes on to
  // the tests below.
  if ((line < u1 && line < u2) || (line > u1 && line > u2)) return 0;
  if (u1 != u2) {
    const float slope = IntegerSlope(a1, a2, u1, u2);
    // For an edge from (0, 0) to (30, 20) and row 10 the slope is 30 / 20 = 1, which puts the
    // meeting point at x = 0 + 10 * 1 = 10.
    const float at = static_cast<float>(a1) + (static_cast<float>(line) - static_cast<float>(u1)) * slope;
    return (static_cast<float>(lo) <= at && at <= static_cast<float>(hi)) ? 1 : 0;
  }
  if (line != u1) return 0;
  // The edge lies along the line, so the two ranges are compared with their ends included: an edge
  // over 0..5 touches a range of 5..9.
  if ((a1 < lo && a2 < lo) || (a1 > hi && a2 > hi)) return 0;
  return 1;
}

int InsideF(double x, double y, const _VDPoint* polygon, int count) {
  const _VDPoint p{x, y};
  return CZVDBPolygonTest::PointInPolygonF(&p, polygon, count);
}

}  // namespace

// Counts the edges met by a ray toward larger x; an odd count is inside. In the square (0, 0), (0,
// 10), (10, 10), (10, 0) the point (5, 5) meets only the edge at x = 10, so the count is 1.
int CZVDBPolygonTest::PointInPolygon(const _VPoint* point, const _VPoint* polygon, int count) {
  if (!point || !polygon || count < 1) return 0;
  int crossings = 0;
  for (int i = 0; i < count; ++i) {
    const _VPoint& a = polygon[i];
    const _VPoint& b = polygon[(i + 1) % count];
    if (a.y == b.y) continue;
    const int32_t ymin = a.y < b.y ? a.y : b.y;
    const int32_t ymax = a.y < b.y ? b.y : a.y;
    // The lower end belongs to the edge and the upper does not, so a ray through a vertex where
    // the outline keeps rising counts one crossing, not two.
    if (point->y < ymin || point->y >= ymax) continue;
    // Worked in doubles, as the product of two coordinate differences can exceed 32 bits.
    const double x = a.x + (static_cast<double>(point->y) - a.y) * (static_cast<double>(b.x) - a.x) /
                               (static_cast<double>(b.y) - a.y);
    if (x > point->x) ++crossings;
  }
  return crossings & 1;
}

// Counts like PointInPolygon. Dropping edges less than 1 high also keeps the divisor away from
// zero, and a polygon made only of such edges contains no point.
int CZVDBPolygonTest::PointInPolygonF(const _VDPoint* point, const _VDPoint* polygon, int count) {
  if (!point || !polygon || count < 1) return 0;
  int crossings = 0;
  for (int i = 0; i < count; ++i) {
    const _VDPoint& a = polygon[i];
    const _VDPoint& b = polygon[(i + 1) % count];
    // The height truncated to an integer is 0 (NaN counts as 0 too).
    if (!(std::fabs(b.y - a.y) >= 1.0)) continue;
    const double ymin = a.y < b.y ? a.y : b.y;
    const double ymax = a.y < b.y ? b.y : a.y;
    if (point->y < ymin || point->y >= ymax) continue;
    const double x = a.x + (point->y - a.y) * (b.x - a.x) / (b.y - a.y);
    if (x > point->x) ++crossings;
  }
  return crossings & 1;
}

int CZVDBPolygonTest::EdgeCrossesRow(const _VPoint& s, const _VPoint& e, int y, int xa, int xb) {
  return EdgeCrossesLine(s.x, s.y, e.x, e.y, y, xa, xb);
}

int CZVDBPolygonTest::EdgeCrossesColumn(const _VPoint& s, const _VPoint& e, int x, int ya, int yb) {
  // x and y change places, so the column test reuses the row arithmetic with y running along the
  // line.
  return EdgeCrossesLine(s.y, s.x, e.y, e.x, x, ya, yb);
}

int CZVDBPolygonTest::EdgeHitsRect(const _VPoint& s, const _VPoint& e, const CVRect& r) {
  const int top = EdgeCrossesRow(s, e, r.top, r.left, r.right);
  const int bottom = EdgeCrossesRow(s, e, r.bottom, r.left, r.right);
  // With y growing upward, bottom is the lower bound and must come first; the other way round the
  // range would be empty.
  const int left = EdgeCrossesColumn(s, e, r.left, r.bottom, r.top);
  const int right = EdgeCrossesColumn(s, e, r.right, r.bottom, r.top);
  return (top || bottom || left || right) ? 1 : 0;
}

int CZVDBPolygonTest::RectHitsPolygon(const CVRect& r, const _VPoint* polygon, int count) {
  if (!polygon) return 0;
  const _VPoint corners[4] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}};
  // Catches a rectangle that lies wholly within the polygon, where no edge comes near it.
  for (const _VPoint& c : corners) {
    if (PointInPolygon(&c, polygon, count)) return 1;
  }
  if (count < 1) return 0;
  // Catches a polygon that lies wholly within the rectangle.
  for (int i = 0; i < count; ++i) {
    const _VPoint& p = polygon[i];
    if (r.left <= p.x && p.x <= r.right && r.bottom <= p.y && p.y <= r.top) return 1;
  }
  if (count < 2) return 0;
  // What remains is an overlap with no corner or vertex inside the other shape, such as a long
  // band crossing the rectangle.
  for (int i = 0; i < count; ++i) {
    if (EdgeHitsRect(polygon[i], polygon[(i + 1) % count], r)) return 1;
  }
  return 0;
}

int CZVDBPolygonTest::RectHitsPolygonSampled(const CVRect& r, const _VDPoint* polygon, int count) {
  if (!polygon || count < 1) return 0;
  const double left = r.left, right = r.right, top = r.top, bottom = r.bottom;
  const double corners[4][2] = {{left, bottom}, {left, top}, {right, top}, {right, bottom}};
  for (const auto& c : corners) {
    if (InsideF(c[0], c[1], polygon, count)) return 1;
  }
  for (int i = 0; i < count; ++i) {
    const _VDPoint& p = polygon[i];
    if (left <= p.x && p.x <= right && bottom <= p.y && p.y <= top) return 1;
  }
  const double w = static_cast<double>(static_cast<int64_t>(r.right) - r.left);
  const double h = static_cast<double>(static_cast<int64_t>(r.top) - r.bottom);
  // For a rectangle 0..80 on both axes the step is 10: the centre (40, 40) gets box corners at 30
  // and 50, the quarter point (20, 20) at 10 and 30. The centre's box corners are met again in the
  // quarter boxes, so 25 tests cover 21 different points.
  const double dx = w / 8, dy = h / 8;
  // A sample point, then the corners of the small box around it.
  auto around = [&](double cx, double cy, bool withCentre) {
    if (withCentre && InsideF(cx, cy, polygon, count)) return true;
    const double box[4][2] = {{cx - dx, cy - dy}, {cx - dx, cy + dy}, {cx + dx, cy + dy}, {cx + dx, cy - dy}};
    for (const auto& b : box) {
      if (InsideF(b[0], b[1], polygon, count)) return true;
    }
    return false;
  };
  const double cx = left + w / 2, cy = bottom + h / 2;
  if (InsideF(cx, cy, polygon, count)) return 1;
  if (around(cx, cy, false)) return 1;
  const double quarters[4][2] = {{left + w / 4, bottom + h / 4},
                                 {left + w / 4, top - h / 4},
                                 {right - w / 4, top - h / 4},
                                 {right - w / 4, bottom + h / 4}};
  for (const auto& q : quarters) {
    if (around(q[0], q[1], true)) return 1;
  }
  return 0;
}

}  // namespace _zenmo_framework
