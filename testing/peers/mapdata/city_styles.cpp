#include "testing/peers/mapdata/city_styles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "testing/peers/mapdata/grid_city.h"
#include "testing/peers/mapdata/image_tiles.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

namespace {

// The row files of the map (row 0) and the satellite road network (row 5).
constexpr const char* kMapRow = "mapstyle.sty";
constexpr const char* kSatelliteRow = "satellitestyle.sty";

std::vector<uint8_t> Solid(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4)
    for (int k = 0; k < 4; ++k) px[i + k] = static_cast<uint8_t>(rgba >> (8 * k));
  return px;
}

// The frame's road and grid images are mip atlases: width w, height 2w,
// level i (w >> i square) below level i - 1. A checker of 16-point cells,
// halved per level.
std::vector<uint8_t> CheckerAtlas(uint32_t a, uint32_t b) {
  constexpr int kW = 32;
  std::vector<uint8_t> px(kW * 2 * kW * 4, 0);
  int top = 0;
  for (int side = kW, cell = 16; side >= 1; side /= 2, cell /= 2) {
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const uint32_t c = cell >= 1 && ((x / cell) ^ (y / cell)) ? b : a;
        for (int k = 0; k < 4; ++k) px[((top + y) * kW + x) * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
      }
    top += side;
  }
  return px;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

}  // namespace

CityStyleColours CityColours() { return CityStyleColours(); }

CityStyleRow CityRow() {
  const CityStyleColours c = CityColours();
  CityStyleRow row;
  row.background = c.background;
  row.levels = 21;
  row.cells = {{kGridAreaStyle, {1}}, {kGridPlainRoadStyle, {2}}, {kGridBuildingStyle, {3}}};
  row.records = {
      StyleRecordDesc{"PolygonStyle", 1, {{2, c.area}}, {}, {}},
      StyleRecordDesc{"LineStyle", 2, {{2, c.roadCasing}, {3, c.roadFill}, {4, 24}, {5, 12}, {8, 1}}, {}, {}},
      StyleRecordDesc{"Polygon3dStyle", 3, {{2, 0}, {3, 100}, {4, 1}, {6, c.outline}, {7, c.roof}, {8, c.wall}}, {}, {}},
  };
  return row;
}

bool WriteCityStyles(const std::string& folder, const CityStyleRow& styles, bool frameImages) {
  const CityStyleColours c = CityColours();
  PackDesc pack;
  pack.entries = StyleTables(nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array(),
                             nlohmann::json::array());
  if (frameImages) {
    pack.entries.push_back({"background_grid.png", EncodePng(32, 64, CheckerAtlas(c.patternA, c.patternB))});
    for (const char* name : {"roadhat.png", "road.png", "roadhalo.png", "roadhalohat.png"})
      pack.entries.push_back({name, EncodePng(8, 16, Solid(8, 16, 0xFFFFFFFF))});
    pack.entries.push_back({"daysky.png", EncodePng(8, 8, Solid(8, 8, 0xFFF0C080))});
    pack.entries.push_back({"nightsky.png", EncodePng(8, 8, Solid(8, 8, 0xFF402010))});
    // The satellite style the road network layer sends once.
    pack.entries.push_back({"SatEmptyMap.jpeg", SatelliteTileJpeg(17, 0, 0)});
  }
  if (!Write(folder + "ResPack.rs", WritePack(pack))) return false;

  StyleRowDesc row;
  row.color = styles.background;
  row.levels.assign(static_cast<size_t>(std::max(0, styles.levels)), styles.cells);
  row.records = styles.records;
  RecordSchema schema;
  const std::string bytes = WriteStyleRow(row, schema);
  return Write(folder + kMapRow, bytes) && Write(folder + kSatelliteRow, bytes);
}

CityPixels CountCityPixels(const uint8_t* rgba, size_t bytes, int tolerance) {
  auto near = [tolerance](const uint8_t* px, uint32_t colour) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(px[k] - static_cast<int>((colour >> (8 * k)) & 0xFF)) > tolerance) return false;
    return true;
  };
  const CityStyleColours c = CityColours();
  CityPixels n;
  for (size_t i = 0; i + 3 < bytes; i += 4) {
    const uint8_t* px = rgba + i;
    n.pattern += near(px, c.patternA) || near(px, c.patternB);
    n.area += near(px, c.area);
    n.tile += near(px, c.background);
  }
  return n;
}

}  // namespace peer_mapdata
