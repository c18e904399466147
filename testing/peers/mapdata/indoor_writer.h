// Writes indoor data byte by byte from plain descriptions: ".dat" files
// (header, layer headers, offset tables, indoor and floors units, data
// blocks holding binary tiles, raw or zlib) and building description
// records (body raw or zlib, floor outline elements, the building message
// through the run-time schema). Fields marked "breaks" write what a test
// asks instead of the right value. A seeded generator makes a few buildings
// on the synthetic city with their files, records and DVIndoor.cfg.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/peers/mapdata/record_schema.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

// ---- ".dat" files ----

struct IdrFloor {
  enum Kind { kData, kEmpty, kNone };
  std::string name;  // up to 4 bytes
  Kind kind = kData;
  std::string payload;  // the entity bytes (a binary tile)
  bool compress = true;
  int32_t format = 1000;
  // Breaks: n written off by this; c written as is; bytes after the stored
  // ones (not counted); the relative offset written as is.
  int64_t rawSizeDelta = 0;
  std::optional<uint32_t> storedSize;
  std::string extra;
  std::optional<int32_t> relative;
};

struct IdrBuilding {
  std::string id;  // up to 20 bytes
  std::vector<IdrFloor> floors;
  bool noFloorsUnit = false;    // the unit's entry is -1
  bool zeroFloorsUnit = false;  // the unit's entry is 0
  // Breaks: the relative offset and the floor count written as is.
  std::optional<int32_t> relative;
  std::optional<uint16_t> floorCount;
};

// A level-4 cell that holds an indoor unit: its cell number at each level.
struct IdrCell {
  std::array<int, 4> path{};
  std::vector<IdrBuilding> buildings;
  std::array<int32_t, 4> headWords{};
  std::optional<uint16_t> buildingCount;  // breaks
};

struct IdrLayer {
  std::array<uint8_t, 8> divisions{8, 8, 8, 8, 8, 8, 1, 1};
  uint16_t precision = 18;
  uint16_t levelCount = 1;
  int32_t word8 = 0;
  std::vector<IdrCell> cells;
  int32_t emptyParcelEntry = -1;  // -1 or 0 for parcel cells without a unit
  // Breaks: the record's offset, the head's entry count and table offset.
  std::optional<int32_t> recordOffset;
  std::optional<int32_t> entryCount;
  std::optional<int32_t> tableOffset;
};

struct IdrDat {
  int32_t packageId = 7;
  int32_t unchecked = 0;
  int32_t dataVersion = 1;
  std::string magic = "ZENMO";     // the 16-byte field, zero padded
  std::array<int32_t, 4> cover{};  // left, bottom, right, top
  std::array<int32_t, 4> index{};  // left, bottom, right, top
  uint16_t lowLevel = 17;
  uint16_t highLevel = 21;
  std::vector<IdrLayer> layers;
  std::optional<int32_t> layerCount;  // breaks
};

// Where the writer put each object: "layer<L>", "top<L>", "set<L>/<i1>",
// "block<L>/<i1>/<i2>", "parcel<L>/<i1>/<i2>/<i3>", "unit<L>/<path>",
// "floors<L>/<path>/<id>", "data<L>/<path>/<id>/<floor>" (path i1/i2/i3/i4).
using IdrDatLayout = std::map<std::string, size_t>;

std::string WriteIndoorDat(const IdrDat& dat, IdrDatLayout* layout = nullptr);

// Little-endian patches of written bytes (tests that break a field).
void PatchU8(std::string& bytes, size_t at, uint8_t v);
void PatchU16(std::string& bytes, size_t at, uint16_t v);
void PatchI32(std::string& bytes, size_t at, int32_t v);

// zlib's compress of bytes (throws on failure).
std::string ZlibCompress(const std::string& bytes);

// ---- description records ----

struct IdrElement {
  int16_t type = 0;
  std::vector<std::pair<int32_t, int32_t>> points;  // types 0 and 1
  std::optional<uint16_t> value;                    // type 2
  std::optional<std::string> data;                  // written as is
  std::optional<int32_t> length;                    // breaks: the head's length
};

