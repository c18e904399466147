/*
 * Feeds route address answers to the parsers and checks the bundles they fill. An answer comes in
 * two layouts: the traffic one keeps option and content under traffic_pois, the plain one merges
 * the option into result and has content at the top. The decode mode passed to the parser also
 * decides which layout it expects. The option says for each node whether its candidates are cities
 * or places and whether it is already settled, and the candidate lists are then read by those
 * flags. Small builders make both layouts from the same pieces, so most checks can run on either.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mapkit/app/map/search/RouteAddress.h"
#include "mapkit/app/map/search/SearchJson.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;

namespace routeaddrtest {
namespace {

using Tree = searchtest::AnswerTree;

// In both lists the first item belongs to the start, the last to the end and those between to way
// points. The texts and the two cities are fixed, so cases vary only the flags.
json Option(const json& cityList, const json& prio) {
  return {{"city_list", cityList}, {"prio_flag", prio}, {"s_wd", "from"}, {"e_wd", "to"}, {"if_nav", 1},
          {"start_city", {{"cname", "A"}, {"code", 131}}}, {"end_city", {{"cname", "B"}, {"code", 289}}}};
}

json Places(int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i)
    a.push_back({{"uid", "u" + std::to_string(i)}, {"name", "p" + std::to_string(i)}, {"addr", "a"}, {"geo", "g"}});
  return a;
}

// Values depend on the index so that a misplaced record shows up: Cities(2) ends with code 101,
// num 2 and name c1.
json Cities(int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i) a.push_back({{"code", 100 + i}, {"num", i + 1}, {"name", "c" + std::to_string(i)}});
  return a;
}

json Traffic(const json& option, const json& content) {
  json j = {{"result", {{"type", 23}, {"error", 0}}},
            {"traffic_pois", {{"option", option}, {"current_city", {{"code", 131}, {"name", "here"}}}}}};
  // A null content leaves the key out altogether, which is how the tests make an answer without
  // candidates.
  if (!content.is_null()) j["traffic_pois"]["content"] = content;
  return j;
}

json Plain(const json& option, const json& content) {
  // The option's keys become direct members of result, beside type, so there is no separate option
  // object in this layout.
  json j = option;
  j["type"] = 23;
  json out = {{"result", j}, {"current_city", {{"code", 131}, {"name", "here"}}}};
  if (!content.is_null()) out["content"] = content;
  return out;
}

// The mode must match the layout: kUtf8 for answers from Traffic, kCodePage for those from Plain.
// The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value.
json Read(const json& answer, SearchTextDecode mode, int expect = 1) {
  Tree t(answer);
  CVBundle b;
  EXPECT_EQ(ParseRouteAddressResult(t.root, b, mode), expect);
  return Json(b);
}

TEST(RouteAddressOption, FlagsFromCityListAndPriorities) {
  const struct {
    const char* name;
    // A null words means that the option gets no wp_wd at all.
    json cityList, prio, words;
    json info;        // expected keys of "address_info" (others may be present)
    json absent;      // keys that must not be there
    int wayPoints;    // way point records made
  } cases[] = {
      {"start and end", {0, 1}, {1, 0}, nullptr,
       {{"have_stcitylist", false}, {"have_stprio", true}, {"have_encitylist", true}, {"have_enprio", false}},
       json::array(), 0},
      {"one item: start only", {1}, {0}, nullptr,
       {{"have_stcitylist", true}, {"have_stprio", false}}, {"have_encitylist", "have_enprio"}, 0},
      {"texts holding integers", {"1", "0"}, {"0", "1"}, nullptr,
       {{"have_stcitylist", true}, {"have_stprio", false}, {"have_encitylist", false}, {"have_enprio", true}},
       json::array(), 0},
      {"unreadable item skipped, priority carried", {1, "x", 0}, {1}, nullptr,
       {{"have_stcitylist", true}, {"have_stprio", true}, {"have_encitylist", false}, {"have_enprio", true}},
       json::array(), 0},
      {"two way points", {0, 0, 0, 0}, {0, 0, 0, 0}, {"a", "b"},
       {{"have_stcitylist", false}, {"have_encitylist", false}}, json::array(), 2},
  };
  // In the case with "x", the unreadable item is dropped and does not become a way point: 1 goes
  // to the start, 0 to the end, and the only priority, 1, serves both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json option = Option(c.cityList, c.prio);
    if (!c.words.is_null()) option["wp_wd"] = c.words;
    Tree t(option);
    CVBundle info;
    ASSERT_EQ(ParseRouteAddressOption(t.root, info, SearchTextDecode::kUtf8), 1);
    const json got = Json(info);
    // A missing key reads as null here, so it is reported as a mismatch under its own name.
    for (auto it = c.info.begin(); it != c.info.end(); ++it) EXPECT_EQ(got.value(it.key(), json()), it.value()) << it.key();
    for (const auto& k : c.absent) EXPECT_FALSE(got.contains(k.get<std::string>())) << k;
    // With no way points the list may be missing, which counts as zero.
    EXPECT_EQ(got.contains("wplist") ? got["wplist"].size() : 0u, static_cast<size_t>(c.wayPoints));
    EXPECT_EQ(got["st_keyword"], "from");
    EXPECT_EQ(got["en_cityname"], "B");
    EXPECT_EQ(got["st_citycode"], 131);
    EXPECT_EQ(got["is_incity"], true);
  }
  // An array instead of an object is refused with 0, before anything is written to the bundle.
  Tree notObject(json::array());
  CVBundle untouched;
  EXPECT_EQ(ParseRouteAddressOption(notObject.root, untouched, SearchTextDecode::kUtf8), 0);
  EXPECT_EQ(Json(untouched), json::object());
}

TEST(RouteAddressOption, WayPointWordsMisaligned) {
  json option = Option({0, 1, 0, 0}, {0, 1});  // prio_flag shorter: the last value carries
  option["wp_wd"] = {"only"};                 // one word for two way points
  Tree t(option);
  CVBundle info;
  ASSERT_EQ(ParseRouteAddressOption(t.root, info, SearchTextDecode::kUtf8), 1);
  const json wp = Json(info)["wplist"];
  ASSERT_EQ(wp.size(), 2u);
  // Item 1 of city_list is the first way point, as item 0 belongs to the start.
  EXPECT_EQ(wp[0]["have_wpcitylist"], true);
  EXPECT_EQ(wp[0]["wp_keyword"], "only");
  // The priorities 0, 1 stretch to 0, 1, 1, 1, so the second way point and the end both take the
  // carried 1.
  EXPECT_EQ(wp[1]["have_wpprio"], true);
  // Words are matched by way point position, and one without a word gets no key, not an empty
  // text.
  EXPECT_FALSE(wp[1].contains("wp_keyword"));
  EXPECT_EQ(Json(info)["have_enprio"], true);
}

// Both layouts over the same content where they agree.
TEST(RouteAddressList, CandidatesOnBothLayouts) {
  const json content = {{"start", Places(1)}, {"end", Cities(2)}};
  for (bool traffic : {true, false}) {
    SCOPED_TRACE(traffic ? "traffic" : "plain");
    // The flags have to agree with the content: 0 makes the start's list be read as places, 1 the
    // end's as cities.
    const json option = Option({0, 1}, {0, 0});
    const json got = traffic ? Read(Traffic(option, content), SearchTextDecode::kUtf8)
                             : Read(Plain(option, content), SearchTextDecode::kCodePage);
    const json info = got["address_info"];
    EXPECT_EQ(info["st_count"], 1);
    // The option gave the start priority 0, so this true was set while the list was read.
    EXPECT_EQ(info["have_stprio"], true);  // exactly one candidate place
    EXPECT_EQ(info["en_count"], 2);
    ASSERT_EQ(got["startpoints"].size(), 1u);
    EXPECT_EQ(got["startpoints"][0]["uid"], "u0");
    ASSERT_EQ(got["endcitys"].size(), 2u);
    EXPECT_EQ(got["endcitys"][1], (json{{"code", 101}, {"num", 2}, {"name", "c1"}}));
    EXPECT_EQ(got["current_city"]["code"], 131);
    EXPECT_FALSE(info.contains("wplist"));
    // The key exists only in results of the traffic layout; the plain one does not write it even
    // when candidates were found.
    EXPECT_EQ(got.contains("hasAddrList"), traffic);
    if (traffic) {
      EXPECT_EQ(got["hasAddrList"], true);
    }
  }
}

TEST(RouteAddressList, PreferredNodesAreSkippedOnlyInTheTrafficLayout) {
  const json content = {{"start", Places(3)}, {"end", Cities(1)}};
  const json option = Option({0, 1}, {1, 0});  // the start has its answer
  const json traffic = Read(Traffic(option, content), SearchTextDecode::kUtf8);
  // A settled start is not read at all in the traffic layout: neither the records nor the count
  // appear, although the answer holds three places.
  EXPECT_FALSE(traffic.contains("startpoints"));
  EXPECT_FALSE(traffic["address_info"].contains("st_count"));
  EXPECT_EQ(traffic["endcitys"].size(), 1u);
  const json plain = Read(Plain(option, content), SearchTextDecode::kCodePage);
  EXPECT_EQ(plain["startpoints"].size(), 3u);
  EXPECT_EQ(plain["address_info"]["st_count"], 3);
}

TEST(RouteAddressList, PlaceWithoutUidAfterOneWithUid) {
  json places = Places(2);
  // The second record lacks what the first one had, so a value carried over from one record to the
  // next would show up as u0 twice.
  places[1].erase("uid");
  const json got = Read(Plain(Option({0, 0}, {0, 0}), {{"start", places}}), SearchTextDecode::kCodePage);
  ASSERT_EQ(got["startpoints"].size(), 2u);
  EXPECT_EQ(got["startpoints"][0]["uid"], "u0");
  EXPECT_FALSE(got["startpoints"][1].contains("uid"));
  // A content without an end list still gives a count of 0, but no array.
  EXPECT_EQ(got["address_info"]["en_count"], 0);
  EXPECT_FALSE(got.contains("endpoints"));
}

TEST(RouteAddressList, WayPoints) {
  // Items 1 and 2 are the way points: the first offers cities and is open, the second offers
  // places and is already settled by its priority 1.
  json option = Option({0, 1, 0, 0}, {0, 0, 1, 0});
  option["wp_wd"] = {"a", "b"};
  // Traffic: multi_waypoints[i]/way_points; the preferred second one unread.
  const json traffic = Read(
      Traffic(option, {{"multi_waypoints", {{{"way_points", Cities(2)}}, {{"way_points", Places(2)}}}}}),
      SearchTextDecode::kUtf8);
  ASSERT_EQ(traffic["waypoints_result"].size(), 2u);
  const json w0 = traffic["waypoints_result"][0];
  // The flags and word from the option and the candidates from the content end up in one record
  // per way point.
  EXPECT_EQ(w0["have_wpcitylist"], true);
  EXPECT_EQ(w0["wp_count"], 2);
  EXPECT_EQ(w0["waypointcitys"].size(), 2u);
  EXPECT_EQ(w0["wp_keyword"], "a");
  const json w1 = traffic["waypoints_result"][1];
  EXPECT_EQ(w1["have_wpprio"], true);
  // No count at all, as opposed to 0, tells that the candidates of a settled way point were not
  // read.
  EXPECT_FALSE(w1.contains("wp_count"));
  EXPECT_FALSE(w1.contains("waypoints"));
  EXPECT_EQ(w1["wp_keyword"], "b");
  EXPECT_EQ(traffic["hasAddrList"], true);
  // The option parser alone leaves its way points in wplist; after a full read they are found in
  // waypoints_result only.
  EXPECT_FALSE(traffic["address_info"].contains("wplist"));

  // Plain: content/waypoints[i], read also when preferred; a short array
  // gives a record with no candidates.
  const json plain = Read(Plain(option, {{"waypoints", {Cities(1)}}}), SearchTextDecode::kCodePage);
  ASSERT_EQ(plain["waypoints_result"].size(), 2u);
  // The plain content has one list for two way points, so the second record exists because of the
  // option, not the content.
  EXPECT_EQ(plain["waypoints_result"][0]["wp_count"], 1);
  EXPECT_EQ(plain["waypoints_result"][1]["wp_count"], 0);
  EXPECT_FALSE(plain["address_info"].contains("wplist"));
}

// A list of many way points: the option's arrays and the candidate nodes
// are walked in step, each once, so the read grows with the way points (the
// time is in bench/mapkit_search); every record in its place.
TEST(RouteAddressList, ManyWayPointsEachInPlace) {
  constexpr int kWayPoints = 5000;
  for (bool traffic : {true, false}) {
    SCOPED_TRACE(traffic ? "traffic" : "plain");
    Tree t(peer_mapdata::RouteAddressWayPointsAnswerJson(kWayPoints, traffic));
    ASSERT_NE(t.root, nullptr);
    CVBundle b;
    ASSERT_EQ(ParseRouteAddressResult(t.root, b, traffic ? SearchTextDecode::kUtf8 : SearchTextDecode::kCodePage), 1);
    // Works on the bundle's own arrays, which belong to b, so the pointers taken in the loop are
    // good only while b lives.
    const CVArray<CVBundle>* records = b.GetBundleArray("waypoints_result");
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(records->GetSize(), kWayPoints);
    int wrong = 0;
    for (int i = 0; i < kWayPoints; ++i) {
      const CVBundle& w = (*records)[i];
      const CVString* word = w.GetString("wp_keyword");
      // Even way points offer one city and odd ones one place: number 4 must hold a city with num
      // 4, number 5 a place with uid u5.
      const bool city = i % 2 == 0;
      const CVArray<CVBundle>* candidates = w.GetBundleArray(city ? "waypointcitys" : "waypoints");
      // The order of the tests matters: the word is checked for null before it is converted, and
      // the list for null and size 1 before its first entry is read.
      const bool ok = word != nullptr && searchtest::U8(*word) == "w" + std::to_string(i) &&
                      w.GetBool("have_wpcitylist") == (city ? 1 : 0) && w.GetInt("wp_count") == 1 &&
                      candidates != nullptr && candidates->GetSize() == 1 &&
                      (city ? (*candidates)[0].GetInt("num") == i
                            : (*candidates)[0].GetString("uid") != nullptr &&
                                  searchtest::U8(*(*candidates)[0].GetString("uid")) == "u" + std::to_string(i));
      // Only the first three misplaced records are printed, so a general shift does not produce
      // thousands of messages; the total is checked after the loop.
      if (!ok && ++wrong <= 3) ADD_FAILURE() << "way point " << i;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(RouteAddressList, TrafficLayoutFailures) {
  const json option = Option({0, 1}, {0, 0});
  json bad = Traffic(option, nullptr);
  // The other three answers each lack a needed object, while this one is complete and fails only
  // through its error value.
  bad["result"]["error"] = 1;
  json noTraffic = Traffic(option, nullptr);
  noTraffic.erase("traffic_pois");
  json noOption = Traffic(option, nullptr);
  noOption["traffic_pois"].erase("option");
  json noResult = Traffic(option, nullptr);
  noResult.erase("result");
  for (const json& j : {bad, noTraffic, noOption, noResult}) {
    Tree t(j);
    CVBundle b;
    // Each broken answer must give 0 in the traffic layout; the text of the answer is printed to
    // tell which one did not.
    EXPECT_EQ(ParseRouteAddressResult(t.root, b, SearchTextDecode::kUtf8), 0) << j.dump();
  }
  // The plain layout never fails, also on the same answers.
  for (const json& j : {bad, noTraffic}) Read(j, SearchTextDecode::kCodePage, 1);
}

TEST(RouteAddressList, PlainWithoutContent) {
  const json got = Read(Plain(Option({1, 1}, {0, 0}), nullptr), SearchTextDecode::kCodePage);
  // The exact size rules out empty candidate arrays or other keys beside the two named below, even
  // though both ends are flagged as cities.
  EXPECT_EQ(got.size(), 2u) << got.dump();
  EXPECT_TRUE(got.contains("address_info"));
  EXPECT_TRUE(got.contains("current_city"));
}

// Candidate lists mixing entries that are no objects among the records, on
// both layouts; every fourth seed crosses 8,192 candidates. Each record is
// appended after what the array already holds.
TEST(RouteAddressList, LongCandidateListsSkipNonObjects) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Returns the list to be parsed and, as a side effect, adds to kept the records the parser
    // should find. About one record in four is preceded by a number or a text, and about one in
    // five is left out of both lists.
    const auto mixed = [&](const json& records, json& kept) {
      json a = json::array();
      for (const json& r : records) {
        if (rng() % 4 == 0) a.push_back(rng() % 2 == 0 ? json(3) : json("x"));
        if (rng() % 5 != 0) {
          a.push_back(r);
          kept.push_back(r);
        }
      }
      return a;
    };
    // Seeds 3, 7 and 11 give 8192 to 9691 records before some are dropped; the other seeds give 0
    // to 11, so empty lists can occur too.
    const int n = seed % 4 == 3 ? 8192 + static_cast<int>(rng() % 1500) : static_cast<int>(rng() % 12);
    json cities = json::array();
    json places = json::array();
    // Filling cities and places happens inside this initializer, so neither may be read before it.
    // Its parts are evaluated left to right, which keeps the random draws the same for a given
    // seed.
    const json content = {{"start", mixed(Cities(n), cities)}, {"end", mixed(Places(n), places)}};
    for (bool traffic : {true, false}) {
      SCOPED_TRACE(traffic ? "traffic" : "plain");
      const json option = Option({1, 0}, {0, 0});
      const json got = traffic ? Read(Traffic(option, content), SearchTextDecode::kUtf8)
                               : Read(Plain(option, content), SearchTextDecode::kCodePage);
      // The count covers accepted records only, not the length of the array in the answer.
      EXPECT_EQ(got["address_info"]["st_count"], cities.size());
      EXPECT_EQ(got["address_info"]["en_count"], places.size());
      // When nothing was kept the key may be missing, and the default turns that into an empty
      // list for the comparison.
      EXPECT_EQ(got.value("startcitys", json::array()), cities);
      EXPECT_EQ(got.value("endpoints", json::array()), places);
    }
    Tree t(content);
    CVArray<CVBundle> read;
    // One record is placed in the array beforehand, to show that reading appends and does not
    // clear.
    read.SetSize(1);
    read[0].SetInt("kept", 1);
    // The return value tells whether this call found a record, not whether the array holds any: it
    // is false for an empty list despite the record already there.
    EXPECT_EQ(ParseCityCandidates(Member(t.root, "start"), read, SearchTextDecode::kUtf8), !cities.empty());
    EXPECT_EQ(ParsePointCandidates(Member(t.root, "end"), read, SearchTextDecode::kUtf8), !places.empty());
    CVBundle all;
    all.SetBundleArray("all", read);
    // The expected order is the earlier record, then the cities, then the places, since both calls
    // append to the same array.
    json expected = json::array({{{"kept", 1}}});
    for (const json& c : cities) expected.push_back(c);
    for (const json& p : places) expected.push_back(p);
    EXPECT_EQ(Json(all)["all"], expected);
  }
}

}  // namespace
}  // namespace routeaddrtest
