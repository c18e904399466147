// Binary patches: a stored (compressed) patch applied to old data, and the
// raw stream parsed and applied in both control forms. The first two bytes
// give the length of the old data that follows them; the rest is the patch.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/util/bspatch/bspatch.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzin::Cursor in(data, size);
  const std::string old = in.Take(in.U16());
  const std::string patch = in.Take(in.RestSize());
  const auto* oldp = reinterpret_cast<const unsigned char*>(old.data());
  const auto* patchp = reinterpret_cast<const unsigned char*>(patch.data());
  const int oldLen = static_cast<int>(old.size());
  const int patchLen = static_cast<int>(patch.size());
  std::vector<unsigned char> out(64 * 1024);

  int newLen = static_cast<int>(out.size());
  const int r = bin_patch_apply_compressed(patchp, patchLen, oldp, oldLen, out.data(), &newLen);
  if (r >= 0 && (r != newLen || newLen > static_cast<int>(out.size()))) __builtin_trap();

  for (int wide = 0; wide < 2; ++wide) {
    bin_patch p{};
    if (bin_patch_parse(&p, patchp, patchLen) >= 0) {
      newLen = static_cast<int>(out.size());
      const int a = wide ? bin_patch_apply_wide(&p, oldp, oldLen, out.data(), &newLen)
                         : bin_patch_apply(&p, oldp, oldLen, out.data(), &newLen);
      if (a == 0 && newLen > static_cast<int>(out.size())) __builtin_trap();
      bin_patch_free(&p);
    }
  }
  return 0;
}
