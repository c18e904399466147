// Conversions the base library's tests use to build and read CVString texts.
#pragma once

#include <string>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace vitest {

inline _zenmo_vi::CVString FromUtf8(const std::string& utf8) {
  return _zenmo_vi::CVCMMap::Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}

inline std::string ToUtf8(const _zenmo_vi::CVString& s) {
  const int n = _zenmo_vi::CVCMMap::UnicodeToUtf8(s, nullptr, 0);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  _zenmo_vi::CVCMMap::UnicodeToUtf8(s, out.data(), n + 1);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace vitest
