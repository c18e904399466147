/*
 * Turns polylines into triangles: textured bands with mitred corners, bands with a repeating
 * texture, dashes, and round-ended capsules with a fading edge. The public builders check their
 * input, wrap the point array in a small reader and pass it to BuildMitred, BuildRepeating or
 * BuildCapsules, which append through a Band or Capsules object. These objects remember the array
 * sizes at the start and cut the arrays back in their destructor if something failed. In the
 * relative modes vertex 0 of the array is the origin shared by the lines appended to it.
 * BGLDrawCapsuleLine fills no arrays and draws at once.
 */
#include "mapkit/vi/com/gdi/BGLLine.h"

#include <GLES/gl.h>

#include <algorithm>
#include <cmath>

namespace _zenmo_vi {
namespace {

constexpr int kMaxVertices = 65536;  // unsigned 16-bit indices reach 65535
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalfPi = 4.712389f;
constexpr double kTwoPi = 6.2831854820251465;
constexpr float kDiagonal = 0.707f;

struct Pt {
  double x, y, z;
};
struct Vec {
  float x, y;
};

template <class P>
Pt ToPt(const P& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

// Offsets of one segment: o the left normal times the half width, t the same
// length along the segment.
struct Segment {
  // length is the true length, used for distances; floored is at least 1e-5 and serves only as a
  // divisor.
  float dx, dy, length, floored;
  Vec o, t;
};

Segment SegmentOf(const Pt& a, const Pt& b, float hw) {
  Segment s;
  s.dx = static_cast<float>(b.x - a.x);
  s.dy = static_cast<float>(b.y - a.y);
  s.length = std::sqrt(s.dx * s.dx + s.dy * s.dy);
  s.floored = std::max(s.length, 1e-5f);
  // For a = (0, 0), b = (10, 0) and hw = 2 this gives o = (0, 2) and t = (2, 0). With equal points
  // dx and dy are 0, and the floored divisor makes both offsets zero instead of NaN.
  s.o = {hw * (-s.dy / s.floored), hw * (s.dx / s.floored)};
  s.t = {s.o.y, -s.o.x};
  return s;
}

// Appends n elements; false when the array did not grow by exactly n.
template <class A, class T>
bool Grew(A& array, const T* data, int n) {
  const int before = array.GetSize();
  array.Append(data, n);
  return array.GetSize() == before + n;
}

// Half a disc round `centre` towards `out`: from `from` over the two points at
// 45 degrees and the tip to -from.
void CapDirections(Vec out, Vec from, Vec dirs[5]) {
  // The diagonals keep the radius only if out and from are perpendicular and of equal length: out
  // (1, 0) and from (0, 1) give (0.707, 0.707).
  dirs[0] = from;
  dirs[1] = {kDiagonal * (from.x + out.x), kDiagonal * (from.y + out.y)};
  dirs[2] = out;
  dirs[3] = {kDiagonal * (-from.x + out.x), kDiagonal * (-from.y + out.y)};
  dirs[4] = {-from.x, -from.y};
}

// Angle of a vector in the range 0 to 2 pi. acos covers only the upper half, so a negative uy is
// mirrored: (0, -1) gives 2 pi - pi / 2 = 4.712. length must be the vector's own length.
float Direction(float ux, float uy, float length) {
  const double a = std::acos(static_cast<double>(ux / length));
  return static_cast<float>(uy >= 0 ? a : kTwoPi - a);
}

// Where vertices are placed: absolute, or relative to the band's origin
// vertex in x and y (z absolute) or in all three.
enum class OriginMode { kAbsolute, kRelativeXY, kRelativeXYZ };

// Appends to the three arrays of one band and takes everything back when the
// band cannot be completed (memory, or indices past 65535).
class Band {
 public:
  enum Join { kNoJoin, kStandard, kCrossed };

  // The sizes are taken before the origin vertex is added, so taking the band back removes that
  // vertex too.
  Band(BGLVertexArray& v, BGLFloatArray& t, BGLIndexArray& i, OriginMode mode, const Pt& first)
      : v_(v), t_(t), i_(i), mode_(mode), v0_(v.GetSize()), t0_(t.GetSize()), i0_(i.GetSize()) {
    if (mode == OriginMode::kAbsolute) return;
    if (v.GetSize() == 0) {
      _VPointF3 o = {static_cast<float>(first.x), static_cast<float>(first.y), static_cast<float>(first.z)};
      // The origin vertex gets a texture coordinate as well, which keeps both arrays index for
      // index. The band's indices do not refer to it.
      const float tc[2] = {0, 0};
      Grow(v_, &o, 1);
      Grow(t_, tc, 2);
    }
    // Read from the array and not from first: a later band in the same arrays must use the origin
    // the earlier one set.
    if (v.GetSize() > 0) origin_ = v[0];
  }
  ~Band() {
    // The size test also catches pairs that added no indices, which the check in Pair does not
    // see.
    if (ok_ && v_.GetSize() <= kMaxVertices) return;
    v_.SetSize(v0_, -1);
    t_.SetSize(t0_, -1);
    i_.SetSize(i0_, -1);
  }

  Vec Rel(const Pt& p) const {
    if (mode_ == OriginMode::kAbsolute) return {static_cast<float>(p.x), static_cast<float>(p.y)};
    // Subtracted in double, so a band far from the map's zero point keeps its shape when narrowed
    // to float.
    return {static_cast<float>(p.x - origin_.x), static_cast<float>(p.y - origin_.y)};
  }
  float Z(const Pt& p) const {
    return static_cast<float>(mode_ == OriginMode::kRelativeXYZ ? p.z - origin_.z : p.z);
  }

  // The pair (rel - o, rel + o) at p.
  void PairAt(const Pt& p, Vec o, float v, Join join = kStandard) {
    const Vec r = Rel(p);
    Pair({r.x - o.x, r.y - o.y}, {r.x + o.x, r.y + o.y}, Z(p), v, join);
  }

  void Pair(Vec right, Vec left, float z, float v, Join join = kStandard) {
    // After one failure the remaining pairs are ignored; the destructor then drops what was added.
    if (!ok_) return;
    const int b = v_.GetSize();
    _VPointF3 pair[2] = {{right.x, right.y, z}, {left.x, left.y, z}};
    // The texture's u runs across the band, 0 on the right side and 1 on the left, and v runs
    // along it.
    const float tc[4] = {0, v, 1, v};
    Grow(v_, pair, 2);
    Grow(t_, tc, 4);
    if (join != kNoJoin && !first_) {
      // b + 1 is the highest index used below. 65535 still fits an unsigned short, but 65536 would
      // wrap to 0 and point at the wrong vertex.
      if (b + 1 >= kMaxVertices) {
        ok_ = false;
        return;
      }
      const auto u = [](int k) { return static_cast<unsigned short>(k); };
      // Here b - 2 and b - 1 are the previous right and left, b and b + 1 the new ones. The
      // standard triangles share the diagonal from the previous left to the new right; the crossed
      // ones share the new pair itself, with one triangle on each side of it.
      const unsigned short standard[6] = {u(b - 1), u(b - 2), u(b), u(b - 1), u(b), u(b + 1)};
      const unsigned short crossed[6] = {u(b + 1), u(b - 2), u(b), u(b + 1), u(b), u(b - 1)};
      Grow(i_, join == kStandard ? standard : crossed, 6);
    }
    // Set after a pair without a join too, so the next pair connects to that one.
    first_ = false;
  }

 private:
  template <class A, class T>
  void Grow(A& array, const T* data, int n) {
    if (!Grew(array, data, n)) ok_ = false;
  }

  BGLVertexArray& v_;
  BGLFloatArray& t_;
  BGLIndexArray& i_;
  OriginMode mode_;
  int v0_, t0_, i0_;
  _VPointF3 origin_ = {0, 0, 0};
  bool first_ = true;
  bool ok_ = true;
};

float Alternate(unsigned c, float odd, float even) { return (c & 1) ? odd : even; }

// The mitred band with optional caps. endV is v at the ends (0.5 for the
// capped family, 0.1 for the capless one).
template <class Get>
void BuildMitred(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices, Get at,
                 unsigned count, bool caps, float width, OriginMode mode, float endV) {
  const float hw = width * 0.5f;
  Band band(vertices, texCoords, indices, mode, at(0));
  const Segment first = SegmentOf(at(0), at(1), hw);
  if (caps) {
    const Vec r = band.Rel(at(0));
    const Vec o = first.o, t = first.t;
    band.Pair({r.x - t.x - o.x, r.y - t.y - o.y}, {r.x - t.x + o.x, r.y - t.y + o.y}, band.Z(at(0)), 1.0f);
  }
  band.PairAt(at(0), first.o, endV);

  // Counts the pairs of the body; its parity decides which of the two v values comes next, so each
  // branch has to advance it by the pairs it adds.
  unsigned c = 1;
  float inLength = first.floored;
  for (unsigned i = 1; i + 1 < count; ++i) {
    const Pt p = at(i), prev = at(i - 1), next = at(i + 1);
    const float inX = static_cast<float>(prev.x - p.x), inY = static_cast<float>(prev.y - p.y);
    const float outX = static_cast<float>(next.x - p.x), outY = static_cast<float>(next.y - p.y);
    const float outLength = std::sqrt(outX * outX + outY * outY);
    const float angleIn = Direction(inX, inY, inLength);
    const float angleOut = Direction(outX, outY, outLength);
    const float e = angleOut - angleIn;
    // Both directions point away from p, so a straight line has a difference of pi, and turns of
    // up to 90 degrees pass. A next point equal to p divides 0 by 0; NaN fails these comparisons
    // and takes the branch with two pairs.
    const bool gentle = (e >= kHalfPi && e <= kThreeHalfPi) || (e >= -kThreeHalfPi && e <= -kHalfPi);
    if (gentle) {
      const float phi = (angleIn + angleOut) * 0.5f;
      // This is hw / sin(e / 2): hw on a straight line and at most about 1.414 hw at a right
      // angle, while sharper turns would stretch the corner without bound. Its sign follows e,
      // which keeps the first point of the pair on the right whichever way the line runs.
      const float m = hw / std::cos(kHalfPi - e * 0.5f);
      const Vec r = band.Rel(p);
      const Vec d = {m * std::cos(phi), m * std::sin(phi)};
      band.Pair({r.x + d.x, r.y + d.y}, {r.x - d.x, r.y - d.y}, band.Z(p), Alternate(c, 0.0f, 0.1f));
      c += 1;
    } else {
      // A sharp turn ends one segment square and starts the next at the same point; the join
      // between the two pairs covers the corner.
      band.PairAt(p, SegmentOf(prev, p, hw).o, Alternate(c, 0.0f, 0.1f));
      band.PairAt(p, SegmentOf(p, next, hw).o, Alternate(c, 0.1f, 0.0f));
      c += 2;
    }
    inLength = outLength;
  }

  const Pt last = at(count - 1);
  const Segment end = count > 2 ? SegmentOf(at(count - 2), last, hw) : first;
  band.PairAt(last, end.o, Alternate(c, 0.0f, endV));
  if (caps) {
    // Restart the texture at 0.5 without a triangle, then the cap.
    if (c & 1) band.PairAt(last, end.o, 0.5f, Band::kNoJoin);
    const Vec r = band.Rel(last);
    const Vec o = end.o, t = end.t;
    band.Pair({r.x + t.x - o.x, r.y + t.y - o.y}, {r.x + t.x + o.x, r.y + t.y + o.y}, band.Z(last), 1.0f);
  }
}

// Pairs at every point, v growing with the distance. restartAfter80 and the
// crossed joins of the second pair belong to the integer form.
template <class Get>
void BuildRepeating(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices, Get at,
                    unsigned count, float repeatLength, float halfWidth, bool integerForm) {
  // Positions are relative in z as well, and vertex 0 holds the absolute first point unless an
  // earlier band has set it.
  Band band(vertices, texCoords, indices, OriginMode::kRelativeXYZ, at(0));
  float distance = 0;
  band.PairAt(at(0), SegmentOf(at(0), at(1), halfWidth).o, 0.0f);
  for (unsigned i = 1; i + 1 < count; ++i) {
    const Segment in = SegmentOf(at(i - 1), at(i), halfWidth);
    // Uses the true length, so a repeated point adds nothing to the texture distance.
    distance += in.length;
    const float v = distance / repeatLength;
    band.PairAt(at(i), in.o, v);
    // Keeps v from growing without limit on long lines. With repeatLength 10 and segments of 500,
    // the second inner point gets v = 100 on its incoming pair and 0 on its outgoing one, so the
    // jump falls in the corner join and not along a segment.
    if (integerForm && v > 80) distance = 0;
    band.PairAt(at(i), SegmentOf(at(i), at(i + 1), halfWidth).o, distance / repeatLength,
                integerForm ? Band::kCrossed : Band::kStandard);
  }
  const Segment last = SegmentOf(at(count - 2), at(count - 1), halfWidth);
  distance += last.length;
  band.PairAt(at(count - 1), last.o, distance / repeatLength);
}

}  // namespace

// Stored x and y need vertex 0 added to give map positions, while z is stored as it is. Null
// points or fewer than two leave the arrays unchanged, as in the other builders.
void BGLBuildTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                          const _VPoint3* points, unsigned count, int, int caps, float width) {
  if (!points || count < 2) return;
  BuildMitred(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count, caps != 0,
              width, OriginMode::kRelativeXY, 0.5f);
}

void BGLBuildTexturedLineS(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                           const _VPointS3* points, unsigned count, int, int caps, float width) {
  if (!points || count < 2) return;
  BuildMitred(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count, caps != 0,
              width, OriginMode::kAbsolute, 0.5f);
}

void BGLBuildTexturedLineF(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                           const _VPointF3* points, unsigned count, int, int caps, float width) {
  if (!points || count < 2) return;
  BuildMitred(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count, caps != 0,
              width, OriginMode::kRelativeXYZ, 0.5f);
}

void BGLBuildTexturedLineNoCap(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                               const float* points, unsigned count, float width) {
  if (!points || count < 2) return;
  BuildMitred(
      vertices, texCoords, indices,
      [points](unsigned i) { return Pt{points[i * 3], points[i * 3 + 1], points[i * 3 + 2]}; }, count, false,
      width, OriginMode::kAbsolute, 0.1f);
}

void BGLBuildRepeatTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                const _VPoint3* points, unsigned count, float repeatLength, float halfWidth) {
  if (!points || count < 2) return;
  BuildRepeating(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count,
                 repeatLength, halfWidth, true);
}

