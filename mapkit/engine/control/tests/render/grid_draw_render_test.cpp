// Grid draw objects on a real GL ES 1.1 context: a generated city tile built
// in both forms with styles from the real style engine, drawn one GL call
// per range and sampled where the city says what lies there; and the
// texture and vertex-buffer uses a tile takes and gives back.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "platform/gl/gl.h"
#include "testing/peers/mapdata/grid_city.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/support/test_support.h"

namespace grid_draw_render_tests {

using namespace grid_draw_support;
using peer_mapdata::GridBox;
using peer_mapdata::GridCity;
using peer_mapdata::StyleRecordDesc;

// Builds draw objects from a tile, draws them into a 256 pixel square GL ES 1.1 frame and compares
// sampled pixels with the city's own geometry. BuildTile turns an entity's layers into one draw
// object each, DrawTile paints them in that order, and At and Near read the result back. The same
// tile goes through twice, with client arrays and with vertex buffers, and both frames must be
// equal. A second test draws nothing and counts texture and buffer uses held in the shared layer.
// Draw objects reach their textures and buffers through that layer, so it must outlive them.
constexpr int kLevel = 18;
constexpr int kSide = 256;
constexpr uint32_t kAreaFill = 0xFF20A040;
constexpr uint32_t kAreaBorder = 0xFF105020;
constexpr uint32_t kPlainRoad = 0xFF30C0F0;
constexpr uint32_t kRoadFill = 0xFFFFFFFF;
constexpr uint32_t kRoadCasing = 0xFF404040;
constexpr uint32_t kRoof = 0xFF2020D0;
constexpr uint32_t kWall = 0xFF808080;
constexpr uint32_t kOutline = 0xFF000000;

// Writes a pack and row 0 for the city's styles and opens the real engine.
CVStyle* OpenCityStyles() {
  const std::string folder = testsupport::FreshDir("grid_styles") + "/";
  peer_mapdata::CityStyleRow row;
  row.levels = kLevel;
  // Each cell ties a city style to the number of a record below, so the two lists have to change
  // together: the building style names 4, which is the Polygon3dStyle record.
  row.cells = {{peer_mapdata::kGridAreaStyle, {1}},
               {peer_mapdata::kGridPlainRoadStyle, {2}},
               {peer_mapdata::kGridTwoColourRoadStyle, {3}},
               {peer_mapdata::kGridBuildingStyle, {4}}};
  row.records = {
      StyleRecordDesc{"PolygonStyle", 1, {{2, kAreaFill}, {3, kAreaBorder}, {4, 4}}, {}, {}},
      // Plain: width 8, first cap byte 0 (caps), flag bit 4.
      StyleRecordDesc{"LineStyle", 2, {{3, kPlainRoad}, {5, 8}, {7, 0}, {12, 1}}, {}, {}},
      // Two-colour: casing width 12 around the fill, flag bit 0.
      StyleRecordDesc{"LineStyle", 3, {{2, kRoadCasing}, {3, kRoadFill}, {4, 12}, {5, 8}, {8, 1}}, {}, {}},
      StyleRecordDesc{"Polygon3dStyle", 4, {{2, 0}, {3, 100}, {4, 1}, {6, kOutline}, {7, kRoof}, {8, kWall}}, {}, {}},
  };
  // A failed write gives null, which the caller must check before it makes a layer from the style.
  if (!peer_mapdata::WriteCityStyles(folder, row, false)) return nullptr;
  return OpenStyleFolder(folder);
}

// Holds the GL context for one test. As a fixture member it outlives the layers and draw objects
// that are local to the test body. A failed assertion in SetUp keeps the body from running without
// a context.
class GridRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
  }
  std::unique_ptr<plat::gl::Context> gl_;
};

