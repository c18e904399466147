/*
 * Builds binary patches, stores them as a byte stream and applies them to old data. A patch has
 * three blocks: control triples say how many bytes to take from the diff and extra blocks and how
 * far to move in the old data. Making one runs diff, serialize and compress; applying a compressed
 * one runs uncompress, parse and apply. Blocks are written at length and read at pos, so applying
 * uses up a descriptor's contents. Functions that can fail report it as -1.
 */
#include "mapkit/vi/com/util/bspatch/bspatch.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace _zenmo_vi {
namespace {

constexpr uint32_t kReserveStep = 1u << 20;

uint32_t ReadU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

int BlockReserve(bin_block* block, uint32_t request) {
  // The block grows by this amount, not to it, so any request fits: 3 MiB asked of a 1 MiB block
  // gives 5 MiB. The sums are 64-bit so the limit is tested before anything can wrap. On failure
  // the block keeps its data.
  const uint64_t grow = request > kReserveStep ? uint64_t(request) + kReserveStep : kReserveStep;
  const uint64_t capacity = uint64_t(block->capacity) + grow;
  if (capacity > 0x7fffffff) return -1;
  auto* data = static_cast<unsigned char*>(std::realloc(block->data, static_cast<size_t>(capacity)));
  if (!data) return -1;
  block->data = data;
  block->capacity = static_cast<uint32_t>(capacity);
  return 0;
}

void BlockFree(bin_block* block) {
  std::free(block->data);
  // Zeroing the block makes a second free harmless.
  std::memset(block, 0, sizeof(*block));
}

// Reads one control value of width 4 or 8.
bool ReadControl(bin_block* block, int width, int64_t* value) {
  unsigned char b[8];
  if (bin_block_read(block, b, width) != 0) return false;
  int64_t magnitude;
  bool negative;
  if (width == 4) {
    magnitude = int64_t(b[0]) | int64_t(b[1]) << 8 | int64_t(b[2]) << 16 | int64_t(b[3] & 0x7f) << 24;
    negative = b[3] & 0x80;
  } else {
    // In the wide form the magnitude comes from the first four bytes and the sign from the top bit
    // of the eighth.
    magnitude = int64_t(ReadU32(b));
    negative = b[7] & 0x80;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

int Apply(bin_patch* patch, const unsigned char* old, int oldLen, unsigned char* out, int* newLen, int width) {
  if (!patch || !old || !out || !newLen) return -1;
  const int64_t oldSize = patch->old_size;
  const int64_t newSize = patch->new_size;
  if (oldSize == 0 || newSize == 0) return -1;
  if (!patch->ctrl.data || !patch->diff.data || !patch->extra.data) return -1;
  // oldLen must equal the recorded size, while *newLen is the room in out. As newSize cannot
  // exceed that int, the casts to int below fit. *newLen changes only on success, but out may be
  // partly written on failure.
  if (oldLen < 0 || oldSize != oldLen || *newLen < 0 || *newLen < newSize) return -1;

  int64_t oldPos = 0;
  int64_t newPos = 0;
  // Each round consumes three control values, so triples of zeros cannot loop forever: the control
  // block runs out and the read fails.
  while (newPos < newSize) {
    int64_t x, y, z;
    if (!ReadControl(&patch->ctrl, width, &x) || !ReadControl(&patch->ctrl, width, &y) ||
        !ReadControl(&patch->ctrl, width, &z)) {
      return -1;
    }
    if (x < 0 || y < 0 || newPos + x > newSize) return -1;
    if (bin_block_read(&patch->diff, out + newPos, static_cast<int>(x)) != 0) return -1;
    for (int64_t i = 0; i < x; ++i) {
      const int64_t at = oldPos + i;
      // The diff byte is already in out and the old byte is added to it modulo 256. Positions
      // outside the old data, which a negative move can produce, add nothing.
      if (at >= 0 && at < oldSize) out[newPos + i] = static_cast<unsigned char>(out[newPos + i] + old[at]);
    }
    newPos += x;
    oldPos += x;
    // Checked again because newPos has moved on by x since the first test.
    if (newPos + y > newSize) return -1;
    if (bin_block_read(&patch->extra, out + newPos, static_cast<int>(y)) != 0) return -1;
    newPos += y;
    oldPos += z;
  }
  *newLen = static_cast<int>(newSize);
  return 0;
}

}  // namespace

int bin_block_read(bin_block* block, void* dst, int count) {
  if (!block || count < 0) return -1;
  // An empty read succeeds even at the end of the block, which triples with a zero count rely on.
  if (count == 0) return 0;
  if (!dst || !block->data || uint64_t(block->pos) + uint64_t(count) > block->length) return -1;
  std::memcpy(dst, block->data + block->pos, static_cast<size_t>(count));
  block->pos += static_cast<uint32_t>(count);
  return 0;
}

int bin_block_write(bin_block* block, const void* src, int count) {
  if (!block || count < 0 || (count > 0 && !src)) return -1;
  if (count == 0) return 0;
  if (uint64_t(block->length) + uint64_t(count) > block->capacity &&
      BlockReserve(block, static_cast<uint32_t>(count)) != 0) {
    return -1;
  }
  std::memcpy(block->data + block->length, src, static_cast<size_t>(count));
  block->length += static_cast<uint32_t>(count);
  return 0;
}

int bin_patch_init(bin_patch* patch) {
  if (!patch) return -1;
  // Whatever the descriptor held is overwritten, not freed, so one that still owns blocks must go
  // through bin_patch_free first.
  std::memset(patch, 0, sizeof(*patch));
  for (bin_block* b : {&patch->ctrl, &patch->diff, &patch->extra}) {
    // Reserving up front gives even an empty block a data pointer, which Apply insists on.
    if (BlockReserve(b, kReserveStep) != 0) {
      bin_patch_free(patch);
      return -1;
    }
  }
  return 0;
}

void bin_patch_free(bin_patch* patch) {
  if (!patch) return;
  patch->old_size = patch->new_size = 0;
  BlockFree(&patch->ctrl);
  BlockFree(&patch->diff);
  BlockFree(&patch->extra);
}

// Empties the blocks for refilling but keeps their memory, unlike bin_patch_free.
void bin_patch_reset(bin_patch* patch) {
  if (!patch) return;
  patch->old_size = patch->new_size = 0;
  for (bin_block* b : {&patch->ctrl, &patch->diff, &patch->extra}) b->length = b->pos = 0;
}

int bin_patch_parse(bin_patch* patch, const unsigned char* stream, int streamLen) {
  if (!patch || !stream || streamLen < BIN_PATCH_HEADER) return -1;
  const uint32_t lengths[3] = {ReadU32(stream + 8), ReadU32(stream + 12), ReadU32(stream + 16)};
  // Summed in 64 bits so that large lengths cannot wrap. Fitting within streamLen also means that
  // each length fits an int. Bytes after the total are ignored, and the return value tells how
  // many were used.
  const uint64_t total = uint64_t(BIN_PATCH_HEADER) + lengths[0] + lengths[1] + lengths[2];
  if (total > uint64_t(streamLen)) return -1;
  if (bin_patch_init(patch) != 0) return -1;
  patch->old_size = ReadU32(stream);
  patch->new_size = ReadU32(stream + 4);
  const unsigned char* p = stream + BIN_PATCH_HEADER;
  bin_block* blocks[3] = {&patch->ctrl, &patch->diff, &patch->extra};
  for (int i = 0; i < 3; ++i) {
    if (bin_block_write(blocks[i], p, static_cast<int>(lengths[i])) != 0) {
      bin_patch_free(patch);
      return -1;
    }
    p += lengths[i];
  }
  std::printf("ctrl_block:%d\n", static_cast<int>(lengths[0]));
  std::printf("diff_block:%d\n", static_cast<int>(lengths[1]));
  std::printf("extra_block:%d\n", static_cast<int>(lengths[2]));
  return static_cast<int>(total);
}

// With a null out it only measures. Call it that way first, then again with a buffer of at least
// that size, as bin_patch_make does.
int bin_patch_serialize(const bin_patch* patch, unsigned char* out, int* len) {
  if (!patch || !len) return -1;
  const uint64_t total = uint64_t(BIN_PATCH_HEADER) + patch->ctrl.length + patch->diff.length + patch->extra.length;
  if (total > 0x7fffffff) return -1;
  if (out) {
    WriteU32(out, patch->old_size);
    WriteU32(out + 4, patch->new_size);
    WriteU32(out + 8, patch->ctrl.length);
    WriteU32(out + 12, patch->diff.length);
    WriteU32(out + 16, patch->extra.length);
    unsigned char* p = out + BIN_PATCH_HEADER;
    for (const bin_block* b : {&patch->ctrl, &patch->diff, &patch->extra}) {
      if (b->length) std::memcpy(p, b->data, b->length);
      p += b->length;
    }
  }
  *len = static_cast<int>(total);
  return *len;
}

int bin_patch_apply(bin_patch* patch, const unsigned char* old, int oldLen, unsigned char* out, int* newLen) {
  return Apply(patch, old, oldLen, out, newLen, 4);
}

int bin_patch_apply_wide(bin_patch* patch, const unsigned char* old, int oldLen, unsigned char* out, int* newLen) {
  return Apply(patch, old, oldLen, out, newLen, 8);
}

int bin_patch_apply_compressed(const unsigned char* patch, int patchLen, const unsigned char* old, int oldLen,
                               unsigned char* out, int* newLen) {
  if (!patch || patchLen <= 0 || !old || oldLen <= 0 || !out || !newLen) return -1;
  // A stream longer than three times the old data is not applied.
  uint64_t room = uint64_t(oldLen) * 3;
  if (room > 0x7fffffff) room = 0x7fffffff;
  auto* stream = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(room)));
  if (!stream) return -1;
  // zlib takes the room in this variable and replaces it with the number of bytes produced.
  uLongf streamLen = static_cast<uLongf>(room);
  int result = -1;
  if (uncompress(stream, &streamLen, patch, static_cast<uLong>(patchLen)) == Z_OK) {
    // Left uninitialized because parse sets it up. When parse fails it holds nothing to free, so
    // the free below belongs to the success branch.
    bin_patch descriptor;
    if (bin_patch_parse(&descriptor, stream, static_cast<int>(streamLen)) > 0) {
      // A local copy, so the caller's *newLen keeps its value when applying fails.
      int length = *newLen;
      if (bin_patch_apply(&descriptor, old, oldLen, out, &length) == 0) {
        *newLen = length;
        result = length;
      }
      bin_patch_free(&descriptor);
    }
  }
  std::free(stream);
  return result;
}

