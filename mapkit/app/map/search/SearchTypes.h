// The numbers that cross the search boundary: result types (wParam of a
// successful SearchEngineMessage), error codes (its lParam) and the control's
// request classes. The message ids themselves are the engine services' ones.
#pragma once

#include "mapkit/engine/services/com/VEngineMessages.h"

namespace _zenmo_framework {

enum SearchResultType : int {
  kSearchCityQuery = 2,
  kSearchCurrentCity = 4,
  kSearchPoiDetail = 6,
  kSearchCityList = 7,
  kSearchDistrict = 10,
  kSearchPoiList = 11,
  kSearchPoiListCenters = 12,
  kSearchTransitRoute = 14,
  kSearchBusLineDetail = 18,
  kSearchNearby = 21,
  kSearchRouteAddressList = 23,
  kSearchEspecialQuery = 26,
  kSearchIndoor = 30,
  kSearchWalkingRoute = 31,
  kSearchCommonToolOther = 33,
  kSearchRidingRoute = 34,
  kSearchGeocode = 35,
  kSearchReverseGeocode = 44,
  kSearchMultiKey = 45,
  kSearchPlaceDetail = 46,
  kSearchShortUrl = 500,
  kSearchSuggestion = 506,
  kSearchPoiBkgData = 510,
  kSearchRouteShareUrl = 514,
  kSearchDrivingRoute = 801,
};

enum SearchEngineError : int {
  kSearchOk = 0,
  kSearchErrNetwork = 2,
  kSearchErrParse = 3,
  kSearchErrTimeout = 8,
  kSearchErrNotFound = 11,
  kSearchErrTransit = 13,
  kSearchErrRoute = 14,
  kSearchErrStatus = 100,
  kSearchErrMemory = 101,
  kSearchErrConvert = 102,
  kSearchErrRouteKind = 1024,
};

// The control's number for the running request (wParam of its own failures).
enum SearchRequestClass : int {
  kSearchClassPoi = 1,
  kSearchClassRoute = 2,
  kSearchClassBusLine = 3,
  kSearchClassSuggestion = 4,
  kSearchClassReverseGeocode = 5,
  kSearchClassShareUrl = 6,
  kSearchClassMultiKey = 15,
  kSearchClassPlaceDetail = 16,
  kSearchClassGeocode = 17,
  kSearchClassDistrict = 18,
  kSearchClassIndoor = 19,
};

// How string members of an answer are decoded: passed to every reader and
// text getter (readers run on the socket thread, so no process-wide switch).
enum class SearchTextDecode : int {
  kCodePage = 0,  // the kit's multibyte code page
  kUtf8 = 1,
};

}  // namespace _zenmo_framework
