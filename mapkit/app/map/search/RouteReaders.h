// Readers of the route answers (driving, walking, transit, riding) into the
// route plan result bundle, the tag remover they share and the route traffic
// reader. Each returns 1 on success, 0 on failure, and never clears what it
// already wrote. The decode mode of string members is an argument; the route
// plan search passes kUtf8.
#pragma once

#include "mapkit/app/map/search/SearchTypes.h"
#include "mapkit/vi/com/util/VBundle.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VString.h"

namespace _zenmo_framework {

using _zenmo_vi::cJSON;
using _zenmo_vi::CVArray;
using _zenmo_vi::CVBundle;
using _zenmo_vi::CVString;

// The most texts one "stepts" entry may add to a step.
constexpr long long kMaxStepTrafficTexts = 65536;
// What one driving answer may hold at once, in bytes of the bundles built
// from it. A step read from the answer, or copied into a route, is charged
// what it holds: kRouteStepBytes for itself, kRoutePointBytes a point, and
// kRouteTextBytes plus two bytes a code unit for each of its texts and
// traffic texts; each charge is made before what it pays for is built. At a
// step's last copy the answer's own step is emptied and its charge given
// back, so a point is held, and charged, once per copy. An answer may hold
// kRouteBytesPerAnswerByte per character of its JSON text (numbers counted
// by their digits), plus kRouteBytesFloor (one step of the most traffic
// texts read and copied once); an answer past that is refused as soon as it
// passes. The densest answers the service sends (three routes over the same
// steps of small moves, a traffic text a point) need about 230 a character.
constexpr long long kRouteStepBytes = 1280;
constexpr long long kRoutePointBytes = 768;
constexpr long long kRouteTextBytes = 32;
constexpr long long kRouteBytesPerAnswerByte = 512;
constexpr long long kRouteBytesFloor =
    2 * (kRouteStepBytes + kRoutePointBytes + kMaxStepTrafficTexts * (kRouteTextBytes + 2));
// A route read alone may copy its step list, in bytes, this many times over.
constexpr long long kRouteCopiesPerStep = 8;

// Removes every "<...>" span (a "<" with a later ">") in place.
void StripTextTags(CVString& text);

// ---- Driving (801) ----
int ParseCarRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseCarStep(const cJSON* step, CVBundle& out, SearchTextDecode mode);
int ParseCarStepTraffic(const cJSON* stepTraffic, CVArray<CVString>& out);
// steps: the answer's readable steps; the route rewrites copies of the ones
// it selects, never the list. A route whose copies pass kRouteCopiesPerStep
// times the list's bytes fails.
int ParseCarRoute(const cJSON* route, const CVArray<CVBundle>& steps, CVBundle& out, SearchTextDecode mode);
int ParseCarTaxis(const cJSON* content, CVArray<CVBundle>& out, SearchTextDecode mode);
int ParseRouteTrafficResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);

// ---- Walking (31) ----
int ParseFootRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseRouteCity(const cJSON* city, CVBundle& out, SearchTextDecode mode);
int ParseFootRoute(const cJSON* route, CVBundle& out, SearchTextDecode mode);
int ParseFootStepPois(const cJSON* pois, CVArray<CVBundle>& out, SearchTextDecode mode);

// ---- Transit (14) ----
int ParseBusRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseBusTaxi(const cJSON* bus, CVBundle& out, SearchTextDecode mode);
int ParseBusRoute(const cJSON* route, CVBundle& out, int& subway, SearchTextDecode mode);
int ParseBusStep(const cJSON* ride, CVBundle& out, int& subway, SearchTextDecode mode);

// ---- Riding (34) ----
int ParseBikeRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseBikeAddrSuggestion(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseBikeRoutes(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseBikeSugList(const cJSON* list, CVBundle& out, SearchTextDecode mode);
int ParseBikeRoute(const cJSON* route, CVBundle& out, SearchTextDecode mode);
int ParseBikeStep(const cJSON* step, CVBundle& out, SearchTextDecode mode);

}  // namespace _zenmo_framework
