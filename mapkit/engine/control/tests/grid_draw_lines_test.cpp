// Bands around polylines in both forms, region borders and line sets of
// the grid draw objects.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mapkit/engine/control/tests/grid_draw_support.h"

namespace grid_draw_lines_tests {

using namespace grid_draw_support;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

// The values index the name table in FormName, so a new form needs a name at the same place, a
// case in AddBand and an entry in kForms. The indexed forms fill vertices and indices, the strip
// forms vertices alone, with the first real vertex at index 1 behind its copy.
enum Form { kIndexedF, kIndexedS, kStripF, kStripS };
const char* FormName(Form f) {
  static const char* names[] = {"indexed F", "indexed S", "strip F", "strip S"};
  return names[f];
}
bool IsStrip(Form f) { return f == kStripF || f == kStripS; }

struct Pt {
  float x, y;
};

// Builds both point lists and hands over the one the form takes, so one case serves the four
// calls. The casts to short drop fractions, so the forms agree only on whole coordinates. Nonzero
// caps asks for end caps, target 0 fills the first line arrays and 1 the second, and w is half the
// band's width.
void AddBand(GridDrawObj& g, Form f, const std::vector<Pt>& pts, int caps, int target, float w) {
  std::vector<_VPointF3> pf;
  std::vector<_VPointS3> ps;
  for (const Pt& p : pts) {
    // The height 3 is a marker: CountsCopiesAndIndicesByForm looks for it in the output, which
    // shows that z reaches copies and cap vertices too.
    pf.push_back({p.x, p.y, 3});
    ps.push_back({static_cast<short>(p.x), static_cast<short>(p.y), 3});
  }
  const int n = static_cast<int>(pts.size());
  switch (f) {
    case kIndexedF: g.AddThickLineF(pf.data(), n, caps, target, w); break;
    case kIndexedS: g.AddThickLineS(ps.data(), n, caps, target, w); break;
    case kStripF: g.AddThickLineStripF(pf.data(), n, caps, target, w); break;
    case kStripS: g.AddThickLineStripS(ps.data(), n, caps, target, w); break;
  }
}

float Dist(const _VPointF3& v, Pt p) { return std::hypot(v.x - p.x, v.y - p.y); }

const Form kForms[] = {kIndexedF, kIndexedS, kStripF, kStripS};

// The expected counts follow from the number of vertex pairs. With p pairs the indexed form has 2p
// vertices and 6(p - 1) indices, the strip 2p + 2 vertices. An end point or a mitred middle point
// gives one pair, a break two, and caps add one at either end. The repeated-point row has 1 + 2 +
// 2 + 1 = 6 pairs, hence 12, 30 and 14.
TEST(GridBands, CountsCopiesAndIndicesByForm) {
  struct Case {
    const char* name;
    std::vector<Pt> pts;
    int caps;
    int indexedVertices, indexedIndices, stripVertices;
  } cases[] = {
      {"two points, caps", {{10, 10}, {50, 10}}, 1, 8, 18, 10},
      {"two points, no caps", {{10, 10}, {50, 10}}, 0, 4, 6, 6},
      {"straight, mitre", {{10, 10}, {50, 10}, {90, 10}}, 0, 6, 12, 8},
      {"right angle, mitre", {{10, 10}, {50, 10}, {50, 50}}, 0, 6, 12, 8},
      {"sharp turn, break", {{10, 10}, {50, 10}, {20, 20}}, 0, 8, 18, 10},
      {"repeated point, break on both sides", {{10, 10}, {50, 10}, {50, 10}, {90, 10}}, 0, 12, 30, 14},
  };
  for (const Case& c : cases) {
    for (Form f : kForms) {
      SCOPED_TRACE(std::string(c.name) + ", " + FormName(f));
      GridDrawObj g;
      AddBand(g, f, c.pts, c.caps, 0, 4);
      const int n = g.m_arrLineVertices.GetSize();
      EXPECT_EQ(n, IsStrip(f) ? c.stripVertices : c.indexedVertices);
      EXPECT_EQ(g.m_arrLineIndices.GetSize(), IsStrip(f) ? 0 : c.indexedIndices);
      EXPECT_EQ(g.m_arrLineTexCoords.GetSize(), 2 * n);
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(g.m_arrLineVertices[i].x) && std::isfinite(g.m_arrLineVertices[i].y));
        EXPECT_EQ(g.m_arrLineVertices[i].z, 3);
      }
      if (IsStrip(f) && n >= 2) {
        // The copies: first and last vertex twice, the copy's u is 0.
        EXPECT_EQ(g.m_arrLineVertices[0].x, g.m_arrLineVertices[1].x);
        EXPECT_EQ(g.m_arrLineVertices[0].y, g.m_arrLineVertices[1].y);
        EXPECT_EQ(g.m_arrLineVertices[n - 1].x, g.m_arrLineVertices[n - 2].x);
        EXPECT_EQ(g.m_arrLineVertices[n - 1].y, g.m_arrLineVertices[n - 2].y);
        EXPECT_EQ(g.m_arrLineTexCoords[0], 0);
        // Unlike u, v is copied: 1 and 3 are the v of the first two vertices, 2n - 1 and 2n - 3
        // those of the last two.
        EXPECT_EQ(g.m_arrLineTexCoords[1], g.m_arrLineTexCoords[3]);
        EXPECT_EQ(g.m_arrLineTexCoords[2 * (n - 1)], 0);
        EXPECT_EQ(g.m_arrLineTexCoords[2 * n - 1], g.m_arrLineTexCoords[2 * n - 3]);
      }
      // Caps end at v 1, the rest is 0.5.
      const int first = IsStrip(f) ? 1 : 0;
      EXPECT_EQ(g.m_arrLineTexCoords[2 * first + 1], c.caps ? 1.0f : 0.5f);
    }
  }
}

