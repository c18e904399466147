// Cloud search against the search service peer: the map kit started, the
// clock virtual, the main queue pumped by the waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "mapkit/app/map/cloud/CloudControl.h"
#include "mapkit/engine/services/cache/VCommonMemCache.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/search_service.h"
#include "testing/support/test_support.h"

namespace cloudtest {

using namespace _zenmo_framework;

inline std::string U8(const CVString& s) { return Utf8Of(s); }

class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.search_api", peer.Root());
    plat::settings::Set("mapkit.client_endpoint_root", peer.Root() + "/client");
    plat::settings::Set("mapkit.api_endpoint_root", peer.Root() + "/api/");
    manager = std::make_shared<ZMKMapManager>();
    ASSERT_EQ(manager->init(), manager.get());
    ASSERT_TRUE(manager->start("", nullptr));
  }
  void TearDown() override {
    Release();
    manager->stop();
    CAppMan::GetInstance()->Shutdown();
    manager.reset();
    time.Advance(120000);  // delayed answers end before the peer stops
    peer.Stop();
  }
  // Drops the objects under test before the kit stops.
  virtual void Release() {}

  // The common parameters as the kit appends them (its memory cache).
  std::string CommonParams(bool withToken) {
    IVInterface* out = nullptr;
    if (CVComRegistry::CreateInstance(CVString(kCommonMemCacheLibName), CVString(kCommonMemCacheInterface), &out) !=
        VI_S_OK)
      return "?";
    auto* cache = static_cast<IVCommonMemCacheInterface*>(out);
    CVString p;
    cache->BuildUrlParams(p, true, false, withToken);
    cache->Release();
    return U8(p);
  }

  // The URL without its "ctm" (the clock moves while a request travels).
  static std::string NoCtm(std::string url) {
    const size_t at = url.find("&ctm=");
    if (at == std::string::npos) return url;
    const size_t end = url.find('&', at + 1);
    url.erase(at, end == std::string::npos ? std::string::npos : end - at);
    return url;
  }

  // Socket-thread work: the clock moves at most 300 ms, the main queue runs.
  bool Await(const std::function<bool()>& pred) {
    int64_t moved = 0;
    return testsupport::Eventually([&] {
      if (moved < 300) {
        time.Advance(1);
        ++moved;
      }
      plat::dispatch::RunUntilIdle();
      return pred();
    }, 30000);
  }
  // The clock runs on (time-outs, retries), each step only once the socket
  // thread and the peer's held answers sleep on it again, so a loaded
  // machine cannot let the clock run past a time-out the socket thread has
  // not yet looked at. The waits run the main queue.
  bool AwaitRunning(const std::function<bool()>& pred) {
    return testsupport::AdvanceSettled([this] { return 1 + peer.Http().ClockSleepers(); }, pred, 200, 120000);
  }

  // Answers every request on path with text; the first `cuts` attempts close
  // after k bytes of the body as sent (chunk framing counts), a receive error
  // the HTTP client retries by itself under the same request id. Counts the
  // attempts.
  std::shared_ptr<std::atomic<int>> CutAnswers(const std::string& path, const std::string& text, int64_t k,
                                               int cuts, const peer_http::Answer& http = {}) {
    auto attempts = std::make_shared<std::atomic<int>>(0);
    peer.RoutePath(path, [=](const peer_mapdata::ServiceRequest&, peer_http::Answer& a) {
      a = http;
      a.body = text;
      if (attempts->fetch_add(1) < cuts) a.dropAfter = k;
    });
    return attempts;
  }

  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::SearchService service{peer};
  std::shared_ptr<ZMKMapManager> manager;
};

}  // namespace cloudtest
