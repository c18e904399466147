// Values of the packet protocol that the messaging service shares with us.
// Both live in settings so that a deployment can match its service; the
// defaults are here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Teluma {

using TmtpMask = std::array<uint8_t, 8>;

// The 8-byte body mask, the same for both directions. Setting
// "messaging.tmtp_mask": 16 hexadecimal digits.
inline constexpr TmtpMask kDefaultTmtpMask = {0x5a, 0x3c, 0x96, 0xe1, 0x2b, 0x7d, 0xc4, 0x18};
TmtpMask CurrentTmtpMask();

// Largest body a received frame may announce. Setting
// "messaging.tmtp_max_body" (bytes).
inline constexpr int64_t kDefaultTmtpMaxBody = 16 * 1024 * 1024;
size_t CurrentTmtpMaxBody();

// A received length field longer than this is a framing error.
inline constexpr int kTmtpMaxLengthBytes = 4;

// XOR of byte i with mask[(offset + i) % 8]; its own inverse.
void ApplyTmtpMask(uint8_t* data, size_t len, const TmtpMask& mask, size_t offset = 0);

}  // namespace Teluma
