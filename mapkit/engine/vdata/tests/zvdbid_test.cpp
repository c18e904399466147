/*
 * Pins down how CZVDBID, the value that identifies a tile, starts out, resets, copies, compares
 * and turns into key strings. Most cases are table driven: a base id is built, usually through
 * MapTile, each row changes one field or picks one key form, and a loop checks the row's
 * expectation. Rows therefore have to stay independent, which is why the loops work on fresh
 * copies. A last test covers clearing and destroying CZVDBMap, also through a pointer to its base.
 */
#include "mapkit/engine/vdata/ZVDBID.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mapkit/engine/vdata/ZVDBBase.h"
#include "mapkit/vi/tests/text_helpers.h"

namespace _zenmo_framework {
namespace {

using vitest::FromUtf8;
using vitest::ToUtf8;

// Sets the level, the row and the four index steps; everything else keeps its constructed default.
// The row is set to 0 explicitly because a fresh id holds -1, and the store and block keys print
// the row. The level is narrowed to int8_t, so it must stay within -128 to 127.
CZVDBID MapTile(int level, uint32_t i1, uint32_t i2, uint32_t i3, uint32_t i4) {
  CZVDBID id;
  id.m_cLevel = static_cast<int8_t>(level);
  id.m_cLevelRow = 0;
  id.m_nIndex1 = i1;
  id.m_nIndex2 = i2;
  id.m_nIndex3 = i3;
  id.m_nIndex4 = i4;
  return id;
}

// Init is not the same as building a new id: it puts the checked numbers, the bound, the unit id
// and the floor back to their defaults, but leaves m_strName1 and m_strName2 as they were.
TEST(ZVDBID, DefaultsAfterConstructionAndInitKeepTheNames) {
  CZVDBID id;
  EXPECT_EQ(-1, id.m_cLevelRow);
  EXPECT_EQ(-1, id.m_cAskedLevel);
  EXPECT_EQ(0u, id.m_nVersion + id.m_nStamp1 + id.m_nStamp2 + id.m_nTag + id.m_nDataType + id.m_nExtra);
  EXPECT_EQ(0, id.m_cIndexDepth + id.m_cRowMinLevel + id.m_cDataLevel + id.m_cLevel + id.m_cDrawLevel);
  EXPECT_EQ(0u, id.m_nIndex1 + id.m_nIndex2 + id.m_nIndex3 + id.m_nIndex4);
  EXPECT_EQ(0, id.m_nGridX + id.m_nGridY);
  EXPECT_TRUE(id.m_rectBound.IsRectNull());
  EXPECT_TRUE(id.m_strName1.IsEmpty() && id.m_strName2.IsEmpty() && id.m_strUnitID.IsEmpty() &&
              id.m_strFloor.IsEmpty());

  // Fields are given values that differ from their defaults, so the checks after Init can tell a
  // reset field from one that was never touched.
  id = MapTile(17, 1, 2, 3, 4);
  id.m_nVersion = 9;
  id.m_nDataType = 4112;
  id.m_rectBound.SetRect(1, 10, 5, 2);
  id.m_strName1 = FromUtf8("first");
  id.m_strName2 = FromUtf8("second");
  id.m_strUnitID = FromUtf8("12345678901234567890");
  id.m_strFloor = FromUtf8("F1");
  id.m_nExtra = 3;
  EXPECT_EQ(1, id.Init());
  EXPECT_TRUE(id.m_rectBound.IsRectNull());
  EXPECT_EQ(-1, id.m_cLevelRow);
  EXPECT_EQ(0, id.m_cLevel);
  EXPECT_EQ(0u, id.m_nVersion + id.m_nDataType + id.m_nIndex1 + id.m_nExtra);
  EXPECT_TRUE(id.m_strUnitID.IsEmpty() && id.m_strFloor.IsEmpty());
  EXPECT_EQ("first", ToUtf8(id.m_strName1));
  EXPECT_EQ("second", ToUtf8(id.m_strName2));
}

TEST(ZVDBID, CopiesAreDeepAndEqualityIgnoresAskedLevelAndExtraOnly) {
  CZVDBID a = MapTile(15, 7, 1, 2, 3);
  a.m_strName1 = FromUtf8("n");
  a.m_strUnitID = FromUtf8("u");
  CZVDBID b(a);
  EXPECT_TRUE(a == b);
  // Changing the copy's string must not show through in the original.
  b.m_strName1 = FromUtf8("changed");
  EXPECT_EQ("n", ToUtf8(a.m_strName1));
  // Assignment has to bring back the name changed just above, or the comparison after the
  // self-assignment would fail.
  b = a;
  b = b;  // self-assignment keeps everything
  EXPECT_TRUE(a == b);

  // Both ignored fields are changed together, and != is checked as well so that it stays the exact
  // opposite of ==.
  b.m_cAskedLevel = 12;
  b.m_nExtra = 99;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);

