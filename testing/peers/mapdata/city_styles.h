// The style folder the synthetic city is drawn with: a resource pack with
// the map control's seven frame images (a two-colour checker as the pattern
// under missing tiles) and style rows 0 (map) and 5 (satellite road
// network) with the city's area (100), road (200) and building (400) styles
// at every level, its road names (300, a text) and shops (500, an icon of
// the pack and a text), and the satellite style image. A test drawing a scene of
// its own writes the same folder with its own row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/peers/mapdata/style_writer.h"

namespace peer_mapdata {

// Colour words: red in the low byte, alpha in the high one.
struct CityStyleColours {
  uint32_t background = 0xFFD8ECF4;  // the tile colour under a loaded tile
  uint32_t area = 0xFF20A040;
  uint32_t roadFill = 0xFFFFFFFF;
  uint32_t roadCasing = 0xFF404040;
  uint32_t roof = 0xFF2020D0;
  uint32_t wall = 0xFF606060;
  uint32_t outline = 0xFF000000;
  uint32_t shopIcon = 0xFF00FFFF;  // the shops' icon (yellow), solid
  uint32_t labelText = 0xFFFF0000;  // blue
  // The pattern's two cells (RGBA bytes, opaque).
  uint32_t patternA = 0xFFFF00FF;
  uint32_t patternB = 0xFFA000A0;
};

CityStyleColours CityColours();

// Whether an RGBA pixel is within tolerance of a 0xAABBGGRR colour in each of
// its three colour channels.
bool NearColour(const uint8_t* px, uint32_t colour, int tolerance);

// Pixels of RGBA bytes (alpha ignored) near the pattern's cells, the area
// colour and the loaded tile colour, each channel within tolerance.
struct CityPixels {
  int pattern = 0, area = 0, tile = 0;
};
CityPixels CountCityPixels(const uint8_t* rgba, size_t bytes, int tolerance = 8);

// Rows 0 and 5: every level from 0 to levels - 1 holds the same cells.
struct CityStyleRow {
  uint32_t background = 0xFFFFFFFF;  // the row's colour
  int levels = 0;
  std::vector<StyleCellDesc> cells;
  std::vector<StyleRecordDesc> records;
};

// The synthetic city tile's road names and shops.
constexpr uint32_t kCityRoadNameStyle = 300;
constexpr uint32_t kCityShopStyle = 500;
// The shops' icon in the pack (with the frame images): a solid square.
constexpr const char* kCityShopIcon = "cityshop";
constexpr int kCityShopIconSide = 16;
constexpr int kCityLabelFontSize = 12;

// The city's row: its area, road, building, road name and shop styles in
// CityColours().
CityStyleRow CityRow();

// The encoded style row of the city's cells at every level.
std::string CityRowBytes(const CityStyleRow& row, const RecordSchema& schema);

// Writes "ResPack.rs" and the two rows into folder (which ends in '/');
// without frameImages the pack holds the style tables alone. False when a
// file cannot be written.
bool WriteCityStyles(const std::string& folder, const CityStyleRow& row = CityRow(), bool frameImages = true);

// The traffic line styles of style rows 3 ("trafficstyle.sty") and 4
// ("trafficlightstyle.sty"): one style id per road class of the traffic
// model (1000, 1100, 1200) plus the status 0-3. Statuses 0 to 2 are
// two-colour lines (a casing around the fill), status 3 a pattern line
// ("trafficpattern.png", a two-colour stripe) without casing.
struct TrafficStyleColours {
  uint32_t fill[2][3];  // [row 3 or 4][status 0-2]
  uint32_t casing[2];
  uint32_t patternA, patternB;
};
TrafficStyleColours TrafficColours();
constexpr int kTrafficCasingWidth = 16;
constexpr int kTrafficLineWidth = 10;

// WriteCityStyles and the two traffic rows; its road hats are opaque only
// in the middle half across a band (roadhat.png) or whole (roadhalohat.png),
// so that a two-colour line shows its casing beside the fill.
bool WriteTrafficCityStyles(const std::string& folder);

// The indoor style folder of the synthetic indoor city (the folder the map
// control's "idrdataroot" names, read by the indoor style engine):
// "ResPackIndoorMap.rs" with line style 62 in its line table (the veil over
// the rest of the map while a building is in focus), the outline hat
// "roadhalohat.png" and the shops' icon, and row 16 ("baseindoormap.sty")
// at levels 1 to 22 with the floors' rooms, 3-D rooms and shops (an icon
// and a text) of the generated floor tiles (indoor_writer.h).
struct IndoorStyleColours {
  uint32_t room = 0xFF3060E0;  // rooms' fill, solid
  uint32_t roomBorder = 0xFF000000;
  uint32_t roof = 0xFF20C0F0;
  uint32_t wall = 0xFF1080A0;
  uint32_t shopIcon = 0xFF00FF00;  // green, solid
  uint32_t labelText = 0xFFFF0000;  // blue
  uint32_t veil = 0x80000000;       // black at half opacity
};
IndoorStyleColours IndoorColours();
constexpr const char* kIndoorShopIcon = "indoorshop";
constexpr int kIndoorShopIconSide = 16;
bool WriteIndoorCityStyles(const std::string& folder);
// Row 16 alone, encoded.
std::string IndoorRowBytes(const RecordSchema& schema);

}  // namespace peer_mapdata
