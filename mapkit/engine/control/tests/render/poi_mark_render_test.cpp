// The POI mark layer drawn by the map control: icons and names of point
// labels at their placements once the texture loader delivered them, and
// the fade asking for frames while it runs.
#include <gtest/gtest.h>

#include "mapkit/engine/control/PoiMarkLayer.h"
#include "mapkit/engine/control/TextureLoader.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/control/tests/render/map_frame_fixture.h"
#include "mapkit/engine/control/tests/render/pixel_box.h"
#include "mapkit/engine/control/tests/render/poi_data_support.h"
#include "mapkit/engine/control/tests/render/poi_mark_support.h"

namespace mapframe_test {
namespace {

using grid_draw_support::TableStyle;

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int kAt = 1000000;

class PoiMarkRenderTest : public MapFrameTest {
 protected:
  void SetUp() override {
    MapFrameTest::SetUp();
    auto* pin = style_.Add<tagStyleImage>(1, kStylePointIcon);
    pin->strName = "pin";
    pin->nValue = 1;
    style_.Image("pin", 20, 10);
    auto* text = style_.Add<tagVectorTextStyle>(1, kStyleText);
    text->uStyle = 12;
    text->uTextColor = 0xFF000000u;
    layer_ = control->AddLayer(nullptr, 4, 100, CVString("mappoi"));
    ASSERT_NE(dynamic_cast<CPoiMarkLayer*>(layer_), nullptr);
    layer_->SetDataEngine(&facade_);
    layer_->SetStyleEngine(&style_);
    entity_.SetID(grid_draw_support::TileId(18, 18));
  }
  void TearDown() override {
    MapFrameTest::TearDown();
    CTextureLoader::StopQueue();
  }

  // One point label at the centre with the placement.
  void Label(int placement) {
    entity_.Release();
    entity_.SetID(grid_draw_support::TileId(18, 18));
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoPointLabel;
    CZVDBGeoMPointLable l;
    l.m_nX = kAt;
    l.m_nY = kAt;
    l.m_nStyleID = 1;
    l.m_cDirection = static_cast<uint8_t>(placement);
    l.m_nPriority = 5;
    // A name of its own per placement: a kept key would keep its placement.
    for (int i = 0; i < 4; ++i) l.m_szText[i] = static_cast<uint16_t>("WWWW"[i]);
    l.m_szText[4] = static_cast<uint16_t>('a' + placement % 26);
    layer.AddObject(kGeoPointLabel, 0, &l);
    entity_.AddLayer(layer);
    set_ = std::make_unique<CZVDBEntiySet>();
    set_->AddEntity(&entity_);
    set_->UnionBound(CVRect(kAt - 500, kAt + 500, kAt + 500, kAt - 500));
    facade_.set = set_.get();
  }
  // Frames until the labels' textures arrived and their fades ended.
  plat::gl::Bitmap Settled() {
    for (int i = 0; i < 40; ++i) {
      driver->SetDrawFlag(true);
      driver->Step(16);
      FrameDriver::Settle();
      EXPECT_TRUE(testsupport::Eventually([] { return !CTextureLoader::IsQueueBusy(); }, 30000));
    }
    return driver->Gl().ReadPixels();
  }
  static PixelBox Dark(const plat::gl::Bitmap& f) {
    PixelBox b{f.width, f.height, 0, 0};
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const uint32_t p = f.Pixel(x, y);
        if ((p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && ((p >> 16) & 0xFF) < 0x60) {
          b.left = std::min(b.left, x);
          b.top = std::min(b.top, y);
          b.right = std::max(b.right, x + 1);
          b.bottom = std::max(b.bottom, y + 1);
        }
      }
    return b.right == 0 ? PixelBox{} : b;
  }

