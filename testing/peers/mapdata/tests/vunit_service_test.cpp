// The vector tile kind of the service on its own: the records and frames it
// builds (read back with zlib and the run-time schema, not the engine), its
// scripting, and its HTTP side through the map data peer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/peers/mapdata/tile_writer.h"
#include "testing/peers/mapdata/vunit_service.h"

namespace vunit_service_test {

using peer_mapdata::VUnitBreak;
using peer_mapdata::VUnitScript;
using peer_mapdata::VUnitService;

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
  return v;
}
int32_t I32(const std::string& s, size_t at) { return static_cast<int32_t>(U32(s, at)); }

std::string Inflate(const std::string& packed, size_t size) {
  std::string out(size + 64, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return "<no zlib>";
  out.resize(n);
  return out;
}

std::string CityTile(const std::string& key, uint32_t seed) {
  static peer_mapdata::RecordSchema schema;
  return peer_mapdata::WriteProtobufTile(peer_mapdata::SyntheticCityTile(VUnitService::TilePath(key), seed), schema);
}

// One frame split into its count, lengths, unread words and bodies.
struct Frame {
  int32_t count = 0;
  std::vector<int32_t> lengths;
  std::vector<uint32_t> unread;
  std::vector<std::string> bodies;
  std::string rest;  // after the last body
};

Frame Split(const std::string& s, int entries) {
  Frame f;
  f.count = I32(s, 0);
  size_t pos = 4 + 8 * static_cast<size_t>(entries);
  for (int i = 0; i < entries; ++i) {
    f.lengths.push_back(I32(s, 4 + 8 * i));
    f.unread.push_back(U32(s, 8 + 8 * i));
    if (f.lengths.back() > 0) {
      f.bodies.push_back(s.substr(pos, static_cast<size_t>(f.lengths.back())));
      pos += static_cast<size_t>(f.lengths.back());
    } else {
      f.bodies.emplace_back();
    }
  }
  f.rest = pos < s.size() ? s.substr(pos) : "";
  return f;
}

const std::string kKeyA = "1171234051207";
const std::string kKeyB = "1171234051208";

TEST(VUnitServiceTest, TilePathComesFromTheKeyDigits) {
  EXPECT_EQ(VUnitService::TilePath(kKeyA), "17/123405/1207");
  EXPECT_EQ(VUnitService::TilePath("1150000000001"), "15/000000/0001");
  EXPECT_EQ(VUnitService::TilePath("117"), "15/0/0");  // too short: a fixed tile
}

TEST(VUnitServiceTest, RecordHoldsTheCityTileCompressedBehindItsHead) {
  const std::string rec = VUnitService::Record(kKeyA, 6, 3);
  const std::string tile = CityTile(kKeyA, 3);
  ASSERT_GE(rec.size(), 16u);
  EXPECT_EQ(I32(rec, 0), 6);
  EXPECT_EQ(I32(rec, 4), 2000);
  EXPECT_EQ(U32(rec, 8), tile.size());
  EXPECT_EQ(U32(rec, 12), rec.size() - 16);
  EXPECT_LT(U32(rec, 12), U32(rec, 8));
  EXPECT_EQ(Inflate(rec.substr(16), tile.size()), tile);
  // Another seed, another city; the same arguments, the same bytes.
  EXPECT_NE(VUnitService::Record(kKeyA, 6, 4), rec);
  EXPECT_EQ(VUnitService::Record(kKeyA, 6, 3), rec);
}

TEST(VUnitServiceTest, BrokenRecordsTable) {
  const std::string tile = CityTile(kKeyA, 1);
  struct Case {
    VUnitBreak how;
    int32_t format;
    uint32_t size;        // 0: the tile's length
    bool plain;           // packed size 0, the tile itself follows
    bool packedIsSize;    // packed size equals the size
    bool inflatesToTile;
  } cases[] = {
      {VUnitBreak::kFormat1000, 1000, 0, false, false, true},
      {VUnitBreak::kPlain, 2000, 0, true, false, false},
      {VUnitBreak::kPackedNotBelow, 2000, 0, false, true, false},
      {VUnitBreak::kWrongInflated, 2000, static_cast<uint32_t>(tile.size() + 1), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    const std::string rec = VUnitService::Record(kKeyA, 1, 1, c.how);
    EXPECT_EQ(I32(rec, 4), c.format);
    EXPECT_EQ(U32(rec, 8), c.size != 0 ? c.size : tile.size());
    if (c.plain) {
      EXPECT_EQ(U32(rec, 12), 0u);
      EXPECT_EQ(rec.substr(16), tile);
    }
    if (c.packedIsSize) {
      EXPECT_EQ(U32(rec, 12), U32(rec, 8));
      EXPECT_EQ(rec.size(), 16 + U32(rec, 8));  // the body fills what the packed size says
    }
    if (c.inflatesToTile) {
      EXPECT_EQ(Inflate(rec.substr(16, U32(rec, 12)), tile.size()), tile);
    }
  }
  // Garbage: a sound head over a body that is no tile.
  const std::string junk = VUnitService::Record(kKeyA, 1, 1, VUnitBreak::kGarbage);
  EXPECT_EQ(I32(junk, 4), 2000);
  const std::string inner = Inflate(junk.substr(16), U32(junk, 8));
  EXPECT_EQ(inner.size(), U32(junk, 8));
  EXPECT_NE(inner, tile);
}

TEST(VUnitServiceTest, AnswerFrameByVersionOutsideAndScript) {
  const std::vector<std::string> keys = {kKeyA, kKeyB, "1171234051209", "1171234051210"};
  VUnitScript s;
  s.version = 5;
  s.outside = {"1171234051209"};
  s.lengthOf["1171234051210"] = -3;
  // A: asked at 0, gets a record; B: asked at the current 5, -2.
  const std::string answer = VUnitService::Answer(keys, {"0", "5", "0", "0"}, s);
  Frame f = Split(answer, 4);
  EXPECT_EQ(f.count, 4);
  EXPECT_EQ(f.lengths, (std::vector<int32_t>{static_cast<int32_t>(f.bodies[0].size()), -2, -1, -3}));
  EXPECT_EQ(f.bodies[0], VUnitService::Record(kKeyA, 5, 1));
  for (uint32_t w : f.unread) EXPECT_EQ(w, 0xA5A5A5A5u);
  EXPECT_TRUE(f.rest.empty());
  // Versions missing from "v=" count as not current.
  EXPECT_GT(Split(VUnitService::Answer({kKeyA}, {}, s), 1).lengths[0], 0);

  // Count word, trailing bytes and a cut body.
  VUnitScript odd;
  odd.count = -1;
  odd.trailing = "tail";
  const std::string withTail = VUnitService::Answer({kKeyA}, {"0"}, odd);
  Frame g = Split(withTail, 1);
  EXPECT_EQ(g.count, -1);
  EXPECT_EQ(g.rest, "tail");
  VUnitScript cut;
  cut.cutBytes = 10;
  const std::string whole = VUnitService::Answer({kKeyA}, {"0"}, VUnitScript());
  EXPECT_EQ(VUnitService::Answer({kKeyA}, {"0"}, cut), whole.substr(0, whole.size() - 10));
  cut.cutBytes = static_cast<int64_t>(whole.size()) + 5;
  EXPECT_EQ(VUnitService::Answer({kKeyA}, {"0"}, cut), "");
}

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

long Get(const std::string& url, const std::string& range, std::string* body) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  if (!range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  return status;
}

TEST(VUnitServiceTest, HttpSideRangesRefusalsShapeAndLog) {
  peer_mapdata::MapDataPeer peer;
  VUnitService service;
  service.Install(peer);
  ASSERT_TRUE(peer.Start());
  const std::string url = peer.Root() + "/grid_vc/?qt=vUnit&c=" + kKeyA + "%2C" + kKeyB + "&v=0%2C1";
  const std::string whole = VUnitService::Answer({kKeyA, kKeyB}, {"0", "1"}, VUnitScript());

  std::string body;
  ASSERT_EQ(Get(url, "", &body), 200);
  EXPECT_EQ(body, whole);
  body.clear();
  ASSERT_EQ(Get(url, "4-19", &body), 206);  // one URL, the same bytes: ranges fit
  EXPECT_EQ(body, whole.substr(4, 16));

  // One refusal: the next answer ignores the range, the one after honours it.
  VUnitScript s;
  s.rangeRefusals = 1;
  service.SetScript(s);
  body.clear();
  EXPECT_EQ(Get(url, "0-9", &body), 200);
  EXPECT_EQ(body, whole);
  body.clear();
  EXPECT_EQ(Get(url + "&Range=bytes%3D0-9", "0-9", &body), 206);
  EXPECT_EQ(body, whole.substr(0, 10));

  peer_http::Answer shape;
  shape.status = 500;
  shape.reason = "Server Error";
  service.SetAnswerShape(shape);
  body.clear();
  EXPECT_EQ(Get(url, "", &body), 500);

  const auto log = service.Log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].keys, (std::vector<std::string>{kKeyA, kKeyB}));
  EXPECT_EQ(log[0].versions, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(log[0].rangeFirst, -1);
  EXPECT_EQ(log[1].rangeFirst, 4);
  EXPECT_EQ(log[1].rangeLast, 19);
  EXPECT_FALSE(log[2].rangeInUrl);
  EXPECT_TRUE(log[3].rangeInUrl);
  EXPECT_EQ(service.Script().rangeRefusals, 0);
  peer.Stop();
}

// Bulk: the city followed by one layer of roads (keys ending in 1, packed)
// or of a noise image (kept plain), a record of about the bytes asked;
// served by range from one copy of the answer per URL.
TEST(VUnitServiceTest, BulkTilesAndTheirRanges) {
  constexpr int64_t kBulk = 64 << 10;
  const std::string roadsKey = "1171234051201";
  for (const std::string& key : {roadsKey, kKeyB}) {
    SCOPED_TRACE(key);
    const std::string tile = VUnitService::TileBytes(key, 1, kBulk);
    const std::string city = CityTile(key, 1);
    ASSERT_GT(tile.size(), city.size());
    EXPECT_EQ(tile.substr(0, city.size()), city);
    const std::string rec = VUnitService::Record(key, 1, 1, VUnitBreak::kNone, kBulk);
    EXPECT_EQ(U32(rec, 8), tile.size());
    EXPECT_GT(rec.size(), static_cast<size_t>(kBulk) * 9 / 10);
    EXPECT_LT(rec.size(), static_cast<size_t>(kBulk) * 12 / 10);
    if (key == roadsKey) {
      EXPECT_EQ(U32(rec, 12), rec.size() - 16);
      EXPECT_LT(U32(rec, 12), U32(rec, 8));
      EXPECT_EQ(Inflate(rec.substr(16), tile.size()), tile);
    } else {
      EXPECT_EQ(U32(rec, 12), 0u);
      EXPECT_EQ(rec.substr(16), tile);
    }
  }

  peer_mapdata::MapDataPeer peer;
  VUnitService service;
  service.Install(peer);
  ASSERT_TRUE(peer.Start());
  VUnitScript s;
  s.bulkBytes = kBulk;
  s.rangeRefusals = 1;
  service.SetScript(s);
  const std::string url = peer.Root() + "/grid_vc/?qt=vUnit&c=" + roadsKey + "%2C" + kKeyB + "&v=0%2C0";
  const std::string whole = VUnitService::Answer({roadsKey, kKeyB}, {"0", "0"}, s);
  std::string body;
  EXPECT_EQ(Get(url, "0-99", &body), 200);  // refused: the whole answer
  EXPECT_EQ(body, whole);
  const std::vector<std::pair<int64_t, int64_t>> ranges = {
      {0, 20479}, {20480, 40959}, {static_cast<int64_t>(whole.size()) - 10, static_cast<int64_t>(whole.size()) + 100}};
  for (const auto& [first, last] : ranges) {
    SCOPED_TRACE(first);
    body.clear();
    EXPECT_EQ(Get(url, std::to_string(first) + "-" + std::to_string(last), &body), 206);
    EXPECT_EQ(body, whole.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
  }
  body.clear();
  EXPECT_EQ(Get(url, std::to_string(whole.size()) + "-", &body), 416);
  body.clear();
  EXPECT_EQ(Get(url, "", &body), 200);
  EXPECT_EQ(body, whole);
  peer.Stop();
}

}  // namespace vunit_service_test
