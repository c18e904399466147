// Conversions of the engine's compact geometry texts (MC x 100) into points,
// of coordinates of other datums into MC, and two file and text helpers.
#pragma once

#include <string>
#include <vector>

#include "mapkit/engine/services/coord/ZMKGeometry.h"

namespace _zenmo_vi {
class CVString;
}

namespace _zenmo_framework {

class ZMAppTools {
 public:
  // Coordinate types.
  enum CoorType {
    kCoorTypeKit = 0,       // already in the kit's own system
    kCoorTypeMC = 1,        // MC values
    kCoorTypeWGS84 = 2,     // as the location service delivers them
    kCoorTypeNational = 3,  // the national datum
  };

  ZMAppTools() = delete;

  // The single point of a point text, / 100; false for null arguments, a
  // text that does not parse, more than one point, or (0, 0).
  static bool TransGeoToPoint(const _zenmo_vi::CVString* geo, ZMPoint* point);
  // A one-point text of (x x 100, y x 100); false for a null output.
  static bool TransPointToGeo(ZMPoint point, _zenmo_vi::CVString* outputGeo);
  // Every point of every part, / 100, appended in order.
  static bool TransGeoToPoints(const _zenmo_vi::CVString* geo, std::vector<ZMPoint>* points);
  // One appended array per part.
  static bool TransGeoToPointsArray(const _zenmo_vi::CVString* geo, std::vector<std::vector<ZMPoint>>* pointsArray);

  // An MC point; types 1 and unknown return the input unchanged.
  static ZMPoint CoordinateEncrypt(double longitude, double latitude, int coorType);
  // The kit's coordinate for type 2 or 3, the coordinate of an MC pair for
  // type 1; other types return the input as a coordinate.
  static CLLocationCoordinate2D Zenmo09LLEncrypt(double longitude, double latitude, int coorType);

  // Keeps the file or folder of a file URL ("file:///...") or plain path out
  // of backups; false for an empty URL, one without a path, or a failure.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& url);
  // Base64 of the text's code page 0 bytes followed by characters 5..14 of
  // their lower-case MD5.
  static bool Md5AndBase64Encode(const _zenmo_vi::CVString* text, _zenmo_vi::CVString* out);
};

}  // namespace _zenmo_framework
