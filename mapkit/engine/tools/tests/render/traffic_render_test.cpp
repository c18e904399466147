// Traffic drawn by a real map control on GL ES 1.1: the layer "its" alone,
// the real data facade and traffic engine against the map data peer's
// traffic service (virtual clock), the style rows 3 and 4 of the city's
// style folder; then the style mode, the switch off, history and the
// interval reload.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mapkit/engine/services/tests/datacfg_fixture.h"
#include "mapkit/engine/tools/grid_run.h"
#include "mapkit/engine/tools/tests/render/grid_run_fixture.h"
#include "platform/clock/clock.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/traffic_live_service.h"
#include "testing/support/test_support.h"

namespace traffic_render {
namespace {

using peer_mapdata::TrafficColours;
using peer_mapdata::TrafficStyleColours;

constexpr int kSide = 256;
constexpr int kUnit = 16384;

bool Near(const plat::gl::Bitmap& f, int x, int y, uint32_t colour, int tolerance = 10) {
  const uint32_t px = f.Pixel(x, y);
  for (int k = 0; k < 3; ++k) {
    const int a = (px >> (8 * k)) & 0xFF, b = (colour >> (8 * k)) & 0xFF;
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

int Count(const plat::gl::Bitmap& f, uint32_t colour) {
  int n = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) n += Near(f, x, y, colour);
  return n;
}

constexpr uint32_t kClear = mapframe::FrameDriver::kClearColour;

// Rows and columns crossing a band: casing, then fill, then casing, then
// the clear colour (pixels where the hat's edge blends the two pass).
int Crossings(const plat::gl::Bitmap& f, uint32_t casing, uint32_t fill) {
  int found = 0;
  auto scan = [&](bool rows) {
    for (int a = 0; a < kSide; ++a) {
      int state = 0;  // 0 off, 1 casing, 2 fill, 3 casing after the fill
      for (int b = 0; b < kSide; ++b) {
        const int x = rows ? b : a, y = rows ? a : b;
        const bool c = Near(f, x, y, casing), l = Near(f, x, y, fill);
        if (state == 0 && c) state = 1;
        else if (state == 1 && l) state = 2;
        else if (state == 2 && c) state = 3;
        else if (state == 3 && !c) {
          ++found;
          state = 0;
        } else if (Near(f, x, y, kClear)) {
          state = 0;
        }
      }
    }
  };
  scan(true);
  scan(false);
  return found;
}

class TrafficRender : public maprun_test::GridRunTest {
 protected:
  void SetUp() override {
    // One update time of city 131 in every record.
    peer_mapdata::TrafficTileAnswerScript answers;
    answers.cities = {{131, 1700000000, 2}};
    traffic.SetAnswerScript(answers);
    traffic.Install(peer);
    ASSERT_TRUE(peer.Start());
    ASSERT_EQ(_zenmo_vi::CVCMMap::InitTables(), 1);
    const std::string home = testsupport::FreshDir("traffic_render");
    // City 131 offers traffic (bits 0 and 1) over the traffic model's box.
    std::filesystem::create_directories(home + "/cfg");
    cfgfix::City c = cfgfix::C(131, "a", "a", "a", 2, 100 * kUnit, 60 * kUnit, 110 * kUnit, 50 * kUnit);
    c.its = 3;
    cfgfix::Write(home + "/cfg/DVDirectory.cfg", cfgfix::Cp0(cfgfix::CityList(1, 1, c.Json())));
    maprun::RunConfig config;
    config.home = home;
    config.width = kSide;
    config.height = kSide;
    config.baseMap = false;
    config.traffic = true;
    StartRun(config);
  }
  std::vector<peer_mapdata::TrafficTileLogEntry> Log() { return traffic.TileLog(); }
  // What a failed wait saw: the peer's requests in order and the layer's state.
  std::string Seen() {
    std::string s = "requests at the peer:";
    for (const auto& e : Log()) s += " " + e.qt + (e.week.empty() ? "" : "(" + e.week + "," + e.hour + ")");
    s += "; traffic requests " + std::to_string(run->TrafficRequests()) + ", tiles " +
         std::to_string(run->TrafficTiles()) + ", with lines " + std::to_string(run->TrafficTilesWithLines());
    return s;
  }
  plat::gl::Bitmap Frame() {
    run->Tick();
    return run->Pixels();
  }

  peer_mapdata::TrafficLiveService traffic;
};

TEST_F(TrafficRender, LiveStyledSwitchedHistoryAndReloaded) {
  const TrafficStyleColours t = TrafficColours();
  // The south-west part of a level-17 traffic tile of city 131.
  run->Show(17, 200 * 8192 + 512, 100 * 8192 + 512);
  run->ShowTraffic(1);
  ASSERT_TRUE(Until([&] { return run->TrafficTilesWithLines() > 0; }));
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log()[0].qt, "vtra");
  EXPECT_EQ(Log()[0].stat, "1");  // the switch-on statistics, once
  EXPECT_EQ(Log()[0].c, "131");
  plat::gl::Bitmap f = Frame();
  if (const char* dump = std::getenv("HJ_TRAFFIC_FRAME")) f.WritePng(dump);
  // Row 3: every status in its colours, casing beside the fill.
  int crossings = 0;
  for (int s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    EXPECT_GT(Count(f, t.fill[0][s]), 0);
    EXPECT_EQ(Count(f, t.fill[1][s]), 0);
    crossings += Crossings(f, t.casing[0], t.fill[0][s]);
  }
  EXPECT_GT(crossings, 0);
  EXPECT_GT(Count(f, t.casing[0]), 0);
  EXPECT_GT(Count(f, t.patternA) + Count(f, t.patternB), 0);
  EXPECT_GT(Count(f, kClear), kSide * kSide / 2);  // the clear colour off the roads

  // Style mode 2: row 4's colours.
  run->Control()->SetStyleMode(2);
  ASSERT_TRUE(Until([&] {
    plat::gl::Bitmap g = run->Pixels();
    return run->TrafficTilesWithLines() > 0 && Count(g, t.fill[1][0]) + Count(g, t.fill[1][1]) > 0;
  }));
  f = Frame();
  EXPECT_EQ(Count(f, t.fill[0][0]) + Count(f, t.fill[0][1]) + Count(f, t.fill[0][2]), 0);
  EXPECT_GT(Count(f, t.casing[1]), 0);

  // Off: gone with the next frame.
  run->ShowTraffic(0);
  f = Frame();
  EXPECT_EQ(Count(f, kClear), kSide * kSide);

  // History of week day 3 at 8, then live again.
  run->ShowTraffic(1);
  // The first request of a kind logged from index `from` on, or -1.
  auto firstFrom = [&](size_t from, const std::string& qt) {
    const auto log = Log();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].qt == qt) return static_cast<long>(i);
    return -1L;
  };
  const size_t before = Log().size();
  EXPECT_EQ(run->Control()->ShowHistoryTraffic(3, 8), 1);
  ASSERT_TRUE(Until([&] { return firstFrom(before, "hisvtra") >= 0; })) << Seen();
  const auto history = static_cast<size_t>(firstFrom(before, "hisvtra"));
  EXPECT_EQ(Log()[history].week, "3");
  EXPECT_EQ(Log()[history].hour, "8");
  EXPECT_EQ(run->Control()->ShowHistoryTraffic(0, 0), 1);
  ASSERT_TRUE(Until([&] { return firstFrom(history + 1, "vtra") >= 0; })) << Seen();
  ASSERT_TRUE(Until([&] { return run->TrafficTilesWithLines() > 0; })) << Seen();

  // 180 s later the layer reloads and the expired tiles are asked again.
  const unsigned requests = run->TrafficRequests();
  plat::Clock::Advance(180000);
  ASSERT_TRUE(Until([&] { return run->TrafficRequests() > requests; })) << Seen();
  ASSERT_TRUE(Until([&] { return run->TrafficTilesWithLines() > 0; })) << Seen();
}

}  // namespace
}  // namespace traffic_render
