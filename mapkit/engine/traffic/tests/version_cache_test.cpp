#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "mapkit/engine/traffic/ZVIDCache.h"
#include "mapkit/engine/traffic/ZVIDDataTMP.h"

using namespace _zenmo_framework;

namespace traffic_version_cache {
namespace {

TEST(TrafficVersionTable, AnswersOfTheSharedTable) {
  // Without a handle there is no table: calls do nothing.
  EXPECT_FALSE(CZVIDVersionTable::Exists());
  EXPECT_EQ(CZVIDVersionTable::IsNewerKnown(131, 5), 0);
  EXPECT_EQ(CZVIDVersionTable::UpdateTime(131, 5), 0);
  EXPECT_EQ(CZVIDVersionTable::UpdateOfflineVersion(131, 5), 0);
  EXPECT_EQ(CZVIDVersionTable::GetTime(131), 0u);
  {
    CZVIDVersionTable::Handle h;
    EXPECT_EQ(CZVIDVersionTable::IsNewerKnown(131, 5), 0);
    EXPECT_EQ(CZVIDVersionTable::GetTime(131), 5u);
    EXPECT_EQ(CZVIDVersionTable::UpdateTime(131, 4), 0);
    EXPECT_EQ(CZVIDVersionTable::IsNewerKnown(131, 4), 1);
    EXPECT_EQ(CZVIDVersionTable::UpdateTime(131, 6), 1);
    EXPECT_EQ(CZVIDVersionTable::UpdateTime(131, 6), 0);
    EXPECT_EQ(CZVIDVersionTable::IsNewerKnown(131, 6), 0);
    // Times compare unsigned.
    EXPECT_EQ(CZVIDVersionTable::UpdateTime(131, 0x80000000u), 1);
    EXPECT_EQ(CZVIDVersionTable::IsNewerKnown(131, 7), 1);
    EXPECT_EQ(CZVIDVersionTable::UpdateOfflineVersion(131, 3), 1);
    EXPECT_EQ(CZVIDVersionTable::UpdateOfflineVersion(131, 3), 0);
    EXPECT_EQ(CZVIDVersionTable::UpdateOfflineVersion(131, 2), 1);
    CZVIDVersionTable::RemoveCity(131);
    EXPECT_EQ(CZVIDVersionTable::GetTime(131), 0u);
    EXPECT_EQ(CZVIDVersionTable::UpdateOfflineVersion(131, 2), 1);
    {
      CZVIDVersionTable::Handle second(h);
      EXPECT_EQ(CZVIDVersionTable::HandleCount(), 2);
      EXPECT_EQ(CZVIDVersionTable::UpdateTime(7, 1), 1);
    }
    // The table outlives all but the last handle.
    EXPECT_EQ(CZVIDVersionTable::GetTime(7), 1u);
  }
  EXPECT_FALSE(CZVIDVersionTable::Exists());
  EXPECT_EQ(CZVIDVersionTable::GetTime(7), 0u);
  // A new first handle starts an empty table.
  CZVIDVersionTable::Handle again;
  EXPECT_EQ(CZVIDVersionTable::GetTime(7), 0u);
}

TEST(TrafficVersionTable, HandlesAndCallsOnTwoThreads) {
  // Both threads make and drop handles (the table comes and goes) and call
  // it meanwhile; under ThreadSanitizer this reports no race.
  auto work = [](uint32_t city) {
    for (int i = 0; i < 2000; ++i) {
      CZVIDVersionTable::Handle h;
      CZVIDVersionTable::UpdateTime(city, static_cast<uint32_t>(i));
      CZVIDVersionTable::IsNewerKnown(city + 1, static_cast<uint32_t>(i));
      CZVIDVersionTable::UpdateOfflineVersion(city, static_cast<uint32_t>(i));
      CZVIDDataTMPEntity entity;
      entity.IsOutdated();
    }
  };
  std::thread a(work, 1), b(work, 100);
  a.join();
  b.join();
  EXPECT_EQ(CZVIDVersionTable::HandleCount(), 0);
  EXPECT_FALSE(CZVIDVersionTable::Exists());
}

CZVDBID Id(int x) {
  CZVDBID id;
  id.Init();
  id.m_nGridX = x;
  return id;
}

TEST(TrafficCache, KeepsCapacityPlusOneNewestFirst) {
  CZVIDCache cache;
  ASSERT_EQ(cache.SetCapacity(1), 1);
  auto first = std::make_shared<CZVDBEntiy>();
  std::weak_ptr<CZVDBEntiy> firstWeak = first;
  ASSERT_EQ(cache.Add(Id(1), std::move(first)), 1);
  auto held = std::make_shared<CZVDBEntiy>();
  auto second = std::make_shared<CZVDBEntiy>();
  auto third = std::make_shared<CZVDBEntiy>();
  ASSERT_EQ(cache.Add(Id(2), second), 1);
  ASSERT_EQ(cache.Add(Id(3), third), 1);
  // The first is freed: nobody else held it.
  EXPECT_TRUE(firstWeak.expired());
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.Find(Id(1)), nullptr);
  EXPECT_EQ(cache.Find(Id(2)), second);
  EXPECT_EQ(cache.Find(Id(3)), third);
  EXPECT_EQ(cache.Contains(Id(3)), 1);
  // A held entity survives its eviction.
  ASSERT_EQ(cache.Add(Id(4), held), 1);
  ASSERT_EQ(cache.Add(Id(5), std::make_shared<CZVDBEntiy>()), 1);
  ASSERT_EQ(cache.Add(Id(6), std::make_shared<CZVDBEntiy>()), 1);
  EXPECT_EQ(cache.Contains(Id(4)), 0);
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(cache.Clear(), 1);
  EXPECT_EQ(cache.GetCount(), 0);
  EXPECT_EQ(cache.Clear(), 1);
}

TEST(TrafficCache, RefusalsEqualIdsAndShrinking) {
  CZVIDCache cache;
  auto e = std::make_shared<CZVDBEntiy>();
  // Capacity 0 refuses: the caller keeps the entity.
  EXPECT_EQ(cache.Add(Id(1), e), 0);
  EXPECT_EQ(e.use_count(), 1);
  ASSERT_EQ(cache.SetCapacity(3), 1);
  EXPECT_EQ(cache.Add(Id(1), nullptr), 0);
  // Equal ids are not merged; Find gives the newest.
  auto older = std::make_shared<CZVDBEntiy>();
  auto newer = std::make_shared<CZVDBEntiy>();
  ASSERT_EQ(cache.Add(Id(9), older), 1);
  ASSERT_EQ(cache.Add(Id(9), newer), 1);
  EXPECT_EQ(cache.GetCount(), 2);
  EXPECT_EQ(cache.Find(Id(9)), newer);
  ASSERT_EQ(cache.Add(Id(10), std::make_shared<CZVDBEntiy>()), 1);
  ASSERT_EQ(cache.Add(Id(11), std::make_shared<CZVDBEntiy>()), 1);
  ASSERT_EQ(cache.Add(Id(12), std::make_shared<CZVDBEntiy>()), 1);
  EXPECT_EQ(cache.GetCount(), 4);
  // A smaller capacity evicts one element per Add.
  ASSERT_EQ(cache.SetCapacity(1), 1);
  EXPECT_EQ(cache.GetCount(), 4);
  ASSERT_EQ(cache.Add(Id(13), std::make_shared<CZVDBEntiy>()), 1);
  EXPECT_EQ(cache.GetCount(), 4);
  ASSERT_EQ(cache.Add(Id(14), std::make_shared<CZVDBEntiy>()), 1);
  EXPECT_EQ(cache.GetCount(), 4);
  EXPECT_EQ(cache.Contains(Id(9)), 0);
  // One out, one in: the oldest goes each time.
  EXPECT_EQ(cache.Contains(Id(11)), 1);
  ASSERT_EQ(cache.Add(Id(15), std::make_shared<CZVDBEntiy>()), 1);
  EXPECT_EQ(cache.Contains(Id(11)), 0);
  EXPECT_EQ(cache.Contains(Id(12)), 1);
  EXPECT_EQ(cache.GetCount(), 4);
}

TEST(TrafficCache, FindAndAddOnTwoThreads) {
  CZVIDCache cache;
  cache.SetCapacity(2);
  std::thread adder([&] {
    for (int i = 0; i < 3000; ++i) cache.Add(Id(i % 5), std::make_shared<CZVDBEntiy>());
  });
  // An entity found stays valid while the adder evicts it.
  for (int i = 0; i < 3000; ++i) {
    std::shared_ptr<CZVDBEntiy> e = cache.Find(Id(i % 5));
    if (e) e->m_nStatus = i;
  }
  adder.join();
  EXPECT_EQ(cache.GetCount(), 3);
}

}  // namespace
}  // namespace traffic_version_cache
