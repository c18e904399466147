// The client library keeps process-wide state (the core client and store,
// the connection status, the client object's timers, user and user
// defaults, the content registry, the discovery cache, the typing and
// live-location services, the sandbox's documents with the user's store): a
// case that starts the client object forgets what an earlier case in the
// same binary left there, as a fresh process would.
#pragma once

#include "messaging/client/discovery/tests/fresh_discovery.h"
#include "messaging/client/im/im_client.h"
#include "messaging/client/im/typing_status.h"
#include "messaging/client/location/real_time_location.h"
#include "messaging/client/status/connection_status.h"
#include "messaging/client/model/message_content.h"
#include "messaging/core/tests/fresh_core.h"
#include "platform/foundation/user_defaults.h"
#include "testing/support/test_support.h"

namespace testsupport {

inline void ForgetClient() {
  RunLeftoverMainTasks();
  // Timers of earlier cases would fire on this case's clock.
  TLIMClient::sharedTLIMClient().resetForTesting();
  TLConnectionStatusReporter::shared().reset();
  UseFreshSandbox();
  // The standard user defaults stay where they were first read.
  auto& defaults = plat::foundation::UserDefaults::Standard();
  for (const char* key : {kTLAppKeyDefaultsKey, kTLDeviceTokenDefaultsKey, kTLVoIPDeviceTokenDefaultsKey}) {
    defaults.Remove(key);
  }
  ForgetDiscovery();
  ForgetCore();
  TLMessageMapper::sharedMapper().setMessageTypeIdentifierMapping({});
  TLTypingStatusService::sharedService().resetForTesting();
  TLRealTimeLocationService::sharedService()->resetForTesting();
}

}  // namespace testsupport
