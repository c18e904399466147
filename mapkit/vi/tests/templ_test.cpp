#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "mapkit/vi/vos/VTempl.h"

using namespace _zenmo_vi;

namespace {

// An element that owns heap memory and counts its live instances, so that a
// missed destructor, a double destruction or a shallow copy shows (the last
// two under the address sanitizer).
struct Owned {
  static int live;
  int* value = nullptr;
  Owned() { ++live; }
  explicit Owned(int v) : value(new int(v)) { ++live; }
  Owned(const Owned& o) : value(o.value ? new int(*o.value) : nullptr) { ++live; }
  Owned& operator=(const Owned& o) {
    if (this != &o) {
      delete value;
      value = o.value ? new int(*o.value) : nullptr;
    }
    return *this;
  }
  ~Owned() {
    delete value;
    --live;
  }
  int Get() const { return value ? *value : 0; }
};
int Owned::live = 0;

class OwnedTest : public ::testing::Test {
 protected:
  void SetUp() override { Owned::live = 0; }
  void TearDown() override { EXPECT_EQ(Owned::live, 0) << "elements leaked or destroyed twice"; }
};

template <class A>
std::vector<int> Values(const A& a) {
  std::vector<int> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(static_cast<int>(a[i]));
  return out;
}

std::vector<int> OwnedValues(const CVArray<Owned, const Owned&>& a) {
  std::vector<int> out;
  for (int i = 0; i < a.GetSize(); ++i) out.push_back(a[i].Get());
  return out;
}

}  // namespace

TEST(CVArrayTest, CapacityFollowsSizeWhenAddingOneAtATime) {
  CVArray<int, int> a;
  EXPECT_EQ(a.GetData(), nullptr);
  std::vector<int> capacities;
  for (int i = 0; i < 64; ++i) {
    int before = a.m_iMaxSize;
    EXPECT_EQ(a.Add(i), i);
    if (a.m_iMaxSize != before) capacities.push_back(a.m_iMaxSize);
  }
  EXPECT_EQ(capacities, (std::vector<int>{1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 46, 51, 57, 64}));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(a[i], i);
}

TEST(CVArrayTest, AutomaticStepComesFromSizeAndIsCapped) {
  struct Case {
    int size;
    int capacityAfterAdd;
  };
  const Case cases[] = {
      {31, 35}, {32, 36}, {40, 45}, {8191, 9214}, {8192, 9216}, {10000, 11024}, {100000, 101024},
  };
  for (const Case& c : cases) {
    CVArray<double, double> a;
    ASSERT_EQ(a.SetSize(c.size), 1);
    ASSERT_EQ(a.m_iMaxSize, c.size);
    a[c.size - 1] = 7.5;
    a.Add(1.0);
    EXPECT_EQ(a.m_iMaxSize, c.capacityAfterAdd) << "size " << c.size;
    EXPECT_EQ(a.GetSize(), c.size + 1);
    EXPECT_EQ(a[c.size - 1], 7.5) << "live elements survive the move";
  }
}

TEST(CVArrayTest, GivenStepIsKeptAndGrowthInPlaceKeepsTheBlock) {
  CVArray<int, int> a;
  a.SetSize(12);
  a.SetSize(2);
  int* block = a.GetData();
  EXPECT_EQ(a.SetSize(10, 100), 1);
  EXPECT_EQ(a.GetData(), block);
  EXPECT_EQ(a.m_iGrowBy, 100);
  EXPECT_EQ(a.m_iMaxSize, 12);
  EXPECT_EQ(Values(a), std::vector<int>(10, 0)) << "slots coming alive are zero";
  a.SetSize(13);
  EXPECT_EQ(a.m_iMaxSize, 112);
}

TEST(CVArrayTest, SetAtGrowFillsTheGapWithZeros) {
  CVArray<int, int> a;
  a.SetAtGrow(5, 42);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 0, 0, 0, 0, 42}));
  EXPECT_EQ(a.m_iMaxSize, 6);
  a.SetAtGrow(2, 9);
  EXPECT_EQ(Values(a), (std::vector<int>{0, 0, 9, 0, 0, 42}));
}

TEST(CVArrayTest, EmptyingFreesTheBlockAndTheNextAddTakesOneSlot) {
  CVArray<int, int> a;
  for (int i = 0; i < 20; ++i) a.Add(i);
  EXPECT_EQ(a.SetSize(0), 1);
  EXPECT_EQ(a.GetData(), nullptr);
  EXPECT_EQ(a.m_iMaxSize, 0);
  a.Add(3);
  EXPECT_EQ(a.m_iMaxSize, 1);
  a.RemoveAll();
  EXPECT_EQ(a.GetData(), nullptr);
}

