// Old favourite records: the input read as each fixed record layout at every
// length and converted to bundles; a route record written back in the
// current layout must read back to the same bundle.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mapkit/app/map/utils/FavMigration.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace {

using namespace _zenmo_framework;

std::string Json(const CVBundle& b) {
  CVString s;
  b.SerializeToString(s);
  return std::string(reinterpret_cast<const char*>(s.GetString()), static_cast<size_t>(s.GetLength()) * 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  const int n = static_cast<int>(size > 4096 ? 4096 : size);
  for (int len = 0; len <= n; ++len) {
    CVBundle b;
    CFavPoiRecord poi;
    if (poi.Read(data, len)) poi.ToBundle(b);
    CFavWayPointList wp;
    if (wp.Read(data, len)) wp.ToBundle(b);
    CFavRouteNode node;
    if (node.Read(data, len)) node.ToBundle(b);
    for (int layout = 0; layout < 2; ++layout) {
      CFavRouteRecord r;
      const int used = layout == 0 ? r.Read(data, len) : r.ReadOld(data, len);
      if (used == 0) continue;
      if (used > len) std::abort();
      r.ToBundle(b);
      std::string block(static_cast<size_t>(r.GetSize()), '\0');
      if (r.Write(block.data(), static_cast<int>(block.size())) != r.GetSize()) std::abort();
      CFavRouteRecord again;
      if (again.Read(block.data(), static_cast<int>(block.size())) != CFavRouteRecord::kSize) std::abort();
      CVBundle first, second;
      r.ToBundle(first);
      again.ToBundle(second);
      if (Json(first) != Json(second)) std::abort();
    }
  }
  return 0;
}
