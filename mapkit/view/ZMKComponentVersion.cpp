/*
 * Compares the two modules' version texts; a null base version counts as a mismatch, which is only
 * logged and returned as 0, so refusing to go on is the caller's part.
 */
#include "mapkit/view/ZMKComponentVersion.h"

#include <cstring>

#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

const char* ZMKGetMapComponentVersion() { return "3.0.0"; }

int ZMKCheckMapComponentVersion() {
  const char* base = ZMKBaseComponentVersion();
  if (base != nullptr && std::strcmp(base, ZMKGetMapComponentVersion()) == 0) return 1;
  plat::foundation::Log("/****** ZenmoMapAPI 重要提醒 ******/");
  plat::foundation::Log("map组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用");
  return 0;
}

}  // namespace _zenmo_framework
