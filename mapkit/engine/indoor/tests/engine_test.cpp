// The indoor data engine through the data query facade (virtual clock, the
// map data peer behind, "didr" 7): Init, Query over local sets (order,
// block ids, outlines, reuse), QueryIndoorUnit, entities and labels, the
// action table, the unit store's close and reopen, and a building only the
// peer has.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <tuple>

#include "mapkit/engine/indoor/ZVDEDataIDR.h"
#include "mapkit/engine/indoor/tests/indoor_set_fixtures.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/vdata/ZVDEQuery.h"
#include "platform/settings/settings.h"

namespace idrsettest {

using peer_mapdata::IndoorService;

// Fixture that puts a real facade and its indoor engine on top of the folders from SetFolders and
// a peer running on this host. A test that wants local data calls WriteLocalSet before
// StartFacade, because the set and the configuration files have to be on disk when the facade is
// initialised.
class EngineTest : public SetFolders {
 public:
  // The base runs first because the lines after it build paths from root. The service is installed
  // before the peer starts, and the peer's address goes into the settings only after the start and
  // before StartFacade creates the facade.
  void SetUp() override {
    SetFolders::SetUp();
    fs::create_directories(root + "import/");
    service.Install(peer);
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.vector", nlohmann::json(peer.Root()));
    // The offline part's version requests on the vector file root stay on
    // loopback and are refused.
    plat::settings::Set("mapkit.host.vector_cdn", nlohmann::json("http://127.0.0.1:1"));
    _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
    ASSERT_EQ(CVComRegistry::Register(kVMapDataLibName, CZVDEQuery::CreateInstance), VI_S_OK);
  }
  // The facade is released while the peer and the folders still exist, and only then are those two
  // taken down. The null check covers a test that ended before StartFacade had set q.
  void TearDown() override {
    if (q) q->Release();
    q = nullptr;
    peer.Stop();
    SetFolders::TearDown();
  }
  // The facade on the folders; local sets and DVIndoor.cfg written first.
  void StartFacade(bool indoorCfg = false) {
    // The version file carries 7, the same version that DataThreadAndActionsTogether gives its
    // local description records.
    peer_mapdata::WriteTextFile(root + "cfg/DVVersion.cfg", peer_mapdata::IndoorVersionConfig(7));
    // Written only for tests that pass true. Tests that live on the local set alone leave it out.
    if (indoorCfg) peer_mapdata::WriteTextFile(root + "indoor/DVIndoor.cfg", peer_mapdata::IndoorCityConfig(city));
    IVInterface* out = nullptr;
    ASSERT_EQ(CVComRegistry::CreateInstance(kVMapDataLibName, kVMapDataInterface, &out), VI_S_OK);
    // CreateInstance hands back the interface type, and the tests need the concrete class for
    // calls such as GetEngine and CloseTempStores. The reference obtained here is the one TearDown
    // releases.
    q = dynamic_cast<CZVDEQuery*>(out);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->Init(V(root + "cfg/"), V(root + "style/"), V(root + "indoor/"), V(root + "vmp/"), V(root + "tmp/"),
                      V(root + "old/"), V(root + "import/"), _zenmo_vi::CVSize(1242, 2208), 2, 0, 0, 0, 0),
              1);
    // The engine is made to exist first and fetched afterwards. 4112 is the number under which
    // every later facade call in these tests addresses it.
    ASSERT_EQ(q->EnsureEngine(4112), 1);
    engine = dynamic_cast<CZVDEDataIDR*>(q->GetEngine(4112));
    ASSERT_NE(engine, nullptr);
  }
  void WriteLocalSet() { peer_mapdata::WriteIndoorSet(folder, "42", CitySet(42)); }
  // A view from the left of building a to the right of building b.
  tagMapQuadrangle ViewOver(int a, int b, int margin = 1500) {
    // Building a gives the left edge and b the right one, so a must not lie to the right of b.
    // Vertically either order works, since the lower bottom and the higher top are taken. Passing
    // the same index twice frames a single building.
    const auto& A = city.buildings[a];
    const auto& B = city.buildings[b];
    const int32_t l = A.x - A.halfWidth - margin, r = B.x + B.halfWidth + margin;
    const int32_t bo = std::min(A.y - A.halfHeight, B.y - B.halfHeight) - margin;
    const int32_t t = std::max(A.y + A.halfHeight, B.y + B.halfHeight) + margin;
    // CVRect takes left, top, right, bottom, and y grows upwards here, so top is the larger
    // number.
    return tagMapQuadrangle::FromRect(CVRect(l, t, r, bo));
  }
  // Manhattan distance between the centre of the id's cell and the centre of the view, the measure
  // by which Query is expected to order its ids. The sides are widened to 64 bits before
  // subtracting so that a very wide rectangle can't overflow. A side from 0 to 1024 has its centre
  // at 0 + (1024 >> 1) = 512.
  static int64_t Distance(const CZVDBID& id, const CVRect& bound) {
    const int64_t bx = bound.left + ((static_cast<int64_t>(bound.right) - bound.left) >> 1);
    const int64_t by = bound.bottom + ((static_cast<int64_t>(bound.top) - bound.bottom) >> 1);
    const CVRect& r = id.m_rectBound;
    const int64_t cx = r.left + ((static_cast<int64_t>(r.right) - r.left) >> 1);
    const int64_t cy = r.bottom + ((static_cast<int64_t>(r.top) - r.bottom) >> 1);
    return std::llabs(bx - cx) + std::llabs(by - cy);
  }
  // The test's own answer at level 19: for each cell of the view, the
  // buildings of the set's 2048-unit cell holding it whose box meets the
  // view (floor F1), else the block id.
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::string, std::string>> Expected(
      const tagMapQuadrangle& view, const std::vector<int>& local) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::string, std::string>> out;
    const CVRect bound = view.GetBound();
    CZVDBIDArray cells;
    CalcIndoorTileIDs(19, &bound, &cells, 0, 0);
    for (int i = 0; i < cells.GetSize(); ++i) {
      const CVRect& c = cells[i].m_rectBound;
      // Rounds the cell's left edge down to the set's own 2048 grid, which starts at the city's
      // bound and not at zero. A cell 3072 units right of that bound gives 3072 / 2048 * 2048 =
      // 2048, so it belongs to the second file cell.
      const int64_t fl = city.bounds[0] + (c.left - city.bounds[0]) / 2048 * 2048;
      const int64_t fb = city.bounds[1] + (c.bottom - city.bounds[1]) / 2048 * 2048;
      // Two flags, because a cell has three outcomes. With a visible building it yields building
      // ids, with no listed building it yields the block id, and with buildings listed but all of
      // them outside the view it yields nothing.
      bool any = false;
      bool listed = false;
      for (int k : local) {
        const auto& b = city.buildings[k];
        const int64_t l = b.x - b.halfWidth, r = b.x + b.halfWidth, bo = b.y - b.halfHeight, t = b.y + b.halfHeight;
        // Strict comparisons: a building that only touches the edge of the file cell does not
        // count as listed in it.
        if (!(l < fl + 2048 && fl < r && bo < fb + 2048 && fb < t)) continue;
        listed = true;
        // Inclusive comparisons, tested against the whole view and not the cell: a box that shares
        // just an edge with the view still counts. A view ending at l keeps the building, one
        // ending at l - 1 loses it.
        if (!(l <= bound.right && bound.left <= r && bo <= bound.top && bound.bottom <= t)) continue;
        any = true;
        // The four cell indexes are part of the entry, so a building spanning several cells
        // appears once for each of them.
        out.insert({cells[i].m_nIndex1, cells[i].m_nIndex2, cells[i].m_nIndex3, cells[i].m_nIndex4, b.id, "F1"});
      }
      if (!any && !listed)
        out.insert({cells[i].m_nIndex1, cells[i].m_nIndex2, cells[i].m_nIndex3, cells[i].m_nIndex4,
                    "00000000000000000000", ""});
    }
    return out;
  }

  peer_mapdata::MapDataPeer peer;
  // Members are destroyed in reverse order, so service goes before peer. By then TearDown has
  // already stopped the peer.
  peer_mapdata::IndoorService service;
  testsupport::VirtualTime vt;
  // Owned reference, released in TearDown. It stays null until StartFacade has run.
  CZVDEQuery* q = nullptr;
  // Borrowed from the facade and not released by the fixture, so it may be used only while q is
  // alive and has not been reset.
  CZVDEDataIDR* engine = nullptr;
};

