// Bundles from JSON text (UTF-8 from outside, as the kit receives it), then
// written back and read once more.
#include <cstddef>
#include <cstdint>

#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/vi/vos/vbase/VString.h"

using namespace _zenmo_vi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = CVCMMap::InitTables();
  (void)tables;
  if (size > (1u << 20)) return 0;
  const CVString json =
      CVCMMap::Utf8ToUnicode(reinterpret_cast<const char*>(data), static_cast<int>(size));
  CVBundle bundle;
  if (bundle.InitWithString(json) != 1) return 0;
  CVString out;
  bundle.SerializeToString(out);
  CVBundle again;
  (void)again.InitWithString(out);
  CVArray<CVString> keys;
  bundle.GetKeys(keys);
  for (int i = 0; i < keys.GetSize(); ++i) {
    (void)bundle.GetType(keys[i]);
    (void)bundle.GetString(keys[i]);
    (void)bundle.GetDoubleArray(keys[i]);
    (void)bundle.GetBundle(keys[i]);
  }
  return 0;
}
