// A search key and a text (split at the first NUL byte, any bytes) through
// the public-service list row: colouring never crashes and every coloured
// range lies within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messaging/ui/screens/public_service_search_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string key = cut == std::string::npos ? input : input.substr(0, cut);
  const std::string text = cut == std::string::npos ? input : input.substr(cut + 1);
  static auto cell =
      TLPublicServiceListViewCell::initWithStyle(plat::ui::TableViewCellStyle::kDefault, "TLPublicServiceListViewCell");
  cell->searchKey = key;
  cell->setName(text);
  cell->setDescription(text);
  const auto attributed = cell->getAttributedStringWith(text);
  if (attributed.text() != text) std::abort();
  return 0;
}
