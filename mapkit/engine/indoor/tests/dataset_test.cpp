// The indoor dataset: the order of its sources (caches, local sets,
// temporary stores), labels that never come from the store, the pending
// floors with their limit and floor links, block expansion and stale
// descriptions. Records reach the stores by hand; nothing is requested.
#include <gtest/gtest.h>

#include "mapkit/engine/indoor/ZVDEIDRDataset.h"
#include "mapkit/engine/indoor/tests/indoor_set_fixtures.h"

namespace idrsettest {

using idrstoretest::FileKey;
using peer_mapdata::IndoorService;

struct UnitMessages : _zenmo_vi::vi_map::CVMsgObserver {
  std::atomic<int> fetched{0};
  std::atomic<int> floors{0};
  int Update(void*, unsigned msgId, int wParam, long lParam) override {
    if (msgId == 65289 && wParam == 51 && lParam == 0) ++fetched;
    if (msgId == 65289 && wParam == 51 && lParam == 1) ++floors;
    return 0;
  }
};

class DatasetTest : public SetFolders {
 public:
  void SetUp() override {
    SetFolders::SetUp();
    LoadConfig(7);
    // The stores make their storage through the registry.
    ds = std::make_unique<CZVDEIDRDataset>();
    _zenmo_vi::CVMsg::GlobalInit();
    _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
  }
  void TearDown() override {
    ds.reset();
    _zenmo_vi::CVMsg::DetachMsgObserver(65289, &messages);
    SetFolders::TearDown();
  }
  int Init() {
    return ds->Init(V(root + "cfg/"), V(root + "vmp/"), V(root + "tmp/"), V(root + "tmp/"), V(root + "old/"), &cfg,
                   &buffer, 64, 64, 2, 2000, 2000);
  }
  void PutUnit(const IndoorCityBuilding& b, const std::string& floor, const CZVDBID& unit) {
    idrstoretest::Put(ds->GetUnitStore(), FileKey(unit), IndoorService::UnitRecord(b, floor, 7));
  }
  void PutDescription(const IndoorCityBuilding& b, int stamp = 7) {
    idrstoretest::Put(ds->GetDescriptionStore(), b.id, IndoorService::DescriptionRecord(b, stamp));
  }
  static CZVDBID Building(const std::string& id) {
    CZVDBID k;
    k.Init();
    k.m_strUnitID = id.c_str();
    return k;
  }
  static CZVDEBaseIDRDes Choice(const std::string& id, const std::string& floor) {
    CZVDEBaseIDRDes d;
    d.m_strBuildingID = id.c_str();
    d.m_strCurrentFloor = floor.c_str();
    return d;
  }

  std::unique_ptr<CZVDEIDRDataset> ds;
  UnitMessages messages;
};

TEST_F(DatasetTest, UnitsAndBlocksFromFilesThenTheStore) {
  peer_mapdata::WriteIndoorSet(folder, "42", CitySet(42));
  ASSERT_EQ(Init(), 1);
  const auto& b0 = city.buildings[0];
  const CZVDBID local = Units(b0, "F1")[0];
  auto first = ds->GetUnitEntity(&local);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ds->GetUnitEntity(&local), first);  // from the unit cache now
  // Off the set: the store gives it (and says so), else nothing.
  const CZVDBID away = idrstoretest::EmptyCell(1);
  EXPECT_EQ(ds->GetUnitEntity(&away), nullptr);
  CZVDBID stored = away;
  stored.m_strUnitID = b0.id.c_str();
  PutUnit(b0, "F1", stored);
  EXPECT_NE(ds->GetUnitEntity(&stored), nullptr);
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.fetched.load() == 1; }));
  // Blocks: the set's block lists the building; a cell with neither file
  // nor store gives nothing.
  CZVDBID block = local;
  block.m_strUnitID = "00000000000000000000";
  auto list = ds->GetBlock(&block);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ds->GetBlock(&block), list);
  CZVDBID none = away;
  none.m_strUnitID = "00000000000000000000";
  EXPECT_EQ(ds->GetBlock(&none), nullptr);
  // A block list stored by the unit store: "#", stamp, format, ids.
  std::string rec = "#" + idrstoretest::LE(7) + idrstoretest::LE(1000);
  rec += b0.id + std::string(2, '\0');
  CVString key;
  none.GetIDRBlockKey(key);
  idrstoretest::Put(ds->GetUnitStore(), Text(key), rec);
  auto fromStore = ds->GetBlock(&none);
  ASSERT_NE(fromStore, nullptr);
  ASSERT_EQ(fromStore->m_arrNames.GetSize(), 1);
  EXPECT_EQ(Text(fromStore->m_arrNames[0]), b0.id);
}

