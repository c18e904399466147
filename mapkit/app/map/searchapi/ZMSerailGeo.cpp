// The answers that place a point or a city: geocoding (35), reverse
// geocoding (44), especial query (26) and current city (4).
#include <string>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "platform/foundation/json.h"

namespace _zenmo_framework {

namespace {

// Converts with CoordMCToLL and repacks the result as a ZMPoint, so both callers in this unit
// store a point in the same units.
ZMPoint SerailGeoDegrees(double x, double y) {
  const _zenmo_vi::_VDPoint ll = _zenmo_vi::CoordMCToLL(x, y);
  return ZMPoint{ll.x, ll.y};
}

// A "point" object's doubles "x", "y" in degrees; nothing when absent.
void SerailGeoObjectPoint(const CVBundle& b, const char* key, ZMPoint& property) {
  // An absent object leaves the caller's point as it was rather than setting it to zero.
  const CVBundle* p = b.GetBundle(key);
  if (p == nullptr) return;
  property = SerailGeoDegrees(ZMSerail::Double(*p, "x"), ZMSerail::Double(*p, "y"));
}

}  // namespace

// Fills the result from a flat answer. The checks on the text and on "error" come before the first
// write, so a rejected answer leaves the caller's object unchanged.
bool ZMSerail::parseGeoCodeResult(const OptText& text, const std::shared_ptr<ZMGEOResult>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  if (Integer(b, "error") != 0) return false;
  ZMGEOResult& r = *result;
  r.address = StringOrEmpty(b, "addr");
  r.cityName = StringOrEmpty(b, "city");
  // Holds 0 whenever this line is reached, because a nonzero "error" has already returned false
  // above.
  r.error = Integer(b, "error");
  r.resultType = Integer(b, "result_type");
  // Here x and y arrive as text at the top level and are parsed as numbers, whereas the reverse
  // answer carries doubles inside a "point" object.
  const double x = LeadingNumber(StringOrEmpty(b, "x"));
  const double y = LeadingNumber(StringOrEmpty(b, "y"));
  r.point = SerailGeoDegrees(x, y);
  return true;
}

bool ZMSerail::parseReverseGEOSearchResult(const OptText& text, const std::shared_ptr<ZMReverseGEOResult>& result) {
  if (!text || !result || text->empty()) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMReverseGEOResult& r = *result;
  r.resultType = Integer(b, "result_type");
  r.address = StringOrEmpty(b, "address");
  StringIfPresent(b, "business", r.business);
  SerailGeoObjectPoint(b, "point", r.point);
  // The city, street, province and district fields are written only when this object exists. A
  // result object that is reused keeps its earlier values for them otherwise.
  if (const CVBundle* d = b.GetBundle("addr_detail")) {
    r.cityId = Integer(*d, "city_code");
    r.cityName = StringOrEmpty(*d, "city");
    r.streetName = StringOrEmpty(*d, "street");
    r.streetNumber = StringOrEmpty(*d, "street_number");
    r.province = StringOrEmpty(*d, "province");
    r.district = StringOrEmpty(*d, "district");
  }
  // Built apart and moved in at the end. Because the move is outside the test for "surround_poi",
  // an answer without that array replaces an earlier list with an empty one.
  std::vector<std::shared_ptr<ZMPOIInfo>> list;
  if (const CVArray<CVBundle>* pois = b.GetBundleArray("surround_poi")) {
    for (int i = 0; i < pois->GetSize(); ++i) {
      const CVBundle& p = (*pois)[i];
      auto poi = std::make_shared<ZMPOIInfo>();
      poi->address = StringOrEmpty(p, "addr");
      poi->distance = Truncated(p, "distance");
      poi->name = StringOrEmpty(p, "name");
      SerailGeoObjectPoint(p, "point", poi->GEO);
      TelephoneList(p, "tel", poi->tel);
      poi->UID = StringOrEmpty(p, "uid");
      poi->zip = StringOrEmpty(p, "zip");
      list.push_back(std::move(poi));
    }
  }
  r.surroundPOIList = std::move(list);
  return true;
}

bool ZMSerail::parseEspecialQuerySearchResult(const OptText& text, const std::shared_ptr<ZMEspecialQuery>& result) {
  if (!text || !result) return false;
  CVBundle b;
  ReadText(*text, b);
  ZMEspecialQuery& r = *result;
  r.resultType = Integer(b, "result_type");
  // The location is stored as received, with no conversion to degrees as in the geocoding answers.
  r.locationX = Double(b, "x");
  r.locationY = Double(b, "y");
  r.level = Integer(b, "level");
  // A new object is made before the call below, so currentCityInfo is replaced even when the
  // answer has no "current_city" and the bundle pointer passed on is null.
  r.currentCityInfo = std::make_shared<ZMCityInfo>();
  parsingCurrentCityBundle(b.GetBundle("current_city"), r.currentCityInfo);
  return true;
}

bool ZMSerail::parseUpdateCurrentCityResult(const OptText& text, const std::shared_ptr<ZMCityInfo>& result) {
  if (!text || !result) return false;
  CVBundle b;
  ReadText(*text, b);
  // Only an answer of kind 4, the current city, is accepted, and the test stands before the first
  // write to the result.
  if (Integer(b, "result_type") != 4) return false;
  ZMCityInfo& r = *result;
  r.iCityID = Integer(b, "code");
  r.level = Integer(b, "level");
  r.iType = Integer(b, "type");
  StringIfPresent(b, "name", r.cityName);
  StringIfPresent(b, "uid", r.uid);
  r.bSupSubway = Boolean(b, "sup_subway");
  r.bSupBus = Boolean(b, "sup_bus");
  r.bSupLuKuang = Boolean(b, "sup_lukuang");
  if (const CVBundle* city = b.GetBundle("current_city")) {
    if (city->ContainsKey("geo")) r.pt = MapPoint(*city, "geo");
    // The nested level replaces the one read from the top level, so this must stay after that
    // read. With 12 outside and 11 inside "current_city", the result holds 11.
    r.level = Integer(*city, "level");
  }
  return true;
}

}  // namespace _zenmo_framework
