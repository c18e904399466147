/*
 * Turns loosely typed script JSON into plain values for the map. Both readers look their keys up
 * through one pair of helpers: a text that is missing or of another kind becomes an empty string,
 * while a coordinate comes back as an optional so that the reader can refuse the whole value.
 * Nothing here keeps state, so calls may come in any order.
 */
#include "app/orgmap/OrgMapMarkers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace hejudao {

namespace {

using nlohmann::json;

// A text, or a number's decimal text; empty otherwise.
std::string TextOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  // A whole float prints without its fraction, so 42.0 gives "42" just as the integer 42 does; the
  // 1e15 bound keeps the cast inside the range of long long.
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return it->dump();
  }
  return "";
}

// A number, or a text holding one whole.
std::optional<float> NumberOf(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  double d = 0;
  if (it->is_number()) {
    d = it->get<double>();
  } else if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would refuse good
    // text. The end check refuses trailing characters, as in "12abc".
    errno = 0;
    d = std::strtod(s.c_str(), &end);
    if (errno != 0 || end != s.c_str() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also accepts spellings such as "nan" and "inf"; they are refused here.
  if (!std::isfinite(d)) return std::nullopt;
  return static_cast<float>(d);
}

}  // namespace

std::optional<OrgMarker> ReadMarker(const json& value, std::string* why) {
  if (!value.is_object()) {
    if (why) *why = "a marker that is no dictionary";
    return std::nullopt;
  }
  const auto x = NumberOf(value, "point_x"), y = NumberOf(value, "point_y");
  if (!x || !y) {
    if (why) *why = "a marker without both coordinates";
    return std::nullopt;
  }
  OrgMarker m;
  m.org_name = TextOf(value, "org_name");
  m.adds = TextOf(value, "adds");
  m.oid = TextOf(value, "oid");
  m.tag_id = TextOf(value, "tag_id");
  m.lng = *x;
  m.lat = *y;
  return m;
}

std::optional<std::pair<float, float>> ReadLatLng(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto lat = NumberOf(value, "lat"), lng = NumberOf(value, "lng");
  if (!lat || !lng || *lat == 0 || *lng == 0) return std::nullopt;
  return std::make_pair(*lat, *lng);
}

std::string PinImageNameForTag(const std::string& tag) {
  if (tag == "1") return "icon_map_gov";
  if (tag == "3") return "icon_map_shool";
  return "icon_map_activity";
}

}  // namespace hejudao
