// The indoor layer's drawing on a real GL ES context with draw objects made
// by hand: region fills and outlines, the veil, the two passes of the
// extruded rooms, their rise (across the wrap of the 32-bit tick) and a
// wall range longer than one draw call.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"
#include "testing/support/test_support.h"

namespace indoor_layer_draw_tests {

using namespace indoor_layer_support;

constexpr int kSide = 128;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kClear = 0xFF000000;
// A wall time whose 32-bit tick is 100 ms before its wrap.
constexpr int64_t kNearWrap = (int64_t{1} << 32) * 396 - 100;

// Logs the passes and can leave out the colour pass of the rooms.
class ProbeLayer : public CGridIndoorLayer {
 public:
  std::vector<std::string> log;
  bool skipColour = false;

 protected:
  void DrawRegionBorders(const CMapStatus& s, GridDrawLayerMan* t, GridDrawObj* o) override {
    log.push_back("borders");
    CGridIndoorLayer::DrawRegionBorders(s, t, o);
  }
  void Draw3DDepthPass(const CMapStatus& s, GridDrawLayerMan* t, GridDrawObj* o) override {
    log.push_back("depth");
    CGridIndoorLayer::Draw3DDepthPass(s, t, o);
  }
  void Draw3DColourPass(const CMapStatus& s, GridDrawLayerMan* t, GridDrawObj* o) override {
    log.push_back("colour");
    if (!skipColour) CGridIndoorLayer::Draw3DColourPass(s, t, o);
  }
};

// A style engine with the veil's line style 62.
class VeilStyle : public TableStyle {
 public:
  tagLineStyle* GetLineStyle(int id) override { return id == 62 && veil.color ? &veil : nullptr; }
  tagLineStyle veil;
};

tagDrawKey Range(uint32_t color, int start, int count, float width = 0) {
  tagDrawKey key;
  SetDrawKeyColor(key, color);
  key.nStart = start;
  key.nCount = count;
  key.fWidth = width;
  return key;
}

// A filled square region (x0..x1, y0..y1) in one range.
void AddRegion(GridDrawObj* obj, float x0, float y0, float x1, float y1, uint32_t color) {
  const int base = obj->m_arrRegionVerticesF.GetSize();
  const _VPointF3 p[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
  for (const _VPointF3& v : p) {
    _VPointF3 q = v;
    obj->m_arrRegionVerticesF.Add(q);
  }
  const int start = obj->m_arrRegionIndices.GetSize();
  for (int k : {0, 1, 2, 1, 3, 2}) {
    uint16_t i = static_cast<uint16_t>(base + k);
    obj->m_arrRegionIndices.Add(i);
  }
  obj->m_arrFillKeys.Add(Range(color, start, 6));
}

// An outline band quad as indexed triangles of the band arrays.
void AddBand(GridDrawObj* obj, float x0, float y0, float x1, float y1, uint32_t color) {
  const int base = obj->m_arrLineVertices.GetSize();
  const _VPointF3 p[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
  for (const _VPointF3& v : p) {
    _VPointF3 q = v;
    obj->m_arrLineVertices.Add(q);
    obj->m_arrLineTexCoords.Add(0.5f);
    obj->m_arrLineTexCoords.Add(0.5f);
  }
  const int start = obj->m_arrLineIndices.GetSize();
  for (int k : {0, 1, 2, 1, 3, 2}) {
    uint16_t i = static_cast<uint16_t>(base + k);
    obj->m_arrLineIndices.Add(i);
  }
  obj->m_arrCasingKeys.Add(Range(color, start, 6));
}

// A wall standing on y = 0 from x0 to x1, up to height h: two triangles.
void AddWall(GridDrawObj* obj, float x0, float x1, float h, uint32_t color) {
  const _VPointF3 p[6] = {{x0, 0, 0}, {x1, 0, 0}, {x1, 0, h}, {x0, 0, 0}, {x1, 0, h}, {x0, 0, h}};
  for (const _VPointF3& v : p) {
    _VPointF3 q = v;
    obj->m_arrWallVertices.Add(q);
    unsigned c = color;
    obj->m_arrWallColors.Add(c);
  }
}

class IndoorLayerDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    _zenmo_vi::CVMsg::GlobalInit();
    IVInterface* out = nullptr;
    layer = new ProbeLayer;
    ASSERT_EQ(layer->QueryInterface(CVString(kIndoorLayerInterface), &out), VI_S_OK);
    layer->SetGLContext(&context);
    layer->SetStyleEngine(&style);
    // Draw units at the data level are pixels from the centre.
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(-kSide / 2, kSide / 2, -kSide / 2, kSide / 2, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  void TearDown() override {
    if (layer) layer->Release();
  }
  // A tile with its lower left corner at the centre, data level dataLevel.
  GridDrawLayerMan* Tile(const std::vector<int>& types, int dataLevel = 18) {
    auto* t = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    t->m_id = Unit("A0000000000000000001", "F1", 0, 18);
    t->m_id.m_cDataLevel = static_cast<int8_t>(dataLevel);
    t->m_id.m_rectBound = CVRect(0, 8192, 8192, 0);
    for (int type : types) {
      auto* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
      obj->m_pLayer = layer;
      obj->m_nSetType = type;
      t->m_arrDrawObjs.Add(obj);
    }
    return t;
  }
  void Commit(const std::vector<GridDrawLayerMan*>& tiles) {
    auto* data = static_cast<CGridIndoorData*>(layer->m_dataControl.GetBuffer(2));
    data->Clear();
    for (GridDrawLayerMan* t : tiles) {
      layer->AddTile(t);
      data->m_arrTiles.Add(t);
      if (t->m_arrDrawObjs.GetSize() > data->m_nMaxLayers) data->m_nMaxLayers = t->m_arrDrawObjs.GetSize();
    }
    layer->m_dataControl.CommitData();
  }
  plat::gl::Bitmap Frame(float level, float overlook = 0) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    CMapStatus s = StatusAt(level, 0, 0, overlook);
    s.winRound = CVRect(0, 0, kSide, kSide);
    layer->Draw(s, 0);
    glPopMatrix();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl_->ReadPixels();
  }
  // (x, y) from the centre, y up.
  static uint32_t At(const plat::gl::Bitmap& f, int x, int y) { return f.Pixel(kSide / 2 + x, kSide / 2 - 1 - y); }

  std::unique_ptr<plat::gl::Context> gl_;
  _zenmo_vi::CBGLContext context;
  VeilStyle style;
  ProbeLayer* layer = nullptr;
};

TEST_F(IndoorLayerDrawTest, RegionsAndTheirOutlines) {
  // One region draw layer: its fill, never its outline.
  GridDrawLayerMan* single = Tile({7});
  AddRegion(single->m_arrDrawObjs[0], 10, 10, 30, 30, kRed);
  AddBand(single->m_arrDrawObjs[0], 5, 40, 35, 45, kBlue);
  Commit({single});
  plat::gl::Bitmap f = Frame(18);
  EXPECT_EQ(At(f, 20, 20), kRed);
  EXPECT_EQ(At(f, 20, 42), kClear);
  EXPECT_TRUE(layer->log.empty());
  // Two region draw layers: the outlines of index 1 only.
  GridDrawLayerMan* two = Tile({7, 7});
  AddRegion(two->m_arrDrawObjs[0], 10, 10, 30, 30, kRed);
  AddBand(two->m_arrDrawObjs[0], 5, 40, 35, 45, kBlue);
  AddRegion(two->m_arrDrawObjs[1], -30, -30, -10, -10, kGreen);
  AddBand(two->m_arrDrawObjs[1], -35, -45, -5, -40, kBlue);
  Commit({two});
  f = Frame(18);
  EXPECT_EQ(At(f, 20, 20), kRed);
  EXPECT_EQ(At(f, -20, -20), kGreen);
  EXPECT_EQ(At(f, -20, -43), kBlue);
  EXPECT_EQ(At(f, 20, 42), kClear);
  EXPECT_EQ(layer->log, std::vector<std::string>{"borders"});
  // A tile with a nonzero status and levels up to 16 draw nothing.
  layer->log.clear();
  f = Frame(16.4f);
  EXPECT_EQ(At(f, 20, 20), kClear);
  GridDrawLayerMan* broken = Tile({7});
  broken->m_nStatus = 1;
  AddRegion(broken->m_arrDrawObjs[0], 10, 10, 30, 30, kRed);
  Commit({broken});
  f = Frame(18);
  EXPECT_EQ(At(f, 20, 20), kClear);
}

TEST_F(IndoorLayerDrawTest, OutlineSetsAbove150000IndicesAreLeftOut) {
  GridDrawLayerMan* t = Tile({7, 7});
  AddRegion(t->m_arrDrawObjs[1], -30, -30, -10, -10, kGreen);
  AddBand(t->m_arrDrawObjs[1], -35, -45, -5, -40, kBlue);
  t->m_arrDrawObjs[1]->m_arrCasingKeys.Add(Range(kBlue, 0, 150000));  // counted, out of range
  Commit({t});
  plat::gl::Bitmap f = Frame(18);
  EXPECT_EQ(At(f, -20, -20), kGreen);
  EXPECT_EQ(At(f, -20, -43), kClear);
}

TEST_F(IndoorLayerDrawTest, VeilOverTheMapWhileABuildingIsInFocusFrom19) {
  style.veil.color = 0x8000FF00;  // green at half alpha
  GridDrawLayerMan* t = Tile({7}, 19);
  AddRegion(t->m_arrDrawObjs[0], 10, 10, 30, 30, kRed);
  Commit({t});
  // No focus: no veil.
  plat::gl::Bitmap f = Frame(19);
  EXPECT_EQ(At(f, -50, -50), kClear);
  layer->SetFocusBuilding(CVString("A0000000000000000001"));
  ASSERT_EQ(layer->GetFocusFlag(), 1);
  f = Frame(19);
  const uint32_t veiled = At(f, -50, -50);
  EXPECT_NEAR(static_cast<int>((veiled >> 8) & 0xFF), 128, 2);
  EXPECT_EQ(veiled & 0xFF, 0u);
  EXPECT_EQ(At(f, 20, 20), kRed);  // the building over the veil
  // At 18 no veil; a transparent line style draws none either.
  f = Frame(18.4f);
  EXPECT_EQ(At(f, -50, -50), kClear);
  style.veil.color = 0x0000FF00;
  f = Frame(19);
  EXPECT_EQ(At(f, -50, -50), kClear);
}

// Rooms seen from the side: an overlook of -90 turns height into screen y.
class IndoorRoomsTest : public IndoorLayerDrawTest {
 protected:
  GridDrawLayerMan* Room(float height) {
    GridDrawLayerMan* t = Tile({8}, 19);
    GridDrawObj* obj = t->m_arrDrawObjs[0];
    AddWall(obj, -20, 20, height, kRed);
    // A roof: a square at the top (seen edge-on) and its outline.
    const _VPointF3 roof[4] = {{-20, -1, height}, {20, -1, height}, {-20, 1, height}, {20, 1, height}};
    for (const _VPointF3& v : roof) {
      _VPointF3 q = v;
      obj->m_arrRoofVertices.Add(q);
    }
    for (int k : {0, 1, 2, 1, 3, 2, 0, 1}) {
      uint16_t i = static_cast<uint16_t>(k);
      obj->m_arrRoofIndices.Add(i);
    }
    obj->m_arr3DKeys.Add(Range(kRed, 0, 6));
    obj->m_arr3DKeys.Add(Range(kGreen, 0, 6));
    obj->m_arr3DKeys.Add(Range(kBlue, 6, 2, 1));
    return t;
  }
};

TEST_F(IndoorRoomsTest, DepthPassWritesNoColourTheColourPassWallsAndRoofs) {
  GridDrawLayerMan* t = Room(40);
  t->m_fFade = 1;
  Commit({t});
  layer->skipColour = true;
  plat::gl::Bitmap f = Frame(19, -90);
  EXPECT_EQ(layer->log, (std::vector<std::string>{"depth", "colour"}));
  EXPECT_EQ(At(f, 0, 20), kClear);
  layer->skipColour = false;
  f = Frame(19, -90);
  EXPECT_EQ(At(f, 0, 20), kRed);  // the wall
  // Below 18 no rooms at all.
  layer->log.clear();
  f = Frame(17.4f, -90);
  EXPECT_TRUE(layer->log.empty());
}

struct RiseStep {
  int64_t advanceMs;   // before the frame
  int coveredUpTo;     // a row the wall covers
  int clearFrom;       // a row above its top (0: the full wall)
};

TEST_F(IndoorRoomsTest, RiseAcrossTheTickWrap) {
  testsupport::VirtualTime time(kNearWrap);
  ASSERT_EQ(_zenmo_vi::VGetTickCount(), 0xFFFFFFFFu - 99u);
  GridDrawLayerMan* t = Room(40);
  Commit({t});
  const RiseStep steps[] = {
      {0, 14, 18},    // first frame: 0.4 (16 rows)
      {100, 22, 26},  // 300 ms since the start: 0.6 (24 rows); the tick has wrapped
      {150, 34, 38},  // 450 ms: 0.9 (36 rows), then full after the frame
      {10, 38, 0},    // full, though only 460 ms passed
  };
  int n = 0;
  for (const RiseStep& s : steps) {
    time.Advance(s.advanceMs);
    plat::gl::Bitmap f = Frame(19, -90);
    EXPECT_EQ(At(f, 0, s.coveredUpTo), kRed) << "frame " << n;
    if (s.clearFrom) {
      EXPECT_EQ(At(f, 0, s.clearFrom), kClear) << "frame " << n;
    }
    ++n;
  }
  // A new room past 500 ms at its second frame is full at once.
  GridDrawLayerMan* late = Room(40);
  Commit({late});
  Frame(19, -90);
  time.Advance(301);
  plat::gl::Bitmap f = Frame(19, -90);
  EXPECT_EQ(At(f, 0, 38), kRed);
}

TEST_F(IndoorRoomsTest, SeventyThousandWallVerticesDrawWhole) {
  GridDrawLayerMan* t = Tile({8}, 19);
  t->m_fFade = 1;
  GridDrawObj* obj = t->m_arrDrawObjs[0];
  AddWall(obj, -40, -30, 20, kRed);
  // Zero-area triangles up to the last wall, past two pieces of 30,000.
  auto filler = [&](int n) {
    for (int i = 0; i < n; ++i) {
      _VPointF3 q{0, 0, 0};
      obj->m_arrWallVertices.Add(q);
      unsigned c = kRed;
      obj->m_arrWallColors.Add(c);
    }
  };
  filler(69987);
  AddWall(obj, 30, 40, 20, kRed);  // vertices 69,993 to 69,998
  filler(1);
  ASSERT_EQ(obj->m_arrWallVertices.GetSize(), 70000);
  // Walls, no roofs, no outlines: a third each.
  obj->m_arr3DKeys.Add(Range(kRed, 0, 70000));
  obj->m_arr3DKeys.Add(Range(kRed, 0, 0));
  obj->m_arr3DKeys.Add(Range(kRed, 0, 0));
  Commit({t});
  plat::gl::Bitmap f = Frame(19, -90);
  EXPECT_EQ(At(f, -35, 10), kRed);
  EXPECT_EQ(At(f, 35, 10), kRed);
}

}  // namespace indoor_layer_draw_tests
