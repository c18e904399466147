/*
 * Builds a new map data file by reading a patch once from front to back and appending to the
 * output as it goes. ApplyMapDataPatch opens the files, has the digest checked, copies the small
 * leading regions and then runs the index, entity and string steps. These steps share the file
 * positions as their state: each starts reading the patch and writing the new file where the one
 * before stopped, so their order is fixed. A control block names an old region and the way to turn
 * it into new bytes. The first failure ends the run with 0.
 */
#include "mapkit/engine/vdata/offline/ZVMDPatch.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "mapkit/engine/vdata/ZVDBBytes.h"
#include "mapkit/engine/vdata/offline/ZVMDInfo.h"
#include "mapkit/engine/vdata/pb/VectorRecords.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/bspatch/bspatch.h"

namespace _zenmo_framework {

using _zenmo_vi::CVFile;
using _zenmo_vi::CVString;

namespace {

constexpr uint32_t kGrowStep = 65536;
// Eight u32 words: old offset, old length, kind, two sizes and three stream lengths. The streams
// start right behind them.
constexpr uint32_t kControlHead = 32;
constexpr uint32_t kRecordCap = 16u * 1024 * 1024;  // one entity record's body

// A scratch buffer of the applier: grows by at least 64 KiB, keeps its bytes.
class PatchBuffer {
 public:
  // Gives room for size bytes, or null above twice the block cap (128 MiB). Growing may move the
  // storage, so a pointer from an earlier call on the same buffer must not be used afterwards.
  unsigned char* Reserve(uint64_t size) {
    if (size > static_cast<uint64_t>(kMapPatchBlockCap) * 2) return nullptr;
    if (size > m_bytes.size()) {
      const uint64_t shortfall = size - m_bytes.size();
      // Shortfalls up to 65536 grow by exactly one step, larger ones get a step on top: an empty
      // buffer asked for 100 bytes becomes 65536 long, asked for 70000 it becomes 135536.
      const uint64_t grow = shortfall < kGrowStep + 1 ? kGrowStep : shortfall + kGrowStep;
      m_bytes.resize(static_cast<size_t>(m_bytes.size() + grow));
    }
    return m_bytes.data();
  }
  unsigned char* Data() { return m_bytes.data(); }

