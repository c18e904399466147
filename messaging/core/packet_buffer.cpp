/*
 * Packets are built by appending at the end of one zero-filled vector, which grows before a write
 * would pass its capacity. Multi-byte numbers go out high byte first, except in the native
 * variant. Mask covers the bytes appended so far, so it belongs after the last append.
 */
#include "messaging/core/packet_buffer.h"

#include <cstring>

namespace Teluma {

PacketBuffer::PacketBuffer() : bytes_(kInitialCapacity + 1, 0) {}

// Grows by the request plus slack: at size 2000, 100 more bytes exceed 2048, and the capacity
// becomes 2048 + 100 + 1024 = 3172. Growth may move the storage, so pointers from Data() do not
// outlast an append.
void PacketBuffer::Reserve(size_t more) {
  if (size_ + more <= capacity_) return;
  capacity_ = capacity_ + more + kGrowthSlack;
  bytes_.resize(capacity_ + 1, 0);
}

void PacketBuffer::AppendByte(uint8_t b) {
  Reserve(1);
  bytes_[size_++] = b;
}

void PacketBuffer::AppendU16Native(uint16_t v) {
  uint8_t b[2];
  std::memcpy(b, &v, 2);
  AppendBytes(b, 2);
}

void PacketBuffer::AppendU16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  AppendBytes(b, 2);
}

void PacketBuffer::AppendU32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  AppendBytes(b, 4);
}

void PacketBuffer::AppendString(const std::string& s) {
  // Longer texts cannot be counted in 16 bits; they are cut at 65535 bytes.
  size_t n = s.size() > 0xffff ? 0xffff : s.size();
  AppendU16(uint16_t(n));
  AppendBytes(s.data(), n);
}

void PacketBuffer::AppendBytes(const void* data, size_t len) {
  if (!len) return;
  Reserve(len);
  std::memcpy(bytes_.data() + size_, data, len);
  size_ += len;
}

bool PacketBuffer::Overwrite(size_t offset, const void* data, size_t len) {
  if (offset + len > capacity_) return false;
  std::memcpy(bytes_.data() + offset, data, len);
  return true;
}

void PacketBuffer::Mask(const TmtpMask& mask) { ApplyTmtpMask(bytes_.data(), size_, mask); }

}  // namespace Teluma
