/*
 * Checks polygon triangulation, wall building, edge shading and convex decomposition on shapes
 * small enough to work out by hand. The triangulators and wall builders append to arrays the
 * caller owns, so the tests read vertices, indices and colours from there and use the summed
 * triangle area where the exact split does not matter. The decomposition instead returns an
 * allocated array of index lists, which a test reads first and then hands to BGLFreeConvexPieces.
 * Expected numbers differ by coordinate type, because the short and integer variants cut scaled
 * heights to whole numbers.
 */
#include "mapkit/vi/com/gdi/BGLPolygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace _zenmo_vi {
namespace {

// Half the absolute cross product of two edges, so the winding of the triangle does not matter. z
// is left out: this is the area of the flat outline.
double TriangleArea(const _VPointF3& a, const _VPointF3& b, const _VPointF3& c) {
  return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2;
}

// Indices are absolute positions in v, three to a triangle; an incomplete last triple is skipped.
// Overlaps add area and gaps lose it, so a sum far from the polygon's own area reveals a bad
// split.
double IndexedArea(const CVVertexArrayF& v, const CVIndexArray& idx) {
  double area = 0;
  for (int i = 0; i + 2 < idx.GetSize(); i += 3) area += TriangleArea(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]);
  return area;
}

// The L is 4 x 2 plus 2 x 2 = 12. A strip of 4 vertices holds 2 triangles, so two strips give 4
// triangles and 12 indices. Only the first point has height 7, yet all appended vertices must
// carry it.
TEST(BGLTriangulate, FloatPolygonBecomesIndexedTriangles) {
  // L-hexagon (area 12) appended behind one existing vertex.
  const _VPointF3 pts[] = {{0, 0, 7}, {4, 0, 1}, {4, 2, 1}, {2, 2, 1}, {2, 4, 1}, {0, 4, 1}};
  CVVertexArrayF v;
  CVIndexArray idx;
  _VPointF3 existing{9, 9, 9};
  // With index 0 already taken, the new indices have to start at 1: they are offset by what the
  // array held before the call.
  v.SetAtGrow(0, existing);
  BGLTriangulatePolygonF(v, idx, pts, 6, 0, 0);
  ASSERT_EQ(v.GetSize(), 1 + 8);  // two strips of 4
  ASSERT_EQ(idx.GetSize(), 3 * 4);
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], 3);
  for (int i = 0; i < idx.GetSize(); ++i) EXPECT_GE(idx[i], 1);
  for (int i = 1; i < v.GetSize(); ++i) EXPECT_EQ(v[i].z, 7);
  EXPECT_NEAR(IndexedArea(v, idx), 12, 1e-5);
}

// The fifth argument is a minimum height: 5 is below 10 and adds nothing, while exactly 10 is
// accepted.
TEST(BGLTriangulate, NothingForShortNullOrLowPolygons) {
  const _VPointF3 pts[] = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
  CVVertexArrayF v;
  CVIndexArray idx;
  BGLTriangulatePolygonF(v, idx, nullptr, 3, 0, 0);
  BGLTriangulatePolygonF(v, idx, pts, 2, 0, 0);
  BGLTriangulatePolygonF(v, idx, pts, 3, 10, 0);
  EXPECT_EQ(v.GetSize(), 0);
  EXPECT_EQ(idx.GetSize(), 0);
  const _VPointF3 tall[] = {{0, 0, 10}, {1, 0, 10}, {0, 1, 10}};
  BGLTriangulatePolygonF(v, idx, tall, 3, 10, 0);
  EXPECT_EQ(v.GetSize(), 3);
  EXPECT_EQ(idx.GetSize(), 3);
}

// A factor of zero or less leaves the height at 8 instead of flattening or inverting it; 1.5 gives
// 8 x 1.5 = 12. The float and short variants must agree on this.
TEST(BGLTriangulate, HeightFactorRule) {
  const struct { float factor; float z; } cases[] = {{1, 8}, {0, 8}, {-2, 8}, {1.5f, 12}};
  for (const auto& c : cases) {
    const _VPointF3 pf[] = {{0, 0, 8}, {1, 0, 0}, {0, 1, 0}};
    CVVertexArrayF vf;
    CVIndexArray i1;
    BGLTriangulatePolygonF(vf, i1, pf, 3, 0, c.factor);
    ASSERT_EQ(vf.GetSize(), 3);
    EXPECT_EQ(vf[0].z, c.z) << c.factor;
    const _VPointS3 ps[] = {{0, 0, 8}, {1, 0, 0}, {0, 1, 0}};
    CVVertexArrayS vs;
    CVIndexArray i2;
    BGLTriangulatePolygonS(vs, i2, ps, 3, 0, c.factor);
    ASSERT_EQ(vs.GetSize(), 3);
    EXPECT_EQ(vs[0].z, static_cast<short>(c.z)) << c.factor;
  }
}

