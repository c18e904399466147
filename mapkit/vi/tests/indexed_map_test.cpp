#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mapkit/vi/vos/vbase/VIndexedMap.h"

using namespace _zenmo_vi;

namespace {

std::u16string Own(const unsigned short* p) {
  std::u16string out;
  for (; p != nullptr && *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

const unsigned short* U(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

// Keys of one text hash: blocks of "a~" or "b]" (33 * 'a' + '~' == 33 * 'b' + ']').
std::u16string OneHashKey(uint32_t i) {
  std::u16string k;
  for (int bit = 15; bit >= 0; --bit) k += (i >> bit) & 1 ? u"b]" : u"a~";
  return k;
}

std::u16string PlainKey(uint32_t i) {
  std::u16string k = u"label-";
  k += static_cast<char16_t>(0x4e00 + i % 500);
  for (char c : std::to_string(i)) k += static_cast<char16_t>(c);
  return k;
}

template <class MAP>
std::vector<std::pair<std::u16string, void*>> Walk(const MAP& map) {
  std::vector<std::pair<std::u16string, void*>> out;
  POSITION pos = map.GetStartPosition();
  while (pos != nullptr) {
    const unsigned short* key = nullptr;
    void* value = nullptr;
    map.GetNextAssoc(pos, key, value);
    out.emplace_back(Own(key), value);
  }
  return out;
}

void* V(uint32_t i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i) * 8 + 8); }

}  // namespace

// Seeded runs of inserts, overwrites, lookups and removals (some while
// walking), on plain keys and on keys of one hash, against the plain map:
// every answer, the count and the whole walk order stay the same, across
// the size where the index is built and after the map empties.
TEST(IndexedMapTest, AnswersAndWalkOrderMatchThePlainMap) {
  struct Case {
    bool oneHash;
    uint32_t keys;
    uint32_t steps;
    bool grow;
  };
  const Case cases[] = {{false, 40, 3000, false},  {false, 300, 6000, true},  {true, 40, 3000, false},
                        {true, 300, 6000, true},   {true, 2000, 8000, false}, {false, 2000, 8000, true},
                        {true, 90, 4000, true},    {false, 600, 6000, false}};
  int compared = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (const Case& c : cases) {
      std::mt19937 rng(seed * 7919 + c.keys);
      std::vector<std::u16string> pool;
      for (uint32_t i = 0; i < c.keys; ++i) pool.push_back(c.oneHash ? OneHashKey(i * 3 + seed) : PlainKey(i));
      pool.push_back(u"");  // the empty key is a key too
      CVMapStringToPtr plain(10);
      CVIndexedMapStringToPtr indexed(10);
      bool sawIndex = false;
      for (uint32_t s = 0; s < c.steps; ++s) {
        const std::u16string& k = pool[rng() % pool.size()];
        const uint32_t op = rng() % 10;
        if (op < 5) {
          ASSERT_EQ(plain.SetAt(U(k), V(s)), indexed.SetAt(U(k), V(s)));
          if (c.grow) {
            plain.GrowToFit();
            indexed.GrowToFit();
          }
        } else if (op < 8) {
          void* a = nullptr;
          void* b = nullptr;
          ASSERT_EQ(plain.Lookup(U(k), a), indexed.Lookup(U(k), b));
          ASSERT_EQ(a, b);
        } else {
          ASSERT_EQ(plain.RemoveKey(U(k)), indexed.RemoveKey(U(k)));
        }
        ASSERT_EQ(plain.GetCount(), indexed.GetCount());
        sawIndex |= indexed.HasIndex();
        if (s % 500 == 0) {
          ASSERT_EQ(Walk(plain), Walk(indexed));
          ++compared;
        }
      }
      ASSERT_EQ(Walk(plain), Walk(indexed));
      ASSERT_EQ(plain.GetHashTableSize(), indexed.GetHashTableSize());
      // Long chains: one hash, or many keys in 17 buckets.
      if (c.keys >= 300 && (c.oneHash || !c.grow)) {
        EXPECT_TRUE(sawIndex);
      }
      // Removing every other entry while walking, as the layers prune.
      auto dropEveryOther = [](auto& map) {
        bool drop = false;
        POSITION pos = map.GetStartPosition();
        while (pos != nullptr) {
          const unsigned short* key = nullptr;
          void* v = nullptr;
          map.GetNextAssoc(pos, key, v);
          if ((drop = !drop)) map.RemoveKey(key != nullptr ? key : U(u""));
        }
      };
      dropEveryOther(plain);
      dropEveryOther(indexed);
      ASSERT_EQ(Walk(plain), Walk(indexed));
      for (const std::u16string& k : pool) {
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(plain.Lookup(U(k), a), indexed.Lookup(U(k), b));
        ASSERT_EQ(a, b);
      }
      // Emptied by removals, then refilled: still the same.
      for (const std::u16string& k : pool) ASSERT_EQ(plain.RemoveKey(U(k)), indexed.RemoveKey(U(k)));
      EXPECT_EQ(indexed.GetCount(), 0);
      EXPECT_FALSE(indexed.HasIndex());
      for (uint32_t i = 0; i < pool.size(); ++i) ASSERT_EQ(plain.SetAt(U(pool[i]), V(i)), indexed.SetAt(U(pool[i]), V(i)));
      ASSERT_EQ(Walk(plain), Walk(indexed));
      indexed.RemoveAll();
      plain.RemoveAll();
      EXPECT_TRUE(Walk(indexed).empty());
      ++compared;
    }
  }
  EXPECT_GT(compared, 400);
}

