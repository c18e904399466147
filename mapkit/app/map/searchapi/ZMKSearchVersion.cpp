/*
 * Compares the two modules' version texts exactly, so "3.0" does not match "3.0.0".
 */
#include "mapkit/app/map/searchapi/ZMKSearchVersion.h"

#include <string>

#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/log.h"

namespace _zenmo_framework {

namespace {
std::string BaseVersion() {
  const char* v = ZMKBaseComponentVersion();
  // A std::string must not be built from null; the empty text stands in and fails the comparison.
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

}  // namespace _zenmo_framework
