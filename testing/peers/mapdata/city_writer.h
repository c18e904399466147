// Writes offline city map data files, their patches from one version to the
// next, and finished style segments, byte by byte from a plain description
// (tiles from the synthetic city, texts in the file's string block). Every
// rule a reader checks can be broken through the fields marked "breaks".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/record_schema.h"

namespace peer_mapdata {

enum class CellKind { kZlib, kRaw, kEmpty, kAbsent };

struct CityCellPath {
  int layer = 0;
  uint32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  std::string Text() const;
};

struct CityLayerDesc {
  int16_t dataLevel = 17;
  int16_t levelCount = 1;
  // Block-set columns and rows, block, parcel and entity columns and rows.
  int8_t grid[8] = {2, 2, 2, 1, 2, 2, 2, 2};
  // Breaks: the layer record's header offset and level count, the header's
  // block-set count and table offset, its grid bytes as written.
  std::optional<uint32_t> recordOffset;
  std::optional<int16_t> recordLevelCount;
  std::optional<uint32_t> blockSetCount;
  std::optional<uint32_t> tableOffset;
  std::optional<std::vector<int8_t>> gridWritten;
};

// Breaks of one entity record (or of its entry in the parcel record).
struct EntityBreak {
  std::optional<uint32_t> version;
  std::optional<uint32_t> size;    // uncompressed size in the head
  std::optional<uint32_t> stored;  // stored size in the head
  bool badZlib = false;            // the body's zlib stream damaged
  std::optional<uint32_t> entry;   // the parcel record's entry
};

struct CityDesc {
  uint32_t cityId = 131;
  uint32_t version = 2000;
  uint32_t dataVersion = 1;
  std::string magic = "ZENMO";  // then zeros to 16 bytes
  int32_t cityBound[4] = {0, 0, 0, 0};
  int32_t left = 0, bottom = 0, right = 8192, top = 8192;
  uint16_t minLevel = 10, maxLevel = 14;
  // In file order: the first record holds the highest levels.
  std::vector<CityLayerDesc> layers;
  uint32_t seed = 1;
  // Each cell's kind (default: every cell zlib) and tile seed (default: seed).
  std::function<CellKind(const CityCellPath&)> cellKind;
  std::function<uint32_t(const CityCellPath&)> cellSeed;
  // Texts added to the string block after the tiles' names.
  std::vector<std::string> extraSegments;
  // Bytes of an unknown field added to every tile (readers skip it).
  uint32_t tilePadding = 0;
  // Grows the file with zeros after the string block to this size.
  int64_t padToSize = 0;

  // Breaks.
  std::optional<uint32_t> layerCountWord;
  std::optional<std::string> magicBytes;  // all 16 bytes as written
  bool noHeaderEntry = false;
  bool noStringEntry = false;
  std::optional<uint32_t> headerEntryOffset;
  std::optional<uint32_t> indexLengthWord;
  std::optional<uint32_t> stringOffset;
  std::optional<uint32_t> stringStored;
  std::optional<uint32_t> stringRawLength;
  bool badStringZlib = false;
  std::map<int, EntityBreak> entityBreaks;  // by cell ordinal
  bool wrongDigest = false;
};

struct CityCell {
  CityCellPath path;
  CellKind kind = CellKind::kZlib;
  int firstLevel = 0;  // the layer's level range and data level
  int lastLevel = 0;
  int dataLevel = 0;
  // The cell's bound in map units: [x, x + w) by [y, y + h).
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::string tile;            // protobuf vector data (zlib and raw cells)
  int64_t recordAt = -1;       // absolute position of the entity record
  uint32_t recordLength = 0;   // head and stored body
  uint32_t storedLength = 0;   // the body as stored
};

struct CityFile {
  std::string bytes;
  std::vector<std::string> segments;  // the string block's texts
  std::string segmentList;            // the string block inflated
  std::vector<CityCell> cells;        // in record order
  uint32_t base = 0;                  // 36 + index length
  uint32_t indexLength = 0;
  int64_t tablesBegin = 0, tablesEnd = 0;      // absolute
  int64_t entitiesBegin = 0, entitiesEnd = 0;  // absolute
  int64_t stringsBegin = 0, stringsEnd = 0;    // absolute; equal without one
};

CityFile WriteCityFile(const CityDesc& desc, const RecordSchema& schema);
// The head's digest rule over the file's bytes.
std::string CityFileDigest(const std::string& file);
// A city of two layers over one bound: levels 12-14 (data level 17) and
// 10-11 (data level 13), 64 cells each, every kind of cell present.
CityDesc SmallCity(uint32_t seed = 1);

// One layer of 32 cells over levels 10-14, for fuzz seeds.
CityDesc TinyCity(uint32_t seed = 1);

// Breaks of a patch.
struct PatchBreaks {
  bool wrongDigest = false;
  std::optional<uint32_t> indexLengthWord;  // the new L as written
  std::optional<uint32_t> layerCountWord;   // the new header's layer count
  int unknownKindBlock = -1;                 // entity block given kind 7
  int lieStoredBlock = -1;                   // kind-8 block: a head's stored size + 1
  int oldSizeShortBlock = -1;                // kind-8 block: old size 1 below the expansion
  int streamOverrunBlock = -1;               // entity block: extra stream length past its record
  int inlineOverrunBlock = -1;               // kind-9 block: inline length past its record
  int oldPastEndBlock = -1;                  // entity block: old region past the old file
  int badZlibBlock = -1;                     // entity block: its zlib frame damaged
  int hugeRawBlock = -1;                     // entity block: raw size above any cap
  uint32_t overshootBytes = 0;               // an extra raw record after the last entity block
  int64_t padBodyTo = 0;                     // body grown with zeros to this length
  bool compressFrames = true;                // every other frame stored as zlib
};

struct MapPatch {
  std::string bytes;
  std::vector<int> entityKinds;  // kind of each entity block, in order
};

// A patch from v1 to v2 (both written by WriteCityFile); throws when v2 has
// entity records but v1 has none.
MapPatch WriteMapDataPatch(const CityFile& v1, const CityFile& v2, const PatchBreaks& breaks = {});
// The patch body digest rule.
std::string PatchBodyDigest(const std::string& body);

// Finished style segments: a patch from the local style to the new one, or
// the new style compressed whole.
struct StyleBreaks {
  bool upperCasePayloadDigest = false;
  bool wrongResultDigest = false;
  bool badZlib = false;
  std::optional<int32_t> length;  // the result size as written
};
std::string StyleSegmentPatch(const std::string& localStyle, const std::string& newStyle, const RecordSchema& schema,
                              const StyleBreaks& breaks = {});
// A style file's bytes: version 1 is a fuzz target's local style.
std::string SampleStyle(int version);
std::string StyleSegmentFull(const std::string& newStyle, const RecordSchema& schema, const StyleBreaks& breaks = {});

}  // namespace peer_mapdata
