#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapkit/vi/vos/vbase/VMapSimple.h"

using namespace _zenmo_vi;

namespace {

// Opens the bucket array and the node blocks of a map to the tests.
template <class MAP>
struct Probe : MAP {
  using MAP::m_pBlocks;
  using MAP::m_pHashTable;
  int Blocks() const {
    int n = 0;
    for (CVPlex* p = m_pBlocks; p != nullptr; p = p->pNext) ++n;
    return n;
  }
};

const unsigned short* W(const char16_t* s) { return VStr16(s); }

std::u16string Text(const CVString& s) {
  const unsigned short* p = s.GetString();
  std::u16string out;
  for (int i = 0; p != nullptr && i < s.GetLength(); ++i) out += static_cast<char16_t>(p[i]);
  return out;
}

template <class MAP, class KEY, class VALUE>
std::vector<KEY> KeysInOrder(const MAP& map) {
  std::vector<KEY> keys;
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    typename MAP::StoredKey key{};
    VALUE value{};
    map.GetNextAssoc(pos, key, value);
    keys.push_back(static_cast<KEY>(key));
  }
  return keys;
}

}  // namespace

TEST(CVMapTest, NewMapHasNoBucketsUntilTheFirstInsertion) {
  Probe<CVMapWordToPtr> map;
  void* value = &map;
  EXPECT_FALSE(map.Lookup(1, value));
  EXPECT_FALSE(map.RemoveKey(1));
  EXPECT_EQ(map.GetStartPosition(), nullptr);
  EXPECT_EQ(map.m_pHashTable, nullptr);
  EXPECT_EQ(map.GetHashTableSize(), 17u);
  EXPECT_TRUE(map.IsEmpty());

  EXPECT_EQ(map[5], nullptr) << "a new entry's value is zero";
  ASSERT_NE(map.m_pHashTable, nullptr);
  EXPECT_EQ(VCount(map.m_pHashTable), 17) << "a counted block of 17 buckets";
  EXPECT_EQ(map.GetCount(), 1);
}

// Zero buckets asked for: lookups of either kind of key find nothing (no key
// is spread over zero buckets).
TEST(CVMapTest, AMapOfZeroBucketsFindsNothing) {
  CVMapWordToPtr words;
  words.InitHashTable(0, true);
  void* value = nullptr;
  EXPECT_FALSE(words.Lookup(1, value));
  CVMapStringToString strings;
  strings.InitHashTable(0, true);
  CVString text;
  EXPECT_FALSE(strings.Lookup(W(u"k"), text));
  const unsigned short* stored = nullptr;
  EXPECT_FALSE(strings.LookupKey(W(u"k"), stored));
}

TEST(CVMapTest, KeysOfOneBucketComeOutNewestFirst) {
  // Each row: keys inserted in this order and the order iteration gives.
  {
    CVMapWordToPtr map;  // (key >> 4) % 17: 0x10 and 0x120 share bucket 1
    map[0x10] = reinterpret_cast<void*>(1);
    map[0x120] = reinterpret_cast<void*>(2);
    map[0x20] = reinterpret_cast<void*>(3);
    EXPECT_EQ((KeysInOrder<CVMapWordToPtr, int, void*>(map)), (std::vector<int>{0x120, 0x10, 0x20}));
    void* v = nullptr;
    EXPECT_TRUE(map.Lookup(0x10, v));
    EXPECT_EQ(v, reinterpret_cast<void*>(1));
    EXPECT_TRUE(map.RemoveKey(0x120));
    EXPECT_TRUE(map.Lookup(0x10, v));
    EXPECT_FALSE(map.Lookup(0x120, v));
  }
  {
    CVMapULongToULong map;
    map[0x120] = 1;
    map[0x10] = 2;
    EXPECT_EQ((KeysInOrder<CVMapULongToULong, uint32_t, uint32_t>(map)), (std::vector<uint32_t>{0x10, 0x120}));
  }
  {
    // Bits above 31 are masked off: 0x10 and 0x1'0000'0010 share bucket 1.
    CVMapDWordToString map;
    map[0x1000000010ul] = CVString("far");
    map[0x10] = CVString("near");
    EXPECT_EQ((KeysInOrder<CVMapDWordToString, unsigned long, CVString>(map)),
              (std::vector<unsigned long>{0x10, 0x1000000010ul}));
    unsigned long stored = 0;
    EXPECT_TRUE(map.LookupKey(0x1000000010ul, stored));
    EXPECT_EQ(stored, 0x1000000010ul);
    CVString v;
    EXPECT_TRUE(map.Lookup(0x1000000010ul, v));
    EXPECT_EQ(Text(v), u"far");
  }
  {
    // The template hashes the full width: 0x1'0000'0010 falls in bucket 0,
    // before 0x10 in bucket 1, whatever the order of insertion.
    CVMap<long, long, int, int> map;
    map[0x10] = 1;
    map[0x100000010l] = 2;
    EXPECT_EQ((KeysInOrder<CVMap<long, long, int, int>, long, int>(map)), (std::vector<long>{0x100000010l, 0x10}));
    EXPECT_EQ(map.GetHashTableSize(), 17u);
  }
  {
    // "a" (97) and "r" (114) share bucket 12; "b" is in bucket 13.
    CVMapStringToInt map;
    map.SetAt(W(u"a"), 1);
    map.SetAt(W(u"r"), 2);
    map.SetAt(W(u"b"), 3);
    std::vector<std::u16string> keys;
    POSITION pos = map.GetStartPosition();
    while (pos != nullptr) {
      CVString key;
      int value = 0;
      map.GetNextAssoc(pos, key, value);
      keys.push_back(Text(key));
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"r", u"a", u"b"}));
  }
}

