// The base-map grid layer's data thread side against the scripted facade:
// updates by reason, the tile cache, style modes, the satellite switch and
// the layer's slots. Entities come from the peer's tile writer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/control/GridLayer.h"
#include "mapkit/engine/control/tests/grid_draw_support.h"
#include "mapkit/vi/vos/VMem.h"
#include "testing/mapframe/mapframe.h"
#include "testing/peers/mapdata/grid_city.h"
#include "testing/support/test_support.h"

namespace grid_layer_tests {

using namespace _zenmo_framework;
using grid_draw_support::TableStyle;
using mapframe::FacadeScript;
using mapframe::RecordingFacade;

// A layer whose update reason the test sets.
class ScriptedGrid : public CGridLayer {
 public:
  // Takes the choice of reason away from the map status, so a test can drive Update down any
  // branch with the same status.
  int GetUpdateReason(const CMapStatus&) override { return reason; }
  int reason = 0;
};

// Gives a satellite style block (CVMem) when asked.
class SatelliteStyle : public TableStyle {
 public:
  // A refusal counts in asked as well and leaves both outputs untouched. On success the block
  // comes from CVMem, so it has to be given back through CVMem and not with delete or free.
  bool GetEmptySatelliteImage(uint8_t** bytes, int* length) override {
    ++asked;
    if (!gives) return false;
    *bytes = static_cast<uint8_t*>(_zenmo_vi::CVMem::Allocate(4, __FILE__, __LINE__));
    *length = 4;
    return true;
  }
  tagStyleColor GetBackgroundColor(int) override { return {0.5f, 0.5f, 0.5f, 1}; }
  bool gives = true;
  int asked = 0;
};

// All four levels start out equal; a test that needs a substitute changes the draw level
// afterwards. A tile's side halves with each level: 1 << (18 - 15) = 8 units at level 15 and 16 at
// level 14, so Tile(1, 1) spans 8 to 16 on both axes. The level must not exceed 18, or the shift
// count turns negative. The rectangle is given as left, top, right, bottom with top above bottom.
CZVDBID Tile(int x, int y, int level = 15, int type = 1) {
  CZVDBID id;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_cDataLevel = static_cast<int8_t>(level);
  id.m_cDrawLevel = static_cast<int8_t>(level);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  id.m_nDataType = static_cast<uint32_t>(type);
  id.m_nGridX = x;
  id.m_nGridY = y;
  const int side = 1 << (18 - level);
  id.m_rectBound = CVRect(x * side, (y + 1) * side, (x + 1) * side, y * side);
  return id;
}

std::string CityTile(uint32_t seed) {
  return peer_mapdata::WriteBinaryTile(peer_mapdata::GridCityTile(seed).tile);
}

// Puts a grid layer between a scripted data facade and a recording map control. A test fills the
// script, sets the layer's reason, calls Update, then reads three things: the calls the facade
// logged, the posts the control received and the data in the back buffer. The update table also
// calls SetUp and TearDown itself, so both have to work repeatedly within one test.
class GridLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    ASSERT_EQ(RecordingFacade::Register(), VI_S_OK);
    IVInterface* out = nullptr;
    ASSERT_EQ(RecordingFacade::CreateFunc(CVString(kVMapDataInterface), &out), VI_S_OK);
    facade = RecordingFacade::Instance();
    script = std::make_shared<FacadeScript>();
    RecordingFacade::SetScript(script);
    control = new mapframe::RecordingMapControl;
    layer = new ScriptedGrid;
    // A new layer counts no references; this one belongs to the fixture and is given back in
    // TearDown. SlotsAndCreation relies on the count being exactly one here.
    layer->AddRef();
    layer->SetDataEngine(facade);
    layer->SetStyleEngine(&style);
    layer->SetMapControl(control);
    // The fraction is deliberate: the queries are expected to ask for whole level 15.
    status.fLevel = 15.2f;
    status.mapRound = tagMapQuadrangle::FromRect(CVRect(0, 1 << 20, 1 << 20, 0));
  }
  void TearDown() override {
    // The layer goes first because it was handed the control and the facade; both must outlive it.
    if (layer) layer->Release();
    delete control;
    RecordingFacade::SetScript(nullptr);
    if (facade) facade->Release();
  }

  // Each tile with a city tile of its own.
  void Offer(const std::vector<CZVDBID>& ids) {
    // The seed x * 31 + y gives neighbouring tiles different content: 32 for (1, 1) and 63 for (2,
    // 1).
    for (const CZVDBID& id : ids) script->tiles[FacadeScript::TileKey(id)] = CityTile(id.m_nGridX * 31 + id.m_nGridY);
  }
  // Builds the tiles into the cache through forced updates.
  void Prime(const std::vector<CZVDBID>& ids) {
    Offer(ids);
    script->listed = ids;
    layer->reason = kLayerUpdateDataWaiting;
    // The step is two because an update with this reason builds up to two tiles, so three tiles
    // take two rounds.
    for (size_t i = 0; i < ids.size(); i += 2) layer->Update(status);
    // Throws away the calls made while priming, and the mark does the same for posts, so a test
    // sees only what its own updates cause.
    script->Take();
    Mark();
  }
  // Posts of 65289/11 since the last mark.
  void Mark() { mark = control->Posts().size(); }
  int Posted11() {
    const auto posts = control->Posts();
    int n = 0;
    for (size_t i = mark; i < posts.size(); ++i) n += posts[i].message == kEngineDataMessage && posts[i].code == 11;
    return n;
  }
  size_t mark = 0;
  // The buffer Update leaves its result in. It stays there until GetFrontData swaps it to the
  // front, so read it before that call.
  CGridData* Back() { return static_cast<CGridData*>(layer->m_dataControl.GetBuffer(1)); }

  // Can be a plain member because its AddRef and Release do nothing; it is destroyed only after
  // TearDown has released the layer.
  TableStyle style;
  std::shared_ptr<FacadeScript> script;
  RecordingFacade* facade = nullptr;
  mapframe::RecordingMapControl* control = nullptr;
  ScriptedGrid* layer = nullptr;
  CMapStatus status;
};

