// The traffic layer on a scripted facade: its component, the reload and
// fill-in cycles, the force flag, the history switch, the style rows, and
// the tiles it keeps.
#include <gtest/gtest.h>

#include <functional>

#include "mapkit/engine/traffic/tests/traffic_layer_support.h"
#include "testing/support/test_support.h"

namespace traffic_layer_tests {
namespace {

using namespace traffic_layer_support;

std::vector<int> Xs(const CZVDBIDArray& ids) {
  std::vector<int> out;
  for (int i = 0; i < ids.GetSize(); ++i) out.push_back(ids[i].m_nGridX);
  return out;
}

std::vector<int> TileXs(const _zenmo_vi::CVArray<GridDrawLayerMan*>& tiles) {
  std::vector<int> out;
  for (int i = 0; i < tiles.GetSize(); ++i) out.push_back(tiles[i] ? tiles[i]->m_id.m_nGridX : -1);
  return out;
}

class TrafficLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IVInterface* out = nullptr;
    ASSERT_EQ(CTrafficLayer::CreateInstance(CVString(kTrafficLayerInterface), &out), VI_S_OK);
    layer = static_cast<CTrafficLayer*>(static_cast<CBaseLayer*>(out));
    layer->SetUpdateFlags(10, 180000);
    layer->SetDataEngine(&facade);
  }
  void TearDown() override {
    if (layer) {
      EXPECT_EQ(layer->Release(), 0);
    }
  }
  // What the drawing thread does first in a frame: the committed data
  // comes to the front.
  CTrafficData* Front() {
    int wait = 0;
    return static_cast<CTrafficData*>(layer->m_dataControl.GetFrontData(&status, &wait));
  }

  testsupport::VirtualTime vt;
  ScriptedFacade facade;
  CTrafficLayer* layer = nullptr;
  CMapStatus status = StatusAt(15);
};

TEST(TrafficLayerComponent, CreateQueryAndRelease) {
  IVInterface* out = reinterpret_cast<IVInterface*>(1);
  EXPECT_EQ(CTrafficLayer::CreateInstance(CVString("zenmo_map_vbaselayer_control"), &out), VI_E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CTrafficLayer::CreateInstance(CVString(kTrafficLayerInterface), &out), VI_S_OK);
  auto* layer = static_cast<CTrafficLayer*>(static_cast<CBaseLayer*>(out));
  EXPECT_EQ(layer->IsShown(), 1);
  EXPECT_EQ(layer->GetStyleRow(), 3);
  EXPECT_EQ(layer->GetForceRequest(), 0);
  IVInterface* again = nullptr;
  EXPECT_EQ(layer->QueryInterface(CVString(kTrafficLayerInterface), &again), VI_S_OK);
  EXPECT_EQ(layer->QueryInterface(CVString("other"), &again), VI_E_NOTIMPL);
  EXPECT_EQ(layer->QueryInterface(CVString(kTrafficLayerInterface), nullptr), VI_E_NOTIMPL);
  EXPECT_EQ(layer->Release(), 1);
  // Without a facade nothing happens.
  CMapStatus s = StatusAt(15);
  EXPECT_EQ(layer->Update(s), 0);
  EXPECT_EQ(layer->ShowHistoryTraffic(3, 8), 0);
  EXPECT_EQ(layer->Release(), 0);
}

