// The indoor POI mark layer on a real GL ES context: label building by
// level, keys, the keep and new passes, placement in the shared label grid
// (with the base map's labels), the texture budget of a frame, and picking.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "platform/gl/gl.h"
#include "testing/support/test_support.h"

namespace indoor_poi_layer_tests {

using namespace indoor_layer_support;

// Drives CPoiIndoorMarkLayer through a whole cycle on a 400 x 400 GL context, from label building
// to tapping. The fixture wires one layer to a style table, a facade and a recording map control.
// Labels gives the facade a label set, Build places it in the static CLabelGrid and commits it to
// the back buffer, and Front or Draw brings it forward, where Pick can find it. Grid state
// outlives a single build, so tests reset it before they count on free cells. Texture use counts
// show whether a buffer gives back what it took.
constexpr int kSide = 400;
constexpr double kMid = 100000;

// Records the grid's evictions.
class EvictLog : public ILabelGridObserver {
 public:
  // Keeps the priorities in the order of eviction; the rectangle is dropped, since the tests count
  // evictions and look up the labels themselves by key.
  void OnEvict(uint32_t priority, const CVRect&) override { evictions.push_back(priority); }
  std::vector<uint32_t> evictions;
};

// One label in test terms. Labels turns the offsets into absolute coordinates and passes placement
// on as the label's direction, with the values 0 to 6 that PlaceLabelTable goes through. A uidLow
// of 0 stands for a label without a uid.
struct LabelSpec {
  int dx, dy;  // map units from the centre
  int style;
  std::string name;
  int placement;
  int priority;
  uint32_t uidLow = 0, uidHigh = 0;
};

class IndoorPoiLayerTest : public ::testing::Test {
 protected:
  // Styles 1 to 9 each get a 20 x 20 icon named pin1 to pin9 and a text style under the same id,
  // so a label's style number alone tells which texture keys it uses. The camera sits at offset 0,
  // which makes world coordinates in ctx_ relative to the centre, while labels and taps use
  // absolute ones round kMid.
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    _zenmo_vi::BGLSetDpiScale(1.0f);
    for (int id = 1; id <= 9; ++id) {
      auto* icon = style_.Add<tagStyleImage>(static_cast<uint32_t>(id), kStylePointIcon);
      const std::string name = "pin" + std::to_string(id);
      icon->strName = CVString(name.c_str());
      style_.Image(name, 20, 20);
      style_.Add<tagVectorTextStyle>(static_cast<uint32_t>(id), kStyleText)->uStyle = 10;
    }
    ctx_.InitGL();
    ctx_.SetViewport(kSide, kSide);
    const float offset[2] = {0, 0};
    ctx_.SetCamera(offset, kSide, kSide, 0, 0, 0, 0, 1.0f);
    control_ = new mapframe::RecordingMapControl;
    IVInterface* out = nullptr;
    ASSERT_EQ(CPoiIndoorMarkLayer::CreateInstance(CVString(kIndoorPoiLayerInterface), &out), VI_S_OK);
    layer_ = static_cast<CPoiIndoorMarkLayer*>(out);
    layer_->SetStyleEngine(&style_);
    layer_->SetGLContext(&ctx_);
    layer_->SetDataEngine(&facade_);
    layer_->SetMapControl(control_);
    layer_->SetPickable(1);
    CLabelGrid::Reset(CVRect(0, 0, kSide, kSide));
  }
  // The observer goes first because it may be a local of the test that has just ended. The layer
  // is released before the map control it points to is deleted, and the null check covers a SetUp
  // that stopped at a failed assertion.
  void TearDown() override {
    CLabelGrid::SetObserver(nullptr);
    if (layer_) layer_->Release();
    delete control_;
  }

