// The live traffic services of the map data peer. "qt=vtra" and
// "qt=hisvtra" answer a record per "idv" item ("x_y_level,gv,sv") from the
// seeded traffic model, with a block length of 0 where the item already
// holds the service's version; a script sets the records per answer, a
// tile's versions and blocks, the city entries, a "CheckCode" header (right
// or wrong), the HTTP status, a drop or a stall. "qt=etra" answers per "c="
// the city's events ("0" with "time", "city_code", "content" and an
// optional "Interval"; "1" when "time=" is the current time), or on request
// "-1", text that is no JSON, an empty "content" or text that does not
// convert; gzip-compressed when the request asks for gzip. Logs keep what
// each request asked.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_answer.h"
#include "testing/peers/mapdata/traffic_writer.h"

namespace peer_mapdata {

// One tile, keyed "x_y_level".
struct TrafficTileScript {
  std::optional<int32_t> geometryVersion;
  std::optional<int32_t> statusVersion;
  bool withStatus = true;    // false: status length -1
  bool withGeometry = true;  // false: geometry length -1
  std::optional<int16_t> interval;
  int bits = 2;
};

struct TrafficTileAnswerScript {
  int perAnswer = -1;  // records per answer, -1 for every item
  enum class Check { kNone, kRight, kWrong };
  Check checkCode = Check::kNone;
  // Replaces every record's city entries when not empty.
  std::vector<TrafficCityEntry> cities;
  int status = 200;
  int64_t dropAfter = -1;  // close after this many body bytes
  bool stall = false;      // head, then nothing until the peer stops
};

struct TrafficTileLogEntry {
  std::string qt;
  std::vector<std::string> items;
  std::string fv, week, hour, stat, c;
  bool gzip = false;  // the request asked for gzip
};

struct TrafficEvent {
  double x = 0, y = 0;
  std::string title = "event";
  std::string des = "on the road";
  std::string type = "1";
  int style = 1;
  int start = 0, end = 0;
};

struct TrafficEventScript {
  enum class Mode { kEvents, kError, kNotJson, kEmptyContent, kNotText };
  Mode mode = Mode::kEvents;
  int32_t time = 1000;
  std::vector<TrafficEvent> events = {TrafficEvent()};
  std::optional<std::string> interval;
  std::string cityCode;  // empty: the asked city
};

struct TrafficEventLogEntry {
  std::string city;
  std::optional<std::string> time;  // absent when the request had no "time="
  bool gzip = false;
  std::string result;  // "0", "1", "-1" or "" for the broken forms
};

class TrafficLiveService {
 public:
  explicit TrafficLiveService(uint32_t seed = 1) { model_.seed = seed; }
  void Install(MapDataPeer& peer);

  void SetAnswerScript(const TrafficTileAnswerScript& script);
  void SetTile(const std::string& key, const TrafficTileScript& script);
  void SetCity(int city, const TrafficEventScript& script);

  // The record the service holds for a tile (before version matching).
  TrafficRecordDesc Record(int level, int x, int y) const;
  // The answer to a list of items, as the service writes it.
  std::string TileAnswer(const std::vector<std::string>& items) const;
  // The event answer of a script for a city when "time=" is sentTime.
  static std::string EventAnswer(const TrafficEventScript& script, int city, const std::optional<std::string>& sentTime);

  std::vector<TrafficTileLogEntry> TileLog() const;
  std::vector<TrafficEventLogEntry> EventLog() const;
  const TrafficModel& Model() const { return model_; }

 private:
  void ServeTiles(const ServiceRequest& req, peer_http::Answer& a);
  void ServeEvents(const ServiceRequest& req, peer_http::Answer& a);

  TrafficModel model_;
  mutable std::mutex mu_;
  TrafficTileAnswerScript answer_;
  std::map<std::string, TrafficTileScript> tiles_;
  std::map<int, TrafficEventScript> cities_;
  std::vector<TrafficTileLogEntry> tileLog_;
  std::vector<TrafficEventLogEntry> eventLog_;
};

}  // namespace peer_mapdata
