#include "mapkit/app/map/searchapi/ZMKSearchVersion.h"

#include <mutex>

#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {
std::mutex g_versionLock;
std::optional<std::string> g_baseOverride;

std::string BaseVersion() {
  std::lock_guard<std::mutex> g(g_versionLock);
  if (g_baseOverride) return *g_baseOverride;
  const char* v = ZMKBaseComponentVersion();
  return v != nullptr ? v : "";
}
}  // namespace

const char* ZMKGetSearchComponentVersion() { return "3.0.0"; }

int ZMKCheckSearchComponentVersion() {
  if (BaseVersion() == ZMKGetSearchComponentVersion()) return 1;
  plat::foundation::Log("/****** ZenmoMapAPI 重要提醒 ******/");
  plat::foundation::Log("search组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
  return 0;
}

void SetBaseComponentVersionForTesting(std::optional<std::string> version) {
  std::lock_guard<std::mutex> g(g_versionLock);
  g_baseOverride = std::move(version);
}

}  // namespace _zenmo_framework
