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
#include "mapkit/engine/control/tests/render/poi_data_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "platform/gl/gl.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using grid_draw_support::TestLayer;
using poitest::GridWatch;
using poitest::Only;
using poitest::PositionsFlag;
using poitest::Records;
using poitest::SetText;
using poitest::U;

// Checks how point and road labels are placed, carried from one update to the next, faded and
// dropped in a 400 x 400 window. A fixture supplies the styles, the camera and the road objects;
// the tests either call the placing steps one label at a time or pass entity sets through Update
// together with the former data. The label grid is shared by all data objects and reset when a new
// one is made, so a GridWatch is created after NewData and before anything is marked. Records hold
// texture uses, so each data is cleared before the check that no texture is left.
constexpr int kW = 400;
constexpr int kH = 400;
// World position of the window's middle, pixel (200, 200). It is large enough that the offsets
// used here, down to -2000, leave the coordinates positive, which Road needs because it stores
// them as unsigned values.
constexpr int kCentre = 1000000;

// The cells of the label grid equal the union of the rectangles.
void ExpectCells(const std::vector<CVRect>& rects) {
  const uint8_t* c = CLabelGrid::GetCells();
  ASSERT_NE(c, nullptr);
  const int cols = CLabelGrid::GetColumns(), rows = CLabelGrid::GetRows();
  // Errors are counted both ways, a marked cell outside the rectangles and an unmarked one inside.
  // One summary is printed at the end instead of a failure for each cell; the two totals help tell
  // which way it went.
  int wrong = 0, marked = 0, expected = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      bool in = false;
      // Right and bottom are excluded: a box (188, 193, 212, 207) stands for 24 x 14 = 336 cells.
      // A cell covered by two rectangles is expected once.
      for (const CVRect& r : rects) in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      marked += c[y * cols + x] ? 1 : 0;
      expected += in ? 1 : 0;
      wrong += (c[y * cols + x] != 0) != in ? 1 : 0;
    }
  EXPECT_EQ(wrong, 0) << marked << " cells marked, " << expected << " expected";
}

// Every texture key a record holds.
std::vector<CVString> RecordKeys(CPOIData& d) {
  // Each record adds its icon key and then its text key, points before roads. In a data without
  // points, index 1 is therefore the text key of the first road, which
  // DroppedRoadFadesWithItsTextUse relies on. A key may be empty when a label lacks that part.
  std::vector<CVString> keys;
  for (auto* map : {&d.m_mapPointLabels, &d.m_mapFadingPoints})
    for (auto& [k, r] : Records<tagPoiLabel>(*map)) {
      keys.push_back(r->strIconKey);
      keys.push_back(r->strTextKey);
    }
  for (auto* map : {&d.m_mapRoadLabels, &d.m_mapFadingRoads})
    for (auto& [k, r] : Records<tagPoiLineLabel>(*map)) {
      keys.push_back(r->strIconKey);
      keys.push_back(r->strTextKey);
    }
  return keys;
}

// Holds what a placement needs: a GL context, a style table, a layer for the textures and a
// camera. The tests add styles to the table or replace them after SetUp, and the layer sees this
// because it was given the table's address.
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
    // Combined style 3: margins 4, -2, 0, 6 and gap 6 (grows by 4).
    tagStyleImage* both = Point(3, "both", 20, 10);
    both->bStretch = 1;
    both->stretchLeft = 4;
    // The field is an unsigned byte, so -2 is stored as 254 and has to be read back as signed. The
    // box expected in PointPlacementTable counts left minus right, 4 - (-2) = 6 more in width, and
    // top minus bottom, 0 - 6 = 6 less in height.
    both->stretchRight = static_cast<uint8_t>(-2);
    both->stretchTop = 0;
    both->stretchBottom = 6;
    both->nGap = 6;
    Text(3, 10);
    // Icon style 5: gap 1, no growth.
    Point(5, "tight", 20, 10)->nGap = 1;
    // Road names: font 10, 12 and 0; a shield of 16 x 12 with font 8.
    Text(20, 10);
    Text(21, 12);
    Text(22, 0);
    Point(30, "shield", 16, 12);
    Text(30, 8);
    SetView(18, 0, 0);
  }

  // Adds the icon style together with the image it names, since the style refers to its image by
  // name. The record is returned so that a caller can set the margins or the gap afterwards.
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
    // Status and camera are set together because placement uses both: the status for the window,
    // centre and level, the camera for projecting. A test that only pans changes ptCenter alone,
    // as the camera works with offsets from the centre. Each call also puts the centre back to
    // kCentre and so undoes such a pan.
    status_.fLevel = level;
    status_.fOverlooking = overlook;
    status_.fRotation = rotation;
    status_.ptCenter = {kCentre, kCentre};
    status_.winRound = CVRect(0, 0, kW, kH);
    const float offset[2] = {0, 0};
    // Tests call SetView several times on one context, so the GL setup runs only the first time.
    if (!ctx_.initFlag) ctx_.InitGL();
    ctx_.SetViewport(kW, kH);
    // The scale is pixels per map unit: 1 at level 18, 0.25 at level 16 and about 0.66 at level
    // 17.4. At level 18 the offsets in the tables can therefore be read as pixels.
    ctx_.SetCamera(offset, kW, kH, 0, 0, overlook, rotation, static_cast<float>(1.0 / std::pow(2.0, 18.0 - level)));
  }

  // A fresh data for an update, the grid reset to the window.
  std::unique_ptr<CPOIData> NewData() {
    auto d = std::make_unique<CPOIData>();
    d->m_pLayer = layer_.get();
    d->SetGLContext(&ctx_);
    // The data holds a whole level: 14.6 and 14.8 both give 15, and 15.6 gives 16. SetView must
    // run before this, or the data keeps the level of the former view.
    d->m_nLevel = static_cast<int>(std::lround(status_.fLevel));
    // The cells marked for earlier data are dropped here although those objects may still be alive
    // and serve as the previous data of the next update.
    CLabelGrid::Reset(status_.winRound);
    return d;
  }
  // The status the placement steps see (Update raises the window itself).
  CMapStatus Placing() const {
    CMapStatus s = status_;
    // Needed only where PlacePointLabel or PlaceRoadLabel is called directly. Update must get the
    // plain status_, or the window's top would be raised twice.
    s.winRound = CPOIData::PlacementWindow(status_);
    return s;
  }

  static CZVDBGeoMPointLable PointLabel(int dx, int dy, int style, const std::string& text, int dir,
                                        uint16_t priority = 10) {
    CZVDBGeoMPointLable l;
    l.m_nX = kCentre + dx;
    // World y grows upwards and pixel rows grow downwards: at level 18, dy = 200 lands on row 0
    // and dy = -200 on row 400, just below the window.
    l.m_nY = kCentre + dy;
    l.m_nStyleID = style;
    l.m_cDirection = static_cast<uint8_t>(dir);
    l.m_nPriority = priority;
    SetText(l.m_szText, text);
    return l;
  }

  CZVDBGeoMArcLable* Road(const std::vector<std::pair<int, int>>& pts, const std::string& text, int priority,
                          int style = 20) {
    auto r = std::make_unique<CZVDBGeoMArcLable>();
    SetText(r->m_szText, text);
    r->m_nLabelValue = priority;
    r->m_nStyleKey = style;
    r->m_nPointCount = static_cast<uint16_t>(pts.size());
    // A point takes three 32-bit words, x, y and a third one left 0 here, so a road of two points
    // has 24 bytes.
    r->m_nPointBytes = static_cast<int32_t>(pts.size() * 12);
    r->m_pPoints = static_cast<uint32_t*>(_zenmo_vi::CVMem::Allocate(r->m_nPointBytes, __FILE__, __LINE__));
    for (size_t i = 0; i < pts.size(); ++i) {
      r->m_pPoints[3 * i] = static_cast<uint32_t>(kCentre + pts[i].first);
      r->m_pPoints[3 * i + 1] = static_cast<uint32_t>(kCentre + pts[i].second);
      r->m_pPoints[3 * i + 2] = 0;
    }
    roads_.push_back(std::move(r));
    // The fixture owns the road until the test ends. The vector holds pointers, so an address
    // handed out earlier stays valid when more roads are added.
    return roads_.back().get();
  }

  int Uses(const CVString& key) {
    tagTextureEntry* e = layer_->FindTexture(key);
    // A texture the layer does not know and one without users both give 0.
    return e ? e->nUseCount : 0;
  }
  // No texture of the layer has a use left.
  void ExpectNoUses() {
    // Unused textures are released first, so whatever is still counted has a user. Any data that
    // is not yet cleared makes this fail.
    layer_->ReleaseUnused();
    EXPECT_EQ(layer_->GetTextureCount(), 0);
  }

  // Members are destroyed in reverse order, so the layer goes before the style table it points to
  // and before the GL context.
  std::unique_ptr<plat::gl::Context> gl_;
  TableStyle style_;
  std::unique_ptr<TestLayer> layer_;
  _zenmo_vi::CBGLContext ctx_;
  CMapStatus status_;
  std::vector<std::unique_ptr<CZVDBGeoMArcLable>> roads_;
};

