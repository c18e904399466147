/*
 * Checks the plain objects that carry a finished route search: nodes, steps, lines, results and
 * way point suggestions. The tests fill them through their setters and read them back, without a
 * server or a search object. Three things are pinned: what an untouched object reads as, that
 * large numbers are not cut down, and who owns what. A step takes over its point array, while
 * nodes, steps and lines are shared pointers, so dropping the result has to release the whole tree
 * under it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "mapkit/app/map/searchapi/ZMKRouteResult.h"

using namespace _zenmo_framework;

namespace routeobjectstest {
namespace {

// Riding results have no taxi estimate at all.
template <class T>
concept HasTaxiInfo = requires(T r) { r.taxiInfo(); };
static_assert(!HasTaxiInfo<ZMKRidingRouteResult>);
static_assert(HasTaxiInfo<ZMKDrivingRouteResult> && HasTaxiInfo<ZMKWalkingRouteResult> &&
              HasTaxiInfo<ZMKTransitRouteResult>);

// Point i is (i, 2i), so an index and an axis can be told apart: entry 2 of three has y 4, entry 4
// of five has x 4. The caller gets sole ownership and moves it into a step.
std::unique_ptr<ZMKMapPoint[]> MakePoints(size_t n) {
  auto p = std::make_unique<ZMKMapPoint[]>(n);
  for (size_t i = 0; i < n; ++i) p[i] = ZMKMapPoint{static_cast<double>(i), static_cast<double>(2 * i)};
  return p;
}

TEST(RouteObjects, Defaults) {
  const auto node = std::make_shared<ZMKRouteNode>();
  EXPECT_EQ(node->location().latitude, 0);
  EXPECT_EQ(node->location().longitude, 0);
  EXPECT_FALSE(node->uid());
  EXPECT_FALSE(node->title());

  const auto taxi = std::make_shared<ZMKTaxiInfo>();
  EXPECT_EQ(taxi->distance(), 0);
  EXPECT_EQ(taxi->duration(), 0);
  EXPECT_EQ(taxi->perKMPrice(), 0);
  EXPECT_EQ(taxi->totalPrice(), 0);
  EXPECT_FALSE(taxi->desc());

  const auto step = std::make_shared<ZMKDrivingStep>();
  EXPECT_EQ(step->points(), nullptr);
  EXPECT_EQ(step->pointsCount(), 0);
  EXPECT_FALSE(step->hasTrafficsInfo());
  EXPECT_FALSE(step->traffics());
  EXPECT_EQ(step->entrace(), nullptr);

  const auto transit = std::make_shared<ZMKTransitRouteResult>();
  EXPECT_FALSE(transit->routes());
  EXPECT_EQ(transit->taxiInfo(), nullptr);
  EXPECT_EQ(transit->suggestAddrResult(), nullptr);
  const auto riding = std::make_shared<ZMKRidingRouteResult>();
  EXPECT_FALSE(riding->routes());
  EXPECT_EQ(riding->suggestAddrResult(), nullptr);
}

TEST(RouteObjects, WideValuesKeepTheirWidth) {
  ZMKDrivingRouteLine line;
  // 2^40 + 7 does not fit in 32 bits; a narrower field would typically give back 7. The negative
  // value checks the sign as well.
  const int64_t big = (int64_t{1} << 40) + 7;
  line.setLightNum(big);
  line.setCongestionMetres(-big);
  line.setTaxiFares(big + 1);
  EXPECT_EQ(line.lightNum(), big);
  EXPECT_EQ(line.congestionMetres(), -big);
  EXPECT_EQ(line.taxiFares(), big + 1);

  ZMKRidingStep riding;
  riding.setDirection(int64_t{1} << 40);
  EXPECT_EQ(riding.direction(), int64_t{1} << 40);
  // Only the riding step has a wide direction; walking and driving steps keep four bytes. sizeof
  // does not evaluate its operand, so no step is built here.
  static_assert(sizeof(ZMKWalkingStep().direction()) == 4 && sizeof(ZMKDrivingStep().direction()) == 4);
}

TEST(RouteObjects, StepOwnsItsPoints) {
  ZMKWalkingStep step;
  step.setPoints(MakePoints(3), 3);
  ASSERT_NE(step.points(), nullptr);
  EXPECT_EQ(step.pointsCount(), 3);
  EXPECT_EQ(step.points()[2].y, 4);
  // A second array replaces the first, which is freed (LeakSanitizer).
  step.setPoints(MakePoints(5), 5);
  EXPECT_EQ(step.pointsCount(), 5);
  EXPECT_EQ(step.points()[4].x, 4);
  // A count never reaches past the array.
  step.setPointsCount(100);
  EXPECT_EQ(step.pointsCount(), 5);
  step.setPointsCount(2);
  EXPECT_EQ(step.pointsCount(), 2);
  // A negative count becomes 0, so a loop up to pointsCount() does not run.
  step.setPointsCount(-1);
  EXPECT_EQ(step.pointsCount(), 0);
  // Without an array the count passed in is ignored: 9 reads back as 0.
  step.setPoints(nullptr, 9);
  EXPECT_EQ(step.points(), nullptr);
  EXPECT_EQ(step.pointsCount(), 0);
}

TEST(RouteObjects, ReleasedResultFreesItsTree) {
  // Weak pointers watch the objects without keeping them alive, so expired() after the block
  // proves that no owner was left.
  std::weak_ptr<ZMKDrivingRouteLine> line;
  std::weak_ptr<ZMKRouteStep> step;
  std::weak_ptr<ZMKRouteNode> node;
  {
    auto result = std::make_shared<ZMKDrivingRouteResult>();
    auto l = std::make_shared<ZMKDrivingRouteLine>();
    auto s = std::make_shared<ZMKDrivingStep>();
    auto n = std::make_shared<ZMKRouteNode>();
    s->setPoints(MakePoints(4), 4);
    // The same node is held as entrance and twice as way point, so three references inside the
    // tree must all be dropped before it expires.
    s->setEntrace(n);
    s->setTraffics(std::vector<int32_t>{1, 2});
    l->setSteps(std::vector<std::shared_ptr<ZMKRouteStep>>{s});
    l->setWayPoints(std::vector<std::shared_ptr<ZMKRouteNode>>{n, n});
    result->setRoutes(std::vector<std::shared_ptr<ZMKDrivingRouteLine>>{l});
    result->setTaxiInfo(std::make_shared<ZMKTaxiInfo>());
    line = l;
    step = s;
    node = n;
  }
  // Everything below the result went with it, each freed once (ASan).
  EXPECT_TRUE(line.expired());
  EXPECT_TRUE(step.expired());
  EXPECT_TRUE(node.expired());
}

TEST(RouteObjects, SuggestionsPerWayPoint) {
  ZMKSuggestAddrInfo info;
  auto poi = [](const char* name) {
    auto p = std::make_shared<ZMKPoiInfo>();
    p->setName(std::string(name));
    return p;
  };
  // The outer index is the way point and the inner one its candidates: [1][0] is the first
  // candidate of the second way point.
  info.setWayPointPoiList(std::vector<std::vector<std::shared_ptr<ZMKPoiInfo>>>{{poi("a1"), poi("a2")}, {poi("b1")}});
  ASSERT_TRUE(info.wayPointPoiList());
  ASSERT_EQ(info.wayPointPoiList()->size(), 2u);
  EXPECT_EQ((*info.wayPointPoiList())[0].size(), 2u);
  EXPECT_EQ(*(*info.wayPointPoiList())[1][0]->name(), "b1");
  EXPECT_FALSE(info.wayPointCityList());
}

}  // namespace
}  // namespace routeobjectstest
