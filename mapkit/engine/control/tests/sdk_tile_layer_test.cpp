// The SDK tile layer's data pass without GL, on callback tiles: the level
// table and tile ids, configuration and range bundles, the query order and
// its reuse, building, reuse by id, the tile cache and clearing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/engine/control/SDKTileLayer.h"
#include "testing/support/test_support.h"

namespace sdk_tile_tests {

using namespace _zenmo_framework;
using _zenmo_vi::CVRect;

// The application's tile callback: every tile answered in one colour, or
// refused; what was asked is counted.
struct Tiles {
  std::mutex mu;
  // Keyed by x and y alone, without the level, so requests for the same grid position at two
  // levels add to one count.
  std::map<std::pair<int, int>, int> asked;
  int answer = 1;

  // One shared instance, because the callback is a static function and ignores its user pointer.
  // It outlives each test, so its counts must be cleared with Reset.
  static Tiles& Get() {
    static Tiles t;
    return t;
  }
  // Counts the request before deciding on the answer, so refused tiles appear in Total as well. On
  // success the 256 x 256 x 4 byte buffer is handed out through the "imagedata" handle and is not
  // freed here.
  static int Callback(CVBundle* request, void*, int*) {
    Tiles& t = Get();
    std::lock_guard<std::mutex> g(t.mu);
    ++t.asked[{request->GetInt(CVString("x")), request->GetInt(CVString("y"))}];
    if (!t.answer) return 0;
    auto* p = static_cast<uint8_t*>(std::malloc(256 * 256 * 4));
    std::memset(p, 0xFF, 256 * 256 * 4);
    request->SetHandle(CVString("imagedata"), p);
    return 1;
  }
  // Adds up requests, not distinct tiles: six tiles asked for twice give 12. That is how the tests
  // notice a tile being built again.
  int Total() {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& [k, v] : asked) n += v;
    return n;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(mu);
    asked.clear();
    answer = 1;
  }
};

// The rectangle is (left, top, right, bottom) with top as the larger y. Dividing by 2.0 keeps the
// half when two edges add up to an odd number.
CMapStatus View(float level, const CVRect& r) {
  CMapStatus s;
  s.fLevel = level;
  s.mapRound = tagMapQuadrangle::FromRect(r);
  s.ptCenter = {(r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0};
  s.winRound = CVRect(0, 0, 600, 300);
  return s;
}

std::vector<std::pair<int, int>> Grid(const CZVDBIDArray& ids) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < ids.GetSize(); ++i) out.push_back({ids[i].m_nGridX, ids[i].m_nGridY});
  return out;
}

CVBundle Bundle(const std::map<std::string, int>& ints, const std::map<std::string, std::string>& texts = {}) {
  CVBundle b;
  for (auto& [k, v] : ints) b.SetInt(CVString(k.c_str()), v);
  for (auto& [k, v] : texts) b.SetString(CVString(k.c_str()), CVString(v.c_str()));
  return b;
}

