/*
 * Turns a TileDesc into tile bytes in two forms, a packed binary layout and a protobuf message,
 * and makes up repeatable city tiles to feed them. The binary form is laid out twice, because road
 * labels store the offsets and lengths of other records. The protobuf form walks the same layers,
 * sets and objects but names its references by index, so one pass is enough. Override fields in
 * the description let a caller write counts, lengths or offsets that disagree with the content.
 */
#include "testing/peers/mapdata/tile_writer.h"

#include <png.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>

namespace peer_mapdata {

namespace {

// Only the low 8 bits are kept, and the wider writers build on this with the low byte first.
// Negative values cast to uint32_t come out in two's complement: -1 through PutU16 gives FF FF.
void PutU8(std::string& s, uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
void PutU16(std::string& s, uint32_t v) {
  PutU8(s, v);
  PutU8(s, v >> 8);
}
void PutU32(std::string& s, uint32_t v) {
  PutU16(s, v & 0xFFFF);
  PutU16(s, v >> 16);
}
// Writes bare UTF-16 units with no length and no terminator, so the end of a text has to follow
// from the record's length or the fields after it.
void PutText16(std::string& s, const std::u16string& t) {
  for (char16_t c : t) PutU16(s, c);
}

using RecordKey = std::tuple<int, int, int>;

std::string ImageData(const TileObject& o) {
  // An object without pixels yields empty image data; EncodePng would throw on it.
  if (o.rgba.empty()) return std::string();
  return EncodePng(o.imageWidth, o.imageHeight, o.rgba);
}

// One binary record; refs are resolved through the record offsets.
std::string BinaryRecord(int type, const TileObject& o, const std::map<RecordKey, uint32_t>& offsets) {
  // A raw record replaces the whole encoding, whatever the layer's type.
  if (o.rawRecord) return *o.rawRecord;
  std::string r;
  switch (type) {
    case 3: {
      PutU8(r, o.level);
      PutU32(r, static_cast<uint32_t>(o.x));
      PutU32(r, static_cast<uint32_t>(o.y));
      PutU32(r, static_cast<uint32_t>(o.poiId));
      PutU32(r, static_cast<uint32_t>(o.poiId >> 32));
      PutU16(r, static_cast<uint32_t>(o.priority));
      int codes = o.displayCodes;
      // Without explicit codes, the direction goes into both halves of the byte with bit 3 set:
      // direction 3 gives 0xB, times 0x11 is 0xBB. Direction 255 stands for none and gives 0.
      if (codes < 0) codes = o.direction == 255 ? 0 : ((8 | (o.direction & 7)) * 0x11);
      PutU8(r, static_cast<uint32_t>(codes));
      PutText16(r, o.text);
      break;
    }
    case 4:
    case 7:
      PutU8(r, o.level);
      for (const TilePoint& p : o.points) {
        PutU16(r, static_cast<uint32_t>(p.x));
        PutU16(r, static_cast<uint32_t>(p.y));
      }
      break;
    case 8:
      // The height comes before the level here, while the other types start with the level.
      PutU16(r, static_cast<uint32_t>(o.height));
      PutU8(r, o.level);
      for (const TilePoint& p : o.points) {
        PutU16(r, static_cast<uint32_t>(p.x));
        PutU16(r, static_cast<uint32_t>(p.y));
      }
      break;
    case 12:
      PutU8(r, o.level);
      for (const TilePoint& p : o.points) {
        PutU16(r, static_cast<uint32_t>(p.x));
        PutU16(r, static_cast<uint32_t>(p.y));
        PutU16(r, static_cast<uint32_t>(p.z));
      }
      break;
    case 5:
    case 13: {
      PutU8(r, o.level);
      PutU16(r, static_cast<uint32_t>(o.priority));
      // The override changes the count byte alone; the refs written below stay as they are.
      // Without it the low byte of the real count is stored, so 256 refs would read as 0.
      PutU8(r, o.refCountByte ? *o.refCountByte : static_cast<uint32_t>(o.refs.size()));
      PutText16(r, o.text);
      for (const TileLineRef& ref : o.refs) {
        // A target that is not in the map gets offset 0 and length 0. The entry takes 6 bytes
        // either way, which keeps the record's size the same in both layout passes.
        auto it = offsets.find({ref.layer, ref.set, ref.object});
        const uint32_t off = it == offsets.end() ? 0 : it->second;
        // Lengths share the map under negative object numbers: object 0 is at -1 and object 2 at
        // -3, so they cannot meet an offset's key.
        auto len = offsets.find({ref.layer, ref.set, -1 - ref.object});
        PutU32(r, off);
        PutU16(r, len == offsets.end() ? 0 : len->second);
      }
      break;
    }
    case 9: {
      const std::string png = ImageData(o);
      PutU8(r, o.level);
      PutU16(r, static_cast<uint32_t>(o.valueA));
      PutU16(r, static_cast<uint32_t>(o.valueB));
      // The length sits above four attribute bits: 100 bytes with attr 3 give 1603.
      // imageLengthDelta shifts the stated length only, not the data appended next.
      PutU32(r, (static_cast<uint32_t>(png.size() + o.imageLengthDelta) << 4) | (o.attr & 0xF));
      r += png;
      break;
    }
    // Other types give an empty record, which still takes its place in the set's length table.
    default:
      break;
  }
  return r;
}

// Lays the tile out; offsets maps (layer, set, object) to record offsets
// and (layer, set, -1 - object) to record lengths.
std::string LayOut(const TileDesc& t, const std::map<RecordKey, uint32_t>& in, std::map<RecordKey, uint32_t>* out) {
  std::string head;
  PutU8(head, t.layerCountByte ? *t.layerCountByte : static_cast<uint32_t>(t.layers.size()));
  size_t setCount = 0;
  for (const TileLayer& l : t.layers) {
    PutU16(head, static_cast<uint16_t>(l.setCountOverride ? *l.setCountOverride : static_cast<int>(l.sets.size())));
    PutU8(head, static_cast<uint32_t>(l.type));
    // Counts the sets really present, not the overridden number, because the offsets must match
    // the bytes that are written.
    setCount += l.sets.size();
  }
  std::string records, regions;
  // Regions start behind the head and one 8-byte entry per set. Two layers with one set each give
  // 1 + 2 * 3 + 2 * 8 = 23.
  const size_t base = head.size() + 8 * setCount;
  for (size_t li = 0; li < t.layers.size(); ++li) {
    const TileLayer& l = t.layers[li];
    for (size_t si = 0; si < l.sets.size(); ++si) {
      const TileSet& s = l.sets[si];
      const uint32_t regionStart = static_cast<uint32_t>(base + regions.size());
      PutU32(records, static_cast<uint32_t>(s.style));
      PutU32(records, s.offsetOverride ? *s.offsetOverride : regionStart);
      std::vector<std::string> recs;
      for (const TileObject& o : s.objects) recs.push_back(BinaryRecord(l.type, o, in));
      std::string region;
      // A region is a 16-bit record count, one 16-bit length per record, then the records. With
      // three objects the first record lies 8 bytes after regionStart.
      PutU16(region, static_cast<uint32_t>(recs.size()));
      // lengthDelta falsifies the stated length only; the map below keeps the real size. A length
      // above 65535 loses its high bits.
      for (size_t oi = 0; oi < recs.size(); ++oi)
        PutU16(region, static_cast<uint32_t>(static_cast<int>(recs[oi].size()) + s.objects[oi].lengthDelta));
      for (size_t oi = 0; oi < recs.size(); ++oi) {
        const int li2 = static_cast<int>(li), si2 = static_cast<int>(si), oi2 = static_cast<int>(oi);
        (*out)[{li2, si2, oi2}] = static_cast<uint32_t>(regionStart + region.size());
        (*out)[{li2, si2, -1 - oi2}] = static_cast<uint32_t>(recs[oi].size());
        // Appended only after the offset was taken, since region.size() before this is where the
        // record starts.
        region += recs[oi];
      }
      // Trailing bytes count towards the next set's regionStart, so later offsets stay right.
      regions += region + s.trailing;
    }
  }
  return head + records + regions + t.trailing;
}

// Msg is passed by value as a handle, so the coordinates land in the caller's message.
void AddCoords(Msg m, const TileObject& o) {
  if (o.rawCoords) {
    for (uint32_t v : *o.rawCoords) m.Add("coords", v);
    return;
  }
  int px = 0, py = 0;
  for (const TilePoint& p : o.points) {
    for (int d : {(p.x - px) * 100, (p.y - py) * 100}) {
      // Each step from the previous point is in hundredths, with the sign in the lowest bit and
      // the size above it; this is not protobuf's zigzag. Points (10,20) and (7,25) give 2000,
      // 4000, 601, 1000, where 601 is -300.
      const uint32_t mag = static_cast<uint32_t>(d < 0 ? -d : d);
      m.Add("coords", (mag << 1) | (d < 0 ? 1u : 0u));
    }
    px = p.x;
    py = p.y;
  }
}

void AddText(Msg m, const TileObject& o) {
  if (!o.text.empty()) m.Set("text", Utf16ToUtf8(o.text));
  // Index 0 is a valid name, so a negative value marks the absence of one.
  if (o.nameIndex >= 0) m.Set("name_index", static_cast<uint32_t>(o.nameIndex));
}

void ProtobufObject(const TileDesc& t, int type, const TileObject& o, Msg m) {
  if (o.attribute) m.Set("attribute", *o.attribute);
  if (o.startTime) m.Set("start_time", *o.startTime);
  if (o.endTime) m.Set("end_time", *o.endTime);
  switch (type) {
    case 3: {
      Msg p = m.Sub("point");
      // Positions are hundredths from the tile's lower left corner: x 1234 with left 1000 is
      // stored as 23400. The binary record writes x and y as they stand.
      p.Set("x", static_cast<uint32_t>((o.x - t.left) * 100)).Set("y", static_cast<uint32_t>((o.y - t.bottom) * 100));
      p.Set("level", static_cast<uint32_t>(o.level)).Set("poi_id", o.poiId);
      p.Set("priority", static_cast<uint32_t>(o.priority)).Set("direction", static_cast<uint32_t>(o.direction));
      if (o.altDirection >= 0) p.Set("alt_direction", static_cast<uint32_t>(o.altDirection));
      AddText(p, o);
      break;
    }
    case 4:
    case 12: {
      Msg l = m.Sub("line").Set("level", static_cast<uint32_t>(o.level));
      // Only x and y are stored, so type 12 loses here the z that its binary record carries.
      AddCoords(l, o);
      break;
    }
    case 7: {
      Msg p = m.Sub("polygon").Set("level", static_cast<uint32_t>(o.level));
      AddCoords(p, o);
      break;
    }
    case 8: {
      Msg p = m.Sub("polygon3d").Set("level", static_cast<uint32_t>(o.level)).Set("height",
                                                                                  static_cast<uint32_t>(o.height));
      AddCoords(p, o);
      break;
    }
    case 9:
      m.Sub("image").Set("data", ImageData(o));
      break;
    case 5:
    case 13: {
      Msg r = m.Sub("roadlabel").Set("priority", static_cast<uint32_t>(o.priority));
      AddText(r, o);
      // The message has one road layer for the whole label, taken from the first ref, so the refs
      // of a label need to share a layer.
      if (!o.refs.empty()) r.Set("road_layer", static_cast<uint32_t>(o.refs[0].layer));
      for (const TileLineRef& ref : o.refs)
        r.AddSub("roads").Set("objset", static_cast<uint32_t>(ref.set)).Set("object", static_cast<uint32_t>(ref.object));
      for (const auto& p : o.positions)
        r.AddSub("positions").Set("point_index", static_cast<uint32_t>(p.first)).Set("level",
                                                                                    static_cast<uint32_t>(p.second));
      if (o.positionMode) r.Set("position_mode", static_cast<uint32_t>(o.positionMode));
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
  // libpng trusts the buffer to hold width * height pixels of 4 bytes, so the size is checked
  // first. The cast makes the product size_t before it can overflow an int.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
    throw std::runtime_error("EncodePng: bad pixel buffer");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no memory given, libpng only reports the size needed; the second call does the writing. A
  // row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error("EncodePng: size");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
    throw std::runtime_error("EncodePng: write");
  out.resize(size);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i
      // steps over the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+65BD becomes E6 96 BD.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string WriteBinaryTile(const TileDesc& tile) {
  // A label may point at a layer laid out after it, so the first pass runs with an empty map just
  // to collect offsets, and its bytes are dropped.
  std::map<RecordKey, uint32_t> first, second;
  LayOut(tile, first, &second);  // record offsets do not depend on reference values
  std::map<RecordKey, uint32_t> unused;
  return LayOut(tile, second, &unused);
}

// Nests layers, sets and objects in the order given. Binary overrides such as rawRecord,
// lengthDelta and trailing have no effect here.
std::string WriteProtobufTile(const TileDesc& tile, const RecordSchema& schema) {
  auto root = schema.New("VectorDataMessage");
  Msg m(root.get());
  for (const TileLayer& l : tile.layers) {
    Msg layer = m.AddSub("layers").Set("type", static_cast<uint32_t>(l.type));
    // A zero is left out, so the field stays unset in the message.
    if (l.valueA) layer.Set("value_a", l.valueA);
    if (l.valueB) layer.Set("value_b", l.valueB);
    for (const TileSet& s : l.sets) {
      Msg set = layer.AddSub("objsets").Set("style", static_cast<uint32_t>(s.style));
      for (const TileObject& o : s.objects) ProtobufObject(tile, l.type, o, set.AddSub("objects"));
    }
  }
  return m.Serialize();
}

// Hashes the path with FNV-1a, mixing in the seed, and draws everything from one generator started
// with the result. The same path and seed therefore repeat the same tile, but adding, removing or
// moving a draw changes all that follows it. The standard leaves uniform_int_distribution's
// algorithm open, so another standard library may give other tiles.
TileDesc SyntheticCityTile(const std::string& indexPath, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : indexPath) h = (h ^ c) * 16777619u;
  std::mt19937 rng(h);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  TileDesc t;
  t.left = 0;
  t.bottom = 0;
  TileLayer areas{7, {}, 0, 0, {}};
  TileSet parks;
  parks.style = 100;
  for (int i = 0; i < 3; ++i) {
    TileObject a;
    a.level = pick(1, 255);
    const int x = pick(0, 700), y = pick(0, 700), w = pick(40, 300), hgt = pick(40, 300);
    a.points = {{x, y}, {x + w, y}, {x + w, y + hgt}, {x, y + hgt}};
    parks.objects.push_back(a);
  }
  areas.sets.push_back(parks);

  TileLayer roads{4, {}, 0, 0, {}};
  TileSet streets;
  streets.style = 200;
  const int roadCount = pick(3, 6);
  for (int i = 0; i < roadCount; ++i) {
    TileObject r;
    r.level = pick(1, 255);
    int x = pick(0, 1024), y = pick(0, 1024);
    const int n = pick(2, 12);
    for (int k = 0; k < n; ++k) {
      r.points.push_back({x, y});
      // Each step moves at most 120 and is clamped to 0..1024, so a road stays on the tile and may
      // repeat a point at its edge.
      x = std::max(0, std::min(1024, x + pick(-120, 120)));
      y = std::max(0, std::min(1024, y + pick(-120, 120)));
    }
    streets.objects.push_back(r);
  }
  roads.sets.push_back(streets);

  TileLayer roadLabels{5, {}, 0, 0, {}};
  TileSet names;
  names.style = 300;
  // Labels every second road: with five roads, 0, 2 and 4 become Street A, Street C and Street E.
  for (int i = 0; i < roadCount; i += 2) {
    TileObject l;
    l.level = 0xFF;
    l.priority = pick(1, 1000);
    l.text = u"Street " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    // Layer 1, set 0 is the roads set, which holds only while roads stay second in t.layers.
    l.refs = {{1, 0, i}};
    names.objects.push_back(l);
  }
  roadLabels.sets.push_back(names);

  TileLayer buildings{8, {}, 0, 0, {}};
  TileSet blocks;
  blocks.style = 400;
  // The bound is drawn anew at each test, so there are 2 to 8 buildings with low counts more
  // likely. Taking the draw out of the loop would change the rest of the tile.
  for (int i = 0; i < pick(2, 8); ++i) {
    TileObject b;
    b.level = 0x0F;
    b.height = pick(3, 120);
    const int x = pick(0, 980), y = pick(0, 980);
    // The outline repeats its first corner to close, unlike the parks above; 980 + 40 keeps it
    // within 1024.
    b.points = {{x, y}, {x + 30, y}, {x + 30, y + 40}, {x, y + 40}, {x, y}};
    blocks.objects.push_back(b);
  }
  buildings.sets.push_back(blocks);

  TileLayer pois{3, {}, 0, 0, {}};
  TileSet shops;
  shops.style = 500;
  // At most ten rounds, so the digit in the name stays within 0 to 9.
  for (int i = 0; i < pick(2, 10); ++i) {
    TileObject p;
    p.level = pick(1, 255);
    p.x = pick(0, 100000);
    p.y = pick(0, 100000);
    p.poiId = (static_cast<uint64_t>(rng()) << 32) | rng();
    p.priority = pick(0, 65535);
    p.direction = pick(0, 7);
    p.text = u"POI " + std::u16string(1, static_cast<char16_t>(u'0' + i));
    shops.objects.push_back(p);
  }
  pois.sets.push_back(shops);

  TileLayer images{9, {}, 0, 0, {}};
  TileSet pictures;
  pictures.style = 600;
  TileObject img;
  img.imageWidth = 4;
  img.imageHeight = 3;
  // 48 random bytes are exactly the 4 x 3 RGBA pixels that EncodePng insists on.
  for (int i = 0; i < 4 * 3 * 4; ++i) img.rgba.push_back(static_cast<uint8_t>(rng()));
  pictures.objects.push_back(img);
  images.sets.push_back(pictures);

  t.layers = {areas, roads, roadLabels, buildings, pois, images};
  return t;
}

}  // namespace peer_mapdata
