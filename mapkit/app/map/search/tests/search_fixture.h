// The search engine against the search service peer: the map kit started
// (registry, pool, data storage, failover listening), messages 2000 and 2080
// recorded on the main thread, the clock virtual.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapkit/app/map/search/SearchControl.h"
#include "mapkit/app/map/search/SearchRequest.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/engine/services/startup/ZMKMapManager.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "platform/dispatch/dispatch.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/search_service.h"
#include "testing/support/test_support.h"

namespace searchtest {

using namespace _zenmo_framework;

struct Msg {
  unsigned id;
  int w;
  long l;
  void* ptr;
  bool operator==(const Msg& o) const { return id == o.id && w == o.w && l == o.l && ptr == o.ptr; }
};

inline std::ostream& operator<<(std::ostream& os, const Msg& m) {
  return os << "{" << m.id << ", " << m.w << ", " << m.l << ", " << m.ptr << "}";
}

class Recorder : public _zenmo_vi::vi_map::CVMsgObserver {
 public:
  int Update(void* ptr, unsigned msgId, int wParam, long lParam) override {
    std::lock_guard<std::mutex> g(mu);
    msgs.push_back({msgId, wParam, lParam, ptr});
    return 0;
  }
  std::vector<Msg> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Msg> out;
    out.swap(msgs);
    return out;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return msgs.size();
  }
  std::mutex mu;
  std::vector<Msg> msgs;
};

inline std::shared_ptr<CRPNode> Node(int kind, double x, double y, const char* name) {
  auto n = std::make_shared<CRPNode>();
  n->cNodeKind = kind;
  n->pt = {x, y};
  if (name != nullptr) n->name = std::string(name);
  return n;
}

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier case's answers can still sit on the main queue, naming its
    // released controls; a control of this case may get the same address.
    testsupport::RunLeftoverMainTasks();
    ASSERT_TRUE(peer.Start());
    plat::settings::Set("mapkit.host.search_api", peer.Root());
    plat::settings::Set("mapkit.client_endpoint_root", peer.Root() + "/client");
    plat::settings::Set("mapkit.api_endpoint_root", peer.Root() + "/api/");
    manager = std::make_shared<ZMKMapManager>();
    ASSERT_EQ(manager->init(), manager.get());
    _zenmo_vi::CVMsg::AttachMsgObserver(SearchEngineMessage, &recorder);
    _zenmo_vi::CVMsg::AttachMsgObserver(ServerFailoverMessage, &recorder);
    ASSERT_TRUE(manager->start("", nullptr));
  }
  void TearDown() override {
    for (auto* c : controls) c->Release();
    controls.clear();
    _zenmo_vi::CVMsg::DetachAllMsgsObserver(&recorder);
    manager->stop();
    CAppMan::GetInstance()->Shutdown();
    manager.reset();
    time.Advance(120000);  // delayed answers end before the peer stops
    peer.Stop();
  }

  CSearchControl* NewControl() {
    CVComRegistry::Register(CVString(kSearchControlLibName), CSearchControl::CreateInstance);
    IVInterface* out = nullptr;
    EXPECT_EQ(CVComRegistry::CreateInstance(CVString(kSearchControlLibName), CVString(kSearchControlInterface), &out),
              VI_S_OK);
    auto* c = static_cast<CSearchControl*>(static_cast<CSearchInterface*>(out));
    if (c != nullptr) controls.push_back(c);
    return c;
  }
  void ReleaseControl(CSearchControl* c) {
    for (auto it = controls.begin(); it != controls.end(); ++it)
      if (*it == c) {
        controls.erase(it);
        break;
      }
    c->Release();
  }

  // Waits on the socket thread's work: the clock moves a little (at most
  // 300 ms, never near a time-out).
  bool Await(const std::function<bool()>& pred) {
    int64_t moved = 0;
    return testsupport::Eventually([&] {
      if (moved < 300) {
        time.Advance(1);
        ++moved;
      }
      return pred();
    }, 30000);
  }
  // The clock runs on (time-outs, retries), each step of step_ms only once
  // the socket thread and the peer's held answers sleep on it again, so a
  // loaded machine cannot let the clock run past a time-out the socket
  // thread has not yet looked at.
  bool AwaitRunning(const std::function<bool()>& pred, int64_t step_ms = 200) {
    return testsupport::AdvanceSettled([this] { return 1 + peer.Http().ClockSleepers(); }, pred, step_ms, 120000);
  }
  // Waits until n messages were recorded and takes them.
  std::vector<Msg> WaitMessages(size_t n) {
    EXPECT_TRUE(Await([&] { return recorder.Size() >= n; })) << "messages " << recorder.Size();
    plat::dispatch::RunUntilIdle();
    return recorder.Take();
  }

  CVBundle WalkRequest() {
    return FootRoutePlanRequest(131, *Node(1, 100, 200, nullptr), *Node(2, 0, 0, "end place"), 12,
                                ZMRect{0, 100, 100, 0}, std::nullopt);
  }
  CVBundle CarRequest() {
    return *CarRoutePlanRequest(*Node(1, 100, 200, nullptr), *Node(2, 0, 0, "end"), {}, 0, 12,
                                ZMRect{0, 100, 100, 0}, nullptr, std::nullopt);
  }
  CVBundle BikeRequest() {
    return BikeRoutePlanRequest(*Node(1, 116.3, 39.9, nullptr), *Node(1, 116.4, 39.8, nullptr));
  }

  testsupport::VirtualTime time;
  peer_mapdata::MapDataPeer peer;
  peer_mapdata::SearchService service{peer};
  std::shared_ptr<ZMKMapManager> manager;
  Recorder recorder;
  std::vector<CSearchControl*> controls;
};

// The smallest answer of its kind that the route readers take.
inline std::string RouteAnswer(int type, int error = 0) {
  nlohmann::json j = {{"result", {{"type", type}, {"error", error}}}};
  const nlohmann::json none = nlohmann::json::array();
  if (type == 31) j["walk"] = {{"option", nlohmann::json::object()}, {"routes", none}};
  if (type == 14) j["bus"] = {{"option", nlohmann::json::object()}, {"routes", none}};
  if (type == 801) j["cars"] = {{"option", nlohmann::json::object()}, {"content", {{"steps", none}, {"routes", none}}}};
  return j.dump();
}

}  // namespace searchtest
