// Helpers of the storage tests: byte-level access to the cache files.
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapkit/vi/tests/text_helpers.h"

namespace storagetest {

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
// Replaces earlier content, but does not create missing folders.
inline void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Needs four bytes from the offset on; nothing checks the range. Bytes 78 56 34 12 (hex) give
// 0x12345678.
inline uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// The inverse of Le32, with the same need for four existing bytes.
inline void SetLe32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::string Utf8(const _zenmo_vi::CVString& s) { return vitest::ToUtf8(s); }
// Repeatable filler: seed 1 gives 1, 8, 15 and so on, wrapping at 256.
inline std::vector<unsigned char> Bytes(size_t n, unsigned char seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
  return v;
}

}  // namespace storagetest
