// Readers of the POI background data answer (result type 510) and of the
// current city answer (result type 4). Nothing in the kit sends the requests
// (CSuggestionSearchUrlBuilder builds them) or calls these readers.
#pragma once

#include "mapkit/app/map/search/SearchReaders.h"

namespace _zenmo_framework {

// 0 unless the root is an object with an object "result". A tile without
// "uids" drops every tile: no "dataelem" at all.
int ParsePoiBkgDataResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);
// 0 unless the root is an object with an object "content".
int ParseCurrentCityResult(const cJSON* root, CVBundle& out, SearchTextDecode mode);

}  // namespace _zenmo_framework
