// Geometry object records in both forms: lines, polygons, 3D lines,
// extruded polygons, images, street vectors and protobuf coordinates.
#include <gtest/gtest.h>

#include "mapkit/engine/vdata/tests/tile_fixtures.h"

namespace geoobjtest {

using namespace tiletest;
using peer_mapdata::TileObject;

// Builds small binary records with Bytes, or one-object tiles in protobuf form, feeds them to the
// geometry classes and checks what was consumed and decoded. Binary records go through Read, which
// returns the bytes used, with 0 for most refused input. Tile messages go through DecodeAt into a
// reader and then ReadMessage, which returns 1 or 0. The tests share no state, so they can run in
// any order.
TEST(GeoObjectRecords, BinaryRecordsTable) {
  struct Row {
    const char* name;
    int type;
    std::string record;
    unsigned consumed;
    int points;  // -1: not checked
  };
  // A line is one level byte plus four bytes a point, so two points take 1 + 2 * 4 = 9. The
  // extruded form puts a two-byte height in front: 2 + 1 + 2 * 4 = 11, and its two points become 3
  // once the ring is closed. A spare byte is left over by a line but makes an extruded polygon
  // refuse the record.
  const Row rows[] = {
      {"line of two points", 4, Bytes().u8(0x81).u16(1).u16(2).u16(3).u16(4).s, 9, 2},
      {"line of length 10 leaves a spare byte", 4, Bytes().u8(1).u16(1).u16(2).u16(3).u16(4).u8(9).s, 9, 2},
      {"line of only a level byte", 4, Bytes().u8(1).s, 1, 0},
      {"closed ring keeps its count", 7, Bytes().u8(1).u16(0).u16(0).u16(5).u16(0).u16(0).u16(0).s, 13, 3},
      {"open ring gains its first point", 7, Bytes().u8(1).u16(0).u16(0).u16(5).u16(0).u16(5).u16(5).s, 13, 4},
      {"extruded polygon", 8, Bytes().u16(12).u8(1).u16(0).u16(0).u16(5).u16(5).s, 11, 3},
      {"extruded polygon with a spare byte", 8, Bytes().u16(12).u8(1).u16(0).u16(0).u16(5).u16(5).u8(0).s, 0, 0},
      {"extruded polygon of one byte", 8, Bytes().u8(1).s, 0, 0},
      {"point", 2, Bytes().u8(1).u32(7).u32(8).s, 9, -1},
      {"point too short", 2, Bytes().u8(1).u32(7).s, 0, -1},
      {"image length word past the record", 9, Bytes().u8(1).u16(0).u16(0).u32(100u << 4).raw("abc").s, 0, -1},
      {"image that does not decode", 9, Bytes().u8(1).u16(0).u16(0).u32(3u << 4).raw("abc").s, 0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CZVDBGeoObjBlock* block = NewGeoObjBlock(r.type, 1);
    CZVDBGeoObj* obj = block ? block->At(0) : nullptr;
    // Type 2 is tested on an object made here instead of one from the block, which is why it has
    // its own delete below.
    if (r.type == 2) obj = new CZVDBGeoMPoint;
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->Read(U(r.record), static_cast<unsigned>(r.record.size()), 1000), r.consumed);
    if (r.points >= 0) {
      // Starts at -1 so that an object matching neither cast fails the check, even in rows that
      // expect 0 points.
      int count = -1;
      if (auto* line = dynamic_cast<CZVDBGeoBArc*>(obj)) count = line->GetPointCount();
      if (auto* poly = dynamic_cast<CZVDBGeoBRegion2D*>(obj)) count = poly->GetPointCount();
      EXPECT_EQ(count, r.points);
    }
    if (r.type == 2) delete obj;
    delete block;
  }
}

TEST(GeoObjectRecords, RingCopyAndHeightsAndThreeDLineZ) {
  CZVDBGeoBRegion3D poly;
  // Height 12, level 0x20, then (1,2), (5,2) and (5,9): 15 bytes. The ring is open, so the first
  // point is added again as p[3], and the height becomes the z of all four points.
  const Bytes rec = Bytes().u16(12).u8(0x20).u16(1).u16(2).u16(5).u16(2).u16(5).u16(9);
  ASSERT_EQ(poly.Read(rec.data(), rec.size(), 1000), rec.size());
  ASSERT_EQ(poly.GetPointCount(), 4);
  EXPECT_EQ(poly.GetHeight(), 12);
  EXPECT_EQ(poly.m_cLevelMask, 0x20);
  const _VPointS3* p = poly.GetPoints();
  EXPECT_EQ(p[3].x, 1);
  EXPECT_EQ(p[3].y, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i].z, 12);

