/*
 * Does the map kit's plane and sphere arithmetic: conversion between longitude/latitude and planar
 * map coordinates, distances, clipping to a rectangle, thinning of lines, and small angle and
 * checksum helpers. Clipping and thinning are layered: a segment routine serves a point-list
 * routine, and ForEachPartInto applies the latter to each part of a geometry. The list routines
 * build their result apart and copy it at the end, so input and output may be the same object.
 * Nothing is remembered between calls.
 */
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

#include <cmath>
#include <cstring>

#include "platform/settings/settings.h"

namespace _zenmo_vi {

namespace {

#include "mapkit/vi/com/util/spatial/ProjectionTable.inc"

// Second output of a band row: c2..c8 are the coefficients of t^0..t^6.
inline double EvalBand(const double* c, double first, double second, double* out_first) {
  *out_first = c[0] + c[1] * std::fabs(first);
  // The polynomial sees absolute values scaled by the row's last entry, so the signs are lost here
  // and both callers put them back with SignOf.
  double t = std::fabs(second) / c[9];
  double t2 = t * t;
  double t3 = t2 * t;
  return c[2] + c[3] * t + c[4] * t2 + c[5] * t3 + c[6] * t2 * t2 + c[7] * t2 * t3 + c[8] * t3 * t3;
}

// Zero counts as positive, so a coordinate on an axis is not wiped out by the multiplication.
inline double SignOf(double v) { return v < 0 ? -1.0 : 1.0; }

// Subtract while above high, add while below low. Large or endless inputs
// would keep that loop going forever, so beyond 16 turns fmod gives the
// loop's result: from above it ends in (low, high], from below in [low, high),
// so an exact multiple lands on high or on low.
double WrapInto(double v, double low, double high) {
  // With limits -180 and 180, 190 becomes -170, while 180 and -180 both stay. A value that is not
  // finite, or a range that is not positive, comes back unchanged, since the loops could not end
  // on it.
  double range = high - low;
  if (!std::isfinite(v) || !(range > 0) || !std::isfinite(range)) return v;
  if (v > high + 16 * range) {
    // For 7380 with limits -180 and 180, v - low is 7560, exactly 21 turns, so the result is 180,
    // just as repeated subtraction would end.
    double r = std::fmod(v - low, range);
    return r == 0 ? high : low + r;
  }
  if (v < low - 16 * range) {
    // fmod takes the sign of its first operand, so r is negative or zero here and one range is
    // added to bring it above low.
    double r = std::fmod(v - low, range);
    return r == 0 ? low : low + r + range;
  }
  while (v > high) v -= range;
  while (v < low) v += range;
  return v;
}

}  // namespace

// The floor of 1e-7 serves only the band choice: latitude 0 is band 5.
int CoordLLBand(double latitude) {
  // The first threshold exceeded wins, so the table has to run from the highest to the lowest. A
  // value equal to a threshold falls into the next band.
  double a = std::fmax(std::fabs(latitude), 1e-7);
  for (int i = 0; i < 6; ++i) {
    if (a > kLLBand[i]) return i;
  }
  return 5;  // not a number
}

namespace {

// Keeps y at least 1e-6 away from zero without changing its sign, and within the map limit.
// Applying it twice changes nothing, so CoordMCBand can take a raw or an already adjusted y.
double AdjustMCY(double y) {
  if (y >= 0 && y < 1e-6) return 1e-6;
  if (y < 0 && y > -1e-6) return -1e-6;
  return Clamp(y, -kVMapLimit, kVMapLimit);
}

}  // namespace

int CoordMCBand(double y) {
  double a = std::fabs(AdjustMCY(y));
  for (int i = 0; i < 6; ++i) {
    if (a > kMCBand[i]) return i;
  }
  return 5;
}

// The row is chosen by latitude alone and worked out on absolute values, so the result is
// symmetric about both axes. Inputs are not clamped here, unlike in CoordMCToLL.
_VDPoint CoordLLToMC(const _VDPoint& ll) {
  _VDPoint mc;
  mc.y = EvalBand(kLL2MC[CoordLLBand(ll.y)], ll.x, ll.y, &mc.x);
  mc.x *= SignOf(ll.x);
  mc.y *= SignOf(ll.y);
  return mc;
}

_VDPoint CoordMCToLL(const _VDPoint& mc) {
  double x = Clamp(mc.x, -kVMapLimit, kVMapLimit);
  double y = AdjustMCY(mc.y);
  _VDPoint ll;
  // The band and the polynomial must use the same adjusted y; the signs below are taken from the
  // clamped values too.
  ll.y = EvalBand(kMC2LL[CoordMCBand(y)], x, y, &ll.x);
  ll.x *= SignOf(x);
  ll.y *= SignOf(y);
  return ll;
}

// Spherical law of cosines, with the angle multiplied by kVEarthRadius. Both longitudes come first
// and then both latitudes, unlike the order in GetDistanceByLL.
double GetDistanceByRadians(double lon1, double lon2, double lat1, double lat2) {
  const double eps = 2.220446049250313e-16;
  double v = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(lon2 - lon1);
  // Rounding can push the cosine slightly beyond 1 or -1, where acos gives not-a-number;
  // near-limit values are therefore set to the limit, and equal points give 0.
  if (1.0 - v < eps) {
    v = 1.0;
  } else if (v + 1.0 < eps) {
    v = -1.0;
  }
  return std::acos(v) * kVEarthRadius;
}

double GetDistanceByLL(double lon1, double lat1, double lon2, double lat2) {
  lon1 = WrapInto(lon1, -180.0, 180.0);
  lon2 = WrapInto(lon2, -180.0, 180.0);
  // Latitudes beyond 74 degrees are measured as 74, so places at 80 and 85 on one meridian count
  // as the same point.
  lat1 = Clamp(lat1, -74.0, 74.0);
  lat2 = Clamp(lat2, -74.0, 74.0);
  return GetDistanceByRadians(DegToRad(lon1), DegToRad(lon2), DegToRad(lat1), DegToRad(lat2));
}

// Goes straight to GetDistanceByRadians after the conversion, so the 74-degree limit of
// GetDistanceByLL does not apply.
double GetDistanceByMC(double x1, double y1, double x2, double y2) {
  _VDPoint a = CoordMCToLL(x1, y1);
  _VDPoint b = CoordMCToLL(x2, y2);
  return GetDistanceByRadians(DegToRad(a.x), DegToRad(b.x), DegToRad(a.y), DegToRad(b.y));
}

int CoordOffsetEncrypt(const _VDPoint& in, _VDPoint* out) {
  if (!out) return 0;
  namespace s = plat::settings;
  const double length_amp = s::GetDouble("mapkit.coord_shift.length_amplitude", 2.3e-5);
  const double length_mul = s::GetDouble("mapkit.coord_shift.length_multiple", 48.7);
  const double angle_amp = s::GetDouble("mapkit.coord_shift.angle_amplitude", 3.7e-6);
  const double angle_mul = s::GetDouble("mapkit.coord_shift.angle_multiple", 48.7);
  const double offset_x = s::GetDouble("mapkit.coord_shift.offset_x", 0.0071);
  const double offset_y = s::GetDouble("mapkit.coord_shift.offset_y", 0.0053);
  // Works in polar form: the radius is changed by a sine of y and the angle by a cosine of x, then
  // a fixed offset is added. Both are computed before out is written, so out may be the input
  // point.
  double r = std::sqrt(in.x * in.x + in.y * in.y) + length_amp * std::sin(in.y * length_mul);
  double theta = std::atan2(in.y, in.x) + angle_amp * std::cos(in.x * angle_mul);
  out->x = r * std::cos(theta) + offset_x;
  out->y = r * std::sin(theta) + offset_y;
  return 1;
}

// Liang-Barsky clipping. Returns -1 when nothing is inside, otherwise 10 if the end was moved plus
// 1 if the start was. The outputs hold the unclipped segment unless moved. The rectangle must have
// left <= right and top <= bottom.
int ClipSegment(const _VPoint& start, const _VPoint& end, const CVRect& rect, _VPoint* outStart, _VPoint* outEnd) {
  if (outStart) *outStart = start;
  if (outEnd) *outEnd = end;
  const double x0 = start.x, y0 = start.y;
  const double dx = static_cast<double>(end.x) - x0;
  const double dy = static_cast<double>(end.y) - y0;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x0 - rect.left, rect.right - x0, y0 - rect.top, rect.bottom - y0};
  // The visible piece as fractions of the segment. From (0, 0) to (10, 0) with x limits 2 and 5,
  // t_in becomes 0.2 and t_out 0.5: the code is 11 and the piece runs from (2, 0) to (5, 0).
  double t_in = 0.0, t_out = 1.0;
  for (int k = 0; k < 4; ++k) {
    // The segment runs parallel to this border, so there is no crossing and the division below
    // must be avoided. It is outside only if strictly beyond the border.
    if (std::fabs(p[k]) < 1e-5) {
      if (q[k] < 0) return -1;
      continue;
    }
    double r = q[k] / p[k];
    // A negative p means the segment enters across this border, a positive one that it leaves.
    if (p[k] < 0) {
      if (r > t_in) t_in = r;
    } else {
      if (r < t_out) t_out = r;
    }
    // Equality passes, so a segment that merely touches the rectangle gives a piece of no length
    // and not -1.
    if (t_in > t_out) return -1;
  }
  int code = 0;
  if (t_out < 1.0) {
    // The cut is truncated toward zero to whole units, so it can lie slightly off the border.
    if (outEnd) *outEnd = {static_cast<int32_t>(x0 + t_out * dx), static_cast<int32_t>(y0 + t_out * dy)};
    code = 10;
  }
  if (t_in > 0.0) {
    if (outStart) *outStart = {static_cast<int32_t>(x0 + t_in * dx), static_cast<int32_t>(y0 + t_in * dy)};
    code += 1;
  }
  return code;
}

