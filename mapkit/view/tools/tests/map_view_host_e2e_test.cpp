// The map view host as a process against the mapdata_peer process on
// loopback: the window's PNG (its size, the city drawn, no pattern of
// missing tiles, the kit bundle's green pin), the printed frames and delegate calls
// (the pins' on a line of their own); bad arguments give
// the usage and a non-zero exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/graphics/image.h"
#include "platform/settings/build_tree.h"
#include "testing/peers/mapdata/city_styles.h"
#include "testing/peers/mapdata/peer_process.h"
#include "testing/support/child_process.h"
#include "testing/support/test_support.h"

namespace map_view_host_e2e {

using testsupport::ChildProcess;

const std::string kPeer = plat::build_tree::BuildPath(HJ_MAPDATA_PEER_EXE);
const std::string kHost = plat::build_tree::BuildPath(HJ_MAP_VIEW_HOST_EXE);

TEST(MapViewHostE2E, DrawsTheCityInTheWindowAndPans) {
  ChildProcess peer(kPeer, {"--port", "0"});
  const std::string first = peer.Line();
  const std::string root = peer_mapdata::RootInFirstLine(first);
  ASSERT_FALSE(root.empty()) << first;

  const std::string home = testsupport::FreshDir("map_view_host");
  const std::string png = home + "/map.png";
  setenv("HEJUDAO_HOME", home.c_str(), 1);
  ChildProcess host(kHost, {"--peer", root, "--center", "100000,100000", "--level", "15", "--size",
                            "300x400", "--out", png, "--limit-ms", "60000"});
  const std::string out = host.Rest();
  ASSERT_EQ(host.Wait(), 0) << out;
  EXPECT_NE(out.find("map_view_host: frames "), std::string::npos) << out;
  // The status set, then the pan: each change told once, in order (the
  // engine's status changes and the tap the lift makes aside).
  const size_t d = out.find("map_view_host: delegate ");
  ASSERT_NE(d, std::string::npos) << out;
  std::string region;
  std::string line = out.substr(d + 24, out.find('\n', d) - d - 24) + ",";
  for (size_t from = 0, to; (to = line.find(',', from)) != std::string::npos; from = to + 1) {
    std::string call = line.substr(from, to - from);
    if (!call.empty() && call[0] == ' ') call.erase(0, 1);
    if (call != "status" && call != "blank") region += (region.empty() ? "" : ", ") + call;
  }
  EXPECT_EQ(region, "will NO, did NO, load, will NO, did NO") << out;
  EXPECT_NE(out.find("complete frame after "), std::string::npos) << out;
  EXPECT_NE(out.find("map_view_host: annotations viewFor red, added red, viewFor green, added green, viewFor purple, "
                     "added purple, select green\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("PNG " + png + " 300x400"), std::string::npos) << out;
  // The URL tile layer, the ground image and the four shapes each got a view
  // from the overlay pass.
  EXPECT_NE(out.find("map_view_host: overlay views added 6\n"), std::string::npos) << out;
  // The user followed through three shifted fixes and a heading.
  int fixes = 0;
  for (size_t at = 0; (at = out.find("map_view_host: fix ", at)) != std::string::npos; ++at) ++fixes;
  EXPECT_EQ(fixes, 3) << out;
  EXPECT_NE(out.find("map_view_host: heading 32\n"), std::string::npos) << out;
  EXPECT_NE(out.find("map_view_host: user location shown, mode 1, marker placed\n"), std::string::npos) << out;

  plat::graphics::Image image;
  ASSERT_TRUE(plat::graphics::DecodeImageFile(png, &image));
  ASSERT_EQ(image.width, 300);
  ASSERT_EQ(image.height, 400);
  const peer_mapdata::CityPixels n = peer_mapdata::CountCityPixels(image.rgba.data(), image.rgba.size());
  EXPECT_EQ(n.pattern, 0);
  EXPECT_GT(n.area, 100);
  EXPECT_GT(n.tile, 100);
  // The kit bundle's green pin, drawn whole at its size (28 x 42 points):
  // its body's colour fills a box of about that size (the callout above it
  // and the followed user moved the map since it was put down).
  plat::graphics::Image pin;
  const std::string pinFile = plat::build_tree::BuildPath("mapkit/resources/mapapi.bundle/images/pin_green@2x.png");
  ASSERT_TRUE(plat::graphics::DecodeImageFile(pinFile, &pin));
  const uint8_t* body = &pin.rgba[(static_cast<size_t>(8) * pin.width + pin.width / 2) * 4];
  const uint32_t green = body[0] | (body[1] << 8) | (body[2] << 16) | 0xFF000000u;
  int left = image.width, right = -1, top = image.height, bottom = -1, count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!peer_mapdata::NearColour(&image.rgba[(static_cast<size_t>(y) * image.width + x) * 4], green, 6)) continue;
      ++count;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_GT(count, 400);
  EXPECT_GE(right - left + 1, pin.width / 2);
  EXPECT_LE(right - left + 1, pin.width);
  EXPECT_GE(bottom - top + 1, pin.height / 2);
  EXPECT_LE(bottom - top + 1, pin.height);
}

TEST(MapViewHostE2E, BadArgumentsGiveTheUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300"},
      {"--peer", "ftp://x", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "/tmp/x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "2", "--size", "200x300", "--out", "x.png"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x", "--out", "x.png"},
      {"--bogus", "1"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "x.png",
       "--heat-map", "0"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "x.png",
       "--heat-map", "12x"},
      {"--peer", "http://127.0.0.1:1", "--center", "1,2", "--level", "15", "--size", "200x300", "--out", "x.png",
       "--heat-map"},
  };
  for (const auto& args : cases) {
    ChildProcess host(kHost, args);
    const std::string out = host.Rest();
    EXPECT_EQ(host.Wait(), 2) << out;
    EXPECT_NE(out.find("usage: map_view_host"), std::string::npos) << out;
  }
}

}  // namespace map_view_host_e2e
