// Texts from the strings table used as formats: each "%@" takes the next
// argument and nothing else is read as a directive, so a table text can
// never reach a printf-style call.
#pragma once

#include <string>
#include <vector>

namespace tlkit {

// "%@" is replaced by the arguments in order (an empty text once they run
// out); every other character, "%" included, is kept.
std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args);

// Spaces and tabs trimmed from both ends; line breaks are kept.
std::string TrimSpaces(const std::string& text);

// Whether a link is a web address (http or https, any case): the only
// links the kit opens in its pages.
bool IsHttpUrl(const std::string& url);

// The text of key in the kit's table "TelumaKit" of the main bundle.
std::string Localized(const std::string& key);

}  // namespace tlkit
