// Readers of the place information answer ("qt=inf") into a place
// information bundle: the base record, bus lines with real-time data and the
// deep detail of the content sources. The decode mode of string members is an
// argument, as for the other readers.
#pragma once

#include "mapkit/app/map/search/SearchReaders.h"

namespace _zenmo_framework {
namespace place_info {

// Nested "around_info" arrays are flattened this many levels deep at most.
constexpr int kMaxAroundDepth = 16;

// 1 with the bundle written; 0 without "content", or for a bus stop or line
// place ("type" 1 or 3) without a "blinfo" array (nothing written then).
int ParsePlaceInfoResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
// "buslines" from "blinfo"; 1 when at least one entry was written.
int ParsePlaceBusLine(const cJSON* blinfo, CVBundle& base, SearchTextDecode mode);
// The "deepdetail" bundle from "ext".
void ParsePlaceExt(const cJSON* ext, CVBundle& out, SearchTextDecode mode);
// {"title", "value"} lists from "title" and "info" (or "link"); 1 when at
// least one entry was written under key.
int ParseTitleInfoList(const cJSON* list, const CVString& key, CVBundle& out, SearchTextDecode mode);
int ParseTitleLinkList(const cJSON* list, CVBundle& out, SearchTextDecode mode);
// The "place" bundle of an object "detail_info".
void ParsePlaceDetailInfo(const cJSON* info, CVBundle& place, SearchTextDecode mode);
int ParseSubwayLineList(const cJSON* list, CVBundle& out, SearchTextDecode mode);
// The station exits of a subway stop, nested arrays flattened in order.
int ParseAroundInfoList(const cJSON* list, CVBundle& out, SearchTextDecode mode);

}  // namespace place_info
}  // namespace _zenmo_framework
