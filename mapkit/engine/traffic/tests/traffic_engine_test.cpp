// The traffic data engine: its tile grid, and its queries, entities, event
// labels, commands and history switch against the map data peer on
// loopback (virtual clock, a generated configuration with city 131 offering
// traffic and events).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/ZVDEDataITS.h"
#include "mapkit/engine/traffic/tests/traffic_test_util.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/support/test_support.h"

using namespace _zenmo_framework;
namespace vm = _zenmo_vi::vi_map;
using _zenmo_vi::CVPoint;

namespace traffic_engine {
namespace {

constexpr int kUnit = 16384;  // a traffic tile of levels 10 to 15

std::string Key(const CZVDBID& id) {
  CVString s;
  id.GetITSRequestKey(s);
  return cfgfix::U8(s);
}

std::vector<std::string> Keys(const CZVDBIDArray& ids) {
  std::vector<std::string> out;
  for (int i = 0; i < ids.GetSize(); ++i) out.push_back(Key(ids[i]));
  return out;
}

tagMapQuadrangle Rect(int l, int t, int r, int b) { return tagMapQuadrangle::FromRect(CVRect(l, t, r, b)); }

// Tiles (x0..x1) x (y0..y1) of 16384 units.
tagMapQuadrangle Cells(int x0, int y0, int x1, int y1) {
  return Rect(x0 * kUnit, (y1 + 1) * kUnit - 1, (x1 + 1) * kUnit - 1, y0 * kUnit);
}

TEST(TrafficGrid, RowsAndTiles) {
  struct Row {
    const char* what;
    int level;
    CVRect rect;
    int result;
    int count;
    int row, minLevel, coordLevel, width;
  };
  const CVRect small(8192000, 4923392, 8208384, 4915200);
  const Row rows[] = {
      {"level 5: no row", 5, small, 0, 0, 0, 0, 0, 0},
      {"level 21: no row", 21, small, 0, 0, 0, 0, 0, 0},
      {"level 17", 17, small, 1, 2, 0, 17, 18, 8192},
      {"level 20: row 0 too", 20, small, 1, 2, 0, 17, 18, 8192},
      {"level 16", 16, small, 1, 2, 1, 16, 18, 8192},
      {"level 15", 15, small, 1, 1, 2, 15, 18, 16384},
      {"level 10", 10, CVRect(0, 2 * kUnit, kUnit, 0), 1, 2, 7, 10, 18, 16384},
      {"level 9", 9, CVRect(0, 131072, 131072, 0), 1, 1, 8, 9, 15, 131072},
      {"level 8", 8, CVRect(0, 262144, 262144, 0), 1, 1, 9, 8, 14, 262144},
      {"level 7", 7, CVRect(0, 524288, 524288, 0), 1, 1, 10, 7, 13, 524288},
      {"level 6", 6, CVRect(0, 1048576, 1048576, 0), 1, 1, 11, 6, 12, 1048576},
      {"empty rectangle", 17, CVRect(5, 5, 5, 5), 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CZVDBIDArray ids;
    EXPECT_EQ(CalcITSTileIDs(r.level, r.rect, &ids, 0), r.result);
    ASSERT_EQ(ids.GetSize(), r.count);
    for (int i = 0; i < ids.GetSize(); ++i) {
      const CZVDBID& id = ids[i];
      EXPECT_EQ(id.m_nDataType, 16u);
      EXPECT_EQ(id.m_cLevelRow, r.row);
      EXPECT_EQ(id.m_cRowMinLevel, r.minLevel);
      EXPECT_EQ(id.m_cDataLevel, r.coordLevel);
      EXPECT_EQ(id.m_cLevel, r.level);
      EXPECT_EQ(id.m_cAskedLevel, r.level);
      EXPECT_EQ(id.m_rectBound.Width(), r.width);
      EXPECT_EQ(id.m_rectBound.top - id.m_rectBound.bottom, r.width);
      EXPECT_EQ(id.m_rectBound.left, id.m_nGridX * r.width);
      EXPECT_EQ(id.m_rectBound.bottom, id.m_nGridY * r.width);
    }
  }
  // The worked example: keys and request items.
  CZVDBIDArray ids;
  ASSERT_EQ(CalcITSTileIDs(17, small, &ids, 0), 1);
  std::vector<std::string> keys;
  for (int i = 0; i < ids.GetSize(); ++i) {
    CVString k;
    ids[i].GetITSTileKey(k);
    keys.push_back(cfgfix::U8(k));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"17_1000_600", "17_1001_600"}));
  EXPECT_EQ(Key(ids[0]), "1000_600_17,0,0");
  // A row shift moves to a coarser row and writes its maximum level.
  ASSERT_EQ(CalcITSTileIDs(17, small, &ids, 1), 1);
  EXPECT_EQ(ids[0].m_cLevelRow, 1);
  EXPECT_EQ(ids[0].m_cLevel, 16);
  EXPECT_EQ(CalcITSTileIDs(6, small, &ids, 1), 0);
}

TEST(TrafficGrid, EdgesAndLimits) {
  CZVDBIDArray ids;
  // Across the world's right edge: clipped to the world.
  ASSERT_EQ(CalcITSTileIDs(10, CVRect(33554432 - 20000, 10, 33554432 + 50000, 0), &ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 2);
  EXPECT_EQ(ids[1].m_rectBound.right, 33554432);
  // Wholly outside: nothing. Touching edges overlap, but a rectangle that
  // only touches the world holds no tile; one inside by a unit holds one.
  EXPECT_EQ(CalcITSTileIDs(10, CVRect(33554432 + 1, 10, 33554432 + 50000, 0), &ids, 0), 0);
  EXPECT_EQ(FillITSTileIDs(10, CVRect(100, 10, 200, 0), 7, 10, 18, 10, CVRect(200, 10, 300, 0), 16384, 16384, &ids), 0);
  EXPECT_EQ(FillITSTileIDs(10, CVRect(100, 10, 201, 0), 7, 10, 18, 10, CVRect(200, 10, 300, 0), 16384, 16384, &ids), 1);
  // A tile edge touching the rectangle's top: the next row is not taken.
  ASSERT_EQ(CalcITSTileIDs(10, CVRect(0, kUnit, 10, 0), &ids, 0), 1);
  EXPECT_EQ(ids.GetSize(), 1);
  // Negative coordinates snap down to the grid; rows bottom to top.
  ASSERT_EQ(CalcITSTileIDs(10, CVRect(-1, 1, 1, -1), &ids, 0), 1);
  ASSERT_EQ(ids.GetSize(), 4);
  EXPECT_EQ(ids[0].m_rectBound.left, -kUnit);
  EXPECT_EQ(ids[0].m_rectBound.bottom, -kUnit);
  EXPECT_EQ(ids[3].m_rectBound.left, 0);
  EXPECT_EQ(ids[3].m_rectBound.bottom, 0);
  // At most 400.
  ASSERT_EQ(CalcITSTileIDs(10, CVRect(0, 30 * kUnit, 30 * kUnit, 0), &ids, 0), 1);
  EXPECT_EQ(ids.GetSize(), 400);
}

using traffic_test::DataMessages;

class TrafficEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    root = testsupport::FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/";
    service.Install(peer);
    // One update time of city 131 in every record (the model's differ per
    // tile, which leaves all but the newest tile outdated).
    peer_mapdata::TrafficTileAnswerScript answers;
    answers.cities = {{131, 1700000000, 2}};
    service.SetAnswerScript(answers);
    ASSERT_TRUE(traffic_test::StartOnPeer(peer, messages));
    // 131 offers traffic and events over tiles 100..109 x 50..59; 134
    // events only.
    auto city = [](int id, const char* name, int x0, int y0, int its) {
      return traffic_test::CityJson(id, name, x0, y0, its, kUnit);
    };
    cfgfix::Write(root + "DVDirectory.cfg",
                  cfgfix::Cp0(cfgfix::CityList(1, 1, city(131, "a", 100, 50, 3) + "," + city(134, "c", 140, 50, 2))));
    const CVString folder(root.c_str());
    ASSERT_EQ(cfg.Init(folder, folder, folder, folder, folder), 1);
    engine = new CZVDEDataITS();
    engine->AddRef();
    // The facade's numbers: no label cache, a tile cache of one.
    ASSERT_EQ(engine->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 1, 2, 2000,
                           0x500000),
              1);
  }
  void TearDown() override {
    if (engine) engine->Release();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    peer.Stop();
    std::filesystem::remove_all(root);
  }
  CZVIDDataset& Set() { return engine->GetDataset(); }
  bool Idle() {
    return traffic_test::QuietAcrossAPass([&] { return !Set().GetClient()->IsBusy() && Set().GetQueuedCount() == 0; });
  }
  // Idle, and no answer half stored: the answer's records and its changed
  // flag are written under the dataset's lock, which GetRequestCounter takes.
  bool Settled() {
    if (!Idle()) return false;
    Set().GetRequestCounter();
    return true;
  }
  size_t Asked() { return service.TileLog().size(); }
  // Queries with requests until every tile of the view is stored.
  int Fill(int level, const tagMapQuadrangle& view, int expected) {
    CZVDBIDArray ids;
    for (int round = 0; round < 20; ++round) {
      ids.RemoveAll();
      engine->Query(level, &view, &ids, 1, nullptr);
      if (ids.GetSize() >= expected) return ids.GetSize();
      EXPECT_TRUE(testsupport::Eventually([&] { return Set().IsChanged() != 0; }, 60000));
      EXPECT_TRUE(Idle());
    }
    return ids.GetSize();
  }

  testsupport::VirtualTime vt;
  std::string root;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::TrafficLiveService service;
  DataMessages messages;
  CZVDEDataCfg cfg;
  CVBuffer buffer;
  CZVDEDataITS* engine = nullptr;
};

