// A render run against the map data peer on the virtual clock, shared by the
// render tests of the tools: the peer started, the run made on it, and a
// wait that moves the clock in small steps and draws.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mapkit/engine/tools/grid_run.h"
#include "platform/clock/clock.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/support/test_support.h"

namespace maprun_test {

class GridRunTest : public ::testing::Test {
 protected:
  void TearDown() override {
    run.reset();
    peer.Stop();
  }
  // A run on the started peer.
  void StartRun(maprun::RunConfig config) {
    config.peerRoot = peer.Root();
    run = std::make_unique<maprun::GridRun>(config);
    ASSERT_TRUE(run->Ready()) << run->Error();
  }
  // Moves the clock in small steps and draws until pred holds.
  bool Until(const std::function<bool()>& pred) {
    return testsupport::Eventually(
        [&] {
          plat::Clock::Advance(2);
          run->Tick();
          return pred();
        },
        90000);
  }

  testsupport::VirtualTime vt;
  peer_mapdata::MapDataPeer peer;
  std::unique_ptr<maprun::GridRun> run;
};

}  // namespace maprun_test
