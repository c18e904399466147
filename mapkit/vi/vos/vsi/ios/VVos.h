// Counted start and stop of the base library's process-wide state.
#pragma once

namespace _zenmo_vi {

class CVVos {
 public:
  // Only the first call does the work: code page tables, the file layer and
  // the event group. 1 on success, 0 when the tables cannot be loaded.
  static int GlobalInit();
  // The call that matches the first start undoes it.
  static void GlobalUnInit();
};

}  // namespace _zenmo_vi
