// The indoor layer's data thread side against a scripted facade: level
// bands, focus choice and message 50, the zoom limits, tile building and
// reuse, the slots the map control calls, and the ring test.
#include <gtest/gtest.h>

#include <thread>

#include "mapkit/engine/indoor/tests/indoor_layer_support.h"
#include "platform/clock/wake_hooks.h"
#include "testing/support/test_support.h"

namespace grid_indoor_layer_tests {

using namespace indoor_layer_support;
using IndoorLayer = Scripted<CGridIndoorLayer>;

// Building A round (1500, 500), B round (5000, 500); their units.
const Building kA = Square(1500, 500, 400);
const Building kB = Square(5000, 500, 400);

class GridIndoorLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
    facade.buildings = {{"A0000000000000000001", kA}, {"B0000000000000000002", kB}};
    control = new mapframe::RecordingMapControl;
    layer = new IndoorLayer;
    layer->AddRef();
    layer->SetDataEngine(&facade);
    layer->SetMapControl(control);
    bus.Take();
  }
  void TearDown() override {
    if (layer) layer->Release();
    delete control;
  }
  int Update(float level, double cx, double cy, int reason = kLayerUpdateForced) {
    layer->reason = reason;
    return layer->Update(StatusAt(level, cx, cy));
  }
  // The data objects by their current role.
  CGridIndoorData* Pending() { return static_cast<CGridIndoorData*>(layer->m_dataControl.GetBuffer(2)); }
  CGridIndoorData* Back() { return static_cast<CGridIndoorData*>(layer->m_dataControl.GetBuffer(1)); }
  // A frame: the newest data comes to the front.
  void Frame() {
    int wait = 0;
    CMapStatus s = StatusAt(17, 1500, 500);
    ASSERT_NE(layer->m_dataControl.GetFrontData(&s, &wait), nullptr);
  }

  IndoorFacade facade;
  BusLog bus;
  mapframe::RecordingMapControl* control = nullptr;
  IndoorLayer* layer = nullptr;
};

const CZVDBID kUnitA = Unit("A0000000000000000001", "F1", 1);
const CZVDBID kUnitB = Unit("B0000000000000000002", "F1", 4);

TEST_F(GridIndoorLayerTest, LevelBandsFocusMessagesAndLimits) {
  facade.ids = {kUnitA, kUnitB};
  facade.regionLayers = {{"A0000000000000000001/1", 1}, {"B0000000000000000002/4", 1}};

  // At 16.4 (16) nothing is asked and a focus is dropped.
  layer->SetFocusBuilding(CVString("A0000000000000000001"));
  EXPECT_EQ(bus.Codes(kIndoorFocusMessage), std::vector<int>{1});
  EXPECT_EQ(Update(16.4f, 1500, 500), 0);
  EXPECT_TRUE(facade.queryFlags.empty());
  EXPECT_EQ(layer->HasFocusBuilding(), 0);
  EXPECT_EQ(bus.Codes(kIndoorFocusMessage), std::vector<int>{0});

  // 16.6 (17): a full reload with the request flag, one tile, no focus.
  EXPECT_EQ(Update(16.6f, 1500, 500), 1);
  EXPECT_EQ(facade.queryFlags, std::vector<int>{1});
  EXPECT_EQ(facade.queryLevels, std::vector<int>{17});
  EXPECT_EQ(Back()->m_arrTiles.GetSize(), 1);
  EXPECT_EQ(layer->HasFocusBuilding(), 0);
  EXPECT_TRUE(bus.Codes(kIndoorFocusMessage).empty());
  EXPECT_EQ(layer->GetIndoorLimitFlag(), 0);

  // 19 with the centre in A: focus A, one message 50 code 1, scene 5,
  // limit 22.
  const tagMapLimit before = control->GetMapLimit();
  EXPECT_EQ(Update(19, 1500, 500), 1);
  const int changes = facade.changed663;
  EXPECT_EQ(Utf8(layer->GetFocusBuilding()), "A0000000000000000001");
  EXPECT_EQ(layer->GetFocusFlag(), 1);
  EXPECT_EQ(bus.Codes(kIndoorFocusMessage), std::vector<int>{1});
  EXPECT_EQ(control->GetMapScene(), 5);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);
  EXPECT_EQ(control->GetMapLimit().nBoundRight, before.nBoundRight);
  // The same focus again posts nothing.
  EXPECT_EQ(Update(19, 1500, 500), 1);
  EXPECT_TRUE(bus.Codes(kIndoorFocusMessage).empty());
  EXPECT_EQ(facade.changed663, changes);

  // A pan off the buildings: no ids, focus dropped once, scene 1, limit 21.
  facade.ids.clear();
  EXPECT_EQ(Update(19, 30000, 30000), 1);
  EXPECT_EQ(layer->HasFocusBuilding(), 0);
  EXPECT_EQ(bus.Codes(kIndoorFocusMessage), std::vector<int>{0});
  EXPECT_EQ(control->GetMapScene(), 1);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 21);

  // Above 21 the limit stays when indoor ends.
  facade.ids = {kUnitA};
  EXPECT_EQ(Update(19, 1500, 500), 1);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);
  facade.ids.clear();
  EXPECT_EQ(Update(21.6f, 30000, 30000), 1);
  EXPECT_EQ(control->GetMapScene(), 5);
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 22);
  EXPECT_EQ(layer->GetIndoorLimitFlag(), 1);
}