TEST(CVArrayTest, RemoveAtClosesTheGapAndKeepsCapacity) {
  struct Case {
    std::vector<int> start;
    int index, count;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 1, 2, {1, 4}},
      {{1, 2, 3, 4}, 3, 1, {1, 2, 3}},
      {{1, 2, 3, 4}, 0, 1, {2, 3, 4}},
      {{1, 2, 3, 4}, 0, 4, {}},
  };
  for (const Case& c : cases) {
    CVArray<int, int> a;
    for (int v : c.start) a.Add(v);
    int capacity = a.m_iMaxSize;
    a.RemoveAt(c.index, c.count);
    EXPECT_EQ(Values(a), c.expected);
    EXPECT_EQ(a.m_iMaxSize, capacity);
  }
}

TEST(CVArrayTest, InsertAtShiftsOrPadsWithZeros) {
  struct Case {
    int index, count;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {1, 2, {1, 9, 9, 2}},
      {0, 1, {9, 1, 2}},
      {2, 1, {1, 2, 9}},
      {5, 1, {1, 2, 0, 0, 0, 9}},
  };
  for (const Case& c : cases) {
    CVArray<int, int> a;
    a.Add(1);
    a.Add(2);
    a.InsertAt(c.index, 9, c.count);
    EXPECT_EQ(Values(a), c.expected) << "index " << c.index;
  }
}

TEST(CVArrayTest, AppendAndCopy) {
  CVArray<int, int> a, empty;
  a.Add(1);
  a.Add(2);
  a.Add(3);
  EXPECT_EQ(a.Append(empty), 3);
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.Append(a), 3) << "appending an array to itself";
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3, 1, 2, 3}));
  const int more[] = {7, 8};
  EXPECT_EQ(a.Append(more, 2), 6);
  EXPECT_EQ(a.Append(more, 0), 8);
  EXPECT_EQ(a.Append(a.GetData() + 1, 2), 8) << "appending from the array's own block";
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3, 1, 2, 3, 7, 8, 2, 3}));

  CVArray<int, int> b;
  EXPECT_EQ(b.Copy(a), 1);
  EXPECT_EQ(Values(b), Values(a));
  EXPECT_EQ(b.Copy(empty), 1);
  EXPECT_EQ(b.GetSize(), 0);
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(CVArrayTest, FailedGrowthLeavesTheArrayAsItWas) {
  CVArray<double, double> a;
  a.Add(1.5);
  a.Add(2.5);
  double* block = a.GetData();
  EXPECT_EQ(a.SetSize(INT_MAX), 0);
  a.SetAtGrow(INT_MAX - 1, 9.0);
  a.InsertAt(0, 9.0, INT_MAX - 1);
  EXPECT_EQ(a.GetSize(), 2);
  EXPECT_EQ(a.GetData(), block);
  EXPECT_EQ(a[0], 1.5);
  EXPECT_EQ(a[1], 2.5);

  CVArray<double, double> fresh;
  EXPECT_EQ(fresh.SetSize(INT_MAX), 0);
  EXPECT_EQ(fresh.GetSize(), 0);
  EXPECT_EQ(fresh.m_iMaxSize, 0);
  EXPECT_EQ(fresh.Copy(a), 1);
}

TEST_F(OwnedTest, ObjectElementsAreConstructedAndDestroyedWithTheSize) {
  CVArray<Owned, const Owned&> a;
  for (int i = 1; i <= 5; ++i) a.Add(Owned(i));
  EXPECT_EQ(Owned::live, 5);
  a.SetSize(2);
  EXPECT_EQ(Owned::live, 2) << "shrinking destroys three";
  a.SetSize(5);
  EXPECT_EQ(OwnedValues(a), (std::vector<int>{1, 2, 0, 0, 0}));
  a.RemoveAt(0, 2);
  EXPECT_EQ(Owned::live, 3);
  a.InsertAt(1, Owned(8), 2);
  a.InsertAt(7, Owned(6));
  EXPECT_EQ(OwnedValues(a), (std::vector<int>{0, 8, 8, 0, 0, 0, 0, 6}));
  EXPECT_EQ(Owned::live, 8);

  CVArray<Owned, const Owned&> b;
  b.Copy(a);
  b.Append(b);
  EXPECT_EQ(b.GetSize(), 16);
  EXPECT_EQ(b[9].Get(), 8);
  *a[1].value = 5;
  EXPECT_EQ(b[1].Get(), 8) << "copies are deep";
  b.RemoveAll();
  EXPECT_EQ(Owned::live, 8);
}

