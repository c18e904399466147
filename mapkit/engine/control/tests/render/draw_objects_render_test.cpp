// Draw objects on a real GL ES 1.1 context: a protobuf tile with crossing
// casing roads, a park, a building and an image over the background, drawn
// through the draw layer list with styles from the real style engine; the
// buildings' levels, overlook and rise; the sky band; a park past 16-bit
// indices; and every texture and buffer use given back.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "mapkit/engine/control/GridImageDrawObj.h"
#include "mapkit/engine/control/LineDrawObj.h"
#include "mapkit/engine/control/SurfaceDrawObj.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/draw_objects_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/gdi/BGLTexture.h"
#include "platform/clock/clock.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/support/render_compare.h"
#include "testing/support/test_support.h"

namespace draw_objects_render_tests {

using namespace draw_objects_support;
using peer_mapdata::StyleRecordDesc;
using peer_mapdata::TileDesc;
using peer_mapdata::TileLayer;
using peer_mapdata::TileObject;
using peer_mapdata::TileSet;

constexpr int kSide = 256;
constexpr uint32_t kPark = 0xFF20A040;
constexpr uint32_t kRoadFill = 0xFFFFFFFF;
constexpr uint32_t kRoadCasing = 0xFF404040;
constexpr uint32_t kRoof = 0xFF2020D0;
constexpr uint32_t kOutline = 0xFF000000;
constexpr uint32_t kBackground = 0xFF808080;
constexpr uint32_t kSky = 0xFFFF8040;

// A pack and row 0 with a park, a casing road and a building style.
CVStyle* OpenStyles() {
  const std::string folder = testsupport::FreshDir("draw_object_styles") + "/";
  peer_mapdata::CityStyleRow row;
  row.background = kBackground;
  row.levels = 18;
  row.cells = {{1, {1}}, {3, {3}}, {4, {4}}};
  row.records = {
      StyleRecordDesc{"PolygonStyle", 1, {{2, kPark}}, {}, {}},
      // Casing width 48 around the fill, flag bit 0, caps.
      StyleRecordDesc{"LineStyle", 3, {{2, kRoadCasing}, {3, kRoadFill}, {4, 48}, {5, 24}, {8, 1}}, {}, {}},
      StyleRecordDesc{"Polygon3dStyle", 4, {{2, 0}, {3, 100}, {4, 1}, {6, kOutline}, {7, kRoof}, {8, 0xFF808080}}, {}, {}},
  };
  if (!peer_mapdata::WriteCityStyles(folder, row, false)) return nullptr;
  return OpenStyleFolder(folder);
}

TileObject Points(std::vector<std::pair<int, int>> pts, int height = 0) {
  TileObject o;
  o.height = height;
  for (auto [x, y] : pts) o.points.push_back({x, y, 0});
  return o;
}

TileObject Quadrants(int x, int y) {
  TileObject o;
  o.imageWidth = o.imageHeight = 64;
  o.valueA = x;
  o.valueB = y;
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const uint32_t colour = r < 32 ? (c < 32 ? 0xFF0000FF : 0xFF00FF00) : (c < 32 ? 0xFFFF0000 : 0xFF00FFFF);
      for (int k = 0; k < 4; ++k) o.rgba.push_back(static_cast<uint8_t>(colour >> (8 * k)));
    }
  return o;
}

// The scene: a park, two crossing casing roads, a building, an image.
TileDesc Scene() {
  TileDesc t;
  t.layers.push_back(TileLayer{7, {TileSet{1, {Points({{50, 50}, {450, 50}, {450, 450}, {50, 450}})}, {}, {}}}, 0, 0, {}});
  t.layers.push_back(TileLayer{4,
                               {TileSet{3,
                                        {Points({{20, 700}, {1000, 700}}), Points({{700, 520}, {700, 1000}})},
                                        {},
                                        {}}},
                               0, 0, {}});
  t.layers.push_back(
      TileLayer{8, {TileSet{4, {Points({{600, 100}, {900, 100}, {900, 400}, {600, 400}}, 30)}, {}, {}}}, 0, 0, {}});
  t.layers.push_back(TileLayer{9, {TileSet{0, {Quadrants(0, 0)}, {}, {}}}, 0, 0, {}});
  return t;
}

CZVDBID SceneId() {
  CZVDBID id = TileId(18, 18);
  id.m_rectBound = CVRect(0, 1024, 1024, 0);
  return id;
}

