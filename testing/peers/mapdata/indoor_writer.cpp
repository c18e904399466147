/*
 * Serializes indoor data into bytes and makes up a city to fill it. SyntheticIndoorCity draws
 * buildings, floor tiles and descriptions from a seed, IndoorCityDat sorts them into grid cells,
 * and WriteIndoorDat lays those out as a tree of offset tables; WriteIndoorDescription writes a
 * single building's record. Both writers derive counts, sizes and offsets from the content unless
 * an optional input field replaces the value, so a caller can write data that contradicts itself.
 * Offsets not yet known go out as placeholders and are patched later.
 */
#include "testing/peers/mapdata/indoor_writer.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>

namespace peer_mapdata {

namespace {

void IPut8(std::string& s, uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
void IPut16(std::string& s, uint32_t v) {
  IPut8(s, v);
  IPut8(s, v >> 8);
}
// The low half goes first, so numbers are little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void IPut32(std::string& s, uint32_t v) {
  IPut16(s, v & 0xFFFF);
  IPut16(s, v >> 16);
}
// A text field of exactly width bytes (cut or zero padded).
void IPutText(std::string& s, const std::string& t, size_t width) {
  // A text that fills the whole width has no zero byte behind it.
  std::string f = t.substr(0, width);
  f.resize(width, '\0');
  s += f;
}

std::string PathKey(const std::array<int, 4>& p, int depth) {
  std::string k;
  for (int i = 0; i < depth; ++i) k += "/" + std::to_string(p[i]);
  return k;
}

// Reserves a table of n entries filled with fill; returns its offset.
size_t ITable(std::string& out, int n, int32_t fill) {
  const size_t at = out.size();
  for (int i = 0; i < n; ++i) IPut32(out, static_cast<uint32_t>(fill));
  return at;
}

// A division of 0 counts as 1, so no table ends up without entries.
int Div(const IdrLayer& l, int i) { return std::max<int>(1, l.divisions[i]); }

// Puts a 40-byte head before the payload. An uncompressed payload gets a stored size of 0 instead
// of its length, and the extra bytes are counted in neither derived size.
std::string DataBlock(const IdrFloor& f) {
  const std::string stored = f.compress ? ZlibCompress(f.payload) : f.payload;
  std::string b;
  IPut32(b, 0);
  IPut32(b, static_cast<uint32_t>(f.format));
  b.append(24, '\0');
  IPut32(b, static_cast<uint32_t>(static_cast<int64_t>(f.payload.size()) + f.rawSizeDelta));
  IPut32(b, f.storedSize ? *f.storedSize : (f.compress ? static_cast<uint32_t>(stored.size()) : 0u));
  return b + stored + f.extra;
}

}  // namespace

// at() throws std::out_of_range past the end, so a patch can only change bytes already written and
// never lengthens the string.
void PatchU8(std::string& bytes, size_t at, uint8_t v) { bytes.at(at) = static_cast<char>(v); }
void PatchU16(std::string& bytes, size_t at, uint16_t v) {
  PatchU8(bytes, at, v & 0xFF);
  PatchU8(bytes, at + 1, v >> 8);
}
void PatchI32(std::string& bytes, size_t at, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  PatchU16(bytes, at, u & 0xFFFF);
  PatchU16(bytes, at + 2, u >> 16);
}

std::string ZlibCompress(const std::string& bytes) {
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
                9) != Z_OK)
    throw std::runtime_error("ZlibCompress failed");
  out.resize(size);
  return out;
}

