// Property lists in XML or binary form, told apart by their content, as
// nlohmann::json values. Integers keep their 64-bit sign (signed for negatives,
// unsigned above the signed range), data becomes a JSON binary value and a
// date the tagged object {"$date": seconds since 1970}.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace plat::plist {

enum class Format { kXml, kBinary };

// The JSON form of a date (seconds since 1970; the binary form keeps
// microseconds, the XML form whole seconds).
nlohmann::json Date(double unix_seconds);
bool IsDate(const nlohmann::json& value);

// Parses a whole property list; nullopt with the reason in *error when the
// bytes are no property list, or hold what Write cannot write (a text or key
// that is not UTF-8 or holds a NUL, a dictionary whose only key is "$date"
// with a number, which would be written back as a date). Nesting deeper than
// kMaxDepth is refused.
constexpr int kMaxDepth = 256;
std::optional<nlohmann::json> Parse(const std::string& bytes, std::string* error = nullptr);
// Writes a value; nullopt (with the reason) for a value a property list cannot
// hold: null, a date out of range, a text that is not UTF-8 or holds a NUL.
std::optional<std::string> Write(const nlohmann::json& value, Format format, std::string* error = nullptr);

std::optional<nlohmann::json> ReadFile(const std::string& path, std::string* error = nullptr);
// Writes through a temporary file in the same folder and renames it over the
// old one, so a failure leaves the old file as it was. False with the reason.
bool WriteFile(const std::string& path, const nlohmann::json& value, Format format, std::string* error = nullptr);

}  // namespace plat::plist