void BGLBuildRepeatTexturedLineF(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                 const _VPointF3* points, unsigned count, float repeatLength, float halfWidth) {
  if (!points || count < 2) return;
  BuildRepeating(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count,
                 repeatLength, halfWidth, false);
}

// Moves the caller's points so that segments hold a whole number of repeats, up to rounding to
// integers. With repeatLength 10, (0, 0), (37, 0), (60, 0) becomes (0, 0), (30, 0), (60, 0): the
// first segment loses 0.7 of a repeat, and the second is measured from the moved point and already
// fits. A segment shorter than one repeat shrinks to nothing.
void BGLBuildWholeRepeatTexturedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                                     _VPoint3* points, unsigned count, float repeatLength, float halfWidth) {
  if (!points || count < 2) return;
  if (repeatLength > 0) {
    for (unsigned i = 1; i < count; ++i) {
      const double dx = static_cast<double>(points[i].x) - points[i - 1].x;
      const double dy = static_cast<double>(points[i].y) - points[i - 1].y;
      const double length = std::sqrt(dx * dx + dy * dy);
      const double repeats = length / repeatLength;
      const double fraction = repeats - std::floor(repeats);
      // Skips equal points, which would divide by zero below, and segments that already fit.
      if (length == 0 || fraction <= 1e-5) continue;
      const double back = fraction * repeatLength / length;
      points[i].x = static_cast<int>(std::lround(points[i].x - dx * back));
      points[i].y = static_cast<int>(std::lround(points[i].y - dy * back));
    }
  }
  BuildRepeating(vertices, texCoords, indices, [points](unsigned i) { return ToPt(points[i]); }, count,
                 repeatLength, halfWidth, false);
}