// Appends parents before their children, so the slot for an offset exists by the time its target
// is placed. A given layout collects absolute positions under names such as "top0" or
// "unit0/1/2/3/4", with which a caller can patch the finished bytes.
std::string WriteIndoorDat(const IdrDat& dat, IdrDatLayout* layout) {
  IdrDatLayout local;
  IdrDatLayout& at = layout ? *layout : local;
  std::string out;
  out.append(52, '\0');
  IPut32(out, static_cast<uint32_t>(dat.packageId));
  IPut32(out, static_cast<uint32_t>(dat.unchecked));
  IPut32(out, static_cast<uint32_t>(dat.dataVersion));
  IPutText(out, dat.magic, 16);
  out.append(16, '\0');
  for (int32_t v : dat.cover) IPut32(out, static_cast<uint32_t>(v));
  for (int32_t v : dat.index) IPut32(out, static_cast<uint32_t>(v));
  IPut16(out, dat.lowLevel);
  IPut16(out, dat.highLevel);
  IPut32(out, static_cast<uint32_t>(dat.layerCount ? *dat.layerCount : static_cast<int32_t>(dat.layers.size())));
  const size_t records = out.size();
  for (const IdrLayer& l : dat.layers) {
    IPut32(out, 0);
    IPut16(out, l.precision);
    IPut16(out, l.levelCount);
  }
  if (out.size() < 256) out.resize(256, '\0');

  for (size_t li = 0; li < dat.layers.size(); ++li) {
    const IdrLayer& l = dat.layers[li];
    const std::string L = std::to_string(li);
    const size_t head = out.size();
    at["layer" + L] = head;
    // The layer records begin at byte 136 and take 8 bytes each, so the slots of layers 0 to 14
    // lie within the first 256 bytes; a later layer's offset stays 0.
    if (records + 8 * li + 4 <= 256)
      PatchI32(out, records + 8 * li, l.recordOffset ? *l.recordOffset : static_cast<int32_t>(head));
    for (uint8_t d : l.divisions) IPut8(out, d);
    const int topEntries = Div(l, 0) * Div(l, 1);
    IPut32(out, static_cast<uint32_t>(l.word8));
    IPut32(out, static_cast<uint32_t>(l.entryCount ? *l.entryCount : topEntries));
    IPut32(out, 0);  // table offset, patched below
    out.append(44, '\0');
    const size_t top = ITable(out, topEntries, -1);
    at["top" + L] = top;
    PatchI32(out, head + 16, l.tableOffset ? *l.tableOffset : static_cast<int32_t>(top));

    std::map<std::string, size_t> tables;  // path prefix -> table offset
    // Cells with a common path prefix share its tables: 1/2/3/4 and 1/2/5/0 use one set table and
    // one block table but two parcel tables. A table is made on first use and its absolute offset
    // goes into the parent's entry.
    for (const IdrCell& c : l.cells) {
      const auto& p = c.path;
      size_t parent = top;
      const int divs[3][2] = {{Div(l, 2), Div(l, 3)}, {Div(l, 4), Div(l, 5)}, {Div(l, 6), Div(l, 7)}};
      const char* names[3] = {"set", "block", "parcel"};
      for (int depth = 1; depth <= 3; ++depth) {
        const std::string key = std::string(names[depth - 1]) + L + PathKey(p, depth);
        auto it = tables.find(key);
        if (it == tables.end()) {
          const size_t t = ITable(out, divs[depth - 1][0] * divs[depth - 1][1], depth == 3 ? l.emptyParcelEntry : -1);
          it = tables.emplace(key, t).first;
          at[key] = t;
          // Each path step must be below the product of its level's two divisions, because the
          // slot is computed without a check and a larger step would land beyond the table.
          PatchI32(out, parent + 4 * static_cast<size_t>(p[depth - 1]), static_cast<int32_t>(t));
        }
        parent = it->second;
      }
      // The indoor unit.
      const size_t unit = out.size();
      at["unit" + L + PathKey(p, 4)] = unit;
      PatchI32(out, parent + 4 * static_cast<size_t>(p[3]), static_cast<int32_t>(unit));
      for (int32_t w : c.headWords) IPut32(out, static_cast<uint32_t>(w));
      IPut16(out, c.buildingCount ? *c.buildingCount : static_cast<uint32_t>(c.buildings.size()));
      std::vector<size_t> relAt;
      for (const IdrBuilding& b : c.buildings) {
        IPutText(out, b.id, 20);
        relAt.push_back(out.size());
        IPut32(out, 0);
      }
      // Building offsets count from 16 bytes past the unit's start. For a unit at 1000 the base is
      // 1016, so floors at 1200 are written as 184, a missing floors unit as -1017 and a zero one
      // as -1016; the last two resolve to -1 and 0.
      const int64_t unitBase = static_cast<int64_t>(unit) + 16;
      for (size_t bi = 0; bi < c.buildings.size(); ++bi) {
        const IdrBuilding& b = c.buildings[bi];
        int64_t abs = -1;
        if (b.zeroFloorsUnit) abs = 0;
        if (!b.noFloorsUnit && !b.zeroFloorsUnit) {
          const size_t floors = out.size();
          at["floors" + L + PathKey(p, 4) + "/" + b.id] = floors;
          abs = static_cast<int64_t>(floors);
          IPut16(out, b.floorCount ? *b.floorCount : static_cast<uint32_t>(b.floors.size()));
          std::vector<size_t> floorRel;
          for (const IdrFloor& f : b.floors) {
            IPutText(out, f.name, 4);
            floorRel.push_back(out.size());
            IPut32(out, 0);
          }
          // Floor offsets count from the start of the floors unit. Three floors take 2 + 3 * 8 =
          // 26 bytes, so the first data block gets offset 26. An empty floor resolves to absolute
          // 0, and one that is neither empty nor data to -1.
          for (size_t fi = 0; fi < b.floors.size(); ++fi) {
            const IdrFloor& f = b.floors[fi];
            int64_t fabs = f.kind == IdrFloor::kEmpty ? 0 : -1;
            if (f.kind == IdrFloor::kData) {
              fabs = static_cast<int64_t>(out.size());
              at["data" + L + PathKey(p, 4) + "/" + b.id + "/" + f.name] = out.size();
              out += DataBlock(f);
            }
            PatchI32(out, floorRel[fi],
                     f.relative ? *f.relative : static_cast<int32_t>(fabs - static_cast<int64_t>(floors)));
          }
        }
        PatchI32(out, relAt[bi], b.relative ? *b.relative : static_cast<int32_t>(abs - unitBase));
      }
    }
  }
  return out;
}