  // Every other field takes part.
  const std::function<void(CZVDBID&)> changes[] = {
      [](CZVDBID& i) { i.m_cDrawLevel = 3; },     [](CZVDBID& i) { i.m_cLevel = 3; },
      [](CZVDBID& i) { i.m_cDataLevel = 3; },     [](CZVDBID& i) { i.m_cRowMinLevel = 3; },
      [](CZVDBID& i) { i.m_cLevelRow = 3; },      [](CZVDBID& i) { i.m_nDataType = 3; },
      [](CZVDBID& i) { i.m_cIndexDepth = 3; },    [](CZVDBID& i) { i.m_nVersion = 3; },
      [](CZVDBID& i) { i.m_nStamp1 = 3; },        [](CZVDBID& i) { i.m_nStamp2 = 3; },
      [](CZVDBID& i) { i.m_nTag = 3; },           [](CZVDBID& i) { i.m_nIndex4 = 30; },
      [](CZVDBID& i) { i.m_nGridX = 3; },         [](CZVDBID& i) { i.m_nGridY = 3; },
      [](CZVDBID& i) { i.m_rectBound.top = 3; },  [](CZVDBID& i) { i.m_strName2 = FromUtf8("x"); },
      [](CZVDBID& i) { i.m_strFloor = FromUtf8("x"); },
      [](CZVDBID& i) { i.m_strUnitID = FromUtf8("x"); },
  };
  // Each change is applied to a new copy of a, so a single field decides the result. The new value
  // must differ from the one a already holds: a's fourth index step is 3, which is why that row
  // writes 30 while the other numeric rows write 3.
  for (size_t k = 0; k < std::size(changes); ++k) {
    CZVDBID c(a);
    changes[k](c);
    EXPECT_FALSE(a == c) << "change " << k;
  }
}

// Each partial test looks at its own subset of fields. All four need the same version and display
// level. The map test adds the index steps, and the indoor test adds unit id and floor to those.
// The grid test adds grid x and y instead, and the traffic test adds stamp and tag to the grid.
// Data level and bound matter to none of them.
TEST(ZVDBID, PartialEqualities) {
  using Test = bool (CZVDBID::*)(const CZVDBID*) const;
  struct Row {
    const char* what;
    std::function<void(CZVDBID&)> change;
    bool map, idr, its, grid;  // still the same under each test
  } rows[] = {
      {"nothing", [](CZVDBID&) {}, true, true, true, true},
      {"version", [](CZVDBID& i) { i.m_nVersion = 2; }, false, false, false, false},
      {"display level", [](CZVDBID& i) { i.m_cLevel = 5; }, false, false, false, false},
      {"index step", [](CZVDBID& i) { i.m_nIndex3 = 9; }, false, false, true, true},
      {"floor", [](CZVDBID& i) { i.m_strFloor = FromUtf8("B1"); }, true, false, true, true},
      {"unit id", [](CZVDBID& i) { i.m_strUnitID = FromUtf8("u2"); }, true, false, true, true},
      {"stamp", [](CZVDBID& i) { i.m_nStamp2 = 7; }, true, true, false, true},
      {"tag", [](CZVDBID& i) { i.m_nTag = 7; }, true, true, false, true},
      {"grid x", [](CZVDBID& i) { i.m_nGridX = 7; }, true, true, false, false},
      {"grid y", [](CZVDBID& i) { i.m_nGridY = 7; }, true, true, false, false},
      {"data level", [](CZVDBID& i) { i.m_cDataLevel = 7; }, true, true, true, true},
      {"bound", [](CZVDBID& i) { i.m_rectBound.left = 7; }, true, true, true, true},
  };
  CZVDBID base = MapTile(16, 1, 2, 3, 4);
  base.m_nVersion = 1;
  base.m_strUnitID = FromUtf8("u1");
  base.m_strFloor = FromUtf8("F1");
  for (const Row& r : rows) {
    CZVDBID other(base);
    r.change(other);
    // The order here must match that of the expected array below, since both are read with the
    // same index.
    const Test tests[] = {&CZVDBID::IsSameMapTile, &CZVDBID::IsSameIDRUnit, &CZVDBID::IsSameITSTile,
                          &CZVDBID::IsSameGridTile};
    const bool expected[] = {r.map, r.idr, r.its, r.grid};
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(expected[t], (base.*tests[t])(&other)) << r.what << " test " << t;
      EXPECT_FALSE((base.*tests[t])(nullptr));
      // Comparing the changed id with itself shows that no changed value makes an id unequal to
      // itself.
      EXPECT_TRUE((other.*tests[t])(&other));
    }
  }
}

