// The traffic layer's drawing on a real GL ES context, with draw objects
// made by hand: the order of the casing and fill sweeps, the tiles a level
// leaves out, the pass markers, and a tile of 70,000 strip vertices drawn
// whole on GL ES 1.1 (left out on the indexed path).
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/traffic/tests/traffic_layer_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"
#include "testing/support/test_support.h"

namespace traffic_layer_draw_tests {
namespace {

using namespace traffic_layer_support;

constexpr int kSide = 128;
constexpr uint32_t kRed = 0xFF0000FF;
constexpr uint32_t kBlue = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kClear = 0xFF000000;

// Logs every pass it draws as "<name> casing" or "<name> fill".
class LoggingLayer : public CTrafficLayer {
 public:
  std::map<const GridDrawObj*, std::string> names;
  std::vector<std::string> log;

 protected:
  void DrawObject(const CMapStatus& status, const CZVDBID& id, GridDrawObj* obj, bool casing) override {
    log.push_back(names[obj] + (casing ? " casing" : " fill"));
    CTrafficLayer::DrawObject(status, id, obj, casing);
  }
};

void AddQuad(GridDrawObj* obj, float x0, float y0, float x1, float y1) {
  const _VPointF3 p[4] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
  for (const _VPointF3& v : p) {
    _VPointF3 q = v;
    obj->m_arrLineVertices.Add(q);
    obj->m_arrLineTexCoords.Add(0.5f);
    obj->m_arrLineTexCoords.Add(0.5f);
  }
  const int b = obj->m_arrLineVertices.GetSize() - 4;
  for (int k : {0, 1, 2, 1, 3, 2}) {
    uint16_t index = static_cast<uint16_t>(b + k);
    obj->m_arrLineIndices.Add(index);
  }
}

tagDrawKey Range(uint32_t color, int start, int count, const char* texture = nullptr) {
  tagDrawKey key;
  SetDrawKeyColor(key, color);
  key.nStart = start;
  key.nCount = count;
  if (texture) key.strTexKey = CVString(texture);
  return key;
}

class TrafficLayerDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    context.bGL11 = 1;  // the context is GL ES 1.1
    IVInterface* out = nullptr;
    layer = new LoggingLayer;
    ASSERT_EQ(layer->QueryInterface(CVString(kTrafficLayerInterface), &out), VI_S_OK);
    layer->SetGLContext(&context);
    // Map units at level 18 around (0, 0) are pixels from the centre.
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(-kSide / 2, kSide / 2, -kSide / 2, kSide / 2, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  void TearDown() override {
    if (layer) layer->Release();
  }
  // A tile at the origin whose draw objects are made by the callers.
  GridDrawLayerMan* Tile(const std::string& name, int objects, int askedLevel = 18, int type = 4) {
    auto* t = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    t->m_id = TrafficTile(0, 0, 18);
    t->m_id.m_rectBound = CVRect(0, 8192, 8192, 0);
    t->m_id.m_cAskedLevel = static_cast<int8_t>(askedLevel);
    for (int i = 0; i < objects; ++i) {
      auto* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
      obj->m_pLayer = layer;
      obj->m_nSetType = type;
      t->m_arrDrawObjs.Add(obj);
      layer->names[obj] = name + std::to_string(i);
    }
    return t;
  }
  // Puts the tiles into the pending data and commits it.
  void Commit(const std::vector<GridDrawLayerMan*>& tiles) {
    CTrafficData* data = static_cast<CTrafficData*>(layer->m_dataControl.GetBuffer(2));
    data->Clear();
    for (GridDrawLayerMan* t : tiles) {
      layer->AddTile(t);
      data->m_arrTiles.Add(t);
      if (t->m_arrDrawObjs.GetSize() > data->m_nMaxLayers) data->m_nMaxLayers = t->m_arrDrawObjs.GetSize();
    }
    layer->m_dataControl.CommitData();
  }
  plat::gl::Bitmap Frame(float level) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glPushMatrix();
    CMapStatus s = StatusAt(level, 0, 0);
    layer->Draw(s, 0);
    glPopMatrix();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return gl_->ReadPixels();
  }
  static uint32_t At(const plat::gl::Bitmap& f, int x, int y) { return f.Pixel(kSide / 2 + x, kSide / 2 - 1 - y); }

