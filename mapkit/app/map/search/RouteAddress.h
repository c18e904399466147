// Reader of the route address list answer (result type 23): candidate cities
// or places for an ambiguous start, end or way point of a route request.
#pragma once

#include "mapkit/app/map/search/SearchReaders.h"
#include "mapkit/vi/vos/VTempl.h"

namespace _zenmo_framework {

using _zenmo_vi::CVArray;

// The node flags and names of an "option" object into "address_info"
// (way point options under "wplist"); 0 when the item is not an object.
int ParseRouteAddressOption(const cJSON* option, CVBundle& addressInfo, SearchTextDecode mode);
// Candidate cities {"code", "num", "name"} / places {"uid", "name", "addr",
// "geo"} of an array; true when at least one was read.
bool ParseCityCandidates(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode);
bool ParsePointCandidates(const cJSON* array, CVArray<CVBundle>& out, SearchTextDecode mode);

// The traffic layout ("traffic_pois"); 0 on a missing "result", a nonzero
// error, or a missing "traffic_pois"/"option".
int ParseRouteAddressListTraffic(const cJSON* root, CVBundle& out, SearchTextDecode mode);
// The plain layout (top-level "result", "content"); never fails.
int ParseRouteAddressListPlain(const cJSON* root, CVBundle& out, SearchTextDecode mode);

// kUtf8 (a control that made a route request) reads the traffic layout in
// UTF-8, kCodePage the plain layout in the code page.
int ParseRouteAddressResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
inline int ParseRouteAddrListResult(const cJSON* root, CVBundle& out, SearchTextDecode mode) {
  return ParseRouteAddressResult(root, out, mode);
}

}  // namespace _zenmo_framework
