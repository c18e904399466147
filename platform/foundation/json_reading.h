// The platform's JSON reading and the value conversions of its number and
// text objects (numbers in the C locale, whatever the process locale).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plat::foundation {

// The parsed value of UTF-8 JSON text; nullopt when it does not parse, or
// when its top level is not an object or array and fragments are not allowed.
std::optional<nlohmann::json> JSONObjectWithData(std::string_view bytes, bool allowFragments);

// Conversions as the platform's number and text objects answer them: a number
// gives its value; a text its leading number after white space ("12abc" 12,
// "abc" 0, " 3.5" 3.5); any other kind gives no value.
std::optional<double> DoubleValue(const nlohmann::json& value);
// Truncated toward zero and held to the 64-bit range.
std::optional<int64_t> IntegerValue(const nlohmann::json& value);
// A 32-bit integer, held to that range.
std::optional<int32_t> IntValue(const nlohmann::json& value);
// A boolean gives itself, a number whether it is not 0, a text whether it
// starts (after white space, a sign and zeros) with "Y", "y", "T", "t" or a
// digit 1 to 9.
std::optional<bool> BoolValue(const nlohmann::json& value);

}  // namespace plat::foundation