// The crossing splits the outline into two separate triangles, hence 6 vertices. The crossing
// point is computed, not an input point, and its y of 1.5 becomes 1 when stored as a short.
TEST(BGLTriangulate, ShortVariantTruncatesAndTestsHeightAsUnsigned) {
  // The self-crossing quadrilateral has its crossing at (2, 1.5).
  const _VPointS3 pts[] = {{0, 0, 3}, {4, 3, 3}, {0, 3, 3}, {4, 0, 3}};
  CVVertexArrayS v;
  CVIndexArray idx;
  BGLTriangulatePolygonS(v, idx, pts, 4, 0, 2.5f);
  ASSERT_EQ(v.GetSize(), 6);
  EXPECT_EQ(v[2].x, 2);
  EXPECT_EQ(v[2].y, 1);
  EXPECT_EQ(v[0].z, 7);  // 3 x 2.5 truncated
  // A negative 16-bit height compares as a very large unsigned one.
  const _VPointS3 neg[] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
  CVVertexArrayS v2;
  CVIndexArray i2;
  BGLTriangulatePolygonS(v2, i2, neg, 3, 1000, 0);
  EXPECT_EQ(v2.GetSize(), 3);
}

// Integer points go in but float vertices come out, and the scaled height is still cut to a whole
// number. The 10 x 10 square fits one strip of 4 vertices.
TEST(BGLTriangulate, IntegerVariant) {
  const _VPoint3 pts[] = {{0, 0, 3}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  CVVertexArrayF v;
  CVIndexArray idx;
  BGLTriangulatePolygonI(v, idx, pts, 4, 0, 1.5f);
  ASSERT_EQ(v.GetSize(), 4);
  EXPECT_EQ(v[0].z, 4);  // 4.5 truncated
  EXPECT_NEAR(IndexedArea(v, idx), 100, 1e-4);
}

TEST(BGLTriangulate, ThreadsDoNotShareScratch) {
  // Each thread triangulates its own shape many times; results must match
  // the single-threaded ones.
  auto shape = [](int t) {
    std::vector<_VPointF3> pts;
    for (int k = 0; k < 40 + t * 7; ++k) {
      const double a = k * 2 * 3.14159265358979 / (40 + t * 7);
      // The radius alternates between 60 + t and 100 + t, so the outline is a jagged star with
      // many reflex corners. Each t also has its own point count (40, 47, 54, 61), so scratch data
      // mixed between threads would change an area.
      const double r = (k % 2 ? 100 : 60) + t;
      pts.push_back({static_cast<float>(500 + r * std::cos(a)), static_cast<float>(500 + r * std::sin(a)), 1});
    }
    return pts;
  };
  auto area = [&](int t) {
    const auto pts = shape(t);
    CVVertexArrayF v;
    CVIndexArray idx;
    BGLTriangulatePolygonF(v, idx, pts.data(), static_cast<unsigned>(pts.size()), 0, 0);
    return IndexedArea(v, idx);
  };
  std::vector<double> expected;
  for (int t = 0; t < 4; ++t) expected.push_back(area(t));
  // One counter per thread: each thread writes only its own element, so no lock is needed, and the
  // counters are read after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is captured
    // by reference and outlives them through the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        if (std::fabs(area(t) - expected[t]) > 1e-6) ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}

// An edge lying along the tile border, at 0 or 1024, gets no wall, so the full tile yields
// nothing. The quarter tile has two edges on the border and two inside: 2 walls x 6 vertices = 12,
// with one colour per vertex.
TEST(BGLWalls, BorderEdgesGetNoWall) {
  const _VPointS3 tile[] = {{0, 0, 10}, {1024, 0, 10}, {1024, 1024, 10}, {0, 1024, 10}};
  CVVertexArrayS v;
  CVColorArray c;
  BGLBuildWallsS(v, c, tile, 4, 0xFFFFFFFF, 0, 0);
  EXPECT_EQ(v.GetSize(), 0);
  const _VPointS3 quarter[] = {{0, 0, 10}, {512, 0, 10}, {512, 512, 10}, {0, 512, 10}};
  BGLBuildWallsS(v, c, quarter, 4, 0xFFFFFFFF, 0, 1.5f);
  ASSERT_EQ(v.GetSize(), 12);
  EXPECT_EQ(c.GetSize(), 12);
  // First wall: (512,0) -> (512,512).
  const _VPointS3 expect[6] = {{512, 0, 0}, {512, 512, 0}, {512, 0, 15}, {512, 512, 15}, {512, 0, 15}, {512, 512, 0}};
  // A wall is two triangles: bottom start, bottom end, top start, then top end, top start, bottom
  // end. The top is at 10 x 1.5 = 15.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, expect[i].x) << i;
    EXPECT_EQ(v[i].y, expect[i].y) << i;
    EXPECT_EQ(v[i].z, expect[i].z) << i;
  }
  // The float variant's border test allows one unit.
  const _VPointF3 near_border[] = {{0.5f, 0, 10}, {0.7f, 300, 10}, {300, 300, 10}};
  CVVertexArrayF vf;
  CVColorArray cf;
  // The edge from x = 0.5 to x = 0.7 counts as border, which leaves two walls. The second call has
  // a minimum of 11 above the height 10 and must append nothing.
  BGLBuildWallsF(vf, cf, near_border, 3, 0x80FFFFFF, 0, 0);
  EXPECT_EQ(vf.GetSize(), 12);
  BGLBuildWallsF(vf, cf, near_border, 3, 0x80FFFFFF, 11, 0);
  EXPECT_EQ(vf.GetSize(), 12);
}

// Brightness follows the cosine of the angle between the edge and the 30 degree direction, with a
// lower limit. For the edge along x, 255 x 0.866 = 220 (0xDC) in the short form and 200 x 0.866 =
// 173 in the float form. At 120 degrees the cosine is 0, so the limit applies: 255 x 0.8 = 204
// (0xCC), or 100.
TEST(BGLWalls, ShadeByDirection) {
  const struct { short dx, dy; unsigned short_colour; unsigned grey; } cases[] = {
      {100, 0, 0xFFDCDCDC, 173},  // along x: cos(-30 deg) = 0.866
      {866, 500, 0xFFFFFFFF, 200},  // 30 degrees: full colour
      {-500, 866, 0xFFCCCCCC, 100},  // 120 degrees: the floor
  };
  for (const auto& c : cases) {
    const _VPointS3 a{0, 0, 0}, b{c.dx, c.dy, 0};
    EXPECT_EQ(BGLShadeColor(0xFFFFFFFF, &a, &b, 0.8f), c.short_colour) << c.dx << "," << c.dy;
    const _VPointF3 tri[] = {{100, 100, 5}, {100.0f + c.dx, 100.0f + c.dy, 5}, {50, 700, 5}};
    CVVertexArrayF v;
    CVColorArray col;
    // The colour passed in is black with alpha 0x7F, yet grey is expected: the float walls take
    // only the alpha from it. The first colour belongs to the first edge, a to b.
    BGLBuildWallsF(v, col, tri, 3, 0x7F000000, 0, 0);
    ASSERT_EQ(col.GetSize(), 18);
    EXPECT_EQ(col[0], 0x7F000000u | (c.grey << 16) | (c.grey << 8) | c.grey) << c.dx << "," << c.dy;
  }
  // Alpha is kept and each channel scaled on its own.
  const _VPointS3 a{0, 0, 0}, b{100, 0, 0};
  // 0x20, 0x40 and 0x80 times 0.866 are 27.7, 55.4 and 110.8, cut to 0x1B, 0x37 and 0x6E.
  EXPECT_EQ(BGLShadeColor(0x40204080, &a, &b, 0.8f), 0x401B376Eu);
}

// Pieces are lists of indices into the input points. A closing point that repeats the first is
// dropped, so index 4 does not appear. The L is cut from its reflex corner 3 to corner 0, and both
// pieces keep these two indices.
TEST(BGLConvex, Decomposition) {
  const _VPointS3 square[] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  const _VPointS3 closed[] = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}};
  const _VPointS3 l_hex[] = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}};
  const struct { const _VPointS3* pts; unsigned n; std::vector<std::vector<short>> pieces; } cases[] = {
      {square, 4, {{0, 1, 2, 3}}},
      {closed, 5, {{0, 1, 2, 3}}},
      {l_hex, 6, {{0, 1, 2, 3}, {3, 4, 5, 0}}},
  };
  for (const auto& c : cases) {
    CVPolyIndexArray* result = BGLDecomposeConvex(c.pts, c.n);
    ASSERT_NE(result, nullptr);
    std::vector<std::vector<short>> got;
    for (int i = 0; i < result->GetSize(); ++i) {
      std::vector<short> piece;
      for (int k = 0; k < (*result)[i]->GetSize(); ++k) piece.push_back((*(*result)[i])[k]);
      got.push_back(piece);
    }
    EXPECT_EQ(got, c.pieces) << c.n;
    BGLFreeConvexPieces(result);
  }
  EXPECT_EQ(BGLDecomposeConvex(nullptr, 4), nullptr);
}

