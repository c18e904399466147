// A public service's settings JSON and menus as the chat screens use them:
// the settings read into a profile, the menu made into items, and every
// item turned into the command a tap sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/client/contents/public_service_contents.h"
#include "messaging/client/extension/internal_client.h"
#include "messaging/client/model/json_text.h"
#include "messaging/client/services/public_service_profile.h"

namespace {

void Commands(const std::vector<TLPublicServiceMenuItemPtr>& items) {
  for (const auto& item : items) {
    if (item->type == 1 || item->type == 2) {
      if (auto command = TLPublicServiceCommandMessage::messageFromMenuItem(*item)) (void)command->encode();
    }
    if (item->subMenuItems) Commands(*item->subMenuItems);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TLPublicServiceProfile profile;
  profile.initContent(text);
  if (profile.menu) Commands(profile.menu->menuItems);
  if (auto parsed = tljson::Parse(text)) {
    Commands(TLIMInternalClient::sharedTLIMInternalClient().generatePublicServiceMenuItems(*parsed));
  }
  return 0;
}