void BGLBuildDashedLine(BGLVertexArray& vertices, BGLFloatArray& texCoords, BGLIndexArray& indices,
                        const _VPointS3* points, unsigned count, int, unsigned pattern, unsigned patternLength,
                        float width) {
  if (!points || count < 2 || !(width > 0)) return;  // a zero run would never advance
  float runs[32];
  int runCount = 0;
  if (patternLength < 2) {
    runs[runCount++] = width;
  } else {
    // The limit matches the 32 entries of runs, and the b == bits test comes first, so the pattern
    // is never shifted by 32.
    const unsigned bits = std::min(patternLength, 32u);
    unsigned start = 0;
    for (unsigned b = 1; b <= bits; ++b) {
      // Cuts the pattern, lowest bit first, into runs of equal bits. Pattern 0011 with length 4
      // and width 3 gives runs of 6 and 6. The bit value itself is not kept: the first run is a
      // dash even if its bits are 0.
      if (b == bits || ((pattern >> b) & 1) != ((pattern >> start) & 1)) {
        runs[runCount++] = static_cast<float>(b - start) * width;
        start = b;
      }
    }
  }
  // A dash holds at most its start, the vertices it passes and its end, which fits in count + 1
  // points.
  auto* dash = static_cast<float*>(CVMem::Allocate(static_cast<int>((count + 1) * 3 * sizeof(float)), __FILE__,
                                                   __LINE__));
  if (!dash) return;
  unsigned n = 0;  // points of the dash in progress
  auto add = [&](double x, double y, double z) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    // Compared after narrowing to float, since two different doubles can become the same float and
    // would give a segment without direction.
    if (n > 0 && dash[n * 3 - 3] == fx && dash[n * 3 - 2] == fy && dash[n * 3 - 1] == fz) return;
    dash[n * 3] = static_cast<float>(x);
    dash[n * 3 + 1] = static_cast<float>(y);
    dash[n * 3 + 2] = static_cast<float>(z);
    ++n;
  };
  // It is not reset when the pattern repeats. With a single run of length width, run 0 is a dash
  // and run 1 a gap, so the line alternates evenly.
  unsigned run = 0;  // counts runs over the repeats: even runs are dashes
  float remaining = runs[0];
  add(points[0].x, points[0].y, points[0].z);
  for (unsigned i = 1; i < count; ++i) {
    const _VPointS3& a = points[i - 1];
    const _VPointS3& b = points[i];
    if (a.x == b.x && a.y == b.y && a.z == b.z) continue;
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    // Dash lengths are measured in x and y only; z is interpolated along with them.
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) continue;
    double pos = 0;
    // With runs of 6 and 6, a segment of 20 gives dashes 0 to 6 and 12 to 18, then starts a gap.
    // The 2 units left over are taken off that gap, so 4 of it carry on into the next segment.
    while (length - pos >= remaining) {  // a run ending on a vertex ends there
      pos += remaining;
      const double f = pos / length;
      const bool inDash = (run & 1) == 0;
      if (inDash) {
        add(a.x + dx * f, a.y + dy * f, a.z + dz * f);
        // Each dash is a band of its own, so one that cannot be completed is taken back without
        // touching the earlier dashes.
        if (n >= 2) BGLBuildTexturedLineNoCap(vertices, texCoords, indices, dash, n, width);
        n = 0;
      } else {
        n = 0;
        // The end of a gap is the first point of the next dash.
        add(a.x + dx * f, a.y + dy * f, a.z + dz * f);
      }
      ++run;
      remaining = runs[run % runCount];
    }
    remaining -= static_cast<float>(length - pos);
    // Adding the vertex lets a dash bend round the corner instead of cutting it.
    if ((run & 1) == 0) add(b.x, b.y, b.z);
  }
  // Builds the dash that was still open when the line ended.
  if ((run & 1) == 0 && n >= 2) BGLBuildTexturedLineNoCap(vertices, texCoords, indices, dash, n, width);
  CVMem::Deallocate(dash);
}

