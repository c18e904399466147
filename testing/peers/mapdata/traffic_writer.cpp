/*
 * Turns plain descriptions of traffic data into the bytes of tile records and offline city files,
 * and makes such descriptions from a seed. CityFile lays out the levels, lets Tile describe a
 * tile's roads and WriteTrafficRecord serialise them, and keeps the bytes by (level, x, y);
 * WriteTrafficFile then puts these records behind the header, the level descriptors and an offset
 * table. Numbers are little-endian, negative ones in two's complement. An overridden count, size
 * or offset replaces the written number while the data keeps its place; a block length of 0 or -1
 * also drops the block.
 */
#include "testing/peers/mapdata/traffic_writer.h"

#include <algorithm>
#include <cctype>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

namespace {

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Overwrites four bytes in place, so at + 4 must not exceed the string's size.
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A size counts four bytes per point, so 8 points give 32. The bytes in extra are left out of it,
// yet they lengthen the group and so move the groups after it.
std::string GroupBytes(const TrafficGroup& g) {
  std::string s;
  Put32(s, static_cast<uint32_t>(g.styleId));
  Put16(s, static_cast<uint16_t>(g.count.value_or(static_cast<int16_t>(g.arcs.size()))));
  for (const TrafficArc& a : g.arcs) Put16(s, static_cast<uint16_t>(a.size.value_or(static_cast<int16_t>(4 * a.points.size()))));
  for (const TrafficArc& a : g.arcs) {
    for (const auto& p : a.points) {
      Put16(s, static_cast<uint16_t>(p.first));
      Put16(s, static_cast<uint16_t>(p.second));
    }
    s += a.extra;
  }
  return s;
}

std::string ElementBytes(const TrafficElement& e) {
  const size_t n = e.groups.size();
  std::string s;
  Put32(s, static_cast<uint32_t>(e.groupCount.value_or(static_cast<int32_t>(n))));
  std::string body;
  std::vector<int32_t> offsets;
  // Group offsets count from the element's first byte. Three groups give a head of 16, and with
  // groups of 142 bytes the offsets are 16, 158 and 300.
  const size_t head = 4 + 4 * n;
  for (const TrafficGroup& g : e.groups) {
    offsets.push_back(g.offset.value_or(static_cast<int32_t>(head + body.size())));
    body += GroupBytes(g);
  }
  for (int32_t o : offsets) Put32(s, static_cast<uint32_t>(o));
  return s + body;
}

std::string ElementStatus(const TrafficElement& e, int bits) {
  std::vector<int> values;
  // Statuses are flattened in the order in which GroupBytes writes the arcs, so the n-th status
  // belongs to the element's n-th arc.
  for (const TrafficGroup& g : e.groups)
    for (const TrafficArc& a : g.arcs) values.push_back(a.status);
  std::string s = PackTrafficStatus(values, bits);
  // PackTrafficStatus starts with a two-byte count, so bytes 0 and 1 exist even for an element
  // without arcs.
  if (e.statusArcCount) {
    s[0] = static_cast<char>(*e.statusArcCount & 0xFF);
    s[1] = static_cast<char>(*e.statusArcCount >> 8);
  }
  s.resize(s.size() - std::min(s.size(), static_cast<size_t>(e.statusCut)));
  return s;
}

// A block: element count, offsets relative to the block, the parts.
std::string Block(const std::vector<std::string>& parts, uint16_t count, const std::vector<std::optional<int32_t>>& fixed) {
  std::string s;
  Put16(s, count);
  // Four parts give a head of 18; with parts of 5 bytes the offsets are 18, 23, 28 and 33. The
  // list fixed must hold an entry for each part.
  const size_t head = 2 + 4 * parts.size();
  size_t at = head;
  for (size_t i = 0; i < parts.size(); ++i) {
    Put32(s, static_cast<uint32_t>(fixed[i].value_or(static_cast<int32_t>(at))));
    at += parts[i].size();
  }
  for (const auto& p : parts) s += p;
  return s;
}

}  // namespace

std::string PackTrafficStatus(const std::vector<int>& values, int bits) {
  std::string s;
  Put16(s, static_cast<uint16_t>(values.size()));
  // Widths the format does not know still give one byte per value.
  const bool known = bits >= 1 && bits <= 8;
  // No value is split across bytes: 4 fit at 2 bits, and 2 at 3 bits with the low 2 bits left
  // zero.
  const int per = known ? 8 / bits : 1;
  for (size_t i = 0; i < values.size(); i += static_cast<size_t>(per)) {
    unsigned byte = 0;
    for (int k = 0; known && k < per; ++k) {
      const size_t j = i + static_cast<size_t>(k);
      // The mask keeps a value from spilling into its neighbours, and places past the last value
      // are zero. The first value takes the highest bits: 1, 2, 3, 0 at 2 bits give 01 10 11 00,
      // or 0x6C.
      const unsigned v = j < values.size() ? static_cast<unsigned>(values[j]) & ((1u << bits) - 1) : 0;
      byte |= v << (8 - bits * (k + 1));
    }
    s += static_cast<char>(byte);
  }
  return s;
}

