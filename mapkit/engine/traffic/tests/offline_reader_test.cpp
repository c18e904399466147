/*
 * Exercises offline traffic files at two layers: CTrafficOfflineDataFileReader, which opens one
 * city's file and cuts tile records out of it, and TrafficOfflineReaderSet, which picks the city
 * for a tile key and opens that city's file on demand. Each file is described with
 * TrafficFileDesc, turned into bytes by WriteTrafficFile, stored in the fixture's directory and
 * read back. A tile without a record is expected to give 0 and an empty buffer. The set tests also
 * depend on the city rectangles and the traffic directory that their fixture prepares.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/traffic/TrafficOfflineReader.h"
#include "testing/peers/mapdata/traffic_writer.h"

using namespace _zenmo_framework;
using peer_mapdata::TrafficFileDesc;
using peer_mapdata::TrafficLevel;
using peer_mapdata::WriteTrafficFile;

namespace traffic_reader {
namespace {

// Key(12, 100, 51) gives "12_100_51", the order level, x, y that ParseTrafficTileKey reads back.
CVString Key(int level, int x, int y) {
  CVString k;
  k.Format(_zenmo_vi::VStr16(u"%d_%d_%d"), level, x, y);
  return k;
}

std::string Bytes(size_t n, char c) { return std::string(n, c); }

class TrafficReaderTest : public cfgfix::DataCfgTest {
 protected:
  void WriteCity(int city, const std::string& bytes) { cfgfix::Write(P(std::to_string(city) + ".dat_svc"), bytes); }
};

// A key needs three numbers. Parts after the third are ignored, so "12_34_5_6" still parses with y
// = 5, while two parts or an empty key give 0.
TEST_F(TrafficReaderTest, ParsesKeys) {
  int l = 0, x = 0, y = 0;
  EXPECT_EQ(ParseTrafficTileKey(cfgfix::W("12_3456_789"), &l, &x, &y), 1);
  EXPECT_EQ(l, 12);
  EXPECT_EQ(x, 3456);
  EXPECT_EQ(y, 789);
  EXPECT_EQ(ParseTrafficTileKey(cfgfix::W("12_34_5_6"), &l, &x, &y), 1);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(ParseTrafficTileKey(cfgfix::W("12_34"), &l, &x, &y), 0);
  EXPECT_EQ(ParseTrafficTileKey(CVString(), &l, &x, &y), 0);
}

// One row: a file, keys asked, and the record each gives ("" for none).
struct Case {
  // More than a label: the loop in FileRules compares it with "header cut" to decide which file to
  // shorten, so renaming that row changes what it tests.
  const char* name;
  // Called once the row runs. Some rows capture strings of the test by reference, so the table
  // must not outlive them.
  std::function<TrafficFileDesc()> file;
  bool opens;
  std::vector<std::pair<CVString, std::string>> tiles;
};

// 1 level at first level 10, one column of three rows: entries as given and
// the bytes after the table (which starts at 152 + 12 and ends at 176).
TrafficFileDesc Entries(std::vector<int32_t> entries, std::string body) {
  TrafficFileDesc d;
  d.firstLevel = 10;
  // As many rows as entries, so Key(10, 0, n) reads entries[n]. Entries count from byte 152, not
  // from the start of the file: 40 means byte 192.
  d.levels = {TrafficLevel{0, 0, 1, static_cast<uint16_t>(entries.size()), std::nullopt}};
  d.entries = std::move(entries);
  d.body = std::move(body);
  return d;
}

// Two levels with different origins: level 10 covers x 100 to 103 and y 200 to 203, level 11
// covers x 50 to 51 and y 60 to 61. Cells inside the grid without a tile, such as 11_51_60, have
// no record.
TrafficFileDesc Grid() {
  TrafficFileDesc d;
  d.firstLevel = 10;
  d.levels = {TrafficLevel{100, 200, 4, 4, std::nullopt}, TrafficLevel{50, 60, 2, 2, std::nullopt}};
  d.tiles[{10, 103, 200}] = "x103";
  d.tiles[{10, 100, 203}] = "y203";
  d.tiles[{10, 100, 200}] = "first";
  d.tiles[{11, 51, 61}] = "second level";
  d.tiles[{11, 50, 60}] = "second first";
  return d;
}

TEST_F(TrafficReaderTest, FileRules) {
  // Entries 40, -1, 90: 16 filler bytes, a 50-byte record at 192, and the
  // last record from 242 to the end.
  const std::string a = Bytes(50, 'a'), c = Bytes(33, 'c');
  // A record ends where the next entry other than -1 begins, here 90 - 40 = 50 bytes; the last
  // entry of the table runs to the end of the file. With 40, -1, -1 nothing closes the first
  // record, so it counts as absent although its bytes are there. An entry of 0 also means no
  // record.
  const std::vector<Case> cases = {
      {"entries 40 -1 90", [&] { return Entries({40, -1, 90}, Bytes(16, '-') + a + c); }, true,
       {{Key(10, 0, 0), a}, {Key(10, 0, 1), ""}, {Key(10, 0, 2), c}}},
      {"entries 40 -1 -1", [&] { return Entries({40, -1, -1}, Bytes(16, '-') + a); }, true,
       {{Key(10, 0, 0), ""}, {Key(10, 0, 1), ""}, {Key(10, 0, 2), ""}}},
      {"entry 0", [&] { return Entries({0, 40}, Bytes(20, '-') + a); }, true,
       {{Key(10, 0, 0), ""}, {Key(10, 0, 1), a}}},
      {"format 12",
       [] {
         TrafficFileDesc d = Grid();
         d.format = 12;
         return d;
       },
       false, {}},
      {"levels beside the file's", [] { return Grid(); }, true,
       {{Key(9, 100, 200), ""}, {Key(12, 100, 200), ""}, {Key(10, 100, 200), "first"}}},
      {"grid edges", [] { return Grid(); }, true,
       {{Key(10, 103, 200), "x103"},
        {Key(10, 104, 200), ""},
        {Key(10, 99, 200), ""},
        {Key(10, 100, 203), "y203"},
        {Key(10, 100, 204), ""},
        {Key(10, 100, 199), ""}}},
      {"second level", [] { return Grid(); }, true,
       {{Key(11, 50, 60), "second first"}, {Key(11, 51, 61), "second level"}, {Key(11, 51, 60), ""}}},
      {"9 levels",
       [] {
         TrafficFileDesc d = Grid();
         d.levelCount = 9;
         return d;
       },
       false, {}},
      {"0 levels",
       [] {
         TrafficFileDesc d = Grid();
         d.levelCount = 0;
         return d;
       },
       false, {}},
      {"negative offset count",
       [] {
         TrafficFileDesc d = Grid();
         d.offsetCount = -3;
         return d;
       },
       false, {}},
      {"offset table past the end",
       [] {
         TrafficFileDesc d = Grid();
         // 30,000 entries of 4 bytes need 120,000 bytes, far more than this file has, so Open must
         // refuse it.
         d.offsetCount = 30000;
         return d;
       },
       false, {}},
      {"header cut", [] { return TrafficFileDesc(); }, false, {}},
      {"negative index",
       [] {
         TrafficFileDesc d = Grid();
         // The table starts at 152 + 2 * 12 = 176. A position 400 bytes earlier puts the level's
         // first entry at index -100. The file still opens, and only this level's tiles are lost.
         d.levels[1].tablePos = 152 + 24 - 400;
         return d;
       },
       true, {{Key(11, 50, 60), ""}, {Key(10, 100, 200), "first"}}},
      {"record past the end", [&] { return Entries({40, 100000}, Bytes(16, '-') + a); }, true,
       {{Key(10, 0, 0), ""}, {Key(10, 0, 1), ""}}},
      {"last record before its start", [&] { return Entries({40, 500}, Bytes(16, '-') + a); }, true,
       {{Key(10, 0, 1), ""}}},
  };
  // This c hides the string c above; the lambdas still hold the string.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = WriteTrafficFile(c.file());
    if (std::string(c.name) == "header cut") bytes.resize(151);
    // One byte less than the 152 that come before the level descriptions.
    WriteCity(131, bytes);
    CTrafficOfflineDataFileReader reader;
    // A wrong answer here ends the whole test, so later rows don't run.
    ASSERT_EQ(reader.Open(folder, 131), c.opens ? 1 : 0);
    for (const auto& [key, record] : c.tiles) {
      SCOPED_TRACE(cfgfix::U8(key));
      std::vector<unsigned char> out;
      EXPECT_EQ(reader.GetTile(key, out), record.empty() ? 0 : 1);
      EXPECT_EQ(std::string(out.begin(), out.end()), record);
    }
    if (!c.opens) {
      std::vector<unsigned char> out;
      EXPECT_EQ(reader.GetTile(Key(10, 100, 200), out), 0);
    }
  }
}

TEST_F(TrafficReaderTest, OffsetsAndSizes) {
  WriteCity(131, WriteTrafficFile(Entries({40, -1, 90}, Bytes(16, '-') + Bytes(50, 'a') + Bytes(33, 'c'))));
  CTrafficOfflineDataFileReader reader;
  ASSERT_EQ(reader.Open(folder, 131), 1);
  int64_t size = -5;
  // FindTile answers the entry as stored, 40, not the file position 192.
  EXPECT_EQ(reader.FindTile(Key(10, 0, 0), &size), 40);
  EXPECT_EQ(size, 50);
  EXPECT_EQ(reader.FindTile(Key(10, 0, 1), &size), -1);
  // The size is reset for a missing tile; the 50 of the previous call must not linger.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(reader.FindTile(Key(10, 0, 2), &size), 90);
  // The file ends at 176 + 16 + 50 + 33 = 275 and the record starts at 152 + 90 = 242, which
  // leaves 33.
  EXPECT_EQ(size, 33);
  reader.Close();
  std::vector<unsigned char> out;
  EXPECT_EQ(reader.GetTile(Key(10, 0, 0), out), 0);
  EXPECT_EQ(reader.Open(folder, 7), 0);
}

class TrafficReaderSetTest : public cfgfix::DataCfgTest {
 protected:
  void SetUp() override {
    // Must come first: the lines below use the folder and dir of the base fixture.
    cfgfix::DataCfgTest::SetUp();
    ASSERT_EQ(cfg.Init(folder, folder, folder, folder, folder), 1);
    mkdir((dir + "traffic").c_str(), 0755);
    traffic = folder + "traffic/";
  }
  void AddCity(int id, int l, int b, int r, int t) {
    CZVDCTrafficRecord rec;
    rec.m_nId = id;
    rec.m_nLeft = l;
    rec.m_nBottom = b;
    rec.m_nRight = r;
    rec.m_nTop = t;
    rec.m_nFlag = 1;
    cfg.m_traffic.Add(rec);
  }
  // Writes a file with a single 1 by 1 level at x, y, so the record is both the first and the last
  // entry and runs to the end of the file.
  void WriteFile(int city, const std::string& record, int firstLevel, uint16_t x, uint16_t y) {
    TrafficFileDesc d;
    d.firstLevel = static_cast<int16_t>(firstLevel);
    d.levels = {TrafficLevel{x, y, 1, 1, std::nullopt}};
    d.tiles[{firstLevel, x, y}] = record;
    cfgfix::Write(dir + "traffic/" + std::to_string(city) + ".dat_svc", WriteTrafficFile(d));
  }
  // Drops the result of GetTile: a missing city, file or tile all come back as "".
  std::string Get(TrafficOfflineReaderSet& set, const CVString& key) {
    std::vector<unsigned char> out;
    set.GetTile(key, out);
    return std::string(out.begin(), out.end());
  }

  CZVDEDataCfg cfg;
  CVString traffic;
};

TEST_F(TrafficReaderSetTest, CitiesByTile) {
  TrafficOfflineReaderSet set;
  EXPECT_EQ(set.Init(CVString(), &cfg), 0);
  EXPECT_EQ(set.Init(traffic, nullptr), 0);
  ASSERT_EQ(set.Init(traffic, &cfg), 1);
  // Level 12 tiles are 16,384 units wide.
  AddCity(131, 100 * 16384, 50 * 16384, 102 * 16384, 52 * 16384);
  AddCity(65667, 200 * 16384, 50 * 16384, 202 * 16384, 52 * 16384);
  EXPECT_EQ(set.FindCity(CVString()), -1);
  // Levels 6 and 9 go to id 0 without any rectangle matching, while level 5 gives -1.
  EXPECT_EQ(set.FindCity(Key(6, 1, 1)), 0);
  EXPECT_EQ(set.FindCity(Key(9, 1, 1)), 0);
  EXPECT_EQ(set.FindCity(Key(5, 1, 1)), -1);
  EXPECT_EQ(set.FindCity(Key(12, 100, 51)), 131);
  EXPECT_EQ(set.FindCity(Key(12, 201, 51)), 65667);
  EXPECT_EQ(set.FindCity(Key(12, 150, 51)), -1);
  EXPECT_EQ(set.FindCity(Key(21, 100, 51)), -1);

  // Ids are whole: 65667 reads its own file, not 131's.
  WriteFile(131, "city 131", 12, 100, 51);
  // 65667 is 65536 + 131, so an id cut to 16 bits would end up at city 131's file.
  WriteFile(65667, "city 65667", 12, 201, 51);
  WriteFile(0, "country", 8, 3, 4);
  EXPECT_EQ(Get(set, Key(12, 100, 51)), "city 131");
  EXPECT_EQ(Get(set, Key(12, 201, 51)), "city 65667");
  EXPECT_EQ(Get(set, Key(8, 3, 4)), "country");
  // One open file for each of the ids 131, 65667 and 0 read above.
  EXPECT_EQ(set.GetOpenCount(), 3);
  set.CloseCity(65667);
  EXPECT_EQ(set.GetOpenCount(), 2);
  set.CloseAll();
  EXPECT_EQ(set.GetOpenCount(), 0);
}

TEST_F(TrafficReaderSetTest, FailedOpensAreRetried) {
  TrafficOfflineReaderSet set;
  ASSERT_EQ(set.Init(traffic, &cfg), 1);
  AddCity(131, 100 * 16384, 50 * 16384, 102 * 16384, 52 * 16384);
  // The file doesn't exist yet. This failure must leave nothing behind, or the second Get would
  // still answer "" after the file is written.
  EXPECT_EQ(Get(set, Key(12, 100, 51)), "");
  EXPECT_EQ(set.GetOpenCount(), 0);
  WriteFile(131, "now here", 12, 100, 51);
  EXPECT_EQ(Get(set, Key(12, 100, 51)), "now here");
  EXPECT_EQ(set.GetOpenCount(), 1);
}

}  // namespace
}  // namespace traffic_reader
