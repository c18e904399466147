// The walk of generated indoor files: every identifier of the engine's grid
// over each building finds its file cell, its building and floors, and the
// floor's tile; empty cells stop at the writer's markers; every broken
// field stops the walk without a read past the file.
#include <gtest/gtest.h>

#include <functional>

#include "mapkit/engine/indoor/tests/indoor_fixtures.h"
#include "testing/peers/mapdata/indoor_writer.h"

namespace idrwalktest {

using namespace _zenmo_framework;
using idrtest::Exact;
using idrtest::ExpectSameEntity;
using idrtest::FileCell;
using idrtest::WalkToEntity;

class IndoorFileWalk : public ::testing::TestWithParam<bool> {};

TEST_P(IndoorFileWalk, EveryIdOverTheBuildingsReachesItsFloorTiles) {
  const bool compress = GetParam();
  const peer_mapdata::IndoorCity city = peer_mapdata::SyntheticIndoorCity(5);
  const Exact file(peer_mapdata::WriteIndoorDat(peer_mapdata::IndoorCityDat(city, compress)));
  int walked = 0;
  for (int level : {19, 21}) {
    for (const auto& b : city.buildings) {
      SCOPED_TRACE(testing::Message() << "level " << level << " building " << b.id);
      const CVRect box(b.x - b.halfWidth, b.y + b.halfHeight, b.x + b.halfWidth, b.y - b.halfHeight);
      CZVDBIDArray ids;
      ASSERT_EQ(CalcIndoorTileIDs(level, &box, &ids, 0, 0), 1);
      for (int i = 0; i < ids.GetSize(); ++i) {
        CZVDBID cell;
        ASSERT_TRUE(FileCell(file, ids[i], level, &cell));
        EXPECT_EQ(cell.m_cLevelRow, level >= 20 ? 0 : 1);
        EXPECT_EQ(cell.m_cDataLevel, level >= 20 ? 20 : 18);
        cell.m_strUnitID = b.id.c_str();
        for (const std::string& floor : b.floors) {
          cell.m_strFloor = floor.c_str();
          const idrtest::WalkOutcome r = WalkToEntity(file, level, cell);
          ASSERT_EQ(r.stage, idrtest::kEntity) << floor;
          const std::string tile = peer_mapdata::WriteBinaryTile(b.floorTiles.at(floor));
          ASSERT_EQ(r.payload, tile);
          CZVDBEntiy fromFile, direct;
          ASSERT_EQ(fromFile.Read(reinterpret_cast<const unsigned char*>(r.payload.data()),
                                  static_cast<unsigned>(r.payload.size()), 1000),
                    r.payload.size());
          ASSERT_EQ(direct.Read(reinterpret_cast<const unsigned char*>(tile.data()), static_cast<unsigned>(tile.size()),
                                1000),
                    tile.size());
          ExpectSameEntity(fromFile, direct);
          ++walked;
        }
        cell.m_strFloor = "F9";
        EXPECT_EQ(WalkToEntity(file, level, cell).stage, idrtest::kNoData);
        cell.m_strFloor = "F1";
        cell.m_strUnitID = "99999999999999999999";
        EXPECT_EQ(WalkToEntity(file, level, cell).stage, idrtest::kNoData);
      }
    }
  }
  EXPECT_GT(walked, 20);
  // Cells without buildings stop at -1 (top table, layer A) or 0 (parcel, layer B).
  CZVDEIDRInfo info;
  ASSERT_EQ(info.Read(file.data(), file.size()), 256);
  const CVRect corner(info.m_nIndexLeft, info.m_nIndexBottom + 10, info.m_nIndexLeft + 10, info.m_nIndexBottom);
  for (int level : {17, 21}) {
    CZVDBIDArray ids;
    ASSERT_EQ(CalcIndoorTileIDs(level, &corner, &ids, 0, 0), 1);
    CZVDBID cell;
    ASSERT_TRUE(FileCell(file, ids[0], level, &cell));
    cell.m_strUnitID = city.buildings[0].id.c_str();
    cell.m_strFloor = "F1";
    EXPECT_EQ(WalkToEntity(file, level, cell).stage, idrtest::kNoData) << level;
  }
}

INSTANTIATE_TEST_SUITE_P(RawAndZlib, IndoorFileWalk, ::testing::Bool());

// One building in one cell of a one-layer file.
struct Small {
  peer_mapdata::IdrDat dat;
  CZVDBID cell;
};

Small SmallFile() {
  Small s;
  s.dat.index = {0, 0, 65536, 65536};
  s.dat.lowLevel = 17;
  s.dat.highLevel = 21;
  peer_mapdata::IdrLayer l;
  l.divisions = {2, 2, 2, 2, 2, 2, 2, 2};
  l.levelCount = 5;
  peer_mapdata::IdrCell c;
  c.path = {1, 2, 3, 0};
  peer_mapdata::IdrBuilding b;
  b.id = "12345678901234567890";
  peer_mapdata::IdrFloor f1, f2, b1;
  f1.name = "F1";
  f1.payload = peer_mapdata::WriteBinaryTile(peer_mapdata::SyntheticCityTile("19/1/2", 3));
  f2.name = "F2";
  f2.kind = peer_mapdata::IdrFloor::kEmpty;
  b1.name = "B1";
  b1.kind = peer_mapdata::IdrFloor::kNone;
  b.floors = {f1, f2, b1};
  c.buildings = {b};
  l.cells = {c};
  s.dat.layers = {l};
  s.cell.m_nIndex1 = 1;
  s.cell.m_nIndex2 = 2;
  s.cell.m_nIndex3 = 3;
  s.cell.m_nIndex4 = 0;
  s.cell.m_strUnitID = "12345678901234567890";
  s.cell.m_strFloor = "F1";
  return s;
}

TEST(IndoorFileHooks, MarkersAndAPayloadOneByteTooLong) {
  Small s = SmallFile();
  Exact file(peer_mapdata::WriteIndoorDat(s.dat));
  EXPECT_EQ(WalkToEntity(file, 19, s.cell).stage, idrtest::kEntity);
  s.cell.m_strFloor = "F2";
  EXPECT_EQ(WalkToEntity(file, 19, s.cell).stage, idrtest::kEmptyFloor);
  s.cell.m_strFloor = "B1";
  EXPECT_EQ(WalkToEntity(file, 19, s.cell).stage, idrtest::kNoData);
  s.cell.m_strFloor = "F1";
  s.cell.m_nIndex4 = 1;  // the parcel's other cells hold -1
  EXPECT_EQ(WalkToEntity(file, 19, s.cell).stage, idrtest::kNoData);
  s.cell.m_nIndex4 = 0;
  s.dat.layers[0].emptyParcelEntry = 0;
  s.cell.m_nIndex4 = 2;
  EXPECT_EQ(WalkToEntity(Exact(peer_mapdata::WriteIndoorDat(s.dat)), 19, s.cell).stage, idrtest::kNoData);
  s.cell.m_nIndex4 = 0;
  s.dat.layers[0].cells[0].buildings[0].floors[0].payload += '\0';
  EXPECT_EQ(WalkToEntity(Exact(peer_mapdata::WriteIndoorDat(s.dat)), 19, s.cell).stage, idrtest::kEntityRefused);
}

TEST(IndoorFileHooks, EveryBrokenFieldStopsTheWalk) {
  using peer_mapdata::PatchI32;
  using peer_mapdata::PatchU16;
  using peer_mapdata::PatchU8;
  using Layout = peer_mapdata::IdrDatLayout;
  struct Row {
    const char* name;
    std::function<void(peer_mapdata::IdrDat&)> desc;
    std::function<void(std::string&, const Layout&)> bytes;
    idrtest::WalkStage stage;
  };
  const std::string u = "unit0/1/2/3/0", fl = "floors0/1/2/3/0/12345678901234567890",
                    data = "data0/1/2/3/0/12345678901234567890/F1";
  auto none = [](peer_mapdata::IdrDat&) {};
  auto keep = [](std::string&, const Layout&) {};
  auto floor0 = [](peer_mapdata::IdrDat& d) -> peer_mapdata::IdrFloor& {
    return d.layers[0].cells[0].buildings[0].floors[0];
  };
  const Row rows[] = {
      {"intact", none, keep, idrtest::kEntity},
      {"magic", [](peer_mapdata::IdrDat& d) { d.magic = "ZENMA"; }, keep, idrtest::kHeaderRefused},
      {"layer count 16",
       [](peer_mapdata::IdrDat& d) {
         d.layerCount = 16;
         d.highLevel = 30;
       },
       keep, idrtest::kHeaderRefused},
      {"layer count -1", [](peer_mapdata::IdrDat& d) { d.layerCount = -1; }, keep, idrtest::kHeaderRefused},
      {"level count 0", [](peer_mapdata::IdrDat& d) { d.layers[0].levelCount = 0; }, keep, idrtest::kHeaderRefused},
      {"record offset past the file", [](peer_mapdata::IdrDat& d) { d.layers[0].recordOffset = 1 << 30; }, keep,
       idrtest::kLayerRefused},
      {"record offset in the header", [](peer_mapdata::IdrDat& d) { d.layers[0].recordOffset = 100; }, keep,
       idrtest::kLayerRefused},
      {"record offset negative", [](peer_mapdata::IdrDat& d) { d.layers[0].recordOffset = -64; }, keep,
       idrtest::kLayerRefused},
      {"division 0", none, [](std::string& b, const Layout& l) { PatchU8(b, l.at("layer0") + 3, 0); },
       idrtest::kLayerRefused},
      {"division 200", none, [](std::string& b, const Layout& l) { PatchU8(b, l.at("layer0") + 6, 200); },
       idrtest::kLayerRefused},
      {"entries 16384", [](peer_mapdata::IdrDat& d) { d.layers[0].entryCount = 16384; }, keep, idrtest::kLayerRefused},
      {"entries -1", [](peer_mapdata::IdrDat& d) { d.layers[0].entryCount = -1; }, keep, idrtest::kLayerRefused},
      {"entries past the file", [](peer_mapdata::IdrDat& d) { d.layers[0].entryCount = 16000; }, keep,
       idrtest::kLayerRefused},
      {"table offset past the file", [](peer_mapdata::IdrDat& d) { d.layers[0].tableOffset = INT32_MAX; }, keep,
       idrtest::kLayerRefused},
      {"table offset negative", [](peer_mapdata::IdrDat& d) { d.layers[0].tableOffset = -8; }, keep,
       idrtest::kLayerRefused},
      {"top entry past the file", none,
       [](std::string& b, const Layout& l) { PatchI32(b, l.at("top0") + 4, static_cast<int32_t>(b.size()) - 4); },
       idrtest::kNoData},
      {"top entry in the header", none, [](std::string& b, const Layout& l) { PatchI32(b, l.at("top0") + 4, 8); },
       idrtest::kNoData},
      {"set entry negative", none, [](std::string& b, const Layout& l) { PatchI32(b, l.at("set0/1") + 8, -100); },
       idrtest::kNoData},
      {"block entry past the file", none,
       [](std::string& b, const Layout& l) { PatchI32(b, l.at("block0/1/2") + 12, INT32_MAX - 2); }, idrtest::kNoData},
      {"parcel entry in the header", none,
       [](std::string& b, const Layout& l) { PatchI32(b, l.at("parcel0/1/2/3"), 255); }, idrtest::kNoData},
      {"building count 2731", none, [&](std::string& b, const Layout& l) { PatchU16(b, l.at(u) + 16, 2731); },
       idrtest::kNoData},
      {"building count past the file", none, [&](std::string& b, const Layout& l) { PatchU16(b, l.at(u) + 16, 2000); },
       idrtest::kNoData},
      {"building offset past the file",
       [](peer_mapdata::IdrDat& d) { d.layers[0].cells[0].buildings[0].relative = INT32_MAX; }, keep, idrtest::kNoData},
      {"building offset negative",
       [](peer_mapdata::IdrDat& d) { d.layers[0].cells[0].buildings[0].relative = INT32_MIN; }, keep, idrtest::kNoData},
      {"floor count 8192", [](peer_mapdata::IdrDat& d) { d.layers[0].cells[0].buildings[0].floorCount = 8192; }, keep,
       idrtest::kNoData},
      {"floor count past the file",
       [](peer_mapdata::IdrDat& d) { d.layers[0].cells[0].buildings[0].floorCount = 8000; }, keep, idrtest::kNoData},
      {"floor offset past the file", [&](peer_mapdata::IdrDat& d) { floor0(d).relative = INT32_MAX; }, keep,
       idrtest::kNoData},
      {"floor offset in the header", [&](peer_mapdata::IdrDat& d) { floor0(d).relative = -500000; }, keep,
       idrtest::kNoData},
      {"floor block head past the file", none, [&](std::string& b, const Layout& l) { b.resize(l.at(data) + 39); },
       idrtest::kNoData},
      {"c = n",
       [&](peer_mapdata::IdrDat& d) { floor0(d).storedSize = static_cast<uint32_t>(floor0(d).payload.size()); }, keep,
       idrtest::kBlockRefused},
      {"n 0",
       [&](peer_mapdata::IdrDat& d) {
         floor0(d).compress = false;
         floor0(d).rawSizeDelta = -static_cast<int64_t>(floor0(d).payload.size());
       },
       keep, idrtest::kBlockRefused},
      {"n past the cap", [&](peer_mapdata::IdrDat& d) { floor0(d).rawSizeDelta = 1 << 25; }, keep,
       idrtest::kBlockRefused},
      {"n + 1", [&](peer_mapdata::IdrDat& d) { floor0(d).rawSizeDelta = 1; }, keep, idrtest::kBlockRefused},
      {"n - 1", [&](peer_mapdata::IdrDat& d) { floor0(d).rawSizeDelta = -1; }, keep, idrtest::kBlockRefused},
      {"raw n past the file",
       [&](peer_mapdata::IdrDat& d) {
         floor0(d).compress = false;
         floor0(d).rawSizeDelta = 1;
       },
       keep, idrtest::kBlockRefused},
      {"stored bytes cut", none, [](std::string& b, const Layout&) { b.resize(b.size() - 1); }, idrtest::kBlockRefused},
      {"format 999", [&](peer_mapdata::IdrDat& d) { floor0(d).format = 999; }, keep, idrtest::kEntityRefused},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Small s = SmallFile();
    r.desc(s.dat);
    Layout layout;
    std::string bytes = peer_mapdata::WriteIndoorDat(s.dat, &layout);
    r.bytes(bytes, layout);
    const idrtest::WalkOutcome out = WalkToEntity(Exact(bytes), 19, s.cell);
    EXPECT_EQ(out.stage, r.stage);
  }
}

}  // namespace idrwalktest
