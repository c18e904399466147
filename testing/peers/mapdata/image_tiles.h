// The image tile kinds of the map data service: satellite tiles (the proxy
// form's inner "/?type=rawsate(H)&l=&c=x_y,...") answered in the satellite
// frame, and custom URL tiles under a path ("/tile/{z}/{x}/{y}.png") answered
// with one image. Tiles are 256 x 256 images made in code from level and cell
// (colour fields and a cell marker), made once per key; every answer can be
// broken on purpose through a script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// The synthetic city's satellite coverage, in map units (x right, y up).
struct MapBox {
  int64_t left, bottom, right, top;
};
MapBox SatelliteCityBox();

// RGBA8 pixels of a tile image (opaque).
std::vector<uint8_t> TilePixels(int level, int x, int y);
std::string EncodeJpeg(int width, int height, const std::vector<uint8_t>& rgba, int quality = 90);
// The JPEG of a satellite cell (level, grid x, grid y), made once.
std::string SatelliteTileJpeg(int level, int x, int y);

// How one result of a satellite answer is broken.
struct SatResultBreak {
  std::optional<int32_t> length;  // the length word (0, negative, huge)
  std::optional<int32_t> offset;  // the offset word (negative, outside)
  std::string bytes;              // replaces the image (garbage)
};

// The results of an image frame: per key its offset and length in the data
// area and the bytes, image(x, y) giving a cell's bytes ("" for none) and
// the breaks changing them.
struct FrameResults {
  std::vector<int32_t> offsets, lengths;
  std::string data;
};
FrameResults BuildFrameResults(const std::vector<std::string>& keys, const std::map<std::string, SatResultBreak>& breaks,
                               const std::function<std::string(int x, int y)>& image);
// Appends a little-endian 32-bit word.
void PutLE32(std::string& s, int32_t v);
// Bytes made once per key and kept for the life of the process.
std::string CachedImage(const std::string& key, const std::function<std::string()>& make);

struct SatelliteScript {
  std::map<std::string, SatResultBreak> byKey;  // key "x_y"
  std::optional<int32_t> count;                 // the count word
  std::optional<int32_t> flagSize;              // nFlagSize
  int64_t cutBytes = 0;                         // bytes cut from the end
  int answersBeforeBreaks = 0;                  // answers sent plain first
};

struct SatelliteLogEntry {
  std::string type;  // "rawsate" or "rawsateH"
  int level = 0;
  std::vector<std::string> keys;
};

class SatelliteService {
 public:
  // Installs the route of the path "/" (requests without "qt").
  void Install(MapDataPeer& peer);
  void SetScript(const SatelliteScript& script);
  void SetAnswerShape(const peer_http::Answer& shape);
  std::vector<SatelliteLogEntry> Log() const;
  // The plain answer to keys at a level (length 0 outside the city).
  static std::string Answer(int level, const std::vector<std::string>& keys, const SatelliteScript& script);
  static bool InCity(int level, int x, int y);

 private:
  mutable std::mutex mu_;
  SatelliteScript script_;
  peer_http::Answer shape_;
  std::vector<SatelliteLogEntry> log_;
  int answers_ = 0;
};

// Per tile "z/x/y" of the URL tile route.
// kLargePng: noise, larger than one range part (204,800 bytes).
enum class UrlTileForm { kPng, kJpeg, kGif, kNotFound, kServerError, kLargePng };

struct UrlTileLogEntry {
  std::string path;
  int64_t rangeFirst = -1;
};

class UrlTileService {
 public:
  // Answers every path below prefix ("/tile/"): ".../{z}/{x}/{y}.<ext>".
  void Install(MapDataPeer& peer, const std::string& prefix = "/tile/");
  // The form of one tile ("z/x/y"); PNG by default.
  void SetForm(const std::string& zxy, UrlTileForm form);
  void SetDefaultForm(UrlTileForm form);
  // The HTTP side of every answer (delay, ranges refused, ...).
  void SetAnswerShape(const peer_http::Answer& shape);
  // Answers that send a different checkcode per part (1009).
  void SetPartsDiffer(bool on);
  std::vector<UrlTileLogEntry> Log() const;
  // The bytes the service answers for a tile in a form.
  static std::string TileBytes(int z, int x, int y, UrlTileForm form);

 private:
  mutable std::mutex mu_;
  std::map<std::string, UrlTileForm> forms_;
  UrlTileForm defaultForm_ = UrlTileForm::kPng;
  peer_http::Answer shape_;
  bool partsDiffer_ = false;
  int partCounter_ = 0;
  std::vector<UrlTileLogEntry> log_;
};

}  // namespace peer_mapdata
