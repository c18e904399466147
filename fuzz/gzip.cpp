// Gzip bodies as they come from the network: the member reader and the plain
// zlib wrapper.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mapkit/vi/com/util/gzip/GZipHelper.h"
#include "mapkit/vi/vos/VMem.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  GZipHelper helper;
  unsigned char* out = nullptr;
  unsigned int outLen = 0;
  if (helper.Unzip(data, static_cast<unsigned>(size), &out, &outLen) == 1) {
    if (!out || out[outLen] != 0) __builtin_trap();  // the promised zero byte after the data
    CVMem::Deallocate(out);
  } else if (out) {
    __builtin_trap();  // a failure hands nothing over
  }
  std::vector<unsigned char> plain(64 * 1024);
  unsigned long plainLen = plain.size();
  (void)GZipHelper::ZUncompress(plain.data(), &plainLen, data, size);
  return 0;
}
