// The heat-map layer's data pass without GL: levels, the cache limit, five
// entity sets per update, cached and waiting tiles, the empty tile image.
#include <gtest/gtest.h>

#include "mapkit/engine/control/HeatmapLayer.h"
#include "mapkit/engine/control/tests/heatmap_support.h"
#include "testing/support/test_support.h"

namespace {

using namespace _zenmo_framework;
using heatmap_support::HeatEntity;
using heatmap_support::HeatTile;

class HeatmapLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IVInterface* out = nullptr;
    ASSERT_EQ(CreateHeatmapLayer(CVString("zenmo_map_vheatmaplayer_control"), &out), VI_S_OK);
    layer = static_cast<CHeatmapLayer*>(out);
    EXPECT_EQ(layer->IsShown(), 1);
    EXPECT_EQ(layer->GetCacheLimit(), 0);
    layer->SetDataEngine(&facade);
    layer->SetStyleEngine(&style);
    layer->SetUpdateFlags(10, 180000);
  }
  void TearDown() override { layer->Release(); }

  CMapStatus At(float level) {
    CMapStatus s;
    s.fLevel = level;
    return s;
  }
  // A forced data pass (as after a status change) and the frame's swap.
  int Pass(float level, bool forced = true) {
    if (forced) layer->MarkForReload();
    const CMapStatus s = At(level);
    const int r = layer->Update(s);
    int wait = 0;
    layer->m_dataControl.GetFrontData(&s, &wait);
    return r;
  }
  CHeatmapData* Front() { return static_cast<CHeatmapData*>(layer->m_dataControl.GetBuffer(0)); }
  std::vector<CZVDBID> View(int n) {
    std::vector<CZVDBID> ids;
    for (int i = 0; i < n; ++i) ids.push_back(HeatTile(i % 6, i / 6));
    return ids;
  }
  void AnswerAll(const std::vector<CZVDBID>& ids, int status = 1) {
    for (const CZVDBID& id : ids) facade.Answer(id, HeatEntity(id, status, 0, 0, 0, 0, 0));
  }

  testsupport::VirtualTime time{1700000000000LL};
  heatmap_support::ScriptedFacade facade;
  heatmap_support::HeatStyle style;
  CHeatmapLayer* layer = nullptr;
};

TEST_F(HeatmapLayerTest, WorksFromLevelEleven) {
  facade.SetView(View(2));
  EXPECT_EQ(Pass(10.9f), 0);
  EXPECT_TRUE(facade.Queries().empty());
  EXPECT_EQ(Pass(11.0f), 1);
  ASSERT_EQ(facade.Queries().size(), 1u);
  EXPECT_EQ(facade.Queries()[0].level, 11);
  EXPECT_EQ(facade.Queries()[0].requestMissing, 1);
  EXPECT_EQ(Pass(11.5f), 1);
  EXPECT_EQ(facade.Queries().back().level, 12) << "rounded half away from zero";
  layer->SetDataEngine(nullptr);
  EXPECT_EQ(Pass(12), 0);
}

TEST_F(HeatmapLayerTest, CacheLimitFollowsTheView) {
  for (auto [n, limit] : std::vector<std::pair<int, int>>{{30, 60}, {10, 40}, {20, 40}, {21, 42}}) {
    facade.SetView(View(n));
    Pass(15);
    EXPECT_EQ(layer->GetCacheLimit(), limit) << n;
  }
}

TEST_F(HeatmapLayerTest, FiveSetsPerUpdateTheRestLater) {
  const std::vector<CZVDBID> ids = View(7);
  facade.SetView(ids);
  AnswerAll(ids);
  EXPECT_EQ(Pass(15), 1);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 5);
  EXPECT_EQ(Front()->m_arrIds.GetSize(), 2);
  EXPECT_EQ(layer->GetCacheSize(), 5);
  // The ids left make the next unforced pass ask again.
  EXPECT_EQ(Pass(15, false), 1);
  EXPECT_EQ(facade.Queries().back().requestMissing, 0);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 7);
  EXPECT_EQ(Front()->m_arrIds.GetSize(), 0);
  EXPECT_EQ(layer->GetCacheSize(), 7);
  // Nothing left to fetch: an unforced pass does nothing.
  const size_t queries = facade.Queries().size();
  EXPECT_EQ(Pass(15, false), 0);
  EXPECT_EQ(facade.Queries().size(), queries);
  // A forced pass takes all seven from the cache.
  const int calls = facade.EntityCalls();
  EXPECT_EQ(Pass(15), 1);
  EXPECT_EQ(facade.EntityCalls(), calls);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 7);
}

