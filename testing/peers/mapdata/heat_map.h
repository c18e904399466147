// The heat-map tiles of the map data service: "qt=heatmap" inside the proxy
// form with "l=" (at most 17), "type=", "c=x_y,...", "uid=" and the token,
// answered in the heat-map frame (data version, time to live, then the
// results) with one PNG per key made in code from level, cell and type, and
// length 0 outside the synthetic city. A path serves a DVHotMap.cfg text for
// the cloud-control "url". Answers can be broken on purpose through a script.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/image_tiles.h"
#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// RGBA8 pixels of a heat-map tile (translucent, by level, cell and type).
std::vector<uint8_t> HeatMapPixels(int level, int x, int y, int type);
// The PNG of a heat-map cell, made once.
std::string HeatMapTilePng(int level, int x, int y, int type);

struct HeatMapScript {
  int32_t version = 1;
  int32_t timeToLive = 300;
  std::map<std::string, SatResultBreak> byKey;  // key "x_y"
  std::optional<int32_t> count;                 // the count word
  std::optional<int32_t> flagSize;              // nFlagSize
  int64_t cutBytes = 0;                         // bytes cut from the end
};

struct HeatMapLogEntry {
  int type = 0;
  std::string uid;
  int level = 0;
  std::vector<std::string> keys;
  std::string token;
  bool hasUid = false;
};

class HeatMapService {
 public:
  // Installs "qt=heatmap" and the configuration path.
  void Install(MapDataPeer& peer, const std::string& cfgPath = "/heatmap/DVHotMap.cfg");
  void SetScript(const HeatMapScript& script);
  HeatMapScript GetScript() const;
  void SetAnswerShape(const peer_http::Answer& shape);
  // The DVHotMap.cfg text and the HTTP side of its answers.
  void SetConfig(const std::string& text);
  void SetConfigShape(const peer_http::Answer& shape);
  std::vector<HeatMapLogEntry> Log() const;
  int ConfigRequests() const;
  // The plain answer to keys at a level for a type (length 0 outside the city).
  static std::string Answer(int level, int type, const std::vector<std::string>& keys, const HeatMapScript& script);
  static bool InCity(int level, int x, int y);

 private:
  mutable std::mutex mu_;
  HeatMapScript script_;
  peer_http::Answer shape_;
  std::string config_ = "{\"ver\":1,\"cities\":[]}";
  peer_http::Answer configShape_;
  int configRequests_ = 0;
  std::vector<HeatMapLogEntry> log_;
};

}  // namespace peer_mapdata