  TableStyle style_;
  poimark::LabelFacade facade_;
  CZVDBEntiy entity_;
  std::unique_ptr<CZVDBEntiySet> set_;
  CBaseLayer* layer_ = nullptr;
};

TEST_F(PoiMarkRenderTest, IconAndNameByPlacement) {
  struct Row {
    int placement;
    bool text;
    // Where the name lies against the icon box.
    enum Side { kBelow, kRight, kAbove, kLeft, kOn, kNone } side;
  };
  const std::vector<Row> rows = {{0, true, Row::kBelow}, {1, true, Row::kRight}, {2, true, Row::kAbove},
                                 {3, true, Row::kLeft},  {4, true, Row::kOn},    {7, false, Row::kNone}};
  // Placement 7 with a name is not placed by the data; as an icon-only
  // label (no text) it draws its icon.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.placement);
    Label(r.placement);
    if (!r.text) {
      CZVDBGeoObjSet** sets = nullptr;
      ASSERT_GT(entity_.GetLayerObjSets(kGeoPointLabel, &sets), 0);
      static_cast<CZVDBGeoMPointLable*>(sets[0]->GetData()[0])->m_szText[0] = 0;
    }
    Show(18, 0, 0, kAt, kAt);
    control->UpdateLayer(layer_);
    const plat::gl::Bitmap f = Settled();
    const PixelBox icon = FindColour(f, kWhite);
    // The 20 x 10 icon centred on the view's centre (a name on it covers
    // some of its pixels).
    if (r.side != Row::kOn) {
      EXPECT_EQ(icon.Width(), 20);
      EXPECT_EQ(icon.Height(), 10);
    }
    EXPECT_NEAR((icon.left + icon.right) / 2.0, kWidth / 2.0, 1);
    EXPECT_NEAR((icon.top + icon.bottom) / 2.0, kHeight / 2.0, 1);
    const PixelBox name = Dark(f);
    switch (r.side) {
      case Row::kBelow: EXPECT_GE(name.top, icon.bottom - 1); break;
      case Row::kRight: EXPECT_GE(name.left, icon.right - 1); break;
      case Row::kAbove: EXPECT_LE(name.bottom, icon.top + 1); break;
      case Row::kLeft: EXPECT_LE(name.right, icon.left + 1); break;
      case Row::kOn:
        EXPECT_GT(name.right, icon.left);
        EXPECT_LT(name.left, icon.right);
        break;
      case Row::kNone: EXPECT_EQ(name.right, 0); break;
    }
    if (r.side != Row::kNone) {
      EXPECT_GT(name.Width(), 10);
    }
  }
}

TEST_F(PoiMarkRenderTest, ANewLabelFadesInFrameByFrame) {
  Label(1);
  Show(18, 0, 0, kAt, kAt);
  control->UpdateLayer(layer_);
  auto frontAlpha = [this]() -> float {
    auto* front = static_cast<CPOIData*>(layer_->m_dataControl.GetBuffer(0));
    if (!front || front->GetState() != kLayerDataInFront || front->m_mapPointLabels.GetCount() != 1) return -1;
    _zenmo_vi::POSITION pos = front->m_mapPointLabels.GetStartPosition();
    CVString k;
    void* v = nullptr;
    front->m_mapPointLabels.GetNextAssoc(pos, k, v);
    return static_cast<tagPoiLabel*>(v)->fAlpha.Get();
  };
  std::vector<float> seen;
  for (int i = 0; i < 40; ++i) {
    driver->SetDrawFlag(true);
    driver->Step(16);
    FrameDriver::Settle();
    ASSERT_TRUE(testsupport::Eventually([] { return !CTextureLoader::IsQueueBusy(); }, 30000));
    const float a = frontAlpha();
    if (a >= 0) seen.push_back(a);
  }
  ASSERT_GE(seen.size(), 3u);
  // Rising through the fade (0.3 + the rise, drawn as the stored value),
  // then shown at 1.
  EXPECT_LT(seen.front(), 0.6f);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1] - 1e-6f) << i;
  EXPECT_FLOAT_EQ(seen.back(), 1.0f);
}

