// Dates as text. Patterns use y, M, d, H, m, s (the count gives the least
// number of digits; "yy" is the year of the century) and quoted text
// ('...', '' for a quote); any other character stands for itself. Times are
// shown and read at the device's offset from UTC.
#pragma once

#include <optional>
#include <string>

namespace plat::foundation {

// The setting device.utc_offset_minutes, else this machine's offset at that
// time (seconds since 1970).
int UtcOffsetMinutes(double unix_seconds);

std::string FormatDate(double unix_seconds, const std::string& pattern);
// Seconds since 1970 of a text that matches the pattern whole; fields the
// pattern lacks are taken from 2000-01-01 00:00:00. nullopt when it does not
// match or names no real date.
std::optional<double> ParseDate(const std::string& text, const std::string& pattern);

}  // namespace plat::foundation
