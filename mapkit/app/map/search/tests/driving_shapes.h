// Large driving answers of the shapes the service sends, for the readers'
// and the control's tests: steps of many points, with or without traffic
// texts, shared out between the routes or used whole by each; and crafted
// ones of chosen steps and ranges.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peers/mapdata/route_answers.h"

namespace searchtest {

struct DrivingShape {
  int steps = 300;
  int points = 100;
  int routes = 3;
  // true: every route uses all the steps; false: each route its share.
  bool shared = false;
  // true: a start point, then moves of a few metres, as the service writes
  // "spath"; false: every entry a full coordinate.
  bool smallMoves = true;
  // Traffic runs per step: 0 none, -1 one run per point.
  int trafficRuns = 0;
  // The moves of the small-move shape, from moveMin to moveMax metres.
  int moveMin = -18;
  int moveMax = 18;
  // Every entry a longitude or latitude of six decimals (116.xxxxxx,
  // 39.xxxxxx), as the service writes coordinates; overrides smallMoves.
  bool degrees = false;
};

inline std::string ShapedDrivingAnswer(const DrivingShape& shape) {
  using nlohmann::json;
  json steps = json::array(), traffic = json::array(), routes = json::array();
  for (int i = 0; i < shape.steps; ++i) {
    json spath = {0, 0, 0, 0, 0};
    const int span = shape.moveMax - shape.moveMin + 1;
    for (int k = 0; k < shape.points; ++k) {
      if (shape.degrees) {
        const int micro = (i * shape.points + k) % 1000000;
        spath.push_back(116 + micro / 1e6);
        spath.push_back(39 + (999999 - micro) / 1e6);
      } else if (!shape.smallMoves) {
        spath.push_back(12958000 + k);
        spath.push_back(4825000 - k);
      } else if (k == 0) {
        spath.push_back(12958000 + i);
        spath.push_back(4825000 - i);
      } else {
        spath.push_back(shape.moveMin + k * 7 % span);
        spath.push_back(shape.moveMin + k * 3 % span);
      }
    }
    steps.push_back({{"distance", 100 + i},
                     {"direction", i % 12},
                     {"turn", i % 8},
                     {"instructions", "沿<b>长安街</b>行驶" + std::to_string(i) + "米"},
                     {"end_instructions", "到达路口" + std::to_string(i)},
                     {"spath", spath}});
    if (shape.trafficRuns == 0) continue;
    const int runs = shape.trafficRuns < 0 ? shape.points : shape.trafficRuns;
    json end = json::array(), status = json::array();
    for (int k = 0; k < runs; ++k) {
      end.push_back(shape.points / runs + (k < shape.points % runs ? 1 : 0));
      status.push_back(k % 4);
    }
    traffic.push_back({{"end", end}, {"status", status}});
  }
  const int share = shape.steps / shape.routes;
  for (int r = 0; r < shape.routes; ++r) {
    const json range = shape.shared ? json{{"s", 0}, {"n", shape.steps}} : json{{"s", r * share}, {"n", share}};
    routes.push_back({{"legs", {{{"distance", 10000}, {"duration", 900}, {"stepis", {range}}}}},
                      {"main_roads", "长安街"},
                      {"light_num", 12}});
  }
  json answer = peer_mapdata::DrivingRouteAnswerJson();
  answer["cars"]["content"]["steps"] = steps;
  answer["cars"]["content"]["routes"] = routes;
  if (shape.trafficRuns == 0) {
    answer["cars"]["content"].erase("stepts");
  } else {
    answer["cars"]["content"]["stepts"] = traffic;
  }
  return peer_mapdata::RouteAnswerText(answer);
}

// A driving answer of the given steps, their traffic entries, and routes of
// one leg each that select ranges {s, n}.
inline std::string DrivingAnswerOf(const nlohmann::json& steps, const nlohmann::json& traffic,
                                   const std::vector<std::vector<std::pair<int, int>>>& routes) {
  using nlohmann::json;
  json routeList = json::array();
  for (const auto& ranges : routes) {
    json stepis = json::array();
    for (const auto& [s, n] : ranges) stepis.push_back({{"s", s}, {"n", n}});
    routeList.push_back({{"legs", {{{"distance", 1}, {"stepis", stepis}}}}});
  }
  return json({{"result", json::object()},
               {"cars", {{"option", json::object()},
                         {"content", {{"steps", steps}, {"stepts", traffic}, {"routes", routeList}}}}}})
      .dump();
}

// A driving answer of `steps` steps of `points` points (none: a "spath" of
// six entries), each with a traffic entry of `texts` texts, and routes that
// select ranges {s, n}.
inline std::string DrivingAnswer(int steps, int points, long long texts,
                                 const std::vector<std::vector<std::pair<int, int>>>& routes) {
  using nlohmann::json;
  json stepList = json::array(), traffic = json::array();
  for (int i = 0; i < steps; ++i) {
    json spath = {0, 0, 0, 0, 0};
    for (int k = 0; k < points; ++k) {
      spath.push_back(1);
      spath.push_back(1);
    }
    if (points == 0) spath.push_back(1);
    stepList.push_back({{"distance", 10}, {"instructions", "a"}, {"spath", spath}});
    traffic.push_back({{"end", {texts}}, {"status", {1}}});
  }
  return DrivingAnswerOf(stepList, traffic, routes);
}

}  // namespace searchtest
