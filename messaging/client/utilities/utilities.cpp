/*
 * Helpers for Base64, images, folder paths and facts about the device. Scaling works out a size in
 * points, draws the picture on a canvas of scale 1 and leaves encoding to a separate step, so the
 * same drawing serves plain and compressed results. A missing image or a failed step comes back as
 * a null pointer or an empty optional, which callers must test. Encoder and decoder share one
 * alphabet, from which the decoding table is built.
 */
#include "messaging/client/utilities/utilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "messaging/client/utilities/reachability.h"
#include "platform/clock/clock.h"
#include "platform/device/device.h"
#include "platform/foundation/backup.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/paths.h"
#include "platform/settings/sandbox.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet on first use: 'A' gives 0, '/' gives 63 and a character outside it -1. The
// table has 256 entries so that any unsigned byte is a valid index, and being static it outlives
// the call.
const int8_t* DecodeTable() {
  static const auto table = [] {
    std::vector<int8_t> t(256, -1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table.data();
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> Jpeg(const TLImage& image, double quality) {
  std::vector<uint8_t> out;
  if (!plat::graphics::EncodeJpeg(image, quality, &out)) return std::nullopt;
  return std::string(out.begin(), out.end());
}

// At canvas scale 1 a size in points is also the size in pixels, so an image of scale 2 loses its
// extra pixels here. Where the picture does not cover the canvas, the result stays transparent.
TLImagePtr Draw(const TLImage& image, double canvasW, double canvasH, double x, double y, double w, double h) {
  plat::graphics::Canvas canvas(canvasW, canvasH, 1.0);
  if (!canvas.valid()) return nullptr;
  canvas.DrawImage(image, x, y, w, h);
  return std::make_shared<TLImage>(canvas.ToImage());
}

}  // namespace

// Gathers six bits a character in acc; four characters make 24 bits, which leave as three bytes.
// What remains at the end is told by count, not by the padding, so "TWE" and "TWE=" both give
// "Ma".
std::optional<std::string> TLUtilities::dataWithBase64EncodedString(const std::string& text) {
  const int8_t* table = DecodeTable();
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (IsBlank(c) || c == '=') continue;
    int v = table[c];
    // One foreign character fails the whole text, and the bytes decoded so far are dropped.
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      count = 0;
    }
  }
  // A single character carries six bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the lower 4 are filling. "TQ" is 19 and 16, together
  // 0x4D0, and the shift leaves 0x4D, 'M'.
  if (count == 2) out.push_back(static_cast<char>((acc >> 4) & 0xFF));
  // Three characters hold 18 bits: two bytes and 2 bits of filling, hence the shifts by 10 and 2.
  if (count == 3) {
    out.push_back(static_cast<char>((acc >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc >> 2) & 0xFF));
  }
  return out;
}

