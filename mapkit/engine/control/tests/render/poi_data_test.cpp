// The POI label data: point and road label placement on a real camera, the
// label grid invariants over random label sets, fading and texture uses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiData.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;

constexpr int kW = 400;
constexpr int kH = 400;
constexpr int kCentre = 1000000;

CVString U(const std::string& s) { return CVString(s.c_str()); }

void SetText(uint16_t* units, const std::string& s) {
  for (size_t i = 0; i < s.size() && i < kLabelTextUnits - 1; ++i) units[i] = static_cast<uint8_t>(s[i]);
}

struct Marked {
  int count = 0;
  CVRect box;
};

Marked MarkedCells() {
  Marked m;
  const uint8_t* c = CLabelGrid::GetCells();
  const int cols = CLabelGrid::GetColumns(), rows = CLabelGrid::GetRows();
  m.box = CVRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (c[y * cols + x]) {
        ++m.count;
        m.box.left = std::min(m.box.left, x);
        m.box.top = std::min(m.box.top, y);
        m.box.right = std::max(m.box.right, x + 1);
        m.box.bottom = std::max(m.box.bottom, y + 1);
      }
  return m;
}

// Texture keys as held (they carry characters above 0xFF).
std::vector<CVString> RecordKeys(CPOIData& d) {
  std::vector<CVString> keys;
  for (auto* map : {&d.m_mapPointLabels, &d.m_mapFadingPoints}) {
    _zenmo_vi::POSITION pos = map->GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      map->GetNextAssoc(pos, k, v);
      keys.push_back(static_cast<tagPoiLabel*>(v)->strIconKey);
      keys.push_back(static_cast<tagPoiLabel*>(v)->strTextKey);
    }
  }
  for (auto* map : {&d.m_mapRoadLabels, &d.m_mapFadingRoads}) {
    _zenmo_vi::POSITION pos = map->GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      map->GetNextAssoc(pos, k, v);
      keys.push_back(static_cast<tagPoiLineLabel*>(v)->strIconKey);
      keys.push_back(static_cast<tagPoiLineLabel*>(v)->strTextKey);
    }
  }
  return keys;
}

class PoiDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kW, kH, &error);
    ASSERT_TRUE(gl_) << error;
    _zenmo_vi::BGLSetDpiScale(1.0f);
    layer_ = std::make_unique<TestLayer>(&style_);
    // Point style 1: icon 20 x 10; text style 1: font 10.
    Point(1, "pin", 20, 10);
    Text(1, 10);
    Text(2, 10);  // text only
    SetView(18, 0, 0);
  }

  tagStyleImage* Point(uint32_t id, const char* name, int w, int h) {
    auto* p = style_.Add<tagStyleImage>(id, kStylePointIcon);
    p->strName = name;
    p->nValue = static_cast<int32_t>(id);
    style_.Image(name, w, h);
    return p;
  }
  tagVectorTextStyle* Text(uint32_t id, unsigned font) {
    auto* t = style_.Add<tagVectorTextStyle>(id, kStyleText);
    t->uStyle = font;
    t->uTextColor = 0xFF000000u + id;
    return t;
  }

  void SetView(float level, float overlook, float rotation) {
    status_.fLevel = level;
    status_.fOverlooking = overlook;
    status_.fRotation = rotation;
    status_.ptCenter = {kCentre, kCentre};
    status_.winRound = CVRect(0, 0, kW, kH);
    const float offset[2] = {0, 0};
    if (!ctx_.initFlag) ctx_.InitGL();
    ctx_.SetViewport(kW, kH);
    ctx_.SetCamera(offset, kW, kH, 0, 0, overlook, rotation, static_cast<float>(1.0 / std::pow(2.0, 18.0 - level)));
  }

  // A fresh data for an update, the grid reset to the window.
  std::unique_ptr<CPOIData> NewData() {
    auto d = std::make_unique<CPOIData>();
    d->m_pLayer = layer_.get();
    d->SetGLContext(&ctx_);
    d->m_nLevel = static_cast<int>(std::lround(status_.fLevel));
    CLabelGrid::Reset(status_.winRound);
    return d;
  }
  CMapStatus Placing(const CPOIData&) {
    CMapStatus s = status_;
    s.winRound = CPOIData::PlacementWindow(status_);
    return s;
  }

  static CZVDBGeoMPointLable PointLabel(int dx, int dy, int style, const std::string& text, int dir,
                                        uint16_t priority = 10) {
    CZVDBGeoMPointLable l;
    l.m_nX = kCentre + dx;
    l.m_nY = kCentre + dy;
    l.m_nStyleID = style;
    l.m_cDirection = static_cast<uint8_t>(dir);
    l.m_nPriority = priority;
    SetText(l.m_szText, text);
    return l;
  }

  int Uses(const std::string& key) { return Uses(U(key)); }
  int Uses(const CVString& key) {
    tagTextureEntry* e = layer_->FindTexture(key);
    return e ? e->nUseCount : 0;
  }
  int TotalUses() {
    int total = 0;
    for (const auto& k : keys_) total += Uses(k);
    return total;
  }

  std::unique_ptr<plat::gl::Context> gl_;
  TableStyle style_;
  std::unique_ptr<TestLayer> layer_;
  _zenmo_vi::CBGLContext ctx_;
  CMapStatus status_;
  std::vector<std::string> keys_;
};

