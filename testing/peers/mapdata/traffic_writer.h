// Writes traffic data byte by byte from plain descriptions: traffic tile
// records (header, city entries, status block, geometry block of elements,
// styled groups and 16-bit arcs) and offline traffic files (152-byte header
// with its MD5, level descriptors, offset table, records). Fields marked
// "breaks" write what a test asks instead of the right value. A seeded model
// gives the traffic of the synthetic city: arcs on its roads, style ids by
// road class and a status pattern, and a city's whole file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace peer_mapdata {

// ---- tile records ----

struct TrafficArc {
  std::vector<std::pair<int16_t, int16_t>> points;
  int status = 0;  // the value packed into the status block
  // Breaks: the size written as is; bytes after the points (not counted).
  std::optional<int16_t> size;
  std::string extra;
};

struct TrafficGroup {
  int32_t styleId = 0;
  std::vector<TrafficArc> arcs;
  // Breaks: the arc count and the group's offset written as is.
  std::optional<int16_t> count;
  std::optional<int32_t> offset;
};

struct TrafficElement {
  std::vector<TrafficGroup> groups;
  // Breaks: the group count, the status arc count and the element's
  // offsets in both blocks written as is.
  std::optional<int32_t> groupCount;
  std::optional<uint16_t> statusArcCount;
  std::optional<int32_t> geometryOffset;
  std::optional<int32_t> statusOffset;
  // Status bytes dropped from the element's end (a short status).
  int statusCut = 0;
};

struct TrafficCityEntry {
  int16_t id = 0;
  int32_t time = 0;
  int32_t version = 0;
};

struct TrafficRecordDesc {
  int32_t geometryVersion = 1;
  uint16_t bits = 2;
  int32_t statusVersion = 1;
  int32_t storeTime = 0;
  int32_t left = 0, bottom = 0, right = 1024, top = 1024;
  uint16_t kind = 2;
  int16_t interval = 60;
  int32_t format = 13;
  std::vector<TrafficCityEntry> cities;
  std::vector<TrafficElement> elements;
  bool withStatus = true;
  bool withGeometry = true;
  // Breaks: the block lengths and element counts written as is (-1 and 0
  // ask for an absent or unchanged block; the block is then not written).
  std::optional<int32_t> statusLength;
  std::optional<int32_t> geometryLength;
  std::optional<uint16_t> statusElementCount;
  std::optional<uint16_t> geometryElementCount;
  std::optional<uint16_t> cityCount;
  // Bytes cut from the end of the record.
  size_t cut = 0;
};

std::string WriteTrafficRecord(const TrafficRecordDesc& desc);
// The status byte block of one element alone (arc count, packed values).
std::string PackTrafficStatus(const std::vector<int>& values, int bits);

// ---- offline files ----

struct TrafficLevel {
  uint16_t firstX = 0, firstY = 0, extentX = 1, extentY = 1;
  std::optional<int32_t> tablePos;  // breaks
};

struct TrafficFileDesc {
  std::string name = "city";  // up to 16 bytes at 32
  int16_t format = 13;
  int16_t dataVersion = 1;
  int16_t firstLevel = 10;
  int32_t left = 0, bottom = 0, right = 0, top = 0;
  std::vector<TrafficLevel> levels;
  // Records by (level, x, y); tiles without one get the entry emptyEntry.
  std::map<std::tuple<int, int, int>, std::string> tiles;
  int32_t emptyEntry = -1;
  // Entry by entry instead: the table as given and the bytes after it.
  std::optional<std::vector<int32_t>> entries;
  std::string body;
  // Zero bytes appended so the file has this length (0: none).
  size_t padTo = 0;
  // Breaks: level and offset counts as written; the MD5 text as written.
  std::optional<int16_t> levelCount;
  std::optional<int16_t> offsetCount;
  std::optional<std::string> md5;
  bool upperMd5 = false;
};

std::string WriteTrafficFile(const TrafficFileDesc& desc);
// The check MD5 (lower case) of a file by the download's rule: every byte
// after the header up to 614,552 bytes, else three 204,800-byte samples.
std::string TrafficFileCheckMd5(const std::string& file);
// The (level, x, y) tiles of a written file in table order with their
// records (absent tiles skipped).
std::vector<std::pair<std::tuple<int, int, int>, std::string>> TrafficFileTiles(const TrafficFileDesc& desc);

// ---- the synthetic city's traffic ----

struct TrafficModel {
  uint32_t seed = 1;
  // City 131's box in traffic tile units (16,384 per tile at levels 10-15,
  // 8,192 at 16-17): tiles 100-101 by 50-51, and 200-203 by 100-103.
  static constexpr int32_t kLeft = 100 * 16384, kBottom = 50 * 16384;
  static constexpr int32_t kRight = 102 * 16384, kTop = 52 * 16384;
  // Style ids by road class (status values are added to them).
  static constexpr int32_t kStyleIds[3] = {1000, 1100, 1200};

  // The tile's record: elements on the tile's roads, status at bits.
  TrafficRecordDesc Tile(int level, int x, int y, int bits = 2) const;
  // City 0: levels 6-9 over a small grid; another city: levels 10-17 over
  // its box. dataVersion goes into the header.
  TrafficFileDesc CityFile(int city, int dataVersion) const;
};

}  // namespace peer_mapdata
