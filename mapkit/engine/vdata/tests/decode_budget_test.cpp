// Tiles against the decode budget: each shape that builds many times its
// bytes (empty objects, road labels that copy a long line by reference,
// images whose pixels outgrow their bytes) is read at its budget and refused
// one byte under it, in both forms; at the tile cap such tiles are refused
// at the default budget before their model is made. Labels, lines, polygons
// and style lists that come in pieces (one sub-message written several
// times, merged by the decoder) are counted as the lists they merge into.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/vdata/ZVMDDataTMP.h"
#include "mapkit/engine/vdata/tests/city_fixtures.h"
#include "mapkit/engine/vdata/tests/record_checks.h"
#include "platform/graphics/image.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/tile_writer.h"
#include "testing/support/heap_peak.h"

namespace budgettest {

using namespace _zenmo_framework;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// ---- protobuf tiles ----

void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
void Field(std::string& out, int field, uint64_t v) {
  Varint(out, static_cast<uint64_t>(field) << 3);
  Varint(out, v);
}
void Nested(std::string& out, int field, const std::string& body) {
  Varint(out, (static_cast<uint64_t>(field) << 3) | 2);
  Varint(out, body.size());
  out += body;
}

// A layer of one set holding the given objects.
std::string Layer(int type, const std::vector<std::string>& objects) {
  std::string set, layer, tile;
  Field(set, 1, 7);
  for (const std::string& o : objects) Nested(set, 2, o);
  Field(layer, 1, static_cast<uint64_t>(type));
  Nested(layer, 2, set);
  Nested(tile, 1, layer);
  return tile;
}

std::string EmptyRoadLabels(int n) {
  return Layer(5, std::vector<std::string>(static_cast<size_t>(n), std::string("\x32\x00", 2)));
}

// A line of `points` points, and n road labels that each follow it.
std::string LabelsOnOneLine(int points, int n) {
  std::string coords, line, object;
  for (int i = 0; i < 2 * points; ++i) Varint(coords, 2);
  Field(line, 1, 0xFF);
  Nested(line, 2, coords);
  Nested(object, 4, line);
  std::string ref, label, labelObject;
  Field(ref, 1, 0);
  Field(ref, 2, 0);
  Nested(label, 5, ref);
  Field(label, 6, 0);
  Nested(labelObject, 6, label);
  return Layer(4, {object}) + Layer(5, std::vector<std::string>(static_cast<size_t>(n), labelObject));
}

std::string Png(int side) {
  plat::graphics::Image image;
  image.width = image.height = side;
  image.rgba.assign(static_cast<size_t>(side) * side * 4, 0x80);
  std::vector<uint8_t> png;
  EXPECT_TRUE(plat::graphics::EncodePng(image, &png));
  return std::string(png.begin(), png.end());
}

std::string Images(const std::string& png, int n) {
  std::string image, object;
  Nested(image, 2, png);
  Nested(object, 1, image);
  return Layer(9, std::vector<std::string>(static_cast<size_t>(n), object));
}

// ---- binary tiles ----

void U16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void U32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Layers of one set each, with their object records in order.
std::string Binary(const std::vector<std::pair<int, std::vector<std::string>>>& layers) {
  std::string tile;
  tile += static_cast<char>(layers.size());
  for (const auto& l : layers) {
    U16(tile, 1);
    tile += static_cast<char>(l.first);
  }
  const size_t records = tile.size();
  tile += std::string(8 * layers.size(), '\0');
  for (size_t i = 0; i < layers.size(); ++i) {
    const uint32_t at = static_cast<uint32_t>(tile.size());
    for (int b = 0; b < 4; ++b) tile[records + 8 * i + 4 + b] = static_cast<char>((at >> (8 * b)) & 0xFF);
    const auto& objects = layers[i].second;
    U16(tile, static_cast<unsigned>(objects.size()));
    for (const std::string& o : objects) U16(tile, static_cast<unsigned>(o.size()));
    for (const std::string& o : objects) tile += o;
  }
  return tile;
}

std::string ZeroLengthRoadLabels(int n) {
  return Binary({{5, std::vector<std::string>(static_cast<size_t>(n))}});
}

// A line record of `points` points first in the tile's data, and n road
// labels that each follow it `refs` times.
std::string BinaryLabelsOnOneLine(int points, int refs, int n) {
  std::string line(1, '\xFF');
  for (int i = 0; i < points; ++i) U32(line, 0x00010001u);
  // The line's record follows the two set records and its own 4-byte table.
  const uint32_t lineAt = 1 + 3 * 2 + 8 * 2 + 4;
  std::string label;
  label += '\xFF';
  U16(label, 1);
  label += static_cast<char>(refs);
  for (int r = 0; r < refs; ++r) {
    U32(label, lineAt);
    U16(label, static_cast<unsigned>(line.size()));
  }
  return Binary({{4, {line}}, {5, std::vector<std::string>(static_cast<size_t>(n), label)}});
}

// ---- reading ----

struct Form {
  bool binary;
  unsigned Read(CZVDBEntiy& e, const std::string& tile, int64_t budget) const {
    if (binary) return e.Read(U(tile), static_cast<unsigned>(tile.size()), 1000, budget);
    CZVDBMessageReader reader;
    return e.ReadMessage(reader, U(tile), static_cast<unsigned>(tile.size()), 2000, budget);
  }
  bool Reads(const std::string& tile, int64_t budget) const {
    CZVDBEntiy e;
    return Read(e, tile, budget) == tile.size();
  }
  // The least budget the tile reads within (halving); 0 when it does not
  // read at the default.
  int64_t Least(const std::string& tile) const {
    if (!Reads(tile, kRecordDecodeBudget)) return 0;
    int64_t lo = 0, hi = kRecordDecodeBudget;
    while (lo + 1 < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      (Reads(tile, mid) ? hi : lo) = mid;
    }
    return hi;
  }
};

int Objects(CZVDBEntiy& e) {
  int n = 0;
  for (int i = 0; i < e.GetLayerCount(); ++i)
    for (int k = 0; k < e.GetLayers()[i]->m_arrSets.GetSize(); ++k) n += e.GetLayers()[i]->m_arrSets[k]->m_arrObjs.GetSize();
  return n;
}

struct Shape {
  const char* name;
  Form form;
  std::string small, large;  // the large one has four times the elements
  int64_t builtLarge;        // what the large one builds at least
};

std::vector<Shape> Shapes() {
  const std::string png = Png(256);
  return {
      {"empty road labels", {false}, EmptyRoadLabels(1000), EmptyRoadLabels(4000),
       4000 * static_cast<int64_t>(sizeof(GeoObjectMessage) + sizeof(CZVDBGeoBArcLable))},
      {"labels on one line", {false}, LabelsOnOneLine(2000, 10), LabelsOnOneLine(2000, 40),
       40 * 2000 * static_cast<int64_t>(sizeof(_VPointF3))},
      {"images", {false}, Images(png, 2), Images(png, 8), 8 * 256 * 256 * 4},
      {"zero-length road labels", {true}, ZeroLengthRoadLabels(1000), ZeroLengthRoadLabels(4000),
       4000 * static_cast<int64_t>(sizeof(CZVDBGeoBArcLable))},
      {"binary labels on one line", {true}, BinaryLabelsOnOneLine(1000, 20, 10), BinaryLabelsOnOneLine(1000, 20, 40),
       40 * 20 * 1000 * static_cast<int64_t>(sizeof(_VPointS3))},
  };
}

TEST(TileDecodeBudget, EachShapeReadsAtItsBudgetAndIsRefusedUnder) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    CZVDBEntiy whole;
    ASSERT_EQ(s.form.Read(whole, s.small, kRecordDecodeBudget), s.small.size());
    const int64_t least = s.form.Least(s.small);
    ASSERT_GT(least, 0);

