// The screens the chat screen's right button opens: the settings of one
// conversation and the profile of a public service.
#pragma once

#include "messaging/ui/screens/public_service/public_service_profile_view_controller.h"
#include "messaging/ui/screens/settings/setting_view_controller.h"
