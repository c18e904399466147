// Generated style folders for the style engine's tests: a pack and a row
// whose records, tables, icons and empty tiles all carry one mark, so a
// reader can tell which set (or which folder) served it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/style_writer.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace style_sets {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

inline std::string SolidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = b;
    rgba[i + 3] = 255;
  }
  return peer_mapdata::EncodePng(width, height, rgba);
}

// Tables: point 1 -> image 5 "icons/a.png"; line 60 and surface 60 coloured
// with the mark in red. Entries: the four tables, "icons/a.png" (4 x 4, red =
// mark), "icons/odd.png" (3 x 5, padded when loaded), "EmptyHeatMap.png"
// ("heat" and the mark).
inline peer_mapdata::PackDesc MarkedPack(uint8_t mark, int32_t version, int ua = 0, int32_t format = 1) {
  using nlohmann::json;
  peer_mapdata::PackDesc pack;
  pack.version = version;
  pack.format = format;
  pack.ua = ua;
  pack.entries = peer_mapdata::StyleTables(
      json::array({{{"id", 1}, {"srcID", 5}, {"width", 4}, {"height", 4}}}),
      json::array({{{"id", mark}, {"r", mark}, {"g", 0}, {"b", 0}, {"opacity", 1.0}}}),
      json::array({{{"id", 5}, {"src", "/icons/a.png"}}}),
      json::array({{{"id", mark}, {"srcID", 1}, {"r", mark}, {"g", 0}, {"b", 0}, {"opacity", 1.0}}}));
  pack.entries.push_back({"icons/a.png", SolidPng(4, 4, mark, 0, 0)});
  pack.entries.push_back({"icons/odd.png", SolidPng(3, 5, mark, 0, 0)});
  pack.entries.push_back({"EmptyHeatMap.png", "heat" + std::to_string(mark)});
  return pack;
}

// Level 1: style 7 -> [12 line, 13 icon "icons/a.png"]; the line's fill and
// border colours are the mark.
inline peer_mapdata::StyleRowDesc MarkedRow(uint32_t mark) {
  peer_mapdata::StyleRowDesc row;
  row.color = 0xFF000000u | mark;
  row.levels = {{{7, {12, 13}}}};
  row.records = {{"LineStyle", 12, {{2, mark}, {3, mark}}, {}, {}},
                 {"PointStyle", 13, {{5, 0}}, {{4, "icons/a"}}, {}}};
  return row;
}

// The red byte of the first pixel of a loaded image.
inline uint8_t FirstRed(const uint8_t* pixels) { return pixels ? pixels[0] : 0; }

}  // namespace style_sets
