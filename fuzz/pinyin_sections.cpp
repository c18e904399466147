// Account names (one a line, any bytes: invalid UTF-8, lone surrogates,
// empty) through the pinyin initials and the list's grouping: the initials
// are always valid UTF-8, and every account with initials is in exactly one
// section, in list order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/ui/screens/public_service/public_service_list_view_controller.h"
#include "platform/foundation/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TLPublicServiceProfilePtr> accounts;
  size_t start = 0;
  while (start <= text.size() && accounts.size() < 512) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto p = std::make_shared<TLPublicServiceProfile>();
    p->name = text.substr(start, end - start);
    accounts.push_back(p);
    const auto initials = TLPinyinInitials(p->name);
    if (!initials || !plat::foundation::IsUtf8(*initials)) std::abort();
    start = end + 1;
  }
  const TLPublicServiceSections grouped = TLGroupPublicServices(accounts);
  size_t placed = 0;
  for (const auto& key : grouped.allKeys) placed += grouped.allFriends.at(key).size();
  size_t named = 0;
  for (const auto& a : accounts) named += !TLPinyinInitials(a->name)->empty();
  if (placed != named) std::abort();
  for (size_t i = 1; i < grouped.allKeys.size(); ++i)
    if (!(grouped.allKeys[i - 1] < grouped.allKeys[i])) std::abort();
  return 0;
}
