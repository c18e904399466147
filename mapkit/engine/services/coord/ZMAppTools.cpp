/*
 * Turns compact geometry texts into points and back, moves coordinates between datums, keeps files
 * out of backups and builds a text's Base64-and-MD5 code. The texts carry MC values times 100: the
 * readers parse them into a CComplexPt and copy its points, and the writer scales and truncates.
 * The coordinate functions share one chain, from WGS-84 to the national datum to the kit's system,
 * and a type enters it at its own step. The WGS-84 step uses the process-wide, unlocked state of
 * CoordNationalOffset, so those conversions belong on one thread.
 */
#include "mapkit/engine/services/coord/ZMAppTools.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapkit/engine/services/coord/CoordNationalOffset.h"
#include "mapkit/engine/services/coord/CoordTrunc.h"
#include "mapkit/vi/com/util/VDigest.h"
#include "mapkit/vi/com/util/spatial/ComplexPt.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "mapkit/vi/vos/vbase/VString.h"
#include "mapkit/vi/vos/vsi/ios/VNetText.h"
#include "platform/device/device.h"
#include "platform/foundation/backup.h"

namespace _zenmo_framework {

using _zenmo_vi::CComplexPt;
using _zenmo_vi::CVString;
using _zenmo_vi::_VDPoint;

namespace {

bool AtParse(const CVString* geo, CComplexPt* geometry) {
  return geo && geometry->FromGeoString(*geo) == 1;
}

// The value rounded to single precision. Through a volatile: GCC 12's SLP
// vectoriser (-O2) folds a pair of double -> float -> double conversions
// into nothing.
double AtSingle(double v) {
  volatile float f = static_cast<float>(v);
  return f;
}

// Type 2: the national offset in its units from single-precision degrees;
// the single-precision input when the offset refuses the position.
_VDPoint AtNationalOffset(double longitude, double latitude) {
  const double lon = AtSingle(longitude);
  const double lat = AtSingle(latitude);
  // Both factors are floats, so the product keeps 24 significant bits: 116.5 degrees gives exactly
  // 429465600, but values of that size move in steps of 32 units, about a metre. A negative or
  // not-a-number input becomes 0, which lies outside the accepted box and leads to the fallback
  // below.
  const uint32_t x = CoordTruncUInt32(static_cast<float>(lon) * 3600.0f * 1024.0f);
  const uint32_t y = CoordTruncUInt32(static_cast<float>(lat) * 3600.0f * 1024.0f);
  uint32_t ox = 0, oy = 0;
  // Flag 1 matters: flag 0 would restart the shared state and hand the input back unshifted.
  if (CoordNationalOffset(1, x, y, 0, 0, 0, &ox, &oy) == 0) {
    return _VDPoint{AtSingle(ox / 3686400.0), AtSingle(oy / 3686400.0)};
  }
  return _VDPoint{lon, lat};
}

_VDPoint AtKitShift(_VDPoint ll) {
  _VDPoint shifted{0, 0};
  _zenmo_vi::CoordOffsetEncrypt(ll, &shifted);
  return shifted;
}

// The path of a file URL ("file://host/path", percent escapes decoded), or
// the text itself when it has no scheme; empty when there is none.
std::string AtUrlPath(const std::string& url) {
  std::string path = url;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = url.find('/', scheme + 3);
    if (slash == std::string::npos) return std::string();
    path = url.substr(slash);
  }
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // An escape needs two hex digits after the percent sign; anything else, such as a trailing
    // "50%", is copied as it stands. The casts keep isxdigit defined for bytes above 127.
    if (path[i] == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      decoded += static_cast<char>(std::strtol(path.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

}  // namespace

bool ZMAppTools::TransGeoToPoint(const CVString* geo, ZMPoint* point) {
  CComplexPt geometry;
  if (!point || !AtParse(geo, &geometry)) return false;
  if (geometry.GetPartSize() > 1 || geometry.GetPartPtSize(0) >= 2) return false;
  _VDPoint p = geometry.GetPartDPt(0, 0);
  *point = ZMPoint{p.x, p.y};
  // The output is already written here, so (0, 0) gives false with zeros stored, while the earlier
  // failures leave it untouched.
  return p.x != 0 || p.y != 0;
}

bool ZMAppTools::TransPointToGeo(ZMPoint point, CVString* outputGeo) {
  if (!outputGeo) return false;
  // Truncates toward zero, so 12.349 is stored as 1234, and saturates at the int32 limits, reached
  // near 21474836.
  CComplexPt geometry(_zenmo_vi::_VPoint{CoordTruncInt32(point.x * 100), CoordTruncInt32(point.y * 100)});
  geometry.ToGeoString(outputGeo);
  return true;
}

bool ZMAppTools::TransGeoToPoints(const CVString* geo, std::vector<ZMPoint>* points) {
  CComplexPt geometry;
  if (!points || !AtParse(geo, &geometry)) return false;
  for (int part = 0; part < geometry.GetPartSize(); ++part) {
    for (int i = 0; i < geometry.GetPartPtSize(part); ++i) {
      _VDPoint p = geometry.GetPartDPt(part, i);
      // Adds to what the vector holds without clearing it; a geometry without parts adds nothing
      // and still gives true.
      points->push_back(ZMPoint{p.x, p.y});
    }
  }
  return true;
}

bool ZMAppTools::TransGeoToPointsArray(const CVString* geo, std::vector<std::vector<ZMPoint>>* pointsArray) {
  CComplexPt geometry;
  if (!pointsArray || !AtParse(geo, &geometry)) return false;
  for (int part = 0; part < geometry.GetPartSize(); ++part) {
    std::vector<ZMPoint> points;
    for (int i = 0; i < geometry.GetPartPtSize(part); ++i) {
      _VDPoint p = geometry.GetPartDPt(part, i);
      points.push_back(ZMPoint{p.x, p.y});
    }
    // A part without points still adds an empty array, so the new arrays keep the numbering of the
    // parts.
    pointsArray->push_back(std::move(points));
  }
  return true;
}

ZMPoint ZMAppTools::CoordinateEncrypt(double longitude, double latitude, int coorType) {
  _VDPoint mc;
  switch (coorType) {
    case kCoorTypeKit:
      mc = _zenmo_vi::CoordLLToMC(longitude, latitude);
      break;
    case kCoorTypeNational:
      mc = _zenmo_vi::CoordLLToMC(AtKitShift(_VDPoint{longitude, latitude}));
      break;
    case kCoorTypeWGS84:
      // The order is fixed: the kit shift takes national-datum degrees, as in the case above, so
      // the national offset runs first and the projection to MC last.
      mc = _zenmo_vi::CoordLLToMC(AtKitShift(AtNationalOffset(longitude, latitude)));
      break;
    default:
      mc = _VDPoint{longitude, latitude};
      break;
  }
  return ZMPoint{mc.x, mc.y};
}

CLLocationCoordinate2D ZMAppTools::Zenmo09LLEncrypt(double longitude, double latitude, int coorType) {
  _VDPoint ll{longitude, latitude};
  switch (coorType) {
    case kCoorTypeMC:
      // For this type the two arguments are MC x and y, not degrees.
      ll = _zenmo_vi::CoordMCToLL(longitude, latitude);
      break;
    case kCoorTypeWGS84:
      ll = AtKitShift(AtNationalOffset(longitude, latitude));
      break;
    case kCoorTypeNational:
      ll = AtKitShift(ll);
      break;
    default:
      break;
  }
  CLLocationCoordinate2D c;
  c.latitude = ll.y;
  c.longitude = ll.x;
  return c;
}

bool ZMAppTools::addSkipBackupAttributeToItemAtURL(const std::string& url) {
  if (url.empty()) return false;
  const std::string path = AtUrlPath(url);
  if (path.empty()) return false;
  // The version as a single-precision number against the double 5.1, so
  // "5.1" itself counts as below.
  const float version = std::strtof(plat::device::SystemVersion().c_str(), nullptr);
  // strtof reads only the leading number: "5.1.1" also gives 5.1 and takes the attribute path
  // below, as does an empty version text, which reads as 0.
  if (static_cast<double>(version) >= 5.1) {
    struct stat st;
    // A missing file ends here, without the message printed below.
    if (::stat(path.c_str(), &st) != 0) return false;
    if (plat::foundation::SetExcludedFromBackup(path, true)) return true;
    // Saved at once, because the string work and printf that follow may change errno.
    const int err = errno;
    const size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::printf("Error excluding %s from backup %s\n", last.c_str(), std::strerror(err));
    return false;
  }
  const unsigned char one = 1;
  return ::setxattr(path.c_str(), "user.com.apple.MobileBackup", &one, 1, 0) == 0;
}

bool ZMAppTools::Md5AndBase64Encode(const CVString* text, CVString* out) {
  if (!text || !out) return false;
  const std::string bytes = _zenmo_vi::VToMultiByte(*text);
  if (bytes.empty()) return false;
  char digest[33] = {0};
  _zenmo_vi::MD5().GetMD5Hex(digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned>(bytes.size()));
  // The buffer starts zeroed, so a digest that was not written has length 0 and fails here.
  if (std::strlen(digest) != 32) return false;
  // Four characters for each started group of three bytes, plus a terminating zero: 5 bytes make
  // two groups, hence 8 + 1.
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  _zenmo_vi::base64_encode(encoded.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                           static_cast<int>(bytes.size()));
  // Cuts the terminator off; otherwise the digest characters would follow a zero and be lost when
  // c_str() is read below.
  encoded.resize(std::strlen(encoded.c_str()));
  encoded.append(digest + 5, 10);
  *out = CVString(encoded.c_str());
  return true;
}

}  // namespace _zenmo_framework
