// The values a route answer may hold, through the control and the peer: an
// answer at its kind's bound is read, one value more goes the way of an
// answer that does not parse (error 3 to the same control); a cached answer
// past the bound reads as a cached text that does not parse. The bounds are
// set low through their settings. Answers of real size read as today.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "mapkit/app/map/search/CommonToolSearch.h"
#include "mapkit/app/map/search/RouteReaders.h"
#include "mapkit/app/map/search/Searcher.h"
#include "mapkit/app/map/searchapi/ZMKRouteSearch.h"
#include "mapkit/app/map/searchapi/ZMSerail.h"
#include "mapkit/app/map/search/tests/district_shapes.h"
#include "mapkit/app/map/search/tests/driving_shapes.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "testing/peers/mapdata/route_answers.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Msg;
using searchtest::RouteAnswer;

namespace answerboundstest {
namespace {

constexpr unsigned kMsg = SearchEngineMessage;
constexpr const char* kRidingPath = "/sdkproxy/lbs_iossdk/direction/v1";

// Values of a JSON text as the parser counts them: every item, the root,
// each array entry and each object member.
long long Values(const json& j) {
  long long n = 1;
  if (j.is_structured())
    for (const auto& e : j) n += Values(e);
  return n;
}

// The answer grown to exactly `values` values by a list of zeros no reader
// reads.
json Padded(json answer, long long values) {
  const long long base = Values(answer);
  EXPECT_GE(values, base + 1);
  answer["pad"] = json(std::vector<int>(static_cast<size_t>(values - base - 1), 0));
  EXPECT_EQ(Values(answer), values);
  return answer;
}

class AnswerBoundsTest : public searchtest::SearchFixture {
 protected:
  void TearDown() override {
    for (const char* kind : {"driving", "transit", "walking", "riding", "route_address", "district", "route_result"})
      plat::settings::Set(std::string("mapkit.search.max_answer_values.") + kind, nullptr);
    SearchFixture::TearDown();
  }
  void Serve(const std::string& where, const std::string& answer) {
    if (where[0] == '/') service.ScriptPath(where, {answer});
    else service.Script(where, {answer});
  }
};

// Each kind at its bound and one past it: the refusal is the control's
// error for an answer that does not parse, with nothing read. A driving
// request parses with the driving bound; answers of another kind on it are
// held to their own kind's bound once their type is known.
TEST_F(AnswerBoundsTest, EachKindReadAtItsBoundRefusedOnePast) {
  const auto bus = BusRoutePlanRequest(131, std::nullopt, *searchtest::Node(1, 1, 2, nullptr),
                                       *searchtest::Node(2, 0, 0, "b"), 0, 12, ZMRect{0, 10, 10, 0}, std::nullopt);
  const json riding = {{"status_sdk", 0}, {"type", 2}, {"result", {{"routes", json::array()}}}};
  json address = peer_mapdata::RouteAddressAnswerJson();
  struct Row {
    const char* name;
    const char* kind;  // the bound's setting
    long long bound;
    const char* where;  // the peer's qt or path
    json answer;
    std::function<int(CSearchControl*)> call;
    Msg read;  // ptr filled in
    int requestClass = kSearchClassRoute;  // of the refusal
  };
  const std::vector<Row> rows = {
      {"transit", "transit", 300, "bus", json::parse(RouteAnswer(14)), [&](CSearchControl* c) { return c->BusRoutePlan(bus); },
       {kMsg, 14, 0, nullptr}},
      {"walking", "walking", 300, "walk2", json::parse(RouteAnswer(31)),
       [&](CSearchControl* c) { return c->FootRoutePlan(WalkRequest()); }, {kMsg, 31, 0, nullptr}},
      {"riding", "riding", 300, kRidingPath, riding, [&](CSearchControl* c) { return c->BikeRoutePlan(BikeRequest()); },
       {kMsg, 34, 0, nullptr}},
      {"driving (the parse bound)", "driving", 300, "cars", json::parse(RouteAnswer(801)),
       [&](CSearchControl* c) { return c->CarRoutePlan(CarRequest()); }, {kMsg, 801, 0, nullptr}},
      {"route address on a walking request", "route_address", 300, "walk2", address,
       [&](CSearchControl* c) { return c->FootRoutePlan(WalkRequest()); }, {kMsg, 23, 0, nullptr}},
      {"route address on a driving request", "route_address", 300, "cars", address,
       [&](CSearchControl* c) { return c->CarRoutePlan(CarRequest()); }, {kMsg, 23, 0, nullptr}},
      {"transit on a driving request", "transit", 300, "cars", json::parse(RouteAnswer(14)),
       [&](CSearchControl* c) { return c->CarRoutePlan(CarRequest()); }, {kMsg, 14, 0, nullptr}},
      {"district", "district", 300, "con", json::parse(searchtest::DistrictAnswerText({2, 20, 1})),
       [&](CSearchControl* c) { return c->DistrictSearch(DistrictSearchRequest("北京", std::nullopt)); },
       {kMsg, 10, 0, nullptr}, kSearchClassDistrict},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    plat::settings::Set(std::string("mapkit.search.max_answer_values.") + r.kind, r.bound);
    for (long long values : {r.bound, r.bound + 1}) {
      SCOPED_TRACE(values);
      Serve(r.where, Padded(r.answer, values).dump());
      CSearchControl* c = NewControl();
      ASSERT_NE(c, nullptr);
      Msg expected = values <= r.bound ? r.read : Msg{kMsg, r.requestClass, kSearchErrParse, nullptr};
      expected.ptr = c;
      ASSERT_EQ(r.call(c), 1);
      EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{expected}));
      // Nothing of a refused answer is read or cached.
      const CVBundle* result = c->GetResult(r.read.w);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(result->ContainsKey("result_type"), values <= r.bound);
      ReleaseControl(c);
    }
    plat::settings::Set(std::string("mapkit.search.max_answer_values.") + r.kind, nullptr);
  }
}