// Both flags are 0 for an untouched segment and for one fully outside; the returned code tells
// them apart.
int GetClipFlags(int code, int* startMoved, int* endMoved) {
  int s = 0, e = 0;
  if (code == 11) {
    s = e = 1;
  } else if (code == 10) {
    e = 1;
  } else if (code == 1) {
    s = 1;
  }
  if (startMoved) *startMoved = s;
  if (endMoved) *endMoved = e;
  return code;
}

namespace {

using PointArray = CVArray<_VPoint, _VPoint>;

// Appends the run: its first point, the input points strictly between the
// run's first index and last, then its end.
void AppendRun(PointArray* out, const _VPoint& runStart, const PointArray& in, int runFirst, int last,
               const _VPoint& runEnd) {
  out->Add(runStart);
  // With runFirst 2 and last 5 this copies points 3 and 4; for neighbouring indices there is
  // nothing between.
  if (last - runFirst - 1 > 0) out->Append(in.GetData() + runFirst + 1, last - runFirst - 1);
  out->Add(runEnd);
}

}  // namespace

// Returns the number of points written, 0 when the line is wholly outside. Separate visible runs
// follow one another in the output with no mark between them.
int ClipPolyline(const PointArray* points, const CVRect& rect, PointArray* out) {
  if (!points || !out || points->GetSize() < 2) return -1;
  const PointArray& in = *points;
  // Work apart from the input, which may be the output.
  PointArray result;
  const int n = in.GetSize();
  int runFirst = 0;
  _VPoint runStart = in[0];
  int code = -1;
  for (int i = 1; i < n; ++i) {
    _VPoint s, e;
    // For (0,0), (10,0), (10,10) with x limits 2 and 20 and y limits -5 and 5, the first segment
    // gives code 1 and start (2,0), the second code 10 and end (10,5); the run is (2,0), (10,0),
    // (10,5).
    code = ClipSegment(in[i - 1], in[i], rect, &s, &e);
    if (code == -1) {
      runFirst = i;
      runStart = in[i];
      continue;
    }
    if (code == 1 || code == 11) {
      // A moved start means the previous point was outside, so a new run must begin exactly there;
      // anything else is inconsistent and fails.
      if (i - 1 != runFirst) return -2;
      runStart = s;
    }
    if (code == 10 || code == 11) {
      AppendRun(&result, runStart, in, runFirst, i, e);
      // The run is already written, and code stays 10 or 11, which keeps the line after the loop
      // from adding it again.
      if (i == n - 1) break;
      runFirst = i;
      runStart = in[i];
    }
  }
  // Codes 0 and 1 mean the last segment ended inside, so its run is still open and closes at the
  // last input point.
  if (code != -1 && code != 10 && code != 11) AppendRun(&result, runStart, in, runFirst, n - 1, in[n - 1]);
  if (!out->Copy(result)) return -1;
  return out->GetSize();
}

