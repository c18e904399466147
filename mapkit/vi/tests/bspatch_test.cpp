/*
 * Tests making, parsing and applying binary patches, both on large generated data and on streams
 * written byte by byte. A raw stream is a 20-byte header followed by control, diff and extra
 * blocks; the compressed entry point takes the same stream packed by zlib. Stream builds the raw
 * form, ApplyRaw runs it through parse, apply and free, and Compress prepares it for the
 * compressed entry point. Length arguments passed by pointer carry the capacity in and the written
 * length out, and must keep their value on failure.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/bspatch/bspatch.h"

using namespace _zenmo_vi;

namespace {

using Bytes = std::vector<unsigned char>;

// A shift-and-xor generator: the same n and seed give the same bytes on each run, so a case can
// ask twice for equal data. Each step yields 8 bytes, low byte first, and the last step is cut at
// n.
Bytes Random(size_t n, uint64_t seed) {
  Bytes out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<unsigned char>(x >> (8 * k));
  }
  return out;
}

// A stream written field by field: header, control triples, diff, extra.
struct Stream {
  uint32_t oldSize = 0, newSize = 0;
  Bytes ctrl, diff, extra;
  // Bytes per control value: 4 for bin_patch_apply, 8 for the wide form. Set it before the first
  // Triple, since values already written are not converted.
  int width = 4;

  // Values are stored as magnitude plus sign, not two's complement: the magnitude low byte first,
  // the sign in the top bit of the last byte. -3 becomes 03 00 00 80, or 03 00 00 00 00 00 00 80
  // with width 8. Only the low 4 bytes of the magnitude are written, so it has to stay below 2^31
  // for width 4.
  Stream& Triple(int64_t x, int64_t y, int64_t z) {
    for (int64_t v : {x, y, z}) {
      const uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
      for (int i = 0; i < width; ++i) ctrl.push_back(static_cast<unsigned char>(i < 4 ? m >> (8 * i) : 0));
      if (v < 0) ctrl.back() |= 0x80;
    }
    return *this;
  }
  // Header fields at offsets 0, 4, 8, 12 and 16: old size, new size, then the lengths of control,
  // diff and extra, low byte first. The lengths come from the blocks themselves, so a test that
  // needs a false length patches the returned bytes.
  Bytes Raw() const {
    Bytes out;
    for (uint32_t v : {oldSize, newSize, static_cast<uint32_t>(ctrl.size()), static_cast<uint32_t>(diff.size()),
                       static_cast<uint32_t>(extra.size())}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    out.insert(out.end(), ctrl.begin(), ctrl.end());
    out.insert(out.end(), diff.begin(), diff.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
};

Bytes Compress(const Bytes& raw) {
  // compressBound gives the worst case for the buffer; compress then sets len to the real size, to
  // which the result is trimmed.
  uLongf len = compressBound(raw.size());
  Bytes out(len);
  EXPECT_EQ(compress(out.data(), &len, raw.data(), raw.size()), Z_OK);
  out.resize(len);
  return out;
}

// Applies a raw stream through a parsed descriptor. Returns the apply result.
int ApplyRaw(const Bytes& raw, const Bytes& old, Bytes& out, int capacity, bool wide = false) {
  // -100 marks a refusal by the parser, so a test expecting -1 also proves that parsing succeeded
  // and the fault was found while applying.
  bin_patch patch;
  if (bin_patch_parse(&patch, raw.data(), static_cast<int>(raw.size())) < 0) return -100;
  // The 0xEE fill lets a caller see whether a failed apply wrote anything. At least one byte is
  // kept so that the pointer stays usable for capacity 0.
  out.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), 0xEE);
  int len = capacity;
  const int rc = wide ? bin_patch_apply_wide(&patch, old.data(), static_cast<int>(old.size()), out.data(), &len)
                      : bin_patch_apply(&patch, old.data(), static_cast<int>(old.size()), out.data(), &len);
  if (rc == 0) out.resize(static_cast<size_t>(len));
  // Reached on success and failure of the apply alike; only a failed parse returns before it.
  bin_patch_free(&patch);
  return rc;
}

std::string Md5(const Bytes& b) {
  char hex[33] = {0};
  MD5().GetMD5Hex(hex, b.data(), static_cast<unsigned>(b.size()));
  return hex;
}

// The new data differs by 524 flipped bytes, 3000 inserted at 1 MiB, 5000 removed at 3 MiB and
// 1000 appended. Everything behind the insertion is shifted, so a small patch requires matching at
// moved positions, not just byte by byte.
TEST(BinPatchTest, ProducedPatchRebuildsFiveMegabytes) {
  const Bytes old = Random(5u << 20, 1);
  Bytes nw = old;
  for (size_t i = 1000; i < nw.size(); i += 10007) nw[i] ^= 0x5A;      // scattered edits
  const Bytes inserted = Random(3000, 2);
  nw.insert(nw.begin() + (1 << 20), inserted.begin(), inserted.end());  // an insertion
  nw.erase(nw.begin() + (3 << 20), nw.begin() + (3 << 20) + 5000);      // a deletion
  const Bytes tail = Random(1000, 3);
  nw.insert(nw.end(), tail.begin(), tail.end());

  Bytes patch(nw.size() + (1 << 20));
  int patchLen = static_cast<int>(patch.size());
  ASSERT_EQ(bin_patch_make(patch.data(), &patchLen, old.data(), static_cast<int>(old.size()), nw.data(),
                           static_cast<int>(nw.size())),
            0);
  patch.resize(static_cast<size_t>(patchLen));
  EXPECT_LT(patch.size(), 200000u);  // mostly equal data makes a small patch

  Bytes out(nw.size() + 10);
  // The buffer is 10 bytes larger than needed, so len has to be lowered to the real size, not
  // merely left alone.
  int len = static_cast<int>(out.size());
  ASSERT_EQ(bin_patch_apply_compressed(patch.data(), patchLen, old.data(), static_cast<int>(old.size()), out.data(),
                                       &len),
            static_cast<int>(nw.size()));
  ASSERT_EQ(len, static_cast<int>(nw.size()));
  out.resize(static_cast<size_t>(len));
  EXPECT_EQ(Md5(out), Md5(nw));
  EXPECT_TRUE(out == nw);

}

TEST(BinPatchTest, TruncatedAndCorruptedPatchesFail) {
  const Bytes old = Random(200000, 11);
  Bytes nw = old;
  for (size_t i = 500; i < nw.size(); i += 4099) nw[i] += 1;
  const Bytes inserted = Random(2000, 12);
  nw.insert(nw.begin() + 70000, inserted.begin(), inserted.end());
  Bytes patch(nw.size() + (1 << 16));
  int patchLen = static_cast<int>(patch.size());
  ASSERT_EQ(bin_patch_make(patch.data(), &patchLen, old.data(), static_cast<int>(old.size()), nw.data(),
                           static_cast<int>(nw.size())),
            0);
  patch.resize(static_cast<size_t>(patchLen));
  Bytes out(nw.size());
  int len = static_cast<int>(out.size());
  ASSERT_EQ(bin_patch_apply_compressed(patch.data(), patchLen, old.data(), static_cast<int>(old.size()), out.data(),
                                       &len),
            static_cast<int>(nw.size()));
  EXPECT_EQ(out, nw);

  // Truncated and corrupted patches fail cleanly and leave the length alone.
  for (int cut : {1, 10, patchLen / 2, patchLen - 1}) {
    // 777 is a marker that must come back unchanged.
    int keep = 777;
    EXPECT_EQ(bin_patch_apply_compressed(patch.data(), cut, old.data(), static_cast<int>(old.size()), out.data(),
                                         &keep),
              -1)
        << cut;
    EXPECT_EQ(keep, 777);
  }
  // In a zlib stream byte 0 belongs to the header and the last four bytes are the checksum, so the
  // flip at patchLen - 2 damages no data and must be refused all the same.
  for (int at : {0, 2, patchLen / 3, patchLen - 2}) {
    Bytes bad = patch;
    bad[static_cast<size_t>(at)] ^= 0x40;
    int keep = static_cast<int>(out.size());
    EXPECT_EQ(bin_patch_apply_compressed(bad.data(), patchLen, old.data(), static_cast<int>(old.size()), out.data(),
                                         &keep),
              -1)
        << at;
  }
  // The old data must be exactly the one the patch was made from.
  int keep = static_cast<int>(out.size());
  // One byte less than the old size recorded in the patch is enough for a refusal, even though the
  // data present is correct.
  EXPECT_EQ(bin_patch_apply_compressed(patch.data(), patchLen, old.data(), static_cast<int>(old.size()) - 1,
                                       out.data(), &keep),
            -1);
}

// Covers identical data, a new file much shorter than the old, a single repeated byte where many
// offsets match, and unrelated data with nothing to reuse.
TEST(BinPatchTest, DiffOfSmallAndIdenticalData) {
  const struct {
    Bytes old, nw;
  } cases[] = {
      {Random(1000, 5), Random(1000, 5)},
      {Random(100, 10), Bytes{2, 3, 4}},
      {Bytes(300, 'a'), Bytes(500, 'a')},
      {Random(4000, 6), Random(2000, 7)},
  };
  for (const auto& c : cases) {
    // Unrelated random bytes barely compress, so the patch may exceed the new data; the buffer
    // leaves room for that.
    Bytes patch(c.nw.size() * 2 + 1024);
    int patchLen = static_cast<int>(patch.size());
    ASSERT_EQ(bin_patch_make(patch.data(), &patchLen, c.old.data(), static_cast<int>(c.old.size()), c.nw.data(),
                             static_cast<int>(c.nw.size())),
              0);
    Bytes out(c.nw.size());
    int len = static_cast<int>(out.size());
    ASSERT_EQ(bin_patch_apply_compressed(patch.data(), patchLen, c.old.data(), static_cast<int>(c.old.size()),
                                         out.data(), &len),
              static_cast<int>(c.nw.size()));
    EXPECT_EQ(out, c.nw);
  }
  // A capacity below the compressed patch writes nothing.
  const Bytes old = Random(1000, 8), nw = Random(1000, 9);
  Bytes patch(16, 0xAA);
  int patchLen = 16;
  EXPECT_EQ(bin_patch_make(patch.data(), &patchLen, old.data(), 1000, nw.data(), 1000), -1);
  EXPECT_EQ(patch, Bytes(16, 0xAA));
  bin_patch p;
  // Empty old data is refused.
  EXPECT_EQ(bin_patch_diff(&p, old.data(), 0, nw.data(), 1000), -1);
}

// A triple (x, y, z) adds x diff bytes to old bytes, copies y extra bytes, then moves the old
// position by z. The x step itself advances the old position, so z is relative to the place after
// it.
TEST(BinPatchTest, HandMadeStreams) {
  const Bytes old = {10, 20, 30, 40, 50};
  Bytes out;

  {  // diff bytes added to old bytes, extra bytes copied, negative z moves back
    Stream s;
    s.oldSize = 5;
    s.newSize = 9;
    s.Triple(3, 2, -3).Triple(4, 0, 0);
    s.diff = {1, 1, 1, 0, 0, 0, 5};
    s.extra = {99, 98};
    ASSERT_EQ(ApplyRaw(s.Raw(), old, out, 9), 0);
    // 11 21 31 | 99 98 | old from position 3 - 3 = 0: 10 20 30 40+5
    EXPECT_EQ(out, (Bytes{11, 21, 31, 99, 98, 10, 20, 30, 45}));
  }
  {  // additions at old positions outside the old data leave the diff bytes
    Stream s;
    s.oldSize = 5;
    s.newSize = 4;
    // The first triple only moves to old position 3. There 40 + 1 and 50 + 2 are formed; positions
    // 5 and 6 lie past the end, so 3 and 4 stay as they are.
    s.Triple(0, 0, 3).Triple(4, 0, 0);
    s.diff = {1, 2, 3, 4};
    ASSERT_EQ(ApplyRaw(s.Raw(), old, out, 4), 0);
    EXPECT_EQ(out, (Bytes{41, 52, 3, 4}));
    Stream n;
    n.oldSize = 5;
    n.newSize = 2;
    // The position may also go below zero: at -4 and -3 there is nothing to add.
    n.Triple(0, 0, -4).Triple(2, 0, 0);
    n.diff = {7, 8};
    ASSERT_EQ(ApplyRaw(n.Raw(), old, out, 2), 0);
    EXPECT_EQ(out, (Bytes{7, 8}));
  }
  {  // the wide form: 8-byte controls, sign in byte 7
    Stream s;
    s.width = 8;
    s.oldSize = 5;
    s.newSize = 3;
    // Copies the extra byte 7 and moves to position 4, where 50 + 1 = 51. The position is then 5,
    // and 5 - 3 = 2 gives 30 + 1 = 31.
    s.Triple(0, 1, 4).Triple(1, 0, -3).Triple(1, 0, 0);
    s.diff = {1, 1};
    s.extra = {7};
    ASSERT_EQ(ApplyRaw(s.Raw(), old, out, 3, true), 0);
    EXPECT_EQ(out, (Bytes{7, 51, 31}));
  }
}

TEST(BinPatchTest, BadStreamsAreRefused) {
  const Bytes old = {10, 20, 30, 40, 50};
  // The valid base: five zero diff bytes reproduce the old data. Each broken stream below is a
  // copy with one part changed.
  Stream good;
  good.oldSize = 5;
  good.newSize = 5;
  good.Triple(5, 0, 0);
  good.diff = {0, 0, 0, 0, 0};
  Bytes out;
  ASSERT_EQ(ApplyRaw(good.Raw(), old, out, 5), 0);
  EXPECT_EQ(out, old);

  // The old size must match the data; nothing is written before that check.
  Stream wrongOld = good;
  wrongOld.oldSize = 6;
  EXPECT_EQ(ApplyRaw(wrongOld.Raw(), old, out, 5), -1);
  EXPECT_EQ(out, Bytes(5, 0xEE));
  // A capacity one below the new size.
  EXPECT_EQ(ApplyRaw(good.Raw(), old, out, 4), -1);
  EXPECT_EQ(out, Bytes(4, 0xEE));

  // Capacity 64 is far above the new sizes used here, so a refusal cannot come from lack of output
  // space.
  auto refuse = [&](const char* what, const Stream& s) { EXPECT_EQ(ApplyRaw(s.Raw(), old, out, 64), -1) << what; };
  Stream longX = good;
  longX.ctrl.clear();
  longX.Triple(6, 0, 0);
  // The diff block is lengthened to 6 bytes as well, so that x against the new size is the only
  // fault, not a short block.
  longX.diff.push_back(0);
  refuse("x beyond the new size", longX);
  Stream longY = good;
  longY.ctrl.clear();
  longY.Triple(0, 6, 0);
  longY.extra = Bytes(6, 1);
  refuse("y beyond the new size", longY);
  Stream negX = good;
  negX.ctrl.clear();
  negX.Triple(-1, 0, 0).Triple(5, 0, 0);
  refuse("negative x", negX);
  Stream shortDiff = good;
  shortDiff.diff.resize(4);
  refuse("diff block shorter than x", shortDiff);
  Stream shortExtra = good;
  shortExtra.ctrl.clear();
  shortExtra.Triple(0, 5, 0);
  shortExtra.extra = {1, 2};
  refuse("extra block shorter than y", shortExtra);
  Stream shortCtrl = good;
  // A triple takes 12 bytes; with 10, the third value is cut.
  shortCtrl.ctrl.resize(10);
  refuse("control block ends inside a triple", shortCtrl);
  Stream stalls = good;
  stalls.ctrl.clear();
  // Only 2 of the 5 promised bytes are described; a partly filled result counts as a failure.
  stalls.Triple(2, 0, 0);
  stalls.diff = {0, 0};
  refuse("controls end before the new size", stalls);
  Stream zeroNew = good;
  zeroNew.newSize = 0;
  refuse("new size 0", zeroNew);

  // Block lengths are checked against the stream.
  Bytes raw = good.Raw();
  bin_patch patch;
  // The offsets of the three block lengths in the header. One more than the true length already
  // reaches past the end of the stream.
  for (int field : {8, 12, 16}) {
    Bytes bad = raw;
    bad[static_cast<size_t>(field)] += 1;
    EXPECT_EQ(bin_patch_parse(&patch, bad.data(), static_cast<int>(bad.size())), -1) << field;
    // With the top byte 0xFF the length would be negative if read as signed, and so could slip
    // under a plain upper limit.
    bad[static_cast<size_t>(field) + 3] = 0xFF;  // a length near 4 GiB
    EXPECT_EQ(bin_patch_parse(&patch, bad.data(), static_cast<int>(bad.size())), -1) << field;
  }
  // One byte short of the 20-byte header. On success the parser returns the size of the stream, 20
  // + 12 + 5 = 37 here.
  EXPECT_EQ(bin_patch_parse(&patch, raw.data(), 19), -1);
  ASSERT_EQ(bin_patch_parse(&patch, raw.data(), static_cast<int>(raw.size())), static_cast<int>(raw.size()));
  bin_patch_free(&patch);

  // The same faults through the compressed entry point, on old data long
  // enough for the stream to fit in three times its length.
  const Bytes old40(40, 9);
  Stream small;
  small.oldSize = 40;
  small.newSize = 5;
  small.Triple(5, 0, 0);
  small.diff = {1, 1, 1, 1, 1};
  Bytes bigLen = small.Raw();
  // Turns the diff length from 5 into 255. The damage is done before compression, so the stream
  // unpacks without error and the length check has to catch it.
  bigLen[12] = 0xFF;
  const Bytes packed = Compress(bigLen);
  out.assign(16, 0);
  int len = 16;
  EXPECT_EQ(bin_patch_apply_compressed(packed.data(), static_cast<int>(packed.size()), old40.data(), 40, out.data(),
                                       &len),
            -1);
  EXPECT_EQ(len, 16);
  const Bytes fine = Compress(small.Raw());
  EXPECT_EQ(bin_patch_apply_compressed(fine.data(), static_cast<int>(fine.size()), old40.data(), 40, out.data(), &len),
            5);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes(5, 10));
  // A stream longer than three times the old data is not applied.
  Stream padded = small;
  // Adds 100 extra bytes that no control uses: 137 bytes exceed the limit of 120, although the
  // same controls were accepted above.
  padded.extra = Bytes(100, 0);
  const Bytes packedPadded = Compress(padded.Raw());
  len = 16;
  EXPECT_EQ(bin_patch_apply_compressed(packedPadded.data(), static_cast<int>(packedPadded.size()), old40.data(), 40,
                                       out.data(), &len),
            -1);
  EXPECT_EQ(len, 16);
}

// Writes the control bytes out directly instead of through Triple, so the number format is checked
// independently of that helper. Triples with x = y = 0 produce no output and serve only to move
// the old position.
TEST(BinPatchTest, ControlValueForms) {
  const Bytes old = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes raw;
  Stream s;
  s.oldSize = 10;
  s.newSize = 1;
  // x = 0, y = 0, z = -5 written as 05 00 00 80; then copy one byte from old[10 - 5 - ... ]
  s.ctrl = {0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0, 0};
  s.diff = {0};
  Bytes out;
  ASSERT_EQ(ApplyRaw(s.Raw(), old, out, 1), 0);
  EXPECT_EQ(out, Bytes{6});  // old position 10 - 5 = 5

  // 0xFF 0xFF 0xFF 0x7F is 2,147,483,647: as x it exceeds any new size.
  Stream big;
  big.oldSize = 10;
  big.newSize = 1;
  big.ctrl = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
  big.diff = {0};
  EXPECT_EQ(ApplyRaw(big.Raw(), old, out, 1), -1);
}

// A block grows to its old capacity plus the bytes written plus 1 MiB, here 3 MiB + 5. The next 10
// bytes fit without growth and only raise the length.
TEST(BinPatchTest, BlocksGrowAndReset) {
  bin_patch patch;
  ASSERT_EQ(bin_patch_init(&patch), 0);
  EXPECT_EQ(patch.ctrl.capacity, 1u << 20);
  const Bytes chunk = Random((1u << 20) + 5, 4);
  ASSERT_EQ(bin_block_write(&patch.diff, chunk.data(), static_cast<int>(chunk.size())), 0);
  EXPECT_EQ(patch.diff.capacity, (1u << 20) + static_cast<uint32_t>(chunk.size()) + (1u << 20));
  ASSERT_EQ(bin_block_write(&patch.diff, chunk.data(), 10), 0);
  EXPECT_EQ(patch.diff.length, chunk.size() + 10);

  Bytes back(chunk.size());
  ASSERT_EQ(bin_block_read(&patch.diff, back.data(), static_cast<int>(back.size())), 0);
  EXPECT_EQ(back, chunk);
  // Only 10 bytes remain after the chunk. Asking for 11 fails without consuming them, which is why
  // the read of 10 that follows succeeds.
  EXPECT_EQ(bin_block_read(&patch.diff, back.data(), 11), -1);
  EXPECT_EQ(bin_block_read(&patch.diff, back.data(), 10), 0);

  // Reset returns length and read position to 0 but keeps the buffer for reuse; only
  // bin_patch_free releases it and clears the pointer.
  bin_patch_reset(&patch);
  EXPECT_EQ(patch.diff.length, 0u);
  EXPECT_EQ(patch.diff.pos, 0u);
  EXPECT_NE(patch.diff.data, nullptr);
  bin_patch_free(&patch);
  EXPECT_EQ(patch.diff.data, nullptr);
}

}  // namespace