TEST_F(GridLayerTest, UpdateByReasonAndSituation) {
  const CZVDBID a = Tile(1, 1), b = Tile(2, 1), c = Tile(3, 1), sub = Tile(0, 0, 14);
  CZVDBID subAtDraw = sub;
  subAtDraw.m_cDrawLevel = 15;
  const std::string q0 = "Query 1 15 0", q1 = "Query 1 15 1";
  const std::string ea = "GetEntities 1 " + FacadeScript::TileKey(a), eb = "GetEntities 1 " + FacadeScript::TileKey(b),
                    es = "GetEntities 1 " + FacadeScript::TileKey(sub);
  // cached is what the layer holds beforehand, listed is the query's answer and offered is what
  // the facade can deliver. Main and missing together always make up the listed tiles: a
  // substitute covers a gap but does not lower the missing count.
  struct Row {
    const char* name;
    int reason;
    std::vector<CZVDBID> cached, listed, offered;
    int ready, backup;
    std::vector<CZVDBID> candidates;
    std::vector<std::string> calls;
    int main, subs, missing;
    bool committed;
    int result, posts, cacheLimit;
  };
  // The last number of the query is 1 for reasons 1 and 4 and 0 for the others; the last number of
  // GetBackupIDs is the count of tiles still missing. Reason 2 asks IsDataReady with two tiles
  // missing but goes straight to substitutes with three. Reasons 0, 1 and 4 load one main tile:
  // the row for 4 offers both a and b, yet only a is fetched. A post is expected only when the
  // view is complete and the reason is 0 or 16.
  const Row rows[] = {
      {"plain, all cached", 0, {a, b}, {a, b}, {}, 0, 0, {}, {q0}, 2, 0, 0, true, 0, 1, 40},
      {"16, all cached", 16, {a, b}, {a, b}, {}, 0, 0, {}, {q0}, 2, 0, 0, true, 1, 1, 40},
      {"1, all cached", 1, {a, b}, {a, b}, {}, 0, 0, {}, {q1}, 2, 0, 0, true, 1, 0, 40},
      {"2, three missing: substitutes at once", 2, {}, {a, b, c}, {sub}, 0, 1, {sub},
       {q0, "GetBackupIDs 1 15 3", es}, 0, 1, 3, true, 1, 0, 42},
      {"2, two missing and ready", 2, {}, {a, b}, {a, b}, 1, 0, {}, {q0, "IsDataReady 1 2", ea, eb}, 2, 0, 0, true,
       1, 0, 40},
      {"2, two missing, not ready", 2, {}, {a, b}, {a, b}, 0, 0, {}, {q0, "IsDataReady 1 2", "GetBackupIDs 1 15 2"}, 0,
       0, 2, true, 1, 0, 40},
      {"4, cached substitutes only", 4, {subAtDraw}, {a, b}, {a, b, sub}, 0, 1, {sub},
       {q1, ea, "GetBackupIDs 1 15 1"}, 1, 1, 1, true, 1, 0, 40},
      {"1, one loaded, substitutes loaded", 1, {}, {a, b}, {a, sub}, 0, 1, {sub},
       {q1, ea, "GetBackupIDs 1 15 1", es}, 1, 1, 1, true, 1, 0, 40},
      {"plain, one arrives", 0, {}, {a, b}, {a}, 0, 0, {}, {q0, ea, "GetBackupIDs 1 15 1"}, 1, 0, 1, true, 1, 0, 40},
      {"16, the last two arrive", 16, {a}, {a, b, c}, {b, c}, 0, 0, {},
       {q0, eb, "GetEntities 1 " + FacadeScript::TileKey(c)}, 3, 0, 0, true, 1, 1, 40},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh layer and cache. Tearing down first releases the objects of the
    // previous SetUp, and the framework's own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
    if (!r.cached.empty()) {
      // Substitutes are cached under their draw level: build them as such.
      std::vector<CZVDBID> main;
      for (const CZVDBID& id : r.cached)
        if (id.m_cDrawLevel == id.m_cLevel) main.push_back(id);
      if (!main.empty()) Prime(main);
      if (main.size() != r.cached.size()) {
        Offer({sub});
        // Tile a is listed but not offered, so this update finds it missing and has to fetch the
        // substitute, which puts sub in the cache.
        script->listed = {a};
        script->backupResult = 1;
        script->candidates = {sub};
        layer->reason = kLayerUpdateForced;
        layer->Update(status);
        script->tiles.clear();
        script->Take();
        Mark();
      }
    }
    // Priming commits data too; without this reset the check of HasNewData would pass even if the
    // tested update committed nothing.
    layer->m_dataControl.ResetNewDataFlag();
    // Removes what priming offered, so a tile can arrive only if the row offers it.
    script->tiles.clear();
    Offer(r.offered);
    script->listed = r.listed;
    script->ready = r.ready;
    script->backupResult = r.backup;
    script->candidates = r.candidates;
    // Reasons 1, 2 and 4 are also set as the pending state, which Update must bring back to 0. For
    // the other reasons a state left from the setup is cleared.
    layer->SetUpdateState(r.reason == 1 || r.reason == 2 || r.reason == 4 ? r.reason : 0);
    layer->reason = r.reason;
    const int before = script->entityCalls;
    EXPECT_EQ(layer->Update(status), r.result);
    EXPECT_EQ(script->Take(), r.calls);
    CGridData* data = Back();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->m_arrMain.GetSize(), r.main);
    EXPECT_EQ(data->m_arrSubstitutes.GetSize(), r.subs);
    EXPECT_EQ(data->m_arrMissing.GetSize(), r.missing);
    EXPECT_EQ(layer->m_dataControl.HasNewData(), r.committed ? 1 : 0);
    EXPECT_EQ(Posted11(), r.posts);
    EXPECT_EQ(layer->GetCacheLimit(), r.cacheLimit);
    if (r.reason == 1 || r.reason == 2 || r.reason == 4) {
      EXPECT_EQ(layer->GetUpdateState(), 0);
    }
    // At most two tiles become records per update.
    EXPECT_LE(script->entityCalls - before, r.reason == 2 || r.reason == 1 ? 3 : 2);
    for (int i = 0; i < data->m_arrMain.GetSize(); ++i) {
      EXPECT_EQ(data->m_arrMain[i]->m_fAlpha, 1.0f);
      EXPECT_EQ(data->m_arrMain[i]->m_arrShapeObjs.GetSize(), 4);
    }
    // The candidate was offered with draw level 14, so 15 here shows that the layer retagged it
    // for the level being drawn.
    for (int i = 0; i < data->m_arrSubstitutes.GetSize(); ++i) {
      EXPECT_EQ(data->m_arrSubstitutes[i]->m_id.m_cDrawLevel, 15);
    }
  }
}

