// The render host as a process against the mapdata_peer process on
// loopback: the PNG's size and a few pixels (no pattern left, the city's
// area colour present), the printed lines; bad arguments give the usage and
// a non-zero exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/peer_process.h"
#include "testing/support/child_process.h"
#include "testing/support/test_support.h"

namespace render_host_e2e {

using Program = testsupport::ChildProcess;

// Both paths are built during static initialisation, before a test runs, and each test starts its
// own processes from them.
const std::string kPeer = plat::build_tree::BuildPath(HJ_MAPDATA_PEER_EXE);
const std::string kHost = plat::build_tree::BuildPath(HJ_RENDER_HOST_EXE);

TEST(RenderHostE2E, DrawsTheCityToPng) {
  // Port 0 lets the system pick a free port, so the address is known only from the peer's first
  // printed line, which has to be read before the host can be started.
  Program peer(kPeer, {"--port", "0"});
  const std::string first = peer.Line();
  const std::string root = peer_mapdata::RootInFirstLine(first);
  ASSERT_FALSE(root.empty()) << first;

  const std::string png = testsupport::FreshDir("render_host") + "/map.png";
  Program host(kHost, {"--peer", root, "--center", "100000,100000", "--level", "15", "--size", "200x300",
                       "--out", png, "--limit-ms", "60000"});
  // The output is collected before the exit code is checked, so that a failing check below can
  // print what the host said.
  const std::string out = host.Rest();
  ASSERT_EQ(host.Wait(), 0) << out;
  EXPECT_NE(out.find("map_render_host: tiles "), std::string::npos) << out;
  EXPECT_NE(out.find("complete frame after "), std::string::npos) << out;
  EXPECT_NE(out.find("PNG " + png + " 200x300"), std::string::npos) << out;

  plat::graphics::Image image;
  // Width and height differ, so an image with its axes swapped would fail here.
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  ASSERT_EQ(image.width, 200);
  ASSERT_EQ(image.height, 300);
  // Of the 60000 pixels, just over 100 of each colour are enough: this checks that the city is
  // there, not how it is laid out.
  const peer_mapdata::CityPixels n = peer_mapdata::CountCityPixels(image.rgba.data(), image.rgba.size());
  EXPECT_EQ(n.pattern, 0);
  EXPECT_GT(n.area, 100);
  EXPECT_GT(n.tile, 100);
}

TEST(RenderHostE2E, DrawsTrafficOverTheCity) {
  Program peer(kPeer, {"--port", "0"});
  const std::string first = peer.Line();
  const std::string root = peer_mapdata::RootInFirstLine(first);
  ASSERT_FALSE(root.empty()) << first;

  // A level-17 traffic tile of city 131, its south-west part.
  const std::string png = testsupport::FreshDir("render_host_traffic") + "/traffic.png";
  // The centre is 200 * 8192 + 512 and 100 * 8192 + 512, the same spot that the traffic render
  // test shows at level 17.
  Program host(kHost, {"--peer", root, "--center", "1638912,819712", "--level", "17", "--size", "200x200",
                       "--out", png, "--limit-ms", "60000", "--traffic"});
  const std::string out = host.Rest();
  ASSERT_EQ(host.Wait(), 0) << out;
  const size_t line = out.find("map_render_host: traffic tiles ");
  ASSERT_NE(line, std::string::npos) << out;
  // The space after the 0 ends the number, so a count such as 10 does not match. The next search
  // starts at the traffic line, so text printed before it cannot fail the check.
  EXPECT_EQ(out.find("traffic tiles 0 "), std::string::npos) << out;
  EXPECT_EQ(out.find(" requests 0", line), std::string::npos) << out;

  plat::graphics::Image image;
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  const peer_mapdata::TrafficStyleColours t = peer_mapdata::TrafficColours();
  int fill = 0, casing = 0;
  // Four bytes make a pixel. Each one is compared with the three status fills and the casing of
  // style row 0, within a tolerance of 8, and every match adds one.
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint8_t* px = &image.rgba[i];
    for (int s = 0; s < 3; ++s) fill += peer_mapdata::NearColour(px, t.fill[0][s], 8);
    casing += peer_mapdata::NearColour(px, t.casing[0], 8);
  }
  EXPECT_GT(fill, 50);
  EXPECT_GT(casing, 20);
}

TEST(RenderHostE2E, PastTheLimitThePngAnywayAndTheMissingCount) {
  // Nothing listens on the port: no tile ever comes.
  const std::string png = testsupport::FreshDir("render_host_limit") + "/map.png";
  Program host(kHost, {"--peer", "http://127.0.0.1:9", "--center", "100000,100000", "--level", "15",
                       "--size", "120x80", "--out", png, "--limit-ms", "1500"});
  const std::string out = host.Rest();
  // Exit code 3 tells a run cut off by its limit from a finished one (0) and from refused
  // arguments (2).
  EXPECT_EQ(host.Wait(), 3) << out;
  EXPECT_NE(out.find("time limit passed, missing "), std::string::npos) << out;
  EXPECT_EQ(out.find("missing 0"), std::string::npos) << out;
  plat::graphics::Image image;
  // The picture must decode at the full requested size even though no tile came.
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  EXPECT_EQ(image.width, 120);
  EXPECT_EQ(image.height, 80);
}

TEST(RenderHostE2E, BadArgumentsGiveTheUsage) {
  // Between the empty list and the unknown option, each case has a single fault: no --out, a
  // scheme other than http, one centre coordinate, level 40, zero width. A refusal thus points to
  // one check.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300"},
      {"--peer", "ftp://x", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "/tmp/x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1", "--level", "15", "--size", "200x300", "--out", "x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "40", "--size", "200x300", "--out", "x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "0x300", "--out", "x.png"},
      {"--bogus"},
  };
  for (const auto& args : cases) {
    Program host(kHost, args);
    const std::string out = host.Rest();
    // EXPECT rather than ASSERT lets the remaining cases run after one fails.
    EXPECT_EQ(host.Wait(), 2) << out;
    EXPECT_NE(out.find("usage: map_render_host"), std::string::npos) << out;
  }
}

}  // namespace render_host_e2e
