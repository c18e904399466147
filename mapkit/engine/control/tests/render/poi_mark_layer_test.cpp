// The POI mark layer: updates by reason with its label sources and the
// shared label grid, the reload through the facade's labels, style rows,
// the fade step on the virtual clock and picking.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/control/LabelGrid.h"
#include "mapkit/engine/control/PoiMarkLayer.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/engine/control/tests/render/poi_mark_support.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "mapkit/vi/com/gdi/BGLContext.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"
#include "platform/gl/gl.h"
#include "testing/mapframe/mapframe.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using poimark::LabelFacade;

// Side in pixels of the GL context, the viewport and the status window. The label grid takes one
// cell more each way, so Source expects 401 x 401.
constexpr int kSide = 400;
// Map X and Y of both the view's centre and the test label, which puts the label at window point
// (200, 200).
constexpr int kMid = 1000000;

// A label source as the indoor POI layer is one: logs its calls, checks
// the grid it is given and marks a cell in it.
class Source : public IVBasemapPoiIndoorLayerInterface {
 public:
  // The log is borrowed and shared by the sources of a test, so it shows the order of calls across
  // them and not just within one.
  Source(std::vector<std::string>* log, const std::string& name) : log_(log), name_(name) {}
  VRESULT QueryInterface(const CVString&, IVInterface**) override { return VI_E_NOTIMPL; }
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  int Draw(const CMapStatus&, int) override { return 0; }
  int Update(const CMapStatus&) override { return 0; }
  void LayerCommand(int, int, int) override {}
  int HitTest(CVBundle*, const CVPoint&, int) override { return 0; }
  void ClearData() override {}
  int Pick(CVBundle&, const double[2], int) override { return 0; }
  // Checks the grid as it finds it, then marks it, and returns the change count the row
  // prescribed. The mark has to come last, or the source would see its own.
  int UpdateLabels(const CMapStatus&, CLabelGrid*, int force) override {
    log_->push_back(name_ + ".update" + std::to_string(force));
    const uint8_t* c = CLabelGrid::GetCells();
    const int cols = kSide + 1;
    // Null cells fail first, so neither the loop below nor the read of c[0] touches them.
    gridRight = c && CLabelGrid::GetColumns() == cols && CLabelGrid::GetRows() == kSide + 1;
    // Cell i lies in column i % cols and row i / cols, and only the 2 x 2 corner may be set. Cell
    // 402 is column 1, row 1 and may be marked; cell 2 is column 2, row 0 and must be 0. The first
    // wrong cell ends the loop.
    for (int i = 0; gridRight && i < cols * (kSide + 1); ++i) gridRight = c[i] == 0 || (i % cols < 2 && i / cols < 2);
    sawMark = gridRight && c[0] != 0;
    // Every source marks the same corner: the next one finds it, the next
    // update does not.
    CLabelGrid::Mark(CVRect(0, 0, 2, 2));
    return changes;
  }
  void CommitLabels() override { log_->push_back(name_ + ".commit"); }
  bool NeedsUpdate(const CMapStatus&) {
    log_->push_back(name_ + ".needs");
    return needs;
  }