TEST(SDKTileGrid, LevelTableAndIds) {
  const SDKTileLevelRow* t = SDKTileLevelTable();
  EXPECT_EQ(t[0].level, 22);
  EXPECT_EQ(t[0].span, 16);
  EXPECT_EQ(t[4].level, 18);
  EXPECT_EQ(t[4].span, 256);
  EXPECT_EQ(t[kSDKTileLevelRows - 1].level, 3);
  EXPECT_EQ(t[kSDKTileLevelRows - 1].span, 8388608);
  // Twenty rows: the span doubles 19 times from 16 at level 22 to 8388608 at level 3.
  for (int r = 1; r < kSDKTileLevelRows; ++r) EXPECT_EQ(t[r].span, t[r - 1].span * 2) << r;

  CZVDBIDArray ids;
  // Negative coordinates round down, not towards zero: with a span of 256, -300 falls in column -2
  // and -10 in column -1. The ids run along x first, starting from the bottom row.
  ASSERT_TRUE(SDKTileEnumerateLevelTileIds(18, CVRect(-300, 10, -10, -10), ids, 0));
  ASSERT_EQ(Grid(ids), (std::vector<std::pair<int, int>>{{-2, -1}, {-1, -1}, {-2, 0}, {-1, 0}}));
  const CZVDBID& id = ids[0];
  EXPECT_EQ(id.m_nDataType, kSDKTileDataType);
  EXPECT_EQ(id.m_cLevelRow, 4);
  EXPECT_EQ(id.m_cLevel, 18);
  EXPECT_EQ(id.m_cDataLevel, 18);
  EXPECT_EQ(id.m_cAskedLevel, 18);
  EXPECT_EQ(id.m_cDrawLevel, 18);
  EXPECT_EQ(id.m_rectBound, CVRect(-512, -256 + 256, -256, -256));

  ids.RemoveAll();
  // The last argument moves that many rows down the table before the grid is laid. From level 18
  // it picks level 17, whose span is 512, and the id carries the level actually used.
  ASSERT_TRUE(SDKTileEnumerateLevelTileIds(18, CVRect(0, 10, 10, 0), ids, 1));
  ASSERT_EQ(ids.GetSize(), 1);
  EXPECT_EQ(ids[0].m_cLevel, 17) << "one row coarser";
  EXPECT_EQ(ids[0].m_cDrawLevel, 17);
  EXPECT_EQ(ids[0].m_rectBound, CVRect(0, 512, 512, 0));
  EXPECT_FALSE(SDKTileEnumerateLevelTileIds(3, CVRect(0, 10, 10, 0), ids, 1)) << "no row coarser than 3";
  EXPECT_FALSE(SDKTileEnumerateLevelTileIds(23, CVRect(0, 10, 10, 0), ids, 0));

  // The world's edge clips; a whole-world view at level 12 stops at 500.
  ids.RemoveAll();
  // The span is 8388608 and the clipped world is 8 tiles wide and 8 high, hence 64. Without
  // clipping, the view would reach from column -5 to 4 and give 100.
  SDKTileEnumerateLevelTileIds(3, CVRect(-40000000, 40000000, 40000000, -40000000), ids, 0);
  EXPECT_EQ(ids.GetSize(), 64);
  ids.RemoveAll();
  SDKTileEnumerateLevelTileIds(12, CVRect(-40000000, 40000000, 40000000, -40000000), ids, 0);
  EXPECT_EQ(ids.GetSize(), kSDKTileMaxIds);
}

TEST(SDKTileGrid, QueryOrderAndReuse) {
  CSDKTileSource source;
  ASSERT_EQ(source.Init(CVString(), CVString(), 0, 0), 1);
  CZVDBIDArray ids;
  const tagMapQuadrangle view = tagMapQuadrangle::FromRect(CVRect(0, 300, 600, 0));
  ASSERT_EQ(source.QueryTiles(18, view, ids, 1), 1);
  // The order fits the horizontal plus the vertical distance from the view's centre (300, 150) to
  // each tile's centre: 106, 194, 318, 362, 406 and 574. Straight-line distance would put (0, 1)
  // before (2, 0).
  EXPECT_EQ(Grid(ids), (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {1, 1}, {2, 0}, {0, 1}, {2, 1}}));
  for (int i = 0; i < ids.GetSize(); ++i) EXPECT_EQ(ids[i].m_rectBound.Width(), 256);
  EXPECT_EQ(source.m_nEnumerations, 1);
  EXPECT_EQ(source.QueryTiles(18, view, ids, 1), 0) << "the out list must be empty";
  // A second list is needed because the first one is now filled, and QueryTiles refuses a list
  // that is not empty.
  CZVDBIDArray again;
  ASSERT_EQ(source.QueryTiles(18, view, again, 1), 1);
  EXPECT_EQ(Grid(again), Grid(ids));
  EXPECT_EQ(source.m_nEnumerations, 1) << "same level and view: no enumeration";
  again.RemoveAll();
  ASSERT_EQ(source.QueryTiles(17, view, again, 1), 1);
  EXPECT_EQ(source.m_nEnumerations, 2);
  again.RemoveAll();
  EXPECT_EQ(source.QueryTiles(18, tagMapQuadrangle::FromRect(CVRect(5, 5, 5, 0)), again, 1), 0) << "empty view";

  // A rotated quadrangle leaves out the tiles of its bound it misses.
  tagMapQuadrangle diamond;
  // The diamond reaches 244 units from its centre (256, 256), and level 19 tiles are 128 wide. The
  // inner corner of the bottom-left tile, (128, 128), is 128 + 128 = 256 away along the axes, just
  // outside, and the other three corners mirror it.
  diamond.lt = {256, 500};
  diamond.rt = {500, 256};
  diamond.rb = {256, 12};
  diamond.lb = {12, 256};
  again.RemoveAll();
  ASSERT_EQ(source.QueryTiles(19, diamond, again, 0), 1);
  EXPECT_EQ(again.GetSize(), 12) << "16 tiles of the bound less the four corner ones";
}

