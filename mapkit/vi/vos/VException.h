// The one channel of the base library's error texts.
#pragma once

#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_vi {

class CVException {
 public:
  virtual ~CVException() = default;
  // Reports an error text with the reporting module's tag ("vi/vos/vsi/VFile"
  // and the like) and the source position. May be called from any thread;
  // the texts are not kept or shown.
  static void SetLastError(const CVString& text, const char* module, const char* file, int line);
};

}  // namespace _zenmo_vi
