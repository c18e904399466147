/*
 * Turns a list of user infos into JSON and back. Both directions skip list items they cannot use
 * and go on with the rest. They differ in what that means: encode drops a user without an id,
 * while decodeWithData keeps any JSON object in the list, with or without one.
 */
#include "messaging/ui/contents/kit_contents.h"

#include <nlohmann/json.hpp>

std::shared_ptr<TLUserInfoUpdateMessage> TLUserInfoUpdateMessage::initWithUserInfoList(TLUserInfoList list) {
  auto m = std::make_shared<TLUserInfoUpdateMessage>();
  m->userInfoList = std::move(list);
  return m;
}

std::optional<std::string> TLUserInfoUpdateMessage::encode() const {
  nlohmann::json object = nlohmann::json::object();
  // If the list has users but none with an id, an empty array is written, which decodeWithData
  // treats like a missing key.
  if (userInfoList && !userInfoList->empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& user : *userInfoList) {
      if (!user || !user->userId || user->userId->empty()) continue;
      nlohmann::json entry = {{"userId", *user->userId}};
      // The reported name: "user<id>" when none is stored.
      if (std::string name = user->name(); !name.empty()) entry["name"] = name;
      if (user->portraitUri && !user->portraitUri->empty()) entry["portraitUri"] = *user->portraitUri;
      list.push_back(std::move(entry));
    }
    object["updatedUserInfoList"] = std::move(list);
  }
  WriteSender(object);
  return Dump(object);
}

void TLUserInfoUpdateMessage::decodeWithData(const TLBytes& data) {
  if (!data) return;
  auto parsed = tldirect::Parse(data);
  if (!parsed || !parsed->is_object()) {
    // Input that does not parse to a JSON object is kept as raw bytes, and userInfoList stays as
    // it was.
    rawJSONData = data;
    return;
  }
  const nlohmann::json& object = *parsed;
  if (auto it = object.find("updatedUserInfoList"); it != object.end() && it->is_array() && !it->empty()) {
    TLUserInfoList list;
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      // A value of another type counts as absent.
      list.push_back(std::make_shared<TLUserInfo>(tldirect::Text(element, "userId"), tldirect::Text(element, "name"),
                                                  tldirect::Text(element, "portraitUri")));
    }
    userInfoList = std::move(list);
  }
  auto user = object.find("user");
  // Called even when the object has no user entry; it then gets nullptr.
  decodeUserInfo(user == object.end() ? nullptr : &*user);
}