TEST_F(PoiDataTest, KeysKeepEveryStyleByte) {
  tagVectorTextStyle a, b;
  a.uStyle = 12;                 // regular, no halo
  b.uStyle = 12 | (2u << 24);    // halo 2 after a zero byte
  const CVString ka = CPOIData::TextTextureKey(a, U("name")), kb = CPOIData::TextTextureKey(b, U("name"));
  EXPECT_FALSE(ka == kb);
  EXPECT_EQ(ka.GetLength(), kb.GetLength());
  EXPECT_TRUE(CPOIData::PointLabelKey(5, -6, 2, U("ab")) == U("zm_5_-6_2_ab"));
  CZVDBGeoMArcLable road;
  road.m_nStyleKey = 7;
  SetText(road.m_szText, "Main");
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  EXPECT_TRUE(CPOIData::RoadLabelKey(road, 15, 1) == U("7_15_1Main"));
  RoadLabelPositionsEnabled = 1;
  road.m_arrLabelPos.Add(RoadLabPos{3, 4, 0, 0, 0});
  EXPECT_TRUE(CPOIData::RoadLabelKey(road, 15, 1) == U("7_15_1Main3_4"));
  RoadLabelPositionsEnabled = saved;
}

TEST_F(PoiDataTest, WindowRaisedByOverlook) {
  SetView(18, -45, 0);
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, static_cast<int>(kH * (1 - std::cos(M_PI / 4)) * 0.5));
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, 58);  // 14.6 % of 400
  SetView(18, 0, 0);
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, 0);
}

