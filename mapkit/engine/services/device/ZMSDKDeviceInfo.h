// Device facts that the kit's public layer and start-up ask for: machine and
// model codes, screen scale and type, system version, channel, dates, bundle
// identifier, free memory and disk. Stateless: every call asks again.
#pragma once

#include <string>

namespace _zenmo_framework {

struct CGPoint {
  double x = 0;
  double y = 0;
};
struct CGSize {
  double width = 0;
  double height = 0;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};

class ZMSDKDeviceInfo {
 public:
  ZMSDKDeviceInfo() = delete;

  // The machine name ("iPhone7,2").
  static std::string platform();
  // Model code from the machine name (1 emulator, 2-5 iPod, 6-9 iPhone, 10
  // iPad, 0 other).
  static int detectModel();
  // Device code from the device's model string (1 and 11 simulators, 10 pad,
  // 2 iPod, 6-9 by machine name, 0 other).
  static unsigned int detectDevice();
  static bool isIPodTouch();
  static bool isOS4();
  static bool isEmulator();
  static std::string returnDeviceName(bool flag);
  // The main screen's scale; the native scale plus 0.5 where it is answered
  // (2.5 on a 2x screen), the plain scale on pads.
  static double retinaScreenScale();
  static std::string getSystemVersion();
  // The main screen's current mode in pixels.
  static CGSize getScreenSize();
  // The "channel" file of the main bundle without line ends; "faild" when it
  // is missing, empty or not UTF-8 text.
  static std::string getChannelID();
  // Today as year * 10000 + month * 100 + day.
  static long long getSystemTime();
  // Milliseconds since 1970 with six decimals.
  static std::string getSystemTimeStamp();
  static std::string getBundleID();
};

// Memory and disk figures of the device (a category on the device class).
class UIDeviceHelper {
 public:
  UIDeviceHelper() = delete;

  // Free memory in MiB; 2^63 when the statistics cannot be read.
  static double availableMemory();
  // Free bytes of the data volume; -1 when it cannot be examined.
  static long long availableDiskSpace();
  // Total bytes of the volume of the documents folder; 0 when it cannot be
  // examined.
  static double totalDiskSpace();
};

class UIDeviceScreen {
 public:
  UIDeviceScreen() = delete;

  // 1 small phone, 2 tall phone or other idiom, 3 taller phone, 4 pad
  // without scale, 5 pad.
  static int currentScreenType();
};

}  // namespace _zenmo_framework
