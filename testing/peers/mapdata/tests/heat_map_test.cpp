// The heat-map service on its own: the frame read back word by word with
// version and time to live, the city's empty cells, the scripted breaks, the
// route inside the proxy form with its log, and the configuration path.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <png.h>

#include <cstdint>
#include <string>

#include "testing/peers/mapdata/heat_map.h"
#include "testing/peers/mapdata/tests/peer_test_support.h"

namespace heat_map_test {

using peer_mapdata_test::Get;
using peer_mapdata_test::I32;

using peer_mapdata::HeatMapScript;
using peer_mapdata::HeatMapService;

// Width, height and the first pixel of a PNG, read with libpng.
bool ReadPng(const std::string& bytes, int* w, int* h, uint8_t first[4]) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return false;
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  for (int i = 0; i < 4; ++i) first[i] = px[i];
  return true;
}

TEST(HeatMapService, FrameWithVersionTimeToLiveAndEmptyCells) {
  // 146_314 lies in the city at level 17, 0_0 does not; "x" is no key.
  const std::string a = HeatMapService::Answer(17, 3, {"146_314", "0_0", "x"}, HeatMapScript());
  ASSERT_GE(a.size(), 40u);
  EXPECT_EQ(I32(a, 0), 40);
  EXPECT_EQ(I32(a, 4), 1);
  EXPECT_EQ(I32(a, 8), 300);
  EXPECT_EQ(I32(a, 12), 3);
  const std::string png = peer_mapdata::HeatMapTilePng(17, 146, 314, 3);
  EXPECT_EQ(I32(a, 16), 0);
  EXPECT_EQ(I32(a, 20), static_cast<int32_t>(png.size()));
  EXPECT_EQ(I32(a, 28), 0);
  EXPECT_EQ(I32(a, 36), 0);
  EXPECT_EQ(a.substr(40), png);
  int w = 0, h = 0;
  uint8_t first[4];
  ASSERT_TRUE(ReadPng(png, &w, &h, first));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  const std::vector<uint8_t> truth = peer_mapdata::HeatMapPixels(17, 146, 314, 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(first[i], truth[i]) << i;
  // Type and cell change the picture.
  EXPECT_NE(peer_mapdata::HeatMapTilePng(17, 146, 314, 4), png);
  EXPECT_NE(peer_mapdata::HeatMapTilePng(17, 147, 314, 3), png);
  EXPECT_TRUE(HeatMapService::InCity(16, 73, 157));
  EXPECT_FALSE(HeatMapService::InCity(17, 0, 0));

  HeatMapScript s;
  s.version = -2;
  s.timeToLive = -5;
  s.byKey["146_314"].offset = -1;
  s.byKey["0_0"].length = -7;
  s.byKey["x"].bytes = "garbage";
  s.count = 9;
  s.flagSize = 3;
  s.cutBytes = 2;
  const std::string b = HeatMapService::Answer(17, 3, {"146_314", "0_0", "x"}, s);
  EXPECT_EQ(I32(b, 0), 3);
  EXPECT_EQ(I32(b, 4), -2);
  EXPECT_EQ(I32(b, 8), -5);
  EXPECT_EQ(I32(b, 12), 9);
  EXPECT_EQ(I32(b, 16), -1);
  EXPECT_EQ(I32(b, 28), -7);
  EXPECT_EQ(I32(b, 32), static_cast<int32_t>(png.size()));
  EXPECT_EQ(I32(b, 36), 7);
  EXPECT_EQ(b.size(), 40 + png.size() + 7 - 2);
}

TEST(HeatMapService, RouteInsideTheProxyLogsTypeUidLevelKeysAndToken) {
  peer_mapdata::MapDataPeer peer;
  HeatMapService heat;
  heat.Install(peer);
  ASSERT_TRUE(peer.Start());
  std::string body;
  // The inner query escaped once more by the proxy form; the uid "u 1&x=2".
  const std::string inner =
      "/sdkws/heatmap%3Fqt%3Dheatmap%26l%3D17%26type%3D3%26c%3D146_314%252C0_0%26uid%3Du%25201%2526x%253D2"
      "%26token%3Dtk";
  ASSERT_EQ(Get(peer.Root() + "/?qt=rg&mmproxyver=1&url=" + inner, &body), 200);
  EXPECT_EQ(I32(body, 12), 2);
  ASSERT_EQ(heat.Log().size(), 1u);
  const peer_mapdata::HeatMapLogEntry e = heat.Log()[0];
  EXPECT_EQ(e.type, 3);
  EXPECT_EQ(e.uid, "u 1&x=2");
  EXPECT_TRUE(e.hasUid);
  EXPECT_EQ(e.level, 17);
  EXPECT_EQ(e.keys, (std::vector<std::string>{"146_314", "0_0"}));
  EXPECT_EQ(e.token, "tk");
  // A level above 17 is refused; a scripted status is answered.
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/sdkws/heatmap?qt=heatmap&l=18&type=3&c=1_1&uid=", &body), 400);
  peer_http::Answer err;
  err.status = 503;
  heat.SetAnswerShape(err);
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/sdkws/heatmap?qt=heatmap&l=17&type=3&c=1_1&uid=", &body), 503);
  // The configuration text for the cloud event's "url".
  heat.SetConfig("{\"ver\":7,\"cities\":[]}");
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/heatmap/DVHotMap.cfg", &body), 200);
  EXPECT_EQ(body, "{\"ver\":7,\"cities\":[]}");
  EXPECT_EQ(heat.ConfigRequests(), 1);
  peer.Stop();
}

}  // namespace heat_map_test
