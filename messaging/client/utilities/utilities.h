// Class operations of the client library: Base64, image scaling and JPEG
// compression, folders, time text and the device facts sent to the core.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/image.h"

using TLImage = plat::graphics::Image;
using TLImagePtr = std::shared_ptr<const TLImage>;

class TLUtilities {
 public:
  // Base64 (RFC 4648 alphabet): blanks and "=" are skipped anywhere; any
  // other character outside the alphabet, or a final lone character, gives
  // none. An empty text gives empty data.
  static std::optional<std::string> dataWithBase64EncodedString(const std::string& text);
  // Padded with "="; an empty text for no bytes.
  static std::string base64EncodedStringFrom(const std::optional<std::string>& data);

  // Scaled by min(target w / w, target h / h) into a new image of that size
  // (points, scale 1), drawn from the origin. None for no image.
  static TLImagePtr imageByScalingAndCropSize(const TLImagePtr& image, plat::graphics::Size target);
  // A new image of the image's size times the factor.
  static TLImagePtr scaleImage(const TLImagePtr& image, double scale);
  // A new image of the target size with the image scaled by the smaller
  // ratio and centred (offsets cut to whole points).
  static TLImagePtr scaleToSize(plat::graphics::Size target, const TLImagePtr& original);
  // JPEG at quality 1; when longer than the limit, again at limit / length.
  static std::optional<std::string> compressedImageWithMaxDataLength(const TLImagePtr& image, size_t maxDataLength);
  static std::optional<std::string> compressedImageAndScalingSizeMaxDataLen(const TLImagePtr& image,
                                                                           plat::graphics::Size target,
                                                                           size_t maxDataLen);
  // JPEG of the image itself when both sides are smaller than the target's,
  // else of the image scaled to the target.
  static std::optional<std::string> compressedImageAndScalingSizePercent(const TLImagePtr& image,
                                                                        plat::graphics::Size target, float percent);
  static std::optional<std::string> compressedImage(const TLImagePtr& image, float percent);
  // The image that JPEG or PNG bytes hold, or none.
  static TLImagePtr imageWithData(const std::string& bytes);

  static bool excludeBackupKeyForURL(const std::string& path);
  static std::string teluDocumentsDirectory();
  static std::string teluImageCacheDirectory();
  static std::string applicationDocumentsDirectory();

  // Now as "yyyy-MM-dd HH:mm:ss" at the device's offset.
  static std::string currentSystemTime();
  // Mobile country code then network code (each empty when unknown).
  static std::string currentCarrier();
  static std::string currentNetWork();
  static std::string currentSystemVersion();
  static std::string currentDeviceModel();
  // The marketing name of a hardware machine identifier; unknown ones as is.
  static std::string DeviceModelForMachine(const std::string& machine);
};