TEST_F(GridLayerTest, AFailedQueryCommitsNothingAndTheOldDataStays) {
  const CZVDBID a = Tile(1, 1);
  Prime({a});
  CGridData* old = Back();
  ASSERT_EQ(old->m_arrMain.GetSize(), 1);
  layer->m_dataControl.ResetNewDataFlag();
  // A query result of 0 stands for failure. Comparing the pointer as well as the size shows that
  // the back buffer was neither swapped nor emptied.
  script->queryResult = 0;
  layer->reason = kLayerUpdateForced;
  EXPECT_EQ(layer->Update(status), 0);
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 0);
  EXPECT_EQ(Back(), old);
  EXPECT_EQ(old->m_arrMain.GetSize(), 1);
  EXPECT_EQ(Posted11(), 0);
}

TEST_F(GridLayerTest, ACompleteFrontMakesAPlainUpdateReturnZero) {
  const CZVDBID a = Tile(1, 1), b = Tile(2, 1);
  Prime({a, b});
  int wait = 1;
  // Swaps the primed data to the front. The complete front is what lets the plain update below
  // stop before it calls the facade at all.
  CBaseLayerData* front = layer->m_dataControl.GetFrontData(&status, &wait);
  ASSERT_EQ(static_cast<CGridData*>(front)->m_arrMissing.GetSize(), 0);
  layer->reason = 0;
  EXPECT_EQ(layer->Update(status), 0);
  EXPECT_TRUE(script->Take().empty());
  // A front with a missing tile is rebuilt.
  script->listed = {a, b, Tile(3, 1)};
  // A plain update would return early on the complete front, so another reason is needed to build
  // data with the third tile missing.
  layer->reason = kLayerUpdateOnChange;
  layer->Update(status);
  layer->m_dataControl.GetFrontData(&status, &wait);
  script->Take();
  layer->reason = 0;
  layer->Update(status);
  EXPECT_FALSE(script->Take().empty());
}

