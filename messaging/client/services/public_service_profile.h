// A public-service account, its menu and menu items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "messaging/client/model/user_objects.h"
#include "platform/location/location.h"

namespace Teluma {
struct AccountRecord;
struct ServiceProfileRecord;
}  // namespace Teluma

class TLPublicServiceMenuItem;
using TLPublicServiceMenuItemPtr = std::shared_ptr<TLPublicServiceMenuItem>;

class TLPublicServiceMenuItem {
 public:
  TLText id;
  TLText name;
  TLText url;
  uint64_t type = 0;  // 0: a group, its entries in subMenuItems
  std::optional<std::vector<TLPublicServiceMenuItemPtr>> subMenuItems;

  // Groups nest at most this deep (as the page bridge's arrays do); deeper
  // entries are dropped. The service uses two levels.
  static constexpr int kMaxMenuDepth = 16;

  // Elements that are not objects are skipped.
  static TLPublicServiceMenuItemPtr menuItemFromJsonDic(const nlohmann::json& dictionary);
  static std::vector<TLPublicServiceMenuItemPtr> menuItemsFromJsonArray(const nlohmann::json& array);
};

class TLPublicServiceMenu {
 public:
  std::vector<TLPublicServiceMenuItemPtr> menuItems;
  void decodeWithJsonDictionaryArray(const nlohmann::json& array);
};

class TLPublicServiceDataSource {
 public:
  virtual ~TLPublicServiceDataSource() = default;
  virtual bool respondsToIsNeedAuthorization() const { return false; }
  virtual void isNeedAuthorizationForPublicServiceType(uint32_t /*type*/, const std::string& /*publicServiceId*/,
                                                       const std::string& /*publicServiceName*/,
                                                       std::function<void(bool)> /*completion*/) {}
  virtual void getCurrentUserDetailInfoWithCompletion(
      std::function<void(std::shared_ptr<TLDetailUserInfo>)> completion) = 0;
};

class TLPublicServiceProfile {
 public:
  bool followed = false;
  bool isFollowed() const { return followed; }
  bool global = false;
  bool isGlobal() const { return global; }
  TLText name;
  TLText introduction;
  TLText publicServiceId;
  TLText portraitUrl;
  TLText owner;
  TLText ownerUrl;
  TLText publicServiceTel;
  TLText histroyMsgUrl;
  std::optional<plat::location::Location> location;
  TLText scope;
  uint64_t publicServiceType = 0;
  std::shared_ptr<TLPublicServiceMenu> menu;
  nlohmann::json jsonDict;  // null unless built from a dictionary

  // Reads the account's settings JSON; text that is no JSON object changes
  // nothing.
  void initContent(const TLText& settings);
  static std::shared_ptr<TLPublicServiceProfile> publicServiceWithProperties(const nlohmann::json& properties);
  // From the core's records: id, name, portrait, type, then the settings.
  static std::shared_ptr<TLPublicServiceProfile> FromRecord(const Teluma::AccountRecord& record);
  static std::shared_ptr<TLPublicServiceProfile> FromRecord(const Teluma::ServiceProfileRecord& record);
};
