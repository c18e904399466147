/*
 * Produces address lists, driving routes, bus lines, background places and city answers, several
 * of them shaped by arguments. Small helpers make candidates and encode paths: SPath writes points
 * as offsets, GeoLineText as packed text with a bounding box. DrivingAnswerStepPoints is both the
 * source of the driving paths and a way for callers to get the expected points, so the two cannot
 * drift apart. The functions share no changing state and can be called in any order.
 */
#include "testing/peers/mapdata/search_list_answers.h"

#include <algorithm>

#include "testing/peers/mapdata/search_answers.h"

namespace peer_mapdata {

using json = nlohmann::json;

namespace {

// These are the same six digits as in GeoPointText, low bits first, without its ".=" and ";": 64
// gives "ABAAAA".
std::string GeoDigits(int32_t v) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 6; ++i) {
    out += kAlphabet[u & 63u];
    u >>= 6;
  }
  return out;
}

// The code is 131 whatever the name, so candidates differ by name and "num". A null name leaves
// the key out.
json CityCandidate(const char* name, int num) {
  json c = {{"num", num}, {"code", 131}};
  if (name != nullptr) c["name"] = name;
  return c;
}

// The name must not be null, since a std::string is built from it.
json PlaceCandidate(const char* uid, const char* name, int32_t x, int32_t y) {
  return {{"uid", uid}, {"name", name}, {"addr", std::string(name) + "路1号"}, {"geo", GeoPointText(x, y)}};
}

// "spath": five header numbers, the first point, then offsets.
json SPath(const std::vector<std::pair<int32_t, int32_t>>& points) {
  json s = {0, 0, 0, 0, 0};
  // Starting at 0,0 makes the first pair absolute without a special case. The four points of
  // driving step 0 become five zeros, then 12958000, 4825000, 100, 50, 100, 50, 100, 0.
  int32_t x = 0, y = 0;
  for (const auto& [px, py] : points) {
    s.push_back(px - x);
    s.push_back(py - y);
    x = px;
    y = py;
  }
  return s;
}

}  // namespace

std::string GeoLineText(const std::vector<std::pair<int32_t, int32_t>>& points) {
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const auto [x, y] = points[i];
    // The first point seeds the box; otherwise the initial zeros would remain the minimum for
    // positive coordinates. With no points the box is 0,0 to 0,0.
    minX = i == 0 ? x : std::min(minX, x);
    minY = i == 0 ? y : std::min(minY, y);
    maxX = i == 0 ? x : std::max(maxX, x);
    maxY = i == 0 ? y : std::max(maxY, y);
  }
  // Both corners come from GeoPointText and keep its closing ";", so the text reads
  // ".=min;|.=max;|-", followed by "=" and twelve digits per point.
  std::string out = GeoPointText(minX, minY) + "|" + GeoPointText(maxX, maxY) + "|-";
  for (const auto& [x, y] : points) out += "=" + GeoDigits(x) + GeoDigits(y);
  return out + ";";
}

json RouteAddressListAnswerJson(bool withLists) {
  // Flags per node: start, way point 1, way point 2, end; 1 is a city list.
  json option = {{"city_list", {1, 0, 1, 0}},
                 {"prio_flag", {0, 0, 0, 0}},
                 {"wp_wd", {"途经一", "途经二"}},
                 {"s_wd", "西单"},
                 {"e_wd", "国贸"},
                 {"start_city", {{"code", 131}, {"cname", "北京"}}},
                 {"end_city", {{"code", 131}, {"cname", "北京"}}}};
  // An explicit object makes the content {} rather than null without lists; the option keeps its
  // flags and keywords either way.
  json content = json::object();
  if (withLists) {
    // The candidate types must follow "city_list" above: cities, places, cities, places.
    content = {{"start", {CityCandidate(nullptr, 7), CityCandidate("上海市", 3)}},
               {"multi_waypoints",
                {{{"way_points", {PlaceCandidate("w1", "途经甲", 1295800000, 482500000)}}},
                 {{"way_points", {CityCandidate("天津市", 2)}}}}},
               {"end",
                {PlaceCandidate("e1", "国贸大厦", 1296000000, 482700000),
                 PlaceCandidate("e2", "国贸商城", 1296010000, 482710000)}}};
  }
  return {{"result", {{"type", 23}, {"error", 0}}},
          {"traffic_pois", {{"option", option}, {"content", content}}}};
}