// Both blocks are built before the header, which carries their lengths. The fixed part takes 48
// bytes and a city 14; a model tile at 2 bits has one city, 38 bytes of status and 1,786 of
// geometry, 1,886 in all.
std::string WriteTrafficRecord(const TrafficRecordDesc& d) {
  std::vector<std::string> geo, st;
  std::vector<std::optional<int32_t>> geoFixed, stFixed;
  for (const TrafficElement& e : d.elements) {
    geo.push_back(ElementBytes(e));
    geoFixed.push_back(e.geometryOffset);
    st.push_back(ElementStatus(e, d.bits));
    stFixed.push_back(e.statusOffset);
  }
  const uint16_t n = static_cast<uint16_t>(d.elements.size());
  const std::string status = d.withStatus ? Block(st, d.statusElementCount.value_or(n), stFixed) : std::string();
  const std::string geometry = d.withGeometry ? Block(geo, d.geometryElementCount.value_or(n), geoFixed) : std::string();
  const int32_t sl = d.statusLength.value_or(d.withStatus ? static_cast<int32_t>(status.size()) : -1);
  const int32_t gl = d.geometryLength.value_or(d.withGeometry ? static_cast<int32_t>(geometry.size()) : -1);

  std::string s;
  Put32(s, static_cast<uint32_t>(d.geometryVersion));
  Put16(s, d.bits);
  Put32(s, static_cast<uint32_t>(d.statusVersion));
  Put32(s, static_cast<uint32_t>(d.storeTime));
  Put32(s, static_cast<uint32_t>(d.left));
  Put32(s, static_cast<uint32_t>(d.bottom));
  Put32(s, static_cast<uint32_t>(d.right));
  Put32(s, static_cast<uint32_t>(d.top));
  Put16(s, d.kind);
  Put32(s, static_cast<uint32_t>(sl));
  Put32(s, static_cast<uint32_t>(gl));
  Put16(s, static_cast<uint16_t>(d.interval));
  Put16(s, d.cityCount.value_or(static_cast<uint16_t>(d.cities.size())));
  Put32(s, static_cast<uint32_t>(d.format));
  for (const TrafficCityEntry& c : d.cities) {
    Put16(s, static_cast<uint16_t>(c.id));
    Put32(s, static_cast<uint32_t>(c.time));
    Put32(s, 0);
    Put32(s, static_cast<uint32_t>(c.version));
  }
  // Status comes first, so the final cut eats into the geometry before it reaches the status.
  if (d.withStatus && sl != 0 && sl != -1) s += status;
  if (d.withGeometry && gl != 0 && gl != -1) s += geometry;
  s.resize(s.size() - std::min(s.size(), d.cut));
  return s;
}

// ---- offline files ----

namespace {

struct Layout {
  std::vector<int32_t> entries;
  std::string body;
};

// Each level has a 12-byte descriptor behind the header, so eight levels put the table at 248.
size_t TableStart(const TrafficFileDesc& d) { return 152 + 12 * d.levels.size(); }

Layout LayOut(const TrafficFileDesc& d) {
  Layout l;
  // A given table is used as it stands with its body; tiles and emptyEntry then play no part.
  if (d.entries) {
    l.entries = *d.entries;
    l.body = d.body;
    return l;
  }
  size_t count = 0;
  for (const TrafficLevel& lv : d.levels) count += static_cast<size_t>(lv.extentX) * lv.extentY;
  // Entries count from byte 152, while a level's tablePos counts from the file's start. The
  // model's eight-level city has 6 * 4 + 2 * 16 = 56 tiles, so its first record gets the entry 96
  // + 224 = 320 and lies at byte 472.
  const size_t recordsAt = TableStart(d) + 4 * count - 152;
  for (size_t k = 0; k < d.levels.size(); ++k) {
    const TrafficLevel& lv = d.levels[k];
    // Here y runs fastest: a tile's entry within its level is dx * extentY + dy. A tile without a
    // record still takes an entry, or the later ones would shift.
    for (int dx = 0; dx < lv.extentX; ++dx) {
      for (int dy = 0; dy < lv.extentY; ++dy) {
        auto it = d.tiles.find({d.firstLevel + static_cast<int>(k), lv.firstX + dx, lv.firstY + dy});
        if (it == d.tiles.end()) {
          l.entries.push_back(d.emptyEntry);
        } else {
          l.entries.push_back(static_cast<int32_t>(recordsAt + l.body.size()));
          l.body += it->second;
        }
      }
    }
  }
  return l;
}

}  // namespace