TEST_F(GridIndoorLayerTest, FailedQueryStillDropsTheFocusAndCommitsNothing) {
  facade.ids = {kUnitA};
  ASSERT_EQ(Update(19, 1500, 500), 1);
  ASSERT_EQ(layer->HasFocusBuilding(), 1);
  bus.Take();
  facade.queryResult = 0;
  EXPECT_EQ(Update(19, 1500, 500), 0);
  EXPECT_EQ(layer->HasFocusBuilding(), 0);
  EXPECT_EQ(bus.Codes(kIndoorFocusMessage), std::vector<int>{0});
  EXPECT_EQ(control->GetMapLimit().fMaxLevel, 21);
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 1);  // only the first commit
}

struct FocusCase {
  const char* name;
  std::vector<CZVDBID> ids;
  std::map<std::string, Building> buildings;
  double cx, cy;
  const char* expected;
};

TEST_F(GridIndoorLayerTest, FocusChoice) {
  const std::string a = "A0000000000000000001", b = "B0000000000000000002";
  // Two buildings whose outlines both touch the box round (3000, 500).
  Building nearA = Square(2990, 500, 30), farB = Square(3100, 500, 80);
  Building leftA = Square(2900, 500, 90), rightB = Square(3100, 500, 90);  // equal distances
  Building noOutline = nearA;
  noOutline.outline.clear();
  const FocusCase cases[] = {
      {"the nearer centre", {Unit(b, "F1", 2), Unit(a, "F1", 2)}, {{a, nearA}, {b, farB}}, 3000, 500, a.c_str()},
      {"equal distances: first id", {Unit(b, "F1", 2), Unit(a, "F1", 2)}, {{a, leftA}, {b, rightB}}, 3000, 500,
       b.c_str()},
      {"equal distances, other order", {Unit(a, "F1", 2), Unit(b, "F1", 2)}, {{a, leftA}, {b, rightB}}, 3000, 500,
       a.c_str()},
      {"643 fails for the nearer one", {Unit(a, "F1", 2), Unit(b, "F1", 2)}, {{b, farB}}, 3000, 500, b.c_str()},
      {"no floor", {Unit(a, "", 2)}, {{a, nearA}}, 3000, 500, ""},
      {"twenty-zero floor", {Unit(a, kNoBuildingId, 2)}, {{a, nearA}}, 3000, 500, ""},
      {"twenty-zero unit", {Unit(kNoBuildingId, "F1", 2)}, {{kNoBuildingId, nearA}}, 3000, 500, ""},
      {"no outline points", {Unit(a, "F1", 2)}, {{a, noOutline}}, 3000, 500, ""},
      {"box misses the outline", {Unit(a, "F1", 2)}, {{a, nearA}}, 3200, 500, ""},
  };
  for (const FocusCase& c : cases) {
    facade.buildings = c.buildings;
    CZVDBIDArray ids;
    for (const CZVDBID& id : c.ids) ids.Add(id);
    EXPECT_EQ(Utf8(layer->ChooseFocusBuilding(ids, CVPoint(static_cast<int>(c.cx), static_cast<int>(c.cy)))),
              c.expected)
        << c.name;
  }
}

