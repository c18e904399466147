// The style and resource pack kinds of the map data service: "qt=vSty" and
// "qt=vRes" under the vector file path, "qt=vFile" with "c=idrstyle" (a
// style) or "c=rsc" (a pack) under the indoor path. A style goes out as a
// finished style segment: a patch from the style of the request's "v=" when
// the service holds that version, else the whole style compressed; a pack
// goes out as its bytes. A kind ("c=") the service does not hold gets 404.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// The path of the vector file kinds.
constexpr const char* kVectorFilePath = "/vecdata/";

struct StyleServiceLogEntry {
  std::string path;
  std::string qt;
  std::string c;
  std::string v;
  std::string serv;
  std::string fv;
  bool patch = false;  // answered with a patch
  int status = 0;
};

class StyleService {
 public:
  StyleService();
  ~StyleService();
  StyleService(const StyleService&) = delete;
  StyleService& operator=(const StyleService&) = delete;

  // Installs "vSty" and "vRes" on the vector file path and "vFile" on the
  // indoor path of the peer (the last install of a kind on a path wins).
  void Install(MapDataPeer& peer);
  // A style file of kind c at a version; the highest version is served.
  void SetStyle(const std::string& c, int version, const std::string& bytes);
  // The pack served for kind c (an update pack as the writers make it).
  void SetPack(const std::string& c, const std::string& bytes);
  std::vector<StyleServiceLogEntry> Log() const;

  // The answer body to a kind and the request's "v="; false when the
  // service holds nothing of that kind.
  bool Answer(const std::string& qt, const std::string& c, const std::string& v, std::string* body,
              bool* patch) const;

 private:
  void Handle(const std::string& path, const ServiceRequest& r, peer_http::Answer& a);

  mutable std::mutex mu_;
  std::unique_ptr<RecordSchema> schema_;
  std::map<std::string, std::map<int, std::string>> styles_;
  std::map<std::string, std::string> packs_;
  std::vector<StyleServiceLogEntry> log_;
};

}  // namespace peer_mapdata
