// Large driving answers of the shapes the service sends, for the readers'
// and the control's tests: steps of many points, with or without traffic
// texts, shared out between the routes or used whole by each; and crafted
// ones of chosen steps and ranges.
#pragma once

#include <functional>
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

// The crafted answer of many traffic texts and little text: `steps` steps
// of two points, each with one traffic run of `texts` texts, and one route
// over all of them (120 steps of 65,536 texts: 11 KB asking for 7.9 million
// texts, which the byte count alone takes at 787 MB).
inline std::string TrafficRunsAnswer(int steps, long long texts) {
  nlohmann::json answer = nlohmann::json::parse(DrivingAnswer(steps, 2, texts, {{{0, steps}}}));
  answer["result"] = {{"type", 801}, {"error", 0}};
  return answer.dump();
}

// A driving answer whose result's text holds one value more for each
// traffic text of its last step, which its last route alone selects: with
// the rest of the answer, the ways a result comes by its values.
struct KnobbedDrivingAnswer {
  const char* name;
  std::function<std::string(long long texts)> answer;
};

inline std::vector<KnobbedDrivingAnswer> KnobbedDrivingAnswers() {
  using nlohmann::json;
  // A step of every key the reader copies, `points` points and an end text.
  const auto fullStep = [](int i, int points) {
    json spath = {0, 0, 0, 0, 0};
    for (int k = 0; k < points; ++k) {
      spath.push_back(k == 0 ? 12958000 + i : 3);
      spath.push_back(k == 0 ? 4825000 - i : -2);
    }
    return json{{"direction", i % 12},
                {"distance", 100 + i},
                {"turn", i % 8},
                {"instructions", "沿<b>长安街</b>行驶" + std::to_string(i) + "米"},
                {"start_instructions", "从路口" + std::to_string(i)},
                {"end_instructions", "到达路口" + std::to_string(i)},
                {"spath", spath}};
  };
  const auto run = [](long long texts, int status) {
    return json{{"end", json::array({texts})}, {"status", json::array({status})}};
  };
  const auto route = [](const std::vector<std::vector<std::pair<int, int>>>& legs, bool keys) {
    json legList = json::array();
    for (const auto& ranges : legs) {
      json stepis = json::array();
      for (const auto& [s, n] : ranges) stepis.push_back({{"s", s}, {"n", n}});
      legList.push_back({{"distance", 500}, {"duration", 60}, {"stepis", stepis}});
    }
    json r = json::object();
    r["legs"] = legList;
    if (keys) {
      r["main_roads"] = "长安街";
      r["waiting_time"] = "5";
      r["light_num"] = 3;
      r["toll"] = 0;
      r["traffic_condition"] = 1;
      r["congestion_length"] = 20;
    }
    return r;
  };
  const auto answer = [](json option, json steps, json traffic, json routes, json taxis) {
    json content = {{"steps", steps}, {"stepts", traffic}, {"routes", routes}};
    if (!taxis.is_null()) content["taxis"] = taxis;
    return peer_mapdata::RouteAnswerText(
        json({{"result", {{"type", 801}, {"error", 0}}}, {"cars", {{"option", option}, {"content", content}}}}));
  };
  // Characters written as they are, not escaped: the control turns the
  // answer into the code page before it reads it, and an end text of "丬"
  // (U+4E2C) then reads empty, leaving no running text.
  const auto rawAnswer = [](json steps, json traffic, json routes) {
    return json({{"result", {{"type", 801}, {"error", 0}}},
                 {"cars", {{"option", json::object()}, {"content", {{"steps", steps}, {"stepts", traffic}, {"routes", routes}}}}}})
        .dump();
  };
  const json place = {{"bus_stop", 0}, {"uid", "u"}, {"wd", "西单"}, {"spt", {12958000, 4825000}}};
  return {
      {"traffic texts alone",
       [=](long long k) {
         return answer(json::object(), json::array({fullStep(0, 2)}), json::array({run(k, 1)}),
                       json::array({route({{{0, 1}}}, false)}), json());
       }},
      {"points of full steps",
       [=](long long k) {
         return answer(json::object(), json::array({fullStep(0, 300), fullStep(1, 200), fullStep(2, 2)}),
                       json::array({json::object(), json::object(), run(k, 12)}),
                       json::array({route({{{0, 3}}}, true)}), json());
       }},
      {"steps shared by three routes, ranges over two legs",
       [=](long long k) {
         json steps = json::array(), traffic = json::array();
         for (int i = 0; i < 4; ++i) {
           steps.push_back(fullStep(i, 40));
           traffic.push_back(run(20, i));
         }
         steps.push_back(fullStep(4, 2));
         traffic.push_back(run(k, 3));
         return answer({{"sy", 1}, {"avoid_jam", 0}}, steps, traffic,
                       json::array({route({{{0, 2}}, {{2, 2}}}, true), route({{{0, 4}}}, false),
                                    route({{{1, 3}}, {{4, 1}}}, true)}),
                       json());
       }},
      {"way points, taxis and a range past the steps",
       [=](long long k) {
         json end = json::array();
         for (int i = 0; i < 60; ++i) end.push_back(i % 3 == 0 ? json::object() : place);
         json taxis = json::array();
         for (int i = 0; i < 30; ++i) taxis.push_back(i % 2 == 0 ? json{{"total_price", "58"}} : json::object());
         return answer({{"start", place}, {"end", end}, {"sy", 0}}, json::array({fullStep(0, 20), fullStep(1, 2)}),
                       json::array({run(5, 1), run(k, 2)}),
                       json::array({route({{{0, 1}}, {{5, 1}}}, true), route({{{0, 2}}}, false)}), taxis);
       }},
      {"raw end texts that read empty, ranges over two legs",
       [=](long long k) {
         json steps = json::array(), traffic = json::array();
         for (int i = 0; i < 6; ++i) {
           json step = fullStep(i, 3);
           // One ordinary end text among them; every other step without a
           // start text of its own.
           step["end_instructions"] = i == 2 ? "到达路口" : "丬";
           if (i % 2 == 1) step.erase("start_instructions");
           steps.push_back(step);
           traffic.push_back(run(2, i % 4));
         }
         steps.push_back(fullStep(6, 2));
         traffic.push_back(run(k, 1));
         return rawAnswer(steps, traffic,
                          json::array({route({{{0, 4}}, {{4, 2}, {0, 3}}}, true), route({{{6, 1}}}, false)}));
       }},
  };
}

}  // namespace searchtest
