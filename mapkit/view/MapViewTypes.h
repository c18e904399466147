// Records and message numbers the map view side shares: the view-side status
// record, the engine messages it relays and the gesture messages it sends.
#pragma once

#include <cstdint>
#include <string>

#include "mapkit/engine/services/coord/ZMKGeometry.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::CVString;

// The view side's plain status record (all doubles and 64-bit integers).
struct ZMMapStatus {
  double fLevel = 0;
  double fRotation = 0;
  double fOverlooking = 0;
  ZMPoint ptCenter;
  ZMQuadrangle mapRound;
  ZMRect winRound;
  double centerXoffset = 0;
  double centerYoffset = 0;
};

// Engine messages the relay turns into notifications.
enum MapViewMessage : unsigned {
  MapViewMessageRedraw = 39,
  MapViewMessageStatusChanged = 41,
  MapViewMessageIndoor = 50,
  MapViewMessageHeatMapClean = 999,
  MapViewMessageEngineData = 65289,
  MapViewMessageReserved = 65299,
};

// Touch messages the surface sends to its controller; a point travels in
// wParam as x | y << 16.
enum MapGestureMessage : unsigned {
  MapGestureOverlook = 1,
  MapGestureMove = 3,
  MapGestureDown = 4,
  MapGestureUp = 5,
  MapGestureFling = 34,
  MapGestureZoomRotate = 8193,
};
// lParam of MapGestureZoomRotate.
constexpr int kGestureRotate = 1;
constexpr int kGestureZoom = 3;

// One relayed message; the notification's object is its address, valid only
// during the synchronous post.
struct _MsgParam_t {
  void* sender;
  uint32_t msgId;
  uint32_t wParam;
  int32_t lParam;
};

// The notification every map surface observes on ZMKNotificationCenter.
extern const char* const kZMKBasemapEngineMessage;

// The integer screen scale of the view side: retinaScreenScale truncated,
// never below 1 (a scale below 1 would otherwise give 0 and be divided by).
int ZMScreenScale();

// UTF-16 engine text to UTF-8 and back; false when the text cannot be
// converted (an unpaired surrogate).
bool ZMToUtf8(const CVString& text, std::string* out);
CVString ZMFromUtf8(const std::string& text);
// The UTF-8 text, empty when it cannot be converted.
std::string ZMUtf8(const CVString& text);

}  // namespace _zenmo_framework