TEST(CVMapTest, PointerKeysTellApartWhatTheirBucketCannot) {
  CVMapPtrToPtr map;
  auto P = [](uintptr_t v) { return reinterpret_cast<void*>(v); };
  const uintptr_t keys[] = {0x1000, 0x1008, 0x100001000ull, 0x100001008ull, 0x1010};
  for (uintptr_t k : keys) map[P(k)] = P(k + 1);
  EXPECT_EQ(map.GetCount(), 5);
  for (uintptr_t k : keys) EXPECT_EQ(map.GetValueAt(P(k)), P(k + 1)) << std::hex << k;
  EXPECT_EQ(map.GetValueAt(P(0x1004)), nullptr);
  // The first four share one bucket: the newest comes first.
  std::vector<uintptr_t> order;
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    void* k = nullptr;
    void* v = nullptr;
    map.GetNextAssoc(pos, k, v);
    order.push_back(reinterpret_cast<uintptr_t>(k));
  }
  EXPECT_EQ(order, (std::vector<uintptr_t>{0x100001008ull, 0x100001000ull, 0x1008, 0x1000, 0x1010}));
}

TEST(CVMapTest, EmptyingFreesBucketsAndBlocksButKeepsTheSize) {
  Probe<CVMapStringToString> map;
  map.InitHashTable(7, false);
  EXPECT_EQ(map.m_pHashTable, nullptr);
  map.SetAt(W(u"k"), CVString("v"));
  EXPECT_EQ(VCount(map.m_pHashTable), 7);
  EXPECT_TRUE(map.RemoveKey(W(u"k")));
  EXPECT_EQ(map.m_pHashTable, nullptr);
  EXPECT_EQ(map.m_pBlocks, nullptr);
  EXPECT_EQ(map.GetHashTableSize(), 7u);
  map.SetAt(W(u"k2"), CVString("v2"));
  EXPECT_EQ(VCount(map.m_pHashTable), 7);
  CVString v;
  EXPECT_TRUE(map.Lookup(W(u"k2"), v));
  EXPECT_EQ(Text(v), u"v2");
  map.RemoveAll();
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(map.GetHashTableSize(), 7u);
}

TEST(CVMapTest, StringKeysAreExactAndTheEmptyTextIsAKey) {
  CVMapStringToString map;
  EXPECT_FALSE(map.SetAt(nullptr, CVString("x")));
  EXPECT_EQ(map.GetCount(), 0);
  map.SetAt(W(u"Key"), CVString("1"));
  map.SetAt(W(u"Key"), CVString("2"));
  map.SetAt(W(u"key"), CVString("3"));
  map.SetAt(W(u""), CVString("empty"));
  EXPECT_EQ(map.GetCount(), 3);
  CVString v;
  EXPECT_TRUE(map.Lookup(W(u"Key"), v));
  EXPECT_EQ(Text(v), u"2");
  EXPECT_TRUE(map.Lookup(W(u"key"), v));
  EXPECT_EQ(Text(v), u"3");
  EXPECT_TRUE(map.Lookup(W(u""), v));
  EXPECT_EQ(Text(v), u"empty");
  EXPECT_FALSE(map.Lookup(nullptr, v));
  EXPECT_FALSE(map.Lookup(W(u"KEY"), v));

  CVString probe("Key");
  const unsigned short* stored = nullptr;
  EXPECT_TRUE(map.LookupKey(probe.GetString(), stored));
  EXPECT_NE(stored, probe.GetString()) << "the map keeps its own copy";
  EXPECT_EQ(CVString(stored).Compare(probe), 0);
  EXPECT_FALSE(map.LookupKey(nullptr, stored));
}

