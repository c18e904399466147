// Public-service settings and menus from outside JSON: the input as a
// profile's settings text, as a menu array and as a profile's properties.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/extension/internal_client.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/services/public_service_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TLPublicServiceProfile profile;
  profile.initContent(text);
  if (auto parsed = tljson::Parse(text)) {
    (void)TLIMInternalClient::sharedTLIMInternalClient().generatePublicServiceMenuItems(*parsed);
    (void)TLPublicServiceMenuItem::menuItemFromJsonDic(*parsed);
    TLPublicServiceMenu menu;
    menu.decodeWithJsonDictionaryArray(*parsed);
    (void)TLPublicServiceProfile::publicServiceWithProperties(*parsed);
    if (parsed->is_object() && parsed->contains("menu"))
      (void)TLPublicServiceMenuItem::menuItemsFromJsonArray((*parsed)["menu"]);
  }
  return 0;
}
