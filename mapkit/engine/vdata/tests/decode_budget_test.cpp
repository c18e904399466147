// Tiles against the decode budget: each shape that builds many times its
// bytes (empty objects, road labels that copy a long line by reference,
// images whose pixels outgrow their bytes) is read at its budget and refused
// one byte under it, in both forms; at the tile cap such tiles are refused
// at the default budget before their model is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mapkit/engine/vdata/ZVDBEntiy.h"
#include "mapkit/engine/vdata/ZVDBGeoLabel.h"
#include "mapkit/engine/vdata/ZVMDDataTMP.h"
#include "platform/graphics/image.h"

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

}  // namespace budgettest