TEST_F(TrafficEngine, QueriesRequestsAndTheRememberedAnswer) {
  const tagMapQuadrangle view = Cells(101, 51, 103, 52);  // 3 x 2 tiles at level 12
  const CVRect bound = view.GetBound();
  const int cx = bound.left + (bound.right - bound.left) / 2, cy = bound.bottom + (bound.top - bound.bottom) / 2;
  auto distance = [&](const CZVDBID& id) {
    const CVRect& r = id.m_rectBound;
    return std::abs(r.left + r.Width() / 2 - cx) + std::abs(r.bottom + (r.top - r.bottom) / 2 - cy);
  };
  // Flag 0: every tile, nearest first, nothing asked.
  CZVDBIDArray ids;
  ASSERT_EQ(engine->Query(12, &view, &ids, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 6);
  for (int i = 1; i < ids.GetSize(); ++i) EXPECT_LE(distance(ids[i - 1]), distance(ids[i]));
  EXPECT_EQ(Asked(), 0u);
  // Flag 1 with nothing stored: 1, an empty list, the view requested.
  CZVDBIDArray got;
  ASSERT_EQ(engine->Query(12, &view, &got, 1, nullptr), 1);
  EXPECT_EQ(got.GetSize(), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return Asked() >= 1; }, 60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(service.TileLog()[0].qt, "vtra");
  EXPECT_EQ(service.TileLog()[0].items.size(), 6u);
  // Stored now: only stored ids, farthest first, with their stamps.
  ASSERT_EQ(Fill(12, view, 6), 6);
  got.RemoveAll();
  ASSERT_EQ(engine->Query(12, &view, &got, 1, nullptr), 1);
  ASSERT_EQ(got.GetSize(), 6);
  for (int i = 1; i < got.GetSize(); ++i) EXPECT_GE(distance(got[i - 1]), distance(got[i]));
  const uint32_t now = static_cast<uint32_t>(plat::Clock::NowMs() / 1000);
  for (int i = 0; i < got.GetSize(); ++i) {
    EXPECT_EQ(got[i].m_nVersion, now);  // stored at this virtual second
    EXPECT_NE(got[i].m_nStamp2, 0u);
    EXPECT_GT(got[i].m_nTag, 0u);
  }
  const uint32_t interval = got[0].m_nTag;
  // The same query again: the remembered list, nothing recomputed or asked,
  // unless forced, new traffic was stored, or an interval ran out.
  struct Row {
    const char* what;
    std::function<void()> before;
    bool force;
    bool recomputed;
  };
  const Row rows[] = {
      {"the same again", [] {}, false, false},
      {"forced", [] {}, true, true},
      {"new traffic stored", [&] { Set().OnCommand(401, 0, 0); }, false, true},
      {"interval ran out", [&] { ASSERT_EQ(Fill(12, view, 6), 6); vt.Advance(int64_t(interval) * 1000); }, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(Settled());
    // What an earlier request stored is taken in first.
    if (Set().IsChanged()) {
      CZVDBIDArray drain;
      engine->Query(12, &view, &drain, 1, nullptr);
      ASSERT_TRUE(Settled());
    }
    r.before();
    const int computed = engine->GetComputeCount();
    const size_t asked = Asked();
    CVBundle options;
    options.SetBool(CVString("bForceReq"), r.force);
    CZVDBIDArray again;
    EXPECT_EQ(engine->Query(12, &view, &again, 1, &options), 1);
    EXPECT_EQ(engine->GetComputeCount() != computed, r.recomputed);
    if (r.recomputed) {
      EXPECT_TRUE(testsupport::Eventually([&] { return Asked() > asked; }, 60000));
    } else {
      EXPECT_EQ(Keys(again), Keys(got));
      ASSERT_TRUE(Idle());
      EXPECT_EQ(Asked(), asked);
    }
  }
  ASSERT_TRUE(Idle());
}

TEST_F(TrafficEngine, ViewsHistoryAndRefusals) {
  CZVDBIDArray ids;
  // A quadrangle turned 45 degrees: the tiles at its corners drop out.
  const int c = 105 * kUnit, h = 3 * kUnit / 2;
  tagMapQuadrangle turned;
  turned.lt = CVPoint(c, 55 * kUnit + h);
  turned.rt = CVPoint(c + h, 55 * kUnit);
  turned.rb = CVPoint(c, 55 * kUnit - h);
  turned.lb = CVPoint(c - h, 55 * kUnit);
  ASSERT_EQ(engine->Query(12, &turned, &ids, 0, nullptr), 1);
  EXPECT_EQ(ids.GetSize(), 12);  // 16 of the bound less its 4 corners
  // History: levels 10 to 20 over a traffic city only.
  struct Row {
    const char* what;
    int week, hour, level;
    tagMapQuadrangle view;
    int result;
  };
  const Row rows[] = {
      {"live at 9", 0, 0, 9, Cells(101, 51, 102, 52), 1},
      {"history at 9", 3, 8, 9, Cells(101, 51, 102, 52), 0},
      {"history at 12 over 131", 3, 8, 12, Cells(101, 51, 102, 52), 1},
      {"history over an events-only city", 3, 8, 12, Cells(141, 51, 142, 52), 0},
      {"history outside every city", 3, 8, 12, Cells(300, 51, 301, 52), 0},
      {"live again outside every city", 0, 0, 12, Cells(300, 51, 301, 52), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    engine->SetHistoryTime(r.week, r.hour);
    ids.RemoveAll();
    EXPECT_EQ(engine->Query(r.level, &r.view, &ids, 0, nullptr), r.result);
  }
  // The history request names the week day and hour.
  engine->SetHistoryTime(3, 8);
  const tagMapQuadrangle v = Cells(101, 51, 102, 52);
  ids.RemoveAll();
  ASSERT_EQ(engine->Query(12, &v, &ids, 1, nullptr), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Asked() >= 1; }, 60000));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(service.TileLog().back().qt, "hisvtra");
  EXPECT_EQ(service.TileLog().back().week, "3");
  EXPECT_EQ(service.TileLog().back().hour, "8");
  engine->SetHistoryTime(0, 0);
  EXPECT_EQ(engine->GetLastIdCount(), 0);
  // Refusals leave the state alone.
  CZVDBIDArray full;
  full.Add(ids.GetSize() ? ids[0] : CZVDBID());
  EXPECT_EQ(engine->Query(12, &v, &full, 1, nullptr), 0);
  EXPECT_EQ(full.GetSize(), 1);
  EXPECT_EQ(engine->Query(12, nullptr, &ids, 1, nullptr), 0);
  const tagMapQuadrangle flat = Rect(10, 0, 20, 0);
  EXPECT_EQ(engine->Query(12, &flat, &ids, 1, nullptr), 0);
  EXPECT_EQ(engine->Query(21, &v, &ids, 0, nullptr), 0);
  // ClearQuery: ids in -> 0 and the set kept; none in -> 1, out emptied.
  CZVDBIDArray in, out;
  in.Add(CZVDBID());
  out.Add(CZVDBID());
  EXPECT_EQ(engine->GetBackupIDs(12, &v, &in, &out), 0);
  EXPECT_EQ(out.GetSize(), 1);
  in.RemoveAll();
  EXPECT_EQ(engine->GetBackupIDs(12, &flat, &in, &out), 0);
  EXPECT_EQ(engine->GetBackupIDs(12, &v, &in, &out), 1);
  EXPECT_EQ(out.GetSize(), 0);
}

// Back to live while the history answer is still on its way: the live
// request leaves at once instead of waiting behind the history transfer.
TEST_F(TrafficEngine, SwitchBackWhileHistoryIsOnItsWay) {
  peer_mapdata::TrafficTileAnswerScript stalled;
  stalled.cities = {{131, 1700000000, 2}};
  stalled.stall = true;  // the head, then nothing
  service.SetAnswerScript(stalled);
  const tagMapQuadrangle v = Cells(101, 51, 102, 52);
  engine->SetHistoryTime(3, 8);
  CZVDBIDArray ids;
  ASSERT_EQ(engine->Query(12, &v, &ids, 1, nullptr), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Asked() >= 1; }, 60000));
  EXPECT_EQ(service.TileLog()[0].qt, "hisvtra");
  EXPECT_TRUE(Set().GetClient()->IsBusy());
  stalled.stall = false;
  service.SetAnswerScript(stalled);
  engine->SetHistoryTime(0, 0);
  ids.RemoveAll();
  ASSERT_EQ(engine->Query(12, &v, &ids, 1, nullptr), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return Asked() >= 2; }, 60000))
      << "client busy " << Set().GetClient()->IsBusy() << ", queued " << Set().GetQueuedCount();
  EXPECT_EQ(service.TileLog()[1].qt, "vtra");
  EXPECT_EQ(service.TileLog()[1].items.size(), 4u);
  // The live answer is stored and read back (once stored: a query while it
  // is still being read would ask again).
  ASSERT_TRUE(Settled());
  ASSERT_EQ(Fill(12, v, 4), 4);
  EXPECT_EQ(Asked(), 2u);
}

