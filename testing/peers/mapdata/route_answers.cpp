/*
 * Builds route answers as nlohmann-json objects from fixed values and turns them into text. A
 * builder first declares small step, ride or leg objects, then nests them under the envelope of
 * its kind of travel, so leg totals and step indexes refer to what was declared just above.
 * Entries with missing keys or wrong types stand among well-formed ones. No state is kept between
 * calls, so the builders can run in any order, with RouteAnswerText as the last step.
 */
#include "testing/peers/mapdata/route_answers.h"

namespace peer_mapdata {

using json = nlohmann::json;

namespace {

// In nlohmann-json a brace list whose elements are all two-element lists led by a string becomes
// an object; other lists become arrays. So {{"s", 0}, {"n", 2}} is an object and {12958000,
// 4825000} an array. One pair of braces more or less can change the type and still compile.
json RouteResultHead(int type) { return {{"type", type}, {"error", 0}}; }

json CurrentCityOfRoutes() {
  return {{"code", 131}, {"name", "北京市"}, {"type", 2}, {"level", 12}, {"sup_bus", 1},
          {"sup_subway", 1}, {"sup_lukuang", 0}, {"geo", "1|12958000.0,4825000.0|12958000.0,4825000.0;"}};
}

// A null text leaves its key out of the step. "turn" is always direction + 1, so direction 2 gives
// turn 3 and a reader that swaps the two fields shows.
json CarStep(const char* instructions, const char* start, const char* end, int distance, int direction,
             const json& spath) {
  json s = {{"distance", distance}, {"direction", direction}, {"turn", direction + 1}, {"spath", spath}};
  if (instructions != nullptr) s["instructions"] = instructions;
  if (start != nullptr) s["start_instructions"] = start;
  if (end != nullptr) s["end_instructions"] = end;
  return s;
}

// The duration is an integer half of the distance, 50 for 100. The end points and path are the
// same in each step, whatever its distance.
json WalkStep(const char* instructions, int distance) {
  return {{"distance", distance}, {"duration", distance / 2}, {"type", 1},
          {"area", 0},           {"direction", 3},           {"start_location", "12958000,4825000"},
          {"end_location", "12958100,4825000"}, {"path", "12958000,4825000;12958100,4825000"},
          {"instructions", instructions},       {"turn", 2}};
}

}  // namespace

json DrivingRouteAnswerJson() {
  // The order matters, because "stepis" below picks steps by index. After five header numbers,
  // "spath" holds a first point, then offsets: step 0 runs from (100,200) by 10,-5 to (110,195),
  // where step 1 starts; 20,20 then leads to (130,215), the single point of step 2.
  const json steps = {
      CarStep("<b>进入</b>长安街", "从起点出发", "到达长安街", 500, 1, {0, 0, 0, 0, 0, 100, 200, 10, -5}),
      CarStep("", nullptr, "到达复兴门", 1234, 2, {9, 9, 9, 9, 9, 110, 195, 20, 20}),
      CarStep("直行", nullptr, "到达终点", 999, 0, {0, 0, 0, 0, 0, 130, 215}),
      // Not read: "spath" too short.
      CarStep("掉头", nullptr, "无", 10, 0, {1, 2, 3, 4, 5}),
      CarStep("调头", nullptr, nullptr, 0, 4, {0, 0, 0, 0, 0, 1, 1})};
  // In "stepis", "s" is the first step index and "n" the number of steps. Leg 0 of the first route
  // takes steps 0 and 1, hence 500 + 1234 = 1734. The second route's last leg has two ranges:
  // steps 1 and 2 give 2233, and step 3, with its short "spath", is not counted in that distance.
  // No leg refers to step 4.
  const json routes = {
      {{"legs",
        {{{"distance", 1734}, {"duration", 300}, {"stepis", {{{"s", 0}, {"n", 2}}}}},
         {{"distance", 999}, {"duration", 100}, {"stepis", {{{"s", 2}, {"n", 1}}}}}}},
       {"main_roads", "长安街"},
       {"waiting_time", "10分钟"},
       {"light_num", 5},
       {"toll", 0},
       {"traffic_condition", 1},
       {"congestion_length", 300}},
      {{"legs",
        {{{"distance", 500}, {"duration", 60}, {"stepis", {{{"s", 0}, {"n", 1}}}}},
         {{"distance", 2233}, {"duration", 200}, {"stepis", {{{"s", 1}, {"n", 2}}, {{"s", 3}, {"n", 1}}}}}}},
       {"light_num", 3}}};
  // "end" lists the way points first and the destination last; the second way point has no "spt".
  // The first "stepts" entry has two "end" values but one "status", and the second taxi has no
  // "total_price".
  return {{"result", RouteResultHead(801)},
          {"cars",
           {{"option",
             {{"sy", 1},
              {"avoid_jam", 0},
              {"start", {{"bus_stop", 1}, {"uid", "s0"}, {"wd", "西单大厦"}, {"spt", {12958000, 4825000}}}},
              {"end",
               {{{"uid", "w1"}, {"wd", "途经一"}, {"spt", {12959000, 4826000}}},
                {{"uid", "w2"}, {"wd", "途经二"}, {"bus_stop", 0}},
                {{"uid", "e0"}, {"wd", "国贸"}, {"spt", {12960000, 4827000}}}}}}},
            {"content",
             {{"steps", steps},
              {"stepts", {{{"end", {2, 1}}, {"status", {1}}}, {{"end", {1}}, {"status", {3}}}}},
              {"routes", routes},
              {"taxis", {{{"total_price", "58"}}, {{"remark", "无价"}}}}}}}}};
}

json WalkingRouteAnswerJson() {
  // The distance is the sum of the steps, 100 + 120 + 80 = 300, but the duration is not: the steps
  // add up to 150, so 200 can only come from the leg itself.
  const json firstLeg = {{"distance", 300},
                         {"duration", 200},
                         {"steps",
                          {WalkStep("<font color=\"red\">向东</font>步行", 100), WalkStep("过<b>天桥</b>", 120),
                           WalkStep("右转", 80)}}};
  // A copy is needed because firstLeg is const; the points of interest are added to the middle
  // step alone.
  json legA = firstLeg;
  // "detail" is a number in the first entry and an object in the second, which also lacks
  // "location"; the third entry is no object at all.
  legA["steps"][1]["pois"] = {{{"location", "12958050,4825000"}, {"type", 1}, {"name", "天桥"}, {"detail", 5}},
                              {{"name", "电梯"},
                               {"detail", {{"instructions", "乘电梯"}, {"position", 2}, {"speed", "慢"}}}},
                              "not a poi"};
  const json legB = {{"distance", 150}, {"duration", 100}, {"steps", {WalkStep("直行", 100), WalkStep("到达", 50)}}};
  // The leg of the first route has no "steps". "start_city" is an object while "end_city" is an
  // array, and of the two "end" entries the first lacks "uid" and the second "pt".
  return {{"result", RouteResultHead(31)},
          {"walk",
           {{"option",
             {{"start_city", {{"code", 131}, {"cname", "北京"}}},
              {"end_city", {{{"code", 289}, {"cname", "上海"}}, {{"code", 131}, {"cname", "北京"}}}},
              {"sy", 2},
              {"total", 3},
              {"avoid_jam", 0},
              {"start", {{"bus_stop", 1}, {"uid", "ws"}, {"wd", "西单"}, {"pt", "12958000,4825000"}}},
              {"end", {{{"wd", "途经"}, {"pt", "12958500,4825000"}}, {{"uid", "we"}, {"wd", "东单"}}}}}},
            {"current_city", CurrentCityOfRoutes()},
            {"routes",
             {{{"legs", {{{"distance", 10}, {"duration", 10}}}}},
              {{"legs", {legA, legB}}},
              {{"legs", {legB}}}}}}}};
}

json TransitRouteAnswerJson() {
  const json walkRide = {{"distance", 300},
                         {"duration", 240},
                         {"type", 5},
                         {"start_location", "12958000,4825000"},
                         {"end_location", "12958300,4825000"},
                         {"path", "12958000,4825000;12958300,4825000"},
                         {"instructions", "步行<b>300</b>米"}};
  const json busRide = {{"distance", 5000},
                        {"duration", 900},
                        {"type", 3},
                        {"instructions", "乘坐1路"},
                        {"vehicle",
                         {{"name", "1路"}, {"type", 0}, {"uid", "l1"}, {"start_time", "05:00"}, {"end_time", "23:00"},
                          {"start_uid", "a"}, {"end_uid", "b"}, {"start_name", "西单"}, {"end_name", "东单"},
                          {"stop_num", 4}, {"total_price", 2}, {"zone_price", 1}}}};
  // The second bus replaces just the name and uid, so both rides keep the same distance and
  // duration.
  json otherBus = busRide;
  otherBus["vehicle"]["name"] = "4路";
  otherBus["vehicle"]["uid"] = "l4";
  const json subwayRide = {{"distance", 9000},
                           {"duration", 1200},
                           {"type", 3},
                           {"instructions", "乘坐地铁1号线"},
                           {"vehicle",
                            {{"name", "地铁1号线"},
                             {"type", 1},
                             {"uid", "m1"},
                             {"stop_num", 6},
                             {"total_price", 4},
                             {"next_bus_info", {{"remain_time", 120}, {"remain_dis", 800}, {"remain_stops", 1}}}}}};
  // The rides within one "step" array are alternatives and count once: 300 + 5000 + 9000 = 14300
  // and 240 + 900 + 1200 = 2340. The string between the steps shifts the subway to array index 3.
  const json leg0 = {{"start_location", "12958000,4825000"},
                     {"end_location", "12972000,4825000"},
                     {"distance", 14300},
                     {"duration", 2340},
                     {"steps", {{{"step", {walkRide}}}, {{"step", {busRide, otherBus}}}, "junk", {{"step", {subwayRide}}}}}};
  const json leg1 = {{"distance", 1}, {"steps", {{{"step", {walkRide}}}}}};
  // Of the four taxi fares the third has no "start_price" and the fourth has nothing else. The
  // second route has an empty "legs" array, yet "total" counts it.
  return {{"result", RouteResultHead(14)},
          {"bus",
           {{"option",
             {{"total", 2},
              {"sy", 4},
              {"start", {{"bus_stop", 0}, {"uid", "bs"}, {"wd", "西单"}, {"pt", "12958000,4825000"}}},
              {"end", {{"uid", "be"}, {"wd", "国贸"}, {"pt", "12972000,4825000"}}}}},
            {"current_city", CurrentCityOfRoutes()},
            {"taxi",
             {{"detail",
               {{{"desc", "白天(05:00-23:00)"}, {"start_price", "13"}, {"km_price", "2.3"}, {"total_price", "40"}},
                {{"desc", "夜间(23:00-05:00)"}, {"start_price", "14"}, {"km_price", "3"}, {"total_price", "50"}},
                {{"desc", "白天高峰"}, {"km_price", "2.5"}, {"total_price", "45"}},
                {{"start_price", "1"}}}},
              {"remark", "仅供参考"},
              {"distance", 15000},
              {"duration", 1800}}},
            {"routes", {{{"legs", {leg0, leg1}}}, {{"legs", json::array()}}}}}}};
}

json RidingRouteAnswerJson() {
  // The envelope differs from the other routes: "type" stands at the top level, beside "result".
  // The step distances add up to 3000, but the second step has no duration. Both "steps" and
  // "routes" end with an entry that is not an object.
  return {{"status_sdk", 0},
          {"type", 2},
          {"result",
           {{"origin",
             {{"area_id", 131}, {"cname", "北京"}, {"wd", "天安门"}, {"uid", "o1"},
              {"originPt", {{"lng", 116.397128}, {"lat", 39.916527}}}}},
            {"destination", {{"cname", "北京"}, {"wd", "王府井"}, {"destinationPt", {{"lng", 116.41}, {"lat", 39.91}}}}},
            {"routes",
             {{{"distance", 3000},
               {"duration", 900},
               {"originLocation", {{"lng", 113.123456}, {"lat", 23.1}}},
               {"steps",
                {{{"distance", 1000},
                  {"duration", 300},
                  {"direction", 2},
                  {"type", 1},
                  {"instructions", "骑行<b>1公里</b>"},
                  {"stepOriginInstruction", "从天安门出发"},
                  {"path", "116.39,39.91;116.40,39.91"},
                  {"stepOriginLocation", {{"lng", 116.39}, {"lat", 39.91}}}},
                 {{"distance", 2000}, {"stepDestinationInstruction", "到达王府井"},
                  {"stepDestinationLocation", {{"lng", 116.41}, {"lat", 39.91}}}},
                 "junk"}}},
              {{"distance", 10}, {"destinationLocation", {{"lng", 116.5}, {"lat", 39.5}}}},
              7}}}}};
}

json RidingSuggestionAnswerJson() {
  // Origin entries are cities with a "number"; the destination entry is a place that also has a
  // "location".
  const json origin = {
      {"cityName", "全国"},
      {"listType", 1},
      {"content", {{{"name", "北京"}, {"number", 12}, {"address", "不读"}}, {{"name", "上海"}, {"number", 3}}}}};
  const json place = {{"name", "王府井"}, {"address", "东城区"}, {"uid", "d1"}, {"number", 9},
                      {"location", {{"lng", 116.41}, {"lat", 39.91}}}};
  const json destination = {{"cityName", "北京"}, {"content", json::array({place})}};
  return {{"status_sdk", 0}, {"type", 1}, {"result", {{"origin", origin}, {"destination", destination}}}};
}

json RouteAddressAnswerJson() {
  // Starting from json::array() makes n = 0 give an empty array, where a default json would stay
  // null. places("s", 2) gives the uids s0 and s1.
  auto places = [](const std::string& prefix, int n) {
    json a = json::array();
    for (int i = 0; i < n; ++i)
      a.push_back({{"uid", prefix + std::to_string(i)}, {"name", "地点" + prefix + std::to_string(i)},
                   {"addr", "西城区" + std::to_string(i)}, {"geo", "1|12958000.0,4825000.0|12958000.0,4825000.0;"}});
    return a;
  };
  auto cities = [](int first, int n) {
    json a = json::array();
    for (int i = 0; i < n; ++i)
      a.push_back({{"code", first + i}, {"num", i + 1}, {"name", "城市" + std::to_string(first + i)}});
    return a;
  };
  // "city_list" has one flag per node in the order start, way points, end, with 1 for city
  // candidates. It must match the lists chosen below: places, cities, places, cities.
  const json option = {{"city_list", {0, 1, 0, 1}}, {"prio_flag", {0, 0, 0, 0}}, {"s_wd", "西单"}, {"e_wd", "国贸"},
                       {"wp_wd", {"途经一", "途经二"}}, {"if_nav", 1},
                       {"start_city", {{"cname", "北京"}, {"code", 131}}}, {"end_city", {{"cname", "上海"}, {"code", 289}}}};
  return {{"result", {{"type", 23}, {"error", 0}}},
          {"traffic_pois",
           {{"option", option},
            {"current_city", {{"code", 131}, {"name", "北京"}}},
            {"content",
             {{"start", places("s", 2)},
              {"end", cities(100, 2)},
              {"multi_waypoints", {{{"way_points", cities(200, 2)}}, {{"way_points", places("w", 3)}}}}}}}}};
}

std::string RouteAnswerText(const json& answer) { return answer.dump(-1, ' ', true); }

}  // namespace peer_mapdata
