// What a tapped address in a message becomes before it reaches a delegate:
// http and https (any case) as written, an address without a scheme with
// "http://" in front, and none for any other scheme ("javascript:",
// "file:", "ftp:"), which the cells treat as a plain tap.
#pragma once

#include <optional>
#include <string>

std::optional<std::string> TLMessageLinkURL(const std::string& link);

// True for an address that begins with "http://" or "https://" (any case)
// and has more after it: the only pictures the cells load.
bool TLIsHttpURL(const std::string& url);
