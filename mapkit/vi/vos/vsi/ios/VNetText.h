// The conversion of a text to the multibyte code page of the wire, shared by
// the network code.
#pragma once

#include <string>

#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"

namespace _zenmo_vi {

// The text in code page 0; empty when it cannot be converted.
inline std::string VToMultiByte(const CVString& text) {
  int len = text.GetLength();
  if (len == 0) return std::string();
  int need = CVCMMap::WideCharToMultiByte(0, text.GetString(), len, nullptr, 0);
  if (need <= 0) return std::string();
  std::string out(static_cast<size_t>(need), '\0');
  CVCMMap::WideCharToMultiByte(0, text.GetString(), len, out.data(), need);
  return out;
}

}  // namespace _zenmo_vi