// An entity of point labels (type 3) and road labels (type 6).
struct Entity {
  Entity() { entity.SetID(grid_draw_support::TileId(18, 18)); }
  CZVDBEntiy entity;
  void Points(const std::vector<CZVDBGeoMPointLable>& labels) {
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoPointLabel;
    // Labels go in in the order given, and that order matters: the second-pass test puts the lower
    // priority first on purpose so that it is tried first.
    for (const auto& l : labels) layer.AddObject(kGeoPointLabel, 0, &l);
    entity.AddLayer(layer);
  }
  void Roads(int styleId, const std::vector<CZVDBGeoMArcLable*>& labels) {
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoJoinedLabel;
    for (const auto* l : labels) layer.AddObject(kGeoJoinedLabel, styleId, l);
    entity.AddLayer(layer);
  }
  // A null entry at index of the first set of the type.
  void InsertNull(int type, int index) {
    CZVDBGeoObjSet** sets = nullptr;
    ASSERT_GT(entity.GetLayerObjSets(type, &sets), 0);
    // Inserting shifts the later entries, so several nulls must be put in by rising index to end
    // up where a table shows them. The type must already have a set, which means at least one real
    // label has to be added before.
    sets[0]->GetData().InsertAt(index, nullptr);
  }
};

TEST_F(PoiDataTest, KeysKeepEveryStyleByte) {
  tagVectorTextStyle a, b;
  a.uStyle = 12;               // regular, no halo
  // The value is 0x0200000C. A key that took the style as text would stop at the zero bytes and
  // lose the 2, making both keys equal; the equal lengths below show that the style takes the same
  // room whatever its value.
  b.uStyle = 12 | (2u << 24);  // halo 2 after a zero byte
  const CVString ka = CPOIData::TextTextureKey(a, U("name")), kb = CPOIData::TextTextureKey(b, U("name"));
  EXPECT_FALSE(ka == kb);
  EXPECT_EQ(ka.GetLength(), kb.GetLength());
  EXPECT_TRUE(CPOIData::PointLabelKey(5, -6, 2, U("ab")) == U("zm_5_-6_2_ab"));
  CZVDBGeoMArcLable road;
  road.m_nStyleKey = 7;
  SetText(road.m_szText, "Main");
  PositionsFlag off(0);
  // The road key starts with the style key 7 and the level 15. Because the level is part of it, a
  // road gets another key once the rounded level changes.
  EXPECT_TRUE(CPOIData::RoadLabelKey(road, 15, 1) == U("7_15_1Main"));
  // With the flag on, the first label position (3, 4) joins the key. The flag is process-wide, and
  // the PositionsFlag above still restores the value from before the test.
  RoadLabelPositionsEnabled = 1;
  road.m_arrLabelPos.Add(RoadLabPos{3, 4, 0, 0, 0});
  EXPECT_TRUE(CPOIData::RoadLabelKey(road, 15, 1) == U("7_15_1Main3_4"));
}

TEST_F(PoiDataTest, WindowRaisedByOverlook) {
  SetView(18, -45, 0);
  // 400 x (1 - cos 45°) x 0.5 is 58.58 and is cut to 58, so rows 0 to 57 take no labels at this
  // tilt.
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, static_cast<int>(kH * (1 - std::cos(M_PI / 4)) * 0.5));
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, 58);  // 14.6 % of 400
  // Tilted: nothing marked above 14.6 % of the window.
  auto d = NewData();
  const CMapStatus t = Placing();
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // The offsets reach far beyond the 200 units from the centre to an edge. Many labels therefore
    // fall outside the raised window or near its top edge, where a box could reach above it.
    CZVDBGeoMPointLable l = PointLabel(static_cast<int>(rng() % 2000) - 1000, static_cast<int>(rng() % 4000) - 2000,
                                       2, "x" + std::to_string(i), 0);
    d->PlacePointLabel(nullptr, &l, t, 0);
  }
  EXPECT_GT(d->m_mapPointLabels.GetCount(), 0);
  // Stays -1 when no cell is marked, so the comparison with 58 fails as well if nothing was placed
  // at all.
  int firstRow = -1;
  const uint8_t* c = CLabelGrid::GetCells();
  for (int y = 0; y < CLabelGrid::GetRows() && firstRow < 0; ++y)
    for (int x = 0; x < CLabelGrid::GetColumns(); ++x)
      if (c[y * CLabelGrid::GetColumns() + x]) {
        firstRow = y;
        break;
      }
  EXPECT_GE(firstRow, 58);
  d->Clear();
  // Flat: the whole window, a label at the very top row included.
  SetView(18, 0, 0);
  EXPECT_EQ(CPOIData::PlacementWindow(status_).top, 0);
  d = NewData();
  // With dy = 199 the point lies on row 1. The 58 rows cut off under the tilt would have refused
  // it; without tilt the window starts at 0 and takes it.
  CZVDBGeoMPointLable top = PointLabel(0, 199, 2, "t", 0);
  EXPECT_EQ(d->PlacePointLabel(nullptr, &top, Placing(), 0), 1);
  d->Clear();
}

