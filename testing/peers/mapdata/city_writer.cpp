/*
 * Builds synthetic city map files, patches that turn one such file into another, and style update
 * segments, each with optional deliberate damage. WriteCityFile makes the cells and their records,
 * lays out the tables by offset, fills them in, and adds the string block, index and digest. The
 * CityFile it returns also keeps absolute ranges and cell positions, which WriteMapDataPatch uses
 * to cut up both versions. Digests are computed last, over the damaged bytes, so a damaged file
 * still carries a matching digest unless a wrong one is asked for. The only state kept between
 * calls is the tile cache in CellTile.
 */
#include "testing/peers/mapdata/city_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "mapkit/vi/com/util/bspatch/bspatch.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/tile_writer.h"

namespace peer_mapdata {

namespace {

// Little-endian, written in place: the string must already reach past the written bytes, as
// nothing here grows it.
void PutU16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& s, size_t at, uint32_t v) {
  PutU16(s, at, v & 0xFFFF);
  PutU16(s, at + 2, v >> 16);
}
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  PutU32(s, 0, v);
  return s;
}
// Read through unsigned char, because a plain char of 0x80 or more may be negative and would
// spread its sign into the higher bytes. The caller makes sure four bytes are there.
uint32_t GetU32(const std::string& s, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// compressBound gives the worst-case size, so the buffer cannot run out. compress then sets n to
// the length used, and the string is cut to it.
std::string Zlib(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size()) !=
      Z_OK)
    throw std::runtime_error("zlib compress failed");
  out.resize(n);
  return out;
}

// The size must be exact. Longer data fails for want of room, and shorter data is caught by the
// check of n.
std::string Inflate(const std::string& z, size_t size) {
  std::string out(size, '\0');
  uLongf n = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) !=
          Z_OK ||
      n != size)
    throw std::runtime_error("zlib inflate failed");
  return out;
}

// Columns, rows and cell size at the four nested levels: block set, block, parcel and cell.
// SmallCity's 8192 square with grid 2,2, 2,1, 2,1, 2,2 gives widths 4096, 2048, 1024, 512 and
// heights 4096, 4096, 4096, 2048.
struct Grid {
  int c[4], r[4];
  int64_t w[4], h[4];
};

Grid GridOf(const CityDesc& d, const CityLayerDesc& l) {
  Grid g{};
  for (int i = 0; i < 4; ++i) {
    // Even entries are columns and odd ones rows. Raising them to at least 1 avoids a division by
    // zero below and gives each level at least one cell.
    g.c[i] = std::max<int>(1, l.grid[2 * i]);
    g.r[i] = std::max<int>(1, l.grid[2 * i + 1]);
  }
  int64_t w = int64_t(d.right) - d.left, h = int64_t(d.top) - d.bottom;
  for (int i = 0; i < 4; ++i) {
    // Each level divides the size left by the one before. The division rounds down, so a bound
    // that does not divide evenly leaves a strip at the right or top uncovered.
    w /= g.c[i];
    h /= g.r[i];
    g.w[i] = w;
    g.h[i] = h;
  }
  return g;
}

std::string CellTileUncached(const CityCellPath& path, uint32_t seed, uint32_t padding,
                             std::vector<std::string>& segments, const RecordSchema& schema);

// The tile of a cell with its texts moved into the city's string list. Tests
// write the same cities many times over; a tile depends only on its path,
// seed, padding and the list so far, so the result is kept.
std::string CellTile(const CityCellPath& path, uint32_t seed, uint32_t padding, std::vector<std::string>& segments,
                     const RecordSchema& schema) {
  static std::mutex lock;
  static std::map<std::string, std::pair<std::string, std::vector<std::string>>> made;
  std::string key = path.Text() + "|" + std::to_string(seed) + "|" + std::to_string(padding);
  // The list so far belongs in the key because the name indexes in the tile depend on it. The zero
  // byte in front of each text keeps the lists {"ab"} and {"a", "b"} apart.
  for (const std::string& s : segments) key += '\0' + s;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = made.find(key);
    if (it != made.end()) {
      // A hit must have the same effect as building the tile, so the caller's list is replaced by
      // the one that stood after the first build.
      segments = it->second.second;
      return it->second.first;
    }
  }
  // Built without holding the lock. Two threads may make the same tile at once; emplace then keeps
  // the first entry, and both return their own copy.
  std::string bytes = CellTileUncached(path, seed, padding, segments, schema);
  std::lock_guard<std::mutex> g(lock);
  made.emplace(key, std::make_pair(bytes, segments));
  return bytes;
}

