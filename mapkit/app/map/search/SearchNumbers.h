// The leading decimal integer of a text, as the platform's string integer
// value reads it (white space, an optional sign, digits), held to 32 bits:
// answers may carry digit runs of any length.
#pragma once

#include <cstdint>
#include <string_view>

namespace _zenmo_framework {

inline int32_t LeadingInt32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const int64_t limit = negative ? int64_t{2147483648} : int64_t{2147483647};
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value >= limit) {
      value = limit;
      break;  // saturated: further digits cannot bring it back
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace _zenmo_framework
