// The indoor layers, as ratios in one run: UpdateLabels of 2,000 indoor
// labels on a 1080 x 1920 window beside a bare loop testing and marking the
// same grown boxes in a byte grid; a frame of 40 tiles with regions and 3-D
// rooms beside the same arrays drawn by bare GL calls (Mesa llvmpipe).
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/painted_frame.h"
#include "bench/support/timed.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/indoor/GridIndoorLayer.h"
#include "mapkit/engine/indoor/PoiIndoorMarkLayer.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"

using namespace _zenmo_framework;

namespace {

constexpr int kWidth = 1080, kHeight = 1920;
constexpr int kLabels = 2000;
// Centre of the camera in whole map units; label positions are stored in sixteenths of a unit.
constexpr double kCx = 1000000, kCy = 1000000;

class LabelFacade : public mapframe::EmptyFacade {
 public:
  // Answers only the indoor data type with kind 0 and gives null for everything else. The set is
  // borrowed: LabelScene owns it and stores its address here.
  CZVDBEntiySet* GetData(int type, int, const tagMapQuadrangle*, int kind, CVBundle*) override {
    return type == kIndoorDataEngineType && kind == 0 ? set : nullptr;
  }
  CZVDBEntiySet* set = nullptr;
};

struct LabelScene {
  LabelScene() {
    gl = plat::gl::Context::Create(kWidth, kHeight);
    // Without a GL context the constructor stops here, leaving layer_ null and screen empty. Users
    // of the layer must test both gl and layer_ first.
    if (!gl) return;
    _zenmo_vi::BGLSetDpiScale(1.0f);
    CVComRegistry::Init();
    auto* icon = style.Add<tagStyleImage>(1, kStylePointIcon);
    icon->strName = "pin";
    // The image carries the name that the icon style refers to, and both styles have id 1, the
    // m_nStyleID given to every label below.
    style.Image("pin", 24, 24);
    style.Add<tagVectorTextStyle>(1, kStyleText)->uStyle = 12;
    ctx.InitGL();
    ctx.SetViewport(kWidth, kHeight);
    const float offset[2] = {0, 0};
    ctx.SetCamera(offset, kWidth, kHeight, 0, 0, 0, 0, 1.0f);
    // Labels spread over the window (the camera's pixels per map unit).
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ctx.WorldToScreenFF(0, 0, 0, &x0, &y0);
    ctx.WorldToScreenFF(1000, 1000, 0, &x1, &y1);
    // Measures the scale by projecting two points 1000 units apart. Window y grows downwards while
    // map y grows upwards, so the y difference is taken the other way round to come out positive.
    const double perUnitX = (x1 - x0) / 1000.0, perUnitY = (y0 - y1) / 1000.0;
    // The fixed seed gives each LabelScene the same labels, so the layer and the bare loop work on
    // identical positions.
    std::mt19937 rng(7);
    CZVDBGeoLayer layer;
    layer.m_nType = 3;
    for (int i = 0; i < kLabels; ++i) {
      CZVDBGeoMPointLable l;
      const double sx = std::uniform_real_distribution<double>(-kWidth / 2.0, kWidth / 2.0)(rng);
      const double sy = std::uniform_real_distribution<double>(-kHeight / 2.0, kHeight / 2.0)(rng);
      // Turns a pixel offset from the centre into a map position. At 0.5 pixels per unit, an sx of
      // 100 is 200 units, and (1000000 + 200) * 16 is stored as 16003200.
      l.m_nX = static_cast<int32_t>((kCx + sx / perUnitX) * 16);
      l.m_nY = static_cast<int32_t>((kCy + sy / perUnitY) * 16);
      l.m_nStyleID = 1;
      l.m_nPriority = static_cast<uint16_t>(rng() % 1000);
      l.m_cDirection = static_cast<uint8_t>(rng() % 4);
      const std::string name = "Room " + std::to_string(i);
      for (size_t k = 0; k < name.size(); ++k) l.m_szText[k] = static_cast<uint16_t>(name[k]);
      layer.AddObject(3, 1, &l);
      // Keeps the same point in window pixels for BM_BareLabelBoxes, with y flipped: offsets of
      // 100 and 200 become (640, 760) on the 1080 by 1920 window.
      screen.push_back({static_cast<float>(kWidth / 2.0 + sx), static_cast<float>(kHeight / 2.0 - sy)});
    }
    entity.AddLayer(layer);
    CZVDBID id;
    id.m_nDataType = kIndoorDataEngineType;
    // The bound runs from 0 to 16777216 on both axes, so the camera centre at 1000000 and the
    // labels around it lie well inside; status.mapRound below uses the same square.
    id.m_rectBound = CVRect(0, 1 << 24, 1 << 24, 0);
    entity.SetID(id);
    set.AddEntity(&entity);
    set.UnionBound(CVRect(0, 1 << 24, 1 << 24, 0));
    facade.set = &set;
    IVInterface* out = nullptr;
    CPoiIndoorMarkLayer::CreateInstance(CVString(kIndoorPoiLayerInterface), &out);
    // The factory hands out an interface pointer. The cast gives access to the concrete layer's
    // members, and the reference it holds is released in the destructor.
    layer_ = static_cast<CPoiIndoorMarkLayer*>(out);
    layer_->SetStyleEngine(&style);
    layer_->SetGLContext(&ctx);
    layer_->SetDataEngine(&facade);
    status.fLevel = 19;
    status.ptCenter = {kCx, kCy};
    status.winRound = CVRect(0, 0, kWidth, kHeight);
    status.mapRound = tagMapQuadrangle::FromRect(CVRect(0, 1 << 24, 1 << 24, 0));
  }
  ~LabelScene() {
    // Released in the destructor's body, while the style, context and facade given to the layer
    // still exist. Members are then destroyed in reverse order, so gl, declared first, goes last.
    if (layer_) layer_->Release();
  }