bool ReadProtoTile(CZVDBEntiy& e, const TileDesc& t, const CZVDBID& id) {
  const std::string bytes = peer_mapdata::WriteProtobufTile(t, peer_mapdata::RecordSchema());
  e.SetID(id);
  CZVDBMessageReader reader;
  reader.SetTileBound(id.m_rectBound);
  return e.ReadMessage(reader, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned>(bytes.size()), 2000) == bytes.size();
}

// A texture of one colour with alpha per column: the fill hat is opaque
// over the middle half of the width, the halo hat over all of it.
unsigned HatTexture(bool middleOnly) {
  std::vector<uint8_t> px;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 16; ++c) {
      const bool on = !middleOnly || (c >= 4 && c < 12);
      px.insert(px.end(), {255, 255, 255, static_cast<uint8_t>(on ? 255 : 0)});
    }
  unsigned name = 0;
  _zenmo_vi::BGLCreateTextureFromBitmap(&name, 16, 4, 32, px.data());
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return name;
}

unsigned SkyTexture() {
  std::vector<uint8_t> px;
  for (int i = 0; i < 4 * 256; ++i)
    for (int k = 0; k < 4; ++k) px.push_back(static_cast<uint8_t>(kSky >> (8 * k)));
  unsigned name = 0;
  _zenmo_vi::BGLCreateTextureFromBitmap(&name, 4, 256, 32, px.data());
  return name;
}