TEST_F(PoiDataTest, PointPlacementTable) {
  // A label of another source with its priority, or a plain mark (no key).
  struct Other {
    const char* key;
    uint32_t priority;
    CVRect rect;
  };
  struct Row {
    const char* name;
    int style;
    std::string text;
    int dir;
    // 255 stands for no alternative: the combined label with that value keeps its own code 1,
    // while the one with alternative 4 is stored with 4.
    int alt = 255;
    int dx = 0, dy = 0;  // map units from the centre (pixels at level 18)
    std::vector<Other> others = {};
    int placed = 1;
    CVRect cells = CVRect();  // the label's marked box
    // Also tells which of the others are gone. The first so many entries of others are taken as
    // evicted when the remaining cells are worked out, so a row must list the evicted ones first.
    int evicted = 0;
    int storedDir = -1;  // -1: the label's own
  };
  const CVRect lowOther(195, 195, 205, 205);
  // Point at (200, 200); icon 20 x 10, text "ab" 20 x 10; gaps 4 grow by 2.
  const std::vector<Row> rows = {
      {.name = "0 below", .style = 1, .text = "ab", .dir = 0, .cells = CVRect(188, 193, 212, 217)},
      {.name = "1 right", .style = 1, .text = "ab", .dir = 1, .cells = CVRect(188, 193, 227, 207)},
      {.name = "2 above", .style = 1, .text = "ab", .dir = 2, .cells = CVRect(188, 183, 212, 207)},
      {.name = "3 left", .style = 1, .text = "ab", .dir = 3, .cells = CVRect(173, 193, 212, 207)},
      {.name = "4 icon only", .style = 1, .text = "ab", .dir = 4, .cells = CVRect(188, 193, 212, 207)},
      {.name = "5 with text", .style = 1, .text = "ab", .dir = 5, .placed = 0},
      {.name = "icon, no text: any code", .style = 1, .text = "", .dir = 7, .cells = CVRect(188, 193, 212, 207)},
      {.name = "101 bottom-left", .style = 1, .text = "", .dir = 101, .cells = CVRect(198, 188, 222, 202)},
      {.name = "102 bottom-right", .style = 1, .text = "", .dir = 102, .cells = CVRect(178, 188, 202, 202)},
      {.name = "103 top-right", .style = 1, .text = "", .dir = 103, .cells = CVRect(178, 198, 202, 212)},
      {.name = "104 top-left", .style = 1, .text = "", .dir = 104, .cells = CVRect(198, 198, 222, 212)},
      {.name = "105 bottom-left", .style = 1, .text = "", .dir = 105, .cells = CVRect(198, 188, 222, 202)},
      {.name = "106 bottom-right", .style = 1, .text = "", .dir = 106, .cells = CVRect(178, 188, 202, 202)},
      {.name = "107 top-right", .style = 1, .text = "", .dir = 107, .cells = CVRect(178, 198, 202, 212)},
      {.name = "108 top-left", .style = 1, .text = "", .dir = 108, .cells = CVRect(198, 198, 222, 212)},
      {.name = "109 fails", .style = 1, .text = "", .dir = 109, .placed = 0},
      {.name = "a gap below 2 does not grow the box", .style = 5, .text = "", .dir = 4,
       .cells = CVRect(190, 195, 210, 205)},
      {.name = "text only centred", .style = 2, .text = "ab", .dir = 0, .cells = CVRect(188, 193, 212, 207)},
      // Box (20 + 20 + 4 + 2) x (10 + 10 + 0 - 6) = 46 x 14 centred, grown by
      // max(0, (6 - 2) x 1) = 4; code 9 would fail, the alternative 4 is used.
      {.name = "combined, alternative direction", .style = 3, .text = "ab", .dir = 9, .alt = 4, .cells = CVRect(173, 189, 227, 211), .storedDir = 4},
      {.name = "combined without alternative keeps its code", .style = 3, .text = "ab", .dir = 1, .cells = CVRect(173, 189, 227, 211),
       .storedDir = 1},
      // The window takes its left and top edges only.
      {.name = "on the right edge", .style = 2, .text = "a", .dir = 0, .dx = 200, .placed = 0},
      {.name = "on the bottom edge", .style = 2, .text = "b", .dir = 0, .dy = -200, .placed = 0},
      {.name = "on the left edge", .style = 2, .text = "c", .dir = 0, .dx = -200, .cells = CVRect(0, 193, 7, 207)},
      {.name = "on the top edge", .style = 2, .text = "d", .dir = 0, .dy = 200, .cells = CVRect(193, 0, 207, 7)},
      {.name = "lower priority evicted", .style = 1, .text = "ab", .dir = 1, .others = {{"other", 5, lowOther}}, .cells = CVRect(188, 193, 227, 207),
       .evicted = 1},
      {.name = "equal priority blocks", .style = 1, .text = "ab", .dir = 1, .others = {{"other", 10, lowOther}}, .placed = 0},
      {.name = "higher priority blocks", .style = 1, .text = "ab", .dir = 1, .others = {{"other", 11, lowOther}}, .placed = 0},
      {.name = "evicts one and still meets a taken cell", .style = 1, .text = "ab", .dir = 1,
       .others = {{"other", 5, lowOther}, {nullptr, 0, CVRect(210, 200, 212, 202)}}, .placed = 0, .evicted = 1},
      {.name = "evicts every lower label it meets at once", .style = 1, .text = "ab", .dir = 1,
       .others = {{"other", 5, lowOther}, {"later", 4, CVRect(215, 198, 218, 201)}}, .cells = CVRect(188, 193, 227, 207),
       .evicted = 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = NewData();
    // Created after NewData because the watcher's copy starts empty, like the grid just reset. The
    // others are registered through it so that it knows their priorities when they are pushed out.
    GridWatch watch(status_.winRound);
    std::vector<CVRect> remaining;
    for (const Other& o : r.others) {
      if (o.key) {
        ASSERT_TRUE(watch.Register(o.key, o.priority, o.rect));
      } else {
        // No test goes before this mark, which the watcher counts as untested. This table
        // therefore checks evictions and cells and leaves that counter alone.
        CLabelGrid::Mark(o.rect);
      }
    }
    CZVDBGeoMPointLable l = PointLabel(r.dx, r.dy, r.style, r.text, r.dir, 10);
    l.m_cAltDirection = static_cast<uint8_t>(r.alt);
    EXPECT_EQ(d->PlacePointLabel(nullptr, &l, Placing(), 0), r.placed);
    // An eviction is not taken back when the label still finds no room: the row with a plain mark
    // under the text expects one label evicted and none placed, and only the plain mark left in
    // the grid.
    EXPECT_EQ(watch.evictions, r.evicted);
    EXPECT_EQ(watch.wrongEvictions, 0);
    // What stays marked: the label's box and every other not evicted.
    for (size_t i = 0; i < r.others.size(); ++i)
      if (static_cast<int>(i) >= r.evicted) remaining.push_back(r.others[i].rect);
    if (r.placed) remaining.push_back(r.cells);
    ExpectCells(remaining);
    EXPECT_EQ(d->m_mapPointLabels.GetCount(), r.placed);
    if (r.placed) {
      auto* rec = Only<tagPoiLabel>(d->m_mapPointLabels);
      ASSERT_NE(rec, nullptr);
      // A combined label stores the direction it really used, which may be the alternative one.
      // Later updates compare this value to decide whether the alpha is carried.
      EXPECT_EQ(rec->nDirection, static_cast<uint32_t>(r.storedDir >= 0 ? r.storedDir : r.dir));
      EXPECT_FLOAT_EQ(rec->fAlpha.Get(), 0.0f);
      EXPECT_EQ(rec->nPriority, 10u);
    }
    d->Clear();
    // Runs for refused labels too, so a label that was turned down must not keep a use of its icon
    // or text.
    ExpectNoUses();
  }
}

TEST_F(PoiDataTest, RoadPlacementTable) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> pts;
    std::string text;
    int style = 20;
    float level = 18;
    int placed = 1;
    // -1 leaves the number unchecked, as for the level 22 row, where only the placing matters.
    int marks = -1;  // boxes marked: one for an axis name, one per character on a diagonal
    int positions = 0;
    std::vector<std::pair<int, int>> anchors = {};  // label positions
    int runs = 1;
    int firstAnchorX = 0;  // map units from the centre, checked with anchors
    bool blocked = false;  // a label of priority 0 across the road
    float nextLevel = 0;   // a second update at this level
    int kept = 0;          // placed again in that update's first pass
  };
  // Two legs of 60 units that meet at the given angle. The eight letters used with it take 80
  // units at font 10, more than one leg, so the name has to run across the bend: 20 degrees is
  // accepted and 30 is not.
  auto bent = [](double degrees) {
    const double a = degrees * M_PI / 180;
    return std::vector<std::pair<int, int>>{
        {-60, 0}, {0, 0}, {static_cast<int>(60 * std::cos(a)), static_cast<int>(60 * std::sin(a))}};
  };
  // A slope of 20 in 100 is about 11 degrees and still counts as along the axis. At level 22 font
  // 12 becomes a step of 12 / 16 = 0.75 map units. At level 14.6 a pixel is about 10.6 units, so
  // the road of 220 units is some 21 pixels long, just enough for the 20 of "ab". Among the label
  // positions, 400 lies outside the window, and 30 in the last row is not a point of its road.
  const std::vector<Row> rows = {
      {.name = "straight", .pts = {{-100, 0}, {100, 0}}, .text = "abcd", .marks = 1},
      {.name = "vertical", .pts = {{0, -100}, {0, 100}}, .text = "abcd", .marks = 1},
      {.name = "within 15 degrees of the axis", .pts = {{-100, -20}, {100, 20}}, .text = "abcd", .marks = 1},
      {.name = "diagonal", .pts = {{-100, -100}, {100, 100}}, .text = "abcd", .marks = 4},
      {.name = "shorter than the name on every run", .pts = {{-10, 0}, {10, 0}}, .text = "abcd", .placed = 0, .marks = 0},
      {.name = "bend 30", .pts = bent(30), .text = "abcdefgh", .placed = 0, .marks = 0},
      {.name = "bend 20", .pts = bent(20), .text = "abcdefgh", .marks = 8},
      {.name = "level 22, font 12: step 0.75 taken as 1", .pts = {{-10, 0}, {10, 0}}, .text = "abc", .style = 21, .level = 22},
      {.name = "font 0 places nothing", .pts = {{-100, 0}, {100, 0}}, .text = "abc", .style = 22, .placed = 0, .marks = 0},
      {.name = "placed at 14.6, kept at 14.8", .pts = {{-110, 0}, {110, 0}}, .text = "ab", .level = 14.6f, .nextLevel = 14.8f, .kept = 1},
      {.name = "placed at 14.6, laid anew at 15.6", .pts = {{-110, 0}, {110, 0}}, .text = "ab", .level = 14.6f, .nextLevel = 15.6f},
      {.name = "shield", .pts = {{-100, 0}, {100, 0}}, .text = "A1", .style = 30, .marks = 1, .runs = 0},
      {.name = "shield with every spot taken by a lower priority", .pts = {{-100, 0}, {100, 0}}, .text = "A1", .style = 30, .placed = 0,
       .marks = 0, .blocked = true},
      {.name = "name across a lower priority", .pts = {{-100, 0}, {100, 0}}, .text = "abcd", .placed = 0, .marks = 0, .blocked = true},
      {.name = "positions: the one cut away loses its run", .pts = {{-150, 0}, {0, 0}, {150, 0}, {400, 0}}, .text = "ab", .positions = 1,
       .anchors = {{0, 0}, {400, 0}}, .firstAnchorX = 0},
      {.name = "positions: two runs", .pts = {{-150, 0}, {-50, 0}, {50, 0}, {150, 0}}, .text = "ab", .positions = 1,
       .anchors = {{-50, 0}, {50, 0}}, .runs = 2, .firstAnchorX = -50},
      {.name = "positions: every run lost", .pts = {{-150, 0}, {0, 0}, {150, 0}, {400, 0}}, .text = "ab", .placed = 0, .positions = 1,
       .anchors = {{400, 0}, {30, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PositionsFlag flag(r.positions);
    // Set for each row, before NewData reads the level; it also undoes the nextLevel of an earlier
    // row.
    SetView(r.level, 0, 0);
    CZVDBGeoMArcLable* l = Road(r.pts, r.text, 5, r.style);
    for (const auto& [x, y] : r.anchors) l->m_arrLabelPos.Add(RoadLabPos{kCentre + x, kCentre + y, 0, 0, 0});
    auto d = NewData();
    GridWatch watch(status_.winRound);
    if (r.blocked) {
      // The band spans the full width and 20 rows on each side of the road, so no spot along it is
      // free. Its priority 0 is below the road's 5, yet the road has to give way.
      ASSERT_TRUE(watch.Register("low", 0, CVRect(0, 180, kW, 220)));
    }
    // Registering the blocking label makes a mark of its own, so only the marks made after this
    // point belong to the road.
    const int before = watch.marks;
    EXPECT_EQ(d->PlaceRoadLabel(nullptr, l, Placing(), 0), r.placed);
    if (r.marks >= 0) {
      EXPECT_EQ(watch.marks - before, r.marks);
    }
    EXPECT_EQ(watch.evictRequests, 0);  // road labels never push labels out
    EXPECT_EQ(watch.overlaps + watch.untested + watch.disagreements, 0);
    EXPECT_EQ(d->m_mapRoadLabels.GetCount(), r.placed);
    if (r.placed) {
      auto* rec = Only<tagPoiLineLabel>(d->m_mapRoadLabels);
      ASSERT_NE(rec, nullptr);
      EXPECT_FLOAT_EQ(rec->fAlpha.Get(), 0.0f);
      EXPECT_EQ(Uses(rec->strTextKey), 1);
      ASSERT_EQ(rec->arrRuns.GetSize(), r.runs);
      // Each run repeats the whole name, so it holds one offset for each letter. A shield has no
      // runs and skips this loop.
      for (int i = 0; i < rec->arrRuns.GetSize(); ++i)
        EXPECT_EQ(rec->arrRuns[i]->arrOffsets.GetSize(), static_cast<int>(r.text.size()));
      if (!r.anchors.empty()) {
        EXPECT_EQ(rec->arrRuns[0]->nX, kCentre + r.firstAnchorX);
      }
      if (r.style == 30) {
        // A shield on the road, its icon held as well.
        EXPECT_FALSE(rec->strIconKey.IsEmpty());
        EXPECT_EQ(Uses(rec->strIconKey), 1);
        EXPECT_NEAR(rec->ptWorld.y, kCentre, 1);
        // The road reaches 100 units to either side; one more unit allows for rounding when the
        // spot is turned back into world coordinates.
        EXPECT_LE(std::abs(rec->ptWorld.x - kCentre), 101);
      }
    }
    if (r.nextLevel > 0) {
      const CVString firstKey = Records<tagPoiLineLabel>(d->m_mapRoadLabels)[0].first;
      SetView(r.nextLevel, 0, 0);
      auto next = NewData();
      // With the former data given, a road is placed only if its key was there before. 14.6 and
      // 14.8 share the rounded level 15 and so the key; 15.6 rounds to 16, the lookup finds
      // nothing, and the call without former data below lays the name anew.
      EXPECT_EQ(next->PlaceRoadLabel(d.get(), l, Placing(), 0), r.kept);
      if (!r.kept) {
        EXPECT_EQ(next->PlaceRoadLabel(nullptr, l, Placing(), 0), 1);
      }
      const auto placed = Records<tagPoiLineLabel>(next->m_mapRoadLabels);
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(placed[0].first == firstKey, r.kept == 1);
      next->Clear();
    }
    d->Clear();
    ExpectNoUses();
  }
}

TEST_F(PoiDataTest, CharacterLayoutFailsOnATinyFirstSegment) {
  tagPoiLineSegment run;
  // Coordinates come as x, y pairs, three points here. A first segment of 5e-6 is refused and one
  // of 1e-4 is accepted, so the limit lies between the two.
  const double tiny[] = {0, 0, 5e-6, 0, 100, 0};
  EXPECT_EQ(CPOIData::LayoutCharacters(tiny, 3, 4, run, 10, 0, 0), 0);
  const double fine[] = {0, 0, 1e-4, 0, 100, 0};
  EXPECT_EQ(CPOIData::LayoutCharacters(fine, 3, 4, run, 10, 0, 0), 1);
  ASSERT_EQ(run.arrOffsets.GetSize(), 4);
  // Character k at (k - 1/2) x spacing along the path.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(run.arrOffsets[k].x, 5 + 10 * k, 1e-3);
}

TEST_F(PoiDataTest, MergedPassOrderTable) {
  PositionsFlag on(1);
  struct Row {
    const char* name;
    // A single point and a single road compete for the same cells, so the counts show which was
    // tried first. Longer rows keep the labels apart, and there the counts show that the merge
    // goes on past null entries and after one list has ended.
    std::vector<uint16_t> points;  // priorities; 0 stands for a null entry
    std::vector<int> roads;        // likewise
    int placedPoints, placedRoads;
  };
  // Points sit on the road unless they are alone: their rows are apart.
  const std::vector<Row> rows = {
      {"equal: the point first", {7}, {7}, 1, 0},
      {"higher road first", {7}, {8}, 0, 1},
      {"lower road after", {8}, {7}, 1, 0},
      {"the rest of the roads once the points end", {0, 9}, {3, 0, 2}, 1, 2},
      {"the rest of the points once the roads end", {6, 0, 5}, {0, 9}, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With one point and one road both sit at the centre and only the first can be placed.
    // Otherwise the rows are 40 units apart: points start at 150 and go down, roads follow at -40
    // times the running row number.
    const bool apart = r.points.size() > 1 || r.roads.size() > 1;
    Entity e;
    std::vector<CZVDBGeoMPointLable> points;
    std::vector<CZVDBGeoMArcLable*> roads;
    int row = 0;
    for (uint16_t p : r.points)
      if (p) {
        const int y = apart ? 150 - 40 * row : 0;
        points.push_back(PointLabel(0, y, 2, "p" + std::to_string(row++), 0, p));
      }
    for (int p : r.roads)
      if (p) {
        const int y = apart ? -40 * row : 0;
        CZVDBGeoMArcLable* l = Road({{-100, y}, {0, y}, {100, y}}, "r" + std::to_string(row++), p);
        // With the positions flag on, a name is laid at its label positions. This one is the
        // road's middle point, so in the single rows the name runs through the point label's text.
        l->m_arrLabelPos.Add(RoadLabPos{kCentre, kCentre + y, 1, 0, 0});
        roads.push_back(l);
      }
    e.Points(points);
    e.Roads(20, roads);
    for (size_t i = 0; i < r.points.size(); ++i)
      if (!r.points[i]) e.InsertNull(kGeoPointLabel, static_cast<int>(i));
    for (size_t i = 0; i < r.roads.size(); ++i)
      if (!r.roads[i]) e.InsertNull(kGeoJoinedLabel, static_cast<int>(i));
    CZVDBEntiySet set;
    set.AddEntity(&e.entity);
    auto d = NewData();
    // The last argument turns on the second pass, which tries the refused labels again. In the
    // single rows the loser is still blocked then, because the winner's cells stay taken.
    d->Update(nullptr, &set, status_, 0, 1);
    EXPECT_EQ(d->m_mapPointLabels.GetCount(), r.placedPoints);
    EXPECT_EQ(d->m_mapRoadLabels.GetCount(), r.placedRoads);
    d->Clear();
  }
}

// Without front data the second pass tries again every label the first
// refused; one whose cells an eviction freed in between is placed then.
// "low" (priority 3) meets the removable label "other" (5) and is refused;
// "high" (9) pushes "other" out beside it; the second pass places "low".
TEST_F(PoiDataTest, SecondPassPlacesWhatAnEvictionFreedAfterTheFirst) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed" : "still held");
    auto d = NewData();
    GridWatch watch(status_.winRound);
    // With priority 5 it yields to "high" (9) but not to "low" (3). With priority 10 it yields to
    // neither, so nothing is evicted and nothing placed.
    ASSERT_TRUE(watch.Register("other", freed ? 5 : 10, CVRect(215, 195, 235, 205)));
    Entity e;
    // Text "ab" of style 2: 24 x 14 cells around its point (200 + dx, 200).
    e.Points({PointLabel(20, 0, 2, "ab", 0, 3), PointLabel(45, 0, 2, "ab", 0, 9)});
    CZVDBEntiySet set;
    set.AddEntity(&e.entity);
    d->Update(nullptr, &set, status_, 0, 1);
    EXPECT_EQ(watch.evictions, freed ? 1 : 0);
    EXPECT_EQ(d->m_mapPointLabels.GetCount(), freed ? 2 : 0);
    EXPECT_EQ(watch.overlaps, 0);
    // The eviction must have cleared the cells in the grid itself, not only reported it, before
    // the second pass could use them again.
    EXPECT_TRUE(watch.MatchesGrid());
    d->Clear();
  }
}

TEST_F(PoiDataTest, PointsAcrossUpdates) {
  PositionsFlag off(0);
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
  for (auto& [k, rec] : Records<tagPoiLabel>(first->m_mapPointLabels)) rec->fAlpha.Set(0.7f);
  // A small pan: same keys, alpha carried, no fading copies (the later
  // entity's label is not both placed and fading).
  status_.ptCenter = {kCentre + 3.0, kCentre + 2.0};
  auto second = NewData();
  second->Update(first.get(), &set, status_, 0, 1);
  EXPECT_EQ(second->m_mapPointLabels.GetCount(), 3);
  EXPECT_EQ(second->m_mapFadingPoints.GetCount(), 0);
  for (auto& [k, rec] : Records<tagPoiLabel>(second->m_mapPointLabels)) {
    EXPECT_TRUE(poitest::Has(first->m_mapPointLabels, k));
    EXPECT_FLOAT_EQ(rec->fAlpha.Get(), 0.7f);
  }
  // One label dropped: it fades with its uses, then goes once its alpha is low.
  CZVDBEntiySet fewer;
  fewer.AddEntity(&a.entity);
  auto third = NewData();
  // Only the first entity is left, so "cc" is no longer offered and its record moves from the
  // placed to the fading map.
  third->Update(second.get(), &fewer, status_, 0, 1);
  EXPECT_EQ(third->m_mapPointLabels.GetCount(), 2);
  ASSERT_EQ(third->m_mapFadingPoints.GetCount(), 1);
  auto* fading = Only<tagPoiLabel>(third->m_mapFadingPoints);
  EXPECT_FLOAT_EQ(fading->fAlpha.Get(), 0.7f);
  EXPECT_EQ(Uses(fading->strTextKey), 3);  // first, second and the fading copy
  // Still above 0.05 and at the same level: carried again.
  fading->fAlpha.Set(0.05f);
  auto fourth = NewData();
  fourth->Update(third.get(), &fewer, status_, 0, 1);
  ASSERT_EQ(fourth->m_mapFadingPoints.GetCount(), 1);
  EXPECT_FLOAT_EQ(Only<tagPoiLabel>(fourth->m_mapFadingPoints)->fAlpha.Get(), 0.05f);
  Only<tagPoiLabel>(fourth->m_mapFadingPoints)->fAlpha.Set(0.04f);
  auto fifth = NewData();
  fifth->Update(fourth.get(), &fewer, status_, 0, 1);
  EXPECT_EQ(fifth->m_mapFadingPoints.GetCount(), 0);
  // A level more than 1 away ends a fade too.
  Only<tagPoiLabel>(fourth->m_mapFadingPoints)->fAlpha.Set(0.5f);
  SetView(16, 0, 0);
  auto far = NewData();
  // The level went from 18 to 16, a difference of 2, so the alpha of 0.5 does not save the fading
  // label. Only the first pass runs here.
  far->Update(fourth.get(), &fewer, status_, 0, 0);
  EXPECT_EQ(poitest::Shared(fourth->m_mapFadingPoints, far->m_mapFadingPoints), 0);
  far->Clear();
  // Back to level 18 before the next data is made: fifth was laid at that level, and sixth must
  // differ from it in the style mode alone.
  SetView(18, 0, 0);
  // A style mode change changes every key: old labels only fade.
  auto sixth = NewData();
  sixth->Update(fifth.get(), &fewer, status_, 1, 1);
  EXPECT_EQ(sixth->m_mapPointLabels.GetCount(), 2);
  // The same two labels are now held twice, once under the new keys at alpha 0 and once under the
  // old keys as fading copies.
  EXPECT_EQ(sixth->m_mapFadingPoints.GetCount(), 2);
  EXPECT_EQ(poitest::Shared(sixth->m_mapPointLabels, fifth->m_mapPointLabels), 0);
  for (auto& [k, rec] : Records<tagPoiLabel>(sixth->m_mapPointLabels)) EXPECT_FLOAT_EQ(rec->fAlpha.Get(), 0.0f);
  for (auto* d : {first.get(), second.get(), third.get(), fourth.get(), fifth.get(), sixth.get()}) d->Clear();
  ExpectNoUses();
}

// The layer refills one data object update after update; a style record
// replaced between two updates (the old one freed) is what the next one uses.
TEST_F(PoiDataTest, StylesReplacedBetweenUpdatesAreUsed) {
  PositionsFlag off(0);
  Entity e;
  e.Points({PointLabel(0, 0, 2, "abc", 0)});
  e.Roads(20, {Road({{-150, 100}, {150, 100}}, "rd", 5)});
  CZVDBEntiySet set;
  set.AddEntity(&e.entity);
  auto d = NewData();
  for (const unsigned font : {10u, 16u, 12u}) {
    SCOPED_TRACE(font);
    tagVectorTextStyle* point = Text(2, font);
    Text(20, font);
    // Does for the reused object what NewData does for a fresh one; the layer and the GL context
    // stay set. The records dropped here were made with a style that has been replaced by now.
    d->Clear();
    d->m_nLevel = 18;
    CLabelGrid::Reset(status_.winRound);
    d->Update(nullptr, &set, status_, 0, 1);
    const tagPoiLabel* label = Only<tagPoiLabel>(d->m_mapPointLabels);
    ASSERT_NE(label, nullptr);
    // The expected key is built from the record just added. A style pointer kept from the former
    // round would give the key of the old font and fail from the second round on.
    EXPECT_TRUE(label->strTextKey == CPOIData::TextTextureKey(*point, U("abc")));
    const tagPoiLineLabel* road = Only<tagPoiLineLabel>(d->m_mapRoadLabels);
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->nFontSize, static_cast<int>(font));
  }
  d->Clear();
}