    CZVDBEntiy at;
    EXPECT_EQ(s.form.Read(at, s.small, least), s.small.size());
    EXPECT_EQ(at.GetLayerCount(), whole.GetLayerCount());
    EXPECT_EQ(Objects(at), Objects(whole));

    // One byte under: refused as a tile that does not parse, nothing kept.
    CZVDBEntiy under;
    EXPECT_EQ(s.form.Read(under, s.small, least - 1), 0u);
    EXPECT_EQ(under.GetLayerCount(), 0);
    EXPECT_EQ(under.m_pLayerBlock, nullptr);

    // The count grows with the elements and covers what they build.
    const int64_t large = s.form.Least(s.large);
    EXPECT_GT(large, least + 2 * (least / 4));
    EXPECT_GE(large, s.builtLarge);
  }
}

// The cap's worst shapes: 16 MB of empty road labels (4 bytes each), a
// binary tile of zero-length road labels, and labels that each copy one
// long line. Each is refused at the default budget without its model.
TEST(TileDecodeBudget, CapSizedCraftedTilesAreRefusedAtTheDefault) {
  const Form pb{false}, bin{true};
  std::string labels = EmptyRoadLabels(static_cast<int>(kTileInflateCap / 4) - 16);
  ASSERT_LE(labels.size(), kTileInflateCap);
  EXPECT_FALSE(pb.Reads(labels, kRecordDecodeBudget));

  std::vector<std::pair<int, std::vector<std::string>>> sets;
  std::string zero;
  for (int i = 0; i < 120; ++i) sets.push_back({5, std::vector<std::string>(65535)});
  zero = Binary(sets);
  ASSERT_LE(zero.size(), kTileInflateCap);
  EXPECT_FALSE(bin.Reads(zero, kRecordDecodeBudget));

  const std::string onLine = LabelsOnOneLine(65000, 2000);
  ASSERT_LE(onLine.size(), kTileInflateCap);
  EXPECT_FALSE(pb.Reads(onLine, kRecordDecodeBudget));
  const std::string binaryOnLine = BinaryLabelsOnOneLine(16000, 127, 2000);
  ASSERT_LE(binaryOnLine.size(), kTileInflateCap);
  EXPECT_FALSE(bin.Reads(binaryOnLine, kRecordDecodeBudget));
}