// Map keys are a leading 1, a two-digit number, the first index step, then the other three steps
// in two digits each. Level 17 with steps 1234, 5, 12, 7 gives 1 17 1234 05 12 07. Store and block
// keys put the row in place of the level, so row 3 gives 1 03 1234 05 12 07. A five-digit first
// step is written whole and lengthens the key.
TEST(ZVDBID, KeyForms) {
  auto tile = [](int level, int row, uint32_t i1) {
    CZVDBID id = MapTile(level, i1, 5, 12, 7);
    id.m_cLevelRow = static_cast<int8_t>(row);
    return id;
  };
  // Level 19 and row minimum level 14 differ on purpose, so the expected text shows which one a
  // key uses: the traffic tile key starts with 14, the level grid key with 19. The negative y
  // shows that the sign is kept.
  CZVDBID grid;
  grid.m_nGridX = 101;
  grid.m_nGridY = -7;
  grid.m_cLevel = 19;
  grid.m_cRowMinLevel = 14;
  grid.m_nStamp1 = 1700000000;
  grid.m_nStamp2 = 42;
  grid.m_nVersion = 2024;
  // Level 18 and row 1 tell the two indoor forms apart: the indoor key begins 118, the file key
  // 101. The space in the floor name comes out as a zero, F01.
  CZVDBID indoor = tile(18, 1, 1234);
  indoor.m_strUnitID = FromUtf8("12345678901234567890");
  indoor.m_strFloor = FromUtf8("F 1");

  struct Row {
    const char* what;
    std::function<int(CVString&)> form;
    std::string expected;
  } rows[] = {
      {"map key", [&](CVString& s) { return tile(17, 0, 1234).GetMapKey(s); }, "1171234051207"},
      {"store key", [&](CVString& s) { return tile(17, 0, 1234).GetMapStoreKey(s); }, "1001234051207"},
      {"indoor block key", [&](CVString& s) { return tile(17, 3, 1234).GetIDRBlockKey(s); }, "1031234051207"},
      {"level capped at 20", [&](CVString& s) { return tile(22, 0, 1234).GetMapKey(s); }, "1201234051207"},
      {"wide step", [&](CVString& s) { return tile(9, 0, 12345).GetMapKey(s); }, "10912345051207"},
      {"indoor key without unit",
       [&](CVString& s) { return tile(18, 0, 1234).GetIDRKey(s); },
       "1181234051207|00000000000000000000|0000"},
      {"indoor key", [&](CVString& s) { return indoor.GetIDRKey(s); }, "1181234051207|12345678901234567890|F01"},
      {"indoor file key", [&](CVString& s) { return indoor.GetIDRFileKey(s); },
       "101123405120712345678901234567890F01"},
      {"indoor file key without unit", [&](CVString& s) { return tile(18, 2, 1234).GetIDRFileKey(s); },
       std::string("1021234051207") + std::string(20 + 4, '0')},
      {"building id", [&](CVString& s) { return indoor.GetBuildingID(s); }, "12345678901234567890"},
      {"building key", [&](CVString& s) { return indoor.GetBuildingKey(s); }, "12345678901234567890"},
      {"traffic request", [&](CVString& s) { return grid.GetITSRequestKey(s); }, "101_-7_14,42,1700000000"},
      {"traffic tile", [&](CVString& s) { return grid.GetITSTileKey(s); }, "14_101_-7"},
      {"grid", [&](CVString& s) { return grid.GetGridKey(s); }, "101_-7"},
      {"level grid", [&](CVString& s) { return grid.GetLevelGridKey(s); }, "19_101_-7"},
      {"heat map capped at 17", [&](CVString& s) { return grid.GetHeatMapKey(s, 3); }, "101_-7_17_3"},
      {"version", [&](CVString& s) { return grid.GetVersionString(s); }, "2024"},
  };
  for (const Row& r : rows) {
    // The old text must be gone afterwards: a form replaces the string and does not append to it.
    CVString out("stale");
    EXPECT_EQ(1, r.form(out)) << r.what;
    EXPECT_EQ(r.expected, ToUtf8(out)) << r.what;
  }
}

// Clear empties the name array but leaves the map usable, so a name can be added again afterwards.
TEST(ZVDBMap, ConstructionClearAndTheRootCopyNothing) {
  CZVDBMap map;
  EXPECT_EQ(0, map.m_arrNames.GetSize());
  map.m_arrNames.Add(CVString("a"));
  map.m_arrNames.Add(CVString("b"));
  map.Clear();
  EXPECT_EQ(0, map.m_arrNames.GetSize());
  map.m_arrNames.Add(CVString("left for the destructor"));  // LeakSanitizer checks it goes

  CZVDBBase* base = new CZVDBMap;
  delete base;  // the virtual destructor frees the derived part
}

}  // namespace
}  // namespace _zenmo_framework
