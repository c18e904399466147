/*
 * Checks the live traffic service's answers without going through HTTP. A tile answer is a binary
 * frame with a count, a table of record offsets and the records, which the helpers read at fixed
 * positions. Event answers are built from a script and parsed back as JSON under several modes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/peers/mapdata/traffic_live_service.h"

namespace peer_mapdata {
namespace {

int32_t I32(const std::string& b, size_t at) {
  int32_t v = 0;
  // memcpy allows an unaligned position and takes the host's byte order; at + 4 must not pass the
  // end of b.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The status and geometry lengths of record i of an answer.
std::pair<int32_t, int32_t> Lengths(const std::string& answer, int i) {
  // The offset table starts at 38, right behind the 16-bit count at 36, and its entries count from
  // the start of the answer: record 1 is found through the word at 42.
  const int32_t start = I32(answer, 38 + 4 * i);
  return {I32(answer, start + 32), I32(answer, start + 36)};
}

int16_t Count(const std::string& answer) {
  int16_t n = 0;
  std::memcpy(&n, answer.data() + 36, 2);
  return n;
}

TEST(TrafficLiveService, TileAnswersEmptyTheBlocksTheItemHolds) {
  TrafficLiveService s;
  const TrafficRecordDesc r = s.Record(10, 100, 50);
  const std::string gv = std::to_string(r.geometryVersion), sv = std::to_string(r.statusVersion);
  // An item is x_y_level, then the geometry version and the status version the asker holds. A
  // version equal to the current one brings back an empty block of that kind, while 0 brings the
  // data.
  const std::string answer = s.TileAnswer({"100_50_10,0,0", "100_50_10," + gv + ",0", "100_50_10,0," + sv,
                                           "100_50_10," + gv + "," + sv});
  ASSERT_EQ(answer.substr(0, 5), "ZENMO");
  ASSERT_EQ(Count(answer), 4);
  EXPECT_GT(Lengths(answer, 0).first, 0);
  EXPECT_GT(Lengths(answer, 0).second, 0);
  EXPECT_EQ(Lengths(answer, 1).second, 0);
  EXPECT_GT(Lengths(answer, 1).first, 0);
  EXPECT_EQ(Lengths(answer, 2).first, 0);
  EXPECT_EQ(Lengths(answer, 3), std::make_pair(0, 0));

  TrafficTileScript absent;
  absent.withStatus = false;
  s.SetTile("101_50_10", absent);
  TrafficTileAnswerScript two;
  two.perAnswer = 2;
  s.SetAnswerScript(two);
  const std::string cut = s.TileAnswer({"101_50_10,0,0", "100_50_10,0,0", "100_51_10,0,0"});
  ASSERT_EQ(Count(cut), 2);
  // A tile without status has the length -1, unlike the 0 of a block the asker already holds.
  EXPECT_EQ(Lengths(cut, 0).first, -1);
  EXPECT_GT(Lengths(cut, 0).second, 0);
}

TEST(TrafficLiveService, EventAnswers) {
  using Mode = TrafficEventScript::Mode;
  TrafficEventScript s;
  s.time = 77;
  s.interval = "10";
  TrafficEvent e;
  e.x = -12.5;
  e.y = 40;
  e.title = "施工";
  s.events = {e};
  const auto full = nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::nullopt));
  EXPECT_EQ(full["result"], "0");
  EXPECT_EQ(full["time"], 77);
  EXPECT_EQ(full["city_code"], "131");
  EXPECT_EQ(full["Interval"], "10");
  ASSERT_EQ(full["content"].size(), 1u);
  EXPECT_EQ(full["content"][0]["geo"], "1|-12.5,40");
  EXPECT_EQ(full["content"][0]["title"], "施工");
  // 77 equals the script's time and gives result 1 for nothing new; 76 differs and gives 0.
  EXPECT_EQ(nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::string("77")))["result"], "1");
  EXPECT_EQ(nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::string("76")))["result"], "0");
  s.mode = Mode::kEmptyContent;
  EXPECT_TRUE(nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::nullopt))["content"].empty());
  s.mode = Mode::kError;
  EXPECT_EQ(nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::nullopt))["result"], "-1");
  s.mode = Mode::kNotJson;
  // With exceptions turned off, the parser returns a discarded value for bad text instead of
  // throwing.
  EXPECT_TRUE(nlohmann::json::parse(TrafficLiveService::EventAnswer(s, 131, std::nullopt), nullptr, false).is_discarded());
}

}  // namespace
}  // namespace peer_mapdata