std::string TrafficFileCheckMd5(const std::string& file) {
  if (file.size() <= 152) return Md5Hex(std::string());
  const size_t n = file.size();
  // The limit is 152 plus three samples, so above it the samples never overlap. A file of
  // 1,000,152 bytes is sampled at 152, 333,485 and 795,352; a byte changed between the samples
  // leaves the MD5 as it was.
  if (n <= 614552) return Md5Hex(file.substr(152));
  const size_t sample = 204800;
  return Md5Hex(file.substr(152, sample) + file.substr(152 + (n - 152) / 3, sample) + file.substr(n - sample, sample));
}

std::string WriteTrafficFile(const TrafficFileDesc& d) {
  const Layout l = LayOut(d);
  std::string s(152, '\0');
  for (size_t i = 0; i < d.name.size() && i < 16; ++i) s[32 + i] = d.name[i];
  auto put16 = [&](size_t at, int16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  };
  put16(64, d.format);
  put16(66, d.dataVersion);
  put16(68, d.levelCount.value_or(static_cast<int16_t>(d.levels.size())));
  put16(70, d.firstLevel);
  put16(72, d.offsetCount.value_or(static_cast<int16_t>(l.entries.size())));
  Set32(s, 74, static_cast<uint32_t>(d.left));
  Set32(s, 78, static_cast<uint32_t>(d.bottom));
  Set32(s, 82, static_cast<uint32_t>(d.right));
  Set32(s, 86, static_cast<uint32_t>(d.top));
  // The position advances by the true table sizes even where a level overrides its own, so the
  // other levels still point at their entries.
  size_t tablePos = TableStart(d);
  for (const TrafficLevel& lv : d.levels) {
    Put16(s, lv.firstX);
    Put16(s, lv.firstY);
    Put16(s, lv.extentX);
    Put16(s, lv.extentY);
    Put32(s, static_cast<uint32_t>(lv.tablePos.value_or(static_cast<int32_t>(tablePos))));
    tablePos += 4 * static_cast<size_t>(lv.extentX) * lv.extentY;
  }
  for (int32_t e : l.entries) Put32(s, static_cast<uint32_t>(e));
  s += l.body;
  // Padding has to come before the MD5, which covers it. A padTo below the current size changes
  // nothing.
  if (d.padTo > s.size()) s.resize(d.padTo, '\0');
  std::string md5 = d.md5.value_or(TrafficFileCheckMd5(s));
  if (d.upperMd5) {
    for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // The text fills the last 32 header bytes. It can go in after hashing because the MD5 skips the
  // header; a shorter override is filled up with zeros and a longer one is cut.
  for (size_t i = 0; i < 32; ++i) s[120 + i] = i < md5.size() ? md5[i] : '\0';
  return s;
}

// Walks the levels as LayOut does, and the two loops must stay in step for the order to match the
// table. Records outside the levels' extents appear in neither.
std::vector<std::pair<std::tuple<int, int, int>, std::string>> TrafficFileTiles(const TrafficFileDesc& d) {
  std::vector<std::pair<std::tuple<int, int, int>, std::string>> out;
  for (size_t k = 0; k < d.levels.size(); ++k) {
    const TrafficLevel& lv = d.levels[k];
    for (int dx = 0; dx < lv.extentX; ++dx) {
      for (int dy = 0; dy < lv.extentY; ++dy) {
        const std::tuple<int, int, int> key{d.firstLevel + static_cast<int>(k), lv.firstX + dx, lv.firstY + dy};
        auto it = d.tiles.find(key);
        if (it != d.tiles.end()) out.emplace_back(key, it->second);
      }
    }
  }
  return out;
}

// ---- model ----

namespace {

// Unsigned arithmetic wraps, so a seed gives the same values on every platform. The order of a and
// b matters.
uint32_t Mix(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

}  // namespace

TrafficRecordDesc TrafficModel::Tile(int level, int x, int y, int bits) const {
  TrafficRecordDesc d;
  d.bits = static_cast<uint16_t>(bits);
  const uint32_t h = Mix(Mix(seed, static_cast<uint32_t>(level)), Mix(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
  d.geometryVersion = 3;
  d.statusVersion = static_cast<int32_t>(h % 1000);
  d.storeTime = 1700000000;
  // Tiles from level 16 up are half as wide, so indexes double for the same place: 100 * 16384 and
  // 200 * 8192 are both 1,638,400.
  const int32_t size = level >= 16 ? 8192 : 16384;
  d.left = x * size;
  d.bottom = y * size;
  d.right = d.left + size;
  d.top = d.bottom + size;
  d.cities = {{131, 1700000000 + static_cast<int32_t>(h % 100), 2}};
  // Roads of the tile: four elements (two across, two along), each with a
  // group per road class; arcs run along the road in short pieces.
  const int mask = (1 << bits) - 1;
  for (int e = 0; e < 4; ++e) {
    TrafficElement el;
    const bool across = e % 2 == 0;
    // Roads start 256 apart, shift by at most 63 and wobble by at most 4, so parallel ones never
    // meet and the largest value is 128 + 768 + 63 + 4 = 963.
    const int16_t at = static_cast<int16_t>(128 + 256 * e + static_cast<int>(Mix(h, e) % 64));
    for (int c = 0; c < 3; ++c) {
      TrafficGroup g;
      g.styleId = kStyleIds[c];
      for (int a = 0; a < 4; ++a) {
        TrafficArc arc;
        // A class covers 340 units with four arcs 85 apart. An arc spans 70, which leaves gaps of
        // 15, and the road's last point is at 680 + 255 + 70 = 1,005.
        const int from = c * 340 + a * 85;
        for (int p = 0; p < 8; ++p) {
          const int16_t along = static_cast<int16_t>(from + p * 10);
          const int16_t wobble = static_cast<int16_t>(at + static_cast<int>(Mix(h, e * 97 + c * 13 + a * 7 + p) % 5));
          arc.points.push_back(across ? std::make_pair(along, wobble) : std::make_pair(wobble, along));
        }
        // Hashing from h + 1 draws the status apart from the points; the mask limits it to 0 to 3
        // at 2 bits.
        arc.status = static_cast<int>(Mix(h + 1, e * 31 + c * 7 + a)) & mask;
        g.arcs.push_back(arc);
      }
      el.groups.push_back(g);
    }
    d.elements.push_back(el);
  }
  return d;
}

// The records do not depend on dataVersion, and the MD5 skips the header, so two versions of a
// city's file differ in the version field alone.
TrafficFileDesc TrafficModel::CityFile(int city, int dataVersion) const {
  TrafficFileDesc f;
  f.dataVersion = static_cast<int16_t>(dataVersion);
  f.name = city == 0 ? "country" : "city" + std::to_string(city);
  if (city == 0) {
    f.firstLevel = 6;
    f.left = 0;
    f.bottom = 0;
    f.right = 1 << 30;
    f.top = 1 << 30;
    for (int level = 6; level <= 9; ++level) f.levels.push_back({10, 5, 2, 2, std::nullopt});
  } else {
    // Other cities sit east of 131, one box apart per id step.
    const int32_t shift = (city - 131) * 2;
    f.firstLevel = 10;
    f.left = kLeft + shift * 16384;
    f.bottom = kBottom;
    f.right = kRight + shift * 16384;
    f.top = kTop;
    for (int level = 10; level <= 17; ++level) {
      // Doubled indexes and extents cover the same box with the smaller tiles: city 132 has shift
      // 2, so its columns start at 102 with 2 tiles, and from level 16 at 204 with 4. Ids from 81
      // up keep the unsigned column at 0 or more.
      const int scale = level >= 16 ? 2 : 1;
      f.levels.push_back({static_cast<uint16_t>((100 + shift) * scale), static_cast<uint16_t>(50 * scale),
                          static_cast<uint16_t>(2 * scale), static_cast<uint16_t>(2 * scale), std::nullopt});
    }
  }
  for (size_t k = 0; k < f.levels.size(); ++k) {
    const TrafficLevel& lv = f.levels[k];
    const int level = f.firstLevel + static_cast<int>(k);
    for (int dx = 0; dx < lv.extentX; ++dx) {
      for (int dy = 0; dy < lv.extentY; ++dy) {
        const int x = lv.firstX + dx, y = lv.firstY + dy;
        // Every seventh tile has no traffic.
        if ((Mix(seed, static_cast<uint32_t>(level * 1000 + x * 31 + y)) % 7) == 0) continue;
        f.tiles[{level, x, y}] = WriteTrafficRecord(Tile(level, x, y));
      }
    }
  }
  return f;
}

}  // namespace peer_mapdata
