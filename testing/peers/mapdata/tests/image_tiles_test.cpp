// The image tile kinds of the service on their own: the satellite frame read
// back word by word, the city's empty cells, the scripted breaks, and both
// routes over HTTP (the satellite one inside the proxy form).
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "testing/peers/mapdata/image_tiles.h"
#include "testing/peers/mapdata/tests/peer_test_support.h"

namespace image_tiles_test {

using peer_mapdata_test::Get;
using peer_mapdata_test::I32;

using peer_mapdata::SatelliteScript;
using peer_mapdata::SatelliteService;

TEST(SatelliteService, FrameOfJpegsAndEmptyCells) {
  // 146_314 is inside the city, 0_0 is not; "x" is no key.
  const std::string a = SatelliteService::Answer(17, {"146_314", "0_0", "x"}, SatelliteScript());
  // The head is 8 bytes plus an offset and a length word for each key, so three keys give 8 + 3 *
  // 8 = 32, which is also the value of word 0.
  ASSERT_GE(a.size(), 32u);
  EXPECT_EQ(I32(a, 0), 32);
  EXPECT_EQ(I32(a, 4), 3);
  const std::string jpeg = peer_mapdata::SatelliteTileJpeg(17, 146, 314);
  EXPECT_EQ(I32(a, 8), 0);
  EXPECT_EQ(I32(a, 12), static_cast<int32_t>(jpeg.size()));
  // The lengths of the second and third entries: an empty cell and a malformed key keep their
  // place in the table with length 0.
  EXPECT_EQ(I32(a, 20), 0);
  EXPECT_EQ(I32(a, 28), 0);
  // The data is just the one tile, so the two empty entries add no bytes.
  EXPECT_EQ(a.substr(32), jpeg);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  EXPECT_EQ(peer_mapdata::SatelliteTileJpeg(17, 146, 314), jpeg);  // made once
  EXPECT_NE(peer_mapdata::SatelliteTileJpeg(17, 147, 314), jpeg);
  EXPECT_TRUE(SatelliteService::InCity(20, 584, 1256));
  EXPECT_FALSE(SatelliteService::InCity(17, 0, 0));

  SatelliteScript s;
  s.byKey["146_314"].offset = -1;
  s.byKey["0_0"].length = -7;
  s.byKey["x"].bytes = "garbage";
  s.count = 9;
  s.flagSize = 3;
  s.cutBytes = 2;
  // The head still has three entries although the count word will say 9, and flagSize replaces
  // only the value of word 0.
  const std::string b = SatelliteService::Answer(17, {"146_314", "0_0", "x"}, s);
  EXPECT_EQ(I32(b, 0), 3);
  EXPECT_EQ(I32(b, 4), 9);
  EXPECT_EQ(I32(b, 8), -1);
  EXPECT_EQ(I32(b, 20), -7);
  // The third entry starts right behind the jpeg, so the -7 scripted for the second does not move
  // the offsets.
  EXPECT_EQ(I32(b, 24), static_cast<int32_t>(jpeg.size()));
  EXPECT_EQ(I32(b, 28), 7);
  // The head, the jpeg and 7 bytes of garbage, less the 2 cut from the end.
  EXPECT_EQ(b.size(), 32 + jpeg.size() + 7 - 2);
}

TEST(ImageTileRoutes, SatelliteInsideTheProxyAndUrlTiles) {
  peer_mapdata::MapDataPeer peer;
  SatelliteService satellite;
  peer_mapdata::UrlTileService urls;
  satellite.Install(peer);
  urls.Install(peer);
  ASSERT_TRUE(peer.Start());
  urls.SetForm("7/2/1", peer_mapdata::UrlTileForm::kGif);
  urls.SetForm("7/3/1", peer_mapdata::UrlTileForm::kServerError);
  std::string body;
  // Escaped twice: undoing the proxy's layer leaves c=146_314%2C147_314, and decoding the tile
  // query turns %2C into the comma between the keys.
  const std::string inner = "/%3Ftype%3Drawsate%26l%3D17%26c%3D146_314%252C147_314";
  ASSERT_EQ(Get(peer.Root() + "/?qt=rg&mmproxyver=1&url=" + inner, &body), 200);
  EXPECT_EQ(I32(body, 4), 2);
  ASSERT_EQ(satellite.Log().size(), 1u);
  EXPECT_EQ(satellite.Log()[0].type, "rawsate");
  EXPECT_EQ(satellite.Log()[0].level, 17);
  EXPECT_EQ(satellite.Log()[0].keys, (std::vector<std::string>{"146_314", "147_314"}));
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/?type=other", &body), 404);
  peer_http::Answer err;
  err.status = 500;
  satellite.SetAnswerShape(err);
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/?type=rawsateH&l=17&c=1_1", &body), 500);

  body.clear();
  ASSERT_EQ(Get(peer.Root() + "/tile/7/1/1.png", &body), 200);
  // Starts at 1 because the first byte of the PNG signature is not a letter.
  EXPECT_EQ(body.substr(1, 3), "PNG");
  body.clear();
  ASSERT_EQ(Get(peer.Root() + "/tile/7/2/1.png", &body), 200);
  EXPECT_EQ(body.substr(0, 3), "GIF");
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/tile/7/3/1.png", &body), 500);
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/tile/nothing", &body), 404);
  // Refused and unknown tiles are logged as well: four requests under /tile/, four entries, none
  // from the satellite route.
  EXPECT_EQ(urls.Log().size(), 4u);
  EXPECT_EQ(urls.Log()[0].path, "/tile/7/1/1.png");
  peer.Stop();
}

}  // namespace image_tiles_test
