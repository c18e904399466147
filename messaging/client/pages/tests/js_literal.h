// Reads back the string literals the bridge writes into page scripts.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/codec.h"

namespace pagetest {

// Reads a single-quoted JavaScript string literal back into UTF-8 text, as
// a script engine would.
inline std::optional<std::string> ReadJsLiteral(const std::string& s) {
  if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '\n' || c == '\r') return std::nullopt;  // would end the literal or the line
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      return std::nullopt;  // a line terminator in older engines
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size() - 1) return std::nullopt;
    const char e = s[i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        if (i + 4 >= s.size()) return std::nullopt;
        const uint32_t cp = static_cast<uint32_t>(std::stoul(s.substr(i + 1, 4), nullptr, 16));
        plat::foundation::AppendUtf8(out, cp);
        i += 4;
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

}  // namespace pagetest