std::string CellTileUncached(const CityCellPath& path, uint32_t seed, uint32_t padding,
                             std::vector<std::string>& segments, const RecordSchema& schema) {
  TileDesc t = SyntheticCityTile(path.Text(), seed);
  for (TileLayer& l : t.layers) {
    for (TileSet& s : l.sets) {
      for (TileObject& o : s.objects) {
        if (o.text.empty()) continue;
        const std::string text = Utf16ToUtf8(o.text);
        // Each distinct text is stored once. With {"A", "B"} in the list, an object named "B" gets
        // index 1, and one named "C" is appended and gets 2. Indexes already handed out stay valid
        // because the list only grows at its end.
        auto it = std::find(segments.begin(), segments.end(), text);
        if (it == segments.end()) it = segments.insert(segments.end(), text);
        o.nameIndex = static_cast<int>(it - segments.begin());
        o.text.clear();
      }
    }
  }
  std::string bytes = WriteProtobufTile(t, schema);
  if (padding) {
    bytes += '\x7A';  // field 15, length-delimited
    // The length as a varint, seven bits a byte with the lowest first and the high bit set while
    // more follow: 300 becomes AC 02.
    for (uint32_t v = padding; ; v >>= 7) {
      if (v < 0x80) {
        bytes += static_cast<char>(v);
        break;
      }
      bytes += static_cast<char>((v & 0x7F) | 0x80);
    }
    // Varied bytes, so that zlib cannot make them small.
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < padding; ++i) {
      // A linear congruential generator, of which the top byte is taken since the low bits repeat
      // after short periods. The same seed gives the same bytes, which the tile cache relies on.
      x = x * 1103515245u + 12345u;
      bytes += static_cast<char>(x >> 24);
    }
  }
  return bytes;
}

struct Tables {
  std::vector<uint32_t> entries;
  uint32_t at = 0;  // relative to the base
};

}  // namespace

// Layer and four indexes, such as "0/3/1/0/2". The text seeds the synthetic tile, forms part of
// the cache key and matches cells between two versions in the patch writer.
std::string CityCellPath::Text() const {
  return std::to_string(layer) + "/" + std::to_string(i1) + "/" + std::to_string(i2) + "/" + std::to_string(i3) +
         "/" + std::to_string(i4);
}

// The first 32 bytes are left out because they hold the digest itself. Above 1048576 bytes of
// content only three pieces count: for a file of 2000000 bytes they start at 32, 1000000 and
// 1795200. A change between the pieces leaves the digest as it was.
std::string CityFileDigest(const std::string& file) {
  const int64_t size = static_cast<int64_t>(file.size());
  if (size < 32) return "";
  if (size - 32 <= 1048576) return Md5Hex(file.substr(32));
  const int64_t piece = 204800;
  return Md5Hex(file.substr(32, piece) + file.substr(static_cast<size_t>(size / 2), piece) +
                file.substr(static_cast<size_t>(size - piece), piece));
}

CityDesc SmallCity(uint32_t seed) {
  CityDesc d;
  d.seed = seed;
  d.cityId = 131;
  d.cityBound[0] = 100;
  d.cityBound[1] = 200;
  d.cityBound[2] = 8000;
  d.cityBound[3] = 8100;
  d.left = 0x1000000;
  d.bottom = 0x400000;
  d.right = d.left + 8192;
  d.top = d.bottom + 8192;
  d.minLevel = 10;
  d.maxLevel = 14;
  CityLayerDesc hi;
  hi.dataLevel = 17;
  hi.levelCount = 3;
  // Column and row pairs for the four levels: 4 block sets of 2 blocks of 2 parcels of 4 cells, 64
  // cells in each of the two layers.
  const int8_t grid[8] = {2, 2, 2, 1, 2, 1, 2, 2};
  std::copy(grid, grid + 8, hi.grid);
  CityLayerDesc lo = hi;
  lo.dataLevel = 13;
  lo.levelCount = 2;
  d.layers = {hi, lo};
  // The first matching rule wins, so the absent regions come before the rules on i4. Together they
  // leave out a block set, a block, parcels and single cells, which puts a missing entry into
  // tables of each depth.
  d.cellKind = [](const CityCellPath& p) {
    if (p.layer == 1 && p.i1 == 3) return CellKind::kAbsent;               // a whole block set
    if (p.layer == 0 && p.i1 == 1 && p.i2 == 1) return CellKind::kAbsent;  // a whole block
    if (p.layer == 0 && p.i1 == 2 && p.i3 == 1) return CellKind::kAbsent;  // whole parcels
    if (p.i4 == 1) return CellKind::kRaw;
    if (p.i4 == 2 && p.i1 == 0) return CellKind::kEmpty;
    if (p.i4 == 3 && p.i1 == 1) return CellKind::kAbsent;
    return CellKind::kZlib;
  };
  return d;
}

CityDesc TinyCity(uint32_t seed) {
  CityDesc d = SmallCity(seed);
  CityLayerDesc one = d.layers[0];
  // 2 block sets of 1 block of 2 parcels of 8 cells make 32 cells. Of the kinds taken over from
  // SmallCity only the rules on i4 can match here, so no table is left out.
  const int8_t grid[8] = {2, 1, 1, 1, 2, 1, 2, 4};
  std::copy(grid, grid + 8, one.grid);
  // One layer now covers all five levels, 10 to 14.
  one.levelCount = 5;
  d.layers = {one};
  return d;
}

