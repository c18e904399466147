/*
 * Turns outside bytes into JSON values and values back into compact text, reporting bad input as
 * an empty optional instead of an exception. Parse counts brackets before it runs the parser,
 * ParseObject adds a type check on top, and Utf8Text guards texts that start out as raw bytes.
 */
#include "messaging/client/model/json_text.h"

#include "platform/foundation/codec.h"

namespace tljson {

namespace {
// Whether brackets outside strings nest deeper than the bound; a cheap scan
// that spares the parser a callback per value.
bool TooDeep(const std::string& bytes) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 256th open bracket still passes and the 257th is refused. Brackets inside strings are
      // skipped, so a text value full of them adds no depth.
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
}  // namespace

std::optional<nlohmann::json> Parse(const std::string& bytes) {
  if (TooDeep(bytes)) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value, which has to be caught
  // here before a caller reads it.
  nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> ParseObject(const std::string& bytes) {
  auto value = Parse(bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tljson

namespace tljson {

bool IsUtf8(const std::string& bytes) { return plat::foundation::IsUtf8(bytes); }

std::optional<std::string> Utf8Text(const std::string& bytes) {
  if (!IsUtf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace tljson
