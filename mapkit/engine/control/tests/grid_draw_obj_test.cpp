// Grid draw objects: records, buffer keys, image textures, filled regions
// and 3-D buildings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mapkit/engine/control/tests/grid_draw_support.h"

namespace grid_draw_obj_tests {

using namespace grid_draw_support;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

std::string U8(const CVString& s) { return TableStyle::Utf8(s); }

TileObject Poly(std::vector<std::pair<int, int>> raw, int height = 0) {
  TileObject o;
  o.height = height;
  for (auto [x, y] : raw) o.points.push_back({x, y, 0});
  return o;
}

TileDesc OneLayer(int type, std::vector<TileSet> sets) {
  TileDesc t;
  t.layers.push_back(TileLayer{type, std::move(sets), 0, 0, {}});
  return t;
}

TEST(GridDrawRecords, ConstructionAndTheTileRecord) {
  GridDrawObj g;
  EXPECT_EQ(g.m_nSetType, -1);
  EXPECT_EQ(g.m_pLayer, nullptr);
  EXPECT_EQ(g.m_nDrawPass, 21);
  EXPECT_EQ(g.m_arrLineVertices.m_iGrowBy, 1024);
  EXPECT_EQ(g.m_arrWallColors.m_iGrowBy, 1024);
  EXPECT_EQ(g.m_arrFillKeys.m_iGrowBy, 20);
  EXPECT_EQ(g.m_arrArrowKeys.m_iGrowBy, 20);
  EXPECT_EQ(g.m_arr3DKeys.m_iGrowBy, 0);

  auto* man = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
  EXPECT_EQ(man->m_fAlpha, 0);
  man->m_nStatus = 3;
  EXPECT_EQ(man->GetStatus(), 3);
  man->IncRef();
  man->IncRef();
  man->DecRef();
  EXPECT_EQ(man->m_nRef, 1);
  man->DecRef();
  EXPECT_EQ(man->m_nRef, 0);  // nothing freed: the owner does that
  // Destruction frees the objects it holds (checked by the sanitizer).
  man->m_arrDrawObjs.Add(_zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__));
  // A minimal subclass that supplies Draw, so that the shape array has an object to free when man
  // is deleted.
  struct Shape : CDrawObj {
    void Draw(const CMapStatus&) override {}
  };
  man->m_arrShapeObjs.Add(_zenmo_vi::VNew<Shape>(1, __FILE__, __LINE__));
  _zenmo_vi::VDelete(man);

  tagDrawKey k;
  // The lowest byte goes first: 0x80FF4000 gives 0x00, 0x40 = 64, 0xFF and, as alpha, 0x80 = 128,
  // each divided by 255.
  SetDrawKeyColor(k, 0x80FF4000);
  EXPECT_FLOAT_EQ(k.fColor[0], 0);
  EXPECT_FLOAT_EQ(k.fColor[1], 64 / 255.0f);
  EXPECT_FLOAT_EQ(k.fColor[2], 1);
  EXPECT_FLOAT_EQ(k.fColor[3], 128 / 255.0f);
}