TEST_F(PoiDataTest, PointPlacementTable) {
  struct Row {
    const char* name;
    int style;
    std::string text;
    int dir;
    bool placed;
    CVRect cells;  // marked box
  };
  // Point at (200, 200); icon 20 x 10, text "ab" 20 x 10; gaps 4 grow by 2.
  const std::vector<Row> rows = {
      {"0 below", 1, "ab", 0, true, CVRect(188, 193, 212, 217)},
      {"1 right", 1, "ab", 1, true, CVRect(188, 193, 227, 207)},
      {"2 above", 1, "ab", 2, true, CVRect(188, 183, 212, 207)},
      {"3 left", 1, "ab", 3, true, CVRect(173, 193, 212, 207)},
      {"4 icon only", 1, "ab", 4, true, CVRect(188, 193, 212, 207)},
      {"5 with text", 1, "ab", 5, false, CVRect()},
      {"icon, no text: any code", 1, "", 7, true, CVRect(188, 193, 212, 207)},
      {"101 bottom-left", 1, "", 101, true, CVRect(198, 188, 222, 202)},
      {"102 bottom-right", 1, "", 102, true, CVRect(178, 188, 202, 202)},
      {"103 top-right", 1, "", 103, true, CVRect(178, 198, 202, 212)},
      {"104 top-left", 1, "", 104, true, CVRect(198, 198, 222, 212)},
      {"108 top-left", 1, "", 108, true, CVRect(198, 198, 222, 212)},
      {"109 fails", 1, "", 109, false, CVRect()},
      {"text only centred", 2, "ab", 0, true, CVRect(188, 193, 212, 207)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = NewData();
    CZVDBGeoMPointLable l = PointLabel(0, 0, r.style, r.text, r.dir);
    const CMapStatus s = Placing(*d);
    EXPECT_EQ(d->PlacePointLabel(nullptr, &l, s, 0), r.placed ? 1 : 0);
    const Marked m = MarkedCells();
    if (r.placed) {
      EXPECT_EQ(m.box, r.cells) << m.box.left << "," << m.box.top << "," << m.box.right << "," << m.box.bottom;
      EXPECT_EQ(m.count, r.cells.Width() * r.cells.Height());
      EXPECT_EQ(d->m_mapPointLabels.GetCount(), 1);
    } else {
      EXPECT_EQ(m.count, 0);
      EXPECT_EQ(d->m_mapPointLabels.GetCount(), 0);
    }
    d->Clear();
    EXPECT_EQ(layer_->FindTexture(U("pin_1")), nullptr);
  }
}

TEST_F(PoiDataTest, CombinedBoxAndGapGrowth) {
  tagStyleImage* p = Point(3, "both", 20, 10);
  p->bStretch = 1;
  p->stretchLeft = 4;                             // m1
  p->stretchRight = static_cast<uint8_t>(-2);     // m2
  p->stretchTop = 0;
  p->stretchBottom = 6;
  p->nGap = 6;  // grows by 4
  Text(3, 10);
  auto d = NewData();
  // Direction 9 would fail for a text; the alternative direction 4 is used.
  CZVDBGeoMPointLable l = PointLabel(0, 0, 3, "ab", 9);
  l.m_cAltDirection = 4;
  ASSERT_EQ(d->PlacePointLabel(nullptr, &l, Placing(*d), 0), 1);
  // Box (20 + 20 + 4 + 2) x (10 + 10 + 0 - 6) = 46 x 14 centred, grown by 4.
  EXPECT_EQ(MarkedCells().box, CVRect(173, 189, 227, 211));
  void* v = nullptr;
  ASSERT_TRUE(d->m_mapPointLabels.Lookup(CPOIData::PointLabelKey(kCentre, kCentre, 0, U("ab")).GetBuffer(), v));
  EXPECT_EQ(static_cast<tagPoiLabel*>(v)->nDirection, 4u);
}

TEST_F(PoiDataTest, WindowEdgesAndOverlook) {
  auto d = NewData();
  const CMapStatus s = Placing(*d);
  // Right and bottom edges lie outside; left and top inside.
  // World y runs up the screen.
  CZVDBGeoMPointLable right = PointLabel(200, 0, 2, "a", 0), bottom = PointLabel(0, -200, 2, "b", 0);
  CZVDBGeoMPointLable left = PointLabel(-200, 0, 2, "c", 0), top = PointLabel(0, 200, 2, "d", 0);
  EXPECT_EQ(d->PlacePointLabel(nullptr, &right, s, 0), 0);
  EXPECT_EQ(d->PlacePointLabel(nullptr, &bottom, s, 0), 0);
  EXPECT_EQ(d->PlacePointLabel(nullptr, &left, s, 0), 1);
  EXPECT_EQ(d->PlacePointLabel(nullptr, &top, s, 0), 1);
  d->Clear();
  // Tilted: nothing marked above 14.6 % of the window.
  SetView(18, -45, 0);
  d = NewData();
  const CMapStatus t = Placing(*d);
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    CZVDBGeoMPointLable l = PointLabel(static_cast<int>(rng() % 2000) - 1000, static_cast<int>(rng() % 4000) - 2000,
                                       2, "x" + std::to_string(i), 0);
    d->PlacePointLabel(nullptr, &l, t, 0);
  }
  EXPECT_GT(d->m_mapPointLabels.GetCount(), 0);
  EXPECT_GE(MarkedCells().box.top, 58);
  d->Clear();
}

