/*
 * Answers heat-map tile requests and a configuration path of a test peer. A tile request is parsed
 * and logged, then answered by a frame of four words, an offset and length pair per key, and the
 * image bytes. The setters, the log and both handlers share state under one mutex. The handlers
 * hold a pointer to the service, so it must outlive their use by the peer.
 */
#include "testing/peers/mapdata/heat_map.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "testing/peers/mapdata/tile_writer.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace peer_mapdata {

namespace {

constexpr int kHeatSide = 256;

// Cells of the heat-map table: 512 units from level 17 up.
int64_t HeatCell(int level) {
  // The table meets the formula at both ends: level 17 gives 1 << 9 = 512, and level 3 gives 1 <<
  // 23, the value also used below it.
  if (level >= 17) return 512;
  if (level < 3) return int64_t{1} << 23;
  return int64_t{1} << (26 - level);
}

// An absent parameter and an empty one both return ""; only the present flag tells them apart.
std::string HeatParam(const ServiceRequest& r, const char* key, bool* present = nullptr) {
  auto it = r.params.find(key);
  if (present) *present = it != r.params.end();
  return it == r.params.end() ? "" : it->second;
}

}  // namespace

std::vector<uint8_t> HeatMapPixels(int level, int x, int y, int type) {
  std::vector<uint8_t> px = TilePixels(level, x, y);
  for (size_t i = 0; i < px.size(); i += 4) {
    // Only blue is changed by the type, and type 0 leaves it as it was.
    px[i + 2] = static_cast<uint8_t>(px[i + 2] ^ (type * 53));
    // Translucent, as a heat map lies over the map.
    px[i + 3] = static_cast<uint8_t>(64 + ((type * 37 + (i / 4) % kHeatSide + x + y) % 192));
  }
  return px;
}

std::string HeatMapTilePng(int level, int x, int y, int type) {
  // The cache is shared with the other image kinds, so the "heat/" prefix and the type must stay
  // in the key.
  const std::string key =
      "heat/" + std::to_string(level) + "/" + std::to_string(x) + "/" + std::to_string(y) + "/" + std::to_string(type);
  return CachedImage(key, [&] { return EncodePng(kHeatSide, kHeatSide, HeatMapPixels(level, x, y, type)); });
}

bool HeatMapService::InCity(int level, int x, int y) {
  const int64_t cell = HeatCell(level);
  // A cell that only touches the city's edge is outside. At level 17, x = 127 ends at 65536, the
  // left edge, and fails; x = 128 passes.
  const int64_t l = x * cell, b = y * cell, r = l + cell, t = b + cell;
  const MapBox box = SatelliteCityBox();
  return r > box.left && l < box.right && t > box.bottom && b < box.top;
}

std::string HeatMapService::Answer(int level, int type, const std::vector<std::string>& keys,
                                   const HeatMapScript& script) {
  const FrameResults f = BuildFrameResults(keys, script.byKey, [level, type](int x, int y) {
    return InCity(level, x, y) ? HeatMapTilePng(level, x, y, type) : std::string();
  });
  std::string out;
  // The size covers the four head words and the pairs, this word included: two keys give 16 + 16 =
  // 32, which is where the image data starts.
  PutLE32(out, script.flagSize ? *script.flagSize : static_cast<int32_t>(16 + 8 * keys.size()));
  PutLE32(out, script.version);
  PutLE32(out, script.timeToLive);
  PutLE32(out, script.count ? *script.count : static_cast<int32_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    PutLE32(out, f.offsets[i]);
    PutLE32(out, f.lengths[i]);
  }
  out += f.data;
  // The cut comes last, so the words still announce the full lengths; a cut as long as the answer
  // leaves it empty.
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
      // Shape and script are copied under the lock and used after it, so encoding images does not
      // hold up other requests.
      script = script_;
    }
    // Refused requests are already in the log. A request without "l" has level 0 and ends here
    // too.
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
    // Each call counts, further range parts included, unlike in the tile log.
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