// Null keys are ignored as the plain map ignores them. The index comes in
// with the first long chain: keys of one hash, the 17 buckets of a map that
// never grows, or spread chains that a rehash gathers into one; a grown map
// of ordinary keys goes without it.
TEST(IndexedMapTest, NullKeysAndWhenTheIndexComesIn) {
  CVIndexedMapStringToPtr m;
  void* v = nullptr;
  EXPECT_FALSE(m.SetAt(nullptr, V(1)));
  EXPECT_FALSE(m.Lookup(nullptr, v));
  EXPECT_FALSE(m.RemoveKey(nullptr));
  for (int i = 0; i < CVIndexedMapStringToPtr::kLongChain; ++i) m.SetAt(U(OneHashKey(i)), V(i));
  EXPECT_FALSE(m.HasIndex());
  m.SetAt(U(OneHashKey(9999)), V(9999));
  EXPECT_TRUE(m.HasIndex());
  EXPECT_TRUE(m.Lookup(U(OneHashKey(5)), v));
  EXPECT_EQ(v, V(5));
  EXPECT_FALSE(m.Lookup(U(OneHashKey(500)), v));
  m.RemoveAll();
  EXPECT_FALSE(m.HasIndex());
  EXPECT_EQ(m.GetCount(), 0);

  CVIndexedMapStringToPtr never;  // 17 buckets throughout
  CVIndexedMapStringToPtr grown;
  for (uint32_t i = 0; i < 4000; ++i) {
    never.SetAt(U(PlainKey(i)), V(i));
    grown.SetAt(U(PlainKey(i)), V(i));
    grown.GrowToFit();
  }
  EXPECT_TRUE(never.HasIndex());
  EXPECT_FALSE(grown.HasIndex());

  // 35 keys two or three to a bucket of 17 whose hashes agree mod 71, the
  // size the growth at 35 entries gives: no insertion walks a long chain,
  // the rehash gathers them all into one.
  CVIndexedMapStringToPtr gathered;
  std::vector<std::u16string> keys;
  for (uint32_t n = 1; keys.size() < 35; ++n) {
    const std::u16string k = PlainKey(n);
    uint32_t h = 0;
    for (char16_t c : k) h = h * 33 + c;
    if (h % 71 == 0 && h % 17 == keys.size() % 17) keys.push_back(k);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    gathered.SetAt(U(keys[i]), V(static_cast<uint32_t>(i)));
    EXPECT_FALSE(gathered.HasIndex()) << i;
    gathered.GrowToFit();
  }
  EXPECT_EQ(gathered.GetHashTableSize(), 71u);
  EXPECT_TRUE(gathered.HasIndex());
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_TRUE(gathered.Lookup(U(keys[i]), v));
    EXPECT_EQ(v, V(static_cast<uint32_t>(i)));
  }
}