// Offsets inside the file count from a base that follows the index, and the index needs the length
// of the part behind it. So the whole part is laid out first with a cursor, then filled, and only
// then are the index and the base made. The grid, counts and offsets of a layer may be overridden
// in the written words, but the layout keeps using the real ones.
CityFile WriteCityFile(const CityDesc& d, const RecordSchema& schema) {
  CityFile f;
  const int n = static_cast<int>(d.layers.size());
  struct LayerPlan {
    Grid g;
    Tables setTable;
    std::vector<Tables> sets, blocks, parcels;  // records, depth-first
  };
  std::vector<LayerPlan> plans(n);
  std::vector<std::string> records;  // record bytes by cell ordinal ("" without one)

  // Cells, their kinds and tiles.
  int running = d.minLevel;
  std::vector<int> firstLevels(n);
  // Levels are handed out from the last layer upwards: in SmallCity layer 1 gets 10 to 11 and
  // layer 0 gets 12 to 14.
  for (int l = n - 1; l >= 0; --l) {
    firstLevels[l] = running;
    running += d.layers[l].levelCount;
  }
  for (int l = 0; l < n; ++l) {
    const Grid g = GridOf(d, d.layers[l]);
    plans[l].g = g;
    const uint32_t n1 = g.c[0] * g.r[0], n2 = g.c[1] * g.r[1], n3 = g.c[2] * g.r[2], n4 = g.c[3] * g.r[3];
    for (uint32_t i1 = 0; i1 < n1; ++i1)
      for (uint32_t i2 = 0; i2 < n2; ++i2)
        for (uint32_t i3 = 0; i3 < n3; ++i3)
          for (uint32_t i4 = 0; i4 < n4; ++i4) {
            CityCell c;
            c.path = {l, i1, i2, i3, i4};
            c.kind = d.cellKind ? d.cellKind(c.path) : CellKind::kZlib;
            c.firstLevel = firstLevels[l];
            c.lastLevel = firstLevels[l] + d.layers[l].levelCount - 1;
            c.dataLevel = d.layers[l].dataLevel;
            c.w = static_cast<int32_t>(g.w[3]);
            c.h = static_cast<int32_t>(g.h[3]);
            const uint32_t idx[4] = {i1, i2, i3, i4};
            int64_t x = d.left, y = d.bottom;
            // The index modulo the columns is the column, and the quotient is the row, counted
            // from the lower left. In SmallCity indexes 3, 1, 0, 2 add 4096 + 2048 to x and 4096 +
            // 2048 to y.
            for (int k = 0; k < 4; ++k) {
              x += (idx[k] % g.c[k]) * g.w[k];
              y += (idx[k] / g.c[k]) * g.h[k];
            }
            c.x = static_cast<int32_t>(x);
            c.y = static_cast<int32_t>(y);
            // Empty and absent cells get no tile. The loop order matters, since each tile may add
            // texts to the shared list and so decides the later indexes.
            if (c.kind == CellKind::kZlib || c.kind == CellKind::kRaw) {
              const uint32_t seed = d.cellSeed ? d.cellSeed(c.path) : d.seed;
              c.tile = CellTile(c.path, seed, d.tilePadding, f.segments, schema);
            }
            f.cells.push_back(c);
          }
  }
  // Appended after all tiles are made, so the indexes already stored in them still point to the
  // right texts.
  for (const std::string& s : d.extraSegments) f.segments.push_back(s);

  // Entity records.
  records.resize(f.cells.size());
  for (size_t i = 0; i < f.cells.size(); ++i) {
    CityCell& c = f.cells[i];
    if (c.kind != CellKind::kZlib && c.kind != CellKind::kRaw) continue;
    std::string body = c.tile;
    uint32_t stored = 0;
    if (c.kind == CellKind::kZlib) {
      std::string z = Zlib(c.tile);
      // The compressed body is used only when it is smaller. Otherwise the cell turns raw, which a
      // stored length of 0 marks in the record.
      if (z.size() < c.tile.size()) {
        body = z;
        stored = static_cast<uint32_t>(z.size());
      } else {
        c.kind = CellKind::kRaw;
      }
    }
    uint32_t size = static_cast<uint32_t>(c.tile.size()), version = 2000;
    auto br = d.entityBreaks.find(static_cast<int>(i));
    if (br != d.entityBreaks.end()) {
      // Zeroing the first byte spoils the zlib header. The test of stored leaves raw bodies alone.
      if (br->second.badZlib && stored) body[0] = 0;
      if (br->second.version) version = *br->second.version;
    }
    // A 16-byte record header: cell ordinal, version, raw size, stored size. The overrides below
    // therefore go to offsets 8 and 12; recordLength and storedLength keep the true lengths.
    std::string rec = U32(static_cast<uint32_t>(i)) + U32(version) + U32(size) + U32(stored);
    if (br != d.entityBreaks.end()) {
      if (br->second.size) PutU32(rec, 8, *br->second.size);
      if (br->second.stored) PutU32(rec, 12, *br->second.stored);
    }
    records[i] = rec + body;
    c.recordLength = static_cast<uint32_t>(records[i].size());
    c.storedLength = static_cast<uint32_t>(body.size());
  }

  // Which tables exist: any cell below them with data.
  auto present = [&](int l, int depth, uint32_t i1, uint32_t i2, uint32_t i3) {
    for (const CityCell& c : f.cells) {
      // Empty cells count as present, because their 0 entry needs a table to stand in.
      if (c.path.layer != l || c.kind == CellKind::kAbsent) continue;
      if (c.path.i1 != i1) continue;
      if (depth >= 2 && c.path.i2 != i2) continue;
      if (depth >= 3 && c.path.i3 != i3) continue;
      return true;
    }
    return false;
  };

  // Layout relative to the base: header, layer headers, tables, entities.
  uint32_t cursor = 256 + 64 * n;
  const uint32_t tablesAt = cursor;
  struct Placed {
    int l, depth;
    uint32_t i1, i2, i3, at, entries;
  };
  // Tables in file order, depth first with each parent before its children. Space is reserved now
  // and the entries are filled in later, when all offsets are known.
  std::vector<Placed> placed;
  for (int l = 0; l < n; ++l) {
    const Grid& g = plans[l].g;
    const uint32_t n1 = g.c[0] * g.r[0], n2 = g.c[1] * g.r[1], n3 = g.c[2] * g.r[2];
    plans[l].setTable.at = cursor;
    // 0xFFFFFFFF marks a child that is absent; present ones get their offset in the loop.
    plans[l].setTable.entries.assign(n1, 0xFFFFFFFFu);
    cursor += 4 * n1;
    for (uint32_t i1 = 0; i1 < n1; ++i1) {
      if (!present(l, 1, i1, 0, 0)) continue;
      placed.push_back({l, 1, i1, 0, 0, cursor, n2});
      plans[l].setTable.entries[i1] = cursor;
      cursor += 4 * n2;
      for (uint32_t i2 = 0; i2 < n2; ++i2) {
        if (!present(l, 2, i1, i2, 0)) continue;
        placed.push_back({l, 2, i1, i2, 0, cursor, n3});
        cursor += 4 * n3;
        for (uint32_t i3 = 0; i3 < n3; ++i3) {
          if (!present(l, 3, i1, i2, i3)) continue;
          placed.push_back({l, 3, i1, i2, i3, cursor, static_cast<uint32_t>(g.c[3] * g.r[3])});
          cursor += 4 * g.c[3] * g.r[3];
        }
      }
    }
  }
  const uint32_t entitiesAt = cursor;
  // Three cases: 0xFFFFFFFF for an absent cell, 0 for an empty one, otherwise the record's offset.
  // Zero cannot be mistaken for a record, as the header lies there.
  std::vector<uint32_t> entryOf(f.cells.size(), 0xFFFFFFFFu);
  for (size_t i = 0; i < f.cells.size(); ++i) {
    if (f.cells[i].kind == CellKind::kEmpty) entryOf[i] = 0;
    if (records[i].empty()) continue;
    entryOf[i] = cursor;
    cursor += static_cast<uint32_t>(records[i].size());
  }
  const uint32_t headerPart = cursor;

  std::string part(headerPart, '\0');
  // Header.
  PutU32(part, 0, d.cityId);
  PutU32(part, 4, d.version);
  PutU32(part, 8, d.dataVersion);
  std::string magic = d.magicBytes ? *d.magicBytes : d.magic;
  // Cut or padded to exactly 16 bytes, so that the replace below does not change the length of the
  // part and move what follows.
  magic.resize(16, '\0');
  part.replace(12, 16, magic);
  for (int i = 0; i < 16; ++i) part[28 + i] = static_cast<char>(0xA0 + i);
  for (int i = 0; i < 4; ++i) PutU32(part, 44 + 4 * i, static_cast<uint32_t>(d.cityBound[i]));
  PutU32(part, 60, static_cast<uint32_t>(d.left));
  PutU32(part, 64, static_cast<uint32_t>(d.bottom));
  PutU32(part, 68, static_cast<uint32_t>(d.right));
  PutU32(part, 72, static_cast<uint32_t>(d.top));
  PutU16(part, 76, d.minLevel);
  PutU16(part, 78, d.maxLevel);
  PutU32(part, 80, d.layerCountWord ? *d.layerCountWord : static_cast<uint32_t>(n));
  // The list starts at 84 with 8 bytes a layer, so entries 0 to 20 fit. One more would run past
  // 256 into the first layer header.
  for (int l = 0; l < n && 84 + 8 * l + 8 <= 256; ++l) {
    const CityLayerDesc& ld = d.layers[l];
    PutU32(part, 84 + 8 * l, ld.recordOffset ? *ld.recordOffset : 256 + 64 * l);
    PutU16(part, 88 + 8 * l, static_cast<uint16_t>(ld.dataLevel));
    PutU16(part, 90 + 8 * l, static_cast<uint16_t>(ld.recordLevelCount ? *ld.recordLevelCount : ld.levelCount));
  }
  // Layer headers.
  for (int l = 0; l < n; ++l) {
    const CityLayerDesc& ld = d.layers[l];
    const size_t at = 256 + 64 * l;
    for (int k = 0; k < 8; ++k) {
      // An override shorter than 8 entries falls back to the real grid for the rest.
      const int8_t v = ld.gridWritten && k < static_cast<int>(ld.gridWritten->size()) ? (*ld.gridWritten)[k] : ld.grid[k];
      part[at + k] = static_cast<char>(v);
    }
    PutU32(part, at + 8, 0);
    PutU32(part, at + 12, ld.blockSetCount ? *ld.blockSetCount : static_cast<uint32_t>(plans[l].setTable.entries.size()));
    PutU32(part, at + 16, ld.tableOffset ? *ld.tableOffset : plans[l].setTable.at);
  }
  // Tables.
  for (int l = 0; l < n; ++l) {
    const Tables& t = plans[l].setTable;
    for (size_t k = 0; k < t.entries.size(); ++k) PutU32(part, t.at + 4 * k, t.entries[k]);
  }
  // Compares only the indexes that count at the given depth. A table that was not placed yields
  // 0xFFFFFFFF, which is just the mark for an absent child.
  auto placedAt = [&](int l, int depth, uint32_t i1, uint32_t i2, uint32_t i3) -> uint32_t {
    for (const Placed& p : placed) {
      if (p.l == l && p.depth == depth && p.i1 == i1 && (depth < 2 || p.i2 == i2) && (depth < 3 || p.i3 == i3))
        return p.at;
    }
    return 0xFFFFFFFFu;
  };
  for (const Placed& p : placed) {
    for (uint32_t k = 0; k < p.entries; ++k) {
      uint32_t v = 0xFFFFFFFFu;
      if (p.depth == 1) v = placedAt(p.l, 2, p.i1, k, 0);
      if (p.depth == 2) v = placedAt(p.l, 3, p.i1, p.i2, k);
      if (p.depth == 3) {
        // At the lowest depth an entry leads to a cell's record instead of a table, so the cell
        // with this i4 is looked up and its entry may be overridden.
        for (size_t i = 0; i < f.cells.size(); ++i) {
          const CityCellPath& c = f.cells[i].path;
          if (c.layer == p.l && c.i1 == p.i1 && c.i2 == p.i2 && c.i3 == p.i3 && c.i4 == k) {
            v = entryOf[i];
            auto br = d.entityBreaks.find(static_cast<int>(i));
            if (br != d.entityBreaks.end() && br->second.entry) v = *br->second.entry;
          }
        }
      }
      PutU32(part, p.at + 4 * k, v);
    }
  }
  // Entity records.
  for (size_t i = 0; i < f.cells.size(); ++i) {
    if (!records[i].empty()) part.replace(entryOf[i], records[i].size(), records[i]);
  }

  // String block.
  std::unique_ptr<google::protobuf::Message> list = schema.New("SegmentListMessage");
  for (const std::string& s : f.segments) Msg(list.get()).Add("segments", s);
  f.segmentList = Msg(list.get()).Serialize();
  // Without texts there is neither a string block nor an index entry for it.
  std::string strings = f.segmentList.empty() ? std::string() : Zlib(f.segmentList);
  if (d.badStringZlib && !strings.empty()) strings[0] = 0;

  // Index.
  std::unique_ptr<google::protobuf::Message> index = schema.New("SubDataIndexList");
  // Kind 0 covers everything from the header to the last record, and kind 1 the string block right
  // behind it. Both offsets count from the base.
  if (!d.noHeaderEntry) {
    Msg(index.get()).AddSub("indexes").Set("kind", 0).Set("offset", d.headerEntryOffset ? *d.headerEntryOffset : 0u)
        .Set("length", headerPart);
  }
  if (!d.noStringEntry && !strings.empty()) {
    Msg(index.get()).AddSub("indexes").Set("kind", 1).Set("offset", d.stringOffset ? *d.stringOffset : headerPart)
        .Set("length", d.stringStored ? *d.stringStored : static_cast<uint32_t>(strings.size()))
        .Set("raw_length", d.stringRawLength ? *d.stringRawLength : static_cast<uint32_t>(f.segmentList.size()));
  }
  const std::string indexBytes = Msg(index.get()).Serialize();
  f.indexLength = static_cast<uint32_t>(indexBytes.size());
  // 32 digest characters and the 4-byte length word come before the index. The true index length
  // is used even if the written word is overridden.
  f.base = 36 + f.indexLength;

  // Placeholder for the digest, which can be computed only after the strings and padding are in
  // place.
  std::string file(32, '0');
  file += U32(d.indexLengthWord ? *d.indexLengthWord : f.indexLength);
  file += indexBytes + part;
  if (!d.noStringEntry) file += strings;
  if (d.padToSize > static_cast<int64_t>(file.size())) file.resize(static_cast<size_t>(d.padToSize), '\0');
  std::string digest = CityFileDigest(file);
  // Changes the first character whatever it was: 'a' becomes 'b', anything else 'a'.
  if (d.wrongDigest) digest[0] = digest[0] == 'a' ? 'b' : 'a';
  file.replace(0, 32, digest);

  // From here on positions are absolute in the file, with exclusive ends. Padding lies outside all
  // the ranges.
  f.tablesBegin = f.base + tablesAt;
  f.tablesEnd = f.base + entitiesAt;
  f.entitiesBegin = f.base + entitiesAt;
  f.entitiesEnd = f.base + headerPart;
  f.stringsBegin = f.stringsEnd = f.base + headerPart;
  if (!d.noStringEntry) f.stringsEnd += static_cast<int64_t>(strings.size());
  for (size_t i = 0; i < f.cells.size(); ++i) {
    if (!records[i].empty()) f.cells[i].recordAt = f.base + entryOf[i];
  }
  f.bytes = std::move(file);
  return f;
}

