// Producing and applying a binary patch between two 5 MB files that differ
// by scattered edits, an insertion and a deletion.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/timed.h"
#include "mapkit/vi/com/util/bspatch/bspatch.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A 64-bit xorshift generator, so a seed always gives the same bytes. The seed must not be 0,
// which the shifts would leave at 0 for ever. Seed 1 becomes 1,082,269,761 after one round, and
// bits 24 to 31 of that give 64 as the first byte.
Bytes Random(size_t n, uint64_t x) {
  Bytes out(n);
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x >> 24);
  }
  return out;
}

// The new file starts as a copy of the old one, which therefore has to be declared first, as
// members are initialised in that order.
struct Pair {
  Bytes old, nw;
  Pair() : old(Random(5u << 20, 1)), nw(old) {
    // Changes 524 single bytes; XOR with a non-zero value never leaves a byte as it was.
    for (size_t i = 1000; i < nw.size(); i += 10007) nw[i] ^= 0x5A;
    const Bytes inserted = Random(3000, 2);
    nw.insert(nw.begin() + (1 << 20), inserted.begin(), inserted.end());
    // The offset counts in the file as already lengthened, so the order of the two edits matters:
    // the cut starts at old byte 3,142,728. The result has 5,242,880 + 3000 - 5000 = 5,240,880
    // bytes.
    nw.erase(nw.begin() + (3 << 20), nw.begin() + (3 << 20) + 5000);
  }
};

const Pair& Files() {
  static const Pair pair;
  return pair;
}

void BM_MakePatch(benchmark::State& state) {
  const Pair& p = Files();
  // Room for the whole new file and 1 MB more, as a patch can carry overhead beyond the data.
  Bytes patch(p.nw.size() + (1 << 20));
  int64_t done = 0;
  int len = 0;
  for (auto _ : state) {
    // Goes in as the buffer's capacity and comes back as the patch's length, so it is set anew for
    // each call.
    len = static_cast<int>(patch.size());
    if (HJ_TIMED(_zenmo_vi::bin_patch_make(patch.data(), &len, p.old.data(), static_cast<int>(p.old.size()),
                                           p.nw.data(), static_cast<int>(p.nw.size()))) != 0) {
      state.SkipWithError("patch not made");
      break;
    }
    ++done;
  }
  if (done != static_cast<int64_t>(state.iterations())) state.SkipWithError("patch not made");
  // 0 is success and the empty result alike: the last patch made must turn
  // the old file into the new one.
  Bytes out(p.nw.size());
  int outLen = static_cast<int>(out.size());
  // A length still equal to the capacity would mean that the call never set it.
  if (len <= 0 || len >= static_cast<int>(patch.size()) ||
      _zenmo_vi::bin_patch_apply_compressed(patch.data(), len, p.old.data(), static_cast<int>(p.old.size()), out.data(),
                                            &outLen) != static_cast<int>(p.nw.size()) ||
      out != p.nw)
    state.SkipWithError("the patch made does not give the new file");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.nw.size()));
}
BENCHMARK(BM_MakePatch)->Unit(benchmark::kMillisecond);

// The patch is made once before the loop. Its return value is not looked at there, but a bad patch
// shows in the size returned by the apply call or in the final comparison.
void BM_ApplyPatch(benchmark::State& state) {
  const Pair& p = Files();
  Bytes patch(p.nw.size() + (1 << 20));
  int patchLen = static_cast<int>(patch.size());
  _zenmo_vi::bin_patch_make(patch.data(), &patchLen, p.old.data(), static_cast<int>(p.old.size()), p.nw.data(),
                            static_cast<int>(p.nw.size()));
  Bytes out(p.nw.size());
  int64_t done = 0;
  for (auto _ : state) {
    // In-out like the patch length: the capacity goes in, so the value left by the last pass must
    // not be reused.
    int len = static_cast<int>(out.size());
    if (HJ_TIMED(_zenmo_vi::bin_patch_apply_compressed(patch.data(), patchLen, p.old.data(),
                                                       static_cast<int>(p.old.size()), out.data(), &len)) !=
        static_cast<int>(p.nw.size())) {
      state.SkipWithError("patch not applied");
      break;
    }
    ++done;
  }
  // Compares the output of the last pass only, after the loop, so that the comparison is not
  // timed.
  if (done != static_cast<int64_t>(state.iterations()) || out != p.nw) state.SkipWithError("patch not applied");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.nw.size()));
}
BENCHMARK(BM_ApplyPatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
