// JSON reading as the platform's serialisation does it: top-level fragments
// allowed, and the platform's number conversion of values.
#pragma once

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

}  // namespace plat::foundation
