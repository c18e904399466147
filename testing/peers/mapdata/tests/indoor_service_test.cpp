// The indoor kinds of the service on their own: unit keys read from their
// end, cells of the peer's level table, the multi-part answers it builds
// (read back by hand with zlib, not by the engine), its scripting, and its
// route on the indoor path beside the vector tiles' "vUnit".
#include <gtest/gtest.h>
#include <zlib.h>

#include <curl/curl.h>

#include <string>
#include <vector>

#include "testing/peers/mapdata/indoor_service.h"
#include "testing/peers/mapdata/vunit_service.h"
#include "testing/peers/mapdata/tests/peer_test_support.h"

namespace indoor_service_test {

using peer_mapdata_test::Collect;
using peer_mapdata_test::I32;

using peer_mapdata::IndoorBreak;
using peer_mapdata::IndoorScript;
using peer_mapdata::IndoorService;

// The parts of a multi-part answer (sizes and bytes).
struct Parts {
  int32_t count = 0;
  // Kept as sent, with the negative codes that stand in place of data.
  std::vector<int32_t> sizes;
  std::vector<std::string> bytes;
  // Where the last part stops; equal to the answer's size when nothing trails.
  size_t end = 0;
};
// Reads a count word, then 8 bytes for each part, of which only the first word, the size, is used
// here. The bytes follow the table: with 2 parts they start at 4 + 2 * 8 = 20. A size of zero or
// below takes no bytes and leaves the position alone. The count is taken at its word, so this
// suits only answers whose count is right.
Parts Split(const std::string& s) {
  Parts p;
  p.count = I32(s, 0);
  size_t at = 4 + 8 * static_cast<size_t>(p.count);
  for (int i = 0; i < p.count; ++i) {
    p.sizes.push_back(I32(s, 4 + 8 * i));
    const int32_t n = p.sizes.back();
    p.bytes.push_back(n > 0 ? s.substr(at, static_cast<size_t>(n)) : "");
    if (n > 0) at += static_cast<size_t>(n);
  }
  p.end = at;
  return p;
}

// The size must be exact: zlib fails when the buffer is too small, and the check on n catches data
// that ends early. Either way the marker text comes back and the comparison with the expected tile
// fails.
std::string Inflate(const std::string& packed, size_t size) {
  std::string out(size, '\0');
  uLongf n = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK || n != size)
    return "<bad zlib>";
  return out;
}

// The level-19 key of the cell holding a point.
std::string KeyAt(int64_t x, int64_t y, const std::string& id, const std::string& floor) {
  // The table spans 128 * 524288 units from low on both axes. Each top cell is split three times
  // into 8 by 8, giving widths of 65536, 8192 and 1024. Every index is row * cells in a row +
  // column, with rows counted along y.
  const int64_t low = -33554432;
  const int64_t dx = x - low, dy = y - low;
  const int64_t w1 = 524288, w2 = w1 / 8, w3 = w2 / 8, w4 = w3 / 8;
  // For x 12952576 and y 4823040, dx is 46507008 and dy 38377472. Row 73 and column 88 give 73 *
  // 128 + 88 = 9432, then 1 * 8 + 5 = 13, 4 * 8 + 5 = 37 and 6 * 8 + 1 = 49, so the path reads
  // 1199432133749.
  const int64_t i1 = dy / w1 * 128 + dx / w1, i2 = dy % w1 / w2 * 8 + dx % w1 / w2,
                i3 = dy % w2 / w3 * 8 + dx % w2 / w3, i4 = dy % w3 / w4 * 8 + dx % w3 / w4;
  char path[32];
  // A leading 1, the level 19, then the four indexes padded with zeros, since nothing separates
  // them in the key.
  snprintf(path, sizeof path, "119%04lld%02lld%02lld%02lld", static_cast<long long>(i1), static_cast<long long>(i2),
           static_cast<long long>(i3), static_cast<long long>(i4));
  return std::string(path) + "|" + id + "|" + floor;
}

TEST(IndoorService, KeysAndCells) {
  peer_mapdata::IndoorUnitKey k;
  ASSERT_TRUE(peer_mapdata::ParseIndoorUnitKey("1199432133749|52414690363753952181|F2", &k));
  EXPECT_EQ(k.level, 19);
  EXPECT_EQ(k.index[0], 9432u);
  EXPECT_EQ(k.index[1], 13u);
  EXPECT_EQ(k.index[2], 37u);
  EXPECT_EQ(k.index[3], 49u);
  EXPECT_EQ(k.id, "52414690363753952181");
  EXPECT_EQ(k.floor, "F2");
  std::array<int64_t, 4> cell{};
  ASSERT_TRUE(peer_mapdata::IndoorCellOf(k, &cell));
  EXPECT_EQ(cell[2] - cell[0], 1024);
  EXPECT_EQ(cell[3] - cell[1], 1024);
  // Going back from the low corner gives the same key, so a cell includes its low edges.
  EXPECT_EQ(KeyAt(cell[0], cell[1], k.id, k.floor), "1199432133749|52414690363753952181|F2");
  // In turn: nothing at all, no path, one digit short, a letter in the path, no floor part.
  for (const char* bad : {"", "|a|b", "119943213374|x|F1", "11994321337a9|x|F1", "1199432133749|x"})
    EXPECT_FALSE(peer_mapdata::ParseIndoorUnitKey(bad, &k)) << bad;
  ASSERT_TRUE(peer_mapdata::ParseIndoorUnitKey("1019999999999|x|F1", &k));
  EXPECT_FALSE(peer_mapdata::IndoorCellOf(k, &cell));  // level 1: off the table
}