namespace {

// Feeds every part through make, which fills the points to keep for it (none:
// the part is left out) and returns false to stop. The geometry may be the
// output itself.
template <class Make>
bool ForEachPartInto(const CComplexPt* geometry, CComplexPt* out, bool clean, Make make) {
  CComplexPt copy;
  // out is about to change, so a geometry that is also the output is read from a copy.
  if (geometry == out) {
    copy = *geometry;
    geometry = &copy;
  }
  // With clean false, new parts go behind those out already holds, and the part count the callers
  // return includes both.
  if (clean) out->Clean();
  PointArray points;
  for (int i = 0; i < geometry->GetPartSize(); ++i) {
    points.RemoveAll();
    if (!make(*geometry->GetPart(i), &points)) return false;
    if (points.GetSize() > 0) out->AddPart(&points);
  }
  return true;
}

}  // namespace

// Clean resets out's type and bound and they are not set again here. A part of fewer than two
// points makes ClipPolyline fail, which ends the call with -2 and leaves earlier parts in out.
int ClipComplexPt(const CComplexPt* geometry, const CVRect& rect, CComplexPt* out) {
  if (!geometry || !out) return -1;
  bool ok = ForEachPartInto(geometry, out, true, [&](const PointArray& part, PointArray* points) {
    return ClipPolyline(&part, rect, points) >= 0;
  });
  return ok ? out->GetPartSize() : -2;
}

