// Writers of the style engine's inputs, independent of the engine's code:
// resource packs (header, digest, JSON index, data, with hooks that break
// each field), vector style rows through the run-time record schema, and
// the JSON style tables.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/peers/mapdata/record_schema.h"

namespace peer_mapdata {

struct PackEntry {
  std::string name;
  std::string bytes;
};

struct PackDesc {
  int32_t version = 1;
  int32_t format = 0;
  int ua = 0;
  std::vector<PackEntry> entries;
  // Hooks: the magic, a change of the index length field, an edit of the
  // index JSON (after "p" and "l" were filled), a digest left zero.
  std::string magic = "RS";
  int32_t indexLengthDelta = 0;
  std::function<void(nlohmann::json&)> editIndex;
  bool writeDigest = true;
};

std::string WritePack(const PackDesc& desc);
// The digest the pack format names for a whole pack file's bytes.
std::string PackBodyDigest(const std::string& pack);

// One record of a style row: the message kind ("PointStyle", "LineStyle",
// ...), its id and fields by number (numbers and texts; field 6 of a
// PointStyle is given as box).
struct StyleRecordDesc {
  std::string type;
  int32_t id = 0;
  std::map<int, int64_t> numbers;
  std::map<int, std::string> texts;
  std::vector<uint32_t> box;  // four values, PointStyle only
};

struct StyleCellDesc {
  uint32_t styleId = 0;
  std::vector<uint32_t> recordIds;
};

struct StyleRowDesc {
  bool head = true;
  bool hasColor = true;
  uint32_t color = 0xFFFFFFFF;
  std::vector<std::vector<StyleCellDesc>> levels;
  bool styles = true;
  std::vector<StyleRecordDesc> records;
};

std::string WriteStyleRow(const StyleRowDesc& desc, const RecordSchema& schema);

// The four tables of a pack with the given elements, as pack entries.
std::vector<PackEntry> StyleTables(const nlohmann::json& points, const nlohmann::json& lines,
                                   const nlohmann::json& images, const nlohmann::json& surfaces);

}  // namespace peer_mapdata
