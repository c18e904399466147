// The local indoor sets: the scan that lists them in DVUserdat.cfg and
// installs "_svc" downloads, the record list in the indoor configuration,
// FindFiles, and the frame's reads (index, descriptions, unit blocks, the
// index cache and the "flaxsave" counter).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mapkit/engine/indoor/tests/indoor_set_fixtures.h"

namespace idrsettest {

using peer_mapdata::IdrDat;
using peer_mapdata::IdrFloor;

class FileStoreTest : public SetFolders {
 public:
  void SetUp() override {
    SetFolders::SetUp();
    LoadConfig();
  }
  int Init(int capacity = 64) { return store.Init(V(root + "vmp/"), V(root + "old/"), &cfg, &buffer, capacity); }
  std::vector<std::pair<int, int>> Records() {
    std::vector<std::pair<int, int>> out;
    nlohmann::json j = Userdat();
    if (!j.is_array()) return out;
    for (const auto& r : j) out.emplace_back(r.value("li", -1), r.value("lv", -1));
    return out;
  }

  CZVDEIDRFileStore store;
};

TEST_F(FileStoreTest, ScanListsInstallsAndKeeps) {
  struct Row {
    const char* what;
    std::function<void(FileStoreTest&)> prepare;
    std::vector<std::pair<int, int>> records;  // li, lv
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Row rows[] = {
      {"a set named 7 holding 42 becomes 42; the _svc set 42 goes over it",
       [](FileStoreTest& t) {
         peer_mapdata::WriteIndoorSet(t.folder, "7", t.CitySet(42, 3));
         peer_mapdata::WriteIndoorSet(t.folder, "42", t.CitySet(42, 4), "_svc");
       },
       {{42, 4}},
       {"42.dat", "42.des", "42.idx", "DVUserdat.cfg"},
       {"7.dat", "7.des", "7.idx", "42.dat_svc", "42.des_svc", "42.idx_svc"}},
      {"a 1-byte list is deleted and rebuilt",
       [](FileStoreTest& t) {
         peer_mapdata::WriteIndoorSet(t.folder, "42", t.CitySet(42, 3));
         peer_mapdata::WriteTextFile(t.folder + "DVUserdat.cfg", "[");
       },
       {{42, 3}},
       {"42.dat"},
       {}},
      {"an older download adds a second record of 42",
       [](FileStoreTest& t) {
         peer_mapdata::WriteIndoorSet(t.folder, "42", t.CitySet(42, 5));
         peer_mapdata::WriteTextFile(t.folder + "DVUserdat.cfg", peer_mapdata::IndoorUserdat({{42, 5, 1, 2, 3, 4}}));
         peer_mapdata::WriteIndoorSet(t.folder, "42", t.CitySet(42, 3), "_svc");
       },
       {{42, 5}, {42, 3}},
       {"42.dat"},
       {"42.dat_svc"}},
      {"an unparsable header is skipped and left",
       [](FileStoreTest& t) {
         peer_mapdata::WriteTextFile(t.folder + "9.dat", std::string(300, 'x'));
         peer_mapdata::WriteIndoorSet(t.folder, "42", t.CitySet(42, 3));
       },
       {{42, 3}},
       {"9.dat", "42.dat"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    CZVDEIDRFileStore fresh;
    r.prepare(*this);
    ASSERT_EQ(fresh.Init(V(root + "vmp/"), V(root + "old/"), &cfg, &buffer, 64), 1);
    EXPECT_EQ(Records(), r.records);
    for (const std::string& p : r.present) EXPECT_TRUE(Exists(p)) << p;
    for (const std::string& a : r.absent) EXPECT_FALSE(Exists(a)) << a;
  }
  // The record carries the header's id, version and bounds; the
  // configuration holds the folders and the records.
  nlohmann::json j = Userdat();
  ASSERT_TRUE(j.is_array());
  const auto& b = city.bounds;
  EXPECT_EQ(j[0]["bl"], b[0]);
  EXPECT_EQ(j[0]["bb"], b[1]);
  EXPECT_EQ(j[0]["br"], b[2]);
  EXPECT_EQ(j[0]["bt"], b[3]);
  cfg.LockIDRCfg();
  CZVDCIDRCfg* idr = cfg.GetIDRCfg();
  ASSERT_NE(idr, nullptr);
  EXPECT_EQ(Text(idr->m_strIndoorFolder), folder);
  EXPECT_EQ(Text(idr->m_strSecondFolder), root + "old/");
  ASSERT_EQ(idr->m_arrOffline.GetSize(), 1);
  EXPECT_EQ(idr->m_arrOffline[0].m_local.m_nCityId, 42);
  cfg.UnlockIDRCfg();
}

TEST_F(FileStoreTest, InstallKeepsWhatTheDownloadLacksAndSaveFailuresShow) {
  const auto installed = CitySet(42, 3);
  peer_mapdata::WriteIndoorSet(folder, "42", installed);
  ASSERT_EQ(Init(), 1);
  // A download without its ".des_svc": ".dat" and ".idx" are replaced,
  // ".des" stays.
  auto download = CitySet(42, 4);
  download.des.clear();
  peer_mapdata::WriteIndoorSet(folder, "42", download, "_svc");
  ASSERT_EQ(store.Scan(0), 1);
  EXPECT_EQ(Read("42.dat"), download.dat);
  EXPECT_EQ(Read("42.des"), installed.des);
  EXPECT_EQ(Records(), (std::vector<std::pair<int, int>>{{42, 4}}));
  // A save that cannot write answers 0 and leaves the old list.
  const std::string before = Read("DVUserdat.cfg");
  fs::create_directories(folder + "DVUserdat.cfg.tmp");
  EXPECT_EQ(store.SaveRecords(), 0);
  EXPECT_EQ(Read("DVUserdat.cfg"), before);
  // Refusals.
  CZVDEIDRFileStore other;
  EXPECT_EQ(other.Init(CVString(), V(root + "old/"), &cfg, &buffer, 1), 0);
  EXPECT_EQ(other.Init(V(root + "vmp/"), CVString(), &cfg, &buffer, 1), 0);
  EXPECT_EQ(other.Init(V(root + "vmp/"), V(root + "old/"), nullptr, &buffer, 1), 0);
  EXPECT_EQ(other.Init(V(root + "vmp/"), V(root + "old/"), &cfg, nullptr, 1), 0);
  EXPECT_EQ(other.Init(V(root + "vmp/"), V(root + "old/"), &cfg, &buffer, -1), 0);
  EXPECT_TRUE(other.GetFolder().IsEmpty());
}

TEST_F(FileStoreTest, FindFilesNeedsStrictOverlap) {
  peer_mapdata::WriteTextFile(folder + "DVUserdat.cfg",
                              peer_mapdata::IndoorUserdat({{1, 1, 0, 0, 100, 100}, {2, 1, 200, 0, 300, 100}}));
  ASSERT_EQ(Init(), 1);
  struct Row {
    CVRect rect;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {CVRect(50, 50, 60, 40), {"1"}},
      {CVRect(100, 50, 200, 40), {}},  // edges touch only
      {CVRect(0, 200, 100, 100), {}},
      {CVRect(99, 1, 201, 0), {"1", "2"}},
  };
  for (const Row& r : rows) {
    CVArray<CVString> names;
    EXPECT_EQ(store.FindFiles(&r.rect, names), 1);
    std::vector<std::string> got;
    for (int i = 0; i < names.GetSize(); ++i) got.push_back(Text(names[i]));
    EXPECT_EQ(got, r.names);
  }
}

// A set whose first building's floors are: F1 data, F2 empty (entry 0), B1
// absent (-1); the second building's F1 stored with c = n; the third's F1 a
// 300 KB raw block.
class FrameTest : public FileStoreTest {
 protected:
  void SetUp() override {
    FileStoreTest::SetUp();
    IdrDat dat = peer_mapdata::IndoorCityDat(city, true);
    dat.packageId = 42;
    peer_mapdata::TileDesc big;
    peer_mapdata::TileLayer lines{4, {}, 0, 0, {}};
    peer_mapdata::TileSet set;
    set.style = 1;
    for (int k = 0; k < 80; ++k) {
      peer_mapdata::TileObject line;
      line.level = 0xFF;
      for (int i = 0; i < 1000; ++i) line.points.push_back({(i + k) % 1024, (i * 7 + k) % 1024});
      set.objects.push_back(line);
    }
    lines.sets.push_back(set);
    big.layers = {lines};
    bigTile = peer_mapdata::WriteBinaryTile(big);
    for (auto& layer : dat.layers) {
      for (auto& cell : layer.cells) {
        for (auto& b : cell.buildings) {
          for (IdrFloor& f : b.floors) {
            if (b.id == city.buildings[0].id && f.name == "F2") f.kind = IdrFloor::kEmpty;
            if (b.id == city.buildings[0].id && f.name == "B1") f.kind = IdrFloor::kNone;
            if (b.id == city.buildings[1].id && f.name == "F1") {
              f.compress = false;
              f.storedSize = static_cast<uint32_t>(f.payload.size());
            }
            if (b.id == city.buildings[2].id && f.name == "F1") {
              f.compress = false;
              f.payload = bigTile;
            }
          }
        }
      }
    }
    std::vector<std::pair<std::string, std::string>> records;
    for (const auto& b : city.buildings)
      records.emplace_back(b.id, peer_mapdata::IndoorService::DescriptionRecord(b, 7));
    const auto files = peer_mapdata::IndoorSet(peer_mapdata::WriteIndoorDat(dat), records,
                                               {"TWOFIELDS\t0", "PAST\t0\t99999999", "INVERTED\t50\t10",
                                                "HUGE\t0\t99999999999", "LETTERS\t0\tx5"});
    peer_mapdata::WriteIndoorSet(folder, "42", files);
    desLength = files.des.size();
    ASSERT_EQ(Init(), 1);
  }
  CZVDBID Unit(int building, const char* floor) { return Units(city.buildings[building], floor)[0]; }
  CZVDBID Building(const std::string& id) {
    CZVDBID k;
    k.Init();
    k.m_strUnitID = id.c_str();
    return k;
  }

  std::string bigTile;
  size_t desLength = 0;
};

TEST_F(FrameTest, IndexLinesAndDescriptions) {
  _zenmo_vi::CVMutexGuard g(store.GetFrameLock());
  CZVDEIDRFrame& frame = store.GetFrame();
  ASSERT_EQ(frame.Open(V("42")), 1);
  // Three buildings and the range past ".des"; the rest are not entries.
  EXPECT_EQ(frame.GetBuildingCount(), 4);
  for (const auto& b : city.buildings) {
    const CZVDBID key = Building(b.id);
    auto des = frame.GetDescription(V("42"), &key);
    ASSERT_NE(des, nullptr) << b.id;
    EXPECT_EQ(Text(des->m_strBuildingID), b.id);
  }
  for (const char* bad : {"TWOFIELDS", "PAST", "INVERTED", "HUGE", "LETTERS", "NONE"}) {
    const CZVDBID k = Building(bad);
    EXPECT_EQ(frame.GetDescription(V("42"), &k), nullptr) << bad;
  }
}

TEST_F(FrameTest, DescriptionsThroughTheStore) {
  // The description key has no rectangle: the open set answers it.
  const CZVDBID k = Building(city.buildings[0].id);
  EXPECT_EQ(store.GetDescription(&k), nullptr);  // nothing open yet
  const CZVDBID unit = Unit(0, "F1");
  ASSERT_NE(store.GetUnitEntity(&unit), nullptr);
  EXPECT_NE(store.GetDescription(&k), nullptr);
}

TEST_F(FrameTest, UnitBlocks) {
  struct Row {
    int building;
    const char* floor;
    bool found;
    int status;
    bool layers;
  };
  const Row rows[] = {
      {0, "F1", true, 0, true},  {0, "F2", true, 1, false},  // entry 0: empty floor
      {0, "B1", false, 0, false},                            // entry -1
      {0, "F9", false, 0, false}, {1, "F1", false, 0, false},  // c = n refused
      {2, "F1", true, 0, true},                                // 300 KB read whole
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.building) + r.floor);
    const CZVDBID id = Unit(r.building, r.floor);
    std::unique_ptr<CZVDBEntiy> e = store.GetUnitEntity(&id);
    ASSERT_EQ(e != nullptr, r.found);
    if (!e) continue;
    EXPECT_EQ(e->m_nStatus, r.status);
    EXPECT_EQ(e->GetLayerCount() > 0, r.layers);
    EXPECT_TRUE(e->GetID() == id);
  }
  const CZVDBID id = Unit(2, "F1");
  auto e = store.GetUnitEntity(&id);
  ASSERT_NE(e, nullptr);
  CZVDBEntiy direct;
  ASSERT_EQ(direct.Read(reinterpret_cast<const unsigned char*>(bigTile.data()), static_cast<unsigned>(bigTile.size()),
                        1000),
            bigTile.size());
  ASSERT_GT(bigTile.size(), static_cast<size_t>(kIDRUnitReadSize));
  idrtest::ExpectSameEntity(*e, direct);
}

TEST_F(FrameTest, IndexCacheAndFlaxSave) {
  const CZVDBID id = Unit(0, "F1");
  ASSERT_NE(store.GetUnitEntity(&id), nullptr);
  CZVDEIDRFrame& frame = store.GetFrame();
  const int64_t reads = frame.GetReadCount();
  const uint32_t saved = frame.GetFlaxSave();
  ASSERT_NE(store.GetUnitEntity(&id), nullptr);
  // Only the block is read again: the index objects came from the cache.
  EXPECT_EQ(frame.GetReadCount(), reads + 1);
  // "flaxsave" grew by the bytes of the block taken from the file.
  EXPECT_GT(frame.GetFlaxSave(), saved);
  const uint32_t step = frame.GetFlaxSave() - saved;
  ASSERT_NE(store.GetUnitEntity(&id), nullptr);
  EXPECT_EQ(frame.GetFlaxSave() - saved, 2 * step);
  // Another set opened drops the cache: the walk is read again.
  peer_mapdata::WriteIndoorSet(folder, "43", CitySet(43, 1));
  {
    _zenmo_vi::CVMutexGuard g(store.GetFrameLock());
    ASSERT_EQ(frame.Open(V("43")), 1);
  }
  const int64_t before = frame.GetReadCount();
  ASSERT_NE(store.GetUnitEntity(&id), nullptr);
  EXPECT_GT(frame.GetReadCount(), before + 4);
}

TEST_F(FrameTest, HasDataAndBlocks) {
  const auto& b = city.buildings[0];
  const CZVDBID id = Unit(0, "F1");
  EXPECT_EQ(store.HasData(19, &id.m_rectBound, &id), 1);
  // A rectangle over two cells of the file's level-19 grid (2048 wide).
  CVRect two(id.m_rectBound.left, id.m_rectBound.top, id.m_rectBound.left + 4096, id.m_rectBound.bottom);
  EXPECT_EQ(store.HasData(19, &two, &id), 0);
  // Far from every record: nothing.
  CVRect far(0, 10, 10, 0);
  EXPECT_EQ(store.HasData(19, &far, &id), 0);
  CZVDBID block = id;
  block.m_strUnitID = "00000000000000000000";
  auto list = store.GetBlock(&block);
  ASSERT_NE(list, nullptr);
  bool found = false;
  for (int i = 0; i < list->m_arrNames.GetSize(); ++i) found = found || Text(list->m_arrNames[i]) == b.id;
  EXPECT_TRUE(found);
  // Split: empty pieces dropped, the text's end ends the split.
  CVArray<CVString> parts;
  CZVDEIDRFrame::SplitText(V("\ta\t\tb\t"), '\t', parts);
  ASSERT_EQ(parts.GetSize(), 2);
  EXPECT_EQ(Text(parts[1]), "b");
}

// Index texts of many lines: the pieces are those of a plain walk over the
// units (empty pieces dropped, the first zero unit ends the text), appended
// after what the list already held.
TEST(FrameSplit, SeededTextsSplitAsAPlainWalk) {
  const unsigned short alphabet[] = {'a', '7', '\t', '\n', '\r', 0};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rnd(seed);
    // Every fifth text long enough for more than 8,192 lines.
    const int length = static_cast<int>(seed % 5 == 0 ? 40000 + rnd() % 20000 : rnd() % 80);
    std::vector<unsigned short> units(static_cast<size_t>(length));
    for (auto& u : units) u = alphabet[rnd() % (rnd() % 60 == 0 ? 6 : 5)];
    CVString text;
    if (length > 0) {
      unsigned short* to = text.GetBufferSetLength(length);
      ASSERT_NE(to, nullptr);
      std::copy(units.begin(), units.end(), to);
    }
    for (unsigned short separator : {static_cast<unsigned short>('\n'), static_cast<unsigned short>('\t')}) {
      std::vector<std::u16string> expected = {u"held"};
      std::u16string piece;
      for (unsigned short u : units) {
        if (u == 0) break;
        if (u != separator) {
          piece += static_cast<char16_t>(u);
          continue;
        }
        if (!piece.empty()) expected.push_back(piece);
        piece.clear();
      }
      if (!piece.empty()) expected.push_back(piece);
      CVArray<CVString> parts;
      parts.Add(CVString("held"));
      CZVDEIDRFrame::SplitText(text, separator, parts);
      ASSERT_EQ(parts.GetSize(), static_cast<int>(expected.size()));
      for (int i = 0; i < parts.GetSize(); ++i) {
        const std::u16string got(reinterpret_cast<const char16_t*>(parts[i].GetString()),
                                 static_cast<size_t>(parts[i].GetLength()));
        ASSERT_EQ(got, expected[static_cast<size_t>(i)]) << i;
      }
    }
  }
}

}  // namespace idrsettest
