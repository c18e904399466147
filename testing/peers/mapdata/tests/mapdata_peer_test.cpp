/*
 * Tests the map data peer by its parts and over loopback: the MD5 signing of queries, the path of
 * a request to its handler, and the framing of an answer. The HTTP test reads the peer's request
 * log by index, so its assertions depend on the order in which the requests were sent. The signing
 * test changes a shared setting and resets it at the end.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <string>

#include "platform/settings/settings.h"
#include "testing/peers/mapdata/mapdata_peer.h"
#include "testing/peers/mapdata/tests/peer_test_support.h"

namespace {

using peer_mapdata_test::Get;

using peer_mapdata::MapDataPeer;
using peer_mapdata::Msg;
using peer_mapdata::ServiceRequest;

TEST(MapDataSignature, SortsPairsDropsRgKeysAndAppendsTheKey) {
  // MD5("a=1&b=2&c=3K")
  EXPECT_EQ(peer_mapdata::SignQuery("c=3&rg_x=9&a=1&b=2", "K"), peer_mapdata::SignQuery("a=1&b=2&c=3", "K"));
  // The fixed digest pins the hash itself; the comparisons around it would hold for other hashes
  // of the sorted pairs too.
  EXPECT_EQ(peer_mapdata::SignQuery("b=2&a=1&c=3", "K"), "1bf0827f2ba0041af7a0ecccedbfe1e7");
  EXPECT_NE(peer_mapdata::SignQuery("a=1&b=2", "K"), peer_mapdata::SignQuery("a=1&b=3", "K"));
  EXPECT_NE(peer_mapdata::SignQuery("a=1&b=2", "K"), peer_mapdata::SignQuery("a=1&b=2", "L"));
  const std::string q = "qt=x&v=1";
  const std::string good = q + "&sign=" + peer_mapdata::SignQuery(q, peer_mapdata::ServiceSignKey());
  EXPECT_TRUE(peer_mapdata::CheckSignedQuery(good));
  EXPECT_FALSE(peer_mapdata::CheckSignedQuery(q + "&sign="));
  // The key is read when a query is checked, so one signed under the earlier key stops passing at
  // once.
  plat::settings::Set("mapkit.url_sign_key", "another key");
  EXPECT_FALSE(peer_mapdata::CheckSignedQuery(good));
  plat::settings::Set("mapkit.url_sign_key", nullptr);
}

TEST(MapDataPeerTest, RoutesByKindUnwrapsTheProxyAndChecksSignatures) {
  MapDataPeer peer;
  ASSERT_TRUE(peer.Start());
  peer.Route("vUnit", [](const ServiceRequest& r, peer_http::Answer& a) { a.body = "unit " + r.params.at("c"); });
  std::string body;
  EXPECT_EQ(Get(peer.Root() + "/grid_vc/?qt=vUnit&c=131&v=5", &body), 200);
  EXPECT_EQ(body, "unit 131");

  // Twice wrapped: the satellite form inside the client's range proxy.
  const std::string once = "http://c.test/?qt=rg&mmproxyver=1&url=" + std::string("http%3A%2F%2Fs.test%2F%3Fqt%3DvUnit%26c%3D7%252C8");
  std::string escaped;
  // Each wrapping escapes the percent signs again: the comma is %2C in the innermost URL, %252C in
  // once and %25252C in what is sent. Two levels of unwrapping leave %2C, and parsing the
  // parameters then gives 7,8.
  for (char ch : once) {
    if (isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      escaped += ch;
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      escaped += hex;
    }
  }
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/?qt=rg&mmproxyver=1&url=" + escaped + "&rc=2", &body), 200);
  EXPECT_EQ(body, "unit 7,8");
  auto seen = peer.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].proxyLevels, 2);
  EXPECT_EQ(seen[1].rc, "2");
  EXPECT_EQ(seen[1].url, "/?qt=vUnit&c=7%2C8");

  const std::string q = "qt=vUnit&c=1&v=2";
  const std::string sign = peer_mapdata::SignQuery(q, peer_mapdata::ServiceSignKey());
  body.clear();
  EXPECT_EQ(Get(peer.Root() + "/grid_vc/?" + q + "&sign=" + sign, &body), 200);
  std::string bad = sign;
  bad[0] = bad[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(Get(peer.Root() + "/grid_vc/?" + q + "&sign=" + bad, &body), 403);
  EXPECT_EQ(Get(peer.Root() + "/grid_vc/?qt=nothing", &body), 404);
  // Refused and unrouted requests are logged as well: 2 is the good signature, 3 the altered one,
  // 4 the unknown kind.
  seen = peer.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[2].signatureValid);
  EXPECT_TRUE(seen[3].signedQuery);
  EXPECT_FALSE(seen[3].signatureValid);
  EXPECT_EQ(seen[3].status, 403);
}

TEST(MapDataPeerTest, FramedAnswersParseBackWithTheSchema) {
  MapDataPeer peer;
  const std::string frame = peer_mapdata::FrameAnswer(
      peer.Schema(), {{"Result", peer_mapdata::ResultBytes(peer.Schema(), 7, -1)}, {"a", "xyz"}, {"b", "12"}});
  // The frame opens with the head's length, high byte first: 00 00 01 02 means 258. Going through
  // uint8_t keeps a byte of 0x80 or more from being sign-extended.
  const uint32_t h = (uint32_t(uint8_t(frame[0])) << 24) | (uint32_t(uint8_t(frame[1])) << 16) |
                     (uint32_t(uint8_t(frame[2])) << 8) | uint8_t(frame[3]);
  auto head = peer.Schema().New("RepHead");
  ASSERT_TRUE(Msg(head.get()).Parse(frame.substr(4, h)));
  const std::string body = frame.substr(4 + h);
  Msg m(head.get());
  ASSERT_EQ(m.Count("messagehead"), 3);
  // Offsets count from the first byte after the head, so the second part starts where the first
  // one's length ends.
  EXPECT_EQ(m.At("messagehead", 1).I("offset"), m.At("messagehead", 0).I("length"));
  EXPECT_EQ(body.substr(m.At("messagehead", 1).I("offset"), 3), "xyz");
  EXPECT_EQ(m.At("messagehead", 2).S("name"), "b");
  EXPECT_EQ(m.S("md5").size(), 32u);
  auto result = peer.Schema().New("ResultMessage");
  ASSERT_TRUE(Msg(result.get()).Parse(body.substr(0, m.At("messagehead", 0).I("length"))));
  EXPECT_EQ(Msg(result.get()).I("type"), 7);
  EXPECT_EQ(Msg(result.get()).I("error"), -1);
}

}  // namespace