TEST_F(EngineTest, InitRefusesAndSizesCaches) {
  StartFacade();
  EXPECT_EQ(engine->IsInitialised(), 1);
  EXPECT_EQ(engine->GetDataset().GetUnitCache().GetCapacity(), 400);  // n = 20 for 1242 x 2208
  // A second engine, separate from the facade's, so that the refused calls can't disturb the one
  // already initialised. The reference taken here is given back at the end of the test.
  CZVDEDataIDR* e = new CZVDEDataIDR();
  e->AddRef();
  const CVString c = V(root + "cfg/"), d = V(root + "vmp/"), t = V(root + "tmp/"), o = V(root + "old/");
  CVBuffer buf;
  struct Row {
    CVString c, d, t;
    int e1, e2;
    bool cfg, buffer;
  };
  // Each row spoils exactly one argument and keeps the others valid, so a refusal can be traced to
  // that argument: the three folders in turn, then the two numbers, the configuration and the
  // buffer.
  const Row rows[] = {{CVString(), d, t, 1, 1, true, true}, {c, CVString(), t, 1, 1, true, true},
                      {c, d, CVString(), 1, 1, true, true}, {c, d, t, -1, 1, true, true},
                      {c, d, t, 1, -1, true, true},         {c, d, t, 1, 1, false, true},
                      {c, d, t, 1, 1, true, false}};
  for (const Row& r : rows) {
    // The same object is used for all rows, so anything a refused Init left behind would carry
    // over into the next row. The two checks after it make sure that neither the initialised flag
    // nor the file store's folder was set.
    EXPECT_EQ(e->Init(r.c, r.d, r.t, o, r.cfg ? q->GetDataCfg() : nullptr, r.buffer ? &buf : nullptr, r.e1, r.e2, 2,
                      2000, 0),
              0);
    EXPECT_EQ(e->IsInitialised(), 0);
    EXPECT_TRUE(e->GetDataset().GetFileStore().GetFolder().IsEmpty());
  }
  e->Release();
}

