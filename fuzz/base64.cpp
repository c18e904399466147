// Base64 text from outside, decoded into a buffer sized from its length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/util/VDigest.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzzin::AsCString(data, size);
  // Three bytes per four characters at most.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  (void)base64_decode(out.data(), text.c_str());
  return 0;
}
