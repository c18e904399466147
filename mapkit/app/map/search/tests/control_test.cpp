#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/RoutePlanSearch.h"
#include "mapkit/app/map/search/tests/driving_shapes.h"
#include "mapkit/app/map/search/tests/search_fixture.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_framework;
using nlohmann::json;
using searchtest::Msg;
using searchtest::RouteAnswer;

namespace controltest {
namespace {

constexpr unsigned kMsg = SearchEngineMessage;

class SearchControlTest : public searchtest::SearchFixture {};

TEST_F(SearchControlTest, WalkingEndToEndAndFromTheCache) {
  service.Script("walk2", {RouteAnswer(31)});
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  const CVBundle request = WalkRequest();
  ASSERT_EQ(c->FootRoutePlan(request), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  const auto log = service.Log("walk2");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].signatureValid);
  CVString sn, en;
  RouteNodeToJson(*request.GetBundle("start"), sn);
  RouteNodeToJson(*request.GetBundle("end"), en);
  EXPECT_EQ(log[0].params.at("sn"), searchtest::U8(sn));
  EXPECT_EQ(log[0].params.at("en"), searchtest::U8(en));
  EXPECT_EQ(c->GetResult(31)->GetInt("result_type"), 31);


  // Again, at once on the message: answered from the main cache, the message
  // after the call returned.
  ASSERT_EQ(c->FootRoutePlan(request), 1);
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  EXPECT_EQ(service.Log("walk2").size(), 1u);
}

TEST_F(SearchControlTest, CancelAndSupersede) {
  peer_http::Answer slow;
  slow.delayMs = 1000;
  service.Script("walk2", {RouteAnswer(31), 0, 0, slow});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  ASSERT_TRUE(Await([&] { return service.Log("walk2").size() == 1; }));
  c->CancelSearch();
  EXPECT_EQ(c->MainExpectedType(), -1);
  time.Advance(2000);

  // Two requests: the first (slow) is superseded by the second.
  service.Script("cars", {RouteAnswer(801), 0, 0, slow});
  ASSERT_EQ(c->CarRoutePlan(CarRequest()), 1);
  ASSERT_TRUE(Await([&] { return service.Log("cars").size() == 1; }));
  service.Script("bus", {RouteAnswer(14)});
  ASSERT_EQ(c->BusRoutePlan(BusRoutePlanRequest(131, std::nullopt, *searchtest::Node(1, 1, 2, nullptr),
                                                *searchtest::Node(2, 0, 0, "b"), 0, 12, ZMRect{0, 10, 10, 0},
                                                std::nullopt)),
            1);
  ASSERT_TRUE(Await([&] { return service.Log("bus").size() == 1; }));
  time.Advance(2000);  // the slow answers are sent now, to cancelled requests
  // Only the last request posts; the cancelled walk and the superseded car
  // answer post nothing.
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 14, 0, c}}));
  ASSERT_TRUE(Await([&] { return peer.Requests().size() == 3; }));
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_EQ(c->GetResult(14)->GetInt("result_type"), 14);
}

TEST_F(SearchControlTest, FailoverResendsToTheClientRoot) {
  service.Script("cars", {RouteAnswer(801), 1, 1});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->CarRoutePlan(CarRequest()), 1);
  const auto msgs = WaitMessages(2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], (Msg{ServerFailoverMessage, 0, static_cast<long>(c->CurrentRequestId(CSearchControl::kMain)),
                          c->GetClient(CSearchControl::kMain)}));
  EXPECT_EQ(msgs[1], (Msg{kMsg, 801, 0, c}));
  const auto log = service.Log("cars");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].path.rfind("/client", 0), 0u) << log[1].path;
  EXPECT_EQ(log[1].query, log[0].query);
  EXPECT_EQ(c->GetResult(801)->GetInt("result_type"), 801);
}