// A cached walking answer is parsed as the network's: past the bound it
// reads as a cached text that does not parse (0, no message, no request);
// within it, it is served from the cache.
TEST_F(AnswerBoundsTest, CachedAnswerHeldToTheSameBound) {
  const json answer = Padded(json::parse(RouteAnswer(31)), 400);
  service.Script("walk2", {answer.dump()});
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  plat::settings::Set("mapkit.search.max_answer_values.walking", 399);
  EXPECT_EQ(c->FootRoutePlan(WalkRequest()), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  plat::settings::Set("mapkit.search.max_answer_values.walking", 400);
  EXPECT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  EXPECT_EQ(service.Log("walk2").size(), 1u);
}

// The largest real answers read through the control as the reader reads
// them on its own: a driving answer of 200,000 points with a traffic run per
// point (800,000 values, past the parser's default, within the driving
// bound) and a transit answer of 10 routes of 40 steps.
TEST_F(AnswerBoundsTest, RealSizeAnswersReadAsToday) {
  json transit = peer_mapdata::TransitRouteAnswerJson();
  const json& leg = transit["bus"]["routes"][0]["legs"][0];
  json routes = json::array();
  for (int r = 0; r < 10; ++r) {
    json steps = json::array();
    for (int s = 0; s < 40; ++s) steps.push_back(leg["steps"][s % leg["steps"].size()]);
    json first = leg;
    first["steps"] = steps;
    first["distance"] = 1000 + r;
    routes.push_back({{"legs", {first}}});
  }
  transit["bus"]["routes"] = routes;
  const auto bus = BusRoutePlanRequest(131, std::nullopt, *searchtest::Node(1, 1, 2, nullptr),
                                       *searchtest::Node(2, 0, 0, "b"), 0, 12, ZMRect{0, 10, 10, 0}, std::nullopt);
  struct Row {
    const char* name;
    std::string text;
    const char* where;
    std::function<int(CSearchControl*)> call;
    int type;
    int (*reader)(const cJSON*, CVBundle&, SearchTextDecode);
    size_t routes;
    // What the public search objects read back from the result text, and
    // how much of it there must be.
    std::function<size_t(const std::string&)> readBack;
    size_t readBackCount;
  };
  const auto carRoutes = [](const std::string& text) {
    auto result = std::make_shared<ZMKDrivingRouteResult>();
    if (!ZMKRouteSearch::parseCarsRouteResult(text, result) || !result->routes()) return size_t{0};
    return result->routes()->size();
  };
  const auto busRoutes = [](const std::string& text) {
    auto route = std::make_shared<ZMBusRoute>();
    return ZMSerail::parseBusRouteResult(text, route) ? route->routeList.size() : size_t{0};
  };
  const std::vector<Row> rows = {
      {"driving, 200,000 points with traffic per point",
       searchtest::ShapedDrivingAnswer({400, 500, 2, false, true, -1}), "cars",
       [&](CSearchControl* c) { return c->CarRoutePlan(CarRequest()); }, 801, ParseCarRoutePlanResult, 2, carRoutes, 2},
      {"transit, 10 routes of 40 steps", peer_mapdata::RouteAnswerText(transit), "bus",
       [&](CSearchControl* c) { return c->BusRoutePlan(bus); }, 14, ParseBusRoutePlanResult, 10, busRoutes, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    service.Script(r.where, {r.text});
    CSearchControl* c = NewControl();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(r.call(c), 1);
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, r.type, 0, c}}));
    CVString got;
    c->GetResult(r.type)->SerializeToString(got);
    ReleaseControl(c);
    // The reader on its own, on a tree parsed without a bound.
    unsigned n = 0;
    char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(r.text.data(), static_cast<int>(r.text.size()), &n);
    ASSERT_NE(mb, nullptr);
    cJSON* tree = _zenmo_vi::cJSON_Parse(mb, 0, 1 << 30);
    _zenmo_vi::VDelete(mb);
    ASSERT_NE(tree, nullptr);
    CVBundle alone;
    alone.SetInt("result_type", r.type);
    EXPECT_EQ(r.reader(tree, alone, SearchTextDecode::kUtf8), 1);
    _zenmo_vi::cJSON_Delete(tree);
    // GetResult hands out a copy of the result.
    const CVBundle handedOut = alone;
    CVString want;
    handedOut.SerializeToString(want);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(searchtest::Json(alone)["routes"].size(), r.routes);
    // The result text is read again whole by the public objects, past the
    // parser's default bound for the driving one.
    const std::string text = ZMSerail::FromBundleText(got);
    CVBundle atDefault;
    EXPECT_EQ(atDefault.InitWithString(got) == 0, r.type == 801);
    EXPECT_EQ(Searcher::checkJson(text), r.type);
    EXPECT_EQ(r.readBack(text), r.readBackCount);
  }
}