TEST_F(GridIndoorLayerTest, TwentyZerosCountAsNoFocusButAsAFocusBuilding) {
  layer->SetFocusBuilding(CVString(kNoBuildingId));
  EXPECT_TRUE(bus.Codes(kIndoorFocusMessage) == std::vector<int>{0});
  EXPECT_EQ(layer->GetFocusFlag(), 0);
  EXPECT_EQ(layer->HasFocusBuilding(), 1);
  // Setting it again posts nothing at all.
  layer->SetFocusBuilding(CVString(kNoBuildingId));
  EXPECT_TRUE(bus.Take().empty());
}

TEST_F(GridIndoorLayerTest, TilesPerPassReuseAndCompletion) {
  const CZVDBID u1 = Unit("A0000000000000000001", "F1", 1), u2 = Unit("A0000000000000000001", "F1", 2),
                u3 = Unit("B0000000000000000002", "F1", 3), u4 = Unit("B0000000000000000002", "F1", 4);
  facade.ids = {u1, u2, u3, u4};
  facade.regionLayers = {{"A0000000000000000001/1", 1},
                         {"A0000000000000000001/2", 2},
                         {"B0000000000000000002/3", 1},
                         {"B0000000000000000002/4", 1}};
  // A full reload builds one tile.
  EXPECT_EQ(Update(17, 1500, 500, kLayerUpdateForced), 1);
  EXPECT_EQ(facade.entityCalls.size(), 1u);
  EXPECT_EQ(Back()->m_arrTiles.GetSize(), 1);
  EXPECT_EQ(Back()->m_arrIds.GetSize(), 3);
  EXPECT_TRUE(bus.Codes(kEngineDataMessage).empty());
  // After a frame took the data, a continuing pass reuses the cached tile
  // without asking for it and builds two more.
  Frame();
  facade.entityCalls.clear();
  EXPECT_EQ(Update(17, 1500, 500, 0), 2);
  EXPECT_EQ(facade.entityCalls, (std::vector<std::string>{"A0000000000000000001/2", "B0000000000000000002/3"}));
  EXPECT_EQ(Back()->m_arrTiles.GetSize(), 3);
  EXPECT_EQ(Back()->m_nMaxLayers, 2);
  EXPECT_TRUE(bus.Codes(kEngineDataMessage).empty());
  // Continuing passes look at the front's ids: the last tile; the view's
  // building tiles are in, 65289/51/0 once.
  Frame();
  facade.entityCalls.clear();
  EXPECT_EQ(Update(17, 1500, 500, kLayerUpdateDataWaiting), 1);
  EXPECT_EQ(facade.entityCalls, std::vector<std::string>{"B0000000000000000002/4"});
  EXPECT_EQ(Back()->m_arrTiles.GetSize(), 4);
  std::vector<BusLog::Message> m = bus.Take();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].id, kEngineDataMessage);
  EXPECT_EQ(m[0].code, kEngineIndoorData);
  EXPECT_EQ(m[0].sender, static_cast<void*>(static_cast<IVMapbaseInterface*>(control)));
  // The control's own PostMapMessage was not used for it.
  for (const auto& p : control->Posts()) EXPECT_NE(p.code, kEngineIndoorData);
  EXPECT_EQ(layer->GetCacheSize(), 4);
  // Once a frame shows the complete view, passes ask for nothing more.
  Frame();
  facade.queryFlags.clear();
  EXPECT_EQ(Update(17, 1500, 500, 0), 0);
  EXPECT_TRUE(facade.queryFlags.empty());
  EXPECT_TRUE(bus.Take().empty());
}

TEST_F(GridIndoorLayerTest, ContinuingPassesWithoutBuildingIdsInFrontDoNothing) {
  facade.ids = {Unit(kNoBuildingId, "F1", 1)};
  ASSERT_EQ(Update(17, 1500, 500, kLayerUpdateForced), 1);
  Frame();
  for (int reason : {kLayerUpdateDataWaiting, 0, kLayerUpdateEveryInterval}) {
    facade.queryFlags.clear();
    EXPECT_EQ(Update(17, 1500, 500, reason), 0) << reason;
    EXPECT_TRUE(facade.queryFlags.empty()) << reason;
  }
}