// Driving answers end to end: the service's shapes, the densest among
// them, are read whole ({801, 0} and every route); an amplifying one is
// refused as unreadable ({801, 3}) with nothing read.
TEST_F(SearchControlTest, LargeDrivingAnswerIsReadWhole) {
  struct Case {
    const char* name;
    std::string answer;
    int error;
    int routes;
    int lastRouteSteps;
    int points;
  };
  // A crafted answer as the service would frame it: result type 801.
  json crafted = json::parse(searchtest::DrivingAnswer(1, 1, 65536, {std::vector<std::pair<int, int>>(604, {0, 1})}));
  crafted["result"]["type"] = 801;
  const Case cases[] = {
      {"300 steps of 200 points with traffic, a route a third",
       searchtest::ShapedDrivingAnswer({300, 200, 3, false, true, 3}), 0, 3, 100, 200},
      {"3 routes over the same 300 steps of 400 points, moves 0..9",
       searchtest::ShapedDrivingAnswer({300, 400, 3, true, true, 0, 0, 9}), 0, 3, 300, 400},
      {"one step of 65,536 traffic texts selected by 604 ranges",
       crafted.dump(), 3, 0, 0, 0},
  };
  CSearchControl* c = NewControl();
  ASSERT_NE(c, nullptr);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    service.Script("cars", {k.answer});
    c->ClearCache();  // each answer from the peer, not the last one cached
    ASSERT_EQ(c->CarRoutePlan(CarRequest()), 1);
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 801, k.error, c}}));
    const CVArray<CVBundle>* routes = c->GetResult(801)->GetBundleArray("routes");
    if (k.routes == 0) {
      EXPECT_EQ(routes, nullptr);
      continue;
    }
    ASSERT_NE(routes, nullptr);
    ASSERT_EQ(routes->GetSize(), k.routes);
    const CVArray<CVBundle>* steps = (*routes)[k.routes - 1].GetBundle("legs")->GetBundleArray("steps");
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->GetSize(), k.lastRouteSteps);
    EXPECT_EQ((*steps)[k.lastRouteSteps - 1].GetInt("path_count"), k.points);
  }
}

// Outcomes the control posts itself, over the network.
TEST_F(SearchControlTest, NetworkOutcomes) {
  struct Case {
    const char* name;
    const char* kind;  // "walk" or "bike"
    std::string text;
    int status;
    peer_http::Answer http;
    bool running;  // the clock runs on: failures after retries and time-outs
    std::vector<Msg> expected;  // ptr filled in
    size_t requests;            // requests the peer saw
  };
  peer_http::Answer emptyBody;
  emptyBody.headers = {{"X-Empty", "1"}};  // else the peer answers 404
  peer_http::Answer late;
  late.delayMs = 30000;
  peer_http::Answer gzip;
  gzip.gzip = true;
  gzip.chunked = true;
  gzip.chunkSize = 7;
  peer_http::Answer redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", "http://127.0.0.1:1/again"}};
  const std::vector<Case> cases = {
      {"closed port", "walk", RouteAnswer(31), 0, {}, true, {{kMsg, 2, 2, nullptr}}, 0},
      {"late", "walk", RouteAnswer(31), 0, late, true, {{kMsg, 2, 8, nullptr}}, 1},
      {"not JSON", "walk", "not json", 0, {}, false, {{kMsg, 2, 3, nullptr}}, 1},
      {"empty", "walk", "", 0, emptyBody, false, {{kMsg, 2, 102, nullptr}}, 1},
      {"not UTF-8", "walk", "{\"a\":\"\xff\xfe\"}", 0, {}, false, {{kMsg, 2, 102, nullptr}}, 1},
      {"status 2", "walk", RouteAnswer(31), 2, {}, false, {{kMsg, 2, 100, nullptr}}, 1},
      {"status 1 without failover", "bike", json({{"status_sdk", 0}}).dump(), 1, {}, false, {{kMsg, 2, 100, nullptr}}, 1},
      {"no result type", "walk", "{}", 0, {}, false, {{kMsg, 2, 11, nullptr}}, 1},
      {"no result type: expected riding", "bike", json({{"status_sdk", 0}, {"type", 2}, {"result", {{"routes", json::array()}}}}).dump(), 0, {}, false, {{kMsg, 34, 0, nullptr}}, 1},
      {"type 48", "walk", RouteAnswer(48), 0, {}, false, {{kMsg, 2, 13, nullptr}}, 1},
      {"type 6", "walk", RouteAnswer(6), 0, {}, false, {{kMsg, 2, 11, nullptr}}, 1},
      {"gzip in chunks", "walk", RouteAnswer(31), 0, gzip, false, {{kMsg, 31, 0, nullptr}}, 1},
      {"redirect loop", "walk", "", 0, redirect, false, {{kMsg, 2, 2, nullptr}}, 6},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = peer.Requests().size();
    const std::string qt = std::string(k.kind) == "walk" ? "walk2" : "";
    peer_mapdata::SearchScript script{k.text, k.status, k.status != 0 ? 1 : 0, k.http};
    if (qt.empty()) service.ScriptPath("/sdkproxy/lbs_iossdk/direction/v1", script);
    else service.Script(qt, script);
    const bool closed = std::string(k.name) == "closed port";
    plat::settings::Set("mapkit.host.search_api", closed ? "http://127.0.0.1:" +
                                                               std::to_string(peer_http::HttpPeer::ClosedPort())
                                                         : peer.Root());
    CSearchControl* c = NewControl();
    ASSERT_EQ(qt.empty() ? c->BikeRoutePlan(BikeRequest()) : c->FootRoutePlan(WalkRequest()), 1);
    std::vector<Msg> expected = k.expected;
    for (auto& m : expected) m.ptr = c;
    if (k.running) {
      EXPECT_TRUE(AwaitRunning([&] { return recorder.Size() >= expected.size(); }));
      plat::dispatch::RunUntilIdle();
      EXPECT_EQ(recorder.Take(), expected);
    } else {
      EXPECT_EQ(WaitMessages(expected.size()), expected);
      EXPECT_EQ(peer.Requests().size() - before, k.requests);
    }
    ReleaseControl(c);
  }
}

