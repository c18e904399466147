/*
 * Answers unit and description requests for a synthetic indoor city. Each key with its version
 * becomes one part, either a status code or a binary record, and the parts are joined behind a
 * table of lengths. A unit part is itself such a joined list, because several buildings can lie in
 * one cell, while a description part is a single record. The script can redirect a key, replace
 * its length or damage its record. City, script, shape and log are guarded by one mutex, which the
 * private builders expect to be held already.
 */
#include "testing/peers/mapdata/indoor_service.h"

#include <zlib.h>

#include <algorithm>

#include "testing/peers/mapdata/vunit_service.h"

namespace peer_mapdata {

namespace {

// The peer's own copy of the indoor level table: min level, max level,
// precision level, then cols and rows of the four grid levels.
const int32_t kLevelRows[12][11] = {
    {16, 22, 18, 128, 128, 8, 8, 8, 8, 8, 8}, {13, 15, 15, 16, 16, 8, 8, 8, 8, 8, 8},
    {12, 12, 12, 8, 8, 8, 8, 8, 8, 8, 8},     {11, 11, 11, 4, 4, 8, 8, 8, 8, 8, 8},
    {10, 10, 10, 2, 2, 8, 8, 8, 8, 8, 8},     {9, 9, 9, 2, 2, 4, 4, 8, 8, 8, 8},
    {8, 8, 8, 2, 2, 2, 2, 8, 8, 8, 8},        {7, 7, 7, 2, 2, 1, 1, 8, 8, 8, 8},
    {6, 6, 6, 2, 2, 1, 1, 4, 4, 8, 8},        {5, 5, 5, 2, 2, 1, 1, 2, 2, 8, 8},
    {4, 4, 4, 2, 2, 1, 1, 1, 1, 8, 8},        {3, 3, 3, 2, 2, 1, 1, 1, 1, 4, 4},
};
// The plane runs from -2^25 to 2^25 on both axes. Size and grid counts are powers of two, so the
// divisions in IndoorCellOf leave no remainder.
constexpr int64_t kPlaneLow = -33554432, kPlaneSize = 67108864;

void IndoorPutLE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The description writer's schema is not shared between connection threads.
std::mutex g_descriptionSchemaMu;

// An empty string fails, so text that passes can go to std::stoul in short pieces without an
// exception.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string BrokenId(std::string id, IndoorBreak how) {
  // Padding ensures that position 5 exists and that the record's id field gets its full 20 bytes.
  if (id.size() < 20) id.resize(20, '0');
  if (how == IndoorBreak::kQuoteId) id[5] = '\'';
  if (how == IndoorBreak::kLetterId) id[5] = 'x';
  return id;
}

}  // namespace

bool ParseIndoorUnitKey(const std::string& key, IndoorUnitKey* out) {
  // The key is split from the right into path, id and floor. A bar at position 0 is refused here
  // because bar2 - 1 would wrap round.
  const size_t bar2 = key.rfind('|');
  if (bar2 == std::string::npos || bar2 == 0) return false;
  const size_t bar1 = key.rfind('|', bar2 - 1);
  if (bar1 == std::string::npos) return false;
  const std::string path = key.substr(0, bar1);
  IndoorUnitKey k;
  k.id = key.substr(bar1 + 1, bar2 - bar1 - 1);
  k.floor = key.substr(bar2 + 1);
  // "1", level (2), i1 (4), i2, i3, i4 (2 each), read from the end.
  if (path.size() < 13 || !AllDigits(path)) return false;
  // Example: "1170005030201" gives level 17 and indices 5, 3, 2, 1. In a longer path only the last
  // 12 digits are read.
  const size_t n = path.size();
  k.index[3] = static_cast<uint32_t>(std::stoul(path.substr(n - 2, 2)));
  k.index[2] = static_cast<uint32_t>(std::stoul(path.substr(n - 4, 2)));
  k.index[1] = static_cast<uint32_t>(std::stoul(path.substr(n - 6, 2)));
  k.index[0] = static_cast<uint32_t>(std::stoul(path.substr(n - 10, 4)));
  k.level = std::stoi(path.substr(n - 12, 2));
  *out = k;
  // The output is written only on success, so a failed parse leaves the caller's value alone.
  return true;
}