// Ready tiles stand in for missing ones from up to three rows coarser:
// each found tile settles every missing tile under it, 20 at most, and the
// coarsest come first.
TEST(SDKTileGrid, FallbackTilesCoarsestFirst) {
  Tiles::Get().Reset();
  CSDKTileSource source;
  ASSERT_EQ(source.Init(CVString(), CVString(), 0, 0), 1);
  source.SetCallback(&Tiles::Callback, nullptr);
  // The source's own memory cache holds two tiles; these tests want more
  // of them ready at once.
  source.m_dataSet.GetCache().SetMaxCount(50);
  // Held so the references handed out stay valid for the whole test.
  std::vector<std::unique_ptr<CZVDBIDArray>> lists;
  // Each list is held through a pointer, so when the vector grows it moves the pointers and the
  // arrays stay where they are. A plain vector of arrays would leave earlier references dangling.
  auto ids = [&](int level, const CVRect& r) -> const CZVDBIDArray& {
    lists.push_back(std::make_unique<CZVDBIDArray>());
    SDKTileEnumerateLevelTileIds(level, r, *lists.back(), 0);
    return *lists.back();
  };
  // Asking for a tile's entities builds it through the callback, which is what makes it ready for
  // the fallback search. A failed ASSERT in here leaves only the lambda, not the test.
  auto load = [&](const CZVDBIDArray& tiles) {
    for (int i = 0; i < tiles.GetSize(); ++i) ASSERT_NE(source.GetEntities(&tiles[i], 1), nullptr);
  };
  const CVRect square(0, 1024, 1024, 0);  // 4 x 4 tiles at 18
  const CZVDBIDArray& wanted = ids(18, square);
  ASSERT_EQ(wanted.GetSize(), 16);

  CZVDBIDArray out;
  EXPECT_EQ(source.FindFallbackTiles(wanted, out), 0) << "nothing ready";
  EXPECT_EQ(out.GetSize(), 0);

  // One level-17 tile covers the four bottom-left tiles; the level-16 tile
  // covers the rest; a level-15 tile is never reached. A ready tile of the
  // wanted level needs nothing.
  load(ids(17, CVRect(0, 10, 10, 0)));
  load(ids(16, CVRect(0, 10, 10, 0)));
  load(ids(15, CVRect(0, 10, 10, 0)));
  load(ids(18, CVRect(1000, 1010, 1010, 1000)));
  // The 16 wanted tiles divide into 1 that is ready itself, 4 under the level-17 tile and 11 left
  // for the level-16 tile. Two tiles therefore settle everything, and the ready level-15 tile is
  // not added.
  ASSERT_EQ(source.FindFallbackTiles(wanted, out), 2);
  ASSERT_EQ(out.GetSize(), 2);
  EXPECT_EQ(out[0].m_cLevel, 16);
  EXPECT_EQ(out[0].m_rectBound, CVRect(0, 1024, 1024, 0));
  EXPECT_EQ(out[1].m_cLevel, 17);
  EXPECT_EQ(out[1].m_rectBound, CVRect(0, 512, 512, 0));
  // Tiles settled one row up look no further.
  CZVDBIDArray under17;
  EXPECT_EQ(source.FindFallbackTiles(ids(18, CVRect(0, 512, 512, 0)), under17), 1);
  ASSERT_EQ(under17.GetSize(), 1);
  EXPECT_EQ(under17[0].m_cLevel, 17);

  // Three rows up is the last: a level-14 tile does not stand in for 18.
  CSDKTileSource far;
  ASSERT_EQ(far.Init(CVString(), CVString(), 0, 0), 1);
  far.SetCallback(&Tiles::Callback, nullptr);
  const CZVDBIDArray& coarse = ids(14, CVRect(0, 10, 10, 0));
  ASSERT_NE(far.GetEntities(&coarse[0], 1), nullptr);
  CZVDBIDArray none;
  EXPECT_EQ(far.FindFallbackTiles(wanted, none), 0);
  CZVDBIDArray ofFifteen;
  EXPECT_EQ(far.FindFallbackTiles(ids(15, square), ofFifteen), 1) << "one row up from 15";
  // The coarsest row has nothing above it.
  CZVDBIDArray top;
  EXPECT_EQ(far.FindFallbackTiles(ids(3, CVRect(0, 10, 10, 0)), top), 0);

  // 24 ready level-17 tiles under 96 missing ones: the search stops at 20.
  CSDKTileSource many;
  ASSERT_EQ(many.Init(CVString(), CVString(), 0, 0), 1);
  many.SetCallback(&Tiles::Callback, nullptr);
  many.m_dataSet.GetCache().SetMaxCount(50);
  // 6144 x 1024 units are 12 x 2 tiles at level 17 and 24 x 4 at level 18. Each ready tile would
  // settle four missing ones, so all 24 would be used if the search did not stop.
  const CVRect strip(0, 1024, 6144, 0);
  const CZVDBIDArray& under = ids(17, strip);
  ASSERT_EQ(under.GetSize(), 24);
  for (int i = 0; i < under.GetSize(); ++i) ASSERT_NE(many.GetEntities(&under[i], 1), nullptr);
  CZVDBIDArray capped;
  EXPECT_EQ(many.FindFallbackTiles(ids(18, strip), capped), 20);
  EXPECT_EQ(capped.GetSize(), 20);
  for (int i = 0; i < capped.GetSize(); ++i) EXPECT_EQ(capped[i].m_cLevel, 17);
}

class SDKTileLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback's counts are shared by the whole program, so each test starts by clearing them
    // and turning answers back on.
    Tiles::Get().Reset();
    IVInterface* out = nullptr;
    ASSERT_EQ(CreateSDKTileLayer(CVString("zenmo_map_vsdktilelayer_control"), &out), VI_S_OK);
    layer = static_cast<CSDKTileLayer*>(static_cast<IVSDKTilelayerInterface*>(out));
    layer->SetUpdateFlags(10, 180000);
    layer->SetDataCallback(&Tiles::Callback);
  }
  void TearDown() override { layer->Release(); }
  void Configure(int kind = 0) { ASSERT_EQ(layer->Configure(Bundle({{"datasource", kind}})), 1); }
  // Sends only the four edges. SetRange leaves the zoom levels as they were when their keys are
  // absent, so this can be called at any point in a test.
  void Bound(const CVRect& r) {
    layer->SetRange(Bundle({{"rectl", r.left}, {"rectt", r.top}, {"rectr", r.right}, {"rectb", r.bottom}}));
  }
  // A forced data pass and the frame's swap.
  int Pass(const CMapStatus& s) {
    layer->MarkForReload();
    const int r = layer->Update(s);
    int wait = 0;
    layer->m_dataControl.GetFrontData(&s, &wait);
    return r;
  }
  // Shows the last pass only once its swap is done. Call it again after each Pass instead of
  // keeping the pointer, since the swap changes which data is in front.
  CSDKTileData* Front() { return static_cast<CSDKTileData*>(layer->m_dataControl.GetBuffer(0)); }

  testsupport::VirtualTime time{1700000000000LL};
  CSDKTileLayer* layer = nullptr;
};

