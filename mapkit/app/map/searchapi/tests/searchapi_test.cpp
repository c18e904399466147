/*
 * Covers what the search objects have in common, without a network. A small test search built on
 * the shared frame stands in for a real one: requests record a kind, errors are pushed through its
 * own Searcher, and the frame turns them into a result code for the delegate method of that kind.
 * Around this the tests check that objects are only created when the component versions agree, how
 * delegates are replaced and forgotten, and how error numbers map to codes. The rest pins the
 * defaults and the sharing of the option and result objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKPoiResult.h"
#include "mapkit/app/map/searchapi/ZMKRoutePlanOption.h"
#include "mapkit/app/map/searchapi/ZMKSearchBase.h"
#include "mapkit/app/map/searchapi/ZMKSearchVersion.h"
#include "mapkit/engine/services/startup/AppMan.h"
#include "platform/foundation/log.h"

using namespace _zenmo_framework;

namespace searchapitest {
namespace {

const std::vector<std::string> kMismatchLines = {
    "/****** ZenmoMapAPI 重要提醒 ******/",
    "search组件的版本和base组件的版本不一致，请保持一致，否则不能正常使用"};

// The delegate of the small test search object.
class TestDelegate {
 public:
  virtual ~TestDelegate() = default;
  // By default nothing is answered, so a delegate has to opt in to each method before ReportError
  // calls it.
  virtual bool respondsToOnGetPoiResult() const { return false; }
  virtual void onGetPoiResult(int code) { (void)code; }
  virtual bool respondsToOnGetPoiIndoorResult() const { return false; }
  virtual void onGetPoiIndoorResult(int code) { (void)code; }
};

// Stores kind and code as pairs, with 1 for the POI method and 14 for the indoor one. The indoor
// flag can be flipped during a test to make the delegate stop answering that method.
class Recording : public TestDelegate {
 public:
  bool respondsToOnGetPoiResult() const override { return true; }
  void onGetPoiResult(int code) override { calls.push_back({1, code}); }
  bool respondsToOnGetPoiIndoorResult() const override { return indoor; }
  void onGetPoiIndoorResult(int code) override { calls.push_back({14, code}); }
  bool indoor = true;
  std::vector<std::pair<int, int>> calls;
};

// A search object on the frame: POI column, kinds 1 and 14 as the POI
// search routes them, 11 reaching nobody.
class TestSearch : public ZMKSearchFrame<TestSearch, TestDelegate> {
 public:
  // Creation goes through the version check and yields null on a mismatch, so callers have to test
  // the pointer.
  static std::shared_ptr<TestSearch> Create() { return MakeChecked<TestSearch>(); }
  bool request(const std::shared_ptr<int>& option, int kind) {
    // A missing option returns before Request runs, so the recorded kind stays what it was.
    if (!option) return false;
    return Request(kind, [](Searcher&) { return true; });
  }
  // What the engine does with an error: through the object's Searcher.
  void engineError(long error) { searcher().onMsgProc(SearchEngineMessage, 0, error); }

 protected:
  ZMKSearchErrorColumn ErrorColumn() const override { return ZMKSearchErrorColumn::kPoi; }
  // The delegate is fetched once into a local owner, which keeps it alive during the call. Kinds
  // other than 1 and 14 fall through both tests and are dropped silently.
  void ReportError(int kind, ZMKSearchResultCode code) override {
    auto d = delegate();
    if (!d) return;
    if (kind == 1 && d->respondsToOnGetPoiResult()) d->onGetPoiResult(code);
    if (kind == 14 && d->respondsToOnGetPoiIndoorResult()) d->onGetPoiIndoorResult(code);
  }

 private:
  // The constructor is private to force creation through Create(); the base needs friendship to
  // build the object.
  friend class ZMKSearchBase;
  TestSearch() = default;
};

class SearchApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::foundation::SetLogCaptureForTesting([this](const std::string& l) { lines.push_back(l); });
  }
  void TearDown() override {
    plat::foundation::SetLogCaptureForTesting(nullptr);
    // Clears the pretended base version as well, otherwise later tests could not create search
    // objects.
    SetZMKBaseComponentVersionForTest(nullptr);
  }
  std::vector<std::string> lines;
};

