/*
 * Builds menu trees and service profiles from JSON and from the core's records. Menus are read by
 * two functions that call each other and count the depth as they go down. Both record types pass
 * through one template, which copies the plain fields and then lets initContent read the settings,
 * including any menu. A property dictionary takes a separate path with partly different key names
 * and fills neither the menu nor the type.
 */
#include "messaging/client/services/public_service_profile.h"

#include <cstdlib>

#include "messaging/client/model/json_text.h"
#include "messaging/client/model/message_content.h"
#include "messaging/core/store_records.h"

namespace {

// Declared ahead because ItemFrom and ItemsFrom call each other.
std::vector<TLPublicServiceMenuItemPtr> ItemsFrom(const nlohmann::json& array, int depth);

// depth is the level of the list that holds the item, 0 at the top.
TLPublicServiceMenuItemPtr ItemFrom(const nlohmann::json& dict, int depth) {
  auto item = std::make_shared<TLPublicServiceMenuItem>();
  item->id = tldirect::Text(dict, "id");
  item->name = tldirect::Text(dict, "name");
  item->url = tldirect::Text(dict, "url");
  item->type = static_cast<uint64_t>(tldirect::Integer(dict, "type"));
  // Just type 0 gets a sub-item list, even an empty one; for other types the optional stays unset,
  // which is how a leaf differs from an empty group.
  if (item->type == 0) {
    auto it = dict.find("children");
    // With a limit of 16, a group at depth 14 still reads its children at depth 15, while a group
    // at depth 15 gets an empty list. This bounds the recursion, and so the stack, however deep
    // the JSON is.
    item->subMenuItems =
        it != dict.end() && depth + 1 < TLPublicServiceMenuItem::kMaxMenuDepth ? ItemsFrom(*it, depth + 1)
                                                                              : std::vector<TLPublicServiceMenuItemPtr>{};
  }
  return item;
}

std::vector<TLPublicServiceMenuItemPtr> ItemsFrom(const nlohmann::json& array, int depth) {
  std::vector<TLPublicServiceMenuItemPtr> items;
  if (!array.is_array()) return items;
  for (const auto& e : array)
    if (e.is_object()) items.push_back(ItemFrom(e, depth));
  return items;
}

}  // namespace

TLPublicServiceMenuItemPtr TLPublicServiceMenuItem::menuItemFromJsonDic(const nlohmann::json& dictionary) {
  if (!dictionary.is_object()) return nullptr;
  return ItemFrom(dictionary, 0);
}

std::vector<TLPublicServiceMenuItemPtr> TLPublicServiceMenuItem::menuItemsFromJsonArray(const nlohmann::json& array) {
  return ItemsFrom(array, 0);
}

// Replaces the old items; input that is not an array leaves the list empty.
void TLPublicServiceMenu::decodeWithJsonDictionaryArray(const nlohmann::json& array) {
  menuItems = TLPublicServiceMenuItem::menuItemsFromJsonArray(array);
}

// May be called again on a filled profile: introduction and both flags are overwritten, but an
// earlier menu stays unless the new settings bring a non-empty array.
void TLPublicServiceProfile::initContent(const TLText& settings) {
  if (!settings) return;
  auto parsed = tljson::ParseObject(*settings);
  if (!parsed) return;
  introduction = tldirect::Text(*parsed, "introduction");
  followed = tldirect::Truth(*parsed, "follow");
  global = tldirect::Truth(*parsed, "isGlobal");
  auto m = parsed->find("menu");
  // The test looks at the raw array, so [1] still sets a menu, though one without items.
  if (m != parsed->end() && m->is_array() && !m->empty()) {
    menu = std::make_shared<TLPublicServiceMenu>();
    menu->menuItems = TLPublicServiceMenuItem::menuItemsFromJsonArray(*m);
  }
}

// Returns a profile even for input that is not an object, then with its defaults, so callers need
// no null check.
std::shared_ptr<TLPublicServiceProfile> TLPublicServiceProfile::publicServiceWithProperties(
    const nlohmann::json& properties) {
  auto p = std::make_shared<TLPublicServiceProfile>();
  if (!properties.is_object()) return p;
  p->jsonDict = properties;
  p->name = tldirect::Text(properties, "name");
  p->introduction = tldirect::Text(properties, "descriptions");
  p->publicServiceId = tldirect::Text(properties, "userID");
  p->portraitUrl = tldirect::Text(properties, "thumbnailUrl");
  p->owner = tldirect::Text(properties, "owner");
  p->ownerUrl = tldirect::Text(properties, "ownerUrl");
  p->publicServiceTel = tldirect::Text(properties, "serviceTel");
  p->histroyMsgUrl = tldirect::Text(properties, "histroyMsgUrl");
  p->scope = tldirect::Text(properties, "scope");
  p->followed = tldirect::Truth(properties, "followed");
  p->global = tldirect::Truth(properties, "isGlobal");
  // Takes a number or numeric text: 31.5 and "31.5" both give 31.5. A missing key, another JSON
  // type or text that does not start with a number gives 0.
  auto number = [&](const char* key) {
    auto it = properties.find(key);
    if (it == properties.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return std::strtod(it->get_ref<const std::string&>().c_str(), nullptr);
    return 0.0;
  };
  plat::location::Location loc;
  loc.latitude = number("latitude");
  loc.longitude = number("longitude");
  // Set for every object, so a location of 0,0 can also mean that no coordinates came.
  p->location = loc;
  return p;
}

namespace {
// The records share these field names except for the type, which is why the caller passes it in.
template <class Record>
std::shared_ptr<TLPublicServiceProfile> FromFields(const Record& record, int32_t type) {
  auto p = std::make_shared<TLPublicServiceProfile>();
  p->publicServiceId = record.account_id;
  p->name = record.name;
  p->portraitUrl = record.portrait_url;
  p->publicServiceType = static_cast<uint64_t>(type);
  p->initContent(record.settings);
  return p;
}
}  // namespace

std::shared_ptr<TLPublicServiceProfile> TLPublicServiceProfile::FromRecord(const Teluma::AccountRecord& record) {
  return FromFields(record, record.account_type);
}

std::shared_ptr<TLPublicServiceProfile> TLPublicServiceProfile::FromRecord(const Teluma::ServiceProfileRecord& record) {
  return FromFields(record, record.conversation_type);
}