TEST(GridDrawRecords, BufferKeysTakeUnitAndFloorOnlyTogether) {
  struct Case {
    const char* unit;
    const char* floor;
    const char* suffix;
  } cases[] = {{"", "", ""}, {"u7", "", ""}, {"", "F2", ""}, {"u7", "F2", "u7F2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + "/" + c.floor);
    CZVDBID id = TileId(18, 17);
    id.m_cDrawLevel = 19;
    id.m_cAskedLevel = 16;
    id.m_nDataType = 4112;
    id.m_strUnitID = c.unit;
    id.m_strFloor = c.floor;
    GridDrawObj g;
    g.BuildBufferKeys(id, 2);
    // The key starts with the draw level, the asked level and the data level, then the 2 passed to
    // BuildBufferKeys, the data type and the four numbers that come with the id from TileId. The
    // three keys differ only in the part between head and suffix.
    const std::string head = "19_16_17_2_4112_1000_3000_2000_500_";
    EXPECT_EQ(U8(g.m_strVertexKey), head + "F3" + c.suffix);
    EXPECT_EQ(U8(g.m_strTexCoordKey), head + "Tex" + c.suffix);
    EXPECT_EQ(U8(g.m_strThirdKey), head + "S3" + c.suffix);
  }
}

// Sides are rounded up to the next power of two, 100 x 60 to 128 x 64, and one that is a power of
// two already is kept, 4096 included. The buffer must hold w * h * bpp / 8 bytes: 4 x 4 at 32 bits
// needs 64, so 63 is refused.
TEST(GridImages, TextureBitsArePowersOfTwoZeroPadded) {
  struct Case {
    const char* name;
    uint32_t w, h, bpp, length;
    bool ok;
    int tw, th;
  } cases[] = {
      {"100 x 60", 100, 60, 32, 100 * 60 * 4, true, 128, 64},
      {"64 x 64", 64, 64, 32, 64 * 64 * 4, true, 64, 64},
      {"1 x 1", 1, 1, 24, 3, true, 1, 1},
      {"16 bits", 3, 5, 16, 30, true, 4, 8},
      {"zero width", 0, 5, 32, 100, false, 0, 0},
      {"above 4096", 4097, 1, 32, 4097 * 4, false, 0, 0},
      {"4096 kept", 4096, 1, 32, 4096 * 4, true, 4096, 1},
      {"depth 8", 4, 4, 8, 16, false, 0, 0},
      {"fewer bytes than pixels", 4, 4, 32, 63, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> px(c.length);
    // Values run from 1 to 251 and are never 0, so padding cannot be mistaken for image bytes.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(1 + i % 251);
    tagImageBits bits;
    EXPECT_EQ(MakeImageTextureBits(bits, px.data(), c.length, c.w, c.h, c.bpp), c.ok);
    if (!c.ok) {
      EXPECT_EQ(bits.pBits, nullptr);
      continue;
    }
    EXPECT_EQ(bits.nWidth, static_cast<int>(c.w));
    EXPECT_EQ(bits.nTexWidth, c.tw);
    EXPECT_EQ(bits.nTexHeight, c.th);
    EXPECT_EQ(bits.nBitsPerPixel, static_cast<int>(c.bpp));
    const size_t pixel = c.bpp / 8;
    for (int y = 0; y < c.th; ++y)
      for (int x = 0; x < c.tw; ++x)
        for (size_t b = 0; b < pixel; ++b) {
          // Rows are tw pixels long in the texture but w in the source, so the two offsets differ.
          // Copying the image as one block would shift the second row and those after it whenever
          // tw is larger than w.
          const unsigned char got = bits.pBits[(static_cast<size_t>(y) * c.tw + x) * pixel + b];
          const bool inside = x < static_cast<int>(c.w) && y < static_cast<int>(c.h);
          const unsigned char want = inside ? px[(static_cast<size_t>(y) * c.w + x) * pixel + b] : 0;
          ASSERT_EQ(got, want) << x << "," << y;
        }
  }
}

TEST(GridImages, ImageSetsRegisterTexturesByKey) {
  TableStyle style;
  TestLayer layer(&style);
  TileObject img;
  img.imageWidth = 100;
  img.imageHeight = 60;
  img.valueA = 12;
  img.valueB = -7;
  img.rgba.assign(100 * 60 * 4, 200);
  // The two data types get different keys: type 1 is keyed by the numbers TileId puts into the id,
  // 65537 by the grid position and m_strName1.
  for (int type : {1, 65537}) {
    SCOPED_TRACE(type);
    CZVDBID id = TileId(15, 15);
    id.m_nDataType = static_cast<uint32_t>(type);
    id.m_nGridX = 31;
    id.m_nGridY = -4;
    id.m_strName1 = "sdk";
    CZVDBEntiy e;
    ASSERT_TRUE(ReadTile(e, OneLayer(9, {TileSet{600, {img}, {}, {}}}), id));
    GridDrawObj g;
    g.m_pLayer = &layer;
    g.BuildImageTextures(id, e.GetLayers()[0]);
    ASSERT_EQ(g.m_arrImages.GetSize(), 1);
    const tagGridImage* r = g.m_arrImages[0];
    EXPECT_EQ(r->x, 12);
    EXPECT_EQ(r->y, -7);
    EXPECT_EQ(r->bits.nTexWidth, 128);
    EXPECT_EQ(r->bits.nTexHeight, 64);
    EXPECT_EQ(U8(r->strKey), type == 65537 ? "15_65537_31_-4_sdk" : "15_1_1000_3000_2000_500");
    tagTextureEntry* entry = layer.FindTexture(r->strKey);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->nUseCount, 1);
    EXPECT_EQ(entry->nTexWidth, 128);
    // Copied first, because Release empties m_arrImages and r must not be used after it.
    const CVString key = r->strKey;
    g.Release();
    EXPECT_EQ(g.m_arrImages.GetSize(), 0);
    EXPECT_EQ(layer.FindTexture(key), nullptr);
  }
  // Two keys were registered, one per pass, and the count still includes them after Release, so it
  // is no measure of textures in use.
  EXPECT_EQ(layer.GetTextureCount(), 2);
}

struct RegionFixture {
  TableStyle style;
  TestLayer layer{&style};
  CZVDBEntiy entity;
  GridDrawObj g;

  // A void function, so ASSERT_TRUE may be used, but a failure leaves only this function and the
  // test goes on. mode ends up as the row in the style calls.
  void Build(std::vector<TileSet> sets, int level = 18, int mode = 2) {
    const CZVDBID id = TileId(level, level);
    ASSERT_TRUE(ReadTile(entity, OneLayer(7, std::move(sets)), id));
    g.m_pLayer = &layer;
    g.BuildRegions(id, entity.GetLayers()[0], level, mode);
  }
};

TEST(GridRegions, FillRangesPerStyledSetAndFloatVerticesOfAll) {
  RegionFixture fx;
  fx.style.Surface(100)->uFillColor = 0xFF0000FF;
  fx.style.Surface(101)->uFillColor = 0xFF00FF00;
  fx.Build({TileSet{100, {Poly({{0, 0}, {1600, 0}, {1600, 1600}, {0, 1600}}, 0)}, {}, {}},
            TileSet{102, {Poly({{0, 0}, {160, 0}, {160, 160}})}, {}, {}},  // no style
            TileSet{101, {Poly({{0, 0}, {800, 0}, {800, 800}}), Poly({{0, 0}, {10, 10}, {20, 20}})}, {}, {}},
            TileSet{100, {Poly({{0, 0}, {5, 5}}), Poly({{1, 1}, {2, 2}, {3, 3}})}, {}, {}}});
  GridDrawObj& g = fx.g;
  // The degenerate set triangulates to nothing: no range.
  ASSERT_EQ(g.m_arrFillKeys.GetSize(), 2);
  EXPECT_EQ(g.m_arrFillKeys[0].nStart, 0);
  EXPECT_EQ(g.m_arrFillKeys[0].nCount % 3, 0);
  // The unstyled set between them adds no indices, so the second range starts where the first
  // ends, and it runs to the end of the array.
  EXPECT_EQ(g.m_arrFillKeys[1].nStart, g.m_arrFillKeys[0].nCount);
  EXPECT_EQ(g.m_arrFillKeys[1].nStart + g.m_arrFillKeys[1].nCount, g.m_arrRegionIndices.GetSize());
  EXPECT_FLOAT_EQ(g.m_arrFillKeys[0].fColor[0], 1);
  EXPECT_FLOAT_EQ(g.m_arrFillKeys[1].fColor[1], 1);
  // Two triangles' worth of area for the square, one for the triangle.
  auto area = [&](const tagDrawKey& k) {
    double a = 0;
    for (int i = k.nStart; i < k.nStart + k.nCount; i += 3) {
      const _VPointS3& p = g.m_arrRegionVertices[g.m_arrRegionIndices[i]];
      const _VPointS3& q = g.m_arrRegionVertices[g.m_arrRegionIndices[i + 1]];
      const _VPointS3& r = g.m_arrRegionVertices[g.m_arrRegionIndices[i + 2]];
      a += std::fabs((q.x - p.x) * double(r.y - p.y) - (r.x - p.x) * double(q.y - p.y)) / 2;
    }
    return a;
  };
  EXPECT_DOUBLE_EQ(area(g.m_arrFillKeys[0]), 1600.0 * 1600);
  EXPECT_DOUBLE_EQ(area(g.m_arrFillKeys[1]), 800.0 * 800 / 2);
  ASSERT_EQ(g.m_arrRegionVerticesF.GetSize(), g.m_arrRegionVertices.GetSize());
  for (int i = 0; i < g.m_arrRegionVertices.GetSize(); ++i) {
    EXPECT_FLOAT_EQ(g.m_arrRegionVerticesF[i].x, g.m_arrRegionVertices[i].x / 16.0f);
    EXPECT_FLOAT_EQ(g.m_arrRegionVerticesF[i].y, g.m_arrRegionVertices[i].y / 16.0f);
    EXPECT_FLOAT_EQ(g.m_arrRegionVerticesF[i].z, g.m_arrRegionVertices[i].z / 16.0f);
  }
  for (const auto& c : fx.style.calls) {
    EXPECT_EQ(c.kind, kStyleSurface);
    EXPECT_EQ(c.level, 18);
    EXPECT_EQ(c.row, 2);
    EXPECT_EQ(c.mode, 0);
  }
}

TEST(GridRegions, PolygonsPast16BitIndicesAreLeftOutWhole) {
  RegionFixture fx;
  fx.style.Surface(100);
  // Combs: each triangulates into many strips of its own vertices.
  std::vector<TileObject> combs;
  for (int k = 0; k < 80; ++k) {
    std::vector<std::pair<int, int>> ring;
    for (int t = 0; t < 400; ++t) {
      ring.push_back({t * 40, 2000});
      // The height varies with k % 7 from 4000 to 4600 while the number of points stays the same,
      // so combs[0] can serve as the measure of size further down.
      ring.push_back({t * 40 + 20, 4000 + (k % 7) * 100});
    }
    ring.push_back({16000, 0});
    ring.push_back({0, 0});
    combs.push_back(Poly(ring));
  }
  fx.Build({TileSet{100, combs, {}, {}}});
  GridDrawObj& g = fx.g;
  const int n = g.m_arrRegionVertices.GetSize();
  ASSERT_GT(n, 30000);
  EXPECT_LE(n, kMaxIndexedVertices);
  for (int i = 0; i < g.m_arrRegionIndices.GetSize(); ++i) ASSERT_LT(g.m_arrRegionIndices[i], n) << i;
  // One comb alone, for its size: what was left out went whole.
  RegionFixture one;
  one.style.Surface(100);
  one.Build({TileSet{100, {combs[0]}, {}, {}}});
  const int each = one.g.m_arrRegionVertices.GetSize();
  ASSERT_GT(each, 0);
  // If there were still room for a comb of this size, polygons would have been dropped too soon.
  EXPECT_GT(n + each, kMaxIndexedVertices);
  ASSERT_EQ(g.m_arrFillKeys.GetSize(), 1);
  EXPECT_EQ(g.m_arrFillKeys[0].nCount, g.m_arrRegionIndices.GetSize());
}

struct BuildingFixture {
  TableStyle style;
  TestLayer layer{&style};
  CZVDBEntiy entity;
  GridDrawObj g;

  // Fills in what the tests read back: the wall colour, the fill colour for roofs, and byte1,
  // which becomes fWidth of the outlines. A caller changes single fields through the returned
  // pointer before Build.
  tagVectorBuildingStyle* Style(uint32_t id) {
    auto* s = style.Building(id);
    s->fHeightFactor = 1.0f;
    s->uWallColor = 0xFF808080;
    s->uFillColor = 0xFF0000FF;
    s->uBorderColor = 0xFF000000;
    s->byte1 = 2;
    return s;
  }
  void Build(std::vector<TileSet> sets, unsigned level = 18) {
    ASSERT_TRUE(ReadTile(entity, OneLayer(8, std::move(sets)), TileId(static_cast<int>(level), 18)));
    g.m_pLayer = &layer;
    g.BuildExtrudedRegions(entity.GetLayers()[0], level, 1, 1);
  }
};

// The keys lie in three equal parts, walls, roofs and outlines, with one entry per styled set in
// each. Sets 400 and 402 make 3 * 2 = 6 keys; 401 has no style and gets none. Set 402 keeps empty
// ranges, so entry i of each part belongs to the same set.
TEST(GridBuildings, ThreeThirdsOfRangesFromLevel18) {
  const auto box = Poly({{1600, 1600}, {3200, 1600}, {3200, 3200}, {1600, 3200}}, 40);
  {
    BuildingFixture fx;
    fx.Style(400);
    fx.Build({TileSet{400, {box}, {}, {}}}, 17);
    EXPECT_EQ(fx.g.m_arr3DKeys.GetSize(), 0);
    EXPECT_EQ(fx.g.m_arrWallVertices.GetSize() + fx.g.m_arrRoofVertices.GetSize(), 0);
    // Below level 18 not even a style is asked for.
    EXPECT_TRUE(fx.style.calls.empty());
  }
  BuildingFixture fx;
  fx.Style(400);
  fx.Style(402)->minHeight = 100;  // its polygon lies below: no geometry
  fx.Build({TileSet{400, {box}, {}, {}}, TileSet{401, {box}, {}, {}}, TileSet{402, {box}, {}, {}}});
  GridDrawObj& g = fx.g;
  ASSERT_EQ(g.m_arr3DKeys.GetSize(), 6);
  const tagDrawKey* k = &g.m_arr3DKeys[0];
  // Walls: six vertices per edge of the ring, which is read closed (five
  // points), one colour per vertex.
  EXPECT_EQ(k[0].nStart, 0);
  EXPECT_EQ(k[0].nCount, 30);
  EXPECT_EQ(g.m_arrWallColors.GetSize(), g.m_arrWallVertices.GetSize());
  EXPECT_FLOAT_EQ(k[0].fColor[0], 128 / 255.0f);
  EXPECT_EQ(k[1].nStart, 30);
  EXPECT_EQ(k[1].nCount, 0);
  // Roofs: two triangles at the building's height.
  EXPECT_EQ(k[2].nStart, 0);
  EXPECT_EQ(k[2].nCount, 6);
  EXPECT_FLOAT_EQ(k[2].fColor[0], 1);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(g.m_arrRoofVertices[i].z, 40);
  EXPECT_EQ(k[3].nCount, 0);
  // Outlines: a line pair per point, width from the style.
  EXPECT_EQ(k[4].nStart, 6);
  // Roof triangles and outlines share m_arrRoofIndices: 0 to 5 are the two triangles, 6 to 15 the
  // five line pairs. The empty outline range of set 402 therefore starts at 16, the end of the
  // array.
  EXPECT_EQ(k[4].nCount, 10);
  EXPECT_FLOAT_EQ(k[4].fWidth, 2);
  EXPECT_EQ(k[5].nStart, 16);
  EXPECT_EQ(k[5].nCount, 0);
  EXPECT_EQ(g.m_arrRoofIndices.GetSize(), 16);
  for (int i = 0; i < g.m_arrRoofIndices.GetSize(); ++i) EXPECT_LT(g.m_arrRoofIndices[i], g.m_arrRoofVertices.GetSize());
}

// An outline edge on the tile border is not removed but replaced by the pair 0, 0, a line without
// length. This keeps two indices per point: two closed rings of four points give 16.
TEST(GridBuildings, OutlinePairsOnTheBorderAndHeightScale) {
  BuildingFixture fx;
  fx.Style(400)->fHeightFactor = 0.5f;
  fx.Build({TileSet{400, {Poly({{0, 5}, {0, 900}, {16, 900}}, 40), Poly({{0, 5}, {16, 900}, {160, 900}}, 40)}, {}, {}}});
  GridDrawObj& g = fx.g;
  ASSERT_EQ(g.m_arr3DKeys.GetSize(), 3);
  const tagDrawKey& outline = g.m_arr3DKeys[2];
  // Rings are read closed: four points each, the closing edge of length 0
  // at x = 0 lies on the border too.
  ASSERT_EQ(outline.nCount, 16);
  const uint16_t* idx = g.m_arrRoofIndices.GetData() + outline.nStart;
  // The first polygon's vertices follow the roof vertices made before.
  const int base = g.m_arrRoofVertices.GetSize() - 8;
  // In the first ring the edge from (0, 5) to (0, 900) and the closing edge lie on x = 0, so its
  // first and fourth pairs are 0, 0. In the second ring just the closing edge does.
  const std::vector<int> want = {0,        0,        base + 1, base + 2, base + 2, base + 3, 0, 0,
                                 base + 4, base + 5, base + 5, base + 6, base + 6, base + 7, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(idx[i], want[i]) << i;
  // The height 40 times the factor 0.5 gives 20.
  for (int i = base; i < base + 8; ++i) EXPECT_FLOAT_EQ(g.m_arrRoofVertices[i].z, 20);
  EXPECT_FLOAT_EQ(g.m_arrRoofVertices[base + 1].y, 900 / 16.0f);
  EXPECT_FLOAT_EQ(g.m_arrRoofVertices[base + 2].x, 1);
}

}  // namespace grid_draw_obj_tests
