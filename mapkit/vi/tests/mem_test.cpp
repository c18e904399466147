#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_vi;

TEST(CVMemTest, AllocateRefusesEmptyAndNegativeSizes) {
  EXPECT_EQ(CVMem::Allocate(0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(CVMem::Allocate(-1, __FILE__, __LINE__), nullptr);
  void* p = CVMem::Allocate(16, __FILE__, __LINE__);
  ASSERT_NE(p, nullptr);
  p = CVMem::Reallocate(p, 64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 64);
  CVMem::Deallocate(p);
  CVMem::Deallocate(nullptr);
}

namespace {
struct Tracked {
  static std::vector<int>* log;
  static int next;
  int id;
  Tracked() : id(next++) {}
  ~Tracked() { log->push_back(id); }
};
std::vector<int>* Tracked::log = nullptr;
int Tracked::next = 0;
}  // namespace

TEST(CVMemTest, CountedBlockConstructsAndDestroysInOrder) {
  std::vector<int> destroyed;
  Tracked::log = &destroyed;
  Tracked::next = 0;
  Tracked* objs = VNew<Tracked>(3, __FILE__, __LINE__);
  ASSERT_NE(objs, nullptr);
  EXPECT_EQ(VCount(objs), 3);
  // The count word sits right before the first object.
  EXPECT_EQ(*reinterpret_cast<int64_t*>(reinterpret_cast<char*>(objs) - 8), 3);
  EXPECT_EQ(objs[2].id, 2);
  VDelete(objs);
  EXPECT_EQ(destroyed, (std::vector<int>{0, 1, 2}));
  VDelete<Tracked>(nullptr);
  EXPECT_EQ(VNew<Tracked>(0, __FILE__, __LINE__), nullptr);

  std::string* s = VNew<std::string>(1, __FILE__, __LINE__);
  ASSERT_NE(s, nullptr);
  *s = "a text long enough to leave the small-string buffer";
  VDelete(s);  // the sanitizer build catches a missed destructor
}

TEST(CVBufferTest, AllocBufferReusesAndZeroesTheWholeCapacity) {
  CVBuffer b;
  EXPECT_EQ(b.AllocBuffer(0), nullptr);  // empty buffer, size 0
  unsigned char* p = b.AllocBuffer(32);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.GetCapacity(), 32u);
  std::memset(p, 0xAB, 32);
  b.m_nLength = 32;

  unsigned char* q = b.AllocBuffer(8);
  EXPECT_EQ(q, p);
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetCapacity(), 32u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], 0) << i;
  EXPECT_EQ(b.AllocBuffer(0), p);  // size 0 keeps and clears the block
  EXPECT_TRUE(b.Allocate(64));
  EXPECT_EQ(b.GetCapacity(), 64u);

  EXPECT_EQ(b.AllocBuffer(-1), nullptr);
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetCapacity(), 0u);
}

TEST(CVBufferTest, GetAppendBufferGrowthRule) {
  CVBuffer b;
  EXPECT_EQ(b.GetAppendBuffer(0, 1024), nullptr);
  ASSERT_NE(b.AllocBuffer(10), nullptr);
  std::memcpy(b.GetData(), "abcdefgh", 8);
  b.m_nLength = 8;

  unsigned char* old = b.GetData();
  EXPECT_EQ(b.GetAppendBuffer(2, 1024), old + 8);  // fits: no reallocation
  EXPECT_EQ(b.GetCapacity(), 10u);

  unsigned char* tail = b.GetAppendBuffer(3, 1024);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(b.GetCapacity(), 1035u);
  EXPECT_EQ(b.GetLength(), 8u);
  EXPECT_EQ(tail, b.GetData() + 8);
  EXPECT_EQ(std::memcmp(b.GetData(), "abcdefgh", 8), 0);
  std::memcpy(tail, "ijk", 3);
  b.m_nLength += 3;
  EXPECT_EQ(std::memcmp(b.GetData(), "abcdefghijk", 11), 0);

  // A size whose new capacity would not be positive gives null, buffer unchanged.
  CVBuffer e;
  EXPECT_EQ(e.GetAppendBuffer(1, -1), nullptr);
  EXPECT_EQ(e.GetData(), nullptr);
  b.Release();
  EXPECT_EQ(b.GetLength(), 0u);
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(CVBufferTest, GetAppendBufferGrowingGrowsInProportionWithinTheCap) {
  // Filled in seeded chunks: the content is every byte written, in order,
  // and the block moves only a logarithmic number of times.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<unsigned char> expected;
    CVBuffer b;
    unsigned state = seed;
    int moves = 0;
    while (expected.size() < 300000) {
      state = state * 1103515245u + 12345u;
      const unsigned size = 1 + (state >> 16) % 700;
      const unsigned char* before = b.GetData();
      unsigned char* at = b.GetAppendBufferGrowing(size, 1024, 0x7fffffff);
      ASSERT_NE(at, nullptr);
      ASSERT_EQ(at, b.GetData() + b.GetLength());
      if (b.GetData() != before) ++moves;
      for (unsigned i = 0; i < size; ++i) at[i] = static_cast<unsigned char>(state >> (i % 24));
      expected.insert(expected.end(), at, at + size);
      b.m_nLength += size;
    }
    ASSERT_EQ(b.GetLength(), expected.size());
    EXPECT_EQ(std::memcmp(b.GetData(), expected.data(), expected.size()), 0);
    EXPECT_LE(moves, 12);
  }

  const struct {
    unsigned length, capacity, size;
    int minExtra;
    int64_t cap;
    long long capacityAfter;  // -1: null, the buffer unchanged
  } rows[] = {
      {8, 10, 2, 1024, 1 << 20, 10},          // fits: no reallocation
      {8, 10, 3, 1024, 1 << 20, 1035},        // short and small: the slack alone
      {4000, 4000, 10, 1024, 1 << 20, 8010},  // grows by what it holds
      {4000, 4000, 10, 1024, 5000, 5000},     // never past the cap
      {4000, 4000, 10, 1024, 4010, 4010},     // the cap exactly
      {4000, 4000, 11, 1024, 4010, -1},       // past the cap: refused
      {8, 100, 3, 1024, 10, -1},              // room in the block, yet past the cap: refused
      {8, 100, 2, 1024, 10, 100},             // room in the block and the cap exactly
      {0, 0, 0, 1024, 1 << 20, -1},           // nothing asked
      {0, 0, 5, -7, 1 << 20, 5},              // a negative slack counts as none
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length * 1000 + r.size);
    CVBuffer b;
    if (r.capacity > 0) {
      ASSERT_NE(b.AllocBuffer(static_cast<int>(r.capacity)), nullptr);
    }
    b.m_nLength = r.length;
    unsigned char* at = b.GetAppendBufferGrowing(r.size, r.minExtra, r.cap);
    if (r.capacityAfter < 0) {
      EXPECT_EQ(at, nullptr);
      EXPECT_EQ(b.GetCapacity(), r.capacity);
    } else {
      EXPECT_EQ(at, b.GetData() + r.length);
      EXPECT_EQ(b.GetCapacity(), static_cast<unsigned>(r.capacityAfter));
    }
    EXPECT_EQ(b.GetLength(), r.length);
  }
}