// Pairs are numbered along the line, so the quad between pair p and the next uses 2p + 1, 2p, 2p +
// 2 and then 2p + 1, 2p + 2, 2p + 3. For p = 1 that is 3, 2, 4, 3, 4, 5.
TEST(GridBands, IndexRuleAndSidesOfTheBand) {
  GridDrawObj g;
  g.AddThickLineF(std::vector<_VPointF3>{{0, 0, 0}, {40, 0, 0}, {80, 0, 0}}.data(), 3, 0, 0, 4);
  const std::vector<uint16_t> want = {1, 0, 2, 1, 2, 3, 3, 2, 4, 3, 4, 5};
  ASSERT_EQ(g.m_arrLineIndices.GetSize(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g.m_arrLineIndices[i], want[i]) << i;
  // u 0 on the P - N side; N is the direction turned +90 degrees.
  for (int i = 0; i < 6; ++i) {
    const float u = g.m_arrLineTexCoords[2 * i];
    EXPECT_FLOAT_EQ(g.m_arrLineVertices[i].y, u == 0 ? -4.0f : 4.0f) << i;
  }
  // A straight middle point is mitred at exactly 2w.
  EXPECT_FLOAT_EQ(Dist(g.m_arrLineVertices[2], {40, 0}) + Dist(g.m_arrLineVertices[3], {40, 0}), 8.0f);
  EXPECT_NEAR(g.m_arrLineVertices[2].x, 40.0f, 1e-5);
  // Caps put the first pair w behind the start.
  GridDrawObj c;
  c.AddThickLineF(std::vector<_VPointF3>{{0, 0, 0}, {40, 0, 0}}.data(), 2, 1, 0, 4);
  // Start cap, two points and end cap make four pairs. Vertex 0 is w back and w to the P - N side
  // of (0, 0), hence (-4, -4); vertex 7 is the other side of the end cap, at (40 + 4, 4).
  EXPECT_FLOAT_EQ(c.m_arrLineVertices[0].x, -4.0f);
  EXPECT_FLOAT_EQ(c.m_arrLineVertices[0].y, -4.0f);
  EXPECT_FLOAT_EQ(c.m_arrLineVertices[7].x, 44.0f);
  EXPECT_FLOAT_EQ(c.m_arrLineVertices[7].y, 4.0f);
}

// At a right angle the mitre corner is the diagonal of a w by w square, about 5.66 for w = 4.
// Exactly 90 degrees still gets one pair, while the sharper case, one unit back in x, gets two
// pairs that stay at w.
TEST(GridBands, RightAngleIsMitredSharperTurnsBreak) {
  for (Form f : kForms) {
    SCOPED_TRACE(FormName(f));
    GridDrawObj g;
    AddBand(g, f, {{10, 10}, {50, 10}, {50, 50}}, 0, 0, 4);
    // Without caps the first point takes one pair, so the pair at the corner starts at vertex 2,
    // or at 3 behind the strip's copy.
    const int mid = IsStrip(f) ? 3 : 2;
    EXPECT_NEAR(Dist(g.m_arrLineVertices[mid], {50, 10}), 4 * std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(Dist(g.m_arrLineVertices[mid + 1], {50, 10}), 4 * std::sqrt(2.0f), 1e-4);
    // A turn a little sharper: two pairs at the point, each w from it.
    GridDrawObj b;
    AddBand(b, f, {{10, 10}, {50, 10}, {49, 50}}, 0, 0, 4);
    EXPECT_EQ(b.m_arrLineVertices.GetSize(), IsStrip(f) ? 10 : 8);
    for (int k = mid; k < mid + 4; ++k) EXPECT_NEAR(Dist(b.m_arrLineVertices[k], {50, 10}), 4.0f, 1e-4);
  }
}

// Rejected calls must leave the object as it was, so they run on one object and a single sum is
// checked after them. They cover null pointers, single points, and targets other than 0 and 1.
TEST(GridBands, NothingForBadInputAndTargetOneFillsTheSecondArrays) {
  GridDrawObj g;
  _VPointF3 one{1, 1, 0};
  g.AddThickLineF(nullptr, 5, 1, 0, 4);
  g.AddThickLineF(&one, 1, 1, 0, 4);
  g.AddThickLineStripF(&one, 1, 1, 0, 4);
  _VPointF3 two[] = {{0, 0, 0}, {9, 9, 0}};
  g.AddThickLineF(two, 2, 1, 2, 4);
  g.AddThickLineStripF(two, 2, 1, -1, 4);
  _VPointS3 twoS[] = {{0, 0, 0}, {9, 9, 0}};
  g.AddPatternLine(twoS, 1, 10, 4);
  g.AddPatternLineStrip(nullptr, 2, 10, 4);
  EXPECT_EQ(g.m_arrLineVertices.GetSize() + g.m_arrLine2Vertices.GetSize(), 0);

  g.AddThickLineF(two, 2, 1, 1, 4);
  g.AddThickLineStripS(twoS, 2, 0, 1, 4);
  // The capped indexed band gives four pairs, so 8 vertices and 18 indices; the uncapped strip
  // appends two pairs and two copies, 6 vertices. Coordinates are two per vertex: 2 * 14 = 28.
  EXPECT_EQ(g.m_arrLine2Vertices.GetSize(), 8 + 6);
  EXPECT_EQ(g.m_arrLine2Indices.GetSize(), 18);
  EXPECT_EQ(g.m_arrLine2TexCoords.GetSize(), 28);
  EXPECT_EQ(g.m_arrLineVertices.GetSize() + g.m_arrLineIndices.GetSize() + g.m_arrLineTexCoords.GetSize(), 0);
}

TEST(GridBands, PatternVRunsAlongTheLineAndStopsAtWholeRepeats) {
  struct Case {
    const char* name;
    std::vector<_VPointS3> pts;
    float length;
    std::vector<float> vs;  // per pair
  } cases[] = {
      {"2.3 lengths end at 2", {{0, 0, 0}, {10, 0, 0}, {23, 0, 0}}, 10, {0, 1, 1, 2}},
      {"2.6 lengths end at 2.6", {{0, 0, 0}, {10, 0, 0}, {26, 0, 0}}, 10, {0, 1, 1, 2.6f}},
      {"pattern 16 repeats every 16", {{0, 0, 0}, {32, 0, 0}, {32, 64, 0}}, 16, {0, 2, 2, 6}},
      {"length 0 adds nothing", {{0, 0, 0}, {10, 0, 0}}, 0, {}},
      {"negative length adds nothing", {{0, 0, 0}, {10, 0, 0}}, -3, {}},
  };
  for (const Case& c : cases) {
    for (bool strip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strip ? ", strip" : ", indexed"));
      GridDrawObj g;
      const int n = static_cast<int>(c.pts.size());
      if (strip)
        g.AddPatternLineStrip(c.pts.data(), n, c.length, 2);
      else
        g.AddPatternLine(c.pts.data(), n, c.length, 2);
      const int first = strip && !c.vs.empty() ? 1 : 0;
      const int pairs = static_cast<int>(c.vs.size());
      ASSERT_EQ(g.m_arrLineVertices.GetSize(), 2 * pairs + 2 * first);
      for (int p = 0; p < pairs; ++p) {
        // Pair p starts at vertex first + 2p, and the last + 1 picks v. Both vertices share it, so
        // the pattern lies square across the band.
        EXPECT_NEAR(g.m_arrLineTexCoords[2 * (first + 2 * p) + 1], c.vs[p], 1e-5) << p;
        EXPECT_NEAR(g.m_arrLineTexCoords[2 * (first + 2 * p + 1) + 1], c.vs[p], 1e-5) << p;
      }
      // Without the pairs test, the rows that add nothing would ask for 6 * (0 - 1) = -6 indices.
      if (!strip && pairs) {
        EXPECT_EQ(g.m_arrLineIndices.GetSize(), 6 * (pairs - 1));
      }
    }
  }
}