struct IdrOutline {
  std::vector<IdrElement> elements;
  std::optional<uint16_t> count;  // breaks
  std::string trailing;           // bytes after the elements (in the block)
  std::optional<int32_t> size;    // breaks: the size list entry
};

struct IdrLinkedBuilding {
  std::optional<std::string> id;  // absent: the entry has no id
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> fromTo;
};

struct IdrDescription {
  int32_t version = 1;
  int32_t format = 1000;
  bool compress = false;
  int32_t x16 = 0;  // 1/16 map units
  int32_t y16 = 0;
  std::vector<std::pair<int32_t, int32_t>> outline;  // 1/16 map units
  std::string id;
  uint16_t indoorType = 0;
  std::string defaultFloor;
  std::vector<std::string> floorNames;
  std::vector<IdrOutline> outlines;
  std::vector<std::string> linkIds;
  // The building message; written when message is true.
  bool message = true;
  bool messageHasId = true;
  std::vector<IdrLinkedBuilding> links;
  std::vector<std::array<int32_t, 9>> blockUnits;
  std::optional<std::pair<int32_t, int32_t>> pair;
  std::optional<std::array<std::optional<int32_t>, 4>> bound;  // top, bottom, left, right
  // Breaks.
  std::optional<int32_t> outlineBytes;  // L
  std::optional<int32_t> messageBytes;  // T
  std::optional<int8_t> linkCount;      // K
  std::optional<int16_t> floorCount;    // F
  std::optional<uint16_t> nameBytes;    // N
  std::optional<std::string> nameText;
  std::optional<uint32_t> storedSize;  // c
  std::optional<uint32_t> rawSize;     // n
  std::string rawMessage;              // a message written as is (message false)
  std::string bodyTrailing;            // after the message, inside the body
};

std::string WriteIndoorDescription(const IdrDescription& d, const RecordSchema& schema);

// ---- the synthetic indoor city ----

struct IndoorCityBuilding {
  std::string id;  // 20 digits
  std::string name;
  int32_t x = 0;  // centre, map units
  int32_t y = 0;
  int32_t halfWidth = 0;
  int32_t halfHeight = 0;
  std::vector<std::string> floors;  // "F1", "F2", "B1" (a few)
  std::string defaultFloor;
  std::map<std::string, TileDesc> floorTiles;
  IdrDescription description;
};

struct IndoorCity {
  std::vector<IndoorCityBuilding> buildings;
  std::array<int32_t, 4> bounds{};  // left, bottom, right, top: one level-1 cell of the indoor table's row 0
};

// Row 0 of the engine's indoor table, as this peer keeps it.
constexpr int kIndoorRow0Divisions[8] = {128, 128, 8, 8, 8, 8, 8, 8};

// The style ids of the generated floors: rooms (regions), 3-D rooms and
// shops (point labels).
constexpr uint32_t kIndoorRoomStyle = 700;
constexpr uint32_t kIndoorSolidRoomStyle = 800;
constexpr uint32_t kIndoorShopStyle = 300;

// A few buildings near (12958000, 4825000): the same seed gives the same
// city. Each links to the next with "#" pairs.
IndoorCity SyntheticIndoorCity(uint32_t seed, int buildings = 3);
// Cell numbers (i1..i4) and the cell of a point in a grid of bounds (left,
// bottom, right, top) and divisions (cols1, rows1, ..., cols4, rows4).
std::array<int, 4> IndoorGridPath(const std::array<int32_t, 4>& bounds, const int divisions[8], int64_t x, int64_t y,
                                  std::array<int32_t, 4>* cell = nullptr);
// A ".dat" of the city: layer A (levels 20-21, divisions 8,8,8,8,8,8,1,1)
// first, layer B (17-19, 4 x 8) last; each floor's tile in every cell the
// building's box touches, raw or zlib.
IdrDat IndoorCityDat(const IndoorCity& city, bool compress);
// DVIndoor.cfg of the city (UTF-8 JSON).
std::string IndoorCityConfig(const IndoorCity& city);

}  // namespace peer_mapdata