TEST(IndoorService, UnitItemsBlocksDescriptionsAndCodes) {
  IndoorService service;
  const peer_mapdata::IndoorCity city = service.City();
  const auto& b = city.buildings[0];
  const std::string unitKey = KeyAt(b.x, b.y, b.id, "F1");
  const std::string blockKey = KeyAt(b.x, b.y, std::string(20, '0'), "0000");
  const std::string emptyKey = KeyAt(1000000, 2000000, b.id, "F1");
  // The last key repeats the first with version 5, the one the service's records carry, so it gets
  // a code instead of data.
  const std::string answer = service.Answer("vUnit", {unitKey, blockKey, emptyKey, unitKey}, {"0", "0", "0", "5"});
  const Parts items = Split(answer);
  ASSERT_EQ(items.count, 4);
  EXPECT_EQ(items.end, answer.size());
  // The unit: one record of 40 bytes of head and the zlib tile.
  const Parts unit = Split(items.bytes[0]);
  ASSERT_EQ(unit.count, 1);
  // The record's head holds the version at 0, the format at 4, the id in 20 bytes at 8, the floor
  // in 4 bytes at 28, the inflated size at 32 and the stored size at 36; the zlib data starts at
  // 40.
  const std::string& rec = unit.bytes[0];
  EXPECT_EQ(I32(rec, 0), 5);
  EXPECT_EQ(I32(rec, 4), 1000);
  EXPECT_EQ(rec.substr(8, 20), b.id);
  // The explicit length keeps the two padding zeros, which a plain literal would lose.
  EXPECT_EQ(rec.substr(28, 4), std::string("F1\0\0", 4));
  const std::string tile = IndoorService::FloorTile(b, "F1");
  EXPECT_EQ(I32(rec, 32), static_cast<int32_t>(tile.size()));
  EXPECT_EQ(static_cast<size_t>(I32(rec, 36)), rec.size() - 40);
  EXPECT_EQ(Inflate(rec.substr(40), tile.size()), tile);
  // The block: the default-floor record of every building of the cell.
  const Parts block = Split(items.bytes[1]);
  ASSERT_GE(block.count, 1);
  for (const std::string& r : block.bytes) EXPECT_EQ(r.substr(28, 2), b.defaultFloor);
  // Nothing there: -1; the peer's version: -2.
  EXPECT_EQ(Split(items.bytes[2]).sizes, std::vector<int32_t>{-1});
  EXPECT_EQ(Split(items.bytes[3]).sizes, std::vector<int32_t>{-2});
  // Description records sit directly in the outer parts, without the inner multi-part layer of the
  // "vUnit" items.
  const Parts desc = Split(service.Answer("vDesc", {b.id, "1", b.id}, {"0", "0", "5"}));
  ASSERT_EQ(desc.count, 3);
  EXPECT_EQ(desc.bytes[0], IndoorService::DescriptionRecord(b, 5));
  EXPECT_EQ(I32(desc.bytes[0], 0), 5);
  EXPECT_EQ(desc.sizes[1], -1);
  EXPECT_EQ(desc.sizes[2], -2);
}