// ---- patches ----

namespace {

// The control, difference and extra streams from old to new.
std::string DiffStreams(const std::string& old, const std::string& nw, uint32_t* c, uint32_t* dl, uint32_t* e) {
  _zenmo_vi::bin_patch p;
  if (_zenmo_vi::bin_patch_diff(&p, reinterpret_cast<const unsigned char*>(old.data()), static_cast<int>(old.size()),
                                reinterpret_cast<const unsigned char*>(nw.data()), static_cast<int>(nw.size())) != 0)
    throw std::runtime_error("bin_patch_diff failed");
  std::string out;
  // Appended in the order control, difference, extra, which is the order of the three lengths in
  // the record. The bytes have to be copied before bin_patch_free.
  for (const _zenmo_vi::bin_block* b : {&p.ctrl, &p.diff, &p.extra})
    out.append(reinterpret_cast<const char*>(b->data), b->length);
  *c = p.ctrl.length;
  *dl = p.diff.length;
  *e = p.extra.length;
  _zenmo_vi::bin_patch_free(&p);
  return out;
}

// Eight words and then the streams: old offset, old length, kind, old size, new size, and the
// three stream lengths. The old length counts bytes in the old file, while the old size is that of
// the data diffed, which may be inflated. The breaks in WriteMapDataPatch rely on the kind at 8,
// the old size at 12 and the extra length at 28.
std::string ControlRecord(uint32_t oldAt, uint32_t oldLen, uint32_t kindWord, const std::string& old,
                          const std::string& nw) {
  uint32_t c = 0, dl = 0, e = 0;
  const std::string streams = DiffStreams(old, nw, &c, &dl, &e);
  return U32(oldAt) + U32(oldLen) + U32(kindWord) + U32(static_cast<uint32_t>(old.size())) +
         U32(static_cast<uint32_t>(nw.size())) + U32(c) + U32(dl) + U32(e) + streams;
}

// Stored length, raw length, then the data; a stored length of 0 means uncompressed. The bad zlib
// case therefore forces compression first, or there would be no zlib data to spoil.
std::string Frame(const std::string& record, bool compressed, bool badZlib, bool hugeRaw) {
  std::string stored = compressed ? Zlib(record) : record;
  if (badZlib) {
    if (!compressed) stored = Zlib(record);
    compressed = true;
    stored[0] = 0;
  }
  return U32(compressed ? static_cast<uint32_t>(stored.size()) : 0) +
         U32(hugeRaw ? 0x7FFFFFFFu : static_cast<uint32_t>(record.size())) + stored;
}

// A run of entity records with the bodies inflated.
std::string Expand(const std::string& run) {
  std::string out;
  size_t pos = 0;
  while (pos < run.size()) {
    // The run must consist of whole records. With size 1000 and stored 300, 316 bytes are read and
    // 1016 put out. The header is copied unchanged, so its stored word still says 300.
    const uint32_t n = GetU32(run, pos + 8), t = GetU32(run, pos + 12);
    out += run.substr(pos, 16);
    out += t ? Inflate(run.substr(pos + 16, t), n) : run.substr(pos + 16, n);
    pos += 16 + (t ? t : n);
  }
  return out;
}

// Kind 11 copies a region of the old file, 8 patches one and 9 carries its bytes inline. oldAt is
// an absolute position in the old file, and newRun is kept for each kind, since a block may still
// become kind 8.
struct EntityBlock {
  int kind = 9;
  int64_t oldAt = 0;
  uint32_t oldLen = 0;
  std::string newRun;
};

}  // namespace