// The message, the names and the blocks are built before the building head because the head states
// their sizes or number. The schema is used only when d.message is set; otherwise rawMessage goes
// in unchanged.
std::string WriteIndoorDescription(const IdrDescription& d, const RecordSchema& schema) {
  std::string body;
  IPut32(body, static_cast<uint32_t>(d.x16));
  IPut32(body, static_cast<uint32_t>(d.y16));
  IPut32(body, static_cast<uint32_t>(d.outlineBytes ? *d.outlineBytes : static_cast<int32_t>(8 * d.outline.size())));
  for (const auto& pt : d.outline) {
    IPut32(body, static_cast<uint32_t>(pt.first));
    IPut32(body, static_cast<uint32_t>(pt.second));
  }
  std::string message = d.rawMessage;
  if (d.message) {
    auto root = schema.New("IndoorBuildingMessage");
    Msg m(root.get());
    if (d.messageHasId) m.Set("building_id", d.id);
    for (const IdrLinkedBuilding& l : d.links) {
      Msg b = m.AddSub("buildings");
      if (l.id) b.Set("name", *l.id);
      for (const auto& ft : l.fromTo) {
        Msg f = b.AddSub("fromto");
        if (ft.first) f.Set("from", *ft.first);
        if (ft.second) f.Set("to", *ft.second);
      }
    }
    static const char* kBlockFields[9] = {"v1", "v2", "v3", "v4", "v5", "top", "bottom", "left", "right"};
    for (const auto& u : d.blockUnits) {
      Msg b = m.AddSub("blocks");
      for (int i = 0; i < 9; ++i) b.Set(kBlockFields[i], u[i]);
    }
    if (d.pair) m.Sub("pair").Set("first", d.pair->first).Set("second", d.pair->second);
    if (d.bound) {
      Msg b = m.Sub("bound");
      static const char* kBoundFields[4] = {"top", "bottom", "left", "right"};
      bool any = false;
      for (int i = 0; i < 4; ++i)
        if ((*d.bound)[i]) {
          b.Set(kBoundFields[i], *(*d.bound)[i]);
          any = true;
        }
      if (!any) m.Sub("bound");
    }
    message = m.Serialize();
  }
  std::string text = d.nameText ? *d.nameText : std::string();
  if (!d.nameText) {
    for (size_t i = 0; i < d.floorNames.size(); ++i) text += (i ? "|" : "") + d.floorNames[i];
  }
  // Each outline becomes a 2-byte count, a 6-byte head per element and then the data of all
  // elements. A four-point area, a value and a two-point line give 2 + 18 + 32 + 2 + 16 = 70
  // bytes.
  std::vector<std::string> blocks;
  for (const IdrOutline& o : d.outlines) {
    std::string heads, data;
    for (const IdrElement& e : o.elements) {
      std::string ed;
      if (e.data) {
        ed = *e.data;
      } else if (e.type == 0 || e.type == 1) {
        for (const auto& pt : e.points) {
          IPut32(ed, static_cast<uint32_t>(pt.first));
          IPut32(ed, static_cast<uint32_t>(pt.second));
        }
      } else if (e.value) {
        IPut16(ed, *e.value);
      }
      IPut32(heads, static_cast<uint32_t>(e.length ? *e.length : static_cast<int32_t>(ed.size())));
      IPut16(heads, static_cast<uint16_t>(e.type));
      data += ed;
    }
    std::string b;
    IPut16(b, o.count ? *o.count : static_cast<uint32_t>(o.elements.size()));
    blocks.push_back(b + heads + data + o.trailing);
  }
  // Building head.
  std::string head;
  IPutText(head, d.id, 20);
  IPut32(head, static_cast<uint32_t>(d.messageBytes ? *d.messageBytes : static_cast<int32_t>(message.size())));
  head.append(39, '\0');
  IPut8(head, static_cast<uint8_t>(d.linkCount ? *d.linkCount : static_cast<int8_t>(d.linkIds.size())));
  IPut16(head, d.indoorType);
  IPutText(head, d.defaultFloor, 4);
  // The derived floor count comes from the outlines, not from floorNames, so a consistent record
  // needs both lists equally long.
  IPut16(head, static_cast<uint16_t>(d.floorCount ? *d.floorCount : static_cast<int16_t>(blocks.size())));
  IPut16(head, d.nameBytes ? *d.nameBytes : static_cast<uint32_t>(text.size()));
  body += head + text;
  for (size_t i = 0; i < blocks.size(); ++i)
    IPut32(body,
           static_cast<uint32_t>(d.outlines[i].size ? *d.outlines[i].size : static_cast<int32_t>(blocks[i].size())));
  for (const std::string& b : blocks) body += b;
  for (const std::string& id : d.linkIds) IPutText(body, id, 20);
  body += message + d.bodyTrailing;

  std::string rec;
  IPut32(rec, static_cast<uint32_t>(d.version));
  IPut32(rec, static_cast<uint32_t>(d.format));
  const std::string stored = d.compress ? ZlibCompress(body) : body;
  // The stored size comes before the raw size here, the reverse of DataBlock; 0 again goes with an
  // uncompressed body.
  IPut32(rec, d.storedSize ? *d.storedSize : (d.compress ? static_cast<uint32_t>(stored.size()) : 0u));
  IPut32(rec, d.rawSize ? *d.rawSize : static_cast<uint32_t>(body.size()));
  return rec + stored;
}

