// Helpers the traffic tests share: a counter of engine data message 65289
// with code 21, the start of the network against the map data peer, cities
// of a generated configuration, and a command run while another thread holds
// a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mapkit/engine/services/com/VComRegistry.h"
#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/vi/com/http/VHttpClient.h"
#include "mapkit/vi/com/http/VHttpSocket.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "mapkit/vi/vos/vsi/ios/VThread.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/support/test_support.h"

namespace traffic_test {

struct DataMessages : _zenmo_vi::vi_map::CVMsgObserver {
  std::atomic<int> count{0};
  int Update(void*, unsigned msgId, int wParam, long) override {
    if (msgId == 65289 && wParam == 21) ++count;
    return 0;
  }
};

// Starts the peer, points the traffic host at it, starts the network and the
// component registry, and counts the data messages; false on a failure.
inline bool StartOnPeer(peer_mapdata::MapDataPeer& peer, DataMessages& messages) {
  if (!peer.Start()) return false;
  plat::settings::Set("mapkit.host.traffic", nlohmann::json(peer.Root()));
  _zenmo_vi::vi_map::CVHttpClient::StartNetwork();
  if (_zenmo_framework::CVComRegistry::Init() != _zenmo_framework::VI_S_OK) return false;
  _zenmo_vi::CVMsg::GlobalInit();
  testsupport::RunLeftoverMainTasks();  // earlier cases' posts
  _zenmo_vi::CVMsg::AttachMsgObserver(65289, &messages);
  return true;
}

// Waits (up to 60 s) until quiet() holds on both sides of a whole socket
// pass. A client stops counting as busy before its socket thread delivers the
// last answer (its observer may ask again from there), so quiet() alone may
// hold while that delivery still stores the answer.
inline bool QuietAcrossAPass(const std::function<bool()>& quiet) {
  return testsupport::Eventually(
      [&] {
        if (!quiet()) return false;
        if (auto* man = _zenmo_vi::vi_map::CVHttpSocket::GetSocketMan(false)) man->WaitPassInProgress();
        return quiet();
      },
      60000);
}

// A city of level 2 over tiles x0..x0+10 by y0..y0+10 of `unit` each, with
// its traffic offer bits `its`, as configuration JSON.
inline std::string CityJson(int id, const char* name, int x0, int y0, int its, int unit) {
  cfgfix::City c = cfgfix::C(id, name, name, name, 2, x0 * unit, (y0 + 10) * unit, (x0 + 10) * unit, y0 * unit);
  c.its = its;
  return c.Json();
}

struct HeldResult {
  int64_t result = -1;
  int64_t advancedMs = 0;
};

// Runs command on a thread while another holds lock, moving the virtual
// clock in 100 ms steps until the command gives up (at most 10 s).
inline HeldResult RunWhileHeld(_zenmo_vi::CVMutex& lock, testsupport::VirtualTime& vt,
                               const std::function<int64_t()>& command) {
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    lock.Lock();
    held = true;
    while (!release) std::this_thread::yield();
    lock.Unlock();
  });
  while (!held) std::this_thread::yield();
  std::atomic<int64_t> result{-1};
  std::thread runner([&] { result = command(); });
  HeldResult out;
  while (result == -1 && out.advancedMs < 10000) {
    // The timed wait is no clock sleeper to count: the clock moves in small
    // steps; it cannot end the wait before its own time.
    if (testsupport::Eventually([&] { return result != -1; }, 2)) break;
    vt.Advance(100);
    out.advancedMs += 100;
  }
  runner.join();
  release = true;
  holder.join();
  out.result = result;
  return out;
}

}  // namespace traffic_test