std::string TLUtilities::base64EncodedStringFrom(const std::optional<std::string>& data) {
  // Missing and empty data both encode to an empty string, so the result does not tell them apart.
  if (!data) return "";
  const std::string& in = *data;
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as a sum because size() - 2 would wrap around for input shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    // v has 24 bits, so this shift leaves six and needs no mask, unlike the ones after it.
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left fills two characters: 'M' is 0x4D, which gives 19 and 16, so "TQ==".
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left give 16 bits, filled up to 18 for three characters: "Ma" becomes "TWE=".
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Fits the whole image inside the target and keeps its proportions; nothing is cut off. The result
// has the fitted size, not the target's: 480 by 960 into 240 by 240 gives 120 by 240. A small
// image is enlarged.
TLImagePtr TLUtilities::imageByScalingAndCropSize(const TLImagePtr& image, plat::graphics::Size target) {
  if (!image || image->width <= 0 || image->height <= 0) return nullptr;
  double w = image->PointWidth(), h = image->PointHeight();
  double s = std::min(target.width / w, target.height / h);
  // Put as a negation so that NaN is refused along with zero and negative factors.
  if (!(s > 0) || !std::isfinite(s)) return nullptr;
  return Draw(*image, w * s, h * s, 0, 0, w * s, h * s);
}

// The factor applies to points, not pixels: an image of 30 by 20 points with factor 2 gives 60 by
// 40 pixels.
TLImagePtr TLUtilities::scaleImage(const TLImagePtr& image, double scale) {
  if (!image || image->width <= 0 || image->height <= 0 || !(scale > 0)) return nullptr;
  double w = image->PointWidth() * scale, h = image->PointHeight() * scale;
  return Draw(*image, w, h, 0, 0, w, h);
}

// Uses the same fit as imageByScalingAndCropSize, but the canvas keeps the full target size and
// the picture is centred on it.
TLImagePtr TLUtilities::scaleToSize(plat::graphics::Size target, const TLImagePtr& original) {
  if (!original || original->width <= 0 || original->height <= 0) return nullptr;
  double w = original->PointWidth(), h = original->PointHeight();
  double s = std::min(target.width / w, target.height / h);
  if (!(s > 0) || !std::isfinite(s)) return nullptr;
  double sw = w * s, sh = h * s;
  // Whole offsets keep the picture on the pixel grid. A rest of 51 gives 25 instead of 25.5, so
  // the odd pixel falls to the right or the bottom.
  double x = std::trunc((target.width - sw) / 2), y = std::trunc((target.height - sh) / 2);
  return Draw(*original, target.width, target.height, x, y, sw, sh);
}

std::optional<std::string> TLUtilities::compressedImageWithMaxDataLength(const TLImagePtr& image,
                                                                         size_t maxDataLength) {
  if (!image) return std::nullopt;
  auto data = Jpeg(*image, 1.0);
  if (data && data->size() > maxDataLength) {
    // The quality is the share of the first result that the limit allows: 50000 of 200000 bytes
    // gives 0.25. There is just this one further pass, and its size is not compared with the
    // limit.
    data = Jpeg(*image, static_cast<double>(maxDataLength) / static_cast<double>(data->size()));
  }
  return data;
}

std::optional<std::string> TLUtilities::compressedImageAndScalingSizeMaxDataLen(const TLImagePtr& image,
                                                                               plat::graphics::Size target,
                                                                               size_t maxDataLen) {
  // A failed scaling gives null, which the compression turns into an empty result, so no check is
  // needed between them.
  return compressedImageWithMaxDataLength(imageByScalingAndCropSize(image, target), maxDataLen);
}

std::optional<std::string> TLUtilities::compressedImageAndScalingSizePercent(const TLImagePtr& image,
                                                                            plat::graphics::Size target,
                                                                            float percent) {
  if (!image) return std::nullopt;
  // Strict: an image as wide or as tall as the target is scaled.
  if (image->PointWidth() < target.width && image->PointHeight() < target.height) return Jpeg(*image, percent);
  auto scaled = imageByScalingAndCropSize(image, target);
  if (!scaled) return std::nullopt;
  return Jpeg(*scaled, percent);
}

std::optional<std::string> TLUtilities::compressedImage(const TLImagePtr& image, float percent) {
  if (!image) return std::nullopt;
  return Jpeg(*image, percent);
}

TLImagePtr TLUtilities::imageWithData(const std::string& bytes) {
  auto image = std::make_shared<TLImage>();
  // Decodes into a new image that is handed out only on success, so a caller never sees one filled
  // halfway.
  if (!plat::graphics::DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image.get())) {
    return nullptr;
  }
  return image;
}

bool TLUtilities::excludeBackupKeyForURL(const std::string& path) {
  return plat::foundation::SetExcludedFromBackup(path, true);
}

std::string TLUtilities::teluDocumentsDirectory() {
  // Only the path is built; the folder is not created here.
  return plat::foundation::DocumentsDir() + "/com.teluma.TLIMLib";
}

std::string TLUtilities::teluImageCacheDirectory() {
  std::string caches = plat::foundation::CachesDir();
  std::fprintf(stderr, "cacheDirectory=%s\n", caches.c_str());
  return caches + "/Teluma";
}

