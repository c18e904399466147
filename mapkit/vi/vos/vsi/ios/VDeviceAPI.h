// The engine's window on the device: folders, versions, screen, memory,
// disk, carrier, identifiers, and the location and compass service.
#pragma once

#include <cstdint>

#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vbase/VUtil.h"

namespace _zenmo_vi {

struct CVGpsDetailInfo {
  int32_t status = 1;  // 1 no fix (or location denied), 3 fix
  float longitude = 0;
  float latitude = 0;
  float course = 0;
  float speed = 0;
  float spare = 0;
  float accuracy = 0;
  uint16_t count1 = 0;
  uint16_t count2 = 0;
  tagVTime time{};
  int32_t valid = 0;  // 1 when filled from a location
};

struct CVCompassInfo {
  int32_t valid = 0;    // 1 once a heading arrived
  int32_t heading = 0;  // magnetic, whole degrees
  int32_t value = 0;    // low two bits of the tick at arrival
};

namespace vi_map {
class CVGpsObserver {
 public:
  virtual ~CVGpsObserver() = default;
  virtual void UpdateGPS(CVGpsDetailInfo* info) = 0;
};
}  // namespace vi_map

class CVDeviceAPI {
 public:
  // Folder paths end with "/". 1 on success, 0 on failure.
  static int GetDocumentsPath(CVString& path);
  static int GetCachesPath(CVString& path);
  static int GetBundlePath(CVString& path);
  // The same text, zero-terminated, into a buffer of capacity units.
  static int GetBundlePath(unsigned short* buffer, int capacity);
  static int GetSystemVersion(CVString& version);
  static int GetAppVersion(CVString& version);
  static int GetPlatformName(CVString& name);
  static int GetScreenSize(int* width, int* height);
  static int GetScreenScale(float* scale);
  static int GetDpi(int* dpi);
  static int GetMemoryInfo(int* totalMB, int* freeMB);
  static int GetDiskSpace(int* totalMB, int* freeMB);
  static int GetCarrier(int* operatorCode);
  static int CreateUUID(CVString& uuid);
  // Through the application object: 1 when the URL was opened, 0 when the
  // host installed no handler or it refused.
  static int OpenUrl(const CVString& url);
  static int Dial(const CVString& number);
  static int SetKeepScreenOn(int on);

  // Location service. The platform objects are driven on the main queue.
  static int StartGPS();
  static int StopGPS();
  // Takes the current fix through the update step (observers hear of a
  // changed record) and returns a copy of the stored record.
  static CVGpsDetailInfo GetGPSInfo();
  static int PauseGPS(int paused);
  static int AddGPSObserver(vi_map::CVGpsObserver* observer);
  static int RemoveGPSObserver(vi_map::CVGpsObserver* observer);
  // Forgets the stored location and heading records, as a new process starts
  // (tests that run many cases in one process). Call with the services stopped.
  static void ResetGPSRecord();
  static int StartCompass();
  static int StopCompass();
  static int GetCompassInfo(CVCompassInfo* info);

  // Called by the location service: the update step, and a new heading.
  static void UpdateGpsInfo(const CVGpsDetailInfo& info);
  static void UpdateCompassInfo(int heading);
};

}  // namespace _zenmo_vi
