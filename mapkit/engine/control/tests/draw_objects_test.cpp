// Draw objects built without GL: strips, line ranges and keys, draw layer
// lists, surfaces and buildings with their batches, images, the background
// grid cell and the sky band.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mapkit/engine/control/GridImageDrawObj.h"
#include "mapkit/engine/control/LineDrawObj.h"
#include "mapkit/engine/control/SurfaceDrawObj.h"
#include "mapkit/engine/control/tests/draw_objects_support.h"

namespace draw_objects_tests {

using namespace draw_objects_support;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

// Draw objects are built from hand-made tiles, and their arrays, keys and texture use counts are
// read back, with no GL calls. Strip tests feed points straight to CLineDrawObj, while the
// LineBuild and AreaBuild fixtures send a tile description through ReadTile into an entity, take
// its one draw layer and pass that to Build. Styles come from a TableStyle that each test fills
// before building, and textures are counted in the fixture's OwnerLayer. A draw key names a range
// in arrays shared by the whole object, so many checks follow a key back to its indices and
// vertices.
std::string U8(const CVString& s) { return TableStyle::Utf8(s); }

// Every point gets z 2, so a strip that loses or recomputes z shows up.
std::vector<_VPointF3> Line(std::vector<std::pair<float, float>> pts) {
  std::vector<_VPointF3> out;
  for (auto [x, y] : pts) out.push_back({x, y, 2});
  return out;
}

// Measures in the x-y plane and ignores z.
float Dist(const _VPointF3& a, float x, float y) { return std::hypot(a.x - x, a.y - y); }

TileDesc OneLayer(int type, std::vector<TileSet> sets) {
  TileDesc t;
  t.layers.push_back(TileLayer{type, std::move(sets), 0, 0, {}});
  return t;
}

// Binary tiles: lines in tile units, polygons in sixteenths.
TileObject Obj(std::vector<std::pair<int, int>> pts, int height = 0) {
  TileObject o;
  o.height = height;
  for (auto [x, y] : pts) o.points.push_back({x, y, 0});
  return o;
}

TEST(LineStrips, VertexCountsAndPlacesByShape) {
  const float w = 4;
  // Without a cap, two points give a repeat, two pairs and a repeat: 1 + 2 + 2 + 1 = 6. Caps add a
  // pair at each end, making 10. A straight or right-angled inner point adds one pair, a hairpin
  // two. The five points with repeats give the capped 10 plus 12 for their three inner points, 22
  // in all.
  struct Case {
    const char* name;
    std::vector<_VPointF3> pts;
    int cap, vertices;
  } cases[] = {
      {"two points, cap", Line({{10, 10}, {50, 10}}), 1, 10},
      {"two points, no cap", Line({{10, 10}, {50, 10}}), 0, 6},
      {"straight inner point", Line({{10, 10}, {50, 10}, {90, 10}}), 0, 8},
      {"right angle", Line({{10, 10}, {50, 10}, {50, 50}}), 0, 8},
      {"hairpin", Line({{10, 10}, {50, 10}, {10, 11}}), 0, 10},
      {"repeated points", Line({{10, 10}, {50, 10}, {50, 10}, {50, 10}, {90, 10}}), 1, 22},
      {"one point", Line({{10, 10}}), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLineDrawObj o;
    o.AppendLineStrip(c.pts.data(), static_cast<int>(c.pts.size()), c.cap, w);
    const int n = o.m_arrStripVertices.GetSize();
    ASSERT_EQ(n, c.vertices);
    ASSERT_EQ(o.m_arrStripTexCoords.GetSize(), 2 * n);
    for (int i = 0; i < n; ++i) {
      // Repeated points make segments of length 0, where dividing by the length would give NaN or
      // infinity.
      EXPECT_TRUE(std::isfinite(o.m_arrStripVertices[i].x) && std::isfinite(o.m_arrStripVertices[i].y));
      EXPECT_EQ(o.m_arrStripVertices[i].z, 2);
    }
  }
  CLineDrawObj capped;
  auto two = Line({{10, 10}, {50, 10}});
  capped.AppendLineStrip(two.data(), 2, 1, w);
  // With w = 4 the start cap's pair lies 4 behind x = 10 and 4 to either side of y = 10, at (6, 6)
  // and (6, 14).
  const auto& v = capped.m_arrStripVertices;
  const auto& t = capped.m_arrStripTexCoords;
  // Start repeat, cap pair (v 1) behind p0, start pair, end pair, cap pair
  // ahead of the end, end repeat.
  EXPECT_LT(Dist(v[0], 6, 6), 1e-4);
  EXPECT_LT(Dist(v[1], 6, 6), 1e-4);
  EXPECT_LT(Dist(v[2], 6, 14), 1e-4);
  // Coordinates are stored as u, v pairs, so t[3], t[7] and t[19] are the v of vertices 1, 3 and
  // 9: 1 at the caps and 0.5 on the line itself.
  EXPECT_FLOAT_EQ(t[3], 1);
  EXPECT_LT(Dist(v[3], 10, 6), 1e-4);
  EXPECT_FLOAT_EQ(t[7], 0.5f);
  EXPECT_LT(Dist(v[7], 54, 6), 1e-4);
  EXPECT_LT(Dist(v[9], 54, 14), 1e-4);
  EXPECT_FLOAT_EQ(t[19], 1);

  CLineDrawObj straight, right, hairpin;
  auto s = Line({{10, 10}, {50, 10}, {90, 10}});
  straight.AppendLineStrip(s.data(), 3, 0, w);
  // Vertex 0 is the repeat and 1 and 2 the start pair, so the inner point owns 3 and 4.
  EXPECT_NEAR(Dist(straight.m_arrStripVertices[3], 50, 10), w, 1e-4);
  EXPECT_NEAR(Dist(straight.m_arrStripVertices[4], 50, 10), w, 1e-4);
  auto r = Line({{10, 10}, {50, 10}, {50, 50}});
  right.AppendLineStrip(r.data(), 3, 0, w);
  // A right angle keeps one mitred pair, whose corner lies w times the square root of 2 away,
  // about 5.66 for w = 4.
  EXPECT_NEAR(Dist(right.m_arrStripVertices[3], 50, 10), w * std::sqrt(2.0f), 1e-3);
  auto h = Line({{10, 10}, {50, 10}, {10, 11}});
  hairpin.AppendLineStrip(h.data(), 3, 0, w);
  // Two pairs at the turn, each at w from it: no spike.
  for (int i = 3; i < 7; ++i) EXPECT_NEAR(Dist(hairpin.m_arrStripVertices[i], 50, 10), w, 1e-3);
}

TEST(LineStrips, PatternsRepeatAndEndAtT) {
  const float R = 10;
  struct Case {
    float length, t;
  } cases[] = {{24, 2}, {26, 2.6f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    CLineDrawObj o;
    auto pts = Line({{0, 0}, {c.length / 2, 0}, {c.length, 0}});
    ASSERT_TRUE(o.AppendPatternStrip(pts.data(), 3, R, 3));
    const auto& t = o.m_arrStripTexCoords;
    const int n = o.m_arrStripVertices.GetSize();
    ASSERT_EQ(n, 10);
    // The repeat and the first vertex of the start pair are both (0, 0); the pair's other side has
    // u 1.
    const float start[6] = {0, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(t[i], start[i]);
    // The inner point at A / R, capped at T.
    EXPECT_FLOAT_EQ(t[7], std::fmin(c.length / 2 / R, c.t));
    // With n = 10 these are the v of vertices 7 and 8, the end pair; the two checks after them
    // read u and v of the closing repeat.
    EXPECT_NEAR(t[2 * n - 5], c.t, 1e-5);
    EXPECT_NEAR(t[2 * n - 3], c.t, 1e-5);
    EXPECT_FLOAT_EQ(t[2 * n - 2], 0);
    EXPECT_NEAR(t[2 * n - 1], c.t, 1e-5);
    EXPECT_LT(Dist(o.m_arrStripVertices[n - 1], c.length, 3), 1e-4);
  }
  CLineDrawObj none;
  auto pts = Line({{0, 0}, {10, 0}});
  // Coordinates are distances divided by the repeat length, so 0 and NaN must be refused.
  EXPECT_FALSE(none.AppendPatternStrip(pts.data(), 2, 0, 3));
  EXPECT_FALSE(none.AppendPatternStrip(pts.data(), 2, NAN, 3));
  // A line with no extent is accepted, but its coordinates must still be finite numbers.
  auto same = Line({{5, 5}, {5, 5}, {5, 5}});
  ASSERT_TRUE(none.AppendPatternStrip(same.data(), 3, 10, 3));
  for (int i = 0; i < none.m_arrStripTexCoords.GetSize(); ++i) EXPECT_TRUE(std::isfinite(none.m_arrStripTexCoords[i]));
}

class LineBuild : public ::testing::Test {
 protected:
  LineBuild() : layer(&style) {}
  // Reads one type 4 layer and builds it. The 3 and the 1 come back as the row and mode of the
  // style calls, and of the order 12.75 the keys keep 12.
  void Build(CLineDrawObj& o, std::vector<TileSet> sets, int level = 16) {
    ASSERT_TRUE(ReadTile(entity, OneLayer(4, std::move(sets)), TileId(level, level)));
    CZVDBGeoLayerPtrArray layers;
    entity.GetDrawLayers(layers);
    ASSERT_EQ(layers.GetSize(), 1);
    // Set before Build, which takes its textures from this layer.
    o.m_pLayer = &layer;
    o.m_nObjType = 4;
    o.Build(entity.GetID(), layers[0], level, 3, 1, 12.75f);
  }
  // Declared before the layer, which is constructed with its address and must be destroyed first.
  TableStyle style;
  OwnerLayer layer;
  CZVDBEntiy entity;
};

TEST_F(LineBuild, StylesDecideRangesAndKeys) {
  // A width of 0 draws nothing: set 1 adds no range to any of the counts below.
  style.Line(1)->width = 0;
  auto* thin = style.Line(2);
  // Width 1 goes to the thin line arrays, whereas the width of 8 below makes a strip.
  thin->width = 1;
  thin->uFillColor = 0xFF0000FF;
  auto* casing = style.Line(3);
  casing->width = 8;
  casing->casingWidth = 12;
  casing->flags = 1;
  casing->uFillColor = 0xFFFFFFFF;
  casing->uBorderColor = 0xFF404040;
  style.Arrow(3, "arrow.png")->uColor = 0xFF00FF00;
  style.Image("arrow.png", 8, 16);
  TileObject road = Obj({{100, 100}, {900, 100}});
  CLineDrawObj o;
  Build(o, {TileSet{1, {road}, {}, {}}, TileSet{2, {road, road}, {}, {}}, TileSet{3, {road}, {}, {}}});

  // Thin: two lines, one pair of indices each, one range.
  ASSERT_EQ(o.m_arrThinKeys.GetSize(), 1);
  // Two roads of two points each, with no vertex shared between them.
  EXPECT_EQ(o.m_arrThinVertices.GetSize(), 4);
  EXPECT_EQ(o.m_arrThinKeys[0].nCount, 4);
  EXPECT_FLOAT_EQ(o.m_arrThinKeys[0].fWidth, 1.0f);
  EXPECT_FLOAT_EQ(o.m_arrThinKeys[0].fColor[0], 1.0f);
  // Casing: one fill and one casing range over the same vertices; the
  // arrow pattern before them under the key it was requested with.
  ASSERT_EQ(o.m_arrFillKeys.GetSize(), 1);
  ASSERT_EQ(o.m_arrCasingKeys.GetSize(), 1);
  EXPECT_EQ(o.m_arrFillKeys[0].nStart, o.m_arrCasingKeys[0].nStart);
  EXPECT_EQ(o.m_arrFillKeys[0].nCount, o.m_arrCasingKeys[0].nCount);
  // Ten vertices are a two-point strip with both caps.
  EXPECT_EQ(o.m_arrFillKeys[0].nCount, 10);
  ASSERT_EQ(o.m_arrPatternKeys.GetSize(), 1);
  const tagDrawKey& arrow = o.m_arrPatternKeys[0];
  // The expected key is computed from the arrow's style record, so the check is that drawing asks
  // for the very key the texture was stored under.
  EXPECT_EQ(U8(arrow.strTexKey), U8(MakeStyleTextureKey(static_cast<tagStyleImage*>(style.GetStyle(3, 16, kStyleArrowImage, 0, 0)))));
  EXPECT_EQ(arrow.nStyleID, 3);
  EXPECT_EQ(arrow.nLevel, 16);
  EXPECT_EQ(arrow.nStyleMode, 3);
  EXPECT_EQ(TextureUses(layer, arrow.strTexKey), 1);
  // Styles are asked with the row and the style mode in their places.
  ASSERT_FALSE(style.calls.empty());
  // Row 3 and mode 1 are neighbouring integer arguments, which could be swapped without a compile
  // error.
  EXPECT_EQ(style.calls[0].row, 3);
  EXPECT_EQ(style.calls[0].mode, 1);
  // Keys: the ten numbers and the order's integer part.
  const CZVDBID& id = entity.GetID();
  // The three levels are taken from the entity's own id, as it stands after reading.
  const std::string ten = std::to_string(id.m_cDrawLevel) + "_" + std::to_string(id.m_cAskedLevel) + "_" +
                          std::to_string(id.m_cDataLevel) + "_16_1_1000_3000_2000_500_12_";
  EXPECT_EQ(U8(o.m_strStripVertexKey), ten + "PolyLine_pt");
  EXPECT_EQ(U8(o.m_strStripTexKey), ten + "PolyLine_tx");
  EXPECT_EQ(U8(o.m_strThinKey), ten + "SimpleLine");
  // Clear has to hand back the arrow's use, taking the count from 1 to 0, or the layer could not
  // purge the texture.
  o.Clear();
  EXPECT_EQ(TextureUses(layer, MakeStyleTextureKey(static_cast<tagStyleImage*>(style.GetStyle(3, 16, kStyleArrowImage, 0, 0)))), 0);
}

TEST_F(LineBuild, PlainAndTexturedLinesAndTexturesOfNoHeight) {
  auto* plain = style.Line(1);
  plain->width = 6;
  plain->flags = 0x10;
  auto* textured = style.Line(2);
  textured->width = 6;
  textured->strTexture1 = "dash.png";
  // The 0 is the image height, which leaves a pattern without a usable repeat length.
  style.Image("dash.png", 4, 0);
  auto* arrowed = style.Line(3);
  arrowed->width = 6;
  arrowed->flags = 0x10;
  style.Arrow(3, "flat.png");
  style.Image("flat.png", 8, 0);
  TileObject road = Obj({{100, 100}, {500, 100}, {500, 500}});
  CLineDrawObj o;
  Build(o, {TileSet{1, {road}, {}, {}}, TileSet{2, {road}, {}, {}}, TileSet{3, {road}, {}, {}}});
  // Plain: a fill range with an empty key; textured and arrow images of
  // height 0 add nothing and give their use back.
  ASSERT_EQ(o.m_arrFillKeys.GetSize(), 2);
  EXPECT_TRUE(o.m_arrFillKeys[0].strTexKey.IsEmpty());
  EXPECT_TRUE(o.m_arrFillKeys[1].strTexKey.IsEmpty());
  EXPECT_EQ(o.m_arrPatternKeys.GetSize(), 0);
  EXPECT_EQ(TextureUses(layer, CVString("dash.png")), 0);

  // The same kind of line with an image height of 8 does get its range, and the key holds one use.
  auto* dashed = style.Line(4);
  dashed->width = 6;
  dashed->strTexture1 = "dash2.png";
  style.Image("dash2.png", 4, 8);
  CLineDrawObj t;
  Build(t, {TileSet{4, {road}, {}, {}}});
  ASSERT_EQ(t.m_arrFillKeys.GetSize(), 1);
  EXPECT_EQ(U8(t.m_arrFillKeys[0].strTexKey), "dash2.png");
  EXPECT_EQ(TextureUses(layer, CVString("dash2.png")), 1);
}

TEST_F(LineBuild, ThinLinesPast16BitsGoInBatches) {
  style.Line(1)->width = 1;
  // 700 lines of 100 points: the 656th opens a second batch.
  std::vector<std::pair<int, int>> pts;
  for (int k = 0; k < 100; ++k) pts.push_back({k * 10, (k % 2) * 50});
  std::vector<TileObject> lines(700, Obj(pts));
  CLineDrawObj o;
  Build(o, {TileSet{1, lines, {}, {}}});
  // 700 lines of 100 points make 70,000 vertices, more than 16-bit indices can reach.
  ASSERT_EQ(o.m_arrThinVertices.GetSize(), 70000);
  ASSERT_EQ(o.m_arrThinKeys.GetSize(), 2);
  int total = 0;
  for (int r = 0; r < o.m_arrThinKeys.GetSize(); ++r) {
    const tagDrawKey& k = o.m_arrThinKeys[r];
    total += k.nCount;
    for (int i = k.nStart; i < k.nStart + k.nCount; ++i) {
      // Indices count from the batch's first vertex, which the key carries in nReserved, so both
      // must be added to find the real one.
      const int vertex = k.nReserved + o.m_arrThinIndices[i];
      ASSERT_LT(vertex, o.m_arrThinVertices.GetSize());
    }
  }
  // 655 lines fill 65,500 vertices. The next line would end at vertex 65,599, past 65,535, so it
  // starts the new batch whole.
  EXPECT_EQ(o.m_arrThinKeys[1].nReserved, 65500);
  // A line of 100 points has 99 segments with two indices each.
  EXPECT_EQ(total, 700 * 2 * 99);
  // The last line's last point is where its last index points.
  const tagDrawKey& last = o.m_arrThinKeys[1];
  // The stored index is 4,499, and 65,500 + 4,499 = 69,999.
  EXPECT_EQ(last.nReserved + o.m_arrThinIndices[last.nStart + last.nCount - 1], 69999);
}

TEST(DrawObjLayers, OrdersAndTypesMakeTheList) {
  CLineDrawObj a, b;
  CSurfaceDrawObj c, d;
  CLineDrawObj e;
  a.m_fOrder = 2, a.m_nObjType = 4;
  b.m_fOrder = 1, b.m_nObjType = 4;
  c.m_fOrder = 2, c.m_nObjType = 7;
  d.m_fOrder = 2.0000005f, d.m_nObjType = 7;
  e.m_fOrder = 0, e.m_nObjType = 4;
  CDrawObjLayerList list;
  // The objects live on the stack, so freeing the list must leave them alone.
  for (CDrawObj* o : std::vector<CDrawObj*>{&a, &b, &c, &d}) AddDrawObj(list, o);
  // Four objects make three entries, sorted by order and then by type: c and d share order 2 and
  // type 7, while a has the same order but type 4.
  ASSERT_EQ(list.GetSize(), 3);
  const std::pair<float, int> want[] = {{1, 4}, {2, 4}, {2, 7}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(list[i]->fOrder, want[i].first);
    EXPECT_EQ(list[i]->nObjType, want[i].second);
  }
  // Orders within 1e-6 join.
  EXPECT_EQ(list[2]->arrObjs.GetSize(), 2);
  // Its order is left at the default and must sort ahead of 1; the high type 9 does not matter,
  // because order is compared first.
  auto* zero = new CDrawObjLayer;
  zero->nObjType = 9;
  InsertDrawObjLayer(list, zero);
  auto* late = new CDrawObjLayer;
  // Order 1.5 falls between 1 at index 1 and the first 2, now at index 3.
  late->fOrder = 1.5f;
  InsertDrawObjLayer(list, late);
  ASSERT_EQ(list.GetSize(), 5);
  EXPECT_EQ(list[0], zero);
  EXPECT_EQ(list[2], late);
  // Also frees the two layers allocated above, which the list has taken over.
  FreeDrawObjLayers(list);
  EXPECT_EQ(list.GetSize(), 0);
}

class AreaBuild : public LineBuild {
 protected:
  // A template, so that each object class is built through its own Build. The order 3.0 is what
  // puts the _3_ in the keys.
  template <class O>
  void BuildArea(O& o, int type, std::vector<TileSet> sets, int level) {
    ASSERT_TRUE(ReadTile(entity, OneLayer(type, std::move(sets)), TileId(level, level)));
    CZVDBGeoLayerPtrArray layers;
    entity.GetDrawLayers(layers);
    ASSERT_EQ(layers.GetSize(), 1);
    o.m_pLayer = &layer;
    o.m_nObjType = type;
    o.Build(entity.GetID(), layers[0], level, 0, 1, 3.0f);
  }
};

TEST_F(AreaBuild, SurfacesPast16BitsGoInBatches) {
  style.Surface(1)->uFillColor = 0xFF00FF00;
  // 40 combs of 2,002 points.
  std::vector<std::pair<int, int>> comb;
  // Each step adds a tooth. In sixteenths, 16 * k is tile unit k, and the teeth run between y = 1
  // and y = 200.
  for (int k = 0; k < 1000; ++k) {
    comb.push_back({16 * k, 16});
    comb.push_back({16 * k + 8, 3200});
  }
  comb.push_back({16000, 6400});
  comb.push_back({0, 6400});
  CSurfaceDrawObj o;
  // 40 polygons of 2,002 points come to 80,080 input points, enough to pass the 16-bit limit.
  BuildArea(o, 7, {TileSet{1, std::vector<TileObject>(40, Obj(comb)), {}, {}}}, 16);
  const int n = o.m_arrVertices.GetSize();
  // Makes sure the shape really crosses the limit; otherwise the batch checks would prove nothing.
  ASSERT_GT(n, 65535);
  ASSERT_GE(o.m_arrKeys.GetSize(), 2);
  for (int r = 0; r < o.m_arrKeys.GetSize(); ++r) {
    const tagDrawKey& k = o.m_arrKeys[r];
    // Colour bytes are read from the lowest up, so in 0xFF00FF00 the second byte gives 1.0 here.
    EXPECT_FLOAT_EQ(k.fColor[1], 1.0f);
    int hi = 0;
    for (int i = k.nStart; i < k.nStart + k.nCount; ++i) hi = std::max(hi, k.nReserved + o.m_arrIndices[i]);
    EXPECT_LT(hi, n);
    if (r + 1 < o.m_arrKeys.GetSize()) {
      // The highest vertex a range uses must lie below the next range's base, so batches do not
      // overlap.
      EXPECT_LT(hi, o.m_arrKeys[r + 1].nReserved);
    }
  }
  EXPECT_GT(o.m_arrKeys[o.m_arrKeys.GetSize() - 1].nReserved, 0);
  std::string key = U8(o.m_strVertexKey);
  EXPECT_EQ(key.substr(key.size() - 13), "_3_surface_pt");
}

TEST_F(AreaBuild, BuildingsWallsOutlinesAndTheStyleRecord) {
  auto* b = style.Building(1);
  b->fHeightFactor = 2.5f;
  b->uWallColor = 0x80FFFFFF;
  b->uFillColor = 0xFF0000FF;
  b->uBorderColor = 0xFF000000;
  // A square inside the tile and one with its right edge on x = 1024.
  TileObject inside = Obj({{1600, 1600}, {3200, 1600}, {3200, 3200}, {1600, 3200}}, 30);
  // 16384 sixteenths are 1024 tile units, which puts the right edge on the tile border.
  TileObject edge = Obj({{8000, 1600}, {16384, 1600}, {16384, 3200}, {8000, 3200}}, 30);

  CHouseDrawObj low;
  BuildArea(low, 8, {TileSet{1, {inside}, {}, {}}}, 17);
  // Nothing is built at level 17, while the same square at level 18 gives walls, a roof and
  // outlines.
  EXPECT_EQ(low.m_arrWallKeys.GetSize() + low.m_arrRoofKeys.GetSize() + low.m_arrOutlineKeys.GetSize(), 0);

  CHouseDrawObj one;
  BuildArea(one, 8, {TileSet{1, {inside}, {}, {}}}, 18);
  const int edges = static_cast<int>(one.m_arrOutlineVertices.GetSize());
  ASSERT_GE(edges, 4);
  ASSERT_EQ(one.m_arrWallKeys.GetSize(), 1);
  ASSERT_EQ(one.m_arrRoofKeys.GetSize(), 1);
  ASSERT_EQ(one.m_arrOutlineKeys.GetSize(), 1);
  // Each outline edge is a separate line with two indices, and there are as many edges as outline
  // vertices.
  EXPECT_EQ(one.m_arrOutlineKeys[0].nCount, 2 * edges);
  // Six wall vertices per edge off the border (the reader's closing point
  // adds a zero-length edge).
  EXPECT_EQ(one.m_arrWallVertices.GetSize() % 6, 0);
  EXPECT_GE(one.m_arrWallVertices.GetSize(), 6 * 4);
  EXPECT_EQ(one.m_arrWallColors.GetSize(), one.m_arrWallVertices.GetSize());
  // The style record is shared by later builds, so building must leave its height factor as it
  // was.
  EXPECT_FLOAT_EQ(b->fHeightFactor, 2.5f);

  CHouseDrawObj border;
  BuildArea(border, 8, {TileSet{1, {edge}, {}, {}}}, 18);
  // The edge on the border gets no wall, which saves one quad of six vertices.
  EXPECT_EQ(border.m_arrWallVertices.GetSize(), one.m_arrWallVertices.GetSize() - 6);
  int zeroPairs = 0;
  for (int k = 0; k + 1 < border.m_arrOutlineIndices.GetSize(); k += 2)
    zeroPairs += border.m_arrOutlineIndices[k] == 0 && border.m_arrOutlineIndices[k + 1] == 0;
  // The border edge's outline becomes the pair 0, 0, a line of no length, so the index array keeps
  // two entries per edge. An ordinary first edge is not counted, since its second index is not 0.
  EXPECT_EQ(zeroPairs, 1);

  // Three groups of one range per styled set.
  style.Building(2)->uFillColor = 0xFF00FF00;
  CHouseDrawObj two;
  BuildArea(two, 8, {TileSet{1, {inside}, {}, {}}, TileSet{2, {edge}, {}, {}}, TileSet{7, {edge}, {}, {}}}, 18);
  // Set 7 has no style and is skipped, so three sets give two ranges in each group.
  EXPECT_EQ(two.m_arrWallKeys.GetSize(), 2);
  EXPECT_EQ(two.m_arrRoofKeys.GetSize(), 2);
  EXPECT_EQ(two.m_arrOutlineKeys.GetSize(), 2);
  EXPECT_FLOAT_EQ(two.m_arrRoofKeys[1].fColor[1], 1.0f);
  EXPECT_FLOAT_EQ(b->fHeightFactor, 2.5f);
}

TEST_F(AreaBuild, ImagesAreKeyedPaddedAndHoldOneUse) {
  auto image = [](int w, int h) {
    TileObject o;
    o.imageWidth = w;
    o.imageHeight = h;
    // All bytes are 0xFF, so padding added later can be told from image data by its zeros.
    o.rgba.assign(static_cast<size_t>(w) * h * 4, 0xFF);
    return o;
  };
  CVString firstKey;
  {
    // On the heap, so that the test decides when the destructor runs and can check the uses right
    // after it.
    auto* o = new CGridImageDrawObj;
    BuildArea(*o, 9, {TileSet{0, {image(256, 256), image(200, 100)}, {}, {}}}, 16);
    ASSERT_EQ(o->m_arrImages.GetSize(), 2);
    const tagImageBits& whole = o->m_arrImages[0]->bits;
    const tagImageBits& padded = o->m_arrImages[1]->bits;
    EXPECT_EQ(whole.nTexWidth, 256);
    EXPECT_EQ(whole.nTexHeight, 256);
    EXPECT_EQ(padded.nTexWidth, 256);
    // Sides grow to the next power of two: 200 to 256 and 100 to 128.
    EXPECT_EQ(padded.nTexHeight, 128);
    // Pixel 199 is the last of the first row's data and 200 the first of its padding. Row 100,
    // found with the padded row length of 256, is padding throughout.
    EXPECT_EQ(padded.pBits[4 * 199], 0xFF);
    EXPECT_EQ(padded.pBits[4 * 200], 0);
    EXPECT_EQ(padded.pBits[4 * 256 * 100], 0);
    firstKey = o->m_arrImages[0]->strKey;
    // Both images come from the same tile and are counted under one key, one use each.
    EXPECT_EQ(TextureUses(layer, firstKey), 2);
    delete o;
    EXPECT_EQ(TextureUses(layer, firstKey), 0);
  }
  // Tiles of data type 65537 differing only by name get two keys.
  std::vector<std::string> keys;
  for (const char* name : {"north", "south"}) {
    // The two ids agree in level, type and grid position, so only the name can keep the textures
    // apart.
    CZVDBID id = TileId(16, 16);
    id.m_nDataType = 65537;
    id.m_nGridX = 5;
    id.m_nGridY = 6;
    id.m_strName1 = name;
    ASSERT_TRUE(ReadTile(entity, OneLayer(9, {TileSet{0, {image(16, 16)}, {}, {}}}), id));
    CZVDBGeoLayerPtrArray layers;
    entity.GetDrawLayers(layers);
    // Leaves scope on each pass, so the first tile's object is gone before the second is built.
    CGridImageDrawObj o;
    o.m_pLayer = &layer;
    o.Build(entity.GetID(), layers[0], 16, 0, 0, 0);
    ASSERT_EQ(o.m_arrImages.GetSize(), 1);
    keys.push_back(U8(o.m_arrImages[0]->strKey));
  }
  EXPECT_EQ(keys[0], "16_65537_5_6_north");
  EXPECT_EQ(keys[1], "16_65537_5_6_south");
}

TEST(BackgroundAndSky, GridCellAndSkyBand) {
  // Unrounded, level 15.97 would give 32 * 2^-0.03, about 31.3; a level this close to a whole one
  // counts as whole.
  EXPECT_FLOAT_EQ(BackgroundGridCell(15.97f), 32.0f);
  // Half a level below 16 the cell is 32 * 2^-0.5, about 22.63.
  EXPECT_NEAR(BackgroundGridCell(15.5f), 22.63f, 0.01f);
  EXPECT_FLOAT_EQ(BackgroundGridCell(16.0f), 32.0f);
  float v[12], t[8];
  SkyBandQuad(400, 300, 256, 100, v, t);
  // The screen is centred on the origin: the left edge is -400 / 2 = -200 and one side of the band
  // lies at 300 / 2 = 150, so with a height of 175 the other is at -25.
  EXPECT_FLOAT_EQ(v[4] - v[1], 175.0f);
  EXPECT_FLOAT_EQ(v[4], 150.0f);
  EXPECT_FLOAT_EQ(v[0], -200.0f);
  // One pixel covers one texel of the 256 high texture: 1 - 175 / 256 is about 0.316.
  EXPECT_NEAR(t[3], 0.316f, 0.001f);
  EXPECT_FLOAT_EQ(t[1], 1.0f);
  // u runs to the width in pixels rather than to 1.
  EXPECT_FLOAT_EQ(t[4], 400.0f);
}

}  // namespace draw_objects_tests
