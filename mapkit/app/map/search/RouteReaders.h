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
// What one driving answer may make, in units: a step read or copied into a
// route counts 1 plus its points and traffic texts. An answer may spend
// kRouteUnitsPerItem units per JSON item it holds, plus room for one step of
// the most traffic texts read and copied once; an answer past that is
// refused. Each route's step copies carry their texts, so without this a few
// hundred bytes could ask for millions of texts.
constexpr long long kRouteUnitsPerItem = 16;
constexpr long long kRouteUnitsSlack = 2 * (kMaxStepTrafficTexts + 1);
// A route read alone may copy its step list this many times over.
constexpr long long kRouteCopiesPerStep = 8;

// Removes every "<...>" span (a "<" with a later ">") in place.
void StripTextTags(CVString& text);

// ---- Driving (801) ----
int ParseCarRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
int ParseCarStep(const cJSON* step, CVBundle& out, SearchTextDecode mode);
int ParseCarStepTraffic(const cJSON* stepTraffic, CVArray<CVString>& out);
// steps: the answer's readable steps; the route rewrites copies of the ones
// it selects, never the list. A route whose copies pass kRouteCopiesPerStep
// times the list's units fails.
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