// Nodes keep their key's hash; texts of one hash (h * 33 + unit: "AB" and
// "B!" both give 2211, and so do they behind a shared prefix) still need
// their compare, through lookups, removal and a rehash.
TEST(CVMapTest, KeysOfOneHashStayApart) {
  CVMapStringToString map;
  const char16_t* keys[] = {u"AB", u"B!", u"zm_1_AB", u"zm_1_B!"};
  for (const char16_t* k : keys) map.SetAt(W(k), CVString(W(k)));
  EXPECT_EQ(map.GetCount(), 4);
  auto expectOwnValues = [&](int from) {
    for (int i = from; i < 4; ++i) {
      CVString v;
      ASSERT_TRUE(map.Lookup(W(keys[i]), v)) << i;
      EXPECT_EQ(Text(v), keys[i]);
    }
  };
  expectOwnValues(0);
  EXPECT_FALSE(map.RemoveKey(W(u"zm_1_BB")));
  ASSERT_TRUE(map.Rehash(3));
  expectOwnValues(0);
  EXPECT_TRUE(map.RemoveKey(W(u"AB")));
  EXPECT_TRUE(map.RemoveKey(W(u"zm_1_AB")));
  CVString v;
  EXPECT_FALSE(map.Lookup(W(u"AB"), v));
  EXPECT_TRUE(map.Lookup(W(u"B!"), v));
  EXPECT_EQ(Text(v), u"B!");
  EXPECT_TRUE(map.Lookup(W(u"zm_1_B!"), v));
  EXPECT_EQ(Text(v), u"zm_1_B!");
}

TEST(CVMapTest, RemovingTheEntryJustReturnedKeepsTheWalkGoing) {
  CVMapWordToPtr map;
  std::set<int> all;
  for (int k = 0; k < 200; k += 3) {
    map[static_cast<unsigned short>(k)] = nullptr;
    all.insert(k);
  }
  std::set<int> seen;
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    unsigned short key = 0;
    void* value = nullptr;
    map.GetNextAssoc(pos, key, value);
    seen.insert(key);
    if (key % 2 == 0) map.RemoveKey(key);
  }
  EXPECT_EQ(seen, all);
  for (int k : all) {
    void* v = nullptr;
    EXPECT_EQ(map.Lookup(static_cast<unsigned short>(k), v), k % 2 != 0) << k;
  }
}

TEST(CVMapTest, NodesAreReusedBeforeNewBlocksAreMade) {
  Probe<CVMapStringToPtr> map;
  for (int i = 0; i < 11; ++i) map.SetAt(CVString(std::to_string(i).c_str()).GetString(), nullptr);
  EXPECT_EQ(map.Blocks(), 2) << "ten nodes per block";
  for (int i : {1, 4, 9}) map.RemoveKey(CVString(std::to_string(i).c_str()).GetString());
  for (int i = 20; i < 23; ++i) map.SetAt(CVString(std::to_string(i).c_str()).GetString(), nullptr);
  EXPECT_EQ(map.Blocks(), 2) << "freed nodes are taken first";
  EXPECT_EQ(map.GetCount(), 11);
  for (int i = 30; i < 39; ++i) map.SetAt(CVString(std::to_string(i).c_str()).GetString(), nullptr);
  EXPECT_EQ(map.Blocks(), 2);
  map.SetAt(W(u"the twenty-first"), nullptr);
  EXPECT_EQ(map.Blocks(), 3);
}

