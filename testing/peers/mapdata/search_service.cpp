/*
 * Turns a scripted answer into a peer handler, registered by kind or by path, and filters the
 * peer's own request log to read back what came in. Each registration copies its script, so later
 * edits to the caller's script change nothing.
 */
#include "testing/peers/mapdata/search_service.h"

#include <mutex>

#include <nlohmann/json.hpp>

namespace peer_mapdata {

MapDataPeer::Handler SearchService::Handler(const SearchScript& script) {
  struct State {
    std::mutex mu;
    SearchScript script;
  };
  auto state = std::make_shared<State>();
  state->script = script;
  return [state](const ServiceRequest&, peer_http::Answer& a) {
    std::lock_guard<std::mutex> g(state->mu);
    a = state->script.http;
    a.body = state->script.text;
    // The count drops even when the body is no JSON object and goes out unchanged. With
    // statusTimes 2, two JSON answers carry the status and the third is the plain text.
    if (state->script.statusTimes > 0) {
      --state->script.statusTimes;
      nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
      if (j.is_object()) {
        j["status"] = state->script.status;
        a.body = j.dump();
      }
    }
  };
}

void SearchService::Script(const std::string& qt, const SearchScript& script) { peer_.Route(qt, Handler(script)); }

void SearchService::ScriptPath(const std::string& path, const SearchScript& script) {
  peer_.RoutePath(path, Handler(script));
}

std::vector<ServiceRequest> SearchService::Log(const std::string& qtOrPath) const {
  std::vector<ServiceRequest> out;
  for (auto& r : peer_.Requests())
    if (r.qt == qtOrPath || (r.qt.empty() && r.path == qtOrPath)) out.push_back(r);
  return out;
}

}  // namespace peer_mapdata