TEST_F(SDKTileLayerTest, ConfigureTable) {
  const struct {
    const char* name;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    int before, after, kind;
  } cases[] = {
      {"callback tiles", {{"datasource", 0}}, {}, 0, 1, 0},
      {"no key is callback tiles", {}, {}, 0, 1, 0},
      {"url without url", {{"datasource", 1}}, {{"tmpdataroot", "/tmp/x/"}}, 1, 0, 1},
      {"url without folder", {{"datasource", 1}}, {{"url", "http://127.0.0.1:9/{z}/{x}/{y}"}}, 1, 0, 1},
      {"unknown kind keeps on", {{"datasource", 3}}, {}, 1, 1, 0},
      {"unknown kind keeps off", {{"datasource", 3}}, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag at the case's starting value first.
    ASSERT_EQ(layer->Configure(Bundle({{"datasource", c.before ? 0 : 1}})), c.before);
    ASSERT_EQ(layer->IsConfigured(), c.before);
    EXPECT_EQ(layer->Configure(Bundle(c.ints, c.texts)), c.after);
    EXPECT_EQ(layer->IsConfigured(), c.after);
    // The kind is compared only when the layer ends up configured, so its value in the other rows
    // is not tested.
    if (c.after) {
      EXPECT_EQ(layer->GetSourceKind(), c.kind);
    }
  }
}

// The rows run in order on one layer and build on each other. A level pair that starts below 3 or
// is reversed is ignored as a whole, yet the call still returns 1. The fourth row has no levels
// and keeps 5 to 5 from the third.
TEST_F(SDKTileLayerTest, SetRangeTable) {
  const struct {
    std::map<std::string, int> ints;
    float minLevel, maxLevel;
    CVRect bound;
  } cases[] = {
      {{{"minlevel", 2}, {"maxlevel", 18}}, 3, 21, CVRect()},
      {{{"minlevel", 5}, {"maxlevel", 4}}, 3, 21, CVRect()},
      {{{"minlevel", 5}, {"maxlevel", 5}, {"rectl", -7}, {"rectt", 9}, {"rectr", 8}, {"rectb", -6}},
       5, 5, CVRect(-7, 9, 8, -6)},
      {{{"rectr", 4}}, 5, 5, CVRect(0, 0, 4, 0)},
      {{{"minlevel", 3}, {"maxlevel", 21}}, 3, 21, CVRect()},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layer->SetRange(Bundle(cases[i].ints)), 1);
    float lo = 0, hi = 0;
    layer->GetRange(&lo, &hi);
    EXPECT_EQ(lo, cases[i].minLevel);
    EXPECT_EQ(hi, cases[i].maxLevel);
    // The bound is replaced by every call, unlike the levels. An edge without a key becomes 0, so
    // "rectr" alone gives (0, 0, 4, 0), and the last row, with no edges, drops the bound set
    // before it.
    EXPECT_EQ(layer->GetBound(), cases[i].bound);
  }
}

TEST_F(SDKTileLayerTest, NothingUpdatesOutsideItsConditions) {
  const CMapStatus v = View(18, CVRect(0, 300, 600, 0));
  // Set before the first pass so that the missing configuration is the only reason left for it to
  // return 0.
  Bound(CVRect(-100000, 100000, 100000, -100000));
  EXPECT_EQ(Pass(v), 0) << "not configured";
  Configure();
  // The range is tested on the fractional level, before any rounding: 21.5 is over the upper end
  // of 21, and 2.9 is refused although it would round to 3.
  EXPECT_EQ(Pass(View(21.5f, CVRect(0, 300, 600, 0))), 0) << "above the range";
  EXPECT_EQ(Pass(View(2.9f, CVRect(0, 300, 600, 0))), 0) << "below the range";
  Bound(CVRect(1000, 2000, 2000, 1000));
  EXPECT_EQ(Pass(v), 0) << "a bound that misses the view";
  // None of the refused passes may have asked the application for a tile.
  EXPECT_EQ(Tiles::Get().Total(), 0);
  Bound(CVRect(-100000, 100000, 100000, -100000));
  EXPECT_EQ(Pass(v), 1);
  // Calls Update directly because Pass would mark the layer for reload and so give it a reason to
  // run.
  EXPECT_EQ(layer->Update(v), 0) << "no reason to update";
}

