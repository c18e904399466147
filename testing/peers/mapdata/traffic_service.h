// The offline traffic service of the map data peer: "qt=geovtra" answers
// per "city=" the city's offline traffic file from the seeded traffic model
// (levels 10-17; city 0: 6-9) with a "CheckCode" header and byte ranges.
// Scripts set the data version, a 404, a changed byte, a stop after some
// body bytes and a file size; the log keeps the "Range" and "CheckCode"
// each request sent.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_writer.h"

namespace peer_mapdata {

struct TrafficCityScript {
  int dataVersion = 1;
  bool notFound = false;
  // Flip the bits of the byte at this position after the MD5 was written.
  int64_t changedByte = -1;
  // Send the head and this many body bytes, then nothing until the peer
  // stops (-1: the whole answer).
  int64_t stopAfter = -1;
  // Pad the file with zeros to this length (0: as the model writes it).
  size_t padTo = 0;
  // The header's MD5 in upper case.
  bool upperMd5 = false;
};

struct TrafficLogEntry {
  int city = -1;
  std::string fv, gv;
  std::string range;      // the "Range" header, empty when absent
  std::string checkCode;  // the "CheckCode" header, empty when absent
  int status = 0;
};

class TrafficService {
 public:
  explicit TrafficService(uint32_t seed = 1) { model_.seed = seed; }
  void Install(MapDataPeer& peer);
  void SetScript(int city, const TrafficCityScript& script);
  // The file the service serves for a city now (script applied).
  std::string File(int city);
  // The file's description (for the records it holds).
  TrafficFileDesc Desc(int city);
  std::vector<TrafficLogEntry> Log() const;
  const TrafficModel& Model() const { return model_; }

 private:
  TrafficCityScript Script(int city) const;

  TrafficModel model_;
  mutable std::mutex mu_;
  std::map<int, TrafficCityScript> scripts_;
  // (city, version, padding, upper case) -> the file as written
  std::map<std::tuple<int, int, size_t, bool>, std::string> files_;
  std::vector<TrafficLogEntry> log_;
};

}  // namespace peer_mapdata