struct Owner {
  static int Remove(CBaseLayerData*, const CVString&) {
    ++removed;
    return 1;
  }
  static int removed;
};
int Owner::removed = 0;

TEST_F(PoiDataTest, EvictionOnlyOfLowerPriority) {
  struct Row {
    const char* name;
    uint32_t other;
    CVRect otherRect;
    CVRect blocker;  // a plain mark no one owns; empty for none
    int placed;
  };
  const std::vector<Row> rows = {
      {"lower evicted", 5, CVRect(195, 195, 205, 205), CVRect(), 1},
      {"equal blocks", 10, CVRect(195, 195, 205, 205), CVRect(), 0},
      {"higher blocks", 11, CVRect(195, 195, 205, 205), CVRect(), 0},
      {"evicts one, still taken", 5, CVRect(195, 195, 205, 205), CVRect(210, 200, 212, 202), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = NewData();
    Owner::removed = 0;
    CLabelGrid::RegisterLabel(U("other"), &Owner::Remove, nullptr, r.other, r.otherRect);
    if (!r.blocker.IsRectEmpty()) CLabelGrid::Mark(r.blocker);
    CZVDBGeoMPointLable l = PointLabel(0, 0, 1, "ab", 1, 10);
    EXPECT_EQ(d->PlacePointLabel(nullptr, &l, Placing(*d), 0), r.placed);
    EXPECT_EQ(Owner::removed, r.other < 10 ? 1 : 0);
    d->Clear();
  }
}

// An entity of point labels (type 3) and road labels (type 6).
struct Entity {
  Entity() { entity.SetID(grid_draw_support::TileId(18, 18)); }
  CZVDBEntiy entity;
  void Points(const std::vector<CZVDBGeoMPointLable>& labels) {
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoPointLabel;
    for (const auto& l : labels) layer.AddObject(kGeoPointLabel, 0, &l);
    entity.AddLayer(layer);
  }
  void Roads(int styleId, const std::vector<CZVDBGeoMArcLable*>& labels) {
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoJoinedLabel;
    for (const auto* l : labels) layer.AddObject(kGeoJoinedLabel, styleId, l);
    entity.AddLayer(layer);
  }
};

TEST_F(PoiDataTest, AcrossUpdatesCarryAndFade) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  CZVDBEntiySet set;
  Entity a, b;
  a.Points({PointLabel(-50, 0, 1, "aa", 0, 20), PointLabel(60, 60, 2, "bb", 0, 10)});
  b.Points({PointLabel(0, -80, 1, "cc", 1, 15)});
  set.AddEntity(&a.entity);
  set.AddEntity(&b.entity);
  auto first = NewData();
  first->Update(nullptr, &set, status_, 0, 1);
  ASSERT_EQ(first->m_mapPointLabels.GetCount(), 3);
  // The drawing raised the alphas.
  auto setAlpha = [](CPOIData& d, float a) {
    _zenmo_vi::POSITION pos = d.m_mapPointLabels.GetStartPosition();
    while (pos) {
      CVString k;
      void* v = nullptr;
      d.m_mapPointLabels.GetNextAssoc(pos, k, v);
      static_cast<tagPoiLabel*>(v)->fAlpha.Set(a);
    }
  };
  setAlpha(*first, 0.7f);
  // A small pan: same keys, alpha carried, no fading copies (the later
  // entity's label is not both placed and fading).
  status_.ptCenter = {kCentre + 3.0, kCentre + 2.0};
  auto second = NewData();
  second->Update(first.get(), &set, status_, 0, 1);
  EXPECT_EQ(second->m_mapPointLabels.GetCount(), 3);
  EXPECT_EQ(second->m_mapFadingPoints.GetCount(), 0);
  _zenmo_vi::POSITION pos = second->m_mapPointLabels.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    second->m_mapPointLabels.GetNextAssoc(pos, k, v);
    EXPECT_FLOAT_EQ(static_cast<tagPoiLabel*>(v)->fAlpha.Get(), 0.7f);
  }
  // One label dropped: it fades, then goes once its alpha is low.
  CZVDBEntiySet fewer;
  fewer.AddEntity(&a.entity);
  auto third = NewData();
  third->Update(second.get(), &fewer, status_, 0, 1);
  EXPECT_EQ(third->m_mapPointLabels.GetCount(), 2);
  EXPECT_EQ(third->m_mapFadingPoints.GetCount(), 1);
  pos = third->m_mapFadingPoints.GetStartPosition();
  {
    CVString k;
    void* v = nullptr;
    third->m_mapFadingPoints.GetNextAssoc(pos, k, v);
    static_cast<tagPoiLabel*>(v)->fAlpha.Set(0.04f);
  }
  auto fourth = NewData();
  fourth->Update(third.get(), &fewer, status_, 0, 1);
  EXPECT_EQ(fourth->m_mapFadingPoints.GetCount(), 0);
  // A style mode change changes every key: old labels only fade.
  auto fifth = NewData();
  fifth->Update(fourth.get(), &fewer, status_, 1, 1);
  EXPECT_EQ(fifth->m_mapPointLabels.GetCount(), 2);
  EXPECT_EQ(fifth->m_mapFadingPoints.GetCount(), 2);
  pos = fifth->m_mapPointLabels.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    fifth->m_mapPointLabels.GetNextAssoc(pos, k, v);
    EXPECT_FLOAT_EQ(static_cast<tagPoiLabel*>(v)->fAlpha.Get(), 0.0f);
  }
  std::vector<CVString> keys;
  for (auto* d : {first.get(), second.get(), third.get(), fourth.get(), fifth.get()})
    for (const auto& k : RecordKeys(*d)) keys.push_back(k);
  for (auto* d : {first.get(), second.get(), third.get(), fourth.get(), fifth.get()}) d->Clear();
  for (const auto& k : keys) EXPECT_EQ(k.IsEmpty() ? 0 : Uses(k), 0);
  RoadLabelPositionsEnabled = saved;
}

