// Writes the seeds of the vector answer fuzz target: service answers for a
// few key lists, each behind the target's 3-byte head.
//   mapdata_vunit_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/vunit_service.h"

using namespace peer_mapdata;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_vunit_seeds <folder>\n";
    return 2;
  }
  // The text is 13 characters plus the terminator, which fits the 16 bytes. The tens and units of
  // i fill two digits each, so key(44) is "1170012340404" and each i from 0 to 99 gives its own
  // key.
  auto key = [](int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "117%04d%02d%02d%02d", 12, 34, i / 10, i % 10);
    return std::string(buf);
  };
  // The head holds pending less one, low byte first, then chunk less one. For 45 and 200 the bytes
  // are 44, 0 and 199. Storing one less lets a chunk of 256 fit its byte, so chunk must be 1 to
  // 256 and pending 1 to 65536.
  auto write = [&](const std::string& name, int pending, int chunk, const std::vector<std::string>& keys,
                   const VUnitScript& s) {
    // The answer takes a version for each key, so this list has to be as long as keys.
    std::vector<std::string> versions(keys.size(), "0");
    std::string head;
    head.push_back(static_cast<char>((pending - 1) & 0xFF));
    head.push_back(static_cast<char>((pending - 1) >> 8));
    head.push_back(static_cast<char>(chunk - 1));
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary) << head << VUnitService::Answer(keys, versions, s);
  };
  // The request sends the last tile first.
  std::vector<std::string> three = {key(2), key(1), key(0)};
  VUnitScript plain;
  write("three_tiles", 3, 256, three, plain);
  // Each of the three keys gets a different entry, so one answer covers all three cases.
  VUnitScript kinds;
  kinds.lengthOf[key(2)] = -1;
  kinds.lengthOf[key(1)] = -2;
  kinds.breakOf[key(0)] = VUnitBreak::kWrongInflated;
  write("entry_kinds", 3, 7, three, kinds);
  VUnitScript broken;
  broken.breakOf[key(2)] = VUnitBreak::kPlain;
  broken.breakOf[key(1)] = VUnitBreak::kGarbage;
  broken.breakOf[key(0)] = VUnitBreak::kFormat1000;
  broken.trailing = "tail";
  write("broken_records", 3, 1, three, broken);
  std::vector<std::string> batch;
  // Runs from 44 down to 15, which is 30 keys while the head says 45 are pending; keys 14 to 0
  // stay unanswered.
  for (int i = 44; i >= 15; --i) batch.push_back(key(i));
  write("first_batch_of_45", 45, 200, batch, plain);
  return 0;
}