std::string TLUtilities::applicationDocumentsDirectory() { return plat::foundation::DocumentsDir(); }

std::string TLUtilities::currentSystemTime() {
  // The clock counts milliseconds and the formatter takes seconds. The quoted parts of the pattern
  // are literal separators.
  return plat::foundation::FormatDate(static_cast<double>(plat::Clock::NowMs()) / 1000.0,
                                      "yyyy'-'MM'-'dd' 'HH':'mm':'ss");
}

std::string TLUtilities::currentCarrier() {
  auto carrier = plat::device::CurrentCarrier();
  if (!carrier) return "";
  return carrier->mobile_country_code + carrier->mobile_network_code;
}

// Asks a new watcher once and never starts its notifier, so each call reflects the current flags.
// A null watcher counts as not reachable.
std::string TLUtilities::currentNetWork() {
  auto reach = TLReachability::reachabilityForInternetConnection();
  int64_t status = reach ? reach->currentReachabilityStatus() : 0;
  switch (status) {
    case 2:
      return "WWAN";  // the stand-in platform offers no radio access technology
    case 1:
      return "WIFI";
    case 0:
      return "TL_NotReachable";
    default:
      return "";
  }
}

std::string TLUtilities::currentSystemVersion() { return plat::device::SystemVersion(); }

std::string TLUtilities::currentDeviceModel() { return DeviceModelForMachine(plat::device::Machine()); }

// Matches the whole identifier, so "iPhone7,2" is found but "iPhone7" is not. An unlisted one is
// returned as it came, which still tells the caller something about a newer device.
std::string TLUtilities::DeviceModelForMachine(const std::string& machine) {
  static const struct {
    const char* id;
    const char* name;
  } kModels[] = {
      {"iPhone1,1", "iPhone 2G (A1203)"},
      {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
      {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
      {"iPhone3,1", "iPhone 4 (A1332)"},
      {"iPhone3,2", "iPhone 4 (A1332)"},
      {"iPhone3,3", "iPhone 4 (A1349)"},
      {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
      {"iPhone5,1", "iPhone 5 (A1428)"},
      {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
      {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
      {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
      {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
      {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
      {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
      {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
      {"iPod1,1", "iPod Touch 1G (A1213)"},
      {"iPod2,1", "iPod Touch 2G (A1288)"},
      {"iPod3,1", "iPod Touch 3G (A1318)"},
      {"iPod4,1", "iPod Touch 4G (A1367)"},
      {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
      {"iPad1,1", "iPad 1G (A1219/A1337)"},
      {"iPad2,1", "iPad 2 (A1395)"},
      {"iPad2,2", "iPad 2 (A1396)"},
      {"iPad2,3", "iPad 2 (A1397)"},
      {"iPad2,4", "iPad 2 (A1395+New Chip)"},
      {"iPad2,5", "iPad Mini 1G (A1432)"},
      {"iPad2,6", "iPad Mini 1G (A1454)"},
      {"iPad2,7", "iPad Mini 1G (A1455)"},
      {"iPad3,1", "iPad 3 (A1416)"},
      {"iPad3,2", "iPad 3 (A1403)"},
      {"iPad3,3", "iPad 3 (A1430)"},
      {"iPad3,4", "iPad 4 (A1458)"},
      {"iPad3,5", "iPad 4 (A1459)"},
      {"iPad3,6", "iPad 4 (A1460)"},
      {"iPad4,1", "iPad Air (A1474)"},
      {"iPad4,2", "iPad Air (A1475)"},
      {"iPad4,3", "iPad Air (A1476)"},
      {"iPad4,4", "iPad Mini 2G (A1489)"},
      {"iPad4,5", "iPad Mini 2G (A1490)"},
      {"iPad4,6", "iPad Mini 2G (A1491)"},
      {"i386", "iPhone Simulator"},
      {"x86_64", "iPhone Simulator"},
  };
  for (const auto& m : kModels) {
    if (machine == m.id) return m.name;
  }
  return machine;
}
