/*
 * Turns fixed colour sets and style descriptions into the resource packs and row files of a style
 * folder, and counts rendered pixels against the same colours. Both city writers go through
 * WriteStyles, which writes the pack first, then the map and satellite rows, then the traffic rows
 * if asked; the first failed write ends the run and leaves earlier files in place. The indoor
 * folder has its own pack and row. Parts are tied together by number and name: a cell lists record
 * ids, and a record names a pack image without its ".png", so both sides have to change together.
 */
#include "testing/peers/mapdata/city_styles.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "testing/peers/mapdata/grid_city.h"
#include "testing/peers/mapdata/image_tiles.h"
#include "testing/peers/mapdata/indoor_writer.h"
#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

namespace {

// The row files of the map (row 0) and the satellite road network (row 5).
constexpr const char* kMapRow = "mapstyle.sty";
constexpr const char* kSatelliteRow = "satellitestyle.sty";

// Byte k of a pixel comes from bits 8k and up of the word, which gives R, G, B, A order:
// 0xFF00FFFF becomes FF FF 00 FF, opaque yellow.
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
  // The levels take 32 + 16 + 8 + 4 + 2 + 1 = 63 of the 64 rows. The last row and the space right
  // of the smaller levels stay zero, that is transparent.
  std::vector<uint8_t> px(kW * 2 * kW * 4, 0);
  int top = 0;
  for (int side = kW, cell = 16; side >= 1; side /= 2, cell /= 2) {
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        // The cell size runs 16, 8, 4, 2, 1 and then 0 at the 1x1 level, so the cell >= 1 test has
        // to come before the divisions. Each quotient is 0 or 1, and the XOR picks b for the two
        // cells off the diagonal.
        const uint32_t c = cell >= 1 && ((x / cell) ^ (y / cell)) ? b : a;
        for (int k = 0; k < 4; ++k) px[((top + y) * kW + x) * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
      }
    top += side;
  }
  return px;
}

// Folders are not created here: a missing one leaves the stream failed, and the result is false.
bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

}  // namespace

CityStyleColours CityColours() { return CityStyleColours(); }

TrafficStyleColours TrafficColours() {
  TrafficStyleColours t;
  // First index is the row file (0 for row 3, 1 for row 4), second the status. Status 3 has no
  // colour here because it is drawn with the pattern.
  const uint32_t fill[2][3] = {{0xFF00C000, 0xFF00C0FF, 0xFF0000E0}, {0xFF60FF60, 0xFF80FFFF, 0xFF8080FF}};
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 3; ++k) t.fill[r][k] = fill[r][k];
  t.casing[0] = 0xFF603000;
  t.casing[1] = 0xFFC08040;
  t.patternA = 0xFFFF0080;
  t.patternB = 0xFF800040;
  return t;
}

CityStyleRow CityRow() {
  const CityStyleColours c = CityColours();
  CityStyleRow row;
  row.background = c.background;
  // Gives levels 0 to 20; the traffic rows use the same count.
  row.levels = 21;
  // Each cell pairs a style id with the ids of the records that draw it. A shop takes two, 4 for
  // the icon and 5 for its text.
  row.cells = {{kGridAreaStyle, {1}},
               {kGridPlainRoadStyle, {2}},
               {kCityRoadNameStyle, {6}},
               {kGridBuildingStyle, {3}},
               {kCityShopStyle, {4, 5}}};
  // The number after the type name is the record id the cells above refer to, so renumbering a
  // record means changing its cell as well.
  row.records = {
      StyleRecordDesc{"PolygonStyle", 1, {{2, c.area}}, {}, {}},
      StyleRecordDesc{"LineStyle", 2, {{2, c.roadCasing}, {3, c.roadFill}, {4, 24}, {5, 12}, {8, 1}}, {}, {}},
      StyleRecordDesc{"Polygon3dStyle", 3, {{2, 0}, {3, 100}, {4, 1}, {6, c.outline}, {7, c.roof}, {8, c.wall}}, {}, {}},
      // The icon as "cityshop.png" (image kind 0).
      StyleRecordDesc{"PointStyle", 4, {{5, 0}}, {{4, kCityShopIcon}}, {}},
      // Texts: colour, font size, no halo.
      StyleRecordDesc{"PointTextStyle", 5, {{2, c.labelText}, {5, kCityLabelFontSize}}, {}, {}},
      StyleRecordDesc{"PointTextStyle", 6, {{2, c.labelText}, {5, kCityLabelFontSize}}, {}, {}},
  };
  return row;
}