// An answer cut part-way is fetched again by the HTTP client itself under
// the same request id, from its first byte: the search reads the whole
// second answer, not the cut bytes in front of it, wherever the cut came.
TEST_F(SearchControlTest, AnAnswerTheClientFetchesAgainIsReadWhole) {
  const std::string body = RouteAnswer(31);
  const int64_t size = static_cast<int64_t>(body.size());
  const int64_t half = size / 2;
  // The connection closes after k bytes: a receive error.
  auto closedAfter = [](int64_t k) {
    peer_http::Answer a;
    a.dropAfter = k;
    return a;
  };
  peer_http::Answer paused;  // nothing more until past the receive time-out
  paused.pauseAfter = half;
  paused.pauseMs = 60000;
  const struct {
    const char* name;
    peer_http::Answer first;
  } cases[] = {{"closed after 1 byte", closedAfter(1)},
               {"closed half-way", closedAfter(half)},
               {"closed 1 byte short", closedAfter(size - 1)},
               {"silent half-way", paused}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Only the first attempt is cut.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    peer.Route("walk2", [first = k.first, body, attempts](const peer_mapdata::ServiceRequest&, peer_http::Answer& a) {
      a = attempts->fetch_add(1) == 0 ? first : peer_http::Answer{};
      a.body = body;
    });
    CSearchControl* c = NewControl();
    ASSERT_NE(c, nullptr);
    c->ClearCache();  // the last case's answer is cached
    ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
    EXPECT_TRUE(AwaitRunning([&] { return recorder.Size() >= 1; }));
    plat::dispatch::RunUntilIdle();
    EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{kMsg, 31, 0, c}}));
    EXPECT_EQ(attempts->load(), 2);
    ASSERT_NE(c->GetResult(31), nullptr);
    EXPECT_EQ(c->GetResult(31)->GetInt("result_type"), 31);
    ReleaseControl(c);
  }
}

// An answer still queued when its control goes is dropped: a control made
// next may get the same address and would take it for its own.
TEST_F(SearchControlTest, AReleasedControlsQueuedAnswersReachNobody) {
  CSearchControl* gone = NewControl();
  CSearchControl* kept = NewControl();
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(kept, nullptr);
  void* goneSelf = static_cast<CSearchInterface*>(gone);
  void* keptSelf = static_cast<CSearchInterface*>(kept);
  ASSERT_TRUE(_zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, 2, 8, goneSelf));
  ASSERT_TRUE(_zenmo_vi::CVMsg::PostMessage(SearchEngineMessage, 2, 9, keptSelf));
  ReleaseControl(gone);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Take(), (std::vector<Msg>{{SearchEngineMessage, 2, 9, keptSelf}}));
}