TEST_F(EngineTest, QueryOverLocalSets) {
  WriteLocalSet();
  StartFacade();
  const tagMapQuadrangle view = ViewOver(0, 1);
  const CVRect bound = view.GetBound();
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(4112, 19, &view, &ids, 0, nullptr, 0), 1);
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::string, std::string>> got;
  for (int i = 0; i < ids.GetSize(); ++i) {
    got.insert({ids[i].m_nIndex1, ids[i].m_nIndex2, ids[i].m_nIndex3, ids[i].m_nIndex4, Text(ids[i].m_strUnitID),
                Text(ids[i].m_strFloor)});
    // Equal distances are allowed: two buildings listed by one cell share that cell's box and so
    // its distance.
    if (i > 0) {
      EXPECT_LE(Distance(ids[i - 1], bound), Distance(ids[i], bound)) << i;
    }
  }
  // Comparing as sets leaves order out, which the loop has already checked. All three buildings
  // are passed although the view frames two, because a listed building outside the view still
  // keeps its cell from yielding a block id.
  EXPECT_EQ(got, Expected(view, {0, 1, 2}));
  EXPECT_LE(ids.GetSize(), kMaxQueryTiles);
  // The same request reuses the list: nothing computed, nothing read.
  const int computed = engine->GetComputeCount();
  const int64_t reads = engine->GetDataset().GetFileStore().GetFrame().GetReadCount();
  CZVDBIDArray again;
  ASSERT_EQ(q->Query(4112, 19, &view, &again, 0, nullptr, 0), 1);
  EXPECT_EQ(again.GetSize(), ids.GetSize());
  EXPECT_EQ(engine->GetComputeCount(), computed);
  EXPECT_EQ(engine->GetDataset().GetFileStore().GetFrame().GetReadCount(), reads);
  // 663 and 642 make the next one compute.
  CZVDBIDArray third;
  EXPECT_EQ(q->OnCommand(663, nullptr, nullptr), 0);
  ASSERT_EQ(q->Query(4112, 19, &view, &third, 0, nullptr, 0), 1);
  // Exactly one more computation: the command drops the reusable list once and does not switch
  // reuse off.
  EXPECT_EQ(engine->GetComputeCount(), computed + 1);
  CZVDEBaseIDRDes pick;
  // Choosing another floor has to invalidate the list too, otherwise the same view would go on
  // answering with the ids of the old floor.
  pick.m_strBuildingID = city.buildings[0].id.c_str();
  pick.m_strCurrentFloor = "F2";
  ASSERT_EQ(q->OnCommand(642, &pick, nullptr), 0);
  CZVDBIDArray fourth;
  ASSERT_EQ(q->Query(4112, 19, &view, &fourth, 0, nullptr, 0), 1);
  EXPECT_EQ(engine->GetComputeCount(), computed + 2);
  bool f2 = false;
  for (int i = 0; i < fourth.GetSize(); ++i)
    f2 = f2 || (Text(fourth[i].m_strUnitID) == city.buildings[0].id && Text(fourth[i].m_strFloor) == "F2");
  EXPECT_TRUE(f2);
  // A non-empty out is refused and left as it was.
  CZVDBIDArray busy;
  busy.Add(ids[0]);
  EXPECT_EQ(q->Query(4112, 19, &view, &busy, 0, nullptr, 0), 0);
  // The size is a fatal check because the next line indexes the array.
  ASSERT_EQ(busy.GetSize(), 1);
  EXPECT_TRUE(busy[0] == ids[0]);
  // No building anywhere near.
  const tagMapQuadrangle far = tagMapQuadrangle::FromRect(CVRect(1000000, 2004000, 1004000, 2000000));
  CZVDBIDArray none;
  EXPECT_EQ(q->Query(4112, 19, &far, &none, 0, nullptr, 0), 0);
}

