// Writes the seeds of the route answer fuzz targets (and of the route
// result, list parser and background data targets) from the peer's answers.
//   mapdata_route_seeds <fuzz corpus folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/route_answers.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace peer_mapdata;

// Each call to write below makes one seed at root/target/name. Some answers go to more than one
// target: the walking answer, for instance, becomes a seed of both search_route_walking and
// search_route_answers.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_route_seeds <fuzz corpus folder>\n";
    return 2;
  }
  const std::string root = argv[1];
  // create_directories makes missing parents and accepts a folder that exists, so targets may come
  // in any order and repeat. The unnamed stream closes at the end of its statement, so each file
  // is written out before the next begins.
  auto write = [&](const std::string& target, const std::string& name, const nlohmann::json& answer) {
    std::filesystem::create_directories(root + "/" + target);
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << RouteAnswerText(answer);
  };
  write("search_route_driving", "driving.json", DrivingRouteAnswerJson());
  write("search_route_walking", "walking.json", WalkingRouteAnswerJson());
  write("search_route_transit", "transit.json", TransitRouteAnswerJson());
  write("search_route_riding", "routes.json", RidingRouteAnswerJson());
  // Two seeds share this target, so their names must differ: opening a name again would replace
  // the first file.
  write("search_route_riding", "suggestions.json", RidingSuggestionAnswerJson());
  // nlohmann turns a brace list into an object when every element is a pair led by a string, else
  // into an array. The extra braces therefore make "routes" and "legs" arrays of one object. The
  // first step holds "end" and "status" as arrays, the second as plain numbers, so the seed
  // carries both forms.
  const nlohmann::json traffic = {
      {"traffic",
       {{"routes",
         {{{"digest", "d"},
           {"legs", {{{"steps", {{{"end", {4, 9}}, {"status", {0, 2}}}, {{"end", 1}, {"status", 0}}}}}}}}}}}}};
  write("search_route_traffic", "traffic.json", traffic);
  DrivingAnswerShape shaped;
  shaped.routes = 3;
  shaped.routeWithoutLegs = true;
  shaped.taxis = 1;
  DrivingAnswerShape onePoint;
  onePoint.onePointStep = true;
  // The empty braces leave the shape at its defaults, a baseline beside the two shaped answers.
  write("search_route_answers", "driving.json", DrivingAnswerJson({}));
  write("search_route_answers", "driving_shaped.json", DrivingAnswerJson(shaped));
  write("search_route_answers", "driving_one_point.json", DrivingAnswerJson(onePoint));
  write("search_route_answers", "walking.json", WalkingRouteAnswerJson());
  write("search_route_answers", "transit.json", TransitRouteAnswerJson());
  write("search_route_answers", "riding.json", RidingRouteAnswerJson());
  write("search_route_answers", "riding_suggestions.json", RidingSuggestionAnswerJson());
  write("search_route_answers", "address_list.json", RouteAddressListAnswerJson());
  write("search_serail_lists", "bus_line.json", BusLineAnswerJson());
  write("search_serail_lists", "bkg_data.json", PoiBkgDataAnswerJson());
  write("search_bkg_data", "bkg_data.json", PoiBkgDataAnswerJson());
  write("search_bkg_data", "current_city.json", CurrentCityAnswerJson());
  return 0;
}
