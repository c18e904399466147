/*
 * Checks the route readers by turning a JSON answer into text, parsing it to a tree, letting a
 * reader fill a CVBundle and comparing that bundle, as JSON, with a hand-written or generated one.
 * Driving answers get more: they are counted first, then read while allocator hooks track the
 * heap, so that count, result and memory can be held against each other. The heap counters and the
 * value-bound setting are global to the process, so each measurement resets the counters and the
 * bound test restores its setting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/tests/driving_shapes.h"
#include "mapkit/app/map/search/tests/route_goldens.h"
#include "mapkit/app/map/search/tests/search_test_util.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/VTempl.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "platform/settings/settings.h"
#include "testing/peers/mapdata/route_answers.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro, Clang through __has_feature. The Clang test sits
// in an inner #if because a preprocessor without __has_feature cannot parse the call, even behind
// a defined() on the same line.
#define ROUTE_HEAP_PEAK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROUTE_HEAP_PEAK 1
#endif
#endif

#ifdef ROUTE_HEAP_PEAK
#include <sanitizer/allocator_interface.h>
#endif

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Json;
using searchtest::U8;
using searchtest::DrivingAnswer;
using searchtest::DrivingAnswerOf;
using searchtest::W;

namespace routereaderstest {
namespace {

using Reader = int (*)(const cJSON*, CVBundle&, SearchTextDecode);

using RouteTree = searchtest::AnswerTree;

// ok starts at -1, which differs from the readers' 0 and 1, so a read that never happened cannot
// pass as a refusal.
struct Read {
  int ok = -1;
  json bundle;
};

// Read in UTF-8 mode, as the route plan search reads every route answer.
Read ReadAnswer(Reader reader, const json& answer, int resultType = 0) {
  // The tree has to outlive the reader call, which walks its nodes. The bundle is turned into JSON
  // before both go out of scope.
  RouteTree t(peer_mapdata::RouteAnswerText(answer));
  EXPECT_NE(t.root, nullptr);
  CVBundle b;
  // The caller of a reader puts "result_type" in the bundle first, and the goldens expect it to
  // survive the read. With 0 it is left out, so the edge tables list only what the reader itself
  // writes.
  if (resultType != 0) b.SetInt("result_type", resultType);
  Read r;
  r.ok = reader(t.root, b, SearchTextDecode::kUtf8);
  r.bundle = Json(b);
  return r;
}

// ---- Goldens, written from the reading tables ----

TEST(RouteReaders, DrivingGolden) {
  // The 801 passed here comes back as the golden's "result_type"; the reader does not produce it.
  const Read r = ReadAnswer(ParseCarRoutePlanResult, peer_mapdata::DrivingRouteAnswerJson(), 801);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.bundle, searchtest::DrivingRouteGolden()) << r.bundle.dump();
}

// The golden's walking steps differ only in text and distance. Duration is half the distance by
// integer division, so 120 gives 60; a step whose answer breaks that ratio cannot use this helper.
json WalkStepBundle(const char* description, int distance) {
  return {{"distance", distance},
          {"duration", distance / 2},
          {"type", 1},
          {"area", 0},
          {"direction", 3},
          {"start_loc", "12958000,4825000"},
          {"end_loc", "12958100,4825000"},
          {"path", "12958000,4825000;12958100,4825000"},
          {"description", description},
          {"turn", 2}};
}

// Shared by the walking and the transit golden, whose answers carry the same current city. A false
// flag such as "sup_lukuang" is still expected as a key.
const json kRouteCity = {{"code", 131},     {"name", "北京市"},   {"type", 2},          {"level", 12},
                         {"sup_bus", true}, {"sup_subway", true}, {"sup_lukuang", false},
                         {"geo", "1|12958000.0,4825000.0|12958000.0,4825000.0;"}};

TEST(RouteReaders, WalkingGolden) {
  const Read r = ReadAnswer(ParseFootRoutePlanResult, peer_mapdata::WalkingRouteAnswerJson(), 31);
  ASSERT_EQ(r.ok, 1);
  // A copy of the common step, so only the points of interest set it apart. The second one has no
  // location or type, and the first keeps an empty "detail" object: keys are present only where
  // the answer gives them.
  json withPois = WalkStepBundle("过天桥", 120);
  withPois["pois"] = {{{"location", "12958050,4825000"}, {"type", 1}, {"name", "天桥"}, {"detail", json::object()}},
                      {{"name", "电梯"}, {"detail", {{"instructions", "乘电梯"}, {"position", 2}, {"speed", "慢"}}}}};
  // Two legs are merged into one step list, with "stepcnts" recording where they split: 3 + 2 = 5
  // steps. The totals are those of the legs, not of the steps: the step durations would add up to
  // 50 + 60 + 40 + 50 + 25 = 225, but 300 is expected.
  const json expected = {
      {"result_type", 31},
      {"start_city", {{"code", 131}, {"name", "北京"}}},
      {"end_city", {{"code", 131}, {"name", "北京"}}},
      {"waypoint_citys", {{{"code", 289}, {"name", "上海"}}}},
      {"strategy", 2},
      {"plankind", 2},
      {"total", 3},
      {"avoid_jam", 0},
      {"start_point", {{"bus_stop", true}, {"uid", "ws"}, {"name", "西单"}, {"geo", "12958000,4825000"}}},
      {"waypoints", {{{"name", "途经"}, {"geo", "12958500,4825000"}}}},
      {"end_point", {{"uid", "we"}, {"name", "东单"}}},
      {"current_city", kRouteCity},
      {"routes",
       {{"legs",
         {{"steps",
           {WalkStepBundle("向东步行", 100), withPois, WalkStepBundle("右转", 80), WalkStepBundle("直行", 100),
            WalkStepBundle("到达", 50)}},
          {"stepcnts", {{{"stepcnt", 3}}, {{"stepcnt", 2}}}},
          {"distance", 450},
          {"duration", 300}}}}}};
  EXPECT_EQ(r.bundle, expected) << r.bundle.dump();
}

TEST(RouteReaders, TransitGolden) {
  const Read r = ReadAnswer(ParseBusRoutePlanResult, peer_mapdata::TransitRouteAnswerJson(), 14);
  ASSERT_EQ(r.ok, 1);
  const json walk = {{"distance", 300},
                     {"duration", 240},
                     {"type", 5},
                     {"start_location", "12958000,4825000"},
                     {"end_location", "12958300,4825000"},
                     {"path_geo", "12958000,4825000;12958300,4825000"},
                     {"instructions", "步行300米"}};
  json bus = {{"distance", 5000},
              {"duration", 900},
              {"type", 3},
              {"instructions", "乘坐1路"},
              {"vehicle",
               {{"name", "1路"}, {"type", 0}, {"uid", "l1"}, {"start_time", "05:00"}, {"end_time", "23:00"},
                {"start_uid", "a"}, {"end_uid", "b"}, {"start_name", "西单"}, {"end_name", "东单"}, {"stop_num", 4},
                {"total_price", 2}, {"zone_price", 1}}}};
  json bus4 = bus;
  bus4["vehicle"]["name"] = "4路";
  bus4["vehicle"]["uid"] = "l4";
  const json subway = {{"distance", 9000},
                       {"duration", 1200},
                       {"type", 3},
                       {"instructions", "乘坐地铁1号线"},
                       {"vehicle",
                        {{"name", "地铁1号线"}, {"type", 1}, {"uid", "m1"}, {"stop_num", 6}, {"total_price", 4},
                         {"remain_time", 120}, {"remain_dis", 800}, {"remain_stops", 1}}}};
  // The taxi prices on the outer level come from the daytime fares, later ones replacing earlier
  // ones key by key. The peak fare sets total 45 and 2.5 per km, but has no start price, so 13
  // stays from the first fare. The night fare is listed and changes none of them. The leg totals
  // match the rides: 300 + 5000 + 9000 = 14300 and 240 + 900 + 1200 = 2340.
  const json expected = {
      {"result_type", 14},
      {"total", 2},
      {"strategy", 4},
      {"plankind", 6},
      {"start_point", {{"bus_stop", true}, {"uid", "bs"}, {"name", "西单"}, {"geo", "12958000,4825000"}}},
      {"end_point", {{"bus_stop", true}, {"uid", "be"}, {"name", "国贸"}, {"geo", "12972000,4825000"}}},
      {"current_city", kRouteCity},
      {"taxi",
       {{"detail",
         {{{"desc", "白天(05:00-23:00)"}, {"start_price", "13"}, {"km_price", "2.3"}, {"total_price", "40"}},
          {{"desc", "夜间(23:00-05:00)"}, {"start_price", "14"}, {"km_price", "3"}, {"total_price", "50"}},
          {{"desc", "白天高峰"}, {"km_price", "2.5"}, {"total_price", "45"}}}},
        {"remark", "仅供参考"},
        {"distance", 15000},
        {"duration", 1800},
        {"total_price", "45"},
        {"km_price", "2.5"},
        {"start_price", "13"}}},
      {"routes",
       {{{"legs",
          {{"start_geo", "12958000,4825000"},
           {"end_geo", "12972000,4825000"},
           {"distance", 14300},
           {"time", 2340},
           {"steps",
            {{{"busline", {walk}}}, {{"busline", {bus, bus4}}}, {{"busline", {subway}}}}}}}}}},
      {"have_subway", true}};
  EXPECT_EQ(r.bundle, expected) << r.bundle.dump();
}

TEST(RouteReaders, RidingGoldens) {
  const Read routes = ReadAnswer(ParseBikeRoutePlanResult, peer_mapdata::RidingRouteAnswerJson(), 34);
  ASSERT_EQ(routes.ok, 1);
  // Type 2 is the answer with routes. A step without instructions still gets an empty
  // "instructions" text, whereas missing points, durations and step lists leave no key.
  const json expectedRoutes = {
      {"result_type", 34},
      {"type", 2},
      {"start", {{"area_id", 131}, {"cname", "北京"}, {"wd", "天安门"}, {"uid", "o1"}, {"lng", 116.397128},
                 {"lat", 39.916527}}},
      {"end", {{"cname", "北京"}, {"wd", "王府井"}, {"lng", 116.41}, {"lat", 39.91}}},
      {"routes",
       {{{"distance", 3000},
         {"duration", 900},
         {"start_pt", {{"lng", 113.123456}, {"lat", 23.1}}},
         {"steps",
          {{{"distance", 1000},
            {"duration", 300},
            {"direction", 2},
            {"type", 1},
            {"instructions", "骑行1公里"},
            {"start_instructions", "从天安门出发"},
            {"path", "116.39,39.91;116.40,39.91"},
            {"start_pt", {{"lng", 116.39}, {"lat", 39.91}}}},
           {{"distance", 2000},
            {"instructions", ""},
            {"end_instructions", "到达王府井"},
            {"end_pt", {{"lng", 116.41}, {"lat", 39.91}}}}}}},
        {{"distance", 10}, {"end_pt", {{"lng", 116.5}, {"lat", 39.5}}}}}}};
  EXPECT_EQ(routes.bundle, expectedRoutes) << routes.bundle.dump();

  const Read sug = ReadAnswer(ParseBikeRoutePlanResult, peer_mapdata::RidingSuggestionAnswerJson(), 34);
  ASSERT_EQ(sug.ok, 1);
  // Type 1 is the answer with suggestions. List type 1 keeps a name and a number per entry; the
  // list without a type keeps address, uid and position instead.
  const json expectedSug = {
      {"result_type", 34},
      {"type", 1},
      {"start_sug",
       {{"cityName", "全国"}, {"listType", 1}, {"list", {{{"name", "北京"}, {"number", 12}}, {{"name", "上海"}, {"number", 3}}}}}},
      {"end_sug",
       {{"cityName", "北京"},
        {"list", {{{"name", "王府井"}, {"address", "东城区"}, {"uid", "d1"}, {"lng", 116.41}, {"lat", 39.91}}}}}}};
  EXPECT_EQ(sug.bundle, expectedSug) << sug.bundle.dump();
}

// ---- Edge cases, one table per reader ----

json J(const char* text) { return json::parse(text); }

// Answer and bundle of every row in JSON text: the tables read as the
// answers the service would send.
struct TextCase {
  const char* name;
  const char* answer;
  int ok;
  // The whole bundle, also where ok is 0: a reader that fails late leaves the keys it had already
  // written, and the tables pin down which ones.
  const char* expected;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide those after it; the trace puts
// the row's name into each failure message.
void RunTextTable(Reader reader, const std::vector<TextCase>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Read r = ReadAnswer(reader, J(k.answer));
    EXPECT_EQ(r.ok, k.ok);
    EXPECT_EQ(r.bundle, J(k.expected)) << r.bundle.dump();
  }
}

// Pins down what is refused, what is dropped and what is kept. A missing or wrongly typed list
// makes the read fail, though the option keys written before it stay. A bad step or route is left
// out and the rest is read. "plankind" follows "sy": 2 gives 2, 3 gives -1, 7 gives 3, and a
// missing or non-numeric one gives 0.
TEST(RouteReaders, DrivingEdges) {
  // The point rows show how "spath" is read: five leading entries are skipped, the first pair is a
  // position and later pairs are moves added to it. Two moves of 2147483647 stop at that value,
  // two of -2147483647 at -2147483648. The range row shows clipping: s -3 with n 5 reaches
  // positions -3 to 1 and yields steps 0 and 1. Step 1 is then selected again and its second copy
  // starts with "b - 20米", not "a - 20米", so text belongs to the copy, not to the shared step.
  const std::vector<TextCase> cases = {
      {"result not an object", R"({"result": 1, "cars": {}})", 0, "{}"},
      {"no cars", R"({"result": {}})", 0, "{}"},
      {"no option, with routes",
       R"({"result": {}, "cars": {"content": {"steps": [{"spath": [0,0,0,0,0,1,2]}],
           "routes": [{"legs": [{"stepis": [{"s": 0, "n": 1}]}]}]}}})",
       0, "{}"},
      {"routes an object: option keys kept",
       R"({"result": {}, "cars": {"option": {"sy": 3, "avoid_jam": 1}, "content": {"steps": [], "routes": {}}}})", 0,
       R"({"strategy": 3, "plankind": -1, "avoid_jam": 1})"},
      {"steps missing; sy 7", R"({"result": {}, "cars": {"option": {"sy": 7}, "content": {"routes": []}}})", 0,
       R"({"strategy": 7, "plankind": 3})"},
      {"sy a string", R"({"result": {}, "cars": {"option": {"sy": "1"}, "content": {"steps": [], "routes": []}}})", 1,
       R"({"plankind": 0})"},
      {"last end entry not an object",
       R"({"result": {}, "cars": {"option": {"end": [{"wd": "a"}, 5]}, "content": {"steps": [], "routes": []}}})", 1,
       R"({"plankind": 0, "waypoints": [{"name": "a"}]})"},
      {"spt of three entries; start not an object",
       R"({"result": {}, "cars": {"option": {"start": 5, "end": [{"spt": [1, 2, 3], "bus_stop": 2}]},
           "content": {"steps": [], "routes": []}}})",
       1, R"({"plankind": 0, "start_point": {}, "end_point": {"bus_stop": false}})"},
      {"names in other letter case",
       R"({"RESULT": {}, "Cars": {"OPTION": {"Sy": 2}, "Content": {
           "STEPS": [{"Distance": 10, "END_instructions": "a", "SPath": [0,0,0,0,0,1,2]}],
           "Routes": [{"LEGS": [{"StepIs": [{"S": 0, "N": 1}]}]}]}}})",
       1,
       R"({"strategy": 2, "plankind": 2, "routes": [{"legs": {"steps": [{"distance": 10, "description": "",
           "end_desc": "a", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false}],
           "distance": 0, "duration": 0}}]})"},
      {"spath: five entries or a string drop the step; six give one point",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [
           {"spath": [0,0,0,0,0]}, {"spath": [0,0,0,0,0,1,"2"]}, {"distance": 3, "spath": ["x",0,0,0,0,7,8]}],
           "routes": [{"legs": [{"stepis": [{"s": 0, "n": 5}]}]}]}}})",
       1,
       R"({"plankind": 0, "routes": [{"legs": {"steps": [{"distance": 3, "description": "", "path_count": 1,
           "paths": [{"loc_x": 7, "loc_y": 8}], "isSupportTraffics": false}], "distance": 0, "duration": 0}}]})"},
      {"spath sums past 32 bits are saturated",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [
           {"spath": [0,0,0,0,0,2147483647,-2147483647,2147483647,-2147483647]}],
           "routes": [{"legs": [{"stepis": [{"s": 0, "n": 1}]}]}]}}})",
       1,
       R"({"plankind": 0, "routes": [{"legs": {"steps": [{"description": "", "path_count": 2,
           "paths": [{"loc_x": 2147483647, "loc_y": -2147483647}, {"loc_x": 2147483647, "loc_y": -2147483648}],
           "isSupportTraffics": false}], "distance": 0, "duration": 0}}]})"},
      {"a step without end_desc empties the running text",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [
           {"distance": 10, "end_instructions": "a", "spath": [0,0,0,0,0,1,2]},
           {"distance": 20, "spath": [0,0,0,0,0,1,2]},
           {"distance": 5, "spath": [0,0,0,0,0,1,2]}],
           "routes": [{"legs": [{"stepis": [{"s": 0, "n": 3}]}]}]}}})",
       1,
       R"({"plankind": 0, "routes": [{"legs": {"steps": [
           {"distance": 10, "description": "", "end_desc": "a", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false},
           {"distance": 20, "description": "a - 20米", "start_desc": "a - 20米", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false},
           {"distance": 5, "description": "", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false}],
           "distance": 0, "duration": 0}}]})"},
      {"end [2147483647] finishes at once: the step is not traffic-marked",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [{"distance": 1, "spath": [0,0,0,0,0,1,2]}],
           "stepts": [{"end": [2147483647], "status": [1]}],
           "routes": [{"legs": [{"stepis": [{"s": 0, "n": 1}]}]}]}}})",
       1,
       R"({"plankind": 0, "routes": [{"legs": {"steps": [{"distance": 1, "description": "", "path_count": 1,
           "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false}], "distance": 0, "duration": 0}}]})"},
      {"stepis s and n 2147483647, s -3: only positions inside the list",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [
           {"distance": 10, "end_instructions": "a", "spath": [0,0,0,0,0,1,2]},
           {"distance": 20, "end_instructions": "b", "spath": [0,0,0,0,0,1,2]}],
           "routes": [{"legs": [{"stepis": [{"s": 2147483647, "n": 2147483647}]}]},
                      {"legs": [{"stepis": [{"s": -3, "n": 5}, {"s": 1, "n": 2147483647}]}]}]}}})",
       1,
       R"({"plankind": 0, "routes": [{"legs": {"distance": 0, "duration": 0}}, {"legs": {"steps": [
           {"distance": 10, "description": "", "end_desc": "a", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false},
           {"distance": 20, "description": "a - 20米", "start_desc": "a - 20米", "end_desc": "b", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false},
           {"distance": 20, "description": "b - 20米", "start_desc": "b - 20米", "end_desc": "b", "path_count": 1, "paths": [{"loc_x": 1, "loc_y": 2}], "isSupportTraffics": false}],
           "distance": 0, "duration": 0}}]})"},
      {"leg totals past 32 bits are saturated; a leg without stepis fails its route",
       R"({"result": {}, "cars": {"option": {}, "content": {"steps": [],
           "routes": [{"legs": [{"distance": 2147483647, "duration": 1, "stepis": [{"s": 0, "n": 0}]},
                                {"distance": 2147483647, "duration": 2, "stepis": [{"n": 1}]}]},
                      {"legs": [{"distance": 1}]}]}}})",
       1, R"({"plankind": 0, "routes": [{"legs": {"distance": 2147483647, "duration": 3}}]})"},
  };
  RunTextTable(ParseCarRoutePlanResult, cases);
}

// The bundle's JSON leaves empty arrays out, so the empty "taxis" is seen
// in the bundle itself.
TEST(RouteReaders, EmptyTaxisAreWritten) {
  // An empty array and a value that is no array are different results: the first writes "taxis"
  // with no entries, the second writes no key.
  for (const char* taxis : {"[]", "5"}) {
    SCOPED_TRACE(taxis);
    RouteTree t(std::string(R"({"result": {}, "cars": {"option": {}, "content": {"steps": [], "routes": [], "taxis": )") +
                taxis + "}}}");
    CVBundle b;
    ASSERT_EQ(ParseCarRoutePlanResult(t.root, b, SearchTextDecode::kUtf8), 1);
    // Asks the bundle directly because comparing through Json() would show the same for both
    // cases.
    const CVArray<CVBundle>* written = b.GetBundleArray("taxis");
    if (std::string(taxis) == "[]") {
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->GetSize(), 0);
    } else {
      EXPECT_EQ(written, nullptr);
    }
  }
}

// The "end" values are lengths that add up, and the limit applies to their sum. 65535 + 1 = 65536
// texts is accepted; 65536 + 1 is one too many and leaves the array empty. A negative length adds
// nothing, so -5 and 3 give 3 texts.
TEST(RouteReaders, StepTrafficLimit) {
  const auto traffic = [](const json& end) {
    // Two statuses are given because each entry of "end" needs its partner; every list passed in
    // below has two entries.
    RouteTree t(json({{"end", end}, {"status", {2, 0}}}).dump());
    CVArray<CVString> texts;
    const int ok = ParseCarStepTraffic(t.root, texts);
    return std::make_pair(ok, texts.GetSize());
  };
  EXPECT_EQ(traffic({65535, 1}), std::make_pair(1, 65536));
  EXPECT_EQ(traffic({65536, 1}), std::make_pair(0, 0));
  EXPECT_EQ(traffic({-5, 3}), std::make_pair(1, 3));
  // Without "status" there is nothing to pair the lengths with, so the entry fails as a whole.
  RouteTree noStatus(json({{"end", {1}}}).dump());
  CVArray<CVString> texts;
  EXPECT_EQ(ParseCarStepTraffic(noStatus.root, texts), 0);
}

#ifdef ROUTE_HEAP_PEAK
// Atomic because the hooks run on whichever thread allocates. While this is false the hooks return
// at once, so the rest of the test program is not counted.
std::atomic<bool> heapMetering{false};
// A net change, not a total: freeing a block that was allocated before metering began also
// subtracts, so the value can drop below zero.
std::atomic<long long> heapLive{0};
std::atomic<long long> heapPeak{0};

// What glibc's malloc takes for a block of `size` bytes on a 64-bit
// machine: the size and an 8-byte header rounded up to 16, at least 32.
long long HeapChunk(size_t size) {
  // Adding 15 and clearing the low four bits rounds up to a multiple of 16. A request of 24 bytes
  // gives 32, 25 gives 48 and 100 gives 112.
  return std::max<long long>(32, (static_cast<long long>(size) + 8 + 15) & ~15LL);
}

// Runs inside the allocator, so it must not allocate: that would call the hook again. It touches
// nothing but the atomics.
void OnHeapAlloc(const volatile void*, size_t size) {
  if (!heapMetering.load(std::memory_order_relaxed)) return;
  // fetch_add returns the value from before the addition, so the block's size is added once more
  // to get the live total including it.
  const long long live = heapLive.fetch_add(HeapChunk(size)) + HeapChunk(size);
  long long peak = heapPeak.load();
  // A failed exchange reloads peak with the stored value, so the loop ends either when this total
  // is stored or when another thread has stored one at least as high.
  while (live > peak && !heapPeak.compare_exchange_weak(peak, live)) {
  }
}

// The free hook receives no size, so it asks the allocator for it. This has to give the size the
// block was requested with, or allocation and release of one block would not cancel out.
void OnHeapFree(const volatile void* p) {
  if (!heapMetering.load(std::memory_order_relaxed)) return;
  heapLive.fetch_sub(HeapChunk(__sanitizer_get_allocated_size(const_cast<const void*>(p))));
}

// Once per process: every installed pair of hooks is called, so a second
// install would count each block twice.
bool HeapHooked() {
  // A function-local static is initialised once, even if several threads arrive together, and
  // later calls just return the stored result.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnHeapAlloc, OnHeapFree) != 0;
  return hooked;
}
#endif

// The most bytes the heap held at once while `run` ran, above what it held
// before, and what it still held after (*held), each block counted as the
// C library's allocator holds it; -1 where the allocator does not tell
// (builds without AddressSanitizer).
template <class F>
long long HeapPeak(F run, long long* held = nullptr) {
#ifdef ROUTE_HEAP_PEAK
  // Installs the hooks before metering starts, so whatever the installation and the check allocate
  // stays out of the figures.
  EXPECT_TRUE(HeapHooked());
  // Both counters are cleared before metering is switched on, since a block counted in between
  // would be lost. They are shared, so calls must not be nested or run side by side.
  heapLive = 0;
  heapPeak = 0;
  heapMetering = true;
  run();
  // Switched off before the results are read and before the caller's checks run, so their
  // allocations do not count.
  heapMetering = false;
  if (held != nullptr) *held = heapLive.load();
  return heapPeak.load();
#else
  // The work is still done where nothing can be measured, because callers use what `run` leaves
  // behind; only the figures become -1.
  run();
  if (held != nullptr) *held = -1;
  return -1;
#endif
}

// The routes a driving answer gives when its steps are read one by one and
// each route gets its own copy of the step list.
json DrivingRoutesStepByStep(const cJSON* answer) {
  // Serves as the independent answer to compare the reader with. It follows "cars", "content",
  // "steps" and "routes" without null checks, so call it only for an answer the reader has
  // accepted.
  const cJSON* content = _zenmo_vi::cJSON_GetObjectItem(_zenmo_vi::cJSON_GetObjectItem(answer, "cars"), "content");
  const cJSON* traffic = _zenmo_vi::cJSON_GetObjectItem(content, "stepts");
  CVArray<CVBundle> steps;
  int i = 0;
  // The index advances with the list in the loop header, so a dropped step still uses up its
  // number. "stepts" is matched by position in the answer; counting kept steps instead would give
  // later steps their neighbour's traffic.
  for (const cJSON* s = _zenmo_vi::cJSON_GetObjectItem(content, "steps")->child; s != nullptr; s = s->next, ++i) {
    CVBundle step;
    if (!ParseCarStep(s, step, SearchTextDecode::kUtf8)) continue;
    CVArray<CVString> texts;
    const cJSON* entry = traffic != nullptr ? _zenmo_vi::cJSON_GetArrayItem(traffic, i) : nullptr;
    // A step without an entry and one whose entry fails to parse are treated alike: flag false and
    // no texts.
    const bool marked = entry != nullptr && ParseCarStepTraffic(entry, texts) == 1;
    step.SetBool("isSupportTraffics", marked ? 1 : 0);
    if (marked) step.SetStringArray("traffics", texts);
    steps.Add(step);
  }
  json routes = json::array();
  for (const cJSON* r = _zenmo_vi::cJSON_GetObjectItem(content, "routes")->child; r != nullptr; r = r->next) {
    CVBundle route;
    // Every route is built from the same `steps` array, which stays unchanged. A route that cannot
    // be read is left out, not added empty.
    if (ParseCarRoute(r, steps, route, SearchTextDecode::kUtf8)) routes.push_back(Json(route));
  }
  return routes;
}

// What a driving answer made: the reader's count of it, whether anything
// was written, its routes, the step copies in them, their points and
// traffic texts, and the heap's peak while it was read and what the heap
// held after.
struct DrivingOutput {
  int ok = -1;
  DrivingAnswerCount count;
  // Number of top-level keys in the bundle; 0 proves that a refused answer wrote nothing.
  int keys = 0;
  long long routes = 0;
  // Steps summed over the routes, so a step selected three times counts three times; points and
  // texts are summed the same way.
  long long copies = 0;
  long long points = 0;
  long long texts = 0;
  // These stay -1 where no measurement was made, and the checks skip negative values.
  long long peak = -1;
  long long held = -1;
  long long textValues = -1;  // of the bundle's text, when read
};

// Counts and reads the same tree, then tallies what the bundle holds. The tree and the empty
// bundle exist before metering starts, so the peak covers the reader's work alone, and the bundle
// outlives the run, so its contents are what `held` reports.
DrivingOutput ReadDriving(const std::string& text) {
  RouteTree t(text);
  EXPECT_NE(t.root, nullptr);
  CVBundle b;
  DrivingOutput o;
  // Counting succeeds for a refused answer as well: the return value says the tree could be
  // counted, and `refused` carries the verdict.
  EXPECT_EQ(CountCarRoutePlanResult(t.root, SearchTextDecode::kUtf8, o.count), 1);
  o.peak = HeapPeak([&] { o.ok = ParseCarRoutePlanResult(t.root, b, SearchTextDecode::kUtf8); }, &o.held);
  CVArray<CVString> keys;
  b.GetKeys(keys);
  o.keys = keys.GetSize();
  if (const CVArray<CVBundle>* routes = b.GetBundleArray("routes")) {
    o.routes = routes->GetSize();
    for (int r = 0; r < routes->GetSize(); ++r) {
      const CVBundle* legs = (*routes)[r].GetBundle("legs");
      const CVArray<CVBundle>* steps = legs != nullptr ? legs->GetBundleArray("steps") : nullptr;
      // A route whose legs hold no steps has no "steps" array; the null test in the condition
      // makes the loop skip it.
      for (int i = 0; steps != nullptr && i < steps->GetSize(); ++i) {
        ++o.copies;
        o.points += (*steps)[i].GetInt("path_count");
        if (const CVArray<CVString>* texts = (*steps)[i].GetStringArray("traffics")) o.texts += texts->GetSize();
      }
    }
  }
  // Checked where it stays cheap under the sanitizers.
  if (o.ok == 1 && text.size() < 300000 && o.points + o.texts < 100000) {
    EXPECT_EQ(Json(b)["routes"], DrivingRoutesStepByStep(t.root));
  }
  // Written and read again where that stays cheap under the sanitizers.
  if (o.ok == 1 && 3 * o.points + o.texts <= 600000) o.textValues = searchtest::TextValues(b);
  return o;
}

// One step of a `chars`-character description and `small` one-point steps,
// and one route of `ranges` ranges that each select all of them.
std::string LongStepAnswer(int chars, int small, int ranges, int n) {
  // The extra pair of braces makes this an array holding one step object, so that the small steps
  // can be appended to it.
  json steps = {{{"distance", 10}, {"instructions", std::string(static_cast<size_t>(chars), 'a')},
                 {"spath", {0, 0, 0, 0, 0, 1, 1}}}};
  for (int i = 0; i < small; ++i) steps.push_back({{"spath", {0, 0, 0, 0, 0, 1, 1}}});
  // n may exceed the number of steps: a range is cut at the end of the list, so 1,000,000 over 101
  // steps selects 101.
  return DrivingAnswerOf(steps, json::array(), {std::vector<std::pair<int, int>>(static_cast<size_t>(ranges), {0, n})});
}

// A driving answer and what reading it must give.
struct DrivingRow {
  const char* name;
  std::string answer;
  int ok;
  long long routes;
  long long copies;
  long long points;
  long long texts;
};

// Driving answers are counted before anything is built. Ordinary answers,
// however dense, are read whole, each route as its own copy of the step
// list gives it, the heap holding each step about once per copy; an answer
// whose count passes the floor while a step is selected again and again, or
// passes the cap, is refused with nothing written and less heap than its
// own text. The count charges at least what the heap holds.
void CheckDrivingRows(const std::vector<DrivingRow>& rows) {
  for (const DrivingRow& r : rows) {
    SCOPED_TRACE(r.name);
    const DrivingOutput o = ReadDriving(r.answer);
    EXPECT_EQ(o.ok, r.ok);
    // The count and the reader must agree in both directions: every refusal is announced by the
    // count, and no accepted answer is marked refused.
    EXPECT_EQ(o.count.refused, r.ok == 0);
    EXPECT_EQ(o.routes, r.routes);
    EXPECT_EQ(o.copies, r.copies);
    EXPECT_EQ(o.points, r.points);
    EXPECT_EQ(o.texts, r.texts);
    if (r.ok == 0) {
      // Refused before anything was written or built.
      EXPECT_EQ(o.keys, 0);
      if (o.peak >= 0) {
        // With refusal decided by counting alone, hardly any memory is needed. Anything built
        // first would soon pass the length of the answer's own text.
        EXPECT_LE(o.peak, static_cast<long long>(r.answer.size()));
      }
    } else if (o.textValues >= 0) {
      // The count knows the values of the result's text before it is made:
      // the reader's bundle and the "result_type" the route plan search
      // writes first.
      EXPECT_EQ(o.count.values, o.textValues + kRouteResultHeadValues - 1);
    }
    if (r.ok == 1 && o.peak >= 0) {
      // Each item charged at least what it holds. The count adds the
      // answer's own steps to their copies, though a step moves into its last
      // copy: about twice the peak when each step is used once.
      EXPECT_LE(o.peak, o.count.bytes);
      // The limit is 2.5 times the peak, multiplied before dividing to stay in integers. It holds
      // the count down from above, since one that charges far too much would refuse ordinary
      // answers.
      EXPECT_LE(o.count.bytes, 5 * o.peak / 2);
      // The heap never holds much more than the routes read.
      EXPECT_LE(o.peak, o.held + o.held / 8 + kRouteBytesFloor);
    }
    std::printf("%s: %zu bytes, ok %d, %lld copies, %lld points, %lld texts, counted %lld (most %lld), peak %lld, held %lld\n",
                r.name, r.answer.size(), o.ok, o.copies, o.points, o.texts, o.count.bytes, o.count.mostSelections,
                o.peak, o.held);
  }
}

// The densest answers the service sends, each point a few characters
// copied once a route; a case each, as each takes a while under the
// sanitizers.
struct DenseRow {
  // Googletest allows only letters, digits and underscores in the name of a parameterised case, so
  // the readable description is kept apart in `name`.
  const char* id;
  const char* name;
  searchtest::DrivingShape shape;
  long long routes;
  long long copies;
  long long points;
};

// Empty on purpose: it does no more than give the test body its parameter.
class DrivingDenseAnswers : public ::testing::TestWithParam<DenseRow> {};

TEST_P(DrivingDenseAnswers, ReadWhole) {
  const DenseRow& r = GetParam();
  // No dense shape carries traffic, hence the fixed 0 for texts; each must also be accepted.
  CheckDrivingRows({{r.name, searchtest::ShapedDrivingAnswer(r.shape), 1, r.routes, r.copies, r.points, 0}});
}

// The expected totals follow from the shape. Three routes over the same 300 steps make 900 copies,
// and at 400 points each that is 360,000. In the last shape two routes take half of the 200 steps
// each, so there are 200 copies and 200 * 500 = 100,000 points.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DrivingDenseAnswers,
    ::testing::Values(
        DenseRow{"Routes3Steps300Points400Moves0to9", "3 routes over the same 300 steps of 400 points, moves 0..9",
                 {300, 400, 3, true, true, 0, 0, 9}, 3, 900, 360000},
        DenseRow{"Routes3Steps100Points1000Moves0to9", "3 routes over the same 100 steps of 1,000 points, moves 0..9",
                 {100, 1000, 3, true, true, 0, 0, 9}, 3, 300, 300000},
        DenseRow{"Routes3Steps300Points600Moves1to5", "3 routes over the same 300 steps of 600 points, moves 1..5",
                 {300, 600, 3, true, true, 0, 1, 5}, 3, 900, 540000},
        DenseRow{"Routes4Steps300Points400Moves9", "4 routes over the same 300 steps of 400 points, moves -9..9",
                 {300, 400, 4, true, true, 0, -9, 9}, 4, 1200, 480000},
        DenseRow{"Routes5Steps300Points400Moves18", "5 routes over the same 300 steps of 400 points, moves -18..18",
                 {300, 400, 5, true, true, 0, -18, 18}, 5, 1500, 600000},
        DenseRow{"Coordinates200000AsTheServiceWrites",
                 "200,000 coordinates as the service writes them (116.xxxxxx), a route a half",
                 {200, 500, 2, false, false, 0, 0, 0, true}, 2, 200, 100000}),
    [](const ::testing::TestParamInfo<DenseRow>& info) { return std::string(info.param.id); });

// Ordinary answers of other shapes read whole, up to and past the floor;
// crafted ones asking for far more than they hold refused.
TEST(DrivingAnswerCount, OrdinaryAnswersReadWholeAmplifyingOnesRefused) {
  using searchtest::ShapedDrivingAnswer;
  // The same range n times within one route, which makes that route select the same steps n times.
  const auto times = [](int n, std::pair<int, int> range) {
    return std::vector<std::pair<int, int>>(static_cast<size_t>(n), range);
  };
  const long long most = kMaxStepTrafficTexts;
  // The answer brought to about `size` bytes by a text no reader reads, as
  // large as the service's answers: a bound in proportion to the text would
  // let it make more.
  const auto padded = [](const std::string& text, size_t size) {
    json answer = json::parse(text);
    // The comparison before the subtraction matters, since both sizes are unsigned: a text already
    // longer than `size` would wrap round to a huge padding length.
    answer["cars"]["content"]["digest"] = std::string(size > text.size() ? size - text.size() : 0, 'a');
    return answer.dump();
  };
  // DrivingAnswer takes steps, points per step, texts per step and the ranges of each route. The
  // limit lies between two neighbouring rows: one step of 65,536 texts is read when selected 8
  // times (524,288 texts) and refused at 9 (589,824). The last row shows that the cap does not
  // depend on repetition: 170 steps selected once still mean over 11 million texts.
  CheckDrivingRows({
      {"300 steps of 200 points with traffic per point, a route a third",
       ShapedDrivingAnswer({300, 200, 3, false, true, -1}), 1, 3, 300, 60000, 60000},
      {"3 routes of their own 200 steps of 247 full coordinates (the route benchmark's)",
       ShapedDrivingAnswer({600, 247, 3, false, false, 0}), 1, 3, 600, 148200, 0},
      {"300 steps of 200 full coordinates, traffic per point, 3 routes over all",
       ShapedDrivingAnswer({300, 200, 3, true, false, -1}), 1, 3, 900, 180000, 180000},
      {"three routes sharing all 20 steps", DrivingAnswer(20, 10, 10, {{{0, 20}}, {{0, 10}, {10, 10}}, {{0, 20}}}), 1,
       3, 60, 600, 600},
      {"5 steps of the most texts, each selected once", DrivingAnswer(5, 1, most, {{{0, 5}}}), 1, 1, 5, 5, 5 * most},
      {"one step of the most texts, selected 8 times", DrivingAnswer(1, 1, most, {times(8, {0, 1})}), 1, 1, 8, 8,
       8 * most},
      {"a step selected 100 times under the floor", DrivingAnswer(1, 1, 1, {times(100, {0, 1})}), 1, 1, 100, 100,
       100},
      {"one step of the most texts, selected 9 times", DrivingAnswer(1, 1, most, {times(9, {0, 1})}), 0, 0, 0, 0, 0},
      {"one step of 65,536 one-digit traffic texts, selected by 604 one-step ranges (2.6 MB)",
       padded(DrivingAnswer(1, 1, most, {times(604, {0, 1})}), 2600000), 0, 0, 0, 0, 0},
      {"20,000 steps without points, 2,000 ranges over all of them (2.6 MB)",
       padded(DrivingAnswer(20000, 0, 1, {times(2000, {0, 20000})}), 2600000), 0, 0, 0, 0, 0},
      {"500 steps, 500 ranges over all of them", DrivingAnswer(500, 1, 1, {times(500, {0, 500})}), 0, 0, 0, 0, 0},
      {"one step of an 8,000-character description, selected by 8,000 ranges", LongStepAnswer(8000, 0, 8000, 1), 0,
       0, 0, 0, 0},
      {"a 230,000-character step and 100 small ones, 1,000 ranges over all",
       LongStepAnswer(230000, 100, 1000, 1000000), 0, 0, 0, 0, 0},
      {"170 steps of the most texts, each selected once: past the cap", DrivingAnswer(170, 1, most, {{{0, 170}}}), 0,
       0, 0, 0, 0},
  });
}

// A step that ParseCarStep drops (a "spath" entry from index 5 that is not a
// number, too few entries, no "spath") is never built: the count and the
// reader ask it the same check before any of it is made, so it is charged
// nothing, the heap never holds more than the count, and the answer reads
// as the same answer without that step.
TEST(DrivingAnswerCount, FailingStepsAreNeverBuilt) {
  constexpr int kPoints = 200000;
  // Five leading entries and two per point: 400,005 in all, the last at index 400,004.
  constexpr int kEntries = 5 + 2 * kPoints;
  // The big step's "spath" (written as text, the quicker under the
  // sanitizers): `bad` the index of an entry that is not a number, -1 none.
  const auto path = [](int bad) {
    // Only a bad index of 5 or more makes the step fail, as the five leading entries may hold
    // anything. The two positions used below are the extremes: one stops a scan at once, the other
    // after the whole list.
    std::string spath = "[";
    for (int i = 0; i < kEntries; ++i) {
      spath += i == 0 ? "" : ",";
      spath += i == bad ? "\"x\"" : i < 5 ? "0" : "1";
    }
    return spath + "]";
  };
  const json small = {{"distance", 10}, {"instructions", "a"}, {"end_instructions", "b"}, {"spath", {0, 0, 0, 0, 0, 1, 1}}};
  // The big step, its "spath" the given text, between two small ones; one
  // route of the first.
  const auto answerWith = [&](const json& big, const std::string& spath = "") {
    // A null `big` leaves the step out, which gives the answer the others are compared with. The
    // route takes only the first step, so the big one can affect the count but must not show in
    // the result.
    json steps = json::array({small});
    if (!big.is_null()) steps.push_back(big);
    steps.push_back(small);
    std::string text = DrivingAnswerOf(steps, json::array(), {{{0, 1}}});
    // dump() writes the placeholder with its quotes, eight characters in all, and the array text
    // replaces them too, so the value becomes an array instead of a string. Steps with their own
    // "spath" have no placeholder and are left as they are.
    const size_t at = text.find("\"@spath\"");
    if (at != std::string::npos) text.replace(at, 8, spath);
    return text;
  };
  // Hides the outer Read inside this test; this one also carries the count and the heap peak.
  struct Read {
    int ok = -1;
    DrivingAnswerCount count;
    json bundle;
    long long peak = -1;
  };
  const auto read = [](const std::string& text) {
    RouteTree t(text);
    EXPECT_NE(t.root, nullptr);
    Read r;
    EXPECT_EQ(CountCarRoutePlanResult(t.root, SearchTextDecode::kUtf8, r.count), 1);
    CVBundle b;
    r.peak = HeapPeak([&] { r.ok = ParseCarRoutePlanResult(t.root, b, SearchTextDecode::kUtf8); });
    r.bundle = Json(b);
    return r;
  };
  // The reference for all rows. It is checked with ASSERT because comparing with an answer that
  // was not read would prove nothing.
  const Read without = read(answerWith(json()));
  ASSERT_EQ(without.ok, 1);
  ASSERT_EQ(without.bundle["routes"].size(), 1u);
  struct Row {
    const char* name;
    json big;
    std::string spath;
    // Whether the step passes the check and is therefore charged, although no route selects it.
    bool counted;
  };
  const json bigStep = {{"distance", 10}, {"spath", "@spath"}};
  const std::vector<Row> rows = {
      {"a big step read", bigStep, path(-1), true},
      {"its last entry not a number", bigStep, path(kEntries - 1), false},
      {"its entry 5 not a number", bigStep, path(5), false},
      {"a 1 MB description, five entries", {{"instructions", std::string(1 << 20, 'a')}, {"spath", {0, 0, 0, 0, 0}}},
       "", false},
      {"a 1 MB description, no spath", {{"instructions", std::string(1 << 20, 'a')}}, "", false},
      // Not a failing step: its text is decoded, stripped and held.
      {"a 1 MB description read", {{"instructions", std::string(1 << 20, 'a')}, {"spath", {0, 0, 0, 0, 0, 1, 1}}},
       "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Read r = read(answerWith(row.big, row.spath));
    EXPECT_EQ(r.ok, 1);
    EXPECT_FALSE(r.count.refused);
    // The big step is in no route: the bundle is the one without it.
    EXPECT_EQ(r.bundle, without.bundle);
    if (row.counted) {
      // The lower bounds are what the big step must cost at least. A description of 1,048,576
      // characters takes two bytes each, which is 2 << 20; a long path takes its 200,000 points.
      EXPECT_GT(r.count.bytes, without.count.bytes + (row.spath.empty() ? 2 << 20 : kRoutePointBytes * kPoints));
    } else {
      // Exact equality, not a tolerance: a dropped step may not add a single byte to the count,
      // however long its text is.
      EXPECT_EQ(r.count.bytes, without.count.bytes);
    }
    if (r.peak >= 0) {
      EXPECT_LE(r.peak, r.count.bytes);
    }
    std::printf("%s: counted %lld, peak %lld\n", row.name, r.count.bytes, r.peak);
  }
}

// The count knows the values of the result's text too: an answer whose
// result holds the bound's values is read, and one value more is refused
// with nothing written, whatever the values come of (traffic texts, points,
// copies of shared steps, running texts, way points, taxis). The bound is
// set low through its setting.
TEST(DrivingAnswerCount, ResultValuesReadAtTheBoundRefusedOnePast) {
  constexpr long long kBound = 4000;
  // The setting is global, so a destructor puts it back: a failing ASSERT returns early and would
  // otherwise leave the low bound in place for later tests.
  struct Reset {
    ~Reset() { plat::settings::Set("mapkit.search.max_answer_values.route_result", nullptr); }
  } reset;
  for (const auto& shape : searchtest::KnobbedDrivingAnswers()) {
    SCOPED_TRACE(shape.name);
    // Cleared again for each shape, because the measuring read below must not run under the low
    // bound set for the shape before.
    plat::settings::Set("mapkit.search.max_answer_values.route_result", nullptr);
    // The values of the result with one traffic text, as its text holds
    // them, and so the texts that bring it to the bound.
    const DrivingOutput one = ReadDriving(shape.answer(1));
    ASSERT_EQ(one.ok, 1);
    // Adds the values of the head that the caller writes and this bundle lacks, so that the figure
    // is on the same scale as the count.
    const long long base = one.textValues + kRouteResultHeadValues - 1;
    // Guarantees that at least two texts are needed, so `texts` cannot come out as zero or
    // negative.
    ASSERT_LT(base, kBound);
    // One more traffic text is one more value, and `base` already includes one. A base of 3,000
    // would need 1 + 4,000 - 3,000 = 1,001 texts.
    const long long texts = 1 + kBound - base;
    plat::settings::Set("mapkit.search.max_answer_values.route_result", kBound);
    EXPECT_EQ(RouteResultValueBound(), kBound);
    const DrivingOutput at = ReadDriving(shape.answer(texts));
    EXPECT_EQ(at.ok, 1);
    EXPECT_FALSE(at.count.refused);
    EXPECT_EQ(at.count.values, kBound);
    // Checks the count against the text really produced; an estimate that was merely close would
    // fail here.
    EXPECT_EQ(at.textValues + kRouteResultHeadValues - 1, kBound);
    // Differs from the accepted answer by one text, so the refusal can come from nothing but the
    // bound.
    const DrivingOutput past = ReadDriving(shape.answer(texts + 1));
    EXPECT_EQ(past.ok, 0);
    EXPECT_TRUE(past.count.refused);
    EXPECT_GT(past.count.values, kBound);
    EXPECT_EQ(past.keys, 0);
    std::printf("%s: %lld values with one text, read at %lld texts, refused at %lld\n", shape.name, base, texts,
                texts + 1);
  }
}

// The start, way and end points and the taxis are counted too and made
// where they are stored, once: an answer of many of them holds no more than
// its count, whatever each of them holds.
TEST(DrivingAnswerCount, PlacesAreCounted) {
  constexpr int kPlaces = 5000;
  struct Row {
    const char* name;
    json place;
    json taxi;
  };
  // The rows run from places that cost almost nothing to long texts. In "members not read" the
  // keys are known but the types are wrong or the list too short, so nothing is taken from them,
  // while "every key" uses empty texts.
  const std::vector<Row> rows = {
      {"empty", json::object(), json::object()},
      {"members not read", {{"uid", 1}, {"spt", {1}}, {"x", "y"}}, {{"total_price", 12}}},
      {"texts", {{"uid", "b"}, {"wd", "a"}}, {{"total_price", "12"}}},
      {"every key", {{"bus_stop", 1}, {"spt", {1, 2}}, {"uid", ""}, {"wd", ""}}, {{"total_price", ""}}},
      {"long texts", {{"uid", std::string(200, 'u')}, {"wd", std::string(300, 'w')}},
       {{"total_price", std::string(100, '9')}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A single step and route keep the answer readable and add little, so the places dominate the
    // count.
    json answer = json::parse(DrivingAnswerOf({{{"spath", {0, 0, 0, 0, 0, 1, 1}}}}, json::array(), {{{0, 1}}}));
    answer["cars"]["option"]["start"] = row.place;
    // The reader takes the last entry of "end" as the end point and those before it as way points,
    // so 5,000 entries make 4,999 way points.
    answer["cars"]["option"]["end"] = json(std::vector<json>(kPlaces, row.place));
    answer["cars"]["content"]["taxis"] = json(std::vector<json>(kPlaces, row.taxi));
    RouteTree t(answer.dump());
    DrivingAnswerCount count;
    EXPECT_EQ(CountCarRoutePlanResult(t.root, SearchTextDecode::kUtf8, count), 1);
    CVBundle b;
    int ok = -1;
    const long long peak = HeapPeak([&] { ok = ParseCarRoutePlanResult(t.root, b, SearchTextDecode::kUtf8); });
    EXPECT_EQ(ok, 1);
    EXPECT_FALSE(count.refused);
    const json read = Json(b);
    ASSERT_EQ(read["waypoints"].size(), static_cast<size_t>(kPlaces - 1));
    ASSERT_EQ(read["taxis"].size(), static_cast<size_t>(kPlaces));
    // Every place is the same, so the last way point, the start and the end must read alike. A
    // difference would mean that one of the three is read by another rule.
    EXPECT_EQ(read["waypoints"][kPlaces - 2], read["end_point"]);
    EXPECT_EQ(read["start_point"], read["end_point"]);
    EXPECT_EQ(read["routes"].size(), 1u);
    if (peak >= 0) {
      EXPECT_LE(peak, count.bytes);
    }
    std::printf("%s: counted %lld, peak %lld\n", row.name, count.bytes, peak);
  }
}

// Unlike driving, an empty "routes" array is accepted and a single route is written as an object.
// An unreadable last end city sets no "end_city", but those before it still become way point
// cities. One bad step or leg drops the whole route, and the read still returns 1.
TEST(RouteReaders, WalkingEdges) {
  const std::vector<TextCase> cases = {
      {"no walk", R"({"result": {}})", 0, "{}"},
      {"no option", R"({"result": {}, "walk": {"routes": []}})", 0, "{}"},
      {"routes an empty array; sy 2", R"({"result": {}, "walk": {"option": {"sy": 2}, "routes": []}})", 1,
       R"({"strategy": 2, "plankind": 2})"},
      {"routes an object", R"({"result": {}, "walk": {"option": {"sy": 3}, "routes": {}}})", 0,
       R"({"strategy": 3, "plankind": -1})"},
      {"routes a number", R"({"result": {}, "walk": {"option": {}, "routes": 4}})", 0, R"({"plankind": 0})"},
      {"one end city; start city not an object",
       R"({"result": {}, "walk": {"option": {"start_city": 1, "end_city": [{"cname": "上海"}]}, "routes": []}})", 1,
       R"({"end_city": {"name": "上海"}, "plankind": 0})"},
      {"last end city not an object",
       R"({"result": {}, "walk": {"option": {"end_city": [{"code": 1}, "x"]}, "routes": []}})", 1,
       R"({"waypoint_citys": [{"code": 1}], "plankind": 0})"},
      {"no route readable: a step, a leg that is no object, no legs",
       R"({"result": {}, "walk": {"option": {}, "routes": [{"legs": [{"steps": [1]}]}, {"legs": [1]}, {"legs": []}]}})", 1,
       R"({"plankind": 0})"},
      {"leg totals past 32 bits are saturated",
       R"({"result": {}, "walk": {"option": {}, "routes": [{"legs": [
           {"distance": 2147483647, "duration": -2147483647, "steps": [{"distance": 1}]},
           {"distance": 2147483647, "duration": -2147483647, "steps": [{"distance": 1}]}]}]}})",
       1,
       R"({"plankind": 0, "routes": {"legs": {"steps": [{"distance": 1, "description": ""}, {"distance": 1, "description": ""}],
           "stepcnts": [{"stepcnt": 1}, {"stepcnt": 1}], "distance": 2147483647, "duration": -2147483648}}})"},
      {"pois not an array, empty, or one",
       R"({"result": {}, "walk": {"option": {}, "routes": [{"legs": [{"steps": [
           {"pois": 1}, {"pois": []}, {"pois": [{"name": "a"}, 2]}]}]}]}})",
       1,
       R"({"plankind": 0, "routes": {"legs": {"steps": [{"description": ""}, {"description": ""},
           {"description": "", "pois": [{"name": "a"}]}], "stepcnts": [{"stepcnt": 3}], "distance": 0, "duration": 0}}})"},
  };
  RunTextTable(ParseFootRoutePlanResult, cases);
}

// "result" only has to be present, and the number 1 will do. The taxi part is written before the
// routes are looked at, so a failure there leaves "taxi" in the bundle. "plankind" is 3 when "sy"
// is missing, 0 or 1, and 5 when it is 3. "have_subway" appears only once the routes array has
// been accepted.
TEST(RouteReaders, TransitEdges) {
  const std::vector<TextCase> cases = {
      {"no result", R"({"bus": {}})", 0, "{}"},
      {"no option", R"({"result": 1, "bus": {"routes": []}})", 0, "{}"},
      {"sy absent; no taxi: an empty one; no routes: fails after the taxi",
       R"({"result": 1, "bus": {"option": {"start": {"bus_stop": 0}}, "current_city": {"code": 1}}})", 0,
       R"({"plankind": 3, "start_point": {"bus_stop": true}, "current_city": {"code": 1}, "taxi": {}})"},
      {"sy 0, routes not an array", R"({"result": 1, "bus": {"option": {"sy": 0}, "routes": 5}})", 0,
       R"({"strategy": 0, "plankind": 3, "taxi": {}})"},
      {"sy 1, no readable route: have_subway false",
       R"({"result": 1, "bus": {"option": {"sy": 1}, "routes": [{"legs": []}, {"legs": [1]}, {"legs": [{"steps": 1}]}, 3]}})",
       1, R"({"strategy": 1, "plankind": 3, "taxi": {}, "have_subway": false})"},
      {"a fare without desc is not listed; a night fare sets no price",
       R"({"result": 1, "bus": {"option": {"sy": 3}, "taxi": {"detail": [{"total_price": "9"}, {"desc": "夜间", "total_price": "50"}]},
           "routes": []}})",
       1,
       R"({"strategy": 3, "plankind": 5, "taxi": {"detail": [{"desc": "夜间", "total_price": "50"}], "total_price": "",
           "km_price": "", "start_price": ""}, "have_subway": false})"},
      {"steps that are no objects and steps without rides add nothing",
       R"({"result": 1, "bus": {"option": {}, "routes": [{"legs": [{"steps": [1, {"step": []}, {"step": [1, {}]}]}]}]}})", 1,
       R"({"plankind": 3, "taxi": {}, "routes": [{"legs": {"steps": [{"busline": [{"instructions": ""}]}]}}],
           "have_subway": false})"},
  };
  RunTextTable(ParseBusRoutePlanResult, cases);
}

// The type decides which part is read and is written first, so it remains even when what follows
// fails. Type 1 succeeds without suggestions, but type 2 needs a routes array, which may be empty.
TEST(RouteReaders, RidingEdges) {
  const std::vector<TextCase> cases = {
      {"no type", R"({"result": {}})", 0, "{}"},
      {"type a string", R"({"type": "2"})", 0, "{}"},
      {"type 3: only type", R"({"type": 3, "result": {"routes": []}})", 0, R"({"type": 3})"},
      {"type 1 without lists", R"({"type": 1, "result": {}})", 1, R"({"type": 1})"},
      {"type 1 without result", R"({"type": 1})", 0, R"({"type": 1})"},
      {"type 1: a list without content is not written; list type 2 keeps names",
       R"({"type": 1, "result": {"origin": {"cityName": "a"},
           "destination": {"listType": 2, "content": [{"name": "b", "number": 1}]}}})",
       1, R"({"type": 1, "end_sug": {"listType": 2, "list": [{"name": "b"}]}})"},
      {"type 2 with an empty routes array", R"({"type": 2, "result": {"origin": {"wd": "a"}, "routes": []}})", 1,
       R"({"type": 2, "start": {"wd": "a"}})"},
      {"type 2 without routes: fails after start and end",
       R"({"type": 2, "result": {"origin": {"wd": "a"}, "destination": {"wd": "b"}}})", 0,
       R"({"type": 2, "start": {"wd": "a"}, "end": {"wd": "b"}})"},
  };
  RunTextTable(ParseBikeRoutePlanResult, cases);
}

// A tag runs from the first "<" to the first ">" after it. A ">" without an opening stays, as in
// "a>b<c>d", and so does a "<" that is never closed. In "<<a>b" the span starts at the first "<",
// which leaves just "b".
TEST(RouteReaders, StripTextTags) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"<b>进入</b>长安街", "进入长安街"},
      {"a>b<c>d", "a>bd"},
      {"a<b", "a<b"},
      {"x<a>y<b", "xy<b"},
      {"<<a>b", "b"},
      {"<a><b><c>", ""},
  };
  for (const auto& k : cases) {
    CVString text = W(k.in);
    StripTextTags(text);
    EXPECT_EQ(U8(text), k.out) << k.in;
  }
}

// The units of a text, zero units included.
std::u16string Units(const CVString& text) {
  // Built from pointer and length, since a constructor that looks for the terminator would stop at
  // the first zero unit and hide what the tests are after.
  return std::u16string(reinterpret_cast<const char16_t*>(text.GetString()), static_cast<size_t>(text.GetLength()));
}

// Writes straight into the string's buffer by length, so zero units are copied like any other. The
// null test keeps memcpy away from a missing buffer.
CVString FromUnits(const std::u16string& units) {
  CVString text;
  unsigned short* p = text.GetBufferSetLength(static_cast<int>(units.size()));
  if (p != nullptr) std::memcpy(p, units.data(), units.size() * 2);
  return text;
}

// The tag loop taken literally: find the first "<" and the first ">" after
// it, remove that span, until either is missing.
CVString StripByDeletion(CVString text) {
  while (!text.IsEmpty()) {
    const int lt = text.Find(static_cast<unsigned short>('<'));
    const int gt = lt < 0 ? -1 : text.Find(static_cast<unsigned short>('>'), lt + 1);
    if (gt < 0) break;
    text.Delete(lt, gt - lt + 1);
  }
  return text;
}

TEST(RouteReaders, StripTextTagsMatchesTheTagLoop) {
  const char* const pieces[] = {"<", ">", "a", "Z", " ", "进", "入", "长安街", "<b>", "</b>", "<font color=red>", "<<", ">>"};
  constexpr int kPieces = sizeof(pieces) / sizeof(pieces[0]);
  for (int seed = 0; seed < 6000; ++seed) {
    // Seeded with the loop number, so the seed in a failure message is enough to build the same
    // text again.
    std::mt19937 rng(seed);
    std::string in;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) in += pieces[rng() % kPieces];
    CVString text = W(in);
    // Has to be computed first, because StripTextTags changes its argument in place.
    const CVString expected = StripByDeletion(text);
    StripTextTags(text);
    ASSERT_EQ(Units(text), Units(expected)) << "seed " << seed << ": " << in;
  }
  // A long text of tags, one kept unit each.
  std::string in;
  std::string head;
  for (int i = 0; i < 100000; ++i) {
    in += i % 2 == 0 ? "<b>a</b>" : "<i>进</i>";
    // Only the first 100 pieces go through the slow deletion loop. The rest of the long text is
    // checked by its length and by the number of "a" units.
    if (i == 99) head = in;
  }
  CVString text = W(in);
  const CVString expected = StripByDeletion(W(head));
  StripTextTags(text);
  const std::u16string kept = Units(text);
  // One unit is kept per piece and the pieces alternate, so 100,000 units must remain, half of
  // them "a".
  ASSERT_EQ(kept.size(), 100000u);
  EXPECT_EQ(kept.substr(0, 100), Units(expected));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), u'a'), 50000);
}

TEST(RouteReaders, StripTextTagsZeroUnits) {
  // The kept pieces join as appended texts always joined: the first one
  // whole, each later one up to its first zero unit, and a zero unit
  // already in the joined text ends it there (an empty join takes the next
  // piece whole again).
  const struct {
    std::u16string in;
    std::u16string out;
  } cases[] = {
      {std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
      {std::u16string(u"<b>a\0b<i>", 9), std::u16string(u"a\0b", 3)},
      {std::u16string(u"a\0<b>c", 6), u"a"},
      {std::u16string(u"a<b>c\0d<i>e", 11), u"ace"},
      {std::u16string(u"\0<b>c<i>d", 9), u"d"},
      {std::u16string(u"\0<b>", 4), std::u16string(u"\0", 1)},
      {std::u16string(u"a<\0>b", 5), u"ab"},
  };
  for (const auto& k : cases) {
    CVString text = FromUnits(k.in);
    StripTextTags(text);
    EXPECT_EQ(Units(text), k.out) << U8(FromUnits(k.in));
  }
}

// ---- Long lists: every array is sized from its entries ----

// Lists cross 8,192 entries on every fourth seed, where an array filled one
// entry at a time would start growing by 1,024.
int ListSize(std::mt19937& rng, int seed) {
  // Seeds 3, 7 and 11 give 8,192 to 9,691 entries, the others 0 to 11, so empty lists are covered
  // as well.
  return seed % 4 == 3 ? 8192 + static_cast<int>(rng() % 1500) : static_cast<int>(rng() % 12);
}

// An entry no reader takes.
json NotAnEntry(std::mt19937& rng) {
  switch (rng() % 3) {
    case 0: return 7;
    case 1: return "x";
    default: return json::array({1});
  }
}

TEST(RouteReaderLists, RouteTrafficStepsEndsAndStatuses) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    json legs = json::array();
    json listed = json::array();
    bool haveits = false;
    for (int l = 1 + static_cast<int>(rng() % 2); l > 0; --l) {
      json steps = json::array();
      const int n = 1 + ListSize(rng, seed);
      for (int i = 0; i < n; ++i) {
        // The first step of each leg is always a readable one. With nothing to list the reader
        // would return 0, and the checks below expect 1.
        const unsigned kind = i == 0 ? 2 : rng() % 4;
        if (kind == 0) {
          steps.push_back(json::object());
        } else if (kind == 1) {
          steps.push_back({{"end", 5}, {"status", 3}});
          // Plain numbers are accepted as a pair but their values are not kept: whatever they are,
          // one zero in each array is expected.
          listed.push_back({{"end", {0}}, {"status", {0}}});
        } else {
          // The first step also gets 9,000 entries on the long seeds, so the inner arrays pass the
          // growth limit too, not just the list of steps.
          const int m = i == 0 && seed % 4 == 3 ? 9000 : 1 + static_cast<int>(rng() % 4);
          json ends = json::array(), statuses = json::array();
          for (int k = 0; k < m; ++k) {
            ends.push_back(static_cast<int>(rng() % 500));
            statuses.push_back(rng() % 8 == 0 ? 2 : 0);
            // Collected over all legs: a single status other than 0 is enough to set the flag for
            // the whole answer.
            haveits = haveits || statuses.back() != 0;
          }
          steps.push_back({{"end", ends}, {"status", statuses}});
          listed.push_back(steps.back());
        }
      }
      legs.push_back({{"steps", steps}});
    }
    const Read r = ReadAnswer(ParseRouteTrafficResult, {{"traffic", {{"routes", {{{"digest", "d"}, {"legs", legs}}}}}}});
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.bundle, json({{"digest", "d"}, {"legs", {{"steps", listed}}}, {"haveits", haveits}}));
  }
}

TEST(RouteReaderLists, WalkingCitiesLegsStepsAndPois) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    json cities = json::array();
    json expected = {{"plankind", 0}};
    json wayCities = json::array();
    const int n = ListSize(rng, seed);
    for (int i = 0; i < n; ++i) {
      const bool object = rng() % 4 != 0;
      cities.push_back(object ? json{{"code", i}, {"cname", "c" + std::to_string(i)}} : NotAnEntry(rng));
      if (!object) continue;
      const json city = {{"code", i}, {"name", "c" + std::to_string(i)}};
      // The end city is decided by position, not by being the last readable one. If the final
      // entry is no object, "end_city" is missing and the earlier cities remain way point cities.
      if (i == n - 1) {
        expected["end_city"] = city;
      } else {
        wayCities.push_back(city);
      }
    }
    if (!wayCities.empty()) expected["waypoint_citys"] = wayCities;
    // Legs of steps; the first step carries the pois.
    json legs = json::array();
    json steps = json::array();
    json counts = json::array();
    // Seed 7 makes many legs, the other seeds one to three. There is always at least one leg with
    // at least one step, which the access to legs[0] further down relies on.
    const int legCount = seed % 8 == 7 ? ListSize(rng, seed) : 1 + static_cast<int>(rng() % 3);
    for (int l = 0; l < legCount; ++l) {
      // With thousands of legs each gets one step, which keeps the total size in check.
      const int k = legCount > 3 ? 1 : 1 + ListSize(rng, seed);
      json legSteps = json::array();
      for (int j = 0; j < k; ++j) {
        legSteps.push_back({{"distance", j}});
        // The expected steps run on across the legs, since the reader joins them and keeps the
        // division only in "stepcnts".
        steps.push_back({{"distance", j}, {"description", ""}});
      }
      legs.push_back({{"steps", legSteps}});
      counts.push_back({{"stepcnt", k}});
    }
    json pois = json::array();
    json poisRead = json::array();
    for (int i = ListSize(rng, seed); i > 0; --i) {
      const bool object = rng() % 4 != 0;
      pois.push_back(object ? json{{"name", "p" + std::to_string(i)}} : NotAnEntry(rng));
      if (object) poisRead.push_back({{"name", "p" + std::to_string(i)}});
    }
    legs[0]["steps"][0]["pois"] = pois;
    if (!poisRead.empty()) steps[0]["pois"] = poisRead;
    expected["routes"] = {{"legs", {{"steps", steps}, {"stepcnts", counts}, {"distance", 0}, {"duration", 0}}}};
    const json answer = {{"result", json::object()},
                         {"walk", {{"option", {{"end_city", cities}}}, {"routes", {{{"legs", legs}}}}}}};
    const Read r = ReadAnswer(ParseFootRoutePlanResult, answer);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.bundle, expected);
    // A step that is no object in the last leg: the route is not read.
    json broken = answer;
    // Placed at the very end, so the reader has taken in everything else before it meets the bad
    // step. The whole route must vanish, while the cities stay.
    broken["walk"]["routes"][0]["legs"][legCount - 1]["steps"].push_back(1);
    expected.erase("routes");
    const Read b = ReadAnswer(ParseFootRoutePlanResult, broken);
    EXPECT_EQ(b.ok, 1);
    EXPECT_EQ(b.bundle, expected);
  }
}

TEST(RouteReaderLists, TransitRoutesStepsRidesAndFares) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    json fares = json::array();
    json faresRead = json::array();
    for (int i = ListSize(rng, seed); i > 0; --i) {
      const unsigned kind = rng() % 4;
      const std::string price = std::to_string(i);
      if (kind == 0) {
        fares.push_back(NotAnEntry(rng));
      } else if (kind == 1) {
        fares.push_back({{"total_price", price}});  // no "desc": not listed
      } else {
        fares.push_back({{"desc", "d"}, {"total_price", price}});
        faresRead.push_back(fares.back());
      }
    }
    // One route of many steps, one step of many rides, many small routes.
    const auto stepOf = [&](int rides, json& read) {
      json list = json::array();
      json busline = json::array();
      for (int j = 0; j < rides; ++j) {
        const bool object = rng() % 4 != 0;
        list.push_back(object ? json{{"distance", j}} : NotAnEntry(rng));
        if (object) busline.push_back({{"distance", j}, {"instructions", ""}});
      }
      if (!busline.empty()) read.push_back({{"busline", busline}});
      return json{{"step", list}};
    };
    json routes = json::array();
    json routesRead = json::array();
    json steps = json::array();
    json stepsRead = json::array();
    steps.push_back(stepOf(ListSize(rng, seed), stepsRead));
    for (int i = ListSize(rng, seed); i > 0; --i) steps.push_back(stepOf(static_cast<int>(rng() % 3), stepsRead));
    routes.push_back({{"legs", {{{"steps", steps}}}}});
    // A route counts as read as soon as its steps are an array. If none of them yields a ride, it
    // stays in the list with empty legs.
    routesRead.push_back({{"legs", stepsRead.empty() ? json::object() : json{{"steps", stepsRead}}}});
    for (int i = ListSize(rng, seed); i > 0; --i) {
      switch (rng() % 4) {
        case 0: routes.push_back(NotAnEntry(rng)); break;
        // Steps that are no array make the route unreadable, while the empty array in the default
        // case keeps it, with its distance alone.
        case 1: routes.push_back({{"legs", {{{"steps", 1}}}}}); break;
        default:
          routes.push_back({{"legs", {{{"steps", json::array()}, {"distance", i}}}}});
          routesRead.push_back({{"legs", {{"distance", i}}}});
      }
    }
    // None of these fares sets an overall price, so the three price keys are written as empty
    // texts; "detail" appears only when something is listed.
    json taxi = {{"total_price", ""}, {"km_price", ""}, {"start_price", ""}};
    if (!faresRead.empty()) taxi["detail"] = faresRead;
    const Read r = ReadAnswer(ParseBusRoutePlanResult,
                              {{"result", 1}, {"bus", {{"option", json::object()}, {"taxi", {{"detail", fares}}}, {"routes", routes}}}});
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.bundle, json({{"plankind", 3}, {"taxi", taxi}, {"routes", routesRead}, {"have_subway", false}}));
  }
}

TEST(RouteReaderLists, RidingRoutesStepsAndSuggestions) {
  for (int seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Makes an answer list and what should be read from it side by side. Both callbacks get the
    // same i, and entries that are no objects are skipped in `kept`, which therefore keeps the
    // order of the answer.
    const auto list = [&](const std::function<json(int)>& entry, const std::function<json(int)>& read, json& kept) {
      json a = json::array();
      for (int i = ListSize(rng, seed); i > 0; --i) {
        const bool object = rng() % 4 != 0;
        a.push_back(object ? entry(i) : NotAnEntry(rng));
        if (object) kept.push_back(read(i));
      }
      return a;
    };
    json stepsRead = json::array();
    const json steps = list([](int i) { return json{{"distance", i}}; },
                            [](int i) { return json{{"distance", i}, {"instructions", ""}}; }, stepsRead);
    json routesRead = json::array();
    json routes = list([](int i) { return json{{"duration", i}}; }, [](int i) { return json{{"duration", i}}; },
                       routesRead);
    // Added last and always readable, so the expected "routes" is never empty and can be compared
    // without a special case.
    routes.push_back({{"steps", steps}});
    routesRead.push_back(stepsRead.empty() ? json::object() : json{{"steps", stepsRead}});
    const Read r = ReadAnswer(ParseBikeRoutePlanResult, {{"type", 2}, {"result", {{"routes", routes}}}});
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.bundle, json({{"type", 2}, {"routes", routesRead}}));

    json entriesRead = json::array();
    const json content = list([](int i) { return json{{"name", std::to_string(i)}, {"uid", "u"}}; },
                              [](int i) { return json{{"name", std::to_string(i)}, {"uid", "u"}}; }, entriesRead);
    // The suggestion is written because its "content" is an array, even if no entry in it can be
    // read; then it is an empty object without "list".
    json sug = json::object();
    if (!entriesRead.empty()) sug["list"] = entriesRead;
    const Read s = ReadAnswer(ParseBikeRoutePlanResult, {{"type", 1}, {"result", {{"origin", {{"content", content}}}}}});
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(s.bundle, json({{"type", 1}, {"start_sug", sug}}));
  }
}

// An answer without "traffic" succeeds with nothing written; once it is there, its first route
// must be readable. The digest is written before the legs are checked, so it remains after a
// failure. "end" and "status" must be of the same kind, and as arrays equally long and not empty.
// A step with neither is passed over, but if no step is left the read fails.
TEST(RouteReaders, RouteTraffic) {
  const std::vector<TextCase> cases = {
      {"no traffic", R"({"result": 1})", 1, "{}"},
      {"no routes", R"({"traffic": {"routes": []}})", 0, "{}"},
      {"first route not an object", R"({"traffic": {"routes": [1]}})", 0, "{}"},
      {"numbers", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": 5, "status": 3}]}]}]}})", 1,
       R"({"digest": "d1", "legs": {"steps": [{"end": [0], "status": [0]}]}, "haveits": false})"},
      {"arrays; a status not 0 sets haveits; a step with neither adds nothing",
       R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": [4, 9], "status": [0, 2]}, {}]}]}]}})", 1,
       R"({"digest": "d1", "legs": {"steps": [{"end": [4, 9], "status": [0, 2]}]}, "haveits": true})"},
      {"only steps with neither", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{}]}]}]}})", 0,
       R"({"digest": "d1"})"},
      {"unequal arrays",
       R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": [1, 2], "status": [1]}]}]}]}})", 0,
       R"({"digest": "d1"})"},
      {"empty arrays", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": [], "status": []}]}]}]}})",
       0, R"({"digest": "d1"})"},
      {"one missing", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": [1]}]}]}]}})", 0,
       R"({"digest": "d1"})"},
      {"kinds differ", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [{"end": 1, "status": [1]}]}]}]}})",
       0, R"({"digest": "d1"})"},
      {"a step not an object", R"({"traffic": {"routes": [{"digest": "d1", "legs": [{"steps": [1]}]}]}})", 0,
       R"({"digest": "d1"})"},
      {"no legs", R"({"traffic": {"routes": [{"digest": "d"}]}})", 0, R"({"digest": "d"})"},
  };
  RunTextTable(ParseRouteTrafficResult, cases);
}

}  // namespace
}  // namespace routereaderstest
