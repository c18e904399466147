// Reading the organisation map's script values: markers, the centre and the
// pin image of a kind tag. Values from the script may miss keys or carry
// numbers where texts are expected; nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace hejudao {

struct OrgMarker {
  std::string org_name, adds, oid, tag_id;
  float lat = 0, lng = 0;  // from "point_y" and "point_x"
};

// A marker, or nothing (with the reason) for a value that is no dictionary
// or lacks a readable "point_x" or "point_y". Missing texts are empty; a
// number "oid" or "tag_id" reads as its decimal text.
std::optional<OrgMarker> ReadMarker(const nlohmann::json& value, std::string* why = nullptr);

// "lat" and "lng" of a "latlng" value as single-precision numbers; nothing
// unless both are readable and non-zero.
std::optional<std::pair<float, float>> ReadLatLng(const nlohmann::json& value);

// "icon_map_gov" for "1", "icon_map_shool" for "3", else "icon_map_activity".
std::string PinImageNameForTag(const std::string& tag);

}  // namespace hejudao
