// Quiet hours as the service answers them: a start text and a span of
// minutes, checked against a time of day. Input: 4 bytes of span, 4 of the
// time, then the start text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "messaging/ui/facade/quiet_hours.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int32_t span;
  uint32_t time;
  std::memcpy(&span, data, 4);
  std::memcpy(&time, data + 4, 4);
  const std::string start(reinterpret_cast<const char*>(data + 8), size - 8);
  const int32_t secondsOfDay = static_cast<int32_t>(time % 86400);
  const bool quiet = TLIsInQuietHours(start, span, secondsOfDay);
  const bool wellFormed = TLQuietStartSeconds(start).has_value();
  // Nothing is quiet for a malformed start or a negative span; a whole day
  // or more is quiet throughout.
  if (quiet && (!wellFormed || span < 0)) __builtin_trap();
  if (wellFormed && span >= 1440 && !quiet) __builtin_trap();
  return 0;
}
