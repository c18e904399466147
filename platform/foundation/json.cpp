/*
 * Parses JSON without exceptions and converts single values to numbers and booleans. The
 * conversions build on one another: JsonIntValue narrows JsonIntegerValue, which falls back on
 * JsonNumberValue for fractions and text. An empty optional means a value of an unsuitable kind,
 * while a text holding no number still converts, to 0 or false.
 */
#include "platform/foundation/json.h"

#include <cctype>
#include <cmath>
#include <charconv>
#include <limits>
#include <string>

namespace plat::foundation {

std::optional<nlohmann::json> JsonRead(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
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
  // from_chars accepts a leading "-" but not "+", so the plus is skipped here.
  if (i < s.size() && s[i] == '+') ++i;
  // from_chars reads the longest leading number and never looks at the locale.
  double v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  // Only digits count: "nan" and "inf" texts are no numbers here.
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
  return v;
}

std::optional<int64_t> JsonIntegerValue(const nlohmann::json& value) {
  // Integers bypass double, which cannot hold every value above 2^53. Unsigned ones come first
  // because is_number_integer() is true for them too, and 18446744073709551615 has to be held at
  // the maximum rather than wrap.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return u > max ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  const auto d = JsonNumberValue(value);
  if (!d) return std::nullopt;
  const double t = std::trunc(*d);
  if (std::isnan(t)) return 0;
  // 2^63 is exact as a double; anything at or past it is held.
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // Both limits are tested before the cast, since converting an out-of-range double to an integer
  // is undefined.
  if (t <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

// Held to 64 bits first and then to 32: 3000000000 gives 2147483647.
std::optional<int32_t> JsonIntValue(const nlohmann::json& value) {
  const auto v = JsonIntegerValue(value);
  if (!v) return std::nullopt;
  if (*v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (*v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(*v);
}

std::optional<bool> JsonBoolValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // "-0012" reaches "1" and is true. "0.5" stops at the point and is false, although the number
  // 0.5 is true.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace plat::foundation
