// The search module's version and its check against the base module's.
#pragma once

namespace _zenmo_framework {

// "3.0.0".
const char* ZMKGetSearchComponentVersion();
// 1 when the base module's version text equals the search module's; else the
// two console lines and 0. No state: every failing call writes them again.
int ZMKCheckSearchComponentVersion();

}  // namespace _zenmo_framework
