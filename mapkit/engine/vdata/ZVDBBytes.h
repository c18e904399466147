// Little-endian reads of tile bytes.
#pragma once

#include <cstdint>

namespace _zenmo_framework {

// The value is built byte by byte, so p needs no alignment and the host's byte order does not
// matter: bytes 34 12 (hex) give 0x1234.
inline uint16_t ZVDBReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t ZVDBReadI16(const unsigned char* p) { return static_cast<int16_t>(ZVDBReadU16(p)); }
// Each byte is widened before its shift, so p[3] << 24 cannot reach a signed int's sign bit.
inline uint32_t ZVDBReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t ZVDBReadI32(const unsigned char* p) { return static_cast<int32_t>(ZVDBReadU32(p)); }

}  // namespace _zenmo_framework
