/*
 * Answers the tile and event requests of the peer from scripts that a test sets, and logs what
 * each request asked. A tile request is split into items, and each item becomes a record from the
 * model, altered by the tile's script and emptied where the versions match. An event request looks
 * up the city's script and turns it into JSON or one of the broken forms. One mutex guards scripts
 * and logs; it is held only for short copies, since the helpers lock it themselves and it must not
 * be locked twice by one thread.
 */
#include "testing/peers/mapdata/traffic_live_service.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

namespace peer_mapdata {

namespace {

std::string LiveParam(const ServiceRequest& req, const char* key) {
  auto it = req.params.find(key);
  return it == req.params.end() ? std::string() : it->second;
}

// A search within the header, so a list such as "gzip, deflate" counts too.
bool AsksGzip(const ServiceRequest& req) {
  return req.http.Header("accept-encoding").find("gzip") != std::string::npos;
}

// Prints up to ten significant digits without trailing zeros: 1638900.0 becomes "1638900", where
// std::to_string would add six decimals.
std::string LiveNumber(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

}  // namespace

// The handlers keep a pointer to this service, so it must outlive their use by the peer.
void TrafficLiveService::Install(MapDataPeer& peer) {
  for (const char* qt : {"vtra", "hisvtra"})
    peer.Route(qt, [this](const ServiceRequest& req, peer_http::Answer& a) { ServeTiles(req, a); });
  peer.Route("etra", [this](const ServiceRequest& req, peer_http::Answer& a) { ServeEvents(req, a); });
}

void TrafficLiveService::SetAnswerScript(const TrafficTileAnswerScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = script;
}

void TrafficLiveService::SetTile(const std::string& key, const TrafficTileScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  tiles_[key] = script;
}

void TrafficLiveService::SetCity(int city, const TrafficEventScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  cities_[city] = script;
}

// Copies the scripts under the lock and works on the copies afterwards. A tile without a script
// gets the default one, and unset optional fields leave the model's values alone.
TrafficRecordDesc TrafficLiveService::Record(int level, int x, int y) const {
  TrafficTileScript s;
  TrafficTileAnswerScript answer;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = tiles_.find(std::to_string(x) + "_" + std::to_string(y) + "_" + std::to_string(level));
    if (it != tiles_.end()) s = it->second;
    answer = answer_;
  }
  TrafficRecordDesc d = model_.Tile(level, x, y, s.bits);
  if (s.geometryVersion) d.geometryVersion = *s.geometryVersion;
  if (s.statusVersion) d.statusVersion = *s.statusVersion;
  if (s.interval) d.interval = *s.interval;
  // A block the script leaves out has length -1, unlike the 0 that TileAnswer writes for a block
  // the device already holds.
  if (!s.withStatus) {
    d.withStatus = false;
    d.statusLength = -1;
  }
  if (!s.withGeometry) {
    d.withGeometry = false;
    d.geometryLength = -1;
  }
  if (!answer.cities.empty()) d.cities = answer.cities;
  return d;
}

// Reads the limit in a lock of its own and lets go before the loop, because Record locks the same
// mutex and would otherwise deadlock.
std::string TrafficLiveService::TileAnswer(const std::vector<std::string>& items) const {
  int perAnswer = -1;
  {
    std::lock_guard<std::mutex> g(mu_);
    perAnswer = answer_.perAnswer;
  }
  TrafficAnswerDesc desc;
  for (const std::string& item : items) {
    // A limit of 0 gives an answer without records, and a negative one means no limit.
    if (perAnswer >= 0 && static_cast<int>(desc.records.size()) >= perAnswer) break;
    int x = 0, y = 0, level = 0;
    long long gv = -1, sv = -1;
    // sscanf returns the number of fields read: 5 for "101_50_10,0,0", 3 without versions, which
    // then stay -1. An item without a full tile key ends the answer instead of being skipped, so
    // record i always belongs to item i.
    if (std::sscanf(item.c_str(), "%d_%d_%d,%lld,%lld", &x, &y, &level, &gv, &sv) < 3) break;
    TrafficRecordDesc d = Record(level, x, y);
    // What the device holds already comes back as an empty block.
    if (d.withGeometry && gv == d.geometryVersion) {
      d.withGeometry = false;
      d.geometryLength = 0;
    }
    // Testing withStatus first keeps a scripted length of -1 from turning into 0. Geometry and
    // status are matched apart, so a record may carry just one of them.
    if (d.withStatus && sv == d.statusVersion) {
      d.withStatus = false;
      d.statusLength = 0;
    }
    desc.records.push_back(WriteTrafficRecord(d));
  }
  return WriteTrafficAnswer(desc);
}

void TrafficLiveService::ServeTiles(const ServiceRequest& req, peer_http::Answer& a) {
  TrafficTileLogEntry e;
  e.qt = req.qt;
  std::stringstream idv(LiveParam(req, "idv"));
  // An empty "idv" gives no items, and a '|' at the end adds none.
  for (std::string item; std::getline(idv, item, '|');) e.items.push_back(item);
  e.fv = LiveParam(req, "fv");
  e.week = LiveParam(req, "week");
  e.hour = LiveParam(req, "hour");
  e.stat = LiveParam(req, "stat");
  e.c = LiveParam(req, "c");
  e.gzip = AsksGzip(req);
  TrafficTileAnswerScript s;
  {
    // A copy of the script, so that TileAnswer can take the lock again below.
    std::lock_guard<std::mutex> g(mu_);
    s = answer_;
  }
  a.status = s.status;
  a.reason = s.status == 200 ? "OK" : "Error";
  if (s.status == 200) a.body = TileAnswer(e.items);
  if (s.checkCode != TrafficTileAnswerScript::Check::kNone) {
    std::string md5 = Md5Hex(a.body);
    // Changes just the first digit, so the wrong code still looks like an MD5 but is certain to
    // differ from the right one.
    if (s.checkCode == TrafficTileAnswerScript::Check::kWrong) md5[0] = md5[0] == '0' ? '1' : '0';
    a.headers.emplace_back("CheckCode", md5);
  }
  a.dropAfter = s.dropAfter;
  a.stall = s.stall;
  std::lock_guard<std::mutex> g(mu_);
  tileLog_.push_back(e);
}

// Uses no service state, so a test can build the expected body without a request. The broken modes
// return before the time is compared, so they apply even when the sent time is current.
std::string TrafficLiveService::EventAnswer(const TrafficEventScript& s, int city,
                                            const std::optional<std::string>& sentTime) {
  using Mode = TrafficEventScript::Mode;
  switch (s.mode) {
    case Mode::kError:
      return R"({"result":"-1"})";
    case Mode::kNotJson:
      return R"({"result":"0","time":)";
    case Mode::kNotText:
      // A lead byte whose sequence the text cuts off.
      return "\xE4";
    default:
      break;
  }
  // Compared as text: with time 1000, "1000" counts as unchanged but "01000" does not. A request
  // without a time gets the full answer.
  if (sentTime && *sentTime == std::to_string(s.time)) return R"({"result":"1"})";
  nlohmann::json j;
  j["result"] = "0";
  j["time"] = s.time;
  j["city_code"] = s.cityCode.empty() ? std::to_string(city) : s.cityCode;
  // Set to an array up front, so that a city without events sends [] and not null.
  j["content"] = nlohmann::json::array();
  if (s.mode != Mode::kEmptyContent) {
    for (const TrafficEvent& ev : s.events) {
      j["content"].push_back({{"title", ev.title},
                              {"des", ev.des},
                              {"geo", "1|" + LiveNumber(ev.x) + "," + LiveNumber(ev.y)},
                              {"type", ev.type},
                              {"style", ev.style},
                              {"starttime", ev.start},
                              {"endtime", ev.end}});
    }
  }
  // The key is left out when unset, not sent as null.
  if (s.interval) j["Interval"] = *s.interval;
  return j.dump();
}

void TrafficLiveService::ServeEvents(const ServiceRequest& req, peer_http::Answer& a) {
  TrafficEventLogEntry e;
  e.city = LiveParam(req, "c");
  // Keeps a missing "time" apart from an empty one, which LiveParam alone would both return as "".
  if (req.params.count("time")) e.time = LiveParam(req, "time");
  e.gzip = AsksGzip(req);
  // atoi gives 0 for a missing or non-numeric city, so such a request gets the script of city 0,
  // or the default.
  const int city = std::atoi(e.city.c_str());
  TrafficEventScript s;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = cities_.find(city);
    if (it != cities_.end()) s = it->second;
  }
  a.status = 200;
  a.body = EventAnswer(s, city, e.time);
  a.gzip = e.gzip;
  // With exceptions off, the cut JSON and the stray byte parse to a discarded value, which is no
  // object, so the logged result stays empty. The body is still plain text here; a.gzip is just a
  // flag.
  const auto parsed = nlohmann::json::parse(a.body, nullptr, false);
  if (parsed.is_object() && parsed.contains("result")) e.result = parsed["result"].get<std::string>();
  std::lock_guard<std::mutex> g(mu_);
  eventLog_.push_back(e);
}

// Returns a copy made under the lock, so a test can read it while requests go on.
std::vector<TrafficTileLogEntry> TrafficLiveService::TileLog() const {
  std::lock_guard<std::mutex> g(mu_);
  return tileLog_;
}

std::vector<TrafficEventLogEntry> TrafficLiveService::EventLog() const {
  std::lock_guard<std::mutex> g(mu_);
  return eventLog_;
}

}  // namespace peer_mapdata
