/*
 * Turns the device's screen scale into a whole factor and converts text both ways between CVString
 * and UTF-8. The conversion to UTF-8 is strict: an unpaired surrogate makes it fail.
 */
#include <cmath>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/MapViewTypes.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace _zenmo_framework {

int ZMScreenScale() {
  const double scale = ZMSDKDeviceInfo::retinaScreenScale();
  // The negated test also sends a NaN to 1, and the cast drops a fraction, so 2.6 gives 2.
  if (!(scale >= 1)) return 1;
  return static_cast<int>(scale);
}

bool ZMToUtf8(const CVString& text, std::string* out) {
  out->clear();
  const int n = text.GetLength();
  if (n == 0) return true;
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text.GetString());
  for (int i = 0; i < n; ++i) {
    const unsigned u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  // The first call only measures; the second fills the buffer sized from it.
  const int bytes = _zenmo_vi::CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_UTF8, units, n, nullptr, 0);
  if (bytes <= 0) return false;
  out->resize(static_cast<size_t>(bytes));
  _zenmo_vi::CVCMMap::WideCharToMultiByte(_zenmo_vi::VCP_UTF8, units, n, out->data(), bytes);
  return true;
}

std::string ZMUtf8(const CVString& text) {
  std::string out;
  if (!ZMToUtf8(text, &out)) out.clear();
  return out;
}

CVString ZMFromUtf8(const std::string& text) {
  return _zenmo_vi::CVCMMap::Utf8ToUnicode(text.c_str(), static_cast<int>(text.size()));
}

}  // namespace _zenmo_framework
