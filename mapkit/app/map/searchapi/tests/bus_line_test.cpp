/*
 * Sends bus line requests to a scripted peer and checks both ends: which options go out as a "bsl"
 * request, and what the delegate receives for each answer. Ask is the one-shot path from answer
 * text to recorded delegate call, with a closed port as its failure case. Checks reads the peer's
 * request log instead and sets no delegate. Search objects are created afresh for each request, so
 * searchType starts from 0 each time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/search/tests/search_fixture.h"
#include "mapkit/app/map/searchapi/ZMKBusLineSearch.h"
#include "mapkit/vi/com/util/spatial/SpatialUtil.h"
#include "testing/peers/mapdata/search_list_answers.h"

using namespace _zenmo_framework;

namespace buslinetest {
namespace {

// The conversion gives longitude in x and latitude in y, while the coordinate is filled latitude
// first, hence the swap.
ZMKCoordinate LL(double x, double y) {
  const auto ll = _zenmo_vi::CoordMCToLL(x, y);
  return ZMKCoordinate{ll.y, ll.x};
}

std::string Times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "𠀀" is two UTF-16 units.
const std::string kWide = "\xF0\xA0\x80\x80";

struct Call {
  std::shared_ptr<ZMKBusLineResult> result;
  int code;
};

class Delegate : public ZMKBusLineSearchDelegate {
 public:
  bool respondsToOnGetBusDetailResult() const override { return true; }
  void onGetBusDetailResult(ZMKBusLineSearch*, const std::shared_ptr<ZMKBusLineResult>& r,
                            ZMKSearchResultCode e) override {
    calls.push_back({r, e});
  }
  std::vector<Call> calls;
};

std::shared_ptr<ZMKBusLineSearchOption> Option(const std::string& city, const std::string& uid) {
  auto o = std::make_shared<ZMKBusLineSearchOption>();
  o->setCity(city);
  o->setBusLineUid(uid);
  return o;
}

class BusLineSearchTest : public searchtest::SearchFixture {
 protected:
  // Sends one fixed, valid option and returns the delegate call it leads to. If no call comes, the
  // result is null with code -1, so the caller's checks fail on a value and no empty vector is
  // indexed.
  Call Ask(const std::string& answer, bool closedPort = false) {
    service.Script("bsl", {answer, 0, 0, {}});
    // Set before the search object is created and asked, so that the request goes to this host.
    plat::settings::Set("mapkit.host.search_api",
                        closedPort ? "http://127.0.0.1:" + std::to_string(peer_http::HttpPeer::ClosedPort())
                                   : peer.Root());
    auto s = ZMKBusLineSearch::create();
    auto d = std::make_shared<Delegate>();
    s->setDelegate(d);
    EXPECT_TRUE(s->busLineSearch(Option("北京", "l1")));
    EXPECT_EQ(s->searchType(), 6);
    EXPECT_TRUE(Await([&] { return !d->calls.empty(); }));
    // Put back once the answer is in, so a later Ask in the same test reaches the peer again after
    // a closed port.
    plat::settings::Set("mapkit.host.search_api", peer.Root());
    EXPECT_EQ(d->calls.size(), 1u);
    return d->calls.empty() ? Call{nullptr, -1} : d->calls[0];
  }
};

TEST_F(BusLineSearchTest, Checks) {
  struct Row {
    std::string name;
    std::shared_ptr<ZMKBusLineSearchOption> option;
    bool sent;
  };
  // Lengths count in UTF-16 units, not in bytes or characters. City: 8 x 2 = 16 units pass, while
  // 8 x 2 + 1 = 17 are refused although they are only 9 characters. Uid: 99 units pass, and 50
  // wide characters make 100 and are refused.
  const std::vector<Row> rows = {
      {"city of 16 units", Option(Times("北京", 8), "l1"), true},
      {"city of 17 units in 9 characters", Option(Times(kWide, 8) + "a", "l1"), false},
      {"empty uid", Option("北京", ""), false},
      {"empty city", Option("", "l1"), false},
      {"a fresh option", std::make_shared<ZMKBusLineSearchOption>(), false},
      {"no option", nullptr, false},
      {"uid of 99 units", Option("北京", Times("u", 99)), true},
      {"uid of 100 units", Option("北京", Times(kWide, 50)), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = ZMKBusLineSearch::create();
    // The log grows over the rows, so a new request shows as growth past this size.
    const size_t before = service.Log("bsl").size();
    EXPECT_EQ(s->busLineSearch(row.option), row.sent);
    // A refused option leaves the type of a fresh object at 0.
    EXPECT_EQ(s->searchType(), row.sent ? 6 : 0);
    if (!row.sent) continue;
    ASSERT_TRUE(Await([&] { return service.Log("bsl").size() > before; }));
    const auto params = service.Log("bsl").back().params;
    EXPECT_EQ(params.at("c"), row.option->city());
    EXPECT_EQ(params.at("uid"), row.option->busLineUid());
  }
}

TEST_F(BusLineSearchTest, Answers) {
  // Two details: the first is reported.
  const Call c = Ask(peer_mapdata::BusLineAnswerJson().dump());
  ASSERT_EQ(c.code, 0);
  ASSERT_NE(c.result, nullptr);
  const ZMKBusLineResult& r = *c.result;
  EXPECT_EQ(r.busLineName(), std::optional<std::string>("1路(西单-东单)"));
  EXPECT_EQ(r.uid(), std::optional<std::string>("l1"));
  EXPECT_EQ(r.busLineDirection(), std::optional<std::string>("东单方向"));
  EXPECT_EQ(r.startTime(), std::optional<std::string>("05:00"));
  EXPECT_EQ(r.endTime(), std::optional<std::string>("23:00"));
  EXPECT_EQ(r.isMonTicket(), 1);
  EXPECT_DOUBLE_EQ(r.totalPrice(), 2.5);
  EXPECT_DOUBLE_EQ(r.basicPrice(), 0);
  ASSERT_TRUE(r.busStations());
  ASSERT_EQ(r.busStations()->size(), 2u);
  const auto& first = (*r.busStations())[0];
  EXPECT_EQ(first->title(), std::optional<std::string>("西单"));
  EXPECT_EQ(first->uid(), std::optional<std::string>("s1"));
  // Expected positions take the same conversion as the answer's numbers, so they can be compared
  // as doubles.
  EXPECT_DOUBLE_EQ(first->location().latitude, LL(12958000, 4825000).latitude);
  EXPECT_DOUBLE_EQ(first->location().longitude, LL(12958000, 4825000).longitude);
  EXPECT_DOUBLE_EQ((*r.busStations())[1]->location().longitude, LL(12960000, 4825100).longitude);
  ASSERT_TRUE(r.busSteps());
  ASSERT_EQ(r.busSteps()->size(), 1u);
  const auto& step = (*r.busSteps())[0];
  ASSERT_EQ(step->pointsCount(), 3);
  // The step's points are map points: the answer's planar pairs go through latitude and longitude
  // first, then into map units.
  const ZMKMapPoint want[] = {ZMKMapPointFromCoordinate(LL(12958000, 4825000)),
                              ZMKMapPointFromCoordinate(LL(12959000, 4825000)),
                              ZMKMapPointFromCoordinate(LL(12960000, 4825100))};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(step->points()[i].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(step->points()[i].y, want[i].y) << i;
  }
  EXPECT_EQ(step->distance(), 0);

  // No line geometry: one step without points.
  const Call noGeo = Ask(peer_mapdata::BusLineAnswerJson(2, true).dump());
  ASSERT_EQ(noGeo.code, 0);
  ASSERT_EQ(noGeo.result->busSteps()->size(), 1u);
  EXPECT_EQ((*noGeo.result->busSteps())[0]->pointsCount(), 0);

  // An answer with no details is a reply without a result: code 5, unlike the 8 of a failed
  // connection below.
  const Call none = Ask(peer_mapdata::BusLineAnswerJson(0).dump());
  EXPECT_EQ(none.code, 5);
  EXPECT_EQ(none.result, nullptr);

  const Call closed = Ask("", true);
  EXPECT_EQ(closed.code, 8);
  EXPECT_EQ(closed.result, nullptr);

  // No text at all: 5.
  auto s = ZMKBusLineSearch::create();
  auto d = std::make_shared<Delegate>();
  s->setDelegate(d);
  // Handing the answer in directly skips the request, and the delegate is called before this
  // returns, so no wait is needed.
  s->onGetBusLineDetail(std::nullopt);
  ASSERT_EQ(d->calls.size(), 1u);
  EXPECT_EQ(d->calls[0].code, 5);
}

}  // namespace
}  // namespace buslinetest