TEST(CVMapTest, LargeSizedTableHoldsManyEntries) {
  CVMapStringToInt map;
  map.InitHashTable(7000, true);
  for (int i = 0; i < 20000; ++i) map.SetAt(CVString(("poi" + std::to_string(i)).c_str()).GetString(), i);
  EXPECT_EQ(map.GetCount(), 20000);
  for (int i = 0; i < 20000; i += 2) map.RemoveKey(CVString(("poi" + std::to_string(i)).c_str()).GetString());
  for (int i = 0; i < 20000; ++i) {
    int v = -1;
    bool found = map.Lookup(CVString(("poi" + std::to_string(i)).c_str()).GetString(), v);
    ASSERT_EQ(found, i % 2 == 1) << i;
    if (found) {
      ASSERT_EQ(v, i);
    }
  }
  EXPECT_EQ(map.GetHashTableSize(), 7000u);
}

// A map grown after filling keeps every entry at its address, finds and
// removes each, walks each once, and keeps its size through emptying.
TEST(CVMapTest, RehashKeepsEveryEntryWhereItIs) {
  CVMapStringToPtr strings;
  strings.InitHashTable(10);
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("tex" + std::to_string(i * 7));
  for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(strings.SetAt(CVString(names[i].c_str()).GetString(), &names[i]));
  ASSERT_TRUE(strings.Rehash(1001));
  EXPECT_EQ(strings.GetHashTableSize(), 1001u);
  EXPECT_EQ(strings.GetCount(), static_cast<int>(names.size()));
  for (auto& n : names) {
    void* v = nullptr;
    ASSERT_TRUE(strings.Lookup(CVString(n.c_str()).GetString(), v)) << n;
    EXPECT_EQ(v, &n);
  }
  const auto walked = KeysInOrder<CVMapStringToPtr, CVString, void*>(strings);
  EXPECT_EQ(walked.size(), names.size());
  for (size_t i = 0; i < names.size(); i += 2) EXPECT_TRUE(strings.RemoveKey(CVString(names[i].c_str()).GetString()));
  for (size_t i = 0; i < names.size(); ++i) {
    void* v = nullptr;
    EXPECT_EQ(strings.Lookup(CVString(names[i].c_str()).GetString(), v), i % 2 == 1) << names[i];
  }
  EXPECT_FALSE(strings.Rehash(0));
  strings.RemoveAll();
  EXPECT_EQ(strings.GetHashTableSize(), 1001u);

  CVMapPtrToPtr pointers;
  int cells[64];
  for (int& c : cells) pointers.SetAt(&c, &c);
  ASSERT_TRUE(pointers.Rehash(3));
  for (int& c : cells) EXPECT_EQ(pointers.GetValueAt(&c), &c);
}

TEST(CVMapTest, StringToPtrCopiesAreIndependent) {
  CVMapStringToPtr a;
  int x = 0, y = 0;
  a.SetAt(W(u"x"), &x);
  a.SetAt(W(u"y"), &y);
  a.SetAt(W(u""), &x);
  CVMapStringToPtr b(a);
  a.RemoveKey(W(u"x"));
  a.SetAt(W(u"y"), nullptr);
  void* v = nullptr;
  EXPECT_EQ(b.GetCount(), 3);
  EXPECT_TRUE(b.Lookup(W(u"x"), v));
  EXPECT_EQ(v, &x);
  EXPECT_TRUE(b.Lookup(W(u"y"), v));
  EXPECT_EQ(v, &y);
  EXPECT_TRUE(b.Lookup(W(u""), v));

  CVMapStringToPtr c;
  c.SetAt(W(u"gone"), nullptr);
  c = b;
  EXPECT_EQ(c.GetCount(), 3);
  EXPECT_FALSE(c.Lookup(W(u"gone"), v));
  c = c;
  EXPECT_EQ(c.GetCount(), 3);
  EXPECT_TRUE(c.Lookup(W(u"y"), v));
}

namespace {
bool IsPrimeByDivision(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}
}  // namespace

// A table sized from outside input gets a prime between the size asked for
// and half as much again, not the same one every time, and never past the
// largest table a map can have.
TEST(CVMapTest, SpreadTableSizesArePrimesNearTheSizeAskedFor) {
  for (uint64_t wanted : {0ull, 1ull, 2ull, 17ull, 18ull, 400ull, 62000ull, 65536ull, 1000003ull, 0x40000000ull}) {
    SCOPED_TRACE(wanted);
    std::set<uint32_t> drawn;
    for (int i = 0; i < 40; ++i) {
      const uint32_t size = VSpreadTableSize(wanted);
      ASSERT_TRUE(IsPrimeByDivision(size)) << size;
      ASSERT_GE(size, wanted < 2 ? 2u : wanted);
      // The next prime after the last candidate is at most a few hundred on.
      ASSERT_LE(size, wanted + wanted / 2 + 400);
      drawn.insert(size);
    }
    if (wanted >= 400) {
      EXPECT_GT(drawn.size(), 10u);
    }
  }
  for (uint64_t wanted : {0x7ffffff0ull, 0x7fffffffull, 0x80000000ull, ~0ull})
    EXPECT_EQ(VSpreadTableSize(wanted), 0x7fffffffu) << wanted;
}