TEST_F(SDKTileLayerTest, BuildsReusesAndClears) {
  Configure();
  Bound(CVRect(-100000, 100000, 100000, -100000));
  const CMapStatus v = View(18, CVRect(0, 300, 600, 0));
  ASSERT_EQ(Pass(v), 1);
  CSDKTileData* front = Front();
  ASSERT_EQ(front->m_arrTiles.GetSize(), 6);
  EXPECT_EQ(front->m_arrIds.GetSize(), 0);
  EXPECT_EQ(Tiles::Get().Total(), 6);
  EXPECT_EQ(layer->GetCacheSize(), 6);
  // The tile nearest the centre of the view comes first, as in the query order, so index 0 is
  // column 1 and not column 0.
  EXPECT_EQ(front->m_arrTiles[0]->m_id.m_nGridX, 1);
  GridDrawLayerMan* first = front->m_arrTiles[0];
  ASSERT_GE(first->m_arrDrawObjs.GetSize(), 1);
  EXPECT_EQ(front->m_nMaxDrawLayers, first->m_arrDrawObjs.GetSize());
  EXPECT_EQ(first->m_arrDrawObjs[0]->m_nSetType, 9);
  EXPECT_EQ(first->m_arrDrawObjs[0]->m_arrImages.GetSize(), 1);
  // Only the change in the count is tested, so the test does not depend on how many holders a tile
  // has after the first pass.
  const int refs = first->m_nRef;

  // The same view: every tile reused by id, none asked again, no
  // enumeration; each reused tile gains one reference.
  layer->MarkForReload();
  ASSERT_EQ(layer->Update(v), 1);
  EXPECT_EQ(first->m_nRef, refs + 1);
  int wait = 0;
  layer->m_dataControl.GetFrontData(&v, &wait);
  EXPECT_EQ(Tiles::Get().Total(), 6);
  EXPECT_EQ(layer->GetEnumerations(), 1);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 6);

  layer->ClearData();
  EXPECT_EQ(layer->GetCacheSize(), 0);
  // Clearing has to reach all three data buffers, not just the one in front, or a later swap could
  // bring old tiles back.
  for (int i = 0; i < 3; ++i) {
    auto* d = static_cast<CSDKTileData*>(layer->m_dataControl.GetBuffer(i));
    EXPECT_EQ(d->m_arrTiles.GetSize(), 0);
    EXPECT_EQ(d->m_arrIds.GetSize(), 0);
  }
  ASSERT_EQ(Pass(v), 1);
  EXPECT_EQ(Tiles::Get().Total(), 12) << "built again after clearing";
}

TEST_F(SDKTileLayerTest, CacheHoldsAtMostTwiceTheVisibleTiles) {
  Configure();
  Bound(CVRect(-1000000, 1000000, 1000000, -1000000));
  // Three tiles in a row, moving one tile at a time.
  for (int step = 0; step < 8; ++step) {
    // The view is 768 units wide and 200 high, so it covers three tiles in one row, and each step
    // drops one on the left and adds one on the right. The limit of 6 is twice those three.
    const int x = step * 256;
    ASSERT_EQ(Pass(View(18, CVRect(x, 200, x + 768, 0))), 1) << step;
    EXPECT_EQ(Front()->m_arrTiles.GetSize(), 3);
    EXPECT_LE(layer->GetCacheSize(), 6) << step;
  }
  // The first view asks for 3 tiles and each of the 7 later steps for 1. A higher total would mean
  // that a tile still in view had been built again.
  EXPECT_EQ(Tiles::Get().Total(), 3 + 7) << "one new tile per step";
}

TEST_F(SDKTileLayerTest, RefusedTilesStayWanted) {
  Configure();
  Bound(CVRect(-100000, 100000, 100000, -100000));
  Tiles::Get().answer = 0;
  const CMapStatus v = View(18, CVRect(0, 300, 600, 0));
  // The pass counts as done even though every tile was refused. The six ids stay in m_arrIds, and
  // the second pass below builds them for the same view once the callback answers again.
  ASSERT_EQ(Pass(v), 1);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 0);
  EXPECT_EQ(Front()->m_arrIds.GetSize(), 6) << "still to build";
  Tiles::Get().answer = 1;
  ASSERT_EQ(Pass(v), 1);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 6);
}

}  // namespace sdk_tile_tests