// ---- the synthetic indoor city ----

std::array<int, 4> IndoorGridPath(const std::array<int32_t, 4>& b, const int div[8], int64_t x, int64_t y,
                                  std::array<int32_t, 4>* cell) {
  // The box is split four times, the even divisions across and the odd ones upwards. These are
  // integer divisions, so each div must be nonzero and the box large enough to leave a smallest
  // cell of at least 1.
  const int64_t w1 = (static_cast<int64_t>(b[2]) - b[0]) / div[0], w2 = w1 / div[2], w3 = w2 / div[4], w4 = w3 / div[6];
  const int64_t h1 = (static_cast<int64_t>(b[3]) - b[1]) / div[1], h2 = h1 / div[3], h3 = h2 / div[5], h4 = h3 / div[7];
  const int64_t dx = x - b[0], dy = y - b[1];
  // Snaps the point to the lower left corner of its smallest cell. The point must not lie left of
  // or below the box, as integer division rounds negative values toward zero.
  const int64_t cx = dx / w4 * w4, cy = dy / h4 * h4;
  if (cell)
    *cell = {static_cast<int32_t>(b[0] + cx), static_cast<int32_t>(b[1] + cy), static_cast<int32_t>(b[0] + cx + w4),
             static_cast<int32_t>(b[1] + cy + h4)};
  // Each index is row times columns plus column. In a box 524288 wide and high with all divisions
  // 4, cells measure 131072, 32768, 8192 and 2048; a point 40000 right and 3000 up snaps to 38912
  // and 2048 and gets the path 0, 1, 0, 7.
  return {static_cast<int>((cy / h1) * div[0] + cx / w1), static_cast<int>(((cy % h1) / h2) * div[2] + (cx % w1) / w2),
          static_cast<int>(((cy % h2) / h3) * div[4] + (cx % w2) / w3),
          static_cast<int>(((cy % h3) / h4) * div[6] + (cx % w3) / w4)};
}

