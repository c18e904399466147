#include "messaging/ui/utility/kit_format.h"

#include "platform/foundation/bundle.h"

namespace tlkit {

std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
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

std::string Localized(const std::string& key) {
  return plat::foundation::MainBundle::LocalizedString(key, "TelumaKit");
}

}  // namespace tlkit