// Builds every drawable layer of the entity as the layer data do.
GridDrawLayerMan* BuildTile(CZVDBEntiy& entity, CBaseLayer* layer, bool gl11) {
  CZVDBGeoLayerPtrArray layers;
  entity.GetDrawLayers(layers);
  auto* man = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
  man->m_nStatus = entity.m_nStatus;
  man->m_id = entity.GetID();
  man->m_fAlpha = 1.0f;
  const CZVDBID& id = entity.GetID();
  for (int i = 0; i < layers.GetSize(); ++i) {
    auto* g = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
    // The object joins the manager before it is built. Callers delete only the manager, so nothing
    // else keeps track of the objects.
    man->m_arrDrawObjs.Add(g);
    g->m_pLayer = layer;
    g->m_nSetType = layers[i]->GetType();
    // The strip form looks its vertex buffer up by these keys when drawing. The layer index is
    // part of the input, so that each layer of the tile can have its own.
    if (gl11) g->BuildBufferKeys(id, i);
    switch (g->m_nSetType) {
      case 8: g->BuildExtrudedRegions(layers[i], static_cast<unsigned>(id.m_cLevel), 0, 1); break;
      case 7:
        g->BuildRegions(id, layers[i], id.m_cLevel, 0);
        if (gl11)
          g->BuildRegionBorderStrips(id, layers[i], id.m_cLevel, 0);
        else
          g->BuildRegionBorders(id, layers[i], id.m_cLevel, 0);
        break;
      case 9: g->BuildImageTextures(id, layers[i]); break;
      case 4:
        if (gl11)
          g->BuildLineStrips(id, layers[i], id.m_cLevel, i, 0);
        else
          g->BuildLines(id, layers[i], id.m_cLevel, i, 0);
        break;
      // Other set types still get an object with nothing built, which keeps object and layer
      // indexes equal. DrawTile passes over them.
      default: break;
    }
  }
  return man;
}

void Colour(const tagDrawKey& k) { glColor4f(k.fColor[0], k.fColor[1], k.fColor[2], k.fColor[3]); }

// The bands of target 0: strips from vertex buffers (as GL ES 1.1 layers
// draw them) or indexed triangles from client arrays.
void DrawBands(GridDrawObj& g, CBaseLayer* layer, const _zenmo_vi::CVArray<tagDrawKey>& keys, bool gl11) {
  // Returning early also avoids creating a vertex buffer for an object without bands.
  if (keys.GetSize() == 0) return;
  if (gl11) {
    // A road draws its casing keys and then its line keys from the same vertices. The first call
    // with keys adds the buffer and the next finds it, so one object does not add it twice. The
    // size is in bytes: three floats of 4 bytes make 12 per vertex.
    const unsigned buffer = layer->FindVertexBuffer(g.m_strVertexKey)
                                ? layer->FindVertexBuffer(g.m_strVertexKey)
                                : layer->AddVertexBuffer(g.m_strVertexKey, g.m_arrLineVertices.GetData(),
                                                         g.m_arrLineVertices.GetSize() * 12);
    ASSERT_NE(buffer, 0u);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // With a buffer bound the pointer argument is an offset, so null means the buffer's first
    // vertex.
    glVertexPointer(3, GL_FLOAT, 0, nullptr);
    for (int i = 0; i < keys.GetSize(); ++i) {
      Colour(keys[i]);
      // In this form nStart and nCount count vertices. In the indexed form below they count
      // entries of the index array.
      glDrawArrays(GL_TRIANGLE_STRIP, keys[i].nStart, keys[i].nCount);
    }
    // Without unbinding, GL would read the client pointers passed for later objects as offsets
    // into this buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return;
  }
  glVertexPointer(3, GL_FLOAT, 0, g.m_arrLineVertices.GetData());
  for (int i = 0; i < keys.GetSize(); ++i) {
    Colour(keys[i]);
    glDrawElements(GL_TRIANGLES, keys[i].nCount, GL_UNSIGNED_SHORT, g.m_arrLineIndices.GetData() + keys[i].nStart);
  }
}

