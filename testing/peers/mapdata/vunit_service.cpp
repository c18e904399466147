#include "testing/peers/mapdata/vunit_service.h"

#include <zlib.h>

#include <algorithm>
#include <sstream>

#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

namespace {

void PutLE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The writer's schema is not shared between connection threads.
std::mutex g_schemaMu;

std::string TileBytes(const std::string& key, uint32_t seed) {
  std::lock_guard<std::mutex> g(g_schemaMu);
  static RecordSchema schema;
  return WriteProtobufTile(SyntheticCityTile(VUnitService::TilePath(key), seed), schema);
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, sep)) out.push_back(item);
  return out;
}

// Key "1" + level (2) + index (4, 2, 2, 2 digits): the path level/i1i2/i3i4.
std::string VUnitService::TilePath(const std::string& key) {
  if (key.size() < 13) return "15/0/0";
  const int level = std::stoi(key.substr(1, 2));
  return std::to_string(level) + "/" + key.substr(3, 6) + "/" + key.substr(9, 4);
}

std::string VUnitService::Record(const std::string& key, int version, uint32_t seed, VUnitBreak how) {
  std::string body = how == VUnitBreak::kGarbage ? std::string("\x0b\xff\xff\xff not a tile", 15) : TileBytes(key, seed);
  std::string packed;
  if (how != VUnitBreak::kPlain) {
    uLongf n = compressBound(body.size());
    packed.resize(n);
    compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size());
    packed.resize(n);
  }
  uint32_t size = static_cast<uint32_t>(body.size());
  uint32_t packedSize = static_cast<uint32_t>(packed.size());
  if (how == VUnitBreak::kWrongInflated) size += 1;
  if (how == VUnitBreak::kPackedNotBelow) packedSize = size;
  std::string rec;
  PutLE(rec, static_cast<uint32_t>(version));
  PutLE(rec, how == VUnitBreak::kFormat1000 ? 1000u : 2000u);
  PutLE(rec, size);
  PutLE(rec, how == VUnitBreak::kPlain ? 0u : packedSize);
  rec += how == VUnitBreak::kPlain ? body : packed;
  if (how == VUnitBreak::kPackedNotBelow) rec.resize(16 + packedSize, '\0');
  return rec;
}

std::string VUnitService::Answer(const std::vector<std::string>& keys, const std::vector<std::string>& versions,
                                 const VUnitScript& script) {
  std::vector<int32_t> lengths;
  std::string bodies;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    const std::string v = i < versions.size() ? versions[i] : "";
    int32_t len;
    if (auto it = script.lengthOf.find(key); it != script.lengthOf.end()) {
      len = it->second;
    } else if (!script.outside.empty() &&
               std::find(script.outside.begin(), script.outside.end(), key) != script.outside.end()) {
      len = -1;
    } else if (v == std::to_string(script.version)) {
      len = -2;
    } else {
      auto b = script.breakOf.find(key);
      const std::string rec = Record(key, script.version, script.seed, b == script.breakOf.end() ? VUnitBreak::kNone : b->second);
      len = static_cast<int32_t>(rec.size());
      bodies += rec;
    }
    lengths.push_back(len);
  }
  std::string out;
  PutLE(out, static_cast<uint32_t>(script.count ? *script.count : static_cast<int32_t>(keys.size())));
  for (int32_t l : lengths) {
    PutLE(out, static_cast<uint32_t>(l));
    PutLE(out, 0xA5A5A5A5u);  // the word the client never reads
  }
  out += bodies;
  out += script.trailing;
  if (script.cutBytes > 0) out.resize(out.size() > static_cast<size_t>(script.cutBytes) ? out.size() - script.cutBytes : 0);
  return out;
}

void VUnitService::Install(MapDataPeer& peer) {
  peer.Route("vUnit", [this](const ServiceRequest& r, peer_http::Answer& a) {
    VUnitLogEntry e;
    auto c = r.params.find("c");
    auto v = r.params.find("v");
    if (c != r.params.end()) e.keys = SplitList(c->second, ',');
    if (v != r.params.end()) e.versions = SplitList(v->second, ',');
    e.rangeFirst = r.http.rangeFirst;
    e.rangeLast = r.http.rangeLast;
    e.rangeInUrl = r.params.count("Range") > 0;
    std::lock_guard<std::mutex> g(mu_);
    a = shape_;
    a.body = Answer(e.keys, e.versions, script_);
    if (halfwayPauseMs_ > 0) {
      a.pauseAfter = static_cast<int64_t>(a.body.size() / 2);
      a.pauseMs = halfwayPauseMs_;
    }
    if (script_.rangeRefusals > 0) {
      --script_.rangeRefusals;
      a.ranges = false;
    }
    log_.push_back(std::move(e));
  });
}

void VUnitService::SetScript(const VUnitScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = script;
}

VUnitScript VUnitService::Script() const {
  std::lock_guard<std::mutex> g(mu_);
  return script_;
}

void VUnitService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

void VUnitService::SetHalfwayPause(int64_t pauseMs) {
  std::lock_guard<std::mutex> g(mu_);
  halfwayPauseMs_ = pauseMs;
}

std::vector<VUnitLogEntry> VUnitService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

}  // namespace peer_mapdata