  bool needs = false;
  int changes = 0;
  bool gridRight = false;
  bool sawMark = false;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Gives each test a fresh GL context, a style table and one level 18 label "Cafe" at the view's
// centre. Tests make their own layer from these and must release it. Members are destroyed in
// reverse order, so the camera context and the styles go before the GL context, and the sets
// before the entity they point to.
class PoiMarkLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    gl_ = plat::gl::Context::Create(kSide, kSide, &error);
    ASSERT_TRUE(gl_) << error;
    // The rectangle test expects exact pixel sizes, which hold for a scale of 1.
    _zenmo_vi::BGLSetDpiScale(1.0f);
    auto* p = style_.Add<tagStyleImage>(1, kStylePointIcon);
    p->strName = "pin";
    p->nValue = 1;
    style_.Image("pin", 20, 10);
    style_.Add<tagVectorTextStyle>(1, kStyleText)->uStyle = 10;
    status_.fLevel = 18;
    status_.ptCenter = {kMid, kMid};
    status_.winRound = CVRect(0, 0, kSide, kSide);
    // Map Y grows upwards, so the top is the larger number here, unlike in the window rectangle
    // above. 400 map units over 400 pixels make one unit one pixel, which lets the tests use map
    // offsets as pixel offsets.
    status_.mapRound = tagMapQuadrangle::FromRect(CVRect(kMid - 200, kMid + 200, kMid + 200, kMid - 200));
    ctx_.InitGL();
    ctx_.SetViewport(kSide, kSide);
    const float offset[2] = {0, 0};
    ctx_.SetCamera(offset, kSide, kSide, 0, 0, 0, 0, 1.0f);
    entity_.SetID(grid_draw_support::TileId(18, 18));
    CZVDBGeoLayer layer;
    layer.m_nType = kGeoPointLabel;
    CZVDBGeoMPointLable l;
    l.m_nX = kMid;
    l.m_nY = kMid;
    l.m_nStyleID = 1;
    l.m_cDirection = 1;
    l.m_nPriority = 5;
    l.m_nPoiIDLow = 77;
    for (int i = 0; i < 4; ++i) l.m_szText[i] = static_cast<uint16_t>("Cafe"[i]);
    layer.AddObject(kGeoPointLabel, 0, &l);
    entity_.AddLayer(layer);
    bounded_.AddEntity(&entity_);
    // The bound reaches 500 units each way and so covers the whole view, which reaches 200.
    bounded_.UnionBound(CVRect(kMid - 500, kMid + 500, kMid + 500, kMid - 500));
  }

  // Goes through the factory and casts down one interface at a time. The check is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value. The caller releases the
  // layer.
  CPoiMarkLayer* MakeLayer() {
    IVInterface* out = nullptr;
    EXPECT_EQ(CreatePoiMarkLayer(CVString("zenmo_map_vbasepoilayer_control"), &out), VI_S_OK);
    auto* layer = static_cast<CPoiMarkLayer*>(static_cast<IVBasemapPoilayerInterface*>(out));
    layer->SetStyleEngine(&style_);
    layer->SetGLContext(&ctx_);
    return layer;
  }
  // The member pointers name the interface's virtual functions, so calling them through pSource
  // lands in Source's overrides. The source stays the test's own and must live as long as the
  // layer may call it.
  void AddSource(CPoiMarkLayer* layer, Source* s) {
    PoiMarkExtElement e;
    e.pUpdate = &IVBasemapPoiIndoorLayerInterface::UpdateLabels;
    e.pCommit = &IVBasemapPoiIndoorLayerInterface::CommitLabels;
    e.pSource = s;
    layer->AddExtElement(e);
  }

  testsupport::VirtualTime clock_;
  std::unique_ptr<plat::gl::Context> gl_;
  TableStyle style_;
  _zenmo_vi::CBGLContext ctx_;
  CMapStatus status_;
  CZVDBEntiy entity_;
  CZVDBEntiySet bounded_, unbounded_;  // the second holds no entity and no bound
};

