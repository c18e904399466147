// The utils module's version and its check against the base module's.
#pragma once

namespace _zenmo_framework {

// "3.0.0".
const char* ZMKGetUtilsComponentVersion();
// 1 when the base module's version text equals the utils module's; else the
// two console lines and 0.
int ZMKCheckUtilsComponentVersion();

// Class initialisation of a utils class: the check runs once per class, on
// its first use; the result is not looked at.
template <class T>
void ZMKUtilsInitializeClass() {
  static const bool once = (ZMKCheckUtilsComponentVersion(), true);
  (void)once;
}

}  // namespace _zenmo_framework