json RouteAddressWayPointsAnswerJson(int n, bool traffic) {
  // Both flag lists begin with the start node and get the end node after the loop, so they have n
  // + 2 entries while the words have n. For n = 3, "city_list" is 0, 1, 0, 1, 0.
  json cityList = json::array({0}), prio = json::array({0}), words = json::array(), nodes = json::array();
  for (int i = 0; i < n; ++i) {
    const bool city = i % 2 == 0;
    const std::string uid = "u" + std::to_string(i);
    cityList.push_back(city ? 1 : 0);
    prio.push_back(0);
    words.push_back("w" + std::to_string(i));
    const json candidates = json::array({city ? CityCandidate("c", i) : PlaceCandidate(uid.c_str(), "p", 1295800000, 482500000)});
    // In the traffic layout a node is an object around its candidates; in the plain one the
    // candidate array itself is pushed as a single element.
    if (traffic) nodes.push_back({{"way_points", candidates}});
    else nodes.push_back(candidates);
  }
  cityList.push_back(0);
  prio.push_back(0);
  json option = {{"city_list", cityList}, {"prio_flag", prio}, {"wp_wd", words}};
  if (traffic) {
    return {{"result", {{"type", 23}, {"error", 0}}},
            {"traffic_pois", {{"option", option}, {"content", {{"multi_waypoints", nodes}}}}}};
  }
  // In the plain layout the option fields sit directly in "result", so the type joins them there.
  option["type"] = 23;
  return {{"result", option}, {"content", {{"waypoints", nodes}}}};
}

std::vector<std::pair<int32_t, int32_t>> DrivingAnswerStepPoints(int step) {
  // Step 0 ends at (12958300,4825100), where the second step begins. Any step other than 0 gets
  // the second path.
  if (step == 0) return {{12958000, 4825000}, {12958100, 4825050}, {12958200, 4825100}, {12958300, 4825100}};
  return {{12958300, 4825100}, {12958400, 4825200}, {12958500, 4825300}};
}

json DrivingAnswerJson(const DrivingAnswerShape& shape) {
  // The third step has a single point and is reached only when onePointStep raises "n" from 2 to
  // 3. It adds no distance, so 500 + 300 = 800 still fits the first route.
  json steps = {{{"distance", 500}, {"direction", 1}, {"turn", 2}, {"instructions", "进入长安街"},
                 {"start_instructions", "从起点出发"}, {"end_instructions", "到达长安街"},
                 {"spath", SPath(DrivingAnswerStepPoints(0))}},
                {{"distance", 300}, {"direction", 2}, {"turn", 3}, {"instructions", "直行"},
                 {"end_instructions", "到达终点"}, {"spath", SPath(DrivingAnswerStepPoints(1))}},
                {{"distance", 0}, {"direction", 0}, {"instructions", "调头"}, {"spath", SPath({{1, 1}})}}};
  json stepts = {{{"end", {2, 1}}, {"status", {1, 3}}}, {{"end", {1}}, {"status", {2}}}};
  json routes = json::array();
  for (int i = 0; i < shape.routes; ++i) {
    // This needs at least two routes to have an effect, as it replaces the one at index 1.
    if (shape.routeWithoutLegs && i == 1) {
      routes.push_back({{"light_num", 9}});
      continue;
    }
    const int n = shape.onePointStep ? 3 : 2;
    // Adding i to the values lets the routes be told apart: the second has distance 801, 6 lights
    // and congestion 100.
    routes.push_back({{"legs", {{{"distance", 800 + i}, {"duration", 3725}, {"stepis", {{{"s", 0}, {"n", n}}}}}}},
                      {"light_num", 5 + i},
                      {"congestion_length", 100 * i}});
  }
  json taxis = json::array();
  // The number of fares is independent of the number of routes; the texts run 20元, 21元 and so on.
  for (int i = 0; i < shape.taxis; ++i) taxis.push_back({{"total_price", std::to_string(20 + i) + "元"}});
  return {{"result", {{"type", 801}, {"error", 0}}},
          {"cars",
           {{"option",
             {{"sy", 0},
              {"start", {{"uid", "s0"}, {"wd", "西单"}, {"spt", {12958000, 4825000}}}},
              {"end", {{{"uid", "w1"}, {"wd", "途经"}, {"spt", {12958100, 4825050}}},
                       {{"uid", "e0"}, {"wd", "国贸"}, {"spt", {12958500, 4825300}}}}}}},
            {"content", {{"steps", steps}, {"stepts", stepts}, {"routes", routes}, {"taxis", taxis}}}}}};
}