  std::unique_ptr<plat::gl::Context> gl_;
  _zenmo_vi::CBGLContext context;
  LoggingLayer* layer = nullptr;
};

TEST_F(TrafficLayerDrawTest, CasingThenFillPerIndexAndTheLevelsLeftOut) {
  GridDrawLayerMan* a = Tile("a", 3, 10);
  GridDrawLayerMan* b = Tile("b", 1, 14);
  GridDrawLayerMan* high = Tile("h", 1, 15);
  GridDrawLayerMan* areas = Tile("s", 1, 10, 7);  // not lines: never drawn
  for (GridDrawLayerMan* t : {a, b, high})
    for (int i = 0; i < t->m_arrDrawObjs.GetSize(); ++i) {
      GridDrawObj* obj = t->m_arrDrawObjs[i];
      AddQuad(obj, -5, -5, 5, 5);
      obj->m_arrCasingKeys.Add(Range(kBlue, 0, 4));
      obj->m_arrLineKeys.Add(Range(kRed, 0, 4));
    }
  // b's object is empty: its passes are taken (markers alternate) but draw
  // nothing.
  b->m_arrDrawObjs[0]->m_arrLineVertices.RemoveAll();
  Commit({a, b, high, areas});
  Frame(14.4f);  // h asked for 15: left out at 14
  EXPECT_EQ(layer->log, (std::vector<std::string>{"a0 casing", "b0 casing", "a0 fill", "b0 fill", "a1 casing",
                                                   "a1 fill", "a2 casing", "a2 fill"}));
  for (GridDrawLayerMan* t : {a, b, high, areas})
    for (int i = 0; i < t->m_arrDrawObjs.GetSize(); ++i) EXPECT_EQ(t->m_arrDrawObjs[i]->m_nDrawPass, 21);
  layer->log.clear();
  Frame(15);
  EXPECT_EQ(layer->log, (std::vector<std::string>{"a0 casing", "b0 casing", "h0 casing", "a0 fill", "b0 fill",
                                                   "h0 fill", "a1 casing", "a1 fill", "a2 casing", "a2 fill"}));
  // Hidden: nothing at all.
  layer->log.clear();
  layer->SetShow(0);
  Frame(15);
  EXPECT_TRUE(layer->log.empty());
}

TEST_F(TrafficLayerDrawTest, SeventyThousandStripVerticesDrawWhole) {
  // Casing quad (-30..30) first; then 69,996 vertices on one corner of the
  // fill quad (zero-area triangles), then the fill quad (-10..10); and a
  // patterned range whose texture has no entry (20..30 up): left out.
  auto build = [&](bool gl11) {
    context.bGL11 = gl11 ? 1 : 0;
    GridDrawLayerMan* t = Tile(gl11 ? "strip" : "indexed", 1);
    GridDrawObj* obj = t->m_arrDrawObjs[0];
    AddQuad(obj, -30, -30, 30, 30);
    const _VPointF3 corner{-10, -10, 0};
    for (int i = 0; i < 69996; ++i) {
      _VPointF3 c = corner;
      obj->m_arrLineVertices.Add(c);
      obj->m_arrLineTexCoords.Add(0.5f);
      obj->m_arrLineTexCoords.Add(0.5f);
    }
    AddQuad(obj, -10, -10, 10, 10);
    AddQuad(obj, 20, 20, 30, 30);
    const int n = obj->m_arrLineVertices.GetSize();
    EXPECT_EQ(n, 70008);
    obj->m_strVertexKey = CVString(gl11 ? "v11" : "v10");
    obj->m_strTexCoordKey = CVString(gl11 ? "t11" : "t10");
    obj->m_arrCasingKeys.Add(Range(kBlue, 0, 4));
    // Strip ranges count vertices, indexed ones indices.
    if (gl11) {
      obj->m_arrLineKeys.Add(Range(kRed, 4, 70000));
      obj->m_arrLineKeys.Add(Range(kGreen, 70004, 4, "pattern.png"));
    } else {
      obj->m_arrLineKeys.Add(Range(kRed, 6, 6));
      obj->m_arrLineKeys.Add(Range(kGreen, 12, 6, "pattern.png"));
    }
    return t;
  };
  Commit({build(true)});
  plat::gl::Bitmap f = Frame(18);
  EXPECT_EQ(At(f, 0, 0), kRed);
  EXPECT_EQ(At(f, 20, 0), kBlue);
  EXPECT_EQ(At(f, 25, 25), kBlue);  // the pattern range is not drawn
  EXPECT_EQ(At(f, 50, 0), kClear);
  EXPECT_EQ(layer->GetVertexBufferCount(), 2);  // vertices and texture coordinates
  // The second frame draws from the cached buffers the same.
  f = Frame(18);
  EXPECT_EQ(At(f, 0, 0), kRed);
  // Indexed, the object passes 16-bit indices: left out whole.
  Commit({build(false)});
  f = Frame(18);
  EXPECT_EQ(At(f, 0, 0), kClear);
  EXPECT_EQ(At(f, 20, 0), kClear);
}

}  // namespace
}  // namespace traffic_layer_draw_tests
