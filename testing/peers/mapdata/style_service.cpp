/*
 * Serves styles and packs from maps the test fills, over the routes set by Install. Handle reads
 * the query, lets Answer choose the body, then logs the request with its outcome, 404s included.
 * One mutex covers the maps and the log, so contents can be changed while the peer is answering.
 */
#include "testing/peers/mapdata/style_service.h"

#include "testing/peers/mapdata/city_writer.h"
#include "testing/peers/mapdata/indoor_service.h"

namespace peer_mapdata {

namespace {

std::string Param(const ServiceRequest& r, const char* key) {
  auto it = r.params.find(key);
  return it == r.params.end() ? std::string() : it->second;
}

bool IsStyleKind(const std::string& qt, const std::string& c) {
  return qt == "vSty" || (qt == "vFile" && c == "idrstyle");
}

}  // namespace

StyleService::StyleService() : schema_(std::make_unique<RecordSchema>()) {}
StyleService::~StyleService() = default;

// The handlers keep a bare this, so the service must outlive the peer's use of them.
void StyleService::Install(MapDataPeer& peer) {
  for (const char* qt : {"vSty", "vRes"})
    peer.RouteAt(kVectorFilePath, qt,
                 [this](const ServiceRequest& r, peer_http::Answer& a) { Handle(kVectorFilePath, r, a); });
  peer.RouteAt(kIndoorPath, "vFile", [this](const ServiceRequest& r, peer_http::Answer& a) { Handle(kIndoorPath, r, a); });
}

void StyleService::SetStyle(const std::string& c, int version, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  styles_[c][version] = bytes;
}

void StyleService::SetPack(const std::string& c, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  packs_[c] = bytes;
}

std::vector<StyleServiceLogEntry> StyleService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

bool StyleService::Answer(const std::string& qt, const std::string& c, const std::string& v, std::string* body,
                          bool* patch) const {
  std::lock_guard<std::mutex> g(mu_);
  *patch = false;
  if (IsStyleKind(qt, c)) {
    auto kind = styles_.find(c);
    if (kind == styles_.end() || kind->second.empty()) return false;
    const std::string& newest = kind->second.rbegin()->second;
    // -1 stands for no usable version: an empty v, text without a leading number, or a number that
    // does not fit an int. Unless a style was stored under -1, the whole style then goes out.
    int local = -1;
    try {
      local = v.empty() ? -1 : std::stoi(v);
    } catch (const std::exception&) {
      local = -1;
    }
    auto base = kind->second.find(local);
    // With versions 3 and 5 held, v=3 gets a patch from 3 to 5, while v=4 (not held) and v=5
    // (already the newest) get all of 5.
    if (base != kind->second.end() && base->first != kind->second.rbegin()->first) {
      *body = StyleSegmentPatch(base->second, newest, *schema_);
      *patch = true;
    } else {
      *body = StyleSegmentFull(newest, *schema_);
    }
    return true;
  }
  auto pack = packs_.find(c);
  if (pack == packs_.end()) return false;
  *body = pack->second;
  return true;
}

void StyleService::Handle(const std::string& path, const ServiceRequest& r, peer_http::Answer& a) {
  StyleServiceLogEntry e{path, r.qt, Param(r, "c"), Param(r, "v"), Param(r, "serv"), Param(r, "fv")};
  std::string body;
  a = peer_http::Answer();
  if (Answer(r.qt, e.c, e.v, &body, &e.patch)) {
    a.body = std::move(body);
  } else {
    a.status = 404;
    a.reason = "Not Found";
  }
  e.status = a.status;
  // Locked only now because Answer takes the same non-recursive mutex itself; holding it across
  // that call would deadlock.
  std::lock_guard<std::mutex> g(mu_);
  log_.push_back(std::move(e));
}

}  // namespace peer_mapdata
