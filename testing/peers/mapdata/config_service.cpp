/*
 * Serves version and file requests on the vector file path and the indoor path from answers set
 * beforehand. Handle reduces a request to one key, its kind, and tries a status override, then a
 * body override, then the regular answer. Indoor files with no stored bytes go on to the style
 * service, if one was given. Setters, the log and Handle share their state under mu_, so answers
 * can be changed between requests.
 */
#include "testing/peers/mapdata/config_service.h"

namespace peer_mapdata {

namespace {

// The service's own description of the version answer.
const char* const kVersionProto = R"(syntax = "proto2";
message VersionUpdate {
  optional uint32 maps = 1;
  optional uint32 doms = 3;
  optional uint32 itss = 5;
  optional uint32 itsls = 7;
  optional uint32 walkdaymstyle = 15;
  optional uint32 walkdaysstyle = 17;
  optional uint32 mapsearchs = 19;
  optional uint32 maproutes = 21;
  optional uint32 v_rsc = 23;
  optional uint32 v_rscsearch = 25;
  optional uint32 v_rscroute = 27;
  optional uint32 d = 29;
  optional uint32 gd = 30;
  optional uint32 internalmaps = 31;
  optional uint32 v_rscinternal = 33;
  optional uint32 internalspecialmaps = 35;
  optional uint32 v_rscinternalspecial = 37;
  optional uint32 busstyver = 39;
}
)";

constexpr const char* kIndoor = "/indoorinside/";

}  // namespace

// Parses the schema once here; VersionAnswer then makes a new message from it per call.
ConfigService::ConfigService() : schema_(std::make_unique<RecordSchema>(kVersionProto)) {}
ConfigService::~ConfigService() = default;

// styles may be null, and indoor files that were not set then get 404. It is stored before the
// routes exist, so a handler never runs without it.
void ConfigService::Install(MapDataPeer& peer, StyleService* styles) {
  styles_ = styles;
  for (const char* qt : {"version", "vVer", "vFile"}) {
    peer.RouteAt(kVectorFilePath, qt,
                 [this](const ServiceRequest& r, peer_http::Answer& a) { Handle(kVectorFilePath, r, a); });
  }
  for (const char* qt : {"vVer", "vFile"})
    peer.RouteAt(kIndoor, qt, [this](const ServiceRequest& r, peer_http::Answer& a) { Handle(kIndoor, r, a); });
}

// Names must be fields of VersionUpdate above. Fields not in the map are absent from the message,
// not sent as 0.
std::string ConfigService::VersionAnswer(const std::map<std::string, uint32_t>& fields) const {
  auto m = schema_->New("VersionUpdate");
  Msg msg(m.get());
  for (const auto& [name, value] : fields) msg.Set(name, value);
  return msg.Serialize();
}

// Replaces the whole map, so fields from an earlier call are gone.
void ConfigService::SetVersions(const std::map<std::string, uint32_t>& fields) {
  std::lock_guard<std::mutex> g(mu_);
  versions_ = fields;
}
void ConfigService::SetCityVersionAnswer(const std::string& body) {
  std::lock_guard<std::mutex> g(mu_);
  cityAnswer_ = body;
}
void ConfigService::SetFileVersionAnswer(const std::string& body) {
  std::lock_guard<std::mutex> g(mu_);
  fileAnswer_ = body;
}
// Keyed by the request's "c" alone, so the same bytes are served on both paths.
void ConfigService::SetFile(const std::string& c, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  files_[c] = bytes;
}
// kind is the key Handle derives: "version", "vVer", "vVerGlobal", or a file request's "c".
// Setting 200 lifts an earlier error.
void ConfigService::SetStatus(const std::string& kind, int status) {
  std::lock_guard<std::mutex> g(mu_);
  status_[kind] = status;
}
// Replaces the regular answer for this kind, even with an empty text, but an error status set for
// it still wins.
void ConfigService::SetBody(const std::string& kind, const std::string& body) {
  std::lock_guard<std::mutex> g(mu_);
  bodies_[kind] = body;
}
std::vector<ConfigLogEntry> ConfigService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}
void ConfigService::ClearLog() {
  std::lock_guard<std::mutex> g(mu_);
  log_.clear();
}

void ConfigService::Handle(const std::string& path, const ServiceRequest& r, peer_http::Answer& a) {
  auto it = r.params.find("c");
  const std::string c = it == r.params.end() ? "" : it->second;
  std::string kind = r.qt;
  // Gives the indoor version request its own key, so it can be answered or failed apart from the
  // city one.
  if (r.qt == "vVer" && path == kIndoor) kind = "vVerGlobal";
  if (r.qt == "vFile") kind = c;
  std::string body;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Requests meant for the style service stay out of this log. The others are logged before the
    // overrides, so failed ones appear too.
    if (r.qt == "vFile" && path == kIndoor && c != "idrbb" && styles_) {
      // The style service's indoor kinds.
    } else {
      log_.push_back({path, r.qt, c, r.url});
    }
    if (auto s = status_.find(kind); s != status_.end() && s->second != 200) {
      a.status = s->second;
      a.reason = "Error";
      a.body = "error";
      return;
    }
    if (auto b = bodies_.find(kind); b != bodies_.end()) {
      a.body = b->second;
      return;
    }
    if (kind == "version") {
      body = VersionAnswer(versions_);
    } else if (kind == "vVer") {
      body = cityAnswer_;
    } else if (kind == "vVerGlobal") {
      body = fileAnswer_;
    } else if (auto f = files_.find(kind); f != files_.end()) {
      body = f->second;
    } else if (r.qt == "vFile" && path == kIndoor && styles_) {
      // The empty body marks the request for the style service, which is called below once the
      // lock is released.
      body.clear();
    } else {
      a.status = 404;
      a.reason = "Not Found";
      a.body = "none";
      return;
    }
  }
  if (r.qt == "vFile" && path == kIndoor && c != "idrbb" && styles_ && body.empty()) {
    bool patch = false;
    std::string out;
    // A missing "v" is passed as an empty text, and a false result becomes the same 404 as an
    // unknown file.
    if (!styles_->Answer(r.qt, c, r.params.count("v") ? r.params.at("v") : "", &out, &patch)) {
      a.status = 404;
      a.reason = "Not Found";
      a.body = "none";
      return;
    }
    a.body = out;
    return;
  }
  a.body = body;
}

}  // namespace peer_mapdata