namespace {

const std::array<int32_t, 4> kRow0Plane = {-33554432, -33554432, 33554432, 33554432};

// Rooms and walls are polygon points from the tile's corner, 16384 across
// the tile (sixteen to a draw unit, 1024 draw units across); label points
// are map positions in sixteenths, placed in the inner four fifths of the
// building's box.
TileDesc IndoorFloorTile(std::mt19937& rng, const IndoorCityBuilding& b) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  TileDesc t;
  TileLayer rooms{7, {}, 0, 0, {}};
  TileSet roomSet;
  roomSet.style = kIndoorRoomStyle;
  // The limit is drawn anew before each pass, so 2 to 5 rooms result and each test uses up a
  // random number; the wall and shop loops work alike. Adding or moving a draw changes what is
  // generated after it.
  for (int i = 0; i < pick(2, 5); ++i) {
    TileObject r;
    r.level = 0xFF;
    // The farthest corner is 16 * (900 + 120) = 16320, still inside the tile's 16384.
    const int x = pick(0, 900), y = pick(0, 900), w = pick(20, 120), h = pick(20, 120);
    r.points = {{16 * x, 16 * y}, {16 * (x + w), 16 * y}, {16 * (x + w), 16 * (y + h)}, {16 * x, 16 * (y + h)}};
    roomSet.objects.push_back(r);
  }
  rooms.sets.push_back(roomSet);
  TileLayer walls{8, {}, 0, 0, {}};
  TileSet wallSet;
  wallSet.style = kIndoorSolidRoomStyle;
  for (int i = 0; i < pick(1, 3); ++i) {
    TileObject w;
    w.level = 0xFF;
    w.height = pick(3, 12);
    const int x = pick(0, 900), y = pick(0, 900);
    w.points = {{16 * x, 16 * y}, {16 * (x + 40), 16 * y}, {16 * (x + 40), 16 * (y + 30)}, {16 * x, 16 * (y + 30)},
                {16 * x, 16 * y}};
    wallSet.objects.push_back(w);
  }
  walls.sets.push_back(wallSet);
  TileLayer labels{3, {}, 0, 0, {}};
  TileSet shops;
  shops.style = kIndoorShopStyle;
  for (int i = 0; i < pick(1, 4); ++i) {
    TileObject p;
    p.level = 0xFF;
    const int64_t fx = pick(0, 16000) - 8000, fy = pick(0, 16000) - 8000;
    // With halfWidth 1000 the largest fx, 8000, gives 8000 * 1000 * 4 / 2500 = 12800 sixteenths,
    // which is 800 map units.
    p.x = static_cast<int32_t>(int64_t{b.x} * 16 + fx * b.halfWidth * 4 / 2500);
    p.y = static_cast<int32_t>(int64_t{b.y} * 16 + fy * b.halfHeight * 4 / 2500);
    p.poiId = (static_cast<uint64_t>(rng()) << 32) | rng();
    p.priority = pick(1, 60000);
    p.direction = pick(0, 7);
    p.text = u"Shop " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    shops.objects.push_back(p);
  }
  labels.sets.push_back(shops);
  t.layers = {rooms, walls, labels};
  return t;
}

}  // namespace