CZVDBGeoMArcLable* Road(std::vector<std::unique_ptr<CZVDBGeoMArcLable>>& own, const std::vector<std::pair<int, int>>& pts,
                        const std::string& text, int priority) {
  auto r = std::make_unique<CZVDBGeoMArcLable>();
  SetText(r->m_szText, text);
  r->m_nLabelValue = priority;
  r->m_nPointCount = static_cast<uint16_t>(pts.size());
  r->m_nPointBytes = static_cast<int32_t>(pts.size() * 12);
  r->m_pPoints = static_cast<uint32_t*>(_zenmo_vi::CVMem::Allocate(r->m_nPointBytes, __FILE__, __LINE__));
  for (size_t i = 0; i < pts.size(); ++i) {
    r->m_pPoints[3 * i] = static_cast<uint32_t>(kCentre + pts[i].first);
    r->m_pPoints[3 * i + 1] = static_cast<uint32_t>(kCentre + pts[i].second);
    r->m_pPoints[3 * i + 2] = 0;
  }
  own.push_back(std::move(r));
  return own.back().get();
}

TEST_F(PoiDataTest, RoadNames) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  Text(20, 10);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> pts;
    std::string text;
    int placed;
    int boxesAtMost;  // one box for axis names
  };
  const double bend30 = 30 * M_PI / 180, bend20 = 20 * M_PI / 180;
  auto bent = [](double a) {
    return std::vector<std::pair<int, int>>{
        {-60, 0}, {0, 0}, {static_cast<int>(60 * std::cos(a)), static_cast<int>(60 * std::sin(a))}};
  };
  const std::vector<Row> rows = {
      {"straight", {{-100, 0}, {100, 0}}, "abcd", 1, 1},
      {"too short", {{-10, 0}, {10, 0}}, "abcd", 0, 0},
      {"bend 30", bent(bend30), "abcdefgh", 0, 0},
      {"bend 20", bent(bend20), "abcdefgh", 1, 0},
      {"diagonal", {{-100, -100}, {100, 100}}, "abcd", 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = NewData();
    CZVDBGeoMArcLable* l = Road(own, r.pts, r.text, 5);
    l->m_nStyleKey = 20;
    EXPECT_EQ(d->PlaceRoadLabel(nullptr, l, Placing(*d), 0), r.placed);
    if (r.placed) {
      ASSERT_EQ(d->m_mapRoadLabels.GetCount(), 1);
      _zenmo_vi::POSITION pos = d->m_mapRoadLabels.GetStartPosition();
      CVString k;
      void* v = nullptr;
      d->m_mapRoadLabels.GetNextAssoc(pos, k, v);
      auto* rec = static_cast<tagPoiLineLabel*>(v);
      ASSERT_EQ(rec->arrRuns.GetSize(), 1);
      EXPECT_EQ(rec->arrRuns[0]->arrOffsets.GetSize(), static_cast<int>(r.text.size()));
    }
    d->Clear();
  }
  RoadLabelPositionsEnabled = saved;
}

