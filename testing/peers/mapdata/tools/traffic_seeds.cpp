// Writes the seeds of the traffic record fuzz target: records of the traffic
// model (2 and 4 bits, status only, geometry only) behind a first byte 0,
// and a small offline file behind a first byte 0x80.
//   mapdata_traffic_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/peers/mapdata/traffic_writer.h"

using namespace peer_mapdata;

namespace {

void Save(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_traffic_seeds <folder>\n";
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  TrafficModel model;
  TrafficRecordDesc two = model.Tile(12, 100, 50, 2);
  TrafficRecordDesc four = model.Tile(12, 101, 51, 4);
  TrafficRecordDesc status = two;
  status.withGeometry = false;
  TrafficRecordDesc geometry = four;
  geometry.withStatus = false;
  const std::string zero(1, '\0');
  Save(dir + "record_bits2", zero + WriteTrafficRecord(two));
  Save(dir + "record_bits4", zero + WriteTrafficRecord(four));
  Save(dir + "record_status", zero + WriteTrafficRecord(status));
  Save(dir + "record_geometry", zero + WriteTrafficRecord(geometry));

  TrafficFileDesc file;
  file.firstLevel = 12;
  file.levels = {{100, 50, 2, 1, std::nullopt}, {100, 50, 1, 1, std::nullopt}};
  file.tiles[{12, 100, 50}] = WriteTrafficRecord(model.Tile(12, 100, 50, 2));
  file.tiles[{13, 100, 50}] = WriteTrafficRecord(model.Tile(13, 100, 50, 4));
  Save(dir + "file_small", std::string(1, '\x80') + WriteTrafficFile(file));
  return 0;
}
