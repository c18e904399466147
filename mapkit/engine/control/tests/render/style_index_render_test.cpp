// Style modes and style mode indices through the real style engine: a map
// control in mode 1 (index 0) and in mode 8 (index 4, overlay row 18). The
// POI label data places the shops with their icons, and the base-map
// layer's road arrows get their textures and draw in the overlay's colour.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/control/GridLayer.h"
#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/LineDrawObj.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/VStyle.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/control/tests/render/poi_data_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/record_schema.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/test_support.h"

namespace style_index_render_tests {

using namespace grid_draw_support;
using mapframe::FacadeScript;
using mapframe::RecordingFacade;
using peer_mapdata::StyleCellDesc;
using peer_mapdata::StyleRecordDesc;
using peer_mapdata::StyleRowDesc;

constexpr int kSide = 256;
constexpr int kLevels = 18;
constexpr uint32_t kRoadStyle = 1;
constexpr uint32_t kShopStyle = 500;
constexpr uint32_t kRoadFill = 0xFF2020C0;
// Row 0's arrow, and the arrow of row 18 that mode 8 lays over it.
constexpr uint32_t kArrow = 0xFF00C000;
constexpr uint32_t kOverlayArrow = 0xFFC00000;
constexpr int kIconSide = 16;

struct ModeRow {
  int mode;
  uint32_t arrow;  // the colour its arrows draw in
};
constexpr ModeRow kModes[] = {{1, kArrow}, {8, kOverlayArrow}};

std::vector<uint8_t> Solid(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4)
    for (int k = 0; k < 4; ++k) px[i + k] = static_cast<uint8_t>(rgba >> (8 * k));
  return px;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

// Row 0 with a plain road, its arrow and a shop; row 18 with another arrow
// for the road only; the pack with a white arrow and the shop's icon.
CVStyle* OpenStyles() {
  const std::string folder = testsupport::FreshDir("style_index_styles") + "/";
  peer_mapdata::PackDesc pack;
  pack.entries = peer_mapdata::StyleTables(nlohmann::json::array(), nlohmann::json::array(),
                                           nlohmann::json::array(), nlohmann::json::array());
  pack.entries.push_back({"arrow.png", peer_mapdata::EncodePng(32, 32, Solid(32, 32, 0xFFFFFFFF))});
  pack.entries.push_back({"shop.png", peer_mapdata::EncodePng(kIconSide, kIconSide,
                                                              Solid(kIconSide, kIconSide, 0xFF00FFFF))});
  if (!Write(folder + "ResPack.rs", peer_mapdata::WritePack(pack))) return nullptr;
  peer_mapdata::RecordSchema schema;
  StyleRowDesc main;
  main.color = 0xFF000000;
  main.levels.assign(kLevels, {StyleCellDesc{kRoadStyle, {1, 2}}, StyleCellDesc{kShopStyle, {3, 4}}});
  main.records = {
      StyleRecordDesc{"LineStyle", 1, {{3, kRoadFill}, {5, 40}, {12, 1}}, {}, {}},
      StyleRecordDesc{"ArrowStyle", 2, {{2, kArrow}}, {{4, "arrow.png"}}, {}},
      StyleRecordDesc{"PointStyle", 3, {{5, 0}}, {{4, "shop"}}, {}},
      StyleRecordDesc{"PointTextStyle", 4, {{2, 0xFFFFFFFF}, {5, 12}}, {}, {}},
  };
  StyleRowDesc overlay;
  overlay.color = 0xFF000000;
  overlay.levels.assign(kLevels, {StyleCellDesc{kRoadStyle, {5}}});
  overlay.records = {StyleRecordDesc{"ArrowStyle", 5, {{2, kOverlayArrow}}, {{4, "arrow.png"}}, {}}};
  if (!Write(folder + "mapstyle.sty", peer_mapdata::WriteStyleRow(main, schema)) ||
      !Write(folder + "interspecialmapstyle.sty", peer_mapdata::WriteStyleRow(overlay, schema)))
    return nullptr;
  return OpenStyleFolder(folder);
}

bool Near(uint32_t got, uint32_t want, int tolerance = 3) {
  for (int k = 0; k < 4; ++k)
    if (std::abs(static_cast<int>((got >> (8 * k)) & 0xFF) - static_cast<int>((want >> (8 * k)) & 0xFF)) > tolerance)
      return false;
  return true;
}

// The base-map layer with a data facade that always has data waiting.
class WaitingGrid : public CGridLayer {
 public:
  int GetUpdateReason(const CMapStatus&) override { return kLayerUpdateDataWaiting; }
};

// A style engine of its own for each mode: images loaded in one mode stay
// in the shared records and would hide a failed load in the next.
struct StyleHold {
  StyleHold() : style(OpenStyles()) {}
  ~StyleHold() {
    if (style) style->Release();
  }
  CVStyle* style;
};

class StyleIndexRender : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    _zenmo_vi::BGLSetDpiScale(1.0f);
  }

  testsupport::VirtualTime vt_;
  std::unique_ptr<plat::gl::Context> gl_;
};