// Hashes from the first byte, unlike CityFileDigest, and with other limits: a body of 1000000
// bytes is hashed in pieces from 0, 500000 and 800000.
std::string PatchBodyDigest(const std::string& body) {
  const int64_t size = static_cast<int64_t>(body.size());
  if (size <= 999999) return Md5Hex(body);
  const int64_t piece = 200000;
  return Md5Hex(body.substr(0, piece) + body.substr(static_cast<size_t>(size / 2), piece) +
                body.substr(static_cast<size_t>(size - piece), piece));
}

MapPatch WriteMapDataPatch(const CityFile& v1, const CityFile& v2, const PatchBreaks& b) {
  MapPatch out;
  const std::string& nb = v2.bytes;
  const uint32_t layers = GetU32(nb, v2.base + 80);
  // The new file's digest, index, header and layer headers go in as they are; only the tables,
  // records and strings are diffed.
  std::string body = nb.substr(0, 32) + U32(b.indexLengthWord ? *b.indexLengthWord : v2.indexLength) +
                     nb.substr(36, v2.indexLength);
  std::string header = nb.substr(v2.base, 256);
  if (b.layerCountWord) PutU32(header, 80, *b.layerCountWord);
  body += header + nb.substr(v2.base + 256, 64 * layers);

  int frames = 0;
  auto frame = [&](const std::string& record, int entityIndex) {
    // The counter moves only when compression is on, and then every second frame is compressed,
    // starting with the one after the tables. An entity index of -1 keeps the table and string
    // frames out of the breaks.
    const bool z = b.compressFrames && (frames++ % 2 == 1);
    return Frame(record, z, entityIndex >= 0 && entityIndex == b.badZlibBlock,
                 entityIndex >= 0 && entityIndex == b.hugeRawBlock);
  };
  // Table block.
  const std::string oldTables = v1.bytes.substr(v1.tablesBegin, v1.tablesEnd - v1.tablesBegin);
  const std::string newTables = nb.substr(v2.tablesBegin, v2.tablesEnd - v2.tablesBegin);
  body += frame(ControlRecord(static_cast<uint32_t>(v1.tablesBegin), static_cast<uint32_t>(oldTables.size()), 8,
                              oldTables, newTables),
                -1);

  // Entity blocks: unchanged runs copied, changed ones patched, new ones inline.
  std::vector<EntityBlock> blocks;
  auto recordOf = [](const CityFile& f, const CityCell& c) { return f.bytes.substr(c.recordAt, c.recordLength); };
  const CityCell* lastOld = nullptr;
  for (const CityCell& c : v1.cells) {
    if (c.recordAt >= 0 && (!lastOld || c.recordAt > lastOld->recordAt)) lastOld = &c;
  }
  for (const CityCell& c : v2.cells) {
    if (c.recordAt < 0) continue;
    const std::string rec = recordOf(v2, c);
    const CityCell* was = nullptr;
    for (const CityCell& o : v1.cells) {
      if (o.recordAt >= 0 && o.path.Text() == c.path.Text()) was = &o;
    }
    EntityBlock e;
    e.newRun = rec;
    if (was) {
      // The comparison covers the record header too, so a changed version or ordinal alone makes
      // the record a patched one.
      e.kind = recordOf(v1, *was) == rec ? 11 : 8;
      e.oldAt = was->recordAt;
      e.oldLen = was->recordLength;
    }
    if (!blocks.empty()) {
      EntityBlock& last = blocks.back();
      // Inline blocks join freely, but the others only if their old regions touch: 200 bytes at
      // 1000 and 50 at 1200 become 250 at 1000.
      const bool joins = last.kind == e.kind && (e.kind == 9 || last.oldAt + last.oldLen == e.oldAt);
      if (joins) {
        last.newRun += e.newRun;
        last.oldLen += e.oldLen;
        continue;
      }
    }
    blocks.push_back(e);
  }
  if (!blocks.empty() && lastOld) {
    // The string block is read right after the last old region read.
    const EntityBlock* reader = nullptr;
    for (const EntityBlock& e : blocks) {
      if (e.oldLen) reader = &e;
    }
    // The last old region read has to end where the old records end, or the strings would be read
    // from the wrong place. If it does not, the last block is pointed at the last old record and
    // made a patch; that keeps the result right, because a patch can make the new bytes from any
    // old ones.
    if (!reader || reader->oldAt + reader->oldLen != v1.entitiesEnd || b.overshootBytes) {
      EntityBlock& last = blocks.back();
      if (!(last.oldLen && last.oldAt + last.oldLen == v1.entitiesEnd)) {
        last.oldAt = lastOld->recordAt;
        last.oldLen = lastOld->recordLength;
      }
      last.kind = 8;
    }
  }
  if (b.overshootBytes && !blocks.empty()) {
    // One more record header, raw and with its own size, so the new run grows beyond the records
    // of the new file.
    std::string extra = U32(0) + U32(2000) + U32(b.overshootBytes) + U32(0) + std::string(b.overshootBytes, 'x');
    blocks.back().newRun += extra;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const EntityBlock& e = blocks[i];
    const int bi = static_cast<int>(i);
    std::string record;
    if (e.kind == 11) {
      record = U32(static_cast<uint32_t>(e.oldAt)) + U32(e.oldLen) + U32(11);
    } else if (e.kind == 9) {
      // The size shares a word with the kind, above its low 8 bits: 300 bytes give 0x12C09. That
      // leaves 24 bits for the size.
      record = U32(0) + U32(0) + U32(9u | (static_cast<uint32_t>(e.newRun.size()) << 8)) + e.newRun;
      if (bi == b.inlineOverrunBlock) PutU32(record, 8, 9u | (static_cast<uint32_t>(e.newRun.size() + 1000) << 8));
    } else {
      // Both sides are inflated before diffing, since a small change in a tile can alter much of
      // its compressed form.
      const std::string oldRun = Expand(v1.bytes.substr(e.oldAt, e.oldLen));
      std::string newRun = Expand(e.newRun);
      if (bi == b.lieStoredBlock) {
        // Bodies are inflated here, so the step is 16 plus the raw size. Only the first record
        // with a stored length is changed.
        for (size_t pos = 0; pos < newRun.size(); pos += 16 + GetU32(newRun, pos + 8)) {
          if (GetU32(newRun, pos + 12)) {
            PutU32(newRun, pos + 12, GetU32(newRun, pos + 12) + 1);
            break;
          }
        }
      }
      record = ControlRecord(static_cast<uint32_t>(e.oldAt), e.oldLen, 8, oldRun, newRun);
      if (bi == b.oldSizeShortBlock) PutU32(record, 12, static_cast<uint32_t>(oldRun.size() - 1));
    }
    if (bi == b.unknownKindBlock) PutU32(record, 8, 7);
    if (bi == b.streamOverrunBlock) {
      // Copy records are only 12 bytes long, so they are stretched until the word at 28 exists.
      if (record.size() < 32) record.resize(32, '\0');
      PutU32(record, 28, GetU32(record, 28) + 1000);
    }
    if (bi == b.oldPastEndBlock) {
      PutU32(record, 0, static_cast<uint32_t>(v1.bytes.size() + 10));
      // An inline block has no old region; a length of 1 gives it one at the offset just set.
      if (GetU32(record, 4) == 0) PutU32(record, 4, 1);
    }
    // Taken after the breaks, so it reports the kind really written. The mask drops the size that
    // inline blocks keep in the upper bits.
    out.entityKinds.push_back(static_cast<int>(GetU32(record, 8) & 0xFF));
    body += frame(record, bi);
  }

  // String block.
  if (v2.stringsEnd > v2.stringsBegin) {
    // The old length is that of the compressed block in the old file, but the diff runs between
    // the two uncompressed lists. The offset stays 0, as the block is read straight after the last
    // old region.
    const uint32_t oldStored = static_cast<uint32_t>(v1.stringsEnd - v1.stringsBegin);
    body += frame(ControlRecord(0, oldStored, 8, v1.segmentList, v2.segmentList), -1);
  }
  // Padding goes in before the digest, which covers it.
  if (b.padBodyTo > static_cast<int64_t>(body.size())) body.resize(static_cast<size_t>(b.padBodyTo), '\0');
  std::string digest = PatchBodyDigest(body);
  if (b.wrongDigest) digest[0] = digest[0] == 'a' ? 'b' : 'a';
  out.bytes = "*" + digest + body;
  return out;
}

