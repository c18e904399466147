/*
 * Checks the ZMSerail parsers that fill lists: bus lines, search suggestions, background places
 * and online updates. The tests build JSON answers, parse them into result objects that often hold
 * something beforehand, and look at what was replaced, appended or left alone. The bus line and
 * suggestion tests are tables whose rows carry their own check, run after the parse. The parsers
 * differ in what they do with old entries and in what their return value means, so a rule seen in
 * one test does not carry over to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_answers.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace seraillists {
namespace {

// Sets up the code page tables before each test body, so no test depends on another having run
// first.
class SerailLists : public ::testing::Test {
 protected:
  void SetUp() override { _zenmo_vi::CVCMMap::InitTables(); }
};

TEST_F(SerailLists, BusLine) {
  const std::string lineGeo = peer_mapdata::GeoLineText({{100, 200}, {300, 400}});
  // The geometry text holds hundredths of a map unit: 1295800000 is read as 12958000. The second
  // station in the answer has no geometry.
  const json station = {{"name", "西单"}, {"uid", "s1"}, {"geo", peer_mapdata::GeoPointText(1295800000, 482500000)}};
  const json answer = {
      {"current_city", {{"code", 131}, {"name", "北京市"}, {"sup_bus", true}}},
      {"total", 2},
      {"count", 2},
      {"details",
       {{{"geo", lineGeo}, {"ismonticket", true}, {"maxprice", 250}, {"ticketPrice", 100}, {"name", "1路"},
         {"starttime", "05:00"}, {"uid", "l1"}, {"stations", {station, {{"name", "无坐标"}}}}},
        {{"name", "2路"}}}}};
  // The check runs on the object after the parse, and the name labels its failures.
  struct Row {
    std::string name;
    json answer;
    std::function<void(ZMBusLine&)> check;
  };
  const std::vector<Row> rows = {
      {"lines and stations", answer,
       [&](ZMBusLine& r) {
         EXPECT_EQ(r.total, 2);
         EXPECT_EQ(r.cityInfo->iCityID, 131);
         EXPECT_TRUE(r.cityInfo->bSupBus);
         // Two entries, not three: the lines read replace the "kept" one put there beforehand.
         ASSERT_EQ(r.content.size(), 2u);
         const ZMBusLineDetail& d = *r.content[0];
         EXPECT_EQ(d.linePath, lineGeo);  // the line's geometry raw
         EXPECT_TRUE(d.isMonTicket);
         EXPECT_EQ(d.maxPrice, 250);
         EXPECT_EQ(d.basicPrice, 100);
         // A direction missing from the answer becomes an empty text, not an unset one.
         EXPECT_EQ(d.busLineDirection, std::optional<std::string>(""));
         EXPECT_EQ(d.startTime, "05:00");
         ASSERT_EQ(d.busStations.size(), 2u);
         // A station's geometry decoded.
         EXPECT_DOUBLE_EQ(d.busStations[0]->point.x, 12958000);
         EXPECT_DOUBLE_EQ(d.busStations[0]->point.y, 4825000);
         // The station without geometry is still listed, at the origin.
         EXPECT_DOUBLE_EQ(d.busStations[1]->point.x, 0);
         EXPECT_TRUE(r.content[1]->busStations.empty());
         EXPECT_EQ(r.content[1]->maxPrice, 0);
       }},
      {"no details keeps content", json{{"total", 1}},
       [](ZMBusLine& r) {
         ASSERT_EQ(r.content.size(), 1u);
         EXPECT_EQ(r.content[0]->busLineName, "kept");
         EXPECT_EQ(r.total, 1);
       }},
      {"not JSON: numbers 0, content kept", json("not an object"),
       [](ZMBusLine& r) {
         EXPECT_EQ(r.total, 0);
         EXPECT_EQ(r.count, 0);
         EXPECT_EQ(r.content.size(), 1u);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh result with one "kept" line for each row, so rows cannot affect each other and a
    // replaced list shows.
    auto r = std::make_shared<ZMBusLine>();
    auto kept = std::make_shared<ZMBusLineDetail>();
    kept->busLineName = "kept";
    r->content.push_back(kept);
    // A string row is passed as its bare text. dump() would put quotes around it and turn it into
    // valid JSON.
    ASSERT_TRUE(ZMSerail::parseBusLineDetailResult(row.answer.is_string() ? row.answer.get<std::string>()
                                                                          : row.answer.dump(),
                                                   r));
    row.check(*r);
  }
  // Empty text is refused here, while unreadable text in the table above is accepted with zeros.
  EXPECT_FALSE(ZMSerail::parseBusLineDetailResult(std::string(), std::make_shared<ZMBusLine>()));
  EXPECT_FALSE(ZMSerail::parseBusLineDetailResult(std::nullopt, std::make_shared<ZMBusLine>()));
  EXPECT_FALSE(ZMSerail::parseBusLineDetailResult(answer.dump(), nullptr));
}

TEST_F(SerailLists, Suggestion) {
  // The expected return value and list size stand beside the check because both are tested for
  // each row.
  struct Row {
    std::string name;
    json answer;
    bool result;
    size_t entries;  // after one entry already there
    std::function<void(SuggestionResult&)> check;
  };
  // The first row pairs three names with two cities. The lengths disagree, so the call returns
  // false and adds no entry, yet the keyword has been stored. An array that is absent altogether
  // is no disagreement: three names alone give three entries with unset cities. Cities without
  // names add nothing, but the call still succeeds.
  const std::vector<Row> rows = {
      {"arrays of 3 and 2", {{"keyword", "ka"}, {"poiname", {"a", "b", "c"}}, {"cityname", {"x", "y"}}}, false, 1,
       [](SuggestionResult& r) { EXPECT_EQ(r.suggestionKeyWord, std::optional<std::string>("ka")); }},
      {"3 names alone, appended", {{"poiname", {"a", "b", "c"}}, {"ispinyin", true}, {"type", 4}}, true, 4,
       [](SuggestionResult& r) {
         // Index 0 is the entry put in before the parse, so the first parsed name is at 1.
         EXPECT_EQ(r.suggestionDataArray[1]->poiName, std::optional<std::string>("a"));
         EXPECT_EQ(r.suggestionDataArray[3]->poiName, std::optional<std::string>("c"));
         EXPECT_FALSE(r.suggestionDataArray[3]->cityName);
         EXPECT_TRUE(r.bPinYin);
         EXPECT_EQ(r.type, 4);
       }},
      {"parallel arrays", {{"poiname", {"a", "b"}}, {"cityname", {"北京", "上海"}}, {"cityid", {"131", "289"}}}, true, 3,
       [](SuggestionResult& r) {
         EXPECT_EQ(r.suggestionDataArray[2]->cityName, std::optional<std::string>("上海"));
         EXPECT_EQ(r.suggestionDataArray[2]->cityID, std::optional<std::string>("289"));
         EXPECT_FALSE(r.bPinYin);
       }},
      {"no poiname", {{"cityname", {"x"}}}, true, 1, [](SuggestionResult&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = std::make_shared<SuggestionResult>();
    r->suggestionDataArray.push_back(std::make_shared<SuggestionData>());
    EXPECT_EQ(ZMSerail::parseSuggestionResult(row.answer.dump(), r), row.result);
    EXPECT_EQ(r->suggestionDataArray.size(), row.entries);
    row.check(*r);
  }
}

TEST_F(SerailLists, BackgroundData) {
  const json place = {{"src_name", "dianping"}, {"price", "30"}};
  // The places are spread over two "dataelem" entries, with one between them that has no "data";
  // they end up in one list. "keyword" must lose to "wd" when both are there.
  const json answer = {
      {"count", 3},
      {"wd", "咖啡"},
      {"keyword", "不读"},
      {"dataelem",
       {{{"level", 12},
         {"data",
          {{{"uid", "p1"}, {"name", "咖啡馆"}, {"tel", "010-1,010-2"}, {"addr", "西单"}, {"x", 5}, {"y", -3},
            {"place", place}},
           {{"name", "无标识"}, {"x", 1}},
           {{"uid", "p2"}, {"x", 30000000}, {"y", -30000000}}}}},
        {{"level", 12}},
        {{"data", {{{"uid", "p3"}}}}}}}};
  auto r = std::make_shared<ZMPoiBkgData>();
  ASSERT_TRUE(ZMSerail::parsePoiBkgDataResult(answer.dump(), r));
  EXPECT_EQ(r->poiBkgDataCount, 3);
  EXPECT_EQ(r->keyWord, std::optional<std::string>("咖啡"));
  ASSERT_TRUE(r->poiBkgDataList);
  const auto& list = *r->poiBkgDataList;
  ASSERT_EQ(list.size(), 3u);  // the one without "uid" left out
  EXPECT_EQ(list[0]->tel, std::optional<std::string>("010-1,010-2"));
  EXPECT_EQ(list[0]->address, std::optional<std::string>("西单"));
  // Here the coordinates are multiplied by 100, so 5 becomes 500, the opposite direction to the
  // geometry texts, which are divided.
  EXPECT_DOUBLE_EQ(list[0]->point.x, 500);
  EXPECT_DOUBLE_EQ(list[0]->point.y, -300);
  EXPECT_EQ(list[0]->placeInfo, place);
  // Past 21,474,836 the product still comes out exact.
  EXPECT_DOUBLE_EQ(list[1]->point.x, 3000000000.0);
  // 30000000 * 100 is 3000000000, above the int32 limit of 2147483647, so the product must not be
  // formed in 32 bits.
  EXPECT_DOUBLE_EQ(list[1]->point.y, -3000000000.0);
  EXPECT_TRUE(list[1]->placeInfo.is_null());
  EXPECT_EQ(list[2]->uid, std::optional<std::string>("p3"));

  // The engine's bundle carries the keyword as "keyword".
  json engine = answer;
  engine.erase("wd");
  auto r2 = std::make_shared<ZMPoiBkgData>();
  ASSERT_TRUE(ZMSerail::parsePoiBkgDataResult(engine.dump(), r2));
  EXPECT_EQ(r2->keyWord, std::optional<std::string>("不读"));
  // Unreadable: numbers 0, lists and texts as they were.
  auto r3 = std::make_shared<ZMPoiBkgData>();
  // The 9 makes the reset to 0 visible.
  r3->poiBkgDataCount = 9;
  ASSERT_TRUE(ZMSerail::parsePoiBkgDataResult(std::string("["), r3));
  EXPECT_EQ(r3->poiBkgDataCount, 0);
  EXPECT_FALSE(r3->poiBkgDataList);
  EXPECT_FALSE(ZMSerail::parsePoiBkgDataResult(std::string(), r3));
}

TEST_F(SerailLists, OnlineUpdate) {
  // The second entry has only an "up_mode", and both mode texts are awkward on purpose: one has
  // letters after the digit, the other is too large for an int32.
  const json answer = {
      {"data",
       {{{"module", "map"}, {"result", 1},
         {"upgrade", {{"compress", "zip"}, {"content_md5", "m"}, {"root_dir", "r"}, {"new_version", "2.0"},
                      {"up_addr", "http://u"}, {"del_files", "d"}, {"alter_files", "a"}, {"new_files", "n"},
                      {"fullpath_file", "f"}, {"up_mode", "2ab"}}}},
        {{"module", "search"}, {"upgrade", {{"up_mode", "99999999999"}}}}}}};
  std::vector<std::shared_ptr<ZMOnlineUpData>> out;
  out.push_back(std::make_shared<ZMOnlineUpData>());
  // False comes back although both entries were read and appended after the existing one. What was
  // read shows in the list, not in the return value.
  EXPECT_FALSE(ZMSerail::parseOnlineResult(answer.dump(), &out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1]->moduleName, std::optional<std::string>("map"));
  EXPECT_EQ(out[1]->resultCode, 1);
  const ZMUpDataInfo& info = *out[1]->upgradeInfo;
  // The leading digits count and the rest is ignored: "2ab" gives 2.
  EXPECT_EQ(info.upMode, 2);
  EXPECT_EQ(info.compressName, std::optional<std::string>("zip"));
  EXPECT_EQ(info.upURL, std::optional<std::string>("http://u"));
  EXPECT_EQ(info.modulVersion, std::optional<std::string>("2.0"));
  EXPECT_EQ(info.fullpathFile, std::optional<std::string>("f"));
  // 99999999999 stops at the int32 maximum and does not wrap.
  EXPECT_EQ(out[2]->upgradeInfo->upMode, std::numeric_limits<int32_t>::max());
  EXPECT_FALSE(out[2]->upgradeInfo->compressName);
  EXPECT_FALSE(ZMSerail::parseOnlineResult(std::string("{}"), &out));
  // An answer without "data" leaves the earlier entries in place.
  EXPECT_EQ(out.size(), 3u);
}

}  // namespace
}  // namespace seraillists