int FilterPointsInRect(const CComplexPt* geometry, const CVRect& rect, CComplexPt* out) {
  if (!geometry || !out) return -1;
  ForEachPartInto(geometry, out, true, [&](const PointArray& part, PointArray* points) {
    for (int j = 0; j < part.GetSize(); ++j) {
      const _VPoint& p = part[j];
      // Points on the border are dropped, while ClipSegment counts the border as inside.
      if (rect.left < p.x && p.x < rect.right && rect.top < p.y && p.y < rect.bottom) points->Add(p);
    }
    return true;
  });
  return out->GetPartSize();
}

// Returns the squared distance in stored units; out may be null.
double PointToSegmentDist2(const _VPoint& p, const _VPoint& a, const _VPoint& b, _VSegmentDist* out) {
  const double abx = static_cast<double>(b.x) - a.x, aby = static_cast<double>(b.y) - a.y;
  const double apx = static_cast<double>(p.x) - a.x, apy = static_cast<double>(p.y) - a.y;
  const double len2 = abx * abx + aby * aby;
  _VPoint nearest;
  double d2;
  // Coordinates are integers, so this means a and b coincide; the projection below would divide by
  // zero.
  if (len2 > -1e-5 && len2 < 1e-5) {
    nearest = a;
    d2 = apx * apx + apy * apy;
  } else {
    double h = (apx * abx + apy * aby) / len2;
    // The foot of the perpendicular lies outside the segment, so the nearer end counts; b wins a
    // tie.
    if (h > 1 || h < 0) {
      const double bpx = static_cast<double>(p.x) - b.x, bpy = static_cast<double>(p.y) - b.y;
      const double da = apx * apx + apy * apy, db = bpx * bpx + bpy * bpy;
      if (da < db) {
        nearest = a;
        d2 = da;
      } else {
        nearest = b;
        d2 = db;
      }
    } else {
      nearest = {static_cast<int32_t>(a.x + h * abx), static_cast<int32_t>(a.y + h * aby)};
      // The distance comes from the cross product and not from the truncated nearest point. For p
      // (3, 4) and the segment (0, 0) to (10, 0), cross is -40 and the result 1600 / 100 = 16.
      const double cross = apx * aby - apy * abx;
      d2 = cross * cross / len2;
    }
  }
  if (out) *out = {p, d2, nearest};
  return d2;
}