TEST_F(HeatmapLayerTest, UnansweredIdsWaitFailedQueriesKeepTheData) {
  const std::vector<CZVDBID> ids = View(3);
  facade.SetView(ids);
  facade.Answer(ids[0], HeatEntity(ids[0], 0, 0, 0, 0, 0, 0));
  facade.Answer(ids[1], HeatEntity(ids[1], 3, 0, 0, 0, 0, 0));
  EXPECT_EQ(Pass(15), 1);
  // An entity without draw layers and status 0 makes no tile; status 3 does.
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 1);
  EXPECT_EQ(Front()->m_arrTiles[0]->GetStatus(), 3);
  EXPECT_EQ(Front()->m_arrIds.GetSize(), 1);
  facade.SetQueryFails(true);
  EXPECT_EQ(Pass(15), 0);
  EXPECT_EQ(Front()->m_arrIds.GetSize(), 1);
}

TEST_F(HeatmapLayerTest, EmptyTileImageHandedOnceAndClearDataEmptiesTheCache) {
  const std::vector<CZVDBID> ids = View(4);
  facade.SetView(ids);
  AnswerAll(ids, 1);
  Pass(15);
  Pass(16);
  EXPECT_EQ(facade.EmptyImageCalls(), 1);
  EXPECT_EQ(facade.EmptyImageLength(), 4);
  EXPECT_EQ(layer->GetCacheSize(), 4);
  layer->ClearData();
  EXPECT_EQ(layer->GetCacheSize(), 0);
  EXPECT_EQ(layer->GetUpdateState(), 1);
  EXPECT_EQ(Pass(15, false), 1) << "ClearData forces the next pass";
  EXPECT_EQ(layer->GetCacheSize(), 4);
  EXPECT_EQ(facade.EmptyImageCalls(), 1);
}

TEST_F(HeatmapLayerTest, EvictsOnlyUnreferencedSetsFromTheBack) {
  // 30 tiles once, then 30 others: the first thirty are referenced by no
  // data after the second view's pass and leave once the limit is passed.
  std::vector<CZVDBID> a, b;
  for (int i = 0; i < 30; ++i) a.push_back(HeatTile(i, 0));
  for (int i = 0; i < 30; ++i) b.push_back(HeatTile(i, 1));
  AnswerAll(a, 1);
  AnswerAll(b, 1);
  facade.SetView(a);
  for (int i = 0; i < 6; ++i) Pass(15, i == 0);
  EXPECT_EQ(layer->GetCacheSize(), 30);
  facade.SetView(b);
  for (int i = 0; i < 8; ++i) Pass(15, i == 0);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 30);
  EXPECT_EQ(layer->GetCacheLimit(), 60);

  EXPECT_EQ(layer->GetCacheSize(), 60);
  // Ten new tiles with a limit of 40: the unreferenced first view goes.
  std::vector<CZVDBID> c;
  for (int i = 0; i < 10; ++i) c.push_back(HeatTile(i, 2));
  AnswerAll(c, 1);
  facade.SetView(c);
  for (int i = 0; i < 3; ++i) Pass(15, i == 0);
  EXPECT_EQ(layer->GetCacheLimit(), 40);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 10);
  EXPECT_EQ(layer->GetCacheSize(), 40);
  // The first view is gone from the cache: built again, five at a time.
  facade.SetView(a);
  const int calls = facade.EntityCalls();
  Pass(15);
  EXPECT_EQ(facade.EntityCalls() - calls, 5);
  EXPECT_EQ(Front()->m_arrTiles.GetSize(), 5);
}

}  // namespace
