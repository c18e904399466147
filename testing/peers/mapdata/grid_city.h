// A seeded city tile for the grid draw objects, with a description of what
// it holds: areas (style 100) and buildings (style 400) with coordinates
// 0..16384 across the tile, roads in draw units (0..1024; style 200 plain,
// 201 two-colour) and one image of four coloured quadrants (style 600).
// The density multiplies the number of objects (for benchmarks).
#pragma once

#include <cstdint>
#include <vector>

#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

struct GridBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // draw units, x0 < x1, y0 < y1
};

struct GridCity {
  TileDesc tile;
  // In the order of the tile's layers and objects.
  std::vector<GridBox> areas;
  std::vector<std::vector<TilePoint>> roads;  // draw units
  std::vector<int> roadStyles;
  std::vector<GridBox> buildings;
  std::vector<int> buildingHeights;
  GridBox image;  // place and size in draw units
  // Colours (RGBA bytes) of the image's quadrants: bottom left, bottom
  // right, top left, top right, in image rows from the top.
  uint32_t quadrants[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
};

constexpr int kGridAreaStyle = 100;
constexpr int kGridPlainRoadStyle = 200;
constexpr int kGridTwoColourRoadStyle = 201;
constexpr int kGridBuildingStyle = 400;
constexpr int kGridImageStyle = 600;

// Layers: 7 areas, 4 roads, 8 buildings, 9 image.
GridCity GridCityTile(uint32_t seed = 1, int density = 1);

}  // namespace peer_mapdata
