// The map control's interface as the layers and their data see it so far:
// references and the posted map messages.
#pragma once

#include "mapkit/engine/services/com/VComRegistry.h"

namespace _zenmo_framework {

class CMapStatus;

// Map message 39: the redraw requests of the layer data swap.
constexpr int kMapMessageRedraw = 39;
constexpr int kRedrawRetrySoon = 102;
constexpr int kRedrawNewData = 1000;

class IVMapbaseInterface : public IVInterface {
 public:
  // Drives redraws (39) and reloads (65289 with 11); returns -1.
  virtual int PostMapMessage(int message, int code, long argument) = 0;
};

}  // namespace _zenmo_framework
