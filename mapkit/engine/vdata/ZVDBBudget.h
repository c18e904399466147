// The memory one decoded record may take. Tiles and indoor records are read
// into models many times the size of their bytes (an object per few bytes,
// a line copied per reference, pixels per image byte); the readers count
// what a record will build from its bytes first and refuse one that would
// pass the budget, the way they refuse a record past its size cap.
#pragma once

#include <cstdint>

namespace _zenmo_framework {

// What the decoded form of one record may take: the largest real tiles and
// indoor descriptions build a few MB. The rest of a reader's peak is the
// record and its inflated copy: at most 64 MB and 16 MB, so that the whole
// stays under 512 MB.
constexpr int64_t kRecordDecodeBudget = int64_t{416} << 20;

// Heap taken by one allocation of n bytes: the allocator's head word and its
// 16-byte steps, 32 bytes at least.
inline int64_t HeapBytes(int64_t n) {
  if (n <= 0) return 0;
  const int64_t chunk = (n + 8 + 15) & ~int64_t{15};
  return chunk < 32 ? 32 : chunk;
}

// A tally of what a read builds: what stays until the read ends, and the
// largest passing block beside it (an array's old block while it grows, a
// text's wide copy, an image's pixels while they are converted).
struct DecodeTally {
  int64_t kept = 0;
  int64_t passing = 0;
  void Keep(int64_t bytes) { kept += bytes; }
  void Pass(int64_t bytes) {
    if (bytes > passing) passing = bytes;
  }
  int64_t Total() const { return kept + passing; }
};

// What a read costs against the budget: the decoded tree it reads from
// (protobuf only), and the model it builds, counted twice, since the
// engines hand out a copy of what they read (a tile's layers copied into the
// entity of one display level, a description copied to the layer).
inline int64_t ReadCost(const DecodeTally& tree, const DecodeTally& model) {
  return tree.Total() + 2 * model.kept + model.passing;
}

// Room of an array filled one element at a time with the growing append
// (half its size more at each step): the final room and the room before the
// last step (both in elements).
inline void GrownRoom(int64_t n, int64_t* room, int64_t* before) {
  int64_t cap = 0, prev = 0;
  while (cap < n) {
    prev = cap;
    cap = cap == 0 ? 1 : cap + 1 + (cap / 2 < 4 ? 4 : cap / 2);
  }
  *room = cap;
  *before = prev;
}

// An array object of arrayBytes filled with n elements of elementBytes one
// at a time: its block, and the old block while the last step copies.
inline void KeepGrownArray(DecodeTally* t, int64_t n, int64_t elementBytes, int64_t arrayBytes) {
  if (n <= 0) return;
  int64_t room = 0, before = 0;
  GrownRoom(n, &room, &before);
  t->Keep(HeapBytes(arrayBytes) + HeapBytes(room * elementBytes));
  t->Pass(HeapBytes(before * elementBytes));
}

}  // namespace _zenmo_framework
