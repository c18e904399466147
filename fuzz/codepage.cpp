// Text conversions on outside bytes: UTF-8 to UTF-16 to code page 0 and back,
// the same bytes read as code page 0, and the helpers built on them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mapkit/vi/vos/VMem.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

using namespace _zenmo_vi;

namespace {

std::vector<unsigned short> ToWide(unsigned page, const char* src, int len) {
  const int n = CVCMMap::MultiByteToWideChar(page, src, len, nullptr, 0);
  if (n < 0) __builtin_trap();
  std::vector<unsigned short> wide(static_cast<size_t>(n) + 1, 0);
  const int m = CVCMMap::MultiByteToWideChar(page, src, len, wide.data(), n);
  // UTF-8 counts exactly; a code page 0 count is an upper bound, as
  // characters without a mapping are counted but give nothing.
  if (page == VCP_UTF8 ? m != n : m > n) __builtin_trap();
  wide.resize(static_cast<size_t>(m) + 1);
  return wide;
}

std::vector<char> ToBytes(unsigned page, const std::vector<unsigned short>& wide) {
  const int len = static_cast<int>(wide.size()) - 1;
  const int n = CVCMMap::WideCharToMultiByte(page, wide.data(), len, nullptr, 0);
  if (n < 0) __builtin_trap();
  std::vector<char> bytes(static_cast<size_t>(n) + 1, 0);
  const int m = CVCMMap::WideCharToMultiByte(page, wide.data(), len, bytes.data(), n);
  if (m != n) __builtin_trap();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = CVCMMap::InitTables();
  (void)tables;
  if (size > (1u << 18)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);

  // UTF-8 -> UTF-16 -> code page 0 -> UTF-16 -> UTF-8.
  std::vector<unsigned short> wide = ToWide(VCP_UTF8, text, len);
  std::vector<char> cp0 = ToBytes(VCP_ACP, wide);
  std::vector<unsigned short> wide2 = ToWide(VCP_ACP, cp0.data(), static_cast<int>(cp0.size()) - 1);
  std::vector<char> utf8 = ToBytes(VCP_UTF8, wide2);

  // The raw bytes as code page 0, whose length counts characters: the zero
  // byte after them ends a last lead byte.
  const std::string raw(text ? text : "", size);
  std::vector<unsigned short> fromCp0 = ToWide(VCP_ACP, raw.c_str(), len);
  (void)ToBytes(VCP_UTF8, fromCp0);

  std::vector<unsigned short> buffer(64);
  (void)CVCMMap::Utf8ToUnicodeBuffer(text, len, buffer.data(), static_cast<int>(buffer.size()));

  unsigned outLen = 0;
  if (char* mb = CVCMMap::Utf8ToMultiByte(text, len, &outLen)) VDelete(mb);

  const CVString s = CVCMMap::Utf8ToUnicode(text, len);
  const CVString escaped = CVCMMap::UrlEncode(s);
  const int n = CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::vector<char> back(static_cast<size_t>(n) + 1);
  (void)CVCMMap::UnicodeToUtf8(s, back.data(), n + 1);
  (void)escaped.GetLength();
  return 0;
}