// A string block of empty names builds about 28 times its bytes: at the cap
// it does not decode; a real one does.
TEST(TileDecodeBudget, SegmentListPastTheBudgetDoesNotDecode) {
  std::string names;
  for (int i = 0; i < 3; ++i) Nested(names, 1, "name" + std::to_string(i));
  SegmentListMessage list{};
  ASSERT_EQ(DecodeSegmentList(&list, names.data(), static_cast<int>(names.size())), 1);
  EXPECT_EQ(PBTexts(list.segments)->GetSize(), 3);
  ReleaseSegmentListMessage(&list);

  std::string empty;
  empty.reserve(kTileInflateCap);
  while (empty.size() + 2 <= kTileInflateCap) empty += std::string("\x0a\x00", 2);
  SegmentListMessage big{};
  EXPECT_EQ(DecodeSegmentList(&big, empty.data(), static_cast<int>(empty.size())), 0);
  EXPECT_EQ(PBTexts(big.segments), nullptr);
  ReleaseSegmentListMessage(&big);
}

// ---- sub-messages in pieces ----

// A road label, line or polygon written as `pieces` occurrences of its
// sub-message: the first carries `head`, the items are dealt out in runs.
std::string ObjectInPieces(int field, const std::string& head, const std::vector<std::string>& items, int pieces) {
  std::string object;
  for (int k = 0; k < pieces; ++k) {
    std::string body = k == 0 ? head : std::string();
    const size_t from = items.size() * k / pieces, to = items.size() * (k + 1) / pieces;
    for (size_t i = from; i < to; ++i) body += items[i];
    Nested(object, field, body);
  }
  return object;
}

// Coordinates as packed runs, `run` values each.
std::vector<std::string> CoordRuns(int values, int run) {
  std::vector<std::string> runs;
  for (int at = 0; at < values; at += run) {
    std::string packed;
    for (int i = at; i < values && i < at + run; ++i) Varint(packed, static_cast<uint64_t>(2 + i % 5));
    std::string field;
    Nested(field, 2, packed);
    runs.push_back(field);
  }
  return runs;
}

std::vector<std::string> Repeated(const std::string& item, int n) {
  return std::vector<std::string>(static_cast<size_t>(n), item);
}

