// The log panel is the process's: a case that shows it takes down what an
// earlier case in the same process left (its button, panel and text).
#pragma once

#include "mapkit/vi/vos/vsi/ios/VLog.h"
#include "platform/ui/control.h"
#include "platform/ui/view.h"

namespace logpanel_reset {

inline void TakeDownLogPanel(_zenmo_vi::ZMLogService& service) {
  if (service.logButton) service.logButton->RemoveFromSuperview();
  if (service.logView) service.logView->RemoveFromSuperview();
  service.logButton.reset();
  service.logView.reset();
  service.logTextView.reset();
  service.clear();
}

}  // namespace logpanel_reset
