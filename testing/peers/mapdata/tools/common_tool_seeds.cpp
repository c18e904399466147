// Writes the seeds of the common tool fuzz targets from the peer's tables:
// the service's answers and the bundles the kit makes of them.
//   mapdata_common_tool_seeds <fuzz corpus folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/common_tool_service.h"
#include "testing/peers/mapdata/search_answers.h"

using namespace peer_mapdata;
using nlohmann::json;

// Sorts the seeds into one subfolder per fuzz target under the given root. Each district of the
// table yields an answer, a geometry answer and a bundle under one shared number; after that come
// single answers written out by hand. A wrong argument count returns 2 before anything is written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_common_tool_seeds <fuzz corpus folder>\n";
    return 2;
  }
  const std::string root = argv[1];
  auto write = [&](const std::string& target, const std::string& name, const std::string& text) {
    // ofstream does not create folders, so the target's folder has to be made first; one that
    // already exists is no error.
    std::filesystem::create_directories(root + "/" + target);
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << text;
  };
  int i = 0;
  for (const PeerDistrict& d : PeerDistricts()) {
    const std::string n = std::to_string(i++);
    write("search_common_tool", "district_" + n + ".json", DistrictAnswerJson(d).dump(-1, ' ', true));
    write("search_common_tool", "geometry_" + n + ".json", DistrictGeometryAnswerJson(d).dump(-1, ' ', true));
    json bundle = {{"result_type", 10}, {"city_name", d.cname}, {"city_code", d.code},
                   {"center", GeoPointText(d.center.first, d.center.second)}};
    // d.points only picks the form; the two polylines are fixed texts. Two bare strings in braces
    // become a JSON array, not a key with its value.
    if (!d.points.empty()) {
      bundle["polylines_isgeo"] = 0;
      bundle["polylines"] = {"100,200,105,197,107,199", "12950000,4830000,12950200,4829950"};
    } else {
      bundle["polylines_isgeo"] = 1;
      bundle["polylines"] = d.geometry;
    }
    write("search_district_outline", "bundle_" + n + ".json", bundle.dump());
  }
  write("search_common_tool", "share.json", json({{"state", "success"}, {"url", PeerShortUrl(1)}}).dump());
  write("search_common_tool", "route_share.json", json({{"status_sdk", 0}, {"shorturl", PeerShortUrl(0)}}).dump());
  write("search_common_tool", "location.json",
        json({{"content", {{"point", "12958000|4825000"}, {"title", "北门"}, {"content", "A&B"}}}}).dump());

  // Here x is text with letters after the number, while y is digits throughout.
  write("search_geo_serail", "geocode.json",
        json({{"result_type", 35}, {"addr", "中关村"}, {"city", "北京"}, {"error", 0}, {"x", "123.4abc"},
              {"y", "4825000"}})
            .dump());
  // The additional braces around surround_poi make it an array holding one object; its x has a
  // fraction, unlike the outer point.
  write("search_geo_serail", "reverse.json",
        json({{"result_type", 44}, {"address", "北京市海淀区"}, {"business", "中关村"},
              {"point", {{"x", 12958000}, {"y", 4825000}}},
              {"addr_detail", {{"city_code", 131}, {"city", "北京市"}, {"street", "大街"}}},
              {"surround_poi", {{{"addr", "路"}, {"distance", 35}, {"name", "甲"}, {"tel", "1,2"},
                                 {"point", {{"x", 12958000.5}, {"y", 4825000}}}}}}})
            .dump());
  write("search_geo_serail", "current_city.json",
        json({{"result_type", 4}, {"code", 131}, {"level", 11},
              {"current_city", {{"level", 12}, {"geo", GeoPointText(1295000000, 483000000)}}}})
            .dump());
  // The lists differ in length: index 1 has a name, a district, an empty id and a zero point, but
  // no city.
  write("search_suggestion_list", "suggestion.json",
        json({{"result_type", 506}, {"poiname", {"星巴克", "星光"}}, {"cityname", {"北京"}},
              {"districtname", {"海淀", "浦东"}}, {"poiid", {"uid1", ""}},
              {"pt", {{{"x", 12958000}, {"y", 4825000}}, {{"x", 0}, {"y", 0}}}}})
            .dump());
  return 0;
}