TEST_F(OwnedTest, AddingAnElementOfTheSameArrayAcrossAMove) {
  CVArray<Owned, const Owned&> a;
  a.Add(Owned(1));
  for (int i = 0; i < 40; ++i) {
    a.Add(a[0]);  // the reference points into the block that moves
    a.InsertAt(0, a[a.GetSize() - 1]);
  }
  ASSERT_EQ(a.GetSize(), 81);
  for (int i = 0; i < a.GetSize(); ++i) ASSERT_EQ(a[i].Get(), 1) << i;
}

namespace {
template <class L>
std::vector<int> ListValues(L& list) {
  std::vector<int> out;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) out.push_back(list.GetNext(pos));
  return out;
}
}  // namespace

TEST(CVListTest, AddHeadAndAddTailOrder) {
  CVList<int, int> tail, head;
  for (int v : {1, 2, 3}) {
    tail.AddTail(v);
    head.AddHead(v);
  }
  EXPECT_EQ(ListValues(tail), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ListValues(head), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(tail.GetCount(), 3);
  POSITION last = tail.GetTailPosition();
  EXPECT_EQ(tail.GetNext(last), 3);
  EXPECT_EQ(last, nullptr);
}

TEST(CVListTest, RemoveAtKeepsBothDirectionsLinked) {
  CVList<int, int> list;
  list.AddTail(1);
  POSITION b = list.AddTail(2);
  POSITION c = list.AddTail(3);
  list.RemoveAt(b);
  EXPECT_EQ(ListValues(list), (std::vector<int>{1, 3}));
  // c's back link must now lead to the head: removing c leaves one node.
  list.RemoveAt(c);
  EXPECT_EQ(list.GetHeadPosition(), list.GetTailPosition());
  EXPECT_EQ(ListValues(list), (std::vector<int>{1}));
  list.RemoveAt(list.GetHeadPosition());
  EXPECT_EQ(list.GetHeadPosition(), nullptr);
  EXPECT_EQ(list.GetTailPosition(), nullptr);
  EXPECT_EQ(list.GetCount(), 0);
  list.AddTail(4);
  list.AddHead(5);
  EXPECT_EQ(ListValues(list), (std::vector<int>{5, 4}));
}

TEST(CVListTest, NodesComeFromBlocksOfTenAndAreReused) {
  CVList<long, long> list;
  std::vector<char*> nodes;
  for (long i = 0; i < 11; ++i) nodes.push_back(reinterpret_cast<char*>(list.AddTail(i)));
  // The first ten are taken in ascending order from one block.
  const ptrdiff_t stride = nodes[1] - nodes[0];
  EXPECT_GT(stride, 0);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(nodes[i] - nodes[i - 1], stride) << i;
  EXPECT_TRUE(nodes[10] < nodes[0] || nodes[10] > nodes[9]) << "the eleventh node comes from a second block";

  std::set<char*> removed;
  for (int i : {2, 5, 7}) {
    list.RemoveAt(reinterpret_cast<POSITION>(nodes[i]));
    removed.insert(nodes[i]);
  }
  std::set<char*> reused;
  for (long i = 0; i < 3; ++i) reused.insert(reinterpret_cast<char*>(list.AddHead(100 + i)));
  EXPECT_EQ(reused, removed);
  EXPECT_EQ(ListValues(list), (std::vector<int>{102, 101, 100, 0, 1, 3, 4, 6, 8, 9, 10}));
}

TEST_F(OwnedTest, ListDestroysObjectElements) {
  {
    CVList<Owned, const Owned&> list;
    POSITION a = list.AddTail(Owned(1));
    list.AddTail(Owned(2));
    list.AddHead(Owned(3));
    EXPECT_EQ(Owned::live, 3);
    list.RemoveAt(a);
    EXPECT_EQ(Owned::live, 2);
    POSITION pos = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(pos).Get(), 3);
    EXPECT_EQ(list.GetNext(pos).Get(), 2);
    list.RemoveAll();
    EXPECT_EQ(Owned::live, 0);
    for (int i = 0; i < 25; ++i) list.AddTail(Owned(i));
  }
  EXPECT_EQ(Owned::live, 0) << "the destructor destroys what is left";
}
