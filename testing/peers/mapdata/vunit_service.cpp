/*
 * Builds vector tile answers and serves them on the peer's vUnit route. The handler splits a
 * request's keys and versions, Answer chooses per key between a bare length word and a record, and
 * Record packs what TileBytes makes of the synthetic city and the optional bulk. Script, shape,
 * pause, cached answer and log share mu_, which the handler holds while it builds, so requests are
 * built one at a time and a setter acts from the next one on. The static builders use no object
 * state, but share schemas and built bulk behind locks of their own.
 */
#include "testing/peers/mapdata/vunit_service.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

namespace {

void PutLE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The writer's schema is not shared between connection threads.
std::mutex g_schemaMu;

// A tile of one layer of bulk, about `bytes` bytes of a record: roads of
// random walks (sized to pack to about that) or one image of noise, drawn
// from the seed. Built once per kind, size and seed: a tile's layers follow
// one another, so the bulk is one more layer after the city's.
std::string BulkLayer(bool roads, int64_t bytes, uint32_t seed) {
  static std::mutex mu;
  static std::map<std::tuple<bool, int64_t, uint32_t>, std::string> built;
  // Held through the whole build, so a second thread wanting the same bulk waits and reuses it.
  // The schema lock is taken inside this one, never the other way round. Nothing is removed from
  // the map, so built bulk stays in memory.
  std::lock_guard<std::mutex> g(mu);
  auto it = built.find({roads, bytes, seed});
  if (it != built.end()) return it->second;
  std::mt19937 rng(0x9E3779B9u ^ seed);
  TileDesc tile;
  TileLayer layer;
  layer.sets.emplace_back();
  layer.sets[0].style = 700;
  if (roads) {
    layer.type = 4;
    // Steps of up to 1,000 units, wrapped: a point takes about 7.7 bytes of
    // the tile and packs to about 4.1.
    constexpr int kPoints = 4000;
    // A line packs to about 4,000 * 4.1 = 16,400 bytes. For 1,000,000 bytes this gives 10,000,000
    // / 164,000 = 60, plus one: 61 lines. The added one also guarantees a line for small sizes.
    const int64_t lines = bytes * 10 / (41 * kPoints) + 1;
    std::uniform_int_distribution<int> step(-1000, 1000);
    for (int64_t i = 0; i < lines; ++i) {
      TileObject line;
      line.level = 0xFF;
      int x = 512, y = 512;
      for (int k = 0; k < kPoints; ++k) {
        line.points.push_back({x, y});
        // Adding 1025 keeps the sum positive for steps down to -1000, so the result stays in 0 to
        // 1024: 20 with a step of -300 becomes 745.
        x = (x + step(rng) + 1025) % 1025;
        y = (y + step(rng) + 1025) % 1025;
      }
      layer.sets[0].objects.push_back(std::move(line));
    }
  } else {
    layer.type = 9;
    TileObject img;
    img.imageWidth = 256;
    // A row takes 1,024 bytes, and the added row rounds up: 100,000 bytes give 97 + 1 = 98 rows.
    img.imageHeight = static_cast<int>(bytes / (4 * 256)) + 1;
    img.rgba.resize(static_cast<size_t>(img.imageWidth) * img.imageHeight * 4);
    for (auto& b : img.rgba) b = static_cast<uint8_t>(rng());
    layer.sets[0].objects.push_back(std::move(img));
  }
  tile.layers.push_back(std::move(layer));
  std::string out;
  {
    std::lock_guard<std::mutex> s(g_schemaMu);
    static RecordSchema schema;
    out = WriteProtobufTile(tile, schema);
  }
  return built[{roads, bytes, seed}] = out;
}

// Which bulk a key's tile carries: roads for keys ending in 1, else noise.
bool BulkRoads(const std::string& key) { return !key.empty() && key.back() == '1'; }

}  // namespace

// Empty items between separators are kept, because Answer pairs versions with keys by position:
// ",3" gives an empty version and then 3. A separator at the very end adds no item.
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
  // Short keys share one fixed path, which keeps substr in range. The key 1151234567890 gives
  // 15/123456/7890; std::stoi drops a leading zero of the level and throws if it finds no number.
  if (key.size() < 13) return "15/0/0";
  const int level = std::stoi(key.substr(1, 2));
  return std::to_string(level) + "/" + key.substr(3, 6) + "/" + key.substr(9, 4);
}

std::string VUnitService::TileBytes(const std::string& key, uint32_t seed, int64_t bulkBytes) {
  std::string tile;
  {
    std::lock_guard<std::mutex> g(g_schemaMu);
    static RecordSchema schema;
    tile = WriteProtobufTile(SyntheticCityTile(TilePath(key), seed), schema);
  }
  // The schema lock must be released by now, since BulkLayer takes it again and a std::mutex must
  // not be locked twice by one thread.
  if (bulkBytes > 0) tile += BulkLayer(BulkRoads(key), bulkBytes, seed);
  return tile;
}