TEST_F(SearchApiTest, VersionCheck) {
  EXPECT_STREQ(ZMKGetSearchComponentVersion(), "3.0.0");
  EXPECT_EQ(ZMKCheckSearchComponentVersion(), 1);
  EXPECT_NE(TestSearch::Create(), nullptr);
  EXPECT_TRUE(lines.empty());
  // The versions must match exactly: against "3.0.0", neither the shorter "3.0" nor the later
  // "3.0.1" is accepted.
  for (const char* base : {"3.0", "3.0.1", ""}) {
    SCOPED_TRACE(base);
    SetZMKBaseComponentVersionForTest(base);
    // The second attempt shows that the warning is printed on every failure and not just once per
    // process.
    for (int attempt = 0; attempt < 2; ++attempt) {
      lines.clear();
      EXPECT_EQ(TestSearch::Create(), nullptr);
      EXPECT_EQ(lines, kMismatchLines);
      lines.clear();
      EXPECT_EQ(ZMKCheckSearchComponentVersion(), 0);
      EXPECT_EQ(lines, kMismatchLines);
    }
  }
}

TEST_F(SearchApiTest, DelegateRegistration) {
  auto s = TestSearch::Create();
  ASSERT_NE(s, nullptr);
  auto a = std::make_shared<Recording>();
  auto b = std::make_shared<Recording>();
  auto one = std::make_shared<int>(1);
  // An error is only passed on after a request has set a kind, so one is made before any delegate
  // is tested.
  ASSERT_TRUE(s->request(one, 1));

  s->setDelegate(a);
  // Setting the same delegate again must not register twice; a double registration would deliver
  // the error below two times.
  s->setDelegate(a);
  s->engineError(2);
  EXPECT_EQ(a->calls, (std::vector<std::pair<int, int>>{{1, 8}}));  // registered once

  s->setDelegate(b);
  EXPECT_EQ(s->delegate(), b);
  s->engineError(8);
  EXPECT_EQ(b->calls, (std::vector<std::pair<int, int>>{{1, 9}}));  // still one registration
  EXPECT_EQ(a->calls.size(), 1u);

  // Without a delegate the error is dropped, so b keeps the one call it had.
  s->setDelegate(nullptr);
  s->engineError(2);
  EXPECT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(s->delegate(), nullptr);

  // A delegate that is gone reads as none, and clearing still unregisters.
  {
    // The block holds the only strong reference. The search does not own its delegate, so c is
    // gone at the closing brace and delegate() reads null.
    auto c = std::make_shared<Recording>();
    s->setDelegate(c);
  }
  EXPECT_EQ(s->delegate(), nullptr);
  s->setDelegate(nullptr);
  s->setDelegate(a);
  s->engineError(2);
  // One call from the start of the test and one from after the delegate was set again, so the
  // earlier expiry left the registration usable.
  EXPECT_EQ(a->calls.size(), 2u);
}

TEST_F(SearchApiTest, RequestRuleAndErrorRouting) {
  auto s = TestSearch::Create();
  auto d = std::make_shared<Recording>();
  s->setDelegate(d);
  EXPECT_FALSE(s->request(nullptr, 14));
  EXPECT_EQ(s->searchType(), 0);
  s->engineError(601);  // no request yet: nobody
  EXPECT_TRUE(d->calls.empty());

  // The option points to a 0 on purpose: only a null pointer is refused, the value behind it does
  // not matter.
  ASSERT_TRUE(s->request(std::make_shared<int>(0), 14));
  EXPECT_EQ(s->searchType(), 14);
  s->engineError(601);
  EXPECT_EQ(d->calls, (std::vector<std::pair<int, int>>{{14, 11}}));
  d->indoor = false;  // a delegate that does not answer is skipped
  s->engineError(602);
  EXPECT_EQ(d->calls.size(), 1u);

  // The request is accepted and its kind recorded, yet no delegate method belongs to 11, so the
  // count stays at 1.
  ASSERT_TRUE(s->request(std::make_shared<int>(0), 11));
  s->engineError(2);
  EXPECT_EQ(d->calls.size(), 1u);
}

// The same engine error means different things depending on the kind of search. Error 14, for
// example, becomes 6 for a route but 5 for the others, and 601 is 11 only for POI. Numbers without
// an entry of their own, such as 999, give 5, and the suggestion column gives 5 for all rows
// listed.
TEST(SearchResultCode, Mapping) {
  using C = ZMKSearchErrorColumn;
  struct Row {
    long error;
    int poi, route, general, suggestion;
  };
  const std::vector<Row> rows = {
      {2, 8, 8, 8, 5},     {8, 9, 9, 9, 5},     {404, 8, 8, 8, 5},   {13, 5, 4, 5, 5},
      {14, 5, 6, 5, 5},    {601, 11, 5, 5, 5},  {602, 12, 5, 5, 5},  {999, 5, 5, 5, 5},
      {3, 5, 5, 5, 5},     {11, 5, 5, 5, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error);
    EXPECT_EQ(ZMKSearchResultCodeFor(r.error, C::kPoi), r.poi);
    EXPECT_EQ(ZMKSearchResultCodeFor(r.error, C::kRoute), r.route);
    EXPECT_EQ(ZMKSearchResultCodeFor(r.error, C::kGeneral), r.general);
    EXPECT_EQ(ZMKSearchResultCodeFor(r.error, C::kSuggestion), r.suggestion);
  }
}

