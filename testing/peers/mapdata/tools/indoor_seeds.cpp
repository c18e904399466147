// Writes the seed corpora of the indoor fuzz targets from the indoor writer:
// ".dat" files of the synthetic indoor city (raw and zlib blocks) and its
// building description records (raw and zlib bodies), and local sets in the
// fuzz target's folder form ("IDRSET", three lengths, ".dat", ".des",
// ".idx", DVUserdat.cfg).
//   mapdata_indoor_seeds <dat folder> <description folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/indoor_set_writer.h"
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
  auto le = [](uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  auto folder = [&le](const IndoorSetFiles& f, const std::string& userdat) {
    return "IDRSET" + le(static_cast<uint32_t>(f.dat.size())) + le(static_cast<uint32_t>(f.des.size())) +
           le(static_cast<uint32_t>(f.idx.size())) + f.dat + f.des + f.idx + userdat;
  };
  const IndoorSetFiles set = IndoorCitySet(city, true, 7, 5, 1);
  const auto& b = city.bounds;
  write(std::string(argv[1]) + "/set_scanned", folder(set, ""));
  write(std::string(argv[1]) + "/set_listed", folder(set, IndoorUserdat({{5, 1, b[0], b[1], b[2], b[3]}})));
  return ok ? 0 : 1;
}
