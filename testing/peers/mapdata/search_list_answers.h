// More canned answers of the map search service: the route address list a
// route request may get, driving answers of chosen shapes, bus line details,
// POI background data ("qt=bkg_data_ex") and current city ("qt=cen").
// Written from the peer's own tables with nlohmann-json.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace peer_mapdata {

// The compact geometry text of a polyline (stored units, i.e. x100).
std::string GeoLineText(const std::vector<std::pair<int32_t, int32_t>>& points);

// Route address list (23) as a route request gets it ("traffic_pois"): start
// cities (the first without "name"), two way points (places for the first,
// cities for the second) and end places; without lists, an empty content.
nlohmann::json RouteAddressListAnswerJson(bool withLists = true);
// A route address list of n way points in the traffic layout (else the plain
// one): way point i has the keyword "w<i>" and one candidate, a city (code
// 131, "num" i) for even i, else a place (uid "u<i>").
nlohmann::json RouteAddressWayPointsAnswerJson(int n, bool traffic);

// Driving (801): routes of two steps with 2 and 3 path points. A route
// without "legs" after the first, fewer fares than routes, or a route whose
// steps include one of a single path point.
struct DrivingAnswerShape {
  int routes = 2;
  bool routeWithoutLegs = false;
  int taxis = 2;
  bool onePointStep = false;
};
nlohmann::json DrivingAnswerJson(const DrivingAnswerShape& shape);
// The stored points of the two steps of every route.
std::vector<std::pair<int32_t, int32_t>> DrivingAnswerStepPoints(int step);

// Bus line detail (18): two details, the first with a path of three points,
// stations "西单" and "东单", "maxPrice" 250 and "ticketPrice" 0.
nlohmann::json BusLineAnswerJson(int total = 2, bool firstWithoutGeo = false);

// POI background data: tiles 12_3150_1210 (two places, one with "ext") and
// 12_3151_1210 (one place). Current city: Beijing.
nlohmann::json PoiBkgDataAnswerJson();
nlohmann::json CurrentCityAnswerJson();

}  // namespace peer_mapdata