namespace {

// Plain triangles with a colour per vertex; the fringe's outer side is the
// colour with alpha 0.
class Capsules {
 public:
  Capsules(BGLVertexArray& v, BGLColorArray& c, unsigned color, float hi, float ho, OriginMode mode,
           const Pt& first)
      : v_(v), c_(c), color_(color), clear_(color & 0x00FFFFFFu), hi_(std::max(hi, 0.0f)), ho_(ho),
        mode_(mode), v0_(v.GetSize()), c0_(c.GetSize()) {
    if (mode == OriginMode::kAbsolute) return;
    if (v.GetSize() == 0) {
      // The origin vertex gets a colour of its own so that both arrays stay
      // index for index.
      _VPointF3 o = {static_cast<float>(first.x), static_cast<float>(first.y), 0};
      const unsigned none = 0;
      // The triangles are not indexed, so after this lone vertex their groups of three begin at
      // index 1.
      Grow(v_, &o, 1);
      Grow(c_, &none, 1);
    }
    if (v.GetSize() > 0) origin_ = v[0];
  }
  ~Capsules() {
    if (ok_) return;
    v_.SetSize(v0_, -1);
    c_.SetSize(c0_, -1);
  }

  // One segment's capsule: the start end always closed, the end cap on request.
  void Segment(const Pt& a, const Pt& b, bool endCap) {
    const float dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y);
    const float length = std::sqrt(dx * dx + dy * dy);
    // No length means no direction; dividing would put NaN into the vertices.
    if (length == 0) return;
    const Vec d = {dx / length, dy / length};
    const Vec n = {-d.y, d.x};
    const Vec A = Rel(a), B = Rel(b);
    const float za = static_cast<float>(a.z), zb = static_cast<float>(b.z);
    // Core.
    Tri({A, -1, n, hi_, za, color_}, {A, 1, n, hi_, za, color_}, {B, 1, n, hi_, zb, color_});
    Tri({A, -1, n, hi_, za, color_}, {B, 1, n, hi_, zb, color_}, {B, -1, n, hi_, zb, color_});
    // Fringes on both sides.
    for (float side : {1.0f, -1.0f}) {
      const Vec s = {n.x * side, n.y * side};
      Quad({A, 1, s, hi_, za, color_}, {A, 1, s, ho_, za, clear_}, {B, 1, s, ho_, zb, clear_},
           {B, 1, s, hi_, zb, color_});
    }
    // The start cap also rounds the joint with the previous segment, which is why inner segments
    // need no end cap. A segment adds 18 triangles, or 54 vertices, and the last one 12 triangles
    // more.
    Cap(A, za, {-d.x, -d.y}, n);
    if (endCap) Cap(B, zb, d, {-n.x, -n.y});
  }

