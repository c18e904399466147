/*
 * Tests the list of cities with offline traffic and its file, traffic/offlinetraffic.cfg. Load
 * reads the file into memory, changes act on the list by city id, and most of them write the file
 * back at once. The order of the list matters: a newly added city goes to the front, and so does
 * one found by tile. A failed save leaves the old file intact while the list in memory keeps the
 * change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapkit/engine/services/datacfg/ZVDCTraffic.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"

using namespace _zenmo_framework;

namespace datacfg_traffic {
namespace {

using cfgfix::Exists;
using cfgfix::Read;
using cfgfix::U8;
using cfgfix::W;

// Takes the rectangle as left, top, right, bottom, with top normally the larger y. The other
// fields keep their constructor values, which are saved as flag 0, fv 11, gv 0 and an empty md5.
CZVDCTrafficRecord City(int id, const std::string& name, int l, int t, int r, int b) {
  CZVDCTrafficRecord c;
  c.m_nId = id;
  c.m_strName = W(name);
  c.m_nLeft = l;
  c.m_nTop = t;
  c.m_nRight = r;
  c.m_nBottom = b;
  return c;
}

std::vector<int> Ids(CZVDCTraffic& t) {
  std::vector<int> ids;
  for (int i = 0; i < t.GetRecords().GetSize(); ++i) ids.push_back(t.GetRecords()[i].m_nId);
  return ids;
}

class TrafficCfgTest : public cfgfix::DataCfgTest {
 protected:
  std::string File() const { return dir + "traffic/offlinetraffic.cfg"; }
};

// The lookup turns a tile into a rectangle and returns the first city overlapping it, or -1. Tiles
// are 16384 units wide at levels 12 and 15 and 8192 from 16 on, so tile x 3 starts at 49152 or at
// 24576. Touching edges do not overlap. Level 9 gives 0, and levels 5 and 21 give -1, even for a
// city that covers the tile.
TEST_F(TrafficCfgTest, FindCityByTile) {
  struct Case {
    const char* name;
    int level, x, y;
    std::vector<CZVDCTrafficRecord> cities;  // in list order
    int id;
    std::vector<int> order;  // ids after the lookup
  };
  // Level 12, tile (3, 5): x 49152-65536, y 81920-98304.
  const std::vector<Case> cases = {
      {"level 9", 9, 3, 5, {City(1, "a", 0, 1 << 30, 1 << 30, 0)}, 0, {1}},
      {"level 5", 5, 0, 0, {City(1, "a", 0, 1 << 30, 1 << 30, 0)}, -1, {1}},
      {"level 21", 21, 0, 0, {City(1, "a", 0, 1 << 30, 1 << 30, 0)}, -1, {1}},
      {"level 10", 10, 3, 5, {City(1, "a", 49152, 90000, 50000, 81921)}, 1, {1}},
      {"level 12 inside", 12, 3, 5, {City(7, "a", 0, 1, 1, 0), City(1, "a", 60000, 90000, 70000, 85000)}, 1, {1, 7}},
      {"level 12 ends at 49152", 12, 3, 5, {City(1, "a", 0, 90000, 49152, 85000)}, -1, {1}},
      {"level 12 starts at 65536", 12, 3, 5, {City(1, "a", 65536, 90000, 70000, 85000)}, -1, {1}},
      {"level 16 uses 8192", 16, 3, 5, {City(1, "a", 24577, 40961, 24578, 40960)}, 1, {1}},
      {"level 16 outside 8192", 16, 3, 5, {City(1, "a", 40000, 90000, 50000, 85000)}, -1, {1}},
      {"level 15 uses 16384", 15, 3, 5, {City(1, "a", 40000, 90000, 50000, 85000)}, 1, {1}},
      {"level 18 as 17", 18, 3, 5, {City(1, "a", 24577, 40961, 24578, 40960)}, 1, {1}},
      {"level 20 as 17", 20, 3, 5, {City(1, "a", 24577, 40961, 24578, 40960)}, 1, {1}},
      {"id 0 passed over",
       12,
       3,
       5,
       {City(5, "far", 0, 1, 1, 0), City(0, "zero", 0, 1 << 30, 1 << 30, 0), City(9, "b", 0, 1 << 30, 1 << 30, 0)},
       9,
       {9, 5, 0}},
      {"no records", 12, 3, 5, {}, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZVDCTraffic t;
    // Appends straight to the list, unlike t.Add, which puts the city in front and saves.
    for (const auto& city : c.cities) t.GetRecords().Add(city);
    EXPECT_EQ(t.FindCityByTile(c.level, c.x, c.y), c.id);
    EXPECT_EQ(Ids(t), c.order);
  }
  EXPECT_FALSE(Exists(File()));  // lookups never save
}

TEST_F(TrafficCfgTest, SavedFileByteForByteAndBack) {
  CZVDCTraffic t;
  ASSERT_EQ(t.Load(folder), 1);
  EXPECT_EQ(t.Add(City(1, "bj", 1, 4, 3, 2)), 1);
  // Name and md5 hold a quote, a backslash and a non-ASCII character, so escaping and code page
  // conversion are exercised in both directions.
  CZVDCTrafficRecord sh = City(2, "s\"h\\淺", -5, 6, 7, -8);
  sh.m_nFlag = 1;
  sh.m_nGv = 9;
  sh.m_strMd5 = W("ab\"c");
  EXPECT_EQ(t.Add(sh), 2);
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 1}));
  // The file ends in a zero byte, added separately because a string built from a literal stops
  // before its terminator.
  const std::string expected =
      "[\r\n{\"id\":2,\"name\":\"s\\\"h\\\\" + cfgfix::Cp0("淺") +
      "\",\"left\":-5,\"top\":6,\"right\":7,\"bottom\":-8,\"flag\":1,\"fv\":11,\"gv\":9,\"md5\":\"ab\\\"c\"},\r\n"
      "{\"id\":1,\"name\":\"bj\",\"left\":1,\"top\":4,\"right\":3,\"bottom\":2,\"flag\":0,\"fv\":11,\"gv\":0,"
      "\"md5\":\"\"}\r\n]" +
      std::string(1, '\0');
  EXPECT_EQ(Read(File()), expected);

  CZVDCTraffic back;
  ASSERT_EQ(back.Load(folder), 1);
  ASSERT_EQ(Ids(back), (std::vector<int>{2, 1}));
  EXPECT_EQ(U8(back.GetRecords()[0].m_strName), "s\"h\\淺");
  EXPECT_EQ(U8(back.GetRecords()[0].m_strMd5), "ab\"c");
  EXPECT_EQ(back.GetRecords()[0].m_nBottom, -8);
  EXPECT_EQ(back.GetRecords()[1].m_nFv, 11);
  // Takes a city id, while GetRecords() is indexed by position: id 1 is at index 1 here, behind id
  // 2.
  EXPECT_EQ(U8(back.GetMd5(1)), "");

  // A present id changes nothing and writes nothing.
  cfgfix::Write(File(), "sentinel");
  EXPECT_EQ(back.Add(City(1, "other", 0, 0, 0, 0)), 2);
  EXPECT_EQ(Read(File()), "sentinel");
}

TEST_F(TrafficCfgTest, RecordOperations) {
  CZVDCTraffic t;
  ASSERT_EQ(t.Load(folder), 1);
  t.Add(City(1, "a", 0, 1, 1, 0));
  t.Add(City(2, "ab", 0, 1, 1, 0));
  // The arguments are the value, the city id and whether to save. With 0 the flag changes only in
  // memory until a later save writes the whole list.
  EXPECT_EQ(t.SetFlag(1, 1, 0), 1);
  EXPECT_EQ(t.GetFlag(1), 1);
  EXPECT_EQ(t.SetFlag(1, 3, 1), 0);
  EXPECT_EQ(t.SetMd5(W("m"), 2, 1), 1);
  CZVDCTraffic back;
  ASSERT_EQ(back.Load(folder), 1);
  EXPECT_EQ(U8(back.GetMd5(2)), "m");
  EXPECT_EQ(back.GetFlag(1), 1);  // saved along with the md5
  CZVDCTrafficRecord changed = City(2, "ab2", 5, 6, 7, 8);
  EXPECT_EQ(back.UpdateRecord(changed), 1);
  EXPECT_EQ(back.UpdateRecord(City(9, "x", 0, 0, 0, 0)), 0);
  CVArray<CZVDCTrafficRecord> found;
  EXPECT_EQ(back.SearchByName(W("ab"), found), 1);
  // An absent id also gives 1; this is success and not a count, as two records remain.
  EXPECT_EQ(back.Remove(9), 1);
  EXPECT_EQ(back.Remove(2), 1);
  // Load replaces the two records t still held with the one left in the file.
  ASSERT_EQ(t.Load(folder), 1);
  EXPECT_EQ(Ids(t), (std::vector<int>{1}));
  EXPECT_EQ(t.RemoveAll(), 1);
  // The length is given because of the zero byte: two brackets, two CRLF pairs and the zero make
  // 7.
  EXPECT_EQ(Read(File()), std::string("[\r\n\r\n]\0", 7));
}

TEST_F(TrafficCfgTest, LoadDropsBadRecordsAndRejectsBadFiles) {
  // No Add has run yet in this test, so the folder must be made by hand.
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "traffic'").c_str()), 0);
  const std::string good =
      "{\"id\":1,\"name\":\"a\",\"left\":0,\"top\":1,\"right\":1,\"bottom\":0,\"flag\":0,\"fv\":11,"
      "\"gv\":0,\"md5\":\"\"}";
  // A record lacking a member, or holding text where a number belongs, is dropped alone and the
  // load still succeeds. A file that is no valid array fails as a whole and is deleted.
  std::string noMd5 = good;
  noMd5.replace(noMd5.find(",\"md5\":\"\""), 9, "");
  std::string textFlag = good;
  textFlag.replace(textFlag.find("\"flag\":0"), 8, "\"flag\":\"0\"");
  cfgfix::Write(File(), "[" + good + "," + noMd5 + "," + textFlag + "]");
  CZVDCTraffic t;
  ASSERT_EQ(t.Load(folder), 1);
  EXPECT_EQ(Ids(t), (std::vector<int>{1}));
  cfgfix::Write(File(), "{\"id\":1}");
  EXPECT_EQ(t.Load(folder), 0);
  cfgfix::Write(File(), "[{");
  EXPECT_EQ(t.Load(folder), 0);
  cfgfix::Write(File(), "x");
  EXPECT_EQ(t.Load(folder), 0);
  EXPECT_FALSE(Exists(File()));
}

// Saving goes through a .tmp file beside the real one, so a write that fails never touches the
// previous content.
TEST_F(TrafficCfgTest, FailedSaveKeepsTheFile) {
  CZVDCTraffic t;
  ASSERT_EQ(t.Load(folder), 1);
  ASSERT_EQ(t.Add(City(1, "a", 0, 1, 1, 0)), 1);
  const std::string before = Read(File());
  // A folder in the way of the temporary file makes the write fail.
  ASSERT_EQ(std::system(("mkdir -p '" + File() + ".tmp'").c_str()), 0);
  EXPECT_EQ(t.Add(City(2, "b", 0, 1, 1, 0)), 1);  // the previous count
  EXPECT_EQ(Ids(t), (std::vector<int>{2, 1}));    // memory changed
  EXPECT_EQ(Read(File()), before);
  // Id 2 is present in memory, so the 0 comes from the failed save and not from a missing city.
  EXPECT_EQ(t.SetFlag(1, 2, 1), 0);
}

}  // namespace
}  // namespace datacfg_traffic