TEST_F(GridLayerTest, CacheLimitTailAndCounts) {
  std::vector<CZVDBID> sixty;
  for (int i = 0; i < 60; ++i) sixty.push_back(Tile(i % 10, i / 10));
  script->listed = sixty;
  layer->reason = kLayerUpdateOnChange;
  layer->Update(status);
  // The limit is twice the number of listed tiles, here 2 * 60, but at least 40: six tiles would
  // give 12 and get 40.
  EXPECT_EQ(layer->GetCacheLimit(), 120);
  std::vector<CZVDBID> other;
  for (int i = 0; i < 6; ++i) other.push_back(Tile(20 + i, 20));
  script->listed = other;
  layer->Update(status);
  EXPECT_EQ(layer->GetCacheLimit(), 40);

  // 45 tiles built while every older record is held by the data being
  // built: nothing can go, the cache passes its limit.
  const std::vector<CZVDBID> first(sixty.begin(), sixty.begin() + 45);
  Offer(first);
  script->listed = first;
  layer->reason = kLayerUpdateDataWaiting;
  // At two tiles an update, 23 rounds are the fewest that cover 45.
  for (int i = 0; i < 23; ++i) layer->Update(status);
  ASSERT_EQ(Back()->m_arrMissing.GetSize(), 0);
  EXPECT_EQ(layer->GetCacheSize(), 45);
  // A complete view waiting to be drawn is not built again.
  EXPECT_EQ(layer->Update(status), 0);
  int wait = 0;
  layer->m_dataControl.GetFrontData(&status, &wait);  // the 45 are drawn

  // A new view of six tiles: the drawn data holds the 45, new records go on
  // top of them.
  Offer(other);
  script->listed = other;
  layer->reason = kLayerUpdateOnChange;
  layer->Update(status);
  EXPECT_EQ(layer->GetCacheLimit(), 40);
  layer->reason = kLayerUpdateDataWaiting;
  layer->Update(status);
  // Two new records on top of the 45, although the limit is 40: records held by the drawn data
  // cannot be evicted.
  EXPECT_EQ(layer->GetCacheSize(), 47);
  layer->m_dataControl.GetFrontData(&status, &wait);  // the 45 leave the front
  layer->reason = 0;
  layer->Update(status);
  EXPECT_EQ(layer->GetCacheSize(), 48);
  // Once no data object holds them, the next record trims the tail.
  layer->Update(status);
  EXPECT_EQ(layer->GetCacheSize(), 40);
  // The newest records sit at the head. With four new ones there were 45 + 4 = 49, so nine old
  // ones left from the tail and 36 remain behind these.
  for (int i = 0; i < 4; ++i) EXPECT_GE(layer->GetCached(i)->m_id.m_nGridX, 20) << i;

  // Counts are the data objects holding a record.
  for (int i = 0; i < 3; ++i) layer->GetData(i)->Clear();
  for (int i = 0; i < layer->GetCacheSize(); ++i) EXPECT_EQ(layer->GetCached(i)->m_nRef, 0) << i;
  layer->ClearData();
  EXPECT_EQ(layer->GetCacheSize(), 0);
  EXPECT_EQ(layer->GetUpdateState(), kLayerUpdateForced);
}