// Four shops well apart at level 18 around the window's centre.
TEST_F(StyleIndexRender, ShopsKeepTheirIconsInModesOneAndEight) {
  constexpr int kMid = 1000000;
  CMapStatus status;
  status.fLevel = 18;
  status.ptCenter = {kMid, kMid};
  status.winRound = CVRect(0, 0, kSide, kSide);
  _zenmo_vi::CBGLContext ctx;
  ctx.InitGL();
  ctx.SetViewport(kSide, kSide);
  const float offset[2] = {0, 0};
  ctx.SetCamera(offset, kSide, kSide, 0, 0, 0, 0, 1.0f);
  CZVDBEntiy entity;
  entity.SetID(TileId(18, 18));
  CZVDBGeoLayer labels;
  labels.m_nType = kGeoPointLabel;
  const int at[4][2] = {{-90, -60}, {20, -60}, {-90, 60}, {20, 60}};
  for (int i = 0; i < 4; ++i) {
    CZVDBGeoMPointLable l;
    l.m_nX = kMid + at[i][0];
    l.m_nY = kMid + at[i][1];
    l.m_nStyleID = static_cast<int32_t>(kShopStyle);
    l.m_cDirection = 1;
    l.m_nPriority = 5;
    l.m_nPoiIDLow = static_cast<uint32_t>(i + 1);
    poitest::SetText(l.m_szText, "Shop");
    labels.AddObject(kGeoPointLabel, 0, &l);
  }
  entity.AddLayer(labels);
  CZVDBEntiySet set;
  set.AddEntity(&entity);

  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(row.mode);
    StyleHold styles;
    ASSERT_NE(styles.style, nullptr);
    mapframe::RecordingMapControl control;
    control.SetStyleMode(row.mode);
    TestLayer layer(styles.style);
    layer.SetMapControl(&control);
    layer.SetStyleMode(row.mode);
    CPOIData d;
    d.m_pLayer = &layer;
    d.SetGLContext(&ctx);
    d.Clear();
    d.m_nLevel = 18;
    CLabelGrid::Reset(status.winRound);
    d.Update(nullptr, &set, status, 0, 1);
    const auto placed = poitest::Records<tagPoiLabel>(d.m_mapPointLabels);
    EXPECT_EQ(placed.size(), 4u);
    int icons = 0;
    for (auto& [key, rec] : placed) {
      tagTextureEntry* e = rec->strIconKey.IsEmpty() ? nullptr : layer.FindTexture(rec->strIconKey);
      icons += e && e->nWidth == kIconSide;
    }
    EXPECT_EQ(icons, 4);
    d.Clear();
  }
}

// A road across the tile with an arrow pattern: the layer builds it on the
// data side and draws it with the arrow's texture.
TEST_F(StyleIndexRender, RoadArrowsDrawInModesOneAndEight) {
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(RecordingFacade::Register(), VI_S_OK);
  IVInterface* out = nullptr;
  ASSERT_EQ(RecordingFacade::CreateFunc(CVString(kVMapDataInterface), &out), VI_S_OK);
  RecordingFacade* facade = RecordingFacade::Instance();
  auto script = std::make_shared<FacadeScript>();
  RecordingFacade::SetScript(script);
  CZVDBID tile;
  tile.m_cLevel = tile.m_cDataLevel = tile.m_cDrawLevel = tile.m_cAskedLevel = 18;
  tile.m_nDataType = 1;
  tile.m_rectBound = CVRect(0, 1024, 1024, 0);
  peer_mapdata::TileDesc t;
  peer_mapdata::TileObject road;
  road.points = {{100, 512, 0}, {900, 512, 0}};
  t.layers.push_back(peer_mapdata::TileLayer{4, {peer_mapdata::TileSet{static_cast<int32_t>(kRoadStyle), {road}, {}, {}}},
                                             0, 0, {}});
  script->tiles[FacadeScript::TileKey(tile)] = peer_mapdata::WriteBinaryTile(t);
  script->listed = {tile};
  CMapStatus status;
  status.fLevel = 18;
  status.ptCenter = {0, 0};
  status.winRound = CVRect(0, 0, kSide, kSide);
  status.mapRound = tagMapQuadrangle::FromRect(CVRect(-10, 1034, 1034, -10));

  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(row.mode);
    StyleHold styles;
    ASSERT_NE(styles.style, nullptr);
    mapframe::RecordingMapControl control;
    control.SetStyleMode(row.mode);
    auto* layer = new WaitingGrid;
    layer->AddRef();
    layer->SetDataEngine(facade);
    layer->SetStyleEngine(styles.style);
    layer->SetMapControl(&control);
    layer->SetGLContext(control.GetGLContext());
    layer->SetStyleMode(row.mode);
    layer->Update(status);
    glViewport(0, 0, kSide, kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrthof(0, 1024, 0, 1024, -4000, 4000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    layer->Draw(status, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const plat::gl::Bitmap f = gl_->ReadPixels();

    // Every arrow range the build made has its texture now.
    auto* front = static_cast<CGridData*>(layer->m_dataControl.GetBuffer(0));
    ASSERT_NE(front, nullptr);
    int ranges = 0, textured = 0;
    for (int i = 0; i < front->m_arrMain.GetSize(); ++i) {
      for (int k = 0; k < front->m_arrMain[i]->m_arrShapeObjs.GetSize(); ++k) {
        auto* line = dynamic_cast<CLineDrawObj*>(front->m_arrMain[i]->m_arrShapeObjs[k]);
        for (int r = 0; line && r < line->m_arrPatternKeys.GetSize(); ++r) {
          ++ranges;
          tagTextureEntry* e = layer->FindTexture(line->m_arrPatternKeys[r].strTexKey);
          textured += e && e->nTextureName != 0;
        }
      }
    }
    EXPECT_EQ(ranges, 1);
    EXPECT_EQ(textured, ranges);
    // The arrow (32 units wide) over the road's fill (40) at its middle.
    const uint32_t middle = f.Pixel(500 / 4, kSide - 1 - 512 / 4);
    EXPECT_TRUE(Near(middle, row.arrow)) << std::hex << middle;
    layer->Release();
  }
  RecordingFacade::SetScript(nullptr);
  facade->Release();
}

}  // namespace style_index_render_tests