// The same seed and count repeat the same city with one standard library, but the C++ standard
// does not fix how its distributions compute their values, so another library may give another
// city.
IndoorCity SyntheticIndoorCity(uint32_t seed, int count) {
  std::mt19937 rng(seed * 2654435761u + 17);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  IndoorCity city;
  // The level-1 cell of row 0 that holds the centre.
  const int64_t w1 = 524288;
  // 88 whole cells fit between the plane's left edge and 12958000, so left is 12582912; upwards 73
  // cells give a bottom of 4718592.
  const int32_t left = static_cast<int32_t>(-33554432 + (12958000 + 33554432) / w1 * w1);
  const int32_t bottom = static_cast<int32_t>(-33554432 + (4825000 + 33554432) / w1 * w1);
  city.bounds = {left, bottom, static_cast<int32_t>(left + w1), static_cast<int32_t>(bottom + w1)};
  static const char* kFloorSets[3][3] = {{"F1", "F2", "B1"}, {"F1", "F2", nullptr}, {"F1", "B1", nullptr}};
  for (int k = 0; k < count; ++k) {
    IndoorCityBuilding b;
    // A leading 0 would make the bare number written by IndoorCityConfig invalid JSON. Twenty
    // digits fill the binary id fields exactly.
    b.id = std::to_string(pick(1, 9));
    while (b.id.size() < 20) b.id += static_cast<char>('0' + pick(0, 9));
    b.name = "Building " + std::to_string(k + 1);
    // Neighbouring centres are at least 4000 apart and half widths at most 1400, so the boxes do
    // not overlap. Up to 31 buildings are sure to stay inside the bounds, which the cell paths in
    // IndoorCityDat rely on.
    b.x = 12958000 - 6000 + k * 5000 + pick(-500, 500);
    b.y = 4825000 - 3000 + pick(0, 6000);
    b.halfWidth = pick(300, 1400);
    b.halfHeight = pick(300, 1400);
    for (const char* f : kFloorSets[k % 3])
      if (f) b.floors.push_back(f);
    b.defaultFloor = "F1";
    for (const std::string& f : b.floors) b.floorTiles[f] = IndoorFloorTile(rng, b);
    city.buildings.push_back(b);
  }
  // Descriptions need a second pass because each links to the next building, and the last to the
  // first, so the ids and floors of all must be known.
  for (int k = 0; k < count; ++k) {
    IndoorCityBuilding& b = city.buildings[k];
    IdrDescription& d = b.description;
    d.version = 1;
    d.x16 = b.x * 16;
    d.y16 = b.y * 16;
    const int32_t l = b.x - b.halfWidth, r = b.x + b.halfWidth, bo = b.y - b.halfHeight, t = b.y + b.halfHeight;
    d.outline = {{l * 16, bo * 16}, {r * 16, bo * 16}, {r * 16, t * 16}, {l * 16, t * 16}, {l * 16, bo * 16}};
    d.id = b.id;
    d.indoorType = static_cast<uint16_t>(pick(0, 3));
    d.defaultFloor = b.defaultFloor;
    d.floorNames = b.floors;
    for (size_t f = 0; f < b.floors.size(); ++f) {
      IdrOutline o;
      IdrElement area;
      area.type = 0;
      area.points = {{l, bo}, {r, bo}, {r, t}, {l, t}};
      IdrElement line;
      line.type = 1;
      line.points = {{l, bo}, {r, t}};
      IdrElement attr;
      attr.type = 2;
      attr.value = static_cast<uint16_t>(pick(0, 7));
      o.elements = {area, attr, line};
      d.outlines.push_back(o);
    }
    if (count > 1) {
      const IndoorCityBuilding& next = city.buildings[(k + 1) % count];
      d.linkIds = {next.id};
      IdrLinkedBuilding link;
      link.id = next.id;
      for (const std::string& f : b.floors) {
        const bool shared = std::find(next.floors.begin(), next.floors.end(), f) != next.floors.end();
        // A floor the next building lacks gets the target "#": from building 0 with F1, F2 and B1
        // to building 1 with F1 and F2, that is B1.
        link.fromTo.push_back({f, shared ? f : std::string("#")});
      }
      d.links = {link};
    }
    // Block units: the row-0 cells of the building's corners.
    std::set<std::array<int, 4>> cells;
    // Right and top edges are exclusive, so a box ending on a cell border does not claim the next
    // cell. The set drops repeats when corners share a cell.
    for (int32_t cx : {l, r - 1})
      for (int32_t cy : {bo, t - 1}) cells.insert(IndoorGridPath(kRow0Plane, kIndoorRow0Divisions, cx, cy));
    // The nine values follow the order of kBlockFields in WriteIndoorDescription, and the bound
    // below that of kBoundFields; a reordering must be made on both sides.
    for (const auto& c : cells) d.blockUnits.push_back({0, c[0], c[1], c[2], c[3], t, bo, l, r});
    d.pair = std::make_pair(k, k + 1);
    d.bound = std::array<std::optional<int32_t>, 4>{t, bo, l, r};
  }
  return city;
}

