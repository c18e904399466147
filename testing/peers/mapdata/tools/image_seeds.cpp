// Writes the seeds of the satellite answer fuzz target: service answers for
// a few key lists, plain and broken, each behind the target's 3-byte head.
//   mapdata_image_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/image_tiles.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_image_seeds <folder>\n";
    return 2;
  }
  // The target asks for cells 146+i%25, 314+i/25 at level 17, in that order.
  auto key = [](int i) { return std::to_string(146 + i % 25) + "_" + std::to_string(314 + i / 25); };
  auto write = [&](const std::string& name, int count, int chunk, const SatelliteScript& s) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(key(i));
    std::string head;
    head.push_back(static_cast<char>((count - 1) & 0xFF));
    head.push_back(static_cast<char>((count - 1) >> 8));
    head.push_back(static_cast<char>(chunk - 1));
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << head << SatelliteService::Answer(17, keys, s);
  };
  SatelliteScript plain;
  write("three_tiles", 3, 256, plain);
  SatelliteScript kinds;
  kinds.byKey[key(0)].length = 0;
  kinds.byKey[key(1)].length = -1;
  kinds.byKey[key(2)].bytes = "not a jpeg";
  write("result_kinds", 3, 7, kinds);
  SatelliteScript wrap;
  wrap.byKey[key(1)].offset = 0x7FFFFFF0;
  wrap.byKey[key(1)].length = 0x7FFFFFF0;
  wrap.cutBytes = 100;
  write("wrapping_and_cut", 3, 1, wrap);
  SatelliteScript head;
  head.count = 31;
  head.flagSize = 4;
  write("bad_head", 30, 64, head);
  write("first_batch_of_30", 30, 200, plain);
  return 0;
}
