// The kit's settings from "TLConfig.plist" in the main bundle's resource
// folder, read once on first use, with defaults for whatever is missing.
#pragma once

#include <cstdint>

class TLLocalConfiguration {
 public:
  static TLLocalConfiguration& sharedInstance();

  int32_t voiceEncodeBitRate = 5;  // AMR-NB mode 0-7
  bool csSuspendWhenLeave = true;
  float imageQuality = 0.3f;
  uint64_t imageWidth = 960;
  uint64_t imageHeight = 960;
  uint64_t thumbnailWidth = 240;
  uint64_t thumbnailHeight = 240;
  float thumbnailQuality = 0.3f;
  bool forceKeepAlive = false;
  uint64_t maxReconnectTimer = 64;  // seconds
  bool isOpenMessageReceipt = false;

  // The AMR-NB mode of a bit rate in bit/s; 5 for any rate that is no mode's.
  static int32_t ModeForBitRate(int64_t bitsPerSecond);

  // Reads the file again, as a new process would (tests).
  void reloadForTesting();

 private:
  TLLocalConfiguration();
};
