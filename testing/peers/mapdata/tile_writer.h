// Writes vector tiles in both forms from a plain description: the binary
// form byte by byte, the protobuf form through the run-time schema. Every
// rule of the formats can be broken through the hooks marked "breaks".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/record_schema.h"

namespace peer_mapdata {

struct TilePoint {
  int x = 0;
  int y = 0;
  int z = 0;
};

// A line referenced by a road label: layer, set and object of the tile.
struct TileLineRef {
  int layer = 0;
  int set = 0;
  int object = 0;
};

struct TileObject {
  int level = 0xFF;
  // Lines, polygons, 3D lines: tile units (z for 3D lines only).
  std::vector<TilePoint> points;
  int height = 0;  // extruded polygons
  // Point labels: map units.
  int32_t x = 0;
  int32_t y = 0;
  uint64_t poiId = 0;
  int priority = 0;
  int direction = 0;        // 0-7, or 255 for not shown
  int altDirection = -1;    // -1: absent
  int displayCodes = -1;    // binary byte; -1: both classes show direction
  std::u16string text;
  int nameIndex = -1;       // protobuf name table entry; -1: absent
  // Road labels.
  std::vector<TileLineRef> refs;
  std::vector<std::pair<int, int>> positions;  // point index, level mask
  int positionMode = 0;
  // Images: RGBA pixels, encoded as PNG.
  int valueA = 0;
  int valueB = 0;
  int attr = 0;
  int imageWidth = 0;
  int imageHeight = 0;
  std::vector<uint8_t> rgba;
  // Protobuf validity fields 7, 8 and 9.
  std::optional<uint32_t> attribute;
  std::optional<uint32_t> startTime;
  std::optional<uint32_t> endTime;
  // Breaks: a binary record written as is; a delta on its length in the
  // length table; an image length word off by this many bytes; a road label
  // reference count byte written as is.
  std::optional<std::string> rawRecord;
  int lengthDelta = 0;
  int imageLengthDelta = 0;
  std::optional<uint8_t> refCountByte;
  // Protobuf coordinates written as is.
  std::optional<std::vector<uint32_t>> rawCoords;
};

struct TileSet {
  int32_t style = 0;
  std::vector<TileObject> objects;
  // Breaks: the set record's offset; bytes after the region.
  std::optional<uint32_t> offsetOverride;
  std::string trailing;
};

struct TileLayer {
  int type = 4;
  std::vector<TileSet> sets;
  uint32_t valueA = 0;
  uint64_t valueB = 0;
  // Breaks: the head's set count.
  std::optional<int16_t> setCountOverride;
};

struct TileDesc {
  std::vector<TileLayer> layers;
  // Left and bottom of the tile's bound, for protobuf point positions.
  int32_t left = 0;
  int32_t bottom = 0;
  // Breaks: the first byte of a binary tile; bytes after the last region.
  std::optional<uint8_t> layerCountByte;
  std::string trailing;
};

// PNG of RGBA8 pixels (libpng); throws on failure.
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgba);
std::string Utf16ToUtf8(const std::u16string& text);

std::string WriteBinaryTile(const TileDesc& tile);
std::string WriteProtobufTile(const TileDesc& tile, const RecordSchema& schema);

// A seeded synthetic city tile for an index path (areas, roads with their
// labels, buildings, POIs, an image): the same path and seed give the same
// tile. Road labels refer to the roads of layer 1.
TileDesc SyntheticCityTile(const std::string& indexPath, uint32_t seed = 1);

}  // namespace peer_mapdata
