/*
 * Reads the body mask and size limit from settings, with defaults for unusable values, and applies
 * the mask.
 */
#include "messaging/core/tmtp_config.h"

#include <string>

#include "platform/settings/settings.h"

namespace Teluma {

namespace {

// Returns -1 for other characters, which makes CurrentTmtpMask discard the whole setting.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TmtpMask CurrentTmtpMask() {
  std::string hex = plat::settings::GetString("messaging.tmtp_mask", "");
  if (hex.size() != 16) return kDefaultTmtpMask;
  TmtpMask mask{};
  for (size_t i = 0; i < 8; ++i) {
    int hi = HexValue(hex[i * 2]), lo = HexValue(hex[i * 2 + 1]);
    if (hi < 0 || lo < 0) return kDefaultTmtpMask;
    // "5a" gives 5 << 4 | 10 = 0x5a.
    mask[i] = uint8_t(hi << 4 | lo);
  }
  return mask;
}

size_t CurrentTmtpMaxBody() {
  int64_t v = plat::settings::GetInt("messaging.tmtp_max_body", kDefaultTmtpMaxBody);
  return v > 0 ? size_t(v) : size_t(kDefaultTmtpMaxBody);
}

// The offset allows masking in pieces: one starting at byte 10 begins with mask[2].
void ApplyTmtpMask(uint8_t* data, size_t len, const TmtpMask& mask, size_t offset) {
  for (size_t i = 0; i < len; ++i) data[i] ^= mask[(offset + i) % 8];
}

}  // namespace Teluma
