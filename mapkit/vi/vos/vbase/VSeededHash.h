// A keyed hash for tables whose keys come from outside input (answers,
// downloaded files, peers): the key is drawn once per process, so an input
// cannot pick keys that all land in one bucket. SipHash-1-3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

namespace _zenmo_vi {

struct VHashKey {
  uint64_t k0;
  uint64_t k1;
};

// The process's key, drawn on first use: the one random draw of the process
// (the table sizes of VSpreadTableSize and VSeededHash start from it too).
inline const VHashKey& VProcessHashKey() {
  static const VHashKey key = [] {
    VHashKey k{0, 0};
    try {
      std::random_device rd;
      k.k0 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
      k.k1 = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
    }
    // Without a random source, at least the address layout of this run.
    static const int anchor = 0;
    k.k1 ^= reinterpret_cast<uintptr_t>(&anchor);
    return k;
  }();
  return key;
}

inline uint64_t VSipHash13(const void* data, size_t len, const VHashKey& key) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const auto* p = static_cast<const unsigned char*>(data);
  const size_t whole = len & ~static_cast<size_t>(7);
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    std::memcpy(&m, p + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(len) << 56;
  for (size_t i = whole; i < len; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// For std::unordered_map and std::unordered_set of byte texts.
struct VSeededBytesHash {
  size_t operator()(std::string_view text) const {
    return static_cast<size_t>(VSipHash13(text.data(), text.size(), VProcessHashKey()));
  }
};

// For std::unordered_map and std::unordered_set of UTF-16 texts.
struct VSeededU16Hash {
  size_t operator()(std::u16string_view text) const {
    return static_cast<size_t>(VSipHash13(text.data(), text.size() * sizeof(char16_t), VProcessHashKey()));
  }
};

}  // namespace _zenmo_vi