// ---- style segments ----

namespace {

std::string SegmentMessage(int patch, const std::string& resultMd5, const std::string& dataMd5,
                           const std::string& data, int32_t length, const RecordSchema& schema) {
  std::unique_ptr<google::protobuf::Message> m = schema.New("DataSegmentMessage");
  Msg(m.get()).Set("patch", patch).Set("result_md5", resultMd5).Set("data_md5", dataMd5).Set("data", data)
      .Set("length", length);
  return Msg(m.get()).Serialize();
}

std::string Upper(std::string s) {
  // The cast matters because toupper is undefined for negative values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string StyleSegmentPatch(const std::string& localStyle, const std::string& newStyle, const RecordSchema& schema,
                              const StyleBreaks& b) {
  // Passed in as the room available and handed back as the length used. Two styles of 4000 and
  // 4015 bytes get 8015 * 2 + 4096 = 20126 bytes.
  int len = static_cast<int>((localStyle.size() + newStyle.size()) * 2 + 4096);
  std::string stream(static_cast<size_t>(len), '\0');
  if (_zenmo_vi::bin_patch_make(reinterpret_cast<unsigned char*>(stream.data()), &len,
                                reinterpret_cast<const unsigned char*>(localStyle.data()),
                                static_cast<int>(localStyle.size()),
                                reinterpret_cast<const unsigned char*>(newStyle.data()),
                                static_cast<int>(newStyle.size())) != 0)
    throw std::runtime_error("bin_patch_make failed");
  stream.resize(static_cast<size_t>(len));
  // Spoiled before hashing, so the payload digest still matches and the damage shows only when the
  // stream is applied.
  if (b.badZlib) stream[0] = 0;
  std::string dataMd5 = Md5Hex(stream);
  if (b.upperCasePayloadDigest) dataMd5 = Upper(dataMd5);
  const std::string resultMd5 = Md5Hex(b.wrongResultDigest ? newStyle + "x" : newStyle);
  return SegmentMessage(1, resultMd5, dataMd5, stream, b.length ? *b.length : static_cast<int32_t>(newStyle.size()),
                        schema);
}

std::string SampleStyle(int version) {
  std::string s;
  // Every 11th character depends on the version, the rest do not: at i = 11 version 1 gives 'L'
  // and version 2 gives 'W'. Versions thus share long stretches, and the insert below also shifts
  // everything after position 1000.
  for (int i = 0; i < 4000; ++i) s += static_cast<char>(i % 11 == 0 ? 'A' + (i * version) % 26 : 'a' + i % 17);
  if (version > 1) s.insert(1000, "style version " + std::to_string(version));
  return s;
}

std::string StyleSegmentFull(const std::string& newStyle, const RecordSchema& schema, const StyleBreaks& b) {
  std::string z = Zlib(newStyle);
  if (b.badZlib) z[0] = 0;
  // Here the payload digest is taken over the uncompressed style although the message carries the
  // compressed one; a patch segment hashes the stream as sent.
  std::string dataMd5 = Md5Hex(newStyle);
  if (b.upperCasePayloadDigest) dataMd5 = Upper(dataMd5);
  const std::string resultMd5 = Md5Hex(b.wrongResultDigest ? newStyle + "x" : newStyle);
  return SegmentMessage(0, resultMd5, dataMd5, z, b.length ? *b.length : static_cast<int32_t>(newStyle.size()), schema);
}

}  // namespace peer_mapdata