 private:
  // A corner lies at centre + dir * radius * sign, so sign -1 mirrors it to the other side of the
  // line.
  struct Corner {
    Vec centre;
    float sign;
    Vec dir;
    float radius;
    float z;
    unsigned color;
  };

  Vec Rel(const Pt& p) const {
    if (mode_ == OriginMode::kAbsolute) return {static_cast<float>(p.x), static_cast<float>(p.y)};
    return {static_cast<float>(p.x - origin_.x), static_cast<float>(p.y - origin_.y)};
  }

  void Cap(Vec centre, float z, Vec out, Vec from) {
    Vec dirs[5];
    CapDirections(out, from, dirs);
    // Four slices between the five directions, each with one solid triangle out to hi_ and a quad
    // that fades from hi_ to ho_.
    for (int k = 0; k < 4; ++k) {
      Tri({centre, 0, dirs[k], 0, z, color_}, {centre, 1, dirs[k], hi_, z, color_},
          {centre, 1, dirs[k + 1], hi_, z, color_});
      Quad({centre, 1, dirs[k], hi_, z, color_}, {centre, 1, dirs[k], ho_, z, clear_},
           {centre, 1, dirs[k + 1], ho_, z, clear_}, {centre, 1, dirs[k + 1], hi_, z, color_});
    }
  }