// A road name along a horizontal road through the centre and, with an icon,
// an icon-only point label above it.
class PoiRoadRenderTest : public PoiMarkRenderTest {
 protected:
  // The icon lies iconAbove map units above the road.
  void Road(int halfLength, bool withIcon, int iconAbove = 200) {
    RoadBetween({-halfLength, 0}, {halfLength, 0}, "ROAD", withIcon, iconAbove);
  }
  void RoadBetween(std::pair<int, int> from, std::pair<int, int> to, const std::string& name, bool withIcon,
                   int iconAbove = 200) {
    auto* text = style_.Add<tagVectorTextStyle>(2, kStyleText);
    text->uStyle = 12;
    text->uTextColor = 0xFF000000u;
    entity_.Release();
    entity_.SetID(grid_draw_support::TileId(18, 18));
    if (withIcon) {
      CZVDBGeoLayer points;
      points.m_nType = kGeoPointLabel;
      CZVDBGeoMPointLable l;
      l.m_nX = kAt;
      l.m_nY = kAt + iconAbove;
      l.m_nStyleID = 1;
      l.m_cDirection = 4;
      l.m_nPriority = 5;
      points.AddObject(kGeoPointLabel, 0, &l);
      entity_.AddLayer(points);
    }
    CZVDBGeoLayer roads;
    roads.m_nType = kGeoJoinedLabel;
    CZVDBGeoMArcLable r;
    for (size_t i = 0; i < name.size(); ++i) r.m_szText[i] = static_cast<uint16_t>(name[i]);
    r.m_nLabelValue = 3;
    r.m_nPointCount = 2;
    r.m_nPointBytes = 24;
    r.m_pPoints = static_cast<uint32_t*>(_zenmo_vi::CVMem::Allocate(24, __FILE__, __LINE__));
    const std::pair<int, int> ends[2] = {from, to};
    for (int i = 0; i < 2; ++i) {
      r.m_pPoints[3 * i] = static_cast<uint32_t>(kAt + ends[i].first);
      r.m_pPoints[3 * i + 1] = static_cast<uint32_t>(kAt + ends[i].second);
      r.m_pPoints[3 * i + 2] = 0;
    }
    roads.AddObject(kGeoJoinedLabel, 2, &r);
    entity_.AddLayer(roads);
    set_ = std::make_unique<CZVDBEntiySet>();
    set_->AddEntity(&entity_);
    set_->UnionBound(CVRect(kAt - 5000, kAt + 5000, kAt + 5000, kAt - 5000));
    facade_.set = set_.get();
  }
  // Dark pixels in the band of rows around the centre.
  static int DarkNearCentre(const plat::gl::Bitmap& f) {
    int n = 0;
    for (int y = kHeight / 2 - 12; y < kHeight / 2 + 12; ++y)
      for (int x = 0; x < f.width; ++x) {
        const uint32_t p = f.Pixel(x, y);
        n += (p & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && ((p >> 16) & 0xFF) < 0x60 ? 1 : 0;
      }
    return n;
  }
  tagTextureEntry* RoadTextEntry() {
    for (int i = 0; i < 3; ++i) {
      auto* d = static_cast<CPOIData*>(layer_->m_dataControl.GetBuffer(i));
      if (!d) continue;
      for (auto& [k, rec] : poitest::Records<tagPoiLineLabel>(d->m_mapRoadLabels))
        if (tagTextureEntry* e = layer_->FindTexture(rec->strTextKey)) return e;
    }
    return nullptr;
  }
};

TEST_F(PoiRoadRenderTest, ANameIsDrawnGlyphByGlyphAlongItsRoad) {
  poitest::PositionsFlag off(0);
  Road(150, false);
  Show(18, 0, 0, kAt, kAt);
  control->UpdateLayer(layer_);
  const plat::gl::Bitmap f = Settled();
  EXPECT_GT(DarkNearCentre(f), 20);
  tagTextureEntry* e = RoadTextEntry();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->arrValues.GetSize(), 4);  // one advance per glyph
}

TEST_F(PoiRoadRenderTest, ARunWithAnotherAdvanceCountDrawsNothing) {
  poitest::PositionsFlag off(0);
  Road(150, false);
  Show(18, 0, 0, kAt, kAt);
  control->UpdateLayer(layer_);
  // Frames until the data holds the name; its texture is then still loading.
  tagTextureEntry* e = nullptr;
  for (int i = 0; i < 20 && !e; ++i) {
    driver->SetDrawFlag(true);
    driver->Step(16);
    FrameDriver::Settle();
    e = RoadTextEntry();
  }
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->nTextureName, 0u);  // still loading: no advances measured yet
  e->arrValues.SetSize(3);
  const plat::gl::Bitmap f = Settled();
  EXPECT_EQ(DarkNearCentre(f), 0);
  EXPECT_EQ(e->arrValues.GetSize(), 0);
}

TEST_F(PoiRoadRenderTest, AFirstRunWithoutOffsetsDrawsNothingOfTheName) {
  poitest::PositionsFlag off(0);
  Road(150, false);
  Show(18, 0, 0, kAt, kAt);
  control->UpdateLayer(layer_);
  ASSERT_GT(DarkNearCentre(Settled()), 20);
  // The data thread sleeps and has nothing to rebuild: an empty run goes
  // before the drawn one.
  auto* front = static_cast<CPOIData*>(layer_->m_dataControl.GetBuffer(0));
  ASSERT_NE(front, nullptr);
  auto roads = poitest::Records<tagPoiLineLabel>(front->m_mapRoadLabels);
  ASSERT_FALSE(roads.empty());
  for (auto& [k, rec] : roads) {
    ASSERT_GT(rec->arrRuns.GetSize(), 0);
    rec->arrRuns.InsertAt(0, new tagPoiLineSegment);
  }
  EXPECT_EQ(DarkNearCentre(Settled()), 0);
}

