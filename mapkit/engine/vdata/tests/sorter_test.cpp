/*
 * Sorts arrays with two in-place sorters, one taking a plain comparator and one passing a context
 * pointer through to it, and checks the results against std::sort, record contents and traced
 * comparator calls. Fixed random seeds make a failure repeat. The recording comparator has no
 * context parameter, so it writes to a global list that its test must set before sorting and reset
 * afterwards. The tile-distance and label comparators are called directly and also through a sort;
 * for them a zero result stands for a tie as well as for a null argument.
 */
#include "mapkit/engine/vdata/ZVQSorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace _zenmo_framework {
namespace {

struct Wide {
  int32_t key;
  int32_t serial;
  char payload[12];
};

template <class T>
int CompareKeys(const void* a, const void* b) {
  // Copying with memcpy makes no demand on alignment, and comparing instead of subtracting cannot
  // overflow.
  T x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}
template <class T>
int CompareKeysCtx(const void* a, const void* b, void* context) {
  // The context must point to an int here, whereas CompareWideCtx ignores it and can be given
  // null.
  ++*static_cast<int*>(context);
  return CompareKeys<T>(a, b);
}
int CompareWide(const void* a, const void* b) {
  // Only the key counts, so records with equal keys may end in any order.
  return CompareKeys<int32_t>(&static_cast<const Wide*>(a)->key, &static_cast<const Wide*>(b)->key);
}
int CompareWideCtx(const void* a, const void* b, void*) { return CompareWide(a, b); }

template <class T>
void CheckScalar(std::mt19937& rng, int size, bool withContext) {
  std::vector<T> values(size);
  // For size 100 this gives 0..50 minus 25, so -25..25: it fits int8_t, includes negative values
  // and forces duplicates, with 51 possible values for 100 slots.
  for (T& v : values) v = static_cast<T>(rng() % (size / 2 + 1)) - static_cast<T>(size / 4);
  std::vector<T> expected = values;
  std::sort(expected.begin(), expected.end());
  int calls = 0;
  if (withContext) {
    CZVMTQSorter::QSort(values.data(), size, sizeof(T), &calls, CompareKeysCtx<T>);
  } else {
    CZVBTQSorter::QSort(values.data(), size, sizeof(T), CompareKeys<T>);
  }
  EXPECT_EQ(expected, values) << "size " << size << " width " << sizeof(T);
}

TEST(QSorter, BothSortersMatchStdSortForEverySizeAndWidth) {
  std::mt19937 rng(3);
  for (int size = 0; size <= 100; ++size) {
    for (bool ctx : {false, true}) {
      CheckScalar<int8_t>(rng, size, ctx);
      CheckScalar<int32_t>(rng, size, ctx);
      CheckScalar<int64_t>(rng, size, ctx);

      std::vector<Wide> records(size);
      for (int i = 0; i < size; ++i) {
        records[i].key = static_cast<int32_t>(rng() % (size / 3 + 1));
        records[i].serial = i;
        std::memset(records[i].payload, 'a' + i % 26, sizeof records[i].payload);
      }
      std::vector<Wide> sorted = records;
      if (ctx) {
        CZVMTQSorter::QSort(sorted.data(), size, sizeof(Wide), nullptr, CompareWideCtx);
      } else {
        CZVBTQSorter::QSort(sorted.data(), size, sizeof(Wide), CompareWide);
      }
      // Keys in order, and the records moved whole (a permutation).
      std::vector<bool> seen(size, false);
      for (int i = 0; i < size; ++i) {
        if (i) { EXPECT_LE(sorted[i - 1].key, sorted[i].key); }
        const Wide& w = sorted[i];
        // The range is tested before seen is indexed, so a damaged serial ends the test instead of
        // reading outside the vector. A serial met twice fails too.
        ASSERT_TRUE(w.serial >= 0 && w.serial < size && !seen[w.serial]);
        seen[w.serial] = true;
        EXPECT_EQ(records[w.serial].key, w.key);
        EXPECT_EQ(0, std::memcmp(records[w.serial].payload, w.payload, sizeof w.payload));
      }
    }
  }
  // Nothing to do for a zero width or a missing comparator.
  int v[3] = {3, 1, 2};
  CZVBTQSorter::QSort(v, 3, 0, CompareKeys<int>);
  CZVBTQSorter::QSort(v, 3, sizeof(int), nullptr);
  // An ascending sort would have moved the 3 away from the front.
  EXPECT_EQ(3, v[0]);
}

struct Call {
  int a;
  int b;
  const void* bAddress;
};
std::vector<Call>* g_calls = nullptr;
int RecordingCompare(const void* a, const void* b) {
  // Values are copied at call time because the sorter goes on moving elements.
  g_calls->push_back({*static_cast<const int*>(a), *static_cast<const int*>(b), b});
  return CompareKeys<int>(a, b);
}

TEST(QSorter, EightAreSortedBySelectionAndNineStartWithAPartitionAroundTheMiddle) {
  std::vector<Call> calls;
  g_calls = &calls;
  int eight[8] = {5, 3, 8, 1, 9, 2, 7, 4};
  CZVBTQSorter::QSort(eight, 8, sizeof(int), RecordingCompare);
  EXPECT_EQ(28u, calls.size());  // 7 + 6 + ... + 1
  EXPECT_TRUE(std::is_sorted(std::begin(eight), std::end(eight)));
  // The first pass scans for the largest against the running maximum.
  EXPECT_EQ(3, calls[0].a);
  EXPECT_EQ(5, calls[0].b);

  calls.clear();
  int nine[9] = {50, 30, 80, 10, 42, 20, 70, 40, 60};
  CZVBTQSorter::QSort(nine, 9, sizeof(int), RecordingCompare);
  EXPECT_TRUE(std::is_sorted(std::begin(nine), std::end(nine)));
  ASSERT_GT(calls.size(), 2u);
  // The middle element (42) was swapped to the front and is the pivot.
  EXPECT_EQ(42, calls[0].b);
  // Index 9 / 2 = 4 held 42. After the swap the pivot is compared in place at nine[0], and the
  // first candidate is the 30 at index 1.
  EXPECT_EQ(static_cast<const void*>(&nine[0]), calls[0].bAddress);
  EXPECT_EQ(30, calls[0].a);
  g_calls = nullptr;
}

TEST(QSorter, TileDistanceIsManhattanFromTheBoundCentre) {
  auto tile = [](int cx, int cy) {
    CZVDBID id;
    id.m_rectBound.SetRect(cx - 5, cy + 5, cx + 5, cy - 5);
    return id;
  };
  _zenmo_vi::_VPoint centre{0, 0};
  // Distances from (0, 0) are 10, 10, 5 + 5 = 10 and 8 + 8 = 16, so the first three tie.
  const CZVDBID east = tile(10, 0), north = tile(0, 10), southwest = tile(-5, -5), far = tile(8, 8);
  EXPECT_EQ(0, CompareTileDistance(&east, &north, &centre));
  EXPECT_EQ(0, CompareTileDistance(&north, &southwest, &centre));
  EXPECT_EQ(-1, CompareTileDistance(&east, &far, &centre));
  EXPECT_EQ(1, CompareTileDistance(&far, &southwest, &centre));
  EXPECT_EQ(0, CompareTileDistance(nullptr, &far, &centre));
  EXPECT_EQ(0, CompareTileDistance(&east, &far, nullptr));

  // An odd width: the centre shifts toward left and bottom.
  CZVDBID odd;
  odd.m_rectBound.SetRect(0, 3, 3, 0);  // centre (1, 1)
  const CZVDBID one = tile(1, 1);
  // Both distances are 2. A centre rounded up to (2, 2) would give 4 and a result of 1.
  EXPECT_EQ(0, CompareTileDistance(&odd, &one, &centre));

  // Sorting identifiers nearest first.
  CZVDBIDArray ids;
  std::mt19937 rng(8);
  for (int i = 0; i < 40; ++i) ids.Add(tile(static_cast<int>(rng() % 200) - 100, static_cast<int>(rng() % 200) - 100));
  _zenmo_vi::_VPoint view{7, -3};
  CZVMTQSorter::QSort(ids.GetData(), ids.GetSize(), sizeof(CZVDBID), &view, CompareTileDistance);
  for (int i = 1; i < ids.GetSize(); ++i) EXPECT_LE(CompareTileDistance(&ids[i - 1], &ids[i], &view), 0);
}

struct PointLabel {
  uint16_t m_nPriority;
};
struct ArcLabel {
  int32_t m_nLabelValue;
};

TEST(QSorter, LabelComparisonsPutLargerFirst) {
  PointLabel p[4] = {{3}, {65535}, {3}, {100}};
  // Comparators receive the address of a slot, so a null label and a null slot address are
  // separate cases. The sort below takes four slots and leaves the null one out.
  PointLabel* slots[5] = {&p[0], &p[1], &p[2], &p[3], nullptr};
  EXPECT_EQ(-1, ComparePointLabelRank<PointLabel>(&slots[1], &slots[0]));
  EXPECT_EQ(1, ComparePointLabelRank<PointLabel>(&slots[0], &slots[3]));
  EXPECT_EQ(0, ComparePointLabelRank<PointLabel>(&slots[0], &slots[2]));
  EXPECT_EQ(0, ComparePointLabelRank<PointLabel>(&slots[0], &slots[4]));
  EXPECT_EQ(0, ComparePointLabelRank<PointLabel>(nullptr, &slots[0]));
  CZVBTQSorter::QSort(slots, 4, sizeof(PointLabel*), ComparePointLabelRank<PointLabel>);
  EXPECT_EQ(65535, slots[0]->m_nPriority);
  EXPECT_EQ(100, slots[1]->m_nPriority);
  EXPECT_EQ(3, slots[3]->m_nPriority);

  ArcLabel a[3] = {{-5}, {70000}, {2}};
  ArcLabel* arcs[3] = {&a[0], &a[1], &a[2]};
  CZVBTQSorter::QSort(arcs, 3, sizeof(ArcLabel*), CompareArcLabelValue<ArcLabel>);
  EXPECT_EQ(70000, arcs[0]->m_nLabelValue);
  EXPECT_EQ(2, arcs[1]->m_nLabelValue);
  EXPECT_EQ(-5, arcs[2]->m_nLabelValue);
  ArcLabel* none = nullptr;
  EXPECT_EQ(0, CompareArcLabelValue<ArcLabel>(&arcs[0], &none));
}

}  // namespace
}  // namespace _zenmo_framework
