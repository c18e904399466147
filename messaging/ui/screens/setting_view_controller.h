// The screens the chat screen's right button opens, as far as the chat
// screen sets them up: the settings of one conversation and the profile of a
// public service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "messaging/client/model/user_objects.h"
#include "messaging/client/services/public_service_profile.h"
#include "messaging/ui/screens/base_view_controller.h"
#include "messaging/ui/screens/settings/setting_view_controller.h"

class TLPublicServiceProfileViewController : public TLBaseViewController {
 public:
  void setServiceProfile(std::shared_ptr<TLPublicServiceProfile> profile) { serviceProfile = std::move(profile); }
  std::shared_ptr<TLPublicServiceProfile> serviceProfile;
  bool fromConversation = false;
};