TEST_F(EngineTest, OutlinesOffTheBoundAreDropped) {
  WriteLocalSet();
  StartFacade();
  // The view ends just left of building 2, inside a cell its block lists.
  const auto& b2 = city.buildings[2];
  const int32_t left = b2.x - b2.halfWidth;
  // Left edge of the file cell that holds the building's left side, on the same 2048 grid as in
  // Expected. If the side lies 5000 units past the city's bound, this is 4096 past it.
  const int32_t fileCell = city.bounds[0] + (left - city.bounds[0]) / 2048 * 2048;
  // The view will end at left - 1. With this condition that edge is at least two units inside the
  // file cell, so the cell's block lists building 2 while its box stays one unit outside the view.
  ASSERT_LT(fileCell, left - 2) << "the seed puts building 2 on a cell edge";
  const tagMapQuadrangle view =
      tagMapQuadrangle::FromRect(CVRect(fileCell - 3000, b2.y + 200, left - 1, b2.y - 200));
  CZVDBIDArray ids;
  // The return value isn't checked here, since an empty answer is possible. The last line of the
  // test compares emptiness with Expected instead.
  q->Query(4112, 19, &view, &ids, 0, nullptr, 0);
  for (int i = 0; i < ids.GetSize(); ++i) EXPECT_NE(Text(ids[i].m_strUnitID), b2.id);
  EXPECT_EQ(ids.GetSize() > 0 ? 1 : 0, Expected(view, {0, 1, 2}).empty() ? 0 : 1);
}