// A repeated point gives a segment of length 0, which has no direction, and a hairpin has no
// finite mitre. The test asks only for finite numbers here, not for a certain shape.
TEST(GridBands, RepeatedPointsAndHairpinsStayFinite) {
  for (Form f : kForms) {
    SCOPED_TRACE(FormName(f));
    GridDrawObj g;
    AddBand(g, f, {{5, 5}, {5, 5}, {5, 5}}, 1, 0, 3);
    AddBand(g, f, {{5, 5}, {30, 5}, {5, 5}, {5, 5}, {30, 5}}, 1, 0, 3);
    ASSERT_GT(g.m_arrLineVertices.GetSize(), 0);
    for (int i = 0; i < g.m_arrLineVertices.GetSize(); ++i) {
      EXPECT_TRUE(std::isfinite(g.m_arrLineVertices[i].x));
      EXPECT_TRUE(std::isfinite(g.m_arrLineVertices[i].y));
    }
    for (int i = 0; i < g.m_arrLineTexCoords.GetSize(); ++i) EXPECT_TRUE(std::isfinite(g.m_arrLineTexCoords[i]));
  }
  GridDrawObj p;
  _VPointS3 same[] = {{7, 7, 0}, {7, 7, 0}, {7, 7, 0}};
  p.AddPatternLine(same, 3, 8, 2);
  for (int i = 0; i < p.m_arrLineVertices.GetSize(); ++i) EXPECT_TRUE(std::isfinite(p.m_arrLineVertices[i].x));
  for (int i = 0; i < p.m_arrLineTexCoords.GetSize(); ++i) EXPECT_TRUE(std::isfinite(p.m_arrLineTexCoords[i]));
}

