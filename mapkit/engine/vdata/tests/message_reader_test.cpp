#include "mapkit/engine/vdata/ZVDBMessageReader.h"

#include <gtest/gtest.h>

#include "mapkit/engine/vdata/tests/record_checks.h"

namespace vdtest {
namespace {

bool AllZero(const GeoObjectMessage& m) {
  const auto* p = reinterpret_cast<const unsigned char*>(&m);
  for (size_t i = 0; i < sizeof m; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// Two layers; layer 0 has a set of two objects (attributes 1, 2) and a set
// of one (attribute 3); layer 1 has one set with one object (attribute 4).
std::string Tile() {
  const std::string set0 = VI(1, 70) + LD(2, VI(7, 1)) + LD(2, VI(7, 2));
  const std::string set1 = VI(1, 71) + LD(2, VI(7, 3));
  return LD(1, VI(1, 2) + LD(2, set0) + LD(2, set1)) + LD(1, VI(1, 6) + LD(2, VI(1, 72) + LD(2, VI(7, 4))));
}

TEST(MessageReader, CursorsAddressObjectsAndOutOfRangeGivesZero) {
  CZVDBMessageReader reader;
  EXPECT_TRUE(AllZero(reader.GetObject()));
  EXPECT_EQ(0, reader.GetObjectCount());
  EXPECT_EQ(0u, reader.GetObjSetStyle());

  const std::string tile = Tile();
  ASSERT_EQ(1, reader.DecodeVectorData(tile.data(), static_cast<int>(tile.size())));
  EXPECT_EQ(2, reader.GetLayerCount());
  reader.SetLayerIndex(0);
  reader.SetObjSetIndex(0);
  EXPECT_EQ(70u, reader.GetObjSetStyle());
  EXPECT_EQ(2, reader.GetObjectCount());
  reader.SetObjectIndex(1);
  EXPECT_EQ(2u, reader.GetObject().attribute);
  // Past the end of the set: zero, never the first object of the next set.
  reader.SetObjectIndex(2);
  EXPECT_TRUE(AllZero(reader.GetObject()));
  reader.SetObjectIndex(-1);
  EXPECT_TRUE(AllZero(reader.GetObject()));
  reader.SetObjSetIndex(1);
  reader.SetObjectIndex(0);
  EXPECT_EQ(3u, reader.GetObject().attribute);
  reader.SetObjSetIndex(2);
  EXPECT_EQ(0, reader.GetObjectCount());
  EXPECT_EQ(0u, reader.GetObjSetStyle());
  reader.SetLayerIndex(2);
  reader.SetObjSetIndex(0);
  EXPECT_TRUE(AllZero(reader.GetObject()));

  reader.SetRoadLayerIndex(1);
  reader.SetRoadPosition(0, 0);
  EXPECT_EQ(4u, reader.GetRoadItem().attribute);
  reader.SetRoadPosition(0, 1);
  EXPECT_TRUE(AllZero(reader.GetRoadItem()));
  reader.SetRoadPosition(1ull << 32, 0);  // a position word beyond int range
  EXPECT_TRUE(AllZero(reader.GetRoadItem()));

  _zenmo_vi::CVRect bound(10, 40, 30, 20);
  reader.SetTileBound(bound);
  EXPECT_TRUE(reader.GetTileBound() == bound);

  // A failed decode leaves an empty cursor; a new decode replaces the tree.
  EXPECT_EQ(0, reader.DecodeVectorData(tile.data(), 0));
  EXPECT_EQ(0, reader.GetLayerCount());
  const std::string bad = tile.substr(0, tile.size() - 3);
  EXPECT_EQ(0, reader.DecodeVectorData(bad.data(), static_cast<int>(bad.size())));
  ASSERT_EQ(1, reader.DecodeVectorData(tile.data(), static_cast<int>(tile.size())));
  EXPECT_EQ(2, reader.GetLayerCount());
  reader.Clear();
  EXPECT_EQ(0, reader.GetLayerCount());
}

TEST(MessageReader, SegmentListEntriesAreZeroTerminatedTexts) {
  CZVDBMessageReader reader;
  const std::string list = LD(1, "road") + LD(1, std::string("ab\0cd", 5)) + LD(1, "") + LD(1, "\xe8\xb7\xaf");
  ASSERT_EQ(1, DecodeSegmentList(&reader.m_segmentList, list.data(), static_cast<int>(list.size())));
  const char* text = nullptr;
  const char* const expected[] = {"road", "ab", "", "\xe8\xb7\xaf"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(1, reader.GetSegmentText(i, &text));
    EXPECT_STREQ(expected[i], text) << i;
  }
  EXPECT_EQ(0, reader.GetSegmentText(4, &text));
  EXPECT_EQ(0, reader.GetSegmentText(-1, &text));

  // A second list replaces the first; bad arguments free and give 0.
  const std::string other = LD(1, "x");
  ASSERT_EQ(1, DecodeSegmentList(&reader.m_segmentList, other.data(), static_cast<int>(other.size())));
  EXPECT_EQ(1, PBTexts(reader.m_segmentList.segments)->GetSize());
  EXPECT_EQ(0, DecodeSegmentList(nullptr, other.data(), 3));
  EXPECT_EQ(0, DecodeSegmentList(&reader.m_segmentList, nullptr, 3));
  EXPECT_EQ(nullptr, reader.m_segmentList.segments.arg);
  ASSERT_EQ(1, DecodeSegmentList(&reader.m_segmentList, other.data(), static_cast<int>(other.size())));
  EXPECT_EQ(0, DecodeSegmentList(&reader.m_segmentList, other.data(), 0));
  // An entry whose length runs past the data stops the decode.
  const std::string cut = LD(1, "ok") + std::string("\x0a\x09" "abc", 5);
  EXPECT_EQ(0, DecodeSegmentList(&reader.m_segmentList, cut.data(), static_cast<int>(cut.size())));
  // The destructor frees what is left (LeakSanitizer).
}

}  // namespace
}  // namespace vdtest
