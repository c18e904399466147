// The overlay renderer's builders against hand-computed arrays: line strips
// with mitres and sharp turns, round caps, the repeated-texture line, and
// polygon triangulation including input past one 16-bit batch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mapkit/view/overlay/OverlayBuilders.h"

namespace overlay_builders_test {
namespace {

using namespace _zenmo_framework;

// Runs each builder on a few points and compares the filled vertex, texture and index arrays with
// literal numbers, or with properties such as distance, area and finiteness where a literal list
// would be too long. The arrays belong to the test and the builders append to them, so a case can
// start from empty or already filled arrays. The triangulation tests sum the areas of the
// triangles that the indices name, and the large one does so once for each batch the builder hands
// over.
struct XY {
  float x, y;
};

// The size assertion guards the indexing below, but it leaves only this helper: the calling test
// runs on after a mismatch. Only x and y are compared.
void ExpectVertices(const BGLVertexArray& v, const std::vector<XY>& want) {
  ASSERT_EQ(v.GetSize(), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(v[i].x, want[i].x, 1e-4) << "vertex " << i;
    EXPECT_NEAR(v[i].y, want[i].y, 1e-4) << "vertex " << i;
  }
}

TEST(LineStripTest, PairsAtEveryPointMitredOnGentleTurns) {
  struct Case {
    const char* name;
    std::vector<_VPointF3> points;
    std::vector<XY> want;
  };
  // A width of 4 puts each vertex 2 from the line. At the right angle the offset lines x = 10 ± 2
  // and y = ±2 meet at (12, -2) and (8, 2), which is the mitre pair. At the hairpin no mitre
  // exists, so the point gets one pair for each direction, and the second pair has its sides
  // exchanged because the line now runs backwards.
  const Case cases[] = {
      {"straight: one mitre pair at the middle",
       {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}},
       {{0, -2}, {0, 2}, {10, -2}, {10, 2}, {20, -2}, {20, 2}}},
      {"left right angle: the outer corner first",
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}},
       {{0, -2}, {0, 2}, {12, -2}, {8, 2}, {12, 10}, {8, 10}}},
      {"hairpin: two pairs at the turn",
       {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}},
       {{0, -2}, {0, 2}, {10, -2}, {10, 2}, {10, 2}, {10, -2}, {0, 2}, {0, -2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BGLVertexArray out;
    OverlayBuildLineStrip(out, c.points.data(), static_cast<unsigned>(c.points.size()), 4);
    ExpectVertices(out, c.want);
  }
}

TEST(RoundCapTest, HalfDiscAwayFromTheNeighbour) {
  struct Case {
    _VPointF3 f;
    float awayX, awayY;  // a direction every vertex lies on the side of
  };
  // The cap sits at the origin and f is the neighbouring point, so away is simply f negated in
  // direction: for f = (10, 0) every vertex must have x at or below 0.
  const Case cases[] = {{{10, 0, 0}, -1, 0}, {{-10, 0, 0}, 1, 0}, {{0, 10, 0}, 0, -1}, {{3, -7, 0}, -3, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.x);
    SCOPED_TRACE(c.f.y);
    BGLVertexArray out;
    OverlayBuildRoundCap(out, _VPointF3{0, 0, 0}, c.f, 4);
    // A half turn in steps of about one degree; the range lets the count differ by up to two
    // between directions.
    EXPECT_GE(out.GetSize(), 180);
    EXPECT_LE(out.GetSize(), 182);
    for (int i = 0; i < out.GetSize(); ++i) {
      // Half the width of 4 is the radius. The dot product below may dip to -1e-3 because the end
      // vertices lie on the diameter itself, where rounding can give either sign.
      EXPECT_NEAR(std::hypot(out[i].x, out[i].y), 2, 1e-4);
      EXPECT_GE(out[i].x * c.awayX + out[i].y * c.awayY, -1e-3) << i;
    }
  }
}

TEST(RepeatedLineTest, OriginSidesTextureAndTriangles) {
  const _VPoint3 q[] = {{100, 200, 0}, {110, 200, 0}, {110, 220, 0}};
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray idx;
  // The segments are 10 and 20 long, so the returned distance is 30, and v is distance / 5: 0, 2
  // at the corner, 6 at the end. Vertex 0 holds the first point and the others are relative to it.
  // Each segment has its own two pairs with no mitre, so the corner point appears twice, and
  // triangles 4 3 5 and 4 5 6 join the two segments.
  const double end = OverlayBuildRepeatedTextureLine(v, t, idx, q, 3, 5, false, 4);
  EXPECT_EQ(end, 30);
  ExpectVertices(v, {{100, 200}, {0, 2}, {0, -2}, {10, 2}, {10, -2}, {8, 0}, {12, 0}, {8, 20}, {12, 20}});
  const std::vector<float> tex = {0, 0, 0, 0, 1, 0, 0, 2, 1, 2, 0, 2, 1, 2, 0, 6, 1, 6};
  ASSERT_EQ(t.GetSize(), static_cast<int>(tex.size()));
  for (size_t i = 0; i < tex.size(); ++i) EXPECT_FLOAT_EQ(t[i], tex[i]) << i;
  const std::vector<unsigned short> tri = {2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7, 6, 7, 8};
  ASSERT_EQ(idx.GetSize(), static_cast<int>(tri.size()));
  for (size_t i = 0; i < tri.size(); ++i) EXPECT_EQ(idx[i], tri[i]) << i;
  for (int i = 0; i < idx.GetSize(); ++i) EXPECT_NE(idx[i], 0);  // vertex 0 is only the origin
}

TEST(RepeatedLineTest, SideSignRepeatLengthAndAnExistingOrigin) {
  const float r2 = std::sqrt(2.0f);
  struct Case {
    _VPoint3 q1;
    bool keepScale;
    double start;
    XY firstRight;
    float lastV;
  };
  // The segment is 14.142 long and runs diagonally, so half the width, 2, splits into sqrt(2) on
  // each axis. A start of 5 shifts the texture: v begins at 5 / 5 = 1 and ends at 19.142 / 5 =
  // 3.83.
  const Case cases[] = {
      {{10, -10, 0}, false, 0, {-r2, -r2}, 14.142136f / 5},  // dx * dy negative: the other side
      {{10, 10, 0}, false, 0, {-r2, r2}, 14.142136f / 5},
      {{10, 10, 0}, true, 0, {-r2, r2}, 14.142136f / 4},     // keep scale: one repeat per width
      {{10, 10, 0}, false, 5, {-r2, r2}, (5 + 14.142136f) / 5},
  };
  for (const Case& c : cases) {
    BGLVertexArray v;
    BGLFloatArray t;
    BGLIndexArray idx;
    _VPointF3 origin{-50, -50, 0};
    // With a vertex already present the builder takes it as the origin and adds none of its own,
    // hence 1 + 4 = 5 vertices. The first point (0, 0) becomes (50, 50) relative to (-50, -50).
    // The two zeros in t keep texture pairs aligned with vertices, so t[3] is v of vertex 1 and
    // t[9] is v of vertex 4.
    v.Add(origin);
    t.Add(0);
    t.Add(0);
    const _VPoint3 q[] = {{0, 0, 0}, c.q1};
    OverlayBuildRepeatedTextureLine(v, t, idx, q, 2, 5, c.keepScale, 4, c.start);
    ASSERT_EQ(v.GetSize(), 5);
    EXPECT_NEAR(v[1].x, 50 + c.firstRight.x, 1e-4);
    EXPECT_NEAR(v[1].y, 50 + c.firstRight.y, 1e-4);
    EXPECT_NEAR(t[3], c.start / 5, 1e-5);  // v of the first pair
    EXPECT_NEAR(t[9], c.lastV, 1e-4);
  }
}

// The absolute value drops the winding, so overlapping triangles add up instead of cancelling and
// show as too large a sum.
double TriangleArea(const _VPointF3& a, const _VPointF3& b, const _VPointF3& c) {
  return std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

TEST(TriangulationTest, AConcavePolygonIsCoveredExactly) {
  // An L shape: the 20 x 20 square less its 10 x 10 notch leaves 300. The area alone could match
  // by chance, so the centroid check also keeps triangles out of the notch.
  const _VPointF3 l[] = {{0, 0, 3}, {20, 0, 3}, {20, 10, 3}, {10, 10, 3}, {10, 20, 3}, {0, 20, 3}};
  BGLVertexArray v;
  BGLIndexArray idx;
  EXPECT_TRUE(OverlayTriangulatePolygon(v, idx, l, 6));
  ASSERT_GT(idx.GetSize(), 0);
  ASSERT_EQ(idx.GetSize() % 3, 0);
  double area = 0;
  for (int i = 0; i < idx.GetSize(); i += 3) {
    ASSERT_LT(idx[i + 2], v.GetSize());
    const _VPointF3 &a = v[idx[i]], &b = v[idx[i + 1]], &c = v[idx[i + 2]];
    area += TriangleArea(a, b, c);
    const float cx = (a.x + b.x + c.x) / 3, cy = (a.y + b.y + c.y) / 3;
    EXPECT_FALSE(cx > 10 && cy > 10) << "a triangle in the notch";
    EXPECT_EQ(a.z, 3);
  }
  EXPECT_NEAR(area, 300, 1e-3);
}

TEST(TriangulationTest, PastOneBatchItFlushesAndStillCoversTheArea) {
  // 70,000 vertices: a disc with every other vertex pulled in, so concave.
  std::vector<_VPointF3> ring;
  // More vertices than a 16-bit index can address (65,536), so a single batch cannot hold them.
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * 3.14159265358979 * i / n;
    const double r = i % 2 == 0 ? 10000 : 9990;
    ring.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
  }
  double expected = 0;  // the shoelace area
  for (int i = 0; i < n; ++i) {
    const _VPointF3 &a = ring[i], &b = ring[(i + 1) % n];
    // Summed in double from the ring's float coordinates, so the expected area belongs to the very
    // points the builder receives. The ring runs counter-clockwise, which makes the sum positive.
    expected += (static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y) / 2;
  }
  const std::vector<_VPointF3>& comb = ring;

  BGLVertexArray v;
  BGLIndexArray idx;
  double area = 0;
  int batches = 0;
  // Called by the builder whenever a batch is full. It does not empty the arrays: triangles still
  // there at the next call would be counted twice and spoil the area.
  auto sum = [&] {
    ASSERT_LE(v.GetSize(), kOverlayMaxBatchVertices);
    for (int i = 0; i < idx.GetSize(); ++i) ASSERT_LT(idx[i], v.GetSize());
    for (int i = 0; i + 2 < idx.GetSize(); i += 3) area += TriangleArea(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]);
    ++batches;
  };
  EXPECT_TRUE(OverlayTriangulatePolygon(v, idx, comb.data(), static_cast<unsigned>(comb.size()), sum));
  // The last, partly filled batch stays in the arrays for the caller, so it has to be added here.
  sum();
  EXPECT_GT(batches, 1);
  EXPECT_NEAR(area, expected, expected * 1e-6);

