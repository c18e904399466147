// Tiles from installed offline packages: the dataset asks them before its
// temporary store, each level band asks its own packages, a withdrawn
// package answers nothing, and tile queries never wait for the frame lock.
#include <future>
#include <thread>

#include "mapkit/engine/vdata/tests/city_fixtures.h"
#include "mapkit/engine/vdata/tests/offline_fixtures.h"

namespace {

using namespace offtest;

class OfflineTilesTest : public OfflineFixture {
 protected:
  void SetUp() override {
    OfflineFixture::SetUp();
    const Packages& p = TestPackages();
    WriteFile(Vmp("alpha.dat"), p.alpha.bytes);
    WriteFile(Vmp("quanguo.dat"), p.national.bytes);
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));  // a fresh folder has nothing to load
    ud.GetRecords().Add(MakeRecord(31, "alpha", 4, static_cast<int>(p.alpha.bytes.size()), 0x1000000));
    ud.GetRecords().Add(MakeRecord(1, "quanguo", 4, static_cast<int>(p.national.bytes.size()), 0x1200000));
    ASSERT_EQ(ud.Save(), 1);
    ASSERT_TRUE(Open());
  }
  // Cells of a package's layer that hold a tile.
  static std::vector<peer_mapdata::CityCell> Cells(const peer_mapdata::CityFile& f, int layer) {
    std::vector<peer_mapdata::CityCell> out;
    for (const auto& c : f.cells)
      if (c.path.layer == layer && c.kind == peer_mapdata::CellKind::kZlib) out.push_back(c);
    return out;
  }
  CZVMDDataset& Dataset() { return dynamic_cast<CZVDEDataMap*>(q->GetMapEngine())->GetDataset(); }
  int VUnitRequests() {
    int n = 0;
    for (const auto& r : peer.Requests()) n += r.qt == "vUnit";
    return n;
  }
};

TEST_F(OfflineTilesTest, InstalledPackagesServeTheirTilesBeforeTheTemporaryStore) {
  const auto cells = Cells(TestPackages().alpha, 0);
  ASSERT_GE(cells.size(), 4u);
  // The same tiles read by a frame loader of its own.
  CVBuffer work;
  CZVMDFrame frame;
  frame.m_nFormat = 1;
  ASSERT_EQ(frame.Init(P("vmp/"), 50, &work, nullptr), 1);
  for (const auto& c : cells) {
    SCOPED_TRACE(c.path.Text());
    CZVDBID id;
    id.Init();
    id.m_cLevel = 17;
    id.m_rectBound = citytest::CellRect(c);
    ASSERT_EQ(Dataset().IsReady(&id, 0, 0), 1);
    CZVDBEntiyRef e = Dataset().GetEntity(&id, 0, 0);
    ASSERT_NE(e, nullptr);
    std::unique_ptr<CZVDBEntiy> direct(frame.GetEntity(CVString("alpha"), 0, 17, citytest::CellRect(c)));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(citytest::Describe(*e), citytest::Describe(*direct));
    EXPECT_GT(e->GetLayerCount(), 0);
  }
  EXPECT_EQ(VUnitRequests(), 0);
}

TEST_F(OfflineTilesTest, EachLevelBandAsksItsOwnPackages) {
  const auto high = Cells(TestPackages().alpha, 0);
  const auto low = Cells(TestPackages().alpha, 1);
  const auto nationalHigh = Cells(TestPackages().national, 0);
  const auto nationalLow = Cells(TestPackages().national, 1);
  ASSERT_FALSE(high.empty());
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(nationalHigh.empty());
  ASSERT_FALSE(nationalLow.empty());
  struct Row {
    const char* what;
    int level;
    CVRect rect;
    int has;
  };
  const Row rows[] = {
      {"a city above 10", 14, citytest::CellRect(high[0]), 1},
      {"a city at 10", 10, citytest::CellRect(low[0]), 0},
      {"the national city at 10", 10, citytest::CellRect(nationalLow[0]), 1},
      {"the national city above 10", 12, citytest::CellRect(nationalHigh[0]), 0},
      {"a city above 10 again", 13, citytest::CellRect(high[1]), 1},
      {"outside every package", 14, CVRect(0x3000000, 0x400100, 0x3000100, 0x400000), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Vmp().HasOfflineData(r.level, r.rect, nullptr, 0), r.has);
    std::unique_ptr<CZVDBEntiy> e(Vmp().GetOfflineEntity(r.level, r.rect, 0));
    EXPECT_EQ(e != nullptr, r.has == 1);
  }
}

TEST_F(OfflineTilesTest, AWithdrawnPackageAndAHeldFrameLockAnswerNothing) {
  const CVRect cell = citytest::CellRect(Cells(TestPackages().alpha, 0)[0]);
  ASSERT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 1);
  // Another thread holds the frame lock: the answer is 0 at once.
  std::promise<void> held, release;
  std::thread holder([&] {
    Vmp().GetFrameLock().Lock();
    held.set_value();
    release.get_future().wait();
    Vmp().GetFrameLock().Unlock();
  });
  held.get_future().wait();
  EXPECT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 0);
  release.set_value();
  holder.join();
  EXPECT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 1);

  // An update whose subnote is 4 withdraws the package and closes it.
  CVArray<CZVDCUserdatElement> list;
  CZVDCUserdatElement up;
  up.m_nCityId = 31;
  up.m_nMapVersion = 9;
  up.m_nSubnote = 4;
  list.Add(up);
  ASSERT_EQ(Cmd(203, &list, nullptr), 1);
  EXPECT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 0);
  EXPECT_EQ(Vmp().GetOfflineEntity(14, cell, 0), nullptr);
  // Removing it leaves nothing to read either.
  ASSERT_EQ(Cmd(207, 31), 1);
  EXPECT_FALSE(FileExists(Vmp("alpha.dat")));
  EXPECT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 0);
}

TEST_F(OfflineTilesTest, RemoveAllLeavesNoPackageToReadEvenTheOpenOne) {
  const CVRect cell = citytest::CellRect(Cells(TestPackages().alpha, 0)[0]);
  ASSERT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 1);  // alpha is now open
  ASSERT_EQ(Cmd(209, nullptr, nullptr), 1);
  EXPECT_EQ(Vmp().HasOfflineData(14, cell, nullptr, 0), 0);
  EXPECT_EQ(Vmp().GetOfflineEntity(14, cell, 0), nullptr);
}

}  // namespace