// Keys picked to share one bucket under the size their count gives spread
// under the drawn size; the entries, lookups and removals are those of any
// map, and a table already large enough is kept.
TEST(CVMapTest, SpreadForSpreadsKeysOfOneBucketAndOnlyGrows) {
  const uint32_t n = 4096;
  CVMapPtrToPtr map;
  ASSERT_TRUE(map.SpreadFor(n));
  const uint32_t size = map.GetHashTableSize();
  EXPECT_GE(size, n);
  std::vector<uintptr_t> keys;
  for (uintptr_t k = 0; k < n; ++k) keys.push_back(k * n << 4);  // one bucket of n buckets
  for (uintptr_t k : keys) ASSERT_NE(map.AddAbsent(reinterpret_cast<void*>(k)), nullptr);
  std::vector<int> chain(size);
  for (uintptr_t k : keys) ++chain[(k >> 4) % size];
  int longest = 0;
  for (int c : chain) longest = std::max(longest, c);
  EXPECT_EQ(longest, 1) << "size " << size;  // n and a prime above it share no factor
  EXPECT_EQ(map.GetCount(), static_cast<int>(n));
  for (uintptr_t k : keys) {
    void* v = reinterpret_cast<void*>(1);
    ASSERT_TRUE(map.Lookup(reinterpret_cast<void*>(k), v));
    EXPECT_EQ(v, nullptr);  // a new entry's value is zero
  }
  ASSERT_TRUE(map.SpreadFor(n / 2));
  ASSERT_TRUE(map.SpreadFor(size));
  EXPECT_EQ(map.GetHashTableSize(), size);
  for (size_t i = 0; i < keys.size(); i += 2) ASSERT_TRUE(map.RemoveKey(reinterpret_cast<void*>(keys[i])));
  EXPECT_EQ(map.GetCount(), static_cast<int>(n / 2));

  // AddAbsent makes the entry exactly where SetAt makes it: same walk.
  CVMapWordToPtr a, b;
  for (unsigned short k : {0x10, 0x120, 0x230, 0x11, 0x7fff}) {
    a.SetAt(k, reinterpret_cast<void*>(static_cast<uintptr_t>(k)));
    void** slot = b.AddAbsent(k);
    ASSERT_NE(slot, nullptr);
    *slot = reinterpret_cast<void*>(static_cast<uintptr_t>(k));
  }
  EXPECT_EQ((KeysInOrder<CVMapWordToPtr, unsigned short, void*>(a)),
            (KeysInOrder<CVMapWordToPtr, unsigned short, void*>(b)));
  CVMapStringToPtr s;
  EXPECT_EQ(s.AddAbsent(nullptr), nullptr);
}

// Keys that are all multiples of the bucket count a std::unordered_map
// reaches (one bucket under the library's own integer hash) spread under the
// seeded hash, and every key is still found with its value.
TEST(CVMapTest, SeededHashSpreadsKeysOfOneLibraryBucket) {
  std::unordered_map<uint32_t, int> plain;
  for (uint32_t i = 0; i < 20000; ++i) plain.emplace(i, 0);
  const uint32_t p = static_cast<uint32_t>(plain.bucket_count());
  std::unordered_map<uint32_t, int, VSeededHash> seeded;
  for (uint32_t k = 0; k < 20000; ++k) seeded.emplace(k * p, static_cast<int>(k));
  size_t longest = 0;
  for (size_t b = 0; b < seeded.bucket_count(); ++b) longest = std::max(longest, seeded.bucket_size(b));
  EXPECT_LT(longest, 16u);
  for (uint32_t k = 0; k < 20000; ++k) ASSERT_EQ(seeded.at(k * p), static_cast<int>(k));
  EXPECT_EQ(VSeededHash()(7), VSeededHash()(7));
}