TEST_F(PoiDataTest, NameStepFaultRows) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  Text(21, 12);
  Text(22, 0);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  // Level 22, font 12: the step 0.75 is 1; the name is laid.
  SetView(22, 0, 0);
  auto d = NewData();
  CZVDBGeoMArcLable* l = Road(own, {{-10, 0}, {10, 0}}, "abc", 5);
  l->m_nStyleKey = 21;
  EXPECT_EQ(d->PlaceRoadLabel(nullptr, l, Placing(*d), 0), 1);
  d->Clear();
  // Font 0: nothing placed, its use given back.
  d = NewData();
  l->m_nStyleKey = 22;
  EXPECT_EQ(d->PlaceRoadLabel(nullptr, l, Placing(*d), 0), 0);
  EXPECT_EQ(d->m_mapRoadLabels.GetCount(), 0);
  d->Clear();
  RoadLabelPositionsEnabled = saved;
}

}  // namespace

namespace {

TEST_F(PoiDataTest, RandomDenseSetsKeepUsesBalanced) {
  const int saved = RoadLabelPositionsEnabled;
  Text(20, 10);
  tagStyleImage* shield = Point(30, "shield", 16, 12);
  (void)shield;
  Text(30, 8);
  tagStyleImage* both = Point(4, "both4", 12, 12);
  both->bStretch = 1;
  Text(4, 9);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  std::mt19937 rng(42);
  const uint8_t dirs[] = {0, 1, 2, 3, 4, 101, 102, 103, 104, 105, 106, 107, 108};
  for (int positions = 0; positions < 2; ++positions) {
    RoadLabelPositionsEnabled = positions;
    for (float overlook : {0.0f, -30.0f, -50.0f}) {
      for (float rotation : {0.0f, 35.0f}) {
        SCOPED_TRACE(std::to_string(overlook) + " " + std::to_string(rotation) + " " + std::to_string(positions));
        SetView(17.4f, overlook, rotation);
        std::vector<CZVDBGeoMPointLable> points;
        for (int i = 0; i < 400; ++i) {
          const int style = 1 + static_cast<int>(rng() % 4);
          points.push_back(PointLabel(static_cast<int>(rng() % 1200) - 600, static_cast<int>(rng() % 1200) - 600,
                                      style == 3 ? 4 : style, "p" + std::to_string(i), dirs[rng() % 13],
                                      static_cast<uint16_t>(rng() % 5)));
        }
        std::vector<CZVDBGeoMArcLable*> roads;
        for (int i = 0; i < 40; ++i) {
          const int x0 = static_cast<int>(rng() % 1200) - 600, y0 = static_cast<int>(rng() % 1200) - 600;
          const int dx = static_cast<int>(rng() % 400) - 200, dy = static_cast<int>(rng() % 400) - 200;
          CZVDBGeoMArcLable* r = Road(own, {{x0, y0}, {x0 + dx, y0 + dy}, {x0 + 2 * dx, y0 + dy}}, "road" + std::to_string(i),
                                      static_cast<int>(rng() % 5));
          r->m_arrLabelPos.Add(RoadLabPos{kCentre + x0 + dx, kCentre + y0 + dy, 1, 0, 0});
          roads.push_back(r);
        }
        Entity e;
        e.Points(points);
        e.Roads(rng() % 2 ? 20 : 30, roads);
        CZVDBEntiySet set;
        set.AddEntity(&e.entity);
        auto first = NewData();
        first->Update(nullptr, &set, status_, 0, 1);
        EXPECT_GT(first->m_mapPointLabels.GetCount(), 0);
        status_.ptCenter = {kCentre + 5.0, kCentre - 4.0};
        auto second = NewData();
        second->Update(first.get(), &set, status_, 0, 1);
        std::vector<CVString> keys = RecordKeys(*first);
        for (const auto& k : RecordKeys(*second)) keys.push_back(k);
        int held = 0;
        for (const auto& k : keys) held += k.IsEmpty() ? 0 : Uses(k);
        EXPECT_GT(held, 0);
        first->Clear();
        second->Clear();
        for (const auto& k : keys) {
          if (k.IsEmpty()) continue;
          EXPECT_EQ(Uses(k), 0) << TableStyle::Utf8(k);
        }
      }
    }
  }
  RoadLabelPositionsEnabled = saved;
}

TEST_F(PoiDataTest, RoadLevelsAndShields) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  Text(20, 10);
  Point(30, "shield", 16, 12);
  Text(30, 8);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  struct Row {
    float second;
    int kept;  // placed in the first pass
  };
  for (const Row& r : {Row{14.8f, 1}, Row{15.6f, 0}}) {
    SCOPED_TRACE(r.second);
    SetView(14.6f, 0, 0);
    auto first = NewData();
    CZVDBGeoMArcLable* l = Road(own, {{-110, 0}, {110, 0}}, "ab", 5);
    l->m_nStyleKey = 20;
    ASSERT_EQ(first->PlaceRoadLabel(nullptr, l, Placing(*first), 0), 1);
    SetView(r.second, 0, 0);
    auto second = NewData();
    EXPECT_EQ(second->PlaceRoadLabel(first.get(), l, Placing(*second), 0), r.kept);
    if (!r.kept) {
      EXPECT_EQ(second->PlaceRoadLabel(nullptr, l, Placing(*second), 0), 1);  // laid anew, new key
    }
    first->Clear();
    second->Clear();
  }
  // A shield sits on the road; with every spot taken, even by lower
  // priorities, it is not placed.
  SetView(18, 0, 0);
  auto d = NewData();
  CZVDBGeoMArcLable* s = Road(own, {{-100, 0}, {100, 0}}, "A1", 1);
  s->m_nStyleKey = 30;
  ASSERT_EQ(d->PlaceRoadLabel(nullptr, s, Placing(*d), 0), 1);
  void* v = nullptr;
  _zenmo_vi::POSITION pos = d->m_mapRoadLabels.GetStartPosition();
  CVString k;
  d->m_mapRoadLabels.GetNextAssoc(pos, k, v);
  auto* rec = static_cast<tagPoiLineLabel*>(v);
  EXPECT_FALSE(rec->strIconKey.IsEmpty());
  EXPECT_NEAR(rec->ptWorld.y, kCentre, 1);
  EXPECT_LE(std::abs(rec->ptWorld.x - kCentre), 101);  // on the road, within the truncation
  EXPECT_EQ(Uses(rec->strIconKey), 1);
  EXPECT_EQ(Uses(rec->strTextKey), 1);
  d->Clear();
  d = NewData();
  Owner::removed = 0;
  CLabelGrid::RegisterLabel(U("low"), &Owner::Remove, nullptr, 0, CVRect(0, 180, kW, 220));
  EXPECT_EQ(d->PlaceRoadLabel(nullptr, s, Placing(*d), 0), 0);
  EXPECT_EQ(Owner::removed, 0);
  d->Clear();
  RoadLabelPositionsEnabled = saved;
}