  // The window is set to the whole 400 x 400 surface, so grid cells, screen points and label boxes
  // share one coordinate range. The camera in ctx_ does not follow the overlook given here.
  CMapStatus Status(float level, float overlook = 0) {
    CMapStatus s = StatusAt(level, kMid, kMid, overlook);
    s.winRound = CVRect(0, 0, kSide, kSide);
    return s;
  }
  // A label entity set round the centre; the set's bound is the view.
  void Labels(const std::vector<LabelSpec>& specs) {
    entities_.clear();
    set_.Release();
    auto e = std::make_unique<CZVDBEntiy>();
    e->SetID(Unit("A0000000000000000001", "F1", 0));
    CZVDBGeoLayer labels;
    labels.m_nType = 3;
    for (const LabelSpec& s : specs) {
      CZVDBGeoMPointLable l;
      // Label coordinates are stored in sixteenths of a map unit: with dx 0 the value is 100000 *
      // 16 = 1600000. LabelKey takes the undivided map units, so Key must not multiply by 16.
      l.m_nX = static_cast<int32_t>((kMid + s.dx) * 16);
      l.m_nY = static_cast<int32_t>((kMid + s.dy) * 16);
      l.m_nStyleID = s.style;
      l.m_cDirection = static_cast<uint8_t>(s.placement);
      l.m_nPriority = static_cast<uint16_t>(s.priority);
      l.m_nPoiIDLow = s.uidLow;
      l.m_nPoiIDHigh = s.uidHigh;
      // Copies at most 30 characters, one 16-bit unit for each char, so names in these tests have
      // to be ASCII.
      for (size_t i = 0; i < s.name.size() && i < 30; ++i) l.m_szText[i] = static_cast<uint16_t>(s.name[i]);
      labels.AddObject(3, s.style, &l);
    }
    e->AddLayer(labels);
    // The set is given a raw pointer while entities_ keeps the ownership, so the entity must stay
    // in entities_ for as long as the layer may read the set.
    set_.AddEntity(e.get());
    set_.UnionBound(CVRect(0, 1 << 20, 1 << 20, 0));
    entities_.push_back(std::move(e));
    facade_.labels = &set_;
  }
  // One update as the POI mark layer runs it: grid emptied, labels placed,
  // committed.
  int Build(const CMapStatus& s, bool resetGrid = true) {
    // Pass false when the test has put its own blockers in the grid; a reset here would wipe them
    // before the labels are placed.
    if (resetGrid) CLabelGrid::Reset(s.winRound);
    const int r = layer_->UpdateLabels(s, nullptr, 1);
    layer_->CommitLabels();
    return r;
  }
  // Asks for the front data as a frame does: a committed build waiting in the back buffer becomes
  // the front one. Tests call it to move on a generation without drawing, so that no textures are
  // made.
  CPOIIndoorData* Front(const CMapStatus& s) {
    int wait = 0;
    return static_cast<CPOIIndoorData*>(layer_->m_dataControl.GetFrontData(&s, &wait));
  }
  // Buffer 2 is the one UpdateLabels fills; after CommitLabels the result is read from buffer 1
  // through Back. Labels still in here can be evicted, unlike those of the front data.
  CPOIIndoorData* Pending() { return static_cast<CPOIIndoorData*>(layer_->m_dataControl.GetBuffer(2)); }
  CPOIIndoorData* Back() { return static_cast<CPOIIndoorData*>(layer_->m_dataControl.GetBuffer(1)); }
  static void Size(tagTextureEntry& e, int w, int h) {
    e.nWidth = w;
    e.nHeight = h;
  }
  // The screen point of a map offset from the centre.
  void Screen(int dx, int dy, float* x, float* y) { ASSERT_TRUE(ctx_.WorldToScreenFF(dx, dy, 0, x, y)); }
  // Map units covering that many screen pixels (view not tilted).
  int Units(float pixels) {
    float x = 0, y0 = 0, y1 = 0;
    EXPECT_TRUE(ctx_.WorldToScreenFF(0, 0, 0, &x, &y0));
    EXPECT_TRUE(ctx_.WorldToScreenFF(0, 1000, 0, &x, &y1));
    return static_cast<int>(std::lround(pixels * 1000 / (y0 - y1)));
  }
  // Builds the key under which the layer files a label, in its data and in the grid alike. For
  // offset 0 at level 18 and the name Cafe it is id_100000.000000_100000.000000_1816_Cafe, so a
  // changed position, level or name makes a different label.
  CVString Key(int dx, int dy, int level, const std::string& name) {
    return CPoiIndoorMarkLayer::LabelKey(kMid + dx, kMid + dy, level, 16, CVString(name.c_str()));
  }
  // A missing entry counts as 0 uses, so a released texture passes whether its entry was dropped
  // or merely left unused.
  int Uses(const std::string& key) {
    tagTextureEntry* e = layer_->FindTexture(CVString(key.c_str()));
    return e ? e->nUseCount : 0;
  }
  // Counts the keys that have a real GL texture. An entry exists from the time a label asks for
  // it, but its name stays 0 until a frame makes the texture, so this tells built labels from
  // drawn ones.
  int MadeTextures(const std::vector<std::string>& keys) {
    int n = 0;
    for (const std::string& k : keys) {
      tagTextureEntry* e = layer_->FindTexture(CVString(k.c_str()));
      if (e && e->nTextureName != 0) ++n;
    }
    return n;
  }
  std::vector<mapframe::RecordingMapControl::Post> Retries() {
    std::vector<mapframe::RecordingMapControl::Post> out;
    for (const auto& p : control_->Posts())
      if (p.message == kMapMessageRedraw && p.code == kRedrawRetrySoon) out.push_back(p);
    return out;
  }