// Narrows the plane through four nested grids to one cell, given as left, bottom, right, top.
// Levels outside 3 to 22 match no row and fail.
bool IndoorCellOf(const IndoorUnitKey& key, std::array<int64_t, 4>* cell) {
  const int32_t* row = nullptr;
  for (const auto& r : kLevelRows)
    if (r[0] <= key.level && key.level <= r[1]) row = r;
  if (!row) return false;
  int64_t x = kPlaneLow, y = kPlaneLow, w = kPlaneSize, h = kPlaneSize;
  for (int l = 0; l < 4; ++l) {
    const int cols = row[3 + 2 * l], rows = row[4 + 2 * l];
    if (key.index[l] >= static_cast<uint32_t>(cols * rows)) return false;
    // The size is divided first because the index counts cells of the new grid. At level 17 the
    // first width is 67108864 / 128 = 524288, so index 129 is column 1, row 1, and x moves to
    // -33030144. The three 8 by 8 grids then shrink the width to 1024.
    w /= cols;
    h /= rows;
    x += static_cast<int64_t>(key.index[l] % cols) * w;
    y += static_cast<int64_t>(key.index[l] / cols) * h;
  }
  *cell = {x, y, x + w, y + h};
  return true;
}

// Writes the count, two words per part, then the bytes. Parts with a length of zero or less are
// codes and add no bytes: a -1 and a 10-byte part make 4 + 16 + 10 = 30 bytes. A given count
// replaces only the first word.
std::string IndoorMultiPart(const std::vector<std::pair<int32_t, std::string>>& parts, std::optional<int32_t> count) {
  std::string out;
  IndoorPutLE(out, static_cast<uint32_t>(count ? *count : static_cast<int32_t>(parts.size())));
  for (const auto& p : parts) {
    IndoorPutLE(out, static_cast<uint32_t>(p.first));
    IndoorPutLE(out, 0x5A5A5A5Au);  // the word the client never reads
  }
  for (const auto& p : parts)
    if (p.first > 0) out += p.second;
  return out;
}

std::string IndoorService::FloorTile(const IndoorCityBuilding& b, const std::string& floor) {
  // at() throws for a floor without a tile, so the floor must exist in floorTiles.
  return WriteBinaryTile(b.floorTiles.at(floor));
}

std::string IndoorService::UnitRecord(const IndoorCityBuilding& b, const std::string& floor, int stamp,
                                      IndoorBreak how) {
  // The length is explicit because the text contains zero bytes; the record stops in the middle of
  // its second word.
  if (how == IndoorBreak::kShortPart) return std::string("\x05\0\0\0\xE8\x03", 6);
  // The garbage is compressed properly, so it inflates without error and proves wrong only as a
  // tile.
  const std::string raw = how == IndoorBreak::kGarbage ? std::string(300, '\x7f') : FloorTile(b, floor);
  std::string stored = ZlibCompress(raw);
  uint32_t rawSize = static_cast<uint32_t>(raw.size());
  uint32_t storedSize = static_cast<uint32_t>(stored.size());
  if (how == IndoorBreak::kWrongInflated) rawSize += 1;
  if (how == IndoorBreak::kStoredNotBelow) {
    // Raw 1000 and stored 400 become 1000 and 1000, with 600 zero bytes added so that the record
    // still matches its size word.
    storedSize = rawSize;
    stored.resize(rawSize, '\0');
  }
  if (how == IndoorBreak::kStoredPastRecord) storedSize += 100;
  std::string rec;
  // The head is 40 bytes: stamp, format, 20 bytes of id, 4 of floor, raw size, stored size.
  // Readers depend on this order and these widths.
  IndoorPutLE(rec, static_cast<uint32_t>(stamp));
  IndoorPutLE(rec, how == IndoorBreak::kOtherFormat ? 1001u : 1000u);
  std::string id = BrokenId(b.id, how);
  rec += id.substr(0, 20);
  std::string f = floor.substr(0, 4);
  // The floor field is always four bytes: "F1" is followed by two zeros, and longer names are cut.
  f.resize(4, '\0');
  rec += f;
  IndoorPutLE(rec, rawSize);
  IndoorPutLE(rec, storedSize);
  rec += stored;
  // Thirty bytes end inside the floor field, before either size word.
  if (how == IndoorBreak::kShortUnit) rec.resize(30);
  return rec;
}