TEST(BGLConvex, EveryPieceOfAStarIsConvex) {
  // A ten-pointed star (counter-clockwise) has five reflex vertices.
  std::vector<_VPointS3> star;
  for (int k = 0; k < 10; ++k) {
    const double a = k * 2 * 3.14159265358979 / 10;
    const double r = k % 2 ? 40 : 100;
    star.push_back({static_cast<short>(r * std::cos(a)), static_cast<short>(r * std::sin(a)), 0});
  }
  CVPolyIndexArray* result = BGLDecomposeConvex(star.data(), 10);
  ASSERT_NE(result, nullptr);
  EXPECT_GT(result->GetSize(), 1);
  for (int i = 0; i < result->GetSize(); ++i) {
    // -1 means that no reflex corner was found, so the piece is convex.
    EXPECT_EQ(BGLFindReflexVertex(star.data(), *(*result)[i]), -1) << i;
    EXPECT_GE((*result)[i]->GetSize(), 3);
  }
  BGLFreeConvexPieces(result);
  // A clockwise polygon counts its convex corners as reflex; it must still
  // come back in bounded pieces.
  std::vector<_VPointS3> cw(star.rbegin(), star.rend());
  result = BGLDecomposeConvex(cw.data(), 10);
  ASSERT_NE(result, nullptr);
  for (int i = 0; i < result->GetSize(); ++i)
    for (int k = 0; k < (*result)[i]->GetSize(); ++k) EXPECT_LT((*(*result)[i])[k], 10);
  BGLFreeConvexPieces(result);
}

