// Writes the seed corpora of the indoor fuzz targets from the indoor writer:
// ".dat" files of the synthetic indoor city (raw and zlib blocks) and its
// building description records (raw and zlib bodies).
//   mapdata_indoor_seeds <dat folder> <description folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/indoor_writer.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mapdata_indoor_seeds <dat folder> <description folder>\n";
    return 2;
  }
  bool ok = true;
  auto write = [&ok](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ok &= static_cast<bool>(out);
  };
  const IndoorCity city = SyntheticIndoorCity(1, 2);
  write(std::string(argv[1]) + "/city_raw", WriteIndoorDat(IndoorCityDat(city, false)));
  write(std::string(argv[1]) + "/city_zlib", WriteIndoorDat(IndoorCityDat(city, true)));
  RecordSchema schema;
  for (size_t i = 0; i < city.buildings.size(); ++i) {
    IdrDescription d = city.buildings[i].description;
    d.compress = false;
    write(std::string(argv[2]) + "/building" + std::to_string(i) + "_raw", WriteIndoorDescription(d, schema));
    d.compress = true;
    write(std::string(argv[2]) + "/building" + std::to_string(i) + "_zlib", WriteIndoorDescription(d, schema));
  }
  return ok ? 0 : 1;
}
