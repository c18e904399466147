// Writes the seeds of the indoor answer fuzz target: unit and description
// answers of the indoor city (seed 1) for the identifiers the target asks,
// each behind the target's 3-byte head.
//   mapdata_indoor_answer_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/indoor_service.h"

using namespace peer_mapdata;

namespace {

// The level-19 key of the cell holding a point.
std::string KeyAt(int64_t x, int64_t y, const std::string& id, const std::string& floor) {
  const int64_t low = -33554432;
  // Shifting by 2^25 makes coordinates from -2^25 up non-negative, so / and % give the cell and
  // the offset within it. Each step numbers cells by row, then column: 128 per row first, then 8.
  // For x 12958000, y 4825000 the columns are 88, 5, 5, 6 and the rows 73, 1, 4, 7, giving 9432,
  // 13, 37, 62 and the path 1199432133762.
  const int64_t dx = x - low, dy = y - low;
  const int64_t w1 = 524288, w2 = w1 / 8, w3 = w2 / 8, w4 = w3 / 8;
  char path[32];
  snprintf(path, sizeof path, "119%04lld%02lld%02lld%02lld", static_cast<long long>(dy / w1 * 128 + dx / w1),
           static_cast<long long>(dy % w1 / w2 * 8 + dx % w1 / w2), static_cast<long long>(dy % w2 / w3 * 8 + dx % w2 / w3),
           static_cast<long long>(dy % w3 / w4 * 8 + dx % w3 / w4));
  return std::string(path) + "|" + id + "|" + floor;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_indoor_answer_seeds <folder>\n";
    return 2;
  }
  IndoorService service;
  const IndoorCity city = service.City();
  // The target's order: each building's floors at its centre, then its block.
  std::vector<std::string> unitKeys, buildingIds;
  for (const auto& b : city.buildings) {
    for (const std::string& f : b.floors) unitKeys.push_back(KeyAt(b.x, b.y, b.id, f));
    // The block's key uses the same cell, with twenty zeros as id and "0000" as floor. A building
    // with three floors thus takes four places in unitKeys.
    unitKeys.push_back(KeyAt(b.x, b.y, std::string(20, '0'), "0000"));
    buildingIds.push_back(b.id);
  }
  auto write = [&](const std::string& name, int pending, int chunk, const std::string& qt, const IndoorScript& s) {
    // The script stays in the service until replaced, so it must be set before Answer is called
    // below.
    service.SetScript(s);
    const std::vector<std::string>& all = qt == "vUnit" ? unitKeys : buildingIds;
    std::vector<std::string> keys;
    // Takes the highest index first and stops at 30 keys: pending 4 asks 3, 2, 1, 0, and pending
    // 40 would ask 39 down to 10. An index past the list becomes "none", which keeps the number of
    // keys right.
    for (int i = pending - 1; i >= 0 && keys.size() < 30; --i)
      keys.push_back(i < static_cast<int>(all.size()) ? all[i] : "none");
    std::string head;
    // Both numbers are stored less one, pending in two bytes with the low one first. Chunk
    // therefore runs from 1 to 256 in a single byte: pending 3 and chunk 200 give 2, 0, 199.
    head.push_back(static_cast<char>((pending - 1) & 0xFF));
    head.push_back(static_cast<char>((pending - 1) >> 8));
    head.push_back(static_cast<char>(chunk - 1));
    std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
        << head << service.Answer(qt, keys, std::vector<std::string>(keys.size(), "0"));
  };
  const int units = static_cast<int>(unitKeys.size());
  IndoorScript plain;
  write("units_of_the_city", units, 256, "vUnit", plain);
  write("units_byte_by_byte", 4, 1, "vUnit", plain);
  write("descriptions", 3, 200, "vDesc", plain);
  IndoorScript codes;
  // The four entries use indexes 0 to 3, exactly the keys that pending 4 asks for; a smaller
  // pending would leave some unused.
  codes.lengthOf[unitKeys[0]] = -1;
  codes.lengthOf[unitKeys[1]] = -2;
  codes.breakOf[unitKeys[2]] = IndoorBreak::kWrongInflated;
  codes.breakOf[unitKeys[3]] = IndoorBreak::kLetterId;
  write("unit_codes_and_breaks", 4, 9, "vUnit", codes);
  IndoorScript records;
  records.breakOf[unitKeys[0]] = IndoorBreak::kStoredPastRecord;
  records.breakOf[unitKeys[1]] = IndoorBreak::kShortUnit;
  records.breakOf[unitKeys[2]] = IndoorBreak::kGarbage;
  records.trailing = "tail";
  write("broken_unit_records", 3, 33, "vUnit", records);
  IndoorScript counts;
  // Both counts disagree with the four keys asked for.
  counts.itemCount = 501;
  counts.count = 2;
  write("counts_refused", 4, 50, "vUnit", counts);
  IndoorScript descs;
  descs.breakOf[buildingIds[0]] = IndoorBreak::kGarbage;
  descs.lengthOf[buildingIds[1]] = -1;
  descs.breakOf[buildingIds[2]] = IndoorBreak::kOtherFormat;
  descs.cutBytes = 5;
  write("description_kinds", 3, 17, "vDesc", descs);
  return 0;
}
