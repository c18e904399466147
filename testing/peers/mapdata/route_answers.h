// Canned route answers of the map search service, one per kind of travel,
// written from the peer's own tables with nlohmann-json. Texts go out with
// non-ASCII characters as \u escapes, as the service writes route answers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace peer_mapdata {

// Driving (801): two way points, "spath", "stepts", two routes of two legs
// chained by "stepis", "taxis".
nlohmann::json DrivingRouteAnswerJson();
// Walking (31): three routes, the first unreadable.
nlohmann::json WalkingRouteAnswerJson();
// Transit (14): day and night fares, a later subway ride, two legs.
nlohmann::json TransitRouteAnswerJson();
// Riding (34): "type" 2 with routes, or "type" 1 with suggestion lists.
nlohmann::json RidingRouteAnswerJson();
nlohmann::json RidingSuggestionAnswerJson();

// Route address list (23), traffic layout: start places, end cities and two
// way points (the first with city candidates, the second with places).
nlohmann::json RouteAddressAnswerJson();

// The answer as the service sends it (\u escapes).
std::string RouteAnswerText(const nlohmann::json& answer);

}  // namespace peer_mapdata
