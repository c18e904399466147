/*
 * Turns point lists into vertex, texture-coordinate and index arrays for wide lines, round line
 * ends, lines with a repeating texture and filled polygons. The builders append to the caller's
 * arrays, so several shapes can share a batch. The textured line takes the first vertex in the
 * array as its origin and returns the length reached, which the caller can pass on to continue the
 * pattern. The polygon builder hands full batches to a flush callback and empties the arrays after
 * it; what is left at the end stays there for the caller to draw.
 */
#include "mapkit/view/overlay/OverlayBuilders.h"

#include <algorithm>
#include <cmath>

#include "mapkit/vi/com/gdi/PolyClip.h"

namespace _zenmo_framework {

namespace {

constexpr float kBuildTwoPi = 6.2831855f;
constexpr float kBuildHalfPi = 1.5707964f;
constexpr float kBuildThreeHalfPi = 4.712389f;
constexpr float kBuildPi = 3.1415927f;
// Floor for lengths used as divisors, so two equal points give no division by zero.
constexpr float kBuildMinLength = 1e-5f;

struct BuildVec {
  float x, y;
};

float BuildLength(float dx, float dy) { return std::max(std::sqrt(dx * dx + dy * dy), kBuildMinLength); }

// The direction of (x, y) in [0, 2 pi); the cosine held in [-1, 1] so a
// rounding past 1 gives no NaN.
float BuildAngle(float x, float y) {
  // For (0, -1) the arc cosine is pi / 2, and the negative y turns it into 3 pi / 2.
  const float len = BuildLength(x, y);
  const float a = std::acos(std::clamp(x / len, -1.0f, 1.0f));
  return y < 0 ? kBuildTwoPi - a : a;
}

// Perpendicular to (dx, dy), turned a quarter counter-clockwise and h long: (1, 0) with h = 2
// gives (0, 2). Equal points give a zero vector, so the pair built from it falls together.
BuildVec BuildNormal(float dx, float dy, float h) {
  const float len = BuildLength(dx, dy);
  return {h * -dy / len, h * dx / len};
}

void BuildPush(BGLVertexArray& out, float x, float y, float z) {
  _VPointF3 v{x, y, z};
  out.Add(v);
}

}  // namespace

void OverlayBuildLineStrip(BGLVertexArray& out, const _VPointF3* p, unsigned n, float width) {
  if (p == nullptr || n < 2) return;
  const float h = width / 2;
  auto pair = [&](const _VPointF3& at, BuildVec m) {
    BuildPush(out, at.x - m.x, at.y - m.y, at.z);
    BuildPush(out, at.x + m.x, at.y + m.y, at.z);
  };
  pair(p[0], BuildNormal(p[1].x - p[0].x, p[1].y - p[0].y, h));
  for (unsigned i = 1; i + 1 < n; ++i) {
    // Both directions point away from the vertex, so a straight run gives b = pi or -pi. The test
    // below accepts turns of up to 90 degrees, which keeps the mitre no longer than about 1.41 h;
    // sharper turns would stretch it without bound.
    const float ab = BuildAngle(p[i - 1].x - p[i].x, p[i - 1].y - p[i].y);
    const float af = BuildAngle(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
    const float b = af - ab;
    if ((b >= kBuildHalfPi && b <= kBuildThreeHalfPi) || (b >= -kBuildThreeHalfPi && b <= -kBuildHalfPi)) {
      // On a straight run along +x, ab = pi and af = 0, so beta = pi / 2 and m = -h. The offset
      // becomes (0, h), the same as the plain normal, so the sides do not swap between pairs.
      const float beta = (ab + af) / 2;
      const float m = h / std::cos(kBuildHalfPi - b / 2);
      // The mitre pair: + first.
      pair(p[i], BuildVec{-m * std::cos(beta), -m * std::sin(beta)});
    } else {
      // A sharp turn gets two pairs, one square to each neighbouring edge, and the strip fills the
      // gap between them.
      pair(p[i], BuildNormal(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y, h));
      pair(p[i], BuildNormal(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y, h));
    }
  }
  pair(p[n - 1], BuildNormal(p[n - 1].x - p[n - 2].x, p[n - 1].y - p[n - 2].y, h));
}

void OverlayBuildRoundCap(BGLVertexArray& out, const _VPointF3& e, const _VPointF3& f, float width) {
  float dx = f.x - e.x;
  if (dx == 0) dx = 1e-5f;
  // atan covers only half the circle; the sign of dx picks the other half, so gamma is the
  // direction from e to f plus 90 degrees either way. The half circle from there bulges away from
  // f.
  const float gamma = std::atan((f.y - e.y) / dx) + (dx > 0 ? kBuildHalfPi : -kBuildHalfPi);
  const float r = width / 2;
  // Steps of one degree around (0, 0), not around e, with z at 0: the caller has to place the cap.
  for (float c = gamma; c <= gamma + kBuildPi; c += 0.017453292f) BuildPush(out, r * std::cos(c), r * std::sin(c), 0);
}

double OverlayBuildRepeatedTextureLine(BGLVertexArray& vertices, BGLFloatArray& texCoords,
                                       BGLIndexArray& indices, const _VPoint3* q, unsigned n, float lambda,
                                       bool keepScale, float width, double startLength) {
  if (q == nullptr || n < 2) return startLength;
  // One repeat then covers as much length as the line is wide, so a length of 20 at width 8 ends
  // at v = 2.5.
  if (keepScale) lambda = width;
  const float h = width / 2;
  _VPointF3 origin;
  if (vertices.GetSize() > 0) {
    origin = vertices[0];
  } else {
    origin = _VPointF3{static_cast<float>(q[0].x), static_cast<float>(q[0].y), static_cast<float>(q[0].z)};
    // The origin is the only vertex stored in absolute coordinates. It gets a texture pair to keep
    // both arrays in step, and no triangle uses it: the first pair is vertices 1 and 2.
    vertices.Add(origin);
    texCoords.Add(0);
    texCoords.Add(0);
  }
  // No repeat length, no repeat: v stays 0 rather than dividing by it.
  const bool repeats = lambda > 0 && std::isfinite(lambda);
  auto vOf = [&](double d) { return repeats ? static_cast<float>(d / lambda) : 0.0f; };
  auto segment = [&](unsigned i, float* len) {
    const double dx = static_cast<double>(q[i + 1].x) - q[i].x, dy = static_cast<double>(q[i + 1].y) - q[i].y;
    *len = BuildLength(static_cast<float>(dx), static_cast<float>(dy));
    // Flips the normal when dx and dy have opposite signs, which decides the side that gets u = 0.
    // For (10, 0) and h = 2, sigma is -1, the normal (0, -2), and the u = 0 edge lies at y + 2.
    const float sigma = dx * dy <= -1e-5 ? 1.0f : -1.0f;
    return BuildVec{static_cast<float>(h * -dy * sigma / *len), static_cast<float>(h * dx * sigma / *len)};
  };
  auto pair = [&](const _VPoint3& p, BuildVec nrm, float v, bool join) {
    const int g = vertices.GetSize();
    const float rx = static_cast<float>(static_cast<double>(p.x) - origin.x);
    const float ry = static_cast<float>(static_cast<double>(p.y) - origin.y);
    const float rz = static_cast<float>(static_cast<double>(p.z) - origin.z);
    BuildPush(vertices, rx - nrm.x, ry - nrm.y, rz);
    BuildPush(vertices, rx + nrm.x, ry + nrm.y, rz);
    const float tc[4] = {0, v, 1, v};
    texCoords.Append(tc, 4);
    if (!join) return;
    const auto u = [](int k) { return static_cast<unsigned short>(k); };
    // With g = 3 this gives (2, 1, 3) and (2, 3, 4), joining the new pair to the one before.
    // Indices are 16 bits wide, so the array must stay within 65536 vertices.
    const unsigned short tri[6] = {u(g - 1), u(g - 2), u(g), u(g - 1), u(g), u(g + 1)};
    indices.Append(tri, 6);
  };
  float len = 0;
  double d = startLength;
  pair(q[0], segment(0, &len), vOf(d), false);
  for (unsigned i = 1; i + 1 < n; ++i) {
    float inLen = 0, outLen = 0;
    const BuildVec in = segment(i - 1, &inLen);
    const BuildVec out = segment(i, &outLen);
    const double d2 = d + inLen;
    // An inner point gets two pairs at the same v, one per neighbouring edge; joining both fills
    // the turn without advancing the texture.
    pair(q[i], in, vOf(d2), true);
    pair(q[i], out, vOf(d2), true);
    d = d2;
  }
  const BuildVec last = segment(n - 2, &len);
  d += len;
  pair(q[n - 1], last, vOf(d), true);
  return d;
}

bool OverlayTriangulatePolygon(BGLVertexArray& vertices, BGLIndexArray& indices, const _VPointF3* points,
                               unsigned count, const std::function<void()>& flush) {
  if (points == nullptr || count < 3) return true;
  std::vector<_zenmo_vi::tagClipVertex> ring(count);
  for (unsigned i = 0; i < count; ++i) ring[i] = {points[i].x, points[i].y};
  _zenmo_vi::tagClipPolygon polygon{0, nullptr, nullptr};
  const _zenmo_vi::tagClipVertexList contour{static_cast<int>(count), ring.data()};
  _zenmo_vi::PolyClipAddContour(&polygon, &contour, 0);
  _zenmo_vi::tagClipTriStrip strips{0, nullptr};
  _zenmo_vi::PolyClipPolygonToTriStrip(&polygon, &strips);
  // The clipper's vertices carry only x and y, so the first point's height is used for the whole
  // polygon.
  const float z = points[0].z;
  bool whole = true;
  for (int s = 0; s < strips.num_strips && whole; ++s) {
    const _zenmo_vi::tagClipVertexList& strip = strips.strip[s];
    int start = 0;
    while (strip.num_vertices - start >= 3) {
      const int room = kOverlayMaxBatchVertices - vertices.GetSize();
      const int left = strip.num_vertices - start;
      int take = std::min(left, room);
      if (take < 3 || (take < left && vertices.GetSize() > 0)) {
        // The strip goes whole into an empty batch where it fits.
        if (!flush || vertices.GetSize() == 0) {
          // Without a flush callback, or with a batch that is already empty, no more room can be
          // made, so the result reports an incomplete polygon.
          whole = false;
          break;
        }
        flush();
        vertices.SetSize(0);
        indices.SetSize(0);
        continue;
      }
      const int b = vertices.GetSize();
      for (int j = 0; j < take; ++j) BuildPush(vertices, strip.vertex[start + j].x, strip.vertex[start + j].y, z);
      // A strip of 5 gives (0, 1, 2), (1, 2, 3), (2, 3, 4), shifted by b. Odd triangles are not
      // reordered, so the winding alternates.
      for (int j = 0; j + 2 < take; ++j) {
        const unsigned short tri[3] = {static_cast<unsigned short>(b + j), static_cast<unsigned short>(b + j + 1),
                                       static_cast<unsigned short>(b + j + 2)};
        indices.Append(tri, 3);
      }
      if (take == left) break;
      // The rest of a strip longer than a batch: from its last two vertices.
      start += take - 2;
      // The first part is already in the arrays and stays there; false tells the caller that the
      // rest is missing.
      if (!flush) {
        whole = false;
        break;
      }
      flush();
      vertices.SetSize(0);
      indices.SetSize(0);
    }
  }
  // The loops leave by break rather than return, so both are freed on the incomplete path too.
  _zenmo_vi::PolyClipFreeTriStrip(&strips);
  _zenmo_vi::PolyClipFreePolygon(&polygon);
  return whole;
}

}  // namespace _zenmo_framework
