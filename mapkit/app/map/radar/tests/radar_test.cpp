/*
 * Exercises the radar manager, the ZMRadar bridge and the control under them against a scripted
 * HTTP service. The fixture tests script an answer for a path, send a request, wait for the
 * delegate to record the outcome, and then compare the service's log with the URLs expected.
 * Settings such as the host are put in place before the bridge is made again, because a new
 * control comes only with a new engine. The RadarAnswer tests use no network: they hand parsed
 * JSON straight to CNearbyRadar and read back the bundle it stored.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/app/map/cloud/tests/cloud_fixture.h"
#include "mapkit/app/map/radar/RadarControl.h"
#include "mapkit/app/map/radar/ZMKRadarManager.h"
#include "mapkit/vi/com/util/json/cJSON.h"
#include "mapkit/vi/vos/vbase/VCMMap.h"
#include "mapkit/engine/services/device/ZMSDKUDID.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace radartest {
namespace {

using cloudtest::KitFixture;

// Tests append upload_poi, delete_poi or nearby to this prefix, both to script answers and to read
// the log.
const std::string kBase = "/sdkproxy/lbs_iossdk/RadarService/";

// Records what the manager reports. answersAuto decides whether it offers a report to the
// automatic upload, and comment marks that report, so the service's log shows whose report was
// sent.
class Delegate : public ZMKRadarManagerDelegate {
 public:
  explicit Delegate(bool answersAuto = false, std::string comment = "") : auto_(answersAuto), comment_(comment) {}
  bool respondsToOnGetRadarUploadResult() const override { return true; }
  void onGetRadarUploadResult(int c) override { uploads.push_back(c); }
  bool respondsToOnGetRadarClearMyInfoResult() const override { return true; }
  void onGetRadarClearMyInfoResult(int c) override { clears.push_back(c); }
  bool respondsToOnGetRadarNearbySearchResult() const override { return true; }
  void onGetRadarNearbySearchResult(const std::optional<ZMKRadarNearbyResult>& r, int c) override {
    nearby.push_back({r, c});
  }
  bool respondsToGetRadarAutoUploadInfo() const override { return auto_; }
  std::optional<ZMKRadarUploadInfo> getRadarAutoUploadInfo() override {
    // Counted apart from the log because a delegate can be asked without its report being sent.
    ++asked;
    return ZMKRadarUploadInfo{{39.9, 116.4}, comment_};
  }
  std::vector<int> uploads, clears;
  std::vector<std::pair<std::optional<ZMKRadarNearbyResult>, int>> nearby;
  int asked = 0;

 private:
  bool auto_;
  std::string comment_;
};

// Sits directly on the bridge and keeps the result numbers before the manager turns them into
// error codes. texts grows with each nearby outcome, null text included, so its size also serves
// to count those outcomes.
class RawDelegate : public ZMRadarDelegate {
 public:
  void handleRadarUploadResult(int64_t n) override { got.push_back({kRadarUpload, n}); }
  void handleRadarClearResult(int64_t n) override { got.push_back({kRadarClear, n}); }
  void handleRadarNearbyResult(int64_t n, const std::optional<std::string>& t) override {
    got.push_back({kRadarNearby, n});
    texts.push_back(t);
  }
  std::vector<std::pair<int, int64_t>> got;
  std::vector<std::optional<std::string>> texts;
};

class RadarTest : public KitFixture {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    // Default answers for reports and clearing. The nearby path has none here, so a test that
    // searches must script it first.
    service.ScriptPath(kBase + "upload_poi", {Ok()});
    service.ScriptPath(kBase + "delete_poi", {Ok()});
  }
  void Release() override {
    if (manager_) {
      // The fixture's own reference goes before the shared instance is released, so it does not
      // keep the manager alive past that call.
      manager_.reset();
      ZMKRadarManager::releaseRadarManagerInstance();
    }
    radar.reset();
    radar2.reset();
  }
  static std::string Ok() { return json({{"status", 0}}).dump(); }
  std::shared_ptr<ZMKRadarManager> Manager() {
    manager_ = ZMKRadarManager::getRadarManagerInstance();
    return manager_;
  }
  // The URL as sent, without ctm and the signature; the signature checked.
  std::string Sent(const peer_mapdata::ServiceRequest& r) {
    EXPECT_TRUE(r.signedQuery);
    EXPECT_TRUE(r.signatureValid);
    std::string url = peer.Root() + r.url;
    // Drops everything from the signature on. In a URL without one, find returns npos and substr
    // keeps the whole text. Expected URLs go through NoCtm as well, so the time parameter cannot
    // make the two sides differ.
    return NoCtm(url.substr(0, url.find("&sign=")));
  }
  std::string M() { return peer.Root() + kBase; }
  // One text per logged request, in the log's order. Tests give their reports different comments,
  // so this shows at once which were sent, which are missing and in what order.
  std::vector<std::string> Comments(const std::string& path) {
    std::vector<std::string> out;
    for (auto& r : service.Log(kBase + path)) out.push_back(r.params["comments"]);
    return out;
  }

  std::shared_ptr<ZMKRadarManager> manager_;
  std::unique_ptr<ZMRadar> radar, radar2;
};

TEST_F(RadarTest, ReportsAndAutoUpload) {
  auto m = Manager();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->userId(), ZMSDKUDID::Value());  // fresh: the device id
  m->setUserId("u 1");
  m->setUserId(std::nullopt);  // changes nothing
  EXPECT_EQ(m->userId(), "u 1");
  auto d1 = std::make_shared<Delegate>(true, "one");
  auto d2 = std::make_shared<Delegate>(true, "two");
  m->addRadarManagerDelegate(d1);
  // A second entry would give d1 two callbacks for one report, and the wait for exactly one upload
  // below would then miss its count.
  m->addRadarManagerDelegate(d1);  // listed once
  m->addRadarManagerDelegate(d2);

  ZMKRadarUploadInfo info{{39.9, 116.4}, "你好"};
  const std::string P = CommonParams(true);
  ASSERT_TRUE(m->uploadInfoRequest(&info));
  ASSERT_TRUE(Await([&] { return d1->uploads.size() == 1 && d2->uploads.size() == 1; }));
  EXPECT_EQ(d1->uploads[0], 0);
  auto log = service.Log(kBase + "upload_poi");
  ASSERT_EQ(log.size(), 1u);
  // The space in the user id becomes %20 and each of the two Chinese characters becomes three
  // percent-encoded UTF-8 bytes. Coordinates are written with six decimals, longitude first.
  EXPECT_EQ(Sent(log[0]), NoCtm(M() + "upload_poi?userid=u%201&coord_type=3&longitude=116.400000&latitude=39.900000"
                                      "&comments=%E4%BD%A0%E5%A5%BD" + P));
  time.Advance(3000);
  // Too soon after the report before it. Another 2000 is enough, so a refused try does not start
  // the wait again: otherwise the next report would come only 2000 after this one and be refused
  // too.
  EXPECT_FALSE(m->uploadInfoRequest(&info));
  time.Advance(2000);
  EXPECT_TRUE(m->uploadInfoRequest(&info));
  EXPECT_FALSE(m->uploadInfoRequest(nullptr));
  ASSERT_TRUE(Await([&] { return d1->uploads.size() == 2; }));
  // Two reports from three further calls: neither the early one nor the null one reached the
  // service.
  EXPECT_EQ(service.Log(kBase + "upload_poi").size(), 2u);

  // The timer: at once, then every 5 s; only the first delegate's report per tick.
  time.Advance(5000);
  // The 2.0 asked for does not give reports two seconds apart. Each turn of the loop below covers
  // 4700 + 300 = 5000 and adds a single report.
  m->startAutoUpload(2.0);
  m->startAutoUpload(2.0);  // changes nothing
  ASSERT_TRUE(Await([&] { return service.Log(kBase + "upload_poi").size() == 3; }));
  EXPECT_EQ(d1->asked, 1);
  // The second delegate is asked as well, although its "two" does not turn up among the comments
  // checked below.
  EXPECT_EQ(d2->asked, 1);
  for (int tick = 1; tick <= 2; ++tick) {
    time.Advance(5000 - 300);
    ASSERT_TRUE(Await([&] { return service.Log(kBase + "upload_poi").size() == static_cast<size_t>(3 + tick); }));
    time.Advance(300);
  }
  // Two reports by hand, one when the timer started and two from the loop: 2 + 1 + 2 = 5.
  EXPECT_EQ(Comments("upload_poi"), (std::vector<std::string>{"你好", "你好", "one", "one", "one"}));
  m->stopAutoUpload();
  // Two timer periods pass and the queue is drained repeatedly, so a timer still running would
  // have had the chance to add a sixth report.
  time.Advance(10000);
  for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
  EXPECT_EQ(service.Log(kBase + "upload_poi").size(), 5u);

  // Clearing.
  ASSERT_TRUE(m->clearMyInfoRequest());
  ASSERT_TRUE(Await([&] { return d1->clears.size() == 1; }));
  EXPECT_EQ(d1->clears[0], 0);
  auto clears = service.Log(kBase + "delete_poi");
  ASSERT_EQ(clears.size(), 1u);
  // Clearing needs just the user: no coordinates and no comments go with the common parameters.
  EXPECT_EQ(Sent(clears[0]), NoCtm(M() + "delete_poi?userid=u%201" + CommonParams(true)));
}

// One entry as the service sends it. location holds longitude before latitude, so {116.4, 39.9}
// must come back as latitude 39.9 and longitude 116.4.
json Poi(const std::string& user) {
  return {{"userid", user}, {"comments", "c"}, {"location", {116.4, 39.9}}, {"distance", 12},
          {"mb", "phone"},  {"os", "os1"},     {"ctm", 1699999999.5}};
}

TEST_F(RadarTest, NearbySearch) {
  auto m = Manager();
  m->setUserId("u 1");
  auto d = std::make_shared<Delegate>();
  m->addRadarManagerDelegate(d);
  ZMKRadarNearbySearchOption o;
  EXPECT_FALSE(m->getRadarNearbySearchRequest(&o));  // no centre and no report yet
  EXPECT_FALSE(m->getRadarNearbySearchRequest(nullptr));

  // The third element, 5, is not an object. It must be skipped without spoiling the two entries
  // before it.
  service.ScriptPath(kBase + "nearby",
                     {json({{"status", 0}, {"total", 23}, {"pois", {Poi("a"), Poi("b"), 5}}}).dump()});
  o.centerPt = {39.9, 116.4};
  o.radius = 1000;
  // Type 3 sets by 1 and rule 0, which is sortby=ctm:-1 in the URL, with the colon written as %3A.
  o.sortType = 3;
  o.dateRange = ZMKDateRange{1699990000.0, 1700000000.0};
  o.setPageCapacity(10);
  const std::string P = CommonParams(true);
  ASSERT_TRUE(m->getRadarNearbySearchRequest(&o));
  ASSERT_TRUE(Await([&] { return d->nearby.size() == 1; }));
  auto log = service.Log(kBase + "nearby");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(Sent(log[0]), NoCtm(M() + "nearby?userid=u%201&coord_type=3&longitude=116.400000&latitude=39.900000"
                                      "&radius=1000&page_index=0&page_size=10&sortby=ctm%3A-1"
                                      "&filter=ctm%3A1699990000.000000%2C1700000000.000000" + P));
  ASSERT_EQ(d->nearby[0].second, 0);
  ASSERT_TRUE(d->nearby[0].first.has_value());
  const ZMKRadarNearbyResult& r = *d->nearby[0].first;
  // The total is taken as served and not counted from the entries. At 10 a page, 23 needs 3 pages,
  // while currNum counts the two entries that were kept.
  EXPECT_EQ(r.totalNum, 23);
  EXPECT_EQ(r.pageNum, 3);
  EXPECT_EQ(r.currNum, 2);
  EXPECT_EQ(r.pageIndex, 0);
  ASSERT_EQ(r.infoList.size(), 2u);
  EXPECT_EQ(r.infoList[0].userId, "a");
  EXPECT_EQ(r.infoList[1].userId, "b");
  EXPECT_EQ(r.infoList[0].extInfo, "c");
  EXPECT_EQ(r.infoList[0].mobileType, "phone");
  EXPECT_EQ(r.infoList[0].osType, "os1");
  EXPECT_DOUBLE_EQ(r.infoList[0].pt.latitude, 39.9);
  EXPECT_DOUBLE_EQ(r.infoList[0].pt.longitude, 116.4);
  EXPECT_EQ(r.infoList[0].distance, 12u);
  EXPECT_DOUBLE_EQ(r.infoList[0].timeStamp, 1699999999.5);

  // Sorts 0-2; a range of one instant sends no filter.
  const std::vector<std::pair<int, std::string>> sorts = {
      {0, "sortby=distance%3A1"}, {1, "sortby=distance%3A-1"}, {2, "sortby=ctm%3A1"}, {9, "sortby=distance%3A1"}};
  // With equal ends the bridge's strict less-than test fails, so it leaves time_interval out of
  // the bundle.
  o.dateRange = ZMKDateRange{1700000000.0, 1700000000.0};
  // Type 9 has no row in SortFields and falls to the default, the same order as type 0.
  for (const auto& [type, text] : sorts) {
    SCOPED_TRACE(type);
    o.sortType = type;
    const size_t before = d->nearby.size();
    ASSERT_TRUE(m->getRadarNearbySearchRequest(&o));
    ASSERT_TRUE(Await([&] { return d->nearby.size() == before + 1; }));
    const std::string url = service.Log(kBase + "nearby").back().url;
    // The & on both sides makes the match cover one whole parameter, so a longer value that merely
    // starts with this text does not pass.
    EXPECT_NE(url.find("&" + text + "&"), std::string::npos) << url;
    EXPECT_EQ(url.find("&filter="), std::string::npos);
  }

  // "total" 0 without "pois": null and 1.
  service.ScriptPath(kBase + "nearby", {json({{"status", 0}, {"total", 0}}).dump()});
  ASSERT_TRUE(m->getRadarNearbySearchRequest(&o));
  // One outcome from the first search, four from the sorts and this one make 6.
  ASSERT_TRUE(Await([&] { return d->nearby.size() == 6; }));
  EXPECT_FALSE(d->nearby.back().first.has_value());
  EXPECT_EQ(d->nearby.back().second, 1);

  // Centre (0, 0) after a report: that point, left in the option.
  ZMKRadarUploadInfo info{{30.5, 114.3}, ""};
  // The bridge remembers this point when the report is made, and the next search picks it up
  // because its option still has centre (0, 0).
  ASSERT_TRUE(m->uploadInfoRequest(&info));
  ZMKRadarNearbySearchOption around;
  ASSERT_TRUE(m->getRadarNearbySearchRequest(&around));
  EXPECT_DOUBLE_EQ(around.centerPt.latitude, 30.5);
  EXPECT_DOUBLE_EQ(around.centerPt.longitude, 114.3);
  ASSERT_TRUE(Await([&] { return d->nearby.size() == 7; }));
  EXPECT_EQ(service.Log(kBase + "nearby").back().params["latitude"], "30.500000");
  // The centre was filled in by the search before, so the zero radius alone is what refuses this
  // one.
  around.radius = 0;
  EXPECT_FALSE(m->getRadarNearbySearchRequest(&around));

  // Page size 0 at the control: 0, no request.
  ZMRadarEngine* engine = ZMRadarEngine::CurrentInstance();
  ASSERT_NE(engine, nullptr);
  // Built by hand because setPageCapacity ignores 0, so an option could not carry this count down
  // to the control.
  CVBundle b;
  b.SetString(CVString("user_id"), CVString("u"));
  b.SetInt(CVString("count"), 0);
  const size_t sent = service.Log(kBase + "nearby").size();
  EXPECT_EQ(engine->Control()->NearbySearch(b), 0);
  // Gives a request sent by mistake time to reach the log before the sizes are compared.
  time.Advance(100);
  EXPECT_EQ(service.Log(kBase + "nearby").size(), sent);

  // gzip and chunked answers give the same bundle.
  std::vector<std::optional<std::string>> bundles;
  // A bridge beside the manager, on the same engine. Its raw delegate sees the serialized bundle
  // itself, before the manager makes a result object of it.
  radar = std::make_unique<ZMRadar>();
  auto raw = std::make_shared<RawDelegate>();
  radar->setDelegate(raw);
  const std::string answer = json({{"status", 0}, {"total", 2}, {"pois", {Poi("你"), Poi("b")}}}).dump();
  peer_http::Answer gzip;
  gzip.gzip = true;
  peer_http::Answer chunked;
  chunked.chunked = true;
  // Seven bytes split names and values: the first chunk is {"pois" and the second ends inside the
  // name "comments", so the pieces must be joined before parsing.
  chunked.chunkSize = 7;
  for (const auto& a : {gzip, chunked}) {
    service.ScriptPath(kBase + "nearby", {answer, 0, 0, a});
    ZMKRadarNearbySearchOption p;
    p.centerPt = {1, 2};
    // Waiting for growth by one ties the text read below to this request and not to an earlier
    // one.
    const size_t before = raw->texts.size();
    ASSERT_TRUE(radar->getRadarNearbySearchRequest(&p, "u"));
    ASSERT_TRUE(Await([&] { return raw->texts.size() == before + 1; }));
    ASSERT_TRUE(raw->texts.back().has_value());
    bundles.push_back(raw->texts.back());
  }
  EXPECT_EQ(bundles[0], bundles[1]);
  // Equal bundles could both be damaged in the same way, so this also checks that the multi-byte
  // user name came through.
  EXPECT_NE(bundles[0]->find("你"), std::string::npos);
}

TEST_F(RadarTest, Outcomes) {
  radar = std::make_unique<ZMRadar>();
  auto raw = std::make_shared<RawDelegate>();
  radar->setDelegate(raw);
  peer_http::Answer emptyBody;
  emptyBody.headers = {{"X-Empty", "1"}};
  peer_http::Answer late;
  // The body says status 0, so outcome 8 can come only from giving up before the 21 seconds are
  // over, not from reading the answer.
  late.delayMs = 21000;
  peer_http::Answer redirect;
  redirect.status = 302;
  redirect.reason = "Found";
  redirect.headers = {{"Location", "http://127.0.0.1:1/again"}};
  auto st = [](int s) { return json({{"status", s}}).dump(); };
  // One way for a request to end. text and http make the answer, closed sends the request to a
  // port nobody listens on, and running selects AwaitRunning for the wait. number is what the
  // bridge reports and code what the manager makes of it.
  struct Case {
    const char* name;
    std::string text;
    peer_http::Answer http;
    bool closed;
    bool running;
    int64_t number;
    int code;
  };
  // Numbers keep apart what codes merge: statuses 101 and 105 give 500 and 504, and both become
  // code 6. An unlisted status, a missing one and text that is not JSON all end as 3, code 1.
  const std::vector<Case> cases = {
      {"101", st(101), {}, false, false, 500, 6},   {"201", st(201), {}, false, false, 502, 8},
      {"202", st(202), {}, false, false, 503, 9},   {"105", st(105), {}, false, false, 504, 6},
      {"107", st(107), {}, false, false, 505, 1},   {"502", st(502), {}, false, false, 506, 2},
      {"3003", st(3003), {}, false, false, 507, 7}, {"104", st(104), {}, false, false, 508, 5},
      {"501", st(501), {}, false, false, 501, 1},   {"7", st(7), {}, false, false, 3, 1},
      {"no status", "{}", {}, false, false, 3, 1},  {"not JSON", "nope", {}, false, false, 3, 1},
      {"empty body", "", emptyBody, false, false, 102, 1},
      {"closed port", st(0), {}, true, true, 2, 3},
      {"late", st(0), late, false, true, 8, 4},
      {"302 loop", "", redirect, false, false, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::settings::Set("mapkit.host.search_api",
                        c.closed ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                                 : peer.Root());
    // The builder reads the host when the control is made.
    radar.reset();
    // The reset must come first. Assigning straight over the old bridge would build the new one
    // while the old still held the engine, and the control with the former host would live on.
    radar = std::make_unique<ZMRadar>();
    radar->setDelegate(raw);
    service.ScriptPath(kBase + "delete_poi", {c.text, 0, 0, c.http});
    const size_t before = raw->got.size();
    ASSERT_TRUE(radar->clearMyInfoRequest("u"));
    if (c.running) ASSERT_TRUE(AwaitRunning([&] { return raw->got.size() == before + 1; }));
    else ASSERT_TRUE(Await([&] { return raw->got.size() == before + 1; }));
    EXPECT_EQ(raw->got.back(), std::make_pair(static_cast<int>(kRadarClear), c.number));
    // The mapping is a static call on the number, so no manager has to exist for it.
    EXPECT_EQ(ZMKRadarManager::getErrorCodeWithResStatus(c.number), c.code);
  }
  EXPECT_EQ(ZMKRadarManager::getErrorCodeWithResStatus(404), 3);

  // Past the cap: 101, the rest of that answer ignored.
  plat::settings::Set("mapkit.host.search_api", peer.Root());
  // The answer scripted below runs past 500 bytes in chunks of 16. Four chunks fill the 64 allowed
  // and the fifth goes over.
  plat::settings::Set("mapkit.radar.max_answer_bytes", 64);
  radar.reset();
  radar = std::make_unique<ZMRadar>();
  radar->setDelegate(raw);
  peer_http::Answer chunks;
  chunks.chunked = true;
  chunks.chunkSize = 16;
  service.ScriptPath(kBase + "delete_poi", {json({{"status", 0}, {"pad", std::string(500, 'p')}}).dump(), 0, 0, chunks});
  const size_t before = raw->got.size();
  ASSERT_TRUE(radar->clearMyInfoRequest("u"));
  ASSERT_TRUE(Await([&] { return raw->got.size() == before + 1; }));
  // Lets the remaining chunks arrive. The count must stay at one more, since a single request may
  // report a single outcome.
  time.Advance(200);
  for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
  ASSERT_EQ(raw->got.size(), before + 1);
  EXPECT_EQ(raw->got.back().second, 101);
  // The client ends an answer whose length passes the cap with a data error
  // and says so: 101 as well. Another data error (a redirect to an error
  // page) stays a network failure.
  peer_http::Answer claims;
  // Turns off the peer's own length so that the header below can claim 100000. The body is a short
  // status 0, so it is the claim that passes the cap, not the bytes received.
  claims.contentLength = false;
  claims.headers = {{"Content-Length", "100000"}};
  peer_http::Answer errorPage;
  errorPage.status = 302;
  errorPage.reason = "Found";
  errorPage.headers = {{"Location", "http://error.example/"}};
  // Both answers break off with a data error in the client; 101 and 2 show that the two causes are
  // still told apart.
  for (const auto& [http, number] : {std::make_pair(claims, 101), std::make_pair(errorPage, 2)}) {
    SCOPED_TRACE(number);
    service.ScriptPath(kBase + "delete_poi", {st(0), 0, 0, http});
    const size_t sent = raw->got.size();
    ASSERT_TRUE(radar->clearMyInfoRequest("u"));
    ASSERT_TRUE(Await([&] { return raw->got.size() == sent + 1; }));
    EXPECT_EQ(raw->got.back(), std::make_pair(static_cast<int>(kRadarClear), static_cast<int64_t>(number)));
  }
  // Lifts the cap from 64 to 16777216 bytes, so that answers after this point are not cut short by
  // it.
  plat::settings::Set("mapkit.radar.max_answer_bytes", 16 * 1024 * 1024);

  // A message whose pointer is another object is ignored.
  int other = 0;
  // Kind and number are those of a successful clear; only the sender differs from the engine's
  // control, and that comparison must stop it before the delegate.
  RadarMsgParam foreign{&other, RadarEngineMessage, kRadarClear, 0};
  radar->onRadarEngineNotification(foreign);
  // One outcome for the padded answer and two from the loop make 3; the foreign message added
  // none.
  EXPECT_EQ(raw->got.size(), before + 3);
}

// A nearby answer of as many values as its bound is stored; one value more
// is refused as an answer that is not JSON (3, no result).
TEST_F(RadarTest, AnAnswerPastItsValueBoundIsRefused) {
  radar = std::make_unique<ZMRadar>();
  auto raw = std::make_shared<RawDelegate>();
  radar->setDelegate(raw);
  // The root, "status", "pois" and two values an entry: 23 values for 10.
  auto answer = [](int entries) {
    json pois = json::array();
    for (int i = 0; i < entries; ++i) pois.push_back({{"ctm", i}});
    return json({{"status", 0}, {"pois", pois}}).dump();
  };
  plat::settings::Set("mapkit.radar.max_answer_values", 23);
  // Ten entries make 3 + 2 × 10 = 23 values, just on the bound, and eleven make 3 + 2 × 11 = 25,
  // past it.
  for (const auto& [entries, number] : {std::make_pair(10, 0), std::make_pair(11, 3)}) {
    SCOPED_TRACE(entries);
    service.ScriptPath(kBase + "nearby", {answer(entries), 0, 0, {}});
    ZMKRadarNearbySearchOption p;
    p.centerPt = {1, 2};
    const size_t before = raw->texts.size();
    ASSERT_TRUE(radar->getRadarNearbySearchRequest(&p, "u"));
    ASSERT_TRUE(Await([&] { return raw->texts.size() == before + 1; }));
    // Refusal is reported like any other unreadable answer: kind nearby, number 3 and no text.
    EXPECT_EQ(raw->got.back(), std::make_pair(static_cast<int>(kRadarNearby), static_cast<int64_t>(number)));
    if (number == 0) {
      ASSERT_TRUE(raw->texts.back().has_value());
      // All ten entries must be there; an answer on the bound is stored whole, not trimmed.
      EXPECT_EQ(json::parse(*raw->texts.back())["contents"].size(), 10u);
    } else {
      EXPECT_FALSE(raw->texts.back().has_value());
    }
  }
  plat::settings::Set("mapkit.radar.max_answer_values", 0);  // the default
  // The eleven entries refused above now pass, so a setting of 0 does not mean that no values are
  // allowed.
  service.ScriptPath(kBase + "nearby", {answer(11), 0, 0, {}});
  ZMKRadarNearbySearchOption p;
  p.centerPt = {1, 2};
  const size_t before = raw->texts.size();
  ASSERT_TRUE(radar->getRadarNearbySearchRequest(&p, "u"));
  ASSERT_TRUE(Await([&] { return raw->texts.size() == before + 1; }));
  EXPECT_EQ(raw->got.back().second, 0);
}

TEST_F(RadarTest, QueuedReportsAndEngineLifetime) {
  radar = std::make_unique<ZMRadar>();
  auto raw = std::make_shared<RawDelegate>();
  radar->setDelegate(raw);
  peer_http::Answer slow;
  slow.delayMs = 1000;
  service.ScriptPath(kBase + "upload_poi", {Ok(), 0, 0, slow});
  ASSERT_TRUE(radar->uploadInfoRequest("u", {39.9, 116.4}, "1"));
  // The slow first report must be at the service before the others are made, so that they queue up
  // behind it.
  ASSERT_TRUE(Await([&] { return service.Log(kBase + "upload_poi").size() == 1; }));
  // Each of the six calls returns true, even the one whose report is dropped later. True means
  // accepted for sending, not sent.
  for (int i = 2; i <= 7; ++i) EXPECT_TRUE(radar->uploadInfoRequest("u", {39.9, 116.4}, std::to_string(i)));
  ASSERT_TRUE(AwaitRunning([&] { return raw->got.size() == 6; }));
  // Five reports can wait. When "7" comes in, "2" is the oldest waiting and gives way, which
  // leaves the one in flight and five more: 1 + 5 = 6.
  EXPECT_EQ(Comments("upload_poi"), (std::vector<std::string>{"1", "3", "4", "5", "6", "7"}));
  // The dropped report has no outcome of its own, so six results stand for seven accepted calls.
  for (auto& g : raw->got) EXPECT_EQ(g, std::make_pair(static_cast<int>(kRadarUpload), int64_t{0}));
  EXPECT_FALSE(radar->uploadInfoRequest("u", {0, 0}, "x"));

  // Two bridges: the engine lives while one does.
  radar2 = std::make_unique<ZMRadar>();
  EXPECT_EQ(ZMRadar::LiveCount(), 2);
  // The live count falls from 2 to 1 here, so the engine stays; the reset after it brings the
  // count to 0 and removes the engine.
  radar.reset();
  EXPECT_NE(ZMRadarEngine::CurrentInstance(), nullptr);
  radar2.reset();
  EXPECT_EQ(ZMRadarEngine::CurrentInstance(), nullptr);
}

// An answer whose connection closes part-way is fetched again by the client
// under the same request id and handed on from its first byte: a nearby
// search stores the answer's entries as served and a report posts its
// status, on both clients, wherever the cut came. Every attempt cut stays a
// network failure.
TEST_F(RadarTest, AnAnswerCutAndFetchedAgainIsReadAlone) {
  radar = std::make_unique<ZMRadar>();
  auto raw = std::make_shared<RawDelegate>();
  radar->setDelegate(raw);
  json pois = json::array();
  for (int i = 0; i < 30; ++i) pois.push_back(Poi("user" + std::to_string(i)));
  const std::string answer = json({{"status", 0}, {"total", 30}, {"pois", pois}}).dump();
  const int64_t size = static_cast<int64_t>(answer.size());
  // The concrete type is needed for PendingBytes. The pointer belongs to the engine and holds only
  // while radar keeps that alive.
  auto* control = dynamic_cast<CRadarControl*>(ZMRadarEngine::CurrentInstance()->Control());
  ASSERT_NE(control, nullptr);
  // Sends on one path and waits for its outcome.
  auto ask = [&](bool nearby) {
    const size_t before = raw->got.size();
    if (nearby) {
      ZMKRadarNearbySearchOption o;
      o.centerPt = {39.9, 116.4};
      EXPECT_TRUE(radar->getRadarNearbySearchRequest(&o, "u"));
    } else {
      EXPECT_TRUE(radar->uploadInfoRequest("u", {39.9, 116.4}, "c"));
    }
    EXPECT_TRUE(Await([&] { return raw->got.size() == before + 1; }));
    // Draining the queue after the outcome has come would bring out a second one for the same
    // request, as could happen if the cut attempt reported too.
    for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
    EXPECT_EQ(raw->got.size(), before + 1);
    return raw->got.back();
  };
  for (bool nearby : {true, false}) {
    const std::string path = kBase + (nearby ? "nearby" : "upload_poi");
    const int kind = nearby ? kRadarNearby : kRadarUpload;
    // Cut after the first byte, half-way and one byte before the end. The last is the hardest to
    // notice, since almost the whole answer was already received.
    for (int64_t k : {int64_t{1}, size / 2, size - 1}) {
      SCOPED_TRACE(path + " K=" + std::to_string(k));
      auto attempts = CutAnswers(path, answer, k, 1);
      EXPECT_EQ(ask(nearby), std::make_pair(kind, int64_t{0}));
      // One attempt cut and one complete make 2.
      EXPECT_EQ(attempts->load(), 2);
      // Nothing of the cut attempt or of the finished answer may stay buffered, or it would stand
      // in front of the next answer.
      EXPECT_EQ(control->PendingBytes(nearby), 0u);
      // A report stores no result, so the checks below are for the search.
      if (!nearby) continue;
      EXPECT_TRUE(raw->texts.back().has_value());
      // The EXPECT above does not stop the test, so this keeps an empty optional from being read.
      if (!raw->texts.back()) continue;
      const json stored = json::parse(*raw->texts.back());
      EXPECT_EQ(stored["total"], 30);
      EXPECT_EQ(stored["count"], 30);
      // Thirty exactly: bytes kept from the cut attempt would break the JSON or add entries.
      ASSERT_EQ(stored["contents"].size(), 30u);
      for (int i = 0; i < 30; ++i) {
        const json& e = stored["contents"][static_cast<size_t>(i)];
        // Fields are renamed when stored: userid becomes uid, location splits into locx and locy,
        // and ctm becomes time.
        EXPECT_EQ(e["uid"], "user" + std::to_string(i));
        EXPECT_EQ(e["comments"], "c");
        EXPECT_EQ(e["distance"], 12);
        EXPECT_EQ(e["mb"], "phone");
        EXPECT_EQ(e["os"], "os1");
        EXPECT_DOUBLE_EQ(e["locx"].get<double>(), 116.4);
        EXPECT_DOUBLE_EQ(e["locy"].get<double>(), 39.9);
        EXPECT_DOUBLE_EQ(e["time"].get<double>(), 1699999999.5);
      }
    }
    SCOPED_TRACE(path + " every attempt cut");
    // Far more cuts than the client makes attempts, so no complete answer is ever served. The
    // outcome is 2, and more than one attempt shows that it was retried first.
    auto attempts = CutAnswers(path, answer, size / 2, 1000000);
    EXPECT_EQ(ask(nearby), std::make_pair(kind, int64_t{2}));
    EXPECT_GT(attempts->load(), 1);
    if (nearby) {
      EXPECT_FALSE(raw->texts.back().has_value());
    }
  }
}

TEST(RadarAnswer, EveryEntryOfALongListIsStored) {
  // Seeded nearby answers, some past the array's 8,192-element mark, with
  // entries that are not objects (skipped) and fields missing or of another
  // kind; expected: one bundle per object entry, in order, with the fields
  // the answer gave.
  _zenmo_vi::CVCMMap::InitTables();
  std::mt19937 rng(1216);
  // About one element in ten is not an object, so 20000 leaves some 18000 to store, well past the
  // mark. 0 tests the empty list and 1 a list with at most one entry.
  const int sizes[] = {0, 1, 7, 9000, 20000};
  for (int size : sizes) {
    json pois = json::array();
    json expected = json::array();
    for (int i = 0; i < size; ++i) {
      if (rng() % 10 == 0) {
        // A bare number or string goes into the answer but not into expected; the entries after it
        // must keep their order.
        pois.push_back(rng() % 2 ? json(i) : json("x"));
        continue;
      }
      json e = json::object(), want = json::object();
      // Sets both sides at once under their two names: userid in the answer, uid in the stored
      // bundle.
      if (rng() % 4 != 0) e["userid"] = want["uid"] = "u" + std::to_string(i);
      if (rng() % 4 == 0) e["comments"] = want["comments"] = "c" + std::to_string(rng() % 100);
      if (rng() % 3 != 0) {
        e["location"] = {116.0 + i % 100, 39.0 + i % 7};
        want["locx"] = 116.0 + i % 100;
        want["locy"] = 39.0 + i % 7;
      }
      if (rng() % 3 != 0) e["distance"] = want["distance"] = static_cast<int>(rng() % 5000);
      if (rng() % 5 == 0) {
        // Replaces a number set just above or adds the field anew. erase does nothing when the key
        // is absent, so both cases end with no distance expected.
        e["distance"] = "far";  // not a number: left out
        want.erase("distance");
      }
      if (rng() % 2 == 0) e["ctm"] = want["time"] = 1700000000.0 + i;
      pois.push_back(e);
      expected.push_back(want);
    }
    SCOPED_TRACE("entries " + std::to_string(size));
    const std::string text = json({{"status", 0}, {"total", size}, {"pois", pois}}).dump();
    _zenmo_vi::cJSON* tree = _zenmo_vi::cJSON_Parse(text.c_str(), 1);
    ASSERT_NE(tree, nullptr);
    CNearbyRadar radar;
    radar.Init(nullptr, nullptr, nullptr);
    radar.StoreAnswer(kRadarNearby, tree);
    // The tree goes before the result is read, so a stored entry that still pointed into it would
    // show up below.
    _zenmo_vi::cJSON_Delete(tree);
    CVBundle result;
    ASSERT_TRUE(radar.GetResult(result));
    // count covers the skipped elements too, while contents holds just the objects, so the two
    // sizes differ as soon as one element is skipped.
    EXPECT_EQ(result.GetInt(CVString("count")), size);
    const auto* list = result.GetBundleArray(CVString("contents"));
    if (expected.empty()) {
      // With no object among the elements the list is missing altogether; it is not an empty
      // array.
      EXPECT_EQ(list, nullptr);
      continue;
    }
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetSize(), static_cast<int>(expected.size()));
    for (int i = 0; i < list->GetSize(); ++i) {
      _zenmo_vi::CVArray<CVString> keys;
      (*list)[i].GetKeys(keys);
      // The loop below looks up expected keys alone. Comparing the number of keys is what catches
      // a field stored that the answer did not give.
      ASSERT_EQ(keys.GetSize(), static_cast<int>(expected[i].size())) << i;
      const json& want = expected[i];
      for (const auto& [key, value] : want.items()) {
        const CVString k(key.c_str());
        if (value.is_string()) {
          const CVString* got = (*list)[i].GetString(k);
          ASSERT_NE(got, nullptr) << i << key;
          EXPECT_EQ(got->Compare(value.get<std::string>().c_str()), 0) << i << key;
        } else {
          // Whole numbers such as distance are read as doubles too, so one comparison serves every
          // numeric field.
          EXPECT_EQ((*list)[i].GetDouble(k), value.get<double>()) << i << key;
        }
      }
    }
    radar.UnInit();
  }
}

// Seeded nearby answers stored and fetched as the bridge fetches them, then
// written as it writes them: the digest is the one the stored bundle gave
// before the entries were handed to it instead of copied.
TEST(RadarAnswer, SeededAnswersStoreAsBefore) {
  // No fixture sets anything up for this test, so it calls InitTables itself.
  _zenmo_vi::CVCMMap::InitTables();
  // The seed and the order of the draws decide the answers. A pick added, removed or moved
  // anywhere below gives other answers and so another digest.
  std::mt19937 rng(2026);
  // Gives 0 to n - 1, so n must be above zero: pick(8) yields 0 to 7.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  // A value of a random kind for places where the service would send one particular kind: whole
  // number, text, null, array or fraction.
  auto any = [&]() -> json {
    switch (pick(5)) {
      case 0: return pick(1000) - 500;
      case 1: return "t" + std::to_string(pick(50));
      case 2: return nullptr;
      case 3: return json::array({pick(9), 1.5});
      default: return (pick(100000) - 50000) / 3.0;
    }
  };
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    // Ends each text with a byte that the digits and minus signs mixed below cannot contain.
    // Without it "12" then "3" would give the same digest as "1" then "23".
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  for (int i = 0; i < 2000; ++i) {
    json answer = json::object();
    // One answer in four has no status, yet the GetResult below must still succeed.
    if (pick(4) != 0) answer["status"] = 0;
    if (pick(3) != 0) answer["total"] = pick(3) == 0 ? any() : json(pick(500));
    if (pick(6) != 0) {
      json pois = json::array();
      const int n = pick(8);
      for (int k = 0; k < n; ++k) {
        if (pick(8) == 0) {
          pois.push_back(any());
          continue;
        }
        json e = json::object();
        // Each text field is left out one time in three; when present, one time in six it holds a
        // value of a random kind.
        for (const char* key : {"userid", "comments", "mb", "os"})
          if (pick(3) != 0) e[key] = pick(6) == 0 ? any() : json("v" + std::to_string(pick(99)));
        if (pick(3) != 0) e["location"] = pick(5) == 0 ? any() : json::array({pick(180) + 0.5, pick(90) + 0.25});
        for (const char* key : {"distance", "ctm"})
          if (pick(3) != 0) e[key] = pick(6) == 0 ? any() : json(pick(100000) + (pick(2) ? 0.5 : 0.0));
        pois.push_back(e);
      }
      // One list in ten is replaced as a whole by a random value, so pois itself may be a number,
      // a text or null.
      answer["pois"] = pick(10) == 0 ? any() : pois;
    }
    _zenmo_vi::cJSON* tree = _zenmo_vi::cJSON_Parse(answer.dump().c_str(), 0);
    ASSERT_NE(tree, nullptr);
    CNearbyRadar radar;
    radar.Init(nullptr, nullptr, nullptr);
    radar.StoreAnswer(kRadarNearby, tree);
    _zenmo_vi::cJSON_Delete(tree);
    CVBundle result;
    ASSERT_TRUE(radar.GetResult(result));
    CVString text;
    result.SerializeToString(text);
    // The length goes in before the characters, and an empty text is marked as "-0".
    mix(std::string(text.GetLength() > 0 ? "" : "-") + std::to_string(text.GetLength()));
    // Each character is mixed as a decimal number, so the digest does not depend on how CVString
    // lays characters out in memory.
    for (int k = 0; k < text.GetLength(); ++k) mix(std::to_string(text.GetAt(k)));
    radar.UnInit();
  }
  // One number stands for all 2000 bundles: it shows that some text changed, but not which. To
  // find the place, compare the serialized texts themselves.
  EXPECT_EQ(h, 4639796345576202773ull);
}

TEST(RadarVersion, MismatchRefuses) {
  // Gives the base component a version the radar component does not share; both ways of getting a
  // manager must then return null instead of one that half works.
  SetZMKBaseComponentVersionForTest("3.0.1");
  EXPECT_EQ(ZMKRadarManager::alloc(), nullptr);
  EXPECT_EQ(ZMKRadarManager::getRadarManagerInstance(), nullptr);
  EXPECT_EQ(ComponentVersionWarning("radar"),
            (std::vector<std::string>{"/****** ZenmoMapAPI 重要提醒 ******/",
                                      "radar组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"}));
  // Ends the override. Left in place, it would make later tests in the same process get no manager
  // either.
  SetZMKBaseComponentVersionForTest(nullptr);
}

}  // namespace
}  // namespace radartest