TEST(IndoorService, ScriptedBreaks) {
  IndoorService service;
  const peer_mapdata::IndoorCity city = service.City();
  const auto& b = city.buildings[1];
  const std::string key = KeyAt(b.x, b.y, b.id, "F1");
  // Answers one key under one break and unwraps twice: the outer split gives the key's item, the
  // inner one the item's record.
  auto subRecord = [&](IndoorBreak how) {
    IndoorScript s;
    s.breakOf[key] = how;
    service.SetScript(s);
    return Split(Split(service.Answer("vUnit", {key}, {"0"})).bytes[0]).bytes[0];
  };
  const std::string sound = subRecord(IndoorBreak::kNone);
  EXPECT_EQ(I32(subRecord(IndoorBreak::kOtherFormat), 4), 1001);
  // 6 bytes end inside the second head word; the 30 of the next case end inside the floor field at
  // 28 to 31.
  EXPECT_EQ(subRecord(IndoorBreak::kShortPart).size(), 6u);
  EXPECT_EQ(subRecord(IndoorBreak::kShortUnit).size(), 30u);
  // The stored size equals the inflated one and the record really has that many bytes after its
  // head, so only the relation of the two sizes is odd.
  const std::string notBelow = subRecord(IndoorBreak::kStoredNotBelow);
  EXPECT_EQ(I32(notBelow, 36), I32(notBelow, 32));
  EXPECT_EQ(notBelow.size(), 40u + static_cast<size_t>(I32(notBelow, 32)));
  EXPECT_EQ(I32(subRecord(IndoorBreak::kStoredPastRecord), 36), I32(sound, 36) + 100);
  EXPECT_EQ(I32(subRecord(IndoorBreak::kWrongInflated), 32), I32(sound, 32) + 1);
  EXPECT_NE(subRecord(IndoorBreak::kGarbage).substr(40), sound.substr(40));
  // The id starts at byte 8, so this is its sixth character.
  EXPECT_EQ(subRecord(IndoorBreak::kQuoteId)[8 + 5], '\'');
  EXPECT_EQ(subRecord(IndoorBreak::kLetterId)[8 + 5], 'x');
  IndoorScript s;
  s.count = 7;
  s.itemCount = 501;
  s.trailing = "tail";
  s.cutBytes = 2;
  s.lengthOf["other"] = -9;
  service.SetScript(s);
  const std::string a = service.Answer("vUnit", {key, "other"}, {"0", "0"});
  EXPECT_EQ(I32(a, 0), 7);
  // The trailing text is added before the cut, so "tail" loses 2 bytes and "ta" is left.
  EXPECT_EQ(a.substr(a.size() - 2), "ta");
  // Split cannot be used here, as the count word says 7. The table still has two entries, so the
  // items start at 4 + 2 * 8 = 20.
  const std::string item = a.substr(20, static_cast<size_t>(I32(a, 4)));
  EXPECT_EQ(I32(item, 0), 501);
  EXPECT_EQ(I32(a.substr(20 + item.size()), 0), 501);  // every item's count word
  EXPECT_EQ(I32(a.substr(20 + item.size()), 4), -9);
  s = IndoorScript();
  s.answerAs["any"] = b.id;
  service.SetScript(s);
  // The key "any" belongs to no building; answerAs makes the service answer it with the record of
  // b.
  EXPECT_EQ(Split(service.Answer("vDesc", {"any"}, {"0"})).bytes[0], IndoorService::DescriptionRecord(b, 5));
}

TEST(IndoorService, RoutedOnTheIndoorPathAndLogged) {
  peer_mapdata::MapDataPeer peer;
  IndoorService indoor;
  peer_mapdata::VUnitService tiles;
  tiles.Install(peer);
  indoor.Install(peer);
  IndoorScript s;
  // Good for one refusal: the first ranged request below gets 200, the same request again gets
  // 206.
  s.rangeRefusals = 1;
  indoor.SetScript(s);
  ASSERT_TRUE(peer.Start());
  const peer_mapdata::IndoorCity city = indoor.City();
  const auto& b = city.buildings[0];
  auto get = [&](const std::string& target, const char* range, long* status) {
    std::string body;
    CURL* c = curl_easy_init();
    const std::string url = peer.Root() + target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (range) curl_easy_setopt(c, CURLOPT_RANGE, range);
    *status = 0;
    // A failed transfer leaves the status at 0, so it cannot pass for a real answer.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(c);
    return body;
  };
  long status = 0;
  // The first answer refuses the range: the whole body with 200.
  std::string body = get("/indoorinside/?qt=vDesc&c=" + b.id + "&v=0&fv=1000", "0-9", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, indoor.Answer("vDesc", {b.id}, {"0"}));
  body = get("/indoorinside/?qt=vDesc&c=" + b.id + "&v=0&fv=1000", "0-9", &status);
  EXPECT_EQ(status, 206);
  // Both ends of a range count, so 0-9 is 10 bytes.
  EXPECT_EQ(body.size(), 10u);
  // "vUnit" elsewhere is the vector tiles'.
  body = get("/grid_vc/?qt=vUnit&c=1171234051207&v=0", nullptr, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(tiles.Log().size(), 1u);
  const auto log = indoor.Log();
  // Two entries for the two "vDesc" requests; the "vUnit" request on the other path went to the
  // tile service alone.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].qt, "vDesc");
  EXPECT_EQ(log[0].keys, std::vector<std::string>{b.id});
  EXPECT_EQ(log[0].versions, std::vector<std::string>{"0"});
  EXPECT_EQ(log[1].rangeFirst, 0);
  EXPECT_EQ(log[1].rangeLast, 9);
  peer_http::Answer shape;
  shape.status = 500;
  indoor.SetAnswerShape(shape);
  get("/indoorinside/?qt=vUnit&c=1&v=0", nullptr, &status);
  // The scripted shape sets the status even for a key as malformed as "1".
  EXPECT_EQ(status, 500);
}

}  // namespace indoor_service_test