TEST_F(EngineTest, EntitiesLabelsAndBuildingUnits) {
  WriteLocalSet();
  StartFacade();
  const tagMapQuadrangle view = ViewOver(0, 0);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(4112, 19, &view, &ids, 0, nullptr, 0), 1);
  CZVDBIDArray empty;
  EXPECT_EQ(q->IsDataReady(4112, &empty), 1);
  // Block ids give nothing and leave out alone.
  CZVDBID block = ids[0];
  block.m_strUnitID = "00000000000000000000";
  // A marker address that is only compared and not dereferenced. Starting from null could not tell
  // an untouched pointer from one that was set to null.
  CZVDBEntiySet* untouched = reinterpret_cast<CZVDBEntiySet*>(0x1);
  EXPECT_EQ(engine->GetEntities(&block, 1, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<CZVDBEntiySet*>(0x1));
  // A unit: the file's tile, its drawable layers, after FilterAndSimplify.
  int unit = -1;
  // Takes the first id of building 0. The index stays -1 if there is none, which the assertion
  // below catches before it is used.
  for (int i = 0; i < ids.GetSize() && unit < 0; ++i)
    if (Text(ids[i].m_strUnitID) == city.buildings[0].id) unit = i;
  ASSERT_GE(unit, 0);
  CZVDBEntiySet* set = q->GetEntities(4112, &ids[unit], 1);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->GetData().GetSize(), 1);
  const std::string tile = IndoorService::FloorTile(city.buildings[0], "F1");
  CZVDBEntiy expect;
  // Read returns the number of bytes it consumed, so equality with the size means the tile was
  // parsed to its end.
  ASSERT_EQ(expect.Read(reinterpret_cast<const unsigned char*>(tile.data()), static_cast<unsigned>(tile.size()), 1000),
            tile.size());
  expect.SetID(ids[unit]);
  // The expected entity is rebuilt by the steps the engine's result should have gone through: same
  // id, drawable layers only, then filtering and simplifying. The last step has to come after the
  // layers are added, because it works on what the entity holds.
  CZVDBEntiy drawn;
  drawn.SetID(ids[unit]);
  CZVDBGeoLayerPtrArray layers;
  expect.GetDrawLayers(layers);
  for (int i = 0; i < layers.GetSize(); ++i) drawn.AddLayer(*layers[i]);
  CVBuffer scratch;
  drawn.FilterAndSimplify(&scratch);
  idrtest::ExpectSameEntity(*set->GetData()[0], drawn);
  // Labels of the view: one entity per unit holding a label layer.
  CZVDBEntiySet* labels = q->GetData(4112, 19, &view, 0, nullptr);
  ASSERT_NE(labels, nullptr);
  int withLabels = 0, inside = 0, outside = 0;
  for (int i = 0; i < labels->GetData().GetSize(); ++i) {
    CZVDBEntiy* e = labels->GetData()[i];
    CZVDBGeoLayer* l = nullptr;
    // Entities with no label layer, or with an empty one, are passed over and not counted.
    if (!e->GetLayer(kGeoPointLabel, &l) || !l || l->m_arrSets.GetSize() == 0 ||
        l->m_arrSets[0]->GetData().GetSize() == 0)
      continue;
    ++withLabels;
    // Label points are map positions (sixteenths): each lies in the box of
    // the building whose unit holds it, wherever the unit's cell is.
    const IndoorCityBuilding* owner = nullptr;
    for (const auto& b : city.buildings)
      if (Text(e->GetID().m_strUnitID) == b.id) owner = &b;
    ASSERT_NE(owner, nullptr);
    for (int k = 0; k < l->m_arrSets.GetSize(); ++k) {
      const auto& objs = l->m_arrSets[k]->GetData();
      for (int o = 0; o < objs.GetSize(); ++o) {
        auto* p = dynamic_cast<CZVDBGeoMPointLable*>(objs[o]);
        ASSERT_NE(p, nullptr);
        // Back from sixteenths to map units by integer division: 160008 / 16 gives 10000, and the
        // half unit is dropped.
        const int64_t x = p->m_nX / 16, y = p->m_nY / 16;
        const bool in = x >= owner->x - owner->halfWidth && x <= owner->x + owner->halfWidth &&
                        y >= owner->y - owner->halfHeight && y <= owner->y + owner->halfHeight;
        (in ? inside : outside) += 1;
      }
    }
  }
  // These counts keep the test from passing on nothing: without any label layer or point, the
  // check for no outside points would hold trivially.
  EXPECT_GT(withLabels, 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0);
  // Every floor of every block unit of the building's description.
  CZVDBIDArray units;
  ASSERT_EQ(q->QueryIndoorUnit(4112, 19, &view, V(city.buildings[0].id), &units, 0), 1);
  // A floor can come back once for each cell the building covers, so the names are gathered in a
  // set before comparing.
  std::set<std::string> floors;
  for (int i = 0; i < units.GetSize(); ++i)
    if (Text(units[i].m_strUnitID) == city.buildings[0].id) floors.insert(Text(units[i].m_strFloor));
  EXPECT_EQ(floors, (std::set<std::string>{"F1", "F2", "B1"}));
}