  std::unique_ptr<plat::gl::Context> gl_;
  TableStyle style_;
  _zenmo_vi::CBGLContext ctx_;
  IndoorFacade facade_;
  mapframe::RecordingMapControl* control_ = nullptr;
  CPoiIndoorMarkLayer* layer_ = nullptr;
  CZVDBEntiySet set_;
  std::vector<std::unique_ptr<CZVDBEntiy>> entities_;
};

// The other tests look up entries by these literal strings, so a change of format breaks them too.
// Level and the following 16 run together in the label key (1816) but are parted by an underscore
// in the text key (18_16).
TEST_F(IndoorPoiLayerTest, KeysAsPrinted) {
  EXPECT_EQ(Utf8(CPoiIndoorMarkLayer::NameKey(16, CVString("Cafe"))), "16_Cafe");
  EXPECT_EQ(Utf8(CPoiIndoorMarkLayer::LabelKey(12.5, 7, 18, 16, CVString("Cafe"))), "id_12.500000_7.000000_1816_Cafe");
  EXPECT_EQ(Utf8(CPoiIndoorMarkLayer::TextTextureKey(3, 18, 16, CVString("Cafe"))), "3_18_16Cafe");
}

// Two different levels are at work. Data is built for the rounded level, so 16.4 gives 16 and
// nothing, 16.9 and 17.2 give 17, and 17.6 gives 18. Drawing also looks at the unrounded level,
// which is why 16.9 has data of level 17 but shows nothing.
TEST_F(IndoorPoiLayerTest, LevelsDecideWhetherLabelsAreBuiltAndDrawn) {
  Labels({{0, 0, 1, "Cafe", 0, 5}});
  // 16.4: nothing asked, nothing built.
  EXPECT_EQ(Build(Status(16.4f)), 0);
  EXPECT_EQ(facade_.getDataCalls, 0);
  EXPECT_EQ(layer_->m_dataControl.HasNewData(), 0);
  // 16.9 (17): built, not drawn below 17.0.
  EXPECT_EQ(Build(Status(16.9f)), 1);
  EXPECT_EQ(facade_.getDataCalls, 1);
  ASSERT_EQ(Back()->m_mapLabels.GetCount(), 1);
  EXPECT_EQ(Back()->m_nDataLevel, 17);
  float px = 0, py = 0;
  Screen(0, 0, &px, &py);
  auto centre = [&] {
    plat::gl::Bitmap f = gl_->ReadPixels();
    return f.Pixel(static_cast<int>(px), static_cast<int>(py));
  };
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  CMapStatus low = Status(16.9f);
  EXPECT_EQ(layer_->Draw(low, 1), 0);
  EXPECT_EQ(MadeTextures({"pin1"}), 0);
  // Opaque black is the clear colour, so the pixel proves that the frame left the label's point
  // untouched.
  EXPECT_EQ(centre(), 0xFF000000u);
  // At 17.2 the same data is drawn: the white icon over the label's point.
  CMapStatus at17 = Status(17.2f);
  layer_->Draw(at17, 1);
  EXPECT_EQ(MadeTextures({"pin1", "1_17_16Cafe"}), 2);
  EXPECT_EQ(centre(), 0xFFFFFFFFu);
  // At 17.6 (18) labels built at 17 wait for data of 18.
  Labels({{0, 0, 2, "Shop", 0, 5}});
  // Builds Shop for level 17 and then draws at 17.6, which rounds to 18. The mismatch must hold
  // the labels back, so pin2 gets no texture until the build at 17.6 has delivered data of level
  // 18.
  Build(Status(17.2f));
  CMapStatus at18 = Status(17.6f);
  layer_->Draw(at18, 1);
  EXPECT_EQ(MadeTextures({"pin2"}), 0);
  Build(Status(17.6f));
  layer_->Draw(at18, 1);
  EXPECT_EQ(MadeTextures({"pin2", "2_18_16Shop"}), 2);
}

TEST_F(IndoorPoiLayerTest, WithoutFacadeOrSetNoNewData) {
  Labels({{0, 0, 1, "Cafe", 0, 5}});
  layer_->SetDataEngine(nullptr);
  EXPECT_EQ(Build(Status(18)), 0);
  layer_->SetDataEngine(&facade_);
  facade_.labels = nullptr;
  // A return of 1 means only that the pass ran. With no label set it still returns 1, so a caller
  // has to ask HasNewData to learn whether there is anything to show.
  EXPECT_EQ(Build(Status(18)), 1);
  EXPECT_EQ(layer_->m_dataControl.HasNewData(), 0);
}

