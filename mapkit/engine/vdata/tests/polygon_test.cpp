/*
 * Pins the border rules of the polygon hit tests with small shapes whose answers can be worked out
 * by hand. Point tests come first, in whole and in floating coordinates, then rectangle against
 * polygon, then the edge tests on their own. The last test sets the sampled rectangle test beside
 * the edge-based one on the same strip, where the two give different answers.
 */
#include "mapkit/engine/vdata/ZVDBPolygonTest.h"

#include <gtest/gtest.h>

namespace _zenmo_framework {
namespace {

using _zenmo_vi::CVRect;
using T = CZVDBPolygonTest;

TEST(PolygonTest, PointInPolygonCountsCrossings) {
  const _VPoint square[] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // The notch reaches down to (50, 20). At y = 50 its sides lie at x = 31.25 and 68.75, so a ray
  // from (50, 50) to the right meets 68.75 and 100, two crossings, outside. At (90, 80) the notch
  // side is at 87.5, which leaves one crossing, inside.
  const _VPoint concave[] = {{0, 0}, {100, 0}, {100, 100}, {50, 20}, {0, 100}};
  struct Row {
    _VPoint p;
    const _VPoint* poly;
    int count;
    int inside;
  } rows[] = {
      {{50, 50}, square, 4, 1},   {{150, 50}, square, 4, 0}, {{-1, 50}, square, 4, 0},
      {{0, 0}, square, 4, 1},     // the bottom and left edges belong to the inside
      {{50, 100}, square, 4, 0},  // the top edge does not
      {{50, 50}, concave, 5, 0},  {{50, 10}, concave, 5, 1}, {{90, 80}, concave, 5, 1},
      {{50, 50}, square, 0, 0},   {{50, 50}, nullptr, 4, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.inside, T::PointInPolygon(&r.p, r.poly, r.count)) << r.p.x << "," << r.p.y;
  EXPECT_EQ(0, T::PointInPolygon(nullptr, square, 4));
}

TEST(PolygonTest, PointInPolygonFSkipsEdgesUnderOneUnitHigh) {
  // The upright edges of flat are 0.9 high and are skipped, so a point between them counts as
  // outside. Those of tall are 2 high and do count.
  const _VDPoint flat[] = {{0, 0}, {10, 0}, {10, 0.9}, {0, 0.9}};
  const _VDPoint tall[] = {{0, 0}, {10, 0}, {10, 2}, {0, 2}};
  const _VDPoint a{5, 0.5}, b{5, 1};
  EXPECT_EQ(0, T::PointInPolygonF(&a, flat, 4));
  EXPECT_EQ(1, T::PointInPolygonF(&b, tall, 4));
  const _VDPoint c{11, 1};
  EXPECT_EQ(0, T::PointInPolygonF(&c, tall, 4));
  EXPECT_EQ(0, T::PointInPolygonF(&b, tall, 0));
}

TEST(PolygonTest, RectangleHits) {
  const CVRect rect(0, 100, 100, 0);  // left, top, right, bottom
  const _VPoint big[] = {{-50, -50}, {150, -50}, {150, 150}, {-50, 150}};
  const _VPoint small[] = {{40, 40}, {60, 40}, {50, 60}};
  // No vertex of this strip lies in the rectangle and no rectangle corner lies in the strip, so
  // only crossing edges can give the hit.
  const _VPoint thin[] = {{50, -50}, {52, -50}, {52, 150}, {50, 150}};
  const _VPoint away[] = {{200, 200}, {300, 200}, {250, 300}};
  const _VPoint onTop[] = {{-10, 100}, {110, 100}};
  const _VPoint aboveTop[] = {{-10, 101}, {110, 101}};
  struct Row {
    const char* what;
    const _VPoint* poly;
    int count;
    int hit;
  } rows[] = {
      {"rectangle inside the polygon", big, 4, 1},
      {"polygon inside the rectangle", small, 3, 1},
      {"thin polygon across without a vertex inside", thin, 4, 1},
      {"polygon away", away, 3, 0},
      {"level edge on the top row", onTop, 2, 1},
      {"level edge above the top row", aboveTop, 2, 0},
      {"one vertex inside", small, 1, 1},
      {"no points", big, 0, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.hit, T::RectHitsPolygon(rect, r.poly, r.count)) << r.what;
  EXPECT_EQ(0, T::RectHitsPolygon(rect, nullptr, 3));

  // The edge tests on their own.
  EXPECT_EQ(1, T::EdgeCrossesRow({-10, 100}, {50, 100}, 100, 0, 100));
  EXPECT_EQ(0, T::EdgeCrossesRow({150, 100}, {200, 100}, 100, 0, 100));
  EXPECT_EQ(0, T::EdgeCrossesRow({0, 0}, {10, 50}, 60, 0, 100));
  EXPECT_EQ(1, T::EdgeCrossesColumn({-10, 50}, {10, 50}, 0, 0, 100));
  // The slope is an integer quotient: a steep edge keeps its start x.
  EXPECT_EQ(1, T::EdgeCrossesRow({100, 0}, {103, 10}, 5, 100, 100));
  // The quotient 3 / 10 is 0, so at row 5 the edge is still at x = 100: the range 100 to 100 is
  // hit, 101 to 200 is not.
  EXPECT_EQ(0, T::EdgeCrossesRow({100, 0}, {103, 10}, 5, 101, 200));
  EXPECT_EQ(1, T::EdgeHitsRect({50, -50}, {52, 150}, rect));
  EXPECT_EQ(0, T::EdgeHitsRect({200, -50}, {210, 150}, rect));
}

TEST(PolygonTest, SampledTestMissesWhatFallsBetweenItsSamples) {
  const CVRect rect(0, 800, 800, 0);
  // Samples lie on multiples of 100 in both axes; this strip avoids them.
  const _VDPoint between[] = {{620, -100}, {680, -100}, {680, 900}, {620, 900}};
  const _VDPoint onSample[] = {{580, -100}, {620, -100}, {620, 900}, {580, 900}};
  // No multiple of 100 falls in this triangle, yet it must hit; its vertices lie inside the
  // rectangle.
  const _VDPoint inside[] = {{10, 10}, {20, 10}, {15, 20}};
  const _VDPoint covering[] = {{-10, -10}, {900, -10}, {900, 900}, {-10, 900}};
  EXPECT_EQ(0, T::RectHitsPolygonSampled(rect, between, 4));
  EXPECT_EQ(1, T::RectHitsPolygonSampled(rect, onSample, 4));
  EXPECT_EQ(1, T::RectHitsPolygonSampled(rect, inside, 3));
  EXPECT_EQ(1, T::RectHitsPolygonSampled(rect, covering, 4));
  EXPECT_EQ(0, T::RectHitsPolygonSampled(rect, nullptr, 4));
  // The edge test finds the strip the samples miss.
  const _VPoint betweenInt[] = {{620, -100}, {680, -100}, {680, 900}, {620, 900}};
  EXPECT_EQ(1, T::RectHitsPolygon(rect, betweenInt, 4));
}

}  // namespace
}  // namespace _zenmo_framework
