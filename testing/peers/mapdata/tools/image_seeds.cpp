// Writes the seeds of the satellite answer fuzz target: satellite and
// heat-map answers for a few key lists, plain and broken, each behind the
// target's 4-byte head, and heat-map records behind its 2-byte head.
//   mapdata_image_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/heat_map.h"
#include "testing/peers/mapdata/image_tiles.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_image_seeds <folder>\n";
    return 2;
  }
  // The target asks for cells 146+i%25, 314+i/25 at level 17, in that order.
  auto key = [](int i) { return std::to_string(146 + i % 25) + "_" + std::to_string(314 + i / 25); };
  auto head4 = [](int mode, int count, int chunk) {
    std::string head;
    head.push_back(static_cast<char>(mode));
    head.push_back(static_cast<char>((count - 1) & 0xFF));
    head.push_back(static_cast<char>((count - 1) >> 8));
    head.push_back(static_cast<char>(chunk - 1));
    return head;
  };
  auto keysOf = [&](int count) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) keys.push_back(key(i));
    return keys;
  };
  auto write = [&](const std::string& name, int count, int chunk, const SatelliteScript& s) {
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
        << head4(0, count, chunk) << SatelliteService::Answer(17, keysOf(count), s);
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

  // Heat-map answers (mode 1).
  auto heat = [&](const std::string& name, int count, int chunk, const HeatMapScript& s) {
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
        << head4(1, count, chunk) << HeatMapService::Answer(17, 3, keysOf(count), s);
  };
  heat("heat_three_tiles", 3, 256, HeatMapScript());
  HeatMapScript heatKinds;
  heatKinds.version = 2;
  heatKinds.timeToLive = -1;
  heatKinds.byKey[key(0)].length = 0;
  heatKinds.byKey[key(1)].length = -1;
  heatKinds.byKey[key(2)].bytes = "not a png";
  heat("heat_result_kinds", 3, 7, heatKinds);
  HeatMapScript heatBroken;
  heatBroken.byKey[key(1)].offset = 0x7FFFFFF0;
  heatBroken.byKey[key(1)].length = 0x7FFFFFF0;
  heatBroken.cutBytes = 100;
  heat("heat_wrapping_and_cut", 3, 1, heatBroken);
  HeatMapScript heatHead;
  heatHead.count = 31;
  heatHead.flagSize = 12;
  heat("heat_bad_head", 30, 64, heatHead);
  // Stored records (mode 2): a tile, an empty one, a bad tag, a bare head.
  auto record = [](uint32_t tag, uint32_t empty, const std::string& payload) {
    std::string r;
    for (uint32_t w : {1u, 2000000000u, tag, empty})
      for (int i = 0; i < 4; ++i) r.push_back(static_cast<char>(w >> (8 * i)));
    return r + payload;
  };
  const std::string png = HeatMapTilePng(17, 146, 314, 3);
  std::string records;
  records.push_back(2);
  records.push_back(3);  // four records of equal length
  const std::string a = record(0x02223344u, 0, png);
  const std::string parts[4] = {a, record(0x02223344u, 1, "zenmo"), record(0x45u, 0, "x"), record(0x02223344u, 0, "")};
  for (const std::string& p : parts) records += p + std::string(a.size() - p.size(), 'z');
  std::ofstream(std::string(argv[1]) + "/heat_records", std::ios::binary) << records;
  return 0;
}