TEST_F(IndoorPoiLayerTest, TiltedViewKeepsTheFarBandFreeAndTheCallersStatus) {
  float x = 0, y = 0;
  Screen(0, 1, &x, &y);
  // The centre of the view is at y 200, so the distance from there to the point one map unit
  // higher is the scale.
  const float perUnit = static_cast<float>(kSide) / 2 - y;  // screen pixels per map unit upwards
  ASSERT_GT(perUnit, 0);
  // One label 0.1 of the height from the top (inside the band of 14.6 %),
  // one at 0.35 (their boxes apart).
  const int high = static_cast<int>((0.4f * kSide) / perUnit), low = static_cast<int>((0.15f * kSide) / perUnit);
  Labels({{0, high, 1, "High", 2, 5}, {0, low, 2, "Low", 0, 5}});
  CMapStatus s = Status(18, -45);
  const CVRect before = s.winRound;
  ASSERT_EQ(Build(s), 1);
  // The far band narrows the window used for placing. That must not reach the caller's status,
  // whose window other steps of the same update still need whole.
  EXPECT_TRUE(s.winRound == before);
  EXPECT_EQ(Back()->Find(Key(0, high, 18, "High")), nullptr);
  EXPECT_NE(Back()->Find(Key(0, low, 18, "Low")), nullptr);
  // Without tilt both come.
  ASSERT_EQ(Build(Status(18)), 1);
  EXPECT_EQ(Back()->m_mapLabels.GetCount(), 2);
}

TEST_F(IndoorPoiLayerTest, KeptLabelsKeepTexturesAndAMovedOneFadesIn) {
  Labels({{0, 0, 1, "Cafe", 0, 5}});
  const CMapStatus s = Status(18);
  ASSERT_EQ(Build(s), 1);
  CPOIIndoorData* first = Front(s);
  ASSERT_NE(first, nullptr);
  tagPoiIndoorLabel* old = first->Find(Key(0, 0, 18, "Cafe"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->nPlacement, 0);
  // Set by hand in place of a finished fade, so that the next build has a value other than the
  // starting 0 to carry over.
  old->fAlpha.Set(1);
  EXPECT_EQ(Uses("pin1"), 1);
  EXPECT_EQ(Uses("1_18_16Cafe"), 1);
  // The next build keeps it: one use more of the same entries, same place.
  ASSERT_EQ(Build(s), 1);
  tagPoiIndoorLabel* kept = Back()->Find(Key(0, 0, 18, "Cafe"));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->nPlacement, 0);
  EXPECT_EQ(kept->fAlpha.Get(), 1.0f);
  // Front and back data each hold a use of the same entry. Were the kept label to take no use of
  // its own, the texture could be freed with the older data while the newer label still needed it.
  EXPECT_EQ(Uses("pin1"), 2);
  EXPECT_EQ(Uses("1_18_16Cafe"), 2);
  // A label of higher priority below it: it moves above and starts at 0.
  Front(s);
  CLabelGrid::Reset(s.winRound);
  float px = 0, py = 0;
  Screen(0, 0, &px, &py);
  // Below the text of placement 0, clear of every other placement's box.
  const int bx = static_cast<int>(px), by = static_cast<int>(py) + 38;
  // Priority 100 beats the label's 5, so the blocker cannot be evicted and needs neither a removal
  // callback nor an owner.
  ASSERT_EQ(CLabelGrid::RegisterLabel(CVString("blocker"), nullptr, nullptr, 100, CVRect(bx, by, bx + 1, by + 1)), 1);
  ASSERT_EQ(Build(s, false), 1);
  tagPoiIndoorLabel* moved = Back()->Find(Key(0, 0, 18, "Cafe"));
  ASSERT_NE(moved, nullptr);
  // Placement 2 is the first one tried after 0. Since the label changed place, its alpha starts
  // again at 0 instead of taking over the 1 of the kept one.
  EXPECT_EQ(moved->nPlacement, 2);
  EXPECT_EQ(moved->fAlpha.Get(), 0.0f);
  // Drawn, it shows at 1.
  CMapStatus d = s;
  Front(d);
  layer_->Draw(d, 1);
  EXPECT_EQ(moved->fAlpha.Get(), 1.0f);
  // ClearData gives back every use and asks for a POI reload.
  layer_->ClearData();
  EXPECT_EQ(Uses("pin1"), 0);
  EXPECT_EQ(Uses("1_18_16Cafe"), 0);
  bool reload = false;
  for (const auto& p : control_->Posts())
    reload |= p.message == static_cast<int>(kEngineDataMessage) && p.code == kEngineMapData && p.argument == 0;
  EXPECT_TRUE(reload);
  EXPECT_EQ(layer_->GetUpdateState(), 1);
}

// One row of the placement table. PlaceLabel takes the placement by reference and writes back the
// one it used, so placementAfter differs from placement only where the layer chooses for itself,
// as with 5.
struct PlaceCase {
  const char* name;
  int placement;
  bool icon, text;
  int expected;
  int placementAfter;
  CVRect rect;  // the registered rectangle when placed
};

