// The map module's version and its check against the base module's, shared
// by the map view and the offline map.
#pragma once

namespace _zenmo_framework {

// "3.0.0".
const char* ZMKGetMapComponentVersion();
// 1 when the base module's version text equals the map module's; else the
// two console lines and 0.
int ZMKCheckMapComponentVersion();

}  // namespace _zenmo_framework