TEST_F(DatasetTest, LabelsFromFilesOrTheUnitCacheNeverTheStore) {
  peer_mapdata::WriteIndoorSet(folder, "42", CitySet(42));
  ASSERT_EQ(Init(), 1);
  const auto& b0 = city.buildings[0];
  const CZVDBID local = Units(b0, "F1")[0];
  auto a = ds->GetLabelEntity(&local);
  auto b = ds->GetLabelEntity(&local);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);  // a new entity from the file each time
  CZVDBID away = idrstoretest::EmptyCell(2);
  away.m_strUnitID = b0.id.c_str();
  PutUnit(b0, "F1", away);
  EXPECT_EQ(ds->GetLabelEntity(&away), nullptr);  // only stored
  auto cached = ds->GetUnitEntity(&away);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(ds->GetLabelEntity(&away), cached);
}

TEST_F(DatasetTest, PendingFloorsAndFloorLinks) {
  ASSERT_EQ(Init(), 1);
  for (const auto& b : city.buildings) PutDescription(b);
  const auto& b0 = city.buildings[0];
  const auto& b1 = city.buildings[1];
  // b0 (F1 F2 B1) links to b1 (F1 F2): B1 pairs with "#".
  const CZVDBID k0 = Building(b0.id);
  auto des = ds->GetDescription(&k0);
  ASSERT_NE(des, nullptr);
  EXPECT_EQ(Text(des->m_strCurrentFloor), "F1");
  CZVDEBaseIDRDes pick = Choice(b1.id, "F2");
  ASSERT_EQ(ds->SetFocusFloor(&pick), 1);
  EXPECT_EQ(Text(ds->GetPendingFloor(V(b1.id))), "F2");
  pick = Choice(b0.id, "B1");
  ASSERT_EQ(ds->SetFocusFloor(&pick), 1);
  EXPECT_EQ(Text(ds->GetPendingFloor(V(b0.id))), "B1");
  EXPECT_TRUE(ds->GetPendingFloor(V(b1.id)).IsEmpty());  // "#" dropped it
  pick = Choice(b0.id, "F2");
  ASSERT_EQ(ds->SetFocusFloor(&pick), 1);
  EXPECT_EQ(Text(ds->GetPendingFloor(V(b1.id))), "F2");  // the paired floor
  EXPECT_TRUE(testsupport::Eventually([&] { return messages.floors.load() == 3; }));
  // The next lookup applies the choice and removes it.
  auto again = ds->GetDescription(&k0);
  ASSERT_EQ(again, des);
  EXPECT_EQ(Text(again->m_strCurrentFloor), "F2");
  EXPECT_TRUE(ds->GetPendingFloor(V(b0.id)).IsEmpty());
  // Refusals: an unknown building, a building without a current floor.
  pick = Choice("12345678901234567890", "F1");
  EXPECT_EQ(ds->SetFocusFloor(&pick), 0);
  EXPECT_EQ(ds->OnCommand(642, &pick), -1);
  pick = Choice("00000000000000000000", "F1");
  EXPECT_EQ(ds->OnCommand(642, &pick), -1);
}

