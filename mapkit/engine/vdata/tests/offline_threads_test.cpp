// Commands from two threads while packages download and the data thread
// reads offline tiles: built for the thread sanitizer, which must report no
// race and no lock-order inversion; the state left behind stays valid.
#include <atomic>
#include <thread>

#include "mapkit/engine/vdata/tests/city_fixtures.h"
#include "mapkit/engine/vdata/tests/offline_fixtures.h"
#include "testing/peers/mapdata/zip_writer.h"

namespace {

using namespace offtest;

class OfflineThreadsTest : public OfflineFixture {};

TEST_F(OfflineThreadsTest, CommandsOnTwoThreadsWhileDownloadsStreamAndTilesAreRead) {
  const Packages& p = TestPackages();
  WriteFile(Vmp("quanguo.dat"), p.national.bytes);
  {
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));  // a fresh folder has nothing to load
    ud.GetRecords().Add(MakeRecord(1, "quanguo", 4, static_cast<int>(p.national.bytes.size()), 0x1200000));
    ASSERT_EQ(ud.Save(), 1);
  }
  ASSERT_TRUE(Open());
  std::vector<CVRect> cells;
  for (const auto& c : p.national.cells)
    if (c.path.layer == 1 && c.kind == peer_mapdata::CellKind::kZlib) cells.push_back(citytest::CellRect(c));
  ASSERT_FALSE(cells.empty());

  std::atomic<bool> stop{false};
  std::atomic<int> tiles{0};
  std::thread reader([&] {
    while (!stop) {
      for (const CVRect& r : cells) {
        if (Vmp().HasOfflineData(10, r, nullptr, 0)) ++tiles;
        std::unique_ptr<CZVDBEntiy> e(Vmp().GetOfflineEntity(10, r, 0));
        if (e) ++tiles;
      }
    }
  });
  CVArray<CZVDCUserdatElement> updates;
  CZVDCUserdatElement el;
  el.m_nCityId = 32;
  el.m_nMapVersion = 4;
  el.m_nSearchVersion = 7;
  updates.Add(el);
  auto loop = [&](int first, int second) {
    for (int i = 0; i < 12; ++i) {
      Cmd(202, first);
      Cmd(204, second);
      Cmd(203, &updates, nullptr);
      Cmd(206, first);
      Cmd(205, second);
      Cmd(204, first);
      Cmd(207, second);
      Cmd(202, second);
    }
  };
  std::thread background([&] { loop(32, 31); });
  for (int i = 0; i < 3; ++i) {
    loop(31, 32);
    Pump();
  }
  background.join();
  // Both cities added anew download to the end.
  Cmd(207, 31);
  Cmd(207, 32);
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  ASSERT_TRUE(Until([&] { return Status(31) == 10 && Status(32) == 10; }, 60000)) << State({1, 31, 32});
  // The reader may not have had a turn yet on a loaded machine.
  EXPECT_TRUE(Until([&] { return tiles.load() > 0; })) << State({1});
  stop = true;
  reader.join();
  EXPECT_EQ(ReadFile(Vmp("alpha.dat_svc")), p.alpha.bytes);
  EXPECT_EQ(ReadFile(Vmp("beta.dat_svc")), p.beta.bytes);
  // The records on disk are the ones in memory.
  CZVDCUserdat reloaded;
  ASSERT_EQ(reloaded.Load(P("vmp/h/"), P("cfg/")), 1);
  EXPECT_EQ(reloaded.GetRecords().GetSize(), static_cast<int>(Ids().size()));
}

}  // namespace

