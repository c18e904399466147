// Indoor tile ids: the table's row choice, the enumeration of finest cells,
// the cap of 500, and refused grids (no division by zero, no endless walk).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "mapkit/engine/indoor/ZVDEIDRTileID.h"

namespace idrtileidtest {

using namespace _zenmo_framework;

// Keeps one byte per character, which is exact for the ASCII digits and bars that make up the
// keys.
std::string Utf8(const CVString& s) {
  std::string out;
  for (int i = 0; i < s.GetLength(); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

// An output array holding one marker id, to see that a refusal leaves it.
void Mark(CZVDBIDArray& out) {
  CZVDBID marker;
  marker.m_nIndex1 = 4242;
  out.RemoveAll();
  out.Add(marker);
}
// Checks the size as well as the value, so an array that was cleared, extended or refilled is
// noticed.
bool StillMarked(const CZVDBIDArray& out) { return out.GetSize() == 1 && out[0].m_nIndex1 == 4242; }

// Drives the table lookup with one small rectangle, so that results differ by level, offset and
// flag alone.
TEST(IndoorTileIds, RowChoiceTable) {
  // The order is left, top, right, bottom with y growing upwards, so top is the larger number.
  const CVRect rect(12958000, 4825010, 12958010, 4825000);
  struct Row {
    int level;
    unsigned offset;
    int flag;
    int result;
    int row, base, precision, display;
  };
  // Levels 3 to 22 have a row, and the offset moves down from it: level 16 is in row 0, and offset
  // 1 gives row 1. Level 3 is in row 11, where a further step is refused. The flag refuses 16 and
  // 13, the base levels of rows 0 and 1, but takes 17. An offset of 65536 wraps to 0 in 16 bits
  // and still counts as an offset for the display level.
  const Row rows[] = {
      {2, 0, 0, 0, 0, 0, 0, 0},     {23, 0, 0, 0, 0, 0, 0, 0},        {16, 0, 0, 1, 0, 16, 18, 16},
      {19, 0, 0, 1, 0, 16, 18, 19}, {22, 0, 0, 1, 0, 16, 18, 22},     {15, 0, 0, 1, 1, 13, 15, 15},
      {12, 0, 0, 1, 2, 12, 12, 12}, {3, 0, 0, 1, 11, 3, 3, 3},        {16, 1, 0, 1, 1, 13, 15, 15},
      {19, 1, 0, 1, 1, 13, 15, 15}, {20, 1, 0, 0, 0, 0, 0, 0},        {21, 1, 0, 0, 0, 0, 0, 0},
      {3, 1, 0, 0, 0, 0, 0, 0},     {16, 0, 1, 0, 0, 0, 0, 0},        {17, 0, 1, 1, 0, 16, 18, 17},
      {13, 0, 1, 0, 0, 0, 0, 0},    {16, 65536, 0, 1, 0, 16, 18, 22},  // the row sum is 16-bit; display: the row's top
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "level " << r.level << " offset " << r.offset << " flag " << r.flag);
    CZVDBIDArray out;
    Mark(out);
    ASSERT_EQ(CalcIndoorTileIDs(r.level, &rect, &out, r.offset, r.flag), r.result);
    if (!r.result) {
      EXPECT_TRUE(StillMarked(out));
      continue;
    }
    ASSERT_GE(out.GetSize(), 1);
    const CZVDBID& id = out[0];
    EXPECT_EQ(id.m_nDataType, 4112u);
    EXPECT_EQ(id.m_cIndexDepth, 4);
    EXPECT_EQ(id.m_cLevelRow, r.row);
    EXPECT_EQ(id.m_cRowMinLevel, r.base);
    EXPECT_EQ(id.m_cDataLevel, r.precision);
    // Without an offset this is the level asked for. With one it is the top of the chosen row, so
    // level 16 with offset 1 shows 15, while the asked level below stays 16.
    EXPECT_EQ(id.m_cLevel, r.display);
    EXPECT_EQ(id.m_cAskedLevel, r.level);
    EXPECT_TRUE(id.m_strUnitID.IsEmpty());
    EXPECT_TRUE(id.m_strFloor.IsEmpty());
  }
  CZVDBIDArray out;
  Mark(out);
  EXPECT_EQ(CalcIndoorTileIDs(19, nullptr, &out, 0, 0), 0);
  // Left equals right, so the rectangle has no width and covers no cell.
  const CVRect empty(5, 5, 5, 0);
  EXPECT_EQ(CalcIndoorTileIDs(19, &empty, &out, 0, 0), 0);
  EXPECT_TRUE(StillMarked(out));
}

TEST(IndoorTileIds, OneCellWithItsPathRectangleAndKeys) {
  CZVDBIDArray out;
  const CVRect inside(12958000, 4825010, 12958010, 4825000);
  ASSERT_EQ(CalcIndoorTileIDs(19, &inside, &out, 0, 0), 1);
  ASSERT_EQ(out.GetSize(), 1);
  const CZVDBID& id = out[0];
  // The plane starts at -33554432 and its 128 x 128 first cells are 524288 wide. The point lies in
  // column 88 and row 73 from the bottom, and 73 * 128 + 88 = 9432. Each further step splits a
  // cell 8 x 8: 1 * 8 + 5 = 13, 4 * 8 + 5 = 37 and 7 * 8 + 6 = 62. The finest cell is 1024 wide.
  EXPECT_EQ(id.m_nIndex1, 9432u);
  EXPECT_EQ(id.m_nIndex2, 13u);
  EXPECT_EQ(id.m_nIndex3, 37u);
  EXPECT_EQ(id.m_nIndex4, 62u);
  EXPECT_EQ(id.m_rectBound, CVRect(12957696, 4825088, 12958720, 4824064));
  CVString key;
  id.GetIDRKey(key);
  // The four indexes, 9432 13 37 62, run together in both keys after a three-digit prefix that
  // differs. The empty unit and floor appear as 20 and 4 zeros, set off by bars here and joined in
  // the file key.
  EXPECT_EQ(Utf8(key), "1199432133762|" + std::string(20, '0') + "|0000");
  id.GetIDRFileKey(key);
  EXPECT_EQ(Utf8(key), "1009432133762" + std::string(24, '0'));

  // Edges on a boundary add nothing; one unit past adds the neighbour.
  struct Edge {
    CVRect rect;
    int count;
  };
  // The cell spans 12957696 to 12958720 and 4824064 to 4825088. A top of 4825088 still gives one
  // cell and 4825089 gives two; the right edge behaves alike at 12958720 and 12958721. The last
  // row is the cell itself.
  const Edge edges[] = {
      {CVRect(12957700, 4825088, 12957800, 4825000), 1}, {CVRect(12957700, 4825089, 12957800, 4825000), 2},
      {CVRect(12958000, 4825010, 12958720, 4825000), 1}, {CVRect(12958000, 4825010, 12958721, 4825000), 2},
      {CVRect(12957696, 4825088, 12958720, 4824064), 1},
  };
  for (const Edge& e : edges) {
    CZVDBIDArray o;
    ASSERT_EQ(CalcIndoorTileIDs(19, &e.rect, &o, 0, 0), 1);
    EXPECT_EQ(o.GetSize(), e.count) << e.rect.left << "," << e.rect.top << "," << e.rect.right << "," << e.rect.bottom;
  }
}

TEST(IndoorTileIds, PlaneClippingAndTheCapOf500) {
  // Level 3 (row 11): 8 x 8 finest cells of 2^23 over the plane.
  CZVDBIDArray out;
  // Reaches far past the plane on all sides and has to be clipped to it. The plane is 67108864
  // wide, and eight cells of 8388608 fill that.
  const CVRect huge(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
  ASSERT_EQ(CalcIndoorTileIDs(3, &huge, &out, 0, 0), 1);
  ASSERT_EQ(out.GetSize(), 64);
  EXPECT_EQ(out[0].m_rectBound, CVRect(-33554432, -33554432 + 8388608, -33554432 + 8388608, -33554432));
  EXPECT_EQ(out[63].m_rectBound, CVRect(33554432 - 8388608, 33554432, 33554432, 33554432 - 8388608));
  EXPECT_EQ(out[8].m_rectBound.bottom, -33554432 + 8388608);  // bottom row first, left to right

  Mark(out);
  // Lies wholly beyond the plane's edge at 33554432, so clipping leaves nothing and the call is
  // refused.
  const CVRect outside(40000000, 50000000, 50000000, 40000000);
  EXPECT_EQ(CalcIndoorTileIDs(19, &outside, &out, 0, 0), 0);
  EXPECT_TRUE(StillMarked(out));

  // 30 x 20 cells at level 16: 16 whole rows, then 20 of the 17th.
  const int32_t x0 = 12957696, y0 = 4824064;
  // The corner lies on a cell boundary, so the view covers exactly 30 x 20 = 600 cells, 100 more
  // than the cap allows.
  const CVRect view(x0, y0 + 20 * 1024, x0 + 30 * 1024, y0);
  ASSERT_EQ(CalcIndoorTileIDs(16, &view, &out, 0, 0), 1);
  ASSERT_EQ(out.GetSize(), 500);
  for (int i = 0; i < 500; ++i) {
    // The remainder by 30 is the column and the quotient the row. Index 0 already has to fit, so
    // the marker left in the array must have been replaced, not kept in front.
    ASSERT_EQ(out[i].m_rectBound.left, x0 + (i % 30) * 1024) << i;
    ASSERT_EQ(out[i].m_rectBound.bottom, y0 + (i / 30) * 1024) << i;
  }
  EXPECT_EQ(out[499].m_rectBound.left, x0 + 19 * 1024);
  EXPECT_EQ(out[499].m_rectBound.bottom, y0 + 16 * 1024);
}

TEST(IndoorTileIds, RefusedAndExtremeGrids) {
  const CVRect rect(0, 10, 10, 0);
  const CVRect plane = IndoorMapPlane();
  // divisions holds a pair for each of the four steps from the grid down to the finest cell.
  struct Row {
    const char* name;
    CVRect grid;
    int divisions[8];
    int result;
  };
  // A grid 10 wide cut by 128 * 8 * 8 * 8 = 65536 has a finest cell of 0 in whole numbers, and an
  // inverted grid has a negative width. The int32 range is 4294967295 wide, which does not fit an
  // int32 itself, yet must work. With divisions of 1 the grid from -5 to 20 is its own single
  // cell.
  const Row rows[] = {
      {"division 0", plane, {128, 128, 8, 8, 0, 8, 8, 8}, 0},
      {"division -1", plane, {128, 128, 8, 8, 8, 8, 8, -1}, 0},
      {"zero finest cell", CVRect(0, 10, 10, 0), {128, 128, 8, 8, 8, 8, 8, 8}, 0},
      {"inverted grid", CVRect(10, 0, 0, 10), {1, 1, 1, 1, 1, 1, 1, 1}, 0},
      {"whole int32 range", CVRect(INT_MIN, INT_MAX, INT_MAX, INT_MIN), {128, 128, 8, 8, 8, 8, 8, 8}, 1},
      {"one cell grid", CVRect(-5, 20, 20, -5), {1, 1, 1, 1, 1, 1, 1, 1}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVDBIDArray out;
    Mark(out);
    const int* d = r.divisions;
    // Row 0, base 16, precision 18 and display 19 are passed by hand, as the table would give them
    // for level 19, so that the grid is the sole thing that varies.
    ASSERT_EQ(CalcIndoorTileIDsInRect(19, &rect, 0, 16, 18, 19, &r.grid, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
                                      &out),
              r.result);
    if (!r.result) {
      EXPECT_TRUE(StillMarked(out));
    } else {
      ASSERT_EQ(out.GetSize(), 1);
      EXPECT_LE(out[0].m_rectBound.left, 0);
      EXPECT_GE(out[0].m_rectBound.right, 10);
    }
  }
  // The last cell of a grid over the whole int32 range keeps its edges in range.
  const CVRect full(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
  // Touches the largest coordinates there are. An edge computed past INT_MAX would wrap to a
  // negative number, so right and top have to end exactly at INT_MAX.
  const CVRect corner(INT_MAX - 10, INT_MAX, INT_MAX, INT_MAX - 10);
  CZVDBIDArray out;
  ASSERT_EQ(CalcIndoorTileIDsInRect(19, &corner, 0, 16, 18, 19, &full, 128, 128, 8, 8, 8, 8, 8, 8, &out), 1);
  ASSERT_EQ(out.GetSize(), 1);
  EXPECT_EQ(out[0].m_rectBound.right, INT_MAX);
  EXPECT_EQ(out[0].m_rectBound.top, INT_MAX);
  // The cell is far wider than the ten units asked for, so its left edge lies below the corner's.
  EXPECT_LT(out[0].m_rectBound.left, INT_MAX - 10);
}

}  // namespace idrtileidtest
