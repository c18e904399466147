// The search service's common tools on the map data peer: the point share
// ("/ps", "qt=cs"), the short URL service (a POST with the field "url"), the
// route share (".../apimap/v1/s"), the district search ("qt=con" with
// "area_res=true") and the district geometry (".../apimap/v1/", "qt=ext").
// Answers come from the tables below; district answers carry \u escapes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peers/mapdata/mapdata_peer.h"

namespace peer_mapdata {

// The fields of a form-encoded POST body, values percent-decoded ("+" a blank).
std::map<std::string, std::string> PostFields(const ServiceRequest& request);

// The compact geometry text of outlines (stored units, i.e. x100): the two
// corners, then "*" and each part as its first point and the differences.
std::string GeoShapeText(const std::vector<std::vector<std::pair<int32_t, int32_t>>>& parts);

// One district of the table, looked up by the request's "wd".
struct PeerDistrict {
  std::string wd;
  std::string cname;
  int code = 0;
  int cityType = 0;
  std::string uid;                                  // empty: none in the answer
  std::pair<int32_t, int32_t> center{0, 0};         // stored units
  std::vector<std::vector<nlohmann::json>> points;  // "sgeo" elements' "point" arrays; empty: no "sgeo"
  std::string geometry;                             // the "qt=ext" answer's "geo"; empty: answers type 2 again
};

// The table: "北京" (no boundary, a uid to encode, a two-part geometry),
// "海淀" (boundary lists), "无界" (neither), "福建" (the "|" form), "浙江"
// (a long name, geometry text), "重复" (the follow-up answers without
// boundary again).
const std::vector<PeerDistrict>& PeerDistricts();
// The answers as the service writes them.
nlohmann::json DistrictAnswerJson(const PeerDistrict& d);
nlohmann::json DistrictGeometryAnswerJson(const PeerDistrict& d);
// Short URLs of the n-th share answer.
std::string PeerShortUrl(int n);

class CommonToolService {
 public:
  // shortUrlPath: the path of the short URL root the kit is given.
  CommonToolService(MapDataPeer& peer, std::string shortUrlPath);
  // Routes the five requests (replacing "con": requests without
  // "area_res=true" get 404).
  void Install();

  // Knobs of the answers to come.
  void SetShareState(const std::string& state);       // "state" of point and detail shares
  void SetRouteShortUrl(const std::string& shortUrl);  // "shorturl"; empty text sends ""
  void SetExtraStatus(int status);                     // a top-level "status" in every answer (0: none)

 private:
  void Finish(nlohmann::json answer, peer_http::Answer& a, bool escaped);

  MapDataPeer& peer_;
  std::string shortUrlPath_;
  std::mutex mu_;
  std::string shareState_ = "success";
  std::string routeShortUrl_ = PeerShortUrl(0);
  int extraStatus_ = 0;
  int shares_ = 0;
};

}  // namespace peer_mapdata