// Polylines with hairpins, repeats, right angles and near-collinear runs.
std::vector<Pt> RandomPolyline(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Pt> pts{{static_cast<float>(pick(0, 1000)), static_cast<float>(pick(0, 1000))}};
  const int n = pick(2, 40);
  while (static_cast<int>(pts.size()) < n) {
    const Pt last = pts.back();
    Pt next = last;
    switch (pick(0, 4)) {
      case 0: next = last; break;  // repeat
      case 1:
        if (pts.size() >= 2) next = pts[pts.size() - 2];  // hairpin back
        break;
      case 2: {  // right angle
        // (dx, dy) is the previous segment and (-dy, dx) the same turned by +90 degrees: after
        // (10, 10), (50, 10) comes (50, 50). After a repeat the segment is (0, 0), so the point is
        // repeated once more.
        const float dx = pts.size() >= 2 ? last.x - pts[pts.size() - 2].x : 10;
        const float dy = pts.size() >= 2 ? last.y - pts[pts.size() - 2].y : 0;
        next = {last.x - dy, last.y + dx};
        break;
      }
      case 3: {  // near collinear
        const float dx = pts.size() >= 2 ? last.x - pts[pts.size() - 2].x : 7;
        const float dy = pts.size() >= 2 ? last.y - pts[pts.size() - 2].y : 3;
        next = {last.x + dx, last.y + dy + static_cast<float>(pick(-1, 1))};
        break;
      }
      default: next = {last.x + pick(-60, 60), last.y + pick(-60, 60)};
    }
    // Steps in one direction can add up, and the clamp keeps coordinates far inside the range of a
    // short. They also stay whole numbers, so the casts in AddBand lose nothing.
    next.x = std::fmin(std::fmax(next.x, -2000), 2000);
    next.y = std::fmin(std::fmax(next.y, -2000), 2000);
    pts.push_back(next);
  }
  return pts;
}

// Lines are added until 20 have added nothing, so an indexed object is filled right up to its
// limit. The generator is made once, outside the loop over the forms, so each form gets lines of
// its own from the fixed seed.
TEST(GridBands, RandomPolylinesStayNearTheirLinesAndIndicesStayInTheirArray) {
  std::mt19937 rng(45);
  const float w = 5;
  for (Form f : kForms) {
    SCOPED_TRACE(FormName(f));
    GridDrawObj g;
    int kept = 0, left = 0;
    // Past 65,535 vertices: the lines that fit are kept whole.
    while (left < 20) {
      const std::vector<Pt> pts = RandomPolyline(rng);
      const int before = g.m_arrLineVertices.GetSize();
      AddBand(g, f, pts, static_cast<int>(rng() % 2), 0, w);
      const int after = g.m_arrLineVertices.GetSize();
      if (after == before) {
        ++left;
        continue;
      }
      ++kept;
      for (int i = before; i < after; ++i) {
        float best = 1e30f;
        for (const Pt& p : pts) best = std::fmin(best, Dist(g.m_arrLineVertices[i], p));
        // Vertices are made around the points, not along the segments, so the nearest point is
        // enough. The farthest are right-angle mitres and cap corners, w back and w aside, both
        // about 7.07 from their point here.
        ASSERT_LE(best, w * std::sqrt(2.0f) + 1e-3f) << "vertex " << i;
      }
      if (IsStrip(f) && kept > 400) break;  // strips have no index limit
    }
    EXPECT_EQ(g.m_arrLineTexCoords.GetSize(), 2 * g.m_arrLineVertices.GetSize());
    if (!IsStrip(f)) {
      EXPECT_LE(g.m_arrLineVertices.GetSize(), kMaxIndexedVertices);
      // A line has at most 40 points. With 38 breaks of four vertices, two end pairs and two cap
      // pairs it needs 152 + 8 = 160 vertices, so a line that does not fit means fewer than 200
      // places are left.
      EXPECT_GT(g.m_arrLineVertices.GetSize(), kMaxIndexedVertices - 200);
      EXPECT_EQ(g.m_arrLineIndices.GetSize() % 3, 0);
      for (int i = 0; i < g.m_arrLineIndices.GetSize(); ++i)
        ASSERT_LT(g.m_arrLineIndices[i], g.m_arrLineVertices.GetSize()) << i;
    }
  }
}

