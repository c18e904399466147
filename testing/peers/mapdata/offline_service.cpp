/*
 * Answers the two package kinds from byte strings stored per city, shaping each reply by a script
 * for its kind. The setters fill the maps, Install hooks both kinds to Answer, and Answer picks
 * the bytes, applies the script, resolves the range and appends a log entry. One mutex guards the
 * stores, scripts, counters and log, because handlers run on the peer's connection threads while a
 * test changes or reads them.
 */
#include "testing/peers/mapdata/offline_service.h"

#include <cstdlib>

namespace peer_mapdata {

namespace {

// "bytes=a-b" or "bytes=a-".
bool ParseBytes(const std::string& text, int64_t* first, int64_t* last) {
  const std::string prefix = "bytes=";
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t dash = text.find('-', prefix.size());
  // A suffix form such as "bytes=-5" has no first number and is refused. "bytes=100-" gives first
  // 100 and last -1, which callers read as an open end.
  if (dash == std::string::npos || dash == prefix.size()) return false;
  *first = std::strtoll(text.c_str() + prefix.size(), nullptr, 10);
  *last = dash + 1 < text.size() ? std::strtoll(text.c_str() + dash + 1, nullptr, 10) : -1;
  return *first >= 0;
}

}  // namespace

// The handlers capture this, so the service must outlive the peer's use of these routes.
void OfflineService::Install(MapDataPeer& peer) {
  peer.Route("vCity", [this](const ServiceRequest& r, peer_http::Answer& a) { Answer("vCity", r, a); });
  peer.Route("vOSFile", [this](const ServiceRequest& r, peer_http::Answer& a) { Answer("vOSFile", r, a); });
}

void OfflineService::SetPackage(int cityId, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  packages_[cityId] = bytes;
}

void OfflineService::SetPatch(int cityId, int from, int to, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  patches_[{cityId, from, to}] = bytes;
}

void OfflineService::SetSearchPackage(int cityId, const std::string& bytes) {
  std::lock_guard<std::mutex> g(mu_);
  searchPackages_[cityId] = bytes;
}

void OfflineService::SetScript(const std::string& qt, const OfflineScript& script) {
  std::lock_guard<std::mutex> g(mu_);
  scripts_[qt] = script;
  // Restarting the count makes the ordinals in changedAt relative to the newest script.
  answered_[qt] = 0;
}

std::vector<OfflineLogEntry> OfflineService::Log() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_;
}

void OfflineService::ClearLog() {
  std::lock_guard<std::mutex> g(mu_);
  log_.clear();
}

void OfflineService::Answer(const std::string& qt, const ServiceRequest& r, peer_http::Answer& a) {
  std::lock_guard<std::mutex> g(mu_);
  OfflineLogEntry e;
  e.qt = qt;
  e.url = r.http.target;
  auto c = r.params.find("c");
  if (c != r.params.end()) e.city = c->second;
  e.rangeHeader = r.http.Header("range");
  auto rp = r.params.find("Range");
  if (rp != r.params.end()) e.rangeParam = rp->second;
  // A reference, because the drop budget is used up in the stored script; a kind without a script
  // gets a default one here.
  OfflineScript& s = scripts_[qt];
  // Counted before the package lookup, so a 404 also uses up an ordinal.
  const int ordinal = ++answered_[qt];
  const auto& store = qt == "vCity" ? packages_ : searchPackages_;
  auto found = store.find(std::atoi(e.city.c_str()));
  if (found == store.end()) {
    a.status = 404;
    a.reason = "Not Found";
    a.body = "no package";
    e.status = 404;
    log_.push_back(e);
    return;
  }
  std::string body = found->second;
  if (qt == "vCity") {
    auto v = r.params.find("v");
    auto serv = r.params.find("serv");
    if (v != r.params.end() && serv != r.params.end()) {
      auto patch = patches_.find({std::atoi(e.city.c_str()), std::atoi(v->second.c_str()), std::atoi(serv->second.c_str())});
      if (patch != patches_.end()) body = patch->second;
    }
  }
  // Cutting comes before the flip and the hash, so CheckCode describes the shortened body.
  if (s.bodyBytes >= 0 && static_cast<int64_t>(body.size()) > s.bodyBytes) body.resize(static_cast<size_t>(s.bodyBytes));
  const bool changed = s.changedAt.count(ordinal) > 0;
  // XOR with a non-zero value is certain to alter the byte while the length stays the same, so
  // only content and CheckCode reveal the change.
  if (changed && !body.empty()) body[body.size() - 1] = static_cast<char>(body.back() ^ 0x5a);
  a.headers.emplace_back("CheckCode", Md5Hex(body));
  a.status = s.status;
  a.reason = s.status == 200 ? "OK" : "Status";
  int64_t start = r.http.rangeFirst;
  int64_t ignored = -1;
  // The header's start wins over the parameter's; without a usable range the answer counts as
  // starting at 0.
  if (start < 0 && !ParseBytes(e.rangeParam, &start, &ignored)) start = 0;
  const bool touched = start >= s.fromOffset;
  a.stall = s.stall && touched;
  // The budget spans answers, so each takes one drop from it. With dropTimes 2 and fromOffset
  // 4096, a request from 0 leaves the budget alone and the next two from 4096 or later are cut
  // off.
  if (touched && s.dropTimes > 0 && s.dropAfter >= 0) {
    --s.dropTimes;
    a.dropAfter = s.dropAfter;
    a.dropTimes = 1;
  }
  e.status = s.status;
  if (s.noRanges || s.status != 200) {
    a.ranges = false;
    a.body = s.status == 204 ? std::string() : body;
    log_.push_back(e);
    return;
  }
  int64_t first = -1, last = -1;
  if (r.http.rangeFirst >= 0 && !s.total.empty()) {
    const int64_t size = static_cast<int64_t>(body.size());
    first = r.http.rangeFirst;
    last = r.http.rangeLast < 0 || r.http.rangeLast >= size ? size - 1 : r.http.rangeLast;
    a.ranges = false;
    a.status = 206;
    a.headers.emplace_back("Content-Range",
                           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + s.total);
    a.body = first <= last ? body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)) : "";
    e.status = a.status;
  } else if (r.http.rangeFirst >= 0) {
    first = r.http.rangeFirst;
    last = r.http.rangeLast;
    a.body = body;  // the HTTP peer cuts the range
  } else if (!e.rangeParam.empty() && ParseBytes(e.rangeParam, &first, &last)) {
    const int64_t total = static_cast<int64_t>(body.size());
    if (last < 0 || last >= total) last = total - 1;
    a.ranges = false;
    // For 1000 bytes, "bytes=900-1500" was clamped to 900-999, while a start of 1000 gets 416. An
    // empty body has no valid start, so it gets 416 too.
    if (first >= total || last < first) {
      a.status = 416;
      a.body.clear();
    } else {
      a.status = 206;
      a.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(total));
      a.body = body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    }
    e.status = a.status;
  } else {
    a.body = body;
  }
  // Both stay -1 when the whole body was sent without a range; a header range left to the HTTP
  // peer is logged as requested, so an open end remains -1.
  e.rangeFirst = first;
  e.rangeLast = last;
  log_.push_back(e);
}

}  // namespace peer_mapdata
