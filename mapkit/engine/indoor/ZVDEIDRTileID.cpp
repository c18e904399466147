/*
 * Turns a map level and a rectangle into identifiers for the indoor grid cells under that
 * rectangle. The level selects a table row, optionally shifted to another row, and the row's
 * divisions go to a walk that visits the finest cells and splits each position into four nested
 * indices. Refusals before the walk is set up leave the output array as it was, so a caller must
 * check for 1 before reading it.
 */
#include "mapkit/engine/indoor/ZVDEIDRTileID.h"

#include <algorithm>
#include <climits>

namespace _zenmo_framework {

// Level ranges do not overlap and together cover 3 to 22, so such a level has exactly one row.
// Later rows serve lower levels.
const int32_t IndoorLevelTable[kIndoorLevelRows][11] = {
    {16, 22, 18, 128, 128, 8, 8, 8, 8, 8, 8}, {13, 15, 15, 16, 16, 8, 8, 8, 8, 8, 8},
    {12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8},     {11, 11, 11, 4, 4, 8, 8, 8, 8, 8, 8},
    {10, 10, 10, 2, 2, 8, 8, 8, 8, 8, 8},     {9, 9, 9, 2, 2, 4, 4, 8, 8, 8, 8},
    {8, 8, 8, 2, 2, 2, 2, 8, 8, 8, 8},        {7, 7, 7, 2, 2, 1, 1, 8, 8, 8, 8},
    {6, 6, 6, 2, 2, 1, 1, 4, 4, 8, 8},        {5, 5, 5, 2, 2, 1, 1, 2, 2, 8, 8},
    {4, 4, 4, 2, 2, 1, 1, 1, 1, 8, 8},        {3, 3, 3, 2, 2, 1, 1, 1, 1, 4, 4},
};

CVRect IndoorMapPlane() { return CVRect(-33554432, 33554432, 33554432, -33554432); }

namespace {

// Cell edges past the int32 range (a grid spanning all of it) stay at its ends.
int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int CalcIndoorTileIDs(int level, const CVRect* rect, CZVDBIDArray* out, unsigned levelOffset, int refuseRowStart) {
  if (!rect || rect->IsRectEmpty()) return 0;
  int found = -1;
  for (int r = 0; r < kIndoorLevelRows; ++r) {
    if (IndoorLevelTable[r][0] <= level && level <= IndoorLevelTable[r][1]) {
      found = r;
      break;
    }
  }
  if (found < 0) return 0;
  // The 16-bit cast lets a wrapped offset step backwards: row 3 with offset 0xFFFFFFFF gives row
  // 2, while row 0 gives 65535 and is refused below.
  const int target = static_cast<uint16_t>(found + levelOffset);
  if (target >= kIndoorLevelRows) return 0;
  if (levelOffset == 0 && refuseRowStart && level == IndoorLevelTable[found][0]) return 0;
  // With offset 1, level 19 may use the row ending at 15, but level 20 is 5 above it and is
  // refused.
  if (levelOffset != 0 && level - IndoorLevelTable[target][1] > 4) return 0;
  const int32_t* row = IndoorLevelTable[target];
  const CVRect plane = IndoorMapPlane();
  return CalcIndoorTileIDsInRect(level, rect, target, row[0], row[2], levelOffset ? row[1] : level, &plane, row[3],
                                 row[4], row[5], row[6], row[7], row[8], row[9], row[10], out);
}

int CalcIndoorTileIDsInRect(int level, const CVRect* rect, int levelRow, int baseLevel, int precisionLevel,
                            int displayLevel, const CVRect* grid, int cols1, int rows1, int cols2, int rows2, int cols3,
                            int rows3, int cols4, int rows4, CZVDBIDArray* out) {
  if (!rect || !grid || !out || grid->IsRectEmpty() || rect->IsRectEmpty()) return 0;
  // Edges that merely touch pass this test. On an evenly divided grid the walk then finds no cell,
  // and 0 is returned with the array already emptied.
  if (!(rect->left <= grid->right && grid->left <= rect->right && rect->bottom <= grid->top &&
        grid->bottom <= rect->top))
    return 0;
  if (std::min({cols1, rows1, cols2, rows2, cols3, rows3, cols4, rows4}) < 1) return 0;
  // 64-bit sizes: a grid's bounds may be any int32.
  const int64_t h1 = (static_cast<int64_t>(grid->top) - grid->bottom) / rows1, h2 = h1 / rows2, h3 = h2 / rows3,
                h4 = h3 / rows4;
  const int64_t w1 = (static_cast<int64_t>(grid->right) - grid->left) / cols1, w2 = w1 / cols2, w3 = w2 / cols3,
                w4 = w3 / cols4;
  // A finest cell of no size would never advance the walk.
  if (h4 <= 0 || w4 <= 0) return 0;
  // Emptied in place: a caller's array keeps its block from call to call.
  out->RemoveAt(0, out->GetSize());
  out->m_iGrowBy = kIndoorMaxTileIDs;
  const int64_t left = std::max(rect->left, grid->left), right = std::min(rect->right, grid->right);
  const int64_t bottom = std::max(rect->bottom, grid->bottom), top = std::min(rect->top, grid->top);
  // Snaps down to a cell edge. Clamping keeps the offset from the grid edge non-negative, so the
  // remainder rounds down for negative coordinates too: with 1024-unit cells on the map plane,
  // 1500 starts at 1024.
  const int64_t y0 = bottom - (bottom - grid->bottom) % h4;
  const int64_t x0 = left - (left - grid->left) % w4;
  CZVDBID id;
  id.m_nDataType = kIndoorDataType;
  id.m_cIndexDepth = 4;
  id.m_cLevelRow = static_cast<int8_t>(levelRow);
  id.m_cRowMinLevel = static_cast<int8_t>(baseLevel);
  id.m_cDataLevel = static_cast<int8_t>(precisionLevel);
  id.m_cLevel = static_cast<int8_t>(displayLevel);
  id.m_cAskedLevel = static_cast<int8_t>(level);
  for (int64_t y = y0; y < top; y += h4) {
    const int64_t dy = y - grid->bottom;
    // Each remainder is the position inside the parent cell. In row 0 an offset of 33555456 gives
    // indices 64, 0, 0 and 1.
    const int64_t i1 = dy / h1, i2 = (dy % h1) / h2, i3 = (dy % h2) / h3, i4 = (dy % h3) / h4;
    for (int64_t x = x0; x < right; x += w4) {
      const int64_t dx = x - grid->left;
      const int64_t j1 = dx / w1, j2 = (dx % w1) / w2, j3 = (dx % w2) / w3, j4 = (dx % w3) / w4;
      id.m_nIndex1 = static_cast<uint32_t>(i1 * cols1 + j1);
      id.m_nIndex2 = static_cast<uint32_t>(i2 * cols2 + j2);
      id.m_nIndex3 = static_cast<uint32_t>(i3 * cols3 + j3);
      id.m_nIndex4 = static_cast<uint32_t>(i4 * cols4 + j4);
      id.m_rectBound = CVRect(ClampToInt32(x), ClampToInt32(y + h4), ClampToInt32(x + w4), ClampToInt32(y));
      out->Add(id);
      // A list cut off at the limit also returns 1.
      if (out->GetSize() >= kIndoorMaxTileIDs) return 1;
    }
  }
  return out->GetSize() > 0 ? 1 : 0;
}

}  // namespace _zenmo_framework