namespace {

// The traffic rows 3 and 4: one style per road class and status.
bool WriteTrafficRows(const std::string& folder, const RecordSchema& schema) {
  const CityStyleColours c = CityColours();
  const TrafficStyleColours t = TrafficColours();
  const char* files[2] = {"trafficstyle.sty", "trafficlightstyle.sty"};
  for (int r = 0; r < 2; ++r) {
    StyleRowDesc traffic;
    traffic.color = c.background;
    std::vector<StyleCellDesc> cells;
    for (int road = 0; road < 3; ++road) {
      for (int status = 0; status < 4; ++status) {
        // Road class 1 with status 2 gets 1102. The same number serves as cell id and record id,
        // so each cell has exactly one record.
        const uint32_t id = static_cast<uint32_t>(1000 + 100 * road + status);
        cells.push_back({id, {id}});
        // This test also keeps the index into t.fill in range, as that table has only three
        // statuses.
        if (status < 3) {
          traffic.records.push_back(StyleRecordDesc{"LineStyle",
                                                    static_cast<int32_t>(id),
                                                    {{2, t.casing[r]},
                                                     {3, t.fill[r][status]},
                                                     {4, kTrafficCasingWidth},
                                                     {5, kTrafficLineWidth},
                                                     {8, 1}},
                                                    {},
                                                    {}});
        } else {
          traffic.records.push_back(StyleRecordDesc{
              "LineStyle", static_cast<int32_t>(id), {{5, kTrafficLineWidth}, {16, 0}}, {{14, "trafficpattern"}}, {}});
        }
      }
    }
    // Done after the loops, because assign copies the finished cell list into each of the 21
    // levels.
    traffic.levels.assign(21, cells);
    if (!Write(folder + files[r], WriteStyleRow(traffic, schema))) return false;
  }
  return true;
}

bool WriteStyles(const std::string& folder, const CityStyleRow& styles, bool frameImages, bool traffic) {
  const CityStyleColours c = CityColours();
  PackDesc pack;
  // The four style tables are empty but still come first in the pack; images are appended behind
  // them.
  pack.entries = StyleTables(nlohmann::json::array(), nlohmann::json::array(), nlohmann::json::array(),
                             nlohmann::json::array());
  if (frameImages) {
    // The size given to the encoder must match the atlas: kW wide and twice as high.
    pack.entries.push_back({"background_grid.png", EncodePng(32, 64, CheckerAtlas(c.patternA, c.patternB))});
    for (const char* name : {"roadhat.png", "road.png", "roadhalo.png", "roadhalohat.png"}) {
      // Made anew for each name, so the columns cleared for roadhat.png do not carry over to the
      // next image. There columns 0, 1, 6 and 7 lose their alpha and 2 to 5 stay opaque. The name
      // is compared as std::string because == on two char pointers would compare addresses.
      std::vector<uint8_t> px = Solid(8, 16, 0xFFFFFFFF);
      // The fill's hat: transparent in the outer quarters across the band.
      if (traffic && std::string(name) == "roadhat.png")
        for (int y = 0; y < 16; ++y)
          for (int x : {0, 1, 6, 7}) px[(y * 8 + x) * 4 + 3] = 0;
      pack.entries.push_back({name, EncodePng(8, 16, px)});
    }
    pack.entries.push_back({"daysky.png", EncodePng(8, 8, Solid(8, 8, 0xFFF0C080))});
    pack.entries.push_back({"nightsky.png", EncodePng(8, 8, Solid(8, 8, 0xFF402010))});
    // The PointStyle record names the icon without ".png"; sharing kCityShopIcon keeps the two in
    // step.
    pack.entries.push_back({std::string(kCityShopIcon) + ".png",
                            EncodePng(kCityShopIconSide, kCityShopIconSide,
                                      Solid(kCityShopIconSide, kCityShopIconSide, c.shopIcon))});
    // The satellite style the road network layer sends once.
    pack.entries.push_back({"SatEmptyMap.jpeg", SatelliteTileJpeg(17, 0, 0)});
  }
  if (traffic) {
    const TrafficStyleColours t = TrafficColours();
    // Rows 0 to 3 keep patternA, and the loop below repaints rows 4 to 7 with patternB.
    std::vector<uint8_t> stripe = Solid(8, 8, t.patternA);
    for (int y = 4; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int k = 0; k < 4; ++k) stripe[(y * 8 + x) * 4 + k] = static_cast<uint8_t>(t.patternB >> (8 * k));
    pack.entries.push_back({"trafficpattern.png", EncodePng(8, 8, stripe)});
  }
  if (!Write(folder + "ResPack.rs", WritePack(pack))) return false;

  RecordSchema schema;
  // Encoded once and written twice, so the map and satellite rows are byte for byte the same.
  const std::string bytes = CityRowBytes(styles, schema);
  if (!Write(folder + kMapRow, bytes) || !Write(folder + kSatelliteRow, bytes)) return false;
  return !traffic || WriteTrafficRows(folder, schema);
}

}  // namespace

std::string CityRowBytes(const CityStyleRow& styles, const RecordSchema& schema) {
  StyleRowDesc row;
  row.color = styles.background;
  // A negative level count would turn into a huge size_t; the clamp makes it an empty list
  // instead.
  row.levels.assign(static_cast<size_t>(std::max(0, styles.levels)), styles.cells);
  row.records = styles.records;
  return WriteStyleRow(row, schema);
}