TEST_F(GridIndoorLayerTest, RestReloadSetsTheCacheCapacityAndPausesOnTheClock) {
  testsupport::VirtualTime time;
  std::vector<CZVDBID> many;
  for (int i = 0; i < 30; ++i) many.push_back(Unit("A0000000000000000001", "F1", i));
  facade.ids = many;
  const int asleep = plat::CountClockSleepers().asleep;
  int result = -1;
  std::thread data([&] { result = Update(17, 1500, 500, kLayerUpdateOnChange); });
  // The pass waits on the clock after its commit.
  ASSERT_TRUE(testsupport::Eventually([&] { return plat::CountClockSleepers().asleep > asleep; }));
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 1);
  plat::Clock::Advance(99);
  plat::Clock::Advance(1);
  data.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(facade.queryFlags, std::vector<int>{0});
  EXPECT_EQ(layer->GetCacheCapacity(), 60);
}

TEST_F(GridIndoorLayerTest, CacheCapacityKeepsReferencedTiles) {
  // Capacity 40: the oldest unreferenced tiles go, referenced ones stop it.
  for (int i = 0; i < 45; ++i) {
    auto* tile = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
    tile->m_id = Unit("A0000000000000000001", "F1", i);
    layer->AddTile(tile);
    if (i > 0) tile->DecRef();  // the first stays held by a data object
  }
  EXPECT_EQ(layer->GetCacheSize(), 45);
  EXPECT_EQ(layer->GetCached(44)->m_id.m_nGridX, 0);
  layer->GetCached(44)->DecRef();
  auto* last = _zenmo_vi::VNew<GridDrawLayerMan>(1, __FILE__, __LINE__);
  layer->AddTile(last);
  last->DecRef();
  EXPECT_EQ(layer->GetCacheSize(), 40);
  EXPECT_EQ(layer->GetCached(39)->m_id.m_nGridX, 6);
}

TEST_F(GridIndoorLayerTest, ClearDataEmptiesCacheFocusAndData) {
  facade.ids = {kUnitA};
  facade.regionLayers = {{"A0000000000000000001/1", 1}};
  ASSERT_EQ(Update(19, 1500, 500), 1);
  ASSERT_EQ(layer->GetCacheSize(), 1);
  ASSERT_EQ(layer->GetFocusFlag(), 1);
  layer->ClearData();
  EXPECT_EQ(layer->GetCacheSize(), 0);
  EXPECT_EQ(layer->HasFocusBuilding(), 0);
  EXPECT_EQ(layer->GetFocusFlag(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(layer->GetData(i)->m_arrTiles.GetSize(), 0);
    EXPECT_EQ(layer->GetData(i)->m_arrIds.GetSize(), 0);
  }
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 0);
  EXPECT_EQ(layer->GetUpdateState(), 1);
}

TEST_F(GridIndoorLayerTest, AClearedDataObjectLeavesItsTilesToTheOther) {
  facade.ids = {kUnitA};
  facade.regionLayers = {{"A0000000000000000001/1", 1}};
  ASSERT_EQ(Update(17, 1500, 500), 1);
  GridDrawLayerMan* tile = Back()->m_arrTiles[0];
  // The next full reload reuses it: two data objects hold it.
  Frame();
  ASSERT_EQ(Update(17, 1500, 500), 1);
  ASSERT_EQ(Back()->m_arrTiles.GetSize(), 1);
  EXPECT_EQ(tile->m_nRef, 2);  // the front and the new back
  auto* front = static_cast<CGridIndoorData*>(layer->m_dataControl.GetBuffer(0));
  front->Clear();
  EXPECT_EQ(tile->m_nRef, 1);
  EXPECT_EQ(Back()->m_arrTiles[0], tile);
  EXPECT_EQ(layer->GetCached(0), tile);
}