TEST(SearchObjects, Defaults) {
  ZMKPoiDetailResult detail;
  // Taking addresses works because the getters return references. Texts of a detail result start
  // out empty, whereas those of ZMKPoiInfo below start with no value, so the two need different
  // checks.
  for (const std::string* t : {&detail.name(), &detail.address(), &detail.phone(), &detail.uid(), &detail.tag(),
                               &detail.detailUrl(), &detail.type(), &detail.shopHours()})
    EXPECT_EQ(*t, "");
  EXPECT_EQ(detail.price(), 0);
  EXPECT_EQ(detail.checkInNum(), 0);

  ZMKPoiInfo info;
  for (const ZMKText* t : {&info.name(), &info.uid(), &info.address(), &info.city(), &info.phone(), &info.postcode()})
    EXPECT_EQ(*t, std::nullopt);
  EXPECT_EQ(info.epoitype(), 0);
  EXPECT_FALSE(info.panoFlag());

  ZMKPoiResult page;
  EXPECT_EQ(page.poiInfoList(), std::nullopt);
  EXPECT_FALSE(page.isHavePoiAddressInfoList());

  ZMKPoiIndoorResult indoor;
  // 2^32 + 7 would shrink to 7 in a 32-bit field. The three counters get different values so that
  // a mix-up between them shows.
  const int64_t big = (int64_t{1} << 32) + 7;
  indoor.setTotalPoiNum(big);
  indoor.setCurrPoiNum(big + 1);
  indoor.setPageNum(big + 2);
  EXPECT_EQ(indoor.totalPoiNum(), big);
  EXPECT_EQ(indoor.currPoiNum(), big + 1);
  EXPECT_EQ(indoor.pageNum(), big + 2);
  static_assert(sizeof(indoor.pageIndex()) == 4, "pageIndex is 32-bit");

  ZMKPlanNode node;
  // The unset city id is -1 and not 0, because the driving request sends 0 as a city id.
  EXPECT_EQ(node.cityID(), -1);
  EXPECT_EQ(node.name(), std::nullopt);
  EXPECT_EQ(node.cityName(), std::nullopt);
  EXPECT_EQ(node.pt().latitude, 0);
  EXPECT_EQ(node.pt().longitude, 0);

  ZMKTransitRoutePlanOption transit;
  EXPECT_EQ(transit.city(), "");
  EXPECT_EQ(transit.transitPolicy(), 3);
  EXPECT_EQ(transit.from(), nullptr);
  ZMKDrivingRoutePlanOption driving;
  EXPECT_EQ(driving.wayPointsArray(), std::nullopt);
  EXPECT_EQ(driving.drivingPolicy(), 0);
  EXPECT_EQ(driving.drivingRequestTrafficType(), 0);
}

TEST(SearchObjects, PlanNodePointsAndSharing) {
  struct Row {
    double lat, lon;
    bool point;
  };
  // A node has a point as soon as one coordinate is nonzero, so places on the equator or the prime
  // meridian count. Only 0,0 reads as unset, and -0.0 compares equal to 0.
  for (const Row& r : {Row{0, 12.5, true}, Row{30.1, 0, true}, Row{0, 0, false}, Row{-0.0, 0, false}}) {
    ZMKPlanNode n;
    n.setPt({r.lat, r.lon});
    EXPECT_EQ(n.hasPoint(), r.point) << r.lat << "," << r.lon;
  }
  auto node = std::make_shared<ZMKPlanNode>();
  ZMKWalkingRoutePlanOption walk;
  // The option keeps the node itself and not a copy, so the name and point set afterwards are
  // visible through from().
  walk.setFrom(node);
  node->setName(std::string("西单"));
  node->setPt({39.9, 116.4});
  ASSERT_EQ(walk.from(), node);
  EXPECT_EQ(walk.from()->name(), "西单");
  EXPECT_TRUE(walk.from()->hasPoint());
  // Setting the value already held keeps the object.
  walk.setFrom(walk.from());
  EXPECT_EQ(walk.from(), node);
  // The two owners are the local variable and the option; setting the node again neither adds a
  // reference nor loses one.
  EXPECT_EQ(node.use_count(), 2);
}

}  // namespace
}  // namespace searchapitest