// District boundaries are lists of numbers, two values a point: an outline
// of 300,000 points (600,015 values, past the parser's default) and one of
// 1,000,000 read through the control as the district reader reads them on
// its own, each outline one text of every point.
TEST_F(AnswerBoundsTest, DistrictOutlinesOfAMillionPointsRead) {
  for (long long points : {300000LL, 1000000LL}) {
    SCOPED_TRACE(points);
    const searchtest::DistrictShape shape{1, points, 1};
    peer_mapdata::SearchScript script;
    script.text = searchtest::DistrictAnswerText(shape);
    const std::string& text = script.text;
    service.Script("con", script);
    CSearchControl* c = NewControl();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->DistrictSearch(DistrictSearchRequest("北京", std::nullopt)), 1);
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 10, 0, c}}));
    EXPECT_EQ(service.Log("ext").size(), 0u);
    CVString got;
    c->GetResult(10)->SerializeToString(got);
    ReleaseControl(c);
    // The reader on its own, on a tree parsed without a bound.
    unsigned n = 0;
    char* mb = _zenmo_vi::CVCMMap::Utf8ToMultiByte(text.data(), static_cast<int>(text.size()), &n);
    ASSERT_NE(mb, nullptr);
    cJSON* tree = _zenmo_vi::cJSON_Parse(mb, 0, 1 << 30);
    _zenmo_vi::VDelete(mb);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(searchtest::TreeValues(tree), searchtest::DistrictAnswerValues(shape));
    CVBundle alone;
    alone.SetInt("result_type", 10);
    EXPECT_EQ(common_tool_reader::ParseDistrictResult(tree, alone, SearchTextDecode::kUtf8), 1);
    _zenmo_vi::cJSON_Delete(tree);
    // GetResult hands out a copy of the result.
    const CVBundle handedOut = alone;
    CVString want;
    handedOut.SerializeToString(want);
    EXPECT_TRUE(got == want);
    const json read = json::parse(ZMSerail::FromBundleText(got));
    ASSERT_EQ(read["polylines"].size(), 1u);
    const std::string outline = read["polylines"][0];
    EXPECT_EQ(std::count(outline.begin(), outline.end(), ','), 2 * points - 1);
    EXPECT_EQ(outline.substr(0, 17), "12950000,4830000,");
  }
}

