/*
 * Runs two searches, address to coordinate and coordinate to address, told apart by the request
 * types 7 and 8. Each answer is parsed by ZMSerail into a model, copied into the public result
 * type and handed to the matching delegate method. A parse failure reports ZMKSearchNotFound with
 * a null result, and ReportError uses the request type to pick the method that hears of a failed
 * request.
 */
#include "mapkit/app/map/searchapi/ZMKGeoCodeSearch.h"

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"

namespace _zenmo_framework {

namespace {

// A model point (x longitude, y latitude) as a coordinate.
ZMKCoordinate GeoSearchCoordinate(const ZMPoint& p) { return ZMKCoordinate{p.y, p.x}; }

}  // namespace

ZMKGeoCodeSearch::~ZMKGeoCodeSearch() = default;

bool ZMKGeoCodeSearch::geoCode(const std::shared_ptr<ZMKGeoCodeSearchOption>& o) {
  // The city may be empty but not missing. Both fields of the option start as empty strings, so
  // setting just the address is enough.
  if (!o || !o->address() || !o->city() || o->address()->empty()) return false;
  return Request(7, [&](Searcher& s) { return s.geocode(o->address(), o->city()); });
}

bool ZMKGeoCodeSearch::reverseGeoCode(const std::shared_ptr<ZMKReverseGeoCodeOption>& o) {
  if (!o) return false;
  // The request wants Mercator metres, and the conversion takes longitude first, the opposite of
  // the field order in ZMKCoordinate.
  const _zenmo_vi::_VDPoint mc = _zenmo_vi::CoordLLToMC(o->reverseGeoPoint().longitude, o->reverseGeoPoint().latitude);
  const ZMPoint point = ZMPointMake(mc.x, mc.y);
  return Request(8, [&](Searcher& s) { return s.reverseGEOCodingSearch(point); });
}

void ZMKGeoCodeSearch::onGeocodeSearchResult(const OptText& text) {
  auto model = std::make_shared<ZMGEOResult>();
  if (!ZMSerail::parseGeoCodeResult(text, model)) {
    ReportGeo(nullptr, ZMKSearchNotFound);
    return;
  }
  auto result = std::make_shared<ZMKGeoCodeResult>();
  result->setAddress(model->address);
  // The model's point is used as degrees, with no Mercator step, unlike the point sent out by
  // reverseGeoCode.
  result->setLocation(GeoSearchCoordinate(model->point));
  ReportGeo(result, ZMKSearchNoError);
}

void ZMKGeoCodeSearch::onReverseGEOSearchResult(const OptText& text) {
  auto model = std::make_shared<ZMReverseGEOResult>();
  if (!ZMSerail::parseReverseGEOSearchResult(text, model)) {
    ReportReverse(nullptr, ZMKSearchNotFound);
    return;
  }
  auto component = std::make_shared<ZMKAddressComponent>();
  component->setStreetNumber(model->streetNumber);
  component->setStreetName(model->streetName);
  component->setDistrict(model->district);
  component->setCity(model->cityName);
  component->setProvince(model->province);
  auto result = std::make_shared<ZMKReverseGeoCodeResult>();
  // The address parts are always present in a successful result, though single fields may be
  // empty.
  result->setAddressDetail(component);
  result->setAddress(model->address);
  result->setBusinessCircle(model->business);
  result->setLocation(GeoSearchCoordinate(model->point));
  std::vector<std::shared_ptr<ZMKPoiInfo>> pois;
  for (const auto& m : model->surroundPOIList) {
    auto poi = std::make_shared<ZMKPoiInfo>();
    poi->setUid(m->UID);
    poi->setName(m->name);
    poi->setAddress(m->address);
    // Takes the city of the whole answer, so all places in the list carry the same one.
    poi->setCity(model->cityName);
    // Keeps the first number only; the check is needed because front() on an empty list is
    // undefined.
    if (!m->tel.empty()) poi->setPhone(m->tel.front());
    poi->setPostcode(m->zip);
    poi->setEpoitype(static_cast<int32_t>(m->type));
    poi->setPt(GeoSearchCoordinate(m->GEO));
    pois.push_back(std::move(poi));
  }
  // Set even when no places came back, so the delegate sees an empty list rather than the default
  // of none.
  result->setPoiList(std::move(pois));
  ReportReverse(result, ZMKSearchNoError);
}

// Without a delegate, or with one that does not take this call, the result is dropped silently.
void ZMKGeoCodeSearch::ReportGeo(const std::shared_ptr<ZMKGeoCodeResult>& result, ZMKSearchResultCode code) {
  const auto d = delegate();
  if (d && d->respondsToOnGetGeoCodeResult()) d->onGetGeoCodeResult(shared_from_this(), result, code);
}

void ZMKGeoCodeSearch::ReportReverse(const std::shared_ptr<ZMKReverseGeoCodeResult>& result,
                                     ZMKSearchResultCode code) {
  const auto d = delegate();
  if (d && d->respondsToOnGetReverseGeoCodeResult()) d->onGetReverseGeoCodeResult(shared_from_this(), result, code);
}

void ZMKGeoCodeSearch::ReportError(int searchType, ZMKSearchResultCode code) {
  // 7 and 8 must match the values passed to Request above, or an error would go to the wrong
  // method or to none.
  if (searchType == 7) ReportGeo(nullptr, code);
  else if (searchType == 8) ReportReverse(nullptr, code);
}

}  // namespace _zenmo_framework