TEST_F(GridLayerTest, StyleModeTableForBothDataTypes) {
  struct Row {
    int mode, map, satellite;
  };
  const Row rows[] = {{1, 0, 5}, {2, 0, 5}, {3, 0, 5}, {4, 7, 9}, {5, 10, 12}, {6, 14, 15}, {9, 19, 19}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode);
    // Undoes the satellite switch of the previous row, so the map column is read with map data.
    layer->SetSatelliteMode(0, 0);
    layer->SetStyleMode(r.mode);
    EXPECT_EQ(layer->GetLayerStyle(), r.map);
    EXPECT_EQ(layer->GetStyleMode(), r.mode);
    // The switch alone must pick the new index, with no second SetStyleMode: mode 4 goes from 7 to
    // 9, while mode 9 stays at 19.
    layer->SetSatelliteMode(1, 1);
    EXPECT_EQ(layer->GetLayerStyle(), r.satellite);
    // Other modes keep the index.
    layer->SetStyleMode(8);
    EXPECT_EQ(layer->GetLayerStyle(), r.satellite);
  }
}

TEST_F(GridLayerTest, SatelliteSwitchClearsOnceAndTheStyleGoesOnce) {
  SatelliteStyle sat;
  layer->SetStyleEngine(&sat);
  Prime({Tile(1, 1)});
  ASSERT_EQ(layer->GetCacheSize(), 1);
  // Cleared so that the forced state seen below can come only from the switch.
  layer->SetUpdateState(0);
  EXPECT_EQ(layer->SetSatelliteMode(1, 0), 1);
  EXPECT_EQ(layer->GetDataType(), kGridDataSatellite);
  EXPECT_EQ(layer->GetVectorFlag(), 0);
  EXPECT_EQ(layer->GetCacheSize(), 0);
  EXPECT_EQ(layer->GetUpdateState(), kLayerUpdateForced);
  // Already on: no second clear.
  Prime({Tile(1, 1, 15, 257)});
  layer->SetUpdateState(0);
  const int cached = layer->GetCacheSize();
  layer->SetSatelliteMode(1, 1);
  EXPECT_EQ(layer->GetCacheSize(), cached);
  EXPECT_EQ(layer->GetUpdateState(), 0);
  EXPECT_EQ(layer->GetVectorFlag(), 1);

  // The style went once, before the first satellite load.
  int sent = 0;
  for (int c : facade->commands) sent += c == 111;
  EXPECT_EQ(sent, 1);
  // Still reports success, but the style engine is not asked a second time, as the count in the
  // next line shows.
  EXPECT_EQ(layer->SendSatelliteStyleOnce(), 1);
  EXPECT_EQ(sat.asked, 1);

  // Passes 0 for the vector flag, yet the flag reads 1 afterwards: with map data the argument does
  // not switch vectors off.
  layer->SetSatelliteMode(0, 0);
  EXPECT_EQ(layer->GetDataType(), kGridDataMap);
  EXPECT_EQ(layer->GetVectorFlag(), 1);
  EXPECT_EQ(layer->GetCacheSize(), 0);
  EXPECT_EQ(layer->GetUpdateState(), kLayerUpdateForced);
}

TEST_F(GridLayerTest, WithoutASatelliteStyleNothingLoads) {
  SatelliteStyle sat;
  sat.gives = false;
  layer->SetStyleEngine(&sat);
  layer->SetSatelliteMode(1, 1);
  const CZVDBID a = Tile(1, 1, 15, 257);
  Offer({a});
  script->listed = {a};
  layer->reason = kLayerUpdateDataWaiting;
  // The tile is both listed and offered, so only the refused style can keep it missing. No entity
  // call may be made at all.
  layer->Update(status);
  EXPECT_EQ(Back()->m_arrMissing.GetSize(), 1);
  EXPECT_EQ(script->entityCalls, 0);
  EXPECT_EQ(layer->SendSatelliteStyleOnce(), 0);
}

