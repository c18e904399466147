/*
 * Checks the block-based file cache, the memory cache that can sit in front of it, and the tile
 * calls on top. Many tests fill a cache, destroy it so that its index is written, and open a new
 * one on the same files, sometimes after changing bytes at known offsets. Those offsets and the
 * expected sizes rest on one layout: 2048-byte blocks with block 0 reserved, a 64-byte index
 * header and 104-byte records. Buffers returned by loads belong to the caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/engine/services/storage/GridDataCache.h"
#include "mapkit/vi/vos/VMem.h"
#include "mapkit/engine/services/tests/storage_test_util.h"
#include "testing/support/test_support.h"

// A namespace of its own: the test sources share unity batches.
namespace grid_cache_test {

using namespace _zenmo_framework;
using _zenmo_vi::CVMem;
using namespace storagetest;

// Size of a data file block. The first block of a value holds 1976 of its bytes and a following
// one 2040, so 72 and 8 bytes go to other fields. The tests find a length at offset 0 of a first
// block, the next block's number at 4 and the key at 8.
constexpr int kBlock = 2048;

// A file cache on a fresh folder; Reopen destroys it (writing the index)
// and makes a new one on the same files.
class FileCacheTest : public ::testing::Test {
 protected:
  // Table tests also call this by hand, so that a row starts on a new folder and not on the last
  // row's files.
  void SetUp() override {
    dir = testsupport::FreshDir("gridfile");
    idx = dir + "/c.idx";
    dat = dir + "/c.dat";
  }
  std::unique_ptr<CGridDataFileCache> Open(int capacity = 8, int bytes = 1 << 20) {
    auto c = std::make_unique<CGridDataFileCache>();
    EXPECT_EQ(c->Init(idx.c_str(), dat.c_str(), capacity, bytes), 1);
    return c;
  }
  static int Insert(CGridDataFileCache& c, const char* key, const std::vector<unsigned char>& v) {
    tagGridDataRecord r{};
    r.data = const_cast<unsigned char*>(v.data());
    r.length = static_cast<int>(v.size());
    return c.Insert(key, r);
  }
  // The loaded value, empty when the key gives none.
  static std::vector<unsigned char> Load(CGridDataFileCache& c, const char* key) {
    tagGridDataRecord* r = c.Load(key);
    if (!r) return {};
    auto* p = static_cast<unsigned char*>(r->data);
    std::vector<unsigned char> v(p, p + r->length);
    // The buffer belongs to the caller and goes back to the kit's own allocator. The record still
    // points to it, so that pointer is cleared next and does not refer to freed memory.
    CVMem::Deallocate(p);
    r->data = nullptr;
    return v;
  }
  // Keys come most recently used first, an order the recency checks rely on.
  static std::vector<std::string> Keys(CGridDataFileCache& c) {
    CVArray<CVString> keys;
    c.GetKeys(keys);
    std::vector<std::string> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(Utf8(keys[i]));
    return out;
  }
  std::string dir, idx, dat;
};

TEST_F(FileCacheTest, ValueLengthsTakeTheirBlockCounts) {
  // The lengths lie on both sides of a block edge: 1976 fills one block, 1977 needs a second, and
  // 1976 + 2040 = 4016 fills two. 10000 needs five, as four hold 8096. The file is one block
  // longer than the value because of block 0.
  const struct {
    int length;
    int blocks;
  } cases[] = {{1, 1}, {1976, 1}, {1977, 2}, {4016, 2}, {4017, 3}, {10000, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SetUp();
    auto cache = Open();
    const auto value = Bytes(static_cast<size_t>(c.length), 3);
    ASSERT_EQ(Insert(*cache, "k", value), 1);
    EXPECT_EQ(cache->GetDataFileSize(), (1 + c.blocks) * kBlock);
    EXPECT_EQ(Load(*cache, "k"), value);
  }
}

TEST_F(FileCacheTest, ByteLimitEvictsTheLeastRecentAndReusesItsBlock) {
  // Block limit 3: block 0 is reserved, so two one-block values fit.
  const struct {
    bool touchFirst;
    const char* evicted;
    const char* kept;
  } cases[] = {{false, "a", "b"}, {true, "b", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.evicted);
    SetUp();
    auto cache = Open(8, 6144);
    EXPECT_EQ(cache->GetBlockLimit(), 3);
    ASSERT_EQ(Insert(*cache, "a", Bytes(100, 1)), 1);
    ASSERT_EQ(Insert(*cache, "b", Bytes(100, 2)), 1);
    // Loading counts as use: it moves a in front of b, so b is the one to go.
    if (c.touchFirst) {
      ASSERT_FALSE(Load(*cache, "a").empty());
    }
    ASSERT_EQ(Insert(*cache, "c", Bytes(100, 3)), 1);
    // Still three blocks: c was written into the evicted value's block and not at the end.
    EXPECT_EQ(cache->GetDataFileSize(), 3 * kBlock);
    EXPECT_EQ(cache->Contains(c.evicted), 0);
    EXPECT_FALSE(Load(*cache, c.kept).empty());
    EXPECT_EQ(Load(*cache, "c"), Bytes(100, 3));
    EXPECT_EQ(cache->GetCount(), 2);
    // A value that needs more blocks than the limit allows evicts nothing.
    EXPECT_EQ(Insert(*cache, "big", Bytes(5000, 4)), 0);
    EXPECT_EQ(cache->GetCount(), 2);
  }
}

TEST_F(FileCacheTest, ReopenKeepsEntriesRecencyAndFreeBlocks) {
  {
    auto cache = Open();
    // At 3000 bytes a value takes two blocks, eight for the four of them. Loading b and then
    // removing c leaves the order b, d, a and two free blocks.
    for (const char* k : {"a", "b", "c", "d"}) ASSERT_EQ(Insert(*cache, k, Bytes(3000, k[0])), 1);
    ASSERT_FALSE(Load(*cache, "b").empty());
    cache->Remove("c");
    EXPECT_EQ(Keys(*cache), (std::vector<std::string>{"b", "d", "a"}));
    // While open, the index says so.
    EXPECT_EQ(Le32(ReadAll(idx), 4), 0u);
  }
  const auto bytes = ReadAll(idx);
  // The word at offset 4 is 0 while the cache is open and 1010 once it has been closed. The next
  // test sets it back to 0 and gets an empty cache.
  EXPECT_EQ(Le32(bytes, 4), 1010u);
  EXPECT_EQ(Le32(bytes, 8), 3u);
  // Header, three records, the free count and two free block numbers: 64 + 312 + 4 + 8 = 388
  // bytes.
  EXPECT_EQ(bytes.size(), 64u + 3 * 104 + 4 + 2 * 4);
  auto cache = Open();
  EXPECT_EQ(Keys(*cache), (std::vector<std::string>{"b", "d", "a"}));
  CVArray<unsigned int> free;
  EXPECT_EQ(cache->GetFreeBlocks(free), 2);
  EXPECT_EQ(Load(*cache, "d"), Bytes(3000, 'd'));
  // The freed pair is reused: the file does not grow.
  const int size = cache->GetDataFileSize();
  ASSERT_EQ(Insert(*cache, "e", Bytes(3000, 'e')), 1);
  EXPECT_EQ(cache->GetDataFileSize(), size);
  EXPECT_EQ(cache->GetFreeBlocks(free), 0);
  EXPECT_EQ(Load(*cache, "e"), Bytes(3000, 'e'));
}

TEST_F(FileCacheTest, IndexLeftOpenGivesAnEmptyCacheAndNewFiles) {
  {
    auto cache = Open();
    ASSERT_EQ(Insert(*cache, "a", Bytes(5000, 1)), 1);
  }
  auto bytes = ReadAll(idx);
  // Puts back the value an open cache keeps at offset 4, as if the destructor had not run. The
  // entries are then discarded although the rest of both files is intact.
  SetLe32(bytes, 4, 0);
  WriteAll(idx, bytes);
  auto cache = Open(4);
  EXPECT_EQ(cache->GetCount(), 0);
  EXPECT_EQ(cache->Contains("a"), 0);
  EXPECT_EQ(cache->GetDataFileSize(), kBlock);
  // A new index is laid out for its whole capacity at once: 64 + 4 x 104 = 480 bytes.
  EXPECT_EQ(cache->GetIndexFileSize(), 64 + 4 * 104);
}

TEST_F(FileCacheTest, FullCacheWritesEveryRecordAndReplacesTheOldest) {
  {
    auto cache = Open(3);
    // The fourth insert pushes out a and takes over its block, so the data file stays at three
    // values plus block 0.
    for (const char* k : {"a", "b", "c", "d"}) ASSERT_EQ(Insert(*cache, k, Bytes(10, k[0])), 1);
    EXPECT_EQ(cache->GetCount(), 3);
    // Inserting a held key changes nothing.
    ASSERT_EQ(Insert(*cache, "b", Bytes(10, 'x')), 1);
  }
  auto cache = Open(3);
  // b stands last: inserting it a second time returned 1 but neither replaced its bytes nor made
  // it more recent.
  EXPECT_EQ(Keys(*cache), (std::vector<std::string>{"d", "c", "b"}));
  EXPECT_EQ(Load(*cache, "b"), Bytes(10, 'b'));
  EXPECT_EQ(cache->GetDataFileSize(), 4 * kBlock);
}

TEST_F(FileCacheTest, MissingDataFileRecreatesTheFolderAndFailsTheWrite) {
  auto cache = Open();
  ASSERT_EQ(Insert(*cache, "a", Bytes(10, 1)), 1);
  std::filesystem::remove_all(dir);
  // With the folder gone this write fails and the entries are dropped, but the files are set up
  // again, so the same insert works on the second try.
  EXPECT_EQ(Insert(*cache, "b", Bytes(10, 2)), 0);
  EXPECT_EQ(cache->GetCount(), 0);
  EXPECT_EQ(Insert(*cache, "b", Bytes(10, 2)), 1);
  EXPECT_EQ(Load(*cache, "b"), Bytes(10, 2));
}

// Damaged files: one row per fault. A damaged chain drops its key; a damaged
// index recreates both files. Offsets: record i at 64 + 104 i (first block
// +64, length +80); the free list after the records.
TEST_F(FileCacheTest, DamagedFilesAreDroppedOrRecreated) {
  // A dropped value is found out when it is loaded, so its key is still reported right after
  // opening. Recreated files give an empty cache as soon as it is opened.
  enum Outcome { kDropped, kRecreated };
  struct Row {
    const char* name;
    Outcome outcome;
    void (*damage)(std::vector<unsigned char>& index, std::vector<unsigned char>& data);
  };
  // Written: "a" (3 blocks: 1, 2, 3), "b" (1 block), then "b" removed: block 4
  // free. Index order: "a" only.
  const Row rows[] = {
      {"chain cycle", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 1); }},
      {"chain loops on itself", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 2); }},
      {"short chain", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 0xFFFFFFFFu); }},
      {"next block past the limit", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 600); }},
      {"next block past the file", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 40); }},
      {"next block 0", kDropped, [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 0); }},
      {"first block past the limit", kDropped, [](auto& i, auto&) { SetLe32(i, 64 + 64, 600); }},
      {"first block 0", kDropped, [](auto& i, auto&) { SetLe32(i, 64 + 64, 0); }},
      {"stale first block key", kDropped, [](auto&, auto& d) { d[kBlock + 8] = 'z'; }},
      {"stale first block length", kDropped, [](auto&, auto& d) { SetLe32(d, kBlock, 4000); }},
      {"length 0", kDropped, [](auto& i, auto&) { SetLe32(i, 64 + 80, 0); }},
      {"negative length", kDropped, [](auto& i, auto&) { SetLe32(i, 64 + 80, 0x80000000u); }},
      {"length beyond the file", kDropped, [](auto& i, auto&) { SetLe32(i, 64 + 80, 0x7FFFFFFFu); }},
      {"huge free count", kRecreated, [](auto& i, auto&) { SetLe32(i, 64 + 104, 0x7FFFFFFFu); }},
      {"free count past the file", kRecreated, [](auto& i, auto&) { SetLe32(i, 64 + 104, 5); }},
      {"free block past the file", kRecreated, [](auto& i, auto&) { SetLe32(i, 64 + 108, 9); }},
      {"free block 0", kRecreated, [](auto& i, auto&) { SetLe32(i, 64 + 108, 0); }},
      {"free block repeated", kRecreated,
       [](auto& i, auto&) {
         // The file is lengthened to hold the second entry, so that the count of 2 matches its
         // size and the repeated block 4 is the one fault.
         SetLe32(i, 64 + 104, 2);
         i.resize(i.size() + 4);
         SetLe32(i, 64 + 112, 4);
       }},
      {"record count past the file", kRecreated, [](auto& i, auto&) { SetLe32(i, 8, 1000000); }},
      {"index cut inside the header", kRecreated, [](auto& i, auto&) { i.resize(40); }},
      {"data file cut to nothing", kRecreated, [](auto&, auto& d) { d.clear(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    {
      auto cache = Open(4, 512 * kBlock);
      ASSERT_EQ(Insert(*cache, "a", Bytes(4100, 1)), 1);
      ASSERT_EQ(Insert(*cache, "b", Bytes(10, 2)), 1);
      cache->Remove("b");
    }
    auto index = ReadAll(idx);
    auto data = ReadAll(dat);
    // Confirms the layout the offsets depend on: block 0, three blocks for a (4100 bytes, where
    // two hold 4016) and the one freed by b.
    ASSERT_EQ(data.size(), 5u * kBlock);
    row.damage(index, data);
    WriteAll(idx, index);
    WriteAll(dat, data);
    auto cache = Open(4, 512 * kBlock);
    if (row.outcome == kRecreated) {
      EXPECT_EQ(cache->GetCount(), 0);
      EXPECT_EQ(cache->GetDataFileSize(), kBlock);
    } else {
      EXPECT_EQ(cache->Contains("a"), 1);
      EXPECT_TRUE(Load(*cache, "a").empty());
      EXPECT_EQ(cache->Contains("a"), 0);
      EXPECT_EQ(cache->GetCount(), 0);
    }
    // Whatever happened, the cache goes on working.
    ASSERT_EQ(Insert(*cache, "n", Bytes(4100, 9)), 1);
    EXPECT_EQ(Load(*cache, "n"), Bytes(4100, 9));
  }
}

// A block that the index gives twice (free and in a value's chain, or in
// two chains) would be written over by the next insert and read back as
// part of the other value: both files are recreated instead. Written: "a"
// (3 blocks: 1, 2, 3), "b" (2 blocks: 4, 5), "c" (1 block: 6) removed, so
// block 6 is free. Index order: "b", "a"; the free list at 64 + 208.
TEST_F(FileCacheTest, ABlockGivenTwiceRecreatesBothFiles) {
  struct Row {
    const char* name;
    void (*damage)(std::vector<unsigned char>& index, std::vector<unsigned char>& data);
  };
  // Pointing block 2 at 5 or 6 still leaves a chain of three blocks, as many as 4100 bytes need,
  // so the block count cannot expose it; the clash lies between that chain and the other chain or
  // the free list. It has to be found at opening, before an insert can take a shared block.
  const Row rows[] = {
      {"free block inside a chain", [](auto& i, auto&) { SetLe32(i, 64 + 212, 2); }},
      {"chain runs into a free block", [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 6); }},
      {"chain runs into another value's chain", [](auto&, auto& d) { SetLe32(d, 2 * kBlock + 4, 5); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    {
      auto cache = Open(4, 512 * kBlock);
      ASSERT_EQ(Insert(*cache, "a", Bytes(4100, 1)), 1);
      ASSERT_EQ(Insert(*cache, "b", Bytes(2100, 2)), 1);
      ASSERT_EQ(Insert(*cache, "c", Bytes(10, 3)), 1);
      cache->Remove("c");
    }
    auto index = ReadAll(idx);
    auto data = ReadAll(dat);
    ASSERT_EQ(data.size(), 7u * kBlock);
    // With two records the free list starts at 64 + 2 x 104 = 272: a count, then the block
    // numbers.
    ASSERT_EQ(Le32(index, 64 + 208), 1u);
    ASSERT_EQ(Le32(index, 64 + 212), 6u);
    row.damage(index, data);
    WriteAll(idx, index);
    WriteAll(dat, data);
    auto cache = Open(4, 512 * kBlock);
    EXPECT_EQ(cache->GetCount(), 0);
    EXPECT_EQ(cache->GetDataFileSize(), kBlock);
    // New values are never read back with another's bytes.
    ASSERT_EQ(Insert(*cache, "n", Bytes(10, 9)), 1);
    ASSERT_EQ(Insert(*cache, "m", Bytes(4100, 8)), 1);
    EXPECT_TRUE(Load(*cache, "a").empty());
    EXPECT_EQ(Load(*cache, "n"), Bytes(10, 9));
    EXPECT_EQ(Load(*cache, "m"), Bytes(4100, 8));
  }
}

TEST_F(FileCacheTest, EvictingADamagedChainFollowsNoMoreThanItsBlocks) {
  {
    auto cache = Open(1, 8 * kBlock);
    ASSERT_EQ(Insert(*cache, "a", Bytes(4100, 1)), 1);
  }
  auto data = ReadAll(dat);
  SetLe32(data, 2 * kBlock + 4, 1);  // 1 -> 2 -> 1 -> ...
  WriteAll(dat, data);
  auto cache = Open(1, 8 * kBlock);
  // Capacity 1 means 1 record: the insert takes "a"'s record and frees its
  // chain once, each block once.
  ASSERT_EQ(Insert(*cache, "b", Bytes(100, 2)), 1);
  CVArray<unsigned int> free;
  cache->GetFreeBlocks(free);
  std::vector<unsigned> blocks(free.GetData(), free.GetData() + free.GetSize());
  // The chain runs 1, 2 and back to 1, so those two are freed; b then takes 1 and leaves 2. Block
  // 3 was cut off by the changed link and is not reached.
  EXPECT_EQ(blocks, (std::vector<unsigned>{2}));
  EXPECT_EQ(Load(*cache, "b"), Bytes(100, 2));
}

// The memory cache, alone and in front of a file cache.
class MemoryCacheTest : public ::testing::Test {
 protected:
  static int Put(CGridDataCache& c, const char* key, const char* value, bool toFile = false) {
    return c.Put(key, value, static_cast<int>(std::strlen(value)), toFile);
  }
  static std::string Get(CGridDataCache& c, const char* key) {
    // Starts at -1 so that a miss is seen to write 0 and not merely to leave the length alone.
    int n = -1;
    void* p = c.Get(key, &n);
    if (!p) {
      EXPECT_EQ(n, 0);
      return "<none>";
    }
    std::string s(static_cast<char*>(p), static_cast<size_t>(n));
    CVMem::Deallocate(p);
    return s;
  }
  static std::vector<std::string> Keys(CGridDataCache& c) {
    CVArray<CVString> keys;
    c.GetAllKeys(keys);
    std::vector<std::string> out;
    for (int i = 0; i < keys.GetSize(); ++i) out.push_back(Utf8(keys[i]));
    return out;
  }
};

TEST_F(MemoryCacheTest, ReplacementOrderAndSmallCapacities) {
  // Capacities 0 and 1 are raised to 2, and the same steps show it: k1 has just been read, so k3
  // takes the place of k2. A negative capacity is refused further down, and that cache then
  // accepts no Put.
  for (int capacity : {0, 1, 2}) {
    SCOPED_TRACE(capacity);
    CGridDataCache c;
    ASSERT_EQ(c.Init("", "", capacity, 0, 0), 1);
    EXPECT_EQ(c.GetCapacity(), 2);
    EXPECT_FALSE(c.HasFileCache());
    Put(c, "k1", "v1");
    Put(c, "k2", "v2");
    EXPECT_EQ(Get(c, "k1"), "v1");
    Put(c, "k3", "v3");
    EXPECT_EQ(Get(c, "k2"), "<none>");
    EXPECT_EQ(Get(c, "k1"), "v1");
    EXPECT_EQ(Get(c, "k3"), "v3");
  }
  CGridDataCache c;
  EXPECT_EQ(c.Init("", "", -1, 0, 0), 0);
  EXPECT_EQ(c.Put("k", "v", 1, false), 0);  // not initialised
}

TEST_F(MemoryCacheTest, PutKeepsTheFirstValueAndRemovedRecordsAreReused) {
  CGridDataCache c;
  ASSERT_EQ(c.Init("", "", 3, 0, 0), 1);
  Put(c, "k1", "first");
  Put(c, "k1", "second");
  EXPECT_EQ(Get(c, "k1"), "first");
  c.Remove("k1", false);
  EXPECT_EQ(c.Exists("k1"), 0);
  Put(c, "k1", "second");
  EXPECT_EQ(Get(c, "k1"), "second");

  // Removing K1 and K2 frees two of the three records, and K1 and K4 must go into them. If the
  // freed records were not reused, K3 would be pushed out and its read below would fail.
  CGridDataCache m;
  ASSERT_EQ(m.Init("", "", 3, 0, 0), 1);
  Put(m, "K1", "1");
  Put(m, "K2", "2");
  Put(m, "K3", "3");
  m.Remove("K1", false);
  m.Remove("K2", false);
  Put(m, "K1", "1");
  Put(m, "K4", "4");
  EXPECT_EQ(Get(m, "K1"), "1");
  EXPECT_EQ(Get(m, "K3"), "3");
  EXPECT_EQ(Get(m, "K4"), "4");
  EXPECT_EQ(m.Clear(), 1);
  EXPECT_EQ(Get(m, "K1"), "<none>");
  EXPECT_EQ(Get(m, ""), "<none>");
}

TEST_F(MemoryCacheTest, FileBehindMemory) {
  const std::string dir = testsupport::FreshDir("gridmem");
  const CVString idx = (dir + "/m.idx").c_str(), dat = (dir + "/m.dat").c_str();
  {
    CGridDataCache c;
    ASSERT_EQ(c.Init(idx, dat, 2, 1, 1 << 20), 1);  // file records 1 -> 2
    ASSERT_TRUE(c.HasFileCache());
    Put(c, "f1", "one", true);
    Put(c, "m1", "mem");
    Put(c, "f2", "two", true);
    // File keys first, then memory-only keys; memory holds f2 and m1.
    EXPECT_EQ(Keys(c), (std::vector<std::string>{"f2", "f1", "m1"}));
    EXPECT_EQ(Get(c, "f1"), "one");  // from the file, now in memory
    // Bringing f1 in pushed m1 out of memory, and m1 was put without a file copy, so it is gone.
    // The read also made f1 the most recent file record, which leaves f2 as the next to go.
    EXPECT_EQ(Keys(c), (std::vector<std::string>{"f1", "f2"}));
    EXPECT_EQ(c.GetFileSize(), 3 * kBlock);
    Put(c, "f3", "three", true);  // f2 is the oldest in memory and in the file
    EXPECT_EQ(c.Exists("f2"), 0);
    EXPECT_EQ(Keys(c), (std::vector<std::string>{"f3", "f1"}));
    Put(c, "m2", "mem");  // memory: m2, f3; file: f3, f1
    EXPECT_EQ(c.Exists("f1"), 1);
    EXPECT_EQ(Get(c, "f1"), "one");
    c.Remove("f1", false);  // memory only: the file still has it
    EXPECT_EQ(c.Exists("f1"), 1);
    c.Remove("f1", true);
    EXPECT_EQ(c.Exists("f1"), 0);
  }
  CGridDataCache c;
  // f3 comes back because it was in the file, while m2 lived in memory alone and is lost. Clear
  // has to empty the file too, down to the reserved block.
  ASSERT_EQ(c.Init(idx, dat, 2, 2, 1 << 20), 1);
  EXPECT_EQ(Get(c, "f3"), "three");
  EXPECT_EQ(Get(c, "f1"), "<none>");
  EXPECT_EQ(Get(c, "m2"), "<none>");
  EXPECT_EQ(c.Clear(), 1);
  EXPECT_EQ(Get(c, "f3"), "<none>");
  EXPECT_EQ(c.GetFileSize(), kBlock);
}

TEST(GridTilesTest, TileKeysAndTilesThroughTheFileCache) {
  EXPECT_EQ(Utf8(CGridDataCache::TileKey(12, 34, 5)), "/12_34_5");
  // The three numbers are joined in the order given, and a negative one keeps its sign.
  EXPECT_EQ(Utf8(CGridDataCache::TileKey(-1, 0, 2147483647)), "/-1_0_2147483647");
  const std::string dir = testsupport::FreshDir("tiles");
  const CVString idx = (dir + "/t.idx").c_str(), dat = (dir + "/t.dat").c_str();
  std::string values[] = {"tile-a", std::string(3000, 'b')};
  {
    CGridDataCache c;
    CVArray<tagGridTile> none;
    EXPECT_EQ(c.PutTiles(none, true), 0);  // not initialised
    ASSERT_EQ(c.Init(idx, dat, 4, 4, 1 << 20), 1);
    CVArray<tagGridTile> tiles;
    tiles.Add({12, 34, 5, values[0].data(), static_cast<int>(values[0].size())});
    tiles.Add({1, 2, 3, values[1].data(), static_cast<int>(values[1].size())});
    EXPECT_EQ(c.PutTiles(tiles, true), 1);
    EXPECT_EQ(c.GetIndexFileSize(), 64 + 4 * 104);
  }
  CGridDataCache c;
  ASSERT_EQ(c.Init(idx, dat, 4, 4, 1 << 20), 1);
  char marker = 0;
  CVArray<tagGridTile> asked;
  asked.Add({1, 2, 3, nullptr, 0});
  asked.Add({12, 34, 5, nullptr, 0});
  // The non-null pointer and the length 7 make a change visible: with a file cache a miss clears
  // them, while the memory-only cache at the end must leave them. A caller that frees what it
  // finds here has to allow for both.
  asked.Add({9, 9, 9, &marker, 7});
  c.GetTiles(asked);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(asked[i].data, nullptr);
    // The tiles are asked for in the reverse of the order they were put, so answer 0 is values[1];
    // results matched by position would fail.
    EXPECT_EQ(std::string(static_cast<char*>(asked[i].data), static_cast<size_t>(asked[i].length)), values[1 - i]);
    CVMem::Deallocate(asked[i].data);
  }
  EXPECT_EQ(asked[2].data, nullptr);  // not found in the file: emptied
  EXPECT_EQ(asked[2].length, 0);
  c.RemoveTile({12, 34, 5, nullptr, 0}, true);
  // The tile call and the string key reach the same record, so the removal shows under the key in
  // both memory and file.
  EXPECT_EQ(c.Exists("/12_34_5"), 0);

  // Without a file cache a miss is left as it was.
  CGridDataCache m;
  ASSERT_EQ(m.Init("", "", 2, 0, 0), 1);
  CVArray<tagGridTile> miss;
  miss.Add({9, 9, 9, &marker, 7});
  m.GetTiles(miss);
  EXPECT_EQ(miss[0].data, &marker);
  EXPECT_EQ(miss[0].length, 7);
  EXPECT_EQ(m.GetIndexFileSize(), 0);
}

}  // namespace grid_cache_test