TEST_F(DatasetTest, TheTwentyFirstChoiceTrimsToNineteenFirst) {
  city = peer_mapdata::SyntheticIndoorCity(3, 21);
  ASSERT_EQ(Init(), 1);
  for (auto& b : city.buildings) {
    b.description.linkIds.clear();
    b.description.links.clear();
    PutDescription(b);
  }
  for (int i = 0; i < 20; ++i) {
    CZVDEBaseIDRDes pick = Choice(city.buildings[i].id, "F1");
    ASSERT_EQ(ds->SetFocusFloor(&pick), 1) << i;
  }
  EXPECT_EQ(ds->GetPendingFloorCount(), 20);
  CZVDEBaseIDRDes pick = Choice(city.buildings[20].id, "F1");
  ASSERT_EQ(ds->SetFocusFloor(&pick), 1);
  EXPECT_EQ(ds->GetPendingFloorCount(), 20);
  EXPECT_EQ(Text(ds->GetPendingFloor(V(city.buildings[20].id))), "F1");
}

TEST_F(DatasetTest, ExpansionAndStaleDescriptions) {
  // A set whose ".des" lacks the third building.
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 2; ++i)
    records.emplace_back(city.buildings[i].id, IndoorService::DescriptionRecord(city.buildings[i], 3));
  peer_mapdata::IdrDat dat = peer_mapdata::IndoorCityDat(city, true);
  dat.packageId = 42;
  peer_mapdata::WriteIndoorSet(folder, "42", peer_mapdata::IndoorSet(peer_mapdata::WriteIndoorDat(dat), records));
  ASSERT_EQ(Init(), 1);
  // Every floor of the first building's cell; the third's cell fails.
  CZVDBID block = Units(city.buildings[0], "F1")[0];
  CZVDBIDArray out;
  ASSERT_EQ(ds->ExpandBlock(&block, &out), 1);
  EXPECT_EQ(Text(block.m_strUnitID), "00000000000000000000");
  ASSERT_GE(out.GetSize(), 1);
  EXPECT_EQ(Text(out[0].m_strFloor), "F1");
  CZVDBIDArray all;
  ASSERT_EQ(ds->ExpandBlockAllFloors(&block, &all), 1);
  EXPECT_GE(all.GetSize(), 3);
  CZVDBID third = Units(city.buildings[2], "F1")[0];
  CZVDBIDArray some;
  EXPECT_EQ(ds->ExpandBlockAllFloors(&third, &some), 0);
  // Version 3 against "didr" 7: stale; the unit carries 3 afterwards.
  CZVDBID unit = Units(city.buildings[0], "F1")[0];
  unit.m_nVersion = 0;
  EXPECT_EQ(ds->IsDescriptionCurrent(&unit), 0);
  EXPECT_EQ(unit.m_nVersion, 3u);
  PutDescription(city.buildings[2], 9);
  CZVDBID fresh = Units(city.buildings[2], "F1")[0];
  EXPECT_EQ(ds->IsDescriptionCurrent(&fresh), 1);
}

TEST_F(DatasetTest, InitRefusesAndResetEmpties) {
  const CVString c = V(root + "cfg/"), d = V(root + "vmp/"), t = V(root + "tmp/"), o = V(root + "old/");
  EXPECT_EQ(ds->Init(CVString(), d, t, t, o, &cfg, &buffer, 1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, CVString(), t, t, o, &cfg, &buffer, 1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, d, CVString(), t, o, &cfg, &buffer, 1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, d, t, t, o, &cfg, &buffer, -1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, d, t, t, o, &cfg, &buffer, 1, -1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, d, t, t, o, nullptr, &buffer, 1, 1, 2, 2000, 0), 0);
  EXPECT_EQ(ds->Init(c, d, t, t, o, &cfg, nullptr, 1, 1, 2, 2000, 0), 0);
  ASSERT_EQ(Init(), 1);
  EXPECT_EQ(ds->GetUnitCache().GetCapacity(), 64);
  EXPECT_EQ(ds->OnCommand(663, nullptr), 0);
  EXPECT_EQ(ds->IsChanged(), 1);
  ds->ClearChanged();
  EXPECT_EQ(ds->IsChanged(), 0);
  ds->Reset();
  EXPECT_TRUE(ds->GetFileStore().GetFolder().IsEmpty());
  EXPECT_EQ(ds->GetUnitCache().GetCount(), 0);
}

}  // namespace idrsettest
