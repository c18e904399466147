// Whether a time of day lies in the user's push quiet hours: a window that
// begins at a "HH:mm:ss" start and lasts a span of minutes, both ends
// included, running on past midnight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Seconds after midnight of a strict "HH:mm:ss" text; none for anything else.
std::optional<int32_t> TLQuietStartSeconds(const std::string& text);

// A missing or malformed start, or a negative span, makes nothing quiet; a
// span of a whole day (1,440 minutes) or more makes every time quiet.
bool TLIsInQuietHours(const std::optional<std::string>& startTime, int64_t spanMinutes, int32_t secondsOfDay);