TEST_F(GridIndoorLayerTest, BuildTilesFromEntities) {
  CGridIndoorData data;
  data.m_pLayer = layer;
  CZVDBEntiySet set;
  CZVDBEntiy others, empty, broken, regions;
  others.SetID(Unit("A0000000000000000001", "F1", 1));
  for (int type : {4, 9, 12, 14}) {
    CZVDBGeoLayer l;
    l.m_nType = type;
    others.AddLayer(l);
  }
  empty.SetID(Unit("A0000000000000000001", "F1", 2));
  empty.m_nStatus = 0;
  broken.SetID(Unit("A0000000000000000001", "F1", 3));
  broken.m_nStatus = 5;  // built, not drawn
  regions.SetID(Unit("A0000000000000000001", "F1", 4));
  CZVDBGeoLayer r;
  r.m_nType = 7;
  regions.AddLayer(r);
  for (CZVDBEntiy* e : {&others, &empty, &broken, &regions}) set.AddEntity(e);
  data.BuildTiles(&set, kIndoorStyleRow);
  ASSERT_EQ(data.m_arrTiles.GetSize(), 3);
  EXPECT_EQ(data.m_nMaxLayers, 4);
  EXPECT_EQ(data.m_arrTiles[0]->m_arrDrawObjs.GetSize(), 4);
  for (int j = 0; j < 4; ++j) {
    GridDrawObj* obj = data.m_arrTiles[0]->m_arrDrawObjs[j];
    EXPECT_EQ(obj->m_arrRegionVerticesF.GetSize() + obj->m_arrWallVertices.GetSize(), 0);
    EXPECT_EQ(obj->m_pLayer, layer);
  }
  EXPECT_EQ(data.m_arrTiles[1]->GetStatus(), 5);
  EXPECT_EQ(data.m_arrTiles[2]->m_arrDrawObjs[0]->m_nSetType, 7);
  EXPECT_EQ(data.m_arrTiles[2]->m_fAlpha, 1.0f);
  EXPECT_EQ(layer->GetCacheSize(), 3);
  // The cache's count is the data's hold on a new tile.
  EXPECT_EQ(data.m_arrTiles[0]->m_nRef, 1);
  data.Clear();
  EXPECT_EQ(layer->GetCached(0)->m_nRef, 0);
  EXPECT_EQ(layer->GetCacheSize(), 3);
}

struct FloorCase {
  const char* name;
  const char* focus;  // nullptr: none
  const char* buildingArg;
  int answer;
  int expected;
  const char* asked;  // building asked of 642, nullptr: not asked
};

TEST_F(GridIndoorLayerTest, SwitchFloor) {
  const FloorCase cases[] = {
      {"empty id switches the focus", "A0000000000000000001", "", 0, 1, "A0000000000000000001"},
      {"twenty zeros switch the focus", "A0000000000000000001", kNoBuildingId, 0, 1, "A0000000000000000001"},
      {"a named building", "A0000000000000000001", "B0000000000000000002", 0, 1, "B0000000000000000002"},
      {"engine refuses", "A0000000000000000001", "B0000000000000000002", -1, 0, "B0000000000000000002"},
      {"no focus", nullptr, "", 0, 0, nullptr},
  };
  for (const FloorCase& c : cases) {
    layer->ClearData();
    if (c.focus) layer->SetFocusBuilding(CVString(c.focus));
    facade.floorSwitches.clear();
    facade.answer642 = c.answer;
    EXPECT_EQ(layer->SwitchFloor(CVString("F2"), CVString(c.buildingArg)), c.expected) << c.name;
    if (c.asked) {
      ASSERT_EQ(facade.floorSwitches.size(), 1u) << c.name;
      EXPECT_EQ(facade.floorSwitches[0].first, c.asked) << c.name;
      EXPECT_EQ(facade.floorSwitches[0].second, "F2") << c.name;
    } else {
      EXPECT_TRUE(facade.floorSwitches.empty()) << c.name;
    }
  }
}

TEST_F(GridIndoorLayerTest, FocusedInfo) {
  CVBundle out;
  EXPECT_EQ(layer->GetFocusedInfo(&out), 0);
  Building a = kA;
  a.floors = {"B1", "F1", "F2"};
  a.flags = {1, 2, 4};
  a.current = "F2";
  a.type = 3;
  facade.buildings["A0000000000000000001"] = a;
  layer->SetFocusBuilding(CVString("A0000000000000000001"));
  ASSERT_EQ(layer->GetFocusedInfo(&out), 1);
  EXPECT_EQ(Utf8(*out.GetString(CVString("focusindoorid"))), "A0000000000000000001");
  EXPECT_EQ(Utf8(*out.GetString(CVString("curfloor"))), "F2");
  const _zenmo_vi::CVArray<CVString>* floors = out.GetStringArray(CVString("floorlist"));
  ASSERT_NE(floors, nullptr);
  ASSERT_EQ(floors->GetSize(), 3);
  EXPECT_EQ(Utf8((*floors)[0]), "B1");
  EXPECT_EQ(Utf8((*floors)[2]), "F2");
  EXPECT_EQ(out.GetInt(CVString("idrtype")), 3);
  const _zenmo_vi::CVArray<double>* attributes = out.GetDoubleArray(CVString("floorattribute"));
  ASSERT_NE(attributes, nullptr);
  ASSERT_EQ(attributes->GetSize(), 3);
  EXPECT_EQ((*attributes)[0], 1.0);
  EXPECT_EQ((*attributes)[1], 0.0);
  EXPECT_EQ((*attributes)[2], 0.0);
  EXPECT_EQ(out.GetInt(CVString("idrguide")), 1);
  EXPECT_EQ(out.GetInt(CVString("idrsearch")), 1);
  // Without guide and search flags both are 0; a missing description: 0.
  a.flags = {1, 0, 1};
  facade.buildings["A0000000000000000001"] = a;
  CVBundle plain;
  ASSERT_EQ(layer->GetFocusedInfo(&plain), 1);
  EXPECT_EQ(plain.GetInt(CVString("idrguide")), 0);
  EXPECT_EQ(plain.GetInt(CVString("idrsearch")), 0);
  facade.buildings.clear();
  CVBundle none;
  EXPECT_EQ(layer->GetFocusedInfo(&none), 0);
}

