// Text ids from outside (links, cache names): the keyed decoder and the byte
// forms under it, with output buffers of a size the input picks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "mapkit/vi/com/util/uid/fcrypt.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static void* const schedule = fcrypt_new_key("fuzz key");
  if (!schedule || size > 4096) return 0;
  fuzzin::Cursor in(data, size);
  const int cap = in.Byte();
  const std::string rest = in.Take(in.RestSize());
  const auto* bytes = reinterpret_cast<const unsigned char*>(rest.data());
  const int n = static_cast<int>(rest.size());

  uint32_t id = 0;
  int32_t value = 0;
  (void)fcrypt_decode(rest.c_str(), &id, &value);
  uint32_t first = 0, second = 0;
  (void)fcrypt_text_to_pair(schedule, rest.c_str(), &first, &second);

  // Outputs exactly cap bytes long, so that a write past them is caught.
  std::vector<unsigned char> out(cap ? cap : 1);
  (void)fcrypt_text_to_bytes(schedule, rest.c_str(), out.data(), cap);
  (void)fcrypt_open(schedule, bytes, n, out.data(), cap);
  (void)fcrypt_unscramble(schedule, bytes, n, out.data(), cap);
  return 0;
}
