// Small helpers the fuzz targets share to cut one input into parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzin {

// Reads from the front of the input; past the end it gives zeros and empty parts.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t hi = Byte();
    return static_cast<uint16_t>(hi << 8 | Byte());
  }
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return size_ - pos_; }
  // The next n bytes (fewer at the end).
  std::string Take(size_t n) {
    n = n < size_ - pos_ ? n : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The input as a C string: its bytes followed by a terminator (an inner zero
// ends the text early, as it would for the caller).
inline std::string AsCString(const uint8_t* data, size_t size) {
  return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

}  // namespace fuzzin
