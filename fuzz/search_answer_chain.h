// The road of a search answer to the public side, for the fuzz targets of the
// public parsers: the input parsed as the search control parses it, read by
// an engine reader into a result bundle, and the bundle's JSON text (what the
// search bridge hands over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"

namespace fuzzsearch {

using EngineReader = int (*)(const _zenmo_vi::cJSON*, _zenmo_vi::CVBundle&, _zenmo_framework::SearchTextDecode);

// None when the input is not JSON once converted.
inline std::optional<std::string> BundleTextOf(EngineReader reader, const std::string& input,
                                               _zenmo_framework::SearchTextDecode mode) {
  unsigned n = 0;
  char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(input.c_str(), static_cast<int>(input.size()), &n);
  if (mb == nullptr) return std::nullopt;
  _zenmo_vi::cJSON* root = _zenmo_vi::cJSON_Parse(mb, 0);
  _zenmo_vi::VDelete(mb);
  if (root == nullptr) return std::nullopt;
  _zenmo_vi::CVBundle bundle;
  reader(root, bundle, mode);
  _zenmo_vi::cJSON_Delete(root);
  _zenmo_vi::CVString text;
  bundle.SerializeToString(text);
  return _zenmo_framework::ZMSerail::FromBundleText(text);
}

}  // namespace fuzzsearch
