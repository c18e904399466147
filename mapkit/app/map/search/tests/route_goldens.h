// The hand-written golden of the peer's driving answer, from the driving
// reader's tables: shared by the reader's test and the end-to-end test.
#pragma once

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace searchtest {

// Keeps the points in order as absolute positions. It starts from an empty array because a default
// json value is null, so a list without points would otherwise compare as null.
inline nlohmann::json CarPaths(std::vector<std::pair<int, int>> points) {
  nlohmann::json a = nlohmann::json::array();
  for (auto [x, y] : points) a.push_back({{"loc_x", x}, {"loc_y", y}});
  return a;
}

// Both routes draw on the same step list: the first takes three steps, the second adds the
// zero-distance one. So both total 500 + 1234 + 999 = 2733.
inline nlohmann::json DrivingRouteGolden() {
  using json = nlohmann::json;
  const json s0 = {{"direction", 1},        {"distance", 500},          {"description", "进入长安街"},
                   {"start_desc", "从起点出发"}, {"end_desc", "到达长安街"},     {"turn", 2},
                   {"path_count", 2},       {"paths", CarPaths({{100, 200}, {110, 195}})},
                   {"isSupportTraffics", true}, {"traffics", {"1", "1", "0"}}};
  const json s1 = {{"direction", 2},   {"distance", 1234}, {"description", ""}, {"end_desc", "到达复兴门"},
                   {"turn", 3},        {"path_count", 2},  {"paths", CarPaths({{110, 195}, {130, 215}})},
                   {"isSupportTraffics", true}, {"traffics", {"3"}}};
  // A step without traffic carries the false flag and no "traffics" key at all. The comparison is
  // exact, so an empty array here would not match.
  const json s2 = {{"direction", 0}, {"distance", 999}, {"description", "直行"}, {"end_desc", "到达终点"},
                   {"turn", 1},      {"path_count", 1}, {"paths", CarPaths({{130, 215}})},
                   {"isSupportTraffics", false}};
  const json s4 = {{"direction", 4}, {"distance", 0}, {"description", "调头"}, {"turn", 5},
                   {"path_count", 1}, {"paths", CarPaths({{1, 1}})}, {"isSupportTraffics", false}};
  // The c copies hold what a step gains from its place in a route: the end text of the step before
  // it, plus its own distance. Step s1 has no description, so the same text fills that too; 1234
  // shows as 1.2公里.
  json c1 = s1;
  c1["start_desc"] = "到达长安街 - 1.2公里";
  c1["description"] = "到达长安街 - 1.2公里";
  json c2 = s2;
  // 999 stays in metres, and since s2 has its own description, only the start text is added.
  c2["start_desc"] = "到达复兴门 - 999米";
  json c4 = s4;
  c4["start_desc"] = "到达终点";  // distance 0: no suffix
  // "legs" is an object, not an array: a route's legs are merged into one. The second way point
  // has no position, so its loc_x and loc_y are absent rather than zero.
  const json expected = {
      {"result_type", 801},
      {"strategy", 1},
      {"plankind", 1},
      {"avoid_jam", 0},
      {"start_point", {{"bus_stop", true}, {"uid", "s0"}, {"name", "西单大厦"}, {"loc_x", 12958000}, {"loc_y", 4825000}}},
      {"waypoints",
       {{{"uid", "w1"}, {"name", "途经一"}, {"loc_x", 12959000}, {"loc_y", 4826000}},
        {{"uid", "w2"}, {"name", "途经二"}, {"bus_stop", false}}}},
      {"end_point", {{"uid", "e0"}, {"name", "国贸"}, {"loc_x", 12960000}, {"loc_y", 4827000}}},
      {"routes",
       {{{"legs",
          {{"steps", {s0, c1, c2}},
           {"distance", 2733},
           {"duration", 400},
           {"main_roads", "长安街"},
           {"waiting_time", "10分钟"},
           {"light_num", 5},
           {"toll", 0},
           {"traffic_condition", 1},
           {"congestion_length", 300}}}},
        {{"legs", {{"steps", {s0, c1, c2, c4}}, {"distance", 2733}, {"duration", 260}, {"light_num", 3}}}}}},
      {"taxis", {{{"total_price", "58"}}, json::object()}}};
  return expected;
}

}  // namespace searchtest