bool WriteCityStyles(const std::string& folder, const CityStyleRow& row, bool frameImages) {
  return WriteStyles(folder, row, frameImages, false);
}

// The frame images have to be on: the traffic variant of roadhat.png is made only in that branch.
bool WriteTrafficCityStyles(const std::string& folder) { return WriteStyles(folder, CityRow(), true, true); }

IndoorStyleColours IndoorColours() { return IndoorStyleColours(); }

bool WriteIndoorCityStyles(const std::string& folder) {
  const IndoorStyleColours c = IndoorColours();
  // Splits the colour word into channels, with alpha as a fraction: 0x80000000 gives r, g and b of
  // 0 and an opacity of 128 / 255, about 0.5.
  const nlohmann::json veil = {{"id", 62},
                               {"r", c.veil & 0xFF},
                               {"g", (c.veil >> 8) & 0xFF},
                               {"b", (c.veil >> 16) & 0xFF},
                               {"opacity", static_cast<double>(c.veil >> 24) / 255.0},
                               {"weight", 1}};
  PackDesc pack;
  // The line table is read by position from id 60.
  const nlohmann::json unused60 = {{"id", 60}, {"opacity", 0}}, unused61 = {{"id", 61}, {"opacity", 0}};
  // Two placeholders with zero opacity hold positions 0 and 1, so that the veil lands at position
  // 62 - 60 = 2. Removing or reordering one would move the veil to another id.
  pack.entries = StyleTables(nlohmann::json::array(), nlohmann::json::array({unused60, unused61, veil}),
                             nlohmann::json::array(), nlohmann::json::array());
  pack.entries.push_back({"roadhalohat.png", EncodePng(8, 16, Solid(8, 16, 0xFFFFFFFF))});
  pack.entries.push_back({std::string(kIndoorShopIcon) + ".png",
                          EncodePng(kIndoorShopIconSide, kIndoorShopIconSide,
                                    Solid(kIndoorShopIconSide, kIndoorShopIconSide, c.shopIcon))});
  if (!Write(folder + "ResPackIndoorMap.rs", WritePack(pack))) return false;
  RecordSchema schema;
  return Write(folder + "baseindoormap.sty", IndoorRowBytes(schema));
}

std::string IndoorRowBytes(const RecordSchema& schema) {
  const IndoorStyleColours c = IndoorColours();
  StyleRowDesc row;
  row.color = 0xFFFFFFFF;
  // Room styles use one record each, while a shop uses 3 for the icon and 4 for the text.
  row.levels.assign(22, {{kIndoorRoomStyle, {1}}, {kIndoorSolidRoomStyle, {2}}, {kIndoorShopStyle, {3, 4}}});
  row.records = {
      StyleRecordDesc{"PolygonStyle", 1, {{2, c.room}, {3, c.roomBorder}, {4, 2}}, {}, {}},
      StyleRecordDesc{"Polygon3dStyle", 2, {{2, 0}, {3, 100}, {4, 1}, {6, c.roomBorder}, {7, c.roof}, {8, c.wall}}, {}, {}},
      StyleRecordDesc{"PointStyle", 3, {{5, 0}}, {{4, kIndoorShopIcon}}, {}},
      StyleRecordDesc{"PointTextStyle", 4, {{2, c.labelText}, {5, kCityLabelFontSize}}, {}, {}},
  };
  return WriteStyleRow(row, schema);
}

bool NearColour(const uint8_t* px, uint32_t colour, int tolerance) {
  // Stops at k = 2, so alpha plays no part. The channel is cast to int before subtracting to keep
  // the difference signed: 10 against 12 gives -2, not a huge unsigned value.
  for (int k = 0; k < 3; ++k)
    if (std::abs(px[k] - static_cast<int>((colour >> (8 * k)) & 0xFF)) > tolerance) return false;
  return true;
}

CityPixels CountCityPixels(const uint8_t* rgba, size_t bytes, int tolerance) {
  auto near = [tolerance](const uint8_t* px, uint32_t colour) { return NearColour(px, colour, tolerance); };
  const CityStyleColours c = CityColours();
  CityPixels n;
  // Written as i + 3 < bytes so that an empty buffer or a trailing partial pixel is skipped; bytes
  // - 3 would wrap for short input.
  for (size_t i = 0; i + 3 < bytes; i += 4) {
    const uint8_t* px = rgba + i;
    // A pixel near both pattern colours counts once here. The three counters are independent,
    // though, so with a wide tolerance one pixel can add to several of them.
    n.pattern += near(px, c.patternA) || near(px, c.patternB);
    n.area += near(px, c.area);
    n.tile += near(px, c.background);
  }
  return n;
}

}  // namespace peer_mapdata
