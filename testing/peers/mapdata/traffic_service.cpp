/*
 * Serves a traffic file per city under "geovtra", shaped by a script for that city, and logs each
 * request with its status. A request reads the script, then File takes the built file from a cache
 * or writes it from the model's description. The mutex guards scripts, cache and log, and is never
 * held across a call to Script or File, which lock it themselves.
 */
#include "testing/peers/mapdata/traffic_service.h"

#include <cstdlib>

namespace peer_mapdata {

void TrafficService::SetScript(int city, const TrafficCityScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  scripts_[city] = script;
}

// An unscripted city yields the default script, and the lookup adds no entry to the map.
TrafficCityScript TrafficService::Script(int city) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = scripts_.find(city);
  return it == scripts_.end() ? TrafficCityScript() : it->second;
}

TrafficFileDesc TrafficService::Desc(int city) {
  const TrafficCityScript s = Script(city);
  TrafficFileDesc d = model_.CityFile(city, s.dataVersion);
  d.padTo = s.padTo;
  d.upperMd5 = s.upperMd5;
  return d;
}

// The cache key holds the city and the script fields that Desc uses. A new script field that
// alters the written file must join the key, or old files would be returned.
std::string TrafficService::File(int city) {
  const TrafficCityScript s = Script(city);
  std::string file;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = files_.find(std::make_tuple(city, s.dataVersion, s.padTo, s.upperMd5));
    if (it != files_.end()) file = it->second;
  }
  if (file.empty()) {
    // Built outside the lock, because Desc calls Script, which takes it.
    file = WriteTrafficFile(Desc(city));
    std::lock_guard<std::mutex> g(mu_);
    files_[std::make_tuple(city, s.dataVersion, s.padTo, s.upperMd5)] = file;
  }
  // Inverts the byte in the returned copy, so the cached file keeps its original bytes. Inverting
  // every bit always changes the value, 0x50 becoming 0xAF for example; a position outside the
  // file changes nothing.
  if (s.changedByte >= 0 && static_cast<size_t>(s.changedByte) < file.size())
    file[static_cast<size_t>(s.changedByte)] = static_cast<char>(~file[static_cast<size_t>(s.changedByte)]);
  return file;
}

void TrafficService::Install(MapDataPeer& peer) {
  peer.Route("geovtra", [this](const ServiceRequest& req, peer_http::Answer& a) {
    TrafficLogEntry e;
    auto param = [&](const char* k) {
      auto it = req.params.find(k);
      return it == req.params.end() ? std::string() : it->second;
    };
    const std::string city = param("city");
    // A missing city becomes -1, which leads to the 404 below.
    e.city = city.empty() ? -1 : std::atoi(city.c_str());
    e.fv = param("fv");
    e.gv = param("gv");
    e.range = req.http.Header("range");
    e.checkCode = req.http.Header("checkcode");
    const TrafficCityScript s = Script(e.city);
    if (e.city < 0 || s.notFound) {
      a.status = 404;
      a.reason = "Not Found";
      a.body = "no such city";
    } else {
      a.status = 200;
      // Any changed byte is already in the body, so the check code below matches the bytes as
      // served.
      a.body = File(e.city);
      // The service's check code of the file: its whole MD5.
      a.headers.emplace_back("CheckCode", Md5Hex(a.body));
      a.ranges = true;
      if (s.stopAfter >= 0) a.stallAfter = s.stopAfter;
    }
    e.status = a.status;
    std::lock_guard<std::mutex> g(mu_);
    log_.push_back(e);
  });
}

std::vector<TrafficLogEntry> TrafficService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

}  // namespace peer_mapdata
