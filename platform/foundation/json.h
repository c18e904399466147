// JSON reading as the platform's serialisation does it: top-level fragments
// allowed, and the platform's number conversion of values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plat::foundation {

// The parsed value (an object, array, string, number, boolean or null at the
// top), or none when the text is not one JSON value.
std::optional<nlohmann::json> JsonRead(std::string_view text);

// A number gives its value; a text its leading number in the C locale
// ("12abc" 12, " 3.5" 3.5, "abc" 0); any other kind none.
std::optional<double> JsonNumberValue(const nlohmann::json& value);
// The number value truncated toward zero and held to 64 or 32 bits.
std::optional<int64_t> JsonIntegerValue(const nlohmann::json& value);
std::optional<int32_t> JsonIntValue(const nlohmann::json& value);
// A boolean gives itself, a number whether it is not 0, a text whether it
// starts (after white space, a sign and zeros) with "Y", "y", "T", "t" or a
// digit 1 to 9; any other kind none.
std::optional<bool> JsonBoolValue(const nlohmann::json& value);

}  // namespace plat::foundation