// Nearly parallel segments do not count as crossing even when they share a point: (10,10) and
// (11,10) from one origin give a sine of 10 / 210 = 0.048. In the last case the two lines would
// meet at (5,5), outside the first segment.
TEST(BGLConvex, SegmentsCross) {
  const _VPointS3 a{0, 0, 0}, b{10, 10, 0}, c{0, 10, 0}, d{10, 0, 0}, e{20, 20, 0}, f{5, 5, 0}, g{11, 10, 0};
  EXPECT_TRUE(BGLSegmentsCross(a, b, c, d));
  EXPECT_FALSE(BGLSegmentsCross(a, f, b, e));   // parallel
  EXPECT_FALSE(BGLSegmentsCross(a, b, a, g));   // sine below 0.1
  EXPECT_TRUE(BGLSegmentsCross(a, b, f, d));    // touches at an end point
  EXPECT_FALSE(BGLSegmentsCross(b, e, c, d));  // apart
}

TEST(BGLShades, EdgeShadesAndVectors) {
  const _VPointS3 pts[] = {{0, 10, 0}, {0, 0, 0}, {0, 10, 0}};
  unsigned char shades[3] = {0, 0, 0};
  BGLEdgeShades(pts, shades, 2, 0);
  EXPECT_EQ(shades[0], 204);  // along -y
  EXPECT_EQ(shades[1], 102);  // closing edge along +y
  short x = 30, y = 40;
  // The length is 50, so the unit vector is (0.6, 0.8), and both parts truncate to 0 in a short.
  // Only a vector along an axis keeps a nonzero part, as (0, -7) does below. A zero vector stays
  // zero.
  BGLNormalizeS(x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  short zx = 0, zy = 0;
  BGLNormalizeS(zx, zy);
  EXPECT_EQ(zx, 0);
  short ux = 0, uy = -7;
  BGLNormalizeS(ux, uy);
  EXPECT_EQ(uy, -1);
  EXPECT_EQ(BGLDotS(3, -4, 5, 6), -9);
}

}  // namespace
}  // namespace _zenmo_vi
