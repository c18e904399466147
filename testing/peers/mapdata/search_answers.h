// Canned answers of the map search service, one of every answer kind the POI
// readers take, written from the peer's own tables with nlohmann-json. Kinds
// 7, 11 and 21 are written with non-ASCII characters as \u escapes, the
// others as raw UTF-8, as the service writes them.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace peer_mapdata {

// The compact geometry text of one point (stored units, i.e. x100).
std::string GeoPointText(int32_t x, int32_t y);

// The answer object of a result kind (2, 7, 10, 11, 12, 18, 21, 26, 30, 45);
// null for other kinds. Kind 11 holds poiCount records.
nlohmann::json SearchAnswerJson(int kind, int poiCount = 3);
// The answer as the service sends it.
std::string SearchAnswerText(int kind, const nlohmann::json& answer);
inline std::string SearchAnswerText(int kind) { return SearchAnswerText(kind, SearchAnswerJson(kind)); }

// A place information answer ("qt=inf") whose "ext" comes from the named
// content source ("dt_stop" with subway lines and nested station exits,
// "dianping" with an object "detail_info", others with an array of them).
// poiType 1 and 3 places carry "blinfo".
nlohmann::json PlaceInfoAnswerJson(const std::string& source, int poiType = 0);

}  // namespace peer_mapdata
