#include "platform/foundation/json.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <string>

namespace plat::foundation {

std::optional<nlohmann::json> JsonRead(std::string_view text) {
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<double> JsonNumberValue(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '+') ++i;
  // from_chars reads the longest leading number and never looks at the locale.
  double v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  // Only digits count: "nan" and "inf" texts are no numbers here.
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

}  // namespace plat::foundation