IdrDat IndoorCityDat(const IndoorCity& city, bool compress) {
  IdrDat dat;
  dat.packageId = 7;
  dat.dataVersion = 1;
  dat.index = city.bounds;
  dat.cover = city.bounds;
  dat.lowLevel = 17;
  dat.highLevel = 21;
  IdrLayer a, b;
  // On bounds 524288 wide these divisions give smallest cells of 1024, and those of the second
  // layer 2048. The closing pair 1, 1 makes the last path step 0 throughout this layer.
  a.divisions = {8, 8, 8, 8, 8, 8, 1, 1};
  a.precision = 20;
  a.levelCount = 2;
  b.divisions = {4, 4, 4, 4, 4, 4, 4, 4};
  b.precision = 18;
  b.levelCount = 3;
  b.emptyParcelEntry = 0;
  for (IdrLayer* layer : {&a, &b}) {
    int div[8];
    for (int i = 0; i < 8; ++i) div[i] = layer->divisions[i];
    std::map<std::array<int, 4>, IdrCell> cells;
    for (const IndoorCityBuilding& bl : city.buildings) {
      std::array<int32_t, 4> first{}, last{};
      IndoorGridPath(city.bounds, div, bl.x - bl.halfWidth, bl.y - bl.halfHeight, &first);
      IndoorGridPath(city.bounds, div, bl.x + bl.halfWidth - 1, bl.y + bl.halfHeight - 1, &last);
      const int32_t w = first[2] - first[0], h = first[3] - first[1];
      // Visits the cells from the one holding the lower left corner to the one holding the upper
      // right, and puts the building with all its floors into each. Buildings that meet in a cell
      // share one IdrCell, and the map hands the cells over in path order.
      for (int64_t y = first[1]; y <= last[1]; y += h) {
        for (int64_t x = first[0]; x <= last[0]; x += w) {
          const auto p = IndoorGridPath(city.bounds, div, x, y);
          IdrCell& c = cells[p];
          c.path = p;
          IdrBuilding ib;
          ib.id = bl.id;
          for (const std::string& f : bl.floors) {
            IdrFloor fl;
            fl.name = f;
            fl.payload = WriteBinaryTile(bl.floorTiles.at(f));
            fl.compress = compress;
            ib.floors.push_back(fl);
          }
          c.buildings.push_back(ib);
        }
      }
    }
    for (auto& kv : cells) layer->cells.push_back(kv.second);
  }
  dat.layers = {a, b};
  return dat;
}

// Boxes are in whole map units. Names go in unescaped, so they must hold no quotes or backslashes.
std::string IndoorCityConfig(const IndoorCity& city) {
  std::string s = "{\"fver\":1000,\"dver\":1,\"citys\":[";
  for (size_t i = 0; i < city.buildings.size(); ++i) {
    const IndoorCityBuilding& b = city.buildings[i];
    if (i) s += ",";
    s += "{\"i\":" + b.id + ",\"n\":\"" + b.name + "\",\"bl\":" + std::to_string(b.x - b.halfWidth) +
         ",\"bt\":" + std::to_string(b.y + b.halfHeight) + ",\"br\":" + std::to_string(b.x + b.halfWidth) +
         ",\"bb\":" + std::to_string(b.y - b.halfHeight) + "}";
  }
  return s + "]}";
}

}  // namespace peer_mapdata
