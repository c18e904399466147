/*
 * Reads JSON bytes and converts single values, with its own locale-free scan for numbers in text.
 * DoubleValue hands text to LeadingNumber; IntegerValue takes integers directly and sends the rest
 * through DoubleValue and Clamp, and IntValue narrows that result. BoolValue scans text by itself,
 * because words such as "YES" have no leading number.
 */
#include "platform/foundation/json_reading.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace plat::foundation {

namespace {

// A fixed ASCII set, so the result does not depend on the locale as std::isspace does.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The leading decimal number of a text (from_chars is locale-free).
double LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  // The sign is kept aside because from_chars takes no "+". A second sign, as in "+-5", then fails
  // the digit test and gives 0.
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Digits or a point only: no "inf", "nan" or hexadecimal forms.
  if (i >= s.size() || !((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return 0;
  double v = 0;
  // Reading stops at the first character that cannot continue the number: "12abc" gives 12. A lone
  // "." passes the test above but is no number, and gives 0.
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves v alone: far too large or too small.
    size_t j = i;
    while (j < s.size() && s[j] == '0') ++j;
    const bool tiny = j < s.size() && s[j] == '.';
    v = tiny ? 0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return 0;
  }
  return negative ? -v : v;
}

template <class T>
T Clamp(double v) {
  // NaN must go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // For int64_t the maximum rounds up to 2^63 as a double, so ">=" also catches 2^63 itself, which
  // does not fit. Infinity, as from the text "1e999", ends here too.
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  return static_cast<T>(t);
}

}  // namespace

std::optional<nlohmann::json> JSONObjectWithData(std::string_view bytes, bool allowFragments) {
  nlohmann::json j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  // Without allowFragments a bare 42 or null is refused even though it parsed.
  if (!allowFragments && !j.is_object() && !j.is_array()) return std::nullopt;
  return j;
}

std::optional<double> DoubleValue(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return LeadingNumber(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<int64_t> IntegerValue(const nlohmann::json& value) {
  // Integers stay exact here: 9007199254740993 survives, while the same digits as text pass
  // through double and give 9007199254740992.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const uint64_t u = value.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
  }
  // Fractions and text lose their fraction toward zero: "-3.9" gives -3. Booleans have no number
  // value and give nullopt.
  const auto d = DoubleValue(value);
  if (!d) return std::nullopt;
  return Clamp<int64_t>(*d);
}

std::optional<int32_t> IntValue(const nlohmann::json& value) {
  const auto v = IntegerValue(value);
  if (!v) return std::nullopt;
  // Compared while still 64 bits wide; narrowing first would lose the high bits.
  if (*v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (*v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(*v);
}

std::optional<bool> BoolValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  // Nothing left after the zeros means "", "0" or "-000", all false.
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace plat::foundation
