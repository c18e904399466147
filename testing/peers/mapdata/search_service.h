// The map search service on the map data peer: scripted answers by request
// kind ("qt") or, for requests without one, by path. Failover roots reach the
// same answers since routing looks only at the kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

struct SearchScript {
  std::string text;          // the answer body
  int status = 0;            // a top-level "status" put into the next statusTimes JSON answers
  int statusTimes = 0;
  peer_http::Answer http;    // HTTP status, delay, gzip, chunks, drop, stall; its body is replaced
};

class SearchService {
 public:
  explicit SearchService(MapDataPeer& peer) : peer_(peer) {}
  void Script(const std::string& qt, const SearchScript& script);
  void ScriptPath(const std::string& path, const SearchScript& script);
  // Requests of one kind (or path, for kind-less requests) in arrival order.
  std::vector<ServiceRequest> Log(const std::string& qtOrPath) const;

 private:
  MapDataPeer::Handler Handler(const SearchScript& script);
  MapDataPeer& peer_;
};

}  // namespace peer_mapdata