namespace {

// Marks the points of in[first..first+count-1] to keep; flags[i] belongs to
// in[first + i]. An explicit stack keeps long lines off the call stack.
bool MarkKept(const PointArray& in, int first, int count, double tolerance, unsigned char* flags) {
  // All points start as kept and whole spans are cleared later; the first and last are never
  // inside a span, so they survive.
  std::memset(flags, 1, static_cast<size_t>(count));
  // Every split pops one span and pushes two, so count spans always fit.
  const int64_t bytes = static_cast<int64_t>(sizeof(int)) * 2 * count;
  if (bytes > 0x7fffffff) return false;
  int* stack = static_cast<int*>(CVMem::Allocate(static_cast<int>(bytes), __FILE__, __LINE__));
  if (!stack) return false;
  // The tolerance is in the caller's units and the points are stored times 100, and distances are
  // squared: a tolerance of 4 gives 160000.
  const double limit = (tolerance * 100.0) * (tolerance * 100.0);
  int top = 0;
  stack[top++] = 0;
  stack[top++] = count - 1;
  while (top > 0) {
    // Popped in the reverse of the push order, last before lo.
    int last = stack[--top];
    int lo = stack[--top];
    if (lo + 1 >= last) continue;
    const _VPoint& a = in[first + lo];
    const _VPoint& b = in[first + last];
    int farthest = lo + 1;
    double best = -1.0;
    for (int i = lo + 1; i < last; ++i) {
      double d = PointToSegmentDist2(in[first + i], a, b, nullptr);
      if (d > best) {  // the earlier point wins a tie
        best = d;
        farthest = i;
      }
    }
    // A point exactly at the limit is kept, so a tolerance of 0 drops nothing. The farthest point
    // becomes the shared end of both new spans.
    if (best >= limit) {
      stack[top++] = lo;
      stack[top++] = farthest;
      stack[top++] = farthest;
      stack[top++] = last;
    } else {
      std::memset(flags + lo + 1, 0, static_cast<size_t>(last - lo - 1));
    }
  }
  CVMem::Deallocate(stack);
  return true;
}

}  // namespace

int DouglasPeuckerRange(const PointArray* points, int first, int count, PointArray* out, double tolerance) {
  // Written as a subtraction so that first + count cannot overflow.
  if (!points || !out || count < 2 || first < 0 || first > points->GetSize() - count) return -1;
  auto* flags = static_cast<unsigned char*>(CVMem::Allocate(count, __FILE__, __LINE__));
  if (!flags) return -1;
  if (!MarkKept(*points, first, count, tolerance, flags)) {
    CVMem::Deallocate(flags);
    return -1;
  }
  int kept = 0;
  // The flags are 0 or 1, so their sum is the number of points kept.
  for (int i = 0; i < count; ++i) kept += flags[i];
  PointArray result;
  if (!result.SetSize(kept)) {
    CVMem::Deallocate(flags);
    return -1;
  }
  for (int i = 0, k = 0; i < count; ++i) {
    if (flags[i]) result[k++] = (*points)[first + i];
  }
  CVMem::Deallocate(flags);
  if (!out->Copy(result)) return -1;
  return kept;
}

int DouglasPeucker(const PointArray* points, PointArray* out, double tolerance) {
  if (!points) return -1;
  return DouglasPeuckerRange(points, 0, points->GetSize(), out, tolerance);
}

// 4 x 2^(18 - level), so each level up halves it: 16 at level 16, 4 at level 18, 1 at level 20.
double LevelTolerance(int level) { return std::ldexp(4.0, 18 - level); }

int SimplifyByLevel(const PointArray* points, PointArray* out, int level) {
  return DouglasPeucker(points, out, LevelTolerance(level));
}

int SimplifyRangeByLevel(const PointArray* points, int first, int count, PointArray* out, int level) {
  return DouglasPeuckerRange(points, first, count, out, LevelTolerance(level));
}

