// JSON texts of the client library: parsing outside input with a nesting
// bound, and compact UTF-8 writing that never throws.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tljson {

// Deeper nesting is refused as if the text were no JSON, so that no reader
// recurses without bound over outside input.
constexpr int kMaxDepth = 256;

// The parsed value, or none for bytes that are no JSON (or nest too deeply).
std::optional<nlohmann::json> Parse(const std::string& bytes);
// The parsed value when it is an object, else none.
std::optional<nlohmann::json> ParseObject(const std::string& bytes);

// Compact text (no blanks); invalid UTF-8 in texts is replaced, never thrown.
std::string Dump(const nlohmann::json& value);
std::string Dump(const nlohmann::ordered_json& value);

}  // namespace tljson

namespace tljson {
// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool IsUtf8(const std::string& bytes);
// The bytes as a text when they are UTF-8, else none.
std::optional<std::string> Utf8Text(const std::string& bytes);
}  // namespace tljson