struct RingCase {
  const char* name;
  std::vector<_zenmo_vi::_VDPoint> ring;
  double x, y;
  int expected;
};

TEST(PointInPolygonTest, Cases) {
  const std::vector<_zenmo_vi::_VDPoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // An L shape: the notch at the top right.
  const std::vector<_zenmo_vi::_VDPoint> concave = {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}};
  // A sliver edge less than one unit high next to a real edge.
  const std::vector<_zenmo_vi::_VDPoint> sliver = {{0, 0}, {10, 0}, {10.0, 0.5}, {20, 0.9}, {10, 10}, {0, 10}};
  const RingCase cases[] = {
      {"inside", square, 5, 5, 1},
      {"outside", square, 15, 5, 0},
      {"left of the ring", square, -1, 5, 0},
      {"on the bottom edge: the sides decide", square, 5, 0, 1},
      {"on the top edge: the sides decide", square, 5, 10, 0},
      {"at the lower left vertex", square, 0, 0, 1},
      {"at the upper right vertex", square, 10, 10, 0},
      {"concave: in the arm", concave, 2, 8, 1},
      {"concave: in the notch", concave, 8, 8, 0},
      {"an edge under one unit high is skipped", sliver, 15, 0.7, 0},
      {"empty ring", {}, 0, 0, 0},
  };
  for (const RingCase& c : cases) {
    const double p[2] = {c.x, c.y};
    EXPECT_EQ(PointInPolygon(p, c.ring.data(), static_cast<int>(c.ring.size())), c.expected) << c.name;
  }
}

TEST_F(GridIndoorLayerTest, PointInTheFocusBuilding) {
  const double inside[2] = {1500, 500};
  EXPECT_EQ(layer->IsPointInFocusBuilding(inside), 0);  // no focus
  layer->SetFocusBuilding(CVString("A0000000000000000001"));
  EXPECT_EQ(layer->IsPointInFocusBuilding(inside), 1);
  EXPECT_EQ(layer->IsPointInFocusBuilding(CVPoint(3000, 500)), 0);
  facade.buildings.clear();  // 643 answers -1
  EXPECT_EQ(layer->IsPointInFocusBuilding(inside), 0);
}

TEST_F(GridIndoorLayerTest, WithoutFacadeNothingChanges) {
  layer->SetDataEngine(nullptr);
  EXPECT_EQ(Update(19, 1500, 500), 0);
  EXPECT_EQ(layer->m_dataControl.HasNewData(), 0);
  EXPECT_TRUE(bus.Take().empty());
}

TEST(IndoorLayerCreateTest, CreateAndQuery) {
  IVInterface* out = nullptr;
  EXPECT_EQ(CGridIndoorLayer::CreateInstance(CVString("other"), &out), VI_E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(CGridIndoorLayer::CreateInstance(CVString(kIndoorLayerInterface), &out), VI_S_OK);
  auto* layer = static_cast<CGridIndoorLayer*>(out);
  EXPECT_EQ(layer->IsShown(), 1);
  EXPECT_EQ(layer->GetStyleRow(), 16);
  EXPECT_EQ(layer->HitTest(nullptr, CVPoint(0, 0), 5), 0);
  EXPECT_EQ(layer->Release(), 0);
}

}  // namespace grid_indoor_layer_tests