// What a read makes, label lines and positions included.
std::string Describe(const CZVDBEntiy& e) {
  std::ostringstream out;
  out << citytest::Describe(e);
  for (int l = 0; l < e.GetLayerCount(); ++l) {
    const CZVDBGeoLayer* layer = e.m_arrLayers[l];
    for (int s = 0; s < layer->m_arrSets.GetSize(); ++s) {
      const CZVDBGeoObjSet* set = layer->m_arrSets[s];
      for (int o = 0; o < set->m_arrObjs.GetSize(); ++o) {
        const auto* label = dynamic_cast<const CZVDBGeoBArcLable*>(set->m_arrObjs[o]);
        if (!label) continue;
        out << "label " << label->m_arrArcs.GetSize() << " arcs, positions " << label->m_arrLabelPos.GetSize() << ":";
        for (int i = 0; i < label->m_arrLabelPos.GetSize(); ++i)
          out << " " << label->m_arrLabelPos[i].nPointIndex << "/" << label->m_arrLabelPos[i].nLevelMask;
        for (int i = 0; i < label->m_arrArcs.GetSize(); ++i) out << " arc " << label->m_arrArcs[i]->m_nPoint3DBytes;
        out << "\n";
      }
    }
  }
  return out.str();
}

// The shapes, small: a list that comes in pieces builds the list the
// pieces merge into, so it must count as that list, whatever the pieces.
TEST(TileDecodeBudget, ListsInPiecesCountAsTheListTheyMergeInto) {
  std::string line, lineObject;
  Field(line, 1, 0xFF);
  line += CoordRuns(600, 600)[0];
  Nested(lineObject, 4, line);
  std::string ref, position;
  Field(ref, 1, 0);
  Field(ref, 2, 0);
  Field(position, 1, 3);
  Field(position, 2, 0x40);
  std::string toLine;
  Field(toLine, 6, 0);
  Field(toLine, 8, 2);
  std::vector<std::string> refsAndPositions;
  for (int i = 0; i < 400; ++i) {
    std::string r, p;
    Nested(r, 5, ref);
    Nested(p, 7, position);
    refsAndPositions.push_back(r + p);
  }
  std::string level;
  Field(level, 1, 0xFF);
  struct Case {
    const char* name;
    std::function<std::string(int)> tile;
  };
  const std::vector<Case> cases = {
      {"empty label positions",
       [](int k) { return Layer(5, {ObjectInPieces(6, "", Repeated(std::string("\x3a\x00", 2), 20000), k)}); }},
      {"label lines and positions",
       [&](int k) { return Layer(4, {lineObject}) + Layer(5, {ObjectInPieces(6, toLine, refsAndPositions, k)}); }},
      {"line coordinates", [&](int k) { return Layer(4, {ObjectInPieces(4, level, CoordRuns(30000, 1), k)}); }},
      {"polygon coordinates", [&](int k) { return Layer(7, {ObjectInPieces(2, level, CoordRuns(30000, 7), k)}); }},
      {"extruded polygon coordinates",
       [&](int k) { return Layer(8, {ObjectInPieces(3, level, CoordRuns(30000, 100), k)}); }},
  };
  const Form pb{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = c.tile(1);
    CZVDBEntiy one;
    ASSERT_EQ(pb.Read(one, whole, kRecordDecodeBudget), whole.size());
    const int64_t least = pb.Least(whole);
    ASSERT_GT(least, 0);
    for (int k : {2, 7, 256}) {
      SCOPED_TRACE(k);
      const std::string tile = c.tile(k);
      CZVDBEntiy e;
      const int64_t peak =
          testsupport::HeapPeak([&] { EXPECT_EQ(pb.Read(e, tile, kRecordDecodeBudget), tile.size()); });
      EXPECT_EQ(Describe(e), Describe(one));
      // Read and refused at the same budgets as the list in one piece.
      const int64_t count = pb.Least(tile);
      EXPECT_EQ(count, least);
      EXPECT_FALSE(pb.Reads(tile, least - 1));
      if (peak >= 0) { EXPECT_LE(peak, count); }
    }
  }
}