// What a Searcher hands its observers for driving requests.
struct CarObserver : SearcherDelegate {
  void onGetExceptionInfo(long e) override { errors.push_back(e); }
  bool respondsToOnGetCarRouteResult() const override { return true; }
  void onGetCarRouteResult(const OptText& text) override { texts.push_back(text); }
  std::vector<long> errors;
  std::vector<OptText> texts;
};

// Whether the public objects read a driving result's text back: the
// bridge's route check, the route search's reader and the bundle the route
// parsers of ZMSerail read.
struct ReadBack {
  int check = -1;
  bool routes = false;
  bool bundle = false;
  bool operator==(const ReadBack& o) const { return check == o.check && routes == o.routes && bundle == o.bundle; }
};

ReadBack ReadBackDriving(const std::string& text) {
  ReadBack r;
  r.check = Searcher::checkJson(text);
  auto result = std::make_shared<ZMKDrivingRouteResult>();
  r.routes = ZMKRouteSearch::parseCarsRouteResult(text, result);
  CVBundle b;
  ZMSerail::ReadText(text, b, CSearchControl::RouteResultTextBound());
  r.bundle = b.GetInt("result_type") == 801;
  return r;
}

const ReadBack kReadBack{801, true, true};
const ReadBack kRefusedBack{0, false, false};

// The driving result the route plan search writes for an answer, on its
// own: its text and the values the text holds.
std::pair<std::string, long long> DrivingResultAlone(const std::string& answer) {
  searchtest::AnswerTree t(answer);
  CVBundle b;
  b.SetInt("result_type", 801);
  if (t.root == nullptr || ParseCarRoutePlanResult(t.root, b, SearchTextDecode::kUtf8) != 1) return {"", -1};
  // GetResult hands out a copy of the result.
  const CVBundle handedOut = b;
  CVString text;
  handedOut.SerializeToString(text);
  return {ZMSerail::FromBundleText(text), searchtest::TextValues(b)};
}

// A driving result the control reads is read back whole by the public
// objects, and one they would refuse is refused by the control on its own
// path (error 3, nothing kept or cached): the driving count refuses an
// answer whose result's text would hold more values than the read-back
// takes. The crafted answer of 120 steps of 65,536 traffic texts (787 MB by
// the byte count, whose result the public objects refused with 1024) is
// refused by the count at full size; then answers around the bound, set low,
// each decided the same way by the control and the read-back.
TEST_F(AnswerBoundsTest, DrivingResultsReadBackAsTheControlReadThem) {
  auto searcher = std::make_unique<Searcher>();
  searcher->init();
  auto observer = std::make_shared<CarObserver>();
  searcher->addObserver(observer);
  auto start = searchtest::Node(1, 12958000, 4825000, nullptr);
  auto end = searchtest::Node(2, 0, 0, "国贸");
  const auto drive = [&](const std::string& answer, bool clearCache = true) {
    observer->errors.clear();
    observer->texts.clear();
    if (clearCache) searcher->search()->ClearCache();
    peer_mapdata::SearchScript script;
    script.text = answer;
    service.Script("cars", script);
    EXPECT_TRUE(searcher->routePlanByCar(0, start, end, {}, 0, 12, ZMRect{0, 0, 0, 0}, nullptr, std::nullopt));
    EXPECT_TRUE(Await([&] {
      plat::dispatch::RunUntilIdle();
      return !observer->texts.empty() || !observer->errors.empty();
    }));
    plat::dispatch::RunUntilIdle();
  };

  const std::string crafted = searchtest::TrafficRunsAnswer(120, kMaxStepTrafficTexts);
  {
    searchtest::AnswerTree t(crafted);
    DrivingAnswerCount count;
    ASSERT_EQ(CountCarRoutePlanResult(t.root, SearchTextDecode::kUtf8, count), 1);
    EXPECT_TRUE(count.refused);
    EXPECT_LT(count.bytes, kRouteBytesCap);
    EXPECT_GT(count.values, 120 * kMaxStepTrafficTexts);
    std::printf("crafted: %zu bytes, counted %lld bytes, %lld values\n", crafted.size(), count.bytes, count.values);
  }
  const size_t asked = service.Log("cars").size();
  drive(crafted);
  EXPECT_EQ(observer->errors, std::vector<long>{kSearchErrParse});
  EXPECT_TRUE(observer->texts.empty());
  EXPECT_FALSE(searcher->search()->GetResult(801)->ContainsKey("routes"));
  EXPECT_EQ(service.Log("cars").size(), asked + 1);
  // Not cached: the same request goes to the service again.
  drive(crafted, false);
  EXPECT_EQ(observer->errors, std::vector<long>{kSearchErrParse});
  EXPECT_EQ(service.Log("cars").size(), asked + 2);

  constexpr long long kBound = 4000;
  for (const auto& shape : searchtest::KnobbedDrivingAnswers()) {
    SCOPED_TRACE(shape.name);
    plat::settings::Set("mapkit.search.max_answer_values.route_result", nullptr);
    const long long base = DrivingResultAlone(shape.answer(1)).second;
    ASSERT_GT(base, 0);
    for (long long more : {-1, 0, 1}) {
      SCOPED_TRACE(more);
      const std::string answer = shape.answer(1 + kBound - base + more);
      plat::settings::Set("mapkit.search.max_answer_values.route_result", nullptr);
      const auto [text, values] = DrivingResultAlone(answer);
      ASSERT_EQ(values, kBound + more);
      plat::settings::Set("mapkit.search.max_answer_values.route_result", kBound);
      drive(answer);
      const bool read = observer->texts.size() == 1 && observer->texts[0] == text;
      const ReadBack back = ReadBackDriving(text);
      EXPECT_EQ(read, values <= kBound);
      EXPECT_EQ(back, values <= kBound ? kReadBack : kRefusedBack);
      if (!read) {
        EXPECT_EQ(observer->errors, std::vector<long>{kSearchErrParse});
      }
      std::printf("%s, %lld values (bound %lld): control %s, read-back %s\n", shape.name, values, kBound,
                  read ? "read" : "refused", back == kReadBack ? "read" : back == kRefusedBack ? "refused" : "mixed");
    }
  }
}

