// Writes the seeds of the route answer fuzz targets from the peer's answers.
//   mapdata_route_seeds <fuzz corpus folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/route_answers.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_route_seeds <fuzz corpus folder>\n";
    return 2;
  }
  const std::string root = argv[1];
  auto write = [&](const std::string& target, const std::string& name, const nlohmann::json& answer) {
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << RouteAnswerText(answer);
  };
  write("search_route_driving", "driving.json", DrivingRouteAnswerJson());
  write("search_route_walking", "walking.json", WalkingRouteAnswerJson());
  write("search_route_transit", "transit.json", TransitRouteAnswerJson());
  write("search_route_riding", "routes.json", RidingRouteAnswerJson());
  write("search_route_riding", "suggestions.json", RidingSuggestionAnswerJson());
  const nlohmann::json traffic = {
      {"traffic",
       {{"routes",
         {{{"digest", "d"},
           {"legs", {{{"steps", {{{"end", {4, 9}}, {"status", {0, 2}}}, {{"end", 1}, {"status", 0}}}}}}}}}}}}};
  write("search_route_traffic", "traffic.json", traffic);
  return 0;
}