// A message written with its non-repeated sub-messages in pieces, with and
// without extra values that later ones replace: it decodes to the message
// the pieces merge into, its count is at least what the decode holds at
// its peak, and it equals the merged message's count without the extras
// (at least that count with them).
template <class Rec>
void CheckPieces(const google::protobuf::Message& m, std::mt19937& rng, int (*decode)(const void*, int, Rec*),
                 void (*release)(Rec*), DecodeTally (*measure)(const void*, int),
                 void (*compare)(const vdtest::Msg&, const Rec&), int* split) {
  const std::string whole = m.SerializeAsString();
  const DecodeTally merged = measure(whole.data(), static_cast<int>(whole.size()));
  for (bool decoys : {false, true}) {
    const std::string bytes = vdtest::InPieces(m, rng, 5, decoys);
    std::unique_ptr<google::protobuf::Message> back(m.New());
    ASSERT_TRUE(back->ParseFromString(bytes));
    ASSERT_EQ(back->SerializeAsString(), whole);
    *split += bytes.size() != whole.size() ? 1 : 0;
    const DecodeTally count = measure(bytes.data(), static_cast<int>(bytes.size()));
    if (decoys) {
      EXPECT_GE(count.Total(), merged.Total());
    } else {
      EXPECT_EQ(count.Total(), merged.Total());
    }
    Rec rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    int ok = 0;
    const int64_t peak =
        testsupport::HeapPeak([&] { ok = decode(bytes.data(), static_cast<int>(bytes.size()), &rec); });
    if (!bytes.empty()) {
      EXPECT_EQ(ok, 1);
      compare(vdtest::Msg(const_cast<google::protobuf::Message*>(&m)), rec);
    }
    if (peak >= 0) { EXPECT_LE(peak, count.Total()); }
    release(&rec);
  }
}

// Seeded tiles, styles and building messages (and a city tile and style row
// as the service writes them) with every non-repeated sub-message in up to
// five pieces.
TEST(TileDecodeBudget, SubMessagesInPiecesCountAtLeastWhatTheyBuild) {
  using vdtest::Msg;
  // The random texts of string fields are not UTF-8; the peer's parser
  // would say so for each.
  google::protobuf::LogSilencer quiet;
  peer_mapdata::RecordSchema plain;
  peer_mapdata::RecordSchema packed(peer_mapdata::PackRepeatedScalars(peer_mapdata::ReadVectorRecordsProto()));
  const std::set<std::string> refuseEmpty = {"MessageHead", "Buildings", "FromTo", "BlockIndex"};
  std::mt19937 rng(149);
  int split = 0;
  for (const peer_mapdata::RecordSchema* schema : {&plain, &packed}) {
    for (int i = 0; i < 40; ++i) {
      auto tile = schema->New("VectorDataMessage");
      vdtest::FillRandom(Msg(tile.get()), rng, 6, refuseEmpty);
      CheckPieces(*tile, rng, DecodeVectorDataMessage, ReleaseVectorDataMessage, MeasureVectorDataMessage,
                  vdtest::CheckVectorData, &split);
      auto style = schema->New("VectorStyleMessage");
      vdtest::FillRandom(Msg(style.get()), rng, 4, refuseEmpty);
      CheckPieces(*style, rng, DecodeVectorStyleMessage, ReleaseVectorStyleMessage, MeasureVectorStyleMessage,
                  vdtest::CheckVectorStyle, &split);
      auto building = schema->New("IndoorBuildingMessage");
      vdtest::FillRandom(Msg(building.get()), rng, 4, refuseEmpty);
      CheckPieces(*building, rng, DecodeIndoorBuildingMessage, ReleaseIndoorBuildingMessage,
                  MeasureIndoorBuildingMessage, vdtest::CheckIndoorBuilding, &split);
    }
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    auto tile = plain.New("VectorDataMessage");
    ASSERT_TRUE(tile->ParseFromString(
        peer_mapdata::WriteProtobufTile(peer_mapdata::SyntheticCityTile("17/1234/567", seed), plain)));
    CheckPieces(*tile, rng, DecodeVectorDataMessage, ReleaseVectorDataMessage, MeasureVectorDataMessage,
                vdtest::CheckVectorData, &split);
  }
  auto row = plain.New("VectorStyleMessage");
  ASSERT_TRUE(row->ParseFromString(peer_mapdata::CityRowBytes(peer_mapdata::CityRow(), plain)));
  CheckPieces(*row, rng, DecodeVectorStyleMessage, ReleaseVectorStyleMessage, MeasureVectorStyleMessage,
              vdtest::CheckVectorStyle, &split);
  EXPECT_GT(split, 200);
}

