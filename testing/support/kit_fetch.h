// Fetches a URL with the map kit's own HTTP client, for tests that follow a
// download end to end. Header only: the tests that include it link the kit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mapkit/vi/com/http/VHttpClient.h"
#include "testing/support/test_support.h"

namespace testsupport {

// One download's body and the event that ended it.
class KitDownload : public _zenmo_vi::vi_map::CVHttpEventObserver {
 public:
  int Update(_zenmo_vi::vi_map::CVHttpClient* client, int eventId, void* data, int len, void*) override {
    namespace vm = _zenmo_vi::vi_map;
    std::lock_guard<std::mutex> g(mu_);
    // The client's own retry hands its answer on from the first byte.
    if (vm::StartsAnswerAfresh(client, eventId)) {
      body_.clear();
      ++starts_;
    }
    if (eventId == vm::kHttpData && data) body_.append(static_cast<char*>(data), static_cast<size_t>(len));
    if (eventId == vm::kHttpFinished && data && len > 0) final_.assign(static_cast<char*>(data), len);
    if (eventId != vm::kHttpConnected && eventId != vm::kHttpStatusLine && eventId != vm::kHttpData &&
        eventId != vm::kHttpNetworkUp) {
      ended_ = eventId;
      ++endings_;
    }
    return 0;
  }
  int Ended() {
    std::lock_guard<std::mutex> g(mu_);
    return ended_;
  }
  // The ending's body where it carries one, else the pieces gathered.
  std::string Body() {
    std::lock_guard<std::mutex> g(mu_);
    return final_.empty() ? body_ : final_;
  }
  // The pieces gathered alone (what an owner that reads 1002 holds).
  std::string Gathered() {
    std::lock_guard<std::mutex> g(mu_);
    return body_;
  }
  // How many events began an attempt afresh, and how many ended the request.
  int Starts() {
    std::lock_guard<std::mutex> g(mu_);
    return starts_;
  }
  int Endings() {
    std::lock_guard<std::mutex> g(mu_);
    return endings_;
  }

 private:
  std::mutex mu_;
  std::string body_, final_;
  int ended_ = 0, starts_ = 0, endings_ = 0;
};

struct KitFetchResult {
  int ended = 0;  // the ending event (kHttpFinished when whole); -1 not sent, 0 no end in time
  std::string body;
};

// GET with a client of its own (one socket), waiting for the end.
inline KitFetchResult KitFetch(const _zenmo_vi::CVString& url, int64_t timeoutMs = 20000) {
  KitDownload d;
  auto client = std::make_unique<_zenmo_vi::vi_map::CVHttpClient>();
  client->AttachHttpEventObserver(&d);
  KitFetchResult r;
  if (!client->CreateSockets(1, 204800) || client->RequestGet(url, 1, 0, true) != 1) {
    r.ended = -1;
    return r;
  }
  Eventually([&] { return d.Ended() != 0; }, timeoutMs);
  r.ended = d.Ended();
  r.body = d.Body();
  return r;
}

}  // namespace testsupport