TEST_F(TrafficEngine, EntitiesOutliveTheTileCache) {
  const tagMapQuadrangle view = Cells(101, 51, 105, 51);
  ASSERT_EQ(Fill(12, view, 5), 5);
  CZVDBIDArray ids;
  ASSERT_EQ(engine->Query(12, &view, &ids, 0, nullptr), 1);
  ASSERT_EQ(ids.GetSize(), 5);
  CZVDBEntiySet* set = nullptr;
  ASSERT_EQ(engine->GetEntities(ids.GetData(), ids.GetSize(), &set), 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData().GetSize(), 5);
  // The tile cache keeps two; every entity of the set is still whole
  // (AddressSanitizer reads them).
  EXPECT_LE(Set().GetTileCache().GetCount(), 2);
  for (int i = 0; i < 5; ++i) {
    CZVDBEntiy* e = set->GetData()[i];
    EXPECT_EQ(e->GetID().m_rectBound, ids[i].m_rectBound);
    EXPECT_GT(e->GetLayerCount(), 0);
    CZVDBGeoLayerPtrArray layers;
    EXPECT_GT(e->GetDrawLayers(layers), 0);
  }
  EXPECT_EQ(set->GetLevel(), 12);
  // Arguments the engine refuses; an id without data gives no entity.
  EXPECT_EQ(engine->GetEntities(nullptr, 1, &set), 0);
  EXPECT_EQ(engine->GetEntities(ids.GetData(), 0, &set), 0);
  CZVDBID missing = ids[0];
  missing.m_nGridX = 300;
  missing.m_rectBound = CVRect(300 * kUnit, 52 * kUnit, 301 * kUnit, 51 * kUnit);
  EXPECT_EQ(engine->GetEntities(&missing, 1, &set), 0);
  // Reset drops the set; Init again works.
  EXPECT_EQ(engine->Reset(), 1);
  EXPECT_EQ(engine->IsInitialised(), 0);
  const CVString folder(root.c_str());
  ASSERT_EQ(engine->Init(folder, folder, CVString((root + "tmp/").c_str()), folder, &cfg, &buffer, 0, 1, 2, 2000,
                         0x500000),
            1);
  CZVDBIDArray again;
  EXPECT_EQ(engine->Query(12, &view, &again, 0, nullptr), 1);
  EXPECT_EQ(again.GetSize(), 5);
}

