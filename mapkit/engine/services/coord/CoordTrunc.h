// Conversions of doubles toward zero that saturate at the target's limits
// and give 0 for not-a-number: a plain cast of an out-of-range value is
// undefined, and coordinates may come from outside input.
#pragma once

#include <cstdint>
#include <limits>

namespace _zenmo_framework {

inline int32_t CoordTruncInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

inline uint32_t CoordTruncUInt32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

inline int64_t CoordTruncInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace _zenmo_framework