std::string VUnitService::Record(const std::string& key, int version, uint32_t seed, VUnitBreak how,
                                 int64_t bulkBytes) {
  // Garbage is bad in its content alone: it is packed and framed below like a real tile.
  std::string body = how == VUnitBreak::kGarbage ? std::string("\x0b\xff\xff\xff not a tile", 15)
                                                 : TileBytes(key, seed, bulkBytes);
  std::string packed;
  // Noise does not pack: its record is kept plain.
  if (how == VUnitBreak::kNone && bulkBytes > 0 && !BulkRoads(key)) how = VUnitBreak::kPlain;
  if (how != VUnitBreak::kPlain) {
    // The variable n passes in the room available and comes back as the length used, hence the
    // second resize.
    uLongf n = compressBound(body.size());
    packed.resize(n);
    // Bulk packs at the fastest level: a batch of large tiles is built in
    // a test.
    compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(),
              bulkBytes > 0 ? Z_BEST_SPEED : Z_DEFAULT_COMPRESSION);
    packed.resize(n);
    // A body that does not pack smaller goes plain, as the service keeps it.
    if (how == VUnitBreak::kNone && packed.size() >= body.size()) how = VUnitBreak::kPlain;
  }
  uint32_t size = static_cast<uint32_t>(body.size());
  uint32_t packedSize = static_cast<uint32_t>(packed.size());
  if (how == VUnitBreak::kWrongInflated) size += 1;
  // A body of 100 bytes that packs to 60 gets a packed size of 100, and the resize below adds 40
  // zeros so that the record's length agrees with its header.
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
    // The first match wins: a scripted length, then an outside key, then an equal version, then a
    // record. The first three add no body bytes, so the next record follows directly on the last
    // one.
    if (auto it = script.lengthOf.find(key); it != script.lengthOf.end()) {
      len = it->second;
    } else if (!script.outside.empty() &&
               std::find(script.outside.begin(), script.outside.end(), key) != script.outside.end()) {
      len = -1;
    } else if (v == std::to_string(script.version)) {
      // Versions are compared as text, so "01" does not match 1, and a key without a version gets
      // a record.
      len = -2;
    } else {
      auto b = script.breakOf.find(key);
      const std::string rec = Record(key, script.version, script.seed,
                                     b == script.breakOf.end() ? VUnitBreak::kNone : b->second, script.bulkBytes);
      len = static_cast<int32_t>(rec.size());
      bodies += rec;
    }
    lengths.push_back(len);
  }
  std::string out;
  // The records start after the count and eight bytes per key, at byte 20 for two keys. A scripted
  // count changes its own word alone.
  PutLE(out, static_cast<uint32_t>(script.count ? *script.count : static_cast<int32_t>(keys.size())));
  for (int32_t l : lengths) {
    PutLE(out, static_cast<uint32_t>(l));
    PutLE(out, 0xA5A5A5A5u);  // the word the client never reads
  }
  out += bodies;
  out += script.trailing;
  // The cut removes trailing bytes first and then the last record; a cut larger than the answer
  // leaves it empty.
  if (script.cutBytes > 0) out.resize(out.size() > static_cast<size_t>(script.cutBytes) ? out.size() - script.cutBytes : 0);
  return out;
}

void VUnitService::Install(MapDataPeer& peer) {
  // The handler keeps this, so the service must live as long as the peer can call the route.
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
    // The shape goes in first because the assignment replaces the whole answer; ranges, body and
    // pause are set on top of it.
    a = shape_;
    if (script_.rangeRefusals > 0) {
      // The count goes down in script_ itself, so Script() shows how many refusals are left.
      --script_.rangeRefusals;
      a.ranges = false;
    }
    if (script_.bulkBytes > 0) {
      const std::string query = (c != r.params.end() ? c->second : "") + "|" + (v != r.params.end() ? v->second : "");
      // One answer is kept, and its key holds just the query. The script is not part of the key,
      // so SetScript has to drop the copy.
      if (!cached_ || cachedFor_ != query) {
        cached_ = std::make_shared<const std::string>(Answer(e.keys, e.versions, script_));
        cachedFor_ = query;
      }
      const std::string& full = *cached_;
      const int64_t total = static_cast<int64_t>(full.size());
      // The part is cut here, and ranges is turned off because the body already is that part.
      // Other requests, such as one starting at or past the end, get the full body.
      if (a.ranges && a.status == 200 && !a.gzip && e.rangeFirst >= 0 && e.rangeFirst < total) {
        // A missing or too large end becomes the last byte: of 1,000 bytes, 900-1999 gives
        // 900-999, or 100 bytes.
        const int64_t last = e.rangeLast < 0 || e.rangeLast >= total ? total - 1 : e.rangeLast;
        a.status = 206;
        a.ranges = false;
        a.headers.emplace_back("Content-Range", "bytes " + std::to_string(e.rangeFirst) + "-" + std::to_string(last) +
                                                    "/" + std::to_string(total));
        a.body = full.substr(static_cast<size_t>(e.rangeFirst), static_cast<size_t>(last - e.rangeFirst + 1));
      } else {
        a.body = full;
      }
    } else {
      a.body = Answer(e.keys, e.versions, script_);
    }
    if (halfwayPauseMs_ > 0) {
      // With bulk the body may already be a cut range, and the pause then falls in the middle of
      // that part.
      a.pauseAfter = static_cast<int64_t>(a.body.size() / 2);
      a.pauseMs = halfwayPauseMs_;
    }
    log_.push_back(std::move(e));
  });
}

void VUnitService::SetScript(const VUnitScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = script;
  cached_.reset();
  cachedFor_.clear();
}

VUnitScript VUnitService::Script() const {
  std::lock_guard<std::mutex> g(mu_);
  return script_;
}

// The cached answer holds body bytes alone, so it stays valid under a new shape.
void VUnitService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

// Zero or less turns the pause off.
void VUnitService::SetHalfwayPause(int64_t pauseMs) {
  std::lock_guard<std::mutex> g(mu_);
  halfwayPauseMs_ = pauseMs;
}

// Returns a copy, which later requests do not change.
std::vector<VUnitLogEntry> VUnitService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

}  // namespace peer_mapdata