// Draws the whole tile from a fresh clear, setting the viewport, matrices and tests it relies on,
// so the second form starts like the first.
void DrawTile(GridDrawLayerMan& man, CBaseLayer* layer, bool gl11) {
  glViewport(0, 0, kSide, kSide);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // 1024 tile units fall on 256 pixels, 4 units to a pixel, with y up. The view is straight down,
  // so height does not shift x or y and a roof covers its own footprint.
  glOrthof(0, 1024, 0, 1024, -1000, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Without a depth test, whatever is drawn later lies on top. The order of the objects therefore
  // decides what a sample shows, and the test's cover checks count on that.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (int o = 0; o < man.m_arrDrawObjs.GetSize(); ++o) {
    GridDrawObj& g = *man.m_arrDrawObjs[o];
    switch (g.m_nSetType) {
      case 7:
        glVertexPointer(3, GL_FLOAT, 0, g.m_arrRegionVerticesF.GetData());
        for (int i = 0; i < g.m_arrFillKeys.GetSize(); ++i) {
          Colour(g.m_arrFillKeys[i]);
          glDrawElements(GL_TRIANGLES, g.m_arrFillKeys[i].nCount, GL_UNSIGNED_SHORT,
                         g.m_arrRegionIndices.GetData() + g.m_arrFillKeys[i].nStart);
        }
        DrawBands(g, layer, g.m_arrCasingKeys, gl11);
        break;
      case 4:
        // Casings go first so that the narrower fill covers their middle and leaves an edge on
        // both sides.
        DrawBands(g, layer, g.m_arrCasingKeys, gl11);
        DrawBands(g, layer, g.m_arrLineKeys, gl11);
        break;
      case 8: {
        // The keys come in three runs of equal length: walls, roofs, outlines. With 6 keys k is 2,
        // so 0 and 1 are walls, 2 and 3 roofs, 4 and 5 outlines.
        const int k = g.m_arr3DKeys.GetSize() / 3;
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, g.m_arrWallVertices.GetData());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, g.m_arrWallColors.GetData());
        for (int i = 0; i < k; ++i) glDrawArrays(GL_TRIANGLES, g.m_arr3DKeys[i].nStart, g.m_arr3DKeys[i].nCount);
        // Walls take a colour from each vertex. Left enabled, the colour array would override the
        // single colours set for roofs and outlines.
        glDisableClientState(GL_COLOR_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, g.m_arrRoofVertices.GetData());
        for (int i = k; i < 3 * k; ++i) {
          const tagDrawKey& r = g.m_arr3DKeys[i];
          Colour(r);
          // glLineWidth rejects zero and negative widths with an error, which the test's
          // glGetError check would report, so those fall back to 1.
          if (i >= 2 * k) glLineWidth(r.fWidth > 0 ? r.fWidth : 1);
          glDrawElements(i < 2 * k ? GL_TRIANGLES : GL_LINES, r.nCount, GL_UNSIGNED_SHORT,
                         g.m_arrRoofIndices.GetData() + r.nStart);
        }
        break;
      }
      case 9:
        for (int i = 0; i < g.m_arrImages.GetSize(); ++i) {
          tagGridImage& img = *g.m_arrImages[i];
          tagTextureEntry* e = layer->CreateTexture(img.strKey, &img.bits);
          ASSERT_NE(e, nullptr);
          const float x0 = img.x, y0 = img.y, x1 = x0 + img.bits.nWidth, y1 = y0 + img.bits.nHeight;
          // The texture can be larger than the image it holds, so the coordinates stop where the
          // image ends. An image 100 wide in a texture 128 wide gives s = 0.78125.
          const float s = static_cast<float>(img.bits.nWidth) / img.bits.nTexWidth;
          const float t = static_cast<float>(img.bits.nHeight) / img.bits.nTexHeight;
          // Pixel row 0 is the image's top.
          const float quad[] = {x0, y0, 0, x1, y0, 0, x0, y1, 0, x1, y1, 0};
          // The quad's lower corners come first and take t, the upper ones take 0, which puts
          // pixel row 0 at the top while y grows upwards.
          const float tex[] = {0, t, s, t, 0, 0, s, 0};
          glEnable(GL_TEXTURE_2D);
          glBindTexture(GL_TEXTURE_2D, e->nTextureName);
          glEnableClientState(GL_TEXTURE_COORD_ARRAY);
          // Texture colours are multiplied by the current colour by default, so white is needed to
          // show the image unchanged after other objects have set theirs.
          glColor4f(1, 1, 1, 1);
          glVertexPointer(3, GL_FLOAT, 0, quad);
          glTexCoordPointer(2, GL_FLOAT, 0, tex);
          glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
          glDisableClientState(GL_TEXTURE_COORD_ARRAY);
          glDisable(GL_TEXTURE_2D);
        }
        break;
      default: break;
    }
  }
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Projects the point on the line through a and b and clamps to the segment's ends. For a (0,0), b
// (10,0) and point (13,4), t is 1.3, clamped to 1, and the distance is 5. A segment of zero length
// gives the distance to a.
double SegmentDistance(double px, double py, const peer_mapdata::TilePoint& a, const peer_mapdata::TilePoint& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / l2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

// Takes the smallest distance over the road's segments. A road with fewer than two points has none
// and stays at 1e9, far from everything. Writing the bound as k + 1 keeps an empty road from
// wrapping the unsigned size.
double RoadDistance(const GridCity& c, size_t r, double x, double y) {
  double best = 1e9;
  const auto& pts = c.roads[r];
  for (size_t k = 0; k + 1 < pts.size(); ++k) best = std::fmin(best, SegmentDistance(x, y, pts[k], pts[k + 1]));
  return best;
}

bool Inside(const GridBox& b, double x, double y, double margin) {
  return x >= b.x0 - margin && x <= b.x1 + margin && y >= b.y0 - margin && y <= b.y1 + margin;
}

// Takes tile units, from 0 up to but not including 1024. Frame rows run from the top, so y is
// flipped: (10, 10) reads column 2, row 253.
uint32_t At(const plat::gl::Bitmap& frame, double x, double y) {
  return frame.Pixel(static_cast<int>(x / 4), kSide - 1 - static_cast<int>(y / 4));
}

// Compares the four bytes one by one, alpha included, and allows each to be off by 2 for rounding
// in GL.
bool Near(uint32_t got, uint32_t want) {
  for (int k = 0; k < 4; ++k) {
    const int a = (got >> (8 * k)) & 0xFF, b = (want >> (8 * k)) & 0xFF;
    if (std::abs(a - b) > 2) return false;
  }
  return true;
}

TEST_F(GridRenderTest, CityTileDrawsWhatItHoldsInBothForms) {
  CVStyle* style = OpenCityStyles();
  ASSERT_NE(style, nullptr);
  // Checks that a style resolves at this level first, so a style problem is not mistaken for a
  // drawing one.
  ASSERT_NE(style->GetStyle(peer_mapdata::kGridAreaStyle, kLevel, kStyleSurface, 0, 0), nullptr);
  TestLayer layer(style);
  const GridCity city = peer_mapdata::GridCityTile(3);
  CZVDBEntiy entity;
  ASSERT_TRUE(ReadTile(entity, city.tile, TileId(kLevel, kLevel)));

  plat::gl::Bitmap frames[2];
  for (bool gl11 : {false, true}) {
    GridDrawLayerMan* man = BuildTile(entity, &layer, gl11);
    DrawTile(*man, &layer, gl11);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The flag is the index: frame 0 holds indexed triangles, frame 1 strips.
    frames[gl11] = gl_->ReadPixels();
    // The first form's objects go before the second is built, so the two never hold uses in the
    // layer at the same time.
    _zenmo_vi::VDelete(man);
  }
  // Strips and indexed triangles cover the same triangles.
  ASSERT_EQ(frames[0].rgba.size(), frames[1].rgba.size());
  int differ = 0;
  for (size_t i = 0; i < frames[0].rgba.size(); ++i) differ += frames[0].rgba[i] != frames[1].rgba[i];
  // Not one byte may differ, which is why the samples below read only frame 0.
  EXPECT_EQ(differ, 0);
  const plat::gl::Bitmap& frame = frames[0];
  if (const char* dump = std::getenv("HJ_GRID_FRAME")) frame.WritePng(dump);

  const double roadReach = 10;  // widest half band (6) plus a pixel and more
  // Tells whether something painted after the given area may reach the point. Of the areas only
  // those later in the list count, while roads, buildings and the image all do. The margin of 8
  // units is two pixels.
  auto coveredLater = [&](double x, double y, int areaIndex) {
    for (size_t a = areaIndex + 1; a < city.areas.size(); ++a)
      if (Inside(city.areas[a], x, y, 8)) return true;
    for (size_t r = 0; r < city.roads.size(); ++r)
      if (RoadDistance(city, r, x, y) < roadReach) return true;
    for (const GridBox& b : city.buildings)
      if (Inside(b, x, y, 8)) return true;
    return Inside(city.image, x, y, 8);
  };
  int areaSpots = 0;
  for (size_t a = 0; a < city.areas.size(); ++a) {
    const GridBox& b = city.areas[a];
    bool found = false;
    // Starts 8 units inside the box to stay off its border and tries a point every 6 units until
    // one is uncovered.
    for (int y = b.y0 + 8; y <= b.y1 - 8 && !found; y += 6)
      for (int x = b.x0 + 8; x <= b.x1 - 8 && !found; x += 6)
        if (!coveredLater(x, y, static_cast<int>(a))) {
          EXPECT_TRUE(Near(At(frame, x, y), kAreaFill)) << "area " << a << " at " << x << "," << y << ": " << std::hex
                                                        << At(frame, x, y);
          found = true;
          ++areaSpots;
        }
  }
  // Every area must offer an uncovered point, so a city whose areas are hidden entirely fails here
  // instead of passing unchecked.
  EXPECT_EQ(areaSpots, static_cast<int>(city.areas.size()));

  int roadSpots = 0;
  for (size_t r = 0; r < city.roads.size(); ++r) {
    const auto& pts = city.roads[r];
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
      const double x = (pts[k].x + pts[k + 1].x) / 2.0, y = (pts[k].y + pts[k + 1].y) / 2.0;
      bool clear = !Inside(city.image, x, y, 8);
      for (const GridBox& bl : city.buildings) clear = clear && !Inside(bl, x, y, 8);
      // Two roads can both reach towards each other, so another road has to be at least twice the
      // reach away, 20 units.
      for (size_t o = 0; o < city.roads.size(); ++o)
        if (o != r && RoadDistance(city, o, x, y) < 2 * roadReach) clear = false;
      // Short segments are passed over because their middle is close to the joints, where
      // neighbouring bands meet.
      if (!clear || std::hypot(pts[k + 1].x - pts[k].x, pts[k + 1].y - pts[k].y) < 16) continue;
      const uint32_t want = city.roadStyles[r] == peer_mapdata::kGridPlainRoadStyle ? kPlainRoad : kRoadFill;
      EXPECT_TRUE(Near(At(frame, x, y), want)) << "road " << r << " at " << x << "," << y << ": " << std::hex
                                               << At(frame, x, y);
      ++roadSpots;
      // One clear segment is enough, so roadSpots counts roads, not segments.
      break;
    }
  }
  EXPECT_GE(roadSpots, 2);

  int roofs = 0;
  for (size_t i = 0; i < city.buildings.size(); ++i) {
    const GridBox& b = city.buildings[i];
    const double x = (b.x0 + b.x1) / 2.0, y = (b.y0 + b.y1) / 2.0;
    bool clear = !Inside(city.image, x, y, 8);
    // Only buildings later in the list can paint over this roof. Roads are not checked, as the
    // buildings are expected to lie above them.
    for (size_t o = i + 1; o < city.buildings.size(); ++o) clear = clear && !Inside(city.buildings[o], x, y, 8);
    if (!clear) continue;
    EXPECT_TRUE(Near(At(frame, x, y), kRoof)) << "roof " << i << ": " << std::hex << At(frame, x, y);
    ++roofs;
  }
  EXPECT_GE(roofs, 1);

  const GridBox& im = city.image;
  // The points are the middles of the quarters of a 100 by 60 image. q % 2 picks the column and q
  // / 2 the row, so quadrants 0 and 1 are the lower two, y being up.
  const double qx[2] = {im.x0 + 25.0, im.x0 + 75.0}, qy[2] = {im.y0 + 15.0, im.y0 + 45.0};
  for (int q = 0; q < 4; ++q)
    EXPECT_TRUE(Near(At(frame, qx[q % 2], qy[q / 2]), city.quadrants[q]))
        << "quadrant " << q << ": " << std::hex << At(frame, qx[q % 2], qy[q / 2]);
  style->Release();
}

