// Run whole, this binary's cases share one process. Before each case the
// process-wide state they read goes back to what a new process has: the
// settings' overrides, the sandbox, and the name resolver's stand-in and
// cache (an earlier case's entries would be refreshed or found by a later one).
#include "mapkit/vi/vos/vsi/ios/VDNSCache.h"
#include "platform/settings/settings.h"
#include "testing/support/test_support.h"

namespace vi_fresh_state {

void ResetVi() {
  testsupport::UseFreshSandbox();
  plat::settings::ResetForTesting();
  _zenmo_vi::CVDNSParser::SetResolveFunction(nullptr, nullptr);
  _zenmo_vi::CVDNSCache::ReleaseInstance();
}

const bool kRegistered = (testsupport::ResetBeforeEachTest(&ResetVi), true);

}  // namespace vi_fresh_state
