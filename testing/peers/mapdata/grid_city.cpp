/*
 * Fills one tile with random areas, roads, buildings and an image, and records the same objects in
 * draw units beside it, so the tile's content is known exactly. Every value comes from one
 * generator, so the order of the draws is part of the result: an added, removed or moved draw
 * changes everything after it for the same seed. The four layers are built in turn and put into
 * the tile at the end.
 */
#include "testing/peers/mapdata/grid_city.h"

#include <algorithm>
#include <random>

namespace peer_mapdata {

GridCity GridCityTile(uint32_t seed, int density) {
  std::mt19937 rng(seed * 2654435761u + 7);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  density = std::max(1, density);
  GridCity c;

  TileLayer areas{7, {}, 0, 0, {}};
  TileSet parks;
  parks.style = kGridAreaStyle;
  for (int i = 0; i < 3 * density; ++i) {
    GridBox b;
    b.x0 = pick(10, 700);
    b.y0 = pick(10, 700);
    b.x1 = b.x0 + pick(80, 300);
    b.y1 = b.y0 + pick(80, 300);
    c.areas.push_back(b);
    TileObject a;
    // The tile holds 16 steps per draw unit, so a box edge at 1000, the largest possible here (700
    // + 300), is written as 16000.
    a.points = {{b.x0 * 16, b.y0 * 16}, {b.x1 * 16, b.y0 * 16}, {b.x1 * 16, b.y1 * 16}, {b.x0 * 16, b.y1 * 16}};
    parks.objects.push_back(a);
  }
  areas.sets.push_back(parks);

  TileLayer roads{4, {}, 0, 0, {}};
  TileSet plain, twoColour;
  plain.style = kGridPlainRoadStyle;
  twoColour.style = kGridTwoColourRoadStyle;
  for (int i = 0; i < 4 * density; ++i) {
    TileObject r;
    int x = pick(40, 984), y = pick(40, 984);
    const int n = pick(2, 10);
    for (int k = 0; k < n; ++k) {
      r.points.push_back({x, y});
      // The point is stored before the step, and the clamp holds the walk inside the tile: 1000
      // with a step of 150 becomes 1024.
      x = std::clamp(x + pick(-150, 150), 0, 1024);
      y = std::clamp(y + pick(-150, 150), 0, 1024);
    }
    c.roads.push_back(r.points);
    c.roadStyles.push_back(i % 2 ? kGridTwoColourRoadStyle : kGridPlainRoadStyle);
    (i % 2 ? twoColour : plain).objects.push_back(r);
  }
  roads.sets = {plain, twoColour};
  // The description lists roads set by set, as the tile holds them.
  std::vector<std::vector<TilePoint>> ordered;
  std::vector<int> orderedStyles;
  // Roads were made alternating, so numbers 0, 1, 2, 3 are listed as 0, 2, 1, 3.
  for (int s : {kGridPlainRoadStyle, kGridTwoColourRoadStyle})
    for (size_t i = 0; i < c.roads.size(); ++i)
      if (c.roadStyles[i] == s) {
        ordered.push_back(c.roads[i]);
        orderedStyles.push_back(s);
      }
  c.roads = ordered;
  c.roadStyles = orderedStyles;

  TileLayer buildings{8, {}, 0, 0, {}};
  TileSet blocks;
  blocks.style = kGridBuildingStyle;
  for (int i = 0; i < 3 * density; ++i) {
    GridBox b;
    b.x0 = pick(20, 900);
    b.y0 = pick(20, 900);
    b.x1 = b.x0 + pick(30, 90);
    b.y1 = b.y0 + pick(30, 90);
    const int h = pick(10, 200);
    c.buildings.push_back(b);
    c.buildingHeights.push_back(h);
    TileObject o;
    o.height = h;
    o.points = {{b.x0 * 16, b.y0 * 16}, {b.x1 * 16, b.y0 * 16}, {b.x1 * 16, b.y1 * 16}, {b.x0 * 16, b.y1 * 16}};
    blocks.objects.push_back(o);
  }
  buildings.sets.push_back(blocks);

  TileLayer images{9, {}, 0, 0, {}};
  TileSet pictures;
  pictures.style = kGridImageStyle;
  TileObject img;
  img.imageWidth = 100;
  img.imageHeight = 60;
  // Braces evaluate left to right, which fixes x as the first draw and y as the second.
  c.image = {pick(0, 600), pick(0, 600), 0, 0};
  c.image.x1 = c.image.x0 + img.imageWidth;
  c.image.y1 = c.image.y0 + img.imageHeight;
  img.valueA = c.image.x0;
  img.valueB = c.image.y0;
  for (int y = 0; y < img.imageHeight; ++y)
    for (int x = 0; x < img.imageWidth; ++x) {
      // Row 0 is the image's top; the quadrants are named bottom up.
      const bool top = y < img.imageHeight / 2;
      const bool right = x >= img.imageWidth / 2;
      const uint32_t colour = c.quadrants[(top ? 2 : 0) + (right ? 1 : 0)];
      // The low byte goes first, so 0xFF0000FF is stored as 255, 0, 0, 255: opaque red.
      for (int k = 0; k < 4; ++k) img.rgba.push_back(static_cast<uint8_t>(colour >> (8 * k)));
    }
  pictures.objects.push_back(img);
  images.sets.push_back(pictures);

  c.tile.layers = {areas, roads, buildings, images};
  return c;
}

}  // namespace peer_mapdata