// total is only reported; the content always has two lines, so a larger total describes a partial
// list.
json BusLineAnswerJson(int total, bool firstWithoutGeo) {
  json first = {{"name", "1路(西单-东单)"},
                {"uid", "l1"},
                {"geo", GeoLineText({{1295800000, 482500000}, {1295900000, 482500000}, {1296000000, 482510000}})},
                {"isMonTicket", 1},
                {"maxPrice", 250},
                {"ticketPrice", 0},
                {"line_direction", "东单方向"},
                {"startTime", "05:00"},
                {"endTime", "23:00"},
                {"stations",
                 {{{"name", "西单"}, {"uid", "s1"}, {"geo", GeoPointText(1295800000, 482500000)}},
                  {{"name", "东单"}, {"uid", "s2"}, {"geo", GeoPointText(1296000000, 482510000)}}}}};
  // Removing the key after building leaves the other fields, the station geometries included, as
  // they were.
  if (firstWithoutGeo) first.erase("geo");
  const json second = {{"name", "1路(东单-西单)"},
                       {"uid", "l2"},
                       {"geo", GeoLineText({{1296000000, 482510000}, {1295800000, 482500000}})},
                       {"maxPrice", 300},
                       {"stations", {{{"name", "东单"}, {"uid", "s2"}}}}};
  return {{"result", {{"type", 18}, {"total", total}}},
          {"current_city",
           {{"code", 131}, {"name", "北京市"}, {"type", 2}, {"level", 12}, {"sup_bus", 1}, {"sup_subway", 1},
            {"sup_lukuang", 0}, {"geo", GeoPointText(1295800000, 482500000)}}},
          {"content", {first, second}}};
}

json PoiBkgDataAnswerJson() {
  const json cafe = {{"uid", "p1"},
                     {"name", "咖啡馆"},
                     {"addr", "西单北大街"},
                     {"tel", "010-1,010-2"},
                     {"x", 12958000},
                     {"y", 4825000},
                     {"pano", 1},
                     {"ext",
                      {{"src_name", "dianping"},
                       {"detail_info", {{"overall_rating", "4.5"}, {"price", ""}, {"groupon_flag", 1}}}}}};
  // In the x100 units of the geometry texts, x would be 3000000000, above the int32_t maximum of
  // 2147483647.
  const json shop = {{"uid", "p2"}, {"name", "书店"}, {"x", 30000000}, {"y", -3}};
  const json bare = {{"name", "无标识"}, {"x", 1}, {"y", 1}};
  // "count" covers the places of both tiles, 2 + 1 = 3, including the one without "uid".
  return {{"result", {{"type", 510}, {"error", 0}, {"count", 3}, {"wd", "咖啡"}}},
          {"content",
           {{{"tileid", "12_3150_1210"}, {"uids", {cafe, bare}}}, {{"tileid", "12_3151_1210"}, {"uids", {shop}}}}}};
}

json CurrentCityAnswerJson() {
  // The city number is under "uid" in "content" but under "code" in "current_city", and only the
  // latter has a "level".
  return {{"content", {{"uid", 131}, {"name", "北京市"}, {"sup_bus", 1}, {"sup_subway", 0}, {"sup_lukuang", 2},
                       {"type", 2}}},
          {"current_city", {{"code", 131}, {"name", "北京市"}, {"level", 11}, {"type", 2}}}};
}

}  // namespace peer_mapdata