 private:
  std::vector<unsigned char> m_bytes;
};

// A length of 0 succeeds without touching the file or the pointer, which may then be null. A short
// read counts as a failure.
bool ReadExact(CVFile& f, void* out, uint64_t length) {
  return length == 0 || f.Read(out, static_cast<unsigned>(length)) == length;
}

bool WriteExact(CVFile& f, const void* data, uint64_t length) {
  return length == 0 || f.Write(data, static_cast<unsigned>(length)) == length;
}

bool ReadU32(CVFile& f, uint32_t* v) {
  unsigned char b[4];
  if (!ReadExact(f, b, 4)) return false;
  *v = ZVDBReadU32(b);
  return true;
}

// Copies length bytes from the patch to the new file.
bool CopyThrough(CVFile& patch, CVFile& newFile, uint64_t length, PatchBuffer& buf) {
  unsigned char* p = buf.Reserve(length);
  return p && ReadExact(patch, p, length) && WriteExact(newFile, p, length);
}

// One block of the patch: u32 stored size, u32 raw size, then the control
// record raw or as a zlib stream.
struct Control {
  // Points into PatchScratch::record, so it holds only until the next ReadControl with the same
  // scratch.
  const unsigned char* record = nullptr;
  uint32_t length = 0;
  uint32_t oldOffset = 0;
  // Length as stored in the old file, which for compressed data differs from oldSize.
  uint32_t oldLength = 0;
  // The low byte is the kind, and for kind 9 the upper 24 bits are the inline length: 0x00000509
  // is kind 9 with 5 inline bytes.
  uint32_t kindWord = 0;
  // This word and the four after it are filled only from records of at least 32 bytes.
  // PatchFieldsFit must pass before they are used.
  uint32_t oldSize = 0;
  uint32_t newSize = 0;
  uint32_t ctrlLength = 0;
  uint32_t diffLength = 0;
  uint32_t extraLength = 0;
  int Kind() const { return static_cast<int>(kindWord & 0xFF); }
  const unsigned char* Streams() const { return record + kControlHead; }
};

// One buffer per stage, because several stages are alive at once: the streams in record are read
// while old or expanded feeds the patch routine and produced receives its output.
struct PatchScratch {
  PatchBuffer stored, record, old, expanded, produced, packed;
};

// On success the patch stands right behind the block, so the next call reads the next block.
bool ReadControl(CVFile& patch, PatchScratch& s, Control& c) {
  uint32_t stored = 0, raw = 0;
  if (!ReadU32(patch, &stored) || !ReadU32(patch, &raw)) return false;
  // 12 bytes hold the three words that each kind needs. The sizes are checked before any memory is
  // reserved for them.
  if (raw < 12 || raw > kMapPatchBlockCap || stored > kMapPatchBlockCap) return false;
  unsigned char* record = s.record.Reserve(raw);
  if (!record) return false;
  // A stored size of 0 marks an uncompressed record, whose raw bytes follow directly.
  if (stored == 0) {
    if (!ReadExact(patch, record, raw)) return false;
  } else {
    unsigned char* z = s.stored.Reserve(stored);
    if (!z || !ReadExact(patch, z, stored)) return false;
    uLongf produced = raw;
    // The stream must fill raw bytes exactly. After a shorter result, bytes of an earlier block
    // would still sit at the end of the reused buffer.
    if (uncompress(record, &produced, z, stored) != Z_OK || produced != raw) return false;
  }
  c.record = record;
  c.length = raw;
  c.oldOffset = ZVDBReadU32(record);
  c.oldLength = ZVDBReadU32(record + 4);
  c.kindWord = ZVDBReadU32(record + 8);
  if (raw >= kControlHead) {
    c.oldSize = ZVDBReadU32(record + 12);
    c.newSize = ZVDBReadU32(record + 16);
    c.ctrlLength = ZVDBReadU32(record + 20);
    c.diffLength = ZVDBReadU32(record + 24);
    c.extraLength = ZVDBReadU32(record + 28);
  }
  return true;
}

// The streams and both sizes must lie inside the record and the cap.
bool PatchFieldsFit(const Control& c) {
  if (c.length < kControlHead) return false;
  // Summed in 64 bits, because three u32 lengths could wrap: 0xFFFFFFFF + 1 + 0 would count as 0
  // and pass.
  const uint64_t streams = uint64_t(c.ctrlLength) + c.diffLength + c.extraLength;
  return kControlHead + streams <= c.length && c.oldSize <= kMapPatchBlockCap && c.newSize <= kMapPatchBlockCap;
}

// Reads the old region at its offset (or at the current position).
bool ReadOld(CVFile& oldFile, int64_t oldFileLength, int64_t at, uint32_t length, PatchBuffer& buf,
             const unsigned char** out) {
  if (length > kMapPatchBlockCap || at < 0 || at + static_cast<int64_t>(length) > oldFileLength) return false;
  if (oldFile.Seek(static_cast<int>(at), CVFile::kSeekBegin) != at) return false;
  unsigned char* p = buf.Reserve(length);
  if (!p || !ReadExact(oldFile, p, length)) return false;
  *out = p;
  return true;
}

// Runs the patch routine from old (oldLength bytes) into newSize bytes; with
// a size of 0 the routine is not run. Old bytes cannot be made from nothing.
bool RunPatch(const Control& c, const unsigned char* old, uint32_t oldLength, PatchBuffer& out, uint32_t* produced) {
  *produced = 0;
  // An empty result is a success with produced at 0, and the caller then writes nothing.
  if (c.newSize == 0) return true;
  if (c.oldSize == 0 || !old) return false;
  unsigned char* dst = out.Reserve(c.newSize);
  if (!dst) return false;
  // Empty streams point at this byte, so their data pointer is valid even when the record ends
  // there.
  static unsigned char empty = 0;
  auto block = [](const unsigned char* p, uint32_t n) {
    _zenmo_vi::bin_block b{};
    b.capacity = b.length = n;
    b.pos = 0;
    b.data = const_cast<unsigned char*>(n ? p : &empty);
    return b;
  };
  _zenmo_vi::bin_patch patch{};
  patch.old_size = c.oldSize;
  patch.new_size = c.newSize;
  const unsigned char* streams = c.Streams();
  // The streams lie back to back: with 24 control and 100 diff bytes, diff starts at 24 and extra
  // at 124.
  patch.ctrl = block(streams, c.ctrlLength);
  patch.diff = block(streams + c.ctrlLength, c.diffLength);
  patch.extra = block(streams + c.ctrlLength + c.diffLength, c.extraLength);
  int newLength = static_cast<int>(c.newSize);
  if (_zenmo_vi::bin_patch_apply(&patch, old, static_cast<int>(oldLength), dst, &newLength) != 0) return false;
  if (newLength != static_cast<int>(c.newSize)) return false;
  *produced = c.newSize;
  return true;
}

// A run of entity records with every body inflated.
bool ExpandRun(const unsigned char* run, uint32_t length, uint32_t limit, PatchBuffer& out, uint32_t* expanded) {
  // Heads are copied unchanged, so they still tell which bodies were compressed and to what size.
  // A record with n = 100 and t = 40 takes its head plus 40 bytes in and its head plus 100 bytes
  // out.
  uint64_t pos = 0, size = 0;
  while (pos < length) {
    if (pos + kMapDataEntityHeadSize > length) return false;
    const unsigned char* head = run + pos;
    const uint32_t n = ZVDBReadU32(head + 8), t = ZVDBReadU32(head + 12);
    // n is the inflated size and t the stored one. With t at 0 the body is not compressed and
    // takes n bytes.
    const uint32_t body = t ? t : n;
    if (n > kRecordCap || pos + kMapDataEntityHeadSize + body > length) return false;
    // limit is the old size from the control block. A longer run fails, a shorter one is passed on
    // with its real length.
    if (size + kMapDataEntityHeadSize + n > limit) return false;
    // Fetched anew for each record, since Reserve may move the buffer. The records written so far
    // move along with it.
    unsigned char* dst = out.Reserve(size + kMapDataEntityHeadSize + n);
    if (!dst) return false;
    std::memcpy(dst + size, head, kMapDataEntityHeadSize);
    if (t) {
      uLongf produced = n;
      if (n == 0 || uncompress(dst + size + kMapDataEntityHeadSize, &produced, head + kMapDataEntityHeadSize, t) !=
                        Z_OK ||
          produced != n)
        return false;
    } else if (n) {
      std::memcpy(dst + size + kMapDataEntityHeadSize, head + kMapDataEntityHeadSize, n);
    }
    size += kMapDataEntityHeadSize + n;
    pos += kMapDataEntityHeadSize + body;
  }
  *expanded = static_cast<uint32_t>(size);
  return true;
}

// Packs an expanded run again; each recompressed body must have the stored
// size its head gives.
bool PackRun(const unsigned char* run, uint32_t length, PatchBuffer& out, uint64_t* packed) {
  // In the run every body has its full length n, so pos advances by n, while size advances by t
  // for the bodies that are compressed again.
  uint64_t pos = 0, size = 0;
  while (pos < length) {
    if (pos + kMapDataEntityHeadSize > length) return false;
    const unsigned char* head = run + pos;
    const uint32_t n = ZVDBReadU32(head + 8), t = ZVDBReadU32(head + 12);
    if (pos + kMapDataEntityHeadSize + n > length) return false;
    const unsigned char* body = head + kMapDataEntityHeadSize;
    // zlib needs its worst-case room up front, which is more than n for bodies that do not shrink.
    const uLong bound = t ? compressBound(n) : n;
    unsigned char* dst = out.Reserve(size + kMapDataEntityHeadSize + bound);
    if (!dst) return false;
    std::memcpy(dst + size, head, kMapDataEntityHeadSize);
    if (t) {
      uLongf made = bound;
      // The head promises t bytes, so any other length fails the patch; otherwise the next head
      // would not be found where this one says. The result thus depends on zlib packing these
      // bytes to the same length as when the patch was made.
      if (compress(dst + size + kMapDataEntityHeadSize, &made, body, n) != Z_OK || made != t) return false;
      size += kMapDataEntityHeadSize + t;
    } else {
      if (n) std::memcpy(dst + size + kMapDataEntityHeadSize, body, n);
      size += kMapDataEntityHeadSize + n;
    }
    pos += kMapDataEntityHeadSize + n;
  }
  *packed = size;
  return true;
}

int64_t Position(CVFile& f) { return f.GetPosition(); }

}  // namespace

// The file has one leading byte, 32 hex digits of the digest and the body from byte 33. A patch
// without a body fails.
int CheckPatchMD5(CVFile& patch) {
  const int64_t size = patch.GetLength();
  if (size <= 33) return 0;
  char stored[32];
  if (patch.Seek(1, CVFile::kSeekBegin) != 1 || !ReadExact(patch, stored, 32)) return 0;
  const int64_t body = size - 33;
  std::vector<unsigned char> bytes;
  // Appends a piece of the body to bytes, so several pieces are hashed as one joined buffer.
  auto take = [&](int64_t at, int64_t length) {
    const size_t was = bytes.size();
    bytes.resize(was + static_cast<size_t>(length));
    return patch.Seek(static_cast<int>(33 + at), CVFile::kSeekBegin) == 33 + at &&
           ReadExact(patch, bytes.data() + was, static_cast<uint64_t>(length));
  };
  // A body of 2,000,000 bytes gives three pieces of 200,000 that start at 0, 1,000,000 and
  // 1,800,000. At this length and above the pieces cannot overlap.
  const bool read = body <= kMapPatchDigestWhole
                        ? take(0, body)
                        : take(0, kMapPatchDigestSample) && take(body / 2, kMapPatchDigestSample) &&
                              take(body - kMapPatchDigestSample, kMapPatchDigestSample);
  if (!read) return 0;
  char digest[33] = {};
  _zenmo_vi::MD5().GetMD5Hex(digest, bytes.data(), static_cast<unsigned>(bytes.size()));
  // The digits are compared as bytes, so upper and lower case count as different.
  if (std::strlen(digest) != 32 || std::memcmp(digest, stored, 32) != 0) return 0;
  // The reads above moved the position, and ApplyMapDataPatch goes on reading from here.
  return patch.Seek(33, CVFile::kSeekBegin) == 33 ? 1 : 0;
}

// Uses a single control block and does not look at its kind. The old region is patched as stored,
// with no inflating.
int PatchIndexTables(CVFile& oldFile, CVFile& patch, CVFile& newFile) {
  PatchScratch s;
  Control c;
  if (!ReadControl(patch, s, c) || !PatchFieldsFit(c)) return 0;
  const unsigned char* old = nullptr;
  if (!ReadOld(oldFile, oldFile.GetLength(), c.oldOffset, c.oldLength, s.old, &old)) return 0;
  uint32_t produced = 0;
  if (!RunPatch(c, old, c.oldLength, s.produced, &produced)) return 0;
  return WriteExact(newFile, s.produced.Data(), produced) ? 1 : 0;
}

// No block count is stored: the loop runs until the new file reaches endPosition. Blocks that
// write nothing are accepted, and the loop then fails at the latest when the patch has no further
// block.
int PatchEntityBlocks(CVFile& oldFile, CVFile& patch, CVFile& newFile, int64_t endPosition) {
  PatchScratch s;
  const int64_t oldFileLength = oldFile.GetLength();
  // The old position matters later, because PatchStringBlock reads from wherever the last region
  // ended. If no block reads a region, that is byte 0.
  if (oldFile.Seek(0, CVFile::kSeekBegin) != 0) return 0;
  while (Position(newFile) < endPosition) {
    Control c;
    if (!ReadControl(patch, s, c)) return 0;
    const unsigned char* old = nullptr;
    // A block without an old region leaves old null and the old file's position unchanged.
    if (c.oldLength != 0 && !ReadOld(oldFile, oldFileLength, c.oldOffset, c.oldLength, s.old, &old)) return 0;
    switch (c.Kind()) {
      // Kind 11 takes the old region over unchanged.
      case 11:
        if (!WriteExact(newFile, old, c.oldLength)) return 0;
        break;
      // Kind 9 carries its bytes in the record behind the first three words, so 5 inline bytes
      // need a record of at least 17.
      case 9: {
        const uint32_t inlineLength = c.kindWord >> 8;
        if (12ull + inlineLength > c.length || !WriteExact(newFile, c.record + 12, inlineLength)) return 0;
        break;
      }
      // Kind 8 inflates the old records, patches the inflated run and packs it again. The old and
      // new sizes in the block count inflated bytes.
      case 8: {
        if (!PatchFieldsFit(c)) return 0;
        uint32_t expanded = 0;
        if (old && !ExpandRun(old, c.oldLength, c.oldSize, s.expanded, &expanded)) return 0;
        uint32_t produced = 0;
        // Without an old region, RunPatch accepts only a new size of 0.
        if (!RunPatch(c, old ? s.expanded.Data() : nullptr, expanded, s.produced, &produced)) return 0;
        uint64_t packed = 0;
        if (!PackRun(s.produced.Data(), produced, s.packed, &packed)) return 0;
        if (!WriteExact(newFile, s.packed.Data(), packed)) return 0;
        break;
      }
      default:
        return 0;
    }
  }
  return 1;
}

// Must run right after PatchEntityBlocks: the block's own offset is not used, and the old bytes
// are taken from the old file's current position.
int PatchStringBlock(CVFile& oldFile, CVFile& patch, CVFile& newFile) {
  PatchScratch s;
  Control c;
  if (!ReadControl(patch, s, c) || !PatchFieldsFit(c) || c.Kind() != 8) return 0;
  if (c.oldSize == 0 || c.newSize == 0) return 0;
  const unsigned char* stored = nullptr;
  if (!ReadOld(oldFile, oldFile.GetLength(), Position(oldFile), c.oldLength, s.old, &stored)) return 0;
  unsigned char* old = s.expanded.Reserve(c.oldSize);
  if (!old) return 0;
  uLongf inflated = c.oldSize;
  // The string block is one zlib stream rather than a run of records: oldLength is its packed
  // length and oldSize its inflated one.
  if (uncompress(old, &inflated, stored, c.oldLength) != Z_OK || inflated != c.oldSize) return 0;
  uint32_t produced = 0;
  if (!RunPatch(c, old, c.oldSize, s.produced, &produced)) return 0;
  unsigned char* packed = s.packed.Reserve(c.newSize);
  if (!packed) return 0;
  uLongf made = c.newSize;
  if (compress(packed, &made, s.produced.Data(), produced) != Z_OK) return 0;
  return WriteExact(newFile, packed, made) ? 1 : 0;
}

int ApplyMapDataPatch(const CVString& oldPath, const CVString& patchPath, const CVString& newPath) {
  // The old file is still being read while the new one is written, so they cannot share a path.
  if (newPath.IsEmpty() || patchPath.IsEmpty() || oldPath == newPath) return 0;
  CVFile oldFile, patch, newFile;
  if (!oldFile.Open(oldPath, CVFile::kRead) || !patch.Open(patchPath, CVFile::kRead) ||
      !newFile.Open(newPath, CVFile::kCreate | CVFile::kReadWrite))
    return 0;
  if (!CheckPatchMD5(patch)) return 0;

  PatchBuffer buf;
  uint32_t indexLength = 0;
  unsigned char head[kMapDataHeadSize];
  if (!ReadExact(patch, head, 32) || !ReadU32(patch, &indexLength) || indexLength > kMapPatchMaxIndex) return 0;
  // Stored lowest byte first: a length of 300 becomes 44, 1, 0, 0.
  head[32] = static_cast<unsigned char>(indexLength);
  head[33] = static_cast<unsigned char>(indexLength >> 8);
  head[34] = static_cast<unsigned char>(indexLength >> 16);
  head[35] = static_cast<unsigned char>(indexLength >> 24);
  if (!WriteExact(newFile, head, sizeof head)) return 0;
  unsigned char index[kMapPatchMaxIndex];
  if (!ReadExact(patch, index, indexLength) || !WriteExact(newFile, index, indexLength)) return 0;
  uint32_t headerPart = 0, strings = 0;
  SubDataIndexList list = SubDataIndexList_init_zero;
  const bool decoded = DecodeSubDataIndexMessage(index, static_cast<int>(indexLength), &list) == 1;
  if (decoded) {
    if (auto* entries = PBArray<SubDataIndex>(list.indexes)) {
      for (int i = 0; i < entries->GetSize(); ++i) {
        // Kinds that do not occur leave their length at 0, and the last entry of a kind counts.
        if ((*entries)[i].kind == 0) headerPart = (*entries)[i].length;
        if ((*entries)[i].kind == 1) strings = (*entries)[i].length;
      }
    }
  }
  // Runs before the result is tested, because a failed decode may also have built part of the
  // list.
  ReleaseSubDataIndexMessage(&list);
  if (!decoded) return 0;

  unsigned char header[kMapDataHeaderSize];
  if (!ReadExact(patch, header, sizeof header)) return 0;
  // The layer count decides how many layer headers follow in the patch.
  const uint32_t layers = ZVDBReadU32(header + 80);
  if (layers > kMapPatchMaxLayers || !WriteExact(newFile, header, sizeof header)) return 0;
  if (!CopyThrough(patch, newFile, static_cast<uint64_t>(layers) * kMapDataLayerHeaderSize, buf)) return 0;

  if (!PatchIndexTables(oldFile, patch, newFile)) return 0;
  // Absolute end of the entity records in the new file. The kind 0 length counts from the end of
  // the index, so it includes the header, layer headers and index tables: an index of 100 and a
  // part of 5000 end 5100 bytes after the head.
  const int64_t end = kMapDataHeadSize + static_cast<int64_t>(indexLength) + headerPart;
  int result = PatchEntityBlocks(oldFile, patch, newFile, end);
  // The patch is read for a string block only when the new index gives strings a length.
  if (result && strings > 0) result = PatchStringBlock(oldFile, patch, newFile);
  newFile.Flush();
  return result;
}

}  // namespace _zenmo_framework
