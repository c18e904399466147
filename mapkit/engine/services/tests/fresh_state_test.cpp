// Run whole, this binary's cases share one process. Before each case the
// process-wide state the services keep goes back to what a new process has:
// the settings' overrides, the sandbox (keychain items, stores), the component
// registry, the client pool an engine start keeps, and the national offset's
// state.
#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/coord/CoordNationalOffset.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace fresh_state_test {

void ResetServices() {
  testsupport::UseFreshSandbox();
  plat::settings::ResetForTesting();
  _zenmo_framework::CVComRegistry::UnInit();
  _zenmo_framework::CAppMan::GetInstance()->ReleaseClientPool();
  _zenmo_framework::CoordNationalOffsetReset();
}

const bool kRegistered = (testsupport::ResetBeforeEachTest(&ResetServices), true);

}  // namespace fresh_state_test