TEST_F(IndoorPoiLayerTest, PlaceLabelTable) {
  // Icon 20 x 20, text 40 x 10 at (100, 100), scale 1: the combined box
  // grows by 26 on every side.
  auto grown = [](int l, int t, int r, int b) { return CVRect(l - 26, t - 26, r + 26, b + 26); };
  const PlaceCase cases[] = {
      {"0 below", 0, true, true, 1, 0, grown(80, 90, 120, 120)},
      {"1 right", 1, true, true, 1, 1, grown(90, 90, 150, 110)},
      {"2 above", 2, true, true, 1, 2, grown(80, 80, 120, 110)},
      {"3 left", 3, true, true, 1, 3, grown(50, 90, 110, 110)},
      {"4 icon alone", 4, true, true, 1, 4, grown(90, 90, 110, 110)},
      {"5 first free of 0, 2, 1, 3", 5, true, true, 1, 0, grown(80, 90, 120, 120)},
      {"6 fails", 6, true, true, 0, 6, CVRect()},
      {"icon only", 0, true, false, 1, 0, grown(90, 90, 110, 110)},
      {"text only, centred", 0, false, true, 1, 0, grown(80, 95, 120, 105)},
      {"neither", 0, false, false, 0, 0, CVRect()},
  };
  // Entries with a size and no GL texture are enough, because placing works from sizes before any
  // texture is made.
  tagTextureEntry icon, text;
  Size(icon, 20, 20);
  Size(text, 40, 10);
  const CMapStatus s = Status(18);
  for (const PlaceCase& c : cases) {
    // Every case uses the same point, so without a reset the box of the case before would block
    // this one.
    CLabelGrid::Reset(s.winRound);
    int placement = c.placement;
    const CVString key(c.name);
    EXPECT_EQ(layer_->PlaceLabel(100, 100, placement, c.icon ? &icon : nullptr, c.text ? &text : nullptr, s, Pending(),
                                 key, 5),
              c.expected)
        << c.name;
    EXPECT_EQ(placement, c.placementAfter) << c.name;
    const tagPlacedLabel* placed = CLabelGrid::FindPlaced(key);
    if (!c.expected) {
      EXPECT_EQ(placed, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(placed, nullptr) << c.name;
    EXPECT_TRUE(placed->rect == c.rect) << c.name << ": " << placed->rect.left << "," << placed->rect.top << ","
                                        << placed->rect.right << "," << placed->rect.bottom;
    EXPECT_EQ(placed->pOwner, Pending()) << c.name;
    EXPECT_EQ(placed->nPriority, 5u) << c.name;
    // Every cell of the rectangle is taken.
    const uint8_t* cells = CLabelGrid::GetCells();
    EXPECT_EQ(cells[placed->rect.top * CLabelGrid::GetColumns() + placed->rect.left], 1) << c.name;
    // Right and bottom are exclusive, and the grid has one cell for each unit of the rectangle.
    // For the first row the last taken cell is (145, 145), not (146, 146).
    EXPECT_EQ(cells[(placed->rect.bottom - 1) * CLabelGrid::GetColumns() + placed->rect.right - 1], 1) << c.name;
  }
}

TEST_F(IndoorPoiLayerTest, PlacementClippedToTheWindow) {
  tagTextureEntry icon;
  Size(icon, 20, 20);
  const CMapStatus s = Status(18);
  int placement = 0;
  ASSERT_EQ(layer_->PlaceLabel(10, 10, placement, &icon, nullptr, s, Pending(), CVString("corner"), 5), 1);
  const tagPlacedLabel* placed = CLabelGrid::FindPlaced(CVString("corner"));
  ASSERT_NE(placed, nullptr);
  // (0, 0, 20, 20) + 22 clipped, + 4 clipped.
  EXPECT_TRUE(placed->rect == CVRect(0, 0, 46, 46));
  // Wholly outside the window: not placed.
  EXPECT_EQ(layer_->PlaceLabel(-100, -100, placement, &icon, nullptr, s, Pending(), CVString("out"), 5), 0);
}

// The new label has priority 5 at (100, 100). Its box reaches down to y 146 with text below, but
// only to 136 in the other placements, so a blocker at y 140 affects placement 0 alone. Only a
// strictly lower priority gives way; an equal one stays and the new label moves to 2. Starting at
// 5, the layer prefers a free placement to an eviction, so even the weaker blocker stays.
TEST_F(IndoorPoiLayerTest, PriorityDecidesBetweenEvictionAndOtherPlacements) {
  tagTextureEntry icon, text;
  Size(icon, 20, 20);
  Size(text, 40, 10);
  const CMapStatus s = Status(18);
  EvictLog log;
  CLabelGrid::SetObserver(&log);
  // A blocker only the placement below covers (y 140): equal priority.
  struct Row {
    const char* name;
    uint32_t blockerPriority;
    int start;
    int expectedPlacement;
    bool blockerStays;
  };
  const Row rows[] = {
      {"lower priority is evicted", 4, 0, 0, false},
      {"equal priority: another placement", 5, 0, 2, true},
      {"higher priority: another placement", 6, 0, 2, true},
      {"5 goes round without eviction first", 4, 5, 2, true},
  };
  for (const Row& r : rows) {
    CLabelGrid::Reset(s.winRound);
    log.evictions.clear();
    CPOIIndoorData* owner = Pending();
    auto* other = new tagPoiIndoorLabel;
    other->strIconKey = CVString("pin9");
    // Takes one texture use on the blocker's behalf. When the grid evicts it, RemovePlacedLabel
    // must take the label out of its owner and give this use back, which the checks on pin9 below
    // confirm.
    ASSERT_NE(layer_->RequestTexture(other->strIconKey, style_.GetStyle(9, 18, kStylePointIcon, 16, 0), nullptr, 0),
              nullptr);
    owner->m_mapLabels.SetAt(CVString("blocker").GetBuffer(), other);
    ASSERT_EQ(CLabelGrid::RegisterLabel(CVString("blocker"), &CPoiIndoorMarkLayer::RemovePlacedLabel, owner,
                                        r.blockerPriority, CVRect(100, 140, 101, 141)),
              1);
    int placement = r.start;
    EXPECT_EQ(layer_->PlaceLabel(100, 100, placement, &icon, &text, s, owner, CVString("new"), 5), 1) << r.name;
    EXPECT_EQ(placement, r.expectedPlacement) << r.name;
    EXPECT_EQ(CLabelGrid::FindPlaced(CVString("blocker")) != nullptr, r.blockerStays) << r.name;
    EXPECT_EQ(owner->Find(CVString("blocker")) != nullptr, r.blockerStays) << r.name;
    EXPECT_EQ(Uses("pin9"), r.blockerStays ? 1 : 0) << r.name;
    // Empties the pending data and returns its texture uses; otherwise a blocker that stayed would
    // raise pin9 to 2 in the next row.
    owner->Clear();
  }
  CLabelGrid::SetObserver(nullptr);
}

// Front data may be on screen, so its labels are not removed even for a higher priority, here 9
// against 1. The second half shows that a failed placement can still cost a label: the eviction is
// not undone when the rectangle then meets a cell it cannot clear.
TEST_F(IndoorPoiLayerTest, FrontDataRefusesEvictionAndOneEvictionPerRectangle) {
  const CMapStatus s = Status(18);
  Labels({{0, 0, 1, "Cafe", 0, 1}});
  ASSERT_EQ(Build(s), 1);
  CPOIIndoorData* front = Front(s);
  ASSERT_NE(front, nullptr);
  ASSERT_EQ(front->GetState(), kLayerDataInFront);
  // A placed label whose owner is the front data is not given up.
  CLabelGrid::Reset(s.winRound);
  const CVString key = Key(0, 0, 18, "Cafe");
  ASSERT_EQ(CLabelGrid::RegisterLabel(key, &CPoiIndoorMarkLayer::RemovePlacedLabel, front, 1, CVRect(50, 50, 60, 60)),
            1);
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid during the call. It holds two corner points, hence the count of 2.
  EXPECT_EQ(layer_->PlaceRect(std::vector<float>{50, 50, 60, 60}.data(), 2, s, Pending(), CVString("x"), true, 9), 0);
  EXPECT_NE(front->Find(key), nullptr);
  EXPECT_NE(CLabelGrid::FindPlaced(key), nullptr);
  // A lower label and a plain taken cell in one rectangle: one eviction,
  // then the plain cell fails it.
  CLabelGrid::Reset(s.winRound);
  EvictLog log;
  CLabelGrid::SetObserver(&log);
  CPOIIndoorData* owner = Pending();
  owner->m_mapLabels.SetAt(CVString("low").GetBuffer(), new tagPoiIndoorLabel);
  ASSERT_EQ(CLabelGrid::RegisterLabel(CVString("low"), &CPoiIndoorMarkLayer::RemovePlacedLabel, owner, 1,
                                      CVRect(150, 150, 151, 151)),
            1);
  // Mark takes the cell without registering a label, so there is no priority to compare and
  // nothing to evict.
  CLabelGrid::Mark(CVRect(150, 160, 151, 161));
  EXPECT_EQ(layer_->PlaceRect(std::vector<float>{150, 150, 151, 161}.data(), 2, s, owner, CVString("y"), true, 9), 0);
  EXPECT_EQ(log.evictions.size(), 1u);
  EXPECT_EQ(owner->Find(CVString("low")), nullptr);
  CLabelGrid::SetObserver(nullptr);
}

TEST_F(IndoorPoiLayerTest, IndoorLabelsAndBaseMapLabelsShareTheGrid) {
  const CMapStatus s = Status(18);
  Labels({{0, 0, 1, "Cafe", 0, 5}, {Units(150), 0, 2, "Shop", 0, 5}, {0, Units(5), 3, "Bank", 0, 5}});
  CLabelGrid::Reset(s.winRound);
  // UpdateLabels is called without CommitLabels, so the labels stay in the pending data, where the
  // base map's placement can still evict them.
  ASSERT_EQ(layer_->UpdateLabels(s, nullptr, 1), 1);
  CPOIIndoorData* built = Pending();
  // No two placed boxes share a cell.
  std::vector<CVRect> rects;
  _zenmo_vi::POSITION pos = built->m_mapLabels.GetStartPosition();
  while (pos) {
    CVString k;
    void* v = nullptr;
    built->m_mapLabels.GetNextAssoc(pos, k, v);
    const tagPlacedLabel* p = CLabelGrid::FindPlaced(k);
    ASSERT_NE(p, nullptr);
    rects.push_back(p->rect);
  }
  // Cafe and Bank lie 5 pixels apart and both have 20 pixel icons, so their boxes overlap in any
  // placement and one has to drop out. Shop, 150 pixels away, has room, which leaves at least two.
  ASSERT_GE(rects.size(), 2u);
  for (size_t i = 0; i < rects.size(); ++i)
    for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(CVRect::IsIntersect(&rects[i], &rects[j]));
  // The base map's placement over the first label: equal priority fails,
  // higher pushes the indoor label out of the pending data.
  const tagPlacedLabel* cafe = CLabelGrid::FindPlaced(Key(0, 0, 18, "Cafe"));
  ASSERT_NE(cafe, nullptr);
  // The four corners of a one-pixel square, 30 pixels in from the corner of Cafe's registered box
  // and so surely on its cells.
  const float box[8] = {static_cast<float>(cafe->rect.left + 30), static_cast<float>(cafe->rect.top + 30),
                        static_cast<float>(cafe->rect.left + 31), static_cast<float>(cafe->rect.top + 30),
                        static_cast<float>(cafe->rect.left + 31), static_cast<float>(cafe->rect.top + 31),
                        static_cast<float>(cafe->rect.left + 30), static_cast<float>(cafe->rect.top + 31)};
  CPOIData base;
  base.SetGLContext(&ctx_);
  EXPECT_EQ(base.PlaceBox(box, 4, s, 2, 1, 5), 0);
  EXPECT_NE(built->Find(Key(0, 0, 18, "Cafe")), nullptr);
  EXPECT_EQ(base.PlaceBox(box, 4, s, 2, 1, 6), 1);
  EXPECT_EQ(built->Find(Key(0, 0, 18, "Cafe")), nullptr);
  // Only the pending data held pin1, as nothing was committed, so evicting its one label must
  // bring the count down to 0.
  EXPECT_EQ(Uses("pin1"), 0);
}

// A frame makes six textures at most here. The seventh label is left for later and one quick
// redraw is posted, without which an idle map would never show it. The second frame finishes the
// work and posts nothing more.
TEST_F(IndoorPoiLayerTest, TextureBudgetOfAFrame) {
  // Seven icon-only labels wait for textures.
  std::vector<LabelSpec> specs;
  std::vector<std::string> icons;
  for (int i = 0; i < 7; ++i) {
    // Rows 120 pixels apart, columns 80 apart: the grown boxes are 72 wide.
    specs.push_back({Units(-120.0f + 80.0f * (i / 2)), Units((i % 2) * 120.0f - 60.0f), i + 1, "", 4, 5});
    icons.push_back("pin" + std::to_string(i + 1));
  }
  Labels(specs);
  const CMapStatus s = Status(18);
  // Each label in its own place: the view is wide enough.
  ASSERT_EQ(Build(s), 1);
  ASSERT_EQ(Back()->m_mapLabels.GetCount(), 7);
  CMapStatus d = s;
  layer_->Draw(d, 1);
  EXPECT_EQ(MadeTextures(icons), 6);
  const auto retries = Retries();
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].argument, 0);
  layer_->Draw(d, 1);
  EXPECT_EQ(MadeTextures(icons), 7);
  EXPECT_EQ(Retries().size(), 1u);
}