// ---- uses ----

int Uses(CBaseLayer& layer, const CVString& key) {
  // A texture that is not in the cache and one without uses both give 0. The cache counts at the
  // end of the test tell them apart.
  tagTextureEntry* e = layer.FindTexture(key);
  return e ? e->nUseCount : 0;
}

TEST_F(GridRenderTest, EveryUseIsGivenBackOnce) {
  TableStyle style;
  TestLayer layer(&style);
  auto* line = style.Line(7);
  line->width = 4;
  line->strTexture1 = "dash.png";
  style.Arrow(7, "arrow.png");
  style.Image("dash.png", 4, 16);
  style.Image("arrow.png", 8, 8);
  auto* empty = style.Line(8);  // its lines add nothing
  empty->width = 4;
  // Names the same textures as style 7, so a use kept by the empty set would raise the counts
  // checked below.
  empty->strTexture1 = "dash.png";
  style.Arrow(8, "arrow.png");

  peer_mapdata::TileDesc t;
  peer_mapdata::TileObject road;
  road.points = {{0, 0, 0}, {300, 0, 0}, {300, 300, 0}};
  peer_mapdata::TileObject dot;
  // One point makes no segment, so this set has nothing to draw.
  dot.points = {{5, 5, 0}};
  t.layers.push_back({4, {{7, {road}, {}, {}}}, 0, 0, {}});
  t.layers.push_back({4, {{8, {dot}, {}, {}}}, 0, 0, {}});
  peer_mapdata::TileObject img;
  img.imageWidth = 10;
  img.imageHeight = 10;
  img.rgba.assign(400, 77);
  t.layers.push_back({9, {{600, {img}, {}, {}}}, 0, 0, {}});
  CZVDBEntiy entity;
  const CZVDBID id = TileId(kLevel, kLevel);
  ASSERT_TRUE(ReadTile(entity, t, id));

  const CVString dash("dash.png");
  // The arrow's key is derived from its style image, while the dash is found under its plain name.
  const CVString arrowKey = MakeStyleTextureKey(static_cast<tagStyleImage*>(style.GetStyle(7, 0, kStyleArrowImage, 0, 0)));
  std::vector<GridDrawObj*> made;
  CVString imageKey, vertexKey;
  // Both copies come from the same entity, id and layer index, so they share keys and the second
  // adds uses to the first's entries.
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < 3; ++i) {
      auto* g = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
      g->m_pLayer = &layer;
      g->BuildBufferKeys(id, i);
      if (i < 2)
        g->BuildLineStrips(id, entity.GetLayers()[i], kLevel, i, 0);
      else
        g->BuildImageTextures(id, entity.GetLayers()[i]);
      // Buffers as a layer adds them on the first draw.
      if (g->m_arrLineVertices.GetSize()) {
        ASSERT_NE(layer.AddVertexBuffer(g->m_strVertexKey, g->m_arrLineVertices.GetData(),
                                        g->m_arrLineVertices.GetSize() * 12),
                  0u);
        // Texture coordinates are counted in single floats, hence 4 bytes each, where vertices
        // above take 12.
        ASSERT_NE(layer.AddVertexBuffer(g->m_strTexCoordKey, g->m_arrLineTexCoords.GetData(),
                                        g->m_arrLineTexCoords.GetSize() * 4),
                  0u);
        vertexKey = g->m_strVertexKey;
      }
      if (i == 1) {
        // A set that adds nothing gives its uses back at once.
        EXPECT_EQ(g->m_arrLineKeys.GetSize() + g->m_arrArrowKeys.GetSize(), 0);
      }
      if (i == 2 && g->m_arrImages.GetSize()) imageKey = g->m_arrImages[0]->strKey;
      made.push_back(g);
    }
    EXPECT_EQ(Uses(layer, dash), copy + 1);
    EXPECT_EQ(Uses(layer, arrowKey), copy + 1);
    EXPECT_EQ(Uses(layer, imageKey), copy + 1);
  }
  ASSERT_FALSE(imageKey.IsEmpty());
  // With an empty key the final lookup would find no buffer whether or not the uses were returned.
  ASSERT_FALSE(vertexKey.IsEmpty());
  EXPECT_NE(layer.FindVertexBuffer(vertexKey), 0u);

  // The first tile's objects go (Release, then destruction): the second's
  // uses stay.
  made[0]->Release();
  // The first object has been released already and is now destroyed too. Giving its use back twice
  // would take dash from 2 to 0 instead of 1.
  for (int i = 0; i < 3; ++i) _zenmo_vi::VDelete(made[i]);
  EXPECT_EQ(Uses(layer, dash), 1);
  EXPECT_EQ(Uses(layer, arrowKey), 1);
  EXPECT_EQ(Uses(layer, imageKey), 1);
  EXPECT_NE(layer.FindVertexBuffer(vertexKey), 0u);
  for (int i = 3; i < 6; ++i) _zenmo_vi::VDelete(made[i]);
  EXPECT_EQ(Uses(layer, dash), 0);
  EXPECT_EQ(Uses(layer, arrowKey), 0);
  EXPECT_EQ(Uses(layer, imageKey), 0);
  // The buffer can no longer be found once its last use is gone, even before ReleaseUnused runs.
  EXPECT_EQ(layer.FindVertexBuffer(vertexKey), 0u);
  // Nothing is left in use: the caches empty.
  layer.ReleaseUnused();
  EXPECT_EQ(layer.GetTextureCount(), 0);
  EXPECT_EQ(layer.GetVertexBufferCount(), 0);
}

}  // namespace grid_draw_render_tests