TEST_F(PoiDataTest, PositionsLoseRunsOffTheLine) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 1;
  Text(20, 10);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  CZVDBGeoMArcLable* l = Road(own, {{-150, 0}, {0, 0}, {150, 0}, {400, 0}}, "ab", 5);
  l->m_nStyleKey = 20;
  l->m_arrLabelPos.Add(RoadLabPos{kCentre, kCentre, 1, 0, 0});        // a vertex
  l->m_arrLabelPos.Add(RoadLabPos{kCentre + 400, kCentre, 3, 0, 0});  // cut away by the window
  auto d = NewData();
  ASSERT_EQ(d->PlaceRoadLabel(nullptr, l, Placing(*d), 0), 1);
  _zenmo_vi::POSITION pos = d->m_mapRoadLabels.GetStartPosition();
  CVString k;
  void* v = nullptr;
  d->m_mapRoadLabels.GetNextAssoc(pos, k, v);
  auto* rec = static_cast<tagPoiLineLabel*>(v);
  ASSERT_EQ(rec->arrRuns.GetSize(), 1);
  EXPECT_EQ(rec->arrRuns[0]->nX, kCentre);
  d->Clear();
  RoadLabelPositionsEnabled = saved;
}

TEST_F(PoiDataTest, MergedPassOrder) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 1;
  Text(20, 10);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  // A point and a road of equal priority over the same cells: the point wins.
  CZVDBGeoMArcLable* r = Road(own, {{-100, 0}, {100, 0}}, "abcd", 7);
  r->m_arrLabelPos.Add(RoadLabPos{kCentre, kCentre, 0, 0, 0});
  Entity e;
  e.Points({PointLabel(0, 0, 2, "pp", 0, 7)});
  e.Roads(20, {r});
  CZVDBEntiySet set;
  set.AddEntity(&e.entity);
  auto d = NewData();
  d->Update(nullptr, &set, status_, 0, 1);
  EXPECT_EQ(d->m_mapPointLabels.GetCount(), 1);
  EXPECT_EQ(d->m_mapRoadLabels.GetCount(), 0);
  d->Clear();
  RoadLabelPositionsEnabled = saved;
}

}  // namespace