  void Quad(const Corner& a, const Corner& b, const Corner& c, const Corner& d) {
    Tri(a, b, c);
    Tri(a, c, d);
  }

  void Tri(const Corner& a, const Corner& b, const Corner& c) {
    if (!ok_) return;
    _VPointF3 p[3];
    unsigned col[3];
    const Corner* k[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      const float r = k[i]->radius * k[i]->sign;
      p[i] = {k[i]->centre.x + k[i]->dir.x * r, k[i]->centre.y + k[i]->dir.y * r, k[i]->z};
      col[i] = k[i]->color;
    }
    Grow(v_, p, 3);
    Grow(c_, col, 3);
  }

  template <class A, class T>
  void Grow(A& array, const T* data, int n) {
    if (!Grew(array, data, n)) ok_ = false;
  }

  BGLVertexArray& v_;
  BGLColorArray& c_;
  unsigned color_, clear_;
  float hi_, ho_;
  OriginMode mode_;
  int v0_, c0_;
  _VPointF3 origin_ = {0, 0, 0};
  bool ok_ = true;
};

template <class Get>
void BuildCapsules(BGLVertexArray& vertices, BGLColorArray& colors, Get at, unsigned count, unsigned color,
                   float hi, float ho, OriginMode mode) {
  Capsules caps(vertices, colors, color, hi, ho, mode, at(0));
  unsigned lastSegment = 0;  // end of the last segment with a length
  // Repeated points at the end of the line produce no capsule: for A, B, B the end cap belongs to
  // segment 1, and asking for it at segment 2 would leave the line open. If all points are equal
  // nothing is added.
  for (unsigned i = 1; i < count; ++i)
    if (at(i).x != at(i - 1).x || at(i).y != at(i - 1).y) lastSegment = i;
  for (unsigned i = 1; i < count; ++i) caps.Segment(at(i - 1), at(i), i == lastSegment);
}

}  // namespace

