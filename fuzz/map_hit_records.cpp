// A tap's hit-test result from outside: the input is the result bundle's
// JSON. The gesture handler reads its records and the click event is built.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mapkit/view/MapEventObj.h"
#include "mapkit/view/MapGesture.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/mapview/recording_map_control.h"

using namespace _zenmo_framework;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int tables = _zenmo_vi::CVCMMap::InitTables();
  (void)tables;
  if (size > (1u << 20)) return 0;
  mapview_testing::RecordingMapControl control;
  control.status.fLevel = 18;
  control.script.hitJson = std::string(reinterpret_cast<const char*>(data), size);
  CMapGesture gesture;
  gesture.m_mapControl = &control;
  gesture.m_minZoomLevel = 3;
  gesture.m_maxZoomLevel = 22;
  if (gesture.HandleMessage(MapGestureUp, 1, 100 | (50 << 16)) == 1) {
    std::shared_ptr<MapEventObj> event = ZMBuildClickEvent(gesture.m_PaopaoAtt);
    if (event && event->itsEvent) (void)event->itsEvent->startTime.tm_hour;
  }
  return 0;
}
