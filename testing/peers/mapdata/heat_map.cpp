#include "testing/peers/mapdata/heat_map.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "testing/peers/mapdata/tile_writer.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace peer_mapdata {

namespace {

constexpr int kHeatSide = 256;

void PutHeatLE(std::string& s, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(u >> (8 * i)));
}

// Cells of the heat-map table: 512 units from level 17 up.
int64_t HeatCell(int level) {
  if (level >= 17) return 512;
  if (level < 3) return int64_t{1} << 23;
  return int64_t{1} << (26 - level);
}

std::mutex g_heatPngMu;
std::map<std::string, std::string>& HeatPngCache() {
  static std::map<std::string, std::string> cache;
  return cache;
}

std::string HeatParam(const ServiceRequest& r, const char* key, bool* present = nullptr) {
  auto it = r.params.find(key);
  if (present) *present = it != r.params.end();
  return it == r.params.end() ? "" : it->second;
}

}  // namespace

std::vector<uint8_t> HeatMapPixels(int level, int x, int y, int type) {
  std::vector<uint8_t> px = TilePixels(level, x, y);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i + 2] = static_cast<uint8_t>(px[i + 2] ^ (type * 53));
    // Translucent, as a heat map lies over the map.
    px[i + 3] = static_cast<uint8_t>(64 + ((type * 37 + (i / 4) % kHeatSide + x + y) % 192));
  }
  return px;
}

std::string HeatMapTilePng(int level, int x, int y, int type) {
  const std::string key =
      std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + "/" + std::to_string(type);
  {
    std::lock_guard<std::mutex> g(g_heatPngMu);
    auto it = HeatPngCache().find(key);
    if (it != HeatPngCache().end()) return it->second;
  }
  std::string png = EncodePng(kHeatSide, kHeatSide, HeatMapPixels(level, x, y, type));
  std::lock_guard<std::mutex> g(g_heatPngMu);
  return HeatPngCache().emplace(key, std::move(png)).first->second;
}

bool HeatMapService::InCity(int level, int x, int y) {
  const int64_t cell = HeatCell(level);
  const int64_t l = x * cell, b = y * cell, r = l + cell, t = b + cell;
  const MapBox box = SatelliteCityBox();
  return r > box.left && l < box.right && t > box.bottom && b < box.top;
}

std::string HeatMapService::Answer(int level, int type, const std::vector<std::string>& keys,
                                   const HeatMapScript& script) {
  std::vector<int32_t> offsets, lengths;
  std::string data;
  for (const std::string& key : keys) {
    int x = 0, y = 0;
    const bool parsed = std::sscanf(key.c_str(), "%d_%d", &x, &y) == 2;
    std::string image;
    if (parsed && InCity(level, x, y)) image = HeatMapTilePng(level, x, y, type);
    auto br = script.byKey.find(key);
    if (br != script.byKey.end() && !br->second.bytes.empty()) image = br->second.bytes;
    int32_t offset = static_cast<int32_t>(data.size());
    int32_t length = static_cast<int32_t>(image.size());
    data += image;
    if (br != script.byKey.end()) {
      if (br->second.length) length = *br->second.length;
      if (br->second.offset) offset = *br->second.offset;
    }
    offsets.push_back(offset);
    lengths.push_back(length);
  }
  std::string out;
  PutHeatLE(out, script.flagSize ? *script.flagSize : static_cast<int32_t>(16 + 8 * keys.size()));
  PutHeatLE(out, script.version);
  PutHeatLE(out, script.timeToLive);
  PutHeatLE(out, script.count ? *script.count : static_cast<int32_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    PutHeatLE(out, offsets[i]);
    PutHeatLE(out, lengths[i]);
  }
  out += data;
  if (script.cutBytes > 0)
    out.resize(script.cutBytes >= static_cast<int64_t>(out.size()) ? 0 : out.size() - script.cutBytes);
  return out;
}

void HeatMapService::Install(MapDataPeer& peer, const std::string& cfgPath) {
  peer.Route("heatmap", [this](const ServiceRequest& r, peer_http::Answer& a) {
    HeatMapLogEntry e;
    e.type = std::atoi(HeatParam(r, "type").c_str());
    e.uid = HeatParam(r, "uid", &e.hasUid);
    e.level = std::atoi(HeatParam(r, "l").c_str());
    e.token = HeatParam(r, "token");
    const std::string c = HeatParam(r, "c");
    if (!c.empty()) e.keys = SplitList(c, ',');
    HeatMapScript script;
    {
      std::lock_guard<std::mutex> g(mu_);
      // A further range part of the same answer is not a new request.
      if (r.http.rangeFirst <= 0) log_.push_back(e);
      a = shape_;
      script = script_;
    }
    if (e.level < 3 || e.level > 17) {
      a.status = 400;
      a.reason = "Bad Request";
      a.body = "bad level";
      return;
    }
    if (a.status == 200)
      a.body = Answer(e.level, e.type, e.keys, script);
    else if (a.body.empty())
      a.body = "service error";
  });
  peer.RoutePath(cfgPath, [this](const ServiceRequest&, peer_http::Answer& a) {
    std::lock_guard<std::mutex> g(mu_);
    ++configRequests_;
    a = configShape_;
    if (a.status == 200) a.body = config_;
  });
}

void HeatMapService::SetScript(const HeatMapScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = script;
}

HeatMapScript HeatMapService::GetScript() const {
  std::lock_guard<std::mutex> g(mu_);
  return script_;
}

void HeatMapService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

void HeatMapService::SetConfig(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  config_ = text;
}

void HeatMapService::SetConfigShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  configShape_ = shape;
}

std::vector<HeatMapLogEntry> HeatMapService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

int HeatMapService::ConfigRequests() const {
  std::lock_guard<std::mutex> g(mu_);
  return configRequests_;
}

}  // namespace peer_mapdata
