// Marker and centre values from the script bundle (JSON), through the
// organisation map's reading: never throwing, whatever the shape.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/orgmap/OrgMapMarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto read = [](const nlohmann::json& v) {
    std::string why;
    if (auto m = hejudao::ReadMarker(v, &why)) (void)hejudao::PinImageNameForTag(m->tag_id);
    (void)hejudao::ReadLatLng(v);
  };
  read(value);
  if (value.is_array()) {
    for (const auto& v : value) read(v);
  }
  return 0;
}