TEST_F(EngineTest, Actions) {
  WriteLocalSet();
  StartFacade();
  const auto& b0 = city.buildings[0];
  const auto& b1 = city.buildings[1];
  // Open the set so that descriptions are found.
  const tagMapQuadrangle view = ViewOver(0, 1);
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(4112, 19, &view, &ids, 0, nullptr, 0), 1);
  auto named = [](const std::string& id, const char* floor) {
    CZVDEBaseIDRDes d;
    d.m_strBuildingID = id.c_str();
    d.m_strCurrentFloor = floor;
    return d;
  };
  // Action 642 records a floor for a building, and 643 writes the recorded floor into the
  // structure passed to it. That is why got starts with no floor and is read after the call.
  CZVDEBaseIDRDes set = named(b0.id, "F2");
  EXPECT_EQ(q->OnCommand(642, &set, nullptr), 0);
  CZVDEBaseIDRDes got = named(b0.id, "");
  EXPECT_EQ(q->OnCommand(643, &got, nullptr), 0);
  EXPECT_EQ(Text(got.m_strCurrentFloor), "F2");
  // No floor was ever chosen for this building. The F2 it reports comes from the choice made for
  // building 0.
  CZVDEBaseIDRDes linked = named(b1.id, "");
  EXPECT_EQ(q->OnCommand(643, &linked, nullptr), 0);
  EXPECT_EQ(Text(linked.m_strCurrentFloor), "F2");  // the paired floor
  struct Row {
    int action;
    std::string building;
    int result;
  };
  // Buildings that can't be found answer -1 for both floor actions. The remaining actions are
  // called with a blank building and have fixed results.
  const Row rows[] = {
      {642, "00000000000000000000", -1}, {642, "99999999999999999999", -1}, {643, "99999999999999999999", -1},
      {644, "", 0},   {651, "", 1}, {661, "", 1}, {663, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    CZVDEBaseIDRDes arg = named(r.building, "F1");
    EXPECT_EQ(q->OnCommand(r.action, &arg, nullptr), r.result);
  }
  EXPECT_EQ(engine->OnCommand(999, nullptr, nullptr), 0);  // the facade routes no 999
  // Holds only after the rows above have run, since the query at the start of the test went
  // through the same dataset.
  EXPECT_EQ(engine->GetDataset().GetUnitCache().GetCount(), 0);
  EXPECT_EQ(q->OnCommand(650, nullptr, nullptr), engine->GetDataset().GetUnitStore().GetSize());
  EXPECT_EQ(q->OnCommand(660, nullptr, nullptr), engine->GetDataset().GetDescriptionStore().GetSize());
  EXPECT_GE(q->OnCommand(652, nullptr, nullptr), 0);
  EXPECT_GE(q->OnCommand(662, nullptr, nullptr), 0);
  // Slots 15 and 14: the unit store closes and opens again.
  IVDataStorageInterface* st = engine->GetDataset().GetUnitStore().GetStorage();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(q->CloseTempStores(), 1);
  EXPECT_FALSE(st->Put(CVString("k"), "v", 1));
  EXPECT_EQ(q->ReopenTempStores(), 1);
  EXPECT_TRUE(st->Put(CVString("k"), "v", 1));
}