int bin_patch_make(unsigned char* out, int* len, const unsigned char* old, int oldLen, const unsigned char* nw,
                   int newLen) {
  // On entry *len is the room in out; on success it becomes the packed size.
  if (!out || !len || *len <= 0) return -1;
  bin_patch patch;
  if (bin_patch_diff(&patch, old, oldLen, nw, newLen) != 0) return -1;
  int streamLen = 0;
  int result = -1;
  if (bin_patch_serialize(&patch, nullptr, &streamLen) > 0) {
    auto* stream = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(streamLen)));
    // The worst-case size lets compress finish whatever the data, and the result is then measured
    // against the caller's room before copying.
    uLongf packedLen = compressBound(static_cast<uLong>(streamLen));
    auto* packed = static_cast<unsigned char*>(std::malloc(packedLen));
    if (stream && packed) {
      bin_patch_serialize(&patch, stream, &streamLen);
      if (compress(packed, &packedLen, stream, static_cast<uLong>(streamLen)) == Z_OK &&
          packedLen <= static_cast<uLongf>(*len)) {
        std::memcpy(out, packed, packedLen);
        *len = static_cast<int>(packedLen);
        result = 0;
      }
    }
    std::free(stream);
    std::free(packed);
  }
  bin_patch_free(&patch);
  return result;
}

}  // namespace _zenmo_vi
