/*
 * Turns the start text into seconds after midnight, then compares the time of day with a window
 * that may wrap past midnight.
 */
#include "messaging/ui/facade/quiet_hours.h"

namespace {
constexpr int32_t kDay = 86400;

bool Two(const std::string& t, size_t at, int limit, int32_t* out) {
  const char a = t[at], b = t[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *out = (a - '0') * 10 + (b - '0');
  return *out < limit;
}
}  // namespace

std::optional<int32_t> TLQuietStartSeconds(const std::string& t) {
  // The length test comes first because Two() indexes the text without a bounds check.
  if (t.size() != 8 || t[2] != ':' || t[5] != ':') return std::nullopt;
  int32_t h, m, s;
  if (!Two(t, 0, 24, &h) || !Two(t, 3, 60, &m) || !Two(t, 6, 60, &s)) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

bool TLIsInQuietHours(const std::optional<std::string>& startTime, int64_t spanMinutes, int32_t secondsOfDay) {
  if (!startTime || startTime->empty()) return false;
  const auto start = TLQuietStartSeconds(*startTime);
  if (!start || spanMinutes < 0) return false;
  // Settled before end is computed, so a huge span can't overflow the multiplication.
  if (spanMinutes >= 1440) return true;
  const int64_t end = *start + spanMinutes * 60;
  const int64_t t = secondsOfDay;
  if (end < kDay) return t >= *start && t <= end;
  // 23:30:00 plus 120 minutes gives start 84600 and end 91800, so quiet is from 84600 on or up to
  // 5400 (01:30:00).
  return t >= *start || t <= end - kDay;
}
