// The indoor data cache: recency order, one eviction per Put, refusals, and
// shared ownership (an object a caller holds outlives its eviction).
#include <gtest/gtest.h>

#include <memory>

#include "mapkit/engine/indoor/ZVDEIDRCache.h"

namespace idrcachetest {

using namespace _zenmo_framework;

// Counts live objects.
struct Counted : CZVDBBase {
  explicit Counted(int v) : value(v) { ++live; }
  ~Counted() override { --live; }
  int value;
  static int live;
};
int Counted::live = 0;

CZVDBID Key(int n) {
  CZVDBID id;
  id.m_nDataType = 4112;
  id.m_nIndex1 = static_cast<uint32_t>(n);
  return id;
}

int ValueOf(const std::shared_ptr<CZVDBBase>& o) { return o ? static_cast<Counted*>(o.get())->value : -1; }

class IdrCache : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
  int PutNew(CZVDEIDRCache& c, int n) {
    const CZVDBID k = Key(n);
    return c.Put(&k, std::make_shared<Counted>(n));
  }
  int GetValue(CZVDEIDRCache& c, int n) {
    const CZVDBID k = Key(n);
    return ValueOf(c.Get(&k));
  }
};

TEST_F(IdrCache, FourPutsAtCapacityThreeKeepTheLastThree) {
  CZVDEIDRCache c;
  ASSERT_EQ(c.Init(3), 1);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(PutNew(c, i), 1);
  EXPECT_EQ(c.GetCount(), 3);
  EXPECT_EQ(Counted::live, 3);
  EXPECT_EQ(GetValue(c, 1), -1);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(GetValue(c, i), i);
}

TEST_F(IdrCache, GetOfTheOldestBeforeTheFourthPutSavesIt) {
  CZVDEIDRCache c;
  c.Init(3);
  for (int i = 1; i <= 3; ++i) PutNew(c, i);
  EXPECT_EQ(GetValue(c, 1), 1);
  PutNew(c, 4);
  EXPECT_EQ(GetValue(c, 2), -1);
  EXPECT_EQ(GetValue(c, 1), 1);
  EXPECT_EQ(GetValue(c, 3), 3);
  EXPECT_EQ(GetValue(c, 4), 4);
  EXPECT_EQ(Counted::live, 3);
}

TEST_F(IdrCache, RefusedPutsChangeNothing) {
  CZVDEIDRCache c;
  const CZVDBID k = Key(1);
  EXPECT_EQ(c.Put(&k, std::make_shared<Counted>(1)), 0);  // capacity 0 after construction
  c.Init(2);
  EXPECT_EQ(c.Put(&k, nullptr), 0);
  EXPECT_EQ(c.Put(nullptr, std::make_shared<Counted>(2)), 0);
  EXPECT_EQ(c.GetCount(), 0);
  c.Init(0);
  EXPECT_EQ(PutNew(c, 3), 0);
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(IdrCache, InitAndClearDestroyWhatNobodyHolds) {
  CZVDEIDRCache c;
  c.Init(3);
  for (int i = 1; i <= 3; ++i) PutNew(c, i);
  EXPECT_EQ(Counted::live, 3);
  const CZVDBID k = Key(2);
  std::shared_ptr<CZVDBBase> held = c.Get(&k);
  ASSERT_EQ(c.Init(5), 1);
  EXPECT_EQ(c.GetCount(), 0);
  EXPECT_EQ(c.GetCapacity(), 5);
  EXPECT_EQ(Counted::live, 1);  // only the one the test holds
  EXPECT_EQ(ValueOf(held), 2);
  PutNew(c, 7);
  c.Clear();
  EXPECT_EQ(Counted::live, 1);
  held.reset();
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(IdrCache, AnEvictedObjectHeldByACallerDiesWhenReleased) {
  CZVDEIDRCache c;
  c.Init(1);
  PutNew(c, 1);
  const CZVDBID k1 = Key(1);
  std::shared_ptr<CZVDBBase> held = c.Get(&k1);
  PutNew(c, 2);  // evicts 1
  EXPECT_EQ(GetValue(c, 1), -1);
  EXPECT_EQ(Counted::live, 2);
  EXPECT_EQ(ValueOf(held), 1);
  held.reset();
  EXPECT_EQ(Counted::live, 1);
}

TEST_F(IdrCache, EvictionSkipsTheObjectJustAddedAndEqualKeysFindTheNewest) {
  CZVDEIDRCache c;
  c.Init(1);
  auto shared = std::make_shared<Counted>(5);
  const CZVDBID a = Key(1), b = Key(2);
  c.Put(&a, shared);
  c.Put(&b, shared);  // the same object under a second key: nothing else to evict
  EXPECT_EQ(c.GetCount(), 2);
  // Put does not look for an equal key; Get finds the newest.
  c.Init(3);
  c.Put(&a, std::make_shared<Counted>(10));
  c.Put(&a, std::make_shared<Counted>(11));
  EXPECT_EQ(GetValue(c, 1), 11);
  // The asked level is not part of the key.
  CZVDBID asked = Key(1);
  asked.m_cAskedLevel = 19;
  EXPECT_EQ(ValueOf(c.Get(&asked)), 11);
}

}  // namespace idrcachetest
