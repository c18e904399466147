/*
 * Drives the cloud search from its public object down to the JSON reader against an HTTP peer that
 * plays scripted answers. A test scripts a path, sends a search, waits until the recording
 * delegate has one more callback and then checks kind, code and content. The search objects share
 * one CloudSearcher and one engine, so an answer reaches each registered object and the fixture
 * has to release the shared instance after its objects. A second fixture watches the control
 * without the bridge, through the messages it posts, and the last tests call the reader and the
 * component check directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "mapkit/app/map/cloud/ZMKCloudSearch.h"
#include "mapkit/app/map/cloud/tests/cloud_fixture.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "mapkit/vi/vos/vsi/ios/VMsg.h"
#include "testing/peers/http/http_peer.h"

using namespace _zenmo_framework;
using nlohmann::json;

namespace cloudtest {
namespace {

// One delegate call as it was recorded. The detail flag tells which of the two callbacks made it,
// so list stays empty for a detail answer and info for a list answer; on a failure the tests
// expect both to be empty.
struct Got {
  bool detail = false;
  std::optional<std::vector<ZMKCloudPOIList>> list;
  std::optional<ZMKCloudPOIInfo> info;
  int kind = 0;
  int code = 0;
};

// Keeps the calls in order of arrival, so got[0] belongs to the first search only as long as each
// search is awaited before the next is sent.
class Delegate : public ZMKCloudSearchDelegate {
 public:
  bool respondsToOnGetCloudPoiResult() const override { return true; }
  void onGetCloudPoiResult(const std::optional<std::vector<ZMKCloudPOIList>>& l, int kind, int code) override {
    got.push_back({false, l, std::nullopt, kind, code});
  }
  bool respondsToOnGetCloudPoiDetailResult() const override { return true; }
  void onGetCloudPoiDetailResult(const std::optional<ZMKCloudPOIInfo>& i, int kind, int code) override {
    got.push_back({true, std::nullopt, i, kind, code});
  }
  std::vector<Got> got;
};

// Covers the reader's conversions in one entry. The fractions in distance and weight show that
// they are cut, 12.7 to 12 and 3.9 to 3; price and note are no known fields and have to turn up in
// customDict, while arr, being an array, has to be left out.
json Entry() {
  return {{"uid", 7},           {"geotable_id", 1001},     {"title", "\u5496\u5561"}, {"address", "addr"},
          {"province", "prov"}, {"city", "city"},          {"district", "dist"},      {"location", {39.9, 116.4}},
          {"tags", "t1 t2"},    {"distance", 12.7},        {"weight", 3.9},           {"create_time", 1600000000},
          {"modify_time", 1600000100}, {"type", 2},        {"price", 12},             {"note", "text"},
          {"arr", {1, 2}}};
}

// The service writes non-ASCII as \u escapes.
std::string Escaped(const json& j) { return j.dump(-1, ' ', true); }

// The total is independent of the entries, so one entry can stand for a page of a longer result.
// Callers with a single entry wrap it in json::array, since plain braces around one json value may
// copy the value and not make a list of it.
std::string ListAnswer(int total = 25, json contents = json::array({Entry()})) {
  return Escaped({{"status", 0}, {"total", total}, {"size", contents.size()}, {"contents", contents}});
}

class CloudSearchTest : public KitFixture {
 protected:
  // The search objects go first and the shared searcher they registered with last. Without the
  // final call its observers and engine would carry over into the next test.
  void Release() override {
    search.reset();
    other.reset();
    CloudSearcher::releaseCloudSearchInstance();
  }
  ZMKCloudLocalSearchInfo LocalInfo() {
    ZMKCloudLocalSearchInfo i;
    i.ak = "AK1";
    i.geoTableId = 1001;
    i.keyword = "kw";
    return i;
  }
  size_t Count() { return delegate->got.size(); }

  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::shared_ptr<ZMKCloudSearch> search;
  std::shared_ptr<ZMKCloudSearch> other;
};

TEST_F(CloudSearchTest, FourKindsDeliverResults) {
  search = ZMKCloudSearch::create();
  ASSERT_NE(search, nullptr);
  search->setDelegate(delegate);
  service.ScriptPath("/geosearch/v2/local", {ListAnswer()});
  service.ScriptPath("/geosearch/v2/nearby", {ListAnswer()});
  service.ScriptPath("/geosearch/v2/bound", {ListAnswer()});
  service.ScriptPath("/geosearch/v2/detail/12345", {ListAnswer(1)});

  ZMKCloudLocalSearchInfo local = LocalInfo();
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 1; }));
  // g, and l and e below, refer into the got vector. The next callback may move its elements, so
  // they must not be used once another search has been sent.
  const Got& g = delegate->got[0];
  EXPECT_FALSE(g.detail);
  EXPECT_EQ(g.kind, 1);
  EXPECT_EQ(g.code, 0);
  ASSERT_TRUE(g.list.has_value());
  ASSERT_EQ(g.list->size(), 1u);
  const ZMKCloudPOIList& l = g.list->front();
  EXPECT_EQ(l.status, 0);
  EXPECT_EQ(l.total, 25);
  EXPECT_EQ(l.size, 1);
  // The page count comes from the total and not from the entries: 25 results at ten a page need 3
  // pages, the last one half full.
  EXPECT_EQ(l.pageNum, 3);
  ASSERT_EQ(l.POIs.size(), 1u);
  const ZMKCloudPOIInfo& e = l.POIs[0];
  EXPECT_EQ(e.uid, 7);
  EXPECT_EQ(e.geotableId, 1001);
  EXPECT_EQ(e.title, "咖啡");
  EXPECT_EQ(e.address, "addr");
  EXPECT_EQ(e.province, "prov");
  EXPECT_EQ(e.city, "city");
  EXPECT_EQ(e.district, "dist");
  EXPECT_FLOAT_EQ(e.latitude, 39.9f);
  EXPECT_FLOAT_EQ(e.longitude, 116.4f);
  EXPECT_EQ(e.tags, "t1 t2");
  EXPECT_EQ(e.distance, 12.0f);
  EXPECT_EQ(e.weight, 3.0f);
  EXPECT_EQ(e.creattime, 1600000000);
  EXPECT_EQ(e.modifytime, 1600000100);
  EXPECT_EQ(e.type, 2);
  // json compares an integer and a float by value, so 12.0 here also matches a stored 12; the
  // check shows what was kept and not the number's type.
  EXPECT_EQ(e.customDict, json({{"price", 12.0}, {"note", "text"}}));
  // The peer saw the URL the object built, then the common parameters.
  auto log = service.Log("/geosearch/v2/local");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(NoCtm(peer.Root() + log[0].url), NoCtm(*local.getUrlString() + CommonParams(false)));
  EXPECT_NE(log[0].url.find("&ctm="), std::string::npos);

  ZMKCloudNearbySearchInfo nearby;
  nearby.ak = "AK1";
  nearby.geoTableId = 1001;
  nearby.keyword = "kw";
  // A page size of 0 must not be divided by: 25 results then count as one page.
  nearby.setPageSize(0);
  ASSERT_TRUE(search->nearbySearchWithSearchInfo(&nearby));
  ASSERT_TRUE(Await([&] { return Count() == 2; }));
  EXPECT_EQ(delegate->got[1].kind, 2);
  ASSERT_TRUE(delegate->got[1].list.has_value());
  EXPECT_EQ(delegate->got[1].list->front().pageNum, 1);  // page size 0

  ZMKCloudBoundSearchInfo bound;
  bound.ak = "AK1";
  bound.geoTableId = 1001;
  bound.keyword = "kw";
  ASSERT_TRUE(search->boundSearchWithSearchInfo(&bound));
  ASSERT_TRUE(Await([&] { return Count() == 3; }));
  EXPECT_EQ(delegate->got[2].kind, 3);
  EXPECT_EQ(delegate->got[2].code, 0);

  ZMKCloudDetailSearchInfo detail;
  detail.ak = "AK1";
  detail.geoTableId = 1001;
  detail.uid = "12345";
  ASSERT_TRUE(search->detailSearchWithSearchInfo(&detail));
  ASSERT_TRUE(Await([&] { return Count() == 4; }));
  EXPECT_TRUE(delegate->got[3].detail);
  EXPECT_EQ(delegate->got[3].kind, 4);
  ASSERT_TRUE(delegate->got[3].info.has_value());
  EXPECT_EQ(delegate->got[3].info->title, "咖啡");
  auto dlog = service.Log("/geosearch/v2/detail/12345");
  ASSERT_EQ(dlog.size(), 1u);
  EXPECT_EQ(NoCtm(peer.Root() + dlog[0].url), NoCtm(*detail.getUrlString() + CommonParams(false)));
  // The list answer is still the list one.
  auto* engine = ZMCloudEngine::CurrentInstance();
  ASSERT_NE(engine, nullptr);
  auto listText = engine->Control()->GetResult(kCloudListResult);
  ASSERT_TRUE(listText.has_value());
  // The detail answer was scripted with a total of 1, so 25 can only come from a list answer: the
  // control keeps the text of each kind apart.
  EXPECT_NE(listText->find("\"total\":25"), std::string::npos);

  // Null infos and unbuildable URLs: NO, nothing later.
  EXPECT_FALSE(search->localSearchWithSearchInfo(nullptr));
  ZMKCloudLocalSearchInfo bad = LocalInfo();
  bad.ak.clear();
  EXPECT_FALSE(search->localSearchWithSearchInfo(&bad));
}

// Follows two objects registered with the same searcher. The delegate's count goes 1, 3, 5, 6 as
// its object is registered once, twice, twice and once; the other delegate stops at 2 when its
// object is gone.
TEST_F(CloudSearchTest, ObserversAndLifetimes) {
  search = ZMKCloudSearch::create();
  other = ZMKCloudSearch::create();
  auto otherDelegate = std::make_shared<Delegate>();
  search->setDelegate(delegate);
  other->setDelegate(otherDelegate);
  service.ScriptPath("/geosearch/v2/local", {ListAnswer()});
  ZMKCloudLocalSearchInfo local = LocalInfo();
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 1 && otherDelegate->got.size() == 1; }));
  EXPECT_EQ(otherDelegate->got[0].code, 0);
  EXPECT_EQ(otherDelegate->got[0].kind, 0);  // the other object made no request: its own kind, none
  EXPECT_TRUE(otherDelegate->got[0].list.has_value());

  // One added twice hears twice; the bridge holds neither alive.
  auto searcher = CloudSearcher::getCloudSearchInstance();
  ASSERT_TRUE(searcher->addObserver(search));
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 3; }));
  std::weak_ptr<ZMKCloudSearch> gone = other;
  other.reset();
  EXPECT_TRUE(gone.expired());
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 5; }));
  EXPECT_EQ(otherDelegate->got.size(), 2u);
  // Removing drops both entries.
  search->setDelegate(nullptr);
  searcher->removeObserver(search);
  search->setDelegate(delegate);
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 6; }));
  // Await stops as soon as the count is 6. The extra idle runs give a surplus seventh call time to
  // arrive before the last check.
  for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(), 6u);
}

TEST_F(CloudSearchTest, Outcomes) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  const std::string ok = ListAnswer();
  json bigEntry = Entry();
  bigEntry["title"] = "x";
  // Pads an answer to exactly n bytes.
  auto padded = [&](size_t n) {
    json e = bigEntry;
    std::string s = Escaped({{"status", 0}, {"total", 1}, {"size", 1}, {"contents", json::array({e})}});
    // The second dump adds ,"pad":"" which costs nine characters, plus the padding itself, so the
    // padding is n minus the first size minus nine. n has to be at least nine more than the
    // unpadded answer, or the unsigned subtraction wraps.
    e["pad"] = std::string(n - s.size() - std::string(",\"pad\":\"\"").size(), 'p');
    s = Escaped({{"status", 0}, {"total", 1}, {"size", 1}, {"contents", json::array({e})}});
    EXPECT_EQ(s.size(), n);
    return s;
  };
  peer_http::Answer chunked;
  chunked.chunked = true;
  chunked.chunkSize = 4096;
  peer_http::Answer gzip;
  gzip.gzip = true;
  peer_http::Answer late;
  late.delayMs = 31000;
  peer_http::Answer emptyBody;
  emptyBody.headers = {{"X-Empty", "1"}};
  json quoted = Entry();
  quoted["title"] = "a\"b";
  json crlf = Entry();
  // In memory the title holds the characters backslash r backslash n, and dumping doubles the
  // backslashes. The reader is expected to turn that group into one newline, which gives l1,
  // newline, l2.
  crlf["title"] = "l1\\r\\nl2";  // the service wrote \\r\\n
  json raw = Entry();
  raw["title"] = "咖啡";

  struct Case {
    const char* name;
    std::string text;
    peer_http::Answer http;
    bool closed;
    bool running;
    int code;                  // what the delegate gets
    std::string title;         // of the first entry on success
  };
  // 614400 bytes is the longest text that gets through, and 614401 ends as -1. The gzip rows give
  // the same pair, so the limit counts decoded bytes and not those on the wire. The last row has
  // to stay a success with l1 in its title, because the stored text is searched for it after the
  // loop.
  const std::vector<Case> cases = {
      {"status 2", Escaped({{"status", 2}}), {}, false, false, 2, ""},
      {"status 5", Escaped({{"status", 5}}), {}, false, false, 5, ""},
      {"empty contents", Escaped({{"status", 0}, {"total", 0}, {"contents", json::array()}}), {}, false, false, 100, ""},
      {"not JSON", "not json", {}, false, false, -1, ""},
      {"array root", "[1,2]", {}, false, false, -1, ""},
      {"empty body", "", emptyBody, false, false, -1, ""},
      {"closed port", ok, {}, true, true, -3, ""},
      {"late", ok, late, false, true, -2, ""},
      {"614400 chunked", padded(614400), chunked, false, false, 0, "x"},
      {"614401 chunked", padded(614401), chunked, false, false, -1, ""},
      {"614400 gzip", padded(614400), gzip, false, false, 0, "x"},
      {"614401 gzip", padded(614401), gzip, false, false, -1, ""},
      {"raw UTF-8", json({{"status", 0}, {"total", 1}, {"contents", {raw}}}).dump(), {}, false, false, 0, "咖啡"},
      {"title with a quote", ListAnswer(1, json::array({quoted})), {}, false, false, 0, "a\"b"},
      {"title with \\r\\n", ListAnswer(1, json::array({crlf})), {}, false, false, 0, "l1\nl2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ScriptPath("/geosearch/v2/local", {c.text, 0, 0, c.http});
    plat::settings::Set("mapkit.host.search_api",
                        c.closed ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                                 : peer.Root());
    ZMKCloudLocalSearchInfo local = LocalInfo();
    const size_t before = Count();
    ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
    if (c.running) ASSERT_TRUE(AwaitRunning([&] { return Count() == before + 1; }));
    else ASSERT_TRUE(Await([&] { return Count() == before + 1; }));
    const Got& g = delegate->got.back();
    EXPECT_EQ(g.code, c.code);
    EXPECT_EQ(g.kind, 1);
    EXPECT_EQ(g.list.has_value(), c.code == 0);
    if (c.code == 0 && g.list) {
      ASSERT_FALSE(g.list->front().POIs.empty());
      EXPECT_EQ(g.list->front().POIs[0].title, c.title);
    }
  }
  // A failed request keeps the previous stored text.
  auto stored = ZMCloudEngine::CurrentInstance()->Control()->GetResult(kCloudListResult);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->find("l1"), std::string::npos);
}

// An answer past the client's cap ends with a data error: one that had
// already passed the buffer gets what a longer answer than the buffer gets
// (-1); a gzip body decoded past the decoder's own limit, below the cap,
// stays a network failure (-3).
TEST_F(CloudSearchTest, DataErrorsPastTheClientsCap) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  ZMKCloudLocalSearchInfo first = LocalInfo();
  ASSERT_TRUE(search->localSearchWithSearchInfo(&first));  // the engine and its control exist from here
  // The first search has no scripted answer and its code does not matter; it is awaited so that no
  // request is running when the client's limits change.
  ASSERT_TRUE(Await([&] { return Count() == 1; }));
  auto* control = dynamic_cast<CCloudControl*>(ZMCloudEngine::CurrentInstance()->Control());
  ASSERT_NE(control, nullptr);
  // Above the 614400 bytes of the control's buffer, so a long body crosses the buffer first and
  // the client's cap after it.
  const int64_t cap = 700000;
  control->Client()->SetMaxBodySize(cap);
  plat::settings::Set("mapkit.gzip_max_decoded", 100000);
  // JSON allows blanks in front of a value, so the padded text is still a valid answer and only
  // its length can make it fail: 701000 blanks against a cap of 700000.
  const std::string big = std::string(cap + 1000, ' ') + ListAnswer();
  peer_http::Answer chunked;
  chunked.chunked = true;
  chunked.chunkSize = 4096;
  peer_http::Answer gzip;
  gzip.gzip = true;
  const struct {
    const char* name;
    std::string text;
    peer_http::Answer http;
    int code;
    bool pastCap;
  } cases[] = {
      {"past the buffer, then the cap", big, chunked, -1, true},
      {"gzip past the decoder's limit", std::string(200000, ' ') + ListAnswer(), gzip, -3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ScriptPath("/geosearch/v2/local", {c.text, 0, 0, c.http});
    ZMKCloudLocalSearchInfo local = LocalInfo();
    const size_t before = Count();
    ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
    ASSERT_TRUE(Await([&] { return Count() == before + 1; }));
    EXPECT_EQ(delegate->got.back().code, c.code);
    EXPECT_EQ(control->Client()->EndedPastCap(), c.pastCap);
  }
  plat::settings::Set("mapkit.gzip_max_decoded", nullptr);
}

// Texts with backslashes arrive as the service wrote them: a title ending in
// one leaves the list readable, and a backslash before a "t" stays one.
TEST_F(CloudSearchTest, BackslashesInTextsArriveAsWritten) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  json drive = Entry();
  // The title is C, colon, backslash and is sent with the backslash doubled. A reader that undid
  // the escapes once before parsing would leave a lone backslash that swallows the closing quote.
  drive["title"] = "C:\\";
  json tab = Entry();
  tab["title"] = "a\\tb";
  // Six characters that look like an escape. Decoded twice they would shrink to one backslash.
  tab["address"] = "\\u005c";
  service.ScriptPath("/geosearch/v2/local", {ListAnswer(2, {drive, tab})});
  ZMKCloudLocalSearchInfo local = LocalInfo();
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 1; }));
  const Got& g = delegate->got.back();
  ASSERT_EQ(g.code, 0);
  ASSERT_TRUE(g.list.has_value());
  const auto& pois = g.list->front().POIs;
  ASSERT_EQ(pois.size(), 2u);
  EXPECT_EQ(pois[0].title, "C:\\");
  EXPECT_EQ(pois[0].address, "addr");
  EXPECT_EQ(pois[1].title, "a\\tb");
  EXPECT_EQ(pois[1].address, "\\u005c");
}

// The service's status reaches the delegate whole, up to the top of the
// 32-bit range (10000 + status is past it); a status the reader holds to that
// top arrives as that top.
TEST_F(CloudSearchTest, StatusesNearTheTopOfTheRangeReachTheDelegate) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  // With 10000 added, 2147473647 gives 2147483647 and just fits 32 bits, while 2147473648 is one
  // too many; the rows lie on both sides of that edge. The fourth status has 131 digits and is
  // held to the top of the range. Both negative ones arrive as -1, whatever their size.
  const std::pair<std::string, int> rows[] = {
      {R"({"status":2147483647})", 2147483647},
      {R"({"status":2147473648})", 2147473648},
      {R"({"status":2147473647})", 2147473647},
      {"{\"status\":" + std::string(130, '1') + "2}", 2147483647},
      {R"({"status":-1})", -1},
      {R"({"status":-2147483648})", -1},
  };
  ZMKCloudLocalSearchInfo local = LocalInfo();
  for (const auto& [answer, code] : rows) {
    SCOPED_TRACE(answer);
    service.ScriptPath("/geosearch/v2/local", {answer});
    const size_t before = Count();
    ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
    ASSERT_TRUE(Await([&] { return Count() == before + 1; }));
    EXPECT_EQ(delegate->got.back().code, code);
    EXPECT_FALSE(delegate->got.back().list.has_value());
  }
}

// A negative status is a failure (-1) with no result, for a list and a
// detail search alike, right after a success of the same kind: 10000 + it
// would land on success (-10000 gave the previous answer as 0), on the
// network and time-out codes (-9998, -9995, -9992) or on the control's own.
TEST_F(CloudSearchTest, NegativeStatusesReachTheDelegateAsFailures) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  // Added to 10000, -9997 gives 3, -9989 gives 11, -9899 gives 101 and -9898 gives 102, which are
  // all codes in the table at the end of BridgeMessages. -10000.5 is cut to -10000 when read as a
  // whole number, and -1e12 is below the 32-bit range.
  const std::string statuses[] = {"-10000", "-9998",  "-9995",  "-9992",       "-9997", "-9899", "-9898",
                                  "-9989",  "-10001", "-20000", "-1",          "-9999", "-10000.5",
                                  "-2147483648", "-1e12"};
  ZMKCloudLocalSearchInfo local = LocalInfo();
  ZMKCloudDetailSearchInfo detail;
  detail.ak = "AK1";
  detail.geoTableId = 1001;
  detail.uid = "12345";
  for (const bool isDetail : {false, true}) {
    for (const std::string& status : statuses) {
      SCOPED_TRACE(std::string(isDetail ? "detail " : "list ") + status);
      const char* path = isDetail ? "/geosearch/v2/detail/12345" : "/geosearch/v2/local";
      service.ScriptPath(path, {ListAnswer(1)});
      auto send = [&] {
        return isDetail ? search->detailSearchWithSearchInfo(&detail) : search->localSearchWithSearchInfo(&local);
      };
      const size_t before = Count();
      ASSERT_TRUE(send());
      ASSERT_TRUE(Await([&] { return Count() == before + 1; }));
      ASSERT_EQ(delegate->got.back().code, 0);  // a stored answer of this kind
      // The rest of the body is well formed, so the status alone decides. Were it taken for 0, the
      // empty contents would give 100 and not -1.
      service.ScriptPath(path, {"{\"status\":" + status + ",\"total\":1,\"contents\":[]}"});
      ASSERT_TRUE(send());
      ASSERT_TRUE(Await([&] { return Count() == before + 2; }));
      const Got& g = delegate->got.back();
      EXPECT_EQ(g.detail, isDetail);
      EXPECT_EQ(g.kind, isDetail ? 4 : 1);
      EXPECT_EQ(g.code, -1);
      EXPECT_FALSE(g.list.has_value());
      EXPECT_FALSE(g.info.has_value());
    }
  }
  for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
  EXPECT_EQ(Count(), 2 * 2 * std::size(statuses));
}

TEST_F(CloudSearchTest, SupersededAndCancelledRequests) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  peer_http::Answer slow;
  slow.delayMs = 1000;
  json first = Entry();
  first["title"] = "first";
  service.ScriptPath("/geosearch/v2/local", {ListAnswer(1, json::array({first})), 0, 0, slow});
  ZMKCloudLocalSearchInfo local = LocalInfo();
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  // Waits until the peer has the first request, so the second search meets one that is really
  // under way and not one still unsent.
  ASSERT_TRUE(Await([&] { return service.Log("/geosearch/v2/local").size() == 1; }));
  json second = Entry();
  second["title"] = "second";
  service.ScriptPath("/geosearch/v2/local", {ListAnswer(1, json::array({second}))});
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 1; }));
  // Moves past the 1000 ms delay of the first answer. If the client still listened for it, it
  // would arrive in the idle runs below and raise the count to 2.
  time.Advance(2000);
  for (int i = 0; i < 50; ++i) plat::dispatch::RunUntilIdle();
  ASSERT_EQ(Count(), 1u);
  EXPECT_EQ(delegate->got[0].list->front().POIs[0].title, "second");

  // A cancel in the middle of a chunked body, then a clean request.
  peer_http::Answer stall;
  stall.stallAfter = 20;
  service.ScriptPath("/geosearch/v2/local", {ListAnswer(1, json::array({first})), 0, 0, stall});
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return service.Log("/geosearch/v2/local").size() == 3; }));
  CloudSearcher::getCloudSearchInstance()->cancelCloudSearch();
  service.ScriptPath("/geosearch/v2/local", {ListAnswer(1, json::array({second}))});
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 2; }));
  EXPECT_EQ(delegate->got[1].code, 0);
  EXPECT_EQ(delegate->got[1].list->front().POIs[0].title, "second");
}

TEST_F(CloudSearchTest, BridgeMessages) {
  search = ZMKCloudSearch::create();
  search->setDelegate(delegate);
  ZMKCloudLocalSearchInfo local = LocalInfo();
  service.ScriptPath("/geosearch/v2/local", {ListAnswer()});
  // A success message with no stored text: 11, reported as -1.
  ZMCloudEngine* engine = ZMCloudEngine::CurrentInstance();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(search->localSearchWithSearchInfo(&local));
  ASSERT_TRUE(Await([&] { return Count() == 1; }));
  // The detail answer was never stored.
  search->detailSearchWithSearchInfo(nullptr);
  ZMKCloudDetailSearchInfo d;  // only for the kind
  d.ak = "AK1";
  d.geoTableId = 1001;
  d.uid = "none";
  // An answer that does not parse stores no detail text but leaves the object's last kind at
  // detail, which is the state the hand-made messages below are about.
  service.ScriptPath("/geosearch/v2/detail/none", {"x"});
  ASSERT_TRUE(search->detailSearchWithSearchInfo(&d));
  ASSERT_TRUE(Await([&] { return Count() == 2; }));  // "x" is not JSON: -1
  // Update runs the delegate before it returns, so the count is checked with no wait. It returns 1
  // for a message it took and, further down, 0 for one that is not its own.
  EXPECT_EQ(engine->Update(nullptr, CloudSearchMessage, kCloudDetailResult, 0), 1);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(delegate->got[2].code, -1);
  EXPECT_FALSE(delegate->got[2].info.has_value());
  // A service status travels as 10000 plus the status, so 10005 reaches the delegate as 5.
  EXPECT_EQ(engine->Update(nullptr, CloudSearchMessage, kCloudDetailResult, 10005), 1);
  EXPECT_EQ(delegate->got[3].code, 5);
  // Other ids pass untouched.
  EXPECT_EQ(engine->Update(nullptr, 2000, kCloudListResult, 0), 0);
  EXPECT_EQ(Count(), 4u);
  // Error codes of the table.
  for (auto [in, out] : std::vector<std::pair<int, int>>{
           {2, -3}, {5, -3}, {8, -2}, {3, -1}, {4, -1}, {6, -1}, {7, -1}, {11, -1}, {101, -1}, {102, -1}, {-1, -1},
           {10000, -1}, {9999, -1}, {10002, 2}, {10005, 5}})
    EXPECT_EQ(ZMKCloudSearch::MapErrorCode(in), out) << in;
  // Pages are rounded up: 25 by ten is 3, 20 by ten is exactly 2. With a page size of 0 there is
  // no division; a total above 0 counts as one page and 0 as none.
  EXPECT_EQ(ZMKCloudSearch::getPageNum(25, 10), 3);
  EXPECT_EQ(ZMKCloudSearch::getPageNum(20, 10), 2);
  EXPECT_EQ(ZMKCloudSearch::getPageNum(0, 0), 0);
  EXPECT_EQ(ZMKCloudSearch::getPageNum(3, 0), 1);
}

// The control on its own, with the outcome of every CloudSearchMessage.
class CloudControlTest : public KitFixture, public _zenmo_vi::vi_map::CVMsgObserver {
 protected:
  void SetUp() override {
    KitFixture::SetUp();
    IVInterface* out = nullptr;
    ASSERT_EQ(CCloudControl::CreateInstance(CVString(kCloudControlInterface), &out), VI_S_OK);
    control = static_cast<CCloudControl*>(static_cast<CCloudInterface*>(out));
    ASSERT_EQ(_zenmo_vi::CVMsg::AttachMsgObserver(CloudSearchMessage, this), 1);
  }
  void Release() override {
    _zenmo_vi::CVMsg::DetachMsgObserver(CloudSearchMessage, this);
    if (control != nullptr) control->Release();
    control = nullptr;
  }
  int Update(void*, unsigned, int kind, long lParam) override {
    outcomes.push_back({kind, CloudOutcomeCode(lParam)});
    return 0;
  }
  // One list search of path on the peer; the outcomes it posted.
  std::vector<std::pair<int, int64_t>> SearchOnce(const std::string& path) {
    outcomes.clear();
    CVBundle request;
    request.SetString(CVString("url"), CVString((peer.Root() + path + "?q=kw").c_str()));
    EXPECT_EQ(control->Search(request), 1);
    EXPECT_TRUE(Await([&] { return !outcomes.empty(); }));
    // Await ends at the first outcome. The idle runs let a second one come in, so the caller's
    // comparison with a list of one entry would catch it.
    for (int i = 0; i < 20; ++i) plat::dispatch::RunUntilIdle();
    return outcomes;
  }

  CCloudControl* control = nullptr;
  std::vector<std::pair<int, int64_t>> outcomes;
};

// An answer whose connection closes part-way is fetched again by the client
// under the same request id and handed on from its first byte: the control
// stores that answer alone, whether the cut came after one byte, half of it
// or all but its last. A trailing newline makes the cut bytes in front of
// the answer parse as an answer too, so only the stored text tells.
TEST_F(CloudControlTest, AnAnswerCutAndFetchedAgainIsStoredAlone) {
  json contents = json::array();
  for (int i = 0; i < 30; ++i) {  // some 8 KB
    json e = Entry();
    e["title"] = "t" + std::to_string(i);
    contents.push_back(e);
  }
  // Each case's answer has a total of its own, so a case that stores nothing
  // cannot pass on the last one's text.
  auto answer = [&](int total) { return ListAnswer(total, contents); };
  // Holds for each row, as the totals 10 to 14 and the 99 used at the end all have two digits and
  // so give texts of the same length.
  const int64_t size = static_cast<int64_t>(answer(10).size());
  peer_http::Answer chunked;
  chunked.chunked = true;
  chunked.chunkSize = 1000;
  const struct {
    const char* name;
    bool newline;
    int64_t k;
    peer_http::Answer http;
  } cases[] = {
      {"after 1 byte", false, 1, {}},
      {"half-way", false, size / 2, {}},
      {"all but one byte", false, size - 1, {}},
      {"with a newline, all but the newline", true, size, {}},
      {"chunked, half-way", false, size / 2, chunked},
  };
  int n = 0;
  std::string last;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = answer(10 + n) + (c.newline ? "\n" : "");
    const std::string path = "/cloudcut" + std::to_string(n++);
    auto attempts = CutAnswers(path, text, c.k, 1, c.http);
    EXPECT_EQ(SearchOnce(path), (std::vector<std::pair<int, int64_t>>{{kCloudListResult, 0}}));
    EXPECT_EQ(attempts->load(), 2);
    const std::optional<std::string> stored = control->GetResult(kCloudListResult);
    // Sizes are compared first and the texts only as a bool, so a failed row prints two numbers
    // and not two answers of some 8 KB.
    EXPECT_EQ(stored ? stored->size() : 0u, text.size());
    EXPECT_TRUE(stored == std::optional<std::string>(text));
    EXPECT_EQ(control->BufferedBytes(), 0u);
    last = text;
  }

  // Every attempt cut: a network failure, as before, and the stored answer
  // stays the last good one.
  const std::string never = answer(99);
  auto attempts = CutAnswers("/cloudcutalways", never, size / 2, 1000000);
  EXPECT_EQ(SearchOnce("/cloudcutalways"), (std::vector<std::pair<int, int64_t>>{{kCloudListResult, 2}}));
  EXPECT_GT(attempts->load(), 1);
  EXPECT_TRUE(control->GetResult(kCloudListResult) == std::optional<std::string>(last));
  EXPECT_EQ(control->BufferedBytes(), 0u);
}

// Calls the reader with input that is odd but parses. A location with one number gives 0 for both
// coordinates, not 39.9 for the first, and the array and the object are left out of customDict,
// which is then an empty object and not null.
TEST(CloudSerail, EntryReading) {
  ZMKCloudPOIInfo one;
  ZMCloudSerail::parsingCloudPOIInfoWithJsonString(std::string("{\"location\":[39.9],\"x\":[1],\"y\":{}}"), &one);
  EXPECT_EQ(one.latitude, 0.0f);
  EXPECT_EQ(one.longitude, 0.0f);
  EXPECT_EQ(one.customDict, json::object());
  ZMKCloudPOIList list;
  EXPECT_FALSE(ZMCloudSerail::parseCloudPOIListSearchResult(std::string(), &list));
  EXPECT_FALSE(ZMCloudSerail::parseCloudPOIListSearchResult(std::string("{}"), nullptr));
  // An array as the root is read without an error and gives no entries, whereas an empty text or a
  // null target returns false. Outcomes expects -1 for such an answer, so this true alone does not
  // make a success.
  EXPECT_TRUE(ZMCloudSerail::parseCloudPOIListSearchResult(std::string("[1]"), &list));
  EXPECT_TRUE(list.POIs.empty());
}

TEST(CloudVersion, MismatchRefuses) {
  SetZMKBaseComponentVersionForTest("3.0.1");
  EXPECT_EQ(ZMKCloudSearch::create(), nullptr);
  EXPECT_EQ(ComponentVersionWarning("cloud"),
            (std::vector<std::string>{"/****** ZenmoMapAPI 重要提醒 ******/",
                                      "cloud组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"}));
  // Takes the override back, since create() would go on returning null in tests that run after
  // this one.
  SetZMKBaseComponentVersionForTest(nullptr);
  EXPECT_TRUE(ComponentVersionWarning("cloud").empty());
}

}  // namespace
}  // namespace cloudtest