TEST_F(PoiRoadRenderTest, DataOfLevelFifteenViewedAtSixteenAndAHalf) {
  poitest::PositionsFlag off(0);
  Road(1500, true);
  Show(15, 0, 0, kAt, kAt);
  control->UpdateLayer(layer_);
  const plat::gl::Bitmap at15 = Settled();
  EXPECT_GT(DarkNearCentre(at15), 20);
  EXPECT_GT(FindColour(at15, kWhite).Width(), 0);
  // No new data from here on: the level 15 data stays in front.
  facade_.set = nullptr;
  Show(16.5f, 0, 0, kAt, kAt);
  const plat::gl::Bitmap at16 = Settled();
  EXPECT_GT(FindColour(at16, kWhite).Width(), 0) << "point labels are drawn";
  EXPECT_EQ(DarkNearCentre(at16), 0) << "line labels are not";
}

TEST_F(PoiMarkRenderTest, BubblesMirroredAroundTheirCornerWithTheNameInTheMiddle) {
  // Icon style 1 becomes a bubble: stretch columns 4..16, rows 2..8.
  auto* pin = static_cast<tagStyleImage*>(style_.GetStyle(1, 18, kStylePointIcon, 0, 0));
  pin->bStretch = 1;
  pin->stretchLeft = 4;
  pin->stretchRight = 16;
  pin->stretchTop = 2;
  pin->stretchBottom = 8;
  struct Row {
    int placement;
    bool right, down;  // the bubble lies right of / below the label point
  };
  const std::vector<Row> rows = {{101, true, false}, {102, false, false}, {103, false, true}, {104, true, true},
                                 {105, true, false}, {106, false, false}, {107, false, true}, {108, true, true}};
  const int cx = kWidth / 2, cy = kHeight / 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.placement);
    Label(r.placement);
    Show(18, 0, 0, kAt, kAt);
    control->UpdateLayer(layer_);
    const plat::gl::Bitmap f = Settled();
    const PixelBox bubble = FindColour(f, kWhite);
    ASSERT_GT(bubble.Width(), 20);  // wider than the icon: the name's width in the middle
    if (r.right) {
      EXPECT_NEAR(bubble.left, cx, 1);
    } else {
      EXPECT_NEAR(bubble.right, cx, 1);
    }
    if (r.down) {
      EXPECT_NEAR(bubble.top, cy, 1);
    } else {
      EXPECT_NEAR(bubble.bottom, cy, 1);
    }
    const PixelBox name = Dark(f);
    ASSERT_GT(name.Width(), 0);
    EXPECT_GE(name.left, bubble.left);
    EXPECT_LE(name.right, bubble.right);
    EXPECT_GE(name.top, bubble.top);
    EXPECT_LE(name.bottom, bubble.bottom);
  }
}

TEST_F(PoiRoadRenderTest, NamesReadLeftToRightOrTopToBottom) {
  poitest::PositionsFlag off(0);
  // "WWii" is heavy at its start: read forwards, the dark pixels lean to
  // the left (across) or to the top (upright).
  struct Row {
    const char* name;
    std::pair<int, int> from, to;
    bool upright;
  };
  const std::vector<Row> rows = {
      {"left to right", {-120, 0}, {120, 0}, false},
      {"right to left", {120, 0}, {-120, 0}, false},
      {"upwards", {0, -120}, {0, 120}, true},
      {"downwards", {0, 120}, {0, -120}, true},
  };
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A name of its own per row: a kept key would keep its run.
    RoadBetween(r.from, r.to, "WWii" + std::string(static_cast<size_t>(row++), 'i'), false);
    Show(18, 0, 0, kAt, kAt);
    control->UpdateLayer(layer_);
    const plat::gl::Bitmap f = Settled();
    // Ink weighs by how much it darkens the blue of the cleared frame.
    double mass = 0, moment = 0;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const double w = 255.0 - ((f.Pixel(x, y) >> 16) & 0xFF);
        if (w < 8) continue;
        mass += w;
        moment += w * (r.upright ? y : x);
      }
    ASSERT_GT(mass, 0);
    const double centre = moment / mass;
    // Where the ink starts and ends (weights above half of the strongest).
    int lo = 1 << 30, hi = -1;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        if (255 - ((f.Pixel(x, y) >> 16) & 0xFF) > 64) {
          const int c = r.upright ? y : x;
          lo = std::min(lo, c);
          hi = std::max(hi, c);
        }
    ASSERT_GE(hi, lo);
    const double sum = centre - (lo + hi) / 2.0;
    const int n = 1;
    EXPECT_LT(sum / n, 0) << "the start of the name comes first";
  }
}

}  // namespace
}  // namespace mapframe_test
