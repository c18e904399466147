/*
 * Checks the reader of offline city files against files that a test writer builds from a
 * description, so each expected value comes from the writer's record of what it wrote. The first
 * tests feed raw bytes to the header, layer and table parsers and compare file digests. The
 * fixture then installs whole files in a fresh directory, opens them through a frame by name, and
 * asks for cells by level and rectangle. The later tests damage one thing at a time to see whether
 * the open fails or one cell goes missing. A frame needs its format set and a successful Init
 * before it can open a file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/config/VSysConfig.h"
#include "mapkit/engine/vdata/offline/ZVMDFrame.h"
#include "mapkit/engine/vdata/offline/ZVMDInfo.h"
#include "mapkit/engine/vdata/tests/city_fixtures.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

// A namespace of its own: the test sources share unity batches.
namespace city_file_test {

using namespace citytest;
using peer_mapdata::CityLayerDesc;
using peer_mapdata::EntityBreak;
using peer_mapdata::SmallCity;
using peer_mapdata::WriteCityFile;

// ---- header, layer headers, tables and digest ----

struct HeaderRow {
  const char* name;
  // Applied to a fresh small city before it is written, so rows do not influence each other.
  std::function<void(CityDesc&)> change;
  // What Read must return for a 256-byte header: 256 when it is accepted, 0 when it is refused.
  int result;
};

// Each row writes a city with one change and parses its header twice, once at full length and once
// a byte short. The small city has two layers and levels 10 to 14, which is why a lowest level of
// 15 is already inverted and a highest level of 1 is below the layer count.
TEST(CityFileFormat, HeadersAsOneTable) {
  // Takes a std::string because one row carries a zero byte inside the magic; its explicit length
  // of 9 keeps the bytes after that zero.
  auto magic = [](std::string m) {
    return [m](CityDesc& d) { d.magicBytes = m; };
  };
  const std::vector<HeaderRow> rows = {
      {"as written", [](CityDesc&) {}, 256},
      {"magic, zero, other bytes", magic(std::string("ZENMO\0xyz", 9)), 256},
      {"sixth magic byte not zero", magic("ZENMOX"), 0},
      {"other magic", magic("ZENMA"), 0},
      {"version 1999", [](CityDesc& d) { d.version = 1999; }, 0},
      {"inverted bound", [](CityDesc& d) { std::swap(d.left, d.right); }, 0},
      {"bottom not below top", [](CityDesc& d) { d.top = d.bottom; }, 0},
      {"lowest above highest", [](CityDesc& d) { d.minLevel = 15; }, 0},
      {"more layers than the highest level", [](CityDesc& d) { d.maxLevel = 1; d.minLevel = 1; }, 0},
      {"layer count 0", [](CityDesc& d) { d.layerCountWord = 0u; }, 256},
      {"22 layers past the header", [](CityDesc& d) { d.maxLevel = 30; d.layerCountWord = 22u; }, 0},
      {"21 layers fill the header", [](CityDesc& d) {
         // Raised because a header may not name more layers than its highest level; with 30, both
         // the 21 and the 22 layer rows test the room in the header and not that rule.
         d.maxLevel = 30;
         d.layerCountWord = 21u;
         while (d.layers.size() < 21) d.layers.push_back(d.layers.back());
         // The added layers are copies of the last one, and this row reads the header alone, so
         // their cells are marked absent.
         d.cellKind = [](const peer_mapdata::CityCellPath&) { return CellKind::kAbsent; };
       }, 256},
      {"a level count of 0", [](CityDesc& d) { d.layers[1].recordLevelCount = 0; }, 0},
  };
  for (const HeaderRow& row : rows) {
    SCOPED_TRACE(row.name);
    CityDesc d = SmallCity();
    row.change(d);
    const CityFile f = WriteCityFile(d, Schema());
    CZVMDInfo info;
    // The header does not begin at byte 0, where the digest text stands, but at the base offset
    // the writer reports.
    const auto* header = reinterpret_cast<const unsigned char*>(f.bytes.data() + f.base);
    EXPECT_EQ(info.Read(header, 256), row.result);
    // The short read uses the same object on purpose: the checks below still find the values of
    // the first read, so a length below 256 must be refused before anything is cleared or stored.
    EXPECT_EQ(info.Read(header, 255), 0);
    if (row.result == 0) {
      // A refused header must leave no layers, even when the fault is found while the layer
      // records are being read, as with a level count of 0.
      EXPECT_EQ(info.m_arrLayers.GetSize(), 0);
    } else {
      EXPECT_EQ(info.m_nCityID, 131u);
      EXPECT_EQ(info.m_nLeft, d.left);
      EXPECT_EQ(info.m_nTop, d.top);
      EXPECT_EQ(static_cast<uint32_t>(info.m_arrLayers.GetSize()), info.m_nLayerCount);
    }
  }
  // A version other than 2000 keeps what was read before it.
  CityDesc d = SmallCity();
  d.version = 1999;
  d.dataVersion = 77;
  const CityFile f = WriteCityFile(d, Schema());
  CZVMDInfo info;
  EXPECT_EQ(info.Read(reinterpret_cast<const unsigned char*>(f.bytes.data() + f.base), 256), 0);
  EXPECT_EQ(info.m_nCityID, 131u);
  EXPECT_EQ(info.m_nDataVersion, 77u);
}

// Layers are stored from the highest levels down, so ranges are built from the last record up: the
// last layer takes 2 levels from 10, giving 10-11, and the one before it takes the next 3, giving
// 12-14.
TEST(CityFileFormat, LevelRangesFromTheLastRecord) {
  const CityFile f = WriteCityFile(SmallCity(), Schema());
  CZVMDInfo info;
  ASSERT_EQ(info.Read(reinterpret_cast<const unsigned char*>(f.bytes.data() + f.base), 256), 256);
  struct Row {
    int level, index, first, data;
  };
  // Counts 3 (first record) and 2 above lowest level 10: 12-14 and 10-11;
  // below and above the range the end layers serve.
  for (const Row& r : {Row{0, 1, 10, 13}, Row{9, 1, 10, 13}, Row{10, 1, 10, 13}, Row{11, 1, 10, 13},
                       Row{12, 0, 12, 17}, Row{14, 0, 12, 17}, Row{15, 0, 12, 17}, Row{40, 0, 12, 17}}) {
    // Reset for each row, so a result that FindLayer did not store shows up as -1 and not as the
    // value of the row before.
    int index = -1, first = -1, data = -1;
    ASSERT_EQ(info.FindLayer(r.level, &index, &first, &data), 1) << r.level;
    EXPECT_EQ(index, r.index) << r.level;
    EXPECT_EQ(first, r.first) << r.level;
    EXPECT_EQ(data, r.data) << r.level;
  }
  // Copies are deep; a header whose counts end below its highest level
  // finds nothing there.
  CZVMDInfo copy(info);
  ASSERT_EQ(copy.m_arrLayers.GetSize(), 2);
  // The array holds pointers, so equal pointers here would mean that the Clear below frees the
  // layers of the copy too.
  EXPECT_NE(copy.m_arrLayers[0], info.m_arrLayers[0]);
  EXPECT_EQ(copy.m_arrLayers[0]->m_sFirstLevel, 12);
  info.Clear();
  EXPECT_EQ(copy.m_arrLayers[1]->m_sLevelCount, 2);
  CityDesc shortRange = SmallCity();
  // Only the highest level changes; the counts 3 and 2 still cover 10 to 14. Level 16 is now
  // inside the header's range but in no layer, so it is not found, while 14 still is.
  shortRange.maxLevel = 16;
  const CityFile g = WriteCityFile(shortRange, Schema());
  ASSERT_EQ(info.Read(reinterpret_cast<const unsigned char*>(g.bytes.data() + g.base), 256), 256);
  EXPECT_EQ(info.FindLayer(16, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(info.FindLayer(14, nullptr, nullptr, nullptr), 1);
}

// The eight leading bytes are the grid, and the block-set count is the 32-bit word at offset 12.
// The test changes these in one buffer and reads it again after each change.
TEST(CityFileFormat, LayerHeadersAndTables) {
  unsigned char h[64] = {2, 2, 2, 1, 2, 1, 2, 2};
  // Writes the word byte by byte with the lowest byte first, so the buffer is the same whatever
  // the byte order of the machine.
  auto put = [&h](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put(12, 4);
  put(16, 300);
  CZVMDLayer layer;
  ASSERT_EQ(layer.Read(h, 64), 64);
  EXPECT_EQ(layer.m_nKept, 0xFFFFFFFFu);  // 0 reads as no value
  // Four block sets with one 4-byte entry each: 4 * 4 = 16 bytes.
  EXPECT_EQ(layer.m_nTableSize, 16);
  EXPECT_EQ(layer.Read(h, 63), 0);
  // Unlike the file header, a layer header that is too short clears what an earlier read left,
  // which is why the layer is read again before its table.
  EXPECT_EQ(layer.m_nBlockSetCount, 0u);
  const unsigned char table[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(layer.Read(h, 64), 64);
  // The table is accepted only with its full size of 16 bytes; one byte less is refused.
  EXPECT_EQ(layer.ReadTable(table, 15), 0);
  ASSERT_EQ(layer.ReadTable(table, 16), 16);
  ASSERT_NE(layer.GetEntry(3), nullptr);
  // The all-ones entry is handed out as it stands, so a caller has to test the value as well as
  // the pointer; null is returned for an index past the table.
  EXPECT_EQ(*layer.GetEntry(3), 0xFFFFFFFFu);
  EXPECT_EQ(layer.GetEntry(4), nullptr);
  // 16,383 block sets fit the 16-bit size, 16,384 do not; a grid byte of 0
  // or below would divide by zero.
  put(12, 16383);
  EXPECT_EQ(layer.Read(h, 64), 64);
  // 16,383 * 4 = 65,532 stays below the 16-bit limit of 65,535, while 16,384 * 4 = 65,536 would
  // wrap to 0.
  EXPECT_EQ(layer.m_nTableSize, 65532);
  put(12, 16384);
  EXPECT_EQ(layer.Read(h, 64), 0);
  EXPECT_EQ(layer.m_nTableSize, 0);
  // Back to a valid count, so that the refusals below can come from the grid byte alone.
  put(12, 4);
  // Grid bytes are signed: 0x80 is -128 and 0xFF is -1, so a check for zero alone would let both
  // through.
  for (unsigned char bad : {0x00, 0x80, 0xFF}) {
    h[5] = bad;
    EXPECT_EQ(layer.Read(h, 64), 0) << int(bad);
  }

  CZVMDIdxParcel parcel;
  EXPECT_EQ(parcel.m_nKind, CZVMDIdxObj::kParcel);
  // Two by two entries of 4 bytes make the 16 bytes that the table read below supplies.
  ASSERT_EQ(parcel.Alloc(2, 2, 4), 1);
  ASSERT_EQ(parcel.ReadTable(table, 16), 16);
  CZVMDIdxParcel copy(parcel);
  EXPECT_EQ(*copy.GetEntry(2), 3u);
  EXPECT_EQ(copy.GetEntry(4), nullptr);
  EXPECT_EQ(parcel.Alloc(127, 127, 4), 1);  // the largest grid fits 16 bits
  // 128 * 128 * 4 = 65,536 no longer fits the 16-bit size, whereas 127 * 127 * 4 = 64,516 does.
  EXPECT_EQ(parcel.Alloc(128, 128, 4), 0);
  EXPECT_EQ(parcel.Alloc(0, 3, 4), 0);
  // The copy owns its entries: the source has been allocated again and refused twice since, and
  // the copy still reads 1.
  EXPECT_EQ(*copy.GetEntry(0), 1u);
}

// The first 32 bytes of the file hold the digest as text and are left out of it. 1,048,608 is 32 +
// 1,048,576, so the limit lies where the remaining bytes are exactly 1 MiB.
TEST(CityFileFormat, DigestWholeUpTo1048608BytesThenSampled) {
  const std::string dir = testsupport::FreshDir("city_digest") + "/";
  for (int64_t size : {int64_t(1048608), int64_t(1048609)}) {
    CityDesc d = SmallCity();
    d.padToSize = size;
    const CityFile f = WriteCityFile(d, Schema());
    ASSERT_EQ(static_cast<int64_t>(f.bytes.size()), size);
    const std::string path = dir + std::to_string(size) + ".dat";
    WriteBytes(path, f.bytes);
    // 32 hex characters and the terminating zero.
    char digest[33] = {};
    ASSERT_EQ(ZVMDComputeFileDigest(CVString(path.c_str()), digest), 1);
    EXPECT_EQ(std::string(digest), f.bytes.substr(0, 32));
    const bool whole = std::string(digest) == peer_mapdata::Md5Hex(f.bytes.substr(32));
    // One byte above the limit the digest must still agree with the writer, but it may no longer
    // equal the plain MD5 of everything after the first 32 bytes.
    EXPECT_EQ(whole, size == 1048608);
    EXPECT_EQ(ZVMDCheckFileDigest(CVString(path.c_str())), 1);
  }
  CityDesc d = SmallCity();
  d.wrongDigest = true;
  WriteBytes(dir + "wrong.dat", WriteCityFile(d, Schema()).bytes);
  EXPECT_EQ(ZVMDCheckFileDigest(CVString((dir + "wrong.dat").c_str())), 0);
  // A file that cannot be opened counts as a failed check, the same result as a wrong digest.
  EXPECT_EQ(ZVMDCheckFileDigest(CVString((dir + "missing.dat").c_str())), 0);
}

// ---- the frame ----

class CityFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _zenmo_vi::CVCMMap::InitTables();
    dir = testsupport::FreshDir("city_frame") + "/";
  }
  // The frame is given the address of the fixture's work buffer, so it must not outlive the
  // fixture; the tests keep their frames in local variables.
  std::unique_ptr<CZVMDFrame> NewFrame(int cache = 64) {
    auto frame = std::make_unique<CZVMDFrame>();
    // Has to be set before the first open, since a frame left at format 0 opens no file.
    frame->m_nFormat = 1;
    // EXPECT and not ASSERT, because a fatal gtest check returns without a value and cannot stand
    // in a function that returns one.
    EXPECT_EQ(frame->Init(CVString(dir.c_str()), cache, &work, nullptr), 1);
    return frame;
  }
  CityFile Install(const CityDesc& d, const std::string& name = "beijing") {
    CityFile f = WriteCityFile(d, Schema());
    WriteBytes(dir + name + ".dat", f.bytes);
    return f;
  }
  // Every cell at every level of its layer, against the writer.
  void CheckEveryCell(CZVMDFrame& frame, const CityFile& f) {
    // QueryIDs takes no name and works on the file that is open, so the open has to come first.
    ASSERT_EQ(frame.Open(CVString("beijing"), 0), 1);
    for (const CityCell& c : f.cells) {
      for (int level = c.firstLevel; level <= c.lastLevel; ++level) {
        SCOPED_TRACE(c.path.Text() + " level " + std::to_string(level));
        CZVDBIDArray ids;
        ASSERT_EQ(frame.QueryIDs(level, CellRect(c), ids), 1);
        ASSERT_EQ(ids.GetSize(), 1);
        EXPECT_EQ(ids[0].m_cLevelRow, c.path.layer);
        EXPECT_EQ(ids[0].m_nIndex1, c.path.i1);
        EXPECT_EQ(ids[0].m_nIndex2, c.path.i2);
        EXPECT_EQ(ids[0].m_nIndex3, c.path.i3);
        EXPECT_EQ(ids[0].m_nIndex4, c.path.i4);
        EXPECT_EQ(ids[0].m_cRowMinLevel, c.firstLevel);
        EXPECT_EQ(ids[0].m_cDataLevel, c.dataLevel);
        EXPECT_EQ(ids[0].m_cLevel, level);
        EXPECT_TRUE(ids[0].m_rectBound == CellRect(c));
        // The caller owns the entity that GetEntity returns, hence the unique_ptr.
        std::unique_ptr<CZVDBEntiy> e(frame.GetEntity(CVString("beijing"), 0, level, CellRect(c)));
        const int has = frame.HasEntity(CVString("beijing"), 0, level, CellRect(c));
        switch (c.kind) {
          case CellKind::kZlib:
          case CellKind::kRaw:
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(has, 1);
            EXPECT_EQ(Describe(*e), ExpectedEntity(f, c));
            EXPECT_EQ(e->GetID().m_nIndex4, c.path.i4);
            EXPECT_TRUE(e->GetID().m_rectBound == CellRect(c));
            break;
          // An empty cell still yields an entity, with no layers and status 1 but with its full
          // ID, while HasEntity says 0. A non-null result therefore does not prove that there is
          // data; an absent cell is the case that gives null.
          case CellKind::kEmpty:
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(has, 0);
            EXPECT_EQ(e->GetLayerCount(), 0);
            EXPECT_EQ(e->m_nStatus, 1);
            EXPECT_EQ(e->GetID().m_cLevelRow, c.path.layer);
            EXPECT_EQ(e->GetID().m_nIndex3, c.path.i3);
            EXPECT_EQ(e->GetID().m_nIndex4, c.path.i4);
            break;
          case CellKind::kAbsent:
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(has, 0);
            break;
        }
      }
    }
  }
  CVBuffer work;
  std::string dir;
};

TEST_F(CityFrameTest, EveryCellOfEveryLevelAsTheWriterWroteIt) {
  const CityFile f = Install(SmallCity());
  int kinds[4] = {};
  // The kind serves as an index into the four counters; the checks below make sure the sample
  // holds each kind, as otherwise a branch of the cell check would silently go untested.
  for (const CityCell& c : f.cells) ++kinds[static_cast<int>(c.kind)];
  ASSERT_GT(kinds[0], 0);
  ASSERT_GT(kinds[1], 0);
  ASSERT_GT(kinds[2], 0);
  ASSERT_GT(kinds[3], 0);
  auto frame = NewFrame();
  CheckEveryCell(*frame, f);
  EXPECT_EQ(frame->GetInfo().m_nCityID, 131u);
  EXPECT_GT(frame->GetCachedTables(), 0);
}

TEST_F(CityFrameTest, ReadsWorkWithAnIndexCacheOfNoCapacity) {
  const CityFile f = Install(SmallCity(3));
  auto frame = NewFrame(0);
  CheckEveryCell(*frame, f);
  // With capacity 0 no table is kept, yet the same cells were found, so lookups must not depend on
  // a table staying in the cache.
  EXPECT_EQ(frame->GetCachedTables(), 0);
}

TEST_F(CityFrameTest, BelowAndAboveTheLevelsAndOverTwoCells) {
  const CityFile f = Install(SmallCity());
  auto frame = NewFrame();
  const CityCell* a = nullptr;
  const CityCell* b = nullptr;
  for (const CityCell& c : f.cells) {
    if (c.path.layer != 0 || (c.kind != CellKind::kZlib && c.kind != CellKind::kRaw)) continue;
    // Keeps the first cell with data in layer 0, then looks for one in the same row that starts
    // exactly at its right edge, so that a rectangle over both has no gap.
    if (!a) {
      a = &c;
    } else if (c.y == a->y && c.x == a->x + a->w) {
      b = &c;
      break;
    }
  }
  ASSERT_TRUE(a && b);
  const CVString name("beijing");
  // Above the highest level the first layer serves.
  std::unique_ptr<CZVDBEntiy> above(frame->GetEntity(name, 0, 18, CellRect(*a)));
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(Describe(*above), ExpectedEntity(f, *a));
  // Two cells with data: nothing.
  const CVRect both(a->x, a->y + a->h, b->x + b->w, b->y);
  EXPECT_EQ(frame->HasEntity(name, 0, 13, both), 0);
  EXPECT_EQ(frame->GetEntity(name, 0, 13, both), nullptr);
  // Outside the file's bound, an empty rectangle, an empty name.
  EXPECT_EQ(frame->GetEntity(name, 0, 13, CVRect(0, 100, 100, 0)), nullptr);
  // Top and bottom are equal here, so the rectangle has a width of 5 but no height.
  EXPECT_EQ(frame->GetEntity(name, 0, 13, CVRect(a->x, a->y, a->x + 5, a->y)), nullptr);
  EXPECT_EQ(frame->GetEntity(CVString(), 0, 13, CellRect(*a)), nullptr);
}

TEST_F(CityFrameTest, OpenOfTheOpenNameRereadsNothingAndFormat0OpensNothing) {
  Install(SmallCity());
  auto frame = NewFrame();
  ASSERT_EQ(frame->Open(CVString("beijing"), 1), 1);
  EXPECT_EQ(frame->m_nKind, 1);
  // With the file gone, a second open can succeed only from what the frame already holds.
  ASSERT_EQ(::unlink((dir + "beijing.dat").c_str()), 0);
  EXPECT_EQ(frame->Open(CVString("beijing"), 0), 1);  // nothing reread: the file is gone
  // The kind of the first open stays: opening the open name again with kind 0 does not replace the
  // 1.
  EXPECT_EQ(frame->m_nKind, 1);
  EXPECT_EQ(frame->Open(CVString("shanghai"), 0), 0);
  EXPECT_EQ(frame->Open(CVString("shanghai"), 0), 0);
  Install(SmallCity(), "shanghai");
  EXPECT_EQ(frame->Open(CVString("shanghai"), 0), 0);  // remembered: no retry
  // Close also forgets the name that failed, so the next open looks at the disk again and finds
  // the file installed meanwhile.
  frame->Close();
  EXPECT_EQ(frame->Open(CVString("shanghai"), 0), 1);

  CZVMDFrame closed;  // format 0
  ASSERT_EQ(closed.Init(CVString(dir.c_str()), 8, &work, nullptr), 1);
  EXPECT_EQ(closed.Open(CVString("shanghai"), 0), 0);
  const CityFile f = WriteCityFile(SmallCity(), Schema());
  EXPECT_EQ(closed.GetEntity(CVString("shanghai"), 0, 13, CellRect(f.cells[0])), nullptr);

  CZVMDFrame bad;
  // Init refuses an empty directory, a negative cache size and a null work buffer; a cache size of
  // 0 and a null last argument are accepted elsewhere in these tests.
  EXPECT_EQ(bad.Init(CVString(), 8, &work, nullptr), 0);
  EXPECT_EQ(bad.Init(CVString(dir.c_str()), -1, &work, nullptr), 0);
  EXPECT_EQ(bad.Init(CVString(dir.c_str()), 8, nullptr, nullptr), 0);
}

TEST_F(CityFrameTest, AHeadInTheWindowWithItsBodyPastItIsReadFromTheFile) {
  // Eight raw cells of about 300,000 bytes: the window loaded for the first
  // holds the head of the seventh but not its body.
  CityDesc d = SmallCity();
  CityLayerDesc one = d.layers[0];
  // The grid yields 8 cells in all, which the check on the cell count below confirms.
  const int8_t grid[8] = {1, 1, 1, 1, 2, 1, 4, 1};
  std::copy(grid, grid + 8, one.grid);
  // The single layer has to cover all levels from 10 to 14, so its count is 5.
  one.levelCount = 5;
  d.layers = {one};
  d.tilePadding = 300000;
  // Raw cells keep their padded length in the file. Six of them take about 1,800,000 bytes and
  // seven about 2,100,000, so the seventh runs across the window's end at 2,097,152.
  d.cellKind = [](const peer_mapdata::CityCellPath&) { return CellKind::kRaw; };
  const CityFile f = Install(d);
  ASSERT_EQ(f.cells.size(), 8u);
  const CityCell* crossing = nullptr;
  for (const CityCell& c : f.cells) {
    // Wanted is a record whose first 16 bytes, the head, end inside the window while the record
    // itself ends beyond it.
    if (c.recordAt < 2097152 && c.recordAt + 16 <= 2097152 && c.recordAt + c.recordLength > 2097152) crossing = &c;
  }
  ASSERT_NE(crossing, nullptr);
  auto frame = NewFrame();
  // This read loads the window; the next one then finds the head of the crossing cell in memory
  // and has to fetch the body from the file.
  std::unique_ptr<CZVDBEntiy> first(frame->GetEntity(CVString("beijing"), 0, 12, CellRect(f.cells[0])));
  ASSERT_NE(first, nullptr);
  std::unique_ptr<CZVDBEntiy> e(frame->GetEntity(CVString("beijing"), 0, 12, CellRect(*crossing)));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Describe(*e), ExpectedEntity(f, *crossing));
  for (const CityCell& c : f.cells) {
    std::unique_ptr<CZVDBEntiy> any(frame->GetEntity(CVString("beijing"), 0, 12, CellRect(c)));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(Describe(*any), ExpectedEntity(f, c));
  }
}

TEST(CityFileBuffer, WindowAroundThePosition) {
  const std::string dir = testsupport::FreshDir("filebuf") + "/";
  std::string bytes(1000, '\0');
  // Neighbouring bytes differ by 7 modulo 256, so a window that is off by a few bytes shows in the
  // first byte handed out.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteBytes(dir + "f.bin", bytes);
  CVFile file;
  ASSERT_EQ(file.Open(CVString((dir + "f.bin").c_str()), CVFile::kRead), 1);
  // 100 bytes are kept before the wanted position and 200 from it on: position 500 loads 400 to
  // 700 and hands out 700 - 500 = 200 bytes.
  CVFileBuf buf(100, 200);
  const unsigned char* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(buf.Read(file, 500, &p, &n), 1);
  EXPECT_EQ(buf.m_nStart, 400u);
  EXPECT_EQ(buf.m_nEnd, 700u);
  EXPECT_EQ(n, 200u);
  EXPECT_EQ(p[0], static_cast<unsigned char>(500 * 7));
  ASSERT_EQ(buf.Read(file, 450, &p, &n), 1);  // inside: no reload
  // 700 - 450 = 250 bytes remain in the old window; a reload around 450 would have given 200.
  EXPECT_EQ(n, 250u);
  EXPECT_EQ(p[0], static_cast<unsigned char>(450 * 7));
  ASSERT_EQ(buf.Read(file, 50, &p, &n), 1);
  // 50 - 100 would lie before the file, so the start is held at 0 while the window keeps its full
  // length of 300 bytes.
  EXPECT_EQ(buf.m_nStart, 0u);
  EXPECT_EQ(buf.m_nEnd, 300u);
  ASSERT_EQ(buf.Read(file, 950, &p, &n), 1);
  // 950 + 200 is cut to the file's 1000 bytes, which leaves 50 to hand out.
  EXPECT_EQ(buf.m_nEnd, 1000u);
  EXPECT_EQ(n, 50u);
  ASSERT_EQ(buf.Read(file, 1000, &p, &n), 1);  // the end: nothing to hand out
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf.Read(file, 1001, &p, &n), 0);
  // A position past the end fails and also drops the window, so the next read has to load again.
  EXPECT_EQ(buf.m_nEnd, 0u);
}

TEST_F(CityFrameTest, ServedBytesGoToTheSystemConfiguration) {
  // The registry has to be started and the class registered before an instance can be created.
  ASSERT_EQ(CVComRegistry::Init(), VI_S_OK);
  ASSERT_EQ(CVComRegistry::Register(kSysConfigLibName, CVSysConfig::CreateInstance), VI_S_OK);
  IVInterface* out = nullptr;
  ASSERT_EQ(CVComRegistry::CreateInstance(kSysConfigLibName, kSysConfigInterface, &out), VI_S_OK);
  auto* cfg = static_cast<IVSysConfigInterface*>(out);
  const std::string cfgDir = testsupport::FreshDir("city_cfg") + "/";
  ASSERT_EQ(cfg->Init(cfgDir.c_str(), "cfg", "fifo", 0, 100, 100, ""), 1);

  const CityFile f = Install(SmallCity());
  const CityCell* zlib = nullptr;
  const CityCell* raw = nullptr;
  for (const CityCell& c : f.cells) {
    if (c.kind == CellKind::kZlib && !zlib) zlib = &c;
    if (c.kind == CellKind::kRaw && !raw) raw = &c;
  }
  ASSERT_TRUE(zlib && raw);
  // Guards the check below: if the packed tile were not smaller, counting inflated bytes by
  // mistake could pass unnoticed.
  ASSERT_LT(zlib->storedLength, zlib->tile.size());
  auto frame = NewFrame();
  EXPECT_EQ(frame->GetServedTotal(), 0u);
  // The entity itself is not needed, but it belongs to the caller, so it is deleted at once.
  delete frame->GetEntity(CVString("beijing"), 0, zlib->firstLevel, CellRect(*zlib));
  EXPECT_EQ(frame->GetServedTotal(), zlib->storedLength);  // the stored bytes, not the inflated ones
  delete frame->GetEntity(CVString("beijing"), 0, raw->firstLevel, CellRect(*raw));
  const uint32_t total = zlib->storedLength + static_cast<uint32_t>(raw->tile.size());
  EXPECT_EQ(frame->GetServedTotal(), total);
  int32_t stored = 0;
  ASSERT_EQ(cfg->GetInt("flaxsave", &stored), 1);
  // The configuration stores a signed 32-bit number, while the frame counts unsigned; the cast
  // brings them to one type.
  EXPECT_EQ(static_cast<uint32_t>(stored), total);
  auto second = NewFrame();
  // A new frame starts from the stored total and not from 0.
  EXPECT_EQ(second->GetServedTotal(), total);
  cfg->Release();
}

TEST_F(CityFrameTest, WithoutTheSystemConfigurationTheFrameKeepsItsOwnTotal) {
  const CityFile f = Install(SmallCity());
  auto frame = NewFrame();
  uint32_t expected = 0;
  for (const CityCell& c : f.cells) {
    if (c.kind != CellKind::kZlib && c.kind != CellKind::kRaw) continue;
    delete frame->GetEntity(CVString("beijing"), 0, c.firstLevel, CellRect(c));
    expected += c.storedLength;
  }
  EXPECT_EQ(frame->GetServedTotal(), expected);
  // Nothing was stored outside the first frame, so a second one starts at 0.
  EXPECT_EQ(NewFrame()->GetServedTotal(), 0u);
}

// Every writer hook: the open fails and the frame is closed, or only the
// broken cell has no data.
struct HookRow {
  const char* name;
  std::function<void(CityDesc&, const CityFile&)> change;
  // True when the file must still open; the cell with the broken entity, if the row has one, then
  // gives null while another cell stays readable.
  bool opens;
};

TEST_F(CityFrameTest, EveryWriterHookAsARow) {
  const CityFile plain = WriteCityFile(SmallCity(), Schema());
  int target = -1, other = -1;
  for (size_t i = 0; i < plain.cells.size(); ++i) {
    if (plain.cells[i].kind != CellKind::kZlib) continue;
    (target < 0 ? target : other) = static_cast<int>(i);
    if (other >= 0) break;
  }
  ASSERT_GE(other, 0);
  // The length of the undamaged file, used as an offset that points just behind its last byte.
  const uint32_t past = static_cast<uint32_t>(plain.bytes.size());
  // Fills in one break and keeps a copy in the returned hook, which attaches it to the target cell
  // by its index in the writer's cell list.
  auto entity = [target](std::function<void(EntityBreak&)> set) {
    EntityBreak b;
    set(b);
    return [target, b](CityDesc& d, const CityFile&) { d.entityBreaks[target] = b; };
  };
  auto layer0 = [](std::function<void(CityLayerDesc&)> f) {
    return [f](CityDesc& d, const CityFile&) { f(d.layers[0]); };
  };
  const std::vector<HookRow> rows = {
      {"version", [](CityDesc& d, const CityFile&) { d.version = 1999; }, false},
      {"magic", [](CityDesc& d, const CityFile&) { d.magicBytes = std::string("ZENMOZ"); }, false},
      {"bound", [](CityDesc& d, const CityFile&) { std::swap(d.bottom, d.top); }, false},
      {"levels", [](CityDesc& d, const CityFile&) { d.minLevel = 20; }, false},
      {"layers past the highest level", [](CityDesc& d, const CityFile&) { d.layerCountWord = 15u; }, false},
      {"22 layers", [](CityDesc& d, const CityFile&) { d.maxLevel = 40; d.layerCountWord = 22u; }, false},
      {"level count 0", layer0([](CityLayerDesc& l) { l.recordLevelCount = 0; }), false},
      {"layer header past the file", layer0([past](CityLayerDesc& l) { l.recordOffset = past; }), false},
      {"layer header at 2^32 - 1", layer0([](CityLayerDesc& l) { l.recordOffset = 0xFFFFFFFFu; }), false},
      {"grid byte 0", layer0([](CityLayerDesc& l) { l.gridWritten = std::vector<int8_t>{2, 2, 0, 1, 2, 1, 2, 2}; }), false},
      {"grid byte -3", layer0([](CityLayerDesc& l) { l.gridWritten = std::vector<int8_t>{2, 2, 2, 1, 2, 1, -3, 2}; }), false},
      {"cell size 0", [](CityDesc& d, const CityFile&) { d.right = d.left + 15; }, false},
      {"16,384 block sets", layer0([](CityLayerDesc& l) { l.blockSetCount = 16384u; }), false},
      {"block-set table past the file", layer0([past](CityLayerDesc& l) { l.tableOffset = past - 10; }), false},
      {"index length past the file", [](CityDesc& d, const CityFile&) { d.indexLengthWord = 0x7FFFFFF0u; }, false},
      {"index length 4 GiB", [](CityDesc& d, const CityFile&) { d.indexLengthWord = 0xFFFFFFFFu; }, false},
      {"no header entry", [](CityDesc& d, const CityFile&) { d.noHeaderEntry = true; }, false},
      {"header past the file", [past](CityDesc& d, const CityFile&) { d.headerEntryOffset = past; }, false},
      {"string block past the file", [](CityDesc& d, const CityFile&) { d.stringOffset = 0xFFFFFFF0u; }, false},
      {"string block stored past the file", [](CityDesc& d, const CityFile&) { d.stringStored = 0x7FFFFFFFu; }, false},
      {"string block above the cap", [](CityDesc& d, const CityFile&) { d.stringRawLength = 17u << 20; }, false},
      {"string block short raw size", [](CityDesc& d, const CityFile&) { d.stringRawLength = 10u; }, false},
      {"string block bad zlib", [](CityDesc& d, const CityFile&) { d.badStringZlib = true; }, false},
      {"no string block", [](CityDesc& d, const CityFile&) { d.noStringEntry = true; }, true},
      {"entity version", entity([](EntityBreak& b) { b.version = 1999u; }), true},
      {"entity size 0", entity([](EntityBreak& b) { b.size = 0u; }), true},
      {"entity stored not below size", entity([](EntityBreak& b) { b.stored = 0xFFFFu; }), true},
      {"entity size above the cap", entity([](EntityBreak& b) { b.size = 17u << 20; }), true},
      {"entity size 4 GiB", entity([](EntityBreak& b) { b.size = 0xFFFFFFFFu; b.stored = 100u; }), true},
      {"entity inflates short", entity([](EntityBreak& b) { b.size = 60000u; }), true},
      {"entity bad zlib", entity([](EntityBreak& b) { b.badZlib = true; }), true},
      {"entity entry past the file", entity([](EntityBreak& b) { b.entry = 0x7FFFFFF0u; }), true},
      {"entity entry wraps", entity([](EntityBreak& b) { b.entry = 0xFFFFFFF0u; }), true},
      {"entity entry into a table", entity([](EntityBreak& b) { b.entry = 256u; }), true},
  };
  for (const HookRow& row : rows) {
    SCOPED_TRACE(row.name);
    CityDesc d = SmallCity();
    row.change(d, plain);
    const CityFile f = Install(d);
    auto frame = NewFrame();
    const int opened = frame->Open(CVString("beijing"), 0);
    ASSERT_EQ(opened, row.opens ? 1 : 0);
    if (!row.opens) {
      // A failed open must leave the frame closed, with no name and no header values of the
      // refused file.
      EXPECT_TRUE(frame->m_strName.IsEmpty());
      EXPECT_EQ(frame->GetInfo().m_nLayerCount, 0u);
      continue;
    }
    const CityCell& t = f.cells[target];
    const CityCell& o = f.cells[other];
    // A row can open without breaking a cell, as the one without a string block does; the target
    // must then be readable too.
    const bool brokenCell = d.entityBreaks.count(target) > 0;
    std::unique_ptr<CZVDBEntiy> broken(frame->GetEntity(CVString("beijing"), 0, t.firstLevel, CellRect(t)));
    EXPECT_EQ(broken == nullptr, brokenCell);
    std::unique_ptr<CZVDBEntiy> good(frame->GetEntity(CVString("beijing"), 0, o.firstLevel, CellRect(o)));
    ASSERT_NE(good, nullptr);
    // Without a string block only the presence of the entity is checked, not its content.
    if (!d.noStringEntry) {
      EXPECT_EQ(Describe(*good), ExpectedEntity(f, o));
    }
  }
}

TEST(CityFrameCounters, ReadAndZero) {
  tagZVMDFrameStatistics s{};
  // The counters are static and may hold counts from earlier tests, so this first call empties
  // them.
  ZVMDTakeFrameStatistics(&s);
  CZVMDCounters::AddOfflineLoad();
  CZVMDCounters::AddOfflineLoad();
  CZVMDCounters::AddStoreLoad();
  CZVMDCounters::AddAnswerEntry();
  ASSERT_EQ(ZVMDTakeFrameStatistics(&s), 1);
  EXPECT_EQ(s.nOfflineLoads, 2);
  EXPECT_EQ(s.nAnswerEntries, 1);
  EXPECT_EQ(s.nStoreLoads, 1);
  ASSERT_EQ(ZVMDTakeFrameStatistics(&s), 1);
  // Taking the numbers also resets them, so a second call right after must give zeros.
  EXPECT_EQ(s.nOfflineLoads + s.nAnswerEntries + s.nStoreLoads, 0);
  EXPECT_EQ(ZVMDTakeFrameStatistics(nullptr), 0);
}

}  // namespace city_file_test
