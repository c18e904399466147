/*
 * Translates engine error numbers into public result codes, with the column deciding the errors
 * that only some kinds of search tell apart.
 */
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"

namespace _zenmo_framework {

ZMKSearchResultCode ZMKSearchResultCodeFor(long error, ZMKSearchErrorColumn column) {
  // Comes before the switch, so even a timeout (8) is reported as not found here.
  if (column == ZMKSearchErrorColumn::kSuggestion) return ZMKSearchNotFound;
  switch (error) {
    case 2:
    case 404:
      return ZMKSearchNetworkError;
    case 8:
      return ZMKSearchNetworkTimeout;
    case 13:
      return column == ZMKSearchErrorColumn::kRoute ? ZMKSearchTransitError : ZMKSearchNotFound;
    case 14:
      return column == ZMKSearchErrorColumn::kRoute ? ZMKSearchRouteError : ZMKSearchNotFound;
    // 601 and 602 keep their own codes in the kPoi column only.
    case 601:
      return column == ZMKSearchErrorColumn::kPoi ? ZMKSearchIndoorIdError : ZMKSearchNotFound;
    case 602:
      return column == ZMKSearchErrorColumn::kPoi ? ZMKSearchFloorError : ZMKSearchNotFound;
    default:
      return ZMKSearchNotFound;
  }
}

}  // namespace _zenmo_framework