  std::unique_ptr<plat::gl::Context> gl;
  grid_draw_support::TableStyle style;
  _zenmo_vi::CBGLContext ctx;
  LabelFacade facade;
  CZVDBEntiy entity;
  CZVDBEntiySet set;
  CPoiIndoorMarkLayer* layer_ = nullptr;
  CMapStatus status;
  std::vector<std::pair<float, float>> screen;
};

void BM_IndoorUpdateLabels(benchmark::State& state) {
  LabelScene scene;
  if (!scene.gl || !scene.layer_) {
    state.SkipWithError("no GL");
    return;
  }
  int placed = 0;
  for (auto _ : state) {
    // The label grid is reached through a static call and so outlives a pass; it is reset each
    // time, as the bare loop clears its byte grid, so that a pass starts without the boxes of the
    // one before.
    CLabelGrid::Reset(scene.status.winRound);
    HJ_TIMED(scene.layer_->UpdateLabels(scene.status, nullptr, 1));
    // Order matters: UpdateLabels works out the labels, CommitLabels publishes them, and only then
    // does GetFrontData below return this pass's result.
    HJ_TIMED(scene.layer_->CommitLabels());
    CMapStatus d = scene.status;
    int wait = 0;
    auto* front = static_cast<CPOIIndoorData*>(scene.layer_->m_dataControl.GetFrontData(&d, &wait));
    placed = front ? front->m_mapLabels.GetCount() : 0;
  }
  if (placed == 0) state.SkipWithError("no label was placed");
  state.counters["placed"] = placed;
}
BENCHMARK(BM_IndoorUpdateLabels)->Unit(benchmark::kMillisecond);

// The same boxes (icon 24 x 24 with a text below, grown by 26 and clipped)
// tested and marked in a byte grid.
void BM_BareLabelBoxes(benchmark::State& state) {
  // Only the window positions of the scene are used. If there is no GL context the list is empty
  // and the placed == 0 check reports it.
  LabelScene scene;
  // One byte per pixel with an extra column and row; the row stride is therefore kWidth + 1, and
  // the indexing below has to use the same figure.
  std::vector<uint8_t> grid(static_cast<size_t>(kWidth + 1) * (kHeight + 1));
  int placed = 0;
  for (auto _ : state) {
    std::fill(grid.begin(), grid.end(), 0);
    placed = 0;
    for (const auto& [x, y] : scene.screen) {
      // A label at (540, 960) gets the box 490 to 590 by 922 to 1012. One at (10, 5) is clipped at
      // the window's corner to 0 to 60 by 0 to 57.
      const int l = std::max(0, static_cast<int>(x - 24) - 26), r = std::min(kWidth, static_cast<int>(x + 24) + 26);
      const int t = std::max(0, static_cast<int>(y - 12) - 26), b = std::min(kHeight, static_cast<int>(y + 26) + 26);
      bool free = true;
      // Labels are taken in the order of the list, without regard to priority. The first marked
      // byte ends both loops, so a blocked label is usually cheaper than a free one, which has its
      // whole box tested and then marked.
      for (int yy = t; yy < b && free; ++yy)
        for (int xx = l; xx < r; ++xx)
          if (grid[static_cast<size_t>(yy) * (kWidth + 1) + xx]) {
            free = false;
            break;
          }
      if (!free) continue;
      for (int yy = t; yy < b; ++yy)
        HJ_TIMED(std::fill_n(grid.begin() + static_cast<std::ptrdiff_t>(yy) * (kWidth + 1) + l, r - l, 1));
      ++placed;
    }
    benchmark::DoNotOptimize(grid.data());
  }
  if (placed == 0) state.SkipWithError("no label was placed");
  // Boxes overlap: a grid that kept no marks lets every label in.
  if (placed == static_cast<int>(scene.screen.size())) state.SkipWithError("no box was marked in the grid");
  state.counters["placed"] = placed;
}
BENCHMARK(BM_BareLabelBoxes)->Unit(benchmark::kMillisecond);

constexpr int kTiles = 40;
constexpr int kFrameSide = 512;

tagDrawKey Range(uint32_t color, int start, int count) {
  // start and count refer to vertices or to indices, depending on the array the key is meant for:
  // FillTile counts vertices for walls and indices for regions and roofs.
  tagDrawKey key;
  SetDrawKeyColor(key, color);
  key.nStart = start;
  key.nCount = count;
  return key;
}

// One tile: a grid of rooms as regions (type 7) and as extruded rooms
// (type 8: walls, roofs and roof outlines).
void FillTile(GridDrawObj* regions, GridDrawObj* rooms) {
  for (int gy = 0; gy < 8; ++gy) {
    for (int gx = 0; gx < 8; ++gx) {
      // Rooms are 100 units wide at a spacing of 120, so the last one ends at 7 * 120 + 110 = 950,
      // inside the tile's 1024 units. The 64 rooms make 256 region vertices, well within 16-bit
      // indices.
      const float x0 = gx * 120.0f + 10, y0 = gy * 120.0f + 10, x1 = x0 + 100, y1 = y0 + 100;
      const int base = regions->m_arrRegionVerticesF.GetSize();
      for (const _VPointF3& v : {_VPointF3{x0, y0, 0}, _VPointF3{x1, y0, 0}, _VPointF3{x0, y1, 0}, _VPointF3{x1, y1, 0}}) {
        _VPointF3 q = v;
        regions->m_arrRegionVerticesF.Add(q);
      }
      // Splits the square into the triangles 0 1 2 and 1 3 2. The second room starts at base 4 and
      // gets 4 5 6 and 5 7 6.
      for (int k : {0, 1, 2, 1, 3, 2}) {
        uint16_t i = static_cast<uint16_t>(base + k);
        regions->m_arrRegionIndices.Add(i);
      }
      // Unlike the region's vertices, these corners go round the outline, so c[s] and its
      // successor are the two ends of a wall, and % 4 closes the ring.
      const _VPointF3 c[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
      for (int s = 0; s < 4; ++s) {
        const _VPointF3 a = c[s], b = c[(s + 1) % 4];
        // Each wall is two triangles, from the floor at 0 up to 30, with one colour per vertex. A
        // room adds 24 wall vertices and a tile 1536.
        for (const _VPointF3& v : {a, b, _VPointF3{b.x, b.y, 30}, a, _VPointF3{b.x, b.y, 30}, _VPointF3{a.x, a.y, 30}}) {
          _VPointF3 q = v;
          rooms->m_arrWallVertices.Add(q);
          unsigned colour = 0xFF808080u;
          rooms->m_arrWallColors.Add(colour);
        }
      }
      const int roof = rooms->m_arrRoofVertices.GetSize();
      for (const _VPointF3& v : c) {
        _VPointF3 q{v.x, v.y, 30};
        rooms->m_arrRoofVertices.Add(q);
      }
      for (int k : {0, 1, 2, 0, 2, 3}) {
        uint16_t i = static_cast<uint16_t>(roof + k);
        rooms->m_arrRoofIndices.Add(i);
      }
    }
  }
  regions->m_arrFillKeys.Add(Range(0xFF3366CC, 0, regions->m_arrRegionIndices.GetSize()));
  rooms->m_arr3DKeys.Add(Range(0xFF808080, 0, rooms->m_arrWallVertices.GetSize()));
  rooms->m_arr3DKeys.Add(Range(0xFFCCCCCC, 0, rooms->m_arrRoofIndices.GetSize()));
  // The keys are pushed in the order walls, roofs, roof outlines; the outline key is there but has
  // a count of 0.
  rooms->m_arr3DKeys.Add(Range(0xFF000000, 0, 0));
}

struct FrameScene {
  FrameScene() {
    gl = plat::gl::Context::Create(kFrameSide, kFrameSide);
    if (!gl) return;
    IVInterface* out = nullptr;
    CGridIndoorLayer::CreateInstance(CVString(kIndoorLayerInterface), &out);
    layer = static_cast<CGridIndoorLayer*>(out);
    layer->SetGLContext(&ctx);
    // Filled through GetBuffer(2) and then committed; BM_BareFrame40Tiles picks up the same tiles
    // afterwards through GetBuffer(1).
    auto* data = static_cast<CGridIndoorData*>(layer->m_dataControl.GetBuffer(2));
    for (int t = 0; t < kTiles; ++t) {
      auto* tile = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
      tile->m_id.m_nDataType = kIndoorDataEngineType;
      tile->m_id.m_cDataLevel = 18;
      tile->m_id.m_cAskedLevel = 18;
      tile->m_id.m_nGridX = t;
      // Lays the tiles out in 8 columns and 5 rows round the origin. Tile 0 spans x -4096 to -3072
      // and y -2560 to -1536, tile 39 x 3072 to 4096 and y 1536 to 2560.
      tile->m_id.m_rectBound = CVRect((t % 8) * 1024 - 4096, (t / 8 + 1) * 1024 - 2560, (t % 8 + 1) * 1024 - 4096,
                                      (t / 8) * 1024 - 2560);
      tile->m_fFade = 1;
      // The order is relied on elsewhere: FillTile and DrawBareIndoorFrame take index 0 for the
      // regions and index 1 for the rooms.
      for (int type : {7, 8}) {
        auto* obj = _zenmo_vi::VNew<GridDrawObj>(1, __FILE__, __LINE__);
        obj->m_pLayer = layer;
        obj->m_nSetType = type;
        tile->m_arrDrawObjs.Add(obj);
      }
      FillTile(tile->m_arrDrawObjs[0], tile->m_arrDrawObjs[1]);
      layer->AddTile(tile);
      data->m_arrTiles.Add(tile);
    }
    data->m_nMaxLayers = 2;
    layer->m_dataControl.CommitData();
    status.fLevel = 16.5f + 1.5f;  // 18: regions and rooms
    status.fOverlooking = -40;
    status.winRound = CVRect(0, 0, kFrameSide, kFrameSide);
  }
  ~FrameScene() {
    if (layer) layer->Release();
  }
  void Projection() {
    glViewport(0, 0, kFrameSide, kFrameSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // 8192 units across 512 pixels make 16 units per pixel, so a tile is 64 pixels wide before the
    // tilt. The function leaves the modelview matrix current and at identity, which the push and
    // pop of the frame loops build on.
    glOrthof(-4096, 4096, -4096, 4096, -8192, 8192);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }

  std::unique_ptr<plat::gl::Context> gl;
  _zenmo_vi::CBGLContext ctx;
  CGridIndoorLayer* layer = nullptr;
  CMapStatus status;
};

void BM_IndoorFrame40Tiles(benchmark::State& state) {
  FrameScene scene;
  if (!scene.gl || !scene.layer) {
    state.SkipWithError("no GL");
    return;
  }
  scene.Projection();
  bench_gl::PaintedThenCleared(kFrameSide, kFrameSide);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Keeps whatever Draw does to the modelview matrix from carrying over into the next frame.
    glPushMatrix();
    HJ_TIMED(scene.layer->Draw(scene.status, 0));
    glPopMatrix();
    // Waits until the frame is really rendered, since GL calls may return before their work is
    // done.
    glFinish();
  }
  CMapStatus status = scene.status;
  int wait = 0;
  const auto* drawn = static_cast<CGridIndoorData*>(scene.layer->m_dataControl.GetFrontData(&status, &wait));
  // The null test comes first because the tile count is read through the pointer. The pending GL
  // error and the painted check then cover what a tile count cannot show.
  if (drawn == nullptr || drawn->m_arrTiles.GetSize() != kTiles || glGetError() != GL_NO_ERROR ||
      !bench_gl::PaintedThenCleared(kFrameSide, kFrameSide)) {
    state.SkipWithError("the 40 tiles were not drawn");
  }
}
BENCHMARK(BM_IndoorFrame40Tiles)->Unit(benchmark::kMillisecond);

// The same arrays: fills, then walls and roofs in a depth and a colour pass.
void DrawBareIndoorFrame(const FrameScene& scene, CGridIndoorData* data) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  // Applies the tilt of -40 degrees about the x axis once, outside the tile loop; each tile then
  // adds its own translation inside a push and pop.
  glRotatef(scene.status.fOverlooking, 1, 0, 0);
  glEnableClientState(GL_VERTEX_ARRAY);
  for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
    GridDrawLayerMan* tile = data->m_arrTiles[t];
    const CVRect& r = tile->m_id.m_rectBound;
    glPushMatrix();
    glTranslatef(static_cast<float>(r.left), static_cast<float>(r.bottom), 0);
    GridDrawObj* regions = tile->m_arrDrawObjs[0];
    // The colour of the fill key 0xFF3366CC with the lowest byte as red: CC, 66 and 33 are 0.8,
    // 0.4 and 0.2.
    glColor4f(0.8f, 0.4f, 0.2f, 1);
    glVertexPointer(3, GL_FLOAT, 0, regions->m_arrRegionVerticesF.GetData());
    glDrawElements(GL_TRIANGLES, regions->m_arrRegionIndices.GetSize(), GL_UNSIGNED_SHORT,
                   regions->m_arrRegionIndices.GetData());
    glPopMatrix();
  }
  // The depth buffer is cleared again and the depth test switched on only here, after the flat
  // fills, so the rooms are tested against each other and not against the floor.
  glClear(GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  for (int pass = 0; pass < 2; ++pass) {
    // pass doubles as the mask: in pass 0 red, green and blue are not written, in pass 1 they are.
    glColorMask(pass, pass, pass, GL_TRUE);
    for (int t = 0; t < data->m_arrTiles.GetSize(); ++t) {
      GridDrawLayerMan* tile = data->m_arrTiles[t];
      const CVRect& r = tile->m_id.m_rectBound;
      GridDrawObj* rooms = tile->m_arrDrawObjs[1];
      glPushMatrix();
      glTranslatef(static_cast<float>(r.left), static_cast<float>(r.bottom), 0);
      if (pass) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, rooms->m_arrWallColors.GetData());
      }
      glVertexPointer(3, GL_FLOAT, 0, rooms->m_arrWallVertices.GetData());
      glDrawArrays(GL_TRIANGLES, 0, rooms->m_arrWallVertices.GetSize());
      // Switched off before the roofs, which have no colour array; left on, the pointer would
      // still refer to the wall colours.
      if (pass) glDisableClientState(GL_COLOR_ARRAY);
      glVertexPointer(3, GL_FLOAT, 0, rooms->m_arrRoofVertices.GetData());
      glDrawElements(GL_TRIANGLES, rooms->m_arrRoofIndices.GetSize(), GL_UNSIGNED_SHORT,
                     rooms->m_arrRoofIndices.GetData());
      glPopMatrix();
    }
  }
  // These settings outlive the function, so they are put back for the next frame, whose fills are
  // drawn without a depth test.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopMatrix();
}

void BM_BareFrame40Tiles(benchmark::State& state) {
  FrameScene scene;
  if (!scene.gl || !scene.layer) {
    state.SkipWithError("no GL");
    return;
  }
  scene.Projection();
  auto* data = static_cast<CGridIndoorData*>(scene.layer->m_dataControl.GetBuffer(1));
  bench_gl::PaintedThenCleared(kFrameSide, kFrameSide);
  for (auto _ : state) {
    // The clear and the matrix push are part of the function here, whereas BM_IndoorFrame40Tiles
    // does both outside its Draw call.
    HJ_TIMED(DrawBareIndoorFrame(scene, data));
    glFinish();
  }
  if (data->m_arrTiles.GetSize() != kTiles || glGetError() != GL_NO_ERROR ||
      !bench_gl::PaintedThenCleared(kFrameSide, kFrameSide))
    state.SkipWithError("the 40 tiles were not drawn");
}
BENCHMARK(BM_BareFrame40Tiles)->Unit(benchmark::kMillisecond);

}  // namespace