// With bStretch set on the icon style the layer makes neither the icon nor the text texture, yet
// the label still takes part in hit testing. Picking must therefore work from the label's data and
// not from what was drawn.
TEST_F(IndoorPoiLayerTest, BubbleIconIsBuiltAndPickableButNotDrawn) {
  static_cast<tagStyleImage*>(style_.GetStyle(1, 18, kStylePointIcon, 16, 0))->bStretch = 1;
  Labels({{0, 0, 1, "Cafe", 0, 5}});
  const CMapStatus s = Status(18);
  ASSERT_EQ(Build(s), 1);
  CMapStatus d = s;
  Front(d);
  layer_->Draw(d, 1);
  EXPECT_EQ(MadeTextures({"pin1", "1_18_16Cafe"}), 0);
  CVBundle out;
  const double tap[2] = {kMid, kMid};
  EXPECT_EQ(layer_->Pick(out, tap, 10), 1);
}

struct PickCase {
  const char* name;
  LabelSpec label;
  int tapX, tapY;  // screen pixels from the label's point
  int expected;
  const char* text;
};

// The icon reaches 10 pixels from the point, and its pick margin ends somewhere between the taps
// at 13 and 15. Those rows put the text on the right, so that a tap below cannot hit it. The text
// rows tap at 20, beyond the icon's margin. A label with empty text gives no answer, even when its
// icon is hit.
TEST_F(IndoorPoiLayerTest, PickTable) {
  const CMapStatus s = Status(18);
  // Icon 20 x 20; text size from font size 10 (whatever its size, the tap
  // points below sit well inside or outside).
  const PickCase cases[] = {
      {"icon centre", {0, 0, 1, "Cafe", 0, 5, 77, 0}, 0, 0, 1, "Cafe"},
      {"inside the icon's pick margin", {0, 0, 1, "Cafe", 1, 5, 77, 0}, 0, 13, 1, "Cafe"},
      {"outside the margin", {0, 0, 1, "Cafe", 1, 5, 77, 0}, 0, 15, 0, nullptr},
      {"text on the right", {0, 0, 1, "Cafe", 1, 5, 0, 0}, 20, 0, 1, "Cafe"},
      {"text below", {0, 0, 1, "Cafe", 0, 5, 0, 0}, 0, 20, 1, "Cafe"},
      {"icon only, empty text", {0, 0, 1, "", 4, 5, 77, 0}, 0, 0, 0, nullptr},
  };
  for (const PickCase& c : cases) {
    // Several cases share one label key and differ in placement or uid. Without clearing, the keep
    // pass could carry the previous case's label over.
    layer_->ClearData();
    Labels({c.label});
    ASSERT_EQ(Build(s), 1);
      Front(s);
    float px = 0, py = 0;
    Screen(c.label.dx, c.label.dy, &px, &py);
    double map[2];
    ASSERT_TRUE(ctx_.ScreenToWorld(static_cast<int>(px) + c.tapX, static_cast<int>(py) + c.tapY, &map[0], &map[1]))
        << c.name;
    // ScreenToWorld answers relative to the camera's centre, whereas Pick expects absolute map
    // coordinates.
    map[0] += kMid;
    map[1] += kMid;
    CVBundle out;
    EXPECT_EQ(layer_->Pick(out, map, 12), c.expected) << c.name;
    if (!c.expected) continue;
    const _zenmo_vi::CVArray<CVBundle>* items = out.GetBundleArray(CVString("dataset"));
    ASSERT_TRUE(items && items->GetSize() == 1) << c.name;
    const CVBundle& item = (*items)[0];
    EXPECT_EQ(item.GetInt(CVString("ty")), 17) << c.name;
    EXPECT_EQ(item.GetInt(CVString("dis")), 12) << c.name;
    EXPECT_EQ(Utf8(*item.GetString(CVString("tx"))), c.text) << c.name;
    const std::string uid = Utf8(*item.GetString(CVString("ud")));
    // A label without a uid gives an empty string, not the encoded form of zero.
    if (c.label.uidLow == 0) {
      EXPECT_EQ(uid, "") << c.name;
    } else {
      char expected[32] = {};
      ASSERT_GE(_zenmo_vi::fcrypt_encode(expected, 31, c.label.uidLow, static_cast<int32_t>(c.label.uidHigh)), 0);
      EXPECT_EQ(uid, expected) << c.name;
    }
    ASSERT_NE(item.GetString(CVString("geo")), nullptr) << c.name;
    EXPECT_FALSE(item.GetString(CVString("geo"))->IsEmpty()) << c.name;
  }
}

TEST_F(IndoorPoiLayerTest, HiddenOrNotPickableAnswersNothing) {
  const CMapStatus s = Status(18);
  Labels({{0, 0, 1, "Cafe", 0, 5}});
  ASSERT_EQ(Build(s), 1);
  Front(s);
  const double tap[2] = {kMid, kMid};
  CVBundle out;
  // This first hit proves that the tap is on the label, so the zeros that follow can only come
  // from the flags. Pickable is switched on again before hiding, to test each flag by itself.
  ASSERT_EQ(layer_->Pick(out, tap, 10), 1);
  layer_->SetPickable(0);
  EXPECT_EQ(layer_->Pick(out, tap, 10), 0);
  layer_->SetPickable(1);
  layer_->SetShow(0);
  EXPECT_EQ(layer_->Pick(out, tap, 10), 0);
}

}  // namespace indoor_poi_layer_tests
