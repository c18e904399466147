/*
 * Exercises the polygon clipper through its contour output, its triangle-strip output and its text
 * form. Rings of vertices are copied into a Poly record, passed to a PolyClip call, and read back
 * as rings that are compared as text or measured by area. Fixed shapes pin down the exact vertex
 * order. Random polygons are held against EvenOddArea, which works out the area from the input
 * rings without calling the clipper. Poly and Strips free their records on leaving scope, so an
 * ASSERT that ends a test early does not leak them.
 */
#include "mapkit/vi/com/gdi/PolyClip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "testing/support/test_support.h"

namespace _zenmo_vi {
namespace {

using Ring = std::vector<tagClipVertex>;

// Owns a tagClipPolygon built from rings.
struct Poly {
  // Must start as a valid empty record: PolyClipAddContour extends it and the destructor frees it
  // even when no contour was added.
  tagClipPolygon p{0, nullptr, nullptr};
  Poly() = default;
  explicit Poly(const std::vector<Ring>& rings, std::vector<int> holes = {}) {
    for (size_t i = 0; i < rings.size(); ++i) {
      // The list type wants a mutable pointer, hence the const_cast. Adding a contour copies the
      // vertices, so the rings may be temporaries that die before the Poly does.
      tagClipVertexList l{static_cast<int>(rings[i].size()), const_cast<tagClipVertex*>(rings[i].data())};
      // Contours beyond the end of holes get flag 0, so most callers can leave the second argument
      // out.
      PolyClipAddContour(&p, &l, i < holes.size() ? holes[i] : 0);
    }
  }
  ~Poly() { PolyClipFreePolygon(&p); }
  // A copy would share the arrays, and both destructors would then free them.
  Poly(const Poly&) = delete;
  Poly& operator=(const Poly&) = delete;
};

// Owner of a strip result, the counterpart of Poly. The record starts empty so that freeing it is
// valid even if no strip is ever stored.
struct Strips {
  tagClipTriStrip s{0, nullptr};
  ~Strips() { PolyClipFreeTriStrip(&s); }
};

Ring R(std::initializer_list<std::pair<float, float>> pts) {
  Ring r;
  for (auto& p : pts) r.push_back({p.first, p.second});
  return r;
}

std::vector<Ring> Contours(const tagClipPolygon& p) {
  std::vector<Ring> out;
  for (int c = 0; c < p.num_contours; ++c)
    out.emplace_back(p.contour[c].vertex, p.contour[c].vertex + p.contour[c].num_vertices);
  return out;
}

std::vector<Ring> StripList(const tagClipTriStrip& s) {
  std::vector<Ring> out;
  for (int i = 0; i < s.num_strips; ++i)
    out.emplace_back(s.strip[i].vertex, s.strip[i].vertex + s.strip[i].num_vertices);
  return out;
}

// Comparing text gives readable failures, and %g keeps six significant digits, so float noise
// below that does not fail a test. Vertex order and starting vertex do count: the same square
// begun at another corner is a different string.
std::string Str(const std::vector<Ring>& rings) {
  std::string out;
  char buf[64];
  for (const Ring& r : rings) {
    out += "[";
    for (const auto& v : r) {
      std::snprintf(buf, sizeof buf, "(%g,%g)", v.x, v.y);
      out += buf;
    }
    out += "]";
  }
  return out;
}

// Shoelace formula with the ring closed by the modulo. The sign follows the winding:
// (0,0),(2,0),(2,2),(0,2) sums to 8 and gives 4, and the reverse order gives -4. The products are
// taken in double so that large float coordinates lose less precision.
double RingArea(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const auto& p = r[i];
    const auto& q = r[(i + 1) % r.size()];
    a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return a / 2;
}

double StripArea(const tagClipTriStrip& s) {
  double a = 0;
  for (const Ring& r : StripList(s)) {
    // Each vertex from the third on forms a triangle with the two before it, so n vertices give
    // n-2 triangles. Their winding alternates along a strip, hence the fabs. Overlapping triangles
    // count twice, so a strip set that covers some region twice shows up as too much area.
    for (size_t k = 0; k + 2 < r.size(); ++k) a += std::fabs(RingArea({r[k], r[k + 1], r[k + 2]}));
  }
  return a;
}

// Outer contours minus holes.
double ContourArea(const tagClipPolygon& p) {
  double a = 0;
  for (int c = 0; c < p.num_contours; ++c) {
    Ring r(p.contour[c].vertex, p.contour[c].vertex + p.contour[c].num_vertices);
    // The hole flag alone decides the sign, whatever the winding. This holds for contours that do
    // not cross themselves; elsewhere the output is measured with EvenOddArea.
    a += (p.hole[c] ? -1 : 1) * std::fabs(RingArea(r));
  }
  return a;
}

// Even-odd area by exact integration over horizontal slabs: between two
// consecutive event heights (vertex heights and edge crossings) the inside
// width is linear in y, so its value at the slab middle gives the slab area.
double EvenOddArea(const std::vector<Ring>& rings) {
  struct Seg { double x0, y0, x1, y1; };
  std::vector<Seg> segs;
  std::vector<double> ys;
  for (const Ring& r : rings) {
    for (size_t i = 0; i < r.size(); ++i) {
      const auto& a = r[i];
      const auto& b = r[(i + 1) % r.size()];
      segs.push_back({a.x, a.y, b.x, b.y});
      ys.push_back(a.y);
    }
  }
  for (size_t i = 0; i < segs.size(); ++i) {
    for (size_t j = i + 1; j < segs.size(); ++j) {
      const Seg& s = segs[i];
      const Seg& t = segs[j];
      // Cross product of the two directions, zero for parallel or zero-length segments. Skipping
      // those loses nothing, since their end heights are already in ys. Otherwise u and v are the
      // positions of the crossing along s and t.
      const double d = (s.x1 - s.x0) * (t.y1 - t.y0) - (s.y1 - s.y0) * (t.x1 - t.x0);
      if (d == 0) continue;
      const double u = ((t.x0 - s.x0) * (t.y1 - t.y0) - (t.y0 - s.y0) * (t.x1 - t.x0)) / d;
      const double v = ((t.x0 - s.x0) * (s.y1 - s.y0) - (t.y0 - s.y0) * (s.x1 - s.x0)) / d;
      // The strict bounds leave out crossings at an end point of either segment, as that height is
      // already an event.
      if (u > 0 && u < 1 && v > 0 && v < 1) ys.push_back(s.y0 + u * (s.y1 - s.y0));
    }
  }
  std::sort(ys.begin(), ys.end());
  double area = 0;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const double h = ys[k + 1] - ys[k];
    if (h <= 0) continue;
    const double ym = (ys[k] + ys[k + 1]) / 2;
    std::vector<double> xs;
    for (const Seg& s : segs) {
      // The half-open test counts a vertex shared by two edges consistently and rejects horizontal
      // edges, so the division never sees a zero height. Rings are closed, so the number of
      // crossings is even.
      if ((s.y0 <= ym) != (s.y1 <= ym)) xs.push_back(s.x0 + (ym - s.y0) / (s.y1 - s.y0) * (s.x1 - s.x0));
    }
    std::sort(xs.begin(), xs.end());
    double w = 0;
    // Sorted crossings pair up as enter and leave. For the square ring with a hole, the slab from
    // y=1 to y=3 has crossings 0, 1, 3, 4, so its width is 1+1=2 and its area 4; with the slabs
    // above and below the total is 12.
    for (size_t i = 0; i + 1 < xs.size(); i += 2) w += xs[i + 1] - xs[i];
    area += w * h;
  }
  return area;
}

// --- Contour output on the fixed shapes ---------------------------------

struct ContourCase {
  const char* name;
  PolyClipOp op;
  std::vector<Ring> subject;
  std::vector<Ring> clip;
  std::vector<Ring> expected;
  // Expected hole flag for each result contour. Its length is also the expected number of
  // contours, so it must be as long as expected.
  std::vector<int> holes;
};

class ClipContours : public ::testing::TestWithParam<ContourCase> {};

TEST_P(ClipContours, GivesTheExpectedContours) {
  const ContourCase& c = GetParam();
  Poly subject(c.subject), clip(c.clip), result;
  PolyClipPolygon(c.op, &subject.p, &clip.p, &result.p);
  EXPECT_EQ(Str(Contours(result.p)), Str(c.expected));
  // An ASSERT, because the loop below indexes c.holes by the result's contour number.
  ASSERT_EQ(result.p.num_contours, static_cast<int>(c.holes.size()));
  for (int i = 0; i < result.p.num_contours; ++i) EXPECT_EQ(result.p.hole[i], c.holes[i]) << i;
}

// The two squares overlap in the unit square (1,1)-(2,2), so the expected areas are 3 for the
// difference, 1 for the intersection, 7 for the union and 6 for the exclusive or.
const Ring kSq02 = R({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
const Ring kSq13 = R({{1, 1}, {3, 1}, {3, 3}, {1, 3}});

// A difference with an empty clip shows how the clipper rewrites the subject alone. In
// ring_with_hole both input flags are 0, yet the inner contour comes out first with flag 1:
// nesting decides, not the input flag. In self_crossing the diagonals meet at (2,1.5) and the
// shape splits into two triangles there. In extra_top_vertex the point (0.5,1) in the middle of an
// edge disappears. The case names become part of the test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ClipContours,
    ::testing::Values(
        ContourCase{"unit_square", POLYCLIP_DIFF, {R({{0, 0}, {1, 0}, {1, 1}, {0, 1}})}, {},
                    {R({{1, 0}, {0, 0}, {0, 1}, {1, 1}})}, {0}},
        ContourCase{"squares_diff", POLYCLIP_DIFF, {kSq02}, {kSq13},
                    {R({{1, 1}, {2, 1}, {2, 0}, {0, 0}, {0, 2}, {1, 2}})}, {0}},
        ContourCase{"squares_int", POLYCLIP_INT, {kSq02}, {kSq13},
                    {R({{2, 1}, {1, 1}, {1, 2}, {2, 2}})}, {0}},
        ContourCase{"squares_union", POLYCLIP_UNION, {kSq02}, {kSq13},
                    {R({{3, 1}, {2, 1}, {2, 0}, {0, 0}, {0, 2}, {1, 2}, {1, 3}, {3, 3}})}, {0}},
        ContourCase{"squares_xor", POLYCLIP_XOR, {kSq02}, {kSq13},
                    {R({{3, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 3}, {3, 3}}),
                     R({{1, 1}, {2, 1}, {2, 0}, {0, 0}, {0, 2}, {1, 2}})},
                    {0, 0}},
        ContourCase{"ring_with_hole", POLYCLIP_DIFF,
                    {R({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), R({{1, 1}, {3, 1}, {3, 3}, {1, 3}})}, {},
                    {R({{3, 3}, {1, 3}, {1, 1}, {3, 1}}), R({{4, 0}, {0, 0}, {0, 4}, {4, 4}})},
                    {1, 0}},
        ContourCase{"self_crossing", POLYCLIP_DIFF, {R({{0, 0}, {4, 3}, {0, 3}, {4, 0}})}, {},
                    {R({{2, 1.5f}, {0, 3}, {4, 3}}), R({{4, 0}, {0, 0}, {2, 1.5f}})}, {0, 0}},
        ContourCase{"two_vertex_contour", POLYCLIP_DIFF, {R({{0, 0}, {1, 1}})}, {}, {}, {}},
        ContourCase{"flat_contour", POLYCLIP_DIFF, {R({{0, 0}, {1, 0}, {2, 0}})}, {}, {}, {}},
        ContourCase{"extra_top_vertex", POLYCLIP_DIFF, {R({{0, 0}, {1, 0}, {1, 1}, {0.5f, 1}, {0, 1}})},
                    {}, {R({{1, 0}, {0, 0}, {0, 1}, {1, 1}})}, {0}},
        ContourCase{"int_with_empty_clip", POLYCLIP_INT, {kSq02}, {}, {}, {}},
        ContourCase{"union_with_empty_subject", POLYCLIP_UNION, {}, {kSq13},
                    {R({{3, 1}, {1, 1}, {1, 3}, {3, 3}})}, {0}},
        ContourCase{"diff_apart_clip", POLYCLIP_DIFF, {kSq02}, {R({{5, 5}, {6, 5}, {6, 6}})},
                    {R({{2, 0}, {0, 0}, {0, 2}, {2, 2}})}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolyClip, ExcludedContoursGetTheirCountsBack) {
  // The clip contour apart from the subject is skipped and restored; the
  // one whose box only touches the subject's takes part (and removes
  // nothing, as it only shares a corner).
  Poly subject({kSq02});
  Poly clip({R({{10, 10}, {11, 10}, {11, 11}}), R({{2, 2}, {3, 2}, {3, 3}})});
  Poly result;
  PolyClipPolygon(POLYCLIP_INT, &subject.p, &clip.p, &result.p);
  EXPECT_EQ(clip.p.contour[0].num_vertices, 3);
  EXPECT_EQ(clip.p.contour[1].num_vertices, 3);
  EXPECT_EQ(subject.p.contour[0].num_vertices, 4);
  EXPECT_EQ(result.p.num_contours, 0);

  // The strip entry point runs on the same records, which must still hold their full counts after
  // the contour call.
  Strips strips;
  PolyClipTriStrip(POLYCLIP_INT, &subject.p, &clip.p, &strips.s);
  EXPECT_EQ(clip.p.contour[0].num_vertices, 3);
  EXPECT_EQ(subject.p.contour[0].num_vertices, 4);
}

TEST(PolyClip, EmptySubjectUnderDifferenceLeavesClipUntouched) {
  Poly subject, clip({R({{10, 10}, {11, 10}, {11, 11}})}), result;
  PolyClipPolygon(POLYCLIP_DIFF, &subject.p, &clip.p, &result.p);
  EXPECT_EQ(result.p.num_contours, 0);
  // An empty result has null arrays, not allocated ones of length zero.
  EXPECT_EQ(result.p.contour, nullptr);
  EXPECT_EQ(result.p.hole, nullptr);
  EXPECT_EQ(clip.p.contour[0].num_vertices, 3);
}

TEST(PolyClip, ResultMayReplaceTheSubject) {
  Poly subject({kSq02}), clip({kSq13});
  // Subject and result are one record here, so the clipper must be done reading the subject before
  // it stores the result. The expected ring is the one from squares_int.
  PolyClipPolygon(POLYCLIP_INT, &subject.p, &clip.p, &subject.p);
  EXPECT_EQ(Str(Contours(subject.p)), Str({R({{2, 1}, {1, 1}, {1, 2}, {2, 2}})}));
}

TEST(PolyClip, CoincidentEdgesOfOneTypeCancel) {
  // Two copies of one triangle: every edge pairs with a coincident copy, the
  // above flags cancel and the even-odd region is empty.
  const Ring t = R({{0, 0}, {4, 0}, {2, 3}});
  Poly subject({t, t}), result;
  // A null clip polygon is accepted and acts as an empty one.
  PolyClipPolygon(POLYCLIP_DIFF, &subject.p, nullptr, &result.p);
  EXPECT_EQ(result.p.num_contours, 0);
  Strips strips;
  PolyClipPolygonToTriStrip(&subject.p, &strips.s);
  EXPECT_EQ(strips.s.num_strips, 0);
}

TEST(PolyClip, AddContourCopiesTheVertices) {
  Ring r = R({{0, 0}, {1, 0}, {0, 1}});
  Poly p;
  tagClipVertexList l{3, r.data()};
  PolyClipAddContour(&p.p, &l, 1);
  PolyClipAddContour(&p.p, &l, 0);
  // Changing the source after both adds shows whether a contour still points into it: contour 1
  // must keep x = 0.
  r[0].x = 9;
  ASSERT_EQ(p.p.num_contours, 2);
  EXPECT_EQ(p.p.hole[0], 1);
  EXPECT_EQ(p.p.hole[1], 0);
  EXPECT_EQ(p.p.contour[1].vertex[0].x, 0);
  // Adding the same list twice must give two separate arrays, not a shared one.
  EXPECT_NE(p.p.contour[0].vertex, p.p.contour[1].vertex);
}

// --- Triangle strips -----------------------------------------------------

struct StripCase {
  const char* name;
  std::vector<Ring> polygon;
  std::vector<Ring> expected;
};

class ClipStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(ClipStrips, GivesTheExpectedStrips) {
  const StripCase& c = GetParam();
  Poly polygon(c.polygon);
  Strips strips;
  PolyClipPolygonToTriStrip(&polygon.p, &strips.s);
  EXPECT_EQ(Str(StripList(strips.s)), Str(c.expected));
  if (c.expected.empty()) {
    // No strips means a null array as well as a zero count.
    EXPECT_EQ(strips.s.strip, nullptr);
  }
}

// Strips are cut at vertex heights, which can add points that are not in the input. In skew_quad
// the left edge from (0,0) to (-1,2) gains (-0.5,1) at the height of (2,1), and the right edge
// gains (1.5,2) at the height of (-1,2). In ring_with_hole the hole splits the middle band, giving
// four strips with areas 4, 2, 2 and 4, which sum to 12.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ClipStrips,
    ::testing::Values(
        StripCase{"unit_square", {R({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
                  {R({{0, 0}, {1, 0}, {0, 1}, {1, 1}})}},
        StripCase{"triangle", {R({{0, 0}, {1, 0}, {0, 1}})}, {R({{0, 0}, {1, 0}, {0, 1}})}},
        StripCase{"skew_quad", {R({{0, 0}, {2, 1}, {1, 3}, {-1, 2}})},
                  {R({{0, 0}, {2, 1}, {-0.5f, 1}, {1.5f, 2}, {-1, 2}, {1, 3}})}},
        StripCase{"two_points", {R({{0, 0}, {1, 1}, {1, 1}})}, {}},
        StripCase{"flat", {R({{0, 0}, {1, 0}, {5, 0}})}, {}},
        StripCase{"ring_with_hole",
                  {R({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), R({{1, 1}, {3, 1}, {3, 3}, {1, 3}})},
                  {R({{0, 0}, {4, 0}, {0, 1}, {4, 1}}), R({{0, 1}, {1, 1}, {0, 3}, {1, 3}}),
                   R({{3, 1}, {4, 1}, {3, 3}, {4, 3}}), R({{0, 3}, {4, 3}, {0, 4}, {4, 4}})}},
        StripCase{"self_crossing", {R({{0, 0}, {4, 3}, {0, 3}, {4, 0}})},
                  {R({{0, 0}, {4, 0}, {2, 1.5f}}), R({{2, 1.5f}, {4, 3}, {0, 3}})}},
        StripCase{"l_hexagon", {R({{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}})},
                  {R({{0, 0}, {4, 0}, {0, 2}, {4, 2}}), R({{0, 2}, {2, 2}, {0, 4}, {2, 4}})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PolyClip, ShapesMeetingAtOnePointKeepTheirArea) {
  // Three edges through one point (10,45), and a triangle whose top corner
  // touches another's bottom corner: both once lost area.
  const std::vector<std::vector<Ring>> cases = {
      {R({{40, 60}, {0, 40}, {100, 20}}), R({{0, 20}, {20, 70}, {70, 10}}), R({{10, 70}, {10, 40}, {60, 20}})},
      {R({{80, 10}, {10, 30}, {90, 30}}), R({{50, 70}, {40, 50}, {90, 30}})},
  };
  for (const auto& rings : cases) {
    Poly p(rings);
    Strips s;
    PolyClipPolygonToTriStrip(&p.p, &s.s);
    EXPECT_NEAR(StripArea(s.s), EvenOddArea(rings), 1e-3) << Str(rings);
  }
  // Each triangle has area 900 (30*60/2 and 90*20/2). They share just the point (100,40), so
  // nothing overlaps and the union is 1800.
  Poly a({R({{50, 100}, {80, 100}, {100, 40}})}), b({R({{10, 40}, {100, 40}, {50, 20}})});
  Strips u;
  PolyClipTriStrip(POLYCLIP_UNION, &a.p, &b.p, &u.s);
  EXPECT_NEAR(StripArea(u.s), 1800, 1e-3);
}

// The Strips destructor depends on this whenever a test produced no strips.
TEST(PolyClip, FreeTriStripOnEmptyRecord) {
  tagClipTriStrip s{0, nullptr};
  PolyClipFreeTriStrip(&s);
  EXPECT_EQ(s.num_strips, 0);
  EXPECT_EQ(s.strip, nullptr);
}

TEST(PolyClip, AllFourOperationsOnTheLHexagon) {
  // L-hexagon (area 12) against the square (1,1)-(3,3) (area 4): the
  // overlap is the square minus its top-right quarter, area 3.
  Poly l({R({{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}})});
  Poly sq({kSq13});
  // With areas 12 and 4 and overlap 3: difference 12-3=9, union 12+4-3=13, exclusive or 13-3=10.
  // Both output forms must reach the same numbers.
  const struct { PolyClipOp op; double area; } cases[] = {
      {POLYCLIP_DIFF, 9}, {POLYCLIP_INT, 3}, {POLYCLIP_XOR, 10}, {POLYCLIP_UNION, 13}};
  for (const auto& c : cases) {
    Poly result;
    PolyClipPolygon(c.op, &l.p, &sq.p, &result.p);
    EXPECT_NEAR(ContourArea(result.p), c.area, 1e-5) << c.op;
    Strips strips;
    PolyClipTriStrip(c.op, &l.p, &sq.p, &strips.s);
    EXPECT_NEAR(StripArea(strips.s), c.area, 1e-5) << c.op;
  }
}

// --- Properties on random polygons ----------------------------------------

std::vector<Ring> RandomPolygon(std::mt19937& rng, int contours, int max_vertices, bool grid) {
  // Rings have at least three vertices but may cross themselves or each other, and on the grid
  // they may have no area at all. Both modes cover 0 to 100.
  std::uniform_int_distribution<int> nv(3, max_vertices);
  std::uniform_real_distribution<float> coord(0, 100);
  std::uniform_int_distribution<int> cell(0, 10);
  std::vector<Ring> rings;
  for (int c = 0; c < contours; ++c) {
    Ring r;
    const int n = nv(rng);
    for (int i = 0; i < n; ++i) {
      // Grid points make shared heights, horizontal and coincident edges.
      if (grid) r.push_back({cell(rng) * 10.0f, cell(rng) * 10.0f});
      else r.push_back({coord(rng), coord(rng)});
    }
    rings.push_back(r);
  }
  return rings;
}

class ClipProperties : public ::testing::TestWithParam<bool> {};

TEST_P(ClipProperties, AreasAddUp) {
  const bool grid = GetParam();
  // The fixed seeds make failures repeatable. The standard does not fix the output of the
  // distributions, so another standard library may draw other polygons for the same round.
  std::mt19937 rng(grid ? 7 : 11);
  for (int round = 0; round < 300; ++round) {
    // The contour counts run through all six pairs of 1 to 3 for a and 1 to 2 for b: round 0 gives
    // 1 and 1, round 5 gives 3 and 2, and round 6 starts again.
    const auto a = RandomPolygon(rng, 1 + round % 3, 9, grid);
    const auto b = RandomPolygon(rng, 1 + (round / 3) % 2, 9, grid);
    Poly pa(a), pb(b), empty;
    const double area_a = EvenOddArea(a), area_b = EvenOddArea(b);
    // The tolerance scales with the input areas; the added 1 keeps it above zero when both
    // polygons are flat.
    const double tol = 1e-3 * (1 + area_a + area_b);

    Strips sa;
    PolyClipPolygonToTriStrip(&pa.p, &sa.s);
    ASSERT_NEAR(StripArea(sa.s), area_a, tol) << round << " " << Str(a);
    Poly ca;
    PolyClipPolygon(POLYCLIP_DIFF, &pa.p, &empty.p, &ca.p);
    ASSERT_NEAR(EvenOddArea(Contours(ca.p)), area_a, tol) << round << " " << Str(a);

    // Indexed by operation, so this array and the loop need the four PolyClipOp values to be 0 to
    // 3.
    double area[4];
    for (int op = 0; op < 4; ++op) {
      Strips s;
      PolyClipTriStrip(static_cast<PolyClipOp>(op), &pa.p, &pb.p, &s.s);
      area[op] = StripArea(s.s);
      Poly c;
      PolyClipPolygon(static_cast<PolyClipOp>(op), &pa.p, &pb.p, &c.p);
      // Contours may touch themselves at a point, so measure them even-odd.
      ASSERT_NEAR(EvenOddArea(Contours(c.p)), area[op], tol) << round << " op " << op;
    }
    // The loop shows that strips and contours agree with each other; these identities tie the four
    // operations to the input areas. On the L-hexagon and square above they read 13+3=12+4, 9=12-3
    // and 10=13-3.
    ASSERT_NEAR(area[POLYCLIP_UNION] + area[POLYCLIP_INT], area_a + area_b, tol) << round;
    ASSERT_NEAR(area[POLYCLIP_DIFF], area_a - area[POLYCLIP_INT], tol) << round;
    ASSERT_NEAR(area[POLYCLIP_XOR], area[POLYCLIP_UNION] - area[POLYCLIP_INT], tol) << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Random, ClipProperties, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "grid" : "free"; });

// --- Degenerate input -------------------------------------------------------

TEST(PolyClip, DegenerateInputNeverCrashes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::vector<Ring>> inputs = {
      {R({{1, 1}, {1, 1}, {1, 1}, {1, 1}})},
      {R({{0, 0}, {5, 5}, {10, 10}})},
      {R({{0, 0}, {nan, 1}, {1, 1}, {0, 2}})},
      {R({{nan, nan}, {nan, nan}, {nan, nan}})},
      {R({{0, 0}, {inf, 0}, {1, -inf}})},
      {R({{-3e38f, 0}, {3e38f, 1e-38f}, {0, 3e38f}})},
      {R({{0, 0}, {1e-30f, 1e-38f}, {2e-30f, 0}, {0, 1e-40f}})},
      {R({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), R({{0, 0}, {1, 0}, {1, 1}, {0, 1}}),
       R({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
  };
  for (const auto& in : inputs) {
    for (int op = 0; op < 4; ++op) {
      Poly a(in), b({kSq02}), c;
      // The odd input serves as subject here and as clip in the strip call below, so both roles
      // are covered. No area is checked, since NaN and infinite coordinates have none to compare
      // with.
      PolyClipPolygon(static_cast<PolyClipOp>(op), &a.p, &b.p, &c.p);
      Strips s;
      PolyClipTriStrip(static_cast<PolyClipOp>(op), &b.p, &a.p, &s.s);
      // Fewer than three vertices would not make a triangle.
      for (int i = 0; i < s.s.num_strips; ++i) EXPECT_GE(s.s.strip[i].num_vertices, 3);
    }
  }
  // A contour with a count but no vertex array, and a negative count.
  tagClipVertexList lists[2] = {{5, nullptr}, {-4, nullptr}};
  int holes[2] = {0, 0};
  // This record points at arrays on the stack, so it is a plain tagClipPolygon and not a Poly,
  // whose destructor would try to free them.
  tagClipPolygon odd{2, holes, lists};
  Poly sq({kSq02});
  Poly out;
  PolyClipPolygon(POLYCLIP_UNION, &odd, &sq.p, &out.p);
  // The two malformed contours add nothing, which leaves the area of the square. The count of -4
  // must also come back as it was given.
  EXPECT_NEAR(ContourArea(out.p), 4, 1e-6);
  EXPECT_EQ(lists[1].num_vertices, -4);
}

TEST(PolyClip, HugeDegenerateContours) {
  // Many repeated points and a long zero-area zigzag: no strips, no crash.
  Ring same(200000, tagClipVertex{1, 1});
  // The second loop walks the same points back down, so each edge is traced twice in opposite
  // directions and the enclosed area is zero.
  Ring zigzag;
  for (int i = 0; i < 100000; ++i) zigzag.push_back({static_cast<float>(i % 2), static_cast<float>(i)});
  for (int i = 99999; i >= 0; --i) zigzag.push_back({static_cast<float>(i % 2), static_cast<float>(i)});
  for (const Ring* r : {&same, &zigzag}) {
    Poly p({*r});
    Strips s;
    PolyClipPolygonToTriStrip(&p.p, &s.s);
    EXPECT_NEAR(StripArea(s.s), 0, 1e-6);
  }
}

TEST(PolyClip, ManyRandomVerticesStayConsistent) {
  std::mt19937 rng(3);
  const auto a = RandomPolygon(rng, 1, 400, false);
  Poly pa(a);
  Strips s;
  PolyClipPolygonToTriStrip(&pa.p, &s.s);
  // A single ring with up to 400 vertices crosses itself many times, so the tolerance is ten times
  // looser than in AreasAddUp.
  EXPECT_NEAR(StripArea(s.s), EvenOddArea(a), 1e-2 * (1 + EvenOddArea(a)));
}

// --- Text form ------------------------------------------------------------

TEST(PolyClip, TextFormRoundTrips) {
  Poly p({R({{0.1f, -2.5f}, {3, 4}, {1e6f, 7.25f}}), R({{1, 1}, {2, 2}, {3, 1}, {0, 0}})}, {0, 1});
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  PolyClipWritePolygon(f, 1, &p.p);
  // C requires a repositioning call between writing and reading on one stream, and the reader has
  // to start at the beginning.
  std::rewind(f);
  Poly q;
  EXPECT_EQ(PolyClipReadPolygon(f, 1, &q.p), 1);
  std::fclose(f);
  ASSERT_EQ(q.p.num_contours, 2);
  EXPECT_EQ(q.p.hole[1], 1);
  // This comparison goes through Str, so it shows that coordinates survive to six significant
  // digits, not bit for bit.
  EXPECT_EQ(Str(Contours(q.p)), Str(Contours(p.p)));
}

TEST(PolyClip, TextReaderRefusesBadInput) {
  // The text holds a contour count, then for each contour a vertex count followed by its points.
  // The last case is cut off after one complete contour, so the reader has to drop what it has
  // already read.
  const char* bad[] = {
      "",                          // nothing
      "-1\n",                      // negative contour count
      "2000000000\n",              // count beyond the bound
      "1\n-3\n",                   // negative vertex count
      "1\n100000000\n0 0\n",       // vertex count beyond the bound
      "1\n3\n0 0\n1 1\n",          // short of vertices
      "1\n2\nx y\n",               // not numbers
      "3\n1\n0 0\n",               // short of contours
  };
  for (const char* text : bad) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::rewind(f);
    // Starting at 7 shows that the reader itself resets the count when it fails. As the contour
    // array must be null too, the record needs no freeing.
    tagClipPolygon p{7, nullptr, nullptr};
    EXPECT_EQ(PolyClipReadPolygon(f, 0, &p), 0) << text;
    EXPECT_EQ(p.num_contours, 0) << text;
    EXPECT_EQ(p.contour, nullptr) << text;
    std::fclose(f);
  }
}

}  // namespace
}  // namespace _zenmo_vi