bool Near(uint32_t got, uint32_t want, int tolerance = 3) {
  for (int k = 0; k < 4; ++k) {
    const int a = (got >> (8 * k)) & 0xFF, b = (want >> (8 * k)) & 0xFF;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

class DrawObjectsRender : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Clock::UseVirtual((int64_t{1} << 32) * 400 - 150);
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    style_ = OpenStyles();
    ASSERT_NE(style_, nullptr);
    layer_ = std::make_unique<OwnerLayer>(style_);
    control_ = new mapframe::RecordingMapControl;
    layer_->SetMapControl(control_);
    layer_->SetGLContext(control_->GetGLContext());
    layer_->textures[kFrameRoadHat] = HatTexture(true);
    layer_->textures[kFrameRoadHaloHat] = HatTexture(false);
    layer_->textures[kFrameDaySky] = SkyTexture();
    layer_->skyTextureHeight = 256;
    status_.fLevel = 18;
    status_.winRound = CVRect(0, 0, kSide, kSide);
  }
  void TearDown() override {
    layer_.reset();
    delete control_;
    if (style_) style_->Release();
    plat::Clock::UseReal();
  }

  // An orthographic view of the tile: 4 tile units a pixel.
  void BeginFrame() {
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, 1024, 0, 1024, -4000, 4000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  uint32_t At(const plat::gl::Bitmap& f, int x, int y) { return f.Pixel(x / 4, kSide - 1 - y / 4); }

  // Builds one draw object per layer of the entity by object type.
  std::vector<std::unique_ptr<CDrawObj>> BuildAll(CZVDBEntiy& e, int level) {
    std::vector<std::unique_ptr<CDrawObj>> objs;
    CZVDBGeoLayerPtrArray layers;
    e.GetDrawLayers(layers);
    for (int i = 0; i < layers.GetSize(); ++i) {
      std::unique_ptr<CDrawObj> o;
      switch (layers[i]->GetType()) {
        case 4: o = std::make_unique<CLineDrawObj>(); break;
        case 7: o = std::make_unique<CSurfaceDrawObj>(); break;
        case 8: o = std::make_unique<CHouseDrawObj>(); break;
        case 9: o = std::make_unique<CGridImageDrawObj>(); break;
        default: continue;
      }
      o->m_pLayer = layer_.get();
      o->m_nObjType = layers[i]->GetType();
      o->m_id = e.GetID();
      o->Build(e.GetID(), layers[i], level, 0, 0, static_cast<float>(i + 1));
      objs.push_back(std::move(o));
    }
    return objs;
  }
  plat::gl::Bitmap DrawAll(std::vector<std::unique_ptr<CDrawObj>>& objs, CDrawObj* first = nullptr) {
    BeginFrame();
    CDrawObjLayerList list;
    for (auto& o : objs) AddDrawObj(list, o.get());
    if (first) {
      auto* bg = new CDrawObjLayer;
      bg->arrObjs.Add(first);
      InsertDrawObjLayer(list, bg);
    }
    DrawLayers(list, status_);
    FreeDrawObjLayers(list);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl_->ReadPixels();
  }

  std::unique_ptr<plat::gl::Context> gl_;
  CVStyle* style_ = nullptr;
  std::unique_ptr<OwnerLayer> layer_;
  mapframe::RecordingMapControl* control_ = nullptr;
  CMapStatus status_;
};

TEST_F(DrawObjectsRender, TileOverTheBackground) {
  CZVDBEntiy entity;
  ASSERT_TRUE(ReadProtoTile(entity, Scene(), SceneId()));
  auto objs = BuildAll(entity, 18);
  ASSERT_EQ(objs.size(), 4u);
  CGridBackGroundDrawObj background;
  background.m_pLayer = layer_.get();
  background.m_id = entity.GetID();
  plat::gl::Bitmap frame;
  for (bool gl11 : {false, true}) {
    SCOPED_TRACE(gl11 ? "GL ES 1.1" : "GL ES 1.0");
    if (gl11) control_->GetGLContext()->SetViewport(kSide, kSide);
    frame = DrawAll(objs, &background);
    EXPECT_TRUE(Near(At(frame, 1000, 20), kBackground)) << std::hex << At(frame, 1000, 20);
    EXPECT_TRUE(Near(At(frame, 250, 250), kPark)) << std::hex << At(frame, 250, 250);
    // Fill at the centre, casing at the edge, fill across the crossing.
    EXPECT_TRUE(Near(At(frame, 300, 700), kRoadFill)) << std::hex << At(frame, 300, 700);
    EXPECT_TRUE(Near(At(frame, 300, 720), kRoadCasing)) << std::hex << At(frame, 300, 720);
    EXPECT_TRUE(Near(At(frame, 700, 900), kRoadFill));
    EXPECT_TRUE(Near(At(frame, 720, 900), kRoadCasing));
    for (int d : {-16, 0, 16}) {
      EXPECT_TRUE(Near(At(frame, 700 + d, 700), kRoadFill)) << d;
      EXPECT_TRUE(Near(At(frame, 700, 700 + d), kRoadFill)) << d;
    }
    EXPECT_TRUE(Near(At(frame, 750, 250), kRoof)) << std::hex << At(frame, 750, 250);
    // Image quadrants: red top left, green top right, blue bottom left,
    // yellow bottom right.
    // (The protobuf image carries no position: it sits at the origin.)
    EXPECT_TRUE(Near(At(frame, 16, 48), 0xFF0000FF)) << std::hex << At(frame, 16, 48);
    EXPECT_TRUE(Near(At(frame, 48, 48), 0xFF00FF00));
    EXPECT_TRUE(Near(At(frame, 16, 16), 0xFFFF0000));
    EXPECT_TRUE(Near(At(frame, 48, 16), 0xFF00FFFF));
  }
  EXPECT_TRUE(testsupport::MatchesRenderReference(plat::graphics::Image{frame.width, frame.height, frame.rgba, 1.0},
                                                  "draw_objects_tile", {3, 40},
                                                  testsupport::RenderReferenceDir() + "/../mapkit"));
  // The image's pixels went with the first upload.
  auto* image = static_cast<CGridImageDrawObj*>(objs[3].get());
  EXPECT_EQ(image->m_arrImages[0]->bits.pBits, nullptr);
  const CVString imageKey = image->m_arrImages[0]->strKey;
  layer_->DropGLObjects();
  DrawAll(objs);
  EXPECT_EQ(layer_->FindTexture(imageKey)->nTextureName, 0u);
  objs.clear();
  layer_->ReleaseUnused();
  EXPECT_EQ(layer_->GetTextureCount(), 0);
  EXPECT_EQ(layer_->GetVertexBufferCount(), 0);
}

TEST_F(DrawObjectsRender, ArrowAndTexturedLines) {
  // Table styles: the arrow image and the line texture are white, so the
  // arrow shows in its colour and the textured line in white.
  TableStyle table;
  auto* plain = table.Line(1);
  plain->width = 40;
  plain->flags = 0x10;
  plain->uFillColor = 0xFF2020C0;
  table.Arrow(1, "arrow.png")->uColor = 0xFF00C000;
  table.Image("arrow.png", 8, 32);
  auto* textured = table.Line(2);
  textured->width = 40;
  textured->strTexture1 = "dash.png";
  table.Image("dash.png", 16, 32);
  OwnerLayer layer(&table);
  layer.SetGLContext(control_->GetGLContext());
  for (int k = 0; k < 7; ++k) layer.textures[k] = layer_->textures[k];
  TileDesc t;
  t.layers.push_back(TileLayer{
      4, {TileSet{1, {Points({{100, 300}, {900, 300}})}, {}, {}}, TileSet{2, {Points({{100, 700}, {900, 700}})}, {}, {}}}, 0, 0, {}});
  CZVDBEntiy entity;
  ASSERT_TRUE(ReadProtoTile(entity, t, SceneId()));
  CZVDBGeoLayerPtrArray layers;
  entity.GetDrawLayers(layers);
  auto line = std::make_unique<CLineDrawObj>();
  line->m_pLayer = &layer;
  line->m_nObjType = 4;
  line->Build(entity.GetID(), layers[0], 18, 0, 0, 1.0f);
  ASSERT_EQ(line->m_arrPatternKeys.GetSize(), 1);
  const CVString arrowKey = line->m_arrPatternKeys[0].strTexKey;
  std::vector<std::unique_ptr<CDrawObj>> objs;
  objs.push_back(std::move(line));
  const plat::gl::Bitmap f = DrawAll(objs);
  // The arrow (8 wide) over the plain fill at the centre of the first
  // line; the plain fill (the hat's middle half of 40) beside it; the
  // textured line white.
  EXPECT_TRUE(Near(At(f, 500, 298), 0xFF00C000)) << std::hex << At(f, 500, 298);
  EXPECT_TRUE(Near(At(f, 500, 306), 0xFF2020C0)) << std::hex << At(f, 500, 306);
  EXPECT_FALSE(Near(At(f, 500, 314), 0xFF2020C0)) << std::hex << At(f, 500, 314);
  EXPECT_TRUE(Near(At(f, 500, 700), 0xFFFFFFFF)) << std::hex << At(f, 500, 700);
  EXPECT_NE(layer.FindTexture(arrowKey)->nTextureName, 0u);
  objs.clear();
  EXPECT_EQ(TextureUses(layer, arrowKey), 0);
  EXPECT_EQ(TextureUses(layer, CVString("dash.png")), 0);
  layer.ReleaseUnused();
  EXPECT_EQ(layer.GetTextureCount(), 0);
}

TEST_F(DrawObjectsRender, BackgroundGridRepeatsPerCell) {
  // A 2 x 2 checker: at level 18 a cell is 32 tile units (8 pixels here), so
  // a texel covers 4 pixels and the pattern repeats every 8.
  const uint8_t px[16] = {0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255};
  unsigned grid = 0;
  _zenmo_vi::BGLCreateTextureFromBitmap(&grid, 2, 2, 32, px);
  glBindTexture(GL_TEXTURE_2D, grid);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  layer_->textures[kFrameBackgroundGrid] = grid;
  CGridBackGroundDrawObj background;
  background.m_pLayer = layer_.get();
  background.m_id = SceneId();
  background.m_nTextured = 1;
  BeginFrame();
  background.Draw(status_);
  const plat::gl::Bitmap f = gl_->ReadPixels();
  for (int x : {2, 42, 130}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(f.Pixel(x, 2), f.Pixel(x + 8, 2));
    EXPECT_NE(f.Pixel(x, 2), f.Pixel(x + 4, 2));
    EXPECT_NE(f.Pixel(x, 2), f.Pixel(x, 6));
  }
}

TEST_F(DrawObjectsRender, BackgroundColourOnlyAboveAlpha) {
  TableStyle clear;
  OwnerLayer layer(&clear);
  CGridBackGroundDrawObj background;
  background.m_pLayer = &layer;
  background.m_id = SceneId();
  BeginFrame();
  background.Draw(status_);
  EXPECT_EQ(gl_->ReadPixels().Pixel(10, 10), 0xFF000000u);
}

TEST_F(DrawObjectsRender, BuildingsByLevelOverlookAndRise) {
  CZVDBEntiy entity;
  ASSERT_TRUE(ReadProtoTile(entity, Scene(), SceneId()));
  auto low = BuildAll(entity, 17);
  auto* lowHouse = static_cast<CHouseDrawObj*>(low[2].get());
  EXPECT_EQ(lowHouse->m_arrRoofKeys.GetSize(), 0);

  auto objs = BuildAll(entity, 18);
  auto* house = static_cast<CHouseDrawObj*>(objs[2].get());
  status_.fLevel = 17.9f;
  EXPECT_FALSE(Near(At(DrawAll(objs), 750, 250), kRoof));
  status_.fLevel = 18.0f;
  EXPECT_TRUE(Near(At(DrawAll(objs), 750, 250), kRoof));
  EXPECT_EQ(house->m_fRise, 0.0f);  // overlook 0: no walls, no rise

  // Tilted: walls at 40 % first, full 300 ms later, 40 % again after a
  // flat frame; the ticks cross the 32-bit wrap on the way.
  status_.fOverlooking = -30;
  DrawAll(objs);
  EXPECT_FLOAT_EQ(house->m_fRise, 0.4f);
  plat::Clock::Advance(150);
  DrawAll(objs);
  EXPECT_FLOAT_EQ(house->m_fRise, 0.7f);
  plat::Clock::Advance(150);
  DrawAll(objs);
  EXPECT_FLOAT_EQ(house->m_fRise, 1.0f);
  status_.fOverlooking = 0;
  DrawAll(objs);
  EXPECT_EQ(house->m_fRise, 0.0f);
  status_.fOverlooking = -30;
  DrawAll(objs);
  EXPECT_FLOAT_EQ(house->m_fRise, 0.4f);
  // Buildings switched off: flat.
  layer_->buildings = 0;
  DrawAll(objs);
  EXPECT_EQ(house->m_fRise, 0.0f);
}

TEST_F(DrawObjectsRender, SkyAtTheTopOnlyWhenTiltedFar) {
  const float dpi = _zenmo_vi::BGLGetDpiScale();
  _zenmo_vi::BGLSetDpiScale(1.0f);
  _zenmo_vi::CBGLContext* gl = control_->GetGLContext();
  gl->InitGL();
  gl->SetViewport(kSide, kSide);
  CSkyDrawObj sky;
  sky.m_pLayer = layer_.get();
  for (float overlook : {-50.0f, -60.0f}) {
    SCOPED_TRACE(overlook);
    // The frame's sky line: steeper than -55 degrees only.
    layer_->skyLineHeight = overlook < -55 ? static_cast<int32_t>(gl->GetSkyLineY(overlook)) : 0;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    sky.Draw(status_);
    const plat::gl::Bitmap f = gl_->ReadPixels();
    EXPECT_EQ(Near(f.Pixel(128, 1), kSky), overlook < -55) << std::hex << f.Pixel(128, 1);
    EXPECT_FALSE(Near(f.Pixel(128, kSide - 2), kSky));
    if (layer_->skyLineHeight != 0) {
      // The band covers the sky line plus 75 points.
      const int band = layer_->skyLineHeight + 75;
      EXPECT_TRUE(Near(f.Pixel(128, band - 4), kSky)) << band;
      EXPECT_FALSE(Near(f.Pixel(128, band + 4), kSky)) << band;
    }
  }
  _zenmo_vi::BGLSetDpiScale(dpi);
}

TEST_F(DrawObjectsRender, ParkPast16BitIndicesDrawsWhole) {
  // 35 combs of 2,002 points (70,070 vertices) side by side over the tile.
  TileDesc t;
  TileSet set{1, {}, {}, {}};
  for (int c = 0; c < 35; ++c) {
    std::vector<std::pair<int, int>> comb;
    const int y0 = 10 + c * 28;
    for (int k = 0; k < 1000; ++k) {
      comb.push_back({10 + k, y0});
      comb.push_back({10 + k, y0 + 1});
    }
    comb.push_back({1010, y0 + 26});
    comb.push_back({10, y0 + 26});
    set.objects.push_back(Points(comb));
  }
  t.layers.push_back(TileLayer{7, {set}, 0, 0, {}});
  CZVDBEntiy entity;
  ASSERT_TRUE(ReadProtoTile(entity, t, SceneId()));
  auto objs = BuildAll(entity, 18);
  auto* park = static_cast<CSurfaceDrawObj*>(objs[0].get());
  ASSERT_GT(park->m_arrVertices.GetSize(), 65535);
  ASSERT_GE(park->m_arrKeys.GetSize(), 2);
  control_->GetGLContext()->SetViewport(kSide, kSide);
  const plat::gl::Bitmap f = DrawAll(objs);
  // The first and the last comb.
  EXPECT_TRUE(Near(At(f, 500, 30), kPark)) << std::hex << At(f, 500, 30);
  EXPECT_TRUE(Near(At(f, 500, 10 + 34 * 28 + 14), kPark)) << std::hex << At(f, 500, 10 + 34 * 28 + 14);
  objs.clear();
  layer_->ReleaseUnused();
  EXPECT_EQ(layer_->GetVertexBufferCount(), 0);
}

}  // namespace draw_objects_render_tests