// ---- region borders ----

TileObject Ring(std::vector<std::pair<int, int>> raw) {
  TileObject o;
  for (auto [x, y] : raw) o.points.push_back({x, y, 0});
  return o;
}

struct BorderFixture {
  TableStyle style;
  TestLayer layer{&style};
  CZVDBEntiy entity;
  CZVDBID id = TileId(18, 18);

  // Writes one layer with a single set of rings, reads it back into entity through ReadTile and
  // builds the borders from the layer found there, so the rings arrive closed. borderWidth is
  // stored in a byte and must lie between 0 and 255.
  CZVDBGeoLayer* Build(const std::vector<TileObject>& rings, int borderWidth, bool strip, GridDrawObj& g) {
    auto* s = style.Surface(100);
    s->borderWidth = static_cast<uint8_t>(borderWidth);
    s->uBorderColor = 0xFF102030;
    TileDesc t;
    TileLayer l{7, {}, 0, 0, {}};
    TileSet set;
    set.style = 100;
    set.objects = rings;
    l.sets.push_back(set);
    t.layers.push_back(l);
    EXPECT_TRUE(ReadTile(entity, t, id));
    // The build calls are given no style, so they reach the table through this pointer, and it has
    // to be set first.
    g.m_pLayer = &layer;
    CZVDBGeoLayer* gl = entity.GetLayers()[0];
    if (strip)
      g.BuildRegionBorderStrips(id, gl, 18, 0);
    else
      g.BuildRegionBorders(id, gl, 18, 0);
    return gl;
  }
};

TEST(GridBorders, EdgesAlongTheTileBorderAreLeftOut) {
  using Run = std::vector<Pt>;
  // Rings are read closed (the first point again at the end), so a closing
  // edge off the border repeats the first point.
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> ring;  // raw, 0..16384
    // 16 raw units make one draw unit. An edge is dropped when both ends lie less than one draw
    // unit from the same tile side: 15 / 16 = 0.9375 is near enough, 16 / 16 = 1 is not, and 16380
    // / 16 = 1023.75 is near the far side at 1024.
    std::vector<Run> runs;                  // draw units
  } cases[] = {
      {"square filling the tile", {{0, 0}, {16384, 0}, {16384, 16384}, {0, 16384}}, {}},
      {"inside the tile: the whole ring, closed",
       {{1600, 1600}, {3200, 1600}, {3200, 3200}},
       {{{100, 100}, {200, 100}, {200, 200}, {100, 100}, {100, 100}}}},
      {"left edge: runs end there",
       {{3200, 1600}, {3200, 4800}, {0, 4800}, {0, 1600}},
       {{{200, 100}, {200, 300}, {0, 300}}, {{0, 100}, {200, 100}, {200, 100}}}},
      {"closing edge along y = 0", {{3200, 0}, {6400, 3200}, {9600, 0}}, {{{200, 0}, {400, 200}, {600, 0}}}},
      {"within one unit of x = 0",
       {{15, 1600}, {3200, 1600}, {3200, 4800}, {15, 4800}},
       {{{0.9375f, 100}, {200, 100}, {200, 300}, {0.9375f, 300}}}},
      {"one unit from x = 0",
       {{16, 1600}, {3200, 1600}, {3200, 4800}, {16, 4800}},
       {{{1, 100}, {200, 100}, {200, 300}, {1, 300}, {1, 100}, {1, 100}}}},
      {"right edge within one unit",
       {{16380, 1600}, {16380, 4800}, {8000, 3000}},
       {{{1023.75f, 300}, {500, 187.5f}, {1023.75f, 100}}}},
  };
  for (const Case& c : cases) {
    for (bool strip : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (strip ? ", strip" : ", indexed"));
      BorderFixture fx;
      GridDrawObj g;
      fx.Build({Ring(c.ring)}, 4, strip, g);
      // The same runs as capped bands of half width 2, one range each.
      GridDrawObj want;
      ASSERT_EQ(g.m_arrCasingKeys.GetSize(), static_cast<int>(c.runs.size()));
      for (size_t r = 0; r < c.runs.size(); ++r) {
        // A range counts vertices in a strip and indices otherwise, so the offsets come from the
        // array that the form draws from.
        const int start = strip ? want.m_arrLineVertices.GetSize() : want.m_arrLineIndices.GetSize();
        std::vector<_VPointF3> pts;
        for (const Pt& p : c.runs[r]) pts.push_back({p.x, p.y, 0});
        if (strip)
          want.AddThickLineStripF(pts.data(), static_cast<int>(pts.size()), 1, 0, 2);
        else
          want.AddThickLineF(pts.data(), static_cast<int>(pts.size()), 1, 0, 2);
        const int end = strip ? want.m_arrLineVertices.GetSize() : want.m_arrLineIndices.GetSize();
        const tagDrawKey& key = g.m_arrCasingKeys[static_cast<int>(r)];
        EXPECT_EQ(key.nStart, start);
        EXPECT_EQ(key.nCount, end - start);
        EXPECT_FLOAT_EQ(key.fColor[0], 0x30 / 255.0f);
        EXPECT_FLOAT_EQ(key.fColor[2], 0x10 / 255.0f);
        EXPECT_FLOAT_EQ(key.fColor[3], 1.0f);
      }
      ASSERT_EQ(g.m_arrLineVertices.GetSize(), want.m_arrLineVertices.GetSize());
      for (int i = 0; i < g.m_arrLineVertices.GetSize(); ++i) {
        EXPECT_FLOAT_EQ(g.m_arrLineVertices[i].x, want.m_arrLineVertices[i].x) << i;
        EXPECT_FLOAT_EQ(g.m_arrLineVertices[i].y, want.m_arrLineVertices[i].y) << i;
      }
      EXPECT_EQ(g.m_arrLineIndices.GetSize(), want.m_arrLineIndices.GetSize());
    }
  }
}