// The route traffic reader has no control in front of it: it counts what it
// will build and refuses past its cap with nothing written.
TEST(RouteTrafficBound, ReadAtTheCapRefusedPastIt) {
  const auto answer = [](int steps, int entries) {
    json list = json::array();
    for (int i = 0; i < steps; ++i)
      list.push_back({{"end", std::vector<int>(static_cast<size_t>(entries), 1)},
                      {"status", std::vector<int>(static_cast<size_t>(entries), i % 2)}});
    return json{{"traffic", {{"routes", {{{"digest", "d"}, {"legs", {{{"steps", list}}, {{"steps", {{{"end", 2}, {"status", 0}}}}}}}}}}}}};
  };
  struct Row {
    int steps;
    int entries;
  };
  for (const Row& r : {Row{100, 1}, Row{10, 50}, Row{1, 1000}}) {
    SCOPED_TRACE(r.steps);
    searchtest::AnswerTree t(answer(r.steps, r.entries));
    // The listed steps and their entries, the second leg's step one entry.
    const long long cap = (r.steps + 1) * kRouteTrafficStepBytes +
                          (static_cast<long long>(r.steps) * r.entries + 1) * kRouteTrafficEntryBytes;
    CVBundle read;
    EXPECT_EQ(ParseRouteTrafficResultWithin(t.root, read, SearchTextDecode::kUtf8, cap), 1);
    const json j = searchtest::Json(read);
    EXPECT_EQ(j["legs"]["steps"].size(), static_cast<size_t>(r.steps + 1));
    EXPECT_EQ(j["haveits"], r.steps > 1);
    CVBundle refused;
    EXPECT_EQ(ParseRouteTrafficResultWithin(t.root, refused, SearchTextDecode::kUtf8, cap - 1), 0);
    CVArray<CVString> keys;
    refused.GetKeys(keys);
    EXPECT_EQ(keys.GetSize(), 0);
    // The default cap reads it as the cap at its edge does.
    CVBundle plain;
    EXPECT_EQ(ParseRouteTrafficResult(t.root, plain, SearchTextDecode::kUtf8), 1);
    EXPECT_EQ(searchtest::Json(plain), j);
  }
}

}  // namespace
}  // namespace answerboundstest