// Each row brings the layer into one state, runs a single measured Update and compares its result,
// the number of loads from the facade, whether data waits to be taken over, and the order of the
// source calls.
TEST_F(PoiMarkLayerTest, UpdateByReason) {
  enum Data { kNone, kBounded, kUnbounded };
  struct Row {
    const char* name;
    bool facade;
    Data data;
    std::function<void(CPoiMarkLayer*, CMapStatus&)> prepare;
    bool sourceNeeds;
    int sourceChanges;
    int result;
    int getData;
    bool committed;
    std::vector<std::string> log;
  };
  auto forced = [](CPoiMarkLayer* l, CMapStatus&) { l->SetUpdateState(1); };
  const std::vector<Row> rows = {
      {"no facade", false, kBounded, forced, false, 0, 0, 0, false, {}},
      {"forced: reload and commit", true, kBounded, forced, false, 0, 1, 1, true,
       {"a.update1", "b.update1", "a.commit", "b.commit"}},
      {"forced without data", true, kNone, forced, false, 0, 1, 1, false,
       {"a.update1", "b.update1", "a.commit", "b.commit"}},
      {"forced, a set without a bound", true, kUnbounded, forced, false, 0, 1, 1, false,
       {"a.update1", "b.update1", "a.commit", "b.commit"}},
      {"status changed, sources unchanged", true, kBounded,
       [](CPoiMarkLayer* l, CMapStatus&) { l->SetUpdateFlags(kLayerUpdateOnChange, 0); }, false, 0, 0, 0, false,
       {"a.needs", "b.needs", "a.commit", "b.commit"}},
      {"status changed, a source changed", true, kBounded,
       [](CPoiMarkLayer* l, CMapStatus&) { l->SetUpdateFlags(kLayerUpdateOnChange, 0); }, true, 1, 1, 1, true,
       {"a.needs", "b.needs", "a.update1", "b.update1", "a.commit", "b.commit"}},
      {"rested for the interval", true, kBounded,
       [this](CPoiMarkLayer* l, CMapStatus& s) {
         // The change is noted at time 0 and the interval is 100 ms, so 101 ms later the measured
         // Update finds the status rested long enough and reloads.
         l->SetUpdateFlags(kLayerUpdateOnRest, 100);
         l->Update(s);  // the change is noted
         clock_.Advance(101);
       },
       false, 0, 1, 1, true, {"a.update1", "b.update1", "a.commit", "b.commit"}},
      {"new data waiting", true, kBounded,
       [](CPoiMarkLayer* l, CMapStatus& s) {
         // This first Update leaves its data waiting. The measured one then has to return 1
         // without loading again, hence 0 for getData although data counts as committed.
         l->SetUpdateState(1);
         l->Update(s);  // commits; no frame takes it over
       },
       false, 0, 1, 0, true, {"a.needs", "b.needs", "a.commit", "b.commit"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CPoiMarkLayer* layer = MakeLayer();
    LabelFacade facade;
    facade.set = r.data == kBounded ? &bounded_ : r.data == kUnbounded ? &unbounded_ : nullptr;
    if (r.facade) layer->SetDataEngine(&facade);
    std::vector<std::string> log;
    Source a(&log, "a"), b(&log, "b");
    a.needs = b.needs = r.sourceNeeds;
    // Only the first source reports a change, which shows that one changed source is enough for a
    // reload.
    a.changes = r.sourceChanges;
    AddSource(layer, &a);
    AddSource(layer, &b);
    CMapStatus s = status_;
    r.prepare(layer, s);
    // The log is emptied and the load count taken after prepare, because some rows already run an
    // Update there.
    log.clear();
    const int calls = facade.getDataCalls;
    EXPECT_EQ(layer->Update(s), r.result);
    EXPECT_EQ(facade.getDataCalls - calls, r.getData);
    if (r.getData) {
      EXPECT_EQ(facade.lastLevel, 18);
    }
    EXPECT_EQ(layer->m_dataControl.HasNewData() != 0, r.committed);
    EXPECT_EQ(log, r.log);
    // Rows that ask the sources first begin with "a.needs" and skip the grid checks.
    if (!log.empty() && log[0] == "a.update1") {
      // Sized (w + 1) x (h + 1) and zeroed once, before the first source.
      EXPECT_TRUE(a.gridRight);
      EXPECT_TRUE(b.gridRight);
      // The grid is reached through static calls and is not tied to one layer. A mark seen by the
      // first source would be left from an earlier update, while the second must see the one the
      // first has just made.
      EXPECT_FALSE(a.sawMark);
      EXPECT_TRUE(b.sawMark);
    }
    if (r.committed && r.getData) {
      // Buffer 1 holds the data waiting to go in front. The row that only finds data waiting loads
      // nothing itself and is left out.
      auto* pending = static_cast<CPOIData*>(layer->m_dataControl.GetBuffer(1));
      ASSERT_NE(pending, nullptr);
      EXPECT_EQ(pending->m_nLevel, 18);
      EXPECT_EQ(pending->m_mapPointLabels.GetCount(), 1);
    }
    layer->Release();
  }
}

TEST_F(PoiMarkLayerTest, LabelSourcesComeAndGo) {
  CPoiMarkLayer* layer = MakeLayer();
  std::vector<std::string> log;
  Source a(&log, "a"), b(&log, "b"), stranger(&log, "x");
  AddSource(layer, &a);
  AddSource(layer, &b);
  // Removing a source that was never added must leave the list as it is.
  layer->RemoveExtElement(&stranger);
  EXPECT_EQ(layer->GetExtElementCount(), 2);
  layer->RemoveExtElement(&a);
  ASSERT_EQ(layer->GetExtElementCount(), 1);
  layer->CommitExtElements();
  EXPECT_EQ(log, std::vector<std::string>{"b.commit"});
  layer->Release();
}

TEST_F(PoiMarkLayerTest, StyleRowsByModeAndSatellite) {
  struct Row {
    int mode;
    int plain, satellite;  // -1: unchanged
  };
  const std::vector<Row> rows = {{1, 0, 5},   {2, 0, 5},   {3, 0, 5},   {4, 7, 9},  {5, 10, 12},
                                 {6, 14, 15}, {9, 19, 19}, {8, -1, -1}, {0, -1, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    for (int on = 0; on < 2; ++on) {
      CPoiMarkLayer* layer = MakeLayer();
      // Starting from row 10 makes "unchanged" visible: modes 8 and 0 must keep 10, even with
      // satellite on, where mode 5 itself would go to 12.
      layer->SetStyleMode(5);  // row 10 before
      const int before = layer->GetStyleRow();
      layer->SetStyleMode(r.mode);
      // Satellite is switched after the mode, so the switch has to choose the row anew: mode 4
      // goes from 7 to 9.
      layer->SetSatelliteMode(on);
      const int want = on ? r.satellite : r.plain;
      EXPECT_EQ(layer->GetStyleRow(), want < 0 ? before : want);
      layer->Release();
    }
  }
}

// A fade runs for 300 ms from its first call, which leaves the stored alpha alone. At 300 ms it is
// still running at 0.5, and 1 ms later it jumps to its end value and reports 0. The curve does not
// start from the stored value: fading in goes from 0.2 to 0.125 at 150 ms.
TEST_F(PoiMarkLayerTest, FadesOnTheVirtualClock) {
  struct Step {
    int64_t advance;
    float alpha;
    int running;
  };
  struct Row {
    const char* name;
    bool in;
    float stored;
    std::vector<Step> steps;
  };
  const std::vector<Row> rows = {
      {"fading in", true, 0.2f, {{0, 0.2f, 1}, {150, 0.125f, 1}, {150, 0.5f, 1}, {1, 1.0f, 0}}},
      {"fading out", false, 1.0f, {{0, 1.0f, 1}, {150, 0.5625f, 1}, {150, 0.5f, 1}, {1, 0.0f, 0}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CPoiMarkLayer* layer = MakeLayer();
    RelaxedAlpha alpha(r.stored);
    auto& map = r.in ? layer->m_mapPointFadeIn : layer->m_mapPointFadeOut;
    for (const Step& s : r.steps) {
      // Advances add up, so the four steps fall at 0, 150, 300 and 301 ms.
      clock_.Advance(s.advance);
      EXPECT_EQ(layer->UpdateFade(map, CVString("k"), alpha, r.in), s.running);
      EXPECT_NEAR(alpha.Get(), s.alpha, 1e-4) << s.advance;
    }
    // Records whose key left the data are pruned.
    _zenmo_vi::CVIndexedMapStringToPtr data;
    // The data map is empty, so no record's key is found in it and the fade map must end up empty.
    CPoiMarkLayer::PruneFadeMap(map, data);
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(layer->UpdateFade(map, CVString(""), alpha, r.in), 0);
    layer->Release();
  }
}

TEST_F(PoiMarkLayerTest, DrawAsksForFramesOnlyWhileAFadeRuns) {
  CPoiMarkLayer* layer = MakeLayer();
  // The test owns the control and deletes it only after the layer that points to it is released.
  auto* control = new mapframe::RecordingMapControl;
  layer->SetMapControl(control);
  LabelFacade facade;
  facade.set = &bounded_;
  layer->SetDataEngine(&facade);
  CMapStatus s = status_;
  auto update = [&] {
    layer->SetUpdateState(1);
    // A failed ASSERT leaves only this lambda; the test itself goes on.
    ASSERT_EQ(layer->Update(s), 1);
  };
  // Redraw asks posted by one frame drawn after ms.
  auto frame = [&](int64_t ms) {
    clock_.Advance(ms);
    const size_t before = control->Posts().size();
    layer->Draw(s, 0);
    int asks = 0;
    const auto posts = control->Posts();
    for (size_t i = before; i < posts.size(); ++i)
      asks += posts[i].message == 39 && posts[i].code == 102 && posts[i].argument == 0 ? 1 : 0;
    // Any other message posted by the frame makes the two counts differ.
    EXPECT_EQ(posts.size() - before, static_cast<size_t>(asks)) << "only redraw asks";
    return asks;
  };
  const CVString cafe = CPOIData::PointLabelKey(kMid, kMid, 0, CVString("Cafe"));
  auto has = [](_zenmo_vi::CVIndexedMapStringToPtr& m, const CVString& k) {
    void* v = nullptr;
    return m.Lookup(k.GetBuffer(), v) != 0;
  };
  update();
  // Fading in: its first frame, the middle, then shown and quiet.
  EXPECT_EQ(frame(0), 1);
  EXPECT_EQ(frame(150), 1);
  // 301 ms after the first frame the fade is over, so this frame draws the label fully shown and
  // asks for no other.
  EXPECT_EQ(frame(151), 0);
  EXPECT_EQ(frame(16), 0);
  // The record outlives the finished fade for as long as the label is in the data.
  EXPECT_TRUE(has(layer->m_mapPointFadeIn, cafe));
  // The label leaves the data but not the view: it fades out and its
  // fade-in record is pruned by the frame.
  CZVDBEntiySet empty;
  // The set needs a bound even without entities: a forced update with an unbounded set commits
  // nothing, and the old label would stay in front instead of fading out.
  empty.UnionBound(CVRect(kMid - 500, kMid + 500, kMid + 500, kMid - 500));
  facade.set = &empty;
  update();
  EXPECT_EQ(frame(16), 1);
  EXPECT_FALSE(has(layer->m_mapPointFadeIn, cafe));
  EXPECT_TRUE(has(layer->m_mapPointFadeOut, cafe));
  EXPECT_EQ(frame(150), 1);
  EXPECT_EQ(frame(151), 0);
  EXPECT_EQ(frame(16), 0);
  layer->Release();
  delete control;
}

std::string Utf8(const CVString* s) { return s ? TableStyle::Utf8(*s) : std::string("<none>"); }

TEST_F(PoiMarkLayerTest, LabelRectanglesByPlacement) {
  CPoiMarkLayer* layer = MakeLayer();
  // Icon 20 x 10 and text "Cafe" (40 x 10) at the centre (200, 200); gaps 4.
  const CVString icon("pin_1"), text("textkey");
  // A label carries only texture keys, so both textures are requested under these keys before any
  // rectangle is asked for.
  layer->RequestTexture(icon, style_.GetStyle(1, 18, kStylePointIcon, 0, 0), nullptr, 0);
  tagVectorTextStyle* ts = static_cast<tagVectorTextStyle*>(style_.GetStyle(1, 18, kStyleText, 0, 0));
  const CVString cafe("Cafe");
  layer->RequestTexture(text, ts, &cafe, 0);
  CMapStatus s = status_;
  layer->SetUpdateState(1);
  // No data engine is set, so this loads nothing and the result is not checked.
  layer->Update(s);  // stores the status
  struct Row {
    const char* name;
    uint32_t placement;
    bool withIcon, withText;
    bool ok;
    // Expected boxes include the gap of 4 on each side. The centred icon covers 190..210 by
    // 195..205 and becomes 186..214 by 191..209. For 101 the bare icon is 200..220 by 190..200,
    // its bottom left corner on the point; for 103 it is the top right corner.
    CVRect icon, text;
  };
  const std::vector<Row> rows = {
      {"0 below", 0, true, true, true, CVRect(186, 191, 214, 209), CVRect(176, 206, 224, 224)},
      {"1 right", 1, true, true, true, CVRect(186, 191, 214, 209), CVRect(206, 191, 254, 209)},
      {"2 above", 2, true, true, true, CVRect(186, 191, 214, 209), CVRect(176, 176, 224, 194)},
      {"3 left", 3, true, true, true, CVRect(186, 191, 214, 209), CVRect(146, 191, 194, 209)},
      {"4 centred", 4, true, true, true, CVRect(186, 191, 214, 209), CVRect(176, 191, 224, 209)},
      {"101 corner", 101, true, false, true, CVRect(196, 186, 224, 204), CVRect()},
      {"103 corner", 103, true, false, true, CVRect(176, 196, 204, 214), CVRect()},
      {"7 with a text: no rectangles", 7, true, true, false, CVRect(), CVRect()},
      {"109: none", 109, true, false, false, CVRect(), CVRect()},
      {"text only", 0, false, true, true, CVRect(), CVRect(176, 191, 224, 209)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tagPoiLabel label;
    label.nX = kMid;
    label.nY = kMid;
    label.nStyleID = 1;
    label.nLevel = 18;
    label.nDirection = r.placement;
    if (r.withIcon) label.strIconKey = icon;
    if (r.withText) label.strTextKey = text;
    CVRect ir, tr;
    // Without the gap, a text to the right starts at 210, where the icon ends, while a text below
    // starts at 210, 5 under the icon's bottom at 205. A text without an icon is centred on the
    // point even for placement 0.
    ASSERT_EQ(layer->GetLabelRects(label, s, &ir, &tr), r.ok);
    if (!r.ok) continue;
    if (r.withIcon) {
      EXPECT_EQ(ir, r.icon) << ir.left << "," << ir.top << "," << ir.right << "," << ir.bottom;
    }
    if (r.withText) {
      EXPECT_EQ(tr, r.text) << tr.left << "," << tr.top << "," << tr.right << "," << tr.bottom;
    }
  }
  layer->ReleaseTexture(icon);
  layer->ReleaseTexture(text);
  layer->Release();
}

TEST_F(PoiMarkLayerTest, TapsFindTheLabelUnderThem) {
  struct Row {
    const char* name;
    // With the text on the right its box spans 206..254. An offset of 25 taps at 225, inside it;
    // 60 taps at 260, beyond it, and the 10 given to HitTest must not make that a hit.
    int dx, dy;  // map units from the label
    uint32_t uidLow;
    int hit;
  };
  const std::vector<Row> rows = {
      {"on the icon", 0, 0, 77, 1},
      {"on the text", 25, 0, 77, 1},
      {"beside it", 60, 0, 77, 0},
      {"uid 0", 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVDBGeoObjSet** sets = nullptr;
    ASSERT_GT(entity_.GetLayerObjSets(kGeoPointLabel, &sets), 0);
    // The entity is changed in place and before the Update, so the loaded data carries this row's
    // uid.
    static_cast<CZVDBGeoMPointLable*>(sets[0]->GetData()[0])->m_nPoiIDLow = r.uidLow;
    CPoiMarkLayer* layer = MakeLayer();
    LabelFacade facade;
    facade.set = &bounded_;
    layer->SetDataEngine(&facade);
    layer->SetPickable(1);
    CMapStatus s = status_;
    layer->SetUpdateState(1);
    ASSERT_EQ(layer->Update(s), 1);
    CVBundle out;
    // Nothing in front yet.
    EXPECT_EQ(layer->HitTest(&out, CVPoint(kMid, kMid), 10), 0);
    int wait = 0;
    // Takes the waiting data over to the front, as no frame is drawn here.
    layer->m_dataControl.GetFrontData(&s, &wait);
    ASSERT_EQ(layer->HitTest(&out, CVPoint(kMid + r.dx, kMid + r.dy), 10), r.hit);
    if (r.hit) {
      CVArray<CVBundle>* items = out.GetBundleArray(CVString("dataset"));
      ASSERT_NE(items, nullptr);
      ASSERT_EQ(items->GetSize(), 1);
      CVBundle& item = (*items)[0];
      EXPECT_EQ(item.GetInt(CVString("ty")), 17);
      // Both hits, at offsets 0 and 25, expect the 10 passed to HitTest, so this is not a measured
      // distance.
      EXPECT_EQ(item.GetInt(CVString("dis")), 10);
      EXPECT_EQ(Utf8(item.GetString(CVString("tx"))), "Cafe");
      char want[32] = {};
      if (r.uidLow) {
        // The length 31 leaves the last byte of the zeroed buffer as terminator. For uid 0 nothing
        // is encoded, and "ud" must then be present but empty.
        ASSERT_GT(_zenmo_vi::fcrypt_encode(want, 31, r.uidLow, 0), 0);
      }
      EXPECT_EQ(Utf8(item.GetString(CVString("ud"))), std::string(want));
      EXPECT_FALSE(Utf8(item.GetString(CVString("geo"))).empty());
      EXPECT_NE(Utf8(item.GetString(CVString("geo"))), "<none>");
    }
    // Not pickable: nothing.
    layer->SetPickable(0);
    // Taps the label itself in every row, so only the pickable switch can explain the miss.
    EXPECT_EQ(layer->HitTest(&out, CVPoint(kMid, kMid), 10), 0);
    layer->Release();
  }
}

}  // namespace