  // Without a way to draw a full batch, what does not fit is left out.
  BGLVertexArray v2;
  BGLIndexArray idx2;
  EXPECT_FALSE(OverlayTriangulatePolygon(v2, idx2, comb.data(), static_cast<unsigned>(comb.size())));
  EXPECT_LE(v2.GetSize(), kOverlayMaxBatchVertices);
}

TEST(BuilderTest, RepeatedPointsGiveNoNaN) {
  auto finite = [](const BGLVertexArray& v) {
    for (int i = 0; i < v.GetSize(); ++i)
      if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || !std::isfinite(v[i].z)) return false;
    return true;
  };
  // The repeats stand at both ends, so the first and the last segment have no length and no
  // direction to normalise.
  const _VPointF3 f[] = {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 0, 0}};
  BGLVertexArray strip, cap;
  OverlayBuildLineStrip(strip, f, 4, 4);
  EXPECT_EQ(strip.GetSize(), 8);  // a point on itself points at a quarter turn: mitred
  EXPECT_TRUE(finite(strip));
  OverlayBuildRoundCap(cap, f[0], f[1], 4);
  EXPECT_GT(cap.GetSize(), 0);
  EXPECT_TRUE(finite(cap));
  const _VPoint3 q[] = {{0, 0, 0}, {0, 0, 0}, {10, 0, 0}};
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray idx;
  OverlayBuildRepeatedTextureLine(v, t, idx, q, 3, 5, false, 4);
  EXPECT_TRUE(finite(v));
  for (int i = 0; i < t.GetSize(); ++i) EXPECT_TRUE(std::isfinite(t[i]));
  // A zero repeat length does not divide: v stays 0.
  BGLVertexArray v0;
  BGLFloatArray t0;
  BGLIndexArray i0;
  // Keeping the scale makes the width the repeat length, as in the table above, so both candidates
  // for the divisor are 0 here.
  OverlayBuildRepeatedTextureLine(v0, t0, i0, q, 3, 0, true, 0);
  for (int i = 0; i < t0.GetSize(); ++i) EXPECT_TRUE(std::isfinite(t0[i]));
}

}  // namespace
}  // namespace overlay_builders_test