namespace {

TEST_F(PoiDataTest, DroppedRoadFadesWithItsTextUse) {
  const int saved = RoadLabelPositionsEnabled;
  RoadLabelPositionsEnabled = 0;
  Text(20, 10);
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> own;
  CZVDBGeoMArcLable* l = Road(own, {{-100, 0}, {100, 0}}, "abcd", 5);
  Entity e;
  e.Roads(20, {l});
  CZVDBEntiySet set;
  set.AddEntity(&e.entity);
  auto first = NewData();
  first->Update(nullptr, &set, status_, 0, 1);
  ASSERT_EQ(first->m_mapRoadLabels.GetCount(), 1);
  const CVString textKey = RecordKeys(*first)[1];
  ASSERT_FALSE(textKey.IsEmpty());
  EXPECT_EQ(Uses(textKey), 1);
  static_cast<tagPoiLineLabel*>([&] {
    _zenmo_vi::POSITION pos = first->m_mapRoadLabels.GetStartPosition();
    CVString k;
    void* v = nullptr;
    first->m_mapRoadLabels.GetNextAssoc(pos, k, v);
    return v;
  }())->fAlpha.Set(0.5f);
  // Carry-over runs after an entity's pass: the next set has one without the road.
  Entity other;
  other.Points({PointLabel(0, 150, 2, "pp", 0)});
  CZVDBEntiySet without;
  without.AddEntity(&other.entity);
  auto second = NewData();
  second->Update(first.get(), &without, status_, 0, 1);
  EXPECT_EQ(second->m_mapRoadLabels.GetCount(), 0);
  ASSERT_EQ(second->m_mapFadingRoads.GetCount(), 1);
  EXPECT_EQ(Uses(textKey), 2);
  first->Clear();
  second->Clear();
  EXPECT_EQ(Uses(textKey), 0);
  RoadLabelPositionsEnabled = saved;
}

}  // namespace
