// The map data service on loopback: requests are routed by their "qt="
// kind, the map service proxy form ("/?qt=rg&mmproxyver=1&url=...&rc=N") is
// unwrapped first, "&sign=" is checked against the signing key (setting
// "mapkit.url_sign_key") with a 403 on a mismatch, and framed answers are
// built with the run-time schema, never with the engine's codec.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/peers/http/http_peer.h"
#include "testing/peers/mapdata/record_schema.h"

namespace peer_mapdata {

// One request as the service understood it.
struct ServiceRequest {
  peer_http::Request http;         // as it arrived
  int proxyLevels = 0;             // how many proxy forms were unwrapped
  std::string rc;                  // "rc" of the outermost proxy form
  std::string url;                 // the inner target: path and query
  std::string path;
  std::string query;               // percent-escapes kept as sent
  std::map<std::string, std::string> params;  // values percent-decoded
  std::string qt;
  bool signedQuery = false;        // it carried "&sign="
  bool signatureValid = false;
  int status = 0;                  // what the service answered
};

// Lower-case hex of the MD5 of data.
std::string Md5Hex(const std::string& data);
// Percent-decoding ("+" stays).
std::string PercentDecode(const std::string& text);
// The service's signature of a query: MD5 of its pairs sorted by key ("rg_"
// keys dropped) joined as key=value with "&", followed by the key.
std::string SignQuery(const std::string& query, const std::string& key);
// The signing key the service holds (the setting, else the shared default).
std::string ServiceSignKey();
// Splits "...&sign=X" and checks X against the rest of the query.
bool CheckSignedQuery(const std::string& query);

// A framed answer: 4-byte big-endian head length, RepHead (md5 of the body,
// one entry per message in order), then the messages' bytes.
std::string FrameAnswer(const RecordSchema& schema, const std::vector<std::pair<std::string, std::string>>& messages);
// A serialised ResultMessage.
std::string ResultBytes(const RecordSchema& schema, int type, int error);

class MapDataPeer {
 public:
  using Handler = std::function<void(const ServiceRequest&, peer_http::Answer&)>;

  MapDataPeer();
  ~MapDataPeer();
  MapDataPeer(const MapDataPeer&) = delete;
  MapDataPeer& operator=(const MapDataPeer&) = delete;

  // Listens on 127.0.0.1 at port (0: any free port).
  bool Start(int port = 0);
  void Stop();
  int Port() const { return http_.Port(); }
  // "http://127.0.0.1:<port>"
  std::string Root() const;
  peer_http::HttpPeer& Http() { return http_; }
  const RecordSchema& Schema() const { return *schema_; }

  // The answer to every request of kind qt (handlers run on the peer's
  // connection threads). Unknown kinds get 404.
  void Route(const std::string& qt, Handler handler);
  // The answer to requests of kind qt on this path only (before Route's).
  void RouteAt(const std::string& path, const std::string& qt, Handler handler);
  // The answer to requests without a kind on this path (the riding search);
  // a path ending in "/" (not the root) also takes every path below it.
  void RoutePath(const std::string& path, Handler handler);
  // A fixed answer for a kind.
  void Serve(const std::string& qt, const peer_http::Answer& answer);
  // A framed answer: "Result" (type, error) and the payloads in order.
  void ServeFramed(const std::string& qt, int type, int error,
                   const std::vector<std::pair<std::string, std::string>>& payloads);

  std::vector<ServiceRequest> Requests() const;
  // Called on the connection thread after each request was answered.
  void OnRequest(std::function<void(const ServiceRequest&)> listener);

 private:
  void Handle(const peer_http::Request& req, peer_http::Answer& answer);

  peer_http::HttpPeer http_;
  std::unique_ptr<RecordSchema> schema_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::map<std::string, Handler> pathRoutes_;
  std::map<std::pair<std::string, std::string>, Handler> pathKindRoutes_;
  std::vector<ServiceRequest> requests_;
  std::function<void(const ServiceRequest&)> listener_;
};

}  // namespace peer_mapdata