TEST(GridBorders, RunsStopAtTheLeftEdgeAndWidthByteOneGivesNoWidth) {
  BorderFixture fx;
  GridDrawObj g;
  fx.Build({Ring({{3200, 1600}, {3200, 4800}, {0, 4800}, {0, 1600}})}, 4, false, g);
  // First run: (200,100) (200,300) (0,300); its end pair lies on x = 0.
  ASSERT_GE(g.m_arrLineVertices.GetSize(), 10);
  // The first run has five pairs: cap, (200, 100), the mitre at (200, 300), (0, 300) and cap.
  // Vertices 6 and 7 are thus the pair at (0, 300), and the second run starts at vertex 10 with
  // its cap.
  EXPECT_FLOAT_EQ(g.m_arrLineVertices[6].x, 0);
  EXPECT_FLOAT_EQ(g.m_arrLineVertices[7].x, 0);
  EXPECT_FLOAT_EQ(g.m_arrLineVertices[6].y, 302);  // w = 4 / 2
  // Second run starts at (0,100) going right.
  EXPECT_FLOAT_EQ(g.m_arrLineVertices[10].x, -2);

  BorderFixture one;
  GridDrawObj z;
  // A width byte of 1 still builds bands, but with half width 0, so each vertex falls exactly on a
  // ring point. Width 0, further down, makes neither vertices nor keys.
  one.Build({Ring({{1600, 1600}, {3200, 1600}, {3200, 3200}})}, 1, false, z);
  ASSERT_GT(z.m_arrLineVertices.GetSize(), 0);
  const Pt ring[] = {{100, 100}, {200, 100}, {200, 200}};
  for (int i = 0; i < z.m_arrLineVertices.GetSize(); ++i) {
    float best = 1e30f;
    for (const Pt& p : ring) best = std::fmin(best, Dist(z.m_arrLineVertices[i], p));
    EXPECT_EQ(best, 0) << i;
  }
  // No border width: no border at all.
  BorderFixture none;
  GridDrawObj n;
  none.Build({Ring({{1600, 1600}, {3200, 1600}, {3200, 3200}})}, 0, false, n);
  EXPECT_EQ(n.m_arrLineVertices.GetSize(), 0);
  EXPECT_EQ(n.m_arrCasingKeys.GetSize(), 0);
}

// ---- line sets ----

struct LineSetFixture {
  TableStyle style;
  TestLayer layer{&style};
  CZVDBEntiy entity;

  // Each inner list becomes one object of a set with style 7, which the caller has to set up
  // before this call, as the ranges are made here. Level 18 over data level 17 gives a scale of
  // 0.5. The returned reference is to the member g and ends with the fixture.
  GridDrawObj& Build(std::vector<std::vector<std::pair<int, int>>> lines, bool strip, int level = 18,
                     int dataLevel = 18, int styleMode = 3) {
    TileDesc t;
    TileLayer l{4, {}, 0, 0, {}};
    TileSet set;
    set.style = 7;
    // Line coordinates come out as given, not divided by 16 as for the borders: a capped band of
    // half width 3 from (10, 10) starts at x = 7.
    for (auto& line : lines) set.objects.push_back(Ring(line));
    l.sets.push_back(set);
    t.layers.push_back(l);
    const CZVDBID id = TileId(level, dataLevel);
    EXPECT_TRUE(ReadTile(entity, t, id));
    g.m_pLayer = &layer;
    if (strip)
      g.BuildLineStrips(id, entity.GetLayers()[0], level, 0, styleMode);
    else
      g.BuildLines(id, entity.GetLayers()[0], level, 0, styleMode);
    return g;
  }
  // Declared last and so destroyed first, while the layer it points to still exists.
  GridDrawObj g;
};