std::string IndoorService::DescriptionRecord(const IndoorCityBuilding& b, int stamp, IndoorBreak how) {
  if (how == IndoorBreak::kShortPart) return std::string("\x05\0\0\0\xE8\x03", 6);
  // Works on a copy, so the breaks do not reach the city.
  IdrDescription d = b.description;
  d.version = stamp;
  if (how == IndoorBreak::kOtherFormat) d.format = 1001;
  if (how == IndoorBreak::kQuoteId || how == IndoorBreak::kLetterId) d.id = BrokenId(d.id, how);
  std::string rec;
  {
    std::lock_guard<std::mutex> g(g_descriptionSchemaMu);
    // The schema is shared by all services in the process, and mu_ guards just one of them, hence
    // the separate global lock.
    static RecordSchema schema;
    rec = WriteIndoorDescription(d, schema);
  }
  // Garbage: the head stays, the body is cut short of what it announces.
  if (how == IndoorBreak::kGarbage && rec.size() > 20) rec.resize(rec.size() - 7);
  return rec;
}

// Returns pointers into the city, valid only while it is not replaced; callers here hold mu_.
// Buildings that merely touch the cell are left out.
std::vector<const IndoorCityBuilding*> IndoorService::BuildingsIn(const IndoorCity& city,
                                                                  const std::array<int64_t, 4>& cell) {
  std::vector<const IndoorCityBuilding*> out;
  for (const IndoorCityBuilding& b : city.buildings) {
    const int64_t l = b.x - b.halfWidth, r = b.x + b.halfWidth, bo = b.y - b.halfHeight, t = b.y + b.halfHeight;
    if (l < cell[2] && cell[0] < r && bo < cell[3] && cell[1] < t) out.push_back(&b);
  }
  return out;
}

// Builds the city from the script's default values, so the two agree from the start, as the
// comparison in SetScript requires.
IndoorService::IndoorService() { city_ = SyntheticIndoorCity(script_.seed, script_.buildings); }

// A scripted length wins, then an equal version gives -2, then records are sought, and -1 stands
// for no result. The codes sit inside the item, so even a bare code makes an outer part of 12
// bytes when the item count is not scripted.
std::pair<int32_t, std::string> IndoorService::UnitPart(const std::string& asked, const std::string& version) const {
  const auto alias = script_.answerAs.find(asked);
  // An alias changes only which content is looked up; lengths and breaks still go by the key that
  // was asked.
  const std::string& key = alias == script_.answerAs.end() ? asked : alias->second;
  const auto how = script_.breakOf.count(asked) ? script_.breakOf.at(asked) : IndoorBreak::kNone;
  std::vector<std::pair<int32_t, std::string>> subs;
  IndoorUnitKey k;
  std::array<int64_t, 4> cell{};
  if (const auto code = script_.lengthOf.find(asked); code != script_.lengthOf.end()) {
    subs.push_back({code->second, ""});
  } else if (version == std::to_string(script_.version)) {
    subs.push_back({-2, ""});
  } else if (ParseIndoorUnitKey(key, &k) && IndoorCellOf(k, &cell)) {
    // An id of twenty zeros selects every building in the cell, each on its default floor; any
    // other id selects one building on the floor in the key.
    const bool block = k.id == std::string(20, '0');
    for (const IndoorCityBuilding* b : BuildingsIn(city_, cell)) {
      if (!block && b->id != k.id) continue;
      const std::string floor = block ? b->defaultFloor : k.floor;
      if (std::find(b->floors.begin(), b->floors.end(), floor) == b->floors.end()) continue;
      const std::string rec = UnitRecord(*b, floor, script_.version, how);
      subs.push_back({static_cast<int32_t>(rec.size()), rec});
    }
  }
  if (subs.empty()) subs.push_back({-1, ""});
  const std::string item = IndoorMultiPart(subs, script_.itemCount);
  return {static_cast<int32_t>(item.size()), item};
}