TEST_F(TrafficEngine, EventLabelsAndCommands) {
  peer_mapdata::TrafficEventScript s;
  peer_mapdata::TrafficEvent e1, e2;
  e1.x = 101 * kUnit + 5;
  e1.y = 51 * kUnit + 5;
  e2.x = 102 * kUnit + 9;
  e2.y = 51 * kUnit + 9;
  s.events = {e1, e2};
  service.SetCity(131, s);
  CZVDBID id;
  id.m_cLevel = 12;
  id.m_cAskedLevel = 12;
  id.m_rectBound = Cells(101, 51, 102, 51).GetBound();
  CZVDBEntiySet* set = nullptr;
  // None yet: the city's events are asked for.
  EXPECT_EQ(engine->GetEventData(&id, 0, &set), 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return service.EventLog().size() == 1; }, 60000));
  ASSERT_TRUE(Idle());
  ASSERT_TRUE(testsupport::Eventually([&] { return engine->GetEventData(&id, 0, &set) == 1; }, 60000));
  ASSERT_EQ(set->GetData().GetSize(), 1);
  CZVDBGeoLayer* labels = set->GetData()[0]->GetLayers()[0];
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->m_arrSets.GetSize(), 1);
  // The previous call's labels are freed at the next (LeakSanitizer would
  // report them); the same through the virtual slot.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(engine->GetLabels(&id, 1, &set), 1);
  EXPECT_EQ(Set().GetLabelCache().GetCount(), 0);
  // Commands.
  struct Row {
    int action;
    int64_t result;  // -1: any
  };
  for (const Row& r : {Row{404, -1}, Row{400, -1}, Row{403, 0}, Row{999, 0}, Row{401, 1}}) {
    SCOPED_TRACE(r.action);
    const int got = engine->OnCommand(r.action, nullptr, nullptr);
    if (r.result >= 0)
      EXPECT_EQ(got, r.result);
    else
      EXPECT_GT(got, 0);
  }
  EXPECT_EQ(Set().IsChanged(), 1);  // 401 marked the data changed
  char text[] = "no such label";
  void* label = nullptr;
  EXPECT_EQ(engine->OnCommand(402, text, &label), 0);
  EXPECT_EQ(engine->CloseTempStore(), 1);
  EXPECT_EQ(engine->ReopenTempStore(), 1);
}

// History switched on the caller's thread while the data thread queries
// (two controls share the engine): every answer stays whole. Without the
// engine's lock the remembered list is emptied under the copy, which
// AddressSanitizer reported in 3 of 5 runs.
TEST_F(TrafficEngine, HistorySwitchBesideQueries) {
  const tagMapQuadrangle view = Cells(101, 51, 104, 53);
  ASSERT_EQ(Fill(12, view, 12), 12);
  ASSERT_TRUE(Settled());
  // Stored tiles: each query copies the remembered list or refills it,
  // while the other thread empties it.
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    while (!stop) engine->SetHistoryTime(0, 0);
  });
  for (int i = 0; i < 100; ++i) {
    CZVDBIDArray ids;
    EXPECT_EQ(engine->Query(12, &view, &ids, 1, nullptr), 1);
    EXPECT_EQ(ids.GetSize(), 12);
  }
  stop = true;
  switcher.join();
}

}  // namespace
}  // namespace traffic_engine
