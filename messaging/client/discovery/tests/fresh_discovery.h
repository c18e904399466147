// The discovery cache is the process's (the user defaults and the manager's
// answer in memory): a case that must ask discovery itself, as a fresh
// process does, forgets what an earlier case in the same binary cached.
#pragma once

#include "messaging/client/discovery/navi_data_manager.h"

namespace testsupport {

inline void ForgetDiscovery() {
  TLNaviDataManager::sharedInstance().clearNaviData();
  TLNaviDataManager::sharedInstance().resetForTesting();
}

}  // namespace testsupport
