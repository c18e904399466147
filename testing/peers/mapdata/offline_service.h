// The offline package kinds of the map data service: "qt=vCity" answers a
// city's package by "c=", "qt=vOSFile" (signed) its search package, both as
// the bytes they were given. Ranges come from the "Range" header or the
// "Range=" parameter, and every answer carries a "CheckCode" of its body.
// Each kind can be scripted: status, a short body, drops, stalls, answers
// without ranges and a body that changes between range parts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

struct OfflineScript {
  int status = 200;
  int64_t bodyBytes = -1;     // >= 0: the body is cut to this many bytes
  int64_t dropAfter = -1;     // close after this many body bytes ...
  int dropTimes = 0;          // ... for this many of the next answers
  bool stall = false;         // send the head and no body
  // Drops and stalls touch only answers whose range starts here or later.
  int64_t fromOffset = 0;
  bool noRanges = false;      // answer 200 with the whole body
  // The "Content-Range" total as written for a "Range" header (empty: the
  // body's size), e.g. "*" or one past the 32-bit sizes.
  std::string total;
  // Ordinals (1-based, per kind) of the answers whose body and CheckCode
  // differ from the others.
  std::set<int> changedAt;
};

struct OfflineLogEntry {
  std::string qt;
  std::string url;             // the target as sent
  std::string city;            // "c="
  std::string rangeHeader;     // the "Range" header, "" when absent
  std::string rangeParam;      // the "Range=" parameter, "" when absent
  int64_t rangeFirst = -1;     // as the service used it
  int64_t rangeLast = -1;
  int status = 0;
};

class OfflineService {
 public:
  void Install(MapDataPeer& peer);
  void SetPackage(int cityId, const std::string& bytes);
  void SetSearchPackage(int cityId, const std::string& bytes);
  // A patch of a city from one data version to the next: "qt=vCity" with
  // "v=from&serv=to" answers it instead of the whole package.
  void SetPatch(int cityId, int from, int to, const std::string& bytes);
  // The script of one kind ("vCity" or "vOSFile").
  void SetScript(const std::string& qt, const OfflineScript& script);
  std::vector<OfflineLogEntry> Log() const;
  void ClearLog();

 private:
  void Answer(const std::string& qt, const ServiceRequest& r, peer_http::Answer& a);

  mutable std::mutex mu_;
  std::map<int, std::string> packages_;
  std::map<int, std::string> searchPackages_;
  std::map<std::tuple<int, int, int>, std::string> patches_;
  std::map<std::string, OfflineScript> scripts_;
  std::map<std::string, int> answered_;
  std::vector<OfflineLogEntry> log_;
};

}  // namespace peer_mapdata