int SimplifyComplexPt(const CComplexPt* geometry, int level, CComplexPt* out, int closed) {
  if (!geometry || !out || level < 1 || level > 22) return 0;
  const double tolerance = LevelTolerance(level);
  // Type and bound are saved up front and written at the end; the bound is that of the
  // unsimplified shape.
  const int type = geometry->m_nType;
  const CVRect bound = geometry->m_rcBound;
  ForEachPartInto(geometry, out, false, [&](const PointArray& part, PointArray* points) {
    if (!closed) {
      // An open part of fewer than two points, or one whose thinning fails, leaves points empty
      // and is left out.
      if (part.GetSize() >= 2) DouglasPeucker(&part, points, tolerance);
      return true;
    }
    if (part.GetSize() == 0) return true;
    // The ring's first point is set aside, the rest simplified, and the
    // point put back in front. Fewer than two remaining points stay as
    // they are.
    PointArray rest;
    // With the first point apart, the first baseline runs from the second point to the last and
    // not between the two equal ends of a closed ring.
    if (part.GetSize() > 1) rest.Append(part.GetData() + 1, part.GetSize() - 1);
    points->Add(part[0]);
    if (rest.GetSize() < 2) {
      points->Append(rest);
    } else if (DouglasPeucker(&rest, &rest, tolerance) >= 0) {
      points->Append(rest);
    } else {
      points->RemoveAll();
    }
    return true;
  });
  out->m_nType = type;
  out->m_rcBound = bound;
  return out->GetPartSize();
}

int SimplifyComplexPtRange(const CComplexPt* geometry, int first, int count, int level, CComplexPt* out) {
  // The highest level here is 20, against 22 in SimplifyComplexPt.
  if (!geometry || !out || count <= 0 || first < 0 || level < 1 || level > 20) return 0;
  const double tolerance = LevelTolerance(level);
  const int type = geometry->m_nType;
  const CVRect bound = geometry->m_rcBound;
  ForEachPartInto(geometry, out, false, [&](const PointArray& part, PointArray* points) {
    // The same index range applies to every part; a part too short for it, or a count of 1, adds
    // nothing.
    DouglasPeuckerRange(&part, first, count, points, tolerance);
    return true;
  });
  out->m_nType = type;
  out->m_rcBound = bound;
  return out->GetPartSize();
}

double DegToRad(double degrees) { return degrees * kVSinglePi / 180.0; }

double RadToDeg(double radians) { return radians * 180.0 / kVSinglePi; }

// fmax and fmin ignore a not-a-number operand, so such a v comes out as low.
double Clamp(double v, double low, double high) { return std::fmin(std::fmax(v, low), high); }

double WrapValue(double v, double low, double high) { return WrapInto(v, low, high); }

// The result lies in 0 to 360 with both ends possible: 720 gives 360 and -360 gives 0. Infinite
// input is left alone, since the loops would not end on it.
void NormalizeAngle(double& degrees) {
  if (!std::isfinite(degrees)) return;
  if (std::fabs(degrees) > 360.0 * 16) {
    degrees = WrapInto(degrees, 0.0, 360.0);
    return;
  }
  while (degrees < 0) degrees += 360.0;
  while (degrees > 360.0) degrees -= 360.0;
}

double GetBearing(const _VDPoint3& a, const _VDPoint3& b) {
  if (std::memcmp(&a, &b, sizeof(_VDPoint3)) == 0) return 0.0;
  // x goes first into atan2, so the angle runs from the +y axis toward +x: +x gives 90, -y 180,
  // and -x gives -90, normalized to 270. z has no influence on it.
  double deg = RadToDeg(std::atan2(b.x - a.x, b.y - a.y));
  NormalizeAngle(deg);
  return deg;
}

// At n = 0 kinds 0 and 1 give 100 but kind 2 gives 4, having no added base; at n = 10 kind 2 gives
// 4096.
double LevelCurve(double n, int kind) {
  const double ln26 = std::log(2.6);
  switch (kind) {
    case 0: return 2.6 * (n * ln26) * (n * ln26) + 100.0;
    case 1: return 65.0 * n * ln26 + 100.0;
    case 2: return 4.0 * std::pow(2.0, n);
    default: return 100.0;
  }
}

uint16_t CheckSum16(const unsigned char* bytes, int length) {
  if (!bytes || length <= 0) return 0;
  uint64_t sum = 0;
  int i = 0;
  // Words are put together low byte first, so the result does not depend on the machine's byte
  // order. The 64-bit sum cannot overflow for any int length.
  for (; i + 1 < length; i += 2) sum += static_cast<uint64_t>(bytes[i]) | (static_cast<uint64_t>(bytes[i + 1]) << 8);
  // An odd last byte counts as a word with a zero high byte.
  if (i < length) sum += bytes[i];
  while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
  // Carries have been folded back in: FF FF 02 sums to 0x10001 and gives 2. The sum is returned
  // without a final complement.
  return static_cast<uint16_t>(sum);
}

}  // namespace _zenmo_vi