int Size(const GridDrawObj& g, bool strip) {
  return strip ? g.m_arrLineVertices.GetSize() : g.m_arrLineIndices.GetSize();
}

TEST(GridLineSets, StylesDecideTheRanges) {
  const std::vector<std::vector<std::pair<int, int>>> lines = {{{10, 10}, {50, 10}}, {{10, 40}, {90, 40}, {90, 80}}};
  for (bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "indexed");
    {
      SCOPED_TRACE("width byte 1: nothing");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 1;
      l->flags = 0x10;
      GridDrawObj& g = fx.Build(lines, strip);
      EXPECT_EQ(g.m_arrLineVertices.GetSize(), 0);
      EXPECT_EQ(g.m_arrLineKeys.GetSize(), 0);
    }
    {
      SCOPED_TRACE("two-colour: fill and casing over the same band");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 2;
      // The band takes its half width from the casing, 6 / 2 = 3, not from the fill width 2, and
      // both keys cover the same vertices.
      l->casingWidth = 6;
      l->flags = 1;
      l->cap1 = 1;
      l->cap2 = 0;
      l->uFillColor = 0xFF0000FF;
      l->uBorderColor = 0xFF00FF00;
      GridDrawObj& g = fx.Build(lines, strip);
      ASSERT_EQ(g.m_arrLineKeys.GetSize(), 1);
      ASSERT_EQ(g.m_arrCasingKeys.GetSize(), 1);
      EXPECT_EQ(g.m_arrLineKeys[0].nStart, 0);
      EXPECT_EQ(g.m_arrLineKeys[0].nCount, Size(g, strip));
      EXPECT_EQ(g.m_arrCasingKeys[0].nStart, g.m_arrLineKeys[0].nStart);
      EXPECT_EQ(g.m_arrCasingKeys[0].nCount, g.m_arrLineKeys[0].nCount);
      EXPECT_FLOAT_EQ(g.m_arrLineKeys[0].fColor[0], 1.0f);
      EXPECT_FLOAT_EQ(g.m_arrCasingKeys[0].fColor[1], 1.0f);
      EXPECT_FLOAT_EQ(g.m_arrCasingKeys[0].fColor[0], 0.0f);
      // Caps on (a cap byte is 0), half width 3: 8 + 10 vertices.
      EXPECT_EQ(g.m_arrLineVertices.GetSize(), strip ? 10 + 12 : 8 + 10);
      EXPECT_FLOAT_EQ(g.m_arrLineVertices[strip ? 1 : 0].x, 7.0f);
    }
    {
      SCOPED_TRACE("arrow without image: no arrow range, line kept");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 4;
      l->flags = 0x10;
      fx.style.Arrow(7, "arrow_missing");
      GridDrawObj& g = fx.Build(lines, strip);
      EXPECT_EQ(g.m_arrArrowKeys.GetSize(), 0);
      ASSERT_EQ(g.m_arrLineKeys.GetSize(), 1);
      EXPECT_TRUE(g.m_arrLineKeys[0].strTexKey.IsEmpty());
      EXPECT_EQ(fx.layer.GetTextureCount(), 0);
    }
    {
      SCOPED_TRACE("scale 0.5, width 8: half width 2, caps when the first cap byte is 0");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 8;
      l->flags = 0x10;
      // With 1 here the band has no caps, so two points give 4 vertices. The two-colour block has
      // the same value, but there the 0 in cap2 turns caps on.
      l->cap1 = 1;
      GridDrawObj& g = fx.Build({{{10, 10}, {50, 10}}}, strip, 18, 17);
      ASSERT_EQ(g.m_arrLineVertices.GetSize(), strip ? 6 : 4);
      // 8 * 0.5 / 2 = 2, so the band lies between y = 8 and 12. The scale acts on the width and
      // leaves the points alone.
      EXPECT_FLOAT_EQ(g.m_arrLineVertices[strip ? 1 : 0].y, 8.0f);
      EXPECT_FLOAT_EQ(g.m_arrLineVertices[strip ? 2 : 1].y, 12.0f);
    }
    {
      SCOPED_TRACE("pattern 16 high: v every 16 units, keyed by its name, no colour");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 4;
      l->strTexture1 = "dash.png";
      l->uFillColor = 0xFFFFFFFF;
      fx.style.Image("dash.png", 8, 16);
      GridDrawObj& g = fx.Build({{{0, 0}, {64, 0}}}, strip);
      ASSERT_EQ(g.m_arrLineKeys.GetSize(), 1);
      EXPECT_EQ(TableStyle::Utf8(g.m_arrLineKeys[0].strTexKey), "dash.png");
      for (float c : g.m_arrLineKeys[0].fColor) EXPECT_EQ(c, 0);
      const int last = g.m_arrLineVertices.GetSize() - 1;
      EXPECT_FLOAT_EQ(g.m_arrLineTexCoords[2 * last + 1], 4.0f);
      EXPECT_EQ(fx.layer.FindTexture(CVString("dash.png"))->nUseCount, 1);
    }
    {
      SCOPED_TRACE("pattern and arrow of height 0: nothing added, uses given back");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 4;
      l->strTexture1 = "flat.png";
      fx.style.Arrow(7, "flatarrow.png");
      fx.style.Image("flat.png", 8, 0);
      fx.style.Image("flatarrow.png", 8, 0);
      GridDrawObj& g = fx.Build(lines, strip);
      EXPECT_EQ(g.m_arrLineVertices.GetSize(), 0);
      EXPECT_EQ(g.m_arrLineKeys.GetSize() + g.m_arrArrowKeys.GetSize(), 0);
      // The count stays at 2 after the uses are given back, so it shows that both images were
      // registered, not that they are in use.
      EXPECT_EQ(fx.layer.GetTextureCount(), 2);
      EXPECT_EQ(fx.layer.FindTexture(CVString("flat.png")), nullptr);
    }
    {
      SCOPED_TRACE("pattern without texture: set skipped");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 4;
      l->strTexture1 = "nowhere.png";
      GridDrawObj& g = fx.Build(lines, strip);
      EXPECT_EQ(g.m_arrLineVertices.GetSize(), 0);
      EXPECT_EQ(g.m_arrLineKeys.GetSize(), 0);
    }
    {
      SCOPED_TRACE("arrows: key as the form names it, colour, id, level and mode");
      LineSetFixture fx;
      auto* l = fx.style.Line(7);
      l->width = 4;
      l->flags = 0x10;
      auto* a = fx.style.Arrow(7, "arrow.png");
      a->uColor = 0x80FFFFFF;
      a->bStretch = 2;
      // Set to 9 so the check below can tell the sources apart: the key must carry the 3 passed to
      // Build.
      a->nStyleMode = 9;
      fx.style.Image("arrow.png", 6, 10);
      GridDrawObj& g = fx.Build(lines, strip, 18, 18, 3);
      ASSERT_EQ(g.m_arrArrowKeys.GetSize(), 1);
      const tagDrawKey& k = g.m_arrArrowKeys[0];
      // The base library's Format writes nothing for %c and takes no
      // argument for it, so the flag byte lands in %d.
      EXPECT_EQ(TableStyle::Utf8(k.strTexKey), strip ? "arrow.png_5__2" : "arrow.png");
      EXPECT_EQ(k.nStyleID, 7);
      EXPECT_EQ(k.nLevel, 18);
      EXPECT_EQ(k.nStyleMode, 3);
      EXPECT_NEAR(k.fColor[3], 128 / 255.0f, 1e-6);
      EXPECT_EQ(k.nStart, 0);
      // Arrow bands come first: half width 3, a pattern every 10 units.
      EXPECT_EQ(g.m_arrLineKeys[0].nStart, k.nCount);
      // The arrow band's half width is half the image width, 6 / 2 = 3, giving 10 - 3 = 7; the
      // line's own width 4 would give 8.
      EXPECT_FLOAT_EQ(g.m_arrLineVertices[strip ? 1 : 0].y, 7.0f);
      EXPECT_EQ(fx.layer.FindTexture(k.strTexKey)->nUseCount, 1);
    }
  }
}

// The mode passed to Build, here 4, arrives in the row argument, while the mode argument is 0. The
// line style is asked for before the arrow image.
TEST(GridLineSets, StylesAreAskedWithTheModeInTheRowPlace) {
  LineSetFixture fx;
  fx.style.Line(7)->width = 4;
  fx.Build({{{0, 0}, {9, 9}}}, true, 16, 16, 4);
  ASSERT_EQ(fx.style.calls.size(), 2u);
  const TableStyle::Call want[] = {{7, 16, kStyleLine, 4, 0}, {7, 16, kStyleArrowImage, 4, 0}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fx.style.calls[i].id, want[i].id);
    EXPECT_EQ(fx.style.calls[i].level, want[i].level);
    EXPECT_EQ(fx.style.calls[i].kind, want[i].kind);
    EXPECT_EQ(fx.style.calls[i].row, want[i].row);
    EXPECT_EQ(fx.style.calls[i].mode, want[i].mode);
  }
}

}  // namespace grid_draw_lines_tests