TEST_F(EngineTest, ABuildingOnlyThePeerHas) {
  // No local set is written, so what is shown in the end can only have come from the peer.
  StartFacade(true);
  const tagMapQuadrangle view = ViewOver(0, 0, 600);
  const CVRect bound = view.GetBound();
  const std::string b0 = city.buildings[0].id;
  // Ask until the units, then the description, then the unit again arrived.
  CZVDBEntiySet* set = nullptr;
  // One polling step, false as long as any stage is still missing. Every call queries afresh with
  // a new array, since Query refuses one that already holds ids. The entity set is captured by
  // reference so that it can be checked after the wait.
  auto shown = [&]() {
    CZVDBIDArray ids;
    if (!q->Query(4112, 19, &view, &ids, 1, nullptr, 0)) return false;
    for (int i = 0; i < ids.GetSize(); ++i) {
      if (Text(ids[i].m_strUnitID) != b0 || Text(ids[i].m_strFloor) != "F1") continue;
      set = q->GetEntities(4112, &ids[i], 1);
      if (set) return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::Eventually(shown, 30000));
  ASSERT_EQ(set->GetData().GetSize(), 1);
  EXPECT_GT(set->GetData()[0]->GetLayerCount(), 0);
  // The first unit request named the cells nearest first; a description
  // request named the building.
  std::vector<peer_mapdata::IndoorLogEntry> log = service.Log();
  bool sawDesc = false;
  // Points into log, which is the test's own vector and must not change while first is in use.
  const peer_mapdata::IndoorLogEntry* first = nullptr;
  for (const auto& e : log) {
    if (e.qt == "vUnit" && !first) first = &e;
    if (e.qt == "vDesc")
      for (const auto& k : e.keys) sawDesc = sawDesc || k == b0;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(sawDesc);
  // Starts below any possible distance, so the first key passes. Later keys may tie with the one
  // before but not be nearer.
  int64_t last = -1;
  for (const std::string& key : first->keys) {
    peer_mapdata::IndoorUnitKey k;
    std::array<int64_t, 4> cell{};
    ASSERT_TRUE(peer_mapdata::ParseIndoorUnitKey(key, &k) && peer_mapdata::IndoorCellOf(k, &cell)) << key;
    CZVDBID id;
    // The cell comes as left, bottom, right, top, while CVRect wants left, top, right, bottom, so
    // elements 1 and 3 change places.
    id.m_rectBound = CVRect(static_cast<int32_t>(cell[0]), static_cast<int32_t>(cell[3]),
                            static_cast<int32_t>(cell[2]), static_cast<int32_t>(cell[1]));
    const int64_t d = Distance(id, bound);
    EXPECT_GE(d, last) << key;
    last = d;
  }
}

}  // namespace idrsettest

namespace idrsettest {

// The data thread's calls on one thread, the caller's actions on another,
// answers of the peer streaming in; then Reset leaves nothing behind.
TEST_F(EngineTest, DataThreadAndActionsTogether) {
  IndoorCity local = city;
  local.buildings.pop_back();  // the third building only the peer has
  // Set and records are both built from the shortened city, so neither the outlines nor the
  // descriptions on disk mention the third building. The view further down still reaches it, which
  // keeps requests going to the peer.
  peer_mapdata::IdrDat dat = peer_mapdata::IndoorCityDat(local, true);
  dat.packageId = 42;
  std::vector<std::pair<std::string, std::string>> records;
  for (const auto& b : local.buildings) records.emplace_back(b.id, IndoorService::DescriptionRecord(b, 7));
  peer_mapdata::WriteIndoorSet(folder, "42", peer_mapdata::IndoorSet(peer_mapdata::WriteIndoorDat(dat), records));
  StartFacade(true);
  const tagMapQuadrangle view = ViewOver(0, 2, 300);
  std::atomic<bool> done{false};
  // Between here and the join nothing may leave the test early, so no fatal assertion belongs
  // there: destroying a std::thread that is still joinable ends the process.
  std::thread caller([&] {
    for (int i = 0; !done.load(); ++i) {
      CZVDEBaseIDRDes arg;
      arg.m_strBuildingID = city.buildings[i % 3].id.c_str();
      // The building changes with period 3 and the floor with period 2, so six passes cover every
      // pairing. Pass 0 sets F2 on building 0, pass 3 sets F1 on it.
      arg.m_strCurrentFloor = i % 2 ? "F1" : "F2";
      q->OnCommand(642, &arg, nullptr);
      CZVDEBaseIDRDes fill;
      fill.m_strBuildingID = city.buildings[(i + 1) % 3].id.c_str();
      q->OnCommand(643, &fill, nullptr);
      // Periods 7 and 11 make the two actions fall mostly on different passes. They meet at pass 0
      // and again at 77.
      if (i % 7 == 0) q->OnCommand(651, nullptr, nullptr);
      if (i % 11 == 0) q->OnCommand(661, nullptr, nullptr);
    }
  });
  int shown = 0;
  for (int round = 0; round < 100; ++round) {
    CZVDBIDArray ids;
    // A round may come back empty while answers are on their way or the other thread is acting, so
    // single rounds aren't asserted. Only the total has to be above zero.
    if (q->Query(4112, 19, &view, &ids, 1, nullptr, 0)) {
      for (int i = 0; i < ids.GetSize(); ++i)
        if (CZVDBEntiySet* set = q->GetEntities(4112, &ids[i], 1)) shown += set->GetData().GetSize();
      q->GetData(4112, 19, &view, 0, nullptr);
    }
  }
  // Set before the join, because the caller loops until it sees the flag.
  done.store(true);
  caller.join();
  EXPECT_GT(shown, 0);
  // Requests still in flight end before the engine goes.
  CZVDEIDRDataset& ds = engine->GetDataset();
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return ds.GetUnitStore().GetRequestedCount() == 0 && ds.GetDescriptionStore().GetRequestedCount() == 0; },
      30000));
  EXPECT_EQ(q->Reset(), 1);
  EXPECT_EQ(q->GetEngine(4112), nullptr);
}

}  // namespace idrsettest

