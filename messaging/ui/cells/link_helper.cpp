/*
 * Decides which addresses in a message may be opened or loaded as pictures, by looking at the text
 * of the scheme alone; nothing here parses the rest of the address.
 */
#include "messaging/ui/cells/link_helper.h"

#include <cctype>

// Surrounding white space is dropped first, and blank input gives none.
std::optional<std::string> TLMessageLinkURL(const std::string& link) {
  size_t from = 0, to = link.size();
  while (from < to && std::isspace(static_cast<unsigned char>(link[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(link[to - 1]))) --to;
  const std::string text = link.substr(from, to - from);
  if (text.empty()) return std::nullopt;
  // A scheme: a letter, then letters, digits, "+" or "-", then ":". A host
  // with a port ("a.cn:8080") has a dot before the colon and no scheme.
  size_t i = 0;
  if (std::isalpha(static_cast<unsigned char>(text[0]))) {
    i = 1;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '-'))
      ++i;
  }
  // With "mailto:x" the scan stops at i = 6 on the colon, so there is a scheme and the result is
  // none. With "a.cn/x" it stops at the dot and the text counts as having no scheme.
  if (i > 0 && i < text.size() && text[i] == ':') {
    std::string scheme = text.substr(0, i);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "http" || scheme == "https") return text;
    return std::nullopt;
  }
  return "http://" + text;
}

bool TLIsHttpURL(const std::string& url) {
  auto starts = [&](const char* scheme) {
    const size_t n = std::char_traits<char>::length(scheme);
    if (url.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}
