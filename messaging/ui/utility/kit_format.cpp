/*
 * Small text helpers that keep no state: they fill "%@" placeholders, trim blanks, test a link's
 * scheme and look up table texts. The caller joins them, for example by passing a localized text
 * in as the format.
 */
#include "messaging/ui/utility/kit_format.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/bundle.h"

namespace tlkit {

std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // Arguments are not scanned again: "%@ and %@" with only "%@" as argument gives "%@ and ".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@') {
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

std::string TrimSpaces(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsHttpUrl(const std::string& url) {
  std::string lower = url.substr(0, 8);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::string Localized(const std::string& key) {
  return plat::foundation::MainBundle::LocalizedString(key, "TelumaKit");
}

}  // namespace tlkit
