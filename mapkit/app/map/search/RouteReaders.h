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
// A driving answer is counted before anything is built: one pass over its
// steps and routes adds up what the bundles will hold (the answer's readable
// steps, each readable route and the copies of the steps its ranges select),
// each item charged at least what it holds: kRouteStepBytes a step (with
// every key, its texts, points and traffic texts aside), kRoutePointBytes a
// point, kRouteTextBytes plus two bytes a code unit a text (a string member
// decodes to at most one unit a byte), kRouteTrafficTextBytes plus two bytes
// a code unit a traffic text, kRouteRouteBytes a route, kRoutePlaceBytes a
// start, way or end point or a taxi, and kRoutePlaceKeysBytes more (texts
// aside) when the reader writes any key of it, and kRouteTextScratchBytes a
// code unit of the answer's longest text once (decoding and stripping it
// holds a few copies for a while). The answer is
// refused, with nothing written, when the count passes kRouteBytesCap, or
// passes kRouteBytesFloor while some step is selected more than
// kRouteMostSelections times across the routes: an ordinary answer selects
// a step at most once a route over a few routes, an amplifying one the
// same steps again and again. The same pass counts the values the result's
// text will hold (RouteResultValueBound); an answer whose result would hold
// more is refused too. Every other answer is read whole.
constexpr long long kRouteStepBytes = 2048;
// A point is a bundle of its own in an array of bundles (two keys, their
// nodes and values), as the allocator holds it.
constexpr long long kRoutePointBytes = 840;
constexpr long long kRouteTextBytes = 96;
constexpr long long kRouteTrafficTextBytes = 48;
constexpr long long kRouteRouteBytes = 4096;
constexpr long long kRoutePlaceBytes = 64;
constexpr long long kRoutePlaceKeysBytes = 1024;
constexpr long long kRouteTextScratchBytes = 5;
constexpr long long kRouteBytesCap = 1LL << 30;
constexpr long long kRouteBytesFloor = 4460544;
constexpr long long kRouteMostSelections = 8;

// Values (JSON items of every kind) a route result's text may hold: the
// result as the route plan search writes it, read again whole by the public
// search objects with this bound. A driving result holds three values a
// point and one a traffic text; the count refuses an answer whose result
// would pass it, so whatever the control reads, the public objects read too
// (a traffic run of one "end" number asks for up to kMaxStepTrafficTexts
// texts, and the byte count alone lets some 19 million through). The real
// answers hold a sixth of it or less (200,000 points with a traffic run
// each, some 800,000 values). The setting
// "mapkit.search.max_answer_values.route_result" lowers or raises it, for
// the count and the read-back together.
constexpr long long kRouteResultValues = 6000000;
long long RouteResultValueBound();
// The values of a route result's text the route plan search writes before
// its reader runs: the root object and its "result_type".
constexpr long long kRouteResultHeadValues = 2;

// What reading a driving answer will hold, as the reader counts it.
struct DrivingAnswerCount {
  long long bytes = 0;           // counting stops once past kRouteBytesCap
  long long mostSelections = 0;  // of one step, across the routes
  // Values of the result's text, kRouteResultHeadValues included; at least
  // what the text holds, exactly it for the answers the service sends.
  // Counting stops once past RouteResultValueBound().
  long long values = 0;
  bool refused = false;
};

// Exchanges what two bundle arrays hold, without copying a bundle: a list
// made aside goes into the array stored under its key.
void SwapBundleArrays(CVArray<CVBundle>& a, CVArray<CVBundle>& b);

// Removes every "<...>" span (a "<" with a later ">") in place.
void StripTextTags(CVString& text);

// ---- Driving (801) ----
int ParseCarRoutePlanResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
// The same reading, handing back the count it made of the answer (all zero
// when it made none): a refusal leaves count.refused set.
int ParseCarRoutePlanResultCounted(const cJSON* answer, CVBundle& out, SearchTextDecode mode,
                                   DrivingAnswerCount& count);
// The count ParseCarRoutePlanResult makes of an answer read in the given
// mode; 0 when it has no "cars"."content"."steps" array (its places are
// counted all the same).
int CountCarRoutePlanResult(const cJSON* answer, SearchTextDecode mode, DrivingAnswerCount& out);
int ParseCarStep(const cJSON* step, CVBundle& out, SearchTextDecode mode);
int ParseCarStepTraffic(const cJSON* stepTraffic, CVArray<CVString>& out);
// steps: the answer's readable steps; the route rewrites copies of the ones
// it selects, never the list. A route whose copies the count refuses (as an
// answer's routes are counted) fails.
int ParseCarRoute(const cJSON* route, const CVArray<CVBundle>& steps, CVBundle& out, SearchTextDecode mode);
int ParseCarTaxis(const cJSON* content, CVArray<CVBundle>& out, SearchTextDecode mode);
int ParseRouteTrafficResult(const cJSON* answer, CVBundle& out, SearchTextDecode mode);
// The route traffic reader counts what it will build before it writes
// anything: kRouteTrafficStepBytes a listed step and kRouteTrafficEntryBytes
// an entry of its "end" and "status" arrays. An answer past maxBytes is
// refused (0, nothing written); a real answer lists a step of a driving
// route each, a few thousand at most, far below kRouteTrafficBytesCap.
constexpr long long kRouteTrafficStepBytes = 1024;
constexpr long long kRouteTrafficEntryBytes = 32;
constexpr long long kRouteTrafficBytesCap = 256LL << 20;
int ParseRouteTrafficResultWithin(const cJSON* answer, CVBundle& out, SearchTextDecode mode, long long maxBytes);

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