// A city tile whose labels, lines and polygons come in pieces reads as the
// tile does, at the same budgets (at least those with extra values written
// over), and is counted at least at what its read holds. The peak is held to
// the count without the tile's image: the PNG decoder's own working state,
// a few KB freed before the next image, is not counted.
TEST(TileDecodeBudget, CityTileInPiecesReadsAsTheTile) {
  peer_mapdata::RecordSchema schema;
  std::mt19937 rng(1490);
  const Form pb{false};
  for (uint32_t seed : {1u, 5u}) {
    for (bool image : {true, false}) {
      peer_mapdata::TileDesc desc = peer_mapdata::SyntheticCityTile("17/1234/567", seed);
      if (!image) {
        std::vector<peer_mapdata::TileLayer> layers;
        for (const auto& l : desc.layers)
          if (l.type != 9) layers.push_back(l);
        desc.layers = layers;
      }
      const std::string whole = peer_mapdata::WriteProtobufTile(desc, schema);
      auto tile = schema.New("VectorDataMessage");
      ASSERT_TRUE(tile->ParseFromString(whole));
      CZVDBEntiy one;
      ASSERT_EQ(pb.Read(one, whole, kRecordDecodeBudget), whole.size());
      const int64_t least = pb.Least(whole);
      for (bool decoys : {false, true}) {
        const std::string pieces = vdtest::InPieces(*tile, rng, 4, decoys);
        ASSERT_GT(pieces.size(), whole.size());
        CZVDBEntiy e;
        const int64_t peak =
            testsupport::HeapPeak([&] { EXPECT_EQ(pb.Read(e, pieces, kRecordDecodeBudget), pieces.size()); });
        EXPECT_EQ(Describe(e), Describe(one));
        const int64_t count = pb.Least(pieces);
        if (decoys) {
          EXPECT_GE(count, least);
        } else {
          EXPECT_EQ(count, least);
        }
        if (!image && peak >= 0) { EXPECT_LE(peak, count); }
      }
    }
  }
}

// Style lists that come in pieces of the style set decode within the budget
// their merged lists need, and are refused under it as those are.
TEST(StyleDecodeBudget, ListsInPiecesDecodeWithinTheBudgetOfTheirMergedForm) {
  std::vector<std::string> items;
  for (int i = 0; i < 3000; ++i) {
    std::string point, polygon, line;
    Field(point, 1, static_cast<uint64_t>(i));
    Nested(point, 4, "icon_" + std::to_string(i));
    Nested(items.emplace_back(), 1, point);
    Field(polygon, 1, static_cast<uint64_t>(i));
    Nested(items.emplace_back(), 5, polygon);
    Nested(line, 13, "dash");
    Nested(items.emplace_back(), 4, line);
  }
  std::string head, cell, levelMessage;
  Field(head, 3, 0xFF00FF00u);
  Field(cell, 1, 1);
  Nested(levelMessage, 1, cell);
  auto style = [&](int k) {
    std::string out;
    Nested(out, 1, head);
    Nested(out, 2, levelMessage);
    return out + ObjectInPieces(3, "", items, k);
  };
  auto decodes = [](const std::string& bytes, int64_t budget, int* points) {
    VectorStyleMessage m{};
    const int ok = DecodeVectorStyleWithin(bytes.data(), static_cast<int>(bytes.size()), &m, budget);
    *points = PBCount<PointStyle>(m.styles.point) + PBCount<PolygonStyle>(m.styles.polygon) +
              PBCount<LineStyle>(m.styles.line);
    ReleaseVectorStyleMessage(&m);
    return ok == 1;
  };
  const std::string whole = style(1);
  const int64_t least = MeasureVectorStyleMessage(whole.data(), static_cast<int>(whole.size())).Total();
  int n = 0;
  ASSERT_TRUE(decodes(whole, least, &n));
  EXPECT_EQ(n, 9000);
  EXPECT_FALSE(decodes(whole, least - 1, &n));
  for (int k : {2, 9, 256}) {
    SCOPED_TRACE(k);
    const std::string pieces = style(k);
    int got = 0;
    const int64_t peak = testsupport::HeapPeak([&] { EXPECT_TRUE(decodes(pieces, least, &got)); });
    EXPECT_EQ(got, 9000);
    EXPECT_FALSE(decodes(pieces, least - 1, &got));
    EXPECT_EQ(got, 0);
    if (peak >= 0) { EXPECT_LE(peak, least); }
  }
}

}  // namespace budgettest