  // The same values per point are kept in the record but z reads back 0.
  CZVDBGeoBArc3D line;
  // Six bytes a point here, x, y and z: 1 + 2 * 6 = 13.
  const Bytes rec3 = Bytes().u8(1).u16(1).u16(2).u16(30).u16(4).u16(5).u16(60);
  ASSERT_EQ(line.Read(rec3.data(), rec3.size(), 1000), rec3.size());
  ASSERT_EQ(line.GetPointCount(), 2);
  EXPECT_EQ(line.GetPoints()[1].x, 4);
  EXPECT_EQ(line.GetPoints()[0].z, 0);
  EXPECT_EQ(line.GetPoints()[1].z, 0);
  CZVDBGeoBArc3D kept;
  // ReadKeepingZ takes the same bytes but keeps the third value, so the second point has z 60
  // where Read gives 0.
  ASSERT_EQ(kept.ReadKeepingZ(rec3.data(), rec3.size()), rec3.size());
  EXPECT_EQ(kept.GetPoints()[1].z, 60);

  // Assignment deep-copies the buffers.
  CZVDBGeoBRegion3D copy;
  copy = poly;
  ASSERT_EQ(copy.GetPointCount(), 4);
  EXPECT_NE(copy.GetPoints(), poly.GetPoints());
  // Writing through the copy would show up in poly if the two shared a buffer.
  copy.m_pPoints[0].x = 99;
  EXPECT_EQ(poly.GetPoints()[0].x, 1);
}

TEST(GeoObjectRecords, StreetVectorFailsItsSetAndLengthTenLineFailsItsSet) {
  CZVDBStreetVector sv;
  const Bytes rec = Bytes().u8(1).u16(1).u16(2);
  // Failure is all ones here, not 0, so a caller that tests only for 0 would take it for a huge
  // length.
  EXPECT_EQ(sv.Read(rec.data(), rec.size(), 1000), 0xFFFFFFFFu);

  CZVDBGeoObjSet set;
  set.Init(4);
  // The 10 is the length of the object bytes that follow. The line uses 9 of them, and that
  // mismatch makes the whole set fail: Read gives 0 and no object is kept, though the type from
  // Init stays.
  const Bytes region = Bytes().u16(1).u16(10).u8(1).u16(1).u16(2).u16(3).u16(4).u8(9);
  EXPECT_EQ(set.Read(region.data(), region.size(), 1000), 0u);
  EXPECT_EQ(set.GetData().GetSize(), 0);
  EXPECT_EQ(set.GetType(), 4);
}

TEST(GeoObjectRecords, ImageDecodesPixelsInBothForms) {
  TileObject o;
  o.imageWidth = 2;
  o.imageHeight = 2;
  o.rgba = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};  // opaque: kept exactly
  const std::string png = peer_mapdata::EncodePng(2, 2, o.rgba);
  // The last header word holds the image length above its low four bits, which carry the
  // attribute, here 5. The 65535 is read as a signed 16-bit value and comes back as -1.
  const Bytes rec = Bytes().u8(7).u16(3).u16(65535).u32((static_cast<uint32_t>(png.size()) << 4) | 5).raw(png);
  CZVDBGeoImage img;
  ASSERT_EQ(img.Read(rec.data(), rec.size(), 1000), rec.size());
  uint32_t w = 0, h = 0, bpp = 0;
  const unsigned char* px = img.GetImageData(&w, &h, &bpp);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(bpp, 32u);
  EXPECT_EQ(img.GetAttr(), 5);
  EXPECT_EQ(img.m_sValueB, -1);
  ASSERT_EQ(img.GetImageLength(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(px), 16), std::string(o.rgba.begin(), o.rgba.end()));
  // Every output pointer is needed: with a null height the call returns null although the image is
  // decoded.
  EXPECT_EQ(img.GetImageData(&w, nullptr, &bpp), nullptr);

  CZVDBMessageReader reader;
  ASSERT_TRUE(DecodeAt(reader, OneObjectTile(9, o)));
  CZVDBGeoImage fromPb;
  ASSERT_EQ(fromPb.ReadMessage(reader), 1);
  // The protobuf form leaves the length word at 0, so the size has to come from GetImageLength.
  EXPECT_EQ(fromPb.m_nLengthWord, 0u);
  ASSERT_EQ(fromPb.GetImageLength(), 16u);
  EXPECT_EQ(std::memcmp(fromPb.m_pPixels, px, 16), 0);
}

