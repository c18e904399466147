/*
 * Thins point buffers of 16-bit, 32-bit or float coordinates through one shared routine. The
 * public entry points differ only in the point kind, the smallest useful tolerance and the
 * optional list of kept indexes. Simplify works out the stride and fills the work buffer with keep
 * flags, Reduce clears the flags of points close to their chord, and the survivors are then packed
 * to the front of the same buffer. Distances are measured in x and y only; a z value just travels
 * with its point.
 */
#include "mapkit/engine/vdata/ZVDBLineSimplifier.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace _zenmo_framework {

using _zenmo_vi::_VPoint;
using _zenmo_vi::CVBuffer;

namespace {

using Wide = __int128;

enum class Kind { kShort, kInt, kFloat };

// A float coordinate truncated to an integer; out of range saturates.
int32_t TruncateCoord(float v) {
  // NaN fails the comparison with itself and becomes 0. The next bound is the largest float below
  // 2^31; beyond the int32 range the cast would be undefined, hence the clamping.
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct PointView {
  const unsigned char* base;
  int stride;
  Kind kind;

  _VPoint At(int i) const {
    // Coordinates are copied out with memcpy, so the buffer needs no particular alignment.
    const unsigned char* p = base + static_cast<size_t>(i) * static_cast<size_t>(stride);
    switch (kind) {
      case Kind::kShort: {
        int16_t v[2];
        std::memcpy(v, p, sizeof v);
        return {v[0], v[1]};
      }
      case Kind::kInt: {
        int32_t v[2];
        std::memcpy(v, p, sizeof v);
        return {v[0], v[1]};
      }
      case Kind::kFloat: {
        float v[2];
        std::memcpy(v, p, sizeof v);
        return {TruncateCoord(v[0]), TruncateCoord(v[1])};
      }
    }
    return {0, 0};
  }
};

int64_t TruncateDistance(double d) {
  // Written as a negated test so that NaN also ends up as 0. The upper clamp is needed because
  // squared distances across the full 32-bit range exceed int64.
  if (!(d >= 0)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(d);
}

// Reduces [0, count - 1] with an explicit stack (a tile's lines can be long);
// 1 when any flag was cleared.
int Reduce(const PointView& pts, int count, int64_t tolerance, unsigned char* keep) {
  struct Range {
    int first;
    int last;
  };
  std::vector<Range> pending;
  pending.push_back({0, count - 1});
  int reported = 0;
  while (!pending.empty()) {
    const Range r = pending.back();
    pending.pop_back();
    // Neighbouring points have nothing between them. The two ends of a range are never cleared, so
    // the first and last point of the line always stay.
    if (r.last - r.first < 2) continue;
    const _VPoint a = pts.At(r.first);
    const _VPoint b = pts.At(r.last);
    // Starting below zero makes the first interior point win even at distance 0, so a split index
    // lies strictly inside the range and both halves are shorter, which ends the loop.
    int64_t farthest = -1;
    int index = r.first;
    for (int i = r.first + 1; i < r.last; ++i) {
      const int64_t d = TruncateDistance(CZVDBLineSimplifier::SegmentDistance2(pts.At(i), a, b));
      if (d > farthest) {
        farthest = d;
        index = i;
      }
    }
    // The test is strict: for (0,0), (5,3), (10,0) the squared distance is 9, so a limit of 9
    // splits and keeps the middle point while 10 drops it.
    if (farthest < tolerance) {
      for (int i = r.first + 1; i < r.last; ++i) {
        if (pts.kind == Kind::kFloat) {
          // Points on a multiple of 256 in x or y survive.
          const _VPoint p = pts.At(i);
          // The test sees truncated coordinates, so 256.7 counts as 256. If every point of every
          // collapsed range survives this way, the result stays 0 and the buffer is left alone.
          if ((p.x & 0xFF) == 0 || (p.y & 0xFF) == 0) continue;
        }
        keep[i] = 0;
        reported = 1;
      }
      continue;
    }
    pending.push_back({index, r.last});
    pending.push_back({r.first, index});
  }
  return reported;
}

int Simplify(Kind kind, void* points, int* byteLength, int* count, int64_t minimum, int tolerance, CVBuffer* work,
             const int* kept, int keptCount) {
  if (!points || !byteLength || !count || *byteLength <= 0 || *count <= 2 || tolerance <= minimum) return 0;
  const int n = *count;
  const int small = kind == Kind::kShort ? 4 : 8;
  // Ten float points in 80 bytes give 80 / 8 = 10, so a stride of 8; in 120 bytes the quotient is
  // 15, so a z is assumed and the stride is 12.
  const int stride = (*byteLength / small == n) ? small : small + small / 2;
  // A count that the bytes cannot hold is refused rather than over-read.
  if (static_cast<int64_t>(n) * stride > *byteLength) return 0;
  if (!work) return 0;
  unsigned char* keep = work->AllocBuffer(n);
  if (!keep) return 0;
  std::memset(keep, 1, static_cast<size_t>(n));

  int64_t limit = tolerance;
  // The limit is compared with squared distances. Float points with z get (2 * tolerance) squared,
  // so tolerance 4 means 64, or 8 units; other layouts compare the tolerance as given.
  if (kind == Kind::kFloat && stride == 12) limit = static_cast<int64_t>(2) * tolerance * 2 * tolerance;
  const PointView view{static_cast<const unsigned char*>(points), stride, kind};
  if (!Reduce(view, n, limit, keep)) return 0;
  // Must follow Reduce, which knows nothing of the list. Indexes outside the line are ignored.
  for (int i = 0; i < keptCount; ++i) {
    if (kept && kept[i] >= 0 && kept[i] < n) keep[kept[i]] = 1;
  }
  auto* bytes = static_cast<unsigned char*>(points);
  int out = 0;
  // The write position never passes the read position, so packing forwards cannot overwrite a
  // point still to be read.
  for (int i = 0; i < n; ++i) {
    if (!keep[i]) continue;
    if (out != i) {
      std::memmove(bytes + static_cast<size_t>(out) * stride, bytes + static_cast<size_t>(i) * stride,
                   static_cast<size_t>(stride));
    }
    ++out;
  }
  *count = out;
  *byteLength = out * stride;
  return 1;
}

}  // namespace

double CZVDBLineSimplifier::SegmentDistance2(const _VPoint& p, const _VPoint& a, const _VPoint& b) {
  // Differences of 32-bit coordinates need 33 bits and their products 66:
  // wide integers keep every value exact.
  const Wide abx = static_cast<Wide>(b.x) - a.x, aby = static_cast<Wide>(b.y) - a.y;
  const Wide apx = static_cast<Wide>(p.x) - a.x, apy = static_cast<Wide>(p.y) - a.y;
  const Wide length2 = abx * abx + aby * aby;
  const Wide pa2 = apx * apx + apy * apy;
  // A closed line has equal ends and no direction to project on, so the distance to that one point
  // is used.
  if (length2 == 0) return static_cast<double>(pa2);
  const double t = static_cast<double>(apx * abx + apy * aby) / static_cast<double>(length2);
  // The foot of the perpendicular lies outside the segment, so the nearer end counts: for (13,4)
  // against (0,0) to (10,0), t is 1.3 and the result is 25, not 16.
  if (t < 0 || t > 1) {
    const Wide bpx = static_cast<Wide>(p.x) - b.x, bpy = static_cast<Wide>(p.y) - b.y;
    const Wide pb2 = bpx * bpx + bpy * bpy;
    return static_cast<double>(pa2 < pb2 ? pa2 : pb2);
  }
  const double cross = static_cast<double>(abx * apy - aby * apx);
  return cross * cross / static_cast<double>(length2);
}

int CZVDBLineSimplifier::SimplifyShort(void* points, int* byteLength, int* count, int tolerance, CVBuffer* work) {
  return Simplify(Kind::kShort, points, byteLength, count, 0, tolerance, work, nullptr, 0);
}

int CZVDBLineSimplifier::SimplifyInt(void* points, int* byteLength, int* count, int tolerance, CVBuffer* work,
                                     const int* keptIndexes, int keptCount) {
  if (keptCount < 0) return 0;
  return Simplify(Kind::kInt, points, byteLength, count, 0, tolerance, work, keptIndexes, keptCount);
}

int CZVDBLineSimplifier::SimplifyFloat(void* points, int* byteLength, int* count, int tolerance, CVBuffer* work) {
  // The minimum of 3 makes tolerances up to 3 a no-op for float points.
  return Simplify(Kind::kFloat, points, byteLength, count, 3, tolerance, work, nullptr, 0);
}

}  // namespace _zenmo_framework
