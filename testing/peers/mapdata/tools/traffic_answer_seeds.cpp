// Writes the seeds of the traffic answer fuzz target. A first byte 0 leads a
// tile answer (then the pending count, two bytes big-endian, less one, and
// the chunk length less one), 1 an event answer, 2 a cloud message.
// Tile answers name tiles x = 100 + i % 20, y = 50 + i / 20 at level 10.
//   mapdata_traffic_answer_seeds <folder>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "testing/peers/mapdata/traffic_live_service.h"

using namespace peer_mapdata;

namespace {

void Save(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TileSeed(TrafficLiveService& s, int pending, int answered, int chunk) {
  std::vector<std::string> items;
  for (int i = 0; i < answered; ++i)
    items.push_back(std::to_string(100 + i % 20) + "_" + std::to_string(50 + i / 20) + "_10,0,0");
  std::string head(1, '\0');
  head += static_cast<char>((pending - 1) >> 8);
  head += static_cast<char>((pending - 1) & 0xFF);
  head += static_cast<char>(chunk - 1);
  return head + s.TileAnswer(items);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mapdata_traffic_answer_seeds <folder>\n";
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  TrafficLiveService s;
  Save(dir + "tiles_3_in_20", TileSeed(s, 3, 3, 20));
  Save(dir + "tiles_30_of_100", TileSeed(s, 100, 30, 200));
  TrafficTileScript statusOnly;
  statusOnly.withGeometry = false;
  s.SetTile("101_50_10", statusOnly);
  Save(dir + "tiles_status_only", TileSeed(s, 2, 2, 64));

  TrafficEventScript events;
  events.time = 1234;
  events.interval = "10";
  TrafficEvent a, b;
  a.x = 100 * 16384 + 500;
  a.y = 50 * 16384 + 500;
  b.x = -20;
  b.y = 30;
  b.title = "施工";
  events.events = {a, b};
  const std::string one(1, '\1');
  Save(dir + "events", one + TrafficLiveService::EventAnswer(events, 131, std::nullopt));
  Save(dir + "events_unchanged", one + TrafficLiveService::EventAnswer(events, 131, std::string("1234")));
  events.mode = TrafficEventScript::Mode::kEmptyContent;
  Save(dir + "events_empty", one + TrafficLiveService::EventAnswer(events, 131, std::nullopt));

  const std::string two(1, '\2');
  Save(dir + "cloud_cctc", two + R"({"type":"cctc","content":[{"cid":131,"upts":5},{"cid":132}]})");
  Save(dir + "cloud_other", two + R"({"type":"other"})");
  return 0;
}
