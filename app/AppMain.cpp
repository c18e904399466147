/*
 * Ties names to factories and then starts the platform's main loop, which finds the delegate by
 * its name.
 */
#include "app/AppMain.h"

#include "app/AppDelegate.h"
#include "app/IMManager.h"
#include "app/ScanManager.h"
#include "app/orgmap/OrgMapViewManager.h"
#include "platform/script/view_manager.h"
#include "app/ShareManager.h"
#include "app/UriManager.h"
#include "platform/script/script.h"
#include "platform/ui/application.h"

namespace hejudao {

void RegisterAppClasses() {
  // The name must match the one AppMain passes to ApplicationMain. The factories use make_shared
  // because AppDelegate, IMManager and ScanManager call shared_from_this() on themselves.
  plat::ui::RegisterApplicationDelegateClass("AppDelegate", [] { return std::make_shared<AppDelegate>(); });
  plat::script::RegisterModuleClass("IMManager", [] { return std::make_shared<IMManager>(); });
  plat::script::RegisterViewManagerClass("OrgMap", [] { return std::make_shared<OrgMapViewManager>(); });
  plat::script::RegisterModuleClass("ScanManager", [] { return std::make_shared<ScanManager>(); });
  plat::script::RegisterModuleClass("ShareManager", [] { return std::make_shared<ShareManager>(); });
  plat::script::RegisterModuleClass("UriManager", [] { return std::make_shared<UriManager>(); });
}

int AppMain(int argc, char** argv) {
  // Has to come first, since ApplicationMain is given only a name and runs the application from
  // there.
  RegisterAppClasses();
  return plat::ui::ApplicationMain(argc, argv, "AppDelegate");
}

}  // namespace hejudao