void BGLBuildFeatheredLineS(BGLVertexArray& vertices, BGLColorArray& colors, const _VPointS3* points,
                            unsigned count, unsigned color, float width, float feather) {
  if (!points || count < 2) return;
  BuildCapsules(vertices, colors, [points](unsigned i) { return ToPt(points[i]); }, count, color,
                width / 2 - feather, width / 2, OriginMode::kAbsolute);
}

void BGLBuildFeatheredLine(BGLVertexArray& vertices, BGLColorArray& colors, const _VPoint3* points, unsigned count,
                           unsigned color, float width, float feather) {
  if (!points || count < 2) return;
  BuildCapsules(vertices, colors, [points](unsigned i) { return ToPt(points[i]); }, count, color,
                width / 2 - feather, width / 2, OriginMode::kRelativeXY);
}

void BGLBuildCasedLineS(BGLVertexArray& vertices, BGLColorArray& colors, const _VPointS3* points, unsigned count,
                        unsigned color, float innerWidth, float outerWidth, float feather) {
  if (!points || count < 2) return;
  BuildCapsules(vertices, colors, [points](unsigned i) { return ToPt(points[i]); }, count, color,
                innerWidth / 2 - feather, outerWidth / 2, OriginMode::kAbsolute);
}

void BGLDrawCapsuleLine(const _VPointS3* points, unsigned count, int innerWidth, int outerWidth, unsigned color0,
                        unsigned color1, unsigned color2, unsigned color3) {
  if (!points || count < 2) return;
  // Both halves use integer division: an inner width of 7 gives 3 - 1 = 2.
  const float hi = static_cast<float>(innerWidth / 2 - 1);
  const float ho = static_cast<float>(outerWidth / 2);
  const unsigned colors[4] = {color0, color1, color2, color3};
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  // The same four colours serve each quad: color0 and color3 on the inner edge, color1 and color2
  // on the outer one. Only the ring between hi and ho is drawn, with nothing inside hi.
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
  float quad[12];
  glVertexPointer(3, GL_FLOAT, 0, quad);
  // One quad of the ring: inner and outer point along dir0, then along dir1.
  auto draw = [&](Vec c0, Vec dir0, Vec c1, Vec dir1, float z0, float z1) {
    const float q[12] = {c0.x + dir0.x * hi, c0.y + dir0.y * hi, z0, c0.x + dir0.x * ho, c0.y + dir0.y * ho, z0,
                         c1.x + dir1.x * ho, c1.y + dir1.y * ho, z1, c1.x + dir1.x * hi, c1.y + dir1.y * hi, z1};
    // GL reads the corners through the pointer set above when glDrawArrays runs, so the new values
    // have to be in quad by then.
    std::copy(q, q + 12, quad);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  };
  auto cap = [&](Vec c, float z, Vec out, Vec from) {
    Vec dirs[5];
    CapDirections(out, from, dirs);
    for (int k = 0; k < 4; ++k) draw(c, dirs[k], c, dirs[k + 1], z, z);
  };
  unsigned lastSegment = 0;
  for (unsigned i = 1; i < count; ++i)
    if (points[i].x != points[i - 1].x || points[i].y != points[i - 1].y) lastSegment = i;
  for (unsigned i = 1; i < count; ++i) {
    const _VPointS3& a = points[i - 1];
    const _VPointS3& b = points[i];
    const float dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y);
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) continue;
    const Vec d = {dx / length, dy / length};
    const Vec n = {-d.y, d.x};
    const Vec A = {static_cast<float>(a.x), static_cast<float>(a.y)};
    const Vec B = {static_cast<float>(b.x), static_cast<float>(b.y)};
    draw(A, n, B, n, a.z, b.z);
    draw(A, {-n.x, -n.y}, B, {-n.x, -n.y}, a.z, b.z);
    cap(A, a.z, {-d.x, -d.y}, n);
    // Same rule as in BuildCapsules: the end cap goes to the last segment that has a length.
    if (i == lastSegment) cap(B, b.z, d, {-n.x, -n.y});
  }
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisable(GL_BLEND);
}

}  // namespace _zenmo_vi