TEST_F(PoiDataTest, ChangedDirectionRestartsTheFade) {
  PositionsFlag off(0);
  struct Row {
    const char* name;
    int altBefore, altAfter;
    float alpha;  // after the second update
    uint32_t direction;
  };
  const std::vector<Row> rows = {
      {"same direction: alpha carried", 4, 4, 0.6f, 4},
      {"changed direction: alpha from 0", 4, 1, 0.0f, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Entity e;
    // Style 3 is the combined one, which takes the alternative direction. Codes 1 and 4 give it
    // the same box in PointPlacementTable, so the two rows differ in the direction and not in the
    // cells.
    CZVDBGeoMPointLable l = PointLabel(0, 0, 3, "ab", 0);
    l.m_cAltDirection = static_cast<uint8_t>(r.altBefore);
    e.Points({l});
    CZVDBEntiySet set;
    set.AddEntity(&e.entity);
    auto first = NewData();
    first->Update(nullptr, &set, status_, 0, 1);
    ASSERT_EQ(first->m_mapPointLabels.GetCount(), 1);
    Only<tagPoiLabel>(first->m_mapPointLabels)->fAlpha.Set(0.6f);
    Entity moved;
    l.m_cAltDirection = static_cast<uint8_t>(r.altAfter);
    moved.Points({l});
    CZVDBEntiySet next;
    next.AddEntity(&moved.entity);
    auto second = NewData();
    second->Update(first.get(), &next, status_, 0, 0);  // the first pass alone
    auto* rec = Only<tagPoiLabel>(second->m_mapPointLabels);
    ASSERT_NE(rec, nullptr);
    // The key holds position and text but no direction, so the label is found in the former data
    // in both rows. Only when the stored direction is the same does it take over the 0.6.
    EXPECT_FLOAT_EQ(rec->fAlpha.Get(), r.alpha);
    EXPECT_EQ(rec->nDirection, r.direction);
    first->Clear();
    second->Clear();
    ExpectNoUses();
  }
}

TEST_F(PoiDataTest, DroppedRoadFadesWithItsTextUse) {
  PositionsFlag off(0);
  CZVDBGeoMArcLable* l = Road({{-100, 0}, {100, 0}}, "abcd", 5);
  Entity e;
  e.Roads(20, {l});
  CZVDBEntiySet set;
  set.AddEntity(&e.entity);
  auto first = NewData();
  first->Update(nullptr, &set, status_, 0, 1);
  ASSERT_EQ(first->m_mapRoadLabels.GetCount(), 1);
  // No points are placed here, so index 0 is the road's icon key and index 1 its text key.
  const CVString textKey = RecordKeys(*first)[1];
  ASSERT_FALSE(textKey.IsEmpty());
  EXPECT_EQ(Uses(textKey), 1);
  Only<tagPoiLineLabel>(first->m_mapRoadLabels)->fAlpha.Set(0.5f);
  // The next set holds another entity and not the road.
  Entity other;
  other.Points({PointLabel(0, 150, 2, "pp", 0)});
  CZVDBEntiySet without;
  without.AddEntity(&other.entity);
  auto second = NewData();
  second->Update(first.get(), &without, status_, 0, 1);
  EXPECT_EQ(second->m_mapRoadLabels.GetCount(), 0);
  ASSERT_EQ(second->m_mapFadingRoads.GetCount(), 1);
  EXPECT_FLOAT_EQ(Only<tagPoiLineLabel>(second->m_mapFadingRoads)->fAlpha.Get(), 0.5f);
  // One use is held by the placed record of the first data and one by the fading copy. The copy
  // needs its own, so that clearing the first data does not take the text away while it fades.
  EXPECT_EQ(Uses(textKey), 2);
  // Past the first drop: carried while alpha >= 0.05 and the level is within 1.
  Only<tagPoiLineLabel>(second->m_mapFadingRoads)->fAlpha.Set(0.2f);
  auto third = NewData();
  third->Update(second.get(), &without, status_, 0, 1);
  ASSERT_EQ(third->m_mapFadingRoads.GetCount(), 1);
  EXPECT_FLOAT_EQ(Only<tagPoiLineLabel>(third->m_mapFadingRoads)->fAlpha.Get(), 0.2f);
  EXPECT_EQ(Uses(textKey), 3);
  // A level 2 away: gone.
  SetView(16, 0, 0);
  auto far = NewData();
  // Both far and fourth take third as their previous data. far fails on the level alone, as the
  // alpha is still 0.2; fourth is back at level 18 and fails on the alpha of 0.04.
  far->Update(third.get(), &without, status_, 0, 1);
  EXPECT_EQ(far->m_mapFadingRoads.GetCount(), 0);
  far->Clear();
  // Below 0.05: gone.
  SetView(18, 0, 0);
  Only<tagPoiLineLabel>(third->m_mapFadingRoads)->fAlpha.Set(0.04f);
  auto fourth = NewData();
  fourth->Update(third.get(), &without, status_, 0, 1);
  EXPECT_EQ(fourth->m_mapFadingRoads.GetCount(), 0);
  first->Clear();
  second->Clear();
  third->Clear();
  fourth->Clear();
  EXPECT_EQ(Uses(textKey), 0);
  ExpectNoUses();
}

TEST_F(PoiDataTest, LaterEntitiesAreNotPlacedAndFadingAtOnce) {
  PositionsFlag off(0);
  // Each label lives in an entity after the first; the first pass's
  // carry-over after entity 1 must not leave copies of them fading.
  Entity a, b, c;
  a.Points({PointLabel(-120, 120, 2, "a", 0)});
  b.Points({PointLabel(0, 0, 1, "b", 1)});
  b.Roads(20, {Road({{-150, -80}, {150, -80}}, "road", 5)});
  c.Points({PointLabel(120, -150, 2, "c", 0)});
  c.Roads(30, {Road({{-150, 80}, {150, 80}}, "A1", 5)});
  CZVDBEntiySet set;
  // The labels lie far enough apart that none blocks another, so a label missing or fading after
  // the pan can only come from the order in which entities and carry-over are handled.
  for (Entity* e : {&a, &b, &c}) set.AddEntity(&e->entity);
  auto first = NewData();
  first->Update(nullptr, &set, status_, 0, 1);
  ASSERT_EQ(first->m_mapPointLabels.GetCount(), 3);
  ASSERT_EQ(first->m_mapRoadLabels.GetCount(), 2);
  status_.ptCenter = {kCentre - 2.0, kCentre + 1.0};
  auto second = NewData();
  second->Update(first.get(), &set, status_, 0, 1);
  EXPECT_EQ(second->m_mapPointLabels.GetCount(), 3);
  EXPECT_EQ(second->m_mapRoadLabels.GetCount(), 2);
  EXPECT_EQ(second->m_mapFadingPoints.GetCount(), 0);
  EXPECT_EQ(second->m_mapFadingRoads.GetCount(), 0);
  // Each texture: one use from each data.
  for (const CVString& k : RecordKeys(*second)) {
    // Labels without an icon have an empty icon key, which stands for no texture. For the others a
    // third use would mean that the second data also holds a fading copy.
    if (!k.IsEmpty()) {
      EXPECT_EQ(Uses(k), 2) << TableStyle::Utf8(k);
    }
  }
  first->Clear();
  second->Clear();
  ExpectNoUses();
}

TEST_F(PoiDataTest, RandomDenseSetsKeepTheGridRules) {
  tagStyleImage* both = Point(4, "both4", 12, 12);
  both->bStretch = 1;
  Text(4, 9);
  std::mt19937 rng(42);
  // Code 5 is left out because it places nothing for an icon with text; the codes listed can all
  // be placed.
  const uint8_t dirs[] = {0, 1, 2, 3, 4, 101, 102, 103, 104, 105, 106, 107, 108};
  int evictions = 0, placedPoints = 0, placedRoads = 0, fadedPoints = 0, kept = 0;
  for (int positions = 0; positions < 2; ++positions) {
    PositionsFlag flag(positions);
    for (float overlook : {0.0f, -30.0f, -50.0f}) {
      for (float rotation : {0.0f, 35.0f}) {
        SCOPED_TRACE(std::to_string(overlook) + " " + std::to_string(rotation) + " " + std::to_string(positions));
        // At level 17.4 a pixel is about 1.5 units, so offsets up to 600 reach about 396 pixels
        // from the centre, twice the distance to the edge. The call also undoes the pan of the
        // round before.
        SetView(17.4f, overlook, rotation);
        std::vector<CZVDBGeoMPointLable> points;
        for (int i = 0; i < 400; ++i) {
          // Style 3 is turned into 4, so about half of the labels are combined ones and the rest
          // split between icon with text and text only.
          const int style = 1 + static_cast<int>(rng() % 4);
          points.push_back(PointLabel(static_cast<int>(rng() % 1200) - 600, static_cast<int>(rng() % 1200) - 600,
                                      style == 3 ? 4 : style, "p" + std::to_string(i), dirs[rng() % 13],
                                      static_cast<uint16_t>(rng() % 5)));
        }
        // Sorted by priority, highest first, as prepared entities are.
        std::stable_sort(points.begin(), points.end(),
                         [](const auto& x, const auto& y) { return x.m_nPriority > y.m_nPriority; });
        std::vector<CZVDBGeoMArcLable*> names, shields;
        for (int i = 0; i < 40; ++i) {
          const int x0 = static_cast<int>(rng() % 1200) - 600, y0 = static_cast<int>(rng() % 1200) - 600;
          int dx = static_cast<int>(rng() % 400) - 200, dy = static_cast<int>(rng() % 400) - 200;
          if (i % 4 == 0) dy = 0;  // straight along an axis
          // By default the road turns level at its middle point. Every fourth road is straight
          // along the axis and every fourth a straight diagonal, so names laid as one box and
          // names laid letter by letter both occur.
          std::vector<std::pair<int, int>> pts = {{x0, y0}, {x0 + dx, y0 + dy}, {x0 + 2 * dx, y0 + dy}};
          if (i % 4 == 1) pts[2] = {x0 + 2 * dx, y0 + 2 * dy};  // diagonal
          CZVDBGeoMArcLable* r = Road(pts, "road" + std::to_string(i), static_cast<int>(rng() % 5));
          // The middle point of the road serves as its label position, which comes into play in
          // the rounds with the positions flag on.
          r->m_arrLabelPos.Add(RoadLabPos{kCentre + x0 + dx, kCentre + y0 + dy, 1, 0, 0});
          (i % 3 == 0 ? shields : names).push_back(r);
        }
        Entity e, second;
        e.Points(points);
        e.Roads(20, names);
        second.Roads(30, shields);
        CZVDBEntiySet set;
        set.AddEntity(&e.entity);
        set.AddEntity(&second.entity);
        auto first = NewData();
        std::unique_ptr<CPOIData> next;
        {
          // The block ends this watcher before the next one is made. There is one observer at a
          // time, and a watcher that goes away sets it to none, even if another had been set
          // since.
          GridWatch watch(status_.winRound);
          // Another source's labels with tied and untied priorities.
          for (int i = 0; i < 60; ++i) {
            const int x = static_cast<int>(rng() % (kW - 20)), y = static_cast<int>(rng() % (kH - 20));
            // Boxes that meet an earlier one are refused, and the result is ignored on purpose:
            // how many get in does not matter. Their priorities 0 to 4 are in the same range as
            // the labels', so ties occur.
            watch.Register("other" + std::to_string(i), static_cast<uint32_t>(rng() % 5), CVRect(x, y, x + 12, y + 8));
          }
          first->Update(nullptr, &set, status_, 0, 1);
          EXPECT_GT(first->m_mapPointLabels.GetCount(), 0);
          EXPECT_GT(watch.marks, 0);
          EXPECT_EQ(watch.disagreements, 0);
          EXPECT_EQ(watch.overlaps, 0);
          EXPECT_EQ(watch.untested, 0);
          EXPECT_EQ(watch.wrongEvictions, 0);
          EXPECT_TRUE(watch.MatchesGrid());
          evictions += watch.evictions;
        }
        // Across a small pan: the same rules, no label kept in place and fading.
        for (auto& [k, r] : Records<tagPoiLabel>(first->m_mapPointLabels)) r->fAlpha.Set(0.8f);
        for (auto& [k, r] : Records<tagPoiLineLabel>(first->m_mapRoadLabels)) r->fAlpha.Set(0.8f);
        status_.ptCenter = {kCentre + 5.0, kCentre - 4.0};
        next = NewData();
        {
          GridWatch watch(status_.winRound);
          for (int i = 0; i < 60; ++i) {
            const int x = static_cast<int>(rng() % (kW - 20)), y = static_cast<int>(rng() % (kH - 20));
            watch.Register("next" + std::to_string(i), static_cast<uint32_t>(rng() % 5), CVRect(x, y, x + 12, y + 8));
          }
          next->Update(first.get(), &set, status_, 0, 1);
          EXPECT_EQ(watch.disagreements + watch.overlaps + watch.untested + watch.wrongEvictions, 0);
          evictions += watch.evictions;
          EXPECT_TRUE(watch.MatchesGrid());
        }
        EXPECT_EQ(poitest::KeptAndFading<tagPoiLabel>(next->m_mapPointLabels, next->m_mapFadingPoints), 0);
        EXPECT_EQ(poitest::KeptAndFading<tagPoiLineLabel>(next->m_mapRoadLabels, next->m_mapFadingRoads), 0);
        for (auto& [k, r] : Records<tagPoiLabel>(next->m_mapPointLabels)) kept += r->fAlpha.Get() != 0.0f ? 1 : 0;
        // Label by label: an evicted label's priority is below the placed
        // label's own.
        {
          auto one = NewData();
          GridWatch watch(status_.winRound);
          for (int i = 0; i < 60; ++i) {
            const int x = static_cast<int>(rng() % (kW - 20)), y = static_cast<int>(rng() % (kH - 20));
            watch.Register("one" + std::to_string(i), static_cast<uint32_t>(rng() % 5), CVRect(x, y, x + 12, y + 8));
          }
          const CMapStatus s = Placing();
          for (auto& p : points) {
            // Tells the watcher the true priority of the label being placed. Without it evictions
            // would be judged by the priority passed to the grid, and a wrong value passed there
            // would go unnoticed.
            watch.placingPriority = p.m_nPriority;
            one->PlacePointLabel(nullptr, &p, s, 0);
          }
          EXPECT_EQ(watch.disagreements + watch.overlaps + watch.untested + watch.wrongEvictions, 0);
          evictions += watch.evictions;
          one->Clear();
        }
        placedPoints += next->m_mapPointLabels.GetCount();
        placedRoads += next->m_mapRoadLabels.GetCount();
        fadedPoints += next->m_mapFadingPoints.GetCount();
        first->Clear();
        next->Clear();
        // By now all three data of this round are cleared, the one laid label by label inside its
        // own block.
        ExpectNoUses();
      }
    }
  }
  // The sets exercised what the rules are about.
  EXPECT_GT(evictions, 0);
  EXPECT_GT(placedPoints, 0);
  EXPECT_GT(placedRoads, 0);
  EXPECT_GT(fadedPoints, 0);
  EXPECT_GT(kept, 0);
}

}  // namespace
