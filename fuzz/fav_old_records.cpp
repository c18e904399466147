// Old favourite records: the input read as each fixed record layout at every
// length and converted to bundles; a route record written back in the
// current layout must read back to the same bundle. A reader takes the same
// bytes at every length from its record's size on (the old route layout adds
// a text cut at the length), so the conversions run only at the record's
// size, one byte past it and the input's last two lengths (the first fuzz
// runs spent seconds per input converting the same record at each length).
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
    const auto convert = [&](int recordSize) { return len == recordSize || len == recordSize + 1 || len >= n - 1; };
    CVBundle b;
    CFavPoiRecord poi;
    if (poi.Read(data, len) && convert(CFavPoiRecord::kSize)) poi.ToBundle(b);
    CFavWayPointList wp;
    if (wp.Read(data, len) && convert(CFavWayPointList::kSize)) wp.ToBundle(b);
    CFavRouteNode node;
    if (node.Read(data, len) && convert(CFavRouteNode::kSize)) node.ToBundle(b);
    for (int layout = 0; layout < 2; ++layout) {
      CFavRouteRecord r;
      const int used = layout == 0 ? r.Read(data, len) : r.ReadOld(data, len);
      if (used == 0) continue;
      if (used > len) std::abort();
      if (!convert(layout == 0 ? CFavRouteRecord::kSize : CFavRouteRecord::kOldSize)) continue;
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
