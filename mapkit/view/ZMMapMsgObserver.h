// The map view side's one bus observer: relays the engine's map view
// messages as "zmk_basemap_engine_message" on the kit's notification centre.
#pragma once

#include "mapkit/view/MapViewTypes.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"

namespace _zenmo_vi::vi_map {

class ZMMapMsgObserver : public CVMsgObserver {
 public:
  // Attaches to 39, 65289, 65299, 41, 999 and 50, in this order.
  ZMMapMsgObserver();
  ~ZMMapMsgObserver() override;
  ZMMapMsgObserver(const ZMMapMsgObserver&) = delete;
  ZMMapMsgObserver& operator=(const ZMMapMsgObserver&) = delete;

  // Posts the relayed ids; 0 lets 65289 and unrelayed ids go on to later
  // observers, 1 stops the other relayed ids.
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override;
};

}  // namespace _zenmo_vi::vi_map
