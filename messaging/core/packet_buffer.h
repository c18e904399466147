// A growing byte buffer in which outgoing packets are built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/core/tmtp_config.h"

namespace Teluma {

class PacketBuffer {
 public:
  static constexpr size_t kInitialCapacity = 2048;
  static constexpr size_t kGrowthSlack = 1024;

  PacketBuffer();

  void AppendByte(uint8_t b);
  // The machine's own order (little-endian); only the keep-alive uses it.
  void AppendU16Native(uint16_t v);
  void AppendU16(uint16_t v);
  void AppendU32(uint32_t v);
  // u16 byte count, then the bytes; an empty text is the count 0 alone.
  void AppendString(const std::string& s);
  void AppendBytes(const void* data, size_t len);
  // Only when offset + len lies within the capacity; false otherwise.
  bool Overwrite(size_t offset, const void* data, size_t len);
  void Mask(const TmtpMask& mask);

  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }

 private:
  void Reserve(size_t more);

  std::vector<uint8_t> bytes_;  // capacity_ + 1 allocated
  size_t size_ = 0;
  size_t capacity_ = kInitialCapacity;
};

}  // namespace Teluma
