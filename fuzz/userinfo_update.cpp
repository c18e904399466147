// The kit's user-information update content from outside bytes: decoded,
// then encoded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/ui/contents/kit_contents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLUserInfoUpdateMessage message;
  message.decodeWithData(std::string(reinterpret_cast<const char*>(data), size));
  (void)message.encode();
  return 0;
}
