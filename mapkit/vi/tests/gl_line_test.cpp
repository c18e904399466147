/*
 * Checks the triangles that the line builders append to vertex, texture, colour and index arrays.
 * A test hands a few points to a builder and compares the results with numbers worked out by hand,
 * or measures them, as for mitres, dashes and feathering. Vertices of textured lines come in
 * pairs, right side first. Several forms put an absolute origin vertex before them, so their
 * indices begin at 1, and at 0 in the forms without it. Array sizes count as results too, because
 * refused input must add nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "mapkit/vi/com/gdi/BGLLine.h"

using namespace _zenmo_vi;

namespace {

// One set of output arrays. Builders append to what is there, so a test that needs an empty start
// declares a new set, and the test of two bands passes the same set twice. t holds two floats per
// vertex, u then v.
struct Arrays {
  BGLVertexArray v;
  BGLFloatArray t;
  BGLIndexArray i;

  std::vector<float> V() const {  // v of every pair after the origin
    std::vector<float> out;
    // Four floats are one pair of vertices, and t[k + 1] is the v of its right vertex; the left
    // one is not read. With 11 vertices t has 22 floats, so k runs through 2, 6, 10, 14, 18 and
    // five values come out.
    for (int k = first; k + 3 < t.GetSize(); k += 4) out.push_back(t[k + 1]);
    return out;
  }
  std::vector<int> I() const {
    std::vector<int> out;
    for (int k = 0; k < i.GetSize(); ++k) out.push_back(i[k]);
    return out;
  }
  // Set this to 0 before calling V() on the output of a builder that writes no origin vertex, or
  // the values are read one vertex too late.
  int first = 2;  // texture floats of the origin vertex
};

void ExpectVertex(const _VPointF3& p, float x, float y, float z) {
  EXPECT_NEAR(p.x, x, 1e-3);
  EXPECT_NEAR(p.y, y, 1e-3);
  EXPECT_NEAR(p.z, z, 1e-3);
}

TEST(TexturedLine, TwoPointsWithCaps) {
  Arrays a;
  const _VPoint3 pts[] = {{1000, 2000, 5}, {1100, 2000, 5}};
  BGLBuildTexturedLine(a.v, a.t, a.i, pts, 2, -1, 1, 10);
  ASSERT_EQ(a.v.GetSize(), 11);
  ExpectVertex(a.v[0], 1000, 2000, 5);  // the origin
  EXPECT_EQ(a.t[0], 0.0f);
  EXPECT_EQ(a.t[1], 0.0f);
  // start cap, start, end, its duplicate, end cap; right side first.
  const float expect[10][2] = {{-5, -5}, {-5, 5}, {0, -5}, {0, 5}, {100, -5}, {100, 5},
                               {100, -5}, {100, 5}, {105, -5}, {105, 5}};
  // x and y are relative to the origin vertex but z stays absolute, hence 5 and not 0. Half the
  // width of 10 gives the 5 units sideways and the 5 units by which the caps reach past the ends.
  for (int k = 0; k < 10; ++k) ExpectVertex(a.v[k + 1], expect[k][0], expect[k][1], 5);
  EXPECT_EQ(a.V(), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.5f, 1.0f}));
  // The right vertex of a pair has u 0 and the left one u 1: k = 2 gives 0, k = 4 gives 1.
  for (int k = 2; k < a.t.GetSize(); k += 2) EXPECT_EQ(a.t[k], (k / 2 - 1) % 2 == 0 ? 0.0f : 1.0f) << k;
  // Six indices make one quad between neighbouring pairs. Nothing joins 3, 4, 5, 6 to 7 to 10,
  // because the end pair and its duplicate share one place and differ in v, 0 for the body and 0.5
  // for the cap.
  EXPECT_EQ(a.I(), (std::vector<int>{2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 8, 7, 9, 8, 9, 10}));
}

TEST(TexturedLine, TwoPointsWithoutCapsAndAnyWidth) {
  for (float width : {0.0f, 1.0f, 37.5f}) {
    Arrays a;
    const _VPoint3 pts[] = {{0, 0, 0}, {0, 50, 0}};
    // Width 0 must still fill the arrays; both vertices of a pair then fall on the point itself.
    BGLBuildTexturedLine(a.v, a.t, a.i, pts, 2, -1, 0, width);
    ASSERT_EQ(a.v.GetSize(), 5) << width;
    EXPECT_EQ(a.t.GetSize(), 10);
    EXPECT_EQ(a.I(), (std::vector<int>{2, 1, 3, 2, 3, 4}));
    EXPECT_EQ(a.V(), (std::vector<float>{0.5f, 0.0f}));
    // Travelling north, the right side is east.
    ExpectVertex(a.v[1], width / 2, 0, 0);
    ExpectVertex(a.v[2], -width / 2, 0, 0);
  }
}

TEST(TexturedLine, StraightLineTakesTheMitrePathWithPlainOffsets) {
  Arrays a;
  const _VPoint3 pts[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  BGLBuildTexturedLine(a.v, a.t, a.i, pts, 3, -1, 0, 4);
  ASSERT_EQ(a.v.GetSize(), 7);
  // Both segments have the same direction, so the inner point gets a single pair, offset by half
  // the width of 4.
  ExpectVertex(a.v[3], 10, -2, 0);
  ExpectVertex(a.v[4], 10, 2, 0);
  EXPECT_EQ(a.V(), (std::vector<float>{0.5f, 0.0f, 0.5f}));
}

// Distance of p from the line through a and b.
double LineDistance(const _VPointF3& p, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  // The cross product is the area of a parallelogram on the segment, and dividing by the segment's
  // length leaves its height. For p = (10, -4) and the x axis up to 100 this is 400 / 100 = 4. The
  // points a and b must differ.
  return std::fabs((p.x - ax) * dy - (p.y - ay) * dx) / std::hypot(dx, dy);
}

TEST(TexturedLine, GentleTurnMitreLiesHalfAWidthFromBothSegments) {
  // The turns range from about 3 degrees, for (300, 10), to about 81 degrees, for (150, 300), with
  // one to the right.
  struct Case {
    int nx, ny;
  } cases[] = {{200, 100}, {200, -100}, {150, 300}, {300, 10}};
  for (const Case& c : cases) {
    Arrays a;
    const _VPoint3 pts[] = {{0, 0, 0}, {100, 0, 0}, {c.nx, c.ny, 0}};
    BGLBuildTexturedLine(a.v, a.t, a.i, pts, 3, -1, 0, 8);
    ASSERT_EQ(a.v.GetSize(), 7) << "one pair at a gentle turn";
    for (int k : {3, 4}) {
      // The distance is taken to the endless line, not to the segment, because the vertex on the
      // outer side of the turn lies past the segment's end. Half of width 8 is 4.
      EXPECT_NEAR(LineDistance(a.v[k], 0, 0, 100, 0), 4, 1e-3) << c.nx << "," << c.ny;
      EXPECT_NEAR(LineDistance(a.v[k], 100, 0, c.nx, c.ny), 4, 1e-3) << c.nx << "," << c.ny;
    }
    // LineDistance has no sign, so a pair with its sides swapped would pass the checks above; the
    // sign of y tells them apart.
    EXPECT_LT(a.v[3].y, 0) << "the right vertex is right of the incoming segment";
    EXPECT_GT(a.v[4].y, 0);
  }
}

TEST(TexturedLine, SharpTurnsBridgeWithTwoPairs) {
  {
    SCOPED_TRACE("U-turn");
    Arrays a;
    const _VPoint3 pts[] = {{0, 0, 0}, {100, 0, 0}, {0, 0, 0}};
    BGLBuildTexturedLine(a.v, a.t, a.i, pts, 3, -1, 0, 10);
    // The two directions cancel out, which leaves no mitre direction, so the turn takes two pairs:
    // 1 + 4 * 2 = 9 vertices.
    ASSERT_EQ(a.v.GetSize(), 9);
    ExpectVertex(a.v[3], 100, -5, 0);  // incoming offsets
    ExpectVertex(a.v[4], 100, 5, 0);
    ExpectVertex(a.v[5], 100, 5, 0);  // outgoing offsets: heading west
    ExpectVertex(a.v[6], 100, -5, 0);
    EXPECT_EQ(a.V(), (std::vector<float>{0.5f, 0.0f, 0.1f, 0.0f}));
    // Three quads of six indices: the two pairs at the turn are joined to each other as well.
    EXPECT_EQ(a.i.GetSize(), 18);
  }
  {
    SCOPED_TRACE("repeated point");
    Arrays a;
    // The segment between the equal points has length 0 and so no direction. Dividing by that
    // length would give NaN, which the loop below looks for in every vertex.
    const _VPoint3 pts[] = {{0, 0, 0}, {100, 0, 0}, {100, 0, 0}, {200, 0, 0}};
    BGLBuildTexturedLine(a.v, a.t, a.i, pts, 4, -1, 0, 10);
    ExpectVertex(a.v[5], 100, 0, 0);  // zero outgoing offset
    ExpectVertex(a.v[6], 100, 0, 0);
    for (int k = 0; k < a.v.GetSize(); ++k) {
      EXPECT_TRUE(std::isfinite(a.v[k].x) && std::isfinite(a.v[k].y)) << k;
    }
  }
}

TEST(TexturedLine, SecondBandUsesTheFirstOriginAndIsNotJoined) {
  Arrays a;
  const _VPoint3 first[] = {{5000, 5000, 0}, {5100, 5000, 0}};
  const _VPoint3 second[] = {{6000, 7000, 0}, {6000, 7100, 0}, {6100, 7200, 0}};
  BGLBuildTexturedLine(a.v, a.t, a.i, first, 2, -1, 1, 2);
  // The second call adds no origin of its own, so v1 is the index of the second band's first right
  // vertex.
  const int v1 = a.v.GetSize();
  const int i1 = a.i.GetSize();
  BGLBuildTexturedLine(a.v, a.t, a.i, second, 3, -1, 0, 2);
  ExpectVertex(a.v[0], 5000, 5000, 0);
  // The start (6000, 7000) less the origin (5000, 5000) is (1000, 2000), and half of width 2 goes
  // east, to the right of a line heading north.
  ExpectVertex(a.v[v1], 1001, 2000, 0);  // relative to the first band's origin
  for (int k = i1; k < a.i.GetSize(); ++k) EXPECT_GE(a.i[k], v1) << "no triangle between bands";
  EXPECT_EQ(a.t.GetSize(), a.v.GetSize() * 2);
}

TEST(TexturedLine, SixteenBitIndicesNeverWrap) {
  // The points lie on one straight line, so without caps each takes one pair and n points need 1 +
  // 2 * n vertices: 32767 points give 65535.
  auto straight = [](int n) {
    std::vector<_VPoint3> pts(n);
    for (int k = 0; k < n; ++k) pts[k] = {k * 10, 0, 0};
    return pts;
  };
  {
    Arrays a;  // origin + 32767 pairs: vertex 65534 is the last
    auto pts = straight(32767);
    BGLBuildTexturedLine(a.v, a.t, a.i, pts.data(), pts.size(), -1, 0, 2);
    EXPECT_EQ(a.v.GetSize(), 65535);
    int maxIndex = 0;
    for (int k = 0; k < a.i.GetSize(); ++k) maxIndex = std::max<int>(maxIndex, a.i[k]);
    EXPECT_EQ(maxIndex, 65534);
  }
  {
    Arrays a;  // one pair more would need index 65536
    auto pts = straight(32768);
    BGLBuildTexturedLine(a.v, a.t, a.i, pts.data(), pts.size(), -1, 0, 2);
    // Refusal must come before anything is written: not even the origin vertex may stay behind.
    EXPECT_EQ(a.v.GetSize(), 0);
    EXPECT_EQ(a.t.GetSize(), 0);
    EXPECT_EQ(a.i.GetSize(), 0);
  }
  {
    Arrays a;  // a band that fits stays whole when the next does not
    // 30000 points need at least 60000 vertices and 3000 more at least 6000, together past the
    // 65536 that 16-bit indices can reach.
    auto big = straight(30000);
    auto more = straight(3000);
    BGLBuildTexturedLine(a.v, a.t, a.i, big.data(), big.size(), -1, 1, 2);
    const int v = a.v.GetSize(), t = a.t.GetSize(), i = a.i.GetSize();
    BGLBuildTexturedLine(a.v, a.t, a.i, more.data(), more.size(), -1, 1, 2);
    EXPECT_EQ(a.v.GetSize(), v);
    EXPECT_EQ(a.t.GetSize(), t);
    EXPECT_EQ(a.i.GetSize(), i);
    // A refused band must not block later ones: ten points still fit behind the big band.
    auto small = straight(10);
    BGLBuildTexturedLine(a.v, a.t, a.i, small.data(), small.size(), -1, 1, 2);
    EXPECT_GT(a.v.GetSize(), v);
  }
}

TEST(LineBuilders, NothingForNullOrSinglePoints) {
  // Not const, because the whole-repeat builder writes moved points back. The lambdas share these
  // arrays by reference, so a later builder sees whatever an earlier one left in p3.
  _VPoint3 p3[2] = {{0, 0, 0}, {1, 1, 1}};
  const _VPointS3 s3[2] = {{0, 0, 0}, {1, 1, 1}};
  const _VPointF3 f3[2] = {{0, 0, 0}, {1, 1, 1}};
  const float raw[6] = {0, 0, 0, 1, 1, 1};
  // Wraps builders with different point types and arguments in one signature. A builder uses
  // either the texture and index arrays or the colour array; the other stays empty and adds 0 to
  // the sum checked below.
  std::vector<std::function<void(Arrays&, BGLColorArray&, unsigned, bool)>> builders = {
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildTexturedLine(a.v, a.t, a.i, null ? nullptr : p3, n, -1, 1, 2);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildTexturedLineS(a.v, a.t, a.i, null ? nullptr : s3, n, -1, 1, 2);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildTexturedLineF(a.v, a.t, a.i, null ? nullptr : f3, n, -1, 1, 2);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildTexturedLineNoCap(a.v, a.t, a.i, null ? nullptr : raw, n, 2);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildRepeatTexturedLine(a.v, a.t, a.i, null ? nullptr : p3, n, 5, 1);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildRepeatTexturedLineF(a.v, a.t, a.i, null ? nullptr : f3, n, 5, 1);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildWholeRepeatTexturedLine(a.v, a.t, a.i, null ? nullptr : p3, n, 5, 1);
      },
      [&](Arrays& a, BGLColorArray&, unsigned n, bool null) {
        BGLBuildDashedLine(a.v, a.t, a.i, null ? nullptr : s3, n, -1, 3, 4, 1);
      },
      [&](Arrays& a, BGLColorArray& c, unsigned n, bool null) {
        BGLBuildFeatheredLineS(a.v, c, null ? nullptr : s3, n, 0xFF0000FF, 4, 1);
      },
      [&](Arrays& a, BGLColorArray& c, unsigned n, bool null) {
        BGLBuildFeatheredLine(a.v, c, null ? nullptr : p3, n, 0xFF0000FF, 4, 1);
      },
      [&](Arrays& a, BGLColorArray& c, unsigned n, bool null) {
        BGLBuildCasedLineS(a.v, c, null ? nullptr : s3, n, 0xFF0000FF, 4, 6, 1);
      },
  };
  for (size_t b = 0; b < builders.size(); ++b) {
    // The null case keeps the valid count 2, so that the count cannot be the reason for the
    // refusal.
    for (auto [n, null] : {std::pair{2u, true}, std::pair{1u, false}, std::pair{0u, false}}) {
      Arrays a;
      BGLColorArray c;
      builders[b](a, c, n, null);
      EXPECT_EQ(a.v.GetSize() + a.t.GetSize() + a.i.GetSize() + c.GetSize(), 0) << "builder " << b;
    }
    Arrays a;
    BGLColorArray c;
    // The same call with two real points must draw something; otherwise a builder that does
    // nothing at all would pass the loop above.
    builders[b](a, c, 2, false);
    EXPECT_GT(a.v.GetSize(), 0) << "builder " << b;
  }
}

TEST(LineBuilders, ShortFloatAndCaplessForms) {
  {
    Arrays a;  // 16-bit points: absolute, no origin vertex
    const _VPointS3 pts[] = {{100, 200, 3}, {100, 300, 3}};
    BGLBuildTexturedLineS(a.v, a.t, a.i, pts, 2, -1, 0, 10);
    ASSERT_EQ(a.v.GetSize(), 4);
    ExpectVertex(a.v[0], 105, 200, 3);
    // The same quad as in the form with an origin, with each index lower by one.
    EXPECT_EQ(a.I(), (std::vector<int>{1, 0, 2, 1, 2, 3}));
  }
  {
    Arrays a;  // float points: z relative too
    const _VPointF3 pts[] = {{10.5f, 20, 7}, {20.5f, 20, 9}};
    BGLBuildTexturedLineF(a.v, a.t, a.i, pts, 2, -1, 0, 2);
    ExpectVertex(a.v[0], 10.5f, 20, 7);
    ExpectVertex(a.v[1], 0, -1, 0);
    // The end point less the origin: 20.5 - 10.5 = 10 in x and 9 - 7 = 2 in z.
    ExpectVertex(a.v[3], 10, -1, 2);
  }
  {
    Arrays a;  // capless: v 0.1 at both ends around the alternating inside
    a.first = 0;
    const float pts[] = {0, 0, 1, 10, 0, 1, 20, 0, 1, 30, 0, 1};
    BGLBuildTexturedLineNoCap(a.v, a.t, a.i, pts, 4, 2);
    ASSERT_EQ(a.v.GetSize(), 8);
    ExpectVertex(a.v[0], 0, -1, 1);
    // v alternates from point to point starting at 0.1, so four points end on 0 and three points,
    // below, on 0.1.
    EXPECT_EQ(a.V(), (std::vector<float>{0.1f, 0.0f, 0.1f, 0.0f}));
    Arrays b;
    b.first = 0;
    BGLBuildTexturedLineNoCap(b.v, b.t, b.i, pts, 3, 2);
    EXPECT_EQ(b.V(), (std::vector<float>{0.1f, 0.0f, 0.1f}));
  }
}

TEST(RepeatLines, VFollowsTheDistance) {
  {
    Arrays a;
    const _VPoint3 pts[] = {{0, 0, 0}, {30, 0, 0}};
    BGLBuildRepeatTexturedLine(a.v, a.t, a.i, pts, 2, 10, 2);
    // v is the distance travelled divided by the repeat length: 30 / 10 = 3.
    EXPECT_EQ(a.V(), (std::vector<float>{0.0f, 3.0f}));
    ExpectVertex(a.v[1], 0, -2, 0);  // half width given directly
  }
  {
    Arrays a;  // integer form: two pairs per inner point, the second crossed
    const _VPoint3 pts[] = {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}};
    BGLBuildRepeatTexturedLine(a.v, a.t, a.i, pts, 3, 10, 1);
    EXPECT_EQ(a.V(), (std::vector<float>{0.0f, 2.0f, 2.0f, 3.0f}));
    // The middle six indices bridge the two pairs at the corner. A plain join would read 4, 3, 5,
    // 4, 5, 6, as the float form does in the next block.
    EXPECT_EQ(a.I(), (std::vector<int>{2, 1, 3, 2, 3, 4, 6, 3, 5, 6, 5, 4, 6, 5, 7, 6, 7, 8}));
  }
  {
    Arrays a;  // past 80 repeats the outgoing segment starts again at 0
    const _VPoint3 pts[] = {{0, 0, 0}, {900, 0, 0}, {900, 50, 0}};
    BGLBuildRepeatTexturedLine(a.v, a.t, a.i, pts, 3, 10, 1);
    // 900 / 10 = 90 is past 80, so the second pair at the corner has v 0 and the end has 50 / 10 =
    // 5. The float form below goes on to 90 + 5 = 95.
    EXPECT_EQ(a.V(), (std::vector<float>{0.0f, 90.0f, 0.0f, 5.0f}));
    Arrays f;  // the float form does not restart and joins plainly
    const _VPointF3 fp[] = {{0, 0, 0}, {900, 0, 0}, {900, 50, 0}};
    BGLBuildRepeatTexturedLineF(f.v, f.t, f.i, fp, 3, 10, 1);
    EXPECT_EQ(f.V(), (std::vector<float>{0.0f, 90.0f, 90.0f, 95.0f}));
    EXPECT_EQ(f.I(), (std::vector<int>{2, 1, 3, 2, 3, 4, 4, 3, 5, 4, 5, 6, 6, 5, 7, 6, 7, 8}));
  }
}

TEST(RepeatLines, WholeRepeatsShortenSegmentsAndWriteBack) {
  Arrays a;
  _VPoint3 pts[] = {{0, 0, 0}, {25, 0, 0}, {25, 30, 0}};
  BGLBuildWholeRepeatTexturedLine(a.v, a.t, a.i, pts, 3, 10, 1);
  EXPECT_EQ(pts[1].x, 20);  // 2.5 repeats: moved back by half a repeat
  EXPECT_EQ(pts[1].y, 0);
  EXPECT_EQ(pts[2].x, 25);  // from (20, 0) the next segment is 30.4 long: 3 repeats
  // The point is written back in whole coordinates, hence the wide tolerance: (25, 30) is 30.41
  // away from (20, 0), not exactly 30.
  EXPECT_NEAR(std::hypot(pts[2].x - 20, pts[2].y), 30, 0.5);
  const std::vector<float> v = a.V();
  ASSERT_EQ(v.size(), 4u);
  EXPECT_NEAR(v[1], 2.0f, 1e-5);
  EXPECT_NEAR(v[3], 5.0f, 0.05);
  _VPoint3 exact[] = {{0, 0, 0}, {30, 0, 0}};
  Arrays b;
  BGLBuildWholeRepeatTexturedLine(b.v, b.t, b.i, exact, 2, 10, 1);
  EXPECT_EQ(exact[1].x, 30) << "whole repeats stay";
}

TEST(DashedLine, RunsOfBitsMakeDashesAndGaps) {
  // Bits are read from the lowest up, and runs of equal bits become dash and gap in turn. 0b0110
  // has runs of 1, 2, 1: dash to 1, gap to 3, dash to 4, then on the repeat gap to 5, dash to 7,
  // gap to 8, dash to 9.
  struct Case {
    unsigned pattern, length;
    float width;
    std::vector<std::pair<float, float>> dashes;  // along x
  } cases[] = {
      {0b0011, 4, 1, {{0, 2}, {4, 6}, {8, 10}}},
      {0b1100, 4, 1, {{0, 2}, {4, 6}, {8, 10}}},  // the first run is a dash whatever its bits
      {0b0111, 4, 1, {{0, 3}, {4, 7}, {8, 10}}},
      {0, 1, 2, {{0, 2}, {4, 6}, {8, 10}}},  // short pattern: runs of one width
      {0b0110, 4, 1, {{0, 1}, {3, 4}, {5, 7}, {8, 9}}},  // odd run count: dash and gap swap on repeat
  };
  for (const Case& c : cases) {
    Arrays a;
    // The pattern must run on across the point at 4, and the repeated point there must neither add
    // nor shift a dash. The line ends at 10, which cuts the last dash of 0b0111 short.
    const _VPointS3 pts[] = {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {10, 0, 0}};
    BGLBuildDashedLine(a.v, a.t, a.i, pts, 4, -1, c.pattern, c.length, c.width);
    // Each dash is a capless band of its own: a pair that is not joined to
    // the one before starts a dash.
    auto joined = [&](int k) {
      // Looks for the first triangle of a plain quad that ends in the pair at k, which is (1, 0,
      // 2) for k = 2. The pair at 0 has no such triangle and so starts the first dash.
      for (int j = 0; j + 2 < a.i.GetSize(); j += 3)
        if (a.i[j] == k - 1 && a.i[j + 1] == k - 2 && a.i[j + 2] == k) return true;
      return false;
    };
    std::vector<std::pair<float, float>> got;
    int start = -1;
    for (int k = 0; k + 1 < a.v.GetSize(); k += 2) {
      if (joined(k)) continue;
      // A new dash closes the one before it at the previous pair. The line runs east, so the side
      // offset changes y alone and x is the dash's true end.
      if (start >= 0) got.push_back({a.v[start].x, a.v[k - 2].x});
      start = k;
    }
    // No pair follows the last dash to close it, so it is closed here.
    if (start >= 0) got.push_back({a.v[start].x, a.v[a.v.GetSize() - 2].x});
    ASSERT_EQ(got.size(), c.dashes.size()) << c.pattern;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k].first, c.dashes[k].first, 1e-4) << c.pattern << " dash " << k;
      EXPECT_NEAR(got[k].second, c.dashes[k].second, 1e-4) << c.pattern << " dash " << k;
    }
  }
}

TEST(FeatheredLine, CoreCarriesTheColourAndTheFringeFadesOut) {
  const unsigned color = 0xC0336699u;
  struct Case {
    int count;
    int triangles;
  } cases[] = {{2, 30}, {3, 48}};  // each segment 18 triangles, the end cap 12 more
  for (const Case& c : cases) {
    BGLVertexArray v;
    BGLColorArray col;
    const _VPointS3 pts[] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}};
    BGLBuildFeatheredLineS(v, col, pts, c.count, color, 10, 2);
    // There is no index array: every triangle has three vertices of its own.
    ASSERT_EQ(v.GetSize(), c.triangles * 3) << c.count;
    ASSERT_EQ(col.GetSize(), v.GetSize());
    for (int k = 0; c.count == 2 && k < v.GetSize(); ++k) {
      // Distance from the segment: 3 (core) or 5 (fringe) or 0 (centre).
      double d = 1e9;
      for (int s = 0; s + 1 < c.count; ++s) {
        const double ax = pts[s].x, ay = pts[s].y, bx = pts[s + 1].x, by = pts[s + 1].y;
        const double dx = bx - ax, dy = by - ay;
        double t = ((v[k].x - ax) * dx + (v[k].y - ay) * dy) / (dx * dx + dy * dy);
        // Cap vertices project outside the segment, so they are measured from its nearer end: (-5,
        // 0) gives t = -0.05, clamped to 0, and distance 5.
        t = std::clamp(t, 0.0, 1.0);
        d = std::min(d, std::hypot(v[k].x - (ax + t * dx), v[k].y - (ay + t * dy)));
      }
      if (col[k] == color) {
        EXPECT_LT(d, 3.01) << k;
      } else {
        // Only the top byte, the alpha, drops to 0. Keeping the other three bytes lets the edge
        // fade without changing its hue.
        EXPECT_EQ(col[k], color & 0x00FFFFFFu) << k;
        EXPECT_NEAR(d, 5, 0.02) << k;
      }
    }
  }
  // The map-unit form keeps an origin vertex, with a colour of its own.
  BGLVertexArray v;
  BGLColorArray col;
  const _VPoint3 pts[] = {{70000, 80000, 4}, {70100, 80000, 4}};
  BGLBuildFeatheredLine(v, col, pts, 2, color, 10, 2);
  ASSERT_EQ(v.GetSize(), 1 + 30 * 3);
  // The origin's z is 0 here although the points have z 4, unlike the origin of the textured
  // lines.
  ExpectVertex(v[0], 70000, 80000, 0);
  EXPECT_EQ(col.GetSize(), v.GetSize());
  float minX = 1e9f;
  for (int k = 1; k < v.GetSize(); ++k) minX = std::min(minX, v[k].x);
  EXPECT_NEAR(minX, -5, 1e-3);
  // Cased: inner and outer widths of their own.
  BGLVertexArray cv;
  BGLColorArray cc;
  const _VPointS3 s[] = {{0, 0, 0}, {100, 0, 0}};
  BGLBuildCasedLineS(cv, cc, s, 2, color, 10, 20, 1);
  float maxY = 0, maxCoreY = 0;
  for (int k = 0; k < cv.GetSize(); ++k) {
    maxY = std::max(maxY, cv[k].y);
    if (cc[k] == color) maxCoreY = std::max(maxCoreY, cv[k].y);
  }
  // Half the outer width of 20 is 10, and the full colour ends at half the inner width less the
  // feather: 10 / 2 - 1 = 4.
  EXPECT_NEAR(maxY, 10, 1e-3);
  EXPECT_NEAR(maxCoreY, 4, 1e-3);
}

}  // namespace