// Follows the same order as UnitPart, but the code or record is the outer part itself, without an
// inner list.
std::pair<int32_t, std::string> IndoorService::DescPart(const std::string& asked, const std::string& version) const {
  const auto alias = script_.answerAs.find(asked);
  const std::string& key = alias == script_.answerAs.end() ? asked : alias->second;
  if (const auto code = script_.lengthOf.find(asked); code != script_.lengthOf.end()) return {code->second, ""};
  if (version == std::to_string(script_.version)) return {-2, ""};
  for (const IndoorCityBuilding& b : city_.buildings) {
    if (b.id != key) continue;
    const auto how = script_.breakOf.count(asked) ? script_.breakOf.at(asked) : IndoorBreak::kNone;
    const std::string rec = DescriptionRecord(b, script_.version, how);
    return {static_cast<int32_t>(rec.size()), rec};
  }
  return {-1, ""};
}

std::string IndoorService::Build(const std::string& qt, const std::vector<std::string>& keys,
                                 const std::vector<std::string>& versions) const {
  std::vector<std::pair<int32_t, std::string>> parts;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key without a version gets "", which never equals the script's version number, so it is
    // not answered with -2.
    const std::string v = i < versions.size() ? versions[i] : "";
    parts.push_back(qt == "vDesc" ? DescPart(keys[i], v) : UnitPart(keys[i], v));
  }
  // Trailing bytes are added before the cut, so the cut removes them first.
  std::string out = IndoorMultiPart(parts, script_.count) + script_.trailing;
  if (script_.cutBytes > 0)
    out.resize(out.size() > static_cast<size_t>(script_.cutBytes) ? out.size() - script_.cutBytes : 0);
  return out;
}

std::string IndoorService::Answer(const std::string& qt, const std::vector<std::string>& keys,
                                  const std::vector<std::string>& versions) const {
  // Build takes no lock itself: the request handler calls it with mu_ held, and std::mutex cannot
  // be locked twice by one thread.
  std::lock_guard<std::mutex> g(mu_);
  return Build(qt, keys, versions);
}

void IndoorService::Install(MapDataPeer& peer) {
  for (const char* qt : {"vUnit", "vDesc"}) {
    const std::string kind = qt;
    peer.RouteAt(kIndoorPath, kind, [this, kind](const ServiceRequest& r, peer_http::Answer& a) {
      IndoorLogEntry e;
      e.qt = kind;
      auto c = r.params.find("c");
      auto v = r.params.find("v");
      if (c != r.params.end()) e.keys = SplitList(c->second, ',');
      if (v != r.params.end()) e.versions = SplitList(v->second, ',');
      e.rangeFirst = r.http.rangeFirst;
      e.rangeLast = r.http.rangeLast;
      e.rangeInUrl = r.params.count("Range") > 0;
      // Held until the log entry is stored, so the answer is built from one script and its city,
      // and the log follows the order of the answers.
      std::lock_guard<std::mutex> g(mu_);
      a = shape_;
      a.body = Build(kind, e.keys, e.versions);
      // Counts down over both request kinds: with 2, the next two answers refuse ranges and the
      // third follows the shape again.
      if (script_.rangeRefusals > 0) {
        --script_.rangeRefusals;
        a.ranges = false;
      }
      log_.push_back(std::move(e));
    });
  }
}

void IndoorService::SetScript(const IndoorScript& script) {
  IndoorCity city;
  bool newCity = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    newCity = script.seed != script_.seed || script.buildings != script_.buildings;
  }
  // The city is built without the lock so that requests go on meanwhile; city and script are then
  // replaced under one lock. An unchanged seed and building count keep the present city.
  if (newCity) city = SyntheticIndoorCity(script.seed, script.buildings);
  std::lock_guard<std::mutex> g(mu_);
  if (newCity) city_ = std::move(city);
  script_ = script;
}

IndoorScript IndoorService::Script() const {
  std::lock_guard<std::mutex> g(mu_);
  return script_;
}

void IndoorService::SetAnswerShape(const peer_http::Answer& shape) {
  std::lock_guard<std::mutex> g(mu_);
  shape_ = shape;
}

std::vector<IndoorLogEntry> IndoorService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

IndoorCity IndoorService::City() const {
  std::lock_guard<std::mutex> g(mu_);
  // Returns a copy, which stays valid after a later SetScript.
  return city_;
}

}  // namespace peer_mapdata
