// Identifiers of indoor data units: the finest cells of a four-level grid
// that overlap a rectangle of map units.
#pragma once

#include <cstdint>

#include "mapkit/engine/vdata/ZVDBID.h"

namespace _zenmo_framework {

// Data type of indoor identifiers.
constexpr uint32_t kIndoorDataType = 4112;
// An enumeration stops at this many identifiers.
constexpr int kIndoorMaxTileIDs = 500;

// Rows of (min level, max level, precision level, cols1, rows1, cols2,
// rows2, cols3, rows3, cols4, rows4).
constexpr int kIndoorLevelRows = 12;
extern const int32_t IndoorLevelTable[kIndoorLevelRows][11];

// The whole map plane the table's grid covers (y grows upward).
CVRect IndoorMapPlane();

// Picks the table row for a level (shifted by levelOffset rows) and lists
// the plane's cells over rect. Returns 1 when out holds an identifier.
int CalcIndoorTileIDs(int level, const CVRect* rect, CZVDBIDArray* out, unsigned levelOffset, int refuseRowStart);

// Lists the finest cells of grid that overlap rect, bottom row first, left
// to right, at most kIndoorMaxTileIDs. Refused (0, out untouched) for a
// division below 1 or a finest cell of no width or height.
int CalcIndoorTileIDsInRect(int level, const CVRect* rect, int levelRow, int baseLevel, int precisionLevel,
                            int displayLevel, const CVRect* grid, int cols1, int rows1, int cols2, int rows2, int cols3,
                            int rows3, int cols4, int rows4, CZVDBIDArray* out);

}  // namespace _zenmo_framework