TEST(GeoObjectRecords, SignAndMagnitudeCoordinates) {
  struct Row {
    std::vector<uint32_t> coords;
    std::vector<std::pair<float, float>> points;
  };
  // The lowest bit is the sign, the rest a magnitude in hundredths, and pairs are steps from the
  // previous point. In the first row 4, 4 gives (0.02, 0.02); then 3 is -0.01 and 1 is minus zero,
  // giving (0.01, 0.02).
  const Row rows[] = {
      {{4, 4, 3, 1}, {{0.02f, 0.02f}, {0.01f, 0.02f}}},
      {{1, 3}, {{0.0f, -0.01f}}},
      {{200, 201, 7}, {{1.0f, -1.0f}}},  // the trailing odd value is ignored
  };
  for (const Row& r : rows) {
    TileObject o;
    o.level = 9;
    o.rawCoords = r.coords;
    CZVDBMessageReader reader;
    ASSERT_TRUE(DecodeAt(reader, OneObjectTile(4, o)));
    CZVDBGeoBArc line;
    ASSERT_EQ(line.ReadMessage(reader), 1);
    EXPECT_EQ(line.m_cLevelMask, 9);
    ASSERT_EQ(line.GetPointCount(), static_cast<int>(r.points.size()));
    for (size_t i = 0; i < r.points.size(); ++i) {
      EXPECT_FLOAT_EQ(line.GetPoints3D()[i].x, r.points[i].first);
      EXPECT_FLOAT_EQ(line.GetPoints3D()[i].y, r.points[i].second);
      EXPECT_EQ(line.GetPoints3D()[i].z, 0.0f);
    }
  }
  // An absent point list fails lines and polygons; rings close in floats.
  TileObject none;
  CZVDBMessageReader reader;
  ASSERT_TRUE(DecodeAt(reader, OneObjectTile(4, none)));
  CZVDBGeoBArc line;
  EXPECT_EQ(line.ReadMessage(reader), 0);
  TileObject ring;
  ring.height = 7;
  // Three points without a closing one: ReadMessage adds the first again, making 4, and the height
  // 7 becomes their z.
  ring.points = {{0, 0}, {3, 0}, {3, 3}};
  ASSERT_TRUE(DecodeAt(reader, OneObjectTile(8, ring)));
  CZVDBGeoBRegion3D poly;
  ASSERT_EQ(poly.ReadMessage(reader), 1);
  ASSERT_EQ(poly.GetPointCount(), 4);
  EXPECT_FLOAT_EQ(poly.GetPoints3D()[3].x, 0.0f);
  EXPECT_FLOAT_EQ(poly.GetPoints3D()[2].z, 7.0f);
}

TEST(GeoObjectRecords, SimplifyThinsLinesButNotBelowThreePoints) {
  // Four points on one straight line, 5 apart, so the inner two can go without changing the shape.
  const Bytes rec = Bytes().u8(1).u16(0).u16(0).u16(5).u16(0).u16(10).u16(0).u16(15).u16(0);
  CZVDBGeoBArc line;
  ASSERT_EQ(line.Read(rec.data(), rec.size(), 1000), rec.size());
  CVBuffer scratch;
  EXPECT_EQ(line.Simplify(4, &scratch), 1);
  EXPECT_EQ(line.GetPointCount(), 2);
  // Two points of six bytes each: the byte count has to shrink together with the point count.
  EXPECT_EQ(line.GetPointBytes(), 12);
  // With two points left there is nothing to thin, and 0 reports that the line was not changed.
  EXPECT_EQ(line.Simplify(4, &scratch), 0);
}

}  // namespace geoobjtest