TEST_F(GridLayerTest, SlotsAndCreation) {
  IVInterface* out = nullptr;
  EXPECT_EQ(layer->QueryInterface(CVString(kGridLayerInterface), &out), VI_S_OK);
  // The two casts fix the base through which the interface is reached; with several bases its
  // address may differ from that of the layer.
  EXPECT_EQ(out, static_cast<IVInterface*>(static_cast<IVBasemaplayerInterface*>(layer)));
  // One reference from SetUp and one from QueryInterface, less this one, leaves one.
  EXPECT_EQ(layer->Release(), 1);
  EXPECT_EQ(layer->QueryInterface(CVString("zenmo_map_other"), &out), VI_E_NOTIMPL);
  EXPECT_EQ(layer->GetBuildingsShown(), 1);
  layer->SetBuildingsShown(0);
  EXPECT_EQ(layer->GetBuildingsShown(), 0);
  EXPECT_EQ(layer->HitTest(nullptr, CVPoint(0, 0), 5), 0);
  EXPECT_TRUE(layer->IsShown());
  EXPECT_EQ(layer->GetLayerStyle(), 0);

  out = nullptr;
  EXPECT_EQ(CGridLayer::CreateInstance(CVString(kGridLayerInterface), &out), VI_S_OK);
  ASSERT_NE(out, nullptr);
  // CreateInstance hands over a single reference, so this release destroys the layer.
  EXPECT_EQ(out->Release(), 0);
  // A failed query destroys the new layer (LeakSanitizer would see it).
  out = nullptr;
  EXPECT_EQ(CGridLayer::CreateInstance(CVString("zenmo_map_other"), &out), VI_E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
}

TEST_F(GridLayerTest, NoFacadeNoUpdate) {
  layer->SetDataEngine(nullptr);
  layer->reason = kLayerUpdateForced;
  EXPECT_EQ(layer->Update(status), 0);
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 0);
}

TEST_F(GridLayerTest, PatternStepAndTileQuad) {
  struct Row {
    float level, step;
  };
  // The step is 32 divided by two to the power of the level's fraction, taken in steps of 0.05:
  // 0.97 counts as 0.95 and gives about 16.57. Level 15.95 gives the same, since the whole part
  // plays no role.
  const Row rows[] = {{16.0f, 32.0f}, {16.5f, 32.0f / std::exp2(0.5f)}, {16.97f, 32.0f / std::exp2(0.95f)},
                      {15.95f, 32.0f / std::exp2(0.95f)}};
  for (const Row& r : rows) EXPECT_NEAR(GridPatternStep(r.level), r.step, 1e-4) << r.level;

  // 1024 map units: 256 points at level 16.
  CZVDBID tile = Tile(3, 5, 16);
  tile.m_rectBound = CVRect(0, 1024, 1024, 0);
  struct QuadRow {
    float level, w, nx;
  };
  // The width grows with the exact fraction: 256 * 2^0.5 = 362.039. The repeat count is the width
  // over the pattern step, made whole: 362.039 / 22.627 = 16, and 501.463 / 16.565 = 30.27 becomes
  // 30.
  const QuadRow quads[] = {{16.0f, 256, 8}, {16.5f, 362.039f, 16}, {16.97f, 501.463f, 30}};
  for (const QuadRow& q : quads) {
    SCOPED_TRACE(q.level);
    CMapStatus s;
    s.fLevel = q.level;
    // Four corners with three coordinates and two texture values each. Corner 2, at v[6] and t[4],
    // lies opposite corner 0, and the second texture value runs against y: nx at corner 0 and 0 at
    // corner 2.
    float v[12], t[8];
    GridTileQuad(tile, s, v, t);
    EXPECT_NEAR(v[6], q.w, 0.01);
    EXPECT_NEAR(v[7], q.w, 0.01);
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(v[4], q.w, 0.01);
    EXPECT_EQ(v[9], v[6]);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], q.nx);
    EXPECT_EQ(t[4], q.nx);
    EXPECT_EQ(t[5], 0);
  }
}

}  // namespace grid_layer_tests
