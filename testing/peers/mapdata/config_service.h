// The configuration kinds of the map data service: "qt=version" (a version
// answer in protocol buffers, from the service's own schema of the message),
// "qt=vVer" per city (vector file path) and global (indoor path) as JSON,
// and the ".cfg" files by "qt=vFile" ("c=cityidx", "c=hotcity", "c=idrbb").
// Other "vFile" kinds on the indoor path go to the style service when one is
// given. Every request is logged in order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/style_service.h"

namespace peer_mapdata {

struct ConfigLogEntry {
  std::string path;
  std::string qt;
  std::string c;
  std::string url;
};

class ConfigService {
 public:
  ConfigService();
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  void Install(MapDataPeer& peer, StyleService* styles = nullptr);
  // The version answer's fields by name ("maps", "d", "v_rsc", ...).
  void SetVersions(const std::map<std::string, uint32_t>& fields);
  // Answer bodies as given (JSON texts).
  void SetCityVersionAnswer(const std::string& body);
  void SetFileVersionAnswer(const std::string& body);
  // A ".cfg" file by its kind ("cityidx", "hotcity", "idrbb").
  void SetFile(const std::string& c, const std::string& bytes);
  // A status other than 200 for a kind ("version", "vVer", "vVerGlobal", a
  // file kind); 200 goes back to the normal answer.
  void SetStatus(const std::string& kind, int status);
  // A body that replaces the normal one for a kind.
  void SetBody(const std::string& kind, const std::string& body);
  std::vector<ConfigLogEntry> Log() const;
  void ClearLog();

  // The encoded version answer of the fields.
  std::string VersionAnswer(const std::map<std::string, uint32_t>& fields) const;

 private:
  void Handle(const std::string& path, const ServiceRequest& r, peer_http::Answer& a);

  mutable std::mutex mu_;
  std::unique_ptr<RecordSchema> schema_;
  StyleService* styles_ = nullptr;
  std::map<std::string, uint32_t> versions_;
  std::string cityAnswer_;
  std::string fileAnswer_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> status_;
  std::map<std::string, std::string> bodies_;
  std::vector<ConfigLogEntry> log_;
};

}  // namespace peer_mapdata