namespace idrsettest {

// 18 x 18 cells whose blocks each list two buildings: 648 ids after
// expansion, cut to the 500 nearest the view's centre.
TEST_F(EngineTest, AtMostFiveHundredNearest) {
  StartFacade(true);
  const int64_t g = -33554432;
  // Snaps the corner down to the 1024 grid that starts at g, so that the view covers whole cells
  // only. 12958000 - g is 46512432, which leaves 304 modulo 1024, so left is 12957696. The same
  // step takes 936 off the bottom and gives 4824064.
  const int32_t left = static_cast<int32_t>(12958000 - (12958000 - g) % 1024);
  const int32_t bottom = static_cast<int32_t>(4825000 - (4825000 - g) % 1024);
  const CVRect bound(left, bottom + 18 * 1024, left + 18 * 1024, bottom);
  const tagMapQuadrangle view = tagMapQuadrangle::FromRect(bound);
  CZVDBIDArray cells;
  ASSERT_EQ(CalcIndoorTileIDs(19, &bound, &cells, 0, 0), 1);
  // 18 * 18 = 324: a view whose edges lie on cell borders brings in no neighbouring cells.
  ASSERT_EQ(cells.GetSize(), 324);
  std::vector<int64_t> all;
  for (int i = 0; i < cells.GetSize(); ++i) {
    // A block is cached under its cell's id with the block unit id in place. Filling the cache by
    // hand spares the test a set or an answer from the peer.
    CZVDBID key = cells[i];
    key.m_strUnitID = "00000000000000000000";
    auto list = std::make_shared<CZVDBMap>();
    list->m_arrNames.Add(CVString("11111111111111111111"));
    list->m_arrNames.Add(CVString("22222222222222222222"));
    ASSERT_EQ(engine->GetDataset().GetBlockCache().Put(&key, list), 1);
    // Pushed twice because each cell expands to two ids at the same distance, which makes 648
    // entries in all.
    all.push_back(Distance(cells[i], bound));
    all.push_back(Distance(cells[i], bound));
  }
  std::sort(all.begin(), all.end());
  CZVDBIDArray ids;
  ASSERT_EQ(q->Query(4112, 19, &view, &ids, 0, nullptr, 0), 1);
  ASSERT_EQ(ids.GetSize(), kMaxQueryTiles);
  // After sorting, this element is the 500th smallest distance. Comparing distances and not ids
  // leaves open which of several equally distant ids survive the cut.
  for (int i = 0; i < ids.GetSize(); ++i) EXPECT_LE(Distance(ids[i], bound), all[kMaxQueryTiles - 1]) << i;
}

}  // namespace idrsettest
