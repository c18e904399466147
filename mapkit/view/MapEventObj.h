// The click event a confirmed tap builds from the gesture handler's hit
// records, the public label of a tapped POI, the ground image record and the
// indoor map information record.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapkit/engine/services/device/ZMSDKDeviceInfo.h"
#include "mapkit/view/MapGesture.h"
#include "platform/graphics/image.h"
#include "platform/ui/image.h"
#include "platform/location/coordinate.h"

namespace _zenmo_framework {

// One hit item.
class ZMGeoElement {
 public:
  std::string uid;
  int index = 0;
  std::optional<std::string> text;  // empty: no text
  ZMPoint pt;
};

// A traffic event under the tap; the times are local broken-down times.
class ZMItsEvent {
 public:
  std::shared_ptr<ZMGeoElement> geo;
  std::tm startTime{};
  std::tm endTime{};
  std::string strDetail;
  uint64_t timeStart = 0;
  uint64_t timeEnd = 0;
};

class ZMStreetScapeEvent {
 public:
  std::shared_ptr<ZMGeoElement> geo;
  float moveDir = 0;
};

class MapEventObj {
 public:
  std::vector<std::shared_ptr<ZMGeoElement>> dataset;
  std::shared_ptr<ZMItsEvent> itsEvent;
  std::shared_ptr<ZMStreetScapeEvent> streetScapeEvent;
  int nodeKind = 0;
};

// The label the user tapped, as the application sees it.
class ZMKMapPoi {
 public:
  std::string text;
  std::string uid;
  CLLocationCoordinate2D pt{};
};

// One ground image handed from the public map view to the GL map surface.
struct GroundData {
  double leftbottomX = 0;
  double leftbottomY = 0;
  double rightTopX = 0;
  double rightTopY = 0;
  bool isCenter = false;
  int32_t ID = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t width = 0;
  int32_t height = 0;
  float level = 0;
  int32_t ptx = 0;
  int32_t pty = 0;
  float alpha = 0;
  std::shared_ptr<plat::ui::Image> img;
  CGPoint anchor;
  CGRect bound;
};

// The focused indoor building: its id, current floor and floors.
class ZMKBaseIndoorMapInfo {
 public:
  std::string strID;
  std::string strFloor;
  std::vector<std::string> arrStrFloors;
};

// The click event of the hit records; null without records.
std::shared_ptr<MapEventObj> ZMBuildClickEvent(const CVArray<tag_PaoPaoAttribute, tag_PaoPaoAttribute&>& records);

// A moment in seconds since 1970 as local time at device.utc_offset_minutes.
std::tm ZMLocalTime(int64_t seconds);

}  // namespace _zenmo_framework