TEST_F(TrafficLayerTest, ReloadsAndOneFillInPass) {
  // Tiles 1 and 2 stored with data (1 of three draw layers, 2 of one); 3
  // and 4 listed but without data yet.
  facade.stored = {TrafficTile(1), TrafficTile(2), TrafficTile(3)};
  facade.all = {TrafficTile(3), TrafficTile(4), TrafficTile(1), TrafficTile(2)};
  facade.layers = {{1, 3}, {2, 1}};
  struct Row {
    const char* what;
    std::function<void()> before;
    int result;
    std::vector<int> flags;     // request flags of the queries
    bool frame;                 // a frame follows
    std::vector<int> tiles;     // tiles of the front after the frame
    std::vector<int> frontIds;  // ids of the front left without data
  };
  const std::vector<Row> rows = {
      {"forced load", [&] { layer->MarkForReload(); }, 1, {1}, false, {}, {}},
      {"its data waits for a frame", [] {}, 1, {}, true, {1, 2}, {3}},
      {"quiet: one fill-in pass", [] {}, 1, {0}, true, {1, 2}, {}},
      {"quiet again: nothing left to fill", [] {}, 0, {}, true, {1, 2}, {}},
      {"tile 3 arrived: the reload builds all", [&] { facade.layers[3] = 2; layer->MarkForReload(); }, 1, {1}, true,
       {1, 2, 3}, {}},
      {"quiet after a complete reload: no fill-in", [] {}, 0, {}, true, {1, 2, 3}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.before();
    facade.queries.clear();
    EXPECT_EQ(layer->Update(status), r.result);
    std::vector<int> flags;
    for (const QueryCall& q : facade.queries) flags.push_back(q.requestFlag);
    EXPECT_EQ(flags, r.flags);
    if (!r.frame) continue;
    CTrafficData* front = Front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(TileXs(front->m_arrTiles), r.tiles);
    EXPECT_EQ(Xs(front->m_arrIds), r.frontIds);
  }
  // The last reload's tiles: one draw object per line layer.
  CTrafficData* front = Front();
  ASSERT_EQ(front->m_arrTiles.GetSize(), 3);
  EXPECT_EQ(front->m_nMaxLayers, 3);
  EXPECT_EQ(front->m_arrTiles[0]->m_arrDrawObjs.GetSize(), 3);
  EXPECT_EQ(front->m_arrTiles[0]->m_arrDrawObjs[0]->m_nSetType, 4);
}

TEST_F(TrafficLayerTest, EveryIdIsLookedAtAfterARemoval) {
  // Two ids with data in a row, then one without, then one with an empty
  // set: after removing the first, its successor is asked too.
  facade.stored = {TrafficTile(1), TrafficTile(2), TrafficTile(3), TrafficTile(4)};
  facade.layers = {{1, 1}, {2, 1}};
  facade.empty = {{4, true}};
  layer->MarkForReload();
  ASSERT_EQ(layer->Update(status), 1);
  EXPECT_EQ(facade.entityCalls, (std::vector<int>{1, 2, 3, 4}));
  CTrafficData* front = Front();
  EXPECT_EQ(TileXs(front->m_arrTiles), (std::vector<int>{1, 2}));
  EXPECT_EQ(Xs(front->m_arrIds), std::vector<int>{3});
}

TEST_F(TrafficLayerTest, ForceRequestGoesOutOnce) {
  struct Row {
    const char* what;
    bool force;
    int queryResult;
    int result;
    int sent;
  };
  const Row rows[] = {
      {"forced", true, 1, 1, 1},        {"next", false, 1, 1, 0},         {"forced, query fails", true, 0, 0, 1},
      {"after the failure", false, 1, 1, 0}, {"no force", false, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.force) {
      EXPECT_EQ(layer->ForceRequest(), 1);
    }
    facade.queryResult = r.queryResult;
    facade.queries.clear();
    layer->MarkForReload();
    EXPECT_EQ(layer->Update(status), r.result);
    ASSERT_EQ(facade.queries.size(), 1u);
    EXPECT_EQ(facade.queries[0].requestFlag, 1);
    EXPECT_EQ(facade.queries[0].force, r.sent);
    EXPECT_EQ(layer->GetForceRequest(), 0);
    // A failed query commits nothing: the front stays as it was.
    EXPECT_EQ(layer->m_dataControl.HasNewData() != 0, r.result == 1);
    Front();
  }
}

TEST_F(TrafficLayerTest, HistorySwitchReachesTheEngine) {
  EXPECT_EQ(layer->ShowHistoryTraffic(3, 8), 0);  // the facade has no engine
  CZVDEDataITS engine;
  facade.traffic = &engine;
  EXPECT_EQ(layer->ShowHistoryTraffic(3, 8), 1);
  int week = 0, hour = 0;
  engine.GetDataset().GetHistoryTime(&week, &hour);
  EXPECT_EQ(week, 3);
  EXPECT_EQ(hour, 8);
  EXPECT_EQ(layer->ShowHistoryTraffic(0, 0), 1);
  engine.GetDataset().GetHistoryTime(&week, &hour);
  EXPECT_EQ(week + hour, 0);
  facade.traffic = nullptr;
}

TEST_F(TrafficLayerTest, StyleModesChooseTheRow) {
  const std::pair<int, int> rows[] = {{1, 3}, {2, 4}, {3, 4}, {10, 4}, {4, 8}, {5, 11}, {6, 11},
                                      {7, 11}, {8, 11}, {9, 19}, {1, 3}, {8, 3}};
  for (const auto& [mode, row] : rows) {
    SCOPED_TRACE(mode);
    layer->SetStyleMode(mode);
    EXPECT_EQ(layer->GetStyleMode(), mode);
    EXPECT_EQ(layer->GetStyleRow(), row);
  }
}

TEST_F(TrafficLayerTest, ClearDataEmptiesEverything) {
  facade.stored = {TrafficTile(1), TrafficTile(2), TrafficTile(3)};
  facade.layers = {{1, 2}, {2, 1}};
  layer->MarkForReload();
  ASSERT_EQ(layer->Update(status), 1);
  Front();
  layer->MarkForReload();
  ASSERT_EQ(layer->Update(status), 1);  // a second load waits in the back
  ASSERT_GT(layer->GetTileCount(), 0);
  layer->SetUpdateState(0);
  layer->ClearData();
  EXPECT_EQ(layer->GetTileCount(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(layer->GetData(i)->m_arrTiles.GetSize(), 0);
    EXPECT_EQ(layer->GetData(i)->m_arrIds.GetSize(), 0);
    EXPECT_EQ(layer->GetData(i)->m_nMaxLayers, 0);
  }
  EXPECT_FALSE(layer->m_dataControl.HasNewData());
  EXPECT_EQ(layer->GetUpdateState(), 1);
  facade.queries.clear();
  EXPECT_EQ(layer->Update(status), 1);  // the next pass reloads in full
  ASSERT_EQ(facade.queries.size(), 1u);
  EXPECT_EQ(facade.queries[0].requestFlag, 1);
}

TEST_F(TrafficLayerTest, TileListFreesUnreferencedTilesFromItsTail) {
  // AddTile's reference is the data's; a tile made with -1 stands for one
  // whose data already let go of it.
  auto tile = [](int x, bool held) {
    auto* t = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    t->m_id = TrafficTile(x);
    t->m_nRef = held ? 0 : -1;
    return t;
  };
  layer->AddTile(tile(1, false));
  EXPECT_EQ(layer->GetTileCount(), 1);  // the only entry stays
  layer->AddTile(tile(2, true));
  // Adding 2 freed 1 from the tail.
  ASSERT_EQ(layer->GetTileCount(), 1);
  EXPECT_EQ(layer->GetTile(0)->m_id.m_nGridX, 2);
  layer->AddTile(tile(3, false));
  layer->AddTile(tile(4, true));
  // The tail (2) is referenced: nothing freed behind it.
  std::vector<int> xs;
  for (int i = 0; i < layer->GetTileCount(); ++i) xs.push_back(layer->GetTile(i)->m_id.m_nGridX);
  EXPECT_EQ(xs, (std::vector<int>{4, 3, 2}));
  layer->GetTile(2)->DecRef();
  layer->AddTile(tile(5, true));
  xs.clear();
  for (int i = 0; i < layer->GetTileCount(); ++i) xs.push_back(layer->GetTile(i)->m_id.m_nGridX);
  EXPECT_EQ(xs, (std::vector<int>{5, 4}));  // 2 and 3 went, 4 is held
}

}  // namespace
}  // namespace traffic_layer_tests