TEST_F(SearchControlTest, AnswerPastTheCapIsDroppedOnce) {
  plat::settings::Set("mapkit.search.max_answer_bytes", 128);
  json big = json::parse(RouteAnswer(31));
  big["pad"] = std::string(200, 'x');
  peer_http::Answer chunks;
  chunks.chunked = true;
  chunks.chunkSize = 16;
  service.Script("walk2", {big.dump(), 0, 0, chunks});
  CSearchControl* c = NewControl();
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 2, 101, c}}));
  // Later events of the request are ignored: a fresh request still works.
  service.Script("walk2", {RouteAnswer(31)});
  ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 31, 0, c}}));
  plat::settings::Set("mapkit.search.max_answer_bytes", 16777216);
}

// The client ends an answer past the control's cap with the data error
// 1006 and says it passed the cap: the control gives its own answer (101)
// for it, whether the length, a chunk's size or the bytes pass the cap; any
// other data error stays a network failure (2).
TEST_F(SearchControlTest, DataErrorsPastTheCapAnswer101AndOthersANetworkFailure) {
  plat::settings::Set("mapkit.search.max_answer_bytes", 128);
  const std::string small = std::string(100, ' ') + "{}";
  peer_http::Answer claims;  // a short body whose length claims more
  claims.contentLength = false;
  claims.headers.push_back({"Content-Length", "100000"});
  peer_http::Answer oneChunk;  // one chunk larger than the cap
  oneChunk.chunked = true;
  peer_http::Answer toClose;  // no length: the bytes pass the cap
  toClose.contentLength = false;
  peer_http::Answer errorPage;
  errorPage.status = 302;
  errorPage.reason = "Found";
  errorPage.headers.push_back({"Location", "http://error.example/"});
  const struct {
    const char* name;
    std::string text;
    peer_http::Answer http;
    long code;
  } cases[] = {
      {"length past the cap", small, claims, 101},
      {"chunk past the cap", std::string(200, ' ') + "{}", oneChunk, 101},
      {"bytes past the cap", std::string(200, ' ') + "{}", toClose, 101},
      {"error page", small, errorPage, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    service.Script("walk2", {k.text, 0, 0, k.http});
    CSearchControl* c = NewControl();
    ASSERT_EQ(c->FootRoutePlan(WalkRequest()), 1);
    EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 2, k.code, c}}));
    EXPECT_EQ(c->GetClient(CSearchControl::kMain)->EndedPastCap(), k.code == 101);
    ReleaseControl(c);
  }
  plat::settings::Set("mapkit.search.max_answer_bytes", 16777216);
}

TEST_F(SearchControlTest, StaleAndForeignEventsAreNotHandled) {
  CSearchControl* c = NewControl();
  CVHttpClient* main = c->GetClient(CSearchControl::kMain);
  const std::string body = RouteAnswer(31);
  const uint32_t id = c->CurrentRequestId(CSearchControl::kMain);
  _zenmo_vi::vi_map::tagHttpEventExtra old{0, 0, id + 1};
  _zenmo_vi::vi_map::tagHttpEventExtra module{0, 1, id};
  EXPECT_EQ(c->Update(main, 1004, nullptr, 0, &old), 0);
  EXPECT_EQ(c->Update(main, 1004, nullptr, 0, &module), 0);
  CVHttpClient other;
  _zenmo_vi::vi_map::tagHttpEventExtra current{0, 0, id};
  EXPECT_EQ(c->Update(&other, 1004, nullptr, 0, &current), 0);
  plat::dispatch::RunUntilIdle();
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_EQ(c->Update(main, 1011, nullptr, 0, &current), 1);
  EXPECT_EQ(WaitMessages(1), (std::vector<Msg>{{kMsg, 0, 8, c}}));
}

TEST(StripCtmParam, OnlyTheParameterNamedCtm) {
  const struct {
    const char* in;
    const char* out;
    int result;
  } cases[] = {
      {"a=1&ctm=12.5&b=2", "a=1&b=2", 1},
      {"a=1&ctm=12.5", "a=1", 1},
      {"a=1&b=2", "a=1&b=2", 0},
      {"x?wd=abcctmx&b=2", "x?wd=abcctmx&b=2", 0},
      {"x?wd=abcctmx&ctm=9", "x?wd=abcctmx", 1},
      {"x?ctm=9&b=2", "x?&b=2", 1},
  };
  for (const auto& k : cases) {
    CVString url(k.in);
    EXPECT_EQ(CSearchControl::StripCtmParam(url), k.result) << k.in;
    EXPECT_EQ(searchtest::U8(url), k.out) << k.in;
  }
}

}  // namespace
}  // namespace controltest
