#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mapkit/vi/vos/VAllocData.h"
#include "mapkit/vi/vos/VLeakInfo.h"

using namespace _zenmo_vi;

namespace {

// Reads the free node at offset: {next node, size}.
struct Node {
  char* next;
  uint64_t size;
};
Node NodeAt(const char* block, size_t offset) {
  Node n;
  std::memcpy(&n.next, block + offset, 8);
  std::memcpy(&n.size, block + offset + 8, 8);
  return n;
}

}  // namespace

TEST(CVAllocDataTest, AllocSplitsAndFreeMergesBack) {
  alignas(16) static char block[1000];
  CVAllocData a;
  a.Init(block, 1000);
  EXPECT_EQ(NodeAt(block, 0).size, 1000u);

  char* p = static_cast<char*>(a.Alloc(100));
  EXPECT_EQ(p, block + 16);
  EXPECT_EQ(NodeAt(block, 0).size, 116u);  // header of the handed-out range
  Node rest = NodeAt(block, 116);
  EXPECT_EQ(rest.size, 884u);
  EXPECT_EQ(rest.next, nullptr);
  std::memset(p, 0x5A, 100);

  a.Free(p);
  Node whole = NodeAt(block, 0);
  EXPECT_EQ(whole.size, 1000u);
  EXPECT_EQ(whole.next, nullptr);
}

TEST(CVAllocDataTest, FirstFitAndMergingInAnyOrder) {
  alignas(16) static char block[1000];
  CVAllocData a;
  a.Init(block, 1000);
  char* x = static_cast<char*>(a.Alloc(100));  // 116 bytes at 0
  char* y = static_cast<char*>(a.Alloc(101));  // 120 bytes (rounded to 4) at 116
  char* z = static_cast<char*>(a.Alloc(50));   // 68 bytes at 236
  EXPECT_EQ(y, block + 116 + 16);
  EXPECT_EQ(z, block + 236 + 16);
  EXPECT_EQ(NodeAt(block, 304).size, 696u);

  a.Free(y);  // a hole between two used ranges
  EXPECT_EQ(NodeAt(block, 116).next, block + 304);
  // 104 bytes need 120: the hole is exactly need, so it is passed over.
  char* w = static_cast<char*>(a.Alloc(104));
  EXPECT_EQ(w, block + 304 + 16);
  a.Free(w);
  // need 104 = hole (120) - 16: the hole is taken whole.
  char* v = static_cast<char*>(a.Alloc(88));
  EXPECT_EQ(v, block + 116 + 16);
  EXPECT_EQ(NodeAt(block, 116).size, 120u);
  a.Free(v);

  a.Free(x);  // merges with the hole after it
  EXPECT_EQ(NodeAt(block, 0).size, 236u);
  a.Free(z);  // merges with both neighbours
  EXPECT_EQ(NodeAt(block, 0).size, 1000u);
  EXPECT_EQ(NodeAt(block, 0).next, nullptr);

  EXPECT_EQ(a.Alloc(2000), nullptr);
  a.Reset();
  EXPECT_EQ(a.Alloc(1), nullptr);
}

TEST(CVAllocDataTest, RawAndFromEndRanges) {
  alignas(16) static char block[512];
  CVAllocData a;
  a.Init(block, 512);
  char* r = static_cast<char*>(a.AllocRaw(30));  // 32 bytes, no header
  EXPECT_EQ(r, block);
  EXPECT_EQ(NodeAt(block, 32).size, 480u);

  char* e = static_cast<char*>(a.AllocFromEnd(64));
  EXPECT_EQ(e, block + 512 - 64);
  EXPECT_EQ(NodeAt(block, 512 - 64).size, 64u);  // its second word keeps the size
  EXPECT_EQ(NodeAt(block, 32).size, 416u);

  a.FreeRaw(e);
  EXPECT_EQ(NodeAt(block, 32).size, 480u);
  a.FreeRaw(r);
  EXPECT_EQ(NodeAt(block, 0).size, 512u);

  // The last node of exactly need + 16 is unlinked whole; smaller gives null.
  EXPECT_EQ(a.AllocFromEnd(496), block);
  EXPECT_EQ(a.AllocFromEnd(4), nullptr);
  a.FreeRaw(block);
  // A tiny raw range still has room for its size word.
  char* t = static_cast<char*>(a.AllocRaw(4));
  EXPECT_EQ(t, block);
  EXPECT_EQ(NodeAt(block, 16).size, 496u);
}

TEST(CVAllocDataTest, ThreadsShareOneAllocator) {
  static std::vector<char> block(64 * 1024);
  CVAllocData a;
  a.Init(block.data(), static_cast<int>(block.size()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&a, t] {
      for (int i = 0; i < 500; ++i) {
        auto* p = static_cast<unsigned char*>(a.Alloc(24 + (i % 7) * 8));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 24);
        for (int k = 0; k < 24; ++k) ASSERT_EQ(p[k], t);
        a.Free(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(NodeAt(block.data(), 0).size, block.size());
}

TEST(CVLeakInfoManagerTest, RecordsSizesAndPeaks) {
  CVLeakInfoManager m;
  tagVLeakInfo* records = nullptr;
  int count = -1, peak = -1;
  EXPECT_EQ(m.GetLeakInfo(&records, &count, &peak), 0);
  EXPECT_EQ(count, 0);

  int objs[100];
  EXPECT_EQ(m.AddLeakInfo(nullptr, 5, "f", 1), 0);
  EXPECT_EQ(m.AddLeakInfo(&objs[0], 100, "a.cpp", 10), 1);
  EXPECT_EQ(m.AddLeakInfo(&objs[0], 50, "a.cpp", 11), 1);  // already present
  m.GetLeakInfo(&records, &count, &peak);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(peak, 100);  // the sum did not change
  EXPECT_EQ(records[0].nLine, 10);

  // Grow past one block of 64 records.
  for (int i = 1; i < 100; ++i) ASSERT_EQ(m.AddLeakInfo(&objs[i], 1, "b.cpp", i), 1);
  EXPECT_EQ(m.RemoveLeakInfo(&objs[0]), 1);
  EXPECT_EQ(m.RemoveLeakInfo(&objs[0]), 0);
  EXPECT_EQ(m.RemoveLeakInfo(nullptr), 0);
  EXPECT_EQ(m.RemoveLeakInfo(&objs[50]), 1);
  ASSERT_EQ(m.GetLeakInfo(&records, &count, &peak), 1);
  EXPECT_EQ(count, 98);
  EXPECT_EQ(peak, 199);
  EXPECT_EQ(records[0].pAddress, &objs[1]);  // later records moved down
  EXPECT_EQ(records[49].pAddress, &objs[51]);
  // After removals the current sum is 98: a new record does not raise the peak.
  m.AddLeakInfo(&objs[0], 100, "c.cpp", 1);
  m.GetLeakInfo(&records, &count, &peak);
  EXPECT_EQ(peak, 199);
  m.AddLeakInfo(&objs[50], 2, "c.cpp", 2);
  m.GetLeakInfo(&records, &count, &peak);
  EXPECT_EQ(peak, 200);
}
