/*
 * Picks random prime bucket counts and a per-process seed for the hash maps, and copies
 * string-to-pointer maps. One atomic generator, started from the process hash key, feeds both
 * draws, so a table size does not follow from the requested count alone. A size is found by going
 * a random distance above the wanted count and stepping up to a prime.
 */
#include "mapkit/vi/vos/vbase/VMapSimple.h"

#include <atomic>
#include <cstddef>

#include "mapkit/vi/vos/vbase/VSeededHash.h"

namespace _zenmo_vi {

namespace {

// The process's one random draw, shared with the keyed hashes.
uint64_t SpreadSeed() {
  const VHashKey& key = VProcessHashKey();
  // Rotating k1 by one bit keeps two equal halves from simply cancelling out.
  return key.k0 ^ (key.k1 << 1 | key.k1 >> 63);
}

uint64_t SpreadDraw() {
  static std::atomic<uint64_t> state{SpreadSeed()};
  // fetch_add returns the old state, so the step is added again; concurrent callers each get their
  // own state.
  uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Square-and-multiply; mod must be below 2^32 so that the products fit in 64 bits.
uint64_t PowMod(uint64_t base, uint64_t exp, uint64_t mod) {
  uint64_t result = 1;
  base %= mod;
  for (; exp != 0; exp >>= 1) {
    if (exp & 1) result = result * base % mod;
    base = base * base % mod;
  }
  return result;
}

// Exact for every n below 2^32 (witnesses 2, 7 and 61).
bool IsPrime32(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t p : {2u, 3u, 5u, 7u, 11u, 13u, 61u}) {
    if (n % p == 0) return n == p;
  }
  // Writes n - 1 as d * 2^r with d odd, e.g. 96 = 3 * 2^5 for n = 97.
  uint64_t d = n - 1;
  int r = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++r;
  }
  for (uint64_t a : {2ull, 7ull, 61ull}) {
    uint64_t x = PowMod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int i = 1; i < r && composite; ++i) {
      x = x * x % n;
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// The empty key is stored as an empty CVString, whose text pointer is null.
const unsigned short kEmptyKey[1] = {0};
}  // namespace

uint64_t VHashSeed() {
  static const uint64_t seed = SpreadDraw();
  return seed;
}

uint32_t VSpreadTableSize(uint64_t wanted) {
  const uint64_t kMax = 0x7fffffffu;
  if (wanted < 2) wanted = 2;
  if (wanted > kMax) wanted = kMax;
  // For wanted 100 this gives 100 to 150, and the prime found lies between 101 and 151.
  uint64_t at = wanted + SpreadDraw() % (wanted / 2 + 1);
  if (at > kMax) at = kMax;
  while (!IsPrime32(static_cast<uint32_t>(at))) ++at;  // stops at kMax at the latest
  return static_cast<uint32_t>(at);
}

void CVMapStringToPtr::CopyFrom(const CVMapStringToPtr& other) {
  POSITION pos = other.GetStartPosition();
  while (pos != nullptr) {
    const CAssoc* a = other.NextAssoc(pos);
    // SetAt refuses a null key, so an empty key must be passed as a zero-length text to be copied.
    SetAt(a->key.GetString() != nullptr ? a->key.GetString() : kEmptyKey, a->value);
  }
}

}  // namespace _zenmo_vi