namespace {

using namespace offtest;

class OfflineImportThreadsTest : public OfflineFixture {
 protected:
  // The national package with its header bound over its own cells: the
  // record an install fills from the header keeps the cells findable.
  static const peer_mapdata::CityFile& National() {
    static const peer_mapdata::CityFile file = [] {
      peer_mapdata::CityDesc d = peer_mapdata::SmallCity(7);
      d.cityId = 1;
      d.left = 0x1200000;
      d.right = d.left + 8192;
      d.cityBound[0] = d.left;
      d.cityBound[1] = d.bottom;
      d.cityBound[2] = d.right;
      d.cityBound[3] = d.top;
      return peer_mapdata::WriteCityFile(d, Schema());
    }();
    return file;
  }
  // Placed whole in one step, the way a finished download appears.
  void PlaceNational() {
    WriteFile(Vmp("quanguo.part"), National().bytes);
    std::filesystem::rename(Vmp("quanguo.part"), Vmp("quanguo.dat_svc"));
  }
};

// Command 210 from a background queue while downloads finish, the data
// thread reads the package being replaced, and the worker is destroyed with
// the facade in the middle of a run.
TEST_F(OfflineImportThreadsTest, ImportsWhileDownloadsFinishAndTilesAreRead) {
  const peer_mapdata::CityFile& national = National();
  // Alpha's search package as a real zip of the size the directory gives.
  const std::string search =
      peer_mapdata::ZipBytes({{"offline/31/a.poi", std::string(59870, 's'), std::nullopt, 59870}});
  ASSERT_EQ(search.size(), 60000u);
  service.SetSearchPackage(31, search);
  WriteFile(Vmp("quanguo.dat"), national.bytes);
  {
    CZVDCUserdat ud;
    ud.Load(P("vmp/h/"), P("cfg/"));
    ud.GetRecords().Add(MakeRecord(1, "quanguo", 4, static_cast<int>(national.bytes.size()), 0x1200000));
    ASSERT_EQ(ud.Save(), 1);
  }
  ASSERT_TRUE(Open());
  std::vector<CVRect> cells;
  for (const auto& c : national.cells)
    if (c.path.layer == 1 && c.kind == peer_mapdata::CellKind::kZlib) cells.push_back(citytest::CellRect(c));
  ASSERT_FALSE(cells.empty());
  std::atomic<bool> stop{false};
  std::atomic<int> tiles{0};
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joiner() {
      stop = true;
      if (t.joinable()) t.join();
    }
  };
  std::thread reader([&] {
    while (!stop) {
      for (const CVRect& r : cells) {
        std::unique_ptr<CZVDBEntiy> e(Vmp().GetOfflineEntity(10, r, 0));
        if (e) ++tiles;
      }
    }
  });
  Joiner joiner{stop, reader};
  // Downloads that finish and ask for installs the way the offline layer does.
  ASSERT_EQ(Cmd(202, 31), 1);
  ASSERT_EQ(Cmd(202, 32), 1);
  auto queue = plat::dispatch::CreateSerial("test.import");
  std::atomic<int> sent{0};
  for (int i = 0; i < 20; ++i) {
    queue->Async([&] {
      // The national package comes again and again: it replaces the one the
      // reader reads.
      PlaceNational();
      int mode = 0, flag = 1;
      int* fp = &flag;
      Cmd(210, &mode, &fp);
      ++sent;
    });
  }
  ASSERT_TRUE(Until([&] { return sent == 20; }, 60000)) << sent.load();
  ASSERT_TRUE(Until([&] { return (Status(31) == 10 || Status(31) == 4) && (Status(32) == 10 || Status(32) == 4); },
                    60000))
      << State({1, 31, 32});
  int mode = 0, flag = 1;
  int* fp = &flag;
  Cmd(210, &mode, &fp);
  EXPECT_TRUE(Until([&] { return Status(31) == 4 && Status(32) == 4; }, 60000)) << State({1, 31, 32});
  // Whole packages only: the national city was installed each time, never
  // found damaged.
  EXPECT_EQ(Status(1), 4) << State({1});
  // The reader may not have had a turn yet on a loaded machine.
  EXPECT_TRUE(Until([&] { return tiles.load() > 0; })) << State({1});
  PlaceNational();
  Cmd(210, &mode, &fp);
  stop = true;
  if (reader.joinable()) reader.join();
  // The facade goes while the worker may be mid-run.
  Close();
  EXPECT_EQ(ReadFile(Vmp("quanguo.dat")), national.bytes);
}

}  // namespace
