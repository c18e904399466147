// Binary patches of the kit's data files (bsdiff method). Stream layout, all
// little-endian 32-bit: old size, new size, control/diff/extra block lengths,
// then the three blocks; stored and transferred zlib-compressed. A control
// value is 4 bytes of sign and magnitude (8 in the wide form).
#pragma once

#include <cstdint>

namespace _zenmo_vi {

struct bin_block {
  uint32_t capacity;
  uint32_t length;
  uint32_t pos;  // read position
  unsigned char* data;
};

struct bin_patch {
  uint32_t old_size;
  uint32_t new_size;
  bin_block ctrl;
  bin_block diff;
  bin_block extra;
};

enum { BIN_PATCH_HEADER = 20 };

// 0 with *newLen set to the new size; -1 on any failure (bad arguments, sizes
// that do not fit, a block read past its end, a negative copy length).
// *newLen holds the output capacity on entry.
int bin_patch_apply(bin_patch* patch, const unsigned char* old, int oldLen, unsigned char* out, int* newLen);
int bin_patch_apply_wide(bin_patch* patch, const unsigned char* old, int oldLen, unsigned char* out, int* newLen);
// Decompresses, parses and applies a stored patch. The new length (also left
// in *newLen), or -1 with *newLen unchanged when the patch does not
// decompress, does not parse or does not apply.
int bin_patch_apply_compressed(const unsigned char* patch, int patchLen, const unsigned char* old, int oldLen,
                               unsigned char* out, int* newLen);

int bin_block_read(bin_block* block, void* dst, int count);
int bin_block_write(bin_block* block, const void* src, int count);

int bin_patch_init(bin_patch* patch);
void bin_patch_free(bin_patch* patch);
void bin_patch_reset(bin_patch* patch);
// Fills the descriptor from a stream of streamLen bytes; the stream's length
// (20 + the three block lengths), or -1 when the header or a block length
// does not fit in the stream (the descriptor is then freed).
int bin_patch_parse(bin_patch* patch, const unsigned char* stream, int streamLen);
// Writes the stream into out (when not null) and its length into *len;
// returns the length.
int bin_patch_serialize(const bin_patch* patch, unsigned char* out, int* len);

// Fills the descriptor with a patch from old to new; 0, or -1 (no memory,
// empty old data).
int bin_patch_diff(bin_patch* patch, const unsigned char* old, int oldLen, const unsigned char* nw, int newLen);
// Diffs and writes the compressed stream into out. *len holds the capacity on
// entry and the compressed length on success; 0, or -1 (nothing written when
// the capacity is short).
int bin_patch_make(unsigned char* out, int* len, const unsigned char* old, int oldLen, const unsigned char* nw,
                   int newLen);

}  // namespace _zenmo_vi
